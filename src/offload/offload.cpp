#include "offload/offload.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <map>
#include <fmt/format.h>
#include <set>
#include <thread>

#include "offload/hashwerk.h"
#include "offload/kartenkopie.h"
#include "offload/pufferpool.h"
#include "platform/datei.h"
#include "platform/errors.h"
#include "platform/volumes.h"
#include "platform/walk.h"

namespace zib::offload {

namespace fs = std::filesystem;
using pruefsumme::Algo;

namespace {

std::optional<std::uint64_t> groesse(const fs::path& p) {
    auto s = platform::status(p);
    if (!s) return std::nullopt;
    return s->groesse;
}

std::chrono::sys_time<std::chrono::nanoseconds> geaendert(const fs::path& p) {
    auto s = platform::status(p);
    if (!s) return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    return s->geaendert;
}

fs::path naechster_vorhandener(const fs::path& p) {
    fs::path cur = p;
    while (!platform::existiert(cur)) {
        fs::path parent = cur.parent_path();
        if (parent.empty() || parent == cur) break;
        cur = parent;
    }
    return cur;
}

// The space a file at the target holds now, which a resume gets back when it
// truncates the file to write it anew: its allocated blocks, whatever its
// size says.
std::uint64_t zurueck_beim_ersetzen(const fs::path& ziel) {
    auto s = platform::status(ziel);
    if (!s || s->art != platform::Art::datei) return 0;
    return s->belegt;
}

// Free and needed space can round to the same text; the shortfall then
// tells the user why the card did not fit.
std::string zu_wenig_platz(const fs::path& wo, std::uint64_t frei, std::uint64_t noetig) {
    const std::string f = human(frei), n = human(noetig);
    if (f != n) return fmt::format("Not enough space on {} ({} free, {} needed)", platform::display(wo), f, n);
    return fmt::format("Not enough space on {} ({} free, {} needed – {} short)", platform::display(wo), f, n,
                       human(noetig - frei));
}

struct Datei {
    fs::path quelle;
    fs::path rel;
    std::uint64_t gelistet = 0;  // size at listing; what the copy must find
    // On a file system whose times cannot show a rewrite: read again after
    // its copy, and counted in the progress total for that.
    bool nochmal = false;
};

std::string waehrend_kopie_geaendert(const Datei& d, std::string_view wie) {
    return fmt::format("{} changed while it was copied ({}) – check the card, then try again",
                       platform::display(d.quelle), wie);
}

std::string groesse_geaendert(const Datei& d, std::uint64_t gelesen) {
    return waehrend_kopie_geaendert(
        d, fmt::format("{} bytes listed, {} bytes read", d.gelistet, gelesen));
}

// A source rewritten in place while it is read keeps its size, and its copy
// would be part old, part new: what was read counts only when the file's
// identity and times are the same at the end of the read as at its start.
std::optional<std::string> quelle_unveraendert(const Datei& d, int fd,
                                               const platform::Dateistand& vorher) {
    auto nachher = platform::dateistand(fd);
    if (!nachher) return platform::path_error(d.quelle, nachher.error());
    if (*nachher != vorher) return waehrend_kopie_geaendert(d, "it was written to while zib read it");
    return std::nullopt;
}

// Whether the file's times could miss a rewrite from the moment its read
// began: then only reading it again after its copy proves it stayed as it
// was read. What cannot be asked is taken as doubtful.
bool nochmal_lesen(const Datei& d, int fd, const platform::Dateistand& stand,
                   std::chrono::system_clock::time_point beginn) {
    if (d.nochmal) return true;
    auto raster = platform::zeitraster(fd);
    return !raster || platform::schreiben_womoeglich_unsichtbar(*raster, stand, beginn);
}

// A file of the card that is not what the save recorded: the card changed
// after it was saved, and its bytes are no copy of that save.
std::string seit_sicherung_geaendert(const Datei& d) {
    return fmt::format("{} changed since the card was saved – nothing was copied over the saved copies",
                       platform::display(d.quelle));
}

// A file of the card that nothing the save recorded names: whether the card
// still holds what was saved cannot be told, so it is not brought.
std::string nicht_aufgezeichnet(const Datei& d) {
    return fmt::format("{} is in no record of the save – nothing was copied from the card",
                       platform::display(d.quelle));
}

// A copy that differs from the card where no record of the save tells which
// of the two holds what was saved.
std::string nicht_zu_entscheiden(const Datei& d, const std::vector<fs::path>& targets, const std::string& rat) {
    std::string kopien;
    for (const auto& t : targets) kopien += (kopien.empty() ? "" : ", ") + platform::display(t);
    return fmt::format("The card's {} differs from its copy {}, and nothing the save recorded tells which of "
                       "them changed – nothing was copied over it. {}",
                       platform::display(d.rel), kopien, rat.empty() ? "Check the card and the drive" : rat);
}

struct Lauf {
    std::vector<fs::path> ziele;  // destination folders, main first
    std::vector<Algo> algos;
    bool resume;
    const Fortschritt& progress;
    const Testhaken& haken;
    const std::function<WieGesichert(const fs::path&, const HashErgebnis&)>& gesichert;
    const std::vector<std::optional<platform::Grund>>& gruende;
    std::uint64_t done = 0, total = 0;
    // What this run wrote on the drives: files it created or wrote anew,
    // folders it made. A run refused because the card is not what was saved
    // takes them back, so that the drives hold what they held before it.
    std::vector<fs::path> geschrieben;
    std::vector<fs::path> gemacht;
    bool verweigert = false;

    std::string verweigern(std::string warum) {
        verweigert = true;
        return warum;
    }

    // Innermost first; a folder that holds anything else stays.
    void zuruecknehmen() {
        for (auto it = geschrieben.rbegin(); it != geschrieben.rend(); ++it) (void)platform::loeschen(*it);
        for (auto it = gemacht.rbegin(); it != gemacht.rend(); ++it) (void)platform::leeren_ordner_entfernen(*it);
        for (const auto& z : ziele) {
            (void)platform::fsync_dir(z);
            (void)platform::fsync_dir(z.parent_path());
        }
    }

    const platform::Grund* grund(std::size_t j) const {
        return j < gruende.size() && gruende[j] ? &*gruende[j] : nullptr;
    }
    std::set<fs::path> zu_sichern;  // folders whose new names must reach the medium
    std::vector<std::optional<platform::Rueckleseweg>> wege;  // per destination, found at its first read-back
    std::vector<UeberCache> ueber_cache;

    // The card's threads, started with its first copy and its first
    // read-back; they end with the run.
    Pufferpool pool;
    std::vector<std::unique_ptr<Schreiber>> schreiber;  // per destination
    std::unique_ptr<Hashwerk> hasher;
    std::atomic<std::uint64_t> rueck{0};  // bytes read back so far, on every destination
    std::vector<std::unique_ptr<Rueckleser>> leser;  // per destination
    std::unique_ptr<Rueckleser> quellleser;  // the source's second read, where it needs one

    // Copied and flushed files whose read-back runs while the next file is
    // copied, oldest first; at most `rueckblick` of them, a batch.
    struct Offen {
        const Datei* datei;
        HashErgebnis soll;
        std::vector<fs::path> targets;
        std::uint64_t nummer = 0;  // in copy order, as the writers count files
        bool nochmal = false;      // the source is read again from the card
    };
    std::deque<Offen> offen;
    static constexpr std::size_t rueckblick = 64;

    // Copied files not yet flushed, in copy order: flushed together once
    // there are `stapel_dateien` of them or `stapel_bytes` in them, then
    // read back.
    std::vector<Offen> stapel;

    // Small files ahead of the copy are asked from the card early: one
    // after another each would cost the card's latency, asked together the
    // reader serves them side by side. Files larger than a chunk have
    // their own read-ahead.
    std::size_t vorgemerkt = 0;       // files up to here were asked for
    std::uint64_t voraus_bytes = 0;   // asked for and not yet copied
    static constexpr std::size_t voraus_dateien = 64;
    static constexpr std::uint64_t voraus_hoechstens = 64ull << 20;
    static bool klein(const Datei& d) { return d.gelistet <= chunk_groesse; }
    void vorauslesen(const std::vector<Datei>& dateien, std::size_t jetzt) {
        if (jetzt < vorgemerkt && klein(dateien[jetzt])) voraus_bytes -= dateien[jetzt].gelistet;
        vorgemerkt = std::max(vorgemerkt, jetzt + 1);
        while (vorgemerkt < dateien.size() && vorgemerkt <= jetzt + voraus_dateien) {
            const Datei& d = dateien[vorgemerkt];
            if (klein(d)) {
                if (voraus_bytes + d.gelistet > voraus_hoechstens) break;
                platform::vorauslesen(d.quelle);
                voraus_bytes += d.gelistet;
            }
            ++vorgemerkt;
        }
    }
    std::uint64_t stapel_groesse = 0;
    // The last files of the batch whose hashes the hasher still owes: a
    // small file is not waited for, its result is taken with the batch.
    std::size_t ausstehend = 0;
    std::uint64_t kopiert = 0;  // files begun on the writers
    static constexpr std::size_t stapel_dateien = 64;
    static constexpr std::uint64_t stapel_bytes = 64ull << 20;

    bool stapel_voll() const {
        // A test that breaks a copy between its flush and its read-back
        // needs that point before the next file is copied.
        return stapel.size() >= stapel_dateien || stapel_groesse >= stapel_bytes ||
               static_cast<bool>(haken.vor_pruefung);
    }

    // A failure and the file it belongs to: with writers and the hasher
    // behind the copy, the failures of several files can be known at once,
    // and the earliest file's counts.
    struct Fehler {
        std::uint64_t nummer;
        std::string text;
    };
    static void frueher(std::optional<Fehler>& erster, std::optional<Fehler> f) {
        if (f && (!erster || f->nummer < erster->nummer)) erster = std::move(f);
    }

    // The hashes the hasher owes for the batch, in copy order; the first
    // failure.
    std::optional<Fehler> hashes_abholen() {
        for (std::size_t i = stapel.size() - ausstehend; i < stapel.size(); ++i) {
            auto e = hasher->abholen();
            if (!e) return Fehler{stapel[i].nummer, e.error()};
            stapel[i].soll = std::move(*e);
        }
        ausstehend = 0;
        return std::nullopt;
    }

    // Waits for the first `n` writers to finish what they were given; the
    // failure of the earliest file, for the same file the first writer's.
    std::optional<Fehler> schreiber_warten(std::size_t n) {
        std::optional<Fehler> erster;
        for (std::size_t j = 0; j < n; ++j)
            if (auto f = schreiber[j]->warten()) frueher(erster, Fehler{schreiber[j]->fehler_bei(), *f});
        return erster;
    }

    // Flushes the batch on every destination at once, then starts its
    // read-back. A flush error is the batch's error.
    std::optional<std::string> stapel_sichern() {
        if (stapel.empty()) return std::nullopt;
        for (auto& s : schreiber) s->sichern();
        auto erster = schreiber_warten(schreiber.size());
        frueher(erster, hashes_abholen());
        if (erster) return erster->text;
        auto dateien = std::move(stapel);
        stapel.clear();
        stapel_groesse = 0;
        for (auto& o : dateien) {
            if (haken.vor_pruefung) haken.vor_pruefung(o.datei->quelle.native());
            if (auto f = rueck_starten(*o.datei, std::move(o.soll), o.targets, o.nochmal)) return f;
        }
        return std::nullopt;
    }

    void vor_rueckleseweg() {
        wege.resize(ziele.size());
        for (std::size_t j = 0; j < ziele.size(); ++j) {
            if (!wege[j]) wege[j] = platform::rueckleseweg(naechster_vorhandener(ziele[j]));
            auto grund = platform::vom_medium_lesen(*wege[j]);
            if (!grund) continue;
            bool schon = std::any_of(ueber_cache.begin(), ueber_cache.end(),
                                     [&](const UeberCache& u) { return u.ziel == ziele[j]; });
            if (!schon) ueber_cache.push_back(UeberCache{ziele[j], wege[j]->laufwerk, std::move(*grund)});
        }
    }

    // Copy and confirmed bytes in `done`, read-back bytes as the readers
    // count them: both only grow.
    void melden() {
        if (progress) progress(done + rueck.load(), total);
    }

    std::expected<void, std::string> ordner_anlegen(const fs::path& ziel, std::size_t j) {
        fs::path parent = ziel.parent_path();
        zu_sichern.insert(parent);
        if (platform::existiert(parent)) return {};
        // Every folder created gets its own parent flushed too.
        for (fs::path p = parent; !p.empty() && !platform::existiert(p); p = p.parent_path()) {
            zu_sichern.insert(p.parent_path());
            if (p == p.parent_path()) break;
        }
        if (const auto* g = grund(j)) {
            auto r = platform::ordner_auf(*g, parent, &gemacht);
            if (!r) return std::unexpected(r.error().text());
            return {};
        }
        std::vector<fs::path> fehlen;
        for (fs::path p = parent; !p.empty() && !platform::existiert(p); p = p.parent_path()) {
            fehlen.push_back(p);
            if (p == p.parent_path()) break;
        }
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return std::unexpected(platform::path_error(ziel, ec.value()));
        gemacht.insert(gemacht.end(), fehlen.rbegin(), fehlen.rend());
        return {};
    }

    // A file begun on a drive that went meanwhile lies elsewhere: taken
    // back at once, and the drive is said to be gone.
    std::optional<std::string> auf_dem_laufwerk(const platform::Datei& datei, const fs::path& t, std::size_t j) {
        const auto* g = grund(j);
        if (!g) return std::nullopt;
        auto sb = platform::status(datei.fd());
        if (sb && sb->geraet == g->geraet) return std::nullopt;
        (void)platform::loeschen(t);
        return platform::Fehler::von(ENODEV, g->ordner).text();
    }

    std::optional<std::string> faeden_starten() {
        if (!schreiber.empty()) return std::nullopt;
        for (std::size_t j = 0; j < ziele.size(); ++j) {
            schreiber.push_back(std::make_unique<Schreiber>(haken.im_writer));
            if (auto f = schreiber.back()->starten()) return f;
        }
        hasher = std::make_unique<Hashwerk>(algos, true, haken.im_hasher);
        return hasher->startfehler();
    }

    // Copies one file to every target while hashing it. The hashes, or
    // nothing when the file was small and went well: then neither the
    // writers nor the hasher are waited for, and the hashes are taken with
    // the batch. A failure of an earlier file of the batch comes first.
    // `nochmal` tells whether the source must be read again after the copy.
    std::expected<std::optional<HashErgebnis>, std::string> kopieren(const Datei& d,
                                                                     const std::vector<fs::path>& targets,
                                                                     bool& nochmal) {
        if (auto f = faeden_starten()) return std::unexpected(*f);
        const std::uint64_t nummer = ++kopiert;
        std::size_t begonnen = 0;
        // Whatever way the copy of the file ends, every target begun is
        // flushed and closed before this returns, and whatever earlier
        // file failed first is the error.
        auto scheitern = [&](std::optional<Fehler> aktuell) -> std::unexpected<std::string> {
            for (std::size_t j = 0; j < begonnen; ++j) schreiber[j]->beenden();
            for (std::size_t j = 0; j < begonnen; ++j) schreiber[j]->sichern();
            auto erster = schreiber_warten(schreiber.size());
            frueher(erster, hashes_abholen());
            frueher(erster, std::move(aktuell));
            return std::unexpected(erster ? erster->text : std::string("Writer thread crashed"));
        };
        // A writer that failed on an earlier file: nothing more is begun.
        for (auto& s : schreiber)
            if (s->gescheitert()) return scheitern(std::nullopt);
        for (std::size_t j = 0; j < targets.size(); ++j) {
            const fs::path& t = targets[j];
            if (auto r = ordner_anlegen(t, j); !r) return scheitern(Fehler{nummer, r.error()});
            auto datei = platform::anlegen(t, resume ? platform::Anlegen::ersetzen : platform::Anlegen::neu);
            if (!datei) return scheitern(Fehler{nummer, datei.error().text()});
            geschrieben.push_back(t);
            if (auto weg = auf_dem_laufwerk(*datei, t, j)) return scheitern(Fehler{nummer, *weg});
            schreiber[begonnen++]->beginnen(std::move(*datei), t);
        }

        auto geoeffnet = platform::oeffnen(d.quelle);
        if (!geoeffnet) return scheitern(Fehler{nummer, geoeffnet.error().text()});
        platform::Datei src = std::move(*geoeffnet);
        platform::der_reihe_nach(src.fd());
        auto stand = platform::dateistand(src.fd());
        if (!stand) return scheitern(Fehler{nummer, platform::path_error(d.quelle, stand.error())});
        nochmal = nochmal_lesen(d, src.fd(), *stand, std::chrono::system_clock::now());

        std::optional<std::string> lesefehler;
        std::optional<std::string> veraendert;
        std::uint64_t gelesen = 0;
        std::size_t chunks = 0;
        bool abgebrochen = false;  // a writer or a hash lane ended
        for (;;) {
            if (haken.im_leser) haken.im_leser(gelesen);
            auto chunk = pool.chunk();
            auto n = platform::lese_voll(src.fd(), {chunk->puffer.data(), chunk->puffer.size()});
            if (!n) {
                lesefehler = platform::path_error(d.quelle, n.error());
                break;
            }
            if (*n == 0) {
                veraendert = quelle_unveraendert(d, src.fd(), *stand);
                break;
            }
            gelesen += *n;
            ++chunks;
            chunk->len = *n;
            ChunkPtr geteilt = std::move(chunk);
            for (auto& s : schreiber)
                if (!s->senden(geteilt)) {
                    abgebrochen = true;
                    break;
                }
            if (abgebrochen || !hasher->senden(geteilt)) {
                abgebrochen = true;
                break;
            }
            done += *n;
            melden();
        }
        src.close();

        if (!abgebrochen && !lesefehler && !veraendert && chunks <= 1 && gelesen == d.gelistet) {
            for (auto& s : schreiber) s->beenden();
            hasher->beenden();
            return std::nullopt;
        }

        // A larger file, or one that went wrong: its writers and its hashes
        // are waited for, the earlier files' hashes first. For the same file
        // a writer's failure comes before the read's, the read's before the
        // hasher's.
        for (auto& s : schreiber) s->beenden();
        std::optional<Fehler> erster = schreiber_warten(schreiber.size());
        frueher(erster, hashes_abholen());
        if (!erster) {
            auto ergebnis = hasher->fertig();
            if (lesefehler) erster = Fehler{nummer, *lesefehler};
            else if (!ergebnis) erster = Fehler{nummer, ergebnis.error()};
            // A size that changed has the more telling sentence, given by the caller.
            else if (veraendert && ergebnis->bytes == d.gelistet) erster = Fehler{nummer, *veraendert};
            else return std::optional<HashErgebnis>(std::move(*ergebnis));
        }
        return std::unexpected(erster->text);
    }

    // Starts reading back a copied and flushed file on every destination;
    // the result is taken later by `aeltester_pruefen`. The error of a
    // reader that could not start names the copy it did not read.
    // With `nochmal` the source is read once more, from the card, beside
    // its copies; its bytes count in the progress where the total planned
    // for them.
    std::optional<std::string> rueck_starten(const Datei& d, HashErgebnis soll,
                                             const std::vector<fs::path>& targets, bool nochmal) {
        vor_rueckleseweg();
        while (leser.size() < targets.size()) {
            auto l = std::make_unique<Rueckleser>(algos, rueck);
            if (auto f = l->starten()) return platform::display(targets[leser.size()]) + ": " + *f;
            leser.push_back(std::move(l));
        }
        if (nochmal && !quellleser) {
            auto l = std::make_unique<Rueckleser>(algos, rueck);
            if (auto f = l->starten()) return platform::display(d.quelle) + ": " + *f;
            quellleser = std::move(l);
        }
        for (std::size_t j = 0; j < targets.size(); ++j) leser[j]->lesen(targets[j]);
        if (nochmal) quellleser->lesen(d.quelle, d.nochmal);
        offen.push_back(Offen{&d, std::move(soll), targets, 0, nochmal});
        return std::nullopt;
    }

    // The source reader holds results only for the files read again, in
    // copy order: the oldest open file's is its first.
    bool aeltester_bereit() {
        if (!offen.empty() && offen.front().nochmal && !quellleser->bereit()) return false;
        return std::all_of(leser.begin(), leser.end(), [](auto& l) { return l->bereit(); });
    }

    // The read-back must see exactly what the copy hashed. Waits for the
    // oldest open file, showing progress meanwhile, and gives its entry.
    std::expected<mhl::Eintrag, std::string> aeltester_pruefen() {
        while (!aeltester_bereit()) {
            melden();
            bool alle = true;
            for (auto& l : leser)
                if (!l->bereit(std::chrono::milliseconds(200))) {
                    alle = false;
                    break;
                }
            if (alle && offen.front().nochmal) quellleser->bereit(std::chrono::milliseconds(200));
        }
        Offen o = std::move(offen.front());
        offen.pop_front();
        std::vector<LeseErgebnis> results;
        for (auto& l : leser) results.push_back(l->abholen());
        // The card's second read is the copy's own proof: what was read
        // while it was being written to matches the file neither before nor
        // after, and its copies would still agree with it.
        if (o.nochmal) {
            auto q = quellleser->abholen();
            if (!q) return std::unexpected(platform::display(o.datei->quelle) + ": " + q.error());
            if (q->xxh3 != o.soll.xxh3 || q->bytes != o.soll.bytes || q->hashes != o.soll.hashes)
                return std::unexpected(waehrend_kopie_geaendert(*o.datei, "it was written to while zib read it"));
        }
        // Copied where a copy was not whole: still only what was saved.
        if (gesichert) {
            const auto wie = gesichert(o.datei->rel, o.soll);
            if (wie == WieGesichert::anders) return std::unexpected(verweigern(seit_sicherung_geaendert(*o.datei)));
            if (wie == WieGesichert::unbekannt) return std::unexpected(verweigern(nicht_aufgezeichnet(*o.datei)));
        }
        for (std::size_t i = 0; i < o.targets.size(); ++i) {
            const auto& r = results[i];
            if (!r) return std::unexpected(platform::display(o.targets[i]) + ": " + r.error());
            if (r->xxh3 != o.soll.xxh3)
                return std::unexpected("Checksum mismatch: " + platform::display(o.targets[i]));
            for (std::size_t j = 0; j < o.soll.hashes.size(); ++j) {
                if (j >= r->hashes.size() || r->hashes[j] != o.soll.hashes[j])
                    return std::unexpected(std::string(pruefsumme::anzeige(o.soll.hashes[j].first)) +
                                           " mismatch: " + platform::display(o.targets[i]));
            }
        }
        melden();
        return mhl::Eintrag{o.datei->rel.native(), std::move(o.soll.hashes), o.soll.bytes, o.soll.xxh3,
                            geaendert(o.datei->quelle)};
    }

    // Takes the results of open files in copy order: every one with `alle`,
    // else those already read and any beyond the look-behind. The first
    // failure is the run's error.
    std::optional<std::string> offene_pruefen(std::vector<mhl::Eintrag>& entries, bool alle) {
        while (!offen.empty() && (alle || offen.size() > rueckblick || aeltester_bereit())) {
            auto e = aeltester_pruefen();
            if (!e) return e.error();
            entries.push_back(std::move(*e));
        }
        return std::nullopt;
    }

    // Resume: a file whose copies all have the source's size is proven by
    // reading the source and every copy, and only copied when that fails.
    // The source's hashes, and whether every copy agreed with them.
    struct Bestaetigt {
        HashErgebnis quelle;
        bool gleich = true;
    };
    std::optional<Bestaetigt> bestaetigen(const Datei& d, const std::vector<fs::path>& targets,
                                          std::string& fehler) {
        std::vector<fs::path> paths{d.quelle};
        paths.insert(paths.end(), targets.begin(), targets.end());
        vor_rueckleseweg();
        std::atomic<std::uint64_t> zaehler{0};
        auto results = parallel_hashen(paths, zaehler, algos, progress, done, total);
        if (!results[0]) {
            fehler = platform::display(d.quelle) + ": " + results[0].error();
            return std::nullopt;
        }
        Bestaetigt b{std::move(*results[0])};
        for (std::size_t i = 1; i < results.size(); ++i) {
            const auto& r = results[i];
            if (!r || r->xxh3 != b.quelle.xxh3 || r->hashes != b.quelle.hashes) b.gleich = false;
        }
        return b;
    }
};

}  // namespace

std::expected<Stats, std::string> offload_intern(const fs::path& source, const fs::path& dest_a,
                                                 const std::vector<fs::path>& backups,
                                                 const std::vector<Algo>& algos, const Optionen& optionen) {
    const PfadMenge& skip = optionen.skip;
    const bool resume = optionen.resume;
    // Listing.
    std::vector<fs::path> gefunden;
    std::optional<platform::WalkError> walk_fehler;
    const Auswahl auswahl(source, optionen.dazu);
    platform::WalkCallbacks cb;
    cb.filter = [&](const platform::WalkEntry& e) {
        return auswahl.betreten(e) ? platform::Weiter::ja : platform::Weiter::auslassen;
    };
    cb.entry = [&](const platform::WalkEntry& e) {
        if (auswahl.nehmen(e)) gefunden.push_back(e.path);
        return platform::Weiter::ja;
    };
    cb.error = [&](const platform::WalkError& e) {
        walk_fehler = e;
        return platform::Weiter::stopp;
    };
    platform::walk(source, {}, cb);
    if (walk_fehler) {
        fs::path wo = walk_fehler->path.empty() ? source : walk_fehler->path;
        return std::unexpected(fmt::format(
            "Couldn't read {} ({}) – check the card and the reader, then try again",
            platform::display(wo), walk_fehler->text));
    }
    std::stable_sort(gefunden.begin(), gefunden.end(), pfad_kleiner);

    std::vector<Datei> dateien;
    Stats stats;
    // Files on a file system whose times cannot show a rewrite are read
    // twice from the card; asked once per file system.
    std::map<std::uint64_t, bool> unsichtbar;
    std::uint64_t nochmal_bytes = 0;
    for (auto& q : gefunden) {
        auto rel = unter(q, source);
        if (!rel) continue;
        if (!skip.empty() && skip.contains(*rel)) continue;
        auto s = platform::status(q);
        std::uint64_t g = s ? s->groesse : 0;
        bool nochmal = false;
        if (s) {
            auto [it, neu] = unsichtbar.try_emplace(s->geraet, false);
            if (neu) {
                auto raster = platform::zeitraster(q);
                it->second = raster && raster->art == platform::Zeitraster::Art::fuse;
            }
            nochmal = it->second;
        }
        stats.bytes += g;
        if (nochmal) nochmal_bytes += g;
        dateien.push_back(Datei{std::move(q), std::move(*rel), g, nochmal});
    }
    stats.files = dateien.size();

    Lauf lauf{{dest_a}, algos, resume, optionen.progress, optionen.haken, optionen.gesichert, optionen.gruende};
    lauf.ziele.insert(lauf.ziele.end(), backups.begin(), backups.end());
    const std::size_t D = lauf.ziele.size();

    auto vollstaendig = [&](const Datei& d, const fs::path& ziel) {
        if (!resume) return false;
        auto a = groesse(d.quelle), b = groesse(ziel / d.rel);
        return a && b && *a == *b;
    };

    // Free space, before anything is written. A resume writes a file that
    // was cut off over what it left, so that part is space it gets back.
    for (const auto& ziel : lauf.ziele) {
        std::uint64_t noetig = 0;
        for (const auto& d : dateien) {
            if (vollstaendig(d, ziel)) continue;
            const std::uint64_t g = groesse(d.quelle).value_or(0);
            const std::uint64_t zurueck = resume ? zurueck_beim_ersetzen(ziel / d.rel) : 0;
            noetig += g > zurueck ? g - zurueck : 0;
        }
        fs::path vorhanden = naechster_vorhandener(ziel);
        auto frei = free_space(vorhanden);
        if (frei && noetig > *frei) return std::unexpected(zu_wenig_platz(vorhanden, *frei, noetig));
    }

    lauf.total = (D + 1) * stats.bytes + nochmal_bytes;
    auto sichern = [&] {
        for (const auto& o : lauf.zu_sichern) (void)platform::fsync_dir(o);
    };

    // A failure ends the run; a file copied earlier whose read-back failed
    // comes first, as it would have without the overlap.
    auto scheitern = [&](std::string fehler) -> std::unexpected<std::string> {
        if (auto frueher = lauf.offene_pruefen(stats.entries, true)) fehler = std::move(*frueher);
        sichern();
        if (lauf.verweigert) lauf.zuruecknehmen();
        return std::unexpected(std::move(fehler));
    };
    // A read-back that failed: the files after it are not looked at.
    auto enden = [&](std::string fehler) -> std::unexpected<std::string> {
        sichern();
        if (lauf.verweigert) lauf.zuruecknehmen();
        return std::unexpected(std::move(fehler));
    };

    for (std::size_t i = 0; i < dateien.size(); ++i) {
        const Datei& d = dateien[i];
        lauf.vorauslesen(dateien, i);
        std::vector<fs::path> targets;
        for (const auto& ziel : lauf.ziele) targets.push_back(ziel / d.rel);

        bool alle_da = resume && std::all_of(lauf.ziele.begin(), lauf.ziele.end(),
                                             [&](const fs::path& z) { return vollstaendig(d, z); });
        if (alle_da) {
            // Entries stay in copy order: what is still being read back
            // comes first.
            if (auto f = lauf.stapel_sichern()) return scheitern(*f);
            if (auto f = lauf.offene_pruefen(stats.entries, true)) return enden(*f);
            std::string fehler;
            auto ergebnis = lauf.bestaetigen(d, targets, fehler);
            if (!fehler.empty()) return scheitern(fehler);
            auto& q = ergebnis->quelle;
            if (q.bytes != d.gelistet) return scheitern(groesse_geaendert(d, q.bytes));
            if (optionen.gesichert) {
                // Nothing is written over a copy before the card is known
                // to hold what was saved.
                const auto wie = optionen.gesichert(d.rel, q);
                if (wie == WieGesichert::anders) return scheitern(lauf.verweigern(seit_sicherung_geaendert(d)));
                if (wie == WieGesichert::unbekannt && !ergebnis->gleich)
                    return scheitern(lauf.verweigern(nicht_zu_entscheiden(d, targets, optionen.zweifel_rat)));
            }
            if (ergebnis->gleich) {
                // Confirmed from a single read of the card: the second read
                // planned for its copy is not needed.
                lauf.done += (D + 1) * q.bytes + (d.nochmal ? d.gelistet : 0);
                lauf.melden();
                stats.entries.push_back(
                    mhl::Eintrag{d.rel.native(), std::move(q.hashes), q.bytes, q.xxh3, geaendert(d.quelle)});
                continue;
            }
        }
        // A save brought to a drive: the card's bytes reach it only once the
        // card is known to hold what the save recorded of the file.
        if (optionen.gesichert) {
            auto q = hash_gezaehlt(d.quelle, lauf.algos);
            if (!q) return scheitern(platform::display(d.quelle) + ": " + q.error());
            const auto wie = optionen.gesichert(d.rel, *q);
            if (wie == WieGesichert::anders) return scheitern(lauf.verweigern(seit_sicherung_geaendert(d)));
            if (wie == WieGesichert::unbekannt) return scheitern(lauf.verweigern(nicht_aufgezeichnet(d)));
        }
        bool nochmal = false;
        auto kopie = lauf.kopieren(d, targets, nochmal);
        if (!kopie) return scheitern(kopie.error());
        if (*kopie && (*kopie)->bytes != d.gelistet) return scheitern(groesse_geaendert(d, (*kopie)->bytes));
        lauf.stapel_groesse += d.gelistet;
        if (resume) stats.neu_kopiert.push_back(d.rel);
        if (!*kopie) ++lauf.ausstehend;
        lauf.stapel.push_back(Lauf::Offen{&d, kopie->value_or(HashErgebnis{}), targets, lauf.kopiert, nochmal});
        if (!lauf.stapel_voll()) continue;
        if (auto f = lauf.stapel_sichern()) return scheitern(*f);
        if (auto f = lauf.offene_pruefen(stats.entries, false)) return enden(*f);
    }
    if (auto f = lauf.stapel_sichern()) return scheitern(*f);
    if (auto f = lauf.offene_pruefen(stats.entries, true)) return enden(*f);
    sichern();
    stats.ueber_cache = std::move(lauf.ueber_cache);
    return stats;
}

std::expected<Stats, std::string> fortsetzen(const fs::path& source, const fs::path& dest_a,
                                             const std::vector<fs::path>& backups,
                                             const std::vector<Algo>& algos,
                                             const Fortschritt& progress, const PfadMenge& dazu) {
    return offload_intern(source, dest_a, backups, algos, {.resume = true, .progress = progress, .dazu = dazu});
}

std::optional<std::uint64_t> free_space(const fs::path& path) { return platform::freier_platz(path); }

std::expected<Auswurf, std::string> auswerfen(const fs::path& volume) {
    return auswerfen(volume, platform::AuswurfWerkzeug{});
}

std::expected<Auswurf, std::string> auswerfen(const fs::path& volume,
                                              const platform::AuswurfWerkzeug& werkzeug) {
    // The tool's own words go to standard error; the user is told in words
    // what kept the card and what to do.
    const auto& haken = werkzeug.haken;
    std::string letzter;
    for (int n = 1; n <= 6; ++n) {
        if (n > 1) std::this_thread::sleep_for(werkzeug.pause);
        if (haken.versuch) haken.versuch();
        auto r = platform::auswerfen_einmal(volume, werkzeug);
        if (r) return Auswurf::ausgeworfen;
        if (haken.fehlgeschlagen) haken.fehlgeschlagen();
        std::fprintf(stderr, "Auswerfen %s (Versuch %d): %s\n", platform::display(volume).c_str(), n,
                     r.error().text.c_str());
        if (r.error().nicht_startbar) return std::unexpected(r.error().satz());
        letzter = r.error().satz();
        // Gone meanwhile, though no attempt ejected it.
        if (!platform::existiert(volume)) return Auswurf::weg;
    }
    return std::unexpected(letzter);
}

std::string human(std::uint64_t bytes) {
    if (bytes < 1000) return fmt::format("{} B", bytes);
    static constexpr const char* units[] = {"KB", "MB", "GB", "TB"};
    double v = static_cast<double>(bytes) / 1000.0;
    int u = 0;
    while (v >= 1000.0 && u < 3) {
        v /= 1000.0;
        ++u;
    }
    return fmt::format("{:.1f} {}", v, units[u]);
}

}  // namespace zib::offload
