#pragma once
// Editing XML (xmeml version 4) for Premiere Pro and DaVinci Resolve: one
// document per card with bins for project, operator and card, its clips and
// one sequence of them all.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "media/finalcut.h"
#include "media/tonsync.h"
#include "media/werkzeuge.h"
#include "state/clips.h"

namespace zib::schnitt {

// wav, bwf, w64, aif, aiff, mp3, rf64, flac in any letter case.
bool ist_ton(const std::filesystem::path& path);

// The folder for editing XML: the user's videos folder, "zib" and the
// production (trimmed, "/" and ":" as "-"; "zib" when empty). Creates nothing.
std::filesystem::path ordner(const std::string& produktion);

// "<rate><timebase>T</timebase><ntsc>TRUE|FALSE</ntsc></rate>"; a rate of 0
// counts as 25.
std::string rate_xml(double fps);

// The timecode element of a frame count at a clip's rate; `drop` writes the
// drop-frame label and display format where the rate has drop-frame.
std::string tc_xml(std::uint64_t frames, double fps, bool drop = false);

// Writes one editing XML file for the card: its path and the number of clips.
// A clip is one with a duration and a picture: neither a sound file nor a
// file of a video's kind whose analysis found no picture and that ffprobe
// reads as sound alone.
std::expected<std::pair<std::filesystem::path, std::size_t>, std::string> schreiben(
    const std::string& produktion, const std::string& op, std::uint32_t karte,
    const std::filesystem::path& kartenordner, const std::vector<clips::Clip>& clips,
    const std::filesystem::path& ziel, const medien::Werkzeuge& w = medien::standard());

// The synced document's body: one sequence per pair with the whole video,
// the camera's two channels and the recorder's (at most eight) at the synced
// place, then all synced pairs end to end. Each file is written in full once
// and referred to by its id afterwards.
std::string sync_xmeml(const std::string& produktion, const std::string& label,
                       const std::vector<tonsync::Paar>& paare, const std::vector<finalcut::Clip>& videos);

// Writes "<project> – <label>.xml" into `ziel`: its path and the number of
// pairs given.
std::expected<std::pair<std::filesystem::path, std::size_t>, std::string> sync_schreiben(
    const std::string& produktion, const std::string& label, const std::vector<tonsync::Paar>& paare,
    const std::filesystem::path& ziel, const medien::Werkzeuge& w = medien::standard());

}  // namespace zib::schnitt
