#include "media/schnitt.h"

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
    fs::path home = home_env && *home_env ? home_env : "/tmp";
    const char* cfg_env = std::getenv("XDG_CONFIG_HOME");
    fs::path cfg = cfg_env && *cfg_env ? fs::path(cfg_env) : home / ".config";
    std::ifstream in(cfg / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_VIDEOS_DIR=\"";
        if (!line.starts_with(key) || line.size() < key.size() + 1 || line.back() != '"') continue;
        std::string v = line.substr(key.size(), line.size() - key.size() - 1);
        if (v.starts_with("$HOME")) return home / fs::path(v.substr(5)).relative_path();
        if (v.starts_with("/")) return v;
    }
    return home / "Videos";
}

timecode::Takt takt_von(double fps) { return timecode::takt(fps > 0 ? fps : 25); }

std::string anzeigename(const std::string& name) {
    auto p = name.rfind('/');
    return medien::xml(p == std::string::npos ? name : name.substr(p + 1));
}

}  // namespace

bool ist_ton(const fs::path& path) {
    auto e = detect::endung(path);
    return e && (*e == "wav" || *e == "bwf" || *e == "w64" || *e == "aif" || *e == "aiff" || *e == "mp3" ||
                 *e == "rf64" || *e == "flac");
}

fs::path ordner(const std::string& produktion) {
    std::string name(zib::ordner::trim(produktion));
    for (auto& c : name)
        if (c == '/' || c == ':') c = '-';
    if (name.empty() || name == "." || name == "..") name = "zib";
    return videos() / "zib" / name;
}

std::string rate_xml(double fps) {
    auto t = takt_von(fps);
    return fmt::format("<rate><timebase>{}</timebase><ntsc>{}</ntsc></rate>", t.basis, t.ntsc ? "TRUE" : "FALSE");
}

std::string tc_xml(std::uint64_t frames, double fps, bool drop) {
    auto t = takt_von(fps);
    drop = drop && timecode::drop_moeglich(t);
    return fmt::format("<timecode>{}<string>{}</string><frame>{}</frame><displayformat>{}</displayformat></timecode>",
                       rate_xml(fps), timecode::text(frames, t.basis, drop), frames, drop ? "DF" : "NDF");
}

std::expected<std::pair<fs::path, std::size_t>, std::string> schreiben(
    const std::string& produktion, const std::string& op, std::uint32_t karte, const fs::path& kartenordner,
    const std::vector<clips::Clip>& clips, const fs::path& ziel) {
    std::vector<const clips::Clip*> nutzbar;
    for (const auto& c : clips)
        if (c.dauer > 0 && std::isfinite(c.dauer) && !ist_ton(c.name)) nutzbar.push_back(&c);
    if (nutzbar.empty()) return std::unexpected(std::string("no readable clips on this card"));
    std::error_code ec;
    fs::create_directories(ziel, ec);
    if (ec) return std::unexpected(platform::path_error(ziel, ec.value()));

    const std::string projekt(zib::ordner::trim(produktion));
    // Names from the user stay inside the folder.
    const std::string datei = fmt::format("{} \u2013 {} Card {:02}.xml", zib::ordner::sauber(projekt),
                                          zib::ordner::sauber(op), karte);
    const std::string bin = fmt::format("{} Card {:02}", op, karte);
    std::string clip_text, seq_text;
    std::uint64_t pos = 0;
    for (std::size_t i = 0; i < nutzbar.size(); ++i) {
        const auto& c = *nutzbar[i];
        const std::size_t n = i + 1;
        auto t = takt_von(c.fps);
        const std::string R = rate_xml(c.fps);
        const std::string name = anzeigename(c.name);
        const std::uint64_t frames = std::max<std::uint64_t>(timecode::runden(t.basis * c.dauer), 1);
        std::string tc;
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
        seq_text += fmt::format(
            "<clipitem id=\"seqitem-{0}\"><name>{1}</name><duration>{2}</duration>{3}<start>{4}</start><end>{5}</end>"
            "<in>0</in><out>{2}</out><file id=\"file-{0}\"/></clipitem>\n",
            n, name, frames, R, pos, pos + frames);
        pos += frames;
    }
    const auto& erster = *nutzbar.front();
    const std::string R = rate_xml(erster.fps);
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\"4\">\n";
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
    return std::pair{ziel / datei, nutzbar.size()};
}

}  // namespace zib::schnitt
