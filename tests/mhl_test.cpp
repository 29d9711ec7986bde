/*
 * Checks the ASC MHL history of a card folder: the generation files, the chain that lists them
 * with their C4 ids, the ignore patterns, and the reading of all this, including files made
 * elsewhere or damaged. The writing tests compare text or bytes first and then, where xmllint and
 * the schemas are present, let verlauf_pruefen go through the whole history on disk. The reading
 * tests feed short XML from block, or the writer's own output, to mhl::bloecke and
 * mhl::lesen_alle. Dates are fixed through utc so that file names and texts can be compared
 * exactly. Reads that might block run in a child process through binnen.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <regex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "hilfen.h"
#include "python_json.h"
#include "offload/historie.h"
#include "offload/ignorieren.h"
#include "offload/mhl.h"
#include "offload/pruefen.h"
#include "platform/process.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using pruefsumme::Algo;
using test::lesen;
using test::schreiben;
using test::TempDir;

// Lies beside the source tree and may be absent, so whatever uses it has to be able to skip. The
// fixtures below belong to the tests themselves and are expected to be there.
const fs::path formate = fs::path(ZIB_SOURCE_DIR) / ".." / "shared" / "formats" / "ascmhl";
const fs::path fixtures = fs::path(ZIB_SOURCE_DIR) / "tests" / "fixtures" / "ascmhl";

// Builds the time from the calendar day plus the parts of the clock, in UTC. The milliseconds are
// there to show that the written forms drop fractions: 14:05:09.700 is written as 14:05:09.
mhl::Zeit utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
    return mhl::Zeit(sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s) +
                     milliseconds(ms));
}

// Empty when xmllint and the schemas are there, else why not.
std::string ohne_pruefer() {
    if (!fs::exists(formate / "ASCMHL.xsd") || !fs::exists(formate / "ASCMHLDirectory__combined.xsd"))
        return "the ASC MHL schemas are missing in " + formate.string();
    // Runs the tool only to see whether it can be started; what it prints and its exit code do not
    // matter.
    auto v = platform::run({"xmllint", "--version"});
    if (!v) return "xmllint is not installed (Debian package libxml2-utils)";
    return {};
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, and in a helper it
// would leave the helper alone. What a test checked before this line still counts, so the byte
// comparisons come first and the schema check last.
#define MIT_PRUEFER()                                              \
    do {                                                           \
        if (auto grund = ohne_pruefer(); !grund.empty()) GTEST_SKIP() << grund; \
    } while (0)

void schema_pruefen(const fs::path& datei, const char* xsd) {
    // The --nonet option keeps xmllint from fetching anything over the network, so the result
    // depends on the local schema files alone. A failed ASSERT leaves this helper only; the
    // calling test goes on.
    auto a = platform::run({"xmllint", "--noout", "--nonet", "--schema", (formate / xsd).string(),
                            datei.string()});
    ASSERT_TRUE(a) << a.error();
    EXPECT_TRUE(a->ok()) << datei << " against " << xsd << ":\n" << a->err;
}

// One entry of the chain: its sequence number, the generation's file name with the XML escapes
// already undone, and the C4 id the chain states for it.
struct Kettenglied {
    std::uint64_t nr;
    std::string name;
    std::string c4;
};

// Checks a whole history against the schemas, and every C4 id in the chain
// against the bytes of the generation file it names.
std::vector<Kettenglied> verlauf_pruefen(const fs::path& kartenordner) {
    const fs::path ordner = kartenordner / "ascmhl";
    schema_pruefen(ordner / "ascmhl_chain.xml", "ASCMHLDirectory__combined.xsd");
    std::string kette = lesen(ordner / "ascmhl_chain.xml");
    // Fits the exact indentation and line breaks the writer uses. An entry laid out in another way
    // would be passed over silently, so callers also compare how many entries come back.
    static const std::regex glied(
        "  <hashlist sequencenr=\"([0-9]+)\">\n    <path>([^<]*)</path>\n    <c4>([^<]*)</c4>\n  </hashlist>\n");
    std::vector<Kettenglied> out;
    for (std::sregex_iterator it(kette.begin(), kette.end(), glied), ende; it != ende; ++it) {
        // The name is unescaped because it is used as a path next: the chain says 0001_K&amp;1_
        // where the file on disk is called 0001_K&1_.
        Kettenglied k{std::stoull((*it)[1]), mhl::unesc((*it)[2].str()), (*it)[3]};
        schema_pruefen(ordner / k.name, "ASCMHL.xsd");
        EXPECT_TRUE(fs::is_regular_file(ordner / k.name)) << k.name;
        EXPECT_EQ(k.c4, mhl::c4_id(lesen(ordner / k.name))) << k.name;
        out.push_back(std::move(k));
    }
    // Nothing half-written left behind.
    for (const auto& e : fs::directory_iterator(ordner))
        EXPECT_FALSE(e.path().filename().string().starts_with(".zib-")) << e.path();
    return out;
}

// An entry with a fixed size and time, so that a test names only what it is about. The xxh3 value
// is a field of its own, apart from the hashes, and is there even when no other hash is given.
mhl::Eintrag eintrag(std::string path, pruefsumme::Ergebnis hashes = {}, std::uint64_t xxh3 = 0x1234) {
    mhl::Eintrag e;
    e.path = std::move(path);
    e.hashes = std::move(hashes);
    e.size = 42;
    e.xxh3 = xxh3;
    e.modified = utc(2025, 1, 2, 3, 4, 5);
    return e;
}

// The element names of the hash lines of a generation text, in order.
std::vector<std::string> elemente(const std::string& text) {
    // Takes only elements indented by six blanks that carry both action and hashdate. The path
    // element has neither, so it does not turn up among the hash names.
    static const std::regex zeile("\n      <([a-z0-9]+) action=\"([a-z]+)\" hashdate=\"([^\"]+)\">");
    std::vector<std::string> out;
    for (std::sregex_iterator it(text.begin(), text.end(), zeile), ende; it != ende; ++it)
        out.push_back((*it)[1]);
    return out;
}

// Runs f in a child process and hands back its answer; nothing when it took
// longer than the limit (the child is then killed), so a read that blocks or
// never ends fails the test instead of hanging it.
std::optional<std::string> binnen(milliseconds limit, const std::function<std::string()>& f) {
    int p[2];
    if (::pipe(p) != 0) return std::nullopt;
    pid_t pid = ::fork();
    // The child leaves through _exit, so it does not return into the test run or repeat the
    // parent's clean-up at exit. Its answer goes through the pipe, the only way back, since a
    // change to memory in the child stays in the child.
    if (pid == 0) {
        ::close(p[0]);
        std::string s = f();
        // A write to a pipe may take just part of the data, so the loop goes on from what was
        // taken.
        for (std::size_t done = 0; done < s.size();) {
            ssize_t n = ::write(p[1], s.data() + done, s.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(p[1]);
    // The parent has to give up its own write end before it reads: as long as one is open, read
    // would not report the end of the data after the child is done.
    std::string out;
    auto ende = steady_clock::now() + limit;
    bool fertig = false;
    while (!fertig) {
        // The remaining time is worked out afresh on each round, so the limit holds for the whole
        // answer and not for each piece. A poll that times out or is interrupted just comes back
        // here.
        auto rest = duration_cast<milliseconds>(ende - steady_clock::now()).count();
        if (rest <= 0) break;
        pollfd pf{p[0], POLLIN, 0};
        if (::poll(&pf, 1, static_cast<int>(rest)) <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(p[0], buf, sizeof buf);
        if (n <= 0) fertig = true;
        else out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(p[0]);
    // The kill has to come before waitpid, which would otherwise wait for a child stuck in a read.
    // The waitpid is needed in both cases so that no zombie process is left.
    if (!fertig) ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    if (!fertig) return std::nullopt;
    return out;
}

// ---- writing ---------------------------------------------------------------

TEST(MhlSchreiben, BeispielByteGenau) {
    TempDir t;
    const fs::path karte = t / "Projekt" / "A001";
    mhl::Eintrag e;
    e.path = "CLIP/A001C001.mov";
    e.size = 1048576;
    e.hashes = {{Algo::md5, "9e107d9d372bb6826bd81d3542a419d6"}};
    // The value begins with a zero byte, so it also shows that the number is written with all of
    // its 16 hex digits.
    e.xxh3 = 0x00a1b2c3d4e5f607;
    e.modified = utc(2025, 3, 6, 18, 22, 41, 500);
    const auto datum = utc(2025, 3, 7, 14, 5, 9, 700);

    const std::string gen = lesen(fixtures / "0001_A001_2025-03-07_140509Z.mhl");
    const std::string kette = lesen(fixtures / "ascmhl_chain.xml");
    ASSERT_FALSE(gen.empty());
    // The text is compared on its own first, then as a file on disk. If only the second comparison
    // fails, the fault lies in writing the file and not in building the text.
    EXPECT_EQ(mhl::hashlist({e}, datum, "Studio", "0.57.0", "transfer"), gen);

    fs::create_directories(karte);
    auto r = mhl::erste_generation(karte, {e}, datum, "Studio", "0.57.0");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->first, "0001_A001_2025-03-07_140509Z.mhl");
    EXPECT_EQ(lesen(karte / "ascmhl" / r->first), gen);
    EXPECT_EQ(lesen(karte / "ascmhl" / "ascmhl_chain.xml"), kette);
    // The second half of the result is the C4 id of the new generation, the same one that the
    // chain lists.
    EXPECT_NE(kette.find(r->second), std::string::npos);

    // Appending to a folder without history comes to the same bytes.
    const fs::path karte2 = t / "anders" / "A001";
    // The parent folder differs but the last part is again A001. Only that part goes into the file
    // name, so the same name and the same bytes are expected.
    fs::create_directories(karte2);
    auto a = mhl::anhaengen(karte2, {e}, datum, "Studio", "0.57.0", "transfer",
                            [](const mhl::Eintrag&) { return std::string("original"); });
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(*a, *r);
    EXPECT_EQ(lesen(karte2 / "ascmhl" / a->first), gen);
    EXPECT_EQ(lesen(karte2 / "ascmhl" / "ascmhl_chain.xml"), kette);

    MIT_PRUEFER();
    auto glieder = verlauf_pruefen(karte);
    ASSERT_EQ(glieder.size(), 1u);
    EXPECT_EQ(glieder[0].nr, 1u);
}

TEST(MhlSchreiben, LeereKetteHat111Bytes) {
    // Together with the split at 92 used further down: 92 bytes up to the end of the opening tag's
    // line, then the closing tag with 18 and its line feed, which makes 111. Whoever changes the
    // empty chain has to change both numbers.
    EXPECT_EQ(mhl::leere_kette.size(), 111u);
}

TEST(MhlSchreiben, Escaping) {
    struct Fall {
        std::string_view roh, erwartet;
    };
    // The row with &lt; guards against doing the work twice: its ampersand becomes &amp; and a
    // single pass of unesc must give back &lt;, not a bare angle bracket. The apostrophe stays as
    // it is.
    for (auto [roh, erwartet] : {Fall{"a&b", "a&amp;b"}, Fall{"<x>", "&lt;x&gt;"},
                                 Fall{"say \"hi\"", "say &quot;hi&quot;"}, Fall{"it's", "it's"},
                                 Fall{"&lt;", "&amp;lt;"}, Fall{"", ""}}) {
        EXPECT_EQ(mhl::esc(roh), erwartet);
        EXPECT_EQ(mhl::unesc(mhl::esc(roh)), roh);
    }

    TempDir t;
    const std::string pfad = "A&B <\"x\">'s.mov";
    auto r = mhl::erste_generation(t / "K&1", {eintrag(pfad)}, utc(2025, 1, 1, 0, 0, 0),
                                   "Cam & \"Co\" <1>", "1.0 \"beta\" <&>'");
    ASSERT_TRUE(r) << r.error();
    // The file on disk carries the plain ampersand; the escaped form belongs in the XML texts
    // only, as the check of the chain below shows.
    EXPECT_EQ(r->first, "0001_K&1_2025-01-01_000000Z.mhl");
    const std::string text = lesen(t / "K&1" / "ascmhl" / r->first);
    EXPECT_NE(text.find(">A&amp;B &lt;&quot;x&quot;&gt;'s.mov</path>"), std::string::npos) << text;
    EXPECT_NE(text.find("<hostname>Cam &amp; &quot;Co&quot; &lt;1&gt;</hostname>"), std::string::npos);
    EXPECT_NE(text.find("<tool version=\"1.0 &quot;beta&quot; &lt;&amp;&gt;'\">zib</tool>"),
              std::string::npos);
    EXPECT_NE(lesen(t / "K&1" / "ascmhl" / "ascmhl_chain.xml").find("<path>0001_K&amp;1_"),
              std::string::npos);
    auto b = mhl::bloecke(text);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].path, pfad);

    // The process word goes in as it is.
    EXPECT_NE(mhl::hashlist({}, utc(2025, 1, 1, 0, 0, 0), "h", "v", "a&b").find("<process>a&b</process>"),
              std::string::npos);

    MIT_PRUEFER();
    verlauf_pruefen(t / "K&1");
}

TEST(MhlSchreiben, HashElementeInSchemaReihenfolge) {
    struct Fall {
        const char* was;
        pruefsumme::Ergebnis hashes;
        std::vector<std::string> elemente;
    };
    // The hashes go in out of order and must come out as c4, md5, sha1, xxh128, xxh3, xxh64.
    // SHA-256, SHA-512 and XXH32 get no line at all, and xxh3 appears in each case because it
    // comes from the entry's own field.
    const std::vector<Fall> faelle = {
        {"alle, durcheinander",
         {{Algo::xxh64, "00000000000000ab"}, {Algo::sha512, "f"}, {Algo::c4, "c4x"}, {Algo::xxh32, "0000001f"},
          {Algo::md5, "d41d8cd98f00b204e9800998ecf8427e"}, {Algo::sha256, "e"},
          {Algo::xxh128, "0000000000000000000000000000000a"}, {Algo::sha1, "da39"}},
         {"c4", "md5", "sha1", "xxh128", "xxh3", "xxh64"}},
        {"nur SHA-256 und XXH32", {{Algo::sha256, "e3b0"}, {Algo::xxh32, "02cc5d05"}}, {"xxh3"}},
        {"keine", {}, {"xxh3"}},
        {"xxh64 vor xxh3 angegeben", {{Algo::xxh64, "ef46db3751d8e999"}}, {"xxh3", "xxh64"}},
    };
    const auto datum = utc(2025, 6, 1, 12, 0, 0);
    for (const auto& f : faelle) {
        auto e = eintrag("a.mov", f.hashes, 0x5);
        const std::string text = mhl::hashlist({e}, datum, "h", "v", "transfer");
        EXPECT_EQ(elemente(text), f.elemente) << f.was;
        // The number 5 is padded to 16 hex digits, and hashdate is the date of the generation, 1
        // June 2025, not the modification time of the file.
        EXPECT_NE(text.find("<xxh3 action=\"original\" hashdate=\"2025-06-01T12:00:00+00:00\">0000000000000005</xxh3>"),
                  std::string::npos)
            << f.was;
    }

    MIT_PRUEFER();
    TempDir t;
    std::vector<mhl::Eintrag> alle;
    for (const auto& f : faelle) alle.push_back(eintrag(f.was, f.hashes));
    ASSERT_TRUE(mhl::erste_generation(t.path(), alle, datum, "h", "v"));
    verlauf_pruefen(t.path());
}

TEST(MhlSchreiben, LeereListeOhneHashesElement) {
    const std::string text = mhl::hashlist({}, utc(2025, 1, 1, 0, 0, 0), "h", "v", "in-place");
    // With no entries the whole element is left out rather than written empty, and the text goes
    // straight from processinfo to the closing tag. The schema check below then runs on two such
    // generations.
    EXPECT_EQ(text.find("<hashes>"), std::string::npos);
    EXPECT_TRUE(text.ends_with("  </processinfo>\n</hashlist>\n")) << text;

    MIT_PRUEFER();
    TempDir t;
    ASSERT_TRUE(mhl::erste_generation(t.path(), {}, utc(2025, 1, 1, 0, 0, 0), "h", "v"));
    auto v = mhl::verifiziert_anhaengen(t.path(), {}, utc(2025, 1, 1, 0, 0, 0), "h", "v");
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(verlauf_pruefen(t.path()).size(), 2u);
}

TEST(MhlSchreiben, KetteZaehltWeiter) {
    TempDir t;
    const fs::path karte = t / "A002";
    const auto datum = utc(2025, 3, 7, 14, 5, 9);  // all in the same second
    std::vector<mhl::Eintrag> liste = {eintrag("x/1.mov", {{Algo::md5, "aa"}}), eintrag("x/2.mov")};

    auto g1 = mhl::erste_generation(karte, liste, datum, "h", "0.57.0");
    ASSERT_TRUE(g1) << g1.error();
    // The callback is asked about each entry and gives the action word for its hash lines: x/1.mov
    // becomes verified, x/2.mov original. The comparisons of t2 below look for exactly this mix.
    auto g2 = mhl::anhaengen(karte, liste, datum, "h", "0.57.0", "transfer", [](const mhl::Eintrag& e) {
        return std::string(e.path == "x/1.mov" ? "verified" : "original");
    });
    ASSERT_TRUE(g2) << g2.error();
    auto g3 = mhl::verifiziert_anhaengen(karte, liste, datum, "h", "0.57.0");
    ASSERT_TRUE(g3) << g3.error();
    // Any other *.mhl counts; the chain itself does not.
    schreiben(karte / "ascmhl" / "notes.mhl", "notes");
    // Four files ending in .mhl are in the folder by now, three generations and notes.mhl, so the
    // next number is 4 + 1 = 5.
    auto g5 = mhl::verifiziert_anhaengen(karte, liste, datum, "h", "0.57.0");
    ASSERT_TRUE(g5) << g5.error();

    EXPECT_EQ(g1->first, "0001_A002_2025-03-07_140509Z.mhl");
    EXPECT_EQ(g2->first, "0002_A002_2025-03-07_140509Z.mhl");
    EXPECT_EQ(*g3, "0003_A002_2025-03-07_140509Z.mhl");
    EXPECT_EQ(*g5, "0005_A002_2025-03-07_140509Z.mhl");

    const std::string t2 = lesen(karte / "ascmhl" / g2->first);
    EXPECT_NE(t2.find("<process>transfer</process>"), std::string::npos);
    EXPECT_NE(t2.find("<md5 action=\"verified\""), std::string::npos);
    EXPECT_NE(t2.find("x/2.mov</path>\n      <xxh3 action=\"original\""), std::string::npos);
    const std::string t3 = lesen(karte / "ascmhl" / *g3);
    EXPECT_NE(t3.find("<process>in-place</process>"), std::string::npos);
    // A generation from verifiziert_anhaengen bears the process word in-place, and none of its
    // hash lines may claim to be the original one.
    EXPECT_EQ(t3.find("action=\"original\""), std::string::npos);

    MIT_PRUEFER();
    auto glieder = verlauf_pruefen(karte);
    ASSERT_EQ(glieder.size(), 4u);
    std::vector<std::uint64_t> nrn;
    for (const auto& g : glieder) nrn.push_back(g.nr);
    // Number 4 is missing from the chain because notes.mhl took that place in the count but was
    // never entered. Gaps in the sequence are therefore normal and no sign of a lost generation.
    EXPECT_EQ(nrn, (std::vector<std::uint64_t>{1, 2, 3, 5}));
    EXPECT_EQ(glieder[1].c4, g2->second);
}

TEST(MhlSchreiben, FehlendeKetteNebenGenerationen) {
    TempDir t;
    for (auto n : {"0001_x.mhl", "0002_x.mhl", "0003_x.mhl"}) schreiben(t / "ascmhl" / n, "alt");
    auto r = mhl::anhaengen(t.path(), {eintrag("a")}, utc(2025, 1, 1, 0, 0, 0), "h", "v", "transfer",
                            [](const mhl::Eintrag&) { return std::string("original"); });
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->first.starts_with("0004_"));
    const std::string kette = lesen(t / "ascmhl" / "ascmhl_chain.xml");
    // The number comes from the three files present, the chain from the empty form: its first 92
    // bytes, then the new entry, then the closing tag. The three older files are not entered
    // afterwards.
    EXPECT_EQ(kette, std::string(mhl::leere_kette.substr(0, 92)) + "  <hashlist sequencenr=\"4\">\n    <path>" +
                         r->first + "</path>\n    <c4>" + r->second +
                         "</c4>\n  </hashlist>\n</ascmhldirectory>\n");
    MIT_PRUEFER();
    schema_pruefen(t / "ascmhl" / "ascmhl_chain.xml", "ASCMHLDirectory__combined.xsd");
}

TEST(MhlSchreiben, KetteOhneSchlusstagIstEinFehler) {
    TempDir t;
    const auto datum = utc(2025, 1, 1, 0, 0, 0);
    ASSERT_TRUE(mhl::erste_generation(t.path(), {eintrag("a")}, datum, "h", "v"));
    const fs::path kette = t / "ascmhl" / "ascmhl_chain.xml";
    std::string kaputt = lesen(kette);
    // Cuts the text off where the closing tag begins. New entries go in before that tag, so
    // without it there is no place for one.
    kaputt.resize(kaputt.rfind("</ascmhldirectory>"));
    schreiben(kette, kaputt);

    auto r = mhl::verifiziert_anhaengen(t.path(), {eintrag("a")}, datum, "h", "v");
    ASSERT_FALSE(r);
    // The error names the generation because its file was already written when the chain failed.
    // The chain keeps its bytes, and the file without an entry stays.
    EXPECT_NE(r.error().find("0002_"), std::string::npos) << r.error();
    EXPECT_EQ(lesen(kette), kaputt);
    EXPECT_EQ(mhl::generationen(t.path()).size(), 2u);  // the generation itself stays

    // A chain that is not UTF-8 counts as unreadable and starts again.
    schreiben(kette, "\xff\xfe</ascmhldirectory>");
    auto r3 = mhl::verifiziert_anhaengen(t.path(), {eintrag("a")}, datum, "h", "v");
    ASSERT_TRUE(r3) << r3.error();
    EXPECT_TRUE(lesen(kette).starts_with(mhl::leere_kette.substr(0, 92)));
    // Two generation files are on disk, one of them never entered in the chain, so this one gets
    // number 3. The chain made anew begins with that entry.
    EXPECT_NE(lesen(kette).find("sequencenr=\"3\""), std::string::npos);
}

// The generation of entries with these paths, and the ignore patterns in it.
std::vector<std::string> muster_der_generation(const std::string& text) {
    std::vector<std::string> out;
    static const std::regex muster("      <pattern>([^<]*)</pattern>\n");
    for (std::sregex_iterator it(text.begin(), text.end(), muster), ende; it != ende; ++it)
        out.push_back(mhl::unesc((*it)[1].str()));
    return out;
}

std::vector<mhl::Eintrag> eintraege_mit(const std::vector<std::string>& pfade) {
    std::vector<mhl::Eintrag> out;
    for (const auto& p : pfade) {
        mhl::Eintrag e;
        e.path = p;
        e.size = 1;
        e.xxh3 = 0x1234;
        out.push_back(e);
    }
    return out;
}

TEST(MhlIgnorieren, MusterTreffenWieBeiDenAscMhlWerkzeugen) {
    struct Fall {
        std::string muster;
        std::string pfad;
        bool trifft;
    };
    // A row has to hold twice: for mhl::ignoriert just below, and for the three ways of asking
    // Python after that. Python tries each folder on the way as a path of its own, so a row whose
    // folder matches is expected to be true for the file in it as well.
    const std::vector<Fall> faelle = {
        // A pattern without "/" matches any one name of the path.
        {"._*", "CLIP/._A0.MOV", true},
        {"._*", "._A0.MOV", true},
        {"._*", "._", true},
        {"._*", "CLIP/A0._MOV", false},
        {"._*", "CLIP/_.A0.MOV", false},
        {"._*", "._CLIP/A0.MOV", true},  // a folder of that name: all in it
        {".DS_Store", "A/.DS_Store", true},
        {".DS_Store", ".DS_Store", true},
        {".DS_Store", "A/.DS_Store.bak", false},
        {".DS_Store", "A/x.DS_Store", false},
        {".DS_Store", "A/.ds_store", false},  // case counts
        {".Trashes", ".Trashes/x", true},
        {".Trashes", "A/.Trashes/501/x.mov", true},
        {".Trashes", "A/.TrashesX/y", false},
        {".Spotlight-V100", ".Spotlight-V100/Store-V2/x", true},
        {".fseventsd", "DCIM/.fseventsd", true},
        {"ascmhl", "CLIP/ascmhl", true},
        {"ascmhl", "sub/ascmhl/0001_x.mhl", true},
        {"ascmhl", "CLIP/ascmhl.mov", false},
        // Ending in "/": folders only, never the file itself.
        {"ascmhl/", "ascmhl", false},
        {"ascmhl/", "CLIP/ascmhl", false},
        {"ascmhl/", "ascmhl/x", true},
        {"ascmhl/", "a/ascmhl/b/c", true},
        // "*" and "?" never cross a "/"; "?" takes one character, not one byte.
        {"*.MOV", "CLIP/A0.MOV", true},
        {"A*V", "A/B.MOV", false},
        {"?", "CLIP/\xC3\xA4", true},
        {"??", "CLIP/\xC3\xA4", false},
        {"[._]A", "x/_A", true},
        {"[!._]A", "x/_A", false},
        {"[a-c]1", "b1", true},
        {"[a-c]1", "d1", false},
        {"\\*", "*", true},
        {"\\*", "x", false},
        {"*", "anything/at/all", true},
        // Their regular expressions end in "$", which also matches before a
        // line feed that ends the path: one there does not keep a name out
        // of a pattern. Only one, and only at the very end.
        {".DS_Store", "A/.DS_Store\n", true},
        {".DS_Store", ".DS_Store\n", true},
        {".Spotlight-V100", "x/.Spotlight-V100\n", true},
        {".fseventsd", ".fseventsd\n", true},
        {".Trashes", "a/b/.Trashes\n", true},
        {"ascmhl", "ascmhl\n", true},
        {"ascmhl", "CLIP/ascmhl\n", true},
        {"ascmhl", "ascmhl/x\n", true},
        {"._*", "CLIP/._A\n", true},
        {"ascmhl/", "ascmhl\n", false},
        {".DS_Store", ".DS_Store\n\n", false},
        {".DS_Store", "\n.DS_Store", false},
        {"ascmhl", "ascmhl\r", false},
        {"ascmhl", "ascmhl\n.mov", false},
        // They match every folder on their walk as a path of its own, and
        // pass by all that is in one that matches: a line feed that ends a
        // folder's name hides nothing either.
        {"ascmhl", "ascmhl\n/A001.MOV", true},
        {"ascmhl", "CLIP/ascmhl\n/x/A001.MOV", true},
        {".DS_Store", ".DS_Store\n/x", true},
        {"._*", "CLIP/._A\n/B.MOV", true},
        {".Trashes", "a/.Trashes\n/501/x", true},
        {"ascmhl/", "ascmhl\n/A001.MOV", false},
        {"ascmhl", "ascmhl\n\n/A001.MOV", false},
        {"ascmhl", "\nascmhl/A001.MOV", false},
        {"ascmhl", "ascmhl\nx/A001.MOV", false},
        {"ascmhl", "ascmhl\r/A001.MOV", false},
        {"ascmhl", "CLIP\n/ascmhl.mov", false},
    };
    for (const auto& f : faelle)
        EXPECT_EQ(mhl::ignoriert(f.muster, f.pfad), f.trifft) << f.muster << " vs " << f.pfad;

    // Python's pathspec, which the ASC's reference tool reads the patterns
    // with, agrees on every case: its own match, and its regular expression
    // compiled and matched with Python's re from the start of the path and
    // searched for anywhere in it, each tried as that tool's walk tries
    // them: on every folder on the way to the file and on the file.
    nlohmann::json tabelle = nlohmann::json::array();
    // The pairs travel to Python as JSON on standard input, so quotes and line feeds need no shell
    // escaping. The paths must be valid UTF-8, as dump throws on other bytes.
    for (const auto& f : faelle) tabelle.push_back({f.muster, f.pfad});
    // In the script, weg turns a/b/c into a, a/b and a/b/c, and wie answers for one pair with
    // three booleans, in the order of the array wege below. A pattern that yields no regular
    // expression, or one that does not include, counts as no match for the last two.
    auto r = platform::run({"/usr/bin/python3", "-c",
                            "import json, re, sys\n"
                            "import pathspec\n"
                            "from pathspec.patterns import GitWildMatchPattern\n"
                            "def weg(p):\n"
                            "    t = p.split('/')\n"
                            "    return ['/'.join(t[:k]) for k in range(1, len(t) + 1)]\n"
                            "def wie(m, p):\n"
                            "    rx, dabei = GitWildMatchPattern.pattern_to_regex(m)\n"
                            "    c = re.compile(rx) if rx is not None and dabei else None\n"
                            "    s = pathspec.PathSpec.from_lines('gitwildmatch', [m])\n"
                            "    return [any(s.match_file(w) for w in weg(p)),\n"
                            "            any(bool(c and c.match(w)) for w in weg(p)),\n"
                            "            any(bool(c and c.search(w)) for w in weg(p))]\n"
                            "print(json.dumps([wie(m, p) for m, p in json.load(sys.stdin)]))\n"},
                           {.input = tabelle.dump()});
    // Without the Python module the comparison is skipped, not failed; the rows have been checked
    // against mhl::ignoriert by then.
    if (!r || !r->ok() || r->err.find("No module named") != std::string::npos)
        GTEST_SKIP() << "python3-pathspec is not installed: " << (r ? r->err : r.error());
    const auto antworten = nlohmann::json::parse(r->out);
    ASSERT_EQ(antworten.size(), faelle.size());
    const char* wege[] = {"match_file", "re.match", "re.search"};
    for (std::size_t i = 0; i < faelle.size(); ++i) {
        ASSERT_EQ(antworten[i].size(), std::size(wege));
        for (std::size_t w = 0; w < std::size(wege); ++w)
            EXPECT_EQ(antworten[i][w].get<bool>(), faelle[i].trifft)
                << wege[w] << ": " << faelle[i].muster << " vs " << faelle[i].pfad;
    }
}

TEST(MhlIgnorieren, EinMusterMitSchraegstrichTrifftVorsichtshalberInJedemOrdner) {
    // Anchored where the reading tool was started, which a generation cannot
    // know: counted as matching from any folder, never missed.
    EXPECT_TRUE(mhl::ignoriert("CLIP/._*", "CLIP/._A0.MOV"));
    // The same pattern fits with another folder in front, as if the reading tool had been started
    // one level higher. In the next row /CLIP matches the folder, and with it the file inside.
    EXPECT_TRUE(mhl::ignoriert("CLIP/._*", "Card/CLIP/._A0.MOV"));
    EXPECT_TRUE(mhl::ignoriert("/CLIP", "CLIP/A0.MOV"));
    EXPECT_TRUE(mhl::ignoriert("a/**/b", "x/a/y/z/b"));
    EXPECT_FALSE(mhl::ignoriert("CLIP/._*", "CLIP/A0.MOV"));
    // In this pattern language a leading exclamation mark takes matches back and a leading # makes
    // the line a comment, so neither pattern matches a path by itself.
    EXPECT_FALSE(mhl::ignoriert("!._*", "._A0.MOV"));
    EXPECT_FALSE(mhl::ignoriert("#._*", "#._A0.MOV"));
}

TEST(MhlIgnorieren, EineGenerationIgnoriertNieWasSieListet) {
    const auto datum = utc(2025, 3, 7, 14, 5, 9);
    const std::vector<std::string> alle(mhl::ignoriermuster.begin(), mhl::ignoriermuster.end());
    struct Fall {
        std::vector<std::string> pfade;
        std::vector<std::string> muster;
    };
    // A standard pattern is left out as soon as one listed path matches it. In the second row
    // CLIP/._A0.MOV matches ._* and the other six patterns stay, in their usual order; in the
    // third, .DS_Store and .Trashes go and five stay.
    const std::vector<Fall> faelle = {
        {{"CLIP/A001.MOV", "CLIP/A001._MOV", "_.x/.DS_Store.1"}, alle},
        {{"CLIP/A001.MOV", "CLIP/._A0.MOV"},
         {".DS_Store", ".Spotlight-V100", ".fseventsd", ".Trashes", "ascmhl", "ascmhl/"}},
        {{"A/.DS_Store", ".Trashes/x", "CLIP/A0.MOV"}, {"._*", ".Spotlight-V100", ".fseventsd", "ascmhl", "ascmhl/"}},
        // A name the format cannot carry is not listed, so it keeps its pattern.
        {{"CLIP/._A\x01.MOV", "CLIP/A0.MOV"}, alle},
        // A line feed that ends the path does not keep it out of a pattern;
        // one inside it does.
        {{"ascmhl\n", "CLIP/A0.MOV"}, {".DS_Store", "._*", ".Spotlight-V100", ".fseventsd", ".Trashes", "ascmhl/"}},
        {{"A/.DS_Store\n", "x/.Trashes\n", "CLIP/ascmhl\n"}, {"._*", ".Spotlight-V100", ".fseventsd", "ascmhl/"}},
        {{"ascmhl\n.mov", "ascmhl\r", "ascmhl\r/x", "CLIP\n/ascmhl.mov"}, alle},
        // So does one that ends the name of a folder on the path.
        {{"ascmhl\n/A001.MOV", "CLIP/B.MOV"},
         {".DS_Store", "._*", ".Spotlight-V100", ".fseventsd", ".Trashes", "ascmhl/"}},
        {{".DS_Store\n/x", "CLIP/._A\n/B.MOV"}, {".Spotlight-V100", ".fseventsd", ".Trashes", "ascmhl", "ascmhl/"}},
        // Every pattern matches a listed path: no <ignore> at all, as the
        // schema wants at least one pattern inside it.
        {{"._x", "a/.DS_Store", ".Spotlight-V100/s", "b/.fseventsd/1", ".Trashes/2", "c/ascmhl/d"}, {}},
    };
    for (const auto& f : faelle) {
        const std::string text = mhl::hashlist(eintraege_mit(f.pfade), datum, "h", "v", "transfer");
        SCOPED_TRACE(text);
        EXPECT_EQ(muster_der_generation(text), f.muster);
        // The element must be missing exactly when no pattern is left: an empty one would break
        // the schema, and one left out too early would lose patterns that still apply.
        EXPECT_EQ(text.find("<ignore>") == std::string::npos, f.muster.empty());
    }

    // What the card job and the drive check write carries the same list, and
    // stays valid.
    MIT_PRUEFER();
    for (const auto& f : faelle) {
        TempDir t;
        const auto e = eintraege_mit(f.pfade);
        auto erste = mhl::erste_generation(t.path(), e, datum, "h", "v");
        ASSERT_TRUE(erste) << erste.error();
        auto zweite = mhl::verifiziert_anhaengen(t.path(), e, datum, "h", "v");
        ASSERT_TRUE(zweite) << zweite.error();
        for (const auto& name : {erste->first, *zweite})
            EXPECT_EQ(muster_der_generation(lesen(t / "ascmhl" / name)), f.muster);
        EXPECT_EQ(verlauf_pruefen(t.path()).size(), 2u);
    }
}

TEST(MhlSchreiben, GenerationsnamenPassenUndTragenKeinSteuerzeichen) {
    TempDir t;
    const auto datum = utc(2025, 3, 7, 14, 5, 9);
    std::string umlaute;
    // 125 times a character of two bytes makes 250 bytes, as long as the name of 250 letters L.
    // The number with its underscore takes 5 bytes and the date part with the ending 23, so 278
    // would be needed where 255 are allowed: the folder part has to shrink to 227 bytes or fewer.
    for (int i = 0; i < 125; ++i) umlaute += "\xC3\xA4";
    static const std::regex form("[0-9]{4,}_[^\\x00-\\x1f\\x7f]+_[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{6}Z\\.mhl");
    for (const std::string& ordner : {std::string(250, 'L'), umlaute, std::string("lf\nfolder"),
                                     std::string("tab\tcr\rend")}) {
        SCOPED_TRACE(ordner);
        const fs::path karte = t / ordner;
        auto erste = mhl::erste_generation(karte, eintraege_mit({"CLIP/A.MOV"}), datum, "h", "v");
        ASSERT_TRUE(erste) << erste.error();
        auto zweite = mhl::verifiziert_anhaengen(karte, eintraege_mit({"CLIP/A.MOV"}), datum, "h", "v");
        ASSERT_TRUE(zweite) << zweite.error();
        for (const auto& name : {erste->first, *zweite}) {
            EXPECT_LE(name.size(), 255u);
            EXPECT_TRUE(std::regex_match(name, form)) << name;
        }
        EXPECT_TRUE(erste->first.starts_with("0001_"));
        // Skipping five characters drops the number and its underscore; the rest must be equal
        // because folder and date are the same. A shortened name therefore has to come out the
        // same way each time.
        EXPECT_TRUE(zweite->starts_with("0002_"));
        // The same folder part in both, and read back as one history.
        EXPECT_EQ(erste->first.substr(5), zweite->substr(5));
        EXPECT_EQ(mhl::generationen(karte).size(), 2u);
        auto gelesen = mhl::lesen_alle(karte);
        ASSERT_TRUE(gelesen) << gelesen.error();
        // Two generations are on disk but a single entry comes back, because lesen_alle answers
        // from the first generation and does not add up the later ones.
        EXPECT_EQ(gelesen->size(), 1u);
        // Asks directly instead of using MIT_PRUEFER, whose skip would leave the test at the first
        // folder name and never try the others.
        if (ohne_pruefer().empty()) {
            EXPECT_EQ(verlauf_pruefen(karte).size(), 2u);
        }
    }
}

TEST(MhlSchreiben, Zeiten) {
    EXPECT_EQ(mhl::datum_text(utc(2025, 3, 7, 14, 5, 9, 999)), "2025-03-07T14:05:09+00:00");
    // Half a second before 1970 belongs to the second 23:59:59 of the day before. Rounding towards
    // zero would give 1970-01-01 instead, so the time has to be rounded down.
    EXPECT_EQ(mhl::datum_text(mhl::Zeit(-milliseconds(500))), "1969-12-31T23:59:59+00:00");
    EXPECT_EQ(mhl::datum_text(mhl::Zeit{}), "1970-01-01T00:00:00+00:00");
    const auto t = utc(2025, 3, 7, 14, 5, 9, 100);
    // Four digits are the least, not the most: 2 becomes 0002 while 10000 keeps its five. A slash
    // or a dot at the end does not change the folder name, but a path that is just a slash or ends
    // in two dots has none, which leaves two underscores side by side.
    EXPECT_EQ(mhl::dateiname(10000, "/Volumes/x/A001/", t), "10000_A001_2025-03-07_140509Z.mhl");
    EXPECT_EQ(mhl::dateiname(2, "A001/.", t), "0002_A001_2025-03-07_140509Z.mhl");
    EXPECT_EQ(mhl::dateiname(1, "/", t), "0001__2025-03-07_140509Z.mhl");
    EXPECT_EQ(mhl::dateiname(1, "x/..", t), "0001__2025-03-07_140509Z.mhl");
    // A byte that is not valid UTF-8 becomes the replacement character U+FFFD, three bytes long,
    // since the name also has to go into the XML of the chain.
    EXPECT_EQ(mhl::dateiname(1, "/m/A\xff", t), "0001_A\xEF\xBF\xBD_2025-03-07_140509Z.mhl");
}

TEST(MhlSchreiben, SchreibfehlerLassenKetteUnberuehrt) {
    TempDir t;
    const auto datum = utc(2025, 1, 1, 0, 0, 0);
    // ascmhl cannot be a folder: nothing is written.
    schreiben(t / "K1" / "ascmhl", "datei");
    auto r = mhl::erste_generation(t / "K1", {eintrag("a")}, datum, "h", "v");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(lesen(t / "K1" / "ascmhl"), "datei");

    // The next generation's name is taken by a folder: the chain stays as it was.
    ASSERT_TRUE(mhl::erste_generation(t / "K2", {eintrag("a")}, datum, "h", "v"));
    const std::string kette = lesen(t / "K2" / "ascmhl" / "ascmhl_chain.xml");
    // The folder counts as a generation itself because of its ending: with the first generation
    // that makes two, so the next number is 3, exactly the name it blocks. With number 2 in its
    // name it would not be in the way.
    fs::create_directories(t / "K2" / "ascmhl" / mhl::dateiname(3, t / "K2", datum) / "inhalt");
    auto r2 = mhl::verifiziert_anhaengen(t / "K2", {eintrag("a")}, datum, "h", "v");
    ASSERT_FALSE(r2);
    EXPECT_NE(r2.error().find("(os error "), std::string::npos) << r2.error();
    EXPECT_EQ(lesen(t / "K2" / "ascmhl" / "ascmhl_chain.xml"), kette);
    std::vector<std::string> namen;
    for (const auto& e : fs::directory_iterator(t / "K2" / "ascmhl")) namen.push_back(e.path().filename());
    std::sort(namen.begin(), namen.end());
    // The full list also shows that the failed attempt left no temporary file behind.
    EXPECT_EQ(namen, (std::vector<std::string>{mhl::dateiname(1, "K2", datum), mhl::dateiname(3, "K2", datum),
                                               "ascmhl_chain.xml"}));
}

// ---- reading ---------------------------------------------------------------

TEST(MhlLesen, MusterEinesAnderenWerkzeugs) {
    if (!fs::exists(formate / "0001_TEST01_2019-10-11_155603.mhl"))
        GTEST_SKIP() << "the ASC MHL sample is missing in " << formate;
    // The sample's folder is itself named ascmhl.
    auto b = mhl::lesen_alle(formate.parent_path());
    ASSERT_TRUE(b) << b.error();
    ASSERT_EQ(b->size(), 3u);
    EXPECT_EQ((*b)[0], (mhl::Gelesen{"Clips/A002C006_141024_R2EC.mov", {{"xxh64", "0ea03b369a463d9d"}}, 5,
                                     utc(2019, 10, 11, 13, 56, 3)}));
    EXPECT_EQ((*b)[1].path, "Clips/A002C007_141024_R2EC.mov");
    // The last block ends with its </hash>: the c4 of a hash-list reference
    // further down is not the file's.
    EXPECT_EQ((*b)[2], (mhl::Gelesen{"Sidecar.txt", {{"xxh64", "3ab5a4166b9bde44"}}, 58,
                                     utc(2019, 10, 11, 13, 56, 3)}));
}

TEST(MhlLesen, RundreiseMitDemSchreiber) {
    std::vector<mhl::Eintrag> liste = {
        eintrag("CLIP/A.mov", {{Algo::c4, "c4abc"}, {Algo::md5, "d41d"}, {Algo::sha256, "e3b0"}}, 0xffffffffffffffff),
        eintrag(" Leer zeichen & <Co>.wav ", {{Algo::xxh64, "0001"}}, 0),
    };
    liste[1].size = 18446744073709551615ull;
    liste[1].modified = utc(1999, 12, 31, 23, 59, 59, 900);
    // What comes back is what the writer lets through, not what went in: the SHA-256 value is
    // gone, xxh3 has been added from its field, and the pairs are sorted by name. Sizes up to the
    // largest 64-bit number survive; the 900 milliseconds do not.
    auto b = mhl::bloecke(mhl::hashlist(liste, utc(2025, 1, 1, 0, 0, 0), "h", "v", "transfer"));
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0], (mhl::Gelesen{"CLIP/A.mov", {{"c4", "c4abc"}, {"md5", "d41d"}, {"xxh3", "ffffffffffffffff"}}, 42,
                                  utc(2025, 1, 2, 3, 4, 5)}));
    // Blanks at either end are part of the name and survive.
    EXPECT_EQ(b[1], (mhl::Gelesen{" Leer zeichen & <Co>.wav ", {{"xxh3", "0000000000000000"}, {"xxh64", "0001"}},
                                  18446744073709551615ull, utc(1999, 12, 31, 23, 59, 59)}));
}

// The least text that counts as a file's entry: a path line and, if wanted, hash lines inside one
// hash element, without an XML header or a hashlist around it.
std::string block(std::string_view path_tag, std::string_view rest = "") {
    return fmt::format("<hashes>\n<hash>\n{}\n{}\n</hash>\n</hashes>", path_tag, rest);
}

TEST(MhlLesen, GroessenUndZeitenTolerant) {
    struct Groesse {
        std::string_view attribut;
        std::uint64_t wert;
    };
    // A size is taken whole or not at all: 12a gives 0, not 12, and so does a leading blank, while
    // a plus sign is accepted. The last row is one above the largest 64-bit number and must give 0
    // instead of wrapping round. The entry itself is kept in each case.
    for (auto [a, w] : {Groesse{"12", 12}, Groesse{"12a", 0}, Groesse{"-1", 0}, Groesse{"+12", 12},
                        Groesse{"", 0}, Groesse{" 12", 0}, Groesse{"18446744073709551615", 18446744073709551615ull},
                        Groesse{"18446744073709551616", 0}}) {
        auto b = mhl::bloecke(block(fmt::format("<path size=\"{}\">a</path>", a)));
        ASSERT_EQ(b.size(), 1u) << a;
        EXPECT_EQ(b[0].size, w) << a;
    }
    struct Datum {
        std::string_view attribut;
        mhl::Zeit wert;
    };
    // The offset is taken off to reach UTC: 14:05:09.25 at -05:30 becomes 19:35:09.250. Days that
    // do not exist, hour 24, a missing zone and trailing text give the zero time, and so does the
    // year 1. A bad date does not cost the entry.
    for (auto [a, w] : {Datum{"2019-10-11T15:56:03+02:00", utc(2019, 10, 11, 13, 56, 3)},
                        Datum{"2025-03-07T14:05:09Z", utc(2025, 3, 7, 14, 5, 9)},
                        Datum{"2025-03-07t14:05:09.25-05:30", utc(2025, 3, 7, 19, 35, 9, 250)},
                        Datum{"2024-02-29T00:00:00+00:00", utc(2024, 2, 29, 0, 0, 0)},
                        Datum{"2025-02-29T00:00:00+00:00", mhl::Zeit{}},
                        Datum{"2025-03-07T24:00:00Z", mhl::Zeit{}},
                        Datum{"2025-03-07T14:05:09", mhl::Zeit{}},
                        Datum{"2025-03-07T14:05:09Zx", mhl::Zeit{}},
                        Datum{"0001-01-01T00:00:00Z", mhl::Zeit{}},
                        Datum{"yesterday", mhl::Zeit{}}}) {
        auto b = mhl::bloecke(block(fmt::format("<path lastmodificationdate=\"{}\">a</path>", a)));
        ASSERT_EQ(b.size(), 1u) << a;
        EXPECT_EQ(b[0].modified, w) << a;
    }
    // No attributes at all.
    auto b = mhl::bloecke(block("<path>CLIP/A.mov</path>"));
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0], (mhl::Gelesen{"CLIP/A.mov", {}, 0, mhl::Zeit{}}));
}

TEST(MhlLesen, InhalteUndHashes) {
    // The path keeps its blanks and line breaks, as they may belong to the name, whereas hash
    // values are trimmed. SHA-256 and XXH32 are passed over, and the rest is sorted by name
    // although xxh64 stands first in the text. The case of D41D is not changed.
    auto b = mhl::bloecke(block("<path size=\"1\">\n  A &amp; B &lt;1&gt; &amp;lt; &quot;q&quot;\t\n</path>",
                                "<xxh64>  ab  </xxh64>\n<sha256>e3</sha256>\n<xxh32>01</xxh32>\n"
                                "<md5 action=\"original\" hashdate=\"2025-01-01T00:00:00+00:00\">D41D</md5>\n"
                                "<c4>c4&amp;</c4>"));
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].path, "\n  A & B <1> &lt; \"q\"\t\n");
    EXPECT_EQ(b[0].hashes, (std::vector<std::pair<std::string, std::string>>{
                               {"c4", "c4&"}, {"md5", "D41D"}, {"xxh64", "ab"}}));
    // The attributes of a hash line play no part in reading: the same value with and without them
    // must give the same pairs.
    EXPECT_EQ(mhl::bloecke(block("<path>a</path>", "<md5>d41d</md5>"))[0].hashes,
              mhl::bloecke(block("<path>a</path>", "<md5 action=\"verified\" hashdate=\"x\">d41d</md5>"))[0].hashes);

    // A block ends with its </hash>; directory hashes and references after it
    // are not the file's.
    auto d = mhl::bloecke(
        "<hashes><hash><path>a</path><xxh64>1</xxh64></hash>\n<directoryhash><path>d/</path>"
        "<content><md5>2</md5></content></directoryhash></hashes><references><hashlistreference>"
        "<path>x.mhl</path><c4>3</c4></hashlistreference></references>");
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].hashes, (std::vector<std::pair<std::string, std::string>>{{"xxh64", "1"}}));

    // Blocks without a path are skipped; <hashes> and <hashlist> start none.
    EXPECT_TRUE(mhl::bloecke("<hashlist><hashes><hash><md5>a</md5></hash></hashes></hashlist>").empty());
    EXPECT_TRUE(mhl::bloecke("<hashlist version=\"2.0\"><hashes></hashes></hashlist>").empty());
    EXPECT_TRUE(mhl::bloecke("").empty());
    // A closing tag before the opening one's end, or none at all.
    EXPECT_TRUE(mhl::bloecke("<hash></path><path size=\"1\">a").empty());
    // The md5 without a closing tag is dropped but its file is kept, and the second block counts
    // although its own closing tag is missing. The search for a closing tag must not run past the
    // end of the block.
    EXPECT_EQ(mhl::bloecke("<hash><path>a</path><md5>x</hash><hash><path>b</path>").size(), 2u);
    EXPECT_TRUE(mhl::bloecke("<hash><path>a</path><md5>x</hash><hash><path>b</path>")[0].hashes.empty());
}

TEST(MhlLesen, GenerationenUndErsteGeneration) {
    TempDir t;
    const fs::path a = t / "ascmhl";
    schreiben(a / "0002_x.mhl", block("<path>zweite</path>"));
    schreiben(a / "0001_x.mhl", block("<path>erste</path>"));
    schreiben(a / "notes.MHL", "x");
    // A name that is nothing but the ending does not count, nor does the ending in capitals above
    // or one followed by .tmp below. The folder old.mhl does count, because the list goes by name
    // alone; reading such a folder is what fails later.
    schreiben(a / ".mhl", "x");
    schreiben(a / "ascmhl_chain.xml", "x");
    schreiben(a / "0003_x.mhl.tmp", "x");
    fs::create_directories(a / "old.mhl");
    std::vector<fs::path> erwartet = {a / "0001_x.mhl", a / "0002_x.mhl", a / "old.mhl"};
    EXPECT_EQ(mhl::generationen(t.path()), erwartet);

    auto b = mhl::lesen_alle(t.path());
    ASSERT_TRUE(b) << b.error();
    ASSERT_EQ(b->size(), 1u);
    // The first generation in name order answers alone, though it was written second here; the
    // entries of the later one are not mixed in.
    EXPECT_EQ((*b)[0].path, "erste");

    EXPECT_TRUE(mhl::generationen(t / "nichts").empty());
    EXPECT_EQ(mhl::lesen_alle(t / "nichts").error(), "no ASC MHL file");

    schreiben(t / "leer" / "ascmhl" / "0001_y.mhl", block("<name>a</name>"));
    // A hash element without a path gives no entry, and a generation without entries is reported
    // as an error with its path rather than as an empty success.
    EXPECT_EQ(mhl::lesen_alle(t / "leer").error(), (t / "leer" / "ascmhl" / "0001_y.mhl").string() + ": no hashes");

    schreiben(t / "kaputt" / "ascmhl" / "0001_y.mhl", "<hash><path>\xff</path></hash>");
    EXPECT_NE(mhl::lesen_alle(t / "kaputt").error().find("UTF-8"), std::string::npos);

    fs::create_directories(t / "ordner" / "ascmhl" / "0001_y.mhl");
    EXPECT_EQ(mhl::lesen_alle(t / "ordner").error(),
              (t / "ordner" / "ascmhl" / "0001_y.mhl").string() + ": Is a directory (os error 21)");
}

TEST(MhlLesen, FremdeNichtdateienWerdenSofortAbgelehnt) {
    TempDir t;
    fs::create_directories(t / "fifo" / "ascmhl");
    // Opening a FIFO for reading waits until somebody writes to it, and /dev/zero below never
    // comes to an end. Both would hold up a reader that simply opens the file, hence the child
    // process with its limit of five seconds.
    ASSERT_EQ(::mkfifo((t / "fifo" / "ascmhl" / "0001_x.mhl").c_str(), 0644), 0);
    fs::create_directories(t / "null" / "ascmhl");
    fs::create_symlink("/dev/zero", t / "null" / "ascmhl" / "0001_x.mhl");
    fs::create_directories(t / "ziel" / "ascmhl");
    schreiben(t / "ziel" / "echt.mhl", block("<path>a</path>"));
    // This link leads to a perfectly readable file and is refused all the same: it is the link
    // itself that is not accepted, whatever it points to.
    fs::create_symlink(t / "ziel" / "echt.mhl", t / "ziel" / "ascmhl" / "0001_x.mhl");

    struct Fall {
        const char* ordner;
        std::string_view grund;
    };
    for (auto [ordner, grund] : {Fall{"fifo", "not a regular file"}, Fall{"null", "symbolic link"},
                                 Fall{"ziel", "symbolic link"}}) {
        auto antwort = binnen(seconds(5), [&, o = ordner] {
            auto r = mhl::lesen_alle(t / o);
            return r ? std::string("gelesen") : r.error();
        });
        ASSERT_TRUE(antwort) << ordner << ": the read did not end";
        EXPECT_NE(antwort->find(grund), std::string::npos) << *antwort;
        EXPECT_NE(antwort->find((t / ordner / "ascmhl" / "0001_x.mhl").string()), std::string::npos);
    }

    // A FIFO in place of the chain does not hold up the writer either; the
    // chain starts again as a regular file.
    fs::create_directories(t / "kette" / "ascmhl");
    ASSERT_EQ(::mkfifo((t / "kette" / "ascmhl" / "ascmhl_chain.xml").c_str(), 0644), 0);
    // The child works on the same disk, so the parent can look at the chain file afterwards. The
    // zero time gives the date 1970-01-01 in the expected name, and the FIFO does not end in .mhl,
    // so the numbering starts at 1.
    auto antwort = binnen(seconds(5), [&] {
        auto r = mhl::verifiziert_anhaengen(t / "kette", {eintrag("a")}, mhl::Zeit{}, "h", "v");
        return r ? *r : "Fehler: " + r.error();
    });
    ASSERT_TRUE(antwort) << "appending did not end";
    EXPECT_EQ(*antwort, "0001_kette_1970-01-01_000000Z.mhl");
    EXPECT_TRUE(fs::is_regular_file(t / "kette" / "ascmhl" / "ascmhl_chain.xml"));
}

TEST(MhlLesen, UebergrosseDateiMitKlaremFehler) {
    TempDir t;
    const fs::path g = t / "ascmhl" / "0001_x.mhl";
    schreiben(g, "");
    fs::resize_file(g, mhl::max_dateigroesse + 1);  // sparse: nothing is really written
    auto r = mhl::lesen_alle(t.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), g.string() + ": larger than 256 MiB – too large for an ASC MHL file");
}

// ---- names -----------------------------------------------------------------

TEST(MhlNamen, WasXmlTragenKannKommtGenauZurueckDerRestNie) {
    struct Fall {
        std::string name;
        bool traegt;
    };
    // XML 1.0 allows tab, line feed and carriage return but no other control character below the
    // blank, nor U+FFFE and U+FFFF, the two rows marked as not a character. Bytes that are not
    // UTF-8, like the sequence cut off in the last row, cannot be carried either.
    const std::vector<Fall> faelle = {
        {" blank at both ends ", true},
        {"nbsp\xC2\xA0name", true},
        {"&<>\"'", true},
        {"&amp;lt; as text", true},
        {"back\\slash", true},
        {"tab\tname", true},
        {"cr\rname", true},
        {"cr at the end\r", true},
        {"new\nline", true},
        {"\r\n", true},
        {"emoji \xF0\x9F\x98\x80", true},
        {std::string(251, 'L') + ".mov", true},
        {"ctl\x01name", false},
        {"escape\x1b", false},
        {"bad\xff.mov", false},
        {"bad\xfe.mov", false},
        {"not a character \xEF\xBF\xBE", false},
        {"not a character \xEF\xBF\xBF", false},
        {"cut \xC3", false},
    };
    std::vector<mhl::Eintrag> liste;
    std::vector<std::string> getragen;
    for (const auto& f : faelle) {
        EXPECT_EQ(mhl::traegt(f.name), f.traegt) << mhl::lesbar(f.name);
        // The names that cannot be carried go into the list too: the writer has to leave them out
        // by itself, so that reading back gives just getragen, in the same order.
        liste.push_back(eintrag(f.name));
        if (f.traegt) getragen.push_back(f.name);
    }
    // Host and version come from the system: what XML cannot hold is
    // replaced there, never written raw.
    const std::string text =
        mhl::hashlist(liste, utc(2025, 1, 1, 0, 0, 0), "host\x01\xff\r", "1.0\t\"x\"", "transfer");
    std::vector<std::string> gelesen;
    for (const auto& b : mhl::bloecke(text)) gelesen.push_back(b.path);
    EXPECT_EQ(gelesen, getragen);
    // An XML reader turns a raw carriage return into a line feed, which would change the file's
    // name; it has to be written as a numeric reference. The same goes for the tab in the version,
    // as a raw one in an attribute reads back as a blank.
    EXPECT_EQ(text.find('\r'), std::string::npos) << "a raw CR reads back as a line feed";
    EXPECT_NE(text.find(">cr&#13;name</path>"), std::string::npos);
    EXPECT_NE(text.find("<tool version=\"1.0&#9;&quot;x&quot;\">"), std::string::npos);
    // The control character and the stray byte each become one U+FFFD, while the carriage return,
    // which XML can express, is kept as a reference.
    EXPECT_NE(text.find("<hostname>host\xEF\xBF\xBD\xEF\xBF\xBD&#13;</hostname>"), std::string::npos);

    TempDir t;
    schreiben(t / "g.mhl", text);
    EXPECT_EQ(test::pfade_fremd_gelesen(t / "g.mhl"), getragen);
    MIT_PRUEFER();
    schema_pruefen(t / "g.mhl", "ASCMHL.xsd");
}

TEST(MhlNamen, LesbarFuerMeldungen) {
    // The literal is split after \x01 because b is a hex digit and would otherwise be read as part
    // of the escape. For messages the line feed is replaced as well, although traegt accepts it in
    // a name, so a message stays on one line.
    EXPECT_EQ(mhl::lesbar("a\xff\x01" "b\nc"), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c");
    EXPECT_EQ(mhl::lesbar("Caf\xC3\xA9 \\ x"), "Caf\xC3\xA9 \\ x");
}

TEST(MhlLesen, JedeZeichenreferenzUndDieFuenfEntitaeten) {
    struct Fall {
        std::string_view roh;
        std::string erwartet;
    };
    // The upper half decodes in one pass: &amp;lt; gives &lt; and goes no further. In the lower
    // half, 1114112 is one more than the last code point 0x10FFFF and D800 is a surrogate, so
    // neither names a character; a capital X, digits mixed with letters and a missing semicolon
    // make no reference.
    const Fall faelle[] = {
        {"Tom&apos;s", "Tom's"},
        {"&quot;&#34;&#x22;", "\"\"\""},
        {"&#196;rger &#xC4;&#xc4;", "\xC3\x84rger \xC3\x84\xC3\x84"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"a&#13;b&#9;c&#10;d&#xD;", "a\rb\tc\nd\r"},
        {"&#0000065;&#x00041;", "AA"},
        {"&amp;lt;", "&lt;"},
        {"&lt;&gt;&amp;", "<>&"},
        // Not references: they stay as they are.
        {"&#0;", "&#0;"},
        {"&#xD800;", "&#xD800;"},
        {"&#1114112;", "&#1114112;"},
        {"&#X41;", "&#X41;"},
        {"&#;&#x;&#12a;", "&#;&#x;&#12a;"},
        {"&nbsp;&AMP;", "&nbsp;&AMP;"},
        {"R&D & co", "R&D & co"},
        {"end &", "end &"},
        {"&#65", "&#65"},
    };
    for (const auto& f : faelle) EXPECT_EQ(mhl::unesc(f.roh), f.erwartet) << f.roh;

    // A generation written elsewhere, with references zib itself never
    // writes, and a name with blanks at its ends.
    auto b = mhl::bloecke(
        "<hash><path size=\"3\">Clips/Tom&apos;s &#34;take&#34; &#196;&#x20;</path>"
        "<md5 action=\"original\">D41D8CD98F00B204E9800998ECF8427E</md5></hash>"
        "<hash><path>  lead</path><xxh64>  ab  </xxh64></hash>");
    ASSERT_EQ(b.size(), 2u);
    // The last blank was written as a reference and still belongs to the name, so decoding must
    // not be followed by trimming.
    EXPECT_EQ(b[0].path, "Clips/Tom's \"take\" \xC3\x84 ");
    EXPECT_EQ(b[1].path, "  lead");
    EXPECT_EQ(b[1].hashes[0].second, "ab");
}

TEST(MhlLesen, EinVerlinkterAscmhlOrdnerIstKeineHistorie) {
    TempDir t;
    // A history somewhere else, and a file that must never reach a drive.
    schreiben(t / "anderswo" / "ascmhl" / "0001_x.mhl", "<hash><path>a</path><xxh3>1</xxh3></hash>");
    schreiben(t / "anderswo" / "ascmhl" / "geheim.txt", "private");
    schreiben(t / "K" / "a", "a");
    fs::create_directory_symlink(t / "anderswo" / "ascmhl", t / "K" / "ascmhl");

    // Each way of reading has to treat the linked folder as absent: the list of generations, the
    // two readers, the search for card folders and the reading of the tree. A new function that
    // opens the ascmhl folder belongs in this row of checks.
    EXPECT_TRUE(mhl::generationen(t / "K").empty());
    EXPECT_EQ(mhl::lesen_alle(t / "K").error(), "no ASC MHL file");
    EXPECT_EQ(mhl::Historie::lesen(t / "K").error(), "no ASC MHL file");
    EXPECT_TRUE(pruefen::kartenordner_mit_fehlern(t / "K").first.empty());
    auto baum = mhl::baum_lesen(t / "K");
    ASSERT_TRUE(baum) << baum.error();
    EXPECT_TRUE(baum->empty());

    fs::create_directories(t / "ziel");
    // Without a history of its own there is nothing to copy, which counts as success. The empty
    // target shows that geheim.txt did not come through the link.
    EXPECT_TRUE(mhl::historie_kopieren(t / "K", t / "ziel"));
    EXPECT_TRUE(fs::is_empty(t / "ziel"));

    // The real folder is read, and through it no link to a file either.
    EXPECT_EQ(mhl::generationen(t / "anderswo").size(), 1u);
    fs::create_symlink(t / "anderswo" / "ascmhl" / "geheim.txt", t / "anderswo" / "ascmhl" / "link.txt");
    // One link among the files makes the result false, yet the real files are still copied, as the
    // list below shows. A caller therefore cannot take false to mean that the target is untouched.
    EXPECT_FALSE(mhl::historie_kopieren(t / "anderswo", t / "ziel"));
    std::vector<std::string> namen;
    for (const auto& e : fs::directory_iterator(t / "ziel")) namen.push_back(e.path().filename());
    std::sort(namen.begin(), namen.end());
    EXPECT_EQ(namen, (std::vector<std::string>{"0001_x.mhl", "geheim.txt"}));
}

}  // namespace
}  // namespace zib
