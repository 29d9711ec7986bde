#pragma once
// An unbounded first-in-first-out queue between threads: any number of
// senders, one receiver.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace zib {

template <class T>
class Kanal {
public:
    // False once the receiver has gone.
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
