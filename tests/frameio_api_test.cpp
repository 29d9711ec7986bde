// The Frame.io client against a local server that plays the API and the
// identity provider: the token refresh and the REST calls with their errors.
#include "services/frameio_api.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>

#include "frameio_hilfen.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using frameio::Konto;
using nlohmann::json;
using test::FrameIoServer;
using test::jetzt_s;

// A stored account whose expiry each token test picks: the constructor saves konto with the given
// second to pfad, and frameio::frisch later gets a copy of konto together with that path. The
// original in konto therefore stays the yardstick for what changed in memory, while the file shows
// what was written. Changing konto after construction does not reach the file unless it is saved
// again.
struct Kontodatei {
    // Must stay above pfad: members are initialised in the order of their declaration, and pfad is
    // built from this folder.
    test::TempDir t;
    fs::path pfad = t / "frameio.json";
    Konto konto = test::frameio_konto();

    explicit Kontodatei(std::int64_t laeuft_ab) {
        konto.laeuft_ab = laeuft_ab;
        // EXPECT and not ASSERT, because a fatal GoogleTest assertion returns from its function
        // with a value expression, which a constructor does not allow.
        EXPECT_TRUE(konto.speichern(pfad));
    }
};

// lstat looks at a link itself and not at its target, so a link in the file's place would not pass
// with the target's mode. The mask drops the file type and keeps the permission bits with setuid,
// setgid and sticky. When the path is missing the test is marked as failed and 0 comes back, as st
// starts zeroed.
unsigned modus(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(FrameIoToken, ATokenThatIsStillGoodIsNeitherRenewedNorWritten) {
    FrameIoServer s;
    // A reply that would succeed is ready, so a needless renewal shows as a changed token and a
    // logged request and not as a mere network error.
    s.server.antwort("POST /ims/token/v3", {.body = R"({"access_token": "neu"})"});
    // One second ahead of now; tried again when the second turns meanwhile.
    for (int versuch = 0; versuch < 5; ++versuch) {
        const std::int64_t vorher = jetzt_s();
        Kontodatei d(vorher + 1);
        const std::string text = test::lesen(d.pfad);
        struct stat alt {};
        ASSERT_EQ(::stat(d.pfad.c_str(), &alt), 0);
        Konto k = d.konto;
        auto r = frameio::frisch(k, d.pfad, s.adressen());
        if (jetzt_s() != vorher) continue;
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(k, d.konto);
        struct stat neu {};
        ASSERT_EQ(::stat(d.pfad.c_str(), &neu), 0);
        // The inode number is compared as well as the text: a save that swaps in a new file with
        // identical contents would go unnoticed by the text alone.
        EXPECT_EQ(neu.st_ino, alt.st_ino);
        EXPECT_EQ(test::lesen(d.pfad), text);
        EXPECT_TRUE(s.server.anfragen().empty());
        return;
    }
    FAIL() << "the second kept turning";
}

TEST(FrameIoToken, RenewsFromTheSecondItExpiresAndSavesTheAccount) {
    struct Fall {
        std::string was;
        std::int64_t laeuft_ab;  // relative to now
        std::string antwort;
        std::string access, refresh;
        // Seconds from the reply, or the 3600 used when the reply has no usable one. The stored
        // expiry lies 60 seconds earlier than the lifetime allows: 7200 gives now + 7140.
        std::optional<std::int64_t> lebensdauer;  // nothing: see `grenze`
        std::int64_t grenze = 0;                  // the expiry when it is held at an end
    };
    // The current time plus this lifetime does not fit into a signed 64-bit number, and such an
    // overflow is undefined in C++. The expected expiry is max itself, without the 60 seconds
    // taken off.
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // The rows share one rule: a field of the wrong type is treated like a missing one, and the
    // renewal still succeeds. The row with 9223372036854775808 is one above the signed maximum;
    // the JSON library still reads it as an integer, an unsigned one, so a check for "is an
    // integer" alone would let it through.
    const std::vector<Fall> faelle = {
        {"expires now, no lifetime given", 0, R"({"access_token": "neu"})", "neu", "ref-1", 3600},
        {"a lifetime of 7200 and a new refresh token", -5,
         R"({"access_token": "neu", "refresh_token": "ref-2", "expires_in": 7200})", "neu", "ref-2", 7200},
        {"no access token: the old one stays, the expiry moves", -5, R"({"token_type": "bearer"})", "tok-1",
         "ref-1", 3600},
        {"tokens that are no text leave the fields alone", -5,
         R"({"access_token": null, "refresh_token": 5, "expires_in": 60})", "tok-1", "ref-1", 60},
        {"a fractional lifetime counts as none", -5, R"({"access_token": "neu", "expires_in": 7200.5})", "neu",
         "ref-1", 3600},
        {"a lifetime as text counts as none", -5, R"({"access_token": "neu", "expires_in": "7200"})", "neu", "ref-1",
         3600},
        {"a lifetime beyond 64 bits counts as none", -5,
         R"({"access_token": "neu", "expires_in": 9223372036854775808})", "neu", "ref-1", 3600},
        {"a reply that is no object", -5, R"(["access_token", "neu"])", "tok-1", "ref-1", 3600},
        {"the largest lifetime is held at the end of the range", -5,
         R"({"access_token": "neu", "expires_in": 9223372036854775807})", "neu", "ref-1", std::nullopt, max},
    };
    FrameIoServer s;
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        Kontodatei d(jetzt_s() + f.laeuft_ab);
        // Text that must be encoded on its way into the form.
        d.konto.refresh_token = "ref-1";
        s.server.antwort("POST /ims/token/v3", {.body = f.antwort});
        // The server's log runs on over the rows, so the requests of this row are counted from
        // here and the newest one is inspected.
        const std::size_t vorher = s.server.anfragen().size();
        Konto k = d.konto;
        // The clock is read before and after the call, since the second may turn during it. With
        // von = 1000, bis = 1001 and a lifetime of 3600, the expiry may be 4540 or 4541.
        const std::int64_t von = jetzt_s();
        auto r = frameio::frisch(k, d.pfad, s.adressen());
        const std::int64_t bis = jetzt_s();
        ASSERT_TRUE(r) << r.error();

        EXPECT_EQ(k.access_token, f.access);
        EXPECT_EQ(k.refresh_token, f.refresh);
        if (f.lebensdauer) {
            EXPECT_GE(k.laeuft_ab, von + *f.lebensdauer - 60);
            EXPECT_LE(k.laeuft_ab, bis + *f.lebensdauer - 60);
        } else {
            EXPECT_EQ(k.laeuft_ab, f.grenze);
        }
        // Puts the three fields that may change back to their old values; what then still differs
        // from the old account was changed wrongly. This way the other fields need not be named
        // here.
        Konto rest = k;
        rest.access_token = d.konto.access_token;
        rest.refresh_token = d.konto.refresh_token;
        rest.laeuft_ab = d.konto.laeuft_ab;
        EXPECT_EQ(rest, d.konto) << "only the tokens and the expiry change";
        // Reads the file back, because the renewed account has to be on disk and not just in k: a
        // later start would otherwise go on with the old refresh token.
        EXPECT_EQ(Konto::laden(d.pfad), k);
        EXPECT_EQ(modus(d.pfad), 0600u);

        auto anfragen = s.server.anfragen();
        ASSERT_EQ(anfragen.size(), vorher + 1);
        const auto& a = anfragen.back();
        EXPECT_EQ(a.methode, "POST");
        EXPECT_EQ(a.pfad, "/ims/token/v3");
        EXPECT_EQ(a.header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(a.body, "grant_type=refresh_token&client_id=5f3c1e9a07b24d6e8c1f2a9b3d4e5f60&refresh_token=ref-1");
        // The access token has expired at this point, so the renewal identifies itself by the form
        // fields alone.
        EXPECT_EQ(a.header("Authorization"), std::nullopt);
    }
}

TEST(FrameIoToken, TheRefreshTokenIsSentFormEncoded) {
    FrameIoServer s;
    Kontodatei d(-1);
    // Set after the constructor has saved, so the file still holds another token. The body
    // expected below thus also shows that the refresh token comes from the account passed in and
    // not from the file.
    d.konto.refresh_token = "a+b/c=d&e f";
    s.server.antwort("POST /ims/token/v3", {.body = R"({"access_token": "neu"})"});
    Konto k = d.konto;
    ASSERT_TRUE(frameio::frisch(k, d.pfad, s.adressen()));
    // In a form a bare + is read as a space and a bare & starts the next field, so the token would
    // arrive altered or cut short. Here + becomes %2B, / becomes %2F, = becomes %3D, & becomes
    // %26, and the space becomes +.
    EXPECT_EQ(s.server.anfragen().at(0).body,
              "grant_type=refresh_token&client_id=5f3c1e9a07b24d6e8c1f2a9b3d4e5f60&refresh_token=a%2Bb%2Fc%3Dd%26e+f");
}

TEST(FrameIoToken, AFailedRefreshLeavesTheAccountAndItsFileAsTheyWere) {
    // The letter changes at 150 so that the cut can be seen: the first 200 characters are 150
    // times x and then 50 times y.
    const std::string lang = std::string(150, 'x') + std::string(350, 'y');
    // Each ä takes two bytes in UTF-8, so these are 300 characters in 600 bytes. A limit of 200
    // characters keeps 400 bytes; a limit counted in bytes would keep just 100 of them.
    const std::string umlaute = [] {
        std::string s;
        for (int i = 0; i < 300; ++i) s += "ä";
        return s;
    }();
    struct Fall {
        std::string was;
        std::string refresh_token;
        std::optional<test::HttpsAntwort> antwort;  // nothing: no request may go out
        std::string erwartet;                       // the whole text, or its start when `anfang`
        bool anfang = false;
        bool falscher_port = false;
    };
    const std::vector<Fall> faelle = {
        {"no refresh token", "", std::nullopt, "Frame.io sign-in expired – please connect again"},
        {"status 400 with a body of 500 characters", "ref-1", test::HttpsAntwort{.status = 400, .body = lang},
         "Adobe sign-in 400: " + lang.substr(0, 200)},
        {"status 401, cut after 200 characters, never inside one", "ref-1",
         test::HttpsAntwort{.status = 401, .body = umlaute}, "Adobe sign-in 401: " + umlaute.substr(0, 400)},
        {"status 500 with no body", "ref-1", test::HttpsAntwort{.status = 500}, "Adobe sign-in 500: "},
        {"a reply that is no JSON", "ref-1", test::HttpsAntwort{.body = "<html>"}, "", true},
        {"no reply at all", "ref-1", std::nullopt, "Adobe sign-in: ", true, true},
    };
    FrameIoServer s;
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        Kontodatei d(jetzt_s() - 10);
        d.konto.refresh_token = f.refresh_token;
        // Saves again because the constructor wrote the standard refresh token. File and account
        // must agree before the call, or the comparison afterwards would say nothing about it.
        ASSERT_TRUE(d.konto.speichern(d.pfad));
        const std::string text = test::lesen(d.pfad);
        if (f.antwort) s.server.antwort("POST /ims/token/v3", *f.antwort);
        auto adressen = s.adressen();
        // Port 1 on this machine: nobody listens there.
        if (f.falscher_port) adressen.frameio_token = "https://127.0.0.1:1/ims/token/v3";
        const std::size_t vorher = s.server.anfragen().size();
        Konto k = d.konto;
        auto r = frameio::frisch(k, d.pfad, adressen);
        ASSERT_FALSE(r);
        if (f.anfang) {
            EXPECT_TRUE(r.error().starts_with(f.erwartet)) << r.error();
            // The start alone is not enough: some detail has to follow it. For the row with an
            // empty start this comes down to an error text that is not empty.
            EXPECT_GT(r.error().size(), f.erwartet.size()) << r.error();
        } else {
            EXPECT_EQ(r.error(), f.erwartet);
        }
        EXPECT_EQ(k, d.konto);
        EXPECT_EQ(test::lesen(d.pfad), text);
        // Exactly one request where the server was to answer, so a refused refresh is not tried a
        // second time; none where the token is missing or the address leads elsewhere.
        EXPECT_EQ(s.server.anfragen().size(), vorher + (f.antwort ? 1 : 0));
    }
}

TEST(FrameIoToken, ARenewedSignInThatCannotBeSavedIsReported) {
    FrameIoServer s;
    s.server.antwort("POST /ims/token/v3", {.body = R"({"access_token": "neu", "refresh_token": "ref-2"})"});
    Kontodatei d(jetzt_s() - 10);
    const std::string text = test::lesen(d.pfad);
    // The save's temporary file cannot be made.
    fs::create_directory(d.t / "frameio.json.tmp");
    Konto k = d.konto;
    // Keeps what the failing save prints out of the test's output. Each capture has to be ended
    // before the next one starts, as GoogleTest allows a single one at a time.
    testing::internal::CaptureStderr();
    auto r = frameio::frisch(k, d.pfad, s.adressen());
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("The renewed Frame.io sign-in could not be saved: ")) << r.error();
    EXPECT_NE(r.error().find("Is a directory"), std::string::npos) << r.error();
    // The account in hand is the renewed one; the file still holds the old.
    EXPECT_EQ(k.access_token, "neu");
    EXPECT_EQ(k.refresh_token, "ref-2");
    EXPECT_EQ(test::lesen(d.pfad), text);

    // A folder in the file's place is kept aside and the renewal saved.
    fs::remove(d.t / "frameio.json.tmp");
    // The regular file has to go first, since the next line needs a folder of the same name to
    // write into.
    fs::remove(d.pfad);
    test::schreiben(d.pfad / "inhalt", "x");
    // Back to the expired account. The k renewed above is good for nearly an hour, so frisch would
    // return at once and save nothing.
    k = d.konto;
    testing::internal::CaptureStderr();
    r = frameio::frisch(k, d.pfad, s.adressen());
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(Konto::laden(d.pfad), k);
    EXPECT_EQ(k.refresh_token, "ref-2");
}

TEST(FrameIoApi, CallsCarryTheTokenAndAnswerTheReplysJson) {
    FrameIoServer s;
    // The innermost braces make an object and the pair around them an array with that one element;
    // with a pair less, as in the reply to the POST, data is the object itself. The expected
    // values are parsed from text so that they do not depend on this reading of braces.
    s.api("GET", "/accounts/acc/workspaces", {{"data", {{{"id", "w1"}}}}});
    s.api("POST", "/accounts/acc/folders/root/folders", {{"data", {{"id", "f1"}}}});
    // A bare number is a full JSON document. It has to come through as it is, because the client
    // does not insist on an object.
    s.api("GET", "/accounts/acc/zahl", 7);
    const auto api = frameio::Api::neu(s.adressen(), "tok-1");
    EXPECT_EQ(api.base, s.server.url("/v4"));

    auto r = api.get("/accounts/acc/workspaces");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, json::parse(R"({"data": [{"id": "w1"}]})"));
    auto zahl = api.get("/accounts/acc/zahl");
    ASSERT_TRUE(zahl) << zahl.error();
    EXPECT_EQ(*zahl, 7);
    auto p = api.post("/accounts/acc/folders/root/folders", {{"data", {{"name", "Doku"}, {"art", 1}}}});
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(*p, json::parse(R"({"data": {"id": "f1"}})"));

    auto anfragen = s.server.anfragen();
    ASSERT_EQ(anfragen.size(), 3u);
    EXPECT_EQ(anfragen[0].methode, "GET");
    EXPECT_EQ(anfragen[0].pfad, "/v4/accounts/acc/workspaces");
    EXPECT_EQ(anfragen[0].body, "");
    EXPECT_EQ(anfragen[2].methode, "POST");
    EXPECT_EQ(anfragen[2].pfad, "/v4/accounts/acc/folders/root/folders");
    // Compact, keys in alphabetical order.
    EXPECT_EQ(anfragen[2].body, R"({"data":{"art":1,"name":"Doku"}})");
    EXPECT_EQ(anfragen[2].header("Content-Type"), "application/json");
    // Collects all headers of that name and compares the whole list, so a token sent twice would
    // fail as well as a missing one.
    for (const auto& a : anfragen) EXPECT_EQ(a.alle("Authorization"), std::vector<std::string>{"Bearer tok-1"});
}

TEST(FrameIoApi, ErrorsInTheUsersWords) {
    // The leading one-byte x shifts the three-byte characters: 200 bytes would end inside a €, as
    // 1 + 66 * 3 is 199. Counted in characters, 200 are the x and 199 euro signs, together 598
    // bytes.
    std::string euro = "x";
    for (int i = 0; i < 250; ++i) euro += "€";
    // 204 characters with distinct ones around the limit: a cut at 200 ends in b, and one too
    // early or too late would end in a or c.
    const std::string lang = std::string(199, 'a') + "bcdef";
    test::TempDir t;
    const fs::path kaputt = t / "kaputt";
    // The byte 0xff cannot occur in UTF-8. In the error text it turns into the replacement
    // character U+FFFD, the bytes EF BF BD, and what stands around it is kept.
    test::schreiben(kaputt, "kaputt \xff!");
    struct Fall {
        std::string was;
        test::HttpsAntwort antwort;
        std::string erwartet;
        bool anfang = false;
    };
    const std::vector<Fall> faelle = {
        {"status 403 with a long body", {.status = 403, .body = lang}, "Frame.io 403: " + lang.substr(0, 200)},
        {"three-byte characters are cut whole",
         {.status = 404, .body = euro},
         "Frame.io 404: " + euro.substr(0, 1 + 199 * 3)},
        {"a body that is not UTF-8", {.status = 500, .body_datei = kaputt}, "Frame.io 500: kaputt \xEF\xBF\xBD!"},
        {"a reply below 400 that is not JSON", {.status = 200, .body = "{\"data\": "}, "", true},
    };
    FrameIoServer s;
    const auto api = frameio::Api::neu(s.adressen(), "tok-1");
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        s.server.antwort("GET /v4/x", f.antwort);
        auto r = api.get("/x");
        ASSERT_FALSE(r);
        if (f.anfang) {
            EXPECT_FALSE(r.error().empty());
            // The prefix marks refusals by status and failed connections. A reply with status 200
            // that cannot be parsed is neither, so its error comes without it.
            EXPECT_FALSE(r.error().starts_with("Frame.io")) << r.error();
        } else {
            EXPECT_EQ(r.error(), f.erwartet);
        }
    }

    // No reply: the client's own words after "Frame.io: ".
    auto adressen = s.adressen();
    adressen.frameio_api = "https://127.0.0.1:1/v4";
    auto r = frameio::Api::neu(adressen, "tok-1").post("/x", json::object());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Frame.io: ")) << r.error();
    // "Frame.io: " is 10 characters long, so this asks for at least one more after it.
    EXPECT_GT(r.error().size(), 10u);

    // A token that could end its header line is not sent, and not shown.
    auto b = frameio::Api::neu(s.adressen(), "geheim\r\nX-Mehr: 1").get("/x");
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().find("geheim"), std::string::npos) << b.error();
}

}  // namespace
}  // namespace zib
