#pragma once
// File access the copy engine needs from the system: reads that come from the
// medium rather than from memory, flushes that reach the medium, and
// page-aligned buffers for both.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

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

private:
    int fd_ = -1;
};

// Whether the path names an existing folder, or anything at all (links
// followed). A path holding a NUL byte names nothing: the system would read
// only the part before it.
bool ist_ordner(const std::filesystem::path& path);
bool existiert(const std::filesystem::path& path);

// Why a file from outside was not read. `err` is the system's error number
// where there is one (ENOENT: there is no such file; EISDIR: a folder; ELOOP:
// a symbolic link; EFBIG: larger than allowed), else 0. `grund` says it in
// words, without the path.
struct Lesefehler {
    int err = 0;
    std::string grund;
};

// Reads a file from outside whole, within bounds: a regular file only (not
// a link, folder, FIFO, socket or device), looked at before it is opened,
// opened without waiting for a writer and without following a link, of at
// most `max` bytes, also when it grows while it is read. Memory stays at the
// file's size.
std::expected<std::string, Lesefehler> begrenzt_lesen(const std::filesystem::path& path, std::uint64_t max);

// The size of the file at `path`, links followed. errno on failure.
std::expected<std::uint64_t, int> dateigroesse(const std::filesystem::path& path);

// Opens a file whose bytes are sent elsewhere: a regular file only (links
// followed, as a card's listing names them), opened without waiting for a
// writer when it is a FIFO after all.
std::expected<Datei, Lesefehler> zum_senden_oeffnen(const std::filesystem::path& path);

// Opens for reading so that what is read comes from the medium: O_DIRECT
// where the file system takes it, else a normal open whose cached pages are
// dropped first. `direct` tells which one it became. Errors are errno.
struct UngepufferteDatei {
    Datei datei;
    bool direct = false;
};
std::expected<UngepufferteDatei, int> open_uncached(const std::filesystem::path& path);

// A read for an uncached file: when the file system refuses the O_DIRECT read
// itself (some accept the open and not the read), the file falls back to
// normal reads with its cache dropped. Returns bytes read or -errno.
long long read_uncached(UngepufferteDatei& f, void* buf, std::size_t len);

// Drops the file's pages from the page cache (best effort).
void drop_cache(int fd);

// Writes out and drops every cached page of a block device, so that the next
// reads of the file system on it come from the disk, also where a program
// rather than the kernel reads the device for it (FUSE). Needs the right to
// open the device node for reading. 0 or errno.
int geraetecache_leeren(const std::filesystem::path& knoten);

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

// fsync, repeated while interrupted. 0 or errno.
int full_fsync(int fd);

// fsync of a folder, so that new names in it survive a power cut. 0 or errno.
int fsync_dir(const std::filesystem::path& dir);

// Writes bytes under dir/name so that no reader ever finds a half-written
// file there: a hidden temporary file in the same folder (".zib-<pid>-<n>.tmp",
// which the card listing and the backup sync skip), flushed to the medium,
// then renamed over the name, and the folder flushed. 0 or errno.
int sicher_schreiben(const std::filesystem::path& dir, const std::string& name,
                     std::string_view bytes);

// The same temporary file for a writer that only takes a file name (a
// library, another process): made new and empty in the folder of the final
// name, filled under its own name, then put in place by `einsetzen`. Until
// then the final name keeps whatever it held; a file never put in place is
// removed when this object goes.
class Zwischendatei {
public:
    // errno when the folder takes no new file.
    static std::expected<Zwischendatei, int> anlegen(const std::filesystem::path& dir);
    Zwischendatei(Zwischendatei&& o) noexcept;
    Zwischendatei& operator=(Zwischendatei&&) = delete;
    Zwischendatei(const Zwischendatei&) = delete;
    ~Zwischendatei();

    const std::filesystem::path& pfad() const { return pfad_; }
    // Open for writing; a writer by name may also replace the file.
    int fd() const { return datei_.fd(); }
    // Flushes what is now under the temporary name to the medium, renames
    // it over `ziel` (in the same folder) and flushes the folder. 0 or errno;
    // on an error the temporary file is gone and `ziel` is as it was.
    int einsetzen(const std::filesystem::path& ziel);

private:
    Zwischendatei(Datei d, std::filesystem::path p) : datei_(std::move(d)), pfad_(std::move(p)) {}
    void wegwerfen();
    Datei datei_;
    std::filesystem::path pfad_;
};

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
