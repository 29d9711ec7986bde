// Timecode, clip records, clip analysis, the Final Cut document and the
// editing XML, with media made here by ffmpeg and read by the real exiftool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>
#include <fmt/format.h>

#include "hilfen.h"
#include "medien_hilfen.h"
#include "media/clips.h"
#include "media/finalcut.h"
#include "media/schnitt.h"
#include "media/timecode.h"
#include "media/tonsync.h"
#include "platform/process.h"
#include "platform/datei.h"
#include "state/clips.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

using test::ffmpeg;

// Sets the exiftool command and leaves the other members of Werkzeuge at their defaults. It is
// returned by value, so a test can change its own copy, as the batch test does with
// stapel_dateien.
medien::Werkzeuge werkzeuge() {
    medien::Werkzeuge w;
    w.exiftool = {"/usr/bin/exiftool"};
    return w;
}

TEST(Timecode, LabelsBecomeRealSeconds) {
    // A rate of 0 stands for an unknown frame rate: the frame field then adds nothing, so
    // 10:00:00:12 gives plain 36000 s. An empty sekunden means the label must be refused: too few
    // or too many fields, a negative number, or text such as "nan" and "inf" that a lenient number
    // parser would accept.
    struct Fall {
        const char* text;
        double rate;
        std::optional<double> sekunden;
    };
    // At 25 the sum is 36000 + 12/25 = 36000.48. At 23.976 the label counts 24 frames a second,
    // 36000 × 24 + 12 = 864012, but each frame lasts 1001/24000 s, so the real time is about
    // 36036.5 s. A semicolon changes the count only at a drop-frame rate; at 25 it reads like a
    // colon.
    const Fall faelle[] = {
        {"10:00:00:12", 25, 36000.48},
        // 864012 frames of 1001/24000 s: what a BWF time reference says too.
        {"10:00:00:12", 23.976, 864012.0 * 1001 / 24000},
        {"10:00:00:12", 0, 36000},
        {"10:00:00;12", 25, 36000.48},
        // Drop-frame: 01:00:00;00 is frame 107892.
        {"01:00:00;00", 29.97, 107892.0 * 1001 / 30000},
        {"01:00:00:00", 29.97, 108000.0 * 1001 / 30000},
        {" 01:00:00 ", 0, 3600},
        {"10:00", 25, std::nullopt},
        {"10:00:00:00:00", 25, std::nullopt},
        {"nan:00:00:00", 25, std::nullopt},
        {"10:inf:00", 25, std::nullopt},
        {"10:00:-1", 25, std::nullopt},
        {"10:00:x", 25, std::nullopt},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.text);
        auto s = tonsync::timecode_sekunden(f.text, f.rate);
        // Stops here when just one side has a value, because the comparison below dereferences
        // both. Two empty optionals are the pass for a refused label.
        ASSERT_EQ(s.has_value(), f.sekunden.has_value());
        if (s) {
            EXPECT_NEAR(*s, *f.sekunden, 1e-6);
        }
    }
    // A recorder's time reference and a camera's label at 23.976 agree.
    EXPECT_NEAR(*tonsync::timecode_sekunden("10:00:00:12", 23.976), 1729752024.0 / 48000, 1e-3);
}

// Drop-frame counting skips the labels ;00 and ;01 at the start of each minute except every tenth.
// So frame 1800 is 00:01:00;02, ten minutes hold 18000 - 18 = 17982 frames, and an hour holds
// 108000 - 108 = 107892. No frame is lost, only label numbers.
TEST(Timecode, DropFrameLabelsRoundTrip) {
    EXPECT_EQ(timecode::text(107892, 30, true), "01:00:00;00");
    EXPECT_EQ(timecode::text(108000, 30, false), "01:00:00:00");
    EXPECT_EQ(timecode::text(1800, 30, true), "00:01:00;02");
    EXPECT_EQ(timecode::text(17982, 30, true), "00:10:00;00");
    // The numbers sit on both sides of the places where labels jump: 1799 and 1800 around the
    // first minute, 17981 and 17982 around the tenth, which skips nothing. 2589407 is the last
    // frame of a day, 24 × 107892 - 1.
    for (std::uint64_t f : {0ull, 1799ull, 1800ull, 17981ull, 17982ull, 107892ull, 2589407ull}) {
        auto l = timecode::zerlegen(timecode::text(f, 30, true));
        ASSERT_TRUE(l);
        EXPECT_EQ(timecode::frame_zahl(*l, timecode::takt(29.97)), static_cast<double>(f));
    }
}

TEST(Mov, BoxesWithSizesPastTheRangeEndThere) {
    TempDir t;
    // Box sizes in a MOV are big-endian, so the highest byte comes first.
    auto be32 = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    // A 64-bit size near its maximum must neither wrap around nor loop.
    std::string bytes = be32(16) + "free" + std::string(8, '\0') + be32(1) + "mdat" +
                        std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xF0", 8) + std::string(16, 'x');
    test::schreiben(t / "a.mov", bytes);
    platform::Datei d(::open((t / "a.mov").c_str(), O_RDONLY | O_CLOEXEC));
    // The file has 48 bytes. The "free" box fills the first 16. The "mdat" box starts at 16, and
    // its size field of 1 says that a 64-bit size follows the type, which makes its header 16
    // bytes long and puts its content at 32.
    auto k = tonsync::kaesten(d.fd(), 0, bytes.size());
    ASSERT_EQ(k.size(), 2u);
    EXPECT_EQ(std::get<1>(k[1]), "mdat");
    EXPECT_EQ(std::get<0>(k[1]), 32u);
    // The third value is where the box ends: its claimed size is cut down to the end of the range,
    // here byte 48.
    EXPECT_EQ(std::get<2>(k[1]), bytes.size());
    // With no movie header in the file there is no timecode track, and the answer is an empty
    // optional, not an error or a zero.
    EXPECT_FALSE(tonsync::mov_timecode(t / "a.mov"));
}

// The card the tests analyse: made once by ffmpeg.
struct Medien {
    // Must stay declared before karte, whose initializer uses it. The folder belongs to this
    // object, so a test has to keep its Medien alive as long as it uses the paths.
    TempDir t;
    fs::path karte = t / "Karte";
    // The constructor cannot use ASSERT_TRUE, which returns from a void function, so it records
    // the result here and each test asserts it before touching the card.
    bool ok = true;
    Medien() {
        fs::create_directories(karte / "CLIPS");
        fs::create_directories(karte / "SOUND");
        // The && chain stops at the first command that fails. B002 gets no timecode, so the tests
        // also see a clip without one. The sound file's time reference counts samples since
        // midnight: 1728000000 / 48000 = 36000 s, which is 10:00:00.
        ok = ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-f", "lavfi", "-i",
                     "sine=sample_rate=48000", "-t", "2", "-c:v", "prores_ks", "-profile:v", "3", "-c:a",
                     "pcm_s16le", "-ac", "2", "-timecode", "10:00:00:12", (karte / "CLIPS/A001.mov").native()}) &&
             ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=24000/1001", "-t", "2", "-c:v", "libx264",
                     "-pix_fmt", "yuv420p", (karte / "CLIPS/B002.mp4").native()}) &&
             ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=30000/1001", "-t", "2", "-c:v", "mpeg4",
                     "-timecode", "01:00:00;00", (karte / "CLIPS/C003.mov").native()}) &&
             ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=24000/1001", "-t", "2", "-c:v",
                     "mpeg2video", "-timecode", "10:00:00:12", (karte / "CLIPS/D004.mxf").native()}) &&
             ffmpeg({"-f", "lavfi", "-i", "sine=sample_rate=48000", "-t", "1", "-ac", "2", "-c:a", "pcm_s24le",
                     "-write_bext", "1", "-metadata", "time_reference=1728000000",
                     (karte / "SOUND/T01.wav").native()});
        // An iXML chunk after the others, as recorders write it.
        if (ok) {
            std::string wav = test::lesen(karte / "SOUND/T01.wav");
            std::string ixml = "<BWFXML><PROJECT>Test</PROJECT></BWFXML>";
            // RIFF chunks begin at even offsets. A trailing space does no harm in XML and is
            // counted in the chunk size, so no separate padding byte is needed.
            if (ixml.size() % 2) ixml.push_back(' ');
            std::uint32_t n = static_cast<std::uint32_t>(ixml.size());
            wav += "iXML" + std::string{char(n), char(n >> 8), char(n >> 16), char(n >> 24)} + ixml;
            // The size at offset 4 counts what follows the first 8 bytes of the file. It has to be
            // written again after the append, or the new chunk would lie past the end the header
            // states. RIFF numbers are little-endian, unlike those in a MOV.
            std::uint32_t riff = static_cast<std::uint32_t>(wav.size() - 8);
            wav.replace(4, 4, std::string{char(riff), char(riff >> 8), char(riff >> 16), char(riff >> 24)});
            test::schreiben(karte / "SOUND/T01.wav", wav);
        }
        // Image sequences: 24 frames become one entry, 23 stay frames.
        for (int i = 0; i < 24; ++i) test::schreiben(karte / fmt::format("SEQ24/F_{:04}.dng", i), "not an image");
        for (int i = 0; i < 23; ++i) test::schreiben(karte / fmt::format("SEQ23/F_{:04}.dng", i), "not an image");
        // Files in hidden folders and in ascmhl have a clip's suffix but must not be listed. The
        // exact clip count in the test of every kind would give them away.
        test::schreiben(karte / ".hidden/X.mov", "x");
        test::schreiben(karte / "ascmhl/Y.mov", "x");
    }
};

TEST(Klippanalyse, ACardOfEveryKind) {
    Medien m;
    ASSERT_TRUE(m.ok) << "ffmpeg could not make the test media";
    auto clips = clips::analysieren(m.karte, m.t / "Vorschau", werkzeuge());
    // 4 videos, the sound file, one sequence and 23 single frames.
    ASSERT_EQ(clips.size(), 4u + 1u + 1u + 23u);
    // Looks a clip up by its path relative to the card, which is how the list names it; a sequence
    // goes by its folder. A lambda that returns a Clip cannot use a fatal assertion, so a missing
    // name adds a failure and yields an empty record, and the checks that follow still run.
    auto finde = [&](const std::string& name) {
        for (const auto& c : clips)
            if (c.name == name) return c;
        ADD_FAILURE() << name;
        return clips::Clip{};
    };
    auto a = finde("CLIPS/A001.mov");
    EXPECT_EQ(a.codec, "ProRes 422 HQ");
    EXPECT_EQ(a.fps, 25);
    EXPECT_EQ(a.timecode, "10:00:00:12");
    EXPECT_EQ(a.breite, 320u);
    // Thumbnails are numbered by the clip's place in the list, from 0. CLIPS/A001.mov comes first.
    EXPECT_EQ(a.vorschau, "0000.jpg");
    auto b = finde("CLIPS/B002.mp4");
    EXPECT_EQ(b.codec, "H.264");
    // The record holds the rate rounded to three decimals, 24000/1001 = 23.97602… as 23.976, which
    // is why an exact comparison works here.
    EXPECT_EQ(b.fps, 23.976);
    EXPECT_EQ(b.timecode, "");
    auto c = finde("CLIPS/C003.mov");
    EXPECT_EQ(c.fps, 29.97);
    EXPECT_EQ(c.timecode, "01:00:00;00");
    auto d = finde("CLIPS/D004.mxf");
    EXPECT_EQ(d.fps, 23.976);
    EXPECT_EQ(d.timecode, "10:00:00:12");
    auto s = finde("SEQ24");
    EXPECT_EQ(s.codec, "CinemaDNG \u00B7 24 frames");
    // A sequence has no duration and no thumbnail of its own; its codec text carries the number of
    // frames instead.
    EXPECT_EQ(s.dauer, 0);
    EXPECT_FALSE(s.vorschau);
    auto w = finde("SOUND/T01.wav");
    EXPECT_EQ(w.codec, "WAV \u00B7 48 kHz \u00B7 24-bit \u00B7 2 ch");
    // Made from the time reference, 36000 s. Sound has no frame rate, so the label ends at the
    // seconds and has no frame field.
    EXPECT_EQ(w.timecode, "10:00:00");
    EXPECT_FALSE(w.vorschau);
    // One frame fewer than a sequence needs, so each file is listed by itself. A file exiftool
    // can't read stays in the list with an empty codec and is not dropped.
    EXPECT_EQ(finde("SEQ23/F_0000.dng").codec, "");

    // Thumbnails 240 pixels wide, by position.
    for (const auto& cl : clips) {
        if (!cl.vorschau) continue;
        auto r = platform::run({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=width", "-of", "csv=p=0",
                                (m.t / "Vorschau" / *cl.vorschau).native()});
        ASSERT_TRUE(r && r->ok());
        EXPECT_EQ(r->out, "240\n") << cl.name;
    }

    // The sound sync's records: starts in real seconds for all of them.
    auto med = tonsync::lesen({m.karte / "CLIPS/A001.mov", m.karte / "CLIPS/C003.mov", m.karte / "CLIPS/D004.mxf",
                               m.karte / "SOUND/T01.wav", m.karte / "CLIPS/B002.mp4"},
                              werkzeuge());
    // The records come in the order of the paths given, so the indexes below follow that list, not
    // the alphabet.
    ASSERT_EQ(med.size(), 5u);
    EXPECT_NEAR(*med[0].start, 36000.48, 1e-6);
    EXPECT_NEAR(*med[1].start, 107892.0 * 1001 / 30000, 1e-6);
    EXPECT_NEAR(*med[2].start, 864012.0 * 1001 / 24000, 1e-3);
    EXPECT_NEAR(med[2].fps, 23.976, 1e-3);
    // 1728000000 / 48000 divides evenly, so this start is exact where the others need a tolerance.
    EXPECT_EQ(*med[3].start, 36000.0);
    EXPECT_EQ(med[3].rate, 48000u);
    EXPECT_EQ(med[3].kanaele, 2u);
    EXPECT_NEAR(med[3].dauer, 1.0, 1e-3);
    // B002 carries no timecode. Its start stays empty, because 0 would mean midnight and would
    // place the clip on the day's timeline.
    EXPECT_FALSE(med[4].start);
}

// Moving picture by a file's kind, read or not: what a card can hand to an
// editor. Stills and sound are none; a DNG alone is a still.
TEST(Klippanalyse, MovingPictureByItsKind) {
    const std::vector<std::pair<const char*, bool>> faelle = {
        {"CLIPS/A001.mov", true},
        {"PRIVATE/M4ROOT/CLIP/C0001.MP4", true},
        {"XDROOT/Clip/C0001.MXF", true},
        {"A001_C001.R3D", true},
        {"A001.braw", true},
        {"DCIM/100GOPRO/GL010001.LRV", true},
        {"PRIVATE/AVCHD/BDMV/STREAM/00000.MTS", true},
        {"AVCHD/BDMV/STREAM/00001.m2ts", true},
        {"DCIM/100MEDIA/MOVI0001.AVI", true},
        {"clip.mkv", true},
        {"DCIM/100APPLE/IMG_0001.M4V", true},
        {"VIDEO/V0001.3gp", true},
        {"SEQ/F_0001.dng", false},  // a frame only as part of a sequence
        {"A001.ari", true},
        {"SOUND/T01.wav", false},
        {"SOUND/T01.BWF", false},
        {"DCIM/100CANON/IMG_0001.JPG", false},
        {"DCIM/100CANON/IMG_0001.CR3", false},
        {"DCIM/100MEDIA/DJI_0001.DNG", false},  // a still beside the drone's videos
        {"notes.txt", false},
        {"MOV", false},
    };
    // None of these paths exists, so the answer rests on the name alone. The suffix counts in
    // upper or lower case, and "MOV" without a dot has no suffix and is refused.
    for (const auto& [pfad, bewegt] : faelle) EXPECT_EQ(clips::bewegtbild(pfad), bewegt) << pfad;
}

// A card folder holds moving picture with a video, or with a folder of DNG
// frames the clip list makes one clip; a DNG still, or a few, is none.
TEST(Klippanalyse, ACardHoldsMovingPictureWithAVideoOrADngSequence) {
    struct Fall {
        const char* was;
        std::vector<std::string> dateien;
        bool bewegt;
    };
    // 24 frames in one folder are just enough to make a sequence, the same limit the Medien card
    // tests from both sides with 24 and 23. Three frames stay stills.
    std::vector<std::string> folge, wenige;
    for (int i = 0; i < 24; ++i) folge.push_back(fmt::format("A001/F_{:04}.dng", i));
    for (int i = 0; i < 3; ++i) wenige.push_back(fmt::format("RAW/F_{:04}.DNG", i));
    const std::vector<Fall> faelle = {
        {"one DNG outside DCIM", {"IMG_0001.DNG"}, false},
        {"a few DNG stills", wenige, false},
        {"a CinemaDNG sequence", folge, true},
        {"AVCHD clips", {"PRIVATE/AVCHD/BDMV/STREAM/00000.MTS"}, true},
        {"a still and a sound file", {"DCIM/100CANON/IMG_0001.CR3", "T001.WAV"}, false},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        TempDir t;
        // The content is a single byte that no reader understands. The AVCHD case still has to
        // count as moving picture: a video that can't be read is judged by its kind, so that its
        // failure can be reported and the card isn't passed over.
        for (const auto& d : f.dateien) test::schreiben(t / d, "x");
        EXPECT_EQ(clips::hat_bewegtbild(t.path()), f.bewegt);
    }
}

// What a file of a video's kind holds, as ffprobe reads it: sound alone in
// 3GP, WebM or MTS is listed as sound (its codec says what sound, and it
// gets no thumbnail), makes no card moving picture, and the editing XML
// takes none of it; a real video in the same containers is a clip with its
// picture, its AVCHD codec named as people name it.
TEST(Klippanalyse, SoundAloneInAVideosContainerIsSoundAndAVideoThereIsAClip) {
    TempDir roh;
    // The H.263 clip is scaled to 352x288 because that codec allows only a few fixed picture
    // sizes, and 320x180 is not one of them. The sound files differ in sample rate and channel
    // count, so the codec texts below can't match by accident.
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=sample_rate=8000", "-t", "2", "-ac", "1", "-c:a", "aac",
                        (roh / "memo.3gp").native()}) &&
                ffmpeg({"-f", "lavfi", "-i", "sine=sample_rate=48000", "-t", "2", "-c:a", "libopus",
                        (roh / "ton.webm").native()}) &&
                ffmpeg({"-f", "lavfi", "-i", "sine=sample_rate=48000", "-t", "2", "-ac", "2", "-c:a", "ac3", "-f",
                        "mpegts", (roh / "ton.MTS").native()}) &&
                ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-f", "lavfi", "-i", "sine", "-t", "2",
                        "-c:v", "h263", "-s", "352x288", "-c:a", "aac", (roh / "film.3gp").native()}) &&
                ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-t", "2", "-c:v", "libvpx",
                        (roh / "film.webm").native()}) &&
                ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-f", "lavfi", "-i", "sine", "-t", "2",
                        "-c:v", "libx264", "-g", "12", "-pix_fmt", "yuv420p", "-c:a", "ac3", "-f", "mpegts",
                        (roh / "film.MTS").native()}))
        << "ffmpeg could not make the test media";
    struct Fall {
        const char* datei;
        bool bild;
        const char* codec;
        double fps;
    };
    // For sound the codec text is built from the suffix in capitals, the sample rate and the
    // channels, and the frame rate is 0. A file with a picture shows its video codec and its rate.
    const Fall faelle[] = {
        {"memo.3gp", false, "3GP \u00B7 8 kHz \u00B7 1 ch", 0},
        {"ton.webm", false, "WEBM \u00B7 48 kHz \u00B7 1 ch", 0},
        {"ton.MTS", false, "MTS \u00B7 48 kHz \u00B7 2 ch", 0},
        {"film.3gp", true, "s263", 25},  // exiftool's own code
        {"film.webm", true, "VP8", 25},
        {"film.MTS", true, "H.264", 25},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.datei);
        TempDir t;
        const fs::path karte = t / "Karte";
        fs::create_directories(karte);
        fs::copy_file(roh / f.datei, karte / f.datei);
        EXPECT_EQ(clips::hat_bewegtbild(karte), f.bild);
        const auto clips = clips::analysieren(karte, t / "Vorschau", werkzeuge());
        ASSERT_EQ(clips.size(), 1u);
        const auto& c = clips[0];
        EXPECT_EQ(c.codec, f.codec);
        // Both sides are true or false together: a file with a picture must have both a width and
        // a height, while sound alone must lack at least one.
        EXPECT_EQ(c.breite > 0 && c.hoehe > 0, f.bild) << c.breite << "×" << c.hoehe;
        EXPECT_EQ(c.fps, f.fps);
        EXPECT_NEAR(c.dauer, 2, 0.1);
        EXPECT_EQ(c.vorschau.has_value(), f.bild);
        // The editing XML takes a clip with a picture only.
        auto r = schnitt::schreiben("Doku", "A", 1, karte, clips, t / "XML");
        if (f.bild) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->second, 1u);
        } else {
            ASSERT_FALSE(r);
            // The only clip on the card is sound, so nothing is left to write and the reason comes
            // back as the error text.
            EXPECT_EQ(r.error(), "no readable clips on this card");
        }
    }
}

// A thumbnail is made under a temporary name and takes its own only when
// whole: a program that ends in the middle of it leaves no half picture.
TEST(Klippanalyse, AThumbnailTakesItsNameOnlyWhenWhole) {
    TempDir t;
    fs::create_directories(t / "Karte/CLIPS");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-t", "1", "-c:v", "mpeg4",
                        (t / "Karte/CLIPS/A001.mov").native()}));
    const fs::path vorschau = t / "Vorschau";
    // The folder must exist before the watch is set, since inotify can only watch something that
    // is there.
    fs::create_directories(vorschau);
    // Without IN_NONBLOCK the read loop below would wait forever once the queue is empty; with it,
    // read returns -1 and the loop ends.
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The kernel queues the events while the analysis runs, so the test can read them afterwards
    // without a second thread. The watch must be in place before the analysis starts, or early
    // events would be missed. IN_OPEN also reports opening for reading.
    ASSERT_GE(::inotify_add_watch(fd, vorschau.c_str(), IN_CREATE | IN_OPEN | IN_MODIFY | IN_MOVED_TO), 0);
    auto clips = clips::analysieren(t / "Karte", vorschau, werkzeuge());
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0].vorschau, "0000.jpg");

    // What happened under the picture's own name: only that it arrived.
    std::vector<std::string> unter_dem_namen;
    // The buffer is read as inotify_event records, so it needs their alignment. One read can
    // return many records.
    alignas(inotify_event) char puf[64 * 1024];
    for (ssize_t r; (r = ::read(fd, puf, sizeof puf)) > 0;)
        for (char* p = puf; p < puf + r;) {
            auto* e = reinterpret_cast<inotify_event*>(p);
            // Events for the watched folder itself have a len of 0 and no name. Otherwise the name
            // is padded with zero bytes up to len, so it is compared as a C string. Events under
            // the temporary name fall through here.
            if (e->len > 0 && std::string(e->name) == "0000.jpg")
                unter_dem_namen.push_back(e->mask & IN_MOVED_TO ? "arrived" : e->mask & IN_CREATE ? "created"
                                                                   : e->mask & IN_OPEN ? "opened" : "written");
            // Records vary in length: the fixed header plus len, padding included. Stepping by the
            // header alone would land inside a name.
            p += sizeof(inotify_event) + e->len;
        }
    ::close(fd);
    // A picture written directly would show "created", "opened" and "written" as well. A rename
    // into place shows a single arrival. The queue is read before ffprobe opens the picture below,
    // which would otherwise add an "opened".
    EXPECT_EQ(unter_dem_namen, std::vector<std::string>{"arrived"});
    std::vector<std::string> da;
    for (const auto& e : fs::directory_iterator(vorschau)) da.push_back(e.path().filename().native());
    // The temporary file must be gone too, not merely renamed around.
    EXPECT_EQ(da, std::vector<std::string>{"0000.jpg"});
    auto r = platform::run({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width", "-of",
                            "csv=p=0", (vorschau / "0000.jpg").native()});
    ASSERT_TRUE(r && r->ok());
    EXPECT_EQ(r->out, "mjpeg,240\n");
}

TEST(Klippanalyse, ExiftoolRecordsAreFoundInBatchesAndForNamesThatAreNotUtf8) {
    Medien m;
    ASSERT_TRUE(m.ok) << "ffmpeg could not make the test media";
    fs::path karte = m.t / "K2";
    // One name has bytes that are never valid in UTF-8, one breaks off inside a three-byte
    // character and one contains a line break, which would split a list that holds one name per
    // line.
    std::vector<std::string> namen = {"a.mp4", "b\xff\xfe.mp4", "c\xe2\x82.mp4", "d.mp4", "e\n.mp4"};
    fs::create_directories(karte);
    for (auto& n : namen) fs::copy_file(m.karte / "CLIPS/B002.mp4", karte / n);
    auto w = werkzeuge();
    // Five files in batches of two take three runs of exiftool, 2 + 2 + 1, so the records must be
    // merged across runs and found again by name.
    w.stapel_dateien = 2;
    auto clips = clips::analysieren(karte, m.t / "V2", w);
    ASSERT_EQ(clips.size(), namen.size());
    // A file whose record is not found would have an empty codec, so this shows that each copy got
    // its own record back.
    for (const auto& c : clips) EXPECT_EQ(c.codec, "H.264") << c.name;
}

TEST(Klippanalyse, NamesThatBeginWithADashAreFilesNotOptions) {
    TempDir t;
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-t", "2", "-c:v", "mpeg4", "-timecode",
                        "10:00:00:12", (t / "A001.mov").native()}))
        << "ffmpeg could not make the test media";
    // Given as a card may name them, relative to the working folder: as
    // written, each would read as an option to exiftool.
    const std::vector<fs::path> namen = {"-foo.MOV", "-K/-j.mov", "-ver.mov"};
    for (const auto& n : namen) {
        fs::create_directories((t / n).parent_path());
        fs::copy_file(t / "A001.mov", t / n);
    }
    // The names are relative, so they lead to the files only while the test's folder is the
    // working folder. The copies above use full paths and don't depend on it.
    test::Arbeitsordner hier(t.path());

    auto meta = medien::exiftool(werkzeuge(), {"-j", "-n", "-Duration", "-VideoFrameRate"}, namen);
    for (const auto& n : namen) {
        SCOPED_TRACE(n.native());
        // Records are looked up by the path as it was given, leading dash included. A missing
        // record turns into 0 and fails the comparison, with no empty optional dereferenced.
        EXPECT_NEAR(medien::zahl(meta.fuer(n), "Duration").value_or(0), 2.0, 0.05);
        EXPECT_NEAR(medien::zahl(meta.fuer(n), "VideoFrameRate").value_or(0), 25.0, 1e-6);
    }
    // The sound sync's records and the Final Cut clips, read the same way.
    auto med = tonsync::lesen(namen, werkzeuge());
    ASSERT_EQ(med.size(), namen.size());
    for (const auto& m : med) {
        SCOPED_TRACE(m.datei.native());
        EXPECT_EQ(m.fps, 25.0);
        ASSERT_TRUE(m.start);
        EXPECT_NEAR(*m.start, 36000.48, 1e-6);
    }
    auto clips = finalcut::read_clips(namen, werkzeuge());
    ASSERT_EQ(clips.size(), namen.size());
    // 2 s × 25 frames = 50.
    for (const auto& c : clips) EXPECT_EQ(c.dauer_frames, 50u) << c.pfad;
}

// A clip is a video, a raw picture or a sound file; sidecars, thumbnails and
// notes are files of the card, not clips. The card's clip list and the test
// of one file agree.
TEST(Klippanalyse, WhatCountsAsAClip) {
    TempDir t;
    const std::vector<std::pair<std::string, bool>> faelle = {
        {"XDROOT/Clip/C0001.MP4", true},  {"CLIPS/A001.mov", true},      {"A001C002.R3D", true},
        {"C0003.MXF", true},              {"DCIM/100CANON/IMG_0001.CR3", true}, {"B001.braw", true},
        {"SEQ/F_0001.dng", true},         {"SOUND/T01.WAV", true},       {"SOUND/T02.flac", true},
        {"PRIVATE/AVCHD/BDMV/STREAM/00000.MTS", true}, {"clip.AVI", true}, {"clip.mkv", true},
        {"XDROOT/Clip/C0001M01.XML", false}, {"NOTES.TXT", false},       {"DCIM/100GOPRO/GX010001.THM", false},
        {"MEDIAPRO.XML", false},          {"A001.mov.md5", false},       {"ohne_endung", false},
    };
    std::vector<fs::path> clips_erwartet;
    for (const auto& [name, clip] : faelle) {
        test::schreiben(t / name, "x");
        // Judged by name, as the files hold a single byte. This is wider than bewegtbild: sound
        // files and raw stills are clips too, and "A001.mov.md5" is not, because only the last
        // suffix counts.
        EXPECT_EQ(clips::ist_clip(t / name), clip) << name;
        if (clip) clips_erwartet.push_back(t / name);
    }
    // The clip list comes back in path order while the table above is not sorted, so the expected
    // list has to be sorted the same way.
    std::sort(clips_erwartet.begin(), clips_erwartet.end());
    EXPECT_EQ(clips::videos(t.path()), clips_erwartet);
}

TEST(FinalCut, TheDocumentIsValidAndTheMxfClipInIt) {
    Medien m;
    ASSERT_TRUE(m.ok) << "ffmpeg could not make the test media";
    fs::path ziel = m.t / "Final Cut" / "P – A-Cam Card 3.fcpxml";
    // The folder "Final Cut" does not exist yet; the hand-over makes it. The odd names test the
    // text: spaces around the production are trimmed, the control character, which XML forbids,
    // becomes U+FFFD, and <&> is escaped.
    auto r = finalcut::uebergeben(" P ", "A-Cam\x01<&>", 3, m.karte, ziel, werkzeuge());
    ASSERT_TRUE(r) << r.error();
    // The four videos; the sound file and the DNG frames are left out.
    EXPECT_EQ(*r, 4u);
    std::string doc = test::lesen(ziel);
    EXPECT_EQ(test::fcpxml_fehler(ziel), "") << doc;
    // Times are whole multiples of the frame length, kept as fractions so nothing is rounded:
    // 864012 × 1001 = 864876012 for the start, and 48 frames × 1001 = 48048 for two seconds.
    EXPECT_NE(doc.find("name=\"D004\" start=\"864876012/24000s\" duration=\"48048/24000s\""), std::string::npos) << doc;
    // 36000 × 25 + 12 = 900012 frames for the start, and 50 frames for the length.
    EXPECT_NE(doc.find("name=\"A001\" start=\"900012/25s\" duration=\"50/25s\" hasVideo=\"1\" format=\"f1\" "
                       "hasAudio=\"1\" audioSources=\"1\" audioChannels=\"2\" audioRate=\"48000\""),
              std::string::npos);
    // Drop-frame 01:00:00;00 is frame 107892, and 107892 × 1001 = 107999892.
    EXPECT_NE(doc.find("name=\"C003\" start=\"107999892/30000s\""), std::string::npos) << doc;
    EXPECT_NE(doc.find("tcFormat=\"DF\""), std::string::npos);
    // The event name pads the card number to two digits, "Card 03", while the keyword checked next
    // has it plain, "Card 3".
    EXPECT_NE(doc.find("<event name=\"P \u00B7 A-Cam\xEF\xBF\xBD&lt;&amp;&gt; Card 03\">"), std::string::npos) << doc;
    EXPECT_NE(doc.find("value=\"A-Cam\xEF\xBF\xBD&lt;&amp;&gt;, A-Cam\xEF\xBF\xBD&lt;&amp;&gt; \u00B7 Card 3\""),
              std::string::npos);

    TempDir leer;
    test::schreiben(leer / "T.wav", "RIFF");
    auto n = finalcut::uebergeben("P", "A", 1, leer.path(), leer / "x.fcpxml", werkzeuge());
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), "no clips found that Final Cut can import");
}

TEST(FinalCut, FileUrlsCarryEveryByte) {
    // Bytes are escaped one by one with no decoding: Ü is the two bytes C3 9C, and FF, which is
    // not valid UTF-8, still becomes %FF. The slashes stay, as they separate the folders.
    EXPECT_EQ(finalcut::file_url("/a b/Ü&x\xff.mov"), "file:///a%20b/%C3%9C%26x%FF.mov");
}

TEST(Schnitt, DocumentWithTheFrameCountsOfTheExamples) {
    TempDir t;
    // Gives each clip a picture size, T.wav included, so a missing picture can't be what keeps
    // that one out of the document.
    auto clip = [](std::string name, double dauer, double fps, std::string tc = "") {
        clips::Clip c;
        c.name = std::move(name);
        c.dauer = dauer;
        c.fps = fps;
        c.breite = 1920;
        c.hoehe = 1080;
        c.timecode = std::move(tc);
        return c;
    };
    // Five of the seven are taken: T.wav is sound and z.mov has no duration. e.mov has no frame
    // rate and lasts almost nothing, yet stays in. The control character in "b\x02.mov" must not
    // make the XML invalid.
    std::vector<clips::Clip> clips = {clip("A/a.mov", 4, 25),        clip("T.wav", 10, 0),
                                      clip("z.mov", 0, 25),          clip("b\x02.mov", 2, 25),
                                      clip("c.mov", 10, 29.97, "01:00:00:00"), clip("d.mov", 10, 29.97, "01:00:00;00"),
                                      clip("e.mov", 0.01, 0)};
    auto r = schnitt::schreiben("Doku", "B/../Cam", 7, t / "Karte", clips, t / "XML");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->second, 5u);
    // The slashes in the operator's name become dashes, so the name can't lead out of the target
    // folder. Inside the document the bin keeps the name as typed.
    EXPECT_EQ(r->first, t / "XML" / "Doku \u2013 B-..-Cam Card 07.xml");
    std::string doc = test::lesen(r->first);
    EXPECT_EQ(test::xml_fehler(r->first), "");
    // 100, 50, 300, 300 and 1 frames, end to end.
    EXPECT_NE(doc.find("<start>0</start><end>100</end>"), std::string::npos);
    EXPECT_NE(doc.find("<start>100</start><end>150</end>"), std::string::npos);
    // 10 s × 29.97 = 299.7, rounded to 300 frames, so this clip runs from 150 to 450 and the next
    // one to 750.
    EXPECT_NE(doc.find("<start>150</start><end>450</end>"), std::string::npos);
    // 0.01 s is less than one frame, but a clip gets at least one, as an entry of length 0 would
    // start and end at the same place.
    EXPECT_NE(doc.find("<start>750</start><end>751</end>"), std::string::npos);
    EXPECT_NE(doc.find("all clips</name><duration>751</duration>"), std::string::npos);
    // Both clips say one o'clock at 29.97, but the separator decides the count: with a colon 3600
    // × 30 = 108000, with a semicolon 108 fewer.
    EXPECT_NE(doc.find("<string>01:00:00:00</string><frame>108000</frame><displayformat>NDF</displayformat>"),
              std::string::npos);
    EXPECT_NE(doc.find("<string>01:00:00;00</string><frame>107892</frame><displayformat>DF</displayformat>"),
              std::string::npos);
    // The format has whole timebases only: 29.97 is written as 30 with the NTSC flag, which stands
    // for 30 × 1000/1001.
    EXPECT_NE(doc.find("<rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate>"), std::string::npos);
    // The ids count the clips taken, not their places in the list: the list has seven entries, but
    // the highest id is 5.
    EXPECT_NE(doc.find("id=\"file-5\""), std::string::npos);
    EXPECT_EQ(doc.find("file-6"), std::string::npos);
    EXPECT_NE(doc.find("<pathurl>file://localhost" + (t / "Karte").native() + "/A/a.mov</pathurl>"), std::string::npos);
    EXPECT_NE(doc.find("<bin><name>B/../Cam Card 07</name>"), std::string::npos);

    // One sound file and one clip without a duration leave nothing to place, and that is an error,
    // not an empty document.
    auto n = schnitt::schreiben("Doku", "B", 1, t / "Karte", {clip("T.wav", 3, 0), clip("x.mov", 0, 25)}, t / "XML");
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), "no readable clips on this card");
}

}  // namespace
}  // namespace zib
