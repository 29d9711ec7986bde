// The HTTPS client against a real TLS server on 127.0.0.1 (tests/helfer/
// https_server.py), with certificates from a test CA made by the test.
#include "platform/https.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "hilfen.h"
#include "https_testserver.h"
#include "platform/datei.h"
#include "platform/process.h"

namespace zib {
namespace {

using namespace std::chrono_literals;
using https::Anfrage;
using https::Fehler;
using https::Methode;
using test::HttpsAntwort;
using test::HttpsTestserver;

// A plain TCP port that only counts whether anyone connected: where a
// request must be refused before a connection, it is pointed here.
class Lauscher {
public:
    // Port 0 is bound, because sin_port stays zero from the initialiser. The kernel then picks a
    // free port, and getsockname reads it back into a. Tests running side by side therefore don't
    // compete for a fixed number.
    Lauscher() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The order matters: bind comes before listen, and getsockname can report the chosen port
        // once bind has succeeded. The || chain stops at the first call that fails.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("no listening socket for the test");
        port_ = ntohs(a.sin_port);
    }
    ~Lauscher() { ::close(fd_); }
    int port() const { return port_; }
    // The kernel completes a TCP handshake for a listening socket without an accept, and poll then
    // reports the socket as readable. A false answer costs the whole 200 ms wait, so the twelve
    // cases of the refusal test spend about 2.4 seconds here. The wait gives a late connection
    // time to show up.
    bool angerufen() const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 200) > 0;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Builds the request the tests start from and adjust afterwards. It accepts the test server's own
// CA, without which the handshake with it would fail, and its 20 second limit turns a hang into a
// failed test.
Anfrage anfrage(Methode m, std::string url, const HttpsTestserver& s) {
    Anfrage a;
    a.methode = m;
    a.url = std::move(url);
    a.ca_datei = s.ca();
    a.zeitlimit = 20s;
    return a;
}

// Text for assertion messages, so a failed test shows what kind of error came back. It reads
// f.status just for a Status error and f.text for the other two kinds.
std::string art(const Fehler& f) {
    switch (f.art) {
        case Fehler::Art::Status: return "Status " + std::to_string(f.status);
        case Fehler::Art::Transport: return "Transport: " + f.text;
        case Fehler::Art::Datei: return "Datei: " + f.text;
    }
    return "?";
}

// Picks out the named headers so that a test can compare them without those the client adds by
// itself. Names are compared with letter case, unlike in HttpsAnfrage::alle, so a changed spelling
// counts as missing. A header sent twice appears twice.
std::vector<std::pair<std::string, std::string>> nur(const test::HttpsAnfrage& r,
                                                     std::initializer_list<std::string_view> namen) {
    std::vector<std::pair<std::string, std::string>> v;
    // The received headers form the outer loop, so the result has the order on the wire. With the
    // loops swapped it would have the order of namen, and a comparison could no longer detect
    // reordered headers.
    for (const auto& [n, w] : r.headers)
        for (auto name : namen)
            if (n == name) v.emplace_back(n, w);
    return v;
}

TEST(Https, JsonPostSendsTheHeadersInTheCallersOrderAndTheBodyByteForByte) {
    HttpsTestserver server;
    // The script key leaves out the query, although the request below carries ?a=register. Status
    // 201 checks that a success other than 200 also counts as a reply and not as an error.
    server.antwort("POST /api/relay.php", {.status = 201,
                                           .headers = {{"Content-Type", "application/json"},
                                                       {"Location", "/api/weiter?x=1"}},
                                           .body = R"({"active":true,"devices":2})"});
    // The body mixes UTF-8 bytes with JSON escapes, so any re-encoding on the way would change it.
    // The e after \x9F is written as \x65 because a hex escape takes in every hex digit that
    // follows: \x9Fe would be read as one number too large for a char.
    const std::string body = "{\"mac\":\"0f\",\"text\":\"Gr\xC3\xBC\xC3\x9F\x65 \\\"A001\\\"\\n\"}";
    auto a = anfrage(Methode::Post, server.url("/api/relay.php?a=register"), server);
    a.kopfzeilen = {{"X-Zib-Time", "1700000000"},
                    {"Content-Type", "application/json"},
                    {"X-Zib-Sig", std::string(64, 'a')},
                    {"Authorization", "Bearer t0k3n"}};
    a.koerper = body;

    auto r = https::senden(a);
    ASSERT_TRUE(r) << art(r.error());
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(r->body, R"({"active":true,"devices":2})");
    EXPECT_EQ(r->empfangen, r->body.size());
    // The server sends Content-Type and Location, and the lookups use other letter cases on
    // purpose. A header that is not there gives nullopt, which differs from a header with an empty
    // value.
    EXPECT_EQ(r->kopf("content-type"), "application/json");
    EXPECT_EQ(r->kopf("LOCATION"), "/api/weiter?x=1");
    EXPECT_EQ(r->kopf("X-Nirgends"), std::nullopt);

    auto got = server.anfragen();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].methode, "POST");
    EXPECT_EQ(got[0].pfad, "/api/relay.php?a=register");
    EXPECT_EQ(got[0].body, body);
    EXPECT_TRUE(got[0].vollstaendig);
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(nur(got[0], {"X-Zib-Time", "Content-Type", "X-Zib-Sig", "Authorization"}),
              (std::vector<P>{{"X-Zib-Time", "1700000000"},
                              {"Content-Type", "application/json"},
                              {"X-Zib-Sig", std::string(64, 'a')},
                              {"Authorization", "Bearer t0k3n"}}));
    // The comparison above would also notice a second Content-Type of the same spelling; alle
    // ignores letter case and so finds one in another spelling too.
    EXPECT_EQ(got[0].alle("Content-Type").size(), 1u);
    // The length counts bytes, not characters: each of the two umlaut-like letters in the body
    // takes two.
    EXPECT_EQ(got[0].alle("Content-Length"), std::vector<std::string>{std::to_string(body.size())});
    // With Expect: 100-continue a client holds the body back until the server sends an interim
    // reply, which costs a round trip or a wait.
    EXPECT_TRUE(got[0].alle("Expect").empty());
}

TEST(Https, EveryMethodSendsWhatItWasGivenAndNothingElse) {
    HttpsTestserver server;
    // The reply to each method is the method's own name, so comparing r->body with f.name shows
    // which method the server saw.
    for (auto m : {"GET", "POST", "PUT", "PATCH", "DELETE"}) server.antwort(std::string(m) + " /m", {.body = m});
    struct Fall {
        Methode methode;
        std::optional<std::string> body;
        const char* name;
        std::optional<std::string> laenge;  // the Content-Length the server must see
    };
    // Without a body, GET and DELETE must carry no Content-Length at all, while POST and PUT must
    // announce 0. With a body the length is its byte count, also for DELETE: "{}" gives 2 and the
    // PATCH text gives 27.
    const Fall faelle[] = {
        {Methode::Get, std::nullopt, "GET", std::nullopt},
        {Methode::Delete, std::nullopt, "DELETE", std::nullopt},
        {Methode::Post, std::nullopt, "POST", "0"},
        {Methode::Put, std::nullopt, "PUT", "0"},
        {Methode::Patch, std::string(R"({"data":{"file_ids":["a"]}})"), "PATCH", "27"},
        {Methode::Put, std::string("x"), "PUT", "1"},
        {Methode::Delete, std::string("{}"), "DELETE", "2"},
    };
    for (const auto& f : faelle) {
        auto a = anfrage(f.methode, server.url("/m"), server);
        // A case without a body leaves koerper as Anfrage sets it up. That is not the same as
        // assigning an empty string, so the cases with nullopt test a request that was given no
        // body.
        if (f.body) a.koerper = *f.body;
        auto r = https::senden(a);
        ASSERT_TRUE(r) << f.name << ": " << art(r.error());
        EXPECT_EQ(r->body, f.name);
    }
    // The requests went out one after the other, each answered before the next, so the entry at
    // index i belongs to faelle[i].
    auto got = server.anfragen();
    ASSERT_EQ(got.size(), std::size(faelle));
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(faelle[i].name);
        EXPECT_EQ(got[i].methode, faelle[i].name);
        EXPECT_EQ(got[i].body, faelle[i].body.value_or(""));
        EXPECT_EQ(got[i].header("Content-Length"), faelle[i].laenge);
        // No content type the caller did not ask for.
        EXPECT_EQ(got[i].header("Content-Type"), std::nullopt);
    }
}

TEST(Https, FormBodiesDecodeToTheSamePairsInAnotherImplementation) {
    // A fixed example of the encoding: the space in the name becomes +, and the characters with a
    // meaning of their own are escaped, so x&y=z+1% turns into x%26y%3Dz%2B1%25.
    EXPECT_EQ(https::formular({{"grant_type", "refresh_token"}, {"a b", "x&y=z+1%"}}),
              "grant_type=refresh_token&a+b=x%26y%3Dz%2B1%25");
    // The pairs cover an empty value, a line feed, separators in both names and values, a literal
    // %20 that must not be decoded as a space, and UTF-8 characters of two, three and four bytes.
    // Their order counts too, as the final comparison is between vectors.
    const std::vector<std::pair<std::string, std::string>> felder = {
        {"grant_type", "refresh_token"},
        {"client_id", "0123456789abcdef0123456789abcdef"},
        {"refresh_token", "a+b/c=d&e f%20g\nh~i*j.k-l_m"},
        {"leer", ""},
        {"name mit blank", "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x80\x93 \xF0\x9F\x8E\xAC"},
        {"=&?#", ";,:@$!'()[]"},
    };
    HttpsTestserver server;
    server.antwort("POST /ims/token/v3", {.body = "{}"});
    auto a = anfrage(Methode::Post, server.url("/ims/token/v3"), server);
    a.kopfzeilen = {{"Content-Type", "application/x-www-form-urlencoded"}};
    a.koerper = https::formular(felder);
    auto r = https::senden(a);
    ASSERT_TRUE(r) << art(r.error());

    auto got = server.anfragen();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].header("Content-Type"), "application/x-www-form-urlencoded");
    platform::RunOptions o;
    o.input = got[0].body;
    // Python reads the body as the server received it, from standard input. Decoding as ASCII
    // fails if a byte was left unescaped, strict_parsing rejects malformed pairs, and
    // keep_blank_values keeps the pair "leer", which would otherwise be dropped.
    auto py = platform::run({"/usr/bin/python3", "-c",
                             "import json, sys, urllib.parse\n"
                             "b = sys.stdin.buffer.read().decode('ascii')\n"
                             "print(json.dumps(urllib.parse.parse_qsl(b, keep_blank_values=True, "
                             "strict_parsing=True, encoding='utf-8', errors='strict')))\n"},
                            o);
    ASSERT_TRUE(py && py->ok()) << (py ? py->err : py.error());
    std::vector<std::pair<std::string, std::string>> zurueck;
    for (const auto& p : nlohmann::json::parse(py->out)) zurueck.emplace_back(p.at(0), p.at(1));
    EXPECT_EQ(zurueck, felder);
}

TEST(Https, PutStreamsExactlyTheGivenSliceOfAFileWithItsLength) {
    test::TempDir t;
    // The 123 bytes beyond 3 MiB keep the size from being a multiple of a usual buffer size, so
    // the last read is a partial one.
    const std::string inhalt = test::zufall((3u << 20) + 123, 7);
    test::schreiben(t / "A001C002.mov", inhalt);
    platform::Datei d(::open((t / "A001C002.mov").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(d);
    // A position other than 0 makes both mistakes visible: a client that reads from the current
    // position sends the wrong bytes, and one that seeks or reads normally leaves the position
    // changed.
    ASSERT_EQ(::lseek(d.fd(), 5, SEEK_SET), 5);

    HttpsTestserver server;
    server.antwort("PUT /teil", {.status = 200, .headers = {{"ETag", "\"abc\""}}});
    struct Fall {
        std::uint64_t offset, laenge;
    };
    // The slices are the whole file, a middle part that starts at 1 MiB and is 1 MiB and 7 bytes
    // long, an empty slice exactly at the end, and the last byte alone. The empty one is valid and
    // must still be sent, with Content-Length 0.
    const Fall faelle[] = {{0, inhalt.size()}, {1u << 20, (1u << 20) + 7}, {inhalt.size(), 0}, {inhalt.size() - 1, 1}};
    for (const auto& f : faelle) {
        auto a = anfrage(Methode::Put, server.url("/teil?X-Amz-Signature=ff00"), server);
        // The caller states Content-Length itself here. It matches the slice, so it is accepted,
        // and the checks below want it on the wire once, in the caller's place among the headers.
        a.kopfzeilen = {{"Content-Type", "video/quicktime"},
                        {"x-amz-acl", "private"},
                        {"Content-Length", std::to_string(f.laenge)}};
        a.koerper = https::DateiKoerper{d.fd(), f.offset, f.laenge};
        auto r = https::senden(a);
        ASSERT_TRUE(r) << art(r.error());
        EXPECT_EQ(r->kopf("etag"), "\"abc\"");
    }
    // Read with pread: the caller's file position stays where it was.
    EXPECT_EQ(::lseek(d.fd(), 0, SEEK_CUR), 5);

    auto got = server.anfragen();
    ASSERT_EQ(got.size(), std::size(faelle));
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& f = faelle[i];
        EXPECT_EQ(got[i].methode, "PUT");
        EXPECT_TRUE(got[i].vollstaendig);
        // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of random bytes. For
        // the empty slice, substr gets an offset equal to the size, which is allowed and gives an
        // empty string.
        EXPECT_TRUE(got[i].body == inhalt.substr(f.offset, f.laenge));
        EXPECT_EQ(got[i].alle("Content-Length"), std::vector<std::string>{std::to_string(f.laenge)});
        using P = std::pair<std::string, std::string>;
        EXPECT_EQ(nur(got[i], {"Content-Type", "x-amz-acl", "Content-Length"}),
                  (std::vector<P>{{"Content-Type", "video/quicktime"},
                                  {"x-amz-acl", "private"},
                                  {"Content-Length", std::to_string(f.laenge)}}));
    }
}

TEST(Https, AFileThatShrinksWhileItIsSentFailsAndTheServerNeverGetsAWholeBody) {
    test::TempDir t;
    const auto pfad = t / "A002C001.mxf";
    const std::string inhalt = test::zufall(32u << 20, 3);
    test::schreiben(pfad, inhalt);
    platform::Datei d(::open(pfad.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(d);

    HttpsTestserver server;
    // Once the first MiB arrived, the file is cut to 2 MiB: far less than
    // what the socket buffers can have taken from it by then.
    server.antwort("PUT /teil", {.nach_bytes = std::pair<std::uint64_t, std::vector<std::string>>{
                                     1u << 20, {"truncate", "-s", "2M", pfad.string()}}});
    auto a = anfrage(Methode::Put, server.url("/teil"), server);
    a.koerper = https::DateiKoerper{d.fd(), 0, inhalt.size()};
    auto r = https::senden(a);
    ASSERT_FALSE(r);
    // The error must name the file as the cause. The connection also ends early, but a plain
    // Transport error would hide that the source changed.
    EXPECT_EQ(r.error().art, Fehler::Art::Datei) << art(r.error());
    EXPECT_NE(r.error().text.find("changed while it was sent"), std::string::npos) << r.error().text;
    // Shows that truncate really ran, so the failure above comes from the cut.
    EXPECT_EQ(std::filesystem::file_size(pfad), 2u << 20);

    // The client can return before the server has noticed the broken connection and written its
    // record. Reading the log at once could find it empty, so this waits for the entry.
    auto got = server.anfragen_warten(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].vollstaendig);
    // The server was promised all 32 MiB and got fewer. That gap is how it can tell the upload is
    // incomplete.
    EXPECT_EQ(got[0].erwartet, inhalt.size());
    EXPECT_LT(got[0].body.size(), inhalt.size());
    // What did arrive is the file's real start, nothing made up.
    EXPECT_TRUE(got[0].body == inhalt.substr(0, got[0].body.size()));
}

TEST(Https, RequestsThatMustNotGoOutAreRefusedBeforeAnyConnection) {
    test::TempDir t;
    test::schreiben(t / "kurz.mov", std::string(100, 'k'));
    test::schreiben(t / "kein-ca.pem", "not a certificate\n");
    platform::Datei kurz(::open((t / "kurz.mov").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(kurz);
    Lauscher l;
    const std::string hier = "127.0.0.1:" + std::to_string(l.port());

    struct Fall {
        const char* was;
        std::function<void(Anfrage&)> machen;
        Fehler::Art art;
    };
    const Fall faelle[] = {
        {"http address", [&](Anfrage& a) { a.url = "http://" + hier + "/x"; }, Fehler::Art::Transport},
        {"HTTP address in capitals", [&](Anfrage& a) { a.url = "HTTP://" + hier + "/x"; }, Fehler::Art::Transport},
        {"ftp address", [&](Anfrage& a) { a.url = "ftp://" + hier + "/x"; }, Fehler::Art::Transport},
        {"no scheme", [&](Anfrage& a) { a.url = hier + "/x"; }, Fehler::Art::Transport},
        {"header value with a line break",
         [&](Anfrage& a) { a.kopfzeilen = {{"Authorization", "Bearer x\r\nX-Evil: 1"}}; }, Fehler::Art::Transport},
        {"header name with a colon", [&](Anfrage& a) { a.kopfzeilen = {{"X-A: b", "c"}}; }, Fehler::Art::Transport},
        {"Content-Length that is not the body's",
         [&](Anfrage& a) {
             a.methode = Methode::Post;
             a.koerper = std::string("{}");
             // The body "{}" has 2 bytes, so a stated length of 3 would leave the server waiting
             // for one more.
             a.kopfzeilen = {{"Content-Length", "3"}};
         },
         Fehler::Art::Transport},
        {"file shorter than the slice",
         [&](Anfrage& a) {
             a.methode = Methode::Put;
             // The file has 100 bytes and the slice would end at 50 + 51 = 101, one byte past the
             // end.
             a.koerper = https::DateiKoerper{kurz.fd(), 50, 51};
         },
         Fehler::Art::Datei},
        {"slice past the end of all offsets",
         [&](Anfrage& a) {
             a.methode = Methode::Put;
             // In 64 bits UINT64_MAX + 2 wraps around to 1, which is less than the file's 100
             // bytes. A check that simply adds offset and length would let this slice through.
             a.koerper = https::DateiKoerper{kurz.fd(), UINT64_MAX, 2};
         },
         Fehler::Art::Datei},
        {"closed file",
         [&](Anfrage& a) {
             a.methode = Methode::Put;
             a.koerper = https::DateiKoerper{-1, 0, 1};
         },
         Fehler::Art::Datei},
        {"missing CA file", [&](Anfrage& a) { a.ca_datei = t / "fehlt.pem"; }, Fehler::Art::Transport},
        {"CA file without a certificate", [&](Anfrage& a) { a.ca_datei = t / "kein-ca.pem"; },
         Fehler::Art::Transport},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        // Built without anfrage(), as no TLS server takes part. The listener never answers a
        // handshake, so a client that did connect would run into the 2 second limit and also
        // report Transport. The error kind alone therefore proves little, and the check of
        // angerufen() is what shows that nothing went out.
        Anfrage a;
        a.url = "https://" + hier + "/x";
        a.zeitlimit = 2s;
        f.machen(a);
        auto r = https::senden(a);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().art, f.art) << art(r.error());
        EXPECT_FALSE(r.error().text.empty());
        EXPECT_FALSE(l.angerufen());
    }
}

TEST(Https, RedirectsAreAnsweredAsTheyAreOrFollowedOnlyToHttps) {
    Lauscher l;
    const std::string http_ziel = "http://127.0.0.1:" + std::to_string(l.port()) + "/abgefangen";
    HttpsTestserver server;
    server.antwort("/nach-http", {.status = 302, .headers = {{"Location", http_ziel}}});
    server.antwort("/nach-https", {.status = 302, .headers = {{"Location", server.url("/ziel")}}});
    server.antwort("/ziel", {.body = "angekommen"});
    // Status 307 asks for the same method and body at the new address, so the client must be able
    // to produce the file body a second time.
    server.antwort("PUT /nochmal", {.status = 307, .headers = {{"Location", server.url("/ablage")}}});
    server.antwort("PUT /ablage", {.body = "abgelegt"});

    // Not asked to follow: the redirect itself is the answer.
    auto a = anfrage(Methode::Get, server.url("/nach-http"), server);
    auto r = https::senden(a);
    ASSERT_TRUE(r) << art(r.error());
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(r->kopf("Location"), http_ziel);

    // The same request as before, now with following switched on. The target is plain http, so the
    // result is an error and the listener must see no connection.
    a.umleitungen_folgen = true;
    r = https::senden(a);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().art, Fehler::Art::Transport) << art(r.error());
    EXPECT_FALSE(l.angerufen());

    a.url = server.url("/nach-https");
    r = https::senden(a);
    ASSERT_TRUE(r) << art(r.error());
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "angekommen");
    // The headers are the last reply's, not the redirect's.
    EXPECT_EQ(r->kopf("Location"), std::nullopt);

    // A file body is sent again from its start to where it is redirected.
    test::TempDir t;
    test::schreiben(t / "teil.bin", test::zufall(200000, 9));
    platform::Datei d(::open((t / "teil.bin").c_str(), O_RDONLY | O_CLOEXEC));
    auto p = anfrage(Methode::Put, server.url("/nochmal"), server);
    p.umleitungen_folgen = true;
    // The slice starts at 1000, so a resend that begins at the start of the file, or goes on where
    // the first one stopped, sends different bytes.
    p.koerper = https::DateiKoerper{d.fd(), 1000, 150000};
    r = https::senden(p);
    ASSERT_TRUE(r) << art(r.error());
    EXPECT_EQ(r->body, "abgelegt");
    auto got = server.anfragen();
    // Two requests for /nach-http, then /nach-https and /ziel, then /nochmal and /ablage make six.
    // The two uploads are therefore at indexes 4 and 5.
    ASSERT_EQ(got.size(), 6u);
    // zufall gives the same bytes for the same size and second argument, so the file's content can
    // be made again here.
    const std::string teil = test::zufall(200000, 9).substr(1000, 150000);
    EXPECT_EQ(got[4].pfad, "/nochmal");
    EXPECT_EQ(got[5].pfad, "/ablage");
    EXPECT_TRUE(got[4].body == teil);
    EXPECT_TRUE(got[5].body == teil);
}

TEST(Https, ErrorStatusesCarryTheStatusAndTheBody) {
    test::TempDir t;
    const std::string lang = test::zufall(10000, 1);
    const std::string riesig(200000, 'x');
    test::schreiben(t / "lang.bin", lang);
    test::schreiben(t / "riesig.html", riesig);
    HttpsTestserver server;
    server.antwort("/lang", {.status = 500, .body_datei = t / "lang.bin"});
    server.antwort("/riesig", {.status = 503, .body_datei = t / "riesig.html"});
    server.antwort("/json", {.status = 400, .body = R"({"error":"Invalid signature"})"});
    server.antwort("/leer", {.status = 403});
    struct Fall {
        const char* pfad;
        long status;
        std::string body;
    };
    // The 10000 bytes of /lang are expected whole, so https::max_fehlertext must not fall below
    // that. The 200000 bytes of /riesig are expected cut to exactly this limit. /nicht-da has no
    // script, and the server answers it with a 404 and a text of its own.
    const Fall faelle[] = {{"/lang", 500, lang},
                           {"/riesig", 503, riesig.substr(0, https::max_fehlertext)},
                           {"/json", 400, R"({"error":"Invalid signature"})"},
                           {"/leer", 403, ""},
                           {"/nicht-da", 404, "no reply scripted for /nicht-da"}};
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.pfad);
        auto r = https::senden(anfrage(Methode::Get, server.url(f.pfad), server));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().art, Fehler::Art::Status) << art(r.error());
        EXPECT_EQ(r.error().status, f.status);
        // A mismatch prints the size, not the body, which can be many kilobytes long.
        EXPECT_TRUE(r.error().body == f.body) << r.error().body.size();
    }
    // An error reply of a download stays out of the file it was to go to.
    test::schreiben(t / "ziel.tar", "");
    platform::Datei z(::open((t / "ziel.tar").c_str(), O_WRONLY | O_CLOEXEC));
    auto a = anfrage(Methode::Get, server.url("/lang"), server);
    // With a target descriptor set, a body would go to the file. For status 500 it must end up in
    // the error's body instead and leave the file at 0 bytes.
    a.ziel_fd = z.fd();
    auto r = https::senden(a);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().status, 500);
    EXPECT_TRUE(r.error().body == lang);
    EXPECT_EQ(std::filesystem::file_size(t / "ziel.tar"), 0u);
}

TEST(Https, AServerThatNeverAnswersEndsInATransportErrorAtTheTimeOut) {
    HttpsTestserver server;
    server.antwort("/still", {.nie = true});
    server.antwort("/langsam", {.body = "spaet", .verzoegerung = 0.3});
    auto a = anfrage(Methode::Post, server.url("/still"), server);
    a.koerper = std::string(R"({"art":"idea"})");
    a.zeitlimit = 1s;
    // steady_clock is not moved by changes to the system time, so the measured duration holds even
    // if the clock is set during the wait.
    const auto start = std::chrono::steady_clock::now();
    auto r = https::senden(a);
    const auto dauer = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().art, Fehler::Art::Transport) << art(r.error());
    // The lower bound shows that the client waited for its limit and did not fail early for
    // another reason. The upper bound leaves room for a slow machine.
    EXPECT_GE(dauer, 1s);
    EXPECT_LT(dauer, 5s);
    // The request did reach the server: it is the reply that never came.
    EXPECT_EQ(server.anfragen().size(), 1u);

    // A slow reply within the time-out is just a reply.
    a.url = server.url("/langsam");
    a.zeitlimit = 5s;
    r = https::senden(a);
    ASSERT_TRUE(r) << art(r.error());
    EXPECT_EQ(r->body, "spaet");
}

TEST(Https, OnlyCertificatesOfATrustedCaForTheRightNameAreAccepted) {
    HttpsTestserver server;
    server.antwort("/x", {.body = "ok"});
    // A proper CA made the same way as the server's, in a folder of its own. What sets it apart is
    // that it did not sign the server's certificate.
    const auto fremd = test::TestCa::machen(server.ordner() / "fremd", "other CA");
    struct Fall {
        const char* was;
        std::optional<std::filesystem::path> ca;
        std::string host;
        bool ok;
    };
    const Fall faelle[] = {
        {"the system's store alone", std::nullopt, "127.0.0.1", false},
        {"a CA that did not sign it", fremd.zertifikat, "127.0.0.1", false},
        {"a name the certificate is not for", server.ca(), "localhost", false},
        {"the signing CA and its name", server.ca(), "127.0.0.1", true},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        Anfrage a;
        a.url = "https://" + f.host + ":" + std::to_string(server.port()) + "/x";
        a.ca_datei = f.ca;
        a.zeitlimit = 10s;
        auto r = https::senden(a);
        EXPECT_EQ(r.has_value(), f.ok) << (r ? "" : art(r.error()));
        // r.error() may be read only when r holds no reply, hence the condition around the check.
        if (!r) {
            EXPECT_EQ(r.error().art, Fehler::Art::Transport);
        }
    }
    // Only the trusted connection got as far as a request.
    EXPECT_EQ(server.anfragen().size(), 1u);
}

TEST(Https, RepliesLongerThanTheCapFailCleanlyInMemoryAndOnDisk) {
    test::TempDir t;
    const std::string body = test::zufall(100000, 5);
    test::schreiben(t / "body.bin", body);
    HttpsTestserver server;
    server.antwort("/gross", {.body_datei = t / "body.bin"});

    auto a = anfrage(Methode::Get, server.url("/gross"), server);
    // The cap is inclusive: a reply of exactly 100000 bytes passes, and with 99999 the same reply
    // fails.
    a.max_antwort = body.size();
    auto r = https::senden(a);
    ASSERT_TRUE(r) << art(r.error());
    EXPECT_TRUE(r->body == body);

    a.max_antwort = body.size() - 1;
    r = https::senden(a);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().art, Fehler::Art::Transport);
    EXPECT_NE(r.error().text.find("larger than"), std::string::npos) << r.error().text;

    test::schreiben(t / "ziel.bin", "");
    platform::Datei z(::open((t / "ziel.bin").c_str(), O_WRONLY | O_CLOEXEC));
    a.ziel_fd = z.fd();
    r = https::senden(a);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().art, Fehler::Art::Transport);
    // Bytes written before the cap was hit may stay in the file, so its size is not required to be
    // 0. It must not exceed the 99999 bytes allowed, and a caller has to treat such a file as
    // incomplete.
    EXPECT_LE(std::filesystem::file_size(t / "ziel.bin"), a.max_antwort);
}

TEST(Https, ADownloadGoesIntoTheGivenFile) {
    test::TempDir t;
    const std::string archiv = test::zufall((5u << 20) + 17, 11);
    test::schreiben(t / "zib-0.58.0.tar.gz", archiv);
    HttpsTestserver server;
    server.antwort("/update/zib-0.58.0.tar.gz",
                   {.headers = {{"Content-Type", "application/gzip"}}, .body_datei = t / "zib-0.58.0.tar.gz"});

    // O_EXCL makes the open fail if the file already exists, so the content compared at the end
    // can come only from this download.
    platform::Datei z(::open((t / "download.part").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(z);
    auto a = anfrage(Methode::Get, server.url("/update/zib-0.58.0.tar.gz"), server);
    a.ziel_fd = z.fd();
    // 64 MiB is far above the archive's 5 MiB and 17 bytes, so the cap plays no part here.
    a.max_antwort = 64u << 20;
    auto r = https::senden(a);
    ASSERT_TRUE(r) << art(r.error());
    EXPECT_EQ(r->status, 200);
    // The bytes went to the descriptor, so body stays empty, while empfangen still counts them.
    EXPECT_TRUE(r->body.empty());
    EXPECT_EQ(r->empfangen, archiv.size());
    EXPECT_EQ(r->kopf("Content-Type"), "application/gzip");
    z.close();
    EXPECT_TRUE(test::lesen(t / "download.part") == archiv);
}

TEST(Https, CallsFromSeveralThreadsAtOnceEachGetTheirOwnReply) {
    HttpsTestserver server;
    constexpr int threads = 8, je = 3;
    for (int i = 0; i < threads; ++i)
        for (int j = 0; j < je; ++j) {
            auto n = std::to_string(i) + "-" + std::to_string(j);
            // All replies are scripted before the threads start, because antwort changes the
            // server object without a lock. The 50 ms delay makes the calls overlap, and a reply
            // of its own for every path reveals a mix-up.
            server.antwort("POST /n/" + n, {.body = "antwort " + n, .verzoegerung = 0.05});
        }
    // One slot for each thread, created up front. Different elements of a vector can be written at
    // the same time without a lock as long as the vector is not resized.
    std::vector<std::string> fehler(threads);
    {
        // A jthread joins in its destructor, so the end of this block waits for all the threads.
        // Without the block, fehler would be read while they still write to it.
        std::vector<std::jthread> laeufer;
        // The lambda copies i, because the loop goes on changing it while the threads run. The
        // rest is captured by reference and outlives them.
        for (int i = 0; i < threads; ++i)
            laeufer.emplace_back([&, i] {
                // An exception that leaves a thread's function ends the whole program through
                // std::terminate. It is caught and kept as text, so the test fails with a message
                // instead.
                try {
                    for (int j = 0; j < je; ++j) {
                        auto n = std::to_string(i) + "-" + std::to_string(j);
                        auto a = anfrage(Methode::Post, server.url("/n/" + n), server);
                        a.koerper = "frage " + n;
                        auto r = https::senden(a);
                        if (!r) fehler[i] += n + ": " + art(r.error()) + "\n";
                        else if (r->body != "antwort " + n) fehler[i] += n + " got " + r->body + "\n";
                    }
                } catch (const std::exception& e) {
                    fehler[i] = e.what();
                }
            });
    }
    for (const auto& f : fehler) EXPECT_EQ(f, "");
    auto got = server.anfragen();
    ASSERT_EQ(got.size(), std::size_t(threads * je));
    // The order in which requests from different threads finish is not fixed, so each record is
    // checked against its own path. For "/n/3-1", substr(3) gives "3-1" and the body must be
    // "frage 3-1".
    for (const auto& g : got) EXPECT_EQ(g.body, "frage " + g.pfad.substr(3));
}

}  // namespace
}  // namespace zib
