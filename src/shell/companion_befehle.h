#pragma once
// The page's commands of the companion box: whether a pairing exists and
// the link runs, pairing (with the link and its QR code) and unpairing.
#include <memory>

#include <nlohmann/json.hpp>

#include "shell/befehle.h"
#include "state/app.h"

namespace zib::shell {

// `companion_status`: {gekoppelt, sendet}; never fails.
Antwort companion_status(const std::shared_ptr<App>& app, const nlohmann::json& args);
// `companion_koppeln`: {active, devices, link, qr} or the sentence. Blocks
// on the relay: a task command.
Antwort companion_koppeln(const std::shared_ptr<App>& app, const nlohmann::json& args);
// `companion_entkoppeln`: null, whatever the relay answered. A task command.
Antwort companion_entkoppeln(const std::shared_ptr<App>& app, const nlohmann::json& args);

}  // namespace zib::shell
