#pragma once
// The hand-over to Final Cut Pro: one FCPXML 1.10 event per card. Final Cut
// Pro does not exist on Linux: the document is written where it would be
// opened from, for Final Cut on a Mac or any program that imports FCPXML,
// and nothing is opened.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "media/tonsync.h"
#include "media/werkzeuge.h"

namespace zib::finalcut {

struct Clip {
    std::filesystem::path pfad;
    std::uint64_t frame_num = 1;  // frame duration frame_num/frame_den s
    std::uint64_t frame_den = 1;
    std::uint64_t dauer_frames = 0;
    std::uint64_t start_frames = 0;
    std::uint32_t breite = 1920;
    std::uint32_t hoehe = 1080;
    std::uint32_t kanaele = 0;
    bool drop = false;  // drop-frame timecode

    bool operator==(const Clip&) const = default;
};

// The videos Final Cut imports (mov, mp4, mxf, r3d, crm, braw, AVCHD's mts
// and m2ts, m4v, 3gp, avi) below a root, hidden entries left out, sorted
// component by component.
std::vector<std::filesystem::path> clips_in(const std::filesystem::path& root);

// The videos exiftool can describe (a duration and a frame rate), in the
// order given.
std::vector<Clip> read_clips(const std::vector<std::filesystem::path>& pfade,
                             const medien::Werkzeuge& w = medien::standard());

// "file://" and the path's bytes, every byte but A-Z a-z 0-9 - . / _ ~ as
// "%XX", so every name reads back exactly.
std::string file_url(const std::filesystem::path& pfad);

// Writes the card's FCPXML to `ziel`; the number of clips, or why not.
std::expected<std::size_t, std::string> uebergeben(const std::string& produktion, const std::string& op,
                                                   std::uint32_t karte,
                                                   const std::filesystem::path& kartenordner,
                                                   const std::filesystem::path& ziel,
                                                   const medien::Werkzeuge& w = medien::standard());

// Where a pair's sound sits on its video: from frame `k` on, `in` seconds
// into the sound file, for `laenge` frames (0: they share no whole frame).
struct Lage {
    std::uint64_t k = 0;
    double in = 0;
    std::uint64_t laenge = 0;
};
Lage lage(const Clip& video, const tonsync::Paar& paar);

// The synced event: one sync clip per pair whose video is among `videos` and
// whose sound covers at least one frame of it.
std::string sync_fcpxml(const std::vector<tonsync::Paar>& paare, const std::vector<Clip>& videos,
                        const std::string& event);

// Writes the synced event to `ziel`, or says why nothing was written.
std::expected<void, std::string> sync_schreiben(const std::vector<tonsync::Paar>& paare,
                                                const std::filesystem::path& ziel, const std::string& event,
                                                const medien::Werkzeuge& w = medien::standard());

// The folder of the data folder the documents are written to.
inline constexpr const char* ORDNER = "Final Cut";

// The card's document in that folder: "{project} – {operator} Card {n}.fcpxml"
// with the card number unpadded, the user's names cleaned so they stay in
// the folder and shortened by ordner::kuerzen so the name fits.
std::string dateiname(const std::string& produktion, const std::string& op, std::uint32_t karte);

}  // namespace zib::finalcut
