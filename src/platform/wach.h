#pragma once
// Keeps the computer from sleeping, and the system from shutting down
// unasked, while a card is queued, copied and verified: a logind inhibitor
// held by a child process for as long as the guard lives. The window learns
// when the first guard is taken and the last one goes, so that it can ask
// the desktop's session to hold a logout for the same time.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace zib::platform {

// Why the desktop is asked to wait, in every way it is asked.
inline constexpr const char* wach_grund = "Copying a card";

class Wach {
public:
    Wach() = default;
    explicit Wach(int pid) : pid_(pid) {}
    Wach(Wach&& o) noexcept : pid_(o.pid_), zaehlt_(o.zaehlt_) {
        o.pid_ = -1;
        o.zaehlt_ = false;
    }
    Wach& operator=(Wach&& o) noexcept;
    Wach(const Wach&) = delete;
    Wach& operator=(const Wach&) = delete;
    ~Wach();

    bool haelt() const { return pid_ > 0; }
    int pid() const { return pid_; }

private:
    friend Wach wach_halten();
    void loslassen();
    int pid_ = -1;
    // Taken by wach_halten, with or without logind: it counts for the
    // desktop's session.
    bool zaehlt_ = false;
};

// The inhibitor's command for this process; it ends by itself once the
// process with our id has ended, so a crash never leaves the computer awake.
std::vector<std::string> wach_befehl(int eigene_pid);

// Never fails: without logind (or when the tool cannot start) the guard
// holds no process, the card goes on as usual, and it still counts below.
Wach wach_halten();

// The guards wach_halten gave that live now.
std::size_t wach_gehalten();

// Called whenever the first guard is taken or the last one goes, on the
// thread that did it; it must not block. Empty: nobody is told.
void wach_beobachten(std::function<void()> melder);

}  // namespace zib::platform
