#include "pipeline/sync.h"

#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <span>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "offload/karte.h"
#include "offload/lesen.h"
#include "offload/mhl.h"
#include "offload/offload.h"
#include "offload/xxh3.h"
#include "platform/ausgang.h"
#include "platform/datei.h"
#include "platform/errors.h"
#include "platform/laufwerk.h"
#include "platform/walk.h"
#include "state/begleiter.h"
#include "state/melden.h"

namespace zib::sync {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t block = 8 * 1024 * 1024;

// Removes the temporary file on every way out but a successful rename, so a
// half-written or unproven copy never lingers on a backup.
class TempWeg {
public:
    explicit TempWeg(fs::path p) : pfad_(std::move(p)) {}
    ~TempWeg() {
        if (aktiv_) (void)platform::loeschen(pfad_);
    }
    TempWeg(const TempWeg&) = delete;
    TempWeg& operator=(const TempWeg&) = delete;
    void behalten() { aktiv_ = false; }

private:
    fs::path pfad_;
    bool aktiv_ = true;
};

enum class Ausgang { kopiert, vorhanden };

// Copies one file through its temporary file, proves the copy by reading it
// back from the medium, and only then gives it its name.
std::expected<Ausgang, std::string> kopieren(const fs::path& quelle, const fs::path& ziel, const Testhaken& haken) {
    const auto fehler = [](const fs::path& p, int e) {
        return std::unexpected(platform::path_error(p, e));
    };

    std::error_code ec;
    fs::create_directories(ziel.parent_path(), ec);
    if (ec) return fehler(ziel, ec.value());

    const fs::path temp = temp_pfad(ziel);
    auto q = platform::oeffnen(quelle);
    if (!q) return std::unexpected(q.error().text());
    auto t = platform::anlegen(temp, platform::Anlegen::ersetzen);
    if (!t) return std::unexpected(t.error().text());
    TempWeg weg(temp);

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
    t->close();
    q->close();

    if (haken.vor_pruefung) haken.vor_pruefung(temp);
    auto zurueck = offload::hash_gezaehlt(temp, {}, nullptr);
    if (!zurueck) return std::unexpected(platform::display(temp) + ": " + zurueck.error());
    if (zurueck->xxh3 != hash.digest64())
        return std::unexpected("Checksum mismatch: " + platform::display(ziel));

    if (haken.vor_umbenennen) haken.vor_umbenennen(ziel);
    if (auto r = platform::umbenennen_ohne_ersetzen(temp, ziel); !r) {
        // Something took the name since the comparison: it is not ours to
        // replace.
        if (r.error().err == EEXIST) return Ausgang::vorhanden;
        return fehler(ziel, r.error().err);
    }
    weg.behalten();
    // The new name only survives a power cut once its folder is flushed.
    if (auto r = platform::fsync_dir(ziel.parent_path()); !r) return fehler(ziel, r.error().err);
    return Ausgang::kopiert;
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

}  // namespace

fs::path temp_pfad(const fs::path& ziel) {
    constexpr std::string_view vorne = ".zib-sync-";
    constexpr std::size_t name_max = 255;
    const std::string name = ziel.filename().native();
    if (vorne.size() + name.size() <= name_max) return ziel.parent_path() / (std::string(vorne) + name);
    // A name near the limit leaves no room for the prefix: the temporary file
    // takes the name's start, cut where a character starts (a drive may
    // refuse a name that is not UTF-8), and a hash of the whole name, so two
    // long names never share one.
    std::size_t n = name_max - vorne.size() - 17;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    return ziel.parent_path() /
           fmt::format("{}{}-{:016x}", vorne, name.substr(0, n), XXH3_64bits(name.data(), name.size()));
}

std::expected<void, std::string> backup_durchgang(const fs::path& haupt, const fs::path& backup,
                                                  const std::string& label,
                                                  std::chrono::seconds alter, Summen& summen,
                                                  const Testhaken& haken) {
    if (!platform::ist_ordner(haupt)) return {};
    const auto jetzt = std::chrono::system_clock::now();

    std::vector<fs::path> dateien;
    std::optional<std::string> walk_fehler;
    platform::WalkCallbacks cb;
    cb.filter = [&](const platform::WalkEntry& e) {
        if (e.depth == 0) return platform::Weiter::ja;
        if (e.name().starts_with('.')) return platform::Weiter::auslassen;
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
        walk_fehler = fmt::format("Couldn't read {} ({})", platform::display(w.path.empty() ? haupt : w.path),
                                  w.text);
        return platform::Weiter::stopp;
    };
    platform::walk(haupt, {}, cb);
    if (walk_fehler) return std::unexpected(*walk_fehler);
    std::sort(dateien.begin(), dateien.end(), offload::pfad_kleiner);

    std::uint64_t wartend = 0;
    for (const auto& rel : dateien) {
        const fs::path quelle = haupt / rel;
        const fs::path ziel = backup / rel;
        // Vanished, or replaced by a link, since the walk.
        auto qs = platform::lstatus(quelle);
        if (!qs || qs->art != platform::Art::datei) continue;
        const auto konflikt = [&] { summen.conflicts.push_back(label + ": " + offload::rel_text(rel)); };
        if (auto zs = platform::lstatus(ziel)) {
            // Same size counts as synced; the contents are not compared.
            if (zs->groesse != qs->groesse) konflikt();
            continue;
        }
        if (jung(*qs, jetzt, alter)) {
            ++wartend;
            continue;
        }
        auto k = kopieren(quelle, ziel, haken);
        if (!k) return std::unexpected(k.error());
        if (*k == Ausgang::vorhanden) {
            konflikt();
            continue;
        }
        ++summen.copied;
        summen.bytes += qs->groesse;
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

    Summen summen;
    const fs::path haupt = cfg.root_a();
    const auto ziele = cfg.roots_b();
    std::optional<std::string> fehler;
    try {
        for (std::size_t i = 0; i < ziele.size() && !fehler; ++i) {
            auto r = backup_durchgang(haupt, ziele[i], laufwerk::name(cfg.backups[i]), alter, summen, haken);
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

    if (summen.copied > 0)
        platform::ereignis("notice", {{"message", fmt::format("Backup sync: {} file(s) · {} copied and verified",
                                                       summen.copied, offload::human(summen.bytes))}});
    // An unresolved conflict stays on the page every pass; the user is told
    // again only when the conflicts themselves change.
    if (!summen.conflicts.empty() && summen.conflicts != gedaechtnis.gemeldet)
        mitteilen(app, "Backup sync conflict",
                  fmt::format("{} file(s) differ on a backup and were not overwritten",
                              summen.conflicts.size()));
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
