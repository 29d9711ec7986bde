#include <gtest/gtest.h>

#include <set>

#include <fmt/format.h>

#include "hilfen.h"
#include "offload/ordner.h"
#include "platform/errors.h"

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

// The values of one card, and the same with one change.
const ordner::Werte mira{.name = "Mira", .project = "Film", .date = "2024-05-01", .model = "FX6", .serial = "12", .card = 1};
template <class F>
ordner::Werte mit(F aendern) {
    ordner::Werte x = mira;
    aendern(x);
    return x;
}

// A template filled with values, and the card folder path it gives.
struct FuellFall {
    std::string vorlage;
    ordner::Werte werte;
    std::string pfad;
};

TEST(OrdnerFuellen, CleaningTrimmingAndPadding) {
    const ordner::Werte& w = mira;
    const std::vector<FuellFall> faelle = {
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

TEST(OrdnerFuellen, ControlCharactersBecomeDashesWhereverTheyCome) {
    const ordner::Werte& w = mira;
    const std::vector<FuellFall> faelle = {
        {"{name}_{card}", mit([](auto& x) { x.name = "lf\nfolder"; }), "lf-folder_01"},
        {"{name}_{card}", mit([](auto& x) { x.name = "tab\tcr\rnul" + std::string(1, '\0') + "x"; }),
         "tab-cr-nul-x_01"},
        {"{project}/{name}_{card}", mit([](auto& x) { x.project = "Fi\x1b[1mlm"; }), "Fi-[1mlm/Mira_01"},
        {"{model} {serial}/{name}_{card}", mit([](auto& x) { x.model = "F\x7fX"; x.serial = "1\xC2\x9F" "2"; }),
         "F-X 1-2/Mira_01"},
        {"{date}/{name}_{card}", mit([](auto& x) { x.date = "2024\n05"; }), "2024-05/Mira_01"},
        // The template's own text is cleaned like the values.
        {"{name}\x01{card}", w, "Mira-01"},
        // U+00A0 is no control character; a byte that is not UTF-8 stays.
        {"{name}_{card}", mit([](auto& x) { x.name = "J\xC2\xA0\xff"; }), "J\xC2\xA0\xff_01"},
    };
    for (const auto& f : faelle) EXPECT_EQ(ordner::ordner(f.vorlage, f.werte).native(), f.pfad) << f.vorlage;
    EXPECT_EQ(ordner::sauber("a\x1f:b\xC2\x80"), "a--b-");
    // Only control characters: a plain folder keeps the rest of its name.
    EXPECT_EQ(ordner::ohne_steuerzeichen("A:B*\n\xC2\x85\xC3\xA4"), "A:B*--\xC3\xA4");

    // The numbering search finds the folders of a name cleaned so.
    TempDir t;
    std::filesystem::create_directories(t / "Li-na" / "Li-na_Card 05");
    EXPECT_EQ(ordner::hoechste_nummer("{name}/{name}_Card {card}", mit([](auto& x) { x.name = "Li\nna"; }), t.path()),
              5u);
}

TEST(OrdnerDateiname, EveryNameFitsAndNoTwoShareOne) {
    auto hash_am_ende = [](const std::string& s) {
        if (s.size() < 17 || s[s.size() - 17] != '-') return false;
        return s.substr(s.size() - 16).find_first_not_of("0123456789abcdef") == std::string::npos;
    };
    // What fits and is clean stays as it is.
    EXPECT_EQ(ordner::im_dateinamen("A001", 17), "A001");
    EXPECT_EQ(ordner::im_dateinamen(std::string(238, 'x'), 17), std::string(238, 'x'));
    EXPECT_EQ(ordner::im_dateinamen("", 28), "");

    struct Fall {
        std::string name;
        std::size_t rest;
    };
    std::string umlaute;
    for (int i = 0; i < 125; ++i) umlaute += "\xC3\xA4";  // 250 bytes of two-byte characters
    const std::vector<Fall> faelle = {
        {std::string(250, 'L'), 28},       // a generation: "0001_" and "_<time>Z.mhl"
        {std::string(250, 'L'), 17},       // " certificate.html"
        {std::string(250, 'L'), 7},        // ".sha256"
        {std::string(239, 'L'), 17},       // one byte too many
        {umlaute, 28},
        {umlaute, 7},
        {"x" + umlaute, 7},                // the cut falls into the middle of a character
        {std::string(250, 'L') + "\xF0\x9F\x8E\xAC", 29},
    };
    std::set<std::string> alle;
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name.size());
        SCOPED_TRACE(f.rest);
        const std::string n = ordner::im_dateinamen(f.name, f.rest);
        EXPECT_LE(n.size() + f.rest, ordner::laengster_name);
        EXPECT_GT(n.size() + f.rest, ordner::laengster_name - 4);  // cut no more than one character needs
        EXPECT_TRUE(platform::valid_utf8(n)) << n;
        EXPECT_TRUE(hash_am_ende(n)) << n;
        EXPECT_TRUE(f.name.starts_with(n.substr(0, n.size() - 17))) << n;
        EXPECT_EQ(ordner::im_dateinamen(f.name, f.rest), n);  // the same on every drive
        alle.insert(n + "/" + std::to_string(f.rest));
    }
    EXPECT_EQ(alle.size(), faelle.size());

    // Two long names alike in their start, and a name with a control
    // character and the one it is cleaned to, never share a file name.
    const std::string a = std::string(249, 'L') + "a", b = std::string(249, 'L') + "b";
    EXPECT_NE(ordner::im_dateinamen(a, 17), ordner::im_dateinamen(b, 17));
    const std::string lf = ordner::im_dateinamen("lf\nfolder", 28);
    EXPECT_TRUE(lf.starts_with("lf-folder-")) << lf;
    EXPECT_TRUE(hash_am_ende(lf)) << lf;
    EXPECT_EQ(ordner::im_dateinamen("lf-folder", 28), "lf-folder");
}

// Whatever the user typed, every card folder name fits: a value too long is
// cut where a character starts and marked with a hash of the whole value,
// the template's own text and the card number stay, and the numbering finds
// the cards so named again.
TEST(OrdnerOrdner, EveryCardFolderNameFitsAndKeepsItsNumber) {
    const std::string lang(250, 'L');
    std::string umlaute;
    for (int i = 0; i < 125; ++i) umlaute += "\xC3\xA4";  // 250 bytes of two-byte characters
    struct Fall {
        std::string vorlage;
        ordner::Werte werte;
        std::string ende;  // how the card's own folder ends
    };
    const std::vector<Fall> faelle = {
        {"{name}/{name}_Card {card}", mit([&](auto& x) { x.name = lang; }), "_Card 01"},
        {"{name}/{name}_Card {card}", mit([&](auto& x) { x.name = umlaute; }), "_Card 01"},
        {"{name}/{name}_Card {card}", mit([&](auto& x) { x.name = "x" + umlaute; }), "_Card 01"},
        {"{name}/{name}_Card {card}", mit([&](auto& x) { x.name = lang; x.card = 4294967295u; }), "_Card 4294967295"},
        {"{name}/{name}_Card {card}", mit([&](auto& x) { x.name = std::string(600, 'L'); }), "_Card 01"},
        {"{project}_{name}_{card}", mit([&](auto& x) { x.project = lang; x.name = umlaute; }), "_01"},
        {"{date}/{model} {serial} {name} Card {card}",
         mit([&](auto& x) { x.model = lang; x.serial = std::string(100, 'S'); x.name = lang; }), " Card 01"},
        {"{name}/{card} {name}", mit([&](auto& x) { x.name = lang; }), ""},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.vorlage);
        SCOPED_TRACE(f.werte.name.size());
        const std::filesystem::path p = ordner::ordner(f.vorlage, f.werte);
        for (const auto& teil : p) {
            EXPECT_LE(teil.native().size(), ordner::laengster_name) << teil.native();
            EXPECT_TRUE(platform::valid_utf8(teil.native())) << teil.native();
        }
        const std::string letzter = p.filename().native();
        EXPECT_TRUE(letzter.ends_with(f.ende)) << letzter;
        // Cut no more than the fit needs.
        EXPECT_GT(letzter.size(), ordner::laengster_name - 12) << letzter;
        EXPECT_EQ(ordner::ordner(f.vorlage, f.werte), p);  // the same on every drive

        // The next card of the same name follows it.
        TempDir t;
        std::filesystem::create_directories(t / p);
        EXPECT_EQ(ordner::hoechste_nummer(f.vorlage, f.werte, t.path()), f.werte.card);
        if (f.werte.card < 4294967295u) {
            ordner::Werte naechste = f.werte;
            naechste.card = f.werte.card + 1;
            EXPECT_NE(ordner::ordner(f.vorlage, naechste), p);
            EXPECT_EQ(ordner::ordner(f.vorlage, naechste).parent_path(), p.parent_path());
        }
    }
    // A name a few bytes short of the limit is the same around every card
    // number: as it stands while it fits beside the longest number, else
    // shortened for card 1 as for card 100.
    const std::string vorlage = "{name}/{name}_Card {card}";
    for (std::size_t laenge : {200u, 239u, 240u, 243u, 246u, 247u, 249u}) {
        SCOPED_TRACE(laenge);
        const ordner::Werte knapp = mit([&](auto& x) { x.name = std::string(laenge, 'K'); });
        std::set<std::string> staemme;
        for (std::uint32_t nr : {1u, 9u, 99u, 100u, 999u, 12345u, 4294967295u}) {
            ordner::Werte w = knapp;
            w.card = nr;
            const std::filesystem::path p = ordner::ordner(vorlage, w);
            const std::string n = p.filename().native();
            const std::string ende = fmt::format("_Card {:02}", nr);
            EXPECT_LE(n.size(), ordner::laengster_name) << n;
            ASSERT_TRUE(n.ends_with(ende)) << n;
            staemme.insert(p.parent_path().native() + "/" + n.substr(0, n.size() - ende.size()));
        }
        ASSERT_EQ(staemme.size(), 1u) << ::testing::PrintToString(staemme);
        const std::string stamm = staemme.begin()->substr(staemme.begin()->find('/') + 1);
        EXPECT_EQ(stamm == std::string(laenge, 'K'), laenge + 16 <= ordner::laengster_name) << stamm;
    }
    // Folders a name got whole before still count for its next number.
    const ordner::Werte knapp = mit([](auto& x) { x.name = std::string(247, 'K'); });
    ordner::Werte hundert = knapp;
    hundert.card = 100;
    TempDir t;
    std::filesystem::create_directories(t / std::string(247, 'K') / (std::string(247, 'K') + "_Card 07"));
    EXPECT_EQ(ordner::hoechste_nummer(vorlage, knapp, t.path()), 7u);
    std::filesystem::create_directories(t / ordner::ordner(vorlage, hundert));
    EXPECT_EQ(ordner::hoechste_nummer(vorlage, knapp, t.path()), 100u);

    // Two names alike in their start never meet in one folder.
    const ordner::Werte a = mit([](auto& x) { x.name = std::string(249, 'L') + "a"; });
    const ordner::Werte b = mit([](auto& x) { x.name = std::string(249, 'L') + "b"; });
    EXPECT_NE(ordner::ordner(vorlage, a).filename(), ordner::ordner(vorlage, b).filename());
    EXPECT_NE(ordner::ordner("{name}_{card}", mit([](auto& x) { x.name = std::string(300, 'L') + "a"; })),
              ordner::ordner("{name}_{card}", mit([](auto& x) { x.name = std::string(300, 'L') + "b"; })));
    TempDir u;
    std::filesystem::create_directories(u / ordner::ordner(vorlage, a));
    EXPECT_EQ(ordner::hoechste_nummer(vorlage, b, u.path()), 0u);
}

// The ASC MHL tools take a folder named "ascmhl" for a history and pass by
// all that is in it: no folder zib makes from a template is named so, in
// any case; names that only look like it stay as they are.
TEST(OrdnerOrdner, NoFolderIsNamedAsAHistory) {
    const std::vector<FuellFall> faelle = {
        {"{name}/{name}_Card {card}", mit([](auto& x) { x.name = "ascmhl"; }), "ascmhl-/ascmhl_Card 01"},
        {"{name}/{name}_Card {card}", mit([](auto& x) { x.name = " _ASCMHL. "; }), "ASCMHL-/ASCMHL._Card 01"},
        {"{model}/{name}_{card}", mit([](auto& x) { x.model = "AscMhl"; }), "AscMhl-/Mira_01"},
        {"{project}/{date}/{name}_{card}", mit([](auto& x) { x.project = "ascmhl"; x.date = "ascmhl"; }),
         "ascmhl-/ascmhl-/Mira_01"},
        {"ascmhl/{name}_{card}", mira, "ascmhl-/Mira_01"},
        // Look-alikes.
        {"{name}/{name}_Card {card}", mit([](auto& x) { x.name = "ascmhl2"; }), "ascmhl2/ascmhl2_Card 01"},
        {"{name}/{name}_Card {card}", mit([](auto& x) { x.name = "asc mhl"; }), "asc mhl/asc mhl_Card 01"},
        {"{model} {name}/{name}_{card}", mit([](auto& x) { x.model = "ascmhl"; }), "ascmhl Mira/Mira_01"},
        {"{name}/{name}{card}", mit([](auto& x) { x.name = "ascmhl"; }), "ascmhl-/ascmhl01"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.vorlage);
        EXPECT_EQ(ordner::ordner(f.vorlage, f.werte).native(), f.pfad);
        // The next card finds this one.
        TempDir t;
        std::filesystem::create_directories(t / f.pfad);
        EXPECT_EQ(ordner::hoechste_nummer(f.vorlage, f.werte, t.path()), f.werte.card);
    }
    EXPECT_EQ(ordner::nicht_ascmhl("ascmhl"), "ascmhl-");
    EXPECT_EQ(ordner::nicht_ascmhl("aSCMHl"), "aSCMHl-");
    for (const std::string n : {"ascmhl-", "ascmhl_chain.xml", "xascmhl", "ascmh", "", "ascmhl "})
        EXPECT_EQ(ordner::nicht_ascmhl(n), n);
}

// An operator's name as every word and every folder has it: trimmed, with
// its control characters as in a folder name; no name at all where a folder
// would keep nothing of it.
TEST(Bedienername, SaidAsFiledAndNothingWhereAFolderKeepsNothing) {
    const std::vector<std::pair<std::string, std::string>> faelle = {
        {"  Mira\t", "Mira"},
        {"Ana\x07" "Ben", "Ana-Ben"},
        {"Ana\x1b[1m", "Ana-[1m"},
        {"Jo\xC2\x85" "e", "Jo-e"},
        {"A/B: C", "A/B: C"},
        {"_Mira.", "_Mira."},
        {"J\xff", "J\xff"},
        {"\u3000J\u00f6rg\u00A0", "J\u00f6rg"},
        {"ascmhl", "ascmhl"},
        {"- a -", "- a -"},
        // Nothing a folder keeps.
        {"", ""},
        {"   ", ""},
        {"\u3000\u2003", ""},
        {"\x01\x02", ""},
        {"\x7f\xC2\x80", ""},
        {"...", ""},
        {". . .", ""},
        {"_-._", ""},
        {" \x01 . _ - \t", ""},
    };
    const std::string vorlage = "{name}/{name}_Card {card}";
    for (const auto& [eingabe, name] : faelle) {
        SCOPED_TRACE(eingabe);
        EXPECT_EQ(ordner::bedienername(eingabe), name);
        if (name.empty()) {
            EXPECT_EQ(ordner::fuellen("{name}", mit([&](auto& x) { x.name = eingabe; }), "01"), "");
            continue;
        }
        // Filed as it was before: the folders of the name as typed.
        EXPECT_EQ(ordner::ordner(vorlage, mit([&](auto& x) { x.name = name; })),
                  ordner::ordner(vorlage, mit([&](auto& x) { x.name = eingabe; })));
        EXPECT_EQ(ordner::bedienername(name), name);
    }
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

// The folders above a card's own: each one that is another card's card
// folder, the outermost first, gets the first numbered name that is none.
TEST(EigenerWeg, EveryFolderInTheWayGetsANameOfItsOwn) {
    struct Fall {
        std::string oben;
        std::set<std::string> fremd;  // other cards' card folders
        std::string weg;
    };
    const std::vector<Fall> faelle = {
        {"Bea", {}, "Bea"},
        {"Bea", {"Bea"}, "Bea 2"},
        {"Bea", {"Bea", "Bea 2"}, "Bea 3"},
        {"Bea", {"Bea 2"}, "Bea"},
        // Only a folder in the way is renamed, and the ones inside it are
        // looked at where they go.
        {"Film/Bea", {"Film/Bea"}, "Film/Bea 2"},
        {"Film/Bea", {"Film", "Film/Bea", "Film 2/Bea"}, "Film 2/Bea 2"},
        {"ascmhl-", {"ascmhl-"}, "ascmhl- 2"},
    };
    for (const auto& f : faelle) {
        const auto weg = ordner::eigener_weg(f.oben, [&](const std::filesystem::path& p) { return f.fremd.contains(p.native()); });
        EXPECT_EQ(weg, f.weg) << f.oben;
    }
    // A name at the longest keeps its number whole.
    const std::string lang(255, 'L');
    const auto weg = ordner::eigener_weg(lang, [&](const std::filesystem::path& p) { return p.native() == lang; });
    EXPECT_EQ(weg.native().size(), 255u);
    EXPECT_TRUE(weg.native().ends_with(" 2")) << weg;

    // The card folder and the number search go where the folders are.
    TempDir t;
    std::filesystem::create_directories(t / "Bea" / "Bea_Card 09");
    std::filesystem::create_directories(t / "Bea 2" / "Bea_Card 03");
    ordner::Werte w{.name = "Bea", .card = 4};
    EXPECT_EQ(ordner::hoechste_nummer("{name}/{name}_Card {card}", w, t.path()), 9u);
    EXPECT_EQ(ordner::ordner("{name}/{name}_Card {card}", w), "Bea/Bea_Card 04");
    w.oben = "Bea 2";
    EXPECT_EQ(ordner::hoechste_nummer("{name}/{name}_Card {card}", w, t.path()), 3u);
    EXPECT_EQ(ordner::ordner("{name}/{name}_Card {card}", w), "Bea 2/Bea_Card 04");
}

TEST(Trim, UnicodeWhiteSpaceOnly) {
    EXPECT_EQ(ordner::trim("\u2003 a b\t\n\u3000"), "a b");
    EXPECT_EQ(ordner::trim("\xff "), "\xff");
    EXPECT_EQ(ordner::trim("  "), "");
}

}  // namespace
}  // namespace zib
