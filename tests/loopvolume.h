#pragma once
// Real file systems in image files for tests: ext4 or NTFS on a loop device,
// mounted by the kernel (ext4) or by ntfs-3g through FUSE, or NTFS mounted by
// ntfs-3g straight from the image file (a FUSE mount with no block device);
// and the file systems of camera cards: exFAT through exfat-fuse on a loop
// device, FAT through fusefat on the image file, FAT by the kernel's vfat.
// Needs root; tests skip with warum() where loop devices, FUSE or the file
// system are refused.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hilfen.h"
#include "platform/process.h"

namespace zib::test {

enum class Bildart {
    ext4,           // kernel file system on a loop device
    ext4_sekunden,  // the same with 128-byte inodes, whose times keep whole seconds only
    ntfs_loop,      // ntfs-3g (fuseblk) on a loop device
    ntfs_datei,     // ntfs-3g (fuse) on the image file itself
    exfat_fuse,     // exfat-fuse (fuseblk) on a loop device
    fat_fuse,       // fusefat (fuse.fusefat), writing, on the image file itself
    vfat,           // the kernel's vfat on a loop device
};

class LoopVolume {
public:
    // An ext4 volume of 8 MiB with the given UUID: it has a real UUID and a
    // real disk behind it (the one that holds the image).
    LoopVolume(const std::filesystem::path& bild, const std::filesystem::path& wo, const std::string& uuid)
        : LoopVolume(bild, wo, Bildart::ext4, 8 << 20, uuid) {}

    LoopVolume(const std::filesystem::path& bild, const std::filesystem::path& wo, Bildart art,
               std::size_t bytes, const std::string& uuid = {})
        : wo_(wo), fuse_(art != Bildart::ext4 && art != Bildart::ext4_sekunden && art != Bildart::vfat) {
        std::filesystem::create_directories(wo);
        if (::truncate(bild.c_str(), 0) != 0) schreiben(bild, "");
        if (::truncate(bild.c_str(), static_cast<off_t>(bytes)) != 0) {
            fehler("cannot size the image");
            return;
        }
        if (art == Bildart::ext4 || art == Bildart::ext4_sekunden) {
            std::vector<std::string> mkfs{"/sbin/mkfs.ext4", "-q", "-F"};
            if (!uuid.empty()) mkfs.insert(mkfs.end(), {"-U", uuid});
            if (art == Bildart::ext4_sekunden) mkfs.insert(mkfs.end(), {"-I", "128"});
            mkfs.push_back(bild.native());
            auto r = platform::run(mkfs);
            if (!r || !r->ok()) {
                fehler("mkfs.ext4 is missing or failed");
                return;
            }
        } else if (art == Bildart::exfat_fuse) {
            auto r = platform::run({"/sbin/mkfs.exfat", bild.native()});
            if (!r || !r->ok()) {
                fehler("mkfs.exfat (Debian's exfatprogs) is missing or failed");
                return;
            }
        } else if (art == Bildart::fat_fuse || art == Bildart::vfat) {
            auto r = platform::run({"/sbin/mkfs.vfat", bild.native()});
            if (!r || !r->ok()) {
                fehler("mkfs.vfat (Debian's dosfstools) is missing or failed");
                return;
            }
        } else {
            auto r = platform::run({"/sbin/mkntfs", "-F", "-f", "-Q", "-q", bild.native()});
            if (!r || !r->ok()) {
                fehler("mkntfs (Debian's ntfs-3g) is missing or failed");
                return;
            }
        }
        if (fuse_ && ::access("/dev/fuse", R_OK | W_OK) != 0) {
            fehler("no /dev/fuse here");
            return;
        }
        if (art != Bildart::ntfs_datei && art != Bildart::fat_fuse) {
            auto lo = platform::run({"/sbin/losetup", "-f", "--show", bild.native()});
            if (!lo || !lo->ok()) {
                fehler("no loop device to be had");
                return;
            }
            geraet_ = lo->out.substr(0, lo->out.find('\n'));
        }
        if (art == Bildart::ext4 || art == Bildart::ext4_sekunden || art == Bildart::vfat) {
            const char* typ = art == Bildart::vfat ? "vfat" : "ext4";
            if (::mount(geraet_.c_str(), wo.c_str(), typ, 0, nullptr) != 0) {
                // ENODEV: this kernel has no such file system.
                fehler("cannot mount " + std::string(typ) + " (" + std::string(std::strerror(errno)) + ")");
                return;
            }
        } else if (art == Bildart::exfat_fuse || art == Bildart::fat_fuse) {
            // fusefat writes only when asked with "rw+".
            std::vector<std::string> argv =
                art == Bildart::exfat_fuse
                    ? std::vector<std::string>{"/sbin/mount.exfat-fuse", geraet_, wo.native()}
                    : std::vector<std::string>{"/usr/bin/fusefat", "-o", "rw+", bild.native(), wo.native()};
            auto r = platform::run(argv, {std::chrono::seconds(30)});
            if (!r || !r->ok()) {
                fehler(argv[0] + " cannot mount here (" + (r ? r->err : r.error()) + ")");
                return;
            }
        } else {
            std::string was = art == Bildart::ntfs_loop ? geraet_ : bild.native();
            auto r = platform::run({"ntfs-3g", was, wo.native()}, {std::chrono::seconds(30)});
            if (!r || !r->ok())
                {
                fehler("ntfs-3g cannot mount here (" + (r ? r->err : r.error()) + ")");
                return;
            }
        }
        ok_ = true;
    }
    ~LoopVolume() {
        // A plain unmount lets ntfs-3g write everything out and end before
        // its loop device goes.
        if (ok_ && ::umount(wo_.c_str()) != 0) ::umount2(wo_.c_str(), MNT_DETACH);
        if (!geraet_.empty()) (void)platform::run({"/sbin/losetup", "-d", geraet_});
    }
    LoopVolume(const LoopVolume&) = delete;
    LoopVolume& operator=(const LoopVolume&) = delete;
    bool ok() const { return ok_; }
    const std::string& warum() const { return warum_; }
    const std::string& geraet() const { return geraet_; }
    const std::filesystem::path& path() const { return wo_; }

private:
    void fehler(const std::string& w) { warum_ = (fuse_ ? "FUSE volume unavailable: " : "loop volume unavailable: ") + w; }
    std::filesystem::path wo_;
    bool fuse_;
    std::string geraet_;
    bool ok_ = false;
    std::string warum_;
};

// Changes one byte of a copy on the disk behind the system's cache: finds the
// first 4 KiB of `datei` in the image (`bild`, open for reading and writing)
// and flips a bit 100 bytes into it, writing to the image file, not through
// the mounted file system. The offset in the image, or none when the bytes
// are not there (the file is smaller than 4 KiB or was not written out).
inline std::optional<std::uint64_t> byte_kippen(int bild, const std::filesystem::path& datei,
                                                std::uint64_t ab = 0) {
    std::string muster = lesen(datei).substr(ab, 4096);
    if (muster.size() < 4096) return std::nullopt;
    std::string inhalt;
    char puffer[1 << 16];
    for (off_t off = 0;;) {
        ssize_t n = ::pread(bild, puffer, sizeof puffer, off);
        if (n <= 0) break;
        inhalt.append(puffer, static_cast<std::size_t>(n));
        off += n;
    }
    auto p = inhalt.find(muster);
    if (p == std::string::npos) return std::nullopt;
    char b = static_cast<char>(inhalt[p + 100] ^ 1);
    if (::pwrite(bild, &b, 1, static_cast<off_t>(p + 100)) != 1) return std::nullopt;
    return p;
}

// The read-back cases every reader of a copy is tried on: a file system
// whose block device zib can empty the cache of, and the two FUSE kinds,
// where a byte flipped in the image is found only from the disk.
struct LeseFall {
    Bildart art;
    bool kippen;      // flip a byte in the image behind the file system
    const char* typ;  // the file system the statement names
};
inline constexpr LeseFall lese_faelle[] = {
    {Bildart::ext4, true, "ext4"},
    {Bildart::ntfs_loop, true, "fuseblk"},
    {Bildart::ntfs_datei, false, "fuse"},
};

}  // namespace zib::test
