#pragma once
// A count as a person reads it: "1 file", "3 files", "0 files".
#include <cstdint>
#include <string>
#include <string_view>

namespace zib {

// The number with the noun it counts: `einzahl` for exactly one, `mehrzahl`
// for every other number, zero included.
std::string anzahl(std::uint64_t n, std::string_view einzahl, std::string_view mehrzahl);

}  // namespace zib
