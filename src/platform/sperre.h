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

// Locks an open file the same way, without waiting, for as long as that
// descriptor stays open. 0 or errno.
int sperren(const Datei& datei);

// Removes the regular file at `pfad` unless another open file holds its
// lock (a program still writing it): true when it is gone, false when it
// stays (locked, or no regular file). Errors are errno.
std::expected<bool, int> loeschen_wenn_frei(const std::filesystem::path& pfad);

}  // namespace zib::platform
