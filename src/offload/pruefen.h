#pragma once
// Finding the card folders on a drive: folders that carry an ASC MHL history.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace zib::pruefen {

// The card folders below root (root included) in walk order, and a text for
// every place that could not be read, so a check can say what it missed.
// Never fails as a whole.
std::pair<std::vector<std::filesystem::path>, std::vector<std::string>> kartenordner_mit_fehlern(
    const std::filesystem::path& root);

}  // namespace zib::pruefen
