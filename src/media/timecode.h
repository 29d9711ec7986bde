#pragma once
// Timecode labels and the frame grids they count on. A label counts frames
// at a whole number of frames per second; at the NTSC rates those frames are
// 1001/1000 longer than the label says, so every start is turned into real
// seconds (frames times the exact frame duration) before two recordings are
// compared: a camera's label and a recorder's sample count then agree.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zib::timecode {

// The frame grid of a frame rate.
struct Takt {
    std::uint32_t basis = 1;      // frames per label second: 24, 25, 30, ...
    bool ntsc = false;            // 23.976, 29.97, 47.952, 59.94 or 119.88
    std::uint64_t frame_num = 1;  // frame duration frame_num/frame_den seconds
    std::uint64_t frame_den = 1;
};

// Within 0.01 of an NTSC rate: that rate's grid (basis 24, 30, 48, 60, 120;
// 1001/24000 ...); else basis = frame_den = max(round(rate), 1), frame_num 1.
Takt takt(double rate);

// Halves away from zero, saturated at 0 and the largest 64-bit value; NaN
// gives 0.
std::uint64_t runden(double x);

// A label taken apart: three or four parts at ":" or ";", each a finite,
// non-negative decimal number. `drop` when a ";" stands in it.
struct Label {
    double stunden = 0, minuten = 0, sekunden = 0;
    std::optional<double> frames;
    bool drop = false;
};
std::optional<Label> zerlegen(std::string_view text);

// The frames a label counts from 00:00:00:00 on the grid; drop-frame labels
// of 29.97 and 59.94 leave out the numbers drop-frame skips.
double frame_zahl(const Label& label, const Takt& t);

// Real seconds of a label at a rate. Without a rate above 0 the frames are
// ignored and the label counts as plain seconds.
double sekunden(const Label& label, double rate);

// Real seconds from frames on the grid, and back (rounded).
double sekunden_aus_frames(std::uint64_t frames, const Takt& t);
std::uint64_t frames_aus_sekunden(double sekunden, const Takt& t);

// "HH:MM:SS:FF" of a frame count at `basis` frames per label second, hours
// wrapped at 24; with `drop` (only at basis 30 and 60) the drop-frame label
// with ";" before the frames.
std::string text(std::uint64_t frames, std::uint32_t basis, bool drop);

// Whether drop-frame counting exists at this grid (29.97 and 59.94).
bool drop_moeglich(const Takt& t);

}  // namespace zib::timecode
