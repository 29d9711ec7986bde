#pragma once
// Where a save dialog starts: a folder a person expects for that kind of
// file, not the folder zib happens to run in.
#include <filesystem>
#include <optional>
#include <string_view>

#include "state/app.h"

namespace zib::shell {

// The candidates in their order: the folder last chosen for the kind, the
// open production's folder on the main drive, the user's documents folder,
// the home folder.
struct Startorte {
    std::optional<std::filesystem::path> zuletzt;
    std::filesystem::path produktion;
    std::filesystem::path dokumente;
    std::filesystem::path heim;
};

// The first candidate that is a folder now (a drive that is gone, a folder
// deleted since, are passed over); empty when none is.
std::filesystem::path startordner(const Startorte& orte);

// The candidates for one kind of file (the save dialog's `kind`, "pdf",
// "xlsx", "csv"): what was last chosen for it, and the app's and the
// desktop's folders.
Startorte startorte(App& app, std::string_view art);

// Remembers the folder of a file saved for a kind, for the next dialog of
// that kind. Kept for this run of zib only: the settings have no place
// for it.
void gespeichert(std::string_view art, const std::filesystem::path& datei);

}  // namespace zib::shell
