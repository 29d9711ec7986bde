#include "pipeline/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fmt/format.h>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "aufnahme.h"
#include "beim_oeffnen.h"
#include "hilfen.h"
#include "loopvolume.h"
#include "tmpfs.h"
#include "offload/hashwerk.h"
#include "offload/historie.h"
#include "offload/mhl.h"
#include "offload/offload.h"
#include "pipeline/detect.h"
#include "pipeline/kameras.h"
#include "pipeline/pruefung.h"
#include "pipeline/sync.h"
#include "pipeline/zertifikat.h"
#include "platform/ausgang.h"
#include "platform/process.h"
#include "platform/sicher.h"
#include "reports/bericht.h"
#include "reports/export.h"
#include "shell/befehle.h"
#include "shell/karten_befehle.h"
#include "state/melden.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using pruefsumme::Algo;
using test::TempDir;

const fs::path formats = fs::path(ZIB_SOURCE_DIR) / ".." / "shared" / "formats" / "ascmhl";

// A production with a main drive and two backups, all plain folders, and a
// camera card whose operator is known.
struct Set {
    TempDir t;
    fs::path daten = t / "daten";
    std::shared_ptr<App> app;
    test::Aufnahme aufnahme;

    // Every drive a volume of its own: copies must never share a disk.
    std::vector<std::unique_ptr<test::Tmpfs>> laufwerke;

    explicit Set(std::size_t backups = 2) {
        fs::create_directories(daten);
        config::Config c;
        c.production = "Feature";
        c.dest_a = t / "A";
        for (std::size_t i = 0; i < backups; ++i) c.backups.push_back(t / ("B" + std::to_string(i)));
        laufwerke.push_back(std::make_unique<test::Tmpfs>(c.dest_a, 256 << 20));
        for (auto& b : c.backups) laufwerke.push_back(std::make_unique<test::Tmpfs>(b, 256 << 20));
        c.pruefsummen = {Algo::md5, Algo::sha1, Algo::xxh64};
        c.notifications = true;
        fs::create_directories(c.dest_a);
        for (auto& b : c.backups) fs::create_directories(b);
        app = std::make_shared<App>(daten, c, detect::Registry{}, log::Log{});
        *app->projekt_offen.lock() = true;
        *app->bestaetigt.lock() = true;
    }

    std::string warum() const {
        for (auto& l : laufwerke)
            if (!l->ok()) return l->why();
        return "";
    }

    fs::path karte(const std::string& name, int n = 3, std::size_t groesse = 100000) {
        fs::path k = t / name;
        for (int i = 1; i <= n; ++i)
            test::schreiben(k / fmt::format("PRIVATE/CLIP/{}C{:03}.MP4", name, i),
                            test::zufall(groesse + i, static_cast<unsigned>(i * 31 + name.size())));
        return k;
    }
    void bediener(const fs::path& karte, const std::string& name) {
        auto d = detect::identify_device(karte);
        app->registry.lock()->operators[d.kennung] = name;
    }
    void laufen(const fs::path& quelle, std::optional<quelle::Art> art = std::nullopt,
                const KartenjobOptionen& optionen = {}) {
        app->belegt.lock()->insert(quelle);
        process_ablauf(*app, quelle, art, optionen);
    }
    bool belegt(const fs::path& q) { return app->belegt.lock()->contains(q); }
    std::vector<log::Entry> eintraege() { return app->log.lock()->entries; }

    // The card's job in a program of its own, started from the saved state
    // files, killed before its writers' nth chunk; the wait status.
    int absturz(const fs::path& card, int chunk) {
        return absturz(card, [chunk](KartenjobOptionen& optionen) {
            auto chunks = std::make_shared<std::atomic<int>>(0);
            optionen.haken.im_writer = [chunks, chunk] {
                if (++*chunks == chunk) ::kill(::getpid(), SIGKILL);
            };
        });
    }
    // The same, killed where `toeten` sets the job's hooks to kill it.
    int absturz(const fs::path& card, const std::function<void(KartenjobOptionen&)>& toeten) {
        KartenjobOptionen optionen;
        toeten(optionen);
        return im_eigenen_programm(card, optionen);
    }
    // The same, killed the moment it opens a file `falle` is set for.
    int absturz(const fs::path& card, test::BeimOeffnen& falle) {
        return im_eigenen_programm(card, {}, [&](int pid) { falle.beobachte(pid); });
    }
    int im_eigenen_programm(const fs::path& card, const KartenjobOptionen& optionen,
                            const std::function<void(int)>& gestartet = {}) {
        app->registry.lock()->save(daten / "registry.json");
        app->config.lock()->save(daten / "config.json");
        // The job begins once the test knows the program.
        int los[2];
        if (::pipe2(los, O_CLOEXEC) != 0) return -1;
        pid_t kind = ::fork();
        if (kind == 0) {
            char c;
            ::close(los[1]);
            while (::read(los[0], &c, 1) < 0 && errno == EINTR) {
            }
            platform::ereignis_senke_setzen({});
            platform::mitteilung_senke_setzen([](const std::string&, const std::string&) {});
            auto kind_app = app_bauen(daten);
            if (!kind_app) ::_exit(3);
            *(*kind_app)->projekt_offen.lock() = true;
            *(*kind_app)->bestaetigt.lock() = true;
            (*kind_app)->belegt.lock()->insert(card);
            process_ablauf(**kind_app, card, std::nullopt, optionen);
            ::_exit(0);
        }
        if (kind > 0 && gestartet) gestartet(kind);
        ::close(los[0]);
        ::close(los[1]);
        int status = -1;
        if (kind > 0) ::waitpid(kind, &status, 0);
        return status;
    }
};

bool xmllint(const fs::path& xsd, const fs::path& datei) {
    auto r = platform::run({"xmllint", "--noout", "--schema", xsd.native(), datei.native()});
    return r && r->ok();
}

TEST(Kartenjob, ACardGoesTheWholeRoadToDone) {
    Set s;
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    auto card = s.karte("A001");
    s.bediener(card, "Anna");
    s.laufen(card);

    auto ende = s.aufnahme.letzte_karte();
    ASSERT_EQ(ende["state"], "done") << ende.dump();
    const std::uint64_t bytes = 100001 + 100002 + 100003;
    EXPECT_EQ(ende["message"], "3 files · " + offload::human(bytes) + " · verified on all 3 drives");
    EXPECT_EQ(ende["operator"], "Anna");
    EXPECT_EQ(ende["card_no"], 1);
    EXPECT_EQ(ende["progress"], 1.0);
    EXPECT_FALSE(s.belegt(card));

    // The road: reading under the provisional id, then the fingerprint.
    auto karten = s.aufnahme.karten();
    EXPECT_EQ(karten[0]["state"], "reading");
    EXPECT_EQ(karten[0]["id"], "vol:" + card.native());
    EXPECT_EQ(karten[0]["message"], "Reading card …");
    auto ids = s.aufnahme.von("card_id");
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0]["from"], "vol:" + card.native());
    EXPECT_EQ(ids[0]["to"], ende["id"]);
    auto kopie = s.aufnahme.karten("copying");
    ASSERT_FALSE(kopie.empty());
    EXPECT_EQ(kopie[0]["message"], "Copying and verifying …");
    EXPECT_EQ(s.aufnahme.mitteilungen.back(),
              std::make_pair(std::string("Anna · Card 01 verified"), ende["message"].get<std::string>()));

    // Every drive holds the same bytes, its ASC MHL history and, beside the
    // card folder, the certificate and the checksum lists.
    const std::string folder = "Anna/Anna_Card 01";
    for (auto root : {s.t / "A", s.t / "B0", s.t / "B1"}) {
        auto k = root / "Feature" / folder;
        SCOPED_TRACE(k.native());
        for (auto& f : offload::card_files(card))
            EXPECT_EQ(test::lesen(k / *offload::unter(f, card)), test::lesen(f));
        auto gens = mhl::generationen(k);
        ASSERT_EQ(gens.size(), 1u);
        EXPECT_TRUE(gens[0].filename().native().starts_with("0001_Anna_Card 01_"));
        if (fs::exists(formats / "ASCMHL.xsd")) {
            EXPECT_TRUE(xmllint(formats / "ASCMHL.xsd", gens[0]));
            EXPECT_TRUE(xmllint(formats / "ASCMHLDirectory__combined.xsd", k / "ascmhl/ascmhl_chain.xml"));
        }
        EXPECT_TRUE(fs::exists(k.parent_path() / "Anna_Card 01 certificate.html"));
        for (auto [tool, ext] : {std::pair{"md5sum", "md5"}, {"sha1sum", "sha1"}, {"xxhsum", "xxh64"}}) {
            auto r = platform::run({tool, "-c", "Anna_Card 01." + std::string(ext)},
                                   {.cwd = k.parent_path().native()});
            ASSERT_TRUE(r);
            EXPECT_TRUE(r->ok()) << tool << ": " << r->out << r->err;
        }
    }
    auto log = s.eintraege();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].status.art, log::Status::Verifiziert);
    EXPECT_EQ(log[0].files, 3u);
    EXPECT_EQ(log[0].bytes, bytes);
    EXPECT_EQ(log[0].folder, folder);
    EXPECT_EQ(log[0].backups.size(), 2u);
    EXPECT_EQ(log::Log::load(s.daten / "log.json"), *s.app->log.lock());

    // The same card again is already saved.
    s.aufnahme.leeren();
    s.laufen(card);
    ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "dupe");
    EXPECT_EQ(ende["message"], "Already saved on " + log[0].finished + " → " + folder);
    EXPECT_EQ(ende["operator"], "Anna");
    EXPECT_EQ(ende["card_no"], 1);
    EXPECT_FALSE(s.belegt(card));
    EXPECT_EQ(s.eintraege().size(), 1u);
}

TEST(Kartenjob, ACopyReadBackThroughTheSystemCacheIsNotCalledVerified) {
    Set s(0);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    // The drive is NTFS that ntfs-3g mounts from an image file: its reads
    // come from whatever that program reads, through the cache. (Alone, as
    // zib cannot tell which disk such a drive is on.)
    test::LoopVolume ntfs(s.t / "ntfs.img", s.t / "A", test::Bildart::ntfs_datei, 64 << 20);
    if (!ntfs.ok()) GTEST_SKIP() << ntfs.warum();
    auto card = s.karte("A001");
    s.bediener(card, "Anna");
    s.laufen(card);

    auto ende = s.aufnahme.letzte_karte();
    const std::string satz =
        "A: read back through the system cache, not from the disk (fuse file system, whose program may "
        "answer from a cache zib cannot empty)";
    EXPECT_EQ(ende["state"], "warn") << ende.dump();
    EXPECT_EQ(ende["message"], "3 files · " + offload::human(100001 + 100002 + 100003) +
                                   " · saved – no backup · " + satz);
    EXPECT_EQ(s.aufnahme.mitteilungen.back(),
              std::make_pair(std::string("Anna · Card 01 copied – not read back from the disk"),
                             ende["message"].get<std::string>()));
    EXPECT_FALSE(s.belegt(card));

    // The certificate says it where the status stands, and claims nothing.
    auto seite = test::lesen(s.t / "A/Feature/Anna/Anna_Card 01 certificate.html");
    ASSERT_FALSE(seite.empty());
    EXPECT_NE(seite.find("<dt>Read-back</dt><dd style=\"color:#B25E00;font-weight:600\">" + satz + "</dd>"),
              std::string::npos);
    EXPECT_NE(seite.find("<dt>Status</dt><dd>Saved · 1 copy compared by checksum</dd>"), std::string::npos);
    EXPECT_EQ(seite.find("verified"), std::string::npos);
    EXPECT_EQ(seite.find("read back from disk"), std::string::npos);
    EXPECT_EQ(seite.find("read back from each drive"), std::string::npos);

    // The card log keeps which copy was not read back from its disk, on
    // disk too, so nothing that shows the entry later calls it verified;
    // the card still counts as saved and is not copied again.
    const std::string grund =
        "fuse file system, whose program may answer from a cache zib cannot empty";
    auto eintraege = s.eintraege();
    ASSERT_EQ(eintraege.size(), 1u);
    EXPECT_EQ(eintraege[0].status.art, log::Status::Verifiziert);
    EXPECT_EQ(eintraege[0].ueber_cache,
              (std::vector<log::UeberCache>{{(s.t / "A/Feature/Anna/Anna_Card 01").native(), grund}}));
    EXPECT_FALSE(eintraege[0].bewiesen());
    EXPECT_EQ(eintraege[0].status_text(), "Saved – not read back from the disk – no backup");
    auto gespeichert = log::Log::load(s.daten / "log.json");
    ASSERT_EQ(gespeichert.entries.size(), 1u);
    EXPECT_EQ(gespeichert.entries[0], eintraege[0]);
    EXPECT_EQ(log::to_json(eintraege[0])["ueber_cache"].dump(),
              R"([{"ordner":")" + (s.t / "A/Feature/Anna/Anna_Card 01").native() + R"(","grund":")" + grund +
                  R"("}])");
    s.aufnahme.leeren();
    s.laufen(card);
    EXPECT_EQ(s.aufnahme.letzte_karte()["state"], "dupe");
    EXPECT_EQ(s.eintraege().size(), 1u);
}

TEST(Kartenjob, TwoCardsAlikeStartedInOneSecondKeepAnEntryEach) {
    // The two jobs must write their running entries within one second; a
    // run that straddles a second's turn says nothing and is made again.
    for (int versuch = 0; versuch < 5; ++versuch) {
        Set s(1);
        if (!s.warum().empty()) GTEST_SKIP() << s.warum();
        // Files alike in names and sizes, not in their bytes.
        std::vector<fs::path> karten;
        for (int k = 0; k < 2; ++k) {
            fs::path c = s.t / fmt::format("K{}", k);
            for (int i = 1; i <= 3; ++i)
                test::schreiben(c / fmt::format("PRIVATE/CLIP/C{:03}.MP4", i),
                                test::zufall(50000 + i, static_cast<unsigned>(10 * k + i)));
            s.bediener(c, "Anna");
            karten.push_back(c);
        }
        ASSERT_EQ(kennung_und_probe(karten[0]).first, kennung_und_probe(karten[1]).first);

        using namespace std::chrono;
        std::this_thread::sleep_until(ceil<seconds>(system_clock::now()) + milliseconds(20));
        std::vector<std::thread> jobs;
        for (const auto& c : karten) {
            s.app->belegt.lock()->insert(c);
            jobs.emplace_back([&s, c] { process_ablauf(*s.app, c, std::nullopt); });
        }
        for (auto& j : jobs) j.join();

        auto eintraege = s.eintraege();
        if (eintraege.size() == 2 && eintraege[0].started != eintraege[1].started) continue;
        ASSERT_EQ(eintraege.size(), 2u) << "one card's entry overwrote the other's";
        EXPECT_EQ(log::Log::load(s.daten / "log.json"), *s.app->log.lock());
        std::set<std::string> ordner;
        for (const auto& e : eintraege) {
            EXPECT_EQ(e.status.art, log::Status::Verifiziert);
            EXPECT_EQ(e.fingerprint, eintraege[0].fingerprint);
            EXPECT_FALSE(e.lauf.empty());
            ordner.insert(e.dest_a);
        }
        EXPECT_NE(eintraege[0].lauf, eintraege[1].lauf);
        ASSERT_EQ(ordner.size(), 2u);
        // Each entry names the folder that holds its own card.
        for (const auto& e : eintraege) {
            const fs::path quelle = e.probe == kennung_und_probe(karten[0]).second ? karten[0] : karten[1];
            EXPECT_EQ(test::lesen(fs::path(e.dest_a) / "PRIVATE/CLIP/C001.MP4"),
                      test::lesen(quelle / "PRIVATE/CLIP/C001.MP4"));
        }
        return;
    }
    FAIL() << "the two jobs never started within one second";
}

TEST(Kartenjob, NewFilesOnASavedCardAskAndThenGoIntoANewCard) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    auto card = s.karte("A002");
    s.bediener(card, "Ben");
    s.laufen(card);
    ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "done");

    // Three clips more on the same card.
    for (int i = 4; i <= 6; ++i)
        test::schreiben(card / fmt::format("PRIVATE/CLIP/A002C{:03}.MP4", i), test::zufall(5000, i));
    s.aufnahme.leeren();
    s.laufen(card);
    auto ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "decide");
    EXPECT_EQ(ende["message"], "3 new files – already saved in Ben_Card 01");
    auto f = s.aufnahme.von("fortsetzung");
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0], (json{{"alle", 6}, {"frueher", {"Ben_Card 01"}}, {"label", "A002"}, {"neu", 3},
                          {"neue_clips", 3}, {"volume", card.native()}}));
    EXPECT_EQ(s.aufnahme.mitteilungen.back(),
              std::make_pair(std::string("Card already saved"), std::string("3 new files on A002 – choose what to save")));
    EXPECT_TRUE(s.belegt(card));  // the claim waits with the question

    // An answer for a card that does not wait on it starts nothing.
    auto anderes = fortsetzung_waehlen(s.app, {{"volume", (s.t / "X").native()}, {"nurNeue", true}});
    ASSERT_TRUE(anderes);
    EXPECT_TRUE(kartenjobs(*s.app).fortsetzungen.lock()->empty());
    EXPECT_FALSE(fortsetzung_waehlen(s.app, {{"volume", 3}, {"nurNeue", true}}));

    // "Only the new files", as the command stores it; run the job here.
    ASSERT_TRUE(frage_beantworten(*s.app, card, Frage::fortsetzung));
    (*kartenjobs(*s.app).fortsetzungen.lock())[card] = true;
    s.aufnahme.leeren();
    process_ablauf(*s.app, card, std::nullopt);
    ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "done");
    EXPECT_EQ(ende["card_no"], 2);
    EXPECT_TRUE(ende["message"].get<std::string>().starts_with("New clips only (continues Ben_Card 01) · 3 files · "))
        << ende["message"];
    auto neu = s.t / "A/Feature/Ben/Ben_Card 02";
    EXPECT_EQ(offload::card_files(neu).size(), 3u);
    EXPECT_FALSE(s.belegt(card));

    // Then only a text file more: no clip among the new files, so the
    // question and the new card speak of files.
    test::schreiben(card / "PRIVATE/NOTES.TXT", "scene 12, take 3: boom in shot");
    s.aufnahme.leeren();
    s.laufen(card);
    ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "decide");
    EXPECT_EQ(ende["message"], "1 new file – already saved in Ben_Card 01, Ben_Card 02");
    f = s.aufnahme.von("fortsetzung");
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0], (json{{"alle", 7}, {"frueher", {"Ben_Card 01", "Ben_Card 02"}}, {"label", "A002"}, {"neu", 1},
                          {"neue_clips", 0}, {"volume", card.native()}}));
    ASSERT_TRUE(frage_beantworten(*s.app, card, Frage::fortsetzung));
    (*kartenjobs(*s.app).fortsetzungen.lock())[card] = true;
    s.aufnahme.leeren();
    process_ablauf(*s.app, card, std::nullopt);
    ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "done");
    EXPECT_EQ(ende["card_no"], 3);
    EXPECT_TRUE(ende["message"].get<std::string>().starts_with(
        "New files only (continues Ben_Card 01, Ben_Card 02) · 1 file · "))
        << ende["message"];
    EXPECT_EQ(offload::card_files(s.t / "A/Feature/Ben/Ben_Card 03"),
              std::vector<fs::path>{s.t / "A/Feature/Ben/Ben_Card 03/PRIVATE/NOTES.TXT"});
}

TEST(Kartenjob, WaitsForAProjectADriveAndAName) {
    Set s;
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    auto card = s.karte("A003");

    *s.app->projekt_offen.lock() = false;
    s.laufen(card);
    auto ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "choose");
    EXPECT_EQ(ende["message"], "Choose a project for this card");
    EXPECT_EQ(ende["id"], "vol:" + card.native());
    EXPECT_EQ(s.aufnahme.von("projekt_waehlen").back(), (json{{"label", "A003"}, {"volume", card.native()}}));
    EXPECT_TRUE(s.belegt(card));
    EXPECT_TRUE(kartenjobs(*s.app).wartende.lock()->contains(card));
    EXPECT_TRUE(karte_laeuft(*s.app) == false);

    *s.app->projekt_offen.lock() = true;
    *s.app->bestaetigt.lock() = false;
    kartenjobs(*s.app).wartende.lock()->clear();
    s.laufen(card);
    EXPECT_EQ(s.aufnahme.letzte_karte()["message"], "Waiting – confirm the project settings");

    // A missing backup drive: the card waits for it without its claim.
    *s.app->bestaetigt.lock() = true;
    kartenjobs(*s.app).wartende.lock()->clear();
    auto b1 = s.app->config.lock()->backups[1];
    s.app->config.lock()->backups[1] = s.t / "B9";
    s.laufen(card);
    ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "error");
    EXPECT_EQ(ende["message"], "Waiting – " + (s.t / "B9").native() +
                                   " is not reachable. Connect the drive; the card starts by itself.");
    EXPECT_EQ(s.aufnahme.mitteilungen.back(),
              std::make_pair(std::string("Drive missing"), "A003 waits: " + (s.t / "B9").native() + " is not reachable"));
    EXPECT_FALSE(s.belegt(card));
    EXPECT_TRUE(kartenjobs(*s.app).wartende_laufwerk.lock()->contains(card));

    // A device nobody named yet: the question, with the claim kept.
    s.app->config.lock()->backups[1] = b1;
    s.laufen(card);
    ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "unknown");
    auto d = detect::identify_device(card);
    EXPECT_EQ(ende["message"], d.label);
    EXPECT_EQ(s.aufnahme.von("unknown_camera").back(),
              (json{{"audio", false}, {"id", ende["id"]}, {"key", d.kennung}, {"label", d.label},
                    {"volume", card.native()}}));
    EXPECT_EQ(s.aufnahme.mitteilungen.back(),
              std::make_pair(std::string("New camera"), d.label + " – who shoots with it?"));
    EXPECT_TRUE(s.belegt(card));
    EXPECT_TRUE(cancel_assign(s.app, {{"volume", card.native()}}));
    EXPECT_FALSE(s.belegt(card));
}

TEST(Kartenjob, AFolderInsideTheProductionIsRefused) {
    Set s;
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    auto innen = s.t / "A/Feature/Dropped";
    test::schreiben(innen / "x.mov", "x");
    s.laufen(innen, quelle::Art::ordner);
    auto ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "error");
    EXPECT_EQ(ende["message"], "This folder overlaps with the production folder " + (s.t / "A/Feature").native());
    EXPECT_FALSE(s.belegt(innen));
}

TEST(Kartenjob, ASourceThatDisagreesWithItsOwnHashListFails) {
    Set s(0);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    // A folder saved earlier by another tool, with its own history.
    auto q = s.t / "Dropped/Day1";
    test::schreiben(q / "C/a.mov", "aaaa");
    test::schreiben(q / "C/b.mov", "bbbb");
    auto stats = offload::offload_intern(q, s.t / "scratch", {}, {Algo::md5});
    ASSERT_TRUE(stats);
    ASSERT_TRUE(mhl::erste_generation(q, stats->entries,
                                      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()),
                                      "host", "1.0"));
    test::schreiben(q / "C/b.mov", "BBBB");  // changed since
    s.bediener(q, "Eve");
    s.laufen(q, quelle::Art::kartenartig);
    auto ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "error");
    EXPECT_EQ(ende["message"], "Source doesn't match its ASC MHL – differs: C/b.mov");
    EXPECT_EQ(ende["progress"], 0);
    auto log = s.eintraege();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].status, log::Status::fehler("Source doesn't match its ASC MHL – differs: C/b.mov"));
    EXPECT_FALSE(s.belegt(q));
}

TEST(Kartenjob, ASecondCardQueuesWhileTheFirstCopies) {
    KartenjobOptionen optionen;
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    auto eins = s.karte("A004", 2, 3 * offload::chunk_groesse);
    auto zwei = s.karte("A005", 2, 1000);
    s.bediener(eins, "Cleo");
    s.bediener(zwei, "Cleo");

    std::promise<void> weiter;
    auto weiter_f = weiter.get_future().share();
    std::atomic<bool> einmal{false};
    optionen.haken.im_writer = [&] {
        if (!einmal.exchange(true)) weiter_f.wait();
    };
    s.app->belegt.lock()->insert(eins);
    s.app->belegt.lock()->insert(zwei);
    std::thread a([&] { process_ablauf(*s.app, eins, std::nullopt, optionen); });
    while (!kopiert_gerade(*s.app)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::thread b([&] { process_ablauf(*s.app, zwei, std::nullopt); });
    for (int i = 0; i < 2000 && s.aufnahme.karten("queued").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto q = s.aufnahme.karten("queued");
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0]["message"], "Waiting for the card before …");
    EXPECT_EQ(q[0]["card_no"], 2);
    weiter.set_value();
    a.join();
    b.join();
    EXPECT_EQ(s.aufnahme.karten("done").size(), 2u);
    EXPECT_FALSE(kopiert_gerade(*s.app));
    // The page hears once that no copy runs or waits any more: after the
    // second card's copy, not between the two.
    EXPECT_EQ(s.aufnahme.von("kopien_beendet").size(), 1u);
    std::lock_guard l(s.aufnahme.m);
    const auto& e = s.aufnahme.ereignisse;
    auto beendet = std::find_if(e.begin(), e.end(), [](const auto& x) { return x.first == "kopien_beendet"; });
    auto letzte_kopie = std::find_if(e.rbegin(), e.rend(), [](const auto& x) {
        return x.first == "card" && x.second["state"] == "copying" && x.second["card_no"] == 2;
    });
    ASSERT_NE(letzte_kopie, e.rend());
    EXPECT_GT(beendet - e.begin(), e.rend() - letzte_kopie - 1);
}

// A card whose copy is over still holds zib's end back: from its copy to its
// final log entry (verified with its proof on every drive, or its error) the
// quit guard says so, and the page hears that no card is being saved any
// more only once that entry is on disk.
TEST(Kartenjob, TheEndWaitsForTheProofAndTheFinalEntryAfterTheCopy) {
    for (const bool scheitert : {false, true}) {
        SCOPED_TRACE(scheitert ? "a copy that fails" : "a copy that is verified");
        Set s(1);
        if (!s.warum().empty()) GTEST_SKIP() << s.warum();
        auto card = s.karte("A006", 2, 3 * offload::chunk_groesse);
        s.bediener(card, "Dora");
        const std::vector<fs::path> kartenordner{s.t / "A/Feature/Dora/Dora_Card 01",
                                                 s.t / "B0/Feature/Dora/Dora_Card 01"};
        // Every drive's proof: its generation and chain, the certificate and
        // the checksum lists beside the card folder.
        auto bewiesen = [&] {
            for (const auto& k : kartenordner) {
                if (mhl::generationen(k).size() != 1 || !fs::exists(k / "ascmhl/ascmhl_chain.xml")) return false;
                for (const char* neben : {" certificate.html", ".md5", ".sha1", ".xxh64"})
                    if (!fs::exists(k.parent_path() / ("Dora_Card 01" + std::string(neben)))) return false;
            }
            return true;
        };

        // The statuses log.json holds, as written: "Laeuft", "Verifiziert",
        // or the kind of an error.
        auto im_log = [&] {
            std::vector<std::string> out;
            const json log = json::parse(test::lesen(s.daten / "log.json"));
            for (const auto& e : log["entries"])
                out.push_back(e["status"].is_string() ? e["status"].get<std::string>() : e["status"].begin().key());
            return out;
        };

        // What the disk holds when the page hears it.
        std::mutex m;
        std::vector<std::string> beim_ende;
        bool mit_beweis = false;
        platform::ereignis_senke_setzen([&](const std::string& n, const json& p) {
            if (n == "kopien_beendet") {
                std::lock_guard l(m);
                beim_ende = im_log();
                mit_beweis = bewiesen();
            }
            std::lock_guard l(s.aufnahme.m);
            s.aufnahme.ereignisse.emplace_back(n, p);
        });

        KartenjobOptionen optionen;
        std::promise<void> im_beweis, weiter;
        auto weiter_f = weiter.get_future().share();
        if (scheitert) {
            optionen.haken.vor_pruefung = [](const std::string&) {
                throw std::system_error(EIO, std::generic_category(), "read");
            };
        } else {
            optionen.vor_dem_beweis = [&] {
                im_beweis.set_value();
                weiter_f.wait();
            };
        }
        std::thread job([&] { s.laufen(card, std::nullopt, optionen); });
        if (!scheitert) {
            im_beweis.get_future().wait();
            // The copy lock is free for the next card, but zib must not end:
            // the card has neither its proof nor its final entry yet.
            EXPECT_FALSE(kopiert_gerade(*s.app));
            EXPECT_TRUE(sichert_gerade(*s.app));
            EXPECT_TRUE(s.aufnahme.von("kopien_beendet").empty());
            EXPECT_EQ(im_log(), std::vector<std::string>{"Laeuft"});
            EXPECT_FALSE(bewiesen());
            weiter.set_value();
        }
        job.join();
        EXPECT_FALSE(sichert_gerade(*s.app));
        ASSERT_EQ(s.aufnahme.von("kopien_beendet").size(), 1u);
        std::lock_guard l(m);
        EXPECT_EQ(beim_ende, std::vector<std::string>{scheitert ? "Fehler" : "Verifiziert"});
        EXPECT_EQ(mit_beweis, !scheitert);
        EXPECT_EQ(s.aufnahme.letzte_karte()["state"], scheitert ? "error" : "done");
    }
}

// A card pulled in the middle of its copy: its tile says what happened and
// how to go on, in words; the card log keeps what failed.
TEST(Kartenjob, ACardPulledDuringTheCopySaysSoOnItsTile) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    test::Tmpfs karte(s.t / "media" / "EOS_A", 64 << 20);
    if (!karte.ok()) GTEST_SKIP() << karte.why();
    const fs::path card = karte.path();
    for (unsigned i = 1; i <= 3; ++i)
        test::schreiben(card / fmt::format("DCIM/100CANON/MVI_{:04}.MOV", i),
                        test::zufall(2 * offload::chunk_groesse + i, i));
    s.bediener(card, "Finn");
    KartenjobOptionen optionen;
    std::atomic<bool> gezogen{false};
    optionen.haken.im_leser = [&](std::uint64_t gelesen) {
        if (gelesen > 0 && !gezogen.exchange(true)) karte.weg();
    };
    s.laufen(card, std::nullopt, optionen);
    ASSERT_TRUE(gezogen);

    auto ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "error") << ende.dump();
    EXPECT_EQ(ende["message"], karte_entfernt);
    ASSERT_FALSE(s.aufnahme.mitteilungen.empty());
    EXPECT_EQ(s.aufnahme.mitteilungen.back(), std::make_pair(std::string("Finn · Card 01 failed"),
                                                             std::string(karte_entfernt)));
    auto log = s.eintraege();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].status.art, log::Status::Fehler);
    EXPECT_NE(log[0].status.text.find("MVI_0002.MOV"), std::string::npos) << log[0].status.text;
    EXPECT_EQ(log::Log::load(s.daten / "log.json").entries.at(0).status, log[0].status);
    EXPECT_FALSE(s.belegt(card));
}

// What the tile shows over a real copy to two drives: it moves from the
// start, never goes back, gives speed and time left from the first second
// on, and its last figure before the card is done is the whole work, the
// read-back of both copies included.
TEST(Kartenjob, ProgressMovesFromTheStartNeverBackAndEndsWithTheReadBack) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    auto card = s.karte("A010", 2, 6 * offload::chunk_groesse);
    s.bediener(card, "Gina");
    using Uhr = std::chrono::steady_clock;
    std::mutex m;
    std::vector<std::pair<Uhr::time_point, json>> kopie;
    std::vector<json> karten;
    platform::ereignis_senke_setzen([&](const std::string& n, const json& p) {
        if (n != "card") return;
        std::lock_guard l(m);
        karten.push_back(p);
        if (p["state"] == "copying") kopie.emplace_back(Uhr::now(), p);
    });
    KartenjobOptionen optionen;
    // Drives that take their time: the copy lasts about two seconds.
    optionen.haken.im_writer = [] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); };
    s.laufen(card, std::nullopt, optionen);
    platform::ereignis_senke_setzen({});

    ASSERT_FALSE(karten.empty());
    ASSERT_EQ(karten.back()["state"], "done") << karten.back().dump();
    ASSERT_GE(kopie.size(), 3u);
    const auto start = kopie.front().first;
    EXPECT_EQ(kopie.front().second["progress"], 0.0);
    auto bewegt = std::find_if(kopie.begin(), kopie.end(), [](const auto& k) { return k.second["progress"] > 0.0; });
    ASSERT_NE(bewegt, kopie.end());
    EXPECT_LT(bewegt->first - start, std::chrono::seconds(1));
    for (std::size_t i = 1; i < kopie.size(); ++i)
        EXPECT_GE(kopie[i].second["progress"].get<double>(), kopie[i - 1].second["progress"].get<double>())
            << kopie[i - 1].second.dump() << " then " << kopie[i].second.dump();
    auto tempo = std::find_if(kopie.begin(), kopie.end(), [](const auto& k) {
        return k.second["message"].template get<std::string>().find("/s · ") != std::string::npos;
    });
    ASSERT_NE(tempo, kopie.end());
    // From the first second on, give or take a flush of the drives: well
    // before three seconds, the copy's whole first batch written.
    EXPECT_LT(tempo->first - start, std::chrono::milliseconds(2500)) << tempo->second.dump();
    // The copy is a third of the work; the rest is reading both copies back.
    EXPECT_EQ(kopie.back().second["progress"], 1.0) << kopie.back().second.dump();
}

// Every count on the tile and in the notifications says one in the
// singular: a card of one file and one new file, and of two.
TEST(Kartenjob, CountsOfOneAreSaidInTheSingular) {
    struct Fall {
        int dateien;
        std::string fertig, neu_kachel, neu_mitteilung;
    };
    const Fall faelle[] = {
        {1, "1 file · ", "1 new file – already saved in Ida_Card 01", "1 new file on B001 – choose what to save"},
        {2, "2 files · ", "2 new files – already saved in Ida_Card 01", "2 new files on B002 – choose what to save"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.dateien);
        Set s(1);
        if (!s.warum().empty()) GTEST_SKIP() << s.warum();
        const std::string name = fmt::format("B{:03}", f.dateien);
        auto card = s.karte(name, f.dateien, 1000);
        s.bediener(card, "Ida");
        s.laufen(card);
        auto ende = s.aufnahme.letzte_karte();
        ASSERT_EQ(ende["state"], "done") << ende.dump();
        EXPECT_TRUE(ende["message"].get<std::string>().starts_with(f.fertig)) << ende.dump();
        EXPECT_EQ(s.aufnahme.mitteilungen.back().second, ende["message"]);

        for (int i = 1; i <= f.dateien; ++i)
            test::schreiben(card / fmt::format("PRIVATE/CLIP/NEU{:03}.MP4", i), test::zufall(500, i));
        s.aufnahme.leeren();
        s.laufen(card);
        ende = s.aufnahme.letzte_karte();
        ASSERT_EQ(ende["state"], "decide") << ende.dump();
        EXPECT_EQ(ende["message"], f.neu_kachel);
        EXPECT_EQ(s.aufnahme.mitteilungen.back(), std::make_pair(std::string("Card already saved"), f.neu_mitteilung));
    }
}

TEST(Kartenjob, ACopyKilledMidwayResumesAndEndsVerified) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    auto card = s.karte("A006", 3, 2 * offload::chunk_groesse);
    s.bediener(card, "Dora");

    // The whole program dies in the middle of the second clip.
    int status = s.absturz(card, 5);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    // The next start finds the running entry and marks it interrupted.
    auto app = app_bauen(s.daten);
    ASSERT_TRUE(app);
    auto log = (*app)->log.lock()->entries;
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].status, log::Status::fehler(std::string(log::unterbrochen)));
    s.app = *app;
    *s.app->projekt_offen.lock() = true;
    *s.app->bestaetigt.lock() = true;
    s.laufen(card);
    auto kopie = s.aufnahme.karten("copying");
    ASSERT_FALSE(kopie.empty());
    EXPECT_EQ(kopie[0]["message"], "Resuming – copying and verifying …");
    auto ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "done") << ende.dump();
    EXPECT_EQ(ende["card_no"], 1);
    auto eintraege = s.eintraege();
    ASSERT_EQ(eintraege.size(), 1u);
    EXPECT_EQ(eintraege[0].status.art, log::Status::Verifiziert);
    for (auto root : {s.t / "A", s.t / "B0"}) {
        auto k = root / "Feature/Dora/Dora_Card 01";
        for (auto& f : offload::card_files(card))
            EXPECT_EQ(test::lesen(k / *offload::unter(f, card)), test::lesen(f));
        EXPECT_EQ(mhl::generationen(k).size(), 1u);
    }
}

// zib killed (kill -9, a power cut) while it writes a card's proof leaves
// the draft it was writing: a hash list in ascmhl/, or the certificate or a
// checksum list beside the card folder. The card's resume removes that
// draft, and only what is a draft of a zib that no longer runs.
TEST(Kartenjob, TheResumeRemovesTheDraftsOfAProofThatWasCutOff) {
    struct Fall {
        const char* was;
        bool im_ascmhl;
    };
    for (const Fall f : {Fall{"killed writing a hash list", true}, Fall{"killed writing the certificate", false}}) {
        SCOPED_TRACE(f.was);
        Set s(1);
        if (!s.warum().empty()) GTEST_SKIP() << s.warum();
        auto card = s.karte("A020");
        s.bediener(card, "Dora");
        const fs::path k = s.t / "A/Feature/Dora/Dora_Card 01";
        const fs::path wo = f.im_ascmhl ? k / "ascmhl" : k.parent_path();
        test::BeimOeffnen falle(s.t / "A", [&](const fs::path& p) {
            return p.parent_path() == wo && platform::entwurf_pid(p.filename().native());
        });
        if (!falle.warum().empty()) GTEST_SKIP() << falle.warum();
        const int status = s.absturz(card, falle);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        ASSERT_TRUE(falle.getroffen());
        auto entwuerfe = [&] {
            std::vector<std::string> out;
            for (const auto& e : fs::directory_iterator(wo))
                if (e.is_regular_file() && platform::entwurf_pid(e.path().filename().native()))
                    out.push_back(e.path().filename());
            std::sort(out.begin(), out.end());
            return out;
        };
        const auto liegen_geblieben = entwuerfe();
        ASSERT_EQ(liegen_geblieben.size(), 1u);

        // Beside it: a draft of a zib that still runs (a program of this
        // test's, named like it), and names like a draft's that are none.
        pid_t lebt = ::fork();
        if (lebt == 0) {
            ::pause();
            ::_exit(0);
        }
        ASSERT_GT(lebt, 0);
        const std::string tot = liegen_geblieben[0].substr(5, liegen_geblieben[0].find('-', 5) - 5);
        const std::string fremd_lebend = fmt::format(".zib-{}-7.tmp", lebt);
        const std::vector<std::string> fremde = {fremd_lebend,          ".zib-" + tot + "-1.tmp.bak",
                                                 "zib-" + tot + "-1.tmp", ".zib-" + tot + "-x.tmp",
                                                 ".zib-" + tot + ".tmp",  ".zib-" + tot + "-1.TMP",
                                                 ".Zib-" + tot + "-1.tmp"};
        for (const auto& n : fremde) test::schreiben(wo / n, "kept: " + n);
        fs::create_directories(wo / (".zib-" + tot + "-9.tmp"));

        auto app = app_bauen(s.daten);
        ASSERT_TRUE(app);
        s.app = *app;
        *s.app->projekt_offen.lock() = true;
        *s.app->bestaetigt.lock() = true;
        s.laufen(card);
        EXPECT_EQ(s.aufnahme.karten("copying").at(0)["message"], "Resuming – copying and verifying …");
        EXPECT_EQ(s.aufnahme.letzte_karte()["state"], "done") << s.aufnahme.letzte_karte().dump();
        ::kill(lebt, SIGKILL);
        ::waitpid(lebt, nullptr, 0);

        EXPECT_EQ(entwuerfe(), std::vector<std::string>{fremd_lebend});
        for (const auto& n : fremde) EXPECT_EQ(test::lesen(wo / n), "kept: " + n);
        EXPECT_TRUE(fs::is_directory(wo / (".zib-" + tot + "-9.tmp")));
        for (auto root : {s.t / "A", s.t / "B0"}) {
            const fs::path kk = root / "Feature/Dora/Dora_Card 01";
            EXPECT_EQ(mhl::generationen(kk).size(), 1u) << kk;
            auto r = platform::run({"md5sum", "-c", "Dora_Card 01.md5"}, {.cwd = kk.parent_path().native()});
            ASSERT_TRUE(r);
            EXPECT_TRUE(r->ok()) << r->out << r->err;
        }
    }
}

// zib quit during a copy; started again, no project is open. The card that
// was being copied is not asked about: its project is named to the page,
// which opens it as if chosen, and after the confirmation the copy resumes
// in its old card folder.
TEST(Kartenjob, AnInterruptedCardNamesItsProjectInsteadOfAskingForOne) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    auto card = s.karte("A007", 3, 2 * offload::chunk_groesse);
    s.bediener(card, "Mira");
    const int status = s.absturz(card, 5);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    auto neu = app_bauen(s.daten);
    ASSERT_TRUE(neu);
    s.app = *neu;
    ASSERT_FALSE(*s.app->projekt_offen.lock());
    const auto unterbrochen = s.eintraege();
    ASSERT_EQ(unterbrochen.size(), 1u);
    ASSERT_EQ(unterbrochen[0].status.art, log::Status::Fehler);

    s.laufen(card);
    EXPECT_EQ(s.aufnahme.letzte_karte()["message"], "Choose a project for this card");
    EXPECT_EQ(s.aufnahme.von("projekt_waehlen").back(),
              (json{{"label", "A007"}, {"projekt", "Feature"}, {"volume", card.native()}}));
    EXPECT_TRUE(kartenjobs(*s.app).wartende.lock()->contains(card));

    // What the page does with it: opens the project, then confirms it.
    ASSERT_TRUE(shell::ausfuehren(s.app, "projekt_oeffnen", {{"name", "Feature"}}));
    ASSERT_TRUE(test::warten_bis([&] { return kartenjobs(*s.app).wartende.lock()->contains(card); }));
    // It waits to resume there, not for a project.
    EXPECT_EQ(s.aufnahme.letzte_karte()["message"], "Waits to resume in Feature – confirm the project settings");
    auto bestaetigt = shell::ausfuehren(s.app, "projekt_bestaetigen", json::object());
    ASSERT_TRUE(bestaetigt) << bestaetigt.error();
    ASSERT_TRUE(test::warten_bis([&] { return s.aufnahme.letzte_karte()["state"] == "done" && !s.belegt(card); },
                                 std::chrono::seconds(60)))
        << s.aufnahme.letzte_karte().dump();
    EXPECT_EQ(s.aufnahme.karten("copying").at(0)["message"], "Resuming – copying and verifying …");
    auto eintraege = s.eintraege();
    ASSERT_EQ(eintraege.size(), 1u);
    EXPECT_EQ(eintraege[0].status.art, log::Status::Verifiziert);
    EXPECT_EQ(eintraege[0].dest_a, unterbrochen[0].dest_a);
    EXPECT_EQ(eintraege[0].card_no, 1u);
    EXPECT_EQ(s.aufnahme.von("projekt_waehlen").size(), 1u);
}

// Only a card whose latest entry failed, in a project that can be opened,
// with its card folder still there to resume into, names a project; a card
// saved and verified before, its card folder still there, is told saved
// without a question (its latest save named, other productions after it);
// every other card is asked about. With a project open the card goes into
// it, as any card does.
TEST(Kartenjob, OnlyACardThatCanResumeNamesItsProject) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    auto card = s.karte("A008");
    s.bediener(card, "Mira");
    const auto [fingerprint, probe] = kennung_und_probe(card);
    const fs::path alt = s.t / "A" / "Feature" / "Mira" / "Mira_Card 01";
    // The card folder of a save, its proof whole: an ASC MHL history and
    // its certificate beside it.
    const auto gen = mhl::erste_generation(
        alt, {}, std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()), "Studio",
        "0.57.0");
    ASSERT_TRUE(gen) << gen.error();
    // A backup that took the card but not its proof.
    const fs::path ohne = s.t / "B0" / "Feature" / "Mira" / "Mira_Card 01";
    fs::create_directories(ohne);
    auto eintrag = [&](std::string production, log::Status status, fs::path dest_a) {
        log::Entry e;
        e.production = std::move(production);
        e.fingerprint = fingerprint;
        e.probe = probe;
        e.operator_ = "Mira";
        e.device = "A008";
        e.card_no = 1;
        e.folder = "Mira/Mira_Card 01";
        e.dest_a = dest_a.native();
        e.status = std::move(status);
        e.started = "2024-05-01 09:00:00";
        e.finished = "2024-05-01 09:10:00";
        return e;
    };
    ASSERT_EQ(zertifikat::schreiben(alt, eintrag("Feature", {log::Status::Verifiziert}, alt),
                                    config::Benennung::Operator, {}, *gen, "0.57.0"),
              std::nullopt);
    const log::Status fehler = log::Status::fehler(std::string(log::unterbrochen));
    const log::Status verifiziert{log::Status::Verifiziert};
    struct Fall {
        const char* wie;
        std::vector<log::Entry> log;
        std::optional<std::string> projekt;
        // A card told saved: its tile's message and the notice; none: asked
        // about.
        std::optional<std::pair<std::string, std::string>> gesichert = std::nullopt;
    };
    auto anderes = eintrag("Feature", fehler, alt);
    anderes.probe = "0123456789abcdef";
    auto spaeter = eintrag("Gala", verifiziert, alt);
    spaeter.card_no = 7;
    spaeter.folder = "Mira/Mira_Card 07";
    spaeter.finished = "2024-05-03 18:00:00";
    auto halb = eintrag("Doku", verifiziert, alt);
    halb.backups = {ohne.native()};
    const Fall faelle[] = {
        {"interrupted", {eintrag("Feature", fehler, alt)}, "Feature"},
        {"failed, then verified elsewhere", {eintrag("Feature", fehler, alt), eintrag("Doku", verifiziert, alt)},
         std::nullopt,
         std::pair{"Already saved in Doku on 2024-05-01 09:10:00 → Mira/Mira_Card 01",
                   "A008 is already saved in Doku as Mira · Card 01 (2024-05-01 09:10:00)"}},
        {"verified, then interrupted in another project",
         {eintrag("Doku", verifiziert, alt), eintrag("Feature", fehler, alt)}, "Feature"},
        {"its card folder is gone", {eintrag("Feature", fehler, s.t / "A" / "weg")}, std::nullopt},
        {"no production to open", {eintrag("  ", fehler, alt)}, std::nullopt},
        {"other content under the same names", {anderes}, std::nullopt},
        {"never saved", {}, std::nullopt},
        {"verified, its card folder gone since", {eintrag("Doku", verifiziert, s.t / "A" / "weg")}, std::nullopt},
        {"verified with no production", {eintrag("", verifiziert, alt)}, std::nullopt},
        {"verified, but a backup lacks its proof", {halb}, "Doku"},
        {"verified in three productions",
         {eintrag("Doku", verifiziert, alt), eintrag("Feature", verifiziert, alt), eintrag("Doku", verifiziert, alt),
          spaeter},
         std::nullopt,
         std::pair{"Already saved in Gala on 2024-05-03 18:00:00 → Mira/Mira_Card 07 · also in Doku, Feature",
                   "A008 is already saved in Gala as Mira · Card 07 (2024-05-03 18:00:00) · also in Doku, Feature"}},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.wie);
        s.app->log.lock()->entries = f.log;
        *s.app->projekt_offen.lock() = false;
        kartenjobs(*s.app).wartende.lock()->clear();
        s.aufnahme.leeren();
        s.laufen(card);
        if (f.gesichert) {
            EXPECT_TRUE(s.aufnahme.von("projekt_waehlen").empty());
            const auto ende = s.aufnahme.letzte_karte();
            EXPECT_EQ(ende["state"], "dupe") << ende.dump();
            EXPECT_EQ(ende["message"], f.gesichert->first);
            EXPECT_EQ(ende["id"], fingerprint);
            EXPECT_EQ(ende["operator"], "Mira");
            // The page shows no tiles without a project: a notice says it.
            ASSERT_EQ(s.aufnahme.von("notice").size(), 1u);
            EXPECT_EQ(s.aufnahme.von("notice")[0]["message"], f.gesichert->second);
            EXPECT_FALSE(s.belegt(card));
            EXPECT_FALSE(kartenjobs(*s.app).wartende.lock()->contains(card));
            EXPECT_EQ(s.eintraege().size(), f.log.size());
            continue;
        }
        json erwartet = {{"label", "A008"}, {"volume", card.native()}};
        if (f.projekt) erwartet["projekt"] = *f.projekt;
        ASSERT_EQ(s.aufnahme.von("projekt_waehlen").size(), 1u);
        EXPECT_EQ(s.aufnahme.von("projekt_waehlen")[0], erwartet);
        EXPECT_TRUE(s.aufnahme.von("notice").empty());
        EXPECT_TRUE(kartenjobs(*s.app).wartende.lock()->contains(card));
        s.app->belegt.lock()->erase(card);
    }

    // With the project open but not confirmed, a card whose copy broke off
    // there waits to resume in it; in another project it waits as any card.
    s.app->log.lock()->entries = {eintrag("Feature", fehler, alt)};
    for (const auto& [projekt, wort] :
         {std::pair{"Feature", "Waits to resume in Feature – confirm the project settings"},
          std::pair{"Doku", "Waiting – confirm the project settings"}}) {
        SCOPED_TRACE(projekt);
        s.app->config.lock()->production = projekt;
        *s.app->projekt_offen.lock() = true;
        *s.app->bestaetigt.lock() = false;
        kartenjobs(*s.app).wartende.lock()->clear();
        s.aufnahme.leeren();
        s.laufen(card);
        EXPECT_EQ(s.aufnahme.letzte_karte()["state"], "choose");
        EXPECT_EQ(s.aufnahme.letzte_karte()["message"], wort);
        EXPECT_TRUE(kartenjobs(*s.app).wartende.lock()->contains(card));
        s.app->belegt.lock()->erase(card);
    }
    s.app->config.lock()->production = "Feature";
    *s.app->bestaetigt.lock() = true;

    // Another project open: the card is that project's, as before.
    kartenjobs(*s.app).wartende.lock()->clear();
    s.app->log.lock()->entries = {eintrag("Doku", fehler, alt)};
    *s.app->projekt_offen.lock() = true;
    s.aufnahme.leeren();
    s.laufen(card);
    EXPECT_TRUE(s.aufnahme.von("projekt_waehlen").empty());
    auto ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "done") << ende.dump();
    EXPECT_EQ(s.eintraege().back().production, "Feature");
}

// zib started again with no project open: a new card is asked which
// project it belongs to, then the card whose copy broke off is inserted. The
// page opens that card's project for it: that card alone goes on, waits to
// resume there and resumes once the settings are confirmed; the new card
// keeps its question through both and goes where the user then puts it.
TEST(Kartenjob, AProjectOpenedForAResumingCardStartsThatCardOnly) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    auto a = s.karte("A010", 3, 2 * offload::chunk_groesse);
    s.bediener(a, "Mira");
    auto b = s.karte("B010");
    s.bediener(b, "Ben");
    s.app->config.lock()->projekte = {{.name = "Doku", .dest_a = s.t / "A", .backups = {s.t / "B0"}}};
    const int status = s.absturz(a, 5);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    auto neu = app_bauen(s.daten);
    ASSERT_TRUE(neu);
    s.app = *neu;
    const auto unterbrochen = s.eintraege();
    ASSERT_EQ(unterbrochen.size(), 1u);

    // The last event of each card's tile, by its volume's name.
    auto zuletzt = [&](const std::string& volume) {
        json l;
        for (const auto& k : s.aufnahme.karten())
            if (k["volume"] == volume) l = k;
        return l;
    };
    auto wartet = [&](const fs::path& q) { return kartenjobs(*s.app).wartende.lock()->contains(q); };
    s.laufen(b);
    ASSERT_EQ(s.aufnahme.von("projekt_waehlen").back(), (json{{"label", "B010"}, {"volume", b.native()}}));
    s.laufen(a);
    ASSERT_EQ(s.aufnahme.von("projekt_waehlen").back(),
              (json{{"label", "A010"}, {"projekt", "Feature"}, {"volume", a.native()}}));

    // What the page does with it: opens its project for it.
    auto r = shell::ausfuehren(s.app, "projekt_oeffnen", {{"name", "Feature"}, {"karte", a.native()}});
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(test::warten_bis([&] {
        return zuletzt("A010")["message"] != "Choose a project for this card" && wartet(a);
    })) << zuletzt("A010").dump();
    // It waits to resume there, not for a project.
    EXPECT_EQ(zuletzt("A010")["message"], "Waits to resume in Feature – confirm the project settings");
    EXPECT_EQ(zuletzt("B010")["message"], "Choose a project for this card");
    EXPECT_TRUE(wartet(b) && s.belegt(b));

    r = shell::ausfuehren(s.app, "projekt_bestaetigen", json::object());
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(test::warten_bis([&] { return zuletzt("A010")["state"] == "done" && !s.belegt(a); },
                                 std::chrono::seconds(60)))
        << zuletzt("A010").dump();
    EXPECT_EQ(s.aufnahme.karten("copying").at(0)["message"], "Resuming – copying and verifying …");
    // The new card was started by neither: it still waits for its answer.
    EXPECT_EQ(zuletzt("B010")["message"], "Choose a project for this card");
    EXPECT_TRUE(wartet(b) && s.belegt(b));
    auto eintraege = s.eintraege();
    ASSERT_EQ(eintraege.size(), 1u);
    EXPECT_EQ(eintraege[0].status.art, log::Status::Verifiziert);
    EXPECT_EQ(eintraege[0].production, "Feature");
    EXPECT_EQ(eintraege[0].dest_a, unterbrochen[0].dest_a);

    // The user's answer for it: another project, which it goes into alone.
    r = shell::ausfuehren(s.app, "projekt_oeffnen", {{"name", "Doku"}});
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(test::warten_bis([&] {
        return zuletzt("B010")["message"] == "Waiting – confirm the project settings" && wartet(b);
    })) << zuletzt("B010").dump();
    r = shell::ausfuehren(s.app, "projekt_bestaetigen", json::object());
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(test::warten_bis([&] { return zuletzt("B010")["state"] == "done" && !s.belegt(b); },
                                 std::chrono::seconds(60)))
        << zuletzt("B010").dump();
    eintraege = s.eintraege();
    ASSERT_EQ(eintraege.size(), 2u);
    EXPECT_EQ(eintraege[0].production, "Feature");
    EXPECT_EQ(eintraege[1].production, "Doku");
    EXPECT_EQ(eintraege[1].operator_, "Ben");
    EXPECT_EQ(eintraege[1].dest_a, (s.t / "A" / "Doku" / "Ben" / "Ben_Card 01").native());
    EXPECT_FALSE(fs::exists(s.t / "A" / "Feature" / "Ben"));
    EXPECT_EQ(s.aufnahme.von("projekt_waehlen").size(), 2u);
}

// A card saved and verified, still in the reader when zib starts again with
// no project open, is told saved in its production without the question
// which project it belongs to, and nothing is copied again. With its
// project open it is already saved there, as it always was.
TEST(Kartenjob, ASavedCardAfterARestartIsToldSavedWithoutTheProjectQuestion) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    auto card = s.karte("A011");
    s.bediener(card, "Mira");
    s.laufen(card);
    ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "done") << s.aufnahme.letzte_karte().dump();
    const auto gesichert = s.eintraege();
    ASSERT_EQ(gesichert.size(), 1u);
    const auto& e = gesichert[0];
    s.app->registry.lock()->save(s.daten / "registry.json");
    s.app->config.lock()->save(s.daten / "config.json");
    auto neu = app_bauen(s.daten);
    ASSERT_TRUE(neu);
    s.app = *neu;
    ASSERT_FALSE(*s.app->projekt_offen.lock());

    s.aufnahme.leeren();
    s.laufen(card);
    EXPECT_TRUE(s.aufnahme.von("projekt_waehlen").empty());
    auto ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "dupe") << ende.dump();
    EXPECT_EQ(ende["message"], fmt::format("Already saved in Feature on {} → {}", e.finished, e.folder));
    EXPECT_EQ(ende["operator"], "Mira");
    EXPECT_EQ(ende["card_no"], 1);
    EXPECT_EQ(s.aufnahme.von("card_id").back(), (json{{"from", "vol:" + card.native()}, {"to", e.fingerprint}}));
    ASSERT_EQ(s.aufnahme.von("notice").size(), 1u);
    EXPECT_EQ(s.aufnahme.von("notice")[0]["message"],
              fmt::format("A011 is already saved in Feature as Mira · Card 01 ({})", e.finished));
    EXPECT_FALSE(s.belegt(card));
    EXPECT_FALSE(kartenjobs(*s.app).wartende.lock()->contains(card));
    EXPECT_TRUE(s.aufnahme.karten("copying").empty());
    ASSERT_EQ(s.eintraege().size(), 1u);
    EXPECT_EQ(s.eintraege()[0].finished, e.finished);

    *s.app->projekt_offen.lock() = true;
    *s.app->bestaetigt.lock() = true;
    s.aufnahme.leeren();
    s.laufen(card);
    ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "dupe") << ende.dump();
    EXPECT_EQ(ende["message"], fmt::format("Already saved on {} → {}", e.finished, e.folder));
    EXPECT_TRUE(s.aufnahme.von("notice").empty());
    EXPECT_EQ(s.eintraege().size(), 1u);
}

TEST(Kartenjob, ProgressTextWithSpeedAndTimeLeft) {
    const std::string b = "Copying and verifying …";
    EXPECT_FALSE(fortschritt_text(0, 100, 10, b));         // nothing done yet
    EXPECT_FALSE(fortschritt_text(50, 100, 0.9, b));       // too early to tell
    EXPECT_EQ(fortschritt_text(50'000'000, 100'000'000, 1.0, b), b + " · 50.0 MB/s · < 1 min left");
    EXPECT_FALSE(fortschritt_text(100, 100, 10, b));       // finished
    EXPECT_FALSE(fortschritt_text(5, 0, 10, b));           // no total
    EXPECT_EQ(fortschritt_text(300'000'000, 1'000'000'000, 3.0, b),
              b + " · 100.0 MB/s · < 1 min left");
    EXPECT_EQ(fortschritt_text(1'000'000'000, 1'000'000'000'000, 10, b),
              b + " · 100.0 MB/s · 2 h 47 min left");
    EXPECT_FALSE(fortschritt_text(600, 1'000'000'000, 1000, b));  // below a byte a second
    // A crawl towards a huge total: minutes far beyond any integer stay sane.
    auto kriechen = fortschritt_text(2000, 10'000'000'000'000'000'000ULL, 1000, b).value_or("");
    EXPECT_TRUE(kriechen.starts_with(b + " · 2 B/s · ")) << kriechen;
    EXPECT_TRUE(kriechen.ends_with(" min left")) << kriechen;
    EXPECT_EQ(fortschritt_text(3000, 3000 + 3 * 60 * 1000, 3, b), b + " · 1.0 KB/s · 3 min left");
}

}  // namespace
}  // namespace zib

namespace zib {
namespace {

mhl::Zeit jetzt() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

TEST(Kartenjob, NewFilesOnlyOfAFolderWithItsOwnHistoryAreCheckedAloneThen) {
    Set s(0);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    auto q = s.t / "Dropped/Day2";
    test::schreiben(q / "C/a.mov", "aaaa");
    test::schreiben(q / "C/b.mov", "bbbb");
    auto stats = offload::offload_intern(q, s.t / "scratch", {}, {Algo::md5});
    ASSERT_TRUE(stats);
    ASSERT_TRUE(mhl::erste_generation(q, stats->entries, jetzt(), "host", "1.0"));
    // A link among the history's files is never followed onto the drives.
    test::schreiben(s.t / "geheim", "private key");
    fs::create_symlink(s.t / "geheim", q / "ascmhl/notes.txt");
    s.bediener(q, "Finn");
    s.laufen(q, quelle::Art::kartenartig);
    auto ende = s.aufnahme.letzte_karte();
    ASSERT_EQ(ende["state"], "single") << ende.dump();
    EXPECT_EQ(ende["message"], "2 files · 8 B · saved – no backup · matches its ASC MHL");
    auto k = s.t / "A/Feature/Finn/Finn_Card 01";
    EXPECT_FALSE(fs::exists(k / "ascmhl/notes.txt"));
    EXPECT_EQ(mhl::generationen(k).size(), 2u);  // the source's, then ours

    // A clip more, which the old history does not name; only it is copied.
    test::schreiben(q / "C/c.mov", "cccc");
    s.laufen(q, quelle::Art::kartenartig);
    ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "decide");
    ASSERT_TRUE(frage_beantworten(*s.app, q, Frage::fortsetzung));
    (*kartenjobs(*s.app).fortsetzungen.lock())[q] = true;
    s.aufnahme.leeren();
    process_ablauf(*s.app, q, quelle::Art::kartenartig);
    ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "single") << ende.dump();
    EXPECT_EQ(ende["message"],
              "New clips only (continues Finn_Card 01) · 1 file · 4 B · saved – no backup · matches its "
              "ASC MHL · 1 file wasn't in the old ASC MHL");
}

TEST(Kartenjob, AResumeLeavesNoGenerationOutOfTheChain) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    auto card = s.karte("A007", 2, 5000);
    s.bediener(card, "Gil");
    s.laufen(card);
    ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "done");

    // As if the program had died while writing the hash lists: a generation
    // on the drive that the chain does not list, and the entry not verified.
    auto k = s.t / "A/Feature/Gil/Gil_Card 01";
    test::schreiben(k / "ascmhl/0001_Gil_Card 01_2020-01-01_000000Z.mhl", "cut off");
    {
        auto log = s.app->log.lock();
        log->entries[0].status = log::Status::fehler(std::string(log::unterbrochen));
    }
    s.aufnahme.leeren();
    s.laufen(card);
    ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "done");
    for (auto kk : {k, s.t / "B0/Feature/Gil/Gil_Card 01"}) {
        auto kette = test::lesen(kk / "ascmhl/ascmhl_chain.xml");
        auto gens = mhl::generationen(kk);
        ASSERT_FALSE(gens.empty());
        for (auto& g : gens) {
            EXPECT_NE(kette.find(g.filename().native()), std::string::npos) << g;
            EXPECT_NE(kette.find(mhl::c4_id(test::lesen(g))), std::string::npos) << g;
        }
    }
}

}  // namespace
}  // namespace zib

namespace zib {
namespace {

const fs::path karten_wurzel = "Feature/Anna";

TEST(Kartenjob, ACardWhoseSavedFoldersWereDeletedIsSavedAgain) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    auto card = s.karte("A011");
    s.bediener(card, "Anna");
    s.laufen(card);
    ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "done");

    // Someone cleared the drives: the log still says verified, but no copy
    // of the card is left anywhere.
    for (auto root : {s.t / "A", s.t / "B0"}) fs::remove_all(root / karten_wurzel / "Anna_Card 01");
    s.aufnahme.leeren();
    s.laufen(card);
    auto ende = s.aufnahme.letzte_karte();
    ASSERT_EQ(ende["state"], "done") << ende.dump();
    EXPECT_EQ(ende["card_no"], 2);
    for (auto root : {s.t / "A", s.t / "B0"})
        for (auto& f : offload::card_files(card))
            EXPECT_EQ(test::lesen(root / karten_wurzel / "Anna_Card 02" / *offload::unter(f, card)), test::lesen(f));

    // Inserted once more, it is the new save that is found.
    s.aufnahme.leeren();
    s.laufen(card);
    ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "dupe");
    EXPECT_EQ(ende["message"], "Already saved on " + s.eintraege().back().finished + " → Anna/Anna_Card 02");
    EXPECT_FALSE(s.belegt(card));
}

TEST(Kartenjob, AnEmptyCardFolderLeftBeforeItsLogEntryIsTakenOver) {
    // What a save cut off between making its card folders and writing its
    // log entry leaves: the number counted in the registry, the folders
    // empty, nothing logged.
    struct Fall {
        const char* was;
        std::function<void(Set&, const fs::path& a, const fs::path& b)> rest;
        std::uint32_t nummer;
    };
    const std::vector<Fall> faelle = {
        {"empty on every drive",
         [](Set&, const fs::path& a, const fs::path& b) {
             fs::create_directories(a);
             fs::create_directories(b);
         },
         1},
        {"made on the main drive only",
         [](Set&, const fs::path& a, const fs::path&) { fs::create_directories(a); }, 1},
        {"something inside on the backup",
         [](Set&, const fs::path& a, const fs::path& b) {
             fs::create_directories(a);
             test::schreiben(b / ".notiz", "x");
         },
         2},
        {"a link in its place",
         [](Set& s, const fs::path& a, const fs::path&) {
             fs::create_directories(s.t / "leer");
             fs::create_directories(a.parent_path());
             fs::create_directory_symlink(s.t / "leer", a);
         },
         2},
        {"named by another card's log entry",
         [](Set& s, const fs::path& a, const fs::path& b) {
             fs::create_directories(a);
             fs::create_directories(b);
             log::Entry e;
             e.production = "Feature";
             e.fingerprint = "00000000000000aa";
             e.operator_ = "Anna";
             e.card_no = 0;  // only the folder names it
             e.folder = "Anna/Anna_Card 01";
             e.dest_a = a.native();
             e.backups = {b.native()};
             e.status = {log::Status::Verifiziert, ""};
             s.app->log.lock()->entries.push_back(e);
         },
         2},
        {"no folder at all: the number stays given", [](Set&, const fs::path&, const fs::path&) {}, 2},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        Set s(1);
        if (!s.warum().empty()) GTEST_SKIP() << s.warum();
        auto card = s.karte("A012");
        s.bediener(card, "Anna");
        s.app->registry.lock()->vergeben("Feature", "Anna", 1);
        const fs::path a = s.t / "A" / karten_wurzel / "Anna_Card 01";
        const fs::path b = s.t / "B0" / karten_wurzel / "Anna_Card 01";
        f.rest(s, a, b);

        s.laufen(card);
        auto ende = s.aufnahme.letzte_karte();
        ASSERT_EQ(ende["state"], "done") << ende.dump();
        EXPECT_EQ(ende["card_no"], f.nummer);
        const std::string name = fmt::format("Anna_Card {:02}", f.nummer);
        for (auto root : {s.t / "A", s.t / "B0"})
            EXPECT_EQ(offload::card_files(root / karten_wurzel / name).size(), 3u) << root;
        EXPECT_EQ(s.app->registry.lock()->zuletzt("Feature", "Anna"), f.nummer);
        if (f.nummer != 1) {
            // What was there is left as it was.
            EXPECT_FALSE(fs::exists(a / "PRIVATE"));
            EXPECT_FALSE(fs::exists(b / "PRIVATE"));
        }
    }
}

// zib killed after a card got its number and before any of its folders was
// made: nothing holds the number, so it is the next card's. A number a card
// log entry holds stays used.
TEST(Kartenjob, ACardKilledBeforeItsFirstFolderLeavesItsNumberFree) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    const fs::path a = s.t / "A", b = s.t / "B0";
    auto x = s.karte("A040"), y = s.karte("A041", 2);
    for (const auto& k : {x, y}) s.bediener(k, "Anna");
    auto beim_ersten_ordner = [](KartenjobOptionen& o) {
        o.vor_dem_ordner = [](const fs::path&) { ::kill(::getpid(), SIGKILL); };
    };
    auto neu_starten = [&] {
        auto neu = app_bauen(s.daten);
        ASSERT_TRUE(neu);
        s.app = *neu;
        *s.app->projekt_offen.lock() = true;
        *s.app->bestaetigt.lock() = true;
    };
    auto karte_da = [&](const fs::path& karte, int nummer) {
        for (auto root : {a, b}) {
            const fs::path k = root / karten_wurzel / fmt::format("Anna_Card {:02}", nummer);
            for (auto& datei : offload::card_files(karte))
                EXPECT_TRUE(test::lesen(k / *offload::unter(datei, karte)) == test::lesen(datei)) << k;
        }
    };

    int status = s.absturz(x, beim_ersten_ordner);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    neu_starten();
    EXPECT_EQ(s.app->registry.lock()->zuletzt("Feature", "Anna"), 0u);
    EXPECT_TRUE(s.eintraege().empty());
    for (auto root : {a, b}) EXPECT_FALSE(fs::exists(root / "Feature")) << root;
    s.laufen(x);
    auto ende = s.aufnahme.letzte_karte();
    ASSERT_EQ(ende["state"], "done") << ende.dump();
    EXPECT_EQ(ende["card_no"], 1);
    karte_da(x, 1);
    EXPECT_EQ(s.app->registry.lock()->zuletzt("Feature", "Anna"), 1u);

    // The next card killed alike: its number is the one after the card the
    // log holds.
    status = s.absturz(y, beim_ersten_ordner);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    neu_starten();
    s.aufnahme.leeren();
    s.laufen(y);
    ende = s.aufnahme.letzte_karte();
    ASSERT_EQ(ende["state"], "done") << ende.dump();
    EXPECT_EQ(ende["card_no"], 2);
    karte_da(y, 2);
    EXPECT_EQ(s.app->registry.lock()->zuletzt("Feature", "Anna"), 2u);
}

// Two cards of one operator numbered at the same moment, neither with a
// folder yet (a number is recorded only once a folder holds it): each gets
// its own number.
TEST(Kartenjob, TwoCardsNumberedAtOnceGetANumberEach) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    const fs::path a = s.t / "A", b = s.t / "B0";
    auto z1 = s.karte("A042", 1), z2 = s.karte("A043", 1);
    for (const auto& k : {z1, z2}) s.bediener(k, "Anna");
    s.app->registry.lock()->vergeben("Feature", "Anna", 2);
    std::mutex m;
    std::condition_variable cv;
    int angekommen = 0;
    KartenjobOptionen zugleich;
    zugleich.vor_dem_ordner = [&](const fs::path& k) {
        if (k.parent_path() != a / karten_wurzel) return;  // the main folder only: once a card
        std::unique_lock l(m);
        ++angekommen;
        cv.notify_all();
        cv.wait_for(l, std::chrono::seconds(30), [&] { return angekommen == 2; });
    };
    s.app->belegt.lock()->insert(z1);
    s.app->belegt.lock()->insert(z2);
    std::thread t1([&] { process_ablauf(*s.app, z1, std::nullopt, zugleich); });
    std::thread t2([&] { process_ablauf(*s.app, z2, std::nullopt, zugleich); });
    t1.join();
    t2.join();
    {
        std::lock_guard l(m);
        EXPECT_EQ(angekommen, 2);
    }
    auto fertig = s.aufnahme.karten("done");
    ASSERT_EQ(fertig.size(), 2u);
    std::set<int> nummern;
    for (const auto& f : fertig) {
        const int nummer = f["card_no"].get<int>();
        nummern.insert(nummer);
        const fs::path karte = f["id"] == kennung_und_probe(z1).first ? z1 : z2;
        for (auto root : {a, b}) {
            const fs::path k = root / karten_wurzel / fmt::format("Anna_Card {:02}", nummer);
            for (auto& datei : offload::card_files(karte))
                EXPECT_TRUE(test::lesen(k / *offload::unter(datei, karte)) == test::lesen(datei)) << k;
        }
    }
    EXPECT_EQ(nummern, (std::set<int>{3, 4}));
    EXPECT_EQ(s.app->registry.lock()->zuletzt("Feature", "Anna"), 4u);
    EXPECT_EQ(s.eintraege().size(), 2u);
}

TEST(Kartenjob, ABackupDriveThatTakesNothingEndsTheCardInTheLogAndLeavesNoFolder) {
    struct Fall {
        const char* was;
        // What the main drive held before the card.
        std::vector<std::string> vorher;
    };
    const Fall faelle[] = {
        {"an empty main drive", {}},
        {"the production's folder there already, with another's card", {"Feature", "Feature/Ton", "Feature/Ton/x"}},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        Set s(1);
        if (!s.warum().empty()) GTEST_SKIP() << s.warum();
        const fs::path a = s.t / "A", b = s.t / "B0";
        if (!f.vorher.empty()) test::schreiben(a / f.vorher.back(), "x");
        // Read-only from the start, as a drive with a damaged file system
        // is mounted.
        ASSERT_EQ(::mount(nullptr, b.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
        auto card = s.karte("A016");
        s.bediener(card, "Anna");
        s.laufen(card);

        const std::string satz = (b / karten_wurzel / "Anna_Card 01").native() + ": Read-only file system (os error 30)";
        auto ende = s.aufnahme.letzte_karte();
        EXPECT_EQ(ende["state"], "error");
        EXPECT_EQ(ende["message"], satz);
        EXPECT_EQ(ende["card_no"], 1);
        EXPECT_EQ(ende["progress"], 0);
        EXPECT_FALSE(s.belegt(card));
        ASSERT_FALSE(s.aufnahme.mitteilungen.empty());
        EXPECT_EQ(s.aufnahme.mitteilungen.back(), std::make_pair(std::string("Anna · Card 01 failed"), satz));

        auto log = s.eintraege();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].status, log::Status::fehler(satz));
        EXPECT_EQ(log[0].folder, "Anna/Anna_Card 01");
        EXPECT_EQ(log[0].card_no, 1u);
        EXPECT_EQ(log[0].dest_a, (a / karten_wurzel / "Anna_Card 01").native());
        EXPECT_EQ(log[0].backups, std::vector<std::string>{(b / karten_wurzel / "Anna_Card 01").native()});
        EXPECT_EQ(log[0].files, 0u);
        EXPECT_FALSE(log[0].finished.empty());
        EXPECT_EQ(log::Log::load(s.daten / "log.json"), *s.app->log.lock());

        // The main drive holds what it held before, and nothing more.
        std::set<std::string> da;
        for (auto it = fs::recursive_directory_iterator(a); it != fs::recursive_directory_iterator(); ++it)
            da.insert(fs::relative(it->path(), a).native());
        EXPECT_EQ(da, std::set<std::string>(f.vorher.begin(), f.vorher.end()));

        // Tried again and again against the same drive: still that card,
        // with its one entry, the last attempt's.
        for (int versuch = 2; versuch <= 3; ++versuch) {
            SCOPED_TRACE(versuch);
            s.aufnahme.leeren();
            s.laufen(card);
            ende = s.aufnahme.letzte_karte();
            EXPECT_EQ(ende["state"], "error");
            EXPECT_EQ(ende["message"], satz);
            EXPECT_EQ(ende["card_no"], 1);
            EXPECT_EQ(s.aufnahme.mitteilungen.back(), std::make_pair(std::string("Anna · Card 01 failed"), satz));
            const auto frueher = log[0];
            log = s.eintraege();
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].status, log::Status::fehler(satz));
            EXPECT_EQ(log[0].card_no, 1u);
            EXPECT_NE(log[0].lauf, frueher.lauf);
            EXPECT_EQ(log::Log::load(s.daten / "log.json"), *s.app->log.lock());
        }
        EXPECT_EQ(s.app->registry.lock()->zuletzt("Feature", "Anna"), 1u);

        // Once the drive takes files, the card is saved, under its number.
        ASSERT_EQ(::mount(nullptr, b.c_str(), nullptr, MS_REMOUNT, nullptr), 0) << std::strerror(errno);
        s.aufnahme.leeren();
        s.laufen(card);
        ende = s.aufnahme.letzte_karte();
        ASSERT_EQ(ende["state"], "done") << ende.dump();
        EXPECT_EQ(ende["card_no"], 1);
        EXPECT_EQ(s.aufnahme.mitteilungen.back().first, "Anna · Card 01 verified");
        log = s.eintraege();
        ASSERT_EQ(log.size(), 1u);
        const auto gesichert = log[0];
        EXPECT_EQ(gesichert.status.art, log::Status::Verifiziert);
        EXPECT_EQ(gesichert.card_no, 1u);
        EXPECT_EQ(gesichert.folder, "Anna/Anna_Card 01");
        EXPECT_EQ(s.app->registry.lock()->zuletzt("Feature", "Anna"), 1u);
        for (const auto& k : {gesichert.dest_a, gesichert.backups.at(0)})
            for (auto& datei : offload::card_files(card))
                EXPECT_EQ(test::lesen(fs::path(k) / *offload::unter(datei, card)), test::lesen(datei));
    }
}

// A drive that takes the card but not its proof after it: the card is
// verified, and that drive's proof is told as missing.
TEST(Kartenjob, ABackupThatTakesNoProofSaysItsProofIsMissing) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    const fs::path a = s.t / "A", b = s.t / "B0";
    auto card = s.karte("A017");
    s.bediener(card, "Anna");
    // Once the last file is on it, the backup turns read-only, as the system
    // remounts a drive whose file system fails.
    const std::size_t alle = offload::card_files(card).size();
    std::size_t kopiert = 0;
    KartenjobOptionen optionen;
    optionen.haken.vor_pruefung = [&](const std::string&) {
        if (++kopiert == alle) {
            ASSERT_EQ(::mount(nullptr, b.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
        }
    };
    s.laufen(card, std::nullopt, optionen);

    auto ende = s.aufnahme.letzte_karte();
    const std::string msg = ende["message"];
    EXPECT_EQ(ende["state"], "warn") << msg;
    EXPECT_EQ(msg, "3 files · " + offload::human(100001 + 100002 + 100003) +
                       " · verified on both drives · ASC MHL / certificate missing – Anna_Card 01: Read-only file "
                       "system (os error 30)");
    EXPECT_EQ(s.aufnahme.mitteilungen.back(), std::make_pair(std::string("Anna · Card 01 verified – ASC MHL missing"), msg));
    EXPECT_EQ(s.eintraege().back().status.art, log::Status::Verifiziert);
    EXPECT_EQ(mhl::generationen(a / karten_wurzel / "Anna_Card 01").size(), 1u);
    EXPECT_TRUE(fs::exists(a / karten_wurzel / "Anna_Card 01 certificate.html"));
    EXPECT_FALSE(fs::exists(b / karten_wurzel / "Anna_Card 01" / "ascmhl"));
    EXPECT_FALSE(fs::exists(b / karten_wurzel / "Anna_Card 01 certificate.html"));
    // The card log knows which drive lacks it, and only that one.
    EXPECT_EQ(s.eintraege().back().ohne_beweis,
              std::vector<std::string>{(b / karten_wurzel / "Anna_Card 01").native()});
    ASSERT_EQ(::mount(nullptr, b.c_str(), nullptr, MS_REMOUNT, nullptr), 0) << std::strerror(errno);
}

// The card log names the drive of each card folder and which of them got
// its proof. A drive that took the card but not its proof is said so by
// the drive check, never as a hash list that is gone; one whose history was
// deleted after is.
TEST(Kartenjob, TheCardLogKnowsEachCardFoldersDriveAndWhichGotItsProof) {
    TempDir t;
    constexpr const char* uuid_a = "1a2b3c4d-5e6f-4a8b-9c0d-1e2f3a4b5c6d";
    constexpr const char* uuid_b = "7e8f9a0b-1c2d-4e3f-8a5b-6c7d8e9f0a1b";
    // Each image on a disk of its own, as the settings ask of the drives.
    test::Tmpfs bilder(t / "bilder", 40 << 20);
    if (!bilder.ok()) GTEST_SKIP() << bilder.why();
    test::LoopVolume vol_a(t / "a.img", t / "A", test::Bildart::ext4, 32 << 20, uuid_a);
    test::LoopVolume vol_b(bilder.path() / "b.img", t / "B0", test::Bildart::ext4, 32 << 20, uuid_b);
    if (!vol_a.ok()) GTEST_SKIP() << vol_a.warum();
    if (!vol_b.ok()) GTEST_SKIP() << vol_b.warum();
    const fs::path a = vol_a.path(), b = vol_b.path();
    config::Config c;
    c.production = "Feature";
    c.dest_a = a;
    c.backups = {b};
    c.notifications = true;
    fs::create_directories(t / "daten");
    auto app = std::make_shared<App>(t / "daten", c, detect::Registry{}, log::Log{});
    *app->projekt_offen.lock() = true;
    *app->bestaetigt.lock() = true;
    test::Aufnahme aufnahme;
    const fs::path card = t / "A017";
    for (int i = 1; i <= 3; ++i)
        test::schreiben(card / fmt::format("PRIVATE/CLIP/A017C{:03}.MP4", i), test::zufall(20000 + i, 70 + i));
    app->registry.lock()->operators[detect::identify_device(card).kennung] = "Anna";
    // Once the last file is on it, the backup turns read-only.
    const std::size_t alle = offload::card_files(card).size();
    std::size_t kopiert = 0;
    KartenjobOptionen optionen;
    optionen.haken.vor_pruefung = [&](const std::string&) {
        if (++kopiert == alle) {
            ASSERT_EQ(::mount(nullptr, b.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
        }
    };
    app->belegt.lock()->insert(card);
    process_ablauf(*app, card, std::nullopt, optionen);
    ASSERT_EQ(aufnahme.letzte_karte()["state"], "warn") << aufnahme.letzte_karte().dump();
    // Inserted again while the backup still takes nothing: the card goes on
    // there and stays without its proof there, and the main drive keeps the
    // generation it got the first time.
    aufnahme.leeren();
    app->belegt.lock()->insert(card);
    process_ablauf(*app, card, std::nullopt);
    ASSERT_EQ(aufnahme.karten("copying").at(0)["message"], "Resuming – copying and verifying …");
    ASSERT_EQ(aufnahme.letzte_karte()["state"], "warn") << aufnahme.letzte_karte().dump();
    ASSERT_EQ(::mount(nullptr, b.c_str(), nullptr, MS_REMOUNT, nullptr), 0) << std::strerror(errno);

    const fs::path ka = a / karten_wurzel / "Anna_Card 01", kb = b / karten_wurzel / "Anna_Card 01";
    const auto gens = mhl::generationen(ka);
    ASSERT_EQ(gens.size(), 1u);
    const log::Entry e = app->log.lock()->entries.at(0);
    EXPECT_EQ(e.status.art, log::Status::Verifiziert);
    EXPECT_EQ(e.ablagen, (std::vector<log::Ablage>{
                             {ka.string(), uuid_a, gens[0].filename().string(), mhl::c4_id(test::lesen(gens[0]))},
                             {kb.string(), uuid_b, "", ""}}));
    EXPECT_EQ(log::Log::load(t / "daten" / "log.json"), *app->log.lock());

    const std::string hier = "Anna · Card 01 was saved and verified here on " + e.finished.substr(0, 16);
    const auto pruefen = [&](const fs::path& pfad) {
        auto erg = pruefen::laufwerk_pruefen(*app, pfad, "0.57.0");
        std::vector<std::string> out;
        for (const auto& k : erg.karten) out.push_back(k.ordner + ": " + k.fehler.value_or("ok"));
        return out;
    };
    EXPECT_EQ(pruefen(a), std::vector<std::string>{"Feature/Anna/Anna_Card 01: ok"});
    EXPECT_EQ(pruefen(b), std::vector<std::string>{"Feature/Anna/Anna_Card 01: No ASC MHL history – " + hier +
                                                   ", but no ASC MHL history was written here"});
    // The history the main drive got, deleted since: that one is gone.
    fs::remove_all(ka / "ascmhl");
    EXPECT_EQ(pruefen(a), std::vector<std::string>{"Feature/Anna/Anna_Card 01: No ASC MHL history – " + hier +
                                                   ", but its hash list is gone"});
    // A card folder without its proof cannot be looked for elsewhere.
    fs::remove_all(kb);
    EXPECT_EQ(pruefen(b), std::vector<std::string>{"Feature/Anna/Anna_Card 01: Card folder not found – " + hier +
                                                   "; no ASC MHL history was written here, so zib cannot look for "
                                                   "it elsewhere on the drive"});
}

// A card zib cannot eject: the notice says in words what holds it and what
// to do, never the eject tool's own text. A card nothing holds is ejected.
TEST(Kartenjob, ACardThatCannotBeEjectedIsSaidInWords) {
    for (const bool gehalten : {false, true}) {
        SCOPED_TRACE(gehalten ? "a file of the card held open" : "nothing holds the card");
        Set s(1);
        if (!s.warum().empty()) GTEST_SKIP() << s.warum();
        s.app->config.lock()->auswerfen = true;
        test::Tmpfs vol(s.t / "media" / "A001", 8 << 20);
        if (!vol.ok()) GTEST_SKIP() << vol.why();
        const fs::path card = vol.path();
        for (int i = 1; i <= 2; ++i)
            test::schreiben(card / fmt::format("PRIVATE/CLIP/A001C{:03}.MP4", i), test::zufall(30000 + i, 90 + i));
        s.bediener(card, "Anna");
        const int fd = gehalten ? ::open((card / "PRIVATE/CLIP/A001C001.MP4").c_str(), O_RDONLY | O_CLOEXEC) : -1;
        testing::internal::CaptureStderr();
        s.laufen(card);
        const std::string fehlerausgabe = testing::internal::GetCapturedStderr();
        if (fd >= 0) ::close(fd);

        std::vector<std::string> notices;
        for (const auto& n : s.aufnahme.von("notice")) notices.push_back(n["message"]);
        const std::string ende = s.aufnahme.letzte_karte()["message"];
        if (gehalten) {
            EXPECT_EQ(notices, std::vector<std::string>{"Couldn't eject A001: a program still has files open on it – "
                                                        "close them, then eject it from the desktop"});
            EXPECT_FALSE(ende.ends_with("card ejected")) << ende;
            // The tool's own words are kept for whoever reads the program's output.
            EXPECT_NE(fehlerausgabe.find("busy"), std::string::npos) << fehlerausgabe;
        } else {
            EXPECT_TRUE(notices.empty()) << notices.front();
            EXPECT_TRUE(ende.ends_with(" · card ejected")) << ende;
        }
    }
}

// What the proof's files and a card folder's copies are at one moment: each
// file's bytes, inode and modification time.
std::map<std::string, std::tuple<std::string, ino_t, std::int64_t>> stand(const fs::path& root) {
    std::map<std::string, std::tuple<std::string, ino_t, std::int64_t>> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file()) continue;
        struct stat sb {};
        ::stat(it->path().c_str(), &sb);
        out[fs::relative(it->path(), root).native()] = {test::lesen(it->path()), sb.st_ino,
                                                         sb.st_mtim.tv_sec * 1000000000LL + sb.st_mtim.tv_nsec};
    }
    return out;
}

// A card whose proof a drive could not take gets it when it comes back: it
// resumes on that drive only, its copy there read back against the card
// (and mended where it differs), and only then is it verified and, after
// that, already saved. The card log says which drive lacks it; for an
// entry of an older log, a look at the drive says.
TEST(Kartenjob, ACardWhoseProofADriveLacksGetsItThereWhenInsertedAgain) {
    for (const bool altes_log : {false, true}) {
        SCOPED_TRACE(altes_log ? "an older card log that does not say" : "the card log says");
        Set s(1);
        if (!s.warum().empty()) GTEST_SKIP() << s.warum();
        const fs::path a = s.t / "A", b = s.t / "B0";
        const fs::path ka = a / karten_wurzel / "Anna_Card 01", kb = b / karten_wurzel / "Anna_Card 01";
        auto card = s.karte("A045");
        s.bediener(card, "Anna");
        const std::size_t alle = offload::card_files(card).size();
        std::size_t kopiert = 0;
        KartenjobOptionen optionen;
        optionen.haken.vor_pruefung = [&](const std::string&) {
            if (++kopiert == alle) {
                ASSERT_EQ(::mount(nullptr, b.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
                    << std::strerror(errno);
            }
        };
        s.laufen(card, std::nullopt, optionen);
        const std::string warnung = s.aufnahme.letzte_karte()["message"];
        ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "warn") << warnung;
        const auto erst = s.eintraege().back();
        if (altes_log) {
            s.app->log.lock()->entries.back().ohne_beweis.clear();
            s.app->log.lock()->save(s.daten / "log.json");
        }
        const auto vorher_a = stand(a);

        // The drive still takes nothing: the copy there is read back, and
        // the proof is still missing, as the card log says now.
        s.aufnahme.leeren();
        s.laufen(card);
        auto ende = s.aufnahme.letzte_karte();
        EXPECT_EQ(ende["state"], "warn") << ende.dump();
        EXPECT_EQ(ende["message"], warnung);
        EXPECT_EQ(ende["card_no"], 1);
        EXPECT_TRUE(s.aufnahme.karten("dupe").empty());
        EXPECT_EQ(s.aufnahme.karten("copying").at(0)["message"], "Resuming – copying and verifying …");
        auto log = s.eintraege();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].status.art, log::Status::Verifiziert);
        EXPECT_EQ(log[0].ohne_beweis, std::vector<std::string>{kb.native()});
        EXPECT_EQ(log[0].clips, erst.clips);
        EXPECT_EQ(stand(a), vorher_a);

        // The drive takes files again, and zib is killed after that copy was
        // read back, before its proof: the card log still knows which drive
        // the proof was being brought to, and nothing else.
        ASSERT_EQ(::mount(nullptr, b.c_str(), nullptr, MS_REMOUNT, nullptr), 0) << std::strerror(errno);
        const int status = s.absturz(card, [](KartenjobOptionen& o) {
            o.vor_dem_beweis = [] { ::kill(::getpid(), SIGKILL); };
        });
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        auto neu = app_bauen(s.daten);
        ASSERT_TRUE(neu);
        s.app = *neu;
        *s.app->projekt_offen.lock() = true;
        *s.app->bestaetigt.lock() = true;
        log = s.eintraege();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].status, log::Status::fehler(std::string(log::unterbrochen)));
        EXPECT_EQ(log[0].ohne_beweis, std::vector<std::string>{kb.native()});
        EXPECT_EQ(stand(a), vorher_a);

        // Meanwhile a byte of its copy changed, and other checksums were
        // chosen for the cards to come.
        s.app->config.lock()->pruefsummen = {Algo::sha256};
        const auto erste = *offload::unter(offload::card_files(card).front(), card);
        std::string bytes = test::lesen(kb / erste);
        bytes[bytes.size() / 2] ^= 0x01;
        test::schreiben(kb / erste, bytes);
        s.aufnahme.leeren();
        s.laufen(card);
        ende = s.aufnahme.letzte_karte();
        ASSERT_EQ(ende["state"], "done") << ende.dump();
        EXPECT_EQ(ende["message"],
                  "3 files · " + offload::human(100001 + 100002 + 100003) + " · verified on both drives");
        EXPECT_EQ(ende["card_no"], 1);
        EXPECT_EQ(s.aufnahme.mitteilungen.back().first, "Anna · Card 01 verified");
        EXPECT_EQ(s.aufnahme.karten("copying").at(0)["message"], "Resuming – copying and verifying …");
        // Nothing on the good drive was written again, its proof included.
        EXPECT_EQ(stand(a), vorher_a);
        // The drive that lacked it holds the card and its whole proof.
        for (auto& datei : offload::card_files(card))
            EXPECT_TRUE(test::lesen(kb / *offload::unter(datei, card)) == test::lesen(datei)) << datei;
        auto gens = mhl::generationen(kb);
        ASSERT_EQ(gens.size(), 1u);
        if (fs::exists(formats / "ASCMHL.xsd")) {
            EXPECT_TRUE(xmllint(formats / "ASCMHL.xsd", gens[0]));
            EXPECT_TRUE(xmllint(formats / "ASCMHLDirectory__combined.xsd", kb / "ascmhl/ascmhl_chain.xml"));
        }
        EXPECT_TRUE(fs::exists(kb.parent_path() / "Anna_Card 01 certificate.html"));
        for (auto [tool, ext] : {std::pair{"md5sum", "md5"}, {"sha1sum", "sha1"}, {"xxhsum", "xxh64"}}) {
            auto r = platform::run({tool, "-c", "Anna_Card 01." + std::string(ext)},
                                   {.cwd = kb.parent_path().native()});
            ASSERT_TRUE(r);
            EXPECT_TRUE(r->ok()) << tool << ": " << r->out << r->err;
        }
        log = s.eintraege();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].status.art, log::Status::Verifiziert);
        EXPECT_TRUE(log[0].ohne_beweis.empty());
        EXPECT_EQ(log[0].pruefsummen, erst.pruefsummen);
        EXPECT_FALSE(fs::exists(kb.parent_path() / "Anna_Card 01.sha256"));
        EXPECT_EQ(log[0].dest_a, ka.native());
        EXPECT_EQ(log[0].backups, std::vector<std::string>{kb.native()});
        EXPECT_EQ(log[0].clips, erst.clips);
        EXPECT_EQ(log::Log::load(s.daten / "log.json"), *s.app->log.lock());

        // Whole on every drive: already saved.
        s.aufnahme.leeren();
        s.laufen(card);
        ende = s.aufnahme.letzte_karte();
        EXPECT_EQ(ende["state"], "dupe") << ende.dump();
        EXPECT_EQ(ende["message"], "Already saved on " + log[0].finished + " → Anna/Anna_Card 01");
        EXPECT_TRUE(s.aufnahme.karten("copying").empty());
    }
}

// A drive that got the card's history but lost its certificate and lists
// keeps that history, with the check recorded in it since: the copy read
// back when the card comes again is one more generation of it, and every
// tool reads the drive's proof whole.
TEST(Kartenjob, ADriveThatKeptItsHistoryKeepsItWhenItGetsTheRestOfItsProof) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    const fs::path a = s.t / "A", b = s.t / "B0";
    const fs::path kb = b / karten_wurzel / "Anna_Card 01";
    auto card = s.karte("A046");
    s.bediener(card, "Anna");
    s.laufen(card);
    ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "done") << s.aufnahme.letzte_karte().dump();
    // A check of the backup adds its entry to the history; then the
    // certificate and a list beside the card folder are lost.
    ASSERT_FALSE(pruefen::mit_problemen(pruefen::laufwerk_pruefen(*s.app, b, "0.57.0").karten.at(0)));
    const auto vorher = mhl::generationen(kb);
    ASSERT_EQ(vorher.size(), 2u);
    std::vector<std::string> alt;
    for (const auto& g : vorher) alt.push_back(test::lesen(g));
    fs::remove(kb.parent_path() / "Anna_Card 01 certificate.html");
    fs::remove(kb.parent_path() / "Anna_Card 01.md5");
    const auto vorher_a = stand(a);

    s.aufnahme.leeren();
    s.laufen(card);
    const auto ende = s.aufnahme.letzte_karte();
    ASSERT_EQ(ende["state"], "done") << ende.dump();
    EXPECT_EQ(s.aufnahme.karten("copying").at(0)["message"], "Resuming – copying and verifying …");
    EXPECT_EQ(stand(a), vorher_a);
    const auto gens = mhl::generationen(kb);
    ASSERT_EQ(gens.size(), 3u);
    for (std::size_t i = 0; i < alt.size(); ++i) EXPECT_EQ(test::lesen(gens[i]), alt[i]) << gens[i];
    EXPECT_TRUE(mhl::kette_ganz(kb));
    // Every file read back as its history recorded it.
    const std::string neu = test::lesen(gens[2]);
    EXPECT_NE(neu.find("action=\"verified\""), std::string::npos) << neu;
    EXPECT_EQ(neu.find("action=\"original\""), std::string::npos) << neu;
    if (fs::exists(formats / "ASCMHL.xsd")) {
        EXPECT_TRUE(xmllint(formats / "ASCMHL.xsd", gens[2]));
        EXPECT_TRUE(xmllint(formats / "ASCMHLDirectory__combined.xsd", kb / "ascmhl/ascmhl_chain.xml"));
    }
    EXPECT_NE(test::lesen(kb.parent_path() / "Anna_Card 01 certificate.html").find(gens[2].filename().native()),
              std::string::npos);
    auto r = platform::run({"md5sum", "-c", "Anna_Card 01.md5"}, {.cwd = kb.parent_path().native()});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->ok()) << r->out << r->err;
    auto check = pruefen::laufwerk_pruefen(*s.app, b, "0.57.0");
    ASSERT_EQ(check.karten.size(), 1u);
    EXPECT_FALSE(pruefen::mit_problemen(check.karten[0])) << pruefen::karte_json(check.karten[0]).dump();
    EXPECT_TRUE(s.eintraege().back().ohne_beweis.empty());
}

// The number of an attempt that left nothing is the card's only while
// nothing else holds it; an attempt that left folders goes on as before.
TEST(Kartenjob, ARetryTakesTheNumberOfAnAttemptThatLeftNothingOnlyWhileItIsFree) {
    enum class Fehler { drive_read_only, copy_stopped };
    struct Fall {
        const char* was;
        Fehler fehler;
        // Between the failed attempt and the retry.
        std::function<void(Set&, const fs::path& card)> dazwischen;
        std::uint32_t nummer;
        std::size_t eintraege;
        std::function<void(Set&)> danach = {};  // what else must hold after the retry
    };
    const fs::path karte01 = karten_wurzel / "Anna_Card 01";
    const std::vector<Fall> faelle = {
        {"the backup drive swapped for another in the settings", Fehler::drive_read_only,
         [](Set& s, const fs::path&) {
             s.laufwerke.push_back(std::make_unique<test::Tmpfs>(s.t / "B9", 256 << 20));
             ASSERT_TRUE(s.laufwerke.back()->ok()) << s.laufwerke.back()->why();
             s.app->config.lock()->backups = {s.t / "B9"};
         },
         1, 1},
        {"a folder of that number made on the main drive by hand", Fehler::drive_read_only,
         [&](Set& s, const fs::path&) { test::schreiben(s.t / "A" / karte01 / "notiz.txt", "von Hand"); }, 2, 1,
         [&](Set& s) {
             EXPECT_EQ(test::lesen(s.t / "A" / karte01 / "notiz.txt"), "von Hand");
             EXPECT_EQ(std::distance(fs::directory_iterator(s.t / "A" / karte01), fs::directory_iterator()), 1);
         }},
        {"a link of that name on the backup drive", Fehler::drive_read_only,
         [&](Set& s, const fs::path&) {
             ASSERT_EQ(::mount(nullptr, (s.t / "B0").c_str(), nullptr, MS_REMOUNT, nullptr), 0);
             fs::create_directories((s.t / "B0" / karte01).parent_path());
             fs::create_directory_symlink(s.t / "anderswo", s.t / "B0" / karte01);
         },
         2, 1},
        // Written into the log here: zib itself gives no number twice.
        {"another card logged under that number", Fehler::drive_read_only,
         [](Set& s, const fs::path&) {
             log::Entry e;
             e.production = "Feature";
             e.fingerprint = "00000000000000aa";
             e.operator_ = "Anna";
             e.card_no = 1;
             e.folder = "Anna/Anna_Card 01";
             e.dest_a = (s.t / "alt" / "Anna_Card 01").native();
             e.status = {log::Status::Verifiziert, ""};
             s.app->log.lock()->entries.push_back(e);
         },
         2, 2},
        {"the camera given to another operator, who has cards of his own", Fehler::drive_read_only,
         [](Set& s, const fs::path& card) {
             s.bediener(card, "Ben");
             s.app->registry.lock()->vergeben("Feature", "Ben", 4);
         },
         5, 1},
        // Folders that stayed were the card's: gone, the number stays used.
        {"a stopped copy whose folders were deleted since", Fehler::copy_stopped,
         [&](Set& s, const fs::path&) {
             for (auto root : {s.t / "A", s.t / "B0"}) ASSERT_TRUE(fs::remove_all(root / karte01));
         },
         2, 2},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        Set s(1);
        if (!s.warum().empty()) GTEST_SKIP() << s.warum();
        const fs::path b = s.t / "B0";
        auto card = s.karte("A018");
        s.bediener(card, "Anna");
        KartenjobOptionen optionen;
        if (f.fehler == Fehler::drive_read_only) {
            ASSERT_EQ(::mount(nullptr, b.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
        } else {
            optionen.haken.vor_pruefung = [](const std::string&) {
                throw std::system_error(EIO, std::generic_category(), "read-back");
            };
        }
        s.laufen(card, std::nullopt, optionen);
        ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "error");
        ASSERT_EQ(s.aufnahme.letzte_karte()["card_no"], 1);
        ASSERT_EQ(s.eintraege().size(), 1u);

        f.dazwischen(s, card);
        (void)::mount(nullptr, b.c_str(), nullptr, MS_REMOUNT, nullptr);
        s.aufnahme.leeren();
        s.laufen(card);
        auto ende = s.aufnahme.letzte_karte();
        ASSERT_EQ(ende["state"], "done") << ende.dump();
        EXPECT_EQ(ende["card_no"], f.nummer);
        auto log = s.eintraege();
        EXPECT_EQ(log.size(), f.eintraege);
        const auto gesichert = log.back();
        EXPECT_EQ(gesichert.status.art, log::Status::Verifiziert);
        EXPECT_EQ(gesichert.card_no, f.nummer);
        EXPECT_EQ(gesichert.fingerprint, ende["id"]);
        // Never a number that another entry of the operator's holds.
        for (const auto& e : log) {
            if (&e != &log.back() && e.operator_ == gesichert.operator_) {
                EXPECT_NE(e.card_no, gesichert.card_no) << e.folder;
            }
        }
        for (const auto& k : {gesichert.dest_a, gesichert.backups.at(0)})
            for (auto& datei : offload::card_files(card))
                EXPECT_TRUE(test::lesen(fs::path(k) / *offload::unter(datei, card)) == test::lesen(datei)) << k;
        if (f.danach) f.danach(s);
    }
}

// An added folder has no number, but its failed attempts that left nothing
// are not kept beside its save either.
TEST(Kartenjob, AnAddedFolderRetriedAfterADriveTookNothingKeepsOneEntry) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    const fs::path b = s.t / "B0";
    const fs::path ordner = s.t / "Tag 3";
    test::schreiben(ordner / "Ton/take1.wav", test::zufall(30000, 3));
    test::schreiben(ordner / "notes.txt", "Szene 12");
    ASSERT_EQ(::mount(nullptr, b.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
    for (int versuch = 1; versuch <= 2; ++versuch) {
        SCOPED_TRACE(versuch);
        s.laufen(ordner, quelle::Art::ordner);
        EXPECT_EQ(s.aufnahme.letzte_karte()["state"], "error");
        auto log = s.eintraege();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].folder, "Tag 3");
        EXPECT_EQ(log[0].status.art, log::Status::Fehler);
    }
    ASSERT_EQ(::mount(nullptr, b.c_str(), nullptr, MS_REMOUNT, nullptr), 0) << std::strerror(errno);
    s.laufen(ordner, quelle::Art::ordner);
    ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "done") << s.aufnahme.letzte_karte().dump();
    auto log = s.eintraege();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].status.art, log::Status::Verifiziert);
    EXPECT_EQ(log[0].folder, "Tag 3");
    for (auto root : {s.t / "A", b})
        EXPECT_EQ(test::lesen(root / "Feature/Tag 3/notes.txt"), "Szene 12") << root;
}

// Two cards of one operator that failed alike and are retried in the other
// order keep a number each; the next card gets the one after.
TEST(Kartenjob, CardsRetriedInAnotherOrderKeepTheirOwnNumbers) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    const fs::path b = s.t / "B0";
    ASSERT_EQ(::mount(nullptr, b.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
    auto x = s.karte("A019"), y = s.karte("A020", 2), z = s.karte("A021", 1);
    for (const auto& k : {x, y, z}) s.bediener(k, "Anna");
    s.laufen(x);
    s.laufen(y);
    ASSERT_EQ(s.aufnahme.karten("error").size(), 2u);
    ASSERT_EQ(s.aufnahme.karten("error")[1]["card_no"], 2);

    ASSERT_EQ(::mount(nullptr, b.c_str(), nullptr, MS_REMOUNT, nullptr), 0) << std::strerror(errno);
    const std::pair<fs::path, int> folge[] = {{y, 2}, {x, 1}, {z, 3}};
    for (const auto& [k, nummer] : folge) {
        SCOPED_TRACE(k.native());
        s.aufnahme.leeren();
        s.laufen(k);
        auto ende = s.aufnahme.letzte_karte();
        ASSERT_EQ(ende["state"], "done") << ende.dump();
        EXPECT_EQ(ende["card_no"], nummer);
        const fs::path ordner = s.t / "A" / karten_wurzel / fmt::format("Anna_Card {:02}", nummer);
        for (auto& datei : offload::card_files(k))
            EXPECT_TRUE(test::lesen(ordner / *offload::unter(datei, k)) == test::lesen(datei)) << datei;
    }
    auto log = s.eintraege();
    ASSERT_EQ(log.size(), 3u);
    std::set<std::uint32_t> nummern;
    for (const auto& e : log) {
        EXPECT_EQ(e.status.art, log::Status::Verifiziert) << e.folder;
        nummern.insert(e.card_no);
    }
    EXPECT_EQ(nummern, (std::set<std::uint32_t>{1, 2, 3}));
}

// Whatever keeps a source's files out of the copy, a copy that took none of
// them is no save: the card fails in the log, on its tile and as a
// notification, and again when it comes back unchanged.
TEST(Kartenjob, ACopyThatTookNoneOfTheSourcesFilesIsNoSave) {
    struct Fall {
        const char* was;
        std::optional<quelle::Art> art;
        std::string name;
        std::vector<std::string> inhalt;  // links to clips elsewhere, "pipe" a named pipe
        std::string titel;
    };
    const Fall faelle[] = {
        {"a card whose clips are links", std::nullopt, "A020",
         {"DCIM/100TEST/C0001.MP4", "DCIM/100TEST/C0002.MP4"}, "Anna · Card 01"},
        {"an added folder of a link and a pipe", quelle::Art::ordner, "Links", {"a.MP4", "pipe"}, "Links"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        Set s(1);
        if (!s.warum().empty()) GTEST_SKIP() << s.warum();
        const fs::path quelle = s.t / f.name;
        for (const auto& d : f.inhalt) {
            fs::create_directories((quelle / d).parent_path());
            if (d == "pipe") {
                ASSERT_EQ(::mkfifo((quelle / d).c_str(), 0644), 0) << std::strerror(errno);
            } else {
                const fs::path clip = s.t / "Clips" / d;
                test::schreiben(clip, test::zufall(20000, static_cast<unsigned>(d.size())));
                fs::create_symlink(clip, quelle / d);
            }
        }
        // Hidden files are left out by rule and make no difference.
        test::schreiben(quelle / ".DS_Store", "x");
        if (!f.art) s.bediener(quelle, "Anna");

        std::string satz = "Nothing could be copied – " + f.name +
                           " holds only links or special files, which zib does not copy: ";
        for (std::size_t i = 0; i < f.inhalt.size(); ++i) satz += (i ? ", " : "") + f.inhalt[i];
        for (int versuch = 1; versuch <= 2; ++versuch) {
            SCOPED_TRACE(versuch);
            s.aufnahme.leeren();
            s.laufen(quelle, f.art);
            auto ende = s.aufnahme.letzte_karte();
            EXPECT_EQ(ende["state"], "error") << ende.dump();
            EXPECT_EQ(ende["message"], satz);
            EXPECT_EQ(ende["progress"], 0);
            EXPECT_TRUE(s.aufnahme.karten("done").empty());
            EXPECT_FALSE(s.belegt(quelle));
            ASSERT_FALSE(s.aufnahme.mitteilungen.empty());
            EXPECT_EQ(s.aufnahme.mitteilungen.back(), std::make_pair(f.titel + " failed", satz));
            auto log = s.eintraege();
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].status, log::Status::fehler(satz));
            EXPECT_EQ(log[0].files, 0u);
            EXPECT_EQ(log::Log::load(s.daten / "log.json"), *s.app->log.lock());
        }
    }
}

TEST(Kartenjob, AResumeOnANearlyFullDriveCountsThePartItWritesOver) {
    Set s(0);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    // A main drive with room for the card and half a clip more.
    s.laufwerke[0]->weg();
    s.laufwerke[0] = std::make_unique<test::Tmpfs>(s.t / "A", 36 << 20);
    ASSERT_TRUE(s.laufwerke[0]->ok()) << s.laufwerke[0]->why();
    auto card = s.karte("A013", 2, 2 * offload::chunk_groesse);
    s.bediener(card, "Anna");

    // The program dies halfway through the second clip.
    int status = s.absturz(card, 5);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const fs::path k = s.t / "A" / karten_wurzel / "Anna_Card 01";
    const auto clip = offload::card_files(card).back();
    const fs::path teil = k / *offload::unter(clip, card);
    ASSERT_EQ(fs::file_size(teil), offload::chunk_groesse);
    // The whole clip would not fit beside what is there; over its own part it does.
    ASSERT_LT(*offload::free_space(s.t / "A"), fs::file_size(clip));

    auto app = app_bauen(s.daten);
    ASSERT_TRUE(app);
    s.app = *app;
    *s.app->projekt_offen.lock() = true;
    *s.app->bestaetigt.lock() = true;
    s.laufen(card);
    auto ende = s.aufnahme.letzte_karte();
    ASSERT_EQ(ende["state"], "single") << ende.dump();
    EXPECT_EQ(ende["card_no"], 1);
    EXPECT_EQ(s.aufnahme.karten("copying").at(0)["message"], "Resuming – copying and verifying …");
    for (auto& f : offload::card_files(card)) EXPECT_EQ(test::lesen(k / *offload::unter(f, card)), test::lesen(f));
}

TEST(Kartenjob, AnAnswerForACardTakenOutMeanwhileEndsTheJob) {
    enum class Weg { ausgehaengt, ordner_weg, andere_karte };
    struct Fall {
        const char* was;
        Frage frage;
        Weg weg;
    };
    const Fall faelle[] = {
        {"decision, card unmounted", Frage::fortsetzung, Weg::ausgehaengt},
        {"decision, another card in its place", Frage::fortsetzung, Weg::andere_karte},
        {"camera name, card and its folder gone", Frage::name, Weg::ordner_weg},
        {"camera name, card unmounted", Frage::name, Weg::ausgehaengt},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        Set s(1);
        if (!s.warum().empty()) GTEST_SKIP() << s.warum();
        test::Tmpfs volume(s.t / "A014", 16 << 20);
        ASSERT_TRUE(volume.ok()) << volume.why();
        auto card = s.karte("A014");
        const auto geraet = detect::identify_device(card);
        if (f.frage == Frage::fortsetzung) {
            s.bediener(card, "Anna");
            s.laufen(card);
            ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "done");
            test::schreiben(card / "PRIVATE/CLIP/A014C009.MP4", test::zufall(5000, 9));
        }
        s.aufnahme.leeren();
        s.laufen(card);
        const auto frage = s.aufnahme.letzte_karte();
        ASSERT_EQ(frage["state"], f.frage == Frage::fortsetzung ? "decide" : "unknown") << frage.dump();
        ASSERT_TRUE(s.belegt(card));
        const auto eintraege = s.eintraege();

        // The card goes while the question is open.
        volume.weg();
        if (f.weg == Weg::ordner_weg) fs::remove(card);
        if (f.weg == Weg::andere_karte) s.karte("A014", 2, 7000);

        s.aufnahme.leeren();
        Antwort r = f.frage == Frage::fortsetzung
                        ? fortsetzung_waehlen(s.app, {{"volume", card.native()}, {"nurNeue", true}})
                        : assign_operator(s.app, {{"key", geraet.kennung}, {"name", "Anna"}, {"volume", card.native()}});
        ASSERT_TRUE(r) << r.error();
        for (int i = 0; i < 1000 && s.belegt(card); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(s.belegt(card));
        auto ende = s.aufnahme.letzte_karte();
        EXPECT_EQ(ende["state"], "error");
        EXPECT_EQ(ende["message"], "A014 was removed or changed before you answered – insert the card again");
        // On the tile that asked.
        EXPECT_EQ(ende["id"], frage["id"]);
        EXPECT_EQ(ende["progress"], 0);
        EXPECT_EQ(s.eintraege(), eintraege);
        EXPECT_FALSE(fs::exists(s.t / "A" / karten_wurzel / (f.frage == Frage::name ? "Anna_Card 01" : "Anna_Card 02")));
        EXPECT_TRUE(kartenjobs(*s.app).fortsetzungen.lock()->empty());
    }
}

TEST(Kartenjob, AFailureNoStepExpectsEndsTheCardInErrorAndLetsGoOfIt) {
    {
        SCOPED_TRACE("a thread that cannot start inside the copy");
        Set s(1);
        if (!s.warum().empty()) GTEST_SKIP() << s.warum();
        auto card = s.karte("A015");
        s.bediener(card, "Anna");
        KartenjobOptionen optionen;
        optionen.haken.vor_pruefung = [](const std::string&) {
            throw std::system_error(EAGAIN, std::generic_category(), "thread");
        };
        s.laufen(card, std::nullopt, optionen);
        const std::string satz =
            "Stopped by an error: Resource temporarily unavailable (os error 11) – insert the card again to resume";
        auto ende = s.aufnahme.letzte_karte();
        EXPECT_EQ(ende["state"], "error");
        EXPECT_EQ(ende["message"], satz);
        EXPECT_EQ(ende["progress"], 0);
        EXPECT_EQ(s.aufnahme.mitteilungen.back(), std::make_pair(std::string("Anna · Card 01 failed"), satz));
        EXPECT_FALSE(s.belegt(card));
        EXPECT_FALSE(kopiert_gerade(*s.app));
        auto log = s.eintraege();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].status, log::Status::fehler(satz));
        EXPECT_FALSE(log[0].finished.empty());
        EXPECT_EQ(log::Log::load(s.daten / "log.json"), *s.app->log.lock());

        // The next insert resumes it.
        s.aufnahme.leeren();
        s.laufen(card);
        EXPECT_EQ(s.aufnahme.karten("copying").at(0)["message"], "Resuming – copying and verifying …");
        EXPECT_EQ(s.aufnahme.letzte_karte()["state"], "done");
        EXPECT_EQ(s.eintraege().at(0).status.art, log::Status::Verifiziert);
    }
    {
        SCOPED_TRACE("a damaged lock before anything was written");
        Set s(1);
        if (!s.warum().empty()) GTEST_SKIP() << s.warum();
        auto card = s.karte("A016");
        s.app->registry.vergiften();
        s.laufen(card);
        auto ende = s.aufnahme.letzte_karte();
        EXPECT_EQ(ende["state"], "error");
        EXPECT_EQ(ende["message"],
                  "Stopped by an error: a shared value was left damaged by a failed thread – insert the card "
                  "again to try again");
        EXPECT_FALSE(s.belegt(card));
        EXPECT_TRUE(s.eintraege().empty());
        EXPECT_FALSE(fs::exists(s.t / "A/Feature"));
    }
    {
        SCOPED_TRACE("a failure after the card was verified");
        Set s(1);
        if (!s.warum().empty()) GTEST_SKIP() << s.warum();
        auto card = s.karte("A017");
        s.bediener(card, "Anna");
        // The settings break during the copy: telling the user the final
        // result reads them.
        KartenjobOptionen optionen;
        optionen.haken.vor_pruefung = [&](const std::string&) { s.app->config.vergiften(); };
        s.laufen(card, std::nullopt, optionen);
        auto ende = s.aufnahme.letzte_karte();
        EXPECT_EQ(ende["state"], "done");
        EXPECT_EQ(s.aufnahme.von("notice").back()["message"],
                  "Anna · Card 01: a shared value was left damaged by a failed thread");
        EXPECT_FALSE(s.belegt(card));
        auto log = s.eintraege();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].status.art, log::Status::Verifiziert);
    }
}

}  // namespace
}  // namespace zib

// ---- names and histories on the whole road ---------------------------------

namespace zib {
namespace {

// The paths of a generation as Python's XML parser reads them: a reader that
// is not zib's own.
std::vector<std::string> pfade_fremd_gelesen(const fs::path& datei) {
    auto r = platform::run({"/usr/bin/python3", "-c",
                            "import sys, json, xml.etree.ElementTree as E\n"
                            "r = E.parse(sys.argv[1]).getroot()\n"
                            "h = r.find('{urn:ASC:MHL:v2.0}hashes')\n"
                            "ps = [] if h is None else [x.find('{urn:ASC:MHL:v2.0}path').text or '' for x in h]\n"
                            "print(json.dumps(ps))\n",
                            datei.string()});
    EXPECT_TRUE(r && r->ok()) << (r ? r->err : r.error());
    if (!r || !r->ok()) return {};
    return json::parse(r->out).get<std::vector<std::string>>();
}

std::vector<std::string> sortiert(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST(Kartenjob, EveryNameALinuxDriveHoldsGoesTheWholeRoad) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    struct Name {
        std::string name;
        bool asc_mhl;     // the hash list can hold it
        bool xxh_liste;   // xxhsum can read a line for it
    };
    const std::vector<Name> namen = {
        {" blank at both ends ", true, true},
        {"nbsp\xC2\xA0name.mov", true, true},
        {"&<>\"'.mov", true, true},
        {"back\\slash.mov", true, true},
        {"tab\tname.mov", true, true},
        {"cr\rname.mov", true, true},
        {"new\nline.mov", true, false},
        {"ctl\x01" "name.mov", false, true},
        {"bad\xff.mov", false, true},
        {"bad\xfe.mov", false, true},
        {std::string(251, 'L') + ".mov", true, true},
    };
    const fs::path q = s.t / "Odd";
    for (std::size_t i = 0; i < namen.size(); ++i)
        test::schreiben(q / "CLIP" / namen[i].name, test::zufall(1000 + i, static_cast<unsigned>(i)));
    s.laufen(q, quelle::Art::ordner);

    // Copied and verified, and the card says which files have no record.
    std::vector<std::string> ohne_mhl, ohne_xxh, im_mhl;
    {
        std::vector<std::string> alle;
        for (const auto& n : namen) alle.push_back(n.name);
        std::sort(alle.begin(), alle.end());  // copy order: by bytes
        for (const auto& a : alle) {
            auto n = *std::find_if(namen.begin(), namen.end(), [&](const Name& x) { return x.name == a; });
            if (!n.asc_mhl) ohne_mhl.push_back(mhl::lesbar("CLIP/" + a));
            if (!n.xxh_liste) ohne_xxh.push_back(mhl::lesbar("CLIP/" + a));
            if (n.asc_mhl) im_mhl.push_back("CLIP/" + a);
        }
    }
    auto ende = s.aufnahme.letzte_karte();
    ASSERT_EQ(ende["state"], "warn") << ende.dump();
    const std::string msg = ende["message"];
    const auto verbunden = [](const std::vector<std::string>& v) {
        std::string r;
        for (const auto& x : v) r += (r.empty() ? "" : ", ") + x;
        return r;
    };
    // Each said in its own words: the generation and the certificate were
    // written, so no proof is called missing.
    EXPECT_EQ(msg, fmt::format("{} files · {} · verified on both drives · 3 files not in the ASC MHL, which cannot "
                               "hold their names: {} · 1 file not in the XXH64 list, as xxhsum cannot read a line "
                               "break in a name: {}",
                               namen.size(), offload::human(s.eintraege().back().bytes), verbunden(ohne_mhl),
                               verbunden(ohne_xxh)));
    EXPECT_EQ(s.aufnahme.mitteilungen.back(), std::make_pair(std::string("Odd verified · 2 warnings"), msg));
    EXPECT_EQ(s.eintraege().back().status.art, log::Status::Verifiziert);

    for (auto root : {s.t / "A", s.t / "B0"}) {
        const fs::path k = root / "Feature" / "Odd";
        SCOPED_TRACE(k.native());
        for (const auto& n : namen) EXPECT_EQ(test::lesen(k / "CLIP" / n.name), test::lesen(q / "CLIP" / n.name));

        // The hash list: valid, and read back with exactly these names by
        // zib and by another parser; never two names for one path.
        auto gens = mhl::generationen(k);
        ASSERT_EQ(gens.size(), 1u);
        if (fs::exists(formats / "ASCMHL.xsd")) {
            EXPECT_TRUE(xmllint(formats / "ASCMHL.xsd", gens[0]));
            EXPECT_TRUE(xmllint(formats / "ASCMHLDirectory__combined.xsd", k / "ascmhl/ascmhl_chain.xml"));
        }
        std::vector<std::string> zib_gelesen;
        for (const auto& b : mhl::bloecke(test::lesen(gens[0]))) zib_gelesen.push_back(b.path);
        EXPECT_EQ(zib_gelesen, im_mhl);
        EXPECT_EQ(pfade_fremd_gelesen(gens[0]), im_mhl);

        // The checksum lists pass the tools that read them.
        for (auto [tool, ext, zeilen] : {std::tuple{"md5sum", "md5", namen.size()},
                                         {"sha1sum", "sha1", namen.size()},
                                         {"xxhsum", "xxh64", namen.size() - ohne_xxh.size()}}) {
            const std::string liste = test::lesen(root / "Feature" / (std::string("Odd.") + ext));
            EXPECT_EQ(static_cast<std::size_t>(std::count(liste.begin(), liste.end(), '\n')), zeilen) << ext;
            auto r = platform::run({tool, "-c", std::string("Odd.") + ext}, {.cwd = (root / "Feature").native()});
            ASSERT_TRUE(r) << r.error();
            EXPECT_TRUE(r->ok()) << tool << ": " << r->out << r->err;
        }

        // The drive check finds every recorded file intact; the files the
        // hash list could not hold are on the drive, unrecorded, and counted
        // as not checked.
        test::Aufnahme ruhe;
        auto erg = pruefen::laufwerk_pruefen(*s.app, root / "Feature", "0.57.0");
        ASSERT_EQ(erg.karten.size(), 1u);
        const auto& karte = erg.karten[0];
        EXPECT_EQ(karte.ordner, "Odd");
        EXPECT_FALSE(pruefen::mit_problemen(karte)) << pruefen::karte_json(karte).dump();
        EXPECT_EQ(karte.ok, im_mhl.size());
        EXPECT_TRUE(karte.neu.empty());
        std::vector<pruefen::Ungeprueft> ungeprueft;
        for (const auto& n : ohne_mhl) ungeprueft.push_back({n, pruefen::Ungeprueft::Warum::name});
        EXPECT_EQ(karte.ungeprueft, ungeprueft);
        EXPECT_EQ(karte.pruefsumme, "XXH3");
    }

    // A backup that lost the clips gets them back from the main drive,
    // proven, the 255-byte name too.
    fs::remove_all(s.t / "B0" / "Feature" / "Odd" / "CLIP");
    sync::Summen summen;
    auto r = sync::backup_durchgang(s.t / "A" / "Feature", s.t / "B0" / "Feature", "B0", std::chrono::seconds(0),
                                    summen);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(summen.copied, namen.size());
    EXPECT_TRUE(summen.conflicts.empty()) << summen.conflicts.size();
    for (const auto& n : namen)
        EXPECT_EQ(test::lesen(s.t / "B0" / "Feature" / "Odd" / "CLIP" / n.name), test::lesen(q / "CLIP" / n.name));
}

// A generation as the ASC's reference tool reads it: its ignore patterns,
// the paths it lists, and which of those it would pass by. The tool matches
// each pattern with Python's re, as pathspec compiles it, against every
// folder on its walk from the folder it was started in (`vor` is the way from
// there to the card folder) to each file, and against the file, and passes by
// all that is in a folder that matches.
json wie_das_werkzeug(const fs::path& generation, const std::string& vor) {
    static const char* skript =
        "import json, re, sys, xml.etree.ElementTree as E\n"
        "from pathspec.patterns import GitWildMatchPattern\n"
        "ns = '{urn:ASC:MHL:v2.0}'\n"
        "r = E.parse(sys.argv[1]).getroot()\n"
        "vor = sys.argv[2]\n"
        "muster = [m.text for m in r.iter(ns + 'pattern')]\n"
        "pfade = [h.find(ns + 'path').text for h in r.iter(ns + 'hash')]\n"
        "def weg(p):\n"
        "    t = ((vor + '/') if vor else '') + p\n"
        "    t = t.split('/')\n"
        "    return ['/'.join(t[:k]) for k in range(1, len(t) + 1)]\n"
        "treffer = [[m, w] for m in muster for p in pfade for w in weg(p)\n"
        "           if re.compile(GitWildMatchPattern.pattern_to_regex(m)[0]).match(w)]\n"
        "print(json.dumps({'muster': muster, 'pfade': pfade, 'treffer': treffer}))\n";
    auto r = platform::run({"/usr/bin/python3", "-c", skript, generation.native(), vor});
    if (!r) return json{{"fehler", r.error()}};
    if (r->err.find("No module named") != std::string::npos) return json{{"ohne", r->err}};
    if (!r->ok()) return json{{"fehler", r->err}};
    return json::parse(r->out);
}

// The ASC's reference tool matches the ignore patterns with Python's
// regular expressions, whose "$" also matches before a line feed that ends
// the text, and tries them on every folder of its walk: a file or a clip
// folder named "ascmhl" and a line feed would be left out of its checks as
// the history folder is. A card holding such names gets generations whose
// patterns match none of the paths they list nor a folder on the way to one,
// read and matched as that tool does, from the copy and from the drive check
// alike.
TEST(Kartenjob, ANameEndingInALineFeedIsNotIgnoredByItsOwnHistory) {
    struct Fall {
        std::string quelle;              // the added folder, its card folder too
        std::vector<std::string> namen;  // in copy order
        std::vector<std::string> muster;
    };
    const std::vector<std::string> ohne_ascmhl = {".DS_Store", "._*", ".Spotlight-V100", ".fseventsd", ".Trashes",
                                                  "ascmhl/"};
    const std::vector<Fall> faelle = {
        {"Enden", {"CLIP/A001.MOV", "CLIP/ascmhl\n", "ascmhl\n"}, ohne_ascmhl},
        {"Ordner", {"CLIP/B001.MOV", "ascmhl\n/A001.MOV"}, ohne_ascmhl},
        {"Tiefer", {"CLIP/ascmhl\n/x/C001.MOV", "D001.MOV"}, ohne_ascmhl},
    };
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    s.app->config.lock()->pruefsummen = {Algo::md5};
    for (std::size_t i = 0; i < faelle.size(); ++i) {
        const auto& f = faelle[i];
        SCOPED_TRACE(f.quelle);
        const fs::path q = s.t / f.quelle;
        for (std::size_t j = 0; j < f.namen.size(); ++j)
            test::schreiben(q / f.namen[j], test::zufall(1000 + j, static_cast<unsigned>(10 * i + j + 70)));
        s.laufen(q, quelle::Art::ordner);
        EXPECT_EQ(s.aufnahme.letzte_karte()["state"], "done") << s.aufnahme.letzte_karte().dump();
        EXPECT_EQ(s.eintraege().back().status.art, log::Status::Verifiziert);

        for (auto root : {s.t / "A", s.t / "B0"}) {
            const fs::path k = root / "Feature" / f.quelle;
            SCOPED_TRACE(k.native());
            for (const auto& n : f.namen) EXPECT_EQ(test::lesen(k / n), test::lesen(q / n)) << n;
            test::Aufnahme ruhe;
            auto erg = pruefen::laufwerk_pruefen(*s.app, k, "0.57.0");
            ASSERT_EQ(erg.karten.size(), 1u);
            EXPECT_FALSE(pruefen::mit_problemen(erg.karten[0])) << pruefen::karte_json(erg.karten[0]).dump();
            EXPECT_EQ(erg.karten[0].ok, f.namen.size());
            auto md5 = platform::run({"md5sum", "-c", f.quelle + ".md5"}, {.cwd = k.parent_path().native()});
            ASSERT_TRUE(md5) << md5.error();
            EXPECT_TRUE(md5->ok()) << md5->out << md5->err;

            auto gens = mhl::generationen(k);
            ASSERT_EQ(gens.size(), 2u);
            if (fs::exists(formats / "ASCMHL.xsd")) {
                EXPECT_TRUE(xmllint(formats / "ASCMHLDirectory__combined.xsd", k / "ascmhl/ascmhl_chain.xml"));
            }
            for (const auto& g : gens) {
                SCOPED_TRACE(g.filename().native());
                if (fs::exists(formats / "ASCMHL.xsd")) {
                    EXPECT_TRUE(xmllint(formats / "ASCMHL.xsd", g));
                }
                // Started in the card folder and in the production's folder.
                for (const std::string& vor : {std::string(), f.quelle}) {
                    const auto gelesen = wie_das_werkzeug(g, vor);
                    if (gelesen.contains("ohne")) GTEST_SKIP() << "python3-pathspec is not installed: " << gelesen["ohne"];
                    ASSERT_FALSE(gelesen.contains("fehler")) << gelesen["fehler"];
                    EXPECT_EQ(gelesen["pfade"].get<std::vector<std::string>>(), f.namen);
                    EXPECT_EQ(gelesen["muster"].get<std::vector<std::string>>(), f.muster);
                    EXPECT_TRUE(gelesen["treffer"].empty()) << gelesen["treffer"].dump();
                }
            }
        }
    }
}

// A name as a file system keeps it, without a control character.
bool ohne_steuerzeichen(const std::string& name) {
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

// An operator's name too long for a folder as it stands: the card folder is
// shortened around the card number, and the next card finds the earlier one
// on the drive by its number even when the card log and the counters have
// forgotten it.
// A name a few bytes short of the limit is the same around card 99 and
// card 100.
TEST(Kartenjob, ACardOfALongNameIsNumberedFromTheFoldersOnTheDrive) {
    struct Fall {
        std::string name;
        std::uint32_t zuletzt;  // the counter before the first card
    };
    for (const Fall& f : {Fall{std::string(250, 'L'), 6}, Fall{std::string(247, 'K'), 98},
                          Fall{std::string(239, 'J'), 98}}) {
        SCOPED_TRACE(f.name.size());
        Set s(1);
        if (!s.warum().empty()) GTEST_SKIP() << s.warum();
        const std::string& name = f.name;
        auto eins = s.karte("A001"), zwei = s.karte("A002", 2);
        s.bediener(eins, name);
        s.bediener(zwei, name);
        s.app->registry.lock()->vergeben("Feature", name, f.zuletzt);
        s.laufen(eins);
        ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "done") << s.aufnahme.letzte_karte().dump();
        const fs::path erster = s.eintraege().back().folder;
        const std::string ende_eins = fmt::format("_Card {:02}", f.zuletzt + 1);
        ASSERT_TRUE(erster.filename().native().ends_with(ende_eins)) << erster;
        const std::string stamm = erster.filename().native().substr(0, erster.filename().native().size() - ende_eins.size());
        // Whole only while it fits beside the longest card number.
        EXPECT_EQ(stamm == name, name.size() <= 239) << stamm;
        EXPECT_EQ(erster.parent_path(), fs::path(name));

        s.app->log.lock()->entries.clear();
        s.app->registry.lock()->counters.clear();
        s.laufen(zwei);
        const auto ende = s.aufnahme.letzte_karte();
        ASSERT_EQ(ende["state"], "done") << ende.dump();
        EXPECT_EQ(ende["card_no"], f.zuletzt + 2);
        const fs::path zweiter = s.eintraege().back().folder;
        EXPECT_EQ(zweiter.parent_path(), erster.parent_path());
        EXPECT_EQ(zweiter.filename().native(), stamm + fmt::format("_Card {:02}", f.zuletzt + 2));
        for (const auto& root : {s.t / "A" / "Feature", s.t / "B0" / "Feature"})
            for (const auto& k : {erster, zweiter}) {
                EXPECT_EQ(mhl::generationen(root / k).size(), 1u) << k;
                EXPECT_LE(k.filename().native().size(), 255u);
            }
    }
}

// Whether a text holds a control character (C0, DEL or C1).
bool mit_steuerzeichen(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) return true;
        if (b == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) return true;
    }
    return false;
}
bool texte_mit_steuerzeichen(const json& j) {
    if (j.is_string()) return mit_steuerzeichen(j.get<std::string>());
    if (!j.is_structured()) return false;
    for (const auto& x : j)
        if (texte_mit_steuerzeichen(x)) return true;
    return false;
}

// An operator's name is said as it is filed: on the tile, in every notice
// and notification, in the card log and in the card folder, with a control
// character as a folder name has it, and never as a folder the ASC MHL tools
// take for a history.
TEST(Kartenjob, AnOperatorIsSaidAsItIsFiled) {
    struct Fall {
        std::string name;    // as the registry holds it
        std::string gesagt;  // on the tile, in the notices and the card log
        std::string ordner;  // below the production
    };
    const std::vector<Fall> faelle = {
        {"Ana\x07" "Ben", "Ana-Ben", "Ana-Ben/Ana-Ben_Card 01"},
        {"Cleo\xC2\x9B\x1B[0m", "Cleo--[0m", "Cleo--[0m/Cleo--[0m_Card 01"},
        {"ascmhl", "ascmhl", "ascmhl-/ascmhl_Card 01"},
        {"ASCMHL", "ASCMHL", "ASCMHL-/ASCMHL_Card 01"},
        {"ascmhl 2", "ascmhl 2", "ascmhl 2/ascmhl 2_Card 01"},
    };
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    s.app->config.lock()->pruefsummen = {Algo::md5};
    for (std::size_t i = 0; i < faelle.size(); ++i) {
        const auto& f = faelle[i];
        SCOPED_TRACE(f.gesagt);
        auto card = s.karte(fmt::format("B{:03}", i + 1), 2);
        s.bediener(card, f.name);
        s.aufnahme.leeren();
        s.laufen(card);
        const auto ende = s.aufnahme.letzte_karte();
        ASSERT_EQ(ende["state"], "done") << ende.dump();
        EXPECT_EQ(ende["operator"], f.gesagt);
        EXPECT_EQ(ende["card_no"], 1);
        EXPECT_EQ(s.aufnahme.mitteilungen.back(),
                  std::make_pair(f.gesagt + " · Card 01 verified", ende["message"].get<std::string>()));
        for (const auto& [name, payload] : s.aufnahme.ereignisse)
            EXPECT_FALSE(texte_mit_steuerzeichen(payload)) << name << " " << payload.dump();
        for (const auto& [titel, text] : s.aufnahme.mitteilungen)
            EXPECT_FALSE(mit_steuerzeichen(titel + text)) << titel << " " << text;
        const auto eintrag = s.eintraege().back();
        EXPECT_EQ(eintrag.operator_, f.gesagt);
        EXPECT_EQ(eintrag.folder, f.ordner);
        EXPECT_EQ(s.app->registry.lock()->zuletzt("Feature", f.gesagt), 1u);

        for (auto root : {s.t / "A" / "Feature", s.t / "B0" / "Feature"}) {
            SCOPED_TRACE(root.native());
            const fs::path k = root / f.ordner;
            ASSERT_EQ(mhl::generationen(k).size(), 1u);
            auto md5 = platform::run({"md5sum", "-c", k.filename().native() + ".md5"},
                                     {.cwd = k.parent_path().native()});
            ASSERT_TRUE(md5) << md5.error();
            EXPECT_TRUE(md5->ok()) << md5->out << md5->err;
            // Nothing the ASC's reference tool passes by, started in the
            // production's folder, which holds no folder it would take for
            // the production's own history.
            const auto gelesen = wie_das_werkzeug(mhl::generationen(k)[0], f.ordner);
            if (!gelesen.contains("ohne")) {
                EXPECT_TRUE(gelesen["treffer"].empty()) << gelesen.dump();
                EXPECT_EQ(gelesen["pfade"].size(), 2u) << gelesen.dump();
            }
            for (const auto& e : fs::directory_iterator(root)) {
                std::string n = e.path().filename().native();
                for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                EXPECT_NE(n, "ascmhl") << e.path();
            }
        }
    }
    // zib's own check finds every card whole.
    for (auto root : {s.t / "A" / "Feature", s.t / "B0" / "Feature"}) {
        test::Aufnahme ruhe;
        auto erg = pruefen::laufwerk_pruefen(*s.app, root, "0.57.0");
        ASSERT_EQ(erg.karten.size(), faelle.size());
        for (const auto& karte : erg.karten) {
            SCOPED_TRACE(karte.ordner);
            EXPECT_FALSE(pruefen::mit_problemen(karte)) << pruefen::karte_json(karte).dump();
            EXPECT_EQ(karte.ok, 2u);
        }
    }
}

// A name kept from before of which a folder keeps nothing (control
// characters, dots or blanks only) is no name: its card asks for one, as a
// new camera's does, takes no number and makes no folder; such names are
// refused, and the names given then count their cards each on their own.
TEST(Kartenjob, ANameOfWhichNothingIsLeftIsAskedForAgain) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    std::set<std::string> gegeben;
    for (const std::string& alt : {std::string("\x01\x02"), std::string("..."), std::string(" \x1f . _ ")}) {
        SCOPED_TRACE(alt);
        auto card = s.karte(fmt::format("C{:03}", gegeben.size() + 1), 2);
        const auto geraet = detect::identify_device(card);
        s.app->registry.lock()->operators[geraet.kennung] = alt;
        s.aufnahme.leeren();
        s.laufen(card);
        const auto frage = s.aufnahme.letzte_karte();
        ASSERT_EQ(frage["state"], "unknown") << frage.dump();
        EXPECT_EQ(frage["operator"], "");
        EXPECT_EQ(frage["card_no"], 0);
        ASSERT_EQ(s.aufnahme.von("unknown_camera").size(), 1u);
        EXPECT_EQ(s.aufnahme.von("unknown_camera")[0]["key"], geraet.kennung);
        EXPECT_EQ(s.aufnahme.mitteilungen.back(),
                  std::make_pair(std::string("New camera"), geraet.label + " – who shoots with it?"));
        EXPECT_TRUE(s.belegt(card));
        EXPECT_EQ(s.app->registry.lock()->counters.size(), gegeben.size());

        // Such a name is refused again; a real one saves the card, as card 1.
        EXPECT_EQ(assign_operator(s.app, {{"key", geraet.kennung}, {"name", alt}, {"volume", card.native()}}),
                  std::unexpected(std::string("Please enter a name")));
        const std::string name = fmt::format("Op{}", gegeben.size() + 1);
        ASSERT_EQ(assign_operator(s.app, {{"key", geraet.kennung}, {"name", name}, {"volume", card.native()}}),
                  json(nullptr));
        for (int i = 0; i < 1000 && s.belegt(card); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(s.belegt(card));
        const auto ende = s.aufnahme.letzte_karte();
        ASSERT_EQ(ende["state"], "done") << ende.dump();
        EXPECT_EQ(ende["operator"], name);
        EXPECT_EQ(ende["card_no"], 1);
        EXPECT_EQ(s.eintraege().back().folder, name + "/" + name + "_Card 01");
        gegeben.insert(name);
    }
    // Nothing was filed under no name.
    std::set<std::string> oben;
    for (const auto& e : fs::directory_iterator(s.t / "A" / "Feature")) oben.insert(e.path().filename().native());
    EXPECT_EQ(oben.count("-"), 0u);
    for (const auto& e : s.eintraege()) EXPECT_TRUE(gegeben.contains(e.operator_)) << e.operator_;
}

TEST(Kartenjob, ACardFolderNamedFromTheUsersInputGetsItsWholeProof) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    s.app->config.lock()->pruefsummen = {Algo::md5, Algo::sha256, Algo::xxh64, Algo::xxh128};
    struct Fall {
        std::string quelle;   // the added folder's own name
        std::string ordner;   // its card folder on every drive
        std::string hinweis;  // what the card's message says of the name, if anything
    };
    const std::string lang(250, 'L');
    const std::vector<Fall> faelle = {
        {"lf\nfolder", "lf-folder", ""},
        {"ctl\x01\x7f" "end\t", "ctl--end-", ""},
        {lang, lang, ""},
        {"bad\xff" "name", "bad\xEF\xBF\xBDname",
         "the folder's name is not valid UTF-8 \u2013 its card folder is bad\xEF\xBF\xBDname on the drives and in "
         "the log"},
        // Nothing hidden, nothing blank in front.
        {". Roll", "Roll", ""},
        // Never a folder the ASC MHL tools take for a history.
        {"ascmhl", "ascmhl-", ""},
        {".ASCMHL", "ASCMHL-", ""},
    };
    const std::vector<std::pair<std::string, std::string>> listen = {
        {"md5", "md5sum"}, {"sha256", "sha256sum"}, {"xxh64", "xxhsum"}, {"xxh128", "xxhsum"}};

    for (std::size_t i = 0; i < faelle.size(); ++i) {
        const auto& f = faelle[i];
        SCOPED_TRACE(f.ordner);
        const fs::path q = s.t / "Quellen" / f.quelle;
        test::schreiben(q / "CLIP" / "A.MOV", test::zufall(5000 + i, static_cast<unsigned>(70 + i)));
        test::schreiben(q / "CLIP" / "B.MOV", test::zufall(7000 + i, static_cast<unsigned>(90 + i)));
        s.aufnahme.leeren();
        s.laufen(q, quelle::Art::ordner);

        // Verified, and with every proof unless the name itself is told.
        auto ende = s.aufnahme.letzte_karte();
        const std::string msg = ende["message"];
        if (f.hinweis.empty()) {
            EXPECT_EQ(ende["state"], "done") << msg;
        } else {
            // Told as what it is: every proof was written.
            EXPECT_EQ(ende["state"], "warn") << msg;
            EXPECT_TRUE(msg.ends_with(" · verified on both drives · " + f.hinweis)) << msg;
            EXPECT_EQ(s.aufnahme.mitteilungen.back(), std::make_pair(f.ordner + " verified · 1 warning", msg));
        }
        const auto eintrag = s.eintraege().back();
        EXPECT_EQ(eintrag.status.art, log::Status::Verifiziert);
        EXPECT_EQ(eintrag.folder, f.ordner);
        // Named as its folder everywhere, with no number.
        EXPECT_EQ(eintrag.operator_, f.ordner);
        EXPECT_EQ(eintrag.card_no, 0u);
        EXPECT_EQ(ende["operator"], f.ordner);
        EXPECT_EQ(ende["card_no"], 0);
        if (f.hinweis.empty()) {
            EXPECT_EQ(s.aufnahme.mitteilungen.back(), std::make_pair(f.ordner + " verified", msg));
        }
        for (const auto& karte : s.aufnahme.karten()) {
            if (karte["state"] == "reading") continue;  // before it is named
            EXPECT_EQ(karte["operator"], f.ordner) << karte.dump();
        }

        for (auto root : {s.t / "A" / "Feature", s.t / "B0" / "Feature"}) {
            SCOPED_TRACE(root.native());
            const fs::path k = root / f.ordner;
            // Nothing the ASC's reference tool passes by, started in the
            // card folder or in the production's, which holds no folder it
            // would take for the production's own history.
            for (const std::string& vor : {std::string(), f.ordner}) {
                const auto gelesen = wie_das_werkzeug(mhl::generationen(k).at(0), vor);
                if (gelesen.contains("ohne")) {
                    std::fprintf(stderr, "not read as the ASC's tool does: %s\n", gelesen["ohne"].dump().c_str());
                    break;
                }
                EXPECT_TRUE(gelesen["treffer"].empty()) << gelesen.dump();
                EXPECT_EQ(gelesen["pfade"].size(), 2u) << gelesen.dump();
            }
            for (const auto& e : fs::directory_iterator(root)) {
                std::string n = e.path().filename().native();
                for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                EXPECT_NE(n, "ascmhl") << e.path();
            }
            for (auto n : {"A.MOV", "B.MOV"}) EXPECT_EQ(test::lesen(k / "CLIP" / n), test::lesen(q / "CLIP" / n));

            // The generation: a name that fits and other tools read, valid,
            // listed in the chain and read back by zib.
            auto gens = mhl::generationen(k);
            ASSERT_EQ(gens.size(), 1u);
            const std::string gen = gens[0].filename().native();
            EXPECT_LE(gen.size(), 255u);
            EXPECT_TRUE(ohne_steuerzeichen(gen)) << gen;
            EXPECT_TRUE(gen.starts_with("0001_")) << gen;
            if (fs::exists(formats / "ASCMHL.xsd")) {
                EXPECT_TRUE(xmllint(formats / "ASCMHL.xsd", gens[0]));
                EXPECT_TRUE(xmllint(formats / "ASCMHLDirectory__combined.xsd", k / "ascmhl/ascmhl_chain.xml"));
            }
            EXPECT_NE(test::lesen(k / "ascmhl/ascmhl_chain.xml").find("<path>" + mhl::esc(gen) + "</path>"),
                      std::string::npos);
            auto gelesen = mhl::lesen_alle(k);
            ASSERT_TRUE(gelesen) << gelesen.error();
            EXPECT_EQ(gelesen->size(), 2u);

            // Beside the card folder: the certificate naming that generation,
            // and every list, which its tool checks from there.
            std::vector<std::string> beweise;
            for (const auto& e : fs::directory_iterator(root)) {
                const std::string n = e.path().filename().native();
                if (e.is_regular_file() && n.starts_with(f.ordner.substr(0, 3))) beweise.push_back(n);
            }
            EXPECT_EQ(beweise.size(), 1 + listen.size()) << ::testing::PrintToString(beweise);
            for (const auto& n : beweise) {
                EXPECT_LE(n.size(), 255u);
                EXPECT_TRUE(ohne_steuerzeichen(n)) << n;
                if (n.ends_with(" certificate.html")) {
                    EXPECT_NE(test::lesen(root / n).find(gen), std::string::npos);
                }
            }
            for (const auto& [endung, werkzeug] : listen) {
                auto liste = std::find_if(beweise.begin(), beweise.end(),
                                          [&](const std::string& n) { return n.ends_with("." + endung); });
                ASSERT_NE(liste, beweise.end()) << endung;
                auto r = platform::run({werkzeug, "-c", *liste}, {.cwd = root.native()});
                ASSERT_TRUE(r) << r.error();
                EXPECT_TRUE(r->ok()) << werkzeug << ": " << r->out << r->err;
                EXPECT_EQ(std::count(r->out.begin(), r->out.end(), '\n'), 2) << r->out;
            }
        }
    }

    // The drive check reads every history back and adds its own generation,
    // named as the first.
    for (auto root : {s.t / "A" / "Feature", s.t / "B0" / "Feature"}) {
        test::Aufnahme ruhe;
        auto erg = pruefen::laufwerk_pruefen(*s.app, root, "0.57.0");
        ASSERT_EQ(erg.karten.size(), faelle.size());
        for (const auto& karte : erg.karten) {
            SCOPED_TRACE(karte.ordner);
            EXPECT_FALSE(pruefen::mit_problemen(karte)) << pruefen::karte_json(karte).dump();
            EXPECT_EQ(karte.ok, 2u);
        }
        for (const auto& f : faelle) {
            auto gens = mhl::generationen(root / f.ordner);
            ASSERT_EQ(gens.size(), 2u) << f.ordner;
            EXPECT_LE(gens[1].filename().native().size(), 255u);
            EXPECT_TRUE(ohne_steuerzeichen(gens[1].filename().native()));
        }
    }

    // The card log and its exports name each by its folder, with no number.
    const std::string html = bericht(*s.app);
    const std::string csv = export_::csv(s.eintraege(), "Operator");
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.ordner);
        const std::string n = export_::esc(f.ordner);
        EXPECT_NE(html.find(fmt::format("<tr><td>{0}</td><td class=n></td><td>Folder</td><td>{0}</td>", n)),
                  std::string::npos);
        if (f.ordner.find_first_of(",\"") == std::string::npos) {
            EXPECT_NE(csv.find(fmt::format("\n{0},,Folder,{0},2,", f.ordner)), std::string::npos) << csv;
        }
    }
}

// ---- a source with a history of its own ----

// A value as the real tool computes it.
std::string werkzeug(const std::vector<std::string>& argv, const fs::path& datei) {
    auto r = platform::run(argv, {.input = test::lesen(datei)});
    EXPECT_TRUE(r && r->ok()) << argv[0];
    if (!r || !r->ok()) return {};
    return r->out.substr(0, r->out.find(' '));
}
std::string md5(const fs::path& d) { return werkzeug({"md5sum"}, d); }
std::string sha1(const fs::path& d) { return werkzeug({"sha1sum"}, d); }
std::string xxh64(const fs::path& d) { return werkzeug({"xxhsum", "-H1"}, d); }

// One <hash> block written by hand as another ASC MHL tool writes it: the
// path already in XML (so with references zib does not write itself).
std::string fremder_block(std::string_view pfad_xml, const fs::path& datei,
                          const std::vector<std::pair<std::string, std::string>>& hashes) {
    std::string b = fmt::format(
        "    <hash>\n      <path size=\"{}\" lastmodificationdate=\"2024-11-02T09:10:11+01:00\">{}</path>\n",
        fs::file_size(datei), pfad_xml);
    for (const auto& [art, wert] : hashes)
        b += fmt::format("      <{0} action=\"original\" hashdate=\"2024-11-02T09:12:00+01:00\">{1}</{0}>\n", art, wert);
    return b + "    </hash>\n";
}

// A generation file as the schema allows it, from blocks, listed folders and
// references.
std::string fremde_generation(const std::string& bloecke, const std::vector<std::string>& ordner = {},
                              const std::vector<std::pair<std::string, std::string>>& verweise = {}) {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n"
        "  <creatorinfo>\n    <creationdate>2024-11-02T09:12:00+01:00</creationdate>\n"
        "    <hostname>dit-cart</hostname>\n    <tool version=\"1.2\">other-tool</tool>\n  </creatorinfo>\n"
        "  <processinfo>\n    <process>in-place</process>\n  </processinfo>\n  <hashes>\n" +
        bloecke;
    for (const auto& o : ordner)
        s += "    <directoryhash>\n      <path>" + o +
             "/</path>\n      <content><md5>d41d8cd98f00b204e9800998ecf8427e</md5></content>\n"
             "      <structure><md5>d41d8cd98f00b204e9800998ecf8427e</md5></structure>\n    </directoryhash>\n";
    s += "  </hashes>\n";
    if (!verweise.empty()) {
        s += "  <references>\n";
        for (const auto& [pfad, c4] : verweise)
            s += "    <hashlistreference>\n      <path>" + pfad + "</path>\n      <c4>" + c4 +
                 "</c4>\n    </hashlistreference>\n";
        s += "  </references>\n";
    }
    return s + "</hashlist>\n";
}

// Writes a generation and its chain into ordner/ascmhl and checks the
// fixture against the schema, so the test starts from a valid history.
void historie_anlegen(const fs::path& ordner, const std::string& name, const std::string& text) {
    test::schreiben(ordner / "ascmhl" / name, text);
    test::schreiben(ordner / "ascmhl" / "ascmhl_chain.xml",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n"
                    "  <hashlist sequencenr=\"1\">\n    <path>" + name + "</path>\n    <c4>" + mhl::c4_id(text) +
                        "</c4>\n  </hashlist>\n</ascmhldirectory>\n");
    if (fs::exists(formats / "ASCMHL.xsd")) {
        EXPECT_TRUE(xmllint(formats / "ASCMHL.xsd", ordner / "ascmhl" / name));
    }
}

TEST(Kartenjob, ACardWithAForeignHistoryIsCopiedCompleteForIt) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    const fs::path q = s.t / "Pre" / "A002R2EC";
    test::schreiben(q / "Clips" / "A002C006.mov", test::zufall(70000, 1));
    test::schreiben(q / "Clips" / "Tom's \"take\" Ä.mov", test::zufall(3000, 2));
    test::schreiben(q / "Clips" / ".A002C006.mov.xmp", "hidden sidecar the history lists");
    test::schreiben(q / ".camera" / "state.bin", "hidden folder the history lists");
    test::schreiben(q / ".Trashes" / "junk", "hidden, not listed: stays behind");
    test::schreiben(q / "Sidecar.txt", "sidecar");
    fs::create_directories(q / "Empty");
    const std::string bloecke =
        fremder_block("Clips/A002C006.mov", q / "Clips/A002C006.mov", {{"xxh64", xxh64(q / "Clips/A002C006.mov")}}) +
        fremder_block("Clips/Tom&apos;s &#34;take&#34; &#196;.mov", q / "Clips/Tom's \"take\" Ä.mov",
                      {{"md5", md5(q / "Clips/Tom's \"take\" Ä.mov")}}) +
        fremder_block("Clips/.A002C006.mov.xmp", q / "Clips/.A002C006.mov.xmp",
                      {{"sha1", sha1(q / "Clips/.A002C006.mov.xmp")}}) +
        fremder_block(".camera/state.bin", q / ".camera/state.bin", {{"md5", md5(q / ".camera/state.bin")}}) +
        fremder_block("Sidecar.txt", q / "Sidecar.txt", {{"xxh64", xxh64(q / "Sidecar.txt")}});
    historie_anlegen(q, "0001_A002R2EC_2024-11-02_081200Z.mhl", fremde_generation(bloecke, {"Clips", "Empty"}));
    s.bediener(q, "Ines");
    s.laufen(q, quelle::Art::kartenartig);

    auto ende = s.aufnahme.letzte_karte();
    ASSERT_EQ(ende["state"], "done") << ende.dump();
    EXPECT_TRUE(ende["message"].get<std::string>().ends_with("verified on both drives · matches its ASC MHL"))
        << ende.dump();

    for (auto root : {s.t / "A", s.t / "B0"}) {
        const fs::path k = root / "Feature" / "Ines" / "Ines_Card 01";
        SCOPED_TRACE(k.native());
        // Complete for its history: the listed hidden files and the empty
        // folder are there, the unlisted hidden file is not.
        for (auto rel : {"Clips/A002C006.mov", "Clips/Tom's \"take\" Ä.mov", "Clips/.A002C006.mov.xmp",
                         ".camera/state.bin", "Sidecar.txt"})
            EXPECT_EQ(test::lesen(k / rel), test::lesen(q / rel)) << rel;
        EXPECT_TRUE(fs::is_directory(k / "Empty"));
        EXPECT_FALSE(fs::exists(k / ".Trashes"));
        // The foreign generation as it was, then zib's: every listed file
        // "verified", every name read back as it is on the card.
        auto gens = mhl::generationen(k);
        ASSERT_EQ(gens.size(), 2u);
        EXPECT_EQ(test::lesen(gens[0]), test::lesen(q / "ascmhl" / "0001_A002R2EC_2024-11-02_081200Z.mhl"));
        auto b = mhl::bloecke(test::lesen(gens[1]));
        std::vector<std::string> pfade;
        for (const auto& x : b) {
            pfade.push_back(x.path);
            ASSERT_FALSE(x.hashes.empty());
        }
        EXPECT_EQ(sortiert(pfade), sortiert({".camera/state.bin", "Clips/.A002C006.mov.xmp", "Clips/A002C006.mov",
                                             "Clips/Tom's \"take\" Ä.mov", "Sidecar.txt"}));
        EXPECT_EQ(test::lesen(gens[1]).find("action=\"original\""), std::string::npos);
        if (fs::exists(formats / "ASCMHL.xsd")) {
            EXPECT_TRUE(xmllint(formats / "ASCMHL.xsd", gens[1]));
            EXPECT_TRUE(xmllint(formats / "ASCMHLDirectory__combined.xsd", k / "ascmhl/ascmhl_chain.xml"));
        }
        // And zib's own drive check finds it whole.
        test::Aufnahme ruhe;
        auto erg = pruefen::laufwerk_pruefen(*s.app, k, "0.57.0");
        ASSERT_EQ(erg.karten.size(), 1u);
        EXPECT_EQ(erg.karten[0].ok, 5u) << pruefen::karte_json(erg.karten[0]).dump();
        EXPECT_FALSE(pruefen::mit_problemen(erg.karten[0]));
        EXPECT_TRUE(erg.karten[0].neu.empty());
    }
}

// A source that holds no file a copy takes is said as such and leaves
// nothing: no number, no card folder, no proof, no log entry, and no other
// empty card is taken for it. A card of hidden files only says so. A card of
// a zero-byte or a one-byte file is saved, and so are hidden files its own
// history lists.
TEST(Kartenjob, ACardThatHoldsNothingToSaveIsSaidAsSuchAndLeavesNothing) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    const fs::path a = s.t / "A", b = s.t / "B0";
    auto ordner = [](const fs::path& q, std::initializer_list<const char*> namen) {
        for (auto n : namen) fs::create_directories(q / n);
    };
    auto datei = [](const fs::path& q, std::initializer_list<const char*> namen) {
        for (auto n : namen) test::schreiben(q / n, "hidden");
    };
    struct Fall {
        const char* was;
        std::string name;
        std::optional<quelle::Art> art;
        std::function<void(const fs::path&)> inhalt;
        bool bekannt;  // the camera has an operator
        std::string satz;
    };
    const Fall faelle[] = {
        {"an empty card", "LEER", std::nullopt, [](const fs::path& q) { fs::create_directories(q); }, true,
         "Nothing to save – LEER is empty"},
        {"a freshly formatted card", "FORMAT", std::nullopt,
         [&](const fs::path& q) { ordner(q, {"DCIM/100MSDCF", "PRIVATE/M4ROOT/CLIP", ".Trashes"}); }, true,
         "Nothing to save – FORMAT is empty"},
        {"a formatted card of a camera nobody named yet", "NEU", std::nullopt,
         [&](const fs::path& q) { ordner(q, {"DCIM/100CANON"}); }, false, "Nothing to save – NEU is empty"},
        {"a card of hidden files only", "VERSTECKT", std::nullopt,
         [&](const fs::path& q) {
             ordner(q, {".Trashes", "DCIM/100MSDCF"});
             datei(q, {".DS_Store", ".Spotlight-V100/Store-V2/x", "DCIM/._C0001.MP4", "DCIM/.fseventsd/y"});
         },
         true,
         "Nothing to save – VERSTECKT holds only hidden files, which zib does not copy: .DS_Store, .Spotlight-V100, "
         "DCIM/._C0001.MP4 (+1 more)"},
        {"an added folder of empty folders", "Tag 4", quelle::Art::ordner,
         [&](const fs::path& q) { ordner(q, {"Ton", "Bild"}); }, false, "Nothing to save – Tag 4 is empty"},
        {"an added folder of a hidden file", "Tag 5", quelle::Art::ordner,
         [&](const fs::path& q) { datei(q, {".notiz"}); }, false,
         "Nothing to save – Tag 5 holds only hidden files, which zib does not copy: .notiz"},
        {"a card of many hidden files", "VIELE", std::nullopt,
         [&](const fs::path& q) {
             for (int i = 0; i < 1003; ++i) test::schreiben(q / fmt::format(".{:04}", i), "hidden");
         },
         true, "Nothing to save – VIELE holds only hidden files, which zib does not copy: .0000, .0001, .0002 (+1,000 more)"},
    };
    // One after the other in one production: no empty card is the one
    // before it.
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        const fs::path q = s.t / f.name;
        f.inhalt(q);
        if (f.bekannt) s.bediener(q, "Anna");
        s.aufnahme.leeren();
        s.laufen(q, f.art);
        auto ende = s.aufnahme.letzte_karte();
        EXPECT_EQ(ende["state"], "error") << ende.dump();
        EXPECT_EQ(ende["message"], f.satz);
        EXPECT_EQ(ende["progress"], 0);
        EXPECT_EQ(ende["operator"], "");
        EXPECT_EQ(ende["card_no"], 0);
        // Known by its place only: every card without files has one
        // fingerprint.
        EXPECT_EQ(ende["id"], "vol:" + q.native());
        EXPECT_TRUE(s.aufnahme.von("card_id").empty());
        for (auto nie : {"unknown", "dupe", "done", "single", "warn", "copying"})
            EXPECT_TRUE(s.aufnahme.karten(nie).empty()) << nie;
        EXPECT_TRUE(s.aufnahme.von("unknown_camera").empty());
        ASSERT_FALSE(s.aufnahme.mitteilungen.empty());
        EXPECT_EQ(s.aufnahme.mitteilungen.back(), std::make_pair(f.name + " not saved", f.satz));
        EXPECT_FALSE(s.belegt(q));
        EXPECT_TRUE(s.eintraege().empty());
        EXPECT_EQ(s.app->registry.lock()->zuletzt("Feature", "Anna"), 0u);
        for (auto root : {a, b}) EXPECT_TRUE(fs::is_empty(root)) << root;
    }

    // What looks alike and is saved, with a proof the outside tools accept.
    const fs::path null = s.t / "NULL", klein = s.t / "KLEIN", rolle = s.t / "Pre" / "A009R1";
    test::schreiben(null / "DCIM/100MSDCF/C0001.MP4", "");
    test::schreiben(klein / "DCIM/100MSDCF/C0001.MP4", "x");
    datei(klein, {".DS_Store"});
    test::schreiben(rolle / ".camera/state.bin", "hidden, and listed by its history");
    historie_anlegen(rolle, "0001_A009R1_2024-11-02_081200Z.mhl",
                     fremde_generation(fremder_block(".camera/state.bin", rolle / ".camera/state.bin",
                                                     {{"md5", md5(rolle / ".camera/state.bin")}})));
    struct Gesichert {
        fs::path q;
        std::optional<quelle::Art> art;
        std::string datei;  // relative to the card folder
        std::string anfang;
    };
    const Gesichert gesichert[] = {
        {null, std::nullopt, "DCIM/100MSDCF/C0001.MP4", "1 file · 0 B · verified on both drives"},
        {klein, std::nullopt, "DCIM/100MSDCF/C0001.MP4", "1 file · 1 B · verified on both drives"},
        {rolle, quelle::Art::kartenartig, ".camera/state.bin", "1 file · 33 B · verified on both drives"},
    };
    int nummer = 0;
    for (const auto& g : gesichert) {
        SCOPED_TRACE(g.q.native());
        s.bediener(g.q, "Anna");
        s.aufnahme.leeren();
        s.laufen(g.q, g.art);
        auto ende = s.aufnahme.letzte_karte();
        ASSERT_EQ(ende["state"], "done") << ende.dump();
        EXPECT_TRUE(ende["message"].get<std::string>().starts_with(g.anfang)) << ende.dump();
        EXPECT_EQ(ende["card_no"], ++nummer);
        const std::string name = fmt::format("Anna_Card {:02}", nummer);
        for (auto root : {a, b}) {
            const fs::path k = root / karten_wurzel / name;
            SCOPED_TRACE(k.native());
            EXPECT_EQ(test::lesen(k / g.datei), test::lesen(g.q / g.datei));
            EXPECT_FALSE(mhl::generationen(k).empty());
            for (auto [tool, ext] : {std::pair{"md5sum", "md5"}, {"sha1sum", "sha1"}, {"xxhsum", "xxh64"}}) {
                auto r = platform::run({tool, "-c", name + "." + ext}, {.cwd = k.parent_path().native()});
                ASSERT_TRUE(r);
                EXPECT_TRUE(r->ok()) << tool << ": " << r->out << r->err;
            }
        }
    }

    // A card emptied after it was read: the copy takes nothing, and that is
    // no save either.
    const fs::path geleert = s.t / "GELEERT";
    test::schreiben(geleert / "DCIM/C0001.MP4", "abc");
    s.bediener(geleert, "Anna");
    KartenjobOptionen leeren;
    leeren.vor_dem_ordner = [&](const fs::path&) { fs::remove_all(geleert / "DCIM"); };
    s.aufnahme.leeren();
    s.laufen(geleert, std::nullopt, leeren);
    auto ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "error") << ende.dump();
    EXPECT_EQ(ende["message"], "Nothing to save – GELEERT is empty");
    EXPECT_TRUE(s.aufnahme.karten("done").empty());
    EXPECT_EQ(s.eintraege().back().status, log::Status::fehler("Nothing to save – GELEERT is empty"));

    // With no project open, a card with nothing to save is not asked about:
    // it is said at once, in a notice too, as the page then shows no tiles.
    // A card with files is still asked about.
    const fs::path ohne = s.t / "OHNE", voll = s.t / "VOLL";
    ordner(ohne, {"DCIM/100MSDCF"});
    test::schreiben(voll / "DCIM/100MSDCF/C0001.MP4", "abc");
    *s.app->projekt_offen.lock() = false;
    for (const auto& q : {ohne, voll}) {
        SCOPED_TRACE(q.native());
        s.bediener(q, "Anna");
        s.aufnahme.leeren();
        s.laufen(q);
        ende = s.aufnahme.letzte_karte();
        if (q == voll) {
            EXPECT_EQ(s.aufnahme.von("projekt_waehlen").size(), 1u);
            EXPECT_TRUE(s.aufnahme.von("notice").empty());
            EXPECT_TRUE(kartenjobs(*s.app).wartende.lock()->contains(q));
            continue;
        }
        EXPECT_EQ(ende["state"], "error") << ende.dump();
        EXPECT_EQ(ende["message"], "Nothing to save – OHNE is empty");
        EXPECT_TRUE(s.aufnahme.von("projekt_waehlen").empty());
        ASSERT_EQ(s.aufnahme.von("notice").size(), 1u);
        EXPECT_EQ(s.aufnahme.von("notice")[0]["message"], "Nothing to save – OHNE is empty");
        EXPECT_FALSE(kartenjobs(*s.app).wartende.lock()->contains(q));
        EXPECT_FALSE(s.belegt(q));
    }
}

// Reels with a history of its own above two card folders with theirs, as an
// ASC MHL tool leaves them when a set of cards is gathered.
struct Rollen {
    fs::path q;
    explicit Rollen(const fs::path& wo) : q(wo / "Reels") {
        test::schreiben(q / "notes.txt", "day 3");
        test::schreiben(q / "A002R2EC" / "Clips" / "A002C001.mov", test::zufall(40000, 3));
        test::schreiben(q / "A002R2EC" / "Clips" / ".A002C001.xmp", "xmp");
        test::schreiben(q / "A003R2EC" / "Clips" / "A003C001.mov", test::zufall(50000, 4));
        const auto a = q / "A002R2EC", b = q / "A003R2EC";
        const std::string ga = fremde_generation(
            fremder_block("Clips/A002C001.mov", a / "Clips/A002C001.mov", {{"md5", md5(a / "Clips/A002C001.mov")}}) +
            fremder_block("Clips/.A002C001.xmp", a / "Clips/.A002C001.xmp", {{"xxh64", xxh64(a / "Clips/.A002C001.xmp")}}));
        const std::string gb = fremde_generation(
            fremder_block("Clips/A003C001.mov", b / "Clips/A003C001.mov", {{"sha1", sha1(b / "Clips/A003C001.mov")}}));
        historie_anlegen(a, "0001_A002R2EC_2024-11-02_081200Z.mhl", ga);
        historie_anlegen(b, "0001_A003R2EC_2024-11-02_081200Z.mhl", gb);
        historie_anlegen(q, "0001_Reels_2024-11-02_081300Z.mhl",
                         fremde_generation(fremder_block("notes.txt", q / "notes.txt", {{"md5", md5(q / "notes.txt")}}),
                                           {}, {{"A002R2EC/ascmhl/0001_A002R2EC_2024-11-02_081200Z.mhl", mhl::c4_id(ga)},
                                                {"A003R2EC/ascmhl/0001_A003R2EC_2024-11-02_081200Z.mhl", mhl::c4_id(gb)}}));
    }
};

TEST(Kartenjob, NestedHistoriesAreEachCheckedAndCarriedOn) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    Rollen r(s.t.path());
    s.bediener(r.q, "Rita");
    s.laufen(r.q, quelle::Art::kartenartig);
    auto ende = s.aufnahme.letzte_karte();
    ASSERT_EQ(ende["state"], "done") << ende.dump();
    // The lower histories' files are listed there, and their own files are
    // no new files.
    EXPECT_TRUE(ende["message"].get<std::string>().ends_with(" · matches its ASC MHL")) << ende.dump();

    for (auto root : {s.t / "A", s.t / "B0"}) {
        const fs::path k = root / "Feature" / "Rita" / "Rita_Card 01";
        SCOPED_TRACE(k.native());
        EXPECT_EQ(test::lesen(k / "A002R2EC/Clips/.A002C001.xmp"), "xmp");
        // Every history gained one generation of zib's; the one above names
        // the new ones below by path and C4 id, and lists none of their files.
        std::map<std::string, fs::path> neu;
        for (auto sub : {"", "A002R2EC", "A003R2EC"}) {
            auto gens = mhl::generationen(sub[0] ? k / sub : k);
            ASSERT_EQ(gens.size(), 2u) << sub;
            neu[sub] = gens[1];
            if (fs::exists(formats / "ASCMHL.xsd")) {
                EXPECT_TRUE(xmllint(formats / "ASCMHL.xsd", gens[1])) << sub;
                EXPECT_TRUE(xmllint(formats / "ASCMHLDirectory__combined.xsd", gens[1].parent_path() / "ascmhl_chain.xml"));
            }
        }
        const std::string oben = test::lesen(neu[""]);
        std::vector<std::string> pfade;
        for (const auto& b : mhl::bloecke(oben)) pfade.push_back(b.path);
        EXPECT_EQ(pfade, std::vector<std::string>{"notes.txt"});
        for (auto sub : {"A002R2EC", "A003R2EC"}) {
            const std::string verweis = fmt::format(
                "    <hashlistreference>\n      <path>{}/ascmhl/{}</path>\n      <c4>{}</c4>\n    </hashlistreference>\n",
                sub, neu[sub].filename().string(), mhl::c4_id(test::lesen(neu[sub])));
            EXPECT_NE(oben.find(verweis), std::string::npos) << sub << "\n" << oben;
        }
        std::vector<std::string> a;
        for (const auto& b : mhl::bloecke(test::lesen(neu["A002R2EC"]))) {
            a.push_back(b.path);
            // Checked against md5 and xxh64 by the source check: verified.
            EXPECT_EQ(test::lesen(neu["A002R2EC"]).find("action=\"original\""), std::string::npos);
        }
        EXPECT_EQ(sortiert(a), sortiert({"Clips/.A002C001.xmp", "Clips/A002C001.mov"}));

        test::Aufnahme ruhe;
        auto erg = pruefen::laufwerk_pruefen(*s.app, k, "0.57.0");
        ASSERT_EQ(erg.karten.size(), 1u);
        EXPECT_EQ(erg.karten[0].ok, 4u) << pruefen::karte_json(erg.karten[0]).dump();
        EXPECT_TRUE(erg.karten[0].neu.empty()) << pruefen::karte_json(erg.karten[0]).dump();
        EXPECT_FALSE(pruefen::mit_problemen(erg.karten[0]));
        // The check's own generations are tied together the same way.
        const auto oben3 = mhl::generationen(k);
        ASSERT_EQ(oben3.size(), 3u);
        for (auto sub : {"A002R2EC", "A003R2EC"}) {
            const auto g = mhl::generationen(k / sub);
            ASSERT_EQ(g.size(), 3u);
            EXPECT_NE(test::lesen(oben3[2]).find(fmt::format("<path>{}/ascmhl/{}</path>\n      <c4>{}</c4>", sub,
                                                             g[2].filename().string(), mhl::c4_id(test::lesen(g[2])))),
                      std::string::npos);
        }
        if (fs::exists(formats / "ASCMHL.xsd")) {
            EXPECT_TRUE(xmllint(formats / "ASCMHL.xsd", oben3[2]));
        }
    }
}

TEST(Kartenjob, AHistoryThatOnlyRefersToTheOnesBelowIsNoEmptyHashList) {
    Set s(0);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    Rollen r(s.t.path());
    // The gathering tool listed nothing of its own above the cards.
    std::string oben = test::lesen(r.q / "ascmhl" / "0001_Reels_2024-11-02_081300Z.mhl");
    oben.erase(oben.find("  <hashes>"), oben.find("  <references>") - oben.find("  <hashes>"));
    historie_anlegen(r.q, "0001_Reels_2024-11-02_081300Z.mhl", oben);
    s.bediener(r.q, "Rita");
    s.laufen(r.q, quelle::Art::kartenartig);
    auto ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "single") << ende.dump();
    // notes.txt is in no history now.
    EXPECT_TRUE(ende["message"].get<std::string>().ends_with(
        " · matches its ASC MHL · 1 file wasn't in the old ASC MHL"))
        << ende.dump();

    // Alone, such a list holds nothing to check against.
    fs::remove_all(r.q / "A002R2EC" / "ascmhl");
    fs::remove_all(r.q / "A003R2EC" / "ascmhl");
    s.aufnahme.leeren();
    s.laufen(r.q, quelle::Art::kartenartig);
    EXPECT_EQ(s.aufnahme.letzte_karte()["message"],
              "Existing ASC MHL unreadable: " + (r.q / "ascmhl" / "0001_Reels_2024-11-02_081300Z.mhl").string() +
                  ": no hashes");
}

TEST(Kartenjob, AChangedFileInALowerCardFolderFailsTheSourceCheck) {
    Set s(0);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    Rollen r(s.t.path());
    std::string clip = test::lesen(r.q / "A003R2EC/Clips/A003C001.mov");
    clip[1234] ^= 0x10;
    test::schreiben(r.q / "A003R2EC/Clips/A003C001.mov", clip);
    fs::remove(r.q / "A002R2EC/Clips/.A002C001.xmp");
    s.bediener(r.q, "Rita");
    s.laufen(r.q, quelle::Art::kartenartig);
    auto ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "error");
    EXPECT_EQ(ende["message"], "Source doesn't match its ASC MHL – missing: A002R2EC/Clips/.A002C001.xmp");
    EXPECT_EQ(s.eintraege().back().status.art, log::Status::Fehler);

    // With the listed file back, the changed one is named.
    test::schreiben(r.q / "A002R2EC/Clips/.A002C001.xmp", "xmp");
    s.aufnahme.leeren();
    s.laufen(r.q, quelle::Art::kartenartig);
    EXPECT_EQ(s.aufnahme.letzte_karte()["message"], "Source doesn't match its ASC MHL – differs: A003R2EC/Clips/A003C001.mov");
}

// Opens of one file while f runs, as the kernel reports them.
int oeffnungen(const fs::path& datei, const std::function<void()>& f) {
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_GE(::inotify_add_watch(fd, datei.parent_path().c_str(), IN_OPEN), 0);
    f();
    int n = 0;
    alignas(inotify_event) char puf[64 * 1024];
    for (;;) {
        ssize_t r = ::read(fd, puf, sizeof puf);
        if (r <= 0) break;
        for (char* p = puf; p < puf + r;) {
            auto* e = reinterpret_cast<inotify_event*>(p);
            if (e->len > 0 && datei.filename() == e->name) ++n;
            p += sizeof(inotify_event) + e->len;
        }
    }
    ::close(fd);
    return n;
}

TEST(Kartenjob, ASourceHistoryIsReadOnceAndCopiedOncePerDrive) {
    Set s(2);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    const fs::path q = s.t / "Day4" / "B001";
    test::schreiben(q / "Clips/a.mov", test::zufall(5000, 1));
    test::schreiben(q / "Clips/b.mov", test::zufall(6000, 2));
    const std::string gen = fremde_generation(
        fremder_block("Clips/a.mov", q / "Clips/a.mov", {{"md5", md5(q / "Clips/a.mov")}}) +
        fremder_block("Clips/b.mov", q / "Clips/b.mov", {{"xxh64", xxh64(q / "Clips/b.mov")}}));
    historie_anlegen(q, "0001_B001_2024-11-02_081200Z.mhl", gen);
    s.bediener(q, "Olga");
    const int n = oeffnungen(q / "ascmhl" / "0001_B001_2024-11-02_081200Z.mhl",
                             [&] { s.laufen(q, quelle::Art::kartenartig); });
    ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "done") << s.aufnahme.letzte_karte().dump();
    // Read for what it says once; its bytes copied to each of three drives.
    EXPECT_EQ(n, 1 + 3);
}

TEST(Kartenjob, ALinkedHistoryFolderIsNeitherReadNorCopied) {
    Set s(0);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    const fs::path q = s.t / "Linked";
    test::schreiben(q / "a.mov", "aaaa");
    test::schreiben(q / "Sub" / "b.mov", "bbbb");
    test::schreiben(s.t / "elsewhere" / "ascmhl" / "0001_x.mhl",
                    "<hash><path>a.mov</path><md5>00000000000000000000000000000000</md5></hash>");
    test::schreiben(s.t / "elsewhere" / "ascmhl" / "private.key", "secret");
    fs::create_directory_symlink(s.t / "elsewhere" / "ascmhl", q / "ascmhl");
    fs::create_directory_symlink(s.t / "elsewhere" / "ascmhl", q / "Sub" / "ascmhl");
    // No history: nothing compared, and the link's files on no drive.
    s.bediener(q, "Lu");
    s.laufen(q, quelle::Art::kartenartig);
    auto ende = s.aufnahme.letzte_karte();
    ASSERT_EQ(ende["state"], "single") << ende.dump();
    EXPECT_EQ(ende["message"], "2 files · 8 B · saved – no backup");
    const fs::path k = s.t / "A" / "Feature" / "Lu" / "Lu_Card 01";
    std::vector<std::string> im_ordner;
    for (const auto& e : fs::recursive_directory_iterator(k)) im_ordner.push_back(offload::rel_text(*offload::unter(e.path(), k)));
    std::sort(im_ordner.begin(), im_ordner.end());
    ASSERT_EQ(im_ordner.size(), 6u) << im_ordner.size();
    EXPECT_TRUE(im_ordner[0] == "Sub" && im_ordner[1] == "Sub/b.mov" && im_ordner[2] == "a.mov");
    EXPECT_EQ(im_ordner[3], "ascmhl");
    EXPECT_TRUE(im_ordner[4].starts_with("ascmhl/0001_Lu_Card 01_"));
    EXPECT_EQ(im_ordner[5], "ascmhl/ascmhl_chain.xml");
}

}  // namespace
}  // namespace zib
