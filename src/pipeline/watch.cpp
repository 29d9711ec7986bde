#include "pipeline/watch.h"

#include <sys/stat.h>

#include <cstdio>
#include <thread>

#include "offload/karte.h"
#include "pipeline/detect.h"
#include "pipeline/process.h"
#include "platform/ausgang.h"
#include "platform/datei.h"
#include "platform/laufwerk.h"

namespace zib {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> ziele(const config::Config& c) {
    std::vector<fs::path> out;
    if (!c.dest_a.empty()) out.push_back(c.dest_a);
    for (const auto& b : c.backups)
        if (!b.empty()) out.push_back(b);
    return out;
}

}  // namespace

void belegen_und_starten(const std::shared_ptr<App>& app, const fs::path& source) {
    bool neu = app->belegt.lock()->insert(source).second;
    if (neu) kartenthread_starten(app, source);
}

Waechter::Waechter(std::shared_ptr<App> app, WatchOptionen optionen)
    : app_(std::move(app)), opt_(std::move(optionen)) {
    if (!opt_.volumes) opt_.volumes = [] { return laufwerk::alle(); };
}

void Waechter::durchgang() {
    const config::Config cfg = app_->config.kopie();
    const auto volumes = opt_.volumes();
    std::set<fs::path> montiert(volumes.begin(), volumes.end());
    const auto z = ziele(cfg);

    // A destination lies on a volume by its path, and by the mount point it
    // really resolves to: one reached through a link or a bind mount must
    // never leave its drive looking like a card to copy.
    std::vector<fs::path> wurzeln;
    for (const auto& d : z)
        if (auto w = laufwerk::wurzel(d)) wurzeln.push_back(*w);
    std::set<fs::path> frei;
    for (const auto& v : montiert) {
        bool traegt = false;
        for (const auto& d : z) traegt = traegt || offload::unter(d, v).has_value();
        for (const auto& w : wurzeln) traegt = traegt || w == v;
        if (!traegt) frei.insert(v);
    }

    for (const auto& v : frei)
        if (!frei_vorher_.contains(v) && detect::is_camera_card(v)) belegen_und_starten(app_, v);

    for (const auto& v : montiert_vorher_) {
        if (montiert.contains(v)) continue;
        kartenjobs(*app_).wartende_laufwerk.lock()->erase(v);
        // Only a volume zib ejected was ejected; a card pulled or a drive
        // lost was removed.
        const bool ausgeworfen = kartenjobs(*app_).ausgeworfen.lock()->erase(v) > 0;
        platform::ereignis("ejected", {{"volume", laufwerk::name(v)}, {"ausgeworfen", ausgeworfen}});
    }
    // A volume mounted anew is not the one zib ejected there before.
    for (const auto& v : montiert)
        if (!montiert_vorher_.contains(v)) kartenjobs(*app_).ausgeworfen.lock()->erase(v);

    bool da = (cfg.dest_a.empty() || platform::ist_ordner(cfg.dest_a));
    for (const auto& b : cfg.backups)
        if (!b.empty() && !platform::ist_ordner(b)) da = false;
    if (da != da_vorher_ || montiert != montiert_vorher_)
        platform::ereignis("laufwerke", {{"da", da}});

    if (da && !kartenjobs(*app_).wartende_laufwerk.lock()->empty() && !cfg.validate()) {
        Pfade wartend;
        std::swap(wartend, *kartenjobs(*app_).wartende_laufwerk.lock());
        for (const auto& q : wartend) {
            // Volumes restart while mounted; an added folder restarts while
            // it exists, with the kind it was added with.
            bool ordner_quelle = kartenjobs(*app_).quellarten.lock()->contains(q);
            if (montiert.contains(q) || (ordner_quelle && platform::ist_ordner(q))) belegen_und_starten(app_, q);
        }
        platform::ereignis("laufwerke", {{"da", true}});
    }

    da_vorher_ = da;
    frei_vorher_ = std::move(frei);
    montiert_vorher_ = std::move(montiert);
}

void watch(std::shared_ptr<App> app, WatchOptionen optionen) {
    std::thread([app = std::move(app), optionen = std::move(optionen)] {
        try {
            Waechter w(app, optionen);
            for (;;) {
                w.durchgang();
                std::this_thread::sleep_for(optionen.pause);
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "the volume watcher stopped: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "the volume watcher stopped\n");
        }
    }).detach();
}

}  // namespace zib
