#pragma once
// The page's live preview of a folder template while the user types it: the
// card folder path of one sample card, and a small tree of five. They read
// no settings and touch no file.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "offload/ordner.h"

namespace zib::ordner {

// "Project / Mira / Mira_Card 01": the project text, then every folder of the
// sample card's path. The template's own complaint when it is not usable.
std::expected<std::string, std::string> vorschau(std::string_view vorlage, std::string_view projekt,
                                                 Namen namen, std::chrono::sys_days heute);

// Five sample cards of two names over two days, each "Project/<card folder>".
std::expected<std::vector<std::string>, std::string> beispiele(std::string_view vorlage,
                                                               std::string_view projekt, Namen namen,
                                                               std::chrono::sys_days heute);

// Today in the local time zone.
std::chrono::sys_days heute();

}  // namespace zib::ordner
