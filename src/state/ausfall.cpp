#include "state/ausfall.h"

#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "platform/errors.h"
#include "platform/laufwerk.h"

namespace zib::ausfall {

namespace fs = std::filesystem;

namespace {

// Whether the text begins with the path, or a path below it.
bool beginnt_mit(std::string_view text, const fs::path& pfad) {
    const std::string anfang = platform::display(pfad);
    if (anfang.empty() || !text.starts_with(anfang)) return false;
    return text.size() == anfang.size() || text[anfang.size()] == '/' || text[anfang.size()] == ':';
}

// The system's words after the path, when the error names the path or a
// file below it: from the last ": " on (a name may hold one, the system's
// words do not).
std::optional<std::string_view> nach_pfad(std::string_view fehler, const fs::path& pfad) {
    if (!beginnt_mit(fehler, pfad)) return std::nullopt;
    const auto ende = fehler.rfind(": ");
    if (ende == std::string_view::npos || ende < platform::display(pfad).size()) return std::nullopt;
    return fehler.substr(ende);
}

// The error number of a system error's words ("… (os error 30)").
std::optional<int> fehlernummer(std::string_view rest) {
    constexpr std::string_view vor = " (os error ";
    if (!rest.ends_with(')')) return std::nullopt;
    const auto p = rest.rfind(vor);
    if (p == std::string_view::npos) return std::nullopt;
    int n = 0;
    const char* anfang = rest.data() + p + vor.size();
    const char* ende = rest.data() + rest.size() - 1;
    auto [q, ec] = std::from_chars(anfang, ende, n);
    if (ec != std::errc{} || q != ende) return std::nullopt;
    return n;
}

struct Worte {
    const char* was;
    const char* tun;
};

Worte beim_schreiben(std::optional<int> nr) {
    switch (nr.value_or(0)) {
    case EACCES:
    case EPERM: return {"zib may not write to it", "allow writing to it"};
    case EROFS: return {"it is read-only", "make it writable"};
    case ENOSPC:
    case EDQUOT: return {"it is full", "make room on it"};
    case EIO: return {"it reported a read or write error", "check the drive and its cable"};
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ESTALE:
    case ENOTCONN: return {"it was disconnected, or its card folder went away", "connect it again"};
    case EFBIG: return {"a file is too large for its file system", "use a drive formatted as exFAT or ext4"};
    case ENAMETOOLONG: return {"a name is too long for its file system", "use a drive formatted as exFAT or ext4"};
    default: return {"it failed while zib copied to it", "check the drive"};
    }
}

}  // namespace

Ablage ablage(const fs::path& kartenordner, const fs::path& folder) {
    fs::path ziel = kartenordner;
    for (const auto& teil : folder)
        if (!teil.empty() && teil != ".") ziel = ziel.parent_path();
    ziel = ziel.parent_path();  // the production's folder
    std::string name;
    if (auto w = laufwerk::wurzel(ziel); w && *w != "/") name = laufwerk::name(*w);
    if (name.empty()) name = laufwerk::name(ziel);
    if (name.empty()) name = platform::display(ziel);
    return {ziel, name};
}

std::string in_worten(const std::string& fehler, const std::vector<Ablage>& ablagen, const fs::path& quelle,
                      const std::string& quellname) {
    constexpr std::string_view weiter = ", then choose Retry";
    constexpr std::string_view ungleich = "Checksum mismatch: ";
    for (const auto& a : ablagen) {
        if (fehler.starts_with(ungleich) && beginnt_mit(std::string_view(fehler).substr(ungleich.size()), a.ziel))
            return fmt::format("The copy on {} doesn't match the card – check the drive{}", a.laufwerk, weiter);
        auto rest = nach_pfad(fehler, a.ziel);
        if (!rest) continue;
        const Worte w = beim_schreiben(fehlernummer(*rest));
        return fmt::format("Couldn't write to {}: {} – {}{}", a.laufwerk, w.was, w.tun, weiter);
    }
    if (auto rest = nach_pfad(fehler, quelle)) {
        const auto nr = fehlernummer(*rest);
        if (nr == EIO)
            return fmt::format("Couldn't read {}: it reported a read error – check the card and the reader{}",
                               quellname, weiter);
        if (nr == EACCES || nr == EPERM)
            return fmt::format("Couldn't read {}: zib may not read it – allow reading it{}", quellname, weiter);
    }
    return fehler;
}

}  // namespace zib::ausfall
