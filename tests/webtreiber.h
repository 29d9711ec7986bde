#pragma once
// The real window under a virtual X server, driven from outside through
// WebKit's WebDriver: an Xvfb display and a D-Bus session of the test's own,
// WebKitWebDriver on a local port, and zib started by the driver with a data
// folder in a temporary directory.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "hilfen.h"
#include "kind.h"
#include "loopvolume.h"
#include "platform/process.h"
#include "tmpfs.h"

namespace zib::test {

class Fensterlauf;

struct Fensteroptionen {
    // The program the driver starts, with its arguments: zib as built for
    // these tests (the only build that lets the driver in), or a browser.
    std::string programm = ZIB_AUTOMATIK;
    std::vector<std::string> args;
    // Loaded once the session stands (the browser's page); zib loads its own.
    std::string seite;
    // The desktop's decoration layout ("close,minimize,maximize:"); empty:
    // GTK's own.
    std::string knopfordnung;
    // zib runs in a mount namespace of its own whose /media is a folder of
    // the test's: cards and drives the test mounts there appear to zib as
    // /media/<name>, and nothing mounted elsewhere on the machine does. /mnt
    // (and /run/media) are empty there. Needs root.
    bool eigene_medien = false;
    // Runs after the driver and before zib starts (cards already mounted).
    std::function<void(Fensterlauf&)> vor_start;
    // How long the driver may take to start the program and take it over.
    // A busy machine (CI runs many window tests beside builds) starts a web
    // view in minutes, not seconds.
    int sitzung_sekunden = 180;
};

// zib under Xvfb, controlled through a WebDriver session.
class Fensterlauf {
public:
    // Empty when everything runs; otherwise why it could not start.
    std::string fehler;
    TempDir tmp;
    std::filesystem::path daten = tmp / "daten";
    std::string anzeige;  // ":N"
    std::string bus;      // the D-Bus session address
    int zib_pid = -1;

    explicit Fensterlauf(Fensteroptionen o = {}) {
        std::filesystem::create_directories(daten);
        for (const char* d : {"cache", "config", "laufzeit"}) std::filesystem::create_directories(tmp / d);
        std::filesystem::permissions(tmp / "laufzeit", std::filesystem::perms::owner_all);
        if (!o.knopfordnung.empty())
            schreiben(tmp / "config" / "gtk-3.0" / "settings.ini",
                      "[Settings]\ngtk-decoration-layout=" + o.knopfordnung + "\n");
        if (o.eigene_medien) {
            medien_ = platz_.volume("media", 1 << 20);
            if (medien_.empty()) {
                fehler = platz_.why();
                return;
            }
            if (!teilen(medien_)) {
                fehler = "cannot share the test's media folder with zib's mount namespace";
                return;
            }
        }

        // -displayfd lets the server pick a free display itself, so runs in
        // parallel never race for one.
        auto nr = starten_mit_zeile({"Xvfb", "-displayfd", "{fd}", "-screen", "0", "2400x1600x24", "-nolisten",
                                     "tcp"},
                                    xserver_);
        if (!nr) {
            fehler = "Xvfb did not start";
            return;
        }
        anzeige = ":" + *nr;
        auto adresse = starten_mit_zeile(
            {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address={fd}"}, bus_);
        if (!adresse) {
            fehler = "dbus-daemon did not start";
            return;
        }
        bus = *adresse;

        port_ = freier_port();
        std::vector<std::string> treiber = {"env", "DISPLAY=" + anzeige, "DBUS_SESSION_BUS_ADDRESS=" + bus,
                                            "XDG_DATA_HOME=" + daten.string(),
                                            "XDG_CACHE_HOME=" + (tmp / "cache").string(),
                                            "XDG_CONFIG_HOME=" + (tmp / "config").string(),
                                            "XDG_RUNTIME_DIR=" + (tmp / "laufzeit").string(),
                                            "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1", "ZIB_AUTOMATION=1",
                                            // Xvfb has no GPU: WebKit's GPU painting would run on Mesa's
                                            // software GL, whose driver faults now and then under load and
                                            // takes the page with it. The page paints on the CPU instead.
                                            "WEBKIT_SKIA_ENABLE_CPU_RENDERING=1",
                                            "WebKitWebDriver", "--port=" + std::to_string(port_)};
        if (o.eigene_medien)
            treiber.insert(treiber.begin(), {"unshare", "--mount", "--propagation", "slave", "--"});
        auto pid = platform::spawn_detached(treiber);
        if (!pid) {
            fehler = "WebKitWebDriver did not start: " + pid.error();
            return;
        }
        treiber_ = Kind(*pid);
        if (!warten_bis(
                [&] {
                    auto r = http(port_, "GET", "/status", "", 2);
                    return r && r->status == 200;
                },
                std::chrono::seconds(60))) {
            fehler = "WebKitWebDriver does not answer";
            return;
        }
        if (o.eigene_medien && !medien_einrichten()) return;
        if (o.vor_start) o.vor_start(*this);

        nlohmann::json programm = {{"binary", o.programm}, {"args", o.args}};
        nlohmann::json caps = {{"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", programm}}}}}};
        auto r = http(port_, "POST", "/session", caps.dump(), o.sitzung_sekunden);
        const bool ist_zib = std::filesystem::path(o.programm).filename() == "zib";
        if (!r || r->status != 200) {
            fehler = "no WebDriver session: " + (r ? r->body : std::string("no answer"));
            return;
        }
        sitzung_ = nlohmann::json::parse(r->body)["value"]["sessionId"].get<std::string>();
        if (ist_zib) {
            zib_pid = zib_suchen();
            if (zib_pid <= 0) {
                fehler = "zib is not running";
                return;
            }
        }
        if (!o.seite.empty()) befehl("POST", "/url", {{"url", o.seite}});
        if (!warten_bis([&] { return js("return document.body && document.body.dataset.bereit === '1'") == true; },
                        std::chrono::seconds(o.sitzung_sekunden))) {
            fehler = "the page did not start";
        }
    }

    // A card or drive of `bytes` that zib sees as /media/<name>; the path
    // to fill it from the test. Empty when it cannot be mounted.
    std::filesystem::path karte(const std::string& name, std::size_t bytes) {
        return platz_.volume(std::filesystem::path("media") / name, bytes);
    }
    // A drive with a file system of its own that has an identity (ext4 with
    // the given UUID), seen by zib as /media/<name>; the path to fill it
    // from the test, empty when it cannot be mounted (warum tells why).
    std::filesystem::path laufwerk(const std::string& name, std::size_t bytes, const std::string& uuid,
                                   std::string& warum) {
        auto v = std::make_unique<LoopVolume>(platz_ / ("bild-" + name), platz_ / "media" / name, Bildart::ext4,
                                              bytes, uuid);
        if (!v->ok()) {
            warum = v->warum();
            return {};
        }
        laufwerke_.push_back(std::move(v));
        return laufwerke_.back()->path();
    }
    // A card filled by `fuellen` on a volume of its own that then appears
    // at once as /media/<name>, as inserting it does; the path to it from
    // the test, empty when it could not be mounted.
    std::filesystem::path einstecken(const std::string& name, std::size_t bytes,
                                     const std::function<void(const std::filesystem::path&)>& fuellen) {
        const std::filesystem::path vorrat = std::filesystem::path("vorrat") / name;
        auto p = platz_.volume(vorrat, bytes);
        if (p.empty()) return {};
        fuellen(p);
        return platz_.verschieben(vorrat, std::filesystem::path("media") / name);
    }
    // Pulls it out; the empty mount point goes too, as the desktop's
    // automounter removes it.
    void ziehen(const std::string& name) {
        platz_.weg(std::filesystem::path("media") / name);
        std::error_code ec;
        std::filesystem::remove(medien_ / name, ec);
    }
    static std::string innen(const std::string& name) { return "/media/" + name; }

    ~Fensterlauf() {
        if (!sitzung_.empty()) http(port_, "DELETE", "/session/" + sitzung_, "", 5);
        treiber_.beenden();
        // zib may outlive its driver for a moment; it must not write into
        // the data folder while the folder is being removed.
        if (zib_pid > 0) {
            ::kill(zib_pid, SIGKILL);
            warten_bis([&] { return !zib_laeuft(); }, std::chrono::seconds(5));
        }
        bus_.beenden();
        xserver_.beenden();
    }

    // A WebDriver command of the session; the answer's "value".
    nlohmann::json befehl(const std::string& methode, const std::string& pfad, const nlohmann::json& body = nullptr) {
        auto r = http(port_, methode, "/session/" + sitzung_ + pfad, body.is_null() ? "" : body.dump());
        if (!r) return nlohmann::json{{"error", "no answer"}};
        auto j = nlohmann::json::parse(r->body, nullptr, false);
        if (j.is_discarded() || !j.contains("value")) return nlohmann::json{{"error", r->body}};
        return j["value"];
    }

    // Runs a script in the page and returns its value.
    nlohmann::json js(const std::string& skript, const nlohmann::json& args = nlohmann::json::array()) {
        return befehl("POST", "/execute/sync", {{"script", skript}, {"args", args}});
    }

    // Calls a command through the page's bridge: {ok, value} or {ok, error}.
    nlohmann::json invoke(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
        return befehl("POST", "/execute/async",
                      {{"script",
                        "const fertig = arguments[arguments.length - 1];"
                        "invoke(arguments[0], arguments[1]).then("
                        "  (value) => fertig({ok: true, value}),"
                        "  (e) => fertig({ok: false, error: String(e)}));"},
                       {"args", {cmd, args}}});
    }

    // The same, with how long the answer took in "ms", on the page's own
    // clock: a test that judges a command's speed judges the program's, not
    // how long a busy machine took to carry the question and the answer.
    nlohmann::json invoke_gemessen(const std::string& cmd,
                                   const nlohmann::json& args = nlohmann::json::object()) {
        return befehl("POST", "/execute/async",
                      {{"script",
                        "const fertig = arguments[arguments.length - 1], t0 = performance.now();"
                        "invoke(arguments[0], arguments[1]).then("
                        "  (value) => fertig({ok: true, value, ms: performance.now() - t0}),"
                        "  (e) => fertig({ok: false, error: String(e), ms: performance.now() - t0}));"},
                       {"args", {cmd, args}}});
    }

    // Runs a program against the test's display and bus.
    platform::Ausgabe ausfuehren(std::vector<std::string> argv) {
        std::vector<std::string> voll = {"env", "DISPLAY=" + anzeige, "DBUS_SESSION_BUS_ADDRESS=" + bus,
                                         "XDG_DATA_HOME=" + daten.string(), "GSETTINGS_BACKEND=memory",
                                         "NO_AT_BRIDGE=1"};
        voll.insert(voll.end(), argv.begin(), argv.end());
        platform::RunOptions o;
        o.timeout = std::chrono::seconds(20);
        auto r = platform::run(voll, o);
        return r ? *r : platform::Ausgabe{};
    }

    // Starts a program on the test's display that runs until the test ends.
    Kind daneben(std::vector<std::string> argv) {
        std::vector<std::string> voll = {"env", "DISPLAY=" + anzeige, "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1",
                                         "WEBKIT_SKIA_ENABLE_CPU_RENDERING=1"};
        voll.insert(voll.end(), argv.begin(), argv.end());
        auto pid = platform::spawn_detached(voll);
        return pid ? Kind(*pid) : Kind();
    }

    bool zib_laeuft() const { return zib_pid > 0 && ::kill(zib_pid, 0) == 0 && !zombie(zib_pid); }

    // The X server goes, as when the desktop's session ends under zib. The
    // driver can no longer reach the page after this.
    void anzeige_beenden() { xserver_.beenden(); }

private:
    TmpfsPlatz platz_;
    // Unmounted before the media folder they lie in.
    std::vector<std::unique_ptr<LoopVolume>> laufwerke_;
    std::filesystem::path medien_;
    Kind xserver_;
    Kind bus_;
    Kind treiber_;
    int port_ = 0;
    std::string sitzung_;

    // In the driver's mount namespace (zib starts inside it): the test's
    // media folder over /media, and empty folders over the other roots.
    bool medien_einrichten() {
        const std::string pid = std::to_string(treiber_.pid());
        auto im_raum = [&](std::vector<std::string> argv) {
            std::vector<std::string> voll = {"nsenter", "-t", pid, "-m", "--"};
            voll.insert(voll.end(), argv.begin(), argv.end());
            auto r = platform::run(voll);
            if (r && r->ok()) return true;
            fehler = "could not prepare zib's mount namespace: " + (r ? r->err : r.error());
            return false;
        };
        if (!im_raum({"mount", "--bind", medien_.string(), "/media"})) return false;
        for (const char* andere : {"/mnt", "/run/media"}) {
            std::error_code ec;
            if (std::filesystem::is_directory(andere, ec) &&
                !im_raum({"mount", "-t", "tmpfs", "-o", "size=64k", "zib-test", andere}))
                return false;
        }
        return true;
    }

    static bool zombie(int pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string zeile;
        std::getline(stat, zeile);
        auto p = zeile.rfind(')');
        return p == std::string::npos || (p + 2 < zeile.size() && zeile[p + 2] == 'Z');
    }

    // The driver starts zib in its own process group.
    int zib_suchen() const {
        for (const auto& e : std::filesystem::directory_iterator("/proc")) {
            const std::string name = e.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(e.path() / "stat");
            std::string zeile;
            std::getline(stat, zeile);
            auto auf = zeile.find('(');
            auto zu = zeile.rfind(')');
            if (auf == std::string::npos || zu == std::string::npos) continue;
            if (zeile.substr(auf + 1, zu - auf - 1) != "zib") continue;
            int ppid = 0, pgrp = 0;
            char zustand;
            if (std::sscanf(zeile.c_str() + zu + 1, " %c %d %d", &zustand, &ppid, &pgrp) != 3) continue;
            if (pgrp == treiber_.pid()) return std::stoi(name);
        }
        return -1;
    }
};

// The window's own close button, first on the left of the title bar laid
// over the page (GTK's button layout "close,minimize,maximize:").
inline void schliessknopf(Fensterlauf& lauf) {
    nlohmann::json rect = lauf.befehl("GET", "/window/rect");
    auto r = lauf.ausfuehren({"xdotool", "mousemove", std::to_string(rect["x"].get<int>() + 8 + 11),
                              std::to_string(rect["y"].get<int>() + 28), "click", "1"});
    if (!r.ok()) ADD_FAILURE() << "xdotool: " << r.err;
}

// Every way a person or the system asks zib to end without an exit code.
inline std::vector<std::pair<const char*, std::function<void()>>> beenden_wege(Fensterlauf& lauf) {
    return {
        {"the close button", [&lauf] { schliessknopf(lauf); }},
        {"SIGTERM", [&lauf] { ::kill(lauf.zib_pid, SIGTERM); }},
        {"SIGINT", [&lauf] { ::kill(lauf.zib_pid, SIGINT); }},
        {"SIGHUP", [&lauf] { ::kill(lauf.zib_pid, SIGHUP); }},
        {"Ctrl+Q", [&lauf] { if (!lauf.ausfuehren({"xdotool", "key", "ctrl+q"}).ok()) ADD_FAILURE() << "xdotool key"; }},
    };
}

}  // namespace zib::test
