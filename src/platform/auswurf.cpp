/*
 * Unmounts a volume by running an external tool and turns a failure into words for the user. One
 * attempt prefers udisksctl when it can be found: it looks up the device behind the mount point in
 * mountinfo, unmounts that device and then asks for its whole disk to be powered off. Otherwise it
 * runs umount on the path itself. What the tool said travels in AuswurfFehler::text, and satz()
 * sorts it by keywords, so the wording made here and the keywords there belong together.
 */
#include "platform/auswurf.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <initializer_list>
#include <string_view>
#include <sstream>
#include <vector>

#include "platform/errors.h"
#include "platform/process.h"

namespace zib::platform {

namespace fs = std::filesystem;

std::optional<std::string> mount_quelle(const fs::path& mountpoint, const fs::path& mountinfo) {
    // Both sides are normalised and lose trailing slashes, so "/media/x/" meets "/media/x"; the
    // root "/" keeps its single character.
    std::string ziel = mountpoint.lexically_normal().native();
    while (ziel.size() > 1 && ziel.back() == '/') ziel.pop_back();
    std::optional<std::string> found;
    for (const auto& m : mountinfo_lesen(mountinfo)) {
        std::string mp = m.punkt.lexically_normal().native();
        while (mp.size() > 1 && mp.back() == '/') mp.pop_back();
        if (mp == ziel) found = m.quelle;  // the last mount there is the one on top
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
    // For /dev/sdb1 the sysfs link resolves to a folder ending in block/sdb/sdb1; its parent is
    // named sdb, which gives /dev/sdb.
    return (fs::path("/dev") / sys_real.parent_path().filename()).native();
}

namespace {

bool auf_pfad(const std::string& tool) {
    // A name with a slash is a path of its own and is not searched for in PATH.
    if (tool.find('/') != std::string::npos) return ::access(tool.c_str(), X_OK) == 0;
    const char* p = ::getenv("PATH");
    std::string path = p ? p : "/usr/bin:/bin";
    std::istringstream s(path);
    std::string dir;
    while (std::getline(s, dir, ':')) {
        // An empty entry in PATH stands for the current folder.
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
    // Standard error comes first, then standard output; the timeout sentence serves only when both
    // are blank. satz() recognises that sentence by "did not answer in time", so change both
    // together.
    std::string t = trim(lossy_utf8(a.err));
    if (t.empty()) t = trim(lossy_utf8(a.out));
    if (t.empty() && a.timed_out) t = "the eject tool did not answer in time";
    return t;
}

bool enthaelt(std::string_view text, std::initializer_list<std::string_view> woerter) {
    // Only the text is lowered, so the words to look for must be given in lower case.
    std::string klein(text);
    for (auto& c : klein) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::any_of(woerter.begin(), woerter.end(),
                       [&](std::string_view w) { return klein.find(w) != std::string::npos; });
}

}  // namespace

std::string AuswurfFehler::satz() const {
    constexpr std::string_view selbst = " – eject it from the desktop";
    if (nicht_startbar) return "no tool to eject it could be run" + std::string(selbst);
    // The first match wins: a text with both "busy" and "not authorized" is reported as open
    // files.
    if (enthaelt(text, {"busy"}))
        return "a program still has files open on it – close them, then eject it from the desktop";
    if (enthaelt(text, {"superuser", "not authorized", "not permitted", "permission denied", "authorization"}))
        return "zib may not eject it" + std::string(selbst);
    if (enthaelt(text, {"did not answer in time"})) return "the system did not answer in time" + std::string(selbst);
    return "the system did not let go of it" + std::string(selbst);
}

std::expected<void, AuswurfFehler> auswerfen_einmal(const fs::path& volume,
                                                    const AuswurfWerkzeug& w) {
    RunOptions opt;
    opt.timeout = std::chrono::seconds(60);
    if (auf_pfad(w.udisksctl)) {
        // Looked up before unmounting, because afterwards mountinfo no longer lists the volume and
        // the power-off still needs its device.
        auto dev = mount_quelle(volume, w.mountinfo);
        if (!dev) return std::unexpected(AuswurfFehler{display(volume) + " is not a mounted volume"});
        auto r = run({w.udisksctl, "unmount", "--no-user-interaction", "-b", *dev}, opt);
        if (!r) return std::unexpected(AuswurfFehler{r.error(), true});
        if (!r->ok()) return std::unexpected(AuswurfFehler{worte(*r)});
        // Called before the power-off, so the volume counts as unmounted without waiting for that
        // second run.
        if (w.haken.abgemeldet) w.haken.abgemeldet();
        // Powering off is a courtesy to the reader; a reader that refuses it
        // leaves the card unmounted and safe to pull all the same.
        (void)run({w.udisksctl, "power-off", "--no-user-interaction", "-b", ganze_platte(*dev)}, opt);
        return {};
    }
    auto r = run({w.umount, volume.native()}, opt);
    if (!r) return std::unexpected(AuswurfFehler{r.error(), true});
    if (!r->ok()) return std::unexpected(AuswurfFehler{worte(*r)});
    if (w.haken.abgemeldet) w.haken.abgemeldet();
    return {};
}

}  // namespace zib::platform
