#pragma once
// Which sound file belongs to which video: by shared timecode first, then
// for the videos left by comparing the sound of the video with the sound
// files.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "media/tonsync.h"
#include "media/werkzeuge.h"

namespace zib::tonsync {

// Every video paired at most once, sound files as often as they fit; sorted
// by the video's path (component by component). Timecode pairs win; the
// other videos are compared by waveform when a decoder exists.
std::vector<Paar> finden(const std::vector<Medium>& videos, const std::vector<Medium>& sounds,
                         const medien::Werkzeuge& w = medien::standard());

// The sound file whose timecode range overlaps the video's most (the later
// one in list order on a tie), on the same day when both know their day. A
// video needs a real overlap: a video without duration pairs only with a
// sound file its start lies inside.
std::optional<Paar> per_timecode(const Medium& video, const std::vector<Medium>& sounds);

// Whether the sound of videos and sound files can be decoded here (ffmpeg is
// installed); without a decoder there are no waveform pairs.
bool kann_dekodieren(const medien::Werkzeuge& w = medien::standard());

// 8000 Hz mono signed 16-bit samples.
using Samples = std::vector<std::int16_t>;
// One value per 8 samples (1000 per second), z-normalised.
using Huellkurve = std::vector<float>;

// The most of a file that is decoded and compared: an hour of sound. It
// bounds the envelope (3.6 million values) and so the transform size.
inline constexpr double max_dekodiert_sekunden = 3600;
// The largest transform: two envelopes of the longest length fit in it.
inline constexpr std::size_t max_fft = std::size_t{1} << 23;

// Little-endian byte pairs as samples; an odd last byte is dropped.
Samples pcm16(std::string_view bytes);

// The first audio stream of a file as samples, decoded by ffmpeg, at most
// `max_dekodiert_sekunden` of it; none without a decoder, when it cannot be
// started, or for one second or less of sound.
std::optional<Samples> samples(const std::filesystem::path& path,
                               const medien::Werkzeuge& w = medien::standard());

// The onset envelope of samples.
Huellkurve huellkurve(const Samples& samples);

// The same envelope computed while ffmpeg decodes, without holding the
// samples; `dauer` (seconds, 0 when unknown) sets the decoder's time-out.
std::optional<Huellkurve> huellkurve_von(const std::filesystem::path& path, double dauer,
                                         const medien::Werkzeuge& w = medien::standard());

// The best lag (milliseconds; positive: the video started that much after
// the sound file) and the Pearson correlation of the two envelopes there.
struct Vergleich {
    long long lag = 0;
    double r = 0;
    bool operator==(const Vergleich&) const = default;
};
std::optional<Vergleich> vergleichen(const Huellkurve& video, const Huellkurve& sound);

// A sound file the waveform search may pick, with its envelope.
struct Kandidat {
    Medium medium;
    Huellkurve kurve;
};

// The candidate on the video's day whose correlation is highest and at
// least 0.3 (the later one on a tie).
std::optional<Paar> per_welle(const Medium& video, const std::vector<Kandidat>& kandidaten,
                              const medien::Werkzeuge& w = medien::standard());
// The same with the video's envelope at hand.
std::optional<Paar> per_welle(const Medium& video, const Huellkurve& kurve, const std::vector<Kandidat>& kandidaten);

}  // namespace zib::tonsync
