/*
 * Creates and keeps the state the card jobs of an App share, and answers from its sets and
 * counters which cards are at work. A job counts itself in with a Kopierwunsch, moves on to the
 * finishing ones with kopie_vorbei, and its destructor wakes whoever sits in kopien_abwarten. A
 * question stored by frage_merken becomes an answer in frage_beantworten, and antwort_nehmen hands
 * that answer out once.
 */
#include "pipeline/kartenjobs.h"

#include <algorithm>
#include <mutex>

#include "platform/ausgang.h"
#include "platform/laufwerk.h"

namespace zib {

Kartenjobs& kartenjobs(App& app) {
    // Threads that come here at the same time wait until one of them has made the state, so they
    // all get the same object.
    std::call_once(app.kartenjobs_einmal, [&] { app.kartenjobs = std::make_shared<Kartenjobs>(); });
    return *app.kartenjobs;
}

bool kopiert_gerade() {
    auto app = registrierte_app();
    return app && kopiert_gerade(*app);
}

bool kopiert_gerade(App& app) { return kartenjobs(app).kopiersperre.gehalten(); }

bool sichert_gerade() {
    auto app = registrierte_app();
    return app && sichert_gerade(*app);
}

bool sichert_gerade(App& app) {
    auto& jobs = kartenjobs(app);
    // The lock first: a card counts itself among the finishing ones before
    // it lets go of the lock, so a lock found free was let go by a card
    // that is counted by now.
    if (jobs.kopiersperre.gehalten()) return true;
    return jobs.abschliessende.load() > 0;
}

Kopierwunsch::Kopierwunsch(App& app) : jobs_(kartenjobs(app)) { ++jobs_.kopierwillige; }

void Kopierwunsch::kopie_vorbei() {
    // A second call counts nothing, since the destructor takes back just one.
    if (vorbei_) return;
    vorbei_ = true;
    ++jobs_.abschliessende;
}

Kopierwunsch::~Kopierwunsch() {
    // The finishing count falls first: whoever sees kopierwillige at 0 no longer finds this card
    // among the finishing ones.
    if (vorbei_) --jobs_.abschliessende;
    // The decrement's own result decides. When two wishes go at once, from 2 to 1 to 0, just one
    // of them sees 0 and sends the event.
    const bool letzter = --jobs_.kopierwillige == 0;
    jobs_.kopierwillige.notify_all();
    if (letzter) platform::ereignis("kopien_beendet", nullptr);
}

void kopien_abwarten(App& app) {
    auto& willige = kartenjobs(app).kopierwillige;
    // A fall from 3 to 2 ends the wait as well; the loop then reads 2 and waits on that.
    for (auto n = willige.load(); n != 0; n = willige.load()) willige.wait(n);
}

bool karte_laeuft(App& app) {
    auto wartende = kartenjobs(app).wartende.lock();
    auto belegt = app.belegt.lock();
    for (const auto& p : *belegt)
        if (!wartende->contains(p)) return true;
    return false;
}

std::vector<Arbeit> karten_bei_der_arbeit(App& app) {
    std::vector<std::filesystem::path> quellen;
    {
        auto wartende = kartenjobs(app).wartende.lock();
        auto belegt = app.belegt.lock();
        for (const auto& p : *belegt)
            if (!wartende->contains(p)) quellen.push_back(p);
    }
    std::sort(quellen.begin(), quellen.end());
    std::vector<Arbeit> out;
    auto arbeiten = kartenjobs(app).arbeiten.lock();
    for (const auto& q : quellen) {
        auto it = arbeiten->find(q);
        out.push_back(it != arbeiten->end() ? it->second : Arbeit{.karte = laufwerk::name(q)});
    }
    return out;
}

void frage_merken(App& app, const std::filesystem::path& source, Frage frage, std::string fingerprint) {
    (*kartenjobs(app).fragen.lock())[source] = {frage, std::move(fingerprint)};
}

bool frage_beantworten(App& app, const std::filesystem::path& source, Frage frage) {
    auto& jobs = kartenjobs(app);
    std::string fingerprint;
    {
        auto f = jobs.fragen.lock();
        auto it = f->find(source);
        // A question of the other kind stays as it is and goes on waiting for its own answer.
        if (it == f->end() || it->second.frage != frage) return false;
        fingerprint = std::move(it->second.fingerprint);
        f->erase(it);
    }
    // A question stored without a fingerprint leaves no answer behind: the result is still true,
    // but this call gives antwort_nehmen nothing to find.
    if (!fingerprint.empty()) (*jobs.antworten.lock())[source] = std::move(fingerprint);
    return true;
}

void frage_vergessen(App& app, const std::filesystem::path& source) {
    auto& jobs = kartenjobs(app);
    jobs.fragen.lock()->erase(source);
    jobs.antworten.lock()->erase(source);
}

std::optional<std::string> antwort_nehmen(App& app, const std::filesystem::path& source) {
    auto a = kartenjobs(app).antworten.lock();
    auto it = a->find(source);
    if (it == a->end()) return std::nullopt;
    std::string fp = std::move(it->second);
    a->erase(it);
    return fp;
}

}  // namespace zib
