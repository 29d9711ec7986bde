// Whether the destinations of the open production can take a card: named,
// reachable, the project's own drives, no camera card, and each on a disk of
// its own, so that losing one disk never loses two copies.

#include <algorithm>

#include "offload/kartennamen.h"
#include "offload/ordner.h"
#include "platform/datei.h"
#include "platform/errors.h"
#include "platform/laufwerk.h"
#include "platform/oeffnen.h"
#include "platform/volumes.h"
#include "state/config.h"

namespace zib::config {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> ziele(const Config& c) {
    std::vector<fs::path> out{c.dest_a};
    out.insert(out.end(), c.backups.begin(), c.backups.end());
    return out;
}

// The status of a path, links followed. A path with a NUL byte would be cut
// short at it by the system and name another folder, so it has none.
std::optional<platform::Status> zustand(const fs::path& p) {
    if (p.empty()) return std::nullopt;
    auto st = platform::status(p);
    if (!st) return std::nullopt;
    return *st;
}

enum class Platte { Getrennt, Gemeinsam, Unklar };

// Whether two disk lists share a disk. Volumes whose disk could not be
// resolved all share the unknown disk; that alone only says they cannot be
// told apart, which the user is told in other words.
Platte vergleichen(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (const auto& x : a)
        if (x != platform::UNBEKANNTE_PLATTE && std::find(b.begin(), b.end(), x) != b.end())
            return Platte::Gemeinsam;
    // A disk that cannot be resolved might be any disk, the other one's too.
    auto unbekannt = [](const std::vector<std::string>& v) {
        return v.empty() ||
               std::find(v.begin(), v.end(), platform::UNBEKANNTE_PLATTE) != v.end();
    };
    return unbekannt(a) || unbekannt(b) ? Platte::Unklar : Platte::Getrennt;
}

}  // namespace

Laufwerke Laufwerke::echt() {
    return {[] { return laufwerk::alle(); }, [](const fs::path& p) { return laufwerk::kennung(p); }};
}

std::vector<fs::path> Config::fremde_platten() const { return fremde_platten(Laufwerke::echt().kennung); }

namespace {

// Where each destination stands against the drive remembered for it.
enum class Stand { eigen, fremd, getrennt };

// Whether a folder lies on the file system of the root or of the home
// folder: the system's own, never a drive picked for copies, so a folder
// there in place of a remembered drive is its empty mount point.
bool auf_dem_system(const fs::path& ziel) {
    auto m = platform::mount_von(ziel);
    if (!m) return false;
    for (const fs::path& eigen : {fs::path("/"), platform::heimordner()})
        if (auto s = platform::mount_von(eigen); s && s->id == m->id) return true;
    return false;
}

Stand stand_von(const std::string& gemerkt, const std::optional<std::string>& jetzt, const fs::path& ziel) {
    if (jetzt && *jetzt == gemerkt) return Stand::eigen;
    if (!jetzt || auf_dem_system(ziel)) return Stand::getrennt;
    return Stand::fremd;
}

std::vector<fs::path> mit_stand(const Config& c, const Kennung& kennung, Stand gesucht) {
    std::vector<fs::path> out;
    for (const auto& ziel : ziele(c)) {
        auto gemerkt = c.kennungen.find(platform::display(ziel));
        // Without a remembered identity nothing can differ, so the drive
        // need not be asked. A folder that is not there is not reachable,
        // which says more.
        if (gemerkt == c.kennungen.end() || !kennung || !platform::ist_ordner(ziel)) continue;
        if (stand_von(gemerkt->second, kennung(ziel), ziel) == gesucht) out.push_back(ziel);
    }
    return out;
}

}  // namespace

std::vector<fs::path> Config::fremde_platten(const Kennung& kennung) const {
    return mit_stand(*this, kennung, Stand::fremd);
}

std::vector<fs::path> Config::nicht_verbunden() const { return nicht_verbunden(Laufwerke::echt().kennung); }

std::vector<fs::path> Config::nicht_verbunden(const Kennung& kennung) const {
    return mit_stand(*this, kennung, Stand::getrennt);
}

std::optional<std::string> Config::validate() const { return validate(Laufwerke::echt()); }

std::optional<std::string> Config::validate(const Laufwerke& laufwerke) const {
    if (ordner::trim(production).empty()) return "Please name the production";
    // The name becomes a folder below every destination; "/etc" would
    // replace the destination instead.
    if (auto f = produktion_fehler(production)) return f;
    // Linux file systems take no longer name for one folder, and the first
    // card would fail to make it.
    if (ordner::trim(production).size() > ordner::laengster_name)
        return "Please use a shorter production name – it names a folder on every drive, and a folder "
               "name can be at most 255 bytes long";
    if (dest_a.empty()) return "Please choose a main drive";
    if (auto f = ordner::pruefen(ordner)) return f;

    const auto alle_ziele = ziele(*this);
    for (const auto& ziel : alle_ziele) {
        auto st = zustand(ziel);
        if (!st || st->art != platform::Art::ordner) return platform::display(ziel) + " is not reachable";
    }

    if (auto weg = nicht_verbunden(laufwerke.kennung); !weg.empty())
        return platform::display(weg.front()) + " is not connected";

    if (auto fremd = fremde_platten(laufwerke.kennung); !fremd.empty())
        return platform::display(fremd.front()) +
               " is not the drive you chose for this project (another drive with the same name?)"
               " – connect the right drive, or use this one";

    const auto volumes = laufwerke.alle ? laufwerke.alle() : std::vector<fs::path>{};
    for (const auto& ziel : alle_ziele) {
        auto wurzel = laufwerk::wurzel(ziel);
        if (!wurzel || std::find(volumes.begin(), volumes.end(), *wurzel) == volumes.end()) continue;
        if (detect::hat_kameraordner(*wurzel))
            return platform::display(ziel) + " is on a camera card (" + laufwerk::name(*wurzel) +
                   ") – choose a drive, not a card";
    }

    for (size_t i = 0; i < alle_ziele.size(); ++i) {
        for (size_t j = i + 1; j < alle_ziele.size(); ++j) {
            const auto& frueher = alle_ziele[i];
            const auto& spaeter = alle_ziele[j];
            auto a = zustand(frueher);
            auto b = zustand(spaeter);
            if (!a || !b) continue;
            Platte p = a->geraet == b->geraet
                           ? Platte::Gemeinsam
                           : vergleichen(laufwerk::physische_platten(frueher), laufwerk::physische_platten(spaeter));
            if (p == Platte::Gemeinsam)
                return platform::display(frueher) + " and " + platform::display(spaeter) +
                       " are on the same disk – every copy needs its own disk";
            if (p == Platte::Unklar)
                return platform::display(frueher) + " and " + platform::display(spaeter) +
                       " may be on the same disk (zib cannot tell their disks apart) – every copy needs its own disk";
        }
    }
    return std::nullopt;
}

}  // namespace zib::config
