/*
 * Checks the preview and the example list of a folder template on two levels. The functions in
 * ordner get the day passed in, so their results can be written out as literals, while the two
 * commands take JSON arguments and use today's date, so those expectations are built from the
 * local clock. Both commands are always run with the same arguments, because they must refuse bad
 * input with the same text.
 */
#include "shell/ordner_befehle.h"

#include <gtest/gtest.h>
#include <time.h>

#include <string>
#include <vector>

#include "offload/ordner.h"
#include "state/config.h"

namespace zib {
namespace {

using nlohmann::json;
using namespace std::chrono;
using config::Benennung;

const sys_days tag = sys_days{2024y / February / 28};  // the next day is a leap day

TEST(OrdnerBefehle, PreviewAndExamplesOfSampleCards) {
    struct Fall {
        std::string vorlage, projekt;
        Benennung benennung;
        sys_days heute;
        std::string vorschau;
        std::vector<std::string> beispiele;
    };
    // The five examples run in a fixed order: cards 1 and 2 of the first name, card 1 of the
    // second, then a day later card 3 of the first and card 2 of the second. The preview is not
    // always the first example: with Camera it shows Cam02, while the list starts at Cam01. A
    // blank project becomes "Project", and the trailing slash in the last row adds no folder.
    const std::vector<Fall> faelle = {
        {"{name}/{name}_Card {card}", "", Benennung::Operator, tag, "Project / Mira / Mira_Card 01",
         {"Project/Mira/Mira_Card 01", "Project/Mira/Mira_Card 02", "Project/Tove/Tove_Card 01",
          "Project/Mira/Mira_Card 03", "Project/Tove/Tove_Card 02"}},
        {"{name}/{name}_Card {card}", "  \t ", Benennung::Camera, tag, "Project / Cam02 / Cam02_Card 01",
         {"Project/Cam01/Cam01_Card 01", "Project/Cam01/Cam01_Card 02", "Project/Cam02/Cam02_Card 01",
          "Project/Cam01/Cam01_Card 03", "Project/Cam02/Cam02_Card 02"}},
        // The project leads as typed (trimmed) but fills {project} cleaned;
        // the second camera has its own model and serial; the last two
        // cards are a day later.
        {"{project}/{date}/{model} {serial}/{name}_{card}", " A:B ", Benennung::Operator, tag,
         "A:B / A-B / 2024-02-28 / Sony FX6 4012345 / Mira_01",
         {"A:B/A-B/2024-02-28/Sony FX6 4012345/Mira_01", "A:B/A-B/2024-02-28/Sony FX6 4012345/Mira_02",
          "A:B/A-B/2024-02-28/Canon EOS C70 0123456/Tove_01",
          "A:B/A-B/2024-02-29/Sony FX6 4012345/Mira_03",
          "A:B/A-B/2024-02-29/Canon EOS C70 0123456/Tove_02"}},
        {"{date}/{name} {card}/", "Nordlicht", Benennung::Camera, sys_days{2023y / December / 31},
         "Nordlicht / 2023-12-31 / Cam02 01",
         {"Nordlicht/2023-12-31/Cam01 01", "Nordlicht/2023-12-31/Cam01 02", "Nordlicht/2023-12-31/Cam02 01",
          "Nordlicht/2024-01-01/Cam01 03", "Nordlicht/2024-01-01/Cam02 02"}},
    };
    for (const auto& f : faelle) {
        EXPECT_EQ(ordner::vorschau(f.vorlage, f.projekt, f.benennung, f.heute), f.vorschau) << f.vorlage;
        EXPECT_EQ(ordner::beispiele(f.vorlage, f.projekt, f.benennung, f.heute), f.beispiele) << f.vorlage;
    }
}

TEST(OrdnerBefehle, ATemplateRefusedByTheCheckIsBothCommandsError) {
    // One template for each kind of refusal: no {name}, blank, a last folder without {card}, and a
    // block in the wrong case.
    for (std::string vorlage : {"{card}", "  ", "{name}/{card}/{name}", "{Name}_{card}"}) {
        auto grund = ordner::pruefen(vorlage);
        // Guards the dereference of grund below.
        ASSERT_TRUE(grund) << vorlage;
        json args{{"vorlage", vorlage}, {"projekt", "P"}, {"benennung", "operator"}};
        auto v = ordner_vorschau(nullptr, args);
        auto b = ordner_beispiele(nullptr, args);
        ASSERT_FALSE(v) << vorlage;
        ASSERT_FALSE(b) << vorlage;
        EXPECT_EQ(v.error(), *grund);
        EXPECT_EQ(b.error(), *grund);
    }
    EXPECT_EQ(ordner_vorschau(nullptr, {{"vorlage", "{card}"}, {"projekt", ""}, {"benennung", "camera"}}).error(),
              "The folder structure needs {name} – card numbers count per name");
}

std::string lokaler_tag(int mehr) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    // The day may run past the end of the month: December 31 plus 1 gives day 32, which mktime
    // turns into January 1 of the next year. The date must therefore be formatted after that call.
    tm.tm_mday += mehr;
    tm.tm_hour = 12;  // clear of any daylight-saving step
    ::mktime(&tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

TEST(OrdnerBefehle, CommandsUseTodayAndTheNextDay) {
    // The naming may also come as an object with the variant as key and null as value; it counts
    // like the plain string "camera".
    json args{{"vorlage", "{date}/{name}_{card}"}, {"projekt", "P"}, {"benennung", {{"camera", nullptr}}}};
    auto v = ordner_vorschau(nullptr, args);
    auto b = ordner_beispiele(nullptr, args);
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // success.
    ASSERT_TRUE(v) << v.error();
    ASSERT_TRUE(b) << b.error();
    const std::string heute = lokaler_tag(0), morgen = lokaler_tag(1);
    EXPECT_EQ(*v, "P / " + heute + " / Cam02_01");
    // The command gives its list as a JSON array, not as a vector of strings.
    EXPECT_EQ(*b, (json{"P/" + heute + "/Cam01_01", "P/" + heute + "/Cam01_02", "P/" + heute + "/Cam02_01",
                        "P/" + morgen + "/Cam01_03", "P/" + morgen + "/Cam02_02"}));
}

TEST(OrdnerBefehle, ArgumentsOfTheWrongKindAreRefused) {
    const json gut{{"vorlage", "{name}/{card}"}, {"projekt", ""}, {"benennung", "operator"}};
    // The base must pass, so that each refusal below comes from the one change made to it.
    ASSERT_TRUE(ordner_vorschau(nullptr, gut));
    struct Fall {
        json args;
        std::string fehler;
    };
    // Both helpers change a copy, so gut stays valid for the next case.
    auto mit = [&](const char* key, json wert) {
        json a = gut;
        a[key] = std::move(wert);
        return a;
    };
    auto ohne = [&](const char* key) {
        json a = gut;
        a.erase(key);
        return a;
    };
    // An empty project passes in gut, but null is refused. In the last case the arguments as a
    // whole are a string instead of an object.
    const std::vector<Fall> faelle = {
        {ohne("vorlage"), "missing field `vorlage`"},
        {ohne("benennung"), "missing field `benennung`"},
        {mit("vorlage", 3), "invalid type: integer `3`, expected a string"},
        {mit("projekt", nullptr), "invalid type: null, expected a string"},
        {mit("benennung", "director"), "unknown variant `director`, expected `operator` or `camera`"},
        {json("{name}/{card}"), "invalid type: string \"{name}/{card}\", expected arguments"},
    };
    for (const auto& f : faelle) {
        auto v = ordner_vorschau(nullptr, f.args);
        auto b = ordner_beispiele(nullptr, f.args);
        ASSERT_FALSE(v) << f.args.dump();
        ASSERT_FALSE(b) << f.args.dump();
        EXPECT_EQ(v.error(), f.fehler);
        EXPECT_EQ(b.error(), f.fehler);
    }
}

}  // namespace
}  // namespace zib
