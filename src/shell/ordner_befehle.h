#pragma once
// The page's commands for the live preview of a folder template.
#include <memory>

#include <nlohmann/json.hpp>

#include "offload/ordner_vorschau.h"
#include "shell/argumente.h"

namespace zib {

struct App;

// Arguments `vorlage` (text), `projekt` (text), `benennung` ("operator" or
// "camera"). They read no settings and touch no file.
Antwort ordner_vorschau(const std::shared_ptr<App>& app, const nlohmann::json& args);
Antwort ordner_beispiele(const std::shared_ptr<App>& app, const nlohmann::json& args);

}  // namespace zib
