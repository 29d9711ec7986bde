// Pairing and unpairing through the page's commands against a real HTTPS
// relay on 127.0.0.1; the pairing link checked by python3-cryptography and
// its QR code rendered by rsvg-convert and read back by zbarimg.
#include "services/companion_koppeln.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include <fmt/format.h>

#include "buero.h"
#include "companion_pruefer.h"
#include "hilfen.h"
#include "https_testserver.h"
#include "services/companion.h"
#include "shell/befehle.h"
#include "state/config.h"
#include "state/geraet.h"
#include "state/json_strikt.h"
#include "webtreiber.h"

namespace zib {

namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::HttpsAntwort;
using test::HttpsTestserver;
using test::TempDir;

dienste::Adressen adressen(const HttpsTestserver& s) {
    dienste::Adressen d;
    d.host = s.url();
    d.ca = s.ca();
    return d;
}

unsigned modus(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// The text zbarimg reads from the SVG once rsvg-convert has drawn it, or
// why there is none.
std::string qr_lesen(const std::string& svg) {
    if (auto f = test::fehlt({"rsvg-convert", "zbarimg"}))
        return "missing " + *f + " (packages librsvg2-bin, zbar-tools; see scripts/install-deps)";
    TempDir t;
    test::schreiben(t / "qr.svg", svg);
    platform::RunOptions o;
    o.timeout = 30s;
    auto png = platform::run({"rsvg-convert", "--format=png", "--output", t / "qr.png", t / "qr.svg"}, o);
    if (!png || !png->ok()) return "rsvg-convert failed: " + (png ? png->err : png.error());
    // The code's bytes as they are: zbarimg would otherwise guess a character
    // set for them and convert UTF-8 names into something else.
    auto z = platform::run({"zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", "-Sqrcode.binary", t / "qr.png"}, o);
    if (!z || !z->ok()) return "zbarimg found nothing: " + (z ? z->err : z.error());
    std::string text = z->out;
    if (text.ends_with('\n')) text.pop_back();
    return text;
}

// The modules of the drawing, read back from its path: the side in
// modules, the dark ones, and the pixel sizes.
struct Zeichnung {
    int breite = 0;  // pixels
    int modul = 0;   // pixels per module
    int n = 0;       // modules per side, quiet zone not counted
    std::set<std::pair<int, int>> dunkel;  // (column, row)
};

Zeichnung zeichnung(const std::string& svg) {
    Zeichnung z;
    std::smatch m;
    EXPECT_TRUE(std::regex_search(svg, m, std::regex(R"re(width="(\d+)" height="(\d+)" viewBox="0 0 (\d+) (\d+)")re")));
    z.breite = std::stoi(m[1]);
    EXPECT_EQ(m[2], m[1]);
    EXPECT_EQ(m[3], m[1]);
    EXPECT_EQ(m[4], m[1]);
    std::regex teil(R"(M(\d+) (\d+)h(\d+)v(\d+)H(\d+)V(\d+))");
    EXPECT_TRUE(std::regex_search(svg, m, std::regex(R"re(<path fill="#0B0F0D" d="([^"]*)"/>)re")));
    const std::string d = m[1];
    std::size_t gelesen = 0;
    for (auto it = std::sregex_iterator(d.begin(), d.end(), teil); it != std::sregex_iterator(); ++it) {
        const auto& t = *it;
        const int x = std::stoi(t[1]), y = std::stoi(t[2]), s = std::stoi(t[3]);
        EXPECT_EQ(t[4], t[3]);
        EXPECT_EQ(std::stoi(t[5]), x);
        EXPECT_EQ(std::stoi(t[6]), y);
        if (z.modul == 0) z.modul = s;
        EXPECT_EQ(s, z.modul);
        EXPECT_EQ(x % s, 0);
        EXPECT_EQ(y % s, 0);
        z.dunkel.insert({x / s - 4, y / s - 4});
        gelesen += t.length();
    }
    EXPECT_EQ(gelesen, d.size()) << "nothing but subpaths in the path";
    if (z.modul > 0) z.n = z.breite / z.modul - 8;
    return z;
}

// The error correction level in the format bits beside the top-left finder
// pattern: 0 is M (ISO/IEC 18004, table 12, after the mask 101010000010010).
int korrekturstufe(const Zeichnung& z) {
    int bits = 0;
    for (int i = 10; i < 15; ++i)
        if (z.dunkel.count({14 - i, 8})) bits |= 1 << i;
    return ((bits ^ 0x5412) >> 13) & 3;
}

TEST(CompanionQr, DrawnAsTheLinkWithAQuietZoneAndWholePixelModules) {
    struct Fall {
        std::string text;
        int n, breite, modul;
    };
    const Fall faelle[] = {
        {"zib://pair", 21, 232, 8},
        // Byte mode past the 122 bytes version 7 holds at level M.
        {"zib://pair?" + std::string(120, 'x'), 49, 228, 4},
        {"zib://pair?v=1&mac=00112233445566778899aabbccddeeff&code=0123456789abcdef&"
         "key=wP_uAN6tvu8BI0VniavN7wD_Ee4i3TPMRLtVqmaZd4g&name=Studio%20Mac%202",
         49, 228, 4},
        // Letters of other scripts stay UTF-8 in the link, and come back so.
        {"zib://pair?v=1&mac=00112233445566778899aabbccddeeff&code=0123456789abcdef&"
         "key=wP_uAN6tvu8BI0VniavN7wD_Ee4i3TPMRLtVqmaZd4g&name=Büro-Mac%20カメラ",
         49, 228, 4},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.text);
        auto svg = companion::qr_svg(f.text);
        ASSERT_TRUE(svg) << svg.error();
        EXPECT_TRUE(svg->starts_with("<?xml version=\"1.0\" standalone=\"yes\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
                                     "version=\"1.1\" width=\""));
        EXPECT_NE(svg->find(" shape-rendering=\"crispEdges\">"), std::string::npos);
        EXPECT_NE(svg->find(fmt::format("<rect x=\"0\" y=\"0\" width=\"{0}\" height=\"{0}\" fill=\"#FFFFFF\"/>", f.breite)),
                  std::string::npos);
        EXPECT_TRUE(svg->ends_with("\"/>\n</svg>"));
        auto z = zeichnung(*svg);
        EXPECT_EQ(z.n, f.n);
        EXPECT_EQ(z.breite, f.breite);
        EXPECT_EQ(z.modul, f.modul);
        EXPECT_EQ(korrekturstufe(z), 0) << "level M";
        for (const auto& [x, y] : z.dunkel) {
            EXPECT_TRUE(x >= 0 && y >= 0 && x < z.n && y < z.n) << "a dark module in the quiet zone";
        }
        EXPECT_EQ(qr_lesen(*svg), f.text);
    }
    auto zu_lang = companion::qr_svg(std::string(3000, 'x'));
    ASSERT_FALSE(zu_lang);
    EXPECT_FALSE(zu_lang.error().empty());
}

TEST(CompanionKoppeln, TheLinkKeepsLettersDigitsBlanksAndDashesOfTheName) {
    struct {
        const char* name;
        const char* link;
    } faelle[] = {
        {"Studio Mac (2)", "Studio%20Mac%202"},
        {"Büro-Mac", "Büro-Mac"},
        {"Mac", "Mac"},
        {"Computer", "Computer"},
        {"カメラ 2号機", "カメラ%202号機"},
        {"a&b=c?d#e/f%g", "abcdefg"},
        {"tab\there_", "tabhere"},
        {"", ""},
    };
    for (const auto& f : faelle) EXPECT_EQ(companion::link_name(f.name), f.link) << f.name;
}

// A data folder with the relay at a local server.
struct Paarung {
    HttpsTestserver server;
    test::Buero b;
    fs::path datei = companion::datei(b.daten);

    Paarung() {
        server.antwort("POST /api/relay.php", {.status = 200, .body = R"({"active":true,"devices":0})"});
        b.app->dienste = adressen(server);
    }
    ~Paarung() { test::link_beenden(); }
    json status() { return json(*b.rufen("companion_status")); }
};

struct Link {
    std::string mac, code, key, name;
};

Link zerlegen(const std::string& link) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(
        link, m, std::regex(R"(zib://pair\?v=1&mac=([0-9a-f]{32})&code=([0-9a-f]{16})&key=([A-Za-z0-9_-]{43})&name=(.*))")))
        << link;
    if (m.empty()) return {};
    return {m[1], m[2], m[3], m[4]};
}

TEST(CompanionKoppeln, FirstPairingMakesTheRecordRegistersTheCodeAndStartsTheLink) {
    Paarung p;
    // The record's mode comes from zib alone, not from a kind umask; and it
    // is looked at while the file is written, before it takes its place.
    const mode_t alt = ::umask(0);
    std::optional<unsigned> beim_schreiben;
    json_strikt::Speicherhaken haken;
    haken.vor_umbenennen = [&](const fs::path& pfad) {
        if (pfad == p.datei) beim_schreiben = modus(json_strikt::tmp_pfad(pfad));
    };
    int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(inotify, 0);
    ASSERT_GE(::inotify_add_watch(inotify, p.b.daten.c_str(), IN_ATTRIB), 0);

    // The hook reaches the save only through the pairing itself; the page's
    // answer is looked at with the second pairing below.
    auto r = companion::koppeln(p.b.app, haken);
    ::umask(alt);
    ASSERT_TRUE(r) << r.error();

    // Owner-only from its first byte on, never changed after the fact.
    EXPECT_EQ(beim_schreiben, 0600u);
    EXPECT_EQ(modus(p.datei), 0600u);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p.datei)));
    alignas(inotify_event) char puffer[4096];
    ssize_t n = ::read(inotify, puffer, sizeof puffer);
    for (char* q = puffer; n > 0 && q < puffer + n;) {
        auto* e = reinterpret_cast<inotify_event*>(q);
        std::string name = e->len ? e->name : "";
        EXPECT_FALSE(name.starts_with("companion.json")) << "the mode of " << name << " was changed after it was made";
        q += sizeof(inotify_event) + e->len;
    }
    ::close(inotify);

    auto k = companion::Kopplung::laden(p.datei);
    ASSERT_TRUE(k);
    EXPECT_TRUE(std::regex_match(k->mac_id, std::regex("[0-9a-f]{32}")));
    EXPECT_TRUE(std::regex_match(k->secret, std::regex("[0-9a-f]{64}")));
    EXPECT_TRUE(std::regex_match(k->key, std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(test::lesen(p.datei), k->text());

    // The answer.
    const auto& a = *r;
    EXPECT_EQ(a.active, true);
    EXPECT_EQ(a.devices, 0);

    const std::string link = a.link;
    const Link l = zerlegen(link);
    EXPECT_EQ(l.mac, k->mac_id);
    EXPECT_EQ(l.name, companion::link_name(geraetename()));
    EXPECT_EQ(qr_lesen(a.qr), link);

    // The relay got the code's hash, never the code or the key.
    auto anfragen = p.server.anfragen_warten(3);
    ASSERT_GE(anfragen.size(), 1u);
    const auto& reg = anfragen[0];
    EXPECT_EQ(test::aktion(reg), "register");
    auto geprueft = test::pruefen(*k, {reg}, {l.code}, k->key);
    EXPECT_TRUE(geprueft["anfragen"][0]["sig_ok"]);
    EXPECT_EQ(reg.body, R"({"code_hash":")" + geprueft["sha256"][0].get<std::string>() + R"(","mac":")" + k->mac_id +
                            R"(","secret":")" + k->secret + R"("})");
    EXPECT_EQ(l.key, geprueft["base64url"]);
    for (const auto& x : anfragen) {
        EXPECT_EQ(x.body.find(l.code), std::string::npos);
        EXPECT_EQ(x.body.find(k->key), std::string::npos);
    }

    // The companion is on, saved, and its link runs: it registers and sends.
    EXPECT_TRUE(p.b.app->config.lock()->companion);
    EXPECT_TRUE(config::Config::load(p.b.daten / "config.json").companion);
    EXPECT_EQ(p.status(), json::parse(R"({"gekoppelt":true,"sendet":true})"));
    EXPECT_EQ(p.b.rufen("companion_status")->dump(), R"({"gekoppelt":true,"sendet":true})");
    ASSERT_TRUE(test::warten_bis([&] { return test::nur(p.server.anfragen(), "event").size() >= 1; }));
    auto regs = test::nur(p.server.anfragen(), "register");
    ASSERT_EQ(regs.size(), 2u);
    EXPECT_EQ(regs[1].body, R"({"mac":")" + k->mac_id + R"(","secret":")" + k->secret + R"("})");

    // Pairing another phone: the same record, a new code, a fresh link.
    auto zweite = p.b.rufen("companion_koppeln");
    ASSERT_TRUE(zweite) << zweite.error();
    // The page's answer, its members in this order.
    std::vector<std::string> schluessel;
    for (const auto& [key, wert] : zweite->items()) schluessel.push_back(key);
    EXPECT_EQ(schluessel, (std::vector<std::string>{"active", "devices", "link", "qr"}));
    EXPECT_EQ((*zweite)["active"], true);
    EXPECT_EQ((*zweite)["devices"], 0);
    EXPECT_EQ(qr_lesen((*zweite)["qr"]), (*zweite)["link"].get<std::string>());
    const Link l2 = zerlegen((*zweite)["link"]);
    EXPECT_EQ(l2.mac, l.mac);
    EXPECT_EQ(l2.key, l.key);
    EXPECT_NE(l2.code, l.code);
    EXPECT_EQ(test::lesen(p.datei), k->text());
    ASSERT_TRUE(test::warten_bis([&] { return test::nur(p.server.anfragen(), "register").size() >= 4; }));
}

TEST(CompanionKoppeln, WhenTheRelayFailsTheRecordStaysAndNothingElseChanges) {
    struct Fall {
        const char* was;
        std::optional<HttpsAntwort> antwort;  // nothing: no server at that address
        std::string fehler;
    };
    const Fall faelle[] = {
        {"unreachable", std::nullopt, "No connection to 127.0.0.1"},
        {"refused", HttpsAntwort{.status = 409, .body = R"({"error":"Too many devices"})"}, "Too many devices"},
        {"an HTML error page", HttpsAntwort{.status = 403, .body = "<html>403</html>"}, "Relay error 403"},
        {"no JSON", HttpsAntwort{.status = 200, .body = ""}, "Failed to read JSON: "},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        Paarung p;
        if (f.antwort) {
            p.server.antwort("POST /api/relay.php", *f.antwort);
        } else {
            p.b.app->dienste.host = "https://127.0.0.1:1";
        }
        auto r = p.b.rufen("companion_koppeln");
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(f.fehler)) << r.error();
        EXPECT_EQ(modus(p.datei), 0600u);
        EXPECT_TRUE(companion::Kopplung::laden(p.datei));
        EXPECT_FALSE(p.b.app->config.lock()->companion);
        EXPECT_FALSE(fs::exists(p.b.daten / "config.json"));
        EXPECT_EQ(p.status(), json::parse(R"({"gekoppelt":true,"sendet":false})"));
    }
}

TEST(CompanionKoppeln, ADamagedRecordOrALinkInItsPlaceIsKeptAsideNotFollowed) {
    Paarung p;
    // A damaged pairing, readable by others: kept aside, replaced owner-only.
    test::schreiben(p.datei, "{\"mac_id\": \"kaputt");
    fs::permissions(p.datei, fs::perms(0644));
    ASSERT_TRUE(p.b.rufen("companion_koppeln"));
    EXPECT_EQ(modus(p.datei), 0600u);
    std::vector<fs::path> beiseite;
    for (const auto& e : fs::directory_iterator(p.b.daten))
        if (e.path().filename().string().starts_with("companion.json.unreadable-")) beiseite.push_back(e.path());
    ASSERT_EQ(beiseite.size(), 1u);
    EXPECT_EQ(test::lesen(beiseite[0]), "{\"mac_id\": \"kaputt");
    test::link_beenden();

    // A link in the file's place, to a record elsewhere: neither read nor
    // written through.
    Paarung q;
    const auto fremd = test::test_kopplung();
    const fs::path woanders = q.b.t / "woanders.json";
    test::schreiben(woanders, fremd.text());
    fs::create_symlink(woanders, q.datei);
    auto r = q.b.rufen("companion_koppeln");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(test::lesen(woanders), fremd.text());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(q.datei)));
    EXPECT_EQ(modus(q.datei), 0600u);
    auto k = companion::Kopplung::laden(q.datei);
    ASSERT_TRUE(k);
    EXPECT_NE(k->mac_id, fremd.mac_id);
}

TEST(CompanionKoppeln, AKeyThatIsNot32BytesIsASentenceAndNothingIsSent) {
    Paarung p;
    auto k = test::test_kopplung();
    k.key = "abcd";
    ASSERT_TRUE(k.speichern(p.datei));
    auto r = p.b.rufen("companion_koppeln");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "The pairing in companion.json is damaged: its key is not 32 bytes long. Unpair all devices, then pair again.");
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(p.server.anfragen().empty());
    EXPECT_FALSE(p.b.app->config.lock()->companion);
    EXPECT_FALSE(companion::sendet());
    // Unpairing clears the way for a new, sound pairing.
    ASSERT_TRUE(p.b.rufen("companion_entkoppeln"));
    auto neu = p.b.rufen("companion_koppeln");
    ASSERT_TRUE(neu) << neu.error();
    EXPECT_TRUE(companion::Kopplung::laden(p.datei)->schluessel_brauchbar());
}

TEST(CompanionEntkoppeln, ForgetsEveryDeviceStopsTheLinkAndKeepsTheSwitch) {
    Paarung p;
    ASSERT_TRUE(p.b.rufen("companion_koppeln"));
    auto k = companion::Kopplung::laden(p.datei);
    ASSERT_TRUE(k);
    auto link = companion::sender();
    ASSERT_TRUE(link);

    auto r = p.b.rufen("companion_entkoppeln");
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
    auto resets = test::nur(p.server.anfragen(), "reset");
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0].body, R"({"mac":")" + k->mac_id + R"("})");
    EXPECT_TRUE(test::pruefen(*k, resets)["anfragen"][0]["sig_ok"]);
    EXPECT_FALSE(fs::exists(fs::symlink_status(p.datei)));
    EXPECT_EQ(p.status(), json::parse(R"({"gekoppelt":false,"sendet":false})"));
    EXPECT_TRUE(p.b.app->config.lock()->companion) << "the switch stays as it was";
    EXPECT_TRUE(test::warten_bis([&] { return link.use_count() == 1; })) << "the link thread ended";

    // Without a pairing: no request, and still null.
    const auto vorher = p.server.anfragen().size();
    r = p.b.rufen("companion_entkoppeln");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(p.server.anfragen().size(), vorher);

    // A relay that cannot be reached does not keep the pairing.
    ASSERT_TRUE(k->speichern(p.datei));
    p.b.app->dienste.host = "https://127.0.0.1:1";
    r = p.b.rufen("companion_entkoppeln");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());
    EXPECT_FALSE(fs::exists(fs::symlink_status(p.datei)));
}

TEST(CompanionBefehle, PairingAndUnpairingRunAsTasksTheStatusOnTheMainThread) {
    struct {
        const char* name;
        shell::Lauf lauf;
    } faelle[] = {{"companion_status", shell::Lauf::haupt},
                  {"companion_koppeln", shell::Lauf::aufgabe},
                  {"companion_entkoppeln", shell::Lauf::aufgabe}};
    test::Buero b;
    for (const auto& f : faelle) {
        const auto* befehl = shell::finden(f.name);
        ASSERT_NE(befehl, nullptr) << f.name;
        EXPECT_EQ(befehl->lauf, f.lauf) << f.name;
        // Arguments that are not an object are refused before anything runs.
        auto r = b.rufen(f.name, json::array());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), std::string("invalid args for command `") + f.name + "`: the arguments must be an object");
    }
}

// Through the real window's bridge: the page gets the answers as they are.
TEST(CompanionBefehle, AnswerThePageThroughTheWindow) {
    if (auto f = test::fehlt({"Xvfb", "dbus-daemon", "WebKitWebDriver"}))
        GTEST_SKIP() << *f << " is not installed (see scripts/install-deps)";
    test::Fensterlauf lauf;
    ASSERT_EQ(lauf.fehler, "");
    const fs::path datei = companion::datei(lauf.daten / ZIB_APP_ID);

    EXPECT_EQ(lauf.invoke("companion_status"), json::parse(R"({"ok":true,"value":{"gekoppelt":false,"sendet":false}})"));
    EXPECT_EQ(lauf.invoke("companion_entkoppeln"), json::parse(R"({"ok":true,"value":null})"));
    // A pairing whose key cannot encrypt: the sentence, and no relay asked.
    auto k = test::test_kopplung();
    k.key = "abcd";
    ASSERT_TRUE(k.speichern(datei));
    EXPECT_EQ(lauf.invoke("companion_koppeln"),
              json({{"ok", false},
                    {"error", "The pairing in companion.json is damaged: its key is not 32 bytes long. "
                              "Unpair all devices, then pair again."}}));
    EXPECT_EQ(lauf.invoke("companion_status"), json::parse(R"({"ok":true,"value":{"gekoppelt":true,"sendet":false}})"));
}

}  // namespace
}  // namespace zib
