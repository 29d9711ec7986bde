#pragma once
// An exclusive lock on a file, held for as long as its descriptor stays
// open, so that two programs never work on the same files at once.
#include <expected>
#include <filesystem>

#include "platform/datei.h"

namespace zib::platform {

// Opens (creating it) and locks the file without waiting. The descriptor is
// not handed to child processes, so a tool zib starts can never keep the
// lock after zib ends. Errors are errno: EWOULDBLOCK when another open file
// holds the lock.
std::expected<Datei, int> exklusiv_sperren(const std::filesystem::path& datei);

}  // namespace zib::platform
