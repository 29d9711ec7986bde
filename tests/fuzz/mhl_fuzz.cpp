// Fuzz target for the ASC MHL reader: a generation from another tool, or a
// damaged one, is read by a tolerant scanner that must never crash or hang,
// whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "offload/mhl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
    const std::string_view text(reinterpret_cast<const char*>(daten), groesse);
    for (const auto& block : zib::mhl::bloecke(text)) (void)zib::mhl::unesc(block.path);
    (void)zib::mhl::unesc(text);
    return 0;
}
