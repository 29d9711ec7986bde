#pragma once
// The pieces the copy and the read-back share: immutable chunks passed by
// reference, bounded queues between threads, and the hashing of one file's
// bytes with the slow algorithms side by side, so that a copy with MD5 or
// SHA-512 runs at the speed of its slowest algorithm rather than their sum.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "offload/pruefsumme.h"
#include "platform/datei.h"

namespace zib::offload {

inline constexpr std::size_t chunk_groesse = 8 * 1024 * 1024;
inline constexpr std::size_t queue_tiefe = 4;

struct Chunk {
    Chunk() = default;
    explicit Chunk(platform::Puffer p) : puffer(std::move(p)) {}
    platform::Puffer puffer{chunk_groesse};
    std::size_t len = 0;
    std::span<const std::uint8_t> bytes() const { return {puffer.data(), len}; }
};
using ChunkPtr = std::shared_ptr<const Chunk>;

// One sender, one receiver. The sender closing is the end of the data; the
// receiver closing (it ended, well or badly) makes every later send fail
// at once, so a reader never waits on a thread that is gone.
template <class T>
class Warteschlange {
public:
    explicit Warteschlange(std::size_t kapazitaet) : kap_(kapazitaet) {}

    bool senden(T v) {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return q_.size() < kap_ || zu_empfang_; });
        if (zu_empfang_) return false;
        q_.push_back(std::move(v));
        cv_.notify_all();
        return true;
    }
    std::optional<T> empfangen() {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return !q_.empty() || zu_senden_; });
        if (q_.empty()) return std::nullopt;
        T v = std::move(q_.front());
        q_.pop_front();
        cv_.notify_all();
        return v;
    }
    void sender_schliessen() {
        std::lock_guard l(m_);
        zu_senden_ = true;
        cv_.notify_all();
    }
    void empfaenger_schliessen() {
        std::lock_guard l(m_);
        zu_empfang_ = true;
        q_.clear();
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<T> q_;
    std::size_t kap_;
    bool zu_senden_ = false;
    bool zu_empfang_ = false;
};

// What hashing one file yields.
struct HashErgebnis {
    std::uint64_t xxh3 = 0;
    pruefsumme::Ergebnis hashes;  // in the order of the algorithm list
    std::uint64_t bytes = 0;      // how many bytes were hashed
};

// Points where tests can break a running copy the way real faults do. They
// travel with the copy's options; empty in the program.
struct Testhaken {
    std::function<void(std::uint64_t gelesen)> im_leser;  // before each read of a source file
    std::function<void()> im_writer;   // before each chunk a writer writes
    std::function<void()> im_hasher;   // before each chunk a hasher of the copy takes
    std::function<void(const std::string& quelle)> vor_pruefung;  // after a file's copy
};

// Starts a thread for the copy. A system that refuses one (a process or
// memory limit) gives the sentence for the user instead of an exception, and
// `t` stays empty.
std::optional<std::string> thread_starten(std::thread& t, std::function<void()> arbeit);

// Hashes one file's bytes: XXH3-64 always, plus the algorithm list. With
// `threads`, every slow algorithm (MD5, SHA-1, SHA-256, one SHA-512 pass for
// SHA-512 and C4) runs on a thread of its own over the same chunks;
// otherwise everything runs on the caller's thread through `update`.
// `vor_chunk` runs before each chunk a lane takes (a test's hook).
class Hashwerk {
public:
    Hashwerk(const std::vector<pruefsumme::Algo>& algos, bool threads, std::function<void()> vor_chunk = {});
    ~Hashwerk();
    Hashwerk(const Hashwerk&) = delete;
    Hashwerk& operator=(const Hashwerk&) = delete;

    // Set when a lane's thread could not start: sending then fails and
    // fertig() gives this sentence.
    const std::optional<std::string>& startfehler() const { return startfehler_; }

    // Whether more than one lane would run: the caller then hands chunks
    // rather than a single reused buffer.
    static bool braucht_threads(const std::vector<pruefsumme::Algo>& algos);

    // Threaded: hands the chunk to every lane, waiting while a lane's queue
    // is full. False when a lane has ended.
    bool senden(const ChunkPtr& chunk);
    // Unthreaded.
    void update(std::span<const std::uint8_t> bytes);
    // Ends the file's data, waits for the lanes and assembles the results
    // in list order. "Checksum thread crashed" when a lane failed. The
    // lanes stay up for the next file, which starts from empty states; the
    // destructor ends them.
    std::expected<HashErgebnis, std::string> fertig();

private:
    struct Bahn;
    std::vector<pruefsumme::Algo> algos_;
    std::vector<std::unique_ptr<Bahn>> bahnen_;
    bool threads_;
    bool kaputt_ = false;
    std::uint64_t dateien_ = 0;  // files ended so far
    std::uint64_t bytes_ = 0;
    std::optional<std::string> startfehler_;
};

}  // namespace zib::offload
