#pragma once
// Files and folders as the rest of zib reaches them: owned descriptors, what
// stat says, opening, reading and writing, names in a folder, reads that
// come from the medium rather than from memory, flushes that reach the
// medium, and page-aligned buffers for both. Nothing outside this layer
// calls the system for a file directly.
//
// Functions that take a path answer with a Fehler (the error number, its
// words and the path). Functions that take only a descriptor answer with
// the bare error number: the caller knows which file it is.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"

namespace zib::platform {

// An owned file descriptor.
class Datei {
public:
    Datei() = default;
    explicit Datei(int fd) : fd_(fd) {}
    Datei(Datei&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Datei& operator=(Datei&& o) noexcept;
    Datei(const Datei&) = delete;
    Datei& operator=(const Datei&) = delete;
    ~Datei();
    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void close();
    // Closes and tells whether the close itself reported a failure (a write
    // the medium refused late): 0 or errno. An interrupted close has closed.
    int schliessen();

private:
    int fd_ = -1;
};

// What an entry is; from lstat a link is a link, never its target.
enum class Art { datei, ordner, link, andere };
// From the mode bits stat gives.
Art art_aus_modus(unsigned modus);

// What stat says of a file.
struct Status {
    Art art = Art::andere;
    std::uint64_t groesse = 0;
    std::uint64_t belegt = 0;  // what its blocks take on the medium, whatever its size says
    std::uint64_t geraet = 0;  // the file system that holds it
    std::uint32_t rechte = 0;  // the permission bits
    std::chrono::sys_time<std::chrono::nanoseconds> geaendert{};
};

// The status of a path with links followed, and of the path itself (a link
// is a link). A path holding a NUL byte names nothing (ENOENT): the system
// would read only the part before it.
std::expected<Status, Fehler> status(const std::filesystem::path& path);
std::expected<Status, Fehler> lstatus(const std::filesystem::path& path);
// The same of an open file. Errors are errno.
std::expected<Status, int> status(int fd);

// Whether the path names an existing folder, or anything at all (links
// followed).
bool ist_ordner(const std::filesystem::path& path);
bool existiert(const std::filesystem::path& path);

// A file's identity and times as fstat gives them. A file rewritten in place
// keeps its size and inode but not its modification and change times.
struct Dateistand {
    std::uint64_t geraet = 0;
    std::uint64_t inode = 0;
    std::int64_t groesse = 0;
    std::int64_t mtime_s = 0, mtime_ns = 0;
    std::int64_t ctime_s = 0, ctime_ns = 0;
    bool operator==(const Dateistand&) const = default;
};
// errno on failure.
std::expected<Dateistand, int> dateistand(int fd);

// How far a file system's times show that a file was written to. The FAT
// family (vfat, msdos, exfat) keeps no change time of its own and its
// modification time in steps of up to two seconds; behind FUSE a program
// gives the times, often in whole seconds and from its own cache. There a
// rewrite that keeps the size can leave everything fstat says as it was.
// Elsewhere every write stamps the change time from the kernel's clock, one
// tick at a time, so a write in the same tick as the file's last change,
// whose writer puts the modification time back, leaves them alone too.
struct Zeitraster {
    enum class Art : std::uint8_t {
        genau,  // a kernel file system whose times follow every write
        fat,    // the FAT family
        fuse,   // any file system a program serves
    };
    Art art = Art::genau;
    std::chrono::nanoseconds takt{0};  // the step of the kernel's clock for file times
};
// Of the file system that holds the open file or the path (its kind by
// statfs, never by a name). errno on failure.
std::expected<Zeitraster, int> zeitraster(int fd);
std::expected<Zeitraster, Fehler> zeitraster(const std::filesystem::path& path);

// Whether a write to a file from `ab` on could leave `stand` as it is: always
// behind FUSE, whose servers may keep times as they like; elsewhere while
// the time such a write stamps anew lies within a step of the clock before
// `ab`: the change time, which no program can put back, or on the FAT
// family, which keeps none, the modification time, in steps of two seconds.
// Never while that time lies ahead of `ab`: a write now stamps an earlier
// one. A time without a fraction of a second may be all the file system
// keeps (ext4 with 128-byte inodes, HFS+): its step is then taken as a whole
// second.
bool schreiben_womoeglich_unsichtbar(const Zeitraster& raster, const Dateistand& stand,
                                     std::chrono::system_clock::time_point ab);

// ---- opening ----------------------------------------------------------------
// Every descriptor is O_CLOEXEC: a long-lived child never holds a card busy.

// For reading.
std::expected<Datei, Fehler> oeffnen(const std::filesystem::path& path);
// For reading without waiting for a writer: a FIFO in a file's place never
// hangs the caller.
std::expected<Datei, Fehler> oeffnen_ohne_warten(const std::filesystem::path& path);

enum class Anlegen {
    neu,       // the name must be free (EEXIST otherwise)
    ersetzen,  // a file there is cut to nothing and written anew
};
// For writing, created with 0666 less the umask.
std::expected<Datei, Fehler> anlegen(const std::filesystem::path& path, Anlegen wie);

// A folder, never through a symbolic link (ELOOP), for names() and for
// opening what lies in it.
std::expected<Datei, Fehler> ordner_oeffnen(const std::filesystem::path& path);

// The names in an opened folder but "." and "..", in the folder's order.
// `anzeige` names the folder in the error.
std::expected<std::vector<std::string>, Fehler> namen(int ordner_fd, const std::filesystem::path& anzeige);

// The status of a name in an opened folder, the name itself (a link is a link).
std::expected<Status, Fehler> lstatus_in(int ordner_fd, const std::string& name,
                                         const std::filesystem::path& anzeige);

// ---- reading and writing ------------------------------------------------------

// One read, repeated while interrupted: the bytes read, 0 at the end.
std::expected<std::size_t, int> lesen(int fd, std::span<std::uint8_t> buf);
// Reads until the buffer is full or the file ends; interrupted reads are
// repeated. The count is below the buffer's size only at the end of the file.
std::expected<std::size_t, int> lese_voll(int fd, std::span<std::uint8_t> buf);
// The same from a position, leaving the file's own position alone.
std::expected<std::size_t, int> lese_bei(int fd, std::uint64_t position, std::span<std::uint8_t> buf);
// Writes every byte; interrupted writes are repeated. 0 or errno.
int schreiben_voll(int fd, std::span<const std::uint8_t> bytes);
inline int schreiben_voll(int fd, std::string_view bytes) {
    return schreiben_voll(fd, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// Tells the system the file is read from start to end (read-ahead).
void der_reihe_nach(int fd);
// Asks the system to start reading the whole file into memory now, without
// waiting for it, so that a read of it soon after finds it there. Whatever
// fails is left to that read to say.
void vorauslesen(const std::filesystem::path& path);
// The copy's writer: starts writing a range out now, without waiting.
void hinausschreiben(int fd, std::uint64_t position, std::uint64_t laenge);
// Waits for a range written before to reach the medium and drops it from
// memory, so that a read-back finds nothing cached and a long clip never
// floods the page cache.
void hinaus_und_vergessen(int fd, std::uint64_t position, std::uint64_t laenge);

// fsync, repeated while interrupted. 0 or errno.
int full_fsync(int fd);
// fsync of every file at once, one answer per file in their order: 0 or
// errno. A file system joins flushes that wait together into one commit of
// its journal and one flush of the disk's cache, where one after another
// each pays for its own.
std::vector<int> alle_fsync(std::span<const int> fds);
// fsync of a folder, so that new names in it survive a power cut.
std::expected<void, Fehler> fsync_dir(const std::filesystem::path& dir);

// ---- names and folders ----------------------------------------------------------

// One new folder (0777 less the umask); EEXIST when the name is taken.
std::expected<void, Fehler> ordner_machen(const std::filesystem::path& path);
// A drive as a job knew it once it had found it to be the one picked: the
// folder chosen on it and the file system that held that folder then. An
// unmounted drive leaves that folder on another file system (its empty
// mount point), or none at all.
struct Grund {
    std::filesystem::path ordner;
    std::uint64_t geraet = 0;
};
// The folder with the file system that holds it now; none where it is no
// folder.
std::optional<Grund> grund_von(const std::filesystem::path& ordner);
// Whether the folder still lies on that file system.
bool noch_da(const Grund& grund);
// Makes `pfad` and the folders missing above it, never `grund.ordner`
// itself nor anything above it, and each only where the folder above it
// lies on the drive's file system: a folder that turns out to lie elsewhere
// (the drive went in that moment) is taken back. ENODEV when the drive is
// not there; EINVAL for a path outside the folder. `gemacht` gets the
// folders made, outermost first.
std::expected<void, Fehler> ordner_auf(const Grund& grund, const std::filesystem::path& pfad,
                                       std::vector<std::filesystem::path>* gemacht = nullptr);

// Removes a folder only while it is empty (ENOTEMPTY when it holds
// anything); never a file or a link.
std::expected<void, Fehler> leeren_ordner_entfernen(const std::filesystem::path& path);
// Gives `von` the name `nach`, replacing what is there.
std::expected<void, Fehler> umbenennen(const std::filesystem::path& von, const std::filesystem::path& nach);
// The same without ever replacing: EEXIST when the name is taken. File
// systems that do not know RENAME_NOREPLACE (network shares, some FUSE
// drivers) get a hard link, which refuses a taken name just as firmly; only
// where neither exists does a look first narrow the race to a moment.
std::expected<void, Fehler> umbenennen_ohne_ersetzen(const std::filesystem::path& von,
                                                     const std::filesystem::path& nach);
// A second name for a file (a hard link); EEXIST when the name is taken.
std::expected<void, Fehler> verlinken(const std::filesystem::path& von, const std::filesystem::path& nach);
// Removes a name; a name that is gone already is no error.
std::expected<void, Fehler> loeschen(const std::filesystem::path& path);

// Free bytes for unprivileged users on the file system that holds path.
std::optional<std::uint64_t> freier_platz(const std::filesystem::path& path);

// ---- outside files ----------------------------------------------------------------

// A file from outside, opened within bounds: a regular file only (not a
// link, folder, FIFO, socket or device), looked at before it is opened,
// opened without waiting for a writer and without following a link, of at
// most `max` bytes when opened. The errors: ENOENT and the like as the
// system says; ELOOP "a symbolic link – only regular files are read"; EISDIR;
// 0 "not a regular file – only regular files are read"; EFBIG "larger than
// <max>".
struct BegrenzteDatei {
    Datei datei;
    std::uint64_t groesse = 0;  // at the open
};
std::expected<BegrenzteDatei, Fehler> begrenzt_oeffnen(const std::filesystem::path& path, std::uint64_t max);
// The same for a name in an opened folder; `anzeige` is the path errors name.
std::expected<BegrenzteDatei, Fehler> begrenzt_oeffnen(int ordner_fd, const std::string& name,
                                                      const std::filesystem::path& anzeige, std::uint64_t max);

// Reads a file from outside whole, opened as above, of at most `max` bytes
// also when it grows while it is read. Memory stays at the file's size.
std::expected<std::string, Fehler> begrenzt_lesen(const std::filesystem::path& path, std::uint64_t max);

// The size of the file at `path`, links followed.
std::expected<std::uint64_t, Fehler> dateigroesse(const std::filesystem::path& path);

// Opens a file whose bytes are sent elsewhere: a regular file only (links
// followed, as a card's listing names them), opened without waiting for a
// writer when it is a FIFO after all. The errors: as the system says;
// EISDIR; 0 "not a regular file – only regular files are sent".
std::expected<Datei, Fehler> zum_senden_oeffnen(const std::filesystem::path& path);

// ---- reading from the medium --------------------------------------------------------

// Opens for reading so that what is read comes from the medium: O_DIRECT
// where the file system takes it, else a normal open whose cached pages are
// dropped first. `direct` tells which one it became.
struct UngepufferteDatei {
    Datei datei;
    bool direct = false;
};
std::expected<UngepufferteDatei, Fehler> open_uncached(const std::filesystem::path& path);

// A read for an uncached file: when the file system refuses the O_DIRECT read
// itself (some accept the open and not the read), the file falls back to
// normal reads with its cache dropped. Returns bytes read or -errno.
long long read_uncached(UngepufferteDatei& f, void* buf, std::size_t len);
// Moves the file's position, where the next read_uncached starts. 0 or errno.
int uncached_springen(UngepufferteDatei& f, std::uint64_t position);

// Drops the file's pages from the page cache (best effort).
void drop_cache(int fd);

// Writes out and drops every cached page of a block device, so that the next
// reads of the file system on it come from the disk, also where a program
// rather than the kernel reads the device for it (FUSE). Needs the right to
// open the device node for reading.
std::expected<void, Fehler> geraetecache_leeren(const std::filesystem::path& knoten);

// Zero-filled memory aligned to the page, from the system directly.
class Puffer {
public:
    explicit Puffer(std::size_t size);
    Puffer(Puffer&& o) noexcept : data_(o.data_), size_(o.size_) { o.data_ = nullptr; o.size_ = 0; }
    Puffer(const Puffer&) = delete;
    Puffer& operator=(const Puffer&) = delete;
    ~Puffer();
    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace zib::platform
