/*
 * Works out a folder's name on the destinations and what the source's own ASC MHL histories demand
 * of a copy: which algorithms to compute and which hidden files to take along. The history
 * functions walk every branch of a mhl::Baum; paths read from it pass pfad_zulaessig before they
 * become file paths.
 */
#include "offload/quelle.h"

#include <algorithm>

#include "offload/karte.h"
#include "offload/ordner.h"
#include "offload/pruefen.h"
#include "platform/datei.h"

namespace zib::quelle {

namespace fs = std::filesystem;

std::string ordnername(std::string_view name) {
    std::string s = ordner::ohne_steuerzeichen(name);
    // ". Roll" must not become " Roll", nor " .Roll" a hidden ".Roll".
    for (std::size_t vorher = std::string::npos; vorher != s.size();) {
        // Each pass can uncover new characters to strip, so it repeats until the length stays the
        // same: ". Roll" (6) becomes " Roll" (5), then "Roll" (4), and a third pass changes
        // nothing. A name of dots alone is erased whole.
        vorher = s.size();
        s = std::string(ordner::trim(s));
        s.erase(0, s.find_first_not_of('.'));
    }
    return s.empty() ? std::string("Folder") : s;
}

std::string freier_name(std::string_view eigener, const std::vector<fs::path>& ziele,
                        const std::function<bool(const std::string&)>& vergeben) {
    const std::string name = ordner::nicht_ascmhl(std::string(eigener));
    // A folder's name as text may be longer than the folder's own (a byte
    // that is not UTF-8 becomes three), and its number makes it longer.
    for (unsigned long zaehler = 1;; ++zaehler) {
        std::string kandidat = ordner::nummeriert(name, zaehler);
        // The callback is asked first; the destinations are probed only while the candidate still
        // counts as free.
        bool belegt = vergeben && vergeben(kandidat);
        for (std::size_t i = 0; !belegt && i < ziele.size(); ++i) belegt = platform::existiert(ziele[i] / kandidat);
        if (!belegt) return kandidat;
    }
}

std::vector<fs::path> mit_mhl(const fs::path& quelle) {
    std::vector<fs::path> out;
    for (const auto& k : pruefen::kartenordner_mit_fehlern(quelle).first) {
        if (auto rel = offload::unter(k, quelle)) out.push_back(std::move(*rel));
    }
    return out;
}

std::vector<pruefsumme::Algo> noetige_algos(const mhl::Baum& baum) {
    using mhl::Sorte;
    std::vector<pruefsumme::Algo> out;
    for (const auto& z : baum.zweige()) {
        const auto& h = z.historie;
        for (std::size_t i = 0; i < h.size(); ++i) {
            if (h.wert(i, Sorte::xxh3)) continue;
            for (Sorte s : {Sorte::c4, Sorte::md5, Sorte::sha1, Sorte::xxh128, Sorte::xxh64}) {
                if (!h.wert(i, s)) continue;
                // Only the first kind present is taken per file, hence the break below. The
                // dereference relies on sorte_algo knowing all five kinds in the list.
                auto a = *mhl::sorte_algo(s);
                if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
                break;
            }
        }
    }
    return out;
}

bool nicht_gelistet(std::string_view pfad, const mhl::Baum& baum) {
    return !baum.eigene_datei(pfad) && !baum.zustaendig(pfad);
}

bool pfad_zulaessig(std::string_view pfad) {
    if (pfad.empty() || pfad.starts_with('/') || pfad.find('\0') != std::string_view::npos) return false;
    std::size_t i = 0;
    // The bound is <= so that an empty last component ends the loop cleanly. "a/.." is cut into
    // "a" and "..", and refused; "a..b" is one component and passes.
    while (i <= pfad.size()) {
        auto ende = pfad.find('/', i);
        if (ende == std::string_view::npos) ende = pfad.size();
        if (pfad.substr(i, ende - i) == "..") return false;
        i = ende + 1;
    }
    return true;
}

offload::PfadMenge versteckte_gelistete(const mhl::Baum& baum) {
    offload::PfadMenge out;
    for (std::size_t z = 0; z < baum.zweige().size(); ++z) {
        const auto& h = baum.zweige()[z].historie;
        for (std::size_t i = 0; i < h.size(); ++i) {
            const std::string voll = baum.voll(z, h.pfad(i));
            if (!pfad_zulaessig(voll) || baum.eigene_datei(voll)) continue;
            // The second test also catches a hidden folder further up, as in "A/.b/c.txt".
            const bool versteckt = voll.starts_with('.') || voll.find("/.") != std::string::npos;
            if (versteckt) out.insert(fs::path(voll));
        }
    }
    return out;
}

}  // namespace zib::quelle
