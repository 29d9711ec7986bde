#pragma once
// Drives for the page: the mounted drives that could take copies, taking
// over the drives now connected as the project's own, and how many more
// cards fit on the destinations.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/app.h"
#include "state/config.h"
#include "state/json_strikt.h"
#include "state/log.h"

namespace zib::platz {

// One destination in the forecast.
struct Platte {
    std::string name;  // the drive's name from the destination path, or "Computer"
    std::uint64_t frei = 0;

    bool operator==(const Platte&) const = default;
};

struct Prognose {
    std::vector<Platte> platten;        // destinations whose free space is known, in order
    std::optional<std::uint64_t> karte;   // average card size
    std::optional<std::uint64_t> karten;  // cards of that size that still fit
    std::string engpass;                // the destination with the least space

    bool operator==(const Prognose&) const = default;
};

// Keys in field order.
json_strikt::Wert to_json(const Platte& platte);
json_strikt::Wert to_json(const Prognose& prognose);

// A path component as text, invalid UTF-8 replaced.
std::string laufwerk(const std::filesystem::path& komponente);

// The name a destination's drive goes by: the component right below the
// removable-media root the path lies in (the drive need not be mounted), or
// "Computer" for a path on the computer's own disks.
std::string name(const std::filesystem::path& ziel, const std::vector<std::filesystem::path>& wurzeln);

// How many more cards fit, from the settings' destinations and the card
// log's cards of its production (else of all productions).
Prognose prognose(const config::Config& cfg, const std::vector<log::Entry>& entries);
Prognose prognose(const config::Config& cfg, const std::vector<log::Entry>& entries,
                  const std::vector<std::filesystem::path>& wurzeln);

// The rows of the drive list, in the order given, camera cards left out:
// {"frei": bytes or null, "name": …, "pfad": mount point}.
nlohmann::json platten_zeilen(const std::vector<std::filesystem::path>& volumes);

// The drives now at the destinations become the project's drives: their
// identities are remembered and saved, and the page hears `laufwerke`
// {"da": true}.
void laufwerke_uebernehmen(App& app, const config::Kennung& kennung);

}  // namespace zib::platz
