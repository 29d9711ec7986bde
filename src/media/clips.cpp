#include "media/clips.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "media/medien.h"
#include "media/schnitt.h"
#include "media/timecode.h"
#include "media/tonsync.h"
#include "offload/ordner.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/sicher.h"

namespace zib::clips {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t FOLGE_AB = 24;

const std::set<std::string, std::less<>>& medienendungen() {
    // Besides the cameras' own kinds every common video container: AVCHD
    // (mts, m2ts), AVI, Matroska, MPEG and the phones' m4v and 3gp.
    static const std::set<std::string, std::less<>> endungen = {
        "mp4", "mov", "mxf", "crm", "cr3", "lrv", "r3d", "ari", "arx", "rmf", "nev", "dng",
        "wav", "bwf", "w64", "aif", "mp3", "insv", "braw", "cine", "rf64", "aiff", "flac",
        "mts", "m2ts", "m2t", "avi", "mkv", "m4v", "3gp", "mpg", "mpeg", "webm", "wmv"};
    return endungen;
}

std::string relativ(const fs::path& p, const fs::path& root) {
    std::string s = p.native();
    const std::string& r = root.native();
    if (s.size() > r.size() && s.starts_with(r) && (r.ends_with('/') || s[r.size()] == '/'))
        s = s.substr(r.size() + (r.ends_with('/') ? 0 : 1));
    std::string t = platform::lossy_utf8(s);
    for (auto& c : t)
        if (c == '\\') c = '/';
    return t;
}

std::string gross(std::string s) {
    for (auto& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string ton_text(const fs::path& p, double rate, double bits, double ch) {
    std::vector<std::string> teile{gross(detect::endung(p).value_or(""))};
    if (rate > 0) {
        double khz = rate / 1000;
        teile.push_back(std::floor(khz) == khz ? fmt::format("{:.0f} kHz", khz) : fmt::format("{:.1f} kHz", khz));
    }
    if (bits > 0) teile.push_back(fmt::format("{:.0f}-bit", bits));
    if (ch > 0) teile.push_back(fmt::format("{:.0f} ch", ch));
    return fmt::format("{}", fmt::join(teile, " \u00B7 "));
}

std::string ton_codec(const fs::path& p, const nlohmann::json* r) {
    return ton_text(p, medien::zahl(r, "SampleRate").value_or(0), medien::zahl(r, "BitsPerSample").value_or(0),
                    medien::zahl(r, "NumChannels").value_or(0));
}

// Sound in a video's container, as ffprobe read it.
std::string ton_codec(const fs::path& p, const medien::Inhalt& in) { return ton_text(p, in.abtastrate, 0, in.kanaele); }

// A numeric start (exiftool's for MXF, real seconds) as the label it shows.
std::string label_aus_sekunden(double s, double fps) {
    if (fps > 0) {
        auto t = timecode::takt(fps);
        return timecode::text(timecode::frames_aus_sekunden(s, t), t.basis, false);
    }
    std::uint64_t g = static_cast<std::uint64_t>(std::min(s, 1e15));
    return fmt::format("{:02}:{:02}:{:02}", g / 3600 % 24, g / 60 % 60, g % 60);
}

bool vorschau_machen(const fs::path& ffmpeg, const fs::path& datei, double dauer, const fs::path& ziel,
                     const medien::Werkzeuge& w) {
    // Written under a temporary name and renamed once whole: an ffmpeg cut
    // off (its time-out, or zib ending) leaves no half picture behind.
    auto temp = platform::Zwischendatei::anlegen(ziel.parent_path());
    if (!temp) return false;
    // "file:" keeps ffmpeg from reading a protocol or a pattern into a name;
    // the temporary name tells it no kind, so the kind is given.
    auto r = platform::run({ffmpeg.native(), "-nostdin", "-loglevel", "error", "-y", "-ss",
                            fmt::format("{:.2f}", dauer * 0.1), "-i", "file:" + datei.native(), "-frames:v",
                            "1", "-vf", "scale=240:-2", "-q:v", "5", "-f", "image2", "-c:v", "mjpeg", "-update", "1",
                            "file:" + temp->pfad().native()},
                           {.timeout = w.ffmpeg_zeit});
    if (!r || !r->ok()) return false;
    auto st = platform::lstatus(temp->pfad());
    if (!st || st->art != platform::Art::datei || st->groesse == 0) return false;
    return temp->einsetzen(ziel).has_value();
}

}  // namespace

bool ist_folge(const fs::path& path) {
    auto e = detect::endung(path);
    if (!e || (*e != "ari" && *e != "dng")) return false;
    for (const auto& teil : path) {
        std::string t = gross(teil.native());
        if (t == "DCIM") return false;
    }
    return true;
}

bool ist_clip(const fs::path& path) {
    const auto e = detect::endung(path);
    return e && medienendungen().contains(*e);
}

std::vector<fs::path> videos(const fs::path& root) { return medien::auflisten(root, medienendungen(), true); }

bool bewegtbild(const fs::path& path) {
    const auto e = detect::endung(path);
    if (!e || !medienendungen().contains(*e) || schnitt::ist_ton(path) || *e == "cr3") return false;
    // A DNG on its own is a still, wherever it lies.
    return *e != "dng";
}

bool hat_bewegtbild(const fs::path& root, const medien::Werkzeuge& w) {
    const auto eintraege = folgen_buendeln(videos(root));
    // A CinemaDNG sequence is moving picture; its frames alone are not.
    return std::any_of(eintraege.begin(), eintraege.end(), [&](const Eintrag& e) {
        return e.frames || (bewegtbild(e.pfad) && !medien::nur_ton(w, e.pfad));
    });
}

std::size_t neue_clips(const fs::path& karte, const std::vector<fs::path>& dateien, const offload::PfadMenge& gesichert) {
    return static_cast<std::size_t>(std::count_if(dateien.begin(), dateien.end(), [&](const fs::path& f) {
        const auto rel = offload::unter(f, karte);
        return ist_clip(f) && !(rel && gesichert.contains(*rel));
    }));
}

std::vector<Eintrag> folgen_buendeln(const std::vector<fs::path>& pfade) {
    std::map<fs::path, std::size_t> zahl;
    for (const auto& p : pfade)
        if (ist_folge(p)) ++zahl[p.parent_path()];
    std::map<fs::path, bool> begonnen;
    std::vector<Eintrag> out;
    for (const auto& p : pfade) {
        if (ist_folge(p)) {
            auto n = zahl[p.parent_path()];
            if (n >= FOLGE_AB) {
                if (begonnen[p.parent_path()]) continue;
                begonnen[p.parent_path()] = true;
                out.push_back({p, n});
                continue;
            }
        }
        out.push_back({p, std::nullopt});
    }
    return out;
}

std::optional<fs::path> ffmpeg(const medien::Werkzeuge& w) { return medien::programm(w, "ffmpeg"); }

std::string text(const nlohmann::json* r, std::string_view erster, std::string_view zweiter) {
    if (!r || !r->is_object()) return {};
    for (auto key : {erster, zweiter}) {
        auto it = r->find(key);
        if (it == r->end() || !it->is_string()) continue;
        auto t = ordner::trim(it->get_ref<const std::string&>());
        if (!t.empty()) return std::string(t);
    }
    return {};
}

std::string codec_name(std::string_view c) {
    static const std::map<std::string, std::string, std::less<>> namen = {
        {"avc1", "H.264"},        {"avc3", "H.264"},         {"hvc1", "H.265"},
        {"hev1", "H.265"},        {"apch", "ProRes 422 HQ"}, {"apcn", "ProRes 422"},
        {"apcs", "ProRes 422 LT"}, {"apco", "ProRes 422 Proxy"}, {"ap4h", "ProRes 4444"},
        {"ap4x", "ProRes 4444 XQ"}, {"aprn", "ProRes RAW"},  {"aprh", "ProRes RAW"}};
    if (auto it = namen.find(c); it != namen.end()) return it->second;
    return std::string(c);
}

std::vector<Clip> analysieren(const fs::path& kartenordner, const fs::path& vorschau,
                              const medien::Werkzeuge& w) {
    std::error_code ec;
    // Absolute paths start with "/": no file name can pass for an option.
    fs::path root = fs::absolute(kartenordner, ec);
    if (ec) root = kartenordner;
    auto eintraege = folgen_buendeln(videos(root));
    std::vector<Clip> out;
    if (eintraege.empty()) return out;

    std::vector<fs::path> pfade;
    for (const auto& e : eintraege) pfade.push_back(e.pfad);
    // The metadata is the first half of the way, the clips one by one the
    // second.
    medien::Werkzeuge lesen = w;
    if (w.fortschritt) lesen.fortschritt = [&](double a) { w.fortschritt(a / 2); };
    auto meta = medien::exiftool(
        lesen,
        {"-j", "-n", "-api", "LargeFileSupport=1", "-Duration", "-ImageWidth", "-ImageHeight", "-VideoFrameRate",
         "-EditRate", "-CompressorID", "-VideoCodec", "-StartTimecode", "-TimeCode", "-SampleRate",
         "-BitsPerSample", "-NumChannels"},
        pfade);

    std::optional<fs::path> ff;
    fs::create_directories(vorschau, ec);
    if (!ec) ff = ffmpeg(w);

    for (std::size_t j = 0; j < eintraege.size(); ++j) {
        const auto& e = eintraege[j];
        const nlohmann::json* r = meta.fuer(e.pfad);
        Clip c;
        c.name = relativ(e.pfad, root);
        c.dauer = std::max(0.0, medien::zahl(r, "Duration").value_or(0));
        c.breite = medien::u32(medien::zahl(r, "ImageWidth").value_or(0));
        c.hoehe = medien::u32(medien::zahl(r, "ImageHeight").value_or(0));
        // MXF gives its frame rate as EditRate only.
        double fps = medien::zahl(r, "VideoFrameRate").or_else([&] { return medien::zahl(r, "EditRate"); }).value_or(0);
        c.fps = fps > 0 && fps < 1e12 ? std::round(fps * 1000) / 1000 : 0;
        c.codec = codec_name(text(r, "CompressorID", "VideoCodec"));
        c.timecode = text(r, "StartTimecode", "TimeCode");
        if (c.timecode.empty()) {
            // exiftool's numeric MXF start is real seconds: the label is
            // its frame count on the clip's grid.
            if (auto s = medien::nur_zahl(r, "StartTimecode"); s && *s >= 0) c.timecode = label_aus_sekunden(*s, c.fps);
        }

        if (e.frames) {
            c.name = relativ(e.pfad.parent_path(), root);
            auto art = detect::endung(e.pfad) == "ari" ? "ARRIRAW" : "CinemaDNG";
            c.codec = fmt::format("{} \u00B7 {} frames", art, *e.frames);
            c.dauer = c.fps > 0 ? static_cast<double>(*e.frames) / c.fps : 0;
        } else if (schnitt::ist_ton(e.pfad)) {
            c.codec = ton_codec(e.pfad, r);
            auto b = detect::read_bwf(e.pfad);
            if (b && b->sample_rate != 0 && (b->has_bext || !b->ixml.empty())) {
                std::uint64_t s = b->time_reference / b->sample_rate;
                c.timecode = fmt::format("{:02}:{:02}:{:02}", s / 3600 % 24, s / 60 % 60, s % 60);
            }
        } else {
            // What exiftool leaves out ffprobe reads: whether the file holds
            // a picture at all (a voice memo in 3GP, sound in a WebM or an
            // MTS does not), AVCHD's frame rate and codec, a WebM's length.
            // Asked only of a file exiftool found a duration in and left
            // without a picture size, a frame rate or a length: a camera's
            // clips it reads whole, and what neither can read, cost no
            // second look.
            const bool mit_bild = c.breite != 0 || c.fps > 0;
            std::optional<medien::Inhalt> in;
            if (r && r->contains("Duration") && (!mit_bild || c.fps == 0 || c.dauer == 0))
                in = medien::inhalt(w, e.pfad);
            const bool nur_ton = in && in->ton && !in->bild;
            if (nur_ton) {
                // Sound, with no picture to show or to take a timecode from.
                c.codec = ton_codec(e.pfad, *in);
                if (c.dauer == 0 && in->dauer) c.dauer = *in->dauer;
            } else if (in && in->bild) {
                if (c.fps == 0 && in->bildrate && *in->bildrate < 1e12) c.fps = std::round(*in->bildrate * 1000) / 1000;
                if (c.codec.empty()) c.codec = medien::codec_wort(in->bildcodec);
                if (c.breite == 0) {
                    c.breite = in->breite;
                    c.hoehe = in->hoehe;
                }
                if (c.dauer == 0 && in->dauer) c.dauer = *in->dauer;
            }
            if (c.timecode.empty() && c.dauer > 0 && !nur_ton)
                if (auto t = tonsync::mov_tmcd(e.pfad)) c.timecode = t->label();
            if (ff && c.dauer > 0 && !nur_ton) {
                std::string datei = fmt::format("{:04}.jpg", j);
                if (vorschau_machen(*ff, e.pfad, c.dauer, vorschau / datei, w)) c.vorschau = datei;
            }
        }
        out.push_back(std::move(c));
        if (w.fortschritt) w.fortschritt(0.5 + static_cast<double>(j + 1) / static_cast<double>(eintraege.size()) / 2);
    }
    return out;
}

}  // namespace zib::clips
