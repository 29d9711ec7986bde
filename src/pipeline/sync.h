#pragma once
// Keeps the backup drives in step with the main drive: about once a minute,
// while no card is being worked on, every file of the production folder on
// the main drive that a backup lacks is copied there and proven by reading
// it back. Nothing that already exists on a backup is ever overwritten,
// renamed or deleted, and the main drive is only read. A card folder's ASC
// MHL history vouches for its files: it goes to a backup only where the
// backup holds every file it lists, as it recorded them. A backup drive
// that goes during a pass is written to no more.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/datei.h"
#include "state/app.h"

namespace zib::sync {

// What one pass found, over all backups.
struct Summen {
    std::uint64_t copied = 0;
    std::uint64_t bytes = 0;    // the source sizes of the copied files
    std::uint64_t waiting = 0;  // the most files held back on any one backup
    std::vector<std::string> conflicts;  // "{backup label}: {relative path}"
    // Of the conflicts, the card folders whose history was not copied: what
    // the backup holds there does not match it.
    std::uint64_t ohne_historie = 0;
    // Backups whose copies were read back through the system's cache, not
    // from the disk: the backup's label and why (naming the file system), each once.
    std::vector<std::pair<std::string, std::string>> ueber_cache;
};

struct Takt {
    // Between two passes; the first pass starts one pause after the start.
    std::chrono::milliseconds pause{std::chrono::seconds(60)};
    // A file modified less than this before the pass may still be written
    // to and waits for a later pass.
    std::chrono::seconds alter{60};
};

// What the thread carries from pass to pass: the conflicts the user was last
// told about, so that an unresolved conflict is not announced every minute.
struct Gedaechtnis {
    std::vector<std::string> gemeldet;
};

// Points where tests break a copy the way real faults do. Empty in the
// program.
struct Testhaken {
    std::function<void(const std::filesystem::path& ziel)> vor_kopie;     // before its folders are made
    std::function<void(const std::filesystem::path& temp)> vor_anlegen;   // its folder there, before the file is made
    std::function<void(const std::filesystem::path& temp)> vor_pruefung;  // after the flush, before the read-back
    std::function<void(const std::filesystem::path& ziel)> vor_umbenennen;  // after the read-back
    // Before a file the backup holds is read to hold it to a history.
    std::function<void(const std::filesystem::path& datei)> vor_vergleich;
};

// ".zib-sync-{name}" beside the target; for a name too long for that, the
// name shortened by ordner::kuerzen to fit beside the prefix.
std::filesystem::path temp_pfad(const std::filesystem::path& ziel);

// Brings one backup production folder up to date with the main one, adding
// to `summen`. A missing main folder is an empty pass. The error text stops
// the whole pass. A card folder's history goes to the backup only where
// every file it lists is there and matches it: copied and read back in this
// pass, or read now. With `laufwerk` (the backup's drive as found at the
// start of the pass), folders and files are made only on that drive: one
// gone meanwhile stops the pass with "{label} is not connected – …".
std::expected<void, std::string> backup_durchgang(const std::filesystem::path& haupt, const std::filesystem::path& backup,
                                                  const std::string& label,
                                                  std::chrono::seconds alter, Summen& summen,
                                                  const Testhaken& haken = {},
                                                  const std::optional<platform::Grund>& laufwerk = std::nullopt);

// One pass with its events and messages. False when the pass was skipped
// (no backups, sync off, settings that do not validate, a claimed source):
// then nothing is sent at all.
bool durchgang(App& app, Gedaechtnis& gedaechtnis, std::chrono::seconds alter, const Testhaken& haken = {});

// The thread body `abgleich`: pause, pass, for as long as the program runs.
void abgleich(std::shared_ptr<App> app, Takt takt);

// Starts `abgleich` on a detached thread of its own.
void starten(std::shared_ptr<App> app, Takt takt = {});

}  // namespace zib::sync
