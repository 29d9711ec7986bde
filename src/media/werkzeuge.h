#pragma once
// The outside tools that read media files (exiftool, ffmpeg, ffprobe) and
// what every reader of their output needs: the listing of a card's media,
// exiftool's records by file, numbers that are numbers, and names as XML
// text.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "media/medien.h"

namespace zib::medien {

struct Werkzeuge {
    detect::Befehl exiftool;  // empty: no exiftool
    // Where ffmpeg and ffprobe are looked for, in this order.
    std::vector<std::filesystem::path> ordner = {"/usr/bin", "/usr/local/bin"};
    // exiftool runs over at most this many files or path bytes at a time, so
    // a large card never exceeds the argument limit or one time-out.
    std::size_t stapel_dateien = 200;
    std::size_t stapel_bytes = 65536;
    std::chrono::milliseconds exiftool_zeit{std::chrono::minutes(2)};
    std::chrono::milliseconds ffmpeg_zeit{std::chrono::minutes(1)};
    // Told how far a run over a card's files has come (0 to 1), for a card
    // of thousands of files whose hand-over takes minutes; may be empty.
    std::function<void(double anteil)> fortschritt;
};

// exiftool as `detect::exiftool` finds it, ffmpeg in /usr/bin, /usr/local/bin.
Werkzeuge standard();

// The first `name` in `w.ordner` that exists.
std::optional<std::filesystem::path> programm(const Werkzeuge& w, std::string_view name);

// exiftool's records of a run over many files, found by the file.
class Metadaten {
public:
    void hinzu(nlohmann::json element);
    // The first object whose "SourceFile" is the path (made absolute, as
    // exiftool is given it) as text, or that path with "?" for each byte that
    // is not UTF-8 (as exiftool writes it); none when exiftool said nothing
    // about the file.
    const nlohmann::json* fuer(const std::filesystem::path& pfad) const;
    const std::vector<nlohmann::json>& alle() const { return elemente_; }

private:
    std::vector<nlohmann::json> elemente_;
    std::unordered_map<std::string, std::size_t> nach_quelle_;
};

// Runs exiftool with `argumente` over `dateien` in batches, each with its
// time-out; a batch that fails, times out or answers with no JSON array
// adds nothing, the others still count. Every file is handed over by its
// absolute path, so no name can pass for an option.
Metadaten exiftool(const Werkzeuge& w, const std::vector<std::string>& argumente,
                   const std::vector<std::filesystem::path>& dateien);

// What a media file holds, as ffprobe reads it: its first picture stream
// (a cover picture stored with sound is none) and its first sound stream.
struct Inhalt {
    bool bild = false;
    bool ton = false;
    std::optional<double> bildrate;  // above 0
    std::string bildcodec;           // ffprobe's name, "h264"
    std::uint32_t breite = 0, hoehe = 0;
    std::uint32_t abtastrate = 0, kanaele = 0;
    std::optional<double> dauer;  // of the whole file, above 0
};
// None without ffprobe or where ffprobe cannot read the file.
std::optional<Inhalt> inhalt(const Werkzeuge& w, const std::filesystem::path& datei);

// Whether ffprobe reads the file as sound alone: a sound stream and no
// picture. A file it cannot read is not: what it is then goes by its kind.
bool nur_ton(const Werkzeuge& w, const std::filesystem::path& datei);

// The frame rate of a video's first picture stream, read by ffprobe: for
// containers whose frame rate exiftool does not give (AVCHD's MTS among
// them). None without ffprobe, a picture stream or a rate above 0.
std::optional<double> bildrate(const Werkzeuge& w, const std::filesystem::path& datei);

// A picture codec as people name it, from ffprobe's name: "h264" is
// H.264, "mpeg2video" MPEG-2; a name it does not know stays as it is.
std::string codec_wort(std::string_view ffprobe_name);

// A JSON number, or a string that is a decimal number as a whole; only
// finite values. None for everything else and for a missing key.
std::optional<double> zahl(const nlohmann::json* record, std::string_view key);
// The same for a JSON number alone (strings do not count).
std::optional<double> nur_zahl(const nlohmann::json* record, std::string_view key);
// A number clamped to 0 ... 4294967295, fraction cut off.
std::uint32_t u32(double v);

// The media files below a root: walked without following links, hidden
// entries (and, with `ohne_ascmhl`, folders named "ascmhl") left out and not
// entered, regular files whose lower-case extension is in `endungen`,
// sorted component by component.
std::vector<std::filesystem::path> auflisten(const std::filesystem::path& root,
                                             const std::set<std::string, std::less<>>& endungen,
                                             bool ohne_ascmhl);

// A name for XML text or an attribute: invalid UTF-8 and the characters
// XML 1.0 cannot carry become U+FFFD, then "&", "<", ">" and '"' entities.
std::string xml(std::string_view bytes);

}  // namespace zib::medien
