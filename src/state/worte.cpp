/*
 * Turns counts into English text, as digits, as the fitting word or as both joined by a blank.
 */
#include "state/worte.h"

#include <fmt/format.h>

namespace zib {

std::string_view mehrzahl(std::uint64_t n, std::string_view eins, std::string_view viele) {
    return n == 1 ? eins : viele;
}

std::string zahl(std::uint64_t n) {
    // Never the program's locale: the texts are English wherever zib runs.
    const std::string ziffern = fmt::format("{}", n);
    std::string out;
    out.reserve(ziffern.size() + ziffern.size() / 3);
    for (std::size_t i = 0; i < ziffern.size(); ++i) {
        // A comma precedes a digit when the digits left, itself included, are a multiple of three:
        // 60040 gets one at i = 2. Without i > 0, 999 would become ",999".
        if (i > 0 && (ziffern.size() - i) % 3 == 0) out += ',';
        out += ziffern[i];
    }
    return out;
}

std::string anzahl(std::uint64_t n, std::string_view eins, std::string_view viele) {
    return fmt::format("{} {}", zahl(n), mehrzahl(n, eins, viele));
}

}  // namespace zib
