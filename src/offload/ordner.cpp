#include "offload/ordner.h"

#include <xxhash.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <system_error>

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

std::string im_dateinamen(std::string_view name, std::size_t rest) {
    std::string sauber_name = ohne_steuerzeichen(name);
    if (sauber_name == name && name.size() + rest <= laengster_name) return sauber_name;
    // A cleaned or shortened name could equal another folder's; the hash of
    // the whole name keeps their files apart.
    const std::string hash = fmt::format("-{:016x}", XXH3_64bits(name.data(), name.size()));
    std::size_t n = std::min(sauber_name.size(),
                             laengster_name > rest + hash.size() ? laengster_name - rest - hash.size() : 0);
    // Cut only where a character starts: a drive may refuse a name that is
    // not UTF-8.
    while (n > 0 && n < sauber_name.size() && (static_cast<unsigned char>(sauber_name[n]) & 0xC0) == 0x80) --n;
    sauber_name.resize(n);
    return sauber_name + hash;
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
    fs::path p;
    for (const auto& teil : teile(trim(vorlage))) {
        std::string name = fuellen(teil, werte, card);
        p /= name.empty() ? std::string("-") : name;
    }
    return p;
}

std::uint32_t hoechste_nummer(std::string_view vorlage, const Werte& werte, const fs::path& wurzel) {
    const auto liste = teile(trim(vorlage));
    if (liste.empty()) return 0;

    fs::path suche = wurzel;
    for (size_t i = 0; i + 1 < liste.size(); ++i) {
        std::string name = fuellen(liste[i], werte, "00");
        if (!name.empty()) suche /= name;
    }

    // A NUL as card text marks where the number stands in the last folder name.
    const std::string muster = fuellen(liste.back(), werte, std::string_view("\0", 1));
    const size_t nul = muster.find('\0');
    const std::string_view vor = nul == std::string::npos ? std::string_view(muster) : std::string_view(muster).substr(0, nul);
    const std::string_view nach = nul == std::string::npos ? std::string_view() : std::string_view(muster).substr(nul + 1);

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
        const bool passt = n.size() > vor.size() + nach.size() && n.starts_with(vor) && n.ends_with(nach);
        const auto mitte = passt ? n.substr(vor.size(), n.size() - vor.size() - nach.size()) : std::string_view();
        if (passt && mitte.find_first_not_of("0123456789") == std::string_view::npos) {
            // Too large a number counts as none, not as a "Card " name.
            nummer = zahl(mitte);
        } else if (n.starts_with("Card ")) {
            nummer = nummer_nach(n.substr(5));
        } else if (n.starts_with("Karte ")) {
            nummer = nummer_nach(n.substr(6));
        }
        if (nummer && *nummer > hoechste) hoechste = *nummer;
    }
    return hoechste;
}

}  // namespace zib::ordner
