/*
 * Builds small WAVE files byte by byte in memory, writes them to a temporary folder and checks
 * what detect::read_bwf makes of them. The helpers nest: le encodes numbers, chunk frames a body,
 * and wave puts the file header in front, so a test can bend a single size or field and leave the
 * rest well formed. Most tests separate two outcomes: no result at all for an unreadable file, and
 * a result with default fields for a readable file that lacks a chunk. The last test goes up one
 * level and checks which file of a folder tree detect::first_bwf picks and when
 * detect::is_camera_card agrees.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hilfen.h"
#include "pipeline/detect.h"

namespace zib {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Least significant byte first, as RIFF stores numbers: le(258, 2) gives the bytes 02 01. `bytes`
// must not exceed 8, or the shift would be wider than the value.
std::string le(std::uint64_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

// A chunk with its header and pad byte; `size` overrides the declared size.
std::string chunk(const std::string& id, const std::string& body,
                  std::optional<std::uint32_t> size = std::nullopt) {
    // The declared size leaves out the 8-byte header and the pad byte: chunk("JUNK", "odd")
    // declares 3 but takes 12 bytes. The id must be exactly four characters.
    std::string s = id + le(size.value_or(static_cast<std::uint32_t>(body.size())), 4) + body;
    if (body.size() % 2) s.push_back('\0');
    return s;
}

// The size field counts the "WAVE" tag and the chunks but not the first 8 bytes, hence the 4. The
// first chunk starts at byte 12.
std::string wave(const std::string& chunks, const std::string& kopf = "RIFF") {
    return kopf + le(4 + chunks.size(), 4) + "WAVE" + chunks;
}

// The body is 2 + 2 + 4 + 4 + 2 + 2 = 16 bytes, so the whole chunk takes 24. The second four-byte
// number is the byte rate, for example 48000 * 6 = 288000.
std::string fmt(std::uint16_t channels, std::uint32_t rate, std::uint16_t align) {
    return chunk("fmt ", le(1, 2) + le(channels, 2) + le(rate, 4) + le(rate * align, 4) +
                             le(align, 2) + le(16, 2));
}

// Gives exactly `breite` bytes, cut or filled with zeros. A text as long as the field therefore
// has no terminating zero.
std::string feld(const std::string& text, std::size_t breite) {
    std::string s = text.substr(0, breite);
    s.resize(breite, '\0');
    return s;
}

// A bext body of the version 1 layout (602 bytes), cut to `laenge`.
std::string bext_body(const std::string& originator, const std::string& ref, const std::string& datum,
                      std::uint64_t time_ref, std::size_t laenge = 602) {
    // The time reference ends at byte 256 + 32 + 32 + 10 + 8 + 8 = 346, and the version number
    // follows it. The tests that shorten the body rely on this offset.
    std::string b = feld("a description", 256) + feld(originator, 32) + feld(ref, 32) +
                    feld(datum, 10) + feld("12:00:00", 8) + le(time_ref, 8) + le(1, 2);
    b.resize(602, '\0');
    b.resize(laenge, '\0');
    return b;
}

// Each call writes the same f.wav, so a test can try several contents one after the other in one
// folder.
std::optional<detect::Bwf> lesen(const TempDir& t, const std::string& bytes) {
    test::schreiben(t / "f.wav", bytes);
    return detect::read_bwf(t / "f.wav");
}

TEST(Bwf, BareWaveFileGivesDefaults) {
    TempDir t;
    auto b = lesen(t, wave(""));
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->has_bext);
    EXPECT_EQ(b->sample_rate, 0u);
    EXPECT_EQ(b->data_len, 0u);
    EXPECT_TRUE(b->ixml.empty());
    EXPECT_TRUE(b->originator.empty());

    // Unlike the bare file above, these give no result: a form other than WAVE, an unaccepted
    // first tag, a file that ends before the form tag, a missing file and a folder.
    EXPECT_FALSE(lesen(t, "RIFF" + le(4, 4) + "AVI "));
    EXPECT_FALSE(lesen(t, "RIFX" + le(4, 4) + "WAVE"));
    EXPECT_FALSE(lesen(t, "RIFF" + le(4, 4)));
    EXPECT_FALSE(detect::read_bwf(t / "missing.wav"));
    fs::create_directories(t / "dir.wav");
    EXPECT_FALSE(detect::read_bwf(t / "dir.wav"));
}

TEST(Bwf, FullRecorderHeader) {
    TempDir t;
    std::string ixml = "<BWFXML><SERIAL_NUMBER>42</SERIAL_NUMBER></BWFXML>";
    std::uint64_t tr = (std::uint64_t{1} << 32) + 17;  // needs the high word
    // The three-byte JUNK body forces a pad byte. A reader that did not skip it would look for
    // every later chunk one byte too early.
    auto b = lesen(t, wave(chunk("JUNK", "odd") + fmt(2, 48000, 6) +
                           chunk("bext", bext_body("Sound Devices", "USSDV123", "2024:05:17", tr)) +
                           chunk("iXML", ixml) + chunk("data", std::string(600, 'x'))));
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->has_bext);
    EXPECT_EQ(b->channels, 2);
    EXPECT_EQ(b->sample_rate, 48000u);
    EXPECT_EQ(b->block_align, 6);
    EXPECT_EQ(b->originator, "Sound Devices");
    EXPECT_EQ(b->originator_reference, "USSDV123");
    EXPECT_EQ(b->origination_date, "2024-05-17");
    EXPECT_EQ(b->time_reference, tr);
    EXPECT_EQ(b->ixml, ixml);
    EXPECT_EQ(b->data_len, 600u);

    auto bw = lesen(t, wave(fmt(1, 96000, 3), "BW64"));
    ASSERT_TRUE(bw);
    EXPECT_EQ(bw->sample_rate, 96000u);
}

// The fixed part ends with the time reference, at 346 bytes. One byte less and none of the fields
// are taken, though the file still reads; the version number after it isn't needed.
TEST(Bwf, BextNeedsItsFixedPart) {
    TempDir t;
    auto kurz = lesen(t, wave(chunk("bext", bext_body("Zoom", "ref", "2024-01-01", 5, 345))));
    ASSERT_TRUE(kurz);
    EXPECT_FALSE(kurz->has_bext);
    EXPECT_EQ(kurz->originator, "");
    EXPECT_EQ(kurz->time_reference, 0u);

    auto genau = lesen(t, wave(chunk("bext", bext_body("Zoom", "ref", "2024-01-01", 5, 346))));
    ASSERT_TRUE(genau);
    EXPECT_TRUE(genau->has_bext);
    EXPECT_EQ(genau->time_reference, 5u);

    // A bext chunk cut off by the end of the file makes the file unreadable.
    std::string ganz = wave(chunk("bext", bext_body("Zoom", "ref", "2024-01-01", 5)));
    // Keeps the file header, the chunk header and 300 body bytes while the chunk still declares
    // 602. The 345-byte chunk above declares its true size, which is why that file stays readable.
    EXPECT_FALSE(lesen(t, ganz.substr(0, 12 + 8 + 300)));
}

TEST(Bwf, TextFields) {
    struct Fall {
        std::string roh;
        std::string erwartet;
    };
    // The length 7 keeps the zero byte inside the string; without it the literal would end at
    // "Mix" and the case would prove nothing.
    const std::vector<Fall> originator = {
        {std::string(32, 'A'), std::string(32, 'A')},        // no zero byte: read in full
        {std::string("Mix\0Pre", 7), "Mix"},                 // stops at the first zero
        {"  Zoom F8n   ", "Zoom F8n"},                       // white space trimmed
        {"Caf\xE9", "Caf\xC3\xA9"},                          // ISO-8859-1
        {"\xA0Nagra\x85", "Nagra"},                          // no-break space and NEL are space
    };
    for (const auto& f : originator) {
        TempDir t;
        // Description and originator fill 288 bytes; the zeros up to 346 make it the shortest bext
        // that is accepted.
        std::string body = feld("", 256) + feld(f.roh, 32);
        body.resize(346, '\0');
        auto b = lesen(t, wave(chunk("bext", body)));
        ASSERT_TRUE(b);
        EXPECT_EQ(b->originator, f.erwartet) << f.roh;
    }
    for (const char* datum : {"2024:05:17", "2024/05/17", "2024.05.17", "2024-05-17"}) {
        TempDir t;
        auto b = lesen(t, wave(chunk("bext", bext_body("x", "y", datum, 0))));
        ASSERT_TRUE(b);
        EXPECT_EQ(b->origination_date, "2024-05-17") << datum;
    }
    // The second argument limits the bytes read, and may reach past the end of the text. White
    // space alone trims to an empty string.
    EXPECT_EQ(detect::latin("abcdef", 3), "abc");
    EXPECT_EQ(detect::latin(" \t", 8), "");
}

TEST(Bwf, DataLength) {
    struct Fall {
        const char* was;
        std::string datei;
        std::uint64_t erwartet;
    };
    // The data size is the second number, after the size of the whole file. The sample count and
    // an empty table follow.
    auto ds64 = [](std::uint64_t daten) {
        return chunk("ds64", le(1000, 8) + le(daten, 8) + le(0, 8) + le(0, 4));
    };
    // The result is the smaller of the announced size and the bytes present; 0xFFFFFFFF defers to
    // ds64, or to the end of the file if there is none. Unlike a bext chunk, a data chunk that
    // runs past the end is clipped and does not make the file unreadable.
    const std::vector<Fall> faelle = {
        {"RF64 takes the ds64 size", wave(ds64(100) + chunk("data", std::string(600, 'x'), 0xFFFFFFFF), "RF64"),
         100},
        {"ds64 size capped at the bytes present",
         wave(ds64(1000000) + chunk("data", std::string(600, 'x'), 0xFFFFFFFF), "RF64"), 600},
        {"unknown size without ds64 is the rest of the file",
         wave(chunk("data", std::string(500, 'x'), 0xFFFFFFFF), "RF64"), 500},
        {"declared more than present", wave(chunk("data", std::string(300, 'x'), 5000)), 300},
        {"declared less than present", wave(chunk("data", std::string(300, 'x'), 200)), 200},
        {"header at the very end", wave(chunk("data", "", 4000)), 0},
    };
    for (const auto& f : faelle) {
        TempDir t;
        auto b = lesen(t, f.datei);
        ASSERT_TRUE(b) << f.was;
        EXPECT_EQ(b->data_len, f.erwartet) << f.was;
    }
}

TEST(Bwf, SixtyFourChunksAtMost) {
    // With 63 JUNK chunks in front, bext is the 64th and is read. With 64 it is the 65th and is
    // ignored, but the file still gives a result.
    auto datei = [](int vorher) {
        std::string chunks;
        for (int i = 0; i < vorher; ++i) chunks += chunk("JUNK", "ab");
        return wave(chunks + chunk("bext", bext_body("Zoom", "r", "2024-01-01", 0)));
    };
    TempDir t;
    auto als_64 = lesen(t, datei(63));
    ASSERT_TRUE(als_64);
    EXPECT_TRUE(als_64->has_bext);
    auto als_65 = lesen(t, datei(64));
    ASSERT_TRUE(als_65);
    EXPECT_FALSE(als_65->has_bext);
}

// Text beyond 262144 bytes (256 KiB) is dropped, not refused. A byte that isn't valid UTF-8
// becomes the three-byte replacement character, so the text can grow.
TEST(Bwf, IxmlIsCappedAndMadeValid) {
    TempDir t;
    std::string gross(300000, 'i');
    auto b = lesen(t, wave(chunk("iXML", gross)));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->ixml.size(), 262144u);

    auto kaputt = lesen(t, wave(chunk("iXML", "<A>\xff</A>")));
    ASSERT_TRUE(kaputt);
    EXPECT_EQ(kaputt->ixml, "<A>\xEF\xBF\xBD</A>");
}

TEST(Bwf, TruncatedFmtGivesNone) {
    TempDir t;
    std::string f = wave(fmt(2, 48000, 6));
    EXPECT_TRUE(lesen(t, f));
    // The file has 12 + 24 = 36 bytes. Without the last 6, fmt declares 16 body bytes but only 10
    // are there.
    EXPECT_FALSE(lesen(t, f.substr(0, f.size() - 6)));
    // A header that does not fit in the file ends the walk without harm.
    auto b = lesen(t, wave(fmt(2, 48000, 6)) + "dat");
    // Three bytes are too few for an 8-byte chunk header; what was parsed before them is kept.
    ASSERT_TRUE(b);
    EXPECT_EQ(b->sample_rate, 48000u);
}

TEST(Bwf, FirstRecorderFileOfACard) {
    // A readable WAVE file without bext or iXML: the search passes over it, but it still uses up
    // one of the five tries.
    std::string leer = wave(fmt(1, 48000, 3) + chunk("data", "xx"));
    std::string mit_bext = wave(chunk("bext", bext_body("Zoom F8n", "r", "2024-01-01", 0)));
    std::string mit_ixml = wave(chunk("iXML", "<BWFXML/>"));
    {
        // Six plain files come first by name: only five are parsed.
        TempDir t;
        for (int i = 1; i <= 6; ++i) test::schreiben(t / ("t" + std::to_string(i) + ".wav"), leer);
        test::schreiben(t / "t7.wav", mit_bext);
        EXPECT_FALSE(detect::first_bwf(t.path()));
        EXPECT_FALSE(detect::is_camera_card(t.path()));
        fs::remove(t / "t1.wav");
        EXPECT_FALSE(detect::first_bwf(t.path()));  // t7 is the sixth
        fs::remove(t / "t2.wav");
        auto b = detect::first_bwf(t.path());  // and now the fifth
        ASSERT_TRUE(b);
        EXPECT_EQ(b->first, t / "t7.wav");
        EXPECT_EQ(b->second.originator, "Zoom F8n");
        EXPECT_TRUE(detect::is_camera_card(t.path()));
    }
    {
        // By name, folders entered in place; upper-case extensions count.
        TempDir t;
        // Folder "a" sorts before "b.wav", so its file wins. A search that took the files of a
        // folder before its subfolders would return b.wav.
        test::schreiben(t / "b.wav", mit_bext);
        test::schreiben(t / "a" / "X.RF64", mit_ixml);
        auto b = detect::first_bwf(t.path());
        ASSERT_TRUE(b);
        EXPECT_EQ(b->first, t / "a" / "X.RF64");
    }
    {
        // All four files carry a full bext, so only their paths rule them out: a hidden folder, a
        // "._" name, the depth and the extension. A file directly in the folder has depth 1.
        // Folder "4" sorts before ok.bwf, so the search must pass over it and go on.
        TempDir t;
        test::schreiben(t / ".hidden" / "a.wav", mit_bext);
        test::schreiben(t / "._b.wav", mit_bext);
        test::schreiben(t / "1" / "2" / "3" / "4" / "deep.wav", mit_bext);  // depth 5
        test::schreiben(t / "c.aiff", mit_bext);
        EXPECT_FALSE(detect::first_bwf(t.path()));
        test::schreiben(t / "1" / "2" / "3" / "ok.bwf", mit_bext);  // depth 4
        auto b = detect::first_bwf(t.path());
        ASSERT_TRUE(b);
        EXPECT_EQ(b->first, t / "1" / "2" / "3" / "ok.bwf");
    }
    {
        // A WAVE file with neither a full bext chunk nor iXML is no recorder file.
        TempDir t;
        // 100 bytes is below the 346 that a bext needs, so the chunk's presence alone does not
        // count.
        test::schreiben(t / "a.wav", wave(chunk("bext", std::string(100, 'x'))));
        EXPECT_FALSE(detect::is_camera_card(t.path()));
    }
}

}  // namespace
}  // namespace zib
