/*
 * Computes the checksums of one file after another in up to five lanes, each a Bahn with its own
 * hash states. With threads, senden() puts the same shared chunk into each lane's bounded queue,
 * and fertig() sends a null chunk as the end of the file, waits for the lanes and gathers their
 * results in list order. Without threads a single lane holds all algorithms and update() feeds it
 * on the caller's thread. The constructor fixes the mode: senden() needs the queues that only the
 * threaded mode creates.
 */
#include "offload/hashwerk.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "offload/xxh3.h"
#include "platform/errors.h"

namespace zib::offload {

using pruefsumme::Algo;

std::optional<std::string> thread_starten(std::thread& t, std::function<void()> arbeit) {
    try {
        t = std::thread(std::move(arbeit));
        return std::nullopt;
    } catch (const std::system_error& e) {
        return fmt::format(
            "zib could not start a thread for the copy ({}) – close other programs, then insert "
            "the card again",
            platform::os_error(e.code().value()));
    }
}

namespace {

// The lane an algorithm's bytes go through; the xxHash family is cheap next
// to XXH3-64 and shares its lane.
int bahn_von(Algo a) {
    // The result is also the index into the constructor's five lists. C4 goes with SHA-512 because
    // a C4 ID is an encoded SHA-512 digest.
    switch (a) {
        case Algo::md5: return 1;
        case Algo::sha1: return 2;
        case Algo::sha256: return 3;
        case Algo::sha512:
        case Algo::c4: return 4;
        default: return 0;
    }
}

std::vector<std::uint8_t> unhex(const std::string& s) {
    std::vector<std::uint8_t> out(s.size() / 2);
    // Takes lower-case digits only: "ff" gives 15 * 16 + 15 = 255.
    auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(v(s[2 * i]) * 16 + v(s[2 * i + 1]));
    return out;
}

}  // namespace

// One lane. In threaded mode its hash states belong to the lane's thread; `ergebnis` and
// `xxh3_wert` may be read by the caller once warten() has seen the file counted, as the count is
// raised under `m` after they are written, and they then stay put until the next file ends.
struct Hashwerk::Bahn {
    int nummer;
    std::vector<Algo> algos;  // distinct, in first-seen order; sha512 for lane 4
    std::optional<xxh::Xxh3> xxh3;
    std::optional<pruefsumme::Rechner> rechner;
    pruefsumme::Ergebnis ergebnis;
    std::uint64_t xxh3_wert = 0;

    std::unique_ptr<Warteschlange<ChunkPtr>> queue;
    std::thread thread;
    std::atomic<bool> gescheitert{false};
    // Files this lane has finished; a lane that ended counts no more.
    std::mutex m;
    std::condition_variable cv;
    std::uint64_t erledigt = 0;
    bool beendet = false;
    std::function<void()> vor_chunk;

    Bahn(int n, std::vector<Algo> a, std::function<void()> vor)
        : nummer(n), algos(std::move(a)), vor_chunk(std::move(vor)) {
        neu_beginnen();
    }
    // Closing the sender makes empfangen() return none once the queue is drained; without it
    // join() would wait forever on an idle lane.
    ~Bahn() {
        if (thread.joinable()) {
            if (queue) queue->sender_schliessen();
            thread.join();
        }
    }
    void neu_beginnen() {
        if (nummer == 0) xxh3.emplace();
        rechner.emplace(pruefsumme::Rechner::neu(algos));
    }
    void update(std::span<const std::uint8_t> b) {
        if (xxh3) xxh3->update(b.data(), b.size());
        rechner->update(b);
    }
    void abschliessen() {
        if (xxh3) xxh3_wert = xxh3->digest64();
        // fertig() uses up the Rechner, so neu_beginnen() has to follow before the next update().
        ergebnis = std::move(*rechner).fertig();
        rechner.reset();
    }
    // An empty chunk ends a file: the lane keeps its results and starts
    // afresh for the next one, on the same thread.
    std::optional<std::string> starten() {
        queue = std::make_unique<Warteschlange<ChunkPtr>>(queue_tiefe);
        return thread_starten(thread, [this] {
            try {
                // Two different ends: no value at all means the sender has closed and the thread
                // leaves, a value holding a null pointer means one file is over.
                while (auto c = queue->empfangen()) {
                    if (!*c) {
                        abschliessen();
                        neu_beginnen();
                        std::lock_guard l(m);
                        ++erledigt;
                        cv.notify_all();
                        continue;
                    }
                    if (vor_chunk) vor_chunk();
                    update((*c)->bytes());
                }
            } catch (...) {
                gescheitert = true;
            }
            // Reached after an exception as well. Closing the receiver wakes a sender stuck on a
            // full queue, and `beendet` wakes a caller in warten(); without either, a dead lane
            // would hang the copy.
            queue->empfaenger_schliessen();
            std::lock_guard l(m);
            beendet = true;
            cv.notify_all();
        });
    }
    // Waits until the lane has finished file `n` (counted from 1); false
    // when it ended first.
    bool warten(std::uint64_t n) {
        std::unique_lock l(m);
        cv.wait(l, [&] { return erledigt >= n || beendet; });
        return erledigt >= n;
    }
};

bool Hashwerk::braucht_threads(const std::vector<Algo>& algos) {
    return std::any_of(algos.begin(), algos.end(), [](Algo a) { return bahn_von(a) != 0; });
}

Hashwerk::Hashwerk(const std::vector<Algo>& algos, bool threads, std::function<void()> vor_chunk)
    : algos_(algos), threads_(threads) {
    std::vector<Algo> je_bahn[5];
    for (Algo a : algos) {
        int b = bahn_von(a);
        // C4 is computed as SHA-512 and encoded in fertig(). A list of MD5, SHA-512 and C4 thus
        // gives lane 1 MD5 and lane 4 one SHA-512 pass, with lane 0 running for XXH3-64 alone.
        Algo rechnen = b == 4 ? Algo::sha512 : a;
        auto& v = je_bahn[b];
        if (std::find(v.begin(), v.end(), rechnen) == v.end()) v.push_back(rechnen);
    }
    if (!threads_) {
        // One lane computes everything in list order, as a plain Rechner would.
        std::vector<Algo> alle;
        for (auto& v : je_bahn) alle.insert(alle.end(), v.begin(), v.end());
        bahnen_.push_back(std::make_unique<Bahn>(0, std::move(alle), std::move(vor_chunk)));
        return;
    }
    for (int b = 0; b < 5; ++b)
        if (b == 0 || !je_bahn[b].empty())
            bahnen_.push_back(std::make_unique<Bahn>(b, std::move(je_bahn[b]), vor_chunk));
    // Stops at the first failure. Lanes after it have no queue yet, which is why senden() and
    // fertig() look at startfehler_ before they touch one.
    for (auto& b : bahnen_)
        if ((startfehler_ = b->starten())) break;
}

// Defined here because destroying the unique_ptrs needs the complete Bahn.
Hashwerk::~Hashwerk() = default;

bool Hashwerk::senden(const ChunkPtr& chunk) {
    if (startfehler_) return false;
    bytes_ += chunk->len;
    // A refusal part-way leaves the earlier lanes with a chunk the later ones lack; the file's
    // result is lost then, and fertig() reports the ended lane.
    for (auto& b : bahnen_)
        if (!b->queue->senden(chunk)) return false;
    return true;
}

void Hashwerk::update(std::span<const std::uint8_t> bytes) {
    bytes_ += bytes.size();
    bahnen_[0]->update(bytes);
}

std::expected<HashErgebnis, std::string> Hashwerk::fertig() {
    if (startfehler_) return std::unexpected(*startfehler_);
    // Stays set for good, as an ended lane is not started again.
    if (kaputt_) return std::unexpected(std::string("Checksum thread crashed"));
    bool crashed = false;
    if (threads_) {
        ++dateien_;
        // All lanes get the end marker before the first wait, so they finish side by side. A
        // refused send needs no handling: warten() returns false for that lane.
        for (auto& b : bahnen_) b->queue->senden(nullptr);
        for (auto& b : bahnen_)
            if (!b->warten(dateien_)) crashed = true;
    } else {
        bahnen_[0]->abschliessen();
        bahnen_[0]->neu_beginnen();
    }
    if (crashed) {
        kaputt_ = true;
        return std::unexpected(std::string("Checksum thread crashed"));
    }

    HashErgebnis r;
    r.xxh3 = bahnen_[0]->xxh3_wert;
    r.bytes = bytes_;
    auto wert = [&](Algo rechnen) -> const std::string& {
        for (auto& b : bahnen_)
            for (auto& [a, text] : b->ergebnis)
                if (a == rechnen) return text;
        static const std::string leer;
        return leer;
    };
    for (Algo a : algos_) {
        if (a == Algo::c4) {
            // 128 hex digits become the 64 bytes that the fixed-size span requires.
            auto d = unhex(wert(Algo::sha512));
            r.hashes.emplace_back(a, mhl::c4_kodieren(std::span<const std::uint8_t, 64>(d.data(), 64)));
        } else {
            r.hashes.emplace_back(a, wert(a));
        }
    }
    // The byte count starts over for the next file, like the hash states.
    bytes_ = 0;
    return r;
}

}  // namespace zib::offload
