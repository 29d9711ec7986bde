/*
 * Takes a drive check from its start to its result. laufwerk_pruefen gathers the card folders of
 * the walk and those of the card log, then reads every history before it compares a file, so that
 * the total of bytes stands when the first progress event goes out. The cards are then compared
 * one after the other, sharing one Stand and one Drossel, and a card without problems that was
 * read from the medium gets its generation right after its comparison. pruefung_starten turns away
 * hopeless folders and runs the same function on a detached thread.
 */
#include "pipeline/pruefung_stufen.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "offload/karte.h"
#include "platform/ausgang.h"
#include "platform/datei.h"
#include "platform/errors.h"
#include "platform/volumes.h"
#include "state/geraet.h"
#include "state/melden.h"

namespace zib::pruefen {

namespace fs = std::filesystem;

namespace stufe {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Starting one second back lets the first event through, as 1000 ms is over the limit of 200 ms.
// uhr_ has to be declared before letzte_, whose initial value calls it.
Drossel::Drossel(Uhr uhr) : uhr_(std::move(uhr)), letzte_(uhr_() - std::chrono::seconds(1)) {}

void Drossel::senden(const std::string& karte, std::uint64_t fertig, std::uint64_t gesamt) {
    const auto jetzt = uhr_();
    // After an event at 1000 ms, one at 1150 ms is dropped and one at 1200 ms goes out. Without
    // the first test, a clock set back would silence the progress until it had caught up with
    // letzte_.
    if (jetzt >= letzte_ && jetzt - letzte_ < milliseconds(200)) return;
    letzte_ = jetzt;
    // With nothing to read, 0 of 0 becomes 0/1, so 0.0 is sent and not NaN.
    const double anteil = static_cast<double>(fertig) / static_cast<double>(gesamt == 0 ? 1 : gesamt);
    nlohmann::json progress = nullptr;
    if (std::isfinite(anteil)) progress = anteil;
    platform::ereignis("check", {{"card", karte}, {"progress", progress}, {"state", "running"}});
}

std::string ordner_text(const fs::path& ordner, const fs::path& wurzel) {
    auto rel = offload::unter(ordner, wurzel);
    // The text is empty both for a folder outside the root and for the root itself; either is
    // named by its full path.
    std::string text = rel ? offload::rel_text(*rel) : std::string();
    return text.empty() ? platform::display(ordner) : text;
}

// Compares the paths as text, so neither has to exist, but links are not followed: callers that
// may be given a link also ask with the canonical path.
bool innerhalb(const fs::path& pfad, const fs::path& ordner) {
    return offload::unter(pfad.lexically_normal(), ordner.lexically_normal()).has_value();
}

// ENOTDIR counts too: a part of the path is now a file, so nothing can lie below it.
bool ist_weg(int err) { return err == ENOENT || err == ENOTDIR; }

bool lost_found_der_wurzel(const fs::path& ordner) {
    if (ordner.filename() != "lost+found") return false;
    std::error_code ec;
    // Made canonical because it is compared with the mount point below; a folder that merely bears
    // the name elsewhere is treated like any other.
    const fs::path eltern = fs::canonical(ordner.parent_path(), ec);
    if (ec) return false;
    const auto m = platform::mount_von(eltern);
    return m && m->punkt == eltern && m->wurzel == "/";
}

}  // namespace stufe

using namespace stufe;

namespace {

// The card log's cards the walk did not come to, checked where they are:
// found elsewhere on their drive, outside the checked folder or deeper than
// the walk goes. A place inside a card folder the walk found is checked with
// that card folder.
void dazunehmen(std::vector<fs::path>& ordner, const std::vector<fs::path>& orte) {
    // A path that cannot be resolved is compared by its normalised text, so it still takes part.
    const auto echt = [](const fs::path& p) {
        std::error_code ec;
        fs::path e = fs::canonical(p, ec);
        return ec ? p.lexically_normal() : e;
    };
    std::set<fs::path> schon;
    for (const auto& o : ordner) schon.insert(echt(o));
    std::map<fs::path, fs::path> dazu;  // by the real path, a folder before those inside it
    // Of several places with one real path, the first is kept.
    for (const auto& o : orte) dazu.try_emplace(echt(o), o);
    for (const auto& [e, o] : dazu) {
        bool drin = false;
        // Climbs from the place itself to the root. With /m/A in schon, /m/A/B/C is dropped at its
        // third step, while /m/AB stays. The break is needed because the parent of "/" is "/"
        // again.
        for (fs::path p = e; !drin; p = p.parent_path()) {
            drin = schon.contains(p);
            if (!p.has_relative_path()) break;
        }
        if (drin) continue;
        // Entered at once, so that places inside this one, which come later in the map, are
        // dropped as well.
        schon.insert(e);
        ordner.push_back(o);
    }
}

}  // namespace

Ergebnis laufwerk_pruefen(App& app, const fs::path& path, const std::string& version, const Uhr& uhr) {
    Drossel drossel(uhr ? uhr : Uhr([] { return steady_clock::now(); }));
    // Taken once, before any reading: all generations this run appends carry the same time.
    const mhl::Zeit zeit =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    const std::string host = geraetename();

    auto [ordner, unlesbar] = kartenordner_mit_fehlern(path);
    Kartenlog kartenlog = nach_kartenlog(app, path);
    dazunehmen(ordner, kartenlog.orte);

    std::vector<Plan> plaene;
    plaene.reserve(ordner.size());
    Stand stand;
    // A card whose histories cannot be read adds no bytes to the total but keeps its plan, so that
    // its error reaches the result.
    for (auto& o : ordner) {
        auto erwartet = erwartete_dateien(o);
        if (erwartet)
            for (const auto& d : erwartet->dateien) stand.gesamt += erwartet->groesse(d);
        plaene.push_back(Plan{std::move(o), std::move(erwartet)});
    }

    Ergebnis ergebnis;
    ergebnis.ungelesen = ungelesene(app, unlesbar, path);

    for (const auto& plan : plaene) {
        Karte k;
        k.ordner = ordner_text(plan.ordner, path);
        if (!plan.erwartet) {
            k.fehler = plan.erwartet.error();
            ergebnis.karten.push_back(std::move(k));
            continue;
        }
        drossel.senden(k.ordner, stand.fertig, stand.gesamt);
        // The same way to the medium as the copy's read-back: nothing the
        // copy or an earlier read left in memory may answer for the disk.
        k.ueber_cache = platform::vom_medium_lesen(platform::rueckleseweg(plan.ordner));
        karte_pruefen(plan, k, ergebnis, stand, drossel, path);
        ergebnis.dateien += k.dateien;
        // A card with problems gets neither a generation nor a hint. The test comes after
        // karte_pruefen because that call fills the lists it judges by.
        if (k.ueber_cache && !mit_problemen(k)) {
            k.hinweis = "ASC MHL history not updated: read through the system cache, not from the disk";
        } else if (!mit_problemen(k)) {
            if (auto f = vermerken(plan.ordner, *plan.erwartet, zeit, host, version))
                k.hinweis = "ASC MHL history not updated: " + *f;
        }
        ergebnis.karten.push_back(std::move(k));
    }

    for (auto& k : kartenlog.vermisst) ergebnis.karten.push_back(std::move(k));

    // Sends the full total whatever stand.fertig has come to. The throttle may still swallow this
    // event; the "done" event below does not pass through it.
    drossel.senden("", stand.gesamt, stand.gesamt);
    platform::ereignis("check", {{"path", platform::display(path)},
                                 {"result", ergebnis_json(ergebnis)},
                                 {"state", "done"}});
    auto [titel, text] = mitteilung_texte(ergebnis);
    mitteilen(app, titel, text);
    return ergebnis;
}

std::expected<void, std::string> pruefung_starten(const std::shared_ptr<App>& app, const fs::path& path) {
    if (!platform::ist_ordner(path))
        return std::unexpected(fmt::format("{} is not reachable", path.native()));
    // Refused only where the check could find nothing at all: a folder it
    // cannot read, or cards saved there that are gone, are what it reports.
    const auto [ordner, unlesbar] = kartenordner_mit_fehlern(path);
    // The folders found here decide only on the refusal; the check walks the drive again for
    // itself.
    if (ordner.empty() && unlesbar.empty() && !verzeichnet(*app, path))
        return std::unexpected(std::string("No card folders with ASC MHL found here"));

    std::string version = ZIB_VERSION;
    // Catches the failure to start a thread, which the caller gets as an error.
    try {
        // The thread keeps its own reference: it may outlive the caller's.
        std::thread([app, path, version = std::move(version)] {
            // An exception leaving the thread's function would end the whole program. The caller
            // has its answer by then, so the message goes to stderr.
            try {
                laufwerk_pruefen(*app, path, version);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "drive check of %s ended: %s\n", platform::display(path).c_str(),
                             e.what());
            } catch (...) {
                std::fprintf(stderr, "drive check of %s ended\n", platform::display(path).c_str());
            }
        }).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(platform::os_error(e.code().value()));
    }
    return {};
}

}  // namespace zib::pruefen
