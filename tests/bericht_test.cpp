// The card-log report, its spreadsheet and CSV exports and the report
// commands, each file read back by an outside reader: the HTML by
// BeautifulSoup with html5lib (as a browser parses it), the workbook by
// openpyxl (and LibreOffice where it is installed), the CSV by Python's csv
// module.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "buero.h"
#include "gesperrt.h"
#include "hilfen.h"
#include "state/clips.h"
#include "platform/process.h"
#include "reports/bericht.h"
#include "reports/export.h"
#include "reports/pdf.h"
#include "tmpfs.h"
#include "schreibtisch.h"
#include "webtreiber.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Buero;
using test::TempDir;

// ---- The outside readers ------------------------------------------------------

json python_lesen(const std::vector<std::string>& argv, const std::string& eingabe = {}) {
    // The helper gets its input on stdin and answers with one JSON document on stdout. A failed
    // start, a timeout or a non-zero exit becomes {"fehler": reason} instead of an exception, so a
    // test can assert that this key is absent and print the reason. Output that is not JSON makes
    // json::parse throw, which GoogleTest reports as a failure of the running test.
    std::vector<std::string> voll = {"/usr/bin/python3"};
    voll.insert(voll.end(), argv.begin(), argv.end());
    platform::RunOptions o;
    o.input = eingabe;
    o.timeout = std::chrono::seconds(120);
    auto r = platform::run(voll, o);
    if (!r) return json{{"fehler", r.error()}};
    if (!r->ok()) return json{{"fehler", r->err}};
    return json::parse(r->out);
}

// Ends in a slash because the readers append the bare script name to it.
const std::string helfer = std::string(ZIB_SOURCE_DIR) + "/tests/helfer/";

// The document as html5lib builds it.
json html_lesen(const std::string& doc) { return python_lesen({helfer + "bericht_lesen.py"}, doc); }
// The path goes into a vector of strings through its implicit conversion to std::string; the words
// "xlsx" and "csv" tell the one script which reader to use.
json xlsx_lesen(const fs::path& p) { return python_lesen({helfer + "tabelle_lesen.py", "xlsx", p}); }
json csv_lesen(const fs::path& p) { return python_lesen({helfer + "tabelle_lesen.py", "csv", p}); }

// Gives two lowercase hex digits per byte, 64 characters in all, so the result can be compared as
// text with the digest the HTML helper works out for an embedded picture.
std::string sha256(const std::string& bytes) {
    unsigned char d[32];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned i = 0; i < n; ++i) hex += fmt::format("{:02x}", d[i]);
    return hex;
}

// ---- Cards of one production ------------------------------------------------

clips::Clip clip(std::string name, double dauer, std::uint32_t breite, std::uint32_t hoehe, double fps,
                 std::string codec, std::string timecode, std::optional<std::string> vorschau, std::string sync) {
    // The braces fill the clip by position, so the parameters above must stay in the order of its
    // fields; two swapped texts would still compile.
    return {std::move(name), dauer, breite, hoehe, fps, std::move(codec), std::move(timecode), std::move(vorschau),
            std::move(sync)};
}

// A card with plain defaults that each test then changes. The folder and main path are worked out
// once, here: a test that sets `folder` afterwards leaves `dest_a` as it was, and several
// expectations build on that difference.
log::Entry karte(std::string op, std::uint32_t nr, std::string device, log::Status status) {
    log::Entry e;
    e.production = "Film";
    // Must come before `op` is moved away in the next statement, since it needs its length. For
    // "anna" and card 1 the sum is 0xf00d0000 + 16 + 4, giving "00000000f00d0014". Two cards with
    // the same number and equally long operator names share a fingerprint, and with it a thumbnail
    // folder.
    e.fingerprint = fmt::format("{:016x}", 0xf00d0000u + nr * 16 + op.size());
    e.operator_ = std::move(op);
    e.card_no = nr;
    e.device = std::move(device);
    e.folder = fmt::format("Day 1/{}/{}", e.operator_, e.device);
    e.dest_a = "/m/Film/" + e.folder;
    e.status = std::move(status);
    e.started = "2024-05-01 09:00:00";
    // Reads `e.status`, not the parameter, which has been moved from. Only a running card is left
    // without an end time.
    e.finished = e.status.art == log::Status::Laeuft ? "" : "2024-05-01 10:00:00";
    e.pruefsummen = {pruefsumme::Algo::md5};
    return e;
}

// In card-log order, for the production "Film"; the last one belongs to
// "Film " and must appear nowhere.
std::vector<log::Entry> tageskarten() {
    using S = log::Status;
    // Seven cards that differ in what the report must tell apart: number of copies, checksums,
    // status, clips, odd characters. Their bytes add up to 1,500 + 2,000,000 + 500 + 1,000 =
    // 2,003,000, shown as 2.0 MB, and their two timed clips to 65.4 + 30 = 95.4 seconds, shown as
    // 1:35.
    std::vector<log::Entry> v;

    auto e1 = karte("anna", 1, "C001", {S::Verifiziert});
    e1.backups = {"/b1/Film/Day 1/anna/C001"};
    // The same backup in both the old single field and the list must be counted and named once.
    e1.dest_b = e1.backups[0];
    e1.files = 2;
    e1.bytes = 1500;
    e1.clips = {clip("sub/Clip1.mov", 65.4, 1920, 1080, 23.976, "ProRes 422", "01:00:00:00", "0000.jpg",
                     "Audio 1.wav · timecode")};
    v.push_back(e1);

    // `dest_a` still ends in "Day 1/Ann/A010 <x>" while the folder becomes "A&B", so the report
    // cannot cut the folder off the path and has to name the path whole. The angle brackets and
    // the ampersand check the escaping.
    auto e2 = karte("Ann", 10, "A010 <x>", S::fehler("Disk full"));
    e2.folder = "A&B";
    v.push_back(e2);

    // The one card with two backups and with SHA-256. It sets the upper end of "1–3×", and since
    // the cards' checksums now differ, the report has to say "some +".
    auto e3 = karte("Ann", 2, "A002", {S::Verifiziert});
    e3.dest_a = "/m/F3";
    e3.backups = {"/b1/F3", "/b2/F3"};
    e3.files = 5;
    e3.bytes = 2'000'000;
    e3.sha256 = true;
    v.push_back(e3);

    auto e4 = karte("Anna", 3, "A003", {S::Laeuft});
    v.push_back(e4);

    // The same operator and card number as e3: stays behind it.
    auto e5 = karte("Ann", 2, "A002-B", {S::Verifiziert});
    e5.dest_b = "/old/b";  // an old entry with its one backup here
    e5.bytes = 500;
    v.push_back(e5);

    auto e6 = karte("Anna", 5, "A005", {S::Kopiert});
    v.push_back(e6);

    // Verified but without a backup, so it gives the lower end of "1–3×" and the "no backup"
    // status. Its first clip has neither length, size nor frame rate, and names a picture outside
    // its folder; the second names a picture that does not exist.
    auto e7 = karte("Anna", 4, "A004", {S::Verifiziert});
    e7.bytes = 1000;
    e7.clips = {clip("A004C001.MOV", 0, 0, 0, 0, "", "", "../../geheim.jpg", ""),
                clip("A004C002.MOV", 30, 3840, 2160, 25, "H.265", "", "fehlt.jpg", "")};
    v.push_back(e7);

    // Differs from the others by one trailing blank in the production, so it shows that the
    // production is compared exactly and not trimmed.
    auto fremd = karte("Zed", 1, "Z001", {S::Verifiziert});
    fremd.production = "Film ";
    v.push_back(fremd);
    return v;
}

TEST(Dauertext, RoundsHalvesAwayAndCountsHoursPastADay) {
    const std::uint64_t m = std::numeric_limits<std::uint64_t>::max();
    // Built from the largest 64-bit count of seconds, 18446744073709551615, which splits into
    // 5124095576030431 hours, 0 minutes and 15 seconds. Longer lengths must stop here, because
    // converting a double that is out of range to an integer is undefined in C++.
    const std::string groesste = fmt::format("{}:{:02}:{:02}", m / 3600, m / 60 % 60, m % 60);
    // Rounding comes before the split into hours and minutes: 59.5 becomes 60 seconds and so
    // "1:00", never "0:60", and 3599.5 becomes "1:00:00". 4.5 must give 5, where rounding halves
    // to even would give 4. Negative lengths and NaN count as zero, and hours run on past 24.
    const std::pair<double, std::string> faelle[] = {
        {0, "0:00"},
        {4.4, "0:04"},
        {4.5, "0:05"},
        {59.5, "1:00"},
        {245, "4:05"},
        {3599.4, "59:59"},
        {3599.5, "1:00:00"},
        {3723, "1:02:03"},
        {90000, "25:00:00"},
        {-0.0, "0:00"},
        {-3, "0:00"},
        {std::nan(""), "0:00"},
        {1e30, groesste},
        {std::numeric_limits<double>::infinity(), groesste},
    };
    for (const auto& [s, text] : faelle) {
        SCOPED_TRACE(s);
        EXPECT_EQ(clips::dauer_text(s), text);
    }
}

TEST(Kartenbericht, ShowsTheOpenProductionInReportOrderAsABrowserReadsIt) {
    config::Config cfg;
    cfg.production = "Film";
    // Blanks around the note and a blank last line must go, the line break inside must become a
    // <br/>, and the ampersand must be escaped; the expected note below shows all three.
    cfg.bericht_notiz = "  Line 1 & co\nLine 2  \n ";
    log::Log log;
    log.entries = tageskarten();
    Buero b(cfg, log);
    // The bytes need not form a picture: the test compares only the digest and length of what the
    // page embeds, and the type comes from the file's extension.
    const std::string logo = test::zufall(3000, 7);
    test::schreiben(b.t / "Kunde" / "LOGO.PNG", logo);
    // Set only now because the path lies in the folder that Buero brings with it.
    b.app->config.lock()->bericht_logo = b.t / "Kunde" / "LOGO.PNG";
    const std::string bild = test::zufall(5000, 8);
    test::schreiben(b.daten / "Vorschau" / log.entries[0].fingerprint / "0000.jpg", bild);
    // Where a thumbnail name that climbs out of its folder would lead.
    test::schreiben(b.daten / "geheim.jpg", "nicht zeigen");
    // Makes the thumbnail folder of card A004 exist. Without it "../../geheim.jpg" could not be
    // resolved by the file system at all, and the picture would be missing for that reason instead
    // of being refused.
    test::schreiben(b.daten / "Vorschau" / log.entries[6].fingerprint / "x", "");

    const std::string doc = bericht(*b.app);
    const json h = html_lesen(doc);
    ASSERT_FALSE(h.contains("fehler")) << h;

    EXPECT_EQ(h["title"], "Card log – Film");
    EXPECT_EQ(h["lang"], "en");
    EXPECT_EQ(h["h1"], "Card log · Film");
    const std::string sub = h["sub"];
    EXPECT_TRUE(sub.starts_with("Created ") && sub.ends_with(" with zib")) << sub;
    EXPECT_EQ(h["hint"], "Save as PDF: Ctrl+P → printer “Save as PDF” or “Save to PDF” → “Save”.");
    EXPECT_NE(h["style"].get<std::string>().find("\"Liberation Sans\", sans-serif"), std::string::npos);
    // json::array is written out here and below because nlohmann/json turns a braced list whose
    // members are all pairs starting with a string into an object. The inner array is the list of
    // classes on the one word mark found.
    EXPECT_EQ(h["wortmarke"], json::array({json::array({"logo"})}));
    EXPECT_EQ(h["kunde"], json::array({{{"typ", "image/png"}, {"sha256", sha256(logo)}, {"laenge", logo.size()}}}));

    // Four of seven, because only verified cards count as saved: the failed, the running and the
    // merely copied card do not. The total leaves out the card of "Film ". Footage is rounded from
    // the sum of 95.4 seconds.
    EXPECT_EQ(h["facts"], json::array({{"4 / 7", "cards saved"},
                                       {"2.0 MB", "data"},
                                       {"1–3×", "verified (xxHash, some + MD5, SHA-256)"},
                                       {"1:35", "footage"}}));
    // One total per operator, in the order of the table. "Anna" and "anna" are two people here, so
    // their lengths are not added together.
    EXPECT_EQ(h["ops"], json::array({{"Anna", " 0:30"}, {"anna", " 1:05"}}));
    EXPECT_EQ(h["notiz"], "<b>Notes</b><br/>Line 1 &amp; co<br/>Line 2");
    // Each production's folder once, in card order; a card folder whose
    // path does not end in its `folder` is named whole.
    EXPECT_EQ(h["drives"], "<b>Main drive:</b> /m/F3<br/>/m/Film<br/>/m/Film/Day 1/Ann/A010 &lt;x&gt;<br/>"
                           "<b>Backup:</b> /b1/F3<br/>/b2/F3<br/>/old/b<br/>/b1/Film");
    EXPECT_EQ(h["th"], json::array({"Operator", "Card", "Device", "Folder", "Files", "Size", "Runtime", "Saved",
                                    "Status"}));

    const std::string fertig = "2024-05-01 10:00:00";
    // One table row as the helper returns it. `ok` picks the class of the status cell: failed,
    // running and merely copied cards all carry "err", while a verified card without a backup
    // still carries "ok".
    auto zeile = [&](std::string op, std::string nr, std::string dev, std::string ordner, std::string dateien,
                     std::string groesse, std::string laufzeit, std::string ende, std::string status, bool ok) {
        return json{{"cells", {op, nr, dev, ordner, dateien, groesse, laufzeit, ende, status}},
                    {"status_class", {ok ? "ok" : "err"}}};
    };
    // Rows go by operator, capitals before small letters, then by card number as a number, so 2
    // comes before 10. The two cards "Ann 2" are equal in both and keep their order in the log,
    // which takes a stable sort.
    EXPECT_EQ(h["rows"], json::array({
                             zeile("Ann", "2", "A002", "Day 1/Ann/A002", "5", "2.0 MB", "", fertig,
                                   "Saved and verified", true),
                             zeile("Ann", "2", "A002-B", "Day 1/Ann/A002-B", "0", "500 B", "", fertig,
                                   "Saved and verified", true),
                             zeile("Ann", "10", "A010 <x>", "A&B", "0", "0 B", "", fertig, "Error: Disk full", false),
                             zeile("Anna", "3", "A003", "Day 1/Anna/A003", "0", "0 B", "", "", "Running", false),
                             zeile("Anna", "4", "A004", "Day 1/Anna/A004", "0", "1.0 KB", "0:30", fertig,
                                   "Saved and verified – no backup", true),
                             zeile("Anna", "5", "A005", "Day 1/Anna/A005", "0", "0 B", "", fertig,
                                   "Copied, not verified", false),
                             zeile("anna", "1", "C001", "Day 1/anna/C001", "2", "1.5 KB", "1:05", fertig,
                                   "Saved and verified", true),
                         }));

    EXPECT_EQ(h["h2"], "Clips");
    const json leer = nullptr;
    // Follows the order of the table and leaves out cards without clips. The heading pads the card
    // number to two digits, unlike the table. An unknown length reads "–", a refused or missing
    // picture gives null, and only the last part of "sub/Clip1.mov" is shown.
    EXPECT_EQ(h["cards"],
              json::array({
                  {{"h3", "Anna · Card 04 2 clips · 0:30 · A004"},
                   {"span", "2 clips · 0:30 · A004"},
                   {"clips",
                    {{{"bild", leer},
                      {"leer", false},
                      {"ton", false},
                      {"name", "A004C001.MOV"},
                      {"dauer", "–"},
                      {"details", ""},
                      {"einheiten", json::array()}},
                     {{"bild", leer},
                      {"leer", false},
                      {"ton", false},
                      {"name", "A004C002.MOV"},
                      {"dauer", "0:30"},
                      {"details", "3840×2160 · 25 fps · H.265"},
                      {"einheiten", {"25 fps"}}}}}},
                  {{"h3", "anna · Card 01 1 clip · 1:05 · C001"},
                   {"span", "1 clip · 1:05 · C001"},
                   {"clips",
                    {{{"bild", {{"typ", "image/jpeg"}, {"sha256", sha256(bild)}, {"laenge", bild.size()}}},
                      {"leer", false},
                      {"ton", false},
                      {"name", "Clip1.mov"},
                      {"dauer", "1:05"},
                      {"details", "1920×1080 · 23.976 fps · ProRes 422 · 01:00:00:00 · ♪ synced with Audio 1.wav · "
                                  "timecode"},
                      {"einheiten", {"23.976 fps"}}}}}},
              }));
    EXPECT_EQ(h["footer"], "Every file was copied to all selected drives, then read back from each drive and "
                           "compared with the card by checksum.");
    // Searches the raw text, so the foreign card may not turn up in markup the helper does not
    // return either.
    EXPECT_EQ(doc.find("Zed"), std::string::npos);

    // The page's own word mark, byte for byte but for its class.
    std::string wortmarke = test::lesen(fs::path(ZIB_SOURCE_DIR) / "src/ui/wortmarke.svg");
    ASSERT_TRUE(wortmarke.starts_with("<svg "));
    // Replaces exactly the five characters "<svg " that the assertion above has checked; with any
    // other beginning this would cut into the drawing and the comparison would say nothing.
    wortmarke.replace(0, 5, "<svg class=logo ");
    EXPECT_NE(doc.find("<header>" + wortmarke + "<div>"), std::string::npos);
}

// Calls the report function directly with cards, production, thumbnail folder, title of the first
// column, logo and note, so no application state is needed. The thumbnail folder is never created:
// a report must do without it.
TEST(Kartenbericht, EmptyAndUniformProductions) {
    TempDir t;
    {
        SCOPED_TRACE("no cards");
        // An empty log still gives a whole page: table titles, zero counts and "no backup". The
        // footage, the notes and the clip section are left out, and a note made only of blanks and
        // line breaks counts as no note.
        const json h = html_lesen(export_::report_html_mit({}, "Leer & <Co>", t / "Vorschau", "Camera", std::nullopt,
                                                           " \n \n"));
        EXPECT_EQ(h["title"], "Card log – Leer & <Co>");
        EXPECT_EQ(h["facts"], json::array({{"0 / 0", "cards saved"}, {"0 B", "data"}, {"1×", "verified (xxHash)"}}));
        EXPECT_EQ(h["ops"], nullptr);
        EXPECT_EQ(h["notiz"], nullptr);
        EXPECT_EQ(h["kunde"], json::array());
        EXPECT_EQ(h["drives"], "<b>Main drive:</b> <br/><b>Backup:</b> no backup");
        EXPECT_EQ(h["th"][0], "Camera");
        EXPECT_EQ(h["rows"], json::array());
        EXPECT_EQ(h["h2"], nullptr);
        EXPECT_EQ(h["cards"], json::array());
    }
    {
        SCOPED_TRACE("every card alike, none with clips");
        auto a = karte("Bo", 1, "B001", {log::Status::Verifiziert});
        auto c = karte("Bo", 2, "B002", {log::Status::Verifiziert});
        a.backups = {"/b/1"};
        c.backups = {"/b/2"};
        // The cards go in as 2, 1 and must come out as 1, 2. Each has a main copy and one backup,
        // so the count is a plain "2×" without a range, and equal checksums are joined by "+"
        // without "some".
        const json h = html_lesen(export_::report_html_mit({c, a}, "Film", t / "Vorschau", "Operator", std::nullopt, ""));
        EXPECT_EQ(h["facts"], json::array({{"2 / 2", "cards saved"}, {"0 B", "data"}, {"2×", "verified (xxHash + MD5)"}}));
        EXPECT_EQ(h["ops"], nullptr);
        EXPECT_EQ(h["h2"], nullptr);
        EXPECT_EQ(h["rows"][0]["cells"][1], "1");
        EXPECT_EQ(h["rows"][0]["cells"][6], "");
        EXPECT_EQ(h["drives"], "<b>Main drive:</b> /m/Film<br/><b>Backup:</b> /b/1<br/>/b/2");
    }
    {
        SCOPED_TRACE("an old card with only the SHA-256 flag");
        auto a = karte("Bo", 1, "B001", {log::Status::Verifiziert});
        // The older flag alone must be enough to name SHA-256 when the list of checksums is empty.
        a.pruefsummen.clear();
        a.sha256 = true;
        const json h = html_lesen(export_::report_html_mit({a}, "Film", t / "Vorschau", "Operator", std::nullopt, ""));
        EXPECT_EQ(h["facts"][2], json({"1×", "verified (xxHash + SHA-256)"}));
        // One card is one card.
        EXPECT_EQ(h["facts"][0], json({"1 / 1", "card saved"}));
    }
    {
        SCOPED_TRACE("a card read back through the system cache is saved, never verified");
        auto a = karte("Bo", 1, "B001", {log::Status::Verifiziert});
        auto c = karte("Bo", 2, "B002", {log::Status::Verifiziert});
        a.backups = {"/b/1"};
        c.backups = {"/b/2"};
        // Pairs the path of a copy with the reason its read-back does not count. One such copy on
        // one card changes the wording for the whole production, but only that card's row gets the
        // "warn" class, and both cards still count as saved.
        c.ueber_cache = {{"/b/2", "fuseblk file system, whose program may answer from a cache zib cannot empty"}};
        const json h = html_lesen(export_::report_html_mit({c, a}, "Film", t / "Vorschau", "Operator", std::nullopt, ""));
        EXPECT_EQ(h["facts"][0], json({"2 / 2", "cards saved"}));
        EXPECT_EQ(h["facts"][2], json({"2×", "copied – not every copy read back from its disk (xxHash + MD5)"}));
        EXPECT_EQ(h["rows"][1]["cells"][8], "Saved – not every copy read back from its disk");
        EXPECT_EQ(h["rows"][1]["status_class"], json::array({"warn"}));
        EXPECT_EQ(h["rows"][0]["status_class"], json::array({"ok"}));
    }
}

// Counts of thousands read as the page and the tiles write them: the digits
// in groups of three; a card number is a name and stays as it is.
TEST(Kartenbericht, CountsOfThousandsReadWithTheirDigitsInGroups) {
    TempDir t;
    std::vector<log::Entry> karten;
    // Numbers rise from 1, so the card with number n stands in row n - 1: index 998 is card 999
    // and index 999 is card 1000. That puts a file count of 999 and one of 60,040 on either side
    // of the limit where grouping begins.
    for (std::uint32_t nr = 1; nr <= 1001; ++nr) {
        karten.push_back(karte("Bo", nr, fmt::format("B{:04}", nr), {log::Status::Verifiziert}));
        karten.back().files = nr == 1000 ? 60040 : 999;
    }
    const json h = html_lesen(export_::report_html_mit(karten, "Film", t / "Vorschau", "Operator", std::nullopt, ""));
    ASSERT_FALSE(h.contains("fehler")) << h;
    EXPECT_EQ(h["facts"][0], json({"1,001 / 1,001", "cards saved"}));
    ASSERT_EQ(h["rows"].size(), 1001u);
    EXPECT_EQ(h["rows"][998]["cells"][1], "999");
    EXPECT_EQ(h["rows"][998]["cells"][4], "999");
    EXPECT_EQ(h["rows"][999]["cells"][1], "1000");
    EXPECT_EQ(h["rows"][999]["cells"][4], "60,040");
}

// A folder saved under its own name has no card number: every report names
// it as the page does, by its name alone, never as card 0.
TEST(Kartenbericht, AFolderSavedUnderItsOwnNameHasNoNumber) {
    TempDir t;
    // Number 0 marks a folder without a card number. The folder is set by hand, since karte()
    // would have built one below "Day 1".
    auto roll = karte("Roll", 0, "Folder", {log::Status::Verifiziert});
    roll.folder = "Roll";
    roll.files = 2;
    roll.clips = {clip("Szene 12/take1.mov", 5, 1920, 1080, 25, "H.264", "", std::nullopt, "")};
    auto ann = karte("Ann", 2, "A002", {log::Status::Verifiziert});
    ann.clips = {clip("A002C001.MOV", 4, 1920, 1080, 25, "H.264", "", std::nullopt, "")};
    // Roll comes first here and must come second in every report, because a missing number does
    // not change the order by operator.
    const std::vector<log::Entry> karten = {roll, ann};

    const json h = html_lesen(export_::report_html_mit(karten, "Film", t / "Vorschau", "Operator", std::nullopt, ""));
    ASSERT_FALSE(h.contains("fehler")) << h;
    ASSERT_EQ(h["rows"].size(), 2u);
    EXPECT_EQ(h["rows"][0]["cells"][0], "Ann");
    EXPECT_EQ(h["rows"][0]["cells"][1], "2");
    EXPECT_EQ(h["rows"][1]["cells"][0], "Roll");
    EXPECT_EQ(h["rows"][1]["cells"][1], "");
    EXPECT_EQ(h["rows"][1]["cells"][3], "Roll");
    ASSERT_EQ(h["cards"].size(), 2u);
    EXPECT_EQ(h["cards"][0]["h3"], "Ann · Card 02 1 clip · 0:04 · A002");
    // Without a number the heading goes straight from the name to the clip count; "· Card 00"
    // would be wrong.
    EXPECT_EQ(h["cards"][1]["h3"], "Roll 1 clip · 0:05 · Folder");

    const fs::path csv = t / "Card log.csv";
    test::schreiben(csv, export_::csv(karten, "Operator"));
    const json c = csv_lesen(csv);
    ASSERT_FALSE(c.contains("fehler")) << c;
    // The title line counts as a row in the CSV, so two cards make three rows and the first card
    // is at index 1.
    ASSERT_EQ(c["rows"].size(), 3u);
    EXPECT_EQ(c["rows"][1][1], "2");
    EXPECT_EQ(c["rows"][2][0], "Roll");
    EXPECT_EQ(c["rows"][2][1], "");

    const fs::path xlsx = t / "Card log.xlsx";
    ASSERT_TRUE(export_::xlsx(karten, "Film", "Operator", xlsx));
    const json x = xlsx_lesen(xlsx);
    ASSERT_FALSE(x.contains("fehler")) << x;
    const json& z = x["Card log"]["cells"];
    // The card sheet has four rows above its first card, the clip sheet one, so the same two cards
    // are in rows 5 and 6 there and the clips in rows 2 and 3 here.
    EXPECT_EQ(z["B5"]["value"], 2);
    EXPECT_EQ(z["A6"]["value"], "Roll");
    // An empty cell may be absent, null or an empty text, and all three are accepted. The key is
    // looked up first because operator[] on a const json must not be used with a missing key. The
    // number 0 does not pass.
    auto leer = [](const json& zellen, const char* ref) {
        const json w = zellen.contains(ref) ? zellen[ref]["value"] : json();
        return w.is_null() || w == "";
    };
    EXPECT_TRUE(leer(z, "B6")) << z.value("B6", json());
    const json& cz = x["Clips"]["cells"];
    EXPECT_EQ(cz["B2"]["value"], 2);
    EXPECT_EQ(cz["A3"]["value"], "Roll");
    EXPECT_TRUE(leer(cz, "B3")) << cz.value("B3", json());
}

// The drives are named by the production's folder on them, not by the
// folder of the first card; cards saved to other drives add theirs.
TEST(Kartenbericht, NamesTheProductionsFolderOnEachDrive) {
    TempDir t;
    // Builds the paths as drive, production, card folder. For Ana's card 1 on /media/EDIT that is
    // "/media/EDIT/Townhall 2026/Ana/Ana_Card 01"; taking the card folder off the end leaves the
    // production's folder, which is what the report must name.
    auto karte_auf = [](std::string op, std::uint32_t nr, std::string haupt, std::vector<std::string> backups) {
        log::Entry e = karte(op, nr, "A00" + std::to_string(nr), {log::Status::Verifiziert});
        e.production = "Townhall 2026";
        e.folder = fmt::format("{}/{}_Card {:02}", e.operator_, e.operator_, nr);
        e.dest_a = haupt + "/Townhall 2026/" + e.folder;
        for (auto& b : backups) e.backups.push_back(b + "/Townhall 2026/" + e.folder);
        return e;
    };
    struct Fall {
        const char* wie;
        std::vector<log::Entry> karten;
        std::string zeile;
    };
    // Several cards in one place give one line, and a new drive is added where its first card
    // comes in the sorted order. A card without a backup adds nothing to the backup line; "no
    // backup" appears only when no card has one.
    const Fall faelle[] = {
        {"four cards on one drive",
         {karte_auf("Ana", 1, "/media/EDIT", {"/media/BACKUP"}), karte_auf("Ana", 2, "/media/EDIT", {"/media/BACKUP"}),
          karte_auf("Tove", 1, "/media/EDIT", {"/media/BACKUP"}), karte_auf("Mira", 4, "/media/EDIT", {"/media/BACKUP"})},
         "<b>Main drive:</b> /media/EDIT/Townhall 2026<br/><b>Backup:</b> /media/BACKUP/Townhall 2026"},
        {"the main drive changed after the first card, one card without backup",
         {karte_auf("Ana", 1, "/media/EDIT", {"/media/BACKUP", "/media/SHUTTLE"}),
          karte_auf("Ana", 2, "/media/RAID", {}), karte_auf("Ben", 1, "/media/EDIT", {"/media/BACKUP"})},
         "<b>Main drive:</b> /media/EDIT/Townhall 2026<br/>/media/RAID/Townhall 2026<br/>"
         "<b>Backup:</b> /media/BACKUP/Townhall 2026<br/>/media/SHUTTLE/Townhall 2026"},
        {"no backup anywhere", {karte_auf("Ana", 1, "/home/ana", {})},
         "<b>Main drive:</b> /home/ana/Townhall 2026<br/><b>Backup:</b> no backup"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.wie);
        const json h =
            html_lesen(export_::report_html_mit(f.karten, "Townhall 2026", t / "Vorschau", "Operator", std::nullopt, ""));
        EXPECT_EQ(h["drives"], f.zeile);
    }
}

// A sound file shows a waveform where a picture would be; a clip with no
// picture shows nothing there; a number and its unit are one unbreakable
// piece of the line.
TEST(Kartenbericht, SoundShowsAsSoundAndUnitsStayWithTheirNumbers) {
    TempDir t;
    auto e = karte("Tove", 1, "Sound Devices 888", {log::Status::Verifiziert});
    // Two sound files, a file nothing is known about and a film clip, all without a picture. Only
    // the codec text tells the first two as sound; a missing frame size alone must not, which the
    // MXF file checks.
    e.clips = {clip("TAKE_01.WAV", 12, 0, 0, 0, "WAV · 48 kHz · 24-bit · 2 ch", "10:00:00", std::nullopt, ""),
               clip("sub/T02.flac", 3, 0, 0, 0, "FLAC · 44.1 kHz · 16-bit · 1 ch", "", std::nullopt, ""),
               clip("A001.MXF", 0, 0, 0, 0, "", "", std::nullopt, ""),
               clip("B001.mov", 5, 1920, 1080, 25, "H.264", "", std::nullopt, "TAKE_01.WAV · timecode")};
    const json h = html_lesen(export_::report_html_mit({e}, "Film", t / "Vorschau", "Operator", std::nullopt, ""));
    ASSERT_FALSE(h.contains("fehler")) << h;
    ASSERT_EQ(h["cards"].size(), 1u);
    const json& c = h["cards"][0]["clips"];
    ASSERT_EQ(c.size(), 4u);
    // Reduces a clip to the five values this test is about, in a fixed order: sound or not, empty
    // picture or not, picture, details, unbreakable pieces. The timecode and the format's name
    // belong to the details but not to the pieces.
    auto zeige = [](const json& k) { return json::array({k["ton"], k["leer"], k["bild"], k["details"], k["einheiten"]}); };
    EXPECT_EQ(zeige(c[0]), json::array({true, false, nullptr, "WAV · 48 kHz · 24-bit · 2 ch · 10:00:00",
                                        {"48 kHz", "24-bit", "2 ch"}}));
    EXPECT_EQ(zeige(c[1]), json::array({true, false, nullptr, "FLAC · 44.1 kHz · 16-bit · 1 ch",
                                        {"44.1 kHz", "16-bit", "1 ch"}}));
    EXPECT_EQ(zeige(c[2]), json::array({false, false, nullptr, "", json::array()}));
    EXPECT_EQ(zeige(c[3]), json::array({false, false, nullptr, "1920×1080 · 25 fps · H.264 · ♪ synced with TAKE_01.WAV · timecode",
                                        {"25 fps"}}));
    // The style keeps the pieces whole and the waveform's ground light.
    const std::string stil = h["style"];
    // Compares the style rule character for character, so a change of its spacing alone also needs
    // a change here.
    EXPECT_NE(stil.find(".clip span.u { display: inline; white-space: nowrap; }"), std::string::npos) << stil;
    EXPECT_EQ(stil.find("noimg"), std::string::npos) << stil;
}

// Each readable file holds the same bytes, so a different type in the page can only come from the
// extension. Whatever cannot be used as a logo leaves the page without one, and the report is
// still made.
TEST(Kartenbericht, EmbedsOnlyALogoItCanReadSafely) {
    TempDir t;
    const std::string klein = test::zufall(100, 1);
    struct Fall {
        const char* was;
        std::string datei;
        std::optional<std::string> typ;  // nothing: left out
    };
    test::schreiben(t / "logo.PNG", klein);
    test::schreiben(t / "logo.jpeg", klein);
    test::schreiben(t / "logo.Jpg", klein);
    test::schreiben(t / "logo.svg", klein);
    test::schreiben(t / "logo.gif", klein);
    // For std::filesystem a name that begins with its only dot has no extension, so this file
    // counts as one without a type.
    test::schreiben(t / ".png", klein);
    test::schreiben(t / "ohne", klein);
    test::schreiben(t / "gross.png", std::string(export_::logo_max + 1, 'x'));
    fs::create_directories(t / "ordner.png");
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and no one
    // does here.
    ASSERT_EQ(::mkfifo((t / "fifo.png").c_str(), 0600), 0);
    fs::create_symlink(t / "logo.PNG", t / "verweis.png");
    const Fall faelle[] = {
        {"extension in capitals", "logo.PNG", "image/png"},
        {"jpeg", "logo.jpeg", "image/jpeg"},
        {"Jpg", "logo.Jpg", "image/jpeg"},
        {"svg", "logo.svg", "image/svg+xml"},
        {"a chosen link to a logo", "verweis.png", "image/png"},
        {"gif", "logo.gif", std::nullopt},
        {"a name whose only dot comes first", ".png", std::nullopt},
        {"no extension", "ohne", std::nullopt},
        {"one byte over 5 MiB", "gross.png", std::nullopt},
        {"a folder", "ordner.png", std::nullopt},
        {"a FIFO no one writes to", "fifo.png", std::nullopt},
        {"missing", "weg.png", std::nullopt},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        // A FIFO must not keep the report waiting for a writer.
        auto laeuft = std::async(std::launch::async, [&] {
            return export_::report_html_mit({}, "Film", t / "Vorschau", "Operator", t / f.datei, "");
        });
        ASSERT_EQ(laeuft.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const json h = html_lesen(laeuft.get());
        const json erwartet = f.typ ? json::array({{{"typ", *f.typ}, {"sha256", sha256(klein)}, {"laenge", klein.size()}}})
                                    : json::array();
        EXPECT_EQ(h["kunde"], erwartet);
    }
    // Exactly 5 MiB is still taken.
    test::schreiben(t / "genau.png", std::string(export_::logo_max, 'x'));
    const std::string doc = export_::report_html_mit({}, "Film", t / "Vorschau", "Operator", t / "genau.png", "");
    // The file is all "x", and three of those bytes are "eHh4" in base64, so the start of the data
    // is known without encoding 5 MiB here.
    EXPECT_NE(doc.find("<img class=kunde src=\"data:image/png;base64,eHh4"), std::string::npos);
}

// ---- Spreadsheet and CSV --------------------------------------------------------

TEST(Tabellenexport, WorkbookAsOpenpyxlReadsIt) {
    config::Config cfg;
    cfg.production = "Film";
    log::Log log;
    log.entries = tageskarten();
    log.entries[0].card_no = 7;  // anna's card: still one row, numbered 7
    // A name with the spreadsheet's own escape in it, and a control character.
    log.entries[5].folder = "Day 1/Anna/A005_x0001_\x01_x00e9";
    Buero b(cfg, log);
    const fs::path ziel = b.t / "aus" / "Card log Film.xlsx";
    fs::create_directories(ziel.parent_path());
    // An export onto an existing file must replace it; the helper could not open this text as a
    // workbook.
    test::schreiben(ziel, "die alte Datei");
    // The command answers null when it has succeeded, so comparing with nullptr covers both
    // success and the lack of a value.
    ASSERT_EQ(b.rufen("export", {{"kind", "xlsx"}, {"target", ziel.string()}}), nullptr);

    const json x = xlsx_lesen(ziel);
    ASSERT_FALSE(x.contains("fehler")) << x;
    EXPECT_EQ(x["sheets"], json::array({"Card log", "Clips"}));

    const json& k = x["Card log"];
    const json& z = k["cells"];
    EXPECT_EQ(z["A1"]["value"], "zib · Card log · Film");
    EXPECT_TRUE(z["A1"]["bold"]);
    EXPECT_EQ(z["A1"]["size"], 16.0);
    EXPECT_TRUE(z["A2"]["value"].get<std::string>().starts_with("Created 20")) << z["A2"];
    EXPECT_FALSE(z["A2"]["bold"]);
    const char* kopf[] = {"Operator", "Card", "Device", "Folder", "Files", "Size",
                          "Runtime", "Main drive", "Backup", "Start", "End", "Status"};
    // 'A' + c walks the twelve columns A to L of the title row, row 4. Colours come as alpha, red,
    // green, blue, hence the leading FF.
    for (int c = 0; c < 12; ++c) {
        const std::string ref = fmt::format("{}4", char('A' + c));
        SCOPED_TRACE(ref);
        EXPECT_EQ(z[ref]["value"], kopf[c]);
        EXPECT_TRUE(z[ref]["bold"]);
        EXPECT_EQ(z[ref]["color"], "FF0B0F0D");
        EXPECT_EQ(z[ref]["fill"], "FF39FF88");
    }
    // The cell names the first one that scrolls: the four rows above it stay in view.
    EXPECT_EQ(k["freeze"], "A5");
    EXPECT_EQ(k["max_row"], 11);  // four head rows, seven cards
    const double breiten[] = {18, 7, 30, 22, 9, 11, 10, 34, 34, 18, 18, 26};
    for (int c = 0; c < 12; ++c) {
        SCOPED_TRACE(c);
        // Excel's column width carries the cell padding on top.
        EXPECT_NEAR(k["widths"][std::string(1, char('A' + c))].get<double>(), breiten[c], 1.0);
    }

    // Row 5 is Ann's card 2, row 7 her failed card 10, row 11 anna's card.
    EXPECT_EQ(z["A5"]["value"], "Ann");
    // Card number and file count must be real numbers, type "n", so that a spreadsheet sorts and
    // adds them as numbers. The size is a finished text with its unit.
    EXPECT_EQ(z["B5"]["value"], 2);
    EXPECT_EQ(z["B5"]["type"], "n");
    EXPECT_EQ(z["B5"]["align"], "right");
    EXPECT_EQ(z["E5"]["value"], 5);
    EXPECT_EQ(z["E5"]["type"], "n");
    EXPECT_EQ(z["F5"]["value"], "2.0 MB");
    EXPECT_EQ(z["I5"]["value"], "/b1/F3 | /b2/F3");
    EXPECT_EQ(z["L5"]["value"], "Saved and verified");
    EXPECT_EQ(z["L5"]["color"], "FF1A8F4C");
    EXPECT_TRUE(z["L5"]["bold"]);
    // This card has its backup only in the old single field, and the column must show it just like
    // one from the list.
    EXPECT_EQ(z["I6"]["value"], "/old/b");
    EXPECT_EQ(z["B7"]["value"], 10);
    EXPECT_EQ(z["D7"]["value"], "A&B");
    EXPECT_EQ(z["L7"]["value"], "Error: Disk full");
    EXPECT_EQ(z["L7"]["color"], "FFC0392B");
    EXPECT_FALSE(z.contains("K8"));  // running: no end yet
    EXPECT_EQ(z["L8"]["value"], "Running");
    // Running, failed and merely copied cards share the one red; green is kept for verified ones.
    EXPECT_EQ(z["L8"]["color"], "FFC0392B");
    EXPECT_EQ(z["G9"]["value"], "0:30");
    EXPECT_EQ(z["L10"]["value"], "Copied, not verified");
    EXPECT_EQ(z["L10"]["color"], "FFC0392B");
    EXPECT_EQ(z["A11"]["value"], "anna");
    EXPECT_EQ(z["B11"]["value"], 7);
    EXPECT_EQ(z["J11"]["value"], "2024-05-01 09:00:00");

    const json& c = x["Clips"];
    const json& cz = c["cells"];
    EXPECT_EQ(c["freeze"], "A2");
    const char* ckopf[] = {"Operator", "Card", "Clip", "Duration", "Resolution", "fps", "Codec", "Timecode",
                           "Synced with"};
    for (int i = 0; i < 9; ++i) {
        const std::string ref = fmt::format("{}1", char('A' + i));
        EXPECT_EQ(cz[ref]["value"], ckopf[i]);
        EXPECT_EQ(cz[ref]["fill"], "FF39FF88");
    }
    const double cbreiten[] = {18, 7, 40, 10, 12, 8, 16, 14, 28};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(c["widths"][std::string(1, char('A' + i))].get<double>(), cbreiten[i], 1.0);
    // One title row and three clips; cards without clips leave no empty row.
    EXPECT_EQ(c["max_row"], 4);
    EXPECT_EQ(cz["A2"]["value"], "Anna");
    EXPECT_EQ(cz["B2"]["value"], 4);
    EXPECT_EQ(cz["C2"]["value"], "A004C001.MOV");
    // The workbook writes an unknown length as "0:00", where the HTML page shows a dash.
    EXPECT_EQ(cz["D2"]["value"], "0:00");
    EXPECT_EQ(cz["D2"]["align"], "right");
    EXPECT_FALSE(cz.contains("F2"));  // no frame rate: the cell stays empty
    EXPECT_EQ(cz["E3"]["value"], "3840×2160");
    EXPECT_EQ(cz["F3"]["value"], 25);
    EXPECT_EQ(cz["F3"]["type"], "n");
    EXPECT_EQ(cz["C4"]["value"], "sub/Clip1.mov");  // the whole path, unlike the HTML
    EXPECT_EQ(cz["F4"]["value"], 23.976);
    EXPECT_EQ(cz["I4"]["value"], "Audio 1.wav · timecode");

    // The program people open it with, where it is installed: every text
    // as it was, also one that looks like the spreadsheet's own escape.
    if (test::fehlt({"soffice"})) {
        std::fprintf(stderr, "LibreOffice is not installed: the workbook was read by openpyxl only\n");
        return;
    }
    const fs::path lo = b.t / "lo";
    platform::RunOptions o;
    o.timeout = std::chrono::seconds(180);
    // A profile folder of its own keeps the run apart from a LibreOffice already open and from the
    // user's settings. The result takes the workbook's name with the new extension, in the folder
    // given by --outdir.
    auto r = platform::run({"soffice", "-env:UserInstallation=file://" + (b.t / "lo-profil").string(), "--headless",
                            "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1", "--outdir", lo.string(),
                            ziel.string()},
                           o);
    ASSERT_TRUE(r && r->ok()) << (r ? r->err : r.error());
    const json l = csv_lesen(lo / "Card log Film.csv");
    ASSERT_FALSE(l.contains("fehler")) << l;
    const json& zeilen = l["rows"];
    // Only the first sheet lands in the CSV: four head rows and seven cards. Indexes are the
    // sheet's row numbers less one, so index 6 is row 7, Ann's card 10, and index 9 is row 10, the
    // card with the odd folder name.
    ASSERT_EQ(zeilen.size(), 11u) << l;
    EXPECT_EQ(zeilen[0][0], "zib · Card log · Film");
    EXPECT_EQ(zeilen[3], json(kopf));
    EXPECT_EQ(zeilen[6][1], "10");
    EXPECT_EQ(zeilen[6][11], "Error: Disk full");
    EXPECT_EQ(zeilen[9][3], log.entries[5].folder);
}

TEST(Tabellenexport, CsvAsPythonsCsvModuleReadsIt) {
    config::Config cfg;
    cfg.production = "Film";
    cfg.benennung = config::Benennung::Camera;
    log::Log log;
    // Quotes and a comma in the name, a line break in the folder and quotes in the error text each
    // force the CSV to quote a field. The main path was built before the folder was changed, so it
    // keeps "Day 1/…/D007".
    auto a = karte("Dan \"D\", Jr.", 7, "D007", {log::Status::Verifiziert});
    a.folder = "Zeile 1\nZeile 2";
    a.clips = {clip("x.mov", 3723, 0, 0, 0, "", "", std::nullopt, "")};
    a.backups = {"/b/1", "/b/2"};
    auto c = karte("Dan \"D\", Jr.", 10, "D010", log::Status::fehler("Stopped, \"cable\""));
    // Card 10 comes first in the log and must come second in the file. Sorted as text it would
    // stay first, since "1" is less than "7".
    log.entries = {c, a};
    Buero b(cfg, log);
    const fs::path ziel = b.t / "Card log Film.csv";
    ASSERT_EQ(b.rufen("export", {{"kind", "csv"}, {"target", ziel.string()}}), nullptr);

    const json r = csv_lesen(ziel);
    ASSERT_FALSE(r.contains("fehler")) << r;
    // The byte-order mark lets spreadsheet programs recognise UTF-8. Lines end in a bare LF, the
    // last one too.
    EXPECT_TRUE(r["bom"]);
    EXPECT_EQ(r["crlf"], 0);
    EXPECT_TRUE(r["ends_with_lf"]);
    EXPECT_EQ(r["rows"],
              json::array({
                  {"Camera", "Card", "Device", "Folder", "Files", "Size", "Runtime", "Main drive", "Backup", "Start",
                   "End", "Status"},
                  {"Dan \"D\", Jr.", "7", "D007", "Zeile 1\nZeile 2", "0", "0 B", "1:02:03", "/m/Film/Day 1/Dan \"D\", Jr./D007",
                   "/b/1 | /b/2", "2024-05-01 09:00:00", "2024-05-01 10:00:00", "Saved and verified"},
                  {"Dan \"D\", Jr.", "10", "D010", "Day 1/Dan \"D\", Jr./D010", "0", "0 B", "", "/m/Film/Day 1/Dan \"D\", Jr./D010",
                   "", "2024-05-01 09:00:00", "2024-05-01 10:00:00", "Error: Stopped, \"cable\""},
              }));
    // Quotes only where needed: a runtime stays bare.
    const std::string roh = test::lesen(ziel);
    // Inside a quoted field each quote is doubled, which Python's reader undoes; only the raw text
    // shows it.
    EXPECT_NE(roh.find("\"Dan \"\"D\"\", Jr.\",7,D007,"), std::string::npos) << roh;
    EXPECT_NE(roh.find(",1:02:03,"), std::string::npos);

    // No cards: the byte-order mark and the titles.
    *b.app->log.lock() = log::Log{};
    ASSERT_EQ(b.rufen("export", {{"kind", "csv"}, {"target", ziel.string()}}), nullptr);
    // The literal is split after the mark because a hex escape takes in every hex digit that
    // follows: "\xBFCa" would swallow the "Ca" of "Camera".
    EXPECT_EQ(test::lesen(ziel), "\xEF\xBB\xBF" "Camera,Card,Device,Folder,Files,Size,Runtime,Main drive,Backup,"
                                 "Start,End,Status\n");
}

// Sorted because a directory is read in no set order. Since it lists everything in the folder,
// comparing with it also shows temporary files left behind.
std::vector<std::string> inhalt(const fs::path& ordner) {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(ordner)) v.push_back(e.path().filename());
    std::sort(v.begin(), v.end());
    return v;
}

TEST(Tabellenexport, AFailedExportLeavesTheFileThatWasThere) {
    TempDir t;
    // A small volume of its own makes the lack of space real without filling the machine's disk.
    // Where it cannot be mounted the test is skipped.
    test::Tmpfs voll(t / "voll", 64 * 1024);
    if (!voll.ok()) GTEST_SKIP() << voll.why();
    // More than the volume holds, in names that hardly compress.
    config::Config cfg;
    cfg.production = "Film";
    log::Log log;
    // 40 cards with 60 names of 40 characters are 96,000 bytes, more than the 65,536 the volume
    // has. The names go into the folder as well as the clips because the CSV has no clip columns.
    for (std::uint32_t i = 0; i < 40; ++i) {
        auto e = karte("Anna", i, "A", {log::Status::Verifiziert});
        for (int j = 0; j < 60; ++j) {
            std::string name;
            // The cast comes before the remainder: a plain char may be negative, and so would be
            // the index into the 36 characters. i * 100 + j differs for each name, as j stays
            // below 100.
            for (char ch : test::zufall(40, i * 100 + j)) name += "abcdefghijklmnopqrstuvwxyz0123456789"[static_cast<unsigned char>(ch) % 36];
            e.clips.push_back(clip(name, 1, 0, 0, 0, "", "", std::nullopt, ""));
            e.folder += name;
        }
        log.entries.push_back(e);
    }
    Buero b(cfg, log);
    std::vector<std::string> alte;
    for (const char* kind : {"csv", "xlsx"}) {
        SCOPED_TRACE(kind);
        const fs::path ziel = voll.path() / fmt::format("Card log.{}", kind);
        test::schreiben(ziel, "die Datei von gestern");
        auto r = b.rufen("export", {{"kind", kind}, {"target", ziel.string()}});
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find("No space left on device"), std::string::npos) << r.error();
        EXPECT_EQ(test::lesen(ziel), "die Datei von gestern");
        // Grows with the loop: first the CSV alone, then CSV and workbook, already in sorted
        // order. Equality with the folder's content shows that each failed export took its
        // unfinished file away again.
        alte.push_back(ziel.filename());
        EXPECT_EQ(inhalt(voll.path()), alte);
    }
    // A folder that is gone is said with the path the user chose.
    auto r = b.rufen("export", {{"kind", "csv"}, {"target", (t / "weg" / "x.csv").string()}});
    ASSERT_FALSE(r);
    // The message must name the target itself and not a temporary name beside it that the writing
    // may use.
    EXPECT_EQ(r.error(), (t / "weg" / "x.csv").string() + ": No such file or directory (os error 2)");
}

// ---- The commands -----------------------------------------------------------------

TEST(Berichtbefehle, RefuseWhatTheyCannotDoAndTouchNothing) {
    config::Config cfg;
    cfg.production = "Film";
    log::Log log;
    log.entries = tageskarten();
    Buero b(cfg, log);
    const fs::path alt = b.t / "alt.pdf";
    test::schreiben(alt, "die alte Datei");
    // Never created, so opening it has to end in the question about the drive.
    const fs::path gone = b.t / "weg" / "A001";
    struct Fall {
        const char* cmd;
        json args;
        std::string fehler;
    };
    // Each case is refused with its exact text; an empty text means only that the call must fail,
    // as for the number given as `kind`. Formats are matched with their case, and "pdf" is no
    // format of `export`. `reveal` takes an absolute path or a web address with a host and no
    // blank in it.
    const Fall faelle[] = {
        {"export", {{"kind", "CSV"}, {"target", (b.t / "x.csv").string()}}, "Unknown format"},
        {"export", {{"kind", "Xlsx"}, {"target", (b.t / "x.xlsx").string()}}, "Unknown format"},
        {"export", {{"kind", "pdf"}, {"target", (b.t / "x.pdf").string()}}, "Unknown format"},
        {"export", {{"kind", "csv"}}, "invalid args `target` for command `export`: command export missing required key target"},
        {"export", {{"kind", 1}, {"target", "/x"}}, ""},
        // Without the window there is no printer: the page opens the HTML instead.
        {"pdf_bericht", {{"target", alt.string()}}, pdf::ohne_fenster},
        {"pdf_bericht", json::object(), "invalid args `target` for command `pdf_bericht`: command pdf_bericht missing required key target"},
        {"reveal", {{"path", "-R"}}, "“-R” cannot be opened – only a full path or a web address can"},
        {"reveal", {{"path", "Card log.html"}}, "“Card log.html” cannot be opened – only a full path or a web address can"},
        {"reveal", {{"path", "file:///etc/passwd"}}, "“file:///etc/passwd” cannot be opened – only a full path or a web address can"},
        {"reveal", {{"path", "ftp://example.org/x"}}, "“ftp://example.org/x” cannot be opened – only a full path or a web address can"},
        {"reveal", {{"path", "javascript:alert(1)"}}, "“javascript:alert(1)” cannot be opened – only a full path or a web address can"},
        {"reveal", {{"path", "https://"}}, "“https://” cannot be opened – only a full path or a web address can"},
        {"reveal", {{"path", "https://x.org/a b"}}, "“https://x.org/a b” cannot be opened – only a full path or a web address can"},
        {"reveal", {{"path", ""}}, "“” cannot be opened – only a full path or a web address can"},
        {"reveal", {{"path", gone.string()}}, "“" + gone.string() + "” is not there – is the drive connected?"},
        {"reveal", json::object(), "invalid args `path` for command `reveal`: command reveal missing required key path"},
    };
    // Taken after the setup and before the first command, so any change a refused command makes to
    // the state shows in the comparison after the loop.
    const auto vorher = test::stand(b);
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.cmd + (" " + f.args.dump()));
        auto r = b.rufen(f.cmd, f.args);
        ASSERT_FALSE(r);
        if (!f.fehler.empty()) {
            EXPECT_EQ(r.error(), f.fehler);
        }
    }
    EXPECT_EQ(test::stand(b), vorher);
    EXPECT_EQ(test::lesen(alt), "die alte Datei");
    // "daten" belongs to Buero and "alt.pdf" to this test; anything else would be a target that a
    // refused command had created after all.
    EXPECT_EQ(inhalt(b.t.path()), (std::vector<std::string>{"alt.pdf", "daten"}));
}

// A folder zib may not write to is said in words, at once, before anything
// is printed, and the file there stays.
TEST(Pdfbericht, AFolderZibMayNotWriteToIsSaidInWords) {
    config::Config cfg;
    cfg.production = "Film";
    log::Log log;
    log.entries = tageskarten();
    Buero b(cfg, log);
    // Other users need to pass through this folder to reach "Zu". Without that the nobody user
    // would already fail here, and the test would not be about the folder it names.
    fs::permissions(b.t.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    bool gedruckt = false;
    // Reports success without printing, so if the check of the folder let a case through, the call
    // would succeed and the flag would show it at the end.
    const pdf::Drucker drucker = [&](const std::string&, const fs::path&) -> std::expected<void, std::string> {
        // Stands in for the window's printer, which a test without a
        // display does not have; it must not be reached here.
        gedruckt = true;
        return {};
    };
    auto drucken = [&](const fs::path& ordner) {
        const fs::path ziel = ordner / "Card log Film.pdf";
        return pdf::bericht_drucken(*b.app, ziel, drucker);
    };

    {
        SCOPED_TRACE("root's folder, for a person's session");
        const fs::path ordner = b.ordner("Zu");
        test::schreiben(ordner / "Card log Film.pdf", "gestern");
        // Starts out as a success, so a call that never ran cannot be taken for the expected
        // refusal. The lambda fills it by reference while running as the nobody user, because
        // permission bits do not hold root back.
        std::expected<void, std::string> r;
        if (!test::als_niemand([&] { r = drucken(ordner); })) GTEST_SKIP() << "cannot run as the nobody user";
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "zib may not write to " + ordner.string());
        EXPECT_EQ(test::lesen(ordner / "Card log Film.pdf"), "gestern");
    }
    {
        SCOPED_TRACE("a folder kept unchanged, for root too");
        test::Unveraenderlich zu(b.t / "Fest");
        if (!zu.ok()) GTEST_SKIP() << zu.warum();
        auto r = drucken(zu.pfad());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "zib may not write to " + zu.pfad().string());
    }
    {
        SCOPED_TRACE("a drive mounted read-only");
        test::Tmpfs nur_lesen(b.t / "nur-lesen", 1 << 20);
        if (!nur_lesen.ok()) GTEST_SKIP() << nur_lesen.why();
        // A remount changes only the flags of the volume already mounted there, so source and type
        // may be null. Writing then fails for another reason than missing rights, and the message
        // has to say which.
        ASSERT_EQ(::mount(nullptr, nur_lesen.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        auto r = drucken(nur_lesen.path());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "zib cannot write to " + nur_lesen.path().string() + ": its drive is read-only");
    }
    EXPECT_FALSE(gedruckt);
}

// ---- Handing things to the desktop ----------------------------------------------

// A desktop of the test's own for zib_oeffnen, which reads it at its
// start: the stand-in program in its XDG folders and a private session bus,
// with the stand-in file manager on it when asked.
struct Schreibtisch {
    TempDir t;
    fs::path protokoll = t / "programm.jsonl";
    fs::path fm_protokoll = t / "dateimanager.jsonl";
    test::Kind bus_kind;
    test::Kind fm;
    std::string bus;
    std::string fehler;

    // The desktop's programs: the stand-in for everything, none at all, or
    // a browser that only runs in a terminal, where there is none.
    enum class Programme { stellvertreter, keine, nur_im_terminal };
    Programme programme;
    std::string daten_ordner = (t / "share").string() + ":/usr/share";
    // getenv gives null for an unset variable, and a std::string must not be built from null,
    // hence the fallback.
    std::string suchpfad = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";

    explicit Schreibtisch(Programme p = Programme::stellvertreter) : programme(p) {
        if (auto f = test::fehlt({"dbus-daemon"})) {
            fehler = *f + " is not installed";
            return;
        }
        if (p == Programme::stellvertreter) test::programm_einrichten(t / "share", t / "config", protokoll);
        // The system's own programs stay out of sight.
        if (p != Programme::stellvertreter) daten_ordner = (t / "share").string();
        // Dropping /usr/share hides the programs installed on the machine; with them a real
        // browser could open and the case without one would not arise.
        if (p == Programme::nur_im_terminal) {
            test::schreiben(t / "share" / "applications" / "textbrowser.desktop",
                            "[Desktop Entry]\nType=Application\nName=Text browser\nTerminal=true\n"
                            "Exec=/usr/bin/python3 " + test::stellvertreter + " programm " + protokoll.string() +
                                " %U\nMimeType=text/html;\n");
            test::schreiben(t / "config" / "mimeapps.list", "[Default Applications]\ntext/html=textbrowser.desktop\n");
            // This folder is never created, so the search for a terminal program finds nothing and
            // the only registered browser cannot be run.
            suchpfad = (t / "ohne-terminal").string();
        }
        // --nofork keeps the daemon a direct child, so that `bus_kind` stands for the daemon
        // itself and not for a parent that has already ended. The line it prints is the address
        // that rufen() passes on.
        auto adresse = test::starten_mit_zeile(
            {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address={fd}"}, bus_kind);
        if (!adresse) fehler = "dbus-daemon did not start";
        else bus = *adresse;
    }
    // Runs the program once in an environment made for it: bus, home, program folders and settings
    // all point into the temporary folder, and GIO keeps to its local file access. A failed run
    // gives {"lauf": reason}, which matches no expected answer and so shows the reason in the
    // comparison.
    json rufen(const std::string& was, const std::string& arg) {
        platform::RunOptions o;
        o.timeout = std::chrono::seconds(30);
        auto r = platform::run({"env", "DBUS_SESSION_BUS_ADDRESS=" + bus, "HOME=" + t.path().string(),
                                "PATH=" + suchpfad, "XDG_DATA_HOME=" + (t / "share").string(),
                                "XDG_DATA_DIRS=" + daten_ordner,
                                "XDG_CONFIG_HOME=" + (t / "config").string(), "XDG_CONFIG_DIRS=/nirgends",
                                "GIO_USE_VFS=local", ZIB_OEFFNEN, was, arg},
                               o);
        if (!r || !r->ok()) return json{{"lauf", r ? r->err : r.error()}};
        return json::parse(r->out);
    }
};

TEST(Oeffnen, HandsPathsAndAddressesToTheDesktopAndAsksItsFileManager) {
    Schreibtisch s;
    if (!s.fehler.empty()) GTEST_SKIP() << s.fehler;

    // A folder with the characters a URI must encode.
    const fs::path ordner = s.t / "Karte \"A\" #1 ?50% ü";
    fs::create_directories(ordner);
    EXPECT_EQ(s.rufen("reveal", ordner.string()), json({{"ok", true}}));
    // The desktop starts its program on its own, so the record may come after the answer; the wait
    // is for the total number of records so far. Checking that the total is exact also shows that
    // nothing opened twice.
    auto p = test::saetze_warten(s.protokoll, 1);
    ASSERT_EQ(p.size(), 1u);
    // The path is compared as the hex of its bytes, so no quoting or encoding on the way can hide
    // a changed character.
    EXPECT_EQ(p[0]["pfad_hex"], test::hex_von(ordner.string())) << p[0];

    // A web address reaches the browser unchanged.
    const std::string adresse = "https://zib.example/help?q=a%20b&x=1#teil";
    EXPECT_EQ(s.rufen("reveal", adresse), json({{"ok", true}}));
    p = test::saetze_warten(s.protokoll, 2);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[1]["uri"], adresse);

    // The report: written to the data folder, then opened; a second run
    // replaces it.
    const fs::path daten = s.t / "daten";
    fs::create_directories(daten);
    // Yesterday's file has to be gone afterwards, and the folder must hold the new report alone,
    // with no temporary file beside it.
    test::schreiben(daten / "Card log.html", "von gestern");
    EXPECT_EQ(s.rufen("open_report", daten.string()), json({{"ok", true}}));
    p = test::saetze_warten(s.protokoll, 3);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[2]["pfad_hex"], test::hex_von((daten / "Card log.html").string()));
    const std::string html = test::lesen(daten / "Card log.html");
    EXPECT_TRUE(html.starts_with("<!doctype html>")) << html.substr(0, 100);
    EXPECT_NE(html.find("<title>Card log – Film</title>"), std::string::npos);
    EXPECT_EQ(inhalt(daten), std::vector<std::string>{"Card log.html"});

    // Showing a file with no file manager on the bus opens its folder.
    const fs::path pdf = ordner / "Card log Film.pdf";
    test::schreiben(pdf, "%PDF-");
    // Must run before the file manager is started below, as from then on the bus answers and the
    // folder would not be opened this way.
    EXPECT_EQ(s.rufen("zeigen", pdf.string()), json({{"ok", true}}));
    p = test::saetze_warten(s.protokoll, 4);
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[3]["pfad_hex"], test::hex_von(ordner.string()));

    // With one, the file manager shows the file itself, and nothing else opens.
    ASSERT_TRUE(test::dateimanager_starten(s.bus, s.fm_protokoll, s.fm));
    EXPECT_EQ(s.rufen("zeigen", pdf.string()), json({{"ok", true}}));
    auto fm = test::saetze_warten(s.fm_protokoll, 1);
    ASSERT_EQ(fm.size(), 1u);
    EXPECT_EQ(fm[0]["methode"], "ShowItems");
    ASSERT_EQ(fm[0]["uris"].size(), 1u);
    // Blank, quote, #, ? and % are encoded, and ü as its two UTF-8 bytes C3 BC. The temporary
    // folder's own path is put in as it is, so it may hold no character that needs encoding.
    EXPECT_EQ(fm[0]["uris"][0], "file://" + s.t.path().string() + "/Karte%20%22A%22%20%231%20%3F50%25%20%C3%BC/Card%20log%20Film.pdf");
    // That something does not happen cannot be waited for, so the test gives a late program half a
    // second before counting that the records are still four.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(test::saetze(s.protokoll).size(), 4u);
}

// Without a browser the card log is still written, and the answer says so
// in words, with the file's path for showing it in its folder, instead of
// the desktop's own reason.
TEST(Oeffnen, TheCardLogWithoutABrowserSaysWhereItIs) {
    for (auto programme : {Schreibtisch::Programme::keine, Schreibtisch::Programme::nur_im_terminal}) {
        SCOPED_TRACE(static_cast<int>(programme));
        Schreibtisch s(programme);
        if (!s.fehler.empty()) GTEST_SKIP() << s.fehler;
        const fs::path daten = s.t / "daten";
        fs::create_directories(daten);
        const fs::path bericht = daten / "Card log.html";
        // The answer stays "ok" because the report was written; `geoeffnet` alone says that
        // nothing opened it, and `pfad` and the message carry the place.
        EXPECT_EQ(s.rufen("open_report", daten.string()),
                  json({{"ok", true},
                        {"value",
                         {{"geoeffnet", false},
                          {"pfad", bericht.string()},
                          {"meldung", "No program is set up to open web pages – the card log is at " +
                                          bericht.string()}}}}));
        EXPECT_NE(test::lesen(bericht).find("<title>Card log – Film</title>"), std::string::npos);
        // The text browser of the second case would have written this record if it had been
        // started in spite of the missing terminal.
        EXPECT_FALSE(fs::exists(s.protokoll));
    }
}

}  // namespace
}  // namespace zib
