#pragma once
// Mounted volumes and the disks behind them, read from the kernel: the mount
// table in /proc/self/mountinfo, block devices in /sys, file-system UUIDs
// from udev's /dev/disk/by-uuid or blkid.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zib::platform {

// One line of mountinfo, its fields decoded.
struct Mount {
    unsigned id = 0;
    unsigned eltern = 0;
    unsigned major = 0;
    unsigned minor = 0;
    std::string wurzel;           // the mounted folder inside its file system
    std::filesystem::path punkt;  // the mount point, real bytes
    std::string typ;              // file-system type
    std::string quelle;           // the source ("/dev/sdb1", "server:/export", "tmpfs")
    std::string optionen;         // the file system's own options
};

// Where the system is read from; tests point these at their own files.
struct Systemquellen {
    std::filesystem::path mountinfo = "/proc/self/mountinfo";
    std::filesystem::path sys = "/sys";
    std::filesystem::path nach_uuid = "/dev/disk/by-uuid";
    // blkid lives in /sbin, which is not on an ordinary user's PATH.
    std::string blkid = "/sbin/blkid";
    std::chrono::milliseconds zeit{10000};
};

// Mount points decode "\040" and friends; this gives the real bytes.
std::string mountinfo_feld(std::string_view raw);

// Every well-formed line, in the kernel's order (the order of mounting).
std::vector<Mount> mountinfo_parsen(std::string_view text);
// An unreadable file gives no mounts.
std::vector<Mount> mountinfo_lesen(const std::filesystem::path& datei);

// The folders below which removable media appear: /media, /media/<user>,
// /run/media/<user> (udisks2) and /mnt, for the user running zib.
std::vector<std::filesystem::path> standard_wurzeln();

// The mount points that lie directly below one of the roots and are folders,
// in the order of mounting, each once.
std::vector<std::filesystem::path> volumes(const std::vector<std::filesystem::path>& wurzeln,
                                           const Systemquellen& q = {});

// Changes of the mount table as the kernel tells them on
// /proc/self/mountinfo: a mount or an unmount anywhere wakes the waiter at
// once. Without that file waiting only sleeps.
class Mountaenderungen {
public:
    Mountaenderungen();
    ~Mountaenderungen();
    Mountaenderungen(const Mountaenderungen&) = delete;
    Mountaenderungen& operator=(const Mountaenderungen&) = delete;

    // Waits at most this long; true when the table changed meanwhile (and
    // the next wait waits for the next change).
    bool warten(std::chrono::milliseconds hoechstens);

private:
    int fd_ = -1;
};

// The mount that holds a path: the longest mount point above its real path.
// None when the path cannot be resolved.
std::optional<Mount> mount_von(const std::filesystem::path& path, const Systemquellen& q = {});

// The UUID of the file system that holds the path; none for file systems
// without one (tmpfs, network shares) and when it cannot be read.
std::optional<std::string> volume_uuid(const std::filesystem::path& path,
                                       const Systemquellen& q = {});

// What cannot be resolved to a disk. Every unresolved volume gets this same
// id, so two copies whose disks cannot be told apart are never taken for
// copies on separate disks.
inline constexpr std::string_view UNBEKANNTE_PLATTE = "?";

// The whole disks behind the file system that holds the path, as kernel
// names ("sda", "nvme0n1"), through partitions, device-mapper (LUKS, LVM),
// md RAID and loop devices (the disk of the image file). A file system
// without a disk gets an id of its own kind: a memory file system one per
// mount ("tmpfs:0:41"), a network share its server ("host:nas"), ZFS its pool
// ("zfs:tank"). Empty only when the path cannot be resolved at all.
std::vector<std::string> platten(const std::filesystem::path& path, const Systemquellen& q = {});

// How reads below a folder can be made to come from the disk rather than
// from memory. The kernel's own file systems take uncached reads (or drop a
// file's pages) and then read the medium; for a memory file system memory is
// the medium. A FUSE file system is read by a program: uncached reads reach
// that program, which answers from the system's cache of whatever it reads.
struct Rueckleseweg {
    enum class Art {
        direkt,  // uncached reads come from the medium
        geraet,  // a program reads this block device: empty its cache first
        cache,   // a program reads something zib cannot reach past the cache
    };
    Art art = Art::direkt;
    std::string typ;                 // the file system's type as the mount table names it
    std::filesystem::path laufwerk;  // its mount point
    std::filesystem::path geraet;    // Art::geraet: the device node
};
Rueckleseweg rueckleseweg(const std::filesystem::path& ordner, const Systemquellen& q = {});

// Makes the next uncached reads of that way come from the medium where zib
// can (empties the device's cache); otherwise why they may not, naming the
// file system. Run right before each read-back, so that nothing a copy left
// in memory answers it.
std::optional<std::string> vom_medium_lesen(const Rueckleseweg& weg);

// The whole disks behind one block device, by its device number.
std::vector<std::string> platten_von_geraet(unsigned major, unsigned minor,
                                            const Systemquellen& q = {});

}  // namespace zib::platform
