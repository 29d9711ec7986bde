/*
 * Wraps the Linux calls for files and folders so that errors come back as values and descriptors
 * are owned by Datei. Most opens go through oeffnen_mit, which refuses paths with a NUL byte and
 * adds O_CLOEXEC; the read and write loops repeat interrupted calls. Folder creation and the
 * opening of outside files check again after the act, since a drive or a name can change between a
 * look and its use. For reading back from the medium, written pages are first pushed out, then
 * dropped, and the file is opened with O_DIRECT or, failing that, with its cache dropped.
 */
#include "platform/datei.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <new>

namespace zib::platform {

namespace fs = std::filesystem;

// The descriptor held so far is closed before the new one is taken over. Without the self check,
// an assignment to itself would close the file and lose it.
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

int Datei::schliessen() {
    if (fd_ < 0) return 0;
    const int r = ::close(fd_);
    // Linux gives the number up even when close reports a failure. Closing it again could hit a
    // descriptor another thread has just been given, so it is forgotten in either case.
    fd_ = -1;
    return r != 0 && errno != EINTR ? errno : 0;
}

namespace {

// c_str() ends at the first NUL for the system, so "a\0b" would reach the file "a".
bool hat_nul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }

Status status_aus(const struct stat& st) {
    Status s;
    s.art = art_aus_modus(st.st_mode);
    s.groesse = static_cast<std::uint64_t>(st.st_size);
    // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are 4096
    // bytes. A sparse file can take less than its size.
    s.belegt = static_cast<std::uint64_t>(st.st_blocks) * 512;
    s.geraet = static_cast<std::uint64_t>(st.st_dev);
    // The mask keeps the setuid, setgid and sticky bits beside the nine for read, write and
    // execute.
    s.rechte = static_cast<std::uint32_t>(st.st_mode & 07777);
    s.geaendert = std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                   std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    return s;
}

// `modus` counts only when the flags hold O_CREAT. errno is taken at once, before another call can
// change it.
std::expected<Datei, Fehler> oeffnen_mit(const fs::path& p, int flags, mode_t modus = 0) {
    if (hat_nul(p)) return std::unexpected(Fehler::von(ENOENT, p));
    Datei d(::open(p.c_str(), flags | O_CLOEXEC, modus));
    if (!d) return std::unexpected(Fehler::von(errno, p));
    return d;
}

std::string mib(std::uint64_t bytes) {
    // Whole mebibytes are shown as such, anything else exactly: 5242880 gives "5 MiB", 1500000
    // gives "1500000 bytes".
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) return fmt::format("{} MiB", bytes / (1024 * 1024));
    return fmt::format("{} bytes", bytes);
}

}  // namespace

Art art_aus_modus(unsigned m) {
    if (S_ISREG(m)) return Art::datei;
    if (S_ISDIR(m)) return Art::ordner;
    if (S_ISLNK(m)) return Art::link;
    return Art::andere;
}

std::expected<Status, Fehler> status(const fs::path& path) {
    struct stat st;
    if (hat_nul(path)) return std::unexpected(Fehler::von(ENOENT, path));
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(Fehler::von(errno, path));
    return status_aus(st);
}

std::expected<Status, Fehler> lstatus(const fs::path& path) {
    struct stat st;
    if (hat_nul(path)) return std::unexpected(Fehler::von(ENOENT, path));
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(Fehler::von(errno, path));
    return status_aus(st);
}

std::expected<Status, int> status(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::unexpected(errno);
    return status_aus(st);
}

// Any failure of stat counts as no, so a folder that may not be reached gives false like one that
// is missing.
bool ist_ordner(const fs::path& path) {
    auto s = platform::status(path);
    return s && s->art == Art::ordner;
}

// Links are followed: a link whose target is gone does not exist here, though its name is taken.
bool existiert(const fs::path& path) { return platform::status(path).has_value(); }

std::expected<Dateistand, int> dateistand(int fd) {
    struct stat sb;
    if (::fstat(fd, &sb) != 0) return std::unexpected(errno);
    return Dateistand{static_cast<std::uint64_t>(sb.st_dev), static_cast<std::uint64_t>(sb.st_ino),
                      static_cast<std::int64_t>(sb.st_size), sb.st_mtim.tv_sec, sb.st_mtim.tv_nsec,
                      sb.st_ctim.tv_sec, sb.st_ctim.tv_nsec};
}

namespace {

// The kernel stamps file times from its coarse clock, which moves once a
// tick.
std::chrono::nanoseconds uhr_takt() {
    // Asked once and kept for the life of the process; where the clock gives no answer, ten
    // milliseconds are assumed.
    static const std::chrono::nanoseconds takt = [] {
        struct timespec r{};
        if (::clock_getres(CLOCK_REALTIME_COARSE, &r) != 0) return std::chrono::nanoseconds(std::chrono::milliseconds(10));
        return std::chrono::seconds(r.tv_sec) + std::chrono::nanoseconds(r.tv_nsec);
    }();
    return takt;
}

Zeitraster raster_aus(const struct statfs& sf) {
    Zeitraster r;
    r.takt = uhr_takt();
    // f_type is a signed word on some ABIs: compare its low 32 bits.
    switch (static_cast<std::uint32_t>(sf.f_type)) {
        case MSDOS_SUPER_MAGIC:
        case EXFAT_SUPER_MAGIC: r.art = Zeitraster::Art::fat; break;
        case FUSE_SUPER_MAGIC: r.art = Zeitraster::Art::fuse; break;
        // Every other file system keeps the default, Art::genau.
        default: break;
    }
    return r;
}

}  // namespace

std::expected<Zeitraster, int> zeitraster(int fd) {
    struct statfs sf;
    if (::fstatfs(fd, &sf) != 0) return std::unexpected(errno);
    return raster_aus(sf);
}

std::expected<Zeitraster, Fehler> zeitraster(const fs::path& path) {
    if (hat_nul(path)) return std::unexpected(Fehler::von(ENOENT, path));
    struct statfs sf;
    if (::statfs(path.c_str(), &sf) != 0) return std::unexpected(Fehler::von(errno, path));
    return raster_aus(sf);
}

bool schreiben_womoeglich_unsichtbar(const Zeitraster& raster, const Dateistand& stand,
                                     std::chrono::system_clock::time_point ab) {
    if (raster.art == Zeitraster::Art::fuse) return true;
    using namespace std::chrono;
    const bool fat = raster.art == Zeitraster::Art::fat;
    // The time a rewrite stamps anew. Where the file system keeps a change
    // time, that one: wherever this computer set both it is the later, and
    // no program can put it back, while a modification time set ahead by
    // hand (touch, cp -p of a clip from a camera whose clock runs ahead) a
    // rewrite can. The FAT family keeps none: its modification time.
    const std::int64_t s = fat ? stand.mtime_s : stand.ctime_s;
    const std::int64_t ns = fat ? stand.mtime_ns : stand.ctime_ns;
    // With a tick of 4 ms, a stamp with a fraction has a step of 4 ms and one without a fraction
    // 1.004 s.
    nanoseconds schritt = raster.takt + (ns == 0 ? nanoseconds(seconds(1)) : nanoseconds(0));
    // The kernel's FAT drivers set the time on every write, but FAT keeps it
    // to two seconds: only a file written that recently can hide a rewrite.
    if (fat) schritt = std::max(schritt, nanoseconds(seconds(2)));
    const sys_time<nanoseconds> gestempelt{seconds(s) + nanoseconds(ns)};
    const nanoseconds seither = time_point_cast<nanoseconds>(ab) - gestempelt;
    // On FAT with a stamp of 12:00:00, `ab` at 12:00:01.5 gives true and at 12:00:02 false, as the
    // upper bound is exclusive. A stamp ahead of `ab` makes `seither` negative and gives false.
    return seither >= nanoseconds(0) && seither < schritt;
}

// ---- opening ----------------------------------------------------------------

std::expected<Datei, Fehler> oeffnen(const fs::path& path) { return oeffnen_mit(path, O_RDONLY); }

std::expected<Datei, Fehler> oeffnen_ohne_warten(const fs::path& path) {
    return oeffnen_mit(path, O_RDONLY | O_NONBLOCK);
}

std::expected<Datei, Fehler> anlegen(const fs::path& path, Anlegen wie) {
    // O_EXCL also refuses a symbolic link under that name, even one that points nowhere.
    return oeffnen_mit(path, O_WRONLY | O_CREAT | (wie == Anlegen::ersetzen ? O_TRUNC : O_EXCL), 0666);
}

std::expected<Datei, Fehler> ordner_oeffnen(const fs::path& path) {
    return oeffnen_mit(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
}

// Opening "." anew rather than duplicating the descriptor gives the listing a read position of its
// own, so a second call on the same folder starts from the beginning again, and `ordner_fd` stays
// open for the caller.
std::expected<std::vector<std::string>, Fehler> namen(int ordner_fd, const fs::path& anzeige) {
    // The listing gets a descriptor of its own: closedir closes it.
    int fd = ::openat(ordner_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(Fehler::von(errno, anzeige));
    DIR* d = ::fdopendir(fd);
    if (!d) {
        // Kept before close, which may set errno itself.
        int e = errno;
        ::close(fd);
        return std::unexpected(Fehler::von(e, anzeige));
    }
    std::vector<std::string> out;
    // readdir returns null both at the end and on failure. Only errno tells them apart, so it is
    // cleared before every call.
    errno = 0;
    while (dirent* de = ::readdir(d)) {
        std::string_view n = de->d_name;
        if (n != "." && n != "..") out.emplace_back(n);
        errno = 0;
    }
    int e = errno;
    ::closedir(d);
    if (e) return std::unexpected(Fehler::von(e, anzeige));
    return out;
}

std::expected<Status, Fehler> lstatus_in(int ordner_fd, const std::string& name, const fs::path& anzeige) {
    struct stat st;
    if (::fstatat(ordner_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(Fehler::von(errno, anzeige));
    return status_aus(st);
}

// ---- reading and writing ------------------------------------------------------

std::expected<std::size_t, int> lesen(int fd, std::span<std::uint8_t> buf) {
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(errno);
    }
}

namespace {
// Reads until the buffer is full or the file ends, past interruptions;
// `lesen(ziel, schon)` is one read call for the rest of the buffer.
template <class Lesen>
std::expected<std::size_t, int> bis_voll(std::span<std::uint8_t> buf, Lesen lesen) {
    std::size_t got = 0;
    while (got < buf.size()) {
        ssize_t n = lesen(buf.subspan(got), got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}
}  // namespace

std::expected<std::size_t, int> lese_voll(int fd, std::span<std::uint8_t> buf) {
    return bis_voll(buf, [fd](std::span<std::uint8_t> rest, std::size_t) { return ::read(fd, rest.data(), rest.size()); });
}

std::expected<std::size_t, int> lese_bei(int fd, std::uint64_t position, std::span<std::uint8_t> buf) {
    return bis_voll(buf, [fd, position](std::span<std::uint8_t> rest, std::size_t schon) {
        // Each further call starts behind what has arrived: from position 1000 with 300 bytes
        // read, the next one asks at 1300.
        return ::pread(fd, rest.data(), rest.size(), static_cast<off_t>(position + schon));
    });
}

int schreiben_voll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // write may take fewer bytes than offered; the loop goes on with those left. On an error,
        // part of the data may already be in the file.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return 0;
}

int uncached_springen(UngepufferteDatei& f, std::uint64_t position) {
    return ::lseek(f.datei.fd(), static_cast<off_t>(position), SEEK_SET) < 0 ? errno : 0;
}

void der_reihe_nach(int fd) { (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

void vorauslesen(const fs::path& path) {
    // Never blocks on a FIFO and never follows a link: only what the walk
    // found is meant.
    auto d = oeffnen_mit(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    // The descriptor can be closed right away, since the pages belong to the file and not to this
    // open.
    if (d) (void)::posix_fadvise(d->fd(), 0, 0, POSIX_FADV_WILLNEED);
}

// This starts the write-out of data pages only. It neither commits metadata nor flushes the disk's
// own cache, so it does not replace full_fsync. A length of 0 means everything from the position
// to the end.
void hinausschreiben(int fd, std::uint64_t position, std::uint64_t laenge) {
    (void)::sync_file_range(fd, static_cast<off_t>(position), static_cast<off_t>(laenge), SYNC_FILE_RANGE_WRITE);
}

// The order matters: POSIX_FADV_DONTNEED leaves dirty pages in memory, so the range must be
// written out and waited for before it is dropped.
void hinaus_und_vergessen(int fd, std::uint64_t position, std::uint64_t laenge) {
    (void)::sync_file_range(fd, static_cast<off_t>(position), static_cast<off_t>(laenge),
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    (void)::posix_fadvise(fd, static_cast<off_t>(position), static_cast<off_t>(laenge), POSIX_FADV_DONTNEED);
}

int full_fsync(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

std::expected<void, Fehler> fsync_dir(const fs::path& dir) {
    // Unlike ordner_oeffnen, this follows a symbolic link to the folder.
    auto d = oeffnen_mit(dir, O_RDONLY | O_DIRECTORY);
    if (!d) return std::unexpected(d.error());
    if (int e = full_fsync(d->fd())) return std::unexpected(Fehler::von(e, dir));
    return {};
}

// ---- names and folders ----------------------------------------------------------

std::expected<void, Fehler> ordner_machen(const fs::path& path) {
    if (hat_nul(path)) return std::unexpected(Fehler::von(ENOENT, path));
    if (::mkdir(path.c_str(), 0777) != 0) return std::unexpected(Fehler::von(errno, path));
    return {};
}

std::optional<Grund> grund_von(const fs::path& ordner) {
    auto sb = platform::status(ordner);
    // Whatever keeps stat from answering also gives none, so noch_da() says no when the folder
    // can't be looked at.
    if (!sb || sb->art != Art::ordner) return std::nullopt;
    return Grund{ordner, sb->geraet};
}

bool noch_da(const Grund& grund) {
    auto jetzt = grund_von(grund.ordner);
    return jetzt && jetzt->geraet == grund.geraet;
}

std::expected<void, Fehler> ordner_auf(const Grund& grund, const fs::path& pfad, std::vector<fs::path>* gemacht) {
    // Without a trailing "/", which a chosen folder may carry.
    auto normal = [](const fs::path& p) {
        fs::path n = p.lexically_normal();
        // "/m/card/" normalises to a path with an empty last name, and its parent is "/m/card".
        // The root has no last name either but must stay as it is.
        return n.has_filename() || n == n.root_path() ? n : n.parent_path();
    };
    const fs::path basis = normal(grund.ordner);
    const fs::path ziel = normal(pfad);
    auto rel = ziel.lexically_relative(basis);
    // Below "/m/card", "/m/card/a/b" gives "a/b" and passes, while "/m/other" gives "../other" and
    // is refused. The folder itself gives "." and passes, with nothing to make. The comparison is
    // by text alone; links are not resolved here.
    if (rel.empty() || *rel.begin() == ".." || hat_nul(ziel)) return std::unexpected(Fehler::von(EINVAL, pfad));
    if (!noch_da(grund)) return std::unexpected(Fehler::von(ENODEV, grund.ordner));
    // The folders that are missing, innermost first, and the one above them
    // that is there: it must lie on the drive.
    std::vector<fs::path> fehlen;
    fs::path da = ziel;
    // The check above puts `ziel` at or below `basis`, so going up meets `basis` at the latest and
    // never passes it.
    while (da != basis) {
        auto sb = platform::status(da);
        if (sb) break;
        // Only ENOENT means missing. With an error such as EACCES the folder may well be there, so
        // the walk stops.
        if (sb.error().err != ENOENT) return std::unexpected(sb.error());
        fehlen.push_back(da);
        da = da.parent_path();
    }
    auto oben = platform::status(da);
    if (!oben) return std::unexpected(oben.error());
    if (oben->art != Art::ordner) return std::unexpected(Fehler::von(ENOTDIR, da));
    // A folder on the way can be a mount point or a link to another file system; nothing is made
    // below it.
    if (oben->geraet != grund.geraet) return std::unexpected(Fehler::von(ENODEV, da));
    // Backwards, so outermost first: mkdir makes one level and needs its parent.
    for (auto it = fehlen.rbegin(); it != fehlen.rend(); ++it) {
        bool neu = true;
        if (auto r = ordner_machen(*it); !r) {
            // Made meanwhile by another card is as good as made.
            if (r.error().err != EEXIST || !ist_ordner(*it)) return std::unexpected(r.error());
            neu = false;
        }
        // The drive can go between the check above and mkdir, and the new folder then lands in the
        // empty mount point. Hence the look at where it really lies; only a folder made by this
        // call is removed again.
        auto sb = platform::status(*it);
        if (!sb || sb->geraet != grund.geraet) {
            if (neu) (void)leeren_ordner_entfernen(*it);
            return std::unexpected(Fehler::von(ENODEV, *it));
        }
        if (neu && gemacht) gemacht->push_back(*it);
    }
    return {};
}

std::expected<void, Fehler> leeren_ordner_entfernen(const fs::path& path) {
    if (hat_nul(path)) return std::unexpected(Fehler::von(ENOENT, path));
    if (::rmdir(path.c_str()) != 0) return std::unexpected(Fehler::von(errno, path));
    return {};
}

std::expected<void, Fehler> umbenennen(const fs::path& von, const fs::path& nach) {
    // On failure the error carries the new name, also when the old one was the cause.
    if (::rename(von.c_str(), nach.c_str()) != 0) return std::unexpected(Fehler::von(errno, nach));
    return {};
}

std::expected<void, Fehler> umbenennen_ohne_ersetzen(const fs::path& von, const fs::path& nach) {
    auto fehler = [&](int e) { return std::unexpected(Fehler::von(e, nach)); };
    if (::renameat2(AT_FDCWD, von.c_str(), AT_FDCWD, nach.c_str(), RENAME_NOREPLACE) == 0) return {};
    int e = errno;
    // These errors can mean that the file system or the kernel doesn't know the flag, so the next
    // way is tried. Others, such as EEXIST, are the answer itself.
    if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP) return fehler(e);
    // Between link and unlink the file bears both names, so at no moment is it without one.
    if (::link(von.c_str(), nach.c_str()) == 0) {
        ::unlink(von.c_str());
        return {};
    }
    e = errno;
    // Hard links are refused with EPERM for folders and on file systems without them, such as FAT.
    // These cases go on to the plain rename.
    if (e != EPERM && e != EOPNOTSUPP && e != ENOSYS) return fehler(e);
    struct stat st;
    // lstat, so that a link pointing nowhere also counts as a taken name. Only ENOENT proves the
    // name free; after any other error nothing is renamed.
    if (::lstat(nach.c_str(), &st) == 0) return fehler(EEXIST);
    if (errno != ENOENT) return fehler(errno);
    if (::rename(von.c_str(), nach.c_str()) != 0) return fehler(errno);
    return {};
}

std::expected<void, Fehler> verlinken(const fs::path& von, const fs::path& nach) {
    // Without AT_SYMLINK_FOLLOW, a symbolic link given as `von` gets the second name itself, not
    // its target.
    if (::linkat(AT_FDCWD, von.c_str(), AT_FDCWD, nach.c_str(), 0) != 0) return std::unexpected(Fehler::von(errno, nach));
    return {};
}

std::expected<void, Fehler> loeschen(const fs::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(Fehler::von(errno, path));
    return {};
}

std::optional<std::uint64_t> freier_platz(const fs::path& path) {
    if (hat_nul(path)) return std::nullopt;
    struct statvfs sv;
    if (::statvfs(path.c_str(), &sv) != 0) return std::nullopt;
    // f_bavail leaves out the blocks reserved for root and counts in units of f_frsize: 1000
    // blocks of 4096 bytes are 4096000 bytes.
    return static_cast<std::uint64_t>(sv.f_bavail) * static_cast<std::uint64_t>(sv.f_frsize);
}

// ---- outside files ----------------------------------------------------------------

std::expected<BegrenzteDatei, Fehler> begrenzt_oeffnen(int ordner_fd, const std::string& name,
                                                      const fs::path& anzeige, std::uint64_t max) {
    auto fehler = [&](int err) { return std::unexpected(Fehler::von(err, anzeige)); };
    auto kein_link = [&] {
        return std::unexpected(Fehler{ELOOP, "a symbolic link – only regular files are read", anzeige});
    };
    auto keine_datei = [&] {
        return std::unexpected(Fehler{0, "not a regular file – only regular files are read", anzeige});
    };
    if (name.find('\0') != std::string::npos) return fehler(ENOENT);
    // Look before opening: opening a device can already do something.
    struct stat st;
    if (::fstatat(ordner_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fehler(errno);
    if (S_ISLNK(st.st_mode)) return kein_link();
    if (S_ISDIR(st.st_mode)) return fehler(EISDIR);
    if (!S_ISREG(st.st_mode)) return keine_datei();
    // It may have been swapped since. Without O_NONBLOCK a FIFO would wait
    // for a writer that never comes; once it is open, fstat tells what it
    // really is.
    int fd = ::openat(ordner_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // O_NOFOLLOW answers with ELOOP when the name has become a link since the look above, so
        // the caller gets the same words in both cases.
        if (errno == ELOOP) return kein_link();
        return fehler(errno);
    }
    // From here on the descriptor has an owner, and each early return below closes it.
    BegrenzteDatei f{Datei(fd), 0};
    if (::fstat(fd, &st) != 0) return fehler(errno);
    if (S_ISDIR(st.st_mode)) return fehler(EISDIR);
    if (!S_ISREG(st.st_mode)) return keine_datei();
    f.groesse = static_cast<std::uint64_t>(st.st_size);
    // A file of exactly `max` bytes is accepted. The size holds for this moment only;
    // begrenzt_lesen() guards against growth itself.
    if (f.groesse > max) return std::unexpected(Fehler{EFBIG, "larger than " + mib(max), anzeige});
    return f;
}

std::expected<BegrenzteDatei, Fehler> begrenzt_oeffnen(const fs::path& path, std::uint64_t max) {
    // AT_FDCWD resolves a relative path from the current folder and is ignored for an absolute
    // one.
    return begrenzt_oeffnen(AT_FDCWD, path.native(), path, max);
}

std::expected<std::string, Fehler> begrenzt_lesen(const fs::path& path, std::uint64_t max) {
    auto f = begrenzt_oeffnen(path, max);
    if (!f) return std::unexpected(std::move(f.error()));
    auto zu_gross = [&] { return std::unexpected(Fehler{EFBIG, "larger than " + mib(max), path}); };
    // One byte more than the size, so that growth shows without a second
    // buffer.
    std::string out(static_cast<std::size_t>(f->groesse) + 1, '\0');
    std::size_t n = 0;
    for (;;) {
        // A file that stays at 10 bytes fills 10 of 11, and the next read returns 0. If it grows,
        // the full buffer becomes 11 * 2 + 4096 = 4118 bytes, or `max` + 1 if that is less. That
        // one byte over the limit is enough to notice a file that is too large. The buffer is
        // enlarged before reading, because a read into an empty span would return 0 and look like
        // the end.
        if (n == out.size()) {
            if (n > max) return zu_gross();
            out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t(n) * 2 + 4096, max + 1)));
        }
        auto r = lesen(f->datei.fd(), {reinterpret_cast<std::uint8_t*>(out.data()) + n, out.size() - n});
        if (!r) return std::unexpected(Fehler::von(r.error(), path));
        if (*r == 0) break;
        n += *r;
    }
    if (n > max) return zu_gross();
    out.resize(n);
    return out;
}

std::expected<std::uint64_t, Fehler> dateigroesse(const fs::path& path) {
    auto s = platform::status(path);
    if (!s) return std::unexpected(s.error());
    return s->groesse;
}

std::expected<Datei, Fehler> zum_senden_oeffnen(const fs::path& path) {
    auto d = oeffnen_ohne_warten(path);
    if (!d) return std::unexpected(d.error());
    // Asked of the open descriptor, so the answer holds for the very file that is sent, even if
    // the name is given to another one meanwhile.
    auto s = status(d->fd());
    if (!s) return std::unexpected(Fehler::von(s.error(), path));
    if (s->art == Art::ordner) return std::unexpected(Fehler::von(EISDIR, path));
    if (s->art != Art::datei)
        return std::unexpected(Fehler{0, "not a regular file – only regular files are sent", path});
    return d;
}

// ---- reading from the medium --------------------------------------------------------

std::expected<UngepufferteDatei, Fehler> open_uncached(const fs::path& path) {
    auto d = oeffnen_mit(path, O_RDONLY | O_DIRECT);
    if (d) return UngepufferteDatei{std::move(*d), true};
    // EINVAL is how open reports that the file system doesn't take O_DIRECT; any other error would
    // meet a normal open as well.
    if (d.error().err != EINVAL) return std::unexpected(d.error());
    d = oeffnen(path);
    if (!d) return std::unexpected(d.error());
    // This drops clean pages only; data not yet written out stays in memory and would be read from
    // there.
    drop_cache(d->fd());
    return UngepufferteDatei{std::move(*d), false};
}

// A direct read generally needs buffer, length and position aligned to the device's blocks; Puffer
// gives memory aligned to the page.
long long read_uncached(UngepufferteDatei& f, void* buf, std::size_t len) {
    ssize_t n = ::read(f.datei.fd(), buf, len);
    if (n < 0 && errno == EINVAL && f.direct) {
        int flags = ::fcntl(f.datei.fd(), F_GETFL);
        // Clearing the flag on the same descriptor keeps the file's position, so the repeated read
        // starts where the refused one did. `direct` turns false, and the switch happens at most
        // once per file.
        if (flags >= 0 && ::fcntl(f.datei.fd(), F_SETFL, flags & ~O_DIRECT) == 0) {
            f.direct = false;
            drop_cache(f.datei.fd());
            n = ::read(f.datei.fd(), buf, len);
        } else {
            // fcntl may have changed errno; the caller is to learn of the refused read.
            errno = EINVAL;
        }
    }
    if (n < 0) return -static_cast<long long>(errno);
    return n;
}

void drop_cache(int fd) { (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED); }

std::expected<void, Fehler> geraetecache_leeren(const fs::path& knoten) {
    auto d = oeffnen(knoten);
    if (!d) return std::unexpected(d.error());
    auto fehler = [&](int e) { return std::unexpected(Fehler::von(e, knoten)); };
    struct stat sb;
    if (::fstat(d->fd(), &sb) != 0) return fehler(errno);
    // On a regular file the calls below would reach only that file's pages, not those of a whole
    // disk.
    if (!S_ISBLK(sb.st_mode)) return fehler(ENOTBLK);
    // Pages still dirty would stay in the cache: write them out first. The
    // flush to the medium itself was the writer's fsync.
    if (::sync_file_range(d->fd(), 0, 0,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0)
        return fehler(errno);
    // posix_fadvise returns its error number instead of setting errno. Offset and length 0 cover
    // the whole device.
    if (int e = ::posix_fadvise(d->fd(), 0, 0, POSIX_FADV_DONTNEED)) return fehler(e);
    return {};
}

Puffer::Puffer(std::size_t size) : size_(size) {
    // mmap refuses a length of 0, so an empty buffer keeps a null pointer and owns nothing.
    if (size == 0) return;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(p);
}

Puffer::~Puffer() {
    // Null after a move or for size 0, where there is nothing to give back.
    if (data_) ::munmap(data_, size_);
}

}  // namespace zib::platform
