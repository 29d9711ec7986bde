#include "shell/projekte.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "offload/ordner.h"
#include "pipeline/process.h"
#include "platform/datei.h"
#include "state/melden.h"

namespace zib::shell {

namespace fs = std::filesystem;

namespace js = json_strikt;

namespace {

const fs::path config_datei = "config.json";
const fs::path log_datei = "log.json";

std::vector<fs::path> teile(const fs::path& p) {
    std::vector<fs::path> out;
    for (const auto& t : p)
        if (!t.empty() && t != ".") out.push_back(t);
    return out;
}

// The path with its last `n` components removed; empty when it has no more.
fs::path kuerzen(const fs::path& pfad, std::size_t n) {
    auto t = teile(pfad);
    if (t.size() <= n) return {};
    fs::path out;
    for (std::size_t i = 0; i < t.size() - n; ++i) out /= t[i];
    return out;
}

config::Projekt aus_eintrag(const log::Entry& e) {
    // From the card folder up past the production folder to the drive folder.
    const std::size_t n = teile(e.folder).size() + 1;
    config::Projekt p;
    p.name = e.production;
    p.dest_a = kuerzen(e.dest_a, n);
    for (const auto& b : e.alle_backups()) p.backups.push_back(kuerzen(b, n));
    p.benennung = config::Benennung::Operator;
    p.ordner = config::standard_ordner();
    p.angelegt = e.started;
    return p;
}

// Equal but for the case of the letters A to Z.
bool gleich_ohne_gross(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto klein = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (klein(a[i]) != klein(b[i])) return false;
    return true;
}

std::string text_arg(const nlohmann::json& args, const char* key) {
    return js::text(js::Wert(args.at(key)));
}

void flags_setzen(App& app, bool offen, bool bestaetigt) {
    *app.projekt_offen.lock() = offen;
    *app.bestaetigt.lock() = bestaetigt;
}

Antwort fehler(std::string text) { return std::unexpected(std::move(text)); }

// The project commands wait for a card whose copy or proof runs or is to
// come: it writes into the open project's drives on that project's
// settings. A card proven and logged is left to its eject and hand-overs,
// which need no project open; only its own project is not deleted under
// it, as its hand-overs still write its entry. The sentence that says what
// is waited for, naming the cards as their tiles do; none when nothing is.
std::optional<std::string> warten_auf(App& app, std::string_view dann,
                                      const std::optional<std::string>& zu_loeschen = std::nullopt) {
    std::vector<std::string> sichernd;
    std::optional<std::string> nachlauf;
    for (const auto& a : karten_bei_der_arbeit(app)) {
        if (!a.nachlauf) {
            if (std::find(sichernd.begin(), sichernd.end(), a.karte) == sichernd.end()) sichernd.push_back(a.karte);
        } else if (zu_loeschen && !nachlauf && ordner::trim(a.produktion) == *zu_loeschen) {
            nachlauf = a.nachlauf->empty() ? "Finishing " + a.karte : *a.nachlauf;
        }
    }
    const bool eine = sichernd.size() == 1;
    if (!sichernd.empty())
        return fmt::format("{} {} still being backed up – {} when {} done", kartenjob::aufzaehlen(sichernd),
                           eine ? "is" : "are", dann, eine ? "it is" : "they are");
    if (nachlauf) return fmt::format("{} – {} when it is done", *nachlauf, dann);
    return std::nullopt;
}

// What goes on of proven cards while the person leaves or changes the
// project: said, so the work is not thought lost or done.
void nachlauf_sagen(App& app) {
    for (const auto& a : karten_bei_der_arbeit(app))
        if (a.nachlauf && !a.nachlauf->empty())
            notice(fmt::format("{} goes on meanwhile", *a.nachlauf), Hinweis::routine, a.karte);
}

}  // namespace

js::Wert to_json(const ProjektDto& dto) {
    js::Wert j = js::Wert::object();
    j["name"] = js::text_fuer_json(dto.name);
    j["dest_a"] = js::pfad_fuer_json(dto.dest_a);
    js::Wert b = js::Wert::array();
    for (const auto& p : dto.backups) b.push_back(js::pfad_fuer_json(p));
    j["backups"] = std::move(b);
    j["ordner"] = js::text_fuer_json(dto.ordner);
    j["karten"] = dto.karten;
    j["bytes"] = dto.bytes;
    j["zuletzt"] = js::text_fuer_json(dto.zuletzt);
    j["aktiv"] = dto.aktiv;
    j["erreichbar"] = dto.erreichbar;
    return j;
}

std::vector<config::Projekt> alle_projekte(const std::vector<config::Projekt>& gespeichert,
                                           const std::vector<log::Entry>& entries) {
    std::vector<config::Projekt> liste = gespeichert;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (ordner::trim(it->production).empty()) continue;
        bool bekannt = std::any_of(liste.begin(), liste.end(),
                                   [&](const config::Projekt& p) { return p.name == it->production; });
        if (!bekannt) liste.push_back(aus_eintrag(*it));
    }
    return liste;
}

std::vector<ProjektDto> projekt_zeilen(const config::Config& cfg, const std::vector<log::Entry>& entries,
                                       bool projekt_offen) {
    std::vector<ProjektDto> zeilen;
    for (const auto& p : alle_projekte(cfg.projekte, entries)) {
        ProjektDto z;
        z.name = p.name;
        z.dest_a = p.dest_a;
        z.backups = p.backups;
        z.ordner = p.ordner;
        bool karten = false;
        for (const auto& e : entries) {
            if (e.production != p.name || e.status.art != log::Status::Verifiziert) continue;
            ++z.karten;
            z.bytes += e.bytes;
            if (!karten || e.finished > z.zuletzt) z.zuletzt = e.finished;
            karten = true;
        }
        if (!karten) z.zuletzt = p.angelegt;
        z.aktiv = projekt_offen && p.name == cfg.production;
        z.erreichbar = platform::ist_ordner(p.dest_a);
        zeilen.push_back(std::move(z));
    }
    std::stable_sort(zeilen.begin(), zeilen.end(), [](const ProjektDto& a, const ProjektDto& b) {
        if (a.zuletzt != b.zuletzt) return a.zuletzt > b.zuletzt;
        return a.name < b.name;
    });
    return zeilen;
}

Antwort projekte(const std::shared_ptr<App>& app, const nlohmann::json&) {
    const config::Config cfg = app->config.kopie();
    std::vector<ProjektDto> zeilen;
    {
        auto log = app->log.lock();
        const bool offen = *app->projekt_offen.lock();
        zeilen = projekt_zeilen(cfg, log->entries, offen);
    }
    js::Wert a = js::Wert::array();
    for (const auto& z : zeilen) a.push_back(to_json(z));
    return a;
}

Antwort projekt_oeffnen(const std::shared_ptr<App>& app, const nlohmann::json& args) {
    const std::string name = text_arg(args, "name");
    // Opened by the page for a card that resumes in it: that card goes on,
    // every other card keeps waiting, one asked about with its question.
    std::optional<fs::path> karte;
    if (auto it = args.find("karte"); it != args.end() && !it->is_null()) karte = text_arg(args, "karte");
    // Opening the project that is set already is allowed while a card runs.
    if (name != app->config.lock()->production)
        if (auto w = warten_auf(*app, "switch projects")) return fehler(*w);
    {
        auto cfg = app->config.lock();
        std::vector<config::Projekt> liste;
        {
            auto log = app->log.lock();
            liste = alle_projekte(cfg->projekte, log->entries);
        }
        auto it = std::find_if(liste.begin(), liste.end(), [&](const config::Projekt& p) { return p.name == name; });
        if (it == liste.end()) return fehler("Project not found");
        cfg->projekt_laden(*it);
        cfg->save(app->datenordner / config_datei);
    }
    flags_setzen(*app, true, false);
    nachlauf_sagen(*app);
    if (karte) {
        wartende_karte_starten(app, *karte);
        // The other cards that wait unasked look again: another card that
        // broke off in this project now waits to resume in it, every other
        // one goes on waiting as before.
        wartende_ohne_frage_starten(app);
    } else {
        wartende_starten(app);
    }
    return nullptr;
}

Antwort projekt_anlegen(const std::shared_ptr<App>& app, const nlohmann::json& args) {
    return projekt_anlegen(app, args, config::Laufwerke::echt());
}

Antwort projekt_anlegen(const std::shared_ptr<App>& app, const nlohmann::json& args,
                        const config::Laufwerke& laufwerke) {
    config::Projekt projekt;
    {
        auto doc = js::aus_wert(args.at("projekt"));
        projekt = config::projekt_from_json(doc, doc.wert);
    }
    if (auto w = warten_auf(*app, "create the project")) return fehler(*w);
    projekt.name = std::string(ordner::trim(projekt.name));
    std::erase_if(projekt.backups, [](const fs::path& b) { return b.empty(); });
    if (projekt.name.empty()) return fehler("Please name the project");
    if (projekt.name.find_first_of("/:") != std::string::npos) return fehler("Please use a name without / or :");
    // The name becomes a folder on every drive: "." and ".." are none.
    if (auto f = config::produktion_fehler(projekt.name)) return fehler(*f);

    {
        auto cfg = app->config.lock();
        std::vector<config::Projekt> liste;
        {
            auto log = app->log.lock();
            liste = alle_projekte(cfg->projekte, log->entries);
        }
        for (const auto& p : liste)
            if (gleich_ohne_gross(p.name, projekt.name))
                return fehler(fmt::format("A project named “{}” already exists", projekt.name));

        config::Config probe = cfg->clone();
        probe.projekt_laden(projekt);
        probe.kennungen_merken(true, laufwerke.kennung);
        if (auto f = probe.validate(laufwerke)) return fehler(*f);

        projekt.angelegt = now();
        projekt.kennungen = probe.kennungen;
        cfg->projekte.push_back(projekt);
        cfg->projekt_laden(projekt);
        cfg->save(app->datenordner / config_datei);
    }
    flags_setzen(*app, true, false);
    nachlauf_sagen(*app);
    wartende_starten(app);
    return nullptr;
}

Antwort projekt_loeschen(const std::shared_ptr<App>& app, const nlohmann::json& args) {
    const std::string name = text_arg(args, "name");
    if (auto w = warten_auf(*app, "delete the project", name)) return fehler(*w);
    auto cfg = app->config.lock();
    auto log = app->log.lock();
    auto liste = alle_projekte(cfg->projekte, log->entries);
    if (std::none_of(liste.begin(), liste.end(), [&](const config::Projekt& p) { return p.name == name; }))
        return fehler("Project not found");

    const bool offen_geloescht = ordner::trim(cfg->production) == name;
    if (offen_geloescht) *app->projekt_offen.lock() = false;
    std::erase_if(cfg->projekte, [&](const config::Projekt& p) { return p.name == name; });
    if (offen_geloescht) cfg->production.clear();
    cfg->save(app->datenordner / config_datei);

    // Only the record goes: card folders, hash lists and certificates stay
    // on the drives.
    std::erase_if(log->entries, [&](const log::Entry& e) { return e.production == name; });
    log->save(app->datenordner / log_datei);
    return nullptr;
}

Antwort projekt_bestaetigen(const std::shared_ptr<App>& app, const nlohmann::json& args) {
    return projekt_bestaetigen(app, args, config::Laufwerke::echt());
}

Antwort projekt_bestaetigen(const std::shared_ptr<App>& app, const nlohmann::json&,
                            const config::Laufwerke& laufwerke) {
    if (!*app->projekt_offen.lock()) return fehler("Open a project first");
    {
        auto cfg = app->config.lock();
        if (auto f = cfg->validate(laufwerke)) return fehler(*f);
        cfg->kennungen_merken(false, laufwerke.kennung);
        cfg->save(app->datenordner / config_datei);
    }
    *app->bestaetigt.lock() = true;
    wartende_ohne_frage_starten(app);
    return nullptr;
}

Antwort projekt_schliessen(const std::shared_ptr<App>& app, const nlohmann::json&) {
    if (auto w = warten_auf(*app, "go to projects")) return fehler(*w);
    flags_setzen(*app, false, false);
    nachlauf_sagen(*app);
    return nullptr;
}

Antwort projektwahl_abbrechen(const std::shared_ptr<App>& app, const nlohmann::json& args) {
    // "Later" for one card that waits for its own project: that card alone.
    if (auto it = args.find("karte"); it != args.end() && !it->is_null()) {
        if (auto quelle = wartende_karte_nehmen(*app, text_arg(args, "karte"))) {
            app->belegt.lock()->erase(*quelle);
            frage_vergessen(*app, *quelle);
        }
        return nullptr;
    }
    const bool offen = *app->projekt_offen.lock();
    Pfade weg;
    {
        auto& jobs = kartenjobs(*app);
        auto wartende = jobs.wartende.lock();
        auto fragen = jobs.projektfragen.lock();
        // With a project open, the cards that wait for its confirmation are
        // its own: only the cards asked about go.
        if (!offen) std::swap(weg, *wartende);
        else
            for (const auto& q : *fragen)
                if (wartende->erase(q)) weg.insert(q);
        fragen->clear();
    }
    {
        auto belegt = app->belegt.lock();
        for (const auto& q : weg) belegt->erase(q);
    }
    return nullptr;
}

}  // namespace zib::shell
