#include "platform/lesering.h"

#include <liburing.h>

#include <cerrno>

namespace zib::platform {

struct Lesering::Ring {
    io_uring ring{};
    bool offen = false;
    ~Ring() {
        if (offen) io_uring_queue_exit(&ring);
    }
};

std::unique_ptr<Lesering> Lesering::oeffnen(unsigned tiefe) {
    auto r = std::make_unique<Ring>();
    if (io_uring_queue_init(tiefe, &r->ring, 0) < 0) return nullptr;
    r->offen = true;
    return std::unique_ptr<Lesering>(new Lesering(std::move(r)));
}

Lesering::Lesering(std::unique_ptr<Ring> ring) : ring_(std::move(ring)) {}
Lesering::~Lesering() = default;

void Lesering::lesen(int fd, void* buf, std::size_t len, std::uint64_t off, std::uint64_t marke) {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_->ring);
    io_uring_prep_read(sqe, fd, buf, static_cast<unsigned>(len), off);
    io_uring_sqe_set_data64(sqe, marke);
}

void Lesering::abschicken() {
    while (io_uring_submit(&ring_->ring) == -EINTR) {
    }
}

std::pair<std::uint64_t, long long> Lesering::warten() {
    io_uring_cqe* cqe = nullptr;
    int e;
    while ((e = io_uring_wait_cqe(&ring_->ring, &cqe)) == -EINTR) {
    }
    if (e < 0) return {kein_lesen, e};
    std::pair<std::uint64_t, long long> r{io_uring_cqe_get_data64(cqe), cqe->res};
    io_uring_cqe_seen(&ring_->ring, cqe);
    return r;
}

}  // namespace zib::platform
