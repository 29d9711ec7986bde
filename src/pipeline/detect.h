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

#include "media/medien.h"
#include "offload/kartennamen.h"

namespace zib::detect {

// ---- Card detection -------------------------------------------------------

// Whether the extension is one of the 15 clip extensions.
bool has_video_ext(const std::filesystem::path& path);

// Whether a volume or folder is the card of a camera or sound recorder,
// from names, file types and the headers of a few WAVE files.
bool is_camera_card(const std::filesystem::path& root);

// ---- Broadcast-wave headers -----------------------------------------------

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
