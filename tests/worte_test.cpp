#include "state/worte.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace zib {
namespace {

TEST(Worte, EinsIstEinzahlSonstMehrzahl) {
    const struct {
        std::uint64_t n;
        const char* erwartet;
    } faelle[] = {
        {0, "0 files"}, {1, "1 file"}, {2, "2 files"}, {11, "11 files"}, {21, "21 files"}, {101, "101 files"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615 files"},
    };
    for (const auto& f : faelle) EXPECT_EQ(anzahl(f.n, "file", "files"), f.erwartet) << f.n;
    EXPECT_EQ(mehrzahl(1, "its name", "their names"), "its name");
    EXPECT_EQ(mehrzahl(0, "its name", "their names"), "their names");
    EXPECT_EQ(anzahl(1, "new file", "new files"), "1 new file");
}

}  // namespace
}  // namespace zib
