#pragma once
// zib's own updater. Whoever controls what it installs controls the
// computer, so it fails closed: an update is offered only when the manifest
// names a newer version, and installed only when its archive is signed with
// the key this zib was built with and holds a newer version itself - the
// manifest is not signed and decides nothing on its own. The archive is
// checked before a byte of it is unpacked, unpacked beside the installed
// folder and swapped in with one rename, so the installed zib is at every
// moment one whole version.
//
// The manifest, "/update/latest.json" on the service host:
//   {"version": "0.58.0", "notes": "..." or null,
//    "platforms": {"linux-x86_64": {"url": "https://...tar.gz",
//                                   "signature": "<the .minisig file's text>"}}}
// The archive (tar, gzip or xz) holds the installed folder's contents: the
// program "zib", "VERSION" with its version, and its resources.
#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/entpacken.h"
#include "platform/installation.h"
#include "state/dienste.h"

namespace zib::update {

inline constexpr std::string_view manifest_pfad = "/update/latest.json";

// The platform's key in the manifest.
#if defined(__x86_64__)
inline constexpr std::string_view plattform = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view plattform = "linux-aarch64";
#else
inline constexpr std::string_view plattform = "linux-unknown";
#endif

// The file that marks an installed zib and names its version; the program
// beside it.
inline constexpr std::string_view versionsdatei = "VERSION";
inline constexpr std::string_view programmdatei = "zib";

// The sentences the page shows as they are.
inline constexpr std::string_view text_aktuell = "zib is up to date";
inline constexpr std::string_view text_karte = "A card is being saved – install the update when it's done.";
inline constexpr std::string_view text_naechster_start = "Update installed – it starts the next time you open zib.";
inline constexpr std::string_view text_quelle =
    "This zib was built from source and runs from its build folder – update it with git (git pull, then make "
    "build).";
inline constexpr std::string_view text_ohne_schluessel =
    "This zib was built without an update key, so it installs no updates.";

// "major.minor.patch", each a number.
struct Version {
    std::uint32_t major = 0, minor = 0, patch = 0;
    auto operator<=>(const Version&) const = default;
};
std::optional<Version> version_lesen(std::string_view text);

struct Angebot {
    std::string version;
    std::optional<std::string> notes;
    std::string url;
    std::string signatur;
};

struct Grenzen {
    std::chrono::milliseconds manifest_zeit{std::chrono::seconds(30)};
    std::chrono::milliseconds download_zeit{std::chrono::minutes(30)};
    std::uint64_t archiv = 256ull << 20;
    platform::Entpackgrenzen entpacken;
};

// Fetches the manifest and compares its version with `laufend`: nothing
// when it is not newer. An empty update key offers nothing and asks no one.
std::expected<std::optional<Angebot>, std::string> pruefen(const dienste::Adressen& adressen,
                                                           std::string_view laufend, const Grenzen& grenzen = {});

// The answer of `update_pruefen`: null, or {notes, version}.
std::expected<nlohmann::ordered_json, std::string> update_pruefen(const dienste::Adressen& adressen,
                                                                  std::string_view laufend);

// The folder of the installed zib that runs as `programm`: the program's
// own folder when it holds the version file. A program without it was
// built from source.
std::expected<std::filesystem::path, std::string> installation(const std::filesystem::path& programm);

// Downloads the offered archive, checks its signature, unpacks it beside
// `ordner` and swaps it in. The version inside must equal the offered one
// and be newer than `laufend` and than the installed folder's. Answers the
// new program's path; on any failure `ordner` is as it was.
std::expected<std::filesystem::path, std::string> installieren(const dienste::Adressen& adressen,
                                                               const Angebot& angebot,
                                                               const std::filesystem::path& ordner,
                                                               std::string_view laufend,
                                                               const Grenzen& grenzen = {});

// What `update_installieren` needs of the running program.
struct Umgebung {
    std::string laufend = ZIB_VERSION;
    // The running program's file, or why it cannot be told.
    std::function<std::expected<std::filesystem::path, platform::ProgrammFehler>()> programm;
    // Whether a card or added folder is being worked on.
    std::function<bool()> karte_in_arbeit;
    // Runs the new program in place of this one; returns only on failure,
    // with the reason.
    std::function<std::string(const std::filesystem::path&)> neu_starten;
    Grenzen grenzen;
};

// The command `update_installieren`: never while a card is saved; after
// the install a restart into the new version, unless a card started in the
// meantime. Answers only when it does not restart.
std::expected<void, std::string> update_installieren(const dienste::Adressen& adressen, const Umgebung& umgebung);

}  // namespace zib::update
