#pragma once
// The card log: one entry per card folder ever created, for every
// production, kept in log.json. Duplicate detection and resuming depend on it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "offload/pruefsumme.h"
#include "state/clips.h"
#include "state/json_strikt.h"

namespace zib::log {

// The text a running entry found at start-up gets.
inline constexpr std::string_view unterbrochen =
    "Interrupted – zib was closed during the copy. Insert the card again to resume.";

// The largest log.json that is read. A card costs about 35 KB with a hundred
// clips, so even a long series with a thousand such cards stays near half
// of this; a larger file is damaged, and reading it would take gigabytes of
// memory at every start.
inline constexpr std::uint64_t max_groesse = 64ull * 1024 * 1024;

struct Status {
    enum Art : std::uint8_t { Laeuft, Verifiziert, Kopiert, Fehler };
    Art art = Laeuft;
    std::string text;  // the error text, for Fehler only

    static Status fehler(std::string text) { return {Fehler, std::move(text)}; }
    bool operator==(const Status&) const = default;
};

// A card folder whose copy was read back through the system's cache (a FUSE
// drive whose device zib could not reach past it): compared, not proven on
// its disk.
struct UeberCache {
    std::string ordner;  // the card folder on that drive
    std::string grund;   // why, naming the file system
    bool operator==(const UeberCache&) const = default;
};

// One card folder of an entry on the drive that holds it. Where the drive's
// identity could not be read, or the folder's path is not the text in
// `dest_a`/`backups` byte for byte, the entry has none for that folder: a
// check then cannot tell that drive, and says nothing about the folder.
struct Ablage {
    std::string ordner;   // the card folder, as in `dest_a` or `backups`
    std::string kennung;  // the identity of the volume it was saved on
    // The generation the job wrote into the folder's ASC MHL history: its
    // file name and the C4 id of its bytes. Empty when the job wrote none
    // there: the folder never had its proof.
    std::string generation;
    std::string c4;
    bool operator==(const Ablage&) const = default;
};

// The record of a card folder on the drive that holds it now. None where
// the drive's identity cannot be read, or where the path is not valid UTF-8
// (the card log holds it only as text).
std::optional<Ablage> ablage_von(const std::filesystem::path& kartenordner);

struct Entry {
    std::string production;
    std::string fingerprint;
    std::string probe;
    std::string operator_;  // key "operator"
    std::string device;
    std::uint32_t card_no = 0;
    std::string folder;
    std::string dest_a;
    std::string dest_b;
    std::vector<std::string> backups;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    Status status;
    std::string started;
    std::string finished;
    std::vector<clips::Clip> clips;
    bool sha256 = false;
    std::vector<pruefsumme::Algo> pruefsummen;
    // Verified entries only: the copies not read back from their disks. The
    // card counts as saved (it is not copied again), but is never called
    // verified. Written only when not empty, so other entries stay as
    // older versions wrote them; older versions skip the key.
    std::vector<UeberCache> ueber_cache;
    // The job that wrote the entry, random and made once per job: two cards
    // whose files match in names and sizes, started in the same second, are
    // still two entries. Empty in entries of older versions, which are told
    // apart by production, fingerprint and `started` as they always were.
    std::string lauf;
    // Failed entries only: the attempt ended before any of its card folders
    // stayed on a drive, so nothing bears its number; the card's next
    // insert takes the number again and replaces the entry. Written only
    // when set, so other entries stay as older versions wrote them; older
    // versions skip the key.
    bool ohne_ordner = false;
    // Failed entries only: the card's volume went away during the copy. Its
    // tile said so rather than what the system said of the file it was
    // reading, and so does whatever shows the entry later. Written only
    // when set, so other entries stay as older versions wrote them; older
    // versions skip the key.
    bool karte_entfernt = false;
    // Verified entries of this version: the drive of each card folder and
    // the proof it got there. Written only when not empty, so other entries
    // stay as older versions wrote them; older versions skip the key.
    std::vector<Ablage> ablagen;
    // The card folders (texts as in `dest_a` and `backups`) whose proof (ASC
    // MHL history, certificate, checksum lists) is not written there: the
    // card's next insert brings it. A job still running, or one that failed,
    // names those it was bringing it to. Written only when not empty, so
    // other entries stay as older versions wrote them; older versions skip
    // the key.
    std::vector<std::string> ohne_beweis;
    // Verified entries only: with this card the production was told that
    // its sound is not synced to picture for want of a hand-over. It is told
    // once, also across restarts of zib. Written only when set, so other
    // entries stay as older versions wrote them; older versions skip the key.
    bool ton_hinweis = false;

    // `backups`, else [dest_b] for an old entry, else nothing.
    std::vector<std::string> alle_backups() const;
    // The status for people; a failed card's error in the words its tile
    // said it in (see ausfall::in_worten), the stored text being the
    // system's.
    std::string status_text() const;
    // Verified, and every copy read back from its disk.
    bool bewiesen() const { return status.art == Status::Verifiziert && ueber_cache.empty(); }
    Entry clone() const { return *this; }
    // The record of this card folder, if the entry has one.
    Ablage* ablage(std::string_view ordner);
    // Whether both are versions of one job's entry.
    bool selber_lauf(const Entry& other) const;
    bool operator==(const Entry&) const = default;
};

struct Log {
    std::vector<Entry> entries;

    // Reads log.json; missing or unreadable gives an empty log. Running
    // entries become the interruption error; the file is not touched.
    static Log load(const std::filesystem::path& pfad);
    // Writes the whole log. Failures leave the old file and are not
    // reported to the caller, who holds the card-log lock.
    void save(const std::filesystem::path& pfad) const;
    // The same with a test's fault point in the save.
    void save(const std::filesystem::path& pfad, const json_strikt::Speicherhaken& haken) const;
    // Copies of the entries of exactly this production, in log order.
    std::vector<Entry> for_production(std::string_view name) const;

    bool operator==(const Log&) const = default;
};

// A new, random identity for a job's entry.
std::string neuer_lauf();

json_strikt::Wert to_json(const Status& status);
json_strikt::Wert to_json(const Entry& entry);
json_strikt::Wert to_json(const Log& log);
// Throw json_strikt::Fehler when the value is not the record.
Status status_from_json(const json_strikt::Dokument& doc, const json_strikt::Wert& wert);
Entry entry_from_json(const json_strikt::Dokument& doc, const json_strikt::Wert& wert);
Log log_from_json(const json_strikt::Dokument& doc, const json_strikt::Wert& wert);

}  // namespace zib::log
