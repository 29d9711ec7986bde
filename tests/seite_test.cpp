// The page: its helpers in the browser preview, and the real window under
// Xvfb with cards and drives that are tmpfs volumes zib sees below /media.
#include <gtest/gtest.h>

#include <iostream>
#include <regex>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hilfen.h"
#include "webtreiber.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Fensterlauf;
using test::Fensteroptionen;
using test::warten_bis;

constexpr const char* MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

std::optional<std::string> fehlende_werkzeuge() {
    if (auto f = test::fehlt({"Xvfb", "dbus-daemon", "WebKitWebDriver", "xdotool", "unshare", "nsenter", "ffmpeg"}))
        return *f + " is not installed (see scripts/install-deps)";
    return std::nullopt;
}

#define SEITE_STARTEN(lauf, ...)                                        \
    if (auto grund = fehlende_werkzeuge()) GTEST_SKIP() << *grund;      \
    Fensterlauf lauf{__VA_ARGS__};                                      \
    if (lauf.fehler.find("needs root") != std::string::npos) GTEST_SKIP() << lauf.fehler; \
    ASSERT_EQ(lauf.fehler, "")

// ---- Driving the page ---------------------------------------------------------

std::string element(Fensterlauf& lauf, const std::string& css) {
    json e = lauf.befehl("POST", "/element", {{"using", "css selector"}, {"value", css}});
    if (!e.is_object() || !e.contains("element-6066-11e4-a52e-4f735466cecf")) return {};
    return e["element-6066-11e4-a52e-4f735466cecf"].get<std::string>();
}

// A real click through the driver: the element must be visible and not
// covered by anything else.
json klick(Fensterlauf& lauf, const std::string& css) {
    const std::string id = element(lauf, css);
    if (id.empty()) return json{{"error", "no element " + css}};
    return lauf.befehl("POST", "/element/" + id + "/click", json::object());
}

json tippen(Fensterlauf& lauf, const std::string& css, const std::string& text) {
    const std::string id = element(lauf, css);
    if (id.empty()) return json{{"error", "no element " + css}};
    return lauf.befehl("POST", "/element/" + id + "/value", {{"text", text}});
}

std::string text(Fensterlauf& lauf, const std::string& css) {
    json t = lauf.js("const e = document.querySelector(arguments[0]); return e ? e.textContent : null",
                     json::array({css}));
    return t.is_string() ? t.get<std::string>() : "<none>";
}

// Shown: not hidden by the attribute or by an ancestor.
bool sichtbar(Fensterlauf& lauf, const std::string& css) {
    return lauf.js("const e = document.querySelector(arguments[0]);"
                   "return !!e && e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden'",
                   json::array({css})) == true;
}

// Shown, inside the window and done moving (the drawer slides in).
bool liegt_still(Fensterlauf& lauf, const std::string& css) {
    json vorher;
    return warten_bis([&] {
        json r = lauf.js("const e = document.querySelector(arguments[0]); if (!e) return null;"
                         "const r = e.getBoundingClientRect();"
                         "return r.width > 0 && r.left >= 0 && r.right <= innerWidth && r.bottom <= innerHeight"
                         "  ? [r.left, r.top] : null",
                         json::array({css}));
        bool still = !r.is_null() && r == vorher;
        vorher = r;
        return still;
    });
}

bool warten_auf(Fensterlauf& lauf, const std::string& css, std::chrono::milliseconds frist = std::chrono::seconds(20)) {
    return warten_bis([&] { return sichtbar(lauf, css); }, frist);
}

// Every toast the page shows from now on, and what each tile showed right
// after each of its events.
void mitschreiben(Fensterlauf& lauf) {
    lauf.js("window.__toasts = [];"
            "new MutationObserver(() => { const t = $('toast'); if (!t.hidden) __toasts.push(t.textContent); })"
            "  .observe($('toast'), {childList: true, attributes: true, characterData: true, subtree: true});"
            "window.__kacheln = [];"
            "listen('card', (e) => { const el = kacheln.get(e.payload.id); if (!el) return;"
            "  const p = el.querySelector('.prozent');"
            "  __kacheln.push([e.payload.state, el.querySelector('.label').textContent, p ? p.textContent : '',"
            "                  el.querySelector('.title').textContent]); });");
}

json toasts(Fensterlauf& lauf) { return lauf.js("return window.__toasts"); }

bool toast_kam(Fensterlauf& lauf, const std::string& t) {
    return warten_bis(
        [&] {
            json a = toasts(lauf);
            return a.is_array() && std::find(a.begin(), a.end(), json(t)) != a.end();
        },
        std::chrono::seconds(30));
}

// ---- Pictures ----------------------------------------------------------------------

// The whole window as the screen shows it (the window's own buttons too),
// for people to look at.
void bild(Fensterlauf& lauf, const std::string& name) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    json r = lauf.befehl("GET", "/window/rect");
    const fs::path ordner = fs::path(ZIB_BUILD_DIR) / "test-bilder";
    fs::create_directories(ordner);
    const std::string groesse = std::to_string(r["width"].get<int>()) + "x" + std::to_string(r["height"].get<int>());
    lauf.ausfuehren({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", groesse, "-i",
                     lauf.anzeige + "+" + std::to_string(r["x"].get<int>()) + "," + std::to_string(r["y"].get<int>()),
                     "-frames:v", "1", (ordner / (name + ".png")).string()});
}

// Nothing of the visible page sticks out of the window, and no two shown
// controls of the header or the footer overlap.
void nichts_ueberlappt(Fensterlauf& lauf, const std::string& wo) {
    json r = lauf.js(R"(
      const probleme = [];
      const sichtbar = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
      const W = innerWidth, H = innerHeight;
      for (const sel of ['header > *', '.werkzeuge > *', 'footer > *']) {
        const els = [...document.querySelectorAll(sel)].filter(sichtbar);
        for (const e of els) {
          const r = e.getBoundingClientRect();
          if (r.left < -0.5 || r.right > W + 0.5 || r.top < -0.5 || r.bottom > H + 0.5) probleme.push('outside: ' + (e.id || e.className));
        }
        for (let i = 0; i < els.length; i++) for (let j = i + 1; j < els.length; j++) {
          const a = els[i].getBoundingClientRect(), b = els[j].getBoundingClientRect();
          if (a.width && b.width && a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5)
            probleme.push('overlap: ' + (els[i].id || els[i].className) + ' / ' + (els[j].id || els[j].className));
        }
      }
      for (const d of document.querySelectorAll('.overlay:not([hidden]) .dialog, #drawer:not([hidden])')) {
        const r = d.getBoundingClientRect();
        if (r.left < -0.5 || r.right > W + 0.5 || r.top < -0.5 || r.bottom > H + 0.5) probleme.push('dialog outside: ' + d.parentElement.id);
      }
      return probleme;)");
    EXPECT_EQ(r, json::array()) << wo;
}

void fenstergroesse(Fensterlauf& lauf, int b, int h) {
    lauf.befehl("POST", "/window/rect", {{"width", b}, {"height", h}});
    warten_bis([&] { return lauf.js("return [innerWidth, innerHeight]") == json({b, h}); });
}

// ---- Cards and drives -------------------------------------------------------------

// A camera card whose sidecar names the model and serial, with a clip of
// `bytes` random bytes (the same bytes for the same seed) and extra clips.
fs::path kamerakarte(Fensterlauf& lauf, const std::string& name, const std::string& seriennummer, std::size_t bytes,
                     unsigned seed, const std::vector<std::string>& weitere = {}) {
    return lauf.einstecken(name, bytes + (weitere.size() + 1) * (1 << 20), [&](const fs::path& p) {
        test::schreiben(p / "XDROOT" / "Clip" / "C0001.MXF", test::zufall(bytes, seed));
        test::schreiben(p / "XDROOT" / "Clip" / "C0001.xml",
                        "<Device modelName=\"PXW-FX9\" serialNumber=\"" + seriennummer + "\"/>");
        for (std::size_t i = 0; i < weitere.size(); ++i)
            test::schreiben(p / "XDROOT" / "Clip" / weitere[i], test::zufall(200000, seed + 100 + unsigned(i)));
    });
}

std::vector<std::string> dateien_in(const fs::path& ordner) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(ordner, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file()) out.push_back(fs::relative(it->path(), ordner).string());
    std::sort(out.begin(), out.end());
    return out;
}

// Creates the project through its command, then goes the page's way from
// there: the settings open, "Start backing up" confirms.
void projekt_bereit(Fensterlauf& lauf, const std::string& name, const std::vector<std::string>& backups) {
    json projekt = {{"name", name}, {"dest_a", Fensterlauf::innen("EDIT")}, {"backups", backups}};
    ASSERT_EQ(lauf.invoke("projekt_anlegen", {{"projekt", projekt}})["ok"], true);
    lauf.befehl("POST", "/execute/async",
                {{"script", "const fertig = arguments[0]; projektGeoeffnet().then(() => fertig(true));"},
                 {"args", json::array()}});
    ASSERT_TRUE(warten_auf(lauf, "#drawer"));
    EXPECT_EQ(text(lauf, "#drawerSave"), "Start backing up");
    EXPECT_TRUE(sichtbar(lauf, "#drawerNote"));
    EXPECT_TRUE(sichtbar(lauf, "#banner"));
    EXPECT_EQ(text(lauf, "#bannerText"), "Cards wait until you confirm this project's settings.");
    ASSERT_TRUE(liegt_still(lauf, "#drawerSave"));
    EXPECT_EQ(klick(lauf, "#drawerSave"), nullptr);
    ASSERT_TRUE(warten_bis([&] { return !sichtbar(lauf, "#drawer") && !sichtbar(lauf, "#banner"); }))
        << text(lauf, "#drawerError") << " / " << text(lauf, "#bannerText") << " / " << lauf.js("return [sichtbar, state]");
    EXPECT_EQ(lauf.js("return state.bestaetigt"), true);
}

// Names the camera in the open naming dialog.
void benennen(Fensterlauf& lauf, const std::string& name) {
    lauf.js("$('assignName').value = ''");
    tippen(lauf, "#assignName", name);
    klick(lauf, "#assignOk");
}

// ---- The helpers in the browser preview ---------------------------------------------

TEST(Seite, ThePagesHelpersInTheBrowserPreview) {
    if (auto grund = fehlende_werkzeuge()) GTEST_SKIP() << *grund;
    if (!fs::exists(MINIBROWSER)) GTEST_SKIP() << "WebKitGTK's MiniBrowser is missing (libwebkit2gtk-4.1-0)";
    Fensterlauf lauf({.programm = MINIBROWSER,
                      .args = {"--automation"},
                      .seite = "file://" + (fs::path(ZIB_SOURCE_DIR) / "src" / "ui" / "index.html").string()});
    ASSERT_EQ(lauf.fehler, "");
    // No bridge: the sample state, Linux paths and their roots.
    ASSERT_EQ(lauf.js("return [!!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zib),"
                      " state.plattform, state.wurzeln]"),
              json::parse(R"([false, "linux", ["/media", "/media/alice", "/run/media/alice", "/mnt"]])"));

    struct Fall {
        const char* ausdruck;
        json erwartet;
    };
    const Fall faelle[] = {
        {"size(0)", "0 B"},
        {"size(999)", "999 B"},
        {"size(1000)", "1.0 KB"},
        {"size(1.5e12)", "1.5 TB"},
        {"size(2e15)", "2000.0 TB"},
        {"esc('<a title=\"x\">Tom & Jerry</a>')", "&lt;a title=&quot;x&quot;&gt;Tom &amp; Jerry&lt;/a&gt;"},
        {"esc(\"it's\")", "it's"},
        {"esc(null)", ""},
        {"kartenNr(1)", "01"},
        {"kartenNr(123)", "123"},
        {"kartenName({operator: 'Anna', card_no: 3})", "Anna · Card 03"},
        {"kartenName({operator: 'Anna', card_no: 0})", "Anna"},
        {"pfad('/media/alice/EDIT')", "\u200E/media/alice/EDIT\u200E"},
        {"pfad('')", ""},
        {"datum('2026-03-02 09:41:12')", "2026-03-02 09:41"},
        // A drive is named by the folder right below the longest root.
        {"laufwerk('/media/alice/EDIT/Townhall')", "EDIT"},
        {"laufwerk('/media/EDIT')", "EDIT"},
        {"laufwerk('/run/media/alice/SHUTTLE/Gala')", "SHUTTLE"},
        {"laufwerk('/mnt/raid/Gala')", "raid"},
        {"laufwerk('/media/alicebox/Gala')", "alicebox"},
        {"laufwerk('/home/x/Footage/')", "Footage"},
        {"laufwerk('/')", "/"},
        {"plattenWurzel('/media/alice/EDIT/Townhall')", "/media/alice/EDIT"},
        {"plattenWurzel('/media/alicebox/Gala')", "/media/alicebox"},
        {"plattenWurzel('/home/x/Footage')", "/home/x/Footage"},
        {"plattenWurzel('')", ""},
        {"laufwerkText('/media/alice/EDIT/Shoots/', 'Main drive')", "EDIT/Shoots"},
        {"laufwerkText('', 'Main drive')", "Main drive"},
        // Tile labels; a state the table does not know shows its own name.
        {"['reading','unknown','copying','done','single','warn','dupe','error','queued','choose','decide','syncing']"
         ".map(zustandText)",
         {"Reading", "Who?", "Copying", "Verified ✔", "Saved · no backup", "Verified · ASC MHL missing",
          "Already saved", "Error", "Queued", "Project?", "New clips?", "syncing"}},
        // Live tiles before the history, newest first, ties in arrival order.
        {"(() => { cards.clear(); const t = (id, history, at) => cards.set(id, {id, history, at, state: 'done'});"
         "  t('h1', true); t('a', false, 5); t('h2', true); t('b', false, 9); t('c', false, 5);"
         "  return reihenfolge().map((x) => x.id); })()",
         {"b", "a", "c", "h1", "h2"}},
        {"freierKameraname(['Cam01', 'Cam02', 'Anna'])", "Cam03"},
        {"modellAus('Sony FX6 · SN 4455')", "FX6"},
        {"modellAus('PXW-FX9 · SN 100234')", ""},
        {"baumZeilen(['P/Cam/Card 10', 'P/Cam/Card 2', 'P/Ben/Card 1']).map((z) => z.zweige + z.name + (z.blatt ? ' ✓' : ''))",
         {"└─ P", "   ├─ Ben", "   │  └─ Card 1 ✓", "   └─ Cam", "      ├─ Card 2 ✓", "      └─ Card 10 ✓"}},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.ausdruck);
        EXPECT_EQ(lauf.js(std::string("return ") + f.ausdruck), f.erwartet);
    }

    // What a tile shows, drawn the way the grid draws it.
    struct Kachel {
        const char* was;
        const char* daten;
        json erwartet;  // [label, percent, title, button]
    };
    const Kachel kacheln[] = {
        {"copying at 0.999 is 99 %", "{state: 'copying', operator: 'Anna', card_no: 2, progress: 0.999, message: 'x'}",
         {"Copying", "99 %", "Anna · Card 02", ""}},
        {"a card number without an operator is not shown", "{state: 'reading', volume: 'A001', card_no: 4}",
         {"Reading", "", "A001", ""}},
        {"verified without backup, from the card log",
         "{state: 'single', operator: 'Ben', card_no: 1, history: true, folder: '/media/EDIT/P/Ben_Card 01'}",
         {"Saved · no backup", "", "Ben · Card 01", "Show in folder"}},
        {"a live error without operator has no Retry", "{state: 'error', volume: 'CARD'}", {"Error", "", "CARD", ""}},
        {"an error with operator can be retried", "{state: 'error', operator: 'Anna', card_no: 1}",
         {"Error", "", "Anna · Card 01", "Retry"}},
        {"no volume, no operator", "{state: 'queued'}", {"Queued", "", "Card", ""}},
    };
    for (const auto& k : kacheln) {
        SCOPED_TRACE(k.was);
        EXPECT_EQ(lauf.js(std::string("const d = document.createElement('article'); d.innerHTML = kachelInhalt(") +
                          k.daten +
                          ");"
                          "const t = (s) => { const e = d.querySelector(s); return e ? e.textContent : ''; };"
                          "return [t('.label'), t('.prozent'), t('.title'), t('button')]"),
                  k.erwartet);
    }

    // A history entry verified with no backup becomes a "single" tile.
    EXPECT_EQ(lauf.js("cards.clear();"
                      "state.entries = [{fingerprint: 'f1', started: 's', status: 'Verifiziert', backups: [],"
                      "  files: 3, bytes: 2500, finished: '2026-01-01 10:00:00', operator: 'Ben', card_no: 1,"
                      "  device: 'A001', dest_a: '/media/EDIT/P/Ben_Card 01'},"
                      " {fingerprint: 'f2', started: 's', status: {Fehler: 'Disk full'}, backups: ['x'],"
                      "  operator: 'Ben', card_no: 2, device: 'A002', dest_a: 'y'}];"
                      "ladeVerlauf(); return [...cards.values()].map((t) => [t.id, t.state, t.message])"),
              json::parse(R"([["log:f2s", "error", "Disk full"],
                              ["log:f1s", "single", "3 files · 2.5 KB · 2026-01-01 10:00:00"]])"));

    // The preview's folder-template answers, and the one it refuses.
    EXPECT_EQ(lauf.befehl("POST", "/execute/async",
                          {{"script", "const f = arguments[0];"
                                      "invoke('ordner_vorschau', {vorlage: '{date}_{name}', projekt: 'P', benennung: 'operator'})"
                                      ".then(() => f('accepted'), (e) => f(String(e)))"},
                           {"args", json::array()}}),
              "The last folder needs {card}, so every card gets its own folder");
}

// ---- Cards in the real window ----------------------------------------------------------

const Fensteroptionen mit_medien{.eigene_medien = true};

TEST(Seite, ANewCameraIsNamedAndItsCardRunsToVerified) {
    SEITE_STARTEN(lauf, mit_medien);
    const fs::path edit = lauf.karte("EDIT", 64 << 20);
    const fs::path backup = lauf.karte("BACKUP", 64 << 20);
    ASSERT_FALSE(edit.empty() || backup.empty());
    projekt_bereit(lauf, "Townhall", {Fensterlauf::innen("BACKUP")});
    ASSERT_TRUE(sichtbar(lauf, "#empty"));
    EXPECT_EQ(text(lauf, "#empty h2"), "Insert a card.");
    mitschreiben(lauf);

    ASSERT_FALSE(kamerakarte(lauf, "A001", "100234", 24 << 20, 1).empty());
    ASSERT_TRUE(warten_auf(lauf, "#assign"));
    EXPECT_EQ(text(lauf, "#assignEyebrow"), "New camera detected");
    EXPECT_EQ(text(lauf, "#assignLabel"), "PXW-FX9 · SN 100234");
    EXPECT_EQ(text(lauf, "#assignFrage"), "Who shoots with this camera?");
    EXPECT_EQ(text(lauf, "#assignHinweis"),
              "zib remembers it, so every card from this camera is handled automatically from now on.");
    EXPECT_EQ(lauf.js("return $('assignName').placeholder"), "Operator name");
    // Meanwhile its tile asks who.
    EXPECT_EQ(lauf.js("return [...document.querySelectorAll('#grid .tile.unknown .label')].map((e) => e.textContent)"),
              json({"Who?"}));

    // An empty name keeps the dialog open.
    klick(lauf, "#assignOk");
    EXPECT_TRUE(sichtbar(lauf, "#assign"));
    EXPECT_EQ(lauf.js("return document.activeElement.id"), "assignName");

    benennen(lauf, "Anna");
    ASSERT_TRUE(toast_kam(lauf, "Anna · Card 01 verified")) << toasts(lauf);
    EXPECT_FALSE(sichtbar(lauf, "#assign"));

    // The tile went through its states as the card job reported them.
    json zustaende = lauf.js("return window.__kacheln");
    bool kopiert = false;
    for (const auto& z : zustaende)
        if (z[0] == "copying") {
            kopiert = true;
            EXPECT_EQ(z[1], "Copying");
            EXPECT_TRUE(std::regex_match(z[2].get<std::string>(), std::regex("[0-9]{1,3} %"))) << z;
        }
    EXPECT_TRUE(kopiert) << zustaende;
    ASSERT_FALSE(zustaende.empty());
    EXPECT_EQ(zustaende.back(), json({"done", "Verified ✔", "", "Anna · Card 01"}));
    EXPECT_EQ(lauf.js("const t = document.querySelector('#grid .tile.done');"
                      "return t && [getComputedStyle(t).borderTopColor, t.querySelector('.fuellung').style.width]"),
              json({"rgb(57, 255, 136)", "0%"}));

    // The card log and the footer follow; the copy is on both drives.
    ASSERT_TRUE(warten_bis([&] { return text(lauf, "#summary").starts_with("1 card · "); })) << text(lauf, "#summary");
    EXPECT_EQ(text(lauf, "#dests"), "Main /media/EDIT  ·  Backup /media/BACKUP");
    for (const auto& ziel : {edit, backup})
        EXPECT_EQ(test::lesen(ziel / "Townhall" / "Anna" / "Anna_Card 01" / "XDROOT" / "Clip" / "C0001.MXF"),
                  test::zufall(24 << 20, 1));

    // The camera list keeps the order of its record.
    EXPECT_EQ(lauf.befehl("POST", "/execute/async",
                          {{"script", "const f = arguments[0]; invoke('list_cameras').then((l) => f(l.map(Object.keys)))"},
                           {"args", json::array()}}),
              json::parse(R"([["key", "label", "operator"]])"));
    bild(lauf, "seite-karte-fertig-1100");
}

}  // namespace
}  // namespace zib
