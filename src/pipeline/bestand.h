#pragma once
// What a drive holds of a save: whether the drive itself is here, whether
// the card folder at the save's place is that save's (its history the one
// the save wrote there), and whether every file the save recorded is there
// at its size. Everything that decides from the card log that a card is
// saved somewhere asks here, so that no folder, proof file or history found
// stands in for the card's own files on the drive the card log names.
// Reading the files' bytes again is the drive check's work, not this.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/log.h"

namespace zib::bestand {

// The folder chosen as the drive that a card folder of a save was made on:
// the card folder without the components of the save's `folder` and the
// production's folder above them.
std::filesystem::path ziel_von(const std::filesystem::path& kartenordner, const std::string& folder);

// Whether the drive of a destination folder is here: the folder is a folder,
// and where the drive's identity is known, the file system that holds the
// folder now has it. An unmounted drive leaves at most the empty folder it
// was mounted on, on another file system. A drive known by no identity (a
// file system without one) cannot be told from that folder.
bool laufwerk_da(const std::filesystem::path& ziel, std::string_view kennung);

// Whether a card folder's ASC MHL history is the one the save wrote there:
// the generation the card log recorded for that folder lies in its ascmhl
// folder with the recorded C4 id. None where the card log recorded none
// (an older entry, a drive without an identity, a proof never written).
std::optional<bool> eigene_historie(const std::filesystem::path& kartenordner, const log::Ablage* ablage);

// One file of a save: its path relative to the card and its size.
struct Datei {
    std::filesystem::path rel;
    std::uint64_t groesse = 0;
};

enum class Art : std::uint8_t {
    ganz,            // every file at its size under the save's own history, the proof whole
    ohne_beweis,     // every file at its size; the history, certificate or a list is not whole
    unvollstaendig,  // the save's card folder, but files gone or of another size
    fremd,           // a folder at the save's place that holds another card's history
    fehlt,           // the drive is here, the card folder is not
    getrennt,        // the drive is not here
};

struct Befund {
    Art art = Art::getrennt;
    // Files of the save not there at their size, relative, in the order given.
    std::vector<std::filesystem::path> fehlen;
};

// What one card folder of a save holds now, against `dateien`: the files
// that save recorded with their sizes.
Befund befund(const log::Entry& e, const std::string& kartenordner, const std::vector<Datei>& dateien);

// The files a card holds with their sizes: what a copy of it takes, its
// files and the hidden ones its own histories list (`dazu`).
std::vector<Datei> dateien_der_karte(const std::filesystem::path& karte,
                                     const std::vector<std::filesystem::path>& dateien);

}  // namespace zib::bestand
