#pragma once
// Brings up the shared state before the first page command: the data folder,
// the three state files and the App that every command receives.
#include <expected>
#include <filesystem>
#include <string>

namespace zib::shell::gtk {

// $XDG_DATA_HOME (else ~/.local/share) followed by the application's identifier.
std::filesystem::path datenordner();

// Builds and registers the App. The error names what failed.
std::expected<void, std::string> zustand_starten();

}  // namespace zib::shell::gtk
