#pragma once
// The one shared state of the running program. Every field but the data
// folder sits behind a mutex of its own; code copies what it needs and lets
// go. Where two locks are held at once they are taken in these orders only:
// config, then log, then projekt_offen; wartende, then belegt; log, then
// belegt.
#include <filesystem>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "offload/quelle.h"
#include "pipeline/registry.h"
#include "platform/datei.h"
#include "services/frameio_job.h"
#include "state/config.h"
#include "state/dienste.h"
#include "state/geschuetzt.h"
#include "state/log.h"

namespace zib {

namespace fs = std::filesystem;

struct PfadHash {
    std::size_t operator()(const fs::path& p) const { return std::hash<std::string>()(p.native()); }
};
using Pfade = std::unordered_set<fs::path, PfadHash>;

struct App {
    fs::path datenordner;
    // Where the outside services are; set once at start, read by anyone.
    dienste::Adressen dienste;
    Geschuetzt<config::Config> config;
    Geschuetzt<detect::Registry> registry;
    Geschuetzt<log::Log> log;
    Geschuetzt<Pfade> belegt;
    Geschuetzt<std::optional<FrameIoSender>> frameio_jobs;
    Geschuetzt<bool> projekt_offen;
    Geschuetzt<Pfade> wartende;
    Geschuetzt<std::unordered_map<fs::path, bool, PfadHash>> fortsetzungen;
    Geschuetzt<std::unordered_map<fs::path, quelle::Art, PfadHash>> quellarten;
    Geschuetzt<std::unordered_map<std::string, std::pair<fs::path, std::optional<quelle::Art>>>>
        gesehene_karten;
    Geschuetzt<std::monostate> kopiersperre;
    Geschuetzt<bool> bestaetigt;
    Geschuetzt<Pfade> wartende_laufwerk;
    // The data folder's lock, held by the running program for as long as
    // this state lives: one zib per data folder, even without a session bus
    // to tell a second start that the first one runs.
    platform::Datei datensperre;

    App(fs::path ordner, config::Config c, detect::Registry r, log::Log l)
        : datenordner(std::move(ordner)), config(std::move(c)), registry(std::move(r)),
          log(std::move(l)) {}

    // Writes registry.json; takes the registry lock itself.
    void save_registry();
};

// Reads the three state files (registry, settings, card log, in that order)
// from the data folder, creating the folder; writes nothing.
std::expected<std::shared_ptr<App>, std::string> app_bauen(const fs::path& datenordner);

// The App handed to every command, once start-up has registered it.
void app_registrieren(std::shared_ptr<App> app);
std::shared_ptr<App> registrierte_app();

}  // namespace zib
