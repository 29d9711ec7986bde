#include "state/ausfall.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>

#include <fmt/format.h>

#include "platform/errors.h"
#include "platform/laufwerk.h"
#include "platform/volumes.h"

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
    case ENOSPC: return {"it is full", "make room on it"};
    case EDQUOT:
        return {"your disk quota on it is used up", "make room within your quota on it, or have the quota raised"};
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

// An error of reading a file of the card: the file by its name, what
// happened and what to do.
std::string beim_lesen(std::string_view fehler, std::string_view rest, const Quelle& quelle) {
    // The path is everything before the system's words.
    const fs::path datei(std::string(fehler.substr(0, fehler.size() - rest.size())));
    std::string name = laufwerk::name(datei);
    if (name.empty()) name = platform::display(datei);
    const char* woher = quelle.ordner ? "folder" : "card";
    // A folder lies on a drive of its own, a card in its reader.
    const char* traeger = quelle.ordner ? "drive" : "card";
    const std::string pruefen = quelle.ordner ? "check the drive and its cable" : "check the card and the reader";
    const std::string wieder = quelle.ordner ? "add the folder again to resume" : "insert the card again to resume";
    constexpr std::string_view weiter = ", then choose Retry";
    auto satz = [&](std::string_view was, std::string_view tun) {
        return fmt::format("Couldn't read {} from the {}: {} – {}", name, woher, was, tun);
    };
    switch (fehlernummer(rest).value_or(0)) {
    case ENOENT: return satz("it was removed during the copy", wieder);
    case ENODEV:
    case ENXIO:
    case ENOTCONN:
    case ESTALE: return satz(fmt::format("the {} was disconnected during the copy", traeger), wieder);
    case EIO: return satz("it reported a read error", pruefen + std::string(weiter));
    case EACCES:
    case EPERM: return satz("zib may not read it", fmt::format("allow reading it{}", weiter));
    case EINVAL:
        return satz(fmt::format("the {}'s file system refused to read it", traeger),
                    fmt::format("check the {} for file system errors{}", traeger, weiter));
    default: return fmt::format("Couldn't read {} from the {} – {}{}", name, woher, pruefen, weiter);
    }
}

// Whether the error names a file somewhere on the computer, followed by the
// system's words: "/…: … (os error N)".
bool ist_dateifehler(std::string_view fehler) {
    const auto ende = fehler.rfind(": ");
    return fehler.starts_with('/') && ende != std::string_view::npos && fehlernummer(fehler.substr(ende));
}

// The names a path is made of, without its root and empty or "." parts.
std::vector<fs::path> komponenten(const fs::path& p) {
    std::vector<fs::path> r;
    for (const auto& t : p.lexically_normal().relative_path())
        if (!t.empty() && t != ".") r.push_back(t);
    return r;
}

}  // namespace

std::string laufwerksname(const fs::path& ziel) {
    // Where drives appear, the folder right below the longest root the
    // path lies in is the drive, whatever folder on it was chosen: by the
    // path alone, so a card said now and its entry said later, with the
    // drive gone, name it alike, and as the page does.
    const auto teile = komponenten(ziel);
    std::size_t tiefe = 0;
    for (const auto& w : platform::standard_wurzeln()) {
        const auto wt = komponenten(w);
        if (wt.empty() || wt.size() >= teile.size() || wt.size() <= tiefe) continue;
        if (std::equal(wt.begin(), wt.end(), teile.begin())) tiefe = wt.size();
    }
    if (tiefe > 0)
        if (auto n = laufwerk::name(teile[tiefe]); !n.empty()) return n;
    std::string name = laufwerk::name(ziel);
    return name.empty() ? platform::display(ziel) : name;
}

Ablage ablage(const fs::path& kartenordner, const fs::path& folder) {
    fs::path ziel = kartenordner;
    for (const auto& teil : folder)
        if (!teil.empty() && teil != ".") ziel = ziel.parent_path();
    ziel = ziel.parent_path();  // the production's folder
    return {ziel, laufwerksname(ziel)};
}

std::string in_worten(const std::string& fehler, const std::vector<Ablage>& ablagen, const Quelle& quelle) {
    constexpr std::string_view weiter = ", then choose Retry";
    constexpr std::string_view ungleich = "Checksum mismatch: ";
    for (const auto& a : ablagen) {
        if (fehler.starts_with(ungleich) && beginnt_mit(std::string_view(fehler).substr(ungleich.size()), a.ziel))
            return fmt::format("The copy on {} doesn't match the card – check the drive{}", a.laufwerk, weiter);
        // An error without the system's number is zib's own sentence, which
        // says more than any guess at it.
        auto rest = nach_pfad(fehler, a.ziel);
        if (!rest || !fehlernummer(*rest)) continue;
        const Worte w = beim_schreiben(fehlernummer(*rest));
        return fmt::format("Couldn't write to {}: {} – {}{}", a.laufwerk, w.was, w.tun, weiter);
    }
    // Besides its drives a card's copy names only the card's files: the same
    // rule while the job runs as for its entry read later, which does not
    // know where the card was, so the tile and the card log say it alike.
    if (ist_dateifehler(fehler))
        return beim_lesen(fehler, std::string_view(fehler).substr(fehler.rfind(": ")), quelle);
    return fehler;
}

std::vector<Ablage> ablagen(const log::Entry& e) {
    std::vector<Ablage> r;
    const fs::path folder(e.folder);
    if (!e.dest_a.empty()) r.push_back(ablage(e.dest_a, folder));
    for (const auto& b : e.alle_backups()) r.push_back(ablage(b, folder));
    return r;
}

std::string in_worten(const log::Entry& e) {
    if (e.status.art != log::Status::Fehler) return e.status.text;
    if (e.karte_entfernt) return std::string(karte_entfernt);
    return in_worten(e.status.text, ablagen(e), Quelle{.ordner = e.card_no == 0});
}

std::string beweis_in_worten(const std::string& fehler, const std::string& platte, std::string_view nochmal) {
    const auto nr = fehlernummer(fehler);
    if (!nr) return fmt::format("{}: {}", platte, fehler);
    const Worte w = beim_schreiben(nr);
    return fmt::format("Couldn't write to {}: {} – {}, then {}", platte, w.was, w.tun, nochmal);
}

}  // namespace zib::ausfall
