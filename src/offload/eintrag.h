#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "offload/pruefsumme.h"

namespace zib::mhl {

// One copied and verified file, as the hash lists record it.
struct Eintrag {
    std::string path;  // relative to the card, "/" between components
    pruefsumme::Ergebnis hashes;
    std::uint64_t size = 0;  // the bytes that were read, hashed and verified
    std::uint64_t xxh3 = 0;
    std::chrono::sys_time<std::chrono::nanoseconds> modified{};

    bool operator==(const Eintrag&) const = default;
};

}  // namespace zib::mhl
