/*
 * Converts clip records to and from their JSON form, sorts sound files from other clips by
 * extension and formats durations. to_json writes by key, while from_json has js::felder match the
 * value against the table `felder` and then picks the results by position. Both directions turn a
 * duration or frame rate that is not finite into 0, so the written record always holds numbers
 * there.
 */
#include "state/clips.h"

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace zib::clips {

namespace js = json_strikt;

namespace {

double endlich(double v) { return std::isfinite(v) ? v : 0.0; }

double zahl_oder_null(const js::Wert& w) { return w.is_null() ? 0.0 : endlich(js::f64(w)); }

// The position here is the index from_json uses, so `timecode` is f[6]; inserting an entry shifts
// all later ones. Entries marked true are dereferenced there without a check.
constexpr std::array<js::Feld, 9> felder = {{
    {"name", true},
    {"dauer", true},
    {"breite", true},
    {"hoehe", true},
    {"fps", true},
    {"codec", true},
    {"timecode", false},
    {"vorschau", false},
    {"sync", false},
}};

}  // namespace

std::string dauer_text(double sekunden) {
    std::uint64_t s = 0;
    if (sekunden > 0) {
        // Rounding comes before the split into units so that it carries: 59.6 becomes 60 and reads
        // "1:00", not "0:60". NaN fails the comparison above and stays 0.
        const double r = std::round(sekunden);
        // 2^64: the first value an unsigned 64-bit number cannot hold.
        s = r >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(r);
    }
    if (s < 3600) return fmt::format("{}:{:02}", s / 60, s % 60);
    return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
}

bool tonendung(std::string_view endung) {
    for (std::string_view t : {"wav", "bwf", "w64", "aif", "aiff", "mp3", "rf64", "flac"})
        if (endung == t) return true;
    return false;
}

bool ist_ton(const Clip& clip) {
    const std::string_view name = clip.name;
    const auto schraeg = name.rfind('/');
    const std::string_view letzte = schraeg == std::string_view::npos ? name : name.substr(schraeg + 1);
    const auto punkt = letzte.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".wav" is no sound file, and in
    // "a.b/ton" the folder's dot is not seen.
    if (punkt == std::string_view::npos || punkt == 0) return false;
    std::string endung(letzte.substr(punkt + 1));
    for (auto& c : endung)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return tonendung(endung);
}

js::Wert to_json(const Clip& c) {
    js::Wert j = js::Wert::object();
    j["name"] = js::text_fuer_json(c.name);
    j["dauer"] = endlich(c.dauer);
    j["breite"] = c.breite;
    j["hoehe"] = c.hoehe;
    j["fps"] = endlich(c.fps);
    j["codec"] = js::text_fuer_json(c.codec);
    j["timecode"] = js::text_fuer_json(c.timecode);
    j["vorschau"] = c.vorschau ? js::Wert(js::text_fuer_json(*c.vorschau)) : js::Wert(nullptr);
    j["sync"] = js::text_fuer_json(c.sync);
    return j;
}

Clip from_json(const js::Dokument& doc, const js::Wert& wert) {
    auto f = js::felder(doc, wert, felder, "a clip");
    Clip c;
    c.name = js::text(*f[0]);
    c.dauer = zahl_oder_null(*f[1]);
    c.breite = js::u32(*f[2]);
    c.hoehe = js::u32(*f[3]);
    c.fps = zahl_oder_null(*f[4]);
    c.codec = js::text(*f[5]);
    if (f[6]) c.timecode = js::text(*f[6]);
    if (f[7] && !f[7]->is_null()) c.vorschau = js::text(*f[7]);
    if (f[8]) c.sync = js::text(*f[8]);
    return c;
}

}  // namespace zib::clips
