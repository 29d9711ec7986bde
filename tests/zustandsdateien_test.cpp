// What all three state files share: nothing is ever lost silently.
#include <gtest/gtest.h>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>
#include <regex>
#include <set>
#include <thread>

#include "hilfen.h"
#include "pipeline/registry.h"
#include "platform/process.h"
#include "state/config.h"
#include "state/log.h"

namespace zib {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

struct Art {
    std::string datei;
    // Loads the file and tells whether what came back is the empty or
    // default state.
    std::function<bool(const fs::path&)> laden_leer;
    // Saves a state that is not empty.
    std::function<void(const fs::path&, int)> speichern;
};

std::vector<Art> arten() {
    return {
        {"config.json", [](const fs::path& p) { return config::Config::load(p) == config::Config{}; },
         [](const fs::path& p, int n) {
             config::Config c;
             c.production = "Film " + std::to_string(n);
             c.dest_a = "/media/RAID";
             c.projekt_merken();
             c.save(p);
         }},
        {"log.json", [](const fs::path& p) { return log::Log::load(p).entries.empty(); },
         [](const fs::path& p, int n) {
             log::Log l;
             for (int i = 0; i <= n % 50; ++i) {
                 log::Entry e;
                 e.production = "Film";
                 e.card_no = static_cast<std::uint32_t>(i);
                 e.clips.resize(20);
                 l.entries.push_back(e);
             }
             l.save(p);
         }},
        {"registry.json", [](const fs::path& p) { return detect::Registry::load(p) == detect::Registry{}; },
         [](const fs::path& p, int n) {
             detect::Registry r;
             r.operators["serial:" + std::to_string(n)] = "Mira";
             r.save(p);
         }},
    };
}

std::vector<fs::path> beiseite(const fs::path& ordner, const std::string& datei) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(ordner))
        if (e.path().filename().native().starts_with(datei + ".unreadable-")) out.push_back(e.path());
    return out;
}

TEST(Zustandsdateien, DamagedFileIsSetAsideNotLost) {
    for (const auto& art : arten()) {
        SCOPED_TRACE(art.datei);
        TempDir t;
        const fs::path pfad = t / art.datei;
        // A torn write: the first half of a valid file.
        art.speichern(pfad, 7);
        std::string ganz = test::lesen(pfad);
        const std::string halb = ganz.substr(0, ganz.size() / 2);
        test::schreiben(pfad, halb);

        EXPECT_TRUE(art.laden_leer(pfad));
        EXPECT_EQ(test::lesen(pfad), halb);  // reading leaves it alone
        EXPECT_TRUE(beiseite(t.path(), art.datei).empty());

        testing::internal::CaptureStderr();
        art.speichern(pfad, 8);
        const std::string meldung = testing::internal::GetCapturedStderr();

        auto alt = beiseite(t.path(), art.datei);
        ASSERT_EQ(alt.size(), 1u);
        EXPECT_EQ(test::lesen(alt[0]), halb);
        EXPECT_TRUE(std::regex_match(alt[0].filename().string(),
                                     std::regex(std::regex_replace(art.datei, std::regex("\\."), "\\.") +
                                                R"(\.unreadable-\d{4}-\d\d-\d\d_\d{6})")))
            << alt[0];
        EXPECT_NE(meldung.find(art.datei), std::string::npos) << meldung;
        EXPECT_NE(meldung.find(alt[0].filename().string()), std::string::npos) << meldung;
        EXPECT_EQ(std::count(meldung.begin(), meldung.end(), '\n'), 1);
        EXPECT_FALSE(art.laden_leer(pfad));

        // Only the first save sets it aside.
        art.speichern(pfad, 9);
        EXPECT_EQ(beiseite(t.path(), art.datei).size(), 1u);
    }
}

TEST(Zustandsdateien, MissingFileIsNothingToSetAside) {
    for (const auto& art : arten()) {
        SCOPED_TRACE(art.datei);
        TempDir t;
        EXPECT_TRUE(art.laden_leer(t / art.datei));
        testing::internal::CaptureStderr();
        art.speichern(t / art.datei, 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(beiseite(t.path(), art.datei).empty());
        EXPECT_FALSE(art.laden_leer(t / art.datei));
    }
}

TEST(Zustandsdateien, SetAsideNeverReplacesAnEarlierOne) {
    TempDir t;
    const fs::path pfad = t / "registry.json";
    test::schreiben(pfad, "{kaputt");
    ASSERT_TRUE(detect::Registry::load(pfad) == detect::Registry{});
    // Files set aside earlier in this second and the next.
    const auto jetzt = std::time(nullptr);
    for (auto s : {jetzt, jetzt + 1})
        test::schreiben(t / fmt::format("registry.json.unreadable-{:%Y-%m-%d_%H%M%S}", fmt::localtime(s)), "frueher");
    testing::internal::CaptureStderr();
    arten()[2].speichern(pfad, 1);
    testing::internal::GetCapturedStderr();
    auto alt = beiseite(t.path(), "registry.json");
    ASSERT_EQ(alt.size(), 3u);
    std::multiset<std::string> inhalte;
    for (const auto& a : alt) inhalte.insert(test::lesen(a));
    EXPECT_EQ(inhalte, (std::multiset<std::string>{"frueher", "frueher", "{kaputt"}));
}

TEST(Zustandsdateien, SaveThatCannotWriteItsTemporaryFileKeepsTheOldFile) {
    for (const auto& art : arten()) {
        SCOPED_TRACE(art.datei);
        TempDir t;
        const fs::path pfad = t / art.datei;
        art.speichern(pfad, 1);
        const std::string vorher = test::lesen(pfad);
        fs::create_directory(t / (art.datei + ".tmp"));

        testing::internal::CaptureStderr();
        art.speichern(pfad, 2);
        const std::string meldung = testing::internal::GetCapturedStderr();

        EXPECT_EQ(test::lesen(pfad), vorher);
        EXPECT_TRUE(fs::is_directory(t / (art.datei + ".tmp")));
        EXPECT_NE(meldung.find("Is a directory (os error 21)"), std::string::npos) << meldung;
    }
}

TEST(Zustandsdateien, DamagedFileStaysInPlaceWhenTheSaveFails) {
    TempDir t;
    const fs::path pfad = t / "registry.json";
    test::schreiben(pfad, "{\"operators\": {\"k\": ");
    ASSERT_TRUE(detect::Registry::load(pfad) == detect::Registry{});
    fs::create_directory(t / "registry.json.tmp");
    testing::internal::CaptureStderr();
    arten()[2].speichern(pfad, 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(test::lesen(pfad), "{\"operators\": {\"k\": ");
    EXPECT_TRUE(beiseite(t.path(), "registry.json").empty());

    fs::remove(t / "registry.json.tmp");
    testing::internal::CaptureStderr();
    arten()[2].speichern(pfad, 2);
    testing::internal::GetCapturedStderr();
    auto alt = beiseite(t.path(), "registry.json");
    ASSERT_EQ(alt.size(), 1u);
    EXPECT_EQ(test::lesen(alt[0]), "{\"operators\": {\"k\": ");
    EXPECT_EQ(detect::Registry::load(pfad).operators.count("serial:2"), 1u);
}

TEST(Zustandsdateien, AFolderInThePlaceOfTheFileIsSetAsideToo) {
    TempDir t;
    const fs::path pfad = t / "log.json";
    fs::create_directories(pfad / "inhalt");
    EXPECT_TRUE(log::Log::load(pfad).entries.empty());
    testing::internal::CaptureStderr();
    log::Log{}.save(pfad);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Is a directory"), std::string::npos);
    auto alt = beiseite(t.path(), "log.json");
    ASSERT_EQ(alt.size(), 1u);
    EXPECT_TRUE(fs::exists(alt[0] / "inhalt"));
    EXPECT_EQ(test::lesen(pfad), "{\n  \"entries\": []\n}");
}

TEST(Zustandsdateien, NoSaveWhileTheDamagedFileCannotBeSetAside) {
    TempDir t;
    const fs::path pfad = t / "config.json";
    test::schreiben(pfad, "{\"production\": ");
    test::schreiben(t / "quelle", "{\"production\": ");
    // A file that is a mount point cannot be renamed (EBUSY).
    auto m = platform::run({"mount", "--bind", (t / "quelle").string(), pfad.string()});
    if (!m || !m->ok()) GTEST_SKIP() << "cannot bind-mount a file here (needs root)";
    struct Aushaengen {
        fs::path p;
        ~Aushaengen() { (void)platform::run({"umount", p.string()}); }
    } aushaengen{pfad};

    EXPECT_EQ(config::Config::load(pfad), config::Config{});
    config::Config c;
    c.production = "Neu";
    c.dest_a = "/a";
    testing::internal::CaptureStderr();
    c.save(pfad);
    const std::string meldung = testing::internal::GetCapturedStderr();
    EXPECT_NE(meldung.find("could not keep the unreadable file"), std::string::npos) << meldung;
    EXPECT_EQ(test::lesen(pfad), "{\"production\": ");
    EXPECT_FALSE(fs::exists(t / "config.json.tmp"));
    EXPECT_TRUE(beiseite(t.path(), "config.json").empty());

    // Once it can be moved, the next save keeps it first.
    ASSERT_TRUE(platform::run({"umount", pfad.string()})->ok());
    testing::internal::CaptureStderr();
    c.save(pfad);
    testing::internal::GetCapturedStderr();
    auto alt = beiseite(t.path(), "config.json");
    ASSERT_EQ(alt.size(), 1u);
    EXPECT_EQ(test::lesen(alt[0]), "{\"production\": ");
    EXPECT_EQ(config::Config::load(pfad).production, "Neu");
}

TEST(Zustandsdateien, OneWriterAtATimePerFile) {
    for (const auto& art : arten()) {
        SCOPED_TRACE(art.datei);
        TempDir t;
        const fs::path pfad = t / art.datei;
        std::vector<std::thread> threads;
        testing::internal::CaptureStderr();
        for (int n = 0; n < 8; ++n)
            threads.emplace_back([&, n] {
                try {
                    for (int i = 0; i < 25; ++i) art.speichern(pfad, n * 100 + i);
                } catch (...) {
                    ADD_FAILURE() << "a save threw";
                }
            });
        for (auto& th : threads) th.join();
        // Every save succeeded: none found its temporary file taken away.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(art.laden_leer(pfad));
        EXPECT_FALSE(fs::exists(t / (art.datei + ".tmp")));
        EXPECT_TRUE(beiseite(t.path(), art.datei).empty());
    }
}

}  // namespace
}  // namespace zib
