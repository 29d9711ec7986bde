// What all three state files share: nothing is ever lost silently.
#include <gtest/gtest.h>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include "hilfen.h"
#include "platform/process.h"
#include "services/frameio.h"
#include "state/config.h"
#include "state/json_strikt.h"
#include "state/log.h"
#include "state/registry.h"

namespace zib {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

struct Art {
    std::string datei;
    std::uint64_t max;  // the largest file that is read
    // Loads the file and tells whether what came back is the empty or
    // default state.
    std::function<bool(const fs::path&)> laden_leer;
    // Saves a state that is not empty.
    std::function<void(const fs::path&, int, const json_strikt::Speicherhaken&)> speichern_mit;
    void speichern(const fs::path& p, int n, const json_strikt::Speicherhaken& haken = {}) const {
        speichern_mit(p, n, haken);
    }
};

std::vector<Art> arten() {
    return {
        {"config.json", config::Config::max_groesse, [](const fs::path& p) { return config::Config::load(p) == config::Config{}; },
         [](const fs::path& p, int n, const json_strikt::Speicherhaken& haken) {
             config::Config c;
             c.production = "Film " + std::to_string(n);
             c.dest_a = "/media/RAID";
             c.projekt_merken();
             c.save(p, haken);
         }},
        {"log.json", log::max_groesse, [](const fs::path& p) { return log::Log::load(p).entries.empty(); },
         [](const fs::path& p, int n, const json_strikt::Speicherhaken& haken) {
             log::Log l;
             for (int i = 0; i <= n % 50; ++i) {
                 log::Entry e;
                 e.production = "Film";
                 e.card_no = static_cast<std::uint32_t>(i);
                 e.clips.resize(20);
                 l.entries.push_back(e);
             }
             l.save(p, haken);
         }},
        {"registry.json", detect::Registry::max_groesse, [](const fs::path& p) { return detect::Registry::load(p) == detect::Registry{}; },
         [](const fs::path& p, int n, const json_strikt::Speicherhaken& haken) {
             detect::Registry r;
             r.operators["serial:" + std::to_string(n)] = "Mira";
             r.save(p, haken);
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

// The one line a save writes when it sets a file aside.
std::string speichern_meldung(const Art& art, const fs::path& pfad, int n) {
    testing::internal::CaptureStderr();
    art.speichern(pfad, n);
    return testing::internal::GetCapturedStderr();
}

// The file at `pfad` reads as the empty state, the next save keeps it aside
// with `grund` in its line and replaces it; the file kept aside.
fs::path wird_beiseite_gelegt(const Art& art, const fs::path& pfad, std::string_view grund) {
    EXPECT_TRUE(art.laden_leer(pfad));
    const std::string meldung = speichern_meldung(art, pfad, 1);
    EXPECT_NE(meldung.find(grund), std::string::npos) << meldung;
    EXPECT_EQ(std::count(meldung.begin(), meldung.end(), '\n'), 1) << meldung;
    auto alt = beiseite(pfad.parent_path(), art.datei);
    EXPECT_EQ(alt.size(), 1u);
    EXPECT_FALSE(art.laden_leer(pfad));
    return alt.empty() ? fs::path() : alt[0];
}

TEST(Zustandsdateien, DeeplyNestedFileIsSetAsideNotACrash) {
    for (const auto& art : arten()) {
        SCOPED_TRACE(art.datei);
        TempDir t;
        const fs::path pfad = t / art.datei;
        // About 120 KB of damage: 60,000 levels.
        std::string text;
        for (int i = 0; i < 60'000; ++i) text += "{\"a\":";
        test::schreiben(pfad, text);
        EXPECT_EQ(test::lesen(wird_beiseite_gelegt(art, pfad, "nested more than 64 levels deep")), text);
    }
}

TEST(Zustandsdateien, FilesLargerThanTheirBoundAreSetAside) {
    for (const auto& art : arten()) {
        SCOPED_TRACE(art.datei);
        TempDir t;
        const fs::path pfad = t / art.datei;
        art.speichern(pfad, 7);
        const std::string gut = test::lesen(pfad);
        // White space after the document: a valid file of exactly the bound
        // is read, one byte more is not.
        test::schreiben(pfad, gut + std::string(art.max - gut.size(), '\n'));
        EXPECT_FALSE(art.laden_leer(pfad));
        test::schreiben(pfad, gut + std::string(art.max - gut.size() + 1, '\n'));
        auto alt = wird_beiseite_gelegt(art, pfad, fmt::format("(larger than {} MiB)", art.max / (1024 * 1024)));
        EXPECT_EQ(fs::file_size(alt), art.max + 1);
    }
}

TEST(Zustandsdateien, ABadValueIsQuotedShortly) {
    TempDir t;
    const fs::path pfad = t / "config.json";
    test::schreiben(pfad, R"({"production": "Film", "dest_a": "/a", "sync": ")" + std::string(5'000'000, 'x') + "\"}");
    EXPECT_EQ(config::Config::load(pfad), config::Config{});
    const std::string meldung = speichern_meldung(arten()[0], pfad, 1);
    EXPECT_LT(meldung.size(), 400u) << meldung;
    EXPECT_NE(meldung.find("invalid type: string \"xxxxxxxxxx"), std::string::npos) << meldung;
    EXPECT_NE(meldung.find("expected a boolean"), std::string::npos) << meldung;
    EXPECT_EQ(std::count(meldung.begin(), meldung.end(), '\n'), 1);

    // A text the parser stops in is quoted shortly too.
    test::schreiben(pfad, R"({"production": ")" + std::string(5'000'000, 'y') + "\x01\"}");
    EXPECT_EQ(config::Config::load(pfad), config::Config{});
    const std::string zweite = speichern_meldung(arten()[0], pfad, 2);
    EXPECT_LT(zweite.size(), 400u) << zweite;
    EXPECT_NE(zweite.find("config.json could not be read (["), std::string::npos) << zweite;
}

// Runs `f` on a thread of its own and tells whether it came back within ten
// seconds; a reader that hangs on the FIFO is then let go by a writer.
template <class F>
bool kommt_zurueck(const fs::path& fifo, F f) {
    auto ergebnis = std::async(std::launch::async, f);
    if (ergebnis.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return true;
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    ergebnis.wait();
    return false;
}

TEST(Zustandsdateien, AFifoInThePlaceOfTheFileNeverHangsTheStart) {
    for (const auto& art : arten()) {
        SCOPED_TRACE(art.datei);
        TempDir t;
        const fs::path pfad = t / art.datei;
        ASSERT_EQ(::mkfifo(pfad.c_str(), 0600), 0);
        bool leer = false;
        ASSERT_TRUE(kommt_zurueck(pfad, [&] { leer = art.laden_leer(pfad); })) << "reading waited for a writer";
        EXPECT_TRUE(leer);
        EXPECT_TRUE(fs::is_fifo(wird_beiseite_gelegt(art, pfad, "(not a regular file")));
        EXPECT_TRUE(fs::is_regular_file(pfad));
    }
    TempDir t;
    const fs::path konto = t / "frameio.json";
    ASSERT_EQ(::mkfifo(konto.c_str(), 0600), 0);
    std::optional<frameio::Konto> k{frameio::Konto{}};
    ASSERT_TRUE(kommt_zurueck(konto, [&] { k = frameio::Konto::laden(konto); })) << "reading waited for a writer";
    EXPECT_EQ(k, std::nullopt);
}

TEST(Zustandsdateien, AKillDuringTheFirstSaveNeverLeavesTheFileMissing) {
    for (const auto& art : arten()) {
        SCOPED_TRACE(art.datei);
        TempDir t;
        const fs::path pfad = t / art.datei;
        test::schreiben(pfad, "{kaputt");
        // The child reads the damaged file and is killed where the save has
        // kept it aside and the new file has not yet taken its place.
        const pid_t kind = ::fork();
        ASSERT_GE(kind, 0);
        if (kind == 0) {
            const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (null >= 0) ::dup2(null, 2);
            json_strikt::Speicherhaken haken;
            haken.vor_umbenennen = [](const fs::path&) { ::raise(SIGKILL); };
            (void)art.laden_leer(pfad);
            art.speichern(pfad, 1, haken);
            ::_exit(0);
        }
        int st = 0;
        ASSERT_EQ(::waitpid(kind, &st, 0), kind);
        ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << "the save never reached its last step";

        EXPECT_EQ(test::lesen(pfad), "{kaputt");
        auto alt = beiseite(t.path(), art.datei);
        ASSERT_EQ(alt.size(), 1u);
        EXPECT_EQ(test::lesen(alt[0]), "{kaputt");

        // The next start finds it damaged again and keeps it once more.
        EXPECT_TRUE(art.laden_leer(pfad));
        (void)speichern_meldung(art, pfad, 2);
        EXPECT_EQ(beiseite(t.path(), art.datei).size(), 2u);
        EXPECT_FALSE(art.laden_leer(pfad));
    }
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

namespace zib {
namespace {

// A file that holds secrets is never readable by others, not even while it
// is written, and never wider than the file it replaces; a link in the place
// of its temporary file leads nowhere.
TEST(Zustandsdateien, SecretFilesAreOwnerOnlyFromTheStart) {
    test::TempDir t;
    const auto pfad = t.path() / "geheim.json";
    const auto modus = [](const std::filesystem::path& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st.st_mode & 0777;
    };
    const mode_t alt = ::umask(0);
    ASSERT_TRUE(json_strikt::speichern(pfad, "{}", 0600));
    EXPECT_EQ(modus(pfad), 0600u);

    // Made read-only by its user: others still get nothing, and the owner
    // keeps reading and writing it.
    ASSERT_EQ(::chmod(pfad.c_str(), 0400), 0);
    ASSERT_TRUE(json_strikt::speichern(pfad, "{\"a\": 1}", 0600));
    EXPECT_EQ(modus(pfad), 0600u);
    // An ordinary state file keeps a mode its user narrowed.
    const auto offen = t.path() / "offen.json";
    ASSERT_TRUE(json_strikt::speichern(offen, "{}"));
    EXPECT_EQ(modus(offen), 0644u);
    ASSERT_EQ(::chmod(offen.c_str(), 0600), 0);
    ASSERT_TRUE(json_strikt::speichern(offen, "{}"));
    EXPECT_EQ(modus(offen), 0600u);

    // A link where the temporary file goes: the target is untouched and the
    // link is not followed.
    const auto ziel = t.path() / "fremd";
    test::schreiben(ziel, "keep");
    std::filesystem::create_symlink(ziel, json_strikt::tmp_pfad(pfad));
    ASSERT_TRUE(json_strikt::speichern(pfad, "{\"b\": 2}", 0600));
    EXPECT_EQ(test::lesen(ziel), "keep");
    EXPECT_EQ(test::lesen(pfad), "{\"b\": 2}");
    EXPECT_EQ(modus(pfad), 0600u);
    ::umask(alt);
}

}  // namespace
}  // namespace zib
