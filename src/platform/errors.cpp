/*
 * Puts error numbers, paths and raw bytes into words for messages, and finds the last component of
 * a path. The sentences take the system's wording from os_error and show paths through display,
 * which relies on lossy_utf8. What counts as valid UTF-8 is decided in sequence_at alone; the
 * check and both replacing functions move forward by its result.
 */
#include "platform/errors.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace zib::platform {

std::string os_error(int err) {
    char buf[256];
    // GNU strerror_r returns the message, which may not be buf.
    const char* msg = strerror_r(err, buf, sizeof buf);
    return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

std::string path_error(const std::filesystem::path& path, int err) {
    return display(path) + ": " + os_error(err);
}

std::string lesegrund(int err) {
    if (err == EACCES || err == EPERM) return "zib may not read this folder";
    if (err == EIO) return "the drive failed to read it";
    return os_error(err);
}

// A refused permission gets a sentence without a reason in brackets; for other errors lesegrund
// supplies it, as in "Couldn't read /x (the drive failed to read it)" for EIO.
std::string nicht_gelesen(const std::filesystem::path& path, int err) {
    if (err == EACCES || err == EPERM) return "zib may not read " + display(path);
    return "Couldn't read " + display(path) + " (" + lesegrund(err) + ")";
}

Fehler Fehler::von(int err, std::filesystem::path pfad) { return Fehler{err, os_error(err), std::move(pfad)}; }

// The number is not added here, because a `grund` made by von already ends in it.
std::string Fehler::text() const { return display(pfad) + ": " + grund; }

std::string display(const std::filesystem::path& path) {
    return lossy_utf8(path.native());
}

namespace {

// Length of the valid UTF-8 sequence at s[i], or the length of the maximal
// invalid subpart (at least 1) negated.
int sequence_at(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    int need;
    // The range for the second byte only. The narrower bounds below shut out overlong forms (E0,
    // F0), surrogates (ED) and values above U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    size_t k = i + 1;
    for (int n = 0; n < need; ++n, ++k) {
        if (k >= s.size()) return -static_cast<int>(k - i);
        unsigned char x = b(k);
        unsigned char l = n == 0 ? lo : 0x80, h = n == 0 ? hi : 0xBF;
        if (x < l || x > h) return -static_cast<int>(k - i);
    }
    return need + 1;
}

}  // namespace

bool valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        int n = sequence_at(s, i);
        if (n < 0) return false;
        i += static_cast<size_t>(n);
    }
    return true;
}

std::string auszug(std::string_view bytes, std::size_t max) {
    // A character is at most four bytes: the part that is looked at
    // decides alone where the cut falls.
    std::string text = lossy_utf8(bytes.substr(0, max + 4));
    // Replacement never shortens the text, since a bad run of at most three bytes becomes the
    // three bytes of U+FFFD.
    if (text.size() <= max && bytes.size() <= max + 4) return text;
    // Steps back while the first byte to be dropped is a continuation byte. With max 80 and 79
    // letters before a two-byte "é", text[80] is its second byte, so ende goes to 79 and the whole
    // "é" falls away. The "…" comes on top of max.
    std::size_t ende = std::min(max, text.size());
    while (ende > 0 && (static_cast<unsigned char>(text[ende]) & 0xC0) == 0x80) --ende;
    text.resize(ende);
    return text + "…";
}

namespace {

// Copies the valid UTF-8 of `s`; for each run of n bytes that is not,
// `ersatz` appends what stands in for it.
template <class Ersatz>
std::string utf8_ersetzen(std::string_view s, Ersatz ersatz) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        int n = sequence_at(s, i);
        if (n > 0) {
            out.append(s.substr(i, static_cast<size_t>(n)));
            i += static_cast<size_t>(n);
        } else {
            ersatz(out, static_cast<size_t>(-n));
            i += static_cast<size_t>(-n);
        }
    }
    return out;
}

}  // namespace

std::string utf8_fragezeichen(std::string_view s) {
    // One "?" for each bad byte, so the result is as long as the input.
    return utf8_ersetzen(s, [](std::string& out, size_t n) { out.append(n, '?'); });
}

std::string lossy_utf8(std::string_view s) {
    // The run length is ignored: one U+FFFD stands for the whole run, so the text can grow to
    // three times the input.
    return utf8_ersetzen(s, [](std::string& out, size_t) { out.append("\xEF\xBF\xBD"); });
}

// Looping handles mixed endings: "/x/A001/./" loses "/", then "/.". The size tests keep "/" and
// "/." from becoming empty. The result is a view into the argument.
std::string_view ohne_schluss(std::string_view s) {
    for (;;) {
        if (s.size() > 1 && s.back() == '/') {
            s.remove_suffix(1);
        } else if (s.size() > 2 && s.ends_with("/.")) {
            s.remove_suffix(2);
        } else {
            return s;
        }
    }
}

// The returned view points into `path`, which must outlive it. For "/" the part after the slash is
// empty, and for "/." it is ".", so both give none.
std::optional<std::string_view> letzte_komponente(const std::filesystem::path& path) {
    std::string_view s = ohne_schluss(path.native());
    auto slash = s.rfind('/');
    std::string_view name = slash == std::string_view::npos ? s : s.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

}  // namespace zib::platform
