/*
 * Pins how counts are worded: zahl groups the digits, mehrzahl picks the noun's form and anzahl
 * joins the two.
 */
#include "state/worte.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace zib {
namespace {

// The singular belongs to exactly 1. 11, 21 and 101 end in the same digit and still take the
// plural, as 0 does.
TEST(Worte, EinsIstEinzahlSonstMehrzahl) {
    const struct {
        std::uint64_t n;
        const char* erwartet;
    } faelle[] = {
        {0, "0 files"}, {1, "1 file"}, {2, "2 files"}, {11, "11 files"}, {21, "21 files"}, {101, "101 files"},
        {std::numeric_limits<std::uint64_t>::max(), "18,446,744,073,709,551,615 files"},
    };
    for (const auto& f : faelle) EXPECT_EQ(anzahl(f.n, "file", "files"), f.erwartet) << f.n;
    EXPECT_EQ(mehrzahl(1, "its name", "their names"), "its name");
    EXPECT_EQ(mehrzahl(0, "its name", "their names"), "their names");
    EXPECT_EQ(anzahl(1, "new file", "new files"), "1 new file");
}

// Big counts read as the page writes them: a comma between groups of three
// digits.
TEST(Worte, GrosseZahlenInDreiergruppen) {
    const struct {
        std::uint64_t n;
        const char* erwartet;
    } faelle[] = {
        {0, "0"},           {7, "7"},           {999, "999"},           {1000, "1,000"},
        {18599, "18,599"},  {60040, "60,040"},  {100000, "100,000"},    {999999, "999,999"},
        {1000000, "1,000,000"},                 {1234567, "1,234,567"},
    };
    // 999 and 1000 sit on either side of the first comma, 999999 and 1000000 on either side of the
    // second; running them through anzahl too shows that it groups digits as zahl does.
    for (const auto& f : faelle) {
        EXPECT_EQ(zahl(f.n), f.erwartet) << f.n;
        EXPECT_EQ(anzahl(f.n, "card", "cards"), std::string(f.erwartet) + (f.n == 1 ? " card" : " cards")) << f.n;
    }
}

}  // namespace
}  // namespace zib
