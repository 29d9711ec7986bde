#pragma once
// What the ASC MHL writer and reader share with the text layer below them,
// so that the layer needs nothing from above.
#include <chrono>
#include <cstdint>

namespace zib::mhl {

using Zeit = std::chrono::sys_time<std::chrono::nanoseconds>;

// Our own generation files are tiny; a foreign one that is larger than this
// is not a hash list we want in memory.
inline constexpr std::uint64_t max_dateigroesse = 256ull * 1024 * 1024;

}  // namespace zib::mhl
