#pragma once
// What names alone say about a card: which entries are hidden, and whether
// a folder holds a camera's own top folder. The copy, the card listing and
// the settings' check of the destinations all decide by these.
#include <filesystem>

namespace zib::detect {

// Whether a path's last component is valid UTF-8, not empty and starts with
// ".". A name that is not valid UTF-8 is never hidden.
bool is_hidden(const std::filesystem::path& path);

// A camera folder (DCIM, PRIVATE, CONTENTS, XDROOT, M4ROOT) directly in root.
bool hat_kameraordner(const std::filesystem::path& root);

}  // namespace zib::detect
