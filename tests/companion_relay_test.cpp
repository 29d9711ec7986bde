// The pairing record, the signed relay requests and the end-to-end
// encryption, checked against a real HTTPS server on 127.0.0.1 and by
// python3-cryptography.
#include "services/companion_relay.h"

#include <arpa/inet.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>

#include "buero.h"
#include "companion_pruefer.h"
#include "hilfen.h"
#include "https_testserver.h"
#include "services/companion_koppeln.h"

namespace zib {

namespace fs = std::filesystem;
namespace {

using nlohmann::json;
using test::HttpsAntwort;
using test::HttpsTestserver;
using test::TempDir;

// Tests the parts beneath the companion link from the bottom up: hex and Base64 text, encryption,
// the pairing record on disk, signed requests to a local HTTPS server, and a kernel that refuses
// random bytes. Ciphertexts and signatures are judged by test::pruefen, a separate implementation,
// so an error shared by writing and reading cannot hide. Documents that were never sent are
// wrapped as recorded requests to take the same path. The last test works in a forked child,
// because a seccomp filter cannot be removed again, and brings its findings back as a bit mask in
// the exit status.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The server's own certificate authority has to come along, since its certificate is not accepted
// without it, as the case with no authority further down shows.
dienste::Adressen adressen(const HttpsTestserver& s) {
    dienste::Adressen d;
    d.host = s.url();
    d.ca = s.ca();
    return d;
}

// A port on 127.0.0.1 where nothing listens.
int freier_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, which asks the kernel to choose a free one. getsockname then reads the
    // choice back into the same structure, and the socket is closed so that a connection finds no
    // listener.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

TEST(CompanionHex, BothWays) {
    EXPECT_EQ(companion::hex(std::vector<std::uint8_t>{0x00, 0x0F, 0xAB}), "000fab");
    EXPECT_EQ(companion::hex(std::vector<std::uint8_t>{}), "");
    struct {
        const char* text;
        std::vector<std::uint8_t> erwartet;
    } faelle[] = {
        {"0fAB", {0x0F, 0xAB}},
        {"0g12", {0x12}},        // the pair "0g" is skipped
        {"abc", {0xAB}},         // an odd last letter is ignored
        {"", {}},
        {"+f7f", {0x0F, 0x7F}},  // a sign and one digit is that digit
        {"f+", {}},
        {"0äa1b", {0x1B}},  // both pairs that cut the two-byte letter are skipped
        {"  ff", {0xFF}},
    };
    // Pairs are counted in bytes, not letters. "0äa1b" is six bytes, because ä takes two: the
    // pairs are "0" with the first half, the second half with "a", and "1b", of which only the
    // last is hex. Bad input is no error but gives fewer bytes, so whoever needs a fixed length
    // must check the result.
    for (const auto& f : faelle) EXPECT_EQ(companion::unhex(f.text), f.erwartet) << f.text;
}

TEST(CompanionBase64, StandardAndUrlSafe) {
    // The examples of RFC 4648, section 10.
    struct {
        const char* klar;
        const char* standard;
        const char* url;
    } faelle[] = {{"", "", ""},
                  {"f", "Zg==", "Zg"},
                  {"fo", "Zm8=", "Zm8"},
                  {"foo", "Zm9v", "Zm9v"},
                  {"foob", "Zm9vYg==", "Zm9vYg"},
                  {"fooba", "Zm9vYmE=", "Zm9vYmE"},
                  {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
                  {"\xfb\xff\xbf", "+/+/", "-_-_"}};
    // The last row is made for the two letters that differ: its 24 bits split into 62, 63, 62, 63,
    // written + and / in the standard alphabet, - and _ in the other. The URL form also drops the
    // padding.
    for (const auto& f : faelle) {
        EXPECT_EQ(companion::base64(bytes(f.klar)), f.standard) << f.klar;
        EXPECT_EQ(companion::base64url(bytes(f.klar)), f.url) << f.klar;
    }
}

TEST(CompanionVerschluesseln, EveryDocumentOpensWithThePairingKeyElsewhere) {
    const auto k = test::test_kopplung();
    // The first four lengths, 0 to 3, go through every remainder of division by three and so every
    // kind of padding. The others add letters of several bytes and a text of 1000 characters.
    const std::vector<std::string> texte = {"", "a", "ab", "abc", R"({"body":"Card A001 – verified ✓","title":"zib"})",
                                            std::string(1000, 'x')};
    std::vector<test::HttpsAnfrage> als_anfragen;
    for (const auto& t : texte) {
        auto c = companion::Kopplung::verschluesseln(k.key, t);
        ASSERT_TRUE(c) << c.error();
        // Nonce, ciphertext and tag: 4 × ⌈(n + 28) / 3⌉ characters.
        EXPECT_EQ(c->size(), 4 * ((t.size() + 28 + 2) / 3)) << t;
        test::HttpsAnfrage a;
        // Only the body is filled in. With no time and no signature header the checker cannot
        // confirm a signature here, so the test reads just the decrypted state.
        a.body = json{{"state", *c}}.dump();
        als_anfragen.push_back(a);
    }
    auto geprueft = test::pruefen(k, als_anfragen);
    for (std::size_t i = 0; i < texte.size(); ++i) EXPECT_EQ(geprueft["anfragen"][i]["state"], texte[i]) << i;

    auto leer1 = companion::Kopplung::verschluesseln(k.key, "");
    auto leer2 = companion::Kopplung::verschluesseln(k.key, "");
    ASSERT_TRUE(leer1 && leer2);
    // An empty text still leaves 28 bytes of nonce and tag. That is nine groups of three and one
    // byte more, so ten groups of four characters, the last of them ending in two padding signs.
    EXPECT_EQ(leer1->size(), 40u);
    EXPECT_TRUE(leer1->ends_with("=="));
    EXPECT_NE(*leer1, *leer2) << "each message has a nonce of its own";
}

TEST(CompanionVerschluesseln, AKeyThatIsNot32BytesEncryptsNothing) {
    const auto gut = test::test_kopplung().key;
    // Decoded, these are 0, 2, 31, 33 and again 0 bytes. The last has the right 64 characters but
    // no hex digit among them, so a check of the text length alone would let it pass.
    for (std::string key : {std::string(), std::string("abcd"), gut.substr(0, 62), gut + "00", std::string(64, 'z')}) {
        auto c = companion::Kopplung::verschluesseln(key, "geheim");
        ASSERT_FALSE(c) << key;
        EXPECT_NE(c.error().find("instead of 32"), std::string::npos) << c.error();
        companion::Kopplung k = test::test_kopplung();
        k.key = key;
        // The quick check must agree with the encryption about the same keys, or one would call a
        // pairing usable that the other refuses.
        EXPECT_FALSE(k.schluessel_brauchbar());
    }
    companion::Kopplung k = test::test_kopplung();
    EXPECT_TRUE(k.schluessel_brauchbar());
}

TEST(CompanionKopplung, ReadsOnlyACompleteRecord) {
    TempDir t;
    const auto k = test::test_kopplung();
    const std::string gut = k.text();
    // Holds the file format to the byte: members in this order and not sorted, two spaces of
    // indent, no newline at the end.
    EXPECT_EQ(gut, "{\n  \"mac_id\": \"" + k.mac_id + "\",\n  \"secret\": \"" + k.secret + "\",\n  \"key\": \"" +
                       k.key + "\"\n}");
    struct Fall {
        const char* was;
        std::string text;
        bool gekoppelt;
    };
    // Reading asks for three text members, each present once, with nothing but white space after
    // the object. Unknown members do no harm. The length of the key is not looked at: "ab" is one
    // byte and still loads, and schluessel_brauchbar has to catch it later.
    const Fall faelle[] = {
        {"as written", gut, true},
        {"another member", R"({"key":"ab","mac_id":"m","secret":"s","devices":3})", true},
        {"white space after", gut + "\n\n", true},
        {"no key", R"({"mac_id":"m","secret":"s"})", false},
        {"a number", R"({"mac_id":"m","secret":"s","key":12})", false},
        {"a member twice", R"({"mac_id":"m","mac_id":"n","secret":"s","key":"k"})", false},
        {"text after", gut + "x", false},
        {"an array", R"(["m","s","k"])", false},
        {"not JSON", "mac_id=m", false},
        {"empty", "", false},
    };
    for (const auto& f : faelle) {
        const fs::path p = t / (std::string(f.was) + ".json");
        test::schreiben(p, f.text);
        auto r = companion::Kopplung::laden(p);
        EXPECT_EQ(r.has_value(), f.gekoppelt) << f.was;
    }
    // Reads the file the loop wrote for its first case, so the values are shown to survive the way
    // to disk and back.
    auto r = companion::Kopplung::laden(t / "as written.json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->mac_id, k.mac_id);
    EXPECT_EQ(r->secret, k.secret);
    EXPECT_EQ(r->key, k.key);

    // Missing, a folder, a link to a good record: not paired.
    EXPECT_FALSE(companion::Kopplung::laden(t / "nichts.json"));
    fs::create_directories(t / "ordner.json");
    EXPECT_FALSE(companion::Kopplung::laden(t / "ordner.json"));
    // The target is the record that has just loaded well, so the refusal can only be due to the
    // link itself.
    fs::create_symlink(t / "as written.json", t / "link.json");
    EXPECT_FALSE(companion::Kopplung::laden(t / "link.json"));
}

TEST(CompanionRelay, SignsEveryRequestAndPostsTheSignedTextAsItIs) {
    HttpsTestserver server;
    server.antwort("POST /api/relay.php", {.status = 200, .body = R"({"active":true,"devices":2})"});
    const auto k = test::test_kopplung();
    // Listed out of order on purpose of the check below: the JSON type sorts its members, so
    // code_hash, mac, secret is what gets posted, and the ä must arrive as plain UTF-8.
    const json body = {{"secret", k.secret}, {"mac", k.mac_id}, {"code_hash", "ä"}};

    // The system clock and not the steady one, because the time header counts seconds since the
    // Unix epoch. Both values are cut to whole seconds, hence the tolerance of two further down.
    const auto vorher = std::chrono::system_clock::now();
    auto r = companion::relay(adressen(server), "register", k.secret, body);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, json({{"active", true}, {"devices", 2}}));
    // Empty, and another secret: the signature is over exactly what is posted.
    ASSERT_TRUE(companion::relay(adressen(server), "reset", "", json{{"mac", k.mac_id}}));

    auto anfragen = server.anfragen();
    ASSERT_EQ(anfragen.size(), 2u);
    const auto& a = anfragen[0];
    EXPECT_EQ(a.methode, "POST");
    EXPECT_EQ(a.pfad, "/api/relay.php?a=register");
    EXPECT_EQ(a.body, R"({"code_hash":"ä","mac":")" + k.mac_id + R"(","secret":")" + k.secret + R"("})");
    EXPECT_EQ(a.header("Content-Type"), "application/json");
    // The three headers in this order.
    std::vector<std::string> folge;
    // Other headers may stand between the three; they are passed over, and only the relative order
    // counts.
    for (const auto& [n, w] : a.headers)
        if (n == "Content-Type" || n == "X-Zib-Time" || n == "X-Zib-Sig") folge.push_back(n);
    EXPECT_EQ(folge, (std::vector<std::string>{"Content-Type", "X-Zib-Time", "X-Zib-Sig"}));
    const std::string zeit = a.header("X-Zib-Time").value_or("");
    ASSERT_TRUE(std::regex_match(zeit, std::regex("[0-9]+"))) << zeit;
    const auto sekunden = std::chrono::duration_cast<std::chrono::seconds>(vorher.time_since_epoch()).count();
    EXPECT_LE(std::abs(std::stoll(zeit) - sekunden), 2);
    EXPECT_TRUE(std::regex_match(a.header("X-Zib-Sig").value_or(""), std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(anfragen[1].pfad, "/api/relay.php?a=reset");

    auto geprueft = test::pruefen(k, {anfragen[0]});
    EXPECT_TRUE(geprueft["anfragen"][0]["sig_ok"]);
    // The checker takes the secret from the pairing it is given, so the second request needs a
    // copy with the secret it was signed with.
    companion::Kopplung ohne = k;
    ohne.secret = "";
    EXPECT_TRUE(test::pruefen(ohne, {anfragen[1]})["anfragen"][0]["sig_ok"]);

    // One byte more in the body, or another second, and it no longer verifies.
    auto falsch = anfragen[0];
    // The added space leaves the JSON value the same. That it no longer verifies shows that the
    // signature covers the posted bytes and not their meaning.
    falsch.body += " ";
    auto spaeter = anfragen[0];
    // Only the time moves by one second while body and signature stay, so the time header must be
    // part of what is signed.
    for (auto& [n, w] : spaeter.headers)
        if (n == "X-Zib-Time") w = std::to_string(std::stoll(w) + 1);
    geprueft = test::pruefen(k, {falsch, spaeter});
    EXPECT_FALSE(geprueft["anfragen"][0]["sig_ok"]);
    EXPECT_FALSE(geprueft["anfragen"][1]["sig_ok"]);
}

TEST(CompanionRelay, RepliesAndTheirErrorTexts) {
    HttpsTestserver server;
    const auto k = test::test_kopplung();
    struct Fall {
        int status;
        std::string body;
        std::string fehler;  // empty: success
    };
    // A success status still needs a body that parses as JSON, of any type. For an error status
    // the text of a string member "error" is handed on; without JSON, or with a number there as in
    // the 400 case, the status code has to do.
    const Fall faelle[] = {
        {200, R"({"ok":true})", ""},
        {201, "[1,2]", ""},
        {200, "", "Failed to read JSON: "},
        {200, "<html>", "Failed to read JSON: "},
        {403, "<html><body>Forbidden</body></html>", "Relay error 403"},
        {400, R"({"error":5})", "Relay error 400"},
        {409, R"({"error":"This code was used already"})", "This code was used already"},
        {500, "", "Relay error 500"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(std::to_string(f.status) + " " + f.body);
        server.antwort("POST /api/relay.php", {.status = f.status, .body = f.body});
        auto r = companion::relay(adressen(server), "event", k.secret, json{{"mac", k.mac_id}});
        if (f.fehler.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, json::parse(f.body));
        } else {
            ASSERT_FALSE(r);
            // An expected text ending in a colon and a space is only a beginning. The parser's own
            // words follow it, and they are not fixed here beyond being present.
            if (f.fehler.ends_with(": ")) {
                EXPECT_TRUE(r.error().starts_with(f.fehler)) << r.error();
                EXPECT_GT(r.error().size(), f.fehler.size()) << "the parser says what is wrong";
            } else {
                EXPECT_EQ(r.error(), f.fehler);
            }
        }
    }

    // No answer at all: nothing listens, a certificate from no trusted CA, a
    // relay that takes too long is not waited for here.
    dienste::Adressen nichts;
    nichts.host = "https://127.0.0.1:" + std::to_string(freier_port());
    // The right authority is given, so the closed port is the only thing that can make this
    // request fail. The next case turns it round: a listening server, but no authority for its
    // certificate.
    nichts.ca = server.ca();
    auto r = companion::relay(nichts, "register", k.secret, json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No connection to 127.0.0.1");
    dienste::Adressen fremd = adressen(server);
    fremd.ca = std::nullopt;
    r = companion::relay(fremd, "register", k.secret, json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No connection to 127.0.0.1");

    // The host name for error texts loses scheme and port. For an IPv6 address the brackets stay,
    // and the colons inside them must not be taken for the start of the port.
    EXPECT_EQ(companion::host_name("https://service.zib.app"), "service.zib.app");
    EXPECT_EQ(companion::host_name("https://relay.example:8443"), "relay.example");
    EXPECT_EQ(companion::host_name("https://[::1]:8443"), "[::1]");
}

// Runs `pruefung` in a child process whose every request for random bytes
// the kernel refuses with EIO (a seccomp filter): a failing entropy source
// cannot be had otherwise. Answers the child's exit status, or -1 where
// the filter cannot be installed.
int ohne_zufall(const std::function<int()>& pruefung) {
#if defined(__x86_64__)
    // System call numbers differ between architectures, so the filter compares this value before
    // it looks at any number.
    constexpr unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr unsigned arch = AUDIT_ARCH_AARCH64;
#else
    // No filter is written for other processors; the caller takes -1 as a reason to skip.
    return -1;
#endif
    pid_t pid = ::fork();
    if (pid == 0) {
        // Jumps count the instructions to leave out. A matching architecture skips the first
        // ALLOW, any other falls into it. Then getrandom goes on to the next instruction, which
        // answers EIO, and every other call skips that one and is allowed.
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        // The first prctl has to come before the second: without privileges the kernel accepts a
        // filter only from a process that has given up gaining new ones. The child leaves through
        // _exit, so it runs none of the exit handlers copied from the test program.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
            ::_exit(100);
        ::_exit(pruefung());
    }
    int st = 0;
    // A failed fork or a child killed by a signal gives -2 and not -1, so that the test fails
    // instead of being skipped.
    if (pid < 0 || ::waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -2;
    // 100 is kept for a filter that could not be installed. The five checks below add up to at
    // most 31 and cannot reach it; with two more bits they could, since 4 + 32 + 64 is 100.
    return WEXITSTATUS(st) == 100 ? -1 : WEXITSTATUS(st);
}

TEST(CompanionZufall, AFailingEntropySourceGivesNoKeyNoNonceAndNoPairing) {
    auto z = companion::zufall(300);
    ASSERT_TRUE(z) << z.error();
    EXPECT_EQ(z->size(), 300u);
    // A buffer that was sized but never filled would be all zeros; 300 random bytes are that only
    // with a negligible chance.
    EXPECT_NE(*z, std::vector<std::uint8_t>(300, 0));

    HttpsTestserver server;
    // The relay would agree to a pairing, so a refusal in the child comes from the missing random
    // bytes and not from the answer.
    server.antwort("POST /api/relay.php", {.status = 200, .body = R"({"active":true,"devices":0})"});
    test::Buero b;
    b.app->dienste = adressen(server);
    const fs::path datei = companion::datei(b.daten);

    // The child works on a copy of the memory, so its exit status is the way back for the result.
    // Each check has its own bit: a status of 5 would mean that the first and the third failed.
    int status = ohne_zufall([&] {
        int fehler = 0;
        auto r = companion::zufall(12);
        // The filter answers EIO, which is error number 5 on Linux, so the message must name the
        // system's reason as well as the source.
        if (r || r.error().find("random source") == std::string::npos || r.error().find("os error 5") == std::string::npos)
            fehler |= 1;
        // The key is a good one, so what stops the encryption is the nonce that cannot be drawn.
        if (companion::Kopplung::verschluesseln(test::test_kopplung().key, "geheim")) fehler |= 2;
        if (companion::Kopplung::neu()) fehler |= 4;
        // Pairing answers a sentence, writes no record and asks no relay.
        auto k = companion::koppeln(b.app);
        if (k || !k.error().starts_with("zib cannot pair right now: ")) fehler |= 8;
        if (fs::exists(datei)) fehler |= 16;
        return fehler;
    });
    if (status == -1) GTEST_SKIP() << "a seccomp filter cannot be installed here";
    EXPECT_EQ(status, 0) << "failed checks (bit mask): " << status;
    // The server listens outside the child but would have recorded a request from it too, since
    // that would have come over the socket.
    EXPECT_TRUE(server.anfragen().empty());
    EXPECT_FALSE(b.app->config.lock()->companion);
}

}  // namespace
}  // namespace zib
