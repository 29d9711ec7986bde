/*
 * Answers questions about mounted volumes by passing them to the platform functions and turning a
 * missing result into none or an empty text; it holds no state of its own.
 */
#include "platform/laufwerk.h"

#include <string_view>

#include "platform/datei.h"
#include "platform/errors.h"
#include "platform/volumes.h"

namespace zib::laufwerk {

namespace fs = std::filesystem;

std::vector<fs::path> alle() { return alle(platform::standard_wurzeln()); }

std::vector<fs::path> alle(const std::vector<fs::path>& wurzeln) {
    return platform::volumes(wurzeln);
}

std::optional<fs::path> wurzel(const fs::path& path) {
    auto m = platform::mount_von(path);
    if (!m) return std::nullopt;
    return m->punkt;
}

std::string name(const fs::path& path) {
    auto last = platform::letzte_komponente(path);
    return last ? platform::lossy_utf8(*last) : std::string();
}

std::optional<std::string> kennung(const fs::path& path) {
    // A path to a file gives none even when its volume has a UUID, so callers must pass a folder.
    if (!platform::ist_ordner(path)) return std::nullopt;
    return platform::volume_uuid(path);
}

std::vector<std::string> physische_platten(const fs::path& path) {
    return platform::platten(path);
}

}  // namespace zib::laufwerk
