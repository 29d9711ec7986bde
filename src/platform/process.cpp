#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/errors.h"
#include "platform/programmende.h"

extern char** environ;

namespace zib::platform {

namespace {

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

bool make_pipe(Fd& r, Fd& w) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return false;
    r.fd = p[0];
    w.fd = p[1];
    return true;
}

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> v;
    v.reserve(argv.size() + 1);
    for (const auto& a : argv) v.push_back(const_cast<char*>(a.c_str()));
    v.push_back(nullptr);
    return v;
}

// Starts argv with the given file actions in a process group of its own
// (so a time-out or a guard can end the tool with its children), with every
// signal at its default and none blocked. The pid, or the system's error.
std::expected<pid_t, std::string> starten(const std::vector<std::string>& argv,
                                          posix_spawn_file_actions_t* fa) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    auto args = c_argv(argv);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], fa, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected(os_error(rc));
    return pid;
}

// Waits for the child to end, until the deadline at most. Whether it ended
// (and was reaped, its status in `st`).
bool warten(pid_t pid, int& st, std::chrono::steady_clock::time_point deadline) {
    // A pidfd wakes us the moment the child ends; where the kernel has none,
    // we look every few milliseconds.
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    for (;;) {
        pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) return true;  // not ours to wait for: nothing holds us
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (pidfd.fd >= 0) {
            pollfd p{pidfd.fd, POLLIN, 0};
            (void)::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        } else {
            (void)::poll(nullptr, 0, static_cast<int>(std::min<long long>(left.count(), 10)));
        }
    }
}

// Reaps a child that was killed. One that cannot die at once (stuck in the
// kernel on a device that went away) is left to a thread of its own, so it
// never holds the caller.
void abholen(pid_t pid, int& st) {
    if (warten(pid, st, std::chrono::steady_clock::now() + std::chrono::seconds(2))) return;
    st = SIGKILL;  // as if ended by the signal
    try {
        std::thread([pid] {
            int s = 0;
            while (::waitpid(pid, &s, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // No thread to be had: the child stays a zombie once it ends.
    }
}

}  // namespace

std::expected<Ausgabe, std::string> run(const std::vector<std::string>& argv,
                                        const RunOptions& options) {
    if (argv.empty()) return std::unexpected(os_error(EINVAL));
    Fd in_r, in_w, out_r, out_w, err_r, err_w;
    if (!make_pipe(in_r, in_w) || !make_pipe(out_r, out_w) || !make_pipe(err_r, err_w))
        return std::unexpected(os_error(errno));

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in_r.fd, 0);
    posix_spawn_file_actions_adddup2(&fa, out_w.fd, 1);
    posix_spawn_file_actions_adddup2(&fa, err_w.fd, 2);
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&fa, options.cwd->c_str());
    // Awaited, so never outliving the program: its end kills what still runs.
    auto gestartet = kind_starten([&]() -> std::expected<int, std::string> {
        auto p = starten(argv, &fa);
        if (!p) return std::unexpected(p.error());
        return static_cast<int>(*p);
    });
    if (!gestartet) return std::unexpected(gestartet.error());
    const pid_t pid = *gestartet;
    in_r.reset();
    out_w.reset();
    err_w.reset();

    Ausgabe result;
    size_t written = 0;
    if (options.input.empty()) in_w.reset();
    else fcntl(in_w.fd, F_SETFL, O_NONBLOCK);

    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    char buf[65536];
    while (out_r.fd >= 0 || err_r.fd >= 0) {
        pollfd fds[3];
        int n = 0;
        int idx_out = -1, idx_err = -1, idx_in = -1;
        if (out_r.fd >= 0) { idx_out = n; fds[n++] = {out_r.fd, POLLIN, 0}; }
        if (err_r.fd >= 0) { idx_err = n; fds[n++] = {err_r.fd, POLLIN, 0}; }
        if (in_w.fd >= 0) { idx_in = n; fds[n++] = {in_w.fd, POLLOUT, 0}; }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            ::kill(-pid, SIGKILL);
            break;
        }
        int pr = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (pr < 0) {
            if (errno == EINTR) continue;
            break;
        }
        auto drain = [&](int idx, Fd& fd, std::string& into, bool an_sink) {
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t r = ::read(fd.fd, buf, sizeof buf);
            if (r > 0) {
                const auto gelesen = static_cast<size_t>(r);
                if (an_sink) {
                    options.auf_ausgabe(std::string_view(buf, gelesen));
                } else {
                    const size_t platz = options.max_ausgabe - std::min(options.max_ausgabe, into.size());
                    into.append(buf, std::min(gelesen, platz));
                    if (gelesen > platz) result.gekuerzt = true;
                }
            } else if (r == 0 || errno != EINTR) {
                fd.reset();
            }
        };
        drain(idx_out, out_r, result.out, static_cast<bool>(options.auf_ausgabe));
        drain(idx_err, err_r, result.err, false);
        if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = ::write(in_w.fd, options.input.data() + written, options.input.size() - written);
            if (w > 0) written += static_cast<size_t>(w);
            if (w < 0 && errno != EINTR && errno != EAGAIN) in_w.reset();
            if (written >= options.input.size()) in_w.reset();
        }
    }
    in_w.reset();
    // A tool may close its output and go on running: the time-out holds
    // until it has ended, not only until its output has.
    int st = 0;
    if (!result.timed_out && !warten(pid, st, deadline)) {
        result.timed_out = true;
        ::kill(-pid, SIGKILL);
    }
    if (result.timed_out) abholen(pid, st);
    kind_erledigt(pid);
    if (WIFEXITED(st)) result.status = WEXITSTATUS(st);
    else if (WIFSIGNALED(st)) result.signal = WTERMSIG(st);
    return result;
}

std::expected<int, std::string> spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) return std::unexpected(os_error(EINVAL));
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    auto pid = starten(argv, &fa);
    if (!pid) return std::unexpected(pid.error());
    return static_cast<int>(*pid);
}

}  // namespace zib::platform
