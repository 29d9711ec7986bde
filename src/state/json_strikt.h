#pragma once
// zib's own JSON files: read strictly, written byte for byte the same way,
// saved so that a crash or a power cut never leaves a half-written file and
// a file that could not be read is never overwritten unseen.
//
// Strict reading: a known key given twice in a record, a value of the wrong
// type or out of range, or anything but white space after the document makes
// the whole document unreadable; keys a record does not know are skipped;
// records may also be given as an array of their values in field order.
// Within a plain map a key given twice keeps its last value.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>


namespace zib::json_strikt {

// Keys keep the order in which they were put in, so records come out in
// their field order.
using Wert = nlohmann::ordered_json;

// What a reader found wrong; the document as a whole is unreadable.
class Fehler : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A parsed document together with the keys that were given more than once,
// per object. The parser keeps the last value of such a key; records refuse
// it, maps accept it.
struct Dokument {
    Dokument() = default;
    Dokument(Dokument&&) = default;
    Dokument& operator=(Dokument&&) = default;
    // A copy would hold new objects, which the notes below do not name. The
    // tree must not be changed either: containers could move.
    Dokument(const Dokument&) = delete;
    Dokument& operator=(const Dokument&) = delete;

    Wert wert;
    std::unordered_map<const Wert::object_t*, std::vector<std::string>> doppelt;

    bool doppelt_in(const Wert& objekt, std::string_view key) const;
};

// The deepest nesting a document may have. zib's own files nest six levels
// at most and the page's messages not many more; a damaged or hostile text
// nested thousands of levels deep would use up the stack of everything that
// walks the tree.
inline constexpr std::size_t max_tiefe = 64;

// Parses one JSON document: UTF-8, no byte-order mark, nothing but white
// space around the value, nested at most max_tiefe levels.
std::expected<Dokument, std::string> parsen(std::string_view text);

// A JSON text from outside (the page's messages, a tool's output) as a plain
// value, read within the same bounds as every document: keys sorted, a key
// given twice keeps its last value.
std::expected<nlohmann::json, std::string> als_json(std::string_view text);

// A document from a value that was already parsed elsewhere (a command's
// arguments); it has no repeated keys to report.
Dokument aus_wert(const nlohmann::json& wert);

struct Feld {
    std::string_view name;
    bool pflicht = false;
};

// The values of a record's fields, one per field, nullptr where a field is
// not given. `was` names the record in complaints.
std::vector<const Wert*> felder(const Dokument& doc, const Wert& wert, std::span<const Feld> liste,
                                std::string_view was);

// "invalid type: <kind>, expected <was>": the sentence for a value of the
// wrong type.
std::string erwartet(const Wert& wert, std::string_view was);

// Typed values; each throws Fehler on a wrong type or a number out of range.
std::string text(const Wert& wert);
bool flag(const Wert& wert);
std::uint32_t u32(const Wert& wert);
std::uint64_t u64(const Wert& wert);
double f64(const Wert& wert);
std::vector<std::string> texte(const Wert& wert);
// Maps: a key given twice keeps its last value.
std::map<std::string, std::string> text_map(const Wert& wert);
std::map<std::string, std::uint32_t> u32_map(const Wert& wert);

// How a value is named in a complaint ("string \"x\"", "integer `-1`", ...).
std::string art(const Wert& wert);

// The elements of an array, each read by `lesen`.
template <class F>
auto liste(const Wert& wert, F&& lesen) -> std::vector<decltype(lesen(wert))> {
    if (!wert.is_array()) throw Fehler("invalid type: " + art(wert) + ", expected a sequence");
    std::vector<decltype(lesen(wert))> out;
    out.reserve(wert.size());
    for (const auto& w : wert) out.push_back(lesen(w));
    return out;
}

// Bytes as a JSON string: sequences that are not UTF-8 become U+FFFD, so a
// file name from a card never makes a save fail.
std::string text_fuer_json(std::string_view bytes);
std::string pfad_fuer_json(const std::filesystem::path& pfad);

// Two spaces per level, one member per line, "[]" and "{}" for empty
// containers, non-ASCII as UTF-8, no line break after the last brace.
// Never throws.
std::string schreiben(const Wert& wert);

// Reads the state file at `pfad` and hands the document to `lesen`, which
// throws Fehler when the document is not the record it expects. Returns
// whether the state was read: false when the file is missing or unreadable.
// An unreadable file (it exists, but is no regular file, is larger than
// `max_groesse` bytes, cannot be read, is not UTF-8 or not the record) is left
// as it is and remembered, so that the first save sets it aside instead of
// replacing it.
bool laden(const std::filesystem::path& pfad, std::uint64_t max_groesse, const std::function<void(const Dokument&)>& lesen);

// The temporary file a save writes first: the path with "json.tmp" as its
// extension (config.json becomes config.json.tmp).
std::filesystem::path tmp_pfad(const std::filesystem::path& pfad);

// Saves `inhalt` as the state file at `pfad`: writes the temporary file,
// flushes it to the medium, renames it over `pfad` and flushes the folder.
// One save at a time per file. An unreadable file found by `laden` is
// kept as "<name>.unreadable-<local time>" (with one line on standard
// error) once the temporary file is written and before it takes its place,
// and stays under its own name until then; when that fails the save does
// not happen. On failure the old file stays,
// and the reason is returned and written to standard error. The new file is
// created with `modus` (less the umask), and never wider than the one it
// replaces; files holding secrets pass 0600.
// A point where tests end a save the way a kill would. Empty in the program.
struct Speicherhaken {
    // Once the temporary file is complete and an unreadable file is kept
    // aside, just before the new file takes its place.
    std::function<void(const std::filesystem::path& pfad)> vor_umbenennen;
};
std::expected<void, std::string> speichern(const std::filesystem::path& pfad, std::string_view inhalt, unsigned modus = 0644,
                                           const Speicherhaken& haken = {});

}  // namespace zib::json_strikt
