#pragma once
// One analysed clip of a card, as the card log keeps it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state/json_strikt.h"

namespace zib::clips {

struct Clip {
    std::string name;    // path relative to the card folder, "/" between components
    double dauer = 0;    // seconds; 0 when unknown
    std::uint32_t breite = 0;
    std::uint32_t hoehe = 0;
    double fps = 0;      // 0 when unknown
    std::string codec;
    std::string timecode;
    std::optional<std::string> vorschau;  // thumbnail file name
    std::string sync;    // sound-sync partners, empty until paired

    bool operator==(const Clip&) const = default;
};

// Whether a file with this extension (lower case, without the ".") is a
// sound file: wav, bwf, w64, aif, aiff, mp3, rf64 or flac. The one list the
// clip analysis, the hand-overs and the reports go by.
bool tonendung(std::string_view endung);
// Whether the clip is a sound file: its name ends in one of those
// extensions, in any letter case.
bool ist_ton(const Clip& clip);

// A duration for people: whole seconds (halves away from zero; negative and
// not a number give 0) as "4:05" below an hour, else "1:02:03" with the
// hours not wrapped at a day.
std::string dauer_text(double sekunden);

// The nine keys in field order. A duration or frame rate that is not a
// finite number is written as 0: JSON has no such number, and null would
// make the whole card log unreadable.
json_strikt::Wert to_json(const Clip& clip);

// From an object or the array of the nine values. `name`, `dauer`, `breite`,
// `hoehe`, `fps` and `codec` are required; null for `dauer` or `fps` (what
// earlier versions wrote for a value that was not finite) reads as 0.
Clip from_json(const json_strikt::Dokument& doc, const json_strikt::Wert& wert);

// A duration for people: "4:05" below an hour, else "1:02:03" (hours not
// wrapped). Rounded to whole seconds, halves away from zero; negative and
// NaN give 0, and values past what a 64-bit count holds stay at its end.
std::string dauer_text(double sekunden);

}  // namespace zib::clips
