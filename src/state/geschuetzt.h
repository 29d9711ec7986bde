#pragma once
// A value behind its own mutex that remembers when a holder failed: a thread
// that leaves the lock by an exception marks the value damaged, and every
// later lock refuses it instead of handing out a half-changed value.
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace zib {

// Thrown by a lock of a damaged value; ends the thread that meets it.
struct Vergiftet : std::runtime_error {
    Vergiftet() : std::runtime_error("a shared value was left damaged by a failed thread") {}
};

template <class T>
class Geschuetzt {
public:
    Geschuetzt() = default;
    explicit Geschuetzt(T wert) : wert_(std::move(wert)) {}
    Geschuetzt(const Geschuetzt&) = delete;
    Geschuetzt& operator=(const Geschuetzt&) = delete;

    class Zugriff {
    public:
        Zugriff(Geschuetzt& g) : g_(&g), lock_(g.m_), ausnahmen_(std::uncaught_exceptions()) {}
        Zugriff(Geschuetzt& g, std::unique_lock<std::mutex> l)
            : g_(&g), lock_(std::move(l)), ausnahmen_(std::uncaught_exceptions()) {}
        Zugriff(Zugriff&& o) noexcept = default;
        ~Zugriff() {
            if (g_ && lock_.owns_lock() && std::uncaught_exceptions() > ausnahmen_)
                g_->vergiftet_.store(true);
        }
        T& operator*() { return g_->wert_; }
        T* operator->() { return &g_->wert_; }

    private:
        Geschuetzt* g_;
        std::unique_lock<std::mutex> lock_;
        int ausnahmen_;
    };

    // Waits for the lock. Throws Vergiftet when the value is damaged.
    Zugriff lock() {
        Zugriff z(*this);
        if (vergiftet_.load()) throw Vergiftet();
        return z;
    }

    // Waits for the lock and takes it damaged or not: for the copy lock,
    // whose holder's failure leaves nothing half-changed behind.
    Zugriff lock_trotzdem() { return Zugriff(*this); }

    // The same without waiting: nothing when another thread holds the lock.
    std::optional<Zugriff> versuchen_trotzdem() {
        std::unique_lock l(m_, std::try_to_lock);
        if (!l.owns_lock()) return std::nullopt;
        return Zugriff(*this, std::move(l));
    }

    // Copies the value out under the lock.
    T kopie() { return *lock(); }

    bool vergiftet() const { return vergiftet_.load(); }

    // For a lock that guards no value: whether it is held right now, without
    // waiting. A damaged lock counts as held, since its holder failed midway.
    bool gehalten() {
        std::unique_lock l(m_, std::try_to_lock);
        if (!l.owns_lock()) return true;
        return vergiftet_.load();
    }

    std::mutex& mutex() { return m_; }
    void vergiften() { vergiftet_.store(true); }

private:
    std::mutex m_;
    T wert_{};
    std::atomic<bool> vergiftet_{false};
};

}  // namespace zib
