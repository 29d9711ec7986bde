#include "pipeline/pruefung_stufen.h"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>
#include <tuple>

#include <fmt/format.h>

#include "offload/karte.h"
#include "offload/kartennamen.h"
#include "offload/mhl.h"
#include "pipeline/bestand.h"
#include "platform/datei.h"
#include "platform/laufwerk.h"
#include "platform/walk.h"

namespace zib::pruefen::stufe {

namespace fs = std::filesystem;

namespace {

// The name a card goes by: "Ana · Card 01", an added folder by its name.
std::string kartenname(const log::Entry& e) {
    return e.card_no ? fmt::format("{} · Card {:02}", e.operator_, e.card_no) : e.operator_;
}

// What lies where the card log says a card folder was saved.
enum class Ort : std::uint8_t {
    da,             // the card folder with its history: the walk finds it
    fremd,          // a card folder with another history than the save wrote there: not the card
    ohne_historie,  // a folder without a history that still holds something of the card
    fehlt,          // nothing, no folder, or a folder emptied of the card
    ungelesen,      // zib cannot look: the walk names the folder it could not read
};

// The save's history as it lies on another drive of the save, still the one
// the save wrote there: it tells what the card held. None where no such copy
// is here.
std::optional<mhl::Historie> andere_historie(const log::Entry& e, const log::Ablage& a) {
    for (const auto& b : e.ablagen) {
        if (b.ordner == a.ordner || bestand::eigene_historie(b.ordner, &b) != true) continue;
        if (auto h = mhl::Historie::lesen(b.ordner)) return std::move(*h);
    }
    return std::nullopt;
}

bool versteckt(const fs::path& rel) {
    return std::any_of(rel.begin(), rel.end(), [](const fs::path& teil) { return detect::is_hidden(teil); });
}

// Whether a folder holds nothing of a card: no file outside its own ascmhl
// folder, in any folder below, but hidden ones the card never had (the
// Finder's). Which hidden files the card had, its history on another drive
// of the save tells; where none can, a hidden file may have been the card's.
// What cannot be read may hold a card's files, so it is not nothing.
bool leer_zurueckgelassen(const fs::path& o, const log::Entry& karte, const log::Ablage& a) {
    bool leer = true;
    std::optional<std::optional<mhl::Historie>> liste;  // read at the first hidden file
    const auto der_karte = [&](const fs::path& rel) {
        if (!liste) liste = andere_historie(karte, a);
        return !*liste || (*liste)->finden(rel.native()).has_value();
    };
    platform::WalkCallbacks cb;
    cb.filter = [](const platform::WalkEntry& e) {
        if (e.depth == 1 && e.name() == "ascmhl") return platform::Weiter::auslassen;
        return platform::Weiter::ja;
    };
    cb.entry = [&](const platform::WalkEntry& e) {
        if (e.is_dir()) return platform::Weiter::ja;
        const auto rel = offload::unter(e.path, o);
        if (rel && versteckt(*rel) && !der_karte(*rel)) return platform::Weiter::ja;
        leer = false;
        return platform::Weiter::stopp;
    };
    cb.error = [&](const platform::WalkError&) {
        leer = false;
        return platform::Weiter::stopp;
    };
    platform::walk(o, {}, cb);
    return leer;
}

Ort ort_von(const log::Entry& e, const log::Ablage& a) {
    const fs::path o(a.ordner);
    auto s = platform::status(o);
    if (!s) return ist_weg(s.error().err) ? Ort::fehlt : Ort::ungelesen;
    if (s->art != platform::Art::ordner) return Ort::fehlt;
    // A history at its place that is not the one the save wrote there is
    // another card's.
    if (!mhl::generationen(o).empty()) return bestand::eigene_historie(o, &a) == false ? Ort::fremd : Ort::da;
    // No generation listed: an empty or missing history, or one zib cannot
    // list, which is no lost one.
    std::error_code ec;
    fs::directory_iterator liste(o / "ascmhl", ec);
    if (ec && !ist_weg(ec.value())) return Ort::ungelesen;
    // The card's contents moved elsewhere leave no card behind.
    return leer_zurueckgelassen(o, e, a) ? Ort::fehlt : Ort::ohne_historie;
}

// The drives the check has asked about, each asked once.
class Laufwerke {
public:
    // The identity of the drive that holds a place now: the drive of the
    // nearest folder on the way there that exists. None when it cannot be
    // read: then no card there can be told to be this drive's.
    std::optional<std::string> kennung(const fs::path& ort) {
        auto mp = wurzel_von(ort);
        if (!mp) return std::nullopt;
        auto [it, neu] = kennungen_.try_emplace(*mp);
        if (neu) it->second = laufwerk::kennung(*mp);
        return it->second;
    }

    // The card folder of the drive that holds the place whose history holds
    // the generation the card got there, if some folder does; and whether
    // the search of that drive met folders it could not read.
    std::pair<std::optional<fs::path>, bool> anderswo(const fs::path& ort, const log::Ablage& a) {
        auto mp = wurzel_von(ort);
        if (!mp) return {std::nullopt, true};
        auto [it, neu] = suchen_.try_emplace(*mp);
        if (neu) it->second = durchsuchen(*mp);
        const Suche& s = it->second;
        const auto [von, bis] = s.generationen.equal_range(a.generation);
        for (auto g = von; g != bis; ++g) {
            auto text = mhl::datei_lesen(g->second);
            if (text && mhl::c4_id(*text) == a.c4) return {g->second.parent_path().parent_path(), s.luecken};
        }
        return {std::nullopt, s.luecken};
    }

private:
    struct Suche {
        // Every generation file of the drive's histories, by its name.
        std::multimap<std::string, fs::path> generationen;
        bool luecken = false;
    };

    static std::optional<fs::path> wurzel_von(fs::path ort) {
        while (!platform::ist_ordner(ort)) {
            if (!ort.has_relative_path()) return std::nullopt;
            ort = ort.parent_path();
        }
        return laufwerk::wurzel(ort);
    }

    // Every history on the drive itself, not on drives mounted inside it:
    // every ascmhl folder outside hidden folders, at any depth, those of card
    // folders kept inside card folders too. Only folders are looked at, and
    // where the file system tells which folders hold none, those are not
    // listed: the clips of a drive cost next to nothing.
    static Suche durchsuchen(const fs::path& mp) {
        Suche s;
        platform::WalkOptions opt;
        opt.nur_ordner = true;
        opt.ein_dateisystem = true;
        platform::WalkCallbacks cb;
        cb.filter = [](const platform::WalkEntry& e) {
            if (e.depth > 0 && detect::is_hidden(e.path)) return platform::Weiter::auslassen;
            return platform::Weiter::ja;
        };
        cb.entry = [&](const platform::WalkEntry& e) {
            if (e.depth == 0 || e.name() != "ascmhl") return platform::Weiter::ja;
            for (auto& g : mhl::generationen(e.path.parent_path()))
                s.generationen.emplace(g.filename().native(), std::move(g));
            return platform::Weiter::auslassen;
        };
        cb.error = [&](const platform::WalkError& w) {
            if (!lost_found_der_wurzel(w.path.empty() ? mp : w.path)) s.luecken = true;
            return platform::Weiter::ja;
        };
        platform::walk(mp, opt, cb);
        return s;
    }

    std::map<fs::path, std::optional<std::string>> kennungen_;
    std::map<fs::path, Suche> suchen_;
};

// A generation name from the card log that no history folder could hold
// (a damaged log) tells nothing about where the card went.
bool generationsname(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Where the card of a card folder this drive held went, when it is not
// there as it was saved, and why that is a problem, if it is one.
struct Verbleib {
    std::optional<fs::path> gefunden;  // the card folder that holds its history now
    std::optional<std::string> fehler;
};

Verbleib verschwunden(const log::Entry& e, const log::Ablage& a, Ort ort, Laufwerke& laufwerke) {
    const std::string wann = e.finished.empty() ? "" : " on " + e.finished.substr(0, 16);
    const std::string karte = kartenname(e);
    const bool bewiesen = !a.generation.empty();
    // Moved on its drive, it is the same card: it is checked where it is
    // now, whatever was left behind.
    std::optional<fs::path> gefunden;
    bool luecken = false;
    if (bewiesen && generationsname(a.generation)) std::tie(gefunden, luecken) = laufwerke.anderswo(fs::path(a.ordner), a);
    if (gefunden) return {gefunden, std::nullopt};
    if (ort == Ort::ohne_historie)
        return {std::nullopt, fmt::format("No ASC MHL history – {} was saved and verified here{}, but {}", karte, wann,
                                          bewiesen ? "its hash list is gone" : "no ASC MHL history was written here")};
    if (!bewiesen)
        return {std::nullopt,
                fmt::format("Card folder not found – {} was saved and verified here{}; no ASC MHL history was "
                            "written here, so zib cannot look for it elsewhere on the drive",
                            karte, wann)};
    if (!generationsname(a.generation)) return {};
    const std::string statt =
        ort == Ort::fremd ? "; the ASC MHL history in its place is not the one zib wrote for it" : "";
    if (luecken)
        return {std::nullopt,
                fmt::format("Card folder not found – {} was saved and verified here{}, and may lie in a folder of "
                            "this drive that zib couldn't read{}",
                            karte, wann, statt)};
    return {std::nullopt, fmt::format("Card folder missing – {} was saved and verified here{}{}", karte, wann, statt)};
}

// The card log's saves of the drive that holds the checked folder, below
// that folder: the latest save at a path first, since a path is its own.
std::vector<std::pair<log::Entry, log::Ablage>> saves_darunter(App& app, const fs::path& path, const fs::path& echt) {
    std::vector<std::pair<log::Entry, log::Ablage>> out;
    {
        auto log = app.log.lock();
        for (auto e = log->entries.rbegin(); e != log->entries.rend(); ++e) {
            if (e->status.art != log::Status::Verifiziert) continue;
            for (const auto& a : e->ablagen)
                if (!a.ordner.empty() && !a.kennung.empty() &&
                    (innerhalb(a.ordner, path) || (!echt.empty() && innerhalb(a.ordner, echt))))
                    out.emplace_back(*e, a);
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& x, const auto& y) { return x.first.finished > y.first.finished; });
    return out;
}

}  // namespace

Kartenlog nach_kartenlog(App& app, const fs::path& path) {
    std::error_code ec;
    const fs::path echt = fs::canonical(path, ec);
    Laufwerke laufwerke;
    Kartenlog out;
    std::map<std::string, Karte> vermisst;
    // The paths taken, each with the drive of the latest save there.
    std::set<std::pair<std::string, std::string>> genommen;
    for (const auto& [e, a] : saves_darunter(app, path, echt)) {
        const fs::path o(a.ordner);
        const Ort ort = ort_von(e, a);
        if (ort == Ort::ungelesen) continue;
        if (ort == Ort::da) {
            out.orte.push_back(o);
            genommen.emplace(a.ordner, a.kennung);
            continue;
        }
        // Two drives mounted at one place on their days can each hold a
        // card folder at one path: only the drive there now says whose it
        // is, so a path counts once among its own drive's cards, as its
        // latest save there.
        if (laufwerke.kennung(o) != a.kennung) continue;
        const bool eigen = genommen.emplace(a.ordner, a.kennung).second;
        Verbleib v = verschwunden(e, a, ort, laufwerke);
        if (v.gefunden) out.orte.push_back(std::move(*v.gefunden));
        // An earlier save whose path a later one took is gone from there
        // by right: it is checked where it is found, and never missed.
        if (v.fehler && eigen)
            vermisst.emplace(a.ordner, Karte{.ordner = ordner_text(o, innerhalb(o, path) ? path : echt),
                                             .fehler = std::move(v.fehler)});
    }
    for (auto& [text, k] : vermisst) out.vermisst.push_back(std::move(k));
    std::sort(out.vermisst.begin(), out.vermisst.end(),
              [](const Karte& a, const Karte& b) { return a.ordner < b.ordner; });
    return out;
}

}  // namespace zib::pruefen::stufe
