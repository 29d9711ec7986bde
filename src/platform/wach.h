#pragma once
// Keeps the computer from sleeping while a card is queued, copied and
// verified: a logind inhibitor held by a child process for as long as the
// guard lives.
#include <string>
#include <vector>

namespace zib::platform {

class Wach {
public:
    Wach() = default;
    explicit Wach(int pid) : pid_(pid) {}
    Wach(Wach&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
    Wach& operator=(Wach&& o) noexcept;
    Wach(const Wach&) = delete;
    Wach& operator=(const Wach&) = delete;
    ~Wach();

    bool haelt() const { return pid_ > 0; }
    int pid() const { return pid_; }

private:
    void loslassen();
    int pid_ = -1;
};

// The inhibitor's command for this process; it ends by itself once the
// process with our id has ended, so a crash never leaves the computer awake.
std::vector<std::string> wach_befehl(int eigene_pid);

// Never fails: without logind (or when the tool cannot start) the guard is
// empty and the card goes on as usual.
Wach wach_halten();

}  // namespace zib::platform
