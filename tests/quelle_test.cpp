/*
 * Checks how a source folder is named and how its ASC MHL histories are read. One half deals with
 * names: cleaning a folder name, then finding one still free on the given targets. The other half
 * finds the folders that hold a history, and derives from the parsed tree which hash kinds are
 * needed and which paths are unlisted. Tests that need folders build them in a TempDir, write
 * small .mhl texts and, where a tree is wanted, read them back through baum() before asking
 * quelle.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <set>

#include "hilfen.h"
#include "offload/quelle.h"
#include "platform/errors.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using pruefsumme::Algo;
using test::schreiben;
using test::TempDir;

TEST(FreierName, ErsterFreierNameAufAllenZielen) {
    TempDir t;
    const fs::path a = t / "main", b = t / "backup";
    fs::create_directories(a);
    fs::create_directories(b / "Scans");
    fs::create_directories(b / "Scans 2");
    schreiben(a / "Notizen", "a file takes the name too");
    fs::create_symlink(t / "nirgends", a / "Ton");  // its status cannot be read: free

    struct Fall {
        std::string_view name;
        std::vector<fs::path> ziele;
        std::string_view erwartet;
    };
    // A folder named as a history is not one: the ASC MHL tools would pass
    // by all that is in it.
    fs::create_directories(a / "Ascmhl-");
    // A name must be free on all targets at once, and numbering starts at 2: "Scans" and "Scans 2"
    // both exist on b, so {a, b} gives "Scans 3" while a alone keeps "Scans". The history name
    // gets its "-" first, in any case and even with no target; only then is it numbered, so
    // "Ascmhl" meets the existing "Ascmhl-" and becomes "Ascmhl- 2".
    for (const auto& f : {Fall{"Scans", {a, b}, "Scans 3"}, Fall{"Scans", {a}, "Scans"},
                          Fall{"Scans", {}, "Scans"}, Fall{"Neu", {a, b}, "Neu"},
                          Fall{"Notizen", {a, b}, "Notizen 2"}, Fall{"Ton", {a, b}, "Ton"},
                          Fall{"ascmhl", {a, b}, "ascmhl-"}, Fall{"ASCMHL", {}, "ASCMHL-"},
                          Fall{"Ascmhl", {a, b}, "Ascmhl- 2"}, Fall{"ascmhl 2", {a, b}, "ascmhl 2"},
                          Fall{"ascmhl_chain", {a, b}, "ascmhl_chain"}}) {
        EXPECT_EQ(quelle::freier_name(f.name, f.ziele), f.erwartet) << f.name;
    }

    // A name as long as a folder's may be: its number fits beside it, each
    // number in a name of its own.
    const std::string lang(255, 'L');
    // 253 + 2 bytes make 255 again, but the last character takes two of them, so a cut by bytes
    // alone could leave half of it.
    std::string umlaute(253, 'u');
    umlaute += "\xC3\xA4";
    for (const auto& name : {lang, umlaute}) {
        SCOPED_TRACE(name.size());
        fs::create_directories(a / name);
        std::set<std::string> vergeben{name};
        // Running to 11 takes the suffix from two bytes (" 9") to three (" 10"), so the kept part
        // has to shrink once more.
        for (int i = 2; i <= 11; ++i) {
            const std::string n = quelle::freier_name(name, {a, b});
            EXPECT_LE(n.size(), 255u);
            EXPECT_TRUE(n.ends_with(" " + std::to_string(i))) << n;
            EXPECT_TRUE(platform::valid_utf8(n)) << n;
            EXPECT_TRUE(vergeben.insert(n).second) << n;
            // The next round relies on this folder: without it the same number would come back,
            // hence ASSERT.
            ASSERT_TRUE(fs::create_directory(b / n));
        }
    }
    // A name longer than a folder's (a byte that was not UTF-8 became three
    // in the text) is shortened too.
    const std::string n = quelle::freier_name(std::string(256, 'x'), {a, b});
    EXPECT_LE(n.size(), 255u);
    EXPECT_TRUE(n.starts_with(std::string(200, 'x'))) << n;
}

// A plain folder's card folder starts from its name as the drives can show
// it: no control character, nothing hidden, no blank at either end.
TEST(Ordnername, VisibleAndTrimmed) {
    // Dots and blanks, wide ones included, go from the front in any mix, but a dot at the end
    // stays. A control character becomes "-" rather than being trimmed, so "\tRoll" gives "-Roll".
    // A byte that is not UTF-8 passes through, and a name with nothing left becomes "Folder".
    const std::vector<std::pair<std::string, std::string>> faelle = {
        {"Roll", "Roll"},
        {".Roll", "Roll"},
        {". Roll", "Roll"},
        {" .Roll", "Roll"},
        {". . .Roll\u00A0", "Roll"},
        {"..Roll 2", "Roll 2"},
        {"Roll ", "Roll"},
        {"Roll.", "Roll."},
        {"Day 1. Roll", "Day 1. Roll"},
        {"lf\nfolder", "lf-folder"},
        {"\tRoll", "-Roll"},
        {"bad\xff", "bad\xff"},
        {"...", "Folder"},
        {". \u3000.", "Folder"},
        {"", "Folder"},
    };
    for (const auto& [name, erwartet] : faelle) EXPECT_EQ(quelle::ordnername(name), erwartet) << name;
}

// Paths are numbered from f0 in each call, so two generations of one history speak of the same
// files.
std::string generation(std::initializer_list<std::string_view> bloecke) {
    std::string s = "<hashlist version=\"2.0\"><hashes>\n";
    int i = 0;
    for (auto b : bloecke) s += fmt::format("<hash><path>f{}</path>{}</hash>\n", i++, b);
    return s + "</hashes></hashlist>\n";
}

TEST(QuelleMitMhl, KartenordnerRelativZurQuelle) {
    TempDir t;
    schreiben(t / "src" / "Tag 1" / "A001" / "ascmhl" / "0001_A001.mhl", generation({"<md5>a</md5>"}));
    schreiben(t / "src" / "B002" / "ascmhl" / "0001_B002.mhl", generation({"<md5>a</md5>"}));
    schreiben(t / "src" / "B002" / "clip.mov", "x");
    // The paths come back sorted, not in the order of creation above.
    EXPECT_EQ(quelle::mit_mhl(t / "src"), (std::vector<fs::path>{"B002", "Tag 1/A001"}));

    schreiben(t / "karte" / "ascmhl" / "0001_k.mhl", generation({"<md5>a</md5>"}));
    auto selbst = quelle::mit_mhl(t / "karte");
    ASSERT_EQ(selbst.size(), 1u);
    // A source that is itself the card folder is reported as an empty path, not as ".".
    EXPECT_TRUE(selbst[0].empty());

    EXPECT_TRUE(quelle::mit_mhl(t / "fehlt").empty());
}

// A failed read is recorded and yields an empty tree, so the calling test goes on. The message is
// evaluated only on failure, when there is an error to read.
mhl::Baum baum(const fs::path& ordner) {
    auto b = mhl::baum_lesen(ordner);
    EXPECT_TRUE(b) << b.error();
    return b ? std::move(*b) : mhl::Baum{};
}

// The choice is made file by file, and a kind is named once however many files need it. In
// "gemischt" f0 needs md5, f1 has an xxh3 and needs nothing, f2 needs sha1.
TEST(NoetigeAlgos, ErsteVorhandeneArtJeDateiOhneXxh3) {
    struct Fall {
        const char* was;
        std::string text;
        std::vector<Algo> erwartet;
    };
    const std::vector<Fall> faelle = {
        {"alle mit xxh3", generation({"<xxh3>1</xxh3><md5>a</md5>", "<xxh64>2</xxh64><xxh3>1</xxh3>"}), {}},
        {"md5 und sha1", generation({"<sha1>b</sha1><md5>a</md5>"}), {Algo::md5}},
        {"xxh64 und c4", generation({"<xxh64 action=\"original\">2</xxh64><c4>c4x</c4>"}), {Algo::c4}},
        {"xxh128 vor xxh64", generation({"<xxh64>2</xxh64><xxh128>3</xxh128>"}), {Algo::xxh128}},
        {"nur sha256 oder xxh32", generation({"<sha256>e</sha256>", "<xxh32>1</xxh32>"}), {}},
        {"nur MD5 (fremde Liste): einmal", generation({"<md5>a</md5>", "<md5>b</md5>", "<md5>c</md5>"}),
         {Algo::md5}},
        {"gemischt", generation({"<md5>a</md5>", "<xxh3>1</xxh3>", "<sha1>b</sha1>"}), {Algo::md5, Algo::sha1}},
        {"fehlgeschlagener Wert zaehlt nicht", generation({"<md5 action=\"failed\">a</md5><xxh64>2</xxh64>"}),
         {Algo::xxh64}},
    };
    for (const auto& f : faelle) {
        // A fresh folder for each case, or the cases would share one history.
        TempDir t;
        schreiben(t / "ascmhl" / "0001_x.mhl", f.text);
        EXPECT_EQ(quelle::noetige_algos(baum(t.path())), f.erwartet) << f.was;
    }
}

TEST(NoetigeAlgos, AlleGenerationenAllerHistorienImBaum) {
    TempDir t;
    // A: the second generation adds an xxh3 for f0, which then needs nothing.
    schreiben(t / "A" / "ascmhl" / "0001_A.mhl", generation({"<md5>a</md5>", "<sha1>b</sha1>"}));
    schreiben(t / "A" / "ascmhl" / "0002_A.mhl", generation({"<xxh3>1</xxh3>"}));
    // This f0 belongs to the nested history, so the xxh3 for A's f0 does not cover it and xxh64 is
    // still needed.
    schreiben(t / "A" / "B" / "ascmhl" / "0001_B.mhl", generation({"<xxh64>c</xxh64>"}));
    schreiben(t / "C" / "ascmhl" / "0001_C.mhl", "no blocks at all");
    EXPECT_EQ(quelle::noetige_algos(baum(t.path())), (std::vector<Algo>{Algo::sha1, Algo::xxh64}));
}

TEST(NichtGelistet, DieHistorienEigenenDateienZaehlenNie) {
    TempDir t;
    schreiben(t / "ascmhl" / "0001_x.mhl",
              "<hash><path>CLIP/A.mov</path><xxh3>1</xxh3></hash><hash><path>B.wav</path></hash>");
    schreiben(t / "sub" / "ascmhl" / "0001.mhl", "<hash><path>C.mov</path><md5>1</md5></hash>");
    schreiben(t / "frei" / "ascmhl" / "notes.txt", "no generation: an ordinary folder");
    const auto b = baum(t.path());
    struct Fall {
        std::string_view pfad;
        bool erwartet;
    };
    // Paths are relative to the root of the tree, while a history lists relative to its own
    // folder: C.mov counts as sub/C.mov and not as CLIP/C.mov. ascmhl/0002_x.mhl was never
    // written, so the path alone decides, and by whole folder names, as ascmhlx/a shows.
    for (auto [pfad, erwartet] :
         {Fall{"CLIP/A.mov", false}, Fall{"CLIP/C.mov", true}, Fall{"ascmhl/0002_x.mhl", false},
          Fall{"ascmhl/ascmhl_chain.xml", false}, Fall{"sub/ascmhl/0001.mhl", false}, Fall{"sub/C.mov", false},
          Fall{"sub/D.mov", true}, Fall{"frei/ascmhl/notes.txt", true}, Fall{"ascmhlx/a", true}}) {
        EXPECT_EQ(quelle::nicht_gelistet(pfad, b), erwartet) << pfad;
    }
}

}  // namespace
}  // namespace zib
