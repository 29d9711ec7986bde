/*
 * Checks the table of commands the page can call, and the folder a save dialog starts in. The
 * command tests call through a Buero by name with JSON arguments, then look at the answer and at
 * the app's state; the refusals compare a snapshot from test::stand taken before the call with one
 * taken after it. The Speicherort tests use real folders in a TempDir: startorte gathers the
 * candidates for a kind of export, startordner picks one of them, and gespeichert changes what
 * startorte finds the next time.
 */
#include "shell/befehle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "aufnahme.h"
#include "buero.h"
#include "hilfen.h"
#include "pipeline/process.h"
#include "shell/speicherort.h"

namespace zib {

namespace fs = std::filesystem;
namespace {

using nlohmann::json;
using test::Buero;

// Kept by hand beside the real table: a command added, renamed or removed there must be changed
// here too, or the first test fails.
const std::vector<std::string> alle_namen = {
    "get_state",          "projekte",      "projekt_oeffnen",     "projekt_anlegen",
    "projekt_loeschen",   "projekt_bestaetigen", "projekt_schliessen", "projektwahl_abbrechen",
    "set_config",         "mitteilung_test", "beenden",           "cancel_assign",
    "fortsetzung_waehlen", "check_drive",  "ordner_sichern",      "wiederholen",
    "list_cameras",       "update_camera", "assign_operator",     "platten",
    "platten_uebernehmen", "ordner_vorschau", "ordner_beispiele",
    "feedback_info",      "feedback_senden", "update_pruefen",    "update_installieren",
    "frameio_verbinden",  "frameio_projekte", "frameio_projekt",  "frameio_trennen",
    "export",             "pdf_bericht",   "open_report",         "reveal",
    "companion_status",   "companion_koppeln", "companion_entkoppeln",
};

TEST(Befehle, EachCommandIsFoundOnceByItsExactName) {
    const auto& t = shell::befehle();
    // Equal sizes, together with one hit for each name below, mean that the table holds these
    // names and no others. The size alone would miss a renamed command.
    EXPECT_EQ(t.size(), alle_namen.size());
    for (const auto& name : alle_namen) {
        SCOPED_TRACE(name);
        // Counted over the whole table, since finden returns a single entry and would not show a
        // second one of the same name.
        EXPECT_EQ(std::count_if(t.begin(), t.end(), [&](const shell::Befehl& b) { return b.name == name; }), 1);
        const shell::Befehl* b = shell::finden(name);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->name, name);
    }
}

// Sending feedback and fetching updates wait on the network: the window
// must not wait with them.
TEST(Befehle, TheServiceCommandsThatWaitOnTheNetworkRunOnTheWorkerPool) {
    for (std::string name : {"feedback_senden", "update_pruefen", "update_installieren"}) {
        SCOPED_TRACE(name);
        ASSERT_NE(shell::finden(name), nullptr);
        EXPECT_EQ(shell::finden(name)->lauf, shell::Lauf::aufgabe);
    }
    // The counterpart: where a command runs is set for each one, and this one stays off the pool.
    EXPECT_EQ(shell::finden("feedback_info")->lauf, shell::Lauf::haupt);
}

TEST(Befehle, ANameThatDiffersInCaseOrByABlankIsNotHandled) {
    Buero b;
    auto vorher = test::stand(b);
    for (std::string name : {"get_State", "GET_STATE", "get_state ", " get_state", "get state", "",
                             "Export", "frameio_Projekt", "frameio_projekt "}) {
        SCOPED_TRACE("'" + name + "'");
        EXPECT_EQ(shell::finden(name), nullptr);
        auto r = b.rufen(name);
        ASSERT_FALSE(r);
        // The name comes back just as it was sent, blanks and capitals included, not tidied first.
        EXPECT_EQ(r.error(), "Unknown command " + name);
    }
    EXPECT_EQ(test::stand(b), vorher);
}

// An argument of the wrong JSON type, or a required one missing, refuses the
// call with a sentence naming the key and the command, before any of it runs.
TEST(Befehle, IllTypedOrMissingArgumentsRefuseTheCallAndNothingRuns) {
    // key is the argument the refusal must name. For a fault deeper down it is still the outer
    // one: a bad sync inside cfg is reported as cfg.
    struct Fall {
        std::string befehl;
        json args;
        std::string key;
    };
    const json projekt_ohne_ziel = {{"name", "Neu"}};
    // Nothing is converted to fit: "true" and 1 do not pass for a boolean, nor null for a string.
    // {"Doku"} in braces is a JSON array, so it is no name either, and one number among the pfade
    // refuses the whole list.
    const std::vector<Fall> faelle = {
        {"fortsetzung_waehlen", {{"volume", "/media/A001"}, {"nurNeue", "true"}}, "nurNeue"},
        {"fortsetzung_waehlen", {{"volume", "/media/A001"}, {"nurNeue", 1}}, "nurNeue"},
        {"fortsetzung_waehlen", {{"volume", "/media/A001"}}, "nurNeue"},
        {"fortsetzung_waehlen", {{"volume", 7}, {"nurNeue", true}}, "volume"},
        {"cancel_assign", {{"volume", nullptr}}, "volume"},
        {"projekt_oeffnen", json::object(), "name"},
        {"projekt_oeffnen", {{"name", nullptr}}, "name"},
        {"projekt_loeschen", {{"name", {"Doku"}}}, "name"},
        {"projekt_anlegen", {{"projekt", projekt_ohne_ziel}}, "projekt"},
        {"projekt_anlegen", {{"projekt", {{"name", "Neu"}, {"dest_a", "/x"}, {"backups", "/y"}}}}, "projekt"},
        {"projekt_anlegen", {{"projekt", {{"name", "Neu"}, {"dest_a", "/x"}, {"benennung", "kamera"}}}}, "projekt"},
        {"projekt_anlegen", {{"projekt", "Neu"}}, "projekt"},
        {"set_config", {{"cfg", {{"production", "Doku"}, {"dest_a", "/x"}, {"sync", "yes"}}}}, "cfg"},
        {"set_config", {{"cfg", {{"dest_a", "/x"}}}}, "cfg"},
        {"set_config", {{"cfg", {{"production", "Doku"}, {"dest_a", "/x"}, {"pruefsummen", {"md6"}}}}}, "cfg"},
        {"ordner_sichern", {{"pfade", "/media/A001"}}, "pfade"},
        {"ordner_sichern", {{"pfade", {"/media/A001", 2}}}, "pfade"},
        {"wiederholen", json::object(), "fingerprint"},
        {"check_drive", {{"path", false}}, "path"},
    };

    config::Config c;
    c.production = "Doku";
    c.projekte.push_back({.name = "Doku", .dest_a = "/x"});
    Buero b(c);
    b.flags(true, true);
    const fs::path karte = "/media/A001";
    // Gives the calls something to spoil: the card is in use and its question is open, so a
    // fortsetzung_waehlen that ran before its arguments were checked would take the question away.
    b.app->belegt.lock()->insert(karte);
    frage_merken(*b.app, karte, Frage::fortsetzung);
    // In place before the first call, so that an event sent by a refused one is caught. Declared
    // after b, it goes first and takes its sinks with it.
    test::Aufnahme aufnahme;
    auto vorher = test::stand(b);

    for (const auto& f : faelle) {
        SCOPED_TRACE(f.befehl + " " + f.args.dump());
        auto r = b.rufen(f.befehl, f.args);
        ASSERT_FALSE(r);
        // Only the start is fixed: what follows the colon says what was wrong with the value and
        // differs from case to case.
        EXPECT_TRUE(r.error().starts_with("invalid args `" + f.key + "` for command `" + f.befehl + "`: "))
            << r.error();
        // Compared after every case, not once at the end, so the trace names the call that changed
        // something.
        EXPECT_EQ(test::stand(b), vorher);
    }
    EXPECT_TRUE(aufnahme.ereignisse.empty());
    // The card still waits for its answer: no refused call took it.
    EXPECT_TRUE(frage_beantworten(*b.app, karte, Frage::fortsetzung));
}

TEST(Befehle, TheSameChoiceWithABooleanRestartsTheCard) {
    Buero b;
    const fs::path karte = b.ordner("A001");
    // A card with nothing on it would be told so instead of waiting.
    test::schreiben(karte / "CLIP/C0001.MP4", "clip");
    b.app->belegt.lock()->insert(karte);
    frage_merken(*b.app, karte, Frage::fortsetzung);
    auto r = b.rufen("fortsetzung_waehlen", {{"volume", karte.native()}, {"nurNeue", true}});
    ASSERT_TRUE(r) << r.error();
    // A command with nothing to return answers with JSON null, which is a success and not a
    // missing answer.
    EXPECT_EQ(*r, nullptr);
    EXPECT_EQ(kartenjobs(*b.app).fortsetzungen.lock()->at(karte), true);
    // No project is open, so the restarted card goes to wait for one.
    for (int i = 0; i < 500 && !kartenjobs(*b.app).wartende.lock()->contains(karte); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop gives up after 500 waits of 10 ms, about five seconds, and ends the same way
    // whether the card came or not. This line tells the two apart.
    EXPECT_TRUE(kartenjobs(*b.app).wartende.lock()->contains(karte));
}

TEST(Befehle, KeysACommandDoesNotTakeAreIgnoredButTheArgumentsMustBeAnObject) {
    Buero b;
    b.flags(true, true);
    // name has the wrong type for the commands that take it, but this one does not read it, so the
    // 5 does no harm.
    auto r = b.rufen("projekt_schliessen", {{"name", 5}, {"egal", {1, 2}}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(*b.app->projekt_offen.lock());

    // Unknown keys inside the settings object are ignored as well.
    config::Config c;
    // Starts from the complete default settings, so the added key is the only thing the command
    // could object to.
    auto cfg = json(config::to_json(c));
    cfg["neu_im_naechsten_jahr"] = true;
    EXPECT_TRUE(b.rufen("set_config", {{"cfg", cfg}}));

    // An empty array, null and a string fail as a whole, before a key is looked for, so the
    // sentence names only the command.
    for (const json& args : {json::array(), json(nullptr), json("x")}) {
        auto r2 = b.rufen("get_state", args);
        ASSERT_FALSE(r2);
        EXPECT_EQ(r2.error(), "invalid args for command `get_state`: the arguments must be an object");
    }
}

TEST(BefehleDeathTest, BeendenEndsTheProgramAtOnceWithCodeZero) {
    // A plain fork takes along only the calling thread. In this style the child starts the test
    // program anew and runs this test up to the EXPECT_EXIT, so it takes the copy lock itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Buero b;
    // Even while a copy holds the copy lock.
    auto sperre = kartenjobs(*b.app).kopiersperre.lock();
    EXPECT_EXIT((void)b.rufen("beenden"), testing::ExitedWithCode(0), "");
}

// ---- Where a save dialog starts ------------------------------------------------

// The first candidate that is a folder now: a drive that is gone or a folder
// deleted since is passed over, and never the folder zib runs in.
TEST(Speicherort, TheDialogStartsInTheFirstCandidateThatIsThere) {
    test::TempDir t;
    const fs::path zuletzt = t / "Exports", produktion = t / "A" / "Film", dokumente = t / "Documents",
                   heim = t / "home", weg = t / "weg";
    // weg is left out on purpose: it stands for a drive or folder that is not there.
    for (const auto& p : {zuletzt, produktion, dokumente, heim}) fs::create_directories(p);
    struct Fall {
        const char* was;
        shell::Startorte orte;
        fs::path erwartet;
    };
    // nullopt means that nothing was saved yet, an empty path that the place is not known. Both
    // are passed over like a missing folder, and when no candidate is left the answer is an empty
    // path.
    const Fall faelle[] = {
        {"the last folder of the kind", {zuletzt, produktion, dokumente, heim}, zuletzt},
        {"the last folder deleted since", {weg, produktion, dokumente, heim}, produktion},
        {"nothing saved yet", {std::nullopt, produktion, dokumente, heim}, produktion},
        {"the main drive not connected", {std::nullopt, weg / "Film", dokumente, heim}, dokumente},
        {"no production", {std::nullopt, {}, dokumente, heim}, dokumente},
        {"no documents folder", {std::nullopt, {}, {}, heim}, heim},
        {"a documents folder that is not there", {std::nullopt, {}, weg, heim}, heim},
        {"a relative folder is never taken", {fs::path("Exports"), fs::path("A/Film"), {}, heim}, heim},
        {"nothing at all", {std::nullopt, {}, {}, {}}, {}},
    };
    for (const auto& f : faelle) EXPECT_EQ(shell::startordner(f.orte), f.erwartet) << f.was;
}

// Each kind of export remembers the folder last chosen for it; the others
// keep theirs, and the production's folder on the main drive comes next.
TEST(Speicherort, EachKindOfExportRemembersItsOwnFolder) {
    test::TempDir t;
    config::Config c;
    // The blanks are part of the test: the folder looked for is "Film", so the name is trimmed
    // before it is joined to dest_a.
    c.production = "  Film ";
    c.dest_a = t / "A";
    fs::create_directories(t / "A" / "Film");
    fs::create_directories(t / "daten");
    auto app = std::make_shared<App>(t / "daten", c, detect::Registry{}, log::Log{});

    auto orte = shell::startorte(*app, "xlsx");
    // Counts on nothing having been saved as xlsx earlier in this process: gespeichert takes no
    // App, so its memory is not part of the one made here.
    EXPECT_EQ(orte.zuletzt, std::nullopt);
    EXPECT_EQ(orte.produktion, t / "A" / "Film");
    EXPECT_EQ(shell::startordner(orte), t / "A" / "Film");

    fs::create_directories(t / "Exports");
    // Takes the path of the file and keeps its folder. The file need not exist, but the folder
    // must, or startordner would pass it over.
    shell::gespeichert("xlsx", t / "Exports" / "Card log Film.xlsx");
    EXPECT_EQ(shell::startorte(*app, "xlsx").zuletzt, t / "Exports");
    EXPECT_EQ(shell::startordner(shell::startorte(*app, "xlsx")), t / "Exports");
    EXPECT_EQ(shell::startorte(*app, "csv").zuletzt, std::nullopt);
    EXPECT_EQ(shell::startordner(shell::startorte(*app, "csv")), t / "A" / "Film");
    // A dialog without a kind remembers nothing and is remembered by none.
    shell::gespeichert("", t / "Anderswo" / "x.pdf");
    EXPECT_EQ(shell::startorte(*app, "").zuletzt, std::nullopt);

    // Without a production there is no production folder.
    app->config.lock()->production = " ";
    // A name of blanks only counts as none. The path is then empty and not dest_a itself, so a
    // dialog does not open at the top of the main drive.
    EXPECT_EQ(shell::startorte(*app, "csv").produktion, fs::path());
}

}  // namespace
}  // namespace zib
