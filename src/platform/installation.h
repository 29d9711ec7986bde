#pragma once
// What replacing the installed program needs of the system: where the
// running program lies, a private folder beside it, swapping two folders in
// one step, and running the new program in place of this one.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace zib::platform {

// The file of the running program, links resolved. An error when the
// system cannot tell, or when the file was removed or replaced since the
// program started (the system then names it "... (deleted)"); `ersetzt` is
// true in that second case.
struct ProgrammFehler {
    bool ersetzt = false;
    std::string text;
};
std::expected<std::filesystem::path, ProgrammFehler> laufendes_programm();

// A new folder "<in>/<vorsilbe>XXXXXX" that only this user may enter.
// Errors are errno.
std::expected<std::filesystem::path, int> privater_ordner(const std::filesystem::path& in,
                                                         const std::string& vorsilbe);

// Swaps two folders of one file system in one step: at no moment is either
// name missing. 0 or errno (EINVAL where the file system cannot do it).
int ordner_tauschen(const std::filesystem::path& a, const std::filesystem::path& b);

// What must be let go before the program image is replaced (the window's
// name on the session bus). The window sets it once; empty: nothing.
void vor_dem_ersetzen_setzen(std::function<void()> f);

// Runs `programm` in place of this process, with no arguments and the same
// environment: same process id, every thread ended, no file descriptor
// beyond standard input, output and error handed on. Returns only when
// that failed, with the reason.
std::string programm_ersetzen(const std::filesystem::path& programm);

}  // namespace zib::platform
