// The sound sync after a verified card: which cards of the production take
// part, what the user is told, the synced documents and the partners in the
// card log; at the end two real cards through the card job.
#include <gtest/gtest.h>

#include "media/werkzeuge.h"

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "aufnahme.h"
#include "hilfen.h"
#include "medien_hilfen.h"
#include "tmpfs.h"
#include "pipeline/detect.h"
#include "pipeline/process.h"
#include "pipeline/tonabgleich.h"
#include "state/app.h"
#include "state/json_strikt.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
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
        e.dest_a = (t / "A" / "Doku" / name).native();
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

    ton_abgleichen(*p.app, p.cfg, y, "Ton Card 02", "Ton \u00B7 Card 02", p.w);
    EXPECT_EQ(p.notices(), (std::vector<std::string>{
                               "Syncing sound to picture for Ton \u00B7 Card 02 \u2026",
                               "1 clip synced with sound (1 by timecode) \u00B7 FCPXML written \u00B7 XML for "
                               "Premiere and Resolve in Videos \u203A zib"}));
    // The word of work in progress and its result name the same work; the
    // result offers the hidden folder its FCPXML went to.
    const auto payloads = p.aufnahme.von("notice");
    ASSERT_EQ(payloads.size(), 2u);
    EXPECT_EQ(payloads[0], json({{"message", "Syncing sound to picture for Ton \u00B7 Card 02 \u2026"},
                                 {"art", "laeuft"},
                                 {"karte", "Ton \u00B7 Card 02"},
                                 {"arbeit", "tonabgleich"}}));
    EXPECT_EQ(payloads[1].value("arbeit", ""), "tonabgleich");
    EXPECT_EQ(payloads[1].value("ordner", ""), (p.daten / "Final Cut").string());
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
    ton_abgleichen(*p.app, p.cfg, y, "A/B: C Card 03", "A/B: C \u00B7 Card 03", p.w);
    EXPECT_EQ(p.notices().back(), "1 clip synced with sound (1 by timecode) \u00B7 XML for Premiere and Resolve in "
                                  "Videos \u203A zib \u00B7 the waveform sync needs ffmpeg, which is not installed");
    EXPECT_TRUE(fs::exists(p.home / "Videos" / "zib" / "Doku" / "Doku \u2013 Synced \u00B7 A-B- C Card 03.xml"));
    EXPECT_FALSE(fs::exists(p.daten / "Final Cut" / "Doku \u2013 Synced \u00B7 A-B- C Card 03.fcpxml"));
}

// Sound alone in a video's container (a phone's voice memo in 3GP) is sound,
// not a clip to give sound to: nothing is paired with it. A video in the
// same container, with the same sound, is paired by its waveform.
TEST(Tonabgleich, AVoiceMemoInAVideosContainerIsNoClipToPair) {
    for (const bool mit_bild : {false, true}) {
        SCOPED_TRACE(mit_bild ? "a video in 3GP" : "a voice memo in 3GP");
        Projekt p;
        fs::path x = p.karte("X", {"M.3gp"});
        fs::path y = p.karte("Y", {"T1.wav"});
        ASSERT_TRUE(wav(y / "T1.wav", um(9, 0, 0), 10, "anoisesrc=color=pink:sample_rate=48000:amplitude=0.5:seed=7"))
            << "ffmpeg could not make the test media";
        std::vector<std::string> a = {"-ss", "2", "-t", "6", "-i", (y / "T1.wav").native()};
        if (mit_bild) a.insert(a.end(), {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25", "-t", "6", "-c:v", "h263"});
        a.insert(a.end(), {"-c:a", "aac", "-ac", "1", (x / "M.3gp").native()});
        ASSERT_TRUE(test::ffmpeg(a)) << "ffmpeg could not make the test media";
        ASSERT_EQ(medien::nur_ton(p.w, x / "M.3gp"), !mit_bild);

        ton_abgleichen(*p.app, p.cfg, y, "Ton Card 02", "Ton \u00B7 Card 02", p.w);
        if (!mit_bild) {
            EXPECT_TRUE(p.notices().empty()) << ::testing::PrintToString(p.notices());
            EXPECT_EQ(p.sync(0, 0), "");
            continue;
        }
        ASSERT_FALSE(p.notices().empty());
        EXPECT_EQ(p.notices().back().rfind("1 clip synced with sound (1 by waveform)", 0), 0u) << p.notices().back();
        EXPECT_EQ(p.sync(0, 0), "T1.wav \u00B7 waveform");
    }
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
    ton_abgleichen(*p.app, p.cfg, y, "Y Card 01", "Y \u00B7 Card 01", p.w);
    EXPECT_EQ(p.notices().back(),
              "2 clips synced with sound (2 by timecode) \u00B7 XML for Premiere and Resolve in Videos \u203A zib");
    EXPECT_EQ(p.sync(0, 0), "T2.wav \u00B7 timecode");
    EXPECT_EQ(p.sync(2, 0), "V2.mov \u00B7 timecode");
    EXPECT_FALSE(fs::exists(p.daten / "Final Cut"));
}

TEST(Tonabgleich, OnlyCardFoldersInsideTheProductionTakePart) {
    // Each entry names a folder holding a sound file that pairs with V1 by
    // timecode; only one the card job could have written takes part.
    struct Fall {
        const char* was;
        // Makes the folder with the sound file; the entry's dest_a.
        std::function<std::string(Projekt&, const fs::path& ton)> ordner;
        bool gepaart;
    };
    auto mit_ton = [](const fs::path& ordner, const fs::path& ton) {
        fs::create_directories(ordner);
        fs::copy_file(ton, ordner / "T1.wav");
    };
    const fs::path doku = fs::path("A") / "Doku";
    const std::vector<Fall> faelle = {
        {"inside, as the card job writes it",
         [&](Projekt& p, const fs::path& ton) {
             mit_ton(p.t / doku / "Y", ton);
             return (p.t / doku / "Y").native();
         },
         true},
        {"relative, though it would land inside",
         [&](Projekt& p, const fs::path& ton) {
             mit_ton(p.t / doku / "Y", ton);
             return std::string("Y");
         },
         false},
        {"relative, beginning with a dash",
         [&](Projekt& p, const fs::path& ton) {
             mit_ton(p.t / doku / "-Y", ton);
             return std::string("-Y");
         },
         false},
        {"another folder on the drive",
         [&](Projekt& p, const fs::path& ton) {
             mit_ton(p.t / "A" / "Andere" / "Y", ton);
             return (p.t / "A" / "Andere" / "Y").native();
         },
         false},
        {"climbing out with ..",
         [&](Projekt& p, const fs::path& ton) {
             mit_ton(p.t / "anderswo" / "Y", ton);
             return (p.t / doku / ".." / ".." / "anderswo" / "Y").native();
         },
         false},
        {"a link inside that leads out",
         [&](Projekt& p, const fs::path& ton) {
             mit_ton(p.t / "anderswo" / "Y", ton);
             fs::create_directory_symlink(p.t / "anderswo" / "Y", p.t / doku / "Y");
             return (p.t / doku / "Y").native();
         },
         false},
        {"the production's folder itself",
         [&](Projekt& p, const fs::path& ton) {
             mit_ton(p.t / doku, ton);
             return (p.t / doku).native();
         },
         false},
    };
    TempDir roh;
    ASSERT_TRUE(video(roh / "V1.mov", "10:00:00:00") && wav(roh / "T1.wav", um(9, 59, 59)))
        << "ffmpeg could not make the test media";
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        Projekt p;
        p.cfg.final_cut = true;  // the sync runs only with a hand-over
        p.cfg.schnitt_xml = false;
        fs::path x = p.karte("X", {"V1.mov"});
        fs::copy_file(roh / "V1.mov", x / "V1.mov");
        log::Entry e;
        e.production = "Doku";
        e.status = {log::Status::Verifiziert, ""};
        e.dest_a = f.ordner(p, roh / "T1.wav");
        p.app->log.lock()->entries.push_back(e);
        // A relative path would be taken from here.
        test::Arbeitsordner hier(p.t / doku);

        ton_abgleichen(*p.app, p.cfg, x, "X Card 01", "X \u00B7 Card 01", p.w);
        if (f.gepaart) {
            EXPECT_EQ(p.sync(0, 0), "T1.wav \u00B7 timecode");
        } else {
            EXPECT_EQ(p.sync(0, 0), "");
            EXPECT_TRUE(p.notices().empty()) << ::testing::PrintToString(p.notices());
        }
    }
}

TEST(Tonabgleich, NothingToPairEndsSilentlyOrSaysSo) {
    Projekt p;
    p.ohne_ffmpeg();
    fs::path x = p.karte("X", {"V2.mov"});
    ASSERT_TRUE(video(x / "V2.mov", "11:00:00:00")) << "ffmpeg could not make the test media";
    // Only videos in the whole production: not a word.
    ton_abgleichen(*p.app, p.cfg, x, "X Card 01", "X \u00B7 Card 01", p.w);
    EXPECT_TRUE(p.notices().empty());

    fs::path y = p.karte("Y", {"T1.wav"});
    ASSERT_TRUE(wav(y / "T1.wav", um(9, 59, 59))) << "ffmpeg could not make the test media";
    ton_abgleichen(*p.app, p.cfg, y, "Ton Card 02", "Ton \u00B7 Card 02", p.w);
    EXPECT_EQ(p.notices(), (std::vector<std::string>{
                               "Syncing sound to picture for Ton \u00B7 Card 02 \u2026",
                               "Sound sync: no matching clips for Ton \u00B7 Card 02 \u00B7 the waveform sync needs ffmpeg, "
                               "which is not installed"}));
    // What the sync could not do for want of a tool is a warning.
    EXPECT_EQ(p.aufnahme.von("notice").back().value("art", ""), "warnung");
    EXPECT_FALSE(fs::exists(p.daten / "log.json"));
    EXPECT_FALSE(fs::exists(p.home / "Videos"));
}

// Without a hand-over the sync does not run. The first card of a
// production that had something to pair says why, as advice; the cards
// after it do not say it again, while another production is told once of
// its own. A card with nothing to pair stays silent as ever.
TEST(Tonabgleich, WithoutAHandOverTheProductionIsToldOnceThatTheSyncWasLeftOut) {
    Projekt p;
    p.cfg.final_cut = false;
    p.cfg.schnitt_xml = false;
    fs::path x = p.karte("X", {"V1.mov"});
    fs::path y = p.karte("Y", {"T1.wav"});
    ASSERT_TRUE(video(x / "V1.mov", "10:00:00:00") && wav(y / "T1.wav", um(9, 59, 59)))
        << "ffmpeg could not make the test media";
    ton_abgleichen(*p.app, p.cfg, y, "Ton Card 02", "Ton \u00B7 Card 02", p.w);
    ton_abgleichen(*p.app, p.cfg, x, "X Card 01", "X \u00B7 Card 01", p.w);
    ton_abgleichen(*p.app, p.cfg, y, "Ton Card 02", "Ton \u00B7 Card 02", p.w);
    EXPECT_EQ(p.aufnahme.von("notice"),
              std::vector<json>{json({{"message", "Sound not synced to picture for Ton \u00B7 Card 02: the sync needs a "
                                                  "hand-over – turn on “Prepare for Premiere Pro and DaVinci Resolve” "
                                                  "or Final Cut in Settings"},
                                      {"karte", "Ton \u00B7 Card 02"}})});
    EXPECT_EQ(p.sync(0, 0), "");
    EXPECT_FALSE(fs::exists(p.home / "Videos"));
    // The card log keeps, on the entry of the card it was said with, that
    // the production was told; no sync text is written.
    {
        const auto gespeichert = log::Log::load(p.daten / "log.json");
        ASSERT_EQ(gespeichert.entries.size(), 2u);
        EXPECT_FALSE(gespeichert.entries[0].ton_hinweis);
        EXPECT_TRUE(gespeichert.entries[1].ton_hinweis);
        for (const auto& e : gespeichert.entries)
            for (const auto& c : e.clips) EXPECT_EQ(c.sync, "");
    }
    // zib started again on that card log: the production is not told again.
    {
        auto wieder = std::make_shared<App>(p.daten, p.cfg, detect::Registry{}, log::Log::load(p.daten / "log.json"));
        p.aufnahme.leeren();
        ton_abgleichen(*wieder, p.cfg, y, "Ton Card 02", "Ton \u00B7 Card 02", p.w);
        ton_abgleichen(*wieder, p.cfg, x, "X Card 01", "X \u00B7 Card 01", p.w);
        EXPECT_TRUE(p.notices().empty()) << ::testing::PrintToString(p.notices());
    }

    // Another production of the same zib.
    p.aufnahme.leeren();
    p.cfg.production = "Andere";
    fs::path z = p.karte("Z", {"V2.mov", "T2.wav"}, "Andere");
    fs::copy_file(x / "V1.mov", z / "V2.mov");
    fs::copy_file(y / "T1.wav", z / "T2.wav");
    ton_abgleichen(*p.app, p.cfg, z, "Z Card 01", "Z \u00B7 Card 01", p.w);
    ton_abgleichen(*p.app, p.cfg, z, "Z Card 01", "Z \u00B7 Card 01", p.w);
    ASSERT_EQ(p.notices().size(), 1u) << ::testing::PrintToString(p.notices());
    EXPECT_TRUE(p.notices()[0].starts_with("Sound not synced to picture for Z \u00B7 Card 01: ")) << p.notices()[0];

    Projekt q;
    q.cfg.final_cut = false;
    q.cfg.schnitt_xml = false;
    fs::path v = q.karte("V", {"V2.mov"});
    ASSERT_TRUE(video(v / "V2.mov", "11:00:00:00"));
    ton_abgleichen(*q.app, q.cfg, v, "V Card 01", "V \u00B7 Card 01", q.w);
    EXPECT_TRUE(q.notices().empty());
}

// A sync that fails on its way ends its word of work in progress with a
// warning of the same work, and the failure goes on to the card job, which
// says why.
TEST(Tonabgleich, ASyncThatFailsOnItsWayEndsItsWordOfWork) {
    Projekt p;
    p.cfg.final_cut = false;
    fs::path x = p.karte("X", {"V1.mov"});
    fs::path y = p.karte("Y", {"T1.wav"});
    ASSERT_TRUE(video(x / "V1.mov", "10:00:00:00") && wav(y / "T1.wav", um(9, 59, 59)))
        << "ffmpeg could not make the test media";
    // The card log is left damaged by another thread while the sync pairs.
    std::vector<json> gesagt;
    platform::ereignis_senke_setzen([&](const std::string& name, const json& payload) {
        if (name != "notice") return;
        gesagt.push_back(payload);
        if (payload.value("art", "") == "laeuft") p.app->log.vergiften();
    });
    EXPECT_THROW(ton_abgleichen(*p.app, p.cfg, y, "Ton Card 02", "Ton \u00B7 Card 02", p.w), Vergiftet);
    platform::ereignis_senke_setzen({});
    ASSERT_EQ(gesagt.size(), 2u) << json(gesagt);
    EXPECT_EQ(gesagt[1], json({{"message", "Sound sync for Ton \u00B7 Card 02 stopped"},
                               {"art", "warnung"},
                               {"karte", "Ton \u00B7 Card 02"},
                               {"arbeit", "tonabgleich"}}));
}

// A main drive and two cards, a camera's and a recorder's, that go through
// the real card job of a new project.
struct ZweiKarten {
    TempDir t;
    test::Tmpfs laufwerk, karte_a, karte_b;
    const fs::path a = karte_a.path(), b = karte_b.path();
    const fs::path daten = t / "daten";
    std::optional<test::Umgebung> umgebung;
    std::shared_ptr<App> app;
    test::Aufnahme aufnahme;

    ZweiKarten(std::uint64_t laufwerk_bytes, std::uint64_t karte_bytes)
        : laufwerk(t / "A", laufwerk_bytes),
          karte_a(t / "media" / "KAMERA", karte_bytes),
          karte_b(t / "media" / "TON", karte_bytes) {}
    // Once the cards hold their media: the project opened and confirmed,
    // the cards' operators known.
    void oeffnen(config::Config c) {
        umgebung.emplace(t / "home");
        fs::create_directories(daten);
        c.production = "Doku";
        c.dest_a = t / "A";
        app = std::make_shared<App>(daten, c, detect::Registry{}, log::Log{});
        *app->projekt_offen.lock() = true;
        *app->bestaetigt.lock() = true;
        app->registry.lock()->operators[detect::identify_device(a).kennung] = "A-Cam";
        app->registry.lock()->operators[detect::identify_device(b).kennung] = "Ton";
    }
    bool einlegen(const fs::path& karte) {
        app->belegt.lock()->insert(karte);
        process_ablauf(*app, karte, std::nullopt);
        return aufnahme.letzte_karte()["state"] == "single";
    }
    // A clip with timecode on the camera's card, a recording that covers it
    // on the recorder's, and the project opened with every hand-over and
    // the sync on.
    bool mit_uebergaben() {
        if (!karte_a.ok() || !karte_b.ok()) return false;
        if (!video(a / "A001.mov", "12:00:00:00") || !wav(b / "T001.wav", um(11, 59, 58))) return false;
        config::Config c;
        c.final_cut = true;
        c.schnitt_xml = true;
        c.ton_sync = true;
        oeffnen(c);
        return true;
    }
    std::vector<std::string> notices() {
        std::vector<std::string> out;
        for (auto& n : aufnahme.von("notice")) out.push_back(n["message"]);
        return out;
    }
};

// A new project has no hand-over on: the recorder's card, the second one,
// says through the card job that its sync was left out, and why.
TEST(Tonabgleich, ACardJobWithoutAHandOverSaysTheSyncWasLeftOut) {
    ZweiKarten k(64 << 20, 16 << 20);
    if (!k.laufwerk.ok()) GTEST_SKIP() << k.laufwerk.why();
    ASSERT_TRUE(k.karte_a.ok() && k.karte_b.ok());
    ASSERT_TRUE(video(k.a / "A001.mov", "12:00:00:00") && wav(k.b / "T001.wav", um(11, 59, 58)))
        << "ffmpeg could not make the test media";

    config::Config c;
    ASSERT_TRUE(c.ton_sync && !c.final_cut && !c.schnitt_xml);
    k.oeffnen(c);
    for (const auto& karte : {k.a, k.b}) ASSERT_TRUE(k.einlegen(karte)) << k.aufnahme.letzte_karte().dump();
    EXPECT_EQ(k.notices(), std::vector<std::string>{
                               "Sound not synced to picture for Ton \u00B7 Card 01: the sync needs a hand-over – turn on "
                               "“Prepare for Premiere Pro and DaVinci Resolve” or Final Cut in Settings"});
    EXPECT_FALSE(fs::exists(k.t / "home" / "Videos"));
}

// The advice without a hand-over is given once per production, also when
// zib is started again between its cards: the third card, saved after the
// restart through the real card job, pairs the same way and says nothing
// of it; its entry is verified like the others.
TEST(Tonabgleich, TheAdviceWithoutAHandOverIsNotGivenAgainAfterARestart) {
    ZweiKarten k(64 << 20, 16 << 20);
    if (!k.laufwerk.ok()) GTEST_SKIP() << k.laufwerk.why();
    ASSERT_TRUE(k.karte_a.ok() && k.karte_b.ok());
    ASSERT_TRUE(video(k.a / "A001.mov", "12:00:00:00") && wav(k.b / "T001.wav", um(11, 59, 58)))
        << "ffmpeg could not make the test media";
    config::Config c;
    ASSERT_TRUE(c.ton_sync && !c.final_cut && !c.schnitt_xml);
    k.oeffnen(c);
    for (const auto& karte : {k.a, k.b}) ASSERT_TRUE(k.einlegen(karte)) << k.aufnahme.letzte_karte().dump();
    ASSERT_EQ(k.notices().size(), 1u) << ::testing::PrintToString(k.notices());
    ASSERT_TRUE(k.notices()[0].starts_with("Sound not synced to picture for Ton \u00B7 Card 01: ")) << k.notices()[0];

    // zib ends and starts again from its state files; the project opened
    // and confirmed again.
    k.app->config.lock()->save(k.daten / "config.json");
    k.app->registry.lock()->save(k.daten / "registry.json");
    auto neu = app_bauen(k.daten);
    ASSERT_TRUE(neu) << neu.error();
    k.app = *neu;
    *k.app->projekt_offen.lock() = true;
    *k.app->bestaetigt.lock() = true;

    // The recorder's next card: a new take covering the same clip.
    fs::remove(k.b / "T001.wav");
    ASSERT_TRUE(wav(k.b / "T002.wav", um(11, 59, 57)));
    k.aufnahme.leeren();
    ASSERT_TRUE(k.einlegen(k.b)) << k.aufnahme.letzte_karte().dump();
    EXPECT_TRUE(k.notices().empty()) << ::testing::PrintToString(k.notices());
    const auto eintraege = k.app->log.lock()->entries;
    ASSERT_EQ(eintraege.size(), 3u);
    EXPECT_EQ(eintraege[2].status.art, log::Status::Verifiziert);
    EXPECT_EQ(eintraege[2].card_no, 2u);
    EXPECT_FALSE(eintraege[2].ton_hinweis);
}

// Hand-overs on: the camera's card says where its FCPXML went, the
// recorder's card, which has no picture, hands nothing over on its own and
// says nothing that sounds like a failure; its sound reaches the editors
// through the sync, whose notice says where its FCPXML went too.
TEST(Tonabgleich, ARecordersCardHandsNothingOverOnItsOwnAndSaysNoError) {
    ZweiKarten k(64 << 20, 16 << 20);
    if (!k.laufwerk.ok()) GTEST_SKIP() << k.laufwerk.why();
    ASSERT_TRUE(k.mit_uebergaben()) << "the cards or their media could not be made";
    const std::string final_cut = (k.daten / "Final Cut").string();

    ASSERT_TRUE(k.einlegen(k.a)) << k.aufnahme.letzte_karte().dump();
    auto n = k.notices();
    ASSERT_EQ(n.size(), 2u) << ::testing::PrintToString(n);
    EXPECT_EQ(n[0], "FCPXML for A-Cam \u00B7 Card 01 written");
    EXPECT_EQ(k.aufnahme.von("notice")[0].value("ordner", ""), final_cut);
    EXPECT_TRUE(n[1].starts_with("1 clip ready for Premiere Pro and DaVinci Resolve: ")) << n[1];

    k.aufnahme.leeren();
    ASSERT_TRUE(k.einlegen(k.b)) << k.aufnahme.letzte_karte().dump();
    n = k.notices();
    for (const auto& text : n) {
        EXPECT_EQ(text.find("Final Cut:"), std::string::npos) << text;
        EXPECT_EQ(text.find("Premiere/Resolve XML:"), std::string::npos) << text;
        EXPECT_EQ(text.find("not installed"), std::string::npos) << text;
    }
    // Only the sync speaks for this card: that it runs, and what it did.
    ASSERT_EQ(n.size(), 2u) << ::testing::PrintToString(n);
    EXPECT_TRUE(n[0].starts_with("Syncing sound to picture for ")) << n[0];
    EXPECT_EQ(n[1], "1 clip synced with sound (1 by timecode) \u00B7 FCPXML written \u00B7 XML for Premiere and "
                    "Resolve in Videos \u203A zib");
    // Its word of work in progress, which its result ends, both of its card.
    const auto payloads = k.aufnahme.von("notice");
    EXPECT_EQ(payloads[0].value("art", ""), "laeuft");
    EXPECT_EQ(payloads[1].value("art", ""), "");
    for (const auto& p : payloads) {
        EXPECT_EQ(p.value("karte", ""), "Ton \u00B7 Card 01") << p;
        EXPECT_EQ(p.value("arbeit", ""), "tonabgleich") << p;
    }
    EXPECT_EQ(payloads[1].value("ordner", ""), final_cut);
    // Nothing of the recorder's card alone in either editor's folder.
    std::vector<std::string> fcpxml;
    for (const auto& e : fs::directory_iterator(k.daten / "Final Cut")) fcpxml.push_back(e.path().filename());
    std::sort(fcpxml.begin(), fcpxml.end());
    ASSERT_EQ(fcpxml.size(), 2u) << ::testing::PrintToString(fcpxml);
    EXPECT_TRUE(fcpxml[0].starts_with("Doku \u2013 A-Cam")) << fcpxml[0];
    EXPECT_TRUE(fcpxml[1].starts_with("Doku \u2013 Synced")) << fcpxml[1];
    std::vector<std::string> xml;
    for (const auto& e : fs::directory_iterator(k.t / "home" / "Videos" / "zib" / "Doku"))
        xml.push_back(e.path().filename());
    std::sort(xml.begin(), xml.end());
    ASSERT_EQ(xml.size(), 2u) << ::testing::PrintToString(xml);
    EXPECT_TRUE(xml[0].starts_with("Doku \u2013 A-Cam")) << xml[0];
    EXPECT_TRUE(xml[1].starts_with("Doku \u2013 Synced")) << xml[1];
}

// Operators' names too long for a file name as they stand: the synced
// documents are written all the same, under names that fit.
TEST(Tonabgleich, LongOperatorNamesGetTheirSyncedDocumentsToo) {
    ZweiKarten k(64 << 20, 16 << 20);
    if (!k.laufwerk.ok()) GTEST_SKIP() << k.laufwerk.why();
    ASSERT_TRUE(k.mit_uebergaben()) << "the cards or their media could not be made";
    const std::string ton(250, 'T');
    k.app->registry.lock()->operators[detect::identify_device(k.a).kennung] = std::string(250, 'A');
    k.app->registry.lock()->operators[detect::identify_device(k.b).kennung] = ton;
    for (const auto& karte : {k.a, k.b}) ASSERT_TRUE(k.einlegen(karte)) << k.aufnahme.letzte_karte().dump();

    const auto n = k.notices();
    for (const auto& satz : n) EXPECT_EQ(satz.find("too long"), std::string::npos) << satz;
    EXPECT_NE(std::find(n.begin(), n.end(), "Syncing sound to picture for " + ton + " \u00B7 Card 01 \u2026"), n.end())
        << ::testing::PrintToString(n);
    EXPECT_NE(std::find(n.begin(), n.end(),
                        "1 clip synced with sound (1 by timecode) \u00B7 FCPXML written \u00B7 XML for Premiere and "
                        "Resolve in Videos \u203A zib"),
              n.end())
        << ::testing::PrintToString(n);
    auto synced = [](const fs::path& ordner) {
        std::vector<fs::path> da;
        if (fs::is_directory(ordner))
            for (const auto& e : fs::directory_iterator(ordner))
                if (e.path().filename().native().starts_with("Doku \u2013 Synced \u00B7 " + std::string(20, 'T')))
                    da.push_back(e.path());
        return da;
    };
    const auto fc = synced(k.daten / "Final Cut");
    ASSERT_EQ(fc.size(), 1u);
    EXPECT_LE(fc[0].filename().native().size(), 255u);
    EXPECT_TRUE(fc[0].filename().native().ends_with(".fcpxml")) << fc[0];
    EXPECT_EQ(test::fcpxml_fehler(fc[0]), "");
    EXPECT_NE(test::lesen(fc[0]).find("<event name=\"Doku \u00B7 Synced \u00B7 " + ton + " Card 01\">"),
              std::string::npos);
    const auto xml = synced(k.t / "home" / "Videos" / "zib" / "Doku");
    ASSERT_EQ(xml.size(), 1u);
    EXPECT_LE(xml[0].filename().native().size(), 255u);
    EXPECT_TRUE(xml[0].filename().native().ends_with(".xml")) << xml[0];
    EXPECT_EQ(test::xml_fehler(xml[0]), "");
    EXPECT_NE(test::lesen(xml[0]).find("<bin><name>Synced \u00B7 " + ton + " Card 01</name>"), std::string::npos);
}

// Gated noise: bursts whose onsets a waveform search can line up.
std::string geraeusch(int seed, double a, double b, double c) {
    return fmt::format("anoisesrc=seed={}:sample_rate=48000:amplitude=0.5,volume='if(gt(sin({}*t)*sin({}*t+1)*sin({}*t+2)"
                       ",0.1),1,0.03)':eval=frame",
                       seed, a, b, c);
}

// Two cards through the real card job: the camera card first, then the
// recorder's.
TEST(Tonabgleich, TwoCardsThroughTheCardJob) {
    ZweiKarten k(256 << 20, 64 << 20);
    if (!k.laufwerk.ok()) GTEST_SKIP() << k.laufwerk.why();
    ASSERT_TRUE(k.karte_a.ok() && k.karte_b.ok());
    const fs::path &t = k.t.path(), &a = k.a, &b = k.b, &daten = k.daten;
    // The recorder: T002 is heard by the camera of A002, which has no
    // timecode and started 7.25 s after the recorder.
    bool ok = wav(b / "T001.wav", um(11, 59, 58), 20, geraeusch(1, 3.1, 1.7, 0.9)) &&
              wav(b / "T002.wav", um(15, 0, 0), 30, geraeusch(2, 7, 2.3, 0.71)) &&
              // 10:00:00:00 at 23.976 is 864000 frames of 1001/24000 s.
              wav(b / "T003.wav", 36036ull * 48000, 10, geraeusch(3, 5.3, 1.1, 0.37)) &&
              video(a / "A001.mov", "12:00:00:00") &&
              test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x36:rate=25", "-ss", "7.25", "-i",
                            (b / "T002.wav").native(), "-t", "8", "-map", "0:v", "-map", "1:a", "-c:v", "mpeg4", "-af",
                            "lowpass=f=3000,highpass=f=120", "-c:a", "aac", "-ac", "1", (a / "A002.mov").native()}) &&
              video(a / "A003.mov", "10:00:00:00", 4, "24000/1001");
    ASSERT_TRUE(ok) << "ffmpeg could not make the test media";

    config::Config c;
    c.final_cut = true;
    c.schnitt_xml = true;
    c.ton_sync = true;
    k.oeffnen(c);
    ASSERT_TRUE(k.einlegen(a)) << k.aufnahme.letzte_karte().dump();
    // Nothing to sync with yet.
    for (const auto& n : k.notices()) EXPECT_EQ(n.find("Sync"), std::string::npos) << n;

    k.aufnahme.leeren();
    ASSERT_TRUE(k.einlegen(b)) << k.aufnahme.letzte_karte().dump();
    // The notices name the card as its tile does; the documents keep the
    // label their names and texts have always had.
    std::string label, titel;
    {
        auto log = k.app->log.lock();
        ASSERT_EQ(log->entries.size(), 2u);
        label = fmt::format("{} Card {:02}", log->entries[1].operator_, log->entries[1].card_no);
        titel = fmt::format("{} \u00B7 Card {:02}", log->entries[1].operator_, log->entries[1].card_no);
    }
    const auto n = k.notices();
    EXPECT_NE(std::find(n.begin(), n.end(), "Syncing sound to picture for " + titel + " \u2026"), n.end())
        << ::testing::PrintToString(n);
    EXPECT_NE(std::find(n.begin(), n.end(),
                        "3 clips synced with sound (2 by timecode, 1 by waveform) \u00B7 FCPXML written \u00B7 XML "
                        "for Premiere and Resolve in Videos \u203A zib"),
              n.end())
        << ::testing::PrintToString(n);

    auto log = json_strikt::als_json(test::lesen(daten / "log.json"));
    ASSERT_TRUE(log);
    std::map<std::string, std::string> sync;
    for (const auto& e : (*log)["entries"])
        for (const auto& cl : e["clips"]) sync[cl["name"]] = cl["sync"];
    EXPECT_EQ(sync["A001.mov"], "T001.wav \u00B7 timecode");
    EXPECT_EQ(sync["A002.mov"], "T002.wav \u00B7 waveform");
    EXPECT_EQ(sync["A003.mov"], "T003.wav \u00B7 timecode");
    EXPECT_EQ(sync["T001.wav"], "A001.mov \u00B7 timecode");
    EXPECT_EQ(sync["T002.wav"], "A002.mov \u00B7 waveform");
    EXPECT_EQ(sync["T003.wav"], "A003.mov \u00B7 timecode");

    const fs::path fcpxml = daten / "Final Cut" / ("Doku \u2013 Synced \u00B7 " + label + ".fcpxml");
    EXPECT_EQ(test::fcpxml_fehler(fcpxml), "");
    const std::string fc = test::lesen(fcpxml);
    // A002: the recorder started 7.25 s before the camera, found within a
    // few milliseconds through the camera's AAC.
    std::smatch m;
    const std::regex t002("<asset-clip ref=\"w1\" lane=\"-1\" offset=\"0s\" name=\"T002\" start=\"(\\d+)/48000s\"");
    ASSERT_TRUE(std::regex_search(fc, m, t002)) << fc;
    EXPECT_NEAR(std::stod(m[1]), 15 * 3600 * 48000.0 + 7.25 * 48000, 240);
    // A003 at offset 0: the sound from the video's first frame, 0 s in.
    EXPECT_NE(fc.find("<asset-clip ref=\"w2\" lane=\"-1\" offset=\"864864000/24000s\" name=\"T003\" "
                      "start=\"1729728000/48000s\""),
              std::string::npos)
        << fc;
    const fs::path xml = t / "home" / "Videos" / "zib" / "Doku" / ("Doku \u2013 Synced \u00B7 " + label + ".xml");
    EXPECT_EQ(test::xml_fehler(xml), "");
    const std::string x = test::lesen(xml);
    EXPECT_NE(x.find("<name>A002.mov + T002.wav</name>"), std::string::npos);
    // 7.25 s into T002 is frame 181.25 at 25 fps.
    EXPECT_NE(x.find("<clipitem id=\"st1-1\"><name>T002.wav</name><duration>750</duration><rate><timebase>25</timebase>"
                     "<ntsc>FALSE</ntsc></rate><start>0</start><end>200</end><in>181</in><out>381</out>"),
              std::string::npos)
        << x;
}

}  // namespace
}  // namespace zib
