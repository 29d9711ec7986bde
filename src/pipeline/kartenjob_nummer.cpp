#include "pipeline/kartenjob.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "pipeline/ordnerwahl.h"
#include "platform/errors.h"
#include "state/ausfall.h"

namespace zib::kartenjob {

namespace fs = std::filesystem;

namespace {

// An empty folder of its own (not a link), or nothing there at all.
enum class Platz { frei, leer, belegt };

Platz platz_von(const fs::path& p) {
    if (p.native().find('\0') != std::string::npos) return Platz::belegt;
    auto sb = platform::lstatus(p);
    if (!sb) return sb.error().err == ENOENT ? Platz::frei : Platz::belegt;
    if (sb->art != platform::Art::ordner) return Platz::belegt;
    std::error_code ec;
    fs::directory_iterator it(p, ec);
    if (ec || it != fs::directory_iterator()) return Platz::belegt;
    return Platz::leer;
}

// Makes a folder and whichever folders above it are missing, on the drive
// it lies on and never above the folder chosen there, and tells which it
// made itself (outermost first into `gemacht`): those alone are the card's
// to take back. 0, or the error number: ENODEV where the drive is gone.
int ordner_bis(const std::optional<platform::Grund>& grund, const fs::path& ziel, std::vector<fs::path>& gemacht) {
    if (!grund) return ENODEV;
    auto r = platform::ordner_auf(*grund, ziel, &gemacht);
    return r ? 0 : r.error().err;
}

}  // namespace

Job::Schritt Job::ordner_anlegen() {
    std::vector<fs::path> roots{cfg_.root_a()};
    for (auto& r : cfg_.roots_b()) roots.push_back(r);

    if (resume_) {
        folder_ = resume_->folder;
        card_no_ = resume_->card_no;
        main_ = resume_->dest_a;
        for (auto& b : resume_->alle_backups()) backups_.emplace_back(b);
        // The drives the production uses now in place of one the save no
        // longer has: they hold the save from here on.
        backups_.insert(backups_.end(), neue_ablagen_.begin(), neue_ablagen_.end());
        return Schritt::weiter;
    }
    if (ist_ordner_quelle()) {
        // The tile, the notices and the card log name the folder as the
        // drives have it.
        op_ = quelle::freier_name(op_, roots, ordnerwahl::haelt_karten(app_, cfg_, roots));
        folder_ = op_;
        card_no_ = 0;
    } else {
        ordner::Werte werte{op_, cfg_.production, "", device_.modell(), device_.seriennummer(), 0};
        if (cfg_.ordner.find("{date}") != std::string::npos) werte.date = detect::aufnahmetag(source_);
        werte.oben =
            ordnerwahl::oben(app_, cfg_, roots, ordner::ordner(cfg_.ordner, werte).parent_path(), &ordner_worte_);
        std::uint32_t minimum = 0;
        {
            auto log = app_.log.lock();
            for (const auto& root : roots)
                minimum = std::max(minimum, ordner::hoechste_nummer(cfg_.ordner, werte, root));
            for (const auto& e : log->entries)
                if (e.production == cfg_.production && e.operator_ == op_)
                    minimum = std::max(minimum, e.card_no);
        }
        const std::uint32_t zuletzt =
            std::max(app_.registry.lock()->zuletzt(cfg_.production, op_), minimum);
        auto frei = nummer_des_versuchs(roots, werte);
        if (!frei) frei = reste_nehmen(roots, werte, zuletzt);
        uebernommen_ = frei.has_value();
        auto n = frei ? std::expected<std::uint32_t, std::string>(*frei) : nummer_vormerken(roots, werte, minimum);
        if (!n) {
            melden("error", n.error(), 0);
            freigeben();
            return Schritt::halt;
        }
        werte.card = *n;
        folder_ = ordner::ordner(cfg_.ordner, werte);
        card_no_ = *n;
    }
    main_ = cfg_.root_a() / folder_;
    for (auto& r : cfg_.roots_b()) backups_.push_back(r / folder_);

    std::vector<fs::path> alle{main_};
    alle.insert(alle.end(), backups_.begin(), backups_.end());
    // A card's number and leftovers taken over are in in_arbeit() already;
    // the folders of an added folder go there before they exist.
    if (vorgemerkt_.empty()) {
        auto m = kartenjobs(app_).in_arbeit.lock();
        for (const auto& k : alle)
            if (m->insert(k).second) vorgemerkt_.push_back(k);
    }
    std::vector<fs::path> gemacht;
    for (const auto& k : alle) {
        if (optionen_.vor_dem_ordner) optionen_.vor_dem_ordner(k);
        const auto g = grund(k);
        int e = ordner_bis(g, k.parent_path(), gemacht);
        if (!e) {
            if (auto neu = platform::ordner_machen(k)) {
                gemacht.push_back(k);
                // The drive went in that moment: the folder lies elsewhere.
                if (auto sb = platform::status(k); !sb || !platform::auf_grund(*g, sb->geraet)) e = ENODEV;
            } else if (!(neu.error().err == EEXIST && uebernommen_ && platz_von(k) == Platz::leer)) {
                e = neu.error().err;
            }
        }
        if (e) {
            nummer_festhalten();
            return ordner_fehlgeschlagen(k, e, gemacht);
        }
    }
    nummer_festhalten();
    return Schritt::weiter;
}

// A new number: one above the registry's counter and whatever the drives
// and the card log hold, past every card folder a drive or another running
// job has. Kept for this job among the folders in work from here, but
// recorded in the registry only once the job made its folders: a job ended
// before leaves the number to the next card.
std::expected<std::uint32_t, std::string> Job::nummer_vormerken(const std::vector<fs::path>& roots,
                                                                ordner::Werte werte, std::uint32_t minimum) {
    auto m = kartenjobs(app_).in_arbeit.lock();
    auto vorschlag = app_.registry.lock()->vorschlag(cfg_.production, op_, minimum);
    if (!vorschlag) return vorschlag;
    std::uint32_t n = *vorschlag;
    std::vector<fs::path> kartenordner;
    auto nummer = [&](std::uint32_t nr) {
        werte.card = nr;
        const fs::path folder = ordner::ordner(cfg_.ordner, werte);
        kartenordner.clear();
        for (const auto& r : roots) kartenordner.push_back(r / folder);
    };
    auto belegt = [&] {
        return std::any_of(kartenordner.begin(), kartenordner.end(),
                           [&](const fs::path& k) { return m->contains(k) || platform::existiert(k); });
    };
    // The search stops at the highest number: one more would be 0.
    const std::uint32_t grenze = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::max<std::uint64_t>(std::uint64_t(minimum) + 1000, n),
                                std::numeric_limits<std::uint32_t>::max()));
    nummer(n);
    while (belegt() && n < grenze) nummer(++n);
    for (const auto& k : kartenordner)
        if (m->insert(k).second) vorgemerkt_.push_back(k);
    return n;
}

// The number is the card's from the moment its folders were made or tried:
// a later failure does not give it back.
void Job::nummer_festhalten() {
    if (resume_ || ist_ordner_quelle()) return;
    app_.registry.lock()->vergeben(cfg_.production, op_, card_no_);
    app_.save_registry();
}

// A card that could not get its folders (a drive that takes nothing, a
// name in the way) ends like a failed copy: in the card log, on the tile and
// as a notification, with nothing of it left behind on the drives.
Job::Schritt Job::ordner_fehlgeschlagen(const fs::path& k, int err, const std::vector<fs::path>& gemacht) {
    auto getrennt = [&] {
        auto weg = nicht_mehr_da({k});
        const auto g = grund(k);
        if (weg.empty()) weg.push_back(ausfall::laufwerksname(g ? g->ordner : k.parent_path()));
        return getrennt_satz(weg);
    };
    const std::string msg = err == EEXIST   ? fmt::format("Folder {} already exists – stopped", offload::rel_text(folder_))
                            : err == ENODEV ? getrennt()
                                            : platform::path_error(k, err);
    // Innermost first; a folder that holds anything by now is not this
    // card's to remove and stays.
    for (auto it = gemacht.rbegin(); it != gemacht.rend(); ++it) (void)platform::leeren_ordner_entfernen(*it);
    // Unless a folder that zib did not make for this card stands in the
    // main folder's place: an entry naming it would have the next insert of
    // the card resume into it.
    if (!(err == EEXIST && k == main_)) {
        eintrag_anlegen();
        entry_.status = log::Status::fehler(msg);
        entry_.finished = entry_.started;
        std::vector<fs::path> alle{main_};
        alle.insert(alle.end(), backups_.begin(), backups_.end());
        entry_.ohne_ordner =
            std::none_of(alle.begin(), alle.end(), [](const fs::path& p) { return platform::existiert(p); });
        eintrag_schreiben(app_, alt(), entry_);
    }
    scheitern_melden(in_worten(msg), msg);
    freigeben();
    return Schritt::halt;
}

std::optional<std::uint32_t> Job::reste_nehmen(const std::vector<fs::path>& roots, ordner::Werte werte,
                                               std::uint32_t nummer) {
    // A save cut off between making its card folders and logging the card
    // left them empty with the number used up; the next card of that name
    // takes them over rather than skipping the number. Never a folder that
    // holds anything, one another job has chosen, or one a log entry names.
    if (nummer == 0) return std::nullopt;
    werte.card = nummer;
    const fs::path folder = ordner::ordner(cfg_.ordner, werte);
    std::vector<fs::path> kartenordner;
    for (const auto& r : roots) kartenordner.push_back(r / folder);

    auto m = kartenjobs(app_).in_arbeit.lock();
    bool irgendwo = false;
    for (const auto& k : kartenordner) {
        if (m->contains(k)) return std::nullopt;
        const Platz p = platz_von(k);
        if (p == Platz::belegt) return std::nullopt;
        irgendwo = irgendwo || p == Platz::leer;
    }
    if (!irgendwo) return std::nullopt;
    {
        const std::string rel = offload::rel_text(folder);
        std::set<std::string> texte;
        for (const auto& k : kartenordner) texte.insert(platform::display(k));
        auto log = app_.log.lock();
        for (const auto& e : log->entries) {
            if (e.production == cfg_.production && e.folder == rel) return std::nullopt;
            if (texte.contains(e.dest_a)) return std::nullopt;
            for (const auto& b : e.alle_backups())
                if (texte.contains(b)) return std::nullopt;
        }
    }
    for (const auto& k : kartenordner)
        if (m->insert(k).second) vorgemerkt_.push_back(k);
    return nummer;
}

std::optional<std::uint32_t> Job::nummer_des_versuchs(const std::vector<fs::path>& roots, ordner::Werte werte) {
    // An attempt that left nothing on the drives gave its number to no
    // folder: the card takes it again, as long as it is still the same
    // operator's and nothing else has come to hold it since (a folder of
    // that name on a drive, another job's choice, another entry with it).
    if (!versuch_ || versuch_->card_no == 0 || versuch_->operator_ != op_) return std::nullopt;
    const std::uint32_t nummer = versuch_->card_no;
    werte.card = nummer;
    const fs::path folder = ordner::ordner(cfg_.ordner, werte);
    std::vector<fs::path> kartenordner;
    for (const auto& r : roots) kartenordner.push_back(r / folder);

    auto m = kartenjobs(app_).in_arbeit.lock();
    for (const auto& k : kartenordner)
        if (m->contains(k) || platz_von(k) != Platz::frei) return std::nullopt;
    {
        auto log = app_.log.lock();
        for (const auto& e : log->entries)
            if (!e.selber_lauf(*versuch_) && e.production == cfg_.production && e.operator_ == op_ &&
                e.card_no == nummer)
                return std::nullopt;
    }
    for (const auto& k : kartenordner)
        if (m->insert(k).second) vorgemerkt_.push_back(k);
    return nummer;
}

// The card's log entry as far as it is known before the copy.
void Job::eintrag_anlegen() {
    entry_.production = cfg_.production;
    entry_.fingerprint = fingerprint_;
    entry_.probe = probe_;
    entry_.operator_ = op_;
    entry_.device = device_.label;
    entry_.card_no = card_no_;
    entry_.folder = offload::rel_text(folder_);
    entry_.dest_a = platform::display(main_);
    for (auto& b : backups_) entry_.backups.push_back(platform::display(b));
    entry_.dest_b = entry_.backups.empty() ? "" : entry_.backups.front();
    // Which drive holds each card folder: a later check of a drive tells its
    // own cards from those of another drive.
    entry_.ablagen.clear();
    if (auto a = log::ablage_von(main_)) entry_.ablagen.push_back(std::move(*a));
    for (const auto& b : backups_)
        if (auto a = log::ablage_von(b)) entry_.ablagen.push_back(std::move(*a));
    entry_.started = now();
    entry_.lauf = log::neuer_lauf();
    entry_.pruefsummen = cfg_.weitere();
}

}  // namespace zib::kartenjob
