/*
 * Checks the JSON answer of shell::get_state against application state that each test builds in a
 * Buero. A test fills config, log, registry or files in the data folder, calls the helper zustand
 * and compares single members of the answer. Some tests change that state and call zustand again
 * on the same Buero, so they also check that the answer follows the current state. The drive
 * lookup is passed in as config::Laufwerke, which lets tests choose the drive ids or run code in
 * the middle of the command.
 */
#include "shell/zustand.h"

#include <gtest/gtest.h>

#include <future>

#include "buero.h"
#include "tmpfs.h"
#include "services/frameio.h"

namespace zib {

namespace fs = std::filesystem;
namespace {

using nlohmann::ordered_json;
using test::Buero;
using test::eintrag;

// ordered_json keeps insertion order, so comparing this vector checks the order of the keys as
// well as their presence.
std::vector<std::string> schluessel(const ordered_json& j) {
    std::vector<std::string> out;
    for (const auto& [k, v] : j.items()) out.push_back(k);
    return out;
}

// Calls the command with an empty argument object. A failed call is recorded as a test failure and
// gives a null value, so the caller goes on without dereferencing an empty result.
ordered_json zustand(Buero& b, const config::Laufwerke& lw = test::laufwerke()) {
    auto r = shell::get_state(b.app, nlohmann::json::object(), lw);
    EXPECT_TRUE(r);
    return r ? *r : ordered_json();
}

frameio::Konto konto() {
    return {.access_token = "tok",
            .refresh_token = "ref",
            .laeuft_ab = 1700000000,
            .name = "Jo Beispiel",
            .account_id = "acc",
            .projekt_id = "p1",
            .projekt_name = "Dreh",
            .root_folder_id = "root"};
}

TEST(GetState, AnswersTheWholeStateInItsOrder) {
    Buero b;
    const fs::path main = b.ordner("MAIN");
    config::Config c;
    c.production = "Doku";
    c.dest_a = main;
    c.notifications = true;
    *b.app->config.lock() = c;
    // The two flags get different values, so an answer that swapped projekt_offen and bestaetigt
    // would fail below.
    b.flags(true, false);

    auto s = zustand(b);
    EXPECT_EQ(schluessel(s), (std::vector<std::string>{"version", "config", "config_error", "platte_fremd", "entries",
                                                       "operators", "platz", "frameio", "projekt_offen", "bestaetigt",
                                                       "plattform", "wurzeln", "newsletter", "finalcut_ordner"}));
    EXPECT_EQ(s["version"], "0.57.0");
    EXPECT_EQ(s["config"], config::to_json(c));
    EXPECT_EQ(schluessel(s["config"]).size(), 19u);
    EXPECT_EQ(schluessel(s["config"]).front(), "production");
    EXPECT_EQ(s["config_error"], nullptr);
    EXPECT_EQ(s["platte_fremd"], false);
    EXPECT_EQ(schluessel(s["platz"]), (std::vector<std::string>{"platten", "karte", "karten", "engpass"}));
    EXPECT_EQ(s["frameio"], (ordered_json{{"eingerichtet", false},
                                          {"verbunden", false},
                                          {"name", ""},
                                          {"projekt_id", ""},
                                          {"projekt_name", ""}}));
    EXPECT_EQ(s["projekt_offen"], true);
    EXPECT_EQ(s["bestaetigt"], false);
    EXPECT_EQ(s["plattform"], "linux");
    // The removable-media roots the drives are named by, the widest first.
    ASSERT_GE(s["wurzeln"].size(), 2u);
    // Only the two ends are fixed; the list may hold further roots between them. The size check
    // comes first because front and back are undefined on an empty array.
    EXPECT_EQ(s["wurzeln"].front(), "/media");
    EXPECT_EQ(s["wurzeln"].back(), "/mnt");
    // The newsletter page the settings open: the build's address.
    EXPECT_EQ(s["newsletter"], ZIB_NEWSLETTER_ADDRESS);
    // Where the Final Cut switch writes its FCPXML, for the settings to
    // offer to show it: nothing before it has written any.
    EXPECT_EQ(s["finalcut_ordner"], "");
    // It changes nothing: no file appears in the data folder.
    EXPECT_TRUE(fs::is_empty(b.daten));
    // Must come after the check that the data folder is empty. The path is reported once the
    // folder exists, even with nothing in it.
    fs::create_directories(b.daten / "Final Cut");
    EXPECT_EQ(zustand(b)["finalcut_ordner"], (b.daten / "Final Cut").string());
}

TEST(GetState, NamesTheSettingsProblemAndAForeignDrive) {
    Buero b;
    const fs::path main = b.ordner("MAIN");
    // A drive of its own, as another drive under the same name would be.
    test::Tmpfs laufwerk(main, 1 << 20);
    if (!laufwerk.ok()) GTEST_SKIP() << laufwerk.why();
    {
        // The guard ends with this block, so config is unlocked again before zustand has to read
        // it.
        auto cfg = b.app->config.lock();
        cfg->production = "Doku";
        cfg->dest_a = main;
        cfg->kennungen = {{main.native(), "uuid-alt"}};
    }
    // The config remembers "uuid-alt" for this path while the lookup answers "uuid-neu": same
    // path, different drive, so it counts as foreign. With "uuid-alt" on both sides the problem
    // disappears.
    auto s = zustand(b, test::laufwerke({{main, "uuid-neu"}}));
    EXPECT_EQ(s["platte_fremd"], true);
    // Asserted, not just expected, because get<std::string>() throws on a null value.
    ASSERT_TRUE(s["config_error"].is_string());
    EXPECT_TRUE(s["config_error"].get<std::string>().starts_with(main.native() + " is not the drive you chose"));

    auto gleich = zustand(b, test::laufwerke({{main, "uuid-alt"}}));
    EXPECT_EQ(gleich["platte_fremd"], false);
    EXPECT_EQ(gleich["config_error"], nullptr);

    // The temporary guard is released at the end of this statement, before the next call reads the
    // config.
    b.app->config.lock()->production = "";
    EXPECT_EQ(zustand(b)["config_error"], "Please name the production");
}

TEST(GetState, ListsTheEntriesOfExactlyTheSetProductionAndEveryCameraNameOnce) {
    config::Config c;
    c.production = "Doku";
    log::Log l;
    // Production names match exactly, including case: "Doku" picks fingerprints 1 and 4 in log
    // order and leaves out "doku".
    l.entries = {eintrag("Doku", "1"), eintrag("doku", "2"), eintrag("Feature", "3"), eintrag("Doku", "4"),
                 eintrag("", "5")};
    detect::Registry r;
    r.operators = {{"k1", "anna"}, {"k2", "Anna"}, {"k3", "Ben"}, {"k4", "anna"}, {"k5", "Ärger"}};
    Buero b(c, l, r);

    // A closed project keeps its name: its entries are still listed.
    auto s = zustand(b);
    EXPECT_EQ(s["projekt_offen"], false);
    ASSERT_EQ(s["entries"].size(), 2u);
    EXPECT_EQ(s["entries"][0], log::to_json(l.entries[0]));
    EXPECT_EQ(s["entries"][1]["fingerprint"], "4");
    // Duplicates collapse and the order is by bytes, not by alphabet: "Anna" and "Ben" come before
    // "anna", and "Ärger" is last because its first UTF-8 byte is 0xC3.
    EXPECT_EQ(s["operators"], (ordered_json{"Anna", "Ben", "anna", "Ärger"}));

    // After the open project was deleted the empty production's entries show.
    b.app->config.lock()->production = "";
    // An empty production is matched like any other name; it does not mean all entries.
    auto leer = zustand(b);
    ASSERT_EQ(leer["entries"].size(), 1u);
    EXPECT_EQ(leer["entries"][0]["fingerprint"], "5");
}

TEST(GetState, ShowsTheFrameIoAccountAsTheFileIsNow) {
    Buero b;
    const fs::path datei = b.daten / "frameio.json";
    struct Fall {
        std::string name;
        std::function<void()> vorbereiten;
        ordered_json erwartet;
    };
    auto leer = ordered_json{
        {"eingerichtet", false}, {"verbunden", false}, {"name", ""}, {"projekt_id", ""}, {"projekt_name", ""}};
    // The cases run in this order on one Buero and share one file. The broken file follows two
    // saved accounts, so its empty answer also shows that nothing from an earlier read is kept.
    const std::vector<Fall> faelle = {
        {"no file", [&] { fs::remove(datei); }, leer},
        {"connected", [&] { konto().speichern(datei); },
         {{"eingerichtet", false}, {"verbunden", true}, {"name", "Jo Beispiel"}, {"projekt_id", "p1"},
          {"projekt_name", "Dreh"}}},
        {"an empty access token",
         [&] {
             // Only the access token decides verbunden here; name and project are still reported
             // without it.
             auto k = konto();
             k.access_token.clear();
             k.speichern(datei);
         },
         {{"eingerichtet", false}, {"verbunden", false}, {"name", "Jo Beispiel"}, {"projekt_id", "p1"},
          {"projekt_name", "Dreh"}}},
        {"a broken file", [&] { test::schreiben(datei, R"({"access_token": "tok")"); }, leer},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        f.vorbereiten();
        EXPECT_EQ(zustand(b)["frameio"], f.erwartet);
    }
}

TEST(GetState, FileNamesThatAreNotUtf8AreShownWithReplacementCharacters) {
    config::Config c;
    c.production = "Doku";
    // Linux paths are plain bytes, and 0xFF never occurs in valid UTF-8.
    c.dest_a = "/media/RAID\xff";
    log::Log l;
    auto e = eintrag("Doku", "1");
    e.folder = "Anna/Karte\xfe";
    e.dest_a = "/media/RAID\xff/Doku/Anna/Karte\xfe";
    l.entries = {e};
    detect::Registry r;
    r.operators = {{"k", "Bj\xf6rn"}};
    Buero b(c, l, r);

    auto s = zustand(b);
    // dump() throws on invalid UTF-8 by default, so the bytes must have been replaced before the
    // answer is serialised. Each bad byte becomes one U+FFFD.
    EXPECT_NO_THROW((void)s.dump());
    EXPECT_EQ(s["config"]["dest_a"], "/media/RAID\uFFFD");
    EXPECT_EQ(s["entries"][0]["folder"], "Anna/Karte\uFFFD");
    EXPECT_EQ(s["operators"][0], "Bj\uFFFDrn");
}

// The flags come after the card log in the lock order: while the command
// asks about volumes, another thread must be able to take the card log and
// then a flag without waiting on this command.
TEST(GetState, HoldsNoFlagWhileItAsksAboutVolumes) {
    Buero b;
    const fs::path main = b.ordner("MAIN");
    {
        auto cfg = b.app->config.lock();
        cfg->production = "Doku";
        cfg->dest_a = main;
        cfg->kennungen = {{main.native(), "uuid"}};
    }
    std::vector<bool> frei;
    config::Laufwerke lw = test::laufwerke();
    lw.kennung = [&](const fs::path&) -> std::optional<std::string> {
        // A second thread is needed because trying a mutex the calling thread already holds is
        // undefined for std::mutex.
        auto anderer = std::async(std::launch::async, [&] {
            auto log = b.app->log.lock();
            // try_lock turns a held flag into false; a blocking lock would deadlock, since the
            // command waits for this thread in get().
            bool offen = b.app->projekt_offen.mutex().try_lock();
            if (offen) b.app->projekt_offen.mutex().unlock();
            bool best = b.app->bestaetigt.mutex().try_lock();
            if (best) b.app->bestaetigt.mutex().unlock();
            return offen && best;
        });
        // Waiting here keeps the command inside its volume query while the locks are tried.
        frei.push_back(anderer.get());
        return "uuid";
    };
    zustand(b, lw);
    // Without this the loop below would pass even if the lookup had never been called.
    ASSERT_FALSE(frei.empty());
    for (bool f : frei) EXPECT_TRUE(f);
}

}  // namespace
}  // namespace zib
