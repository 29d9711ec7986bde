#pragma once
// The copy and verify engine: one read of the source, every destination
// written at once while hashing, every copy read back from the medium.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "offload/eintrag.h"
#include "offload/karte.h"
#include "offload/lesen.h"
#include "offload/pruefsumme.h"
#include "platform/auswurf.h"
#include "platform/datei.h"

namespace zib::offload {

// A destination whose copies were read back through the system's cache:
// what was compared may not be what is on its disk.
struct UeberCache {
    std::filesystem::path ziel;      // the destination folder as given
    std::filesystem::path laufwerk;  // the mount point of its drive
    std::string grund;               // why, naming the file system
};

struct Stats {
    std::vector<mhl::Eintrag> entries;  // in copy order
    std::size_t files = 0;
    std::uint64_t bytes = 0;
    std::vector<UeberCache> ueber_cache;  // in destination order, each once
    // A resume's files that were copied, not proven where they lay: the
    // destinations did not hold them whole.
    std::vector<std::filesystem::path> neu_kopiert;
};

// How a file the card holds now compares with what a save recorded of it.
enum class WieGesichert {
    gleich,     // the same bytes
    anders,     // other bytes: the card changed since the save
    unbekannt,  // the save recorded nothing to compare with
};

// How a copy runs.
struct Optionen {
    // Files (relative paths) left out.
    PfadMenge skip;
    // Files already complete on every destination are proven by reading
    // them back instead of copied.
    bool resume = false;
    Fortschritt progress;
    // Files (relative paths) copied too, though hidden: those the source's
    // own ASC MHL history lists.
    PfadMenge dazu;
    Testhaken haken;
    // A resume that brings a save's proof to a destination: each file of
    // the card is held to what the save recorded. A card that no longer
    // matches it is never copied over a copy, and a copy that differs from
    // the card is only written over where the card is known to match.
    std::function<WieGesichert(const std::filesystem::path& rel, const HashErgebnis& karte)> gesichert;
    // What the person can do where a copy differs from the card and nothing
    // the save recorded tells which of them changed: said after it.
    std::string zweifel_rat;
    // Per destination (main first), the drive it lies on as the caller knows
    // it: folders and files are made there only while the drive is, never
    // on whatever lies at its place once it went. Nothing for a destination
    // the caller knows no drive of.
    std::vector<std::optional<platform::Grund>> gruende;
};

// Copies source into dest_a and every backup folder, as `optionen` say.
std::expected<Stats, std::string> offload_intern(const std::filesystem::path& source,
                                                 const std::filesystem::path& dest_a,
                                                 const std::vector<std::filesystem::path>& backups,
                                                 const std::vector<pruefsumme::Algo>& algos,
                                                 const Optionen& optionen = {});

std::expected<Stats, std::string> fortsetzen(const std::filesystem::path& source,
                                             const std::filesystem::path& dest_a,
                                             const std::vector<std::filesystem::path>& backups,
                                             const std::vector<pruefsumme::Algo>& algos,
                                             const Fortschritt& progress, const PfadMenge& dazu = {});

// Free bytes for unprivileged users on the file system that holds path.
std::optional<std::uint64_t> free_space(const std::filesystem::path& path);

// How an eject ended without an error: the tool ejected the volume, or the
// volume went before an attempt of it succeeded (pulled, or ejected
// elsewhere): then zib did not eject it.
enum class Auswurf { ausgeworfen, weg };

// Ejects a volume, up to six attempts two seconds apart. The error says in
// words what kept it mounted and what the user can do; the tool's own words
// go to standard error.
std::expected<Auswurf, std::string> auswerfen(const std::filesystem::path& volume);
std::expected<Auswurf, std::string> auswerfen(const std::filesystem::path& volume,
                                              const platform::AuswurfWerkzeug& werkzeug);

// "999 B", "1.5 KB", ... in steps of 1000, up to TB.
std::string human(std::uint64_t bytes);

}  // namespace zib::offload
