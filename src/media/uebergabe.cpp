#include "media/uebergabe.h"

#include <cstdlib>
#include <fstream>

#include "offload/ordner.h"

namespace zib::finalcut {

std::expected<std::size_t, std::string> uebergeben(const std::string&, const std::string&,
                                                   std::uint32_t, const std::filesystem::path&,
                                                   const std::filesystem::path&) {
    return std::unexpected(std::string("Final Cut export is not available in this version of zib"));
}

}  // namespace zib::finalcut

namespace zib::clips {

std::vector<Clip> analysieren(const std::filesystem::path&, const std::filesystem::path&) {
    return {};
}

}  // namespace zib::clips

namespace zib::schnitt {

namespace {

// XDG_VIDEOS_DIR from user-dirs.dirs, else ~/Videos.
std::filesystem::path videos() {
    const char* home_env = std::getenv("HOME");
    std::filesystem::path home = home_env && *home_env ? home_env : "/tmp";
    const char* cfg_env = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path cfg = cfg_env && *cfg_env ? std::filesystem::path(cfg_env) : home / ".config";
    std::ifstream in(cfg / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_VIDEOS_DIR=\"";
        if (!line.starts_with(key) || line.size() < key.size() + 1 || line.back() != '"') continue;
        std::string v = line.substr(key.size(), line.size() - key.size() - 1);
        if (v.starts_with("$HOME")) return home / std::filesystem::path(v.substr(5)).relative_path();
        if (v.starts_with("/")) return v;
    }
    return home / "Videos";
}

}  // namespace

std::filesystem::path ordner(const std::string& produktion) {
    std::string name(zib::ordner::trim(produktion));
    for (auto& c : name)
        if (c == '/' || c == ':') c = '-';
    if (name.empty() || name == "." || name == "..") name = "zib";
    return videos() / "zib" / name;
}

std::expected<std::pair<std::filesystem::path, std::size_t>, std::string> schreiben(
    const std::string&, const std::string&, std::uint32_t, const std::filesystem::path&,
    const std::vector<clips::Clip>&, const std::filesystem::path&) {
    return std::unexpected(
        std::string("editing XML is not available in this version of zib"));
}

}  // namespace zib::schnitt

namespace zib {

void ton_abgleichen(App&, const config::Config&, const std::filesystem::path&, const std::string&) {}

}  // namespace zib
