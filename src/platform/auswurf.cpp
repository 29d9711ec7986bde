#include "platform/auswurf.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "platform/errors.h"
#include "platform/process.h"

namespace zib::platform {

namespace fs = std::filesystem;

std::string mountinfo_feld(const std::string& raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 3 < raw.size() && raw[i + 1] >= '0' && raw[i + 1] <= '3') {
            int v = (raw[i + 1] - '0') * 64 + (raw[i + 2] - '0') * 8 + (raw[i + 3] - '0');
            out.push_back(static_cast<char>(v));
            i += 3;
        } else {
            out.push_back(raw[i]);
        }
    }
    return out;
}

std::optional<std::string> mount_quelle(const fs::path& mountpoint, const fs::path& mountinfo) {
    std::ifstream in(mountinfo);
    std::string line;
    std::optional<std::string> found;
    const std::string ziel = mountpoint.lexically_normal().native();
    while (std::getline(in, line)) {
        // id parent maj:min root mountpoint options [optional...] - fstype source superopts
        std::istringstream ls(line);
        std::vector<std::string> f;
        std::string w;
        while (ls >> w) f.push_back(w);
        if (f.size() < 7) continue;
        std::string mp = mountinfo_feld(f[4]);
        size_t sep = 6;
        while (sep < f.size() && f[sep] != "-") ++sep;
        if (sep + 2 >= f.size()) continue;
        std::string norm = fs::path(mp).lexically_normal().native();
        if (norm.size() > 1 && norm.back() == '/') norm.pop_back();
        std::string z = ziel;
        if (z.size() > 1 && z.back() == '/') z.pop_back();
        if (norm == z) found = mountinfo_feld(f[sep + 2]);  // the last mount there wins
    }
    return found;
}

std::string ganze_platte(const std::string& device) {
    std::error_code ec;
    fs::path real = fs::canonical(device, ec);
    if (ec) return device;
    fs::path sys = fs::path("/sys/class/block") / real.filename();
    if (!fs::exists(sys / "partition", ec)) return real.native();
    fs::path sys_real = fs::canonical(sys, ec);
    if (ec) return real.native();
    return (fs::path("/dev") / sys_real.parent_path().filename()).native();
}

namespace {

bool auf_pfad(const std::string& tool) {
    if (tool.find('/') != std::string::npos) return ::access(tool.c_str(), X_OK) == 0;
    const char* p = ::getenv("PATH");
    std::string path = p ? p : "/usr/bin:/bin";
    std::istringstream s(path);
    std::string dir;
    while (std::getline(s, dir, ':')) {
        if (dir.empty()) dir = ".";
        if (::access((fs::path(dir) / tool).c_str(), X_OK) == 0) return true;
    }
    return false;
}

std::string worte(const Ausgabe& a) {
    auto trim = [](std::string s) {
        const char* ws = " \t\r\n\f\v";
        auto b = s.find_first_not_of(ws);
        if (b == std::string::npos) return std::string();
        auto e = s.find_last_not_of(ws);
        return s.substr(b, e - b + 1);
    };
    std::string t = trim(lossy_utf8(a.err));
    if (t.empty()) t = trim(lossy_utf8(a.out));
    if (t.empty() && a.timed_out) t = "the eject tool did not answer in time";
    return t;
}

}  // namespace

std::expected<void, AuswurfFehler> auswerfen_einmal(const fs::path& volume,
                                                    const AuswurfWerkzeug& w) {
    RunOptions opt;
    opt.timeout = std::chrono::seconds(60);
    if (auf_pfad(w.udisksctl)) {
        auto dev = mount_quelle(volume, w.mountinfo);
        if (!dev) return std::unexpected(AuswurfFehler{display(volume) + " is not a mounted volume"});
        auto r = run({w.udisksctl, "unmount", "--no-user-interaction", "-b", *dev}, opt);
        if (!r) return std::unexpected(AuswurfFehler{r.error(), true});
        if (!r->ok()) return std::unexpected(AuswurfFehler{worte(*r)});
        // Powering off is a courtesy to the reader; a reader that refuses it
        // leaves the card unmounted and safe to pull all the same.
        (void)run({w.udisksctl, "power-off", "--no-user-interaction", "-b", ganze_platte(*dev)}, opt);
        return {};
    }
    auto r = run({w.umount, volume.native()}, opt);
    if (!r) return std::unexpected(AuswurfFehler{r.error(), true});
    if (!r->ok()) return std::unexpected(AuswurfFehler{worte(*r)});
    return {};
}

}  // namespace zib::platform
