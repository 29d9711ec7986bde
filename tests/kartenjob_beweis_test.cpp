// A saved card on every drive of its save: a proof brought to a drive later
// holds to what was saved, and "already saved" means every drive holds it.
#include "kartenset.h"

namespace zib {
namespace {

// Rewrites one byte in the middle of a file, keeping its size, its times and
// its first and last 4 KiB: the card's fingerprint and probe stay the same.
void mitte_aendern(const fs::path& datei) {
    struct stat sb {};
    ASSERT_EQ(::stat(datei.c_str(), &sb), 0);
    std::string bytes = test::lesen(datei);
    ASSERT_GT(bytes.size(), 3 * 4096u);
    bytes[bytes.size() / 2] ^= 0x01;
    test::schreiben(datei, bytes);
    const struct timespec zeiten[2] = {sb.st_atim, sb.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, datei.c_str(), zeiten, 0), 0);
}

bool listen_stimmen(const fs::path& kartenordner) {
    const std::string name = kartenordner.filename().native();
    for (auto [tool, ext] : {std::pair{"md5sum", "md5"}, {"sha1sum", "sha1"}, {"xxhsum", "xxh64"}}) {
        auto r = platform::run({tool, "-c", name + "." + ext}, {.cwd = kartenordner.parent_path().native()});
        if (!r || !r->ok()) {
            ADD_FAILURE() << tool << ": " << (r ? r->out + r->err : r.error());
            return false;
        }
    }
    return true;
}

// The card's copy on a drive, file by file, is the card's own.
void wie_die_karte(const fs::path& karte, const fs::path& kartenordner) {
    for (const auto& f : offload::card_files(karte))
        EXPECT_TRUE(test::lesen(kartenordner / *offload::unter(f, karte)) == test::lesen(f)) << f;
}

// Runs the card's job with the given drives turned read-only once the last
// of its files is copied: those drives hold the whole copy and get no proof.
void laufen_ohne_beweis_auf(Set& s, const fs::path& karte, const std::vector<fs::path>& laufwerke) {
    const std::size_t alle = offload::card_files(karte).size();
    std::size_t kopiert = 0;
    KartenjobOptionen optionen;
    optionen.haken.vor_pruefung = [&](const std::string&) {
        if (++kopiert == alle) {
            for (const auto& d : laufwerke)
                ASSERT_EQ(::mount(nullptr, d.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
                    << std::strerror(errno);
        }
    };
    s.laufen(karte, std::nullopt, optionen);
}

// A drive turned read-only takes writes again.
void wieder_beschreibbar(const std::vector<fs::path>& laufwerke) {
    for (const auto& d : laufwerke)
        ASSERT_EQ(::mount(nullptr, d.c_str(), nullptr, MS_REMOUNT, nullptr), 0) << std::strerror(errno);
}

// A drive that lacks a saved card's proof (it went read-only after its copy,
// or lost its certificate and lists while it kept its history) gets it only
// against what the save recorded: a card changed since is never copied over
// a copy of the save, and no proof is written for it; the save stays in the
// card log as it was. An unchanged card gets the proof there, on the main
// drive as on a backup.
TEST(Kartenjob, AProofBroughtLaterHoldsToWhatWasSaved) {
    struct Fall {
        const char* was;
        bool hauptlaufwerk;  // the main drive lacks the proof, not the backup
        bool historie;       // it kept its history, but not its certificate and lists
        bool geaendert;      // a byte of a clip changed on the card since
    };
    const Fall faelle[] = {
        {"the backup got no proof, the card changed", false, false, true},
        {"the backup kept its history, the card changed", false, true, true},
        {"the main drive got no proof, the card changed", true, false, true},
        {"the main drive got no proof, the card is as saved", true, false, false},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        Set s(1);
        if (!s.warum().empty()) GTEST_SKIP() << s.warum();
        const fs::path a = s.t / "A", b = s.t / "B0";
        const fs::path ohne = f.hauptlaufwerk ? a : b;
        const fs::path ko = ohne / karten_wurzel / "Anna_Card 01";
        auto card = s.karte("A045");
        s.bediener(card, "Anna");
        laufen_ohne_beweis_auf(s, card, f.historie ? std::vector<fs::path>{} : std::vector<fs::path>{ohne});
        ASSERT_EQ(s.aufnahme.letzte_karte()["state"], f.historie ? "done" : "warn")
            << s.aufnahme.letzte_karte().dump();
        if (f.historie) {
            fs::remove(ko.parent_path() / "Anna_Card 01 certificate.html");
            fs::remove(ko.parent_path() / "Anna_Card 01.md5");
        } else {
            wieder_beschreibbar({ohne});
        }
        const auto gesichert = s.eintraege();
        ASSERT_EQ(gesichert.size(), 1u);
        const auto vorher_a = stand(a), vorher_b = stand(b);
        const fs::path clip = offload::card_files(card).at(1);
        if (f.geaendert) {
            mitte_aendern(clip);
            // Still the same card by its fingerprint and probe.
            ASSERT_EQ(kennung_und_probe(card), std::make_pair(gesichert[0].fingerprint, gesichert[0].probe));
        }

        s.aufnahme.leeren();
        s.laufen(card);
        const auto ende = s.aufnahme.letzte_karte();
        EXPECT_FALSE(s.belegt(card));
        EXPECT_TRUE(s.aufnahme.karten("dupe").empty());
        if (f.geaendert) {
            ASSERT_EQ(ende["state"], "error") << ende.dump();
            EXPECT_EQ(ende["message"],
                      fmt::format("{} changed on the card since it was saved on {} – nothing was copied over the "
                                  "saved copies, and {} has no proof of the save. Check the card and the reader",
                                  offload::rel_text(*offload::unter(clip, card)), gesichert[0].finished,
                                  f.hauptlaufwerk ? "A" : "B0"));
            EXPECT_EQ(s.aufnahme.mitteilungen.back().first, "Anna · Card 01 failed");
            // Neither drive was written to, its history included; the save
            // is in the card log as it was.
            EXPECT_EQ(stand(a), vorher_a);
            EXPECT_EQ(stand(b), vorher_b);
            EXPECT_EQ(s.eintraege(), gesichert);
            EXPECT_EQ(log::Log::load(s.daten / "log.json"), *s.app->log.lock());

            // A file added to such a card makes it another card; as the
            // save is not whole on every drive, none of its files counts as
            // saved, and the card is saved whole as a card of its own.
            test::schreiben(card / "PRIVATE/CLIP/A045C004.MP4", test::zufall(5000, 4));
            s.aufnahme.leeren();
            s.laufen(card);
            EXPECT_EQ(s.aufnahme.letzte_karte()["state"], "done") << s.aufnahme.letzte_karte().dump();
            EXPECT_EQ(s.aufnahme.letzte_karte()["card_no"], 2);
            EXPECT_TRUE(s.aufnahme.karten("decide").empty());
            wie_die_karte(card, a / karten_wurzel / "Anna_Card 02");
            wie_die_karte(card, b / karten_wurzel / "Anna_Card 02");
            continue;
        }
        ASSERT_EQ(ende["state"], "done") << ende.dump();
        EXPECT_EQ(ende["message"], "3 files · " + offload::human(100001 + 100002 + 100003) + " · verified on both drives");
        EXPECT_EQ(f.hauptlaufwerk ? stand(b) : stand(a), f.hauptlaufwerk ? vorher_b : vorher_a);
        wie_die_karte(card, ko);
        EXPECT_EQ(mhl::generationen(ko).size(), 1u);
        EXPECT_TRUE(listen_stimmen(ko));
        EXPECT_EQ(s.eintraege().size(), 1u);
        EXPECT_EQ(s.eintraege().back().status.art, log::Status::Verifiziert);
        EXPECT_TRUE(s.eintraege().back().ohne_beweis.empty());
    }
}

// A save whose proof no drive got has nothing to hold the card to but its
// copies: a copy that differs from the card is never written over, as it
// cannot be told which of the two changed. An unchanged card gets its proof
// on every drive.
TEST(Kartenjob, ACopyOfASaveWithoutAnyProofIsNeverWrittenOverByACardThatDiffers) {
    for (const bool geaendert : {true, false}) {
        SCOPED_TRACE(geaendert ? "the card changed" : "the card is as saved");
        Set s(1);
        if (!s.warum().empty()) GTEST_SKIP() << s.warum();
        const fs::path a = s.t / "A", b = s.t / "B0";
        auto card = s.karte("A050");
        s.bediener(card, "Anna");
        laufen_ohne_beweis_auf(s, card, {a, b});
        ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "warn") << s.aufnahme.letzte_karte().dump();
        wieder_beschreibbar({a, b});
        const auto gesichert = s.eintraege();
        const auto vorher_a = stand(a), vorher_b = stand(b);
        const fs::path clip = offload::card_files(card).at(1);
        if (geaendert) mitte_aendern(clip);

        s.aufnahme.leeren();
        s.laufen(card);
        const auto ende = s.aufnahme.letzte_karte();
        if (geaendert) {
            ASSERT_EQ(ende["state"], "error") << ende.dump();
            const fs::path rel = *offload::unter(clip, card);
            EXPECT_EQ(ende["message"], "The card's " + rel.native() + " differs from its copy " +
                                           (a / karten_wurzel / "Anna_Card 01" / rel).native() +
                                           ", and nothing the save recorded tells which of them changed – nothing "
                                           "was copied over it. Check the card and the drive");
            EXPECT_EQ(stand(a), vorher_a);
            EXPECT_EQ(stand(b), vorher_b);
            EXPECT_EQ(s.eintraege(), gesichert);
            continue;
        }
        ASSERT_EQ(ende["state"], "done") << ende.dump();
        for (const auto& d : {a, b}) {
            const fs::path k = d / karten_wurzel / "Anna_Card 01";
            wie_die_karte(card, k);
            EXPECT_EQ(mhl::generationen(k).size(), 1u);
            EXPECT_TRUE(listen_stimmen(k));
        }
        EXPECT_TRUE(s.eintraege().back().ohne_beweis.empty());
    }
}

// "Already saved" means the card can be formatted: it is said only where
// every drive the save lists holds the card folder with its whole proof.
// A drive that lost the card folder gets it again from the card, as a
// resume would, and that is said; a drive that is not there is named.
TEST(Kartenjob, AlreadySavedOnlyWhereEveryDriveOfTheSaveHoldsIt) {
    struct Fall {
        const char* was;
        bool ohne_beweis;    // the backup went read-only after its copy
        bool hauptlaufwerk;  // the main drive's card folder goes, not the backup's
    };
    const Fall faelle[] = {
        {"the backup's card folder deleted", false, false},
        {"the backup's card folder deleted where the card log says it lacks its proof", true, false},
        {"the main drive's card folder deleted", false, true},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        Set s(1);
        if (!s.warum().empty()) GTEST_SKIP() << s.warum();
        const fs::path a = s.t / "A", b = s.t / "B0";
        auto card = s.karte("A047");
        s.bediener(card, "Anna");
        laufen_ohne_beweis_auf(s, card, f.ohne_beweis ? std::vector<fs::path>{b} : std::vector<fs::path>{});
        ASSERT_EQ(s.aufnahme.letzte_karte()["state"], f.ohne_beweis ? "warn" : "done");
        if (f.ohne_beweis) wieder_beschreibbar({b});

        const fs::path weg = (f.hauptlaufwerk ? a : b) / karten_wurzel / "Anna_Card 01";
        const fs::path bleibt = (f.hauptlaufwerk ? b : a) / karten_wurzel / "Anna_Card 01";
        fs::remove_all(weg);
        const auto vorher = stand(bleibt.parent_path());
        s.aufnahme.leeren();
        s.laufen(card);
        auto ende = s.aufnahme.letzte_karte();
        ASSERT_EQ(ende["state"], "warn") << ende.dump();
        EXPECT_EQ(ende["message"], fmt::format("3 files · {} · verified on both drives · {} no longer held Anna_Card "
                                               "01 – copied there again from the card",
                                               offload::human(100001 + 100002 + 100003),
                                               f.hauptlaufwerk ? "A" : "B0"));
        EXPECT_TRUE(s.aufnahme.karten("dupe").empty());
        EXPECT_EQ(s.aufnahme.karten("copying").at(0)["message"], "Resuming – copying and verifying …");
        // The drive holds the card again with its proof; the other was
        // not written to.
        wie_die_karte(card, weg);
        EXPECT_EQ(mhl::generationen(weg).size(), 1u);
        EXPECT_TRUE(listen_stimmen(weg));
        EXPECT_EQ(stand(bleibt.parent_path()), vorher);
        auto log = s.eintraege();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].status.art, log::Status::Verifiziert);
        EXPECT_EQ(log[0].card_no, 1u);
        EXPECT_TRUE(log[0].ohne_beweis.empty());

        // Whole on both drives again: already saved.
        s.aufnahme.leeren();
        s.laufen(card);
        ende = s.aufnahme.letzte_karte();
        EXPECT_EQ(ende["state"], "dupe") << ende.dump();
        EXPECT_EQ(ende["message"], "Already saved on " + log[0].finished + " → Anna/Anna_Card 01");
    }
}

// Files of a card count as "already saved" only in saves whose every drive
// holds them: a card saved in two parts, whose first part's main card folder
// went, is asked about the files of that part as new ones.
TEST(Kartenjob, FilesCountAsAlreadySavedOnlyInASaveThatEveryDriveHolds) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    auto card = s.karte("A049", 2);
    s.bediener(card, "Anna");
    s.laufen(card);
    ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "done");
    test::schreiben(card / "PRIVATE/CLIP/A049C003.MP4", test::zufall(5000, 3));
    (*kartenjobs(*s.app).fortsetzungen.lock())[card] = true;
    s.laufen(card);
    ASSERT_EQ(s.aufnahme.letzte_karte()["card_no"], 2) << s.aufnahme.letzte_karte().dump();
    // Whole on both drives: saved in its two parts.
    s.aufnahme.leeren();
    s.laufen(card);
    EXPECT_EQ(s.aufnahme.letzte_karte()["message"], "Already saved in Anna_Card 01, Anna_Card 02");

    fs::remove_all(s.t / "A" / karten_wurzel / "Anna_Card 01");
    s.aufnahme.leeren();
    s.laufen(card);
    const auto ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "decide") << ende.dump();
    // What is new and where the rest is: the two files are Card 01's, which
    // is not on every drive, not new ones.
    EXPECT_EQ(ende["message"], "2 files of Anna_Card 01, which is not on every drive – already saved in Anna_Card 02");
    EXPECT_TRUE(s.aufnahme.karten("dupe").empty());
    zuordnung_abbrechen(*s.app, card);
}

// A drive of the save that is not here is named. Where the project still
// backs up to it, the card waits for it; where the project backs up to
// another drive by now, the card goes to that drive with its proof instead
// of waiting for a drive it may never see again, and its words say which
// drive of the save was not there. Once the drive is back, the card is
// already saved.
TEST(Kartenjob, ACardWhoseSaveIsOnADriveThatIsNotHereNamesIt) {
    Set s(2);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    const fs::path a = s.t / "A", b0 = s.t / "B0", b1 = s.t / "B1", beiseite = s.t / "beiseite";
    s.app->config.lock()->backups = {b0};
    auto card = s.karte("A048");
    s.bediener(card, "Anna");
    s.laufen(card);
    ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "done");
    const auto gesichert = s.eintraege().back();

    // B0 unplugged, its mount point gone with it; the project backs up to
    // B1 now.
    ASSERT_TRUE(s.laufwerke[1]->verschieben(beiseite));
    fs::remove(b0);
    s.app->config.lock()->backups = {b1};
    const auto vorher_a = stand(a);
    s.aufnahme.leeren();
    s.laufen(card);
    auto ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "warn") << ende.dump();
    EXPECT_EQ(ende["message"], "3 files · " + offload::human(100001 + 100002 + 100003) +
                                   " · verified on both drives · B0 of the save is not connected · copied to B1 "
                                   "from the card");
    EXPECT_EQ(ende["card_no"], 1);
    EXPECT_TRUE(s.aufnahme.karten("dupe").empty());
    EXPECT_FALSE(s.belegt(card));
    EXPECT_EQ(stand(a), vorher_a);
    const fs::path k1 = b1 / karten_wurzel / "Anna_Card 01";
    wie_die_karte(card, k1);
    EXPECT_EQ(mhl::generationen(k1).size(), 1u);
    EXPECT_TRUE(listen_stimmen(k1));
    auto log = s.eintraege();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].status.art, log::Status::Verifiziert);
    EXPECT_EQ(log[0].backups, (std::vector<std::string>{gesichert.backups.at(0), k1.native()}));
    EXPECT_TRUE(log[0].ohne_beweis.empty());

    // Inserted again with B0 still away: saved on every drive the project
    // uses, and B0 named.
    s.aufnahme.leeren();
    s.laufen(card);
    ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "dupe") << ende.dump();
    EXPECT_EQ(ende["message"], "Already saved on " + log[0].finished + " → Anna/Anna_Card 01 · B0 of that save is "
                                                                         "not connected");

    // B0 back where it was: saved on every drive of the save.
    ASSERT_TRUE(s.laufwerke[1]->verschieben(b0));
    s.aufnahme.leeren();
    s.laufen(card);
    ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "dupe") << ende.dump();
    EXPECT_EQ(ende["message"], "Already saved on " + log[0].finished + " → Anna/Anna_Card 01");

    // The project's own backup gone: the card waits for it.
    s.app->config.lock()->backups = {b0};
    ASSERT_TRUE(s.laufwerke[1]->verschieben(beiseite));
    fs::remove(b0);
    s.aufnahme.leeren();
    s.laufen(card);
    ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "error") << ende.dump();
    EXPECT_TRUE(ende["message"].get<std::string>().starts_with("Waiting – ")) << ende.dump();
    EXPECT_TRUE(ende["message"].get<std::string>().ends_with("Connect the drive; the card starts by itself."));
}

}  // namespace
}  // namespace zib
