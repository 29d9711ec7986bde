#include "kartenset.h"
#include "shell/zustand.h"
#include "state/ausfall.h"

namespace zib {
namespace {

// What a person reads of the card log's cards besides their live tiles: the
// page's tiles of earlier cards (from its state), the card log in the
// browser (the PDF is printed from it), the spreadsheet and the CSV export.
struct Ansichten {
    std::vector<std::string> kacheln;  // each failed card's words on its tile
    std::string html, csv, xlsx;
};

Ansichten ansichten(Set& s) {
    Ansichten a;
    const auto zustand = shell::to_json(shell::zustand(*s.app, config::Laufwerke::echt()));
    for (const auto& e : zustand["entries"])
        if (e["status"].is_object()) a.kacheln.push_back(e["status"]["Fehler"].get<std::string>());
    a.html = bericht(*s.app);
    const fs::path csv = s.t / "Card log.csv", xlsx = s.t / "Card log.xlsx";
    EXPECT_TRUE(export_::exportieren(*s.app, "csv", csv));
    a.csv = test::lesen(csv);
    EXPECT_TRUE(export_::exportieren(*s.app, "xlsx", xlsx));
    // Every cell's text as openpyxl reads it.
    auto r = platform::run({"/usr/bin/python3", "-c",
                            "import openpyxl, sys\n"
                            "for ws in openpyxl.load_workbook(sys.argv[1]):\n"
                            "    for zeile in ws.iter_rows(values_only=True):\n"
                            "        print('\\n'.join(str(v) for v in zeile if v is not None))",
                            xlsx.native()});
    EXPECT_TRUE(r && r->ok()) << (r ? r->err : r.error());
    if (r) a.xlsx = r->out;
    return a;
}

// Every view of the card log says the failed card in the words of its tile,
// and none in the system's.
void sagen_alle(Set& s, const std::string& gesagt) {
    const Ansichten a = ansichten(s);
    EXPECT_EQ(a.kacheln, std::vector<std::string>{gesagt});
    const std::string zeile = "Error: " + gesagt;
    EXPECT_NE(a.html.find(">" + export_::esc(zeile) + "<"), std::string::npos) << a.html;
    EXPECT_NE(a.csv.find(zeile), std::string::npos) << a.csv;
    EXPECT_NE(a.xlsx.find(zeile + "\n"), std::string::npos) << a.xlsx;
    for (const auto* text : {&a.html, &a.csv, &a.xlsx}) EXPECT_EQ(text->find("os error"), std::string::npos) << *text;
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
    // The drive by its name, as people know it, not by its path.
    EXPECT_EQ(ende["message"], "Waiting – B9 is not reachable. Connect the drive; the card starts by itself.");
    EXPECT_EQ(s.aufnahme.mitteilungen.back(),
              std::make_pair(std::string("Drive missing"), std::string("A003 waits: B9 is not reachable")));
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
    EXPECT_EQ(s.aufnahme.enden("done").size(), 2u);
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
    // Shown later, the card is said as its tile said it, from the card log
    // as zib reads it again.
    EXPECT_TRUE(log::Log::load(s.daten / "log.json").entries.at(0).karte_entfernt);
    sagen_alle(s, std::string(karte_entfernt));
}

// A file deleted from the card while its copy runs: the tile, the warning,
// the notification and every later view of the card log say which file of
// the card could not be read, what happened and what to do; the card log
// keeps the system's text, and standard error has it.
TEST(Kartenjob, AFileRemovedFromTheCardDuringTheCopyIsSaidInWordsWhereverTheCardIsShown) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    auto card = s.karte("A071");
    s.bediener(card, "Anna");
    const fs::path weg = card / "PRIVATE/CLIP/A071C003.MP4";
    KartenjobOptionen optionen;
    std::atomic<bool> geloescht{false};
    optionen.haken.im_leser = [&](std::uint64_t gelesen) {
        if (gelesen > 0 && !geloescht.exchange(true)) fs::remove(weg);
    };
    testing::internal::CaptureStderr();
    s.laufen(card, std::nullopt, optionen);
    const std::string fehlerausgabe = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(geloescht);

    const std::string gesagt =
        "Couldn't read A071C003.MP4 from the card: it was removed during the copy – insert the card again to resume";
    const auto ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "error") << ende.dump();
    EXPECT_EQ(ende["message"], gesagt);
    std::vector<json> warnungen;
    for (const auto& n : s.aufnahme.von("notice"))
        if (n.value("art", "") == "warnung") warnungen.push_back(n);
    EXPECT_EQ(warnungen, (std::vector<json>{{{"art", "warnung"}, {"karte", "Anna · Card 01"}, {"message", gesagt}}}));
    EXPECT_EQ(s.aufnahme.mitteilungen.back(), std::make_pair(std::string("Anna · Card 01 failed"), gesagt));
    const auto log = s.eintraege();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].status, log::Status::fehler(platform::path_error(weg, ENOENT)));
    EXPECT_FALSE(log[0].karte_entfernt);
    EXPECT_NE(fehlerausgabe.find(log[0].status.text), std::string::npos) << fehlerausgabe;
    sagen_alle(s, gesagt);
}

// A backup that refuses writes during a card, through the real card job:
// full while the card is read, or read-only before the card's folder on it
// is made. The tile, a warning notice and the notification say which drive,
// what happened and what to do, in words; the card log keeps the system's
// own text, which a later insert resumes from, and standard error has it. A
// card the drives take has no warning.
TEST(Kartenjob, ADriveThatRefusesWritesIsSaidInWordsAsAWarning) {
    struct Fall {
        const char* was;
        std::function<void(const fs::path& backup, KartenjobOptionen&)> stoeren;
        std::string gesagt;  // empty: verified
        std::string systemtext;
    };
    const std::vector<Fall> faelle = {
        {"nothing refused", [](const fs::path&, KartenjobOptionen&) {}, "", ""},
        {"the backup fills up while the card is read",
         [](const fs::path& backup, KartenjobOptionen& o) {
             o.haken.im_leser = [backup](std::uint64_t) {
                 // Shrunk to what it holds: the card's files find no room.
                 static_cast<void>(::mount(nullptr, backup.c_str(), nullptr, MS_REMOUNT, "size=4k"));
             };
         },
         "Couldn't write to B0: it is full – make room on it, then choose Retry",
         "No space left on device (os error 28)"},
        {"the backup is read-only before the card's folder",
         [](const fs::path& backup, KartenjobOptionen& o) {
             o.vor_dem_ordner = [backup](const fs::path& k) {
                 if (offload::unter(k, backup))
                     static_cast<void>(::mount(nullptr, backup.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr));
             };
         },
         "Couldn't write to B0: it is read-only – make it writable, then choose Retry",
         "Read-only file system (os error 30)"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        Set s(1);
        if (!s.warum().empty()) GTEST_SKIP() << s.warum();
        auto card = s.karte("A001");
        s.bediener(card, "Anna");
        KartenjobOptionen o;
        f.stoeren(s.t / "B0", o);
        testing::internal::CaptureStderr();
        s.laufen(card, std::nullopt, o);
        const std::string fehlerausgabe = testing::internal::GetCapturedStderr();

        const auto ende = s.aufnahme.letzte_karte();
        std::vector<json> warnungen;
        for (const auto& n : s.aufnahme.von("notice"))
            if (n.value("art", "") == "warnung") warnungen.push_back(n);
        const auto log = s.eintraege();
        if (f.gesagt.empty()) {
            EXPECT_EQ(ende["state"], "done") << ende.dump();
            EXPECT_TRUE(warnungen.empty()) << warnungen.front();
            continue;
        }
        EXPECT_EQ(ende["state"], "error");
        EXPECT_EQ(ende["message"], f.gesagt);
        EXPECT_EQ(warnungen,
                  (std::vector<json>{{{"art", "warnung"}, {"karte", "Anna · Card 01"}, {"message", f.gesagt}}}));
        EXPECT_EQ(s.aufnahme.mitteilungen.back(), std::make_pair(std::string("Anna · Card 01 failed"), f.gesagt));
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].status.art, log::Status::Fehler);
        const std::string& roh = log[0].status.text;
        EXPECT_TRUE(roh.starts_with((s.t / "B0" / "Feature" / "Anna" / "Anna_Card 01").native()) &&
                    roh.ends_with(f.systemtext))
            << roh;
        EXPECT_NE(fehlerausgabe.find(roh), std::string::npos) << fehlerausgabe;
        sagen_alle(s, f.gesagt);
    }
}

// The words for a failed card's error, by what the system said and where:
// on a drive the copy wrote to, on the card or added folder it read from
// (known by its path while the job runs, by being on none of the card's
// drives in the card log), and on a drive its proof could not be written to.
// The system's own message comes from the system, as the job gets it.
TEST(Kartenjob, AFailedCardsErrorInWords) {
    const std::vector<ausfall::Ablage> ablagen = {{"/media/EDIT", "EDIT"}, {"/media/BACKUP_HDD", "BACKUP_HDD"}};
    const fs::path datei = "/media/BACKUP_HDD/Townhall 2026/Ben/Ben_Card 01/PRIVATE/M4ROOT/CLIP/A001C001.XML";
    const fs::path clip = "/media/CLIP20/PRIVATE/M4ROOT/CLIP/A071C005.MP4";
    const std::string retry = ", then choose Retry";
    struct Fall {
        int nr;
        std::string laufwerk;  // what happened to the drive – what to do
        std::string karte;     // what happened to the card's file – what to do
        std::string ordner;    // the same of an added folder
    };
    const std::string nochmal_karte = "insert the card again to resume";
    const std::string nochmal_ordner = "add the folder again to resume";
    const std::string getrennt = "it was disconnected, or its card folder went away – connect it again";
    const std::vector<Fall> faelle = {
        {EACCES, "zib may not write to it – allow writing to it", "zib may not read it – allow reading it" + retry,
         "zib may not read it – allow reading it" + retry},
        {EPERM, "zib may not write to it – allow writing to it", "zib may not read it – allow reading it" + retry,
         "zib may not read it – allow reading it" + retry},
        {EROFS, "it is read-only – make it writable", "", ""},
        {ENOSPC, "it is full – make room on it", "", ""},
        {EDQUOT, "your disk quota on it is used up – make room within your quota on it, or have the quota raised",
         "", ""},
        {EIO, "it reported a read or write error – check the drive and its cable",
         "it reported a read error – check the card and the reader" + retry,
         "it reported a read error – check the drive and its cable" + retry},
        {ENOENT, getrennt, "it was removed during the copy – " + nochmal_karte,
         "it was removed during the copy – " + nochmal_ordner},
        {ENODEV, getrennt, "the card was disconnected during the copy – " + nochmal_karte,
         "the drive was disconnected during the copy – " + nochmal_ordner},
        {ENXIO, getrennt, "the card was disconnected during the copy – " + nochmal_karte,
         "the drive was disconnected during the copy – " + nochmal_ordner},
        {ESTALE, getrennt, "the card was disconnected during the copy – " + nochmal_karte,
         "the drive was disconnected during the copy – " + nochmal_ordner},
        {ENOTCONN, getrennt, "the card was disconnected during the copy – " + nochmal_karte,
         "the drive was disconnected during the copy – " + nochmal_ordner},
        {EINVAL, "it failed while zib copied to it – check the drive",
         "the card's file system refused to read it – check the card for file system errors" + retry,
         "the drive's file system refused to read it – check the drive for file system errors" + retry},
        {EFBIG, "a file is too large for its file system – use a drive formatted as exFAT or ext4", "", ""},
        {ENAMETOOLONG, "a name is too long for its file system – use a drive formatted as exFAT or ext4", "", ""},
        {ETIMEDOUT, "it failed while zib copied to it – check the drive", "", ""},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(platform::os_error(f.nr));
        // A drive the copy wrote to; a folder on it the card's folders needed.
        EXPECT_EQ(ausfall::in_worten(platform::path_error(datei, f.nr), ablagen, {}),
                  "Couldn't write to BACKUP_HDD: " + f.laufwerk + retry);
        EXPECT_EQ(ausfall::in_worten(platform::path_error("/media/EDIT/Townhall 2026/Ben", f.nr), ablagen, {}),
                  "Couldn't write to EDIT: " + f.laufwerk + retry);
        // The drive its proof could not be written to, by the certificate's
        // name, a folder's path or the system's words alone.
        const std::string beweis = "Couldn't write to B0: " + f.laufwerk + ", then insert the card again";
        for (const std::string& fehler : {"Ben_Card 01: " + platform::os_error(f.nr),
                                          platform::path_error(datei, f.nr), platform::os_error(f.nr)})
            EXPECT_EQ(ausfall::beweis_in_worten(fehler, "B0", "insert the card again"), beweis) << fehler;
        // A file of the card or of an added folder.
        const std::string gelesen = platform::path_error(clip, f.nr);
        const std::string karte_gesagt =
            "Couldn't read A071C005.MP4 from the card" +
            (f.karte.empty() ? " – check the card and the reader" + retry : ": " + f.karte);
        const std::string ordner_gesagt =
            "Couldn't read A071C005.MP4 from the folder" +
            (f.ordner.empty() ? " – check the drive and its cable" + retry : ": " + f.ordner);
        EXPECT_EQ(ausfall::in_worten(gelesen, ablagen, {}), karte_gesagt);
        EXPECT_EQ(ausfall::in_worten(gelesen, ablagen, {.ordner = true}), ordner_gesagt);
        // No raw words are left.
        for (const auto& w : {karte_gesagt, ordner_gesagt}) EXPECT_EQ(w.find("os error"), std::string::npos) << w;
    }
    // What zib says in words already stays, also where it names a drive's
    // file without the system's number.
    for (const std::string fehler : {
             "/media/EDIT/Feature/Anna/ascmhl/0001.mhl: not enough memory to read this ASC MHL history",
             "/media/EDIT/Feature/Anna/ascmhl/0002.mhl: more than 1 GiB of generations – too large to read",
             "Not enough space on /media/EDIT/Townhall 2026 (1.0 MB free, 2.0 MB needed)",
             "BACKUP_HDD is not connected – nothing more was written there. Connect it, then insert the card again",
             "Existing ASC MHL unreadable: /media/CLIP20/ascmhl/0001.mhl: no hashes",
         })
        EXPECT_EQ(ausfall::in_worten(fehler, ablagen, {}), fehler);
    // A place on none of the drives is the card's, while the job runs as in
    // the card log, which does not know where the card was: both say it
    // alike.
    EXPECT_EQ(ausfall::in_worten("/media/EDIT2/x: Read-only file system (os error 30)", ablagen, {}),
              "Couldn't read x from the card – check the card and the reader" + retry);
    EXPECT_EQ(ausfall::in_worten("Checksum mismatch: " + datei.native(), ablagen, {}),
              "The copy on BACKUP_HDD doesn't match the card – check the drive" + retry);
    EXPECT_EQ(ausfall::beweis_in_worten("ascmhl_chain.xml is damaged", "B0", "insert the card again"),
              "B0: ascmhl_chain.xml is damaged");

    // Drives by the folder right below where drives appear, whatever folder
    // on them was chosen and whether they are there; elsewhere by the
    // destination's own name.
    for (const auto& [ziel, name] : std::vector<std::pair<fs::path, std::string>>{
             {"/media/BACKUP2", "BACKUP2"},
             {"/media/BACKUP2/Shoot/Day 1", "BACKUP2"},
             {"/mnt/RAID/", "RAID"},
             {"/srv/footage/Shoot", "Shoot"},
         })
        EXPECT_EQ(ausfall::laufwerksname(ziel), name) << ziel;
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
// every other card is asked about. With another project open, a card that
// can resume names its own project too and is asked; any other card goes
// into the open project.
TEST(Kartenjob, OnlyACardThatCanResumeNamesItsProject) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    auto card = s.karte("A008");
    s.bediener(card, "Mira");
    const auto [fingerprint, probe] = kennung_und_probe(card);
    const fs::path alt = s.t / "A" / "Feature" / "Mira" / "Mira_Card 01";
    // The card folder of a save, the card's files in it and its proof
    // whole: an ASC MHL history and its certificate beside it.
    fs::create_directories(alt);
    fs::copy(card, alt, fs::copy_options::recursive);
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
    // A backup whose card folder went, and one whose drive is not here.
    auto verloren = eintrag("Doku", verifiziert, alt);
    verloren.backups = {(s.t / "B0" / "Feature" / "Mira" / "Mira_Card 09").native()};
    auto getrennt = eintrag("Doku", verifiziert, alt);
    getrennt.backups = {(s.t / "C" / "Feature" / "Mira" / "Mira_Card 01").native()};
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
        {"verified, but a backup lost its card folder", {verloren}, "Doku"},
        {"verified, but a backup's drive is not here", {getrennt}, "Doku"},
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
    // there waits to resume in it; with another project open it waits too,
    // names its own project and is asked, never taken for the open one's.
    // A card new to the card log waits for the settings as any card.
    struct Wartend {
        const char* projekt;
        std::vector<log::Entry> log;
        std::string wort;
        bool gefragt;
    };
    for (const auto& f : {Wartend{"Feature", {eintrag("Feature", fehler, alt)},
                                  "Waits to resume in Feature – confirm the project settings", false},
                          Wartend{"Doku", {eintrag("Feature", fehler, alt)},
                                  "Its copy stopped in Feature – switch to Feature to resume it", true},
                          Wartend{"Doku", {}, "Waiting – confirm the project settings", false}}) {
        SCOPED_TRACE(f.wort);
        s.app->log.lock()->entries = f.log;
        s.app->config.lock()->production = f.projekt;
        *s.app->projekt_offen.lock() = true;
        *s.app->bestaetigt.lock() = false;
        kartenjobs(*s.app).wartende.lock()->clear();
        s.aufnahme.leeren();
        s.laufen(card);
        EXPECT_EQ(s.aufnahme.letzte_karte()["state"], "choose");
        EXPECT_EQ(s.aufnahme.letzte_karte()["message"], f.wort);
        const std::vector<json> frage =
            f.gefragt ? std::vector<json>{{{"label", "A008"}, {"offen", "Doku"}, {"projekt", "Feature"},
                                           {"volume", card.native()}}}
                      : std::vector<json>{};
        EXPECT_EQ(s.aufnahme.von("projekt_waehlen"), frage);
        EXPECT_TRUE(kartenjobs(*s.app).wartende.lock()->contains(card));
        EXPECT_FALSE(kartenjobs(*s.app).projektfragen.lock()->contains(card));
        s.app->belegt.lock()->erase(card);
    }
    s.app->config.lock()->production = "Feature";
    *s.app->bestaetigt.lock() = true;

    // Another project open and confirmed: the card that broke off in Doku
    // is asked about Doku, not copied into the open one.
    kartenjobs(*s.app).wartende.lock()->clear();
    s.app->log.lock()->entries = {eintrag("Doku", fehler, alt)};
    *s.app->projekt_offen.lock() = true;
    s.aufnahme.leeren();
    s.laufen(card);
    EXPECT_EQ(s.aufnahme.von("projekt_waehlen"),
              (std::vector<json>{
                  {{"label", "A008"}, {"offen", "Feature"}, {"projekt", "Doku"}, {"volume", card.native()}}}));
    auto ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "choose") << ende.dump();
    EXPECT_EQ(ende["message"], "Its copy stopped in Doku – switch to Doku to resume it");
    EXPECT_TRUE(s.aufnahme.karten("copying").empty());
    EXPECT_EQ(s.eintraege().size(), 1u);
    EXPECT_TRUE(s.belegt(card) && kartenjobs(*s.app).wartende.lock()->contains(card));
    s.app->belegt.lock()->erase(card);
    kartenjobs(*s.app).wartende.lock()->clear();

    // Any other card goes into the open project, as before.
    s.app->log.lock()->entries = {eintrag("Doku", fehler, s.t / "A" / "weg")};
    s.aufnahme.leeren();
    s.laufen(card);
    EXPECT_TRUE(s.aufnahme.von("projekt_waehlen").empty());
    ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "done") << ende.dump();
    EXPECT_EQ(s.eintraege().back().production, "Feature");
}

// Mira's and Cleo's cards broke off in Feature (their jobs were killed
// during the copy) and zib started again; Doku is opened. Inserted there,
// neither is saved into Doku unasked: whether Doku's settings are confirmed
// or not each waits, names Feature and is asked, and confirming Doku's
// settings does not take them along. A new card goes straight into Doku
// meanwhile. Once Feature is opened for Mira's card, Cleo's waits to resume
// there too, and both resume into their card folders, to their verified
// entries.
TEST(Kartenjob, ACardWhoseCopyBrokeOffInAnotherProductionIsAskedAndResumesThere) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    auto a = s.karte("A010", 3, 2 * offload::chunk_groesse);
    s.bediener(a, "Mira");
    auto b = s.karte("B010");
    s.bediener(b, "Ben");
    // Cleo's card broke off in Feature too.
    auto c = s.karte("C010", 3, 2 * offload::chunk_groesse);
    s.bediener(c, "Cleo");
    s.app->config.lock()->projekte = {{.name = "Doku", .dest_a = s.t / "A", .backups = {s.t / "B0"}}};
    for (const auto& karte : {a, c}) {
        const int status = s.absturz(karte, 5);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
    auto neu = app_bauen(s.daten);
    ASSERT_TRUE(neu);
    s.app = *neu;
    const auto unterbrochen = s.eintraege();
    ASSERT_EQ(unterbrochen.size(), 2u);
    ASSERT_EQ(unterbrochen[0].production, "Feature");
    ASSERT_EQ(unterbrochen[1].production, "Feature");

    auto befehl = [&](const std::string& name, const json& args) {
        auto r = shell::ausfuehren(s.app, name, args);
        ASSERT_TRUE(r) << name << ": " << r.error();
    };
    const json frage = {{"label", "A010"}, {"offen", "Doku"}, {"projekt", "Feature"}, {"volume", a.native()}};
    const std::string wort = "Its copy stopped in Feature – switch to Feature to resume it";
    auto wartet = [&] { return kartenjobs(*s.app).wartende.lock()->contains(a) && s.belegt(a); };
    auto zuletzt = [&](const std::string& volume) {
        json l;
        for (const auto& k : s.aufnahme.karten())
            if (k["volume"] == volume) l = k;
        return l;
    };
    // Nothing of the card reached Doku: no entry, no card folder, no copy.
    auto nicht_in_doku = [&](bool kopiert = false) {
        for (const auto& e : s.eintraege()) EXPECT_FALSE(e.production == "Doku" && e.operator_ == "Mira");
        EXPECT_FALSE(fs::exists(s.t / "A" / "Doku" / "Mira"));
        if (kopiert) return;
        for (const auto& k : s.aufnahme.karten("copying")) EXPECT_NE(k["volume"], "A010");
    };

    // Doku open and confirmed.
    befehl("projekt_oeffnen", {{"name", "Doku"}});
    befehl("projekt_bestaetigen", json::object());
    s.laufen(a);
    EXPECT_EQ(s.aufnahme.von("projekt_waehlen"), std::vector<json>{frage});
    EXPECT_EQ(zuletzt("A010")["state"], "choose");
    EXPECT_EQ(zuletzt("A010")["message"], wort);
    EXPECT_TRUE(wartet());
    s.laufen(c);
    EXPECT_EQ(zuletzt("C010")["message"], wort);
    nicht_in_doku();
    // The look-alike: a card new to the card log goes straight into Doku.
    s.laufen(b);
    ASSERT_EQ(zuletzt("B010")["state"], "done") << zuletzt("B010").dump();
    EXPECT_EQ(s.eintraege().back().production, "Doku");
    EXPECT_EQ(s.eintraege().back().operator_, "Ben");

    // Doku opened again, its settings not confirmed: the waiting card is
    // asked again, not told to wait for the settings; and confirming them
    // does not take it along.
    s.aufnahme.leeren();
    befehl("projekt_oeffnen", {{"name", "Doku"}});
    auto beide_gefragt = [&](std::size_t n) {
        return s.aufnahme.von("projekt_waehlen").size() == n && wartet() &&
               kartenjobs(*s.app).wartende.lock()->contains(c);
    };
    ASSERT_TRUE(test::warten_bis([&] { return beide_gefragt(2); }));
    EXPECT_EQ(zuletzt("A010")["message"], wort);
    befehl("projekt_bestaetigen", json::object());
    ASSERT_TRUE(test::warten_bis([&] { return beide_gefragt(4); }));
    for (const auto& k : s.aufnahme.von("projekt_waehlen")) EXPECT_EQ(k["projekt"], "Feature");
    EXPECT_EQ(zuletzt("A010")["message"], wort);
    EXPECT_EQ(zuletzt("C010")["message"], wort);
    nicht_in_doku();

    // The answer for Mira's card: Feature, opened for it. Cleo's card,
    // which broke off there too, waits to resume there with it; confirmed,
    // both resume into their card folders there.
    s.aufnahme.leeren();
    befehl("projekt_oeffnen", {{"name", "Feature"}, {"karte", a.native()}});
    const std::string wartet_dort = "Waits to resume in Feature – confirm the project settings";
    ASSERT_TRUE(test::warten_bis([&] {
        return zuletzt("A010")["message"] == wartet_dort && zuletzt("C010")["message"] == wartet_dort && wartet() &&
               kartenjobs(*s.app).wartende.lock()->contains(c);
    })) << zuletzt("A010").dump() << zuletzt("C010").dump();
    befehl("projekt_bestaetigen", json::object());
    for (const auto& [karte, name] : {std::pair{a, "A010"}, std::pair{c, "C010"}})
        ASSERT_TRUE(test::warten_bis([&] { return zuletzt(name)["state"] == "done" && !s.belegt(karte); },
                                     std::chrono::seconds(60)))
            << zuletzt(name).dump();
    for (const auto& k : s.aufnahme.karten("copying"))
        EXPECT_TRUE(k["message"].get<std::string>().starts_with("Resuming – copying and verifying")) << k;
    EXPECT_TRUE(s.aufnahme.von("projekt_waehlen").empty());
    const auto eintraege = s.eintraege();
    ASSERT_EQ(eintraege.size(), 3u);
    EXPECT_EQ(eintraege[0].production, "Doku");
    for (std::size_t i = 1; i < 3; ++i) {
        const auto& e = eintraege[i];
        const auto& vorher = unterbrochen[0].operator_ == e.operator_ ? unterbrochen[0] : unterbrochen[1];
        ASSERT_EQ(vorher.operator_, e.operator_);
        const fs::path& karte = e.operator_ == "Mira" ? a : c;
        EXPECT_EQ(e.production, "Feature");
        EXPECT_EQ(e.status.art, log::Status::Verifiziert);
        EXPECT_EQ(e.dest_a, vorher.dest_a);
        EXPECT_EQ(e.card_no, vorher.card_no);
        for (const auto& f : offload::card_files(karte))
            EXPECT_EQ(test::lesen(fs::path(e.dest_a) / *offload::unter(f, karte)), test::lesen(f));
    }
    nicht_in_doku(true);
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
