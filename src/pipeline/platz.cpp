/*
 * Works out how many more cards fit on the destinations, builds the rows of the drive list and
 * stores the identities of the connected drives. The forecast averages the logged card sizes, asks
 * the free space at each destination and divides the smallest by the average; the two to_json
 * functions then render the result. Nothing is remembered between calls. Only the last function
 * touches the shared App, changing and saving its config under the lock.
 */
#include "pipeline/platz.h"

#include <algorithm>

#include "offload/offload.h"
#include "pipeline/detect.h"
#include "platform/ausgang.h"
#include "platform/datei.h"
#include "platform/errors.h"
#include "platform/laufwerk.h"
#include "platform/volumes.h"

namespace zib::platz {

namespace fs = std::filesystem;

namespace {

// The components of a path without the empty one a trailing "/" leaves.
std::vector<fs::path> komponenten(const fs::path& p) {
    std::vector<fs::path> out;
    for (const auto& k : p)
        if (!k.empty()) out.push_back(k);
    return out;
}

bool vorhanden(const fs::path& p) {
    return platform::existiert(p);
}

// A destination folder need not exist yet: its space is that of the nearest
// folder above it that does.
std::optional<std::uint64_t> frei_bei(fs::path p) {
    // The parent of "/" is "/" again and that of a single relative name is empty, so both tests
    // are needed to end the climb. If only /mnt/B0 exists, /mnt/B0/Film/Tag1 climbs two steps and
    // is measured there.
    while (!vorhanden(p)) {
        fs::path eltern = p.parent_path();
        if (eltern.empty() || eltern == p) break;
        p = std::move(eltern);
    }
    return offload::free_space(p);
}

}  // namespace

json_strikt::Wert to_json(const Platte& p) {
    json_strikt::Wert w = json_strikt::Wert::object();
    w["name"] = p.name;
    w["frei"] = p.frei;
    return w;
}

json_strikt::Wert to_json(const Prognose& p) {
    json_strikt::Wert w = json_strikt::Wert::object();
    w["platten"] = json_strikt::Wert::array();
    for (const auto& platte : p.platten) w["platten"].push_back(to_json(platte));
    // An unknown value becomes null and not 0, because 0 in "karten" is a real answer: not one
    // more card fits.
    w["karte"] = p.karte ? json_strikt::Wert(*p.karte) : json_strikt::Wert(nullptr);
    w["karten"] = p.karten ? json_strikt::Wert(*p.karten) : json_strikt::Wert(nullptr);
    w["engpass"] = p.engpass;
    return w;
}

std::string laufwerk(const fs::path& komponente) { return platform::lossy_utf8(komponente.native()); }

std::string name(const fs::path& ziel, const std::vector<fs::path>& wurzeln) {
    const auto teile = komponenten(ziel);
    // /media and /media/<user> are both roots: the longest one the path lies
    // in tells where the drive's own name is.
    std::size_t laenge = 0;
    bool gefunden = false;
    for (const auto& w : wurzeln) {
        const auto wt = komponenten(w);
        // The size test must come before std::equal, which reads as many components of the path as
        // the root has. Whole components are compared, so a root /med does not match /media.
        if (wt.empty() || wt.size() > teile.size() || (gefunden && wt.size() <= laenge)) continue;
        if (std::equal(wt.begin(), wt.end(), teile.begin())) {
            laenge = wt.size();
            gefunden = true;
        }
    }
    // A path that is itself a root has nothing below it to index. For /media/anna/B0/Film with the
    // roots /media and /media/anna, the longer match covers three components ("/", "media",
    // "anna"), so the name is "B0".
    if (!gefunden || laenge >= teile.size()) return "Computer";
    return laufwerk(teile[laenge]);
}

Prognose prognose(const config::Config& cfg, const std::vector<log::Entry>& entries) {
    return prognose(cfg, entries, platform::standard_wurzeln());
}

Prognose prognose(const config::Config& cfg, const std::vector<log::Entry>& entries,
                  const std::vector<fs::path>& wurzeln) {
    Prognose p;

    // Leaving out entries of 0 bytes keeps every average at 1 or more, which the division by it
    // further down relies on.
    auto zaehlt = [](const log::Entry& e) { return e.bytes > 0 && e.status.art != log::Status::Fehler; };
    auto schnitt = [&](bool nur_diese) -> std::optional<std::uint64_t> {
        // Wide enough that no sum of 64-bit sizes overflows; a GCC and clang
        // extension, said so to -Wpedantic.
        __extension__ unsigned __int128 summe = 0;
        std::uint64_t anzahl = 0;
        for (const auto& e : entries) {
            if (!zaehlt(e) || (nur_diese && e.production != cfg.production)) continue;
            summe += e.bytes;
            ++anzahl;
        }
        if (anzahl == 0) return std::nullopt;
        return static_cast<std::uint64_t>(summe / anzahl);
    };
    // The production's own cards come first; the cards of all productions stand in only when it
    // has none that count.
    p.karte = schnitt(true);
    if (!p.karte) p.karte = schnitt(false);

    std::vector<fs::path> ziele{cfg.dest_a};
    ziele.insert(ziele.end(), cfg.backups.begin(), cfg.backups.end());
    for (const auto& ziel : ziele) {
        if (ziel.empty()) continue;
        auto frei = frei_bei(ziel);
        if (!frei) continue;
        p.platten.push_back({name(ziel, wurzeln), *frei});
    }

    if (!p.platten.empty()) {
        // min_element keeps the first of equals: the main drive before a backup.
        auto eng = std::min_element(p.platten.begin(), p.platten.end(),
                                    [](const Platte& a, const Platte& b) { return a.frei < b.frei; });
        p.engpass = eng->name;
        // Rounded down to whole cards: 500 GB free at 120 GB a card gives 4.
        if (p.karte) p.karten = eng->frei / *p.karte;
    }
    return p;
}

nlohmann::json platten_zeilen(const std::vector<fs::path>& volumes) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& v : volumes) {
        if (detect::is_camera_card(v)) continue;
        auto frei = offload::free_space(v);
        out.push_back({{"frei", frei ? nlohmann::json(*frei) : nlohmann::json(nullptr)},
                       {"name", laufwerk::name(v)},
                       {"pfad", platform::display(v)}});
    }
    return out;
}

void laufwerke_uebernehmen(App& app, const config::Kennung& kennung) {
    {
        // Changed and saved under one lock, which the inner block releases before the event goes
        // out.
        auto cfg = app.config.lock();
        cfg->kennungen_merken(true, kennung);
        cfg->save(app.datenordner / "config.json");
    }
    platform::ereignis("laufwerke", {{"da", true}});
}

}  // namespace zib::platz
