/*
 * Converts the card log between memory and JSON and answers questions about single entries.
 * Loading goes through js::laden into log_from_json and entry_from_json, which match each record
 * against the field tables below and throw js::Fehler at the first mismatch; saving builds the
 * whole tree with the to_json overloads and hands its text to js::speichern. Table positions,
 * reader indices and written keys have to agree. Load a path before saving to it, because only a
 * load notes that a file is unreadable, and the next save then sets it aside instead of replacing
 * it.
 */
#include "state/log.h"

#include <array>
#include <fmt/format.h>
#include <random>

#include "platform/errors.h"
#include "platform/laufwerk.h"
#include "state/ausfall.h"
#include "state/json_pruefsumme.h"

namespace zib::log {

namespace fs = std::filesystem;

namespace js = json_strikt;

namespace {

// The position in this table is part of the format: entry_from_json reads by index (f[9] is
// backups, f[24] karte_entfernt), and a record given as an array is matched by position too. A new
// field therefore goes at the end, and as an optional one, since a required field missing from an
// older log makes that whole log unreadable.
constexpr std::array<js::Feld, 25> entry_felder = {{
    {"production", true},
    {"fingerprint", true},
    {"probe", false},
    {"operator", true},
    {"device", true},
    {"card_no", true},
    {"folder", true},
    {"dest_a", true},
    {"dest_b", true},
    {"backups", false},
    {"files", true},
    {"bytes", true},
    {"status", true},
    {"started", true},
    {"finished", true},
    {"clips", false},
    {"sha256", false},
    {"pruefsummen", false},
    {"ueber_cache", false},
    {"lauf", false},
    {"ohne_ordner", false},
    {"ablagen", false},
    {"ohne_beweis", false},
    {"ton_hinweis", false},
    {"karte_entfernt", false},
}};

constexpr std::array<js::Feld, 2> ueber_cache_felder = {{{"ordner", true}, {"grund", true}}};

constexpr std::array<js::Feld, 4> ablage_felder = {
    {{"ordner", true}, {"kennung", true}, {"generation", false}, {"c4", false}}};

constexpr std::array<js::Feld, 1> log_felder = {{{"entries", true}}};

js::Wert texte_json(const std::vector<std::string>& liste) {
    js::Wert a = js::Wert::array();
    for (const auto& t : liste) a.push_back(js::text_fuer_json(t));
    return a;
}

}  // namespace

// The list wins outright: dest_b counts only when backups is empty and is not added to it
// otherwise.
std::vector<std::string> Entry::alle_backups() const {
    if (!backups.empty()) return backups;
    if (!dest_b.empty()) return {dest_b};
    return {};
}

// A path that is not UTF-8 is turned down because saving would replace its bad bytes with U+FFFD,
// and the folder read back would no longer equal the real one.
std::optional<Ablage> ablage_von(const fs::path& kartenordner) {
    if (!platform::valid_utf8(kartenordner.native())) return std::nullopt;
    auto kennung = laufwerk::kennung(kartenordner);
    if (!kennung || kennung->empty()) return std::nullopt;
    return Ablage{kartenordner.native(), std::move(*kennung), {}, {}};
}

// Compares the exact text, and the pointer leads into ablagen, so adding or removing elements
// there can leave it dangling.
Ablage* Entry::ablage(std::string_view ordner) {
    for (auto& a : ablagen)
        if (a.ordner == ordner) return &a;
    return nullptr;
}

bool Entry::selber_lauf(const Entry& b) const {
    // An entry with an identity is never one without: an older entry that
    // happens to share fingerprint and start stays.
    if (!lauf.empty() || !b.lauf.empty()) return lauf == b.lauf;
    // Reached only when neither entry has a lauf.
    return fingerprint == b.fingerprint && started == b.started && production == b.production;
}

// Four 32-bit values of eight hex digits each give 32 characters; the zero padding keeps that
// length, so 0x2a becomes 0000002a.
std::string neuer_lauf() {
    std::random_device zufall;
    std::string s;
    for (int i = 0; i < 4; ++i) s += fmt::format("{:08x}", static_cast<std::uint32_t>(zufall()));
    return s;
}

std::string Entry::status_text() const {
    switch (status.art) {
        case Status::Laeuft: return "Running";
        case Status::Verifiziert:
            if (!ueber_cache.empty())
                return alle_backups().empty() ? "Saved – not read back from the disk – no backup"
                                              : "Saved – not every copy read back from its disk";
            return alle_backups().empty() ? "Saved and verified – no backup" : "Saved and verified";
        case Status::Kopiert: return "Copied, not verified";
        case Status::Fehler: return "Error: " + ausfall::in_worten(*this);
    }
    return "";
}

// Three states are written as a bare string, an error as an object with the one key that carries
// its text; status_from_json accepts exactly these two shapes.
js::Wert to_json(const Status& s) {
    switch (s.art) {
        case Status::Laeuft: return "Laeuft";
        case Status::Verifiziert: return "Verifiziert";
        case Status::Kopiert: return "Kopiert";
        case Status::Fehler: break;
    }
    js::Wert j = js::Wert::object();
    j["Fehler"] = js::text_fuer_json(s.text);
    return j;
}

js::Wert to_json(const Entry& e) {
    // Keys are put in following entry_felder, and the ordered JSON type keeps that order in the
    // file.
    js::Wert j = js::Wert::object();
    j["production"] = js::text_fuer_json(e.production);
    j["fingerprint"] = js::text_fuer_json(e.fingerprint);
    j["probe"] = js::text_fuer_json(e.probe);
    j["operator"] = js::text_fuer_json(e.operator_);
    j["device"] = js::text_fuer_json(e.device);
    j["card_no"] = e.card_no;
    j["folder"] = js::text_fuer_json(e.folder);
    j["dest_a"] = js::text_fuer_json(e.dest_a);
    j["dest_b"] = js::text_fuer_json(e.dest_b);
    j["backups"] = texte_json(e.backups);
    j["files"] = e.files;
    j["bytes"] = e.bytes;
    j["status"] = to_json(e.status);
    j["started"] = js::text_fuer_json(e.started);
    j["finished"] = js::text_fuer_json(e.finished);
    js::Wert c = js::Wert::array();
    for (const auto& clip : e.clips) c.push_back(clips::to_json(clip));
    j["clips"] = std::move(c);
    j["sha256"] = e.sha256;
    js::Wert p = js::Wert::array();
    for (auto a : e.pruefsummen) p.push_back(std::string(pruefsumme::name(a)));
    j["pruefsummen"] = std::move(p);
    // From here on a field is written only when it is set; the reader leaves the member at its
    // default when the key is absent.
    if (!e.ueber_cache.empty()) {
        js::Wert u = js::Wert::array();
        for (const auto& uc : e.ueber_cache) {
            js::Wert o = js::Wert::object();
            o["ordner"] = js::text_fuer_json(uc.ordner);
            o["grund"] = js::text_fuer_json(uc.grund);
            u.push_back(std::move(o));
        }
        j["ueber_cache"] = std::move(u);
    }
    if (!e.lauf.empty()) j["lauf"] = js::text_fuer_json(e.lauf);
    if (e.ohne_ordner) j["ohne_ordner"] = true;
    if (!e.ablagen.empty()) {
        js::Wert a = js::Wert::array();
        for (const auto& ab : e.ablagen) {
            js::Wert o = js::Wert::object();
            o["ordner"] = js::text_fuer_json(ab.ordner);
            o["kennung"] = js::text_fuer_json(ab.kennung);
            // c4 goes out only together with a generation; without one, neither key is written.
            if (!ab.generation.empty()) {
                o["generation"] = js::text_fuer_json(ab.generation);
                o["c4"] = js::text_fuer_json(ab.c4);
            }
            a.push_back(std::move(o));
        }
        j["ablagen"] = std::move(a);
    }
    if (!e.ohne_beweis.empty()) j["ohne_beweis"] = texte_json(e.ohne_beweis);
    if (e.ton_hinweis) j["ton_hinweis"] = true;
    if (e.karte_entfernt) j["karte_entfernt"] = true;
    return j;
}

js::Wert to_json(const Log& log) {
    js::Wert a = js::Wert::array();
    for (const auto& e : log.entries) a.push_back(to_json(e));
    js::Wert j = js::Wert::object();
    j["entries"] = std::move(a);
    return j;
}

Status status_from_json(const js::Dokument& doc, const js::Wert& w) {
    if (w.is_string()) {
        const auto& s = w.get_ref<const std::string&>();
        if (s == "Laeuft") return {Status::Laeuft, {}};
        if (s == "Verifiziert") return {Status::Verifiziert, {}};
        if (s == "Kopiert") return {Status::Kopiert, {}};
        throw js::Fehler("unknown variant `" + s + "`, expected one of `Laeuft`, `Verifiziert`, `Kopiert`, `Fehler`");
    }
    if (w.is_object()) {
        // This has to be asked of the document's notes: the parser folds a repeated key into one
        // member, so {"Fehler":"a","Fehler":"b"} would pass the size check below with the value b.
        if (doc.doppelt_in(w, "Fehler")) throw js::Fehler("duplicate field `Fehler`");
        if (w.size() == 1 && w.contains("Fehler")) return Status::fehler(js::text(w.at("Fehler")));
        throw js::Fehler("invalid status: expected a map with the one key `Fehler`");
    }
    throw js::Fehler("invalid type: " + js::art(w) + ", expected a status");
}

Entry entry_from_json(const js::Dokument& doc, const js::Wert& w) {
    // The pointers lead into the document's own tree. Required fields are never null here, since
    // felder has already thrown for a missing one; optional ones need the check. A key given as
    // JSON null is not absent: its pointer is set, and the typed reader throws.
    auto f = js::felder(doc, w, entry_felder, "a card-log entry");
    Entry e;
    e.production = js::text(*f[0]);
    e.fingerprint = js::text(*f[1]);
    if (f[2]) e.probe = js::text(*f[2]);
    e.operator_ = js::text(*f[3]);
    e.device = js::text(*f[4]);
    e.card_no = js::u32(*f[5]);
    e.folder = js::text(*f[6]);
    e.dest_a = js::text(*f[7]);
    e.dest_b = js::text(*f[8]);
    if (f[9]) e.backups = js::texte(*f[9]);
    e.files = js::u64(*f[10]);
    e.bytes = js::u64(*f[11]);
    e.status = status_from_json(doc, *f[12]);
    e.started = js::text(*f[13]);
    e.finished = js::text(*f[14]);
    // The same doc is passed down because repeated keys are noted by object address, which only
    // fits elements of this very tree.
    if (f[15]) e.clips = js::liste(*f[15], [&](const js::Wert& c) { return clips::from_json(doc, c); });
    if (f[16]) e.sha256 = js::flag(*f[16]);
    if (f[17]) e.pruefsummen = js::algos(*f[17]);
    if (f[18])
        e.ueber_cache = js::liste(*f[18], [&](const js::Wert& c) {
            auto g = js::felder(doc, c, ueber_cache_felder, "a copy read through the cache");
            return UeberCache{js::text(*g[0]), js::text(*g[1])};
        });
    if (f[19]) e.lauf = js::text(*f[19]);
    if (f[20]) e.ohne_ordner = js::flag(*f[20]);
    if (f[21])
        e.ablagen = js::liste(*f[21], [&](const js::Wert& a) {
            auto g = js::felder(doc, a, ablage_felder, "a card folder on its drive");
            Ablage ab{js::text(*g[0]), js::text(*g[1]), {}, {}};
            if (g[2]) ab.generation = js::text(*g[2]);
            if (g[3]) ab.c4 = js::text(*g[3]);
            return ab;
        });
    if (f[22]) e.ohne_beweis = js::texte(*f[22]);
    if (f[23]) e.ton_hinweis = js::flag(*f[23]);
    if (f[24]) e.karte_entfernt = js::flag(*f[24]);
    return e;
}

Log log_from_json(const js::Dokument& doc, const js::Wert& w) {
    auto f = js::felder(doc, w, log_felder, "the card log");
    Log log;
    // One entry that throws discards the whole log, not just itself.
    log.entries = js::liste(*f[0], [&](const js::Wert& e) { return entry_from_json(doc, e); });
    return log;
}

Log Log::load(const fs::path& pfad) {
    Log log;
    // The result may be ignored: log is assigned only after the entire document has been
    // converted, so a missing or unreadable file leaves it empty.
    js::laden(pfad, max_groesse, [&](const js::Dokument& doc) { log = log_from_json(doc, doc.wert); });
    // An entry stored as running is taken for one that was cut short. The change is made in memory
    // only, and the file keeps the old status until the next save. Loading a log during a run
    // would show that run as failed.
    for (auto& e : log.entries)
        if (e.status.art == Status::Laeuft) e.status = Status::fehler(std::string(unterbrochen));
    return log;
}

void Log::save(const fs::path& pfad) const { save(pfad, {}); }

// Replaces the whole file with the present entries. The caller does not learn of a failure;
// speichern has by then reported it on standard error.
void Log::save(const fs::path& pfad, const json_strikt::Speicherhaken& haken) const {
    (void)js::speichern(pfad, js::schreiben(to_json(*this)), 0644, haken);
}

// Matches the name exactly and keeps the log's order; the caller gets entries of its own, so
// changing them does not alter the log.
std::vector<Entry> Log::for_production(std::string_view name) const {
    std::vector<Entry> out;
    for (const auto& e : entries)
        if (e.production == name) out.push_back(e.clone());
    return out;
}

}  // namespace zib::log
