/*
 * Checks the HTML certificate and the checksum lists that go beside a copied card folder. The
 * first half compares strings built in memory from a sample log entry and sample file records. The
 * second half writes real folders, takes records from the same bytes, calls zertifikat::schreiben
 * and looks at the result from outside: the exact names in the parent folder, the file contents,
 * and the verdict of the command line checksum tools. Tests that need such a tool or a small
 * mounted drive skip themselves where these cannot be had.
 */
#include <gtest/gtest.h>
#include <xxhash.h>

#include <cerrno>
#include <map>
#include <set>

#include <fmt/format.h>

#include "hilfen.h"
#include "offload/mhl.h"
#include "pipeline/zertifikat.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "tmpfs.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using pruefsumme::Algo;
using test::lesen;
using test::schreiben;
using test::TempDir;

// The logo and the expected page are read from the source tree while the tests run, so the tree
// has to be there then, not just at build time.
const fs::path quelle = fs::path(ZIB_SOURCE_DIR);

// files and bytes agree with the two clips in beispiel_dateien, 1000 + 500 = 1500; the 77 bytes of
// the history file are not counted. The expected page and several tests below rest on these
// values.
log::Entry beispiel_entry() {
    log::Entry e;
    e.production = "Night Shoot";
    e.operator_ = "Anna";
    e.device = "Sony ILME-FX6V";
    e.card_no = 3;
    e.dest_a = "/media/anna/RAID/Night Shoot/Anna/A003";
    e.backups = {"/media/anna/BACKUP/Night Shoot/Anna/A003"};
    e.files = 2;
    e.bytes = 1500;
    e.status = {log::Status::Verifiziert, ""};
    e.started = "2025-03-07 14:05:09";
    e.finished = "2025-03-07 14:06:10";
    e.pruefsummen = {Algo::md5, Algo::sha1};
    return e;
}

// Tests reach into this by position: index 1 is the history file, index 2 the second clip, and in
// each record MD5 stands before SHA-1. Keep that order when adding to it.
std::vector<mhl::Eintrag> beispiel_dateien() {
    return {
        {"CLIP/C0001.MP4",
         {{Algo::md5, "0123456789abcdef0123456789abcdef"},
          {Algo::sha1, "00112233445566778899aabbccddeeff00112233"}},
         1000, 0xabcde},
        // A history of a nested card folder, copied but not proven here.
        {"OLD/ascmhl/0001_OLD_2024-01-01_000000Z.mhl",
         {{Algo::md5, "99999999999999999999999999999999"},
          {Algo::sha1, "9999999999999999999999999999999999999999"}},
         77, 0x1234},
        {"CLIP/C0002.MP4",
         {{Algo::md5, "fedcba9876543210fedcba9876543210"},
          {Algo::sha1, "ffeeddccbbaa99887766554433221100ffeeddcc"}},
         500, 0xfedcba9876543210},
    };
}

// The certificate's drawing as the page must carry it: the file in src/ui
// with the class put on its root element.
std::string logo_im_html() {
    // A missing or changed logo is only recorded with EXPECT, because ASSERT cannot be used in a
    // function that returns a value.
    std::string svg = lesen(quelle / "src" / "ui" / "logo.svg");
    EXPECT_TRUE(svg.starts_with("<svg ")) << "the logo's root element must come first";
    svg.replace(0, 5, "<svg class=logo ");
    return svg;
}

// Fixes the generation's file name, its C4 id and the program version, so that a page differs only
// by the entry, the records and the naming. The expected page on disk contains the same three
// values.
std::string seite(const log::Entry& e, const std::vector<mhl::Eintrag>& d,
                  config::Benennung b = config::Benennung::Operator) {
    return zertifikat::html(e, b, d, "0001_A003_2025-03-07_130610Z.mhl", "c45XyzAbc", "0.57.0");
}

// The search resumes one character after the last hit, so overlapping hits count too: "aa" is
// found twice in "aaa".
std::size_t anzahl(std::string_view text, std::string_view was) {
    std::size_t n = 0;
    for (auto p = text.find(was); p != std::string_view::npos; p = text.find(was, p + 1)) ++n;
    return n;
}

// Layout and wording changes to the page must be carried into the expected file as well. The
// drawing is the exception: the file holds a placeholder of six characters that is filled from the
// current logo, so a new logo needs no edit there.
TEST(Zertifikat, SeiteGleichtDerVorlageByteFuerByte) {
    std::string soll = lesen(quelle / "tests" / "fixtures" / "zertifikat" / "A003.html");
    ASSERT_FALSE(soll.empty());
    auto p = soll.find("@LOGO@");
    ASSERT_NE(p, std::string::npos);
    soll.replace(p, 6, logo_im_html());

    // The string comparison covers spaces and line ends too; the two checks after it state on
    // their own that the page ends without a line feed and carries the logo once.
    const std::string ist = seite(beispiel_entry(), beispiel_dateien());
    EXPECT_EQ(ist, soll);
    EXPECT_FALSE(ist.ends_with("\n"));
    EXPECT_EQ(anzahl(ist, "<svg class=logo "), 1u);
}

// Text that already looks escaped gets no special treatment: "&lt;" becomes "&amp;lt;", so the
// reader sees what was entered. The apostrophe stays as it is, which means that escaped text must
// not be put into an attribute in single quotes.
TEST(Zertifikat, Escaping) {
    const std::pair<std::string_view, std::string_view> faelle[] = {
        {"", ""},
        {"plain – text · ünï", "plain – text · ünï"},
        {"Tom & Jerry", "Tom &amp; Jerry"},
        {"<b>\"x\"</b>", "&lt;b&gt;&quot;x&quot;&lt;/b&gt;"},
        {"&lt;", "&amp;lt;"},
        {"it's", "it's"},
        {"&&", "&amp;&amp;"},
    };
    for (auto [ein, aus] : faelle) EXPECT_EQ(zertifikat::esc(ein), aus) << ein;
}

// Puts markup characters into the entry's texts, a file's path and checksum, and the three strings
// passed beside them. A new outside text on the page belongs in here as well.
TEST(Zertifikat, AussenTexteErscheinenNurEscaped) {
    auto e = beispiel_entry();
    e.operator_ = "A&B <\"C\">";
    e.production = "P<1>";
    e.device = "D&D";
    e.dest_a = "/m/<a>";
    e.backups = {"/b/\"1\""};
    e.started = "<s>";
    e.finished = "<f>";
    auto d = beispiel_dateien();
    d[0].path = "CLIP/<x>&.MP4";
    d[0].hashes[0].second = "<h>";
    // The number is padded to two digits, so 7 appears as "Card 07".
    e.card_no = 7;
    const std::string s =
        zertifikat::html(e, config::Benennung::Operator, d, "<g>", "\"c4\"", "1<2");

    // The operator's name turns up in three places, the title, the line under the heading and the
    // table of details, and has to be escaped in each of them.
    const std::string name = "A&amp;B &lt;&quot;C&quot;&gt;";
    EXPECT_NE(s.find("<title>Offload Certificate – " + name + " Card 07</title>"), std::string::npos);
    EXPECT_NE(s.find("<div class=sub>P&lt;1&gt; · " + name + " · Card 07</div>"), std::string::npos);
    EXPECT_NE(s.find("<dt>Operator</dt><dd>" + name + "</dd>"), std::string::npos);
    for (std::string_view teil :
         {"<dd>D&amp;D</dd>", "<dd>/m/&lt;a&gt;</dd>", "<dd>/b/&quot;1&quot;</dd>", "<dd>&lt;s&gt;</dd>",
          "<dd>&lt;f&gt;</dd>", "<dd>ascmhl/&lt;g&gt;</dd>", "<dd class=h>&quot;c4&quot;</dd>",
          "<td>CLIP/&lt;x&gt;&amp;.MP4</td>", "<span class=s>MD5 &lt;h&gt;</span>", "zib 1&lt;2."})
        EXPECT_NE(s.find(teil), std::string::npos) << teil;
    // Finding the escaped form does not rule out a second, raw one elsewhere on the page, so the
    // raw pieces are searched for too.
    EXPECT_EQ(s.find("A&B"), std::string::npos);
    EXPECT_EQ(s.find("<x>"), std::string::npos);
}

// The algorithms named on the page come from the file records and not from the entry:
// beispiel_entry lists MD5 and SHA-1 throughout, yet records without checksums give plain XXH3.
TEST(Zertifikat, PruefsummenSatzUndSpaltenkopf) {
    struct Fall {
        std::vector<Algo> algos;
        bool mit_dateien;
        std::string_view kopf;
        std::string_view satz;
    };
    // The second case names algorithms but creates no files, so there is nothing to take them from
    // and the page falls back to XXH3 alone. The last one shows the two forms of joining: slashes
    // in the column head, "and" followed by commas in the sentence.
    const Fall faelle[] = {
        {{}, true, "XXH3", "XXH3 (64-bit), every copy read back from disk"},
        {{Algo::md5, Algo::sha1}, false, "XXH3", "XXH3 (64-bit), every copy read back from disk"},
        {{Algo::sha256}, true, "XXH3 / SHA-256", "XXH3 (64-bit) and SHA-256, every copy read back from disk"},
        {{Algo::md5, Algo::sha1, Algo::sha512, Algo::xxh128, Algo::c4}, true,
         "XXH3 / MD5 / SHA-1 / SHA-512 / XXH128 / C4",
         "XXH3 (64-bit) and MD5, SHA-1, SHA-512, XXH128, C4, every copy read back from disk"},
    };
    for (const auto& f : faelle) {
        std::vector<mhl::Eintrag> d;
        if (f.mit_dateien) {
            for (int i = 0; i < 2; ++i) {
                // The checksum texts are made up from the algorithm's name and the file's number,
                // so a value that landed in the wrong row or under the wrong algorithm would not
                // match.
                mhl::Eintrag x{fmt::format("F{}", i), {}, 10, 1};
                for (auto a : f.algos) x.hashes.emplace_back(a, fmt::format("{}{}", pruefsumme::name(a), i));
                d.push_back(x);
            }
        }
        const std::string s = seite(beispiel_entry(), d);
        SCOPED_TRACE(f.kopf);
        EXPECT_NE(s.find(fmt::format("<th>{}</th></tr></thead>", f.kopf)), std::string::npos);
        EXPECT_NE(s.find(fmt::format("<dt>Checksum</dt><dd>{}</dd>\n", f.satz)), std::string::npos);
        // Counts body rows by their opening tags; the case without files expects none.
        EXPECT_EQ(anzahl(s, "<tr><td>"), d.size());
        for (const auto& x : d)
            for (const auto& [a, t] : x.hashes)
                EXPECT_NE(s.find(fmt::format("<br><span class=s>{} {}</span>", pruefsumme::anzeige(a), t)),
                          std::string::npos);
    }
}

// The number of copies is the main one plus the backups: none gives 1, two give 3. An entry with
// only dest_b counts that as its one backup and gives 2.
TEST(Zertifikat, KopienBackupsStatusUndNamenszeile) {
    struct Fall {
        std::vector<std::string> backups;
        std::string dest_b;
        config::Benennung benennung;
        std::uint32_t karte;
        std::string_view status;
        std::string_view backup;
        std::string_view label;
    };
    // The card numbers 0, 12 and 123 become "00", "12" and "123": two digits are the least, and
    // longer numbers are not cut. The naming changes the label alone, so "Camera" still stands
    // before the name Anna.
    const Fall faelle[] = {
        {{}, "", config::Benennung::Operator, 0,
         "Saved and verified – no backup · 1 copy verified by checksum", "no backup", "Operator"},
        {{"/b1/A003", "/b2/A003"}, "", config::Benennung::Camera, 12,
         "Saved and verified · 3 copies verified by checksum", "/b1/A003<br>/b2/A003", "Camera"},
        // An entry from before several backups existed.
        {{}, "/old/A003", config::Benennung::Camera, 123,
         "Saved and verified · 2 copies verified by checksum", "/old/A003", "Camera"},
    };
    for (const auto& f : faelle) {
        auto e = beispiel_entry();
        e.backups = f.backups;
        e.dest_b = f.dest_b;
        e.card_no = f.karte;
        const std::string s = seite(e, beispiel_dateien(), f.benennung);
        SCOPED_TRACE(f.backup);
        const std::string nr = fmt::format("{:02}", f.karte);
        EXPECT_NE(s.find(fmt::format("<dd class=ok>{}</dd>", f.status)), std::string::npos);
        EXPECT_NE(s.find(fmt::format("<dt>Backup</dt><dd>{}</dd>", f.backup)), std::string::npos);
        EXPECT_NE(s.find(fmt::format("<dt>{}</dt><dd>Anna</dd>", f.label)), std::string::npos);
        EXPECT_NE(s.find("<title>Offload Certificate – Anna Card " + nr + "</title>"), std::string::npos);
        EXPECT_NE(s.find("· Anna · Card " + nr + "</div>"), std::string::npos);
    }
}

// The number of files as the card's tile and the card log write it.
TEST(Zertifikat, DateizahlInDreiergruppen) {
    // The figure is taken from the entry, not counted from the records: the same three records are
    // passed while the entry claims up to 60040 files. The 1500 bytes read as 1.5 KB, in steps of
    // a thousand.
    for (const auto& [dateien, text] : std::vector<std::pair<std::uint64_t, std::string>>{
             {2, "2"}, {999, "999"}, {1000, "1,000"}, {60040, "60,040"}}) {
        auto e = beispiel_entry();
        e.files = dateien;
        EXPECT_NE(seite(e, beispiel_dateien()).find("<dt>Files</dt><dd>" + text + " · 1.5 KB</dd>"), std::string::npos)
            << dateien;
    }
}

// A list line is the checksum, two spaces, then the path starting with the card folder's name,
// which is the form the checksum tools read. The history file under ascmhl gets no line although
// its record has an MD5.
TEST(Zertifikat, ListenZeilenUndAusgelasseneAlgorithmen) {
    const auto d = beispiel_dateien();
    EXPECT_EQ(zertifikat::pruefliste(d, Algo::md5, "A003"),
              "0123456789abcdef0123456789abcdef  A003/CLIP/C0001.MP4\n"
              "fedcba9876543210fedcba9876543210  A003/CLIP/C0002.MP4\n");
    // No value means no list, and nullopt says so; an empty string would mean a list without
    // lines.
    EXPECT_EQ(zertifikat::pruefliste(d, Algo::sha256, "A003"), std::nullopt);

    // One file without the value is enough to leave the list out.
    auto teil = d;
    // Takes SHA-1, the last checksum, from the second clip. A list that silently lacked one file
    // would look complete, so none is made.
    teil[2].hashes.pop_back();
    EXPECT_EQ(zertifikat::pruefliste(teil, Algo::sha1, "A003"), std::nullopt);
    // ... unless that file is one of the left-out history files.
    teil = d;
    // Index 1 is the history file. It would have no line anyway, so its lack of checksums must not
    // cost the clips their list.
    teil[1].hashes.clear();
    EXPECT_TRUE(zertifikat::pruefliste(teil, Algo::sha1, "A003").has_value());

    // With no files at all none can lack a value, so the answer is an empty list and not nullopt.
    for (auto a : pruefsumme::alle_algos) EXPECT_EQ(zertifikat::pruefliste({}, a, "A003"), "");
}

// ---- writing real files ---------------------------------------------------

const std::vector<Algo> alle(std::begin(pruefsumme::alle_algos), std::end(pruefsumme::alle_algos));

// Writes the card's files into every folder and returns the records the copy
// would have made of them.
std::vector<mhl::Eintrag> karte_anlegen(const std::vector<fs::path>& ordner,
                                        const std::vector<std::pair<std::string, std::string>>& dateien,
                                        const std::vector<Algo>& algos) {
    // There is one record per file, however many folders the file is written to. The checksums
    // come from the bytes in memory, so a later check by a tool compares the file on disk with an
    // independent value.
    std::vector<mhl::Eintrag> r;
    for (const auto& [rel, inhalt] : dateien) {
        for (const auto& o : ordner) schreiben(o / rel, inhalt);
        // Each file needs a calculator of its own: update adds to its state, and fertig is called
        // on an rvalue, after which it is not used again.
        auto rechner = pruefsumme::Rechner::neu(algos);
        rechner.update(inhalt.data(), inhalt.size());
        r.push_back({rel, std::move(rechner).fertig(), inhalt.size(), XXH3_64bits(inhalt.data(), inhalt.size())});
    }
    return r;
}

// Covers a large file, a tiny one, spaces in folder and file name, an empty file and a history
// file. The history file has no place in the lists, so these five files make four lines; the
// counts of 4 further down depend on that.
const std::vector<std::pair<std::string, std::string>> beispiel_karte = {
    {"CLIP/C0001.MP4", test::zufall(70000, 1)},
    {"CLIP/C0002.MP4", test::zufall(3, 2)},
    {"CLIP/sub folder/A B.WAV", test::zufall(1000, 3)},
    {"EMPTY.TXT", ""},
    {"OLD/ascmhl/0001_OLD_2024-01-01_000000Z.mhl", "<hashlist/>"},
};

// Returns files and folders alike, sorted by the set, since a directory is read in no fixed order.
// Comparing the whole set also reveals a temporary file left behind.
std::set<std::string> namen_in(const fs::path& dir) {
    std::set<std::string> r;
    for (const auto& e : fs::directory_iterator(dir)) r.insert(e.path().filename().string());
    return r;
}

// An empty answer means the tool could be started. Its exit code is not looked at, because only a
// failed start counts as missing.
std::string ohne_werkzeug(const std::string& tool) {
    auto v = platform::run({tool, "--version"});
    if (!v) return tool + " is not installed";
    return {};
}

// Runs "<tool> -c --strict <list>" in the folder that holds the card folder.
platform::Ausgabe pruefen_mit(const std::string& tool, const fs::path& dir, const std::string& liste) {
    // The paths in a list begin with the card folder's name, so the tool has to run in the parent
    // folder to find the files. With --strict a malformed line fails the check instead of only
    // causing a warning.
    platform::RunOptions o;
    o.cwd = dir.string();
    auto a = platform::run({tool, "-c", "--strict", liste}, o);
    // A tool that cannot be started is recorded as a failure here, and the caller gets an empty
    // output to go on with.
    EXPECT_TRUE(a) << a.error();
    return a ? *a : platform::Ausgabe{};
}

TEST(ZertifikatSchreiben, ListenBestehenDiePruefungMitDenEchtenWerkzeugen) {
    for (const char* tool : {"md5sum", "sha1sum", "sha256sum", "sha512sum", "xxhsum"})
        if (auto grund = ohne_werkzeug(tool); !grund.empty()) GTEST_SKIP() << grund;

    TempDir t;
    const fs::path haupt = t / "RAID" / "Feature" / "A001";
    const fs::path backup = t / "BACKUP" / "Feature" / "A001";
    // Both folders receive the same bytes, so one set of records serves for the lists beside
    // either of them.
    const auto d = karte_anlegen({haupt, backup}, beispiel_karte, alle);
    auto e = beispiel_entry();
    e.dest_a = haupt.string();
    e.backups = {backup.string()};

    for (const auto& ordner : {haupt, backup}) {
        SCOPED_TRACE(ordner.string());
        // Taken before writing, to show afterwards that the card folder gained and lost nothing at
        // its top level.
        const auto innen_vorher = namen_in(ordner);
        auto problem = zertifikat::schreiben(ordner, e, config::Benennung::Operator, d,
                                             {"0001_A001_2025-03-07_130610Z.mhl", "c4xyz"}, "0.57.0");
        // The message after << is evaluated only when the check fails, and then problem holds a
        // text; on success the empty optional is not dereferenced.
        EXPECT_EQ(problem, std::nullopt) << *problem;

        const fs::path eltern = ordner.parent_path();
        // One certificate and eight lists, one for each algorithm, next to the folder itself. The
        // certificate's name has a space where the lists have a dot.
        EXPECT_EQ(namen_in(eltern),
                  (std::set<std::string>{"A001", "A001 certificate.html", "A001.md5", "A001.sha1",
                                         "A001.sha256", "A001.sha512", "A001.xxh32", "A001.xxh64",
                                         "A001.xxh128", "A001.c4"}));
        EXPECT_EQ(namen_in(ordner), innen_vorher);
        EXPECT_EQ(lesen(eltern / "A001 certificate.html"),
                  zertifikat::html(e, config::Benennung::Operator, d, "0001_A001_2025-03-07_130610Z.mhl",
                                   "c4xyz", "0.57.0"));

        const std::string md5 = lesen(eltern / "A001.md5");
        EXPECT_TRUE(md5.starts_with(d[0].hashes[0].second + "  A001/CLIP/C0001.MP4\n")) << md5;
        EXPECT_EQ(anzahl(md5, "\n"), 4u);
        EXPECT_EQ(md5.find("ascmhl"), std::string::npos);

        // xxhsum serves three lists without being told the algorithm: it recognises it by the
        // length of the checksum, 8, 16 or 32 hex digits.
        for (auto [tool, ext] : {std::pair{"md5sum", "md5"}, {"sha1sum", "sha1"}, {"sha256sum", "sha256"},
                                 {"sha512sum", "sha512"}, {"xxhsum", "xxh32"}, {"xxhsum", "xxh64"},
                                 {"xxhsum", "xxh128"}}) {
            auto a = pruefen_mit(tool, eltern, "A001." + std::string(ext));
            EXPECT_TRUE(a.ok()) << tool << " A001." << ext << ":\n" << a.out << a.err;
            // The tool's success alone says nothing about files absent from the list, so the
            // confirmed lines are counted too.
            EXPECT_EQ(anzahl(a.out, ": OK\n"), 4u) << a.out;
        }

        // No tool checks C4: every line against the id of the file's bytes.
        std::string c4_soll;
        for (const auto& [rel, inhalt] : beispiel_karte)
            if (rel.find("/ascmhl/") == std::string::npos)
                c4_soll += mhl::c4_id(inhalt) + "  A001/" + rel + "\n";
        EXPECT_EQ(lesen(eltern / "A001.c4"), c4_soll);
    }

    // The tools do compare: a changed file fails every one of them.
    schreiben(haupt / "CLIP" / "C0002.MP4", "xyz");
    // Has to come after the loop above, which needs the main folder intact. The new content is
    // three bytes long like the old one, so it is the bytes and not the size that give the change
    // away.
    for (auto [tool, ext] : {std::pair{"md5sum", "md5"}, {"sha256sum", "sha256"}, {"xxhsum", "xxh32"},
                             {"xxhsum", "xxh64"}, {"xxhsum", "xxh128"}}) {
        auto a = pruefen_mit(tool, haupt.parent_path(), "A001." + std::string(ext));
        EXPECT_FALSE(a.ok()) << tool << " " << ext;
    }
}

// Names the list format must escape or cannot carry: each line is what the
// tool itself writes, and every line is read back by it.
TEST(ZertifikatSchreiben, NamenInDerFormDerWerkzeuge) {
    for (const char* tool : {"md5sum", "sha1sum", "sha256sum", "sha512sum", "xxhsum"})
        if (auto grund = ohne_werkzeug(tool); !grund.empty()) GTEST_SKIP() << grund;
    TempDir t;
    const fs::path k = t / "RAID" / "A001";
    // Covers the characters that matter to the line format, backslash, line feed and carriage
    // return, and others that must pass unchanged: a tab, bytes that are not UTF-8, and blanks at
    // the ends or doubled.
    const std::vector<std::pair<std::string, std::string>> dateien = {
        {"back\\slash.mov", "a"},   {"\\lead.mov", "b"}, {"new\nline.mov", "c"}, {"cr\rin.mov", "d"},
        {"cr at the end\r", "e"},   {"tab\tx.mov", "f"}, {"bad\xff\xfe.mov", "g"},
        {" blank ", "h"},           {"two  spaces.mov", "i"},
    };
    const auto d = karte_anlegen({k}, dateien, alle);
    auto e = beispiel_entry();
    ASSERT_EQ(zertifikat::schreiben(k, e, config::Benennung::Operator, d, {"g.mhl", "c4"}, "0.57.0"), std::nullopt);

    for (auto [tool, ext] : {std::pair{"md5sum", "md5"}, {"sha1sum", "sha1"}, {"sha256sum", "sha256"},
                             {"sha512sum", "sha512"}}) {
        SCOPED_TRACE(ext);
        // Line by line what GNU's tool writes for the same file.
        std::string soll;
        for (const auto& [rel, inhalt] : dateien) {
            platform::RunOptions o;
            o.cwd = (t / "RAID").string();
            // The expected line comes from the installed tool and not from a literal, so the test
            // follows its escaping rules. The path is given relative to the parent folder because
            // the tool prints it as it was given.
            auto a = platform::run({tool, "A001/" + rel}, o);
            ASSERT_TRUE(a && a->ok());
            // Joined in the order of the records, so this also pins that a list keeps that order.
            soll += a->out;
        }
        EXPECT_EQ(lesen(t / "RAID" / ("A001." + std::string(ext))), soll);
        auto a = pruefen_mit(tool, t / "RAID", "A001." + std::string(ext));
        EXPECT_TRUE(a.ok()) << a.out << a.err;
        EXPECT_EQ(anzahl(a.out, ": OK\n"), dateien.size()) << a.out;
    }
    // xxhsum reads no escapes: its lists carry "\" and a carriage return as
    // they are, and have no line for a name with a line feed.
    for (auto algo : {Algo::xxh32, Algo::xxh64, Algo::xxh128}) {
        const std::string ext(pruefsumme::name(algo));
        SCOPED_TRACE(ext);
        const std::string liste = lesen(t / "RAID" / ("A001." + ext));
        // Nine files, one of them with a line feed in its name, make eight lines. Had that name
        // been written raw, it would have added a second line break.
        EXPECT_EQ(anzahl(liste, "\n"), dateien.size() - 1);
        EXPECT_EQ(liste.find("new"), std::string::npos);
        auto a = pruefen_mit("xxhsum", t / "RAID", "A001." + ext);
        EXPECT_TRUE(a.ok()) << a.out << a.err;
        EXPECT_EQ(anzahl(a.out, ": OK\n"), dateien.size() - 1) << a.out;
    }
    // Tells from the records alone which files a list leaves out, so that the gap can be reported.
    // Algorithms whose lists are complete do not appear: of the eight computed here only the three
    // for xxhsum do.
    const auto ohne = zertifikat::ohne_zeile(d);
    ASSERT_EQ(ohne.size(), 3u);
    for (const auto& [algo, pfade] : ohne) {
        EXPECT_TRUE(algo == Algo::xxh32 || algo == Algo::xxh64 || algo == Algo::xxh128);
        EXPECT_EQ(pfade, std::vector<std::string>{"new\nline.mov"});
    }
}

// Which lists are written follows from the checksums in the records. Without any, a card that has
// files gets just the certificate.
TEST(ZertifikatSchreiben, NurGewaehlteListenUndLeereKarte) {
    struct Fall {
        std::vector<Algo> algos;
        bool leer;
        std::set<std::string> erwartet;
    };
    const Fall faelle[] = {
        {{}, false, {"A001", "A001 certificate.html"}},
        {{Algo::md5, Algo::sha1}, false, {"A001", "A001 certificate.html", "A001.md5", "A001.sha1"}},
        // Nothing lacks a value on an empty card, so every list is there, empty.
        {{}, true,
         {"A001", "A001 certificate.html", "A001.md5", "A001.sha1", "A001.sha256", "A001.sha512",
          "A001.xxh32", "A001.xxh64", "A001.xxh128", "A001.c4"}},
    };
    for (const auto& f : faelle) {
        // A new folder for each case, so that lists from the case before cannot satisfy or spoil
        // the comparison of names.
        TempDir t;
        const fs::path ordner = t / "P" / "A001";
        // The empty card has no file whose writing would create the folder, so it is made here for
        // all cases.
        fs::create_directories(ordner);
        std::vector<mhl::Eintrag> d;
        if (!f.leer) d = karte_anlegen({ordner}, beispiel_karte, f.algos);
        auto problem = zertifikat::schreiben(ordner, beispiel_entry(), config::Benennung::Camera, d,
                                             {"g.mhl", "c4"}, "v");
        EXPECT_EQ(problem, std::nullopt);
        EXPECT_EQ(namen_in(t / "P"), f.erwartet);
        if (f.leer) {
            EXPECT_EQ(lesen(t / "P" / "A001.sha512"), "");
            EXPECT_NE(lesen(t / "P" / "A001 certificate.html").find("<tbody></tbody>"), std::string::npos);
        }
    }
}

// The name before the suffixes comes from the folder's path, so paths that end oddly or hold bytes
// that are no valid text need a defined result.
TEST(ZertifikatSchreiben, OrdnernamenMitSchraegstrichUndUngueltigemUtf8) {
    TempDir t;
    const auto d = karte_anlegen({t / "P" / "A001"}, {{"X.MOV", "abc"}}, {Algo::md5});
    // A trailing separator still names A001, and the files go beside it.
    EXPECT_EQ(zertifikat::schreiben((t / "P" / "A001").string() + "/", beispiel_entry(),
                                    config::Benennung::Operator, d, {"g.mhl", "c4"}, "v"),
              std::nullopt);
    EXPECT_EQ(namen_in(t / "P"), (std::set<std::string>{"A001", "A001 certificate.html", "A001.md5"}));

    // The literal is split because a hex escape takes in as many hex digits as follow; written in
    // one piece, the 01 would become part of it.
    const fs::path kaputt = t / "Q" / "A\xff" "01";
    fs::create_directories(kaputt);
    // This folder is empty and the records are those of the other card: writing works from the
    // records and does not open the card's files.
    EXPECT_EQ(zertifikat::schreiben(kaputt, beispiel_entry(), config::Benennung::Operator, d,
                                    {"g.mhl", "c4"}, "v"),
              std::nullopt);
    // The folder keeps its invalid byte, while the new files carry the replacement character in
    // its place. The line in the list uses the same replaced name.
    EXPECT_EQ(namen_in(t / "Q"), (std::set<std::string>{"A\xff" "01", "A\uFFFD01 certificate.html",
                                                        "A\uFFFD01.md5"}));
    EXPECT_EQ(lesen(t / "Q" / "A\uFFFD01.md5"), d[0].hashes[0].second + "  A\uFFFD01/X.MOV\n");

    // A trailing dot is resolved to the folder before it. The root and a path ending in two dots
    // yield no name that files could be called after, hence nullopt.
    EXPECT_EQ(zertifikat::ordnername("/x/A001/."), "A001");
    EXPECT_EQ(zertifikat::ordnername("/"), std::nullopt);
    EXPECT_EQ(zertifikat::ordnername("/x/.."), std::nullopt);
}

// Problems come back as a text that starts with the card folder's name, followed by the system's
// message for the error. Callers can therefore go on to the next folder without catching anything.
TEST(ZertifikatSchreiben, FehlerWerdenGemeldetNichtGeworfen) {
    TempDir t;
    const auto d = karte_anlegen({t / "Drive" / "P" / "A001"}, {{"X.MOV", "abc"}}, {Algo::md5, Algo::sha1});
    const mhl::Generation g{"g.mhl", "c4"};

    // The folder that should hold the card folder is a file.
    schreiben(t / "Datei", "not a folder");
    std::optional<std::string> p;
    EXPECT_NO_THROW(p = zertifikat::schreiben(t / "Datei" / "A001", beispiel_entry(),
                                              config::Benennung::Operator, d, g, "v"));
    EXPECT_EQ(p, "A001: " + platform::os_error(ENOTDIR));

    // The certificate goes through, the first list cannot take its name: the
    // problem is told and no further list is tried.
    const fs::path eltern = t / "Drive" / "P";
    // A folder that already has the list's name blocks it, since a file cannot replace a folder.
    // MD5 is tried before SHA-1, so the absence of A001.sha1 afterwards shows that writing stopped
    // there.
    fs::create_directories(eltern / "A001.md5");
    p = zertifikat::schreiben(eltern / "A001", beispiel_entry(), config::Benennung::Operator, d, g, "v");
    EXPECT_EQ(p, "A001: " + platform::os_error(EISDIR));
    // The certificate written before the failure stays, and no temporary file remains from the
    // failed list.
    EXPECT_EQ(namen_in(eltern), (std::set<std::string>{"A001", "A001 certificate.html", "A001.md5"}));
    EXPECT_TRUE(fs::is_directory(eltern / "A001.md5"));

    // The next card folder is not affected.
    schreiben(t / "Backup" / "P" / "A001" / "X.MOV", "abc");
    p = zertifikat::schreiben(t / "Backup" / "P" / "A001", beispiel_entry(), config::Benennung::Operator, d,
                              g, "v");
    EXPECT_EQ(p, std::nullopt);
    EXPECT_EQ(namen_in(t / "Backup" / "P"),
              (std::set<std::string>{"A001", "A001 certificate.html", "A001.md5", "A001.sha1"}));
}

TEST(ZertifikatSchreiben, VollePlatteLaesstKeineHalbeDateiZurueck) {
    TempDir t;
    // Declared after t, so it is destroyed before the folder it is mounted in. Where the mount is
    // not possible the test is skipped.
    test::Tmpfs platte(t / "drive", 64 * 1024);
    if (!platte.ok()) GTEST_SKIP() << platte.why();
    const fs::path ordner = t / "drive" / "A001";
    fs::create_directories(ordner);
    // Must be written after mounting so that it lies on the small drive, where the new certificate
    // would take its place.
    schreiben(t / "drive" / "A001 certificate.html", "an earlier, complete certificate");

    // Far more rows than the drive has room for.
    std::vector<mhl::Eintrag> d;
    // Each path is 44 characters long, so the paths alone come to 132,000 bytes against 65,536 on
    // the drive. The records carry no checksums, so no list is due and the certificate is the one
    // file that can run out of room.
    for (int i = 0; i < 3000; ++i)
        d.push_back({fmt::format("CLIP/SUB/C{:06}_a_rather_long_clip_name.MP4", i), {}, 1, 1});
    auto p = zertifikat::schreiben(ordner, beispiel_entry(), config::Benennung::Operator, d, {"g", "c"}, "v");

    EXPECT_EQ(p, "A001: " + platform::os_error(ENOSPC));
    // The old text survives only if the new page is completed elsewhere before it takes the name;
    // writing straight into the existing file would have destroyed it.
    EXPECT_EQ(lesen(t / "drive" / "A001 certificate.html"), "an earlier, complete certificate");
    // What was written before the drive filled up must be removed again, or the leftover would
    // keep the drive full.
    EXPECT_EQ(namen_in(t / "drive"), (std::set<std::string>{"A001", "A001 certificate.html"}));
}

TEST(ZertifikatSchreiben, ErsetztAeltereDateien) {
    TempDir t;
    const fs::path ordner = t / "P" / "A001";
    const auto d = karte_anlegen({ordner}, {{"X.MOV", "abc"}}, {Algo::md5});
    // Both old files are far longer than what replaces them. If the new text were written over the
    // start of the old without shortening it, a tail of x or y would remain and the comparisons
    // below would fail.
    schreiben(t / "P" / "A001 certificate.html", std::string(100000, 'x'));
    schreiben(t / "P" / "A001.md5", std::string(100000, 'y'));
    EXPECT_EQ(zertifikat::schreiben(ordner, beispiel_entry(), config::Benennung::Operator, d, {"g", "c"}, "v"),
              std::nullopt);
    EXPECT_EQ(lesen(t / "P" / "A001.md5"), d[0].hashes[0].second + "  A001/X.MOV\n");
    EXPECT_EQ(lesen(t / "P" / "A001 certificate.html"),
              zertifikat::html(beispiel_entry(), config::Benennung::Operator, d, "g", "c", "v"));
    // Replacing leaves no copy of the old files under another name.
    EXPECT_EQ(namen_in(t / "P"), (std::set<std::string>{"A001", "A001 certificate.html", "A001.md5"}));
}

}  // namespace
}  // namespace zib
