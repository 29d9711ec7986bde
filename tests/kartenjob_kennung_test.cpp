// A drive of a save is told by its identity, on the whole road of a card:
// the folder an unmounted drive leaves behind is never taken for the drive,
// another drive at a save's place is that drive's successor only where the
// production chose it, and the same drive plugged in again under another
// device number is still the drive.
#include "kartenset.h"

namespace zib {
namespace {

// The identities the project's drives are made with.
const std::string UUID_A = "3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f";
const std::string UUID_B = "9a0b1c2d-3e4f-4a5b-9c6d-7e8f9a0b1c2d";
const std::string UUID_C = "4d5e6f7a-8b9c-4d0e-9f1a-2b3c4d5e6f7a";
const std::string UUID_D = "5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b";
const std::string UUID_X = "6f7a8b9c-0d1e-4f2a-9b3c-4d5e6f7a8b9c";
const char* const OHNE_KENNUNG = "the drives' identities cannot be read here";

// ext4 drives as a person has them, each mounted at a folder of its own. The
// main drive's image lies on a tmpfs of its own, every other on another one,
// so that the main drive, any backup and the system's disk are three disks
// to the settings.
struct Platz {
    TempDir t;
    test::Tmpfs bilder_a{t / "bilder_a", 40 << 20};
    test::Tmpfs bilder{t / "bilder", 160 << 20};
    fs::path daten = t / "daten";
    std::vector<std::unique_ptr<test::LoopVolume>> volumes;
    // The image of the drive first mounted at each place.
    std::map<fs::path, fs::path> bild_bei;
    // Loop devices the test attached to plug a drive in again.
    std::vector<std::string> weitere_geraete;
    std::shared_ptr<App> app;
    test::Aufnahme aufnahme;
    std::string warum;

    Platz() {
        if (!bilder_a.ok() || !bilder.ok()) warum = bilder.ok() ? bilder_a.why() : bilder.why();
        fs::create_directories(daten);
    }
    ~Platz() {
        app.reset();
        // Innermost first: a drive mounted inside another goes before it.
        while (!volumes.empty()) volumes.pop_back();
        for (const auto& g : weitere_geraete) (void)platform::run({"/sbin/losetup", "-d", g});
    }
    Platz(const Platz&) = delete;
    Platz& operator=(const Platz&) = delete;

    // An ext4 drive of that identity mounted at `wo`; the empty path where
    // that cannot be had here (warum says why).
    fs::path laufwerk(const std::string& bild, const fs::path& wo, const std::string& uuid) {
        if (!warum.empty()) return {};
        const fs::path datei = (bild == "a" ? bilder_a.path() : bilder.path()) / (bild + ".img");
        auto v = std::make_unique<test::LoopVolume>(datei, wo, test::Bildart::ext4, 16 << 20, uuid);
        if (!v->ok()) {
            warum = v->warum();
            return {};
        }
        volumes.push_back(std::move(v));
        bild_bei.emplace(wo, datei);
        return wo;
    }
    // The drive first mounted at that place.
    test::LoopVolume& volume_bei(const fs::path& wo) {
        for (auto& v : volumes)
            if (v->path() == wo) return *v;
        throw std::runtime_error("no drive at " + wo.native());
    }

    // The production backing up to those drives, which the person picked:
    // their identities are remembered. Whether every one could be read.
    bool einrichten(const fs::path& a, const std::vector<fs::path>& backups) {
        config::Config c;
        c.production = "Feature";
        c.dest_a = a;
        c.backups = backups;
        c.pruefsummen = {Algo::md5};
        c.notifications = true;
        c.kennungen_merken(true, config::Laufwerke::echt().kennung);
        app = std::make_shared<App>(daten, c, detect::Registry{}, log::Log{});
        *app->projekt_offen.lock() = true;
        *app->bestaetigt.lock() = true;
        return c.kennungen.size() == 1 + backups.size();
    }
    // The person picks the drives of the settings as they are now: the
    // identities of whatever is mounted there are remembered.
    void diese_laufwerke_nehmen() {
        auto cfg = app->config.lock();
        cfg->kennungen_merken(true, config::Laufwerke::echt().kennung);
    }

    fs::path karte(const std::string& name) {
        const fs::path k = t / name;
        for (int i = 1; i <= 3; ++i)
            test::schreiben(k / fmt::format("PRIVATE/CLIP/{}C{:03}.MP4", name, i),
                            test::zufall(20000 + i, static_cast<unsigned>(i * 13 + name.size())));
        app->registry.lock()->operators[detect::identify_device(k).kennung] = "Anna";
        return k;
    }
    void laufen(const fs::path& quelle, const KartenjobOptionen& optionen = {}) {
        app->belegt.lock()->insert(quelle);
        process_ablauf(*app, quelle, std::nullopt, optionen);
    }
    std::vector<log::Entry> eintraege() { return app->log.lock()->entries; }

    // The drive at `wo` unplugged: unmounted, its mount point left as an
    // empty folder.
    bool abziehen(const fs::path& wo, int flags = 0) { return ::umount2(wo.c_str(), flags) == 0; }
    // Plugged in again at its place, as the same device.
    bool einstecken(const fs::path& wo) {
        return ::mount(volume_bei(wo).geraet().c_str(), wo.c_str(), "ext4", 0, nullptr) == 0;
    }
    // Plugged in again at its place under another device number: the same
    // image through another loop device. The drive must be unmounted.
    bool unter_anderer_nummer_einstecken(const fs::path& wo) {
        auto lo = platform::run({"/sbin/losetup", "-f", "--show", bild_bei.at(wo).native()});
        if (!lo || !lo->ok()) return false;
        const std::string geraet = lo->out.substr(0, lo->out.find('\n'));
        weitere_geraete.push_back(geraet);
        return ::mount(geraet.c_str(), wo.c_str(), "ext4", 0, nullptr) == 0;
    }

    // The card's job in a program of its own, started from the saved state
    // files and killed where `toeten` sets its hooks to kill it; then the
    // program as it starts again after that. The wait status.
    int abgestuerzt(const fs::path& card, const std::function<void(KartenjobOptionen&)>& toeten) {
        app->registry.lock()->save(daten / "registry.json");
        app->config.lock()->save(daten / "config.json");
        KartenjobOptionen optionen;
        toeten(optionen);
        const pid_t kind = ::fork();
        if (kind == 0) {
            platform::ereignis_senke_setzen({});
            platform::mitteilung_senke_setzen([](const std::string&, const std::string&) {});
            auto kind_app = app_bauen(daten);
            if (!kind_app) ::_exit(3);
            *(*kind_app)->projekt_offen.lock() = true;
            *(*kind_app)->bestaetigt.lock() = true;
            (*kind_app)->belegt.lock()->insert(card);
            process_ablauf(**kind_app, card, std::nullopt, optionen);
            ::_exit(0);
        }
        int status = -1;
        if (kind > 0) ::waitpid(kind, &status, 0);
        auto neu = app_bauen(daten);
        if (!neu) {
            ADD_FAILURE() << neu.error();
            return status;
        }
        app = *neu;
        *app->projekt_offen.lock() = true;
        *app->bestaetigt.lock() = true;
        return status;
    }
};

// The card's copy in a card folder, file by file, with its whole proof: its
// one ASC MHL generation and chain, and beside the folder the certificate
// and the checksum list, which md5sum reads whole.
void mit_beweis(const fs::path& karte, const fs::path& kartenordner) {
    for (const auto& f : offload::card_files(karte))
        EXPECT_TRUE(test::lesen(kartenordner / *offload::unter(f, karte)) == test::lesen(f)) << kartenordner;
    EXPECT_EQ(mhl::generationen(kartenordner).size(), 1u) << kartenordner;
    EXPECT_TRUE(mhl::kette_ganz(kartenordner)) << kartenordner;
    const std::string name = kartenordner.filename().native();
    EXPECT_TRUE(fs::is_regular_file(kartenordner.parent_path() / (name + " certificate.html"))) << kartenordner;
    auto r = platform::run({"md5sum", "-c", name + ".md5"}, {.cwd = kartenordner.parent_path().native()});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->ok()) << kartenordner << ": " << r->out << r->err;
}

const log::Ablage* ablage(const log::Entry& e, const fs::path& kartenordner) {
    for (const auto& a : e.ablagen)
        if (a.ordner == kartenordner.native()) return &a;
    return nullptr;
}

// Every name below a folder, folders included: what was made there.
std::set<std::string> namen(const fs::path& root) {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        out.insert(fs::relative(it->path(), root).native());
    return out;
}

std::string groesse(const fs::path& karte) {
    std::uint64_t n = 0;
    for (const auto& f : offload::card_files(karte)) n += fs::file_size(f);
    return offload::human(n);
}

const fs::path karten_ordner = fs::path("Feature/Anna/Anna_Card 01");

// A drive the production no longer uses, of a save whose entry records no
// identity for it, cannot be told from the empty folder it leaves at its
// mount point once unmounted: nothing is written into that folder, the
// drive is named as not connected, and the card goes to the drive the
// production backs up to now, with its proof.
TEST(Kartenjob, ARetiredDriveKnownByNoIdentityThatLeftItsMountPointGetsNothingWritten) {
    struct Fall {
        const char* was;
        std::function<void(log::Entry&, const fs::path& b0)> vergessen;
    };
    const Fall faelle[] = {
        {"the entry kept no identity for that drive",
         [](log::Entry& e, const fs::path& b0) {
             std::erase_if(e.ablagen, [&](const log::Ablage& a) { return a.ordner == (b0 / karten_ordner).native(); });
         }},
        {"an entry from before the card log kept identities",
         [](log::Entry& e, const fs::path&) { e.ablagen.clear(); }},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        Platz p;
        const fs::path a = p.laufwerk("a", p.t / "A", UUID_A);
        const fs::path b0 = p.laufwerk("B0", p.t / "B0", UUID_B);
        const fs::path c = p.laufwerk("C", p.t / "C", UUID_C);
        if (c.empty()) GTEST_SKIP() << p.warum;
        if (!p.einrichten(a, {b0})) GTEST_SKIP() << OHNE_KENNUNG;
        const auto card = p.karte("A201");
        p.laufen(card);
        ASSERT_EQ(p.aufnahme.letzte_karte()["state"], "done") << p.aufnahme.letzte_karte().dump();
        f.vergessen(p.app->log.lock()->entries.back(), b0);
        const auto gesichert = p.eintraege().back();
        const auto* ohne = ablage(gesichert, b0 / karten_ordner);
        ASSERT_TRUE(ohne == nullptr || ohne->kennung.empty());

        // B0 retired and unmounted; the production backs up to C now.
        ASSERT_TRUE(p.abziehen(b0)) << std::strerror(errno);
        ASSERT_TRUE(fs::is_empty(b0));
        p.app->config.lock()->backups = {c};
        p.diese_laufwerke_nehmen();
        ASSERT_EQ(p.app->config.kopie().validate(), std::nullopt);
        const auto vorher_a = stand(a);

        p.aufnahme.leeren();
        p.laufen(card);
        auto ende = p.aufnahme.letzte_karte();
        EXPECT_EQ(ende["state"], "warn") << ende.dump();
        EXPECT_EQ(ende["message"], "3 files · " + groesse(card) +
                                       " · verified on both drives · B0 of the save is not connected · copied to C "
                                       "from the card");
        EXPECT_TRUE(fs::is_empty(b0)) << "written into the mount point on the system's disk";
        EXPECT_EQ(stand(a), vorher_a);
        mit_beweis(card, c / karten_ordner);
        auto log = p.eintraege();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].status.art, log::Status::Verifiziert);
        EXPECT_EQ(log[0].backups,
                  (std::vector<std::string>{(b0 / karten_ordner).native(), (c / karten_ordner).native()}));
        EXPECT_TRUE(log[0].ohne_beweis.empty());
        ASSERT_NE(ablage(log[0], c / karten_ordner), nullptr);
        EXPECT_EQ(ablage(log[0], c / karten_ordner)->kennung, UUID_C);

        // Again, B0 still away: saved, and B0 named.
        p.aufnahme.leeren();
        p.laufen(card);
        ende = p.aufnahme.letzte_karte();
        EXPECT_EQ(ende["state"], "dupe") << ende.dump();
        EXPECT_EQ(ende["message"], "Already saved on " + log[0].finished +
                                       " → Anna/Anna_Card 01 · B0 of that save is not connected");
        EXPECT_TRUE(fs::is_empty(b0));
    }
}

// The production took another drive at the place of a save's backup, and
// the person chose it: that drive gets the card with its proof, in the
// save's folder there, and the words say it is another drive than the
// save's; the save's own drive is not waited for. The card log knows the
// folder by the drive that holds it now.
TEST(Kartenjob, AnotherDriveTheProductionTookOverAtTheSavesPlaceGetsTheCard) {
    Platz p;
    const fs::path a = p.laufwerk("a", p.t / "A", UUID_A);
    const fs::path b0 = p.laufwerk("B0", p.t / "B0", UUID_B);
    if (b0.empty()) GTEST_SKIP() << p.warum;
    if (!p.einrichten(a, {b0})) GTEST_SKIP() << OHNE_KENNUNG;
    const auto card = p.karte("A202");
    p.laufen(card);
    ASSERT_EQ(p.aufnahme.letzte_karte()["state"], "done") << p.aufnahme.letzte_karte().dump();
    const auto gesichert = p.eintraege().back();
    const fs::path kb = b0 / karten_ordner;
    ASSERT_NE(ablage(gesichert, kb), nullptr);
    ASSERT_EQ(ablage(gesichert, kb)->kennung, UUID_B);

    // The save's drive unplugged; another, empty drive mounted at its place
    // and chosen for the production.
    ASSERT_TRUE(p.abziehen(b0)) << std::strerror(errno);
    ASSERT_FALSE(p.laufwerk("D", b0, UUID_D).empty()) << p.warum;
    p.diese_laufwerke_nehmen();
    ASSERT_EQ(p.app->config.lock()->kennungen.at(b0.native()), UUID_D);
    ASSERT_EQ(p.app->config.kopie().validate(), std::nullopt);
    const auto vorher_a = stand(a);

    p.aufnahme.leeren();
    p.laufen(card);
    auto ende = p.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "warn") << ende.dump();
    EXPECT_EQ(ende["message"], "3 files · " + groesse(card) +
                                   " · verified on both drives · B0 is another drive than the save's – copied there "
                                   "from the card");
    EXPECT_EQ(ende["card_no"], 1);
    EXPECT_TRUE(p.aufnahme.karten("dupe").empty());
    EXPECT_EQ(stand(a), vorher_a);
    mit_beweis(card, kb);
    auto log = p.eintraege();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].status.art, log::Status::Verifiziert);
    EXPECT_EQ(log[0].backups, std::vector<std::string>{kb.native()});
    EXPECT_TRUE(log[0].ohne_beweis.empty());
    ASSERT_NE(ablage(log[0], kb), nullptr);
    EXPECT_EQ(ablage(log[0], kb)->kennung, UUID_D);
    const auto gens = mhl::generationen(kb);
    ASSERT_EQ(gens.size(), 1u);
    EXPECT_EQ(ablage(log[0], kb)->generation, gens[0].filename().native());
    EXPECT_EQ(log::Log::load(p.daten / "log.json"), *p.app->log.lock());

    // Saved on the drives the production has.
    p.aufnahme.leeren();
    p.laufen(card);
    ende = p.aufnahme.letzte_karte();
    EXPECT_EQ(ende["state"], "dupe") << ende.dump();
    EXPECT_EQ(ende["message"], "Already saved on " + log[0].finished + " → Anna/Anna_Card 01");
}

// A backup's mount point that lies on another drive: unmounted, the folder
// it leaves there is not the drive, whatever the other drive's identity, so
// the card waits for it as not connected and nothing is written under it.
// Another drive mounted at its place is a foreign drive. Either way the
// backup mounted again is the drive, and the card goes on.
TEST(Kartenjob, AMountPointOnAnotherDriveIsNotThatDrive) {
    const std::string fremd =
        " is not the drive you chose for this project (another drive with the same name?) – connect the right "
        "drive, or use this one";
    struct Fall {
        const char* was;
        bool anderes_laufwerk;  // another drive mounted at the backup's place
        std::string satz;       // the settings' sentence after the path
        std::string rat;        // what the card's tile says to do
    };
    const Fall faelle[] = {
        {"the backup unmounted from its folder on drive X", false, " is not connected",
         "Connect the drive; the card starts by itself."},
        {"another drive mounted at the backup's place", true, fremd,
         "The card starts by itself once the right drive is connected or you choose Use this drive."},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        Platz p;
        const fs::path a = p.laufwerk("a", p.t / "A", UUID_A);
        const fs::path x = p.laufwerk("X", p.t / "X", UUID_X);
        const fs::path b0 = x.empty() ? fs::path() : p.laufwerk("B0", x / "B0", UUID_B);
        if (b0.empty()) GTEST_SKIP() << p.warum;
        if (!p.einrichten(a, {b0})) GTEST_SKIP() << OHNE_KENNUNG;
        const auto erste = p.karte("A203");
        p.laufen(erste);
        ASSERT_EQ(p.aufnahme.letzte_karte()["state"], "done") << p.aufnahme.letzte_karte().dump();

        ASSERT_TRUE(p.abziehen(b0)) << std::strerror(errno);
        if (f.anderes_laufwerk) {
            ASSERT_FALSE(p.laufwerk("D", b0, UUID_D).empty()) << p.warum;
        } else {
            ASSERT_TRUE(fs::is_empty(b0));
        }
        const auto cfg = p.app->config.kopie();
        EXPECT_EQ(cfg.validate(), b0.native() + f.satz);
        EXPECT_EQ(cfg.nicht_verbunden(), f.anderes_laufwerk ? std::vector<fs::path>{} : std::vector<fs::path>{b0});
        EXPECT_EQ(cfg.fremde_platten(), f.anderes_laufwerk ? std::vector<fs::path>{b0} : std::vector<fs::path>{});
        const auto vorher_x = namen(x);
        const auto vorher_a = stand(a);

        const auto zweite = p.karte("A204");
        p.aufnahme.leeren();
        p.laufen(zweite);
        auto ende = p.aufnahme.letzte_karte();
        EXPECT_EQ(ende["state"], "error") << ende.dump();
        // The card's words name the drive as the person knows it; the
        // settings' check keeps the place.
        EXPECT_EQ(ende["message"], "Waiting – " + b0.filename().string() + f.satz + ". " + f.rat);
        EXPECT_TRUE(p.aufnahme.karten("copying").empty());
        EXPECT_EQ(namen(x), vorher_x);
        EXPECT_EQ(stand(a), vorher_a);
        EXPECT_EQ(p.eintraege().size(), 1u);
        EXPECT_TRUE(kartenjobs(*p.app).wartende_laufwerk.lock()->contains(zweite));

        // The backup mounted at its place again: the card goes on there.
        if (f.anderes_laufwerk) {
            ASSERT_TRUE(p.abziehen(b0)) << std::strerror(errno);
        }
        ASSERT_TRUE(p.einstecken(b0)) << std::strerror(errno);
        EXPECT_EQ(p.app->config.kopie().validate(), std::nullopt);
        kartenjobs(*p.app).wartende_laufwerk.lock()->clear();
        p.aufnahme.leeren();
        p.laufen(zweite);
        ende = p.aufnahme.letzte_karte();
        EXPECT_EQ(ende["state"], "done") << ende.dump();
        mit_beweis(zweite, b0 / "Feature/Anna/Anna_Card 02");
        EXPECT_EQ(p.eintraege().back().status.art, log::Status::Verifiziert);
    }
}

// The same drive unplugged and plugged in again gets another device number:
// it is still the drive, by its identity. Plugged in again while a card's
// job has begun, the job copies to it and the card is verified; pulled
// during a copy and plugged in again, the card resumes on it.
TEST(Kartenjob, TheSameDrivePluggedInAgainUnderAnotherNumberIsStillTheDrive) {
    enum class Wann { vor_den_ordnern, zwischen_zwei_dateien, gezogen_und_neu_eingesteckt };
    struct Fall {
        const char* was;
        Wann wann;
    };
    const Fall faelle[] = {
        {"plugged in again after the job found the drives, before its folders", Wann::vor_den_ordnern},
        {"plugged in again between two files of the copy", Wann::zwischen_zwei_dateien},
        {"pulled during the copy, plugged in again before the card is inserted again",
         Wann::gezogen_und_neu_eingesteckt},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        Platz p;
        const fs::path a = p.laufwerk("a", p.t / "A", UUID_A);
        const fs::path b0 = p.laufwerk("B0", p.t / "B0", UUID_B);
        if (b0.empty()) GTEST_SKIP() << p.warum;
        if (!p.einrichten(a, {b0})) GTEST_SKIP() << OHNE_KENNUNG;
        const auto card = p.karte("A205");
        const fs::path kb = b0 / karten_ordner;
        struct stat vorher {};
        ASSERT_EQ(::stat(b0.c_str(), &vorher), 0);

        bool umgesteckt = false;
        std::string fehler;
        auto umstecken = [&](int flags) {
            if (umgesteckt) return;
            umgesteckt = true;
            if (!p.abziehen(b0, flags)) fehler = std::string("unmount: ") + std::strerror(errno);
            else if (flags == 0 && !p.unter_anderer_nummer_einstecken(b0))
                fehler = std::string("mount: ") + std::strerror(errno);
        };
        KartenjobOptionen optionen;
        switch (f.wann) {
            case Wann::vor_den_ordnern:
                optionen.vor_dem_ordner = [&](const fs::path& k) {
                    if (k == kb) umstecken(0);
                };
                break;
            case Wann::zwischen_zwei_dateien:
                optionen.haken.vor_pruefung = [&](const std::string&) { umstecken(0); };
                break;
            case Wann::gezogen_und_neu_eingesteckt:
                // Gone at once for every new path, as a drive pulled from
                // its port.
                optionen.haken.vor_pruefung = [&](const std::string&) { umstecken(MNT_DETACH); };
                break;
        }
        p.laufen(card, optionen);
        ASSERT_TRUE(umgesteckt);
        ASSERT_EQ(fehler, "");
        auto ende = p.aufnahme.letzte_karte();
        if (f.wann == Wann::gezogen_und_neu_eingesteckt) {
            EXPECT_EQ(ende["state"], "error") << ende.dump();
            EXPECT_EQ(ende["message"],
                      "B0 is not connected – nothing more was written there. Connect it, then insert the card again");
            EXPECT_TRUE(fs::is_empty(b0));
            ASSERT_TRUE(p.unter_anderer_nummer_einstecken(b0)) << std::strerror(errno);
            p.aufnahme.leeren();
            p.laufen(card);
            ende = p.aufnahme.letzte_karte();
            EXPECT_EQ(p.aufnahme.karten("copying").at(0)["message"], "Resuming – copying and verifying …");
        }
        struct stat nachher {};
        ASSERT_EQ(::stat(b0.c_str(), &nachher), 0);
        ASSERT_NE(nachher.st_dev, vorher.st_dev) << "the drive has its old number";
        EXPECT_EQ(ende["state"], "done") << ende.dump();
        EXPECT_EQ(ende["message"], "3 files · " + groesse(card) + " · verified on both drives");
        mit_beweis(card, a / karten_ordner);
        mit_beweis(card, kb);
        const auto log = p.eintraege();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].status.art, log::Status::Verifiziert);
        EXPECT_TRUE(log[0].ohne_beweis.empty());
        ASSERT_NE(ablage(log[0], kb), nullptr);
        EXPECT_EQ(ablage(log[0], kb)->kennung, UUID_B);
    }
}

// Destinations that look like the cases above but are drives zib can tell,
// or folders it was never told of as drives, keep working: a card saved
// there whose card folder went is brought there again, and the next card
// is copied there.
TEST(Kartenjob, DestinationsWithoutADriveOfTheirOwnOrWithNothingRememberedKeepWorking) {
    enum class Ziel { ordner_auf_dem_system, laufwerk, ordner_auf_einem_laufwerk };
    enum class Merken {
        nichts,   // chosen before identities were remembered
        gelesen,  // whatever zib reads there, which may be nothing
        alle,     // each destination's drive by its identity
    };
    struct Fall {
        const char* was;
        Ziel ziel;
        Merken merken;
    };
    const Fall faelle[] = {
        {"an ordinary folder on the system's disk, nothing remembered", Ziel::ordner_auf_dem_system, Merken::nichts},
        {"an ordinary folder on the system's disk, what zib reads of it remembered", Ziel::ordner_auf_dem_system,
         Merken::gelesen},
        {"a drive chosen before identities were remembered", Ziel::laufwerk, Merken::nichts},
        {"a folder on a drive, not its mount point, the drive remembered", Ziel::ordner_auf_einem_laufwerk,
         Merken::alle},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        Platz p;
        const fs::path a = p.laufwerk("a", p.t / "A", UUID_A);
        fs::path b = p.t / "Kopien";
        if (f.ziel == Ziel::laufwerk) b = p.laufwerk("B0", p.t / "B0", UUID_B);
        if (f.ziel == Ziel::ordner_auf_einem_laufwerk) {
            const fs::path x = p.laufwerk("X", p.t / "X", UUID_X);
            b = x.empty() ? x : x / "Kopien";
        }
        if (a.empty() || b.empty()) GTEST_SKIP() << p.warum;
        fs::create_directories(b);
        const bool gelesen = p.einrichten(a, {b});
        if (f.merken == Merken::nichts) p.app->config.lock()->kennungen.clear();
        if (f.merken == Merken::alle && !gelesen) GTEST_SKIP() << OHNE_KENNUNG;
        const auto card = p.karte("A206");
        p.laufen(card);
        ASSERT_EQ(p.aufnahme.letzte_karte()["state"], "done") << p.aufnahme.letzte_karte().dump();
        const fs::path kb = b / karten_ordner;
        mit_beweis(card, kb);

        fs::remove_all(kb);
        const auto vorher_a = stand(a);
        p.aufnahme.leeren();
        p.laufen(card);
        auto ende = p.aufnahme.letzte_karte();
        EXPECT_EQ(ende["state"], "warn") << ende.dump();
        EXPECT_EQ(ende["message"], "3 files · " + groesse(card) + " · verified on both drives · " +
                                       b.filename().native() +
                                       " no longer held Anna_Card 01 – copied there again from the card");
        EXPECT_EQ(stand(a), vorher_a);
        mit_beweis(card, kb);
        auto log = p.eintraege();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].status.art, log::Status::Verifiziert);
        EXPECT_EQ(log[0].backups, std::vector<std::string>{kb.native()});
        EXPECT_TRUE(log[0].ohne_beweis.empty());

        const auto zweite = p.karte("A207");
        p.aufnahme.leeren();
        p.laufen(zweite);
        ende = p.aufnahme.letzte_karte();
        EXPECT_EQ(ende["state"], "done") << ende.dump();
        mit_beweis(zweite, b / "Feature/Anna/Anna_Card 02");
    }
}

// A save being brought to the drive the production backs up to now, in
// place of one it retired, is the verified save all the while: a copy there
// cut off mid-way leaves it verified in the card log, and where zib itself
// was cut off the entry names the drive that lacks the proof. Inserted
// again, the card gets there whole.
TEST(Kartenjob, ASaveBeingBroughtToANewDriveStaysVerifiedWhenItsCopyBreaksOff) {
    enum class Abbruch { zib_beendet, laufwerk_gezogen };
    struct Fall {
        const char* was;
        Abbruch abbruch;
    };
    const Fall faelle[] = {
        {"zib killed during the copy to the new drive", Abbruch::zib_beendet},
        {"the new drive pulled during its copy", Abbruch::laufwerk_gezogen},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        Platz p;
        const fs::path a = p.laufwerk("a", p.t / "A", UUID_A);
        const fs::path b0 = p.laufwerk("B0", p.t / "B0", UUID_B);
        const fs::path c = p.laufwerk("C", p.t / "C", UUID_C);
        if (c.empty()) GTEST_SKIP() << p.warum;
        if (!p.einrichten(a, {b0})) GTEST_SKIP() << OHNE_KENNUNG;
        const auto card = p.karte("A208");
        p.laufen(card);
        ASSERT_EQ(p.aufnahme.letzte_karte()["state"], "done") << p.aufnahme.letzte_karte().dump();
        const auto gesichert = p.eintraege().back();
        const fs::path kc = c / karten_ordner;

        // B0 retired and unplugged; the production backs up to C now.
        ASSERT_TRUE(p.abziehen(b0)) << std::strerror(errno);
        p.app->config.lock()->backups = {c};
        p.diese_laufwerke_nehmen();
        ASSERT_EQ(p.app->config.kopie().validate(), std::nullopt);

        if (f.abbruch == Abbruch::zib_beendet) {
            // Killed before the copy's second chunk: one file is on C.
            const int status = p.abgestuerzt(card, [](KartenjobOptionen& o) {
                auto chunks = std::make_shared<std::atomic<int>>(0);
                o.haken.im_writer = [chunks] {
                    if (++*chunks == 2) ::kill(::getpid(), SIGKILL);
                };
            });
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            ASSERT_TRUE(fs::is_directory(kc));
        } else {
            KartenjobOptionen optionen;
            bool gezogen = false;
            optionen.haken.vor_pruefung = [&](const std::string&) {
                if (gezogen) return;
                gezogen = true;
                ASSERT_TRUE(p.abziehen(c, MNT_DETACH)) << std::strerror(errno);
            };
            p.laufen(card, optionen);
            ASSERT_TRUE(gezogen);
            const auto ende = p.aufnahme.letzte_karte();
            EXPECT_EQ(ende["state"], "error") << ende.dump();
            EXPECT_EQ(ende["message"],
                      "C is not connected – nothing more was written there. Connect it, then insert the card again");
            ASSERT_TRUE(p.einstecken(c)) << std::strerror(errno);
        }
        auto log = p.eintraege();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].status.art, log::Status::Verifiziert) << log[0].status.text;
        EXPECT_EQ(log[0].finished, gesichert.finished);
        EXPECT_EQ(log[0].backups, gesichert.backups);
        EXPECT_EQ(log[0].ablagen, gesichert.ablagen);
        if (f.abbruch == Abbruch::zib_beendet) {
            EXPECT_EQ(log[0].ohne_beweis, std::vector<std::string>{kc.native()});
        } else {
            EXPECT_EQ(log[0].ohne_beweis, gesichert.ohne_beweis);
        }
        EXPECT_EQ(log::Log::load(p.daten / "log.json"), *p.app->log.lock());

        const auto vorher_a = stand(a);
        p.aufnahme.leeren();
        p.laufen(card);
        const auto ende = p.aufnahme.letzte_karte();
        EXPECT_EQ(ende["state"], "warn") << ende.dump();
        EXPECT_EQ(ende["message"], "3 files · " + groesse(card) +
                                       " · verified on both drives · B0 of the save is not connected · copied to C "
                                       "from the card");
        EXPECT_TRUE(fs::is_empty(b0));
        EXPECT_EQ(stand(a), vorher_a);
        mit_beweis(card, kc);
        log = p.eintraege();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].status.art, log::Status::Verifiziert);
        EXPECT_EQ(log[0].backups, (std::vector<std::string>{gesichert.backups.at(0), kc.native()}));
        EXPECT_TRUE(log[0].ohne_beweis.empty());
    }
}

}  // namespace
}  // namespace zib
