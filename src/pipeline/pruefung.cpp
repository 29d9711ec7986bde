/*
 * Puts the result of a drive check into words: as JSON with a row for each card and unreadable
 * folder, and as the title and body of a message. It only reads the result and changes nothing in
 * it. The JSON is built from the inside out, with the rows of cards and folders gathered into one
 * object. The message weighs the same findings by how serious they are. Both take the reasons for
 * unchecked files from warum_text, so their wording agrees.
 */
#include "pipeline/pruefung.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "offload/offload.h"
#include "state/worte.h"

namespace zib::pruefen {

// New files, unchecked files and reading through the cache do not make a card a problem; the
// message reports the last two separately.
bool mit_problemen(const Karte& k) {
    return k.fehler || !k.fehlend.empty() || !k.abweichend.empty() || !k.ungelesen.empty();
}

// `n` is the number of files the reason stands for and only chooses between singular and plural.
std::string warum_text(Ungeprueft::Warum warum, std::uint64_t n) {
    switch (warum) {
        case Ungeprueft::Warum::name:
            return std::string(
                mehrzahl(n, "the ASC MHL cannot hold its name", "the ASC MHL cannot hold their names"));
        case Ungeprueft::Warum::sorte:
            return "listed with no kind of hash zib computes";
    }
    // Reached only by a value outside the enumerators. Without a default case, compilers can warn
    // when a new reason is not handled above.
    return {};
}

nlohmann::json karte_json(const Karte& k) {
    // A missing text becomes null, so its key is present in every row.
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
    // `in_karte` is tested first and so decides the sentence even when `problem` is set too.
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
    // A sum over all cards here, while the key of the same name in a card's row holds the list of
    // files.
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

std::pair<std::string, std::string> mitteilung_texte(const Ergebnis& e) {
    const auto schlecht = static_cast<std::uint64_t>(std::count_if(e.karten.begin(), e.karten.end(), mit_problemen));
    const auto zu = static_cast<std::uint64_t>(
        std::count_if(e.ungelesen.begin(), e.ungelesen.end(), [](const Ungelesen& u) { return u.problem; }));
    std::vector<std::string> gruende;
    // Counts by reason across all cards. The map is ordered by the enum, so the body names the
    // reasons in the same order whatever the order of the cards.
    std::map<Ungeprueft::Warum, std::uint64_t> ungeprueft;
    std::uint64_t ungeprueft_alle = 0;
    for (const auto& k : e.karten) {
        // Cards read through the cache for the same reason add it once, in the order first met.
        if (k.ueber_cache && std::find(gruende.begin(), gruende.end(), *k.ueber_cache) == gruende.end())
            gruende.push_back(*k.ueber_cache);
        for (const auto& u : k.ungeprueft) ++ungeprueft[u.warum];
        ungeprueft_alle += k.ungeprueft.size();
    }
    std::string titel;
    // The title names only the most serious finding, so the order of the branches matters. The
    // test for no cards comes after the one for unreadable folders, since cards may lie inside
    // those and "none found" would claim too much.
    if (schlecht > 0 || zu > 0) {
        std::vector<std::string> teile;
        if (schlecht > 0) teile.push_back(anzahl(schlecht, "card", "cards") + " with problems");
        // Every folder that could not be read, as in the body: those where
        // zib saved no card leave the check incomplete all the same.
        if (!e.ungelesen.empty()) teile.push_back(anzahl(e.ungelesen.size(), "folder", "folders") + " couldn't be read");
        // `teile` has at least one element here: either a card has problems, or `zu` is above 0
        // and the list of unreadable folders is therefore not empty. With both, the folders follow
        // after a comma.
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
    // The body starts with the totals and then adds every kind of limitation found, including
    // those a more serious one kept out of the title. A check read through the cache that also met
    // 2 unreadable folders mentions only the cache in its title, but both here.
    std::string text = fmt::format("{} · {} · {}", anzahl(e.karten.size(), "card", "cards"),
                                   anzahl(e.dateien, "file", "files"), offload::human(e.bytes));
    for (const auto& g : gruende) text += fmt::format(" · read through the system cache, not from the disk ({})", g);
    for (const auto& [warum, n] : ungeprueft)
        text += fmt::format(" · {} not checked ({})", anzahl(n, "file", "files"), warum_text(warum, n));
    if (!e.ungelesen.empty())
        text += fmt::format(" · {} couldn't be read", anzahl(e.ungelesen.size(), "folder", "folders"));
    return {std::move(titel), std::move(text)};
}

}  // namespace zib::pruefen
