#include "pipeline/ordnerwahl.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "offload/karte.h"
#include "offload/mhl.h"
#include "offload/ordner.h"
#include "pipeline/kartenjobs.h"
#include "platform/errors.h"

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
                             const fs::path& oben) {
    if (oben.empty()) return std::nullopt;
    const Verzeichnet v = verzeichnet(app, cfg);
    const std::set<fs::path> gewaehlt = in_arbeit(app);
    fs::path weg = ordner::eigener_weg(oben, [&](const fs::path& rel) {
        if (v.relativ.contains(offload::rel_text(rel))) return true;
        for (const auto& root : roots) {
            const fs::path k = root / rel;
            if (gewaehlt.contains(k) || !mhl::generationen(k).empty()) return true;
            const fs::path text(platform::display(k));
            if (std::find(v.voll.begin(), v.voll.end(), text) != v.voll.end()) return true;
        }
        return false;
    });
    if (weg == oben) return std::nullopt;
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
