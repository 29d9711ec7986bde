#include "services/frameio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "hilfen.h"

namespace zib {
namespace {

using frameio::Konto;
using test::TempDir;
namespace fs = std::filesystem;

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
    k->speichern(neu);
    ASSERT_EQ(::stat(neu.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Konto::laden(neu), k);
}

}  // namespace
}  // namespace zib
