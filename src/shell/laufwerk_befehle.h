#pragma once
// The page's commands around the drives: the drive list, taking over the
// drives now connected, and the check of a drive's card folders.
#include <memory>

#include <nlohmann/json.hpp>

#include "shell/argumente.h"
#include "state/config.h"

namespace zib {

struct App;

// No arguments; the mounted drives that are no camera cards.
Antwort platten(const std::shared_ptr<App>& app, const nlohmann::json& args);
// No arguments: the drives now at the destinations become the project's
// drives; tells the page with the event `laufwerke` {"da": true}.
Antwort platten_uebernehmen(const std::shared_ptr<App>& app, const nlohmann::json& args);
Antwort platten_uebernehmen(const std::shared_ptr<App>& app, const nlohmann::json& args,
                            const config::Kennung& kennung);

}  // namespace zib

namespace zib::pruefen {

// Command `check_drive` {path}: refuses a folder that cannot be reached or
// holds no card folder, else starts the check on a thread of its own and
// answers null at once.
std::expected<nlohmann::json, std::string> check_drive(const std::shared_ptr<App>& app,
                                                       const nlohmann::json& args);

}  // namespace zib::pruefen
