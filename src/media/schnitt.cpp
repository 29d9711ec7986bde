/*
 * Builds xmeml editing documents as text and writes them to disk, one for the clips of a card and
 * one for videos paired with sound files. The card path filters the clips, then in one pass writes
 * each as a clip entry and as an item of a joint sequence. The sync path reads the facts of the
 * paired videos first, then builds one sequence per usable pair and a last one that lays them end
 * to end. Both paths share the helpers for rates and timecodes and count positions in frames. A
 * file is described in full once and afterwards named only by its id, so the order in which the
 * text pieces are joined matters.
 */
#include "media/schnitt.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "media/finalcut.h"
#include "media/medien.h"
#include "media/timecode.h"
#include "media/werkzeuge.h"
#include "offload/ordner.h"
#include "platform/datei.h"
#include "platform/errors.h"
#include "platform/sicher.h"

namespace zib::schnitt {

namespace fs = std::filesystem;

namespace {

// XDG_VIDEOS_DIR from user-dirs.dirs, else ~/Videos.
fs::path videos() {
    const char* home_env = std::getenv("HOME");
    // HOME unset and HOME set but empty are treated alike; both end at "/tmp", so the result is an
    // absolute path even without a home.
    fs::path home = home_env && *home_env ? home_env : "/tmp";
    const char* cfg_env = std::getenv("XDG_CONFIG_HOME");
    fs::path cfg = cfg_env && *cfg_env ? fs::path(cfg_env) : home / ".config";
    std::ifstream in(cfg / "user-dirs.dirs");
    std::string line;
    // The first line with a usable value wins. A value that is neither under $HOME nor absolute is
    // passed over, and without a usable line, or without the file, the default below applies.
    while (std::getline(in, line)) {
        const std::string key = "XDG_VIDEOS_DIR=\"";
        // The key already holds the opening quote, so the size test demands one more character:
        // the closing quote must not be the opening one counted twice.
        if (!line.starts_with(key) || line.size() < key.size() + 1 || line.back() != '"') continue;
        std::string v = line.substr(key.size(), line.size() - key.size() - 1);
        // What follows "$HOME" starts with a slash, and joining an absolute path would throw
        // `home` away. relative_path() removes that slash: "$HOME/Filme" gives "/Filme", then
        // "Filme", then home/Filme.
        if (v.starts_with("$HOME")) return home / fs::path(v.substr(5)).relative_path();
        if (v.starts_with("/")) return v;
    }
    return home / "Videos";
}

// A rate that is zero, negative or not a number counts as 25 frames per second, so callers can
// pass the rate of a clip unchecked.
timecode::Takt takt_von(double fps) { return timecode::takt(fps > 0 ? fps : 25); }

// Clip names can carry folders below the card folder; only the part after the last slash is shown.
// The result is already escaped for XML and must not be escaped again.
std::string anzeigename(const std::string& name) {
    auto p = name.rfind('/');
    return medien::xml(p == std::string::npos ? name : name.substr(p + 1));
}

}  // namespace

// Judges by the extension alone and does not open the file; a path without an extension is not
// sound.
bool ist_ton(const fs::path& path) {
    auto e = detect::endung(path);
    return e && clips::tonendung(*e);
}

// The production name has to stay a single path component, so slashes and colons become hyphens:
// "A/B:C" gives "A-B-C". Names that would be empty or point to the same or the parent folder fall
// back to "zib". Nothing is created here.
fs::path ordner(const std::string& produktion) {
    std::string name(zib::ordner::trim(produktion));
    for (auto& c : name)
        if (c == '/' || c == ':') c = '-';
    if (name.empty() || name == "." || name == "..") name = "zib";
    return videos() / "zib" / name;
}

// xmeml states a rate as a whole timebase plus an NTSC flag, so a fractional rate has to pass
// through the Takt first.
std::string rate_xml(double fps) {
    auto t = takt_von(fps);
    return fmt::format("<rate><timebase>{}</timebase><ntsc>{}</ntsc></rate>", t.basis, t.ntsc ? "TRUE" : "FALSE");
}

std::string tc_xml(std::uint64_t frames, double fps, bool drop) {
    auto t = takt_von(fps);
    // The request for drop-frame is honoured only where the rate allows it. The lowered flag then
    // feeds both the text and the display format, so the two cannot contradict each other.
    drop = drop && timecode::drop_moeglich(t);
    return fmt::format("<timecode>{}<string>{}</string><frame>{}</frame><displayformat>{}</displayformat></timecode>",
                       rate_xml(fps), timecode::text(frames, t.basis, drop), frames, drop ? "DF" : "NDF");
}

std::expected<std::pair<fs::path, std::size_t>, std::string> schreiben(
    const std::string& produktion, const std::string& op, std::uint32_t karte, const fs::path& kartenordner,
    const std::vector<clips::Clip>& clips, const fs::path& ziel, const medien::Werkzeuge& w) {
    // A clip with a picture size or a frame rate has a picture; only one
    // without either is asked whether it is sound alone.
    auto ohne_bild = [&](const clips::Clip& c) {
        // The tool call stands last because it is the costly part; the two comparisons before it
        // spare it for clips whose picture is already known.
        return c.breite == 0 && c.fps == 0 && medien::nur_ton(w, kartenordner / c.name);
    };
    // Holds pointers into `clips`, so that vector must stay unchanged until the document is built.
    // Durations that are zero, negative, infinite or not a number are left out, since no frame
    // count follows from them.
    std::vector<const clips::Clip*> nutzbar;
    for (const auto& c : clips)
        if (c.dauer > 0 && std::isfinite(c.dauer) && !ist_ton(c.name) && !ohne_bild(c)) nutzbar.push_back(&c);
    // Tested before the folder is made, so a card without usable clips leaves nothing behind on
    // disk.
    if (nutzbar.empty()) return std::unexpected(std::string("no readable clips on this card"));
    std::error_code ec;
    fs::create_directories(ziel, ec);
    if (ec) return std::unexpected(platform::path_error(ziel, ec.value()));

    const std::string projekt(zib::ordner::trim(produktion));
    const std::string datei = zib::ordner::dokumentname(produktion, op, fmt::format(" Card {:02}.xml", karte));
    const std::string bin = fmt::format("{} Card {:02}", op, karte);
    std::string clip_text, seq_text;
    // The end of the sequence so far, in frames. Clips follow each other without a gap: with 100
    // and 50 frames they take 0 to 100 and 100 to 150, and the final value is the length of the
    // sequence.
    std::uint64_t pos = 0;
    for (std::size_t i = 0; i < nutzbar.size(); ++i) {
        const auto& c = *nutzbar[i];
        const std::size_t n = i + 1;
        auto t = takt_von(c.fps);
        const std::string R = rate_xml(c.fps);
        const std::string name = anzeigename(c.name);
        // At least one frame, so that a very short clip does not become an empty item: 0.01 s at
        // 25 is 0.25 frames, which rounds to 0 and is raised to 1.
        const std::uint64_t frames = std::max<std::uint64_t>(timecode::runden(t.basis * c.dauer), 1);
        std::string tc;
        // `tc` stays empty when the timecode cannot be parsed or gives no finite time; the file
        // element is then written without a timecode.
        if (auto l = timecode::zerlegen(c.timecode)) {
            double s = timecode::sekunden(*l, c.fps > 0 ? c.fps : 25);
            if (std::isfinite(s)) tc = tc_xml(timecode::frames_aus_sekunden(s, t), c.fps, l->drop);
        }
        std::string url = finalcut::file_url(kartenordner / c.name);
        url.replace(0, 7, "file://localhost");
        const std::string file = fmt::format(
            "<file id=\"file-{}\"><name>{}</name><pathurl>{}</pathurl>{}<duration>{}</duration>{}<media><video>"
            "<samplecharacteristics><width>{}</width><height>{}</height></samplecharacteristics></video><audio>"
            "<channelcount>2</channelcount></audio></media></file>",
            n, name, medien::xml(url), R, frames, tc, c.breite, c.hoehe);
        clip_text += fmt::format(
            "<clip id=\"clip-{0}\"><name>{1}</name><duration>{2}</duration>{3}<media><video><track><clipitem "
            "id=\"clipitem-{0}\"><name>{4}</name><duration>{2}</duration>{5}<start>0</start><end>{2}</end><in>0</in>"
            "<out>{2}</out>{6}</clipitem></track></video></media></clip>\n",
            n, name, frames, R, name, R, file);
        // Names the file by id only. The full description sits in the clip entry with the same
        // number, so `clip_text` has to come before `seq_text` in the document.
        seq_text += fmt::format(
            "<clipitem id=\"seqitem-{0}\"><name>{1}</name><duration>{2}</duration>{3}<start>{4}</start><end>{5}</end>"
            "<in>0</in><out>{2}</out><file id=\"file-{0}\"/></clipitem>\n",
            n, name, frames, R, pos, pos + frames);
        pos += frames;
    }
    // The sequence takes its rate and picture size from the first usable clip; the list is known
    // not to be empty here.
    const auto& erster = *nutzbar.front();
    const std::string R = rate_xml(erster.fps);
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\"4\">\n";
    // Opens three nested bins: production, then `op`, then card. The three closing pairs at the
    // end of the document must match this count.
    for (const auto& b : {projekt, op, bin}) doc += "<bin><name>" + medien::xml(b) + "</name><children>\n";
    doc += clip_text;
    doc += fmt::format("<sequence id=\"sequence-1\"><name>{} \u2013 all clips</name><duration>{}</duration>{}<media>"
                       "<video><format><samplecharacteristics>{}<width>{}</width><height>{}</height>"
                       "</samplecharacteristics></format><track>\n",
                       medien::xml(bin), pos, R, R, erster.breite, erster.hoehe);
    doc += seq_text + "</track></video></media></sequence>\n";
    doc += "</children></bin>\n</children></bin>\n</children></bin>\n</xmeml>\n";
    if (auto r = platform::sicher_schreiben(ziel, datei, doc); !r)
        return std::unexpected(platform::path_error(ziel / datei, r.error().err));
    // The count is that of the clips written, which can be smaller than the number passed in.
    return std::pair{ziel / datei, nutzbar.size()};
}

namespace {

// Names and file URLs of the synced document.
std::string letzter_name(const fs::path& p) {
    // A path without a last component gives an empty name instead of an error.
    auto n = platform::letzte_komponente(p);
    return medien::xml(n ? *n : std::string_view());
}

std::string url_xml(const fs::path& p) {
    std::string url = finalcut::file_url(p);
    url.replace(0, 7, "file://localhost");
    return medien::xml(url);
}

}  // namespace

// Works on its arguments alone and touches no disk. A pair is skipped when its video is missing
// from `videos` or when picture and sound share no frame; skipped pairs leave no gap in the joint
// sequence.
std::string sync_xmeml(const std::string& produktion, const std::string& label, const std::vector<tonsync::Paar>& paare,
                       const std::vector<finalcut::Clip>& videos) {
    std::string sequenzen, alle_video;
    // Sound tracks of the joint sequence: entry m collects the m-th sound item of each pair, so
    // items of one kind end up on the same track.
    std::vector<std::string> spalten;
    std::vector<std::string> geschrieben;  // file ids written in full
    std::uint64_t P = 0;
    // These values stand only when no pair is written; otherwise the first pair written sets the
    // rate and size of the joint sequence.
    double gesamt_fps = 25;
    std::uint32_t gesamt_breite = 1920, gesamt_hoehe = 1080;
    bool erstes = true;
    // Returns the full text the first time an id is asked for and a bare reference after that.
    // When two pairs share one recorder file, the second gets only the reference. Calls must
    // therefore run in the order in which the texts appear in the document.
    auto datei_text = [&](const std::string& id, const std::string& voll) {
        if (std::find(geschrieben.begin(), geschrieben.end(), id) != geschrieben.end())
            return fmt::format("<file id=\"{}\"/>", id);
        geschrieben.push_back(id);
        return voll;
    };
    for (std::size_t i = 0; i < paare.size(); ++i) {
        const auto& p = paare[i];
        auto V = std::find_if(videos.begin(), videos.end(), [&](const auto& c) { return c.pfad == p.video.datei; });
        if (V == videos.end()) continue;
        const auto l = finalcut::lage(*V, p);
        if (l.laenge == 0) continue;
        // frame_num over frame_den is the length of one frame in seconds, so the rate is the
        // inverse: 1001 and 24000 give 23.976.
        const double fps = static_cast<double>(V->frame_den) / static_cast<double>(V->frame_num);
        if (erstes) {
            gesamt_fps = fps;
            gesamt_breite = V->breite;
            gesamt_hoehe = V->hoehe;
            erstes = false;
        }
        const auto takt = timecode::takt(fps);
        const std::string R = rate_xml(fps);
        const std::uint64_t vframes = V->dauer_frames;
        const std::uint32_t ra = p.audio.rate ? p.audio.rate : 48000;
        // Sound times in frames of the video's real duration: at 23.976 a
        // frame is 1001/24000 s, and counting 24 to the second would drift
        // the recorder a frame every 42 seconds.
        const double pro_s = static_cast<double>(V->frame_den) / static_cast<double>(V->frame_num);
        // The start in the sound file is first rounded to a whole sample, then turned into frames.
        // At 48000 Hz, 10 s is sample 480000; times 23.976 that is 239.76, so frame 240.
        const std::uint64_t ain =
            timecode::runden(static_cast<double>(timecode::runden(l.in * ra)) / ra * pro_s);
        const std::uint64_t adur = timecode::runden(p.audio.dauer * pro_s);
        // An unknown channel count still gets one track, and more than eight channels get eight.
        // The file element below keeps the real count, so a 12-channel recording is described with
        // 12 but laid out on 8.
        const std::uint32_t n = p.audio.kanaele == 0 ? 1 : std::min<std::uint32_t>(p.audio.kanaele, 8);

        const std::string vid = fmt::format("vfile-{}", i);
        // The sound file id uses the index of the first pair with the same file, so pairs sharing
        // a recording share its id. The search finds pair i itself at the latest.
        std::size_t erster = i;
        for (std::size_t j = 0; j < paare.size(); ++j)
            if (paare[j].audio.datei == p.audio.datei) {
                erster = j;
                break;
            }
        const std::string tid = fmt::format("tfile-{}", erster);
        const std::string vname = letzter_name(p.video.datei), aname = letzter_name(p.audio.datei);

        const std::string vfile = fmt::format(
            "<file id=\"{}\"><name>{}</name><pathurl>{}</pathurl>{}<duration>{}</duration>{}<media><video>"
            "<samplecharacteristics><width>{}</width><height>{}</height></samplecharacteristics></video><audio>"
            "<channelcount>2</channelcount></audio></media></file>",
            vid, vname, url_xml(p.video.datei), R, vframes, tc_xml(V->start_frames, fps, V->drop), V->breite, V->hoehe);
        // The start of the sound is counted in frames of the video's rate, matching the rate
        // written into the same file element. Without a start no timecode is written.
        const std::string atc =
            p.audio.start ? tc_xml(timecode::frames_aus_sekunden(*p.audio.start, takt), fps) : std::string();
        const std::string afile = fmt::format(
            "<file id=\"{}\"><name>{}</name><pathurl>{}</pathurl>{}<duration>{}</duration>{}<media><audio>"
            "<samplecharacteristics><samplerate>{}</samplerate></samplecharacteristics><channelcount>{}</channelcount>"
            "</audio></media></file>",
            tid, aname, url_xml(p.audio.datei), R, adur, atc, ra, std::max<std::uint32_t>(p.audio.kanaele, 1));
        // Fetched once per pair and given to the pair's own sequence only. The joint sequence uses
        // references throughout, which works because `sequenzen` is placed before it in the
        // document.
        const std::string voll_v = datei_text(vid, vfile), voll_a = datei_text(tid, afile);

        // The items of one sequence: the video, then its sound list.
        auto items = [&](char x, std::uint64_t pos, const std::string& fv, const std::string& fa) {
            // The letter x starts each item id and keeps the two sequences apart: pair 0 gives
            // "sv-0" in its own sequence and "av-0" in the joint one.
            std::vector<std::string> ton;
            std::string video = fmt::format(
                "<clipitem id=\"{0}v-{1}\"><name>{2}</name><duration>{3}</duration>{4}<start>{5}</start><end>{6}</end>"
                "<in>0</in><out>{3}</out>{7}</clipitem>\n",
                x, i, vname, vframes, R, pos, pos + vframes, fv);
            // The two channels of the camera come first and span the whole video, so the recorder
            // tracks start at the third place for each pair.
            for (int c = 1; c <= 2; ++c)
                ton.push_back(fmt::format(
                    "<clipitem id=\"{0}ka{1}-{2}\"><name>{3}</name><duration>{4}</duration>{5}<start>{6}</start>"
                    "<end>{7}</end><in>0</in><out>{4}</out><file id=\"{8}\"/><sourcetrack><mediatype>audio</mediatype>"
                    "<trackindex>{1}</trackindex></sourcetrack></clipitem>\n",
                    x, c, i, vname, vframes, R, pos, pos + vframes, vid));
            // Timeline span and source span have the same length. With pos 100, k 10, laenge 50
            // and ain 30, the item lies at 110 to 160 and plays frames 30 to 80 of the sound. Only
            // the first channel carries `fa`; the others refer to the id.
            for (std::uint32_t c = 1; c <= n; ++c)
                ton.push_back(fmt::format(
                    "<clipitem id=\"{0}t{1}-{2}\"><name>{3}</name><duration>{4}</duration>{5}<start>{6}</start>"
                    "<end>{7}</end><in>{8}</in><out>{9}</out>{10}<sourcetrack><mediatype>audio</mediatype>"
                    "<trackindex>{1}</trackindex></sourcetrack></clipitem>\n",
                    x, c, i, aname, adur, R, pos + l.k, pos + l.k + l.laenge, ain, ain + l.laenge,
                    c == 1 ? fa : fmt::format("<file id=\"{}\"/>", tid)));
            return std::pair{video, ton};
        };
        auto [s_video, s_ton] = items('s', 0, voll_v, voll_a);
        auto [a_video, a_ton] =
            items('a', P, fmt::format("<file id=\"{}\"/>", vid), fmt::format("<file id=\"{}\"/>", tid));
        std::string spuren;
        for (const auto& t : s_ton) spuren += "<track>" + t + "</track>";
        sequenzen += fmt::format(
            "<sequence id=\"sync-{}\"><name>{} + {}</name><duration>{}</duration>{}<media><video><format>"
            "<samplecharacteristics>{}<width>{}</width><height>{}</height></samplecharacteristics></format><track>{}"
            "</track></video><audio>{}</audio></media></sequence>\n",
            i, vname, aname, vframes, R, R, V->breite, V->hoehe, s_video, spuren);
        alle_video += a_video;
        // Grows to the pair with the most sound items. After a pair with one recorder channel and
        // one with two there are four tracks, the last holding only the second pair.
        if (spalten.size() < a_ton.size()) spalten.resize(a_ton.size());
        for (std::size_t m = 0; m < a_ton.size(); ++m) spalten[m] += a_ton[m];
        // Advances by the whole video, not just by the part with sound, so the next picture starts
        // right where this one ends.
        P += vframes;
    }
    const std::string R = rate_xml(gesamt_fps);
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\"4\">\n";
    doc += "<bin><name>" + medien::xml(zib::ordner::trim(produktion)) + "</name><children>\n";
    doc += "<bin><name>" + medien::xml(label) + "</name><children>\n";
    doc += sequenzen;
    doc += fmt::format("<sequence id=\"sync-alle\"><name>{} \u2013 all synced clips</name><duration>{}</duration>{}"
                       "<media><video><format><samplecharacteristics>{}<width>{}</width><height>{}</height>"
                       "</samplecharacteristics></format><track>\n",
                       medien::xml(label), P, R, R, gesamt_breite, gesamt_hoehe);
    doc += alle_video + "</track></video><audio>";
    // Items within a track are in ascending position because the pairs were appended in order
    // while P grew.
    for (const auto& s : spalten) doc += "<track>" + s + "</track>";
    doc += "</audio></media></sequence>\n</children></bin>\n</children></bin>\n</xmeml>\n";
    return doc;
}

std::expected<std::pair<fs::path, std::size_t>, std::string> sync_schreiben(const std::string& produktion,
                                                                             const std::string& label,
                                                                             const std::vector<tonsync::Paar>& paare,
                                                                             const fs::path& ziel,
                                                                             const medien::Werkzeuge& w) {
    std::vector<fs::path> pfade;
    for (const auto& p : paare) pfade.push_back(p.video.datei);
    // The facts of the videos are read again from the files, since a pair does not carry the frame
    // counts and frame length the document needs. If none can be read, the function returns before
    // a folder is made.
    auto videos = finalcut::read_clips(pfade, w);
    if (videos.empty()) return std::unexpected(std::string("no readable clips"));
    std::error_code ec;
    fs::create_directories(ziel, ec);
    if (ec) return std::unexpected(platform::path_error(ziel, ec.value()));
    const std::string datei = zib::ordner::dokumentname(produktion, label, ".xml");
    if (auto r = platform::sicher_schreiben(ziel, datei, sync_xmeml(produktion, label, paare, videos)); !r)
        return std::unexpected(platform::path_error(ziel / datei, r.error().err));
    return std::pair{ziel / datei, paare.size()};
}

}  // namespace zib::schnitt
