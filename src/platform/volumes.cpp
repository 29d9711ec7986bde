/*
 * Resolves a path to the mount that holds it, and from there to the whole disks, the file-system
 * UUID and the way a read-back can reach the medium. mount_von is the common entry: it parses the
 * mount table anew on each call, so no result is kept between calls. block_geraet then turns the
 * mount into a device number, and aufloesen climbs from that device through /sys to the disks. A
 * loop device leads from /sys back to a path, so aufloesen and platten_intern call each other and
 * share one depth counter. What cannot be found out comes back as an empty result or as
 * UNBEKANNTE_PLATTE.
 */
#include "platform/volumes.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "platform/datei.h"
#include "platform/errors.h"
#include "platform/process.h"

namespace zib::platform {

namespace fs = std::filesystem;

namespace {

bool oktal(char c) { return c >= '0' && c <= '7'; }

std::string trim(std::string_view s) {
    const char* ws = " \t\r\n\f\v";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(ws);
    return std::string(s.substr(b, e - b + 1));
}

// Splits at spaces only and takes a run of them as one separator. The results are views into
// `line`, so the text behind it must outlive them.
std::vector<std::string_view> felder(std::string_view line) {
    std::vector<std::string_view> f;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        size_t j = line.find(' ', i);
        if (j == std::string_view::npos) j = line.size();
        f.push_back(line.substr(i, j - i));
        i = j;
    }
    return f;
}

// Nine digits at most: 999999999 still fits a 32-bit unsigned, so the sum needs no overflow check.
// `out` is written only on success.
bool zahl(std::string_view s, unsigned& out) {
    if (s.empty() || s.size() > 9) return false;
    unsigned v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    out = v;
    return true;
}

// Lexically normal, without a trailing "/" (except the root itself).
fs::path ohne_schraegstrich(const fs::path& p) {
    // Normalising is purely lexical: ".." is folded without following links, and one trailing "/"
    // can survive it, hence the loop below.
    std::string s = p.lexically_normal().native();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return fs::path(s);
}

// Whether `oben` is `p` or one of its ancestors, compared component-wise.
bool enthaelt(const fs::path& oben, const fs::path& p) {
    const std::string& o = oben.native();
    const std::string& s = p.native();
    // The root already ends in "/", so the separator test below would look at the first letter of
    // a name ("/home": s[1] is 'h') and fail.
    if (o == "/") return !s.empty() && s.front() == '/';
    if (!s.starts_with(o)) return false;
    // The prefix must end at a component: "/media/a" has 8 characters, so for "/media/ab" s[8] is
    // 'b' and it does not count, while for "/media/a/x" it is '/'.
    return s.size() == o.size() || s[o.size()] == '/';
}

std::string geraet_text(unsigned major, unsigned minor) {
    return std::to_string(major) + ":" + std::to_string(minor);
}

// Gives at most the first 4096 bytes. A shorter file sets the stream's fail state, so the length
// comes from gcount; an empty file gives an empty string, not nullopt.
std::optional<std::string> lies_klein(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::string s(4096, '\0');
    in.read(s.data(), static_cast<std::streamsize>(s.size()));
    s.resize(static_cast<size_t>(in.gcount()));
    return s;
}

// The block device a mount lives on: the path's own device when the kernel
// knows it as a block device, else the mount's source node (btrfs reports a
// device number of its own for every subvolume).
std::optional<dev_t> block_geraet(const Mount& m, dev_t st_dev, const Systemquellen& q) {
    std::error_code ec;
    if (fs::exists(q.sys / "dev/block" / geraet_text(major(st_dev), minor(st_dev)), ec))
        return st_dev;
    if (m.quelle.starts_with("/")) {
        struct stat st;
        // st_rdev is the device the node stands for; st_dev would be the file system the node
        // itself lies on.
        if (::stat(m.quelle.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) return st.st_rdev;
    }
    return std::nullopt;
}

// stat follows links, so udev's symlinks are judged by the node they lead to. The comparison goes
// by device number, not by name.
bool ist_geraet(const fs::path& knoten, dev_t dev) {
    struct stat st;
    return ::stat(knoten.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == dev;
}

// A device node for blkid: the mount's source, udev's /dev/block link, or the
// name the kernel gives the device.
std::optional<fs::path> knoten_fuer(const Mount& m, dev_t dev, const Systemquellen& q) {
    // Each candidate must prove by its device number that it is the wanted device; a name alone is
    // not enough, and a failed check moves on to the next source.
    if (m.quelle.starts_with("/") && ist_geraet(m.quelle, dev)) return fs::path(m.quelle);
    fs::path block = fs::path("/dev/block") / geraet_text(major(dev), minor(dev));
    if (ist_geraet(block, dev)) return block;
    auto uevent = lies_klein(q.sys / "dev/block" / geraet_text(major(dev), minor(dev)) / "uevent");
    if (uevent) {
        std::istringstream in(*uevent);
        std::string line;
        while (std::getline(in, line)) {
            if (line.starts_with("DEVNAME=")) {
                // The kernel writes the name relative to /dev: "DEVNAME=sdb1" loses its 8 leading
                // characters and becomes "/dev/sdb1".
                fs::path knoten = fs::path("/dev") / line.substr(8);
                if (ist_geraet(knoten, dev)) return knoten;
            }
        }
    }
    return std::nullopt;
}

// Bounds the recursion through partitions, slaves, loop images and overlay layers. Each of these
// steps passes tiefe + 1, so a chain that leads back to itself ends as unknown at depth 17.
constexpr int MAX_TIEFE = 16;

std::vector<std::string> platten_intern(const fs::path& path, const Systemquellen& q, int tiefe);

std::vector<std::string> unbekannt() { return {std::string(UNBEKANNTE_PLATTE)}; }

// `dir` must be the canonical device folder, since the parent folder and the last component are
// both used. For ".../block/sda/sda1" the "partition" entry leads up to ".../block/sda", which has
// nothing below it and gives "sda". The result is never empty.
std::vector<std::string> aufloesen(const fs::path& dir, const Systemquellen& q, int tiefe) {
    if (tiefe > MAX_TIEFE) return unbekannt();
    std::error_code ec;
    // A partition's folder lies inside its disk's folder.
    if (fs::exists(dir / "partition", ec)) return aufloesen(dir.parent_path(), q, tiefe + 1);
    // Device-mapper (LUKS, LVM) and md devices name what they are built on.
    std::vector<std::string> out;
    fs::path slaves = dir / "slaves";
    if (fs::is_directory(slaves, ec)) {
        std::vector<fs::path> unter;
        for (fs::directory_iterator it(slaves, ec), end; !ec && it != end; it.increment(ec))
            unter.push_back(it->path());
        // A listing that broke off could lack a disk, so the whole answer becomes unknown instead
        // of a partial list.
        if (ec) return unbekannt();
        // Directory order is unspecified; sorting makes the same device give the same list each
        // time.
        std::sort(unter.begin(), unter.end());
        for (const auto& s : unter) {
            std::error_code e2;
            fs::path ziel = fs::canonical(s, e2);
            // A member whose link does not resolve adds "?" while the other members keep their
            // names. Two members on one disk list that disk twice.
            auto teil = e2 ? unbekannt() : aufloesen(ziel, q, tiefe + 1);
            out.insert(out.end(), teil.begin(), teil.end());
        }
        // An existing but empty "slaves" folder means the device is built on no other, so the
        // search goes on below.
        if (!out.empty()) return out;
    }
    // A loop device lives on the disk that holds its image file.
    if (auto backing = lies_klein(dir / "loop/backing_file")) {
        std::string b = *backing;
        while (!b.empty() && (b.back() == '\n' || b.back() == '\0')) b.pop_back();
        // The kernel appends " (deleted)" to the path of an image that was unlinked while in use;
        // that text leads to no file.
        if (b.empty() || b.ends_with(" (deleted)")) return unbekannt();
        auto teil = platten_intern(b, q, tiefe + 1);
        // An empty answer means the path did not resolve, but the loop device does exist, so it is
        // reported as unknown.
        return teil.empty() ? unbekannt() : teil;
    }
    std::string name = dir.filename().native();
    if (name.empty()) return unbekannt();
    return {name};
}

std::vector<std::string> von_geraet(unsigned maj, unsigned min, const Systemquellen& q, int tiefe) {
    std::error_code ec;
    // "dev/block/8:1" is a link into the device tree. Without resolving it, the parent folder
    // taken in aufloesen would be "dev/block" and not the disk.
    fs::path dir = fs::canonical(q.sys / "dev/block" / geraet_text(maj, min), ec);
    if (ec) return unbekannt();
    return aufloesen(dir, q, tiefe);
}

// Changes ASCII letters only, whatever the locale, so "NAS" and "nas" give the same server id.
std::string klein(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The server of a network share: "nas:/export", "//nas/share",
// "user@nas:/home", "https://nas/dav".
std::string server(std::string_view s) {
    std::string_view h;
    if (s.starts_with("//")) {
        h = s.substr(2);
        h = h.substr(0, h.find('/'));
    } else if (auto schema = s.find("://"); schema != std::string_view::npos) {
        h = s.substr(schema + 3);
        h = h.substr(0, h.find('/'));
    } else {
        h = s.substr(0, s.find(':'));
    }
    // Drops the login name: "user@nas:/home" was cut to "user@nas" above and becomes "nas".
    if (auto at = h.rfind('@'); at != std::string_view::npos) h = h.substr(at + 1);
    return klein(std::string(h));
}

// Both sets are compared with the whole type name and are asked only after no block device was
// found.
const std::set<std::string, std::less<>> SPEICHER = {"tmpfs", "ramfs", "hugetlbfs", "devtmpfs"};
const std::set<std::string, std::less<>> NETZ = {
    "nfs",  "nfs4",      "cifs",           "smb3",       "smbfs",       "ceph",
    "9p",   "glusterfs", "fuse.glusterfs", "fuse.sshfs", "fuse.davfs2", "davfs"};

// overlay's upperdir: the layer that is written to.
std::optional<std::string> upperdir(const std::string& optionen) {
    std::string wert;
    size_t i = 0;
    // After the last option j is the text's length and i goes one past it, which ends the loop; an
    // empty text makes one pass and finds nothing.
    while (i <= optionen.size()) {
        size_t j = i;
        std::string teil;
        // Commas inside a folder name are escaped with a backslash.
        while (j < optionen.size() && optionen[j] != ',') {
            // The backslash is dropped and the next character taken as it is: "upperdir=/a\,b"
            // gives "/a,b" and does not end at the comma.
            if (optionen[j] == '\\' && j + 1 < optionen.size()) ++j;
            teil.push_back(optionen[j]);
            ++j;
        }
        if (teil.starts_with("upperdir=")) return teil.substr(9);
        i = j + 1;
    }
    return std::nullopt;
}

// Empty only when the path itself does not resolve; every later branch gives at least one id.
// Callers in this recursion turn an empty list into "?".
std::vector<std::string> platten_intern(const fs::path& path, const Systemquellen& q, int tiefe) {
    if (tiefe > MAX_TIEFE) return unbekannt();
    auto m = mount_von(path, q);
    if (!m) return {};
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return {};
    // A block device wins over the type name, so the ids by type below serve only file systems
    // without one.
    if (auto dev = block_geraet(*m, st.st_dev, q))
        return von_geraet(major(*dev), minor(*dev), q, tiefe);
    // The device number keeps two memory mounts of the same type apart.
    if (SPEICHER.contains(m->typ)) return {m->typ + ":" + geraet_text(major(st.st_dev), minor(st.st_dev))};
    if (NETZ.contains(m->typ)) {
        std::string s = server(m->quelle);
        return {s.empty() ? std::string(UNBEKANNTE_PLATTE) : "host:" + s};
    }
    if (m->typ == "zfs") {
        // Datasets of one pool share its disks, so "tank/home" is cut to "tank".
        std::string pool = m->quelle.substr(0, m->quelle.find('/'));
        return {pool.empty() ? std::string(UNBEKANNTE_PLATTE) : "zfs:" + pool};
    }
    if (m->typ == "overlay") {
        // Only the writable layer counts, as new files land there. When it is not named or does
        // not resolve, the answer is unknown.
        if (auto oben = upperdir(m->optionen)) {
            auto teil = platten_intern(*oben, q, tiefe + 1);
            if (!teil.empty()) return teil;
        }
    }
    return unbekannt();
}

}  // namespace

std::string mountinfo_feld(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        // Takes exactly three octal digits with the first at most 3, so the value stays within a
        // byte (\377 is 255). "\040" gives 0*64 + 4*8 + 0 = 32, a space. Anything else is copied
        // unchanged, backslash included.
        if (raw[i] == '\\' && i + 3 < raw.size() && oktal(raw[i + 1]) && oktal(raw[i + 2]) &&
            oktal(raw[i + 3]) && raw[i + 1] <= '3') {
            int v = (raw[i + 1] - '0') * 64 + (raw[i + 2] - '0') * 8 + (raw[i + 3] - '0');
            out.push_back(static_cast<char>(v));
            i += 3;
        } else {
            out.push_back(raw[i]);
        }
    }
    return out;
}

std::vector<Mount> mountinfo_parsen(std::string_view text) {
    std::vector<Mount> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        // The last line may lack its newline.
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        // id parent maj:min root mountpoint options [optional...] - fstype source superopts
        auto f = felder(line);
        // Nine is the least a line can have: six fixed fields, the "-", the type and the source.
        if (f.size() < 9) continue;
        // The number of optional fields varies, so the "-" is searched from the first place it can
        // stand. In "36 35 8:17 / /media/K rw - vfat /dev/sdb1 rw" sep is 6, the type f[7], the
        // source f[8] and the options f[9].
        size_t sep = 6;
        while (sep < f.size() && f[sep] != "-") ++sep;
        if (sep + 2 >= f.size()) continue;
        Mount m;
        auto doppelpunkt = f[2].find(':');
        if (!zahl(f[0], m.id) || !zahl(f[1], m.eltern) || doppelpunkt == std::string_view::npos ||
            !zahl(f[2].substr(0, doppelpunkt), m.major) || !zahl(f[2].substr(doppelpunkt + 1), m.minor))
            continue;
        // Decoded only after the split: a decoded space would otherwise cut a mount point in two.
        m.wurzel = mountinfo_feld(f[3]);
        m.punkt = mountinfo_feld(f[4]);
        m.typ = mountinfo_feld(f[sep + 1]);
        m.quelle = mountinfo_feld(f[sep + 2]);
        if (sep + 3 < f.size()) m.optionen = mountinfo_feld(f[sep + 3]);
        // The order of the lines is kept because mount_von relies on it to choose between mounts
        // on one point.
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<Mount> mountinfo_lesen(const fs::path& datei) {
    std::ifstream in(datei, std::ios::binary);
    if (!in) return {};
    // Read to the end of the stream, since files in /proc report a size of 0.
    std::string text{std::istreambuf_iterator<char>(in), {}};
    return mountinfo_parsen(text);
}

std::vector<fs::path> standard_wurzeln() {
    std::string user;
    long n = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it knows no limit. The strings in `pw` point into this buffer, so the
    // name is copied out while it lives.
    std::vector<char> buf(n > 0 ? static_cast<size_t>(n) : 16384);
    passwd pw;
    passwd* res = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_name)
        user = res->pw_name;
    // Asked only when the user database gives no name.
    if (user.empty())
        if (const char* u = ::getenv("USER")) user = u;
    std::vector<fs::path> out{"/media"};
    // A user name with a "/" would name some other folder.
    if (!user.empty() && user.find('/') == std::string::npos && user != "." && user != "..") {
        // volumes looks only directly below a root, so the per-user folders must be roots of their
        // own beside /media.
        out.push_back(fs::path("/media") / user);
        out.push_back(fs::path("/run/media") / user);
    }
    out.push_back("/mnt");
    return out;
}

Mountaenderungen::Mountaenderungen() : fd_(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)) {}

Mountaenderungen::~Mountaenderungen() {
    if (fd_ >= 0) ::close(fd_);
}

bool Mountaenderungen::warten(std::chrono::milliseconds hoechstens) {
    // The file could not be opened: the wait takes its full time and reports no change.
    if (fd_ < 0) {
        std::this_thread::sleep_for(hoechstens);
        return false;
    }
    pollfd p{fd_, POLLPRI, 0};
    // poll takes a negative time as "wait forever", so it is raised to 0.
    const int n = ::poll(&p, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, hoechstens.count())));
    // The kernel marks a changed mount table with POLLPRI and POLLERR. An interrupted poll also
    // counts as no change, so false can come before the time is up.
    if (n <= 0 || !(p.revents & (POLLPRI | POLLERR))) return false;
    // Read through, so the kernel waits for the next change.
    char puffer[4096];
    ::lseek(fd_, 0, SEEK_SET);
    while (::read(fd_, puffer, sizeof puffer) > 0) {
    }
    return true;
}

std::vector<fs::path> volumes(const std::vector<fs::path>& wurzeln, const Systemquellen& q) {
    std::set<fs::path> roots;
    for (const auto& w : wurzeln) {
        if (w.empty()) continue;
        roots.insert(ohne_schraegstrich(w));
        std::error_code ec;
        // The mount table holds real paths. A root that is a link would match no mount by its own
        // spelling, so the resolved form is added beside it; a folder that does not exist yet is
        // no error here.
        fs::path echt = fs::weakly_canonical(w, ec);
        if (!ec) roots.insert(ohne_schraegstrich(echt));
    }
    std::vector<fs::path> out;
    std::set<fs::path> gesehen;
    for (const auto& m : mountinfo_lesen(q.mountinfo)) {
        fs::path p = ohne_schraegstrich(m.punkt);
        if (p == "/" || !p.is_absolute()) continue;
        // Direct children only: "/media/user/KARTE" belongs to the root "/media/user", not to
        // "/media".
        if (!roots.contains(p.parent_path())) continue;
        if (gesehen.contains(p)) continue;
        struct stat st;
        // A mount point that is gone or no folder (a file bind-mounted
        // there) is no volume.
        if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        // Noted only after the folder check. The set serves the lookup alone; `out` keeps the
        // order of mounting.
        gesehen.insert(p);
        out.push_back(p);
    }
    return out;
}

std::optional<Mount> mount_von(const fs::path& path, const Systemquellen& q) {
    // The C call would stop at a NUL and resolve a different, shorter path.
    if (path.empty() || path.native().find('\0') != std::string::npos) return std::nullopt;
    // The table holds real paths, so links must be resolved before comparing. With nullptr
    // realpath allocates the result, which is freed here.
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r) return std::nullopt;
    fs::path echt(r);
    std::free(r);
    std::optional<Mount> best;
    size_t laenge = 0;
    for (auto& m : mountinfo_lesen(q.mountinfo)) {
        fs::path p = ohne_schraegstrich(m.punkt);
        if (!p.is_absolute() || !enthaelt(p, echt)) continue;
        // Of two mounts on one point the later one is the one on top.
        if (!best || p.native().size() >= laenge) {
            // The longest mount point wins: for "/media/K/DCIM" both "/" (1) and "/media/K" (8)
            // fit, and the second is kept.
            laenge = p.native().size();
            m.punkt = p;
            best = std::move(m);
        }
    }
    return best;
}

std::optional<std::string> volume_uuid(const fs::path& path, const Systemquellen& q) {
    auto m = mount_von(path, q);
    if (!m) return std::nullopt;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    auto dev = block_geraet(*m, st.st_dev, q);
    if (!dev) return std::nullopt;

    // udev's links need neither a child process nor the right to read the
    // device.
    std::error_code ec;
    for (fs::directory_iterator it(q.nach_uuid, ec), end; !ec && it != end; it.increment(ec)) {
        // The link's file name is the UUID; which link belongs to the volume is decided by the
        // device number it leads to.
        if (ist_geraet(it->path(), *dev)) {
            std::string name = it->path().filename().native();
            if (!name.empty()) return name;
        }
    }

    auto knoten = knoten_fuer(*m, *dev, q);
    if (!knoten) return std::nullopt;
    RunOptions opt;
    // The limit goes into each run, so two queries in a row can take twice as long.
    opt.timeout = q.zeit;
    const auto fragen = [&](std::vector<std::string> argv) -> std::optional<std::string> {
        // argv is a copy, so both queries start from their own arguments. The options make blkid
        // print the bare UUID.
        argv.insert(argv.end(), {"-s", "UUID", "-o", "value", knoten->native()});
        auto r = run(argv, opt);
        if (!r || !r->ok()) return std::nullopt;
        // Only the first line counts; a blank one is treated like a failed run.
        std::string uuid = trim(r->out.substr(0, r->out.find('\n')));
        if (uuid.empty()) return std::nullopt;
        return uuid;
    };
    // The device itself first: blkid's cache answers for a device that
    // another file system held a moment ago with that one's identity. Where
    // zib may not read the device, the cache is all there is.
    if (auto uuid = fragen({q.blkid, "-c", "/dev/null"})) return uuid;
    return fragen({q.blkid});
}

Rueckleseweg rueckleseweg(const fs::path& ordner, const Systemquellen& q) {
    Rueckleseweg w;
    auto m = mount_von(ordner, q);
    // Without a mount the defaults stay: Art::direkt with an empty type and mount point.
    if (!m) return w;
    w.typ = m->typ;
    w.laufwerk = m->punkt;
    std::string_view typ = m->typ;
    // The dot matters: the bare prefix "fuse" would also match the kernel's own "fusectl".
    bool fuse = typ == "fuse" || typ == "fuseblk" || typ.starts_with("fuse.") || typ.starts_with("fuseblk.");
    if (!fuse) return w;
    // Assumed until a block device is found, so a failed lookup ends in a warning and not in a
    // promise.
    w.art = Rueckleseweg::Art::cache;
    // fuseblk: the kernel holds the device, and the mount's device number is
    // its own; other FUSE mounts may still name a device as their source.
    struct stat st;
    if (m->quelle.starts_with("/") && ::stat(m->quelle.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
        w.art = Rueckleseweg::Art::geraet;
        w.geraet = m->quelle;
    } else if (typ.starts_with("fuseblk")) {
        // Here the mount's own device number is the key, as its source named no block device.
        if (auto k = knoten_fuer(*m, makedev(m->major, m->minor), q)) {
            w.art = Rueckleseweg::Art::geraet;
            w.geraet = *k;
        }
    }
    return w;
}

// nullopt means nothing is known to stand in the way of reading the medium; a text gives the
// reason why the read-back may not prove it.
std::optional<std::string> vom_medium_lesen(const Rueckleseweg& weg) {
    using Wegart = Rueckleseweg::Art;
    switch (weg.art) {
        case Wegart::direkt: return std::nullopt;
        case Wegart::geraet:
            // The cache is emptied on each call, and a failure is reported instead of dropped,
            // since old data could then answer the read.
            if (auto r = geraetecache_leeren(weg.geraet); !r)
                return fmt::format("{} file system, and zib could not empty the cache of {}: {}", weg.typ,
                                   display(weg.geraet), r.error().grund);
            return std::nullopt;
        case Wegart::cache:
            return fmt::format("{} file system, whose program may answer from a cache zib cannot empty",
                               weg.typ);
    }
    return std::nullopt;
}

std::vector<std::string> platten(const fs::path& path, const Systemquellen& q) {
    return platten_intern(path, q, 0);
}

// Starts at the device, without a path. Unlike platten it is never empty: a number that /sys does
// not know gives "?".
std::vector<std::string> platten_von_geraet(unsigned maj, unsigned min, const Systemquellen& q) {
    return von_geraet(maj, min, q, 0);
}

}  // namespace zib::platform
