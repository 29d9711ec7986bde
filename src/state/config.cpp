/*
 * Reads, migrates and writes the settings, and keeps the open project's fields in step with its
 * entry in `projekte`. Those fields exist twice: at the top level, where the program works with
 * them, and in the saved entry of the same name, which projekt_merken refreshes by copying.
 * Loading a file first moves former keys to their present place and then stores the project;
 * switching projects stores the open one before the new values replace it. Arguments of commands
 * pass through the same readers as the file, but come back as a value or an error text instead of
 * an exception.
 */
#include "state/config.h"

#include <array>

#include <nlohmann/json.hpp>

#include "offload/ordner.h"
#include "platform/errors.h"
#include "state/json_pruefsumme.h"

namespace zib::config {

namespace fs = std::filesystem;

namespace js = json_strikt;

namespace {

// config_from_json addresses these entries by index, so the order here and the numbers there must
// change together. The two required entries are dereferenced unchecked, and the eight from
// `final_cut` to `sha256` must stay adjacent because one loop reads them.
constexpr std::array<js::Feld, 20> config_felder = {{
    {"production", true},
    {"dest_a", true},
    {"backups", false},
    {"dest_b", false},
    {"final_cut", false},
    {"sync", false},
    {"notifications", false},
    {"schnitt_xml", false},
    {"ton_sync", false},
    {"frameio", false},
    {"auswerfen", false},
    {"sha256", false},
    {"pruefsummen", false},
    {"companion", false},
    {"benennung", false},
    {"projekte", false},
    {"ordner", false},
    {"kennungen", false},
    {"bericht_logo", false},
    {"bericht_notiz", false},
}};

// Indexed the same way by projekt_from_json: `name` is f[0] and `notiz` is f[7].
constexpr std::array<js::Feld, 8> projekt_felder = {{
    {"name", true},
    {"dest_a", true},
    {"backups", false},
    {"benennung", false},
    {"ordner", false},
    {"angelegt", false},
    {"kennungen", false},
    {"notiz", false},
}};

fs::path pfad(const js::Wert& w) { return fs::path(js::text(w)); }

std::vector<fs::path> pfade(const js::Wert& w) {
    return js::liste(w, [](const js::Wert& e) { return pfad(e); });
}

js::Wert pfade_json(const std::vector<fs::path>& liste) {
    js::Wert a = js::Wert::array();
    for (const auto& p : liste) a.push_back(js::pfad_fuer_json(p));
    return a;
}

js::Wert kennungen_json(const std::map<std::string, std::string>& m) {
    js::Wert j = js::Wert::object();
    for (const auto& [k, v] : m) j[js::text_fuer_json(k)] = js::text_fuer_json(v);
    return j;
}

// Runs one of the throwing readers on a command's argument and turns any standard exception into
// its message. The document stays alive in this frame while `lesen` works on it, so a reader must
// return a record that owns its data.
template <class T, class F>
std::expected<T, std::string> aus_befehl(const nlohmann::json& wert, F&& lesen) {
    try {
        auto doc = js::aus_wert(wert);
        return lesen(doc, doc.wert);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace

std::string standard_ordner() { return "{name}/{name}_Card {card}"; }

std::string_view Benennung::wort() const { return art == Camera ? "camera" : "operator"; }

std::expected<Benennung, std::string> Benennung::from_command(const nlohmann::json& wert) {
    return aus_befehl<Benennung>(wert, benennung_from_json);
}

std::optional<std::string> produktion_fehler(std::string_view name) {
    // The dots are compared after trimming because the folder is named after the trimmed text: "
    // .. " would otherwise pass and then lead to the parent folder.
    const auto t = ordner::trim(name);
    if (t == "." || t == "..") return "Please don't use . or .. as a production name";
    // Joining a path with a name that starts with "/" drops the left side, so such a name would
    // leave the destination altogether.
    if (name.find('/') != std::string_view::npos)
        return "Please don't use / in a production name – it names a folder on every drive";
    if (name.find('\0') != std::string_view::npos) return "Please don't use NUL characters in a production name";
    return std::nullopt;
}

std::expected<Projekt, std::string> Projekt::deserialize(const nlohmann::json& wert) {
    auto p = aus_befehl<Projekt>(wert, projekt_from_json);
    if (p) {
        // The name is judged only once the record has been read; a reading error goes back
        // unchanged.
        if (auto f = produktion_fehler(p->name)) return std::unexpected(*f);
    }
    return p;
}

// Accepts the bare word "camera" or an object with that word as its single key and null as its
// value, {"camera": null}. Anything else throws with a message naming what was found.
Benennung benennung_from_json(const js::Dokument& doc, const js::Wert& w) {
    auto aus_wort = [](const std::string& s) -> Benennung {
        if (s == "operator") return Benennung::Operator;
        if (s == "camera") return Benennung::Camera;
        throw js::Fehler("unknown variant `" + s + "`, expected `operator` or `camera`");
    };
    if (w.is_string()) return aus_wort(w.get<std::string>());
    if (w.is_object() && w.size() == 1) {
        // The iterator must outlive the references into it.
        const auto erstes = w.items().begin();
        const std::string& k = erstes.key();
        const js::Wert& v = erstes.value();
        // An object holds a repeated key just once, so {"camera": null, "camera": null} still has
        // size 1; the document is asked about the repetition instead.
        if (doc.doppelt_in(w, k)) throw js::Fehler("duplicate field `" + k + "`");
        Benennung b = aus_wort(k);
        if (!v.is_null()) throw js::Fehler("invalid type: " + js::art(v) + ", expected unit variant");
        return b;
    }
    throw js::Fehler("invalid type: " + js::art(w) + ", expected `operator` or `camera`");
}

Projekt projekt_from_json(const js::Dokument& doc, const js::Wert& w) {
    auto f = js::felder(doc, w, projekt_felder, "a project");
    Projekt p;
    p.name = js::text(*f[0]);
    p.dest_a = pfad(*f[1]);
    if (f[2]) p.backups = pfade(*f[2]);
    if (f[3]) p.benennung = benennung_from_json(doc, *f[3]);
    if (f[4]) p.ordner = js::text(*f[4]);
    if (f[5]) p.angelegt = js::text(*f[5]);
    if (f[6]) p.kennungen = js::text_map(*f[6]);
    if (f[7]) p.notiz = js::text(*f[7]);
    return p;
}

Config config_from_json(const js::Dokument& doc, const js::Wert& w) {
    auto f = js::felder(doc, w, config_felder, "the settings");
    Config c;
    c.production = js::text(*f[0]);
    c.dest_a = pfad(*f[1]);
    if (f[2]) c.backups = pfade(*f[2]);
    if (f[3]) c.dest_b = pfad(*f[3]);
    // Same order as the table: flags[0] is f[4], `final_cut`, and flags[7] is f[11], `sha256`. An
    // absent key leaves the member's default, which is true for `sync` and `ton_sync`.
    bool* flags[] = {&c.final_cut, &c.sync,     &c.notifications, &c.schnitt_xml,
                     &c.ton_sync,  &c.frameio, &c.auswerfen,     &c.sha256};
    for (size_t i = 0; i < std::size(flags); ++i)
        if (f[4 + i]) *flags[i] = js::flag(*f[4 + i]);
    if (f[12]) c.pruefsummen = js::algos(*f[12]);
    if (f[13]) c.companion = js::flag(*f[13]);
    if (f[14]) c.benennung = benennung_from_json(doc, *f[14]);
    if (f[15]) c.projekte = js::liste(*f[15], [&](const js::Wert& p) { return projekt_from_json(doc, p); });
    if (f[16]) c.ordner = js::text(*f[16]);
    if (f[17]) c.kennungen = js::text_map(*f[17]);
    if (f[18]) c.bericht_logo = pfad(*f[18]);
    if (f[19]) c.bericht_notiz = js::text(*f[19]);
    return c;
}

js::Wert to_json(const Projekt& p) {
    js::Wert j = js::Wert::object();
    j["name"] = js::text_fuer_json(p.name);
    j["dest_a"] = js::pfad_fuer_json(p.dest_a);
    j["backups"] = pfade_json(p.backups);
    j["benennung"] = std::string(p.benennung.wort());
    j["ordner"] = js::text_fuer_json(p.ordner);
    j["angelegt"] = js::text_fuer_json(p.angelegt);
    j["kennungen"] = kennungen_json(p.kennungen);
    j["notiz"] = js::text_fuer_json(p.notiz);
    return j;
}

js::Wert to_json(const Config& c) {
    js::Wert j = js::Wert::object();
    j["production"] = js::text_fuer_json(c.production);
    j["dest_a"] = js::pfad_fuer_json(c.dest_a);
    j["backups"] = pfade_json(c.backups);
    j["final_cut"] = c.final_cut;
    j["sync"] = c.sync;
    j["notifications"] = c.notifications;
    j["schnitt_xml"] = c.schnitt_xml;
    j["ton_sync"] = c.ton_sync;
    j["frameio"] = c.frameio;
    j["auswerfen"] = c.auswerfen;
    j["sha256"] = c.sha256;
    js::Wert a = js::Wert::array();
    for (auto algo : c.pruefsummen) a.push_back(std::string(pruefsumme::name(algo)));
    j["pruefsummen"] = std::move(a);
    j["companion"] = c.companion;
    j["benennung"] = std::string(c.benennung.wort());
    js::Wert p = js::Wert::array();
    for (const auto& projekt : c.projekte) p.push_back(to_json(projekt));
    j["projekte"] = std::move(p);
    j["ordner"] = js::text_fuer_json(c.ordner);
    j["kennungen"] = kennungen_json(c.kennungen);
    j["bericht_logo"] = js::pfad_fuer_json(c.bericht_logo);
    j["bericht_notiz"] = js::text_fuer_json(c.bericht_notiz);
    return j;
}

Config Config::load(const fs::path& p) {
    Config c;
    // The record is assigned only after it has been read completely, so an exception halfway
    // leaves `c` with its defaults rather than a mixture.
    js::laden(p, max_groesse, [&](const js::Dokument& doc) { c = config_from_json(doc, doc.wert); });

    // The former single backup counts only when the list is empty; otherwise the list wins.
    if (c.backups.empty() && !c.dest_b.empty()) {
        c.backups.push_back(c.dest_b);
        c.dest_b.clear();
    }
    std::erase_if(c.backups, [](const fs::path& b) { return b.empty(); });
    // Clearing the switch makes the list the one place that holds this choice. The list may
    // already contain the algorithm, since the ordering below also drops repeats.
    if (c.sha256) {
        c.sha256 = false;
        c.pruefsummen.push_back(pruefsumme::Algo::sha256);
    }
    c.pruefsummen = pruefsumme::ordnen(std::move(c.pruefsummen));
    // Must come last: it copies the backups into the project's entry, which would otherwise keep
    // the list from before the migration.
    c.projekt_merken();
    return c;
}

void Config::save(const fs::path& p) const { save(p, {}); }

void Config::save(const fs::path& p, const json_strikt::Speicherhaken& haken) const {
    (void)js::speichern(p, js::schreiben(to_json(*this)), 0644, haken);
}

std::expected<Config, std::string> Config::from_command(const nlohmann::json& wert) {
    return aus_befehl<Config>(wert, config_from_json);
}

// The first entry with the trimmed name is overwritten field by field, which leaves its `angelegt`
// alone; without a match a new entry is appended with `angelegt` empty. Appending can move the
// vector's elements, so references into `projekte` do not survive this call.
void Config::projekt_merken() {
    const std::string name(ordner::trim(production));
    if (name.empty()) return;
    for (auto& p : projekte) {
        if (p.name == name) {
            p.dest_a = dest_a;
            p.backups = backups;
            p.benennung = benennung;
            p.ordner = ordner;
            p.kennungen = kennungen;
            p.notiz = bericht_notiz;
            return;
        }
    }
    Projekt p;
    p.name = name;
    p.dest_a = dest_a;
    p.backups = backups;
    p.benennung = benennung;
    p.ordner = ordner;
    p.kennungen = kennungen;
    p.notiz = bericht_notiz;
    projekte.push_back(std::move(p));
}

void Config::projekt_laden(const Projekt& projekt) {
    // The project may live in `projekte`, which the first store can grow.
    const Projekt p = projekt;
    // Stores the open project while the members still hold its values; after the assignments below
    // they would be lost.
    projekt_merken();
    production = p.name;
    dest_a = p.dest_a;
    backups = p.backups;
    kennungen = p.kennungen;
    benennung = p.benennung;
    bericht_notiz = p.notiz;
    // The name before `::` is looked up among namespaces and types only, so this finds the
    // namespace although a member is also called `ordner`.
    const auto vorlage = ordner::trim(p.ordner);
    ordner = vorlage.empty() ? standard_ordner() : std::string(vorlage);
    // Brings the entry in line with the cleaned folder template, and adds the project if the list
    // did not have it yet.
    projekt_merken();
}

void Config::kennungen_merken(bool neu, const Kennung& kennung) {
    // Built from scratch, so identities of destinations no longer in use disappear.
    std::map<std::string, std::string> gelernt;
    std::vector<fs::path> ziele{dest_a};
    ziele.insert(ziele.end(), backups.begin(), backups.end());
    for (const auto& ziel : ziele) {
        if (ziel.empty()) continue;
        const std::string key = platform::display(ziel);
        auto alt = kennungen.find(key);
        if (!neu && alt != kennungen.end()) {
            gelernt[key] = alt->second;
            continue;
        }
        // A destination that cannot be identified now, such as an unplugged drive, keeps its
        // remembered identity even with `neu`; if it never had one, it gets no entry.
        std::optional<std::string> jetzt = kennung ? kennung(ziel) : std::nullopt;
        if (jetzt) {
            gelernt[key] = *jetzt;
        } else if (alt != kennungen.end()) {
            gelernt[key] = alt->second;
        }
    }
    // Replaced only after the loop, because `alt` points into the old map.
    kennungen = std::move(gelernt);
    projekt_merken();
}

fs::path Config::root_a() const { return dest_a / std::string(ordner::trim(production)); }

std::vector<fs::path> Config::roots_b() const {
    const std::string name(ordner::trim(production));
    std::vector<fs::path> out;
    for (const auto& b : backups) out.push_back(b / name);
    return out;
}

// Ordered again here because a record from from_command has not been through the clean-up in load.
std::vector<pruefsumme::Algo> Config::weitere() const { return pruefsumme::ordnen(pruefsummen); }

}  // namespace zib::config
