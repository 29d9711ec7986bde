#pragma once
// The page's update commands. Both run on the worker pool: cards go on
// copying while the manifest is fetched or the update downloaded.
#include <memory>

#include <nlohmann/json.hpp>

#include "shell/befehle.h"

namespace zib::shell {

// `update_pruefen`: null, or {notes, version} of a newer version.
Antwort update_pruefen(const std::shared_ptr<App>& app, const nlohmann::json& args);
// `update_installieren`: installs a newer version and restarts into it;
// answers only when it does not restart.
Antwort update_installieren(const std::shared_ptr<App>& app, const nlohmann::json& args);

}  // namespace zib::shell
