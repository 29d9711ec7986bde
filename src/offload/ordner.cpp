#include "offload/ordner.h"

#include <xxhash.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "platform/errors.h"

namespace zib::ordner {

namespace fs = std::filesystem;

namespace {

bool leerraum(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool leerraum_oder_rand(char32_t c) { return leerraum(c) || c == U'_' || c == U'-' || c == U'.'; }

// The code point of a valid UTF-8 sequence of exactly `s.size()` bytes.
std::optional<char32_t> zeichen(std::string_view s) {
    if (s.empty() || s.size() > 4 || !platform::valid_utf8(s)) return std::nullopt;
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    switch (s.size()) {
        case 1: return b(0) < 0x80 ? std::optional<char32_t>(b(0)) : std::nullopt;
        case 2: return ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu);
        case 3: return ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
        default:
            return ((b(0) & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) |
                   (b(3) & 0x3Fu);
    }
}

size_t laenge_ab(unsigned char c) {
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    return 0;
}

template <class Pred>
std::string_view trim_if(std::string_view s, Pred weg) {
    while (!s.empty()) {
        size_t n = laenge_ab(static_cast<unsigned char>(s.front()));
        if (n == 0 || n > s.size()) break;
        auto c = zeichen(s.substr(0, n));
        if (!c || !weg(*c)) break;
        s.remove_prefix(n);
    }
    while (!s.empty()) {
        // Step back over at most three continuation bytes to the lead byte.
        size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 &&
               (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
        auto c = zeichen(s.substr(start));
        if (!c || !weg(*c)) break;
        s.remove_suffix(s.size() - start);
    }
    return s;
}

void ersetzen(std::string& s, std::string_view was, std::string_view durch) {
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t hit = s.find(was, pos);
        if (hit == std::string::npos) break;
        out.append(s, pos, hit - pos);
        out.append(durch);
        pos = hit + was.size();
    }
    out.append(s, pos, std::string::npos);
    s = std::move(out);
}

constexpr std::array<std::string_view, 6> bloecke = {"name", "card", "project", "date", "model", "serial"};

// Decimal digits only, read as an unsigned 32-bit number.
std::optional<std::uint32_t> zahl(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - '0');
        if (n > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(n);
}

std::optional<std::uint32_t> nummer_nach(std::string_view rest) {
    rest = trim(rest);
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    return zahl(rest);
}

// `anfang` cut so that it, "-", the hash of `ganz` and `rest` bytes fit.
std::string mit_hash(std::string anfang, std::string_view ganz, std::size_t rest) {
    const std::string hash = fmt::format("-{:016x}", XXH3_64bits(ganz.data(), ganz.size()));
    std::size_t n = std::min(anfang.size(),
                             laengster_name > rest + hash.size() ? laengster_name - rest - hash.size() : 0);
    // Cut only where a character starts: a drive may refuse a name that is
    // not UTF-8.
    while (n > 0 && n < anfang.size() && (static_cast<unsigned char>(anfang[n]) & 0xC0) == 0x80) --n;
    anfang.resize(n);
    return anfang + hash;
}

// The card folder is made to fit with the longest card number, so that the
// name around the number is the same for every card of one name and the
// numbering search finds them all.
constexpr std::string_view laengste_karte = "4294967295";

// Values with which `teil` fits: each value as fuellen puts it in, those
// longer than one common length shortened to it, that length as large as
// the fit allows. None when the part's own text leaves the values too
// little room even then.
std::optional<Werte> passende_werte(std::string_view teil, const Werte& werte) {
    const std::array<std::string, 5> voll = {sauber(trim(werte.name)), sauber(trim(werte.project)), sauber(werte.date),
                                             sauber(trim(werte.model)), sauber(trim(werte.serial))};
    auto gekappt = [&](std::size_t hoechstens) {
        Werte w = werte;
        std::array<std::string*, 5> felder = {&w.name, &w.project, &w.date, &w.model, &w.serial};
        for (std::size_t i = 0; i < voll.size(); ++i) *felder[i] = kuerzen(voll[i], laengster_name - hoechstens);
        return w;
    };
    auto passt = [&](std::size_t hoechstens) {
        return fuellen(teil, gekappt(hoechstens), laengste_karte).size() <= laengster_name;
    };
    // Below a hash's length nothing is shortened any further.
    std::size_t lo = 17, hi = 17;
    for (const auto& v : voll) hi = std::max(hi, v.size());
    hi = std::min(hi, laengster_name);
    if (!passt(lo)) return std::nullopt;
    while (lo < hi) {
        const std::size_t mitte = lo + (hi - lo + 1) / 2;
        if (passt(mitte)) lo = mitte;
        else hi = mitte - 1;
    }
    return gekappt(lo);
}

// One part filled so that its name fits with any card number: as fuellen
// fills it where it fits with the longest, else with values that fit; a part
// whose own text is too long is cut as a whole. Whether the values are
// shortened never depends on the number, so a name of a few bytes short of
// the limit is the same around card 1 as around card 100.
std::string passend_fuellen(std::string_view teil, const Werte& werte, std::string_view card_text) {
    if (fuellen(teil, werte, laengste_karte).size() <= laengster_name)
        return nicht_ascmhl(fuellen(teil, werte, card_text));
    if (auto w = passende_werte(teil, werte)) return nicht_ascmhl(fuellen(teil, *w, card_text));
    return kuerzen(fuellen(teil, werte, card_text));
}

}  // namespace

std::string_view trim(std::string_view text) { return trim_if(text, leerraum); }

std::string ohne_steuerzeichen(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) {
            out += '-';
        } else if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080 to U+009F, the second set of control characters.
            out += '-';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string sauber(std::string_view text) {
    std::string out = ohne_steuerzeichen(text);
    for (char& c : out) {
        switch (c) {
            case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
                c = '-';
                break;
            default:
                break;
        }
    }
    return out;
}

std::string bedienername(std::string_view eingabe) {
    std::string name = ohne_steuerzeichen(trim(eingabe));
    if (fuellen("{name}", Werte{.name = name}, {}).empty()) return {};
    return name;
}

std::string nicht_ascmhl(std::string name) {
    // The tools match their patterns case by case; a drive that does not
    // tell cases apart finds "ascmhl" in "ASCMHL" all the same.
    constexpr std::string_view historie = "ascmhl";
    const bool gleich = name.size() == historie.size() &&
                        std::equal(name.begin(), name.end(), historie.begin(), [](char a, char b) {
                            return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
                        });
    if (gleich) name += '-';
    return name;
}

std::string kuerzen(std::string_view name, std::size_t rest) {
    if (name.size() + rest <= laengster_name) return std::string(name);
    return mit_hash(std::string(name), name, rest);
}

std::string dokumentname(std::string_view produktion, std::string_view wer, std::string_view ende) {
    return kuerzen(fmt::format("{} \u2013 {}", sauber(trim(produktion)), sauber(wer)), ende.size()) +
           std::string(ende);
}

std::string im_dateinamen(std::string_view name, std::size_t rest) {
    std::string sauber_name = ohne_steuerzeichen(name);
    if (sauber_name == name) return kuerzen(name, rest);
    // A cleaned name could equal another folder's; the hash of the whole
    // name keeps their files apart.
    return mit_hash(std::move(sauber_name), name, rest);
}

std::string nummeriert(std::string_view name, unsigned long zaehler) {
    if (zaehler <= 1) return kuerzen(name);
    const std::string nummer = fmt::format(" {}", zaehler);
    return kuerzen(name, nummer.size()) + nummer;
}

fs::path eigener_weg(const fs::path& oben, const std::function<bool(const fs::path&)>& fremde_karte) {
    fs::path weg;
    for (const auto& teil : oben) {
        const std::string name = teil.native();
        fs::path kandidat = weg / name;
        for (unsigned long zaehler = 2; fremde_karte(kandidat); ++zaehler) kandidat = weg / nummeriert(name, zaehler);
        weg = std::move(kandidat);
    }
    return weg;
}

std::vector<std::string> teile(std::string_view vorlage) {
    std::vector<std::string> out;
    size_t pos = 0;
    for (;;) {
        size_t slash = vorlage.find('/', pos);
        auto teil = vorlage.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        if (!trim(teil).empty()) out.emplace_back(teil);
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
    }
    return out;
}

std::optional<std::string> pruefen(std::string_view vorlage) {
    const auto t = trim(vorlage);
    if (t.empty()) return "Please set a folder structure";

    for (size_t pos = 0;;) {
        size_t auf = t.find('{', pos);
        if (auf == std::string_view::npos) break;
        size_t zu = t.find('}', auf + 1);
        if (zu == std::string_view::npos) break;
        auto block = t.substr(auf + 1, zu - auf - 1);
        bool bekannt = false;
        for (auto b : bloecke) bekannt = bekannt || b == block;
        if (!bekannt)
            return fmt::format(
                "Unknown block {{{}}} – use {{name}}, {{card}}, {{project}}, {{date}}, {{model}}, {{serial}}",
                platform::lossy_utf8(block));
        pos = zu + 1;
    }

    if (t.find("{name}") == std::string_view::npos)
        return "The folder structure needs {name} – card numbers count per name";

    auto ohne = t;
    while (!ohne.empty() && ohne.back() == '/') ohne.remove_suffix(1);
    size_t slash = ohne.rfind('/');
    auto letzter = slash == std::string_view::npos ? ohne : ohne.substr(slash + 1);
    if (letzter.find("{card}") == std::string_view::npos)
        return "The last folder needs {card}, so every card gets its own folder";
    auto davor = slash == std::string_view::npos ? std::string_view() : ohne.substr(0, slash);
    if (davor.find("{card}") != std::string_view::npos) return "Use {card} only in the last folder";

    for (size_t pos = 0;;) {
        size_t s = t.find('/', pos);
        auto teil = trim(t.substr(pos, s == std::string_view::npos ? std::string_view::npos : s - pos));
        if (teil == "." || teil == "..") return "Please don't use . or .. as a folder";
        if (s == std::string_view::npos) break;
        pos = s + 1;
    }
    return std::nullopt;
}

std::string fuellen(std::string_view teil, const Werte& werte, std::string_view card_text) {
    // The template's own text is cleaned too: "Day: {date}" must not make a
    // folder name with a colon. The card text is not: the number search
    // marks the number's place with a NUL.
    std::string s = sauber(teil);
    ersetzen(s, "{name}", sauber(trim(werte.name)));
    ersetzen(s, "{card}", card_text);
    ersetzen(s, "{project}", sauber(trim(werte.project)));
    ersetzen(s, "{date}", sauber(werte.date));
    ersetzen(s, "{model}", sauber(trim(werte.model)));
    ersetzen(s, "{serial}", sauber(trim(werte.serial)));
    return std::string(trim_if(s, leerraum_oder_rand));
}

fs::path ordner(std::string_view vorlage, const Werte& werte) {
    const std::string card = fmt::format("{:02}", werte.card);
    const auto liste = teile(trim(vorlage));
    fs::path p = werte.oben.value_or(fs::path());
    for (std::size_t i = werte.oben && !liste.empty() ? liste.size() - 1 : 0; i < liste.size(); ++i) {
        std::string name = passend_fuellen(liste[i], werte, card);
        p /= name.empty() ? std::string("-") : name;
    }
    return p;
}

std::uint32_t hoechste_nummer(std::string_view vorlage, const Werte& werte, const fs::path& wurzel) {
    const auto liste = teile(trim(vorlage));
    if (liste.empty()) return 0;

    fs::path suche = wurzel;
    if (werte.oben) suche /= *werte.oben;
    for (size_t i = 0; !werte.oben && i + 1 < liste.size(); ++i) {
        std::string name = passend_fuellen(liste[i], werte, "00");
        if (!name.empty()) suche /= name;
    }

    // A NUL as card text marks where the number stands in the last folder
    // name: in the name as the values make it, and as they make it
    // shortened, which a card of a larger number may have got.
    std::vector<std::pair<std::string, std::string>> muster;
    auto dazu = [&](const std::string& gefuellt) {
        const size_t nul = gefuellt.find('\0');
        std::pair<std::string, std::string> m{gefuellt.substr(0, nul),
                                              nul == std::string::npos ? std::string() : gefuellt.substr(nul + 1)};
        if (std::find(muster.begin(), muster.end(), m) == muster.end()) muster.push_back(std::move(m));
    };
    const std::string_view nul_text("\0", 1);
    dazu(fuellen(liste.back(), werte, nul_text));
    if (auto w = passende_werte(liste.back(), werte)) dazu(fuellen(liste.back(), *w, nul_text));

    std::uint32_t hoechste = 0;
    std::error_code ec;
    fs::directory_iterator it(suche, ec);
    if (ec) return 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().native();
        if (!platform::valid_utf8(name)) continue;
        std::string_view n = name;
        std::optional<std::uint32_t> nummer;
        bool im_muster = false;
        for (const auto& [vor, nach] : muster) {
            if (n.size() <= vor.size() + nach.size() || !n.starts_with(vor) || !n.ends_with(nach)) continue;
            const auto mitte = n.substr(vor.size(), n.size() - vor.size() - nach.size());
            if (mitte.find_first_not_of("0123456789") != std::string_view::npos) continue;
            im_muster = true;
            // Too large a number counts as none, not as a "Card " name.
            if (auto z = zahl(mitte); z && (!nummer || *z > *nummer)) nummer = z;
        }
        if (!im_muster && n.starts_with("Card ")) {
            nummer = nummer_nach(n.substr(5));
        } else if (!im_muster && n.starts_with("Karte ")) {
            nummer = nummer_nach(n.substr(6));
        }
        if (nummer && *nummer > hoechste) hoechste = *nummer;
    }
    return hoechste;
}

}  // namespace zib::ordner
