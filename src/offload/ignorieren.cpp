#include "offload/ignorieren.h"

#include <algorithm>
#include <string>

#include "offload/mhl.h"
#include "platform/errors.h"

namespace zib::mhl {

namespace {

// The characters of a text; a byte that is not valid UTF-8 stands for
// itself as a character of its own (0xDC00 plus the byte, as Python reads
// such a name), so it matches "?" and no other character.
std::u32string zeichen(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > s.size() || !platform::valid_utf8(s.substr(i, n))) {
            out += static_cast<char32_t>(0xDC00 + b);
            ++i;
            continue;
        }
        char32_t c = n == 1 ? b : n == 2 ? (b & 0x1Fu) : n == 3 ? (b & 0x0Fu) : (b & 0x07u);
        for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
        out += c;
        i += n;
    }
    return out;
}

std::vector<std::u32string> namen(std::string_view pfad) {
    std::vector<std::u32string> out;
    std::size_t pos = 0;
    for (;;) {
        const auto slash = pfad.find('/', pos);
        const auto teil = pfad.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        if (!teil.empty()) out.push_back(zeichen(teil));
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
    }
    return out;
}

// Whether the pattern's item at `i` ("?", "[...]", "\x" or a character)
// takes the character c; `laenge` is how many pattern characters it spans.
bool eins(std::u32string_view m, std::size_t i, char32_t c, std::size_t& laenge) {
    if (m[i] == U'?') {
        laenge = 1;
        return true;
    }
    if (m[i] == U'\\' && i + 1 < m.size()) {
        laenge = 2;
        return m[i + 1] == c;
    }
    if (m[i] == U'[') {
        std::size_t j = i + 1;
        const bool nicht = j < m.size() && (m[j] == U'!' || m[j] == U'^');
        if (nicht) ++j;
        const std::size_t anfang = j;
        bool drin = false;
        // A "]" first in the class is one of its characters.
        while (j < m.size() && (m[j] != U']' || j == anfang)) {
            char32_t von = m[j];
            if (von == U'\\' && j + 1 < m.size()) von = m[++j];
            char32_t bis = von;
            if (j + 2 < m.size() && m[j + 1] == U'-' && m[j + 2] != U']') {
                bis = m[j + 2];
                j += 2;
                if (bis == U'\\' && j + 1 < m.size()) bis = m[++j];
            }
            drin = drin || (c >= von && c <= bis);
            ++j;
        }
        if (j < m.size()) {
            laenge = j - i + 1;
            return drin != nicht;
        }
        // No closing "]": the "[" is a character like any other.
    }
    laenge = 1;
    return m[i] == c;
}

// One name against one pattern part: "*" takes any run of characters.
bool passt(std::u32string_view m, std::u32string_view n) {
    std::size_t mi = 0, ni = 0;
    std::size_t stern = std::u32string_view::npos, gemerkt = 0;
    while (ni < n.size()) {
        if (mi < m.size()) {
            if (m[mi] == U'*') {
                stern = mi++;
                gemerkt = ni;
                continue;
            }
            std::size_t laenge = 1;
            if (eins(m, mi, n[ni], laenge)) {
                mi += laenge;
                ++ni;
                continue;
            }
        }
        if (stern == std::u32string_view::npos) return false;
        mi = stern + 1;
        ni = ++gemerkt;
    }
    while (mi < m.size() && m[mi] == U'*') ++mi;
    return mi == m.size();
}

// Whether the pattern parts from `ti` on match the names from `ni` on and end
// at most at `grenze` (a match that ends at a folder leaves out what is in it).
bool folge(const std::vector<std::u32string>& teile, std::size_t ti, const std::vector<std::u32string>& n,
           std::size_t ni, std::size_t grenze) {
    if (ti == teile.size()) return ni > 0 && ni <= grenze;
    if (teile[ti] == U"**") {
        for (std::size_t k = ni; k <= n.size(); ++k)
            if (folge(teile, ti + 1, n, k, grenze)) return true;
        return false;
    }
    if (ni >= n.size() || !passt(teile[ti], n[ni])) return false;
    return folge(teile, ti + 1, n, ni + 1, grenze);
}

// The pattern against the path read as gitignore's wildmatch.
bool trifft(std::string_view muster, std::string_view pfad) {
    bool nur_ordner = false;
    while (!muster.empty() && muster.back() == '/') {
        nur_ordner = true;
        muster.remove_suffix(1);
    }
    while (!muster.empty() && muster.front() == '/') muster.remove_prefix(1);
    const auto teile = namen(muster);
    const auto n = namen(pfad);
    if (teile.empty() || n.empty()) return false;
    // The last name is the file itself, never a folder.
    const std::size_t grenze = nur_ordner ? n.size() - 1 : n.size();
    for (std::size_t start = 0; start < n.size(); ++start)
        if (folge(teile, 0, n, start, grenze)) return true;
    return false;
}

}  // namespace

bool ignoriert(std::string_view muster, std::string_view pfad) {
    if (muster.empty() || muster.front() == '!' || muster.front() == '#') return false;
    // The tools match with Python's regular expressions, whose closing "$"
    // also matches before a line feed that ends the text; and they match
    // every folder on their walk as a text of its own, passing by all that
    // is in one that matches. So a line feed that ends the path, or the name
    // of a folder on it, hides nothing from a pattern.
    for (std::size_t i = pfad.find('\n'); i != std::string_view::npos; i = pfad.find('\n', i + 1))
        if ((i + 1 == pfad.size() || pfad[i + 1] == '/') && trifft(muster, pfad.substr(0, i))) return true;
    return trifft(muster, pfad);
}

std::vector<std::string_view> ignoriermuster_fuer(const std::vector<Eintrag>& eintraege) {
    std::vector<std::string_view> out(ignoriermuster.begin(), ignoriermuster.end());
    for (const auto& e : eintraege) {
        if (out.empty()) break;
        if (!traegt(e.path)) continue;
        std::erase_if(out, [&](std::string_view m) { return ignoriert(m, e.path); });
    }
    return out;
}

}  // namespace zib::mhl
