#include "pipeline/sync.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "offload/karte.h"
#include "offload/lesen.h"
#include "offload/historie.h"
#include "offload/mhl.h"
#include "offload/offload.h"
#include "offload/ordner.h"
#include "offload/quelle.h"
#include "offload/xxh3.h"
#include "pipeline/zertifikat.h"
#include "platform/ausgang.h"
#include "platform/datei.h"
#include "platform/errors.h"
#include "platform/laufwerk.h"
#include "platform/programmende.h"
#include "platform/sperre.h"
#include "platform/volumes.h"
#include "platform/walk.h"
#include "state/begleiter.h"
#include "state/melden.h"
#include "state/worte.h"

namespace zib::sync {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t block = 8 * 1024 * 1024;

// Removes the temporary file on every way out but a successful rename, so a
// half-written or unproven copy never lingers on a backup; the program's end
// removes it too while it is written.
class TempWeg {
public:
    explicit TempWeg(fs::path p) : pfad_(std::move(p)) {}
    ~TempWeg() {
        if (aktiv_) (void)platform::loeschen(pfad_);
        platform::vorlaeufig_erledigt(pfad_);
    }
    TempWeg(const TempWeg&) = delete;
    TempWeg& operator=(const TempWeg&) = delete;
    void behalten() { aktiv_ = false; }

private:
    fs::path pfad_;
    bool aktiv_ = true;
};

enum class Ausgang { kopiert, vorhanden };

struct Kopie {
    Ausgang ausgang = Ausgang::kopiert;
    std::uint64_t xxh3 = 0;  // of the bytes read back from the backup
};

std::string getrennt(const std::string& label) {
    return fmt::format("{} is not connected – the backup sync wrote nothing more there", label);
}

// The backup a pass writes to: its drive as the pass found it, if known.
struct Ablage {
    const std::optional<platform::Grund>& laufwerk;
    const std::string& label;
};

// Copies one file through its temporary file, proves the copy by reading it
// back from the medium, and only then gives it its name.
// `rueckweg` is the backup's way to its medium, found at its first copy; `ueber_cache`
// gets why a read-back came through the system's cache.
std::expected<Kopie, std::string> kopieren(const fs::path& quelle, const fs::path& ziel, const Ablage& ablage,
                                           std::optional<platform::Rueckleseweg>& rueckweg,
                                           std::optional<std::string>& ueber_cache, const Testhaken& haken) {
    const auto fehler = [](const fs::path& p, int e) {
        return std::unexpected(platform::path_error(p, e));
    };

    if (haken.vor_kopie) haken.vor_kopie(ziel);
    if (ablage.laufwerk) {
        // An unmounted drive leaves its empty mount point on the system
        // disk: folders made there would take the card's files.
        if (auto r = platform::ordner_auf(*ablage.laufwerk, ziel.parent_path()); !r) {
            if (r.error().err == ENODEV) return std::unexpected(getrennt(ablage.label));
            return fehler(ziel, r.error().err);
        }
    } else {
        std::error_code ec;
        fs::create_directories(ziel.parent_path(), ec);
        if (ec) return fehler(ziel, ec.value());
    }

    const fs::path temp = temp_pfad(ziel);
    auto q = platform::oeffnen(quelle);
    if (!q) return std::unexpected(q.error().text());
    if (haken.vor_anlegen) haken.vor_anlegen(temp);
    auto t = platform::vorlaeufig_anlegen(temp, [&] { return platform::anlegen(temp, platform::Anlegen::ersetzen); });
    if (!t) return std::unexpected(t.error().text());
    TempWeg weg(temp);
    if (ablage.laufwerk) {
        // The drive may have gone between its folder and this file: a file
        // on another file system is not written, and goes again.
        auto sb = platform::status(t->fd());
        if (!sb || sb->geraet != ablage.laufwerk->geraet) return std::unexpected(getrennt(ablage.label));
    }
    // Held until the copy has its name: another zib's pass over this backup
    // leaves a temporary file alone while it is locked.
    (void)platform::sperren(*t);

    xxh::Xxh3 hash;
    {
        platform::Puffer buf(block);
        for (;;) {
            auto n = platform::lese_voll(q->fd(), {buf.data(), buf.size()});
            if (!n) return fehler(quelle, n.error());
            if (*n == 0) break;
            hash.update(buf.data(), *n);
            if (int e = platform::schreiben_voll(t->fd(), std::span<const std::uint8_t>(buf.data(), *n)))
                return fehler(temp, e);
        }
    }
    if (int e = platform::full_fsync(t->fd())) return fehler(temp, e);
    platform::drop_cache(t->fd());
    q->close();

    if (haken.vor_pruefung) haken.vor_pruefung(temp);
    // The card job's way to the medium: what the copy left in a cache must
    // not answer for the disk.
    if (!rueckweg) rueckweg = platform::rueckleseweg(ziel.parent_path());
    if (auto grund = platform::vom_medium_lesen(*rueckweg)) ueber_cache = std::move(grund);
    auto zurueck = offload::hash_gezaehlt(temp, {}, nullptr);
    if (!zurueck) return std::unexpected(platform::display(temp) + ": " + zurueck.error());
    if (zurueck->xxh3 != hash.digest64())
        return std::unexpected("Checksum mismatch: " + platform::display(ziel));

    if (haken.vor_umbenennen) haken.vor_umbenennen(ziel);
    if (auto r = platform::umbenennen_ohne_ersetzen(temp, ziel); !r) {
        // Something took the name since the comparison: it is not ours to
        // replace.
        if (r.error().err == EEXIST) return Kopie{Ausgang::vorhanden, 0};
        return fehler(ziel, r.error().err);
    }
    weg.behalten();
    // The new name only survives a power cut once its folder is flushed.
    if (auto r = platform::fsync_dir(ziel.parent_path()); !r) return fehler(ziel, r.error().err);
    return Kopie{Ausgang::kopiert, zurueck->xxh3};
}

// Modified less than `alter` before `jetzt`, counted in whole seconds. A
// time in the future holds nothing back.
bool jung(const platform::Status& st, std::chrono::system_clock::time_point jetzt,
          std::chrono::seconds alter) {
    using namespace std::chrono;
    const auto mtime = time_point_cast<system_clock::duration>(st.geaendert);
    if (mtime > jetzt) return false;
    return duration_cast<seconds>(jetzt - mtime) < alter;
}

// An ascmhl folder that both sides keep for the same card folder: each
// drive writes its own history (offloads, drive checks), so these differ by
// design and the main drive's must never be claimed for the backup.
bool eigene_geschichte(const platform::WalkEntry& e, const fs::path& haupt, const fs::path& backup) {
    if (!e.is_dir() || e.name() != "ascmhl") return false;
    const fs::path karte = e.path.parent_path();
    if (mhl::generationen(karte).empty()) return false;
    auto rel = offload::unter(karte, haupt);
    if (!rel) return false;
    // A backup whose history was cut off before its chain arrived is not a
    // history of its own yet: the main drive's is still copied there.
    const fs::path gegenueber = rel->empty() ? backup : backup / *rel;
    std::error_code ec;
    return !mhl::generationen(gegenueber).empty() &&
           fs::is_regular_file(gegenueber / "ascmhl" / "ascmhl_chain.xml", ec);
}

// Hidden names zib itself gives its temporary files (the sync's and the
// safe writes'): never part of a card.
bool zib_eigen(std::string_view name) { return name.starts_with(".zib-"); }

// The sync's own temporary file (".zib-sync-{name}").
bool sync_temp(std::string_view name) {
    constexpr std::string_view vorne = ".zib-sync-";
    return name.size() > vorne.size() && name.starts_with(vorne);
}

// What a pass that was cut off (zib quit or was killed while it copied)
// left on the backup: temporary files no history knows, which would fail
// the card folder's check. Only those: a file another zib's pass still
// writes is locked and stays, and every other name stays too.
void reste_entfernen(const fs::path& backup) {
    if (!platform::ist_ordner(backup)) return;
    platform::WalkCallbacks cb;
    cb.filter = [](const platform::WalkEntry& e) {
        if (e.depth == 0 || !e.name().starts_with('.')) return platform::Weiter::ja;
        if (e.is_file() && sync_temp(e.name())) (void)platform::loeschen_wenn_frei(e.path);
        return platform::Weiter::auslassen;
    };
    platform::walk(backup, {}, cb);
}

// A regular file reached from `wurzel` through real folders only: a link on
// the way may lead anywhere.
bool datei_ohne_links(const fs::path& wurzel, const fs::path& rel) {
    fs::path p = wurzel;
    for (auto it = rel.begin(); it != rel.end(); ++it) {
        p /= *it;
        auto st = platform::lstatus(p);
        if (!st) return false;
        const bool letzte = std::next(it) == rel.end();
        if (st->art != (letzte ? platform::Art::datei : platform::Art::ordner)) return false;
    }
    return true;
}

// The hidden files the histories of the main drive's card folders list,
// relative to `haupt`. The copy of a card with such a history holds them, and
// a backup without them fails every ASC MHL check. Only card folders that
// hold a hidden entry are read, each tree once from its outermost history.
std::vector<fs::path> gelistete_versteckte(const fs::path& haupt, std::vector<fs::path> kartenordner,
                                           const std::vector<fs::path>& versteckt) {
    std::vector<fs::path> out;
    if (versteckt.empty()) return out;
    std::sort(kartenordner.begin(), kartenordner.end());
    std::vector<fs::path> gelesen;
    for (const auto& k : kartenordner) {
        const auto drin = [&](const fs::path& p) { return offload::unter(p, k).has_value(); };
        if (std::any_of(gelesen.begin(), gelesen.end(), [&](const fs::path& g) { return offload::unter(k, g); }))
            continue;
        if (!std::any_of(versteckt.begin(), versteckt.end(), drin)) continue;
        auto baum = mhl::baum_lesen(k);
        if (!baum) continue;
        gelesen.push_back(k);
        const auto rel_k = offload::unter(k, haupt);
        if (!rel_k) continue;
        for (const auto& p : quelle::versteckte_gelistete(*baum)) {
            if (std::any_of(p.begin(), p.end(), [](const fs::path& teil) { return zib_eigen(teil.native()); }))
                continue;
            fs::path rel = rel_k->empty() ? p : *rel_k / p;
            if (datei_ohne_links(haupt, rel)) out.push_back(std::move(rel));
        }
    }
    return out;
}

// The card folder, relative like `rel`, whose history `rel` is part of: a
// file inside an ascmhl folder.
std::optional<fs::path> geschichte_von(const fs::path& rel) {
    std::optional<fs::path> karte;
    fs::path vorne;
    for (auto it = rel.begin(); it != rel.end() && std::next(it) != rel.end(); ++it) {
        if (*it == "ascmhl") karte = vorne;
        vorne /= *it;
    }
    return karte;
}

// What the pass did so far on one backup, by relative path.
struct Stand {
    std::unordered_map<std::string, std::uint64_t> kopiert;  // copied and read back: the XXH3-64 read
    std::unordered_set<std::string> wartet;                  // too young to copy yet
};

enum class Urteil { passt, wartet, nicht };
struct Befund {
    Urteil urteil = Urteil::passt;
    std::string warum;  // for `nicht`: the end of "… was not copied, as …"
};

bool gleich(mhl::Sorte sorte, std::string_view soll, const offload::HashErgebnis& ist) {
    if (sorte == mhl::Sorte::xxh3) {
        auto zahl = mhl::xxh3_zahl(soll);
        return zahl && *zahl == ist.xxh3;
    }
    // The history keeps hex values in lower case, as the hashers give them,
    // and a C4 id as written.
    return !ist.hashes.empty() && ist.hashes.front().second == soll;
}

// Whether the backup's card folder holds what the main drive's history of
// `karte` lists, as that history recorded it: each file copied and read back
// in this pass, or read from the backup now. A history with a file still on
// its way waits; nothing is read for it until then. `eigene` are the
// history's own files on the main drive.
Befund geschichte_pruefen(const fs::path& haupt, const fs::path& backup, const fs::path& karte,
                          const std::vector<fs::path>& eigene, const Stand& stand,
                          std::chrono::system_clock::time_point jetzt, std::chrono::seconds alter,
                          const Testhaken& haken) {
    const auto nicht = [](std::string warum) { return Befund{Urteil::nicht, std::move(warum)}; };
    auto historie = mhl::Historie::lesen(haupt / karte);
    if (!historie) {
        // A generation written on the main drive as the pass looked is read
        // again by a later pass.
        for (const auto& rel : eigene) {
            auto st = platform::lstatus(haupt / rel);
            if (st && jung(*st, jetzt, alter)) return {Urteil::wartet, {}};
        }
        return nicht("it could not be read on the main drive");
    }
    const auto& h = *historie;
    bool warten = false;
    std::vector<std::pair<std::size_t, fs::path>> zu_lesen;
    for (std::size_t i = 0; i < h.size(); ++i) {
        const std::string gelistet(h.pfad(i));
        const fs::path p = fs::path(gelistet).lexically_normal();
        if (p.empty() || p.is_absolute() || *p.begin() == "..")
            return nicht(fmt::format("it lists {}, which lies outside the card folder", gelistet));
        const fs::path rel = karte / p;
        if (auto k = stand.kopiert.find(rel.native()); k != stand.kopiert.end()) {
            // Its bytes were read back from the backup in this pass.
            auto soll = h.wert(i, mhl::Sorte::xxh3);
            if (soll && !gleich(mhl::Sorte::xxh3, *soll, offload::HashErgebnis{k->second, {}, 0}))
                return nicht(gelistet + " there does not match it");
            continue;
        }
        if (stand.wartet.contains(rel.native())) {
            warten = true;
            continue;
        }
        if (!datei_ohne_links(backup, rel)) return nicht(gelistet + " is missing there");
        auto st = platform::lstatus(backup / rel);
        if (!st || st->groesse != h.groesse(i)) return nicht(gelistet + " there does not match it");
        // A value another tool's check marked as failed records nothing.
        if (!h.beste_sorte(i)) return nicht(fmt::format("it records no checksum of {} to compare with", gelistet));
        zu_lesen.emplace_back(i, rel);
    }
    if (warten) return {Urteil::wartet, {}};
    for (const auto& [i, rel] : zu_lesen) {
        const mhl::Sorte sorte = *h.beste_sorte(i);
        std::vector<pruefsumme::Algo> algos;
        if (auto a = mhl::sorte_algo(sorte)) algos.push_back(*a);
        if (haken.vor_vergleich) haken.vor_vergleich(backup / rel);
        auto ist = offload::hash_gezaehlt(backup / rel, algos, nullptr);
        const std::string gelistet(h.pfad(i));
        if (!ist) return nicht(gelistet + " there could not be read");
        if (!gleich(sorte, *h.wert(i, sorte), *ist)) return nicht(gelistet + " there does not match it");
    }
    return {};
}

}  // namespace

fs::path temp_pfad(const fs::path& ziel) {
    constexpr std::string_view vorne = ".zib-sync-";
    // A name near the limit leaves no room for the prefix.
    return ziel.parent_path() / (std::string(vorne) + ordner::kuerzen(ziel.filename().native(), vorne.size()));
}

std::expected<void, std::string> backup_durchgang(const fs::path& haupt, const fs::path& backup,
                                                  const std::string& label,
                                                  std::chrono::seconds alter, Summen& summen,
                                                  const Testhaken& haken,
                                                  const std::optional<platform::Grund>& laufwerk) {
    if (!platform::ist_ordner(haupt)) return {};
    const auto jetzt = std::chrono::system_clock::now();
    reste_entfernen(backup);

    std::vector<fs::path> dateien;
    std::optional<std::string> walk_fehler;
    std::vector<fs::path> kartenordner;  // folders with a history of their own
    std::vector<fs::path> versteckt;     // hidden entries that are not zib's own
    platform::WalkCallbacks cb;
    cb.filter = [&](const platform::WalkEntry& e) {
        if (e.depth == 0) return platform::Weiter::ja;
        if (e.name().starts_with('.')) {
            if (!zib_eigen(e.name())) versteckt.push_back(e.path);
            return platform::Weiter::auslassen;
        }
        if (e.is_dir() && e.name() == "ascmhl") kartenordner.push_back(e.path.parent_path());
        if (eigene_geschichte(e, haupt, backup)) return platform::Weiter::auslassen;
        return platform::Weiter::ja;
    };
    cb.entry = [&](const platform::WalkEntry& e) {
        if (e.is_file()) {
            if (auto rel = offload::unter(e.path, haupt)) dateien.push_back(std::move(*rel));
        }
        return platform::Weiter::ja;
    };
    cb.error = [&](const platform::WalkError& w) {
        const fs::path wo = w.path.empty() ? haupt : w.path;
        walk_fehler = w.err ? platform::nicht_gelesen(wo, w.err)
                            : fmt::format("Couldn't read {} ({})", platform::display(wo), w.text);
        return platform::Weiter::stopp;
    };
    platform::walk(haupt, {}, cb);
    if (walk_fehler) return std::unexpected(*walk_fehler);
    for (auto& rel : gelistete_versteckte(haupt, kartenordner, versteckt)) dateien.push_back(std::move(rel));
    std::sort(dateien.begin(), dateien.end(), offload::pfad_kleiner);

    // A card folder's history waits until the files it lists are done.
    std::map<fs::path, std::vector<fs::path>, offload::PfadKleiner> geschichten;
    std::map<fs::path, bool, offload::PfadKleiner> mit_generationen;
    std::erase_if(dateien, [&](const fs::path& rel) {
        auto karte = geschichte_von(rel);
        if (!karte) return false;
        auto [it, neu] = mit_generationen.try_emplace(*karte, false);
        if (neu) it->second = !mhl::generationen(haupt / *karte).empty();
        if (!it->second) return false;
        geschichten[*karte].push_back(rel);
        return true;
    });
    // So do the certificate and checksum lists beside it: they vouch for
    // the same files.
    std::map<fs::path, fs::path, offload::PfadKleiner> daneben;
    for (const auto& [karte, _] : geschichten) {
        if (karte.empty()) continue;
        for (const auto& p : zertifikat::dateien_daneben(haupt / karte, {std::begin(pruefsumme::alle_algos),
                                                                         std::end(pruefsumme::alle_algos)}))
            if (auto rel = offload::unter(p, haupt)) daneben.emplace(std::move(*rel), karte);
    }
    std::erase_if(dateien, [&](const fs::path& rel) {
        auto it = daneben.find(rel);
        if (it == daneben.end()) return false;
        geschichten[it->second].push_back(rel);
        return true;
    });

    const Ablage ablage{laufwerk, label};
    Stand stand;
    std::uint64_t wartend = 0;
    std::optional<platform::Rueckleseweg> weg;
    std::optional<std::string> ueber_cache;
    const auto cache_merken = [&] {
        if (!ueber_cache) return;
        std::pair<std::string, std::string> u{label, *ueber_cache};
        if (std::find(summen.ueber_cache.begin(), summen.ueber_cache.end(), u) == summen.ueber_cache.end())
            summen.ueber_cache.push_back(std::move(u));
    };
    const auto eine = [&](const fs::path& rel) -> std::expected<void, std::string> {
        const fs::path quelle = haupt / rel;
        const fs::path ziel = backup / rel;
        // Vanished, or replaced by a link, since the walk.
        auto qs = platform::lstatus(quelle);
        if (!qs || qs->art != platform::Art::datei) return {};
        const auto konflikt = [&] { summen.conflicts.push_back(label + ": " + offload::rel_text(rel)); };
        if (auto zs = platform::lstatus(ziel)) {
            // Same size counts as synced; the contents are not compared.
            if (zs->groesse != qs->groesse) konflikt();
            return {};
        }
        if (jung(*qs, jetzt, alter)) {
            ++wartend;
            stand.wartet.insert(rel.native());
            return {};
        }
        auto k = kopieren(quelle, ziel, ablage, weg, ueber_cache, haken);
        if (!k) return std::unexpected(k.error());
        if (k->ausgang == Ausgang::vorhanden) {
            konflikt();
            return {};
        }
        cache_merken();
        stand.kopiert.emplace(rel.native(), k->xxh3);
        ++summen.copied;
        summen.bytes += qs->groesse;
        return {};
    };

    for (const auto& rel : dateien)
        if (auto r = eine(rel); !r) return r;

    // The innermost first: a history that lists the files of one inside it
    // finds them as this pass left them.
    std::vector<const std::pair<const fs::path, std::vector<fs::path>>*> folge;
    for (const auto& g : geschichten) folge.push_back(&g);
    std::stable_sort(folge.begin(), folge.end(), [](auto* a, auto* b) {
        return std::distance(a->first.begin(), a->first.end()) > std::distance(b->first.begin(), b->first.end());
    });
    for (const auto* g : folge) {
        const auto& [karte, eigene] = *g;
        auto befund = geschichte_pruefen(haupt, backup, karte, eigene, stand, jetzt, alter, haken);
        if (befund.urteil == Urteil::passt) {
            for (const auto& rel : eigene)
                if (auto r = eine(rel); !r) return r;
            continue;
        }
        if (befund.urteil == Urteil::wartet) {
            for (const auto& rel : eigene) {
                if (platform::lstatus(backup / rel)) continue;
                ++wartend;
                stand.wartet.insert(rel.native());
            }
            continue;
        }
        const std::string ort = karte.empty() ? "ascmhl – the history" : offload::rel_text(karte) + " – its history";
        summen.conflicts.push_back(fmt::format("{}: {} was not copied, as {}", label, ort, befund.warum));
        ++summen.ohne_historie;
    }
    summen.waiting = std::max(summen.waiting, wartend);
    return {};
}

bool durchgang(App& app, Gedaechtnis& gedaechtnis, std::chrono::seconds alter, const Testhaken& haken) {
    const config::Config cfg = app.config.kopie();
    if (cfg.backups.empty() || !cfg.sync) return false;
    if (cfg.validate()) return false;
    if (!app.belegt.lock()->empty()) return false;

    platform::ereignis("sync", {{"state", "running"}});
    companion::abgleich("running", 0);

    // The backup drives as the settings found them: a drive that goes
    // during the pass is not written to.
    std::vector<std::optional<platform::Grund>> laufwerke;
    for (const auto& b : cfg.backups) laufwerke.push_back(platform::grund_von(b));

    Summen summen;
    const fs::path haupt = cfg.root_a();
    const auto ziele = cfg.roots_b();
    std::optional<std::string> fehler;
    try {
        for (std::size_t i = 0; i < ziele.size() && !fehler; ++i) {
            const std::string label = laufwerk::name(cfg.backups[i]);
            if (!laufwerke[i]) {
                fehler = getrennt(label);
                break;
            }
            auto r = backup_durchgang(haupt, ziele[i], label, alter, summen, haken, laufwerke[i]);
            if (!r) fehler = r.error();
        }
    } catch (const std::exception& e) {
        // Out of memory and the like: the page must not be left showing a
        // pass that never ends.
        fehler = e.what();
    }
    if (fehler) {
        companion::abgleich("error", 0);
        platform::ereignis("sync", {{"message", *fehler}, {"state", "error"}});
        return true;
    }

    if (summen.copied > 0 && summen.ueber_cache.empty())
        notice(fmt::format("Backup sync: {} · {} copied and verified", anzahl(summen.copied, "file", "files"),
                           offload::human(summen.bytes)));
    else if (summen.copied > 0) {
        // Copies not read back from their disks are not proven: a warning.
        std::string text = fmt::format("Backup sync: {} · {} copied", anzahl(summen.copied, "file", "files"),
                                       offload::human(summen.bytes));
        for (const auto& [label, grund] : summen.ueber_cache)
            text += fmt::format(" · {}: read back through the system cache, not from the disk ({})", label, grund);
        notice(text, Hinweis::warnung);
    }
    // An unresolved conflict stays on the page every pass; the user is told
    // again only when the conflicts themselves change.
    if (!summen.conflicts.empty() && summen.conflicts != gedaechtnis.gemeldet) {
        std::vector<std::string> teile;
        if (const auto n = summen.conflicts.size() - summen.ohne_historie)
            teile.push_back(fmt::format("{} on a backup and {} not overwritten",
                                        anzahl(n, "file differs", "files differ"), mehrzahl(n, "was", "were")));
        if (const auto n = summen.ohne_historie)
            teile.push_back(fmt::format("{} on a backup {} match {} on the main drive, which {} not copied there",
                                        anzahl(n, "card folder", "card folders"), mehrzahl(n, "doesn't", "don't"),
                                        mehrzahl(n, "its history", "their histories"), mehrzahl(n, "was", "were")));
        mitteilen(app, "Backup sync conflict", fmt::format("{}", fmt::join(teile, " · ")));
    }
    gedaechtnis.gemeldet = summen.conflicts;

    const std::string state = summen.conflicts.empty() ? "ok" : "conflict";
    companion::abgleich(state, summen.conflicts.size());
    platform::ereignis("sync", {{"conflicts", summen.conflicts},
                         {"copied", summen.copied},
                         {"state", state},
                         {"waiting", summen.waiting}});
    return true;
}

void abgleich(std::shared_ptr<App> app, Takt takt) {
    try {
        Gedaechtnis gedaechtnis;
        for (;;) {
            std::this_thread::sleep_for(takt.pause);
            durchgang(*app, gedaechtnis, takt.alter);
        }
    } catch (const std::exception& e) {
        // A damaged shared value: this thread cannot go on safely.
        std::fprintf(stderr, "zib: backup sync stopped: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "zib: backup sync stopped\n");
    }
}

void starten(std::shared_ptr<App> app, Takt takt) {
    std::thread(abgleich, std::move(app), takt).detach();
}

}  // namespace zib::sync
