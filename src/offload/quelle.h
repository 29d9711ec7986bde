#pragma once
// What a source says about itself before and after it is copied: its kind,
// the name of a plain folder on the destinations, and its own ASC MHL
// histories with the checksums needed to compare against them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "offload/historie.h"
#include "offload/karte.h"
#include "offload/pruefsumme.h"

namespace zib::quelle {

// The kind of a source added by command; a mounted volume has none.
enum class Art : std::uint8_t {
    kartenartig = 0,  // carries an "ascmhl" folder or looks like a camera card
    ordner = 1,       // anything else: copied whole under its own name
};

// The name a plain folder's card folder is made from, the folder's own name
// but: no control character (other tools cannot read a generation or a
// checksum list named with one), no dot or white space in front (a hidden
// card folder is passed by on the drives, by the drive check and the backup
// sync as by a file manager) and no white space at its end; "Folder" when
// nothing is left.
std::string ordnername(std::string_view name);

// The first of name, "name 2", "name 3", ... (ordner::nummeriert) that
// exists on none of the destination roots and that `vergeben`, when given,
// does not say is taken; a name the ASC MHL tools would take for a history
// folder goes as ordner::nicht_ascmhl makes it.
std::string freier_name(std::string_view name, const std::vector<std::filesystem::path>& ziele,
                        const std::function<bool(const std::string&)>& vergeben = {});

// The card folders inside the source that carry an ASC MHL history, relative
// to the source; the source itself is the empty path.
std::vector<std::filesystem::path> mit_mhl(const std::filesystem::path& quelle);

// The algorithms the copy must compute so every file those histories list
// can be compared: nothing for a file with an XXH3-64 value (every copy
// computes it), else its first kind in the order c4, md5, sha1, xxh128,
// xxh64. Each algorithm once, in the order first needed.
std::vector<pruefsumme::Algo> noetige_algos(const mhl::Baum& baum);

// Whether a copied file (its path relative to the source) counts as not
// listed: no history of the tree lists it, and it is not one of the
// histories' own files.
bool nicht_gelistet(std::string_view pfad, const mhl::Baum& baum);

// Whether a path read from a hash list may be looked up below a folder at
// all: not empty, not absolute, no ".." component, no NUL byte (which would
// cut the path short). A hash list can come from anywhere.
bool pfad_zulaessig(std::string_view pfad);

// The files the histories list that the card listing leaves out (hidden
// ones), relative to the source: a copy must hold every file its history
// names, or no ASC MHL tool can verify it.
offload::PfadMenge versteckte_gelistete(const mhl::Baum& baum);

}  // namespace zib::quelle
