// Several writers of one card folder's history at the same time: a drive
// check, a second check of the same folder, a card job writing its lists.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <latch>
#include <regex>
#include <thread>

#include "hilfen.h"
#include "offload/mhl.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using test::lesen;
using test::schreiben;
using test::TempDir;

TEST(MhlWriters, TakeTurnsPerCardFolder) {
    TempDir t;
    const fs::path karte = t / "Drive" / "A001";
    schreiben(karte / "a.mov", "a");
    fs::create_directory_symlink(t / "Drive", t / "Link");
    const std::vector<mhl::Eintrag> liste{{.path = "a.mov", .hashes = {}, .size = 1, .xxh3 = 7, .modified = {}}};
    // One second for all: the names then differ only by their numbers.
    const mhl::Zeit datum(sys_days(year(2025) / 3 / 7) + hours(14));

    // Spelled three ways: one folder, one history.
    const fs::path wege[] = {karte, t / "Link" / "A001", t / "Drive" / "." / "A001"};
    constexpr int n = 18;
    std::latch start(n);
    std::vector<std::string> fehler(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            try {
                start.arrive_and_wait();
                const fs::path& weg = wege[i % 3];
                if (i % 2 == 0) {
                    auto r = mhl::verifiziert_anhaengen(weg, liste, datum, "Studio", "0.57.0");
                    if (!r) fehler[i] = r.error();
                } else {
                    auto r = mhl::anhaengen(weg, liste, datum, "Studio", "0.57.0", "transfer",
                                            [](const mhl::Eintrag&) { return std::string("original"); });
                    if (!r) fehler[i] = r.error();
                }
            } catch (const std::exception& e) {
                fehler[i] = e.what();
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int i = 0; i < n; ++i) EXPECT_EQ(fehler[i], "") << i;

    // Every writer got a number of its own, and the chain lists each
    // generation once, in number order, with the C4 id of its bytes.
    auto gen = mhl::generationen(karte);
    ASSERT_EQ(gen.size(), static_cast<std::size_t>(n));
    const std::string kette = lesen(karte / "ascmhl" / "ascmhl_chain.xml");
    static const std::regex glied(
        "  <hashlist sequencenr=\"([0-9]+)\">\n    <path>([^<]*)</path>\n    <c4>([^<]*)</c4>\n  </hashlist>\n");
    int nr = 0;
    for (std::sregex_iterator it(kette.begin(), kette.end(), glied), ende; it != ende; ++it) {
        ++nr;
        EXPECT_EQ(std::stoi((*it)[1]), nr);
        ASSERT_LE(nr, n);
        EXPECT_EQ((*it)[2].str(), gen[nr - 1].filename().string());
        EXPECT_TRUE((*it)[2].str().starts_with(fmt::format("{:04}_A001_", nr))) << (*it)[2];
        EXPECT_EQ((*it)[3].str(), mhl::c4_id(lesen(gen[nr - 1])));
    }
    EXPECT_EQ(nr, n);
}

}  // namespace
}  // namespace zib
