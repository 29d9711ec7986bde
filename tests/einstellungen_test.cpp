/*
 * Runs shell::set_config against an app with a known stored config, then compares the config in
 * memory and the config.json on disk. A SetConfig test builds a Drawer, sets the project flags
 * where it needs them, and sends a payload that differs from the stored values, with a drive table
 * that decides which id a path has. The switches are taken with or without an open project;
 * destinations, naming, folder pattern and note only with one; production, companion, ids and the
 * project list never come from the payload. Refusals are proved by equal snapshots before and
 * after. The MitteilungTest cases call a command by name and watch the notification sink.
 */
#include "shell/einstellungen.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "aufnahme.h"
#include "buero.h"
#include "platform/ausgang.h"

namespace zib {

namespace fs = std::filesystem;
namespace {

using nlohmann::json;
using pruefsumme::Algo;
using test::Buero;

// The project "Doku" on MAIN, remembered on its drive, with a saved project
// and the companion paired.
struct Drawer : Buero {
    // A member initialiser may call ordner() because the Buero base is fully constructed before
    // the members.
    fs::path main = ordner("MAIN");
    // Kept beside the app's own copy so that a test can still compare with the values from before
    // the command.
    config::Config alt;

    Drawer() {
        alt.production = "Doku";
        alt.dest_a = main;
        alt.ordner = "{name}/{card}";
        alt.bericht_notiz = "alt";
        alt.companion = true;
        alt.kennungen = {{main.native(), "uuid-main"}};
        // Comes after the fields are filled, since the saved project is made from them.
        alt.projekt_merken();
        *app->config.lock() = alt;
    }
    // What the page sends: everything changed.
    json gesendet(const fs::path& dest_a) {
        config::Config c;
        c.production = "Anderes";
        c.dest_a = dest_a;
        c.backups = {};
        c.benennung = config::Benennung::Camera;
        c.ordner = "{project}/{name}_{card}";
        c.bericht_notiz = "neu";
        c.companion = false;
        // Foreign ids and a foreign project: if the command took either from the page, the
        // comparisons of kennungen and projekte would fail.
        c.kennungen = {{"/irgendwo", "x"}};
        c.projekte = {{.name = "Fremd", .dest_a = "/x"}};
        c.final_cut = true;
        c.sync = false;
        c.notifications = true;
        c.schnitt_xml = true;
        c.ton_sync = false;
        c.frameio = true;
        c.auswerfen = true;
        c.sha256 = true;
        // Neither sorted nor free of repeats, so a save that tidied the list would be noticed.
        c.pruefsummen = {Algo::xxh64, Algo::md5, Algo::md5};
        c.bericht_logo = "/logo.png";
        return {{"cfg", json(config::to_json(c))}};
    }
};

void switches_wie_gesendet(const config::Config& c) {
    EXPECT_TRUE(c.final_cut);
    EXPECT_FALSE(c.sync);
    EXPECT_TRUE(c.notifications);
    EXPECT_TRUE(c.schnitt_xml);
    EXPECT_FALSE(c.ton_sync);
    EXPECT_TRUE(c.frameio);
    EXPECT_TRUE(c.auswerfen);
    EXPECT_TRUE(c.sha256);
    // Stored as sent, repeats and order included.
    EXPECT_EQ(c.pruefsummen, (std::vector<Algo>{Algo::xxh64, Algo::md5, Algo::md5}));
    EXPECT_EQ(c.bericht_logo, "/logo.png");
}

TEST(SetConfig, WithNoProjectOpenOnlyTheSwitchesChangeAndNothingIsChecked) {
    Drawer d;
    // Destinations that would never validate: no check runs.
    auto r = shell::set_config(d.app, d.gesendet(d.t / "fehlt"), test::laufwerke());
    ASSERT_TRUE(r) << r.error();
    auto c = d.app->config.kopie();
    switches_wie_gesendet(c);
    EXPECT_EQ(c.production, "Doku");
    EXPECT_EQ(c.dest_a, d.main);
    EXPECT_TRUE(c.backups.empty());
    // Drawer never sets benennung, so Operator is the default surviving the Camera that was sent.
    EXPECT_EQ(c.benennung, config::Benennung::Operator);
    EXPECT_EQ(c.ordner, "{name}/{card}");
    EXPECT_EQ(c.bericht_notiz, "alt");
    EXPECT_TRUE(c.companion);
    EXPECT_EQ(c.kennungen, d.alt.kennungen);
    EXPECT_EQ(c.projekte, d.alt.projekte);
    // Read back from disk, because the copy in memory would look right even if nothing had been
    // saved.
    EXPECT_EQ(config::Config::load(d.daten / "config.json").final_cut, true);
    EXPECT_FALSE(*d.app->bestaetigt.lock());
}

TEST(SetConfig, WithAProjectOpenTheDestinationsChangeAndTheirDrivesAreLearned) {
    Drawer d;
    d.flags(true, true);
    const fs::path neu = d.ordner("NEU");
    // Only NEU has an id in this table; MAIN's can therefore not be learned again.
    auto r = shell::set_config(d.app, d.gesendet(neu), test::laufwerke({{neu, "uuid-neu"}}));
    ASSERT_TRUE(r) << r.error();
    auto c = d.app->config.kopie();
    switches_wie_gesendet(c);
    // The payload says "Anderes": even with a project open, its name is not changed here.
    EXPECT_EQ(c.production, "Doku");
    EXPECT_EQ(c.dest_a, neu);
    EXPECT_EQ(c.benennung, config::Benennung::Camera);
    EXPECT_EQ(c.ordner, "{project}/{name}_{card}");
    EXPECT_EQ(c.bericht_notiz, "neu");
    // The former destination's identity is dropped, the new one's learned.
    EXPECT_EQ(c.kennungen, (std::map<std::string, std::string>{{neu.native(), "uuid-neu"}}));
    // The saved "Doku" entry is updated in place: still one entry, and the "Fremd" that was sent
    // is not added.
    ASSERT_EQ(c.projekte.size(), 1u);
    EXPECT_EQ(c.projekte[0].dest_a, neu);
    EXPECT_EQ(c.projekte[0].notiz, "neu");
    EXPECT_TRUE(c.companion);
    EXPECT_EQ(config::Config::load(d.daten / "config.json").dest_a, neu);
    // A confirmed project stays confirmed.
    EXPECT_TRUE(*d.app->bestaetigt.lock());
}

TEST(SetConfig, DestinationsThatDoNotValidateChangeNothing) {
    Drawer d;
    d.flags(true, false);
    auto args = d.gesendet(d.main);
    // BACKUP lies beside MAIN in the test's own folder, so both count as one disk and the pair is
    // refused.
    args["cfg"]["backups"] = {d.ordner("BACKUP").native()};
    // Taken after flags() and ordner() have done their work, so that a difference can only come
    // from the command.
    auto vorher = test::stand(d);
    auto r = shell::set_config(d.app, args, test::laufwerke({{d.main, "uuid-main"}}));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().ends_with("are on the same disk – every copy needs its own disk")) << r.error();
    EXPECT_EQ(test::stand(d), vorher);
}

TEST(SetConfig, AProductionNameTooLongForAFolderIsRefusedOnSave) {
    Drawer d;
    // One byte over the limit of 255. It is set in the stored config because the production in the
    // payload is ignored.
    d.app->config.lock()->production = std::string(256, 'x');
    d.flags(true, true);
    auto vorher = test::stand(d);
    auto r = shell::set_config(d.app, d.gesendet(d.main), test::laufwerke({{d.main, "uuid-main"}}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "Please use a shorter production name – it names a folder on every drive, and a folder name can be at "
              "most 255 bytes long");
    EXPECT_EQ(test::stand(d), vorher);
}

// Pairing runs beside the command and switches the companion on while the
// drawer's settings are checked; the save must not switch it off again.
TEST(SetConfig, KeepsACompanionSwitchThatPairingSetMeanwhile) {
    Drawer d;
    d.app->config.lock()->companion = false;
    d.flags(true, false);
    config::Laufwerke lw = test::laufwerke();
    // The id lookup serves as the moment in the middle of the command: it runs after the payload
    // was built with companion off and before the save. It takes the config lock itself, so
    // set_config must not hold that lock while it asks for ids.
    lw.kennung = [&](const fs::path&) -> std::optional<std::string> {
        d.app->config.lock()->companion = true;
        return "uuid-main";
    };
    auto r = shell::set_config(d.app, d.gesendet(d.main), lw);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(d.app->config.lock()->companion);
    EXPECT_TRUE(config::Config::load(d.daten / "config.json").companion);
}

TEST(MitteilungTest, ShowsTheSampleWhateverTheSettingSays) {
    Buero b;
    b.app->config.lock()->notifications = false;
    // Has to exist before the call, as it records the notifications and events sent from then on.
    test::Aufnahme aufnahme;
    auto r = b.rufen("mitteilung_test");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, nullptr);
    ASSERT_EQ(aufnahme.mitteilungen.size(), 1u);
    EXPECT_EQ(aufnahme.mitteilungen[0],
              std::make_pair(std::string("Notifications are on"),
                             std::string("zib will let you know when cards are verified or need attention.")));
    EXPECT_TRUE(aufnahme.ereignisse.empty());
}

TEST(MitteilungTest, AnswersTheNotificationServicesComplaint) {
    Buero b;
    platform::mitteilung_senke_setzen(
        [](const std::string&, const std::string&) { throw std::runtime_error("No notification daemon is running"); });
    auto r = b.rufen("mitteilung_test");
    // Reset before the assertions: ASSERT_FALSE leaves the test at once, and the throwing sink
    // would stay set for the tests that follow.
    platform::mitteilung_senke_setzen({});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No notification daemon is running");
}

}  // namespace
}  // namespace zib
