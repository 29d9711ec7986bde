#include "platform/sperre.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace zib::platform {

std::expected<Datei, int> exklusiv_sperren(const std::filesystem::path& datei) {
    if (datei.native().find('\0') != std::string::npos) return std::unexpected(EINVAL);
    // Opened for writing: file systems that emulate flock with record locks
    // (NFS) grant an exclusive lock only to a writable descriptor.
    Datei d(::open(datei.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!d) return std::unexpected(errno);
    int r;
    do r = ::flock(d.fd(), LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r != 0) return std::unexpected(errno);
    return d;
}

}  // namespace zib::platform
