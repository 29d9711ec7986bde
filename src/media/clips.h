#pragma once
// Clip analysis: a verified card's clips with duration, picture size, frame
// rate, codec, timecode and a thumbnail.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "media/werkzeuge.h"
#include "offload/karte.h"
#include "state/clips.h"

namespace zib::clips {

// ari or dng, and no component of the path is "DCIM" in any letter case.
bool ist_folge(const std::filesystem::path& path);

// Whether the file is a clip: a video, a raw picture or frame, or a sound
// file, by its extension in any letter case (mp4, mov, mxf, crm, cr3, lrv,
// r3d, ari, arx, rmf, nev, dng, insv, braw, cine, the common video
// containers mts, m2ts, m2t, avi, mkv, m4v, 3gp, mpg, mpeg, webm, wmv, and
// the sound extensions). Sidecars, thumbnails, text and the like are not.
bool ist_clip(const std::filesystem::path& path);

// The clips of a card, sorted component by component; hidden entries and
// "ascmhl" folders left out.
std::vector<std::filesystem::path> videos(const std::filesystem::path& root);

// A media file of moving picture, by its kind, whether or not it can be
// read: a video in any of the containers above. Sound files and stills
// (CR3, a DNG on its own) are none; a DNG is a frame of moving picture only
// within a sequence, which `hat_bewegtbild` looks for.
bool bewegtbild(const std::filesystem::path& path);

// Whether a card folder holds moving picture: a video, or a CinemaDNG or
// ARRIRAW sequence (a folder of frames that the clip list makes one clip).
// Moving picture is what has a picture: a file of a video's kind that
// ffprobe reads as sound alone (a phone's voice memo in 3GP, sound in a
// WebM or an MTS) is none.
bool hat_bewegtbild(const std::filesystem::path& root, const medien::Werkzeuge& w = medien::standard());

// How many of `dateien` (files below `karte`) are clips that `gesichert`
// (paths relative to the card) does not hold: the new clips of a card an
// earlier save holds in part.
std::size_t neue_clips(const std::filesystem::path& karte, const std::vector<std::filesystem::path>& dateien,
                       const offload::PfadMenge& gesichert);

struct Eintrag {
    std::filesystem::path pfad;
    std::optional<std::size_t> frames;  // a sequence's head: its folder's frame count
};
// Folders with 24 or more sequence frames become one entry (their first
// frame); everything else stays one entry per file.
std::vector<Eintrag> folgen_buendeln(const std::vector<std::filesystem::path>& pfade);

std::optional<std::filesystem::path> ffmpeg(const medien::Werkzeuge& w);

// The first key's trimmed string value when not empty, else the second's.
std::string text(const nlohmann::json* record, std::string_view erster, std::string_view zweiter);

// The codec text of a four-character code ("apch" is ProRes 422 HQ).
std::string codec_name(std::string_view code);

// The card's clips; thumbnails go into `vorschau`. Never fails.
std::vector<Clip> analysieren(const std::filesystem::path& kartenordner,
                              const std::filesystem::path& vorschau,
                              const medien::Werkzeuge& w = medien::standard());

}  // namespace zib::clips
