#pragma once
// Ideas and bug reports from the page's feedback dialog, posted straight to
// the feedback service. Nothing is stored, queued or retried: a message
// that cannot be sent stays in the dialog and the user is told where to
// write instead.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "state/dienste.h"

namespace zib::feedback {

inline constexpr std::string_view pfad = "/api/feedback.php";
inline constexpr std::chrono::milliseconds zeitlimit{std::chrono::seconds(20)};
inline constexpr std::string_view text_leer = "Please write a few words first";

// The files that name the distribution, in the order the system reads them.
inline const std::vector<std::filesystem::path> os_release_dateien = {"/etc/os-release", "/usr/lib/os-release"};

// PRETTY_NAME from the first os-release file there is, with its quoting
// undone; "unknown" when none can be read or it names nothing.
std::string system_name(const std::vector<std::filesystem::path>& dateien = os_release_dateien);

// The line the page puts under a new message: an em dash alone, then
// "zib <version> · <distribution>".
std::string info(std::string_view version, const std::vector<std::filesystem::path>& dateien = os_release_dateien);

struct Nachricht {
    std::string art;    // "idea" or "bug", as the page sent it
    std::string text;   // as typed
    std::string email;  // as typed; may be empty
};

// Posts one message; nothing when the service took it, else the sentence
// for the user. A blank message sends nothing.
std::expected<void, std::string> senden(const dienste::Adressen& adressen, const Nachricht& nachricht,
                                        std::string_view version, std::chrono::milliseconds zeit = zeitlimit);

}  // namespace zib::feedback
