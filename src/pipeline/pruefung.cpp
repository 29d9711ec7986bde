#include "pipeline/pruefung.h"

#include <algorithm>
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
#include "offload/lesen.h"
#include "offload/mhl.h"
#include "offload/offload.h"
#include "offload/pruefsumme.h"
#include "offload/pruefen.h"
#include "offload/quelle.h"
#include "platform/ausgang.h"
#include "platform/datei.h"
#include "platform/errors.h"
#include "platform/laufwerk.h"
#include "platform/volumes.h"
#include "state/geraet.h"
#include "state/melden.h"
#include "state/worte.h"

namespace zib::pruefen {

namespace fs = std::filesystem;

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Sends a progress event when 200 ms have passed since the last one that
// went out (or the clock went back).
class Drossel {
public:
    explicit Drossel(Uhr uhr) : uhr_(std::move(uhr)), letzte_(uhr_() - std::chrono::seconds(1)) {}

    void senden(const std::string& karte, std::uint64_t fertig, std::uint64_t gesamt) {
        const auto jetzt = uhr_();
        if (jetzt >= letzte_ && jetzt - letzte_ < milliseconds(200)) return;
        letzte_ = jetzt;
        const double anteil = static_cast<double>(fertig) / static_cast<double>(gesamt == 0 ? 1 : gesamt);
        nlohmann::json progress = nullptr;
        if (std::isfinite(anteil)) progress = anteil;
        platform::ereignis("check", {{"card", karte}, {"progress", progress}, {"state", "running"}});
    }

private:
    Uhr uhr_;
    steady_clock::time_point letzte_;
};

struct Plan {
    fs::path ordner;
    std::expected<Erwartet, std::string> erwartet;
};

std::string ordner_text(const fs::path& ordner, const fs::path& wurzel) {
    auto rel = offload::unter(ordner, wurzel);
    std::string text = rel ? offload::rel_text(*rel) : std::string();
    return text.empty() ? platform::display(ordner) : text;
}

struct Stand {
    std::uint64_t fertig = 0;
    std::uint64_t gesamt = 0;
};

// The file's value of the kind it is checked with, as the read gave it.
std::optional<std::string> gelesen(const offload::HashErgebnis& h, mhl::Sorte sorte) {
    if (sorte == mhl::Sorte::xxh3) return fmt::format("{:016x}", h.xxh3);
    for (const auto& [algo, text] : h.hashes)
        if (algo == *mhl::sorte_algo(sorte)) return text;
    return std::nullopt;
}

// Where a listed file is on the drive, if it is there.
struct Gefunden {
    // `ungelesen`: a folder on its way is closed to zib, so whether the file
    // is there is not known; `echt` is that folder.
    enum class Art : std::uint8_t { da, fehlt, verweigert, ungelesen } art;
    fs::path echt;
    platform::Status status{};
    int err = 0;
};

bool ist_weg(int err) { return err == ENOENT || err == ENOTDIR; }

// The folder on the way from the card folder to a file that zib cannot
// look into: the last one whose entry can still be seen.
fs::path verschlossen(const fs::path& ordner, const std::string& pfad) {
    fs::path p = ordner;
    for (const auto& teil : fs::path(pfad)) {
        const fs::path weiter = p / teil;
        auto s = platform::lstatus(weiter);
        if (!s) return ist_weg(s.error().err) ? (ordner / pfad).parent_path() : p;
        p = weiter;
    }
    return (ordner / pfad).parent_path();
}

Gefunden suchen(const fs::path& ordner, const fs::path& echt_ordner, const std::string& pfad) {
    if (!quelle::pfad_zulaessig(pfad)) return {Gefunden::Art::verweigert, {}};
    // Resolved before anything is opened: a link inside the card may point
    // anywhere, and what lies outside the card is not the card's.
    std::error_code ec;
    fs::path echt = fs::canonical(ordner / pfad, ec);
    if (!ec && (echt_ordner.empty() || !offload::unter(echt, echt_ordner))) return {Gefunden::Art::verweigert, {}};
    int err = ec.value();
    if (!ec) {
        auto s = platform::status(echt);
        if (s) return {Gefunden::Art::da, std::move(echt), *s};
        err = s.error().err;
    }
    // Only what is known to be gone is missing; what zib could not look at
    // is not.
    if (ist_weg(err)) return {Gefunden::Art::fehlt, {}};
    return {Gefunden::Art::ungelesen, verschlossen(ordner, pfad), {}, err};
}

// A folder inside a card that zib could not look into, once.
void ungelesen_melden(Ergebnis& ergebnis, const fs::path& ordner, int err, const fs::path& wurzel) {
    Ungelesen u{ordner_text(ordner, wurzel), platform::lesegrund(err), true, true};
    if (std::find(ergebnis.ungelesen.begin(), ergebnis.ungelesen.end(), u) == ergebnis.ungelesen.end())
        ergebnis.ungelesen.push_back(std::move(u));
}

void karte_pruefen(const Plan& plan, Karte& karte, Ergebnis& ergebnis, Stand& stand, Drossel& drossel,
                   const fs::path& wurzel) {
    const auto& erwartet = *plan.erwartet;
    const auto& zweige = erwartet.baum.zweige();
    std::error_code ec;
    const fs::path echt_ordner = fs::canonical(plan.ordner, ec);

    std::vector<mhl::Sorte> sorten;
    for (const auto& d : erwartet.dateien) {
        const std::string pfad = erwartet.pfad(d);
        const std::uint64_t groesse = erwartet.groesse(d);
        ++karte.dateien;
        if (std::find(sorten.begin(), sorten.end(), d.sorte) == sorten.end()) sorten.push_back(d.sorte);
        const Gefunden g = suchen(plan.ordner, echt_ordner, pfad);
        if (g.art == Gefunden::Art::ungelesen) {
            karte.ungelesen.push_back(pfad);
            ungelesen_melden(ergebnis, g.echt, g.err, wurzel);
        }
        if (g.art != Gefunden::Art::da) {
            if (g.art != Gefunden::Art::ungelesen)
                (g.art == Gefunden::Art::fehlt ? karte.fehlend : karte.abweichend).push_back(pfad);
            stand.fertig += groesse;
            continue;
        }
        const fs::path& echt = g.echt;
        const platform::Status& st = g.status;
        // Only regular files are read: opening a FIFO or a device would
        // wait or act instead of reading.
        if (st.art != platform::Art::datei || st.groesse != groesse) {
            karte.abweichend.push_back(pfad);
        } else {
            std::vector<pruefsumme::Algo> algos;
            if (auto a = mhl::sorte_algo(d.sorte)) algos.push_back(*a);
            auto h = offload::hash_gezaehlt(echt, algos);
            const auto soll = zweige[d.zweig].historie.wert(d.satz, d.sorte);
            if (!h) {
                // Not read is not changed.
                karte.ungelesen.push_back(pfad);
            } else if (soll && gelesen(*h, d.sorte) == *soll) {
                ++karte.ok;
            } else {
                karte.abweichend.push_back(pfad);
            }
        }
        stand.fertig += groesse;
        ergebnis.bytes += groesse;
        drossel.senden(karte.ordner, stand.fertig, stand.gesamt);
    }
    // A file no kind of hash can answer for is still listed: when it is
    // gone, it is missing.
    for (const auto& l : erwartet.ohne_sorte) {
        const std::string pfad = erwartet.pfad(l);
        const Gefunden g = suchen(plan.ordner, echt_ordner, pfad);
        if (g.art == Gefunden::Art::fehlt) karte.fehlend.push_back(pfad);
        if (g.art == Gefunden::Art::ungelesen) {
            karte.ungelesen.push_back(pfad);
            ungelesen_melden(ergebnis, g.echt, g.err, wurzel);
        }
    }
    if (!sorten.empty()) {
        std::sort(sorten.begin(), sorten.end());
        std::string text;
        for (auto s : sorten) text += (text.empty() ? "" : ", ") + std::string(mhl::sorte_anzeige(s));
        karte.pruefsumme = text;
    }

    // Files no history expects. The histories' own files are none of them.
    for (const auto& f : offload::card_files(plan.ordner)) {
        auto rel = offload::unter(f, plan.ordner);
        if (!rel) continue;
        const std::string& pfad = rel->native();
        if (erwartet.baum.eigene_datei(pfad)) continue;
        auto zu = erwartet.baum.zustaendig(pfad);
        if (zu && !zweige[zu->first].historie.beste_sorte(zu->second)) {
            karte.ungeprueft.push_back({mhl::lesbar(pfad), Ungeprueft::Warum::sorte});
        } else if (!zu && !mhl::traegt(pfad)) {
            // No generation can list it, so it is no new file either: it was
            // never checked, and never will be.
            karte.ungeprueft.push_back({mhl::lesbar(pfad), Ungeprueft::Warum::name});
        } else if (!zu) {
            karte.neu.push_back(mhl::lesbar(pfad));
        }
    }
}

bool innerhalb(const fs::path& pfad, const fs::path& ordner) {
    return offload::unter(pfad.lexically_normal(), ordner.lexically_normal()).has_value();
}

// Whether the card log knows a card folder zib made at or below the folder.
bool karten_darin(App& app, const fs::path& ordner) {
    std::error_code ec;
    const fs::path echt = fs::canonical(ordner, ec);
    auto log = app.log.lock();
    for (const auto& e : log->entries) {
        std::vector<std::string> ziele = e.alle_backups();
        ziele.push_back(e.dest_a);
        for (const auto& z : ziele) {
            if (z.empty()) continue;
            if (innerhalb(z, ordner) || (!echt.empty() && innerhalb(z, echt))) return true;
        }
    }
    return false;
}

// The lost+found of a file system's root: fsck's, never a person's folder.
bool lost_found_der_wurzel(const fs::path& ordner) {
    if (ordner.filename() != "lost+found") return false;
    std::error_code ec;
    const fs::path eltern = fs::canonical(ordner.parent_path(), ec);
    if (ec) return false;
    const auto m = platform::mount_von(eltern);
    return m && m->punkt == eltern && m->wurzel == "/";
}

// A folder zib may not look inside misses cards only where one could be:
// where the card log knows a card folder inside it. Other faults (a disk
// that fails to list it) may hide anything.
std::vector<Ungelesen> ungelesene(App& app, const std::vector<Unlesbar>& unlesbar, const fs::path& wurzel) {
    std::vector<Ungelesen> out;
    for (const auto& u : unlesbar) {
        const bool verboten = u.err == EACCES || u.err == EPERM;
        const bool bekannt = verboten && karten_darin(app, u.pfad);
        if (verboten && !bekannt && lost_found_der_wurzel(u.pfad)) continue;
        out.push_back({ordner_text(u.pfad, wurzel), u.err ? platform::lesegrund(u.err) : u.grund,
                       !verboten || bekannt});
    }
    return out;
}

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

// Card folders the card log records as saved and verified on the drive that
// holds the checked folder, below that folder, that are no longer there as
// they were saved: gone from the drive, or left without their history. The
// card log knows each card folder's drive by its identity: a card of another
// drive (one of the same name, or one that is not connected) is none of
// this check's; a card folder whose drive the card log does not know (an
// older entry, a drive without an identity) is left out, never called
// missing. What zib cannot look at is reported as unreadable by the walk.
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

// Whether the card log records a card folder of a known drive at or below
// the folder, so that a check there may find it gone.
bool verzeichnet(App& app, const fs::path& ordner) {
    std::error_code ec;
    const fs::path echt = fs::canonical(ordner, ec);
    auto log = app.log.lock();
    for (const auto& e : log->entries)
        for (const auto& a : e.ablagen)
            if (e.status.art == log::Status::Verifiziert && !a.kennung.empty() &&
                (innerhalb(a.ordner, ordner) || (!echt.empty() && innerhalb(a.ordner, echt))))
                return true;
    return false;
}

// A clean check leaves its mark in every history of the card folder, the
// ones further down first, each file with the kind it was checked with; the
// generation above names theirs.
std::optional<std::string> vermerken(const fs::path& ordner, const Erwartet& erwartet, mhl::Zeit zeit,
                                     const std::string& host, const std::string& version) {
    const auto& baum = erwartet.baum;
    const auto& zweige = baum.zweige();
    std::vector<std::vector<mhl::Eintrag>> je(zweige.size());
    for (const auto& d : erwartet.dateien) {
        const auto& h = zweige[d.zweig].historie;
        mhl::Eintrag e;
        e.path = std::string(h.pfad(d.satz));
        e.size = h.groesse(d.satz);
        e.modified = h.geaendert(d.satz);
        const std::string wert(*h.wert(d.satz, d.sorte));
        if (d.sorte == mhl::Sorte::xxh3) {
            e.xxh3 = mhl::xxh3_zahl(wert).value_or(0);
        } else {
            e.mit_xxh3 = false;
            e.hashes.emplace_back(*mhl::sorte_algo(d.sorte), wert);
        }
        je[d.zweig].push_back(std::move(e));
    }
    std::vector<std::vector<mhl::Verweis>> verweise(zweige.size());
    for (std::size_t z = zweige.size(); z-- > 0;) {
        const std::string& w = zweige[z].wurzel;
        auto r = mhl::anhaengen(w.empty() ? ordner : ordner / w, je[z], zeit, host, version, "in-place",
                                [](const mhl::Eintrag&) { return std::string("verified"); }, verweise[z]);
        if (!r) return w.empty() ? r.error() : platform::display(fs::path(w)) + ": " + r.error();
        if (auto e = baum.eltern(z)) {
            const std::string& ew = zweige[*e].wurzel;
            verweise[*e].push_back({(ew.empty() ? w : w.substr(ew.size() + 1)) + "/ascmhl/" + r->first, r->second});
        }
    }
    return std::nullopt;
}

}  // namespace

bool mit_problemen(const Karte& k) {
    return k.fehler || !k.fehlend.empty() || !k.abweichend.empty() || !k.ungelesen.empty();
}

std::string warum_text(Ungeprueft::Warum warum, std::uint64_t n) {
    switch (warum) {
        case Ungeprueft::Warum::name:
            return std::string(
                mehrzahl(n, "the ASC MHL cannot hold its name", "the ASC MHL cannot hold their names"));
        case Ungeprueft::Warum::sorte:
            return "listed with no kind of hash zib computes";
    }
    return {};
}

nlohmann::json karte_json(const Karte& k) {
    auto optional = [](const std::optional<std::string>& t) -> nlohmann::json {
        if (t) return *t;
        return nullptr;
    };
    nlohmann::json ungeprueft = nlohmann::json::array();
    for (const auto& u : k.ungeprueft) ungeprueft.push_back({{"datei", u.datei}, {"grund", warum_text(u.warum)}});
    return {{"abweichend", k.abweichend},        {"dateien", k.dateien},
            {"fehlend", k.fehlend},              {"fehler", optional(k.fehler)},
            {"hinweis", optional(k.hinweis)},    {"neu", k.neu},
            {"ok", k.ok},                        {"ordner", k.ordner},
            {"pruefsumme", optional(k.pruefsumme)}, {"ueber_cache", optional(k.ueber_cache)},
            {"ungelesen", k.ungelesen},          {"ungeprueft", ungeprueft}};
}

nlohmann::json ungelesen_json(const Ungelesen& u) {
    const char* fehler = u.in_karte  ? "Folder couldn't be read – the files of its card inside it weren't checked"
                         : u.problem ? "Folder couldn't be read – cards inside it weren't checked"
                                     : "Folder couldn't be read – zib saved no cards inside it";
    return {{"fehler", fehler},
            {"grund", u.grund},
            {"in_karte", u.in_karte},
            {"ordner", u.ordner},
            {"problem", u.problem}};
}

nlohmann::json ergebnis_json(const Ergebnis& e) {
    nlohmann::json karten = nlohmann::json::array();
    nlohmann::json ungelesen = nlohmann::json::array();
    std::uint64_t ungeprueft = 0;
    for (const auto& k : e.karten) {
        karten.push_back(karte_json(k));
        ungeprueft += k.ungeprueft.size();
    }
    for (const auto& u : e.ungelesen) ungelesen.push_back(ungelesen_json(u));
    return {{"bytes", e.bytes},
            {"dateien", e.dateien},
            {"karten", std::move(karten)},
            {"ungelesen", std::move(ungelesen)},
            {"ungeprueft", ungeprueft}};
}

std::expected<std::uint64_t, std::string> xxh3_wert(std::string_view s) { return mhl::xxh3_zahl(s); }

std::string Erwartet::pfad(const Datei& d) const {
    return baum.voll(d.zweig, baum.zweige()[d.zweig].historie.pfad(d.satz));
}

std::string Erwartet::pfad(const Gelistet& g) const {
    return baum.voll(g.zweig, baum.zweige()[g.zweig].historie.pfad(g.satz));
}

std::uint64_t Erwartet::groesse(const Datei& d) const {
    return baum.zweige()[d.zweig].historie.groesse(d.satz);
}

std::expected<Erwartet, std::string> erwartete_dateien(const fs::path& kartenordner) {
    if (mhl::generationen(kartenordner).empty()) return std::unexpected(std::string("no ASC MHL file"));
    auto baum = mhl::baum_lesen(kartenordner);
    if (!baum) return std::unexpected(baum.error());
    const auto eigene = baum->finden("");
    if (!eigene) return std::unexpected(std::string("no ASC MHL file"));
    Erwartet out{std::move(*baum), {}};
    const auto& zweige = out.baum.zweige();
    std::size_t gelistet = 0;
    for (std::size_t z = 0; z < zweige.size(); ++z) {
        const auto& h = zweige[z].historie;
        gelistet += h.size();
        for (std::size_t i = 0; i < h.size(); ++i) {
            // The nearest history that lists the file has the say.
            if (auto zu = out.baum.zustaendig(out.baum.voll(z, h.pfad(i))); zu && zu->first != z) continue;
            const auto zweig = static_cast<std::uint32_t>(z);
            const auto satz = static_cast<std::uint32_t>(i);
            if (auto sorte = h.beste_sorte(i)) {
                out.dateien.push_back({zweig, satz, *sorte});
            } else {
                out.ohne_sorte.push_back({zweig, satz});
            }
        }
    }
    if (out.dateien.empty()) {
        const std::string erste = platform::display(zweige[*eigene].historie.erste_generation());
        if (gelistet == 0) return std::unexpected(erste + ": no hashes");
        return std::unexpected(erste +
                               ": no hashes of a kind zib computes (C4, MD5, SHA-1, XXH128, XXH3, XXH64)");
    }
    return out;
}

std::pair<std::string, std::string> mitteilung_texte(const Ergebnis& e) {
    const auto schlecht = static_cast<std::uint64_t>(std::count_if(e.karten.begin(), e.karten.end(), mit_problemen));
    const auto zu = static_cast<std::uint64_t>(
        std::count_if(e.ungelesen.begin(), e.ungelesen.end(), [](const Ungelesen& u) { return u.problem; }));
    std::vector<std::string> gruende;
    std::map<Ungeprueft::Warum, std::uint64_t> ungeprueft;
    std::uint64_t ungeprueft_alle = 0;
    for (const auto& k : e.karten) {
        if (k.ueber_cache && std::find(gruende.begin(), gruende.end(), *k.ueber_cache) == gruende.end())
            gruende.push_back(*k.ueber_cache);
        for (const auto& u : k.ungeprueft) ++ungeprueft[u.warum];
        ungeprueft_alle += k.ungeprueft.size();
    }
    std::string titel;
    if (schlecht > 0 || zu > 0) {
        std::vector<std::string> teile;
        if (schlecht > 0) teile.push_back(anzahl(schlecht, "card", "cards") + " with problems");
        // Every folder that could not be read, as in the body: those where
        // zib saved no card leave the check incomplete all the same.
        if (!e.ungelesen.empty()) teile.push_back(anzahl(e.ungelesen.size(), "folder", "folders") + " couldn't be read");
        titel = "Drive check: " + teile[0] + (teile.size() > 1 ? ", " + teile[1] : "");
    } else if (!gruende.empty()) {
        titel = "Drive check: no differences, but not read from the disk";
    } else if (!e.ungelesen.empty()) {
        titel = "Drive check: no differences, but " + anzahl(e.ungelesen.size(), "folder", "folders") +
                " couldn't be read";
    } else if (ungeprueft_alle > 0) {
        titel = "Drive check: no differences, but " + anzahl(ungeprueft_alle, "file", "files") + " not checked";
    } else if (e.karten.empty()) {
        titel = "Drive check: no card folders with ASC MHL found here";
    } else {
        titel = "Drive check: all good";
    }
    std::string text = fmt::format("{} · {} · {}", anzahl(e.karten.size(), "card", "cards"),
                                   anzahl(e.dateien, "file", "files"), offload::human(e.bytes));
    for (const auto& g : gruende) text += fmt::format(" · read through the system cache, not from the disk ({})", g);
    for (const auto& [warum, n] : ungeprueft)
        text += fmt::format(" · {} not checked ({})", anzahl(n, "file", "files"), warum_text(warum, n));
    if (!e.ungelesen.empty())
        text += fmt::format(" · {} couldn't be read", anzahl(e.ungelesen.size(), "folder", "folders"));
    return {std::move(titel), std::move(text)};
}

Ergebnis laufwerk_pruefen(App& app, const fs::path& path, const std::string& version, const Uhr& uhr) {
    Drossel drossel(uhr ? uhr : Uhr([] { return steady_clock::now(); }));
    const mhl::Zeit zeit =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    const std::string host = geraetename();

    auto [ordner, unlesbar] = kartenordner_mit_fehlern(path);

    std::vector<Plan> plaene;
    plaene.reserve(ordner.size());
    Stand stand;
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
        if (k.ueber_cache && !mit_problemen(k)) {
            k.hinweis = "ASC MHL history not updated: read through the system cache, not from the disk";
        } else if (!mit_problemen(k)) {
            if (auto f = vermerken(plan.ordner, *plan.erwartet, zeit, host, version))
                k.hinweis = "ASC MHL history not updated: " + *f;
        }
        ergebnis.karten.push_back(std::move(k));
    }

    for (auto& k : vermisste(app, path)) ergebnis.karten.push_back(std::move(k));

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
    if (ordner.empty() && unlesbar.empty() && !verzeichnet(*app, path))
        return std::unexpected(std::string("No card folders with ASC MHL found here"));

    std::string version = ZIB_VERSION;
    try {
        // The thread keeps its own reference: it may outlive the caller's.
        std::thread([app, path, version = std::move(version)] {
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
