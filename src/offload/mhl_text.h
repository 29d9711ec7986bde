#pragma once
// What the ASC MHL readers share: a tolerant scanner that finds
// elements and attributes by their text, the split of a generation into its
// <hash> and <directoryhash> blocks (from a text in memory or a file read
// chunk by chunk), and opening what comes from outside without following a
// link.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "offload/mhl_grund.h"
#include "platform/datei.h"

namespace zib::mhl::text {

struct Element {
    std::string_view tag;     // from "<" up to, not including, the first ">"
    std::string_view inhalt;  // between the tag's ">" and the closing tag
};

// The first element `n` of a block, or nothing when it has no complete one.
std::optional<Element> element(std::string_view block, std::string_view n);
// The value of attribute `a` in an opening tag, as written.
std::optional<std::string_view> attribut(std::string_view tag, std::string_view a);
// Without Unicode white space at either end.
std::string_view trimmen(std::string_view s);
// An unsigned decimal number, a leading "+" allowed.
std::optional<std::uint64_t> dezimal(std::string_view s);
// RFC 3339 with fractions and any offset, as UTC.
std::optional<Zeit> rfc3339(std::string_view s);

// The name's extension is exactly "mhl" (a name whose only "." is its first
// character has none).
bool endung_mhl(std::string_view name);

// One <hash> or <directoryhash> block: the text after its opening tag, up to
// its end tag (or, without one, up to where the next block starts).
struct Block {
    bool ordner = false;  // a <directoryhash>
    std::string_view text;
};

// Hands every block of a generation to `ziel`; the text may arrive in
// chunks of any size, and only the block being read is held. A text from
// before the first block is read past. With `utf8`, a text that is not valid
// UTF-8 stops the split with "not valid UTF-8 text". `ziel` may stop it with
// an error of its own.
class Zerleger {
public:
    using Ziel = std::function<std::optional<std::string>(const Block&)>;
    Zerleger(Ziel ziel, bool utf8);

    std::optional<std::string> futter(std::string_view stueck);
    std::optional<std::string> ende();

private:
    std::optional<std::string> weiter(bool ganz);
    std::optional<std::string> abgeben(std::size_t von, std::size_t bis);

    Ziel ziel_;
    bool utf8_;
    std::string puf_;
    std::size_t start_ = 0;  // where the unread part starts in puf_
    std::size_t such_ = 0;   // where the search for the next block goes on
    bool im_block_ = false;  // puf_ holds a block from start_ on
};

// folder/ascmhl opened as a folder, never through a symbolic link; an
// invalid Datei when it is missing, a link or no folder.
platform::Datei ascmhl_oeffnen(const std::filesystem::path& folder);

// The names of the generation files in an opened ascmhl folder, sorted by
// their bytes. What cannot be listed gives nothing.
std::vector<std::string> generation_namen(int ordner_fd);

// Opens `name` below ordner_fd for reading, as a file that comes from
// outside: a regular file (no link, FIFO or device, and nothing that waits
// for a writer) of at most max_dateigroesse bytes. `anzeige` names it in the
// error. Gives its size at the open.
using Fremd = platform::BegrenzteDatei;
std::expected<Fremd, std::string> fremd_oeffnen(int ordner_fd, const std::string& name, const std::filesystem::path& anzeige);

// The sentence for a file from outside that was not read: "<path>: <why>",
// with a file too large named as too large for an ASC MHL file.
std::string nicht_gelesen(const platform::Fehler& fehler);

// Reads a file opened with fremd_oeffnen chunk by chunk into a Zerleger,
// never past max_dateigroesse. Errors start with `anzeige` and ": ".
std::optional<std::string> zerlegt_lesen(Fremd& datei, const std::filesystem::path& anzeige, Zerleger& zerleger);

}  // namespace zib::mhl::text
