// The page: its helpers in the browser preview, and the real window under
// Xvfb with cards and drives that are tmpfs volumes zib sees below /media.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>
#include <regex>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "gesperrt.h"
#include "hilfen.h"
#include "medien_hilfen.h"
#include "offload/lesen.h"
#include "offload/mhl.h"
#include "platform/process.h"
#include "schreibtisch.h"
#include "pipeline/detect.h"
#include "pipeline/process.h"
#include "pipeline/zertifikat.h"
#include "state/config.h"
#include "state/log.h"
#include "state/registry.h"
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
                         // A loaded machine can draw the same frame twice in
                         // the middle of a slide: still means no animation
                         // moves it or what holds it.
                         "const bewegt = document.getAnimations().some((a) => a.playState === 'running' &&"
                         "  a.effect && a.effect.target && a.effect.target.contains(e));"
                         "return !bewegt && r.width > 0 && r.left >= 0 && r.right <= innerWidth && r.bottom <= innerHeight"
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

// Every toast the page shows from now on, each notice on its own (a
// sentence of the toast, a line where it has no sentences, or its whole
// text where it holds one), with the page times it came into view and went
// out of it (a notice the box has no room for is not in view; when it left
// the box is in __weg), its kind,
// its element, the line it showed on (counted from the top of the lines in
// view), whether that line is a warning's and what the line held then in
// __toastzeiten; and what each tile showed right after each of its events.
void mitschreiben(Fensterlauf& lauf) {
    lauf.js("window.__toasts = []; window.__toastzeiten = [];"
            "const zeilen = () => { const t = $('toast'); if (t.hidden) return [];"
            "  const s = t.querySelectorAll('.satz');"
            "  const z = s.length ? [...s].filter((e) => e.getClientRects().length > 0) : [...t.children];"
            "  return z.length ? z.map((e) => [e, e.textContent])"
            "    : t.textContent ? [[t.textContent, t.textContent]] : []; };"
            // What shows already came before.
            "const offen = new Map(zeilen().map(([k, text]) => [k, {text, von: -Infinity, bis: null, el: k}]));"
            // When each sentence left the box (in view or not).
            "window.__weg = new Map();"
            "new MutationObserver((m) => { const jetzt = performance.now(), da = zeilen();"
            "  for (const r of m) for (const n of r.removedNodes) if (n.nodeType === 1)"
            "    for (const s of [n, ...n.querySelectorAll('.satz')])"
            "      if (s.classList.contains('satz') && !s.isConnected && !__weg.has(s)) __weg.set(s, jetzt);"
            "  const bleiben = new Set(da.map((z) => z[0]));"
            "  for (const [k, e] of offen) if (!bleiben.has(k)) { e.bis = jetzt; offen.delete(k); }"
            "  const imBlick = [...$('toast').querySelectorAll('.zeile')].filter((z) => !z.hidden);"
            "  for (const [k, text] of da) if (!offen.has(k)) {"
            "    const zeile = typeof k === 'string' ? null : k.classList.contains('satz') ? k.closest('.zeile') : k;"
            "    const e = {text, von: jetzt, bis: null, art: (k.zibToast && k.zibToast.art) || '', el: k,"
            "      zeile: zeile ? imBlick.indexOf(zeile) : 0,"
            "      warnzeile: !!zeile && !!zeile.classList && zeile.classList.contains('warnung'),"
            "      mit: zeile && zeile !== $('toast') ? [...zeile.querySelectorAll('.satz')].map((s) => s.textContent) : []};"
            "    offen.set(k, e); __toastzeiten.push(e); __toasts.push(text); }"
            // The same words said again on a line that shows.
            "  for (const r of m) if (r.type === 'attributes' && r.attributeName === 'data-mal' && bleiben.has(r.target))"
            "    __toasts.push(r.target.textContent); })"
            "  .observe($('toast'), {childList: true, attributes: true, characterData: true, subtree: true});"
            "window.__kacheln = [];"
            "listen('card', (e) => { const el = kacheln.get(e.payload.id); if (!el) return;"
            "  const p = el.querySelector('.prozent');"
            "  __kacheln.push([e.payload.state, el.querySelector('.label').textContent, p ? p.textContent : '',"
            "                  el.querySelector('.title').textContent]); });");
}

json toasts(Fensterlauf& lauf) { return lauf.js("return window.__toasts"); }

// Each notice shown since `mitschreiben`: [text, ms it stayed (null while
// it stays), whether it is on screen now].
json toastzeiten(Fensterlauf& lauf) {
    return lauf.js("return __toastzeiten.map((e) => [e.text, e.bis === null ? null : Math.round(e.bis - e.von),"
                   "  e.bis === null])");
}

// What was said (the page's list `liste`, each with its text and when it
// was said, by the page's clock) and not on screen within a second of it:
// its text and how late it first showed.
json zu_spaet(Fensterlauf& lauf, const char* liste) {
    return lauf.js(R"J(
      const gesagt = window[arguments[0]];
      return gesagt.filter((g) => !__toastzeiten.some((e) => e.text === g.text && e.von <= g.zeit + 1000 &&
                                                            (e.bis === null || e.bis >= g.zeit)))
                   .map((g) => [g.text, Math.round(Math.min(...__toastzeiten.filter((e) => e.text === g.text)
                                                                  .map((e) => e.von)) - g.zeit)]);)J",
                   json::array({liste}));
}

// Where the notice `text` showed: [line, whether a warning's line] each time.
json zeilen_von(Fensterlauf& lauf, const json& text) {
    return lauf.js("return __toastzeiten.filter((e) => e.text === arguments[0]).map((e) => [e.zeile, e.warnzeile])",
                   json::array({text}));
}

// A notice is read in 3 s at the least; one that went sooner was covered.
// Its time in view is summed over each time it was in view (the box shows
// a notice it had no room for once there is room). Waits until every
// notice so far has gone or was in view that long. A word of work in
// progress is not among them: it goes when its result comes.
void jede_lange_genug(Fensterlauf& lauf, const std::string& wo) {
    const char* im_blick =
        "const jetzt = performance.now(), summe = new Map();"
        "for (const e of __toastzeiten) { if (e.art === 'laeuft') continue;"
        "  const s = summe.get(e.el) || {text: e.text, ms: 0, da: typeof e.el !== 'string' && e.el.isConnected};"
        "  s.ms += (e.bis === null ? jetzt : e.bis) - e.von; summe.set(e.el, s); }"
        "const alle = [...summe.values()];";
    warten_bis([&] { return lauf.js(std::string(im_blick) + "return alle.every((s) => !s.da || s.ms >= 3000)") == true; },
               std::chrono::seconds(40));
    json z = lauf.js(std::string(im_blick) + "return alle.filter((s) => s.ms < 3000).map((s) => [s.text, Math.round(s.ms)])");
    EXPECT_EQ(z, json::array()) << wo << ": notices gone before they could be read; all: " << toastzeiten(lauf);
}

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
    // Two frames drawn since the last change, and a moment for the screen.
    lauf.befehl("POST", "/execute/async",
                {{"script", "const f = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => f(true)));"},
                 {"args", json::array()}});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    json r = lauf.befehl("GET", "/window/rect");
    const fs::path ordner = fs::path(ZIB_BUILD_DIR) / "Testbilder";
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
        if (r.left < -0.5 || r.right > W + 0.5 || r.top < -0.5 || r.bottom > H + 0.5)
          probleme.push('outside: ' + (d.id || d.parentElement.id) + ' ' + JSON.stringify(r) + ' ' + W + 'x' + H);
      }
      return probleme;)");
    EXPECT_EQ(r, json::array()) << wo;
}

void fenstergroesse(Fensterlauf& lauf, int b, int h) {
    lauf.befehl("POST", "/window/rect", {{"width", b}, {"height", h}});
    warten_bis([&] { return lauf.js("return [innerWidth, innerHeight]") == json({b, h}); });
}

// Each screen at the window's first size and at its smallest: nothing may
// stick out or overlap, and the pictures are there to be looked at.
void beide_groessen(Fensterlauf& lauf, const std::string& name, const std::string& sichtbar_halten = "") {
    for (auto [b, h] : {std::pair{1100, 720}, std::pair{720, 480}}) {
        fenstergroesse(lauf, b, h);
        if (!sichtbar_halten.empty())
            lauf.js("document.querySelector(arguments[0]).scrollIntoView({block: 'nearest'})",
                    json::array({sichtbar_halten}));
        nichts_ueberlappt(lauf, name + " at " + std::to_string(b));
        bild(lauf, "seite-" + name + "-" + std::to_string(b));
    }
    fenstergroesse(lauf, 1100, 720);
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
    // The dialog selects the field's text a moment after it shows.
    warten_bis([&] { return lauf.js("return document.activeElement.id") == "assignName"; });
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
        // A copy read back through the system cache is never called verified.
        {"warn for a copy read through the cache",
         "{state: 'warn', operator: 'Anna', card_no: 1, message: '3 files · 300 KB · saved – no backup · NTFS: read "
         "back through the system cache, not from the disk (fuseblk file system)'}",
         {"Saved · not read back from disk", "", "Anna · Card 01", ""}},
        {"warn for a missing hash list", "{state: 'warn', operator: 'Anna', card_no: 1, message: 'x · ASC MHL / "
         "certificate missing – A: disk full'}",
         {"Verified · ASC MHL missing", "", "Anna · Card 01", ""}},
        // Every proof written: the warning is no missing hash list.
        {"warn for a name no list can hold",
         "{state: 'warn', operator: 'Anna', card_no: 1, message: '3 files · 300 KB · verified on both drives · 1 "
         "file not in the ASC MHL, which cannot hold its name: CLIP/bad\uFFFD.mov'}",
         {"Verified · see warning", "", "Anna · Card 01", ""}},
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
                      "  operator: 'Ben', card_no: 2, device: 'A002', dest_a: 'y'},"
                      " {fingerprint: 'f3', started: 't', status: 'Verifiziert', backups: ['/media/alice/RAID/P/Ben_Card 03'],"
                      "  files: 1, bytes: 10, finished: '2026-01-01 11:00:00', operator: 'Ben', card_no: 3,"
                      "  device: 'A003', dest_a: '/media/alice/NTFS/P/Ben_Card 03',"
                      "  ueber_cache: [{ordner: '/media/alice/NTFS/P/Ben_Card 03', grund: 'fuseblk file system'}]}];"
                      "ladeVerlauf(); return [...cards.values()].map((t) => [t.id, t.state, t.message,"
                      "  new DOMParser().parseFromString(kachelInhalt(t), 'text/html').querySelector('.label').textContent])"),
              json::parse(R"J([["log:f3t", "warn", "1 file · 10 B · 2026-01-01 11:00:00 · NTFS: read back through the system cache, not from the disk (fuseblk file system)", "Saved · not read back from disk"],
                              ["log:f2s", "error", "Disk full", "Error"],
                              ["log:f1s", "single", "3 files · 2.5 KB · 2026-01-01 10:00:00", "Saved · no backup"]])J"));

    // Two jobs of cards alike, started in one second, are two tiles.
    EXPECT_EQ(lauf.js("cards.clear();"
                      "const e = (lauf, card_no) => ({fingerprint: 'f', started: 's', status: 'Verifiziert',"
                      "  backups: [], files: 1, bytes: 1, finished: 'e', operator: 'Ben', card_no, lauf});"
                      "state.entries = [e('a1', 1), e('b2', 2)];"
                      "ladeVerlauf(); return [...cards.values()].map((t) => [t.id, t.card_no])"),
              json::parse(R"([["log:b2", 2], ["log:a1", 1]])"));

    // The naming dialog asks as the naming and the device want it.
    struct Frage {
        const char* was;
        const char* benennung;
        bool audio;
        const char* label;
        json erwartet;  // eyebrow, question, placeholder, field, chips, first words of the remark
    };
    const Frage fragen[] = {
        {"a camera, by operator", "operator", false, "Sony FX6 · SN 4455",
         {"New camera detected", "Who shoots with this camera?", "Operator name", "", {"Cam01", "Mira"},
          "zib remembers it,"}},
        {"a recorder, by operator", "operator", true, "MixPre-6 II · SN 77",
         {"New audio recorder detected", "Who records sound with this recorder?", "Sound mixer name", "",
          {"Cam01", "Mira"}, "zib remembers it,"}},
        {"a camera, by camera: the next free name and the model", "camera", false, "Sony FX6 · SN 4455",
         {"New camera detected", "What should this camera be called, e.g. Cam02 or FX6?", "Camera name", "Cam02",
          {"Cam01", "Mira", "Cam02", "FX6"}, "zib remembers it,"}},
        {"a recorder, by camera, without serial number", "camera", true, "Zoom F8 · no serial number",
         {"New audio recorder detected", "What should this recorder be called, e.g. Sound or Mix01?",
          "Recorder name", "Cam02", {"Cam01", "Mira", "Cam02", "F8"}, "This recorder writes"}},
        {"a camera, by operator, without serial number", "operator", false, "GoPro · no serial number",
         {"New camera detected", "Who shoots with this camera?", "Operator name", "", {"Cam01", "Mira"},
          "This camera writes"}},
    };
    for (const auto& f : fragen) {
        SCOPED_TRACE(f.was);
        EXPECT_EQ(lauf.js("state.projekt_offen = true; state.config.benennung = arguments[0];"
                          "state.operators = ['Cam01', 'Mira'];"
                          "__zib.emit('unknown_camera', {id: 'k', volume: '/media/alice/K', key: 'SN:1',"
                          "  label: arguments[2], audio: arguments[1]});"
                          "const r = [$('assignEyebrow').textContent, $('assignFrage').textContent,"
                          "  $('assignName').placeholder, $('assignName').value,"
                          "  [...$('assignChips').children].map((c) => c.textContent),"
                          "  $('assignHinweis').textContent.split(' ').slice(0, 3).join(' ')];"
                          "verbergen('assign'); current = null; return r;",
                          json::array({f.benennung, f.audio, f.label})),
                  f.erwartet);
    }

    // The project chooser: the numbers of cards, the drive, a missing drive.
    lauf.js("__zib.emit('projekt_waehlen', {label: 'A001', volume: '/media/alice/A001'})");
    EXPECT_TRUE(warten_bis([&] { return sichtbar(lauf, "#chooseProj"); }));
    EXPECT_EQ(lauf.js("return [...document.querySelectorAll('#chooseList .wahl small')].map((e) => e.textContent)"),
              json({"2 cards · EDIT", "1 card · RAID · not connected", "EDIT"}));

    // The preview's folder-template answers, and the one it refuses.
    EXPECT_EQ(lauf.befehl("POST", "/execute/async",
                          {{"script", "const f = arguments[0];"
                                      "invoke('ordner_vorschau', {vorlage: '{date}_{name}', projekt: 'P', benennung: 'operator'})"
                                      ".then(() => f('accepted'), (e) => f(String(e)))"},
                           {"args", json::array()}}),
              "The last folder needs {card}, so every card gets its own folder");
}

// ---- Counts, progress, the card log and the drive check in the browser preview -----------

#define VORSCHAU_STARTEN(lauf)                                                                         \
    if (auto grund = fehlende_werkzeuge()) GTEST_SKIP() << *grund;                                     \
    if (!fs::exists(MINIBROWSER)) GTEST_SKIP() << "WebKitGTK's MiniBrowser is missing (libwebkit2gtk-4.1-0)"; \
    Fensterlauf lauf({.programm = MINIBROWSER,                                                         \
                      .args = {"--automation"},                                                        \
                      .seite = "file://" + (fs::path(ZIB_SOURCE_DIR) / "src" / "ui" / "index.html").string()}); \
    ASSERT_EQ(lauf.fehler, "")

// A drive check's card folder as the check event carries it.
constexpr const char* PRUEFKARTE =
    "const karte = (ordner, ok, dateien, mehr = {}) => ({ordner, ok, dateien, abweichend: [], fehlend: [], neu: [],"
    "  fehler: null, hinweis: null, ungeprueft: [], ...mehr});"
    "const zeigen = (result) => { showCheck({state: 'done', path: '/media/alice/EDIT', result});"
    "  return [$('checkTitle').textContent, $('checkText').textContent,"
    "    [...document.querySelectorAll('#checkList .pruefzeile')].map((z) =>"
    "      [z.firstElementChild.textContent, ...[...z.querySelectorAll('li')].map((l) => l.textContent)])]; };";

TEST(Seite, EveryCountOnThePageSaysOneInTheSingular) {
    VORSCHAU_STARTEN(lauf);
    lauf.js("state.projekt_offen = true");
    struct Fall {
        const char* was;
        std::string ausdruck;
        json erwartet;
    };
    const Fall faelle[] = {
        {"the helper", "[0, 1, 2, 1000].map((n) => anzahl(n, 'file'))", {"0 files", "1 file", "2 files", "1,000 files"}},
        {"the helper with words before the noun", "[1, 3].map((n) => anzahl(n, 'new file'))",
         {"1 new file", "3 new files"}},
        {"a tile from the card log",
         "cards.clear(); state.entries = [{fingerprint: 'f', started: 's', status: 'Verifiziert', backups: [],"
         "  files: 1, bytes: 10, finished: '2026-01-01 11:00:00', operator: 'Ben', card_no: 1, device: 'A001',"
         "  dest_a: '/media/alice/EDIT/P/Ben_Card 01'}];"
         "ladeVerlauf(); return [...cards.values()][0].message",
         "1 file · 10 B · 2026-01-01 11:00:00"},
        {"a project on the overview",
         "return [1, 2].map((karten) => projektKarte({name: 'P', dest_a: '/media/alice/EDIT', backups: [], karten,"
         "  bytes: 2500, zuletzt: ''}, false).querySelector('.projekt-zahlen').textContent)",
         {"1 card · 2.5 KB", "2 cards · 2.5 KB"}},
        {"a card already saved with one new file",
         "__zib.emit('fortsetzung', {volume: '/media/alice/A001', label: 'A001', frueher: ['Ben_Card 01'], neu: 1,"
         "  alle: 1});"
         "const r = [$('askTitle').textContent, $('askText').textContent.match(/\\([^()]*\\)\\.$/)[0]];"
         "frageBeantworten(false); return r",
         {"1 new file on A001", "(1 file)."}},
        {"a drive check of one card with one file",
         std::string(PRUEFKARTE) + "return zeigen({bytes: 10, dateien: 1, karten: [karte('A/Ben_Card 01', 1, 1)]})",
         {"1 card verified",
          "1 file · 10 B read back and compared with their ASC MHL checksums. A verified entry was added to each "
          "card's ASC MHL history.",
          json::array({json::array({"OK A/Ben_Card 01 · 1/1 file"})})}},
        {"a drive check whose one card needs attention",
         std::string(PRUEFKARTE) +
             "return zeigen({bytes: 10, dateien: 1, karten: [karte('A/Ben_Card 01', 0, 1, {fehlend: ['C0001.MXF']})]})",
         {"1 of 1 card needs attention",
          "1 file · 10 B read back and compared with their ASC MHL checksums. Nothing was changed or deleted.",
          json::array({json::array({"Problem A/Ben_Card 01 · 0/1 file", "missing: C0001.MXF"})})}},
        {"a drive check of two cards, one not read back",
         std::string(PRUEFKARTE) +
             "return zeigen({bytes: 30, dateien: 2, karten: [karte('A', 1, 1), karte('B', 0, 1, {abweichend: ['x']})]})"
             "[0]",
         "1 of 2 cards needs attention"},
        {"a drive check of three cards, two not read back",
         std::string(PRUEFKARTE) +
             "return zeigen({bytes: 30, dateien: 3, karten: [karte('A', 1, 1), karte('B', 0, 1, {abweichend: ['x']}),"
             "  karte('C', 0, 1, {fehlend: ['y']})]})[0]",
         "2 of 3 cards need attention"},
        {"room for one card in the footer",
         "return [1, 2].map((karten) => { showSpace({platten: [{name: 'EDIT', frei: 5000}], karte: 2000, karten,"
         "  engpass: 'EDIT'}); return $('space').textContent; })",
         {"Room for ~1 card", "Room for ~2 cards"}},
        {"one conflict in the footer",
         "return [['BACKUP: A/x.mov'], ['BACKUP: A/x.mov', 'BACKUP: A/y.mov']].map((conflicts) => {"
         "  showSync({state: 'conflict', conflicts}); return $('sync').textContent; })",
         {"Backup: 1 conflict", "Backup: 2 conflicts"}},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        const std::string skript =
            f.ausdruck.find("return ") == std::string::npos ? "return " + f.ausdruck : f.ausdruck;
        EXPECT_EQ(lauf.js(skript), f.erwartet);
    }

    // Deleting a project of one card.
    EXPECT_EQ(lauf.befehl("POST", "/execute/async",
                          {{"script", "const f = arguments[0]; state.config.production = 'Harbour Doc';"
                                      "projektLoeschenFragen().then(() => f($('delText').textContent.split(': ')[1]))"},
                           {"args", json::array()}}),
              "1 card · 48.0 GB. You can't export a report for it afterwards. This can't be undone.");
}

// Counts of thousands read with their digits in groups of three, the same
// way wherever the page writes a count.
TEST(Seite, BigCountsReadWithTheirDigitsInGroups) {
    VORSCHAU_STARTEN(lauf);
    lauf.js("state.projekt_offen = true");
    struct Fall {
        const char* was;
        std::string ausdruck;
        json erwartet;
    };
    const Fall faelle[] = {
        {"the helpers",
         "return [[0, 999, 1000, 18599, 60040, 1234567].map(zahl), anzahl(60040, 'file'), anzahl(1000000, 'card')]",
         {{"0", "999", "1,000", "18,599", "60,040", "1,234,567"}, "60,040 files", "1,000,000 cards"}},
        {"a tile from the card log",
         "cards.clear(); state.entries = [{fingerprint: 'f', started: 's', status: 'Verifiziert', backups: ['/b'],"
         "  files: 60040, bytes: 10, finished: '2026-01-01 11:00:00', operator: 'Ben', card_no: 1, device: 'A001',"
         "  dest_a: '/media/alice/EDIT/P/Ben_Card 01'}];"
         "ladeVerlauf(); return [...cards.values()][0].message",
         "60,040 files · 10 B · 2026-01-01 11:00:00"},
        {"a project on the overview",
         "return projektKarte({name: 'P', dest_a: '/media/alice/EDIT', backups: [], karten: 1200, bytes: 2500,"
         "  zuletzt: ''}, false).querySelector('.projekt-zahlen').textContent",
         "1,200 cards · 2.5 KB"},
        {"room in the footer",
         "showSpace({platten: [{name: 'EDIT', frei: 5e12}], karte: 2000, karten: 18599, engpass: 'EDIT'});"
         "return $('space').textContent",
         "Room for ~18,599 cards"},
        {"a drive check of many files",
         std::string(PRUEFKARTE) +
             "const neu = Array.from({length: 1200}, (_, i) => `C${i}.MXF`);"
             "return zeigen({bytes: 10, dateien: 60040, karten: [karte('A', 2499, 2500, {abweichend: ['x'], neu}),"
             "  karte('B', 57540, 57540)]})",
         {"1 of 2 cards needs attention",
          "60,040 files · 10 B read back and compared with their ASC MHL checksums. A verified entry was added to "
          "the ASC MHL history of 1 of 2 cards; nothing else was changed or deleted.",
          json::array({json::array({"Problem A · 2,499/2,500 files", "changed: x", "not in MHL: C0.MXF",
                                    "not in MHL: C1.MXF", "not in MHL: C2.MXF", "not in MHL: C3.MXF",
                                    "not in MHL: C4.MXF", "… 1,195 more not in MHL"}),
                       json::array({"OK B · 57,540/57,540 files"})})}},
        {"a card already saved with many new files",
         "__zib.emit('fortsetzung', {volume: '/media/alice/A001', label: 'A001', frueher: ['Ben_Card 01'], neu: 1200,"
         "  neue_clips: 1200, alle: 60040});"
         "const r = [$('askTitle').textContent, $('askText').textContent.match(/\\([^()]*\\)\\.$/)[0]];"
         "frageBeantworten(false); return r",
         {"1,200 new files on A001", "(60,040 files)."}},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        EXPECT_EQ(lauf.js(f.ausdruck), f.erwartet);
    }
}

// A saved card whose new files hold no clip (a text file, sidecars) is asked
// about its new files, on the question and on its waiting tile; one clip
// among them keeps the clips.
TEST(Seite, ASavedCardWhoseNewFilesHoldNoClipIsAskedAboutFiles) {
    VORSCHAU_STARTEN(lauf);
    lauf.js("state.projekt_offen = true");
    const struct {
        int neue_clips;
        const char* wort;
        const char* label;
    } faelle[] = {{0, "files", "New files?"}, {1, "clips", "New clips?"}, {2, "clips", "New clips?"}};
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.neue_clips);
        json r = lauf.js(
            "cards.clear();"
            "karteEreignis({id: 'f1', volume: 'A001', operator: 'Ben', card_no: 1, state: 'decide',"
            "  message: '2 new files – already saved in Ben_Card 01', progress: 0});"
            "__zib.emit('fortsetzung', {volume: '/media/alice/A001', label: 'A001', frueher: ['Ben_Card 01'], neu: 2,"
            "  neue_clips: arguments[0], alle: 5});"
            "const r = [$('askTitle').textContent, $('askText').textContent, $('askYes').textContent,"
            "  document.querySelector('#grid .tile.decide .label').textContent];"
            "frageBeantworten(true); return r",
            json::array({f.neue_clips}));
        EXPECT_EQ(r, json({"2 new files on A001",
                           "This card was already saved and verified as Ben_Card 01. zib never adds files to a card "
                           "folder that's already saved – that would break zib's safety rules (the verified copy and "
                           "its ASC MHL must stay untouched). The new card folder can hold only the new " +
                               std::string(f.wort) + ", or the whole card again (5 files).",
                           "Only new " + std::string(f.wort), f.label}));
    }
}

TEST(Seite, ACopyingTileNeverGoesBackAndSaysItsPaceOnce) {
    VORSCHAU_STARTEN(lauf);
    // The events of one card: its copy, a figure that dips, an error, and
    // the copy that resumes it.
    EXPECT_EQ(lauf.js(R"J(
      state.projekt_offen = true; cards.clear();
      const ereignis = (state, progress, message) => {
        karteEreignis({id: 'k1', volume: 'A001', operator: 'Anna', card_no: 1, state, message, progress});
        const el = kacheln.get('k1');
        const p = el.querySelector('.prozent');
        return [p ? p.textContent : '', Math.round(parseFloat(el.querySelector('.fuellung').style.width)),
                el.querySelector('.msg').textContent];
      };
      return [
        ereignis('copying', 0, 'Copying and verifying …'),
        ereignis('copying', 0.05, 'Copying and verifying … · 482.3 MB/s · 3 min left'),
        ereignis('copying', 0.77, 'Copying and verifying … · 482.3 MB/s · < 1 min left'),
        ereignis('copying', 0.4, 'Copying and verifying … · 400.0 MB/s · < 1 min left'),
        ereignis('copying', 0.9, 'Resuming – copying and verifying … · 1.2 GB/s · < 1 min left'),
        ereignis('error', 0, 'The card was removed during the copy – insert it again to resume'),
        ereignis('copying', 0.1, 'Resuming – copying and verifying …'),
      ];)J"),
              json::parse(R"J([
        ["0 %", 0, "Copying and verifying …"],
        ["5 %", 5, "Copying and verifying · 482.3 MB/s · 3 min left"],
        ["77 %", 77, "Copying and verifying · 482.3 MB/s · < 1 min left"],
        ["77 %", 77, "Copying and verifying · 400.0 MB/s · < 1 min left"],
        ["90 %", 90, "Resuming – copying and verifying · 1.2 GB/s · < 1 min left"],
        ["", 0, "The card was removed during the copy – insert it again to resume"],
        ["10 %", 10, "Resuming – copying and verifying …"]])J"));
    // For the picture, in an open project (the error above re-read the
    // preview's state, which has none).
    lauf.befehl("POST", "/execute/async",
                {{"script", "const f = arguments[0]; invoke('projekt_oeffnen', {name: 'Townhall 2026'})"
                            "  .then(() => refresh()).then(() => { karteEreignis({id: 'k1', state: 'copying',"
                            "    progress: 0.42, message: 'Copying and verifying … · 482.3 MB/s · 2 min left'}); f(true); })"},
                 {"args", json::array()}});
    EXPECT_EQ(text(lauf, "#grid [data-id=k1] .msg"), "Copying and verifying · 482.3 MB/s · 2 min left");
    bild(lauf, "Kachel-Fortschritt");
}

TEST(Seite, TheCardLogSaveDialogNamesItsKindAndAnUnopenedCardLogShowsItsFolder) {
    VORSCHAU_STARTEN(lauf);
    lauf.js(R"J(
      window.__speichern = []; window.__gezeigt = [];
      dialog.save = (o) => { __speichern.push([o.kind, o.defaultPath]); return Promise.resolve(o.kind === 'pdf' ? '/media/alice/EDIT/Card log.pdf' : null); };
      const vorher = vorschau.invoke;
      vorschau.invoke = (cmd, args) => {
        if (cmd === 'pdf_bericht') return Promise.reject('The PDF could not be printed: No space left on device');
        if (cmd === 'open_report') return Promise.resolve({geoeffnet: false, pfad: '/home/alice/.local/share/zib/Card log.html',
          meldung: 'No program is set up to open web pages – the card log is at /home/alice/.local/share/zib/Card log.html'});
        if (cmd === 'reveal') { __gezeigt.push(args.path); return Promise.resolve(null); }
        return vorher(cmd, args);
      };
      kartenlogSichern('xlsx'); kartenlogSichern('csv'); kartenlogSichern('pdf');)J");
    ASSERT_TRUE(warten_auf(lauf, "#ask"));
    EXPECT_EQ(lauf.js("return __speichern"),
              json::parse(R"([["xlsx", "Card log Townhall 2026.xlsx"], ["csv", "Card log Townhall 2026.csv"],
                              ["pdf", "Card log Townhall 2026.pdf"]])"));
    EXPECT_EQ(lauf.js("return ['askEyebrow', 'askTitle', 'askText', 'askYes', 'askNo'].map((id) => $(id).textContent)"),
              json({"Card log", "The PDF report could not be made",
                    "The PDF could not be printed: No space left on device\n\nNo program is set up to open web pages – "
                    "the card log is at /home/alice/.local/share/zib/Card log.html",
                    "Show in folder", "Close"}));
    bild(lauf, "Kartenlog-kein-Browser");
    EXPECT_EQ(klick(lauf, "#askYes"), nullptr);
    EXPECT_TRUE(warten_bis([&] { return lauf.js("return __gezeigt") == json({"/home/alice/.local/share/zib"}); }))
        << lauf.js("return __gezeigt");
    EXPECT_FALSE(sichtbar(lauf, "#ask"));
}

TEST(Seite, TheDriveCheckSaysWhatItCouldNotLookAtWithoutCountingItAsACard) {
    VORSCHAU_STARTEN(lauf);
    // A folder zib saved no card in, closed to it beside three good cards:
    // no card, no alarm, but no clean result either.
    EXPECT_EQ(lauf.js(std::string(PRUEFKARTE) + R"J(
      return zeigen({bytes: 3000, dateien: 6, ungeprueft: 0, karten: [karte('P/A', 2, 2), karte('P/B', 2, 2), karte('P/C', 2, 2)],
        ungelesen: [{ordner: 'Privat', grund: 'zib may not read this folder', problem: false,
                     fehler: "Folder couldn't be read – zib saved no cards inside it"}]});)J"),
              json::parse(R"J(["No differences in 3 cards, but 1 folder couldn't be read",
        "6 files · 3.0 KB read back and compared with their ASC MHL checksums. zib could not look inside 1 folder where it saved no cards – anything inside it wasn't checked. A verified entry was added to each card's ASC MHL history.",
        [["Not read Privat · zib could not look inside this folder", "Folder couldn't be read – zib saved no cards inside it",
          "zib may not read this folder"],
         ["OK P/A · 2/2 files"], ["OK P/B · 2/2 files"], ["OK P/C · 2/2 files"]]])J"));
    // A folder that may hold cards, and files no hash list answers for.
    EXPECT_EQ(lauf.js(std::string(PRUEFKARTE) + R"J(
      return zeigen({bytes: 2000, dateien: 2, ungeprueft: 3,
        karten: [karte('P/A', 2, 2, {ungeprueft: [{datei: 'Clip/a\uFFFD.MOV', grund: 'the ASC MHL cannot hold its name'},
                                                  {datei: 'Clip/b.MOV', grund: 'listed with no kind of hash zib computes'},
                                                  {datei: 'Clip/c.MOV', grund: 'listed with no kind of hash zib computes'}]})],
        ungelesen: [{ordner: 'Shoot', grund: 'zib may not read this folder', problem: true,
                     fehler: "Folder couldn't be read – cards inside it weren't checked"}]});)J"),
              json::parse(R"J(["No differences in 1 card, but 1 folder couldn't be read",
        "2 files · 2.0 KB read back and compared with their ASC MHL checksums. 3 files not checked – see below why. zib could not look inside 1 folder – cards inside it weren't checked. A verified entry was added to each card's ASC MHL history.",
        [["Problem Shoot · zib could not look inside this folder", "Folder couldn't be read – cards inside it weren't checked",
          "zib may not read this folder"],
         ["OK P/A · 2/2 files", "not checked: Clip/a\uFFFD.MOV – the ASC MHL cannot hold its name",
          "not checked: Clip/b.MOV – listed with no kind of hash zib computes",
          "not checked: Clip/c.MOV – listed with no kind of hash zib computes"]]])J"));
    bild(lauf, "Laufwerk-pruefen-nicht-gelesen");

    // Both kinds of closed folder beside a card with problems.
    EXPECT_EQ(lauf.js(std::string(PRUEFKARTE) + R"J(
      return zeigen({bytes: 10, dateien: 2, ungeprueft: 0,
        karten: [karte('P/A', 1, 1), karte('P/B', 0, 1, {fehlend: ['b.mov']})],
        ungelesen: [{ordner: 'Shoot', grund: 'zib may not read this folder', problem: true, fehler: 'x'},
                    {ordner: 'Privat', grund: 'zib may not read this folder', problem: false, fehler: 'y'},
                    {ordner: 'Alt', grund: 'zib may not read this folder', problem: false, fehler: 'z'}]})[0];)J"),
              "1 of 2 cards needs attention – 3 folders couldn't be read");

    // The history gets its entry only where the check was clean and the
    // entry could be written: the sentence says no more than that.
    const std::string nicht_vermerkt = "{hinweis: 'ASC MHL history not updated: read through the system cache, not from the disk'}";
    const struct {
        const char* was;
        std::string karten;
        std::string satz;
    } faelle[] = {
        {"every card got its entry", "[karte('A', 1, 1), karte('B', 1, 1)]",
         " A verified entry was added to each card's ASC MHL history."},
        {"one of two could not be recorded", "[karte('A', 1, 1), karte('B', 1, 1, " + nicht_vermerkt + ")]",
         " A verified entry was added to the ASC MHL history of 1 of 2 cards; nothing else was changed or deleted."},
        {"one good card beside one with problems", "[karte('A', 1, 1), karte('B', 0, 1, {abweichend: ['b.mov']})]",
         " A verified entry was added to the ASC MHL history of 1 of 2 cards; nothing else was changed or deleted."},
        {"the only card could not be recorded", "[karte('A', 1, 1, " + nicht_vermerkt + ")]",
         " Nothing was changed or deleted."},
        {"every card with problems", "[karte('A', 0, 1, {fehlend: ['a.mov']})]", " Nothing was changed or deleted."},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        const json r = lauf.js(std::string(PRUEFKARTE) + "return zeigen({bytes: 1, dateien: 1, karten: " + f.karten +
                               ", ungelesen: []})[1];");
        ASSERT_TRUE(r.is_string()) << r;
        EXPECT_TRUE(r.get<std::string>().ends_with("checksums." + f.satz)) << r;
    }

    // A card folder the card log records here that is gone: its card and
    // path, and no count of files it never had here.
    EXPECT_EQ(lauf.js(std::string(PRUEFKARTE) + R"J(
      return zeigen({bytes: 1, dateien: 1, ungeprueft: 0, ungelesen: [],
        karten: [karte('Prod/Ana/Ana_Card 02', 1, 1),
                 karte('Prod/Ana/Ana_Card 01', 0, 0, {fehler: 'Card folder missing – Ana · Card 01 was saved and verified here on 2026-03-07 14:05'})]});)J"),
              json::parse(R"J(["1 of 2 cards needs attention",
        "1 file · 1 B read back and compared with their ASC MHL checksums. A verified entry was added to the ASC MHL history of 1 of 2 cards; nothing else was changed or deleted.",
        [["Problem Prod/Ana/Ana_Card 01", "Card folder missing – Ana · Card 01 was saved and verified here on 2026-03-07 14:05"],
         ["OK Prod/Ana/Ana_Card 02 · 1/1 file"]]])J"));
    bild(lauf, "Laufwerk-pruefen-Kartenordner-fehlt");

    // What the check could not read is neither gone nor missing: a clip
    // folder inside a card, and a file.
    EXPECT_EQ(lauf.js(std::string(PRUEFKARTE) + R"J(
      return zeigen({bytes: 1, dateien: 3, ungeprueft: 0,
        karten: [karte('Prod/Ana/Ana_Card 01', 1, 2, {ungelesen: ['CLIP/A.MOV']}),
                 karte('Prod/Ana/Ana_Card 02', 0, 1, {ungelesen: ['CLIP/B.MOV']})],
        ungelesen: [{ordner: 'Prod/Ana/Ana_Card 01/CLIP', grund: 'zib may not read this folder', problem: true,
                     in_karte: true, fehler: "Folder couldn't be read – the files of its card inside it weren't checked"}]});)J"),
              json::parse(R"J(["2 of 2 cards need attention – 1 folder couldn't be read",
        "3 files · 1 B read back and compared with their ASC MHL checksums. zib could not look inside 1 folder of cards – the files inside it weren't checked. Nothing was changed or deleted.",
        [["Problem Prod/Ana/Ana_Card 01/CLIP · zib could not look inside this folder",
          "Folder couldn't be read – the files of its card inside it weren't checked", "zib may not read this folder"],
         ["Problem Prod/Ana/Ana_Card 01 · 1/2 files", "couldn't be read: CLIP/A.MOV"],
         ["Problem Prod/Ana/Ana_Card 02 · 0/1 file", "couldn't be read: CLIP/B.MOV"]]])J"));
    bild(lauf, "Laufwerk-pruefen-nicht-gelesen-in-Karte");

    // Nothing found, and only a folder that could not be read: no count of
    // cards that are not there.
    EXPECT_EQ(lauf.js(std::string(PRUEFKARTE) + R"J(
      return [zeigen({bytes: 0, dateien: 0, ungeprueft: 0, karten: [], ungelesen: []}),
              zeigen({bytes: 0, dateien: 0, ungeprueft: 0, karten: [],
                      ungelesen: [{ordner: '/media/alice/EDIT/Prod', grund: 'zib may not read this folder', problem: true,
                                   in_karte: false, fehler: "Folder couldn't be read – cards inside it weren't checked"}]})];)J"),
              json::parse(R"J([["No card folders with ASC MHL found here", "Nothing was changed or deleted.", []],
        ["1 folder couldn't be read",
         "zib could not look inside 1 folder – cards inside it weren't checked. Nothing was changed or deleted.",
         [["Problem /media/alice/EDIT/Prod · zib could not look inside this folder",
           "Folder couldn't be read – cards inside it weren't checked", "zib may not read this folder"]]]])J"));
}

TEST(Seite, ANoticeStaysLongEnoughToBeRead) {
    VORSCHAU_STARTEN(lauf);
    const std::string satz =
        "Sound not synced to picture for Anna Card 01: the sync needs a hand-over – turn on “Prepare for Premiere Pro "
        "and DaVinci Resolve” or Final Cut in Settings";
    mitschreiben(lauf);
    // A short one comes 4.5 s after the long one, on the page's own clock:
    // on a loaded machine the test's waits say nothing about the page's time.
    lauf.js("__zib.emit('notice', {message: arguments[0]});"
            "window.__zusammen = null;"
            "setTimeout(() => { toast('Anna · Card 01 verified');"
            "  window.__zusammen = [...$('toast').querySelectorAll('.zeile')].filter((e) => !e.hidden)"
            "    .map((e) => e.textContent); }, 4500);",
            json::array({satz}));
    ASSERT_TRUE(sichtbar(lauf, "#toast"));
    EXPECT_EQ(text(lauf, "#toast"), satz);
    bild(lauf, "Hinweis-lang");
    // The long one still shows when the short one comes, which shows below
    // it without covering it, goes after its 3.2 s and leaves the long one
    // until its own time.
    ASSERT_TRUE(warten_bis([&] { return !lauf.js("return window.__zusammen").is_null(); }, std::chrono::seconds(30)));
    EXPECT_EQ(lauf.js("return window.__zusammen"), json({satz, "Anna · Card 01 verified"}));
    bild(lauf, "Hinweise-zusammen");
    // How long each showed is read off the page's own clock too.
    ASSERT_TRUE(warten_bis([&] { return !sichtbar(lauf, "#toast"); }, std::chrono::seconds(30)));
    const json z = lauf.js("return __toastzeiten.map((e) => [e.text, e.von, e.bis])");
    ASSERT_EQ(z.size(), 2u) << z;
    EXPECT_EQ(z[0][0], satz);
    EXPECT_EQ(z[1][0], "Anna · Card 01 verified");
    const double lang = z[0][2].get<double>() - z[0][1].get<double>();
    const double kurz = z[1][2].get<double>() - z[1][1].get<double>();
    EXPECT_GE(lang, 9000) << "the long sentence showed " << lang << " ms";
    EXPECT_GE(kurz, 3150) << "the short one showed " << kurz << " ms";
    // The short one keeps its own time and is not held for the long one's.
    EXPECT_LT(kurz, lang - 2000) << "the short one was held for the long one: " << z;
}

// Four cards that end within two seconds with every hand-over and the
// sound sync on, each saying what it did, two of them ejected and two
// pulled while their sound syncs, and then a warning: every notice is on
// screen within a second of its moment, the warning above the routine
// words; a card's words share its line; the word of work in progress goes
// when its own result comes, and not with the card's other words; words
// said again show once.
TEST(Seite, NoticesOfCardsThatEndTogetherShowAtTheirMomentAndAWarningFirst) {
    SEITE_STARTEN(lauf);
    mitschreiben(lauf);
    const std::string warnung =
        "Couldn't eject Dora · Card 01 (A004): a program still has files open on it – close them, then eject it from "
        "the desktop";
    lauf.js(R"J(
      window.__gesendet = [];
      const senden = (name, payload, text, karte) => {
        __gesendet.push({text, karte: karte || '', art: payload.art || '', zeit: performance.now()});
        __zib.emit(name, payload);
      };
      const ordner = '/root/.local/share/zib/Final Cut', arbeit = 'tonabgleich';
      ['Anna', 'Ben', 'Cleo', 'Dora'].forEach((op, i) => {
        const karte = `${op} · Card 01`, volume = `A00${i + 1}`;
        const plan = [
          [0, 'card', {id: `fp${i}`, volume, operator: op, card_no: 1, state: 'done', progress: 1,
                       message: '1 file · 2.0 MB · verified on both drives'}, `${karte} verified`],
          [120, 'notice', {message: `FCPXML for ${karte} written`, karte, ordner}],
          [240, 'notice', {message: `1 clip ready for Premiere Pro and DaVinci Resolve: Townhall – ${op} Card 01.xml`, karte}],
          ...(i < 2 ? [[300, 'ejected', {volume, ausgeworfen: true}, `${karte} ejected`]] : []),
          [360, 'notice', {message: `Syncing sound to picture for ${karte} …`, art: 'laeuft', karte, arbeit}],
          // The others are pulled while their sound syncs.
          ...(i < 2 ? [] : [[420, 'ejected', {volume, ausgeworfen: false}, `${karte} removed`]]),
          // Every card's sync says the same words.
          [480, 'notice', {message: '1 clip synced with sound (1 by timecode) · FCPXML written', karte, arbeit, ordner}],
        ];
        for (const [ms, name, payload, text] of plan)
          setTimeout(() => senden(name, payload, text || payload.message, karte), i * 500 + ms);
      });
      setTimeout(() => senden('notice', {message: arguments[0], art: 'warnung', karte: 'Dora · Card 01'}, arguments[0]), 2100);
      for (const ms of [2200, 2300])
        setTimeout(() => senden('notice', {message: 'Backup sync: 4 files · 8.0 MB copied and verified'},
                                'Backup sync: 4 files · 8.0 MB copied and verified'), ms);
    )J",
            json::array({warnung}));
    ASSERT_TRUE(warten_bis([&] { return lauf.js("return __gesendet.length") == 27; }, std::chrono::seconds(30)));
    ASSERT_TRUE(warten_bis([&] { return lauf.js("return __toastzeiten.some((e) => e.text === arguments[0])",
                                                json::array({warnung})) == true; },
                           std::chrono::seconds(30)))
        << "the warning is not on screen: " << toastzeiten(lauf);
    bild(lauf, "Hinweise-vier-Karten-1100");
    fenstergroesse(lauf, 720, 480);
    bild(lauf, "Hinweise-vier-Karten-720");
    fenstergroesse(lauf, 1100, 720);

    // Each said thing was on screen within a second of its sending, read
    // off the page's own clock.
    EXPECT_EQ(zu_spaet(lauf, "__gesendet"), json::array()) << toastzeiten(lauf);
    // The warning on the top line, a warning's own.
    EXPECT_EQ(zeilen_von(lauf, warnung), json::parse("[[0, true]]")) << toastzeiten(lauf);
    // A card's words on its line.
    EXPECT_EQ(lauf.js(R"J(
      return ['Anna', 'Ben', 'Cleo', 'Dora'].filter((op) => !['FCPXML for ', '1 clip ready'].every((anfang) => {
        const e = __toastzeiten.find((t) => t.text.startsWith(anfang) && t.text.includes(op));
        return e && e.mit.includes(`${op} · Card 01 verified`);
      }));)J"),
              json::array())
        << lauf.js("return __toastzeiten.map((e) => [e.text, e.mit])");
    // Every word of work in progress went when its result came, and not
    // before it: also where the card was pulled meanwhile.
    EXPECT_EQ(lauf.js(R"J(
      return __gesendet.filter((g) => g.art === 'laeuft').filter((g) => {
        const ergebnis = __gesendet.find((r) => r.karte === g.karte && r.zeit > g.zeit && r.text.startsWith('1 clip synced'));
        const e = __toastzeiten.find((t) => t.text === g.text), weg = e && __weg.get(e.el);
        return !ergebnis || weg === undefined || weg > ergebnis.zeit + 200 || weg < ergebnis.zeit - 50;
      }).map((g) => g.text);)J"),
              json::array())
        << toastzeiten(lauf);
    EXPECT_EQ(lauf.js("return __gesendet.filter((g) => g.text.endsWith(' removed')).length"), 2);
    // Words said again show once; the same words of four cards are each
    // card's own, once in its line. What wrote an FCPXML offers to show its
    // folder, which the words do not name.
    EXPECT_EQ(lauf.js("return [...new Map(__toastzeiten.filter((e) => e.text.startsWith('Backup sync') ||"
                      "  e.text.startsWith('1 clip synced')).map((e) => [e.el, e.text])).values()]"),
              json({"1 clip synced with sound (1 by timecode) · FCPXML written",
                    "1 clip synced with sound (1 by timecode) · FCPXML written",
                    "1 clip synced with sound (1 by timecode) · FCPXML written",
                    "1 clip synced with sound (1 by timecode) · FCPXML written",
                    "Backup sync: 4 files · 8.0 MB copied and verified"}));
    EXPECT_EQ(lauf.js("return [...new Set(__toastzeiten.filter((e) => e.text.includes('FCPXML')).map((e) =>"
                      "  e.el.querySelector('button.zeigen') && e.el.querySelector('button.zeigen').dataset.ordner))]"),
              json({"/root/.local/share/zib/Final Cut"}));
    // The warning stays its time; nothing else goes before it could be read.
    ASSERT_TRUE(warten_bis([&] { return !sichtbar(lauf, "#toast"); }, std::chrono::seconds(30)));
    const json dauer = lauf.js("return __toastzeiten.filter((e) => e.text === arguments[0]).map((e) => e.bis - e.von)",
                               json::array({warnung}));
    ASSERT_EQ(dauer.size(), 1u);
    EXPECT_GE(dauer[0].get<double>(), 3150) << toastzeiten(lauf);
    jede_lange_genug(lauf, "the notices of four cards");
}

// Where the notice box stands and what it shows: the notices in view and
// those it has no room for, what the button above them says, the lines in
// view that the box cuts, whether it keeps between the header and the
// footer within the lower 40 % of the window, and the page's time.
constexpr const char* KASTEN = R"J(
  window.__kasten = () => {
    const t = $('toast'), r = t.getBoundingClientRect();
    const kopf = document.querySelector('header').getBoundingClientRect().bottom;
    const fuss = document.querySelector('footer').getBoundingClientRect().top;
    const saetze = [...t.querySelectorAll('.satz')];
    const zeigt = (s) => s.getClientRects().length > 0;
    const mehr = t.querySelector('.mehr');
    return {
      imBlick: saetze.filter(zeigt).map((s) => s.textContent),
      dahinter: saetze.filter((s) => !zeigt(s)).map((s) => s.textContent),
      mehr: mehr && !mehr.hidden ? mehr.textContent : '',
      geschnitten: t.classList.contains('offen') ? [] : saetze.filter(zeigt).filter((s) => {
        const z = s.closest('.zeile').getBoundingClientRect();
        return z.top < r.top - 0.5 || z.bottom > r.bottom + 0.5;
      }).map((s) => s.textContent),
      platz: t.hidden || (r.top >= kopf && r.bottom <= fuss && r.top >= innerHeight * 0.6 - 53),
      rollt: t.scrollHeight > t.clientHeight + 1,
      jetzt: performance.now(),
    };
  };)J";

// The box as the screen shows it: two frames drawn since the last change.
json kasten(Fensterlauf& lauf) {
    return lauf.befehl("POST", "/execute/async",
                       {{"script", "const f = arguments[0];"
                                   "requestAnimationFrame(() => requestAnimationFrame(() => f(__kasten())));"},
                        {"args", json::array()}});
}

// The warnings among the notices of a list.
json warnungen(const json& liste) {
    json w = json::array();
    for (const auto& t : liste)
        if (t.get<std::string>().starts_with("Couldn't eject CAM_")) w.push_back(t);
    return w;
}

bool enthaelt(const json& liste, const std::string& text) {
    return std::find(liste.begin(), liste.end(), json(text)) != liste.end();
}

// What the button above the lines says of the notices the box has no room
// for: nothing when it has room for all.
std::string mehr_wort(const json& k) {
    const std::size_t n = k["dahinter"].size();
    if (n == 0) return "";
    const std::string art = warnungen(k["dahinter"]).size() == n ? "warning" : "notice";
    return fmt::format("{} more {}{}", n, art, n == 1 ? "" : "s");
}

// Three long warnings, and then twelve at once, at each size of the window:
// each is in the box the moment it comes, in view or counted on the button
// above the lines, which opens the whole list; the box keeps to the lower
// part of the window and shows whole lines; a warning can be closed, and
// one that is not stays in view for its reading time.
TEST(Seite, EveryWarningIsInTheBoxAtOnceWhichKeepsItsPlaceAndEachCanBeReadAndClosed) {
    SEITE_STARTEN(lauf);
    lauf.js(KASTEN);
    mitschreiben(lauf);
    for (auto [b, h] : {std::pair{1100, 720}, std::pair{720, 480}}) {
        const std::string g = std::to_string(b);
        SCOPED_TRACE(g);
        fenstergroesse(lauf, b, h);
        lauf.js("__toastzeiten.length = 0; __toasts.length = 0;");

        // Three long warnings and two routine words at once.
        json k = lauf.js(R"J(
          for (const v of ['CAM_A', 'CAM_B', 'CAM_C'])
            __zib.emit('notice', {message: `Couldn't eject ${v}: a program still has files open on it – close them, ` +
                                           'then eject it from the desktop; until then the card stays mounted ' +
                                           'and zib does not copy it again', art: 'warnung'});
          __zib.emit('notice', {message: 'Backup sync: 4 files · 8.0 MB copied and verified'});
          __zib.emit('notice', {message: 'Anna · Card 01 verified', karte: 'Anna · Card 01'});
          return __kasten();)J");
        ASSERT_EQ(k["imBlick"].size() + k["dahinter"].size(), 5u) << k;
        k = kasten(lauf);
        EXPECT_TRUE(k["platz"].get<bool>()) << k;
        EXPECT_EQ(k["geschnitten"], json::array()) << k;
        EXPECT_TRUE(warnungen(k["imBlick"]).back().get<std::string>().starts_with("Couldn't eject CAM_C")) << k;
        EXPECT_EQ(k["mehr"], mehr_wort(k)) << k;
        bild(lauf, "Hinweise-lang-" + g);
        // Each closes with its button: the top one in view, three times.
        for (std::size_t n = 3; n > 0; --n) {
            const json vorher = kasten(lauf);
            const std::string oben = warnungen(vorher["imBlick"]).at(0);
            EXPECT_EQ(klick(lauf, "#toast .zeile.warnung:not([hidden]) .zu"), nullptr) << oben;
            const json nachher = lauf.js("return __kasten()");
            EXPECT_EQ(warnungen(nachher["imBlick"]).size() + warnungen(nachher["dahinter"]).size(), n - 1) << nachher;
            EXPECT_FALSE(enthaelt(nachher["imBlick"], oben) || enthaelt(nachher["dahinter"], oben)) << nachher;
        }
        // Closed, they were read as long as the person wanted.
        lauf.js("window.__toastzeiten = __toastzeiten.filter((e) => e.el.isConnected)");

        // Twelve at once.
        k = lauf.js(R"J(
          window.__gesendet = [];
          for (let i = 1; i <= 12; i++) {
            const text = `Couldn't eject CAM_${String(i).padStart(2, '0')}: it is busy`;
            __gesendet.push({text, zeit: performance.now()});
            __zib.emit('notice', {message: text, art: 'warnung'});
          }
          return __kasten();)J");
        // All twelve in the box the moment they came, none waiting outside.
        EXPECT_EQ(warnungen(k["imBlick"]).size() + warnungen(k["dahinter"]).size(), 12u) << k;
        k = kasten(lauf);
        EXPECT_TRUE(k["platz"].get<bool>()) << k;
        EXPECT_EQ(k["geschnitten"], json::array()) << k;
        EXPECT_TRUE(enthaelt(k["imBlick"], "Couldn't eject CAM_12: it is busy")) << k;
        ASSERT_FALSE(k["dahinter"].empty()) << "twelve warnings fit: " << k;
        EXPECT_EQ(k["mehr"], mehr_wort(k)) << k;
        bild(lauf, "Hinweise-zwoelf-" + g);
        // Opened, the whole list scrolls in the same place.
        EXPECT_EQ(klick(lauf, "#toast .mehr"), nullptr);
        json offen = kasten(lauf);
        EXPECT_EQ(offen["dahinter"], json::array()) << offen;
        EXPECT_EQ(offen["mehr"], "Show fewer") << offen;
        EXPECT_TRUE(offen["platz"].get<bool>()) << offen;
        EXPECT_TRUE(offen["rollt"].get<bool>()) << offen;
        bild(lauf, "Hinweise-zwoelf-offen-" + g);
        EXPECT_EQ(klick(lauf, "#toast .mehr"), nullptr);
        EXPECT_FALSE(kasten(lauf)["dahinter"].empty());

        // Each in view for its reading time, on the page's own clock, until
        // the box is empty.
        ASSERT_TRUE(warten_bis([&] { return lauf.js("return $('toast').hidden") == true; }, std::chrono::seconds(90)))
            << kasten(lauf);
        EXPECT_EQ(lauf.js(R"J(
          return __gesendet.map((g) => {
            const da = __toastzeiten.filter((e) => e.text === g.text);
            const ms = da.reduce((s, e) => s + (e.bis ?? performance.now()) - e.von, 0);
            return ms >= toastDauer(g.text) - 50 ? '' : `${g.text}: ${Math.round(ms)} ms`;
          }).filter((f) => f);)J"),
                  json::array())
            << toastzeiten(lauf);
        jede_lange_genug(lauf, "twelve warnings at " + g);
    }
    fenstergroesse(lauf, 1100, 720);
}

// ---- Cards in the real window ----------------------------------------------------------

const Fensteroptionen mit_medien{.eigene_medien = true};

// What the box shows of each routine line: the cards whose words it holds
// (a line of one card's words holds one), and whether the box is scrolled
// or cut by a line taller than it; where each shown tile's text and the
// settings drawer lie against the box.
constexpr const char* KASTEN_LAGE = R"J(
  window.__lage = () => {
    const t = $('toast'), b = t.getBoundingClientRect();
    const schneidet = (r) => !t.hidden && r.width > 0 && r.height > 0 &&
      r.left < b.right - 0.5 && b.left < r.right - 0.5 && r.top < b.bottom - 0.5 && b.top < r.bottom - 0.5;
    // What of a tile's text shows: inside the main area's own box.
    const m = $('haupt').getBoundingClientRect();
    const zu = [];
    for (const e of document.querySelectorAll('#grid .tile .title, #grid .tile .msg, #grid .tile .label')) {
      const r = e.getBoundingClientRect();
      const sichtbar = new DOMRect(r.left, Math.max(r.top, m.top), r.width,
                                   Math.min(r.bottom, m.bottom) - Math.max(r.top, m.top));
      if (sichtbar.height > 0 && schneidet(sichtbar)) zu.push(e.textContent);
    }
    const d = $('drawer');
    return {
      zeilenKarten: [...t.querySelectorAll(':scope > .routine > .zeile:not([hidden])')].map((z) =>
        [...new Set([...z.querySelectorAll('.satz')].map((s) => s.zibToast.karte))]),
      rollt: t.scrollHeight > t.clientHeight + 1,
      kachelnUnter: zu,
      schubladeUnter: !d.hidden && d.classList.contains('offen') && schneidet(d.getBoundingClientRect()),
      hauptEnde: m.bottom, kastenOben: t.hidden ? null : b.top,
    };
  };)J";

json lage(Fensterlauf& lauf) {
    return lauf.befehl("POST", "/execute/async",
                       {{"script", "const f = arguments[0];"
                                   "requestAnimationFrame(() => requestAnimationFrame(() => f(__lage())));"},
                        {"args", json::array()}});
}

// Ten cards that end together, each saying what it did, with the tiles of
// the production under the box, and two warnings among them, at each size
// of the window: every card's words keep a line of their own, the lines in
// view are whole and what has no room is counted, also once the warnings
// are closed; no tile's text lies under the box, and with the settings open
// the box keeps beside the drawer, clear of its fields and its button.
TEST(Seite, TheWordsOfTenCardsKeepTheirOwnLinesWholeAndTheBoxCoversNoTileNorTheDrawer) {
    SEITE_STARTEN(lauf, mit_medien);
    ASSERT_FALSE(lauf.karte("EDIT", 32 << 20).empty() || lauf.karte("BACKUP", 32 << 20).empty());
    projekt_bereit(lauf, "Townhall", {Fensterlauf::innen("BACKUP")});
    lauf.js(KASTEN);
    lauf.js(KASTEN_LAGE);
    mitschreiben(lauf);
    for (auto [b, h] : {std::pair{1100, 720}, std::pair{720, 480}}) {
        const std::string g = std::to_string(b);
        SCOPED_TRACE(g);
        fenstergroesse(lauf, b, h);
        // Each card's tile goes verified, then its hand-overs say what they
        // did; two cards could not be ejected.
        lauf.js(R"J(
          for (const s of toastSaetze()) toastWeg(s);
          const namen = ['Anna', 'Ben', 'Cleo', 'Dora', 'Emil', 'Fritz', 'Greta', 'Hanna', 'Ida', 'Jonas'];
          namen.forEach((op, i) => {
            const karte = `${op} · Card 01`, id = `${arguments[0]}-${i}`;
            __zib.emit('card', {id, volume: `CAM_${i}`, operator: op, card_no: 1, state: 'done', progress: 1,
                                message: '12 files · 4.2 GB · verified on both drives'});
            __zib.emit('notice', {message: `FCPXML for ${karte} written`, karte});
            __zib.emit('notice', {message: `12 clips ready for Premiere Pro and DaVinci Resolve: Townhall – ${op} Card 01.xml`, karte});
            if (i === 3 || i === 7)
              __zib.emit('notice', {message: `Couldn't eject CAM_${i} (${karte}): a program still has files open on it`,
                                    art: 'warnung', karte});
          });)J",
                json::array({g}));
        json k = kasten(lauf), l = lage(lauf);
        EXPECT_EQ(k["imBlick"].size() + k["dahinter"].size(), 32u) << k;
        EXPECT_TRUE(k["platz"].get<bool>()) << k;
        EXPECT_EQ(k["geschnitten"], json::array()) << k;
        EXPECT_EQ(k["mehr"], mehr_wort(k)) << k;
        EXPECT_FALSE(k["rollt"].get<bool>()) << k;
        for (const auto& karten : l["zeilenKarten"]) EXPECT_EQ(karten.size(), 1u) << l;
        EXPECT_EQ(l["kachelnUnter"], json::array()) << l;
        EXPECT_LE(l["hauptEnde"].get<double>(), l["kastenOben"].get<double>() + 0.5) << l;
        bild(lauf, "Hinweise-zehn-Karten-" + g);

        // The warnings closed: the routine lines, still whole.
        while (sichtbar(lauf, "#toast .zeile.warnung:not([hidden]) .zu"))
            ASSERT_EQ(klick(lauf, "#toast .zeile.warnung:not([hidden]) .zu"), nullptr);
        k = kasten(lauf);
        l = lage(lauf);
        EXPECT_EQ(k["imBlick"].size() + k["dahinter"].size(), 30u) << k;
        EXPECT_EQ(k["geschnitten"], json::array()) << k;
        EXPECT_EQ(k["mehr"], mehr_wort(k)) << k;
        EXPECT_FALSE(k["rollt"].get<bool>()) << k;
        for (const auto& karten : l["zeilenKarten"]) EXPECT_EQ(karten.size(), 1u) << l;
        EXPECT_EQ(l["kachelnUnter"], json::array()) << l;
        bild(lauf, "Hinweise-zehn-Karten-ohne-Warnungen-" + g);

        // The settings open, the folder structure's preview at the
        // drawer's foot: the box keeps beside the drawer.
        klick(lauf, "#settingsBtn");
        ASSERT_TRUE(liegt_still(lauf, "#drawerSave"));
        lauf.js("document.querySelector('#drawer .ordner-vorschau').scrollIntoView({block: 'end'})");
        lauf.js("__zib.emit('notice', {message: 'Backup sync: 4 files · 8.0 MB copied and verified'})");
        l = lage(lauf);
        EXPECT_FALSE(l["schubladeUnter"].get<bool>()) << l;
        EXPECT_TRUE(kasten(lauf)["platz"].get<bool>());
        bild(lauf, "Hinweise-neben-Einstellungen-" + g);
        klick(lauf, "#drawerClose");

        // Nothing left in the box: the main area reaches the footer again.
        lauf.js("for (const s of toastSaetze()) toastWeg(s);");
        ASSERT_TRUE(warten_bis([&] { return lauf.js("return $('toast').hidden") == true; }));
        l = lage(lauf);
        EXPECT_EQ(l["hauptEnde"], lauf.js("return $('fuss').getBoundingClientRect().top")) << l;
        lauf.js("for (const [id, t] of cards) if (!t.history) cards.delete(id); render();");
    }
    fenstergroesse(lauf, 1100, 720);
}

// The whole list open, and a warning comes: wherever the list was
// scrolled to, the new warning is brought into its view, three times. One
// warning taller than the box scrolls in it and is counted as nothing more;
// beside it a second warning is counted.
TEST(Seite, AWarningThatComesWhileTheListIsOpenIsBroughtIntoViewAndATallOneIsNoMore) {
    SEITE_STARTEN(lauf);
    lauf.js(KASTEN);
    mitschreiben(lauf);
    for (auto [b, h] : {std::pair{1100, 720}, std::pair{720, 480}}) {
        const std::string g = std::to_string(b);
        SCOPED_TRACE(g);
        fenstergroesse(lauf, b, h);
        lauf.js(R"J(
          for (let i = 1; i <= 12; i++)
            __zib.emit('notice', {message: `Couldn't eject CAM_${String(i).padStart(2, '0')}: it is busy`, art: 'warnung'});
          for (let i = 1; i <= 4; i++)
            __zib.emit('notice', {message: `Cam${i} · Card 01 verified`, karte: `Cam${i} · Card 01`});)J");
        ASSERT_EQ(klick(lauf, "#toast .mehr"), nullptr);
        ASSERT_EQ(kasten(lauf)["mehr"], "Show fewer");
        int n = 13;
        for (const char* wo : {"0", "t.scrollHeight / 2", "t.scrollHeight"}) {
            SCOPED_TRACE(wo);
            const std::string text = fmt::format("Couldn't eject CAM_{}: it is busy", n++);
            json r = lauf.befehl(
                "POST", "/execute/async",
                {{"script", std::string("const t = $('toast'); t.scrollTop = ") + wo + ";"
                            "const f = arguments[1];"
                            "__zib.emit('notice', {message: arguments[0], art: 'warnung'});"
                            "requestAnimationFrame(() => requestAnimationFrame(() => {"
                            "  const b = t.getBoundingClientRect();"
                            "  const s = [...t.querySelectorAll('.satz')].find((e) => e.textContent === arguments[0]);"
                            "  const z = s.closest('.zeile').getBoundingClientRect();"
                            "  f({imBlick: z.top >= b.top - 0.5 && z.bottom <= b.bottom + 0.5,"
                            "     offen: t.classList.contains('offen'), mehr: t.querySelector('.mehr').textContent}); }));"},
                 {"args", json::array({text})}});
            EXPECT_EQ(r, json({{"imBlick", true}, {"offen", true}, {"mehr", "Show fewer"}})) << r;
        }
        bild(lauf, "Hinweise-offen-neue-Warnung-" + g);
        ASSERT_EQ(klick(lauf, "#toast .mehr"), nullptr);
        lauf.js("for (const s of toastSaetze()) toastWeg(s);");

        // One warning taller than the box: in view, scrolling in it, with
        // its close button, and no button that counts nothing.
        std::string lang = "Couldn't write to BACKUP_HDD: ";
        for (int i = 0; lang.size() < 2400; ++i) lang += fmt::format("/media/BACKUP_HDD/Townhall/Day {:02}/A{:03}.MXF, ", i / 20 + 1, i);
        lauf.js("__zib.emit('notice', {message: arguments[0], art: 'warnung'})", json::array({lang}));
        json k = kasten(lauf);
        EXPECT_EQ(k["imBlick"], json::array({lang})) << k;
        EXPECT_EQ(k["mehr"], "") << k;
        EXPECT_TRUE(k["rollt"].get<bool>()) << k;
        EXPECT_TRUE(k["platz"].get<bool>()) << k;
        EXPECT_TRUE(sichtbar(lauf, "#toast .zeile.warnung .zu"));
        bild(lauf, "Hinweis-hoeher-als-der-Kasten-" + g);
        // A second warning beside it is counted: one more.
        lauf.js("__zib.emit('notice', {message: 'Couldn\\'t eject CAM_99: it is busy', art: 'warnung'})");
        k = kasten(lauf);
        EXPECT_EQ(k["mehr"], "1 more warning") << k;
        lauf.js("for (const s of toastSaetze()) toastWeg(s);");
    }
    fenstergroesse(lauf, 1100, 720);
}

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
    int bisher = 0;
    for (const auto& z : zustaende)
        if (z[0] == "copying") {
            kopiert = true;
            EXPECT_EQ(z[1], "Copying");
            EXPECT_TRUE(std::regex_match(z[2].get<std::string>(), std::regex("[0-9]{1,3} %"))) << z;
            // The tile never goes back.
            const int prozent = std::atoi(z[2].get<std::string>().c_str());
            EXPECT_GE(prozent, bisher) << zustaende;
            bisher = prozent;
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

// A sound recorder's broadcast-wave file: a bext chunk naming the recorder,
// and no serial number anywhere.
std::string rekorder_wav(const std::string& hersteller) {
    const auto le32 = [](std::size_t v) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        return s;
    };
    std::string bext(602, '\0');
    bext.replace(256, hersteller.size(), hersteller);
    return "RIFF" + le32(4 + 8 + bext.size()) + "WAVE" + "bext" + le32(bext.size()) + bext;
}

TEST(Seite, ARecorderWithoutSerialNumberIsAskedAboutAsARecorder) {
    SEITE_STARTEN(lauf, mit_medien);
    ASSERT_FALSE(lauf.karte("EDIT", 64 << 20).empty() || lauf.karte("BACKUP", 64 << 20).empty());
    projekt_bereit(lauf, "Townhall", {Fensterlauf::innen("BACKUP")});
    mitschreiben(lauf);
    ASSERT_FALSE(lauf.einstecken("F8N", 4 << 20, [](const fs::path& p) {
                         test::schreiben(p / "F8n" / "240517_001.WAV", rekorder_wav("ZOOM F8n"));
                     }).empty());
    ASSERT_TRUE(warten_auf(lauf, "#assign"));
    EXPECT_EQ(text(lauf, "#assignEyebrow"), "New audio recorder detected");
    EXPECT_EQ(text(lauf, "#assignLabel"), "ZOOM F8n · no serial number");
    EXPECT_EQ(text(lauf, "#assignFrage"), "Who records sound with this recorder?");
    EXPECT_EQ(text(lauf, "#assignHinweis"),
              "This recorder writes no serial number, so zib can't tell two recorders of this model apart. zib "
              "remembers the name for cards that look like this one – check the name on each card.");
    bild(lauf, "Neuer-Rekorder-ohne-Seriennummer");

    // Named, its card is saved like any other.
    benennen(lauf, "Tove");
    ASSERT_TRUE(toast_kam(lauf, "Tove · Card 01 verified")) << toasts(lauf);
    EXPECT_FALSE(sichtbar(lauf, "#assign"));
}

// A card whose every proof was written but one of whose names no hash list
// can hold warns in those words, not as a missing hash list.
TEST(Seite, ACardThatWarnsWithItsProofWrittenSaysWhatItWarnsOf) {
    SEITE_STARTEN(lauf, mit_medien);
    const fs::path edit = lauf.karte("EDIT", 64 << 20);
    ASSERT_FALSE(edit.empty() || lauf.karte("BACKUP", 64 << 20).empty());
    projekt_bereit(lauf, "Townhall", {Fensterlauf::innen("BACKUP")});
    mitschreiben(lauf);
    ASSERT_FALSE(kamerakarte(lauf, "A001", "100234", 2 << 20, 1, {"bad\xff.MXF"}).empty());
    ASSERT_TRUE(warten_auf(lauf, "#assign"));
    benennen(lauf, "Anna");
    ASSERT_TRUE(toast_kam(lauf, "Anna · Card 01 verified – see the warning on its tile")) << toasts(lauf);

    const std::string kachel = "#grid .tile.warn";
    ASSERT_TRUE(warten_auf(lauf, kachel));
    EXPECT_EQ(text(lauf, kachel + " .label"), "Verified · see warning");
    // Its last word, once its hand-overs are done.
    std::string msg;
    EXPECT_TRUE(warten_bis([&] {
        msg = text(lauf, kachel + " .msg");
        return msg.ends_with(" · verified on both drives · 1 file not in the ASC MHL, which cannot hold its name: "
                             "XDROOT/Clip/bad\uFFFD.MXF");
    })) << msg;
    EXPECT_EQ(msg.find("missing"), std::string::npos) << msg;
    EXPECT_EQ(json(toasts(lauf)).dump().find("ASC MHL"), std::string::npos) << toasts(lauf);
    // The proof is there.
    const fs::path k = edit / "Townhall" / "Anna" / "Anna_Card 01";
    EXPECT_TRUE(fs::exists(k / "ascmhl" / "ascmhl_chain.xml"));
    EXPECT_TRUE(fs::exists(k.parent_path() / "Anna_Card 01 certificate.html"));
    bild(lauf, "Kachel-Warnung-ohne-fehlenden-Beweis");
}

// With the settings as they come (sound sync on, no hand-over), the first
// card with picture and sound to pair says once why its sound is not synced
// and where to change that, as advice on a routine line, long enough to
// read; the next card of the production does not say it again.
TEST(Seite, WithoutAHandOverAProductionIsToldOnceThatItsSoundIsNotSynced) {
    SEITE_STARTEN(lauf, mit_medien);
    ASSERT_FALSE(lauf.karte("EDIT", 64 << 20).empty() || lauf.karte("BACKUP", 64 << 20).empty());
    projekt_bereit(lauf, "Townhall", {Fensterlauf::innen("BACKUP")});
    // A new project syncs sound to picture, with neither hand-over on.
    ASSERT_EQ(lauf.js("return [state.config.ton_sync, state.config.schnitt_xml, state.config.final_cut]"),
              json({true, false, false}));
    mitschreiben(lauf);
    // Picture and sound on one card.
    ASSERT_FALSE(kamerakarte(lauf, "A001", "100234", 2 << 20, 1, {"TON_01.WAV"}).empty());
    ASSERT_TRUE(warten_auf(lauf, "#assign"));
    benennen(lauf, "Anna");
    ASSERT_TRUE(toast_kam(lauf, "Anna · Card 01 verified")) << toasts(lauf);
    // The card named as its tile names it.
    const std::string satz =
        "Sound not synced to picture for Anna · Card 01: the sync needs a hand-over – turn on “Prepare for Premiere Pro "
        "and DaVinci Resolve” or Final Cut in Settings";
    ASSERT_TRUE(toast_kam(lauf, satz)) << toasts(lauf);
    EXPECT_EQ(zeilen_von(lauf, satz).at(0).at(1), false) << "the advice is said as a warning";
    bild(lauf, "Tonabgleich-ausgelassen-1100");
    fenstergroesse(lauf, 720, 480);
    bild(lauf, "Tonabgleich-ausgelassen-720");
    fenstergroesse(lauf, 1100, 720);

    // The next card of the camera: verified, and not told again.
    ASSERT_FALSE(kamerakarte(lauf, "A002", "100234", 2 << 20, 2, {"TON_02.WAV"}).empty());
    ASSERT_TRUE(toast_kam(lauf, "Anna · Card 02 verified")) << toasts(lauf);
    auto gesagt = [&] {
        return lauf.js("return __toasts.filter((t) => t.startsWith('Sound not synced')).length").get<int>();
    };
    EXPECT_FALSE(warten_bis([&] { return gesagt() > 1; }, std::chrono::seconds(5))) << toasts(lauf);
    EXPECT_EQ(gesagt(), 1) << toasts(lauf);
    jede_lange_genug(lauf, "the advice and the cards' words");
}

// The same advice is not given again once zib is started again: the next
// card of the production, in a zib started on the same state files, is
// verified without it.
TEST(Seite, TheSoundSyncAdviceIsNotGivenAgainAfterARestart) {
    test::TempDir zustand;
    const fs::path app_daten = fs::path(ZIB_APP_ID);
    const std::string satz =
        "Sound not synced to picture for Anna · Card 01: the sync needs a hand-over – turn on “Prepare for Premiere Pro "
        "and DaVinci Resolve” or Final Cut in Settings";
    {
        SEITE_STARTEN(lauf, mit_medien);
        ASSERT_FALSE(lauf.karte("EDIT", 64 << 20).empty() || lauf.karte("BACKUP", 64 << 20).empty());
        projekt_bereit(lauf, "Townhall", {Fensterlauf::innen("BACKUP")});
        mitschreiben(lauf);
        ASSERT_FALSE(kamerakarte(lauf, "A001", "100234", 2 << 20, 1, {"TON_01.WAV"}).empty());
        ASSERT_TRUE(warten_auf(lauf, "#assign"));
        benennen(lauf, "Anna");
        ASSERT_TRUE(toast_kam(lauf, satz)) << toasts(lauf);
        // zib ends; what it keeps is its state files.
        for (const char* datei : {"config.json", "log.json", "registry.json"})
            fs::copy_file(lauf.daten / app_daten / datei, zustand / datei);
    }
    SEITE_STARTEN(lauf, Fensteroptionen{.eigene_medien = true, .vor_start = [&](Fensterlauf& l) {
                                            l.karte("EDIT", 64 << 20);
                                            l.karte("BACKUP", 64 << 20);
                                            fs::create_directories(l.daten / app_daten);
                                            for (const auto& e : fs::directory_iterator(zustand.path()))
                                                fs::copy_file(e.path(), l.daten / app_daten / e.path().filename());
                                        }});
    ASSERT_TRUE(warten_auf(lauf, "#projects"));
    ASSERT_EQ(lauf.invoke("projekt_oeffnen", {{"name", "Townhall"}})["ok"], true);
    lauf.befehl("POST", "/execute/async",
                {{"script", "const fertig = arguments[0]; projektGeoeffnet().then(() => fertig(true));"},
                 {"args", json::array()}});
    ASSERT_TRUE(warten_auf(lauf, "#drawer"));
    ASSERT_TRUE(liegt_still(lauf, "#drawerSave"));
    EXPECT_EQ(klick(lauf, "#drawerSave"), nullptr);
    ASSERT_TRUE(warten_bis([&] { return lauf.js("return state.bestaetigt") == true; }));
    mitschreiben(lauf);
    // The camera's next card, picture and sound again; its operator known.
    ASSERT_FALSE(kamerakarte(lauf, "A002", "100234", 2 << 20, 2, {"TON_02.WAV"}).empty());
    ASSERT_TRUE(toast_kam(lauf, "Anna · Card 02 verified")) << toasts(lauf);
    auto gesagt = [&] {
        return lauf.js("return __toasts.filter((t) => t.startsWith('Sound not synced')).length").get<int>();
    };
    EXPECT_FALSE(warten_bis([&] { return gesagt() > 0; }, std::chrono::seconds(5))) << toasts(lauf);
    EXPECT_EQ(gesagt(), 0) << toasts(lauf);
    beide_groessen(lauf, "tonabgleich-nach-neustart");
}

TEST(Seite, ACardPulledDuringItsCopySaysSoOnItsTile) {
    SEITE_STARTEN(lauf, mit_medien);
    const fs::path edit = lauf.karte("EDIT", 320 << 20);
    ASSERT_FALSE(edit.empty() || lauf.karte("BACKUP", 320 << 20).empty());
    projekt_bereit(lauf, "Townhall", {Fensterlauf::innen("BACKUP")});
    // The camera is known, so the copy starts as soon as the card is in.
    ASSERT_FALSE(kamerakarte(lauf, "A000", "100234", 1 << 20, 3).empty());
    ASSERT_TRUE(warten_auf(lauf, "#assign"));
    benennen(lauf, "Anna");
    mitschreiben(lauf);
    ASSERT_TRUE(warten_bis([&] { return lauf.js("return [...cards.values()].some((t) => t.state === 'done')") == true; },
                           std::chrono::seconds(30)));
    lauf.ziehen("A000");

    // Many clips, so that the copy is still under way when the card goes.
    constexpr int CLIPS = 100;
    ASSERT_FALSE(lauf.einstecken("A001", (CLIPS * 2 + 4) << 20, [&](const fs::path& p) {
                         test::schreiben(p / "XDROOT" / "Clip" / "C0000.xml",
                                         "<Device modelName=\"PXW-FX9\" serialNumber=\"100234\"/>");
                         for (int i = 1; i <= CLIPS; ++i) {
                             char name[16];
                             std::snprintf(name, sizeof name, "C%04d.MXF", i);
                             test::schreiben(p / "XDROOT" / "Clip" / name, test::zufall(2 << 20, 40 + unsigned(i)));
                         }
                     })
                     .empty());
    const fs::path ziel = edit / "Townhall" / "Anna" / "Anna_Card 02" / "XDROOT" / "Clip";
    // Pulled the moment its second clip lands on the main drive.
    const auto frist = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(ziel / "C0002.MXF") && std::chrono::steady_clock::now() < frist)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(fs::exists(ziel / "C0002.MXF"));
    lauf.ziehen("A001");
    const std::string satz = "The card was removed during the copy – insert it again to resume";
    ASSERT_TRUE(warten_bis([&] {
        return lauf.js("return [...cards.values()].some((t) => t.state === 'error' && t.message === arguments[0])",
                       json::array({satz})) == true;
    }, std::chrono::seconds(30)))
        << lauf.js("return [...cards.values()].map((t) => [t.state, t.message])");
    EXPECT_EQ(lauf.js("return [...document.querySelectorAll('#grid .tile.error')].map((e) =>"
                      "  [e.querySelector('.label').textContent, e.querySelector('.msg').textContent])"),
              json::array({json::array({"Error", satz})}));
    // The card log keeps what broke off; the page's tile of the card later
    // says it as this one did.
    json eintraege = lauf.js("return state.entries.filter((e) => e.status && e.status.Fehler).map((e) => e.status.Fehler)");
    ASSERT_EQ(eintraege.size(), 1u) << eintraege;
    EXPECT_EQ(eintraege[0].get<std::string>(), satz);
    const json log = json::parse(test::lesen(lauf.daten / ZIB_APP_ID / "log.json"));
    std::vector<std::string> gespeichert;
    for (const auto& e : log["entries"])
        if (e["status"].is_object()) gespeichert.push_back(e["status"]["Fehler"]);
    ASSERT_EQ(gespeichert.size(), 1u) << log;
    EXPECT_NE(gespeichert[0], satz);
    bild(lauf, "Karte-gezogen");
}

// What each tile and the card log show: a card mounted under a name that
// begins with a dot is saved whole; a card that a read-only backup drive
// refused keeps its number through every retry from its tile and leaves one
// entry; a card that holds only links is never called saved.
TEST(Seite, AHiddenNamedCardARetriedCardAndACardOfLinksSayWhatHappened) {
    SEITE_STARTEN(lauf, mit_medien);
    const fs::path edit = lauf.karte("EDIT", 64 << 20);
    const fs::path backup = lauf.karte("BACKUP", 64 << 20);
    ASSERT_FALSE(edit.empty() || backup.empty());
    projekt_bereit(lauf, "Townhall", {Fensterlauf::innen("BACKUP")});
    mitschreiben(lauf);
    auto kacheln = [&] {
        return lauf.js("return [...document.querySelectorAll('#grid .tile')].map((e) =>"
                       "  [e.className.split(' ')[1], e.querySelector('.title').textContent,"
                       "   e.querySelector('.msg').textContent])");
    };

    ASSERT_FALSE(kamerakarte(lauf, ".CARD", "100234", 4 << 20, 1).empty());
    ASSERT_TRUE(warten_auf(lauf, "#assign"));
    benennen(lauf, "Anna");
    ASSERT_TRUE(toast_kam(lauf, "Anna · Card 01 verified")) << toasts(lauf);
    EXPECT_TRUE(text(lauf, "#grid .tile.done .msg").starts_with("2 files · 4.2 MB · verified on both drives"))
        << kacheln();
    for (const auto& ziel : {edit, backup})
        EXPECT_TRUE(test::lesen(ziel / "Townhall/Anna/Anna_Card 01/XDROOT/Clip/C0001.MXF") ==
                    test::zufall(4 << 20, 1));

    // The backup drive takes nothing: tried from the tile again and again,
    // the card stays Card 02.
    ASSERT_EQ(::mount(nullptr, backup.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
    const std::string satz = "Couldn't write to BACKUP: it is read-only – make it writable, then choose Retry";
    auto fehler_zahl = [&] {
        return lauf.js("return window.__kacheln.filter((k) => k[0] === 'error').length").get<int>();
    };
    ASSERT_FALSE(kamerakarte(lauf, "A002", "100234", 3 << 20, 2).empty());
    for (int versuch = 1; versuch <= 3; ++versuch) {
        SCOPED_TRACE(versuch);
        if (versuch > 1) {
            EXPECT_EQ(klick(lauf, "#grid .tile.error button.retry"), nullptr);
        }
        ASSERT_TRUE(warten_bis([&] { return fehler_zahl() == versuch; }, std::chrono::seconds(30))) << kacheln();
        EXPECT_EQ(lauf.js("return window.__kacheln.filter((k) => k[0] === 'error').pop()[3]"), "Anna · Card 02");
        EXPECT_EQ(text(lauf, "#grid .tile.error .msg"), satz);
    }
    bild(lauf, "Karte-Laufwerk-nimmt-nichts");
    ASSERT_EQ(::mount(nullptr, backup.c_str(), nullptr, MS_REMOUNT, nullptr), 0) << std::strerror(errno);
    EXPECT_EQ(klick(lauf, "#grid .tile.error button.retry"), nullptr);
    ASSERT_TRUE(toast_kam(lauf, "Anna · Card 02 verified")) << toasts(lauf);
    ASSERT_TRUE(warten_bis([&] { return lauf.js("return state.entries.length") == 2; })) << lauf.js("return state.entries");
    EXPECT_EQ(lauf.js("return state.entries.map((e) => [e.card_no, e.status])"),
              json::parse(R"([[1, "Verifiziert"], [2, "Verifiziert"]])"));

    // A card of links: nothing of it could be copied, and its tile says so.
    ASSERT_FALSE(lauf.einstecken("A003", 1 << 20, [](const fs::path& p) {
                         fs::create_directories(p / "XDROOT" / "Clip");
                         fs::create_symlink("/srv/clips/C0001.MXF", p / "XDROOT" / "Clip" / "C0001.MXF");
                     })
                     .empty());
    ASSERT_TRUE(warten_auf(lauf, "#assign"));
    benennen(lauf, "Ben");
    const std::string nichts =
        "Nothing could be copied – A003 holds only links or special files, which zib does not copy: "
        "XDROOT/Clip/C0001.MXF";
    ASSERT_TRUE(warten_bis([&] { return text(lauf, "#grid .tile.error .msg") == nichts; }, std::chrono::seconds(30)))
        << kacheln();
    EXPECT_EQ(text(lauf, "#grid .tile.error .title"), "Ben · Card 01");
    EXPECT_EQ(text(lauf, "#grid .tile.error .label"), "Error");
    bild(lauf, "Karte-nur-Verweise-1100");

    // A freshly formatted card: nothing to save, and its tile says so; it
    // is nobody's card yet, has no number and nothing to retry.
    ASSERT_FALSE(lauf.einstecken("LEER", 1 << 20, [](const fs::path& p) {
                         fs::create_directories(p / "XDROOT" / "Clip");
                     })
                     .empty());
    const std::string leer = "Nothing to save – LEER is empty";
    ASSERT_TRUE(warten_bis(
        [&] {
            return lauf.js("return [...document.querySelectorAll('#grid .tile.error .msg')].some((e) =>"
                           "  e.textContent === arguments[0])",
                           json::array({leer})) == true;
        },
        std::chrono::seconds(30)))
        << kacheln();
    const json leere_kachel = lauf.js(
        "const e = [...document.querySelectorAll('#grid .tile.error')].find((t) =>"
        "  t.querySelector('.msg').textContent.startsWith('Nothing to save'));"
        "return [e.querySelector('.label').textContent, e.querySelector('.title').textContent,"
        "        !!e.querySelector('button')]");
    EXPECT_EQ(leere_kachel, json::array({"Error", "LEER", false}));
    // Beside the card of links, which has no file either: two cards.
    EXPECT_EQ(lauf.js("return [...document.querySelectorAll('#grid .tile.error .title')].map((e) => e.textContent)"),
              json::array({"LEER", "Ben · Card 01"}));
    EXPECT_FALSE(sichtbar(lauf, "#assign"));
    bild(lauf, "Karte-leer-1100");
    fenstergroesse(lauf, 720, 480);
    bild(lauf, "Karte-leer-720");
    fenstergroesse(lauf, 1100, 720);

    // A folder whose name begins with a dot and a blank, added: its tile and
    // its notice name it as its card folder is named, with no number.
    const fs::path roll = lauf.tmp / ". Roll";
    test::schreiben(roll / "Szene 12" / "take1.wav", test::zufall(30000, 7));
    test::schreiben(roll / "notes.txt", "Szene 12, Take 3");
    EXPECT_EQ(lauf.invoke("ordner_sichern", {{"pfade", {roll.string()}}}), json({{"ok", true}, {"value", nullptr}}));
    ASSERT_TRUE(toast_kam(lauf, "Roll verified")) << toasts(lauf);
    const std::string gesichert = "2 files · 30.0 KB · verified on both drives";
    ASSERT_TRUE(warten_bis([&] {
        for (const auto& k : kacheln())
            if (k == json::array({"done", "Roll", gesichert})) return true;
        return false;
    })) << kacheln();
    for (const auto& ziel : {edit, backup}) EXPECT_EQ(test::lesen(ziel / "Townhall/Roll/notes.txt"), "Szene 12, Take 3");
    bild(lauf, "Karte-Ordner-mit-Punkt-1100");

    // Opened again, the card log shows one tile per card: each card under
    // its number, the one of links as failed, the folder by its name alone.
    lauf.befehl("POST", "/execute/async",
                {{"script", "const fertig = arguments[0]; projektGeoeffnet().then(() => fertig(true));"},
                 {"args", json::array()}});
    const json verlauf = kacheln();
    ASSERT_EQ(verlauf.size(), 4u) << verlauf;
    EXPECT_EQ(verlauf[0][0], "done");
    EXPECT_EQ(verlauf[0][1], "Roll");
    EXPECT_EQ(verlauf[1], json::array({"error", "Ben · Card 01", nichts}));
    EXPECT_EQ(verlauf[2][0], "done");
    EXPECT_EQ(verlauf[2][1], "Anna · Card 02");
    EXPECT_EQ(verlauf[3][0], "done");
    EXPECT_EQ(verlauf[3][1], "Anna · Card 01");
    fenstergroesse(lauf, 720, 480);
    bild(lauf, "Karten-Verlauf-720");
}

TEST(Seite, QuestionsThatComeTogetherAreAskedOneAfterTheOther) {
    SEITE_STARTEN(lauf, mit_medien);
    const fs::path edit = lauf.karte("EDIT", 96 << 20);
    ASSERT_FALSE(edit.empty() || lauf.karte("BACKUP", 96 << 20).empty());
    projekt_bereit(lauf, "Gala", {Fensterlauf::innen("BACKUP")});
    mitschreiben(lauf);

    // Two new cameras at once: one naming dialog, the other waits for it.
    // (Clips of different sizes: two cards whose file lists match in names
    // and sizes share one fingerprint.)
    ASSERT_FALSE(kamerakarte(lauf, "CAM_A", "1001", 4 << 20, 1).empty());
    ASSERT_FALSE(kamerakarte(lauf, "CAM_B", "2002", 5 << 20, 2).empty());
    ASSERT_TRUE(warten_bis([&] { return lauf.js("return !!current && assignQueue.length") == 1; },
                           std::chrono::seconds(30)));
    ASSERT_TRUE(sichtbar(lauf, "#assign"));
    const std::string erste = text(lauf, "#assignLabel");
    const bool a_zuerst = erste == "PXW-FX9 · SN 1001";
    EXPECT_TRUE(a_zuerst || erste == "PXW-FX9 · SN 2002") << erste;
    benennen(lauf, a_zuerst ? "Anna" : "Ben");
    ASSERT_TRUE(warten_bis([&] { return text(lauf, "#assignLabel") != erste && sichtbar(lauf, "#assign"); }));
    EXPECT_EQ(text(lauf, "#assignLabel"), a_zuerst ? "PXW-FX9 · SN 2002" : "PXW-FX9 · SN 1001");
    benennen(lauf, a_zuerst ? "Ben" : "Anna");
    ASSERT_TRUE(toast_kam(lauf, "Anna · Card 01 verified")) << toasts(lauf);
    ASSERT_TRUE(toast_kam(lauf, "Ben · Card 01 verified")) << toasts(lauf);

    // Both cards come back with a new clip each, at once: the second
    // "already saved" question waits until the first is answered.
    lauf.ziehen("CAM_A");
    lauf.ziehen("CAM_B");
    // Pulled, not ejected by zib: said as it happened, each card named as
    // its tile names it.
    ASSERT_TRUE(toast_kam(lauf, "Ben · Card 01 removed")) << toasts(lauf);
    EXPECT_TRUE(toast_kam(lauf, "Anna · Card 01 removed")) << toasts(lauf);
    ASSERT_FALSE(kamerakarte(lauf, "CAM_A", "1001", 4 << 20, 1, {"C0002.MXF"}).empty());
    ASSERT_FALSE(kamerakarte(lauf, "CAM_B", "2002", 5 << 20, 2, {"C0002.MXF"}).empty());
    ASSERT_TRUE(warten_bis([&] { return lauf.js("return !!frageOffen && fragen.length") == 1; },
                           std::chrono::seconds(30)))
        << lauf.js("return [...cards.values()].map((t) => [t.id, t.state, t.message])") << toasts(lauf);
    ASSERT_TRUE(sichtbar(lauf, "#ask"));
    EXPECT_EQ(text(lauf, "#askEyebrow"), "Card already saved");
    const std::string frage = text(lauf, "#askTitle");
    const bool a_gefragt = frage == "1 new file on CAM_A";
    EXPECT_TRUE(a_gefragt || frage == "1 new file on CAM_B") << frage;
    const std::string name1 = a_gefragt ? "Anna" : "Ben";
    const std::string name2 = a_gefragt ? "Ben" : "Anna";
    EXPECT_EQ(text(lauf, "#askText"),
              "This card was already saved and verified as " + name1 + "_Card 01. zib never adds files to a card "
              "folder that's already saved – that would break zib's safety rules (the verified copy and its ASC MHL "
              "must stay untouched). The new card folder can hold only the new clips, or the whole card again (3 files).");
    EXPECT_EQ(lauf.js("return [$('askYes').textContent, $('askYes').className, $('askNo').textContent]"),
              json({"Only new clips", "primary", "Whole card"}));
    // The tiles of both cards wait for an answer meanwhile.
    EXPECT_EQ(lauf.js("return document.querySelectorAll('#grid .tile.decide').length"), 2);

    klick(lauf, "#askYes");
    ASSERT_TRUE(warten_bis([&] { return sichtbar(lauf, "#ask") && text(lauf, "#askTitle") != frage; }));
    EXPECT_EQ(text(lauf, "#askTitle"), "1 new file on " + std::string(a_gefragt ? "CAM_B" : "CAM_A"));
    klick(lauf, "#askNo");
    ASSERT_TRUE(toast_kam(lauf, name1 + " · Card 02 verified")) << toasts(lauf);
    ASSERT_TRUE(toast_kam(lauf, name2 + " · Card 02 verified")) << toasts(lauf);

    // Each answer went to its own card: only the new clip, or all of it.
    const fs::path gala = edit / "Gala";
    auto karte = [&](const std::string& name) {
        return dateien_in(gala / name / (name + "_Card 02") / "XDROOT");
    };
    EXPECT_EQ(karte(name1), (std::vector<std::string>{"Clip/C0002.MXF"}));
    EXPECT_EQ(karte(name2), (std::vector<std::string>{"Clip/C0001.MXF", "Clip/C0001.xml", "Clip/C0002.MXF"}));

    // The first card back with a text file as its only new file: no clip
    // among them, so the question and the tile speak of new files.
    const std::string kam = a_gefragt ? "CAM_A" : "CAM_B";
    lauf.js("__toasts.length = 0");
    lauf.ziehen(kam);
    ASSERT_TRUE(toast_kam(lauf, name1 + " · Card 02 removed")) << toasts(lauf);
    ASSERT_FALSE((a_gefragt ? kamerakarte(lauf, kam, "1001", 4 << 20, 1, {"C0002.MXF", "NOTES.TXT"})
                            : kamerakarte(lauf, kam, "2002", 5 << 20, 2, {"C0002.MXF", "NOTES.TXT"}))
                     .empty());
    ASSERT_TRUE(warten_bis([&] { return sichtbar(lauf, "#ask") && text(lauf, "#askTitle") == "1 new file on " + kam; },
                           std::chrono::seconds(30)))
        << lauf.js("return [...cards.values()].map((t) => [t.id, t.volume, t.state, t.message])") << toasts(lauf);
    EXPECT_EQ(text(lauf, "#askText"),
              "This card was already saved and verified as " + name1 + "_Card 01, " + name1 + "_Card 02. zib never "
              "adds files to a card folder that's already saved – that would break zib's safety rules (the verified "
              "copy and its ASC MHL must stay untouched). The new card folder can hold only the new files, or the "
              "whole card again (4 files).");
    EXPECT_EQ(lauf.js("return [$('askYes').textContent, $('askNo').textContent,"
                      " [...document.querySelectorAll('#grid .tile.decide .label')].map((l) => l.textContent)]"),
              json({"Only new files", "Whole card", {"New files?"}}));
    beide_groessen(lauf, "neue-dateien");
    // The tile under the question, for the picture.
    lauf.js("$('ask').hidden = true");
    beide_groessen(lauf, "neue-dateien-kachel");
    lauf.js("$('ask').hidden = false");
    klick(lauf, "#askYes");
    ASSERT_TRUE(toast_kam(lauf, name1 + " · Card 03 verified")) << toasts(lauf);
    EXPECT_EQ(dateien_in(gala / name1 / (name1 + "_Card 03") / "XDROOT"), (std::vector<std::string>{"Clip/NOTES.TXT"}));
    const json kachel = lauf.js("return [...cards.values()].filter((t) => t.card_no === 3).map((t) => t.message)");
    ASSERT_EQ(kachel.size(), 1u) << kachel;
    EXPECT_TRUE(kachel[0].get<std::string>().starts_with("New files only (continues " + name1 + "_Card 01, " + name1 +
                                                         "_Card 02) · 1 file · "))
        << kachel;
    bild(lauf, "seite-neue-dateien-gesichert");
}

// A card of 1,200 small files through the real card job: its tile, the
// footer's room for thousands of such cards and the drive check write their
// counts with the digits in groups, the program's words as the page's.
TEST(Seite, ACardOfManyFilesAndTheRoomForThousandsReadWithTheirDigitsInGroups) {
    SEITE_STARTEN(lauf, mit_medien);
    ASSERT_FALSE(lauf.karte("EDIT", 64 << 20).empty() || lauf.karte("BACKUP", 64 << 20).empty());
    projekt_bereit(lauf, "Stills", {Fensterlauf::innen("BACKUP")});
    mitschreiben(lauf);
    ASSERT_FALSE(lauf.einstecken("CAM_S", 16 << 20, [](const fs::path& p) {
                         test::schreiben(p / "XDROOT/Clip/C0001.xml",
                                         "<Device modelName=\"PXW-FX9\" serialNumber=\"3003\"/>");
                         for (int i = 1; i < 1200; ++i)
                             test::schreiben(p / fmt::format("XDROOT/Clip/C{:04}.MXF", i),
                                             test::zufall(10, static_cast<unsigned>(i)));
                     }).empty());
    ASSERT_TRUE(warten_auf(lauf, "#assign", std::chrono::seconds(30)));
    benennen(lauf, "Mira");
    ASSERT_TRUE(toast_kam(lauf, "Mira · Card 01 verified")) << toasts(lauf);
    ASSERT_TRUE(warten_bis([&] { return lauf.js("return !!state.platz && state.platz.karten >= 1000") == true; }))
        << lauf.js("return state.platz");

    const json kachel = lauf.js("return document.querySelector('#grid .tile.done .msg').textContent");
    EXPECT_TRUE(kachel.get<std::string>().starts_with("1,200 files · ")) << kachel;
    // The room: as many cards as the page was told, grouped.
    const json platz = lauf.js("return [state.platz.karten, $('space').textContent]");
    std::smatch m;
    const std::string raum = platz[1].get<std::string>();
    ASSERT_TRUE(std::regex_match(raum, m, std::regex("Room for ~([1-9][0-9]{0,2}(,[0-9]{3})+) cards \\(EDIT\\)")))
        << platz;
    std::string zahl = m[1].str();
    std::erase(zahl, ',');
    EXPECT_EQ(zahl, std::to_string(platz[0].get<std::uint64_t>())) << platz;
    beide_groessen(lauf, "grosse-zahlen");

    // The drive check reads the card back: its count of files grouped too.
    lauf.js("checkPath = arguments[0]", json::array({Fensterlauf::innen("EDIT")}));
    ASSERT_EQ(lauf.invoke("check_drive", {{"path", Fensterlauf::innen("EDIT")}})["ok"], true);
    ASSERT_TRUE(warten_bis([&] { return text(lauf, "#checkTitle") == "1 card verified"; }, std::chrono::seconds(30)))
        << text(lauf, "#checkTitle");
    EXPECT_TRUE(text(lauf, "#checkText").starts_with("1,200 files · ")) << text(lauf, "#checkText");
    EXPECT_EQ(lauf.js("return $('checkList').querySelector('.pruefzeile .gedaempft').textContent"),
              " · 1,200/1,200 files");
    beide_groessen(lauf, "grosse-zahlen-pruefung");
}

TEST(Seite, ACardInsertedBeforeZibStartsStillGetsItsQuestions) {
    SEITE_STARTEN(lauf, Fensteroptionen{.eigene_medien = true, .vor_start = [](Fensterlauf& l) {
                                            l.karte("EDIT", 64 << 20);
                                            l.karte("BACKUP", 64 << 20);
                                            kamerakarte(l, "A001", "100234", 4 << 20, 7);
                                        }});
    // A project to choose, made before the card is answered.
    ASSERT_EQ(lauf.invoke("projekt_anlegen",
                          {{"projekt", {{"name", "Harbour"},
                                        {"dest_a", Fensterlauf::innen("EDIT")},
                                        {"backups", {Fensterlauf::innen("BACKUP")}}}}})["ok"],
              true);
    ASSERT_EQ(lauf.invoke("projekt_schliessen")["ok"], true);

    // The card arrived before the page listened; its question waited.
    ASSERT_TRUE(warten_auf(lauf, "#chooseProj"));
    EXPECT_EQ(text(lauf, "#chooseProj .eyebrow"), "Card inserted");
    EXPECT_EQ(text(lauf, "#chooseLabel"), "A001");
    EXPECT_EQ(text(lauf, "#chooseProj p"), "Which project does this card belong to?");
    EXPECT_EQ(lauf.js("return wartetAufProjekt"), true);
    // The list may have been read before the project existed; the chooser
    // reads it again when it is shown anew.
    lauf.befehl("POST", "/execute/async",
                {{"script", "const f = arguments[0]; projektWaehlen({label: 'A001'}).then(() => f(true))"},
                 {"args", json::array()}});
    ASSERT_EQ(lauf.js("return [...document.querySelectorAll('#chooseList .wahl')].map((b) => b.textContent)"),
              json({"HarbourEDIT"}));
    klick(lauf, "#chooseList .wahl");

    // Opening asks for the settings; confirming lets the card go on.
    ASSERT_TRUE(warten_auf(lauf, "#drawer"));
    EXPECT_FALSE(sichtbar(lauf, "#chooseProj"));
    ASSERT_TRUE(liegt_still(lauf, "#drawerSave"));
    mitschreiben(lauf);
    EXPECT_EQ(klick(lauf, "#drawerSave"), nullptr);
    ASSERT_TRUE(warten_auf(lauf, "#assign"));
    EXPECT_EQ(text(lauf, "#assignLabel"), "PXW-FX9 · SN 100234");
    benennen(lauf, "Mira");
    ASSERT_TRUE(toast_kam(lauf, "Mira · Card 01 verified")) << toasts(lauf);
}

// zib's settings before it starts: Townhall 2026 open, EDIT its main drive
// and BACKUP its backup, beside `weitere` saved projects.
void townhall_einstellen(Fensterlauf& l, const std::vector<config::Projekt>& weitere = {}) {
    fs::create_directories(l.daten / ZIB_APP_ID);
    config::Config c;
    c.production = "Townhall 2026";
    c.dest_a = Fensterlauf::innen("EDIT");
    c.backups = {Fensterlauf::innen("BACKUP")};
    c.projekte = {{.name = "Townhall 2026", .dest_a = c.dest_a, .backups = c.backups,
                   .angelegt = "2026-03-02 08:00:00"}};
    c.projekte.insert(c.projekte.end(), weitere.begin(), weitere.end());
    c.save(l.daten / ZIB_APP_ID / "config.json");
}

// Two new cards inserted with no project open: the one question names both,
// as its answer moves both, and each goes into the project chosen.
TEST(Seite, TheProjectQuestionNamesEveryCardItsAnswerMoves) {
    SEITE_STARTEN(lauf, Fensteroptionen{.eigene_medien = true, .vor_start = [&](Fensterlauf& l) {
                                            l.karte("EDIT", 32 << 20);
                                            l.karte("BACKUP", 32 << 20);
                                            townhall_einstellen(l);
                                        }});
    ASSERT_TRUE(warten_auf(lauf, "#projects"));
    // Clips of different sizes: cards alike in names and sizes share a fingerprint.
    ASSERT_FALSE(kamerakarte(lauf, "B_CARD", "2002", 1 << 20, 2).empty());
    ASSERT_FALSE(kamerakarte(lauf, "C_CARD", "3003", (1 << 20) + 1000, 3).empty());
    ASSERT_TRUE(warten_bis([&] { return sichtbar(lauf, "#chooseProj") && text(lauf, "#chooseLabel").find(", ") !=
                                                                            std::string::npos; },
                           std::chrono::seconds(30)))
        << text(lauf, "#chooseLabel");
    const std::string label = text(lauf, "#chooseLabel");
    EXPECT_TRUE(label == "B_CARD, C_CARD" || label == "C_CARD, B_CARD") << label;
    EXPECT_EQ(text(lauf, "#chooseProj .eyebrow"), "2 cards inserted");
    EXPECT_EQ(text(lauf, "#chooseProj p"), "Which project do these cards belong to?");
    beide_groessen(lauf, "projektfrage-zwei-karten", "#chooseProj .dialog");

    klick(lauf, "#chooseList .wahl");
    ASSERT_TRUE(warten_auf(lauf, "#drawer"));
    ASSERT_TRUE(liegt_still(lauf, "#drawerSave"));
    mitschreiben(lauf);
    EXPECT_EQ(klick(lauf, "#drawerSave"), nullptr);
    // Each card named as it comes: both went into Townhall 2026.
    for (int n = 0; n < 2; ++n) {
        ASSERT_TRUE(warten_auf(lauf, "#assign", std::chrono::seconds(30))) << toasts(lauf);
        const std::string geraet = text(lauf, "#assignLabel");
        benennen(lauf, geraet.ends_with("2002") ? "Ben" : "Cleo");
        ASSERT_TRUE(warten_bis([&] { return !sichtbar(lauf, "#assign") || text(lauf, "#assignLabel") != geraet; }));
    }
    ASSERT_TRUE(toast_kam(lauf, "Ben · Card 01 verified")) << toasts(lauf);
    ASSERT_TRUE(toast_kam(lauf, "Cleo · Card 01 verified")) << toasts(lauf);
    EXPECT_TRUE(warten_bis([&] {
        return lauf.js("return state.entries.map((e) => e.production + ' ' + e.operator).sort()") ==
               json({"Townhall 2026 Ben", "Townhall 2026 Cleo"});
    }));
}

// No project open. B_CARD is asked which project it belongs to and pulled:
// the question goes with it, and it is said as removed, not as an error.
// C_CARD, inserted then, is asked about alone; B_CARD inserted again joins
// the question and, pulled again, leaves it, which then names C_CARD alone.
// The answer moves only C_CARD, which is verified into Townhall 2026.
TEST(Seite, APulledCardLeavesTheProjectQuestion) {
    SEITE_STARTEN(lauf, Fensteroptionen{.eigene_medien = true, .vor_start = [&](Fensterlauf& l) {
                                            l.karte("EDIT", 32 << 20);
                                            l.karte("BACKUP", 32 << 20);
                                            townhall_einstellen(l);
                                        }});
    ASSERT_TRUE(warten_auf(lauf, "#projects"));
    mitschreiben(lauf);
    // Clips of different sizes: cards alike in names and sizes share a fingerprint.
    auto b_karte = [&] { return !kamerakarte(lauf, "B_CARD", "2002", 1 << 20, 2).empty(); };
    auto frage = [&](const std::string& karten) {
        return warten_bis([&] { return sichtbar(lauf, "#chooseProj") && text(lauf, "#chooseLabel") == karten; },
                          std::chrono::seconds(30));
    };
    ASSERT_TRUE(b_karte());
    ASSERT_TRUE(frage("B_CARD")) << text(lauf, "#chooseLabel");

    lauf.ziehen("B_CARD");
    EXPECT_TRUE(warten_bis([&] { return !sichtbar(lauf, "#chooseProj"); }, std::chrono::seconds(30)));
    EXPECT_TRUE(toast_kam(lauf, "B_CARD removed")) << toasts(lauf);
    EXPECT_EQ(lauf.js("return wartetAufProjekt"), false);
    EXPECT_TRUE(sichtbar(lauf, "#projects"));

    ASSERT_FALSE(kamerakarte(lauf, "C_CARD", "3003", (1 << 20) + 1000, 3).empty());
    ASSERT_TRUE(frage("C_CARD")) << text(lauf, "#chooseLabel");
    EXPECT_EQ(text(lauf, "#chooseProj .eyebrow"), "Card inserted");
    ASSERT_TRUE(b_karte());
    ASSERT_TRUE(warten_bis([&] { return text(lauf, "#chooseProj .eyebrow") == "2 cards inserted"; },
                           std::chrono::seconds(30)))
        << text(lauf, "#chooseLabel");
    lauf.ziehen("B_CARD");
    ASSERT_TRUE(frage("C_CARD")) << text(lauf, "#chooseLabel");
    EXPECT_EQ(text(lauf, "#chooseProj .eyebrow"), "Card inserted");
    EXPECT_EQ(text(lauf, "#chooseProj p"), "Which project does this card belong to?");
    beide_groessen(lauf, "projektfrage-gezogen", "#chooseProj .dialog");

    klick(lauf, "#chooseList .wahl");
    ASSERT_TRUE(warten_auf(lauf, "#drawer"));
    ASSERT_TRUE(liegt_still(lauf, "#drawerSave"));
    EXPECT_EQ(klick(lauf, "#drawerSave"), nullptr);
    ASSERT_TRUE(warten_auf(lauf, "#assign", std::chrono::seconds(30))) << toasts(lauf);
    EXPECT_EQ(text(lauf, "#assignLabel"), "PXW-FX9 · SN 3003");
    benennen(lauf, "Cleo");
    ASSERT_TRUE(toast_kam(lauf, "Cleo · Card 01 verified")) << toasts(lauf);
    EXPECT_TRUE(warten_bis([&] {
        return lauf.js("return state.entries.map((e) => e.production + ' ' + e.operator)") ==
               json({"Townhall 2026 Cleo"});
    }));
    // Only C_CARD's tile; B_CARD left none, and no word of an error.
    EXPECT_EQ(lauf.js("return [...cards.values()].filter((t) => !t.history).map((t) => [t.volume, t.state])"),
              json::parse(R"([["C_CARD", "done"]])"));
    EXPECT_FALSE(sichtbar(lauf, "#assign"));
    const json gesagt = toasts(lauf);
    EXPECT_EQ(std::count(gesagt.begin(), gesagt.end(), json("B_CARD removed")), 2) << gesagt;
    for (const auto& t : gesagt) EXPECT_EQ(t.get<std::string>().find("no longer there"), std::string::npos) << t;
}

// The card log's entry of Mira's card number `nummer` in Townhall 2026, its
// card folder `ordner` on both drives.
log::Entry mira_eintrag(const std::string& fingerprint, const std::string& probe, std::uint32_t nummer,
                        const std::string& ordner) {
    log::Entry e;
    e.production = "Townhall 2026";
    e.fingerprint = fingerprint;
    e.probe = probe;
    e.operator_ = "Mira";
    e.device = "PXW-FX9 · SN 100234";
    e.card_no = nummer;
    e.folder = fmt::format("Mira/Mira_Card {:02}", nummer);
    e.dest_a = Fensterlauf::innen("EDIT") + "/" + ordner;
    e.backups = {Fensterlauf::innen("BACKUP") + "/" + ordner};
    return e;
}

// Mira's card 04 of "Townhall 2026", whose copy zib was quit during ("Quit
// anyway"): the sidecar whole on both drives, the clip half, the card log
// entry still running. Written into zib's data folder before zib starts,
// with any further saved projects.
struct Abgebrochen {
    static constexpr const char* ordner = "Townhall 2026/Mira/Mira_Card 04";
    static constexpr std::size_t groesse = 6 << 20;
    fs::path edit, backup;

    static void fuellen(const fs::path& p) {
        test::schreiben(p / "XDROOT" / "Clip" / "C0001.MXF", test::zufall(groesse, 4));
        test::schreiben(p / "XDROOT" / "Clip" / "C0001.xml",
                        "<Device modelName=\"PXW-FX9\" serialNumber=\"100234\"/>");
    }

    void vorbereiten(Fensterlauf& l, const std::vector<config::Projekt>& weitere = {}) {
        test::TempDir vorlage;
        fuellen(vorlage.path());
        const auto [fingerprint, probe] = kennung_und_probe(vorlage.path());
        edit = l.karte("EDIT", 64 << 20);
        backup = l.karte("BACKUP", 64 << 20);
        townhall_einstellen(l, weitere);
        // What the copy left: the sidecar whole, the clip half.
        for (const auto& ziel : {edit, backup}) {
            test::schreiben(ziel / ordner / "XDROOT" / "Clip" / "C0001.xml",
                            test::lesen(vorlage / "XDROOT" / "Clip" / "C0001.xml"));
            test::schreiben(ziel / ordner / "XDROOT" / "Clip" / "C0001.MXF", test::zufall(groesse, 4).substr(0, groesse / 2));
        }
        log::Entry e = mira_eintrag(fingerprint, probe, 4, ordner);
        e.dest_b = e.backups[0];
        e.status = {log::Status::Laeuft};
        e.started = "2026-03-02 10:14:03";
        log::Log lg;
        lg.entries = {e};
        lg.save(l.daten / ZIB_APP_ID / "log.json");
    }

    // The card is inserted again.
    bool einstecken(Fensterlauf& l) const { return !l.einstecken("A004", groesse + (2 << 20), fuellen).empty(); }

    // Both drives hold the whole card in its old card folder.
    void ganz() const {
        for (const auto& ziel : {edit, backup})
            EXPECT_EQ(test::lesen(ziel / ordner / "XDROOT" / "Clip" / "C0001.MXF"), test::zufall(groesse, 4));
    }
};

// Each time the chooser shows from now on, window.__gefragt becomes true.
void fragen_mitzaehlen(Fensterlauf& lauf) {
    lauf.js("window.__gefragt = false;"
            "new MutationObserver(() => { if (!$('chooseProj').hidden) window.__gefragt = true; })"
            "  .observe($('chooseProj'), {attributes: true});");
}

// zib was quit during Mira's card 04 ("Quit anyway"), and started again: the
// card log holds the card as running, half of it on the drives. The card
// goes back into its project without the question which project it
// belongs to, resumes after the confirmation, and when it is verified the
// card log's error tile for it is gone.
TEST(Seite, AnInterruptedCardResumesInItsProjectAndItsErrorTileGoes) {
    Abgebrochen ab;
    SEITE_STARTEN(lauf, Fensteroptionen{.eigene_medien = true, .vor_start = [&](Fensterlauf& l) { ab.vorbereiten(l); }});
    ASSERT_FALSE(ab.edit.empty() || ab.backup.empty());
    ASSERT_TRUE(warten_auf(lauf, "#projects"));
    mitschreiben(lauf);
    fragen_mitzaehlen(lauf);

    ASSERT_TRUE(ab.einstecken(lauf));
    // Its project opens by itself and asks only for the confirmation.
    ASSERT_TRUE(warten_auf(lauf, "#drawer", std::chrono::seconds(30))) << toasts(lauf);
    ASSERT_TRUE(toast_kam(lauf, "A004 continues in Townhall 2026, where its copy stopped")) << toasts(lauf);
    EXPECT_EQ(text(lauf, "#productionName"), "Townhall 2026");
    EXPECT_EQ(lauf.js("return [...cards.values()].filter((t) => t.history).map((t) => [t.state, t.message])"),
              json::array({json::array({"error", "Interrupted – zib was closed during the copy. Insert the card "
                                                 "again to resume."})}));
    const auto kacheln = [&] {
        return lauf.js("return [...document.querySelectorAll('#grid .tile')].map((e) =>"
                       "  [e.className.replace(' neu', ''), e.querySelector('.label').textContent,"
                       "   e.querySelector('.title').textContent])");
    };
    // One tile for the card: it waits to resume, and its error from the
    // card log shows no more beside it.
    EXPECT_TRUE(warten_bis([&] { return kacheln() == json::parse(R"([["tile choose", "Waiting", "A004"]])"); }))
        << kacheln();
    ASSERT_TRUE(liegt_still(lauf, "#drawer"));
    beide_groessen(lauf, "fortsetzen-eine-kachel");
    ASSERT_TRUE(liegt_still(lauf, "#drawerSave"));
    bild(lauf, "Fortsetzen-Bestaetigen");
    EXPECT_EQ(klick(lauf, "#drawerSave"), nullptr);

    ASSERT_TRUE(toast_kam(lauf, "Mira · Card 04 verified")) << toasts(lauf);
    // Only the verified card is left, without opening the project again.
    EXPECT_TRUE(warten_bis([&] { return kacheln().size() == 1; }, std::chrono::seconds(10))) << kacheln();
    EXPECT_EQ(kacheln(), json::array({json::array({"tile done", "Verified ✔", "Mira · Card 04"})}));
    EXPECT_EQ(lauf.js("return window.__gefragt"), false);
    EXPECT_EQ(lauf.js("return state.entries.map((e) => [e.status, e.dest_a])"),
              json::array({json::array({"Verifiziert", Fensterlauf::innen("EDIT") + "/" + Abgebrochen::ordner})}));
    ab.ganz();
    bild(lauf, "Fortsetzen-Verifiziert");
}

// The live tiles: title, label and message, newest first.
json live_kacheln(Fensterlauf& lauf) {
    return lauf.js("return [...document.querySelectorAll('#grid .tile:not(.history)')].map((e) =>"
                   "  [e.querySelector('.title').textContent, e.querySelector('.label').textContent,"
                   "   e.querySelector('.msg').textContent])");
}

// zib started again with no project open. A new card is asked which project
// it belongs to; then Mira's card, whose copy for Townhall 2026 broke off, is
// inserted. Townhall 2026 opens for Mira's card alone: its tile says it
// waits to resume there, while the new card keeps its tile and, once the
// settings are confirmed, its question. Mira's card resumes; the new card
// goes into the project chosen for it, Gala, and nowhere else.
TEST(Seite, AProjectOpenedForAResumingCardLeavesTheOtherCardItsQuestion) {
    Abgebrochen ab;
    const config::Projekt gala{.name = "Gala", .dest_a = Fensterlauf::innen("EDIT"),
                               .backups = {Fensterlauf::innen("BACKUP")}, .angelegt = "2026-03-01 08:00:00"};
    SEITE_STARTEN(lauf, Fensteroptionen{.eigene_medien = true,
                                        .vor_start = [&](Fensterlauf& l) { ab.vorbereiten(l, {gala}); }});
    ASSERT_FALSE(ab.edit.empty() || ab.backup.empty());
    ASSERT_TRUE(warten_auf(lauf, "#projects"));
    mitschreiben(lauf);

    ASSERT_FALSE(kamerakarte(lauf, "B001", "200777", 3 << 20, 9).empty());
    ASSERT_TRUE(warten_auf(lauf, "#chooseProj", std::chrono::seconds(30)));
    EXPECT_EQ(text(lauf, "#chooseLabel"), "B001");

    ASSERT_TRUE(ab.einstecken(lauf));
    ASSERT_TRUE(warten_auf(lauf, "#drawer", std::chrono::seconds(30))) << toasts(lauf);
    ASSERT_TRUE(toast_kam(lauf, "A004 continues in Townhall 2026, where its copy stopped")) << toasts(lauf);
    // The drawer asks for Mira's card; the new card's question waits behind it.
    EXPECT_FALSE(sichtbar(lauf, "#chooseProj"));
    const json wartend = json::array({json::array({"A004", "Waiting", "Waits to resume in Townhall 2026 – confirm the "
                                                                      "project settings"}),
                                      json::array({"B001", "Project?", "Choose a project for this card"})});
    EXPECT_TRUE(warten_bis([&] { return live_kacheln(lauf) == wartend; })) << live_kacheln(lauf);
    // The whole drawer in, not only its button.
    ASSERT_TRUE(liegt_still(lauf, "#drawer"));
    beide_groessen(lauf, "fortsetzen-neben-frage");
    ASSERT_TRUE(liegt_still(lauf, "#drawerSave"));
    EXPECT_EQ(klick(lauf, "#drawerSave"), nullptr);

    // Confirmed: Mira's card resumes, the new card is asked again.
    ASSERT_TRUE(warten_auf(lauf, "#chooseProj"));
    EXPECT_EQ(text(lauf, "#chooseLabel"), "B001");
    ASSERT_TRUE(toast_kam(lauf, "Mira · Card 04 verified")) << toasts(lauf);
    EXPECT_EQ(live_kacheln(lauf).at(1), json::array({"B001", "Project?", "Choose a project for this card"}));
    ab.ganz();
    beide_groessen(lauf, "fortsetzen-frage-wieder");

    // Gala for it. Until Mira's card has let go, zib refuses to switch
    // projects; the choice is given again.
    const json wahl = lauf.js("return [...document.querySelectorAll('#chooseList .wahl .wahl-name')]"
                              "  .map((e) => e.textContent).indexOf('Gala') + 1");
    ASSERT_TRUE(wahl.is_number() && wahl.get<int>() > 0) << wahl;
    const std::string knopf = "#chooseList .wahl:nth-child(" + std::to_string(wahl.get<int>()) + ")";
    auto zuletzt = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    ASSERT_TRUE(warten_bis(
        [&] {
            if (sichtbar(lauf, "#chooseProj") && std::chrono::steady_clock::now() - zuletzt >= std::chrono::seconds(1)) {
                klick(lauf, knopf);
                zuletzt = std::chrono::steady_clock::now();
            }
            return sichtbar(lauf, "#drawer");
        },
        std::chrono::seconds(60)))
        << toasts(lauf);
    EXPECT_EQ(text(lauf, "#productionName"), "Gala");
    ASSERT_TRUE(liegt_still(lauf, "#drawerSave"));
    EXPECT_EQ(klick(lauf, "#drawerSave"), nullptr);
    ASSERT_TRUE(warten_auf(lauf, "#assign", std::chrono::seconds(30)));
    benennen(lauf, "Ben");
    ASSERT_TRUE(toast_kam(lauf, "Ben · Card 01 verified")) << toasts(lauf);
    EXPECT_TRUE(fs::is_directory(ab.edit / "Gala" / "Ben" / "Ben_Card 01"));
    EXPECT_FALSE(fs::exists(ab.edit / "Townhall 2026" / "Ben"));
    EXPECT_EQ(lauf.js("return state.entries.map((e) => [e.production, e.operator, e.status])"),
              json::array({json::array({"Gala", "Ben", "Verifiziert"})}));
}

// Mira's card broke off in Townhall 2026; zib started again, and Gala is
// opened and confirmed. Inserted then, the card is never saved into Gala:
// its tile names Townhall 2026 and the question offers to switch there. Gala
// opened again, with its settings to confirm, and then confirmed, the card
// says the same and is not taken along; a new card goes straight into Gala
// meanwhile, and the card pulled leaves its question. Switched, Townhall
// 2026 opens for the card, which resumes into its card folder and is
// verified there.
TEST(Seite, ACardWhoseCopyBrokeOffInAnotherProjectIsAskedAndResumesThere) {
    Abgebrochen ab;
    const config::Projekt gala{.name = "Gala", .dest_a = Fensterlauf::innen("EDIT"),
                               .backups = {Fensterlauf::innen("BACKUP")}, .angelegt = "2026-03-01 08:00:00"};
    SEITE_STARTEN(lauf, Fensteroptionen{.eigene_medien = true,
                                        .vor_start = [&](Fensterlauf& l) { ab.vorbereiten(l, {gala}); }});
    ASSERT_FALSE(ab.edit.empty() || ab.backup.empty());
    ASSERT_TRUE(warten_auf(lauf, "#projects"));
    ASSERT_EQ(lauf.invoke("projekt_oeffnen", {{"name", "Gala"}})["ok"], true);
    lauf.befehl("POST", "/execute/async",
                {{"script", "const fertig = arguments[0]; projektGeoeffnet().then(() => fertig(true));"},
                 {"args", json::array()}});
    ASSERT_TRUE(warten_auf(lauf, "#drawer"));
    ASSERT_TRUE(liegt_still(lauf, "#drawerSave"));
    EXPECT_EQ(klick(lauf, "#drawerSave"), nullptr);
    ASSERT_TRUE(warten_bis([&] { return lauf.js("return state.bestaetigt") == true; }));
    mitschreiben(lauf);
    // What the card's tile said, each time.
    lauf.js("window.__a004 = []; listen('card', (e) => { if (e.payload.volume === 'A004')"
            "  __a004.push([e.payload.state, e.payload.message]); });");
    const std::string wort = "Its copy stopped in Townhall 2026 – switch to Townhall 2026 to resume it";
    auto gefragt = [&] {
        return sichtbar(lauf, "#ask") && text(lauf, "#askTitle") == "A004 belongs to Townhall 2026";
    };
    auto nicht_in_gala = [&] {
        EXPECT_FALSE(fs::exists(ab.edit / "Gala" / "Mira"));
        EXPECT_FALSE(fs::exists(ab.backup / "Gala" / "Mira"));
        EXPECT_EQ(lauf.js("return __a004.filter((k) => !['reading', 'choose'].includes(k[0]))"), json::array());
        EXPECT_EQ(lauf.js("return __a004.filter((k) => k[0] === 'choose' && k[1] !== arguments[0])",
                          json::array({wort})),
                  json::array());
    };

    ASSERT_TRUE(ab.einstecken(lauf));
    ASSERT_TRUE(warten_bis(gefragt, std::chrono::seconds(30))) << toasts(lauf) << lauf.js("return __a004");
    EXPECT_EQ(text(lauf, "#askEyebrow"), "Card of another project");
    EXPECT_EQ(text(lauf, "#askText"),
              "Its copy stopped in Townhall 2026, and it resumes there, in its own card folder – zib doesn't save "
              "it into Gala. Switch to Townhall 2026 now? Gala and its cards stay as they are.");
    EXPECT_EQ(text(lauf, "#askYes"), "Switch to Townhall 2026");
    EXPECT_EQ(text(lauf, "#askNo"), "Later");
    EXPECT_EQ(live_kacheln(lauf), json::array({json::array({"A004", "Project?", wort})}));
    beide_groessen(lauf, "fremde-karte-frage", "#ask .dialog");
    nicht_in_gala();

    // The look-alike: a new card goes straight into Gala, the question
    // waiting behind its naming.
    ASSERT_FALSE(kamerakarte(lauf, "B001", "200777", 3 << 20, 9).empty());
    ASSERT_TRUE(warten_auf(lauf, "#assign", std::chrono::seconds(30)));
    benennen(lauf, "Ben");
    ASSERT_TRUE(toast_kam(lauf, "Ben · Card 01 verified")) << toasts(lauf);
    EXPECT_TRUE(fs::is_directory(ab.edit / "Gala" / "Ben" / "Ben_Card 01"));
    EXPECT_TRUE(warten_bis(gefragt));

    // Pulled, the card leaves its question and its tile, said as removed;
    // inserted again, it is asked again.
    lauf.ziehen("A004");
    EXPECT_TRUE(warten_bis([&] { return !sichtbar(lauf, "#ask"); }, std::chrono::seconds(30)));
    EXPECT_TRUE(toast_kam(lauf, "A004 removed")) << toasts(lauf);
    EXPECT_EQ(lauf.js("return [...cards.values()].filter((t) => !t.history && t.volume === 'A004').length"), 0);
    ASSERT_TRUE(ab.einstecken(lauf));
    ASSERT_TRUE(warten_bis(gefragt, std::chrono::seconds(30))) << toasts(lauf);
    EXPECT_TRUE(warten_bis([&] { return live_kacheln(lauf).at(0) == json::array({"A004", "Project?", wort}); }))
        << live_kacheln(lauf);

    // Gala opened again, its settings to confirm, then confirmed: each time
    // the card is looked at again, says the same and stays out of Gala.
    for (const char* befehl : {"projekt_oeffnen", "projekt_bestaetigen"}) {
        SCOPED_TRACE(befehl);
        const json vorher = lauf.js("return __a004.length");
        const json args = std::string(befehl) == "projekt_oeffnen" ? json{{"name", "Gala"}} : json::object();
        ASSERT_EQ(lauf.invoke(befehl, args)["ok"], true);
        EXPECT_TRUE(warten_bis([&] {
            return lauf.js("return __a004.length > arguments[0] && __a004[__a004.length - 1][0] === 'choose'",
                           json::array({vorher})) == true;
        })) << lauf.js("return __a004");
        EXPECT_TRUE(gefragt());
        nicht_in_gala();
    }
    lauf.js("refresh()");
    EXPECT_TRUE(warten_bis([&] { return lauf.js("return state.bestaetigt") == true; }));
    EXPECT_EQ(lauf.js("return state.entries.map((e) => [e.operator, e.status])"),
              json::parse(R"([["Ben", "Verifiziert"]])"));

    // Switched: Townhall 2026 opens for the card, which resumes there.
    // Until Ben's card has let go after its hand-overs, zib refuses to
    // switch projects, and the question is asked again.
    auto zuletzt = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    ASSERT_TRUE(warten_bis(
        [&] {
            if (gefragt() && std::chrono::steady_clock::now() - zuletzt >= std::chrono::seconds(1)) {
                klick(lauf, "#askYes");
                zuletzt = std::chrono::steady_clock::now();
            }
            return sichtbar(lauf, "#drawer") && text(lauf, "#productionName") == "Townhall 2026";
        },
        std::chrono::seconds(60)))
        << toasts(lauf);
    ASSERT_TRUE(toast_kam(lauf, "A004 continues in Townhall 2026, where its copy stopped")) << toasts(lauf);
    EXPECT_EQ(text(lauf, "#productionName"), "Townhall 2026");
    EXPECT_TRUE(warten_bis([&] {
        return live_kacheln(lauf) ==
               json::array({json::array({"A004", "Waiting", "Waits to resume in Townhall 2026 – confirm the project "
                                                           "settings"})});
    })) << live_kacheln(lauf);
    EXPECT_FALSE(sichtbar(lauf, "#ask"));
    ASSERT_TRUE(liegt_still(lauf, "#drawerSave"));
    EXPECT_EQ(klick(lauf, "#drawerSave"), nullptr);
    ASSERT_TRUE(toast_kam(lauf, "Mira · Card 04 verified")) << toasts(lauf);
    ab.ganz();
    EXPECT_TRUE(warten_bis([&] {
        return lauf.js("return state.entries.map((e) => [e.operator, e.status, e.dest_a])") ==
               json::array({json::array({"Mira", "Verifiziert", Fensterlauf::innen("EDIT") + "/" + Abgebrochen::ordner})});
    })) << lauf.js("return state.entries");
    EXPECT_FALSE(fs::exists(ab.edit / "Gala" / "Mira"));
    bild(lauf, "fremde-karte-verifiziert");
}

// A saved card folder written by the real hash-list writer: its clips and a
// first generation that lists them.
void kartenordner(const fs::path& ordner, const std::vector<std::pair<std::string, std::string>>& dateien) {
    std::vector<mhl::Eintrag> liste;
    for (const auto& [rel, bytes] : dateien) {
        test::schreiben(ordner / rel, bytes);
        auto h = offload::hash_gezaehlt(ordner / rel, {});
        ASSERT_TRUE(h) << h.error();
        liste.push_back({.path = rel, .hashes = {}, .size = bytes.size(), .xxh3 = h->xxh3,
                         .modified = std::chrono::time_point_cast<std::chrono::nanoseconds>(
                             std::chrono::file_clock::to_sys(fs::last_write_time(ordner / rel)))});
    }
    ASSERT_TRUE(mhl::erste_generation(ordner, liste, std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                                          std::chrono::system_clock::now()),
                                      "Studio", "0.57.0"));
}

// Mira's card 03, saved and verified in Townhall 2026 with its whole proof
// on both drives: the card log's entry and the card folders, written into
// zib's data folder and onto EDIT and BACKUP before zib starts.
struct Gesichert {
    static constexpr const char* ordner = "Townhall 2026/Mira/Mira_Card 03";
    std::vector<std::pair<std::string, std::string>> dateien = {
        {"XDROOT/Clip/C0001.MXF", test::zufall(3 << 20, 5)},
        {"XDROOT/Clip/C0001.xml", "<Device modelName=\"PXW-FX9\" serialNumber=\"100234\"/>"}};
    // The drives, once prepared.
    mutable fs::path edit, backup;

    void fuellen(const fs::path& p) const {
        for (const auto& [rel, bytes] : dateien) test::schreiben(p / rel, bytes);
    }

    void vorbereiten(Fensterlauf& l) const {
        test::TempDir vorlage;
        fuellen(vorlage.path());
        const auto [fingerprint, probe] = kennung_und_probe(vorlage.path());
        edit = l.karte("EDIT", 32 << 20);
        backup = l.karte("BACKUP", 32 << 20);
        townhall_einstellen(l);
        log::Entry e = mira_eintrag(fingerprint, probe, 3, ordner);
        e.files = 2;
        e.bytes = (3 << 20) + 46;
        e.status = {log::Status::Verifiziert};
        e.started = "2026-03-02 10:50:00";
        e.finished = "2026-03-02 11:00:00";
        for (const auto& ziel : {edit, backup}) {
            const fs::path k = ziel / ordner;
            kartenordner(k, dateien);
            const auto gen = mhl::generationen(k).at(0);
            ASSERT_EQ(zertifikat::schreiben(k, e, config::Benennung::Operator, {},
                                            {gen.filename().native(), mhl::c4_id(test::lesen(gen))}, "0.57.0"),
                      std::nullopt);
        }
        log::Log lg;
        lg.entries = {e};
        lg.save(l.daten / ZIB_APP_ID / "log.json");
    }
};

// zib started again with no project open, a card saved and verified in
// Townhall 2026 still in the reader: it is told saved there, and not asked
// which project it belongs to. (A new card is still asked: the test above.)
TEST(Seite, ASavedCardAfterARestartIsToldSavedWithoutTheProjectQuestion) {
    const Gesichert g;
    auto fuellen = [&](const fs::path& p) { g.fuellen(p); };
    SEITE_STARTEN(lauf, Fensteroptionen{.eigene_medien = true, .vor_start = [&](Fensterlauf& l) { g.vorbereiten(l); }});
    ASSERT_TRUE(warten_auf(lauf, "#projects"));
    mitschreiben(lauf);
    fragen_mitzaehlen(lauf);

    ASSERT_FALSE(lauf.einstecken("C003", 5 << 20, fuellen).empty());
    ASSERT_TRUE(toast_kam(lauf, "C003 is already saved in Townhall 2026 as Mira · Card 03 (2026-03-02 11:00:00)"))
        << toasts(lauf);
    // The notice came in the question's place: none is asked now.
    EXPECT_EQ(lauf.js("return window.__gefragt"), false);
    EXPECT_FALSE(sichtbar(lauf, "#chooseProj"));
    EXPECT_TRUE(sichtbar(lauf, "#projects"));
    beide_groessen(lauf, "gesichert-ohne-frage");
}

// The same card in the reader while zib starts: told saved at the start.
// With Townhall 2026 open it is pulled and at once inserted again with a
// new clip, quicker than zib looks at the drives: it is asked about the clip
// like any saved card, and the clip is saved.
TEST(Seite, ASavedCardPulledAndInsertedAgainAtOnceIsAskedAboutItsNewClip) {
    const Gesichert g;
    // In the reader at the start, its camera known.
    auto vorher = [&](Fensterlauf& l) {
        g.vorbereiten(l);
        const fs::path karte = l.einstecken("C003", 5 << 20, [&](const fs::path& p) { g.fuellen(p); });
        ASSERT_FALSE(karte.empty());
        detect::Registry r;
        r.operators[detect::identify_device(karte).kennung] = "Mira";
        r.save(l.daten / ZIB_APP_ID / "registry.json");
    };
    SEITE_STARTEN(lauf, Fensteroptionen{.eigene_medien = true, .vor_start = vorher});
    ASSERT_TRUE(warten_bis(
        [&] { return lauf.js("return [...cards.values()].some((t) => t.state === 'dupe')") == true; },
        std::chrono::seconds(30)))
        << lauf.js("return [...cards.values()]");
    ASSERT_EQ(lauf.invoke("projekt_oeffnen", {{"name", "Townhall 2026"}})["ok"], true);
    lauf.befehl("POST", "/execute/async",
                {{"script", "const fertig = arguments[0]; projektGeoeffnet().then(() => fertig(true));"},
                 {"args", json::array()}});
    ASSERT_TRUE(warten_auf(lauf, "#drawer"));
    ASSERT_TRUE(liegt_still(lauf, "#drawerSave"));
    EXPECT_EQ(klick(lauf, "#drawerSave"), nullptr);
    ASSERT_TRUE(warten_bis([&] { return lauf.js("return state.bestaetigt") == true; }));
    mitschreiben(lauf);

    // Pulled and inserted again within a moment.
    test::TempDir neu;
    g.fuellen(neu.path());
    test::schreiben(neu / "XDROOT" / "Clip" / "C0002.MXF", test::zufall(200000, 6));
    lauf.ziehen("C003");
    ASSERT_FALSE(lauf.einstecken("C003", 6 << 20, [&](const fs::path& p) {
                         fs::copy(neu.path(), p, fs::copy_options::recursive);
                     }).empty());
    ASSERT_TRUE(warten_bis([&] { return sichtbar(lauf, "#ask") && text(lauf, "#askTitle") == "1 new file on C003"; },
                           std::chrono::seconds(30)))
        << lauf.js("return [...cards.values()].map((t) => [t.id, t.state, t.message])") << toasts(lauf);
    EXPECT_TRUE(toast_kam(lauf, "Mira · Card 03 removed")) << toasts(lauf);
    klick(lauf, "#askYes");
    ASSERT_TRUE(toast_kam(lauf, "Mira · Card 04 verified")) << toasts(lauf);
    // Only the new clip went into the new card folder.
    EXPECT_TRUE(warten_bis([&] {
        return lauf.js("return state.entries.map((e) => [e.folder, e.files, e.status])") ==
               json::parse(R"([["Mira/Mira_Card 03", 2, "Verifiziert"], ["Mira/Mira_Card 04", 1, "Verifiziert"]])");
    })) << lauf.js("return state.entries.map((e) => [e.folder, e.files, e.status])");
}

// Mira's card 03 of the fixture above inserted again with Townhall 2026
// open, where its save cannot be made whole: the save's BACKUP is another
// drive than the one there now, or the card changed since it was saved and
// BACKUP lacks the save. The card says why on its tile, and in a warning
// that names it as its tile does; a card whose save stands shows one tile,
// not an error beside its save. Pulled, the card is said removed by that
// name, while a drive that held no card keeps its own.
TEST(Seite, ACardWhoseSaveCannotBeMadeWholeIsNamedAsItsTileNamesIt) {
    const Gesichert g;
    struct Fall {
        const char* name;
        // What differs from the fixture before zib starts: the save's
        // entry, the drives.
        std::function<void(log::Entry&)> eintrag;
        bool backup_ohne_karte;
        // The card's clip changed in its middle, where no probe looks.
        bool geaendert;
        std::string warnung;
        json kacheln;  // class, label and title of each tile
    };
    const std::string am = "2026-03-02 11:00:00";
    const std::vector<Fall> faelle = {
        {"getrennt",
         [](log::Entry& e) {
             e.ablagen = {{.ordner = e.backups[0], .kennung = "5c1d0e2a-7b3f-4e61-9d2c-0a1b2c3d4e5f"}};
         },
         false, false,
         "Mira · Card 03: Saved on " + am +
             " → Mira/Mira_Card 03, but BACKUP is not connected – connect it, then insert the card again",
         json::parse(R"([["tile warn", "Saved · not on every drive", "Mira · Card 03"]])")},
        {"geaendert", [](log::Entry&) {}, true, true,
         "Mira · Card 03: XDROOT/Clip/C0001.MXF changed on the card since it was saved on " + am +
             " – nothing was copied over the saved copies, and BACKUP has no proof of the save. Check the card and "
             "the reader",
         json::parse(R"([["tile error", "Error", "Mira · Card 03"], ["tile done history", "Verified ✔", "Mira · Card 03"]])")},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        auto vorher = [&](Fensterlauf& l) {
            g.vorbereiten(l);
            ASSERT_FALSE(l.karte("SPARE", 4 << 20).empty());
            const fs::path daten = l.daten / ZIB_APP_ID;
            // No backup sync: it would bring the save to BACKUP before the card.
            auto c = config::Config::load(daten / "config.json");
            c.sync = false;
            c.save(daten / "config.json");
            auto lg = log::Log::load(daten / "log.json");
            f.eintrag(lg.entries.at(0));
            lg.save(daten / "log.json");
            if (f.backup_ohne_karte) fs::remove_all(g.backup / Gesichert::ordner);
            test::TempDir vorlage;
            g.fuellen(vorlage.path());
            detect::Registry r;
            r.operators[detect::identify_device(vorlage.path()).kennung] = "Mira";
            r.save(daten / "registry.json");
        };
        SEITE_STARTEN(lauf, Fensteroptionen{.eigene_medien = true, .vor_start = vorher});
        ASSERT_EQ(lauf.invoke("projekt_oeffnen", {{"name", "Townhall 2026"}})["ok"], true);
        lauf.befehl("POST", "/execute/async",
                    {{"script", "const fertig = arguments[0]; projektGeoeffnet().then(() => fertig(true));"},
                     {"args", json::array()}});
        ASSERT_TRUE(warten_auf(lauf, "#drawer"));
        ASSERT_TRUE(liegt_still(lauf, "#drawerSave"));
        EXPECT_EQ(klick(lauf, "#drawerSave"), nullptr);
        ASSERT_TRUE(warten_bis([&] { return lauf.js("return state.bestaetigt") == true; }));
        mitschreiben(lauf);

        ASSERT_FALSE(lauf.einstecken("C003", 5 << 20, [&](const fs::path& p) {
                             g.fuellen(p);
                             if (!f.geaendert) return;
                             std::string clip = g.dateien[0].second;
                             clip[clip.size() / 2] = static_cast<char>(clip[clip.size() / 2] ^ 0x5a);
                             test::schreiben(p / g.dateien[0].first, clip);
                         }).empty());
        ASSERT_TRUE(toast_kam(lauf, f.warnung)) << toasts(lauf);
        EXPECT_EQ(lauf.js("return __toastzeiten.filter((e) => e.text === arguments[0]).map((e) => [e.art, e.warnzeile])",
                          json::array({f.warnung})),
                  json::parse(R"([["warnung", true]])"));
        const auto kacheln = [&] {
            return lauf.js("return [...document.querySelectorAll('#grid .tile')].map((e) =>"
                           "  [e.className.replace(' neu', ''), e.querySelector('.label').textContent,"
                           "   e.querySelector('.title').textContent])");
        };
        EXPECT_TRUE(warten_bis([&] { return kacheln() == f.kacheln; })) << kacheln();
        beide_groessen(lauf, std::string("gesichert-") + f.name, "#grid .tile");

        lauf.ziehen("C003");
        EXPECT_TRUE(toast_kam(lauf, "Mira · Card 03 removed")) << toasts(lauf);
        lauf.ziehen("SPARE");
        EXPECT_TRUE(toast_kam(lauf, "SPARE removed")) << toasts(lauf);
        EXPECT_EQ(lauf.js("return [...new Set(__toasts.filter((t) => t.endsWith(' removed')))]"),
                  json({"Mira · Card 03 removed", "SPARE removed"}));
    }
}

bool mit_ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = platform::run(argv);
    return r && r->ok();
}

// A day's sound and picture through the real card jobs, then the PDF card
// log: it names the production's folder on each drive, shows sound as sound
// and never a black frame for a clip without a picture, and keeps every unit
// with its number.
TEST(Seite, TheCardLogNamesTheProductionsFolderAndShowsSoundAsSound) {
    SEITE_STARTEN(lauf, mit_medien);
    if (auto f = test::fehlt({"pdftotext", "pdftoppm"})) GTEST_SKIP() << *f << " is not installed";
    const fs::path edit = lauf.karte("EDIT", 96 << 20);
    ASSERT_FALSE(edit.empty() || lauf.karte("BACKUP", 96 << 20).empty());
    projekt_bereit(lauf, "Townhall 2026", {Fensterlauf::innen("BACKUP")});
    mitschreiben(lauf);

    // A recorder's takes, made by ffmpeg as broadcast waves.
    bool gemacht = true;
    ASSERT_FALSE(lauf.einstecken("TOVE_SD", 8 << 20, [&](const fs::path& p) {
                         struct Take {
                             const char* name;
                             const char* rate;
                             const char* kanaele;
                             const char* format;
                         };
                         for (const Take t : {Take{"TAKE_01.WAV", "48000", "2", "pcm_s24le"},
                                              Take{"TAKE_02.WAV", "44100", "1", "pcm_s16le"},
                                              Take{"TAKE_03.WAV", "96000", "6", "pcm_s24le"}})
                             gemacht = gemacht && mit_ffmpeg({"-f", "lavfi", "-i", std::string("sine=sample_rate=") + t.rate,
                                                              "-t", "2", "-ac", t.kanaele, "-c:a", t.format,
                                                              "-write_bext", "1", "-metadata", "originator=Sound Devices 888",
                                                              "-metadata", "time_reference=1728000000",
                                                              (p / t.name).string()});
                     })
                     .empty());
    ASSERT_TRUE(gemacht) << "ffmpeg could not make the takes";
    ASSERT_TRUE(warten_auf(lauf, "#assign", std::chrono::seconds(30)));
    EXPECT_EQ(text(lauf, "#assignEyebrow"), "New audio recorder detected");
    benennen(lauf, "Tove");
    ASSERT_TRUE(toast_kam(lauf, "Tove · Card 01 verified")) << toasts(lauf);

    // A camera card: one clip with a picture, one ffmpeg cannot read.
    ASSERT_FALSE(lauf.einstecken("A001", 12 << 20, [&](const fs::path& p) {
                         fs::create_directories(p / "XDROOT" / "Clip");
                         gemacht = mit_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-t", "2", "-c:v",
                                               "mpeg2video", (p / "XDROOT" / "Clip" / "C0001.MXF").string()});
                         test::schreiben(p / "XDROOT" / "Clip" / "C0002.MXF", test::zufall(300000, 9));
                         test::schreiben(p / "XDROOT" / "Clip" / "C0001.xml",
                                         "<Device modelName=\"PXW-FX9\" serialNumber=\"100234\"/>");
                     })
                     .empty());
    ASSERT_TRUE(gemacht) << "ffmpeg could not make the clip";
    ASSERT_TRUE(warten_auf(lauf, "#assign", std::chrono::seconds(30)));
    benennen(lauf, "Ana");
    ASSERT_TRUE(toast_kam(lauf, "Ana · Card 01 verified")) << toasts(lauf);
    // The clips are in the card log once each card's analysis is done.
    ASSERT_TRUE(warten_bis(
        [&] {
            json st = lauf.invoke("get_state")["value"];
            return st["entries"].size() == 2 && st["entries"][0]["clips"].size() > 0 &&
                   st["entries"][1]["clips"].size() > 0;
        },
        std::chrono::seconds(60)));

    const fs::path pdf = lauf.tmp / "Card log Townhall 2026.pdf";
    ASSERT_EQ(lauf.invoke("pdf_bericht", {{"target", pdf.string()}}), json({{"ok", true}, {"value", nullptr}}));
    auto r = platform::run({"pdftotext", pdf.string(), "-"});
    ASSERT_TRUE(r && r->ok());
    const std::string pdftext = r->out;
    EXPECT_NE(pdftext.find("Main drive: /media/EDIT/Townhall 2026\nBackup: /media/BACKUP/Townhall 2026\n"),
              std::string::npos)
        << pdftext;
    // Every unit on the line of its number.
    for (const char* muster : {"\\d\\s*\\n\\s*(ch|kHz|fps|frames)\\b", "\\d-\\s*\\n\\s*bit"}) {
        std::smatch m;
        EXPECT_FALSE(std::regex_search(pdftext, m, std::regex(muster))) << m.str(0) << "\n" << pdftext;
    }
    for (const char* einheit : {"48 kHz", "24-bit", "2 ch", "44.1 kHz", "16-bit", "1 ch", "96 kHz", "6 ch", "25 fps"})
        EXPECT_NE(pdftext.find(einheit), std::string::npos) << einheit << "\n" << pdftext;
    const fs::path bild_pdf = fs::path(ZIB_BUILD_DIR) / "Testbilder" / "Kartenbericht-Ton";
    fs::create_directories(bild_pdf.parent_path());
    platform::run({"pdftoppm", "-png", "-r", "110", "-singlefile", pdf.string(), bild_pdf.string()});
    EXPECT_TRUE(fs::exists(bild_pdf.string() + ".png"));

    // The same document for the browser: a waveform for each take, the
    // clip's picture, and nothing for the clip without one.
    lauf.invoke("open_report");
    const std::string html = test::lesen(lauf.daten / ZIB_APP_ID / "Card log.html");
    auto zahl = [&](const std::string& was) {
        std::size_t n = 0;
        for (std::size_t p = 0; (p = html.find(was, p)) != std::string::npos; p += was.size()) ++n;
        return n;
    };
    EXPECT_EQ(zahl("<div class=ton "), 3u);
    EXPECT_EQ(zahl("<img src=\"data:image/jpeg;base64,"), 1u);
    EXPECT_EQ(zahl("noimg></div>"), 0u);
    EXPECT_EQ(zahl("<div class=clip>"), 5u);
}

TEST(Seite, EventsSentWhileThePageReloadsReachTheNewPage) {
    SEITE_STARTEN(lauf);
    lauf.js("window.__alt = true;"
            "invoke('shell:test_ereignis', {name: 'notice', payload: {message: 'Sent while loading'}, ms: 20});"
            "seiteNeuLaden();");
    ASSERT_TRUE(warten_bis([&] {
        return lauf.js("return window.__alt === undefined && document.body.dataset.bereit === '1'") == true;
    }));
    EXPECT_TRUE(warten_bis([&] { return sichtbar(lauf, "#toast") && text(lauf, "#toast") == "Sent while loading"; }))
        << text(lauf, "#toast");
}

// A copy stands in for `ms`, zib is asked to end, and its question shows:
// the question's window, or empty when it did not come.
std::string frage_waehrend_kopie(Fensterlauf& lauf, int ms) {
    lauf.js("window.__kopie = null; listen('test_kopie', (e) => { window.__kopie = e.payload; });"
            "invoke('shell:test_kopie', {ms: arguments[0]});",
            json::array({ms}));
    if (!warten_bis([&] { return lauf.js("return window.__kopie") == json({{"laeuft", true}}); })) return {};
    ::kill(lauf.zib_pid, SIGTERM);
    auto box = lauf.ausfuehren({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Quit zib\\?$"});
    return box.ok() ? box.out.substr(0, box.out.find('\n')) : std::string();
}

TEST(Seite, QuittingDuringACopyAsksAndQuitAnywayEndsZib) {
    if (auto grund = fehlende_werkzeuge()) GTEST_SKIP() << *grund;
    Fensterlauf lauf({.knopfordnung = ":close"});
    ASSERT_EQ(lauf.fehler, "");
    const std::string id = frage_waehrend_kopie(lauf, 20000);
    ASSERT_FALSE(id.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    lauf.ausfuehren({"xdotool", "windowfocus", "--sync", id});
    // The message box's buttons: "Keep copying", then "Quit anyway".
    auto geo = lauf.ausfuehren({"xdotool", "getwindowgeometry", "--shell", id}).out;
    auto wert = [&](const std::string& k) {
        auto p = geo.find(k + "=");
        return p == std::string::npos ? 0 : std::atoi(geo.c_str() + p + k.size() + 1);
    };
    lauf.ausfuehren({"xdotool", "mousemove", std::to_string(wert("X") + wert("WIDTH") * 3 / 4),
                     std::to_string(wert("Y") + wert("HEIGHT") - 14), "click", "1"});
    EXPECT_TRUE(warten_bis([&] { return !lauf.zib_laeuft(); }, std::chrono::seconds(30)));
}

// Holds the real card jobs where the test looks: "kopie" in the copy,
// "beweis" after the copy, before the proof is written. The page records in
// `__gehalten` where a card was held.
void halten(Fensterlauf& lauf, const std::vector<std::string>& wo) {
    lauf.js("window.__gehalten = []; listen('test_gehalten', (e) => window.__gehalten.push(e.payload.wo));");
    ASSERT_EQ(lauf.invoke("shell:test_halten", {{"wo", wo}})["ok"], true);
}
bool gehalten(Fensterlauf& lauf, const std::vector<std::string>& wo) {
    return warten_bis([&] { return lauf.js("return window.__gehalten") == json(wo); }, std::chrono::seconds(30));
}
// Lets the held card go on; zib may be gone before it answers.
void weiter(Fensterlauf& lauf, const std::string& wo) { lauf.invoke("shell:test_weiter", {{"wo", wo}}); }

// The windows of the quit question now.
std::vector<std::string> quit_fragen(Fensterlauf& lauf) {
    const std::string out = lauf.ausfuehren({"xdotool", "search", "--onlyvisible", "--name", "^Quit zib\\?$"}).out;
    std::vector<std::string> ids;
    for (std::size_t a = 0, e; (e = out.find('\n', a)) != std::string::npos; a = e + 1) ids.push_back(out.substr(a, e - a));
    return ids;
}
bool quit_frage_kam(Fensterlauf& lauf) {
    return lauf.ausfuehren({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Quit zib\\?$"}).ok();
}

// The card's proof on a drive: its generation and chain, and beside the
// card folder its certificate and checksum lists, each checked by its tool.
void bewiesen(const fs::path& karte) {
    SCOPED_TRACE(karte.native());
    const std::string name = karte.filename().native();
    std::vector<std::string> generationen;
    for (const auto& e : fs::directory_iterator(karte / "ascmhl"))
        if (e.path().extension() == ".mhl") generationen.push_back(e.path().filename().native());
    ASSERT_EQ(generationen.size(), 1u);
    EXPECT_TRUE(generationen[0].starts_with("0001_" + name + "_")) << generationen[0];
    EXPECT_TRUE(fs::is_regular_file(karte / "ascmhl" / "ascmhl_chain.xml"));
    EXPECT_TRUE(fs::is_regular_file(karte.parent_path() / (name + " certificate.html")));
    for (auto [werkzeug, endung] : {std::pair{"md5sum", ".md5"}, {"xxhsum", ".xxh64"}}) {
        auto r = platform::run({werkzeug, "-c", name + endung}, {.cwd = karte.parent_path().native()});
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->ok()) << werkzeug << ": " << r->out << r->err;
    }
}

// A project whose cards get MD5 and XXH64 lists beside their folders.
void mit_listen(Fensterlauf& lauf) {
    EXPECT_EQ(lauf.befehl("POST", "/execute/async",
                          {{"script", "const f = arguments[0];"
                                      "invoke('set_config', {cfg: Object.assign({}, state.config, {pruefsummen: ['md5', 'xxh64']})})"
                                      "  .then(() => refresh()).then(() => f(state.config.pruefsummen), (e) => f(String(e)));"},
                           {"args", json::array()}}),
              json({"md5", "xxh64"}));
}

TEST(Seite, TheQuitQuestionStaysUntilTheLastCardIsProvenAndZibThenQuitsAsAsked) {
    SEITE_STARTEN(lauf, Fensteroptionen{.knopfordnung = ":close", .eigene_medien = true});
    const fs::path edit = lauf.karte("EDIT", 64 << 20);
    const fs::path backup = lauf.karte("BACKUP", 64 << 20);
    ASSERT_FALSE(edit.empty() || backup.empty());
    projekt_bereit(lauf, "Townhall", {Fensterlauf::innen("BACKUP")});
    mit_listen(lauf);
    halten(lauf, {"kopie", "beweis"});
    ASSERT_FALSE(kamerakarte(lauf, "A001", "100234", 8 << 20, 1, {"C0002.MXF"}).empty());
    ASSERT_TRUE(warten_auf(lauf, "#assign"));
    benennen(lauf, "Anna");
    ASSERT_TRUE(gehalten(lauf, {"kopie"}));

    // Asked to end during the copy: the question shows; asked again while
    // it is open, still one question.
    ::kill(lauf.zib_pid, SIGTERM);
    ASSERT_TRUE(quit_frage_kam(lauf));
    ::kill(lauf.zib_pid, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(quit_fragen(lauf).size(), 1u);
    bild(lauf, "Beenden-Frage");

    // Nobody answers. The copy ends and the card writes its proof: zib
    // stays, and so does the question.
    weiter(lauf, "kopie");
    ASSERT_TRUE(gehalten(lauf, {"kopie", "beweis"})) << (lauf.zib_laeuft() ? "" : "zib is gone");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(lauf.zib_laeuft());
    EXPECT_EQ(quit_fragen(lauf).size(), 1u);

    // Once the card is proven and logged, zib quits as it was asked to.
    weiter(lauf, "beweis");
    ASSERT_TRUE(warten_bis([&] { return !lauf.zib_laeuft(); }, std::chrono::seconds(30)));
    const json eintraege = json::parse(test::lesen(lauf.daten / ZIB_APP_ID / "log.json"))["entries"];
    ASSERT_EQ(eintraege.size(), 1u);
    EXPECT_EQ(eintraege[0]["status"], "Verifiziert");
    EXPECT_EQ(eintraege[0]["files"], 3);
    for (const auto& laufwerk : {edit, backup}) bewiesen(laufwerk / "Townhall" / "Anna" / "Anna_Card 01");
}

// Each way of ending zib, while the card copies and again while it writes
// its proof. Meanwhile the desktop's session (a stand-in of the test's on
// the session bus) is asked to hold a logout, and let go once the card is
// verified.
TEST(Seite, EveryWayOfQuittingAsksWhileACardWritesItsProof) {
    test::Kind sitzung;
    bool sitzung_da = false;
    const fs::path protokoll = fs::temp_directory_path() / fmt::format("zib-sitzung-{}.jsonl", ::getpid());
    fs::remove(protokoll);
    SEITE_STARTEN(lauf, Fensteroptionen{.knopfordnung = "close,minimize,maximize:", .eigene_medien = true,
                                        .vor_start = [&](Fensterlauf& l) {
                                            sitzung_da = test::starten_mit_zeile(
                                                             {"env", "DBUS_SESSION_BUS_ADDRESS=" + l.bus,
                                                              "/usr/bin/python3", test::stellvertreter, "sitzung",
                                                              protokoll.string(), "{fd}"},
                                                             sitzung) == "bereit";
                                        }});
    ASSERT_TRUE(sitzung_da) << "the stand-in session manager did not start";
    const fs::path edit = lauf.karte("EDIT", 64 << 20);
    ASSERT_FALSE(edit.empty() || lauf.karte("BACKUP", 64 << 20).empty());
    projekt_bereit(lauf, "Townhall", {Fensterlauf::innen("BACKUP")});
    mitschreiben(lauf);
    halten(lauf, {"kopie", "beweis"});
    EXPECT_TRUE(test::saetze(protokoll).empty());
    ASSERT_FALSE(kamerakarte(lauf, "A001", "100234", 8 << 20, 1).empty());
    ASSERT_TRUE(warten_auf(lauf, "#assign"));
    benennen(lauf, "Anna");

    lauf.js("window.__fragen = 0; listen('beenden_fragen', () => { window.__fragen++; });");
    int gefragt = 0;
    // In the copy; then copied to both drives, when no card holds the copy
    // lock any more.
    for (const std::vector<std::string>& bis : {std::vector<std::string>{"kopie"}, {"kopie", "beweis"}}) {
        SCOPED_TRACE(bis.back());
        ASSERT_TRUE(gehalten(lauf, bis)) << (lauf.zib_laeuft() ? "" : "zib is gone");
        for (const auto& [was, weg] : test::beenden_wege(lauf)) {
            SCOPED_TRACE(was);
            weg();
            ++gefragt;
            ASSERT_TRUE(warten_bis([&] { return lauf.js("return window.__fragen") == gefragt; }, std::chrono::seconds(30)))
                << lauf.js("return window.__fragen") << (lauf.zib_laeuft() ? "" : " – zib is gone");
            ASSERT_TRUE(quit_frage_kam(lauf));
            // Escape keeps zib running.
            lauf.ausfuehren({"xdotool", "key", "Escape"});
            EXPECT_TRUE(warten_bis([&] { return quit_fragen(lauf).empty(); }));
            EXPECT_TRUE(lauf.zib_laeuft());
        }
        if (bis.size() == 1) weiter(lauf, "kopie");
    }

    // A logout waits for the card, with the reason the system's inhibitor
    // gives too.
    const auto gehalten_bis_hier = test::saetze(protokoll);
    ASSERT_EQ(gehalten_bis_hier.size(), 1u);
    EXPECT_EQ(gehalten_bis_hier[0], (json{{"methode", "Inhibit"}, {"app", ZIB_APP_ID}, {"grund", "Copying a card"},
                                          {"flags", 1}, {"cookie", 1}}));

    // Proven and logged: the card is verified, the logout free again, and
    // the window closes.
    weiter(lauf, "beweis");
    ASSERT_TRUE(toast_kam(lauf, "Anna · Card 01 verified")) << toasts(lauf);
    const auto saetze = test::saetze_warten(protokoll, 2);
    ASSERT_EQ(saetze.size(), 2u);
    EXPECT_EQ(saetze[1], (json{{"methode", "Uninhibit"}, {"cookie", 1}}));
    schliessknopf(lauf);
    EXPECT_TRUE(warten_bis([&] { return !lauf.zib_laeuft(); }, std::chrono::seconds(10)));
    EXPECT_EQ(json::parse(test::lesen(lauf.daten / ZIB_APP_ID / "log.json"))["entries"][0]["status"], "Verifiziert");
    fs::remove(protokoll);
}

// The X server goes while a card copies (the desktop's session ended, the
// display's server crashed). No window is left to ask in: zib goes on as if
// the quit question had gone unanswered, and ends once the card has its
// proof on every drive and its verified entry, leaving no draft behind.
TEST(Seite, WithTheDisplayGoneZibEndsOnceTheCardHasItsProof) {
    SEITE_STARTEN(lauf, Fensteroptionen{.eigene_medien = true});
    const fs::path edit = lauf.karte("EDIT", 64 << 20);
    const fs::path backup = lauf.karte("BACKUP", 64 << 20);
    ASSERT_FALSE(edit.empty() || backup.empty());
    projekt_bereit(lauf, "Townhall", {Fensterlauf::innen("BACKUP")});
    mit_listen(lauf);
    // Nobody can let the card go once the display is gone: it waits in its
    // copy for a while on its own, then goes on.
    lauf.js("window.__gehalten = []; listen('test_gehalten', (e) => window.__gehalten.push(e.payload.wo));");
    ASSERT_EQ(lauf.invoke("shell:test_halten", {{"wo", {"kopie"}}, {"hoechstens_ms", 10000}})["ok"], true);
    ASSERT_FALSE(kamerakarte(lauf, "A001", "100234", 8 << 20, 1, {"C0002.MXF"}).empty());
    ASSERT_TRUE(warten_auf(lauf, "#assign"));
    benennen(lauf, "Anna");
    ASSERT_TRUE(gehalten(lauf, {"kopie"}));

    lauf.anzeige_beenden();
    EXPECT_FALSE(warten_bis([&] { return !lauf.zib_laeuft(); }, std::chrono::seconds(2))) << "zib ended at once";
    ASSERT_TRUE(warten_bis([&] { return !lauf.zib_laeuft(); }, std::chrono::seconds(90)));
    const json eintraege = json::parse(test::lesen(lauf.daten / ZIB_APP_ID / "log.json"))["entries"];
    ASSERT_EQ(eintraege.size(), 1u);
    EXPECT_EQ(eintraege[0]["status"], "Verifiziert");
    EXPECT_EQ(eintraege[0]["files"], 3);
    for (const auto& laufwerk : {edit, backup}) bewiesen(laufwerk / "Townhall" / "Anna" / "Anna_Card 01");
    for (const auto& ort : {lauf.daten, edit, backup})
        for (const auto& e : fs::recursive_directory_iterator(ort))
            EXPECT_FALSE(e.path().filename().native().starts_with(".zib-")) << e.path();
}

// The PDF card log while a card's clips are still being read, and after,
// through the real card jobs: a camera card's clips are listed; the AVCHD
// card held while its clips are read is named with the words that its
// clips are still being read, not left out without a word; once read, its
// clip shows its codec as people name it, H.264.
TEST(Seite, ThePdfCardLogSaysWhoseClipsAreStillReadAndNamesTheCodecOfAvchdClips) {
    SEITE_STARTEN(lauf, mit_medien);
    if (auto f = test::fehlt({"pdftotext", "pdftoppm"})) GTEST_SKIP() << *f << " is not installed";
    ASSERT_FALSE(lauf.karte("EDIT", 96 << 20).empty() || lauf.karte("BACKUP", 96 << 20).empty());
    projekt_bereit(lauf, "Townhall 2026", {Fensterlauf::innen("BACKUP")});
    mitschreiben(lauf);
    bool gemacht = true;
    ASSERT_FALSE(lauf.einstecken("A001", 12 << 20, [&](const fs::path& p) {
                         fs::create_directories(p / "XDROOT" / "Clip");
                         gemacht = mit_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-t", "2", "-c:v",
                                               "mpeg2video", (p / "XDROOT" / "Clip" / "C0001.MXF").string()});
                         test::schreiben(p / "XDROOT" / "Clip" / "C0001.xml",
                                         "<Device modelName=\"PXW-FX9\" serialNumber=\"100234\"/>");
                     }).empty());
    ASSERT_TRUE(gemacht);
    ASSERT_TRUE(warten_auf(lauf, "#assign", std::chrono::seconds(30)));
    benennen(lauf, "Ana");
    ASSERT_TRUE(warten_bis([&] {
        json st = lauf.invoke("get_state")["value"];
        return st["entries"].size() == 1 && st["entries"][0]["clips"].size() == 1;
    }, std::chrono::seconds(60)));

    // The AVCHD card, held while its clips are read.
    halten(lauf, {"uebergabe"});
    ASSERT_FALSE(lauf.einstecken("AVCHD", 12 << 20, [&](const fs::path& p) {
                         const fs::path strom = p / "PRIVATE" / "AVCHD" / "BDMV" / "STREAM";
                         fs::create_directories(strom);
                         gemacht = mit_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-f", "lavfi",
                                               "-i", "sine", "-t", "2", "-c:v", "libx264", "-g", "12", "-pix_fmt", "yuv420p",
                                               "-c:a", "ac3", "-f", "mpegts", (strom / "00000.MTS").string()});
                     }).empty());
    ASSERT_TRUE(gemacht);
    ASSERT_TRUE(warten_auf(lauf, "#assign", std::chrono::seconds(30)));
    benennen(lauf, "Ava");
    ASSERT_TRUE(gehalten(lauf, {"uebergabe"}));
    ASSERT_TRUE(toast_kam(lauf, "Ava · Card 01 verified")) << toasts(lauf);

    // Its text without blanks: cells and lines wrap.
    auto pdf_text = [&](const std::string& name) {
        const fs::path pdf = lauf.tmp / (name + ".pdf");
        EXPECT_EQ(lauf.invoke("pdf_bericht", {{"target", pdf.string()}}), json({{"ok", true}, {"value", nullptr}}));
        const fs::path bild_pdf = fs::path(ZIB_BUILD_DIR) / "Testbilder" / name;
        fs::create_directories(bild_pdf.parent_path());
        platform::run({"pdftoppm", "-png", "-r", "80", "-singlefile", pdf.string(), bild_pdf.string()});
        auto r = platform::run({"pdftotext", pdf.string(), "-"});
        std::string text;
        if (r && r->ok())
            for (char c : r->out)
                if (!std::isspace(static_cast<unsigned char>(c))) text += c;
        return text;
    };
    std::string text = pdf_text("Kartenbericht-Clips-werden-gelesen");
    EXPECT_NE(text.find("Ava·Card01clipsstillbeingread"), std::string::npos) << text;
    EXPECT_NE(text.find("Theclipsofthiscardwerestillbeingreadwhenthisreportwasmade–makethereportagaintolistthem."),
              std::string::npos)
        << text;
    // The card whose clips are read lists them, and says nothing of reading.
    EXPECT_NE(text.find("C0001.MXF"), std::string::npos) << text;
    EXPECT_EQ(text.find("00000.MTS"), std::string::npos) << text;

    weiter(lauf, "uebergabe");
    ASSERT_TRUE(warten_bis([&] {
        json st = lauf.invoke("get_state")["value"];
        return st["entries"].size() == 2 && st["entries"][0]["clips"].size() == 1 &&
               st["entries"][1]["clips"].size() == 1;
    }, std::chrono::seconds(60)));
    text = pdf_text("Kartenbericht-AVCHD");
    EXPECT_EQ(text.find("stillbeingread"), std::string::npos) << text;
    EXPECT_NE(text.find("00000.MTS"), std::string::npos) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("00000\\.MTS0:02320×180·25fps·H\\.264"))) << text;
}

TEST(Seite, ANewProjectIsMadeInItsDialog) {
    SEITE_STARTEN(lauf, mit_medien);
    ASSERT_FALSE(lauf.karte("EDIT", 64 << 20).empty() || lauf.karte("BACKUP", 32 << 20).empty());

    // No project yet: only the card that makes the first one.
    ASSERT_TRUE(warten_auf(lauf, "#projects"));
    EXPECT_EQ(text(lauf, "#projects .eyebrow"), "Projects");
    EXPECT_EQ(text(lauf, "#projects h1"), "Where do today's cards go?");
    EXPECT_EQ(lauf.js("return [...$('projectGrid').children].map((c) => c.textContent)"),
              json({"+Create your first project"}));
    EXPECT_FALSE(sichtbar(lauf, "#production"));
    // The drives just mounted redraw the overview: a click can meet the
    // button it replaces, and is given again.
    ASSERT_TRUE(warten_bis([&] {
        klick(lauf, "#projectGrid .neue-karte");
        return warten_auf(lauf, "#newProj", std::chrono::seconds(3));
    }, std::chrono::seconds(20)));
    EXPECT_EQ(text(lauf, "#newProj .eyebrow"), "New project");
    EXPECT_EQ(text(lauf, "#newProj h2"), "Name and drives");
    EXPECT_EQ(text(lauf, "#npDest"), "not selected");
    EXPECT_EQ(text(lauf, "#npBackups"), "No backup drive yet.");
    EXPECT_EQ(lauf.js("return [...document.querySelectorAll('#npBenennung .aktiv')].map((c) => c.textContent)"),
              json({"Operator"}));
    const std::string eingabe = "[data-ordner=np] .ordner-eingabe";
    const std::string vorschau = "[data-ordner=np] .ordner-vorschau";
    EXPECT_EQ(lauf.js("return document.querySelector(arguments[0]).value", json::array({eingabe})),
              "{name}/{name}_Card {card}");
    EXPECT_TRUE(warten_bis([&] { return text(lauf, vorschau) == "Project / Mira / Mira_Card 01"; }))
        << text(lauf, vorschau);

    // Enter without a name.
    ASSERT_TRUE(warten_bis([&] { return lauf.js("return document.activeElement.id") == "npName"; }));
    tippen(lauf, "#npName", "\uE007");
    EXPECT_TRUE(warten_auf(lauf, "#npError"));
    EXPECT_EQ(text(lauf, "#npError"), "Please name the project");
    // Blanks are no name; a name is, and the request goes as it is typed.
    tippen(lauf, "#npName", "  ");
    EXPECT_TRUE(sichtbar(lauf, "#npError"));
    lauf.js("$('npName').value = ''");
    tippen(lauf, "#npName", "T");
    EXPECT_FALSE(sichtbar(lauf, "#npError"));
    tippen(lauf, "#npName", "ownhall 2026");
    bild(lauf, "Neues-Projekt-Name-getippt");
    EXPECT_TRUE(warten_bis([&] { return text(lauf, vorschau) == "Townhall 2026 / Mira / Mira_Card 01"; }))
        << text(lauf, vorschau);

    // The connected drives as quick picks; a chosen drive is not offered again.
    auto picks = [&](const std::string& wo) {
        return lauf.js("return [...document.querySelectorAll(arguments[0] + ' button')].map((b) => [b.textContent, b.title])",
                       json::array({wo}));
    };
    ASSERT_TRUE(warten_bis([&] { return picks("#npDestPicks").size() == 2; })) << picks("#npDestPicks");
    json haupt = picks("#npDestPicks");
    EXPECT_TRUE(std::regex_match(haupt[0][0].get<std::string>(), std::regex("EDIT · 6[0-9]\\.[0-9] MB free")))
        << haupt;
    EXPECT_EQ(haupt[0][1], "/media/EDIT");
    EXPECT_EQ(haupt[1][1], "/media/BACKUP");
    klick(lauf, "#npDestPicks button[title='/media/EDIT']");
    EXPECT_EQ(text(lauf, "#npDest"), "\u200E/media/EDIT\u200E");
    ASSERT_TRUE(warten_bis([&] { return picks("#npBackupPicks").size() == 1; })) << picks("#npBackupPicks");
    EXPECT_EQ(picks("#npBackupPicks")[0][1], "/media/BACKUP");
    klick(lauf, "#npBackupPicks button");
    EXPECT_TRUE(warten_bis([&] { return !sichtbar(lauf, "#npBackupPicks") && !sichtbar(lauf, "#npDestPicks"); }));
    EXPECT_EQ(text(lauf, "#npBackups code"), "\u200E/media/BACKUP\u200E");

    // The folder template: its tree beside the dialog over every drive.
    auto baum = [&] { return lauf.js("return [...document.querySelector('.ordner-baum').children].map((z) => z.textContent)"); };
    klick(lauf, eingabe);
    ASSERT_TRUE(warten_bis([&] { return sichtbar(lauf, ".ordner-baum") && baum().size() > 3; }));
    EXPECT_EQ(baum(), json({"Preview · example cards", "EDIT/", "└─ Townhall 2026/", "   ├─ Mira/",
                            "   │  ├─ Mira_Card 01/  ✓", "   │  ├─ Mira_Card 02/  ✓", "   │  └─ Mira_Card 03/  ✓",
                            "   └─ Tove/", "      ├─ Tove_Card 01/  ✓", "      └─ Tove_Card 02/  ✓", "", "BACKUP/",
                            "└─ Townhall 2026/   identical", "", "✓ verified on every drive"}));
    EXPECT_EQ(lauf.js("const b = document.querySelector('.ordner-baum').getBoundingClientRect();"
                      "const d = document.querySelector('#newProj .dialog').getBoundingClientRect();"
                      "return b.left >= d.right + 13 && b.right <= innerWidth - 13"),
              true);

    // A preset keeps the focus in the input and the tree open.
    klick(lauf, "[data-ordner=np] .chip[title='{date}_{name}_Card {card}']");
    EXPECT_EQ(lauf.js("return [document.activeElement === document.querySelector(arguments[0]),"
                      " document.querySelector(arguments[0]).value,"
                      " [...document.querySelectorAll('[data-ordner=np] .chip.aktiv')].map((c) => c.textContent)]",
                      json::array({eingabe})),
              json({true, "{date}_{name}_Card {card}", {"One folder per card"}}));
    EXPECT_TRUE(sichtbar(lauf, ".ordner-baum"));
    // A block replaces the selection and leaves the caret after itself.
    lauf.js("document.querySelector(arguments[0]).setSelectionRange(0, 6)", json::array({eingabe}));
    klick(lauf, "[data-ordner=np] .baustein[title='Camera model, e.g. Sony FX6']");
    EXPECT_EQ(lauf.js("const e = document.querySelector(arguments[0]);"
                      "return [e.value, e.selectionStart, document.activeElement === e]",
                      json::array({eingabe})),
              json({"{model}_{name}_Card {card}", 7, true}));
    EXPECT_TRUE(warten_bis([&] { return text(lauf, vorschau) == "Townhall 2026 / Sony FX6_Mira_Card 01"; }))
        << text(lauf, vorschau);
    EXPECT_TRUE(sichtbar(lauf, ".ordner-baum"));

    // Naming by camera: the preview follows at once; the press outside the
    // field closed the tree.
    klick(lauf, "#npBenennung .chip[data-benennung=camera]");
    EXPECT_FALSE(sichtbar(lauf, ".ordner-baum"));
    EXPECT_TRUE(warten_bis([&] { return text(lauf, vorschau) == "Townhall 2026 / Sony FX6_Cam02_Card 01"; }))
        << text(lauf, vorschau);
    klick(lauf, eingabe);

    // A template the program refuses: its sentence in amber, in both places.
    lauf.js("document.querySelector(arguments[0]).select()", json::array({eingabe}));
    tippen(lauf, eingabe, "{name}/{date}");
    EXPECT_TRUE(warten_bis([&] {
        return lauf.js("return document.querySelector(arguments[0]).classList.contains('fehler')",
                       json::array({vorschau})) == true;
    }));
    const std::string fehler = text(lauf, vorschau);
    EXPECT_FALSE(fehler.empty());
    EXPECT_EQ(lauf.js("return getComputedStyle(document.querySelector(arguments[0])).color", json::array({vorschau})),
              "rgb(255, 200, 87)");
    EXPECT_TRUE(warten_bis([&] { return baum() == json({"Preview", fehler}); })) << baum();

    // An emptied field saves the default template.
    lauf.js("document.querySelector(arguments[0]).select()", json::array({eingabe}));
    tippen(lauf, eingabe, "\uE003");
    EXPECT_EQ(lauf.js("return [document.querySelector(arguments[0]).value, npOrdner.wert()]", json::array({eingabe})),
              json({"", "{name}/{name}_Card {card}"}));

    mitschreiben(lauf);
    klick(lauf, "#npCreate");
    ASSERT_TRUE(toast_kam(lauf, "Project “Townhall 2026” created")) << toasts(lauf);
    ASSERT_TRUE(warten_auf(lauf, "#drawer"));
    EXPECT_FALSE(sichtbar(lauf, "#newProj"));
    ASSERT_TRUE(liegt_still(lauf, "#drawerSave"));
    klick(lauf, "#drawerSave");
    ASSERT_TRUE(toast_kam(lauf, "Saved")) << toasts(lauf);

    json cfg = json::parse(test::lesen(lauf.daten / ZIB_APP_ID / "config.json"));
    EXPECT_EQ(cfg["production"], "Townhall 2026");
    EXPECT_EQ(cfg["dest_a"], "/media/EDIT");
    EXPECT_EQ(cfg["backups"], json({"/media/BACKUP"}));
    EXPECT_EQ(cfg["benennung"], "camera");
    EXPECT_EQ(cfg["ordner"], "{name}/{name}_Card {card}");
    ASSERT_EQ(cfg["projekte"].size(), 1u);
    EXPECT_EQ(cfg["projekte"][0]["name"], "Townhall 2026");
    EXPECT_EQ(cfg["projekte"][0]["ordner"], "{name}/{name}_Card {card}");
    EXPECT_TRUE(std::regex_match(cfg["projekte"][0]["angelegt"].get<std::string>(),
                                 std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")));
    EXPECT_EQ(text(lauf, "#productionName"), "Townhall 2026");

    // The overview lists it, in the record's own key order.
    EXPECT_EQ(lauf.befehl("POST", "/execute/async",
                          {{"script", "const f = arguments[0]; invoke('projekte').then((l) => f(l.map(Object.keys)))"},
                           {"args", json::array()}}),
              json::parse(R"([["name", "dest_a", "backups", "ordner", "karten", "bytes", "zuletzt", "aktiv", "erreichbar"]])"));
    klick(lauf, "#production");
    ASSERT_TRUE(warten_bis([&] { return lauf.js("return $('projectGrid').children.length") == 2; }));
    EXPECT_EQ(lauf.js("return [...$('projectGrid').children[0].children].map((c) => c.textContent)"),
              json({"Last used", "Townhall 2026", "No cards yet",
                    "Created " + cfg["projekte"][0]["angelegt"].get<std::string>().substr(0, 16), "EDIT → BACKUP"}));

    // A new project suggests the last one's drives; without a backup it asks,
    // and "Choose backup" leaves everything as it was.
    klick(lauf, "#newProject");
    ASSERT_TRUE(warten_auf(lauf, "#newProj"));
    EXPECT_EQ(text(lauf, "#npDest"), "\u200E/media/EDIT\u200E");
    EXPECT_EQ(text(lauf, "#npBackups code"), "\u200E/media/BACKUP\u200E");
    klick(lauf, "#npBackups button");
    EXPECT_EQ(text(lauf, "#npBackups"), "No backup drive yet.");
    tippen(lauf, "#npName", "Second");
    klick(lauf, "#npCreate");
    ASSERT_TRUE(warten_auf(lauf, "#ask"));
    EXPECT_EQ(lauf.js("return [$('askEyebrow').textContent, $('askTitle').textContent, $('askNo').textContent,"
                      " $('askNo').className, $('askYes').textContent]"),
              json({"No backup selected", "Back up without a second copy?", "Choose backup", "primary",
                    "Continue without backup"}));
    klick(lauf, "#askNo");
    EXPECT_FALSE(sichtbar(lauf, "#ask"));
    EXPECT_TRUE(sichtbar(lauf, "#newProj"));
    EXPECT_EQ(lauf.js("return $('npName').value"), "Second");
    EXPECT_EQ(json::parse(test::lesen(lauf.daten / ZIB_APP_ID / "config.json"))["projekte"].size(), 1u);
}

TEST(Seite, EveryScreenAtBothSizes) {
    SEITE_STARTEN(lauf, Fensteroptionen{.knopfordnung = "close,minimize,maximize:", .eigene_medien = true});
    for (const char* d : {"EDIT", "BACKUP", "RAID"}) ASSERT_FALSE(lauf.karte(d, 48 << 20).empty());
    auto anlegen = [&](const std::string& name, const std::string& haupt, json backups) {
        json p = {{"name", name}, {"dest_a", Fensterlauf::innen(haupt)}, {"backups", backups}};
        ASSERT_EQ(lauf.invoke("projekt_anlegen", {{"projekt", p}})["ok"], true) << name;
    };
    anlegen("Harbour Doc", "RAID", json::array());
    anlegen("Spring Gala — a long production name that has to be cut somewhere", "EDIT", json::array());
    anlegen("Townhall 2026", "EDIT", {Fensterlauf::innen("BACKUP")});
    ASSERT_EQ(lauf.invoke("projekt_schliessen")["ok"], true);
    lauf.ziehen("RAID");
    lauf.js("refresh()");
    ASSERT_TRUE(warten_bis([&] { return text(lauf, "#projectGrid").find("not connected") != std::string::npos; },
                           std::chrono::seconds(10)));
    beide_groessen(lauf, "projekte");

    klick(lauf, "#newProject");
    ASSERT_TRUE(warten_auf(lauf, "#newProj"));
    tippen(lauf, "#npName", "Night Shoot");
    klick(lauf, "[data-ordner=np] .ordner-eingabe");
    ASSERT_TRUE(warten_bis([&] { return sichtbar(lauf, ".ordner-baum"); }));
    beide_groessen(lauf, "neues-projekt", "[data-ordner=np] .ordner-eingabe");
    klick(lauf, "#npCancel");

    lauf.js("__zib.emit('projekt_waehlen', {label: 'A001', volume: '/media/A001'})");
    ASSERT_TRUE(warten_auf(lauf, "#chooseProj"));
    beide_groessen(lauf, "projekt-waehlen");
    // The list runs newest first, by the second: on a busy machine the three
    // projects may not share one, so the test finds its project by name.
    const auto platz = lauf.js(
        "return [...document.querySelectorAll('#chooseList .wahl-name')]"
        ".findIndex(e => e.textContent === 'Townhall 2026') + 1");
    ASSERT_TRUE(platz.is_number_integer() && platz.get<int>() > 0) << platz.dump();
    klick(lauf, "#chooseList .wahl:nth-child(" + std::to_string(platz.get<int>()) + ")");
    ASSERT_TRUE(warten_auf(lauf, "#drawer"));
    ASSERT_TRUE(liegt_still(lauf, "#drawerSave"));
    beide_groessen(lauf, "einstellungen");
    klick(lauf, "#drawerClose");
    ASSERT_TRUE(warten_auf(lauf, "#banner"));
    beide_groessen(lauf, "banner-leer");
    klick(lauf, "#bannerBtn");
    ASSERT_TRUE(liegt_still(lauf, "#drawerSave"));
    klick(lauf, "#drawerSave");
    ASSERT_TRUE(warten_bis([&] { return !sichtbar(lauf, "#banner") && sichtbar(lauf, "#empty"); }));

    // Tiles in every state, live and from the card log.
    lauf.js(R"(
      const k = (id, state, operator, card_no, message, progress) =>
        __zib.emit('card', {id, volume: 'A00' + id, operator, card_no, state, message, progress});
      k('1', 'done', 'Anna', 1, '212 files · 118.4 GB · verified on both drives', 1);
      k('2', 'single', 'Ben', 2, '96 files · 64.2 GB · verified on the main drive', 1);
      k('3', 'warn', 'Cam02', 1, 'ASC MHL missing on BACKUP', 1);
      k('4', 'dupe', 'Anna', 1, 'Already saved in Anna_Card 01', 1);
      k('5', 'error', 'Ben', 3, 'Disk full on /media/BACKUP – 2.1 GB missing', 0);
      k('6', 'queued', 'Mira', 2, 'Waiting for the card before …', 0);
      k('7', 'reading', '', 0, 'Reading card …', 0);
      k('8', 'unknown', '', 0, 'PXW-FX9 · SN 100234', 0);
      k('9', 'decide', '', 0, '4 new files – already saved in Anna_Card 01', 0);
      k('10', 'copying', 'Tove', 4, 'Copying and verifying … · 410.2 MB/s · 3 min left', 0.42);
      cards.set('log:x', {id: 'log:x', state: 'done', operator: 'Anna', card_no: 1, history: true,
        message: '212 files · 118.4 GB · 2026-03-02 09:41:12', folder: '/media/EDIT/Townhall 2026/Anna/Anna_Card 01', progress: 1});
      render();)");
    ASSERT_TRUE(warten_bis([&] { return lauf.js("return document.querySelectorAll('#grid .tile').length") == 11; }));
    beide_groessen(lauf, "kacheln");

    lauf.js("__zib.emit('unknown_camera', {id: '8', volume: '/media/A008', key: 'SN:100234',"
            " label: 'PXW-FX9 · SN 100234', audio: false})");
    ASSERT_TRUE(warten_auf(lauf, "#assign"));
    beide_groessen(lauf, "neue-kamera");
    klick(lauf, "#assignLater");

    lauf.js("__zib.emit('fortsetzung', {volume: '/media/A009', label: 'A009', neu: 4, neue_clips: 4, alle: 216,"
            " frueher: ['Anna_Card 01']})");
    ASSERT_TRUE(warten_auf(lauf, "#ask"));
    beide_groessen(lauf, "neue-clips");
    klick(lauf, "#askYes");
}

// ---- Dialog footers, error lines, the drawer's head, the footer, the folder tree, hand-overs ------

// Whether an element lies wholly in the window and is what a press at its
// middle reaches: shown, not cut off by a scrolling box, not covered.
bool im_blick(Fensterlauf& lauf, const std::string& css) {
    return lauf.js("const e = document.querySelector(arguments[0]); if (!e) return false;"
                   "const r = e.getBoundingClientRect();"
                   "if (!r.width || r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight) return false;"
                   "const t = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);"
                   "return !!t && (t === e || e.contains(t))",
                   json::array({css})) == true;
}

constexpr const char* ROT = "rgb(255, 92, 92)";

TEST(Seite, TheNewProjectDialogKeepsItsRedErrorAndItsButtonsInViewAtEverySize) {
    SEITE_STARTEN(lauf, mit_medien);
    for (const char* d : {"EDIT", "BACKUP", "SHUTTLE"}) ASSERT_FALSE(lauf.karte(d, 32 << 20).empty());
    ASSERT_TRUE(warten_auf(lauf, "#projects"));
    klick(lauf, "#newProject");
    ASSERT_TRUE(warten_auf(lauf, "#newProj"));
    // Two backups and the quick picks: the dialog as tall as it gets on set.
    ASSERT_TRUE(warten_bis([&] { return lauf.js("return $('npDestPicks').children.length") == 3; }));
    klick(lauf, "#npDestPicks button[title='/media/EDIT']");
    ASSERT_TRUE(warten_bis([&] { return lauf.js("return $('npBackupPicks').children.length") == 2; }));
    klick(lauf, "#npBackupPicks button[title='/media/BACKUP']");
    ASSERT_TRUE(warten_bis([&] { return lauf.js("return $('npBackupPicks').children.length") == 1; }));
    klick(lauf, "#npBackupPicks button[title='/media/SHUTTLE']");
    ASSERT_TRUE(warten_bis([&] { return lauf.js("return $('npBackups').querySelectorAll('code').length") == 2; }));

    // The window's first size and its smallest: the dialog as it opens,
    // scrolled to its top, and Enter in the empty name field.
    for (auto [b, h] : {std::pair{1100, 720}, std::pair{720, 480}}) {
        SCOPED_TRACE(std::to_string(b) + "x" + std::to_string(h));
        fenstergroesse(lauf, b, h);
        lauf.js("$('npError').hidden = true;"
                "for (const e of document.querySelectorAll('#newProj *')) e.scrollTop = 0;"
                "$('npName').value = ''; $('npName').focus()");
        EXPECT_TRUE(im_blick(lauf, "#npCreate"));
        EXPECT_TRUE(im_blick(lauf, "#npCancel"));
        tippen(lauf, "#npName", "\uE007");
        ASSERT_TRUE(warten_auf(lauf, "#npError"));
        EXPECT_EQ(text(lauf, "#npError"), "Please name the project");
        EXPECT_TRUE(im_blick(lauf, "#npError"));
        EXPECT_TRUE(im_blick(lauf, "#npCreate"));
        EXPECT_EQ(lauf.js("return getComputedStyle($('npError')).color"), ROT);
        // The fields still reach their end by scrolling.
        lauf.js("document.querySelector('[data-ordner=np] .ordner-eingabe').scrollIntoView({block: 'nearest'})");
        EXPECT_TRUE(im_blick(lauf, "[data-ordner=np] .ordner-eingabe"));
        lauf.js("document.querySelector('#newProj .dialog-felder').scrollTop = 0");
        nichts_ueberlappt(lauf, "new project");
        bild(lauf, "Neues-Projekt-Fehler-" + std::to_string(b));
    }
    fenstergroesse(lauf, 1100, 720);

    // Every error line of the page reads red where it stands, and so does a
    // problem word inside a dialog.
    EXPECT_EQ(lauf.js("return Object.fromEntries([...document.querySelectorAll('.fehlerzeile')].map((e) =>"
                      "  [e.id, getComputedStyle(e).color]))"),
              json({{"npError", ROT}, {"drawerError", ROT}}));
    EXPECT_EQ(lauf.js("const s = document.createElement('span'); s.className = 'label rot';"
                      "$('checkList').append(s); const c = getComputedStyle(s).color; s.remove(); return c"),
              ROT);
}

// The window buttons' bars are as high as the page's header.
constexpr int KNOPFLEISTE = 56;

// Where the window's buttons lie, as the page was told: [from, to] across
// the window for each side that has them.
json knopffelder(Fensterlauf& lauf) {
    return lauf.js(
        "const s = getComputedStyle(document.documentElement);"
        "const l = parseFloat(s.getPropertyValue('--fenster-links')) || 0;"
        "const r = parseFloat(s.getPropertyValue('--fenster-rechts')) || 0;"
        "return [[0, l], [innerWidth - r, innerWidth]].filter(([a, e]) => e > a)");
}

TEST(Seite, TheDrawerKeepsClearOfTheWindowButtonsOnEitherSide) {
    if (auto grund = fehlende_werkzeuge()) GTEST_SKIP() << *grund;
    for (const char* ordnung : {"close,minimize,maximize:", ":minimize,maximize,close"}) {
        SCOPED_TRACE(ordnung);
        Fensterlauf lauf({.knopfordnung = ordnung, .eigene_medien = true});
        if (lauf.fehler.find("needs root") != std::string::npos) GTEST_SKIP() << lauf.fehler;
        ASSERT_EQ(lauf.fehler, "");
        ASSERT_FALSE(lauf.karte("EDIT", 32 << 20).empty() || lauf.karte("BACKUP", 32 << 20).empty());
        projekt_bereit(lauf, "Townhall", {Fensterlauf::innen("BACKUP")});
        const bool rechts = ordnung[0] == ':';
        klick(lauf, "#settingsBtn");
        ASSERT_TRUE(liegt_still(lauf, "#drawerSave"));

        // Its close control says what it closes: no second ✕ beside the window's.
        EXPECT_EQ(text(lauf, "#drawerClose"), "Close settings");

        for (auto [b, h] : {std::pair{1100, 720}, std::pair{720, 480}}) {
            SCOPED_TRACE(std::to_string(b) + "x" + std::to_string(h));
            fenstergroesse(lauf, b, h);
            json felder = knopffelder(lauf);
            ASSERT_EQ(felder.size(), 1u) << felder;
            EXPECT_EQ(felder[0][0].get<double>() > 0, rechts) << felder;
            // The close control keeps a finger's width from them.
            json zu = lauf.js("const r = $('drawerClose').getBoundingClientRect(); return [r.left, r.right, r.bottom]");
            const double a = felder[0][0].get<double>(), e = felder[0][1].get<double>();
            EXPECT_TRUE(zu[1].get<double>() + 12 <= a || zu[0].get<double>() >= e + 12) << zu << felder;
            EXPECT_LE(zu[2].get<double>(), KNOPFLEISTE);

            // However far the drawer is scrolled, under the window's buttons
            // lies only its head.
            json unter = lauf.js(R"(
              const [a, e] = arguments[0], hoehe = arguments[1];
              const box = $('drawer').getBoundingClientRect();
              // Whatever part of the drawer scrolls.
              const d = [$('drawer'), ...$('drawer').querySelectorAll('*')].find((e) =>
                e.scrollHeight > e.clientHeight + 1 && /auto|scroll/.test(getComputedStyle(e).overflowY));
              const funde = [];
              let geprueft = 0;
              for (const teil of [0, .25, .5, .75, 1]) {
                d.scrollTop = (d.scrollHeight - d.clientHeight) * teil;
                for (let x = a + 1; x < e; x += 3) for (let y = 1; y < hoehe; y += 3) {
                  if (x < box.left || x >= box.right) continue;
                  geprueft++;
                  const t = document.elementFromPoint(x, y);
                  if (!t || !t.closest('.drawer-kopf')) funde.push([teil, x, y, t ? (t.id || t.className || t.tagName) : null]);
                }
              }
              d.scrollTop = (d.scrollHeight - d.clientHeight) / 2;
              return [geprueft, funde.slice(0, 5)];)",
                                 json::array({felder[0], KNOPFLEISTE}));
            EXPECT_EQ(unter[1], json::array()) << unter;
            // On the right the buttons lie over the drawer; on the left they
            // lie beside it.
            EXPECT_EQ(unter[0].get<int>() > 0, rechts) << unter;
            bild(lauf, std::string("Einstellungen-Knoepfe-") + (rechts ? "rechts-" : "links-") + std::to_string(b));
        }
        fenstergroesse(lauf, 1100, 720);
        klick(lauf, "#drawerClose");
        EXPECT_TRUE(warten_bis([&] { return !sichtbar(lauf, "#drawer"); }));
        EXPECT_TRUE(lauf.zib_laeuft());
    }
}

// A drive of 24 cards, a few of them changed since: the check's answer fills
// more than the window. Its head and buttons stay in view, its list scrolls,
// and nothing of it lies under the window's buttons on either side.
TEST(Seite, TheDriveCheckOfManyCardsKeepsItsHeadAndButtonsInViewAndClearOfTheWindowButtons) {
    if (auto grund = fehlende_werkzeuge()) GTEST_SKIP() << *grund;
    for (const char* ordnung : {"close,minimize,maximize:", ":minimize,maximize,close"}) {
        SCOPED_TRACE(ordnung);
        Fensterlauf lauf({.knopfordnung = ordnung, .eigene_medien = true});
        if (lauf.fehler.find("needs root") != std::string::npos) GTEST_SKIP() << lauf.fehler;
        ASSERT_EQ(lauf.fehler, "");
        const fs::path edit = lauf.karte("EDIT", 32 << 20);
        ASSERT_FALSE(edit.empty());
        for (int i = 1; i <= 24; ++i) {
            const fs::path k = edit / "Townhall" / (i % 2 ? "Anna" : "Ben") / fmt::format("Card {:02}", i);
            kartenordner(k, {{"XDROOT/Clip/C0001.MXF", test::zufall(3000, unsigned(i))},
                             {"XDROOT/Clip/C0002.MXF", test::zufall(2000, unsigned(100 + i))}});
            if (i % 7 == 0) fs::remove(k / "XDROOT/Clip/C0002.MXF");
            if (i % 5 == 0) test::schreiben(k / "XDROOT/Clip/C0001.MXF", test::zufall(3000, 999));
        }
        ASSERT_TRUE(warten_auf(lauf, "#projects"));
        lauf.js("checkPath = arguments[0]", json::array({Fensterlauf::innen("EDIT")}));
        ASSERT_EQ(lauf.invoke("check_drive", {{"path", Fensterlauf::innen("EDIT")}})["ok"], true);
        ASSERT_TRUE(warten_bis([&] { return text(lauf, "#checkTitle") == "7 of 24 cards need attention"; },
                               std::chrono::seconds(30)))
            << text(lauf, "#checkTitle");
        EXPECT_EQ(lauf.js("return $('checkList').children.length"), 24);
        const bool rechts = ordnung[0] == ':';

        for (auto [b, h] : {std::pair{1100, 720}, std::pair{720, 480}}) {
            SCOPED_TRACE(std::to_string(b) + "x" + std::to_string(h));
            fenstergroesse(lauf, b, h);
            json felder = knopffelder(lauf);
            ASSERT_EQ(felder.size(), 1u) << felder;
            EXPECT_EQ(felder[0][0].get<double>() > 0, rechts) << felder;

            for (const char* stelle : {"0", "1"}) {
                SCOPED_TRACE(std::string("list scrolled to ") + stelle);
                lauf.js("const l = $('checkList'); l.scrollTop = (l.scrollHeight - l.clientHeight) * arguments[0]",
                        json::array({std::stoi(stelle)}));
                for (const char* css : {"#check .eyebrow", "#checkTitle", "#checkText", "#checkClose", "#checkReveal"})
                    EXPECT_TRUE(im_blick(lauf, css)) << css;
                // The list is what scrolls, and it reaches its last row.
                EXPECT_EQ(lauf.js("const l = $('checkList'); return l.scrollHeight > l.clientHeight + 1"), true);
                const char* zeile = *stelle == '0' ? "#checkList .pruefzeile:first-child b"
                                                   : "#checkList .pruefzeile:last-child b";
                EXPECT_TRUE(im_blick(lauf, zeile)) << zeile;
                // Nothing of the dialog under the window's buttons.
                json d = lauf.js("const r = $('check').querySelector('.dialog').getBoundingClientRect();"
                                 "return [r.left, r.top, r.right, r.bottom]");
                const double a = felder[0][0].get<double>(), e = felder[0][1].get<double>();
                const bool daneben = d[2].get<double>() <= a || d[0].get<double>() >= e;
                EXPECT_TRUE(daneben || d[1].get<double>() >= KNOPFLEISTE) << d << felder;
                nichts_ueberlappt(lauf, "drive check");
            }
            lauf.js("$('checkList').scrollTop = 0");
            bild(lauf, std::string("Laufwerk-pruefen-24-Karten-") + (rechts ? "rechts-" : "links-") + std::to_string(b));
        }
        fenstergroesse(lauf, 1100, 720);
        klick(lauf, "#checkClose");
        EXPECT_TRUE(warten_bis([&] { return !sichtbar(lauf, "#check"); }));
    }
}

TEST(Seite, TheFooterKeepsOneHeightAndShowsBackupSyncOnlyInAProject) {
    SEITE_STARTEN(lauf, mit_medien);
    ASSERT_FALSE(lauf.karte("EDIT", 32 << 20).empty() || lauf.karte("BACKUP", 32 << 20).empty());
    auto hoehe = [&] { return lauf.js("return $('fuss').getBoundingClientRect().height"); };
    // A sync pass's answer as the program sends it, from a thread of its
    // own (the real pass comes only once a minute).
    auto sync_ereignis = [&] {
        lauf.invoke("shell:test_ereignis",
                    {{"name", "sync"},
                     {"payload", {{"conflicts", json::array()}, {"copied", 0}, {"state", "ok"}, {"waiting", 0}}}});
    };
    ASSERT_TRUE(warten_auf(lauf, "#projects"));
    const json leer = hoehe();

    projekt_bereit(lauf, "Townhall", {Fensterlauf::innen("BACKUP")});
    sync_ereignis();
    ASSERT_TRUE(warten_bis([&] { return sichtbar(lauf, "#sync") && text(lauf, "#sync") == "Backup in sync"; }));
    // Everything the footer can hold in a project, the update button too.
    lauf.js("update = {version: '9.9.9'}; updateKnopf()");
    EXPECT_TRUE(sichtbar(lauf, "#dests"));
    EXPECT_TRUE(sichtbar(lauf, "#update"));
    const json projekt = hoehe();
    bild(lauf, "Fusszeile-Projekt");

    // Back on the overview: the settings keep the project's backup, yet
    // no project is open, so no label, also after the next pass.
    klick(lauf, "#production");
    ASSERT_TRUE(warten_auf(lauf, "#projects"));
    EXPECT_EQ(lauf.js("return state.config.backups"), json({"/media/BACKUP"}));
    EXPECT_FALSE(sichtbar(lauf, "#sync"));
    sync_ereignis();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(sichtbar(lauf, "#sync"));
    const json uebersicht = hoehe();
    bild(lauf, "Fusszeile-Projekte");

    EXPECT_EQ(leer, 32);
    EXPECT_EQ(uebersicht, 32);
    EXPECT_EQ(projekt, 32);

    // The project again: the label with the next pass.
    klick(lauf, "#projectGrid .projekt");
    ASSERT_TRUE(warten_bis([&] { return sichtbar(lauf, "#production"); }));
    sync_ereignis();
    EXPECT_TRUE(warten_bis([&] { return sichtbar(lauf, "#sync") && text(lauf, "#sync") == "Backup in sync"; }));
    EXPECT_EQ(hoehe(), 32);
}

// The project's name in the header and the drives in the footer, with
// everything the footer can hold: a name of a usual length and the drives
// are read whole at either size, the drives by their folders where the
// line has room for them and by their names where not; a very long name is
// cut only where the bar has no room left, and both are whole in their
// tooltips; the pointer resting on them shows that tooltip.
TEST(Seite, TheProjectNameAndTheDrivesCanBeReadWhereTheyAreCut) {
    SEITE_STARTEN(lauf, mit_medien);
    const fs::path edit = lauf.karte("EDIT", 32 << 20), backup = lauf.karte("BACKUP", 32 << 20);
    const fs::path backup2 = lauf.karte("BACKUP_SSD_2", 32 << 20), backup3 = lauf.karte("BACKUP_SSD_3", 32 << 20);
    ASSERT_FALSE(edit.empty() || backup.empty() || backup2.empty() || backup3.empty());
    for (const auto& d : {edit, backup, backup2, backup3}) fs::create_directories(d / "Productions 2026" / "Spring");
    const std::string haupt = "/media/EDIT/Productions 2026/Spring";
    const std::vector<std::string> zweite = {"/media/BACKUP/Productions 2026/Spring",
                                             "/media/BACKUP_SSD_2/Productions 2026/Spring",
                                             "/media/BACKUP_SSD_3/Productions 2026/Spring"};
    struct Fall {
        std::string name;
        std::vector<std::string> backups;
        bool lang;  // more than two lines of the bar hold
    };
    const std::vector<Fall> faelle = {
        {"Townhall 2026", {zweite[0]}, false},
        {"Spring Gala 2026 – Second Unit", {zweite[0]}, false},
        {"Spring Gala 2026 – Drone Unit", zweite, false},
        {"Spring Gala — a long production name that has to be cut somewhere in a small window", {zweite[0]}, true},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name + " with " + std::to_string(f.backups.size()) + " backups");
        json p = {{"name", f.name}, {"dest_a", haupt}, {"backups", f.backups}};
        ASSERT_EQ(lauf.invoke("projekt_anlegen", {{"projekt", p}})["ok"], true);
        ASSERT_EQ(lauf.invoke("projekt_bestaetigen")["ok"], true);
        lauf.js("refresh()");
        ASSERT_TRUE(warten_bis([&] { return sichtbar(lauf, "#production") && text(lauf, "#productionName") == f.name; }));
        // Everything the footer can hold: the backup sync's word and the
        // update button too.
        lauf.invoke("shell:test_ereignis",
                    {{"name", "sync"},
                     {"payload", {{"conflicts", json::array()}, {"copied", 0}, {"state", "ok"}, {"waiting", 0}}}});
        ASSERT_TRUE(warten_bis([&] { return sichtbar(lauf, "#sync"); }));
        lauf.js("update = {version: '9.9.9'}; updateKnopf()");
        std::string alle = "Main " + haupt + "  ·  Backup ";
        for (std::size_t i = 0; i < f.backups.size(); ++i) alle += (i ? ", " : "") + f.backups[i];
        for (auto [b, h] : {std::pair{1100, 720}, std::pair{720, 480}}) {
            SCOPED_TRACE(b);
            fenstergroesse(lauf, b, h);
            nichts_ueberlappt(lauf, f.name);
            bild(lauf, fmt::format("Kopf-Fuss-{}-{}-{}", f.lang ? "lang" : f.name.size() < 20 ? "kurz" : "mittel",
                                   f.backups.size(), b));
            json m = lauf.js(R"(
              const pill = $('production'), name = $('productionName'), dests = $('dests');
              return {pillTitel: pill.title,
                      pillGeschnitten: name.scrollHeight > name.clientHeight + 0.5 || name.scrollWidth > name.clientWidth + 0.5,
                      luecke: document.querySelector('.luecke').getBoundingClientRect().width,
                      destsTitel: dests.title, destsText: dests.textContent,
                      destsGeschnitten: dests.scrollWidth > dests.clientWidth + 0.5,
                      fussGeschnitten: [...$('fuss').children].filter((e) => !e.hidden).some((e) => {
                        const r = e.getBoundingClientRect(), f = $('fuss').getBoundingClientRect();
                        return r.bottom > f.bottom + 0.5 || r.right > f.right + 0.5; })};)");
            EXPECT_EQ(m["pillTitel"], f.name + " – back to all projects");
            EXPECT_EQ(m["destsTitel"], alle);
            // The drives whole: by their folders where they fit, else by name.
            EXPECT_EQ(m["destsGeschnitten"], false) << m;
            EXPECT_EQ(m["fussGeschnitten"], false) << m;
            std::string namen = "Main EDIT  ·  Backup ";
            for (std::size_t i = 0; i < f.backups.size(); ++i)
                namen += (i ? ", " : "") + f.backups[i].substr(7, f.backups[i].find('/', 7) - 7);  // below /media/
            EXPECT_TRUE(m["destsText"] == alle || m["destsText"] == namen) << m;
            if (b == 1100) {
                EXPECT_EQ(m["destsText"], f.backups.size() == 1 ? alle : namen) << m;
            }
            // A name of a usual length is whole; a very long one is cut
            // only when nothing of the bar is left over.
            EXPECT_EQ(m["pillGeschnitten"], f.lang) << m;
            if (m["pillGeschnitten"] == true) {
                EXPECT_LE(m["luecke"].get<double>(), 0.5) << m;
            }
        }
        fenstergroesse(lauf, 1100, 720);
    }

    // At the smallest size, the name grown letter by letter: it stays whole
    // for as long as the bar has room left, and is cut only once it has none.
    fenstergroesse(lauf, 720, 480);
    const json wachsen = lauf.js(R"(
      const name = $('productionName'), vorher = name.textContent;
      const geschnitten = () => name.scrollHeight > name.clientHeight + 0.5 || name.scrollWidth > name.clientWidth + 0.5;
      const lang = 'Spring Gala — a long production name that has to be cut somewhere in a small window';
      let ergebnis = null;
      for (let n = 1; n <= lang.length && !ergebnis; n++) {
        name.textContent = lang.slice(0, n);
        if (geschnitten()) {
          ergebnis = {ganz: lang.slice(0, n - 1), luecke: document.querySelector('.luecke').getBoundingClientRect().width,
                      zeilen: Math.round(name.clientHeight / parseFloat(getComputedStyle(name).lineHeight))};
          name.textContent = lang.slice(0, n - 1);
          ergebnis.davorGeschnitten = geschnitten();
        }
      }
      name.textContent = vorher;
      return ergebnis;)");
    ASSERT_TRUE(wachsen.is_object()) << wachsen;
    EXPECT_LE(wachsen["luecke"].get<double>(), 0.5) << wachsen;
    EXPECT_EQ(wachsen["davorGeschnitten"], false) << wachsen;
    EXPECT_EQ(wachsen["zeilen"], 2) << wachsen;
    EXPECT_GE(wachsen["ganz"].get<std::string>().size(), 30u) << wachsen;
    bild(lauf, "Kopf-zwei-Zeilen-720");

    // What the person sees when the pointer rests on them, at the small size.
    auto zeigen = [&](const std::string& css, const std::string& name) {
        json fenster = lauf.befehl("GET", "/window/rect");
        json r = lauf.js("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                         "return [r.left + Math.min(r.width / 2, 40), r.top + r.height / 2]",
                         json::array({css}));
        const int x = fenster["x"].get<int>() + static_cast<int>(r[0].get<double>());
        const int y = fenster["y"].get<int>() + static_cast<int>(r[1].get<double>());
        // Arrived, then resting a pixel further on, as a hand does.
        lauf.ausfuehren({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        lauf.ausfuehren({"xdotool", "mousemove", "--sync", std::to_string(x + 1), std::to_string(y)});
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        // The screen around the window: a tooltip may open below it.
        const fs::path ordner = fs::path(ZIB_BUILD_DIR) / "Testbilder";
        fs::create_directories(ordner);
        lauf.ausfuehren({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size",
                         std::to_string(fenster["width"].get<int>()) + "x" + std::to_string(fenster["height"].get<int>() + 80),
                         "-i", lauf.anzeige + "+" + std::to_string(fenster["x"].get<int>()) + "," +
                                   std::to_string(fenster["y"].get<int>()),
                         "-frames:v", "1", (ordner / (name + ".png")).string()});
    };
    zeigen("#production", "Kopfzeile-Projektname-720");
    zeigen("#dests", "Fusszeile-Laufwerke-720");
}

// The window's picture saved by `bild` as grey values, one byte a pixel,
// row after row; empty when it cannot be read.
std::string grauwerte(const std::string& name, int breite, int hoehe) {
    const fs::path png = fs::path(ZIB_BUILD_DIR) / "Testbilder" / (name + ".png");
    auto r = platform::run({"ffmpeg", "-loglevel", "error", "-i", png.string(), "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    if (!r || !r->ok() || r->out.size() != static_cast<std::size_t>(breite) * static_cast<std::size_t>(hoehe)) return {};
    return r->out;
}

TEST(Seite, TheFolderTreesLinesRunWithoutGaps) {
    SEITE_STARTEN(lauf, mit_medien);
    ASSERT_TRUE(warten_auf(lauf, "#projects"));
    klick(lauf, "#newProject");
    ASSERT_TRUE(warten_auf(lauf, "#newProj"));
    tippen(lauf, "#npName", "Townhall");
    klick(lauf, "[data-ordner=np] .ordner-eingabe");
    auto baum = [&] { return lauf.js("return [...document.querySelector('.ordner-baum').children].map((z) => z.textContent)"); };
    ASSERT_TRUE(warten_bis([&] { return baum().size() > 8; })) << baum();
    EXPECT_EQ(baum(), json({"Preview · example cards", "Main drive/", "└─ Townhall/", "   ├─ Mira/",
                            "   │  ├─ Mira_Card 01/  ✓", "   │  ├─ Mira_Card 02/  ✓", "   │  └─ Mira_Card 03/  ✓",
                            "   └─ Tove/", "      ├─ Tove_Card 01/  ✓", "      └─ Tove_Card 02/  ✓", "",
                            "No backup drive – one verified copy only"}));
    bild(lauf, "Ordnerbaum");

    // Where a character of a tree line stands: its middle across, the
    // line's middle down.
    auto stelle = [&](const std::string& anfang, int n) {
        return lauf.js(R"(
          const z = [...document.querySelector('.ordner-baum').children].find((z) => z.textContent.startsWith(arguments[0]));
          const w = document.createTreeWalker(z, NodeFilter.SHOW_TEXT);
          let n = arguments[1], k;
          while ((k = w.nextNode()) && n >= k.length) n -= k.length;
          const r = document.createRange(); r.setStart(k, n); r.setEnd(k, n + 1);
          const b = r.getBoundingClientRect(), zb = z.getBoundingClientRect();
          return [(b.left + b.right) / 2, (zb.top + zb.bottom) / 2];)",
                       json::array({anfang, n}));
    };
    json fenster = lauf.befehl("GET", "/window/rect");
    const int breite = fenster["width"].get<int>(), hoehe = fenster["height"].get<int>();
    const std::string grau = grauwerte("Ordnerbaum", breite, hoehe);
    ASSERT_FALSE(grau.empty());
    // The tree's ground is dark; a line drawn in muted text is much lighter.
    auto hell = [&](int x, int y) {
        int best = 0;
        for (int dx = -2; dx <= 2; ++dx)
            best = std::max(best, int(static_cast<unsigned char>(grau[std::size_t(y) * std::size_t(breite) + std::size_t(x + dx)])));
        return best;
    };
    struct Strich {
        const char* von;
        const char* bis;
        int spalte;
    };
    // Mira's branch down to Tove's, and Mira's cards one under the other.
    for (const Strich s : {Strich{"   ├─ Mira/", "   └─ Tove/", 3},
                           Strich{"   │  ├─ Mira_Card 01/", "   │  └─ Mira_Card 03/", 6}}) {
        SCOPED_TRACE(s.von);
        json oben = stelle(s.von, s.spalte), unten = stelle(s.bis, s.spalte);
        const int x = static_cast<int>(std::lround(oben[0].get<double>()));
        ASSERT_NEAR(oben[0].get<double>(), unten[0].get<double>(), 0.5);
        std::vector<int> luecken;
        // Down to the middle of the last line, where "└" turns aside.
        for (int y = static_cast<int>(std::lround(oben[1].get<double>()));
             y < static_cast<int>(std::lround(unten[1].get<double>())); ++y)
            if (hell(x, y) < 50) luecken.push_back(y);
        EXPECT_EQ(luecken, std::vector<int>{}) << "at x " << x;
    }
}

// Frame.io is coming soon: under those words its switch is off and out of
// reach, whatever was stored, and looks it beside the switches that work;
// saving keeps what was stored.
TEST(Seite, FrameIoComingSoonHasNoSwitchThatLooksLive) {
    Fensteroptionen o = mit_medien;
    o.vor_start = [&](Fensterlauf& l) {
        fs::create_directories(l.daten / ZIB_APP_ID);
        config::Config cfg;
        cfg.frameio = true;
        cfg.save(l.daten / ZIB_APP_ID / "config.json");
    };
    SEITE_STARTEN(lauf, o);
    ASSERT_FALSE(lauf.karte("EDIT", 32 << 20).empty() || lauf.karte("BACKUP", 32 << 20).empty());
    projekt_bereit(lauf, "Townhall", {Fensterlauf::innen("BACKUP")});
    klick(lauf, "#settingsBtn");
    ASSERT_TRUE(liegt_still(lauf, "#drawerSave"));
    lauf.js("$('frameioBox').scrollIntoView({block: 'center'})");
    EXPECT_EQ(text(lauf, "#frameioBox p.hinweis"),
              "Coming soon: every verified card straight to your Frame.io project, sorted by production, operator and "
              "card.");
    // The row of a switch as it looks: on or off, how bright, what the
    // pointer says over it.
    const char* ansehen = R"(
      const s = document.querySelector(arguments[0]), zeile = s.closest('.schalter');
      const deckkraft = (e) => { let d = 1; for (; e; e = e.parentElement) d *= parseFloat(getComputedStyle(e).opacity); return d; };
      return {an: s.checked, zu: s.disabled, zeiger: getComputedStyle(zeile).cursor,
              text: Math.round(deckkraft(zeile.querySelector('.feldname')) * 100) / 100,
              schalter: Math.round(deckkraft(s) * 100) / 100};)";
    const json fio = lauf.js(ansehen, json::array({"#setFrameio"}));
    const json sync = lauf.js(ansehen, json::array({"#setSync"}));
    EXPECT_EQ(fio["an"], false) << fio;
    EXPECT_EQ(fio["zu"], true) << fio;
    EXPECT_EQ(fio["zeiger"], "default") << fio;
    EXPECT_LE(fio["text"].get<double>(), 0.6) << fio;
    EXPECT_LE(fio["schalter"].get<double>(), 0.6) << fio;
    // The switch that works, beside it: bright, and the pointer shows it.
    EXPECT_EQ(sync["zu"], false) << sync;
    EXPECT_EQ(sync["zeiger"], "pointer") << sync;
    EXPECT_EQ(sync["text"], 1.0) << sync;
    EXPECT_EQ(sync["schalter"], 1.0) << sync;
    for (auto [b, h] : {std::pair{1100, 720}, std::pair{720, 480}}) {
        fenstergroesse(lauf, b, h);
        lauf.js("$('frameioBox').scrollIntoView({block: 'center'})");
        bild(lauf, "Einstellungen-Frameio-bald-" + std::to_string(b));
    }
    fenstergroesse(lauf, 1100, 720);
    // A click on its words changes nothing; saving keeps what was stored.
    lauf.js("$('frameioBox').scrollIntoView({block: 'center'})");
    klick(lauf, "#frameioBox .schalter .feldname");
    EXPECT_EQ(lauf.js("return $('setFrameio').checked"), false);
    mitschreiben(lauf);
    klick(lauf, "#drawerSave");
    ASSERT_TRUE(toast_kam(lauf, "Saved")) << toasts(lauf);
    EXPECT_EQ(json::parse(test::lesen(lauf.daten / ZIB_APP_ID / "config.json"))["frameio"], true);
}

// The Final Cut switch on Linux says what it writes and that the folder is
// zib's own, never the hidden data folder's path; once the folder is
// there, a button shows it, and the switch stays as it was. The drives'
// folders in the same drawer still show as paths.
TEST(Seite, TheFinalCutSwitchShowsOnLinuxAndTheSoundSyncSaysItNeedsAHandOver) {
    test::TempDir t;
    const fs::path programm = t / "programm.jsonl";
    Fensteroptionen o = mit_medien;
    o.vor_start = [&](Fensterlauf& l) { test::programm_einrichten(l.daten, l.tmp / "config", programm); };
    SEITE_STARTEN(lauf, o);
    ASSERT_FALSE(lauf.karte("EDIT", 32 << 20).empty() || lauf.karte("BACKUP", 32 << 20).empty());
    projekt_bereit(lauf, "Townhall", {Fensterlauf::innen("BACKUP")});
    klick(lauf, "#settingsBtn");
    ASSERT_TRUE(liegt_still(lauf, "#drawerSave"));
    auto zeigen_auf = [&](const std::string& css) {
        lauf.js("document.querySelector(arguments[0]).scrollIntoView({block: 'center'})", json::array({css}));
    };

    // The switch shows, and says what it writes and where, in words.
    const fs::path final_cut = lauf.daten / ZIB_APP_ID / "Final Cut";
    zeigen_auf("#setFinalCut");
    EXPECT_TRUE(sichtbar(lauf, "#setFinalCutZeile"));
    EXPECT_TRUE(im_blick(lauf, "#setFinalCut"));
    EXPECT_EQ(text(lauf, "#setFinalCutZeile .feldname"), "Send to Final Cut Pro after backup");
    EXPECT_TRUE(sichtbar(lauf, "#setFinalCutLinux"));
    EXPECT_EQ(text(lauf, "#setFinalCutLinux"),
              "Final Cut Pro does not run on Linux: zib saves each card, and each synced card, as an FCPXML file in "
              "a “Final Cut” folder of its own – for Final Cut on a Mac or any editing program that imports FCPXML.");
    // What the switch says is this system's: no Final Cut library to keep
    // open, as on the Mac, and no path of zib's hidden data folder.
    const std::string zeile = lauf.js("return $('setFinalCutZeile').innerText").get<std::string>();
    EXPECT_EQ(zeile.find("library"), std::string::npos) << zeile;
    EXPECT_NE(zeile.find("Clips stay on the main drive."), std::string::npos) << zeile;
    EXPECT_EQ(zeile.find(lauf.daten.string()), std::string::npos) << zeile;
    EXPECT_EQ(zeile.find(".local"), std::string::npos) << zeile;
    // No FCPXML written yet: nothing to show.
    EXPECT_FALSE(sichtbar(lauf, "#setFinalCutZeigen"));
    // The drives' own folders still show as paths.
    EXPECT_EQ(text(lauf, "#setDest"), "\u200E/media/EDIT\u200E");

    // Once the hand-over has made its folder, the button shows it; the
    // switch stays off.
    fs::create_directories(final_cut);
    klick(lauf, "#drawerClose");
    lauf.js("refresh()");
    ASSERT_TRUE(warten_bis([&] { return lauf.js("return state.finalcut_ordner") == final_cut.string(); }));
    klick(lauf, "#settingsBtn");
    ASSERT_TRUE(liegt_still(lauf, "#drawerSave"));
    zeigen_auf("#setFinalCut");
    ASSERT_TRUE(sichtbar(lauf, "#setFinalCutZeigen"));
    EXPECT_EQ(text(lauf, "#setFinalCutZeigen"), "Show “Final Cut”");
    bild(lauf, "Einstellungen-Final-Cut-Ordner-zeigen");
    EXPECT_EQ(klick(lauf, "#setFinalCutZeigen"), nullptr);
    auto geoeffnet = test::saetze_warten(programm, 1);
    ASSERT_EQ(geoeffnet.size(), 1u);
    EXPECT_EQ(geoeffnet[0]["pfad_hex"], test::hex_von(final_cut.string()));
    EXPECT_EQ(lauf.js("return $('setFinalCut').checked"), false);

    // With neither hand-over on, the sound sync says it has nowhere to go;
    // either one switched on ends that.
    const std::string braucht =
        "Needs a hand-over: switch on Final Cut or Premiere Pro and DaVinci Resolve above, or no sound is synced.";
    auto lage = [&] {
        return lauf.js("return [$('setFinalCut').checked, $('setSchnittXml').checked, $('setTonSync').checked,"
                       " !$('setTonSyncBraucht').hidden]");
    };
    EXPECT_EQ(lage(), json({false, false, true, true}));
    EXPECT_EQ(text(lauf, "#setTonSyncBraucht"), braucht);
    EXPECT_EQ(lauf.js("return getComputedStyle($('setTonSyncBraucht')).color"), "rgb(255, 200, 87)");
    zeigen_auf("#setTonSync");
    bild(lauf, "Einstellungen-Tonsync-braucht-Uebergabe");
    klick(lauf, "#setSchnittXml");
    EXPECT_EQ(lage(), json({false, true, true, false}));
    klick(lauf, "#setSchnittXml");
    EXPECT_EQ(lage(), json({false, false, true, true}));
    zeigen_auf("#setFinalCut");
    klick(lauf, "#setFinalCut");
    EXPECT_EQ(lage(), json({true, false, true, false}));
    bild(lauf, "Einstellungen-Final-Cut-Linux");

    // Saved as chosen; the drawer opens again as it was left.
    mitschreiben(lauf);
    klick(lauf, "#drawerSave");
    ASSERT_TRUE(toast_kam(lauf, "Saved")) << toasts(lauf);
    json cfg = json::parse(test::lesen(lauf.daten / ZIB_APP_ID / "config.json"));
    EXPECT_EQ(cfg["final_cut"], true);
    EXPECT_EQ(cfg["schnitt_xml"], false);
    EXPECT_EQ(cfg["ton_sync"], true);
    klick(lauf, "#settingsBtn");
    ASSERT_TRUE(liegt_still(lauf, "#drawerSave"));
    EXPECT_EQ(lage(), json({true, false, true, false}));
    zeigen_auf("#setFinalCut");
    klick(lauf, "#setFinalCut");
    EXPECT_EQ(lage(), json({false, false, true, true}));
    klick(lauf, "#drawerSave");
    EXPECT_TRUE(warten_bis([&] {
        return json::parse(test::lesen(lauf.daten / ZIB_APP_ID / "config.json"))["final_cut"] == false;
    }));
}

}  // namespace
}  // namespace zib

// ---- The settings drawer, the tools and the footer ------------------------------------------

namespace zib {
namespace {

// The desktop's dialog with the given title, given the keyboard (no window
// manager does that here); false when it did not show.
bool dialog_da(Fensterlauf& lauf, const std::string& titel) {
    auto such = lauf.ausfuehren({"xdotool", "search", "--sync", "--onlyvisible", "--name", titel});
    const std::string id = such.out.substr(0, such.out.find('\n'));
    if (id.empty()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    lauf.ausfuehren({"xdotool", "windowfocus", "--sync", id});
    return true;
}

// Answers the save dialog with a name typed as a person would, and Enter.
void speichern_als(Fensterlauf& lauf, const std::string& pfad) {
    ASSERT_TRUE(dialog_da(lauf, "^Save the card log$"));
    lauf.ausfuehren({"xdotool", "key", "ctrl+a"});
    lauf.ausfuehren({"xdotool", "type", "--delay", "20", pfad});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    lauf.ausfuehren({"xdotool", "key", "Return"});
}

// A control of the drawer, first brought to the middle of it: the save bar
// stays over the drawer's bottom edge.
json drawer_klick(Fensterlauf& lauf, const std::string& css) {
    lauf.js("document.querySelector(arguments[0]).scrollIntoView({block: 'center'})", json::array({css}));
    return klick(lauf, css);
}

// Both hand-overs and the eject switched on in the settings and saved; the
// sound sync comes on with the hand-overs.
void alle_uebergaben_an(Fensterlauf& lauf) {
    klick(lauf, "#settingsBtn");
    ASSERT_TRUE(liegt_still(lauf, "#drawerSave"));
    for (const char* schalter : {"#setFinalCut", "#setSchnittXml", "#setAuswerfen"})
        EXPECT_EQ(drawer_klick(lauf, schalter), nullptr) << schalter;
    klick(lauf, "#drawerSave");
    ASSERT_TRUE(warten_bis([&] {
        return lauf.js("return [state.config.final_cut, state.config.schnitt_xml, state.config.ton_sync,"
                       " state.config.auswerfen]") == json({true, true, true, true});
    }));
}

json python_json(const std::vector<std::string>& argv) {
    std::vector<std::string> voll = {"/usr/bin/python3"};
    voll.insert(voll.end(), argv.begin(), argv.end());
    platform::RunOptions o;
    o.timeout = std::chrono::seconds(120);
    auto r = platform::run(voll, o);
    if (!r || !r->ok()) return json{{"fehler", r ? r->err : r.error()}};
    return json::parse(r->out);
}

TEST(Seite, TheSettingsDrawerConfirmsSavesRenamesForgetsAndDeletes) {
    test::TempDir t;
    const fs::path programm = t / "programm.jsonl";
    Fensteroptionen o = mit_medien;
    o.vor_start = [&](Fensterlauf& l) {
        // An older zib kept SHA-256 as a switch of its own; a camera is known.
        fs::create_directories(l.daten / ZIB_APP_ID);
        config::Config cfg;
        cfg.sha256 = true;
        cfg.notifications = false;
        cfg.save(l.daten / ZIB_APP_ID / "config.json");
        detect::Registry r;
        r.operators["SN:4455"] = "Mira";
        r.labels["SN:4455"] = "Sony FX6 · SN 4455";
        r.save(l.daten / ZIB_APP_ID / "registry.json");
        test::programm_einrichten(l.daten, l.tmp / "config", programm);
    };
    SEITE_STARTEN(lauf, o);
    ASSERT_FALSE(lauf.karte("EDIT", 32 << 20).empty() || lauf.karte("BACKUP", 32 << 20).empty());
    mitschreiben(lauf);

    // With no project open: no project block, no notes, no delete section.
    klick(lauf, "#settingsBtn");
    ASSERT_TRUE(liegt_still(lauf, "#drawerSave"));
    EXPECT_EQ(lauf.js("return ['#setProjekt', '#setNotiz', '#setLoeschen', '#drawerNote', '#setFinalCutZeile']"
                      "  .map((s) => document.querySelector(s).hidden)"),
              json({true, true, true, true, false}));
    EXPECT_EQ(text(lauf, "#drawerSave"), "Save");
    // Every setting shown then is one for all projects, and says so.
    const std::string fuer_alle = "zib keeps the settings below once: a change here applies to every project";
    auto ueber_allen = [&] {
        return lauf.js("return [$('setAlle').firstElementChild.textContent,"
                       "  document.querySelector('#setAlle .hinweis').innerText,"
                       "  $('setAlle').getBoundingClientRect().bottom <= $('setSync').getBoundingClientRect().top]");
    };
    EXPECT_EQ(ueber_allen(), json({"For all projects", fuer_alle + ".", true}));
    klick(lauf, "#drawerClose");
    EXPECT_FALSE(sichtbar(lauf, "#drawer"));

    // A new project opens the drawer to be confirmed; the old switch shows
    // as the SHA-256 chip.
    json projekt = {{"name", "Townhall"}, {"dest_a", Fensterlauf::innen("EDIT")},
                    {"backups", {Fensterlauf::innen("BACKUP")}}};
    ASSERT_EQ(lauf.invoke("projekt_anlegen", {{"projekt", projekt}})["ok"], true);
    lauf.js("projektGeoeffnet()");
    ASSERT_TRUE(warten_auf(lauf, "#drawer"));
    ASSERT_TRUE(liegt_still(lauf, "#drawerSave"));
    EXPECT_EQ(text(lauf, "#drawerSave"), "Start backing up");
    EXPECT_EQ(text(lauf, "#drawerNote"),
              "Check the settings for this project. Cards wait until you press Start backing up – drives, folders, "
              "checksums and handoff apply to every card.");
    EXPECT_TRUE(sichtbar(lauf, "#banner"));
    EXPECT_EQ(lauf.js("return $('setProduction').value"), "Townhall");
    EXPECT_EQ(lauf.js("return [...document.querySelectorAll('#setPruefsummen .chip')].map((c) => c.textContent)"),
              json({"MD5", "SHA-1", "SHA-256", "SHA-512", "XXH32", "XXH64", "XXH128", "C4"}));
    EXPECT_EQ(lauf.js("return [...document.querySelectorAll('#setPruefsummen .chip.aktiv')].map((c) => c.textContent)"),
              json({"SHA-256"}));
    EXPECT_EQ(lauf.js("return getComputedStyle(document.querySelector('#setPruefsummen .chip.aktiv')).color"),
              "rgb(57, 255, 136)");
    EXPECT_EQ(text(lauf, "#setBackups code"), "\u200E/media/BACKUP\u200E");
    EXPECT_EQ(text(lauf, "#setLogo"), "No logo");
    EXPECT_EQ(text(lauf, ".filme-ordner"), "Videos › zib");
    EXPECT_EQ(text(lauf, "#companionText"),
              "Follow your cards on the iPhone and Apple Watch, even away from the computer.");
    EXPECT_EQ(lauf.js("return [$('setFrameio').disabled, $('setFrameio').checked]"), json({true, false}));
    ASSERT_TRUE(warten_bis([&] { return text(lauf, "#cameraList .kamera-label") == "Sony FX6 · SN 4455"; }));
    bild(lauf, "Einstellungen-neues-Projekt");
    // Below the project's own settings, the line over those kept once for
    // all projects says what they apply to, and which one is the project's.
    EXPECT_EQ(ueber_allen(),
              json({"For all projects", fuer_alle + " – except the report notes, which belong to this project.", true}));
    EXPECT_EQ(lauf.js("return $('setProjekt').getBoundingClientRect().bottom <= $('setAlle').getBoundingClientRect().top"),
              true);
    lauf.js("$('setAlle').scrollIntoView({block: 'center'})");
    bild(lauf, "Einstellungen-fuer-alle-Projekte");

    // The camera list: a new name on leaving the field, then forgetting.
    lauf.js("document.querySelector('#cameraList input').select()");
    tippen(lauf, "#cameraList input", "Mira K\uE004");
    ASSERT_TRUE(toast_kam(lauf, "Operator updated")) << toasts(lauf);
    EXPECT_EQ(lauf.invoke("list_cameras")["value"],
              json::parse(R"([{"key": "SN:4455", "label": "Sony FX6 · SN 4455", "operator": "Mira K"}])"));
    EXPECT_EQ(drawer_klick(lauf, "#cameraList button[title='Forget camera']"), nullptr);
    ASSERT_TRUE(warten_auf(lauf, "#ask"));
    EXPECT_EQ(lauf.js("return [$('askTitle').textContent, $('askText').textContent, $('askYes').textContent]"),
              json({"Forget camera “Sony FX6 · SN 4455”?", "Next time zib will ask again who shoots with it.",
                    "Forget"}));
    bild(lauf, "Einstellungen-Kamera-vergessen");
    klick(lauf, "#askYes");
    EXPECT_TRUE(warten_bis([&] { return text(lauf, "#cameraList") == "No cameras yet."; }));
    EXPECT_EQ(lauf.invoke("list_cameras")["value"], json::array());

    // The newsletter page opens in the browser.
    EXPECT_EQ(drawer_klick(lauf, "#newsletterBtn"), nullptr);
    auto geoeffnet = test::saetze_warten(programm, 1);
    ASSERT_EQ(geoeffnet.size(), 1u);
    EXPECT_EQ(geoeffnet[0]["uri"], ZIB_NEWSLETTER_ADDRESS);

    // Notifications on, then "Start backing up": saved and confirmed, the
    // banner goes. No notification service runs on the test's bus: the
    // test notification says so in words.
    EXPECT_EQ(drawer_klick(lauf, "#setNotifications"), nullptr);
    ASSERT_TRUE(liegt_still(lauf, "#drawerSave"));
    klick(lauf, "#drawerSave");
    ASSERT_TRUE(warten_bis([&] { return !sichtbar(lauf, "#drawer") && !sichtbar(lauf, "#banner"); }));
    EXPECT_TRUE(toast_kam(lauf, "No notification service is running on this desktop")) << toasts(lauf);
    // The warning and "Saved" come together: each stays to be read, the
    // warning is not covered by the routine word.
    ASSERT_TRUE(toast_kam(lauf, "Saved")) << toasts(lauf);
    bild(lauf, "Einstellungen-Mitteilungen-ohne-Dienst");
    jede_lange_genug(lauf, "the test notification's warning and Saved");
    EXPECT_EQ(lauf.js("return state.bestaetigt"), true);
    json cfg = json::parse(test::lesen(lauf.daten / ZIB_APP_ID / "config.json"));
    EXPECT_EQ(cfg["pruefsummen"], json({"sha256"}));
    EXPECT_EQ(cfg["sha256"], false);
    EXPECT_EQ(cfg["notifications"], true);

    // Saving again with them on sends no second test notification; a
    // removed backup asks first, and declining keeps the drawer open.
    lauf.js("window.__toasts = []");
    klick(lauf, "#settingsBtn");
    ASSERT_TRUE(liegt_still(lauf, "#drawerSave"));
    EXPECT_EQ(text(lauf, "#drawerSave"), "Save");
    EXPECT_EQ(drawer_klick(lauf, "#setBackups button"), nullptr);
    EXPECT_EQ(text(lauf, "#setBackups"), "No backup drive – zib will ask before saving.");
    klick(lauf, "#drawerSave");
    ASSERT_TRUE(warten_auf(lauf, "#ask"));
    EXPECT_EQ(text(lauf, "#askTitle"), "Back up without a second copy?");
    klick(lauf, "#askNo");
    EXPECT_TRUE(sichtbar(lauf, "#drawer"));
    klick(lauf, "#drawerClose");
    klick(lauf, "#settingsBtn");
    ASSERT_TRUE(liegt_still(lauf, "#drawerSave"));
    EXPECT_EQ(text(lauf, "#setBackups code"), "\u200E/media/BACKUP\u200E");  // closing threw the change away
    klick(lauf, "#drawerSave");
    ASSERT_TRUE(toast_kam(lauf, "Saved")) << toasts(lauf);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(toasts(lauf), json({"Saved"}));

    // Deleting: "delete" in lower case is not enough, " DELETE " is.
    klick(lauf, "#settingsBtn");
    ASSERT_TRUE(liegt_still(lauf, "#drawerSave"));
    EXPECT_EQ(drawer_klick(lauf, "#deleteProject"), nullptr);
    ASSERT_TRUE(warten_auf(lauf, "#delProj"));
    EXPECT_EQ(lauf.js("return [$('delTitle').textContent, $('delText').textContent, document.activeElement.id,"
                      " $('delOk').disabled]"),
              json({"Delete “Townhall”?",
                    "The project disappears from zib together with its card log: no cards yet. You can't export a "
                    "report for it afterwards. This can't be undone.",
                    "delInput", true}));
    tippen(lauf, "#delInput", "delete");
    EXPECT_EQ(lauf.js("return $('delOk').disabled"), true);
    bild(lauf, "Projekt-loeschen");
    lauf.js("$('delInput').value = ''");
    tippen(lauf, "#delInput", " DELETE ");
    EXPECT_EQ(lauf.js("return $('delOk').disabled"), false);
    tippen(lauf, "#delInput", "\uE007");
    ASSERT_TRUE(toast_kam(lauf, "“Townhall” deleted – your files on the drives are untouched")) << toasts(lauf);
    EXPECT_FALSE(sichtbar(lauf, "#delProj"));
    EXPECT_FALSE(sichtbar(lauf, "#drawer"));
    ASSERT_TRUE(warten_auf(lauf, "#projects"));
    EXPECT_EQ(json::parse(test::lesen(lauf.daten / ZIB_APP_ID / "config.json"))["projekte"], json::array());
}


// A camera's card and then a sound recorder's, with both hand-overs, the
// sound sync and ejecting on: the notices that come together for each card
// can each be read in full, say what was done and where, and none reads
// like a failure; a live verified tile shows its folder as the history
// tiles do; a card zib ejected says so.
TEST(Seite, NoticesThatComeTogetherCanEachBeReadAndSayWhatWasDone) {
    test::TempDir t;
    const fs::path programm = t / "programm.jsonl";
    Fensteroptionen o = mit_medien;
    o.vor_start = [&](Fensterlauf& l) { test::programm_einrichten(l.daten, l.tmp / "config", programm); };
    SEITE_STARTEN(lauf, o);
    ASSERT_FALSE(lauf.karte("EDIT", 64 << 20).empty() || lauf.karte("BACKUP", 64 << 20).empty());
    projekt_bereit(lauf, "Townhall", {Fensterlauf::innen("BACKUP")});
    ASSERT_NO_FATAL_FAILURE(alle_uebergaben_an(lauf));
    const std::string final_cut = (lauf.daten / ZIB_APP_ID / "Final Cut").string();
    mitschreiben(lauf);
    auto kam = [&](const std::string& anfang) {
        return warten_bis(
            [&] {
                for (const auto& z : toasts(lauf))
                    if (z.get<std::string>().starts_with(anfang)) return true;
                return false;
            },
            std::chrono::seconds(60));
    };

    // The camera's card: a clip with timecode 12:00:00:00.
    ASSERT_FALSE(lauf.einstecken("A001", 8 << 20, [](const fs::path& p) {
                         test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x36:rate=25", "-t", "4", "-c:v", "mpeg4",
                                       "-timecode", "12:00:00:00", (p / "A001.mov").native()});
                     })
                     .empty());
    ASSERT_TRUE(warten_auf(lauf, "#assign"));
    benennen(lauf, "Anna");
    EXPECT_TRUE(toast_kam(lauf, "Anna · Card 01 verified")) << toasts(lauf);
    // Its FCPXML lies in zib's data folder, which a file manager hides: the
    // notice offers to show it.
    EXPECT_TRUE(toast_kam(lauf, "FCPXML for Anna · Card 01 written")) << toasts(lauf);
    EXPECT_EQ(lauf.js("return __toastzeiten.filter((e) => e.text.startsWith('FCPXML for ')).map((e) =>"
                      "  [e.el.querySelector('.zeigen').dataset.ordner, e.el.querySelector('.zeigen').ariaLabel])"),
              json::array({json::array({final_cut, "Show “Final Cut”"})}));
    EXPECT_TRUE(kam("1 clip ready for Premiere Pro and DaVinci Resolve: ")) << toasts(lauf);
    EXPECT_TRUE(toast_kam(lauf, "Anna · Card 01 ejected")) << toasts(lauf);
    bild(lauf, "Hinweise-Kamerakarte-1100");

    // Its live tile opens its card folder, as a history tile would.
    ASSERT_TRUE(warten_auf(lauf, "#grid .tile.done:not(.history) button.open"));
    EXPECT_EQ(text(lauf, "#grid .tile.done:not(.history) button.open"), "Show in folder");
    const std::string ordner_a =
        lauf.js("return state.entries.find((e) => e.operator === 'Anna').dest_a").get<std::string>();
    EXPECT_EQ(klick(lauf, "#grid .tile.done:not(.history) button.open"), nullptr);
    auto geoeffnet = test::saetze_warten(programm, 1);
    ASSERT_EQ(geoeffnet.size(), 1u);
    EXPECT_EQ(geoeffnet[0]["pfad_hex"], test::hex_von(ordner_a));
    // The button, clicked as a person does, shows that folder. (A longer
    // notice of the same kind, which stays long enough that the click is
    // sure to meet it.)
    lauf.js("__zib.emit('notice', {message: '3 clips synced with sound (2 by timecode, 1 by waveform) · FCPXML written "
            "· XML for Premiere and Resolve in Videos › zib', ordner: arguments[0]})",
            json::array({final_cut}));
    EXPECT_EQ(klick(lauf, "#toast .routine > .zeile:last-child > .satz:last-child > .zeigen"), nullptr);
    geoeffnet = test::saetze_warten(programm, 2);
    ASSERT_EQ(geoeffnet.size(), 2u);
    EXPECT_EQ(geoeffnet[1]["pfad_hex"], test::hex_von(final_cut));

    // The recorder's card, at the small size: its sound starts two seconds
    // before the camera's clip.
    fenstergroesse(lauf, 720, 480);
    ASSERT_FALSE(lauf.einstecken("TON", 8 << 20, [](const fs::path& p) {
                         test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "10", "-ac",
                                       "2", "-c:a", "pcm_s16le", "-write_bext", "1", "-metadata",
                                       "time_reference=" + std::to_string((12 * 3600ull - 2) * 48000),
                                       (p / "T001.wav").native()});
                     })
                     .empty());
    ASSERT_TRUE(warten_auf(lauf, "#assign"));
    EXPECT_EQ(text(lauf, "#assignEyebrow"), "New audio recorder detected");
    benennen(lauf, "Tove");
    EXPECT_TRUE(toast_kam(lauf, "Tove · Card 01 verified")) << toasts(lauf);
    EXPECT_TRUE(kam("1 clip synced with sound (1 by timecode) · FCPXML written · XML for Premiere and Resolve in "
                    "Videos › zib"))
        << toasts(lauf);
    bild(lauf, "Hinweise-Tonkarte-720");
    EXPECT_TRUE(toast_kam(lauf, "Tove · Card 01 ejected")) << toasts(lauf);
    EXPECT_EQ(lauf.js("return document.querySelectorAll('#grid .tile.done:not(.history) button.open').length"), 2);

    // Nothing reads like a failure, and each notice stayed to be read.
    for (const auto& z : toasts(lauf)) {
        const std::string text = z.get<std::string>();
        for (const char* falsch : {"Final Cut:", "Premiere/Resolve XML:", "not installed", "no clips", "no readable"})
            EXPECT_EQ(text.find(falsch), std::string::npos) << text;
    }
    jede_lange_genug(lauf, "the notices of two cards");
    fenstergroesse(lauf, 1100, 720);
}

// Four cameras' cards and a recorder's, named one after the other, end
// together through the real card job with both hand-overs, the sound sync
// and ejecting on; a program holds the last camera's card open, so zib
// cannot eject it. Every notice is on screen within a second of coming,
// the eject's warning too, above the routine words; each card's words
// share its line; the sync's word of work goes when its result comes.
// A card of many clips with every hand-over on, held in its hand-overs after
// it is verified: its tile says which hand-over runs and how far. Once they
// are done, the tile says its end again.
TEST(Seite, WhileAVerifiedCardIsHandedOverItsTileSaysSoAndThenItsEnd) {
    SEITE_STARTEN(lauf, mit_medien);
    ASSERT_FALSE(lauf.karte("EDIT", 32 << 20).empty() || lauf.karte("BACKUP", 32 << 20).empty());
    projekt_bereit(lauf, "Townhall", {Fensterlauf::innen("BACKUP")});
    ASSERT_NO_FATAL_FAILURE(alle_uebergaben_an(lauf));
    mitschreiben(lauf);
    halten(lauf, {"uebergabe"});
    // More clips than exiftool reads at once.
    ASSERT_FALSE(lauf.einstecken("CAM_M", 4 << 20, [](const fs::path& p) {
                         test::schreiben(p / "XDROOT/Clip/C0001.xml",
                                         "<Device modelName=\"PXW-FX9\" serialNumber=\"5005\"/>");
                         for (int i = 1; i <= 250; ++i)
                             test::schreiben(p / fmt::format("XDROOT/Clip/C{:04}.MXF", i),
                                             test::zufall(10, static_cast<unsigned>(i)));
                     }).empty());
    ASSERT_TRUE(warten_auf(lauf, "#assign", std::chrono::seconds(30)));
    benennen(lauf, "Mira");
    ASSERT_TRUE(gehalten(lauf, {"uebergabe"}));
    ASSERT_TRUE(toast_kam(lauf, "Mira · Card 01 verified")) << toasts(lauf);
    const auto kachel = [&] { return text(lauf, "#grid .tile:not(.history) .msg"); };
    const std::string ende = "251 files · [0-9.]+ KB · verified on both drives · card ejected";
    EXPECT_TRUE(std::regex_match(kachel(), std::regex(ende + " · writing the FCPXML – [0-9]+ %"))) << kachel();
    EXPECT_EQ(text(lauf, "#grid .tile:not(.history) .label"), "Verified ✔");
    beide_groessen(lauf, "uebergabe-laeuft", "#grid .tile:not(.history)");

    weiter(lauf, "uebergabe");
    ASSERT_TRUE(warten_bis([&] { return std::regex_match(kachel(), std::regex(ende)); }, std::chrono::seconds(60)))
        << kachel();
    klick(lauf, "#production");
    EXPECT_TRUE(warten_auf(lauf, "#projects")) << toasts(lauf);
}

// A card held in its copy and then while its clips are read, with the
// hand-overs off as they are at first. While it is copied, going to the
// projects waits for it, and the words name it as its tile does. Once it
// is verified and logged, reading its clips holds nobody back: the person
// goes to the projects and opens another, told that the reading goes on;
// the card's words after its end show in no other project; only deleting
// its own project waits, said with what runs.
TEST(Seite, ACardIsWaitedForWhileItIsCopiedAndNotWhileItsClipsAreRead) {
    SEITE_STARTEN(lauf, mit_medien);
    ASSERT_FALSE(lauf.karte("EDIT", 32 << 20).empty() || lauf.karte("BACKUP", 32 << 20).empty());
    projekt_bereit(lauf, "Gala", {Fensterlauf::innen("BACKUP")});
    projekt_bereit(lauf, "Townhall", {Fensterlauf::innen("BACKUP")});
    ASSERT_EQ(lauf.js("return [state.config.final_cut, state.config.schnitt_xml]"), json({false, false}));
    mitschreiben(lauf);
    lauf.js("window.__karten = []; listen('card', (e) => __karten.push(e.payload));");
    halten(lauf, {"kopie", "uebergabe"});
    ASSERT_FALSE(kamerakarte(lauf, "A001", "100234", 2 << 20, 1, {"C0002.MXF", "C0003.MXF"}).empty());
    ASSERT_TRUE(warten_auf(lauf, "#assign", std::chrono::seconds(30)));
    benennen(lauf, "Mira");

    ASSERT_TRUE(gehalten(lauf, {"kopie"}));
    klick(lauf, "#production");
    ASSERT_TRUE(toast_kam(lauf, "Mira · Card 01 is still being backed up – go to projects when it is done"))
        << toasts(lauf);
    EXPECT_EQ(lauf.js("return __toastzeiten.filter((e) => e.text.includes('still being backed up')).map((e) => e.art)"),
              json({"warnung"}));
    EXPECT_FALSE(sichtbar(lauf, "#projects"));
    beide_groessen(lauf, "warten-auf-kopie", "#grid .tile:not(.history)");

    weiter(lauf, "kopie");
    ASSERT_TRUE(gehalten(lauf, {"kopie", "uebergabe"}));
    ASSERT_TRUE(toast_kam(lauf, "Mira · Card 01 verified")) << toasts(lauf);
    const std::string kachel = text(lauf, "#grid .tile:not(.history) .msg");
    EXPECT_TRUE(std::regex_match(kachel, std::regex(".* · verified on both drives( · card ejected)? · reading the clips – [0-9]+ %")))
        << kachel;
    klick(lauf, "#production");
    ASSERT_TRUE(warten_auf(lauf, "#projects")) << toasts(lauf);
    ASSERT_TRUE(toast_kam(lauf, "Reading the clips of Mira · Card 01 goes on meanwhile")) << toasts(lauf);
    beide_groessen(lauf, "clips-werden-gelesen");

    // Another project opened meanwhile shows nothing of the card.
    ASSERT_TRUE(warten_bis([&] {
        return lauf.js("return [...document.querySelectorAll('#projectGrid .projekt-name')].map((e) => e.textContent)"
                       "  .includes('Gala')") == true;
    }));
    lauf.js("[...document.querySelectorAll('#projectGrid .projekt')].find((b) =>"
            "  b.querySelector('.projekt-name').textContent === 'Gala').click()");
    ASSERT_TRUE(warten_bis([&] { return text(lauf, "#productionName") == "Gala"; })) << toasts(lauf);
    EXPECT_EQ(lauf.invoke("projekt_loeschen", {{"name", "Townhall"}}),
              json({{"ok", false}, {"error", "Reading the clips of Mira · Card 01 – delete the project when it is done"}}));

    weiter(lauf, "uebergabe");
    // The card's end said again once its clips are read, and its claim let go.
    ASSERT_TRUE(warten_bis([&] {
        return lauf.js("return __karten.some((k) => k.state === 'done' && !k.message.includes('reading the clips') &&"
                       "  __karten.indexOf(k) > __karten.findIndex((x) => String(x.message).includes('reading the clips')))") ==
               true;
    }, std::chrono::seconds(60))) << lauf.js("return __karten.map((k) => [k.state, k.message])");
    EXPECT_TRUE(warten_bis([&] { return lauf.invoke("projekt_schliessen")["ok"] == true; }));
    EXPECT_EQ(lauf.js("return [...cards.values()].filter((t) => !t.history).map((t) => [t.operator, t.state])"),
              json::array());
    // Its end was said once: by one notice, not said again.
    EXPECT_EQ(lauf.js("const els = new Set(__toastzeiten.filter((e) => e.text === 'Mira · Card 01 verified')"
                      "  .map((e) => e.el)); return [els.size, [...els].map((e) => e.dataset.mal || '1')]"),
              json({1, {"1"}}))
        << toasts(lauf);
}

// A backup that fills up while a card is copied: the card's tile and a
// warning say which drive, what happened and what to do, in words; the card
// log keeps the system's own text.
TEST(Seite, ACardADriveRefusedIsSaidInWordsAsAWarning) {
    SEITE_STARTEN(lauf, mit_medien);
    const fs::path backup = lauf.karte("BACKUP", 32 << 20);
    ASSERT_FALSE(lauf.karte("EDIT", 32 << 20).empty() || backup.empty());
    projekt_bereit(lauf, "Townhall 2026", {Fensterlauf::innen("BACKUP")});
    mitschreiben(lauf);
    halten(lauf, {"kopie"});
    ASSERT_FALSE(kamerakarte(lauf, "A001", "100234", 2 << 20, 1).empty());
    ASSERT_TRUE(warten_auf(lauf, "#assign", std::chrono::seconds(30)));
    benennen(lauf, "Ben");
    ASSERT_TRUE(gehalten(lauf, {"kopie"}));
    // Shrunk to what it holds: nothing more fits.
    ASSERT_EQ(::mount(nullptr, backup.c_str(), nullptr, MS_REMOUNT, "size=4k"), 0) << std::strerror(errno);
    weiter(lauf, "kopie");

    const std::string satz = "Couldn't write to BACKUP: it is full – make room on it, then choose Retry";
    // The warning, on a line of its own away from the card's tile and
    // words, names the card as its tile does.
    const std::string warnung = "Ben · Card 01: " + satz;
    ASSERT_TRUE(toast_kam(lauf, warnung)) << toasts(lauf);
    EXPECT_EQ(lauf.js("return __toastzeiten.filter((e) => e.text === arguments[0]).map((e) => [e.art, e.warnzeile])",
                      json::array({warnung})),
              json::parse(R"([["warnung", true]])"));
    const auto kachel = [&] {
        return lauf.js("const e = document.querySelector('#grid .tile.error:not(.history)');"
                       "return e ? [e.querySelector('.label').textContent, e.querySelector('.title').textContent,"
                       "  e.querySelector('.msg').textContent, !!e.querySelector('.retry')] : null");
    };
    EXPECT_TRUE(warten_bis([&] { return kachel() == json({"Error", "Ben · Card 01", satz, true}); })) << kachel();
    // The page's tile of the card later says it in the same words; the card
    // log keeps the system's.
    const json fehler = lauf.js("return state.entries.map((e) => e.status.Fehler)");
    EXPECT_EQ(fehler, json::array({satz}));
    const json gespeichert = json::parse(test::lesen(lauf.daten / ZIB_APP_ID / "log.json"))["entries"];
    ASSERT_EQ(gespeichert.size(), 1u) << gespeichert;
    const std::string roh = gespeichert[0]["status"]["Fehler"].get<std::string>();
    EXPECT_TRUE(roh.starts_with("/media/BACKUP/Townhall 2026/Ben/Ben_Card 01/") &&
                roh.ends_with(": No space left on device (os error 28)"))
        << roh;
    beide_groessen(lauf, "karte-laufwerk-voll", "#grid .tile.error");
}

TEST(Seite, CardsThatEndTogetherAreToldAtTheirMomentAndAWarningFirst) {
    SEITE_STARTEN(lauf, mit_medien);
    ASSERT_FALSE(lauf.karte("EDIT", 96 << 20).empty() || lauf.karte("BACKUP", 96 << 20).empty());
    projekt_bereit(lauf, "Townhall", {Fensterlauf::innen("BACKUP")});
    ASSERT_NO_FATAL_FAILURE(alle_uebergaben_an(lauf));
    mitschreiben(lauf);
    // When each notice came, on the page's clock, with the words the page
    // shows for it.
    lauf.js("window.__ankunft = [];"
            "const an = (text, art, karte, arbeit) => __ankunft.push({text, art: art || '', karte: karte || '',"
            "  arbeit: arbeit || '', zeit: performance.now()});"
            "listen('notice', (e) => an(e.payload.message, e.payload.art, e.payload.karte, e.payload.arbeit));"
            // A volume said by the card that was in it, as its tile names it.
            "const namen = new Map();"
            "listen('ejected', (e) => an(`${namen.get(e.payload.volume) || e.payload.volume} ${"
            "  e.payload.ausgeworfen === true ? 'ejected' : 'removed'}`));"
            // A card's end is said once, when its tile reaches it.
            "const zustand = new Map();"
            "listen('card', (e) => { const p = e.payload;"
            "  if (p.operator) namen.set(p.volume, kartenName(p));"
            "  if (ENDTOAST[p.state] && zustand.get(p.id) !== p.state) an(ENDTOAST[p.state](kartenName(p)));"
            "  zustand.set(p.id, p.state); });");

    // The cameras' clips are real MXF, of different lengths; the first
    // starts at 12:00:00:00, and the recorder two seconds before.
    const std::vector<std::pair<std::string, std::string>> kameras = {
        {"1001", "Anna"}, {"2002", "Ben"}, {"3003", "Cleo"}, {"4004", "Dora"}};
    test::Kind halter;
    for (std::size_t i = 0; i < kameras.size(); ++i) {
        const std::string name = "CAM_" + std::string(1, char('A' + i));
        ASSERT_FALSE(lauf.einstecken(name, 8 << 20, [&](const fs::path& p) {
                             fs::create_directories(p / "XDROOT" / "Clip");
                             test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25", "-t",
                                           std::to_string(2 + i), "-c:v", "mpeg2video", "-timecode",
                                           i == 0 ? "12:00:00:00" : "15:00:00:00",
                                           (p / "XDROOT" / "Clip" / "C0001.MXF").native()});
                             test::schreiben(p / "XDROOT" / "Clip" / "C0001.xml",
                                             "<Device modelName=\"PXW-FX9\" serialNumber=\"" + kameras[i].first +
                                                 "\"/>");
                         })
                         .empty());
    }
    ASSERT_FALSE(lauf.einstecken("TON", 8 << 20, [](const fs::path& p) {
                         test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "10", "-ac",
                                       "2", "-c:a", "pcm_s16le", "-write_bext", "1", "-metadata",
                                       "time_reference=" + std::to_string((12 * 3600ull - 2) * 48000),
                                       (p / "T001.wav").native()});
                     })
                     .empty());
    // A program inside zib's view of the drives sits in the last camera's
    // card: the card is busy, as a file manager showing it makes it.
    auto pid = platform::spawn_detached({"nsenter", "-t", std::to_string(lauf.zib_pid), "-m", "--", "sh", "-c",
                                         "cd /media/CAM_D && exec sleep 600"});
    ASSERT_TRUE(pid) << pid.error();
    halter = test::Kind(*pid);

    // Each new device is named as its question comes.
    std::string vorher;
    for (std::size_t n = 0; n < kameras.size() + 1; ++n) {
        ASSERT_TRUE(warten_bis([&] { return sichtbar(lauf, "#assign") && text(lauf, "#assignLabel") != vorher; },
                               std::chrono::seconds(60)))
            << n << " named; " << toasts(lauf);
        vorher = text(lauf, "#assignLabel");
        std::string name = "Tove";
        for (const auto& [serie, op] : kameras)
            if (vorher == "PXW-FX9 · SN " + serie) name = op;
        benennen(lauf, name);
    }
    for (const char* op : {"Anna", "Ben", "Cleo", "Dora", "Tove"})
        ASSERT_TRUE(toast_kam(lauf, std::string(op) + " · Card 01 verified")) << toasts(lauf);
    bild(lauf, "Hinweise-fuenf-Karten-1100");
    fenstergroesse(lauf, 720, 480);
    const auto warnung = [&] {
        return lauf.js("return __ankunft.filter((a) => a.art === 'warnung').map((a) => a.text)");
    };
    ASSERT_TRUE(warten_bis([&] { return !warnung().empty(); }, std::chrono::seconds(60))) << toasts(lauf);
    const json w = warnung();
    ASSERT_EQ(w.size(), 1u) << w;
    EXPECT_TRUE(w[0].get<std::string>().starts_with("Couldn't eject Dora · Card 01 (CAM_D): ")) << w;
    warten_bis([&] { return lauf.js("return __toastzeiten.some((e) => e.text === arguments[0])", w) == true; },
               std::chrono::seconds(5));
    bild(lauf, "Hinweise-fuenf-Karten-Warnung-720");
    fenstergroesse(lauf, 1100, 720);

    // Each notice was on screen within a second of coming.
    EXPECT_EQ(zu_spaet(lauf, "__ankunft"), json::array())
        << lauf.js("return __ankunft.map((a) => [a.text, Math.round(a.zeit)])") << toastzeiten(lauf);
    // The warning on the top line, a warning's own.
    EXPECT_EQ(zeilen_von(lauf, w[0]), json::parse("[[0, true]]")) << toastzeiten(lauf);
    // A camera's hand-overs join the line of its end while that shows.
    EXPECT_EQ(lauf.js(R"J(
      return ['Anna', 'Ben', 'Cleo', 'Dora'].filter((op) => {
        const ende = __toastzeiten.find((t) => t.text === `${op} · Card 01 verified`);
        return __toastzeiten.filter((t) => t.text.startsWith(`FCPXML for ${op} · Card 01`) ||
                                           t.text.endsWith(`Townhall – ${op} Card 01.xml`))
                            .some((t) => ende && ende.von <= t.von && (ende.bis === null || ende.bis > t.von) &&
                                         !t.mit.includes(ende.text));
      });)J"),
              json::array())
        << lauf.js("return __toastzeiten.map((e) => [e.text, e.mit])");
    // The sync ran, for the recorder's card or for the cameras' that came
    // after it: each word of work went when its result came. On a busy
    // machine the last sync may still be pairing: its result is waited for.
    warten_bis([&] {
        return lauf.js("return __ankunft.filter((a) => a.art === 'laeuft').every((a) => __ankunft.some((r) =>"
                       "  r.karte === a.karte && r.arbeit === a.arbeit && r.zeit > a.zeit && r.art !== 'laeuft'))") == true;
    }, std::chrono::seconds(60));
    const json laeuft = lauf.js(R"J(
      return __ankunft.filter((a) => a.art === 'laeuft').map((a) => {
        const ergebnis = __ankunft.find((r) => r.karte === a.karte && r.arbeit === a.arbeit && r.zeit > a.zeit &&
                                               r.art !== 'laeuft');
        const e = __toastzeiten.find((t) => t.text === a.text), weg = e && __weg.get(e.el);
        return [a.text, !!ergebnis && weg !== undefined && weg <= ergebnis.zeit + 200 && weg >= ergebnis.zeit - 50];
      });)J");
    EXPECT_FALSE(laeuft.empty()) << toasts(lauf);
    for (const auto& l : laeuft) EXPECT_TRUE(l[1].get<bool>()) << l;
    jede_lange_genug(lauf, "the notices of five cards");
}

// The desktop zib starts on knows a program for folders, which writes what
// it was given to `programm`, and none for web pages.
void nur_ordnerprogramm(Fensteroptionen& o, const fs::path& programm) {
    o.vor_start = [programm](Fensterlauf& l) {
        test::schreiben(l.daten / "applications" / "zib-ordner.desktop",
                        "[Desktop Entry]\nType=Application\nName=folders\nNoDisplay=true\nExec=/usr/bin/python3 " +
                            test::stellvertreter + " programm " + programm.string() + " %U\nMimeType=inode/directory;\n");
        test::schreiben(l.tmp / "config" / "mimeapps.list", "[Default Applications]\ninode/directory=zib-ordner.desktop\n");
    };
}

// The PDF into a folder zib may not write to: the progress word goes when
// the answer comes, and the answer says what happened in words.
TEST(Seite, APdfReportZibMayNotWriteSaysSoInWords) {
    test::TempDir t;
    fs::permissions(t.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    test::Unveraenderlich zu(t / "Abgabe");
    if (!zu.ok()) GTEST_SKIP() << zu.warum();
    const fs::path programm = t / "programm.jsonl";
    Fensteroptionen o;
    // A program for folders, and none for web pages: the answer is a
    // question.
    nur_ordnerprogramm(o, programm);
    SEITE_STARTEN(lauf, o);
    mitschreiben(lauf);
    lauf.js("kartenlogSichern('pdf')");
    speichern_als(lauf, (zu.pfad() / "Bericht").string());
    ASSERT_TRUE(warten_auf(lauf, "#ask"));
    EXPECT_FALSE(sichtbar(lauf, "#toast")) << text(lauf, "#toast") << " is still on screen under the answer";
    EXPECT_EQ(toasts(lauf), json({"Creating PDF …"}));
    EXPECT_EQ(text(lauf, "#askTitle"), "The PDF report could not be made");
    const std::string satz = text(lauf, "#askText");
    EXPECT_TRUE(satz.starts_with("zib may not write to " + zu.pfad().string() + "\n\n")) << satz;
    EXPECT_EQ(satz.find("os error"), std::string::npos) << satz;
    beide_groessen(lauf, "PDF-nicht-schreibbar", "#ask");
    EXPECT_EQ(klick(lauf, "#askNo"), nullptr);
    EXPECT_FALSE(fs::exists(zu.pfad() / "Bericht.pdf"));
}

TEST(Seite, ACardLogNoBrowserTakesIsShownInItsFolder) {
    test::TempDir t;
    const fs::path programm = t / "programm.jsonl";
    Fensteroptionen o;
    // A program for folders, and none for web pages.
    nur_ordnerprogramm(o, programm);
    SEITE_STARTEN(lauf, o);
    // The PDF cannot be written where it was asked for; the card log goes
    // to the browser, and there is none.
    lauf.js("dialog.save = () => Promise.resolve('/nicht/da/Bericht.pdf'); kartenlogSichern('pdf');");
    ASSERT_TRUE(warten_auf(lauf, "#ask"));
    const fs::path html = lauf.daten / ZIB_APP_ID / "Card log.html";
    EXPECT_TRUE(fs::exists(html));
    EXPECT_EQ(text(lauf, "#askEyebrow"), "Card log");
    const std::string satz = text(lauf, "#askText");
    EXPECT_TRUE(satz.ends_with("\n\nNo program is set up to open web pages – the card log is at " + html.string())) << satz;
    EXPECT_EQ(text(lauf, "#askYes"), "Show in folder");
    bild(lauf, "Kartenlog-kein-Browser-Fenster");
    EXPECT_EQ(klick(lauf, "#askYes"), nullptr);
    auto geoeffnet = test::saetze_warten(programm, 1);
    ASSERT_EQ(geoeffnet.size(), 1u);
    EXPECT_EQ(geoeffnet[0]["pfad_hex"], test::hex_von(html.parent_path().string()));
}

TEST(Seite, CardLogExportDriveCheckDropAndFooter) {
    if (auto f = test::fehlt({"pdftotext"})) GTEST_SKIP() << *f << " is not installed (see scripts/install-deps)";
    test::TempDir t;
    const fs::path programm = t / "programm.jsonl";
    Fensteroptionen o = mit_medien;
    o.vor_start = [&](Fensterlauf& l) { test::programm_einrichten(l.daten, l.tmp / "config", programm); };
    SEITE_STARTEN(lauf, o);
    // The main drive has an identity, as a real drive does: the card log
    // knows which cards it holds.
    std::string warum;
    const fs::path edit = lauf.laufwerk("EDIT", 64 << 20, "2b3c4d5e-6f70-4a81-92a3-b4c5d6e7f809", warum);
    ASSERT_FALSE(edit.empty()) << warum;
    ASSERT_FALSE(lauf.karte("BACKUP", 64 << 20).empty() || lauf.karte("VOLL", 16 * 1024).empty());
    test::Kind fm;
    ASSERT_TRUE(test::dateimanager_starten(lauf.bus, t / "dateimanager.jsonl", fm));
    projekt_bereit(lauf, "Townhall", {Fensterlauf::innen("BACKUP")});
    mitschreiben(lauf);

    // Two cards of one camera, verified on both drives.
    ASSERT_FALSE(kamerakarte(lauf, "A001", "100234", 2 << 20, 1).empty());
    ASSERT_TRUE(warten_auf(lauf, "#assign"));
    benennen(lauf, "Anna");
    ASSERT_TRUE(toast_kam(lauf, "Anna · Card 01 verified")) << toasts(lauf);
    ASSERT_FALSE(kamerakarte(lauf, "A002", "100234", 3 << 20, 2).empty());
    ASSERT_TRUE(toast_kam(lauf, "Anna · Card 02 verified")) << toasts(lauf);

    // The space forecast of the real drives, then each of its states.
    ASSERT_TRUE(warten_bis([&] { return text(lauf, "#summary").starts_with("2 cards · "); }));
    EXPECT_TRUE(std::regex_match(text(lauf, "#space"), std::regex("Room for ~[0-9]+ cards \\((EDIT|BACKUP)\\)")))
        << text(lauf, "#space");
    EXPECT_TRUE(std::regex_search(lauf.js("return $('space').title").get<std::string>(),
                                  std::regex("^EDIT: [0-9.]+ MB free\nBACKUP: [0-9.]+ MB free\nAverage card: ")))
        << lauf.js("return $('space').title");
    EXPECT_EQ(lauf.js(R"J(
      const alt = state.platz;
      const r = [
        {platten: [{name: 'EDIT', frei: 5e9}], karte: 4e9, karten: 1, engpass: 'EDIT'},
        {platten: [{name: 'EDIT', frei: 5e9}, {name: 'SHUTTLE', frei: 1e9}], karte: 4e9, karten: 0, engpass: 'SHUTTLE'},
        {platten: [{name: 'EDIT', frei: 5e9}, {name: 'SHUTTLE', frei: 2e9}], karte: null, karten: null, engpass: 'SHUTTLE'},
        {platten: [{name: 'EDIT', frei: 5e11}, {name: 'SHUTTLE', frei: 2e11}], karte: 4e9, karten: 50, engpass: 'SHUTTLE'},
        {platten: [], karte: null, karten: null, engpass: ''},
      ].map((p) => { showSpace(p); return [$('space').hidden, $('space').textContent, $('space').className]; });
      showSpace(alt);
      return r;)J"),
              json::parse(R"J([[false, "Room for ~1 card", "amber"],
                              [false, "No room for another card on SHUTTLE", "amber"],
                              [false, "2.0 GB free", ""],
                              [false, "Room for ~50 cards (SHUTTLE)", ""],
                              [true, "Room for ~50 cards (SHUTTLE)", ""]])J"));
    // The backup-sync label in each state; without a backup it stays hidden.
    EXPECT_EQ(lauf.js(R"J(
      const r = [
        {state: 'running'},
        {state: 'ok', waiting: 0, conflicts: []},
        {state: 'ok', waiting: 3, conflicts: []},
        {state: 'conflict', conflicts: ['BACKUP: Anna/x.mov']},
        {state: 'conflict', conflicts: ['BACKUP: a', 'BACKUP: b']},
        {state: 'error', message: 'BACKUP is not writable'},
      ].map((p) => { showSync(p); return [$('sync').textContent, $('sync').className, $('sync').title]; });
      const backups = state.config.backups;
      state.config.backups = [];
      $('sync').hidden = true;
      showSync({state: 'running'});
      r.push($('sync').hidden);
      state.config.backups = backups;
      return r;)J"),
              json::parse(R"J([["Syncing backup …", "", ""],
                              ["Backup in sync", "gruen", ""],
                              ["Backup sync: waiting for files", "gruen", ""],
                              ["Backup: 1 conflict", "amber", "Different on backup, not overwritten:\nBACKUP: Anna/x.mov"],
                              ["Backup: 2 conflicts", "amber", "Different on backup, not overwritten:\nBACKUP: a\nBACKUP: b"],
                              ["Backup sync error", "amber", "BACKUP is not writable"],
                              true])J"));
    lauf.js("showSync({state: 'ok', waiting: 0})");
    EXPECT_FALSE(sichtbar(lauf, "#update"));  // no update server answers here
    bild(lauf, "Fusszeile");

    // Card log ▾: each export through the save dialog, a bare name getting
    // its extension, read back by outside readers.
    klick(lauf, "#exportBtn");
    ASSERT_TRUE(warten_auf(lauf, "#exportMenu"));
    EXPECT_EQ(lauf.js("return [...$('exportMenu').children].map((b) => b.textContent)"),
              json({"PDF report", "Excel (.xlsx)", "CSV"}));
    bild(lauf, "Kartenlog-Menue");
    klick(lauf, "#summary");
    EXPECT_FALSE(sichtbar(lauf, "#exportMenu"));
    const std::string helfer = std::string(ZIB_SOURCE_DIR) + "/tests/helfer/";
    struct Art {
        const char* kind;
        const char* lesen;
    };
    for (const Art a : {Art{"xlsx", "xlsx"}, Art{"csv", "csv"}}) {
        SCOPED_TRACE(a.kind);
        lauf.js("window.__toasts = []");
        klick(lauf, "#exportBtn");
        klick(lauf, std::string("#exportMenu [data-kind=") + a.kind + "]");
        speichern_als(lauf, "/media/EDIT/Bericht");
        ASSERT_TRUE(toast_kam(lauf, "Card log saved")) << toasts(lauf);
        const fs::path datei = edit / (std::string("Bericht.") + a.kind);
        ASSERT_TRUE(fs::exists(datei));
        const std::string gelesen = python_json({helfer + "tabelle_lesen.py", a.lesen, datei.string()}).dump();
        EXPECT_EQ(gelesen.find("fehler"), std::string::npos) << gelesen;
        EXPECT_NE(gelesen.find("\"Anna\""), std::string::npos) << gelesen;
        EXPECT_NE(gelesen.find("Anna_Card 02"), std::string::npos) << gelesen;
    }

    lauf.js("window.__toasts = []");
    klick(lauf, "#exportBtn");
    klick(lauf, "#exportMenu [data-kind=pdf]");
    speichern_als(lauf, "/media/EDIT/Bericht");
    ASSERT_TRUE(toast_kam(lauf, "PDF report saved")) << toasts(lauf);
    EXPECT_EQ(toasts(lauf)[0], "Creating PDF …");
    auto r = platform::run({"pdftotext", (edit / "Bericht.pdf").string(), "-"});
    ASSERT_TRUE(r && r->ok());
    EXPECT_NE(r->out.find("Anna"), std::string::npos) << r->out;

    // The PDF does not fit on a full drive; the report cannot be written
    // for the browser either: both are said.
    const fs::path html = lauf.daten / ZIB_APP_ID / "Card log.html";
    fs::remove_all(html);
    test::schreiben(html / "im Weg", "x");
    lauf.js("window.__toasts = []");
    klick(lauf, "#exportBtn");
    klick(lauf, "#exportMenu [data-kind=pdf]");
    speichern_als(lauf, "/media/VOLL/Bericht");
    ASSERT_TRUE(warten_bis([&] { return toasts(lauf).size() >= 2; }, std::chrono::seconds(30))) << toasts(lauf);
    std::string beide = toasts(lauf)[1].get<std::string>();
    EXPECT_TRUE(beide.starts_with("The PDF could not be printed: ")) << beide;
    EXPECT_NE(beide.find("No space left on device"), std::string::npos) << beide;
    EXPECT_NE(beide.find(" – opening the report in your browser failed too: "), std::string::npos) << beide;
    EXPECT_EQ(beide.find("report opened in your browser instead"), std::string::npos) << beide;
    // With the browser's way free, the page says it went there.
    fs::remove_all(html);
    lauf.js("window.__toasts = []");
    klick(lauf, "#exportBtn");
    klick(lauf, "#exportMenu [data-kind=pdf]");
    speichern_als(lauf, "/media/VOLL/Bericht");
    ASSERT_TRUE(warten_bis([&] { return toasts(lauf).size() >= 2; }, std::chrono::seconds(30))) << toasts(lauf);
    EXPECT_TRUE(toasts(lauf)[1].get<std::string>().ends_with(
        " – report opened in your browser instead (Ctrl+P → Save as PDF)"))
        << toasts(lauf);
    auto geoeffnet = test::saetze_warten(programm, 1);
    ASSERT_EQ(geoeffnet.size(), 1u);
    EXPECT_EQ(geoeffnet[0]["pfad_hex"], test::hex_von(html.string()));

    // Check drive: one changed byte on card 01 of the main drive.
    const fs::path clip = edit / "Townhall" / "Anna" / "Anna_Card 01" / "XDROOT" / "Clip" / "C0001.MXF";
    {
        std::fstream f(clip, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(1000);
        f.put('\x5a' ^ test::zufall(2 << 20, 1)[1000]);
    }
    klick(lauf, "#checkBtn");
    ASSERT_TRUE(dialog_da(lauf, "^Choose a drive or production to check$"));
    lauf.ausfuehren({"xdotool", "key", "Return"});
    ASSERT_TRUE(warten_auf(lauf, "#check"));
    ASSERT_TRUE(warten_bis([&] { return text(lauf, "#checkTitle") == "1 of 2 cards needs attention"; },
                           std::chrono::seconds(30)))
        << text(lauf, "#checkTitle");
    EXPECT_TRUE(std::regex_match(text(lauf, "#checkText"),
                                 std::regex("[0-9]+ files · [0-9.]+ [KM]B read back and compared with their ASC MHL "
                                            "checksums\\. A verified entry was added to the ASC MHL history of 1 of 2 "
                                            "cards; nothing else was changed or deleted\\.")))
        << text(lauf, "#checkText");
    EXPECT_EQ(lauf.js("return [...document.querySelectorAll('#checkList .pruefzeile')].map((z) =>"
                      "  [z.querySelector('.label').textContent, z.querySelector('b').textContent])"),
              json::array({json::array({"Problem", "Townhall/Anna/Anna_Card 01"}),
                           json::array({"OK", "Townhall/Anna/Anna_Card 02"})}));
    EXPECT_EQ(text(lauf, "#checkList li"), "changed: XDROOT/Clip/C0001.MXF");
    EXPECT_EQ(text(lauf, "#checkReveal"), "Show in folder");
    EXPECT_FALSE(sichtbar(lauf, "#checkBar"));
    bild(lauf, "Laufwerk-pruefen");
    klick(lauf, "#checkClose");
    EXPECT_FALSE(sichtbar(lauf, "#check"));

    // Both card folders deleted from the drive: the check runs all the same
    // and names each card that is gone.
    fs::remove_all(edit / "Townhall" / "Anna" / "Anna_Card 01");
    fs::remove_all(edit / "Townhall" / "Anna" / "Anna_Card 02");
    lauf.js("window.__toasts = []");
    klick(lauf, "#checkBtn");
    ASSERT_TRUE(dialog_da(lauf, "^Choose a drive or production to check$"));
    lauf.ausfuehren({"xdotool", "key", "Return"});
    ASSERT_TRUE(warten_bis([&] { return text(lauf, "#checkTitle") == "2 of 2 cards need attention"; },
                           std::chrono::seconds(30)))
        << text(lauf, "#checkTitle") << " " << toasts(lauf);
    EXPECT_EQ(text(lauf, "#checkText"),
              "0 files · 0 B read back and compared with their ASC MHL checksums. Nothing was changed or deleted.");
    const json fehlen = lauf.js("return [...document.querySelectorAll('#checkList .pruefzeile')].map((z) =>"
                                "  [z.firstElementChild.textContent, ...[...z.querySelectorAll('li')].map((l) => l.textContent)])");
    ASSERT_EQ(fehlen.size(), 2u) << fehlen;
    for (int n = 0; n < 2; ++n) {
        EXPECT_EQ(fehlen[n][0], fmt::format("Problem Townhall/Anna/Anna_Card 0{}", n + 1)) << fehlen;
        EXPECT_TRUE(std::regex_match(fehlen[n][1].get<std::string>(),
                                     std::regex(fmt::format("Card folder missing – Anna · Card 0{} was saved and "
                                                            "verified here on [0-9]{{4}}-[0-9]{{2}}-[0-9]{{2}} "
                                                            "[0-9]{{2}}:[0-9]{{2}}",
                                                            n + 1))))
            << fehlen;
    }
    EXPECT_EQ(toasts(lauf), json::array());
    // The answer as it stays, once the notices of the reports have gone.
    ASSERT_TRUE(warten_bis([&] { return lauf.js("return $('toast').hidden") == true; }, std::chrono::seconds(40)));
    for (auto [b, h] : {std::pair{1100, 720}, std::pair{720, 480}}) {
        fenstergroesse(lauf, b, h);
        nichts_ueberlappt(lauf, "drive check of cards that are gone");
        EXPECT_TRUE(im_blick(lauf, "#checkList .pruefzeile:last-child li"));
        bild(lauf, "Laufwerk-pruefen-Karten-fehlen-" + std::to_string(b));
    }
    fenstergroesse(lauf, 1100, 720);
    klick(lauf, "#checkClose");
    EXPECT_FALSE(sichtbar(lauf, "#check"));

    // A folder dropped on the window is backed up as a tile of its own.
    const fs::path extra = lauf.tmp / "Tonaufnahmen";
    test::schreiben(extra / "Szene 1.wav", test::zufall(300000, 7));
    test::Kind quelle = lauf.daneben({ZIB_ZIEHQUELLE, "1400", "100", extra.string()});
    ASSERT_TRUE(lauf.ausfuehren({"xdotool", "search", "--sync", "--name", "^ziehquelle$"}).ok());
    const json vorher = lauf.js("return [...cards.keys()]");
    lauf.ausfuehren({"xdotool", "mousemove", "1500", "200", "mousedown", "1"});
    for (int i = 1; i <= 12; ++i) {
        lauf.ausfuehren({"xdotool", "mousemove", std::to_string(1500 - 1000 * i / 12), std::to_string(200 + 100 * i / 12)});
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    lauf.ausfuehren({"xdotool", "mouseup", "1"});
    ASSERT_TRUE(warten_bis(
        [&] {
            return lauf.js("return [...cards.values()].some((t) => !arguments[0].includes(t.id) &&"
                           "  ['done', 'single'].includes(t.state))",
                           json::array({vorher})) == true;
        },
        std::chrono::seconds(30)))
        << lauf.js("return [...cards.values()]");
    EXPECT_EQ(lauf.js("return document.body.classList.contains('dropping')"), false);
    const std::string titel = lauf.js("return [...cards.values()].filter((t) => !arguments[0].includes(t.id))"
                                      "  .map((t) => kacheln.get(t.id).querySelector('.title').textContent).join()",
                                      json::array({vorher}))
                                  .get<std::string>();
    EXPECT_NE(titel.find("Tonaufnahmen"), std::string::npos) << titel;

    // Feedback from the overview: the info line under room for the text.
    klick(lauf, "#production");
    ASSERT_TRUE(warten_auf(lauf, "#feedbackBtn"));
    klick(lauf, "#feedbackBtn");
    ASSERT_TRUE(warten_auf(lauf, "#feedback"));
    json f = lauf.js("const t = $('feedbackText'); return [t.value, t.selectionStart, document.activeElement.id,"
                     " $('feedbackFrage').textContent]");
    EXPECT_TRUE(std::regex_match(f[0].get<std::string>(), std::regex("\n\n—\nzib 0\\.57\\.0 · .+"))) << f;
    EXPECT_EQ(f[1], 0);
    EXPECT_EQ(f[2], "feedbackText");
    EXPECT_EQ(f[3], "What would make zib better for you?");
    klick(lauf, "#feedbackArten [data-art=bug]");
    EXPECT_EQ(text(lauf, "#feedbackFrage"), "What happened, and what did you expect? Which camera or card?");
    bild(lauf, "Feedback");
    klick(lauf, "#feedbackCancel");
    EXPECT_FALSE(sichtbar(lauf, "#feedback"));
}

// A card zib ejects, whose clips are read after the eject: its words after
// the eject belong to a card that is gone. A blank drive mounted later under
// the same volume name, holding no card, is said removed by its own name,
// not by the ejected card's.
TEST(Seite, ADriveMountedWhereAnEjectedCardWasIsSaidRemovedByItsOwnName) {
    SEITE_STARTEN(lauf, mit_medien);
    ASSERT_FALSE(lauf.karte("EDIT", 32 << 20).empty() || lauf.karte("BACKUP", 32 << 20).empty());
    projekt_bereit(lauf, "Townhall", {Fensterlauf::innen("BACKUP")});
    klick(lauf, "#settingsBtn");
    ASSERT_TRUE(liegt_still(lauf, "#drawerSave"));
    EXPECT_EQ(drawer_klick(lauf, "#setAuswerfen"), nullptr);
    klick(lauf, "#drawerSave");
    ASSERT_TRUE(warten_bis([&] { return lauf.js("return state.config.auswerfen") == true; }));
    mitschreiben(lauf);
    lauf.js("window.__laufwerke = 0; listen('laufwerke', () => __laufwerke++);");
    halten(lauf, {"uebergabe"});
    ASSERT_FALSE(kamerakarte(lauf, "A001", "100234", 2 << 20, 1, {"C0002.MXF", "C0003.MXF"}).empty());
    ASSERT_TRUE(warten_auf(lauf, "#assign", std::chrono::seconds(30)));
    benennen(lauf, "Ben");
    // Held while its clips are read, after its eject.
    ASSERT_TRUE(gehalten(lauf, {"uebergabe"}));
    ASSERT_TRUE(toast_kam(lauf, "Ben · Card 01 ejected")) << toasts(lauf);
    weiter(lauf, "uebergabe");
    ASSERT_TRUE(warten_bis([&] {
        return lauf.js("const t = document.querySelector('#grid .tile.done:not(.history) .msg');"
                       "return !!t && !t.textContent.includes('reading the clips')") == true;
    }, std::chrono::seconds(60))) << toasts(lauf);
    lauf.ziehen("A001");

    // The name now taken by a blank drive.
    const auto gesehen = lauf.js("return __laufwerke").get<int>();
    ASSERT_FALSE(lauf.karte("A001", 4 << 20).empty());
    ASSERT_TRUE(warten_bis([&] { return lauf.js("return __laufwerke").get<int>() > gesehen; }));
    lauf.js("__toasts.length = 0");
    lauf.ziehen("A001");
    ASSERT_TRUE(warten_bis([&] {
        return lauf.js("return __toasts.some((t) => t.endsWith(' removed'))") == true;
    }, std::chrono::seconds(30))) << toasts(lauf);
    EXPECT_EQ(lauf.js("return __toasts.filter((t) => t.endsWith(' removed'))"), json({"A001 removed"}));
}
}  // namespace
}  // namespace zib
