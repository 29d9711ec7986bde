#pragma once
// The page's Frame.io commands. Each works on frameio.json in the data
// folder through the services' functions and answers like every command.
#include <memory>

#include <nlohmann/json.hpp>

#include "shell/befehle.h"
#include "state/app.h"

namespace zib::shell {

// Always refuses: the upload is not offered in this version.
Antwort frameio_verbinden(const std::shared_ptr<App>& app, const nlohmann::json& args);
// The projects of the account, [{id, name, workspace, root_folder_id}].
Antwort frameio_projekte(const std::shared_ptr<App>& app, const nlohmann::json& args);
// {id, name, rootFolderId}: the project uploads go to.
Antwort frameio_projekt(const std::shared_ptr<App>& app, const nlohmann::json& args);
// Forgets the account; always null.
Antwort frameio_trennen(const std::shared_ptr<App>& app, const nlohmann::json& args);

}  // namespace zib::shell
