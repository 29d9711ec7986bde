#pragma once
// The drive check from the inside: what its stages share, and each stage in
// a file of its own:
//   pruefung_lauf.cpp      the run of a check, its start, and what every stage shares
//   pruefung_umfang.cpp    what is checked: the files each card folder should hold, the
//                          folders that could not be read, whether a folder is worth a check
//   pruefung_suche.cpp     the search for the card folders the card log records on the drive
//   pruefung_vergleich.cpp comparing the files with their histories, and the mark a clean
//                          check leaves in them
//   pruefung.cpp           the words: the result as the page gets it, and the notification
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "offload/historie.h"
#include "offload/pruefen.h"
#include "pipeline/pruefung.h"
#include "state/app.h"
#include "state/log.h"

namespace zib::pruefen::stufe {

// ---- what the stages share (pruefung_lauf.cpp) ----

// Sends a progress event when 200 ms have passed since the last one that
// went out (or the clock went back).
class Drossel {
public:
    explicit Drossel(Uhr uhr);
    void senden(const std::string& karte, std::uint64_t fertig, std::uint64_t gesamt);

private:
    Uhr uhr_;
    std::chrono::steady_clock::time_point letzte_;
};

// One card folder the check reads, with what its histories say it holds.
struct Plan {
    std::filesystem::path ordner;
    std::expected<Erwartet, std::string> erwartet;
};

// The bytes the check has read, of all it will read.
struct Stand {
    std::uint64_t fertig = 0;
    std::uint64_t gesamt = 0;
};

// A folder as the result names it: relative to the checked folder, its
// full path when it is that folder.
std::string ordner_text(const std::filesystem::path& ordner, const std::filesystem::path& wurzel);
bool innerhalb(const std::filesystem::path& pfad, const std::filesystem::path& ordner);
// Whether an error number says the thing is not there.
bool ist_weg(int err);
// The lost+found of a file system's root: fsck's, never a person's folder.
bool lost_found_der_wurzel(const std::filesystem::path& ordner);

// ---- what is checked (pruefung_umfang.cpp) ----

// A folder zib may not look inside misses cards only where one could be:
// where the card log knows a card folder inside it. Other faults (a disk
// that fails to list it) may hide anything.
std::vector<Ungelesen> ungelesene(App& app, const std::vector<Unlesbar>& unlesbar,
                                  const std::filesystem::path& wurzel);
// Whether the card log records a card folder of a known drive at or below
// the folder, so that a check there may find it gone.
bool verzeichnet(App& app, const std::filesystem::path& ordner);

// ---- the search for the card log's cards (pruefung_suche.cpp) ----

// What the card log says of the card folders it records as saved and
// verified on the drive that holds the checked folder, below that folder.
// The card log knows each card folder's drive by its identity: a card of
// another drive (one of the same name, or one that is not connected) is none
// of this check's; a card folder whose drive the card log does not know (an
// older entry, a drive without an identity) is left out, never called
// missing. What zib cannot look at is reported as unreadable by the walk.
struct Kartenlog {
    // Where their cards are now: at their place, or found elsewhere on their
    // drive, wherever that lies. Each is checked where it is.
    std::vector<std::filesystem::path> orte;
    // Those no longer there as they were saved and found nowhere else, or
    // left without their history: why, one per card folder.
    std::vector<Karte> vermisst;
};
Kartenlog nach_kartenlog(App& app, const std::filesystem::path& path);

// ---- comparing against the histories (pruefung_vergleich.cpp) ----

// Reads every file the card folder's histories list and compares it with
// what they recorded; new and unchecked files beside them are listed.
void karte_pruefen(const Plan& plan, Karte& karte, Ergebnis& ergebnis, Stand& stand, Drossel& drossel,
                   const std::filesystem::path& wurzel);
// A clean check leaves its mark in every history of the card folder, the
// ones further down first, each file with the kind it was checked with; the
// generation above names theirs.
std::optional<std::string> vermerken(const std::filesystem::path& ordner, const Erwartet& erwartet, mhl::Zeit zeit,
                                     const std::string& host, const std::string& version);

}  // namespace zib::pruefen::stufe
