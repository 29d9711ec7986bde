#include "kartenset.h"

namespace zib {
namespace {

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
    auto fertig = s.aufnahme.enden("done");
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

        // The card log keeps the system's words; the user reads which drive
        // and what to do.
        const std::string satz = (b / karten_wurzel / "Anna_Card 01").native() + ": Read-only file system (os error 30)";
        const std::string gesagt = "Couldn't write to B0: it is read-only – make it writable, then choose Retry";
        auto ende = s.aufnahme.letzte_karte();
        EXPECT_EQ(ende["state"], "error");
        EXPECT_EQ(ende["message"], gesagt);
        EXPECT_EQ(ende["card_no"], 1);
        EXPECT_EQ(ende["progress"], 0);
        EXPECT_FALSE(s.belegt(card));
        ASSERT_FALSE(s.aufnahme.mitteilungen.empty());
        EXPECT_EQ(s.aufnahme.mitteilungen.back(), std::make_pair(std::string("Anna · Card 01 failed"), gesagt));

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
            EXPECT_EQ(ende["message"], gesagt);
            EXPECT_EQ(ende["card_no"], 1);
            EXPECT_EQ(s.aufnahme.mitteilungen.back(), std::make_pair(std::string("Anna · Card 01 failed"), gesagt));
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
                       " · verified on both drives · ASC MHL / certificate missing – Couldn't write to B0: it is "
                       "read-only – make it writable, then insert the card again");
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

// A drive that takes the card and its ASC MHL history but refuses its
// certificate beside the card folder (that folder read-only, the card
// folder's own mount still writable): the card is verified, and its end
// words say which drive lacks the proof, what happened and what to do, as a
// failed copy's do; the system's words go to standard error.
TEST(Kartenjob, ACertificateADriveRefusesIsSaidInWords) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    const fs::path a = s.t / "A", b = s.t / "B0";
    const fs::path k = b / karten_wurzel / "Anna_Card 01";
    auto card = s.karte("A018");
    s.bediener(card, "Anna");
    bool eigen = false, gesperrt = false;
    KartenjobOptionen optionen;
    optionen.vor_dem_beweis = [&] {
        eigen = ::mount(k.c_str(), k.c_str(), nullptr, MS_BIND, nullptr) == 0;
        gesperrt = eigen && ::mount(nullptr, b.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    };
    testing::internal::CaptureStderr();
    s.laufen(card, std::nullopt, optionen);
    const std::string fehlerausgabe = testing::internal::GetCapturedStderr();
    if (gesperrt) static_cast<void>(::mount(nullptr, b.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr));
    if (eigen) static_cast<void>(::umount2(k.c_str(), MNT_DETACH));
    ASSERT_TRUE(gesperrt) << std::strerror(errno);

    const auto ende = s.aufnahme.letzte_karte();
    const std::string msg = ende["message"];
    EXPECT_EQ(ende["state"], "warn") << msg;
    EXPECT_EQ(msg, "3 files · " + offload::human(100001 + 100002 + 100003) +
                       " · verified on both drives · ASC MHL / certificate missing – Couldn't write to B0: it is "
                       "read-only – make it writable, then insert the card again");
    EXPECT_EQ(s.aufnahme.mitteilungen.back(),
              std::make_pair(std::string("Anna · Card 01 verified – ASC MHL missing"), msg));
    EXPECT_EQ(mhl::generationen(k).size(), 1u);
    EXPECT_TRUE(fs::exists(a / karten_wurzel / "Anna_Card 01 certificate.html"));
    EXPECT_FALSE(fs::exists(b / karten_wurzel / "Anna_Card 01 certificate.html"));
    EXPECT_EQ(s.eintraege().back().ohne_beweis, std::vector<std::string>{k.native()});
    EXPECT_NE(fehlerausgabe.find("Read-only file system (os error 30)"), std::string::npos) << fehlerausgabe;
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
            // The card named as its tile names it, and its volume as the desktop does.
            EXPECT_EQ(notices, std::vector<std::string>{"Couldn't eject Anna · Card 01 (A001): a program still has files "
                                                        "open on it – close them, then eject it from the desktop"});
            EXPECT_FALSE(ende.ends_with("card ejected")) << ende;
            // The tool's own words are kept for whoever reads the program's output.
            EXPECT_NE(fehlerausgabe.find("busy"), std::string::npos) << fehlerausgabe;
        } else {
            EXPECT_TRUE(notices.empty()) << notices.front();
            EXPECT_TRUE(ende.ends_with(" · card ejected")) << ende;
        }
    }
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
        // read back, before its proof: the card log keeps the save verified,
        // as it is on A, and knows which drive the proof was being brought
        // to, and nothing else.
        ASSERT_EQ(::mount(nullptr, b.c_str(), nullptr, MS_REMOUNT, nullptr), 0) << std::strerror(errno);
        const auto vor_dem_abbruch = s.eintraege().back();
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
        EXPECT_EQ(log[0].status.art, log::Status::Verifiziert);
        EXPECT_EQ(log[0].finished, vor_dem_abbruch.finished);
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
        // The card still matches what was saved, so the drive's changed
        // file is copied there again, and that is said.
        ASSERT_EQ(ende["state"], "warn") << ende.dump();
        EXPECT_EQ(ende["message"], "3 files · " + offload::human(100001 + 100002 + 100003) +
                                       " · verified on both drives · B0 no longer held 1 file as saved – copied "
                                       "there again from the card: " +
                                       offload::rel_text(erste));
        EXPECT_EQ(ende["card_no"], 1);
        EXPECT_EQ(s.aufnahme.mitteilungen.back().first, "Anna · Card 01 verified · 1 warning");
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
