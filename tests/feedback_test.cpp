// Feedback against a real HTTPS server on 127.0.0.1: what is posted, read
// back by Python's JSON reader, and how each kind of answer reaches the user.
#include "services/feedback.h"

#include <gtest/gtest.h>

#include <chrono>

#include "buero.h"
#include "hilfen.h"
#include "https_testserver.h"
#include "platform/process.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::HttpsAntwort;
using test::HttpsTestserver;
using test::TempDir;

// The keys of a JSON object in the order Python's reader finds them.
json python_schluessel(const std::string& text) {
    platform::RunOptions o;
    // The text goes in through standard input, so quotes and line breaks in it need no shell or
    // Python escaping.
    o.input = text;
    o.timeout = std::chrono::seconds(30);
    auto r = platform::run({"/usr/bin/python3", "-c",
                            "import json, sys; print(json.dumps(list(json.loads(sys.stdin.read()).keys())))"},
                           o);
    // JSON null never equals a list of keys, so a missing or failing Python shows up as a failed
    // comparison in the caller.
    if (!r || !r->ok()) return nullptr;
    return json::parse(r->out);
}

// The server's own certificate goes along as ca, which lets the client accept it. The support
// address reappears in the failure sentences.
dienste::Adressen adressen(const HttpsTestserver& s) {
    return {.host = s.url(), .support = "help@example.org", .ca = s.ca()};
}

TEST(Feedback, TheInfoLineNamesZibAndTheDistribution) {
    TempDir t;
    struct Fall {
        std::string was;
        std::optional<std::string> etc;  // /etc/os-release
        std::optional<std::string> usr;  // /usr/lib/os-release
        std::string name;
    };
    const Fall faelle[] = {
        {"double quotes", "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n", {},
         "Debian GNU/Linux 12 (bookworm)"},
        {"single quotes, nothing escaped", "PRETTY_NAME='Ubuntu 24.04 \\$ LTS'\n", {}, "Ubuntu 24.04 \\$ LTS"},
        {"escapes inside double quotes", "PRETTY_NAME=\"A \\\"quoted\\\" \\$name\\\\\"\n", {},
         "A \"quoted\" $name\\"},
        {"no quotes", "PRETTY_NAME=Arch\n", {}, "Arch"},
        {"blanks and a comment", "# PRETTY_NAME=\"no\"\n  PRETTY_NAME=\"Fedora Linux 40\"  \n", {},
         "Fedora Linux 40"},
        {"only the file in /usr/lib", {}, "PRETTY_NAME=\"Linux Mint 22\"\n", "Linux Mint 22"},
        {"the first file wins", "PRETTY_NAME=\"first\"\n", "PRETTY_NAME=\"second\"\n", "first"},
        {"no PRETTY_NAME", "NAME=Debian\n", {}, "unknown"},
        {"an empty one", "PRETTY_NAME=\"\"\n", {}, "unknown"},
        {"no file at all", {}, {}, "unknown"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        // A folder for each case keeps the files of one case out of the next. The slashes in
        // "/usr/lib" merely make deeper folders.
        const fs::path etc = t / f.was / "etc-os-release";
        const fs::path usr = t / f.was / "usr-os-release";
        // An empty optional writes no file at all, which is a different case from a file without
        // the key.
        if (f.etc) test::schreiben(etc, *f.etc);
        if (f.usr) test::schreiben(usr, *f.usr);
        EXPECT_EQ(feedback::info("0.57.0", {etc, usr}), "—\nzib 0.57.0 · " + f.name);
    }

    // On this machine: what Python reads as the distribution's name, with
    // /etc/os-release as the link into /usr/lib that Debian makes it.
    platform::RunOptions o;
    o.timeout = std::chrono::seconds(30);
    // The end='' suppresses Python's final line break, so the output can be compared as it stands.
    auto py = platform::run({"/usr/bin/python3", "-c",
                             "import platform; print(platform.freedesktop_os_release()['PRETTY_NAME'], end='')"},
                            o);
    ASSERT_TRUE(py && py->ok());
    // Called without paths, so the lookup uses its built-in ones on the real system.
    EXPECT_EQ(feedback::info(ZIB_VERSION), "—\nzib " ZIB_VERSION " · " + py->out);
    test::Buero b;
    EXPECT_EQ(b.rufen("feedback_info"), nlohmann::ordered_json("—\nzib " ZIB_VERSION " · " + py->out));
}

TEST(Feedback, SendsTheTrimmedMessageAsCompactJsonWithItsHeader) {
    HttpsTestserver s;
    s.antwort("POST /api/feedback.php", {.status = 200, .body = "{\"ok\":true}"});
    struct Fall {
        std::string was;
        // Filled in the order kind, text, address, which is not the order of the keys in the body.
        feedback::Nachricht n;
        std::string body;
    };
    const std::string info = feedback::info("0.57.0");
    const Fall faelle[] = {
        {"an idea with an address", {"idea", "  Sort the cards by time\n\n", " anna@example.org  "},
         R"({"art":"idea","email":"anna@example.org","text":"Sort the cards by time","version":"0.57.0"})"},
        {"a bug without an address", {"bug", "\tThe tile stays grey – ünïcödé\r\n", ""},
         R"({"art":"bug","email":"","text":"The tile stays grey – ünïcödé","version":"0.57.0"})"},
        {"only the info line", {"bug", "\n\n" + info, ""},
         json({{"art", "bug"}, {"email", ""}, {"text", info}, {"version", "0.57.0"}}).dump()},
        {"the kind as the page sent it", {"Wish", "x", "  "},
         R"({"art":"Wish","email":"","text":"x","version":"0.57.0"})"},
    };
    // Counts the requests over all cases, because the server keeps its list from one case to the
    // next.
    std::size_t n = 0;
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        EXPECT_TRUE(feedback::senden(adressen(s), f.n, "0.57.0"));
        // Waits until the server has recorded this request; the size check after it also notices
        // one sent twice.
        auto anfragen = s.anfragen_warten(++n);
        ASSERT_EQ(anfragen.size(), n);
        const auto& a = anfragen.back();
        EXPECT_EQ(a.methode, "POST");
        EXPECT_EQ(a.pfad, "/api/feedback.php");
        EXPECT_EQ(a.header("X-Zib-App"), "feedback");
        EXPECT_EQ(a.header("Content-Type"), "application/json");
        EXPECT_EQ(a.body, f.body);
        // Python reads the same object, keys in this order.
        EXPECT_EQ(python_schluessel(a.body), json({"art", "email", "text", "version"}));
    }

    // A message of blanks and line breaks sends nothing.
    EXPECT_EQ(feedback::senden(adressen(s), {"idea", " \n\t\r\n ", "a@b.c"}, "0.57.0"),
              std::unexpected(std::string("Please write a few words first")));
    // Still the four from the loop: the empty message was refused before any connection.
    EXPECT_EQ(s.anfragen().size(), n);
}

TEST(Feedback, EachKindOfFailureHasItsSentence) {
    HttpsTestserver s;
    const feedback::Nachricht n{"bug", "It broke", ""};
    // Used when an answer came but was a refusal without a usable sentence; the next one is for
    // when no answer came at all.
    const std::string nicht_gesendet = "Could not send – please email help@example.org";
    const std::string keine_verbindung = "No connection – please try again later or email help@example.org";
    struct Fall {
        std::string was;
        HttpsAntwort antwort;
        std::expected<void, std::string> erwartet;
    };
    // From 400 upwards the sending has failed, and the service's "error" is shown if it is a text
    // that is not blank; otherwise the general sentence stands in. The redirect and the 204 lie
    // below that and count as success, written {} here.
    const Fall faelle[] = {
        {"500 with the service's sentence", {.status = 500, .body = R"({"error":"Too many messages today"})"},
         std::unexpected(std::string("Too many messages today"))},
        {"429 with the service's sentence", {.status = 429, .body = R"({"ok":false,"error":"Slow down"})"},
         std::unexpected(std::string("Slow down"))},
        {"500 with an HTML page", {.status = 500, .body = "<html><body>Internal error</body></html>"},
         std::unexpected(nicht_gesendet)},
        {"500 with an error that is no text", {.status = 500, .body = R"({"error":{"code":1}})"},
         std::unexpected(nicht_gesendet)},
        {"500 with a blank error", {.status = 500, .body = R"({"error":"  "})"}, std::unexpected(nicht_gesendet)},
        {"400 with nothing", {.status = 400}, std::unexpected(nicht_gesendet)},
        {"a redirect counts as sent", {.status = 302, .headers = {{"Location", "https://example.org/"}}}, {}},
        {"204 is sent", {.status = 204}, {}},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        // Replaces the answer of the previous case on the same path.
        s.antwort("POST /api/feedback.php", f.antwort);
        EXPECT_EQ(feedback::senden(adressen(s), n, "0.57.0"), f.erwartet);
    }

    // A service that never answers: no connection, once the time is up.
    s.antwort("POST /api/feedback.php", {.nie = true});
    const auto start = std::chrono::steady_clock::now();
    // A limit of 1.5 s is passed in so that the test need not sit out the normal 20 s.
    EXPECT_EQ(feedback::senden(adressen(s), n, "0.57.0", std::chrono::milliseconds(1500)),
              std::unexpected(keine_verbindung));
    const auto dauer = std::chrono::steady_clock::now() - start;
    // The lower bound, with 100 ms of slack, shows that the call really waited and did not fail at
    // once. The upper one lies well below 20 s and so shows that the shorter limit was used.
    EXPECT_GE(dauer, std::chrono::milliseconds(1400));
    EXPECT_LT(dauer, std::chrono::seconds(10));
    EXPECT_EQ(feedback::zeitlimit, std::chrono::seconds(20));

    // Nobody there at all, and a certificate zib does not trust.
    auto weg = adressen(s);
    // Nothing is expected to listen on port 1, so the connection is refused instead of timing out.
    weg.host = "https://127.0.0.1:1";
    EXPECT_EQ(feedback::senden(weg, n, "0.57.0"), std::unexpected(keine_verbindung));
    auto fremd = adressen(s);
    // Without ca the client knows no issuer for the test server's certificate, and the user reads
    // the same sentence as for a missing connection.
    fremd.ca.reset();
    EXPECT_EQ(feedback::senden(fremd, n, "0.57.0"), std::unexpected(keine_verbindung));
}

TEST(Feedback, TheCommandsReadTheirArgumentsStrictly) {
    HttpsTestserver s;
    s.antwort("POST /api/feedback.php", {.status = 200});
    test::Buero b;
    // Must be set before the command runs, or it would post to the app's usual address.
    b.app->dienste = adressen(s);
    EXPECT_EQ(b.rufen("feedback_senden", {{"art", "idea"}, {"text", "Hello"}, {"email", ""}}),
              nlohmann::ordered_json(nullptr));
    // Stops the test if no request arrived, since the next line reads the first entry.
    ASSERT_EQ(s.anfragen_warten(1).size(), 1u);
    EXPECT_EQ(s.anfragen()[0].body, R"({"art":"idea","email":"","text":"Hello","version":")" ZIB_VERSION "\"}");

    // A missing address, a number as text and null as kind. The address may be empty, as in the
    // call above, but the key has to be there.
    for (const json& args : {json{{"art", "idea"}, {"text", "Hello"}}, json{{"art", "idea"}, {"text", 1}, {"email", ""}},
                             json{{"art", nullptr}, {"text", "Hello"}, {"email", ""}}}) {
        SCOPED_TRACE(args.dump());
        auto r = b.rufen("feedback_senden", args);
        ASSERT_FALSE(r);
        // Only the beginning is compared, as the rest depends on which argument was wrong.
        EXPECT_TRUE(r.error().starts_with("invalid args `")) << r.error();
    }
    // The one valid call is still the only request: bad arguments are refused before anything is
    // sent.
    EXPECT_EQ(s.anfragen().size(), 1u);
}

}  // namespace
}  // namespace zib
