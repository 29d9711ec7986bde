#include "pipeline/sollstand.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "offload/lesen.h"
#include "offload/mhl.h"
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

std::optional<Sollstand> Sollstand::lesen(const std::vector<fs::path>& ordner, const std::vector<fs::path>& rels) {
    for (const auto& k : ordner)
        if (auto s = aus(k, rels)) return s;
    return std::nullopt;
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
            for (auto& b : mhl::bloecke(*text)) {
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
    auto it = werte_.find(rel.native());
    if (it == werte_.end()) return offload::WieGesichert::unbekannt;
    bool verglichen = false;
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
