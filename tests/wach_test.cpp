#include "platform/wach.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/process.h"

namespace zib {
namespace {

using platform::Wach;
using platform::wach_befehl;
using platform::wach_halten;

bool lebt(int pid) { return ::kill(pid, 0) == 0; }

TEST(Wach, TheGuardsChildEndsWithTheGuard) {
    // The inhibitor's own child stands in for logind's tool here: the guard
    // must own it, and dropping the guard must end and collect it.
    auto pid = platform::spawn_detached({"sleep", "30"});
    ASSERT_TRUE(pid);
    {
        Wach w(*pid);
        EXPECT_TRUE(w.haelt());
        EXPECT_TRUE(lebt(*pid));
        Wach anderer = std::move(w);  // moving hands the child on, once
        EXPECT_FALSE(w.haelt());
    }
    EXPECT_FALSE(lebt(*pid));  // killed and collected: no zombie left either
}

TEST(Wach, TheWatcherEndsWhenTheProgramEnds) {
    // The command's tail part on its own: it ends once the watched process does.
    auto watched = platform::spawn_detached({"sleep", "0.3"});
    ASSERT_TRUE(watched);
    auto cmd = wach_befehl(*watched);
    std::vector<std::string> tail(cmd.begin() + 5, cmd.end());
    ASSERT_EQ(tail[0], "tail");
    auto start = std::chrono::steady_clock::now();
    std::thread reaper([&] { ::waitpid(*watched, nullptr, 0); });
    auto r = platform::run(tail, {.timeout = std::chrono::seconds(10)});
    reaper.join();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(Wach, InhibitsWhereLogindRunsAndIsSilentWhereNot) {
    Wach w = wach_halten();
    bool logind = ::access("/run/systemd/system", F_OK) == 0 &&
                  ::access("/run/dbus/system_bus_socket", F_OK) == 0;
    if (!logind) {
        EXPECT_FALSE(w.haelt());
        GTEST_SKIP() << "logind is not running here: the guard holds nothing, as it should";
    }
    ASSERT_TRUE(w.haelt());
    bool gefunden = false;
    for (int i = 0; i < 50 && !gefunden; ++i) {
        auto list = platform::run({"systemd-inhibit", "--list", "--no-pager"});
        gefunden = list && list->out.find("Copying a card") != std::string::npos;
        if (!gefunden) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(gefunden);
}

}  // namespace
}  // namespace zib
