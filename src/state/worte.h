#pragma once
// Counts as a person reads them: the singular for one, the plural otherwise
// ("1 file", "0 files", "2 cards"), the digits in groups of three
// ("60,040 files"), as the page writes them.
#include <cstdint>
#include <string>
#include <string_view>

namespace zib {

// The word for n things: `eins` when n is 1, else `viele`.
std::string_view mehrzahl(std::uint64_t n, std::string_view eins, std::string_view viele);

// The number with a comma between groups of three digits: zahl(60040) is
// "60,040", zahl(999) is "999".
std::string zahl(std::uint64_t n);

// The number followed by that word: anzahl(1, "file", "files") is "1 file",
// anzahl(18599, "card", "cards") is "18,599 cards".
std::string anzahl(std::uint64_t n, std::string_view eins, std::string_view viele);

}  // namespace zib
