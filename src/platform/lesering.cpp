#include "platform/lesering.h"

#include <liburing.h>

#include <algorithm>
#include <cerrno>

#include "platform/datei.h"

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

// The flushes go to the kernel's io_uring workers together, so they wait
// side by side. Without io_uring each file is flushed here, one after
// another; so is every file the ring was not handed. A flush the ring was
// handed but whose answer could not be waited for counts as failed: its
// error, if it had one, went to the ring, and a second fsync of the same
// file would answer 0.
std::vector<int> alle_fsync(std::span<const int> fds) {
    constexpr int offen = -1, unbeantwortet = -2;
    std::vector<int> antwort(fds.size(), offen);
    constexpr std::size_t zugleich = 64;
    io_uring ring{};
    const bool mit_ring =
        fds.size() > 1 && io_uring_queue_init(static_cast<unsigned>(std::min(fds.size(), zugleich)), &ring, 0) == 0;
    for (std::size_t von = 0; mit_ring && von < fds.size();) {
        const std::size_t bis = std::min(fds.size(), von + zugleich);
        for (std::size_t i = von; i < bis; ++i) {
            io_uring_sqe* sqe = io_uring_get_sqe(&ring);
            io_uring_prep_fsync(sqe, fds[i], 0);
            io_uring_sqe_set_data64(sqe, i);
        }
        int n;
        while ((n = io_uring_submit(&ring)) == -EINTR) {
        }
        // The ring takes its entries in order: the first `abgegeben`.
        const std::size_t abgegeben = n > 0 ? static_cast<std::size_t>(n) : 0;
        for (std::size_t i = von; i < von + abgegeben; ++i) antwort[i] = unbeantwortet;
        bool gestoert = abgegeben < bis - von;
        for (std::size_t k = 0; k < abgegeben; ++k) {
            io_uring_cqe* cqe = nullptr;
            int e;
            while ((e = io_uring_wait_cqe(&ring, &cqe)) == -EINTR) {
            }
            if (e < 0) {
                gestoert = true;
                break;
            }
            const auto i = static_cast<std::size_t>(io_uring_cqe_get_data64(cqe));
            if (i < antwort.size()) antwort[i] = cqe->res < 0 ? -cqe->res : 0;
            io_uring_cqe_seen(&ring, cqe);
        }
        if (gestoert) break;
        von = bis;
    }
    if (mit_ring) io_uring_queue_exit(&ring);
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (antwort[i] == offen) antwort[i] = full_fsync(fds[i]);
        else if (antwort[i] == unbeantwortet) antwort[i] = EIO;
    }
    return antwort;
}

}  // namespace zib::platform
