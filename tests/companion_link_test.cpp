// The companion link thread against a real HTTPS relay on 127.0.0.1: what
// it sends, when, and what every document holds once python3-cryptography
// has verified and decrypted it.
#include "services/companion_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "buero.h"
#include "companion_pruefer.h"
#include "hilfen.h"
#include "https_testserver.h"
#include "services/companion.h"
#include "shell/befehle.h"
#include "state/config.h"
#include "state/melden.h"

namespace zib {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;
using test::HttpsTestserver;
using Uhr = std::chrono::steady_clock;

// Drives the companion link thread over a real TLS connection and compares what arrives with exact
// documents and time windows. Messages go in through a process-wide sender slot (karte, mitteilen,
// companion::abgleich); the link turns them into signed requests, the server records these, and
// sendungen has them verified and decrypted. Linklauf starts the thread itself, with a Takt the
// test may shorten, while Gekoppelt has companion_aktualisieren start it from the configuration
// and the record on disk. Because the slot is shared, one link runs at a time, and both fixtures
// stop theirs in the destructor. Two tests need no thread and check how tiles are merged, sorted
// and written.
dienste::Adressen adressen(const HttpsTestserver& s) {
    dienste::Adressen d;
    d.host = s.url();
    d.ca = s.ca();
    return d;
}

// One decrypted status send.
struct Sendung {
    bool sig_ok = false;
    json body;
    ordered_json stand;  // the status document, members in the order sent
    std::string stand_text;
    json push;           // the notification document, or null when "" was sent
};

// Keeps the order in which the server recorded the requests, so index 0 is the first status a link
// sent. Registrations are filtered out first. Without any status it returns before the checker is
// run.
std::vector<Sendung> sendungen(const HttpsTestserver& server, const companion::Kopplung& k) {
    auto events = test::nur(server.anfragen(), "event");
    std::vector<Sendung> out;
    if (events.empty()) return out;
    auto geprueft = test::pruefen(k, events);
    for (const auto& g : geprueft["anfragen"]) {
        Sendung s;
        s.sig_ok = g["sig_ok"];
        s.body = g["body"];
        // The checker answers null for an empty document, so a status whose state is empty ends
        // here as well, not only one that fails to decrypt.
        if (!g["state"].is_string()) throw std::runtime_error("a status that does not decrypt: " + g["state"].dump());
        s.stand_text = g["state"];
        s.stand = ordered_json::parse(s.stand_text);
        if (!g["push"].is_null()) {
            if (!g["push"].is_string()) throw std::runtime_error("a push that does not decrypt: " + g["push"].dump());
            // The text is stored as one JSON string and not parsed. The tests therefore compare
            // the notification byte for byte, with "body" before "title".
            s.push = g["push"].get<std::string>();
        }
        out.push_back(std::move(s));
    }
    return out;
}

// Tile ids in the order of the document, so a comparison with a list checks the order of the tiles
// too.
std::vector<std::string> ids(const ordered_json& stand) {
    std::vector<std::string> v;
    for (const auto& k : stand["kacheln"]) v.push_back(k["id"]);
    return v;
}

// A link thread of the test's own, fed through the process-wide slot as
// the card machinery feeds it, and joined at the end.
struct Linklauf {
    HttpsTestserver server;
    companion::Kopplung k = test::test_kopplung();
    // Guards produktion, which the test writes and the link reads through the callback set in
    // starten.
    std::mutex m;
    std::string produktion;
    std::thread faden;

    // The relay says yes by default. A test that wants failures replaces this answer before it
    // calls starten, or the registration would already have succeeded.
    Linklauf() { server.antwort("POST /api/relay.php", {.status = 200, .body = R"({"ok":true})"}); }
    // The queue is put into the slot before the thread exists, so a message sent right after this
    // call waits in the queue and is not dropped. The pairing is copied here: a test that wants
    // another key must change k first.
    void starten(companion::Takt takt = {}, std::string name = "Studio Mac (2)") {
        auto kanal = std::make_shared<Kanal<companion::Ereignis>>();
        companion::sender_setzen(kanal);
        companion::Start s;
        s.kanal = kanal;
        s.kopplung = k;
        s.name = std::move(name);
        // The callback holds a pointer to this fixture, which is why the thread has to be joined
        // before the members go away.
        s.produktion = [this] {
            std::lock_guard l(m);
            return produktion;
        };
        s.dienste = adressen(server);
        s.takt = takt;
        faden = std::thread(companion::starten, std::move(s));
    }
    // The order matters: the link ends when its queue is taken from the slot, so a join before
    // stoppen would wait for a thread that has no reason to end. The joinable check covers tests
    // that have joined the thread themselves.
    ~Linklauf() {
        companion::stoppen();
        if (faden.joinable()) faden.join();
    }
    std::size_t events() const { return test::nur(server.anfragen(), "event").size(); }
    // Waits for the n-th status send; the time the test saw it.
    Uhr::time_point warten_auf_event(std::size_t n, std::chrono::milliseconds zeit = 10s) {
        // A timeout marks the test as failed but does not leave it, since the function has to
        // return a time. That time is taken after the server has recorded the request, so it lies
        // a little later than the send itself.
        EXPECT_TRUE(test::warten_bis([&] { return events() >= n; }, zeit)) << "status send " << n << " never came";
        return Uhr::now();
    }
};

void karte(const std::string& id, const std::string& volume, const std::string& zustand) {
    emit_card(id, "/media/u/" + volume, "Anna", 1, zustand, "", 0.5);
}

TEST(CompanionLink, RegistersAtStartAndSendsAnEmptyStatusASecondLater) {
    Linklauf l;
    {
        std::lock_guard g(l.m);
        l.produktion = "Dreh";
    }
    // Taken before the thread starts, so the measured span also holds start-up, registration and
    // polling. The limits leave 100 ms below the nominal second and three seconds above it for a
    // slow machine.
    const auto start = Uhr::now();
    l.starten();
    const auto gesehen = l.warten_auf_event(1);
    EXPECT_GE(gesehen - start, 900ms);
    EXPECT_LE(gesehen - start, 4s);

    auto alle = l.server.anfragen();
    // Exactly two requests, the registration first: the link announces its pairing before it sends
    // any status.
    ASSERT_EQ(alle.size(), 2u);
    EXPECT_EQ(test::aktion(alle[0]), "register");
    EXPECT_EQ(alle[0].body, R"({"mac":")" + l.k.mac_id + R"(","secret":")" + l.k.secret + R"("})");
    EXPECT_TRUE(test::pruefen(l.k, {alle[0]})["anfragen"][0]["sig_ok"]);

    auto s = sendungen(l.server, l.k);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_TRUE(s[0].sig_ok);
    EXPECT_EQ(s[0].body["mac"], l.k.mac_id);
    EXPECT_EQ(s[0].body["push"], "");
    EXPECT_TRUE(s[0].push.is_null());
    // Compact, members in this order.
    EXPECT_EQ(s[0].stand_text, s[0].stand.dump());
    std::vector<std::string> schluessel;
    for (const auto& [key, wert] : s[0].stand.items()) schluessel.push_back(key);
    EXPECT_EQ(schluessel, (std::vector<std::string>{"abgleich", "aktualisiert", "id", "kacheln", "name", "online",
                                                    "produktion"}));
    // The sync state is an object with a single member named after the state. One without a value
    // holds an empty object; a conflict over three items reads {"konflikt":{"_0":3}}, as the next
    // test shows.
    EXPECT_EQ(s[0].stand["abgleich"], ordered_json::parse(R"({"aus":{}})"));
    EXPECT_TRUE(std::regex_match(s[0].stand["aktualisiert"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    EXPECT_EQ(s[0].stand["id"], l.k.mac_id);
    EXPECT_EQ(s[0].stand["kacheln"], ordered_json::array());
    EXPECT_EQ(s[0].stand["name"], "Studio Mac (2)");
    EXPECT_EQ(s[0].stand["online"], true);
    EXPECT_EQ(s[0].stand["produktion"], "Dreh");

    // Nothing pending: an idle link sends nothing.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(l.server.anfragen().size(), 2u);
}

TEST(CompanionLink, StatusAtMostEveryFiveSecondsUrgentTilesAndNotificationsAtOnce) {
    Linklauf l;
    l.starten();
    // Needed only as the argument of mitteilen. The link under test has its queue and pairing from
    // Linklauf, not from this App.
    auto app = std::make_shared<App>("/nonexistent", config::Config{}, detect::Registry{}, log::Log{});
    const auto erste = l.warten_auf_event(1);

    // Progress two seconds after a send waits for the five seconds to pass.
    std::this_thread::sleep_until(erste + 2s);
    karte("vol:A001", "A001", "copying");
    // The moments are counted from erste and not from the last step, so delays do not add up. The
    // 300 ms before the five seconds are a margin, because erste was seen slightly after the real
    // send, when the link's own spacing had already begun.
    std::this_thread::sleep_until(erste + 4700ms);
    EXPECT_EQ(l.events(), 1u) << "a copying tile went out before five seconds had passed";
    const auto zweite = l.warten_auf_event(2, 3s);
    EXPECT_LE(zweite - erste, 7s);

    // A finished card goes out at once, and takes its volume's stand-in along.
    auto vor = Uhr::now();
    karte("f00dfeed00000001", "A001", "done");
    l.warten_auf_event(3, 2s);
    // The second status has only just gone out. A tile held back by the spacing would need close
    // to five seconds, so 1.5 s can be met only by a send that skips it.
    EXPECT_LE(Uhr::now() - vor, 1500ms);

    // So does a notification, carried with the status.
    vor = Uhr::now();
    mitteilen(*app, "Card verified", "A001 – all 3 copies verified");
    l.warten_auf_event(4, 2s);
    EXPECT_LE(Uhr::now() - vor, 1500ms);
    const auto vierte = Uhr::now();

    // The backup sync's state is not urgent; the status after it carries no push.
    companion::abgleich("conflict", 3);
    std::this_thread::sleep_until(vierte + 4500ms);
    EXPECT_EQ(l.events(), 4u);
    l.warten_auf_event(5, 3s);

    auto s = sendungen(l.server, l.k);
    ASSERT_EQ(s.size(), 5u);
    for (const auto& x : s) EXPECT_TRUE(x.sig_ok);
    // s[0] is the empty status from the start, so s[1] to s[4] are the copying tile, the finished
    // card, the notification and the sync state.
    EXPECT_EQ(ids(s[1].stand), std::vector<std::string>{"vol:A001"});
    EXPECT_EQ(s[1].stand["kacheln"][0]["zustand"], "copying");
    EXPECT_EQ(s[1].stand["kacheln"][0]["kameramann"], "Anna");
    EXPECT_EQ(ids(s[2].stand), std::vector<std::string>{"f00dfeed00000001"});
    EXPECT_TRUE(s[2].push.is_null());
    EXPECT_EQ(s[3].push, R"({"body":"A001 – all 3 copies verified","title":"Card verified"})");
    // The notification brought no tile, yet the card is listed again: a status carries the whole
    // set of tiles and not just what changed.
    EXPECT_EQ(ids(s[3].stand), std::vector<std::string>{"f00dfeed00000001"});
    EXPECT_TRUE(s[4].push.is_null());
    EXPECT_EQ(s[4].body["push"], "");
    EXPECT_EQ(s[4].stand["abgleich"], ordered_json::parse(R"({"konflikt":{"_0":3}})"));
    EXPECT_EQ(test::nur(l.server.anfragen(), "register").size(), 1u);
}

TEST(CompanionLink, ProvisionalTilesGiveWayOnlyToTheirCard) {
    // Passing nullptr for volume or zeit leaves the member out altogether, which makes a tile with
    // a missing volume different from one with an empty text.
    auto kachel = [](std::string id, json volume, json zeit = "2024-05-01T10:00:00Z") {
        json k = {{"id", std::move(id)}, {"zustand", "reading"}};
        if (!volume.is_null()) k["volume"] = std::move(volume);
        if (!zeit.is_null()) k["zeit"] = std::move(zeit);
        return k;
    };
    companion::Kacheln set;
    companion::kachel_aufnehmen(set, kachel("vol:/media/u/A001", "A001"));
    companion::kachel_aufnehmen(set, kachel("vol:/media/u/B002", "B002"));
    companion::kachel_aufnehmen(set, kachel("vol:ohne", nullptr));
    // A second stand-in never removes the first.
    companion::kachel_aufnehmen(set, kachel("vol:/media/u2/A001", "A001"));
    EXPECT_EQ(set.size(), 4u);
    // The card's real tile removes the stand-ins of its volume, and only those.
    companion::kachel_aufnehmen(set, kachel("aaaa000000000001", "A001"));
    std::vector<std::string> keys;
    for (const auto& [k, v] : set) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"aaaa000000000001", "vol:/media/u/B002", "vol:ohne"}));
    // A missing volume counts as null, and equals another missing one.
    companion::kachel_aufnehmen(set, kachel("bbbb000000000002", nullptr));
    EXPECT_EQ(set.count("vol:ohne"), 0u);
    // A newer report of a tile replaces it.
    auto neu = kachel("aaaa000000000001", "A001");
    neu["zustand"] = "done";
    companion::kachel_aufnehmen(set, neu);
    EXPECT_EQ(set.at("aaaa000000000001")["zustand"], "done");
    // An id that is no text is kept under "".
    companion::kachel_aufnehmen(set, json{{"id", 7}, {"volume", "C"}});
    EXPECT_EQ(set.count(""), 1u);
}

TEST(CompanionLink, NewestTilesFirstAndNoMoreThanForty) {
    companion::Kacheln set;
    // 41 tiles with a time, keys in the opposite order of their times...
    for (int i = 0; i < 41; ++i) {
        const std::string key = fmt::format("k{:02}", 40 - i);
        // i = 0 gives k40 at 10:00 and i = 40 gives k00 at 10:40, so every time is different and
        // exactly one tile is over the limit.
        set[key] = json{{"id", key}, {"zeit", fmt::format("2024-05-01T10:{:02}:00Z", i)}};
    }
    auto liste = companion::kacheln_ordnen(set);
    ASSERT_EQ(liste.size(), 40u);
    EXPECT_EQ(liste.front()["id"], "k00");  // 10:40, the newest
    EXPECT_EQ(liste.back()["id"], "k39");   // 10:01; the oldest, k40, is not sent
    for (std::size_t i = 1; i < liste.size(); ++i)
        EXPECT_GT(liste[i - 1]["zeit"].get<std::string>(), liste[i]["zeit"].get<std::string>());

    // Tiles without a time text come last; equal times keep the key order.
    companion::Kacheln klein;
    klein["c"] = json{{"id", "c"}};
    klein["b"] = json{{"id", "b"}, {"zeit", "2024-05-01T09:00:00Z"}};
    klein["a"] = json{{"id", "a"}, {"zeit", 5}};
    klein["e"] = json{{"id", "e"}, {"zeit", "2024-05-01T11:00:00Z"}};
    klein["d"] = json{{"id", "d"}, {"zeit", "2024-05-01T09:00:00Z"}};
    std::vector<std::string> folge;
    for (const auto& k : companion::kacheln_ordnen(klein)) folge.push_back(k["id"]);
    // e is newest; b and d share 09:00 and keep their key order, which a sort that is not stable
    // could swap. The number 5 in a is no time text, so a ranks with c, which has no time at all,
    // and again the key decides.
    EXPECT_EQ(folge, (std::vector<std::string>{"e", "b", "d", "a", "c"}));

    // In the document: compact, in key order, with the cut list.
    const std::string doc = companion::stand(json{{"ok", json::object()}}, "2024-05-01T12:00:00Z", "m", set,
                                             "Büro-Mac", "");
    // ordered_json writes members back in the order it read them, so the comparison with dump
    // proves that the text is compact. The order of the members is held by the beginning and the
    // end checked below.
    auto j = ordered_json::parse(doc);
    EXPECT_EQ(doc, j.dump());
    EXPECT_EQ(j["kacheln"].size(), 40u);
    EXPECT_EQ(doc.substr(0, 45), R"({"abgleich":{"ok":{}},"aktualisiert":"2024-05)");
    EXPECT_TRUE(doc.ends_with(R"("name":"Büro-Mac","online":true,"produktion":""})"));
}

TEST(CompanionLink, FailuresGoToStandardErrorAndTheStatusIsTriedAgain) {
    // Declared before the link, hence destroyed after it: standard error is given back only when
    // the thread that writes to it has been joined. The next two tests rely on the same order.
    test::Stderr fehler;
    Linklauf l;
    l.server.antwort("POST /api/relay.php", {.status = 503, .body = R"({"error":"Relay busy"})"});
    companion::Takt takt;
    // Short times keep the test quick. With a spacing of one second, three failed sends take a
    // little over two seconds, well inside the eight allowed.
    takt.warten = 200ms;
    takt.abstand = 1s;
    l.starten(takt);

    // Tried again after the spacing, without any new message.
    l.warten_auf_event(3, 8s);
    // A notification goes out at once; its push is not kept for the retry.
    auto app = std::make_shared<App>("/nonexistent", config::Config{}, detect::Registry{}, log::Log{});
    mitteilen(*app, "Card failed", "B002");
    // After three failed sends the notification makes the fourth, and the retry without its push
    // the fifth.
    l.warten_auf_event(5, 8s);
    EXPECT_LE(l.events(), 7u) << "retries come no faster than the spacing";

    l.server.antwort("POST /api/relay.php", {.status = 200, .body = "{}"});
    const auto n = l.events();
    l.warten_auf_event(n + 1, 5s);
    // Longer than the spacing of one second, so a status still marked as pending would show up as
    // one more event.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(l.events(), n + 1) << "once the status is through, nothing is pending";

    auto s = sendungen(l.server, l.k);
    int mit_push = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i].push.is_null()) continue;
        ++mit_push;
        EXPECT_EQ(s[i].push, R"({"body":"B002","title":"Card failed"})");
        // There must be a later status, or the check that the push was not repeated would have
        // nothing to look at.
        ASSERT_LT(i + 1, s.size());
        EXPECT_TRUE(s[i + 1].push.is_null()) << "the retry carries no push";
    }
    EXPECT_EQ(mit_push, 1);

    // The registration failed once and is not asked again within its interval.
    EXPECT_EQ(test::nur(l.server.anfragen(), "register").size(), 1u);
    EXPECT_EQ(fehler.zeilen("Companion: Anmeldung beim Relay: "),
              std::vector<std::string>{"Companion: Anmeldung beim Relay: Relay busy"});
    auto senden = fehler.zeilen("Companion: Senden: ");
    // At least the first three sends were refused, and each refusal writes its own line, unlike
    // the unusable key further down, which is reported once.
    EXPECT_GE(senden.size(), 3u);
    for (const auto& z : senden) EXPECT_EQ(z, "Companion: Senden: Relay busy");
}

TEST(CompanionLink, AnnouncesThePairingAgainAfterItsInterval) {
    test::Stderr fehler;
    Linklauf l;
    // The relay cannot be reached: every attempt counts, also a failed one.
    l.server.antwort("POST /api/relay.php", {.status = 500, .body = "<html>"});
    companion::Takt takt;
    takt.warten = 100ms;
    // Attempts are due at about 0, 1.2 and 2.4 seconds, which makes three within the three seconds
    // waited. Two are accepted in case the machine is slow.
    takt.anmeldung = 1200ms;
    l.starten(takt);
    std::this_thread::sleep_for(3000ms);
    const auto n = test::nur(l.server.anfragen(), "register").size();
    EXPECT_GE(n, 2u);
    EXPECT_LE(n, 3u);
    for (const auto& z : fehler.zeilen("Companion: Anmeldung"))
        EXPECT_EQ(z, "Companion: Anmeldung beim Relay: Relay error 500");
}

TEST(CompanionLink, AKeyThatCannotEncryptSendsNothingAndSaysSoOnce) {
    test::Stderr fehler;
    Linklauf l;
    // Four hex digits decode to two bytes, the length named in the expected message. It has to be
    // set before starten, which copies the pairing.
    l.k.key = "abcd";
    companion::Takt takt;
    takt.warten = 100ms;
    takt.abstand = 200ms;
    l.starten(takt);
    auto app = std::make_shared<App>("/nonexistent", config::Config{}, detect::Registry{}, log::Log{});
    // Both messages are of the urgent kind, and the rounds lie further apart than the spacing of
    // 200 ms. Each round would thus be a fresh chance to send or to complain, and still one line
    // is expected.
    for (int i = 0; i < 3; ++i) {
        karte("cccc00000000000" + std::to_string(i), "C003", "done");
        mitteilen(*app, "Card verified", "C003");
        std::this_thread::sleep_for(300ms);
    }
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(l.server.anfragen().empty()) << "nothing at all goes out, not even the registration";
    EXPECT_EQ(fehler.zeilen("Companion: "),
              std::vector<std::string>{"Companion: the pairing key in companion.json is 2 bytes long instead of 32; "
                                       "the companion link sends nothing until the pairing is renewed"});
    // It still ends when its queue goes.
    companion::stoppen();
    // Joined here and not left to the destructor, so that the test itself shows the thread ending
    // although it never sent anything.
    l.faden.join();
}

TEST(CompanionLink, EndsAfterTheMessagesLeftInItsQueue) {
    Linklauf l;
    l.starten();
    l.warten_auf_event(1);
    auto app = std::make_shared<App>("/nonexistent", config::Config{}, detect::Registry{}, log::Log{});
    mitteilen(*app, "Card verified", "D004");
    // Follows the notification at once, so the message is most likely still queued. The link has
    // to work off what is left before it ends, even though the slot is already empty.
    companion::stoppen();
    // Gone from the slot at once: later messages are dropped.
    EXPECT_FALSE(companion::sendet());
    mitteilen(*app, "Dropped", "nobody reads this");
    l.faden.join();
    auto s = sendungen(l.server, l.k);
    // The start status and the notification; a third entry would mean that the message sent after
    // stoppen had found its way into the old queue.
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1].push, R"({"body":"D004","title":"Card verified"})");
}

// ---- The link as the program starts it ----------------------------------------

struct Gekoppelt {
    HttpsTestserver server;
    test::Buero b;
    companion::Kopplung k = test::test_kopplung();

    // The flags select what a link needs: an is the switch in the configuration, mit_datei the
    // pairing record on disk. Addresses and configuration are set here because the tests call
    // companion_aktualisieren right afterwards.
    explicit Gekoppelt(bool an = true, bool mit_datei = true) {
        server.antwort("POST /api/relay.php", {.status = 200, .body = R"({"ok":true})"});
        b.app->dienste = adressen(server);
        b.app->config.lock()->companion = an;
        b.app->config.lock()->production = "Dreh";
        if (mit_datei) {
            EXPECT_TRUE(k.speichern(companion::datei(b.daten)));
        }
    }
    // The thread belongs to the program and cannot be joined from here, so link_beenden waits
    // until it has released its queue. This runs before the members are destroyed, while the
    // server can still answer.
    ~Gekoppelt() { test::link_beenden(); }
};

TEST(CompanionAktualisieren, NoLinkWithoutTheSwitchAndAPairing) {
    struct Fall {
        const char* was;
        bool an;
        std::optional<std::string> datei;  // nothing: the record as written
        bool mit_datei;
    };
    const Fall faelle[] = {
        {"switch off", false, std::nullopt, true},
        {"no pairing", true, std::nullopt, false},
        {"damaged pairing", true, std::string(R"({"mac_id":"m","secret":"s"})"), true},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        Gekoppelt g(f.an, f.mit_datei);
        // Overwrites the good record saved by the fixture. The text is valid JSON but has no key,
        // so the pairing does not load.
        if (f.datei) test::schreiben(companion::datei(g.b.daten), *f.datei);
        // A link that runs is stopped as well.
        companion::sender_setzen(std::make_shared<Kanal<companion::Ereignis>>());
        companion_aktualisieren(g.b.app);
        EXPECT_FALSE(companion::sendet());
        karte("eeee000000000001", "E005", "done");
        // A running link registers at once and sends its first status after about a second, so
        // this wait is long enough to catch one that started by mistake.
        std::this_thread::sleep_for(1200ms);
        EXPECT_TRUE(g.server.anfragen().empty());
    }
}

TEST(CompanionAktualisieren, SetConfigRestartsTheLinkWhichBeginsWithNoTiles) {
    Gekoppelt g;
    companion_aktualisieren(g.b.app);
    EXPECT_TRUE(companion::sendet());
    auto events = [&] { return test::nur(g.server.anfragen(), "event").size(); };
    ASSERT_TRUE(test::warten_bis([&] { return events() >= 1; }));
    karte("aaaa000000000001", "A001", "done");
    ASSERT_TRUE(test::warten_bis([&] { return events() >= 2; }));

    // The configuration goes back as it was. The restart therefore does not depend on a changed
    // value.
    const json cfg = json(config::to_json(*g.b.app->config.lock()));
    auto r = shell::ausfuehren(g.b.app, "set_config", {{"cfg", cfg}});
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(test::warten_bis([&] { return events() >= 3; }));
    // With a project open, the status names it.
    *g.b.app->projekt_offen.lock() = true;
    // Sent only after the third status has arrived, because that one must still show an empty
    // production. Opening the project any earlier could let "Dreh" slip into it.
    karte("bbbb000000000002", "B002", "done");
    ASSERT_TRUE(test::warten_bis([&] { return events() >= 4; }));

    auto alle = g.server.anfragen();
    std::vector<std::string> folge;
    for (const auto& a : alle) folge.push_back(test::aktion(a));
    // The second registration in the middle marks the new link; the statuses on either side belong
    // to different threads.
    EXPECT_EQ(folge, (std::vector<std::string>{"register", "event", "event", "register", "event", "event"}));
    auto s = sendungen(g.server, g.k);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(ids(s[1].stand), std::vector<std::string>{"aaaa000000000001"});
    EXPECT_EQ(s[2].stand["kacheln"], ordered_json::array()) << "the new link starts with no tiles";
    EXPECT_EQ(s[2].stand["produktion"], "") << "no project is open";
    EXPECT_EQ(ids(s[3].stand), std::vector<std::string>{"bbbb000000000002"});
    EXPECT_EQ(s[3].stand["produktion"], "Dreh");
    EXPECT_EQ(s[3].stand["name"], geraetename());
}

}  // namespace
}  // namespace zib
