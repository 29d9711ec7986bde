#include "pipeline/detect.h"

#include <string_view>

#include "platform/errors.h"

namespace zib::detect {

bool is_hidden(const std::filesystem::path& path) {
    std::string_view s = path.native();
    // The last real component: trailing "/" and "/." say nothing about it.
    for (;;) {
        if (s.size() > 1 && s.back() == '/') {
            s.remove_suffix(1);
        } else if (s.size() > 2 && s.ends_with("/.")) {
            s.remove_suffix(2);
        } else {
            break;
        }
    }
    auto slash = s.rfind('/');
    std::string_view name = slash == std::string_view::npos ? s : s.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return false;
    return name.front() == '.' && platform::valid_utf8(name);
}

}  // namespace zib::detect
