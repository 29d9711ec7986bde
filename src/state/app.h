#pragma once
// The one shared state of the running program. Every field but the data
// folder sits behind a mutex of its own; code copies what it needs and lets
// go. Where two locks are held at once they are taken in these orders only:
// config, then log, then projekt_offen; log, then belegt.
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "platform/datei.h"
#include "state/config.h"
#include "state/dienste.h"
#include "state/frameio_job.h"
#include "state/geschuetzt.h"
#include "state/log.h"
#include "state/registry.h"

namespace zib {

struct Kartenjobs;

struct PfadHash {
    std::size_t operator()(const std::filesystem::path& p) const {
        return std::hash<std::string>()(p.native());
    }
};
using Pfade = std::unordered_set<std::filesystem::path, PfadHash>;

struct App {
    std::filesystem::path datenordner;
    // Where the outside services are; set once at start, read by anyone.
    dienste::Adressen dienste;
    Geschuetzt<config::Config> config;
    Geschuetzt<detect::Registry> registry;
    Geschuetzt<log::Log> log;
    // The sources claimed by a card job, from the watcher's or a command's
    // claim until the job lets go.
    Geschuetzt<Pfade> belegt;
    Geschuetzt<std::optional<FrameIoSender>> frameio_jobs;
    Geschuetzt<bool> projekt_offen;
    Geschuetzt<bool> bestaetigt;
    // The card-log entries (by their job, `lauf`) that are verified and whose
    // clips are still being read: a report made meanwhile says so.
    Geschuetzt<std::set<std::string>> clips_offen;
    // The card jobs' own state, which only the card machinery reads; it
    // makes it on first use (pipeline/kartenjobs.h).
    std::shared_ptr<Kartenjobs> kartenjobs;
    std::once_flag kartenjobs_einmal;
    // The data folder's lock, held by the running program for as long as
    // this state lives: one zib per data folder, even without a session bus
    // to tell a second start that the first one runs.
    platform::Datei datensperre;

    App(std::filesystem::path ordner, config::Config c, detect::Registry r, log::Log l)
        : datenordner(std::move(ordner)), config(std::move(c)), registry(std::move(r)),
          log(std::move(l)) {}

    // Writes registry.json; takes the registry lock itself.
    void save_registry();
};

// Reads the three state files (registry, settings, card log, in that order)
// from the data folder, creating the folder; writes nothing.
std::expected<std::shared_ptr<App>, std::string> app_bauen(const std::filesystem::path& datenordner);

// The App handed to every command, once start-up has registered it.
void app_registrieren(std::shared_ptr<App> app);
std::shared_ptr<App> registrierte_app();

}  // namespace zib
