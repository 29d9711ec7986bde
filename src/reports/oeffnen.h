#pragma once
// Handing a file, a folder or a web address to the desktop, for the page's
// links to card folders, drive-check results and web pages.
#include <expected>
#include <string>

namespace zib {

// Opens an absolute path of something that exists, or an http or https
// address, with the desktop's program for it, and does not wait for it.
// Anything else is refused with a sentence: a relative path would depend
// on the folder zib happens to run in, and other schemes could start any
// program at all.
std::expected<void, std::string> open_path(const std::string& ziel);

}  // namespace zib
