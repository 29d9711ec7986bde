#include "platform/installation.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/datei.h"
#include "platform/errors.h"

namespace zib::platform {

namespace {

std::mutex haken_m;
std::function<void()> haken;

// Marks every descriptor from 3 on close-on-exec: what zib holds open (the
// data folder's lock, sockets, files of a card) must not live on in the new
// program, where nothing would ever close it.
void nichts_vererben() {
#ifdef CLOSE_RANGE_CLOEXEC
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return;
    const int eigen = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
        char* ende = nullptr;
        const long fd = std::strtol(e->d_name, &ende, 10);
        if (ende == e->d_name || *ende || fd < 3 || fd == eigen) continue;
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(d);
}

}  // namespace

std::expected<std::filesystem::path, ProgrammFehler> laufendes_programm() {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(ProgrammFehler{false, "/proc/self/exe: " + os_error(ec.value())});
    constexpr std::string_view weg = " (deleted)";
    if (p.native().ends_with(weg) && !existiert(p))
        return std::unexpected(ProgrammFehler{true, display(p)});
    return p;
}

std::expected<std::filesystem::path, int> privater_ordner(const std::filesystem::path& in,
                                                         const std::string& vorsilbe) {
    std::string muster = (in / (vorsilbe + "XXXXXX")).native();
    if (!::mkdtemp(muster.data())) return std::unexpected(errno);
    return std::filesystem::path(muster);
}

int ordner_tauschen(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) return errno;
    return 0;
}

void vor_dem_ersetzen_setzen(std::function<void()> f) {
    std::lock_guard l(haken_m);
    haken = std::move(f);
}

std::string programm_ersetzen(const std::filesystem::path& programm) {
    {
        std::lock_guard l(haken_m);
        if (haken) haken();
    }
    nichts_vererben();
    // The thread that gets here may have signals blocked (worker pools
    // block them); the new program would inherit that mask and never see
    // the signals that end it.
    sigset_t leer;
    sigemptyset(&leer);
    ::pthread_sigmask(SIG_SETMASK, &leer, nullptr);
    const std::string pfad = programm.native();
    std::vector<char*> argv{const_cast<char*>(pfad.c_str()), nullptr};
    ::execv(pfad.c_str(), argv.data());
    return path_error(programm, errno);
}

}  // namespace zib::platform
