#include "kartenset.h"
#include "python_json.h"

// ---- names and histories on the whole road ---------------------------------

namespace zib {
namespace {

std::vector<std::string> sortiert(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST(Kartenjob, EveryNameALinuxDriveHoldsGoesTheWholeRoad) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    struct Name {
        std::string name;
        bool asc_mhl;     // the hash list can hold it
        bool xxh_liste;   // xxhsum can read a line for it
    };
    const std::vector<Name> namen = {
        {" blank at both ends ", true, true},
        {"nbsp\xC2\xA0name.mov", true, true},
        {"&<>\"'.mov", true, true},
        {"back\\slash.mov", true, true},
        {"tab\tname.mov", true, true},
        {"cr\rname.mov", true, true},
        {"new\nline.mov", true, false},
        {"ctl\x01" "name.mov", false, true},
        {"bad\xff.mov", false, true},
        {"bad\xfe.mov", false, true},
        {std::string(251, 'L') + ".mov", true, true},
    };
    const fs::path q = s.t / "Odd";
    for (std::size_t i = 0; i < namen.size(); ++i)
        test::schreiben(q / "CLIP" / namen[i].name, test::zufall(1000 + i, static_cast<unsigned>(i)));
    s.laufen(q, quelle::Art::ordner);

    // Copied and verified, and the card says which files have no record.
    std::vector<std::string> ohne_mhl, ohne_xxh, im_mhl;
    {
        std::vector<std::string> alle;
        for (const auto& n : namen) alle.push_back(n.name);
        std::sort(alle.begin(), alle.end());  // copy order: by bytes
        for (const auto& a : alle) {
            auto n = *std::find_if(namen.begin(), namen.end(), [&](const Name& x) { return x.name == a; });
            if (!n.asc_mhl) ohne_mhl.push_back(mhl::lesbar("CLIP/" + a));
            if (!n.xxh_liste) ohne_xxh.push_back(mhl::lesbar("CLIP/" + a));
            if (n.asc_mhl) im_mhl.push_back("CLIP/" + a);
        }
    }
    auto ende = s.aufnahme.letzte_karte();
    ASSERT_EQ(ende["state"], "warn") << ende.dump();
    const std::string msg = ende["message"];
    const auto verbunden = [](const std::vector<std::string>& v) {
        std::string r;
        for (const auto& x : v) r += (r.empty() ? "" : ", ") + x;
        return r;
    };
    // Each said in its own words: the generation and the certificate were
    // written, so no proof is called missing.
    EXPECT_EQ(msg, fmt::format("{} files · {} · verified on both drives · 3 files not in the ASC MHL, which cannot "
                               "hold their names: {} · 1 file not in the XXH64 list, as xxhsum cannot read a line "
                               "break in a name: {}",
                               namen.size(), offload::human(s.eintraege().back().bytes), verbunden(ohne_mhl),
                               verbunden(ohne_xxh)));
    EXPECT_EQ(s.aufnahme.mitteilungen.back(), std::make_pair(std::string("Odd verified · 2 warnings"), msg));
    EXPECT_EQ(s.eintraege().back().status.art, log::Status::Verifiziert);

    for (auto root : {s.t / "A", s.t / "B0"}) {
        const fs::path k = root / "Feature" / "Odd";
        SCOPED_TRACE(k.native());
        for (const auto& n : namen) EXPECT_EQ(test::lesen(k / "CLIP" / n.name), test::lesen(q / "CLIP" / n.name));

        // The hash list: valid, and read back with exactly these names by
        // zib and by another parser; never two names for one path.
        auto gens = mhl::generationen(k);
        ASSERT_EQ(gens.size(), 1u);
        if (fs::exists(formats / "ASCMHL.xsd")) {
            EXPECT_TRUE(xmllint(formats / "ASCMHL.xsd", gens[0]));
            EXPECT_TRUE(xmllint(formats / "ASCMHLDirectory__combined.xsd", k / "ascmhl/ascmhl_chain.xml"));
        }
        std::vector<std::string> zib_gelesen;
        for (const auto& b : mhl::bloecke(test::lesen(gens[0]))) zib_gelesen.push_back(b.path);
        EXPECT_EQ(zib_gelesen, im_mhl);
        EXPECT_EQ(test::pfade_fremd_gelesen(gens[0]), im_mhl);

        // The checksum lists pass the tools that read them.
        for (auto [tool, ext, zeilen] : {std::tuple{"md5sum", "md5", namen.size()},
                                         {"sha1sum", "sha1", namen.size()},
                                         {"xxhsum", "xxh64", namen.size() - ohne_xxh.size()}}) {
            const std::string liste = test::lesen(root / "Feature" / (std::string("Odd.") + ext));
            EXPECT_EQ(static_cast<std::size_t>(std::count(liste.begin(), liste.end(), '\n')), zeilen) << ext;
            auto r = platform::run({tool, "-c", std::string("Odd.") + ext}, {.cwd = (root / "Feature").native()});
            ASSERT_TRUE(r) << r.error();
            EXPECT_TRUE(r->ok()) << tool << ": " << r->out << r->err;
        }

        // The drive check finds every recorded file intact; the files the
        // hash list could not hold are on the drive, unrecorded, and counted
        // as not checked.
        test::Aufnahme ruhe;
        auto erg = pruefen::laufwerk_pruefen(*s.app, root / "Feature", "0.57.0");
        ASSERT_EQ(erg.karten.size(), 1u);
        const auto& karte = erg.karten[0];
        EXPECT_EQ(karte.ordner, "Odd");
        EXPECT_FALSE(pruefen::mit_problemen(karte)) << pruefen::karte_json(karte).dump();
        EXPECT_EQ(karte.ok, im_mhl.size());
        EXPECT_TRUE(karte.neu.empty());
        std::vector<pruefen::Ungeprueft> ungeprueft;
        for (const auto& n : ohne_mhl) ungeprueft.push_back({n, pruefen::Ungeprueft::Warum::name});
        EXPECT_EQ(karte.ungeprueft, ungeprueft);
        EXPECT_EQ(karte.pruefsumme, "XXH3");
    }

    // A backup that lost the clips gets them back from the main drive,
    // proven, the 255-byte name too.
    fs::remove_all(s.t / "B0" / "Feature" / "Odd" / "CLIP");
    sync::Summen summen;
    auto r = sync::backup_durchgang(s.t / "A" / "Feature", s.t / "B0" / "Feature", "B0", std::chrono::seconds(0),
                                    summen);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(summen.copied, namen.size());
    EXPECT_TRUE(summen.conflicts.empty()) << summen.conflicts.size();
    for (const auto& n : namen)
        EXPECT_EQ(test::lesen(s.t / "B0" / "Feature" / "Odd" / "CLIP" / n.name), test::lesen(q / "CLIP" / n.name));
}

// A generation as the ASC's reference tool reads it: its ignore patterns,
// the paths it lists, and which of those it would pass by. The tool matches
// each pattern with Python's re, as pathspec compiles it, against every
// folder on its walk from the folder it was started in (`vor` is the way from
// there to the card folder) to each file, and against the file, and passes by
// all that is in a folder that matches.
json wie_das_werkzeug(const fs::path& generation, const std::string& vor) {
    static const char* skript =
        "import json, re, sys, xml.etree.ElementTree as E\n"
        "from pathspec.patterns import GitWildMatchPattern\n"
        "ns = '{urn:ASC:MHL:v2.0}'\n"
        "r = E.parse(sys.argv[1]).getroot()\n"
        "vor = sys.argv[2]\n"
        "muster = [m.text for m in r.iter(ns + 'pattern')]\n"
        "pfade = [h.find(ns + 'path').text for h in r.iter(ns + 'hash')]\n"
        "def weg(p):\n"
        "    t = ((vor + '/') if vor else '') + p\n"
        "    t = t.split('/')\n"
        "    return ['/'.join(t[:k]) for k in range(1, len(t) + 1)]\n"
        "treffer = [[m, w] for m in muster for p in pfade for w in weg(p)\n"
        "           if re.compile(GitWildMatchPattern.pattern_to_regex(m)[0]).match(w)]\n"
        "print(json.dumps({'muster': muster, 'pfade': pfade, 'treffer': treffer}))\n";
    auto r = platform::run({"/usr/bin/python3", "-c", skript, generation.native(), vor});
    if (!r) return json{{"fehler", r.error()}};
    if (r->err.find("No module named") != std::string::npos) return json{{"ohne", r->err}};
    if (!r->ok()) return json{{"fehler", r->err}};
    return json::parse(r->out);
}

// The ASC's reference tool matches the ignore patterns with Python's
// regular expressions, whose "$" also matches before a line feed that ends
// the text, and tries them on every folder of its walk: a file or a clip
// folder named "ascmhl" and a line feed would be left out of its checks as
// the history folder is. A card holding such names gets generations whose
// patterns match none of the paths they list nor a folder on the way to one,
// read and matched as that tool does, from the copy and from the drive check
// alike.
TEST(Kartenjob, ANameEndingInALineFeedIsNotIgnoredByItsOwnHistory) {
    struct Fall {
        std::string quelle;              // the added folder, its card folder too
        std::vector<std::string> namen;  // in copy order
        std::vector<std::string> muster;
    };
    const std::vector<std::string> ohne_ascmhl = {".DS_Store", "._*", ".Spotlight-V100", ".fseventsd", ".Trashes",
                                                  "ascmhl/"};
    const std::vector<Fall> faelle = {
        {"Enden", {"CLIP/A001.MOV", "CLIP/ascmhl\n", "ascmhl\n"}, ohne_ascmhl},
        {"Ordner", {"CLIP/B001.MOV", "ascmhl\n/A001.MOV"}, ohne_ascmhl},
        {"Tiefer", {"CLIP/ascmhl\n/x/C001.MOV", "D001.MOV"}, ohne_ascmhl},
    };
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    s.app->config.lock()->pruefsummen = {Algo::md5};
    for (std::size_t i = 0; i < faelle.size(); ++i) {
        const auto& f = faelle[i];
        SCOPED_TRACE(f.quelle);
        const fs::path q = s.t / f.quelle;
        for (std::size_t j = 0; j < f.namen.size(); ++j)
            test::schreiben(q / f.namen[j], test::zufall(1000 + j, static_cast<unsigned>(10 * i + j + 70)));
        s.laufen(q, quelle::Art::ordner);
        EXPECT_EQ(s.aufnahme.letzte_karte()["state"], "done") << s.aufnahme.letzte_karte().dump();
        EXPECT_EQ(s.eintraege().back().status.art, log::Status::Verifiziert);

        for (auto root : {s.t / "A", s.t / "B0"}) {
            const fs::path k = root / "Feature" / f.quelle;
            SCOPED_TRACE(k.native());
            for (const auto& n : f.namen) EXPECT_EQ(test::lesen(k / n), test::lesen(q / n)) << n;
            test::Aufnahme ruhe;
            auto erg = pruefen::laufwerk_pruefen(*s.app, k, "0.57.0");
            ASSERT_EQ(erg.karten.size(), 1u);
            EXPECT_FALSE(pruefen::mit_problemen(erg.karten[0])) << pruefen::karte_json(erg.karten[0]).dump();
            EXPECT_EQ(erg.karten[0].ok, f.namen.size());
            auto md5 = platform::run({"md5sum", "-c", f.quelle + ".md5"}, {.cwd = k.parent_path().native()});
            ASSERT_TRUE(md5) << md5.error();
            EXPECT_TRUE(md5->ok()) << md5->out << md5->err;

            auto gens = mhl::generationen(k);
            ASSERT_EQ(gens.size(), 2u);
            if (fs::exists(formats / "ASCMHL.xsd")) {
                EXPECT_TRUE(xmllint(formats / "ASCMHLDirectory__combined.xsd", k / "ascmhl/ascmhl_chain.xml"));
            }
            for (const auto& g : gens) {
                SCOPED_TRACE(g.filename().native());
                if (fs::exists(formats / "ASCMHL.xsd")) {
                    EXPECT_TRUE(xmllint(formats / "ASCMHL.xsd", g));
                }
                // Started in the card folder and in the production's folder.
                for (const std::string& vor : {std::string(), f.quelle}) {
                    const auto gelesen = wie_das_werkzeug(g, vor);
                    if (gelesen.contains("ohne")) GTEST_SKIP() << "python3-pathspec is not installed: " << gelesen["ohne"];
                    ASSERT_FALSE(gelesen.contains("fehler")) << gelesen["fehler"];
                    EXPECT_EQ(gelesen["pfade"].get<std::vector<std::string>>(), f.namen);
                    EXPECT_EQ(gelesen["muster"].get<std::vector<std::string>>(), f.muster);
                    EXPECT_TRUE(gelesen["treffer"].empty()) << gelesen["treffer"].dump();
                }
            }
        }
    }
}

// A name as a file system keeps it, without a control character.
bool ohne_steuerzeichen(const std::string& name) {
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

// An operator's name too long for a folder as it stands: the card folder is
// shortened around the card number, and the next card finds the earlier one
// on the drive by its number even when the card log and the counters have
// forgotten it.
// A name a few bytes short of the limit is the same around card 99 and
// card 100.
TEST(Kartenjob, ACardOfALongNameIsNumberedFromTheFoldersOnTheDrive) {
    struct Fall {
        std::string name;
        std::uint32_t zuletzt;  // the counter before the first card
    };
    for (const Fall& f : {Fall{std::string(250, 'L'), 6}, Fall{std::string(247, 'K'), 98},
                          Fall{std::string(239, 'J'), 98}}) {
        SCOPED_TRACE(f.name.size());
        Set s(1);
        if (!s.warum().empty()) GTEST_SKIP() << s.warum();
        const std::string& name = f.name;
        auto eins = s.karte("A001"), zwei = s.karte("A002", 2);
        s.bediener(eins, name);
        s.bediener(zwei, name);
        s.app->registry.lock()->vergeben("Feature", name, f.zuletzt);
        s.laufen(eins);
        ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "done") << s.aufnahme.letzte_karte().dump();
        const fs::path erster = s.eintraege().back().folder;
        const std::string ende_eins = fmt::format("_Card {:02}", f.zuletzt + 1);
        ASSERT_TRUE(erster.filename().native().ends_with(ende_eins)) << erster;
        const std::string stamm = erster.filename().native().substr(0, erster.filename().native().size() - ende_eins.size());
        // Whole only while it fits beside the longest card number.
        EXPECT_EQ(stamm == name, name.size() <= 239) << stamm;
        EXPECT_EQ(erster.parent_path(), fs::path(name));

        s.app->log.lock()->entries.clear();
        s.app->registry.lock()->counters.clear();
        s.laufen(zwei);
        const auto ende = s.aufnahme.letzte_karte();
        ASSERT_EQ(ende["state"], "done") << ende.dump();
        EXPECT_EQ(ende["card_no"], f.zuletzt + 2);
        const fs::path zweiter = s.eintraege().back().folder;
        EXPECT_EQ(zweiter.parent_path(), erster.parent_path());
        EXPECT_EQ(zweiter.filename().native(), stamm + fmt::format("_Card {:02}", f.zuletzt + 2));
        for (const auto& root : {s.t / "A" / "Feature", s.t / "B0" / "Feature"})
            for (const auto& k : {erster, zweiter}) {
                EXPECT_EQ(mhl::generationen(root / k).size(), 1u) << k;
                EXPECT_LE(k.filename().native().size(), 255u);
            }
    }
}

// Whether a text holds a control character (C0, DEL or C1).
bool mit_steuerzeichen(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) return true;
        if (b == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) return true;
    }
    return false;
}
bool texte_mit_steuerzeichen(const json& j) {
    if (j.is_string()) return mit_steuerzeichen(j.get<std::string>());
    if (!j.is_structured()) return false;
    for (const auto& x : j)
        if (texte_mit_steuerzeichen(x)) return true;
    return false;
}

// An operator's name is said as it is filed: on the tile, in every notice
// and notification, in the card log and in the card folder, with a control
// character as a folder name has it, and never as a folder the ASC MHL tools
// take for a history.
TEST(Kartenjob, AnOperatorIsSaidAsItIsFiled) {
    struct Fall {
        std::string name;    // as the registry holds it
        std::string gesagt;  // on the tile, in the notices and the card log
        std::string ordner;  // below the production
    };
    const std::vector<Fall> faelle = {
        {"Ana\x07" "Ben", "Ana-Ben", "Ana-Ben/Ana-Ben_Card 01"},
        {"Cleo\xC2\x9B\x1B[0m", "Cleo--[0m", "Cleo--[0m/Cleo--[0m_Card 01"},
        {"ascmhl", "ascmhl", "ascmhl-/ascmhl_Card 01"},
        {"ASCMHL", "ASCMHL", "ASCMHL-/ASCMHL_Card 01"},
        {"ascmhl 2", "ascmhl 2", "ascmhl 2/ascmhl 2_Card 01"},
    };
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    s.app->config.lock()->pruefsummen = {Algo::md5};
    for (std::size_t i = 0; i < faelle.size(); ++i) {
        const auto& f = faelle[i];
        SCOPED_TRACE(f.gesagt);
        auto card = s.karte(fmt::format("B{:03}", i + 1), 2);
        s.bediener(card, f.name);
        s.aufnahme.leeren();
        s.laufen(card);
        const auto ende = s.aufnahme.letzte_karte();
        ASSERT_EQ(ende["state"], "done") << ende.dump();
        EXPECT_EQ(ende["operator"], f.gesagt);
        EXPECT_EQ(ende["card_no"], 1);
        EXPECT_EQ(s.aufnahme.mitteilungen.back(),
                  std::make_pair(f.gesagt + " · Card 01 verified", ende["message"].get<std::string>()));
        for (const auto& [name, payload] : s.aufnahme.ereignisse)
            EXPECT_FALSE(texte_mit_steuerzeichen(payload)) << name << " " << payload.dump();
        for (const auto& [titel, text] : s.aufnahme.mitteilungen)
            EXPECT_FALSE(mit_steuerzeichen(titel + text)) << titel << " " << text;
        const auto eintrag = s.eintraege().back();
        EXPECT_EQ(eintrag.operator_, f.gesagt);
        EXPECT_EQ(eintrag.folder, f.ordner);
        EXPECT_EQ(s.app->registry.lock()->zuletzt("Feature", f.gesagt), 1u);

        for (auto root : {s.t / "A" / "Feature", s.t / "B0" / "Feature"}) {
            SCOPED_TRACE(root.native());
            const fs::path k = root / f.ordner;
            ASSERT_EQ(mhl::generationen(k).size(), 1u);
            auto md5 = platform::run({"md5sum", "-c", k.filename().native() + ".md5"},
                                     {.cwd = k.parent_path().native()});
            ASSERT_TRUE(md5) << md5.error();
            EXPECT_TRUE(md5->ok()) << md5->out << md5->err;
            // Nothing the ASC's reference tool passes by, started in the
            // production's folder, which holds no folder it would take for
            // the production's own history.
            const auto gelesen = wie_das_werkzeug(mhl::generationen(k)[0], f.ordner);
            if (!gelesen.contains("ohne")) {
                EXPECT_TRUE(gelesen["treffer"].empty()) << gelesen.dump();
                EXPECT_EQ(gelesen["pfade"].size(), 2u) << gelesen.dump();
            }
            for (const auto& e : fs::directory_iterator(root)) {
                std::string n = e.path().filename().native();
                for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                EXPECT_NE(n, "ascmhl") << e.path();
            }
        }
    }
    // zib's own check finds every card whole.
    for (auto root : {s.t / "A" / "Feature", s.t / "B0" / "Feature"}) {
        test::Aufnahme ruhe;
        auto erg = pruefen::laufwerk_pruefen(*s.app, root, "0.57.0");
        ASSERT_EQ(erg.karten.size(), faelle.size());
        for (const auto& karte : erg.karten) {
            SCOPED_TRACE(karte.ordner);
            EXPECT_FALSE(pruefen::mit_problemen(karte)) << pruefen::karte_json(karte).dump();
            EXPECT_EQ(karte.ok, 2u);
        }
    }
}

// A name kept from before of which a folder keeps nothing (control
// characters, dots or blanks only) is no name: its card asks for one, as a
// new camera's does, takes no number and makes no folder; such names are
// refused, and the names given then count their cards each on their own.
TEST(Kartenjob, ANameOfWhichNothingIsLeftIsAskedForAgain) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    std::set<std::string> gegeben;
    for (const std::string& alt : {std::string("\x01\x02"), std::string("..."), std::string(" \x1f . _ ")}) {
        SCOPED_TRACE(alt);
        auto card = s.karte(fmt::format("C{:03}", gegeben.size() + 1), 2);
        const auto geraet = detect::identify_device(card);
        s.app->registry.lock()->operators[geraet.kennung] = alt;
        s.aufnahme.leeren();
        s.laufen(card);
        const auto frage = s.aufnahme.letzte_karte();
        ASSERT_EQ(frage["state"], "unknown") << frage.dump();
        EXPECT_EQ(frage["operator"], "");
        EXPECT_EQ(frage["card_no"], 0);
        ASSERT_EQ(s.aufnahme.von("unknown_camera").size(), 1u);
        EXPECT_EQ(s.aufnahme.von("unknown_camera")[0]["key"], geraet.kennung);
        EXPECT_EQ(s.aufnahme.mitteilungen.back(),
                  std::make_pair(std::string("New camera"), geraet.label + " – who shoots with it?"));
        EXPECT_TRUE(s.belegt(card));
        EXPECT_EQ(s.app->registry.lock()->counters.size(), gegeben.size());

        // Such a name is refused again; a real one saves the card, as card 1.
        EXPECT_EQ(assign_operator(s.app, {{"key", geraet.kennung}, {"name", alt}, {"volume", card.native()}}),
                  std::unexpected(std::string("Please enter a name")));
        const std::string name = fmt::format("Op{}", gegeben.size() + 1);
        ASSERT_EQ(assign_operator(s.app, {{"key", geraet.kennung}, {"name", name}, {"volume", card.native()}}),
                  json(nullptr));
        for (int i = 0; i < 1000 && s.belegt(card); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(s.belegt(card));
        const auto ende = s.aufnahme.letzte_karte();
        ASSERT_EQ(ende["state"], "done") << ende.dump();
        EXPECT_EQ(ende["operator"], name);
        EXPECT_EQ(ende["card_no"], 1);
        EXPECT_EQ(s.eintraege().back().folder, name + "/" + name + "_Card 01");
        gegeben.insert(name);
    }
    // Nothing was filed under no name.
    std::set<std::string> oben;
    for (const auto& e : fs::directory_iterator(s.t / "A" / "Feature")) oben.insert(e.path().filename().native());
    EXPECT_EQ(oben.count("-"), 0u);
    for (const auto& e : s.eintraege()) EXPECT_TRUE(gegeben.contains(e.operator_)) << e.operator_;
}

TEST(Kartenjob, ACardFolderNamedFromTheUsersInputGetsItsWholeProof) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    s.app->config.lock()->pruefsummen = {Algo::md5, Algo::sha256, Algo::xxh64, Algo::xxh128};
    struct Fall {
        std::string quelle;   // the added folder's own name
        std::string ordner;   // its card folder on every drive
        std::string hinweis;  // what the card's message says of the name, if anything
    };
    const std::string lang(250, 'L');
    const std::vector<Fall> faelle = {
        {"lf\nfolder", "lf-folder", ""},
        {"ctl\x01\x7f" "end\t", "ctl--end-", ""},
        {lang, lang, ""},
        {"bad\xff" "name", "bad\xEF\xBF\xBDname",
         "the folder's name is not valid UTF-8 \u2013 its card folder is bad\xEF\xBF\xBDname on the drives and in "
         "the log"},
        // Nothing hidden, nothing blank in front.
        {". Roll", "Roll", ""},
        // Never a folder the ASC MHL tools take for a history.
        {"ascmhl", "ascmhl-", ""},
        {".ASCMHL", "ASCMHL-", ""},
    };
    const std::vector<std::pair<std::string, std::string>> listen = {
        {"md5", "md5sum"}, {"sha256", "sha256sum"}, {"xxh64", "xxhsum"}, {"xxh128", "xxhsum"}};

    for (std::size_t i = 0; i < faelle.size(); ++i) {
        const auto& f = faelle[i];
        SCOPED_TRACE(f.ordner);
        const fs::path q = s.t / "Quellen" / f.quelle;
        test::schreiben(q / "CLIP" / "A.MOV", test::zufall(5000 + i, static_cast<unsigned>(70 + i)));
        test::schreiben(q / "CLIP" / "B.MOV", test::zufall(7000 + i, static_cast<unsigned>(90 + i)));
        s.aufnahme.leeren();
        s.laufen(q, quelle::Art::ordner);

        // Verified, and with every proof unless the name itself is told.
        auto ende = s.aufnahme.letzte_karte();
        const std::string msg = ende["message"];
        if (f.hinweis.empty()) {
            EXPECT_EQ(ende["state"], "done") << msg;
        } else {
            // Told as what it is: every proof was written.
            EXPECT_EQ(ende["state"], "warn") << msg;
            EXPECT_TRUE(msg.ends_with(" · verified on both drives · " + f.hinweis)) << msg;
            EXPECT_EQ(s.aufnahme.mitteilungen.back(), std::make_pair(f.ordner + " verified · 1 warning", msg));
        }
        const auto eintrag = s.eintraege().back();
        EXPECT_EQ(eintrag.status.art, log::Status::Verifiziert);
        EXPECT_EQ(eintrag.folder, f.ordner);
        // Named as its folder everywhere, with no number.
        EXPECT_EQ(eintrag.operator_, f.ordner);
        EXPECT_EQ(eintrag.card_no, 0u);
        EXPECT_EQ(ende["operator"], f.ordner);
        EXPECT_EQ(ende["card_no"], 0);
        if (f.hinweis.empty()) {
            EXPECT_EQ(s.aufnahme.mitteilungen.back(), std::make_pair(f.ordner + " verified", msg));
        }
        for (const auto& karte : s.aufnahme.karten()) {
            if (karte["state"] == "reading") continue;  // before it is named
            EXPECT_EQ(karte["operator"], f.ordner) << karte.dump();
        }

        for (auto root : {s.t / "A" / "Feature", s.t / "B0" / "Feature"}) {
            SCOPED_TRACE(root.native());
            const fs::path k = root / f.ordner;
            // Nothing the ASC's reference tool passes by, started in the
            // card folder or in the production's, which holds no folder it
            // would take for the production's own history.
            for (const std::string& vor : {std::string(), f.ordner}) {
                const auto gelesen = wie_das_werkzeug(mhl::generationen(k).at(0), vor);
                if (gelesen.contains("ohne")) {
                    std::fprintf(stderr, "not read as the ASC's tool does: %s\n", gelesen["ohne"].dump().c_str());
                    break;
                }
                EXPECT_TRUE(gelesen["treffer"].empty()) << gelesen.dump();
                EXPECT_EQ(gelesen["pfade"].size(), 2u) << gelesen.dump();
            }
            for (const auto& e : fs::directory_iterator(root)) {
                std::string n = e.path().filename().native();
                for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                EXPECT_NE(n, "ascmhl") << e.path();
            }
            for (auto n : {"A.MOV", "B.MOV"}) EXPECT_EQ(test::lesen(k / "CLIP" / n), test::lesen(q / "CLIP" / n));

            // The generation: a name that fits and other tools read, valid,
            // listed in the chain and read back by zib.
            auto gens = mhl::generationen(k);
            ASSERT_EQ(gens.size(), 1u);
            const std::string gen = gens[0].filename().native();
            EXPECT_LE(gen.size(), 255u);
            EXPECT_TRUE(ohne_steuerzeichen(gen)) << gen;
            EXPECT_TRUE(gen.starts_with("0001_")) << gen;
            if (fs::exists(formats / "ASCMHL.xsd")) {
                EXPECT_TRUE(xmllint(formats / "ASCMHL.xsd", gens[0]));
                EXPECT_TRUE(xmllint(formats / "ASCMHLDirectory__combined.xsd", k / "ascmhl/ascmhl_chain.xml"));
            }
            EXPECT_NE(test::lesen(k / "ascmhl/ascmhl_chain.xml").find("<path>" + mhl::esc(gen) + "</path>"),
                      std::string::npos);
            auto gelesen = mhl::lesen_alle(k);
            ASSERT_TRUE(gelesen) << gelesen.error();
            EXPECT_EQ(gelesen->size(), 2u);

            // Beside the card folder: the certificate naming that generation,
            // and every list, which its tool checks from there.
            std::vector<std::string> beweise;
            for (const auto& e : fs::directory_iterator(root)) {
                const std::string n = e.path().filename().native();
                if (e.is_regular_file() && n.starts_with(f.ordner.substr(0, 3))) beweise.push_back(n);
            }
            EXPECT_EQ(beweise.size(), 1 + listen.size()) << ::testing::PrintToString(beweise);
            for (const auto& n : beweise) {
                EXPECT_LE(n.size(), 255u);
                EXPECT_TRUE(ohne_steuerzeichen(n)) << n;
                if (n.ends_with(" certificate.html")) {
                    EXPECT_NE(test::lesen(root / n).find(gen), std::string::npos);
                }
            }
            for (const auto& [endung, werkzeug] : listen) {
                auto liste = std::find_if(beweise.begin(), beweise.end(),
                                          [&](const std::string& n) { return n.ends_with("." + endung); });
                ASSERT_NE(liste, beweise.end()) << endung;
                auto r = platform::run({werkzeug, "-c", *liste}, {.cwd = root.native()});
                ASSERT_TRUE(r) << r.error();
                EXPECT_TRUE(r->ok()) << werkzeug << ": " << r->out << r->err;
                EXPECT_EQ(std::count(r->out.begin(), r->out.end(), '\n'), 2) << r->out;
            }
        }
    }

    // The drive check reads every history back and adds its own generation,
    // named as the first.
    for (auto root : {s.t / "A" / "Feature", s.t / "B0" / "Feature"}) {
        test::Aufnahme ruhe;
        auto erg = pruefen::laufwerk_pruefen(*s.app, root, "0.57.0");
        ASSERT_EQ(erg.karten.size(), faelle.size());
        for (const auto& karte : erg.karten) {
            SCOPED_TRACE(karte.ordner);
            EXPECT_FALSE(pruefen::mit_problemen(karte)) << pruefen::karte_json(karte).dump();
            EXPECT_EQ(karte.ok, 2u);
        }
        for (const auto& f : faelle) {
            auto gens = mhl::generationen(root / f.ordner);
            ASSERT_EQ(gens.size(), 2u) << f.ordner;
            EXPECT_LE(gens[1].filename().native().size(), 255u);
            EXPECT_TRUE(ohne_steuerzeichen(gens[1].filename().native()));
        }
    }

    // The card log and its exports name each by its folder, with no number.
    const std::string html = bericht(*s.app);
    const std::string csv = export_::csv(s.eintraege(), "Operator");
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.ordner);
        const std::string n = export_::esc(f.ordner);
        EXPECT_NE(html.find(fmt::format("<tr><td>{0}</td><td class=n></td><td>Folder</td><td>{0}</td>", n)),
                  std::string::npos);
        if (f.ordner.find_first_of(",\"") == std::string::npos) {
            EXPECT_NE(csv.find(fmt::format("\n{0},,Folder,{0},2,", f.ordner)), std::string::npos) << csv;
        }
    }
}

// ---- a source with a history of its own ----

// A value as the real tool computes it.
std::string werkzeug(const std::vector<std::string>& argv, const fs::path& datei) {
    auto r = platform::run(argv, {.input = test::lesen(datei)});
    EXPECT_TRUE(r && r->ok()) << argv[0];
    if (!r || !r->ok()) return {};
    return r->out.substr(0, r->out.find(' '));
}
std::string md5(const fs::path& d) { return werkzeug({"md5sum"}, d); }
std::string sha1(const fs::path& d) { return werkzeug({"sha1sum"}, d); }
std::string xxh64(const fs::path& d) { return werkzeug({"xxhsum", "-H1"}, d); }

// One <hash> block written by hand as another ASC MHL tool writes it: the
// path already in XML (so with references zib does not write itself).
std::string fremder_block(std::string_view pfad_xml, const fs::path& datei,
                          const std::vector<std::pair<std::string, std::string>>& hashes) {
    std::string b = fmt::format(
        "    <hash>\n      <path size=\"{}\" lastmodificationdate=\"2024-11-02T09:10:11+01:00\">{}</path>\n",
        fs::file_size(datei), pfad_xml);
    for (const auto& [art, wert] : hashes)
        b += fmt::format("      <{0} action=\"original\" hashdate=\"2024-11-02T09:12:00+01:00\">{1}</{0}>\n", art, wert);
    return b + "    </hash>\n";
}

// A generation file as the schema allows it, from blocks, listed folders and
// references.
std::string fremde_generation(const std::string& bloecke, const std::vector<std::string>& ordner = {},
                              const std::vector<std::pair<std::string, std::string>>& verweise = {}) {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n"
        "  <creatorinfo>\n    <creationdate>2024-11-02T09:12:00+01:00</creationdate>\n"
        "    <hostname>dit-cart</hostname>\n    <tool version=\"1.2\">other-tool</tool>\n  </creatorinfo>\n"
        "  <processinfo>\n    <process>in-place</process>\n  </processinfo>\n  <hashes>\n" +
        bloecke;
    for (const auto& o : ordner)
        s += "    <directoryhash>\n      <path>" + o +
             "/</path>\n      <content><md5>d41d8cd98f00b204e9800998ecf8427e</md5></content>\n"
             "      <structure><md5>d41d8cd98f00b204e9800998ecf8427e</md5></structure>\n    </directoryhash>\n";
    s += "  </hashes>\n";
    if (!verweise.empty()) {
        s += "  <references>\n";
        for (const auto& [pfad, c4] : verweise)
            s += "    <hashlistreference>\n      <path>" + pfad + "</path>\n      <c4>" + c4 +
                 "</c4>\n    </hashlistreference>\n";
        s += "  </references>\n";
    }
    return s + "</hashlist>\n";
}

// Writes a generation and its chain into ordner/ascmhl and checks the
// fixture against the schema, so the test starts from a valid history.
void historie_anlegen(const fs::path& ordner, const std::string& name, const std::string& text) {
    test::schreiben(ordner / "ascmhl" / name, text);
    test::schreiben(ordner / "ascmhl" / "ascmhl_chain.xml",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n"
                    "  <hashlist sequencenr=\"1\">\n    <path>" + name + "</path>\n    <c4>" + mhl::c4_id(text) +
                        "</c4>\n  </hashlist>\n</ascmhldirectory>\n");
    if (fs::exists(formats / "ASCMHL.xsd")) {
        EXPECT_TRUE(xmllint(formats / "ASCMHL.xsd", ordner / "ascmhl" / name));
    }
}

TEST(Kartenjob, ACardWithAForeignHistoryIsCopiedCompleteForIt) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    const fs::path q = s.t / "Pre" / "A002R2EC";
    test::schreiben(q / "Clips" / "A002C006.mov", test::zufall(70000, 1));
    test::schreiben(q / "Clips" / "Tom's \"take\" Ä.mov", test::zufall(3000, 2));
    test::schreiben(q / "Clips" / ".A002C006.mov.xmp", "hidden sidecar the history lists");
    test::schreiben(q / ".camera" / "state.bin", "hidden folder the history lists");
    test::schreiben(q / ".Trashes" / "junk", "hidden, not listed: stays behind");
    test::schreiben(q / "Sidecar.txt", "sidecar");
    fs::create_directories(q / "Empty");
    const std::string bloecke =
        fremder_block("Clips/A002C006.mov", q / "Clips/A002C006.mov", {{"xxh64", xxh64(q / "Clips/A002C006.mov")}}) +
        fremder_block("Clips/Tom&apos;s &#34;take&#34; &#196;.mov", q / "Clips/Tom's \"take\" Ä.mov",
                      {{"md5", md5(q / "Clips/Tom's \"take\" Ä.mov")}}) +
        fremder_block("Clips/.A002C006.mov.xmp", q / "Clips/.A002C006.mov.xmp",
                      {{"sha1", sha1(q / "Clips/.A002C006.mov.xmp")}}) +
        fremder_block(".camera/state.bin", q / ".camera/state.bin", {{"md5", md5(q / ".camera/state.bin")}}) +
        fremder_block("Sidecar.txt", q / "Sidecar.txt", {{"xxh64", xxh64(q / "Sidecar.txt")}});
    historie_anlegen(q, "0001_A002R2EC_2024-11-02_081200Z.mhl", fremde_generation(bloecke, {"Clips", "Empty"}));
    s.bediener(q, "Ines");
    s.laufen(q, quelle::Art::kartenartig);

    auto ende = s.aufnahme.letzte_karte();
    ASSERT_EQ(ende["state"], "done") << ende.dump();
    EXPECT_TRUE(ende["message"].get<std::string>().ends_with("verified on both drives · matches its ASC MHL"))
        << ende.dump();

    for (auto root : {s.t / "A", s.t / "B0"}) {
        const fs::path k = root / "Feature" / "Ines" / "Ines_Card 01";
        SCOPED_TRACE(k.native());
        // Complete for its history: the listed hidden files and the empty
        // folder are there, the unlisted hidden file is not.
        for (auto rel : {"Clips/A002C006.mov", "Clips/Tom's \"take\" Ä.mov", "Clips/.A002C006.mov.xmp",
                         ".camera/state.bin", "Sidecar.txt"})
            EXPECT_EQ(test::lesen(k / rel), test::lesen(q / rel)) << rel;
        EXPECT_TRUE(fs::is_directory(k / "Empty"));
        EXPECT_FALSE(fs::exists(k / ".Trashes"));
        // The foreign generation as it was, then zib's: every listed file
        // "verified", every name read back as it is on the card.
        auto gens = mhl::generationen(k);
        ASSERT_EQ(gens.size(), 2u);
        EXPECT_EQ(test::lesen(gens[0]), test::lesen(q / "ascmhl" / "0001_A002R2EC_2024-11-02_081200Z.mhl"));
        auto b = mhl::bloecke(test::lesen(gens[1]));
        std::vector<std::string> pfade;
        for (const auto& x : b) {
            pfade.push_back(x.path);
            ASSERT_FALSE(x.hashes.empty());
        }
        EXPECT_EQ(sortiert(pfade), sortiert({".camera/state.bin", "Clips/.A002C006.mov.xmp", "Clips/A002C006.mov",
                                             "Clips/Tom's \"take\" Ä.mov", "Sidecar.txt"}));
        EXPECT_EQ(test::lesen(gens[1]).find("action=\"original\""), std::string::npos);
        if (fs::exists(formats / "ASCMHL.xsd")) {
            EXPECT_TRUE(xmllint(formats / "ASCMHL.xsd", gens[1]));
            EXPECT_TRUE(xmllint(formats / "ASCMHLDirectory__combined.xsd", k / "ascmhl/ascmhl_chain.xml"));
        }
        // And zib's own drive check finds it whole.
        test::Aufnahme ruhe;
        auto erg = pruefen::laufwerk_pruefen(*s.app, k, "0.57.0");
        ASSERT_EQ(erg.karten.size(), 1u);
        EXPECT_EQ(erg.karten[0].ok, 5u) << pruefen::karte_json(erg.karten[0]).dump();
        EXPECT_FALSE(pruefen::mit_problemen(erg.karten[0]));
        EXPECT_TRUE(erg.karten[0].neu.empty());
    }
}

// An operator's folder that is a card folder already, sealed by another
// tool with its own history on some drive or saved by zib from an added
// folder of that name, takes no card folder inside it: the operator's cards
// go into "Anna 2", and the card's end words say why, on every card.
TEST(Kartenjob, ACardSavedBesideItsSealedOperatorFolderSaysWhy) {
    struct Fall {
        const char* was;
        std::vector<std::string> versiegelt;  // the drives whose Anna another tool sealed
        bool ordner_davor;                    // an added folder "Anna" was saved first
        std::string warum;
    };
    const std::vector<Fall> faelle = {
        {"sealed on the backup", {"B0"}, false, "Anna on B0 has an ASC MHL history of its own – saved in Anna 2"},
        {"sealed on both drives", {"A", "B0"}, false,
         "Anna on A and B0 has an ASC MHL history of its own – saved in Anna 2"},
        {"a folder zib saved as Anna", {}, true, "Anna is another card's folder – saved in Anna 2"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        Set s(1);
        if (!s.warum().empty()) GTEST_SKIP() << s.warum();
        for (const auto& laufwerk : f.versiegelt) {
            const fs::path anna = s.t / laufwerk / "Feature" / "Anna";
            test::schreiben(anna / "Day 1" / "A001C001.mov", "earlier footage");
            historie_anlegen(anna, "0001_Anna_2024-11-02_081200Z.mhl",
                             fremde_generation(fremder_block("Day 1/A001C001.mov", anna / "Day 1" / "A001C001.mov",
                                                             {{"md5", md5(anna / "Day 1" / "A001C001.mov")}})));
        }
        if (f.ordner_davor) {
            const fs::path q = s.t / "Pre" / "Anna";
            test::schreiben(q / "Sound" / "take1.wav", test::zufall(2000, 5));
            s.laufen(q, quelle::Art::ordner);
            ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "done") << s.aufnahme.letzte_karte().dump();
            ASSERT_TRUE(fs::is_directory(s.t / "A" / "Feature" / "Anna" / "Sound"));
        }
        for (const std::string name : {"A001", "A002"}) {
            SCOPED_TRACE(name);
            auto card = s.karte(name);
            s.bediener(card, "Anna");
            s.aufnahme.leeren();
            s.laufen(card);
            const auto ende = s.aufnahme.letzte_karte();
            EXPECT_EQ(ende["state"], "done") << ende.dump();
            const std::string nummer = name == "A001" ? "01" : "02";
            EXPECT_EQ(ende["message"], "3 files · " + offload::human(300006) +
                                           " · verified on both drives · " + f.warum);
            EXPECT_EQ(s.aufnahme.mitteilungen.back().second, ende["message"]);
            EXPECT_EQ(s.eintraege().back().folder, "Anna 2/Anna_Card " + nummer);
            for (const auto& laufwerk : {"A", "B0"})
                EXPECT_TRUE(fs::is_directory(s.t / laufwerk / "Feature" / "Anna 2" / ("Anna_Card " + nummer)));
        }
        // The sealed folders stay as the other tool left them.
        for (const auto& laufwerk : f.versiegelt)
            EXPECT_EQ(mhl::generationen(s.t / laufwerk / "Feature" / "Anna").size(), 1u);
    }
}

// A source that holds no file a copy takes is said as such and leaves
// nothing: no number, no card folder, no proof, no log entry, and no other
// empty card is taken for it. A card of hidden files only says so. A card of
// a zero-byte or a one-byte file is saved, and so are hidden files its own
// history lists.
TEST(Kartenjob, ACardThatHoldsNothingToSaveIsSaidAsSuchAndLeavesNothing) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    const fs::path a = s.t / "A", b = s.t / "B0";
    auto ordner = [](const fs::path& q, std::initializer_list<const char*> namen) {
        for (auto n : namen) fs::create_directories(q / n);
    };
    auto datei = [](const fs::path& q, std::initializer_list<const char*> namen) {
        for (auto n : namen) test::schreiben(q / n, "hidden");
    };
    struct Fall {
        const char* was;
        std::string name;
        std::optional<quelle::Art> art;
        std::function<void(const fs::path&)> inhalt;
        bool bekannt;  // the camera has an operator
        std::string satz;
    };
    const Fall faelle[] = {
        {"an empty card", "LEER", std::nullopt, [](const fs::path& q) { fs::create_directories(q); }, true,
         "Nothing to save – LEER is empty"},
        {"a freshly formatted card", "FORMAT", std::nullopt,
         [&](const fs::path& q) { ordner(q, {"DCIM/100MSDCF", "PRIVATE/M4ROOT/CLIP", ".Trashes"}); }, true,
         "Nothing to save – FORMAT is empty"},
        {"a formatted card of a camera nobody named yet", "NEU", std::nullopt,
         [&](const fs::path& q) { ordner(q, {"DCIM/100CANON"}); }, false, "Nothing to save – NEU is empty"},
        {"a card of hidden files only", "VERSTECKT", std::nullopt,
         [&](const fs::path& q) {
             ordner(q, {".Trashes", "DCIM/100MSDCF"});
             datei(q, {".DS_Store", ".Spotlight-V100/Store-V2/x", "DCIM/._C0001.MP4", "DCIM/.fseventsd/y"});
         },
         true,
         "Nothing to save – VERSTECKT holds only hidden files, which zib does not copy: .DS_Store, .Spotlight-V100, "
         "DCIM/._C0001.MP4 (+1 more)"},
        {"an added folder of empty folders", "Tag 4", quelle::Art::ordner,
         [&](const fs::path& q) { ordner(q, {"Ton", "Bild"}); }, false, "Nothing to save – Tag 4 is empty"},
        {"an added folder of a hidden file", "Tag 5", quelle::Art::ordner,
         [&](const fs::path& q) { datei(q, {".notiz"}); }, false,
         "Nothing to save – Tag 5 holds only hidden files, which zib does not copy: .notiz"},
        {"a card of many hidden files", "VIELE", std::nullopt,
         [&](const fs::path& q) {
             for (int i = 0; i < 1003; ++i) test::schreiben(q / fmt::format(".{:04}", i), "hidden");
         },
         true, "Nothing to save – VIELE holds only hidden files, which zib does not copy: .0000, .0001, .0002 (+1,000 more)"},
    };
    // One after the other in one production: no empty card is the one
    // before it.
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        const fs::path q = s.t / f.name;
        f.inhalt(q);
        if (f.bekannt) s.bediener(q, "Anna");
        s.aufnahme.leeren();
        s.laufen(q, f.art);
        auto ende = s.aufnahme.letzte_karte();
        EXPECT_EQ(ende["state"], "error") << ende.dump();
        EXPECT_EQ(ende["message"], f.satz);
        EXPECT_EQ(ende["progress"], 0);
        EXPECT_EQ(ende["operator"], "");
        EXPECT_EQ(ende["card_no"], 0);
        // Known by its place only: every card without files has one
        // fingerprint.
        EXPECT_EQ(ende["id"], "vol:" + q.native());
        EXPECT_TRUE(s.aufnahme.von("card_id").empty());
        for (auto nie : {"unknown", "dupe", "done", "single", "warn", "copying"})
            EXPECT_TRUE(s.aufnahme.karten(nie).empty()) << nie;
        EXPECT_TRUE(s.aufnahme.von("unknown_camera").empty());
        ASSERT_FALSE(s.aufnahme.mitteilungen.empty());
        EXPECT_EQ(s.aufnahme.mitteilungen.back(), std::make_pair(f.name + " not saved", f.satz));
        EXPECT_FALSE(s.belegt(q));
        EXPECT_TRUE(s.eintraege().empty());
        EXPECT_EQ(s.app->registry.lock()->zuletzt("Feature", "Anna"), 0u);
        for (auto root : {a, b}) EXPECT_TRUE(fs::is_empty(root)) << root;
    }

    // What looks alike and is saved, with a proof the outside tools accept.
    const fs::path null = s.t / "NULL", klein = s.t / "KLEIN", rolle = s.t / "Pre" / "A009R1";
    test::schreiben(null / "DCIM/100MSDCF/C0001.MP4", "");
    test::schreiben(klein / "DCIM/100MSDCF/C0001.MP4", "x");
    datei(klein, {".DS_Store"});
    test::schreiben(rolle / ".camera/state.bin", "hidden, and listed by its history");
    historie_anlegen(rolle, "0001_A009R1_2024-11-02_081200Z.mhl",
                     fremde_generation(fremder_block(".camera/state.bin", rolle / ".camera/state.bin",
                                                     {{"md5", md5(rolle / ".camera/state.bin")}})));
    struct Gesichert {
        fs::path q;
        std::optional<quelle::Art> art;
        std::string datei;  // relative to the card folder
        std::string anfang;
    };
    const Gesichert gesichert[] = {
        {null, std::nullopt, "DCIM/100MSDCF/C0001.MP4", "1 file · 0 B · verified on both drives"},
        {klein, std::nullopt, "DCIM/100MSDCF/C0001.MP4", "1 file · 1 B · verified on both drives"},
        {rolle, quelle::Art::kartenartig, ".camera/state.bin", "1 file · 33 B · verified on both drives"},
    };
    int nummer = 0;
    for (const auto& g : gesichert) {
        SCOPED_TRACE(g.q.native());
        s.bediener(g.q, "Anna");
        s.aufnahme.leeren();
        s.laufen(g.q, g.art);
        auto ende = s.aufnahme.letzte_karte();
        ASSERT_EQ(ende["state"], "done") << ende.dump();
        EXPECT_TRUE(ende["message"].get<std::string>().starts_with(g.anfang)) << ende.dump();
        EXPECT_EQ(ende["card_no"], ++nummer);
        const std::string name = fmt::format("Anna_Card {:02}", nummer);
        for (auto root : {a, b}) {
            const fs::path k = root / karten_wurzel / name;
            SCOPED_TRACE(k.native());
            EXPECT_EQ(test::lesen(k / g.datei), test::lesen(g.q / g.datei));
            EXPECT_FALSE(mhl::generationen(k).empty());
            for (auto [tool, ext] : {std::pair{"md5sum", "md5"}, {"sha1sum", "sha1"}, {"xxhsum", "xxh64"}}) {
                auto r = platform::run({tool, "-c", name + "." + ext}, {.cwd = k.parent_path().native()});
                ASSERT_TRUE(r);
                EXPECT_TRUE(r->ok()) << tool << ": " << r->out << r->err;
            }
        }
    }

    // A card emptied after it was read: the copy takes nothing, and that is
    // no save either.
    const fs::path geleert = s.t / "GELEERT";
    test::schreiben(geleert / "DCIM/C0001.MP4", "abc");
    s.bediener(geleert, "Anna");
    KartenjobOptionen leeren;
    leeren.vor_dem_ordner = [&](const fs::path&) { fs::remove_all(geleert / "DCIM"); };
    s.aufnahme.leeren();
    s.laufen(geleert, std::nullopt, leeren);
    auto ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "error") << ende.dump();
    EXPECT_EQ(ende["message"], "Nothing to save – GELEERT is empty");
    EXPECT_TRUE(s.aufnahme.karten("done").empty());
    EXPECT_EQ(s.eintraege().back().status, log::Status::fehler("Nothing to save – GELEERT is empty"));

    // With no project open, a card with nothing to save is not asked about:
    // it is said at once, in a notice too, as the page then shows no tiles.
    // A card with files is still asked about.
    const fs::path ohne = s.t / "OHNE", voll = s.t / "VOLL";
    ordner(ohne, {"DCIM/100MSDCF"});
    test::schreiben(voll / "DCIM/100MSDCF/C0001.MP4", "abc");
    *s.app->projekt_offen.lock() = false;
    for (const auto& q : {ohne, voll}) {
        SCOPED_TRACE(q.native());
        s.bediener(q, "Anna");
        s.aufnahme.leeren();
        s.laufen(q);
        ende = s.aufnahme.letzte_karte();
        if (q == voll) {
            EXPECT_EQ(s.aufnahme.von("projekt_waehlen").size(), 1u);
            EXPECT_TRUE(s.aufnahme.von("notice").empty());
            EXPECT_TRUE(kartenjobs(*s.app).wartende.lock()->contains(q));
            continue;
        }
        EXPECT_EQ(ende["state"], "error") << ende.dump();
        EXPECT_EQ(ende["message"], "Nothing to save – OHNE is empty");
        EXPECT_TRUE(s.aufnahme.von("projekt_waehlen").empty());
        ASSERT_EQ(s.aufnahme.von("notice").size(), 1u);
        EXPECT_EQ(s.aufnahme.von("notice")[0]["message"], "Nothing to save – OHNE is empty");
        EXPECT_FALSE(kartenjobs(*s.app).wartende.lock()->contains(q));
        EXPECT_FALSE(s.belegt(q));
    }
}

// Cards whose copied files are all hidden files their own histories list are
// told apart by those files: a second such card is no save of the first, and
// neither is a folder that holds only a history, nor a card of links, whose
// fingerprints cover no file at all. The same card inserted again is saved.
TEST(Kartenjob, CardsOfListedHiddenFilesAndCardsOfNoFileAreNoneTheOther) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    const fs::path a = s.t / "A", b = s.t / "B0";
    auto rolle = [&](const std::string& name, const std::string& datei, bool mit_datei) {
        const fs::path q = s.t / "Pre" / name;
        const fs::path vorlage = s.t / "Vorlage" / name / datei;
        test::schreiben(vorlage, "hidden state of " + name);
        if (mit_datei) test::schreiben(q / datei, test::lesen(vorlage));
        historie_anlegen(q, "0001_" + name + "_2024-11-02_081200Z.mhl",
                         fremde_generation(fremder_block(datei, vorlage, {{"md5", md5(vorlage)}})));
        s.bediener(q, "Bea");
        return q;
    };
    const fs::path x = rolle("X001", ".cam/state.bin", true), y = rolle("Y001", ".cam/other.bin", true);
    const fs::path nur_historie = rolle("Z001", ".cam/gone.bin", false);
    const fs::path links = s.t / "W001";
    test::schreiben(s.t / "Clips" / "C0001.MP4", test::zufall(20000, 9));
    fs::create_directories(links / "DCIM");
    fs::create_symlink(s.t / "Clips" / "C0001.MP4", links / "DCIM" / "C0001.MP4");
    s.bediener(links, "Bea");

    struct Schritt {
        fs::path q;
        std::optional<quelle::Art> art;
        std::string state;
        std::string message;
    };
    const Schritt schritte[] = {
        {x, quelle::Art::kartenartig, "done", "1 file · 20 B · verified on both drives · matches its ASC MHL"},
        {y, quelle::Art::kartenartig, "done", "1 file · 20 B · verified on both drives · matches its ASC MHL"},
        {nur_historie, quelle::Art::kartenartig, "error", "Source doesn't match its ASC MHL – missing: .cam/gone.bin"},
        {links, std::nullopt, "error",
         "Nothing could be copied – W001 holds only links or special files, which zib does not copy: "
         "DCIM/C0001.MP4"},
    };
    for (const auto& schritt : schritte) {
        SCOPED_TRACE(schritt.q.native());
        s.aufnahme.leeren();
        s.laufen(schritt.q, schritt.art);
        const auto ende = s.aufnahme.letzte_karte();
        EXPECT_EQ(ende["state"], schritt.state) << ende.dump();
        EXPECT_EQ(ende["message"], schritt.message);
        EXPECT_TRUE(s.aufnahme.karten("dupe").empty());
    }
    // The second card's file is on every drive, in a card folder of its own.
    for (auto root : {a, b})
        EXPECT_EQ(test::lesen(root / "Feature/Bea/Bea_Card 02/.cam/other.bin"), test::lesen(y / ".cam/other.bin"));

    // The two cards of no file failed each as itself: the card log keeps
    // both failures, each under a number of its own.
    std::vector<std::uint32_t> gescheitert;
    for (const auto& e : s.eintraege())
        if (e.status.art == log::Status::Fehler) gescheitert.push_back(e.card_no);
    EXPECT_EQ(gescheitert, (std::vector<std::uint32_t>{3, 4}));

    // The first card again: saved.
    s.aufnahme.leeren();
    s.laufen(x, quelle::Art::kartenartig);
    const auto ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "dupe") << ende.dump();
    EXPECT_EQ(ende["message"], "Already saved on " + s.eintraege().front().finished + " → Bea/Bea_Card 01");
}

// Every file a copy takes counts in "already saved": a card whose history
// lists a hidden file beside its clip is no save of a card that differs
// only in that file, and where a drive lost the hidden file the card brings
// it back. The same card inserted again is saved.
TEST(Kartenjob, AHiddenFileACardsHistoryListsCountsInEveryAlreadySaved) {
    enum class Anders { bytes, name, einer_mehr, nichts };
    struct Fall {
        const char* was;
        Anders anders;
    };
    const Fall faelle[] = {
        {"the hidden file with other bytes", Anders::bytes},
        {"the hidden file under another name", Anders::name},
        {"one hidden file more", Anders::einer_mehr},
        {"the same card", Anders::nichts},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        Set s(1);
        if (!s.warum().empty()) GTEST_SKIP() << s.warum();
        const fs::path clip = s.t / "Vorlage" / "A.MOV";
        test::schreiben(clip, test::zufall(30000, 5));
        auto karte = [&](const std::string& name, const std::vector<std::pair<std::string, std::string>>& versteckt) {
            const fs::path q = s.t / "Pre" / name / "A001";
            test::schreiben(q / "CLIP/A.MOV", test::lesen(clip));
            std::string bloecke = fremder_block("CLIP/A.MOV", q / "CLIP/A.MOV", {{"md5", md5(q / "CLIP/A.MOV")}});
            for (const auto& [datei, inhalt] : versteckt) {
                test::schreiben(q / datei, inhalt);
                bloecke += fremder_block(datei, q / datei, {{"md5", md5(q / datei)}});
            }
            historie_anlegen(q, "0001_A001_2024-11-02_081200Z.mhl", fremde_generation(bloecke));
            s.bediener(q, "Bea");
            return q;
        };
        const fs::path erste = karte("eins", {{"CLIP/.A.XML", "<clip take=\"1\"/>"}});
        s.laufen(erste, quelle::Art::kartenartig);
        ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "done") << s.aufnahme.letzte_karte().dump();

        std::vector<std::pair<std::string, std::string>> versteckt;
        switch (f.anders) {
            case Anders::bytes: versteckt = {{"CLIP/.A.XML", "<clip take=\"2\"/>"}}; break;
            case Anders::name: versteckt = {{"CLIP/.B.XML", "<clip take=\"1\"/>"}}; break;
            case Anders::einer_mehr:
                versteckt = {{"CLIP/.A.XML", "<clip take=\"1\"/>"}, {"CLIP/.A2.XML", "<clip take=\"1b\"/>"}};
                break;
            case Anders::nichts: versteckt = {{"CLIP/.A.XML", "<clip take=\"1\"/>"}}; break;
        }
        const fs::path zweite = karte("zwei", versteckt);
        s.aufnahme.leeren();
        s.laufen(zweite, quelle::Art::kartenartig);
        const auto ende = s.aufnahme.letzte_karte();
        if (f.anders == Anders::nichts) {
            EXPECT_EQ(ende["state"], "dupe") << ende.dump();
            continue;
        }
        EXPECT_TRUE(s.aufnahme.karten("dupe").empty()) << ende.dump();
        if (f.anders == Anders::einer_mehr) {
            // The clip and the first hidden file are saved; the new one is
            // asked about.
            EXPECT_EQ(ende["state"], "decide") << ende.dump();
            EXPECT_EQ(ende["message"], "1 new file – already saved in Bea_Card 01");
            zuordnung_abbrechen(*s.app, zweite);
            continue;
        }
        // Not a save of the first card: the second is saved whole, its
        // hidden file on every drive.
        EXPECT_EQ(ende["state"], "done") << ende.dump();
        for (const auto& root : {s.t / "A", s.t / "B0"})
            for (const auto& [datei, inhalt] : versteckt)
                EXPECT_EQ(test::lesen(root / "Feature/Bea/Bea_Card 02" / datei), inhalt) << root;
    }

    // A drive that lost the hidden file the history lists: it gets it back.
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    const fs::path q = s.t / "Pre" / "A002";
    test::schreiben(q / "CLIP/A.MOV", test::zufall(30000, 6));
    test::schreiben(q / "CLIP/.A.XML", "<clip/>");
    historie_anlegen(q, "0001_A002_2024-11-02_081200Z.mhl",
                     fremde_generation(fremder_block("CLIP/A.MOV", q / "CLIP/A.MOV", {{"md5", md5(q / "CLIP/A.MOV")}}) +
                                       fremder_block("CLIP/.A.XML", q / "CLIP/.A.XML", {{"md5", md5(q / "CLIP/.A.XML")}})));
    s.bediener(q, "Bea");
    s.laufen(q, quelle::Art::kartenartig);
    ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "done");
    const fs::path weg = s.t / "B0/Feature/Bea/Bea_Card 01/CLIP/.A.XML";
    fs::remove(weg);
    s.aufnahme.leeren();
    s.laufen(q, quelle::Art::kartenartig);
    const auto ende = s.aufnahme.letzte_karte();
    EXPECT_TRUE(s.aufnahme.karten("dupe").empty()) << ende.dump();
    EXPECT_TRUE(ende["message"].get<std::string>().find("B0 no longer held 1 file as saved – copied there again from "
                                                        "the card: CLIP/.A.XML") != std::string::npos)
        << ende.dump();
    EXPECT_EQ(test::lesen(weg), "<clip/>");
}

// Reels with a history of its own above two card folders with theirs, as an
// ASC MHL tool leaves them when a set of cards is gathered.
struct Rollen {
    fs::path q;
    explicit Rollen(const fs::path& wo) : q(wo / "Reels") {
        test::schreiben(q / "notes.txt", "day 3");
        test::schreiben(q / "A002R2EC" / "Clips" / "A002C001.mov", test::zufall(40000, 3));
        test::schreiben(q / "A002R2EC" / "Clips" / ".A002C001.xmp", "xmp");
        test::schreiben(q / "A003R2EC" / "Clips" / "A003C001.mov", test::zufall(50000, 4));
        const auto a = q / "A002R2EC", b = q / "A003R2EC";
        const std::string ga = fremde_generation(
            fremder_block("Clips/A002C001.mov", a / "Clips/A002C001.mov", {{"md5", md5(a / "Clips/A002C001.mov")}}) +
            fremder_block("Clips/.A002C001.xmp", a / "Clips/.A002C001.xmp", {{"xxh64", xxh64(a / "Clips/.A002C001.xmp")}}));
        const std::string gb = fremde_generation(
            fremder_block("Clips/A003C001.mov", b / "Clips/A003C001.mov", {{"sha1", sha1(b / "Clips/A003C001.mov")}}));
        historie_anlegen(a, "0001_A002R2EC_2024-11-02_081200Z.mhl", ga);
        historie_anlegen(b, "0001_A003R2EC_2024-11-02_081200Z.mhl", gb);
        historie_anlegen(q, "0001_Reels_2024-11-02_081300Z.mhl",
                         fremde_generation(fremder_block("notes.txt", q / "notes.txt", {{"md5", md5(q / "notes.txt")}}),
                                           {}, {{"A002R2EC/ascmhl/0001_A002R2EC_2024-11-02_081200Z.mhl", mhl::c4_id(ga)},
                                                {"A003R2EC/ascmhl/0001_A003R2EC_2024-11-02_081200Z.mhl", mhl::c4_id(gb)}}));
    }
};

TEST(Kartenjob, NestedHistoriesAreEachCheckedAndCarriedOn) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    Rollen r(s.t.path());
    s.bediener(r.q, "Rita");
    s.laufen(r.q, quelle::Art::kartenartig);
    auto ende = s.aufnahme.letzte_karte();
    ASSERT_EQ(ende["state"], "done") << ende.dump();
    // The lower histories' files are listed there, and their own files are
    // no new files.
    EXPECT_TRUE(ende["message"].get<std::string>().ends_with(" · matches its ASC MHL")) << ende.dump();

    for (auto root : {s.t / "A", s.t / "B0"}) {
        const fs::path k = root / "Feature" / "Rita" / "Rita_Card 01";
        SCOPED_TRACE(k.native());
        EXPECT_EQ(test::lesen(k / "A002R2EC/Clips/.A002C001.xmp"), "xmp");
        // Every history gained one generation of zib's; the one above names
        // the new ones below by path and C4 id, and lists none of their files.
        std::map<std::string, fs::path> neu;
        for (auto sub : {"", "A002R2EC", "A003R2EC"}) {
            auto gens = mhl::generationen(sub[0] ? k / sub : k);
            ASSERT_EQ(gens.size(), 2u) << sub;
            neu[sub] = gens[1];
            if (fs::exists(formats / "ASCMHL.xsd")) {
                EXPECT_TRUE(xmllint(formats / "ASCMHL.xsd", gens[1])) << sub;
                EXPECT_TRUE(xmllint(formats / "ASCMHLDirectory__combined.xsd", gens[1].parent_path() / "ascmhl_chain.xml"));
            }
        }
        const std::string oben = test::lesen(neu[""]);
        std::vector<std::string> pfade;
        for (const auto& b : mhl::bloecke(oben)) pfade.push_back(b.path);
        EXPECT_EQ(pfade, std::vector<std::string>{"notes.txt"});
        for (auto sub : {"A002R2EC", "A003R2EC"}) {
            const std::string verweis = fmt::format(
                "    <hashlistreference>\n      <path>{}/ascmhl/{}</path>\n      <c4>{}</c4>\n    </hashlistreference>\n",
                sub, neu[sub].filename().string(), mhl::c4_id(test::lesen(neu[sub])));
            EXPECT_NE(oben.find(verweis), std::string::npos) << sub << "\n" << oben;
        }
        std::vector<std::string> a;
        for (const auto& b : mhl::bloecke(test::lesen(neu["A002R2EC"]))) {
            a.push_back(b.path);
            // Checked against md5 and xxh64 by the source check: verified.
            EXPECT_EQ(test::lesen(neu["A002R2EC"]).find("action=\"original\""), std::string::npos);
        }
        EXPECT_EQ(sortiert(a), sortiert({"Clips/.A002C001.xmp", "Clips/A002C001.mov"}));

        test::Aufnahme ruhe;
        auto erg = pruefen::laufwerk_pruefen(*s.app, k, "0.57.0");
        ASSERT_EQ(erg.karten.size(), 1u);
        EXPECT_EQ(erg.karten[0].ok, 4u) << pruefen::karte_json(erg.karten[0]).dump();
        EXPECT_TRUE(erg.karten[0].neu.empty()) << pruefen::karte_json(erg.karten[0]).dump();
        EXPECT_FALSE(pruefen::mit_problemen(erg.karten[0]));
        // The check's own generations are tied together the same way.
        const auto oben3 = mhl::generationen(k);
        ASSERT_EQ(oben3.size(), 3u);
        for (auto sub : {"A002R2EC", "A003R2EC"}) {
            const auto g = mhl::generationen(k / sub);
            ASSERT_EQ(g.size(), 3u);
            EXPECT_NE(test::lesen(oben3[2]).find(fmt::format("<path>{}/ascmhl/{}</path>\n      <c4>{}</c4>", sub,
                                                             g[2].filename().string(), mhl::c4_id(test::lesen(g[2])))),
                      std::string::npos);
        }
        if (fs::exists(formats / "ASCMHL.xsd")) {
            EXPECT_TRUE(xmllint(formats / "ASCMHL.xsd", oben3[2]));
        }
    }
}

TEST(Kartenjob, AHistoryThatOnlyRefersToTheOnesBelowIsNoEmptyHashList) {
    Set s(0);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    Rollen r(s.t.path());
    // The gathering tool listed nothing of its own above the cards.
    std::string oben = test::lesen(r.q / "ascmhl" / "0001_Reels_2024-11-02_081300Z.mhl");
    oben.erase(oben.find("  <hashes>"), oben.find("  <references>") - oben.find("  <hashes>"));
    historie_anlegen(r.q, "0001_Reels_2024-11-02_081300Z.mhl", oben);
    s.bediener(r.q, "Rita");
    s.laufen(r.q, quelle::Art::kartenartig);
    auto ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "single") << ende.dump();
    // notes.txt is in no history now.
    EXPECT_TRUE(ende["message"].get<std::string>().ends_with(
        " · matches its ASC MHL · 1 file wasn't in the old ASC MHL"))
        << ende.dump();

    // Alone, such a list holds nothing to check against.
    fs::remove_all(r.q / "A002R2EC" / "ascmhl");
    fs::remove_all(r.q / "A003R2EC" / "ascmhl");
    s.aufnahme.leeren();
    s.laufen(r.q, quelle::Art::kartenartig);
    EXPECT_EQ(s.aufnahme.letzte_karte()["message"],
              "Existing ASC MHL unreadable: " + (r.q / "ascmhl" / "0001_Reels_2024-11-02_081300Z.mhl").string() +
                  ": no hashes");
}

TEST(Kartenjob, AChangedFileInALowerCardFolderFailsTheSourceCheck) {
    Set s(0);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    Rollen r(s.t.path());
    std::string clip = test::lesen(r.q / "A003R2EC/Clips/A003C001.mov");
    clip[1234] ^= 0x10;
    test::schreiben(r.q / "A003R2EC/Clips/A003C001.mov", clip);
    fs::remove(r.q / "A002R2EC/Clips/.A002C001.xmp");
    s.bediener(r.q, "Rita");
    s.laufen(r.q, quelle::Art::kartenartig);
    auto ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "error");
    EXPECT_EQ(ende["message"], "Source doesn't match its ASC MHL – missing: A002R2EC/Clips/.A002C001.xmp");
    EXPECT_EQ(s.eintraege().back().status.art, log::Status::Fehler);

    // With the listed file back, the changed one is named.
    test::schreiben(r.q / "A002R2EC/Clips/.A002C001.xmp", "xmp");
    s.aufnahme.leeren();
    s.laufen(r.q, quelle::Art::kartenartig);
    EXPECT_EQ(s.aufnahme.letzte_karte()["message"], "Source doesn't match its ASC MHL – differs: A003R2EC/Clips/A003C001.mov");
}

// Opens of one file while f runs, as the kernel reports them.
int oeffnungen(const fs::path& datei, const std::function<void()>& f) {
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_GE(::inotify_add_watch(fd, datei.parent_path().c_str(), IN_OPEN), 0);
    f();
    int n = 0;
    alignas(inotify_event) char puf[64 * 1024];
    for (;;) {
        ssize_t r = ::read(fd, puf, sizeof puf);
        if (r <= 0) break;
        for (char* p = puf; p < puf + r;) {
            auto* e = reinterpret_cast<inotify_event*>(p);
            if (e->len > 0 && datei.filename() == e->name) ++n;
            p += sizeof(inotify_event) + e->len;
        }
    }
    ::close(fd);
    return n;
}

TEST(Kartenjob, ASourceHistoryIsReadOnceAndCopiedOncePerDrive) {
    Set s(2);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    const fs::path q = s.t / "Day4" / "B001";
    test::schreiben(q / "Clips/a.mov", test::zufall(5000, 1));
    test::schreiben(q / "Clips/b.mov", test::zufall(6000, 2));
    const std::string gen = fremde_generation(
        fremder_block("Clips/a.mov", q / "Clips/a.mov", {{"md5", md5(q / "Clips/a.mov")}}) +
        fremder_block("Clips/b.mov", q / "Clips/b.mov", {{"xxh64", xxh64(q / "Clips/b.mov")}}));
    historie_anlegen(q, "0001_B001_2024-11-02_081200Z.mhl", gen);
    s.bediener(q, "Olga");
    const int n = oeffnungen(q / "ascmhl" / "0001_B001_2024-11-02_081200Z.mhl",
                             [&] { s.laufen(q, quelle::Art::kartenartig); });
    ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "done") << s.aufnahme.letzte_karte().dump();
    // Read for what it says once; its bytes copied to each of three drives.
    EXPECT_EQ(n, 1 + 3);
}

TEST(Kartenjob, ALinkedHistoryFolderIsNeitherReadNorCopied) {
    Set s(0);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    const fs::path q = s.t / "Linked";
    test::schreiben(q / "a.mov", "aaaa");
    test::schreiben(q / "Sub" / "b.mov", "bbbb");
    test::schreiben(s.t / "elsewhere" / "ascmhl" / "0001_x.mhl",
                    "<hash><path>a.mov</path><md5>00000000000000000000000000000000</md5></hash>");
    test::schreiben(s.t / "elsewhere" / "ascmhl" / "private.key", "secret");
    fs::create_directory_symlink(s.t / "elsewhere" / "ascmhl", q / "ascmhl");
    fs::create_directory_symlink(s.t / "elsewhere" / "ascmhl", q / "Sub" / "ascmhl");
    // No history: nothing compared, and the link's files on no drive.
    s.bediener(q, "Lu");
    s.laufen(q, quelle::Art::kartenartig);
    auto ende = s.aufnahme.letzte_karte();
    ASSERT_EQ(ende["state"], "single") << ende.dump();
    EXPECT_EQ(ende["message"], "2 files · 8 B · saved – no backup");
    const fs::path k = s.t / "A" / "Feature" / "Lu" / "Lu_Card 01";
    std::vector<std::string> im_ordner;
    for (const auto& e : fs::recursive_directory_iterator(k)) im_ordner.push_back(offload::rel_text(*offload::unter(e.path(), k)));
    std::sort(im_ordner.begin(), im_ordner.end());
    ASSERT_EQ(im_ordner.size(), 6u) << im_ordner.size();
    EXPECT_TRUE(im_ordner[0] == "Sub" && im_ordner[1] == "Sub/b.mov" && im_ordner[2] == "a.mov");
    EXPECT_EQ(im_ordner[3], "ascmhl");
    EXPECT_TRUE(im_ordner[4].starts_with("ascmhl/0001_Lu_Card 01_"));
    EXPECT_EQ(im_ordner[5], "ascmhl/ascmhl_chain.xml");
}

}  // namespace
}  // namespace zib
