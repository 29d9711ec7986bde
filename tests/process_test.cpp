#include "pipeline/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fmt/format.h>
#include <future>
#include <thread>

#include "aufnahme.h"
#include "hilfen.h"
#include "loopvolume.h"
#include "tmpfs.h"
#include "offload/hashwerk.h"
#include "offload/mhl.h"
#include "offload/offload.h"
#include "pipeline/detect.h"
#include "pipeline/kameras.h"
#include "platform/ausgang.h"
#include "platform/process.h"
#include "state/melden.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using pruefsumme::Algo;
using test::TempDir;

const fs::path formats = fs::path(ZIB_SOURCE_DIR) / ".." / "shared" / "formats" / "ascmhl";

struct HakenWeg {
    ~HakenWeg() { offload::testhaken() = {}; }
};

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
    void laufen(const fs::path& quelle, std::optional<quelle::Art> art = std::nullopt) {
        app->belegt.lock()->insert(quelle);
        process_ablauf(*app, quelle, art);
    }
    bool belegt(const fs::path& q) { return app->belegt.lock()->contains(q); }
    std::vector<log::Entry> eintraege() { return app->log.lock()->entries; }

    // The card's job in a program of its own, started from the saved state
    // files, killed before its writers' nth chunk; the wait status.
    int absturz(const fs::path& card, int chunk) {
        app->registry.lock()->save(daten / "registry.json");
        app->config.lock()->save(daten / "config.json");
        pid_t kind = ::fork();
        if (kind == 0) {
            std::atomic<int> chunks{0};
            offload::testhaken().im_writer = [&] {
                if (++chunks == chunk) ::kill(::getpid(), SIGKILL);
            };
            platform::ereignis_senke_setzen({});
            platform::mitteilung_senke_setzen([](const std::string&, const std::string&) {});
            auto app = app_bauen(daten);
            if (!app) ::_exit(3);
            *(*app)->projekt_offen.lock() = true;
            *(*app)->bestaetigt.lock() = true;
            (*app)->belegt.lock()->insert(card);
            process_ablauf(**app, card, std::nullopt);
            ::_exit(0);
        }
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
                          {"volume", card.native()}}));
    EXPECT_EQ(s.aufnahme.mitteilungen.back(),
              std::make_pair(std::string("Card already saved"), std::string("3 new files on A002 – choose what to save")));
    EXPECT_TRUE(s.belegt(card));  // the claim waits with the question

    // An answer for a card that does not wait on it starts nothing.
    auto anderes = fortsetzung_waehlen(s.app, {{"volume", (s.t / "X").native()}, {"nurNeue", true}});
    ASSERT_TRUE(anderes);
    EXPECT_TRUE(s.app->fortsetzungen.lock()->empty());
    EXPECT_FALSE(fortsetzung_waehlen(s.app, {{"volume", 3}, {"nurNeue", true}}));

    // "Only the new files", as the command stores it; run the job here.
    ASSERT_TRUE(frage_beantworten(card, Frage::fortsetzung));
    (*s.app->fortsetzungen.lock())[card] = true;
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
    EXPECT_TRUE(s.app->wartende.lock()->contains(card));
    EXPECT_TRUE(karte_laeuft(*s.app) == false);

    *s.app->projekt_offen.lock() = true;
    *s.app->bestaetigt.lock() = false;
    s.app->wartende.lock()->clear();
    s.laufen(card);
    EXPECT_EQ(s.aufnahme.letzte_karte()["message"], "Waiting – confirm the project settings");

    // A missing backup drive: the card waits for it without its claim.
    *s.app->bestaetigt.lock() = true;
    s.app->wartende.lock()->clear();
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
    EXPECT_TRUE(s.app->wartende_laufwerk.lock()->contains(card));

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
    auto stats = offload::offload_intern(q, s.t / "scratch", {}, {Algo::md5}, {}, false, {});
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
    HakenWeg weg;
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    auto eins = s.karte("A004", 2, 3 * offload::chunk_groesse);
    auto zwei = s.karte("A005", 2, 1000);
    s.bediener(eins, "Cleo");
    s.bediener(zwei, "Cleo");

    std::promise<void> weiter;
    auto weiter_f = weiter.get_future().share();
    std::atomic<bool> einmal{false};
    offload::testhaken().im_writer = [&] {
        if (!einmal.exchange(true)) weiter_f.wait();
    };
    s.app->belegt.lock()->insert(eins);
    s.app->belegt.lock()->insert(zwei);
    std::thread a([&] { process_ablauf(*s.app, eins, std::nullopt); });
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

TEST(Kartenjob, ProgressTextWithSpeedAndTimeLeft) {
    const std::string b = "Copying and verifying …";
    EXPECT_FALSE(fortschritt_text(0, 100, 10, b));         // nothing done yet
    EXPECT_FALSE(fortschritt_text(50, 100, 2.9, b));       // too early to tell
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
    auto stats = offload::offload_intern(q, s.t / "scratch", {}, {Algo::md5}, {}, false, {});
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
    ASSERT_TRUE(frage_beantworten(q, Frage::fortsetzung));
    (*s.app->fortsetzungen.lock())[q] = true;
    s.aufnahme.leeren();
    process_ablauf(*s.app, q, quelle::Art::kartenartig);
    ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "single") << ende.dump();
    EXPECT_EQ(ende["message"],
              "New clips only (continues Finn_Card 01) · 1 files · 4 B · saved – no backup · matches its "
              "ASC MHL · 1 files weren't in the old ASC MHL");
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
        EXPECT_TRUE(s.app->fortsetzungen.lock()->empty());
    }
}

TEST(Kartenjob, AFailureNoStepExpectsEndsTheCardInErrorAndLetsGoOfIt) {
    HakenWeg weg;
    {
        SCOPED_TRACE("a thread that cannot start inside the copy");
        Set s(1);
        if (!s.warum().empty()) GTEST_SKIP() << s.warum();
        auto card = s.karte("A015");
        s.bediener(card, "Anna");
        offload::testhaken().vor_pruefung = [](const std::string&) {
            throw std::system_error(EAGAIN, std::generic_category(), "thread");
        };
        s.laufen(card);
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
        offload::testhaken() = {};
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
        offload::testhaken().vor_pruefung = [&](const std::string&) { s.app->config.vergiften(); };
        s.laufen(card);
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
