#include "offload/lesen.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/datei.h"
#include "platform/errors.h"

namespace zib::offload {

namespace {

// One 8 MiB buffer reused for the whole file: the lone-lane case, where
// XXH3-64 and the cheap xxHash values keep up with any disk.
std::expected<HashErgebnis, std::string> hash_einfach(platform::UngepufferteDatei& f,
                                                      const std::vector<pruefsumme::Algo>& algos,
                                                      std::atomic<std::uint64_t>* zaehler) {
    Hashwerk werk(algos, false);
    platform::Puffer buf(chunk_groesse);
    for (;;) {
        long long n = platform::read_uncached(f, buf.data(), buf.size());
        if (n < 0) return std::unexpected(platform::os_error(static_cast<int>(-n)));
        if (n == 0) break;
        werk.update({buf.data(), static_cast<std::size_t>(n)});
        if (zaehler) zaehler->fetch_add(static_cast<std::uint64_t>(n));
    }
    return werk.fertig();
}

// Fresh chunks per read, shared by the lanes of the slow algorithms.
std::expected<HashErgebnis, std::string> hash_geteilt(platform::UngepufferteDatei& f,
                                                      const std::vector<pruefsumme::Algo>& algos,
                                                      std::atomic<std::uint64_t>* zaehler) {
    Hashwerk werk(algos, true);
    if (auto& f = werk.startfehler()) return std::unexpected(*f);
    for (;;) {
        auto chunk = std::make_shared<Chunk>();
        long long n = platform::read_uncached(f, chunk->puffer.data(), chunk->puffer.size());
        if (n < 0) return std::unexpected(platform::os_error(static_cast<int>(-n)));
        if (n == 0) break;
        chunk->len = static_cast<std::size_t>(n);
        if (!werk.senden(chunk)) break;  // a lane ended: fertig() says so
        if (zaehler) zaehler->fetch_add(static_cast<std::uint64_t>(n));
    }
    return werk.fertig();
}

}  // namespace

std::expected<HashErgebnis, std::string> hash_gezaehlt(const std::filesystem::path& path,
                                                       const std::vector<pruefsumme::Algo>& algos,
                                                       std::atomic<std::uint64_t>* zaehler) {
    auto f = platform::open_uncached(path);
    if (!f) return std::unexpected(f.error().grund);
    if (Hashwerk::braucht_threads(algos)) return hash_geteilt(*f, algos, zaehler);
    return hash_einfach(*f, algos, zaehler);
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
