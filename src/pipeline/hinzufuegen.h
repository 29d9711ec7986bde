#pragma once
// Sources handed to the card pipeline by command rather than by the volume
// watcher: folders the user chose or dropped, and cards started again after
// an error.
#include <memory>

#include <nlohmann/json.hpp>

#include "pipeline/process.h"
#include "state/app.h"

namespace zib {

// {"pfade": [text, ...]}
Antwort ordner_sichern(const std::shared_ptr<App>& app, const nlohmann::json& args);
// {"fingerprint": text}
Antwort wiederholen(const std::shared_ptr<App>& app, const nlohmann::json& args);

}  // namespace zib
