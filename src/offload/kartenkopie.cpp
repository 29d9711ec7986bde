/*
 * Runs the two threads that serve one destination of a card: one writes the chunks of its files,
 * the other reads finished copies back and hashes them. Calls become orders, which the writer
 * takes from a queue and the reader from a list under its mutex; both answer through state guarded
 * by a mutex and a condition variable. Each must be started with `starten` before its answers are
 * waited for, and each destructor joins its thread.
 */
#include "offload/kartenkopie.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"

namespace zib::offload {

namespace fs = std::filesystem;

Schreiber::~Schreiber() {
    queue_.sender_schliessen();
    if (thread_.joinable()) thread_.join();
}

std::optional<std::string> Schreiber::starten() {
    return thread_starten(thread_, [this] {
        try {
            arbeiten();
        } catch (...) {
            // fehler_bei_ is 0 until a file has failed, so a number already set stays; otherwise
            // the crash is charged to the file being written.
            std::lock_guard l(m_);
            crashed_ = true;
            if (!fehler_bei_) fehler_bei_ = nummer_;
        }
        queue_.empfaenger_schliessen();
        datei_.close();
        ungesichert_.clear();
        // Set last, after the files are closed: a `warten` woken by the writer's end finds none of
        // them still open here.
        std::lock_guard l(m_);
        beendet_ = true;
        cv_.notify_all();
    });
}

bool Schreiber::weitergeben() {
    if (!naechster_) return true;
    bool ok = queue_.senden(std::move(*naechster_));
    naechster_.reset();
    return ok;
}

bool Schreiber::beginnen(platform::Datei datei, fs::path ziel) {
    {
        std::lock_guard l(m_);
        ++begonnen_;
    }
    bool ok = weitergeben();
    naechster_.emplace();
    naechster_->datei.emplace(std::move(datei));
    naechster_->ziel = std::move(ziel);
    return ok && !gescheitert();
}

// A file of one chunk goes out whole: `beginnen` holds the opened file, this adds the chunk,
// `beenden` adds the end and hands it on. At a second chunk the held order already has one, so it
// goes out first and the new chunk starts the next order.
bool Schreiber::senden(const ChunkPtr& chunk) {
    bool ok = true;
    if (!naechster_ || naechster_->chunk) {
        ok = weitergeben();
        naechster_.emplace();
    }
    naechster_->chunk = chunk;
    return ok && !gescheitert();
}

void Schreiber::beenden() {
    if (!naechster_) naechster_.emplace();
    naechster_->ende = true;
    weitergeben();
}

void Schreiber::sichern() {
    weitergeben();
    {
        std::lock_guard l(m_);
        // Raised before the order is queued, so a `warten` that follows cannot take an earlier
        // flush for this one.
        ++angefordert_;
    }
    Auftrag a;
    a.sichern = true;
    queue_.senden(std::move(a));
}

std::optional<std::string> Schreiber::warten() {
    std::unique_lock l(m_);
    auto fertig = [&] { return erledigt_ >= begonnen_ && gesichert_ >= angefordert_; };
    cv_.wait(l, [&] { return fertig() || beendet_; });
    if (crashed_) return std::string("Writer thread crashed");
    if (fehler_) return fehler_;
    if (!fertig()) return std::string("Writer thread crashed");
    return std::nullopt;
}

std::uint64_t Schreiber::fehler_bei() {
    std::lock_guard l(m_);
    return fehler_bei_;
}

bool Schreiber::gescheitert() {
    std::lock_guard l(m_);
    return beendet_ || crashed_ || fehler_.has_value();
}

void Schreiber::arbeiten() {
    while (auto a = queue_.empfangen()) {
        if (a->datei) {
            datei_ = std::move(*a->datei);
            ziel_ = std::move(a->ziel);
            ++nummer_;
            off_ = 0;
            // Minus one stands for no chunk before, as 0 is the offset of a file's first chunk.
            vorher_ = -1;
            vorher_len_ = 0;
        }
        if (a->chunk) {
            if (im_writer_) im_writer_();
            schreiben(datei_.fd(), *a->chunk);
            std::lock_guard l(m_);
            if (fehler_) return;
        }
        if (a->ende) {
            // The number travels with the file, since nummer_ may be further on when a flush
            // fails.
            ungesichert_.push_back(Ungesichert{std::move(datei_), std::move(ziel_), nummer_});
            std::lock_guard l(m_);
            ++erledigt_;
            cv_.notify_all();
        }
        if (a->sichern) {
            std::vector<int> fds;
            fds.reserve(ungesichert_.size());
            for (const auto& u : ungesichert_) fds.push_back(u.datei.fd());
            const auto antworten = platform::alle_fsync(fds);
            for (std::size_t i = 0; i < ungesichert_.size(); ++i) {
                auto& u = ungesichert_[i];
                if (int e = antworten[i]) {
                    // With files 4, 5 and 6 waiting and 5 failing, 4 is already closed, 5 is
                    // reported and gesichert_ stays behind, so `warten` returns through beendet_.
                    std::lock_guard l(m_);
                    fehler_ = platform::path_error(u.ziel, e);
                    fehler_bei_ = u.nummer;
                    return;
                }
                platform::drop_cache(u.datei.fd());
                u.datei.close();
            }
            ungesichert_.clear();
            std::lock_guard l(m_);
            ++gesichert_;
            cv_.notify_all();
        }
    }
}

void Schreiber::schreiben(int fd, const Chunk& c) {
    auto b = c.bytes();
    if (const int e = platform::schreiben_voll(fd, b)) {
        std::lock_guard l(m_);
        fehler_ = platform::path_error(ziel_, e);
        fehler_bei_ = nummer_;
        return;
    }
    // Start writing this chunk out now; wait for the one before and drop it
    // from memory, so the read-back finds nothing cached and a long clip
    // never floods the page cache.
    platform::hinausschreiben(fd, static_cast<std::uint64_t>(off_), b.size());
    // With chunks of 8 MiB the first call starts bytes 0 to 8 MiB and waits for nothing; the
    // second starts the next 8 MiB and waits for the first. A file's last chunk is left to the
    // flush.
    if (vorher_ >= 0) platform::hinaus_und_vergessen(fd, static_cast<std::uint64_t>(vorher_), vorher_len_);
    vorher_ = off_;
    vorher_len_ = b.size();
    off_ += static_cast<off_t>(b.size());
}

Rueckleser::Rueckleser(std::vector<pruefsumme::Algo> algos, std::atomic<std::uint64_t>& zaehler)
    : algos_(std::move(algos)), zaehler_(zaehler) {}

Rueckleser::~Rueckleser() {
    abbrechen();
    if (thread_.joinable()) thread_.join();
}

std::optional<std::string> Rueckleser::starten() {
    return thread_starten(thread_, [this] { arbeiten(); });
}

void Rueckleser::lesen(fs::path ziel, bool zaehlen) {
    std::lock_guard l(m_);
    auftraege_.push_back(Auftrag{std::move(ziel), zaehlen});
    cv_.notify_all();
}

bool Rueckleser::bereit(std::chrono::milliseconds hoechstens) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, hoechstens, [&] { return !ergebnisse_.empty(); });
}

// Take one result per `lesen`: with none there or still to come, this waits without end.
LeseErgebnis Rueckleser::abholen() {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return !ergebnisse_.empty(); });
    auto r = std::move(ergebnisse_.front());
    ergebnisse_.pop_front();
    return r;
}

void Rueckleser::abbrechen() {
    std::lock_guard l(m_);
    ende_ = true;
    auftraege_.clear();
    cv_.notify_all();
}

void Rueckleser::arbeiten() {
    // Made on this thread, so that its hash lanes failing to start is the
    // result of the copy that needed them.
    std::optional<Lesewerk> werk;
    // After an exception later copies are not read and get the crash text, so an order taken up
    // still yields its one result.
    bool kaputt = false;
    for (;;) {
        Auftrag a;
        {
            std::unique_lock l(m_);
            cv_.wait(l, [&] { return ende_ || !auftraege_.empty(); });
            if (ende_) return;
            a = auftraege_.front();
        }
        LeseErgebnis r = std::unexpected(std::string("verify thread crashed"));
        if (!kaputt) {
            try {
                if (!werk) werk.emplace(algos_);
                r = werk->hashen(a.ziel, a.zaehlen ? &zaehler_ : nullptr);
            } catch (...) {
                kaputt = true;
            }
        }
        std::lock_guard l(m_);
        // The order stayed in front during the read, and `abbrechen` may have emptied the list
        // meanwhile.
        if (!auftraege_.empty()) auftraege_.pop_front();
        ergebnisse_.push_back(std::move(r));
        cv_.notify_all();
    }
}

}  // namespace zib::offload
