/*
 * Checks what the program tells the outside world about cards, and the locks and counters behind
 * it. A card change or a message goes out over the companion channel, the page event outlet and
 * the desktop outlet; Aufnahme puts itself behind these process-wide outlets and keeps one record
 * of the order. Companion messages wait in a queue, so a test calls abholen before it looks at
 * them. The lock tests work on an App from neue_app, and where kopiert_gerade is asked without an
 * argument that App must first be registered.
 */
#include "state/melden.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include "hilfen.h"
#include "pipeline/kartenjobs.h"
#include "platform/ausgang.h"
#include "platform/process.h"
#include "services/companion.h"
#include "state/worte.h"

namespace zib {
namespace {

// 11 and 21 end in 1 and still take the plural, so the choice has to compare the whole number with
// 1, not its last digit. The last row also pins the comma between groups of three digits.
TEST(Anzahl, OneInTheSingularEveryOtherNumberInThePlural) {
    const std::pair<std::uint64_t, std::string> faelle[] = {
        {0, "0 files"}, {1, "1 file"}, {2, "2 files"}, {11, "11 files"}, {21, "21 files"}, {1000000, "1,000,000 files"},
    };
    for (const auto& [n, text] : faelle) EXPECT_EQ(anzahl(n, "file", "files"), text) << n;
    EXPECT_EQ(anzahl(1, "new file", "new files"), "1 new file");
}

using nlohmann::json;

// Records what leaves through the outlets, in order, and restores the
// outlets afterwards.
struct Aufnahme {
    // Guards the record below, which the two outlets and abholen write. It is not recursive, so no
    // caller may hold it when calling abholen.
    std::mutex m;
    std::vector<std::string> folge;  // "companion:<kind>", "event:<name>", "desktop:<title>"
    std::vector<json> ereignisse;
    std::vector<companion::Ereignis> companion_msgs;
    companion::Sender kanal = std::make_shared<Kanal<companion::Ereignis>>();

    Aufnahme() {
        companion::sender_setzen(kanal);
        platform::ereignis_senke_setzen([this](const std::string& name, const json& p) {
            // Emptying the queue first puts a companion message sent before this event ahead of it
            // in folge. It has to happen before the lock below, because abholen takes the same
            // mutex.
            abholen();
            std::lock_guard l(m);
            folge.push_back("event:" + name);
            ereignisse.push_back(p);
        });
        platform::mitteilung_senke_setzen([this](const std::string& t, const std::string&) {
            std::lock_guard l(m);
            folge.push_back("desktop:" + t);
        });
    }
    // Both lambdas hold this, so they must be taken out before the members go; a later test that
    // emits would otherwise write into a dead object.
    ~Aufnahme() {
        companion::sender_setzen(nullptr);
        platform::ereignis_senke_setzen({});
        platform::mitteilung_senke_setzen({});
    }
    // Moves what the companion queue holds into the record.
    void abholen() {
        // Closing is what ends the loop: the waiting messages are still handed out, then empfangen
        // answers with nothing instead of waiting. A closed channel is of no further use, hence
        // the new one installed at the end.
        kanal->schliessen();
        while (auto e = kanal->empfangen()) {
            std::lock_guard l(m);
            folge.push_back(std::holds_alternative<companion::Kachel>(*e) ? "companion:tile"
                                                                          : "companion:other");
            companion_msgs.push_back(std::move(*e));
        }
        kanal = std::make_shared<Kanal<companion::Ereignis>>();
        companion::sender_setzen(kanal);
    }
};

std::shared_ptr<App> neue_app() {
    return std::make_shared<App>("/nonexistent", config::Config{}, detect::Registry{}, log::Log{});
}

TEST(EmitCard, CompanionFirstThenThePageWithSortedKeys) {
    Aufnahme a;
    emit_card("vol-1", "/media/u/A001", "Anna", 3, "copying", "12 MB of 40 MB", 0.25);
    a.abholen();
    ASSERT_EQ(a.folge, (std::vector<std::string>{"companion:tile", "event:card"}));
    // The keys come out in alphabetical order because nlohmann::json keeps an object as a sorted
    // map. The volume is the last part of the path: /media/u/A001 gives A001.
    EXPECT_EQ(a.ereignisse[0].dump(),
              R"({"card_no":3,"id":"vol-1","message":"12 MB of 40 MB","operator":"Anna","progress":0.25,"state":"copying","volume":"A001"})");
    const auto& k = std::get<companion::Kachel>(a.companion_msgs[0]);
    EXPECT_FALSE(k.dringend);
    auto ohne_zeit = k.kachel;
    // The time differs on each run, so it is taken out before the exact comparison and checked by
    // its pattern instead.
    std::string zeit = ohne_zeit["zeit"];
    ohne_zeit.erase("zeit");
    EXPECT_EQ(ohne_zeit.dump(),
              R"({"fortschritt":0.25,"id":"vol-1","kameramann":"Anna","karte":3,"meldung":"12 MB of 40 MB","volume":"A001","zustand":"copying"})");
    EXPECT_TRUE(std::regex_match(zeit, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << zeit;
}

TEST(EmitCard, UrgencyAndProgressThatIsNoNumber) {
    struct {
        const char* state;
        bool dringend;
    } faelle[] = {{"reading", false}, {"copying", false}, {"queued", true},
                  {"done", true},     {"error", true},    {"Copying", true}};
    // The capital in "Copying" makes it urgent: the state is compared exactly, and a word that is
    // not known as quiet counts as urgent.
    for (auto& f : faelle) EXPECT_EQ(dringend(f.state), f.dringend) << f.state;

    // JSON has no way to write NaN or an infinity, so both forms of the message must carry null.
    for (double p : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
        auto e = card_ereignis("x", "/", "", 0, "error", "", p);
        auto k = card_kachel("x", "/", "", 0, "error", "", p, "t");
        EXPECT_TRUE(e["progress"].is_null());
        EXPECT_TRUE(k["fortschritt"].is_null());
        EXPECT_EQ(e["volume"], "");  // the root has no name
    }
}

TEST(Mitteilen, CompanionAlwaysDesktopOnlyWhenAsked) {
    Aufnahme a;
    auto app = neue_app();
    mitteilen(*app, "Card 01 saved", "All copies verified");
    a.abholen();
    EXPECT_EQ(a.folge, std::vector<std::string>{"companion:other"});
    // The guard is a temporary that ends with this statement, so config is free again when
    // mitteilen reads the setting.
    app->config.lock()->notifications = true;
    mitteilen(*app, "Card 02 saved", "All copies verified");
    a.abholen();
    // The desktop title stands before the second companion entry only because the desktop outlet
    // does not empty the queue; abholen adds that entry afterwards. The order says nothing about
    // which was sent first.
    EXPECT_EQ(a.folge, (std::vector<std::string>{"companion:other", "desktop:Card 02 saved",
                                                 "companion:other"}));
    const auto& m = std::get<companion::Mitteilung>(a.companion_msgs[1]);
    EXPECT_EQ(m.titel, "Card 02 saved");
    EXPECT_EQ(m.text, "All copies verified");
}

TEST(Companion, BackupSyncValues) {
    EXPECT_EQ(companion::abgleich_wert("off", 0).dump(), R"({"aus":{}})");
    EXPECT_EQ(companion::abgleich_wert("conflict", 3).dump(), R"({"konflikt":{"_0":3}})");
    EXPECT_EQ(companion::abgleich_wert("running", 0).dump(), R"({"laeuft":{}})");
    // The state "error" is reported as ok, and the count appears only with "conflict", under the
    // key _0.
    EXPECT_EQ(companion::abgleich_wert("error", 0).dump(), R"({"ok":{}})");
    // Without a running link, messages are dropped silently.
    companion::sender_setzen(nullptr);
    companion::abgleich("ok", 0);
}

TEST(Nebenlaeufig, CopyLockIsSeenWithoutWaiting) {
    app_registrieren(nullptr);
    EXPECT_FALSE(kopiert_gerade());  // before start-up registered the App
    auto app = neue_app();
    app_registrieren(app);
    EXPECT_FALSE(kopiert_gerade());

    std::promise<void> genommen, fertig;
    std::thread karte([&] {
        auto sperre = kartenjobs(*app).kopiersperre.lock_trotzdem();
        genommen.set_value();
        fertig.get_future().wait();
    });
    // Waits until the thread really holds the lock. The thread then keeps it until fertig is set
    // further down, so a kopiert_gerade that waited for the lock would hang here for good.
    genommen.get_future().wait();
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(kopiert_gerade());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    fertig.set_value();
    karte.join();
    EXPECT_FALSE(kopiert_gerade());

    // A card thread that failed while copying leaves the lock damaged: that
    // still reads as a copy, and the next card takes the lock anyway.
    std::thread kaputt([&] {
        // The exception unwinds through the guard, and a lock released that way is marked as
        // damaged. The catch keeps the exception from ending the whole process.
        try {
            auto sperre = kartenjobs(*app).kopiersperre.lock_trotzdem();
            throw std::runtime_error("crash");
        } catch (...) {
        }
    });
    kaputt.join();
    EXPECT_TRUE(kopiert_gerade());
    { auto sperre = kartenjobs(*app).kopiersperre.lock_trotzdem(); }

    // Any other field a failed holder leaves refuses every later lock; the
    // rest stay usable.
    std::thread kaputt2([&] {
        try {
            auto c = app->config.lock();
            c->production = "halb";
            throw std::runtime_error("crash");
        } catch (...) {
        }
    });
    kaputt2.join();
    EXPECT_THROW((void)app->config.lock(), Vergiftet);
    EXPECT_NO_THROW((void)app->belegt.lock());
    app_registrieren(nullptr);
}

TEST(Nebenlaeufig, KarteLaeuftIgnoresCardsWaitingForAProject) {
    auto app = neue_app();
    EXPECT_FALSE(karte_laeuft(*app));
    // A card in belegt counts as running unless it is in wartende too: A is in both and gives
    // false, B is in belegt alone and gives true.
    app->belegt.lock()->insert("/media/u/A");
    kartenjobs(*app).wartende.lock()->insert("/media/u/A");
    EXPECT_FALSE(karte_laeuft(*app));
    app->belegt.lock()->insert("/media/u/B");
    EXPECT_TRUE(karte_laeuft(*app));

    // Many threads at once, each taking the locks in the house order.
    std::atomic<bool> stopp{false};
    // Nothing is compared here: the test passes by coming to an end, since a deadlock would leave
    // a join below waiting.
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i)
        ts.emplace_back([&, i] {
            while (!stopp) {
                (void)karte_laeuft(*app);
                (void)kopiert_gerade(*app);
                {
                    // The order is config, log, projekt_offen. The inner braces release all three
                    // before emit_card runs.
                    auto c = app->config.lock();
                    auto l = app->log.lock();
                    auto p = app->projekt_offen.lock();
                }
                emit_card("id" + std::to_string(i), "/media/u/A", "", 1, "copying", "", 0.5);
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stopp = true;
    for (auto& t : ts) t.join();
}

TEST(Nummern, PerProjectAndNameNeverGoingDown) {
    detect::Registry r;
    EXPECT_EQ(r.naechste("Feature", "Anna", 0), 1u);
    EXPECT_EQ(r.naechste("Feature", "Anna", 0), 2u);
    // The third argument is a lower bound: the counter stands at 2, the bound is 7, so the larger
    // one plus one gives 8. Reporting 3 afterwards leaves 8 alone, reporting 12 raises it.
    EXPECT_EQ(r.naechste("Feature", "Anna", 7), 8u);
    r.vergeben("Feature", "Anna", 3);
    EXPECT_EQ(r.counters.at("Feature/Anna"), 8u);
    r.vergeben("Feature", "Anna", 12);
    EXPECT_EQ(r.counters.at("Feature/Anna"), 12u);
    // The project is trimmed, the name is not.
    EXPECT_EQ(r.naechste("  Feature ", "Anna", 0), 13u);
    EXPECT_EQ(r.naechste("Feature", "Anna ", 0), 1u);
    EXPECT_EQ(r.naechste("Other", "Anna", 0), 1u);
}

TEST(Zeit, LocalAndUtcForms) {
    EXPECT_TRUE(std::regex_match(now(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << now();
    // In a fixed zone the local stamp is that zone's clock.
    auto r = platform::run({"sh", "-c", "TZ=UTC0 date '+%Y-%m-%d %H:%M'"});
    ASSERT_TRUE(r);
    // The C library reads TZ again at tzset, so the change counts for now() in this process. The
    // first 16 characters end with the minute, which leaves the seconds out of the comparison.
    setenv("TZ", "UTC0", 1);
    tzset();
    EXPECT_EQ(now().substr(0, 16), r->out.substr(0, 16));
    unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace zib
