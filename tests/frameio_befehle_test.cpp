// The page's Frame.io commands through the command table, against a local
// server that plays the API.
#include "shell/frameio_befehle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "buero.h"
#include "frameio_hilfen.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using frameio::Konto;
using nlohmann::json;
using nlohmann::ordered_json;
using test::Buero;
using test::FrameIoServer;

// Runs the page's commands in a test application whose service addresses lead to a local server. A
// test stores an account with konto, lays out the server's replies, calls a command by name
// through b.rufen, and then checks the answer, the server's log and the account file. The commands
// find the account only through datei in the application's data folder, so a test without konto
// stands for a user who is not connected. b has to be declared before datei, whose path is built
// from it.
struct Frameio {
    FrameIoServer s;
    Buero b;
    fs::path datei = b.daten / "frameio.json";

    Frameio() { b.app->dienste = s.adressen(); }
    // A fatal assertion in a helper leaves just the helper: if saving fails, the test is marked as
    // failed but runs on without the account.
    void konto(const Konto& k) { ASSERT_TRUE(k.speichern(datei)); }
};

TEST(FrameIoBefehle, ConnectingIsComingSoonAndTouchesNothing) {
    Frameio f;
    // First without an account and then with one, in this order, since the file stays once it is
    // written. The answer must be the same both times.
    for (bool mit_datei : {false, true}) {
        SCOPED_TRACE(mit_datei);
        if (mit_datei) f.konto(test::frameio_konto());
        // A snapshot to compare with the state after the call; it is taken after the account is
        // stored, so that file counts as part of the starting state.
        auto vorher = test::stand(f.b);
        auto r = f.b.rufen("frameio_verbinden");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Frame.io upload is coming soon");
        EXPECT_EQ(test::stand(f.b), vorher);
    }
    EXPECT_TRUE(f.s.server.anfragen().empty());
    // This flag is global and not part of the fixture, so it is checked on its own, through its
    // lock.
    EXPECT_FALSE(*frameio::WARTET.lock());
}

TEST(FrameIoBefehle, WithoutAnAccountOrTokenNothingIsListed) {
    Frameio f;
    auto r = f.b.rufen("frameio_projekte");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Not connected to Frame.io");
    Konto k = test::frameio_konto();
    k.access_token = "";
    // Expired as well as empty: if the command tried to renew before looking at the access token,
    // a request would show up in the server's log.
    k.laeuft_ab = 0;
    f.konto(k);
    r = f.b.rufen("frameio_projekte");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Not connected to Frame.io");
    EXPECT_TRUE(f.s.server.anfragen().empty());
}

TEST(FrameIoBefehle, ListsEveryWorkspacesProjectsInTheServersOrder) {
    Frameio f;
    f.konto(test::frameio_konto());
    // The third workspace has neither an id nor a usable name. It is not skipped, and it does not
    // fail the listing.
    f.s.api("GET", "/accounts/acc/workspaces",
            {{"data", {{{"id", "w1"}, {"name", "Studio"}}, {{"id", "w2"}, {"name", "Büro"}}, {{"name", 5}}}}});
    f.s.api("GET", "/accounts/acc/workspaces/w1/projects",
            {{"data",
              {{{"id", "p2"}, {"name", "Zweiter"}, {"root_folder_id", "r2"}},
               {{"id", "p1"}, {"name", "Erster"}, {"root_folder_id", "r1"}, {"extra", true}}}}});
    // Entries are filled up and not dropped: the missing root folder, the plain string and the
    // number 9 each give empty text in the fields concerned. p2 was already listed under w1 and
    // appears again here, so entries are not merged by id.
    f.s.api("GET", "/accounts/acc/workspaces/w2/projects",
            {{"data", {{{"id", "p3"}, {"name", "Ohne Wurzel"}}, "kein Objekt", {{"id", "p2"}, {"name", "Zweiter"}, {"root_folder_id", 9}}}}});
    // The third workspace has no id: its listing is asked for with an empty one.
    f.s.api("GET", "/accounts/acc/workspaces//projects", {{"links", {{"next", "/v4/weiter"}}}});

    auto r = f.b.rufen("frameio_projekte");
    ASSERT_TRUE(r) << r.error();
    // Compared as text, so the order of the keys counts as well as that of the entries. p2 stays
    // before p1 as the server sent them, and the extra key is gone.
    EXPECT_EQ(r->dump(), ordered_json::parse(R"([
      {"id": "p2", "name": "Zweiter", "workspace": "Studio", "root_folder_id": "r2"},
      {"id": "p1", "name": "Erster", "workspace": "Studio", "root_folder_id": "r1"},
      {"id": "p3", "name": "Ohne Wurzel", "workspace": "Büro", "root_folder_id": ""},
      {"id": "", "name": "", "workspace": "Büro", "root_folder_id": ""},
      {"id": "p2", "name": "Zweiter", "workspace": "Büro", "root_folder_id": ""}
    ])").dump());

    std::vector<std::string> pfade;
    // Comparing the whole list of requests fixes their number too: one for the workspaces and then
    // one per workspace, in the order in which these were listed.
    for (const auto& a : f.s.server.anfragen()) {
        pfade.push_back(a.methode + " " + a.pfad);
        EXPECT_EQ(a.header("Authorization"), "Bearer tok-1");
    }
    // No page size, no further page.
    EXPECT_EQ(pfade, (std::vector<std::string>{"GET /v4/accounts/acc/workspaces",
                                               "GET /v4/accounts/acc/workspaces/w1/projects",
                                               "GET /v4/accounts/acc/workspaces/w2/projects",
                                               "GET /v4/accounts/acc/workspaces//projects"}));
}

TEST(FrameIoBefehle, RepliesWithoutAListGiveNoProjects) {
    Frameio f;
    f.konto(test::frameio_konto());
    // Valid JSON without a usable list is no error. In the second reply data is a single object,
    // which is not taken for a list of one; the last is the ordinary empty account.
    for (const char* antwort : {R"({})", R"({"data": {"id": "w1"}})", R"([1, 2])", R"({"data": []})"}) {
        SCOPED_TRACE(antwort);
        f.s.server.antwort("GET /v4/accounts/acc/workspaces", {.body = antwort});
        auto r = f.b.rufen("frameio_projekte");
        ASSERT_TRUE(r) << r.error();
        // An empty array and not null, so the page can go through the answer as usual.
        EXPECT_EQ(*r, ordered_json::array());
    }
}

TEST(FrameIoBefehle, AFailedListingDropsEverythingButTheRenewedToken) {
    Frameio f;
    Konto k = test::frameio_konto();
    // One second past its expiry, so the command has to renew the token before it can list
    // anything.
    k.laeuft_ab = test::jetzt_s() - 1;
    f.konto(k);
    f.s.server.antwort("POST /ims/token/v3", {.body = R"({"access_token": "tok-2", "expires_in": 600})"});
    f.s.api("GET", "/accounts/acc/workspaces", {{"data", {{{"id", "w1"}, {"name", "A"}}, {{"id", "w2"}, {"name", "B"}}}}});
    // The first workspace answers properly. Its project is already known when the second one is
    // refused with 403, and still the command returns just the error and no partial list.
    f.s.api("GET", "/accounts/acc/workspaces/w1/projects", {{"data", {{{"id", "p1"}}}}});
    const std::string body(300, 'z');
    f.s.api_text("GET", "/accounts/acc/workspaces/w2/projects", body, 403);

    auto r = f.b.rufen("frameio_projekte");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Frame.io 403: " + body.substr(0, 200));
    // The renewed token was saved before the listings and is used for them.
    auto jetzt = Konto::laden(f.datei);
    ASSERT_TRUE(jetzt);
    EXPECT_EQ(jetzt->access_token, "tok-2");
    // A lifetime of 600 less the 60 seconds held back leaves about 540, enough for this check even
    // on a slow machine.
    EXPECT_GT(jetzt->laeuft_ab, test::jetzt_s());
    auto anfragen = f.s.server.anfragen();
    // The renewal, the workspaces and the two project listings. Index 1 below is therefore the
    // first call made with a bearer token.
    ASSERT_EQ(anfragen.size(), 4u);
    EXPECT_EQ(anfragen[1].header("Authorization"), "Bearer tok-2");

    // A refresh that fails is the command's error, and nothing is listed.
    k.laeuft_ab = 0;
    // Writes the old account with the old tokens over the renewed one, so that another renewal is
    // due. It is also what the file must still hold after the failure.
    f.konto(k);
    f.s.server.antwort("POST /ims/token/v3", {.status = 400, .body = "invalid_grant"});
    r = f.b.rufen("frameio_projekte");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Adobe sign-in 400: invalid_grant");
    // The four from before and the refused renewal.
    EXPECT_EQ(f.s.server.anfragen().size(), 5u);
    EXPECT_EQ(Konto::laden(f.datei), k);
}

TEST(FrameIoBefehle, TheChosenProjectIsStoredAsItComes) {
    Frameio f;
    auto r = f.b.rufen("frameio_projekt", {{"id", "p9"}, {"name", "Neu"}, {"rootFolderId", "r9"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Not connected to Frame.io");
    // Choosing a project without being connected must not leave an account file behind that holds
    // nothing but the project.
    EXPECT_FALSE(fs::exists(f.datei));

    // Also for an account whose access token is empty; extra keys go.
    Konto k = test::frameio_konto();
    k.access_token = "";
    f.konto(k);
    // Opens the mode up first, so that the 0600 checked below comes from the save and not from the
    // file's earlier state.
    ASSERT_EQ(::chmod(f.datei.c_str(), 0644), 0);
    r = f.b.rufen("frameio_projekt", {{"id", "p9"}, {"name", "Neu · ä"}, {"rootFolderId", ""}, {"mehr", 1}});
    ASSERT_TRUE(r) << r.error();
    // The command answers JSON null when it succeeds; the choice itself is to be found in the
    // file.
    EXPECT_EQ(*r, nullptr);
    // The account as it was plus the three chosen fields is what the file must hold. The empty
    // root folder is stored as given: empty text is a valid value, unlike a missing key.
    k.projekt_id = "p9";
    k.projekt_name = "Neu · ä";
    k.root_folder_id = "";
    EXPECT_EQ(Konto::laden(f.datei), k);
    struct stat st {};
    ASSERT_EQ(::stat(f.datei.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(f.s.server.anfragen().empty());

    // A key missing or of the wrong type: the file is not touched.
    const std::string vorher = test::lesen(f.datei);
    // The second row matters for callers: the listing hands out root_folder_id, but this command
    // takes rootFolderId, so an entry passed on unchanged is refused. The other rows show that a
    // number or null is not turned into text.
    for (const auto& [args, key] : std::vector<std::pair<json, std::string>>{
             {{{"id", "p1"}, {"name", "X"}}, "rootFolderId"},
             {{{"id", "p1"}, {"name", "X"}, {"root_folder_id", "r"}}, "rootFolderId"},
             {{{"id", 1}, {"name", "X"}, {"rootFolderId", "r"}}, "id"},
             {{{"id", "p1"}, {"name", nullptr}, {"rootFolderId", "r"}}, "name"},
         }) {
        SCOPED_TRACE(args.dump());
        auto fehler = f.b.rufen("frameio_projekt", args);
        ASSERT_FALSE(fehler);
        EXPECT_TRUE(fehler.error().starts_with("invalid args `" + key + "` for command `frameio_projekt`: "))
            << fehler.error();
        EXPECT_EQ(test::lesen(f.datei), vorher);
    }

    // A choice that could not be saved is not answered as made.
    fs::create_directory(f.b.daten / "frameio.json.tmp");
    testing::internal::CaptureStderr();
    r = f.b.rufen("frameio_projekt", {{"id", "p1"}, {"name", "X"}, {"rootFolderId", "r"}});
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("The Frame.io project could not be saved: ")) << r.error();
    EXPECT_EQ(test::lesen(f.datei), vorher);
}

TEST(FrameIoBefehle, DisconnectingRemovesTheFileAndNeverFails) {
    Frameio f;
    f.konto(test::frameio_konto());
    const fs::path fremd = f.b.t / "fremd.json";
    test::schreiben(fremd, "bleibt");
    // The first round removes a regular file, the second the link that the first one leaves in its
    // place.
    for (int i = 0; i < 2; ++i) {
        auto r = f.b.rufen("frameio_trennen");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, nullptr);
        // symlink_status looks at the link itself. A plain exists follows it and would call a link
        // to a missing target absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(f.datei)));
        // A link in the file's place goes, not what it points to.
        if (i == 0) fs::create_symlink(fremd, f.datei);
    }
    EXPECT_EQ(test::lesen(fremd), "bleibt");
    // With the file gone the next command reports no connection, so no copy of the account is kept
    // in memory.
    auto r = f.b.rufen("frameio_projekte");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Not connected to Frame.io");
    EXPECT_TRUE(f.s.server.anfragen().empty());
}

}  // namespace
}  // namespace zib
