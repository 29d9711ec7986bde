// The synced documents: where a pair's sound sits on its video, the synced
// editing XML and the synced FCPXML, built from pairs as the sound sync
// hands them over and checked by xmllint.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "hilfen.h"
#include "medien_hilfen.h"
#include "media/finalcut.h"
#include "media/schnitt.h"
#include "media/tonsync.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

finalcut::Clip video(fs::path pfad, std::uint64_t frames, std::uint64_t num = 1, std::uint64_t den = 25,
                     std::uint64_t start = 0) {
    finalcut::Clip c;
    c.pfad = std::move(pfad);
    c.frame_num = num;
    c.frame_den = den;
    c.dauer_frames = frames;
    c.start_frames = start;
    c.kanaele = 2;
    return c;
}

// versatz is in seconds and counts from the video's start: 2 means the sound begins two seconds
// after the picture, -1.3 that it was already running. dauer and start are seconds too, start
// being the sound's own timecode; nullopt means it has none. Passing 0 for kanaele or rate
// exercises the fallbacks of the writers. methode 0 comes out as "timecode" in the FCPXML keyword,
// 1 as "waveform".
tonsync::Paar paar(const fs::path& v, const fs::path& a, double versatz, double dauer, std::uint32_t kanaele = 2,
                   std::uint32_t rate = 48000, std::optional<double> start = std::nullopt, std::uint8_t methode = 0) {
    tonsync::Paar p;
    p.video.datei = v;
    p.audio.datei = a;
    p.audio.dauer = dauer;
    p.audio.kanaele = kanaele;
    p.audio.rate = rate;
    p.audio.start = start;
    p.versatz = versatz;
    p.methode = methode;
    return p;
}

// Steps on by one character after a hit, so overlapping hits would count separately. The tags
// searched for here cannot overlap themselves, which makes the result the plain number of
// elements.
std::size_t zaehlen(const std::string& text, const std::string& was) {
    std::size_t n = 0;
    for (auto i = text.find(was); i != std::string::npos; i = text.find(was, i + 1)) ++n;
    return n;
}

TEST(SyncLage, FrameWhereTheSoundBeginsAndHowLongBothRun) {
    struct Fall {
        const char* was;
        std::uint64_t num, den, frames;
        double versatz, dauer;
        std::uint64_t k;
        double in;
        std::uint64_t laenge;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Two rows bound the rounding slack. In doubles 0.28 * 25 comes out slightly above 7, and a
    // bare ceil would give 8; yet 0.0400000001 s, 2.5e-9 of a frame past frame 1, must still move
    // on to frame 2. Where nothing overlaps, laenge is 0 while k and in keep their computed
    // values, such as 275 for a sound that starts at 11 s.
    const Fall faelle[] = {
        {"sound 2 s later", 1, 25, 250, 2, 20, 50, 0, 200},
        {"sound 2.5 s later: frame 63, 0.02 s in", 1, 25, 250, 2.5, 20, 63, 0.02, 187},
        {"sound 1.3 s earlier", 1, 25, 250, -1.3, 20, 0, 1.3, 250},
        {"sound 1 s earlier, ends first", 1, 25, 250, -1, 5, 0, 1, 100},
        {"0.28 s is frame 7, not 8", 1, 25, 250, 0.28, 20, 7, 0, 243},
        {"exactly one frame", 1, 25, 250, 0.04, 20, 1, 0, 249},
        {"a hair after one frame", 1, 25, 250, 0.0400000001, 20, 2, 0.04 - 0.0000000001, 248},
        {"sound over before the video starts", 1, 25, 250, -30, 20, 0, 30, 0},
        {"sound starts after the video ends", 1, 25, 250, 11, 20, 275, 0, 0},
        {"less than a frame of sound", 1, 25, 250, 1, 0.03, 25, 0, 0},
        {"no offset at all", 1, 25, 250, nan, 20, 0, nan, 0},
        {"23.976: 1 s later is frame 24", 1001, 24000, 240, 1, 20, 24, 24 * 1001.0 / 24000 - 1, 216},
    };
    for (const auto& f : faelle) {
        // Names the row in a failure message, since all rows share the same three checks.
        SCOPED_TRACE(f.was);
        auto l = finalcut::lage(video("/v.mov", f.frames, f.num, f.den), paar("/v.mov", "/a.wav", f.versatz, f.dauer));
        EXPECT_EQ(l.k, f.k);
        EXPECT_EQ(l.laenge, f.laenge);
        // NaN is unequal to itself, so EXPECT_NEAR could not pass for the row without an offset;
        // there k = 0 and laenge = 0 carry the check.
        if (!std::isnan(f.in)) {
            EXPECT_NEAR(l.in, f.in, 1e-9);
        }
    }
}

// The synced editing XML of the examples, one document for all of them.
struct XmlFall : ::testing::Test {
    TempDir t;
    std::string doc;
    // Builds the document, keeps it in doc for hat() and the counts, and has it checked as XML. A
    // second call in one test replaces the first document, so checks have to follow the call they
    // belong to. The project name carries outer spaces on purpose, as the bin is expected to be
    // trimmed.
    std::string schreiben(const std::vector<tonsync::Paar>& paare, const std::vector<finalcut::Clip>& videos) {
        doc = schnitt::sync_xmeml(" Doku ", "Synced \u00B7 B-Cam Card 07", paare, videos);
        test::schreiben(t / "sync.xml", doc);
        EXPECT_EQ(test::xml_fehler(t / "sync.xml"), "") << doc;
        return doc;
    }
    // Looks in the document of the latest schreiben(); before the first call doc is empty and any
    // non-empty text is absent.
    bool hat(const std::string& s) const { return doc.find(s) != std::string::npos; }
};

// Six pairs, five of them written. Pair 4 has its sound start at 10.5 s, beyond the ten seconds of
// its video, so nothing overlaps and it drops out. Pairs 0 and 3 share 1.wav to test
// back-references, and pair 2 combines twelve channels, rate 0 and a timecode.
TEST_F(XmlFall, InPointsLengthsAndChannelsOfTheExamples) {
    const std::vector<finalcut::Clip> videos = {video("/k/a.mov", 250), video("/k/b.mov", 250),
                                                video("/k/c.mov", 250), video("/k/d.mov", 250),
                                                video("/k/e.mov", 250), video("/k/f.mov", 250)};
    schreiben({paar("/k/a.mov", "/t/1.wav", 2, 20, 2),
               paar("/k/b.mov", "/t/2.wav", -1.3, 20, 0),
               paar("/k/c.mov", "/t/3.wav", 0.0400000001, 20, 12, 0, 36000.0),
               paar("/k/d.mov", "/t/1.wav", 0.04, 20, 2),
               paar("/k/e.mov", "/t/5.wav", 10.5, 0.2),
               paar("/k/f.mov", "/t/6.wav", 0, 20, 2, 48000, std::nullopt, 1)},
              videos);
    struct Fall {
        const char* was;
        std::string text;
        // False turns the row round: the text must not occur in the document.
        bool da = true;
    };
    // In and out are whole frames of the sound here. For -1.3 s, 32.5 frames become in = 33, and
    // 33 + 250 gives out = 283. The duration 500 is the full 20 s sound at 25 fps, not the part
    // used. In the overall sequence the written pairs follow each other without a gap for the
    // skipped one: pair 3 begins at 750, so its sound with k = 1 sits at 751, and pair 5 begins at
    // 1000.
    const std::vector<Fall> faelle = {
        {"2 s later: 50-250, in 0, out 200",
         "<clipitem id=\"st1-0\"><name>1.wav</name><duration>500</duration><rate><timebase>25</timebase><ntsc>FALSE"
         "</ntsc></rate><start>50</start><end>250</end><in>0</in><out>200</out><file id=\"tfile-0\">"},
        {"1.3 s earlier: 0-250, in 33, out 283", "<start>0</start><end>250</end><in>33</in><out>283</out>"},
        {"0 channels: one recorder item", "<clipitem id=\"st1-1\""},
        {"0 channels: no second one", "<clipitem id=\"st2-1\"", false},
        {"0.0400000001: k = 2", "<clipitem id=\"st1-2\"><name>3.wav</name><duration>500</duration><rate><timebase>25"
                                "</timebase><ntsc>FALSE</ntsc></rate><start>2</start><end>250</end>"},
        {"12 channels: eight items", "<clipitem id=\"st8-2\""},
        {"12 channels: not nine", "<clipitem id=\"st9-2\"", false},
        {"12 channels declared, rate 0 as 48000",
         "<samplerate>48000</samplerate></samplecharacteristics><channelcount>12</channelcount>"},
        {"the sound's timecode", "<string>10:00:00:00</string><frame>900000</frame>"},
        {"0.04: k = 1", "<clipitem id=\"st1-3\"><name>1.wav</name><duration>500</duration><rate><timebase>25"
                        "</timebase><ntsc>FALSE</ntsc></rate><start>1</start><end>250</end><in>0</in><out>249</out>"
                        "<file id=\"tfile-0\"/>"},
        {"a sound file that ends before its frame: no sequence", "<sequence id=\"sync-4\"", false},
        {"nor a file element", "tfile-4", false},
        {"the ids keep their places", "<sequence id=\"sync-5\"><name>f.mov + 6.wav</name>"},
        {"camera sound by back-reference", "<clipitem id=\"ska2-0\"><name>a.mov</name><duration>250</duration><rate>"
                                           "<timebase>25</timebase><ntsc>FALSE</ntsc></rate><start>0</start><end>250"
                                           "</end><in>0</in><out>250</out><file id=\"vfile-0\"/><sourcetrack>"},
        {"overall: the fifth written pair at 1000",
         "<clipitem id=\"av-5\"><name>f.mov</name><duration>250</duration><rate><timebase>25</timebase><ntsc>FALSE"
         "</ntsc></rate><start>1000</start><end>1250</end><in>0</in><out>250</out><file id=\"vfile-5\"/>"},
        {"overall: recorder items shifted by their place", "<clipitem id=\"at1-3\"><name>1.wav</name><duration>500"
                                                         "</duration><rate><timebase>25</timebase><ntsc>FALSE</ntsc>"
                                                         "</rate><start>751</start><end>1000</end>"},
        {"overall: five pairs end to end", "all synced clips</name><duration>1250</duration>"},
        {"bins: project trimmed, then the label",
         "<bin><name>Doku</name><children>\n<bin><name>Synced \u00B7 B-Cam Card 07</name><children>\n"},
    };
    for (const auto& f : faelle) EXPECT_EQ(hat(f.text), f.da) << f.was << "\n" << f.text;
    // One full element per file, back-references everywhere else.
    EXPECT_EQ(zaehlen(doc, "<file id=\"tfile-0\">"), 1u);
    // The closing ">" directly after the id matches the full element but not the "/>" of a
    // back-reference, which is how the two are told apart.
    EXPECT_EQ(zaehlen(doc, "<file id=\"vfile-0\">"), 1u);
    // a: its channel 2 and both overall items; d: all four of its items.
    EXPECT_EQ(zaehlen(doc, "<file id=\"tfile-0\"/>"), 3u + 4u);
    // The overall sequence's audio: 2 camera columns and 8 recorder columns.
    auto alle = doc.substr(doc.find("<sequence id=\"sync-alle\""));
    // One video track plus ten audio tracks. The recorder columns follow the widest pair, whose
    // twelve channels are capped at eight. alle reaches to the end of the document, so a further
    // sequence behind this one would upset the count.
    EXPECT_EQ(zaehlen(alle, "<track>"), 1u + 10u);
    // Column 2 holds every pair's recorder channel 1, in order.
    EXPECT_LT(alle.find("id=\"at1-0\""), alle.find("id=\"at1-1\""));
    // The last pair's channel 1 comes before the first pair's channel 2, so the items are written
    // column by column, not pair by pair.
    EXPECT_LT(alle.find("id=\"at1-5\""), alle.find("id=\"at2-0\""));
}

// The two pairs fail for different reasons: the first sound starts at 30 s, long after about 8.3 s
// of video, and the second pair's video is not among the clips.
TEST_F(XmlFall, EverySkippedPairLeavesAnEmptyOverallSequence) {
    schreiben({paar("/k/a.mov", "/t/1.wav", 30, 20), paar("/k/nicht.mov", "/t/1.wav", 0, 20)},
              {video("/k/a.mov", 250, 1001, 30000)});
    // The one clip passed in runs at 30000/1001, yet 25 fps is expected: a skipped pair lends the
    // overall sequence neither rate nor size, and the defaults of 25 fps and 1920x1080 apply. The
    // video keeps one empty track, the audio has none.
    EXPECT_TRUE(hat("<sequence id=\"sync-alle\"><name>Synced \u00B7 B-Cam Card 07 \u2013 all synced clips</name>"
                    "<duration>0</duration><rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate><media><video><format>"
                    "<samplecharacteristics><rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate><width>1920</width>"
                    "<height>1080</height></samplecharacteristics></format><track>\n</track></video><audio></audio>"))
        << doc;
    EXPECT_FALSE(hat("<file"));
}

// The sound starts 100 s before the video and lasts 200 s. In point: 100 * 24000 / 1001 = 2397.6,
// rounded to 2398. The remaining 100 s hold 2397 whole frames, so out = 2398 + 2397 = 4795.
TEST_F(XmlFall, NtscSoundIsPlacedInRealFramesAndNamesKeepEveryByte) {
    // The \xff byte is not valid UTF-8, as a file name on Linux may be. A hex escape swallows all
    // hex digits after it, so the character behind it must not be one; here it is a slash. 864000
    // frames at 24 labels per second read 10:00:00:00.
    auto v = video("/k/Ton & Bild\xff/A<1>.mov", 24000, 1001, 24000, 864000);
    v.drop = false;
    schreiben({paar(v.pfad, "/k/Ton & Bild\xff/\"T\".wav", -100, 200, 2, 96000, 864000.0 * 1001 / 24000)}, {v});
    // 100 s into the sound are 2397.6 frames of 1001/24000 s, not 2400.
    EXPECT_TRUE(hat("<in>2398</in><out>4795</out>")) << doc;
    // The sound's total length: 200 s are 4795.2 frames, cut to whole ones.
    EXPECT_TRUE(hat("<duration>4795</duration>")) << doc;
    // Timebase 24 together with ntsc TRUE stands for 24000/1001; the whole number alone would mean
    // true 24 fps.
    EXPECT_TRUE(hat("<rate><timebase>24</timebase><ntsc>TRUE</ntsc></rate>"));
    // The recorder's start and the camera's label agree: 10:00:00:00.
    EXPECT_EQ(zaehlen(doc, "<string>10:00:00:00</string><frame>864000</frame>"), 2u) << doc;
    EXPECT_TRUE(hat("<name>A&lt;1&gt;.mov</name>"));
    EXPECT_TRUE(hat("<name>&quot;T&quot;.wav</name>"));
    // The path keeps the raw byte as %FF so that the file can still be found, while the visible
    // names may replace it.
    EXPECT_TRUE(hat("<pathurl>file://localhost/k/Ton%20%26%20Bild%FF/A%3C1%3E.mov</pathurl>"));
    EXPECT_TRUE(hat("<sequence id=\"sync-0\"><name>A&lt;1&gt;.mov + &quot;T&quot;.wav</name>"));
    // Names have to be valid UTF-8 inside XML, so a stray byte becomes U+FFFD. \xc3 is the other
    // kind of damage: it opens a two-byte character whose second byte never comes.
    auto u = video("/k/x\xff.mov", 25);
    schreiben({paar(u.pfad, "/k/y\xc3.wav", 0, 20)}, {u});
    EXPECT_TRUE(hat("<name>x\uFFFD.mov + y\uFFFD.wav</name>")) << doc;
}

// The synced FCPXML of the examples, valid against the DTD.
struct FcpxmlFall : ::testing::Test {
    TempDir t;
    std::string doc;
    // Like its XML counterpart, but checked against the DTD by fcpxml_fehler(). The event name
    // starts with a space that the tests expect to find again: unlike the bin name, it is not
    // trimmed.
    void schreiben(const std::vector<tonsync::Paar>& paare, const std::vector<finalcut::Clip>& videos) {
        doc = finalcut::sync_fcpxml(paare, videos, " Doku \u00B7 Synced \u00B7 A&B Card 01");
        test::schreiben(t / "sync.fcpxml", doc);
        EXPECT_EQ(test::fcpxml_fehler(t / "sync.fcpxml"), "") << doc;
    }
    bool hat(const std::string& s) const { return doc.find(s) != std::string::npos; }
};

// Three of the five pairs are written: d has its sound start at 30 s, after the video's end, and e
// has no clip. Pairs 0 and 2 share 1.wav but give it different lengths; the asset takes the 20 s
// of the first, while each clip's length follows its own pair.
TEST_F(FcpxmlFall, SyncClipsOfTheExamples) {
    auto b = video("/k/b.mov", 250, 1, 25, 900000);
    // The different size forces a second format, and zero channels the asset without audio
    // attributes. The start of 900000 frames shows that a connected sound's offset counts in the
    // video's own timecode: frame 7 becomes 900007.
    b.breite = 3840;
    b.hoehe = 2160;
    b.kanaele = 0;
    schreiben({paar("/k/a.mov", "/t/1.wav", 2.5, 20, 2, 48000, 36000.0),
               paar("/k/b.mov", "/t/2.wav", 0.28, 20, 0, 0, std::nullopt, 1),
               paar("/k/c.mov", "/t/1.wav", -1, 5, 2, 48000, 36000.0),
               paar("/k/d.mov", "/t/3.wav", 30, 20),
               paar("/k/e.mov", "/t/4.wav", 0, 20)},
              {video("/k/a.mov", 250), b, video("/k/c.mov", 250), video("/k/d.mov", 250)});
    struct Fall {
        const char* was;
        std::string text;
        bool da = true;
    };
    // Sound starts are counted in samples, finer than frames, so the remainder inside a frame
    // survives: 36000 s * 48000 = 1728000000, plus 0.02 s * 48000 = 960. For the sound that began
    // 1 s earlier, 48000 samples are added, and of its 5 s the remaining 4 s give 100 frames.
    const std::vector<Fall> faelle = {
        {"format of the first video", "    <format id=\"f1\" frameDuration=\"1/25s\" width=\"1920\" height=\"1080\"/>\n"
                                      "    <asset id=\"v0\" name=\"a\" start=\"0s\" duration=\"250/25s\" hasVideo=\"1\" "
                                      "format=\"f1\" hasAudio=\"1\" audioSources=\"1\" audioChannels=\"2\" "
                                      "audioRate=\"48000\">\n      <media-rep kind=\"original-media\" "
                                      "src=\"file:///k/a.mov\"/>\n    </asset>\n"},
        {"sound asset: start in samples",
         "    <asset id=\"w0\" name=\"1\" start=\"1728000000/48000s\" duration=\"960000/48000s\" hasAudio=\"1\" "
         "audioSources=\"1\" audioChannels=\"2\" audioRate=\"48000\">\n      <media-rep kind=\"original-media\" "
         "src=\"file:///t/1.wav\"/>\n    </asset>\n"},
        {"2.5 s later: frame 63 and 960 samples in",
         "    <sync-clip name=\"a + 1\" start=\"0s\" duration=\"250/25s\" format=\"f1\" tcFormat=\"NDF\">\n"
         "      <asset-clip ref=\"v0\" offset=\"0s\" name=\"a\" start=\"0s\" duration=\"250/25s\" format=\"f1\" "
         "tcFormat=\"NDF\">\n        <asset-clip ref=\"w0\" lane=\"-1\" offset=\"63/25s\" name=\"1\" "
         "start=\"1728000960/48000s\" duration=\"187/25s\"/>\n      </asset-clip>\n      <keyword start=\"0s\" "
         "duration=\"250/25s\" value=\"Synced (timecode)\"/>\n    </sync-clip>\n"},
        {"a second size, a second format", "<format id=\"f2\" frameDuration=\"1/25s\" width=\"3840\" height=\"2160\"/>"},
        {"no channels: no audio attributes on the video",
         "<asset id=\"v1\" name=\"b\" start=\"900000/25s\" duration=\"250/25s\" hasVideo=\"1\" format=\"f2\">"},
        {"rate 0 as 48000, 0 channels as 1",
         "<asset id=\"w1\" name=\"2\" start=\"0s\" duration=\"960000/48000s\" hasAudio=\"1\" audioSources=\"1\" "
         "audioChannels=\"1\" audioRate=\"48000\">"},
        {"0.28 s: frame 7 after the video's start, 0 s into the sound",
         "<asset-clip ref=\"w1\" lane=\"-1\" offset=\"900007/25s\" name=\"2\" start=\"0s\" duration=\"243/25s\"/>"},
        {"method word", "value=\"Synced (waveform)\""},
        {"1 s earlier: in at 1 s, until the sound ends",
         "<asset-clip ref=\"w0\" lane=\"-1\" offset=\"0s\" name=\"1\" start=\"1728048000/48000s\" duration=\"100/25s\"/>"},
        {"a shared sound file has one asset", "<asset id=\"w2\"", false},
        {"skipped pairs leave gaps in v", "<asset id=\"v3\"", false},
        {"a video exiftool did not describe", "<asset id=\"v4\"", false},
        {"no sound asset of a skipped pair", "3.wav", false},
        {"the event name", "  <event name=\" Doku \u00B7 Synced \u00B7 A&amp;B Card 01\">\n"},
    };
    for (const auto& f : faelle) EXPECT_EQ(hat(f.text), f.da) << f.was << "\n" << f.text << "\n" << doc;
    EXPECT_EQ(zaehlen(doc, "<sync-clip "), 3u);
    // Two clips point at the one asset of 1.wav, those of pairs 0 and 2.
    EXPECT_EQ(zaehlen(doc, "ref=\"w0\""), 2u);
}

TEST_F(FcpxmlFall, EveryPairSkippedStillMakesAValidDocument) {
    schreiben({paar("/k/a.mov", "/t/1.wav", 30, 20)}, {video("/k/a.mov", 250)});
    // Compared as a whole, so any leftover format or asset of the skipped pair would show.
    EXPECT_EQ(doc, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.10\">\n"
                   "  <resources>\n  </resources>\n  <event name=\" Doku \u00B7 Synced \u00B7 A&amp;B Card 01\">\n"
                   "  </event>\n</fcpxml>\n");
}

// Display names lose the last extension alone, so "A&B\xff.1.mov" keeps its ".1", and ".wav" stays
// whole because its leading dot does not begin an extension. Names are escaped for XML, paths
// percent-encoded byte by byte.
TEST_F(FcpxmlFall, NamesKeepEveryByte) {
    schreiben({paar("/k/A&B\xff.1.mov", "/k/.wav", 0, 20), paar("/k/x\"<>.mov", "/k/T\xc3 1.wav", 0, 20)},
              {video("/k/A&B\xff.1.mov", 250), video("/k/x\"<>.mov", 250)});
    EXPECT_TRUE(hat("name=\"A&amp;B\uFFFD.1\"")) << doc;
    EXPECT_TRUE(hat("src=\"file:///k/A%26B%FF.1.mov\""));
    EXPECT_TRUE(hat("<asset id=\"w0\" name=\".wav\""));
    EXPECT_TRUE(hat("name=\"x&quot;&lt;&gt; + T\uFFFD 1\""));
    EXPECT_TRUE(hat("src=\"file:///k/T%C3%201.wav\""));
}

// Both writers over a real clip read by exiftool, into folders and names
// that come from the user.
TEST(SyncDokumente, WrittenWhereTheyBelongWithTheirErrors) {
    TempDir t;
    fs::path ordner = t / "Karte & Ton\xff";
    fs::create_directories(ordner);
    // Four seconds at 25 fps give 100 frames, and the timecode puts the first at frame 900000. The
    // sound file is not created: what the documents say about it comes from the pair.
    ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x36:rate=25", "-t", "4", "-c:v", "mpeg4",
                              "-timecode", "10:00:00:00", (ordner / "A001.mov").native()}))
        << "ffmpeg could not make the test media";
    medien::Werkzeuge w;
    w.exiftool = {"/usr/bin/exiftool"};
    // The second pair's video does not exist, so one pair is written and one skipped. The sound's
    // timecode, 36001 s, agrees with its offset of 1 s from the video's 10:00:00:00.
    const std::vector<tonsync::Paar> paare = {paar(ordner / "A001.mov", ordner / "T001.wav", 1, 10, 2, 48000, 36001.0),
                                              paar(ordner / "fehlt.mov", ordner / "T001.wav", 0, 10)};

    // This writer takes a folder and forms the file name itself from project and label: outer
    // spaces go, and slashes become "-" so that they cannot open subfolders.
    auto x = schnitt::sync_schreiben(" A/B: C ", "Synced \u00B7 X/Y Card 01", paare, t / "XML", w);
    ASSERT_TRUE(x) << x.error();
    EXPECT_EQ(x->first, t / "XML" / "A-B- C \u2013 Synced \u00B7 X-Y Card 01.xml");
    EXPECT_EQ(x->second, 2u);
    EXPECT_EQ(test::xml_fehler(x->first), "");
    std::string doc = test::lesen(x->first);
    // Starting 1 s in, the sound covers frames 25 to 100 of the video, 75 in all; 250 is its full
    // ten seconds.
    EXPECT_NE(doc.find("<clipitem id=\"st1-0\"><name>T001.wav</name><duration>250</duration><rate><timebase>25"
                       "</timebase><ntsc>FALSE</ntsc></rate><start>25</start><end>100</end><in>0</in><out>75</out>"),
              std::string::npos)
        << doc;
    // The size comes from the real clip, not from the 1920x1080 default.
    EXPECT_NE(doc.find("<width>64</width><height>36</height>"), std::string::npos);
    EXPECT_EQ(doc.find("sync-1"), std::string::npos);

    fs::path ziel = t / "Final Cut" / "A-B- C \u2013 Synced \u00B7 X-Y Card 01.fcpxml";
    // Here the caller passes the finished path, and the event name keeps its slashes since it is
    // not a file name. The folder "Final Cut" does not exist yet and has to be made by the call.
    auto f = finalcut::sync_schreiben(paare, ziel, "A/B: C \u00B7 Synced \u00B7 X/Y Card 01", w);
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ(test::fcpxml_fehler(ziel), "");
    doc = test::lesen(ziel);
    // 900025 is the video's first frame plus the 25 frames of offset, and 36001 * 48000 =
    // 1728048000 is the sound's first sample.
    EXPECT_NE(doc.find("<asset-clip ref=\"w0\" lane=\"-1\" offset=\"900025/25s\" name=\"T001\" "
                       "start=\"1728048000/48000s\" duration=\"75/25s\"/>"),
              std::string::npos)
        << doc;
    // The temp folder's path is compared unencoded, so it must hold no characters that a URL would
    // escape.
    EXPECT_NE(doc.find("src=\"file://" + t.path().native() + "/Karte%20%26%20Ton%FF/A001.mov\""), std::string::npos);

    // No video exiftool can describe: nothing is written.
    const std::vector<tonsync::Paar> keine = {paar(t / "nichts.mov", ordner / "T001.wav", 0, 10)};
    auto xn = schnitt::sync_schreiben("P", "L", keine, t / "leer", w);
    ASSERT_FALSE(xn);
    EXPECT_EQ(xn.error(), "no readable clips");
    auto fn = finalcut::sync_schreiben(keine, t / "leer" / "x.fcpxml", "E", w);
    ASSERT_FALSE(fn);
    EXPECT_EQ(fn.error(), "no clips found that Final Cut can import");
    // Both calls were given a target under this folder, so its absence shows that the clips are
    // checked before any folder is made.
    EXPECT_FALSE(fs::exists(t / "leer"));

    // A folder that cannot be made: the system's words.
    test::schreiben(t / "datei", "x");
    // A regular file stands where a parent folder is needed. The pairs with the readable clip are
    // used again, as otherwise the call would end earlier with the missing-clips error.
    auto xf = schnitt::sync_schreiben("P", "L", paare, t / "datei" / "XML", w);
    ASSERT_FALSE(xf);
    EXPECT_NE(xf.error().find("Not a directory"), std::string::npos) << xf.error();
    auto ff = finalcut::sync_schreiben(paare, t / "datei" / "FC" / "x.fcpxml", "E", w);
    ASSERT_FALSE(ff);
    EXPECT_NE(ff.error().find("Not a directory"), std::string::npos) << ff.error();
}

}  // namespace
}  // namespace zib
