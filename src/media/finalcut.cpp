#include "media/finalcut.h"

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

struct Start {
    double sekunden = 0;
    bool drop = false;
};

std::optional<Start> start_aus(const nlohmann::json* r, std::string_view key, double rate) {
    auto it = r->find(key);
    if (it == r->end()) return std::nullopt;
    // exiftool's numeric StartTimecode (MXF) is real seconds already; a
    // number under TimeCode is QuickTime's track reference, no time.
    if (key == "StartTimecode")
        if (auto s = medien::nur_zahl(r, key); s && *s >= 0) return Start{*s, false};
    if (!it->is_string()) return std::nullopt;
    auto l = timecode::zerlegen(it->get_ref<const std::string&>());
    if (!l) return std::nullopt;
    double s = timecode::sekunden(*l, rate);
    if (!std::isfinite(s)) return std::nullopt;
    return Start{s, l->drop};
}

std::string zeit(std::uint64_t frames, const Clip& c) {
    if (frames == 0) return "0s";
    return fmt::format("{}/{}s", c.frame_num * frames, c.frame_den);
}

// The file name without its last extension.
std::string stamm(const fs::path& p) {
    auto name = platform::letzte_komponente(p);
    if (!name) return {};
    auto punkt = name->rfind('.');
    if (punkt == std::string_view::npos || punkt == 0) return std::string(*name);
    return std::string(name->substr(0, punkt));
}

}  // namespace

std::vector<fs::path> clips_in(const fs::path& root) {
    static const std::set<std::string, std::less<>> endungen = {"mov", "mp4", "mxf", "r3d", "crm", "braw"};
    return medien::auflisten(root, endungen, false);
}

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
        if (!d || !rate || *d < 0) continue;
        auto t = timecode::takt(*rate);
        Clip c;
        c.pfad = p;
        c.frame_num = t.frame_num;
        c.frame_den = t.frame_den;
        auto s = start_aus(r, "StartTimecode", *rate);
        if (!s) s = start_aus(r, "TimeCode", *rate);
        if (!s)
            if (auto tc = tonsync::mov_tmcd(p)) s = Start{tc->sekunden(), tc->drop};
        if (s) {
            c.start_frames = timecode::frames_aus_sekunden(s->sekunden, t);
            c.drop = s->drop && timecode::drop_moeglich(t);
        }
        c.dauer_frames = timecode::frames_aus_sekunden(*d, t);
        if (auto v = medien::nur_zahl(r, "ImageWidth")) c.breite = medien::u32(*v);
        if (auto v = medien::nur_zahl(r, "ImageHeight")) c.hoehe = medien::u32(*v);
        if (auto v = medien::nur_zahl(r, "AudioChannels")) c.kanaele = medien::u32(*v);
        out.push_back(std::move(c));
    }
    return out;
}

std::string file_url(const fs::path& pfad) {
    std::string out = "file://";
    for (unsigned char c : pfad.native()) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '/' || c == '_' || c == '~')
            out.push_back(static_cast<char>(c));
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::expected<std::size_t, std::string> uebergeben(const std::string& produktion, const std::string& op,
                                                   std::uint32_t karte, const fs::path& kartenordner,
                                                   const fs::path& ziel, const medien::Werkzeuge& w) {
    std::error_code ec;
    fs::path root = fs::absolute(kartenordner, ec);
    if (ec) root = kartenordner;
    auto clips = read_clips(clips_in(root), w);
    if (clips.empty()) return std::unexpected(std::string("no clips found that Final Cut can import"));
    fs::create_directories(ziel.parent_path(), ec);
    if (ec) return std::unexpected(platform::path_error(ziel.parent_path(), ec.value()));

    const std::string stichwort = medien::xml(fmt::format("{0}, {0} \u00B7 Card {1}", op, karte));
    std::map<std::tuple<std::uint64_t, std::uint64_t, std::uint32_t, std::uint32_t>, std::size_t> formate;
    std::string ressourcen, ereignis;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const auto& c = clips[i];
        auto [it, neu] = formate.try_emplace({c.frame_num, c.frame_den, c.breite, c.hoehe}, formate.size() + 1);
        const std::size_t f = it->second;
        if (neu)
            ressourcen += fmt::format("    <format id=\"f{}\" frameDuration=\"{}/{}s\" width=\"{}\" height=\"{}\"/>\n",
                                      f, c.frame_num, c.frame_den, c.breite, c.hoehe);
        const std::string name = medien::xml(stamm(c.pfad));
        const std::string dauer = zeit(c.dauer_frames, c), start = zeit(c.start_frames, c);
        const std::string ton =
            c.kanaele > 0
                ? fmt::format(" hasAudio=\"1\" audioSources=\"1\" audioChannels=\"{}\" audioRate=\"48000\"", c.kanaele)
                : "";
        ressourcen += fmt::format("    <asset id=\"a{}\" name=\"{}\" start=\"{}\" duration=\"{}\" hasVideo=\"1\" "
                                  "format=\"f{}\"{}>\n      <media-rep kind=\"original-media\" src=\"{}\"/>\n    </asset>\n",
                                  i, name, start, dauer, f, ton, medien::xml(file_url(c.pfad)));
        ereignis += fmt::format("    <asset-clip ref=\"a{}\" name=\"{}\" start=\"{}\" duration=\"{}\" format=\"f{}\" "
                                "tcFormat=\"{}\">\n      <keyword start=\"{}\" duration=\"{}\" value=\"{}\"/>\n    </asset-clip>\n",
                                i, name, start, dauer, f, c.drop ? "DF" : "NDF", start, dauer, stichwort);
    }
    const std::string event = medien::xml(fmt::format("{} \u00B7 {} Card {:02}", ordner::trim(produktion), op, karte));
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.10\">\n  <resources>\n" +
                      ressourcen + "  </resources>\n  <event name=\"" + event + "\">\n" + ereignis +
                      "  </event>\n</fcpxml>\n";
    auto name = platform::letzte_komponente(ziel);
    if (!name) return std::unexpected(platform::path_error(ziel, EINVAL));
    if (auto r = platform::sicher_schreiben(ziel.parent_path(), std::string(*name), doc); !r)
        return std::unexpected(platform::path_error(ziel, r.error().err));
    // Nothing on Linux opens an FCPXML in Final Cut Pro.
    return std::unexpected(std::string(NICHT_INSTALLIERT));
}

}  // namespace zib::finalcut
