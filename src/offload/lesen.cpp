#include "offload/lesen.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/datei.h"
#include "platform/errors.h"

namespace zib::offload {

namespace {

// How much to ask of the next read: what the file still holds by its size
// at the open, rounded up to the block size a direct read needs, at most the
// buffer. A direct read pins and fills every page it is given, also past the
// end of the file, so a small file must not be read into all 8 MiB.
std::size_t leselaenge(std::uint64_t groesse, std::uint64_t pos, std::size_t puffer) {
    constexpr std::uint64_t block = 4096;
    const std::uint64_t rest = groesse > pos ? groesse - pos : 0;
    const std::uint64_t gerundet = std::max<std::uint64_t>(block, (rest + block - 1) / block * block);
    return static_cast<std::size_t>(std::min<std::uint64_t>(gerundet, puffer));
}

std::uint64_t groesse_von(int fd) {
    auto s = platform::status(fd);
    return s ? s->groesse : 0;
}

}  // namespace

Lesewerk::Lesewerk(std::vector<pruefsumme::Algo> algos) : algos_(std::move(algos)) {}
Lesewerk::~Lesewerk() = default;

std::expected<HashErgebnis, std::string> Lesewerk::hashen(const std::filesystem::path& path,
                                                          std::atomic<std::uint64_t>* zaehler) {
    auto f = platform::open_uncached(path);
    if (!f) return std::unexpected(f.error().grund);
    const bool geteilt = Hashwerk::braucht_threads(algos_);
    if (!werk_) werk_ = std::make_unique<Hashwerk>(algos_, geteilt);
    if (auto& fehler = werk_->startfehler()) return std::unexpected(*fehler);
    return geteilt ? hash_geteilt(*f, zaehler) : hash_einfach(*f, zaehler);
}

// One buffer reused for every file: the lone-lane case, where XXH3-64 and the
// cheap xxHash values keep up with any disk.
std::expected<HashErgebnis, std::string> Lesewerk::hash_einfach(platform::UngepufferteDatei& f,
                                                                std::atomic<std::uint64_t>* zaehler) {
    if (!puffer_) puffer_.emplace(chunk_groesse);
    const std::uint64_t groesse = groesse_von(f.datei.fd());
    std::uint64_t pos = 0;
    for (;;) {
        long long n = platform::read_uncached(f, puffer_->data(), leselaenge(groesse, pos, puffer_->size()));
        if (n < 0) {
            (void)werk_->fertig();  // the next file starts from empty states
            return std::unexpected(platform::os_error(static_cast<int>(-n)));
        }
        if (n == 0) break;
        pos += static_cast<std::uint64_t>(n);
        werk_->update({puffer_->data(), static_cast<std::size_t>(n)});
        if (zaehler) zaehler->fetch_add(static_cast<std::uint64_t>(n));
    }
    return werk_->fertig();
}

// Chunks from the pool per read, shared by the lanes of the slow algorithms.
std::expected<HashErgebnis, std::string> Lesewerk::hash_geteilt(platform::UngepufferteDatei& f,
                                                                std::atomic<std::uint64_t>* zaehler) {
    const std::uint64_t groesse = groesse_von(f.datei.fd());
    std::uint64_t pos = 0;
    for (;;) {
        auto chunk = pool_.chunk();
        long long n = platform::read_uncached(f, chunk->puffer.data(),
                                              leselaenge(groesse, pos, chunk->puffer.size()));
        if (n < 0) {
            (void)werk_->fertig();
            return std::unexpected(platform::os_error(static_cast<int>(-n)));
        }
        if (n == 0) break;
        pos += static_cast<std::uint64_t>(n);
        chunk->len = static_cast<std::size_t>(n);
        if (!werk_->senden(chunk)) break;  // a lane ended: fertig() says so
        if (zaehler) zaehler->fetch_add(static_cast<std::uint64_t>(n));
    }
    return werk_->fertig();
}

std::expected<HashErgebnis, std::string> hash_gezaehlt(const std::filesystem::path& path,
                                                       const std::vector<pruefsumme::Algo>& algos,
                                                       std::atomic<std::uint64_t>* zaehler) {
    Lesewerk werk(algos);
    return werk.hashen(path, zaehler);
}

std::vector<LeseErgebnis> parallel_hashen(const std::vector<std::filesystem::path>& paths,
                                          std::atomic<std::uint64_t>& zaehler,
                                          const std::vector<pruefsumme::Algo>& algos,
                                          const Fortschritt& progress, std::uint64_t base,
                                          std::uint64_t total) {
    std::vector<LeseErgebnis> results(paths.size(),
                                      std::unexpected(std::string("verify thread crashed")));
    std::mutex m;
    std::condition_variable cv;
    std::size_t laufend = paths.size();
    std::vector<std::thread> threads(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        auto fehler = thread_starten(threads[i], [&, i] {
            try {
                results[i] = hash_gezaehlt(paths[i], algos, &zaehler);
            } catch (...) {
                results[i] = std::unexpected(std::string("verify thread crashed"));
            }
            std::lock_guard l(m);
            --laufend;
            cv.notify_all();
        });
        if (fehler) {
            // The files whose thread never started were not read; those
            // that started are read to the end and joined below.
            std::lock_guard l(m);
            for (std::size_t j = i; j < paths.size(); ++j) results[j] = std::unexpected(*fehler);
            laufend -= paths.size() - i;
            break;
        }
    }
    {
        std::unique_lock l(m);
        while (laufend > 0) {
            l.unlock();
            if (progress) progress(base + zaehler.load(), total);
            l.lock();
            // Wakes early when the last thread ends, so a card of many small
            // files does not pay 200 ms per file.
            cv.wait_for(l, std::chrono::milliseconds(200), [&] { return laufend == 0; });
        }
    }
    for (auto& t : threads)
        if (t.joinable()) t.join();
    return results;
}

}  // namespace zib::offload
