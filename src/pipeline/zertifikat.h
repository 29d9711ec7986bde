#pragma once
// The proof written beside every card folder once its ASC MHL history is in
// place: the offload certificate "<folder> certificate.html", a page a person
// can read, print or save as PDF, and one checksum list "<folder>.<algo>" per
// chosen algorithm in the "hash  path" form md5sum, sha1sum, xxhsum and the
// like check with -c from the card folder's parent folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "offload/eintrag.h"
#include "offload/mhl.h"
#include "offload/pruefsumme.h"
#include "state/config.h"
#include "state/log.h"

namespace zib::zertifikat {

// "&" "<" ">" and the double quote as HTML entities; nothing else changes.
std::string esc(std::string_view text);

// The card folder's name as it appears in the file names and list lines: its
// last component, invalid UTF-8 replaced; none when the path ends in the root
// or in "..".
std::optional<std::string> ordnername(const std::filesystem::path& kartenordner);

// The certificate page. `dateien` is the copy's file list in copy order;
// files inside a nested ascmhl folder are left out here. `ueber_cache` holds
// one sentence per drive whose copy was read back through the system's cache
// rather than from its disk; the page then says so instead of claiming it.
// Touches no file.
std::string html(const log::Entry& entry, config::Benennung benennung,
                 const std::vector<mhl::Eintrag>& dateien, std::string_view generation,
                 std::string_view generation_c4, std::string_view version,
                 const std::vector<std::string>& ueber_cache = {});

// The checksum list of one algorithm, one "<hash>  <name>/<path>\n" per file
// (nested ascmhl folders left out); none when some file has no value of that
// algorithm, because it was not chosen for this card. Names are written as
// bytes, as the checking tools read them; a name with "\", a line feed or a
// carriage return gets the form GNU md5sum writes and reads (the line starts
// with "\", and those three are written "\\", "\n", "\r"). xxhsum reads
// no such form: its lists (XXH32, XXH64, XXH128) keep "\" and carriage
// returns as they are and have no line for a name with a line feed.
std::optional<std::string> pruefliste(const std::vector<mhl::Eintrag>& dateien,
                                      pruefsumme::Algo algo, std::string_view name);

// Whether a list of this algorithm has a line for the path.
bool zeile_moeglich(pruefsumme::Algo algo, std::string_view pfad);

// Per algorithm of the card's lists, the paths its list has no line for.
std::vector<std::pair<pruefsumme::Algo, std::vector<std::string>>> ohne_zeile(
    const std::vector<mhl::Eintrag>& dateien);

// The files `schreiben` puts beside a card folder whose files carry these
// algorithms: the certificate, then the checksum list of each.
std::vector<std::filesystem::path> dateien_daneben(const std::filesystem::path& kartenordner,
                                                   const std::vector<pruefsumme::Algo>& algos);

// Writes the certificate, then every checksum list, beside one card folder.
// Their names carry the folder's name as ordner::im_dateinamen gives it, so
// each fits in one file name; the lines name the folder as it is.
// Each file appears under its name complete or not at all. Returns the
// card's problem text "<folder name>: <system message> (os error N)" for the
// first file that could not be written (the lists are then not tried), or
// none when everything was written. Never throws on I/O errors.
std::optional<std::string> schreiben(const std::filesystem::path& kartenordner, const log::Entry& entry,
                                     config::Benennung benennung,
                                     const std::vector<mhl::Eintrag>& dateien,
                                     const mhl::Generation& generation, std::string_view version,
                                     const std::vector<std::string>& ueber_cache = {});

}  // namespace zib::zertifikat
