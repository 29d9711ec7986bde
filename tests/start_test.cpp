#include "shell/start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "hilfen.h"
#include "kind.h"
#include "pipeline/kartenjobs.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/sperre.h"
#include "state/melden.h"

namespace zib {

namespace fs = std::filesystem;
namespace {

using test::TempDir;

TEST(Datenordner, FollowsXdgDataHomeElseTheHomeFolder) {
    struct Fall {
        const char* xdg;
        const char* home;
        std::string erwartet;  // empty: no folder
    };
    const std::vector<Fall> faelle = {
        {"/data/alice", "/home/alice", "/data/alice/app.test"},
        {nullptr, "/home/alice", "/home/alice/.local/share/app.test"},
        {"", "/home/alice", "/home/alice/.local/share/app.test"},
        {"relativ/daten", "/home/alice", "/home/alice/.local/share/app.test"},
        {nullptr, nullptr, ""},
        {nullptr, "", ""},
        {"relativ", "auch/relativ", ""},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(std::string(f.xdg ? f.xdg : "(unset)") + " " + (f.home ? f.home : "(unset)"));
        auto r = shell::datenordner_aus(f.xdg, f.home, "app.test");
        if (f.erwartet.empty()) {
            ASSERT_FALSE(r);
            EXPECT_FALSE(r.error().empty());
        } else {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, f.erwartet);
        }
    }
}

struct Start {
    TempDir t;
    shell::StartOptionen opt;
    std::vector<std::string> reihenfolge;

    Start() {
        // No volumes of this machine, and a backup sync that never comes round.
        opt.watch.volumes = [] { return std::vector<fs::path>{}; };
        opt.watch.pause = std::chrono::milliseconds(50);
        opt.takt.pause = std::chrono::hours(24);
    }
    ~Start() { app_registrieren(nullptr); }
};

std::vector<std::string> dateien(const fs::path& ordner) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(ordner)) out.push_back(e.path().lexically_relative(ordner));
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Setup, AFirstRunCreatesTheFolderAndWritesNoStateFile) {
    Start s;
    s.opt.datenordner = s.t / "share" / "app.zib";
    bool angemeldet = false;
    s.opt.anmeldung_registrieren = [&] {
        // The sign-in handler comes after the Frame.io queue and before any
        // command can reach the state.
        angemeldet = true;
        EXPECT_EQ(registrierte_app(), nullptr);
    };
    app_registrieren(nullptr);
    auto r = shell::setup(s.opt);
    ASSERT_TRUE(r) << r.error();
    auto app = *r;
    EXPECT_TRUE(angemeldet);
    EXPECT_EQ(registrierte_app(), app);
    EXPECT_EQ(app->datenordner, s.opt.datenordner);
    EXPECT_EQ(app->config.kopie(), config::Config{});
    EXPECT_EQ(app->log.kopie(), log::Log{});
    EXPECT_EQ(app->registry.kopie(), detect::Registry{});
    EXPECT_TRUE(app->frameio_jobs.lock()->has_value());
    EXPECT_FALSE(*app->projekt_offen.lock());
    EXPECT_FALSE(*app->bestaetigt.lock());
    EXPECT_FALSE(kopiert_gerade());
    EXPECT_TRUE(fs::is_directory(s.opt.datenordner));
    // Only the lock that keeps a second zib off this folder.
    EXPECT_EQ(dateien(s.opt.datenordner), std::vector<std::string>{"zib.lock"});
    EXPECT_EQ(fs::file_size(s.opt.datenordner / "zib.lock"), 0u);
}

TEST(Setup, ReadsTheStateFilesWithoutRewritingThem) {
    Start s;
    const fs::path d = s.opt.datenordner = s.t / "daten";
    const std::string registry = R"({"operators": {"k1": "Anna"}, "neu": 1})";
    const std::string log = R"({"entries": [{"production": "Doku", "fingerprint": "0123456789abcdef",
      "operator": "Anna", "device": "A001", "card_no": 1, "folder": "Anna/Anna_Card 01",
      "dest_a": "/media/RAID/Doku/Anna/Anna_Card 01", "dest_b": "", "files": 3, "bytes": 100,
      "status": "Laeuft", "started": "2024-05-01 09:00:00", "finished": ""}], "spaeter": true})";
    const std::string config = R"({"production": "Doku", "dest_a": "/media/RAID", "notifications": true})";
    test::schreiben(d / "registry.json", registry);
    test::schreiben(d / "log.json", log);
    test::schreiben(d / "config.json", config);

    auto r = shell::setup(s.opt);
    ASSERT_TRUE(r) << r.error();
    auto app = *r;
    auto reg = app->registry.kopie();
    EXPECT_EQ(reg.operators, (std::map<std::string, std::string>{{"k1", "Anna"}}));
    EXPECT_TRUE(reg.labels.empty());
    EXPECT_TRUE(reg.counters.empty());
    EXPECT_EQ(app->config.lock()->production, "Doku");
    EXPECT_TRUE(app->config.lock()->notifications);
    auto entries = app->log.kopie().entries;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].status, log::Status::fehler(std::string(log::unterbrochen)));
    // The interruption reaches log.json only with the next save.
    EXPECT_EQ(test::lesen(d / "log.json"), log);
    EXPECT_EQ(test::lesen(d / "registry.json"), registry);
    EXPECT_EQ(test::lesen(d / "config.json"), config);
    EXPECT_EQ(dateien(d), (std::vector<std::string>{"config.json", "log.json", "registry.json", "zib.lock"}));
}

TEST(Setup, AnUnreadableCardLogStartsEmptyAndIsLeftAlone) {
    Start s;
    const fs::path d = s.opt.datenordner = s.t / "daten";
    const std::string log = R"({"entries": [{"production": "Doku"}]})";
    test::schreiben(d / "log.json", log);
    auto r = shell::setup(s.opt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE((*r)->log.kopie().entries.empty());
    EXPECT_EQ(test::lesen(d / "log.json"), log);
    EXPECT_EQ(dateien(d), (std::vector<std::string>{"log.json", "zib.lock"}));
}

TEST(Setup, ADataFolderThatCannotBeCreatedStopsBeforeAnything) {
    Start s;
    test::schreiben(s.t / "datei", "x");
    s.opt.datenordner = s.t / "datei" / "app.zib";
    bool angemeldet = false;
    s.opt.anmeldung_registrieren = [&] { angemeldet = true; };
    app_registrieren(nullptr);
    auto r = shell::setup(s.opt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (s.t / "datei" / "app.zib").native() + ": Not a directory (os error 20)");
    EXPECT_FALSE(angemeldet);
    EXPECT_EQ(registrierte_app(), nullptr);
}

TEST(Setup, ASecondStartOnTheSameDataFolderIsRefusedBeforeItReadsAnything) {
    Start s;
    const fs::path d = s.opt.datenordner = s.t / "daten";
    auto erste = shell::setup(s.opt);
    ASSERT_TRUE(erste) << erste.error();

    // The second one would read log.json while the first writes it.
    test::schreiben(d / "config.json", R"({"production": "Doku", "dest_a": "/media/RAID"})");
    Start zweite;
    zweite.opt.datenordner = d;
    bool angemeldet = false;
    zweite.opt.anmeldung_registrieren = [&] { angemeldet = true; };
    auto r = shell::setup(zweite.opt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "zib is already running with the data folder " + d.native() + " – switch to its window");
    EXPECT_FALSE(angemeldet);
    EXPECT_EQ(registrierte_app(), *erste);

    // Another data folder is another zib's.
    Start dritte;
    dritte.opt.datenordner = s.t / "andere";
    auto andere = shell::setup(dritte.opt);
    EXPECT_TRUE(andere) << andere.error();
}

TEST(Setup, TheDataFolderLockGoesWithZibNotWithTheToolsItStarted) {
    TempDir t;
    const fs::path datei = t / "zib.lock";
    auto sperre = platform::exklusiv_sperren(datei);
    ASSERT_TRUE(sperre) << platform::os_error(sperre.error());
    auto noch = platform::exklusiv_sperren(datei);
    ASSERT_FALSE(noch);
    EXPECT_EQ(noch.error(), EWOULDBLOCK);

    // A tool started while zib held the lock, still running after zib let
    // it go (as a long eject or a keep-awake child would).
    auto pid = platform::spawn_detached({"sleep", "30"});
    ASSERT_TRUE(pid) << pid.error();
    test::Kind kind(*pid);
    sperre->close();
    // Another thread of this test program may be starting a tool right now,
    // whose copy of the descriptors lives until that tool runs: a moment,
    // where the sleeping child would hold the lock for good.
    auto wieder = platform::exklusiv_sperren(datei);
    for (int i = 0; i < 100 && !wieder; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        wieder = platform::exklusiv_sperren(datei);
    }
    EXPECT_TRUE(wieder) << platform::os_error(wieder.error());
}

}  // namespace
}  // namespace zib
