#pragma once
// What a media file says about itself and the outside tools that read more
// of it: extensions, broadcast-wave headers and the exiftool command. Card
// detection and clip analysis both read media files, so this sits below both.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zib::detect {

// The extension of the last component in lower case: the text after its last
// ".", when it has a "." that is not its first character. None for ".mov",
// "..", the root and names that are not valid UTF-8; empty for "name.".
std::optional<std::string> extension(const std::filesystem::path& path);
// The same where only the extension itself must be UTF-8: a clip whose
// name is not still counts as the clip it is.
std::optional<std::string> endung(const std::filesystem::path& path);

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

}  // namespace zib::detect
