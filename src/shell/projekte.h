#pragma once
// Projects: the overview the page starts with, and opening, creating,
// confirming, closing and deleting a project. Cards copy only while a
// project is open and its settings were confirmed; cards that waited for
// that start again when a project is opened, created or confirmed.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/befehle.h"
#include "state/app.h"
#include "state/config.h"
#include "state/json_strikt.h"
#include "state/log.h"

namespace zib::shell {

// One row of the project overview.
struct ProjektDto {
    std::string name;
    std::filesystem::path dest_a;
    std::vector<std::filesystem::path> backups;
    std::string ordner;
    std::uint64_t karten = 0;  // verified cards
    std::uint64_t bytes = 0;   // of those cards
    std::string zuletzt;       // latest finish of those cards, else the creation time
    bool aktiv = false;        // the open project
    bool erreichbar = false;   // its main drive folder is there now

    bool operator==(const ProjektDto&) const = default;
};

json_strikt::Wert to_json(const ProjektDto& dto);

// The saved projects, then one project per production that lives only in
// the card log, made from its newest entry.
std::vector<config::Projekt> alle_projekte(const std::vector<config::Projekt>& gespeichert,
                                           const std::vector<log::Entry>& entries);

// The overview rows, newest work first, then by name.
std::vector<ProjektDto> projekt_zeilen(const config::Config& cfg, const std::vector<log::Entry>& entries,
                                       bool projekt_offen);

// Commands. Those that check the destinations take the volume questions
// as `laufwerke`; the table asks the machine.
Antwort projekte(const std::shared_ptr<App>& app, const nlohmann::json& args);
Antwort projekt_oeffnen(const std::shared_ptr<App>& app, const nlohmann::json& args);
Antwort projekt_anlegen(const std::shared_ptr<App>& app, const nlohmann::json& args);
Antwort projekt_anlegen(const std::shared_ptr<App>& app, const nlohmann::json& args,
                        const config::Laufwerke& laufwerke);
Antwort projekt_loeschen(const std::shared_ptr<App>& app, const nlohmann::json& args);
Antwort projekt_bestaetigen(const std::shared_ptr<App>& app, const nlohmann::json& args);
Antwort projekt_bestaetigen(const std::shared_ptr<App>& app, const nlohmann::json& args,
                            const config::Laufwerke& laufwerke);
Antwort projekt_schliessen(const std::shared_ptr<App>& app, const nlohmann::json& args);
Antwort projektwahl_abbrechen(const std::shared_ptr<App>& app, const nlohmann::json& args);

}  // namespace zib::shell
