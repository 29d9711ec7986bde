// The window: the real program under Xvfb, driven through WebKitWebDriver,
// and the choice of the sign-in return address.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "hilfen.h"
#include "shell/gtk/rueckkehr.h"
#include "webtreiber.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Fensterlauf;
using test::warten_bis;

const std::string schema = ZIB_URL_SCHEME;

TEST(AnmeldeRueckkehr, TakesTheFirstAddressOfTheSignInAndNothingFromABrokenList) {
    const std::string a = schema + ":/callback?code=eins";
    const std::string b = schema + ":/callback?code=zwei";
    struct Fall {
        const char* was;
        std::vector<std::string> urls;
        std::optional<std::string> erwartet;
    };
    const Fall faelle[] = {
        {"one sign-in address", {a}, a},
        {"two: only the first", {a, b}, a},
        {"another scheme ahead is skipped", {"https://example.org/x", b}, b},
        {"a longer scheme that only begins alike", {schema + "0:/callback", a}, a},
        {"only other schemes", {"https://example.org/", "mailto:a@example.org"}, std::nullopt},
        {"one string that is not a URL spoils all", {a, "not a url"}, std::nullopt},
        {"a relative reference is not a URL", {"/callback?code=1", a}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        EXPECT_EQ(shell::gtk::anmelde_rueckkehr(f.urls, schema), f.erwartet);
    }
}

std::optional<std::string> fehlende_werkzeuge(bool mit_xdotool) {
    std::vector<std::string> noetig = {"Xvfb", "dbus-daemon", "WebKitWebDriver"};
    if (mit_xdotool) noetig.push_back("xdotool");
    if (auto f = test::fehlt(noetig))
        return *f + " is not installed (packages xvfb, dbus-daemon, webkit2gtk-driver, xdotool; "
                    "see scripts/install-deps)";
    return std::nullopt;
}

#define FENSTER_STARTEN(lauf, mit_xdotool, ...)                             \
    if (auto grund = fehlende_werkzeuge(mit_xdotool)) GTEST_SKIP() << *grund; \
    Fensterlauf lauf{__VA_ARGS__};                                           \
    ASSERT_EQ(lauf.fehler, "")

std::string base64_weg(const std::string& text) {
    std::string out(text.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return {};
    std::size_t fuell = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++fuell;
    out.resize(static_cast<std::size_t>(n) - fuell);
    return out;
}

std::uint32_t be32(const std::string& s, std::size_t pos) {
    return (std::uint32_t(static_cast<unsigned char>(s[pos])) << 24) |
           (std::uint32_t(static_cast<unsigned char>(s[pos + 1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(s[pos + 2])) << 8) |
           std::uint32_t(static_cast<unsigned char>(s[pos + 3]));
}

TEST(Fenster, ShowsTheEmbeddedPageAndCarriesCommandsAndEvents) {
    FENSTER_STARTEN(lauf, false);

    // A first start creates the data folder and writes none of the state
    // files: only the lock that keeps a second zib off the folder.
    const fs::path ordner = lauf.daten / ZIB_APP_ID;
    EXPECT_TRUE(fs::is_directory(ordner));
    std::vector<std::string> inhalt;
    for (const auto& e : fs::directory_iterator(ordner)) inhalt.push_back(e.path().filename());
    EXPECT_EQ(inhalt, std::vector<std::string>{"zib.lock"});
    EXPECT_EQ(fs::file_size(ordner / "zib.lock"), 0u);

    EXPECT_EQ(lauf.befehl("GET", "/url"), "zib://app/index.html");
    EXPECT_EQ(lauf.befehl("GET", "/title"), "zib");
    EXPECT_EQ(lauf.js("return [innerWidth, innerHeight]"), json({1100, 720}));

    // Every page file comes from inside the program with a type the page
    // accepts: the style sheet and the script would be refused otherwise.
    EXPECT_EQ(lauf.js("return getComputedStyle(document.body).backgroundColor"), "rgb(11, 15, 13)");
    EXPECT_EQ(lauf.js("const w = document.getElementById('wortmarke'); return w.complete && w.naturalWidth > 0"), true);
    EXPECT_EQ(lauf.befehl("POST", "/execute/async",
                          {{"script",
                            "const fertig = arguments[0]; const i = new Image();"
                            "i.onload = () => fertig(i.naturalWidth); i.onerror = () => fertig('error');"
                            "i.src = 'logo.svg';"},
                           {"args", json::array()}}),
              1024);

    // Commands: the answer as the command gave it, or its sentence word for word.
    struct Fall {
        const char* cmd;
        json args;
        json erwartet;
    };
    const fs::path irgendwo = lauf.tmp / "irgendwo";
    fs::create_directories(irgendwo);
    const Fall faelle[] = {
        {"cancel_assign", {{"volume", "/nirgends"}}, {{"ok", true}, {"value", nullptr}}},
        {"ordner_sichern", {{"pfade", {irgendwo.string()}}}, {{"ok", false}, {"error", "Open a project first"}}},
        {"nichts_da", json::object(), {{"ok", false}, {"error", "Unknown command nichts_da"}}},
        {"cancel_assign", json::array({1}), {{"ok", false}, {"error", "invalid args for command `cancel_assign`: the arguments must be an object"}}},
        {"shell:nichts", json::object(), {{"ok", false}, {"error", "Unknown command shell:nichts"}}},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.cmd);
        EXPECT_EQ(lauf.invoke(f.cmd, f.args), f.erwartet);
    }

    // Answers reach the page with their keys in the order the command gave
    // them, also in the records inside.
    auto schluessel = [&](const std::string& ausdruck) {
        return lauf.befehl("POST", "/execute/async",
                           {{"script", "const fertig = arguments[0];"
                                       "invoke('get_state').then((state) => fertig(Object.keys(" + ausdruck + ")));"},
                            {"args", json::array()}});
    };
    EXPECT_EQ(schluessel("state"), json({"version", "config", "config_error", "platte_fremd", "entries", "operators",
                                         "platz", "frameio", "projekt_offen", "bestaetigt", "plattform", "wurzeln",
                                         "newsletter", "finalcut_ordner"}));
    EXPECT_EQ(schluessel("state.config").front(), "production");
    EXPECT_EQ(schluessel("state.platz"), json({"platten", "karte", "karten", "engpass"}));
    EXPECT_EQ(schluessel("state.frameio"),
              json({"eingerichtet", "verbunden", "name", "projekt_id", "projekt_name"}));

    // An event sent from a thread of its own reaches the page's listener:
    // the drive check reports on its thread when it is done.
    lauf.js("window.__pruefung = null; listen('check', (e) => { window.__pruefung = e.payload; });");
    const fs::path platte = lauf.tmp / "platte";
    test::schreiben(platte / "A001" / "ascmhl" / "0001_A001_2025-01-01_120000Z.mhl", "kaputt");
    EXPECT_EQ(lauf.invoke("check_drive", {{"path", platte.string()}}), json({{"ok", true}, {"value", nullptr}}));
    EXPECT_TRUE(warten_bis([&] { return lauf.js("return window.__pruefung && window.__pruefung.state") == "done"; }))
        << lauf.js("return window.__pruefung");

    // The page runs no inline script, and never leaves its own address.
    EXPECT_EQ(lauf.js("const s = document.createElement('script'); s.textContent = 'window.__eingeschleust = 1';"
                      "document.body.append(s); return window.__eingeschleust === undefined"),
              true);
    EXPECT_EQ(lauf.js("return window.open('zib://app/index.html') === null"), true);
    lauf.js("location.href = 'https://example.org/'");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    lauf.js("location.href = 'file:///etc/passwd'");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(lauf.befehl("GET", "/url"), "zib://app/index.html");
    EXPECT_EQ(lauf.befehl("GET", "/window/handles").size(), 1u);

    // The picture, for people to look at.
    const std::string png = base64_weg(lauf.befehl("GET", "/screenshot").get<std::string>());
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_EQ(be32(png, 16), 1100u);
    EXPECT_EQ(be32(png, 20), 720u);
    const fs::path bilder = fs::path(ZIB_BUILD_DIR) / "test-bilder";
    fs::create_directories(bilder);
    std::ofstream(bilder / "fenster.png", std::ios::binary) << png;

    // The window cannot be made smaller than 720 × 480.
    lauf.befehl("POST", "/window/rect", {{"width", 400}, {"height", 300}});
    EXPECT_TRUE(warten_bis([&] { return lauf.js("return [innerWidth, innerHeight]") == json({720, 480}); }))
        << lauf.js("return [innerWidth, innerHeight]");
}

// The desktop's dialog with the given title: waits for it and gives it the
// keyboard (no window manager does that here). Its id and geometry.
struct Dialogfenster {
    std::string id;
    int x = 0, y = 0, breite = 0, hoehe = 0;
};

Dialogfenster dialog_finden(Fensterlauf& lauf, const std::string& titel) {
    Dialogfenster d;
    auto such = lauf.ausfuehren({"xdotool", "search", "--sync", "--onlyvisible", "--name", titel});
    d.id = such.out.substr(0, such.out.find('\n'));
    if (d.id.empty()) return d;
    auto geo = lauf.ausfuehren({"xdotool", "getwindowgeometry", "--shell", d.id}).out;
    auto wert = [&](const std::string& k) {
        auto p = geo.find(k + "=");
        return p == std::string::npos ? 0 : std::atoi(geo.c_str() + p + k.size() + 1);
    };
    d.x = wert("X");
    d.y = wert("Y");
    d.breite = wert("WIDTH");
    d.hoehe = wert("HEIGHT");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    lauf.ausfuehren({"xdotool", "windowfocus", "--sync", d.id});
    return d;
}

// The window's own close button, first on the left of the title bar laid
// over the page (the layout the quit test starts with).
const test::Fensteroptionen knoepfe_links{.knopfordnung = "close,minimize,maximize:"};

TEST(Fenster, EveryWayOfQuittingAsksWhileACardIsCopiedAndQuitsOtherwise) {
    FENSTER_STARTEN(lauf, true, knoepfe_links);
    lauf.js("window.__fragen = 0;"
            "listen('beenden_fragen', (e) => { window.__fragen++; window.__nutzlast = e.payload; });"
            "window.__kopie = null; listen('test_kopie', (e) => { window.__kopie = e.payload; });"
            "window.__fertig = null;"
            "invoke('shell:test_kopie', {ms: 12000}).then((v) => { window.__fertig = v; });");
    ASSERT_TRUE(warten_bis([&] { return lauf.js("return window.__kopie") == json({{"laeuft", true}}); }));

    // The copy's thread holds the lock; the main thread still answers at once.
    const json antwort = lauf.invoke_gemessen("cancel_assign", {{"volume", "/nirgends"}});
    EXPECT_EQ(antwort["ok"], true) << antwort;
    EXPECT_LT(antwort.value("ms", 1e12), 1000) << antwort;
    EXPECT_EQ(lauf.js("return window.__fertig"), nullptr);

    int gefragt = 0;
    for (const auto& [was, weg] : test::beenden_wege(lauf)) {
        SCOPED_TRACE(was);
        weg();
        ++gefragt;
        EXPECT_TRUE(warten_bis([&] { return lauf.js("return window.__fragen") == gefragt; }, std::chrono::seconds(30)))
            << lauf.js("return window.__fragen");
        // The page asks; Escape keeps copying.
        ASSERT_FALSE(dialog_finden(lauf, "^Quit zib\\?$").id.empty());
        lauf.ausfuehren({"xdotool", "key", "Escape"});
        EXPECT_TRUE(warten_bis([&] {
            return !lauf.ausfuehren({"xdotool", "search", "--onlyvisible", "--name", "^Quit zib\\?$"}).ok();
        }));
        EXPECT_TRUE(lauf.zib_laeuft());
    }
    EXPECT_EQ(lauf.js("return window.__nutzlast"), nullptr);

    // The long call answers from the pool once the copy is over, 12 s after
    // it began however quickly the questions went; then a close ends the
    // program.
    ASSERT_TRUE(warten_bis([&] { return lauf.js("return window.__fertig") == json({{"ms", 12000}}); },
                           std::chrono::seconds(60)));
    EXPECT_FALSE(warten_bis([&] { return !lauf.zib_laeuft(); }, std::chrono::milliseconds(300)));
    schliessknopf(lauf);
    EXPECT_TRUE(warten_bis([&] { return !lauf.zib_laeuft(); }, std::chrono::seconds(30)));
}

TEST(Fenster, ASecondStartHandsTheSignInReturnToTheRunningWindow) {
    FENSTER_STARTEN(lauf, false);
    // The pointer rests outside the window and no window manager runs, so
    // the window has no focus until something brings it to the front.
    ASSERT_EQ(lauf.js("return document.hasFocus()"), false);

    auto fremd = lauf.ausfuehren({ZIB_PROGRAMM, "https://example.org/callback?code=1"});
    EXPECT_TRUE(fremd.ok()) << fremd.err;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(lauf.js("return document.hasFocus()"), false);

    auto zurueck = lauf.ausfuehren({ZIB_PROGRAMM, schema + ":/callback?code=1"});
    EXPECT_TRUE(zurueck.ok()) << zurueck.err;
    EXPECT_TRUE(warten_bis([&] { return lauf.js("return document.hasFocus()") == true; }, std::chrono::seconds(30)));
    EXPECT_TRUE(lauf.zib_laeuft());
    EXPECT_EQ(lauf.befehl("GET", "/window/handles").size(), 1u);
}

TEST(Fenster, WithoutADisplayOrADataFolderZibCouldNotStart) {
    FENSTER_STARTEN(lauf, false);
    // Without a display.
    auto r = platform::run({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", ZIB_PROGRAMM});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 1);
    EXPECT_TRUE(r->err.starts_with("zib could not start: ")) << r->err;

    // With a data folder that cannot be made, as a program of its own (no
    // bus, so it does not hand over to the running one).
    test::schreiben(lauf.tmp / "datei", "x");
    auto d = lauf.ausfuehren({"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (lauf.tmp / "kein-bus").string(),
                              "XDG_DATA_HOME=" + (lauf.tmp / "datei").string(), ZIB_PROGRAMM});
    EXPECT_EQ(d.status, 1);
    EXPECT_TRUE(d.err.starts_with("zib could not start: ")) << d.err;
    EXPECT_NE(d.err.find("datei"), std::string::npos) << d.err;
}

// Whether the process holds the file open.
bool haelt_offen(int pid, const fs::path& datei) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code ec2;
        if (fs::read_symlink(e.path(), ec2) == datei) return true;
    }
    return false;
}

TEST(Fenster, OneDataFolderRunsOneZibEvenWithoutASessionBus) {
    FENSTER_STARTEN(lauf, false);
    // Without a bus no second start can learn from it that a zib runs.
    const std::string kein_bus = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (lauf.tmp / "kein-bus").string();
    const std::string satz = "zib could not start: zib is already running with the data folder {} – switch to its window\n";

    // Beside the window's zib, on its data folder.
    auto zweite = lauf.ausfuehren({kein_bus, ZIB_PROGRAMM});
    EXPECT_EQ(zweite.status, 1) << zweite.err;
    EXPECT_EQ(zweite.err, fmt::format(fmt::runtime(satz), (lauf.daten / ZIB_APP_ID).native()));
    EXPECT_TRUE(lauf.zib_laeuft());

    // Two without a bus on a folder of their own.
    const fs::path andere = lauf.tmp / "andere";
    auto erste = lauf.daneben({kein_bus, "XDG_DATA_HOME=" + andere.native(), ZIB_PROGRAMM});
    ASSERT_GT(erste.pid(), 0);
    ASSERT_TRUE(warten_bis([&] { return haelt_offen(erste.pid(), andere / ZIB_APP_ID / "zib.lock"); }));
    auto noch_eine = lauf.ausfuehren({kein_bus, "XDG_DATA_HOME=" + andere.native(), ZIB_PROGRAMM});
    EXPECT_EQ(noch_eine.status, 1) << noch_eine.err;
    EXPECT_EQ(noch_eine.err, fmt::format(fmt::runtime(satz), (andere / ZIB_APP_ID).native()));
    EXPECT_EQ(::kill(erste.pid(), 0), 0);
}

// The signal mask of a process from /proc ("SigIgn", "SigCgt"); 0 when unreadable.
std::uint64_t signalmaske(int pid, const std::string& welche) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string zeile; std::getline(status, zeile);)
        if (zeile.starts_with(welche + ":")) return std::stoull(zeile.substr(welche.size() + 1), nullptr, 16);
    return 0;
}
bool in_maske(std::uint64_t maske, int signal) { return (maske >> (signal - 1)) & 1; }
// Running, not ended and waiting to be reaped.
bool laeuft(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string zeile;
    std::getline(stat, zeile);
    const auto p = zeile.rfind(')');
    return p != std::string::npos && p + 2 < zeile.size() && zeile[p + 2] != 'Z';
}

// A zib started under nohup keeps the hang-up ignored and outlives its
// terminal; one started plainly ends on a hang-up like on any quit.
TEST(Fenster, AHangUpEndsZibUnlessItWasStartedIgnoringIt) {
    FENSTER_STARTEN(lauf, false);
    const std::string kein_bus = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (lauf.tmp / "kein-bus").string();
    for (const bool mit_nohup : {true, false}) {
        SCOPED_TRACE(mit_nohup ? "under nohup" : "plainly");
        const fs::path ordner = lauf.tmp / (mit_nohup ? "nohup" : "plain");
        std::vector<std::string> argv = {kein_bus, "XDG_DATA_HOME=" + ordner.native()};
        if (mit_nohup) argv.push_back("nohup");
        argv.push_back(ZIB_PROGRAMM);
        auto zib = lauf.daneben(argv);
        ASSERT_GT(zib.pid(), 0);
        // Started, its own handlers set: it catches SIGTERM.
        ASSERT_TRUE(warten_bis([&] {
            return haelt_offen(zib.pid(), ordner / ZIB_APP_ID / "zib.lock") &&
                   in_maske(signalmaske(zib.pid(), "SigCgt"), SIGTERM);
        }));
        EXPECT_EQ(in_maske(signalmaske(zib.pid(), "SigIgn"), SIGHUP), mit_nohup);
        ::kill(zib.pid(), SIGHUP);
        if (mit_nohup) {
            EXPECT_FALSE(warten_bis([&] { return !laeuft(zib.pid()); }, std::chrono::milliseconds(1500)))
                << "a hang-up ended zib under nohup";
            ::kill(zib.pid(), SIGTERM);
        }
        EXPECT_TRUE(warten_bis([&] { return !laeuft(zib.pid()); }, std::chrono::seconds(10)));
    }
}

// Presses at a point of the window and drags by (dx, dy); the window's new place.
json ziehen(Fensterlauf& lauf, int x, int y, int dx, int dy) {
    json rect = lauf.befehl("GET", "/window/rect");
    x += rect["x"].get<int>();
    y += rect["y"].get<int>();
    lauf.ausfuehren({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "mousedown", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    for (int i = 1; i <= 10; ++i) {
        lauf.ausfuehren({"xdotool", "mousemove", std::to_string(x + dx * i / 10), std::to_string(y + dy * i / 10)});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    lauf.ausfuehren({"xdotool", "mouseup", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return lauf.befehl("GET", "/window/rect");
}

TEST(Fenster, TheHeaderIsTheWindowsDragRegion) {
    FENSTER_STARTEN(lauf, true);
    json start = lauf.befehl("GET", "/window/rect");

    // Below the header the page keeps the mouse to itself.
    json unten = ziehen(lauf, 400, 300, 300, 200);
    EXPECT_EQ(unten["x"], start["x"]);
    EXPECT_EQ(unten["y"], start["y"]);

    json oben = ziehen(lauf, 400, 28, 300, 200);
    EXPECT_EQ(oben["x"], start["x"].get<int>() + 300);
    EXPECT_EQ(oben["y"], start["y"].get<int>() + 200);
}

// The width of the window's buttons on each side, as the page was told.
std::pair<int, int> knopfbreiten(Fensterlauf& lauf) {
    json v = lauf.js("const s = getComputedStyle(document.documentElement);"
                     "return [s.getPropertyValue('--fenster-links'), s.getPropertyValue('--fenster-rechts')]"
                     "  .map((t) => parseFloat(t))");
    if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number()) return {-1, -1};
    return {v[0].get<int>(), v[1].get<int>()};
}

// Moves the pointer to a point of the window (and clicks there).
void zeigen(Fensterlauf& lauf, int x, int y, bool klick = false) {
    json rect = lauf.befehl("GET", "/window/rect");
    std::vector<std::string> argv = {"xdotool", "mousemove", std::to_string(rect["x"].get<int>() + x),
                                     std::to_string(rect["y"].get<int>() + y)};
    if (klick) argv.insert(argv.end(), {"click", "1"});
    lauf.ausfuehren(argv);
}

void klicken(Fensterlauf& lauf, int x, int y) { zeigen(lauf, x, y, true); }

TEST(Fenster, TheWindowButtonsKeepToTheirSideAndThePageKeepsThatRoomFree) {
    if (auto grund = fehlende_werkzeuge(true)) GTEST_SKIP() << *grund;
    struct Fall {
        const char* ordnung;
        bool links, rechts;
    };
    const Fall faelle[] = {{"close:", true, false}, {":close", false, true}, {"close:maximize", true, true}};
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.ordnung);
        Fensterlauf lauf({.knopfordnung = f.ordnung});
        ASSERT_EQ(lauf.fehler, "");
        auto [links, rechts] = knopfbreiten(lauf);
        EXPECT_EQ(links > 0, f.links) << links;
        EXPECT_EQ(rechts > 0, f.rechts) << rechts;
        // Neither the word mark nor the header's own buttons lie under them.
        const int breite = lauf.js("return innerWidth").get<int>();
        EXPECT_GE(lauf.js("return document.getElementById('wortmarke').getBoundingClientRect().left").get<double>(),
                  links + 8);
        EXPECT_LE(lauf.js("return document.getElementById('settingsBtn').getBoundingClientRect().right").get<double>(),
                  breite - rechts - 8);
        if (f.links && f.rechts) continue;

        // The width is the button's real one: just beside it the pointer is
        // over the page's header, just inside it a click closes the window.
        const int aussen = f.links ? links + 4 : breite - rechts - 4;
        const int innen = f.links ? links - 4 : breite - rechts + 4;
        lauf.js("window.__zeiger = null;"
                "document.addEventListener('mousemove', (e) => { window.__zeiger = [e.clientX, e.clientY]; })");
        zeigen(lauf, aussen, 28);
        EXPECT_TRUE(warten_bis([&] { return lauf.js("return window.__zeiger") == json({aussen, 28}); }))
            << lauf.js("return window.__zeiger");
        klicken(lauf, innen, 28);
        EXPECT_TRUE(warten_bis([&] { return !lauf.zib_laeuft(); }, std::chrono::seconds(30)));
    }
}

TEST(Fenster, FilesDroppedOnTheWindowReachThePageWithTheirPaths) {
    FENSTER_STARTEN(lauf, true);
    const fs::path a = lauf.tmp / "Karte A";
    const fs::path b = lauf.tmp / "bytes-\xff";
    fs::create_directories(a);
    fs::create_directories(b);
    // A file manager's window to the right of zib's.
    test::Kind quelle = lauf.daneben({ZIB_ZIEHQUELLE, "1400", "100", a.string(), b.string()});
    ASSERT_TRUE(lauf.ausfuehren({"xdotool", "search", "--sync", "--name", "^ziehquelle$"}).ok());
    lauf.js("window.__ablage = [];"
            "for (const n of ['drag_enter', 'drag_leave', 'drop'])"
            "  listen(n, (e) => window.__ablage.push([n, e.payload, document.body.classList.contains('dropping')]));");

    auto ziehen_nach = [&](int x, int y) {
        lauf.ausfuehren({"xdotool", "mousemove", "1500", "200", "mousedown", "1"});
        for (int i = 1; i <= 12; ++i) {
            lauf.ausfuehren({"xdotool", "mousemove", std::to_string(1500 + (x - 1500) * i / 12),
                             std::to_string(200 + (y - 200) * i / 12)});
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    };

    // Over the window and back: entered, then left.
    ziehen_nach(500, 300);
    EXPECT_TRUE(warten_bis([&] { return lauf.js("return window.__ablage.length") == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(lauf.js("return document.body.classList.contains('dropping')"), true);
    for (int i = 1; i <= 6; ++i) {
        lauf.ausfuehren({"xdotool", "mousemove", std::to_string(500 + 1000 * i / 6), "200"});
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    lauf.ausfuehren({"xdotool", "mouseup", "1"});
    EXPECT_TRUE(warten_bis([&] { return lauf.js("return window.__ablage.length") == 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(lauf.js("return window.__ablage"),
              json::parse(R"([["drag_enter", null, true], ["drag_leave", null, false]])"));
    EXPECT_EQ(lauf.js("return document.body.classList.contains('dropping')"), false);

    // Dropped: entered, then dropped with the real paths, and no leave.
    // (The refused drag above first flies back to its window.)
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    lauf.js("window.__ablage = []");
    ziehen_nach(500, 300);
    lauf.ausfuehren({"xdotool", "mouseup", "1"});
    EXPECT_TRUE(warten_bis([&] { return lauf.js("return window.__ablage.length") == 2; }, std::chrono::seconds(30)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    json erwartet = json::array();
    erwartet.push_back({"drag_enter", nullptr, true});
    erwartet.push_back({"drop", {{"paths", {a.string(), (lauf.tmp / "bytes-\uFFFD").string()}}}, false});
    EXPECT_EQ(lauf.js("return window.__ablage"), erwartet);
    EXPECT_EQ(lauf.js("return document.body.classList.contains('dropping')"), false);
}

TEST(Fenster, TheDesktopDialogsAnswerThePage) {
    FENSTER_STARTEN(lauf, true);
    const std::string frage =
        "window.__antwort = 'offen';"
        "dialog.ask('A card is still being copied.', {title: 'Quit zib?', kind: 'warning',"
        "  okLabel: 'Quit anyway', cancelLabel: 'Keep copying'})"
        ".then((v) => { window.__antwort = v; }, (e) => { window.__antwort = String(e); })";
    auto antwort = [&](const json& erwartet) {
        return warten_bis([&] { return lauf.js("return window.__antwort") == erwartet; }, std::chrono::seconds(30));
    };

    // The message box: Escape keeps copying, the button on the right quits.
    lauf.js(frage);
    auto box = dialog_finden(lauf, "^Quit zib\\?$");
    ASSERT_FALSE(box.id.empty());
    lauf.ausfuehren({"xdotool", "key", "Escape"});
    EXPECT_TRUE(antwort(false)) << lauf.js("return window.__antwort");
    lauf.js(frage);
    box = dialog_finden(lauf, "^Quit zib\\?$");
    lauf.ausfuehren({"xdotool", "mousemove", std::to_string(box.x + box.breite * 3 / 4),
                     std::to_string(box.y + box.hoehe - 14), "click", "1"});
    EXPECT_TRUE(antwort(true)) << lauf.js("return window.__antwort");

    // Folders: the dialog opens at the default path; several may be chosen.
    const fs::path wahl = lauf.tmp / "wahl";
    fs::create_directories(wahl / "Karte A");
    lauf.js("window.__antwort = 'offen';"
            "dialog.open({directory: true, multiple: true, title: 'Choose folders to back up', defaultPath: arguments[0]})"
            ".then((v) => { window.__antwort = v; })",
            json::array({wahl.string()}));
    ASSERT_FALSE(dialog_finden(lauf, "^Choose folders to back up$").id.empty());
    lauf.ausfuehren({"xdotool", "key", "Return"});
    EXPECT_TRUE(antwort(json::array({wahl.string()}))) << lauf.js("return window.__antwort");

    // Saving over a file is confirmed first; cancelling answers null.
    test::schreiben(wahl / "Card log.pdf", "alt");
    const std::string speichern =
        "window.__antwort = 'offen';"
        "dialog.save({title: 'Save the card log', defaultPath: arguments[0],"
        "  filters: [{name: 'PDF', extensions: ['pdf']}]}).then((v) => { window.__antwort = v; })";
    lauf.js(speichern, json::array({(wahl / "Card log.pdf").string()}));
    ASSERT_FALSE(dialog_finden(lauf, "^Save the card log$").id.empty());
    lauf.ausfuehren({"xdotool", "key", "Return"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(lauf.js("return window.__antwort"), "offen");
    lauf.ausfuehren({"xdotool", "key", "Return"});
    EXPECT_TRUE(antwort((wahl / "Card log.pdf").string())) << lauf.js("return window.__antwort");
    EXPECT_EQ(test::lesen(wahl / "Card log.pdf"), "alt");

    lauf.js(speichern, json::array({(wahl / "Card log.pdf").string()}));
    ASSERT_FALSE(dialog_finden(lauf, "^Save the card log$").id.empty());
    lauf.ausfuehren({"xdotool", "key", "Escape"});
    EXPECT_TRUE(antwort(nullptr)) << lauf.js("return window.__antwort");
}

}  // namespace
}  // namespace zib
