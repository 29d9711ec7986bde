#pragma once
// Folder templates: how card folders are named below each destination.
// "{name}/{name}_Card {card}" makes one folder per operator or camera and in
// it one folder per card.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zib::ordner {

// Whose names fill `{name}`: the operators' or the cameras'.
enum class Namen : std::uint8_t { bediener, kamera };

// The values that fill a template. Empty texts are allowed.
struct Werte {
    std::string name;
    std::string project;
    std::string date;
    std::string model;
    std::string serial;
    std::uint32_t card = 0;
    // The folders above the card's own where they are not the template's
    // (see eigener_weg); the template's when not given.
    std::optional<std::filesystem::path> oben;
};

// Unicode white space (the White_Space property) removed from both ends.
// Bytes that are not valid UTF-8 are never trimmed.
std::string_view trim(std::string_view text);

// Every control character (U+0000 to U+001F, U+007F to U+009F) becomes "-".
// Bytes that are not valid UTF-8 stay as they are.
std::string ohne_steuerzeichen(std::string_view text);

// "/", "\", ":", "*", "?", '"', "<", ">", "|" and every control character
// each become "-".
std::string sauber(std::string_view text);

// An operator's or camera's name as zib says it and files it: trimmed, and
// every control character as "-", as a folder name has it. Empty when a
// folder name would keep nothing of it (white space, control characters,
// dots, dashes and underscores only): that is no name to count cards under.
std::string bedienername(std::string_view eingabe);

// A folder name the ASC MHL tools would take for a history folder, "ascmhl"
// in any case (a drive may not tell cases apart), with a "-" after it; any
// other name as it is. No card folder zib makes is named so.
std::string nicht_ascmhl(std::string name);

// The longest name a file system gives one file or folder, in bytes.
inline constexpr std::size_t laengster_name = 255;

// How every name zib makes is made to fit: `name` as it is when it and `rest`
// bytes besides it (a prefix, a number, an extension) fit in laengster_name
// bytes; otherwise its start, cut where a character starts, followed by "-"
// and 16 hex digits of a hash of the whole name, so two names cut alike
// still differ.
std::string kuerzen(std::string_view name, std::size_t rest = 0);

// The name of a document zib writes for a production's card or sync:
// "{production} – {wer}" with both names cleaned by sauber, so they stay in
// the document's folder, shortened by kuerzen so that `ende` (the card, the
// extension) follows whole.
std::string dokumentname(std::string_view produktion, std::string_view wer, std::string_view ende);

// A folder's name as part of a file name that has `rest` bytes besides it
// (the certificate, the checksum lists, the ASC MHL generations beside or in
// a card folder). The name as it is when it holds no control character and
// the whole fits in laengster_name bytes; otherwise its start, with control
// characters cleaned and cut where a character starts, followed by "-" and
// 16 hex digits of a hash of the whole name, so two names never share one.
std::string im_dateinamen(std::string_view name, std::size_t rest);

// The first of name, "name 2", "name 3", ... (`zaehler` 1, 2, 3, ...), each
// made to fit by kuerzen with its number kept whole.
std::string nummeriert(std::string_view name, unsigned long zaehler);

// The folders above a card's own (`oben`, relative to the project folder)
// with each one that `fremde_karte` says is another card's card folder, the
// outermost first, in place of which the first of "name 2", "name 3", ...
// that is none: a card folder is never made inside another. The answer
// depends on nothing but what `fremde_karte` says, so every card of one name
// gets the same folders for as long as that stays.
std::filesystem::path eigener_weg(const std::filesystem::path& oben,
                                  const std::function<bool(const std::filesystem::path&)>& fremde_karte);

// The template split at "/", parts that are empty or blank dropped, the
// others kept untrimmed.
std::vector<std::string> teile(std::string_view vorlage);

// Nothing when the template is usable, else the first problem as a sentence.
std::optional<std::string> pruefen(std::string_view vorlage);

// One template part with its blocks filled in, cleaned and with white space,
// "_", "-" and "." trimmed from its ends. May be empty.
std::string fuellen(std::string_view teil, const Werte& werte, std::string_view card_text);

// The card folder relative to a destination root, one component per part
// (those above the last `werte.oben` when given);
// a part that fills to nothing becomes "-", one that fills to "ascmhl" gets
// nicht_ascmhl's "-". A part too long for a folder name with the longest card
// number gets its values shortened alike by kuerzen, as far as that number
// needs, so the template's own text and the card number stay and every card
// of one name has the same name around its number. Assumes pruefen passed.
std::filesystem::path ordner(std::string_view vorlage, const Werte& werte);

// The highest card number already used where the next card folder for these
// values would be created below `wurzel` (in `werte.oben` when given), found
// in names made whole or shortened; 0 when there is none.
std::uint32_t hoechste_nummer(std::string_view vorlage, const Werte& werte, const std::filesystem::path& wurzel);

}  // namespace zib::ordner
