/*
 * Checks the free-space forecast, the drive list and the takeover of drive identities against real
 * folders and small tmpfs mounts. A forecast takes a config's destinations and the card log: each
 * destination is measured and named, the logged cards give an average size, and the drive with the
 * least room decides how many more such cards fit. Tests that need mounts skip themselves where a
 * volume cannot be made. Expected free space is read from the same volumes while the test runs, so
 * nothing may be written to them between setup and comparison.
 */
#include "pipeline/platz.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <mutex>

#include "hilfen.h"
#include "offload/offload.h"
#include "platform/ausgang.h"
#include "platform/laufwerk.h"
#include "platform/volumes.h"
#include "shell/laufwerk_befehle.h"
#include "tmpfs.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platz::Platte;
using platz::Prognose;
using test::TempDir;

// A macro rather than a function because GTEST_SKIP returns from the function it stands in, which
// has to be the test itself. An empty path means the volume could not be made.
#define VOLUME_ODER_SKIP(p, platz) \
    if ((p).empty()) GTEST_SKIP() << (platz).why()

constexpr std::size_t MiB = 1 << 20;

// One card of the log, verified unless a test says otherwise. Only production, bytes and status
// are set, the fields these forecasts vary.
log::Entry karte(std::string production, std::uint64_t bytes, log::Status status = {log::Status::Verifiziert}) {
    log::Entry e;
    e.production = std::move(production);
    e.bytes = bytes;
    e.status = std::move(status);
    return e;
}

// An unreadable path fails the test but lets it run on with 0.
std::uint64_t frei(const fs::path& p) {
    auto f = offload::free_space(p);
    EXPECT_TRUE(f) << p;
    return f.value_or(0);
}

TEST(Platz, DrivesAreNamedFromTheirPathBelowTheMediaRoots) {
    // The roots nest on purpose: /media/alice lies below /media and is a root too, so
    // /media/alice/RAID must give RAID and not alice.
    const std::vector<fs::path> wurzeln = {"/media", "/media/alice", "/run/media/alice", "/mnt"};
    struct Fall {
        fs::path ziel;
        std::string name;
    };
    // Roots match by whole path components from the start of an absolute path: /mediathek only
    // shares letters with /media, and media/RAID/x is relative. Each byte that is not valid UTF-8
    // becomes one U+FFFD, so \xff\xfeX reads as two of them and an X.
    const std::vector<Fall> faelle = {
        {"/media/alice/RAID/Feature/Footage", "RAID"},
        {"/media/alice/RAID/", "RAID"},
        {"/media/T7/x", "T7"},
        {"/run/media/alice/SSD 2/x", "SSD 2"},
        {"/mnt/nas/Feature", "nas"},
        {"/mnt/\xff\xfeX/x", "\uFFFD\uFFFDX"},
        // The folders that hold drives, and everything else, are the
        // computer's own.
        {"/media", "Computer"},
        {"/media/alice", "Computer"},
        {"/home/alice/Footage", "Computer"},
        {"/Volumes/RAID/Footage", "Computer"},
        {"/mediathek/RAID", "Computer"},
        {"media/RAID/x", "Computer"},
        {"/", "Computer"},
    };
    for (const auto& f : faelle) EXPECT_EQ(platz::name(f.ziel, wurzeln), f.name) << f.ziel;
    EXPECT_EQ(platz::laufwerk("A\xff"), "A\uFFFD");

    // Without roots of its own the forecast names drives below the system's
    // removable-media folders, mounted or not.
    config::Config c;
    // This folder need not exist: the name comes from the path alone, while the space is measured
    // on a folder that is there.
    c.dest_a = "/mnt/zib-kein-laufwerk/Footage";
    TempDir t;
    c.backups = {t / "Footage"};
    auto p = platz::prognose(c, {});
    ASSERT_EQ(p.platten.size(), 2u);
    EXPECT_EQ(p.platten[0].name, "zib-kein-laufwerk");
    EXPECT_EQ(p.platten[1].name, "Computer");
}

// The destinations' drives are tmpfs volumes below a media root of the
// test's own; the folder holding the roots is itself a volume, so every
// figure is exact.
TEST(Platz, ForecastMeasuresEveryDestinationOnItsNearestFolder) {
    test::TmpfsPlatz platz;
    auto media = platz.volume("media", 8 * MiB);
    // Checked before anything is built below it: with an empty path, media / "alice" would be a
    // relative folder in the working directory. The volumes inside media are mounted after it,
    // since mounting it later would hide them.
    VOLUME_ODER_SKIP(media, platz);
    fs::create_directories(media / "alice");
    auto raid = platz.volume("media/alice/RAID", 16 * MiB);
    auto b1 = platz.volume("media/B1", 4 * MiB);
    auto heim = platz.volume("home", 4 * MiB);
    VOLUME_ODER_SKIP(raid, platz);
    VOLUME_ODER_SKIP(b1, platz);
    VOLUME_ODER_SKIP(heim, platz);
    fs::create_directories(b1 / "Backup");
    fs::create_directories(heim / "u/Footage");
    // One MiB in use sets RAID's free space apart from its size, so a forecast that gave the
    // capacity would not pass.
    test::schreiben(raid / "alt.bin", std::string(MiB, 'x'));
    ASSERT_EQ(frei(b1), frei(heim));
    // Each volume tells apart from the one that holds it.
    ASSERT_NE(frei(raid), frei(media));
    ASSERT_NE(frei(media), frei(b1));

    config::Config c;
    c.production = "Feature";
    c.dest_a = raid / "Feature/Footage";  // not made yet
    // The empty backup is no destination and gets no row: five paths, four drives expected.
    c.backups = {b1 / "Backup", "", media / "alice/GONE/Backup", heim / "u/Footage"};
    // Only the first two cards count, (1 + 2) MiB / 2 = 1572864 bytes. The others drop out as
    // failed, empty, or of another production; "feature" differs from "Feature" by its case.
    const std::vector<log::Entry> log = {
        karte("Feature", 1 * MiB),
        karte("Feature", 2 * MiB, {log::Status::Laeuft}),
        karte("Feature", 100 * MiB, log::Status::fehler("Copy failed")),
        karte("Feature", 0),
        karte("feature", 1000 * MiB),
        karte("Andere", 50 * MiB),
    };
    auto p = platz::prognose(c, log, {platz / "media", platz / "media/alice"});

    Prognose erwartet;
    // The drive that is not mounted is measured on the folder that would
    // hold it and still goes by its own name.
    erwartet.platten = {{"RAID", frei(raid)}, {"B1", frei(b1)}, {"GONE", frei(media)}, {"Computer", frei(heim)}};
    erwartet.karte = 3 * MiB / 2;
    // B1 and the home folder have as little room; the earlier one is named.
    erwartet.engpass = "B1";
    // Whole cards on the tightest drive, rounded down: about 4 MiB / 1.5 MiB is 2.67, so 2. RAID
    // alone would take 10.
    erwartet.karten = frei(b1) / (3 * MiB / 2);
    EXPECT_EQ(p, erwartet);
    EXPECT_EQ(*erwartet.karten, 2u);

    EXPECT_EQ(json_strikt::schreiben(platz::to_json(p)),
              fmt::format(R"({{
  "platten": [
    {{
      "name": "RAID",
      "frei": {}
    }},
    {{
      "name": "B1",
      "frei": {}
    }},
    {{
      "name": "GONE",
      "frei": {}
    }},
    {{
      "name": "Computer",
      "frei": {}
    }}
  ],
  "karte": 1572864,
  "karten": 2,
  "engpass": "B1"
}})",
                          frei(raid), frei(b1), frei(media), frei(heim)));
}

TEST(Platz, CardBasisFallsBackToAllProductionsAndSkipsFailedAndEmptyCards) {
    TempDir t;
    config::Config c;
    c.production = "Feature";
    c.dest_a = t / "A";
    struct Fall {
        const char* was;
        std::vector<log::Entry> log;
        std::optional<std::uint64_t> karte;
    };
    // Averages round down: (10 + 21) / 2 is 15 and (30 + 61) / 2 is 45. " Feature" and "feature"
    // both miss "Feature", so all productions are averaged, 17 / 2 = 8. In the last case a 64-bit
    // sum would wrap and give about half the right average.
    const std::vector<Fall> faelle = {
        {"this production's cards", {karte("Feature", 10), karte("Feature", 21), karte("Other", 900)}, 15},
        {"copied and running cards count",
         {karte("Feature", 10, {log::Status::Kopiert}), karte("Feature", 20, {log::Status::Laeuft})}, 15},
        {"no card of its own: all productions",
         {karte("Feature", 0), karte("Feature", 5, log::Status::fehler("x")), karte("Other", 30), karte("Third", 61)},
         45},
        {"names are compared exactly", {karte(" Feature", 8), karte("feature", 9)}, 8},
        {"no card at all", {karte("Feature", 0), karte("Other", 7, log::Status::fehler("x"))}, std::nullopt},
        {"sums beyond 64 bits", {karte("Feature", UINT64_MAX), karte("Feature", UINT64_MAX - 2)}, UINT64_MAX - 1},
    };
    for (const auto& f : faelle) {
        auto p = platz::prognose(c, f.log, {});
        EXPECT_EQ(p.karte, f.karte) << f.was;
        ASSERT_EQ(p.platten.size(), 1u) << f.was;
        EXPECT_EQ(p.platten[0].name, "Computer");
        // Divides the free space of this same forecast instead of measuring again, as the
        // temporary folder's file system may change between two readings.
        if (f.karte) EXPECT_EQ(p.karten, p.platten[0].frei / *f.karte) << f.was;
        else EXPECT_EQ(p.karten, std::nullopt) << f.was;
    }

    // No destination whose space can be read: nothing to name, nothing to
    // count, but the average stands.
    c.dest_a = "";
    c.backups = {"relative/not/here"};
    auto p = platz::prognose(c, {karte("Feature", 10)}, {});
    EXPECT_EQ(p, (Prognose{{}, 10, std::nullopt, ""}));
    EXPECT_EQ(json_strikt::schreiben(platz::to_json(p)),
              "{\n  \"platten\": [],\n  \"karte\": 10,\n  \"karten\": null,\n  \"engpass\": \"\"\n}");
}

TEST(Platz, SixtyFourGigabyteCardsOnAHundredGigabytesFree) {
    test::TmpfsPlatz platz;
    // tmpfs only reserves what is written: the size is a limit.
    auto gross = platz.volume("media/BIG", 100'000'000'000);
    VOLUME_ODER_SKIP(gross, platz);
    config::Config c;
    c.production = "Feature";
    c.dest_a = gross / "Feature";
    auto p = platz::prognose(c, {karte("Feature", 64'000'000'000)}, {platz / "media"});
    ASSERT_EQ(p.platten.size(), 1u);
    // At least, not exactly: tmpfs rounds its size up to whole pages. 100 / 64 is 1.56, so one
    // card fits.
    EXPECT_GE(p.platten[0].frei, 100'000'000'000u);
    EXPECT_EQ(p.karten, 1u);
    EXPECT_EQ(p.engpass, "BIG");
}

TEST(Platz, DriveListLeavesCameraCardsOut) {
    test::TmpfsPlatz platz;
    auto raid = platz.volume("media/RAID", 4 * MiB);
    // From here on this name hides the helper function karte.
    auto karte = platz.volume("media/A001", 1 * MiB);
    auto t7 = platz.volume("media/T7 Shield", 2 * MiB);
    VOLUME_ODER_SKIP(raid, platz);
    VOLUME_ODER_SKIP(karte, platz);
    VOLUME_ODER_SKIP(t7, platz);
    test::schreiben(karte / "PRIVATE/M4ROOT/CLIP/C0001.MP4", "clip");
    // The same camera folders as on A001, but deeper down: a saved copy of a card must not turn
    // the drive into one.
    test::schreiben(raid / "Feature/A001/PRIVATE/M4ROOT/CLIP/C0001.MP4", "copy");
    // A plain folder among the mount points; the count of three volumes shows that it is not taken
    // for a drive.
    fs::create_directories(platz / "media/plain");

    auto volumes = laufwerk::alle({platz / "media"});
    ASSERT_EQ(volumes.size(), 3u);
    const json erwartet = {
        {{"frei", frei(raid)}, {"name", "RAID"}, {"pfad", raid.native()}},
        {{"frei", frei(t7)}, {"name", "T7 Shield"}, {"pfad", t7.native()}},
    };
    EXPECT_EQ(platz::platten_zeilen(volumes), erwartet);
    EXPECT_EQ(platz::platten_zeilen(volumes)[0].dump().substr(0, 8), R"({"frei":)");
    // A mount point that has gone since it was listed has no free space.
    EXPECT_EQ(platz::platten_zeilen({platz / "media/gone"}),
              (json{{{"frei", nullptr}, {"name", "gone"}, {"pfad", (platz / "media/gone").native()}}}));

    // Runs without an app and lists whatever the machine has mounted, so only the shape of the
    // answer can be checked.
    auto alle = platten(nullptr, json::object());
    ASSERT_TRUE(alle) << alle.error();
    EXPECT_TRUE(alle->is_array());
    EXPECT_EQ(platten(nullptr, 1).error(), "invalid type: integer `1`, expected arguments");
}

TEST(Platz, TakingOverDrivesRemembersTheirIdentitiesAndTellsThePage) {
    TempDir t;
    config::Config c;
    c.production = "Feature";
    c.dest_a = t / "A";
    c.backups = {t / "B", t / "C"};
    // A and B start with an old identity, C with none, so that replacing, keeping and adding are
    // all seen in one takeover.
    c.kennungen = {{(t / "A").native(), "ALT-A"}, {(t / "B").native(), "ALT-B"}};
    auto app = std::make_shared<App>(t.path(), c, detect::Registry{}, log::Log{});

    std::mutex m;
    std::vector<std::pair<std::string, json>> ereignisse;
    platform::ereignis_senke_setzen([&](const std::string& n, const json& p) {
        std::lock_guard l(m);
        ereignisse.emplace_back(n, p);
    });
    // Removes the sink when the test ends, also after a failed ASSERT. Declared after m and
    // ereignisse, it is destroyed before them, so the sink never outlives what it refers to.
    struct Weg {
        ~Weg() { platform::ereignis_senke_setzen({}); }
    } weg;

    // Refused arguments change nothing.
    EXPECT_FALSE(platten_uebernehmen(app, json("now"), [](const fs::path&) { return std::string("X"); }));
    EXPECT_FALSE(fs::exists(t / "config.json"));
    EXPECT_TRUE(ereignisse.empty());

    // A and C answer with their drive's identity now, B's drive cannot tell.
    auto kennung = [&](const fs::path& p) -> std::optional<std::string> {
        if (p == t / "A") return "NEU-A";
        if (p == t / "C") return "NEU-C";
        return std::nullopt;
    };
    ASSERT_EQ(platten_uebernehmen(app, json::object(), kennung), json(nullptr));
    // No answer is not a deletion: B keeps ALT-B.
    const std::map<std::string, std::string> gelernt = {
        {(t / "A").native(), "NEU-A"}, {(t / "B").native(), "ALT-B"}, {(t / "C").native(), "NEU-C"}};
    EXPECT_EQ(app->config.lock()->kennungen, gelernt);
    auto gespeichert = config::Config::load(t / "config.json");
    EXPECT_EQ(gespeichert.kennungen, gelernt);
    // The config began without projects; the saved one has a single project carrying the same
    // identities, so both places must be kept in step.
    ASSERT_EQ(gespeichert.projekte.size(), 1u);
    EXPECT_EQ(gespeichert.projekte[0].kennungen, gelernt);
    std::lock_guard l(m);
    // Exactly one event for the whole takeover, not one per drive, and none from the refused call.
    EXPECT_EQ(ereignisse, (std::vector<std::pair<std::string, json>>{{"laufwerke", {{"da", true}}}}));
}

}  // namespace
}  // namespace zib
