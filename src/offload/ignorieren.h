#pragma once
// The ignore patterns of a generation and what they mean to the ASC MHL
// tools that read them: they match paths as a .gitignore file does, and a
// tool that creates or verifies the next generation skips every file one of
// them matches. A generation that lists a file and ignores it at once makes
// such a tool drop that file from then on, unchecked.
#include <array>
#include <string_view>
#include <vector>

#include "offload/eintrag.h"

namespace zib::mhl {

// The patterns a generation carries when none matches a path it lists.
inline constexpr std::array<std::string_view, 7> ignoriermuster = {
    ".DS_Store", "._*", ".Spotlight-V100", ".fseventsd", ".Trashes", "ascmhl", "ascmhl/"};

// Whether the ignore pattern leaves out the file at `pfad` (relative to the
// history's folder, "/" between the names), read as gitignore's wildmatch:
// "*" and "?" never cross a "/", "[...]" is a class; a pattern without a
// "/" in it matches any one name of the path, so it also leaves out
// everything in a folder of that name; a pattern ending in "/" matches
// folders only. A pattern with a "/" inside is anchored by those tools to
// the folder they were started in, which a generation cannot know: it counts
// as matching when it matches from any folder of the path. A pattern that
// starts with "!" or "#" ignores nothing. A line feed that ends the path,
// or the name of a folder on it, is no part of that name here: the tools'
// regular expressions end in a "$" that also matches before it, and they
// test each folder on their walk on its own, so "ascmhl" followed by a line
// feed is "ascmhl", and a folder so named is passed by with all in it.
bool ignoriert(std::string_view muster, std::string_view pfad);

// The patterns a generation of these entries carries: ignoriermuster without
// every pattern that matches a path the generation lists (entries whose
// names the format cannot carry are not listed, so they do not count).
std::vector<std::string_view> ignoriermuster_fuer(const std::vector<Eintrag>& eintraege);

}  // namespace zib::mhl
