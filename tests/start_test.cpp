#include "shell/start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "beim_oeffnen.h"
#include "hilfen.h"
#include "kind.h"
#include "medien_hilfen.h"
#include "tmpfs.h"
#include "media/finalcut.h"
#include "pipeline/detect.h"
#include "pipeline/kartenjobs.h"
#include "pipeline/process.h"
#include "platform/ausgang.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/sicher.h"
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

// zib killed (kill -9, a power cut) while it makes a card's thumbnail
// leaves the thumbnail's draft in the data folder's previews. The next
// start removes it, and every other draft of a zib that no longer runs
// there; a draft of a zib that runs, and names like a draft's, stay.
TEST(Setup, AStartRemovesTheDraftsAKilledRunLeftInTheDataFolder) {
    Start s;
    const fs::path d = s.opt.datenordner = s.t / "daten";
    test::Tmpfs datenlaufwerk(d, 64 << 20);
    test::Tmpfs laufwerk(s.t / "A", 64 << 20);
    if (!datenlaufwerk.ok()) GTEST_SKIP() << datenlaufwerk.why();
    if (!laufwerk.ok()) GTEST_SKIP() << laufwerk.why();
    const fs::path karte = s.t / "karte";
    fs::create_directories(karte);
    ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-t", "2", "-c:v", "mpeg4",
                              (karte / "A001.mov").native()}))
        << "ffmpeg could not make the test media";
    config::Config c;
    c.production = "Doku";
    c.dest_a = s.t / "A";
    c.final_cut = false;
    c.schnitt_xml = false;
    c.ton_sync = false;
    c.save(d / "config.json");
    detect::Registry registry;
    registry.operators[detect::identify_device(karte).kennung] = "A-Cam";
    registry.save(d / "registry.json");

    test::BeimOeffnen falle(d, [&](const fs::path& p) {
        return p.parent_path().parent_path() == d / "Vorschau" && platform::entwurf_pid(p.filename().native());
    });
    if (!falle.warum().empty()) GTEST_SKIP() << falle.warum();
    // The card's job in a program of its own, killed at its first thumbnail.
    int los[2];
    ASSERT_EQ(::pipe2(los, O_CLOEXEC), 0);
    const pid_t kind = ::fork();
    if (kind == 0) {
        char z;
        ::close(los[1]);
        while (::read(los[0], &z, 1) < 0 && errno == EINTR) {
        }
        platform::ereignis_senke_setzen({});
        platform::mitteilung_senke_setzen([](const std::string&, const std::string&) {});
        auto app = app_bauen(d);
        if (!app) ::_exit(3);
        *(*app)->projekt_offen.lock() = true;
        *(*app)->bestaetigt.lock() = true;
        (*app)->belegt.lock()->insert(karte);
        process_ablauf(**app, karte, std::nullopt);
        ::_exit(0);
    }
    ASSERT_GT(kind, 0);
    falle.beobachte(kind);
    ::close(los[0]);
    ::close(los[1]);
    int status = 0;
    ::waitpid(kind, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_TRUE(falle.getroffen());
    std::vector<fs::path> vorschau;
    for (const auto& e : fs::recursive_directory_iterator(d / "Vorschau"))
        if (platform::entwurf_pid(e.path().filename().native())) vorschau.push_back(e.path());
    ASSERT_EQ(vorschau.size(), 1u);
    const fs::path kartenvorschau = vorschau[0].parent_path();

    // Drafts of the same dead zib elsewhere in the folder (the card log page,
    // a hand-over), one of a zib that still runs (a program of this test's,
    // named like it), and names like a draft's that are none.
    const std::string n = vorschau[0].filename().native();
    const std::string tot = n.substr(5, n.find('-', 5) - 5);
    pid_t lebt = ::fork();
    if (lebt == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(lebt, 0);
    const std::vector<fs::path> weg = {d / (".zib-" + tot + "-3.tmp"), d / finalcut::ORDNER / (".zib-" + tot + "-4.tmp")};
    const std::vector<fs::path> bleiben = {kartenvorschau / fmt::format(".zib-{}-5.tmp", lebt),
                                           kartenvorschau / ("zib-" + tot + "-6.tmp"),
                                           kartenvorschau / (".zib-" + tot + "-6.tmp.jpg"),
                                           d / (".zib-" + tot + "-x.tmp"),
                                           d / "config.json.tmp-keep",
                                           d / finalcut::ORDNER / ("Doku – .zib-" + tot + "-7.tmp")};
    for (const auto& p : weg) test::schreiben(p, "draft");
    for (const auto& p : bleiben) test::schreiben(p, "kept");

    auto r = shell::setup(s.opt);
    ::kill(lebt, SIGKILL);
    ::waitpid(lebt, nullptr, 0);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(fs::exists(vorschau[0]));
    for (const auto& p : weg) EXPECT_FALSE(fs::exists(p)) << p;
    for (const auto& p : bleiben) EXPECT_EQ(test::lesen(p), "kept") << p;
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
