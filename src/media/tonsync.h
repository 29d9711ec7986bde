#pragma once
// What the sound sync knows about each video and sound file: when it
// started, how long it runs, on which day and in which sound format.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "media/werkzeuge.h"

namespace zib::tonsync {

struct Medium {
    // Real seconds since 00:00:00:00 (a label at 29.97 counts its frames at
    // 1001/30000 s each), so camera labels and recorder sample counts agree.
    std::optional<double> start;
    std::filesystem::path datei;
    std::optional<std::string> tag;  // YYYY-MM-DD
    double dauer = 0;                // seconds
    double fps = 0;
    std::uint32_t kanaele = 0;
    std::uint32_t rate = 0;          // Hz

    bool operator==(const Medium&) const = default;
};

struct Paar {
    Medium video;
    Medium audio;
    double versatz = 0;  // audio start minus video start, seconds
    double wert = 0;     // overlap in seconds, or the correlation
    std::uint8_t methode = 0;  // 0 timecode, 1 waveform

    bool operator==(const Paar&) const = default;
};

// The word for a pairing method: "timecode" or "waveform".
std::string methode_text(std::uint8_t methode);

// One record per file, in the order given; nothing runs for an empty list.
std::vector<Medium> lesen(const std::vector<std::filesystem::path>& dateien,
                          const medien::Werkzeuge& w = medien::standard());

// Real seconds of a timecode label at a frame rate ("10:00:00:12" at 23.976
// is 864012 frames of 1001/24000 s); drop-frame labels (";") at 29.97 and
// 59.94 count drop-frame. None unless it is three or four finite parts.
std::optional<double> timecode_sekunden(std::string_view text, double rate);

// The first sample of a QuickTime or MP4 timecode track.
struct Tmcd {
    std::uint32_t frame = 0;       // frames since midnight
    std::uint32_t n = 1;           // frames per label second
    bool drop = false;             // drop-frame counting
    std::uint32_t timescale = 0;   // frame duration = frame_duration / timescale
    std::uint32_t frame_duration = 0;

    // Real seconds: by the track's exact frame duration where it gives one.
    double sekunden() const;
    // The label the track shows ("01:00:00;00" for drop-frame).
    std::string label() const;
};
std::optional<Tmcd> mov_tmcd(const std::filesystem::path& path);
// Its start in real seconds.
std::optional<double> mov_timecode(const std::filesystem::path& path);

// The boxes laid end to end in [from, to): (payload start, type, end).
using Kasten = std::tuple<std::uint64_t, std::string, std::uint64_t>;
std::vector<Kasten> kaesten(int fd, std::uint64_t from, std::uint64_t to);

// "2024:05:17 14:03:22" gives 2024-05-17; none for 0000 years and short text.
std::optional<std::string> tag_aus(std::string_view text);

}  // namespace zib::tonsync
