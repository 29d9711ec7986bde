#pragma once
// Unpacking an archive that came from outside into a folder of its own,
// so that no entry can reach anything beside that folder: the updater's
// one way from downloaded bytes to files on disk.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zib::platform {

struct Entpackgrenzen {
    std::uint64_t eintraege = 10000;
    std::uint64_t datei = 1ull << 30;   // bytes of one file
    std::uint64_t gesamt = 1ull << 30;  // bytes of all files together
    std::size_t pfad = 1024;            // bytes of one entry's name
};

// Unpacks a tar archive (plain, gzip or xz) held in memory into `ziel`, an
// existing empty folder. Only regular files, folders and symbolic links are
// taken. Refused, and the whole archive with it: an absolute name, a ".."
// component, a name that leads through a link, a link whose target is
// absolute or holds "..", a hard link, a device file, FIFO or socket, an
// entry given twice, and anything beyond the limits. Files get 0755 when
// the archive marks them executable, else 0644; folders 0755; owners, set-id
// bits and times are not taken over. Every file and folder is flushed to the
// medium before the call returns, so the tree survives a power cut once a
// rename makes it visible. On failure `ziel` holds a part of the archive;
// the caller removes it. The error says what was wrong, in English.
std::expected<void, std::string> tar_entpacken(std::string_view archiv, const std::filesystem::path& ziel,
                                               const Entpackgrenzen& grenzen = {});

}  // namespace zib::platform
