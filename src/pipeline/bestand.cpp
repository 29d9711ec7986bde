#include "pipeline/bestand.h"

#include <algorithm>
#include <unordered_map>

#include "offload/historie.h"
#include "offload/karte.h"
#include "offload/mhl.h"
#include "offload/pruefsumme.h"
#include "pipeline/zertifikat.h"
#include "platform/datei.h"
#include "platform/errors.h"
#include "platform/laufwerk.h"

namespace zib::bestand {

namespace fs = std::filesystem;

namespace {

bool ist_datei(const fs::path& p) {
    auto sb = platform::status(p);
    return sb && sb->art == platform::Art::datei;
}

// The identity the card log knows for the drive of a card folder; empty
// where it knows none.
std::string kennung_von(const log::Entry& e, const std::string& kartenordner) {
    for (const auto& a : e.ablagen)
        if (a.ordner == kartenordner) return a.kennung;
    return {};
}

const log::Ablage* ablage_von(const log::Entry& e, const std::string& kartenordner) {
    for (const auto& a : e.ablagen)
        if (a.ordner == kartenordner) return &a;
    return nullptr;
}

// Without a record of the save's own generation, a history that names the
// card's files at other sizes, or names files and none of the card's, is
// another card's.
bool anderer_karte(const fs::path& kartenordner, const std::vector<Datei>& dateien) {
    auto h = mhl::Historie::lesen(kartenordner);
    if (!h || h->size() == 0) return false;
    std::unordered_map<std::string_view, std::uint64_t> karte;
    for (const auto& d : dateien) karte.emplace(d.rel.native(), d.groesse);
    bool eine_der_karte = false;
    for (std::size_t i = 0; i < h->size(); ++i) {
        auto it = karte.find(h->pfad(i));
        if (it == karte.end()) continue;
        if (it->second != h->groesse(i)) return true;
        eine_der_karte = true;
    }
    return !eine_der_karte && !karte.empty();
}

// Whether the card folder holds a generation named as the recorded one.
bool hat_generation(const fs::path& kartenordner, const std::string& name) {
    const auto gens = mhl::generationen(kartenordner);
    return std::any_of(gens.begin(), gens.end(), [&](const fs::path& g) { return g.filename() == name; });
}

}  // namespace

fs::path ziel_von(const fs::path& kartenordner, const std::string& folder) {
    fs::path w = kartenordner;
    for (const auto& teil : fs::path(folder))
        if (!teil.empty()) w = w.parent_path();
    // The production's own folder on the drive.
    return w.parent_path();
}

bool laufwerk_da(const fs::path& ziel, std::string_view kennung) {
    if (ziel.empty() || !platform::ist_ordner(ziel)) return false;
    if (kennung.empty()) return true;
    auto jetzt = laufwerk::kennung(ziel);
    return jetzt && *jetzt == kennung;
}

std::optional<bool> eigene_historie(const fs::path& kartenordner, const log::Ablage* ablage) {
    if (!ablage || ablage->generation.empty() || ablage->c4.empty()) return std::nullopt;
    // A name from the card log names one file in the ascmhl folder, never a
    // path elsewhere.
    if (ablage->generation.find('/') != std::string::npos || ablage->generation == "." ||
        ablage->generation == "..")
        return false;
    if (!hat_generation(kartenordner, ablage->generation)) return false;
    auto text = mhl::datei_lesen(kartenordner / "ascmhl" / ablage->generation);
    return text && mhl::c4_id(*text) == ablage->c4;
}

Befund befund(const log::Entry& e, const std::string& kartenordner, const std::vector<Datei>& dateien) {
    Befund b;
    const fs::path k = kartenordner;
    if (!laufwerk_da(ziel_von(k, e.folder), kennung_von(e, kartenordner))) return b;
    b.art = Art::fehlt;
    if (!platform::ist_ordner(k)) return b;

    const log::Ablage* ablage = ablage_von(e, kartenordner);
    const std::optional<bool> eigene = eigene_historie(k, ablage);
    if (eigene == false) {
        // The recorded generation gone while others stand: another card's
        // history, or one written anew over the save's. A generation of the
        // same name with other bytes in a history that stands whole is
        // another history too (two saves in one second name theirs alike);
        // in one that does not, it is the save's history damaged, which
        // the proof brought again mends, unless it lists another card.
        if (!mhl::generationen(k).empty() &&
            (!hat_generation(k, ablage->generation) || mhl::kette_ganz(k) || anderer_karte(k, dateien))) {
            b.art = Art::fremd;
            return b;
        }
    } else if (!eigene && anderer_karte(k, dateien)) {
        b.art = Art::fremd;
        return b;
    }

    for (const auto& d : dateien) {
        auto sb = platform::lstatus(k / d.rel);
        if (!sb || sb->art != platform::Art::datei || sb->groesse != d.groesse) b.fehlen.push_back(d.rel);
    }
    if (!b.fehlen.empty()) {
        b.art = Art::unvollstaendig;
        return b;
    }
    const bool beweis = eigene != false && mhl::kette_ganz(k) && [&] {
        const auto daneben = zertifikat::dateien_daneben(k, e.pruefsummen);
        return std::all_of(daneben.begin(), daneben.end(), ist_datei);
    }();
    b.art = beweis ? Art::ganz : Art::ohne_beweis;
    return b;
}

std::vector<Datei> dateien_der_karte(const fs::path& karte, const std::vector<fs::path>& dateien) {
    std::vector<Datei> out;
    out.reserve(dateien.size());
    for (const auto& f : dateien) {
        auto rel = offload::unter(f, karte);
        if (!rel) continue;
        auto sb = platform::status(f);
        out.push_back(Datei{std::move(*rel), sb ? sb->groesse : 0});
    }
    return out;
}

}  // namespace zib::bestand
