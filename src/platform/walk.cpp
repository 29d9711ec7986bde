#include "platform/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "platform/errors.h"

namespace zib::platform {

namespace {

struct Kind {
    std::string name;
    Art art;
    int err;  // lstat failed for it
};

// File systems whose folders have a link count of two plus their folders.
// Others count otherwise (btrfs, FUSE drives: always one), or may not keep it
// at all, so their folders are always listed.
bool zaehlt_ordner(int fd) {
    struct statfs sf;
    if (::fstatfs(fd, &sf) != 0) return false;
    // f_type is a signed word on some ABIs: compare its low 32 bits.
    switch (static_cast<std::uint32_t>(sf.f_type)) {
        case 0xEF53u:      // ext2, ext3, ext4
        case 0x58465342u:  // XFS
        case 0x01021994u:  // tmpfs
            return true;
        default:
            return false;
    }
}

class Walker {
public:
    Walker(const WalkOptions& o, const WalkCallbacks& c, dev_t geraet) : opt_(o), cb_(c), geraet_(geraet) {}

    // false: stop
    bool visit(const WalkEntry& e) {
        if (cb_.filter) {
            Weiter f = cb_.filter(e);
            if (f != Weiter::ja) return f != Weiter::stopp;
        }
        Weiter w = Weiter::ja;
        if (e.depth >= opt_.min_depth && cb_.entry) w = cb_.entry(e);
        if (w == Weiter::stopp) return false;
        if (w == Weiter::auslassen || !e.is_dir() || e.depth >= opt_.max_depth) return true;
        return descend(e);
    }

    bool report(const std::filesystem::path& p, std::size_t depth, int err) {
        if (!cb_.error) return true;
        WalkError we{p, depth, err, os_error(err)};
        return cb_.error(we) != Weiter::stopp;
    }

private:
    bool descend(const WalkEntry& dir) {
        int fd = ::open(dir.path.c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC | (dir.depth > 0 ? O_NOFOLLOW : 0));
        if (fd < 0) return report(dir.path, dir.depth, errno);
        if (!betreten(fd, dir.depth)) {
            ::close(fd);
            return true;
        }
        DIR* d = ::fdopendir(fd);
        if (!d) {
            int e = errno;
            ::close(fd);
            return report(dir.path, dir.depth, e);
        }
        std::vector<Kind> kinder;
        int read_err = 0;
        for (;;) {
            errno = 0;
            dirent* de = ::readdir(d);
            if (!de) {
                read_err = errno;
                break;
            }
            if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0) continue;
            Kind k{de->d_name, Art::andere, 0};
            switch (de->d_type) {
                case DT_REG: k.art = Art::datei; break;
                case DT_DIR: k.art = Art::ordner; break;
                case DT_LNK: k.art = Art::link; break;
                case DT_UNKNOWN: {
                    struct stat st;
                    if (::fstatat(::dirfd(d), de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                        k.art = art_aus_modus(st.st_mode);
                    else
                        k.err = errno;
                    break;
                }
                default: k.art = Art::andere; break;
            }
            if (opt_.nur_ordner && !k.err && k.art != Art::ordner) continue;
            kinder.push_back(std::move(k));
        }
        ::closedir(d);
        if (opt_.sort_by_name) {
            std::stable_sort(kinder.begin(), kinder.end(), [](const Kind& a, const Kind& b) {
                return std::lexicographical_compare(
                    a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                    [](char x, char y) {
                        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
                    });
            });
        }
        for (auto& k : kinder) {
            auto p = dir.path / k.name;
            if (k.err) {
                if (!report(p, dir.depth + 1, k.err)) return false;
                continue;
            }
            if (!visit(WalkEntry{std::move(p), dir.depth + 1, k.art})) return false;
        }
        if (read_err) return report(dir.path, dir.depth, read_err);
        return true;
    }

    // Whether an opened folder is to be listed: not another file system's
    // where the walk stays on its own, not one that holds no folder where
    // only folders are asked for.
    bool betreten(int fd, std::size_t depth) {
        if (!opt_.nur_ordner && !opt_.ein_dateisystem) return true;
        struct stat st;
        if (::fstat(fd, &st) != 0) return true;
        if (opt_.ein_dateisystem && depth > 0 && st.st_dev != geraet_) return false;
        if (!opt_.nur_ordner || st.st_nlink != 2) return true;
        auto [it, neu] = zaehlt_.try_emplace(st.st_dev, false);
        if (neu) it->second = zaehlt_ordner(fd);
        return !it->second;
    }

    const WalkOptions& opt_;
    const WalkCallbacks& cb_;
    dev_t geraet_;
    std::map<dev_t, bool> zaehlt_;  // per file system: whether link counts tell folders
};

}  // namespace

bool walk(const std::filesystem::path& root, const WalkOptions& options,
          const WalkCallbacks& callbacks) {
    struct stat st;
    if (::stat(root.c_str(), &st) != 0) return Walker(options, callbacks, 0).report(root, 0, errno);
    Walker w(options, callbacks, st.st_dev);
    return w.visit(WalkEntry{root, 0, art_aus_modus(st.st_mode)});
}

}  // namespace zib::platform
