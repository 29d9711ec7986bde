#pragma once
// The page's feedback commands.
#include <memory>

#include <nlohmann/json.hpp>

#include "shell/befehle.h"

namespace zib::shell {

// `feedback_info`: the line under a new message.
Antwort feedback_info(const std::shared_ptr<App>& app, const nlohmann::json& args);
// `feedback_senden` {art, text, email}: null once the service took it.
Antwort feedback_senden(const std::shared_ptr<App>& app, const nlohmann::json& args);

}  // namespace zib::shell
