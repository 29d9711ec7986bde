// A verified card through the real card job: its clip list in log.json,
// thumbnails, the FCPXML and the editing XML, and what the user is told.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <tuple>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <fmt/format.h>

#include "aufnahme.h"
#include "hilfen.h"
#include "medien_hilfen.h"
#include "tmpfs.h"
#include "offload/mhl.h"
#include "pipeline/detect.h"
#include "pipeline/kartenjobs.h"
#include "pipeline/process.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "state/json_strikt.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

using test::ffmpeg;

using test::Umgebung;

TEST(Kartenjob, AVerifiedCardGetsItsClipsThumbnailsAndEditingXml) {
    TempDir t;
    test::Tmpfs laufwerk(t / "A", 256 << 20);
    if (!laufwerk.ok()) GTEST_SKIP() << laufwerk.why();
    fs::path karte = t / "karte";
    fs::create_directories(karte);
    bool ok = ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-t", "2", "-c:v", "prores_ks",
                      "-profile:v", "3", "-timecode", "10:00:00:12", (karte / "A001.mov").native()}) &&
              ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=30000/1001", "-t", "2", "-c:v", "mpeg4",
                      "-timecode", "01:00:00;00", (karte / "A002.mov").native()}) &&
              ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-t", "2", "-c:v", "mpeg2video",
                      "-timecode", "10:00:00:12", (karte / "A003.mxf").native()});
    ASSERT_TRUE(ok) << "ffmpeg could not make the test media";
    Umgebung umgebung(t / "home");

    fs::path daten = t / "daten";
    fs::create_directories(daten);
    config::Config c;
    c.production = "Doku";
    c.dest_a = t / "A";
    c.final_cut = true;
    c.schnitt_xml = true;
    c.ton_sync = false;
    c.save(daten / "config.json");
    auto app = std::make_shared<App>(daten, config::Config::load(daten / "config.json"), detect::Registry{},
                                     log::Log{});
    ASSERT_TRUE(app->config.lock()->final_cut);
    *app->projekt_offen.lock() = true;
    *app->bestaetigt.lock() = true;
    app->registry.lock()->operators[detect::identify_device(karte).kennung] = "A-Cam";
    test::Aufnahme aufnahme;
    app->belegt.lock()->insert(karte);
    process_ablauf(*app, karte, std::nullopt);
    ASSERT_EQ(aufnahme.letzte_karte()["state"], "single") << aufnahme.letzte_karte().dump();

    // The clip records as log.json keeps them.
    auto log = json_strikt::als_json(test::lesen(daten / "log.json"));
    ASSERT_TRUE(log);
    const auto& clips = (*log)["entries"][0]["clips"];
    ASSERT_EQ(clips.size(), 3u) << clips.dump();
    EXPECT_EQ(clips[0]["name"], "A001.mov");
    EXPECT_EQ(clips[0]["codec"], "ProRes 422 HQ");
    EXPECT_EQ(clips[0]["fps"], 25.0);
    EXPECT_EQ(clips[0]["timecode"], "10:00:00:12");
    EXPECT_EQ(clips[1]["fps"], 29.97);
    EXPECT_EQ(clips[1]["timecode"], "01:00:00;00");
    EXPECT_EQ(clips[2]["name"], "A003.mxf");
    EXPECT_EQ(clips[2]["timecode"], "10:00:00:12");
    EXPECT_EQ(clips[2]["fps"], 25.0);
    const std::string fp = (*log)["entries"][0]["fingerprint"];
    for (const auto& cl : clips) {
        ASSERT_TRUE(cl["vorschau"].is_string()) << cl.dump();
        auto r = platform::run({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=width", "-of", "csv=p=0",
                                (daten / "Vorschau" / fp / cl["vorschau"].get<std::string>()).native()});
        ASSERT_TRUE(r && r->ok());
        EXPECT_EQ(r->out, "240\n");
    }

    // The FCPXML where Final Cut would open it, valid, with the MXF clip.
    fs::path fcpxml = daten / "Final Cut" / "Doku – A-Cam Card 1.fcpxml";
    EXPECT_EQ(test::fcpxml_fehler(fcpxml), "");
    EXPECT_NE(test::lesen(fcpxml).find("name=\"A003\" start=\"900012/25s\""), std::string::npos);

    fs::path xml = t / "home" / "Videos" / "zib" / "Doku" / "Doku – A-Cam Card 01.xml";
    EXPECT_EQ(test::xml_fehler(xml), "");
    EXPECT_NE(test::lesen(xml).find("<string>01:00:00;00</string><frame>107892</frame>"), std::string::npos);

    std::vector<std::string> notices;
    for (auto& n : aufnahme.von("notice")) notices.push_back(n["message"]);
    // Nothing on Linux opens the FCPXML: the notice says what was written
    // and offers to show the folder, which lies hidden in zib's data folder,
    // so it can be taken to Final Cut on a Mac.
    const auto fc_satz = std::find(notices.begin(), notices.end(), "FCPXML for A-Cam · Card 01 written");
    ASSERT_NE(fc_satz, notices.end()) << ::testing::PrintToString(notices);
    EXPECT_EQ(aufnahme.von("notice").at(fc_satz - notices.begin())["ordner"], (daten / "Final Cut").string());
    EXPECT_NE(std::find(notices.begin(), notices.end(),
                        "3 clips ready for Premiere Pro and DaVinci Resolve: Doku – A-Cam Card 01.xml"),
              notices.end());
}

// A production "Doku" whose main drive is `laufwerk`, with both hand-overs
// on, open and confirmed, that knows the card's camera as "A-Cam".
std::shared_ptr<App> doku_mit_uebergaben(const fs::path& daten, const fs::path& laufwerk, const fs::path& karte) {
    fs::create_directories(daten);
    config::Config c;
    c.production = "Doku";
    c.dest_a = laufwerk;
    c.final_cut = true;
    c.schnitt_xml = true;
    auto app = std::make_shared<App>(daten, c, detect::Registry{}, log::Log{});
    *app->projekt_offen.lock() = true;
    *app->bestaetigt.lock() = true;
    app->registry.lock()->operators[detect::identify_device(karte).kennung] = "A-Cam";
    return app;
}

// Both hand-overs on, through the real card job: a card with no moving
// picture has nothing to hand over and says nothing of it; a card with a
// video and stills hands its video over, in whichever common container it
// comes (real H.264 in AVCHD's MTS, MPEG-4 in AVI, H.263 in 3GP, VP8 in
// WebM, which Final Cut does not import); a card whose video cannot be read
// says so, as a warning. A DNG on its own is a still. Moving picture is what
// has a picture: sound alone in a video's container (a phone's voice memo
// in 3GP, a WebM, an MTS) is none, on a card of its own or beside a video.
// What a hand-over did speaks of its card.
TEST(Kartenjob, OnlyACardWithMovingPictureIsHandedOver) {
    TempDir roh;
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-frames:v", "1",
                        (roh / "IMG_0001.JPG").native()}) &&
                ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-frames:v", "1",
                        (roh / "IMG_0002.JPG").native()}) &&
                ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-t", "2", "-c:v", "mpeg4",
                        (roh / "A001.mov").native()}) &&
                ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-t", "2", "-c:v", "libx264",
                        "-pix_fmt", "yuv420p", "-f", "mpegts", (roh / "00000.MTS").native()}) &&
                ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-t", "2", "-c:v", "mpeg4",
                        (roh / "MOVI0001.AVI").native()}) &&
                ffmpeg({"-f", "lavfi", "-i", "sine=sample_rate=8000", "-t", "2", "-ac", "1", "-c:a", "aac",
                        (roh / "memo.3gp").native()}) &&
                ffmpeg({"-f", "lavfi", "-i", "sine", "-t", "2", "-c:a", "libopus", (roh / "ton.webm").native()}) &&
                ffmpeg({"-f", "lavfi", "-i", "sine", "-t", "2", "-c:a", "ac3", "-f", "mpegts",
                        (roh / "ton.MTS").native()}) &&
                ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-f", "lavfi", "-i", "sine", "-t", "2",
                        "-c:v", "h263", "-s", "352x288", "-c:a", "aac", (roh / "film.3gp").native()}) &&
                ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-f", "lavfi", "-i", "sine", "-t", "2",
                        "-c:v", "libvpx", "-c:a", "libopus", (roh / "film.webm").native()}))
        << "ffmpeg could not make the test media";
    struct Fall {
        const char* was;
        std::vector<std::pair<std::string, std::string>> dateien;  // card path, made file ("" for noise)
        std::vector<std::pair<std::string, std::string>> notices;  // message, kind
        // An FCPXML and an editing XML written; the notice of the FCPXML
        // offers to show its folder.
        bool uebergeben = false;
    };
    const std::string karte_titel = "A-Cam \u00B7 Card 01";
    const std::vector<std::pair<std::string, std::string>> beide = {
        {"FCPXML for " + karte_titel + " written", ""},
        {"1 clip ready for Premiere Pro and DaVinci Resolve: Doku \u2013 A-Cam Card 01.xml", ""}};
    const std::vector<Fall> faelle = {
        {"two stills", {{"DCIM/100TEST/IMG_0001.JPG", "IMG_0001.JPG"}, {"DCIM/100TEST/IMG_0002.JPG", "IMG_0002.JPG"}}, {}},
        {"a DNG still outside DCIM", {{"IMG_0001.DNG", ""}}, {}},
        {"a video and a still", {{"A001.mov", "A001.mov"}, {"DCIM/100TEST/IMG_0001.JPG", "IMG_0001.JPG"}}, beide, true},
        {"AVCHD clips of H.264", {{"PRIVATE/AVCHD/BDMV/STREAM/00000.MTS", "00000.MTS"}}, beide, true},
        {"an AVI", {{"DCIM/100MEDIA/MOVI0001.AVI", "MOVI0001.AVI"}}, beide, true},
        {"a video that cannot be read",
         {{"A001.mov", ""}},
         {{"Final Cut: no clips found that Final Cut can import", "warnung"},
          {"Premiere/Resolve XML: no readable clips on this card", "warnung"}}},
        {"a phone's voice memo in 3GP", {{"DCIM/100MEDIA/VOICE001.3GP", "memo.3gp"}}, {}},
        {"sound alone in a WebM", {{"REC/AUDIO001.webm", "ton.webm"}}, {}},
        {"an MTS without video", {{"PRIVATE/AVCHD/BDMV/STREAM/00001.MTS", "ton.MTS"}}, {}},
        {"a video in 3GP", {{"DCIM/100MEDIA/MOVI0001.3GP", "film.3gp"}}, beide, true},
        {"a video in 3GP and a voice memo",
         {{"DCIM/100MEDIA/MOVI0001.3GP", "film.3gp"}, {"DCIM/100MEDIA/VOICE001.3GP", "memo.3gp"}},
         beide,
         true},
        {"AVCHD clips of H.264 and of sound alone",
         {{"PRIVATE/AVCHD/BDMV/STREAM/00000.MTS", "00000.MTS"}, {"PRIVATE/AVCHD/BDMV/STREAM/00001.MTS", "ton.MTS"}},
         beide,
         true},
        {"a video in WebM, which Final Cut does not import",
         {{"REC/VIDEO001.webm", "film.webm"}},
         {{"Final Cut: no clips found that Final Cut can import", "warnung"},
          {"1 clip ready for Premiere Pro and DaVinci Resolve: Doku \u2013 A-Cam Card 01.xml", ""}}},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        TempDir t;
        test::Tmpfs laufwerk(t / "A", 64 << 20);
        if (!laufwerk.ok()) GTEST_SKIP() << laufwerk.why();
        const fs::path karte = t / "karte";
        for (const auto& [pfad, aus] : f.dateien) {
            fs::create_directories((karte / pfad).parent_path());
            if (aus.empty()) test::schreiben(karte / pfad, test::zufall(50000, 3));
            else fs::copy_file(roh / aus, karte / pfad);
        }
        Umgebung umgebung(t / "home");
        const fs::path daten = t / "daten";
        auto app = doku_mit_uebergaben(daten, t / "A", karte);
        test::Aufnahme aufnahme;
        app->belegt.lock()->insert(karte);
        process_ablauf(*app, karte, std::nullopt);
        ASSERT_EQ(aufnahme.letzte_karte()["state"], "single") << aufnahme.letzte_karte().dump();

        std::vector<nlohmann::json> erwartet;
        for (const auto& [text, art] : f.notices) {
            nlohmann::json n = {{"message", text}, {"karte", karte_titel}};
            if (!art.empty()) n["art"] = art;
            if (f.uebergeben && text.starts_with("FCPXML for ")) n["ordner"] = (daten / "Final Cut").string();
            erwartet.push_back(n);
        }
        EXPECT_EQ(aufnahme.von("notice"), erwartet);
        // Nothing written for a card that hands nothing over.
        auto anzahl_in = [](const fs::path& ordner) {
            std::error_code ec;
            return fs::is_directory(ordner, ec) ? std::distance(fs::directory_iterator(ordner), {}) : 0;
        };
        EXPECT_EQ(anzahl_in(daten / "Final Cut"), f.uebergeben ? 1 : 0);
        const bool xml = std::any_of(f.notices.begin(), f.notices.end(),
                                     [](const auto& n) { return n.first.starts_with("1 clip ready"); });
        EXPECT_EQ(anzahl_in(t / "home" / "Videos" / "zib" / "Doku"), xml ? 1 : 0);
        // What was handed over are the videos alone.
        if (f.uebergeben) {
            EXPECT_EQ(test::lesen(daten / "Final Cut" / "Doku \u2013 A-Cam Card 1.fcpxml").find("VOICE001"),
                      std::string::npos);
        }
    }
}

// A card of many clips with both hand-overs on, through the real card job:
// while its hand-overs run after its final report the card is still being
// worked on, proven and logged, and says which hand-over runs to the project
// commands, which let it go on; its tile says which and how far. Once they
// are done its tile says its end again, and nothing holds the project any
// more.
TEST(Kartenjob, WhileACardsHandOversRunItsTileSaysWhichAndHowFar) {
    TempDir t;
    test::Tmpfs laufwerk(t / "A", 64 << 20);
    if (!laufwerk.ok()) GTEST_SKIP() << laufwerk.why();
    const fs::path karte = t / "karte";
    // More clips than exiftool reads at once.
    for (int i = 1; i <= 250; ++i)
        test::schreiben(karte / fmt::format("XDROOT/Clip/C{:04}.MXF", i), test::zufall(10, static_cast<unsigned>(i)));
    Umgebung umgebung(t / "home");
    const fs::path daten = t / "daten";
    auto app = doku_mit_uebergaben(daten, t / "A", karte);
    app->config.lock()->ton_sync = false;
    test::Aufnahme aufnahme;
    // What the tile said each time the hand-overs came further, whether the
    // card counted as being worked on then, and what it told the project
    // commands of itself.
    std::vector<std::tuple<std::string, bool, std::vector<Arbeit>>> gesehen;
    KartenjobOptionen o;
    o.in_der_uebergabe = [&] {
        gesehen.emplace_back(aufnahme.letzte_karte()["message"], karte_laeuft(*app), karten_bei_der_arbeit(*app));
    };
    app->belegt.lock()->insert(karte);
    process_ablauf(*app, karte, std::nullopt, o);

    const std::string ende = aufnahme.letzte_karte()["message"];
    EXPECT_EQ(ende, "250 files · 2.5 KB · saved – no backup");
    EXPECT_EQ(aufnahme.letzte_karte()["state"], "single");
    EXPECT_FALSE(karte_laeuft(*app));
    EXPECT_TRUE(karten_bei_der_arbeit(*app).empty());
    ASSERT_FALSE(gesehen.empty());
    std::set<std::string> schritte;
    const std::regex satz(ende + " · (writing the FCPXML|reading the clips) – ([0-9]+) %");
    for (const auto& [text, laeuft, arbeit] : gesehen) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, satz)) << text;
        EXPECT_TRUE(laeuft) << text;
        schritte.insert(m[1]);
        const std::string was = m[1];
        ASSERT_EQ(arbeit.size(), 1u) << text;
        EXPECT_EQ(arbeit[0].karte, "A-Cam · Card 01");
        EXPECT_EQ(arbeit[0].produktion, "Doku");
        EXPECT_EQ(arbeit[0].nachlauf, std::optional<std::string>(
                                          (was == "reading the clips" ? "Reading the clips" : "Writing the FCPXML") +
                                          std::string(" of A-Cam · Card 01")))
            << text;
    }
    EXPECT_EQ(schritte, (std::set<std::string>{"writing the FCPXML", "reading the clips"}));
    // Each step said that it began.
    std::vector<std::string> worte;
    for (const auto& k : aufnahme.karten("single")) worte.push_back(k["message"]);
    for (const char* schritt : {"writing the FCPXML …", "reading the clips …", "writing the editing XML …"})
        EXPECT_NE(std::find(worte.begin(), worte.end(), ende + " · " + schritt), worte.end()) << schritt;
}

// An operator's name as long as the user cares to type it: the card is saved
// and verified in a folder whose name fits, with its proof beside it, and
// the Final Cut and editing XML hand-overs are written under names that fit.
TEST(Kartenjob, AnOperatorNameOfAnyLengthGetsItsCardProofAndHandOvers) {
    std::string umlaute;
    for (int i = 0; i < 125; ++i) umlaute += "\xC3\xA4";
    struct Fall {
        std::string name;    // as the registry holds it
        std::string gesagt;  // as the card log, the notices and the hand-overs say it
    };
    // 250 and 240 bytes: the card folder is too long beside the longest card
    // number; 238: only the hand-overs are. A control character is said as
    // its folder has it.
    for (const Fall& f : {Fall{std::string(250, 'L'), std::string(250, 'L')},
                          Fall{std::string(240, 'M'), std::string(240, 'M')},
                          Fall{std::string(238, 'N'), std::string(238, 'N')}, Fall{"x" + umlaute, "x" + umlaute},
                          Fall{"Ana\x07" "Ben\x1b", "Ana-Ben-"}}) {
        const std::string& op = f.gesagt;
        SCOPED_TRACE(op.size());
        TempDir t;
        test::Tmpfs haupt(t / "A", 64 << 20), backup(t / "B", 64 << 20);
        if (!haupt.ok()) GTEST_SKIP() << haupt.why();
        fs::path karte = t / "karte";
        fs::create_directories(karte);
        ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-t", "1", "-c:v", "mpeg4",
                            "-timecode", "10:00:00:00", (karte / "A001.mov").native()}))
            << "ffmpeg could not make the test media";
        Umgebung umgebung(t / "home");
        fs::path daten = t / "daten";
        fs::create_directories(daten);
        config::Config c;
        c.production = "Doku";
        c.dest_a = t / "A";
        c.backups = {t / "B"};
        c.final_cut = true;
        c.schnitt_xml = true;
        c.ton_sync = false;
        c.pruefsummen = {pruefsumme::Algo::md5};
        c.notifications = true;
        auto app = std::make_shared<App>(daten, c, detect::Registry{}, log::Log{});
        *app->projekt_offen.lock() = true;
        *app->bestaetigt.lock() = true;
        app->registry.lock()->operators[detect::identify_device(karte).kennung] = f.name;
        test::Aufnahme aufnahme;
        app->belegt.lock()->insert(karte);
        process_ablauf(*app, karte, std::nullopt);

        const auto ende = aufnahme.letzte_karte();
        ASSERT_EQ(ende["state"], "done") << ende.dump();
        EXPECT_EQ(ende["operator"], op);
        ASSERT_FALSE(aufnahme.mitteilungen.empty());
        EXPECT_EQ(aufnahme.mitteilungen.back().first, op + " · Card 01 verified");
        const auto eintrag = app->log.lock()->entries.back();
        EXPECT_EQ(eintrag.status.art, log::Status::Verifiziert);
        EXPECT_EQ(eintrag.card_no, 1u);
        EXPECT_EQ(eintrag.operator_, op);
        const fs::path folder = eintrag.folder;
        EXPECT_TRUE(folder.filename().native().ends_with("_Card 01")) << folder;
        for (const fs::path& root : {t / "A" / "Doku", t / "B" / "Doku"}) {
            const fs::path k = root / folder;
            EXPECT_EQ(test::lesen(k / "A001.mov"), test::lesen(karte / "A001.mov"));
            for (const auto& teil : folder) {
                EXPECT_LE(teil.native().size(), 255u);
                EXPECT_TRUE(platform::valid_utf8(teil.native())) << teil.native();
            }
            EXPECT_EQ(mhl::generationen(k).size(), 1u);
            // Beside it its certificate and its checksum list, which md5sum
            // checks from there.
            std::vector<std::string> beweise;
            for (const auto& e : fs::directory_iterator(k.parent_path()))
                if (e.is_regular_file()) beweise.push_back(e.path().filename().native());
            ASSERT_EQ(beweise.size(), 2u) << ::testing::PrintToString(beweise);
            if (beweise[0].ends_with(".md5")) std::swap(beweise[0], beweise[1]);
            EXPECT_TRUE(beweise[0].ends_with(" certificate.html")) << beweise[0];
            ASSERT_TRUE(beweise[1].ends_with(".md5")) << beweise[1];
            for (const auto& n : beweise) EXPECT_LE(n.size(), 255u);
            auto r = platform::run({"md5sum", "-c", beweise[1]}, {.cwd = k.parent_path().native()});
            ASSERT_TRUE(r) << r.error();
            EXPECT_TRUE(r->ok()) << r->out << r->err;
        }

        std::vector<std::string> notices;
        for (auto& n : aufnahme.von("notice")) notices.push_back(n["message"]);
        for (const auto& n : notices) EXPECT_EQ(n.find("too long"), std::string::npos) << n;

        // Each hand-over where it belongs, under a name that fits and still
        // says which card it is.
        auto einzige = [](const fs::path& ordner) {
            std::vector<fs::path> da;
            if (fs::is_directory(ordner))
                for (const auto& e : fs::directory_iterator(ordner)) da.push_back(e.path());
            return da;
        };
        const auto fc = einzige(daten / "Final Cut");
        ASSERT_EQ(fc.size(), 1u) << ::testing::PrintToString(notices);
        EXPECT_LE(fc[0].filename().native().size(), 255u);
        EXPECT_TRUE(fc[0].filename().native().starts_with("Doku \u2013 ")) << fc[0];
        EXPECT_TRUE(fc[0].filename().native().ends_with(" Card 1.fcpxml")) << fc[0];
        EXPECT_EQ(test::fcpxml_fehler(fc[0]), "");
        EXPECT_NE(test::lesen(fc[0]).find("<event name=\"Doku \u00B7 " + op + " Card 01\">"), std::string::npos);
        EXPECT_NE(std::find(notices.begin(), notices.end(), "FCPXML for " + op + " \u00B7 Card 01 written"),
                  notices.end())
            << ::testing::PrintToString(notices);

        const auto xml = einzige(t / "home" / "Videos" / "zib" / "Doku");
        ASSERT_EQ(xml.size(), 1u) << ::testing::PrintToString(notices);
        EXPECT_LE(xml[0].filename().native().size(), 255u);
        EXPECT_TRUE(xml[0].filename().native().ends_with(" Card 01.xml")) << xml[0];
        EXPECT_EQ(test::xml_fehler(xml[0]), "");
        EXPECT_NE(std::find(notices.begin(), notices.end(),
                            "1 clip ready for Premiere Pro and DaVinci Resolve: " + xml[0].filename().native()),
                  notices.end())
            << ::testing::PrintToString(notices);
    }
}

}  // namespace
}  // namespace zib
