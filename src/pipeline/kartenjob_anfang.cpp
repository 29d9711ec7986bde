#include "pipeline/kartenjob.h"

#include <xxhash.h>

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "offload/mhl.h"
#include "platform/walk.h"
#include "state/ausfall.h"
#include "state/worte.h"

namespace zib {

namespace fs = std::filesystem;

namespace kartenjob {
using nlohmann::json;

// A source that holds nothing a copy takes: below it only folders, hidden
// entries and the card's own hash lists. The sentence that says so, naming
// the hidden entries that hold a file; nothing when the source holds more,
// or could not be read whole (the copy then tells what it finds). Whether a
// history of the source lists files is the caller's to ask.
std::optional<std::string> nichts_zu_sichern(const fs::path& source) {
    bool mehr = false;
    std::uint64_t gezaehlt = 0;
    std::vector<std::string> namen;
    // Whether a hidden entry holds a file: it is one, or one lies below it.
    auto haelt_datei = [](const platform::WalkEntry& e) {
        if (!e.is_dir()) return true;
        platform::WalkCallbacks cb;
        bool gefunden = false;
        cb.entry = [&](const platform::WalkEntry& u) {
            gefunden = !u.is_dir();
            return gefunden ? platform::Weiter::stopp : platform::Weiter::ja;
        };
        // What cannot be read may hold anything.
        cb.error = [&](const platform::WalkError&) {
            gefunden = true;
            return platform::Weiter::stopp;
        };
        platform::walk(e.path, {}, cb);
        return gefunden;
    };
    platform::WalkCallbacks cb;
    cb.filter = [&](const platform::WalkEntry& e) {
        if (e.depth == 0) return platform::Weiter::ja;
        if (offload::auf_karte(e)) {
            if (e.is_dir()) return platform::Weiter::ja;
            mehr = true;
            return platform::Weiter::stopp;
        }
        if (!(e.depth == 1 && e.name() == "ascmhl") && haelt_datei(e)) {
            ++gezaehlt;
            auto rel = offload::unter(e.path, source);
            if (namen.size() < 3)
                namen.push_back(mhl::lesbar(rel ? offload::rel_text(*rel) : platform::display(e.path)));
        }
        return platform::Weiter::auslassen;
    };
    cb.error = [&](const platform::WalkError&) {
        mehr = true;
        return platform::Weiter::stopp;
    };
    // In name order, so the names shown are the first of the card.
    platform::walk(source, {.sort_by_name = true}, cb);
    if (mehr) return std::nullopt;
    const std::string name = laufwerk::name(source);
    if (gezaehlt == 0) return fmt::format("Nothing to save – {} is empty", name);
    std::string liste = verbinden(namen, ", ");
    if (gezaehlt > namen.size()) liste += fmt::format(" (+{} more)", zahl(gezaehlt - namen.size()));
    return fmt::format("Nothing to save – {} holds only hidden files, which zib does not copy: {}", name, liste);
}

Job::Schritt Job::projekt_da() {
    // A card pulled before anything of it was saved goes without a word of
    // its own: the watcher tells that it was removed. One pulled while a
    // question about it was open is told on the tile that asked (see
    // identitaet).
    if (ist_volume() && !platform::ist_ordner(source_) && !kartenjobs(app_).antworten.lock()->contains(source_))
        return gezogen();
    bool offen = *app_.projekt_offen.lock();
    if (!offen) return ohne_projekt();
    bool bestaetigt = *app_.bestaetigt.lock();
    // A card whose copy broke off belongs to the production it was being
    // copied for, whether the open project's settings are confirmed or not:
    // it resumes there, and never goes into another production unasked.
    std::optional<std::string> zurueck;
    if (platform::ist_ordner(source_)) {
        // The tile answers at once; a card of many files takes a while to
        // be known.
        if (bestaetigt) {
            melden("reading", "Reading card …", 0);
            lesen_gemeldet_ = true;
        }
        kennung_ = kennung();
        zurueck = unterbrochen_in(*kennung_);
    }
    const std::string offenes = app_.config.lock()->production;
    if (zurueck && *zurueck != offenes) return anderswo_unterbrochen(*zurueck, offenes);
    if (bestaetigt) return Schritt::weiter;
    // It waits to resume in the open project, or, new, for its settings.
    const bool hier = zurueck.has_value();
    {
        auto& jobs = kartenjobs(app_);
        auto wartende = jobs.wartende.lock();
        wartende->insert(source_);
        jobs.projektfragen.lock()->erase(source_);
    }
    // The tile names the card that waits to resume, whose error from the
    // card log the page then no longer shows beside it.
    emit_card(id_, source_, op_, card_no_, "choose",
              hier ? fmt::format("Waits to resume in {} – confirm the project settings", *zurueck)
                   : std::string("Waiting – confirm the project settings"),
              0, hier ? kennung_->fingerprint : std::string());
    return Schritt::halt;
}

// Its copy broke off in another production than the open one: it waits,
// naming its own, and the page asks whether to switch there, where it
// resumes. It is none of the cards asked which project they belong to:
// the answer for those does not move it, and every project command looks
// at it again.
Job::Schritt Job::anderswo_unterbrochen(const std::string& projekt, const std::string& offenes) {
    {
        auto& jobs = kartenjobs(app_);
        auto wartende = jobs.wartende.lock();
        wartende->insert(source_);
        jobs.projektfragen.lock()->erase(source_);
    }
    emit_card(id_, source_, op_, card_no_, "choose",
              fmt::format("Its copy stopped in {} – switch to {} to resume it", projekt, projekt), 0,
              kennung_ ? kennung_->fingerprint : std::string());
    platform::ereignis("projekt_waehlen", {{"volume", platform::display(source_)},
                                           {"label", name()},
                                           {"projekt", projekt},
                                           {"offen", offenes}});
    return Schritt::halt;
}

// A card pulled before anything of it was saved is no error to mend: its
// tile and any question of it go, and the watcher tells it removed.
Job::Schritt Job::gezogen() {
    kartenjobs(app_).fortsetzungen.lock()->erase(source_);
    platform::ereignis("karte_weg", {{"volume", platform::display(source_)}});
    freigeben();
    return Schritt::halt;
}

// Without an open project the card log says where a card belongs when it
// can: a card whose copy broke off names its project to the page, which
// opens it for that card; a card saved and verified before is told saved.
// Any other card is asked which project it belongs to.
Job::Schritt Job::ohne_projekt() {
    std::optional<std::string> projekt;
    if (platform::ist_ordner(source_)) {
        // A card with nothing to save belongs to no project.
        if (etwas_zu_sichern(true) == Schritt::halt) return Schritt::halt;
        const auto k = kennung();
        projekt = unterbrochen_in(k);
        if (!projekt && gesichert_ohne_projekt(k) == Schritt::halt) return Schritt::halt;
    }
    {
        auto& jobs = kartenjobs(app_);
        auto wartende = jobs.wartende.lock();
        wartende->insert(source_);
        jobs.projektfragen.lock()->insert(source_);
    }
    melden("choose", "Choose a project for this card", 0);
    json frage = {{"volume", platform::display(source_)}, {"label", name()}};
    if (projekt) frage["projekt"] = *projekt;
    platform::ereignis("projekt_waehlen", frage);
    return Schritt::halt;
}

Job::Schritt Job::einstellungen_gut() {
    cfg_ = app_.config.kopie();
    auto grund = cfg_.validate();
    if (!grund) {
        // The drives as they are now, found to be the ones picked: nothing
        // is written to a drive that is no longer there.
        laufwerke_.clear();
        std::vector<fs::path> ziele{cfg_.dest_a};
        ziele.insert(ziele.end(), cfg_.backups.begin(), cfg_.backups.end());
        for (const auto& z : ziele) {
            const auto gemerkt = cfg_.kennungen.find(platform::display(z));
            if (auto g = platform::grund_von(z, gemerkt == cfg_.kennungen.end() ? std::string() : gemerkt->second))
                laufwerke_.push_back(std::move(*g));
        }
        return Schritt::weiter;
    }
    auto fehlt = [](const fs::path& p) { return !p.empty() && !platform::ist_ordner(p); };
    bool laufwerk_fehlt = fehlt(cfg_.dest_a) ||
                          std::any_of(cfg_.backups.begin(), cfg_.backups.end(), fehlt) ||
                          !cfg_.nicht_verbunden().empty();
    bool fremd = !laufwerk_fehlt && !cfg_.fremde_platten().empty();
    if (!laufwerk_fehlt && !fremd) {
        melden("error", "Settings: " + *grund, 0);
        freigeben();
        return Schritt::halt;
    }
    kartenjobs(app_).wartende_laufwerk.lock()->insert(source_);
    const char* hinweis = laufwerk_fehlt
                              ? "Connect the drive; the card starts by itself."
                              : "The card starts by itself once the right drive is connected or you "
                                "choose Use this drive.";
    // The settings name the destination by its path, where a card names
    // the drive as people know it.
    std::string warum = *grund;
    std::vector<fs::path> ziele{cfg_.dest_a};
    ziele.insert(ziele.end(), cfg_.backups.begin(), cfg_.backups.end());
    for (const auto& z : ziele)
        if (const std::string pfad = platform::display(z); !pfad.empty() && warum.starts_with(pfad + " ")) {
            warum = ausfall::laufwerksname(z) + warum.substr(pfad.size());
            break;
        }
    melden("error", fmt::format("Waiting – {}. {}", warum, hinweis), 0);
    mitteilen(app_, laufwerk_fehlt ? "Drive missing" : "Wrong drive", fmt::format("{} waits: {}", name(), warum));
    freigeben();
    return Schritt::halt;
}

Job::Schritt Job::ueberlappung_pruefen() {
    if (ist_volume()) return Schritt::weiter;
    auto kanonisch = [](const fs::path& p) {
        std::error_code ec;
        auto k = fs::canonical(p, ec);
        return ec ? p : k;
    };
    fs::path q = kanonisch(source_);
    std::vector<fs::path> roots{cfg_.root_a()};
    for (auto& r : cfg_.roots_b()) roots.push_back(r);
    for (const auto& root : roots) {
        fs::path k = kanonisch(root);
        if (offload::unter(k, q) || offload::unter(q, k)) {
            melden("error", "This folder overlaps with the production folder " + platform::display(root), 0);
            freigeben();
            return Schritt::halt;
        }
    }
    return Schritt::weiter;
}

// A card that holds nothing to save is said as such before it is numbered
// or gets a folder, and before it is known by its fingerprint, which every
// card without files shares: it is no save, nor the same card as any other.
// Where a history of the source lists files, the copy and the check against
// it tell what is missing.
Job::Schritt Job::etwas_zu_sichern(bool ohne_projekt) {
    // An answer given for a card that held files: whether this is still
    // that card is for its identity to say.
    if (kartenjobs(app_).antworten.lock()->contains(source_) || !platform::ist_ordner(source_))
        return Schritt::weiter;
    const auto satz = nichts_zu_sichern(source_);
    if (!satz) return Schritt::weiter;
    quellbaum_lesen();
    if (baumfehler_) return Schritt::weiter;
    for (const auto& z : quellbaum_.zweige())
        if (z.historie.size() > 0) return Schritt::weiter;
    melden("error", *satz, 0);
    // Without a project the page shows no tiles: a notice says it there.
    if (ohne_projekt) notice(*satz, Hinweis::routine, name());
    mitteilen(app_, name() + " not saved", *satz);
    freigeben();
    return Schritt::halt;
}

// The card's identity, over the hidden files its histories list too, which
// the copy takes.
Kennung Job::kennung() {
    quellbaum_lesen();
    return kennung_von(source_, quelle::versteckte_gelistete(quellbaum_));
}

Job::Schritt Job::identitaet() {
    // An answer holds for the card it was given for: a card pulled while
    // its question was open must not be saved as an empty card, nor another
    // card in its place with the answer meant for the first.
    const auto gefragt = antwort_nehmen(app_, source_);
    const bool da = platform::ist_ordner(source_);
    if (da) {
        auto k = kennung_ ? std::move(*kennung_) : kennung();
        kennung_.reset();
        fingerprint_ = std::move(k.fingerprint);
        probe_ = std::move(k.probe);
        dateien_ = k.dateien;
    }
    if (!da && !gefragt && ist_volume()) return gezogen();
    if (!da || (gefragt && *gefragt != fingerprint_)) {
        if (gefragt) {
            // Told on the tile that asked.
            platform::ereignis("card_id", {{"from", id_}, {"to", *gefragt}});
            id_ = *gefragt;
        }
        kartenjobs(app_).fortsetzungen.lock()->erase(source_);
        melden("error",
               gefragt ? fmt::format("{} was removed or changed before you answered – {}", name(), nochmal())
                       : fmt::format("{} is no longer there – {}", name(), nochmal()),
               0);
        freigeben();
        return Schritt::halt;
    }
    platform::ereignis("card_id", {{"from", id_}, {"to", fingerprint_}});
    (*kartenjobs(app_).gesehene_karten.lock())[fingerprint_] = {source_, art_};
    id_ = fingerprint_;
    return Schritt::weiter;
}

Job::Schritt Job::geraet() {
    if (resume_) {
        device_ = {"", resume_->device, false};
        op_ = resume_->operator_;
        return Schritt::weiter;
    }
    if (ist_ordner_quelle()) {
        device_ = {"", "Folder", false};
        op_ = quelle::ordnername(name());
        return Schritt::weiter;
    }
    device_ = detect::identify_device(source_);
    std::optional<std::string> gefunden;
    {
        auto reg = app_.registry.lock();
        reg->labels[device_.kennung] = device_.label;
        if (auto it = reg->operators.find(device_.kennung); it != reg->operators.end())
            gefunden = it->second;
    }
    if (gefunden) {
        // Said and filed alike; a name kept from before that leaves nothing
        // to file cards under is asked for again.
        op_ = ordner::bedienername(*gefunden);
        if (!op_.empty()) return Schritt::weiter;
    }
    frage_merken(app_, source_, Frage::name, fingerprint_);
    melden("unknown", device_.label, 0);
    std::string frage = cfg_.benennung == config::Benennung::Camera ? "what should it be called?"
                        : device_.audio ? "who records sound with it?"
                                        : "who shoots with it?";
    mitteilen(app_, device_.audio ? "New audio recorder" : "New camera",
              fmt::format("{} – {}", device_.label, frage));
    platform::ereignis("unknown_camera", {{"id", fingerprint_},
                                          {"volume", platform::display(source_)},
                                          {"key", device_.kennung},
                                          {"label", device_.label},
                                          {"audio", device_.audio}});
    return Schritt::halt;
}

}  // namespace kartenjob

namespace {

void le64(XXH3_state_t* st, std::uint64_t v) {
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    XXH3_64bits_update(st, b, 8);
}

}  // namespace

using kartenjob::hex16;

Kennung kennung_von(const fs::path& source, const offload::PfadMenge& dazu) {
    const auto dateien = offload::card_files(source, dazu);
    XXH3_state_t* st = XXH3_createState();
    XXH3_64bits_reset(st);
    for (const auto& f : dateien) {
        auto rel = offload::unter(f, source);
        std::string text = rel ? offload::rel_text(*rel) : platform::display(f);
        XXH3_64bits_update(st, text.data(), text.size());
        auto sb = platform::status(f);
        le64(st, sb ? sb->groesse : 0);
    }
    Kennung k;
    k.fingerprint = hex16(XXH3_64bits_digest(st));
    XXH3_64bits_reset(st);
    for (const auto& f : dateien) le64(st, offload::probe_datei(f));
    // Every card of no file the copy takes has the fingerprint of nothing:
    // what it holds instead (links, special files, histories, hidden
    // entries) tells one such card from another, so that none takes over
    // another's failed attempt and number.
    if (dateien.empty()) {
        platform::WalkCallbacks cb;
        cb.entry = [&](const platform::WalkEntry& e) {
            if (e.depth == 0) return platform::Weiter::ja;
            auto rel = offload::unter(e.path, source);
            const std::string text = rel ? rel->native() : e.path.native();
            XXH3_64bits_update(st, text.data(), text.size() + 1);
            le64(st, static_cast<std::uint64_t>(e.art));
            if (auto sb = platform::lstatus(e.path)) le64(st, sb->groesse);
            if (e.art == platform::Art::link) {
                std::error_code ec;
                const std::string ziel = fs::read_symlink(e.path, ec).native();
                XXH3_64bits_update(st, ziel.data(), ziel.size() + 1);
            }
            return platform::Weiter::ja;
        };
        platform::walk(source, {.sort_by_name = true}, cb);
    }
    k.probe = hex16(XXH3_64bits_digest(st));
    XXH3_freeState(st);
    k.dateien = dateien.size();
    return k;
}

std::pair<std::string, std::string> kennung_und_probe(const fs::path& source) {
    // A mounted card's own history is not taken over, so the hidden files
    // it lists are not copied either.
    offload::PfadMenge dazu;
    if (auto baum = mhl::baum_lesen(source, true)) dazu = quelle::versteckte_gelistete(*baum);
    auto k = kennung_von(source, dazu);
    return {std::move(k.fingerprint), std::move(k.probe)};
}

}  // namespace zib
