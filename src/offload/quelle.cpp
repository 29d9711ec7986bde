#include "offload/quelle.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "offload/karte.h"
#include "offload/mhl.h"
#include "offload/pruefen.h"

namespace zib::quelle {

namespace fs = std::filesystem;

std::string freier_name(std::string_view name, const std::vector<fs::path>& ziele) {
    std::string kandidat(name);
    for (unsigned long zaehler = 1;; ) {
        bool belegt = false;
        for (const auto& ziel : ziele) {
            struct stat st;
            if (::stat((ziel / kandidat).c_str(), &st) == 0) {
                belegt = true;
                break;
            }
        }
        if (!belegt) return kandidat;
        ++zaehler;
        kandidat = fmt::format("{} {}", name, zaehler);
    }
}

std::vector<fs::path> mit_mhl(const fs::path& quelle) {
    std::vector<fs::path> out;
    for (const auto& k : pruefen::kartenordner_mit_fehlern(quelle).first) {
        if (auto rel = offload::unter(k, quelle)) out.push_back(std::move(*rel));
    }
    return out;
}

std::vector<pruefsumme::Algo> noetige_algos(const fs::path& quelle,
                                            const std::vector<fs::path>& ordner) {
    using pruefsumme::Algo;
    std::vector<Algo> out;
    for (const auto& rel : ordner) {
        auto bl = mhl::lesen_alle(rel.empty() ? quelle : quelle / rel);
        if (!bl) continue;
        for (const auto& b : *bl) {
            // XXH3-64 is always computed; then the block's first kind will do.
            bool hat_xxh3 = false;
            for (const auto& [n, w] : b.hashes) hat_xxh3 = hat_xxh3 || n == "xxh3";
            if (hat_xxh3) continue;
            for (const auto& [n, w] : b.hashes) {
                if (n == "xxh3") continue;
                if (auto a = pruefsumme::aus_name(n)) {
                    out.push_back(*a);
                    break;
                }
            }
        }
    }
    return out;
}

bool nicht_gelistet(std::string_view pfad, const std::set<std::string, std::less<>>& gelistet) {
    return !pfad.starts_with("ascmhl/") && !gelistet.contains(pfad);
}

}  // namespace zib::quelle
