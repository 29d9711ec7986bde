#pragma once
// Which volumes are mounted, on which volume a path lies, what a volume is
// called and which identity and disks it has. Nothing here fails: what cannot
// be found is an empty list, an empty text or none.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zib::laufwerk {

// The mounted volumes: mount points directly below /media, /media/<user>,
// /run/media/<user> and /mnt, in the order they were mounted. The system's
// own mounts ("/", /home, /boot, ...) never lie there.
std::vector<std::filesystem::path> alle();
// The same below other roots (tests mount their volumes under a folder of
// their own).
std::vector<std::filesystem::path> alle(const std::vector<std::filesystem::path>& wurzeln);

// The mount point of the file system that holds the path: the longest mount
// point above its real path. None for a missing path.
std::optional<std::filesystem::path> wurzel(const std::filesystem::path& path);

// The last component as text (invalid UTF-8 replaced), or the empty text when
// the path ends in the root, "." or "..".
std::string name(const std::filesystem::path& path);

// The file-system UUID of the volume that holds a folder; none for a missing
// path, a file, or a file system without a UUID.
std::optional<std::string> kennung(const std::filesystem::path& path);

// The whole disks behind the volume that holds the path (see
// platform::platten): two paths with a disk in common must not both hold a
// copy.
std::vector<std::string> physische_platten(const std::filesystem::path& path);

}  // namespace zib::laufwerk
