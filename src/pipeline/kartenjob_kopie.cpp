#include "pipeline/kartenjob.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "offload/mhl.h"
#include "pipeline/sollstand.h"
#include "platform/errors.h"
#include "platform/volumes.h"
#include "platform/walk.h"
#include "state/ausfall.h"
#include "state/worte.h"

namespace zib::kartenjob {

namespace fs = std::filesystem;

// Whether the copy's hashes agree with what a history recorded for the file:
// one recorded kind the copy computed, with the same value, is enough.
bool passt(const mhl::Historie& h, std::size_t i, const mhl::Eintrag& e) {
    for (auto sorte : mhl::alle_sorten) {
        auto soll = h.wert(i, sorte);
        if (!soll) continue;
        if (sorte == mhl::Sorte::xxh3) {
            if (*soll == hex16(e.xxh3)) return true;
            continue;
        }
        for (const auto& [algo, text] : e.hashes)
            if (algo == *mhl::sorte_algo(sorte) && text == *soll) return true;
    }
    return false;
}

namespace {

struct SourceCheck {
    std::optional<std::string> fehler;
    std::uint64_t nicht_gelistet = 0;
};

// The copy against the histories an added folder carries: every file a
// history names must be there with a matching hash, checked against the
// nearest history that names it, and every folder a history names must be
// a folder of the source.
SourceCheck quelle_pruefen(const fs::path& source, const mhl::Baum& baum, const offload::Stats& stats,
                           const offload::PfadMenge& skip) {
    SourceCheck r;
    std::unordered_map<std::string_view, const mhl::Eintrag*> kopiert;
    for (const auto& e : stats.entries) kopiert.emplace(e.path, &e);
    std::vector<std::string> items;
    for (std::size_t z = 0; z < baum.zweige().size(); ++z) {
        const auto& h = baum.zweige()[z].historie;
        // A history above others may only refer to theirs; one that lists
        // nothing at all and holds none is no hash list.
        bool traegt_andere = false;
        for (std::size_t u = 0; u < baum.zweige().size() && !traegt_andere; ++u)
            traegt_andere = baum.eltern(u) == z;
        if (h.size() == 0 && h.ordner().empty() && !traegt_andere) {
            r.fehler = "Existing ASC MHL unreadable: " + platform::display(h.erste_generation()) + ": no hashes";
            return r;
        }
        for (std::size_t i = 0; i < h.size(); ++i) {
            const std::string pfad = baum.voll(z, h.pfad(i));
            // Files the user chose not to copy again are not this copy's to
            // prove.
            if (!skip.empty() && skip.contains(fs::path(pfad))) continue;
            // A history further down that names the file has the say.
            if (auto zu = baum.zustaendig(pfad); zu && zu->first != z) continue;
            auto it = kopiert.find(pfad);
            if (it == kopiert.end()) {
                items.push_back("missing: " + mhl::lesbar(pfad));
            } else if (!passt(h, i, *it->second)) {
                items.push_back("differs: " + mhl::lesbar(pfad));
            }
        }
        if (skip.empty()) {
            for (const auto& o : h.ordner()) {
                const std::string pfad = baum.voll(z, o);
                if (!quelle::pfad_zulaessig(pfad) || !ist_eigener_ordner(source / pfad))
                    items.push_back("missing: " + mhl::lesbar(pfad) + "/");
            }
        }
        if (!items.empty()) {
            std::vector<std::string> erste(items.begin(), items.begin() + std::min<std::size_t>(3, items.size()));
            std::string text = "Source doesn't match its ASC MHL – " + verbinden(erste, ", ");
            if (items.size() > 3) text += fmt::format(" (+{} more)", zahl(items.size() - 3));
            r.fehler = text;
            return r;
        }
    }
    for (const auto& e : stats.entries)
        if (baum.heimat(e.path) && quelle::nicht_gelistet(e.path, baum)) ++r.nicht_gelistet;
    return r;
}

// A copy that took none of the source's files: what the source holds all
// the same, below it and not left out by the rules for hidden entries and
// the card's own hash lists, and neither already saved. Whatever kept those
// out of the copy (links and special files are never copied), the card is
// not saved: the sentence that says so, or nothing when there is nothing.
std::optional<std::string> nichts_kopiert(const fs::path& source, const offload::PfadMenge& skip) {
    std::uint64_t gezaehlt = 0;
    bool nur_besondere = true;  // links, pipes, devices: no regular file among them
    std::vector<std::string> namen;
    platform::WalkCallbacks cb;
    cb.filter = [](const platform::WalkEntry& e) {
        return offload::auf_karte(e) ? platform::Weiter::ja : platform::Weiter::auslassen;
    };
    cb.entry = [&](const platform::WalkEntry& e) {
        if (e.depth == 0 || e.is_dir()) return platform::Weiter::ja;
        auto rel = offload::unter(e.path, source);
        if (rel && skip.contains(*rel)) return platform::Weiter::ja;
        ++gezaehlt;
        nur_besondere = nur_besondere && !e.is_file();
        if (namen.size() < 3) namen.push_back(mhl::lesbar(rel ? offload::rel_text(*rel) : platform::display(e.path)));
        return platform::Weiter::ja;
    };
    // In name order, so the names shown are the first of the card.
    platform::walk(source, {.sort_by_name = true}, cb);
    if (gezaehlt == 0) return std::nullopt;
    std::string liste = verbinden(namen, ", ");
    if (gezaehlt > namen.size()) liste += fmt::format(" (+{} more)", zahl(gezaehlt - namen.size()));
    const std::string name = laufwerk::name(source);
    if (nur_besondere)
        return fmt::format("Nothing could be copied – {} holds only links or special files, which zib does not "
                           "copy: {}",
                           name, liste);
    return fmt::format("Nothing could be copied – {} holds {} the copy left out: {}", name,
                       anzahl(gezaehlt, "file", "files"), liste);
}

}  // namespace

// Copies and proves the card on its drives, one card at a time: the copy
// lock is held from before "copying" until the copy and the check against
// the source's own histories are done.
void Job::kopieren() {
    laeuft_eintragen();
    const std::optional<unsigned> karten_mount = eigener_mount();

    std::optional<std::string> fehler;
    // The guard lives outside the try: whatever fails while the lock is
    // held is caught before the guard goes, since leaving the lock by an
    // exception would mark it damaged, and zib would count a copy as running
    // until it ends.
    std::optional<Geschuetzt<std::monostate>::Zugriff> sperre;
    try {
        wunsch_.emplace(app_);
        // A lock left damaged by a card that failed is taken like a free one.
        if (auto frei = kartenjobs(app_).kopiersperre.versuchen_trotzdem()) sperre.emplace(std::move(*frei));
        if (!sperre) {
            melden("queued", "Waiting for the card before …", 0);
            sperre.emplace(kartenjobs(app_).kopiersperre.lock_trotzdem());
        }
        fehler = kopie_laufen();
        // Read back whole, but from a drive that is gone by now: no proof
        // can go there, and the card is not saved on it.
        if (!fehler && stats_)
            if (auto weg = nicht_mehr_da(ziele()); !weg.empty()) {
                stats_.reset();
                fehler = getrennt_satz(weg);
            }
    } catch (...) {
        stats_.reset();
        fehler = fmt::format("Stopped by an error: {} – {} to resume", abbruch_grund(std::current_exception()),
                             nochmal());
    }
    // The copy is over, but the card is not yet proven: it keeps zib from
    // ending until its final entry is written.
    if (wunsch_) wunsch_->kopie_vorbei();
    sperre.reset();
    entry_.finished = now();
    if (fehler) kopie_gescheitert(*fehler, karten_mount);
}

// The log entry that marks the card as running.
void Job::laeuft_eintragen() {
    eintrag_anlegen();
    entry_.status = {log::Status::Laeuft, ""};
    // Bringing a saved card's proof: an end before it leaves the drives to
    // bring it to, and the card keeps what its hand-offs found, which of its
    // copies were read only through the cache and its kinds of checksums.
    if (!nachholen_.empty()) {
        for (const auto& k : nachholen_) entry_.ohne_beweis.push_back(platform::display(k));
        entry_.clips = resume_->clips;
        entry_.ueber_cache = resume_->ueber_cache;
        entry_.pruefsummen = resume_->pruefsummen;
        // A drive whose proof stands keeps the generation it got then.
        for (auto& a : entry_.ablagen)
            if (auto* vorher = resume_->ablage(a.ordner);
                vorher && std::find(nachholen_.begin(), nachholen_.end(), fs::path(a.ordner)) == nachholen_.end())
                std::tie(a.generation, a.c4) = std::tie(vorher->generation, vorher->c4);
    }
    laeuft_geschrieben_ = true;
    if (nachholen_.empty() || resume_->status.art != log::Status::Verifiziert) {
        eintrag_schreiben(app_, alt(), entry_);
        return;
    }
    // A save brought to drives that lack it stays the verified save it is
    // while that runs: a run cut off (zib killed, the machine down) leaves
    // it in the card log as it was, naming the drives it was brought to,
    // which its next insert brings it to again.
    log::Entry bleibt = *resume_;
    for (const auto& k : nachholen_)
        if (!enthalten(bleibt.ohne_beweis, platform::display(k))) bleibt.ohne_beweis.push_back(platform::display(k));
    eintrag_schreiben(app_, alt(), bleibt);
}

// The copy itself, with the copy lock held: what failed, or nothing.
std::optional<std::string> Job::kopie_laufen() {
    const std::string basis = resume_ ? "Resuming – copying and verifying …" : "Copying and verifying …";
    melden("copying", basis, 0);
    const offload::Fortschritt fortschritt = fortschritt_melder(basis);

    std::optional<std::string> fehler;
    quellbaum_lesen();
    if (baumfehler_ && !ist_volume()) {
        fehler = "Existing ASC MHL unreadable: " + *baumfehler_;
    } else if (baumfehler_) {
        // A mounted card is not compared with histories it carries.
        std::fprintf(stderr, "zib: ASC MHL history on %s left aside: %s\n", platform::display(source_).c_str(),
                     baumfehler_->c_str());
    }
    vergleichen_ = !ist_volume() && !quellbaum_.empty();
    // A proof brought to a drive lists the kinds of the card's other proofs.
    auto algos = pruefsumme::ordnen(nachholen_.empty() ? cfg_.weitere() : entry_.pruefsummen);
    if (vergleichen_)
        for (auto a : quelle::noetige_algos(quellbaum_)) algos.push_back(a);
    algos = pruefsumme::ordnen(std::move(algos));
    // A copy of only the new files cannot be complete for the history
    // anyway; every other copy takes what the history lists.
    const offload::PfadMenge dazu =
        skip_.empty() ? quelle::versteckte_gelistete(quellbaum_) : offload::PfadMenge{};
    if (fehler) return fehler;

    const auto ziel = ziele();
    // Before a byte is copied: every drive is still the one the job found.
    if (auto weg = nicht_mehr_da(ziel); !weg.empty()) return getrennt_satz(weg);
    std::vector<std::optional<platform::Grund>> gruende;
    for (const auto& k : ziel) gruende.push_back(grund(k));
    const offload::Optionen kopie{.skip = resume_ ? offload::PfadMenge{} : skip_,
                                  .resume = resume_.has_value(),
                                  .progress = fortschritt,
                                  .dazu = dazu,
                                  .haken = optionen_.haken,
                                  .gruende = gruende};
    auto r = nachholen_.empty()
                 ? offload::offload_intern(source_, ziel.front(), {ziel.begin() + 1, ziel.end()}, algos, kopie)
                 : nachholen_kopieren(algos, kopie);
    return kopie_auswerten(std::move(r), kopie.skip);
}

// The engine's count may dip where a stage counts afresh (a resumed file
// proven by reading it again), but the tile only moves forward. Its last
// figure is never held back by the pace: the tile shows it until the card is
// done, so it must be the whole read-back.
offload::Fortschritt Job::fortschritt_melder(const std::string& basis) {
    using Uhr = std::chrono::steady_clock;
    struct Stand {
        std::mutex m;
        Uhr::time_point start = Uhr::now();
        Uhr::time_point letzte = start - std::chrono::seconds(1);
        std::uint64_t weiteste = 0;
    };
    auto stand = std::make_shared<Stand>();
    return [this, stand, basis](std::uint64_t done, std::uint64_t total) {
        std::lock_guard l(stand->m);
        done = std::max(done, stand->weiteste);
        const bool am_ende = total > 0 && done >= total && stand->weiteste < total;
        stand->weiteste = done;
        auto jetzt = Uhr::now();
        if (!am_ende && jetzt - stand->letzte < std::chrono::milliseconds(150)) return;
        stand->letzte = jetzt;
        double p = static_cast<double>(done) / static_cast<double>(total ? total : 1);
        double t = std::chrono::duration<double>(jetzt - stand->start).count();
        melden("copying", fortschritt_text(done, total, t, basis).value_or(basis), p);
    };
}

// The engine's result against the source's own histories, and never "saved"
// with nothing copied of what the source holds, nor with nothing copied at
// all: what failed, or nothing.
std::optional<std::string> Job::kopie_auswerten(std::expected<offload::Stats, std::string> r,
                                                const offload::PfadMenge& skip) {
    std::optional<std::string> fehler;
    if (!r) {
        fehler = geaendert_ ? seit_der_sicherung_geaendert() : r.error();
    } else if (vergleichen_) {
        auto check = quelle_pruefen(source_, quellbaum_, *r, skip_);
        if (check.fehler) fehler = check.fehler;
        nicht_gelistet_ = check.nicht_gelistet;
    }
    if (r && !fehler && r->files == 0) {
        fehler = nichts_kopiert(source_, skip);
        if (!fehler) fehler = nichts_zu_sichern(source_);
        if (!fehler) fehler = fmt::format("Nothing could be copied from {}", name());
    }
    if (r && !fehler) stats_ = std::move(*r);
    if (stats_) fruehere_lesarten();
    return fehler;
}

void Job::kopie_gescheitert(const std::string& gemeldet, std::optional<unsigned> karten_mount) {
    // A drive that went during the copy: that is what broke it off.
    const auto weg = nicht_mehr_da(ziele());
    const std::string fehler = weg.empty() ? gemeldet : getrennt_satz(weg);
    // Which file broke off is for the card log; on the tile a pulled card is
    // said as what it is, and how to go on, and so is the entry wherever it
    // is shown later.
    const bool entfernt = karte_weg(karten_mount);
    if (!nachholen_.empty() && resume_->status.art == log::Status::Verifiziert) {
        // Bringing the save to a drive failed, not the save: the card log
        // keeps it as it was, with the drives that still lack it.
        entry_ = *resume_;
        eintrag_schreiben(app_, alt(), entry_);
    } else {
        entry_.status = log::Status::fehler(fehler);
        entry_.karte_entfernt = entfernt;
        eintrag_schreiben(app_, alt(), entry_);
    }
    scheitern_melden(entfernt ? std::string(karte_entfernt) : in_worten(fehler), fehler);
    wunsch_.reset();
}

// A save brought to the drives that lack it, one drive after the other, each
// held to what the save recorded: a drive whose copy is good is never written
// over because another needs the card's bytes. The record comes from a drive
// whose proof stands, else from the history a drive kept.
std::expected<offload::Stats, std::string> Job::nachholen_kopieren(const std::vector<pruefsumme::Algo>& algos,
                                                                   const offload::Optionen& kopie) {
    std::vector<fs::path> ordner;
    std::vector<fs::path> alle{main_};
    alle.insert(alle.end(), backups_.begin(), backups_.end());
    for (const auto& k : alle)
        if (std::find(nachholen_.begin(), nachholen_.end(), k) == nachholen_.end()) ordner.push_back(k);
    ordner.insert(ordner.end(), nachholen_.begin(), nachholen_.end());
    std::vector<fs::path> rels;
    for (const auto& f : offload::card_files(source_, kopie.dazu))
        if (auto rel = offload::unter(f, source_)) rels.push_back(std::move(*rel));
    const auto soll = Sollstand::lesen(ordner, rels, resume_->pruefsummen);
    // Without a record of the save, the card cannot be held to what was
    // saved: no drive gets the card's bytes, and the drives whose record
    // could not be read are named.
    if (!soll && std::any_of(nachholen_.begin(), nachholen_.end(), [&](const fs::path& k) { return bringt_dateien(k); }))
        return std::unexpected(ohne_aufzeichnung(ordner));

    // Before a byte reaches any drive, the whole card is held to the record:
    // a card that no longer is what was saved leaves every drive as it was,
    // whichever of its files it is that changed.
    if (soll)
        if (auto f = karte_gegen_aufzeichnung(*soll, algos, kopie)) return std::unexpected(*f);

    std::optional<offload::Stats> gesamt;
    const std::uint64_t n = nachholen_.size();
    for (std::uint64_t i = 0; i < n; ++i) {
        const fs::path& k = nachholen_[i];
        const bool war_da = platform::ist_ordner(k);
        offload::Optionen o = kopie;
        o.progress = [&kopie, i, n, vorher = soll.has_value()](std::uint64_t done, std::uint64_t total) {
            const std::uint64_t stufen = n + (vorher ? 1 : 0);
            if (kopie.progress) kopie.progress((i + stufen - n) * total + done, stufen * total);
        };
        o.gesichert = [this, &soll](const fs::path& rel, const offload::HashErgebnis& karte) {
            // The card's own histories further down are taken as they are.
            if (bestand::in_historie(rel)) return offload::WieGesichert::gleich;
            const auto wie = soll ? soll->vergleichen(rel, karte) : offload::WieGesichert::unbekannt;
            if (wie == offload::WieGesichert::anders && !geaendert_) geaendert_ = rel;
            return wie;
        };
        // Where the drive keeps those histories, it keeps the generations
        // zib added there: they are not written over with the card's.
        for (const auto& d : karte())
            if (bestand::in_historie(d.rel))
                if (auto sb = platform::lstatus(k / d.rel); sb && sb->art == platform::Art::datei) o.skip.insert(d.rel);
        o.gruende = {grund(k)};
        o.zweifel_rat = neu_sichern_rat();
        auto r = offload::offload_intern(source_, k, {}, algos, o);
        if (!r) return r;
        if (!r->neu_kopiert.empty()) erneuert_.push_back({k, war_da, std::move(r->neu_kopiert)});
        // A folder the run made anew is recorded on its drive as the others;
        // one on a drive the production took over at the save's place is
        // that drive's now.
        const bool ersetzt =
            std::find(ersetzte_ablagen_.begin(), ersetzte_ablagen_.end(), k) != ersetzte_ablagen_.end();
        if (ersetzt) std::erase_if(entry_.ablagen, [&](const log::Ablage& a) { return a.ordner == platform::display(k); });
        if ((!war_da || ersetzt) && !entry_.ablage(platform::display(k)))
            if (auto a = log::ablage_von(k)) entry_.ablagen.push_back(std::move(*a));
        if (!gesamt) {
            gesamt = std::move(*r);
        } else {
            for (auto& u : r->ueber_cache) gesamt->ueber_cache.push_back(std::move(u));
        }
    }
    return std::move(*gesamt);
}

bool Job::bringt_dateien(const fs::path& k) const {
    if (!platform::ist_ordner(k)) return true;
    return std::any_of(karte().begin(), karte().end(), [&](const bestand::Datei& d) {
        auto sb = platform::lstatus(k / d.rel);
        return !sb || sb->art != platform::Art::datei || sb->groesse != d.groesse;
    });
}

// Every file of the card read once and compared with what the save
// recorded: the first that differs, or that no record names while a drive
// lacks it, refuses the whole run. What refused it, or nothing.
std::optional<std::string> Job::karte_gegen_aufzeichnung(const Sollstand& soll,
                                                         const std::vector<pruefsumme::Algo>& algos,
                                                         const offload::Optionen& kopie) {
    std::uint64_t summe = 0, gelesen = 0;
    for (const auto& d : karte()) summe += d.groesse;
    const std::uint64_t total = summe * (nachholen_.size() + 1);
    for (const auto& d : karte()) {
        if (bestand::in_historie(d.rel)) continue;
        const fs::path quelle = source_ / d.rel;
        auto h = offload::hash_gezaehlt(quelle, algos);
        if (!h) return platform::display(quelle) + ": " + h.error();
        gelesen += d.groesse;
        if (kopie.progress) kopie.progress(gelesen, total ? total : 1);
        const auto wie = soll.vergleichen(d.rel, *h);
        if (wie == offload::WieGesichert::anders) {
            geaendert_ = d.rel;
            return "changed since it was saved";
        }
        const bool fehlt = std::any_of(nachholen_.begin(), nachholen_.end(), [&](const fs::path& k) {
            auto sb = platform::lstatus(k / d.rel);
            return !sb || sb->art != platform::Art::datei || sb->groesse != d.groesse;
        });
        if (wie == offload::WieGesichert::unbekannt && fehlt)
            return fmt::format("{} is in no record of the save – nothing was copied from the card",
                               platform::display(quelle));
    }
    return std::nullopt;
}

std::string Job::ohne_aufzeichnung(const std::vector<fs::path>& ordner) const {
    std::vector<std::string> unlesbar, ziele;
    for (const auto& k : ordner) {
        const std::string n = laufwerk_von(*resume_, platform::display(k));
        const bool ziel =
            std::find(nachholen_.begin(), nachholen_.end(), k) != nachholen_.end() && bringt_dateien(k);
        if (ziel && !enthalten(ziele, n)) ziele.push_back(n);
        if (platform::ist_ordner(k) && !enthalten(unlesbar, n)) unlesbar.push_back(n);
    }
    const std::string wo = unlesbar.empty() ? std::string("any drive") : aufzaehlen(unlesbar);
    return fmt::format("What was saved on {} cannot be read on {} (no whole ASC MHL history, no checksum list) – "
                       "nothing was copied to {}, as the card cannot be held to the save. {}",
                       gesichert_am(*resume_), wo, aufzaehlen(ziele), neu_sichern_rat());
}

// Where nothing tells what the save holds, the way out that loses nothing:
// the save's card folders set aside, the card is saved anew.
std::string Job::neu_sichern_rat() const {
    std::vector<std::string> laufwerke;
    std::vector<std::string> ordner{resume_->dest_a};
    for (const auto& b : resume_->alle_backups()) ordner.push_back(b);
    for (const auto& k : ordner)
        if (platform::ist_ordner(k))
            if (auto n = laufwerk_von(*resume_, k); !enthalten(laufwerke, n)) laufwerke.push_back(n);
    if (laufwerke.empty()) return "Check the drives";
    return fmt::format("To save the card anew, move {} on {} aside, then {}", label_von(resume_->folder),
                       aufzaehlen(laufwerke), nochmal());
}

// The card is no longer what was saved: said with the file, the save and the
// drives that stay without it.
std::string Job::seit_der_sicherung_geaendert() const {
    std::vector<std::string> laufwerke;
    for (const auto& k : nachholen_) laufwerke.push_back(laufwerk_von(*resume_, platform::display(k)));
    return fmt::format("{} changed on the card since it was saved on {} – nothing was copied over the saved "
                       "copies, and {} {} no proof of the save. Check the card and the reader",
                       mhl::lesbar(geaendert_->native()), gesichert_am(*resume_), aufzaehlen(laufwerke),
                       laufwerke.size() == 1 ? "has" : "have");
}

// The histories the source carries, read once for the whole job: they say
// which hidden files the copy takes, and what an added folder is compared
// with.
void Job::quellbaum_lesen() {
    if (baum_gelesen_) return;
    baum_gelesen_ = true;
    if (auto baum = mhl::baum_lesen(source_, ist_volume())) quellbaum_ = std::move(*baum);
    else baumfehler_ = baum.error();
}

std::optional<platform::Grund> Job::grund(const fs::path& kartenordner) const {
    const platform::Grund* tiefster = nullptr;
    // Without a trailing "/", which the settings may carry.
    auto normal = [](const fs::path& p) {
        fs::path n = p.lexically_normal();
        return n.has_filename() || n == n.root_path() ? n : n.parent_path();
    };
    for (const auto& g : laufwerke_) {
        const auto rel = normal(kartenordner).lexically_relative(normal(g.ordner));
        if (rel.empty() || *rel.begin() == "..") continue;
        if (!tiefster || g.ordner.native().size() > tiefster->ordner.native().size()) tiefster = &g;
    }
    return tiefster ? std::optional(*tiefster) : std::nullopt;
}

std::vector<std::string> Job::nicht_mehr_da(const std::vector<fs::path>& kartenordner) const {
    std::vector<std::string> weg;
    for (const auto& k : kartenordner) {
        // A folder on no drive the job found is not said to be gone.
        const auto g = grund(k);
        if (!g || platform::noch_da(*g)) continue;
        const std::string name = ausfall::laufwerksname(g->ordner);
        if (!enthalten(weg, name)) weg.push_back(name);
    }
    return weg;
}

std::string Job::getrennt_satz(const std::vector<std::string>& weg) const {
    const bool eins = weg.size() == 1;
    return fmt::format("{} {} not connected – nothing more was written there. Connect {}, then {}",
                       aufzaehlen(weg), eins ? "is" : "are", eins ? "it" : "them", nochmal());
}

std::vector<fs::path> Job::ziele() const {
    if (!nachholen_.empty()) return nachholen_;
    std::vector<fs::path> alle{main_};
    alle.insert(alle.end(), backups_.begin(), backups_.end());
    return alle;
}

std::optional<unsigned> Job::eigener_mount() const {
    if (!ist_volume()) return std::nullopt;
    auto m = platform::mount_von(source_);
    std::error_code ec;
    const fs::path echt = fs::weakly_canonical(source_, ec);
    if (!m || ec || m->punkt != echt) return std::nullopt;
    return m->id;
}

bool Job::karte_weg(std::optional<unsigned> mount) const {
    if (!mount) return false;
    // A pulled card's reads fail before the system has let go of its
    // volume: a moment is given for that.
    for (int i = 0;; ++i) {
        auto m = platform::mount_von(source_);
        if (!m || m->id != *mount) return true;
        if (i == 10) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// A drive this run did not read back keeps what the earlier save knew of
// it: a copy read only through the system's cache stays unproven.
void Job::fruehere_lesarten() {
    if (nachholen_.empty()) return;
    for (const auto& u : resume_->ueber_cache)
        if (std::find(nachholen_.begin(), nachholen_.end(), fs::path(u.ordner)) == nachholen_.end())
            stats_->ueber_cache.push_back({fs::path(u.ordner), {}, u.grund});
}

void Job::scheitern_melden(const std::string& gesagt, const std::string& roh) {
    melden("error", gesagt, 0);
    notice(gesagt, Hinweis::warnung, titel());
    mitteilen(app_, titel() + " failed", gesagt);
    if (gesagt != roh) std::fprintf(stderr, "zib: %s failed: %s\n", titel().c_str(), roh.c_str());
}

std::string Job::in_worten(const std::string& fehler) const {
    std::vector<fs::path> alle{main_};
    alle.insert(alle.end(), backups_.begin(), backups_.end());
    std::vector<ausfall::Ablage> ablagen;
    for (const auto& k : alle) ablagen.push_back(ausfall::ablage(k, folder_));
    // As the card log's entry is said later, which knows no more of the
    // source than whether it is a folder without a card number.
    return ausfall::in_worten(fehler, ablagen, {.ordner = ist_ordner_quelle()});
}

}  // namespace zib::kartenjob
