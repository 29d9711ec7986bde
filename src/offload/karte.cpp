/*
 * Lists the files that belong to a card and finds which earlier saves hold nothing but files of
 * that card. Auswahl decides during the walk which folders to enter and which files to take, and
 * card_files returns its choice in a fixed order. schon_gesichert turns that list into pairs of
 * relative path and size, looks each save's files up in it, and samples contents only when every
 * pair is found. Paths are compared name by name throughout, relative to the folder that was
 * walked.
 */
#include "offload/karte.h"

#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include "offload/kartennamen.h"
#include "platform/datei.h"
#include "platform/errors.h"
#include "platform/walk.h"

namespace zib::offload {

namespace fs = std::filesystem;

// Compares name by name, so a folder's contents stay together: "a/b" sorts before "a-b", although
// "-" is a smaller byte than "/".
bool pfad_kleiner(const fs::path& a, const fs::path& b) {
    auto ia = a.begin(), ib = b.begin();
    for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
        const std::string& x = ia->native();
        const std::string& y = ib->native();
        // std::string compares through memcmp, i.e. as unsigned bytes.
        int c = x.compare(y);
        if (c != 0) return c < 0;
    }
    // One path is the start of the other here: the shorter goes first, and equal paths give false,
    // as a sort's comparison must.
    return ia == a.end() && ib != b.end();
}

// Whole names must agree, so "/k/ab" is not under "/k/a", while "/k/a/x.mov" under "/k/a" gives
// "a/x.mov" less its first name, "x.mov". A path equal to base gives an empty path, not nullopt.
std::optional<fs::path> unter(const fs::path& path, const fs::path& base) {
    auto ip = path.begin(), ib = base.begin();
    for (; ib != base.end(); ++ib, ++ip) {
        if (ib->empty()) continue;  // a trailing "/" of base
        if (ip == path.end() || *ip != *ib) return std::nullopt;
    }
    fs::path rel;
    for (; ip != path.end(); ++ip) rel /= *ip;
    return rel;
}

bool auf_karte(const platform::WalkEntry& e) {
    // The walked folder is the source itself: whatever it is called, it is
    // what the user gave.
    if (e.depth > 0 && detect::is_hidden(e.path)) return false;
    // Only directly below the walked folder; an "ascmhl" deeper down passes this test.
    if (e.depth == 1 && e.name() == "ascmhl") return false;
    return true;
}

// Remembers every folder on the way to a listed file: "A/.b/c.mov" puts "A" and "A/.b" into wege_.
// Without them the walk would stop at a hidden folder and never reach the file.
Auswahl::Auswahl(const fs::path& karte, const PfadMenge& dazu) : karte_(karte), dazu_(dazu) {
    for (const auto& d : dazu) {
        fs::path weg;
        fs::path eltern = d.parent_path();
        for (const auto& teil : eltern) {
            weg /= teil;
            wege_.insert(weg);
        }
    }
}

bool Auswahl::betreten(const platform::WalkEntry& e) const {
    if (auf_karte(e) || dazu_.empty()) return auf_karte(e);
    auto rel = unter(e.path, karte_);
    // An entry the card rules refuse still passes if it is listed itself or is a folder leading to
    // a listed file.
    return rel && (dazu_.contains(*rel) || (e.is_dir() && wege_.contains(*rel)));
}

bool Auswahl::nehmen(const platform::WalkEntry& e) const {
    if (!e.is_file()) return false;
    if (dazu_.empty()) return true;  // the filter let only card entries through
    auto rel = unter(e.path, karte_);
    if (!rel) return false;
    // Has to come before the tests below, which would turn away a listed hidden file.
    if (dazu_.contains(*rel)) return true;
    // Inside a hidden folder that holds a listed file, the others stay out.
    for (const auto& teil : *rel)
        if (detect::is_hidden(teil)) return false;
    // What lies inside ascmhl is at depth 2 or more, where auf_karte no longer looks for that
    // name, so unlisted files there are held back here.
    return !(rel->begin() != rel->end() && *rel->begin() == "ascmhl");
}

std::vector<fs::path> card_files(const fs::path& folder) { return card_files(folder, {}); }

std::vector<fs::path> card_files(const fs::path& folder, const PfadMenge& dazu) {
    std::vector<fs::path> files;
    const Auswahl auswahl(folder, dazu);
    platform::WalkCallbacks cb;
    cb.filter = [&](const platform::WalkEntry& e) {
        return auswahl.betreten(e) ? platform::Weiter::ja : platform::Weiter::auslassen;
    };
    cb.entry = [&](const platform::WalkEntry& e) {
        if (auswahl.nehmen(e)) files.push_back(e.path);
        return platform::Weiter::ja;
    };
    platform::walk(folder, {}, cb);
    // Makes the result independent of the order in which the walk meets the entries.
    std::stable_sort(files.begin(), files.end(), pfad_kleiner);
    return files;
}

std::string rel_text(const fs::path& rel) {
    std::string out;
    for (const auto& c : rel) {
        // A trailing "/" yields an empty last name; skipping it turns "DCIM/" into "DCIM".
        if (c.empty()) continue;
        if (!out.empty()) out += '/';
        out += platform::lossy_utf8(c.native());
    }
    return out;
}

// A quick sample, not a checksum of the whole file. The size is not part of the value;
// schon_gesichert has compared sizes before it calls this.
std::uint64_t probe_datei(const fs::path& path) {
    XXH3_state_t* st = XXH3_createState();
    XXH3_64bits_reset(st);
    if (auto f = platform::oeffnen(path)) {
        auto s = platform::status(f->fd());
        std::uint64_t size = s ? s->groesse : 0;
        std::uint8_t buf[4096] = {};
        if (auto n = platform::lese_voll(f->fd(), buf)) XXH3_64bits_update(st, buf, *n);
        // Past 8192 bytes the tail cannot overlap the head: for 10000 bytes it starts at 5904.
        if (size > 8192) {
            if (auto n = platform::lese_bei(f->fd(), size - 4096, buf)) XXH3_64bits_update(st, buf, *n);
        }
    }
    std::uint64_t v = XXH3_64bits_digest(st);
    XXH3_freeState(st);
    return v;
}

Inhalt inhalt(const fs::path& folder, bool ohne_ascmhl) {
    Inhalt out;
    for (const auto& f : card_files(folder)) {
        auto rel = unter(f, folder);
        if (!rel) continue;
        if (ohne_ascmhl && rel->begin() != rel->end() && *rel->begin() == "ascmhl") continue;
        auto s = platform::status(f);
        // A file whose status cannot be read is left out of the list.
        if (!s) continue;
        out.emplace_back(std::move(*rel), s->groesse);
    }
    return out;
}

namespace {

// The standard library has no hash for pairs, which the unordered_set in schon_gesichert needs.
struct PaarHash {
    std::size_t operator()(const std::pair<std::string, std::uint64_t>& p) const {
        return std::hash<std::string>()(p.first) ^ (std::hash<std::uint64_t>()(p.second) * 31);
    }
};

// Every file a saved card folder holds but its own history: hidden ones
// too, as a copy takes the hidden files a card's history lists. Drafts a
// killed run left are nobody's files.
Inhalt gesicherter_inhalt(const fs::path& folder) {
    Inhalt out;
    platform::WalkCallbacks cb;
    cb.filter = [](const platform::WalkEntry& e) {
        if (e.depth == 1 && e.name() == "ascmhl") return platform::Weiter::auslassen;
        // Applies at every depth except the walked folder itself, which may bear such a name.
        if (e.depth > 0 && e.name().starts_with(".zib-")) return platform::Weiter::auslassen;
        return platform::Weiter::ja;
    };
    cb.entry = [&](const platform::WalkEntry& e) {
        if (!e.is_file()) return platform::Weiter::ja;
        auto rel = unter(e.path, folder);
        auto s = platform::status(e.path);
        if (rel && s) out.emplace_back(std::move(*rel), s->groesse);
        return platform::Weiter::ja;
    };
    platform::walk(folder, {}, cb);
    return out;
}

}  // namespace

// A save counts if all its files are on the card; it need not hold the whole card.
Gesichert schon_gesichert(const fs::path& card, const std::vector<Sicherung>& saves, const PfadMenge& dazu) {
    Gesichert result;
    std::unordered_set<std::pair<std::string, std::uint64_t>, PaarHash> karte;
    // Saves are listed with their hidden files, so dazu has to name those of the card, or one such
    // file would rule out its save.
    for (const auto& f : card_files(card, dazu)) {
        auto rel = unter(f, card);
        auto s = platform::status(f);
        if (rel && s) karte.emplace(rel->native(), s->groesse);
    }

    for (std::size_t i = 0; i < saves.size(); ++i) {
        const auto& save = saves[i];
        // Only the first of the save's folders that exists is examined.
        auto it = std::find_if(save.ordner.begin(), save.ordner.end(),
                               [](const fs::path& p) { return platform::ist_ordner(p); });
        if (it == save.ordner.end()) continue;
        const fs::path& ordner = *it;
        Inhalt liste = gesicherter_inhalt(ordner);
        // all_of is true for an empty list, so an empty folder would otherwise count as a save.
        if (liste.empty()) continue;
        // Sizes come first because they need no reading of contents. With B.mov at 20 bytes in the
        // save and 25 on the card, the whole save drops out, its matching files included.
        bool alle = std::all_of(liste.begin(), liste.end(), [&](const auto& p) {
            return karte.contains({p.first.native(), p.second});
        });
        if (!alle) continue;
        bool gleich = std::all_of(liste.begin(), liste.end(), [&](const auto& p) {
            return probe_datei(card / p.first) == probe_datei(ordner / p.first);
        });
        if (!gleich) continue;
        PfadMenge je;
        for (auto& [rel, size] : liste) {
            result.pfade.insert(rel);
            je.insert(rel);
        }
        // labels, welche and je grow together, so one position in them describes one save: if
        // saves 0 and 2 match, welche is {0, 2}. pfade gathers the files of all matching saves.
        result.labels.push_back(save.label);
        result.welche.push_back(i);
        result.je.push_back(std::move(je));
    }
    return result;
}

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s(bytes.size() * 2, '0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // High half first: 0x3a gives "3", then "a".
        s[2 * i] = digits[bytes[i] >> 4];
        s[2 * i + 1] = digits[bytes[i] & 15];
    }
    return s;
}

}  // namespace zib::offload
