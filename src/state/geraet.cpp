/*
 * Finds a name for this computer by asking three sources and taking the first usable answer.
 * geraetename only gathers the raw answers, leaving out a source that fails, and geraetename_aus
 * makes the choice without touching the system, so it can be exercised with plain strings.
 */
#include "state/geraet.h"

#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/errors.h"
#include "platform/process.h"

namespace zib {

namespace {

// The result is a view into the argument and is valid only as long as that text.
std::string_view trimmen(std::string_view s) {
    constexpr std::string_view ws = " \t\r\n\f\v";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// PRETTY_HOSTNAME of an environment-style file, as systemd writes it: the
// value bare, in single quotes, or in double quotes with backslash escapes.
std::optional<std::string> pretty_hostname(std::string_view text) {
    std::optional<std::string> wert;
    std::istringstream in{std::string(text)};
    std::string zeile;
    constexpr std::string_view schluessel = "PRETTY_HOSTNAME=";
    while (std::getline(in, zeile)) {
        std::string_view z = trimmen(zeile);
        if (!z.starts_with(schluessel)) continue;
        z.remove_prefix(schluessel.size());
        std::string v;
        if (z.starts_with('"')) {
            // Starts behind the opening quote and ends at the next unescaped one, or at the line's
            // end if none follows. A backslash is dropped and the character after it taken
            // literally: "A\"B" yields A"B.
            for (std::size_t i = 1; i < z.size() && z[i] != '"'; ++i) {
                if (z[i] == '\\' && i + 1 < z.size()) ++i;
                v += z[i];
            }
        } else if (z.starts_with('\'')) {
            auto ende = z.find('\'', 1);
            // The value starts at index 1, so its length is ende - 1: for 'Cam' the closing quote
            // is at 4 and the length is 3.
            v = z.substr(1, ende == std::string_view::npos ? std::string_view::npos : ende - 1);
        } else {
            v = z;
        }
        wert = std::move(v);  // the last assignment wins, as in a shell
    }
    return wert;
}

}  // namespace

std::string geraetename_aus(const std::optional<std::string>& hostnamectl,
                            const std::optional<std::string>& machine_info,
                            const std::optional<std::string>& hostname) {
    std::optional<std::string> aus_datei;
    if (machine_info) aus_datei = pretty_hostname(*machine_info);
    const std::optional<std::string>* kandidaten[] = {&hostnamectl, &aus_datei, &hostname};
    for (const auto* kandidat : kandidaten) {
        // An answer with broken encoding is passed over, not repaired, and the next source gets
        // its turn.
        if (!*kandidat || !platform::valid_utf8(**kandidat)) continue;
        std::string_view t = trimmen(**kandidat);
        if (!t.empty()) return std::string(t);
    }
    return "Computer";
}

std::string geraetename() {
    std::optional<std::string> ctl;
    platform::RunOptions opt;
    opt.timeout = std::chrono::seconds(5);
    // The exit status is not consulted: if the command printed nothing, the blank text loses to
    // the next source.
    if (auto a = platform::run({"hostnamectl", "--pretty"}, opt); a && !a->timed_out) ctl = a->out;

    std::optional<std::string> info;
    if (std::ifstream f("/etc/machine-info", std::ios::binary); f) {
        std::string text(64 * 1024, '\0');
        f.read(text.data(), static_cast<std::streamsize>(text.size()));
        // A file shorter than the buffer ends the read early; gcount gives the bytes that really
        // arrived, and the padding is cut off.
        text.resize(static_cast<std::size_t>(f.gcount()));
        info = std::move(text);
    }

    std::optional<std::string> host;
    char buf[HOST_NAME_MAX + 1] = {};
    // The last byte is withheld from the call and stays zero, so the text is terminated even if
    // the name was cut short.
    if (::gethostname(buf, sizeof buf - 1) == 0) host = std::string(buf);

    return geraetename_aus(ctl, info, host);
}

}  // namespace zib
