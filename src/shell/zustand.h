#pragma once
// Everything the page shows outside the card tiles, in one answer: the
// settings and whether they hold, the open project's cards, the camera
// names, the space left, the Frame.io account and the project flags.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/frameio.h"
#include "shell/befehle.h"
#include "state/app.h"
#include "state/config.h"
#include "state/json_strikt.h"
#include "state/log.h"

namespace zib::shell {

struct FrameIoDto {
    bool eingerichtet = false;  // the upload is not offered yet: the page shows "coming soon"
    bool verbunden = false;
    std::string name;
    std::string projekt_id;
    std::string projekt_name;

    // From frameio.json as it is now; without an account, false and empty texts.
    static FrameIoDto aus(const std::optional<frameio::Konto>& konto);
    bool operator==(const FrameIoDto&) const = default;
};

struct StateDto {
    std::string version;
    config::Config config;
    std::optional<std::string> config_error;
    bool platte_fremd = false;
    // The open production's card-log entries, a failed card's error in the
    // words its tile said it in.
    std::vector<log::Entry> entries;
    std::vector<std::string> operators;
    json_strikt::Wert platz;
    FrameIoDto frameio;
    bool projekt_offen = false;
    bool bestaetigt = false;
    std::string plattform;
    // The folders directly below which drives appear; the page names a
    // drive by the folder that follows the longest of them.
    std::vector<std::string> wurzeln;
    // The newsletter sign-up page the settings open in the browser.
    std::string newsletter;
    // Where the Final Cut hand-over writes its FCPXML, once it has: for the
    // settings to offer to show it where Final Cut Pro itself does not run.
    // Empty while there is no such folder.
    std::string finalcut_ordner;
};

// Keys in field order; every text converted, so a file name that is not
// UTF-8 never makes the answer unwritable.
json_strikt::Wert to_json(const FrameIoDto& dto);
json_strikt::Wert to_json(const StateDto& dto);

// Every name given to a device, in byte order, each once.
std::vector<std::string> operators(const detect::Registry& registry);

// The page state. Changes nothing and cannot fail. `laufwerke` answers the
// volume questions of the validation and the foreign-drive check.
StateDto zustand(App& app, const config::Laufwerke& laufwerke);

// Command `get_state`, no arguments.
Antwort get_state(const std::shared_ptr<App>& app, const nlohmann::json& args);
Antwort get_state(const std::shared_ptr<App>& app, const nlohmann::json& args,
                  const config::Laufwerke& laufwerke);

}  // namespace zib::shell
