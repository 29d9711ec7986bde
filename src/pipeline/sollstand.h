#pragma once
// What a save recorded of a card's files. A drive that gets the save's proof
// later is held to it: the copy there, and the card it is read against, must
// be what was saved, or no proof is written.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "offload/historie.h"
#include "offload/offload.h"

namespace zib {

class Sollstand {
public:
    // From the first of `ordner` (card folders of the save, the one to trust
    // most first) whose ASC MHL histories stand whole: for every file, the
    // newest record a generation holds of it. A file of `rels` (the card's,
    // relative) that no generation can name is taken from that folder's own
    // copy, read from its medium. Nothing when no folder has such a history.
    // Where no folder's history stands whole, the checksum lists beside the
    // first folder that has readable ones (of `algos`, the save's kinds)
    // are the record.
    static std::optional<Sollstand> lesen(const std::vector<std::filesystem::path>& ordner,
                                          const std::vector<std::filesystem::path>& rels,
                                          const std::vector<pruefsumme::Algo>& algos = {});

    // The card's file against the record: every kind of hash both know must
    // agree, and at least one must be known to both.
    offload::WieGesichert vergleichen(const std::filesystem::path& rel, const offload::HashErgebnis& karte) const;

    // The card folder the record was read from.
    const std::filesystem::path& ordner() const { return ordner_; }

private:
    using Werte = std::vector<std::pair<mhl::Sorte, std::string>>;
    static std::optional<Sollstand> aus(const std::filesystem::path& kartenordner,
                                        const std::vector<std::filesystem::path>& rels);
    static std::optional<Sollstand> aus_listen(const std::filesystem::path& kartenordner,
                                               const std::vector<pruefsumme::Algo>& algos);

    std::filesystem::path ordner_;
    // By the file's path relative to the card, as its bytes.
    std::unordered_map<std::string, Werte> werte_;
    // From checksum lists: kinds the ASC MHL has no name for among them.
    std::unordered_map<std::string, std::vector<std::pair<pruefsumme::Algo, std::string>>> listen_;
};

}  // namespace zib
