/*
 * Runs card jobs on threads of their own and decides when a waiting card gets one. A card leaves
 * the waiting set under its lock before its thread starts, so two callers cannot both start it
 * from there. Answers, a chosen project and a pulled volume all work on the same claims, waiting
 * sets and questions, and process wraps each job with the notes that outlast it.
 */
#include "pipeline/process.h"

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/ausgang.h"
#include "platform/datei.h"

namespace zib {

namespace fs = std::filesystem;

void process(const std::shared_ptr<App>& app, const fs::path& source) {
    std::optional<quelle::Art> art;
    {
        auto q = kartenjobs(*app).quellarten.lock();
        if (auto it = q->find(source); it != q->end()) art = it->second;
    }
    // A copy, so that the lock is not held while the job runs.
    const KartenjobOptionen optionen = kartenjobs(*app).testhaken.kopie();
    // Which insert of a volume this job began after, for the watcher to know
    // whether an insert it could not start yet was handled meanwhile.
    if (!art) {
        // Stays 0 for a volume without a noted insert.
        std::uint64_t n = 0;
        {
            auto e = kartenjobs(*app).eingesteckt.lock();
            if (auto it = e->find(source); it != e->end()) n = it->second;
        }
        (*kartenjobs(*app).gelaufen.lock())[source] = n;
    }
    process_ablauf(*app, source, art, optionen);
    if (art) {
        // A folder waiting for a drive keeps its kind for the watcher's restart.
        bool belegt = app->belegt.lock()->contains(source);
        bool wartet = kartenjobs(*app).wartende_laufwerk.lock()->contains(source);
        // A folder that is still claimed keeps its kind too: gezogene_loslassen tells added
        // folders from volumes by it.
        if (!belegt && !wartet) kartenjobs(*app).quellarten.lock()->erase(source);
    }
}

void kartenthread_starten(const std::shared_ptr<App>& app, const fs::path& source) {
    std::thread([app, source] {
        // An exception that left the thread's function would end the whole program, with every
        // other card's copy. The thread is detached and nobody joins it, so it holds its own
        // copies of the App pointer and the path.
        try {
            process(app, source);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "card job for %s ended: %s\n", platform::display(source).c_str(), e.what());
        } catch (...) {
            std::fprintf(stderr, "card job for %s ended\n", platform::display(source).c_str());
        }
    }).detach();
}

void wartende_starten(const std::shared_ptr<App>& app) {
    Pfade quellen;
    {
        auto& jobs = kartenjobs(*app);
        auto wartende = jobs.wartende.lock();
        // The swap leaves the shared set empty, so a second call right after this one starts
        // nothing.
        std::swap(quellen, *wartende);
        jobs.projektfragen.lock()->clear();
    }
    // Started only after both locks are free again.
    for (const auto& q : quellen) kartenthread_starten(app, q);
}

void wartende_ohne_frage_starten(const std::shared_ptr<App>& app) {
    Pfade quellen;
    {
        auto& jobs = kartenjobs(*app);
        auto wartende = jobs.wartende.lock();
        auto fragen = jobs.projektfragen.lock();
        for (auto it = wartende->begin(); it != wartende->end();) {
            if (fragen->contains(*it)) {
                ++it;
                continue;
            }
            // Copied before the erase, which destroys the element. Of waiting cards A, B and C
            // with a question open on B, A and C move to quellen and B stays.
            quellen.insert(*it);
            it = wartende->erase(it);
        }
    }
    for (const auto& q : quellen) kartenthread_starten(app, q);
}

std::optional<fs::path> wartende_karte_nehmen(App& app, const fs::path& karte) {
    auto& jobs = kartenjobs(app);
    auto wartende = jobs.wartende.lock();
    // The page knows a source by its name as text, which is lossy for a
    // name that is not UTF-8.
    auto it = wartende->find(karte);
    if (it == wartende->end())
        it = std::find_if(wartende->begin(), wartende->end(),
                          [&](const fs::path& q) { return platform::display(q) == karte.native(); });
    if (it == wartende->end()) return std::nullopt;
    // The set's own path is kept, not the text passed in, because claims and questions are looked
    // up by it.
    fs::path quelle = *it;
    wartende->erase(it);
    jobs.projektfragen.lock()->erase(quelle);
    return quelle;
}

void wartende_karte_starten(const std::shared_ptr<App>& app, const fs::path& karte) {
    if (auto quelle = wartende_karte_nehmen(*app, karte)) kartenthread_starten(app, *quelle);
}

void gezogene_loslassen(App& app, const std::set<fs::path>& montiert, const std::set<fs::path>& neu_montiert) {
    auto& jobs = kartenjobs(app);
    std::vector<fs::path> weg;
    {
        // Works on a copy: wartende_karte_nehmen below takes the same lock again.
        const Pfade wartend = *jobs.wartende.lock();
        for (const auto& q : wartend) {
            // An added folder is not pulled from a reader.
            if (jobs.quellarten.lock()->contains(q)) continue;
            // A path in both sets carries a volume mounted anew, so the wait belonged to the one
            // before it and ends although the path is there.
            if (!montiert.contains(q) || neu_montiert.contains(q)) weg.push_back(q);
        }
    }
    for (const auto& q : weg) {
        // A job started for it since (a project was chosen) ends it itself.
        if (!wartende_karte_nehmen(app, q)) continue;
        // Reached only by the caller that took the card out of the waiting set, so the claim of a
        // job started meanwhile is not dropped.
        app.belegt.lock()->erase(q);
        frage_vergessen(app, q);
        platform::ereignis("karte_weg", {{"volume", platform::display(q)}});
    }
}

void fortsetzung_beantworten(const std::shared_ptr<App>& app, const fs::path& volume, bool nur_neue) {
    if (!app->belegt.lock()->contains(volume)) return;
    // This removes the question, so a second click on the answer ends here and starts no second
    // thread.
    if (!frage_beantworten(*app, volume, Frage::fortsetzung)) return;
    (*kartenjobs(*app).fortsetzungen.lock())[volume] = nur_neue;
    // Comes after the answer is stored, so the new job can find it from its first step.
    kartenthread_starten(app, volume);
}

void zuordnung_abbrechen(App& app, const fs::path& volume) {
    app.belegt.lock()->erase(volume);
    frage_vergessen(app, volume);
}

}  // namespace zib
