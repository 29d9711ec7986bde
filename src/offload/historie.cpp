/*
 * Reads a folder's ASC MHL generations into one compact history and answers, for a path in a tree
 * of nested histories, which recorded values apply. Historie::lesen() passes each record of each
 * generation to block(), which finds or adds the path and keeps the first usable value of each
 * kind. Paths and values share one text buffer, which the records address by 32-bit offsets, and a
 * hash index leads from a path to its record. Baum sets several histories side by side and
 * searches from the deepest folder outwards, converting between paths relative to the tree and to
 * one history.
 */
#include "offload/historie.h"

#include <xxhash.h>

#include <algorithm>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "offload/karte.h"
#include "offload/kartennamen.h"
#include "offload/mhl_text.h"
#include "platform/errors.h"
#include "platform/walk.h"

namespace zib::mhl {

namespace fs = std::filesystem;

namespace {

// All generations of one history together; far beyond what a real card's
// history reaches in years of re-checks.
constexpr std::uint64_t max_historie = 1ull << 30;

// A hash value longer than this is no hash.
constexpr std::size_t max_wert = 255;

// A record is at least "<hash><path>x</path>" long: enough room for the
// records of the largest history is set aside at once (the system gives
// memory only when it is written), so the list never moves while growing.
constexpr std::uint64_t kleinster_block = 20;

// One bit per kind in a record's `sorten`, so a kind's number has to stay below 8.
std::uint8_t bit(Sorte s) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(s)); }

// C4 IDs distinguish upper and lower case, so block() must not fold them as it does hex values.
bool ist_hex(Sorte s) { return s != Sorte::c4; }

std::uint64_t streuwert(std::string_view s) { return XXH3_64bits(s.data(), s.size()); }

// A slot of the index holds a record's number plus one in its low bits and
// a few bits of the path's hash above them, so a probe compares paths only
// when those agree.
constexpr unsigned satz_bits = 26;
constexpr std::uint32_t satz_maske = (1u << satz_bits) - 1;

// Takes the top 6 bits (64 - 6 = 58 shifted out), while the slot's position comes from the low
// bits. Paths that crowd into neighbouring slots therefore still tend to differ in their marks.
std::uint32_t marke(std::uint64_t streu) { return static_cast<std::uint32_t>(streu >> (64 - (32 - satz_bits))); }

}  // namespace

std::string_view sorte_name(Sorte s) {
    switch (s) {
        case Sorte::c4: return "c4";
        case Sorte::md5: return "md5";
        case Sorte::sha1: return "sha1";
        case Sorte::xxh128: return "xxh128";
        case Sorte::xxh3: return "xxh3";
        case Sorte::xxh64: return "xxh64";
    }
    return "";
}

std::string_view sorte_anzeige(Sorte s) {
    // XXH3 has no Algo, so it must be answered before the dereference below.
    if (s == Sorte::xxh3) return "XXH3";
    return pruefsumme::anzeige(*sorte_algo(s));
}

std::optional<pruefsumme::Algo> sorte_algo(Sorte s) {
    using pruefsumme::Algo;
    switch (s) {
        case Sorte::c4: return Algo::c4;
        case Sorte::md5: return Algo::md5;
        case Sorte::sha1: return Algo::sha1;
        case Sorte::xxh128: return Algo::xxh128;
        case Sorte::xxh3: return std::nullopt;
        case Sorte::xxh64: return Algo::xxh64;
    }
    return std::nullopt;
}

// ---- one history ----

std::expected<Historie, std::string> Historie::lesen(const fs::path& folder) {
    try {
        return lesen_intern(folder);
    } catch (const std::bad_alloc&) {
        return std::unexpected(fmt::format("{}: not enough memory to read this ASC MHL history",
                                           platform::display(folder / "ascmhl")));
    }
}

std::expected<Historie, std::string> Historie::lesen_intern(const fs::path& folder) {
    // Listing, sizes and opening all go through this one open folder, so they refer to the same
    // directory even if its path is renamed meanwhile.
    platform::Datei ordner = text::ascmhl_oeffnen(folder);
    if (!ordner) return std::unexpected(std::string("no ASC MHL file"));
    const auto namen = text::generation_namen(ordner.fd());
    if (namen.empty()) return std::unexpected(std::string("no ASC MHL file"));

    Historie h;
    h.erste_ = folder / "ascmhl" / namen.front();
    std::uint64_t summe = 0;
    for (const auto& n : namen) {
        auto st = platform::lstatus_in(ordner.fd(), n, folder / "ascmhl" / n);
        // Anything but a regular file adds nothing to the sum, and one file adds at most
        // max_dateigroesse.
        if (st && st->art == platform::Art::datei) summe += std::min<std::uint64_t>(st->groesse, max_dateigroesse);
    }
    if (summe > max_historie)
        return std::unexpected(fmt::format("{}: more than 1 GiB of generations – too large to read",
                                           platform::display(folder / "ascmhl")));
    try {
        h.text_.reserve(static_cast<std::size_t>(summe));
        // At the 1 GiB limit this is 1073741824 / 20 + 16 = 53687107 records, still below the
        // 67108864 that the index's 26 bits can number.
        h.saetze_.reserve(static_cast<std::size_t>(summe / kleinster_block + 16));
    } catch (const std::bad_alloc&) {
        // Where the system will not set that much aside, the lists grow as
        // they go.
    }

    // The order matters: block() does not replace a value it already has, so going through the
    // generations differently could change which value stands.
    for (const auto& n : namen) {
        const fs::path anzeige = folder / "ascmhl" / n;
        auto f = text::fremd_oeffnen(ordner.fd(), n, anzeige);
        // One generation that cannot be opened fails the whole history, so a caller does not take
        // a partial one for complete.
        if (!f) return std::unexpected(f.error());
        text::Zerleger z([&](const text::Block& b) { return h.block(b.text, b.ordner); }, true);
        if (auto fehler = text::zerlegt_lesen(*f, anzeige, z)) return std::unexpected(*fehler);
    }
    // Several generations can list the same folder; sorting brings the repeats together, as
    // unique() drops only neighbours.
    std::sort(h.ordner_.begin(), h.ordner_.end());
    h.ordner_.erase(std::unique(h.ordner_.begin(), h.ordner_.end()), h.ordner_.end());
    return h;
}

// A returned text is an error; none means carry on, also for a record that was skipped because it
// has no usable path.
std::optional<std::string> Historie::block(std::string_view text, bool ist_ordner) {
    auto p = text::element(text, "path");
    if (!p) return std::nullopt;
    std::string pfad = unesc(p->inhalt);
    if (ist_ordner) {
        while (pfad.size() > 1 && pfad.back() == '/') pfad.pop_back();
        // With trailing slashes cut, "Clips/" and "Clips" end up as one entry; a bare "/" is left
        // out.
        if (!pfad.empty() && pfad != "/") ordner_.push_back(std::move(pfad));
        return std::nullopt;
    }
    if (pfad.empty()) return std::nullopt;

    std::size_t i;
    // A path seen before keeps the size and date of its first record and can only gain kinds of
    // hash it lacked.
    if (auto da = finden(pfad)) {
        i = *da;
    } else {
        // Keeps a record's number plus one within the index's 26 bits; a larger one would run into
        // the mark.
        if (saetze_.size() + 2 >= (std::size_t(1) << satz_bits)) return std::string("too many files for one history");
        auto wo = ablegen(pfad);
        if (!wo) return std::string("too large to read");
        Satz s{};
        // A missing or unreadable size becomes 0, and a missing or unreadable date the epoch.
        if (auto a = text::attribut(p->tag, "size")) s.groesse = text::dezimal(*a).value_or(0);
        if (auto a = text::attribut(p->tag, "lastmodificationdate"))
            s.geaendert = text::rfc3339(*a).value_or(Zeit{}).time_since_epoch().count();
        s.pfad = *wo;
        s.pfad_laenge = static_cast<std::uint32_t>(pfad.size());
        // The value list starts empty at the end of the text, right behind the path, so the first
        // wert_dazu() can append without moving anything.
        s.werte = static_cast<std::uint32_t>(text_.size());
        saetze_.push_back(s);
        i = saetze_.size() - 1;
        // Must come after push_back, since the index reads the path through the record.
        index_eintragen(static_cast<std::uint32_t>(i));
    }

    for (Sorte s : alle_sorten) {
        // Decides precedence: once a kind is set, later values of it are ignored, whether from
        // this block or a later generation.
        if (saetze_[i].sorten & bit(s)) continue;
        auto e = text::element(text, sorte_name(s));
        if (!e) continue;
        // A value that failed its check is not the file's.
        if (auto a = text::attribut(e->tag, "action"); a && *a == "failed") continue;
        std::string wert = unesc(text::trimmen(e->inhalt));
        if (s == Sorte::xxh3) {
            auto zahl = xxh3_zahl(wert);
            if (!zahl) return zahl.error();
            // Parsed and written again as 16 digits, so that the number 0x1a always reads
            // "000000000000001a" and values can be compared as text.
            wert = fmt::format("{:016x}", *zahl);
        } else if (ist_hex(s)) {
            std::transform(wert.begin(), wert.end(), wert.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        }
        // The limit of 255 is also what the single length byte in wert_dazu() can hold.
        if (wert.empty() || wert.size() > max_wert) continue;
        if (auto f = wert_dazu(i, s, wert)) return f;
    }
    return std::nullopt;
}

// Appends one value as a kind byte, a length byte and the text, so an MD5 of 32 digits takes 34
// bytes. A record's values must lie in one unbroken run, because wert() steps through them from a
// single offset.
std::optional<std::string> Historie::wert_dazu(std::size_t i, Sorte s, std::string_view wert) {
    Satz& satz = saetze_[i];
    std::string neu;
    neu += static_cast<char>(s);
    neu += static_cast<char>(wert.size());
    neu += wert;
    // The values of a record listed just now lie at the end of the text and
    // simply grow; a record from an earlier generation moves its values
    // there.
    if (std::uint64_t(satz.werte) + satz.werte_laenge != text_.size()) {
        // The old run is copied to the end and its former bytes stay behind unused; text_ only
        // grows.
        std::string alt = text_.substr(satz.werte, satz.werte_laenge);
        auto wo = ablegen(alt);
        if (!wo) return std::string("too large to read");
        satz.werte = *wo;
    }
    if (!ablegen(neu)) return std::string("too large to read");
    // Each kind is stored at most once, so six values of at most 257 bytes come to 1542, well
    // within 16 bits.
    satz.werte_laenge = static_cast<std::uint16_t>(satz.werte_laenge + neu.size());
    satz.sorten |= bit(s);
    return std::nullopt;
}

std::optional<std::uint32_t> Historie::ablegen(std::string_view bytes) {
    // Offsets are 32 bits wide. On refusal the text is unchanged.
    if (text_.size() + bytes.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    auto wo = static_cast<std::uint32_t>(text_.size());
    text_.append(bytes);
    return wo;
}

void Historie::index_eintragen(std::uint32_t i) {
    // Up to three quarters full: short enough probes, and little memory for
    // a list of millions.
    if ((saetze_.size() + 1) * 4 > index_.size() * 3) {
        // The size starts at 16 and doubles, staying a power of two, so that masking the hash
        // works as a modulo. With 16 slots the 11th record still fits (12 * 4 = 48 against 48),
        // while the 12th (52) makes the table grow to 32.
        std::vector<std::uint32_t> neu(std::max<std::size_t>(16, index_.size() * 2), 0);
        const std::size_t maske = neu.size() - 1;
        // Slots keep just 6 bits of the hash, so growing has to hash each older path again. Record
        // i is left out here and entered below.
        for (std::uint32_t k = 0; k < i; ++k) {
            const auto h = streuwert(pfad(k));
            std::size_t p = h & maske;
            while (neu[p] != 0) p = (p + 1) & maske;
            neu[p] = (k + 1) | (marke(h) << satz_bits);
        }
        index_ = std::move(neu);
    }
    const std::size_t maske = index_.size() - 1;
    const auto h = streuwert(pfad(i));
    std::size_t p = h & maske;
    while (index_[p] != 0) p = (p + 1) & maske;
    // The plus one keeps 0 free to mean an empty slot: record 0 with mark 5 is stored as 5 *
    // 67108864 + 1 = 335544321.
    index_[p] = (i + 1) | (marke(h) << satz_bits);
}

std::optional<std::size_t> Historie::finden(std::string_view gesucht) const {
    if (index_.empty()) return std::nullopt;
    const std::size_t maske = index_.size() - 1;
    const auto h = streuwert(gesucht);
    const std::uint32_t m = marke(h);
    // Ends at the first empty slot, which exists because the table stays at most three quarters
    // full. Entries are never removed, so no gap can hide a path further along.
    for (std::size_t p = h & maske; index_[p] != 0; p = (p + 1) & maske) {
        if ((index_[p] >> satz_bits) != m) continue;
        const std::size_t i = (index_[p] & satz_maske) - 1;
        // Equal marks are merely a hint, one in 64 by chance; the path itself decides.
        if (pfad(i) == gesucht) return i;
    }
    return std::nullopt;
}

// The view points into text_, so it is void once the text grows or the history goes away.
std::string_view Historie::pfad(std::size_t i) const {
    return std::string_view(text_).substr(saetze_[i].pfad, saetze_[i].pfad_laenge);
}

Zeit Historie::geaendert(std::size_t i) const { return Zeit(std::chrono::nanoseconds(saetze_[i].geaendert)); }

std::optional<std::string_view> Historie::wert(std::size_t i, Sorte s) const {
    const Satz& satz = saetze_[i];
    if (!(satz.sorten & bit(s))) return std::nullopt;
    std::string_view werte = std::string_view(text_).substr(satz.werte, satz.werte_laenge);
    while (werte.size() >= 2) {
        const auto art = static_cast<Sorte>(werte[0]);
        // Unsigned, because a length above 127 would turn negative in a signed char and send the
        // walk astray.
        const auto laenge = static_cast<unsigned char>(werte[1]);
        if (art == s) return werte.substr(2, laenge);
        werte.remove_prefix(2 + laenge);
    }
    return std::nullopt;
}

std::optional<Sorte> Historie::beste_sorte(std::size_t i) const {
    // `vorrang` sets the preference: the first kind in it that the record has is taken.
    for (Sorte s : vorrang)
        if (saetze_[i].sorten & bit(s)) return s;
    return std::nullopt;
}

// ---- a tree of histories ----

Baum::Baum(std::vector<Zweig> zweige) : zweige_(std::move(zweige)) {}

std::optional<std::size_t> Baum::finden(std::string_view wurzel) const {
    for (std::size_t i = 0; i < zweige_.size(); ++i)
        if (zweige_[i].wurzel == wurzel) return i;
    return std::nullopt;
}

namespace {

// The folders that hold `rel`, deepest first, the tree's root last.
template <typename F>
auto von_innen(std::string_view rel, F&& f) -> decltype(f(rel)) {
    // For "A/B/c.mov" this asks "A/B", then "A", and after the loop the empty root, whose answer
    // is returned even when it is none. The test for p > 0 keeps p - 1 from wrapping around on a
    // leading slash.
    for (auto p = rel.rfind('/'); p != std::string_view::npos && p > 0; p = rel.rfind('/', p - 1)) {
        if (auto r = f(rel.substr(0, p))) return r;
        if (p == 0) break;
    }
    return f(std::string_view());
}

}  // namespace

// Gives the branch and the record within it. A nested history that does not list the file is
// passed over in favour of the next one outwards, whereas heimat() stops at the deepest history
// whether it knows the file or not.
std::optional<std::pair<std::size_t, std::size_t>> Baum::zustaendig(std::string_view rel) const {
    return von_innen(rel, [&](std::string_view w) -> std::optional<std::pair<std::size_t, std::size_t>> {
        auto z = finden(w);
        if (!z) return std::nullopt;
        auto i = zweige_[*z].historie.finden(unter(*z, rel));
        if (!i) return std::nullopt;
        return std::pair{*z, *i};
    });
}

std::optional<std::size_t> Baum::heimat(std::string_view rel) const {
    return von_innen(rel, [&](std::string_view w) { return finden(w); });
}

std::optional<std::size_t> Baum::eltern(std::size_t zweig) const {
    const std::string& w = zweige_[zweig].wurzel;
    if (w.empty()) return std::nullopt;
    // heimat() begins above the last slash, so a branch cannot be its own parent: "A/B" looks for
    // "A", then for the root.
    return heimat(w);
}

bool Baum::eigene_datei(std::string_view rel) const {
    for (const auto& z : zweige_) {
        // The closing slash matters: "ascmhl/x" counts as the history's own file, "ascmhl_old/x"
        // does not.
        const std::string vorne = z.wurzel.empty() ? "ascmhl/" : z.wurzel + "/ascmhl/";
        if (rel.starts_with(vorne)) return true;
    }
    return false;
}

std::string_view Baum::unter(std::size_t zweig, std::string_view rel) const {
    const std::string& w = zweige_[zweig].wurzel;
    // Cuts the root and its slash: "A/x.mov" under "A" gives "x.mov". It does not check that `rel`
    // lies below the branch, which callers must see to; min() keeps substr from throwing when
    // `rel` is the root itself, and the result is then empty.
    return w.empty() ? rel : rel.substr(std::min(rel.size(), w.size() + 1));
}

// The inverse of unter() for a path below the branch.
std::string Baum::voll(std::size_t zweig, std::string_view pfad) const {
    const std::string& w = zweige_[zweig].wurzel;
    return w.empty() ? std::string(pfad) : w + "/" + std::string(pfad);
}

std::vector<fs::path> historien(const fs::path& ordner, bool ohne_eigene) {
    std::vector<fs::path> out;
    platform::WalkOptions opt;
    opt.sort_by_name = true;
    platform::WalkCallbacks cb;
    cb.filter = [](const platform::WalkEntry& e) {
        // The starting folder is exempt, so a hidden one is still searched. Leaving out "ascmhl"
        // affects the walk alone; the entry callback opens that folder directly.
        if (e.depth > 0 && e.is_dir() && (detect::is_hidden(e.path) || e.name() == "ascmhl"))
            return platform::Weiter::auslassen;
        return platform::Weiter::ja;
    };
    cb.entry = [&](const platform::WalkEntry& e) {
        if (!e.is_dir() || (e.depth == 0 && ohne_eigene)) return platform::Weiter::ja;
        platform::Datei a = text::ascmhl_oeffnen(e.path);
        // A folder counts once it has a generation, so an empty "ascmhl" does not make
        // Historie::lesen() fail later.
        if (a && !text::generation_namen(a.fd()).empty()) out.push_back(e.path);
        return platform::Weiter::ja;
    };
    platform::walk(ordner, opt, cb);
    return out;
}

std::expected<Baum, std::string> baum_lesen(const fs::path& ordner, bool ohne_eigene) {
    std::vector<Zweig> zweige;
    for (const auto& pfad : historien(ordner, ohne_eigene)) {
        auto h = Historie::lesen(pfad);
        // One unreadable history fails the whole tree; otherwise zustaendig() would quietly fall
        // back to an outer history for that folder's files.
        if (!h) return std::unexpected(h.error());
        auto rel = offload::unter(pfad, ordner);
        zweige.push_back(Zweig{rel ? rel->native() : std::string(), std::move(*h)});
    }
    return Baum(std::move(zweige));
}

}  // namespace zib::mhl
