/*
 * Writes, checks, reads and copies a card folder's ASC MHL history: the generation files in its
 * "ascmhl" folder and the chain file that names them with their C4 ids. A new generation is added
 * under the history's lock: choose the number, build the XML text, write it, then list it in the
 * chain. Reading goes the other way, cutting a file into blocks and turning the blocks of files
 * into entries with their escapes undone. The table of locks is shared by the whole program, and
 * the chain is written after the generation it names, never before.
 */
#include "offload/mhl.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "offload/ignorieren.h"
#include "offload/lesen.h"
#include "offload/mhl_text.h"
#include "offload/ordner.h"
#include "offload/xxh3.h"
#include "platform/datei.h"
#include "platform/errors.h"
#include "platform/programmende.h"
#include "platform/sicher.h"

namespace zib::mhl {

namespace fs = std::filesystem;

namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::seconds;

struct Teile {
    int jahr;
    unsigned monat, tag;
    long stunde, minute, sekunde;
};

// Using floor instead of cutting toward zero keeps times before the epoch right: one second before
// it is 23:59:59 of the day before, not a negative second.
Teile zerlegen(Zeit t) {
    auto s = floor<seconds>(t);
    auto d = floor<days>(s);
    std::chrono::year_month_day ymd{d};
    std::chrono::hh_mm_ss hms{s - d};
    return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
            static_cast<unsigned>(ymd.day()), static_cast<long>(hms.hours().count()),
            static_cast<long>(hms.minutes().count()), static_cast<long>(hms.seconds().count())};
}

// The last name of a path, ignoring trailing "/" and "/."; nothing when the
// path ends in the root or in "..".
std::string letzter_name(const fs::path& p) {
    auto name = platform::letzte_komponente(p);
    return name ? platform::lossy_utf8(*name) : std::string();
}


// Text from the system (the computer's name, the version) made fit for XML:
// what the format cannot hold becomes U+FFFD instead of breaking the file.
std::string xml_sicher(std::string_view text) {
    std::string s = platform::lossy_utf8(text);
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            out += "\xEF\xBF\xBD";
        } else if (c == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
                   (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xBE) {
            // Reached for U+FFFE and U+FFFF: masking the lowest bit of the third byte takes BE and
            // BF together. The loop's own step passes the first byte, the 2 added below passes the
            // others.
            out += "\xEF\xBF\xBD";
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Ends with the directory's closing tag because it replaces that tag in the chain: the text stays
// closed and the next block finds the same place again.
std::string kettenblock(std::uint64_t nr, std::string_view name, std::string_view c4) {
    return fmt::format(
        "  <hashlist sequencenr=\"{}\">\n"
        "    <path>{}</path>\n"
        "    <c4>{}</c4>\n"
        "  </hashlist>\n"
        "</ascmhldirectory>",
        nr, esc(name), c4);
}

// At most the card folder itself and its ascmhl folder are made, and only
// where the folder that holds the card folder is there: a card folder gone
// with its drive is never made again under the folder the drive was mounted
// on, as the folders above it went with the drive too.
std::expected<fs::path, std::string> ascmhl_anlegen(const fs::path& kartenordner) {
    fs::path ordner = kartenordner / "ascmhl";
    if (platform::ist_ordner(ordner)) return ordner;
    auto machen = [](const fs::path& p) -> std::optional<std::string> {
        // Another writer may make the folder between the check and this call; that it exists by
        // then is no failure as long as it is a folder.
        if (auto r = platform::ordner_machen(p); !r && !(r.error().err == EEXIST && platform::ist_ordner(p)))
            return platform::os_error(r.error().err);
        return std::nullopt;
    };
    if (!platform::ist_ordner(kartenordner)) {
        if (!platform::ist_ordner(kartenordner.parent_path())) return std::unexpected(platform::os_error(ENOENT));
        if (auto f = machen(kartenordner)) return std::unexpected(*f);
    }
    if (auto f = machen(ordner)) return std::unexpected(*f);
    return ordner;
}

// One writer per history at a time, across every thread of the program: the
// next sequence number is counted from the folder, so two writers between
// counting and renaming would take the same number and one generation would
// replace the other, and the chain would lose an entry. Keyed by the
// folder's real path, so two spellings of one folder share the lock.
class Schreibsperre {
public:
    explicit Schreibsperre(const fs::path& kartenordner) : key_(schluessel(kartenordner)) {
        {
            // The table's mutex is held just for the lookup. Counting this user before letting it
            // go keeps the entry alive while the thread waits for the history's own mutex below,
            // and a long wait there holds up no other history.
            std::lock_guard l(tabelle_m());
            auto& platz = tabelle()[key_];
            if (!platz.m) platz.m = std::make_unique<std::mutex>();
            ++platz.nutzer;
            m_ = platz.m.get();
        }
        m_->lock();
    }
    ~Schreibsperre() {
        // With one writer inside and one waiting the count is 2: the first to leave makes it 1 and
        // the entry stays for the other, who makes it 0 and takes it out.
        m_->unlock();
        std::lock_guard l(tabelle_m());
        auto it = tabelle().find(key_);
        if (--it->second.nutzer == 0) tabelle().erase(it);
    }
    Schreibsperre(const Schreibsperre&) = delete;
    Schreibsperre& operator=(const Schreibsperre&) = delete;

private:
    struct Platz {
        std::unique_ptr<std::mutex> m;
        std::size_t nutzer = 0;
    };
    // Never destroyed: a writer thread may still run while the program ends.
    static std::mutex& tabelle_m() {
        static auto* m = new std::mutex;
        return *m;
    }
    static std::unordered_map<std::string, Platz>& tabelle() {
        static auto* t = new std::unordered_map<std::string, Platz>;
        return *t;
    }
    // canonical resolves links but needs the folder to exist; failing that, the absolute path with
    // "." and ".." worked out as text stands in, which does not see through links.
    static std::string schluessel(const fs::path& ordner) {
        std::error_code ec;
        auto echt = fs::canonical(ordner, ec);
        if (!ec) return echt.native();
        auto absolut = fs::absolute(ordner, ec);
        return (ec ? ordner : absolut).lexically_normal().native();
    }

    std::string key_;
    std::mutex* m_ = nullptr;
};

}  // namespace

// ---- writing -------------------------------------------------------------

std::string esc(std::string_view text) {
    // Tab, line feed and carriage return become references because an XML parser turns them into
    // spaces in attributes, and a bare carriage return in text into a line feed. Going byte by
    // byte is enough, as the bytes of a multi-byte UTF-8 character are all 0x80 or more.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default: out += c;
        }
    }
    return out;
}

// Answers no where `xml_sicher` would put in a replacement: a changed name would point at another
// file, so `hashlist_mit` leaves such an entry out. Tab and line ends pass, as `esc` can write
// them.
bool traegt(std::string_view name) {
    if (!platform::valid_utf8(name)) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
        // U+FFFE and U+FFFF are not characters to XML either.
        if (c == 0xEF && i + 2 < name.size() && static_cast<unsigned char>(name[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(name[i + 2]) & 0xFE) == 0xBE)
            return false;
    }
    return true;
}

std::string lesbar(std::string_view name) {
    std::string out = platform::lossy_utf8(name);
    std::string r;
    r.reserve(out.size());
    for (char c : out) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            r += "\xEF\xBF\xBD";
        } else {
            r += c;
        }
    }
    return r;
}

std::string datum_text(Zeit t) {
    auto z = zerlegen(t);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", z.jahr, z.monat, z.tag,
                       z.stunde, z.minute, z.sekunde);
}

// For generation 7 the number part is "0007_", 5 bytes, and the time part takes 23, so 28 bytes
// are reported as taken when the folder's name is fitted in. Four digits with leading zeros make
// the names sort by number up to 9999.
std::string dateiname(std::uint64_t nr, const fs::path& kartenordner, Zeit datum) {
    auto z = zerlegen(datum);
    const std::string nummer = fmt::format("{:04}_", nr);
    const std::string zeit = fmt::format("_{:04}-{:02}-{:02}_{:02}{:02}{:02}Z.mhl", z.jahr, z.monat, z.tag,
                                         z.stunde, z.minute, z.sekunde);
    return nummer + ordner::im_dateinamen(letzter_name(kartenordner), nummer.size() + zeit.size()) + zeit;
}

std::string hashlist_mit(const std::vector<Eintrag>& eintraege, Zeit datum, std::string_view host,
                         std::string_view version, std::string_view prozess, const Aktion& aktion,
                         const std::vector<Verweis>& verweise) {
    const std::string d = datum_text(datum);
    // The hash blocks are built first and apart, since whether the hashes element is written at
    // all is known only once an entry has been kept.
    std::string bl;
    bool eine = false;
    for (const auto& e : eintraege) {
        if (!traegt(e.path)) continue;
        eine = true;
        const std::string wort = aktion(e);
        bl += "    <hash>\n";
        bl += fmt::format("      <path size=\"{}\" lastmodificationdate=\"{}\">{}</path>\n", e.size,
                          datum_text(e.modified), esc(e.path));
        struct El {
            std::string_view name;
            int rang;
            std::string wert;
        };
        // The elements are gathered in the order the entry has them and then sorted by rank: xxh3
        // with md5 and xxh64 comes out as md5 (1), xxh3 (4), xxh64 (5).
        std::vector<El> els;
        if (e.mit_xxh3) els.push_back({"xxh3", 4, fmt::format("{:016x}", e.xxh3)});
        for (const auto& [algo, wert] : e.hashes) {
            using pruefsumme::Algo;
            switch (algo) {
                case Algo::c4: els.push_back({"c4", 0, wert}); break;
                case Algo::md5: els.push_back({"md5", 1, wert}); break;
                case Algo::sha1: els.push_back({"sha1", 2, wert}); break;
                case Algo::xxh128: els.push_back({"xxh128", 3, wert}); break;
                case Algo::xxh64: els.push_back({"xxh64", 5, wert}); break;
                // ASC MHL has no element for these; the checksum lists carry them.
                case Algo::sha256:
                case Algo::sha512:
                case Algo::xxh32: break;
            }
        }
        std::stable_sort(els.begin(), els.end(),
                         [](const El& a, const El& b) { return a.rang < b.rang; });
        for (const auto& el : els) {
            bl += fmt::format("      <{0} action=\"{1}\" hashdate=\"{2}\">{3}</{0}>\n", el.name,
                              wort, d, esc(el.wert));
        }
        bl += "    </hash>\n";
    }

    std::string out;
    out.reserve(bl.size() + 1024);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n";
    out += "  <creatorinfo>\n";
    out += fmt::format("    <creationdate>{}</creationdate>\n", d);
    out += fmt::format("    <hostname>{}</hostname>\n", esc(xml_sicher(host)));
    out += fmt::format("    <tool version=\"{}\">zib</tool>\n", esc(xml_sicher(version)));
    out += "  </creatorinfo>\n";
    out += "  <processinfo>\n";
    // Written as it stands, without `esc`, so the caller must pass a word that needs no escaping;
    // `erste_generation` passes "transfer" and `verifiziert_anhaengen` "in-place".
    out += fmt::format("    <process>{}</process>\n", prozess);
    // Never a pattern that matches a file listed here: the next tool would
    // drop that file unchecked. The schema wants a pattern in <ignore>.
    const auto muster = ignoriermuster_fuer(eintraege);
    if (!muster.empty()) {
        out += "    <ignore>\n";
        for (std::string_view p : muster) out += fmt::format("      <pattern>{}</pattern>\n", esc(p));
        out += "    </ignore>\n";
    }
    out += "  </processinfo>\n";
    // The schema wants at least one hash inside <hashes>, and lets the
    // element itself be left out: a generation without files has none.
    if (eine) {
        out += "  <hashes>\n";
        out += bl;
        out += "  </hashes>\n";
    }
    bool verwiesen = false;
    for (const auto& v : verweise) {
        if (!traegt(v.pfad)) continue;
        if (!verwiesen) out += "  <references>\n";
        verwiesen = true;
        out += "    <hashlistreference>\n";
        out += fmt::format("      <path>{}</path>\n", esc(v.pfad));
        out += fmt::format("      <c4>{}</c4>\n", esc(v.c4));
        out += "    </hashlistreference>\n";
    }
    if (verwiesen) out += "  </references>\n";
    out += "</hashlist>\n";
    return out;
}

std::string hashlist(const std::vector<Eintrag>& eintraege, Zeit datum, std::string_view host,
                     std::string_view version, std::string_view prozess) {
    return hashlist_mit(eintraege, datum, host, version, prozess,
                        [](const Eintrag&) { return std::string("original"); });
}

// The order matters: the folder is made before the lock is taken, so that the lock's key can be
// the real path; counting, writing the generation and listing it then happen under that one lock.
// The generation is written first, so the chain does not name a file that was never written. If
// the chain step fails, the generation file stays.
std::expected<Generation, std::string> anhaengen(const fs::path& kartenordner,
                                                 const std::vector<Eintrag>& eintraege, Zeit datum,
                                                 std::string_view host, std::string_view version,
                                                 std::string_view prozess, const Aktion& aktion,
                                                 const std::vector<Verweis>& verweise) {
    auto ordner = ascmhl_anlegen(kartenordner);
    if (!ordner) return std::unexpected(ordner.error());
    Schreibsperre sperre(kartenordner);

    // Three files there give number 4. A generation left unlisted by a failure is counted too, so
    // its number is not used again.
    const std::uint64_t nr = generationen(kartenordner).size() + 1;
    const std::string name = dateiname(nr, kartenordner, datum);
    const std::string text = hashlist_mit(eintraege, datum, host, version, prozess, aktion, verweise);
    if (auto r = platform::sicher_schreiben(*ordner, name, text); !r) return std::unexpected(r.error().grund);
    std::string c4 = c4_id(text);

    std::string kette;
    auto alt = datei_lesen(*ordner / kette_datei);
    if (alt && platform::valid_utf8(*alt)) {
        kette = std::move(*alt);
    } else {
        kette = leere_kette;
    }
    constexpr std::string_view schluss = "</ascmhldirectory>";
    auto pos = kette.find(schluss);
    if (pos == std::string::npos) {
        // Writing it back unchanged would leave the new generation out of
        // the chain while the caller believes it is listed.
        return std::unexpected(fmt::format("{} has no {} – {} is not listed in it", kette_datei,
                                           schluss, name));
    }
    kette.replace(pos, schluss.size(), kettenblock(nr, name, c4));
    if (auto r = platform::sicher_schreiben(*ordner, std::string(kette_datei), kette); !r)
        return std::unexpected(r.error().grund);
    return Generation{name, std::move(c4)};
}

std::expected<std::string, std::string> verifiziert_anhaengen(const fs::path& kartenordner,
                                                              const std::vector<Eintrag>& eintraege,
                                                              Zeit datum, std::string_view host,
                                                              std::string_view version,
                                                              const std::vector<Verweis>& verweise) {
    auto r = anhaengen(kartenordner, eintraege, datum, host, version, "in-place",
                       [](const Eintrag&) { return std::string("verified"); }, verweise);
    if (!r) return std::unexpected(r.error());
    return std::move(r->first);
}

// Unlike `anhaengen` it counts nothing and reads no chain: the number is 1 and the chain file is
// replaced by one with a single block. So it is for a folder without a history; generations
// already there would drop out of the chain.
std::expected<Generation, std::string> erste_generation(const fs::path& kartenordner,
                                                        const std::vector<Eintrag>& eintraege,
                                                        Zeit datum, std::string_view host,
                                                        std::string_view version,
                                                        const std::vector<Verweis>& verweise) {
    auto ordner = ascmhl_anlegen(kartenordner);
    if (!ordner) return std::unexpected(ordner.error());
    Schreibsperre sperre(kartenordner);
    const std::string name = dateiname(1, kartenordner, datum);
    const std::string text = hashlist_mit(eintraege, datum, host, version, "transfer",
                                          [](const Eintrag&) { return std::string("original"); }, verweise);
    if (auto r = platform::sicher_schreiben(*ordner, name, text); !r) return std::unexpected(r.error().grund);
    std::string c4 = c4_id(text);
    std::string kette(leere_kette);
    kette.replace(kette.find("</ascmhldirectory>"), std::string_view("</ascmhldirectory>").size(),
                  kettenblock(1, name, c4));
    if (auto r = platform::sicher_schreiben(*ordner, std::string(kette_datei), kette); !r)
        return std::unexpected(r.error().grund);
    return Generation{name, std::move(c4)};
}

// ---- reading -------------------------------------------------------------

namespace {

// The caller must pass a valid code point, which `referenz` sees to. Example U+20AC: the top 4
// bits give E2, the next 6 give 82, the last 6 give AC.
void utf8_anhaengen(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The character a reference between "&" and ";" stands for.
std::optional<char32_t> referenz(std::string_view name) {
    // Gives nothing for a name it does not know or a number that is no character, and `unesc` then
    // keeps the text as it was. "#x41" is 4 * 16 + 1 = 65, the letter A; a capital X is not taken
    // as hex.
    if (name == "amp") return U'&';
    if (name == "lt") return U'<';
    if (name == "gt") return U'>';
    if (name == "quot") return U'"';
    if (name == "apos") return U'\'';
    if (!name.starts_with('#') || name.size() < 2) return std::nullopt;
    const bool hex = name[1] == 'x';
    std::string_view ziffern = name.substr(hex ? 2 : 1);
    if (ziffern.empty()) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : ziffern) {
        unsigned d;
        if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
            d = static_cast<unsigned>(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
            d = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        v = v * (hex ? 16 : 10) + d;
        // Checked after each digit, so v is at most 0x10FFFF before the next step, and 16 times
        // that plus 15 still fits 32 bits.
        if (v > 0x10FFFF) return std::nullopt;
    }
    if (v == 0 || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
    return static_cast<char32_t>(v);
}

// A block's hash elements in the order the reader lists them.
constexpr std::string_view hash_namen[] = {"c4", "md5", "sha1", "xxh128", "xxh3", "xxh64"};

}  // namespace

std::string unesc(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto amp = text.find('&', i);
        if (amp == std::string_view::npos) break;
        out.append(text.substr(i, amp - i));
        // The longest reference is "&#x0010FFFF;" give or take leading zeros.
        auto semi = text.substr(amp, 40).find(';');
        // semi counts from the "&": in "a&lt;b" amp is 1 and semi is 3, so the name is the 2
        // characters from position 2 and reading goes on at 5.
        std::optional<char32_t> c;
        if (semi != std::string_view::npos) c = referenz(text.substr(amp + 1, semi - 1));
        if (c) {
            utf8_anhaengen(out, *c);
            i = amp + semi + 1;
        } else {
            // A bare "&" stays as text and just that one character is passed, so a reference right
            // behind it is still found: "&&amp;" becomes "&&".
            out += '&';
            i = amp + 1;
        }
    }
    out.append(text.substr(std::min(i, text.size())));
    return out;
}

// True when the chain lists each generation file with the C4 id of its present bytes. A changed,
// unlisted or unreadable file gives false, and so does a folder with no generations. The test goes
// from the files to the chain, not the other way.
bool kette_ganz(const fs::path& kartenordner) {
    const auto gens = generationen(kartenordner);
    if (gens.empty()) return false;
    const auto kette = datei_lesen(kartenordner / "ascmhl" / kette_datei);
    if (!kette) return false;
    for (const auto& g : gens) {
        const auto text = datei_lesen(g);
        if (!text) return false;
        // The chain's block of this generation: its path, then its C4 id
        // before the block ends. Other tools lay the block out in their own way.
        bool gefunden = false;
        const std::string pfad = "<path>" + esc(g.filename().native()) + "</path>";
        const std::string c4 = "<c4>" + c4_id(*text) + "</c4>";
        for (auto pos = kette->find(pfad); pos != std::string::npos && !gefunden; pos = kette->find(pfad, pos + 1)) {
            // The id must come before the block's end, or one from a later block would count for
            // this file. A name listed twice is fine if one of its blocks fits.
            const auto ende = kette->find("</hashlist>", pos);
            const auto wert = kette->find(c4, pos);
            gefunden = wert != std::string::npos && wert < ende;
        }
        if (!gefunden) return false;
    }
    return true;
}

// `anhaengen` takes the next number from the length of this list. A folder that cannot be opened
// gives an empty one, just like a folder without generations.
std::vector<fs::path> generationen(const fs::path& folder) {
    std::vector<fs::path> out;
    platform::Datei ordner = text::ascmhl_oeffnen(folder);
    if (!ordner) return out;
    for (auto& n : text::generation_namen(ordner.fd())) out.push_back(folder / "ascmhl" / n);
    return out;
}

std::expected<std::string, std::string> datei_lesen(const fs::path& path) {
    auto text = platform::begrenzt_lesen(path, max_dateigroesse);
    if (!text) return std::unexpected(text::nicht_gelesen(text.error()));
    return std::move(*text);
}

namespace {

// A block without a path gives nothing; a missing or unreadable size becomes 0 and such a date the
// empty Zeit, so the entry still counts. The path is not trimmed, because spaces can belong to a
// file name, while the hashes are.
std::optional<Gelesen> gelesen_aus(std::string_view block, bool gescheiterte = true) {
    auto p = text::element(block, "path");
    if (!p) return std::nullopt;
    Gelesen g;
    g.path = unesc(p->inhalt);
    if (auto a = text::attribut(p->tag, "size")) g.size = text::dezimal(*a).value_or(0);
    if (auto a = text::attribut(p->tag, "lastmodificationdate"))
        g.modified = text::rfc3339(*a).value_or(Zeit{});
    for (std::string_view n : hash_namen) {
        auto h = text::element(block, n);
        if (!h) continue;
        // With gescheiterte false a hash marked "failed" is left out but the entry stays, possibly
        // with no hash at all.
        if (!gescheiterte && text::attribut(h->tag, "action") == std::optional<std::string_view>("failed")) continue;
        g.hashes.emplace_back(n, unesc(text::trimmen(h->inhalt)));
    }
    return g;
}

}  // namespace

// Reads one generation alone, the one `generation_namen` puts in front, and takes it apart as it
// is read. Blocks of folders are passed over, and a file without a single usable block is an
// error, not an empty list.
std::expected<std::vector<Gelesen>, std::string> lesen_alle(const fs::path& folder) {
    platform::Datei ordner = text::ascmhl_oeffnen(folder);
    if (!ordner) return std::unexpected(std::string("no ASC MHL file"));
    auto namen = text::generation_namen(ordner.fd());
    if (namen.empty()) return std::unexpected(std::string("no ASC MHL file"));
    const fs::path erste = folder / "ascmhl" / namen.front();
    auto f = text::fremd_oeffnen(ordner.fd(), namen.front(), erste);
    if (!f) return std::unexpected(f.error());
    std::vector<Gelesen> out;
    text::Zerleger z(
        [&](const text::Block& b) -> std::optional<std::string> {
            if (!b.ordner)
                if (auto g = gelesen_aus(b.text)) out.push_back(std::move(*g));
            return std::nullopt;
        },
        true);
    if (auto fehler = text::zerlegt_lesen(*f, erste, z)) return std::unexpected(*fehler);
    if (out.empty()) return std::unexpected(platform::display(erste) + ": no hashes");
    return out;
}

// The same cutting for text already in memory, with the choice to leave failed hashes out. Text
// without file blocks gives an empty list, not an error as in `lesen_alle`.
std::vector<Gelesen> bloecke(std::string_view text, bool gescheiterte) {
    std::vector<Gelesen> out;
    text::Zerleger z(
        [&](const text::Block& b) -> std::optional<std::string> {
            if (!b.ordner)
                if (auto g = gelesen_aus(b.text, gescheiterte)) out.push_back(std::move(*g));
            return std::nullopt;
        },
        false);
    z.futter(text);
    z.ende();
    return out;
}

// Plain hex with an optional leading "+": "ff" is 15 * 16 + 15 = 255. A "+" alone is reported as
// an invalid digit, not as an empty string. Leading zeros are free, since the size test looks at
// the value, not the length.
std::expected<std::uint64_t, std::string> xxh3_zahl(std::string_view s) {
    if (s.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::unexpected(std::string("invalid digit found in string"));
    std::uint64_t v = 0;
    for (char c : s) {
        unsigned d;
        if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            d = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            d = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::unexpected(std::string("invalid digit found in string"));
        }
        // The first fault from the left is the one reported.
        if (v > (UINT64_MAX >> 4)) return std::unexpected(std::string("number too large to fit in target type"));
        v = (v << 4) | d;
    }
    return v;
}

// ---- taking over a source's history ----

namespace {

// Together with the process id it gives each temporary file its own name, across threads and
// across programs running at once.
std::atomic<std::uint64_t> temp_zaehler{0};

// One file of the source's history into ziel under the same name: through a
// temporary name, flushed, renamed, and read back from the medium.
std::optional<std::string> eine_kopieren(int quell_fd, const std::string& name, const fs::path& quelle,
                                         const fs::path& ziel) {
    const fs::path von = quelle / "ascmhl" / name;
    const fs::path nach = ziel / name;
    auto q = text::fremd_oeffnen(quell_fd, name, von);
    if (!q) return q.error();
    // The leading dot makes `historie_kopieren` pass over such a leftover when this folder is
    // later a source itself.
    const fs::path temp = ziel / fmt::format(".zib-{}-h{}.tmp", ::getpid(), temp_zaehler.fetch_add(1));
    // Until it has its name the program's end removes it too.
    auto t = platform::vorlaeufig_anlegen(temp, [&] { return platform::anlegen(temp, platform::Anlegen::ersetzen); });
    if (!t) return platform::path_error(nach, t.error().err);
    // Removes the temporary file on each early return up to the rename. After it aktiv is false,
    // as the name is gone by then, and the file is just struck from what the program's end would
    // remove.
    struct Weg {
        const fs::path& p;
        bool aktiv = true;
        ~Weg() {
            if (aktiv) (void)platform::loeschen(p);
            platform::vorlaeufig_erledigt(p);
        }
    } weg{temp};

    xxh::Xxh3 hash;
    std::uint64_t kopiert = 0;
    {
        std::vector<std::uint8_t> puf(1 << 20);
        for (;;) {
            auto r = platform::lesen(q->datei.fd(), puf);
            if (!r) return platform::path_error(von, r.error());
            if (*r == 0) break;
            // Counted from what is read, not from the file's stated size, so a file growing during
            // the copy meets the limit too.
            kopiert += *r;
            if (kopiert > max_dateigroesse)
                return platform::display(von) + ": larger than 256 MiB – too large for an ASC MHL file";
            hash.update(puf.data(), *r);
            if (int e = platform::schreiben_voll(t->fd(), std::span<const std::uint8_t>(puf.data(), *r)))
                return platform::path_error(nach, e);
        }
    }
    // Flushed before the rename, so the final name never stands for contents not yet flushed; the
    // folder's flush after it makes the name itself last.
    if (int e = platform::full_fsync(t->fd())) return platform::path_error(nach, e);
    platform::drop_cache(t->fd());
    t->close();
    if (auto r = platform::umbenennen(temp, nach); !r) return r.error().text();
    weg.aktiv = false;
    if (auto r = platform::fsync_dir(ziel); !r) return platform::path_error(nach, r.error().err);

    auto zurueck = offload::hash_gezaehlt(nach, {});
    if (!zurueck) return platform::display(nach) + ": " + zurueck.error();
    if (zurueck->xxh3 != hash.digest64() || zurueck->bytes != kopiert)
        return "ASC MHL history mismatch: " + platform::display(nach);
    return std::nullopt;
}

}  // namespace

// quelle is a card folder whose "ascmhl" is read, but ziel is the folder the files go into
// directly, and nothing here makes it. The first failure ends the copy; files copied before it
// stay.
std::optional<std::string> historie_kopieren(const fs::path& quelle, const fs::path& ziel) {
    auto ordner = platform::ordner_oeffnen(quelle / "ascmhl");
    // ELOOP is the system's answer for a link in the folder's place when links are not followed;
    // it is reported as "not a directory".
    if (!ordner) return platform::os_error(ordner.error().err == ELOOP ? ENOTDIR : ordner.error().err);
    auto namen = platform::namen(ordner->fd(), quelle / "ascmhl");
    if (!namen) return namen.error().grund;
    for (const auto& n : *namen) {
        if (n.starts_with('.')) continue;
        // Only regular files, and never through a link.
        auto st = platform::lstatus_in(ordner->fd(), n, quelle / "ascmhl" / n);
        if (!st || st->art != platform::Art::datei) continue;
        if (auto f = eine_kopieren(ordner->fd(), n, quelle, ziel)) return f;
    }
    return std::nullopt;
}

}  // namespace zib::mhl
