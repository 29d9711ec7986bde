#include "platform/sperre.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zib::platform {

std::expected<Datei, int> exklusiv_sperren(const std::filesystem::path& datei) {
    if (datei.native().find('\0') != std::string::npos) return std::unexpected(EINVAL);
    // Opened for writing: file systems that emulate flock with record locks
    // (NFS) grant an exclusive lock only to a writable descriptor.
    Datei d(::open(datei.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!d) return std::unexpected(errno);
    if (int e = sperren(d)) return std::unexpected(e);
    return d;
}

int sperren(const Datei& datei) {
    int r;
    do r = ::flock(datei.fd(), LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
}

std::expected<bool, int> loeschen_wenn_frei(const std::filesystem::path& pfad) {
    // Never through a link, and without waiting for a writer of a FIFO.
    Datei d(::open(pfad.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!d) {
        if (errno == ENOENT) return true;
        if (errno == ELOOP) return false;
        return std::unexpected(errno);
    }
    struct stat offen{};
    if (::fstat(d.fd(), &offen) != 0) return std::unexpected(errno);
    if (!S_ISREG(offen.st_mode)) return false;
    if (int e = sperren(d)) {
        if (e == EWOULDBLOCK) return false;
        return std::unexpected(e);
    }
    // The name still leads to the file that is locked now.
    struct stat jetzt{};
    if (::lstat(pfad.c_str(), &jetzt) != 0) {
        if (errno == ENOENT) return true;
        return std::unexpected(errno);
    }
    if (jetzt.st_dev != offen.st_dev || jetzt.st_ino != offen.st_ino) return false;
    if (::unlink(pfad.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno);
    return true;
}

}  // namespace zib::platform
