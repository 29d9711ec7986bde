#include "pipeline/kartenjob.h"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "media/clips.h"
#include "offload/mhl.h"
#include "pipeline/zertifikat.h"
#include "state/ausfall.h"
#include "state/worte.h"

namespace zib::kartenjob {

namespace fs = std::filesystem;

namespace {

// Two destination folders as the same place: the settings and the card log
// may write one with a trailing "/".
bool selber_ort(const fs::path& a, const fs::path& b) {
    auto ohne = [](fs::path p) {
        p = p.lexically_normal();
        return p.has_filename() || p == p.root_path() ? p : p.parent_path();
    };
    return ohne(a) == ohne(b);
}

// The identity the production remembers for the drive it backs up to at
// that place: none where it uses no drive there, empty where it remembers
// none.
std::optional<std::string> gemerkt_fuer(const config::Config& cfg, const fs::path& ziel) {
    std::vector<fs::path> jetzt{cfg.dest_a};
    jetzt.insert(jetzt.end(), cfg.backups.begin(), cfg.backups.end());
    for (const auto& d : jetzt) {
        if (d.empty() || !selber_ort(d, ziel)) continue;
        auto it = cfg.kennungen.find(platform::display(d));
        return it == cfg.kennungen.end() ? std::string() : it->second;
    }
    return std::nullopt;
}

// Whether a save holds the whole card: a save of the new files alone holds
// part of it, and the saves before it the rest, as the search for saved
// files finds. An entry that does not count its files is taken at its word.
bool haelt_ganze_karte(const log::Entry& e, std::size_t dateien) { return e.files == 0 || e.files == dateien; }

// How a card folder comes into a save's look: one of its own, one on a
// drive the production uses now where the save has none, or one at its own
// place on another drive the production took over there.
enum class Herkunft { eigen, neu, ersetzt };

// Where a save stands on each of its drives, asked of each drive's files.
// With the settings of its production, a drive of the save that is not
// here and no longer used is named, not waited for, and the drives used now
// that lack the save get it.
Lage lage_von(const log::Entry& e, const std::vector<bestand::Datei>& dateien, const config::Config* cfg) {
    std::vector<std::string> ordner{e.dest_a};
    for (const auto& b : e.alle_backups()) ordner.push_back(b);
    Lage l;
    std::vector<fs::path> ziele;
    std::function<void(const std::string&, Herkunft)> einordnen = [&](const std::string& k, Herkunft herkunft) {
        const fs::path ziel = bestand::ziel_von(k, e.folder);
        const std::optional<std::string> gemerkt = cfg ? gemerkt_fuer(*cfg, ziel) : std::nullopt;
        const std::string eigene = bestand::kennung_von(e, k);
        const auto b = bestand::befund(e, k, dateien,
                                       herkunft == Herkunft::ersetzt ? gemerkt : std::optional<std::string>());
        auto bringen = [&] {
            l.nachholen.emplace_back(k);
            if (herkunft == Herkunft::neu) l.neu.emplace_back(k);
            if (herkunft == Herkunft::ersetzt) l.ersetzt.emplace_back(k);
        };
        switch (b.art) {
            case bestand::Art::ganz:
                l.irgendwo = true;
                if (herkunft != Herkunft::eigen) bringen();
                break;
            case bestand::Art::ohne_beweis:
            case bestand::Art::unvollstaendig:
                l.irgendwo = true;
                [[fallthrough]];
            case bestand::Art::fehlt:
                // A drive known by no identity that the production no longer
                // uses cannot be told from the folder it leaves when it is
                // unmounted: nothing is written there.
                if (herkunft == Herkunft::eigen && cfg && eigene.empty() && !gemerkt) {
                    l.ausgemustert.push_back(laufwerk_von(e, k));
                    break;
                }
                bringen();
                break;
            case bestand::Art::fremd:
                l.fremd.push_back(laufwerk_von(e, k));
                break;
            case bestand::Art::getrennt:
                // The production took another drive at that place: the
                // save's drive is not here, and the one there now gets it.
                if (herkunft == Herkunft::eigen && gemerkt && !gemerkt->empty() && !eigene.empty() &&
                    *gemerkt != eigene) {
                    einordnen(k, Herkunft::ersetzt);
                    break;
                }
                (herkunft == Herkunft::eigen && cfg && !gemerkt ? l.ausgemustert : l.getrennt)
                    .push_back(laufwerk_von(e, k));
                break;
        }
    };
    for (const auto& k : ordner) {
        ziele.push_back(bestand::ziel_von(k, e.folder));
        einordnen(k, Herkunft::eigen);
    }
    if (!cfg || l.ausgemustert.empty()) return l;
    std::vector<fs::path> jetzt{cfg->dest_a};
    jetzt.insert(jetzt.end(), cfg->backups.begin(), cfg->backups.end());
    for (const auto& d : jetzt) {
        if (d.empty() || std::any_of(ziele.begin(), ziele.end(), [&](const fs::path& z) { return selber_ort(z, d); }))
            continue;
        einordnen(platform::display(d / ordner::trim(cfg->production) / fs::path(e.folder)), Herkunft::neu);
    }
    return l;
}

}  // namespace

// The card's files with their sizes, as a copy takes them: what every save
// of the whole card recorded.
const std::vector<bestand::Datei>& Job::karte() const {
    if (!karte_) {
        const auto dazu = quelle::versteckte_gelistete(quellbaum_);
        karte_ = bestand::dateien_der_karte(source_, offload::card_files(source_, dazu));
    }
    return *karte_;
}

// Whether a card folder holds its whole proof: an ASC MHL history with its
// chain, and beside the folder the certificate and the checksum list of
// each of the card's algorithms.
bool beweis_ganz(const fs::path& kartenordner, const std::vector<pruefsumme::Algo>& algos) {
    auto datei = [](const fs::path& p) {
        auto sb = platform::status(p);
        return sb && sb->art == platform::Art::datei;
    };
    if (mhl::generationen(kartenordner).empty() || !datei(kartenordner / "ascmhl" / "ascmhl_chain.xml"))
        return false;
    const auto daneben = zertifikat::dateien_daneben(kartenordner, algos);
    return std::all_of(daneben.begin(), daneben.end(), datei);
}

// The drive of a card folder as people name it: the folder chosen as the
// destination.
std::string laufwerk_von(const log::Entry& e, const std::string& kartenordner) {
    return ausfall::laufwerksname(bestand::ziel_von(kartenordner, e.folder));
}

// When a save was made: the end of its run, or its start where a run that
// brought it to another drive broke off.
std::string gesichert_am(const log::Entry& e) { return e.finished.empty() ? e.started : e.finished; }

// A card whose copy broke off (zib was quit, the card pulled, a drive
// failed) belongs to the production it was being copied for: the project
// whose card log holds its latest entry, when that entry failed and its card
// folder is still there to resume into, or when it was saved there but a
// drive lacks the card or its proof. A card saved since is told saved; one
// copied for no project any more is asked about as any card.
std::optional<std::string> Job::unterbrochen_in(const Kennung& kennung) const {
    // Every card without files has the same fingerprint: none is another.
    if (kennung.dateien == 0) return std::nullopt;
    std::optional<log::Entry> letzter;
    {
        auto log = app_.log.lock();
        for (auto it = log->entries.rbegin(); it != log->entries.rend(); ++it)
            if (it->fingerprint == kennung.fingerprint && (it->probe.empty() || it->probe == kennung.probe) &&
                !ordner::trim(it->production).empty()) {
                letzter = *it;
                break;
            }
    }
    if (!letzter) return std::nullopt;
    // A save that a drive lacks goes on there as a broken-off copy, or says
    // which drive it waits for.
    if (letzter->status.art == log::Status::Verifiziert) {
        const Lage lage = lage_von(*letzter, karte(), nullptr);
        if (lage.irgendwo && !lage.ganz()) return letzter->production;
        return std::nullopt;
    }
    // A run that broke off while it brought a save to such a drive.
    if (letzter->status.art == log::Status::Fehler && !letzter->ohne_beweis.empty())
        return lage_von(*letzter, karte(), nullptr).irgendwo ? std::optional(letzter->production) : std::nullopt;
    if (letzter->status.art != log::Status::Fehler || !platform::ist_ordner(letzter->dest_a)) return std::nullopt;
    return letzter->production;
}

// A card the card log knows as saved and verified, whole with its proof on
// every drive of that save, is saved: no project needs choosing for it. Its
// latest save names the production and the card; other productions that
// saved it too are named after it. Said on its tile and, as the page shows
// no tiles without a project, as a notice.
Job::Schritt Job::gesichert_ohne_projekt(const Kennung& kennung) {
    if (kennung.dateien == 0) return Schritt::weiter;
    std::vector<log::Entry> kandidaten;
    {
        auto log = app_.log.lock();
        for (auto it = log->entries.rbegin(); it != log->entries.rend(); ++it)
            if (it->fingerprint == kennung.fingerprint && (it->probe.empty() || it->probe == kennung.probe) &&
                it->status.art == log::Status::Verifiziert && haelt_ganze_karte(*it, kennung.dateien) &&
                !ordner::trim(it->production).empty())
                kandidaten.push_back(*it);
    }
    std::optional<log::Entry> letzte;
    std::vector<std::string> auch;
    for (const auto& e : kandidaten) {
        const Lage lage = lage_von(e, karte(), nullptr);
        if (!lage.irgendwo || !lage.ganz()) continue;
        if (!letzte) letzte = e;
        else if (e.production != letzte->production &&
                 std::find(auch.begin(), auch.end(), e.production) == auch.end())
            auch.push_back(e.production);
    }
    if (!letzte) return Schritt::weiter;
    fingerprint_ = kennung.fingerprint;
    probe_ = kennung.probe;
    platform::ereignis("card_id", {{"from", id_}, {"to", fingerprint_}});
    id_ = fingerprint_;
    // Its eject follows the settings, as for a card saved in the open project.
    cfg_ = app_.config.kopie();
    const std::string weitere = auch.empty() ? "" : " · also in " + verbinden(auch, ", ");
    // The notice names the card as its tile does.
    op_ = letzte->operator_;
    card_no_ = letzte->card_no;
    notice(fmt::format("{} is already saved in {} as {} ({}){}", name(), letzte->production, titel(),
                       letzte->finished, weitere),
           Hinweis::routine, titel());
    return schon_gesichert(*letzte, fmt::format("Already saved in {} on {} → {}{}", letzte->production,
                                                letzte->finished, letzte->folder, weitere));
}

// A card saved and verified before is not copied again: said so, handed
// back when the settings ask for it and a backup of that save is still
// there, and let go.
Job::Schritt Job::schon_gesichert(const log::Entry& frueher, const std::string& msg) {
    op_ = frueher.operator_;
    card_no_ = frueher.card_no;
    melden("dupe", msg, 1.0);
    const auto backups = frueher.alle_backups();
    const bool gesichert = std::any_of(backups.begin(), backups.end(),
                                       [](const std::string& b) { return platform::ist_ordner(b); });
    if (cfg_.auswerfen && ist_volume() && gesichert) {
        nachlauf_vermerken("Ejecting " + kachelname());
        nachlauf("dupe", msg, "ejecting the card");
        melden("dupe", auswerfen() ? msg + " · card ejected" : msg, 1.0);
    }
    freigeben();
    return Schritt::halt;
}

// What the card log says of the card: saved before, a copy that broke off,
// or files of it that earlier saves hold.
Job::Schritt Job::fruehere() {
    if (auto s = schon_verifiziert()) return *s;
    if (auto s = abgebrochen_weiter()) return *s;
    if (resume_ || ist_ordner_quelle() || dateien_ == 0) return Schritt::weiter;
    return neue_dateien();
}

bool Job::passt_zur_karte(const log::Entry& e) const {
    return e.production == cfg_.production && e.fingerprint == fingerprint_ && (e.probe.empty() || e.probe == probe_);
}

// Already verified: decided from the card log, where the drives are looked
// at after it, and ejected after that, so no command that reads the log
// waits on a drive or the eject. Every card without files has the same
// fingerprint: none is saved as another, nor is it ever a save of files; a
// copy of it that broke off is tried again where its probe, which covers
// what such a card holds, is the same. Nothing when no save counts.
std::optional<Job::Schritt> Job::schon_verifiziert() {
    std::vector<log::Entry> verifiziert;
    if (dateien_ > 0) {
        auto log = app_.log.lock();
        for (const auto& e : log->entries)
            if (passt_zur_karte(e) && e.status.art == log::Status::Verifiziert && haelt_ganze_karte(e, dateien_))
                verifiziert.push_back(e);
    }
    for (const auto& frueher : verifiziert) {
        const Lage lage = lage_von(frueher, karte(), &cfg_);
        // A save none of whose card folders is left is no copy any more:
        // the card is saved again.
        if (!lage.irgendwo) continue;
        // Saved only where every drive of the save holds every file of the
        // card with its proof: on set, that means the card can be
        // formatted.
        if (!lage.fremd.empty()) return fremder_ordner(frueher, lage);
        if (!lage.getrennt.empty()) return nicht_auf_jedem_laufwerk(frueher, lage);
        if (!lage.nachholen.empty()) {
            nachholen_vormerken(frueher, lage);
            return Schritt::weiter;
        }
        std::string msg = fmt::format("Already saved on {} → {}", frueher.finished, frueher.folder);
        if (!lage.ausgemustert.empty())
            msg += fmt::format(" · {} of that save {} not connected", aufzaehlen(lage.ausgemustert),
                               lage.ausgemustert.size() == 1 ? "is" : "are");
        return schon_gesichert(frueher, msg);
    }
    return std::nullopt;
}

// The save is brought to the card folders that lack the card, files of it
// or its proof, and to the drives the production uses now in place of one
// it no longer does; each of those drives as it was found here.
void Job::nachholen_vormerken(const log::Entry& frueher, const Lage& lage) {
    resume_ = frueher;
    nachholen_ = lage.nachholen;
    neue_ablagen_ = lage.neu;
    ersetzte_ablagen_ = lage.ersetzt;
    ausgemustert_ = lage.ausgemustert;
    for (const auto& k : nachholen_) {
        if (grund(k)) continue;
        const log::Ablage* a = nullptr;
        for (const auto& x : frueher.ablagen)
            if (fs::path(x.ordner) == k) a = &x;
        if (auto g = platform::grund_von(bestand::ziel_von(k, frueher.folder), a ? a->kennung : std::string()))
            laufwerke_.push_back(std::move(*g));
    }
}

// The card's last copy that failed: resumed into its folders, or tried
// again under its number where it left none. Nothing unless that ended the
// job.
std::optional<Job::Schritt> Job::abgebrochen_weiter() {
    {
        auto log = app_.log.lock();
        for (auto it = log->entries.rbegin(); it != log->entries.rend(); ++it) {
            if (!passt_zur_karte(*it) || it->status.art != log::Status::Fehler) continue;
            // A folder where an attempt that left none would have put its
            // own is someone else's: never resumed into.
            if (it->ohne_ordner) versuch_ = *it;
            else if (platform::ist_ordner(it->dest_a)) resume_ = *it;
            // A run that was bringing a saved card to drives that lacked it
            // or its proof resumes wherever the save is still there.
            else if (!it->ohne_beweis.empty()) resume_ = *it;
            break;
        }
    }
    // Its save stands: it goes on as any save that a drive lacks, never as a
    // copy of the card over the copies of that save.
    if (resume_ && !resume_->ohne_beweis.empty()) {
        const Lage lage = lage_von(*resume_, karte(), &cfg_);
        if (lage.irgendwo && !lage.fremd.empty()) return fremder_ordner(*resume_, lage);
        if (lage.irgendwo && !lage.getrennt.empty()) return nicht_auf_jedem_laufwerk(*resume_, lage);
        if (lage.irgendwo && !lage.nachholen.empty()) {
            nachholen_vormerken(log::Entry(*resume_), lage);
        } else if (lage.irgendwo && lage.ganz()) {
            // Every drive holds the save whole with its proof by now (the
            // backup sync brought it): the save stands, verified.
            log::Entry e = *resume_;
            e.status = {log::Status::Verifiziert, ""};
            e.ohne_beweis.clear();
            if (e.finished.empty()) e.finished = e.started;
            const log::Entry alt_eintrag = *resume_;
            resume_.reset();
            eintrag_schreiben(app_, &alt_eintrag, e);
            return schon_gesichert(e, fmt::format("Already saved on {} → {}", e.finished, e.folder));
        } else {
            resume_.reset();
        }
    }
    return std::nullopt;
}

// Files of the card that verified card folders of the production hold: all
// of them, and the card is saved; some, and the user chooses what to save.
Job::Schritt Job::neue_dateien() {
    std::vector<log::Entry> eintraege;
    {
        auto log = app_.log.lock();
        for (const auto& e : log->entries)
            if (e.production == cfg_.production && e.status.art == log::Status::Verifiziert) eintraege.push_back(e);
    }
    auto saves_von = [](const std::vector<log::Entry>& es) {
        std::vector<offload::Sicherung> saves;
        for (const auto& e : es) {
            offload::Sicherung s{label_von(e.folder), {fs::path(e.dest_a)}};
            for (auto& b : e.alle_backups()) s.ordner.emplace_back(b);
            saves.push_back(std::move(s));
        }
        return saves;
    };
    const auto dazu = quelle::versteckte_gelistete(quellbaum_);
    const auto alle_saves = offload::schon_gesichert(source_, saves_von(eintraege), dazu);
    if (alle_saves.labels.empty()) return Schritt::weiter;
    // Files count as saved only in saves whose every drive holds each of
    // them: a save not whole on every drive is named beside the new files.
    offload::Gesichert gesichert;
    std::vector<std::string> nicht_ganz;
    offload::PfadMenge offen;
    for (std::size_t i = 0; i < alle_saves.welche.size(); ++i) {
        const log::Entry& e = eintraege[alle_saves.welche[i]];
        const auto& pfade = alle_saves.je[i];
        std::vector<bestand::Datei> teil;
        for (const auto& d : karte())
            if (pfade.contains(d.rel)) teil.push_back(d);
        if (lage_von(e, teil, &cfg_).ganz()) {
            gesichert.pfade.insert(pfade.begin(), pfade.end());
            gesichert.labels.push_back(alle_saves.labels[i]);
        } else {
            nicht_ganz.push_back(alle_saves.labels[i]);
            offen.insert(pfade.begin(), pfade.end());
        }
    }
    if (gesichert.labels.empty()) return Schritt::weiter;
    for (const auto& p : gesichert.pfade) offen.erase(p);
    const auto dateien = offload::card_files(source_, dazu);
    const std::size_t alle = dateien.size();
    const std::size_t neu = alle > gesichert.pfade.size() ? alle - gesichert.pfade.size() : 0;
    const std::string labels = verbinden(gesichert.labels, ", ");
    if (neu == 0) {
        melden("dupe", "Already saved in " + labels, 1.0);
        freigeben();
        return Schritt::halt;
    }
    // What is new, and what of a save that is not on every drive.
    std::string was = anzahl(neu - offen.size(), "new file", "new files");
    if (!offen.empty()) {
        const std::string teil = fmt::format("{} of {}, which {} not on every drive", anzahl(offen.size(), "file", "files"),
                                             verbinden(nicht_ganz, ", "), nicht_ganz.size() == 1 ? "is" : "are");
        was = neu == offen.size() ? teil : was + " and " + teil;
    }
    std::optional<bool> wahl;
    {
        auto f = kartenjobs(app_).fortsetzungen.lock();
        if (auto it = f->find(source_); it != f->end()) {
            wahl = it->second;
            f->erase(it);
        }
    }
    if (!wahl) {
        frage_merken(app_, source_, Frage::fortsetzung, fingerprint_);
        melden("decide", fmt::format("{} – already saved in {}", was, labels), 0);
        mitteilen(app_, "Card already saved",
                  fmt::format("{} on {} – choose what to save", anzahl(neu, "new file", "new files"), name()));
        platform::ereignis("fortsetzung", {{"volume", platform::display(source_)},
                                           {"label", name()},
                                           {"frueher", gesichert.labels},
                                           {"neu", neu},
                                           {"neue_clips", clips::neue_clips(source_, dateien, gesichert.pfade)},
                                           {"alle", alle}});
        return Schritt::halt;
    }
    if (*wahl) {
        neue_clips_ = clips::neue_clips(source_, dateien, gesichert.pfade) > 0;
        skip_ = std::move(gesichert.pfade);
        fortsetzung_labels_ = std::move(gesichert.labels);
    }
    return Schritt::weiter;
}

// A saved card that a drive of its save is missing from is not "already
// saved": where that drive is not here, the card says which it is and waits
// to be inserted again once it is; the card is not handed back.
Job::Schritt Job::nicht_auf_jedem_laufwerk(const log::Entry& frueher, const Lage& lage) {
    op_ = frueher.operator_;
    card_no_ = frueher.card_no;
    const bool eins = lage.getrennt.size() == 1;
    const std::string msg = fmt::format("Saved on {} → {}, but {} {} not connected – connect {}, then insert the "
                                        "card again",
                                        gesichert_am(frueher), frueher.folder, aufzaehlen(lage.getrennt),
                                        eins ? "is" : "are", eins ? "it" : "them");
    melden("error", msg, 0);
    // The save stands; what to do is the person's: a warning, with the card's
    // name.
    notice(msg, Hinweis::warnung, titel());
    mitteilen(app_, titel() + " is not on every drive", msg);
    freigeben();
    return Schritt::halt;
}

// A folder at the save's place on a drive that holds another card's
// history is not this card's copy, and nothing of this card is written into
// it: the card says which drive, and is not handed back.
Job::Schritt Job::fremder_ordner(const log::Entry& frueher, const Lage& lage) {
    op_ = frueher.operator_;
    card_no_ = frueher.card_no;
    const std::string msg =
        fmt::format("Saved on {} → {}, but that folder on {} is not this card's copy – nothing was copied there. "
                    "Move it aside, then insert the card again",
                    gesichert_am(frueher), frueher.folder, aufzaehlen(lage.fremd));
    melden("error", msg, 0);
    notice(msg, Hinweis::warnung, titel());
    mitteilen(app_, titel() + " is not on every drive", msg);
    freigeben();
    return Schritt::halt;
}

}  // namespace zib::kartenjob
