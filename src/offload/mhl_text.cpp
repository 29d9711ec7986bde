/*
 * Scans ASC MHL text by searching for tags instead of building an XML tree, and feeds foreign
 * files through that scan. zerlegt_lesen reads an opened file in chunks and passes them to a
 * Zerleger, which collects them in one buffer, cuts it at each block marker and hands the finished
 * blocks to the callback. The callback can then use element, attribut, trimmen, dezimal and
 * rfc3339 on the block's text. Those views point into the Zerleger's buffer, so they hold only
 * during the callback. The last block comes out only with ende, which must follow the final
 * futter.
 */
#include "offload/mhl_text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include <fmt/format.h>

#include "platform/errors.h"

namespace zib::mhl::text {

namespace fs = std::filesystem;

namespace {

using std::chrono::seconds;

constexpr std::string_view marke_hash = "<hash>";
constexpr std::string_view marke_ordner = "<directoryhash>";

// The next complete block marker at or after `von`.
std::size_t marke(std::string_view s, std::size_t von) {
    // A "<" that opens some other tag is stepped over by one character. A marker cut off at the
    // end of the text does not match either, so the caller has to search that tail again once more
    // text is there.
    for (;;) {
        auto p = s.find('<', von);
        if (p == std::string_view::npos) return p;
        if (s.compare(p, marke_hash.size(), marke_hash) == 0 ||
            s.compare(p, marke_ordner.size(), marke_ordner) == 0)
            return p;
        von = p + 1;
    }
}

// White space as Unicode defines it, in its UTF-8 forms.
constexpr std::string_view leerzeichen[] = {
    " ",  "\t", "\n", "\v", "\f", "\r", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

// Exactly n ASCII digits at s[i].
std::optional<int> ziffern(std::string_view s, std::size_t i, std::size_t n) {
    // Too short a text gives nothing instead of reading past its end; rfc3339 relies on this for
    // its own indexing.
    if (i + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t k = i; k < i + n; ++k) {
        if (s[k] < '0' || s[k] > '9') return std::nullopt;
        v = v * 10 + (s[k] - '0');
    }
    return v;
}

// A chunk this size keeps reading fast and holds little.
constexpr std::size_t stueck_groesse = 1 << 20;

}  // namespace

std::string_view trimmen(std::string_view s) {
    // After each removal the whole list is tried again, since different kinds of white space can
    // follow one another. Each form is removed with all its bytes, so no character is cut.
    for (bool weiter = true; weiter && !s.empty();) {
        weiter = false;
        for (auto w : leerzeichen) {
            if (s.starts_with(w)) {
                s.remove_prefix(w.size());
                weiter = true;
                break;
            }
        }
    }
    for (bool weiter = true; weiter && !s.empty();) {
        weiter = false;
        for (auto w : leerzeichen) {
            if (s.ends_with(w)) {
                s.remove_suffix(w.size());
                weiter = true;
                break;
            }
        }
    }
    return s;
}

namespace {

// "<" name and one more character, "</" name ">", or name "=\"", built on
// the stack: the scanner looks up several of them per block of files that
// can run to millions.
class Muster {
public:
    Muster(std::string_view vorne, std::string_view name, std::string_view hinten) {
        // A name that does not fit leaves laenge_ at 0, which in() takes as no match. puf_ is not
        // initialised, and only its first laenge_ bytes may be read.
        if (vorne.size() + name.size() + hinten.size() > sizeof puf_) return;
        auto* p = std::copy(vorne.begin(), vorne.end(), puf_);
        p = std::copy(name.begin(), name.end(), p);
        p = std::copy(hinten.begin(), hinten.end(), p);
        laenge_ = static_cast<std::size_t>(p - puf_);
    }
    // An empty pattern for a name too long to be one: it finds nothing.
    std::size_t in(std::string_view text, std::size_t von = 0) const {
        return laenge_ ? text.find(std::string_view(puf_, laenge_), von) : std::string_view::npos;
    }

private:
    char puf_[48];
    std::size_t laenge_ = 0;
};

}  // namespace

std::optional<Element> element(std::string_view block, std::string_view n) {
    // The space or ">" after the name keeps a longer name from matching: a search for "path" does
    // not stop at "<pathx>".
    auto pos = Muster("<", n, " ").in(block);
    if (pos == std::string_view::npos) pos = Muster("<", n, ">").in(block);
    if (pos == std::string_view::npos) return std::nullopt;
    auto gt = block.find('>', pos);
    if (gt == std::string_view::npos) return std::nullopt;
    auto zu = Muster("</", n, ">").in(block, pos);
    // The closing tag must start after the opening tag's ">". Otherwise the length zu - gt - 1
    // below would wrap around.
    if (zu == std::string_view::npos || zu <= gt) return std::nullopt;
    return Element{block.substr(pos, gt - pos), block.substr(gt + 1, zu - gt - 1)};
}

std::optional<std::string_view> attribut(std::string_view tag, std::string_view a) {
    const Muster such("", a, "=\"");
    auto p = such.in(tag);
    if (p == std::string_view::npos) return std::nullopt;
    // Skips the name, the "=" and the opening quote. For size in <path size="12" the match is at
    // 6, the value starts at 12 and the closing quote is at 14, which gives 12.
    auto start = p + a.size() + 2;
    auto ende = tag.find('"', start);
    if (ende == std::string_view::npos) return std::nullopt;
    return tag.substr(start, ende - start);
}

std::optional<std::uint64_t> dezimal(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    // Also catches a lone "+", whose sign has just been removed.
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        unsigned d = static_cast<unsigned>(c - '0');
        // Tested before multiplying, so v never wraps: 18446744073709551615 still passes, while
        // the same number ending in 6 is refused at its last digit.
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::optional<Zeit> rfc3339(std::string_view s) {
    auto y = ziffern(s, 0, 4), mo = ziffern(s, 5, 2), d = ziffern(s, 8, 2);
    auto h = ziffern(s, 11, 2), mi = ziffern(s, 14, 2), se = ziffern(s, 17, 2);
    // The seconds at 17 and 18 being present proves at least 19 characters, so the separators
    // below can be indexed without a check.
    if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
    if (s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':') return std::nullopt;
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
    std::chrono::year_month_day ymd{std::chrono::year(*y),
                                    std::chrono::month(static_cast<unsigned>(*mo)),
                                    std::chrono::day(static_cast<unsigned>(*d))};
    // ok() refuses days such as 30 February. A second of 60 is let through for leap seconds and
    // counts on into the next minute.
    if (!ymd.ok() || *h > 23 || *mi > 59 || *se > 60) return std::nullopt;
    std::size_t i = 19;
    std::int64_t nanos = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        std::size_t start = i;
        // The first digit is worth 100,000,000 ns and each further one a tenth of that: ".25"
        // gives 200,000,000 + 50,000,000. After nine digits the scale is 0, so more digits are
        // accepted but add nothing.
        std::int64_t skala = 100'000'000;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
            nanos += (s[i] - '0') * skala;
            skala /= 10;
        }
        if (i == start) return std::nullopt;
    }
    std::int64_t versatz = 0;  // seconds east of UTC
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
        ++i;
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        auto oh = ziffern(s, i + 1, 2), om = ziffern(s, i + 4, 2);
        if (!oh || !om || s[i + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
        // Subtracted further down to reach UTC: "+02:00" gives 7200, so 14:00 there becomes 12:00.
        versatz = (*oh * 3600 + *om * 60) * (s[i] == '-' ? -1 : 1);
        i += 6;
    } else {
        return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    std::chrono::sys_seconds sek = std::chrono::sys_days(ymd) + std::chrono::hours(*h) +
                                   std::chrono::minutes(*mi) + seconds(*se) - seconds(versatz);
    // Outside what a nanosecond clock holds (about 1678 to 2261).
    constexpr std::int64_t grenze = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
    // The limit is one second below the largest whole second that fits, which leaves room for
    // adding the fraction.
    if (sek.time_since_epoch().count() > grenze || sek.time_since_epoch().count() < -grenze)
        return std::nullopt;
    return Zeit(sek) + std::chrono::nanoseconds(nanos);
}

bool endung_mhl(std::string_view name) {
    auto p = name.rfind('.');
    if (p == std::string_view::npos || p == 0) return false;
    return name.substr(p + 1) == "mhl";
}

// ---- splitting into blocks ----

Zerleger::Zerleger(Ziel ziel, bool utf8) : ziel_(std::move(ziel)), utf8_(utf8) {}

std::optional<std::string> Zerleger::futter(std::string_view stueck) {
    puf_.append(stueck);
    return weiter(false);
}

std::optional<std::string> Zerleger::ende() { return weiter(true); }

std::optional<std::string> Zerleger::abgeben(std::size_t von, std::size_t bis) {
    // Every chunk starts at a "<" or at the file's start and ends before a
    // "<" or at its end, so no UTF-8 sequence is ever cut in two.
    std::string_view stueck = std::string_view(puf_).substr(von, bis - von);
    if (utf8_ && !platform::valid_utf8(stueck)) return std::string("not valid UTF-8 text");
    // Text before the first marker has had its check and goes no further.
    if (!im_block_) return std::nullopt;
    Block b;
    b.ordner = stueck.starts_with(marke_ordner);
    stueck.remove_prefix(b.ordner ? marke_ordner.size() : marke_hash.size());
    // What follows the block's own end tag belongs to the file, not to this
    // hash: a foreign list's hash-list references carry c4 and paths of their
    // own.
    if (auto zu = stueck.find(b.ordner ? "</directoryhash>" : "</hash>"); zu != std::string_view::npos)
        stueck = stueck.substr(0, zu);
    b.text = stueck;
    return ziel_(b);
}

std::optional<std::string> Zerleger::weiter(bool ganz) {
    for (;;) {
        // Inside a block the search starts one past start_, or it would find the block's own
        // marker again. such_ spares text searched in earlier calls.
        const std::size_t von = std::max(such_, start_ + (im_block_ ? 1 : 0));
        const auto m = marke(puf_, von);
        // The longer marker has 15 characters, so going back that far covers any part of one: with
        // 1000 characters held, the next search starts at 985.
        if (m == std::string_view::npos) {
            // A marker may have arrived only in part.
            such_ = std::max(von, puf_.size() > marke_ordner.size() ? puf_.size() - marke_ordner.size() : 0);
            break;
        }
        // A new marker is what ends the block before it, so a block is handed over only when its
        // successor shows up.
        if (auto f = abgeben(start_, m)) return f;
        start_ = m;
        im_block_ = true;
        such_ = m + 1;
    }
    if (ganz) {
        if (auto f = abgeben(start_, puf_.size())) return f;
        start_ = puf_.size();
    } else if (!im_block_) {
        // The file's head: nothing in it is needed but its check, so only
        // what may be the start of a marker is kept.
        auto lt = puf_.rfind('<');
        // With "<ha" at the end, those three characters stay for the next chunk; without any "<"
        // the whole head is dropped.
        const std::size_t bis = lt == std::string::npos || lt < start_ ? puf_.size() : lt;
        if (auto f = abgeben(start_, bis)) return f;
        start_ = bis;
    }
    if (start_ > 0) {
        puf_.erase(0, start_);
        // Positions move with the erased text: with start_ at 700, a such_ of 985 becomes 285.
        such_ -= std::min(such_, start_);
        start_ = 0;
    }
    return std::nullopt;
}

// ---- opening what comes from outside ----

platform::Datei ascmhl_oeffnen(const fs::path& folder) {
    auto d = platform::ordner_oeffnen(folder / "ascmhl");
    return d ? std::move(*d) : platform::Datei();
}

std::vector<std::string> generation_namen(int ordner_fd) {
    std::vector<std::string> out;
    auto namen = platform::namen(ordner_fd, ".");
    if (!namen) return out;
    for (auto& n : *namen)
        if (endung_mhl(n)) out.push_back(std::move(n));
    std::sort(out.begin(), out.end());
    return out;
}

std::string nicht_gelesen(const platform::Fehler& fehler) {
    // The 256 MiB is written out here and in zerlegt_lesen; both texts must change along with
    // max_dateigroesse.
    if (fehler.err == EFBIG)
        return platform::display(fehler.pfad) + ": larger than 256 MiB – too large for an ASC MHL file";
    return fehler.text();
}

std::expected<Fremd, std::string> fremd_oeffnen(int ordner_fd, const std::string& name, const fs::path& anzeige) {
    auto f = platform::begrenzt_oeffnen(ordner_fd, name, anzeige, max_dateigroesse);
    if (!f) return std::unexpected(nicht_gelesen(f.error()));
    return std::move(*f);
}

std::optional<std::string> zerlegt_lesen(Fremd& datei, const fs::path& anzeige, Zerleger& zerleger) {
    // Reused for every read, which works because futter copies the chunk into the Zerleger's own
    // buffer.
    std::string stueck(stueck_groesse, '\0');
    std::uint64_t gelesen = 0;
    for (;;) {
        auto r = platform::lesen(datei.datei.fd(), {reinterpret_cast<std::uint8_t*>(stueck.data()), stueck.size()});
        if (!r) return platform::path_error(anzeige, r.error());
        if (*r == 0) break;
        gelesen += *r;
        // It grew while being read.
        if (gelesen > max_dateigroesse)
            return platform::display(anzeige) + ": larger than 256 MiB – too large for an ASC MHL file";
        if (auto f = zerleger.futter(std::string_view(stueck).substr(0, *r)))
            return platform::display(anzeige) + ": " + *f;
    }
    // Reached only after a clean end of file. On an earlier error the last block is never handed
    // over, but the blocks before it already were, so the caller must not take them for the whole
    // list.
    if (auto f = zerleger.ende()) return platform::display(anzeige) + ": " + *f;
    return std::nullopt;
}

}  // namespace zib::mhl::text
