#pragma once
// The ASC MHL (Media Hash List 2.0) history of a card folder: a folder
// "ascmhl" with one generation file per offload or re-check, and the chain
// file "ascmhl_chain.xml" naming every generation with the C4 id of its bytes.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "offload/eintrag.h"
#include "offload/mhl_grund.h"
#include "offload/pruefsumme.h"

namespace zib::mhl {

inline constexpr std::string_view kette_datei = "ascmhl_chain.xml";

// A chain that lists no generation yet.
inline constexpr std::string_view leere_kette =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n"
    "</ascmhldirectory>\n";

// ---- writing -------------------------------------------------------------

// "&" "<" ">" and the double quote as entities; the apostrophe stays. Tab,
// line feed and carriage return become character references, so they read
// back exactly in text and attributes alike (an XML reader turns a raw CR
// into a line feed, and raw tabs and line feeds in attributes into blanks).
std::string esc(std::string_view text);

// Whether a name can be written into a generation so that every reader gets
// exactly these bytes back: valid UTF-8 holding only characters XML 1.0
// allows. Names that fail this are left out of a generation, never written
// approximately.
bool traegt(std::string_view name);

// A name as text for the user: invalid UTF-8 and control characters become
// U+FFFD, so a message stays one readable line.
std::string lesbar(std::string_view name);

// RFC 3339 in UTC, whole seconds, offset "+00:00": 2025-03-07T14:05:09+00:00.
std::string datum_text(Zeit t);

// "{:04}_{}_{}Z.mhl": sequence number, the card folder's last name (lossy
// UTF-8, empty when it has none) and the UTC time as %Y-%m-%d_%H%M%S. The
// name is shortened and cleaned of control characters as
// ordner::im_dateinamen does, so the file name fits and other tools read it.
std::string dateiname(std::uint64_t nr, const std::filesystem::path& kartenordner, Zeit datum);

// The action word ("original", "verified") of one entry.
using Aktion = std::function<std::string(const Eintrag&)>;

// A generation of a history further down the tree, which a generation above
// names so that the histories stay one: its path relative to the folder of
// the generation that refers to it, and the C4 id of its bytes.
struct Verweis {
    std::string pfad;
    std::string c4;

    bool operator==(const Verweis&) const = default;
};

// The whole text of one generation. Touches no file. Entries whose path the
// format cannot carry (`traegt`) are left out; the caller tells the user.
std::string hashlist_mit(const std::vector<Eintrag>& eintraege, Zeit datum, std::string_view host,
                         std::string_view version, std::string_view prozess, const Aktion& aktion,
                         const std::vector<Verweis>& verweise = {});
// Every entry "original".
std::string hashlist(const std::vector<Eintrag>& eintraege, Zeit datum, std::string_view host,
                     std::string_view version, std::string_view prozess);

// Generation file name and the C4 id of its bytes.
using Generation = std::pair<std::string, std::string>;

// Writes the next generation into kartenordner/ascmhl and lists it in the
// chain. Errors are the system's text without a path; the caller names the
// card folder. Writers of one card folder (this, verifiziert_anhaengen and
// erste_generation, on any thread) take turns, so each generation gets a
// number of its own and the chain loses none.
std::expected<Generation, std::string> anhaengen(const std::filesystem::path& kartenordner,
                                                 const std::vector<Eintrag>& eintraege, Zeit datum,
                                                 std::string_view host, std::string_view version,
                                                 std::string_view prozess, const Aktion& aktion,
                                                 const std::vector<Verweis>& verweise = {});

// A re-check's generation: process "in-place", every entry "verified".
std::expected<std::string, std::string> verifiziert_anhaengen(const std::filesystem::path& kartenordner,
                                                              const std::vector<Eintrag>& eintraege,
                                                              Zeit datum, std::string_view host,
                                                              std::string_view version,
                                                              const std::vector<Verweis>& verweise = {});

// A history that starts with this offload: generation 0001 (process
// "transfer", every entry "original") and a new chain that lists only it,
// replacing any chain file there.
std::expected<Generation, std::string> erste_generation(const std::filesystem::path& kartenordner,
                                                        const std::vector<Eintrag>& eintraege,
                                                        Zeit datum, std::string_view host,
                                                        std::string_view version,
                                                        const std::vector<Verweis>& verweise = {});

// Copies the source's history (every regular, not hidden file of
// quelle/ascmhl) into the folder `ziel`, each file through a temporary name
// and read back from the medium. The ascmhl folder is opened without
// following a link, and no file in it is reached through one: a link there
// could carry any readable file of this computer onto the drives. The error
// is "<path>: <system message>", the listing's system message, or "ASC MHL
// history mismatch: <path>".
std::optional<std::string> historie_kopieren(const std::filesystem::path& quelle, const std::filesystem::path& ziel);

// ---- reading -------------------------------------------------------------

// One hash block read back from a generation.
struct Gelesen {
    std::string path;
    // In the order c4, md5, sha1, xxh128, xxh3, xxh64; other kinds are not read.
    std::vector<std::pair<std::string, std::string>> hashes;
    std::uint64_t size = 0;  // 0 when missing or not a decimal number
    Zeit modified{};         // the epoch when missing or not RFC 3339

    bool operator==(const Gelesen&) const = default;
};

// Decodes every XML character reference (decimal and hex) and the five
// predefined entities in one pass from the left, so "&amp;lt;" becomes
// "&lt;". What is not a valid reference stays as it is.
std::string unesc(std::string_view text);

// The entries of folder/ascmhl whose extension is exactly "mhl", sorted by
// name bytes. Never fails: what cannot be listed gives nothing, and an
// ascmhl that is a symbolic link is no history.
std::vector<std::filesystem::path> generationen(const std::filesystem::path& folder);

// Whether the folder's history stands whole: it has a generation, and its
// chain names every generation with the C4 id of its bytes. Such a history
// was finished, and is added to; any other was cut off while written.
bool kette_ganz(const std::filesystem::path& kartenordner);

// The blocks of the folder's first generation.
std::expected<std::vector<Gelesen>, std::string> lesen_alle(const std::filesystem::path& folder);

// The hash blocks of one generation's text, in file order. A small tolerant
// scanner, not an XML parser: it never rejects a file. The path is taken as
// written, blanks at either end included: they are part of the name.
// Without `gescheiterte`, a value another tool marked as having failed its
// check (action="failed") is left out: it is not the file's.
std::vector<Gelesen> bloecke(std::string_view text, bool gescheiterte = true);

// An xxh3 value of a hash list: hexadecimal, a leading "+" allowed. The
// error says what is wrong with the text.
std::expected<std::uint64_t, std::string> xxh3_zahl(std::string_view text);

// A file that comes from outside, read whole: a regular file (no link, no
// FIFO, no device) of at most max_dateigroesse bytes. The error names the path.
std::expected<std::string, std::string> datei_lesen(const std::filesystem::path& path);

}  // namespace zib::mhl
