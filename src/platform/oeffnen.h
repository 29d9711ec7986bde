#pragma once
// Handing files, folders and web addresses to the desktop: its default
// program for each, and the file manager for a file shown in its folder.
// Nothing here waits for the program it starts.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace zib::platform {

// Opens a file or folder, given by its absolute path, with the desktop's
// default program for it. The error is the desktop's reason when no program
// could be started.
std::expected<void, std::string> pfad_oeffnen(const std::filesystem::path& pfad);

// Opens a web address in the desktop's browser; the same error.
std::expected<void, std::string> adresse_oeffnen(const std::string& adresse);

// Shows a file selected in its folder: asks the file manager on the session
// bus, and opens the folder instead when none answers within `frist`.
// Whether anything appears is not checked.
void im_ordner_zeigen(const std::filesystem::path& datei,
                      std::chrono::milliseconds frist = std::chrono::seconds(5));

// The user's documents folder as the desktop names it (XDG_DOCUMENTS_DIR in
// user-dirs.dirs); empty when none is set.
std::filesystem::path dokumente_ordner();
// The user's home folder; empty when none is known.
std::filesystem::path heimordner();

}  // namespace zib::platform
