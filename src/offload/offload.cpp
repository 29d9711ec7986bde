#include "offload/offload.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fmt/format.h>
#include <set>
#include <thread>

#include "offload/hashwerk.h"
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
};

// One target's writer: takes chunks from its queue and writes them, lets the
// kernel write behind without filling the page cache, and flushes the file
// to the medium at the end.
struct Schreiber {
    fs::path ziel;
    platform::Datei datei;
    Warteschlange<ChunkPtr> queue{queue_tiefe};
    std::thread thread;
    std::optional<std::string> fehler;
    std::function<void()> im_writer;  // a test's hook, before each chunk
    bool crashed = false;

    std::optional<std::string> starten() {
        return thread_starten(thread, [this] {
            try {
                arbeiten();
            } catch (...) {
                crashed = true;
            }
            queue.empfaenger_schliessen();
            datei.close();
        });
    }

    void arbeiten() {
        const int fd = datei.fd();
        std::uint64_t off = 0, vorher = 0;
        std::size_t vorher_len = 0;
        bool erstes = true;
        while (auto c = queue.empfangen()) {
            if (im_writer) im_writer();
            auto b = (*c)->bytes();
            if (int e = platform::schreiben_voll(fd, b)) {
                fehler = platform::path_error(ziel, e);
                return;
            }
            // Start writing this chunk out now; wait for the one before and
            // drop it from memory, so the read-back finds nothing cached and a
            // long clip never floods the page cache.
            platform::hinausschreiben(fd, off, b.size());
            if (!erstes) platform::hinaus_und_vergessen(fd, vorher, vorher_len);
            erstes = false;
            vorher = off;
            vorher_len = b.size();
            off += b.size();
        }
        if (int e = platform::full_fsync(fd)) {
            fehler = platform::path_error(ziel, e);
            return;
        }
        platform::drop_cache(fd);
    }
};

// All threads of one file: every writer and the hash lanes. Whatever way the
// copy of the file ends, nothing of it outlives this scope.
struct Dateikopie {
    std::vector<std::unique_ptr<Schreiber>> schreiber;
    std::optional<Hashwerk> hasher;

    ~Dateikopie() {
        for (auto& s : schreiber) s->queue.sender_schliessen();
        for (auto& s : schreiber)
            if (s->thread.joinable()) s->thread.join();
        // Hashwerk joins its lanes when destroyed.
    }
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

// Why the read-back of a destination came through the system's cache rather
// than from its disk; none when it came from the disk. Run right before each
// read-back, so that nothing the copy left in memory answers it.
std::optional<std::string> vom_medium_lesen(const platform::Rueckleseweg& weg) {
    using Art = platform::Rueckleseweg::Art;
    switch (weg.art) {
        case Art::direkt: return std::nullopt;
        case Art::geraet:
            if (auto r = platform::geraetecache_leeren(weg.geraet); !r)
                return fmt::format("{} file system, and zib could not empty the cache of {}: {}", weg.typ,
                                   platform::display(weg.geraet), r.error().grund);
            return std::nullopt;
        case Art::cache:
            return fmt::format("{} file system, whose program may answer from a cache zib cannot empty",
                               weg.typ);
    }
    return std::nullopt;
}

struct Lauf {
    std::vector<fs::path> ziele;  // destination folders, main first
    std::vector<Algo> algos;
    bool resume;
    const Fortschritt& progress;
    const Testhaken& haken;
    std::uint64_t done = 0, total = 0;
    std::set<fs::path> zu_sichern;  // folders whose new names must reach the medium
    std::vector<std::optional<platform::Rueckleseweg>> wege;  // per destination, found at its first read-back
    std::vector<UeberCache> ueber_cache;

    void vor_rueckleseweg() {
        wege.resize(ziele.size());
        for (std::size_t j = 0; j < ziele.size(); ++j) {
            if (!wege[j]) wege[j] = platform::rueckleseweg(naechster_vorhandener(ziele[j]));
            auto grund = vom_medium_lesen(*wege[j]);
            if (!grund) continue;
            bool schon = std::any_of(ueber_cache.begin(), ueber_cache.end(),
                                     [&](const UeberCache& u) { return u.ziel == ziele[j]; });
            if (!schon) ueber_cache.push_back(UeberCache{ziele[j], wege[j]->laufwerk, std::move(*grund)});
        }
    }

    void melden() {
        if (progress) progress(done, total);
    }

    std::expected<void, std::string> ordner_anlegen(const fs::path& ziel) {
        fs::path parent = ziel.parent_path();
        zu_sichern.insert(parent);
        if (platform::existiert(parent)) return {};
        // Every folder created gets its own parent flushed too.
        for (fs::path p = parent; !p.empty() && !platform::existiert(p); p = p.parent_path()) {
            zu_sichern.insert(p.parent_path());
            if (p == p.parent_path()) break;
        }
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return std::unexpected(platform::path_error(ziel, ec.value()));
        return {};
    }

    std::expected<HashErgebnis, std::string> kopieren(const Datei& d,
                                                      const std::vector<fs::path>& targets) {
        Dateikopie k;
        std::optional<std::string> fehler;
        for (const auto& t : targets) {
            if (auto r = ordner_anlegen(t); !r) {
                fehler = r.error();
                break;
            }
            auto datei = platform::anlegen(t, resume ? platform::Anlegen::ersetzen : platform::Anlegen::neu);
            if (!datei) {
                fehler = datei.error().text();
                break;
            }
            auto s = std::make_unique<Schreiber>();
            s->ziel = t;
            s->im_writer = haken.im_writer;
            s->datei = std::move(*datei);
            if ((fehler = s->starten())) break;
            k.schreiber.push_back(std::move(s));
        }
        if (fehler) return std::unexpected(*fehler);

        k.hasher.emplace(algos, true, haken.im_hasher);
        if (auto& f = k.hasher->startfehler()) return std::unexpected(*f);

        auto geoeffnet = platform::oeffnen(d.quelle);
        if (!geoeffnet) return std::unexpected(geoeffnet.error().text());
        platform::Datei src = std::move(*geoeffnet);
        platform::der_reihe_nach(src.fd());
        auto stand = platform::dateistand(src.fd());
        if (!stand) return std::unexpected(platform::path_error(d.quelle, stand.error()));

        std::optional<std::string> lesefehler;
        std::optional<std::string> veraendert;
        std::uint64_t gelesen = 0;
        for (;;) {
            if (haken.im_leser) haken.im_leser(gelesen);
            auto chunk = std::make_shared<Chunk>();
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
            chunk->len = *n;
            ChunkPtr geteilt = std::move(chunk);
            bool weg = false;
            for (auto& s : k.schreiber)
                if (!s->queue.senden(geteilt)) {
                    weg = true;
                    break;
                }
            if (weg || !k.hasher->senden(geteilt)) break;
            done += *n;
            melden();
        }
        src.close();

        for (auto& s : k.schreiber) s->queue.sender_schliessen();
        std::optional<std::string> ergebnis_fehler;
        for (auto& s : k.schreiber) {
            s->thread.join();
            if (!ergebnis_fehler && s->crashed) ergebnis_fehler = "Writer thread crashed";
            if (!ergebnis_fehler && s->fehler) ergebnis_fehler = s->fehler;
        }
        if (ergebnis_fehler) return std::unexpected(*ergebnis_fehler);
        if (lesefehler) return std::unexpected(*lesefehler);
        auto ergebnis = k.hasher->fertig();
        // A size that changed has the more telling sentence, given by the caller.
        if (ergebnis && veraendert && ergebnis->bytes == d.gelistet) return std::unexpected(*veraendert);
        return ergebnis;
    }

    // The read-back must see exactly what the copy hashed.
    std::expected<void, std::string> vergleichen(const std::vector<fs::path>& targets,
                                                 const HashErgebnis& soll, std::uint64_t size) {
        vor_rueckleseweg();
        std::atomic<std::uint64_t> zaehler{0};
        auto results = parallel_hashen(targets, zaehler, algos, progress, done, total);
        for (std::size_t i = 0; i < targets.size(); ++i) {
            const auto& r = results[i];
            if (!r) return std::unexpected(platform::display(targets[i]) + ": " + r.error());
            if (r->xxh3 != soll.xxh3)
                return std::unexpected("Checksum mismatch: " + platform::display(targets[i]));
            for (std::size_t j = 0; j < soll.hashes.size(); ++j) {
                if (j >= r->hashes.size() || r->hashes[j] != soll.hashes[j])
                    return std::unexpected(std::string(pruefsumme::anzeige(soll.hashes[j].first)) +
                                           " mismatch: " + platform::display(targets[i]));
            }
        }
        // One step for all copies: the poll during the read-back may already
        // have shown most of these bytes, and progress must not step back.
        done += size * targets.size();
        melden();
        return {};
    }

    // Resume: a file whose copies all have the source's size is proven by
    // reading the source and every copy, and only copied when that fails.
    std::optional<HashErgebnis> bestaetigen(const Datei& d, const std::vector<fs::path>& targets,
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
        const auto& q = *results[0];
        for (std::size_t i = 1; i < results.size(); ++i) {
            const auto& r = results[i];
            if (!r || r->xxh3 != q.xxh3 || r->hashes != q.hashes) return std::nullopt;
        }
        return q;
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
    for (auto& q : gefunden) {
        auto rel = unter(q, source);
        if (!rel) continue;
        if (!skip.empty() && skip.contains(*rel)) continue;
        std::uint64_t g = groesse(q).value_or(0);
        stats.bytes += g;
        dateien.push_back(Datei{std::move(q), std::move(*rel), g});
    }
    stats.files = dateien.size();

    Lauf lauf{{dest_a}, algos, resume, optionen.progress, optionen.haken};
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

    lauf.total = (D + 1) * stats.bytes;
    auto sichern = [&] {
        for (const auto& o : lauf.zu_sichern) (void)platform::fsync_dir(o);
    };

    for (const auto& d : dateien) {
        std::vector<fs::path> targets;
        for (const auto& ziel : lauf.ziele) targets.push_back(ziel / d.rel);

        std::optional<HashErgebnis> ergebnis;
        bool alle_da = resume && std::all_of(lauf.ziele.begin(), lauf.ziele.end(),
                                             [&](const fs::path& z) { return vollstaendig(d, z); });
        if (alle_da) {
            std::string fehler;
            ergebnis = lauf.bestaetigen(d, targets, fehler);
            if (!fehler.empty()) {
                sichern();
                return std::unexpected(fehler);
            }
            if (ergebnis) {
                if (ergebnis->bytes != d.gelistet) {
                    sichern();
                    return std::unexpected(groesse_geaendert(d, ergebnis->bytes));
                }
                lauf.done += (D + 1) * ergebnis->bytes;
                lauf.melden();
            }
        }
        if (!ergebnis) {
            auto kopie = lauf.kopieren(d, targets);
            if (!kopie) {
                sichern();
                return std::unexpected(kopie.error());
            }
            if (kopie->bytes != d.gelistet) {
                sichern();
                return std::unexpected(groesse_geaendert(d, kopie->bytes));
            }
            if (optionen.haken.vor_pruefung) optionen.haken.vor_pruefung(d.quelle.native());
            if (auto r = lauf.vergleichen(targets, *kopie, kopie->bytes); !r) {
                sichern();
                return std::unexpected(r.error());
            }
            ergebnis = std::move(kopie).value();
        }
        stats.entries.push_back(mhl::Eintrag{d.rel.native(), std::move(ergebnis->hashes),
                                             ergebnis->bytes, ergebnis->xxh3,
                                             geaendert(d.quelle)});
    }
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

std::expected<void, std::string> auswerfen(const fs::path& volume) {
    return auswerfen(volume, platform::AuswurfWerkzeug{});
}

std::expected<void, std::string> auswerfen(const fs::path& volume,
                                           const platform::AuswurfWerkzeug& werkzeug) {
    std::string letzter;
    for (int n = 1; n <= 6; ++n) {
        if (n > 1) std::this_thread::sleep_for(werkzeug.pause);
        auto r = platform::auswerfen_einmal(volume, werkzeug);
        if (r) return {};
        if (r.error().nicht_startbar) return std::unexpected(r.error().text);
        letzter = r.error().text;
        std::fprintf(stderr, "Auswerfen %s (Versuch %d): %s\n", platform::display(volume).c_str(), n,
                     letzter.c_str());
        if (!platform::existiert(volume)) return {};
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
