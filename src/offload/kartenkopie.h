#pragma once
// The threads that live as long as one card's copy: a writer per
// destination and a read-back reader per destination. Starting and joining
// them per file cost more than copying a small file; they take one file
// after another instead, and each file still ends on its own: flushed by its
// writer, then read back from the medium.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "offload/hashwerk.h"
#include "offload/lesen.h"
#include "platform/datei.h"

namespace zib::offload {

// What a writer is handed at once; the parts in this order.
struct Schreibauftrag {
    std::optional<platform::Datei> datei;  // a new file begins
    std::filesystem::path ziel;
    ChunkPtr chunk;                         // bytes of the current file
    bool ende = false;                      // the current file ends
    bool sichern = false;                   // flush and close the files ended
};

// One destination's writer. Per file: `beginnen` with the opened target,
// chunks through `senden`, then `beenden`; the writer writes them and lets
// the kernel write behind without filling the page cache. Files ended wait,
// open, until `sichern` flushes them to the medium together: one flush after
// another on the same journal costs little, one per small file a lot.
// `warten` tells how the files and flushes asked for so far ended. Nobody
// needs to wait for a file before the next: a small file goes to the writer
// in one hand-off, and its failure is found at the next file or the flush,
// with the file it belongs to.
class Schreiber {
public:
    // `im_writer` runs before each chunk is written (a test's hook).
    explicit Schreiber(std::function<void()> im_writer = {}) : im_writer_(std::move(im_writer)) {}
    ~Schreiber();
    Schreiber(const Schreiber&) = delete;
    Schreiber& operator=(const Schreiber&) = delete;

    std::optional<std::string> starten();

    // False once the writer has ended (a write failed or it crashed): the
    // reader then stops at once and `warten` says why.
    bool beginnen(platform::Datei datei, std::filesystem::path ziel);
    bool senden(const ChunkPtr& chunk);
    void beenden();
    void sichern();

    // Waits until every file begun is written and every flush asked for is
    // done, or the writer ended: nothing, the write or flush error, or
    // "Writer thread crashed".
    std::optional<std::string> warten();
    // After `warten` gave an error: the file it belongs to, counted from 1
    // in the order the files were begun.
    std::uint64_t fehler_bei();
    // Whether the writer has already failed, without waiting.
    bool gescheitert();

private:
    using Auftrag = Schreibauftrag;
    void arbeiten();
    void schreiben(int fd, const Chunk& c);
    bool weitergeben();

    std::function<void()> im_writer_;
    // What goes to the writer next, held back until the next call shows
    // whether the file ends with it, so that a small file is one hand-off.
    std::optional<Auftrag> naechster_;
    Warteschlange<Auftrag> queue_{queue_tiefe};
    std::thread thread_;
    // Written by the writer's thread, read after `warten`.
    std::mutex m_;
    std::condition_variable cv_;
    std::uint64_t begonnen_ = 0, erledigt_ = 0;
    std::uint64_t angefordert_ = 0, gesichert_ = 0;
    bool beendet_ = false;
    bool crashed_ = false;
    std::optional<std::string> fehler_;
    std::uint64_t fehler_bei_ = 0;
    // The writer thread's own state.
    platform::Datei datei_;
    std::filesystem::path ziel_;
    std::uint64_t nummer_ = 0;  // of the current file
    struct Ungesichert {
        platform::Datei datei;
        std::filesystem::path ziel;
        std::uint64_t nummer;
    };
    std::vector<Ungesichert> ungesichert_;
    off_t off_ = 0, vorher_ = -1;
    std::size_t vorher_len_ = 0;
};

// One destination's read-back reader: reads the copies handed to it in that
// order, each from the medium, and keeps the results in order. It counts
// what it reads into a counter shared by every reader of the card.
class Rueckleser {
public:
    Rueckleser(std::vector<pruefsumme::Algo> algos, std::atomic<std::uint64_t>& zaehler);
    ~Rueckleser();
    Rueckleser(const Rueckleser&) = delete;
    Rueckleser& operator=(const Rueckleser&) = delete;

    std::optional<std::string> starten();

    // `zaehlen`: whether its bytes go into the shared counter.
    void lesen(std::filesystem::path ziel, bool zaehlen = true);
    // Whether the oldest copy not yet taken has been read, waiting for it
    // at most `hoechstens`.
    bool bereit(std::chrono::milliseconds hoechstens = std::chrono::milliseconds(0));
    // The oldest copy's result, waiting for it.
    LeseErgebnis abholen();
    // Reads nothing more that is waiting; the copy being read ends first.
    void abbrechen();

private:
    void arbeiten();

    std::vector<pruefsumme::Algo> algos_;
    std::atomic<std::uint64_t>& zaehler_;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    struct Auftrag {
        std::filesystem::path ziel;
        bool zaehlen;
    };
    std::deque<Auftrag> auftraege_;
    std::deque<LeseErgebnis> ergebnisse_;
    bool ende_ = false;
};

}  // namespace zib::offload
