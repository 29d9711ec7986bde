#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hilfen.h"
#include "pipeline/detect.h"
#include "platform/walk.h"

namespace zib {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// One entry of a test card: "name/" is a folder, "name -> target" a
// symbolic link, anything else an empty file.
void anlegen(const fs::path& root, const std::string& eintrag) {
    if (auto pfeil = eintrag.find(" -> "); pfeil != std::string::npos) {
        fs::path p = root / eintrag.substr(0, pfeil);
        fs::create_directories(p.parent_path());
        fs::create_symlink(eintrag.substr(pfeil + 4), p);
    } else if (eintrag.ends_with("/")) {
        fs::create_directories(root / eintrag);
    } else {
        test::schreiben(root / eintrag, "");
    }
}

TEST(Kartenerkennung, TableOfCardsAndFolders) {
    struct Fall {
        const char* was;
        std::vector<std::string> baum;
        bool karte;
    };
    const std::vector<Fall> faelle = {
        {"empty DCIM folder", {"DCIM/"}, true},
        {"file named DCIM", {"DCIM"}, false},
        {"PRIVATE folder", {"PRIVATE/"}, true},
        {"M4ROOT folder", {"M4ROOT/"}, true},
        {"DCIM as a link to a folder", {"elsewhere/", "DCIM -> elsewhere"}, true},
        {"lower-case dcim on a case-sensitive volume", {"dcim/"}, false},
        {"top-level folder named like a clip", {"Clips.MOV/"}, true},
        {"hidden top-level clip", {"._A001.mov"}, true},
        {"top-level clip of any case", {"take.Mp4"}, true},
        {"only a dot name", {".mov"}, false},
        {"r3d at depth 3", {"a/b/clip.r3d"}, true},
        {"r3d at depth 4", {"a/b/c/clip.r3d"}, false},
        {"RDC folder at depth 2", {"a/Clip_001.RDC/"}, true},
        {"RDC file at depth 2", {"a/Clip_001.RDC"}, false},
        {"RDM folder at depth 1", {"A001.RDM/"}, true},
        {"ARRI-named mxf at depth 2", {"a/A001C003_180327_R1ZA.mxf"}, true},
        {"plain mxf at depth 2", {"a/interview.mxf"}, false},
        {"plain mxf at the top", {"interview.mxf"}, true},
        {"braw at depth 2", {"clips/A001.braw"}, true},
        {"r3d inside a hidden folder", {"a/.hidden/clip.r3d"}, false},
        {"hidden r3d file", {"a/.clip.r3d"}, false},
        {"linked folder is not entered", {"../outside/x/clip.r3d", "a -> ../outside/x"}, false},
        {"linked folder named RDC is not a folder", {"../outside2/", "Clip.RDC -> ../outside2"}, false},
        {"documents only", {"notes.txt", "docs/report.pdf", "docs/a/b/c.r3d.txt"}, false},
        {"empty volume", {}, false},
    };
    for (const auto& f : faelle) {
        TempDir t;
        fs::path root = t / "card";
        fs::create_directories(root);
        for (const auto& e : f.baum) anlegen(root, e);
        EXPECT_EQ(detect::is_camera_card(root), f.karte) << f.was;
    }
    EXPECT_FALSE(detect::is_camera_card("/nonexistent/zib-card"));
}

TEST(Kartenerkennung, CameraFolderRuleAlone) {
    TempDir t;
    test::schreiben(t / "top.mov", "");
    EXPECT_FALSE(detect::hat_kameraordner(t.path()));  // a clip is no camera folder
    fs::create_directories(t / "XDROOT");
    EXPECT_TRUE(detect::hat_kameraordner(t.path()));
}

TEST(Kartenerkennung, ExtensionsAndClipNames) {
    struct Fall {
        fs::path pfad;
        std::optional<std::string> ext;
        bool clip;
    };
    const std::vector<Fall> faelle = {
        {"a/b.MOV", "mov", true},
        {"a/.mov", std::nullopt, false},
        {"a/.a.braw", "braw", true},
        {"a/name.", "", false},
        {"a/..", std::nullopt, false},
        {"/", std::nullopt, false},
        {"a/x.tar.CINE", "cine", true},
        {"a/x.insv/", "insv", true},
        {"a/x.mp4/.", "mp4", true},
        {"a/x\xff.mov", std::nullopt, false},
        {"a/x.movie", "movie", false},
        {"a/x.wav", "wav", false},
        {"a/noext", std::nullopt, false},
    };
    for (const auto& f : faelle) {
        EXPECT_EQ(detect::extension(f.pfad), f.ext) << f.pfad;
        EXPECT_EQ(detect::has_video_ext(f.pfad), f.clip) << f.pfad;
    }
    for (const char* e : {"mp4", "mov", "mxf", "crm", "cr3", "lrv", "r3d", "ari", "arx", "rmf", "nev",
                          "dng", "insv", "braw", "cine"})
        EXPECT_TRUE(detect::has_video_ext(std::string("c.") + e)) << e;
}

// The walk looks at 2000 visible entries at most. Which entry comes when is
// the file system's order, so the test finds the position of its evidence
// with the same unsorted walk before it asks.
std::size_t stelle(const fs::path& root, const fs::path& gesucht) {
    std::size_t n = 0, gefunden = 0;
    platform::WalkCallbacks cb;
    cb.filter = [](const platform::WalkEntry& e) {
        return e.depth > 0 && detect::is_hidden(e.path) ? platform::Weiter::auslassen
                                                         : platform::Weiter::ja;
    };
    cb.entry = [&](const platform::WalkEntry& e) {
        ++n;
        if (e.path == gesucht) {
            gefunden = n;
            return platform::Weiter::stopp;
        }
        return platform::Weiter::ja;
    };
    platform::walk(root, {.min_depth = 1, .max_depth = 3}, cb);
    return gefunden;
}

TEST(Kartenerkennung, OnlyTheFirst2000EntriesAreExamined) {
    TempDir t;
    fs::path root = t / "card";
    // Files named .rdc are no evidence; a folder of that name is.
    for (int i = 0; i < 2600; ++i) test::schreiben(root / "a" / ("n" + std::to_string(i) + ".rdc"), "");
    std::vector<fs::path> reihe;
    platform::WalkCallbacks cb;
    cb.entry = [&](const platform::WalkEntry& e) {
        reihe.push_back(e.path);
        return platform::Weiter::ja;
    };
    platform::walk(root, {.min_depth = 1, .max_depth = 3}, cb);
    ASSERT_EQ(reihe.size(), 2601u);
    // Turn the file at place 2301 into a folder of the same name; a file
    // system that orders by name keeps its place, one that orders by age
    // moves it to the end: behind place 2000 either way.
    fs::path beleg = reihe[2300];
    fs::remove(beleg);
    fs::create_directory(beleg);
    ASSERT_GT(stelle(root, beleg), 2001u);
    EXPECT_FALSE(detect::is_camera_card(root));

    // Removing entries before it brings it to place 2001, still out of
    // reach, then to place 2000, the last one looked at.
    reihe.clear();
    platform::walk(root, {.min_depth = 1, .max_depth = 3}, cb);
    auto vorher = reihe.begin();
    auto entfernen = [&](std::size_t bis) {
        for (std::size_t p = stelle(root, beleg); p > bis; --p) {
            while (*vorher == root / "a") ++vorher;
            ASSERT_NE(*vorher, beleg);
            fs::remove(*vorher++);
        }
    };
    entfernen(2001);
    ASSERT_EQ(stelle(root, beleg), 2001u);
    EXPECT_FALSE(detect::is_camera_card(root));
    entfernen(2000);
    ASSERT_EQ(stelle(root, beleg), 2000u);
    EXPECT_TRUE(detect::is_camera_card(root));
}

TEST(Kartenerkennung, HiddenNames) {
    EXPECT_FALSE(detect::is_hidden("/"));
    EXPECT_FALSE(detect::is_hidden("a/.."));
    EXPECT_TRUE(detect::is_hidden("a/.b"));
    EXPECT_TRUE(detect::is_hidden("a/.b/"));
    EXPECT_FALSE(detect::is_hidden("a/.\xff"));
}

}  // namespace
}  // namespace zib
