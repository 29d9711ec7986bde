// `make install`'s work (`cmake --install` into a prefix): what lands where,
// read back the way the desktop reads it (GLib's key-file reader and its
// shell-style splitting of the command), and the four service commands
// answering through the real window's bridge, from the build folder and
// from an installed copy.
#include <glib.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>

#include "hilfen.h"
#include "platform/process.h"
#include "services/update.h"
#include "webtreiber.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::TempDir;

std::string installieren(const fs::path& prefix) {
    platform::RunOptions o;
    o.timeout = std::chrono::seconds(120);
    auto r = platform::run({"cmake", "--install", ZIB_BUILD_DIR, "--prefix", prefix.string()}, o);
    if (!r) return r.error();
    if (!r->ok()) return r->out + r->err;
    return {};
}

// The desktop entry's command as the desktop splits it, and its MimeType.
std::vector<std::string> befehl_aus(const fs::path& eintrag, std::string& mime) {
    GKeyFile* kf = g_key_file_new();
    std::vector<std::string> argv;
    if (g_key_file_load_from_file(kf, eintrag.c_str(), G_KEY_FILE_NONE, nullptr)) {
        gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr);
        gchar* m = g_key_file_get_string(kf, "Desktop Entry", "MimeType", nullptr);
        if (m) mime = m;
        gchar** teile = nullptr;
        if (exec && g_shell_parse_argv(exec, nullptr, &teile, nullptr))
            for (gchar** t = teile; *t; ++t) {
                // "%%" is a field code too: one "%" when the desktop runs it.
                std::string a = *t;
                for (std::size_t p = 0; (p = a.find("%%", p)) != std::string::npos; ++p) a.erase(p, 1);
                argv.push_back(std::move(a));
            }
        g_strfreev(teile);
        g_free(exec);
        g_free(m);
    }
    g_key_file_free(kf);
    return argv;
}

std::string pretty_name() {
    platform::RunOptions o;
    o.timeout = std::chrono::seconds(30);
    auto r = platform::run({"/usr/bin/python3", "-c",
                            "import platform; print(platform.freedesktop_os_release()['PRETTY_NAME'], end='')"},
                           o);
    return r && r->ok() ? r->out : "?";
}

// Asking for the version or the usage works where no window can open (a
// terminal over ssh, a script): nothing looks for a display first. The short
// forms answer as the long ones; an option zib does not know is refused with
// the usage, also without a display.
TEST(Installation, VersionAndHelpAnswerWithoutADisplay) {
    const std::string aufruf = "Usage: zib [-v | --version | -h | --help]\n";
    const std::string version = "zib " ZIB_VERSION "\n";
    const std::string hilfe =
        version + aufruf + "Starts the zib window; cards, drives and productions are handled there.\n";
    struct Fall {
        std::vector<std::string> optionen;
        int status;
        std::string aus, fehler;
    };
    const Fall faelle[] = {
        {{"--version"}, 0, version, ""},
        {{"-v"}, 0, version, ""},
        {{"--help"}, 0, hilfe, ""},
        {{"-h"}, 0, hilfe, ""},
        {{"--bogus"}, 2, "", "zib: unknown option --bogus\n" + aufruf},
        {{"-x", "--help"}, 2, "", "zib: unknown option -x\n" + aufruf},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.optionen[0]);
        platform::RunOptions o;
        o.timeout = std::chrono::seconds(30);
        std::vector<std::string> argv = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", ZIB_PROGRAMM};
        argv.insert(argv.end(), f.optionen.begin(), f.optionen.end());
        auto r = platform::run(argv, o);
        ASSERT_TRUE(r) << r.error();
        EXPECT_FALSE(r->timed_out);
        EXPECT_EQ(r->status, f.status) << r->err;
        EXPECT_EQ(r->out, f.aus);
        EXPECT_EQ(r->err, f.fehler);
    }
}

TEST(Installation, PutsZibWhereTheDesktopFindsItAndMarksItInstalled) {
    TempDir t;
    // A prefix with characters a desktop entry must quote or escape (a
    // backslash as well, but CMake's own install cannot take one).
    const fs::path prefix = t / "Pro grams \"q\" $HOME `x` 100%";
    // Twice: installing again over an installed zib works the same.
    ASSERT_EQ(installieren(prefix), "");
    ASSERT_EQ(installieren(prefix), "");

    const fs::path ordner = prefix / "lib" / "zib";
    EXPECT_EQ(test::lesen(ordner / "zib"), test::lesen(ZIB_PROGRAMM));
    EXPECT_EQ(fs::status(ordner / "zib").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(test::lesen(ordner / "VERSION"), ZIB_VERSION "\n");
    EXPECT_EQ(fs::read_symlink(prefix / "bin" / "zib"), "../lib/zib/zib");
    EXPECT_EQ(fs::canonical(prefix / "bin" / "zib"), fs::canonical(ordner / "zib"));
    EXPECT_EQ(test::lesen(prefix / "share" / "icons" / "hicolor" / "scalable" / "apps" / ZIB_APP_ID ".svg"),
              test::lesen(ZIB_SOURCE_DIR "/src/ui/logo.svg"));

    const fs::path eintrag = prefix / "share" / "applications" / ZIB_APP_ID ".desktop";
    std::string mime;
    EXPECT_EQ(befehl_aus(eintrag, mime), (std::vector<std::string>{(prefix / "bin" / "zib").string(), "%u"}));
    EXPECT_EQ(mime, "x-scheme-handler/" ZIB_URL_SCHEME ";");
    if (!test::fehlt({"desktop-file-validate", "update-desktop-database"})) {
        platform::RunOptions o;
        o.timeout = std::chrono::seconds(30);
        auto v = platform::run({"desktop-file-validate", eintrag.string()}, o);
        ASSERT_TRUE(v);
        EXPECT_TRUE(v->ok()) << v->out << v->err;
        // The desktop's table of who takes which address names zib.
        EXPECT_NE(test::lesen(prefix / "share" / "applications" / "mimeinfo.cache")
                      .find("x-scheme-handler/" ZIB_URL_SCHEME "=" ZIB_APP_ID ".desktop;"),
                  std::string::npos);
    }

    // The installed copy is what the updater replaces; the build's program
    // is not.
    EXPECT_EQ(update::installation(ordner / "zib"), ordner);
    EXPECT_EQ(update::installation(ZIB_PROGRAMM), std::unexpected(std::string(update::text_quelle)));
}

TEST(Installation, TheInstalledZibIgnoresTheTestsAutomation) {
    if (auto f = test::fehlt({"Xvfb", "WebKitWebDriver", "dbus-daemon"}))
        GTEST_SKIP() << *f << " is not installed (see scripts/install-deps)";
    TempDir t;
    const fs::path prefix = t / "prefix";
    ASSERT_EQ(installieren(prefix), "");
    const fs::path programm = prefix / "lib" / "zib" / "zib";

    // Started by the driver with ZIB_AUTOMATION=1, as the window's tests
    // start their build (which the driver takes over in a few seconds): it
    // starts (its data folder is made), and no session comes about.
    {
        test::Fensteroptionen o;
        o.programm = (prefix / "bin" / "zib").string();
        o.sitzung_sekunden = 15;
        test::Fensterlauf lauf(o);
        EXPECT_TRUE(lauf.fehler.starts_with("no WebDriver session")) << lauf.fehler;
        // On a busy machine it may still be on its way.
        EXPECT_TRUE(test::warten_bis([&] { return fs::is_directory(lauf.daten / ZIB_APP_ID); },
                                     std::chrono::seconds(120)));
    }
    // The page's test commands are not in the program at all; the tests'
    // build has them.
    for (const char* befehl : {"shell:test_kopie", "shell:test_ereignis"}) {
        EXPECT_EQ(test::lesen(programm).find(befehl), std::string::npos) << befehl;
        EXPECT_NE(test::lesen(ZIB_AUTOMATIK).find(befehl), std::string::npos) << befehl;
    }
}

TEST(Installation, TheServiceCommandsAnswerThroughTheWindowsBridge) {
    if (auto f = test::fehlt({"Xvfb", "dbus-daemon", "WebKitWebDriver"}))
        GTEST_SKIP() << *f << " is not installed (see scripts/install-deps)";
    // A build configured with a real update key would ask the real service.
    if (!std::string_view(ZIB_UPDATE_PUBKEY).empty()) GTEST_SKIP() << "this build has an update key";

    const json ok_null = {{"ok", true}, {"value", nullptr}};
    {
        test::Fensterlauf lauf;
        ASSERT_EQ(lauf.fehler, "");
        EXPECT_EQ(lauf.invoke("feedback_info"), json({{"ok", true}, {"value", "—\nzib " ZIB_VERSION " · " + pretty_name()}}));
        EXPECT_EQ(lauf.invoke("feedback_senden", {{"art", "idea"}, {"text", " \n "}, {"email", ""}}),
                  json({{"ok", false}, {"error", "Please write a few words first"}}));
        EXPECT_EQ(lauf.invoke("feedback_senden", {{"art", "idea"}, {"text", "x"}})["ok"], false);
        EXPECT_EQ(lauf.invoke("update_pruefen"), ok_null);
        EXPECT_EQ(lauf.invoke("update_installieren"), json({{"ok", false}, {"error", update::text_quelle}}));
    }

    TempDir t;
    const fs::path prefix = t / "prefix";
    ASSERT_EQ(installieren(prefix), "");
    // The installed program lets no driver in: the tests' build of the same
    // sources takes its place, where it counts as installed all the same.
    fs::copy_file(ZIB_AUTOMATIK, prefix / "lib" / "zib" / "zib", fs::copy_options::overwrite_existing);
    test::Fensteroptionen o;
    o.programm = (prefix / "bin" / "zib").string();
    test::Fensterlauf lauf(o);
    ASSERT_EQ(lauf.fehler, "");
    EXPECT_EQ(lauf.invoke("update_pruefen"), ok_null);
    EXPECT_EQ(lauf.invoke("update_installieren"), json({{"ok", false}, {"error", update::text_ohne_schluessel}}));
}

}  // namespace
}  // namespace zib
