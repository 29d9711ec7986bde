#pragma once
// Recognising camera cards and the devices that wrote them.
#include <filesystem>

namespace zib::detect {

// Whether a path's last component is valid UTF-8, not empty and starts with
// ".". A name that is not valid UTF-8 is never hidden.
bool is_hidden(const std::filesystem::path& path);

}  // namespace zib::detect
