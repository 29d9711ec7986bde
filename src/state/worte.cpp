#include "state/worte.h"

#include <fmt/format.h>

namespace zib {

std::string_view mehrzahl(std::uint64_t n, std::string_view eins, std::string_view viele) {
    return n == 1 ? eins : viele;
}

std::string anzahl(std::uint64_t n, std::string_view eins, std::string_view viele) {
    return fmt::format("{} {}", n, mehrzahl(n, eins, viele));
}

}  // namespace zib
