#pragma once
// Finding the card folders on a drive: folders that carry an ASC MHL history.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace zib::pruefen {

// A place below the root that could not be read, so that nothing below it
// was searched.
struct Unlesbar {
    std::filesystem::path pfad;  // the root when nothing narrower failed
    int err = 0;                 // errno
    std::string grund;           // the system's message with its number

    // "<path> (<reason>)"
    std::string text() const;
    bool operator==(const Unlesbar&) const = default;
};

// The card folders below root (root included) in walk order, and every
// place that could not be read, so a check can say what it missed. Never
// fails as a whole.
std::pair<std::vector<std::filesystem::path>, std::vector<Unlesbar>> kartenordner_mit_fehlern(
    const std::filesystem::path& root);

}  // namespace zib::pruefen
