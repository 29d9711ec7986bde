// The sound sync after a verified card: which cards of the production take
// part, what the user is told, the synced documents and the partners in the
// card log.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "aufnahme.h"
#include "hilfen.h"
#include "medien_hilfen.h"
#include "pipeline/tonabgleich.h"
#include "state/app.h"
#include "state/json_strikt.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A picture-only clip with a timecode label.
bool video(const fs::path& p, const std::string& tc, int sekunden = 4, const std::string& rate = "25") {
    fs::create_directories(p.parent_path());
    std::vector<std::string> a = {"-f", "lavfi", "-i", fmt::format("testsrc=size=64x36:rate={}", rate), "-t",
                                  std::to_string(sekunden), "-c:v", "mpeg4"};
    if (!tc.empty()) a.insert(a.end(), {"-timecode", tc});
    a.push_back(p.native());
    return test::ffmpeg(a);
}

// A recorder's broadcast wave: its start as samples since midnight.
bool wav(const fs::path& p, std::uint64_t time_reference, int sekunden = 10,
         const std::string& quelle = "sine=frequency=440:sample_rate=48000") {
    fs::create_directories(p.parent_path());
    return test::ffmpeg({"-f", "lavfi", "-i", quelle, "-t", std::to_string(sekunden), "-ac", "2", "-c:a", "pcm_s16le",
                         "-write_bext", "1", "-metadata", fmt::format("time_reference={}", time_reference),
                         p.native()});
}

std::uint64_t um(int h, int m, int s) { return (h * 3600ull + m * 60ull + s) * 48000ull; }

// A production whose verified cards are folders on the main drive, each
// with its entry in the card log.
struct Projekt {
    TempDir t;
    fs::path daten = t / "daten";
    fs::path home = t / "home";
    test::Umgebung umgebung{home};
    std::shared_ptr<App> app;
    config::Config cfg;
    test::Aufnahme aufnahme;
    medien::Werkzeuge w = medien::standard();

    Projekt() {
        fs::create_directories(daten);
        cfg.production = "Doku";
        cfg.dest_a = t / "A";
        cfg.final_cut = true;
        cfg.schnitt_xml = true;
        app = std::make_shared<App>(daten, cfg, detect::Registry{}, log::Log{});
    }
    fs::path karte(const std::string& name, std::vector<std::string> clips, const std::string& produktion = "Doku",
                   log::Status::Art status = log::Status::Verifiziert) {
        log::Entry e;
        e.production = produktion;
        e.dest_a = (t / "A" / name).native();
        e.status = {status, ""};
        for (auto& c : clips) {
            clips::Clip k;
            k.name = c;
            e.clips.push_back(k);
        }
        fs::create_directories(e.dest_a);
        app->log.lock()->entries.push_back(e);
        return e.dest_a;
    }
    void ohne_ffmpeg() { w.ordner = {t / "keine-programme"}; }
    std::vector<std::string> notices() {
        std::vector<std::string> out;
        for (auto& n : aufnahme.von("notice")) out.push_back(n["message"]);
        return out;
    }
    std::string sync(std::size_t eintrag, std::size_t clip) {
        return app->log.lock()->entries.at(eintrag).clips.at(clip).sync;
    }
};

TEST(Tonabgleich, ASoundCardPairsWithTheOtherCardsOfItsProduction) {
    Projekt p;
    fs::path x = p.karte("X", {"V1.mov", "V2.mov", "SEQ"});
    fs::path y = p.karte("Y", {"T1.wav"});
    // Each of these would win the tie with T1 if it took part.
    fs::path z = p.karte("Z", {"U.wav"}, "Andere");
    fs::path e = p.karte("ZZ", {"S.wav"}, "Doku", log::Status::Fehler);
    fs::path weg = p.karte("ZZZ", {"R.wav"});
    ASSERT_TRUE(video(x / "V1.mov", "10:00:00:00") && video(x / "V2.mov", "11:00:00:00") &&
                wav(y / "T1.wav", um(9, 59, 59)))
        << "ffmpeg could not make the test media";
    for (auto& ziel : {z / "U.wav", e / "S.wav", weg / "R.wav"}) fs::copy_file(y / "T1.wav", ziel);
    fs::rename(weg, p.t / "weggeraeumt");
    test::schreiben(x / "SEQ" / "F_0001.dng", "x");
    p.app->log.lock()->entries[0].clips[1].sync = "alt.wav \u00B7 timecode";

    ton_abgleichen(*p.app, p.cfg, y, "Ton Card 02", p.w);
    EXPECT_EQ(p.notices(), (std::vector<std::string>{
                               "Syncing sound to picture for Ton Card 02 \u2026",
                               "1 clips synced with sound (1 by timecode) \u00B7 Final Cut: Final Cut Pro is not "
                               "installed \u00B7 XML for Premiere and Resolve in Videos \u203A zib"}));
    EXPECT_EQ(p.sync(0, 0), "T1.wav \u00B7 timecode");
    EXPECT_EQ(p.sync(0, 1), "alt.wav \u00B7 timecode");
    EXPECT_EQ(p.sync(0, 2), "");
    EXPECT_EQ(p.sync(1, 0), "V1.mov \u00B7 timecode");
    EXPECT_EQ(p.sync(2, 0), "");
    auto log = json_strikt::als_json(test::lesen(p.daten / "log.json"));
    ASSERT_TRUE(log);
    EXPECT_EQ((*log)["entries"][1]["clips"][0]["sync"], "V1.mov \u00B7 timecode");

    const fs::path fcpxml = p.daten / "Final Cut" / "Doku \u2013 Synced \u00B7 Ton Card 02.fcpxml";
    EXPECT_EQ(test::fcpxml_fehler(fcpxml), "");
    EXPECT_NE(test::lesen(fcpxml).find("<event name=\"Doku \u00B7 Synced \u00B7 Ton Card 02\">"), std::string::npos);
    const fs::path xml = p.home / "Videos" / "zib" / "Doku" / "Doku \u2013 Synced \u00B7 Ton Card 02.xml";
    EXPECT_EQ(test::xml_fehler(xml), "");
    EXPECT_NE(test::lesen(xml).find("<name>V1.mov + T1.wav</name>"), std::string::npos);

    // Without ffmpeg a video left over could only have paired by waveform:
    // the user is told. Final Cut off: no document, no word of it.
    p.aufnahme.leeren();
    p.ohne_ffmpeg();
    p.cfg.final_cut = false;
    p.cfg.production = "Doku";
    ton_abgleichen(*p.app, p.cfg, y, "A/B: C Card 03", p.w);
    EXPECT_EQ(p.notices().back(), "1 clips synced with sound (1 by timecode) \u00B7 XML for Premiere and Resolve in "
                                  "Videos \u203A zib \u00B7 the waveform sync needs ffmpeg, which is not installed");
    EXPECT_TRUE(fs::exists(p.home / "Videos" / "zib" / "Doku" / "Doku \u2013 Synced \u00B7 A-B- C Card 03.xml"));
    EXPECT_FALSE(fs::exists(p.daten / "Final Cut" / "Doku \u2013 Synced \u00B7 A-B- C Card 03.fcpxml"));
}

TEST(Tonabgleich, PairsBetweenOtherCardsWhenThisOneHoldsBoth) {
    Projekt p;
    fs::path x = p.karte("X", {"V2.mov"});
    fs::path y = p.karte("Y", {"V1.mov", "T1.wav"});
    fs::path z = p.karte("Z", {"T2.wav"});
    ASSERT_TRUE(video(x / "V2.mov", "11:00:00:00") && video(y / "V1.mov", "10:00:00:00") &&
                wav(y / "T1.wav", um(9, 59, 59)) && wav(z / "T2.wav", um(10, 59, 58)))
        << "ffmpeg could not make the test media";
    p.cfg.final_cut = false;
    ton_abgleichen(*p.app, p.cfg, y, "Y Card 01", p.w);
    EXPECT_EQ(p.notices().back(),
              "2 clips synced with sound (2 by timecode) \u00B7 XML for Premiere and Resolve in Videos \u203A zib");
    EXPECT_EQ(p.sync(0, 0), "T2.wav \u00B7 timecode");
    EXPECT_EQ(p.sync(2, 0), "V2.mov \u00B7 timecode");
    EXPECT_FALSE(fs::exists(p.daten / "Final Cut"));
}

TEST(Tonabgleich, NothingToPairEndsSilentlyOrSaysSo) {
    Projekt p;
    p.ohne_ffmpeg();
    fs::path x = p.karte("X", {"V2.mov"});
    ASSERT_TRUE(video(x / "V2.mov", "11:00:00:00")) << "ffmpeg could not make the test media";
    // Only videos in the whole production: not a word.
    ton_abgleichen(*p.app, p.cfg, x, "X Card 01", p.w);
    EXPECT_TRUE(p.notices().empty());

    fs::path y = p.karte("Y", {"T1.wav"});
    ASSERT_TRUE(wav(y / "T1.wav", um(9, 59, 59))) << "ffmpeg could not make the test media";
    ton_abgleichen(*p.app, p.cfg, y, "Ton Card 02", p.w);
    EXPECT_EQ(p.notices(), (std::vector<std::string>{
                               "Syncing sound to picture for Ton Card 02 \u2026",
                               "Sound sync: no matching clips for Ton Card 02 \u00B7 the waveform sync needs ffmpeg, "
                               "which is not installed"}));
    EXPECT_FALSE(fs::exists(p.daten / "log.json"));
    EXPECT_FALSE(fs::exists(p.home / "Videos"));
}

}  // namespace
}  // namespace zib
