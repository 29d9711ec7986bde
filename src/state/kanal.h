#pragma once
// An unbounded first-in-first-out queue between threads: any number of
// senders, one receiver.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace zib {

template <class T>
class Kanal {
public:
    // False once the queue is closed.
    bool senden(T v) {
        std::lock_guard l(m_);
        if (zu_) return false;
        q_.push_back(std::move(v));
        cv_.notify_one();
        return true;
    }
    // Waits for the next item; nothing once closed and empty.
    std::optional<T> empfangen() {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return !q_.empty() || zu_; });
        if (q_.empty()) return std::nullopt;
        T v = std::move(q_.front());
        q_.pop_front();
        return v;
    }
    // What a wait with a deadline found: an item, the deadline, or a queue
    // that is closed and empty.
    struct Abgelaufen {};
    struct Geschlossen {};
    using Ergebnis = std::variant<T, Abgelaufen, Geschlossen>;

    // Waits for the next item until `bis`. Items sent before the queue was
    // closed are still handed out.
    Ergebnis empfangen_bis(std::chrono::steady_clock::time_point bis) {
        std::unique_lock l(m_);
        if (!cv_.wait_until(l, bis, [&] { return !q_.empty() || zu_; })) return Abgelaufen{};
        if (q_.empty()) return Geschlossen{};
        T v = std::move(q_.front());
        q_.pop_front();
        return v;
    }
    // No more items are taken in; the receiver still gets those already
    // queued and then learns that the queue is closed. Either side may
    // close it: the receiver when it has gone, the sender to end the
    // receiver.
    void schliessen() {
        std::lock_guard l(m_);
        zu_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<T> q_;
    bool zu_ = false;
};

}  // namespace zib
