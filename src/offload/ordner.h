#pragma once
// Folder templates: how card folders are named below each destination.
// "{name}/{name}_Card {card}" makes one folder per operator or camera and in
// it one folder per card.
#include <cstdint>
#include <filesystem>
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
};

// Unicode white space (the White_Space property) removed from both ends.
// Bytes that are not valid UTF-8 are never trimmed.
std::string_view trim(std::string_view text);

// "/", "\", ":", "*", "?", '"', "<", ">" and "|" each become "-".
std::string sauber(std::string_view text);

// The template split at "/", parts that are empty or blank dropped, the
// others kept untrimmed.
std::vector<std::string> teile(std::string_view vorlage);

// Nothing when the template is usable, else the first problem as a sentence.
std::optional<std::string> pruefen(std::string_view vorlage);

// One template part with its blocks filled in, cleaned and with white space,
// "_", "-" and "." trimmed from its ends. May be empty.
std::string fuellen(std::string_view teil, const Werte& werte, std::string_view card_text);

// The card folder relative to a destination root, one component per part;
// a part that fills to nothing becomes "-". Assumes pruefen passed.
std::filesystem::path ordner(std::string_view vorlage, const Werte& werte);

// The highest card number already used where the next card folder for these
// values would be created below `wurzel`; 0 when there is none.
std::uint32_t hoechste_nummer(std::string_view vorlage, const Werte& werte, const std::filesystem::path& wurzel);

}  // namespace zib::ordner
