#pragma once
// Several reads of one file in flight at once, through the kernel's
// io_uring: a disk given one 8 MiB read at a time idles between the reads
// and serves each with few requests; a few queued reads keep it busy.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace zib::platform {

class Lesering {
public:
    // Null where the system offers no io_uring (an old kernel, or turned
    // off): the caller reads one read at a time instead.
    static std::unique_ptr<Lesering> oeffnen(unsigned tiefe);
    ~Lesering();
    Lesering(const Lesering&) = delete;
    Lesering& operator=(const Lesering&) = delete;

    // Queues a read of `len` bytes at `off` into `buf`, known by `marke`.
    // At most `tiefe` reads may be queued and not yet waited for.
    void lesen(int fd, void* buf, std::size_t len, std::uint64_t off, std::uint64_t marke);
    // Hands the queued reads to the kernel.
    void abschicken();
    // Waits for one read to end, in any order: its mark and the bytes read
    // or -errno. The mark `kein_lesen` when the waiting itself failed: the
    // reads still queued may yet land in their buffers.
    static constexpr std::uint64_t kein_lesen = ~std::uint64_t{0};
    std::pair<std::uint64_t, long long> warten();

private:
    struct Ring;
    explicit Lesering(std::unique_ptr<Ring> ring);
    std::unique_ptr<Ring> ring_;
};

}  // namespace zib::platform
