/*
 * Decides by its form whether a text is a web address or a path and hands it to the matching
 * platform call. open_path tries web_adresse first; what fails there must start with a slash and
 * exist, or it is refused before the desktop is asked.
 */
#include "reports/oeffnen.h"

#include <cctype>
#include <string_view>

#include <fmt/format.h>

#include "platform/datei.h"
#include "platform/errors.h"
#include "platform/oeffnen.h"

namespace zib {

namespace {

bool beginnt_ohne_gross(std::string_view text, std::string_view anfang) {
    if (text.size() < anfang.size()) return false;
    for (std::size_t i = 0; i < anfang.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != anfang[i]) return false;
    return true;
}

// An http or https address with a host, and no blank or control character
// that a browser would read as the end of it.
bool web_adresse(std::string_view text) {
    std::string_view rest;
    if (beginnt_ohne_gross(text, "https://")) rest = text.substr(8);
    else if (beginnt_ohne_gross(text, "http://")) rest = text.substr(7);
    else return false;
    if (rest.empty() || rest.front() == '/') return false;
    // As unsigned char the bytes of UTF-8 letters are 0x80 or more and pass; as signed values they
    // would fall below 0x20 and be refused.
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace

std::expected<void, std::string> open_path(const std::string& ziel) {
    if (web_adresse(ziel)) {
        auto r = platform::adresse_oeffnen(ziel);
        if (!r) return std::unexpected(fmt::format("Couldn't open {}: {}", ziel, r.error()));
        return {};
    }
    if (ziel.empty() || ziel.front() != '/')
        return std::unexpected(
            fmt::format("“{}” cannot be opened – only a full path or a web address can", platform::auszug(ziel)));
    const std::filesystem::path pfad(ziel);
    if (!platform::existiert(pfad))
        return std::unexpected(fmt::format("“{}” is not there – is the drive connected?", platform::display(pfad)));
    auto r = platform::pfad_oeffnen(pfad);
    if (!r) return std::unexpected(fmt::format("Couldn't open “{}”: {}", platform::display(pfad), r.error()));
    return {};
}

}  // namespace zib
