#pragma once
// The window's PDF printer: an off-screen web view of its own per document,
// printed through WebKit's print operation into a file.
#include <expected>
#include <filesystem>
#include <string>

namespace zib::shell::gtk {

// Prints `html` to a PDF file at `datei`: A4 landscape, 34 pt margins,
// as many pages as the document needs. The view runs no script and goes
// nowhere but the document. Called on a worker thread while the main loop
// runs; answers when the print operation reports its end, with its error
// when it failed. Time limits only catch a view that never answers.
std::expected<void, std::string> pdf_drucken(const std::string& html, const std::filesystem::path& datei);

}  // namespace zib::shell::gtk
