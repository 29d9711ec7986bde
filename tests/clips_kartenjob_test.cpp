// A verified card through the real card job: its clip list in log.json,
// thumbnails, the FCPXML and the editing XML, and what the user is told.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <fmt/format.h>

#include "aufnahme.h"
#include "hilfen.h"
#include "medien_hilfen.h"
#include "tmpfs.h"
#include "pipeline/detect.h"
#include "pipeline/process.h"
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
    // and where, so it can be taken to Final Cut on a Mac.
    EXPECT_NE(std::find(notices.begin(), notices.end(),
                        "FCPXML for A-Cam · Card 01 written to " + (daten / "Final Cut").string()),
              notices.end())
        << ::testing::PrintToString(notices);
    EXPECT_NE(std::find(notices.begin(), notices.end(),
                        "3 clips ready for Premiere Pro and DaVinci Resolve: Doku – A-Cam Card 01.xml"),
              notices.end());
}

}  // namespace
}  // namespace zib
