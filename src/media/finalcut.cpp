/*
 * Turns video files, or pairs of a video and its separate sound, into an FCPXML document.
 * uebergeben lists a card's videos and writes an asset and an event clip for each; sync_schreiben
 * takes its videos from the pairs and hangs the sound under the picture. Both go through
 * read_clips, which converts seconds into whole frames of an exact fractional frame duration, so
 * the written video times are multiples of a frame. Resources and event text grow as two strings
 * in one pass and are joined by dokument. The target folder is created only once readable clips
 * are found, so a run without clips leaves nothing on the disk.
 */
#include "media/finalcut.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <system_error>
#include <tuple>

#include <fmt/format.h>

#include "media/timecode.h"
#include "media/tonsync.h"
#include "offload/ordner.h"
#include "platform/datei.h"
#include "platform/errors.h"
#include "platform/sicher.h"

namespace zib::finalcut {

namespace fs = std::filesystem;

namespace {

// Seconds rather than frames, because the frame duration is applied later, in read_clips.
struct Start {
    double sekunden = 0;
    bool drop = false;
};

// Dereferences r unchecked, so a record must exist; read_clips gets here only after finding a
// Duration in it. The rate is needed to turn a timecode text into seconds.
std::optional<Start> start_aus(const nlohmann::json* r, std::string_view key, double rate) {
    auto it = r->find(key);
    if (it == r->end()) return std::nullopt;
    // exiftool's numeric StartTimecode (MXF) is real seconds already; a
    // number under TimeCode is QuickTime's track reference, no time.
    if (key == "StartTimecode")
        if (auto s = medien::nur_zahl(r, key); s && *s >= 0) return Start{*s, false};
    // A plain number under TimeCode, or a negative one under StartTimecode, ends here and counts
    // as no start, so the caller tries its next source.
    if (!it->is_string()) return std::nullopt;
    auto l = timecode::zerlegen(it->get_ref<const std::string&>());
    if (!l) return std::nullopt;
    double s = timecode::sekunden(*l, rate);
    if (!std::isfinite(s)) return std::nullopt;
    return Start{s, l->drop};
}

// Multiplies the frame count into the numerator and leaves the fraction unreduced: 100 frames of
// 1001/30000 s become "100100/30000s".
std::string zeit(std::uint64_t frames, const Clip& c) {
    if (frames == 0) return "0s";
    return fmt::format("{}/{}s", c.frame_num * frames, c.frame_den);
}

// The file name without its last extension.
std::string stamm(const fs::path& p) {
    auto name = platform::letzte_komponente(p);
    if (!name) return {};
    auto punkt = name->rfind('.');
    // A leading dot is part of the name, so ".mov" stays whole, while "A001.B.mov" gives "A001.B".
    if (punkt == std::string_view::npos || punkt == 0) return std::string(*name);
    return std::string(name->substr(0, punkt));
}

// Format records by (frame duration, size), numbered from 1 in order of
// first use; a new one is written to the resources before its first asset.
class Formate {
public:
    std::size_t nummer(const Clip& c, std::string& ressourcen) {
        // The number is worked out before the insertion, so the first format gets 1. For a known
        // key nothing is inserted and the stored number comes back.
        auto [it, neu] = nummern_.try_emplace({c.frame_num, c.frame_den, c.breite, c.hoehe}, nummern_.size() + 1);
        if (neu)
            ressourcen += fmt::format("    <format id=\"f{}\" frameDuration=\"{}/{}s\" width=\"{}\" height=\"{}\"/>\n",
                                      it->second, c.frame_num, c.frame_den, c.breite, c.hoehe);
        return it->second;
    }

private:
    // The size belongs to the key, so two clips of equal rate but different size get separate
    // formats.
    std::map<std::tuple<std::uint64_t, std::uint64_t, std::uint32_t, std::uint32_t>, std::size_t> nummern_;
};

std::string ton_attribute(const Clip& c) {
    return c.kanaele > 0
               ? fmt::format(" hasAudio=\"1\" audioSources=\"1\" audioChannels=\"{}\" audioRate=\"48000\"", c.kanaele)
               : "";
}

// The name, start and duration go in as they are, so the caller must have escaped the name
// already. Only the file's address is escaped here.
std::string video_asset(const std::string& id, const std::string& name, const std::string& start,
                        const std::string& dauer, std::size_t format, const Clip& c) {
    return fmt::format("    <asset id=\"{}\" name=\"{}\" start=\"{}\" duration=\"{}\" hasVideo=\"1\" format=\"f{}\"{}>\n"
                       "      <media-rep kind=\"original-media\" src=\"{}\"/>\n    </asset>\n",
                       id, name, start, dauer, format, ton_attribute(c), medien::xml(file_url(c.pfad)));
}

// The event name is escaped here and must arrive raw, or it would be escaped twice. The other two
// arguments are finished markup.
std::string dokument(const std::string& ressourcen, const std::string& event, const std::string& ereignis) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.10\">\n  <resources>\n" +
           ressourcen + "  </resources>\n  <event name=\"" + medien::xml(event) + "\">\n" + ereignis +
           "  </event>\n</fcpxml>\n";
}

// Writes the document in place of `ziel`. Nothing on Linux opens an FCPXML
// in Final Cut Pro: the document written is the whole hand-over.
std::expected<void, std::string> ablegen(const fs::path& ziel, const std::string& doc) {
    // Both callers run ordner_fuer first, so the parent folder exists by now. A path without a
    // last component is reported as an invalid argument.
    auto name = platform::letzte_komponente(ziel);
    if (!name) return std::unexpected(platform::path_error(ziel, EINVAL));
    if (auto r = platform::sicher_schreiben(ziel.parent_path(), std::string(*name), doc); !r)
        return std::unexpected(platform::path_error(ziel, r.error().err));
    return {};
}

// A folder that already exists is no error.
std::expected<void, std::string> ordner_fuer(const fs::path& ziel) {
    std::error_code ec;
    fs::create_directories(ziel.parent_path(), ec);
    if (ec) return std::unexpected(platform::path_error(ziel.parent_path(), ec.value()));
    return {};
}

// Whole units below x, saturated like `timecode::runden`.
std::uint64_t abrunden(double x) { return timecode::runden(std::floor(x > 0 ? x : 0)); }
// Whole units above x. Negative values and NaN fail the comparison with 0 and give 0.
std::uint64_t aufrunden(double x) { return timecode::runden(std::ceil(x > 0 ? x : 0)); }

// A rational time, "0s" for none.
std::string bruch(std::uint64_t zaehler, std::uint64_t nenner) {
    // Unlike zeit, the numerator is already multiplied out, so this serves for samples over a
    // sample rate as well as for frames.
    return zaehler == 0 ? std::string("0s") : fmt::format("{}/{}s", zaehler, nenner);
}

}  // namespace

std::vector<fs::path> clips_in(const fs::path& root) {
    static const std::set<std::string, std::less<>> endungen = {"mov", "mp4", "mxf", "r3d", "crm", "braw",
                                                                "mts", "m2ts", "m4v", "3gp", "avi"};
    return medien::auflisten(root, endungen, false);
}

// One exiftool run covers all the paths. Files without a usable duration or rate are dropped
// silently, so the result can be shorter than the input and has to be matched by path, not by
// index.
std::vector<Clip> read_clips(const std::vector<fs::path>& pfade, const medien::Werkzeuge& w) {
    std::vector<Clip> out;
    if (pfade.empty()) return out;
    auto meta = medien::exiftool(w,
                                 {"-j", "-n", "-Duration", "-VideoFrameRate", "-EditRate", "-ImageWidth",
                                  "-ImageHeight", "-AudioChannels", "-StartTimecode#", "-TimeCode#"},
                                 pfade);
    for (const auto& p : pfade) {
        const nlohmann::json* r = meta.fuer(p);
        auto d = medien::nur_zahl(r, "Duration");
        // MXF names its frame rate EditRate.
        auto rate = medien::nur_zahl(r, "VideoFrameRate").or_else([&] { return medien::nur_zahl(r, "EditRate"); });
        // The fallback is asked only when the duration is positive, which spares the extra probe
        // for files that would yield no frames.
        if (d && *d > 0 && !rate) rate = medien::bildrate(w, p);
        // A duration of zero passes if the metadata names a rate; the clip then has zero frames.
        if (!d || !rate || *d < 0) continue;
        auto t = timecode::takt(*rate);
        Clip c;
        c.pfad = p;
        c.frame_num = t.frame_num;
        c.frame_den = t.frame_den;
        // The sources are tried in order: StartTimecode, TimeCode, then the timecode read from the
        // file itself. Without any of them the clip starts at frame 0.
        auto s = start_aus(r, "StartTimecode", *rate);
        if (!s) s = start_aus(r, "TimeCode", *rate);
        if (!s)
            if (auto tc = tonsync::mov_tmcd(p)) s = Start{tc->sekunden(), tc->drop};
        if (s) {
            c.start_frames = timecode::frames_aus_sekunden(s->sekunden, t);
            // The drop flag is kept only if the frame duration allows drop-frame counting, since
            // it later selects "DF" or "NDF".
            c.drop = s->drop && timecode::drop_moeglich(t);
        }
        c.dauer_frames = timecode::frames_aus_sekunden(*d, t);
        // A missing width or height leaves the default of 1920 by 1080 from Clip.
        if (auto v = medien::nur_zahl(r, "ImageWidth")) c.breite = medien::u32(*v);
        if (auto v = medien::nur_zahl(r, "ImageHeight")) c.hoehe = medien::u32(*v);
        if (auto v = medien::nur_zahl(r, "AudioChannels")) c.kanaele = medien::u32(*v);
        out.push_back(std::move(c));
    }
    return out;
}

std::string file_url(const fs::path& pfad) {
    std::string out = "file://";
    // Unsigned, so that bytes above 0x7F format as two hex digits: a space becomes "%20", a UTF-8
    // "ä" becomes "%C3%A4".
    for (unsigned char c : pfad.native()) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '/' || c == '_' || c == '~')
            out.push_back(static_cast<char>(c));
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

// The card number is unpadded here, "Card 3", while the event name in uebergeben pads it to "Card
// 03".
std::string dateiname(const std::string& produktion, const std::string& op, std::uint32_t karte) {
    return ordner::dokumentname(produktion, op, fmt::format(" Card {}.fcpxml", karte));
}

std::expected<std::size_t, std::string> uebergeben(const std::string& produktion, const std::string& op,
                                                   std::uint32_t karte, const fs::path& kartenordner,
                                                   const fs::path& ziel, const medien::Werkzeuge& w) {
    std::error_code ec;
    // The file addresses written into the document need absolute paths. If the path cannot be made
    // absolute, it is used as given.
    fs::path root = fs::absolute(kartenordner, ec);
    if (ec) root = kartenordner;
    auto clips = read_clips(clips_in(root), w);
    if (clips.empty()) return std::unexpected(std::string("no clips found that Final Cut can import"));
    if (auto o = ordner_fuer(ziel); !o) return std::unexpected(o.error());

    // Final Cut separates keywords by commas, so operator "B" on card 3 yields two: "B" and "B ·
    // Card 3".
    const std::string stichwort = medien::xml(fmt::format("{0}, {0} \u00B7 Card {1}", op, karte));
    Formate formate;
    std::string ressourcen, ereignis;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const auto& c = clips[i];
        // Must run before video_asset, so that the format stands in the resources ahead of the
        // asset naming it.
        const std::size_t f = formate.nummer(c, ressourcen);
        const std::string name = medien::xml(stamm(c.pfad));
        // Asset, clip and keyword share these two values, so the keyword spans the whole clip.
        const std::string dauer = zeit(c.dauer_frames, c), start = zeit(c.start_frames, c);
        ressourcen += video_asset(fmt::format("a{}", i), name, start, dauer, f, c);
        ereignis += fmt::format("    <asset-clip ref=\"a{}\" name=\"{}\" start=\"{}\" duration=\"{}\" format=\"f{}\" "
                                "tcFormat=\"{}\">\n      <keyword start=\"{}\" duration=\"{}\" value=\"{}\"/>\n    </asset-clip>\n",
                                i, name, start, dauer, f, c.drop ? "DF" : "NDF", start, dauer, stichwort);
    }
    auto r = ablegen(ziel, dokument(ressourcen, fmt::format("{} \u00B7 {} Card {:02}", ordner::trim(produktion), op, karte),
                                    ereignis));
    if (!r) return std::unexpected(r.error());
    return clips.size();
}

Lage lage(const Clip& v, const tonsync::Paar& p) {
    // Seconds as frames by the exact frame duration, so 0.28 s at 25 fps is
    // frame 7 however the division rounds.
    const double pro_s = static_cast<double>(v.frame_den) / static_cast<double>(v.frame_num);
    const double o = p.versatz;
    Lage l;
    if (o >= 0) {
        // The small subtraction absorbs rounding: 0.28 * 25 comes out just above 7 and would
        // otherwise round up to 8.
        l.k = aufrunden(o * pro_s - 1e-9);
        l.in = static_cast<double>(l.k) / pro_s - o;
    } else {
        l.in = -o;
    }
    // Guards the unsigned subtraction, which would wrap if the sound began after the video's end.
    const std::uint64_t video_rest = v.dauer_frames > l.k ? v.dauer_frames - l.k : 0;
    const double ton_rest = (p.audio.dauer - l.in) * pro_s;
    // The shorter remainder wins, in whole frames. With k = 8 and in = 0.02, a 100-frame video
    // leaves 92 and a 3 s sound leaves 74.5, so the length is 74. Sound that is used up or not
    // finite gives 0.
    l.laenge = std::min(video_rest, std::isfinite(ton_rest) ? abrunden(ton_rest) : 0);
    return l;
}

// Ids follow the pair's index, so skipped pairs leave gaps in the "v" numbers, whereas "w" numbers
// count distinct sound files.
std::string sync_fcpxml(const std::vector<tonsync::Paar>& paare, const std::vector<Clip>& videos,
                        const std::string& event) {
    Formate formate;
    std::vector<fs::path> toene;
    std::string ressourcen, ereignis;
    for (std::size_t i = 0; i < paare.size(); ++i) {
        const auto& p = paare[i];
        auto v = std::find_if(videos.begin(), videos.end(), [&](const Clip& c) { return c.pfad == p.video.datei; });
        if (v == videos.end()) continue;
        const Lage l = lage(*v, p);
        // Checked before anything is appended, so a skipped pair leaves no unused format or asset.
        if (l.laenge == 0) continue;
        // The rate becomes a denominator below, so an unknown one must not stay 0.
        const std::uint32_t rate = p.audio.rate ? p.audio.rate : 48000;
        // The sound file's own start, in samples. The offset into the file is added to it later:
        // at 48000, a start of 3600 s and 0.02 s in give 172800000 + 960.
        const std::uint64_t s = p.audio.start ? timecode::runden(rate * *p.audio.start) : 0;
        const std::uint64_t in_samples = timecode::runden(l.in * rate);

        const std::size_t f = formate.nummer(*v, ressourcen);
        const std::string vname = medien::xml(stamm(v->pfad)), aname = medien::xml(stamm(p.audio.datei));
        const std::string vstart = zeit(v->start_frames, *v), vdauer = zeit(v->dauer_frames, *v);
        ressourcen += video_asset(fmt::format("v{}", i), vname, vstart, vdauer, f, *v);
        auto w = std::find(toene.begin(), toene.end(), p.audio.datei);
        // Either the known sound's index or the one push_back is about to assign. It is taken
        // first because push_back may invalidate w.
        const std::size_t j = static_cast<std::size_t>(w - toene.begin());
        if (w == toene.end()) {
            toene.push_back(p.audio.datei);
            ressourcen += fmt::format(
                "    <asset id=\"w{}\" name=\"{}\" start=\"{}\" duration=\"{}/{}s\" hasAudio=\"1\" audioSources=\"1\" "
                "audioChannels=\"{}\" audioRate=\"{}\">\n      <media-rep kind=\"original-media\" src=\"{}\"/>\n"
                "    </asset>\n",
                j, aname, bruch(s, rate), timecode::runden(p.audio.dauer * rate), rate,
                p.audio.kanaele ? p.audio.kanaele : 1, rate, medien::xml(file_url(p.audio.datei)));
        }
        // The sound's offset is in the video's time and counts from its start timecode: start
        // frame 90000 and k = 8 at 1/25 s give "90008/25s". Its own start is in samples of the
        // sound file. Lane -1 places it below the picture.
        ereignis += fmt::format(
            "    <sync-clip name=\"{0} + {1}\" start=\"{2}\" duration=\"{3}\" format=\"f{4}\" tcFormat=\"{11}\">\n"
            "      <asset-clip ref=\"v{5}\" offset=\"{2}\" name=\"{0}\" start=\"{2}\" duration=\"{3}\" format=\"f{4}\" "
            "tcFormat=\"{11}\">\n"
            "        <asset-clip ref=\"w{6}\" lane=\"-1\" offset=\"{7}\" name=\"{1}\" start=\"{8}\" duration=\"{9}\"/>\n"
            "      </asset-clip>\n"
            "      <keyword start=\"{2}\" duration=\"{3}\" value=\"Synced ({10})\"/>\n"
            "    </sync-clip>\n",
            vname, aname, vstart, vdauer, f, i, j, bruch(v->frame_num * (v->start_frames + l.k), v->frame_den),
            bruch(s + in_samples, rate), bruch(v->frame_num * l.laenge, v->frame_den), tonsync::methode_text(p.methode),
            v->drop ? "DF" : "NDF");
    }
    return dokument(ressourcen, event, ereignis);
}

// Having no readable video at all is an error; single pairs without a readable video or a common
// frame are just left out by sync_fcpxml.
std::expected<void, std::string> sync_schreiben(const std::vector<tonsync::Paar>& paare, const fs::path& ziel,
                                                const std::string& event, const medien::Werkzeuge& w) {
    std::vector<fs::path> pfade;
    for (const auto& p : paare) pfade.push_back(p.video.datei);
    auto videos = read_clips(pfade, w);
    if (videos.empty()) return std::unexpected(std::string("no clips found that Final Cut can import"));
    if (auto o = ordner_fuer(ziel); !o) return o;
    return ablegen(ziel, sync_fcpxml(paare, videos, event));
}

}  // namespace zib::finalcut
