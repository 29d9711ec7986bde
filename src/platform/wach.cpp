#include "platform/wach.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process.h"

namespace zib::platform {

Wach& Wach::operator=(Wach&& o) noexcept {
    if (this != &o) {
        loslassen();
        pid_ = o.pid_;
        o.pid_ = -1;
    }
    return *this;
}

Wach::~Wach() { loslassen(); }

void Wach::loslassen() {
    if (pid_ <= 0) return;
    // The inhibitor and the watcher under it share one process group.
    (void)::kill(-pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

std::vector<std::string> wach_befehl(int eigene_pid) {
    return {"systemd-inhibit", "--what=sleep:idle", "--mode=block", "--who=zib",
            "--why=Copying a card",
            "tail", "--pid=" + std::to_string(eigene_pid), "-f", "/dev/null"};
}

namespace {

// logind answers only on a system booted with systemd and with a system bus.
bool logind_da() {
    return ::access("/run/systemd/system", F_OK) == 0 &&
           ::access("/run/dbus/system_bus_socket", F_OK) == 0;
}

}  // namespace

Wach wach_halten() {
    if (!logind_da()) return Wach();
    auto pid = spawn_detached(wach_befehl(static_cast<int>(::getpid())));
    if (!pid) return Wach();
    return Wach(*pid);
}

}  // namespace zib::platform
