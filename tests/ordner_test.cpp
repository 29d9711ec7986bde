#include <gtest/gtest.h>

#include "hilfen.h"
#include "offload/ordner.h"

namespace zib {
namespace {

using test::TempDir;

const std::string bloecke = "{name}, {card}, {project}, {date}, {model}, {serial}";

TEST(OrdnerPruefen, RefusalsAndPasses) {
    struct Fall {
        std::string vorlage;
        std::optional<std::string> meldung;
    };
    const std::vector<Fall> faelle = {
        {"   \t ", "Please set a folder structure"},
        {"", "Please set a folder structure"},
        {"{Name}_{card}", "Unknown block {Name} – use " + bloecke},
        {"{name}/{camera}_{card}", "Unknown block {camera} – use " + bloecke},
        // The first unknown block in text order is the one named.
        {"{x}/{name}/{y}_{card}", "Unknown block {x} – use " + bloecke},
        {"{card}", "The folder structure needs {name} – card numbers count per name"},
        {"{name}/{card}/{name}", "The last folder needs {card}, so every card gets its own folder"},
        {"{card}/{name}_{card}", "Use {card} only in the last folder"},
        {"{name}/../{name}_{card}", "Please don't use . or .. as a folder"},
        {"{name}/ . /{name}_{card}", "Please don't use . or .. as a folder"},
        {"{name}/{name}_Card {card}", std::nullopt},
        {"{name}/{name}_{card}/", std::nullopt},
        {"  {project}/{date}/{name} {card}  ", std::nullopt},
        // A "{" without a later "}" is no block.
        {"{name}_{card} {", std::nullopt},
        {"{name}//{card}", std::nullopt},
    };
    for (const auto& f : faelle) EXPECT_EQ(ordner::pruefen(f.vorlage), f.meldung) << f.vorlage;
}

TEST(OrdnerFuellen, CleaningTrimmingAndPadding) {
    ordner::Werte w{.name = "Mira", .project = "Film", .date = "2024-05-01", .model = "FX6", .serial = "12", .card = 1};
    struct Fall {
        std::string vorlage;
        ordner::Werte werte;
        std::string pfad;
    };
    auto mit = [&](auto aendern) {
        ordner::Werte x = w;
        aendern(x);
        return x;
    };
    const std::vector<Fall> faelle = {
        {"{name}/{name}_Card {card}", w, "Mira/Mira_Card 01"},
        {"{name}/{name}_Card {card}", mit([](auto& x) { x.card = 123; }), "Mira/Mira_Card 123"},
        {"{name}/{name}_{card}/", w, "Mira/Mira_01"},
        {"{name}_{card}", mit([](auto& x) { x.name = "A/B: C"; }), "A-B- C_01"},
        {"Day: {date}/{name}_{card}", w, "Day- 2024-05-01/Mira_01"},
        {"{model}/{name}_{card}", mit([](auto& x) { x.model = ""; }), "-/Mira_01"},
        {"{project}/{serial}/{name}_{card}", mit([](auto& x) { x.project = " a*b?c "; x.serial = " S<1> "; }),
         "a-b-c/S-1/Mira_01"},
        {"{serial}/{name}_{card}", mit([](auto& x) { x.serial = "\"<|>\""; }), "-/Mira_01"},
        // The date is cleaned but not trimmed; the edges of the whole part are.
        {"{name} {date}{card}", mit([](auto& x) { x.date = " 1\\2 "; }), "Mira  1-2 01"},
        // Non-ASCII stays, Unicode white space is trimmed.
        {"{name}_{card}", mit([](auto& x) { x.name = "\u3000Jörg\u00A0"; }), "Jörg_01"},
    };
    for (const auto& f : faelle) EXPECT_EQ(ordner::ordner(f.vorlage, f.werte).native(), f.pfad) << f.vorlage;
    EXPECT_EQ(ordner::fuellen("__..--", w, "01"), "");
    ordner::Werte rand = w;
    rand.name = "_Mira.";
    EXPECT_EQ(ordner::fuellen("{name}", rand, "01"), "Mira");
    EXPECT_EQ(ordner::sauber("a/\\:*?\"<>|b"), "a---------b");
}

TEST(OrdnerTeile, BlankPartsDropped) {
    EXPECT_EQ(ordner::teile("a// /b /"), (std::vector<std::string>{"a", "b "}));
}

TEST(HoechsteNummer, FindsTheHighestAmongTheFolders) {
    TempDir t;
    ordner::Werte w{.name = "Mira", .card = 1};
    for (auto n : {"Mira_Card 01", "Mira_Card 07", "Mira_Card 7b", "Card 12", "Tove_Card 40", "Mira_Card 99999999999"})
        std::filesystem::create_directories(t / "Mira" / n);
    EXPECT_EQ(ordner::hoechste_nummer("{name}/{name}_Card {card}", w, t.path()), 12u);

    std::filesystem::create_directories(t / "Mira" / "Karte +15");
    std::filesystem::create_directories(t / "Mira" / "Mira_Card 13");
    EXPECT_EQ(ordner::hoechste_nummer("{name}/{name}_Card {card}", w, t.path()), 15u);

    // A number between prefix and suffix, and a file counts like a folder.
    test::schreiben(t / "x" / "C21_Mira", "");
    EXPECT_EQ(ordner::hoechste_nummer("x/C{card}_{name}", w, t.path()), 21u);

    EXPECT_EQ(ordner::hoechste_nummer("{name}/{name}_Card {card}", w, t / "fehlt"), 0u);
    EXPECT_EQ(ordner::hoechste_nummer("  ", w, t.path()), 0u);
}

TEST(HoechsteNummer, EmptyUpperPartSearchesOneLevelHigher) {
    TempDir t;
    std::filesystem::create_directories(t / "Mira_Card 04");
    ordner::Werte w{.name = "Mira"};
    EXPECT_EQ(ordner::hoechste_nummer("{model}/{name}_Card {card}", w, t.path()), 4u);
}

TEST(Trim, UnicodeWhiteSpaceOnly) {
    EXPECT_EQ(ordner::trim("\u2003 a b\t\n\u3000"), "a b");
    EXPECT_EQ(ordner::trim("\xff "), "\xff");
    EXPECT_EQ(ordner::trim("  "), "");
}

}  // namespace
}  // namespace zib
