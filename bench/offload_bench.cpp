// Measures the copy engine on three cards (a mix of clips and small files,
// many small files, one large file) against standard tools doing the same
// work and against the disk's own floor, in the same run, and zib's hashing
// against xxhsum and openssl. zib, the tools and the floor take turns, run
// after run, and the medians count, so a busy machine does not decide a
// ratio. Prints ratios, so the figures mean the same on any machine.
//
//   offload_bench [--size-mb N] [--small-files N] [--runs N] [--dest DIR] [--dest DIR] [--keep]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "offload/hashwerk.h"
#include "offload/karte.h"
#include "offload/offload.h"
#include "offload/pruefsumme.h"
#include "platform/datei.h"
#include "platform/lesering.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace zib;
using pruefsumme::Algo;
using Clock = std::chrono::steady_clock;

namespace {

double sekunden(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

bool caches_leeren() {
    ::sync();
    std::ofstream f("/proc/sys/vm/drop_caches");
    if (!f) return false;
    f << "3\n";
    f.flush();
    return static_cast<bool>(f);
}

// Random bytes into a file, 1 MiB at a time.
void datei_schreiben(std::mt19937_64& g, const fs::path& p, std::uint64_t n) {
    std::vector<std::uint64_t> block(1 << 17);
    std::ofstream out(p, std::ios::binary);
    while (n) {
        for (auto& w : block) w = g();
        std::uint64_t k = std::min<std::uint64_t>(n, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(k));
        n -= k;
    }
}

// A few large clips and 300 small files.
void mischung_bauen(const fs::path& card, std::uint64_t bytes) {
    fs::create_directories(card / "DCIM/CLIPS");
    fs::create_directories(card / "DCIM/META");
    std::mt19937_64 g(42);
    const int gross = 4, klein = 300;
    const std::uint64_t klein_bytes = bytes / 10 / klein;
    const std::uint64_t gross_bytes = (bytes - klein_bytes * klein) / gross;
    for (int i = 0; i < gross; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "A%03d_C%03d.MOV", 1, i + 1);
        datei_schreiben(g, card / "DCIM/CLIPS" / name, gross_bytes);
    }
    for (int i = 0; i < klein; ++i)
        datei_schreiben(g, card / "DCIM/META" / ("M" + std::to_string(i) + ".XML"), klein_bytes);
}

// Stills or sound takes: 4-64 KB each, a thousand to a folder.
void kleine_bauen(const fs::path& card, int anzahl) {
    std::mt19937_64 g(43);
    std::uniform_int_distribution<std::uint64_t> groesse(4 * 1024, 64 * 1024);
    for (int i = 0; i < anzahl; ++i) {
        char ordner[32], name[32];
        std::snprintf(ordner, sizeof ordner, "DCIM/%03dCANON", 100 + i / 1000);
        std::snprintf(name, sizeof name, "IMG_%05d.CR3", i);
        if (i % 1000 == 0) fs::create_directories(card / ordner);
        datei_schreiben(g, card / ordner / name, groesse(g));
    }
}

void grosse_bauen(const fs::path& card, std::uint64_t bytes) {
    fs::create_directories(card / "CLIPS");
    std::mt19937_64 g(44);
    datei_schreiben(g, card / "CLIPS/A001_C001.MXF", bytes);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A queue between the floor's streams: any number of senders and takers.
// The last sender to finish closes it; `alle` takes whatever is waiting at
// once, so a flush joins every file that finished meanwhile.
template <class T>
class Strom {
public:
    explicit Strom(int sender) : sender_(sender) {}
    void senden(T v) {
        std::lock_guard l(m_);
        q_.push_back(std::move(v));
        cv_.notify_one();
    }
    void fertig() {
        std::lock_guard l(m_);
        if (--sender_ == 0) cv_.notify_all();
    }
    std::optional<T> nehmen() {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return !q_.empty() || sender_ == 0; });
        if (q_.empty()) return std::nullopt;
        T v = std::move(q_.front());
        q_.pop_front();
        return v;
    }
    std::vector<T> alle() {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return !q_.empty() || sender_ == 0; });
        std::vector<T> v(std::make_move_iterator(q_.begin()), std::make_move_iterator(q_.end()));
        q_.clear();
        return v;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<T> q_;
    int sender_;
};

// The disk's floor for a card: the least a copy with a read-back makes the
// disk do, every stream at once. The card's files are read in chunks; every
// chunk is written to each destination's copy of its file (the same files
// as on the card, in the same folders); every copy is flushed and read back.
// Flushes join: each destination flushes at once every file finished since
// its last flush. No hashing, no names checked, no history: whatever zib
// takes beyond this is its own cost. Done three ways, each below in a
// function of its own over what they share (`Boden`); the floor is
// whichever is fastest. Each returns the seconds, or the first failure.
enum class Weg { direkt, gepuffert, wie_zib };

constexpr std::uint64_t blockgroesse = 4096;  // what direct I/O aligns to
constexpr int tiefe = 4;                      // chunks in flight per stream

// Direct I/O takes whole blocks.
std::uint64_t rund(std::uint64_t n) {
    return std::max(blockgroesse, (n + blockgroesse - 1) / blockgroesse * blockgroesse);
}

// Opens with direct I/O, or without where the file system refuses it.
int direkt_oeffnen(const fs::path& p, int flags) {
    int fd = ::open(p.c_str(), flags | O_DIRECT | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EINVAL) fd = ::open(p.c_str(), flags | O_CLOEXEC, 0644);
    return fd;
}

// What the three ways share: the card cut into chunks, its reader, the
// buffers in flight, the flush, the first failure, and the run itself.
class Boden {
public:
    struct Ziel {
        std::once_flag auf;
        int fd = -1;
        int lese_fd = -1;  // the read-back's, with direct I/O
        std::atomic<std::uint64_t> zu_schreiben{0};  // chunks not yet written
        std::atomic<std::uint64_t> offen{0};         // chunks not yet read back, and the flush
    };
    struct Datei {
        fs::path quelle;
        fs::path rel;
        std::uint64_t groesse = 0;
        std::once_flag auf;
        int fd = -1;
        std::atomic<std::uint64_t> zu_lesen{0};
        std::vector<Ziel> ziele;
    };
    struct Stueck {
        std::size_t datei = 0;
        std::uint64_t off = 0, len = 0;
        std::uint8_t* puffer = nullptr;
        std::atomic<int> ziele_offen{0};
    };

    // Chunks of at most `stueck_max`; `je_ziel` threads read the card and
    // as many write and read back each copy.
    Boden(const fs::path& card, const std::vector<std::string>& files, const std::vector<fs::path>& ziele,
          std::uint64_t groesse, int threads)
        : dests(ziele), stueck_max(groesse), je_ziel(threads), dateien(files.size()) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            auto& d = dateien[i];
            d.quelle = files[i];
            d.rel = d.quelle.lexically_relative(card);
            d.groesse = fs::file_size(d.quelle);
            d.ziele = std::vector<Ziel>(dests.size());
            std::uint64_t off = 0;
            do {
                auto& s = stuecke.emplace_back();
                s.datei = i;
                s.off = off;
                s.len = std::min(stueck_max, d.groesse - off);
                off += s.len;
            } while (off < d.groesse);
            d.zu_lesen = (d.groesse + stueck_max - 1) / stueck_max + (d.groesse == 0);
            for (auto& z : d.ziele) {
                z.zu_schreiben = d.zu_lesen.load();
                z.offen = d.zu_lesen + 1;
            }
            for (auto& ziel : dests) ordner_.insert((ziel / "boden" / d.rel).parent_path());
        }
        for (std::size_t z = 0; z < dests.size(); ++z) {
            schreiben.push_back(std::make_unique<Strom<Stueck*>>(je_ziel));
            sichern.push_back(std::make_unique<Strom<Datei*>>(je_ziel));
        }
    }

    const std::vector<fs::path>& dests;
    const std::uint64_t stueck_max;
    const int je_ziel;
    std::vector<Datei> dateien;
    std::deque<Stueck> stuecke;
    // Per copy: the chunks read from the card, to its writers; its files
    // written whole, to its flush.
    std::vector<std::unique_ptr<Strom<Stueck*>>> schreiben;
    std::vector<std::unique_ptr<Strom<Datei*>>> sichern;

    fs::path ziel(const Datei& d, int z) const { return dests[static_cast<std::size_t>(z)] / "boden" / d.rel; }

    void scheitern(const std::string& was, const fs::path& p) {
        std::lock_guard l(fehler_m_);
        if (fehler_.empty()) fehler_ = p.native() + ": " + was + ": " + std::strerror(errno);
    }

    // Reads the card's chunks in turn and hands each to every copy's
    // writers, while at most `unterwegs_max` bytes are read and not yet
    // written everywhere. `oeffnen` opens a file of the card at its first
    // chunk.
    void karte_lesen(const std::function<int(std::size_t datei)>& oeffnen) {
        for (std::size_t i; (i = naechstes_++) < stuecke.size();) {
            auto& s = stuecke[i];
            auto& d = dateien[s.datei];
            s.puffer = puffer_nehmen(rund(s.len));
            std::call_once(d.auf, [&] {
                d.fd = oeffnen(s.datei);
                if (d.fd < 0) scheitern("open", d.quelle);
            });
            if (d.fd >= 0 && s.len > 0 &&
                ::pread(d.fd, s.puffer, rund(s.len), static_cast<off_t>(s.off)) < static_cast<ssize_t>(s.len))
                scheitern("read", d.quelle);
            if (--d.zu_lesen == 0 && d.fd >= 0) ::close(d.fd);
            s.ziele_offen = static_cast<int>(dests.size());
            for (auto& w : schreiben) w->senden(&s);
        }
        for (auto& w : schreiben) w->fertig();
    }

    // A copy's writer: `schreib` for every chunk the card hands it.
    void jedes_stueck(int z, const std::function<void(Datei&, Ziel&, Stueck&, const fs::path& ziel)>& schreib) {
        while (auto s = schreiben[static_cast<std::size_t>(z)]->nehmen()) {
            auto& d = dateien[(*s)->datei];
            schreib(d, d.ziele[static_cast<std::size_t>(z)], **s, ziel(d, z));
        }
    }

    // Writes a chunk through the page cache and starts its write-out at once.
    void durch_den_cache(Ziel& zd, const Stueck& s, const fs::path& ziel) {
        if (zd.fd < 0 || s.len == 0) return;
        if (::pwrite(zd.fd, s.puffer, s.len, static_cast<off_t>(s.off)) != static_cast<ssize_t>(s.len))
            scheitern("write", ziel);
        (void)::sync_file_range(zd.fd, static_cast<off_t>(s.off), static_cast<off_t>(s.len), SYNC_FILE_RANGE_WRITE);
    }

    // A chunk every copy has written: its buffer serves again.
    void geschrieben(Stueck& s) {
        if (--s.ziele_offen != 0) return;
        std::lock_guard l(budget_m_);
        frei_.push_back(s.puffer);
        unterwegs_ -= rund(s.len);
        budget_cv_.notify_all();
    }

    // Flushes a copy's finished files together, as often as any are
    // waiting, until its writers are done; `danach` for each after its flush.
    void flushen(int z, const std::function<void(Datei&)>& danach) {
        const auto zi = static_cast<std::size_t>(z);
        for (auto fertige = sichern[zi]->alle(); !fertige.empty(); fertige = sichern[zi]->alle()) {
            std::vector<int> fds;
            for (auto* d : fertige)
                if (d->ziele[zi].fd >= 0) fds.push_back(d->ziele[zi].fd);
            for (int e : platform::alle_fsync(fds))
                if (e) {
                    errno = e;
                    scheitern("flush", dests[zi] / "boden");
                }
            for (auto* d : fertige) danach(*d);
        }
    }

    // Closes a copy's file once it is written, flushed and read back:
    // whether this did.
    static bool schliessen(Ziel& z) {
        if (--z.offen != 0) return false;
        if (z.lese_fd != z.fd && z.lese_fd >= 0) ::close(z.lese_fd);
        if (z.fd >= 0) ::close(z.fd);
        return true;
    }

    // Times the card's readers and, for each copy, its writers, its
    // read-back and its flush, all at once; then removes the copies.
    std::expected<double, std::string> laufen(const std::function<int(std::size_t)>& oeffnen,
                                              const std::function<void(int)>& schreiber,
                                              const std::function<void(int)>& rueck,
                                              const std::function<void(int)>& flush) {
        auto t0 = Clock::now();
        for (auto& o : ordner_) fs::create_directories(o);
        std::vector<std::thread> threads;
        for (int i = 0; i < je_ziel; ++i) threads.emplace_back([&] { karte_lesen(oeffnen); });
        for (int z = 0; z < static_cast<int>(dests.size()); ++z) {
            for (int i = 0; i < je_ziel; ++i) {
                threads.emplace_back(schreiber, z);
                threads.emplace_back(rueck, z);
            }
            threads.emplace_back(flush, z);
        }
        for (auto& t : threads) t.join();
        double t = sekunden(t0, Clock::now());
        for (auto& d : dests) fs::remove_all(d / "boden");
        if (!fehler_.empty()) return std::unexpected(fehler_);
        return t;
    }

private:
    // Read from the card and not yet written to every destination.
    static constexpr std::uint64_t unterwegs_max = 8 * (32 << 20);

    // Chunk buffers are used again, as zib's are: a fresh mapping per chunk
    // would cost a page fault per 4 KB of card, which zib does not pay.
    std::uint8_t* puffer_nehmen(std::uint64_t len) {
        std::unique_lock l(budget_m_);
        budget_cv_.wait(l, [&] { return unterwegs_ == 0 || unterwegs_ + len <= unterwegs_max; });
        unterwegs_ += len;
        if (frei_.empty()) {
            puffer_alle_.emplace_back(std::aligned_alloc(blockgroesse, stueck_max), &std::free);
            return static_cast<std::uint8_t*>(puffer_alle_.back().get());
        }
        auto* p = frei_.back();
        frei_.pop_back();
        return p;
    }

    std::set<fs::path> ordner_;
    std::atomic<std::size_t> naechstes_{0};
    std::mutex fehler_m_;
    std::string fehler_;
    std::mutex budget_m_;
    std::condition_variable budget_cv_;
    std::uint64_t unterwegs_ = 0;
    std::vector<std::uint8_t*> frei_;
    std::vector<std::unique_ptr<void, decltype(&std::free)>> puffer_alle_;
};

// The direct and the buffered way read every chunk of a copy back as soon as
// it is written, `tiefe` chunks in flight per stream, in 32 MiB chunks:
// larger than zib's, fewer requests for the same bytes. A writer that has
// finished a file waits while 128 of its copy's files are still open,
// waiting for their flush or read-back; unbounded, a card of small files
// outran the flush by thousands of files and the floor ran out of file
// descriptors.
class Dahinter {
public:
    static constexpr std::uint64_t stueck = 32 << 20;

    explicit Dahinter(Boden& b) : b_(b), offen_(b.dests.size(), 0) {
        for (std::size_t z = 0; z < b.dests.size(); ++z)
            rueck_.push_back(std::make_unique<Strom<Boden::Stueck*>>(b.je_ziel));
    }

    // A copy's file was opened.
    void geoeffnet(int z) {
        std::lock_guard l(m_);
        ++offen_[static_cast<std::size_t>(z)];
    }

    // A way writes one chunk to a copy, opening its file at its first
    // (`geoeffnet`): whether it was the file's last.
    using Schreiben = std::function<bool(int z, Boden::Datei&, Boden::Ziel&, Boden::Stueck&, const fs::path& ziel)>;
    // After a chunk of the copy was read back.
    using Danach = std::function<void(Boden::Ziel&, const Boden::Stueck&)>;

    // The card read with direct I/O, each chunk written as `schreiben`
    // says and read back behind it.
    std::expected<double, std::string> laufen(const Schreiben& schreiben, const Danach& danach) {
        auto schreiber = [&](int z) {
            const auto zi = static_cast<std::size_t>(z);
            b_.jedes_stueck(z, [&](Boden::Datei& d, Boden::Ziel& zd, Boden::Stueck& s, const fs::path& ziel) {
                weiter(z, s, schreiben(z, d, zd, s, ziel));
            });
            rueck_[zi]->fertig();
            b_.sichern[zi]->fertig();
        };
        auto flush = [&](int z) {
            b_.flushen(z, [&](Boden::Datei& d) { zu(d.ziele[static_cast<std::size_t>(z)], z); });
        };
        return b_.laufen([&](std::size_t i) { return direkt_oeffnen(b_.dateien[i].quelle, O_RDONLY); }, schreiber,
                         [&](int z) { zurueck_lesen(z, danach); }, flush);
    }

private:
    // A chunk was written to the copy: on to its read-back, and the file to
    // its flush when that was its last chunk.
    void weiter(int z, Boden::Stueck& s, bool datei_fertig) {
        const auto zi = static_cast<std::size_t>(z);
        if (datei_fertig) b_.sichern[zi]->senden(&b_.dateien[s.datei]);
        rueck_[zi]->senden(&s);
        b_.geschrieben(s);
        // Every chunk of the files it counts is on its way to the read-back
        // and the flush by now, so the wait always ends.
        if (!datei_fertig) return;
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return offen_[zi] < offen_max; });
    }

    // Reads each chunk back with direct I/O as it comes, not looking at
    // what it reads.
    void zurueck_lesen(int z, const Danach& danach) {
        std::unique_ptr<void, decltype(&std::free)> abfall(std::aligned_alloc(blockgroesse, stueck), &std::free);
        while (auto s = rueck_[static_cast<std::size_t>(z)]->nehmen()) {
            auto& d = b_.dateien[(*s)->datei];
            auto& zd = d.ziele[static_cast<std::size_t>(z)];
            if (zd.lese_fd >= 0 && (*s)->len > 0 &&
                ::pread(zd.lese_fd, abfall.get(), rund((*s)->len), static_cast<off_t>((*s)->off)) <
                    static_cast<ssize_t>((*s)->len))
                b_.scheitern("read back", b_.ziel(d, z));
            if (danach) danach(zd, **s);
            zu(zd, z);
        }
    }

    // A chunk of the file was read back, or the file flushed.
    void zu(Boden::Ziel& zd, int z) {
        if (!Boden::schliessen(zd)) return;
        std::lock_guard l(m_);
        --offen_[static_cast<std::size_t>(z)];
        cv_.notify_all();
    }

    static constexpr int offen_max = 128;
    Boden& b_;
    std::vector<std::unique_ptr<Strom<Boden::Stueck*>>> rueck_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<int> offen_;
};

// Everything with direct I/O: the card read, each copy written (its blocks
// allocated beforehand) and read back.
std::expected<double, std::string> boden_direkt(const fs::path& card, const std::vector<std::string>& files,
                                                const std::vector<fs::path>& dests) {
    Boden b(card, files, dests, Dahinter::stueck, tiefe);
    Dahinter h(b);
    auto schreiben = [&](int z, Boden::Datei& d, Boden::Ziel& zd, Boden::Stueck& s, const fs::path& ziel) {
        std::call_once(zd.auf, [&] {
            h.geoeffnet(z);
            zd.fd = zd.lese_fd = direkt_oeffnen(ziel, O_RDWR | O_CREAT | O_TRUNC);
            if (zd.fd < 0) return b.scheitern("create", ziel);
            // Its blocks at once, so that writes into it need not extend it
            // one after another; where the file system cannot (no emulation
            // by writing zeros), it grows as it is written.
            if (d.groesse > 0 && ::fallocate(zd.fd, 0, 0, static_cast<off_t>(d.groesse)) != 0 && errno != EOPNOTSUPP)
                b.scheitern("allocate", ziel);
        });
        // Direct I/O writes whole blocks; the file is cut to its size after
        // its last chunk.
        const std::uint64_t len = rund(s.len);
        if (zd.fd >= 0 && s.len > 0 &&
            ::pwrite(zd.fd, s.puffer, len, static_cast<off_t>(s.off)) != static_cast<ssize_t>(len))
            b.scheitern("write", ziel);
        const bool fertig = --zd.zu_schreiben == 0;
        if (fertig && zd.fd >= 0 && d.groesse % blockgroesse && ::ftruncate(zd.fd, static_cast<off_t>(d.groesse)) != 0)
            b.scheitern("truncate", ziel);
        return fertig;
    };
    return h.laufen(schreiben, {});
}

// The card read with direct I/O; each copy written through the page cache,
// each chunk's write-out started at once, and read back with direct I/O,
// which first waits for that chunk to reach the disk; then it is dropped
// from the cache. On some disks the kernel's write-back is faster than
// direct writes.
std::expected<double, std::string> boden_gepuffert(const fs::path& card, const std::vector<std::string>& files,
                                                   const std::vector<fs::path>& dests) {
    Boden b(card, files, dests, Dahinter::stueck, tiefe);
    Dahinter h(b);
    auto schreiben = [&](int z, Boden::Datei&, Boden::Ziel& zd, Boden::Stueck& s, const fs::path& ziel) {
        // Through the page cache the kernel places the blocks itself.
        std::call_once(zd.auf, [&] {
            h.geoeffnet(z);
            zd.fd = ::open(ziel.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (zd.fd < 0) return b.scheitern("create", ziel);
            zd.lese_fd = direkt_oeffnen(ziel, O_RDONLY);
            if (zd.lese_fd < 0) b.scheitern("open", ziel);
        });
        b.durch_den_cache(zd, s, ziel);
        return --zd.zu_schreiben == 0;
    };
    auto vergessen = [](Boden::Ziel& zd, const Boden::Stueck& s) {
        if (zd.fd >= 0 && s.len > 0)
            (void)::posix_fadvise(zd.fd, static_cast<off_t>(s.off), static_cast<off_t>(s.len), POSIX_FADV_DONTNEED);
    };
    return h.laufen(schreiben, vergessen);
}

// The disk work in zib's own order and with its I/O: the card read on one
// thread through the page cache with read-ahead, its small files asked for
// ahead together; chunks of zib's size written on one thread per copy
// through the page cache, each chunk's write-out started at once and the
// chunk before it waited for and dropped; a file read back only whole,
// after its flush, with direct reads (a large file `tiefe` reads in flight
// on io_uring), while the next files are written. On a disk that does
// better writing and reading in long runs than side by side this beats
// reading each chunk right behind its write.
std::expected<double, std::string> boden_wie_zib(const fs::path& card, const std::vector<std::string>& files,
                                                 const std::vector<fs::path>& dests) {
    const std::uint64_t stueck = offload::chunk_groesse;
    Boden b(card, files, dests, stueck, 1);

    // The small files ahead of the one opened are asked for together.
    std::size_t vorgemerkt = 0;
    auto voraus = [&](std::size_t jetzt) {
        constexpr std::size_t voraus_dateien = 64;
        constexpr std::uint64_t voraus_hoechstens = 64ull << 20;
        std::uint64_t bytes = 0;
        vorgemerkt = std::max(vorgemerkt, jetzt + 1);
        for (std::size_t i = jetzt + 1; i < b.dateien.size() && i < jetzt + voraus_dateien; ++i) {
            if (b.dateien[i].groesse > stueck) break;
            bytes += b.dateien[i].groesse;
            if (bytes > voraus_hoechstens) break;
            if (i < vorgemerkt) continue;
            vorgemerkt = i + 1;
            int fd = ::open(b.dateien[i].quelle.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
                ::close(fd);
            }
        }
    };
    auto oeffnen = [&](std::size_t i) {
        int fd = ::open(b.dateien[i].quelle.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        voraus(i);
        return fd;
    };

    // A copy's writer waits for the flush once 64 of its files are
    // unflushed, as zib flushes in batches; flushed files go on to the
    // read-back whole.
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> ungesichert(dests.size(), 0);
    std::vector<std::unique_ptr<Strom<Boden::Datei*>>> gesichert;
    for (std::size_t z = 0; z < dests.size(); ++z) gesichert.push_back(std::make_unique<Strom<Boden::Datei*>>(1));

    auto schreiben = [&](int z) {
        const auto zi = static_cast<std::size_t>(z);
        b.jedes_stueck(z, [&](Boden::Datei& d, Boden::Ziel& zd, Boden::Stueck& s, const fs::path& ziel) {
            // Opened for the read-back only when it comes.
            std::call_once(zd.auf, [&] {
                zd.fd = ::open(ziel.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (zd.fd < 0) b.scheitern("create", ziel);
            });
            b.durch_den_cache(zd, s, ziel);
            if (zd.fd >= 0 && s.off > 0) platform::hinaus_und_vergessen(zd.fd, s.off - stueck, stueck);
            if (--zd.zu_schreiben == 0) {
                b.sichern[zi]->senden(&d);
                std::unique_lock l(m);
                ++ungesichert[zi];
                cv.wait(l, [&] { return ungesichert[zi] < 64; });
            }
            Boden::schliessen(zd);
            b.geschrieben(s);
        });
        b.sichern[zi]->fertig();
    };
    auto flush = [&](int z) {
        const auto zi = static_cast<std::size_t>(z);
        b.flushen(z, [&](Boden::Datei& d) {
            // Closed after its flush, as zib does: the read-back may be
            // many files behind.
            auto& zd = d.ziele[zi];
            if (zd.fd >= 0) {
                platform::drop_cache(zd.fd);
                ::close(zd.fd);
                zd.fd = -1;
            }
            gesichert[zi]->senden(&d);
            std::lock_guard l(m);
            --ungesichert[zi];
            cv.notify_all();
        });
        gesichert[zi]->fertig();
    };
    // A whole file after its flush, in zib's chunks; a large one with
    // `tiefe` reads in flight on the ring, as zib reads it back.
    auto zurueck = [&](int z) {
        std::vector<std::unique_ptr<void, decltype(&std::free)>> abfall;
        for (int i = 0; i < tiefe; ++i) abfall.emplace_back(std::aligned_alloc(blockgroesse, stueck), &std::free);
        auto ring = platform::Lesering::oeffnen(tiefe);
        while (auto d = gesichert[static_cast<std::size_t>(z)]->nehmen()) {
            auto& zd = (*d)->ziele[static_cast<std::size_t>(z)];
            const std::uint64_t groesse = (*d)->groesse;
            zd.lese_fd = direkt_oeffnen(b.ziel(**d, z), O_RDONLY);
            bool ok = zd.lese_fd >= 0;
            if (ok && ring && groesse > stueck) {
                std::uint64_t naechster = 0, gestellt = 0, genommen = 0;
                auto nachlegen = [&] {
                    bool neu = false;
                    for (; naechster < groesse && gestellt - genommen < tiefe; ++gestellt, neu = true) {
                        const std::uint64_t len = std::min(stueck, rund(groesse - naechster));
                        ring->lesen(zd.lese_fd, abfall[gestellt % tiefe].get(), len, naechster, len);
                        naechster += len;
                    }
                    if (neu) ring->abschicken();
                };
                for (nachlegen(); ok && genommen < gestellt; ++genommen, nachlegen()) {
                    auto [len, ergebnis] = ring->warten();
                    ok = len != platform::Lesering::kein_lesen && ergebnis > 0;
                }
                // The reads still out are waited for, their buffers are used again.
                for (; genommen < gestellt; ++genommen) ring->warten();
            } else {
                for (std::uint64_t off = 0; ok && off < groesse; off += stueck)
                    ok = ::pread(zd.lese_fd, abfall[0].get(), std::min(stueck, rund(groesse - off)),
                                 static_cast<off_t>(off)) > 0;
            }
            if (!ok) b.scheitern("read back", b.ziel(**d, z));
            Boden::schliessen(zd);
        }
    };
    return b.laufen(oeffnen, schreiben, zurueck, flush);
}

std::expected<double, std::string> boden(const fs::path& card, const std::vector<std::string>& files,
                                         const std::vector<fs::path>& dests, Weg weg) {
    switch (weg) {
        case Weg::direkt: return boden_direkt(card, files, dests);
        case Weg::gepuffert: return boden_gepuffert(card, files, dests);
        case Weg::wie_zib: break;
    }
    return boden_wie_zib(card, files, dests);
}

// MB/s (10^6 bytes) of one algorithm on this thread, hashing one block of
// the given size again and again, each time as a whole input, as the
// reference tools do. `schnellste`: the fastest of three timed runs, the
// figure `xxhsum -b` gives for itself; otherwise the average over one run,
// as `openssl speed` gives it.
double zib_tempo(std::optional<Algo> algo, std::size_t block, bool schnellste) {
    // Page-aligned, like the copy's chunks.
    platform::Puffer puffer(block);
    std::span<const std::uint8_t> buf(puffer.data(), puffer.size());
    std::mt19937 g(1);
    for (std::size_t i = 0; i < puffer.size(); ++i) puffer.data()[i] = static_cast<std::uint8_t>(g());
    auto ein_lauf = [&](double sekunden_lang) {
        std::uint64_t bytes = 0;
        auto start = Clock::now();
        double dauer = 0;
        while (dauer < sekunden_lang) {
            for (int i = 0; i < 8; ++i) {
                if (algo) {
                    auto r = pruefsumme::Rechner::neu({*algo});
                    r.update(buf);
                    (void)std::move(r).fertig();
                } else {
                    offload::Hashwerk w({}, false);
                    w.update(buf);
                    (void)w.fertig();
                }
            }
            bytes += 8 * buf.size();
            dauer = sekunden(start, Clock::now());
        }
        return static_cast<double>(bytes) / dauer / 1e6;
    };
    if (!schnellste) return ein_lauf(0.6);
    double best = 0;
    for (int i = 0; i < 3; ++i) best = std::max(best, ein_lauf(0.5));
    return best;
}

// xxhsum's own benchmark; it counts in MiB, converted here to MB (10^6).
// Without a block size it uses its default sample of 100 KB.
std::map<std::string, double> xxhsum_tempo(std::optional<std::string> block = std::nullopt) {
    std::map<std::string, double> out;
    std::vector<std::string> argv{"xxhsum", "-b1,3,5,11"};
    if (block) argv.push_back("-B" + *block);
    auto r = platform::run(argv, {.timeout = std::chrono::minutes(2)});
    if (!r) return out;
    std::string text = r->out + r->err;
    std::replace(text.begin(), text.end(), '\r', '\n');
    std::regex re(R"(\d+#(\S+)\s*:.*\(\s*([\d.]+) MB/s\))");
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it)
        out[(*it)[1]] = std::stod((*it)[2]) * 1.048576;
    return out;
}

double openssl_tempo(const std::string& algo) {
    auto r = platform::run({"openssl", "speed", "-seconds", "1", "-bytes", "8388608", "-evp", algo},
                           {.timeout = std::chrono::minutes(1)});
    if (!r || !r->ok()) return 0;
    std::regex re("\\n" + algo + R"(\s+([\d.]+)k)");
    std::smatch m;
    if (!std::regex_search(r->out, m, re)) return 0;
    return std::stod(m[1]) * 1000 / 1e6;
}

std::vector<std::string> dateien(const fs::path& root) {
    std::vector<std::string> out;
    for (auto& f : offload::card_files(root)) out.push_back(f.native());
    return out;
}

bool werkzeug(const std::vector<std::string>& argv) {
    auto r = platform::run(argv, {.timeout = std::chrono::hours(2)});
    if (!r || !r->ok()) {
        std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), r ? r->err.c_str() : r.error().c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t size_mb = 2000;
    int kleine = 20000, runs = 5;
    std::vector<fs::path> dests;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--size-mb" && i + 1 < argc) size_mb = std::stoull(argv[++i]);
        else if (a == "--small-files" && i + 1 < argc) kleine = std::stoi(argv[++i]);
        else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::stoi(argv[++i]));
        else if (a == "--dest" && i + 1 < argc) dests.emplace_back(argv[++i]);
        else if (a == "--keep") keep = true;
        else {
            std::fprintf(stderr,
                         "usage: %s [--size-mb N] [--small-files N] [--runs N] [--dest DIR]... [--keep]\n",
                         argv[0]);
            return 2;
        }
    }
    fs::path tmp = fs::temp_directory_path() / ("zib-bench-" + std::to_string(::getpid()));
    while (dests.size() < 2) dests.push_back(tmp / ("dest" + std::to_string(dests.size() + 1)));
    dests.resize(2);
    for (auto& d : dests) fs::create_directories(d);

    // Hashing, one core each. Each algorithm is compared with its reference
    // tool at the tool's block size: `xxhsum -b` hashes a 100 KB sample,
    // `openssl speed` is asked for 8 MiB blocks like the copy's chunks. Tool
    // and zib take turns, three rounds, and the medians are compared.
    std::printf("hashing, single core (MB/s = 10^6 bytes/s), median of 3 alternating rounds:\n");
    struct Zeile {
        const char* name;
        std::optional<Algo> algo;
        const char* tool_name;
        std::size_t block;
        std::vector<double> tool, zib;
    };
    const std::size_t klein = 102400, gross = offload::chunk_groesse;
    std::vector<Zeile> zeilen{
        {"XXH3-64", std::nullopt, "xxhsum -b", klein, {}, {}},
        {"XXH32", Algo::xxh32, "xxhsum -b", klein, {}, {}},
        {"XXH64", Algo::xxh64, "xxhsum -b", klein, {}, {}},
        {"XXH128", Algo::xxh128, "xxhsum -b", klein, {}, {}},
        {"MD5", Algo::md5, "openssl speed", gross, {}, {}},
        {"SHA-1", Algo::sha1, "openssl speed", gross, {}, {}},
        {"SHA-256", Algo::sha256, "openssl speed", gross, {}, {}},
        {"SHA-512", Algo::sha512, "openssl speed", gross, {}, {}},
    };
    const std::map<std::string, std::string> xx_name{
        {"XXH3-64", "XXH3_64b"}, {"XXH32", "XXH32"}, {"XXH64", "XXH64"}, {"XXH128", "XXH128"}};
    const std::map<std::string, std::string> ssl_name{
        {"MD5", "md5"}, {"SHA-1", "sha1"}, {"SHA-256", "sha256"}, {"SHA-512", "sha512"}};
    for (int runde = 0; runde < 3; ++runde) {
        auto xx = xxhsum_tempo();
        for (auto& z : zeilen) {
            auto x = xx_name.find(z.name);
            z.tool.push_back(x != xx_name.end() ? xx[x->second] : openssl_tempo(ssl_name.at(z.name)));
            z.zib.push_back(zib_tempo(z.algo, z.block, x != xx_name.end()));
        }
    }
    double hash_ratio = 1e9;
    for (auto& z : zeilen) {
        double tool = median(z.tool), zib = median(z.zib);
        const char* groesse = z.block == klein ? "100 KB" : "8 MiB ";
        if (tool > 0) {
            hash_ratio = std::min(hash_ratio, zib / tool);
            std::printf("  %-8s %s  zib %9.0f   %-13s %9.0f   ratio %.2f\n", z.name, groesse, zib, z.tool_name,
                        tool, zib / tool);
        } else {
            std::printf("  %-8s %s  zib %9.0f   %-13s (not measured)\n", z.name, groesse, zib, z.tool_name);
        }
    }

    if (!caches_leeren())
        std::printf("note: cannot drop the page cache (needs root); figures include cached reads\n");

    struct Karte {
        const char* name;
        std::function<void(const fs::path&)> bauen;
    };
    std::vector<Karte> karten{
        {"mix", [&](const fs::path& p) { mischung_bauen(p, size_mb * 1000 * 1000); }},
        {"small files", [&](const fs::path& p) { kleine_bauen(p, kleine); }},
        {"one large file", [&](const fs::path& p) { grosse_bauen(p, size_mb * 1000 * 1000); }},
    };
    auto aufraeumen = [&] {
        for (auto& d : dests) fs::remove_all(d / "run");
        ::sync();
    };
    double floor_ratio = 0, copy_ratio = 0;
    for (auto& k : karten) {
        fs::path source = tmp / "source";
        fs::remove_all(source);
        k.bauen(source);
        auto files = dateien(source);
        std::uint64_t bytes = 0;
        for (auto& f : files) bytes += fs::file_size(f);
        double mb = static_cast<double>(bytes) / 1e6;
        std::printf("card \"%s\": %zu files, %.0f MB; destinations %s and %s\n", k.name, files.size(), mb,
                    dests[0].c_str(), dests[1].c_str());
        std::fflush(stdout);

        std::vector<double> t_zib, t_tools, t_boden, t_boden_gepuffert, t_boden_zib;
        for (int lauf = 0; lauf < runs; ++lauf) {
            aufraeumen();
            caches_leeren();
            auto t0 = Clock::now();
            auto r = offload::offload_intern(source, dests[0] / "run", {dests[1] / "run"}, {});
            t_zib.push_back(sekunden(t0, Clock::now()));
            if (!r) {
                std::fprintf(stderr, "zib failed: %s\n", r.error().c_str());
                return 1;
            }

            aufraeumen();
            caches_leeren();
            t0 = Clock::now();
            for (auto& d : dests)
                if (!werkzeug({"cp", "-r", source.native(), (d / "run").native()})) return 1;
            werkzeug({"sync"});
            caches_leeren();
            std::vector<std::string> alle = files;
            for (auto& d : dests)
                for (auto& f : dateien(d / "run")) alle.push_back(f);
            // In parts, so that no command line grows past the system's limit.
            for (std::size_t i = 0; i < alle.size(); i += 4000) {
                std::vector<std::string> xxh{"xxhsum", "-H3"};
                xxh.insert(xxh.end(), alle.begin() + static_cast<std::ptrdiff_t>(i),
                           alle.begin() + static_cast<std::ptrdiff_t>(std::min(alle.size(), i + 4000)));
                if (!werkzeug(xxh)) return 1;
            }
            t_tools.push_back(sekunden(t0, Clock::now()));

            // The floor's three ways, taking turns which goes first.
            for (int i = 0; i < 3; ++i) {
                const Weg weg = std::array{Weg::direkt, Weg::gepuffert, Weg::wie_zib}[(i + lauf) % 3];
                aufraeumen();
                caches_leeren();
                auto b = boden(source, files, dests, weg);
                if (!b) {
                    std::fprintf(stderr, "floor failed: %s\n", b.error().c_str());
                    return 1;
                }
                (weg == Weg::direkt ? t_boden : weg == Weg::gepuffert ? t_boden_gepuffert : t_boden_zib).push_back(*b);
            }
            std::printf("  run %d: zib %.2f s, tools %.2f s, floor direct %.2f s, buffered %.2f s, "
                        "zib's way %.2f s\n",
                        lauf + 1, t_zib.back(), t_tools.back(), t_boden.back(), t_boden_gepuffert.back(),
                        t_boden_zib.back());
            std::fflush(stdout);
        }
        aufraeumen();
        // The floor is the fastest of its three ways on this machine.
        double z = median(t_zib), t = median(t_tools), bd = median(t_boden), bg = median(t_boden_gepuffert),
               bz = median(t_boden_zib);
        double b = std::min({bd, bg, bz});
        std::printf("  median: zib %.2f s (%.0f MB/s of card), tools %.2f s, floor %.2f s "
                    "(direct %.2f s, buffered %.2f s, zib's way %.2f s); zib/tools %.2f, zib/floor %.2f\n",
                    z, mb / z, t, b, bd, bg, bz, z / t, z / b);
        copy_ratio = std::max(copy_ratio, z / t);
        floor_ratio = std::max(floor_ratio, z / b);
    }
    if (!keep) fs::remove_all(tmp);

    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    std::printf("peak memory: %.0f MB\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
    std::printf("floor ratio zib/floor: %.2f\n", floor_ratio);
    std::printf("copy ratio zib/tools: %.2f\n", copy_ratio);
    std::printf("hash ratio zib/fastest: %.2f\n", hash_ratio);
    return 0;
}
