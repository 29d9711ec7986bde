#pragma once
// Folders zib may not write to, as the tests (which run as root) can make
// them: the nobody user's view of root's folders, and a folder the kernel
// keeps unchanged even for root.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/process.h"

namespace zib::test {

// Runs f on a thread that is the nobody user with no groups, as a person's
// session would be: root's own folders, lost+found among them, are closed
// to it. The kernel keeps credentials per thread and the raw system calls
// change only this thread's, so the rest of the test stays root. False when
// the thread could not become nobody (f did not run).
inline bool als_niemand(const std::function<void()>& f) {
    bool ok = false;
    std::thread t([&] {
        if (::syscall(SYS_setgroups, 0, nullptr) != 0) return;
        if (::syscall(SYS_setresgid, 65534, 65534, 65534) != 0) return;
        if (::syscall(SYS_setresuid, 65534, 65534, 65534) != 0) return;
        ok = true;
        f();
    });
    t.join();
    return ok;
}

// Runs f on a thread that has given up root's right to read and enter every
// folder, so permissions bite as they would for any user, while it stays
// root otherwise (it may write where root may). The rest of the process
// keeps its rights: capabilities belong to a thread, and threads f starts
// inherit its own. False when the rights could not be given up (f did not
// run).
inline bool ohne_root_rechte(const std::function<void()>& f) {
    bool ok = false;
    std::thread t([&] {
        __user_cap_header_struct kopf{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct daten[2] = {};
        if (::syscall(SYS_capget, &kopf, daten) != 0) return;
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            daten[cap / 32].effective &= ~(1u << (cap % 32));
        if (::syscall(SYS_capset, &kopf, daten) != 0) return;
        ok = true;
        f();
    });
    t.join();
    return ok;
}

// A folder marked immutable (chattr +i): nothing can be made, renamed or
// removed in it, by root neither. The mark goes with this object, so the
// temporary folder around it can be removed.
class Unveraenderlich {
public:
    explicit Unveraenderlich(std::filesystem::path ordner) : ordner_(std::move(ordner)) {
        std::filesystem::create_directories(ordner_);
        auto r = platform::run({"chattr", "+i", ordner_.native()});
        if (!r) warum_ = "chattr did not run: " + r.error();
        else if (!r->ok()) warum_ = "chattr +i refused: " + r->err;
    }
    ~Unveraenderlich() {
        if (warum_.empty()) (void)platform::run({"chattr", "-i", ordner_.native()});
    }
    Unveraenderlich(const Unveraenderlich&) = delete;
    Unveraenderlich& operator=(const Unveraenderlich&) = delete;

    bool ok() const { return warum_.empty(); }
    const std::string& warum() const { return warum_; }
    const std::filesystem::path& pfad() const { return ordner_; }

private:
    std::filesystem::path ordner_;
    std::string warum_;
};

}  // namespace zib::test
