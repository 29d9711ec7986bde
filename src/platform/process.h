#pragma once
// Child processes: always an argument vector, never a shell; output captured,
// exit status checked, and a time-out so a hung tool never hangs zib.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zib::platform {

struct Ausgabe {
    int status = -1;        // exit status when exited, else -1
    int signal = 0;         // the signal that ended it, or 0
    bool timed_out = false; // killed by us after the time-out
    std::string out;
    std::string err;
    bool gekuerzt = false;  // more came than `max_ausgabe`; the rest was dropped

    bool ok() const { return status == 0 && !timed_out; }
};

struct RunOptions {
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};
    std::string input;  // written to standard input, which is then closed
    std::optional<std::string> cwd;
    // What is kept of standard output and of standard error, each: a tool
    // gone astray must not fill the memory. The rest is read and dropped.
    std::size_t max_ausgabe = std::size_t{256} << 20;
    // When set, standard output goes here piece by piece as it comes and
    // `out` stays empty: for output too large to hold (decoded sound).
    std::function<void(std::string_view)> auf_ausgabe;
};

// Runs argv[0] (looked up on PATH when it holds no "/") with the given
// arguments. The error is the system's message when the program cannot be
// started at all (for example "No such file or directory (os error 2)").
std::expected<Ausgabe, std::string> run(const std::vector<std::string>& argv,
                                        const RunOptions& options = {});

// Starts a child that outlives this call, in its own process group, with
// standard input, output and error on /dev/null. Returns its pid.
std::expected<int, std::string> spawn_detached(const std::vector<std::string>& argv);

}  // namespace zib::platform
