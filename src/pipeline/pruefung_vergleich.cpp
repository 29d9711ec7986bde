#include "pipeline/pruefung_stufen.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "offload/karte.h"
#include "offload/lesen.h"
#include "offload/mhl.h"
#include "offload/offload.h"
#include "offload/pruefsumme.h"
#include "offload/quelle.h"
#include "platform/datei.h"
#include "platform/errors.h"

namespace zib::pruefen::stufe {

namespace fs = std::filesystem;

namespace {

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

}  // namespace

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

}  // namespace zib::pruefen::stufe
