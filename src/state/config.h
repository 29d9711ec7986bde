#pragma once
// The settings with every saved project, kept in config.json, and the record
// operations for switching projects and remembering the drives of each
// destination.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "offload/ordner.h"
#include "offload/pruefsumme.h"
#include "state/json_strikt.h"

namespace zib::config {

// "{name}/{name}_Card {card}".
std::string standard_ordner();

// How card folders are named and cards numbered: per operator or per camera.
struct Benennung {
    enum Art : std::uint8_t { Operator, Camera };
    Art art = Operator;

    constexpr Benennung() = default;
    constexpr Benennung(Art a) : art(a) {}
    friend constexpr bool operator==(Benennung, Benennung) = default;
    // Whose names the card folders carry.
    constexpr operator ordner::Namen() const { return art == Camera ? ordner::Namen::kamera : ordner::Namen::bediener; }

    // "operator" or "camera".
    std::string_view wort() const;
    // The argument `benennung` of a command: the word, or {"word": null}.
    static std::expected<Benennung, std::string> from_command(const nlohmann::json& wert);
};

// One saved project.
struct Projekt {
    std::string name;
    std::filesystem::path dest_a;
    std::vector<std::filesystem::path> backups;
    Benennung benennung;
    std::string ordner = standard_ordner();
    std::string angelegt;
    std::map<std::string, std::string> kennungen;  // destination path as text -> volume identity
    std::string notiz;

    // The argument `projekt` of the create command. Refuses a name that
    // cannot be a folder name (produktion_fehler).
    static std::expected<Projekt, std::string> deserialize(const nlohmann::json& wert);

    bool operator==(const Projekt&) const = default;
};

// The current volume identity of the volume holding a path, if it can be read.
using Kennung = std::function<std::optional<std::string>(const std::filesystem::path&)>;

// What validating the settings asks of the system: the mounted volumes and
// the identity of the volume that holds a path. `echt` asks the machine;
// tests give volumes below roots of their own. An empty function knows
// nothing (no volumes, no identity).
struct Laufwerke {
    std::function<std::vector<std::filesystem::path>()> alle;
    Kennung kennung;

    static Laufwerke echt();
};

struct Config {
    std::string production;
    std::filesystem::path dest_a;
    std::vector<std::filesystem::path> backups;
    std::filesystem::path dest_b;  // the former single backup: read and migrated, never written
    bool final_cut = false;
    bool sync = true;
    bool notifications = false;
    bool schnitt_xml = false;
    bool ton_sync = true;
    bool frameio = false;
    bool auswerfen = false;
    bool sha256 = false;  // former SHA-256 switch, moved into pruefsummen on load
    std::vector<pruefsumme::Algo> pruefsummen;
    bool companion = false;
    Benennung benennung;
    std::vector<Projekt> projekte;
    std::string ordner = standard_ordner();
    std::map<std::string, std::string> kennungen;
    std::filesystem::path bericht_logo;
    std::string bericht_notiz;

    // The largest config.json that is read: a project takes well under 1 KB,
    // so thousands of them stay far below it.
    static constexpr std::uint64_t max_groesse = 16ull * 1024 * 1024;

    // Reads config.json, migrates old keys and stores the current project.
    // Never fails: missing or unreadable gives the defaults, and the file is
    // left as it is.
    static Config load(const std::filesystem::path& pfad);
    // Writes config.json; failures leave the old file and are not reported
    // to the caller.
    void save(const std::filesystem::path& pfad) const;
    // The same with a test's fault point in the save.
    void save(const std::filesystem::path& pfad, const json_strikt::Speicherhaken& haken) const;
    Config clone() const { return *this; }

    // The argument `cfg` of the settings command, without migrations.
    static std::expected<Config, std::string> from_command(const nlohmann::json& wert);

    // Stores the current project settings into `projekte` under the trimmed
    // production name; nothing when that is blank.
    void projekt_merken();
    // Makes `projekt` the current project (the open one is stored first).
    void projekt_laden(const Projekt& projekt);
    // Relearns the volume identity of every destination. With `neu` every
    // destination is asked; without, only those that have none remembered.
    void kennungen_merken(bool neu, const Kennung& kennung);

    // The project folder on the main drive: dest_a joined with the trimmed
    // production name.
    std::filesystem::path root_a() const;
    // The project folders on the backup drives, in the order of `backups`.
    std::vector<std::filesystem::path> roots_b() const;
    // The extra checksums in declaration order without repeats.
    std::vector<pruefsumme::Algo> weitere() const;

    // Whether the destinations can take a card: nothing when they can, else
    // the first problem as a sentence for the user. Reads the record and
    // the file system only; takes no lock.
    std::optional<std::string> validate() const;
    std::optional<std::string> validate(const Laufwerke& laufwerke) const;
    // The destinations, in order, whose remembered volume identity and
    // current one are both known and differ: another drive now sits where
    // the project's drive was.
    std::vector<std::filesystem::path> fremde_platten() const;
    std::vector<std::filesystem::path> fremde_platten(const Kennung& kennung) const;
    // The destinations, in order, whose drive is not there: an identity is
    // remembered for them, and the folder now lies on no file system with an
    // identity, or on the system's own (the root's or the home folder's):
    // the empty folder an unmounted drive leaves behind. Nothing is ever
    // written there.
    std::vector<std::filesystem::path> nicht_verbunden() const;
    std::vector<std::filesystem::path> nicht_verbunden(const Kennung& kennung) const;

    bool operator==(const Config&) const = default;
};

// Nothing when `name` can be a production's name, else why not. The trimmed
// name becomes a folder below every destination, so it must be one folder
// name: not "." or "..", no "/" and no NUL.
std::optional<std::string> produktion_fehler(std::string_view name);

// The 19 keys in file order (no dest_b). The page state sends the same
// object in compact form.
json_strikt::Wert to_json(const Config& config);
json_strikt::Wert to_json(const Projekt& projekt);
// Throw json_strikt::Fehler when the value is not the record.
Config config_from_json(const json_strikt::Dokument& doc, const json_strikt::Wert& wert);
Projekt projekt_from_json(const json_strikt::Dokument& doc, const json_strikt::Wert& wert);
Benennung benennung_from_json(const json_strikt::Dokument& doc, const json_strikt::Wert& wert);

}  // namespace zib::config
