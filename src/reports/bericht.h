#pragma once
// The card log of the open production as one HTML document that carries
// its images inside, so the single file can be mailed, opened anywhere and
// printed; and what every report of the card log shares: the card order,
// the text escape and the copy of the state a report is made from.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "state/config.h"
#include "state/log.h"

namespace zib {
struct App;
}

namespace zib::export_ {

// What a report is made from, copied out of the shared state: the settings
// first, then the card log, never both locks at once.
struct Auszug {
    std::string production;
    config::Benennung benennung;
    std::filesystem::path logo;  // empty: none
    std::string notiz;
    // The entries (by their job) whose clips are still being read, copied
    // before the card log: an entry that had none then has its clips now.
    std::set<std::string> clips_offen;
    std::vector<log::Entry> entries;  // of exactly that production, in log order
};
Auszug auszug(App& app);

// The local time now, in a strftime format.
std::string jetzt_lokal(std::string_view format);

// The title of the first column: "Camera" when card folders are named by
// camera, else "Operator".
std::string erste_spalte(config::Benennung benennung);

// "&", "<" and ">" as entities; quotes stay, as report text only ever
// stands between tags.
std::string esc(std::string_view text);

// The one card order of every report: operator byte by byte, then card
// number; cards equal in both keep their card-log order.
std::vector<std::reference_wrapper<const log::Entry>> sorted(const std::vector<log::Entry>& entries);

// The document for these entries (any order). `vorschau` is the thumbnail
// folder with one sub-folder per card fingerprint. A saved card without
// clips whose job (`lauf`) is in `clips_offen` says that its clips are
// still being read. Never fails: a logo or thumbnail that cannot be read is
// left out.
std::string report_html_mit(const std::vector<log::Entry>& entries, std::string_view production,
                            const std::filesystem::path& vorschau, std::string_view erste_spalte,
                            const std::optional<std::filesystem::path>& logo, std::string_view notiz,
                            const std::set<std::string>& clips_offen = {});

// The largest customer logo that is embedded.
inline constexpr std::uint64_t logo_max = 5ull * 1024 * 1024;

}  // namespace zib::export_

namespace zib {

// The document for the open production.
std::string bericht(App& app);

// The card log written, but no program of the desktop took it.
struct NichtGeoeffnet {
    std::filesystem::path pfad;  // the written file
    std::string meldung;         // what happened, in the user's words
};

// Writes the document to "Card log.html" in the data folder, replacing the
// one before, and opens it in the browser: nothing when it opened. The
// error is a file that could not be written.
std::expected<std::optional<NichtGeoeffnet>, std::string> open_report(App& app);

}  // namespace zib
