#pragma once
// Counts as a person reads them: the singular for one, the plural otherwise
// ("1 file", "0 files", "2 cards").
#include <cstdint>
#include <string>
#include <string_view>

namespace zib {

// The word for n things: `eins` when n is 1, else `viele`.
std::string_view mehrzahl(std::uint64_t n, std::string_view eins, std::string_view viele);

// The number followed by that word: anzahl(1, "file", "files") is "1 file".
std::string anzahl(std::uint64_t n, std::string_view eins, std::string_view viele);

}  // namespace zib
