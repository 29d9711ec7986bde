#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "offload/pruefsumme.h"

namespace zib::mhl {

// One copied and verified file, as the hash lists record it.
struct Eintrag {
    // Relative to the card, "/" between components: the name's own bytes,
    // which need not be UTF-8 (shown to people through a lossy conversion).
    std::string path;
    pruefsumme::Ergebnis hashes;
    std::uint64_t size = 0;  // the bytes that were read, hashed and verified
    std::uint64_t xxh3 = 0;
    std::chrono::sys_time<std::chrono::nanoseconds> modified{};
    // Whether the XXH3-64 value goes into the hash list. A re-check that
    // proved a file with another algorithm records only that one.
    bool mit_xxh3 = true;

    bool operator==(const Eintrag&) const = default;
};

}  // namespace zib::mhl
