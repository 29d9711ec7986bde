#pragma once
// The card log as a PDF file at a place the user chose, printed from the
// HTML document by a printer the window provides.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace zib {
struct App;
}

namespace zib::pdf {

// Prints a document into the PDF file at `datei` and answers once the
// printing has ended, with the reason when it failed. Called on a worker
// thread, never on the window's own.
using Drucker = std::function<std::expected<void, std::string>(const std::string& html,
                                                               const std::filesystem::path& datei)>;

// The answer when there is no printer: zib runs without its window.
inline constexpr const char* ohne_fenster = "Saving as PDF needs zib's window";

// Prints the card log to `ziel` and shows the file in its folder. The PDF
// is printed into a new temporary file beside `ziel`, which replaces it only
// when the printer reported success and the file is a whole PDF: a failure
// leaves the file that was there.
std::expected<void, std::string> bericht_drucken(App& app, const std::filesystem::path& ziel,
                                                 const Drucker& drucker);

// Whether the file holds a whole PDF: its header at the start and its end
// mark at the end.
bool ganzes_pdf(const std::filesystem::path& datei);

}  // namespace zib::pdf
