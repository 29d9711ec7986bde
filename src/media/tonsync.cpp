/*
 * Collects start, length, day and sound format for each media file. One exiftool run over the
 * whole list supplies the first values; a video still without a start is then searched for a
 * timecode track, and a sound file's own header overrides what exiftool said. The track search
 * walks nested boxes: one function lists the boxes of a range, small helpers pick a child by type,
 * and each level's payload range bounds the next.
 */
#include "media/tonsync.h"

#include <limits>

#include "media/medien.h"
#include "media/schnitt.h"
#include "media/timecode.h"
#include "offload/ordner.h"
#include "platform/datei.h"
#include "platform/errors.h"

namespace zib::tonsync {

namespace fs = std::filesystem;

namespace {

// All or nothing: a short read counts as failure, so callers never look at bytes that were not
// filled. The first test keeps off + n within a signed 64-bit file offset without computing a sum
// that could wrap.
bool lies(int fd, std::uint64_t off, std::size_t n, unsigned char* buf) {
    if (off > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - n) return false;
    auto r = platform::lese_bei(fd, off, {buf, n});
    return r && *r == n;
}

std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint64_t be64(const unsigned char* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }

std::optional<Kasten> finden(int fd, std::uint64_t from, std::uint64_t to, std::string_view typ) {
    for (auto& k : kaesten(fd, from, to))
        if (std::get<1>(k) == typ) return k;
    return std::nullopt;
}

// Passes an empty parent through, so a descent over several levels can be chained and checked once
// at the end.
std::optional<Kasten> kind(int fd, const std::optional<Kasten>& k, std::string_view typ) {
    if (!k) return std::nullopt;
    return finden(fd, std::get<0>(*k), std::get<2>(*k), typ);
}

std::optional<double> start_aus(const nlohmann::json* r, std::string_view key, double fps) {
    if (!r) return std::nullopt;
    auto it = r->find(key);
    if (it == r->end()) return std::nullopt;
    // exiftool's numeric StartTimecode (MXF) is already real seconds; a
    // number under TimeCode is QuickTime's track reference, no time.
    if (it->is_number() && key == "StartTimecode") return medien::nur_zahl(r, key).and_then([](double s) {
        return s >= 0 ? std::optional(s) : std::nullopt;
    });
    if (it->is_string()) return timecode_sekunden(it->get_ref<const std::string&>(), fps);
    return std::nullopt;
}

}  // namespace

std::string methode_text(std::uint8_t methode) { return methode == 1 ? "waveform" : "timecode"; }

std::optional<double> timecode_sekunden(std::string_view text, double rate) {
    auto l = timecode::zerlegen(text);
    if (!l) return std::nullopt;
    double s = timecode::sekunden(*l, rate);
    // Finite parts can still overflow when multiplied, such as 1e308 hours.
    if (!std::isfinite(s)) return std::nullopt;
    return s;
}

// Stops at the first header it can't read or whose size is too small, and returns the boxes found
// up to there. With from 100, to 1000 and a size of 24, the entry is payload 108, end 124, and the
// next header is read at 124. Accepted sizes are at least 8, so the walk moves on with each turn,
// and 512 entries cap it.
std::vector<Kasten> kaesten(int fd, std::uint64_t from, std::uint64_t to) {
    std::vector<Kasten> out;
    std::uint64_t off = from;
    unsigned char b[16];
    // to >= off has to come first, since the unsigned difference would wrap otherwise.
    while (out.size() < 512 && to >= off && to - off >= 8) {
        if (!lies(fd, off, 8, b)) break;
        std::uint64_t size = be32(b);
        std::uint64_t kopf = 8;
        // Size 1 means that the real size follows as 64 bits after the type; size 0 means that the
        // box reaches to the end of the range.
        if (size == 1) {
            if (to - off < 16 || !lies(fd, off + 8, 8, b + 8)) break;
            size = be64(b + 8);
            kopf = 16;
            if (size < 16) break;
        } else if (size == 0) {
            size = to - off;
        } else if (size < 8) {
            break;
        }
        // A size that runs past the range ends there: it is the last box,
        // and offset + size is never computed past it.
        const bool letzter = size >= to - off;
        const std::uint64_t ende = letzter ? to : off + size;
        out.emplace_back(off + kopf, std::string(reinterpret_cast<const char*>(b) + 4, 4), ende);
        if (letzter) break;
        off += size;
    }
    return out;
}

double Tmcd::sekunden() const {
    // The cast makes the product a double, which 32 bits could not hold: 108000 frames * 1001 /
    // 30000 is 3603.6 s.
    if (timescale > 0 && frame_duration > 0)
        return static_cast<double>(frame) * frame_duration / timescale;
    return static_cast<double>(frame) / (n ? n : 1);
}

std::string Tmcd::label() const { return timecode::text(frame, n ? n : 1, drop); }

// Tracks of another kind are passed over, but once a timecode track is found, a missing table or
// failed read ends the search with none.
std::optional<Tmcd> mov_tmcd(const fs::path& path) {
    auto datei = platform::oeffnen_ohne_warten(path);
    if (!datei) return std::nullopt;
    const int fd = datei->fd();
    auto st = platform::status(fd);
    if (!st || st->art != platform::Art::datei) return std::nullopt;
    auto moov = finden(fd, 0, st->groesse, "moov");
    if (!moov) return std::nullopt;
    unsigned char b[35];
    for (auto& trak : kaesten(fd, std::get<0>(*moov), std::get<2>(*moov))) {
        if (std::get<1>(trak) != "trak") continue;
        auto mdia = kind(fd, trak, "mdia");
        auto hdlr = kind(fd, mdia, "hdlr");
        if (!hdlr) continue;
        // The handler type sits behind 4 bytes of version and flags and 4 more bytes.
        if (!lies(fd, std::get<0>(*hdlr) + 8, 4, b)) return std::nullopt;
        if (std::string_view(reinterpret_cast<char*>(b), 4) != "tmcd") continue;
        auto stbl = kind(fd, kind(fd, mdia, "minf"), "stbl");
        auto stsd = kind(fd, stbl, "stsd");
        if (!stsd) return std::nullopt;
        // Skips version, flags and entry count, so b starts at the first sample description: type
        // at 4, flags at 20 with drop-frame in the lowest bit, time scale at 24, frame duration at
        // 28, frames per second at 32.
        if (!lies(fd, std::get<0>(*stsd) + 8, 35, b)) return std::nullopt;
        if (std::string_view(reinterpret_cast<char*>(b) + 4, 4) != "tmcd") continue;
        Tmcd t;
        t.drop = (be32(b + 20) & 1u) != 0;
        t.timescale = be32(b + 24);
        t.frame_duration = be32(b + 28);
        t.n = b[32] ? b[32] : 1;
        // The first chunk offset, 32 bits wide in stco and 64 in co64. It counts from the start of
        // the file, not from a box, and the first sample there is a big-endian frame number.
        std::uint64_t chunk = 0;
        if (auto stco = kind(fd, stbl, "stco")) {
            if (!lies(fd, std::get<0>(*stco) + 8, 4, b)) return std::nullopt;
            chunk = be32(b);
        } else if (auto co64 = kind(fd, stbl, "co64")) {
            if (!lies(fd, std::get<0>(*co64) + 8, 8, b)) return std::nullopt;
            chunk = be64(b);
        } else {
            return std::nullopt;
        }
        if (!lies(fd, chunk, 4, b)) return std::nullopt;
        t.frame = be32(b);
        return t;
    }
    return std::nullopt;
}

std::optional<double> mov_timecode(const fs::path& path) {
    return mov_tmcd(path).transform([](const Tmcd& t) { return t.sekunden(); });
}

std::optional<std::string> tag_aus(std::string_view text) {
    text = ordner::trim(text);
    if (text.size() < 10) return std::nullopt;
    // A UTF-8 continuation byte here means that the cut after ten bytes would split a character.
    if (text.size() > 10 && (static_cast<unsigned char>(text[10]) & 0xC0) == 0x80) return std::nullopt;
    std::string t(text.substr(0, 10));
    for (auto& c : t)
        if (c == ':') c = '-';
    if (t[4] != '-' || t.starts_with("0000")) return std::nullopt;
    return t;
}

std::vector<Medium> lesen(const std::vector<fs::path>& dateien, const medien::Werkzeuge& w) {
    std::vector<Medium> out;
    if (dateien.empty()) return out;
    auto meta = medien::exiftool(
        w,
        {"-j", "-api", "LargeFileSupport=1", "-Duration#", "-VideoFrameRate#", "-EditRate#", "-AudioChannels#",
         "-NumChannels#", "-SampleRate#", "-AudioSampleRate#", "-StartTimecode#", "-TimeCode#", "-CreateDate",
         "-MediaCreateDate", "-DateTimeOriginal"},
        dateien);
    for (const auto& d : dateien) {
        const nlohmann::json* r = meta.fuer(d);
        Medium m;
        m.datei = d;
        const bool ton = schnitt::ist_ton(d);
        // MXF carries its rate as EditRate only.
        if (!ton) m.fps = medien::zahl(r, "VideoFrameRate").or_else([&] { return medien::zahl(r, "EditRate"); }).value_or(0);
        // Needs m.fps set already, because a text label is converted at that rate; at 0 its frames
        // are ignored.
        m.start = start_aus(r, "StartTimecode", m.fps);
        if (!m.start) m.start = start_aus(r, "TimeCode", m.fps);
        m.dauer = std::max(0.0, medien::zahl(r, "Duration").value_or(0));
        // The first date that tag_aus accepts wins, so an unset "0000:00:00" falls through to the
        // next key.
        for (const char* k : {"DateTimeOriginal", "CreateDate", "MediaCreateDate"}) {
            if (!r) break;
            auto it = r->find(k);
            if (it == r->end() || !it->is_string()) continue;
            if ((m.tag = tag_aus(it->get_ref<const std::string&>()))) break;
        }
        m.kanaele = medien::u32(medien::zahl(r, "AudioChannels").or_else([&] { return medien::zahl(r, "NumChannels"); }).value_or(0));
        m.rate = medien::u32(medien::zahl(r, "AudioSampleRate").or_else([&] { return medien::zahl(r, "SampleRate"); }).value_or(0));
        // Opens the file itself only when exiftool gave no usable start.
        if (!ton && !m.start) m.start = mov_timecode(d);
        if (ton) {
            if (auto b = detect::read_bwf(d)) {
                // The time reference counts samples since midnight: 1728000000 at 48000 Hz is
                // 36000 s, or 10:00:00. Without a bext chunk or iXML the earlier start stays, so a
                // plain WAV is not placed at midnight.
                if (b->sample_rate != 0 && (b->has_bext || !b->ixml.empty()))
                    m.start = static_cast<double>(b->time_reference) / b->sample_rate;
                if (b->sample_rate != 0 && b->block_align != 0) {
                    // Integer division drops an incomplete last sample frame: 288003 bytes at 6
                    // per frame are 48000 frames, 1 s at 48000 Hz. A result of 0 leaves exiftool's
                    // duration in place.
                    double s = static_cast<double>(b->data_len / b->block_align) / b->sample_rate;
                    if (s > 0) m.dauer = s;
                }
                if (b->origination_date.size() == 10) m.tag = b->origination_date;
                if (b->channels != 0) m.kanaele = b->channels;
                if (b->sample_rate != 0) m.rate = b->sample_rate;
            }
        }
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace zib::tonsync
