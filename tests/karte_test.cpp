#include "offload/karte.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include "hilfen.h"
#include "pipeline/detect.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::vector<std::string> relativ(const std::vector<fs::path>& files, const fs::path& root) {
    std::vector<std::string> out;
    for (auto& f : files) out.push_back(offload::rel_text(*offload::unter(f, root)));
    return out;
}

TEST(Karte, ListingLeavesOutHiddenEntriesLinksAndTheCardsOwnHashLists) {
    TempDir t;
    auto c = t / "CARD";
    test::schreiben(c / "A/b", "1");
    test::schreiben(c / "A-b", "2");
    test::schreiben(c / ".hidden", "x");
    test::schreiben(c / ".Trashes/clip.mov", "x");
    test::schreiben(c / "ascmhl/0001_x.mhl", "x");
    test::schreiben(c / "CLIPS/ascmhl/deeper.mhl", "3");
    test::schreiben(c / "CLIPS/C001.MOV", "4");
    fs::create_symlink(c / "CLIPS/C001.MOV", c / "link.mov");
    fs::create_directory_symlink(c / "CLIPS", c / "linkdir");
    fs::create_directories(c / "EMPTY");

    // A/b before A-b: the component "A" is a prefix of "A-b", although "/"
    // is a greater byte than "-".
    EXPECT_EQ(relativ(offload::card_files(c), c),
              (std::vector<std::string>{"A/b", "A-b", "CLIPS/C001.MOV", "CLIPS/ascmhl/deeper.mhl"}));

    // A card whose own folder has a hidden name is listed like any other:
    // only what lies below it follows the rules. A missing one lists nothing.
    test::schreiben(t / ".versteckt/clip.mov", "x");
    test::schreiben(t / ".versteckt/.DS_Store", "x");
    test::schreiben(t / ".versteckt/.Trashes/alt.mov", "x");
    test::schreiben(t / ".versteckt/ascmhl/0001_x.mhl", "x");
    EXPECT_EQ(relativ(offload::card_files(t / ".versteckt"), t / ".versteckt"),
              std::vector<std::string>{"clip.mov"});
    EXPECT_EQ(offload::inhalt(t / ".versteckt", true).size(), 1u);
    EXPECT_TRUE(offload::card_files(t / "fehlt").empty());
}

TEST(Karte, PathOrderIsByteWisePerComponent) {
    using offload::pfad_kleiner;
    EXPECT_TRUE(pfad_kleiner("A/b", "A-b"));
    EXPECT_FALSE(pfad_kleiner("A-b", "A/b"));
    EXPECT_TRUE(pfad_kleiner("a", "a/b"));       // a prefix first
    EXPECT_TRUE(pfad_kleiner("Z", "a"));         // bytes, not letters
    EXPECT_TRUE(pfad_kleiner("a", "\xC3\xA4"));  // unsigned bytes
    EXPECT_FALSE(pfad_kleiner("a/b", "a/b"));
}

TEST(Karte, RelTextJoinsWithSlashAndReplacesInvalidBytes) {
    EXPECT_EQ(offload::rel_text("A/b/c.mov"), "A/b/c.mov");
    EXPECT_EQ(offload::rel_text("clip.mov"), "clip.mov");
    EXPECT_EQ(offload::rel_text(""), "");
    EXPECT_EQ(offload::rel_text(fs::path("A\xff" "B/c")), "A\xEF\xBF\xBD" "B/c");
}

TEST(Karte, HiddenIsAValidUtf8NameStartingWithADot) {
    struct Fall {
        const char* path;
        bool hidden;
    } faelle[] = {
        {"/", false}, {"/a/..", false}, {"/a/.b", true}, {".b", true}, {"/a/b", false},
        {"/a/.b/", true}, {"/a/\xff.b", false}, {".\xff", false}, {"", false}, {"/a/.", false},
    };
    for (auto& f : faelle) EXPECT_EQ(detect::is_hidden(f.path), f.hidden) << f.path;
}

std::uint64_t xxh3(const std::string& s) { return XXH3_64bits(s.data(), s.size()); }

TEST(Karte, ProbeCoversFirstAndLastFourKilobytes) {
    TempDir t;
    auto a = test::zufall(9000, 1);
    // 5000 bytes differing after byte 4096: equal probes.
    std::string x5(a.substr(0, 5000)), y5 = x5;
    y5[4500] ^= 1;
    test::schreiben(t / "x5", x5);
    test::schreiben(t / "y5", y5);
    EXPECT_EQ(offload::probe_datei(t / "x5"), offload::probe_datei(t / "y5"));
    EXPECT_EQ(offload::probe_datei(t / "x5"), xxh3(x5.substr(0, 4096)));

    // 9000 bytes differing at 4500 (inside neither window): equal; at 8999: not.
    std::string y9 = a, z9 = a;
    y9[4500] ^= 1;
    z9[8999] ^= 1;
    test::schreiben(t / "x9", a);
    test::schreiben(t / "y9", y9);
    test::schreiben(t / "z9", z9);
    EXPECT_EQ(offload::probe_datei(t / "x9"), offload::probe_datei(t / "y9"));
    EXPECT_NE(offload::probe_datei(t / "x9"), offload::probe_datei(t / "z9"));
    EXPECT_EQ(offload::probe_datei(t / "x9"), xxh3(a.substr(0, 4096) + a.substr(9000 - 4096)));

    // Unreadable files probe as no bytes, so they compare equal.
    EXPECT_EQ(offload::probe_datei(t / "fehlt"), xxh3(""));
}

TEST(Karte, EarlierSavesCountAllOrNothing) {
    TempDir t;
    auto card = t / "CARD";
    test::schreiben(card / "C/1.mov", test::zufall(10000, 1));
    test::schreiben(card / "C/2.mov", test::zufall(3000, 2));
    test::schreiben(card / "C/3.mov", "neu");

    // Holds two of the card's files exactly, plus its own hash list.
    auto gleich = t / "A/Card 01";
    test::schreiben(gleich / "C/1.mov", test::lesen(card / "C/1.mov"));
    test::schreiben(gleich / "C/2.mov", test::lesen(card / "C/2.mov"));
    test::schreiben(gleich / "ascmhl/0001.mhl", "x");
    // Holds one extra file the card does not have.
    auto extra = t / "A/Card 02";
    test::schreiben(extra / "C/1.mov", test::lesen(card / "C/1.mov"));
    test::schreiben(extra / "C/9.mov", "x");
    // Same size, other bytes in the probe window.
    auto anders = t / "A/Card 03";
    auto b = test::lesen(card / "C/1.mov");
    b[0] ^= 1;
    test::schreiben(anders / "C/1.mov", b);
    // Only a hash list: does not count.
    auto leer = t / "A/Card 04";
    test::schreiben(leer / "ascmhl/0001.mhl", "x");

    auto r = offload::schon_gesichert(
        card, {{"Card 01", {t / "fehlt", gleich}},  // first folder missing: the second is used
               {"Card 02", {extra}},
               {"Card 03", {anders}},
               {"Card 04", {leer}},
               {"Card 05", {t / "fehlt"}}});
    EXPECT_EQ(r.labels, std::vector<std::string>{"Card 01"});
    EXPECT_EQ(r.pfade, (offload::PfadMenge{"C/1.mov", "C/2.mov"}));

    // Only the first existing folder is looked at, even when a later one
    // would pass.
    auto r2 = offload::schon_gesichert(card, {{"X", {extra, gleich}}});
    EXPECT_TRUE(r2.labels.empty());
    EXPECT_TRUE(r2.pfade.empty());
}

TEST(Karte, HexIsLowerCaseTwoDigitsPerByte) {
    const std::uint8_t b[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(offload::hex(b), "000fa0ff");
    EXPECT_EQ(offload::hex({}), "");
}

}  // namespace
}  // namespace zib
