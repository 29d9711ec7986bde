#include "platform/wach.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/process.h"

namespace zib::platform {

namespace {

struct Wachen {
    std::mutex m;
    std::size_t gehalten = 0;
    std::function<void()> melder;
};

// Never destroyed: card threads may drop a guard while the process ends.
Wachen& wachen() {
    static auto* w = new Wachen;
    return *w;
}

// One guard more or one fewer; the watcher hears of the first and the
// last. It is told outside the lock, so it may ask for the count; the count
// it finds then is what holds, whatever order two threads told it in.
void zaehlen(bool dazu) {
    auto& w = wachen();
    std::function<void()> melder;
    {
        std::lock_guard l(w.m);
        if (dazu ? w.gehalten++ == 0 : --w.gehalten == 0) melder = w.melder;
    }
    if (melder) melder();
}

// logind answers only on a system booted with systemd and with a system bus.
bool logind_da() {
    return ::access("/run/systemd/system", F_OK) == 0 &&
           ::access("/run/dbus/system_bus_socket", F_OK) == 0;
}

}  // namespace

Wach& Wach::operator=(Wach&& o) noexcept {
    if (this != &o) {
        loslassen();
        pid_ = o.pid_;
        zaehlt_ = o.zaehlt_;
        o.pid_ = -1;
        o.zaehlt_ = false;
    }
    return *this;
}

Wach::~Wach() { loslassen(); }

void Wach::loslassen() {
    if (pid_ > 0) {
        // The inhibitor and the watcher under it share one process group.
        (void)::kill(-pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    if (zaehlt_) {
        zaehlt_ = false;
        zaehlen(false);
    }
}

std::vector<std::string> wach_befehl(int eigene_pid) {
    // A shutdown or reboot is held like sleep: the desktop asks the user
    // instead of cutting the card.
    return {"systemd-inhibit", "--what=sleep:idle:shutdown", "--mode=block", "--who=zib",
            std::string("--why=") + wach_grund,
            "tail", "--pid=" + std::to_string(eigene_pid), "-f", "/dev/null"};
}

Wach wach_halten() {
    Wach w;
    if (logind_da()) {
        if (auto pid = spawn_detached(wach_befehl(static_cast<int>(::getpid())))) w.pid_ = *pid;
    }
    w.zaehlt_ = true;
    zaehlen(true);
    return w;
}

std::size_t wach_gehalten() {
    auto& w = wachen();
    std::lock_guard l(w.m);
    return w.gehalten;
}

void wach_beobachten(std::function<void()> melder) {
    auto& w = wachen();
    std::lock_guard l(w.m);
    w.melder = std::move(melder);
}

}  // namespace zib::platform
