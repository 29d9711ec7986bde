/*
 * Pins down how Config reads and writes config.json, parses command arguments, switches projects
 * and remembers drive identifiers. The file tests put JSON text into a temporary directory, load
 * it, compare the resulting fields and, for round trips, save and compare the bytes. Loading
 * tolerates bad input by falling back to the defaults and also migrates old keys, while the
 * command parsers report an error and migrate nothing. The project and drive tests work in memory,
 * where the active settings and the matching entry in projekte have to stay in step.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "hilfen.h"
#include "python_json.h"
#include "state/config.h"

namespace zib {
namespace {

using config::Benennung;
using config::Config;
using config::Projekt;
using pruefsumme::Algo;
using test::TempDir;
namespace fs = std::filesystem;

// Every key set, in the order and layout config.json is written in.
const std::string voll = R"({
  "production": "Nordlicht – Teil 2",
  "dest_a": "/media/dit/RAID A",
  "backups": [
    "/media/dit/Shuttle 1",
    "/media/dit/Shuttle 2"
  ],
  "final_cut": true,
  "sync": false,
  "notifications": true,
  "schnitt_xml": true,
  "ton_sync": false,
  "frameio": true,
  "auswerfen": true,
  "sha256": false,
  "pruefsummen": [
    "md5",
    "xxh128",
    "c4"
  ],
  "companion": true,
  "benennung": "camera",
  "projekte": [
    {
      "name": "Alt",
      "dest_a": "/media/dit/Alt",
      "backups": [],
      "benennung": "operator",
      "ordner": "{date}/{name}_{card}",
      "angelegt": "2024-03-01 08:15:00",
      "kennungen": {},
      "notiz": ""
    },
    {
      "name": "Nordlicht – Teil 2",
      "dest_a": "/media/dit/RAID A",
      "backups": [
        "/media/dit/Shuttle 1",
        "/media/dit/Shuttle 2"
      ],
      "benennung": "camera",
      "ordner": "{name}/{name}_Card {card}",
      "angelegt": "",
      "kennungen": {
        "/media/dit/RAID A": "1111-AAAA",
        "/media/dit/Shuttle 1": "2222-BBBB"
      },
      "notiz": "Zeile 1\nZeile \"2\""
    }
  ],
  "ordner": "{name}/{name}_Card {card}",
  "kennungen": {
    "/media/dit/RAID A": "1111-AAAA",
    "/media/dit/Shuttle 1": "2222-BBBB"
  },
  "bericht_logo": "/home/dit/logo.png",
  "bericht_notiz": "Zeile 1\nZeile \"2\""
})";

// The directory object lives only until the return, so this suits cases that need just the loaded
// values. Tests that look at the file afterwards keep a TempDir of their own.
Config laden_aus(const std::string& text) {
    TempDir t;
    test::schreiben(t / "config.json", text);
    return Config::load(t / "config.json");
}

TEST(ConfigDatei, RoundTripByteForByte) {
    // The fixture is compared only when a reference layout is returned. Without one this check is
    // skipped and the rest of the test still runs.
    if (auto ref = test::python_layout(voll)) {
        ASSERT_EQ(*ref, voll) << "the fixture itself is not in the reference layout";
    }
    TempDir t;
    test::schreiben(t / "config.json", voll);
    Config c = Config::load(t / "config.json");
    EXPECT_EQ(c.production, "Nordlicht – Teil 2");
    EXPECT_EQ(c.benennung, Benennung::Camera);
    EXPECT_EQ(c.pruefsummen, (std::vector<Algo>{Algo::md5, Algo::xxh128, Algo::c4}));
    // The active production already has an entry in the list, so loading must not append a third
    // one. That entry also repeats the active values, which lets the saved text match the fixture.
    ASSERT_EQ(c.projekte.size(), 2u);
    EXPECT_EQ(c.projekte[0].angelegt, "2024-03-01 08:15:00");
    c.save(t / "config.json");
    EXPECT_EQ(test::lesen(t / "config.json"), voll);
    // Reads back what save itself wrote, so a change that creeps in only on the second pass shows
    // up too.
    Config::load(t / "config.json").save(t / "config.json");
    EXPECT_EQ(test::lesen(t / "config.json"), voll);
    EXPECT_FALSE(fs::exists(t / "config.json.tmp"));
}

TEST(ConfigDatei, DefaultsOnSave) {
    TempDir t;
    Config{}.save(t / "config.json");
    const std::string text = test::lesen(t / "config.json");
    // The brace and the first two entries take exactly 36 characters, so this fixes the key order
    // and the two-space indent at once.
    EXPECT_EQ(text.substr(0, 36), "{\n  \"production\": \"\",\n  \"dest_a\": \"\"");
    EXPECT_NE(text.find("\"sync\": true"), std::string::npos);
    EXPECT_NE(text.find("\"ordner\": \"{name}/{name}_Card {card}\""), std::string::npos);
    // The struct still has a dest_b field, but it is for reading old input only and must not reach
    // the file.
    EXPECT_EQ(text.find("dest_b"), std::string::npos);
    EXPECT_EQ(Config::load(t / "config.json"), Config{});
}

// A file that can't be accepted gives the complete defaults, not the part that was readable. In
// the case without dest_a, the valid production "A" is dropped as well. Accepted files fill in
// missing keys and are migrated, which the later cases check field by field.
TEST(ConfigDatei, ReadingAndMigrations) {
    const Config standard;
    struct Fall {
        std::string name;
        std::string text;
        std::function<void(const Config&)> pruefen;
    };
    // Compares whole objects, so a single value that slipped through from a rejected file fails
    // the case.
    auto ist_standard = [&](const Config& c) { EXPECT_EQ(c, standard); };
    const std::vector<Fall> faelle = {
        {"empty file", "", ist_standard},
        {"white space only", " \n\t ", ist_standard},
        {"empty object", "{}", ist_standard},
        {"without dest_a", R"({"production": "A"})", ist_standard},
        {"project without name", R"({"production": "", "dest_a": "", "projekte": [{"dest_a": "/x"}]})", ist_standard},
        {"repeated key", R"({"production": "A", "dest_a": "/a", "sync": true, "sync": false})", ist_standard},
        {"flag null", R"({"production": "", "dest_a": "", "sync": null})", ist_standard},
        {"unknown scheme", R"({"production": "", "dest_a": "", "benennung": "kamera"})", ist_standard},
        {"unknown checksum", R"({"production": "", "dest_a": "", "pruefsummen": ["md5", "crc32"]})", ist_standard},
        {"trailing text", R"({"production": "", "dest_a": ""} x)", ist_standard},
        {"too long an array", R"(["", "", [], "", false, true, false, false, true, false, false, false, [], false,
            "operator", [], "{name}_{card}", {}, "", "", "extra"])", ist_standard},
        {"two keys only", R"({"production": "", "dest_a": "/d"})",
         [](const Config& c) {
             // Starting from a default Config and changing only dest_a shows that each key left
             // out of the text took its default.
             Config erwartet;
             erwartet.dest_a = "/d";
             EXPECT_EQ(c, erwartet);
             EXPECT_TRUE(c.sync);
             EXPECT_TRUE(c.ton_sync);
         }},
        {"array form", R"(["", "/d", ["/b"]])",
         [](const Config& c) {
             // Array elements fill the fields by position: production, dest_a, backups. A short
             // array leaves the remaining fields at their defaults, whereas one with too many
             // elements is rejected as a whole, as an earlier case shows.
             EXPECT_EQ(c.dest_a, "/d");
             EXPECT_EQ(c.backups, std::vector<fs::path>{"/b"});
         }},
        {"dest_b alone", R"({"production": "", "dest_a": "/a", "dest_b": "/b"})",
         [](const Config& c) {
             // The old single destination moves into the list and its own field is cleared. It
             // does so only if the file has no backups of its own; in the next case "/c" wins and
             // "/b" is dropped.
             EXPECT_EQ(c.backups, std::vector<fs::path>{"/b"});
             EXPECT_TRUE(c.dest_b.empty());
         }},
        {"dest_b beside backups", R"({"production": "", "dest_a": "/a", "dest_b": "/b", "backups": ["/c"]})",
         [](const Config& c) { EXPECT_EQ(c.backups, std::vector<fs::path>{"/c"}); }},
        {"empty backups", R"({"production": "", "dest_a": "/a", "backups": ["", "/c", "", "/b", ""]})",
         [](const Config& c) { EXPECT_EQ(c.backups, (std::vector<fs::path>{"/c", "/b"})); }},
        {"sha256 flag", R"({"production": "", "dest_a": "", "sha256": true, "pruefsummen": ["c4", "sha256", "md5"]})",
         [](const Config& c) {
             // The old flag is folded into the list and then cleared. Flag and list both ask for
             // sha256, yet it appears once, and the file's order c4, sha256, md5 becomes md5,
             // sha256, c4.
             EXPECT_EQ(c.pruefsummen, (std::vector<Algo>{Algo::md5, Algo::sha256, Algo::c4}));
             EXPECT_FALSE(c.sha256);
         }},
        {"unknown key", R"({"production": "", "dest_a": "", "theme": {"dark": [1, 2]}, "auswerfen": true})",
         [](const Config& c) { EXPECT_TRUE(c.auswerfen); }},
        {"scheme as map", R"({"production": "", "dest_a": "", "benennung": {"camera": null}})",
         [](const Config& c) { EXPECT_EQ(c.benennung, Benennung::Camera); }},
        {"padded production", R"({"production": "  Film \t", "dest_a": "/a", "ordner": "{name}_{card}",
            "projekte": [{"name": "Anderes", "dest_a": "/x", "angelegt": "2024-01-01 10:00:00"}]})",
         [](const Config& c) {
             // No project is called "Film", so loading appends one built from the active settings,
             // after the existing entry.
             ASSERT_EQ(c.projekte.size(), 2u);
             EXPECT_EQ(c.projekte[0].name, "Anderes");
             // A project without a template gets the standard one, not the "{name}_{card}" set at
             // the top level of the same file.
             EXPECT_EQ(c.projekte[0].ordner, config::standard_ordner());
             EXPECT_EQ(c.projekte[1].name, "Film");
             EXPECT_EQ(c.projekte[1].dest_a, "/a");
             EXPECT_EQ(c.projekte[1].ordner, "{name}_{card}");
             EXPECT_EQ(c.projekte[1].angelegt, "");
             // Only the project's name is trimmed; the active production keeps its white space as
             // typed.
             EXPECT_EQ(c.production, "  Film \t");
         }},
        {"project in array form", R"({"production": "", "dest_a": "", "projekte": [["P", "/p", ["/q"], "camera"]]})",
         [](const Config& c) {
             // Projects can be positional as well: name, dest_a, backups, benennung. The empty
             // production adds no entry, so the count stays at one.
             ASSERT_EQ(c.projekte.size(), 1u);
             EXPECT_EQ(c.projekte[0].backups, std::vector<fs::path>{"/q"});
             EXPECT_EQ(c.projekte[0].benennung, Benennung::Camera);
         }},
    };
    for (const auto& f : faelle) {
        // The checks run inside lambdas, so the trace is what names the failing case. A failed
        // ASSERT there leaves only that lambda, and the loop goes on.
        SCOPED_TRACE(f.name);
        f.pruefen(laden_aus(f.text));
    }
}

// Migration happens in memory: the file stays as it was until save, which then writes "/b" under
// backups and drops both dest_b and the unknown key.
TEST(ConfigDatei, MigratedAndUnknownKeysAreNotWrittenBack) {
    TempDir t;
    const std::string text = R"({"production": "", "dest_a": "/a", "dest_b": "/b", "theme": 1})";
    test::schreiben(t / "config.json", text);
    Config c = Config::load(t / "config.json");
    EXPECT_EQ(test::lesen(t / "config.json"), text);  // reading writes nothing
    c.save(t / "config.json");
    const std::string neu = test::lesen(t / "config.json");
    EXPECT_EQ(neu.find("dest_b"), std::string::npos);
    EXPECT_EQ(neu.find("theme"), std::string::npos);
    EXPECT_NE(neu.find("\"backups\": [\n    \"/b\"\n  ]"), std::string::npos);
}

TEST(ConfigDatei, PathsThatAreNotUtf8DoNotStopTheSave) {
    TempDir t;
    Config c;
    c.production = "Film";
    // The byte 0xff can't occur in UTF-8, and the JSON library by default throws when it has to
    // write such a string. Save must replace it instead of failing.
    c.dest_a = "/media/RAID\xff";
    c.kennungen["/media/RAID\xff"] = "id";
    c.projekt_merken();
    ASSERT_NO_THROW(c.save(t / "config.json"));
    Config zurueck = Config::load(t / "config.json");
    // The bad byte comes back as U+FFFD, three bytes long. Path and map key are replaced alike, so
    // the identifier can still be found by the reloaded path's text.
    EXPECT_EQ(zurueck.dest_a, "/media/RAID\xEF\xBF\xBD");
    EXPECT_EQ(zurueck.kennungen.count("/media/RAID\xEF\xBF\xBD"), 1u);
}

TEST(ConfigBefehl, ReadersOfCommandArguments) {
    // Same keys and defaults, no migration.
    auto c = Config::from_command(nlohmann::json::parse(
        R"({"production": "X", "dest_a": "/a", "dest_b": "/b", "sha256": true, "pruefsummen": ["c4", "md5", "c4"]})"));
    ASSERT_TRUE(c) << c.error();
    // The values stay as sent: dest_b is not moved to backups, the sha256 flag remains set, and
    // the checksum list keeps its order and its duplicate c4. Loading the same text from a file
    // would change them.
    EXPECT_EQ(c->dest_b, "/b");
    EXPECT_TRUE(c->backups.empty());
    EXPECT_TRUE(c->sha256);
    EXPECT_EQ(c->pruefsummen, (std::vector<Algo>{Algo::c4, Algo::md5, Algo::c4}));
    EXPECT_TRUE(c->projekte.empty());

    auto ohne = Config::from_command(nlohmann::json::parse(R"({"production": "X"})"));
    // Where load would quietly return defaults, a missing required key is an error here that names
    // the key.
    ASSERT_FALSE(ohne);
    EXPECT_EQ(ohne.error(), "missing field `dest_a`");

    auto b = Benennung::from_command("camera");
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, Benennung::Camera);
    // Scheme names are case-sensitive, and the map form is refused if its value is not null; the
    // file case above accepts {"camera": null}.
    EXPECT_FALSE(Benennung::from_command("Camera"));
    EXPECT_FALSE(Benennung::from_command(nlohmann::json::parse(R"({"camera": 1})")));

    auto p = Projekt::deserialize(nlohmann::json::parse(
        R"({"name": "Neu", "dest_a": "/a", "backups": ["/b"], "benennung": "operator", "ordner": "{name}_{card}", "angelegt": ""})"));
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->ordner, "{name}_{card}");
    // kennungen and notiz may be left out of a project, but a name alone is not enough.
    EXPECT_TRUE(p->kennungen.empty());
    EXPECT_FALSE(Projekt::deserialize(nlohmann::json::parse(R"({"name": "Neu"})")));
}

TEST(ConfigBefehl, ProductionNamesThatAreNoFolderName) {
    struct Fall {
        std::string name;
        bool gut;
    };
    // Names are judged after trimming, so " .. " counts as ".." and fails, while "..." and " ..x "
    // pass. The explicit length 3 matters for the last entry: without it the string would end at
    // the NUL and become the permitted name "A".
    for (const auto& f : std::vector<Fall>{{"Film", true},
                                           {" ..x ", true},
                                           {"...", true},
                                           {".", false},
                                           {" .. ", false},
                                           {"A/B", false},
                                           {"/etc", false},
                                           {std::string("A\0B", 3), false}}) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(!config::produktion_fehler(f.name), f.gut);
        // Holds just enough for a valid project, so a refusal can only come from the name.
        nlohmann::json arg = {{"name", f.name}, {"dest_a", "/a"}};
        auto p = Projekt::deserialize(arg);
        EXPECT_EQ(p.has_value(), f.gut);
        // An EXPECT doesn't stop the loop, so this guard keeps error() from being read when
        // parsing unexpectedly succeeded.
        if (!f.gut && !p) {
            EXPECT_EQ(p.error(), *config::produktion_fehler(f.name));
        }
    }
    EXPECT_EQ(config::produktion_fehler(".."), "Please don't use . or .. as a production name");
}

// ---- switching projects and remembered drives -------------------------

Projekt projekt(std::string name, fs::path a, std::vector<fs::path> b, std::string ordner) {
    // Scheme, creation time, identifiers and note keep their defaults; tests that need them set
    // them afterwards.
    Projekt p;
    p.name = std::move(name);
    p.dest_a = std::move(a);
    p.backups = std::move(b);
    p.ordner = std::move(ordner);
    return p;
}

TEST(ProjektWechsel, SwitchingStoresTheOldAndLoadsTheNew) {
    Config c;
    c.production = "A";
    c.dest_a = "/a1";
    c.backups = {"/a2"};
    c.ordner = "{name}_{card}";
    c.kennungen = {{"/a1", "ID-A"}};
    c.bericht_notiz = "Notiz A";
    c.auswerfen = true;
    // The list entry for "A" is deliberately stale, with "/alt" against the active "/a1", so the
    // test can tell whether switching stored the active values. The template of "B" is padded to
    // show that it gets trimmed.
    c.projekte = {projekt("A", "/alt", {}, "{name}/{card}"), projekt("B", "/b1", {"/b2", "/b3"}, "  {date}/{name}_{card}  ")};
    c.projekte[1].notiz = "Notiz B";
    c.projekte[1].benennung = Benennung::Camera;
    c.projekte[1].angelegt = "2024-01-02 03:04:05";
    c.projekte[1].kennungen = {{"/b1", "ID-B"}};

    // Storing "A" writes to the same vector the argument lives in, so the values of "B" have to
    // survive that write.
    c.projekt_laden(c.projekte[1]);  // a reference into the list being changed

    ASSERT_EQ(c.projekte.size(), 2u);
    const auto& a = c.projekte[0];
    EXPECT_EQ(a.dest_a, "/a1");
    EXPECT_EQ(a.backups, std::vector<fs::path>{"/a2"});
    EXPECT_EQ(a.ordner, "{name}_{card}");
    EXPECT_EQ(a.kennungen, (std::map<std::string, std::string>{{"/a1", "ID-A"}}));
    EXPECT_EQ(a.notiz, "Notiz A");

    EXPECT_EQ(c.production, "B");
    EXPECT_EQ(c.dest_a, "/b1");
    EXPECT_EQ(c.backups, (std::vector<fs::path>{"/b2", "/b3"}));
    EXPECT_EQ(c.ordner, "{date}/{name}_{card}");
    EXPECT_EQ(c.benennung, Benennung::Camera);
    EXPECT_EQ(c.bericht_notiz, "Notiz B");
    EXPECT_EQ(c.kennungen, (std::map<std::string, std::string>{{"/b1", "ID-B"}}));
    EXPECT_TRUE(c.auswerfen);  // switches belong to the settings, not the project
    const auto& b = c.projekte[1];
    // The trimmed template also goes back into the list entry, while the original creation time is
    // kept.
    EXPECT_EQ(b.ordner, "{date}/{name}_{card}");
    EXPECT_EQ(b.angelegt, "2024-01-02 03:04:05");
}

TEST(ProjektWechsel, BlankTemplateAndProjectsNotYetSaved) {
    Config c;
    // The active production is still empty, so there is no old project to store and the list ends
    // up with the new one alone. Its blank template is replaced by the standard one in both
    // places.
    c.projekt_laden(projekt("Aus dem Log", "/x", {}, "   "));
    EXPECT_EQ(c.ordner, "{name}/{name}_Card {card}");
    ASSERT_EQ(c.projekte.size(), 1u);
    EXPECT_EQ(c.projekte[0].name, "Aus dem Log");
    EXPECT_EQ(c.projekte[0].ordner, "{name}/{name}_Card {card}");
    EXPECT_EQ(c.projekte[0].angelegt, "");
}

TEST(Kennungen, RememberedAndLearned) {
    // Mounted drives and what they report now.
    std::map<fs::path, std::string> jetzt = {{"/a", "NEU-A"}, {"/b", "NEU-B"}, {"/d", "NEU-D"}};
    int gefragt = 0;
    // Stands in for the query to the drive: it counts the calls and returns nothing for a path
    // that isn't mounted.
    config::Kennung kennung = [&](const fs::path& p) -> std::optional<std::string> {
        ++gefragt;
        auto it = jetzt.find(p);
        if (it == jetzt.end()) return std::nullopt;
        return it->second;
    };
    // Each path covers one case: /a is mounted and remembered under another identifier, /b and /d
    // are mounted but unknown, /c is remembered but absent, /e is neither, and /weg is remembered
    // but no longer a destination.
    auto basis = [] {
        Config c;
        c.production = "P";
        c.dest_a = "/a";
        c.backups = {"/b", "/c", "/d", "/e"};
        c.kennungen = {{"/a", "ALT-A"}, {"/c", "ALT-C"}, {"/weg", "ALT-WEG"}};
        return c;
    };

    Config alt = basis();
    // With false, remembered identifiers win, so /a keeps ALT-A though the drive now reports
    // NEU-A. /e gets no entry because nothing is known about it, and /weg is dropped.
    alt.kennungen_merken(false, kennung);
    EXPECT_EQ(alt.kennungen, (std::map<std::string, std::string>{
                                 {"/a", "ALT-A"}, {"/b", "NEU-B"}, {"/c", "ALT-C"}, {"/d", "NEU-D"}}));
    EXPECT_EQ(gefragt, 3);  // only /b, /d and /e had nothing remembered
    // The call also creates the project entry for "P" and gives it the same identifiers.
    ASSERT_EQ(alt.projekte.size(), 1u);
    EXPECT_EQ(alt.projekte[0].kennungen, alt.kennungen);

    gefragt = 0;
    Config neu = basis();
    // With true, all five destinations are asked and a fresh answer replaces the old one. A drive
    // that gives no answer keeps what was remembered, as /c does with ALT-C.
    neu.kennungen_merken(true, kennung);
    EXPECT_EQ(neu.kennungen, (std::map<std::string, std::string>{
                                 {"/a", "NEU-A"}, {"/b", "NEU-B"}, {"/c", "ALT-C"}, {"/d", "NEU-D"}}));
    EXPECT_EQ(gefragt, 5);

    Config ohne_a = basis();
    ohne_a.dest_a.clear();
    // An empty dest_a leaves no entry, and the repeated "/b" yields just one. The old identifiers
    // of /a and /c go too, since neither is a destination any more.
    ohne_a.backups = {"/b", "/b"};
    ohne_a.kennungen_merken(true, kennung);
    EXPECT_EQ(ohne_a.kennungen, (std::map<std::string, std::string>{{"/b", "NEU-B"}}));
}

// Keys are stored with the replacement character already in place, so they match what a saved and
// reloaded file contains.
TEST(Kennungen, KeysAreLossyText) {
    Config c;
    c.dest_a = "/media/\xff";
    c.kennungen_merken(true, [](const fs::path&) { return std::optional<std::string>("U"); });
    EXPECT_EQ(c.kennungen, (std::map<std::string, std::string>{{"/media/\xEF\xBF\xBD", "U"}}));
}

TEST(ProjektOrdner, RootsAndChecksums) {
    Config c;
    c.production = "  Nordlicht  ";
    c.dest_a = "/raid";
    c.backups = {"/s1", "/s2"};
    // The production is trimmed before it becomes a folder name; otherwise the spaces would end up
    // in the path.
    EXPECT_EQ(c.root_a(), fs::path("/raid/Nordlicht"));
    EXPECT_EQ(c.roots_b(), (std::vector<fs::path>{"/s1/Nordlicht", "/s2/Nordlicht"}));
    c.pruefsummen = {Algo::c4, Algo::md5, Algo::c4};
    // Duplicates are removed and the fixed order applies: c4, md5, c4 becomes md5, c4.
    EXPECT_EQ(c.weitere(), (std::vector<Algo>{Algo::md5, Algo::c4}));
}

}  // namespace
}  // namespace zib
