#include "pipeline/watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <fmt/format.h>
#include <set>
#include <thread>

#include "aufnahme.h"
#include "hilfen.h"
#include "offload/historie.h"
#include "offload/mhl.h"
#include "offload/offload.h"
#include "pipeline/detect.h"
#include "pipeline/hinzufuegen.h"
#include "pipeline/kartenjobs.h"
#include "pipeline/pruefung.h"
#include "platform/errors.h"
#include "platform/laufwerk.h"
#include "platform/process.h"
#include "shell/befehle.h"
#include "shell/karten_befehle.h"
#include "tmpfs.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::TempDir;

// Removable media under a root of the test's own: the drives and the cards
// are real tmpfs mounts there.
struct Medien {
    TempDir t;
    fs::path root = t / "media";
    fs::path daten = t / "daten";
    std::map<std::string, std::unique_ptr<test::Tmpfs>> volumes;
    std::shared_ptr<App> app;
    test::Aufnahme aufnahme;
    std::string warum;

    Medien() {
        fs::create_directories(daten);
        fs::create_directories(root);
        einlegen("RAID");
        einlegen("BACKUP");
        fs::create_directories(root / "RAID/Shoot");
        fs::create_directories(root / "BACKUP/Shoot");
        config::Config c;
        c.production = "Feature";
        c.dest_a = root / "RAID/Shoot";
        c.backups = {root / "BACKUP/Shoot"};
        app = std::make_shared<App>(daten, c, detect::Registry{}, log::Log{});
        *app->projekt_offen.lock() = true;
        *app->bestaetigt.lock() = true;
    }
    ~Medien() {
        // Card threads may still finish their last steps.
        for (int i = 0; i < 500 && !app->belegt.lock()->empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    fs::path einlegen(const std::string& name) {
        auto v = std::make_unique<test::Tmpfs>(root / name, 64 << 20);
        if (!v->ok()) warum = v->why();
        volumes[name] = std::move(v);
        return root / name;
    }
    // As udisks does: unmounted, and its mount point gone.
    void auswerfen(const std::string& name) {
        volumes.erase(name);
        std::error_code ec;
        fs::remove(root / name, ec);
    }
    // A camera card with a few clips, its camera known as "Anna".
    fs::path karte(const std::string& name, bool bekannt = true) {
        auto v = einlegen(name);
        for (int i = 1; i <= 2; ++i)
            test::schreiben(v / fmt::format("DCIM/100TEST/C{:04}.MP4", i), test::zufall(20000 + i, i));
        if (bekannt) app->registry.lock()->operators[detect::identify_device(v).kennung] = "Anna";
        return v;
    }
    Waechter waechter() {
        return Waechter(app, {[this] { return laufwerk::alle({root}); }, std::chrono::milliseconds(0)});
    }
    // Waits until the card's tile reaches one of the states.
    json warten(const std::string& volume_name, std::set<std::string> zustaende) {
        for (int i = 0; i < 1000; ++i) {
            for (auto& k : aufnahme.karten())
                if (k["volume"] == volume_name && zustaende.contains(k["state"])) return k;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return nullptr;
    }
    int jobs(const std::string& volume_name) {
        int n = 0;
        for (auto& k : aufnahme.karten("reading")) n += k["volume"] == volume_name;
        return n;
    }
};

#define MEDIEN_ODER_SKIP(m) \
    if (!(m).warum.empty()) GTEST_SKIP() << (m).warum

TEST(Waechter, ACardInsertedBeforeTheStartRunsTheWholeJobByItself) {
    Medien m;
    MEDIEN_ODER_SKIP(m);
    auto card = m.karte("A001");
    auto w = m.waechter();
    w.durchgang();
    auto ende = m.warten("A001", {"done", "error", "warn", "single", "unknown"});
    ASSERT_FALSE(ende.is_null());
    EXPECT_EQ(ende["state"], "done") << ende.dump();
    EXPECT_EQ(ende["message"], "2 files · 40.0 KB · verified on both drives");
    EXPECT_TRUE(fs::exists(m.root / "RAID/Shoot/Feature/Anna/Anna_Card 01/DCIM/100TEST/C0001.MP4"));
    EXPECT_EQ(m.aufnahme.von("laufwerke").front(), (json{{"da", true}}));  // the set of volumes changed

    // It stays mounted after its job and is not started again.
    for (int i = 0; i < 3; ++i) w.durchgang();
    EXPECT_EQ(m.jobs("A001"), 1);
}

TEST(Waechter, TheVolumeOfADestinationIsNeverExamined) {
    Medien m;
    MEDIEN_ODER_SKIP(m);
    // Camera folders on the main drive itself must not make it a card.
    test::schreiben(m.root / "RAID/DCIM/100TEST/C0001.MP4", "x");
    // A backup reached through a link elsewhere still sits on its volume.
    auto link = m.t / "backup-link";
    fs::create_directory_symlink(m.root / "BACKUP/Shoot", link);
    m.app->config.lock()->backups = {link};
    test::schreiben(m.root / "BACKUP/DCIM/100TEST/C0001.MP4", "x");
    auto w = m.waechter();
    w.durchgang();
    w.durchgang();
    EXPECT_TRUE(m.app->belegt.lock()->empty());
    EXPECT_TRUE(m.aufnahme.karten().empty());
}

TEST(Waechter, PullingACardSendsEjectedAndLaufwerke) {
    Medien m;
    MEDIEN_ODER_SKIP(m);
    m.einlegen("STICK");  // not a card
    auto w = m.waechter();
    w.durchgang();
    m.aufnahme.leeren();
    w.durchgang();
    EXPECT_TRUE(m.aufnahme.ereignisse.empty());  // nothing changed, nothing sent
    m.auswerfen("STICK");
    w.durchgang();
    ASSERT_EQ(m.aufnahme.ereignisse.size(), 2u);
    // zib did not eject it: the page says it was removed.
    EXPECT_EQ(m.aufnahme.ereignisse[0],
              std::make_pair(std::string("ejected"), json{{"ausgeworfen", false}, {"volume", "STICK"}}));
    EXPECT_EQ(m.aufnahme.ereignisse[1], std::make_pair(std::string("laufwerke"), json{{"da", true}}));
    EXPECT_TRUE(m.aufnahme.karten().empty());
}

// A card zib ejected itself is told as ejected; a volume pulled behind
// zib's back, even at the same place later, as removed.
TEST(Waechter, OnlyACardZibEjectedIsToldAsEjected) {
    Medien m;
    MEDIEN_ODER_SKIP(m);
    m.app->config.lock()->auswerfen = true;
    m.karte("A001");
    auto w = m.waechter();
    w.durchgang();
    auto ende = m.warten("A001", {"done", "error", "warn", "single", "unknown"});
    ASSERT_FALSE(ende.is_null());
    ASSERT_EQ(ende["state"], "done") << ende.dump();
    // The job's end: its tile's last word.
    for (int i = 0; i < 500 && !m.app->belegt.lock()->empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(m.aufnahme.karten().back()["message"], "2 files · 40.0 KB · verified on both drives · card ejected")
        << m.aufnahme.karten().back().dump();
    m.aufnahme.leeren();
    w.durchgang();
    EXPECT_EQ(m.aufnahme.von("ejected"), (std::vector<json>{json{{"ausgeworfen", true}, {"volume", "A001"}}}));

    // Another volume at the same place, pulled.
    m.volumes.erase("A001");
    m.einlegen("A001");
    w.durchgang();
    m.aufnahme.leeren();
    m.auswerfen("A001");
    w.durchgang();
    EXPECT_EQ(m.aufnahme.von("ejected"), (std::vector<json>{json{{"ausgeworfen", false}, {"volume", "A001"}}}));
}

// A stand-in for udisksctl, first on the search path: the real one needs a
// udisks daemon and a block device, which this machine's tmpfs cards do not
// have. As udisks does, it unmounts the card for real first and powers it
// off after; the power-off waits until the test lets it go on, so the
// watcher can look in between.
struct Udisks {
    TempDir t;
    std::optional<std::string> pfad_vorher;

    explicit Udisks(const fs::path& karte) {
        const fs::path skript = t / "bin" / "udisksctl";
        test::schreiben(skript, "#!/bin/sh\n"
                                "echo \"$1\" >> '" + (t / "log").native() + "'\n"
                                "case \"$1\" in\n"
                                "  unmount) umount '" + karte.native() + "' && rmdir '" + karte.native() + "' ;;\n"
                                "  power-off) while [ ! -e '" + (t / "weiter").native() + "' ] && [ -d '" +
                                    t.path().native() + "' ]; do sleep 0.02; done ;;\n"
                                "esac\n");
        ::chmod(skript.c_str(), 0755);
        if (const char* p = std::getenv("PATH")) pfad_vorher = p;
        ::setenv("PATH", ((t / "bin").native() + ":" + pfad_vorher.value_or("/usr/bin:/bin")).c_str(), 1);
    }
    ~Udisks() {
        weiter();
        pfad_vorher ? ::setenv("PATH", pfad_vorher->c_str(), 1) : ::unsetenv("PATH");
    }
    // Unmounted, and its power-off waiting.
    bool abgemeldet() {
        std::error_code ec;
        return fs::exists(t / "log", ec) && test::lesen(t / "log").find("power-off") != std::string::npos;
    }
    void weiter() { test::schreiben(t / "weiter", ""); }
};

// The eject unmounts the card and powers it off a moment later: a watcher
// that sees it go in between tells it as ejected, as zib ejected it.
TEST(Waechter, ACardZibEjectsIsToldAsEjectedWhenItGoesBeforeItsPowerOff) {
    Medien m;
    MEDIEN_ODER_SKIP(m);
    m.app->config.lock()->auswerfen = true;
    m.karte("A001");
    Udisks udisks(m.root / "A001");
    auto w = m.waechter();
    w.durchgang();
    ASSERT_TRUE(test::warten_bis([&] { return udisks.abgemeldet(); }, std::chrono::seconds(30)))
        << m.aufnahme.letzte_karte().dump();
    m.aufnahme.leeren();
    w.durchgang();
    EXPECT_EQ(m.aufnahme.von("ejected"), (std::vector<json>{json{{"ausgeworfen", true}, {"volume", "A001"}}}));

    udisks.weiter();
    auto ende = m.warten("A001", {"done"});
    ASSERT_FALSE(ende.is_null());
    EXPECT_EQ(ende["message"], "2 files · 40.0 KB · verified on both drives · card ejected");
    // The job's last steps run with the stand-in still on the search path.
    for (int i = 0; i < 500 && !m.app->belegt.lock()->empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// An eject that fails takes its mark back: the card stays, zib says why in
// a warning, and pulling it later is told as a removal. The card is held
// busy by an open file, so the real umount refuses it.
TEST(Waechter, ACardZibCouldNotEjectIsToldAsRemovedWhenPulled) {
    Medien m;
    MEDIEN_ODER_SKIP(m);
    m.app->config.lock()->auswerfen = true;
    auto card = m.karte("A001");
    int offen = ::open((card / "DCIM/100TEST/C0001.MP4").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(offen, 0);
    auto w = m.waechter();
    w.durchgang();
    ASSERT_TRUE(test::warten_bis([&] { return !m.aufnahme.von("notice").empty(); }, std::chrono::seconds(60)));
    const json warnung = m.aufnahme.von("notice").front();
    EXPECT_TRUE(warnung["message"].get<std::string>().starts_with("Couldn't eject Anna · Card 01 (A001): ")) << warnung;
    EXPECT_EQ(warnung["art"], "warnung");
    EXPECT_EQ(warnung["karte"], "Anna · Card 01");
    for (int i = 0; i < 500 && !m.app->belegt.lock()->empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(m.aufnahme.letzte_karte()["message"], "2 files · 40.0 KB · verified on both drives");
    w.durchgang();
    EXPECT_TRUE(m.aufnahme.von("ejected").empty());

    ::close(offen);
    m.auswerfen("A001");
    w.durchgang();
    EXPECT_EQ(m.aufnahme.von("ejected"), (std::vector<json>{json{{"ausgeworfen", false}, {"volume", "A001"}}}));
}

// A stand-in for udisksctl (see Udisks above) whose unmount is the real
// umount of the card, so a card held busy is refused as udisks refuses it;
// it writes down each unmount's exit status once the attempt is over.
struct UdisksEcht {
    TempDir t;
    std::optional<std::string> pfad_vorher;

    explicit UdisksEcht(const fs::path& karte) {
        const fs::path skript = t / "bin" / "udisksctl";
        test::schreiben(skript, "#!/bin/sh\n"
                                "case \"$1\" in\n"
                                "  unmount) umount '" + karte.native() + "' 2>/dev/null; r=$?\n"
                                "    [ $r = 0 ] && rmdir '" + karte.native() + "'\n"
                                "    echo \"unmount $r\" >> '" + (t / "log").native() + "'; exit $r ;;\n"
                                "esac\n");
        ::chmod(skript.c_str(), 0755);
        if (const char* p = std::getenv("PATH")) pfad_vorher = p;
        ::setenv("PATH", ((t / "bin").native() + ":" + pfad_vorher.value_or("/usr/bin:/bin")).c_str(), 1);
    }
    ~UdisksEcht() { pfad_vorher ? ::setenv("PATH", pfad_vorher->c_str(), 1) : ::unsetenv("PATH"); }
    std::string log() {
        std::error_code ec;
        return fs::exists(t / "log", ec) ? test::lesen(t / "log") : std::string();
    }
};

// A program holds a file of the card open, so zib's first attempt to eject
// it is refused and zib tries again two seconds later. Pulled meanwhile, the
// card is told as removed, and its tile never says it was ejected; freed
// meanwhile instead, the next attempt ejects it and it is told as ejected.
TEST(Waechter, ACardPulledWhileZibStillTriesToEjectItWasRemoved) {
    for (const bool gezogen : {true, false}) {
        SCOPED_TRACE(gezogen ? "pulled after a refused attempt" : "freed after a refused attempt");
        Medien m;
        MEDIEN_ODER_SKIP(m);
        m.app->config.lock()->auswerfen = true;
        auto card = m.karte("A001");
        UdisksEcht udisks(card);
        int offen = ::open((card / "DCIM/100TEST/C0001.MP4").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(offen, 0);
        auto w = m.waechter();
        testing::internal::CaptureStderr();
        w.durchgang();
        // The first attempt is over, refused.
        ASSERT_TRUE(test::warten_bis([&] { return !udisks.log().empty(); }, std::chrono::seconds(30)))
            << m.aufnahme.letzte_karte().dump();
        ASSERT_NE(udisks.log(), "unmount 0\n");
        m.aufnahme.leeren();
        if (gezogen) {
            m.auswerfen("A001");  // pulled, the program still holding its file
        } else {
            ::close(offen);
            offen = -1;
            ASSERT_TRUE(
                test::warten_bis([&] { return udisks.log().ends_with("unmount 0\n"); }, std::chrono::seconds(30)))
                << udisks.log();
        }
        ASSERT_TRUE(test::warten_bis([&] {
            w.durchgang();
            return !m.aufnahme.von("ejected").empty();
        }, std::chrono::seconds(20)));
        EXPECT_EQ(m.aufnahme.von("ejected"), (std::vector<json>{json{{"ausgeworfen", !gezogen}, {"volume", "A001"}}}));
        for (int i = 0; i < 1000 && !m.app->belegt.lock()->empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(m.aufnahme.letzte_karte()["message"], std::string("2 files · 40.0 KB · verified on both drives") +
                                                            (gezogen ? "" : " · card ejected"));
        // Pulled is no eject that failed: no warning either.
        EXPECT_TRUE(m.aufnahme.von("notice").empty()) << m.aufnahme.von("notice").front();
        if (offen >= 0) ::close(offen);
    }
}

TEST(Waechter, ACardWaitingForADriveStartsWhenTheDriveComesBack) {
    Medien m;
    MEDIEN_ODER_SKIP(m);
    m.auswerfen("BACKUP");
    auto card = m.karte("A002");
    auto w = m.waechter();
    w.durchgang();
    auto wartet = m.warten("A002", {"error"});
    ASSERT_FALSE(wartet.is_null());
    // Named as the destination's own folder: the test's drives appear
    // below a folder of its own, not where the system mounts drives.
    EXPECT_EQ(wartet["message"], "Waiting – Shoot is not reachable. Connect the drive; the card starts by itself.");
    for (int i = 0; i < 500 && !m.app->belegt.lock()->empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(m.aufnahme.von("laufwerke").back(), (json{{"da", false}}));

    m.einlegen("BACKUP");
    fs::create_directories(m.root / "BACKUP/Shoot");
    m.aufnahme.leeren();
    w.durchgang();
    auto ende = m.warten("A002", {"done"});
    ASSERT_FALSE(ende.is_null());
    auto laufwerke = m.aufnahme.von("laufwerke");
    ASSERT_FALSE(laufwerke.empty());
    EXPECT_EQ(laufwerke.back(), (json{{"da", true}}));
}

TEST(Waechter, AnAddedFolderWaitingForADriveIsStartedAgainToo) {
    Medien m;
    MEDIEN_ODER_SKIP(m);
    m.auswerfen("BACKUP");
    auto ordner = m.t / "Dokumente";
    test::schreiben(ordner / "notes.txt", "Szene 12, Take 3");
    ASSERT_TRUE(ordner_sichern(m.app, {{"pfade", {ordner.native()}}}));
    ASSERT_FALSE(m.warten("Dokumente", {"error"}).is_null());
    for (int i = 0; i < 500 && !m.app->belegt.lock()->empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(kartenjobs(*m.app).quellarten.lock()->contains(ordner));  // its kind is kept

    m.einlegen("BACKUP");
    fs::create_directories(m.root / "BACKUP/Shoot");
    auto w = m.waechter();
    w.durchgang();
    auto ende = m.warten("Dokumente", {"done"});
    ASSERT_FALSE(ende.is_null());
    EXPECT_EQ(ende["card_no"], 0);  // still a plain folder
    EXPECT_TRUE(fs::exists(m.root / "RAID/Shoot/Feature/Dokumente/notes.txt"));
}

TEST(Waechter, ReinsertingACardWhoseNameIsAskedStartsNoSecondJob) {
    Medien m;
    MEDIEN_ODER_SKIP(m);
    m.karte("A003", false);
    auto w = m.waechter();
    w.durchgang();
    ASSERT_FALSE(m.warten("A003", {"unknown"}).is_null());
    m.auswerfen("A003");
    w.durchgang();
    m.karte("A003", false);
    w.durchgang();
    w.durchgang();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(m.jobs("A003"), 1);
    EXPECT_TRUE(m.app->belegt.lock()->contains(m.root / "A003"));
    cancel_assign(m.app, {{"volume", (m.root / "A003").native()}});
}

// No project open: two cards are asked which project they belong to, and
// one is pulled. It leaves the question at the watcher's next pass: its
// claim and its wait go, the page hears which card went (and, as for any
// card, that it was removed). The answer then moves only the card still
// there, which goes the whole way; the pulled card gets no job and no error.
// Inserted again it is a new insert. A card pulled just as a project
// command started its job is said as removed too, not as an error to mend.
TEST(Waechter, ACardAskedWhichProjectAndPulledLeavesTheQuestion) {
    Medien m;
    MEDIEN_ODER_SKIP(m);
    m.app->config.lock()->projekte = {
        {.name = "Feature", .dest_a = m.root / "RAID/Shoot", .backups = {m.root / "BACKUP/Shoot"}}};
    *m.app->projekt_offen.lock() = false;
    *m.app->bestaetigt.lock() = false;
    // Each card its own clips: alike, they would be one card, or saved
    // already.
    auto eigene_karte = [&](const std::string& name) {
        const fs::path k = m.einlegen(name);
        for (int i = 1; i <= 2; ++i)
            test::schreiben(k / fmt::format("DCIM/100TEST/C{:04}.MP4", i),
                            test::zufall(20000 + static_cast<std::size_t>(i),
                                         static_cast<unsigned>(name[0]) * 10 + static_cast<unsigned>(i)));
        m.app->registry.lock()->operators[detect::identify_device(k).kennung] = "Anna";
        return k;
    };
    const fs::path b = eigene_karte("B001"), c = eigene_karte("C001");
    auto w = m.waechter();
    w.durchgang();
    ASSERT_TRUE(test::warten_bis([&] { return m.aufnahme.von("projekt_waehlen").size() == 2u; }));
    auto& jobs = kartenjobs(*m.app);
    auto wartet = [&](const fs::path& q) {
        return jobs.wartende.lock()->contains(q) && m.app->belegt.lock()->contains(q);
    };
    ASSERT_TRUE(test::warten_bis([&] { return wartet(b) && wartet(c); }));
    EXPECT_TRUE(jobs.projektfragen.lock()->contains(b));

    m.aufnahme.leeren();
    m.auswerfen("B001");
    w.durchgang();
    EXPECT_EQ(m.aufnahme.von("karte_weg"), (std::vector<json>{json{{"volume", b.native()}}}));
    EXPECT_EQ(m.aufnahme.von("ejected"), std::vector<json>{json({{"ausgeworfen", false}, {"volume", "B001"}})});
    EXPECT_FALSE(jobs.wartende.lock()->contains(b));
    EXPECT_FALSE(jobs.projektfragen.lock()->contains(b));
    EXPECT_FALSE(m.app->belegt.lock()->contains(b));
    // The card that stays waits on.
    EXPECT_TRUE(wartet(c));
    EXPECT_TRUE(jobs.projektfragen.lock()->contains(c));
    w.durchgang();
    EXPECT_EQ(m.aufnahme.von("karte_weg").size(), 1u);

    // The answer: Feature, its settings confirmed. Only C goes, to its end.
    ASSERT_TRUE(shell::ausfuehren(m.app, "projekt_oeffnen", {{"name", "Feature"}}));
    ASSERT_TRUE(test::warten_bis([&] { return wartet(c); }));
    ASSERT_TRUE(shell::ausfuehren(m.app, "projekt_bestaetigen", json::object()));
    ASSERT_FALSE(m.warten("C001", {"done"}).is_null()) << m.aufnahme.karten().size();
    EXPECT_TRUE(m.aufnahme.karten("error").empty()) << m.aufnahme.karten("error")[0];
    EXPECT_EQ(m.jobs("B001"), 0);
    ASSERT_TRUE(test::warten_bis([&] { return !m.app->belegt.lock()->contains(c); }));
    ASSERT_EQ(m.app->log.lock()->entries.size(), 1u);
    EXPECT_EQ(m.app->log.lock()->entries[0].device, detect::identify_device(c).label);
    EXPECT_EQ(m.app->log.lock()->entries[0].status.art, log::Status::Verifiziert);

    // Inserted again, the pulled card is a new insert and goes straight in.
    eigene_karte("B001");
    w.durchgang();
    ASSERT_FALSE(m.warten("B001", {"done"}).is_null());
    ASSERT_TRUE(test::warten_bis([&] { return m.app->belegt.lock()->empty(); }));

    // A card that waits for the settings, pulled as their confirmation
    // starts its job, before the watcher saw it go.
    *m.app->bestaetigt.lock() = false;
    const fs::path d = eigene_karte("D001");
    w.durchgang();
    ASSERT_TRUE(test::warten_bis([&] { return wartet(d); }));
    m.aufnahme.leeren();
    m.auswerfen("D001");
    ASSERT_TRUE(shell::ausfuehren(m.app, "projekt_bestaetigen", json::object()));
    ASSERT_TRUE(test::warten_bis([&] { return !m.app->belegt.lock()->contains(d); }));
    EXPECT_EQ(m.aufnahme.von("karte_weg"), (std::vector<json>{json{{"volume", d.native()}}}));
    EXPECT_TRUE(m.aufnahme.karten("error").empty()) << m.aufnahme.karten("error")[0];
    w.durchgang();
    EXPECT_EQ(m.aufnahme.von("karte_weg").size(), 1u);
    EXPECT_EQ(m.aufnahme.von("ejected"), std::vector<json>{json({{"ausgeworfen", false}, {"volume", "D001"}})});
    EXPECT_EQ(m.app->log.lock()->entries.size(), 2u);
}

// A saved card pulled and at once inserted again, between two passes: the
// watcher, waiting for its next pass, saw it go; the insert is told as a
// removal and a new insert, and gets its job and its word.
TEST(Waechter, ACardPulledAndInsertedAgainBetweenTwoPassesIsANewInsert) {
    Medien m;
    MEDIEN_ODER_SKIP(m);
    m.karte("A001");
    auto w = m.waechter();
    w.durchgang();
    ASSERT_FALSE(m.warten("A001", {"done"}).is_null());
    for (int i = 0; i < 500 && !m.app->belegt.lock()->empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    w.durchgang();
    m.aufnahme.leeren();

    // Pulled while the watcher waits between two passes, and back before the
    // next: the pull is in the mount table's changes the wait watches, so the
    // test does not race the watcher's thread.
    m.auswerfen("A001");
    w.warten(std::chrono::milliseconds(300));
    m.karte("A001");
    w.durchgang();
    EXPECT_EQ(m.aufnahme.von("ejected"), (std::vector<json>{json{{"ausgeworfen", false}, {"volume", "A001"}}}));
    auto zweite = m.warten("A001", {"dupe"});
    ASSERT_FALSE(zweite.is_null()) << m.aufnahme.karten().size();
    EXPECT_TRUE(zweite["message"].get<std::string>().starts_with("Already saved on ")) << zweite;
}

// A card pulled and inserted again while the job of its first insert still
// holds it (here before its proof): no second job meanwhile, and once the
// first has let go, the insert gets its own job and its word.
TEST(Waechter, ACardInsertedAgainWhileItsJobStillRunsIsAnsweredWhenTheJobEnds) {
    Medien m;
    MEDIEN_ODER_SKIP(m);
    std::promise<void> los;
    std::shared_future<void> weiter = los.get_future().share();
    std::atomic<bool> gehalten{false};
    KartenjobOptionen o;
    o.vor_dem_beweis = [&, weiter] {
        if (!gehalten.exchange(true)) weiter.wait();
    };
    *kartenjobs(*m.app).testhaken.lock() = o;
    m.karte("A001");
    auto w = m.waechter();
    w.durchgang();
    ASSERT_TRUE(test::warten_bis([&] { return gehalten.load(); }, std::chrono::seconds(30)));
    m.auswerfen("A001");
    w.durchgang();
    m.karte("A001");
    w.durchgang();
    w.durchgang();
    EXPECT_EQ(m.jobs("A001"), 1);

    los.set_value();
    for (int i = 0; i < 500 && m.jobs("A001") < 2; ++i) {
        w.durchgang();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(m.jobs("A001"), 2);
    auto zweite = m.warten("A001", {"dupe"});
    ASSERT_FALSE(zweite.is_null());
    EXPECT_TRUE(zweite["message"].get<std::string>().starts_with("Already saved on ")) << zweite;
    for (int i = 0; i < 3; ++i) w.durchgang();
    EXPECT_EQ(m.jobs("A001"), 2);
    *kartenjobs(*m.app).testhaken.lock() = {};
}

// The hidden-file rules hold below a source, never for the source itself:
// a card mounted at ".CARD" and a folder ".Roll" dropped onto the window are
// saved whole, each file verified, listed and logged.
TEST(Waechter, ASourceWhoseOwnNameBeginsWithADotIsSavedWhole) {
    struct Fall {
        const char* was;
        bool karte;
    };
    for (const Fall& f : {Fall{"a card mounted at .CARD", true}, Fall{"the folder .Roll added", false}}) {
        SCOPED_TRACE(f.was);
        Medien m;
        MEDIEN_ODER_SKIP(m);
        m.app->config.lock()->pruefsummen = {pruefsumme::Algo::md5};
        fs::path quelle;
        std::vector<std::string> dateien;
        std::string ordner;  // the card folder below the production
        if (f.karte) {
            quelle = m.karte(".CARD");
            dateien = {"DCIM/100TEST/C0001.MP4", "DCIM/100TEST/C0002.MP4"};
            ordner = "Anna/Anna_Card 01";
        } else {
            quelle = m.t / ".Roll";
            test::schreiben(quelle / "Szene 12/take1.wav", test::zufall(30000, 7));
            test::schreiben(quelle / "notes.txt", "Szene 12, Take 3");
            dateien = {"Szene 12/take1.wav", "notes.txt"};
            // A card folder named with a dot would be hidden on the drives:
            // the drive check and the backup sync pass hidden folders by.
            ordner = "Roll";
        }
        // What is hidden inside the source stays out.
        test::schreiben(quelle / ".DS_Store", "x");
        test::schreiben(quelle / ".Trashes/501/C0009.MP4", "x");

        auto w = m.waechter();
        if (f.karte) w.durchgang();
        else ASSERT_TRUE(ordner_sichern(m.app, {{"pfade", {quelle.native()}}}));
        auto ende = m.warten(quelle.filename().native(), {"done", "error", "warn", "single", "dupe", "unknown"});
        ASSERT_FALSE(ende.is_null());
        EXPECT_EQ(ende["state"], "done") << ende.dump();
        std::uint64_t bytes = 0;
        for (const auto& d : dateien) bytes += fs::file_size(quelle / d);
        EXPECT_EQ(ende["message"], "2 files · " + offload::human(bytes) + " · verified on both drives");

        for (const auto& laufwerk : {m.root / "RAID/Shoot", m.root / "BACKUP/Shoot"}) {
            const fs::path k = laufwerk / "Feature" / ordner;
            SCOPED_TRACE(k.native());
            for (const auto& d : dateien) EXPECT_TRUE(test::lesen(k / d) == test::lesen(quelle / d)) << d;
            EXPECT_FALSE(fs::exists(k / ".DS_Store"));
            EXPECT_FALSE(fs::exists(k / ".Trashes"));
            auto h = mhl::Historie::lesen(k);
            ASSERT_TRUE(h) << h.error();
            std::set<std::string> gelistet;
            for (std::size_t i = 0; i < h->size(); ++i) gelistet.emplace(h->pfad(i));
            EXPECT_EQ(gelistet, std::set<std::string>(dateien.begin(), dateien.end()));
            auto r = platform::run({"md5sum", "-c", k.filename().native() + ".md5"},
                                   {.cwd = k.parent_path().native()});
            ASSERT_TRUE(r);
            EXPECT_TRUE(r->ok()) << r->out << r->err;
            EXPECT_EQ(std::count(r->out.begin(), r->out.end(), '\n'), 2) << r->out;
            // The drive check sees the card and finds it whole.
            auto erg = pruefen::laufwerk_pruefen(*m.app, laufwerk / "Feature", "0.57.0");
            ASSERT_EQ(erg.karten.size(), 1u);
            EXPECT_EQ(erg.karten[0].ordner, ordner);
            EXPECT_EQ(erg.karten[0].ok, 2u);
            EXPECT_TRUE(erg.karten[0].fehlend.empty() && erg.karten[0].abweichend.empty() && !erg.karten[0].fehler);
        }
        auto log = m.app->log.lock()->entries;
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].status.art, log::Status::Verifiziert);
        EXPECT_EQ(log[0].files, 2u);
        EXPECT_EQ(log[0].bytes, bytes);
        EXPECT_EQ(log[0].folder, ordner);
        // The folder is named as its card folder everywhere, with no number.
        const std::string wer = f.karte ? "Anna" : "Roll";
        EXPECT_EQ(log[0].operator_, wer);
        EXPECT_EQ(ende["operator"], wer);
        EXPECT_EQ(ende["card_no"], f.karte ? 1 : 0);
    }
}

TEST(Hinzufuegen, OrdnerSichernSentences) {
    Medien m;
    MEDIEN_ODER_SKIP(m);
    *m.app->projekt_offen.lock() = false;
    auto r = ordner_sichern(m.app, {{"pfade", json::array()}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Open a project first");
    *m.app->projekt_offen.lock() = true;
    EXPECT_TRUE(ordner_sichern(m.app, {{"pfade", json::array()}}));
    EXPECT_FALSE(ordner_sichern(m.app, {{"pfade", "nicht eine Liste"}}));

    auto eins = m.t / "Eins", datei = m.t / "zwei.txt", drei = m.t / "Drei";
    test::schreiben(eins / "ascmhl" / "x", "");   // an ascmhl folder: card-like
    test::schreiben(datei, "x");
    test::schreiben(drei / "a.txt", "x");
    // Hold the first one's job at the project question so its claim is seen.
    *m.app->bestaetigt.lock() = false;
    r = ordner_sichern(m.app, {{"pfade", {eins.native(), datei.native(), drei.native()}}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), datei.native() + " is not a folder");
    EXPECT_TRUE(m.app->belegt.lock()->contains(eins));
    EXPECT_FALSE(m.app->belegt.lock()->contains(drei));
    EXPECT_EQ(kartenjobs(*m.app).quellarten.lock()->at(eins), quelle::Art::kartenartig);
    // Dropped twice: nothing more.
    EXPECT_TRUE(ordner_sichern(m.app, {{"pfade", {eins.native()}}}));
    ASSERT_FALSE(m.warten("Eins", {"choose"}).is_null());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(m.aufnahme.karten("choose").size(), 1u);
    m.app->belegt.lock()->clear();
    kartenjobs(*m.app).wartende.lock()->clear();
}

TEST(Hinzufuegen, WiederholenSentences) {
    Medien m;
    MEDIEN_ODER_SKIP(m);
    auto r = wiederholen(m.app, {{"fingerprint", "0123456789abcdef"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Insert the card or add the folder again – zib continues where it stopped");

    auto card = m.karte("A004", false);
    (*kartenjobs(*m.app).gesehene_karten.lock())["00000000000000aa"] = {card, std::nullopt};
    m.app->belegt.lock()->insert(card);
    r = wiederholen(m.app, {{"fingerprint", "00000000000000aa"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "A004 is already running");
    m.app->belegt.lock()->erase(card);
    m.auswerfen("A004");
    r = wiederholen(m.app, {{"fingerprint", "00000000000000aa"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Connect A004 again first");

    // A retried folder keeps the kind it was seen with.
    auto ordner = m.t / "Tag2";
    test::schreiben(ordner / "a.txt", "x");
    (*kartenjobs(*m.app).gesehene_karten.lock())["00000000000000bb"] = {ordner, quelle::Art::ordner};
    ASSERT_TRUE(wiederholen(m.app, {{"fingerprint", "00000000000000bb"}}));
    auto ende = m.warten("Tag2", {"done", "error"});
    ASSERT_FALSE(ende.is_null());
    EXPECT_EQ(ende["state"], "done") << ende.dump();
    EXPECT_EQ(ende["card_no"], 0);
}

// A folder added a second time under a name as long as a file system takes
// gets " 2" within that length, on the real road of an added folder: saved,
// verified and proven like the first.
TEST(Hinzufuegen, ASecondFolderOfTheLongestNameGetsItsNumberWithinTheLimit) {
    Medien m;
    MEDIEN_ODER_SKIP(m);
    std::size_t n = 0;  // each folder's file a size of its own: no folder is taken for another
    for (const std::string& name : {std::string(255, 'N'), std::string(252, 'n') + "\xC3\xA4"}) {
        SCOPED_TRACE(name.size());
        std::vector<std::string> ordner;
        for (const char* wo : {"eins", "zwei"}) {
            const fs::path q = m.t / wo / name;
            const std::string inhalt = std::string(++n, '+') + wo;
            test::schreiben(q / "notes.txt", inhalt);
            m.aufnahme.leeren();
            ASSERT_TRUE(ordner_sichern(m.app, {{"pfade", {q.native()}}}));
            auto ende = m.warten(name, {"done", "warn", "error"});
            ASSERT_FALSE(ende.is_null());
            EXPECT_EQ(ende["state"], "done") << ende.dump();
            for (int i = 0; i < 500 && !m.app->belegt.lock()->empty(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const auto eintrag = m.app->log.lock()->entries.back();
            EXPECT_EQ(eintrag.status.art, log::Status::Verifiziert);
            EXPECT_EQ(eintrag.card_no, 0u);
            ordner.push_back(eintrag.folder);
            for (const fs::path& root : {m.root / "RAID/Shoot/Feature", m.root / "BACKUP/Shoot/Feature"}) {
                const fs::path k = root / eintrag.folder;
                EXPECT_EQ(test::lesen(k / "notes.txt"), inhalt);
                EXPECT_EQ(mhl::generationen(k).size(), 1u);
                bool zertifikat = false;
                for (const auto& e : fs::directory_iterator(root))
                    zertifikat = zertifikat || e.path().filename().native().ends_with(" certificate.html");
                EXPECT_TRUE(zertifikat);
            }
            for (const auto& e : fs::directory_iterator(m.root / "RAID/Shoot/Feature"))
                EXPECT_LE(e.path().filename().native().size(), 255u);
        }
        ASSERT_EQ(ordner.size(), 2u);
        EXPECT_EQ(ordner[0], name);
        EXPECT_LE(ordner[1].size(), 255u);
        EXPECT_TRUE(ordner[1].ends_with(" 2")) << ordner[1];
        EXPECT_TRUE(platform::valid_utf8(ordner[1])) << ordner[1];
        EXPECT_TRUE(name.starts_with(ordner[1].substr(0, 200))) << ordner[1];
        for (const auto& root : {m.root / "RAID/Shoot/Feature", m.root / "BACKUP/Shoot/Feature"})
            for (const auto& e : fs::directory_iterator(root)) fs::remove_all(e.path());
    }
}

}  // namespace
}  // namespace zib
