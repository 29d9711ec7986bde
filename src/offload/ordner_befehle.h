#pragma once
// The page's live preview of a folder template while the user types it: the
// card folder path of one sample card, and a small tree of five. They read
// no settings and touch no file.
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/app.h"
#include "state/argumente.h"
#include "state/config.h"

namespace zib::ordner {

// "Project / Mira / Mira_Card 01": the project text, then every folder of the
// sample card's path. The template's own complaint when it is not usable.
std::expected<std::string, std::string> vorschau(std::string_view vorlage, std::string_view projekt,
                                                 config::Benennung benennung,
                                                 std::chrono::sys_days heute);

// Five sample cards of two names over two days, each "Project/<card folder>".
std::expected<std::vector<std::string>, std::string> beispiele(std::string_view vorlage,
                                                               std::string_view projekt,
                                                               config::Benennung benennung,
                                                               std::chrono::sys_days heute);

// Today in the local time zone.
std::chrono::sys_days heute();

}  // namespace zib::ordner

namespace zib {

// Commands; arguments `vorlage` (text), `projekt` (text), `benennung`
// ("operator" or "camera").
Antwort ordner_vorschau(const std::shared_ptr<App>& app, const nlohmann::json& args);
Antwort ordner_beispiele(const std::shared_ptr<App>& app, const nlohmann::json& args);

}  // namespace zib
