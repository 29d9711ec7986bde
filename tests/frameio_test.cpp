/*
 * Checks how the account file is read and written, and how a sign-in's return address is handed
 * on. Most tests start from the sample text `gut`, change one place in it with `ersetzen`, and
 * load it through a temporary folder, so a refusal can be traced to that one change. The saving
 * tests look at the folder as well as the account: the mode, links, the temporary file beside it
 * and copies kept aside. One test reads in a second thread while the file is saved over and over.
 * The last one uses the global slot `frameio::WARTET`, which it has to leave empty for whatever
 * runs later in the same process.
 */
#include "services/frameio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <thread>

#include "hilfen.h"

namespace zib {
namespace {

using frameio::Konto;
using test::TempDir;
namespace fs = std::filesystem;

// Key order, the two-space indent and the missing newline at the end are all significant: a saving
// test compares the written file with this text byte for byte. "-5" occurs once, so tests can
// replace it to change the expiry.
const std::string gut = R"({
  "access_token": "tok",
  "refresh_token": "ref",
  "laeuft_ab": -5,
  "name": "Jo Beispiel",
  "account_id": "acc",
  "projekt_id": "p1",
  "projekt_name": "Dreh",
  "root_folder_id": "root"
})";

std::optional<Konto> aus(const std::string& text) {
    TempDir t;
    test::schreiben(t / "frameio.json", text);
    return Konto::laden(t / "frameio.json");
}

// Replaces only the first occurrence. The expectation names the missing pattern, but does not stop
// the test; the `replace` that follows then throws `std::out_of_range`, so a case can't silently
// run on unchanged text.
std::string ersetzen(std::string text, const std::string& was, const std::string& durch) {
    auto pos = text.find(was);
    EXPECT_NE(pos, std::string::npos) << was;
    return text.replace(pos, was.size(), durch);
}

TEST(FrameIoKonto, ReadsTheEightKeysAndIgnoresOthers) {
    const Konto erwartet{.access_token = "tok",
                         .refresh_token = "ref",
                         .laeuft_ab = -5,
                         .name = "Jo Beispiel",
                         .account_id = "acc",
                         .projekt_id = "p1",
                         .projekt_name = "Dreh",
                         .root_folder_id = "root"};
    EXPECT_EQ(aus(gut), erwartet);
    EXPECT_EQ(aus(ersetzen(gut, "\"name\"", "\"extra\": [1, {}], \"name\"")), erwartet);
    EXPECT_EQ(aus(gut + "\n  \t"), erwartet);
}

TEST(FrameIoKonto, AnythingElseMeansThereIsNoAccount) {
    TempDir t;
    EXPECT_EQ(Konto::laden(t / "frameio.json"), std::nullopt);
    fs::create_directories(t / "ordner.json");
    EXPECT_EQ(Konto::laden(t / "ordner.json"), std::nullopt);

    // Each text differs from the good one in a single respect. 9223372036854775808 is 2^63, one
    // more than a signed 64-bit number holds. The bad JSON lacks the last two characters, the line
    // break and the closing brace. The literal with \xff is split because the "e" after it would
    // otherwise be read as a further hex digit.
    std::vector<std::pair<std::string, std::string>> faelle = {
        {"expiry as a string", ersetzen(gut, "-5", "\"-5\"")},
        {"expiry as a fraction", ersetzen(gut, "-5", "1.5")},
        {"expiry beyond 64 bits", ersetzen(gut, "-5", "9223372036854775808")},
        {"a number for a text", ersetzen(gut, "\"p1\"", "1")},
        {"null for a text", ersetzen(gut, "\"Dreh\"", "null")},
        {"a key twice", ersetzen(gut, "\"name\"", "\"name\": \"x\", \"name\"")},
        {"text after the object", gut + " {}"},
        {"bad JSON", gut.substr(0, gut.size() - 2)},
        {"an array", R"(["tok", "ref", 0, "n", "a", "p", "pn", "r"])"},
        {"not UTF-8", ersetzen(gut, "Beispiel", "Beisp\xff" "el")},
    };
    // Renaming a key removes it and leaves an extra one, which is allowed, so only the absence can
    // cause the refusal. The quotes are part of the search: without them "name" would also be
    // found inside "projekt_name".
    for (const char* key : {"access_token", "refresh_token", "laeuft_ab", "name", "account_id", "projekt_id",
                            "projekt_name", "root_folder_id"})
        faelle.emplace_back(std::string("without ") + key, ersetzen(gut, "\"" + std::string(key) + "\"", "\"x_" + std::string(key) + "\""));
    for (const auto& [name, text] : faelle) {
        SCOPED_TRACE(name);
        EXPECT_EQ(aus(text), std::nullopt);
    }

    // White space after the account: a file of exactly the bound is read,
    // one byte more is not.
    EXPECT_TRUE(aus(gut + std::string(Konto::max_groesse - gut.size(), ' ')));
    EXPECT_EQ(aus(gut + std::string(Konto::max_groesse - gut.size() + 1, ' ')), std::nullopt);
}

TEST(FrameIoKonto, SavingWritesTheFileForItsOwnerOnlyAndDropsExtraKeys) {
    TempDir t;
    const fs::path datei = t / "frameio.json";
    // The 500 trailing spaces make the old file longer than the new one. A save that wrote over
    // the start without cutting the rest would leave a tail and fail the byte comparison below.
    test::schreiben(datei, ersetzen(gut, "\"name\"", "\"extra\": 1, \"name\"") + std::string(500, ' '));
    ASSERT_EQ(::chmod(datei.c_str(), 0644), 0);
    auto k = Konto::laden(datei);
    ASSERT_TRUE(k);
    k->laeuft_ab = 1700000000;
    k->speichern(datei);

    struct stat st;
    ASSERT_EQ(::stat(datei.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(test::lesen(datei), ersetzen(gut, "-5", "1700000000"));
    EXPECT_EQ(Konto::laden(datei), k);

    const fs::path neu = t / "neu.json";
    // Nothing exists under this name yet, so the mode has to come from creating the file and not
    // from tightening an old one.
    k->speichern(neu);
    ASSERT_EQ(::stat(neu.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Konto::laden(neu), k);
}

unsigned modus(const fs::path& p) {
    struct stat st {};
    // `lstat` reports on the link itself, so a link left in place can't pass with the mode of its
    // target.
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

TEST(FrameIoKonto, ALinkInThePlaceOfTheFileOrOfItsTemporaryFileIsReplacedNotFollowed) {
    TempDir t;
    const fs::path datei = t / "frameio.json";
    const fs::path fremd = t / "fremd.txt";
    const fs::path zweit = t / "zweit.txt";
    test::schreiben(fremd, "nicht anfassen");
    test::schreiben(zweit, "auch nicht");
    ASSERT_EQ(::chmod(fremd.c_str(), 0644), 0);
    fs::create_symlink(fremd, datei);
    // A link is no account: a link in its place reads as none.
    EXPECT_EQ(Konto::laden(datei), std::nullopt);
    // Left behind by an earlier save, or put there by someone else.
    fs::create_symlink(zweit, t / "frameio.json.tmp");

    const Konto k{.access_token = "tok", .laeuft_ab = 5, .account_id = "acc"};
    ASSERT_TRUE(k.speichern(datei));
    // `symlink_status` is needed here, as asking about the path directly would follow a link and
    // call its target a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(datei)));
    EXPECT_EQ(modus(datei), 0600u);
    EXPECT_EQ(Konto::laden(datei), k);
    EXPECT_EQ(test::lesen(fremd), "nicht anfassen");
    EXPECT_EQ(modus(fremd), 0644u);
    EXPECT_EQ(test::lesen(zweit), "auch nicht");
    EXPECT_FALSE(fs::exists(fs::symlink_status(t / "frameio.json.tmp")));
}

TEST(FrameIoKonto, AFailedSaveKeepsTheOldAccountAndSaysWhy) {
    TempDir t;
    const fs::path datei = t / "frameio.json";
    test::schreiben(datei, gut);
    ASSERT_EQ(::chmod(datei.c_str(), 0600), 0);
    // A folder under the temporary file's name makes the save fail before the old account is
    // replaced. Unlike a withdrawn write permission, this also stops a test run as root.
    fs::create_directory(t / "frameio.json.tmp");
    Konto k = *Konto::laden(datei);
    k.access_token = "neu";
    // The capture is ended before the first assertion, since a failing `ASSERT` returns from the
    // test and would leave standard error captured.
    testing::internal::CaptureStderr();
    auto r = k.speichern(datei);
    const std::string meldung = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("Is a directory"), std::string::npos) << r.error();
    EXPECT_EQ(test::lesen(datei), gut);
    // The line on standard error names the file, never a token.
    EXPECT_EQ(meldung.find("neu"), std::string::npos) << meldung;
    EXPECT_EQ(meldung.find("tok"), std::string::npos) << meldung;
}

// The files kept aside beside frameio.json.
std::vector<fs::path> beiseite(const fs::path& ordner) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(ordner))
        if (e.path().filename().native().starts_with("frameio.json.unreadable-")) out.push_back(e.path());
    return out;
}

TEST(FrameIoKonto, WhatStandsInTheFilesPlaceAndIsNoAccountIsKeptAsideBeforeTheSave) {
    struct Fall {
        std::string was;
        std::string text;  // empty: a folder with a file in it
    };
    const std::vector<Fall> faelle = {
        {"a torn file", gut.substr(0, gut.size() / 2)},
        {"bytes that are no JSON", "{kaputt\xff"},
        {"JSON without one of the keys", ersetzen(gut, "\"name\": \"Jo Beispiel\",", "")},
        {"a folder", ""},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        TempDir t;
        const fs::path datei = t / "frameio.json";
        if (f.text.empty()) {
            // Writing a file below `datei` turns frameio.json itself into a folder. It must be
            // moved aside whole, with its content, for the account to take its name.
            test::schreiben(datei / "inhalt", "x");
        } else {
            test::schreiben(datei, f.text);
        }
        const Konto k{.access_token = "neu", .refresh_token = "ref-2", .laeuft_ab = 7, .account_id = "acc"};
        testing::internal::CaptureStderr();
        auto r = k.speichern(datei);
        const std::string meldung = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(Konto::laden(datei), k);
        EXPECT_EQ(modus(datei), 0600u);

        auto alt = beiseite(t.path());
        ASSERT_EQ(alt.size(), 1u);
        EXPECT_TRUE(std::regex_match(alt[0].filename().native(),
                                     std::regex(R"(frameio\.json\.unreadable-\d{4}-\d\d-\d\d_\d{6})")))
            << alt[0];
        if (f.text.empty()) {
            EXPECT_EQ(test::lesen(alt[0] / "inhalt"), "x");
        } else {
            EXPECT_EQ(test::lesen(alt[0]), f.text);
        }
        EXPECT_NE(meldung.find(alt[0].filename().native()), std::string::npos) << meldung;

        // What the save wrote is an account: the next save keeps nothing aside.
        ASSERT_TRUE(k.speichern(datei));
        EXPECT_EQ(beiseite(t.path()).size(), 1u);
    }
}

// A reader at any moment finds the old account or the new one: the file is
// never empty or half written, as it would be while it is rewritten in place.
TEST(FrameIoKonto, AReaderNeverFindsTheFileHalfWritten) {
    TempDir t;
    const fs::path datei = t / "frameio.json";
    // The two accounts differ in token length, expiry and letters, so a cut file or a mix of both
    // equals neither. With 4000 against 9000 characters the file grows and shrinks in turn.
    Konto a{.access_token = std::string(4000, 'a'), .laeuft_ab = 1, .account_id = "acc"};
    Konto b{.access_token = std::string(9000, 'b'), .laeuft_ab = 2, .account_id = "acc"};
    ASSERT_TRUE(a.speichern(datei));
    std::atomic<bool> fertig{false};
    std::atomic<int> gelesen{0}, fehlt{0};
    std::thread leser([&] {
        while (!fertig) {
            auto k = Konto::laden(datei);
            ++gelesen;
            if (!k || (*k != a && *k != b)) ++fehlt;
        }
    });
    // The first save in the loop writes `b`, because `a` is already in the file; from then on
    // every save changes the content.
    for (int i = 0; i < 300; ++i) ASSERT_TRUE((i % 2 ? a : b).speichern(datei));
    fertig = true;
    leser.join();
    EXPECT_GT(gelesen.load(), 0);
    EXPECT_EQ(fehlt.load(), 0) << "of " << gelesen.load() << " reads";
}

TEST(FrameIoAnmeldung, TheReturnReachesOnlyASignInThatWaits) {
    // Nothing waits: the address is dropped.
    frameio::anmeldung_weitergeben("adobe+x:/?code=1");
    // `lock()` returns a temporary guard that lives until the end of its statement. The slot is
    // therefore free again before the next address is handed on.
    auto kanal = std::make_shared<Kanal<std::string>>();
    *frameio::WARTET.lock() = kanal;
    frameio::anmeldung_weitergeben("adobe+x:/?code=2");
    *frameio::WARTET.lock() = std::nullopt;
    frameio::anmeldung_weitergeben("adobe+x:/?code=3");
    // Closing comes before reading: what was sent earlier is still delivered, and then `empfangen`
    // returns nothing, which ends the loop. Only the address sent while the slot was filled may
    // turn up.
    kanal->schliessen();
    std::vector<std::string> erhalten;
    while (auto u = kanal->empfangen()) erhalten.push_back(*u);
    EXPECT_EQ(erhalten, std::vector<std::string>{"adobe+x:/?code=2"});
}

}  // namespace
}  // namespace zib
