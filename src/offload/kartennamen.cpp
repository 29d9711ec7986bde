/*
 * Tells hidden entries by their leading dot and a camera's card by one of five folders directly in
 * its root.
 */
#include "offload/kartennamen.h"

#include <array>
#include <string_view>
#include <system_error>

#include "platform/errors.h"

namespace zib::detect {

namespace {

constexpr std::array<std::string_view, 5> KAMERAORDNER = {"DCIM", "PRIVATE", "CONTENTS", "XDROOT",
                                                          "M4ROOT"};

}  // namespace

bool is_hidden(const std::filesystem::path& path) {
    auto name = platform::letzte_komponente(path);
    if (!name) return false;
    return name->front() == '.' && platform::valid_utf8(*name);
}

bool hat_kameraordner(const std::filesystem::path& root) {
    for (auto name : KAMERAORDNER) {
        std::error_code ec;
        // The error code keeps a missing or unreadable folder from throwing; it counts as not
        // there.
        if (std::filesystem::is_directory(root / name, ec)) return true;
    }
    return false;
}

}  // namespace zib::detect
