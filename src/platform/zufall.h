#pragma once
// Random bytes from the system's entropy source, for keys, identities and
// nonces that must never repeat or be guessed.
#include <cstdint>
#include <span>

namespace zib::platform {

// Fills the buffer from the kernel's random source, at most 256 bytes per
// request, waiting until the source is ready. 0, or errno when the source
// fails; the buffer's content is then of no use.
int zufall_fuellen(std::span<std::uint8_t> puffer);

}  // namespace zib::platform
