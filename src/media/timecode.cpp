/*
 * Turns timecode texts into frame counts and real seconds, and frame counts back into texts. A
 * frame rate first becomes a grid; the parsed parts of a text are then counted on that grid and
 * multiplied by its exact frame duration. The way back divides by the same duration and rounds to
 * a whole frame. Nothing here keeps state.
 */
#include "media/timecode.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

namespace zib::timecode {

namespace {

struct Ntsc {
    double rate;
    std::uint32_t basis;
};
constexpr std::array<Ntsc, 5> NTSC = {{{23.976, 24}, {29.97, 30}, {47.952, 48}, {59.94, 60}, {119.88, 120}}};

// The number must fill the whole part, so an empty part as in "10::00" fails. from_chars also
// reads "inf" and "nan", which the finite test turns away.
std::optional<double> teil(std::string_view s) {
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size() || !std::isfinite(v) || v < 0) return std::nullopt;
    return v;
}

// Frames drop-frame skips per minute: 2 at 29.97, 4 at 59.94.
std::uint32_t ausgelassen(const Takt& t) { return t.basis / 15; }

}  // namespace

// 29.97 gives basis 30 and 1001/30000 s, while 30.0 lies 0.03 off and stays at 1/30 s. NaN skips
// the table, rounds to 0 and is raised to basis 1.
Takt takt(double rate) {
    if (std::isfinite(rate))
        for (const auto& n : NTSC)
            if (std::fabs(rate - n.rate) < 0.01) return {n.basis, true, 1001, std::uint64_t{n.basis} * 1000};
    std::uint64_t r = runden(rate);
    auto basis = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(r, 1, std::numeric_limits<std::uint32_t>::max()));
    return {basis, false, 1, basis};
}

std::uint64_t runden(double x) {
    if (!(x > 0)) return 0;
    double r = std::round(x);
    // As a double this literal is 2^64, one past the largest value, and converting that would be
    // undefined; hence >= and not >.
    if (r >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(r);
}

std::optional<Label> zerlegen(std::string_view text) {
    auto leer = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && leer(text.front())) text.remove_prefix(1);
    while (!text.empty() && leer(text.back())) text.remove_suffix(1);
    std::vector<double> teile;
    Label l;
    std::size_t start = 0;
    // Runs one step past the end so that the last part is closed like the others.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != ':' && text[i] != ';') continue;
        if (i < text.size() && text[i] == ';') l.drop = true;
        auto v = teil(text.substr(start, i - start));
        if (!v || teile.size() == 4) return std::nullopt;
        teile.push_back(*v);
        start = i + 1;
    }
    if (teile.size() < 3) return std::nullopt;
    l.stunden = teile[0];
    l.minuten = teile[1];
    l.sekunden = teile[2];
    if (teile.size() == 4) l.frames = teile[3];
    return l;
}

bool drop_moeglich(const Takt& t) { return t.ntsc && (t.basis == 30 || t.basis == 60); }

double frame_zahl(const Label& l, const Takt& t) {
    double nominal = l.stunden * 3600 + l.minuten * 60 + l.sekunden;
    double f = nominal * t.basis + l.frames.value_or(0);
    // Drop-frame skips numbers at whole minutes, so a label with fractional hours or minutes is
    // counted without the correction.
    bool ganz = std::floor(l.stunden) == l.stunden && std::floor(l.minuten) == l.minuten;
    if (l.drop && drop_moeglich(t) && ganz) {
        double minuten = l.stunden * 60 + l.minuten;
        // 00:10:00;00 at 29.97 is 18000 nominal frames less 2 * (10 - 1), which gives 17982.
        f -= ausgelassen(t) * (minuten - std::floor(minuten / 10));
    }
    return f;
}

double sekunden(const Label& l, double rate) {
    if (!(rate > 0) || !std::isfinite(rate)) return l.stunden * 3600 + l.minuten * 60 + l.sekunden;
    Takt t = takt(rate);
    return frame_zahl(l, t) * static_cast<double>(t.frame_num) / static_cast<double>(t.frame_den);
}

double sekunden_aus_frames(std::uint64_t frames, const Takt& t) {
    return static_cast<double>(frames) * static_cast<double>(t.frame_num) / static_cast<double>(t.frame_den);
}

std::uint64_t frames_aus_sekunden(double s, const Takt& t) {
    return runden(s * static_cast<double>(t.frame_den) / static_cast<double>(t.frame_num));
}

std::string text(std::uint64_t frames, std::uint32_t basis, bool drop) {
    if (basis == 0) basis = 1;
    drop = drop && (basis == 30 || basis == 60);
    if (drop) {
        // Put back the numbers drop-frame skips: d at every minute but the tenth.
        const std::uint64_t d = basis / 15;
        const std::uint64_t je_zehn = std::uint64_t{basis} * 600 - d * 9;
        const std::uint64_t je_minute = std::uint64_t{basis} * 60 - d;
        const std::uint64_t zehner = frames / je_zehn, rest = frames % je_zehn;
        frames += d * 9 * zehner;
        // The first minute of each ten keeps all its numbers and so is d frames longer, which is
        // why d is taken off before dividing. At basis 30, frame 1799 stays 00:00:59;29 and frame
        // 1800 becomes 1802, shown as 00:01:00;02.
        if (rest > d) frames += d * ((rest - d) / je_minute);
    }
    const std::uint64_t s = frames / basis;
    return fmt::format("{:02}:{:02}:{:02}{}{:02}", s / 3600 % 24, s / 60 % 60, s % 60, drop ? ';' : ':',
                       frames % basis);
}

}  // namespace zib::timecode
