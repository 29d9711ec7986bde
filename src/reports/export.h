#pragma once
// The card log of the open production as a spreadsheet (sheets "Card log"
// and "Clips") or as CSV with the columns of the first sheet, for the
// people who take the day's figures into their own tools.
#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "state/clips.h"
#include "state/log.h"

namespace zib {
struct App;
}

namespace zib::export_ {

// The twelve texts of one card: operator, card, device, folder, files,
// size, runtime, main drive, backups (joined with " | "), start, end and
// status. Nothing is escaped or trimmed.
std::array<std::string, 12> row(const log::Entry& entry);

// The card's number in decimal, unpadded; nothing for a folder saved under
// its own name, which has no number.
std::string nummer(const log::Entry& entry);

// "{width}×{height}", or nothing when the width is unknown.
std::string aufloesung(const clips::Clip& clip);

// The spreadsheet writer's words for one of its error numbers.
std::string excel(int fehler);

// The whole CSV file: the UTF-8 byte-order mark, the title record and one
// record per card in report order. A field is quoted only when it holds a
// comma, a quote or a line break; every record ends in a line feed.
std::string csv(const std::vector<log::Entry>& entries, std::string_view erste_spalte);

// Writes the workbook to `ziel`. It is built under a temporary name beside
// `ziel` and replaces it only once complete, so a failed export leaves the
// file that was there.
std::expected<void, std::string> xlsx(const std::vector<log::Entry>& entries, std::string_view production,
                                      std::string_view erste_spalte, const std::filesystem::path& ziel);

// The command's work: `kind` "csv" or "xlsx" exactly, else "Unknown format".
std::expected<void, std::string> exportieren(App& app, std::string_view kind, const std::filesystem::path& ziel);

}  // namespace zib::export_
