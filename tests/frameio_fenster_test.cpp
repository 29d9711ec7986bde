// Frame.io in the window: the four commands through the page's bridge, and
// the footer label that shows the upload worker's event.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "frameio_hilfen.h"
#include "webtreiber.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Fensterlauf;

// Used as plain statements in a test body, not wrapped in a block: the skip and the final
// assertion both return from the test, and `lauf` has to stay in scope for the lines after it. The
// variadic part lets designated initialisers with commas pass through unbroken.
#define FRAMEIO_FENSTER(lauf, ...)                                                             \
    if (auto fehlt = test::fehlt({"Xvfb", "dbus-daemon", "WebKitWebDriver"}))                   \
        GTEST_SKIP() << *fehlt << " is not installed (see scripts/install-deps)";              \
    Fensterlauf lauf{__VA_ARGS__};                                                             \
    ASSERT_EQ(lauf.fehler, "")

TEST(FrameIoFenster, TheFourCommandsAnswerThroughTheBridge) {
    FRAMEIO_FENSTER(lauf);
    // The test writes this file itself while the window is already running. The command at the
    // first successful project choice therefore has to read the file when it is called, not only
    // at start.
    const fs::path datei = lauf.daten / ZIB_APP_ID / "frameio.json";
    auto fehler = [](const std::string& text) { return json{{"ok", false}, {"error", text}}; };
    const json null_ok = {{"ok", true}, {"value", nullptr}};

    EXPECT_EQ(lauf.invoke("frameio_verbinden"), fehler("Frame.io upload is coming soon"));
    EXPECT_EQ(lauf.invoke("frameio_projekte"), fehler("Not connected to Frame.io"));
    EXPECT_EQ(lauf.invoke("frameio_projekt", {{"id", "p9"}, {"name", "Neu"}, {"rootFolderId", "r9"}}),
              fehler("Not connected to Frame.io"));

    // An account without an access token: listing needs none of the network.
    frameio::Konto k = test::frameio_konto();
    // With the file present but the token empty, the project list still answers as not connected,
    // while choosing a project succeeds, because the choice only needs an account file to write
    // into.
    k.access_token = "";
    ASSERT_TRUE(k.speichern(datei));
    EXPECT_EQ(lauf.invoke("frameio_projekte"), fehler("Not connected to Frame.io"));
    EXPECT_EQ(lauf.invoke("frameio_verbinden"), fehler("Frame.io upload is coming soon"));
    EXPECT_EQ(lauf.invoke("frameio_projekt", {{"id", "p9"}, {"name", "Neu"}, {"rootFolderId", "r9"}}), null_ok);
    // Only the three project fields change in the expected account. Comparing the whole of it
    // shows that the refresh token, the expiry and the name come through the command's rewrite
    // unchanged.
    k.projekt_id = "p9";
    k.projekt_name = "Neu";
    k.root_folder_id = "r9";
    EXPECT_EQ(frameio::Konto::laden(datei), k);
    struct stat st {};
    ASSERT_EQ(::stat(datei.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // An argument is missing here, so the command must fail before it touches the file. The id
    // "p1" differs from the stored "p9", so a partly applied choice would show in the comparison
    // below.
    json r = lauf.invoke("frameio_projekt", {{"id", "p1"}, {"name", "X"}});
    EXPECT_EQ(r["ok"], false);
    EXPECT_TRUE(r["error"].get<std::string>().starts_with("invalid args `rootFolderId` for command `frameio_projekt`"))
        << r;
    EXPECT_EQ(frameio::Konto::laden(datei), k);
    // The page state shows the chosen project, and Frame.io as not offered.
    r = lauf.invoke("get_state");
    ASSERT_EQ(r["ok"], true) << r;
    EXPECT_EQ(r["value"]["frameio"], json::parse(R"({"eingerichtet": false, "verbunden": false,
        "name": "Jo Beispiel", "projekt_id": "p9", "projekt_name": "Neu"})"));

    EXPECT_EQ(lauf.invoke("frameio_trennen"), null_ok);
    EXPECT_FALSE(fs::exists(datei));
    // Disconnecting a second time, with the file already gone, is a success as well and not an
    // error.
    EXPECT_EQ(lauf.invoke("frameio_trennen"), null_ok);
}

TEST(FrameIoSeite, TheFooterLabelShowsTheUploadEvent) {
    const char* minibrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
    if (!fs::exists(minibrowser)) GTEST_SKIP() << "WebKitGTK's MiniBrowser is missing (libwebkit2gtk-4.1-0)";
    // The page is loaded straight from the source tree in a bare browser, so no worker sends
    // events here. The test feeds them in through `__zib.emit` and reads the result from the page.
    FRAMEIO_FENSTER(lauf, {.programm = minibrowser,
                           .args = {"--automation"},
                           .seite = "file://" + (fs::path(ZIB_SOURCE_DIR) / "src" / "ui" / "index.html").string()});
    EXPECT_EQ(lauf.js("return $('fio').hidden"), true);

    struct Fall {
        const char* was;
        json ereignis;
        json erwartet;  // [text, class, tooltip, toast]
    };
    // All rows run in one page, so their order counts: the last row follows two errors and shows
    // that the class goes back from "sync error" to plain "sync". The first row tells cutting from
    // rounding, as 0.4567 must give 45 and not 46.
    const Fall faelle[] = {
        {"uploading: the share cut to a whole percent",
         {{"card", "Anna · C1"}, {"progress", 0.4567}, {"state", "uploading"}},
         {"Frame.io: Anna · C1 45 %", "sync", "Frame.io: Anna · C1 45 %", ""}},
        {"uploading without a share", {{"card", "Anna · C1"}, {"state", "uploading"}},
         {"Frame.io: Anna · C1 0 %", "sync", "Frame.io: Anna · C1 0 %", ""}},
        {"done", {{"card", "Anna · C1"}, {"files", 3}, {"project", "Dreh"}, {"state", "done"}},
         {"Frame.io: Anna · C1 uploaded", "sync ok", "Frame.io: Anna · C1 uploaded",
          "Anna · C1: 3 clips uploaded to Frame.io"}},
        {"done with one clip", {{"card", "Anna · C1"}, {"files", 1}, {"project", "Dreh"}, {"state", "done"}},
         {"Frame.io: Anna · C1 uploaded", "sync ok", "Frame.io: Anna · C1 uploaded",
          "Anna · C1: 1 clip uploaded to Frame.io"}},
        {"an error", {{"card", "Anna · C1"}, {"message", "Not connected to Frame.io"}, {"state", "error"}},
         {"Frame.io upload failed", "sync error", "Anna · C1: Not connected to Frame.io",
          "Frame.io: Not connected to Frame.io"}},
        {"an error without card and message", {{"state", "error"}},
         {"Frame.io upload failed", "sync error", ": ", "Frame.io: "}},
        {"uploading again after an error", {{"card", "Ben · C2"}, {"progress", 1}, {"state", "uploading"}},
         {"Frame.io: Ben · C2 100 %", "sync", "Frame.io: Ben · C2 100 %", ""}},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        // The toast is emptied before each event, since the text of the row before would otherwise
        // still be there for rows that expect none. A label that stays hidden yields null, which
        // matches no expected row.
        EXPECT_EQ(lauf.js("$('toast').hidden = true; $('toast').textContent = '';"
                          "__zib.emit('frameio', arguments[0]);"
                          "const e = $('fio'), t = $('toast');"
                          "return e.hidden ? null : [e.textContent, e.className, e.title, t.hidden ? '' : t.textContent]",
                          json::array({f.ereignis})),
                  f.erwartet);
    }
}

}  // namespace
}  // namespace zib
