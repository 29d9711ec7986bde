#pragma once
// Which files make up a card, in which order, and quick ways to tell whether
// files of a card already lie in an earlier save.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/walk.h"

namespace zib::offload {

// Component by component, each component as bytes; a prefix sorts first.
bool pfad_kleiner(const std::filesystem::path& a, const std::filesystem::path& b);
struct PfadKleiner {
    bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const { return pfad_kleiner(a, b); }
};
using PfadMenge = std::set<std::filesystem::path, PfadKleiner>;

// The path relative to base, or nothing when it does not lie below base.
std::optional<std::filesystem::path> unter(const std::filesystem::path& path, const std::filesystem::path& base);

// Whether a walk entry belongs to the card: no hidden entries below the
// walked folder (the folder itself always belongs, whatever its name), and
// not the card's own "ascmhl" folder directly below it.
bool auf_karte(const platform::WalkEntry& e);

// What a copy of the card takes: the card's files (auf_karte), and besides
// them the files in `dazu` (relative to the card), hidden or not, with the
// folders on their way.
class Auswahl {
public:
    Auswahl(const std::filesystem::path& karte, const PfadMenge& dazu);
    // For a walk's filter: whether to go on with the entry.
    bool betreten(const platform::WalkEntry& e) const;
    // For a walk's entries: whether the entry is a file the copy takes.
    bool nehmen(const platform::WalkEntry& e) const;

private:
    const std::filesystem::path& karte_;
    const PfadMenge& dazu_;
    PfadMenge wege_;  // the folders that hold a file of dazu
};

// The regular files of a card, sorted with pfad_kleiner. Never fails.
std::vector<std::filesystem::path> card_files(const std::filesystem::path& folder);
// Every file a copy of the card takes: its files and those of `dazu`.
std::vector<std::filesystem::path> card_files(const std::filesystem::path& folder, const PfadMenge& dazu);

// A relative path as text: components (lossy UTF-8) joined with "/".
std::string rel_text(const std::filesystem::path& rel);

// XXH3-64 over the first 4096 bytes and, for files over 8192 bytes, the last
// 4096 bytes. Never fails: an unopenable file gives the value of no bytes.
std::uint64_t probe_datei(const std::filesystem::path& path);

using Inhalt = std::vector<std::pair<std::filesystem::path, std::uint64_t>>;
// (relative path, size) of card_files(folder); with ohne_ascmhl, files whose
// first component is "ascmhl" are left out too.
Inhalt inhalt(const std::filesystem::path& folder, bool ohne_ascmhl);

// One earlier save of a card: its label and its card folders, one per
// destination.
struct Sicherung {
    std::string label;
    std::vector<std::filesystem::path> ordner;
};
struct Gesichert {
    PfadMenge pfade;
    std::vector<std::string> labels;
    // Per save that holds files of the card (in the order of `labels`): its
    // place among the saves given, and those files.
    std::vector<std::size_t> welche;
    std::vector<PfadMenge> je;
};
// The saves whose card folder holds only files of the card, each at the
// card's size and with the card's probe, and which files those are. Every
// file a copy takes counts: the card's hidden files its own histories list
// (`dazu`) as well, and a hidden file in a saved folder that the card lacks
// is a file the card does not hold.
Gesichert schon_gesichert(const std::filesystem::path& card, const std::vector<Sicherung>& saves,
                          const PfadMenge& dazu = {});

// Lower-case hex, two digits per byte.
std::string hex(std::span<const std::uint8_t> bytes);

}  // namespace zib::offload
