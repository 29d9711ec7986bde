/*
 * Runs exiftool and ffprobe as child processes, turns their JSON into records and stream facts,
 * and holds the file listing, number parsing and XML escaping that go with them. exiftool() makes
 * paths absolute, groups them into batches and lets lauf() append each batch's objects to one
 * Metadaten, which is then asked by path through fuer(). inhalt() asks ffprobe about a single
 * file; nur_ton() and bildrate() each call it afresh, so asking both starts ffprobe twice. A tool
 * that is absent or fails gives an empty or missing result, with no error text.
 */
#include "media/werkzeuge.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

#include "offload/kartennamen.h"
#include "offload/mhl.h"
#include "platform/datei.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/walk.h"
#include "state/json_strikt.h"

namespace zib::medien {

namespace fs = std::filesystem;

namespace {

// exiftool's answer for one batch is a few hundred bytes per file.
constexpr std::size_t MAX_AUSGABE = 64u << 20;

// The exit status is deliberately not part of the test: output that parses as a JSON array counts,
// so a run that ended with an error still delivers the records it wrote. inhalt() is stricter and
// wants a clean exit.
void lauf(const Werkzeuge& w, const std::vector<std::string>& argumente,
          const std::vector<fs::path>& dateien, Metadaten& m) {
    detect::Befehl argv = w.exiftool;
    argv.insert(argv.end(), argumente.begin(), argumente.end());
    for (const auto& d : dateien) argv.push_back(d.native());
    platform::RunOptions opt;
    opt.timeout = w.exiftool_zeit;
    auto r = platform::run(argv, opt);
    if (!r || r->timed_out || r->out.size() > MAX_AUSGABE) return;
    auto j = json_strikt::als_json(r->out);
    if (!j || !j->is_array()) return;
    for (auto& e : *j) m.hinzu(std::move(e));
}

// exiftool reads every argument that begins with "-" as an option, a file
// named "-foo.MOV" included: each file goes by its absolute path, which
// begins with "/". None when there is no such path.
std::optional<fs::path> absolut(const fs::path& pfad) {
    if (pfad.empty()) return std::nullopt;
    std::error_code ec;
    // This puts the working directory in front of a relative path and resolves no links.
    // exiftool() and fuer() both go through here, so they get the same text for a file as long as
    // the working directory stays the same between them.
    fs::path a = fs::absolute(pfad, ec);
    if (ec || !a.native().starts_with('/')) return std::nullopt;
    return a;
}

}  // namespace

Werkzeuge standard() {
    Werkzeuge w;
    w.exiftool = detect::exiftool();
    return w;
}

std::optional<fs::path> programm(const Werkzeuge& w, std::string_view name) {
    for (const auto& o : w.ordner) {
        fs::path p = o / name;
        // Existence is the whole test, so with a copy in two folders the earlier entry of `ordner`
        // wins.
        if (platform::existiert(p)) return p;
    }
    return std::nullopt;
}

// The map holds positions, not pointers, because the vector moves its elements as it grows.
// try_emplace runs before push_back, when size() is still the new element's position, and leaves
// an earlier entry for the same file in place. An element without a text "SourceFile" is kept for
// alle() but cannot be found by path.
void Metadaten::hinzu(nlohmann::json element) {
    if (element.is_object()) {
        auto it = element.find("SourceFile");
        if (it != element.end() && it->is_string())
            nach_quelle_.try_emplace(it->get<std::string>(), elemente_.size());
    }
    elemente_.push_back(std::move(element));
}

// The result points into elemente_: a later hinzu() can move the elements, so fetch it again after
// adding.
const nlohmann::json* Metadaten::fuer(const fs::path& gefragt) const {
    // exiftool was given the absolute path.
    const fs::path pfad = absolut(gefragt).value_or(gefragt);
    for (const auto& schluessel : {platform::lossy_utf8(pfad.native()), platform::utf8_fragezeichen(pfad.native())}) {
        auto it = nach_quelle_.find(schluessel);
        if (it != nach_quelle_.end()) return &elemente_[it->second];
    }
    return nullptr;
}

Metadaten exiftool(const Werkzeuge& w, const std::vector<std::string>& argumente,
                   const std::vector<fs::path>& dateien) {
    Metadaten m;
    if (w.exiftool.empty()) return m;
    std::vector<fs::path> stapel;
    std::size_t bytes = 0, gelesen = 0;
    auto stapel_lesen = [&] {
        lauf(w, argumente, stapel, m);
        gelesen += stapel.size();
        // The division cannot meet an empty list, since a batch holds at least one file of
        // `dateien` when this runs. A batch that gave no records counts as progress too.
        if (w.fortschritt) w.fortschritt(static_cast<double>(gelesen) / static_cast<double>(dateien.size()));
        stapel.clear();
        bytes = 0;
    };
    for (const auto& gegeben : dateien) {
        auto d = absolut(gegeben);
        if (!d) continue;
        // The batch runs before the file that would overfill it. With 65536 allowed, 65500 bytes
        // collected and a path of 40, the sum of 65540 sends the batch first. The test for an
        // empty batch lets a single path above the limit go alone instead of starting exiftool
        // with no files.
        if (!stapel.empty() && (stapel.size() >= w.stapel_dateien || bytes + d->native().size() > w.stapel_bytes))
            stapel_lesen();
        // One more byte for the zero that ends each argument.
        bytes += d->native().size() + 1;
        stapel.push_back(std::move(*d));
    }
    if (!stapel.empty()) stapel_lesen();
    return m;
}

namespace {

// "30000/1001" or "25" as a number above 0.
std::optional<double> rate_aus(const nlohmann::json& strom, const char* key) {
    auto it = strom.find(key);
    if (it == strom.end() || !it->is_string()) return std::nullopt;
    const std::string& text = it->get_ref<const std::string&>();
    const auto strich = text.find('/');
    double zaehler = 0, nenner = 1;
    // "30000/1001" is split at position 5 into 30000 and 1001, giving about 29.97; "25" has no
    // slash, so the whole text is the numerator and the denominator stays 1.
    const char* ende = text.data() + (strich == std::string::npos ? text.size() : strich);
    if (std::from_chars(text.data(), ende, zaehler).ec != std::errc{}) return std::nullopt;
    if (strich != std::string::npos &&
        std::from_chars(text.data() + strich + 1, text.data() + text.size(), nenner).ec != std::errc{})
        return std::nullopt;
    const double rate = zaehler / nenner;
    // Dividing before this test is harmless with doubles: "0/0", which ffprobe writes for an
    // unknown rate, becomes NaN and is turned away here.
    if (!(nenner > 0) || !std::isfinite(rate) || !(rate > 0)) return std::nullopt;
    return rate;
}

// A number ffprobe writes as a JSON number or as text.
std::optional<double> wert_aus(const nlohmann::json& j, const char* key) {
    if (auto v = nur_zahl(&j, key)) return v;
    return zahl(&j, key);
}

}  // namespace

// A file that ffprobe reads but that has no picture or sound stream still gives an Inhalt, with
// both flags false; callers must tell that apart from none.
std::optional<Inhalt> inhalt(const Werkzeuge& w, const fs::path& datei) {
    const auto ffprobe = programm(w, "ffprobe");
    if (!ffprobe) return std::nullopt;
    // "file:" keeps ffprobe from reading a protocol into a name.
    auto r = platform::run({ffprobe->native(), "-v", "error", "-show_entries",
                            "stream=codec_type,codec_name,avg_frame_rate,r_frame_rate,width,height,sample_rate,"
                            "channels:stream_disposition=attached_pic:format=duration",
                            "-of", "json", "file:" + datei.native()},
                           {.timeout = w.ffmpeg_zeit});
    if (!r || !r->ok() || r->out.size() > MAX_AUSGABE) return std::nullopt;
    auto j = json_strikt::als_json(r->out);
    if (!j || !j->is_object()) return std::nullopt;
    Inhalt in;
    auto stroeme = j->find("streams");
    if (stroeme != j->end() && stroeme->is_array()) {
        for (const auto& s : *stroeme) {
            if (!s.is_object()) continue;
            auto art = s.find("codec_type");
            if (art == s.end() || !art->is_string()) continue;
            if (*art == "video") {
                // A cover picture stored with sound is no moving picture.
                auto d = s.find("disposition");
                if (d != s.end() && d->is_object() && wert_aus(*d, "attached_pic").value_or(0) != 0) continue;
                // Later picture streams are passed over whole, so rate, codec and size come from
                // one and the same stream.
                if (in.bild) continue;
                in.bild = true;
                // The average first: a stream's base rate can be twice its frames'.
                in.bildrate = rate_aus(s, "avg_frame_rate");
                // Reached when the average is missing or "0/0".
                if (!in.bildrate) in.bildrate = rate_aus(s, "r_frame_rate");
                if (auto c = s.find("codec_name"); c != s.end() && c->is_string()) in.bildcodec = *c;
                in.breite = u32(wert_aus(s, "width").value_or(0));
                in.hoehe = u32(wert_aus(s, "height").value_or(0));
            } else if (*art == "audio" && !in.ton) {
                in.ton = true;
                // ffprobe writes the sample rate as text and the channel count as a number;
                // wert_aus() takes both. A missing value becomes 0.
                in.abtastrate = u32(wert_aus(s, "sample_rate").value_or(0));
                in.kanaele = u32(wert_aus(s, "channels").value_or(0));
            }
        }
    }
    if (auto f = j->find("format"); f != j->end() && f->is_object())
        if (auto d = wert_aus(*f, "duration"); d && *d > 0) in.dauer = d;
    return in;
}

// Because inhalt() passes over cover pictures, a music file with embedded artwork still counts as
// sound alone.
bool nur_ton(const Werkzeuge& w, const fs::path& datei) {
    auto in = inhalt(w, datei);
    return in && in->ton && !in->bild;
}

std::optional<double> bildrate(const Werkzeuge& w, const fs::path& datei) {
    auto in = inhalt(w, datei);
    return in ? in->bildrate : std::nullopt;
}

std::string codec_wort(std::string_view n) {
    // std::less<> lets find() take the string_view without building a string first.
    static const std::map<std::string, std::string, std::less<>> namen = {
        {"h264", "H.264"},      {"hevc", "H.265"},         {"mpeg2video", "MPEG-2"}, {"mpeg1video", "MPEG-1"},
        {"mpeg4", "MPEG-4"},    {"h263", "H.263"},         {"vp8", "VP8"},           {"vp9", "VP9"},
        {"av1", "AV1"},         {"prores", "ProRes"},      {"dnxhd", "DNxHD"},       {"mjpeg", "Motion JPEG"},
        {"wmv3", "WMV 9"},      {"vc1", "VC-1"},           {"dvvideo", "DV"}};
    if (auto it = namen.find(n); it != namen.end()) return it->second;
    return std::string(n);
}

std::optional<double> nur_zahl(const nlohmann::json* r, std::string_view key) {
    if (!r || !r->is_object()) return std::nullopt;
    auto it = r->find(key);
    if (it == r->end() || !it->is_number()) return std::nullopt;
    // Integers come through here as well; beyond 2^53 a double can no longer hold each of them
    // exactly.
    double v = it->get<double>();
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<double> zahl(const nlohmann::json* r, std::string_view key) {
    if (auto v = nur_zahl(r, key)) return v;
    if (!r || !r->is_object()) return std::nullopt;
    auto it = r->find(key);
    if (it == r->end() || !it->is_string()) return std::nullopt;
    const auto& s = it->get_ref<const std::string&>();
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The end pointer has to reach the end of the text: "12.5" gives 12.5, while "12.5 s" stops at
    // the space and " 12" fails at once, as from_chars skips no blanks. It does read "inf" and
    // "nan", hence the last test.
    if (ec != std::errc{} || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::uint32_t u32(double v) {
    // Written as a negation so that NaN lands here too. Both limits come before the cast because
    // converting a double outside the target's range is undefined: -3 gives 0, 29.97 gives 29, 5e9
    // gives 4294967295.
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

std::vector<fs::path> auflisten(const fs::path& root, const std::set<std::string, std::less<>>& endungen,
                                bool ohne_ascmhl) {
    std::vector<fs::path> out;
    platform::WalkCallbacks cb;
    cb.filter = [&](const platform::WalkEntry& e) {
        // The root is exempt from the name rules, so a listing that starts in a hidden folder
        // still works.
        if (e.depth == 0) return platform::Weiter::ja;
        if (detect::is_hidden(e.path) || (ohne_ascmhl && e.name() == "ascmhl")) return platform::Weiter::auslassen;
        return platform::Weiter::ja;
    };
    cb.entry = [&](const platform::WalkEntry& e) {
        if (!e.is_file()) return platform::Weiter::ja;
        auto ext = detect::endung(e.path);
        if (ext && endungen.contains(*ext)) out.push_back(e.path);
        return platform::Weiter::ja;
    };
    platform::walk(root, {.min_depth = 1}, cb);
    // Paths compare by component, not by byte: "a/z.mov" comes before "a.x/b.mov" because "a" is
    // less than "a.x", although "." sorts before "/" as a character.
    std::sort(out.begin(), out.end());
    return out;
}

std::string xml(std::string_view bytes) {
    // Conversion comes first, so the loop below can rely on whole UTF-8 sequences when it looks
    // for three-byte patterns.
    std::string t = platform::lossy_utf8(bytes);
    std::string r;
    r.reserve(t.size());
    // U+FFFE is EF BF BE and U+FFFF is EF BF BF. Masking the third byte with 0xFE drops the one
    // bit in which they differ, so a single comparison with BE catches both.
    for (std::size_t i = 0; i < t.size(); ++i) {
        const auto c = static_cast<unsigned char>(t[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            r += "\xEF\xBF\xBD";
        } else if (c == 0xEF && i + 2 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0xBF &&
                   (static_cast<unsigned char>(t[i + 2]) & 0xFE) == 0xBE) {
            r += "\xEF\xBF\xBD";  // U+FFFE and U+FFFF
            // Skips two bytes; the loop's own step takes the third.
            i += 2;
        } else {
            r += t[i];
        }
    }
    return mhl::esc(r);
}

}  // namespace zib::medien
