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
// cannot be told which of the two changed, whether the card changed or a
// copy did. The card says how to go on without losing anything: with the
// save's card folders set aside, the card is saved anew. An unchanged card
// gets its proof on every drive.
TEST(Kartenjob, ACopyOfASaveWithoutAnyProofIsNeverWrittenOverByACardThatDiffers) {
    enum class Was { karte, kopie, nichts };
    for (const Was was : {Was::karte, Was::kopie, Was::nichts}) {
        SCOPED_TRACE(was == Was::karte ? "the card changed" : was == Was::kopie ? "B0's copy changed" : "as saved");
        Set s(1);
        if (!s.warum().empty()) GTEST_SKIP() << s.warum();
        const fs::path a = s.t / "A", b = s.t / "B0";
        auto card = s.karte("A050");
        s.bediener(card, "Anna");
        laufen_ohne_beweis_auf(s, card, {a, b});
        ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "warn") << s.aufnahme.letzte_karte().dump();
        wieder_beschreibbar({a, b});
        const auto gesichert = s.eintraege();
        const fs::path clip = offload::card_files(card).at(1);
        const fs::path rel = *offload::unter(clip, card);
        if (was == Was::karte) mitte_aendern(clip);
        if (was == Was::kopie) mitte_aendern(b / karten_wurzel / "Anna_Card 01" / rel);
        const auto vorher_a = stand(a), vorher_b = stand(b);

        s.aufnahme.leeren();
        s.laufen(card);
        const auto ende = s.aufnahme.letzte_karte();
        if (was != Was::nichts) {
            ASSERT_EQ(ende["state"], "error") << ende.dump();
            const fs::path anders = (was == Was::karte ? a : b) / karten_wurzel / "Anna_Card 01" / rel;
            EXPECT_EQ(ende["message"], "The card's " + rel.native() + " differs from its copy " + anders.native() +
                                           ", and nothing the save recorded tells which of them changed – nothing "
                                           "was copied over it. To save the card anew, move Anna_Card 01 on A and "
                                           "B0 aside, then insert the card again");
            EXPECT_EQ(stand(a), vorher_a);
            EXPECT_EQ(stand(b), vorher_b);
            EXPECT_EQ(s.eintraege(), gesichert);

            // The way out it names: the save's card folders set aside, the
            // card is saved anew, and nothing of the old copies is lost.
            for (const auto& d : {a, b})
                fs::rename(d / karten_wurzel / "Anna_Card 01", d / karten_wurzel / "beiseite");
            s.aufnahme.leeren();
            s.laufen(card);
            const auto neu = s.aufnahme.letzte_karte();
            EXPECT_EQ(neu["state"], "done") << neu.dump();
            EXPECT_EQ(neu["card_no"], 2);
            for (const auto& d : {a, b}) {
                wie_die_karte(card, d / karten_wurzel / "Anna_Card 02");
                EXPECT_TRUE(fs::exists(d / karten_wurzel / "beiseite" / rel));
            }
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

// A card that no longer is what was saved leaves every drive exactly as it
// was: where a drive lacks the card folder or a file of it, nothing of the
// changed card lands there, not even for a moment's files that a later
// check finds. Once the card is as saved again, the drive gets it.
TEST(Kartenjob, ARefusedCardLeavesEveryDriveAsItWas) {
    enum class Schaden { ordner_b, ordner_a, clip_b };
    for (const auto schaden : {Schaden::ordner_b, Schaden::ordner_a, Schaden::clip_b}) {
        SCOPED_TRACE(schaden == Schaden::ordner_b   ? "B0's card folder deleted"
                     : schaden == Schaden::ordner_a ? "A's card folder deleted"
                                                    : "B0's copy of the changed clip deleted");
        Set s(1);
        if (!s.warum().empty()) GTEST_SKIP() << s.warum();
        const fs::path a = s.t / "A", b = s.t / "B0";
        auto card = s.karte("A051");
        s.bediener(card, "Anna");
        s.laufen(card);
        ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "done");
        const auto gesichert = s.eintraege();
        const fs::path clip = offload::card_files(card).at(1);
        const fs::path rel = *offload::unter(clip, card);
        const std::string vorher_clip = test::lesen(clip);
        const fs::path leer = (schaden == Schaden::ordner_a ? a : b) / karten_wurzel / "Anna_Card 01";
        if (schaden == Schaden::clip_b) fs::remove(leer / rel);
        else fs::remove_all(leer);
        mitte_aendern(clip);
        const auto vorher_a = stand(a), vorher_b = stand(b);

        s.aufnahme.leeren();
        s.laufen(card);
        const auto ende = s.aufnahme.letzte_karte();
        ASSERT_EQ(ende["state"], "error") << ende.dump();
        EXPECT_EQ(ende["message"],
                  fmt::format("{} changed on the card since it was saved on {} – nothing was copied over the saved "
                              "copies, and {} has no proof of the save. Check the card and the reader",
                              rel.native(), gesichert[0].finished, schaden == Schaden::ordner_a ? "A" : "B0"));
        EXPECT_EQ(stand(a), vorher_a);
        EXPECT_EQ(stand(b), vorher_b);
        EXPECT_EQ(fs::exists(leer), schaden == Schaden::clip_b);
        EXPECT_EQ(s.eintraege(), gesichert);

        // The card as it was saved: the drive gets what it lacks.
        test::schreiben(clip, vorher_clip);
        s.aufnahme.leeren();
        s.laufen(card);
        EXPECT_EQ(s.aufnahme.letzte_karte()["state"], "warn") << s.aufnahme.letzte_karte().dump();
        wie_die_karte(card, leer);
        EXPECT_TRUE(listen_stimmen(leer));
    }
}

// "Already saved" means the card can be formatted: it is said only where
// every drive the save lists holds every file of the card at its size, with
// the whole proof. A drive that lost the card folder, the folders above it
// or a file of it gets what it lacks again from the card, as a resume would,
// and that is said; the drive itself is there as long as it is mounted,
// whatever of the production's folder is left on it.
TEST(Kartenjob, AlreadySavedOnlyWhereEveryDriveOfTheSaveHoldsIt) {
    enum class Weg { kartenordner, bediener, produktion, clip, halber_clip };
    struct Fall {
        const char* was;
        bool ohne_beweis;    // the backup went read-only after its copy
        bool hauptlaufwerk;  // the main drive loses it, not the backup
        Weg weg;
    };
    const Fall faelle[] = {
        {"the backup's card folder deleted", false, false, Weg::kartenordner},
        {"the backup's card folder deleted where the card log says it lacks its proof", true, false,
         Weg::kartenordner},
        {"the main drive's card folder deleted", false, true, Weg::kartenordner},
        {"the backup's operator folder deleted", false, false, Weg::bediener},
        {"the backup's production folder emptied, the drive still mounted", false, false, Weg::produktion},
        {"a clip deleted from the backup's card folder", false, false, Weg::clip},
        {"a clip deleted from the main drive's card folder", false, true, Weg::clip},
        {"a clip cut to half its size on the backup", false, false, Weg::halber_clip},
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

        const fs::path laufwerk = f.hauptlaufwerk ? a : b;
        const fs::path weg = laufwerk / karten_wurzel / "Anna_Card 01";
        const fs::path bleibt = (f.hauptlaufwerk ? b : a) / karten_wurzel / "Anna_Card 01";
        const fs::path rel = *offload::unter(offload::card_files(card).at(1), card);
        switch (f.weg) {
            case Weg::kartenordner: fs::remove_all(weg); break;
            case Weg::bediener: fs::remove_all(weg.parent_path()); break;
            case Weg::produktion:
                for (const auto& e : fs::directory_iterator(laufwerk)) fs::remove_all(e.path());
                break;
            case Weg::clip: fs::remove(weg / rel); break;
            case Weg::halber_clip: fs::resize_file(weg / rel, fs::file_size(weg / rel) / 2); break;
        }
        const bool ganzer_ordner = f.weg != Weg::clip && f.weg != Weg::halber_clip;
        const auto vorher = stand(bleibt.parent_path());
        s.aufnahme.leeren();
        s.laufen(card);
        auto ende = s.aufnahme.letzte_karte();
        ASSERT_EQ(ende["state"], "warn") << ende.dump();
        const std::string name = f.hauptlaufwerk ? "A" : "B0";
        EXPECT_EQ(ende["message"],
                  fmt::format("3 files · {} · verified on both drives · {}", offload::human(100001 + 100002 + 100003),
                              ganzer_ordner ? name + " no longer held Anna_Card 01 – copied there again from the card"
                                            : name + " no longer held 1 file as saved – copied there again from the "
                                                     "card: " + rel.native()));
        EXPECT_TRUE(s.aufnahme.karten("dupe").empty());
        EXPECT_EQ(s.aufnahme.karten("copying").at(0)["message"], "Resuming – copying and verifying …");
        // The drive holds the card again with its proof; the other was
        // not written to.
        wie_die_karte(card, weg);
        EXPECT_EQ(mhl::generationen(weg).size(), ganzer_ordner || f.ohne_beweis ? 1u : 2u);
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

// Another card's folder of the same name in the save's place (copied there
// from another production) is not this card's copy: the card is not called
// saved, nothing of it is written into that folder, and the card says which
// drive holds the other card. The save's own folder back, it is saved.
TEST(Kartenjob, AnotherCardsFolderInTheSavesPlaceIsNoCopyOfTheCard) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    const fs::path a = s.t / "A", b = s.t / "B0";
    auto card = s.karte("A052");
    s.bediener(card, "Anna");
    s.laufen(card);
    ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "done");
    const auto gesichert = s.eintraege();
    // Another production's Anna_Card 01, of another card.
    s.app->config.lock()->production = "Gala";
    auto andere = s.karte("A053");
    s.bediener(andere, "Anna");
    s.laufen(andere);
    ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "done");
    s.app->config.lock()->production = "Feature";
    const fs::path ort = b / karten_wurzel / "Anna_Card 01";
    fs::rename(ort, b / "beiseite");
    fs::copy(b / "Gala/Anna/Anna_Card 01", ort, fs::copy_options::recursive);
    const auto vorher_a = stand(a), vorher_b = stand(b);

    s.aufnahme.leeren();
    s.laufen(card);
    auto ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "error") << ende.dump();
    EXPECT_EQ(ende["message"], "Saved on " + gesichert[0].finished +
                                   " → Anna/Anna_Card 01, but that folder on B0 holds another card – nothing was "
                                   "copied there. Move that folder aside, then insert the card again");
    EXPECT_TRUE(s.aufnahme.karten("dupe").empty());
    EXPECT_EQ(stand(a), vorher_a);
    EXPECT_EQ(stand(b), vorher_b);
    EXPECT_FALSE(s.belegt(card));

    // The save's own folder back in its place: saved.
    fs::remove_all(ort);
    fs::rename(b / "beiseite", ort);
    s.aufnahme.leeren();
    s.laufen(card);
    ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "dupe") << ende.dump();
}

// A drive gets the card's bytes of a save only against what the save
// recorded: its histories where one stands whole, else the checksum lists
// beside the card folder. Where none of them can be read, the card is held
// to nothing and nothing is written; the card says whose record could not
// be read and how to go on. A value another tool marked as failed its
// check records nothing of the file.
TEST(Kartenjob, ASaveIsBroughtToADriveOnlyAgainstWhatItRecorded) {
    enum class Aufzeichnung { listen, nichts, gescheitert };
    struct Fall {
        const char* was;
        Aufzeichnung aufzeichnung;
        bool geaendert;  // a byte of a clip changed on the card since
    };
    const Fall faelle[] = {
        {"A's history cut off, its checksum lists left, the card changed", Aufzeichnung::listen, true},
        {"A's history cut off, its checksum lists left, the card as saved", Aufzeichnung::listen, false},
        {"A's history cut off and its checksum lists gone, the card changed", Aufzeichnung::nichts, true},
        {"A's history cut off and its checksum lists gone, the card as saved", Aufzeichnung::nichts, false},
        {"another tool marked a clip failed in A's history, the card as saved", Aufzeichnung::gescheitert, false},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        Set s(1);
        if (!s.warum().empty()) GTEST_SKIP() << s.warum();
        const fs::path a = s.t / "A", b = s.t / "B0";
        const fs::path ka = a / karten_wurzel / "Anna_Card 01", kb = b / karten_wurzel / "Anna_Card 01";
        auto card = s.karte("A054");
        s.bediener(card, "Anna");
        s.laufen(card);
        ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "done");
        const auto gesichert = s.eintraege();
        const fs::path clip = offload::card_files(card).at(1);
        const fs::path rel = *offload::unter(clip, card);
        if (f.aufzeichnung == Aufzeichnung::gescheitert) {
            // A re-check by another tool that found the clip failed, with
            // the value it read: its own generation, the chain whole.
            mhl::Eintrag falsch{rel.native(), {{Algo::md5, std::string(32, '0')}}, 100002, 0x1234, {}};
            ASSERT_TRUE(mhl::anhaengen(ka, {falsch}, std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                                         std::chrono::system_clock::now()),
                                       "Werkstatt", "1.0", "in-place",
                                       [](const mhl::Eintrag&) { return std::string("failed"); }));
            ASSERT_TRUE(mhl::kette_ganz(ka));
        } else {
            // One byte more in the generation: the chain no longer names it.
            const auto gen = mhl::generationen(ka).at(0);
            test::schreiben(gen, test::lesen(gen) + " ");
            ASSERT_FALSE(mhl::kette_ganz(ka));
        }
        if (f.aufzeichnung == Aufzeichnung::nichts)
            for (const auto& k : {ka, kb})
                for (const auto& d : zertifikat::dateien_daneben(k, gesichert[0].pruefsummen)) fs::remove(d);
        fs::remove_all(kb);
        if (f.geaendert) mitte_aendern(clip);
        const auto vorher_a = stand(a), vorher_b = stand(b);

        s.aufnahme.leeren();
        s.laufen(card);
        const auto ende = s.aufnahme.letzte_karte();
        if (f.geaendert || f.aufzeichnung == Aufzeichnung::nichts) {
            ASSERT_EQ(ende["state"], "error") << ende.dump();
            EXPECT_EQ(ende["message"],
                      f.aufzeichnung == Aufzeichnung::nichts
                          ? "What was saved on " + gesichert[0].finished +
                                " cannot be read on A (no whole ASC MHL history, no checksum list) – nothing was "
                                "copied to B0, as the card cannot be held to the save. To save the card anew, move "
                                "Anna_Card 01 on A aside, then insert the card again"
                          : fmt::format("{} changed on the card since it was saved on {} – nothing was copied over "
                                        "the saved copies, and A and B0 have no proof of the save. Check the card "
                                        "and the reader",
                                        rel.native(), gesichert[0].finished));
            EXPECT_EQ(stand(a), vorher_a);
            EXPECT_EQ(stand(b), vorher_b);
            EXPECT_FALSE(fs::exists(kb));
            EXPECT_EQ(s.eintraege(), gesichert);
            continue;
        }
        ASSERT_EQ(ende["state"], "warn") << ende.dump();
        EXPECT_EQ(ende["message"], "3 files · " + offload::human(100001 + 100002 + 100003) +
                                       " · verified on both drives · B0 no longer held Anna_Card 01 – copied there "
                                       "again from the card");
        for (const auto& k : {ka, kb}) {
            wie_die_karte(card, k);
            EXPECT_TRUE(mhl::kette_ganz(k));
            EXPECT_TRUE(listen_stimmen(k));
        }
        // Where the other tool's generation stood, it stays.
        if (f.aufzeichnung == Aufzeichnung::gescheitert) {
            EXPECT_EQ(mhl::generationen(ka).size(), 2u);
        }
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
