#include "pipeline/sollstand.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "offload/lesen.h"
#include "offload/mhl.h"
#include "pipeline/zertifikat.h"
#include "platform/datei.h"

namespace zib {

namespace fs = std::filesystem;

namespace {

std::optional<mhl::Sorte> sorte_von(std::string_view name) {
    for (auto s : mhl::alle_sorten)
        if (mhl::sorte_name(s) == name) return s;
    return std::nullopt;
}

bool gleich_ohne_gross(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::optional<Sollstand> Sollstand::lesen(const std::vector<fs::path>& ordner, const std::vector<fs::path>& rels,
                                          const std::vector<pruefsumme::Algo>& algos) {
    for (const auto& k : ordner)
        if (auto s = aus(k, rels)) return s;
    for (const auto& k : ordner)
        if (auto s = aus_listen(k, algos)) return s;
    return std::nullopt;
}

namespace {

// One line of a checksum list as the lists are written: "<hash>  <name>",
// where a name with a backslash, a line feed or a carriage return has the
// line begin with a backslash and those written escaped. The name, or none
// for a line of another form.
std::optional<std::pair<std::string, std::string>> listenzeile(std::string_view zeile) {
    const bool escaped = zeile.starts_with('\\');
    if (escaped) zeile.remove_prefix(1);
    const auto trenner = zeile.find("  ");
    if (trenner == std::string_view::npos || trenner == 0) return std::nullopt;
    std::string hash(zeile.substr(0, trenner));
    std::string_view roh = zeile.substr(trenner + 2);
    if (!escaped) return std::pair{std::move(hash), std::string(roh)};
    std::string name;
    for (std::size_t i = 0; i < roh.size(); ++i) {
        if (roh[i] != '\\') {
            name += roh[i];
            continue;
        }
        if (++i == roh.size()) return std::nullopt;
        switch (roh[i]) {
            case '\\': name += '\\'; break;
            case 'n': name += '\n'; break;
            case 'r': name += '\r'; break;
            default: return std::nullopt;
        }
    }
    return std::pair{std::move(hash), std::move(name)};
}

}  // namespace

std::optional<Sollstand> Sollstand::aus_listen(const fs::path& kartenordner, const std::vector<pruefsumme::Algo>& algos) {
    const auto name = zertifikat::ordnername(kartenordner);
    if (!name || algos.empty()) return std::nullopt;
    const auto daneben = zertifikat::dateien_daneben(kartenordner, algos);
    Sollstand s;
    s.ordner_ = kartenordner;
    const std::string vorne = *name + "/";
    for (std::size_t i = 0; i < algos.size() && i + 1 < daneben.size(); ++i) {
        auto text = mhl::datei_lesen(daneben[i + 1]);
        if (!text) continue;
        std::string_view rest = *text;
        while (!rest.empty()) {
            const auto ende = rest.find('\n');
            const std::string_view zeile = rest.substr(0, ende);
            rest = ende == std::string_view::npos ? std::string_view() : rest.substr(ende + 1);
            auto z = listenzeile(zeile);
            if (!z || !z->second.starts_with(vorne)) continue;
            s.listen_[z->second.substr(vorne.size())].emplace_back(algos[i], std::move(z->first));
        }
    }
    if (s.listen_.empty()) return std::nullopt;
    return s;
}

std::optional<Sollstand> Sollstand::aus(const fs::path& kartenordner, const std::vector<fs::path>& rels) {
    if (!platform::ist_ordner(kartenordner)) return std::nullopt;
    auto baum = mhl::baum_lesen(kartenordner);
    if (!baum || baum->empty()) return std::nullopt;
    // A history cut off while it was written, or changed since, records
    // nothing to hold a card to.
    for (const auto& z : baum->zweige())
        if (!mhl::kette_ganz(kartenordner / z.wurzel)) return std::nullopt;

    Sollstand s;
    s.ordner_ = kartenordner;
    // The histories furthest down first: a file belongs to the nearest one.
    // In each, the newest generation that lists a file has the say: what a
    // re-check found since, or what the save wrote.
    const auto& zweige = baum->zweige();
    for (std::size_t z = zweige.size(); z-- > 0;) {
        const std::string& wurzel = zweige[z].wurzel;
        const auto gens = mhl::generationen(kartenordner / wurzel);
        for (auto g = gens.rbegin(); g != gens.rend(); ++g) {
            auto text = mhl::datei_lesen(*g);
            if (!text) return std::nullopt;
            // A value that failed another tool's check records nothing.
            for (auto& b : mhl::bloecke(*text, false)) {
                std::string pfad = wurzel.empty() ? std::move(b.path) : wurzel + "/" + b.path;
                if (s.werte_.contains(pfad)) continue;
                Werte werte;
                for (auto& [name, wert] : b.hashes)
                    if (auto sorte = sorte_von(name)) werte.emplace_back(*sorte, std::move(wert));
                if (!werte.empty()) s.werte_.emplace(std::move(pfad), std::move(werte));
            }
        }
    }
    // Names no generation can hold: the copy that was proven with the save
    // is the record.
    for (const auto& rel : rels) {
        if (s.werte_.contains(rel.native())) continue;
        auto sb = platform::lstatus(kartenordner / rel);
        if (!sb || sb->art != platform::Art::datei) continue;
        auto h = offload::hash_gezaehlt(kartenordner / rel, {});
        if (!h) continue;
        s.werte_.emplace(rel.native(), Werte{{mhl::Sorte::xxh3, fmt::format("{:016x}", h->xxh3)}});
    }
    return s;
}

offload::WieGesichert Sollstand::vergleichen(const fs::path& rel, const offload::HashErgebnis& karte) const {
    bool verglichen = false;
    if (auto l = listen_.find(rel.native()); l != listen_.end()) {
        for (const auto& [algo, wert] : l->second)
            for (const auto& [a, text] : karte.hashes) {
                if (a != algo) continue;
                // A C4 id is base 58, where case counts.
                const bool gleich = algo == pruefsumme::Algo::c4 ? text == wert : gleich_ohne_gross(text, wert);
                if (!gleich) return offload::WieGesichert::anders;
                verglichen = true;
            }
        return verglichen ? offload::WieGesichert::gleich : offload::WieGesichert::unbekannt;
    }
    auto it = werte_.find(rel.native());
    if (it == werte_.end()) return offload::WieGesichert::unbekannt;
    for (const auto& [sorte, wert] : it->second) {
        if (sorte == mhl::Sorte::xxh3) {
            auto zahl = mhl::xxh3_zahl(wert);
            if (!zahl) continue;
            if (*zahl != karte.xxh3) return offload::WieGesichert::anders;
            verglichen = true;
            continue;
        }
        const auto algo = mhl::sorte_algo(sorte);
        if (!algo) continue;
        for (const auto& [a, text] : karte.hashes) {
            if (a != *algo) continue;
            // Hex digits in either case; a C4 id is base 58, where case counts.
            const bool gleich = sorte == mhl::Sorte::c4 ? text == wert : gleich_ohne_gross(text, wert);
            if (!gleich) return offload::WieGesichert::anders;
            verglichen = true;
        }
    }
    return verglichen ? offload::WieGesichert::gleich : offload::WieGesichert::unbekannt;
}

}  // namespace zib
