#include "platform/datei.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <new>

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
