#pragma once
// A failed card in words: which drive or card failed, what happened and what
// to do. The system's own text stays in the card log, which a later insert
// resumes from, and on standard error; whatever shows a failed card to a
// person (its tile, the notices, the card log's tiles and reports) says it
// in these words, the card log's entries translated as they are read.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/log.h"

namespace zib::ausfall {

// What the tile of a card says when the card's volume went away while it was
// copied; the card log keeps the sentence of what failed.
inline constexpr std::string_view karte_entfernt = "The card was removed during the copy – insert it again to resume";

// The name people know the drive of a destination folder by: the folder
// right below the place drives appear at (/media/<user>, …), elsewhere the
// destination folder's own name.
std::string laufwerksname(const std::filesystem::path& ziel);

// Where one of the card's copies goes: the destination folder that holds
// the production's folder, and the name people know its drive by.
struct Ablage {
    std::filesystem::path ziel;
    std::string laufwerk;
};

// The destination of a card folder, `folder` being its path below the
// production.
Ablage ablage(const std::filesystem::path& kartenordner, const std::filesystem::path& folder);

// What the card's files were read from. Where that was is not asked: a
// card-log entry does not know it, so every absolute path on none of the
// card's drives is taken for a file of the card, the only other place a
// card's copy names, while the job runs as when its entry is read.
struct Quelle {
    // A folder added by hand rather than a card (a card-log entry without a
    // card number).
    bool ordner = false;
};

// The sentence for the tile and the notice, for an error of the copy or of
// making the card folders: one that names a path on a destination of
// `ablagen` or a file of the card says what happened on that drive or to
// that file of the card and what to do about it; every other error stands
// as it is.
std::string in_worten(const std::string& fehler, const std::vector<Ablage>& ablagen, const Quelle& quelle);

// The drives of a card-log entry's card folders.
std::vector<Ablage> ablagen(const log::Entry& e);

// A failed card-log entry's error as its tile said it when the card failed:
// the card pulled during the copy as such, else in_worten of the stored
// text. The stored text for every other entry.
std::string in_worten(const log::Entry& e);

// A part of a card's proof (its ASC MHL history, certificate or checksum
// lists) that could not be written on a drive, for the card's end words:
// what happened on that drive and what to do, `nochmal` being how the card
// comes back to get it ("insert the card again"). `fehler` ends in the
// system's words ("… (os error 30)"); one that does not stands after the
// drive's name.
std::string beweis_in_worten(const std::string& fehler, const std::string& platte, std::string_view nochmal);

}  // namespace zib::ausfall
