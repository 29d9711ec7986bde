#pragma once
// Kills a program with SIGKILL at the moment it opens a file it has just
// made, as a power cut or kill -9 would find it: the kernel holds every open
// on one mount until the test has looked at it (fanotify's permission
// events), so the file exists and nothing after the open has run. Needs
// root; warum() says why where fanotify is refused.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace zib::test {

class BeimOeffnen {
public:
    // Every open on the mount at `mount` is looked at; the first one by the
    // watched process of a path `treffer` names kills that process.
    BeimOeffnen(const std::filesystem::path& mount, std::function<bool(const std::filesystem::path&)> treffer)
        : treffer_(std::move(treffer)) {
        fan_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
        if (fan_ < 0) {
            warum_ = std::string("fanotify is refused here (") + std::strerror(errno) + "); this test needs root";
            return;
        }
        if (::fanotify_mark(fan_, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_OPEN_PERM, AT_FDCWD, mount.c_str()) != 0) {
            warum_ = std::string("fanotify cannot watch ") + mount.native() + " (" + std::strerror(errno) + ")";
            return;
        }
        if (::pipe2(halt_, O_CLOEXEC) != 0) {
            warum_ = "no pipe";
            return;
        }
        faden_ = std::thread([this] { beobachten(); });
    }
    ~BeimOeffnen() {
        if (faden_.joinable()) {
            (void)!::write(halt_[1], "x", 1);
            faden_.join();
        }
        for (int fd : {halt_[0], halt_[1], fan_})
            if (fd >= 0) ::close(fd);
    }
    BeimOeffnen(const BeimOeffnen&) = delete;
    BeimOeffnen& operator=(const BeimOeffnen&) = delete;

    const std::string& warum() const { return warum_; }
    // The process to catch, once it exists.
    void beobachte(int pid) { pid_ = pid; }
    bool getroffen() const { return getroffen_; }

private:
    std::function<bool(const std::filesystem::path&)> treffer_;
    std::string warum_;
    int fan_ = -1;
    int halt_[2] = {-1, -1};
    std::thread faden_;
    std::atomic<int> pid_{-1};
    std::atomic<bool> getroffen_{false};

    // Answers every open at once, the one it kills for included (the
    // process is gone by then), so nothing else on the mount ever waits.
    void beobachten() {
        alignas(fanotify_event_metadata) char puffer[4096];
        for (;;) {
            pollfd p[2] = {{fan_, POLLIN, 0}, {halt_[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
            if (p[1].revents) return;
            const ssize_t n = ::read(fan_, puffer, sizeof puffer);
            if (n <= 0) continue;
            auto* e = reinterpret_cast<fanotify_event_metadata*>(puffer);
            for (ssize_t rest = n; FAN_EVENT_OK(e, rest); e = FAN_EVENT_NEXT(e, rest)) {
                if (e->fd < 0) continue;
                char ziel[4096];
                const std::string link = "/proc/self/fd/" + std::to_string(e->fd);
                const ssize_t l = ::readlink(link.c_str(), ziel, sizeof ziel - 1);
                const std::filesystem::path pfad(l > 0 ? std::string(ziel, static_cast<std::size_t>(l)) : "");
                const int pid = pid_.load();
                if (pid > 0 && e->pid == pid && !getroffen_ && treffer_(pfad)) {
                    // Said before the kill: the test's waitpid returns the
                    // moment the process is gone, and reads this at once.
                    getroffen_ = true;
                    ::kill(pid, SIGKILL);
                }
                fanotify_response antwort{e->fd, FAN_ALLOW};
                (void)!::write(fan_, &antwort, sizeof antwort);
                ::close(e->fd);
            }
        }
    }
};

}  // namespace zib::test
