#include "platform/datei.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fmt/format.h>
#include <new>

#include "platform/errors.h"

namespace zib::platform {

Datei& Datei::operator=(Datei&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

Datei::~Datei() { close(); }

void Datei::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool ist_ordner(const std::filesystem::path& path) {
    struct stat sb;
    return path.native().find('\0') == std::string::npos && ::stat(path.c_str(), &sb) == 0 &&
           S_ISDIR(sb.st_mode);
}

bool existiert(const std::filesystem::path& path) {
    struct stat sb;
    return path.native().find('\0') == std::string::npos && ::stat(path.c_str(), &sb) == 0;
}

namespace {

std::string mib(std::uint64_t bytes) {
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) return fmt::format("{} MiB", bytes / (1024 * 1024));
    return fmt::format("{} bytes", bytes);
}

}  // namespace

std::expected<std::string, Lesefehler> begrenzt_lesen(const std::filesystem::path& path, std::uint64_t max) {
    auto fehler = [](int err) { return std::unexpected(Lesefehler{err, os_error(err)}); };
    auto zu_gross = [&] { return std::unexpected(Lesefehler{EFBIG, "larger than " + mib(max)}); };
    auto kein_link = [] { return std::unexpected(Lesefehler{ELOOP, "a symbolic link – only regular files are read"}); };
    auto keine_datei = [] { return std::unexpected(Lesefehler{0, "not a regular file – only regular files are read"}); };
    if (path.native().find('\0') != std::string::npos) return fehler(ENOENT);
    // Look before opening: opening a device can already do something.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return fehler(errno);
    if (S_ISLNK(st.st_mode)) return kein_link();
    if (S_ISDIR(st.st_mode)) return fehler(EISDIR);
    if (!S_ISREG(st.st_mode)) return keine_datei();
    // It may have been swapped since. Without O_NONBLOCK a FIFO would wait
    // for a writer that never comes; once it is open, fstat tells what it
    // really is.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) return kein_link();
        return fehler(errno);
    }
    Datei datei(fd);
    if (::fstat(fd, &st) != 0) return fehler(errno);
    if (S_ISDIR(st.st_mode)) return fehler(EISDIR);
    if (!S_ISREG(st.st_mode)) return keine_datei();
    if (static_cast<std::uint64_t>(st.st_size) > max) return zu_gross();

    // One byte more than the size, so that growth shows without a second
    // buffer.
    std::string out(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t n = 0;
    for (;;) {
        if (n == out.size()) {
            if (n > max) return zu_gross();
            out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t(n) * 2 + 4096, max + 1)));
        }
        ssize_t r = ::read(fd, out.data() + n, out.size() - n);
        if (r < 0) {
            if (errno == EINTR) continue;
            return fehler(errno);
        }
        if (r == 0) break;
        n += static_cast<std::size_t>(r);
    }
    if (n > max) return zu_gross();
    out.resize(n);
    return out;
}

std::expected<std::uint64_t, int> dateigroesse(const std::filesystem::path& path) {
    if (path.native().find('\0') != std::string::npos) return std::unexpected(ENOENT);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno);
    return static_cast<std::uint64_t>(st.st_size);
}

std::expected<Datei, Lesefehler> zum_senden_oeffnen(const std::filesystem::path& path) {
    auto fehler = [](int err) { return std::unexpected(Lesefehler{err, os_error(err)}); };
    if (path.native().find('\0') != std::string::npos) return fehler(ENOENT);
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fehler(errno);
    Datei datei(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) return fehler(errno);
    if (S_ISDIR(st.st_mode)) return fehler(EISDIR);
    if (!S_ISREG(st.st_mode))
        return std::unexpected(Lesefehler{0, "not a regular file – only regular files are sent"});
    return datei;
}

std::expected<UngepufferteDatei, int> open_uncached(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
    if (fd >= 0) return UngepufferteDatei{Datei(fd), true};
    if (errno != EINVAL) return std::unexpected(errno);
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    drop_cache(fd);
    return UngepufferteDatei{Datei(fd), false};
}

long long read_uncached(UngepufferteDatei& f, void* buf, std::size_t len) {
    ssize_t n = ::read(f.datei.fd(), buf, len);
    if (n < 0 && errno == EINVAL && f.direct) {
        int flags = ::fcntl(f.datei.fd(), F_GETFL);
        if (flags >= 0 && ::fcntl(f.datei.fd(), F_SETFL, flags & ~O_DIRECT) == 0) {
            f.direct = false;
            drop_cache(f.datei.fd());
            n = ::read(f.datei.fd(), buf, len);
        } else {
            errno = EINVAL;
        }
    }
    if (n < 0) return -static_cast<long long>(errno);
    return n;
}

void drop_cache(int fd) { (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED); }

int geraetecache_leeren(const std::filesystem::path& knoten) {
    if (knoten.native().find('\0') != std::string::npos) return ENOENT;
    Datei d(::open(knoten.c_str(), O_RDONLY | O_CLOEXEC));
    if (!d) return errno;
    struct stat sb;
    if (::fstat(d.fd(), &sb) != 0) return errno;
    if (!S_ISBLK(sb.st_mode)) return ENOTBLK;
    // Pages still dirty would stay in the cache: write them out first. The
    // flush to the medium itself was the writer's fsync.
    if (::sync_file_range(d.fd(), 0, 0,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                              SYNC_FILE_RANGE_WAIT_AFTER) != 0)
        return errno;
    return ::posix_fadvise(d.fd(), 0, 0, POSIX_FADV_DONTNEED);
}

std::expected<Dateistand, int> dateistand(int fd) {
    struct stat sb;
    if (::fstat(fd, &sb) != 0) return std::unexpected(errno);
    return Dateistand{static_cast<std::uint64_t>(sb.st_dev), static_cast<std::uint64_t>(sb.st_ino),
                      static_cast<std::int64_t>(sb.st_size), sb.st_mtim.tv_sec, sb.st_mtim.tv_nsec,
                      sb.st_ctim.tv_sec, sb.st_ctim.tv_nsec};
}

int full_fsync(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

int fsync_dir(const std::filesystem::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int r = full_fsync(fd);
    ::close(fd);
    return r;
}

int sicher_schreiben(const std::filesystem::path& dir, const std::string& name,
                     std::string_view bytes) {
    auto tmp = Zwischendatei::anlegen(dir);
    if (!tmp) return tmp.error();
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(tmp->fd(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return tmp->einsetzen(dir / name);
}

std::expected<Zwischendatei, int> Zwischendatei::anlegen(const std::filesystem::path& dir) {
    static std::atomic<unsigned long> zaehler{0};
    std::filesystem::path tmp;
    int fd = -1;
    for (int versuch = 0; versuch < 64; ++versuch) {
        tmp = dir / fmt::format(".zib-{}-{}.tmp", ::getpid(), zaehler++);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) return std::unexpected(errno);
    return Zwischendatei(Datei(fd), std::move(tmp));
}

Zwischendatei::Zwischendatei(Zwischendatei&& o) noexcept
    : datei_(std::move(o.datei_)), pfad_(std::move(o.pfad_)) {
    o.pfad_.clear();
}

Zwischendatei::~Zwischendatei() { wegwerfen(); }

void Zwischendatei::wegwerfen() {
    datei_.close();
    if (!pfad_.empty()) ::unlink(pfad_.c_str());
    pfad_.clear();
}

int Zwischendatei::einsetzen(const std::filesystem::path& ziel) {
    auto aufgeben = [&](int err) {
        wegwerfen();
        return err;
    };
    if (int e = full_fsync(datei_.fd())) return aufgeben(e);
    // A writer by name may have replaced the file since: what is put in
    // place is what the name holds now, and that is flushed too.
    Datei jetzt(::open(pfad_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!jetzt) return aufgeben(errno);
    struct stat unser, dort;
    if (::fstat(datei_.fd(), &unser) != 0 || ::fstat(jetzt.fd(), &dort) != 0) return aufgeben(errno);
    if (unser.st_ino != dort.st_ino || unser.st_dev != dort.st_dev) {
        if (!S_ISREG(dort.st_mode)) return aufgeben(EINVAL);
        if (int e = full_fsync(jetzt.fd())) return aufgeben(e);
    }
    jetzt.close();
    datei_.close();
    if (::rename(pfad_.c_str(), ziel.c_str()) != 0) return aufgeben(errno);
    pfad_.clear();
    // Best effort: some file systems refuse to sync a folder, and the file
    // itself is already on the medium.
    fsync_dir(ziel.has_parent_path() ? ziel.parent_path() : std::filesystem::path("."));
    return 0;
}

Puffer::Puffer(std::size_t size) : size_(size) {
    if (size == 0) return;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(p);
}

Puffer::~Puffer() {
    if (data_) ::munmap(data_, size_);
}

}  // namespace zib::platform
