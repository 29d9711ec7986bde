#pragma once
// A shared state in a temporary data folder for the command tests, and a
// snapshot of everything a refused command must leave as it was.
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "hilfen.h"
#include "pipeline/kartenjobs.h"
#include "shell/befehle.h"
#include "state/app.h"
#include "state/config.h"
#include "state/log.h"

namespace zib::test {

struct Buero {
    TempDir t;
    fs::path daten = t / "daten";
    std::shared_ptr<App> app;

    explicit Buero(config::Config c = {}, log::Log l = {}, detect::Registry r = {}) {
        fs::create_directories(daten);
        app = std::make_shared<App>(daten, std::move(c), std::move(r), std::move(l));
    }
    shell::Antwort rufen(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
        return shell::ausfuehren(app, name, args);
    }
    fs::path ordner(const std::string& name) {
        fs::path p = t / name;
        fs::create_directories(p);
        return p;
    }
    void flags(bool offen, bool bestaetigt) {
        *app->projekt_offen.lock() = offen;
        *app->bestaetigt.lock() = bestaetigt;
    }
    // A card that is being worked on: claimed and not waiting for a project.
    void karte_laeuft() { app->belegt.lock()->insert(t / "KARTE"); }
};

// Volume questions answered from a table: no mounted volumes, and the
// identity of each listed path (nothing for others).
inline config::Laufwerke laufwerke(std::map<fs::path, std::string> kennungen = {}) {
    return {[] { return std::vector<fs::path>{}; },
            [k = std::move(kennungen)](const fs::path& p) -> std::optional<std::string> {
                auto it = k.find(p);
                if (it == k.end()) return std::nullopt;
                return it->second;
            }};
}

inline log::Entry eintrag(std::string production, std::string fingerprint,
                          log::Status status = {log::Status::Verifiziert}, std::uint64_t bytes = 1000,
                          std::string finished = "2024-05-01 10:00:00") {
    log::Entry e;
    e.production = std::move(production);
    e.fingerprint = std::move(fingerprint);
    e.operator_ = "Anna";
    e.device = "A001";
    e.card_no = 1;
    e.status = std::move(status);
    e.bytes = bytes;
    e.files = 3;
    e.started = "2024-05-01 09:00:00";
    e.finished = std::move(finished);
    return e;
}

// Everything of the App and the data folder a command can change.
struct Stand {
    config::Config config;
    log::Log log;
    bool offen = false;
    bool bestaetigt = false;
    std::vector<std::string> belegt;
    std::vector<std::string> wartende;
    std::map<std::string, bool> fortsetzungen;
    std::map<std::string, std::string> dateien;

    bool operator==(const Stand&) const = default;
};

inline std::vector<std::string> sortiert(const Pfade& p) {
    std::vector<std::string> v;
    for (const auto& x : p) v.push_back(x.native());
    std::sort(v.begin(), v.end());
    return v;
}

inline Stand stand(Buero& b) {
    Stand s;
    s.config = b.app->config.kopie();
    s.log = b.app->log.kopie();
    s.offen = *b.app->projekt_offen.lock();
    s.bestaetigt = *b.app->bestaetigt.lock();
    s.belegt = sortiert(*b.app->belegt.lock());
    s.wartende = sortiert(*kartenjobs(*b.app).wartende.lock());
    for (const auto& [k, v] : *kartenjobs(*b.app).fortsetzungen.lock()) s.fortsetzungen[k.native()] = v;
    for (const auto& d : fs::directory_iterator(b.daten)) s.dateien[d.path().filename()] = lesen(d.path());
    return s;
}

}  // namespace zib::test
