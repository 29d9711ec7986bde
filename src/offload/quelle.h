#pragma once
// What a source says about itself before and after it is copied: its kind,
// the name of a plain folder on the destinations, and its own ASC MHL
// histories with the checksums needed to compare against them.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "offload/pruefsumme.h"

namespace zib::quelle {

// The kind of a source added by command; a mounted volume has none.
enum class Art : std::uint8_t {
    kartenartig = 0,  // carries an "ascmhl" folder or looks like a camera card
    ordner = 1,       // anything else: copied whole under its own name
};

// The first of name, "name 2", "name 3", ... that exists on none of the
// destination roots.
std::string freier_name(std::string_view name, const std::vector<std::filesystem::path>& ziele);

// The card folders inside the source that carry an ASC MHL history, relative
// to the source; the source itself is the empty path.
std::vector<std::filesystem::path> mit_mhl(const std::filesystem::path& quelle);

// The algorithms the copy must compute so every hash block of the first
// generation of each of those histories can be compared. May hold repeats.
std::vector<pruefsumme::Algo> noetige_algos(const std::filesystem::path& quelle,
                                            const std::vector<std::filesystem::path>& ordner);

// Whether a copied file (its relative path text) is missing from the paths a
// source hash list names; a card folder's own history never counts.
bool nicht_gelistet(std::string_view pfad, const std::set<std::string, std::less<>>& gelistet);

}  // namespace zib::quelle
