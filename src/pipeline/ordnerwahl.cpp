#include "pipeline/ordnerwahl.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "offload/karte.h"
#include "offload/mhl.h"
#include "offload/ordner.h"
#include "pipeline/kartenjobs.h"
#include "platform/errors.h"
#include "state/ausfall.h"

namespace zib::ordnerwahl {

namespace fs = std::filesystem;

namespace {

// The card folders the card log records as texts: those of the production
// relative to its project folder, and every entry's on the drives, whatever
// production it was saved for (two productions can share a project folder).
struct Verzeichnet {
    std::set<std::string> relativ;
    std::vector<fs::path> voll;
};

Verzeichnet verzeichnet(App& app, const config::Config& cfg) {
    Verzeichnet v;
    auto log = app.log.lock();
    for (const auto& e : log->entries) {
        if (e.production == cfg.production && !e.folder.empty()) v.relativ.insert(e.folder);
        if (!e.dest_a.empty()) v.voll.emplace_back(e.dest_a);
        for (const auto& b : e.alle_backups()) v.voll.emplace_back(b);
    }
    return v;
}

std::set<fs::path> in_arbeit(App& app) { return *kartenjobs(app).in_arbeit.lock(); }

// Whether `pfad` lies inside `ordner`, not being it.
bool darin(const fs::path& pfad, const fs::path& ordner) {
    auto rel = offload::unter(pfad, ordner);
    return rel && !rel->empty();
}

}  // namespace

std::optional<fs::path> oben(App& app, const config::Config& cfg, const std::vector<fs::path>& roots,
                             const fs::path& oben, std::vector<std::string>* warum) {
    if (oben.empty()) return std::nullopt;
    const Verzeichnet v = verzeichnet(app, cfg);
    const std::set<fs::path> gewaehlt = in_arbeit(app);
    // Another card's card folder as zib knows it: the card log's or a
    // running job's.
    auto eine_karte = [&](const fs::path& rel) {
        if (v.relativ.contains(offload::rel_text(rel))) return true;
        for (const auto& root : roots) {
            const fs::path k = root / rel;
            if (gewaehlt.contains(k)) return true;
            const fs::path text(platform::display(k));
            if (std::find(v.voll.begin(), v.voll.end(), text) != v.voll.end()) return true;
        }
        return false;
    };
    // The drives on which the folder holds an ASC MHL history of its own,
    // by name.
    auto versiegelt = [&](const fs::path& rel) {
        std::vector<std::string> auf;
        for (const auto& root : roots)
            if (!mhl::generationen(root / rel).empty()) {
                // The project folder lies right in the destination.
                std::string n = ausfall::laufwerksname(root.parent_path());
                if (std::find(auf.begin(), auf.end(), n) == auf.end()) auf.push_back(std::move(n));
            }
        return auf;
    };
    fs::path weg = ordner::eigener_weg(oben, [&](const fs::path& rel) {
        return eine_karte(rel) || !versiegelt(rel).empty();
    });
    if (weg == oben) return std::nullopt;
    if (warum) {
        // Each folder replaced, at the place the folders above it went to.
        fs::path davor;
        for (auto o = oben.begin(), w = weg.begin(); o != oben.end() && w != weg.end(); ++o, ++w) {
            if (*o != *w) {
                const std::string name = platform::lossy_utf8(o->native());
                const std::string statt = platform::lossy_utf8(w->native());
                const fs::path rel = davor / *o;
                if (eine_karte(rel)) {
                    warum->push_back(fmt::format("{} is another card's folder – saved in {}", name, statt));
                } else if (auto auf = versiegelt(rel); !auf.empty()) {
                    std::string laufwerke;
                    for (std::size_t i = 0; i < auf.size(); ++i)
                        laufwerke += (i == 0 ? "" : i + 1 == auf.size() ? " and " : ", ") + auf[i];
                    warum->push_back(fmt::format("{} on {} has an ASC MHL history of its own – saved in {}", name,
                                                 laufwerke, statt));
                }
            }
            davor /= *w;
        }
    }
    return weg;
}

std::function<bool(const std::string&)> haelt_karten(App& app, const config::Config& cfg,
                                                     const std::vector<fs::path>& roots) {
    return [v = verzeichnet(app, cfg), gewaehlt = in_arbeit(app), roots](const std::string& name) {
        const fs::path rel(name);
        const fs::path als_text(offload::rel_text(rel));
        for (const auto& r : v.relativ)
            if (darin(fs::path(r), als_text)) return true;
        for (const auto& root : roots) {
            const fs::path k = root / rel;
            for (const auto& g : gewaehlt)
                if (darin(g, k)) return true;
            const fs::path text(platform::display(k));
            for (const auto& p : v.voll)
                if (darin(p, text)) return true;
        }
        return false;
    };
}

}  // namespace zib::ordnerwahl
