// Pairing videos with sound files: by timecode on records made here, and by
// waveform on sound made here by ffmpeg.
#include "media/paarung.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <bit>
#include <random>

#include "hilfen.h"
#include "kind.h"
#include "platform/process.h"

namespace zib::tonsync {
namespace {

namespace fs = std::filesystem;

Medium medium(std::string datei, std::optional<double> start, double dauer,
              std::optional<std::string> tag = std::nullopt) {
    Medium m;
    m.datei = std::move(datei);
    m.start = start;
    m.dauer = dauer;
    m.tag = std::move(tag);
    return m;
}

struct TimecodeFall {
    const char* name;
    Medium video;
    std::vector<Medium> sounds;
    std::optional<std::string> partner;  // the sound file's path, or no pair
    double versatz = 0;
    double wert = 0;
};

TEST(PerTimecode, OverlapsMinimumsTiesAndDays) {
    const double zehn = 36000;  // 10:00:00:00
    const std::vector<TimecodeFall> faelle = {
        {"overlap of 5 s", medium("v", zehn, 10), {medium("a", zehn - 10, 15)}, "a", -10, 5},
        {"1.5 s video, 0.74 s overlap", medium("v", zehn, 1.5), {medium("a", zehn + 0.76, 10)}, std::nullopt},
        {"1.5 s video, 0.75 s overlap", medium("v", zehn, 1.5), {medium("a", zehn + 0.75, 10)}, "a", 0.75, 0.75},
        {"20 s video, 0.99 s overlap", medium("v", zehn, 20), {medium("a", zehn + 19.01, 10)}, std::nullopt},
        {"20 s video, 1 s overlap", medium("v", zehn, 20), {medium("a", zehn + 19, 10)}, "a", 19, 1},
        {"largest overlap wins",
         medium("v", zehn, 10),
         {medium("a", zehn - 5, 10), medium("b", zehn - 2, 10), medium("c", zehn + 6, 10)},
         "b", -2, 8},
        {"a tie goes to the later file",
         medium("v", zehn, 10),
         {medium("a", zehn - 1, 20), medium("b", zehn - 2, 30), medium("c", zehn + 20, 5)},
         "b", -2, 10},
        {"another day never pairs", medium("v", zehn, 10, "2024-05-17"),
         {medium("a", zehn, 10, "2024-05-18")}, std::nullopt},
        {"a sound file without a day pairs", medium("v", zehn, 10, "2024-05-17"),
         {medium("a", zehn, 10, "2024-05-18"), medium("b", zehn + 1, 10)}, "b", 1, 9},
        {"a video without a day pairs with any day", medium("v", zehn, 10),
         {medium("a", zehn, 10, "2024-05-18")}, "a", 0, 10},
        {"touching is no overlap", medium("v", zehn, 10), {medium("a", zehn + 10, 10)}, std::nullopt},
        {"sound without timecode", medium("v", zehn, 10), {medium("a", std::nullopt, 10)}, std::nullopt},
        {"video without timecode", medium("v", std::nullopt, 10), {medium("a", zehn, 10)}, std::nullopt},
        {"no sound files", medium("v", zehn, 10), {}, std::nullopt},
        // A video without duration pairs only with a sound file running when
        // it began, not with whatever comes last.
        {"no duration, start outside every file", medium("v", zehn, 0),
         {medium("a", zehn - 100, 50), medium("b", zehn + 100, 50)}, std::nullopt},
        {"no duration, start inside the first file", medium("v", zehn, 0),
         {medium("a", zehn - 10, 50), medium("b", zehn + 100, 50)}, "a", -10, 0},
        {"no duration, start at the file's end", medium("v", zehn, 0), {medium("a", zehn - 50, 50)},
         std::nullopt},
        {"no duration, start at the file's start", medium("v", zehn, 0), {medium("a", zehn, 50)}, "a", 0, 0},
        {"no duration against a file without duration", medium("v", zehn, 0), {medium("a", zehn, 0)},
         std::nullopt},
        {"negative duration counts as none", medium("v", zehn, -5), {medium("a", zehn + 100, 50)}, std::nullopt},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        auto p = per_timecode(f.video, f.sounds);
        ASSERT_EQ(p.has_value(), f.partner.has_value());
        if (!p) continue;
        EXPECT_EQ(p->audio.datei, fs::path(*f.partner));
        EXPECT_EQ(p->video, f.video);
        EXPECT_NEAR(p->versatz, f.versatz, 1e-9);
        EXPECT_NEAR(p->wert, f.wert, 1e-9);
        EXPECT_EQ(p->methode, 0);
    }
}

medien::Werkzeuge ohne_ffmpeg(const fs::path& leer) {
    medien::Werkzeuge w = medien::standard();
    w.ordner = {leer};
    return w;
}

TEST(Finden, TimecodePairsSortedByPathAndNothingElseWithoutDecoder) {
    test::TempDir tmp;
    const auto w = ohne_ffmpeg(tmp.path());
    EXPECT_FALSE(kann_dekodieren(w));
    const double zehn = 36000;
    const std::vector<Medium> videos = {medium("/k/B001.mov", zehn, 10), medium("/k/A001.mov", zehn + 20, 10),
                                        medium("/k/a/C001.mov", std::nullopt, 10),
                                        medium("/k/Z001.mov", zehn + 1000, 10)};
    const std::vector<Medium> sounds = {medium("/t/1.wav", zehn - 5, 60)};
    auto paare = finden(videos, sounds, w);
    ASSERT_EQ(paare.size(), 2u);
    EXPECT_EQ(paare[0].video.datei, "/k/A001.mov");
    EXPECT_EQ(paare[1].video.datei, "/k/B001.mov");
    EXPECT_NEAR(paare[0].versatz, -25, 1e-9);
    EXPECT_TRUE(finden({}, sounds, w).empty());
    EXPECT_TRUE(finden(videos, {}, w).empty());
}

TEST(Pcm16, BytePairsLittleEndian) {
    const std::vector<std::pair<std::string, Samples>> faelle = {
        {"", {}},
        {std::string("\x01", 1), {}},
        {std::string("\x01\x02", 2), {0x0201}},
        {std::string("\xff\xff\x00\x80\x07", 5), {-1, -32768}},
    };
    for (const auto& [bytes, erwartet] : faelle) EXPECT_EQ(pcm16(bytes), erwartet) << bytes.size();
}

// Samples whose 8-sample blocks have the given absolute means.
Samples bloecke(const std::vector<int>& mittel) {
    Samples s;
    for (int m : mittel)
        for (int i = 0; i < 8; ++i) s.push_back(static_cast<std::int16_t>(i % 2 ? m : -m));
    return s;
}

TEST(Huellkurve, OnsetsAgainstTenBlocksBeforeAndTheFirstBlock) {
    // Block 0 loud: the first ten blocks rise only against it, so block 3
    // counts only what it has above block 0. Block 12 rises against block 2.
    std::vector<int> mittel(30, 0);
    mittel[0] = 100;
    mittel[3] = 200;
    mittel[12] = 100;
    mittel[22] = 100;  // block 12 stands ten before: no rise
    std::vector<double> d(30, 0.0);
    d[3] = std::log(201.0f) - std::log(101.0f);
    d[12] = std::log(101.0f);
    const double mu = std::accumulate(d.begin(), d.end(), 0.0) / 30;
    double q = 0;
    for (double x : d) q += (x - mu) * (x - mu);
    const double sigma = std::sqrt(q / 30);

    auto k = huellkurve(bloecke(mittel));
    ASSERT_EQ(k.size(), 30u);
    for (std::size_t j = 0; j < 30; ++j) EXPECT_NEAR(k[j], (d[j] - mu) / sigma, 1e-4) << j;
}

TEST(Huellkurve, LengthsAndSilence) {
    EXPECT_TRUE(huellkurve({}).empty());
    EXPECT_EQ(huellkurve(Samples(8001, 5)).size(), 1001u);
    EXPECT_EQ(huellkurve(Samples(8000, 5)).size(), 1000u);
    // Silence has no onsets: zeros, not a division by zero.
    for (float x : huellkurve(Samples(16000, 0))) ASSERT_EQ(x, 0.0f);
}

Huellkurve zufall_kurve(std::size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::normal_distribution<float> nd;
    Huellkurve k(n);
    for (auto& x : k) x = nd(g);
    return k;
}

TEST(Vergleichen, EnoughLagsAndRequiredOverlap) {
    // Equal lengths n need an overlap of n / 2 but at least 1000: 1004 values
    // leave nine lags (|L| <= 4), 1005 leave eleven.
    for (auto [n, da] : {std::pair{999u, false}, std::pair{1004u, false}, std::pair{1005u, true},
                         std::pair{2000u, true}}) {
        auto k = zufall_kurve(n, n);
        auto e = vergleichen(k, k);
        ASSERT_EQ(e.has_value(), da) << n;
        if (e) {
            EXPECT_EQ(e->lag, 0) << n;
            EXPECT_NEAR(e->r, 1.0, 1e-6) << n;
        }
    }

    // 1000 against 5000: only lags with the whole video inside the sound
    // file score. The video's last 600 values open the sound file (lag
    // -400, too little overlap); the whole video stands at 3000 in a weaker
    // copy.
    auto v = zufall_kurve(1000, 1);
    auto a = zufall_kurve(5000, 2);
    for (std::size_t i = 0; i < 600; ++i) a[i] = 10 * v[400 + i];
    for (std::size_t i = 0; i < 1000; ++i) a[3000 + i] = 0.5f * a[3000 + i] + v[i];
    auto e = vergleichen(v, a);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->lag, 3000);
    EXPECT_GT(e->r, 0.8);
}

TEST(PerWelle, CorrelationOfExactlyPointThreeQualifies) {
    // Integer envelopes whose Pearson correlation at lag 0 is 60 / 200 (or
    // 58 / 200): 200 values of +-1 in the video, the sound file shares 60
    // (58) of them and has its other energy where no scored lag reaches.
    auto kurven = [](int geteilt) {
        std::mt19937 g(11);
        std::vector<float> vorzeichen(200);
        for (int i = 0; i < 200; ++i) vorzeichen[static_cast<std::size_t>(i)] = i % 2 ? 1.0f : -1.0f;
        std::shuffle(vorzeichen.begin(), vorzeichen.end(), g);
        Huellkurve v(2000, 0.0f), a(2000, 0.0f);
        std::copy(vorzeichen.begin(), vorzeichen.end(), v.begin());
        int plus = 0, minus = 0;
        for (std::size_t i = 0; i < 200 && plus + minus < geteilt; ++i) {
            int& zahl = v[i] > 0 ? plus : minus;
            if (zahl < geteilt / 2) {
                a[i] = v[i];
                ++zahl;
            }
        }
        std::vector<float> rest(static_cast<std::size_t>(200 - geteilt));
        for (std::size_t i = 0; i < rest.size(); ++i) rest[i] = i % 2 ? 1.0f : -1.0f;
        std::shuffle(rest.begin(), rest.end(), g);
        std::copy(rest.begin(), rest.end(), a.begin() + 1800);
        return std::pair{v, a};
    };
    const Medium video = medium("v.mov", std::nullopt, 2);
    for (auto [geteilt, r, paart] : {std::tuple{60, 0.3, true}, std::tuple{58, 0.29, false}}) {
        auto [v, a] = kurven(geteilt);
        auto e = vergleichen(v, a);
        ASSERT_TRUE(e);
        ASSERT_EQ(e->lag, 0);
        ASSERT_EQ(e->r, r);
        auto p = per_welle(video, v, {{medium("a.wav", std::nullopt, 2), a}});
        ASSERT_EQ(p.has_value(), paart) << geteilt;
        if (p) {
            EXPECT_EQ(p->wert, 0.3);
            EXPECT_EQ(p->methode, 1);
            EXPECT_EQ(p->versatz, 0);
        }
    }
}

TEST(PerWelle, HighestCorrelationTheLaterOnATieAndTheDayRule) {
    auto v = zufall_kurve(3000, 5);
    Huellkurve gleich(6000);
    auto rauschen = zufall_kurve(6000, 6);
    for (std::size_t i = 0; i < 6000; ++i) gleich[i] = rauschen[i];
    for (std::size_t i = 0; i < 3000; ++i) gleich[1500 + i] = v[i];
    Huellkurve schwach = gleich;
    for (std::size_t i = 0; i < 3000; ++i) schwach[1500 + i] = v[i] + 0.7f * rauschen[i];
    const Medium video = medium("v.mov", std::nullopt, 3, "2024-05-17");
    const std::vector<Kandidat> kandidaten = {{medium("a.wav", std::nullopt, 6), gleich},
                                              {medium("b.wav", std::nullopt, 6), gleich},
                                              {medium("c.wav", std::nullopt, 6), schwach},
                                              {medium("d.wav", std::nullopt, 6, "2024-05-18"), gleich}};
    auto p = per_welle(video, v, kandidaten);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->audio.datei, "b.wav");
    EXPECT_NEAR(p->wert, 1.0, 1e-6);
    EXPECT_NEAR(p->versatz, -1.5, 1e-9);
    EXPECT_FALSE(per_welle(video, v, {}));
}

// ---- Real sound, decoded by ffmpeg ------------------------------------------

bool ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = platform::run(argv, {.timeout = std::chrono::minutes(2)});
    return r && r->ok();
}

// Raw 16-bit little-endian mono as a file ffmpeg then wraps.
std::string roh(const Samples& s) {
    std::string b(s.size() * 2, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto u = static_cast<std::uint16_t>(s[i]);
        b[2 * i] = static_cast<char>(u & 0xff);
        b[2 * i + 1] = static_cast<char>(u >> 8);
    }
    return b;
}

// Sound with something to find: bursts of noise at irregular times over
// quiet noise, 48 kHz.
Samples szene(double sekunden, unsigned seed) {
    std::mt19937 g(seed);
    std::normal_distribution<float> nd;
    std::uniform_real_distribution<double> pause(0.05, 0.4), laenge(0.03, 0.25), laut(0.1, 0.9);
    const auto n = static_cast<std::size_t>(sekunden * 48000);
    Samples s(n);
    double t = 0;
    std::vector<std::tuple<std::size_t, std::size_t, double>> stoesse;
    while (t < sekunden) {
        t += pause(g);
        const double l = laenge(g);
        stoesse.emplace_back(static_cast<std::size_t>(t * 48000), static_cast<std::size_t>((t + l) * 48000), laut(g));
        t += l;
    }
    for (auto& x : s) x = static_cast<std::int16_t>(std::clamp(nd(g) * 100.0f, -32767.0f, 32767.0f));
    for (auto [von, bis, pegel] : stoesse)
        for (std::size_t i = von; i < std::min(bis, n); ++i)
            s[i] = static_cast<std::int16_t>(std::clamp(nd(g) * 8000.0f * static_cast<float>(pegel), -32767.0f, 32767.0f));
    return s;
}

bool wav_aus(const fs::path& ziel, const Samples& s, int rate, const fs::path& roh_datei) {
    test::schreiben(roh_datei, roh(s));
    return ffmpeg({"-f", "s16le", "-ar", std::to_string(rate), "-ac", "1", "-i", roh_datei.string(), "-c:a",
                   "pcm_s16le", ziel.string()});
}

class Welle : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto f = test::fehlt({"ffmpeg"})) GTEST_SKIP() << *f << " is missing";
    }
    test::TempDir tmp;
};

TEST_F(Welle, EightThousandSamplesAreTooFew) {
    for (auto [n, laenge] : {std::pair{8000u, 0u}, std::pair{8001u, 1001u}}) {
        const auto wav = tmp / ("s" + std::to_string(n) + ".wav");
        ASSERT_TRUE(wav_aus(wav, Samples(n, 1000), 8000, tmp / "roh"));
        auto s = samples(wav);
        auto k = huellkurve_von(wav, 1);
        ASSERT_EQ(s.has_value(), laenge > 0) << n;
        ASSERT_EQ(k.has_value(), laenge > 0) << n;
        if (laenge) {
            EXPECT_EQ(s->size(), n);
            EXPECT_EQ(k->size(), laenge);
            EXPECT_EQ(*k, huellkurve(*s));
        }
    }
}

TEST_F(Welle, VideoTwoAndAHalfSecondsAfterItsSoundFile) {
    const auto ton = szene(20, 3);
    const auto wav = tmp / "T001.WAV";
    ASSERT_TRUE(wav_aus(wav, ton, 48000, tmp / "roh"));
    // The camera's own sound from 2.5 s on, as AAC in a QuickTime file.
    const auto mov = tmp / "A001.MOV";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25", "-ss", "2.5", "-i", wav.string(), "-t",
                        "8", "-map", "0:v", "-map", "1:a", "-c:v", "mpeg4", "-c:a", "aac", "-b:a", "96k",
                        mov.string()}));
    // An unrelated recording and a silent one.
    const auto anders = tmp / "T002.WAV";
    ASSERT_TRUE(wav_aus(anders, szene(20, 4), 48000, tmp / "roh"));
    const auto still = tmp / "T003.WAV";
    ASSERT_TRUE(wav_aus(still, Samples(20 * 48000, 0), 48000, tmp / "roh"));

    // A second camera on the other recording, from 11.2 s, as AAC in MP4.
    const auto mp4 = tmp / "B001.MP4";
    ASSERT_TRUE(ffmpeg({"-ss", "11.2", "-i", anders.string(), "-t", "5", "-c:a", "aac", mp4.string()}));

    Medium video = medium(mov.string(), std::nullopt, 8);
    video.kanaele = 1;
    Medium zweites = medium(mp4.string(), std::nullopt, 5);
    zweites.rate = 48000;
    const std::vector<Medium> sounds = {medium(wav.string(), std::nullopt, 20), medium(anders.string(), std::nullopt, 20),
                                        medium(still.string(), std::nullopt, 20)};
    auto paare = finden({zweites, video}, sounds);
    ASSERT_EQ(paare.size(), 2u);
    EXPECT_EQ(paare[0].video.datei, mov);
    EXPECT_EQ(paare[0].audio.datei, wav);
    EXPECT_EQ(paare[0].methode, 1);
    EXPECT_NEAR(paare[0].versatz, -2.5, 0.0015);
    EXPECT_GT(paare[0].wert, 0.5);
    EXPECT_EQ(paare[1].audio.datei, anders);
    EXPECT_NEAR(paare[1].versatz, -11.2, 0.0015);

    // The same through the one-video search, and each part alone.
    auto v = huellkurve_von(mov, 8);
    auto a = huellkurve_von(wav, 20);
    ASSERT_TRUE(v && a);
    auto e = vergleichen(*v, *a);
    ASSERT_TRUE(e);
    EXPECT_NEAR(static_cast<double>(e->lag), 2500, 1.5);
    std::vector<Kandidat> kandidaten;
    for (const auto& s : sounds) kandidaten.push_back({s, *huellkurve_von(s.datei, s.dauer)});
    // The search over all files on all cores finds what one video at a
    // time finds.
    auto p = per_welle(video, kandidaten);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, paare[0]);
    auto p2 = per_welle(zweites, kandidaten);
    ASSERT_TRUE(p2);
    EXPECT_EQ(*p2, paare[1]);

    // Silence never pairs: neither as the sound file nor as the video.
    for (float x : kandidaten[2].kurve) ASSERT_EQ(x, 0.0f);
    auto gegen_still = vergleichen(*v, kandidaten[2].kurve);
    ASSERT_TRUE(gegen_still);
    EXPECT_EQ(gegen_still->r, 0);
    EXPECT_FALSE(per_welle(video, {kandidaten[1], kandidaten[2]}));
    EXPECT_FALSE(per_welle(medium(still.string(), std::nullopt, 20), kandidaten));

    // A video paired by timecode is not searched by waveform, even where the
    // waveform would pick another file.
    Medium mit_tc = video;
    mit_tc.start = 36000;
    Medium tc_ton = sounds[1];
    tc_ton.start = 36000 - 1;
    auto tc = finden({mit_tc}, {sounds[0], tc_ton});
    ASSERT_EQ(tc.size(), 1u);
    EXPECT_EQ(tc[0].methode, 0);
    EXPECT_EQ(tc[0].audio.datei, anders);

    // A video with neither sound facts nor a duration is not tried.
    EXPECT_TRUE(finden({medium(mov.string(), std::nullopt, 0)}, sounds).empty());

    // Without ffmpeg nothing is decoded and nothing pairs by waveform.
    const auto w = ohne_ffmpeg(tmp / "leer");
    EXPECT_FALSE(samples(wav, w));
    EXPECT_FALSE(huellkurve_von(wav, 20, w));
    EXPECT_FALSE(per_welle(video, kandidaten, w));
    EXPECT_TRUE(finden({video}, sounds, w).empty());
}

TEST_F(Welle, ALongRecordingIsDecodedUpToTheCap) {
    // 8 kHz silence ten seconds longer than the cap.
    const auto lang = tmp / "lang.wav";
    const std::string dauer = std::to_string(static_cast<int>(max_dekodiert_sekunden) + 10);
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", dauer, "-c:a", "pcm_s16le",
                        lang.string()}));
    auto k = huellkurve_von(lang, 0);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->size(), static_cast<std::size_t>(max_dekodiert_sekunden * 1000));
    auto s = samples(lang);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->size(), static_cast<std::size_t>(max_dekodiert_sekunden * 8000));
    // Two envelopes of the longest length fit the largest transform.
    EXPECT_LE(std::bit_ceil(2 * k->size()), max_fft);
}

}  // namespace
}  // namespace zib::tonsync
