#include "platform/wach.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "hilfen.h"
#include "kind.h"
#include "platform/process.h"
#include "schreibtisch.h"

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

// The inhibitor's command against logind's interface, served on a bus of
// the test's own that the command is told is the system bus: it asks to
// hold sleep, idle and shutdown, blocking, with zib's reason, and lets go
// once the watched process has ended.
TEST(Wach, AsksLogindToHoldSleepAndShutdownUntilTheProgramEnds) {
    if (auto f = test::fehlt({"dbus-daemon", "systemd-inhibit"})) GTEST_SKIP() << *f << " is not installed";
    test::TempDir t;
    test::Kind bus, dienst;
    auto adresse = test::starten_mit_zeile(
        {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address={fd}"}, bus);
    ASSERT_TRUE(adresse) << "dbus-daemon did not start";
    const auto protokoll = t / "logind.jsonl";
    ASSERT_EQ(test::starten_mit_zeile({"env", "DBUS_SESSION_BUS_ADDRESS=" + *adresse, "/usr/bin/python3",
                                       test::stellvertreter, "logind", protokoll.string(), "{fd}"},
                                      dienst),
              "bereit");

    auto watched = platform::spawn_detached({"sleep", "1"});
    ASSERT_TRUE(watched);
    std::thread reaper([&] { ::waitpid(*watched, nullptr, 0); });
    std::vector<std::string> cmd = {"env", "DBUS_SYSTEM_BUS_ADDRESS=" + *adresse};
    for (auto& teil : wach_befehl(*watched)) cmd.push_back(teil);
    auto r = platform::run(cmd, {.timeout = std::chrono::seconds(20)});
    reaper.join();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->ok()) << r->err;
    const auto saetze = test::saetze_warten(protokoll, 2);
    ASSERT_EQ(saetze.size(), 2u);
    EXPECT_EQ(saetze[0], (nlohmann::json{{"methode", "Inhibit"}, {"what", "sleep:idle:shutdown"}, {"who", "zib"},
                                         {"why", "Copying a card"}, {"mode", "block"}}));
    EXPECT_EQ(saetze[1]["methode"], "losgelassen");
}

// The window follows the guards: it hears of the first one taken and of
// the last one gone, and of nothing in between.
TEST(Wach, TheWatcherHearsOfTheFirstGuardAndTheLast) {
    std::vector<std::size_t> gehoert;
    platform::wach_beobachten([&] { gehoert.push_back(platform::wach_gehalten()); });
    {
        Wach a = wach_halten();
        Wach b = wach_halten();
        EXPECT_EQ(platform::wach_gehalten(), 2u);
        Wach c = std::move(b);  // moved, not a guard more
        EXPECT_EQ(platform::wach_gehalten(), 2u);
        { Wach weg = std::move(a); }
        EXPECT_EQ(platform::wach_gehalten(), 1u);
    }
    platform::wach_beobachten({});
    EXPECT_EQ(gehoert, (std::vector<std::size_t>{1, 0}));
    // A guard made for a child of the caller's is no card's.
    Wach fremd(-1);
    EXPECT_EQ(platform::wach_gehalten(), 0u);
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
        // Who, uid, user, pid, comm, what, why, mode.
        gefunden = list && list->out.find("shutdown:sleep:idle") != std::string::npos &&
                   list->out.find("Copying a card") != std::string::npos;
        if (!gefunden) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(gefunden);
}

}  // namespace
}  // namespace zib
