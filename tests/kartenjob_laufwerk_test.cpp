// A card's bytes land only on the drives the person picked: a drive whose
// folder is there while the drive is not (unmounted, pulled during the copy)
// is never written to, and is said to be not connected.
#include "kartenset.h"

namespace zib {
namespace {

// A backup unmounted after one card leaves its empty mount-point folder: the
// next card waits for the drive, and nothing of it lands in that folder on
// the system's disk, nor anywhere else. Mounted again at its place, the
// drive is there again and the card goes on.
TEST(Kartenjob, ACardWaitsForADriveThatIsNotMountedAndWritesNothingWhereItWas) {
    Laufwerksset s;
    if (!s.warum.empty()) GTEST_SKIP() << s.warum;
    const auto erste = s.karte("A101");
    s.laufen(erste);
    ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "done") << s.aufnahme.letzte_karte().dump();

    ASSERT_TRUE(s.abziehen()) << std::strerror(errno);
    ASSERT_TRUE(fs::is_empty(s.b));
    const auto vorher_a = stand(s.a);
    const auto zweite = s.karte("A102");
    s.aufnahme.leeren();
    s.laufen(zweite);
    auto ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "error") << ende.dump();
    EXPECT_EQ(ende["message"], "Waiting – " + s.b.filename().native() +
                                   " is not connected. Connect the drive; the card starts by itself.");
    EXPECT_TRUE(s.aufnahme.karten("copying").empty());
    EXPECT_TRUE(fs::is_empty(s.b));
    EXPECT_EQ(stand(s.a), vorher_a);
    EXPECT_EQ(s.eintraege(), 1u);
    EXPECT_TRUE(kartenjobs(*s.app).wartende_laufwerk.lock()->contains(zweite));
    EXPECT_TRUE(s.app->config.kopie().validate().has_value());

    // The same drive mounted again where it was: the card goes on.
    ASSERT_TRUE(s.einstecken()) << std::strerror(errno);
    EXPECT_EQ(s.app->config.kopie().validate(), std::nullopt);
    kartenjobs(*s.app).wartende_laufwerk.lock()->clear();
    s.aufnahme.leeren();
    s.laufen(zweite);
    ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "done") << ende.dump();
    EXPECT_TRUE(fs::is_directory(s.b / "Feature/Anna/Anna_Card 02"));
}

// A backup pulled during the copy: its part ends there, the card says the
// drive is not connected, and nothing is made again under its empty
// mount-point folder. Plugged in again, the card resumes and is verified on
// both drives.
TEST(Kartenjob, ADrivePulledDuringTheCopyGetsNothingWrittenWhereItWas) {
    Laufwerksset s;
    if (!s.warum.empty()) GTEST_SKIP() << s.warum;
    const auto card = s.karte("A103");
    bool gezogen = false;
    KartenjobOptionen optionen;
    optionen.haken.vor_pruefung = [&](const std::string&) {
        if (gezogen) return;
        gezogen = true;
        // Gone at once for every new path, as a drive pulled from its port.
        ASSERT_TRUE(s.abziehen(MNT_DETACH)) << std::strerror(errno);
    };
    s.laufen(card, optionen);
    ASSERT_TRUE(gezogen);
    auto ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "error") << ende.dump();
    EXPECT_EQ(ende["message"], "B0 is not connected – nothing more was written there. Connect it, then insert the "
                               "card again");
    EXPECT_TRUE(fs::is_empty(s.b)) << "written to the system's disk";
    const auto log = s.app->log.lock()->entries;
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].status.art, log::Status::Fehler);

    ASSERT_TRUE(s.einstecken()) << std::strerror(errno);
    s.aufnahme.leeren();
    s.laufen(card);
    ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "done") << ende.dump();
    EXPECT_EQ(s.aufnahme.karten("copying").at(0)["message"], "Resuming – copying and verifying …");
    for (const auto& d : {s.a, s.b}) {
        const fs::path k = d / "Feature/Anna/Anna_Card 01";
        for (const auto& f : offload::card_files(card))
            EXPECT_TRUE(test::lesen(k / *offload::unter(f, card)) == test::lesen(f)) << k;
        EXPECT_EQ(mhl::generationen(k).size(), 1u);
    }
}

// On drives the card log knows by their identity, a card folder is the
// save's only under the history the save wrote there: another card's folder
// of the same name in its place, whatever its names and sizes, is no copy of
// the card, and nothing is written into it.
TEST(Kartenjob, ACardFolderIsTheSavesOnlyUnderTheHistoryTheSaveWroteThere) {
    Laufwerksset s;
    if (!s.warum.empty()) GTEST_SKIP() << s.warum;
    const auto card = s.karte("A106");
    s.laufen(card);
    ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "done");
    const auto gesichert = s.app->log.lock()->entries.at(0);
    ASSERT_EQ(gesichert.ablagen.size(), 2u);
    ASSERT_FALSE(gesichert.ablagen[1].generation.empty());
    // Another production's card of the same files' names and sizes.
    s.app->config.lock()->production = "Gala";
    const fs::path andere = s.t / "andere" / "A106";
    for (const auto& f : offload::card_files(card)) {
        auto bytes = test::lesen(f);
        bytes[bytes.size() / 2] ^= 0x20;
        test::schreiben(andere / *offload::unter(f, card), bytes);
    }
    s.laufen(andere);
    ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "done");
    s.app->config.lock()->production = "Feature";
    const fs::path ort = s.b / "Feature/Anna/Anna_Card 01";
    fs::rename(ort, s.b / "beiseite");
    for (const bool gleicher_name : {false, true}) {
        SCOPED_TRACE(gleicher_name ? "its generation named as the save's" : "its own generation");
        fs::remove_all(ort);
        fs::copy(s.b / "Gala/Anna/Anna_Card 01", ort, fs::copy_options::recursive);
        if (gleicher_name) {
            // Saved in the same second, its generation has the save's name:
            // a history that stands whole, but not the save's.
            const auto gen = mhl::generationen(ort).at(0);
            const std::string text = test::lesen(gen);
            const std::string name = gesichert.ablagen[1].generation;
            fs::rename(gen, ort / "ascmhl" / name);
            test::schreiben(ort / "ascmhl/ascmhl_chain.xml",
                            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ascmhldirectory "
                            "xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n  <hashlist sequencenr=\"1\">\n    <path>" +
                                name + "</path>\n    <c4>" + mhl::c4_id(text) +
                                "</c4>\n  </hashlist>\n</ascmhldirectory>\n");
            ASSERT_TRUE(mhl::kette_ganz(ort));
        }
        const auto vorher = stand(s.b);
        s.aufnahme.leeren();
        s.laufen(card);
        const auto ende = s.aufnahme.letzte_karte();
        EXPECT_EQ(ende["state"], "error") << ende.dump();
        EXPECT_EQ(ende["message"], "Saved on " + gesichert.finished +
                                       " → Anna/Anna_Card 01, but that folder on B0 is not this card's copy – "
                                       "nothing was copied there. Move it aside, then insert the card again");
        EXPECT_EQ(stand(s.b), vorher);
    }
    // The save's own folder back: saved.
    fs::remove_all(ort);
    fs::rename(s.b / "beiseite", ort);
    s.aufnahme.leeren();
    s.laufen(card);
    EXPECT_EQ(s.aufnahme.letzte_karte()["state"], "dupe") << s.aufnahme.letzte_karte().dump();
}

// A drive chosen before identities were remembered, and a destination that
// is an ordinary folder on the system's disk rather than a drive of its own,
// keep working.
TEST(Kartenjob, AnOrdinaryFolderAndADriveWithNothingRememberedKeepWorking) {
    Laufwerksset s;
    if (!s.warum.empty()) GTEST_SKIP() << s.warum;
    s.app->config.lock()->kennungen.clear();
    const auto card = s.karte("A104");
    s.laufen(card);
    EXPECT_EQ(s.aufnahme.letzte_karte()["state"], "done") << s.aufnahme.letzte_karte().dump();

    const fs::path ordner = s.t / "Kopien";
    fs::create_directories(ordner);
    {
        auto cfg = s.app->config.lock();
        cfg->dest_a = ordner;
        cfg->kennungen_merken(true, config::Laufwerke::echt().kennung);
    }
    const auto zweite = s.karte("A105");
    s.aufnahme.leeren();
    s.laufen(zweite);
    EXPECT_EQ(s.aufnahme.letzte_karte()["state"], "done") << s.aufnahme.letzte_karte().dump();
    EXPECT_TRUE(fs::is_directory(ordner / "Feature/Anna/Anna_Card 02"));
}

}  // namespace
}  // namespace zib
