/*
 * Works out file extensions, reads the header data of WAVE recordings and picks the command that
 * starts exiftool. read_bwf walks the file's chunk list by offset, loading only the parts it
 * evaluates into one reused buffer, and its text fields are converted to UTF-8 on the way.
 * exiftool gathers the candidate paths, and exiftool_aus decides among them by what exists on the
 * disk.
 */
#include "media/medien.h"

#include <algorithm>
#include <system_error>

#include "platform/datei.h"
#include "platform/errors.h"

namespace zib::detect {

namespace fs = std::filesystem;

namespace {

// Assembled byte by byte, so neither the host's byte order nor alignment matters.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
    // Widened before shifting, because a top byte of 0x80 or more shifted by 24 would not fit an
    // int. The bytes 80 BB 00 00 give 48000.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// Reads exactly n bytes at off; false when the file holds fewer.
bool lies_bei(int fd, std::uint64_t off, std::size_t n, std::vector<std::uint8_t>& buf) {
    // Replaces the buffer's contents, so views and pointers from an earlier read must not be used
    // afterwards.
    buf.resize(n);
    auto r = platform::lese_bei(fd, off, buf);
    return r && *r == n;
}

// A view without a bounds check: the caller must have read at least off + n bytes.
std::string_view als_text(const std::vector<std::uint8_t>& b, std::size_t off, std::size_t n) {
    return {reinterpret_cast<const char*>(b.data()) + off, n};
}

// Ends right behind the last field read, the 8-byte time reference at 338.
constexpr std::size_t BEXT_MIN = 346;
constexpr std::size_t IXML_MAX = 262144;
// Bounds the walk through a file made of countless tiny chunks.
constexpr std::size_t MAX_CHUNKS = 64;

}  // namespace

// "A.MOV" gives "mov", ".mov" gives none, and "clip." gives an empty extension, which is not the
// same as none.
std::optional<std::string> endung(const fs::path& path) {
    auto name = platform::letzte_komponente(path);
    if (!name) return std::nullopt;
    auto punkt = name->rfind('.');
    if (punkt == std::string_view::npos || punkt == 0) return std::nullopt;
    std::string ext(name->substr(punkt + 1));
    if (!platform::valid_utf8(ext)) return std::nullopt;
    // Every extension compared against is ASCII, so ASCII case folding is
    // all the lower-casing that can make a difference.
    for (auto& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// Stricter than endung, which checks only the extension: here the whole name must be valid UTF-8.
std::optional<std::string> extension(const fs::path& path) {
    auto name = platform::letzte_komponente(path);
    if (!name || !platform::valid_utf8(*name)) return std::nullopt;
    return endung(path);
}

// Takes the bytes as Latin-1, up to the first NUL. Each byte from 0x80 on becomes two, so 0xE9
// turns into C3 A9.
std::string latin(std::string_view bytes, std::size_t width) {
    std::string_view s = bytes.substr(0, std::min(width, bytes.size()));
    if (auto null = s.find('\0'); null != std::string_view::npos) s = s.substr(0, null);
    // 0x85 and 0xA0 are Latin-1 white space, so trimming has to come before the conversion, while
    // they are still single bytes.
    auto leer = [](unsigned char c) {
        return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0;
    };
    while (!s.empty() && leer(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && leer(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    std::string out;
    out.reserve(s.size() * 2);
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// None means unopenable, not a WAVE file, or a chunk cut short. A WAVE file without bext still
// gives a result, with the fields it lacks left at their defaults.
std::optional<Bwf> read_bwf(const fs::path& path) {
    // Non-blocking, so a FIFO named like a WAVE file cannot hang the caller.
    auto datei = platform::oeffnen_ohne_warten(path);
    if (!datei) return std::nullopt;
    const int fd = datei->fd();
    auto st = platform::status(fd);
    if (!st || st->art != platform::Art::datei) return std::nullopt;
    const auto groesse = st->groesse;

    std::vector<std::uint8_t> b;
    if (!lies_bei(fd, 0, 12, b)) return std::nullopt;
    auto kopf = als_text(b, 0, 4);
    if ((kopf != "RIFF" && kopf != "RF64" && kopf != "BW64") || als_text(b, 8, 4) != "WAVE")
        return std::nullopt;

    Bwf bwf;
    std::optional<std::uint64_t> ds64_daten;
    std::uint64_t off = 12;
    for (std::size_t n = 0; n < MAX_CHUNKS; ++n) {
        // Fewer than 8 bytes cannot hold another chunk header; this is the normal end of the walk.
        if (off + 8 > groesse) break;
        if (!lies_bei(fd, off, 8, b)) return std::nullopt;
        // Copied, because the reads below overwrite the buffer.
        const std::string id(als_text(b, 0, 4));
        const std::uint32_t size = le32(b.data() + 4);
        const std::uint64_t body = off + 8;
        if (id == "fmt ") {
            std::size_t k = std::min<std::size_t>(size, 16);
            if (!lies_bei(fd, body, k, b)) return std::nullopt;
            if (k >= 14) {
                bwf.channels = le16(b.data() + 2);
                bwf.sample_rate = le32(b.data() + 4);
                bwf.block_align = le16(b.data() + 12);
            }
        } else if (id == "bext") {
            std::size_t k = std::min<std::size_t>(size, BEXT_MIN);
            if (!lies_bei(fd, body, k, b)) return std::nullopt;
            // A shorter bext chunk is ignored as a whole, so has_bext means that all the fields
            // below were read.
            if (k == BEXT_MIN) {
                bwf.has_bext = true;
                bwf.originator = latin(als_text(b, 256, 32), 32);
                bwf.originator_reference = latin(als_text(b, 288, 32), 32);
                // Separators are unified: "2024:05:01" becomes "2024-05-01".
                std::string datum = latin(als_text(b, 320, 10), 10);
                for (auto& c : datum)
                    if (c == ':' || c == '/' || c == '.') c = '-';
                bwf.origination_date = std::move(datum);
                bwf.time_reference = le64(b.data() + 338);
            }
        } else if (id == "ds64") {
            std::size_t k = std::min<std::size_t>(size, 28);
            if (!lies_bei(fd, body, k, b)) return std::nullopt;
            // The first 8 bytes hold the size of the whole file, the next 8 that of the data. This
            // chunk has to come before "data", where the value is used.
            if (k >= 16) ds64_daten = le64(b.data() + 8);
        } else if (id == "data") {
            std::uint64_t rest = groesse > body ? groesse - body : 0;
            std::uint64_t angegeben = size;
            if (size == 0xFFFFFFFFu) angegeben = ds64_daten ? *ds64_daten : rest;
            // Never more than the file holds: a stated 1000 bytes with 600 left gives 600. The
            // size 0xFFFFFFFF refers to ds64 or, without it, to the rest of the file.
            bwf.data_len = std::min(rest, angegeben);
        } else if (id == "iXML") {
            std::size_t k = std::min<std::size_t>(size, IXML_MAX);
            if (!lies_bei(fd, body, k, b)) return std::nullopt;
            bwf.ixml = platform::lossy_utf8(als_text(b, 0, k));
        }
        // Chunks are padded to even length, so a size of 5 advances by 6 beyond the header.
        off = body + size + (size & 1u);
    }
    return bwf;
}

Befehl exiftool_aus(const std::vector<fs::path>& skripte, const fs::path& perl,
                    const std::vector<fs::path>& installiert) {
    std::error_code ec;
    for (const auto& s : skripte) {
        if (!fs::is_regular_file(s, ec)) continue;
        if (fs::exists(perl, ec)) return {perl.native(), s.native()};
        // Without Perl no other script could run either, so the search moves on to the installed
        // programs.
        break;
    }
    for (const auto& p : installiert)
        if (fs::exists(p, ec)) return {p.native()};
    // A bare name, left to the search path when the command is started.
    return {"exiftool"};
}

Befehl exiftool() {
    std::vector<fs::path> skripte;
    std::error_code ec;
    // The link names the running program, so the bundled script is found beside it whatever the
    // current folder is.
    fs::path programm = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) skripte.push_back(programm.parent_path() / "resources/exiftool/exiftool");
    return exiftool_aus(skripte, "/usr/bin/perl", {"/usr/local/bin/exiftool", "/usr/bin/exiftool"});
}

}  // namespace zib::detect
