#pragma once
// The sound sync after a verified card: the videos and sound files of the
// whole production paired, handed to the editors as synced documents, and
// each clip's partner written into the card log.
#include <filesystem>
#include <string>

#include "media/werkzeuge.h"
#include "state/config.h"

namespace zib {

struct App;

// `kartenordner` is this card's copy on the main drive, `label` its card
// label ("A-Cam Card 03"), which names the synced documents, and `titel` the
// card as its tile and notifications name it ("A-Cam · Card 03"), which the
// notices say. The other cards are the verified ones of the
// production whose folders, as the card log names them, lie inside the
// production's folder on the main drive. Runs only with a hand-over on (Final
// Cut or the editing XML); without one it only says that the sync was left
// out. Tells the user through `notice` events; never changes the card's own
// result.
void ton_abgleichen(App& app, const config::Config& cfg, const std::filesystem::path& kartenordner,
                    const std::string& label, const std::string& titel,
                    const medien::Werkzeuge& w = medien::standard());

}  // namespace zib
