#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hilfen.h"
#include "platform/laufwerk.h"
#include "state/config.h"
#include "tmpfs.h"

namespace zib {
namespace {

using config::Config;
using config::Laufwerke;
using test::TempDir;
namespace fs = std::filesystem;

const std::string FREMD =
    " is not the drive you chose for this project (another drive with the same name?)"
    " – connect the right drive, or use this one";
const std::string GLEICH = " are on the same disk – every copy needs its own disk";
const std::string UNKLAR =
    " may be on the same disk (zib cannot tell their disks apart) – every copy needs its own disk";

Config einstellungen(const fs::path& a, std::vector<fs::path> b = {}) {
    Config c;
    c.production = "Nordlicht";
    c.dest_a = a;
    c.backups = std::move(b);
    return c;
}

// Volumes of the test's own: tmpfs mounts below <temp>/media, which the
// validation is told are the removable-media roots. The volume identity is
// a stand-in (tmpfs has no UUID): a table from path to identity.
class Laufwerksplatz {
public:
    // A tmpfs at <temp>/<wo>/<name>; empty path when mounting was refused.
    fs::path volume(const std::string& name, const std::string& wo = "media") {
        return platz_.volume(fs::path(wo) / name, 1 << 20);
    }
    Laufwerke laufwerke() const {
        return {[w = platz_ / "media"] { return laufwerk::alle({w}); },
                [this](const fs::path& p) -> std::optional<std::string> {
                    auto it = kennung.find(p);
                    if (it == kennung.end()) return std::nullopt;
                    return it->second;
                }};
    }
    const fs::path& pfad() const { return platz_.path(); }
    const std::string& warum() const { return platz_.why(); }

    std::map<fs::path, std::string> kennung;  // the stand-in identities

private:
    test::TmpfsPlatz platz_;
};

#define VOLUME_ODER_SKIP(p, platz) \
    if ((p).empty()) GTEST_SKIP() << (platz).warum()

// An overlay mount. With an upper layer its writes land on the file system
// that holds that layer; with only lower layers it is read-only and its disk
// cannot be told.
class Overlay {
public:
    Overlay(const fs::path& wo, const fs::path& ebenen, bool oben) : wo_(wo) {
        fs::create_directories(wo);
        fs::create_directories(ebenen / "unten1");
        fs::create_directories(ebenen / "unten2");
        std::string opt;
        if (oben) {
            fs::create_directories(ebenen / "oben");
            fs::create_directories(ebenen / "arbeit");
            opt = "lowerdir=" + (ebenen / "unten1").native() + ",upperdir=" + (ebenen / "oben").native() +
                  ",workdir=" + (ebenen / "arbeit").native();
        } else {
            opt = "lowerdir=" + (ebenen / "unten1").native() + ":" + (ebenen / "unten2").native();
        }
        if (::mount("overlay", wo.c_str(), "overlay", oben ? 0 : MS_RDONLY, opt.c_str()) == 0) ok_ = true;
        else warum_ = "cannot mount an overlay (" + std::string(std::strerror(errno)) + ")";
    }
    ~Overlay() {
        if (ok_) ::umount2(wo_.c_str(), MNT_DETACH);
    }
    Overlay(const Overlay&) = delete;
    Overlay& operator=(const Overlay&) = delete;
    bool ok() const { return ok_; }
    const std::string& warum() const { return warum_; }

private:
    fs::path wo_;
    bool ok_ = false;
    std::string warum_;
};

// The checks that need no volume, each case built to fail at one check
// while every later check would fail too.
TEST(Validierung, NameDriveTemplateAndReachabilityInOrder) {
    TempDir t;
    fs::create_directories(t / "da");
    fs::create_directories(t / "b1");
    test::schreiben(t / "datei", "x");
    fs::create_symlink(t / "nirgends", t / "tot");
    const fs::path fehlt = t / "b2";
    const fs::path mit_nul(std::string((t / "da").native()) + std::string("\0/x", 3));
    const fs::path kaputt = t / "fehlt-\xff";

    struct Fall {
        const char* was;
        Config c;
        std::string satz;
    };
    auto c = [](std::string prod, fs::path a, std::vector<fs::path> b = {}, std::string ordner = "{bad}") {
        Config k;
        k.production = std::move(prod);
        k.dest_a = std::move(a);
        k.backups = std::move(b);
        k.ordner = std::move(ordner);
        return k;
    };
    const std::string ok = config::standard_ordner();
    std::vector<Fall> faelle = {
        {"blank name, nothing set", c(" \t ", "", {}, ""), "Please name the production"},
        {"name of Unicode blanks", c("\u3000\u00a0", t / "da"), "Please name the production"},
        {"name with a slash would replace the destination", c("/etc", t / "da"),
         "Please don't use / in a production name – it names a folder on every drive"},
        {"parent folder as name", c(" .. ", t / "da"), "Please don't use . or .. as a production name"},
        {"NUL in the name", c(std::string("A\0B", 3), t / "da"),
         "Please don't use NUL characters in a production name"},
        {"no main drive, bad template", c("P", "", {fehlt}), "Please choose a main drive"},
        {"bad template before missing drives", c("P", fehlt, {fehlt}),
         "Unknown block {bad} – use {name}, {card}, {project}, {date}, {model}, {serial}"},
        {"blank template", c("P", fehlt, {}, "  "), "Please set a folder structure"},
        {"missing main drive", c("P", fehlt, {t / "da"}, ok), fehlt.native() + " is not reachable"},
        {"second backup missing", c("P", t / "da", {t / "b1", fehlt}, ok), fehlt.native() + " is not reachable"},
        {"a file is no folder", c("P", t / "da", {t / "datei"}, ok), (t / "datei").native() + " is not reachable"},
        {"dangling link", c("P", t / "tot", {}, ok), (t / "tot").native() + " is not reachable"},
        {"missing path shown as text", c("P", kaputt, {}, ok),
         (t / "fehlt-\xEF\xBF\xBD").native() + " is not reachable"},
    };
    for (const auto& f : faelle) EXPECT_EQ(f.c.validate(Laufwerke{}), f.satz) << f.was;

    // A NUL byte would cut the path short at an existing folder; the
    // destination is the whole path, and that does not exist.
    auto nul = c("P", mit_nul, {}, ok).validate(Laufwerke{});
    ASSERT_TRUE(nul.has_value());
    EXPECT_TRUE(nul->ends_with(" is not reachable")) << *nul;
}

// The name becomes a folder on every drive: refused exactly when the file
// system would refuse that folder, counted in bytes and after trimming.
TEST(Validierung, AProductionNameLongerThanAFolderNameCanBeIsRefused) {
    TempDir t;
    fs::create_directories(t / "da");
    const std::string satz =
        "Please use a shorter production name – it names a folder on every drive, and a folder name can be at "
        "most 255 bytes long";
    std::string ae;
    for (int i = 0; i < 127; ++i) ae += "\u00e4";
    struct Fall {
        const char* was;
        std::string name;
        bool zu_lang;
    };
    const Fall faelle[] = {
        {"255 letters", std::string(255, 'x'), false},
        {"256 letters", std::string(256, 'x'), true},
        {"255 bytes with two-byte letters", ae + "x", false},
        {"256 bytes in 128 letters", ae + "\u00e4", true},
        {"255 letters between blanks", "  " + std::string(255, 'x') + " \t", false},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        Config c;
        c.production = f.name;
        c.dest_a = t / "da";
        const auto grund = c.validate(Laufwerke{});
        EXPECT_EQ(grund == satz, f.zu_lang) << grund.value_or("(none)");
        if (!f.zu_lang) {
            EXPECT_EQ(grund, std::nullopt);
        }
        // What the file system says of the folder the name would make.
        const fs::path ordner = c.root_a();
        const bool gemacht = ::mkdir(ordner.c_str(), 0777) == 0;
        EXPECT_EQ(gemacht, !f.zu_lang) << std::strerror(errno);
        if (gemacht) fs::remove(ordner);
    }
}

TEST(Validierung, ForeignDrives) {
    Laufwerksplatz platz;
    const fs::path a = platz.volume("RAID");
    VOLUME_ODER_SKIP(a, platz);
    const fs::path b = platz.volume("Shuttle");
    ASSERT_FALSE(b.empty()) << platz.warum();
    const fs::path c = platz.volume("Neu");
    ASSERT_FALSE(c.empty()) << platz.warum();
    fs::create_directories(b / "Kopie");

    Config cfg = einstellungen(a, {b / "Kopie", c});
    cfg.kennungen = {{a.native(), "UUID-A"}, {(b / "Kopie").native(), "UUID-B"}};

    // The project's own drives; the third destination has nothing
    // remembered, so whatever sits there now is never foreign.
    platz.kennung = {{a, "UUID-A"}, {b / "Kopie", "UUID-B"}, {c, "UUID-C"}};
    EXPECT_TRUE(cfg.fremde_platten(platz.laufwerke().kennung).empty());
    EXPECT_EQ(cfg.validate(platz.laufwerke()), std::nullopt);

    // Another drive under the backup's name.
    platz.kennung[b / "Kopie"] = "UUID-X";
    EXPECT_EQ(cfg.fremde_platten(platz.laufwerke().kennung), std::vector<fs::path>{b / "Kopie"});
    EXPECT_EQ(cfg.validate(platz.laufwerke()), (b / "Kopie").native() + FREMD);

    // Both foreign: the list keeps the order of the destinations, the
    // sentence names the first.
    platz.kennung[a] = "UUID-Y";
    EXPECT_EQ(cfg.fremde_platten(platz.laufwerke().kennung), (std::vector<fs::path>{a, b / "Kopie"}));
    EXPECT_EQ(cfg.validate(platz.laufwerke()), a.native() + FREMD);

    // An identity that cannot be read makes no drive foreign: where one is
    // remembered, the folder lies on no drive that has one, which is what an
    // unmounted drive leaves behind. Nothing is written there.
    platz.kennung.erase(a);
    platz.kennung.erase(b / "Kopie");
    EXPECT_TRUE(cfg.fremde_platten(platz.laufwerke().kennung).empty());
    EXPECT_EQ(cfg.nicht_verbunden(platz.laufwerke().kennung), (std::vector<fs::path>{a, b / "Kopie"}));
    EXPECT_EQ(cfg.validate(platz.laufwerke()), a.native() + " is not connected");
    // A destination with nothing remembered is never missed.
    Config neu = cfg;
    neu.kennungen.clear();
    EXPECT_EQ(neu.validate(platz.laufwerke()), std::nullopt);

    // Reachability comes first.
    platz.kennung[a] = "UUID-Y";
    Config fehlt = cfg;
    fehlt.backups.push_back(platz.pfad() / "weg");
    EXPECT_EQ(fehlt.validate(platz.laufwerke()), (platz.pfad() / "weg").native() + " is not reachable");

    // The machine's own identities: a tmpfs has none, so nothing is foreign.
    EXPECT_TRUE(cfg.fremde_platten().empty());
}

TEST(Validierung, CameraCards) {
    Laufwerksplatz platz;
    const fs::path raid = platz.volume("RAID");
    VOLUME_ODER_SKIP(raid, platz);
    const fs::path karte = platz.volume("A001");
    ASSERT_FALSE(karte.empty()) << platz.warum();
    const fs::path draussen = platz.volume("B001", "anderswo");
    ASSERT_FALSE(draussen.empty()) << platz.warum();
    fs::create_directories(karte / "Sicherung");
    fs::create_directories(draussen / "DCIM");
    fs::create_directories(draussen / "Sicherung");

    // A card without a camera folder at its root can hold a copy; a DCIM
    // deeper down or a file named DCIM does not make a card.
    fs::create_directories(karte / "Sicherung/DCIM");
    test::schreiben(karte / "DCIM", "");
    EXPECT_EQ(einstellungen(raid, {karte / "Sicherung"}).validate(platz.laufwerke()), std::nullopt);

    fs::remove(karte / "DCIM");
    fs::create_directories(karte / "DCIM");
    EXPECT_EQ(einstellungen(raid, {karte / "Sicherung"}).validate(platz.laufwerke()),
              (karte / "Sicherung").native() + " is on a camera card (A001) – choose a drive, not a card");
    // The first destination on a card is named, before the two copies on
    // one card count as one disk.
    EXPECT_EQ(einstellungen(karte, {karte / "Sicherung"}).validate(platz.laufwerke()),
              karte.native() + " is on a camera card (A001) – choose a drive, not a card");

    // A foreign drive is reported before the card.
    Config fremd = einstellungen(raid, {karte / "Sicherung"});
    fremd.kennungen = {{raid.native(), "UUID-RAID"}};
    platz.kennung = {{raid, "UUID-ANDERS"}};
    EXPECT_EQ(fremd.validate(platz.laufwerke()), raid.native() + FREMD);

    // Outside the removable-media roots (the system's own disks) a camera
    // folder does not count.
    EXPECT_EQ(einstellungen(raid, {draussen / "Sicherung"}).validate(platz.laufwerke()), std::nullopt);
}

TEST(Validierung, EveryCopyOnADiskOfItsOwn) {
    Laufwerksplatz platz;
    const fs::path a = platz.volume("A");
    VOLUME_ODER_SKIP(a, platz);
    const fs::path b = platz.volume("B");
    ASSERT_FALSE(b.empty()) << platz.warum();
    const fs::path c = platz.volume("C");
    ASSERT_FALSE(c.empty()) << platz.warum();
    for (const auto& p : {a / "x", a / "y", b / "z"}) fs::create_directories(p);
    fs::create_symlink(a / "x", c / "link");

    struct Fall {
        const char* was;
        Config cfg;
        std::optional<std::string> satz;
    };
    const std::vector<Fall> faelle = {
        {"three volumes", einstellungen(a, {b, c}), std::nullopt},
        {"one folder twice", einstellungen(a / "x", {a / "x"}), (a / "x").native() + " and " + (a / "x").native() + GLEICH},
        {"two folders on one volume", einstellungen(a / "x", {a / "y"}),
         (a / "x").native() + " and " + (a / "y").native() + GLEICH},
        {"the two backups share a volume", einstellungen(a, {b, b / "z"}), b.native() + " and " + (b / "z").native() + GLEICH},
        // The main folder meets every backup before the backups meet each
        // other.
        {"pair order", einstellungen(a / "x", {b, b / "z", a / "y"}),
         (a / "x").native() + " and " + (a / "y").native() + GLEICH},
        {"a link onto the main folder", einstellungen(a / "x", {b, c / "link"}),
         (a / "x").native() + " and " + (c / "link").native() + GLEICH},
    };
    for (const auto& f : faelle) EXPECT_EQ(f.cfg.validate(platz.laufwerke()), f.satz) << f.was;

    // The machine's own volume list and identities give the same answers
    // for volumes outside its removable-media roots.
    EXPECT_EQ(einstellungen(a, {b, c}).validate(), std::nullopt);
    EXPECT_EQ(einstellungen(a / "x", {a / "y"}).validate(), (a / "x").native() + " and " + (a / "y").native() + GLEICH);
}

// Volumes on different devices that live on one disk, and volumes whose
// disk cannot be told at all.
TEST(Validierung, DisksBehindTheVolumes) {
    Laufwerksplatz platz;
    const fs::path ebenen = platz.volume("Ebenen", "ebenen");
    VOLUME_ODER_SKIP(ebenen, platz);
    const fs::path a = platz.volume("A");
    ASSERT_FALSE(a.empty()) << platz.warum();
    const fs::path m = platz.pfad() / "media";

    Overlay eins(m / "Eins", ebenen / "1", true);
    if (!eins.ok()) GTEST_SKIP() << eins.warum();
    Overlay zwei(m / "Zwei", ebenen / "2", true);
    ASSERT_TRUE(zwei.ok()) << zwei.warum();
    Overlay lesen1(m / "Lesen1", ebenen / "3", false);
    ASSERT_TRUE(lesen1.ok()) << lesen1.warum();
    Overlay lesen2(m / "Lesen2", ebenen / "4", false);
    ASSERT_TRUE(lesen2.ok()) << lesen2.warum();

    struct stat s1, s2;
    ASSERT_EQ(::stat((m / "Eins").c_str(), &s1), 0);
    ASSERT_EQ(::stat((m / "Zwei").c_str(), &s2), 0);
    ASSERT_NE(s1.st_dev, s2.st_dev);  // so only their disks can tell

    const auto lw = platz.laufwerke();
    // Both write onto the one file system that holds their upper layers.
    EXPECT_EQ(einstellungen(a, {m / "Eins", m / "Zwei"}).validate(lw),
              (m / "Eins").native() + " and " + (m / "Zwei").native() + GLEICH);
    EXPECT_EQ(einstellungen(a, {m / "Eins"}).validate(lw), std::nullopt);

    // Two volumes whose disks cannot be resolved are never taken for two
    // disks, and the sentence says why.
    EXPECT_EQ(einstellungen(m / "Lesen1", {m / "Lesen2"}).validate(lw),
              (m / "Lesen1").native() + " and " + (m / "Lesen2").native() + UNKLAR);
    // One device is one disk, whether or not its disk is known.
    EXPECT_EQ(einstellungen(m / "Lesen1", {m / "Lesen1"}).validate(lw),
              (m / "Lesen1").native() + " and " + (m / "Lesen1").native() + GLEICH);
    // An unknown disk might be the known one too.
    EXPECT_EQ(einstellungen(a, {m / "Lesen1"}).validate(lw),
              a.native() + " and " + (m / "Lesen1").native() + UNKLAR);
    // The main folder meets every backup first: the unknown pair it makes
    // with the first backup comes before the two backups that share a disk.
    EXPECT_EQ(einstellungen(m / "Lesen1", {m / "Eins", m / "Zwei", m / "Lesen2"}).validate(lw),
              (m / "Lesen1").native() + " and " + (m / "Eins").native() + UNKLAR);
}

}  // namespace
}  // namespace zib
