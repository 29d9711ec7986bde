#include "platform/zufall.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>

namespace zib::platform {

int zufall_fuellen(std::span<std::uint8_t> puffer) {
    std::size_t pos = 0;
    while (pos < puffer.size()) {
        // Requests of up to 256 bytes are never cut short once the source
        // is ready; a signal may still interrupt the wait for it.
        const std::size_t n = std::min<std::size_t>(puffer.size() - pos, 256);
        ssize_t r = ::getrandom(puffer.data() + pos, n, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (r == 0) return EIO;
        pos += static_cast<std::size_t>(r);
    }
    return 0;
}

}  // namespace zib::platform
