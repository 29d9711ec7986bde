#pragma once
// The ASC MHL histories of a folder tree, each read once and held compactly.
// A history is one ascmhl folder with all its generations, merged: every
// file any generation lists, with the first size and date it was listed
// with and, for each kind of hash, the first value that did not fail. A tree
// may hold histories inside histories (a folder of cards, each with its own);
// every file belongs to the nearest one.
//
// A history is read chunk by chunk and kept as one block of text plus a
// small fixed record per file, so a generation of the largest accepted size
// never takes more than a small multiple of its own size in memory.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "offload/mhl.h"
#include "offload/pruefsumme.h"

namespace zib::mhl {

// The kinds of hash ASC MHL names, in the schema's order. zib computes all
// of them.
enum class Sorte : std::uint8_t { c4, md5, sha1, xxh128, xxh3, xxh64 };
inline constexpr Sorte alle_sorten[] = {Sorte::c4,     Sorte::md5,  Sorte::sha1,
                                        Sorte::xxh128, Sorte::xxh3, Sorte::xxh64};
// The order a check prefers them in: XXH3-64 first, which every copy and
// read-back computes anyway, then the strongest.
inline constexpr Sorte vorrang[] = {Sorte::xxh3,  Sorte::c4,     Sorte::sha1,
                                    Sorte::md5,   Sorte::xxh128, Sorte::xxh64};

// "c4", "md5", ... as the elements are named.
std::string_view sorte_name(Sorte s);
// "C4", "MD5", "SHA-1", "XXH128", "XXH3", "XXH64" as shown to people.
std::string_view sorte_anzeige(Sorte s);
// The checksum that computes the kind; none for XXH3-64, which every copy
// computes.
std::optional<pruefsumme::Algo> sorte_algo(Sorte s);

class Historie {
public:
    // Reads every generation of folder/ascmhl, in name order. The folder is
    // opened without following a link and the files through it. Errors: "no
    // ASC MHL file", a generation that cannot be read ("<path>: ..."), one
    // that is not UTF-8 ("<path>: not valid UTF-8 text") and an xxh3 value
    // that is no number ("<path>: <why>"); where memory runs out, a sentence
    // that says so.
    static std::expected<Historie, std::string> lesen(const std::filesystem::path& folder);

    // Listed files, in the order they were first listed.
    std::size_t size() const { return saetze_.size(); }
    std::string_view pfad(std::size_t i) const;
    std::uint64_t groesse(std::size_t i) const { return saetze_[i].groesse; }
    Zeit geaendert(std::size_t i) const;
    // The recorded value of a kind: XXH3-64 as 16 lower-case hex digits, the
    // other hex kinds in lower case, C4 as written.
    std::optional<std::string_view> wert(std::size_t i, Sorte s) const;
    // The first kind in `vorrang` the file has a value of.
    std::optional<Sorte> beste_sorte(std::size_t i) const;
    std::optional<std::size_t> finden(std::string_view pfad) const;

    // The folders its generations list (directory hashes), without the
    // trailing "/".
    const std::vector<std::string>& ordner() const { return ordner_; }
    // The first generation file, to name the history in messages.
    const std::filesystem::path& erste_generation() const { return erste_; }

private:
    static std::expected<Historie, std::string> lesen_intern(const std::filesystem::path& folder);

    struct Satz {
        std::uint64_t groesse;
        std::int64_t geaendert;   // nanoseconds since the epoch
        std::uint32_t pfad;       // in text_
        std::uint32_t pfad_laenge;
        std::uint32_t werte;      // in text_: per value its kind, its length, its bytes
        std::uint16_t werte_laenge;
        std::uint8_t sorten;      // one bit per kind that has a value
    };

    std::optional<std::string> block(std::string_view text, bool ordner);
    std::optional<std::string> wert_dazu(std::size_t i, Sorte s, std::string_view wert);
    std::optional<std::uint32_t> ablegen(std::string_view bytes);
    void index_eintragen(std::uint32_t i);

    std::string text_;
    std::vector<Satz> saetze_;
    std::vector<std::uint32_t> index_;  // open addressing; 0 is empty, else record + 1
    std::vector<std::string> ordner_;
    std::filesystem::path erste_;
};

// One history of a tree: its folder relative to the tree's root (bytes, "/"
// between components, empty for the root itself) and what it lists.
struct Zweig {
    std::string wurzel;
    Historie historie;
};

class Baum {
public:
    Baum() = default;
    explicit Baum(std::vector<Zweig> zweige);

    const std::vector<Zweig>& zweige() const { return zweige_; }
    bool empty() const { return zweige_.empty(); }
    // The history whose folder is `wurzel`.
    std::optional<std::size_t> finden(std::string_view wurzel) const;
    // The nearest history that lists `rel` (relative to the tree's root), and
    // the file's place in it.
    std::optional<std::pair<std::size_t, std::size_t>> zustaendig(std::string_view rel) const;
    // The deepest history whose folder holds `rel`: where a new record of
    // the file belongs.
    std::optional<std::size_t> heimat(std::string_view rel) const;
    // The history a history lies directly inside of.
    std::optional<std::size_t> eltern(std::size_t zweig) const;
    // Whether `rel` lies inside one of the histories' own ascmhl folders.
    bool eigene_datei(std::string_view rel) const;
    // `rel` relative to a history's folder (rel must lie in it).
    std::string_view unter(std::size_t zweig, std::string_view rel) const;
    // `pfad` of a history joined to its folder: relative to the tree's root.
    std::string voll(std::size_t zweig, std::string_view pfad) const;

private:
    std::vector<Zweig> zweige_;
};

// The folders of the tree of `ordner` that hold a history, a folder before
// the ones inside it: ordner itself (unless `ohne_eigene`) and the folders
// below, found without following links and without entering hidden folders
// or ascmhl folders. Nothing is read but their listings.
std::vector<std::filesystem::path> historien(const std::filesystem::path& ordner, bool ohne_eigene = false);

// Every history in the tree of `ordner`, as `historien` finds them, each
// read. The error is the first history's that cannot be read.
std::expected<Baum, std::string> baum_lesen(const std::filesystem::path& ordner, bool ohne_eigene = false);

}  // namespace zib::mhl
