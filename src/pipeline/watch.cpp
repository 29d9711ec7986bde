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
#include "platform/volumes.h"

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

bool belegen_und_starten(const std::shared_ptr<App>& app, const fs::path& source) {
    bool neu = app->belegt.lock()->insert(source).second;
    if (neu) kartenthread_starten(app, source);
    return neu;
}

Waechter::Waechter(std::shared_ptr<App> app, WatchOptionen optionen)
    : app_(std::move(app)), opt_(std::move(optionen)) {
    if (!opt_.volumes) opt_.volumes = [] { return laufwerk::alle(); };
}

void Waechter::durchgang() {
    const config::Config cfg = app_->config.kopie();
    const auto volumes = opt_.volumes();
    std::set<fs::path> montiert(volumes.begin(), volumes.end());

    const std::set<fs::path> neu_montiert = einsteckungen_zaehlen(montiert);
    // A card that waited for a project and is no longer in its reader goes
    // before the new inserts are looked at: inserted again, it is one of them.
    gezogene_loslassen(*app_, montiert, neu_montiert);
    std::set<fs::path> frei = freie(montiert, ziele(cfg));
    karten_starten(frei, neu_montiert);
    nachholen(montiert);
    weg_melden(montiert, neu_montiert);
    const bool da = ziele_melden(cfg, montiert, neu_montiert);
    if (da) wartende_starten(cfg, montiert);

    da_vorher_ = da;
    frei_vorher_ = std::move(frei);
    montiert_vorher_ = std::move(montiert);
}

std::set<fs::path> Waechter::einsteckungen_zaehlen(const std::set<fs::path>& montiert) {
    auto& jobs = kartenjobs(*app_);
    // A volume seen gone since the last pass and back now is a new insert:
    // gone, and new, at once.
    std::set<fs::path> neu_montiert;
    for (const auto& v : zwischendurch_weg_)
        if (montiert.contains(v) && montiert_vorher_.contains(v)) neu_montiert.insert(v);
    zwischendurch_weg_.clear();
    // Each insert counted, for a job to tell which it began after.
    for (const auto& v : montiert)
        if (!montiert_vorher_.contains(v) || neu_montiert.contains(v)) ++(*jobs.eingesteckt.lock())[v];
    return neu_montiert;
}

std::set<fs::path> Waechter::freie(const std::set<fs::path>& montiert, const std::vector<fs::path>& z) {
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
    return frei;
}

void Waechter::karten_starten(const std::set<fs::path>& frei, const std::set<fs::path>& neu_montiert) {
    for (const auto& v : frei) {
        if (frei_vorher_.contains(v) && !neu_montiert.contains(v)) continue;
        if (!detect::is_camera_card(v)) continue;
        // Still claimed (the card before it in that reader is finishing, or
        // waits for an answer): its turn comes when the claim is free.
        if (belegen_und_starten(app_, v)) nachholen_.erase(v);
        else nachholen_[v] = einsteckung(v);
    }
}

void Waechter::nachholen(const std::set<fs::path>& montiert) {
    auto& jobs = kartenjobs(*app_);
    for (auto it = nachholen_.begin(); it != nachholen_.end();) {
        // Pulled again: that insert is over.
        if (!montiert.contains(it->first) || einsteckung(it->first) != it->second) {
            it = nachholen_.erase(it);
            continue;
        }
        if (app_->belegt.lock()->contains(it->first)) {
            ++it;
            continue;
        }
        // A job began after this insert meanwhile: the answer that restarted
        // the card it waited with took this insert along.
        bool lief = false;
        {
            auto g = jobs.gelaufen.lock();
            auto f = g->find(it->first);
            lief = f != g->end() && f->second >= it->second;
        }
        if (lief || belegen_und_starten(app_, it->first)) it = nachholen_.erase(it);
        else ++it;
    }
}

void Waechter::weg_melden(const std::set<fs::path>& montiert, const std::set<fs::path>& neu_montiert) {
    auto& jobs = kartenjobs(*app_);
    for (const auto& v : montiert_vorher_) {
        if (montiert.contains(v) && !neu_montiert.contains(v)) continue;
        jobs.wartende_laufwerk.lock()->erase(v);
        weg_offen_.insert(v);
    }
    // Only a volume zib's eject unmounted was ejected; a card pulled (even
    // while zib was still trying to eject it) or a drive lost was removed.
    // While an attempt runs, what went is told when the attempt is over.
    for (auto it = weg_offen_.begin(); it != weg_offen_.end();) {
        std::optional<Auswurfstand> stand;
        {
            auto a = jobs.ausgeworfen.lock();
            if (auto f = a->find(*it); f != a->end()) {
                stand = f->second;
                if (stand == Auswurfstand::abgemeldet) a->erase(f);
            }
        }
        if (stand == Auswurfstand::versuch && !montiert.contains(*it)) {
            ++it;
            continue;
        }
        platform::ereignis("ejected",
                           {{"volume", laufwerk::name(*it)}, {"ausgeworfen", stand == Auswurfstand::abgemeldet}});
        it = weg_offen_.erase(it);
    }
    // A volume mounted anew is not the one zib ejected there before.
    for (const auto& v : montiert)
        if (!montiert_vorher_.contains(v) || neu_montiert.contains(v)) jobs.ausgeworfen.lock()->erase(v);
}

bool Waechter::ziele_melden(const config::Config& cfg, const std::set<fs::path>& montiert,
                            const std::set<fs::path>& neu_montiert) const {
    bool da = (cfg.dest_a.empty() || platform::ist_ordner(cfg.dest_a));
    for (const auto& b : cfg.backups)
        if (!b.empty() && !platform::ist_ordner(b)) da = false;
    if (da != da_vorher_ || montiert != montiert_vorher_ || !neu_montiert.empty())
        platform::ereignis("laufwerke", {{"da", da}});
    return da;
}

void Waechter::wartende_starten(const config::Config& cfg, const std::set<fs::path>& montiert) {
    auto& jobs = kartenjobs(*app_);
    if (jobs.wartende_laufwerk.lock()->empty() || cfg.validate()) return;
    Pfade wartend;
    std::swap(wartend, *jobs.wartende_laufwerk.lock());
    for (const auto& q : wartend) {
        // Volumes restart while mounted; an added folder restarts while
        // it exists, with the kind it was added with.
        bool ordner_quelle = jobs.quellarten.lock()->contains(q);
        if (montiert.contains(q) || (ordner_quelle && platform::ist_ordner(q))) belegen_und_starten(app_, q);
    }
    platform::ereignis("laufwerke", {{"da", true}});
}

std::uint64_t Waechter::einsteckung(const fs::path& v) const {
    auto e = kartenjobs(*app_).eingesteckt.lock();
    auto it = e->find(v);
    return it == e->end() ? std::uint64_t{0} : it->second;
}

void Waechter::warten(std::chrono::milliseconds dauer) {
    using Uhr = std::chrono::steady_clock;
    const auto ende = Uhr::now() + dauer;
    for (auto jetzt = Uhr::now(); jetzt < ende; jetzt = Uhr::now()) {
        if (!aenderungen_.warten(std::chrono::ceil<std::chrono::milliseconds>(ende - jetzt))) continue;
        const auto volumes = opt_.volumes();
        const std::set<fs::path> da(volumes.begin(), volumes.end());
        for (const auto& v : montiert_vorher_)
            if (!da.contains(v)) zwischendurch_weg_.insert(v);
    }
}

void watch(std::shared_ptr<App> app, WatchOptionen optionen) {
    std::thread([app = std::move(app), optionen = std::move(optionen)] {
        try {
            Waechter w(app, optionen);
            for (;;) {
                w.durchgang();
                w.warten(optionen.pause);
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "the volume watcher stopped: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "the volume watcher stopped\n");
        }
    }).detach();
}

}  // namespace zib
