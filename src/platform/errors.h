#pragma once
// The one way I/O errors are put into words for the user:
// "<path>: <system message> (os error N)".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zib::platform {

// The system's message for an error number followed by " (os error N)".
std::string os_error(int err);

// "<path>: <system message> (os error N)".
std::string path_error(const std::filesystem::path& path, int err);

// Why this layer could not do what it was asked with a path: the system's
// error number, the reason in words and the path it concerned. Every
// function of the layer that takes a path answers with it; the sentence for
// the user is made from it where the caller knows what was meant.
struct Fehler {
    // The system's error number; 0 where the refusal is this layer's own
    // (a file that is not a regular file), which `grund` then names.
    int err = 0;
    // Without the path: "<system message> (os error N)", or this layer's words.
    std::string grund;
    std::filesystem::path pfad;

    // The system's error for a path.
    static Fehler von(int err, std::filesystem::path pfad);
    // "<path>: <grund>", as path_error puts it.
    std::string text() const;
};

// Why a folder could not be read, without its path: in words where the
// reason is one the user can act on ("zib may not read this folder"),
// otherwise the system's message with its number.
std::string lesegrund(int err);

// The same as one sentence that names the folder: "zib may not read <path>",
// else "Couldn't read <path> (<reason>)".
std::string nicht_gelesen(const std::filesystem::path& path, int err);

// A path as text for the user: invalid UTF-8 becomes U+FFFD.
std::string display(const std::filesystem::path& path);

// Bytes as text: every sequence that is not valid UTF-8 becomes U+FFFD,
// one replacement per maximal invalid subpart, as the Unicode standard
// recommends.
std::string lossy_utf8(std::string_view bytes);

bool valid_utf8(std::string_view bytes);

// Bytes as exiftool writes a file name it cannot carry as UTF-8: every byte
// outside a valid sequence becomes "?".
std::string utf8_fragezeichen(std::string_view bytes);

// The start of a text for a message: at most `max` bytes of its lossy UTF-8
// form, cut between characters, with "…" where it was cut. Outside text
// quoted in a complaint stays short however long the text itself is.
std::string auszug(std::string_view bytes, std::size_t max = 80);

// A path's last real component as bytes: trailing "/" and "/." are ignored;
// none when the path ends in the root, ".", "..", or is empty.
std::optional<std::string_view> letzte_komponente(const std::filesystem::path& path);
// The path without trailing "/" and "/." ("/x/A001/." is "/x/A001").
std::string_view ohne_schluss(std::string_view path);

}  // namespace zib::platform
