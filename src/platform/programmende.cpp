#include "platform/programmende.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

namespace zib::platform {

namespace fs = std::filesystem;

namespace {

using Uhr = std::chrono::steady_clock;

struct Unterwegs {
    // Held while something is made and recorded, so the end never falls
    // between the two; the end takes it for good.
    std::timed_mutex m;
    std::set<fs::path> dateien;
    // pid → a pidfd of the child, or -1 where the kernel gives none. With the
    // pidfd a signal reaches this child only, never a process that got its
    // pid after it was reaped.
    std::map<int, int> kinder;
};

// Never destroyed: threads use it until the process is gone.
Unterwegs& unterwegs() {
    static auto* u = new Unterwegs;
    return *u;
}

// Whether the child has ended (reaped or not), waiting until `frist` at most.
void warten_bis_weg(int pid, int pidfd, Uhr::time_point frist) {
    for (;;) {
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(frist - Uhr::now()).count();
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(rest, 0)));
            if (r != 0 && !(r < 0 && errno == EINTR)) return;
        } else {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno != EINTR)
                return;  // reaped already
            if (info.si_pid == pid) return;
            ::poll(nullptr, 0, 10);
        }
        if (rest <= 0) return;
    }
}

}  // namespace

std::expected<Datei, Fehler> vorlaeufig_anlegen(const fs::path& pfad,
                                                const std::function<std::expected<Datei, Fehler>()>& anlegen) {
    auto& u = unterwegs();
    std::lock_guard l(u.m);
    auto d = anlegen();
    if (d) u.dateien.insert(pfad);
    return d;
}

void vorlaeufig_erledigt(const fs::path& pfad) {
    auto& u = unterwegs();
    std::lock_guard l(u.m);
    u.dateien.erase(pfad);
}

bool vorlaeufig_unterwegs(const fs::path& pfad) {
    // The same file may be named with a "." or a doubled slash on the way.
    const fs::path gesucht = pfad.lexically_normal();
    auto& u = unterwegs();
    std::lock_guard l(u.m);
    return std::any_of(u.dateien.begin(), u.dateien.end(),
                       [&](const fs::path& p) { return p.lexically_normal() == gesucht; });
}

std::expected<int, std::string> kind_starten(const std::function<std::expected<int, std::string>()>& starten) {
    auto& u = unterwegs();
    std::lock_guard l(u.m);
    auto pid = starten();
    if (pid) u.kinder[*pid] = static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0));
    return pid;
}

void kind_erledigt(int pid) {
    auto& u = unterwegs();
    std::lock_guard l(u.m);
    auto it = u.kinder.find(pid);
    if (it == u.kinder.end()) return;
    if (it->second >= 0) ::close(it->second);
    u.kinder.erase(it);
}

void programm_beenden(int status) {
    auto& u = unterwegs();
    // A writer stuck on a drive that went away must not keep the program
    // from ending: after two seconds it ends without tidying up.
    if (u.m.try_lock_for(std::chrono::seconds(2))) {
        // Never let go: whatever would make a file or start a tool from now
        // on waits for the end.
        for (const auto& [pid, pidfd] : u.kinder) {
            const bool unser = pidfd < 0 || ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0;
            if (unser) ::kill(-pid, SIGKILL);
        }
        // A tool that still writes into a temporary file by its name would
        // make it again after it was removed.
        const auto frist = Uhr::now() + std::chrono::seconds(2);
        for (const auto& [pid, pidfd] : u.kinder) warten_bis_weg(pid, pidfd, frist);
        for (const auto& p : u.dateien) ::unlink(p.c_str());
    }
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

}  // namespace zib::platform
