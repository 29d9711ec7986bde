#include "offload/mhl.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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

#include "platform/datei.h"
#include "platform/errors.h"

namespace zib::mhl {

namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::seconds;

struct Teile {
    int jahr;
    unsigned monat, tag;
    long stunde, minute, sekunde;
};

Teile zerlegen(Zeit t) {
    auto s = floor<seconds>(t);
    auto d = floor<days>(s);
    std::chrono::year_month_day ymd{d};
    std::chrono::hh_mm_ss hms{s - d};
    return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
            static_cast<unsigned>(ymd.day()), static_cast<long>(hms.hours().count()),
            static_cast<long>(hms.minutes().count()), static_cast<long>(hms.seconds().count())};
}

void ersetzen(std::string& s, std::string_view von, std::string_view zu) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    for (;;) {
        auto p = s.find(von, i);
        if (p == std::string::npos) break;
        out.append(s, i, p - i);
        out.append(zu);
        i = p + von.size();
    }
    out.append(s, i);
    s = std::move(out);
}

// The name's extension as the file system layer sees it: the text after the
// last ".", none when the only "." is the first character.
bool endung_mhl(std::string_view name) {
    auto p = name.rfind('.');
    if (p == std::string_view::npos || p == 0) return false;
    return name.substr(p + 1) == "mhl";
}

// The last name of a path, ignoring trailing "/" and "/."; nothing when the
// path ends in the root or in "..".
std::string letzter_name(const fs::path& p) {
    auto name = platform::letzte_komponente(p);
    return name ? platform::lossy_utf8(*name) : std::string();
}


std::string kettenblock(std::uint64_t nr, std::string_view name, std::string_view c4) {
    return fmt::format(
        "  <hashlist sequencenr=\"{}\">\n"
        "    <path>{}</path>\n"
        "    <c4>{}</c4>\n"
        "  </hashlist>\n"
        "</ascmhldirectory>",
        nr, esc(name), c4);
}

std::expected<fs::path, std::string> ascmhl_anlegen(const fs::path& kartenordner) {
    fs::path ordner = kartenordner / "ascmhl";
    std::error_code ec;
    fs::create_directories(ordner, ec);
    if (ec) return std::unexpected(platform::os_error(ec.value()));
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
            std::lock_guard l(tabelle_m());
            auto& platz = tabelle()[key_];
            if (!platz.m) platz.m = std::make_unique<std::mutex>();
            ++platz.nutzer;
            m_ = platz.m.get();
        }
        m_->lock();
    }
    ~Schreibsperre() {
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

// ---- reading helpers ----

// White space as Unicode defines it, in its UTF-8 forms.
constexpr std::string_view leerzeichen[] = {
    " ",  "\t", "\n", "\v", "\f", "\r", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

std::string_view trimmen(std::string_view s) {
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

struct Element {
    std::string_view tag;     // from "<" up to, not including, the first ">"
    std::string_view inhalt;  // between the tag's ">" and the closing tag
};

std::optional<Element> element(std::string_view block, std::string_view n) {
    std::string mit_blank = fmt::format("<{} ", n);
    auto pos = block.find(mit_blank);
    if (pos == std::string_view::npos) pos = block.find(fmt::format("<{}>", n));
    if (pos == std::string_view::npos) return std::nullopt;
    auto gt = block.find('>', pos);
    if (gt == std::string_view::npos) return std::nullopt;
    auto zu = block.find(fmt::format("</{}>", n), pos);
    if (zu == std::string_view::npos || zu <= gt) return std::nullopt;
    return Element{block.substr(pos, gt - pos), block.substr(gt + 1, zu - gt - 1)};
}

std::optional<std::string_view> attribut(std::string_view tag, std::string_view a) {
    std::string such = fmt::format("{}=\"", a);
    auto p = tag.find(such);
    if (p == std::string_view::npos) return std::nullopt;
    auto start = p + such.size();
    auto ende = tag.find('"', start);
    if (ende == std::string_view::npos) return std::nullopt;
    return tag.substr(start, ende - start);
}

std::optional<std::uint64_t> dezimal(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        unsigned d = static_cast<unsigned>(c - '0');
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// Exactly n ASCII digits at s[i].
std::optional<int> ziffern(std::string_view s, std::size_t i, std::size_t n) {
    if (i + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t k = i; k < i + n; ++k) {
        if (s[k] < '0' || s[k] > '9') return std::nullopt;
        v = v * 10 + (s[k] - '0');
    }
    return v;
}

// RFC 3339: 2019-10-11T15:56:03+02:00, fractions and any offset allowed.
std::optional<Zeit> rfc3339(std::string_view s) {
    auto y = ziffern(s, 0, 4), mo = ziffern(s, 5, 2), d = ziffern(s, 8, 2);
    auto h = ziffern(s, 11, 2), mi = ziffern(s, 14, 2), se = ziffern(s, 17, 2);
    if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
    if (s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':') return std::nullopt;
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
    std::chrono::year_month_day ymd{std::chrono::year(*y),
                                    std::chrono::month(static_cast<unsigned>(*mo)),
                                    std::chrono::day(static_cast<unsigned>(*d))};
    if (!ymd.ok() || *h > 23 || *mi > 59 || *se > 60) return std::nullopt;
    std::size_t i = 19;
    std::int64_t nanos = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        std::size_t start = i;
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
    if (sek.time_since_epoch().count() > grenze || sek.time_since_epoch().count() < -grenze)
        return std::nullopt;
    return Zeit(sek) + std::chrono::nanoseconds(nanos);
}

}  // namespace

// ---- writing -------------------------------------------------------------

std::string esc(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string datum_text(Zeit t) {
    auto z = zerlegen(t);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", z.jahr, z.monat, z.tag,
                       z.stunde, z.minute, z.sekunde);
}

std::string dateiname(std::uint64_t nr, const fs::path& kartenordner, Zeit datum) {
    auto z = zerlegen(datum);
    return fmt::format("{:04}_{}_{:04}-{:02}-{:02}_{:02}{:02}{:02}Z.mhl", nr,
                       letzter_name(kartenordner), z.jahr, z.monat, z.tag, z.stunde, z.minute,
                       z.sekunde);
}

std::string hashlist_mit(const std::vector<Eintrag>& eintraege, Zeit datum, std::string_view host,
                         std::string_view version, std::string_view prozess, const Aktion& aktion) {
    const std::string d = datum_text(datum);
    std::string bl;
    for (const auto& e : eintraege) {
        const std::string wort = aktion(e);
        bl += "    <hash>\n";
        bl += fmt::format("      <path size=\"{}\" lastmodificationdate=\"{}\">{}</path>\n", e.size,
                          datum_text(e.modified), esc(e.path));
        struct El {
            std::string_view name;
            int rang;
            std::string wert;
        };
        std::vector<El> els;
        els.push_back({"xxh3", 4, fmt::format("{:016x}", e.xxh3)});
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
    out += fmt::format("    <hostname>{}</hostname>\n", esc(host));
    out += fmt::format("    <tool version=\"{}\">zib</tool>\n", esc(version));
    out += "  </creatorinfo>\n";
    out += "  <processinfo>\n";
    out += fmt::format("    <process>{}</process>\n", prozess);
    out += "    <ignore>\n";
    for (std::string_view p :
         {".DS_Store", "._*", ".Spotlight-V100", ".fseventsd", ".Trashes", "ascmhl", "ascmhl/"}) {
        out += fmt::format("      <pattern>{}</pattern>\n", p);
    }
    out += "    </ignore>\n";
    out += "  </processinfo>\n";
    // The schema wants at least one hash inside <hashes>, and lets the
    // element itself be left out: a generation without files has none.
    if (!eintraege.empty()) {
        out += "  <hashes>\n";
        out += bl;
        out += "  </hashes>\n";
    }
    out += "</hashlist>\n";
    return out;
}

std::string hashlist(const std::vector<Eintrag>& eintraege, Zeit datum, std::string_view host,
                     std::string_view version, std::string_view prozess) {
    return hashlist_mit(eintraege, datum, host, version, prozess,
                        [](const Eintrag&) { return std::string("original"); });
}

std::expected<Generation, std::string> anhaengen(const fs::path& kartenordner,
                                                 const std::vector<Eintrag>& eintraege, Zeit datum,
                                                 std::string_view host, std::string_view version,
                                                 std::string_view prozess, const Aktion& aktion) {
    auto ordner = ascmhl_anlegen(kartenordner);
    if (!ordner) return std::unexpected(ordner.error());
    Schreibsperre sperre(kartenordner);

    const std::uint64_t nr = generationen(kartenordner).size() + 1;
    const std::string name = dateiname(nr, kartenordner, datum);
    const std::string text = hashlist_mit(eintraege, datum, host, version, prozess, aktion);
    if (int e = platform::sicher_schreiben(*ordner, name, text)) return std::unexpected(platform::os_error(e));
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
    if (int e = platform::sicher_schreiben(*ordner, std::string(kette_datei), kette))
        return std::unexpected(platform::os_error(e));
    return Generation{name, std::move(c4)};
}

std::expected<std::string, std::string> verifiziert_anhaengen(const fs::path& kartenordner,
                                                              const std::vector<Eintrag>& eintraege,
                                                              Zeit datum, std::string_view host,
                                                              std::string_view version) {
    auto r = anhaengen(kartenordner, eintraege, datum, host, version, "in-place",
                       [](const Eintrag&) { return std::string("verified"); });
    if (!r) return std::unexpected(r.error());
    return std::move(r->first);
}

std::expected<Generation, std::string> erste_generation(const fs::path& kartenordner,
                                                        const std::vector<Eintrag>& eintraege,
                                                        Zeit datum, std::string_view host,
                                                        std::string_view version) {
    auto ordner = ascmhl_anlegen(kartenordner);
    if (!ordner) return std::unexpected(ordner.error());
    Schreibsperre sperre(kartenordner);
    const std::string name = dateiname(1, kartenordner, datum);
    const std::string text = hashlist(eintraege, datum, host, version, "transfer");
    if (int e = platform::sicher_schreiben(*ordner, name, text)) return std::unexpected(platform::os_error(e));
    std::string c4 = c4_id(text);
    std::string kette(leere_kette);
    kette.replace(kette.find("</ascmhldirectory>"), std::string_view("</ascmhldirectory>").size(),
                  kettenblock(1, name, c4));
    if (int e = platform::sicher_schreiben(*ordner, std::string(kette_datei), kette))
        return std::unexpected(platform::os_error(e));
    return Generation{name, std::move(c4)};
}

// ---- reading -------------------------------------------------------------

std::string unesc(std::string_view text) {
    std::string s(text);
    ersetzen(s, "&quot;", "\"");
    ersetzen(s, "&lt;", "<");
    ersetzen(s, "&gt;", ">");
    ersetzen(s, "&amp;", "&");
    return s;
}

std::vector<fs::path> generationen(const fs::path& folder) {
    const fs::path ordner = folder / "ascmhl";
    std::vector<fs::path> out;
    DIR* d = ::opendir(ordner.c_str());  // glibc opens it O_CLOEXEC
    if (!d) return out;
    while (dirent* de = ::readdir(d)) {
        std::string_view name = de->d_name;
        if (endung_mhl(name)) out.push_back(ordner / name);
    }
    ::closedir(d);
    std::sort(out.begin(), out.end(),
              [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    return out;
}

std::expected<std::string, std::string> datei_lesen(const fs::path& path) {
    const std::string ort = platform::display(path);
    const auto kein_link = [&] {
        return std::unexpected(ort + ": a symbolic link – only regular files are read");
    };
    const auto keine_datei = [&] {
        return std::unexpected(ort + ": not a regular file – only regular files are read");
    };
    const auto zu_gross = [&] {
        return std::unexpected(ort + ": larger than 256 MiB – too large for an ASC MHL file");
    };
    // Look before opening: opening a device can already do something.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(platform::path_error(path, errno));
    if (S_ISLNK(st.st_mode)) return kein_link();
    if (S_ISDIR(st.st_mode)) return std::unexpected(platform::path_error(path, EISDIR));
    if (!S_ISREG(st.st_mode)) return keine_datei();

    // It may have been swapped since: open without following a link and
    // without waiting for a writer, then look again at what was opened.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) return kein_link();
        return std::unexpected(platform::path_error(path, errno));
    }
    platform::Datei datei(fd);
    if (::fstat(fd, &st) != 0) return std::unexpected(platform::path_error(path, errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(platform::path_error(path, EISDIR));
    if (!S_ISREG(st.st_mode)) return keine_datei();
    if (static_cast<std::uint64_t>(st.st_size) > max_dateigroesse) return zu_gross();

    std::string out;
    out.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t n = 0;
    for (;;) {
        if (n == out.size()) {
            // The file grew while being read.
            if (out.size() > max_dateigroesse) return zu_gross();
            out.resize(std::min<std::size_t>(out.size() * 2 + 4096, max_dateigroesse + 1));
        }
        ssize_t r = ::read(fd, out.data() + n, out.size() - n);
        if (r < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(platform::path_error(path, errno));
        }
        if (r == 0) break;
        n += static_cast<std::size_t>(r);
    }
    if (n > max_dateigroesse) return zu_gross();
    out.resize(n);
    return out;
}

std::expected<std::vector<Gelesen>, std::string> lesen_alle(const fs::path& folder) {
    auto gen = generationen(folder);
    if (gen.empty()) return std::unexpected(std::string("no ASC MHL file"));
    const fs::path& erste = gen.front();
    auto text = datei_lesen(erste);
    if (!text) return std::unexpected(text.error());
    if (!platform::valid_utf8(*text))
        return std::unexpected(platform::display(erste) + ": not valid UTF-8 text");
    auto b = bloecke(*text);
    if (b.empty()) return std::unexpected(platform::display(erste) + ": no hashes");
    return b;
}

std::vector<Gelesen> bloecke(std::string_view text) {
    std::vector<Gelesen> out;
    constexpr std::string_view marke = "<hash>";
    auto pos = text.find(marke);
    while (pos != std::string_view::npos) {
        auto start = pos + marke.size();
        auto naechste = text.find(marke, start);
        std::string_view block = text.substr(
            start, naechste == std::string_view::npos ? std::string_view::npos : naechste - start);
        pos = naechste;
        // What follows the block's own end tag belongs to the file, not to
        // this hash: a foreign list's directory hashes and hash-list
        // references carry c4 and other elements of their own.
        if (auto zu = block.find("</hash>"); zu != std::string_view::npos) block = block.substr(0, zu);

        auto p = element(block, "path");
        if (!p) continue;
        Gelesen g;
        g.path = unesc(trimmen(p->inhalt));
        if (auto a = attribut(p->tag, "size")) g.size = dezimal(*a).value_or(0);
        if (auto a = attribut(p->tag, "lastmodificationdate")) g.modified = rfc3339(*a).value_or(Zeit{});
        for (std::string_view n : {"c4", "md5", "sha1", "xxh128", "xxh3", "xxh64"}) {
            if (auto h = element(block, n)) g.hashes.emplace_back(n, unesc(trimmen(h->inhalt)));
        }
        out.push_back(std::move(g));
    }
    return out;
}

}  // namespace zib::mhl
