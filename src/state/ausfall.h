#pragma once
// A failed card in words: which drive failed, what happened and what to do.
// The system's own text stays in the card log, which a later insert resumes
// from, and on standard error.
#include <filesystem>
#include <string>
#include <vector>

namespace zib::ausfall {

// Where one of the card's copies goes: the destination folder that holds
// the production's folder, and the name people know its drive by.
struct Ablage {
    std::filesystem::path ziel;
    std::string laufwerk;
};

// The destination of a card folder, `folder` being its path below the
// production: the volume it lies on gives the drive's name, or where that
// cannot be found any more (the drive went), the destination folder does.
Ablage ablage(const std::filesystem::path& kartenordner, const std::filesystem::path& folder);

// The sentence for the tile and the notice, for an error of the copy or of
// making the card folders: one that names a path on a destination of
// `ablagen` or a file of the card at `quelle` says what happened on that
// drive or card and what to do about it; every other error stands as it is.
std::string in_worten(const std::string& fehler, const std::vector<Ablage>& ablagen,
                      const std::filesystem::path& quelle, const std::string& quellname);

}  // namespace zib::ausfall
