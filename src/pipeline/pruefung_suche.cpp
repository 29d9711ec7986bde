#include "pipeline/pruefung_stufen.h"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "offload/karte.h"
#include "offload/mhl.h"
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
    da,             // a card folder with its history: the walk finds it
    ohne_historie,  // a folder without a history that still holds something
    fehlt,          // nothing, no folder, or a folder emptied of the card
    ungelesen,      // zib cannot look: the walk names the folder it could not read
};

// Whether a folder holds nothing of a card: no file outside hidden entries
// and its own ascmhl folder, in any folder below. What cannot be read may
// hold a card's files, so it is not nothing.
bool leer_zurueckgelassen(const fs::path& o) {
    bool leer = true;
    platform::WalkCallbacks cb;
    cb.filter = [](const platform::WalkEntry& e) {
        if (e.depth > 0 && !offload::auf_karte(e)) return platform::Weiter::auslassen;
        return platform::Weiter::ja;
    };
    cb.entry = [&](const platform::WalkEntry& e) {
        if (e.is_dir()) return platform::Weiter::ja;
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

Ort ort_von(const fs::path& o) {
    auto s = platform::status(o);
    if (!s) return ist_weg(s.error().err) ? Ort::fehlt : Ort::ungelesen;
    if (s->art != platform::Art::ordner) return Ort::fehlt;
    if (!mhl::generationen(o).empty()) return Ort::da;
    // No generation listed: an empty or missing history, or one zib cannot
    // list, which is no lost one.
    std::error_code ec;
    fs::directory_iterator liste(o / "ascmhl", ec);
    if (ec && !ist_weg(ec.value())) return Ort::ungelesen;
    // The card's contents moved elsewhere leave no card behind.
    return leer_zurueckgelassen(o) ? Ort::fehlt : Ort::ohne_historie;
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

    // Whether the history a card folder got lies in some card folder of
    // the drive that holds the place, and whether the search of that
    // drive met folders it could not read.
    std::pair<bool, bool> anderswo(const fs::path& ort, const log::Ablage& a) {
        auto mp = wurzel_von(ort);
        if (!mp) return {false, true};
        auto [it, neu] = suchen_.try_emplace(*mp);
        if (neu) it->second = durchsuchen(*mp);
        const Suche& s = it->second;
        const auto [von, bis] = s.generationen.equal_range(a.generation);
        for (auto g = von; g != bis; ++g) {
            auto text = mhl::datei_lesen(g->second);
            if (text && mhl::c4_id(*text) == a.c4) return {true, s.luecken};
        }
        return {false, s.luecken};
    }

private:
    struct Suche {
        // Every generation file of the drive's card folders, by its name.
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

    // Every history the check of the drive would read: those of its card
    // folders and of the card folders kept inside them, on the drive itself,
    // not on drives mounted inside it.
    static Suche durchsuchen(const fs::path& mp) {
        Suche s;
        auto [ordner, unlesbar] = kartenordner_mit_fehlern(mp);
        for (const auto& k : ordner)
            for (const auto& h : mhl::historien(k))
                if (laufwerk::wurzel(h) == mp)
                    for (auto& g : mhl::generationen(h)) s.generationen.emplace(g.filename().native(), std::move(g));
        s.luecken = std::any_of(unlesbar.begin(), unlesbar.end(),
                                [](const Unlesbar& u) { return !lost_found_der_wurzel(u.pfad); });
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

// Why a card folder this drive held is not there as it was saved, or none.
std::optional<std::string> verschwunden(const log::Entry& e, const log::Ablage& a, Ort ort, Laufwerke& laufwerke) {
    const std::string wann = e.finished.empty() ? "" : " on " + e.finished.substr(0, 16);
    const std::string karte = kartenname(e);
    const bool bewiesen = !a.generation.empty();
    if (ort == Ort::ohne_historie) {
        // Its history moved elsewhere on the drive: the card is checked
        // there, whatever was left behind.
        if (bewiesen && generationsname(a.generation) && laufwerke.anderswo(fs::path(a.ordner), a).first)
            return std::nullopt;
        return fmt::format("No ASC MHL history – {} was saved and verified here{}, but {}", karte, wann,
                           bewiesen ? "its hash list is gone" : "no ASC MHL history was written here");
    }
    if (!bewiesen)
        return fmt::format("Card folder not found – {} was saved and verified here{}; no ASC MHL history was "
                           "written here, so zib cannot look for it elsewhere on the drive",
                           karte, wann);
    if (!generationsname(a.generation)) return std::nullopt;
    // Moved on its drive, it is the same card: the check names it where it
    // is now, if it lies in the checked folder.
    const auto [gefunden, luecken] = laufwerke.anderswo(fs::path(a.ordner), a);
    if (gefunden) return std::nullopt;
    if (luecken)
        return fmt::format("Card folder not found – {} was saved and verified here{}, and may lie in a folder of "
                           "this drive that zib couldn't read",
                           karte, wann);
    return fmt::format("Card folder missing – {} was saved and verified here{}", karte, wann);
}

}  // namespace

std::vector<Karte> vermisste(App& app, const fs::path& path) {
    std::vector<log::Entry> eintraege;
    for (const auto& e : app.log.lock()->entries)
        if (e.status.art == log::Status::Verifiziert && !e.ablagen.empty()) eintraege.push_back(e);

    std::error_code ec;
    const fs::path echt = fs::canonical(path, ec);
    Laufwerke laufwerke;
    std::map<std::string, Karte> out;
    std::set<std::string> gesehen;
    for (const auto& e : eintraege) {
        for (const auto& a : e.ablagen) {
            if (a.ordner.empty() || a.kennung.empty()) continue;
            const fs::path o(a.ordner);
            const fs::path* basis = innerhalb(o, path) ? &path : (!echt.empty() && innerhalb(o, echt)) ? &echt : nullptr;
            if (!basis) continue;
            const Ort ort = ort_von(o);
            if (ort == Ort::da || ort == Ort::ungelesen) continue;
            // Two drives mounted at one place on their days can each hold a
            // card folder at one path: only the drive there now says whose
            // it is, so a path counts once among its own drive's cards.
            if (laufwerke.kennung(o) != a.kennung || !gesehen.insert(a.ordner).second) continue;
            if (auto fehler = verschwunden(e, a, ort, laufwerke))
                out.emplace(a.ordner, Karte{.ordner = ordner_text(o, *basis), .fehler = std::move(fehler)});
        }
    }
    std::vector<Karte> liste;
    for (auto& [text, k] : out) liste.push_back(std::move(k));
    std::sort(liste.begin(), liste.end(), [](const Karte& a, const Karte& b) { return a.ordner < b.ordner; });
    return liste;
}

}  // namespace zib::pruefen::stufe
