#pragma once
// A recursive directory walker that never follows symbolic links below its
// root. Every entry and every error goes to the caller, who decides whether
// to go on, prune a folder or stop.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>

#include "platform/datei.h"

namespace zib::platform {

struct WalkEntry {
    std::filesystem::path path;  // root joined with the entry's relative path
    std::size_t depth = 0;       // the root is depth 0
    Art art = Art::andere;       // from lstat: a link is a link, never its target

    std::string name() const { return path.filename().native(); }
    bool is_dir() const { return art == Art::ordner; }
    bool is_file() const { return art == Art::datei; }
};

struct WalkError {
    std::filesystem::path path;  // what failed; the root when nothing narrower
    std::size_t depth = 0;
    int err = 0;                 // errno
    std::string text;            // the system's message with its number
};

struct WalkOptions {
    std::size_t min_depth = 0;
    std::size_t max_depth = std::numeric_limits<std::size_t>::max();
    bool sort_by_name = false;   // byte order of names, else the file system's order
    // Folders only: other entries are passed over unseen. Where the file
    // system keeps a folder's link count as two plus its folders (ext2/3/4,
    // XFS, tmpfs), a folder whose count says it holds none is yielded but not
    // listed: a folder of thousands of clips costs one look, not one per clip.
    bool nur_ordner = false;
    // Stays on the root's file system: a folder where another file system is
    // mounted is yielded, never entered.
    bool ein_dateisystem = false;
};

enum class Weiter {
    ja,        // go on (into the entry, when it is a folder)
    auslassen, // do not go into this folder (and, from a filter, do not yield it)
    stopp,     // end the walk
};

struct WalkCallbacks {
    // Decides before anything else whether an entry belongs to the walk at
    // all: `auslassen` drops it and, for a folder, its whole subtree, even
    // when the entry is above min_depth. Optional.
    std::function<Weiter(const WalkEntry&)> filter;
    // Every entry that passed the filter and lies within [min_depth,
    // max_depth]. Folders come before their contents.
    std::function<Weiter(const WalkEntry&)> entry;
    // A failure to read an entry or to list a folder; the folder's subtree is
    // skipped. Optional: without it errors are skipped silently.
    std::function<Weiter(const WalkError&)> error;
};

// Walks root; the root is followed when it is itself a symbolic link.
// Returns false when a callback stopped the walk.
bool walk(const std::filesystem::path& root, const WalkOptions& options,
          const WalkCallbacks& callbacks);

}  // namespace zib::platform
