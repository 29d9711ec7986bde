#include "platform/base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace zib::platform {

std::string base64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    // EVP_EncodeBlock takes an int length: large inputs go in pieces of a
    // multiple of three bytes, so no padding appears in between.
    constexpr std::size_t stueck = 3 * 1024 * 1024;
    for (std::size_t pos = 0; pos < bytes.size(); pos += stueck) {
        const std::size_t n = std::min(stueck, bytes.size() - pos);
        const std::size_t alt = out.size();
        out.resize(alt + (n + 2) / 3 * 4 + 1);
        const int m = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + alt),
                                      reinterpret_cast<const unsigned char*>(bytes.data() + pos), static_cast<int>(n));
        out.resize(alt + static_cast<std::size_t>(m));
    }
    return out;
}

}  // namespace zib::platform
