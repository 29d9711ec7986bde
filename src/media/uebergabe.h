#pragma once
// What the card job hands a verified card to: Final Cut, clip analysis,
// editing XML and sound sync.
#include <filesystem>
#include <string>

#include "media/clips.h"
#include "media/finalcut.h"
#include "media/schnitt.h"
#include "state/config.h"

namespace zib {
struct App;
}

namespace zib {
// Pairs this card's sound and picture with the project's other cards.
void ton_abgleichen(App& app, const config::Config& cfg, const std::filesystem::path& kartenordner,
                    const std::string& label);
}  // namespace zib
