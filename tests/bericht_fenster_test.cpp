// The report commands from the page's bridge in the real program under
// Xvfb: the PDF printed by the window's web view and read back by poppler,
// and paths handed to a stand-in program and a stand-in file manager on
// the test's own session bus.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "hilfen.h"
#include "platform/process.h"
#include "reports/pdf.h"
#include "schreibtisch.h"
#include "state/config.h"
#include "state/log.h"
#include "tmpfs.h"
#include "webtreiber.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Fensterlauf;

std::optional<std::string> fehlende_werkzeuge() {
    if (auto f = test::fehlt({"Xvfb", "dbus-daemon", "WebKitWebDriver", "pdfinfo", "pdftotext", "pdftoppm", "ffmpeg"}))
        return *f + " is not installed (see scripts/install-deps)";
    return std::nullopt;
}

// 190 characters, its end easy to find.
std::string langer_ordner() {
    std::string s = "Day 01/Second Unit/";
    while (s.size() < 190 - 12) s += "Ab";
    s.resize(190 - 12);
    return s + "_ENDE_ORDNER";
}

// A day of one production "Film": enough cards for several pages, one of
// them with a 190-character folder, clips with a real thumbnail.
void tag_anlegen(const fs::path& daten, const fs::path& tmp) {
    config::Config cfg;
    cfg.production = "Film";
    cfg.dest_a = "/media/Main";
    cfg.bericht_logo = fs::path(ZIB_SOURCE_DIR) / "src/ui/logo.svg";
    cfg.bericht_notiz = "Shooting day 1 – Studio B\nCards handed to post at 19:00";
    log::Log log;
    const std::string namen[] = {"Anna", "Ben", "Cleo"};
    for (std::uint32_t i = 0; i < 36; ++i) {
        log::Entry e;
        e.production = "Film";
        e.fingerprint = fmt::format("{:016x}", 0xabc000u + i);
        e.operator_ = namen[i % 3];
        e.card_no = i / 3 + 1;
        e.device = fmt::format("ARRI ALEXA 35 · {}", 1000 + i);
        e.folder = i == 4 ? langer_ordner() : fmt::format("Day 01/{}/{}_Card_{:02}", e.operator_, e.operator_, e.card_no);
        e.dest_a = "/media/Main/Film/" + e.folder;
        e.backups = {"/media/Backup/Film/" + e.folder};
        e.files = 100 + i;
        e.bytes = 64'000'000'000ull + i * 1'000'000;
        // Card 8 is left running, as by a zib that was closed mid-copy.
        e.status = i == 7 ? log::Status::fehler("Stopped by an error: the card was removed – insert it again to resume")
                   : i == 8 ? log::Status{log::Status::Laeuft}
                            : log::Status{log::Status::Verifiziert};
        e.started = "2024-05-01 09:00:00";
        e.finished = i == 8 ? "" : fmt::format("2024-05-01 {:02}:{:02}:00", 10 + i / 6, i % 6 * 10);
        e.pruefsummen = {pruefsumme::Algo::md5};
        if (i < 3) {
            for (int c = 0; c < 6; ++c)
                e.clips.push_back({fmt::format("A{:03}C{:03}_240501_R1AB.mov", i + 1, c + 1), 93.5 + c, 4608, 3164,
                                   23.976, "Apple ProRes 4444 XQ", fmt::format("10:{:02}:00:00", c), "0000.jpg", ""});
        }
        log.entries.push_back(e);
    }
    // A folder saved under its own name: no card number.
    log::Entry roll = log.entries[1];
    roll.fingerprint = "00000000000abcff";
    roll.operator_ = "Roll";
    roll.card_no = 0;
    roll.device = "Folder";
    roll.folder = "Roll";
    roll.dest_a = "/media/Main/Film/Roll";
    roll.backups = {"/media/Backup/Film/Roll"};
    roll.clips.clear();
    log.entries.push_back(roll);
    // A card a backup drive refused, as the card log keeps it: in the
    // system's words.
    log::Entry voll = log.entries[1];
    voll.fingerprint = "00000000000abcfe";
    voll.operator_ = "Dora";
    voll.card_no = 1;
    voll.folder = "Day 01/Dora/Dora_Card_01";
    voll.dest_a = "/media/Main/Film/" + voll.folder;
    voll.backups = {"/media/Backup/Film/" + voll.folder};
    voll.status = log::Status::fehler("/media/Backup/Film/" + voll.folder +
                                      "/A001C001.mov: No space left on device (os error 28)");
    voll.clips.clear();
    log.entries.push_back(voll);
    // One real JPEG as every thumbnail of the first cards.
    const fs::path bild = tmp / "vorschau.jpg";
    auto r = platform::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=240x135", "-frames:v", "1",
                            bild.string()});
    ASSERT_TRUE(r && r->ok()) << (r ? r->err : r.error());
    for (std::uint32_t i = 0; i < 3; ++i) {
        fs::create_directories(daten / "Vorschau" / log.entries[i].fingerprint);
        fs::copy_file(bild, daten / "Vorschau" / log.entries[i].fingerprint / "0000.jpg");
    }
    cfg.save(daten / "config.json");
    log.save(daten / "log.json");
}

std::string ausgabe(const std::vector<std::string>& argv) {
    auto r = platform::run(argv);
    return r && r->ok() ? r->out : std::string();
}

TEST(Pdfbericht, PrintsTheCardLogInTheWindowAndShowsItInTheFileManager) {
    if (auto grund = fehlende_werkzeuge()) GTEST_SKIP() << *grund;
    test::Fensteroptionen o;
    test::TempDir t;
    const fs::path programm = t / "programm.jsonl";
    o.vor_start = [&](Fensterlauf& l) {
        tag_anlegen(l.daten / ZIB_APP_ID, t.path());
        test::programm_einrichten(l.daten, l.tmp / "config", programm);
    };
    Fensterlauf lauf{o};
    ASSERT_EQ(lauf.fehler, "");
    test::Kind fm;
    const fs::path fm_protokoll = t / "dateimanager.jsonl";
    ASSERT_TRUE(test::dateimanager_starten(lauf.bus, fm_protokoll, fm));

    // The file there before is replaced only by a whole new one.
    const fs::path aus = t / "aus";
    fs::create_directories(aus);
    const fs::path ziel = aus / "Card log Film.pdf";
    test::schreiben(ziel, "gestern");
    EXPECT_EQ(lauf.invoke("pdf_bericht", {{"target", ziel.string()}}), json({{"ok", true}, {"value", nullptr}}));
    ASSERT_TRUE(pdf::ganzes_pdf(ziel));
    std::vector<std::string> im_ordner;
    for (const auto& e : fs::directory_iterator(aus)) im_ordner.push_back(e.path().filename());
    EXPECT_EQ(im_ordner, std::vector<std::string>{"Card log Film.pdf"});  // no temporary file left

    const std::string info = ausgabe({"pdfinfo", ziel.string()});
    const auto groesse = info.find("Page size:");
    ASSERT_NE(groesse, std::string::npos) << info;
    double breite = 0, hoehe = 0;
    char a4[8] = {};
    ASSERT_EQ(std::sscanf(info.c_str() + groesse, "Page size: %lf x %lf pts (%2s)", &breite, &hoehe, a4), 3) << info;
    EXPECT_EQ(std::string(a4), "A4");
    EXPECT_NEAR(breite, 841.89, 0.5);  // landscape
    EXPECT_NEAR(hoehe, 595.28, 0.5);
    const auto seiten = info.find("Pages:");
    ASSERT_NE(seiten, std::string::npos);
    EXPECT_GE(std::stoi(info.substr(seiten + 6)), 2) << info;

    // Every row's status, and the end of the longest folder: no column fell
    // off the page. Cells wrap, so the text is searched without its blanks.
    std::string text;
    for (char c : ausgabe({"pdftotext", ziel.string(), "-"}))
        if (!std::isspace(static_cast<unsigned char>(c))) text += c;
    auto zahl = [&](const std::string& was) {
        std::size_t n = 0;
        for (std::size_t p = 0; (p = text.find(was, p)) != std::string::npos; p += was.size()) ++n;
        return n;
    };
    EXPECT_EQ(zahl("Savedandverified"), 35u) << text;
    // The folder by its name alone, as on the page: its row has no number.
    const std::string gesetzt = ausgabe({"pdftotext", "-layout", ziel.string(), "-"});
    EXPECT_TRUE(std::regex_search(gesetzt, std::regex("(^|\n) *Roll +Folder +Roll +101 "))) << gesetzt;
    // The card left running was turned into an error when zib started.
    EXPECT_EQ(zahl("Error:Interrupted–zibwasclosedduringthecopy.Insertthecardagaintoresume."), 1u);
    EXPECT_EQ(zahl("Error:Stoppedbyanerror:thecardwasremoved–insertitagaintoresume"), 1u);
    // The card a drive refused, in the words its tile said it in.
    EXPECT_EQ(zahl("Error:Couldn'twritetoBackup:itisfull–makeroomonit,thenchooseRetry"), 1u) << text;
    EXPECT_EQ(zahl("oserror"), 0u);
    EXPECT_EQ(zahl("_ENDE_ORDNER"), 1u);
    EXPECT_EQ(zahl("Cardlog·Film"), 1u);
    EXPECT_EQ(zahl("A001C006_240501_R1AB.mov"), 1u);
    EXPECT_EQ(zahl("SaveasPDF"), 0u);  // the hint is for the browser only

    // Page 1 as a picture, kept beside the build to be looked at.
    const fs::path bild = fs::path(ZIB_BUILD_DIR) / "Testbilder" / "Kartenbericht-Seite1";
    fs::create_directories(bild.parent_path());
    ausgabe({"pdftoppm", "-png", "-r", "70", "-f", "1", "-l", "1", "-singlefile", ziel.string(), bild.string()});
    EXPECT_TRUE(fs::exists(bild.string() + ".png"));

    // Shown selected in the file manager, not opened anew.
    auto gezeigt = test::saetze_warten(fm_protokoll, 1);
    ASSERT_EQ(gezeigt.size(), 1u);
    EXPECT_EQ(gezeigt[0]["methode"], "ShowItems");
    EXPECT_EQ(gezeigt[0]["uris"], json::array({"file://" + aus.string() + "/Card%20log%20Film.pdf"}));

    // Two exports at once: each its own view, both complete.
    const fs::path a = aus / "eins.pdf", b = aus / "zwei.pdf";
    auto beide = lauf.befehl("POST", "/execute/async",
                             {{"script", "const fertig = arguments[2];"
                                         "Promise.all([invoke('pdf_bericht', {target: arguments[0]}),"
                                         "             invoke('pdf_bericht', {target: arguments[1]})])"
                                         ".then((v) => fertig(v), (e) => fertig(String(e)));"},
                              {"args", {a.string(), b.string()}}});
    EXPECT_EQ(beide, json::array({nullptr, nullptr}));
    EXPECT_TRUE(pdf::ganzes_pdf(a));
    EXPECT_TRUE(pdf::ganzes_pdf(b));
    EXPECT_EQ(ausgabe({"pdftotext", a.string(), "-"}), ausgabe({"pdftotext", b.string(), "-"}));

    // A folder that takes no file fails at once and keeps what is there.
    test::Tmpfs nur_lesen(t / "nur-lesen", 1 << 20);
    if (nur_lesen.ok()) {
        const fs::path alt = nur_lesen.path() / "Card log Film.pdf";
        test::schreiben(alt, "gestern");
        ASSERT_EQ(::mount(nullptr, nur_lesen.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        auto r = lauf.invoke_gemessen("pdf_bericht", {{"target", alt.string()}});
        EXPECT_LT(r.value("ms", 1e12), 2000) << r;
        r.erase("ms");
        EXPECT_EQ(r, json({{"ok", false},
                           {"error", "zib cannot write to " + nur_lesen.path().string() + ": its drive is read-only"}}));
        EXPECT_EQ(test::lesen(alt), "gestern");
    } else {
        std::fprintf(stderr, "read-only target not tried: %s\n", nur_lesen.why().c_str());
    }

    // A volume too small for the PDF: the printer's failure comes at once,
    // and the file before stays.
    test::Tmpfs klein(t / "klein", 16 * 1024);
    if (klein.ok()) {
        const fs::path alt = klein.path() / "Card log Film.pdf";
        test::schreiben(alt, "gestern");
        auto r = lauf.invoke_gemessen("pdf_bericht", {{"target", alt.string()}});
        EXPECT_LT(r.value("ms", 1e12), 10000) << r;
        ASSERT_EQ(r["ok"], false) << r;
        EXPECT_NE(r["error"].get<std::string>().find("No space left on device"), std::string::npos) << r;
        EXPECT_EQ(test::lesen(alt), "gestern");
        std::vector<std::string> da;
        for (const auto& e : fs::directory_iterator(klein.path())) da.push_back(e.path().filename());
        EXPECT_EQ(da, std::vector<std::string>{"Card log Film.pdf"});
    }

    // The HTML card log opens in the browser, a card folder in the file
    // manager's place: the desktop's program for each.
    EXPECT_EQ(lauf.invoke("open_report"), json({{"ok", true}, {"value", nullptr}}));
    auto p = test::saetze_warten(programm, 1);
    ASSERT_EQ(p.size(), 1u);
    const fs::path html = lauf.daten / ZIB_APP_ID / "Card log.html";
    EXPECT_EQ(p[0]["pfad_hex"], test::hex_von(html.string()));
    EXPECT_NE(test::lesen(html).find("<h1>Card log · Film</h1>"), std::string::npos);
    fs::copy_file(html, bild.parent_path() / "Kartenbericht.html", fs::copy_options::overwrite_existing);
    EXPECT_EQ(lauf.invoke("reveal", {{"path", aus.string()}}), json({{"ok", true}, {"value", nullptr}}));
    p = test::saetze_warten(programm, 2);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[1]["pfad_hex"], test::hex_von(aus.string()));
    EXPECT_EQ(lauf.invoke("reveal", {{"path", (aus / "weg").string()}}),
              json({{"ok", false}, {"error", "“" + (aus / "weg").string() + "” is not there – is the drive connected?"}}));
}

}  // namespace
}  // namespace zib
