/*
 * Checks how a device name is picked from three optional texts, first with fixed inputs, then on
 * the machine running the test, where only the form of the name can be checked.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "state/geraet.h"

namespace zib {
namespace {

TEST(Geraetename, ErsteBrauchbareQuelle) {
    using O = std::optional<std::string>;
    struct Fall {
        O ctl, info, host;
        std::string erwartet;
    };
    // A row moves on to the next source when one is absent, blank or, like \xff\xfe, not valid
    // UTF-8. An empty PRETTY_HOSTNAME counts as blank too; with nothing left the answer is
    // Computer.
    const std::vector<Fall> faelle = {
        {"Studio Laptop\n", "PRETTY_HOSTNAME=Anders", "vm", "Studio Laptop"},
        {"\n", "PRETTY_HOSTNAME=\"Lena's \\\"DIT\\\" Cart\"\n", "vm", "Lena's \"DIT\" Cart"},
        {std::nullopt, "# comment\nICON_NAME=computer\nPRETTY_HOSTNAME='Wagen 2'\n", "vm", "Wagen 2"},
        {"  \t", "ICON_NAME=computer\n", " vm \n", "vm"},
        {"\xff\xfe", "PRETTY_HOSTNAME=\n", "vm", "vm"},
        {std::nullopt, std::nullopt, std::nullopt, "Computer"},
        {" ", "PRETTY_HOSTNAME=\"  \"", "", "Computer"},
        {std::nullopt, std::nullopt, "Mixer \xC3\xA4", "Mixer \xC3\xA4"},
    };
    for (const auto& f : faelle) EXPECT_EQ(geraetename_aus(f.ctl, f.info, f.host), f.erwartet) << f.erwartet;
}

TEST(Geraetename, DiesesGeraet) {
    auto n = geraetename();
    ASSERT_FALSE(n.empty());
    EXPECT_FALSE(std::isspace(static_cast<unsigned char>(n.front())));
    EXPECT_FALSE(std::isspace(static_cast<unsigned char>(n.back())));
    EXPECT_EQ(n.find_first_of("\n\r"), std::string::npos);
}

}  // namespace
}  // namespace zib
