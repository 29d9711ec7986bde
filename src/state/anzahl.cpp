/*
 * Joins a count and its noun; only exactly 1 takes the singular.
 */
#include "state/anzahl.h"

#include <fmt/format.h>

namespace zib {

std::string anzahl(std::uint64_t n, std::string_view einzahl, std::string_view mehrzahl) {
    return fmt::format("{} {}", n, n == 1 ? einzahl : mehrzahl);
}

}  // namespace zib
