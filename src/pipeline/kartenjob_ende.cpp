#include "pipeline/kartenjob.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "media/clips.h"
#include "media/finalcut.h"
#include "media/medien.h"
#include "media/schnitt.h"
#include "pipeline/tonabgleich.h"
#include "state/worte.h"

namespace zib::kartenjob {

namespace fs = std::filesystem;

namespace {

// No moving picture among the card's media: a sound recorder's card, a
// stills camera's.
bool ohne_bewegtbild(const fs::path& kartenordner) { return !clips::hat_bewegtbild(kartenordner); }

// From the card's verified entry until its clips are in the card log, a
// report made meanwhile says they are still being read rather than list
// none without a word.
class ClipsOffen {
public:
    ClipsOffen(App& app, std::string lauf) : app_(app), lauf_(std::move(lauf)) {
        if (!lauf_.empty()) app_.clips_offen.lock()->insert(lauf_);
    }
    ~ClipsOffen() {
        if (!lauf_.empty()) app_.clips_offen.lock_trotzdem()->erase(lauf_);
    }
    ClipsOffen(const ClipsOffen&) = delete;
    ClipsOffen& operator=(const ClipsOffen&) = delete;

private:
    App& app_;
    std::string lauf_;
};

}  // namespace

// A card whose copy went well: its proof, its final report, its eject and
// its hand-overs.
void Job::abschliessen() {
    if (optionen_.vor_dem_beweis) optionen_.vor_dem_beweis();
    // A save that only gets its proof brought reads no clips.
    const bool liest_clips = !ist_ordner_quelle() && nachholen_.empty();
    ClipsOffen offen(app_, liest_clips ? entry_.lauf : std::string());
    beweisen(*stats_);
    auto [state, msg] = ende_sagen(*stats_);
    // Proven, logged and told: from here on a quit may cut the card's
    // hand-offs short, which leave no half-written file behind.
    wunsch_.reset();
    if (state == "done" && cfg_.auswerfen && ist_volume()) {
        nachlauf_vermerken("Ejecting " + kachelname());
        nachlauf(state, msg, "ejecting the card");
        if (auswerfen()) msg += " · card ejected";
        melden(state, msg, 1.0);
    }
    // A save that only got its proof brought had its hand-offs already.
    if (!liest_clips) return;
    uebergeben(state, msg);
}

// The final state and message of a proven card, written into the card log,
// shown on its tile and told: the state and the message.
std::pair<std::string, std::string> Job::ende_sagen(const offload::Stats& stats) {
    // A drive of the save that is not here holds nothing this run proved.
    const std::size_t da = 1 + backups_.size() - std::min(ausgemustert_.size(), backups_.size());
    const std::size_t b = da - 1;
    std::string state = b == 0 ? "single" : "done";
    std::string verdikt = b == 0   ? "saved – no backup"
                          : b == 1 ? "verified on both drives"
                                   : fmt::format("verified on all {} drives", b + 1);
    const auto ueber_cache = ueber_cache_saetze(stats);
    if (!ueber_cache.empty()) {
        verdikt = b == 0   ? "saved – no backup"
                  : b == 1 ? "copied to both drives"
                           : fmt::format("copied to all {} drives", b + 1);
        verdikt += " · " + verbinden(ueber_cache, " · ");
        state = "warn";
    }
    std::string msg =
        fmt::format("{} · {} · {}", anzahl(entry_.files, "file", "files"), offload::human(entry_.bytes), verdikt);
    // Where the card went instead of its operator's folder is no warning:
    // the card is saved, in a folder of its own.
    for (const auto& w : ordner_worte_) msg += " · " + w;
    if (!probleme_.empty()) {
        msg = fmt::format("{} · ASC MHL / certificate missing – {}", msg, verbinden(probleme_, " · "));
        state = "warn";
    }
    if (!hinweise_.empty()) {
        msg = fmt::format("{} · {}", msg, verbinden(hinweise_, " · "));
        state = "warn";
    }
    if (!fortsetzung_labels_.empty())
        msg = fmt::format("New {} only (continues {}) · {}", neue_clips_ ? "clips" : "files",
                          verbinden(fortsetzung_labels_, ", "), msg);
    if (vergleichen_) msg += " · matches its ASC MHL";
    if (nicht_gelistet_ > 0)
        msg += fmt::format(" · {} {} in the old ASC MHL", anzahl(nicht_gelistet_, "file", "files"),
                           mehrzahl(nicht_gelistet_, "wasn't", "weren't"));
    eintrag_schreiben(app_, alt(), entry_);
    fertig_gemeldet_ = true;
    melden(state, msg, 1.0);
    const std::string wort = !ueber_cache.empty() ? "copied – not read back from the disk"
                             : !probleme_.empty() ? "verified – ASC MHL missing"
                             : !hinweise_.empty()
                                 ? fmt::format("{} · {}", b == 0 ? "saved – no backup" : "verified",
                                               anzahl(hinweise_.size(), "warning", "warnings"))
                             : state == "done" ? "verified"
                                               : "saved – no backup";
    mitteilen(app_, titel() + " " + wort, msg);
    return {state, msg};
}

// The hand-overs the settings ask for. A card with no moving picture has
// nothing to hand over: a recorder's sound reaches the editors through the
// sound sync, stills not at all.
void Job::uebergeben(const std::string& state, const std::string& msg) {
    const bool ohne_bild = ohne_bewegtbild(main_);
    medien::Werkzeuge werkzeuge = medien::standard();
    auto schritt = [&](const std::string& was) {
        nachlauf_vermerken(fmt::format("{}{} of {}", static_cast<char>(std::toupper(static_cast<unsigned char>(was[0]))),
                                       was.substr(1), kachelname()));
        nachlauf(state, msg, was);
        werkzeuge.fortschritt = [this, &state, &msg, was](double a) { nachlauf(state, msg, was, a); };
    };
    // What a hand-over did is told with the card's other words; what it
    // could not do is a warning.
    if (cfg_.final_cut && !ohne_bild) {
        schritt("writing the FCPXML");
        fs::path ziel = app_.datenordner / finalcut::ORDNER / finalcut::dateiname(cfg_.production, op_, card_no_);
        auto r = finalcut::uebergeben(cfg_.production, op_, card_no_, main_, ziel, werkzeuge);
        // zib's data folder is hidden: the page offers to show the file's.
        if (r) notice(fmt::format("FCPXML for {} written", titel()), Hinweis::routine, titel(),
                      {.ordner = ziel.parent_path()});
        else notice("Final Cut: " + r.error(), Hinweis::warnung, titel());
    }
    schritt("reading the clips");
    entry_.clips = clips::analysieren(main_, app_.datenordner / "Vorschau" / fingerprint_, werkzeuge);
    // In the card log at once, for the page and the reports.
    eintrag_schreiben(app_, alt(), entry_);
    if (cfg_.schnitt_xml && !ohne_bild) {
        schritt("writing the editing XML");
        auto r = schnitt::schreiben(cfg_.production, op_, card_no_, main_, entry_.clips,
                                    schnitt::ordner(cfg_.production), werkzeuge);
        if (r) notice(fmt::format("{} ready for Premiere Pro and DaVinci Resolve: {}",
                                  anzahl(r->second, "clip", "clips"), platform::display(r->first.filename())),
                      Hinweis::routine, titel());
        else notice("Premiere/Resolve XML: " + r.error(), Hinweis::warnung, titel());
    }
    melden(state, msg, 1.0);
}

// While work of the card goes on after its final report (its eject, its
// hand-overs), its tile says which and how far: the card is still being
// worked on, though proven and logged, so the project commands let it go
// on.
void Job::nachlauf(const std::string& state, const std::string& msg, const std::string& was,
                   std::optional<double> anteil) {
    const std::string text =
        anteil ? fmt::format("{} · {} – {} %", msg, was, static_cast<int>(std::clamp(*anteil, 0.0, 1.0) * 100))
               : fmt::format("{} · {} …", msg, was);
    if (text == nachlauf_gemeldet_) return;
    nachlauf_gemeldet_ = text;
    schluss_ = {state, msg};
    emit_card_nachlauf(id_, source_, op_, card_no_, state, text, 1.0);
    if (anteil && *anteil > 0 && optionen_.in_der_uebergabe) optionen_.in_der_uebergabe();
}

void Job::nachlauf_vermerken(const std::string& satz) {
    (*kartenjobs(app_).arbeiten.lock())[source_].nachlauf = satz;
}

// The watcher tells a volume zib ejected as ejected when it goes: the card
// is marked while an attempt of the eject runs, and marked ejected once the
// attempt unmounted it (its disk is powered off after, and the watcher may
// see it go before the eject returns). A failed attempt takes the mark back,
// so a card pulled while zib still tries, or later, is told as a removal.
// Failing altogether is a warning, naming the card as its tile does and the
// volume as the desktop does.
bool Job::auswerfen() {
    auto& marken = kartenjobs(app_).ausgeworfen;
    platform::AuswurfWerkzeug werkzeug;
    werkzeug.haken.versuch = [&] { (*marken.lock())[source_] = Auswurfstand::versuch; };
    werkzeug.haken.abgemeldet = [&] { (*marken.lock())[source_] = Auswurfstand::abgemeldet; };
    werkzeug.haken.fehlgeschlagen = [&] { marken.lock()->erase(source_); };
    std::expected<offload::Auswurf, std::string> r;
    try {
        r = offload::auswerfen(source_, werkzeug);
    } catch (...) {
        // No attempt left running for the watcher to wait for.
        marken.lock_trotzdem()->erase(source_);
        throw;
    }
    if (r && *r == offload::Auswurf::ausgeworfen) return true;
    marken.lock()->erase(source_);
    if (!r) notice(fmt::format("Couldn't eject {} ({}): {}", titel(), name(), r.error()), Hinweis::warnung, titel());
    return false;
}

void Job::letzter_schritt() {
    eintrag_schreiben(app_, alt(), entry_);
    freigeben();
    // Whether a hand-over is on is the sync's own question: it tells the
    // card when it did not run for want of one.
    if (!ist_ordner_quelle() && nachholen_.empty() && entry_.status.art == log::Status::Verifiziert && cfg_.ton_sync)
        ton_abgleichen(app_, cfg_, main_, fmt::format("{} Card {:02}", op_, card_no_), titel());
}

}  // namespace zib::kartenjob
