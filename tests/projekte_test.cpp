/*
 * Exercises the project list and the commands that open, create, delete, confirm and close
 * projects, against a Buero holding an app with its own settings, card log and data folder. A test
 * fills the settings and log, sets the open and confirmed flags, runs a command by name, then
 * compares memory, saved files and recorded events with what it expects. The open project lives in
 * the top-level fields of the config and is written back into the `projekte` list, so many checks
 * look at both. Cards take part through shared sets: `belegt` holds the claimed ones, `wartende`
 * those that wait for a project or its confirmation. Some cards carry on outside the command's
 * call, and those tests have to poll for the outcome.
 */
#include "shell/projekte.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "aufnahme.h"
#include "buero.h"

namespace zib {

namespace fs = std::filesystem;
namespace {

using nlohmann::json;
using test::Buero;
using test::eintrag;

// Polls up to 500 times with a pause of 10 ms, so a condition that stays false costs at least five
// seconds. It returns as soon as the condition holds, and the check after the loop catches a
// change made during the last pause. The condition runs on the test's own thread and has to take
// the locks it needs itself.
bool warten_bis(const std::function<bool()>& ok) {
    for (int i = 0; i < 500; ++i) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ok();
}

// `dest_a` and `backups` are full card folders, while `folder` is just the part below the
// production. The drive can be found from these by cutting both off the end:
// "/media/RAID/Feature/Ben/Ben_Card 02" without "Ben/Ben_Card 02" and "Feature" leaves
// "/media/RAID".
log::Entry karte_in(std::string production, std::string fp, std::string dest_a, std::string folder,
                    std::vector<std::string> backups = {}) {
    auto e = eintrag(std::move(production), std::move(fp));
    e.dest_a = std::move(dest_a);
    e.folder = std::move(folder);
    e.backups = std::move(backups);
    return e;
}

// ---- the project list -------------------------------------------------

TEST(AlleProjekte, ProductionsOnlyInTheCardLogBecomeProjectsFromTheirNewestEntry) {
    std::vector<config::Projekt> gespeichert{{.name = "Saved", .dest_a = "/media/RAID"}};
    // The older card lies on another drive, so a project built from the wrong entry would show
    // "/media/OLD".
    auto alt = karte_in("Feature", "1", "/media/OLD/Feature/Anna/Anna_Card 01", "Anna/Anna_Card 01");
    alt.started = "2024-04-01 08:00:00";
    auto neu = karte_in("Feature", "2", "/media/RAID/Feature/Ben/Ben_Card 02", "Ben/Ben_Card 02",
                        {"/media/S1/Feature/Ben/Ben_Card 02", "/media/S2/Feature/Ben/Ben_Card 02"});
    neu.started = "2024-05-02 08:00:00";
    // The card folder sits directly below the production, with no folder for a person in between;
    // the drive still has to come out as "/media/T7".
    auto flach = karte_in("Doku", "3", "/media/T7/Doku/Karte 1", "Karte 1");
    flach.dest_b = "/media/T8/Doku/Karte 1";  // an old entry with one backup
    // Here the path is nothing but production and card, so cutting both off leaves an empty drive.
    // The project is listed all the same.
    auto kurz = karte_in("Kurz", "4", "Kurz/A", "Kurz/A");
    // A production made of blanks must not become a project.
    auto leer = karte_in("  ", "5", "/media/RAID/x/y", "y");
    // Its production is already saved, so this card may neither add a second "Saved" nor move the
    // saved one to "/media/ELSE".
    auto gespeicherte_karte = karte_in("Saved", "6", "/media/ELSE/Saved/A/B", "A/B");
    auto klein = karte_in("feature", "7", "/media/RAID/feature/A/B", "A/B");

    // Seven entries give four projects: the blank one and the saved one drop out, and the two
    // "Feature" cards merge. With the saved project in front that makes five. The entry "feature"
    // stands between the two "Feature" cards, so the order also shows that a project takes the
    // place of its last entry, not of its first.
    auto liste = shell::alle_projekte(gespeichert, {alt, klein, neu, flach, kurz, leer, gespeicherte_karte});
    ASSERT_EQ(liste.size(), 5u);
    EXPECT_EQ(liste[0], gespeichert[0]);
    // Newest first: "Kurz" (no drive folder left), "Doku", "Feature", "feature".
    EXPECT_EQ(liste[1].name, "Kurz");
    EXPECT_EQ(liste[1].dest_a, fs::path());
    EXPECT_EQ(liste[2].name, "Doku");
    EXPECT_EQ(liste[2].dest_a, "/media/T7");
    // The old single field `dest_b` is cut down to its drive just as the entries of `backups` are.
    EXPECT_EQ(liste[2].backups, std::vector<fs::path>{"/media/T8"});
    // Comparing the whole struct also covers the fields not named here, which must keep their
    // defaults. The creation time is the start of the newest card, and the folder pattern is read
    // back from "Ben/Ben_Card 02".
    const config::Projekt feature{.name = "Feature",
                                  .dest_a = "/media/RAID",
                                  .backups = {"/media/S1", "/media/S2"},
                                  .benennung = config::Benennung::Operator,
                                  .ordner = "{name}/{name}_Card {card}",
                                  .angelegt = "2024-05-02 08:00:00"};
    EXPECT_EQ(liste[3], feature);
    // The listing compares exactly: a name that differs in case is its own project.
    EXPECT_EQ(liste[4].name, "feature");
}

TEST(Projekte, RowsCountVerifiedCardsAndSortByLatestWorkThenName) {
    config::Config c;
    c.production = "Beta";
    c.projekte = {{.name = "Leer", .dest_a = "/nirgends"},
                  {.name = "Frisch", .dest_a = "/nirgends", .angelegt = "2024-06-01 12:00:00"},
                  {.name = "Beta", .dest_a = "/nirgends"},
                  {.name = "Alpha", .dest_a = "/nirgends"}};
    log::Log l;
    // Alpha has two verified cards of 100 and 50 bytes, which gives 2 cards and 150 bytes. The
    // failed and the running card carry 999 bytes each, so counting either would show at once, and
    // the failed card's July date would lift Alpha to the top. "alpha" is in no saved project and
    // adds the fifth row.
    l.entries = {eintrag("Alpha", "1", {log::Status::Verifiziert}, 100, "2024-05-03 10:00:00"),
                 eintrag("Alpha", "2", {log::Status::Verifiziert}, 50, "2024-05-04 10:00:00"),
                 eintrag("Alpha", "3", log::Status::fehler("kaputt"), 999, "2024-07-01 10:00:00"),
                 eintrag("Alpha", "4", {log::Status::Laeuft}, 999, ""),
                 eintrag("Beta", "5", {log::Status::Verifiziert}, 7, "2024-05-04 10:00:00"),
                 eintrag("alpha", "6", {log::Status::Verifiziert}, 1, "2024-05-09 10:00:00")};
    Buero b(c, l);
    // The folder comes from the Buero, so its path is known only after the app has its settings.
    // It therefore has to be written into the app's own config as well. Alpha becomes the one
    // saved project with a drive folder that can be reached.
    c.projekte[3].dest_a = b.ordner("ALPHA");
    b.app->config.lock()->projekte[3].dest_a = c.projekte[3].dest_a;
    b.flags(true, false);

    auto r = b.rufen("projekte");
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 5u);
    std::vector<std::string> namen;
    for (const auto& z : *r) namen.push_back(z["name"]);
    // "Frisch" has no cards and sorts by its creation; "Alpha" and "Beta"
    // share their latest finish and go by name; no date comes last.
    EXPECT_EQ(namen, (std::vector<std::string>{"Frisch", "alpha", "Alpha", "Beta", "Leer"}));

    const auto& alpha = (*r)[2];
    std::vector<std::string> keys;
    // The order of the keys is checked too. A plain nlohmann::json object would hand them out
    // alphabetically, so the rows have to be of a type that keeps the order of insertion.
    for (const auto& [k, v] : alpha.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "dest_a", "backups", "ordner", "karten", "bytes", "zuletzt",
                                              "aktiv", "erreichbar"}));
    EXPECT_EQ(alpha["karten"], 2);
    EXPECT_EQ(alpha["bytes"], 150);
    EXPECT_EQ(alpha["zuletzt"], "2024-05-04 10:00:00");
    EXPECT_EQ(alpha["erreichbar"], true);
    EXPECT_EQ(alpha["aktiv"], false);
    // Beta is active because it is the production in the settings and a project is open.
    EXPECT_EQ((*r)[3]["aktiv"], true);
    EXPECT_EQ((*r)[3]["erreichbar"], false);
    EXPECT_EQ((*r)[0]["zuletzt"], "2024-06-01 12:00:00");
    EXPECT_EQ((*r)[1]["zuletzt"], "2024-05-09 10:00:00");
    EXPECT_EQ((*r)[4]["zuletzt"], "");

    // The settings still name Beta, but with no project open the name alone must not mark a row as
    // active.
    b.flags(false, false);
    auto zu = b.rufen("projekte");
    for (const auto& z : *zu) EXPECT_EQ(z["aktiv"], false);
}

// ---- failures ---------------------------------------------------------

// Every refusal answers its sentence and leaves settings, card log, files
// and flags as they were.
TEST(Projektbefehle, EveryRefusalAnswersItsSentenceAndChangesNothing) {
    // `vorher` and `args` are functions because they need the Buero of their own case, for
    // instance to get folder paths from it. An empty `satz` means that just the end of the answer
    // is compared.
    struct Fall {
        std::string name;
        std::function<void(Buero&)> vorher;
        std::string befehl;
        std::function<json(Buero&)> args;
        std::string satz;
    };
    // The returned lambda is called long after this one has ended, so it captures copies of both
    // strings; references would dangle by then.
    auto projekt = [](std::string name, std::string ordner = "MAIN") {
        return [name, ordner](Buero& b) {
            return json{{"projekt", {{"name", name}, {"dest_a", b.ordner(ordner).native()}}}};
        };
    };
    auto name = [](std::string n) { return [n](Buero&) { return json{{"name", n}}; }; };
    auto keine = [](Buero&) { return json::object(); };
    auto laeuft = [](Buero& b) { b.karte_laeuft(); };
    auto nichts = [](Buero&) {};

    // Each case breaks one rule. Names are compared without outer blanks and without regard to
    // case when creating, so "  DOKU " collides with "Doku", yet opening and deleting want the
    // exact spelling. A name of 256 bytes is one over the limit of 255.
    const std::vector<Fall> faelle = {
        {"switching while a card runs", laeuft, "projekt_oeffnen", name("Alt"),
         "KARTE is still being backed up – switch projects when it is done"},
        {"opening an unknown project", nichts, "projekt_oeffnen", name("Nirgends"), "Project not found"},
        {"opening with another case", nichts, "projekt_oeffnen", name("doku"), "Project not found"},
        {"creating while a card runs", laeuft, "projekt_anlegen", projekt("Neu"),
         "KARTE is still being backed up – create the project when it is done"},
        {"a blank name", nichts, "projekt_anlegen", projekt(" \t "), "Please name the project"},
        {"a slash", nichts, "projekt_anlegen", projekt("Tag/Nacht"), "Please use a name without / or :"},
        {"a colon", nichts, "projekt_anlegen", projekt("Tag:Nacht"), "Please use a name without / or :"},
        {"a name taken in another case", nichts, "projekt_anlegen", projekt("  DOKU "),
         "A project named “DOKU” already exists"},
        {"a name taken by a card-log production", nichts, "projekt_anlegen", projekt("alt"),
         "A project named “alt” already exists"},
        {"a name that is no folder", nichts, "projekt_anlegen", projekt(".."),
         "Please don't use . or .. as a production name"},
        {"a name longer than a folder name can be", nichts, "projekt_anlegen", projekt(std::string(256, 'x')),
         "Please use a shorter production name – it names a folder on every drive, and a folder name can be at "
         "most 255 bytes long"},
        {"two copies on one disk", nichts, "projekt_anlegen",
         [](Buero& b) {
             // Both folders come from the same Buero and share a disk, although their paths
             // differ.
             return json{{"projekt",
                          {{"name", "Neu"},
                           {"dest_a", b.ordner("MAIN").native()},
                           {"backups", {b.ordner("BACKUP").native()}}}}};
         },
         ""},
        {"deleting while a card runs", laeuft, "projekt_loeschen", name("Doku"),
         "KARTE is still being backed up – delete the project when it is done"},
        {"deleting an unknown project", nichts, "projekt_loeschen", name("DOKU"), "Project not found"},
        {"confirming with no project open", [](Buero& b) { b.flags(false, false); }, "projekt_bestaetigen", keine,
         "Open a project first"},
        {"closing while a card runs", laeuft, "projekt_schliessen", keine,
         "KARTE is still being backed up – go to projects when it is done"},
    };

    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        config::Config c;
        c.production = "Doku";
        c.projekte = {{.name = "Doku", .dest_a = "/nirgends"}};
        log::Log l;
        l.entries = {eintrag("Doku", "1"), eintrag("Alt", "2")};
        Buero b(c, l);
        b.flags(true, true);
        // With the settings on disk beforehand, the comparison of states would also notice a
        // command that rewrites the file before it refuses.
        b.app->config.lock()->save(b.daten / "config.json");
        f.vorher(b);
        auto args = f.args(b);
        // Taken after `vorher` and `args` have run, because both may change flags, claims or
        // folders. An earlier snapshot would blame the command for these changes.
        auto vorher = test::stand(b);
        auto r = b.rufen(f.befehl, args);
        ASSERT_FALSE(r);
        if (f.satz.empty()) {
            EXPECT_TRUE(r.error().ends_with("are on the same disk – every copy needs its own disk")) << r.error();
        } else {
            EXPECT_EQ(r.error(), f.satz);
        }
        EXPECT_EQ(test::stand(b), vorher);
    }
}

// What the project commands wait for, said with the cards' names as their
// tiles name them: a card whose copy or proof runs holds every one of them
// back; a card proven and logged, whose eject or hand-overs still run, holds
// back only the deleting of its own project, and is said to go on where the
// person leaves or changes the project.
TEST(Projektbefehle, OnlyACardsCopyAndProofHoldTheProjectsBackAndTheCardIsNamed) {
    struct Karte {
        std::string quelle;
        std::optional<Arbeit> arbeit;  // none: its job said nothing yet
    };
    // The three states of a card hang on `nachlauf`. Not set means the copy or its proof still
    // runs, a text names the hand-over under way, and an empty text means the card is proven but
    // between two hand-overs. Unset and empty must not be treated alike: the first holds a project
    // switch back, the second does not.
    const Arbeit kopiert{.karte = "Avi · Card 01", .produktion = "Doku"};
    const Arbeit liest{.karte = "Avi · Card 01", .produktion = "Doku", .nachlauf = "Reading the clips of Avi · Card 01"};
    const Arbeit zwischen{.karte = "Avi · Card 01", .produktion = "Doku", .nachlauf = ""};
    const Arbeit mira{.karte = "Mira · Card 02", .produktion = "Doku"};
    struct Fall {
        std::string name;
        std::vector<Karte> karten;
        std::string befehl;
        json args;
        std::string satz;  // the refusal; empty: done
        // The notices expected while the command runs, in their order. A refusal gives none, and
        // neither does a card between two hand-overs, as there is no step to name.
        std::vector<std::string> gesagt;
    };
    const std::string weiter = "Reading the clips of Avi · Card 01 goes on meanwhile";
    // In the case with two cards side by side, the refusal names Mira alone, because Avi's card
    // has got past its proof. A card without an Arbeit counts as still being copied and goes by
    // the last part of its path, here CANON_A.
    const std::vector<Fall> faelle = {
        {"a card that copies", {{"AVCHD", kopiert}}, "projekt_schliessen", json::object(),
         "Avi · Card 01 is still being backed up – go to projects when it is done", {}},
        {"two cards, one not yet named", {{"AVCHD", kopiert}, {"CANON_A", std::nullopt}}, "projekt_oeffnen",
         {{"name", "Alt"}}, "Avi · Card 01 and CANON_A are still being backed up – switch projects when they are done",
         {}},
        {"a copy beside a card reading its clips", {{"AVCHD", liest}, {"MIRA", mira}}, "projekt_anlegen",
         {{"projekt", {{"name", "Neu"}, {"dest_a", "/nirgends"}}}},
         "Mira · Card 02 is still being backed up – create the project when it is done", {}},
        {"going to the projects while its clips are read", {{"AVCHD", liest}}, "projekt_schliessen",
         json::object(), "", {weiter}},
        {"switching while its clips are read", {{"AVCHD", liest}}, "projekt_oeffnen", {{"name", "Alt"}}, "",
         {weiter}},
        {"going to the projects between two hand-overs", {{"AVCHD", zwischen}}, "projekt_schliessen",
         json::object(), "", {}},
        {"deleting another project while its clips are read", {{"AVCHD", liest}}, "projekt_loeschen",
         {{"name", "Alt"}}, "", {}},
        {"deleting its own project while its clips are read", {{"AVCHD", liest}}, "projekt_loeschen",
         {{"name", "Doku"}}, "Reading the clips of Avi · Card 01 – delete the project when it is done", {}},
        {"deleting its own project between two hand-overs", {{"AVCHD", zwischen}}, "projekt_loeschen",
         {{"name", "Doku"}}, "Finishing Avi · Card 01 – delete the project when it is done", {}},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        config::Config c;
        c.production = "Doku";
        c.projekte = {{.name = "Doku", .dest_a = "/nirgends"}};
        log::Log l;
        l.entries = {eintrag("Doku", "1"), eintrag("Alt", "2")};
        Buero b(c, l);
        b.flags(true, true);
        b.app->config.lock()->save(b.daten / "config.json");
        for (const auto& k : f.karten) {
            // The claim alone makes a card count as busy; the Arbeit added below supplies its name
            // and state. Each lock is held just for its own statement, so it is free again when
            // the command runs.
            b.app->belegt.lock()->insert(b.t / k.quelle);
            if (k.arbeit) (*kartenjobs(*b.app).arbeiten.lock())[b.t / k.quelle] = *k.arbeit;
        }
        // Set up after the preparation and right before the command, so that what it records
        // belongs to the command.
        test::Aufnahme aufnahme;
        auto vorher = test::stand(b);
        auto r = b.rufen(f.befehl, f.args);
        if (!f.satz.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), f.satz);
            EXPECT_EQ(test::stand(b), vorher);
        } else {
            EXPECT_TRUE(r) << r.error();
        }
        std::vector<std::string> gesagt;
        for (const auto& n : aufnahme.von("notice")) {
            // `value` gives an empty string for a missing key, so a notice without its card fails
            // the comparison instead of reading a key that is not there.
            EXPECT_EQ(n.value("karte", ""), "Avi · Card 01") << n;
            EXPECT_FALSE(n.contains("art")) << n;
            gesagt.push_back(n["message"]);
        }
        EXPECT_EQ(gesagt, f.gesagt);
    }
}

// ---- opening ----------------------------------------------------------

TEST(Projektbefehle, OpeningACardLogProjectSavesItAndLeavesItUnconfirmed) {
    config::Config c;
    c.production = "Doku";
    c.dest_a = "/media/T7";
    c.projekte = {{.name = "Doku", .dest_a = "/media/T7"}};
    log::Log l;
    l.entries = {karte_in("Feature", "1", "/media/RAID/Feature/Anna/Anna_Card 01", "Anna/Anna_Card 01",
                          {"/media/S1/Feature/Anna/Anna_Card 01"})};
    Buero b(c, l);
    b.flags(true, true);
    // Changes the top-level field alone; the entry in `projekte` still says "/media/T7". Switching
    // overwrites the top-level fields, so without storing them first this change would be lost.
    b.app->config.lock()->dest_a = "/media/T7b";  // the open project's change is stored first

    ASSERT_TRUE(b.rufen("projekt_oeffnen", {{"name", "Feature"}}));
    auto cfg = b.app->config.kopie();
    EXPECT_EQ(cfg.production, "Feature");
    // The settings come from the single card in the log: cutting "Feature/Anna/Anna_Card 01" off
    // its paths leaves the main drive and "/media/S1", and the folder pattern comes from the rest.
    EXPECT_EQ(cfg.dest_a, "/media/RAID");
    EXPECT_EQ(cfg.backups, std::vector<fs::path>{"/media/S1"});
    EXPECT_EQ(cfg.ordner, "{name}/{name}_Card {card}");
    EXPECT_EQ(cfg.benennung, config::Benennung::Operator);
    ASSERT_EQ(cfg.projekte.size(), 2u);
    EXPECT_EQ(cfg.projekte[0].dest_a, "/media/T7b");
    EXPECT_EQ(cfg.projekte[1].name, "Feature");
    // Stored the way the open project is stored: without a creation time.
    EXPECT_EQ(cfg.projekte[1].angelegt, "");
    EXPECT_EQ(config::Config::load(b.daten / "config.json"), cfg);
    EXPECT_TRUE(*b.app->projekt_offen.lock());
    EXPECT_FALSE(*b.app->bestaetigt.lock());
}

TEST(Projektbefehle, OpeningTheOpenProjectWhileACardRunsMakesItUnconfirmedAgain) {
    config::Config c;
    c.production = "Doku";
    c.projekte = {{.name = "Doku", .dest_a = "/nirgends"}};
    Buero b(c);
    b.flags(true, true);
    // A running card blocks a switch to another project, but choosing the project that is already
    // open is no switch. It succeeds and just takes the confirmation back.
    b.karte_laeuft();
    ASSERT_TRUE(b.rufen("projekt_oeffnen", {{"name", "Doku"}}));
    EXPECT_TRUE(*b.app->projekt_offen.lock());
    EXPECT_FALSE(*b.app->bestaetigt.lock());
}

TEST(Projektbefehle, OpeningStartsTheCardsThatWaitedForAProject) {
    config::Config c;
    c.projekte = {{.name = "Doku", .dest_a = "/nirgends"}};
    Buero b(c);
    test::Aufnahme aufnahme;
    const fs::path karte = b.ordner("A001");
    // A waiting card stands in both sets: the claim keeps it taken, and `wartende` marks it as one
    // to start again once a project is open.
    b.app->belegt.lock()->insert(karte);
    kartenjobs(*b.app).wartende.lock()->insert(karte);

    ASSERT_TRUE(b.rufen("projekt_oeffnen", {{"name", "Doku"}}));
    // The card runs again and now waits for the confirmation, still claimed.
    ASSERT_TRUE(warten_bis([&] { return !aufnahme.karten("choose").empty(); }));
    EXPECT_EQ(aufnahme.karten("choose")[0]["message"], "Waiting – confirm the project settings");
    EXPECT_TRUE(b.app->belegt.lock()->contains(karte));
    // Polled on its own, because the card may send its message before it has entered itself among
    // the waiting ones again.
    EXPECT_TRUE(warten_bis([&] { return kartenjobs(*b.app).wartende.lock()->contains(karte); }));
}

// ---- creating ---------------------------------------------------------

TEST(Projektbefehle, CreatingStoresTheTrimmedProjectLearnsItsDrivesAndOpensItUnconfirmed) {
    config::Config c;
    c.production = "Doku";
    c.dest_a = "/media/T7";
    c.projekte = {{.name = "Doku", .dest_a = "/media/T7"}};
    Buero b(c);
    b.flags(true, true);
    const fs::path main = b.ordner("MAIN");
    // A made-up drive list with known identities. To pass it in, the test calls the function
    // directly instead of going through `rufen`.
    auto lw = test::laufwerke({{main, "uuid-main"}});

    // The request also carries fields that a caller may not decide: its creation time and its
    // drive identities have to be replaced by fresh ones. The blank backup must vanish, not become
    // an empty path.
    json p = {{"name", "  Neuer Film  "},
              {"dest_a", main.native()},
              {"backups", {""}},
              {"benennung", "camera"},
              {"ordner", "{project}/{name}/{card}"},
              {"angelegt", "1999-01-01 00:00:00"},
              {"kennungen", {{"/alt", "x"}}},
              {"notiz", "Hallo"}};
    auto r = shell::projekt_anlegen(b.app, {{"projekt", p}}, lw);
    ASSERT_TRUE(r) << r.error();

    auto cfg = b.app->config.kopie();
    EXPECT_EQ(cfg.production, "Neuer Film");
    EXPECT_EQ(cfg.dest_a, main);
    EXPECT_TRUE(cfg.backups.empty());
    EXPECT_EQ(cfg.benennung, config::Benennung::Camera);
    EXPECT_EQ(cfg.ordner, "{project}/{name}/{card}");
    EXPECT_EQ(cfg.bericht_notiz, "Hallo");
    EXPECT_EQ(cfg.kennungen, (std::map<std::string, std::string>{{main.native(), "uuid-main"}}));
    ASSERT_EQ(cfg.projekte.size(), 2u);
    EXPECT_EQ(cfg.projekte[0].name, "Doku");
    const auto& neu = cfg.projekte[1];
    EXPECT_EQ(neu.name, "Neuer Film");
    // The time is that of the test run, so just its form can be compared; the next check makes
    // sure it is not the one sent along.
    EXPECT_TRUE(std::regex_match(neu.angelegt, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << neu.angelegt;
    EXPECT_NE(neu.angelegt, "1999-01-01 00:00:00");
    EXPECT_EQ(neu.kennungen, cfg.kennungen);
    EXPECT_EQ(config::Config::load(b.daten / "config.json"), cfg);
    EXPECT_TRUE(*b.app->projekt_offen.lock());
    EXPECT_FALSE(*b.app->bestaetigt.lock());
}

TEST(Projektbefehle, CreatingAProjectThatDoesNotValidateLeavesTheOpenOneOpen) {
    config::Config c;
    c.production = "Doku";
    c.projekte = {{.name = "Doku", .dest_a = "/nirgends"}};
    Buero b(c);
    b.flags(true, true);
    auto vorher = test::stand(b);
    // The name is fine and the drive folder does not exist, so the refusal comes from checking the
    // settings. That check has to be over before the open project is touched, or the app would be
    // left in a half-made one.
    auto r = b.rufen("projekt_anlegen", {{"projekt", {{"name", "Neu"}, {"dest_a", (b.t / "fehlt").native()}}}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (b.t / "fehlt").native() + " is not reachable");
    EXPECT_EQ(test::stand(b), vorher);
}

// ---- deleting ---------------------------------------------------------

TEST(Projektbefehle, DeletingTheOpenProjectClosesItAndDropsOnlyItsRecords) {
    config::Config c;
    // The blanks around the name must not hide that this is the open project; an untrimmed
    // comparison would delete it from the list and leave it open.
    c.production = " Doku ";
    c.projekte = {{.name = "Doku", .dest_a = "/nirgends"}, {.name = "Feature", .dest_a = "/nirgends"}};
    log::Log l;
    // Records 1 and 4 go. Record 3 stays, because "doku" is a project of its own.
    l.entries = {eintrag("Doku", "1"), eintrag("Feature", "2"), eintrag("doku", "3"), eintrag("Doku", "4")};
    Buero b(c, l);
    b.flags(true, true);
    const fs::path kartenordner = b.ordner("MAIN/Doku/Anna/Anna_Card 01");
    test::schreiben(kartenordner / "clip.mov", "x");

    ASSERT_TRUE(b.rufen("projekt_loeschen", {{"name", "Doku"}}));
    EXPECT_FALSE(*b.app->projekt_offen.lock());
    // Deleting clears the open flag and leaves the confirmed flag as it was set above, unlike
    // closing, which clears both.
    EXPECT_TRUE(*b.app->bestaetigt.lock());
    auto cfg = b.app->config.kopie();
    EXPECT_EQ(cfg.production, "");
    ASSERT_EQ(cfg.projekte.size(), 1u);
    EXPECT_EQ(cfg.projekte[0].name, "Feature");
    auto log = b.app->log.kopie();
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_EQ(log.entries[0].fingerprint, "2");
    EXPECT_EQ(log.entries[1].fingerprint, "3");
    EXPECT_EQ(config::Config::load(b.daten / "config.json"), cfg);
    EXPECT_EQ(log::Log::load(b.daten / "log.json"), log);
    // Deleting takes away settings and records; the copied clips on the drive must survive it.
    EXPECT_EQ(test::lesen(kartenordner / "clip.mov"), "x");
}

TEST(Projektbefehle, DeletingAProjectThatDiffersFromTheOpenOneOnlyInCaseKeepsItOpen) {
    config::Config c;
    c.production = "Doku";
    c.projekte = {{.name = "Doku", .dest_a = "/nirgends"}};
    log::Log l;
    // "DOKU" exists in the card log alone. Deleting it removes record 1, while the saved and open
    // "Doku" keeps its entry, its record and its open state.
    l.entries = {eintrag("DOKU", "1"), eintrag("Doku", "2")};
    Buero b(c, l);
    b.flags(true, false);
    ASSERT_TRUE(b.rufen("projekt_loeschen", {{"name", "DOKU"}}));
    EXPECT_TRUE(*b.app->projekt_offen.lock());
    EXPECT_EQ(b.app->config.lock()->production, "Doku");
    EXPECT_EQ(b.app->config.lock()->projekte.size(), 1u);
    auto log = b.app->log.kopie();
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].production, "Doku");
}

// ---- confirming, closing, cancelling ----------------------------------

TEST(Projektbefehle, ConfirmingKeepsRememberedDrivesAndLearnsMissingOnes) {
    Buero b;
    const fs::path main = b.ordner("MAIN");
    {
        // The block ends the lock on the config before the command below needs it.
        auto cfg = b.app->config.lock();
        cfg->production = "Doku";
        cfg->dest_a = main;
        cfg->kennungen = {{main.native(), "uuid-alt"}, {"/frueher", "uuid-weg"}};
    }
    b.flags(true, false);
    // The remembered identity is not asked again and stays; the former
    // destination's goes.
    auto r = shell::projekt_bestaetigen(b.app, json::object(), test::laufwerke({{main, "uuid-alt"}}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(*b.app->bestaetigt.lock());
    auto cfg = b.app->config.kopie();
    EXPECT_EQ(cfg.kennungen, (std::map<std::string, std::string>{{main.native(), "uuid-alt"}}));
    // The list was empty before: confirming also stores the open project there, with the same
    // drive identities as the top-level fields.
    ASSERT_EQ(cfg.projekte.size(), 1u);
    EXPECT_EQ(cfg.projekte[0].name, "Doku");
    EXPECT_EQ(cfg.projekte[0].kennungen, cfg.kennungen);
    EXPECT_EQ(config::Config::load(b.daten / "config.json"), cfg);

    // With nothing remembered for the main drive, confirming again has to look it up, and this
    // time the drive list answers "uuid-neu".
    b.app->config.lock()->kennungen.clear();
    ASSERT_TRUE(shell::projekt_bestaetigen(b.app, json::object(), test::laufwerke({{main, "uuid-neu"}})));
    EXPECT_EQ(b.app->config.lock()->kennungen,
              (std::map<std::string, std::string>{{main.native(), "uuid-neu"}}));
}

TEST(Projektbefehle, ConfirmingStartsTheCardsThatWaited) {
    Buero b;
    const fs::path main = b.ordner("MAIN");
    {
        auto cfg = b.app->config.lock();
        cfg->production = "Doku";
        cfg->dest_a = main;
    }
    b.flags(true, false);
    test::Aufnahme aufnahme;
    // A folder inside the production folder: once started it stops at once,
    // refusing to copy a folder onto itself, and lets go of its claim.
    const fs::path quelle = b.ordner("MAIN/Doku/drinnen");
    b.app->belegt.lock()->insert(quelle);
    kartenjobs(*b.app).wartende.lock()->insert(quelle);
    (*kartenjobs(*b.app).quellarten.lock())[quelle] = quelle::Art::ordner;

    ASSERT_TRUE(b.rufen("projekt_bestaetigen"));
    // The card leaves the waiting set before the command returns, so this needs no polling. Its
    // claim is given back later, when the started card has stopped, hence the wait below.
    EXPECT_TRUE(kartenjobs(*b.app).wartende.lock()->empty());
    ASSERT_TRUE(warten_bis([&] { return !b.app->belegt.lock()->contains(quelle); }));
    // Read without another wait: the test relies on the card reporting its error before it gives
    // up its claim.
    auto fehler = aufnahme.karten("error");
    ASSERT_FALSE(fehler.empty());
    EXPECT_EQ(fehler[0]["volume"], "drinnen");
}

TEST(Projektbefehle, ConfirmingSettingsThatDoNotValidateAnswersTheirProblem) {
    Buero b;
    // A name without a main drive is enough to fail the check. The project has to stay open and
    // unconfirmed.
    b.app->config.lock()->production = "Doku";
    b.flags(true, false);
    auto vorher = test::stand(b);
    auto r = b.rufen("projekt_bestaetigen");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Please choose a main drive");
    EXPECT_EQ(test::stand(b), vorher);
}

TEST(Projektbefehle, ClosingKeepsTheSettingsAndSavesNothing) {
    config::Config c;
    c.production = "Doku";
    Buero b(c);
    b.flags(true, true);
    // A card that only waits for a project does not hold the close up.
    b.app->belegt.lock()->insert("/media/A001");
    // Without this entry the claim above would count as a card being copied, and closing would be
    // refused.
    kartenjobs(*b.app).wartende.lock()->insert("/media/A001");
    ASSERT_TRUE(b.rufen("projekt_schliessen"));
    EXPECT_FALSE(*b.app->projekt_offen.lock());
    EXPECT_FALSE(*b.app->bestaetigt.lock());
    EXPECT_EQ(b.app->config.kopie(), c);
    // Nothing was saved before the command, so any file in the data folder would have been written
    // by closing.
    EXPECT_TRUE(fs::is_empty(b.daten));
}

TEST(Projektbefehle, CancellingTheProjectChoiceReleasesOnlyTheWaitingCards) {
    Buero b;
    test::Aufnahme aufnahme;
    // A and B wait, while C is claimed without waiting and so counts as being worked on. The
    // claims carry over through all the steps below.
    b.app->belegt.lock()->insert({"/media/A001", "/media/B001", "/media/C001"});
    kartenjobs(*b.app).wartende.lock()->insert({"/media/A001", "/media/B001"});
    // With no project open, every waiting card goes, even though none is listed in
    // `projektfragen`. C keeps its claim.
    ASSERT_TRUE(b.rufen("projektwahl_abbrechen"));
    EXPECT_TRUE(kartenjobs(*b.app).wartende.lock()->empty());
    EXPECT_EQ(test::sortiert(*b.app->belegt.lock()), std::vector<std::string>{"/media/C001"});
    EXPECT_TRUE(aufnahme.ereignisse.empty());

    // With nobody waiting, a second cancel still succeeds and changes nothing.
    auto vorher = test::stand(b);
    ASSERT_TRUE(b.rufen("projektwahl_abbrechen"));
    EXPECT_EQ(test::stand(b), vorher);

    // With a project open (zib opened it for a card that resumes in it), a
    // card that waits for its confirmation is its own and stays; only the
    // card asked which project it belongs to goes.
    b.flags(true, false);
    b.app->belegt.lock()->insert({"/media/A001", "/media/B001"});
    kartenjobs(*b.app).wartende.lock()->insert({"/media/A001", "/media/B001"});
    kartenjobs(*b.app).projektfragen.lock()->insert("/media/B001");
    ASSERT_TRUE(b.rufen("projektwahl_abbrechen"));
    EXPECT_EQ(test::sortiert(*kartenjobs(*b.app).wartende.lock()), std::vector<std::string>{"/media/A001"});
    EXPECT_TRUE(kartenjobs(*b.app).projektfragen.lock()->empty());
    EXPECT_EQ(test::sortiert(*b.app->belegt.lock()), (std::vector<std::string>{"/media/A001", "/media/C001"}));
    EXPECT_TRUE(aufnahme.ereignisse.empty());

    // "Later" for one card whose copy broke off in another project: that
    // card alone goes, named as the page knows it; the others keep waiting,
    // asked or not.
    b.app->belegt.lock()->insert({"/media/B001", "/media/D001"});
    kartenjobs(*b.app).wartende.lock()->insert({"/media/B001", "/media/D001"});
    kartenjobs(*b.app).projektfragen.lock()->insert("/media/B001");
    // D is not listed in `projektfragen` and B is, so naming a card overrides the rule of the step
    // before: D goes and B stays.
    ASSERT_TRUE(b.rufen("projektwahl_abbrechen", {{"karte", "/media/D001"}}));
    EXPECT_EQ(test::sortiert(*kartenjobs(*b.app).wartende.lock()),
              (std::vector<std::string>{"/media/A001", "/media/B001"}));
    EXPECT_EQ(test::sortiert(*kartenjobs(*b.app).projektfragen.lock()), std::vector<std::string>{"/media/B001"});
    EXPECT_EQ(test::sortiert(*b.app->belegt.lock()),
              (std::vector<std::string>{"/media/A001", "/media/B001", "/media/C001"}));
    // A card that no longer waits (C is being worked on) is not let go.
    ASSERT_TRUE(b.rufen("projektwahl_abbrechen", {{"karte", "/media/C001"}}));
    EXPECT_EQ(test::sortiert(*b.app->belegt.lock()),
              (std::vector<std::string>{"/media/A001", "/media/B001", "/media/C001"}));
    EXPECT_TRUE(aufnahme.ereignisse.empty());
}

}  // namespace
}  // namespace zib
