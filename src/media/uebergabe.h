#pragma once
// What the card job hands a verified card to: Final Cut, clip analysis,
// editing XML and sound sync. The editors' hand-overs are not part of this
// version yet: they answer with a sentence that says so, and the card job
// tells it to the user as it would any other failure.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "state/clips.h"
#include "state/config.h"

namespace zib {
struct App;
}

namespace zib::finalcut {
// Writes the card's FCPXML to `ziel` and hands it to Final Cut; the number
// of clips handed over.
std::expected<std::size_t, std::string> uebergeben(const std::string& produktion,
                                                   const std::string& op, std::uint32_t karte,
                                                   const std::filesystem::path& kartenordner,
                                                   const std::filesystem::path& ziel);
}  // namespace zib::finalcut

namespace zib::clips {
// The card's clips with their metadata; thumbnails go into `vorschau`.
// Never fails: a card without readable clips gives an empty list.
std::vector<Clip> analysieren(const std::filesystem::path& kartenordner,
                              const std::filesystem::path& vorschau);
}  // namespace zib::clips

namespace zib::schnitt {
// The folder for editing XML: the user's videos folder, "zib" and the
// production (trimmed, "/" and ":" as "-"; "zib" when empty). Creates nothing.
std::filesystem::path ordner(const std::string& produktion);
// Writes one editing XML file for the card: its path and the number of clips.
std::expected<std::pair<std::filesystem::path, std::size_t>, std::string> schreiben(
    const std::string& produktion, const std::string& op, std::uint32_t karte,
    const std::filesystem::path& kartenordner, const std::vector<clips::Clip>& clips,
    const std::filesystem::path& ziel);
}  // namespace zib::schnitt

namespace zib {
// Pairs this card's sound and picture with the project's other cards.
void ton_abgleichen(App& app, const config::Config& cfg, const std::filesystem::path& kartenordner,
                    const std::string& label);
}  // namespace zib
