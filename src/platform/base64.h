#pragma once
// Base64 in the standard alphabet with padding, for files embedded in a
// document as data URLs.
#include <string>
#include <string_view>

namespace zib::platform {

std::string base64(std::string_view bytes);

}  // namespace zib::platform
