/*
 * Turns a tar archive held in memory into files, folders and symbolic links below one open folder.
 * tar_entpacken opens the target and the libarchive reader, hands each header in archive order to
 * Entpacker::eintrag and calls flushen once the archive has ended. eintrag checks the name and the
 * limits, then branches by type; all three branches reach the disk through ordner, which walks
 * down from the root descriptor. The running totals and the set of created folders live in the
 * Entpacker, so one object serves one archive. The first error stops the run and is returned as
 * text.
 */
#include "platform/entpacken.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "platform/datei.h"
#include "platform/errors.h"

namespace zib::platform {

namespace {

using Teile = std::vector<std::string>;

// Lets unique_ptr release the reader, so every early return in tar_entpacken frees it.
struct ArchivWeg {
    void operator()(archive* a) const { archive_read_free(a); }
};

std::string zeigen(std::string_view name) { return auszug(name, 120); }

// The components of a name inside the archive. "." components and one
// trailing "/" are dropped; an absolute name, an empty component inside the
// name or ".." are errors.
std::expected<Teile, std::string> teile(std::string_view name) {
    if (name.starts_with('/')) return std::unexpected(zeigen(name) + ": an absolute name");
    Teile t;
    std::size_t pos = 0;
    // "<=" gives the rest after a last "/" a pass of its own, and an empty name one pass. Both
    // yield an empty component with ende == name.size(), which is accepted. An empty name or "./"
    // therefore gives an empty list, which eintrag has to handle.
    while (pos <= name.size()) {
        std::size_t ende = name.find('/', pos);
        if (ende == std::string_view::npos) ende = name.size();
        std::string_view teil = name.substr(pos, ende - pos);
        if (teil.empty()) {
            // In "a//b" the second pass has pos 2 and ende 2 with a size of 4, so neither
            // exemption holds and the name is refused.
            if (ende != name.size() && ende + 1 != name.size())
                return std::unexpected(zeigen(name) + ": an empty component in the name");
        } else if (teil == "..") {
            return std::unexpected(zeigen(name) + ": a name that leads out of the folder");
        } else if (teil != ".") {
            t.emplace_back(teil);
        }
        pos = ende + 1;
    }
    return t;
}

// Joins the first n components with "/"; n must not exceed t.size().
std::string verbunden(const Teile& t, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) s += '/';
        s += t[i];
    }
    return s;
}

class Entpacker {
public:
    Entpacker(Datei wurzel, const Entpackgrenzen& g) : wurzel_(std::move(wurzel)), g_(g) {}

    // Handles one header and, for a regular file, reads its data too, so it must run before the
    // reader moves to the next header. `name` is a view into the entry's own memory and is used
    // only during this call.
    std::expected<void, std::string> eintrag(archive* a, archive_entry* e) {
        const char* roh = archive_entry_pathname(e);
        if (!roh) return std::unexpected(std::string("an entry without a name"));
        const std::string_view name(roh);
        // Counts every entry, folders and "./" included: with a limit of 10000 the 10001st is
        // refused.
        if (++eintraege_ > g_.eintraege) return std::unexpected(fmt::format("more than {} entries", g_.eintraege));
        if (name.size() > g_.pfad)
            return std::unexpected(fmt::format("{}: a name longer than {} bytes", zeigen(name), g_.pfad));
        auto t = teile(name);
        if (!t) return std::unexpected(t.error());
        // libarchive reports a hard link in a field of its own, not as a file type, so the switch
        // below could not catch it.
        if (archive_entry_hardlink(e)) return std::unexpected(zeigen(name) + ": a hard link");

        const auto typ = archive_entry_filetype(e);
        if (t->empty()) {
            // "./": the folder itself.
            if (typ == AE_IFDIR) return {};
            return std::unexpected(zeigen(name) + ": not a file name");
        }
        switch (typ) {
        case AE_IFDIR: {
            auto d = ordner(*t, t->size(), name);
            if (!d) return std::unexpected(d.error());
            return {};
        }
        case AE_IFREG:
            return datei(a, e, *t, name);
        case AE_IFLNK:
            return verweis(e, *t, name);
        default:
            return std::unexpected(zeigen(name) + ": a device file, FIFO or socket");
        }
    }

    // Every folder flushed, deepest first, so that each new name is on the
    // medium before the folder holding it is.
    std::expected<void, std::string> flushen() {
        // The set sorts component lists lexicographically, which puts a prefix before its
        // extensions: {a}, {a, b}, {a, b, c}. Walking it backwards therefore meets each folder
        // before its parent.
        for (auto it = ordner_.rbegin(); it != ordner_.rend(); ++it) {
            auto d = ordner(*it, it->size(), verbunden(*it, it->size()));
            if (!d) return std::unexpected(d.error());
            if (int err = full_fsync(d->fd())) return std::unexpected(verbunden(*it, it->size()) + ": " + os_error(err));
        }
        // The root is not in ordner_, yet it holds the names of the top level, so it is flushed
        // separately and last.
        if (int err = full_fsync(wurzel_.fd())) return std::unexpected(os_error(err));
        return {};
    }

private:
    // Opens (creating what is missing) the folder of the first n components,
    // never following a link on the way.
    std::expected<Datei, std::string> ordner(const Teile& t, std::size_t n, std::string_view name) {
        // A duplicate, so that `d` can be replaced on the way down while wurzel_ stays open for
        // the next entry. With n == 0 the duplicate itself is the answer.
        Datei d(::fcntl(wurzel_.fd(), F_DUPFD_CLOEXEC, 0));
        if (!d) return std::unexpected(os_error(errno));
        for (std::size_t i = 0; i < n; ++i) {
            // One component per openat, because O_NOFOLLOW guards only the last component of a
            // path: opening "a/b/c" in one call would still follow a link at "a" or "b".
            int fd = ::openat(d.fd(), t[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT) {
                // EEXIST is no failure here: the second openat below, with the same flags, decides
                // whether what is there is a real folder.
                if (::mkdirat(d.fd(), t[i].c_str(), 0755) != 0 && errno != EEXIST)
                    return std::unexpected(zeigen(name) + ": " + os_error(errno));
                // The path down to and including component i: for x/y/z and i == 1 this is {x, y}.
                // Only folders found missing are recorded, and flushen works from that record.
                Teile bisher(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                ordner_.insert(std::move(bisher));
                fd = ::openat(d.fd(), t[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            if (fd < 0) {
                if (errno == ELOOP || errno == ENOTDIR)
                    return std::unexpected(zeigen(name) + ": a name through a link or a file");
                return std::unexpected(zeigen(name) + ": " + os_error(errno));
            }
            d = Datei(fd);
        }
        return d;
    }

    // Creates a regular file and copies its data out of the reader. `t` must not be empty, which
    // eintrag has ensured, since its last component becomes the file name.
    std::expected<void, std::string> datei(archive* a, archive_entry* e, const Teile& t, std::string_view name) {
        // An early refusal based on the header, before anything is created. The size may be unset
        // there, so the loop below counts the real bytes as well. The test for > 0 keeps a
        // negative size from turning into a huge unsigned one.
        if (archive_entry_size_is_set(e) && archive_entry_size(e) > 0 &&
            static_cast<std::uint64_t>(archive_entry_size(e)) > g_.datei)
            return std::unexpected(fmt::format("{}: larger than {} bytes", zeigen(name), g_.datei));
        auto d = ordner(t, t.size() - 1, name);
        if (!d) return std::unexpected(d.error());
        // Any one of the three execute bits is enough: 0750 becomes 0755, 0640 becomes 0644.
        // Set-id bits drop out because only these two modes exist.
        const mode_t modus = (archive_entry_perm(e) & 0111) ? 0755 : 0644;
        // O_EXCL fails with EEXIST on any existing name, a symbolic link included, so data is
        // never written through a link that an earlier entry made.
        Datei f(::openat(d->fd(), t.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, modus));
        if (!f) {
            if (errno == EEXIST) return std::unexpected(zeigen(name) + ": given twice");
            return std::unexpected(zeigen(name) + ": " + os_error(errno));
        }
        // The umask must not decide whether the new program can run.
        if (::fchmod(f.fd(), modus) != 0) return std::unexpected(zeigen(name) + ": " + os_error(errno));

        std::uint64_t groesse = 0;
        std::array<char, 1 << 16> puffer;
        for (;;) {
            la_ssize_t n = archive_read_data(a, puffer.data(), puffer.size());
            if (n == 0) break;
            if (n < 0) return std::unexpected(zeigen(name) + ": " + archiv_fehler(a));
            // Both totals are checked before the block is written, so no byte beyond a limit
            // reaches the disk, however far a small compressed archive expands. groesse starts
            // anew for each file, gesamt_ runs on across all of them.
            groesse += static_cast<std::uint64_t>(n);
            gesamt_ += static_cast<std::uint64_t>(n);
            if (groesse > g_.datei)
                return std::unexpected(fmt::format("{}: larger than {} bytes", zeigen(name), g_.datei));
            if (gesamt_ > g_.gesamt)
                return std::unexpected(fmt::format("the files together are larger than {} bytes", g_.gesamt));
            // write may take less than it was given: if it takes 40000 of 65536 bytes, the next
            // pass writes the other 25536 from offset 40000. An interrupted call is repeated from
            // the same place.
            for (la_ssize_t fertig = 0; fertig < n;) {
                ssize_t w = ::write(f.fd(), puffer.data() + fertig, static_cast<std::size_t>(n - fertig));
                if (w < 0) {
                    if (errno == EINTR) continue;
                    return std::unexpected(zeigen(name) + ": " + os_error(errno));
                }
                fertig += w;
            }
        }
        if (int err = full_fsync(f.fd())) return std::unexpected(zeigen(name) + ": " + os_error(err));
        return {};
    }

    // Checks the target purely as text and before ordner runs, so a refused link leaves no new
    // folders behind. The target need not exist.
    std::expected<void, std::string> verweis(archive_entry* e, const Teile& t, std::string_view name) {
        const char* ziel = archive_entry_symlink(e);
        if (!ziel || !*ziel) return std::unexpected(zeigen(name) + ": a link without a target");
        const std::string_view z(ziel);
        if (z.size() > g_.pfad)
            return std::unexpected(fmt::format("{}: a link target longer than {} bytes", zeigen(name), g_.pfad));
        // Without "/" at the start and without "..", a link - and every
        // link it leads through - can only point into its own folder or
        // below it, whatever the other entries are.
        if (z.starts_with('/')) return std::unexpected(zeigen(name) + ": a link that leads out of the folder");
        for (std::size_t pos = 0; pos <= z.size();) {
            std::size_t ende = z.find('/', pos);
            if (ende == std::string_view::npos) ende = z.size();
            // Only a whole component counts: "b/../c" is refused, while "a..b" and "..." pass.
            if (z.substr(pos, ende - pos) == "..")
                return std::unexpected(zeigen(name) + ": a link that leads out of the folder");
            pos = ende + 1;
        }
        auto d = ordner(t, t.size() - 1, name);
        if (!d) return std::unexpected(d.error());
        // symlinkat does not replace an existing name, so a second entry of the same name ends in
        // EEXIST, as in datei.
        if (::symlinkat(ziel, d->fd(), t.back().c_str()) != 0) {
            if (errno == EEXIST) return std::unexpected(zeigen(name) + ": given twice");
            return std::unexpected(zeigen(name) + ": " + os_error(errno));
        }
        return {};
    }

    static std::string archiv_fehler(archive* a) {
        const char* s = archive_error_string(a);
        return s ? lossy_utf8(s) : std::string("the archive is damaged");
    }

    Datei wurzel_;
    Entpackgrenzen g_;
    std::uint64_t eintraege_ = 0;
    std::uint64_t gesamt_ = 0;
    // Folders that ordner had to create, each once; the sort order is what flushen relies on.
    std::set<Teile> ordner_;
};

}  // namespace

std::expected<void, std::string> tar_entpacken(std::string_view archiv, const std::filesystem::path& ziel,
                                               const Entpackgrenzen& grenzen) {
    // Everything later is opened relative to this descriptor, so the path is resolved just once.
    // O_NOFOLLOW refuses a link as the last component of `ziel`.
    Datei wurzel(::open(ziel.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!wurzel) return std::unexpected(path_error(ziel, errno));

    std::unique_ptr<archive, ArchivWeg> a(archive_read_new());
    if (!a) return std::unexpected(std::string("the archive reader cannot start"));
    // Only tar, and only these two compressions, are switched on; libarchive reads no other format
    // or filter with this reader.
    archive_read_support_format_tar(a.get());
    archive_read_support_filter_gzip(a.get());
    archive_read_support_filter_xz(a.get());
    // The reader works on the caller's bytes without copying them, so `archiv` must stay valid
    // until the last entry is read.
    if (archive_read_open_memory(a.get(), archiv.data(), archiv.size()) != ARCHIVE_OK)
        return std::unexpected("the archive cannot be read: " + lossy_utf8(archive_error_string(a.get())
                                                                               ? archive_error_string(a.get())
                                                                               : "unknown format"));
    Entpacker e(std::move(wurzel), grenzen);
    for (;;) {
        archive_entry* eintrag = nullptr;
        const int r = archive_read_next_header(a.get(), &eintrag);
        if (r == ARCHIVE_EOF) break;
        // A warning is a damaged or unusual header: not from our releases.
        if (r != ARCHIVE_OK) {
            const char* s = archive_error_string(a.get());
            return std::unexpected("the archive cannot be read: " + lossy_utf8(s ? s : "a damaged header"));
        }
        if (auto ok = e.eintrag(a.get(), eintrag); !ok) return ok;
    }
    return e.flushen();
}

}  // namespace zib::platform
