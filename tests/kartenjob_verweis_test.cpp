// A card's copy is a file or a folder of the drive itself: a link at a
// copy's place or on the way to it is no copy, and nothing is written through
// it. A saved card is held to its save whole before any drive is written,
// its own histories further down are left as the drives keep them, and a
// save being brought to a drive stays the verified save it is.
#include "kartenset.h"

namespace zib {
namespace {

// Every entry below a folder as it stands, the folder itself included, links
// not followed: a file by its bytes' C4 id, inode and time, a folder by its
// time (one made and taken back again leaves the folder above it with a new
// one), a link by where it points.
std::map<std::string, std::string> auflistung(const fs::path& root) {
    std::map<std::string, std::string> out;
    auto eintragen = [&](const fs::path& p) {
        struct stat sb {};
        if (::lstat(p.c_str(), &sb) != 0) {
            out[p.native()] = std::strerror(errno);
            return;
        }
        const std::string rel = p == root ? "." : p.lexically_relative(root).native();
        const auto zeit = fmt::format("{}.{:09}", sb.st_mtim.tv_sec, sb.st_mtim.tv_nsec);
        if (S_ISLNK(sb.st_mode)) out[rel] = "link → " + fs::read_symlink(p).native();
        else if (S_ISDIR(sb.st_mode)) out[rel] = "folder " + zeit;
        else out[rel] = fmt::format("file {} {} {}", mhl::c4_id(test::lesen(p)), sb.st_ino, zeit);
    };
    eintragen(root);
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        eintragen(it->path());
    return out;
}

// Rewrites one byte in the middle of a file, keeping its size and its times:
// the card's fingerprint and probe stay the same.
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

// The card's copy on a drive, file by file, is the card's own, in regular
// files of the folder.
void wie_die_karte(const fs::path& karte, const fs::path& kartenordner) {
    for (const auto& f : offload::card_files(karte)) {
        const fs::path kopie = kartenordner / *offload::unter(f, karte);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(kopie))) << kopie;
        EXPECT_TRUE(test::lesen(kopie) == test::lesen(f)) << kopie;
    }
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

// Moves a folder to another place, on another file system too.
void verlegen(const fs::path& von, const fs::path& nach) {
    fs::create_directories(nach.parent_path());
    std::error_code ec;
    fs::rename(von, nach, ec);
    if (!ec) return;
    fs::copy(von, nach, fs::copy_options::recursive);
    fs::remove_all(von);
}

const std::uint64_t karten_bytes = 100001 + 100002 + 100003;

// A link standing at a copy's place on a drive (a card brought to a drive
// whose card folder holds a link named as a clip) points at some other file:
// it is no copy and goes, the file it points at is never written, wherever
// it lies, and the copy is made as a file of its own. A file of the right
// size in its place stays the copy it is.
TEST(Kartenjob, ALinkAtACopysPlaceIsNoCopyAndWhatItPointsAtIsNeverWritten) {
    enum class Ziel { andere_platte, systemplatte, selbe_platte_gleich_gross, ins_leere, keins };
    struct Fall {
        const char* was;
        Ziel ziel;
    };
    const Fall faelle[] = {
        {"a link to another card's clip on another drive", Ziel::andere_platte},
        {"a link to a file on the system's disk", Ziel::systemplatte},
        {"a link to a file of the clip's size elsewhere on the drive", Ziel::selbe_platte_gleich_gross},
        {"a link to a name where no file is", Ziel::ins_leere},
        {"the clip's own copy, another clip deleted", Ziel::keins},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        Set s(1);
        if (!s.warum().empty()) GTEST_SKIP() << s.warum();
        test::Tmpfs c(s.t / "C", 16 << 20);
        ASSERT_TRUE(c.ok()) << c.why();
        const fs::path a = s.t / "A", b = s.t / "B0";
        const fs::path kb = b / karten_wurzel / "Anna_Card 01";
        auto card = s.karte("A301");
        s.bediener(card, "Anna");
        s.laufen(card);
        ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "done") << s.aufnahme.letzte_karte().dump();
        const auto gesichert = s.eintraege();
        const fs::path rel2 = *offload::unter(offload::card_files(card).at(1), card);
        const fs::path rel3 = *offload::unter(offload::card_files(card).at(2), card);

        fs::path ziel;
        std::string ziel_bytes;
        switch (f.ziel) {
            case Ziel::andere_platte:
                ziel = s.t / "C/Gala/Anna/A777C002.MP4";
                ziel_bytes = test::zufall(5000, 77);
                break;
            case Ziel::systemplatte:
                ziel = s.t / "anderswo/A777C002.MP4";
                ziel_bytes = test::zufall(7000, 78);
                break;
            case Ziel::selbe_platte_gleich_gross:
                ziel = b / "Notizen/A777C002.MP4";
                ziel_bytes = test::zufall(fs::file_size(kb / rel2), 79);
                break;
            case Ziel::ins_leere:
                ziel = s.t / "anderswo/neu.MP4";
                fs::create_directories(ziel.parent_path());
                break;
            case Ziel::keins: break;
        }
        struct stat vorher_2 {};
        ASSERT_EQ(::lstat((kb / rel2).c_str(), &vorher_2), 0);
        if (f.ziel == Ziel::keins) {
            fs::remove(kb / rel3);
        } else {
            if (f.ziel != Ziel::ins_leere) test::schreiben(ziel, ziel_bytes);
            fs::remove(kb / rel2);
            fs::create_symlink(ziel, kb / rel2);
        }
        const auto vorher_a = auflistung(a);
        const auto vorher_c = auflistung(s.t / "C");

        s.aufnahme.leeren();
        s.laufen(card);
        auto ende = s.aufnahme.letzte_karte();
        const fs::path gebracht = f.ziel == Ziel::keins ? rel3 : rel2;
        ASSERT_EQ(ende["state"], "warn") << ende.dump();
        EXPECT_EQ(ende["message"], "3 files · " + offload::human(karten_bytes) +
                                       " · verified on both drives · B0 no longer held 1 file as saved – copied "
                                       "there again from the card: " +
                                       gebracht.native());
        // What the link pointed at is as it was, or still not there.
        if (f.ziel == Ziel::ins_leere) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(ziel))) << "a file was made where the link pointed";
        } else if (f.ziel != Ziel::keins) {
            EXPECT_TRUE(test::lesen(ziel) == ziel_bytes) << "written through the link: " << ziel;
        }
        EXPECT_EQ(auflistung(s.t / "C"), vorher_c);
        EXPECT_EQ(auflistung(a), vorher_a);
        // The copy is a file of the drive's own, the card's bytes in it.
        wie_die_karte(card, kb);
        if (f.ziel == Ziel::keins) {
            struct stat sb {};
            ASSERT_EQ(::stat((kb / rel2).c_str(), &sb), 0);
            EXPECT_EQ(sb.st_ino, vorher_2.st_ino) << "a copy of the right size was written again";
            EXPECT_EQ(sb.st_mtim.tv_nsec, vorher_2.st_mtim.tv_nsec);
            EXPECT_EQ(sb.st_mtim.tv_sec, vorher_2.st_mtim.tv_sec);
        }
        EXPECT_TRUE(listen_stimmen(kb));
        auto log = s.eintraege();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].status.art, log::Status::Verifiziert);
        EXPECT_TRUE(log[0].ohne_beweis.empty());
        EXPECT_EQ(log[0].card_no, gesichert[0].card_no);

        s.aufnahme.leeren();
        s.laufen(card);
        ende = s.aufnahme.letzte_karte();
        EXPECT_EQ(ende["state"], "dupe") << ende.dump();
        EXPECT_EQ(ende["message"], "Already saved on " + log[0].finished + " → Anna/Anna_Card 01");
    }
}

// A folder on the way to a copy's place that is a link leading off the
// drive (to a folder on another drive or on the system's disk) is no folder
// of the drive: the copy stops for that drive before anything is written
// through it, the folder it leads to stays as it was, the card is not said
// verified there, and the card log keeps the save as it was. An ordinary
// folder in that place gets the card's copies.
TEST(Kartenjob, AFolderOnTheWayThatLeadsOffTheDriveGetsNothingWrittenThroughIt) {
    enum class Wo { kartenordner, bediener, unterordner };
    enum class Wohin { andere_platte, systemplatte, gewoehnlich };
    struct Fall {
        const char* was;
        Wo wo;
        Wohin wohin;
    };
    const Fall faelle[] = {
        {"the card folder a link to a folder on another drive", Wo::kartenordner, Wohin::andere_platte},
        {"the card folder a link to a folder on the system's disk", Wo::kartenordner, Wohin::systemplatte},
        {"the operator folder a link to a folder on another drive", Wo::bediener, Wohin::andere_platte},
        {"the operator folder a link to a folder on the system's disk", Wo::bediener, Wohin::systemplatte},
        {"a folder inside the card folder a link to another drive", Wo::unterordner, Wohin::andere_platte},
        {"a folder inside the card folder a link to the system's disk", Wo::unterordner, Wohin::systemplatte},
        {"a folder inside the card folder an ordinary folder", Wo::unterordner, Wohin::gewoehnlich},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        Set s(1);
        if (!s.warum().empty()) GTEST_SKIP() << s.warum();
        test::Tmpfs c(s.t / "C", 16 << 20);
        ASSERT_TRUE(c.ok()) << c.why();
        const fs::path a = s.t / "A", b = s.t / "B0";
        const fs::path kb = b / karten_wurzel / "Anna_Card 01";
        auto card = s.karte("A302");
        s.bediener(card, "Anna");
        s.laufen(card);
        ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "done") << s.aufnahme.letzte_karte().dump();
        const auto gesichert = s.eintraege();
        const fs::path rel1 = *offload::unter(offload::card_files(card).at(0), card);

        // The folder the link leads to holds another card's clip of the
        // first clip's name.
        const fs::path dort = (f.wohin == Wohin::andere_platte ? s.t / "C" : s.t / "anderswo") / "Kopien";
        const fs::path link = f.wo == Wo::kartenordner ? kb : f.wo == Wo::bediener ? kb.parent_path() : kb / "PRIVATE";
        const fs::path unter_link = f.wo == Wo::kartenordner ? rel1
                                    : f.wo == Wo::bediener   ? "Anna_Card 01" / rel1
                                                             : rel1.lexically_relative("PRIVATE");
        const std::string fremde_bytes = test::zufall(7000, 99);
        fs::remove_all(link);
        if (f.wohin == Wohin::gewoehnlich) {
            test::schreiben(link / unter_link, fremde_bytes);
        } else {
            test::schreiben(dort / unter_link, fremde_bytes);
            fs::create_directory_symlink(dort, link);
        }
        const auto vorher_a = auflistung(a), vorher_b = auflistung(b);
        const auto vorher_dort = f.wohin == Wohin::gewoehnlich ? decltype(vorher_a){} : auflistung(dort);

        s.aufnahme.leeren();
        s.laufen(card);
        const auto ende = s.aufnahme.letzte_karte();
        EXPECT_TRUE(s.aufnahme.karten("dupe").empty());
        EXPECT_FALSE(s.belegt(card));
        if (f.wohin == Wohin::gewoehnlich) {
            ASSERT_EQ(ende["state"], "warn") << ende.dump();
            EXPECT_EQ(ende["message"], "3 files · " + offload::human(karten_bytes) +
                                           " · verified on both drives · B0 no longer held 3 files as saved – "
                                           "copied there again from the card: " +
                                           rel1.native() + ", " +
                                           offload::unter(offload::card_files(card).at(1), card)->native() + ", " +
                                           offload::unter(offload::card_files(card).at(2), card)->native());
            wie_die_karte(card, kb);
            EXPECT_TRUE(listen_stimmen(kb));
            EXPECT_EQ(auflistung(a), vorher_a);
            EXPECT_EQ(s.eintraege().at(0).status.art, log::Status::Verifiziert);
            continue;
        }
        ASSERT_EQ(ende["state"], "error") << ende.dump();
        if (f.wo == Wo::unterordner) {
            EXPECT_EQ(ende["message"], (kb / "PRIVATE/CLIP").native() + " leads off " + b.native() +
                                           " (a link to another place) – nothing was written there");
        } else {
            EXPECT_EQ(ende["message"], "Saved on " + gesichert[0].finished +
                                           " → Anna/Anna_Card 01, but that folder on B0 is not this card's copy – "
                                           "nothing was copied there. Move it aside, then insert the card again");
        }
        // Nothing written through the link, nor on either drive.
        EXPECT_EQ(auflistung(dort), vorher_dort);
        EXPECT_TRUE(test::lesen(dort / unter_link) == fremde_bytes);
        EXPECT_EQ(auflistung(a), vorher_a);
        EXPECT_EQ(auflistung(b), vorher_b);
        EXPECT_EQ(s.eintraege(), gesichert);
        EXPECT_EQ(log::Log::load(s.daten / "log.json"), *s.app->log.lock());
    }
}

// A card folder reached through a link (the save's card folder on a backup,
// or its operator folder, moved elsewhere with a link left in its place) is
// no copy on that drive, however whole the copy it leads to: the card is not
// "already saved", nothing is written there, and the card says which drive
// it is. The folder itself back in its place, the card is saved.
TEST(Kartenjob, ACardFolderReachedThroughALinkIsNoCopyOfTheCard) {
    enum class Wo { kartenordner, bediener };
    struct Fall {
        const char* was;
        Wo wo;
        const char* wohin;  // below the test's folder
    };
    const Fall faelle[] = {
        {"the card folder moved to another drive", Wo::kartenordner, "C/Kopien"},
        {"the card folder moved to the system's disk", Wo::kartenordner, "anderswo/Kopien"},
        {"the card folder moved elsewhere on the same drive", Wo::kartenordner, "B0/Kopien"},
        {"the operator folder moved to another drive", Wo::bediener, "C/Kopien"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        Set s(1);
        if (!s.warum().empty()) GTEST_SKIP() << s.warum();
        test::Tmpfs c(s.t / "C", 16 << 20);
        ASSERT_TRUE(c.ok()) << c.why();
        const fs::path a = s.t / "A", b = s.t / "B0";
        const fs::path kb = b / karten_wurzel / "Anna_Card 01";
        auto card = s.karte("A303");
        s.bediener(card, "Anna");
        s.laufen(card);
        ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "done") << s.aufnahme.letzte_karte().dump();
        const auto gesichert = s.eintraege();
        const fs::path ort = f.wo == Wo::kartenordner ? kb : kb.parent_path();
        const fs::path dort = s.t / f.wohin / ort.filename();
        verlegen(ort, dort);
        fs::create_directory_symlink(dort, ort);
        // Whole through the link, its proof included.
        wie_die_karte(card, kb);
        ASSERT_TRUE(mhl::kette_ganz(kb));
        const auto vorher_a = auflistung(a), vorher_b = auflistung(b), vorher_dort = auflistung(dort);

        s.aufnahme.leeren();
        s.laufen(card);
        auto ende = s.aufnahme.letzte_karte();
        EXPECT_EQ(ende["state"], "error") << ende.dump();
        EXPECT_EQ(ende["message"], "Saved on " + gesichert[0].finished +
                                       " → Anna/Anna_Card 01, but that folder on B0 is not this card's copy – "
                                       "nothing was copied there. Move it aside, then insert the card again");
        EXPECT_TRUE(s.aufnahme.karten("dupe").empty());
        EXPECT_FALSE(s.belegt(card));
        EXPECT_EQ(auflistung(a), vorher_a);
        EXPECT_EQ(auflistung(b), vorher_b);
        EXPECT_EQ(auflistung(dort), vorher_dort);
        EXPECT_EQ(s.eintraege(), gesichert);

        // The folder back in its place: saved.
        fs::remove(ort);
        verlegen(dort, ort);
        s.aufnahme.leeren();
        s.laufen(card);
        ende = s.aufnahme.letzte_karte();
        EXPECT_EQ(ende["state"], "dupe") << ende.dump();
        EXPECT_EQ(ende["message"], "Already saved on " + gesichert[0].finished + " → Anna/Anna_Card 01");
    }
}

// A card that is no longer what was saved is refused before any drive is
// written, whichever of its files changed: the first the copy takes or the
// last. The drive that lost the card folder and the one that holds it keep
// exactly what they held, without a file or folder made and taken back.
TEST(Kartenjob, ACardChangedSinceItsSaveIsRefusedBeforeAnyDriveIsWritten) {
    for (const std::size_t welche : {std::size_t{0}, std::size_t{2}}) {
        SCOPED_TRACE(welche == 0 ? "the first file in copy order changed" : "the last file in copy order changed");
        Set s(1);
        if (!s.warum().empty()) GTEST_SKIP() << s.warum();
        const fs::path a = s.t / "A", b = s.t / "B0";
        const fs::path kb = b / karten_wurzel / "Anna_Card 01";
        auto card = s.karte("A304");
        s.bediener(card, "Anna");
        s.laufen(card);
        ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "done") << s.aufnahme.letzte_karte().dump();
        const auto gesichert = s.eintraege();
        fs::remove_all(kb);
        const fs::path clip = offload::card_files(card).at(welche);
        mitte_aendern(clip);
        ASSERT_EQ(kennung_und_probe(card), std::make_pair(gesichert[0].fingerprint, gesichert[0].probe));
        const auto vorher_a = auflistung(a), vorher_b = auflistung(b);

        s.aufnahme.leeren();
        s.laufen(card);
        const auto ende = s.aufnahme.letzte_karte();
        ASSERT_EQ(ende["state"], "error") << ende.dump();
        EXPECT_EQ(ende["message"],
                  fmt::format("{} changed on the card since it was saved on {} – nothing was copied over the saved "
                              "copies, and B0 has no proof of the save. Check the card and the reader",
                              offload::unter(clip, card)->native(), gesichert[0].finished));
        EXPECT_EQ(auflistung(b), vorher_b);
        EXPECT_EQ(auflistung(a), vorher_a);
        EXPECT_FALSE(fs::exists(kb));
        EXPECT_EQ(s.eintraege(), gesichert);
    }
}

// A card that holds an earlier copy of its own further down: clips with the
// ASC MHL history another tool wrote beside them, and a file above them.
struct FruehereKopie {
    fs::path q;
    explicit FruehereKopie(const fs::path& wo) : q(wo / "Reels") {
        test::schreiben(q / "notes.txt", "day 3");
        const fs::path unten = q / "A002R2EC";
        test::schreiben(unten / "Clips/A002C001.mov", test::zufall(40000, 3));
        test::schreiben(unten / "Clips/A002C002.mov", test::zufall(30000, 4));
        std::vector<mhl::Eintrag> eintraege;
        for (const char* rel : {"Clips/A002C001.mov", "Clips/A002C002.mov"}) {
            auto h = offload::hash_gezaehlt(unten / rel, {Algo::md5});
            EXPECT_TRUE(h) << h.error();
            if (!h) continue;
            eintraege.push_back(mhl::Eintrag{rel, h->hashes, h->bytes, h->xxh3, {}});
        }
        const auto damals = std::chrono::time_point_cast<std::chrono::nanoseconds>(
            std::chrono::sys_days{std::chrono::year{2024} / 11 / 2});
        auto g = mhl::anhaengen(unten, eintraege, damals, "dit-cart", "1.2", "transfer",
                                [](const mhl::Eintrag&) { return std::string("original"); });
        EXPECT_TRUE(g) << g.error();
        EXPECT_TRUE(mhl::kette_ganz(unten));
    }
};

// What a history folder holds: each file's bytes.
std::map<std::string, std::string> historie(const fs::path& kartenordner) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(kartenordner / "ascmhl"))
        out[e.path().filename().native()] = test::lesen(e.path());
    return out;
}

// A card's own histories further down grow on every drive with the
// generations zib adds there: they are neither held to the card's sizes nor
// written over with the card's when a save is brought to a drive, and the
// card is not called changed for them. The card's words count the save's
// files, not only those this run copied.
TEST(Kartenjob, ACardsOwnHistoryFurtherDownIsNeitherHeldToSizesNorWrittenOver) {
    enum class Weg { nichts, clip, notiz };
    for (const Weg weg : {Weg::nichts, Weg::clip, Weg::notiz}) {
        SCOPED_TRACE(weg == Weg::nichts ? "inserted again as it was saved"
                     : weg == Weg::clip ? "a clip below the history deleted from the backup"
                                        : "the file above the history deleted from the backup");
        Set s(1);
        if (!s.warum().empty()) GTEST_SKIP() << s.warum();
        const fs::path a = s.t / "A", b = s.t / "B0";
        FruehereKopie r(s.t.path());
        s.bediener(r.q, "Rita");
        s.laufen(r.q, quelle::Art::kartenartig);
        ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "done") << s.aufnahme.letzte_karte().dump();
        const auto gesichert = s.eintraege();
        ASSERT_EQ(gesichert.size(), 1u);
        const fs::path kb = b / "Feature/Rita/Rita_Card 01";
        // The drives' copies of the history below got a generation of zib's.
        const auto unten_b = historie(kb / "A002R2EC");
        ASSERT_EQ(mhl::generationen(kb / "A002R2EC").size(), 2u);
        ASSERT_NE(unten_b, historie(r.q / "A002R2EC"));
        const fs::path rel = weg == Weg::clip ? "A002R2EC/Clips/A002C001.mov" : "notes.txt";
        if (weg != Weg::nichts) fs::remove(kb / rel);
        const auto vorher_a = auflistung(a), vorher_b = auflistung(b);

        s.aufnahme.leeren();
        s.laufen(r.q, quelle::Art::kartenartig);
        auto ende = s.aufnahme.letzte_karte();
        if (weg == Weg::nichts) {
            EXPECT_EQ(ende["state"], "dupe") << ende.dump();
            EXPECT_EQ(ende["message"], "Already saved on " + gesichert[0].finished + " → Rita/Rita_Card 01");
            EXPECT_EQ(auflistung(a), vorher_a);
            EXPECT_EQ(auflistung(b), vorher_b);
            EXPECT_EQ(s.eintraege(), gesichert);
            continue;
        }
        ASSERT_EQ(ende["state"], "warn") << ende.dump();
        EXPECT_EQ(ende["message"], fmt::format("{} files · {} · verified on both drives · B0 no longer held 1 file "
                                               "as saved – copied there again from the card: {} · matches its ASC MHL",
                                               gesichert[0].files, offload::human(gesichert[0].bytes), rel.native()));
        EXPECT_EQ(test::lesen(kb / rel), test::lesen(r.q / rel));
        // Every file of the history below as the drive kept it, none
        // written over with the card's.
        const auto unten_nachher = historie(kb / "A002R2EC");
        for (const auto& [name, bytes] : unten_b) {
            ASSERT_TRUE(unten_nachher.contains(name)) << name;
            EXPECT_TRUE(unten_nachher.at(name) == bytes || name == mhl::kette_datei) << name;
        }
        EXPECT_TRUE(mhl::kette_ganz(kb / "A002R2EC"));
        EXPECT_TRUE(listen_stimmen(kb));
        EXPECT_EQ(auflistung(a), vorher_a);
        auto log = s.eintraege();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].status.art, log::Status::Verifiziert);
        EXPECT_EQ(log[0].files, gesichert[0].files);
        EXPECT_EQ(log[0].bytes, gesichert[0].bytes);
        EXPECT_TRUE(log[0].ohne_beweis.empty());

        s.aufnahme.leeren();
        s.laufen(r.q, quelle::Art::kartenartig);
        ende = s.aufnahme.letzte_karte();
        EXPECT_EQ(ende["state"], "dupe") << ende.dump();
    }
}

// A save being brought to a drive that lost it is the verified save all the
// while: the card log keeps it verified while the copy runs, naming the
// drive it is brought to, and so it stays when zib is killed in the middle
// of that copy. The next insert brings it there again.
TEST(Kartenjob, ASaveBeingBroughtToADriveStaysVerifiedInTheCardLog) {
    Set s(1);
    if (!s.warum().empty()) GTEST_SKIP() << s.warum();
    const fs::path a = s.t / "A", b = s.t / "B0";
    const fs::path kb = b / karten_wurzel / "Anna_Card 01";
    auto card = s.karte("A306");
    s.bediener(card, "Anna");
    s.laufen(card);
    ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "done") << s.aufnahme.letzte_karte().dump();
    const auto gesichert = s.eintraege().at(0);
    const std::string gebracht = "3 files · " + offload::human(karten_bytes) +
                                 " · verified on both drives · B0 no longer held Anna_Card 01 – copied there again "
                                 "from the card";

    // While the copy runs, in the program and in the file.
    fs::remove_all(kb);
    std::optional<log::Entry> im_programm, in_der_datei;
    KartenjobOptionen optionen;
    optionen.haken.vor_pruefung = [&](const std::string&) {
        if (im_programm) return;
        auto e = s.eintraege();
        auto d = log::Log::load(s.daten / "log.json").entries;
        ASSERT_EQ(e.size(), 1u);
        ASSERT_EQ(d.size(), 1u);
        im_programm = e[0];
        in_der_datei = d[0];
    };
    s.aufnahme.leeren();
    s.laufen(card, std::nullopt, optionen);
    EXPECT_EQ(s.aufnahme.letzte_karte()["state"], "warn") << s.aufnahme.letzte_karte().dump();
    EXPECT_EQ(s.aufnahme.letzte_karte()["message"], gebracht);
    ASSERT_TRUE(im_programm && in_der_datei);
    for (const auto* e : {&*im_programm, &*in_der_datei}) {
        EXPECT_EQ(e->status.art, log::Status::Verifiziert) << e->status.text;
        EXPECT_EQ(e->finished, gesichert.finished);
        EXPECT_EQ(e->ohne_beweis, std::vector<std::string>{kb.native()});
        EXPECT_EQ(e->files, gesichert.files);
    }

    // zib killed in the middle of the copy to the drive.
    fs::remove_all(kb);
    const auto vorher_a = auflistung(a);
    const auto vor_dem_abbruch = s.eintraege().at(0);
    const int status = s.absturz(card, 2);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_TRUE(fs::exists(kb)) << "killed before the copy began";
    auto neu = app_bauen(s.daten);
    ASSERT_TRUE(neu);
    s.app = *neu;
    *s.app->projekt_offen.lock() = true;
    *s.app->bestaetigt.lock() = true;
    auto log = s.eintraege();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].status.art, log::Status::Verifiziert) << log[0].status.text;
    EXPECT_EQ(log[0].finished, vor_dem_abbruch.finished);
    EXPECT_EQ(log[0].ohne_beweis, std::vector<std::string>{kb.native()});
    EXPECT_EQ(log[0].files, gesichert.files);
    EXPECT_EQ(log[0].bytes, gesichert.bytes);
    EXPECT_EQ(auflistung(a), vorher_a);

    // Inserted again: brought there whole, with its proof.
    s.aufnahme.leeren();
    s.laufen(card);
    auto ende = s.aufnahme.letzte_karte();
    ASSERT_EQ(ende["state"], "warn") << ende.dump();
    EXPECT_TRUE(ende["message"].get<std::string>().starts_with("3 files · " + offload::human(karten_bytes) +
                                                               " · verified on both drives · B0 no longer held "))
        << ende.dump();
    EXPECT_EQ(s.aufnahme.karten("copying").at(0)["message"], "Resuming – copying and verifying …");
    wie_die_karte(card, kb);
    EXPECT_EQ(mhl::generationen(kb).size(), 1u);
    EXPECT_TRUE(listen_stimmen(kb));
    EXPECT_EQ(auflistung(a), vorher_a);
    log = s.eintraege();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].status.art, log::Status::Verifiziert);
    EXPECT_TRUE(log[0].ohne_beweis.empty());

    s.aufnahme.leeren();
    s.laufen(card);
    ende = s.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "dupe") << ende.dump();
    EXPECT_EQ(ende["message"], "Already saved on " + log[0].finished + " → Anna/Anna_Card 01");
}

// The main drive's history, brought to a backup by the backup sync where the
// backup's files match it, is the save's own: the card is already saved,
// not held to be another card's on that backup, whether the backup's own
// history differed from it (its proof was brought there later), was the
// same byte for byte, or the backup never got a proof of its own.
TEST(Kartenjob, ASavesHistoryABackupGotFromTheMainDriveIsTheSaves) {
    enum class Vorher { spaeter_bewiesen, gleich, ohne_beweis };
    for (const Vorher vorher : {Vorher::spaeter_bewiesen, Vorher::gleich, Vorher::ohne_beweis}) {
        SCOPED_TRACE(vorher == Vorher::spaeter_bewiesen ? "the backup got its proof later, then lost its history"
                     : vorher == Vorher::gleich         ? "the backup lost a history that was the main drive's"
                                                        : "the backup got no proof of its own");
        Laufwerksset s("3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f", "9a0b1c2d-3e4f-4a5b-9c6d-7e8f9a0b1c2d");
        if (!s.warum.empty()) GTEST_SKIP() << s.warum;
        const fs::path ka = s.a / karten_wurzel / "Anna_Card 01", kb = s.b / karten_wurzel / "Anna_Card 01";
        const auto card = s.karte("A307");
        KartenjobOptionen optionen;
        const std::size_t alle = offload::card_files(card).size();
        std::size_t kopiert = 0;
        const bool erst_ohne_beweis = vorher != Vorher::gleich;
        if (erst_ohne_beweis) {
            optionen.haken.vor_pruefung = [&](const std::string&) {
                if (++kopiert == alle) {
                    ASSERT_EQ(::mount(nullptr, s.b.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
                        << std::strerror(errno);
                }
            };
        }
        s.laufen(card, optionen);
        ASSERT_EQ(s.aufnahme.letzte_karte()["state"], erst_ohne_beweis ? "warn" : "done")
            << s.aufnahme.letzte_karte().dump();
        if (erst_ohne_beweis) {
            ASSERT_EQ(::mount(nullptr, s.b.c_str(), nullptr, MS_REMOUNT, nullptr), 0) << std::strerror(errno);
            ASSERT_FALSE(fs::exists(kb / "ascmhl"));
        }
        if (vorher == Vorher::spaeter_bewiesen) {
            // Inserted again in a later second: the backup gets its proof, a
            // history of its own whose generation is dated then.
            std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(std::chrono::system_clock::now()));
            s.aufnahme.leeren();
            s.laufen(card);
            ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "done") << s.aufnahme.letzte_karte().dump();
        }
        const auto gesichert = s.app->log.lock()->entries.at(0);
        ASSERT_EQ(gesichert.ablagen.size(), 2u);
        ASSERT_FALSE(gesichert.ablagen[0].generation.empty());
        ASSERT_EQ(gesichert.ablagen[1].generation.empty(), vorher == Vorher::ohne_beweis);
        if (vorher == Vorher::spaeter_bewiesen) {
            ASSERT_NE(gesichert.ablagen[0].c4, gesichert.ablagen[1].c4);
        }
        if (vorher == Vorher::gleich) {
            ASSERT_EQ(gesichert.ablagen[0].c4, gesichert.ablagen[1].c4);
        }
        if (vorher != Vorher::ohne_beweis) fs::remove_all(kb / "ascmhl");

        // The backup sync brings the main drive's history where the
        // backup's files match it.
        sync::Summen summen;
        auto r = sync::backup_durchgang(s.a / "Feature", s.b / "Feature", "B0", std::chrono::seconds(0), summen);
        ASSERT_TRUE(r) << r.error();
        ASSERT_EQ(historie(kb), historie(ka));
        const auto vorher_a = auflistung(s.a), vorher_b = auflistung(s.b);

        s.aufnahme.leeren();
        s.laufen(card);
        const auto ende = s.aufnahme.letzte_karte();
        EXPECT_EQ(ende["state"], "dupe") << ende.dump();
        EXPECT_EQ(ende["message"], "Already saved on " + gesichert.finished + " → Anna/Anna_Card 01");
        EXPECT_EQ(auflistung(s.a), vorher_a);
        EXPECT_EQ(auflistung(s.b), vorher_b);
    }
}

}  // namespace
}  // namespace zib
