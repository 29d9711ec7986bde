#pragma once
// Recognising camera cards and the devices that wrote them.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "offload/kartennamen.h"

namespace zib::detect {

// ---- Card detection -------------------------------------------------------

// The extension of the last component in lower case: the text after its last
// ".", when it has a "." that is not its first character. None for ".mov",
// "..", the root and names that are not valid UTF-8; empty for "name.".
std::optional<std::string> extension(const std::filesystem::path& path);

// Whether the extension is one of the 15 clip extensions.
bool has_video_ext(const std::filesystem::path& path);

// Whether a volume or folder is the card of a camera or sound recorder,
// from names, file types and the headers of a few WAVE files.
bool is_camera_card(const std::filesystem::path& root);

// ---- Broadcast-wave headers -----------------------------------------------

struct Bwf {
    std::string originator;
    std::string originator_reference;
    std::string ixml;
    std::string origination_date;
    std::uint64_t time_reference = 0;  // samples since midnight
    std::uint64_t data_len = 0;        // bytes of sample data present
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    std::uint16_t block_align = 0;
    bool has_bext = false;  // a bext chunk of at least 346 bytes was read
};

// The facts of a RIFF, RF64 or BW64 WAVE file from its chunk headers; none
// when it is no WAVE file or a chunk it needs cannot be read in full.
std::optional<Bwf> read_bwf(const std::filesystem::path& path);

// At most `width` bytes up to the first zero byte, each byte as the
// ISO-8859-1 character of its number, trimmed of white space.
std::string latin(std::string_view bytes, std::size_t width);

// The first WAVE file of a card (within four folder levels, by name, at most
// five parsed) that has a bext chunk or iXML text, with its facts.
std::optional<std::pair<std::filesystem::path, Bwf>> first_bwf(const std::filesystem::path& root);

// ---- Device identity ------------------------------------------------------

struct Device {
    std::string kennung;  // "SN:…", "ARRI:…", "RED:…" or "MUSTER:…|…"
    std::string label;    // "<model> · …"
    bool audio = false;   // a sound recorder

    // The label before the first " · ", trimmed.
    std::string modell() const;
    // The serial of an "SN:" key, trimmed; empty for every other key.
    std::string seriennummer() const;
};

// A program and its leading arguments; the caller adds its own.
using Befehl = std::vector<std::string>;

// How long exiftool may take for the metadata of one clip. A hung exiftool
// must not keep a card claimed: after this the card goes on without
// metadata.
inline constexpr std::chrono::milliseconds EXIFTOOL_ZEIT{std::chrono::seconds(30)};

// The command that runs exiftool: a script in resources/exiftool/ beside the
// program run by /usr/bin/perl, else an installed exiftool, else "exiftool"
// from the search path.
Befehl exiftool();
// The same choice over given script candidates and installed programs.
Befehl exiftool_aus(const std::vector<std::filesystem::path>& skripte,
                    const std::filesystem::path& perl,
                    const std::vector<std::filesystem::path>& installiert);

// The device that wrote a card. Never fails: at worst a key from the card's
// folder layout.
Device identify_device(const std::filesystem::path& root);
// The same with a given exiftool command and time-out.
Device identify_device(const std::filesystem::path& root, const Befehl& exiftool,
                       std::chrono::milliseconds zeit);

// The recording day "%Y-%m-%d" (local time) of the card's earliest media
// file, else today.
std::string aufnahmetag(const std::filesystem::path& root);

// The first clip: depths 0 to 6, by name, hidden entries left out.
std::optional<std::filesystem::path> first_clip(const std::filesystem::path& root);

// Text inside the first <name>…</, trimmed; none when missing or empty.
std::optional<std::string> xml_tag(std::string_view text, std::string_view name);
// The value of the first name="…", trimmed; none when missing, unterminated
// or empty.
std::optional<std::string> attr(std::string_view text, std::string_view name);
// One value of exiftool's JSON as text: strings trimmed, numbers in decimal;
// none for other types, empty text and text of only "0" characters.
std::optional<std::string> clean(const nlohmann::json& value);
// The leading ASCII letters, spaces and underscores of the last component,
// trailing white space trimmed.
std::string clip_prefix(const std::optional<std::filesystem::path>& clip);
// "MUSTER:<top-level folders>|<clip prefix>".
std::string pattern_key(const std::filesystem::path& root,
                        const std::optional<std::filesystem::path>& clip);
// The ARRI camera identifier in a clip name (A001C003_180327_R1ZA.mxf gives
// R1ZA), or none.
std::optional<std::string> arri_kennung(const std::filesystem::path& path);

}  // namespace zib::detect
