#pragma once
// Where a card's card folder goes, so that no card folder is ever made
// inside another: an ASC MHL tool verifying the outer card would find the
// inner card's files as new files its history does not know.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "state/app.h"
#include "state/config.h"

namespace zib::ordnerwahl {

// The folders above a card's own folder (`oben`, relative to the project
// folder, as the template fills them) with each one that is another card's
// card folder replaced by a name of its own (see ordner::eigener_weg). A
// folder is another card's card folder when the production's card log
// records one there, a running job has chosen it, or a project folder
// (`roots`) holds an ASC MHL history in it. What the card log records
// stays, so every card of one operator gets the same folder. None when the
// template's folders stand, for ordner::Werte::oben. `warum`, where given,
// gets a sentence for each folder replaced: why, and which name the card's
// folder is in instead ("Anna on B0 has an ASC MHL history of its own –
// saved in Anna 2").
std::optional<std::filesystem::path> oben(App& app, const config::Config& cfg,
                                          const std::vector<std::filesystem::path>& roots,
                                          const std::filesystem::path& oben,
                                          std::vector<std::string>* warum = nullptr);

// Whether an added folder's card folder of this name, directly in the
// project folders (`roots`), would hold card folders: the card log records
// card folders of the production inside a folder of that name (an
// operator's folder, on drives where it is not), or a running job has
// chosen one there.
std::function<bool(const std::string&)> haelt_karten(App& app, const config::Config& cfg,
                                                     const std::vector<std::filesystem::path>& roots);

}  // namespace zib::ordnerwahl
