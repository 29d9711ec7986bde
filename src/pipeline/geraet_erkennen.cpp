// Which camera or sound recorder wrote a card.
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <ctime>
#include <string_view>

#include "pipeline/detect.h"
#include "platform/datei.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/walk.h"
#include "state/json_strikt.h"

namespace zib::detect {

namespace fs = std::filesystem;

namespace {

// Separates the model from the rest of a Device label. modell() cuts at its first occurrence, so
// every label built here puts the model in front of it.
constexpr std::string_view TRENNER = " \xC2\xB7 ";  // " · "

// Decodes one UTF-8 sequence of valid text.
char32_t naechstes(std::string_view s, std::size_t& i) {
    auto c = static_cast<unsigned char>(s[i++]);
    if (c < 0x80) return c;
    // n is the number of continuation bytes, and 0x3F >> n masks the lead byte's payload: 0x1F,
    // 0x0F or 0x07. For C2 B7, n is 1, the lead gives 2, and (2 << 6) | 0x37 is 0xB7. The size
    // check keeps a sequence cut short from reading past the end.
    int n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    char32_t cp = c & (0x3F >> n);
    for (int k = 0; k < n && i < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    return cp;
}

// The inverse of naechstes: 0x80, 0x800 and 0x10000 are the first code points that need one more
// byte. 0xB7 gives 0xC0 | 2 = C2, then 0x80 | 0x37 = B7.
void anhaengen(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The code points with Unicode's White_Space property. The zero width space U+200B is not one of
// them, which is why the range ends at 0x200A.
bool weiss(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Trims Unicode white space off both ends of UTF-8 text.
std::string trim(std::string_view s) {
    std::size_t anfang = 0;
    while (anfang < s.size()) {
        std::size_t i = anfang;
        if (!weiss(naechstes(s, i))) break;
        anfang = i;
    }
    // UTF-8 is decoded forwards only, so the end is found by remembering the position after the
    // last character that is not white space. In "a b " ende moves to 1, then 3, and the last
    // space leaves it there. Text of white space alone leaves ende at anfang and gives an empty
    // string.
    std::size_t ende = anfang;
    for (std::size_t i = anfang; i < s.size();) {
        if (!weiss(naechstes(s, i))) ende = i;
    }
    return std::string(s.substr(anfang, ende - anfang));
}

// Upper case of UTF-8 text, independent of the program's locale.
std::string gross(std::string_view s) {
    // Created once and kept for the life of the process. Where the system has no C.UTF-8 locale
    // this is null, and only a to z are raised; other letters then stay as they are.
    static locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = naechstes(s, i);
        if (cp >= 'a' && cp <= 'z') cp -= 'a' - 'A';
        else if (cp >= 0x80 && loc) cp = static_cast<char32_t>(::towupper_l(static_cast<wint_t>(cp), loc));
        anhaengen(out, cp);
    }
    return out;
}

// Plain ranges rather than isalpha and isdigit, whose answer can depend on the locale and which
// must not be given a negative char.
bool ascii_buchstabe(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_ziffer(char c) { return c >= '0' && c <= '9'; }

std::string dateiname(const fs::path& p) { return p.filename().native(); }

// What exiftool said of a clip. Either field may be missing without the other; identify_device
// fills the gaps from other sources.
struct Metadaten {
    std::optional<std::string> modell;
    std::optional<std::string> seriennummer;
};

constexpr std::size_t MAX_AUSGABE = 1 << 20;

// Runs exiftool on one clip and picks model and serial from its JSON. Each failure, from an empty
// command to a time-out or unreadable output, returns empty metadata, so the caller simply goes on
// to its next source.
Metadaten kamera_metadaten(const fs::path& clip, const Befehl& exiftool,
                           std::chrono::milliseconds zeit) {
    Metadaten m;
    if (exiftool.empty()) return m;
    // An absolute path starts with "/", so no file name can pass for an
    // option.
    std::error_code ec;
    fs::path pfad = fs::absolute(clip, ec);
    if (ec) return m;
    Befehl argv = exiftool;
    for (const char* a : {"-j", "-n", "-Model", "-SerialNumber", "-CameraSerialNumber",
                          "-InternalSerialNumber", "-BodySerialNumber"})
        argv.emplace_back(a);
    argv.push_back(pfad.native());
    platform::RunOptions opt;
    opt.timeout = zeit;
    auto r = platform::run(argv, opt);
    // Output above 1 MiB is dropped whole rather than parsed.
    if (!r || r->timed_out || r->out.size() > MAX_AUSGABE) return m;
    auto j = json_strikt::als_json(r->out);
    // exiftool answers with an array of one object per file. One file was asked for, so its facts
    // are in element 0.
    if (!j || !j->is_array() || j->empty() || !(*j)[0].is_object()) return m;
    const auto& o = (*j)[0];
    if (auto it = o.find("Model"); it != o.end()) m.modell = clean(*it);
    // The first usable value wins. clean() turns a placeholder such as "0000" into none, so the
    // search goes on to the next key instead of making it the camera's identity.
    for (const char* k : {"SerialNumber", "CameraSerialNumber", "InternalSerialNumber", "BodySerialNumber"}) {
        auto it = o.find(k);
        if (it == o.end()) continue;
        if (auto s = clean(*it)) {
            m.seriennummer = s;
            break;
        }
    }
    return m;
}

constexpr std::uint64_t MAX_BEGLEITDATEI = 524288;

struct Begleitdatei {
    std::string seriennummer;
    std::optional<std::string> modell;
};

// A camera's XML sidecar that names its serial number.
std::optional<Begleitdatei> begleitdatei(const fs::path& root) {
    std::optional<Begleitdatei> gefunden;
    platform::WalkCallbacks cb;
    cb.filter = [](const platform::WalkEntry& e) {
        if (e.depth > 0 && is_hidden(e.path)) return platform::Weiter::auslassen;
        return platform::Weiter::ja;
    };
    cb.entry = [&](const platform::WalkEntry& e) {
        // Regular files only: a link could lead off the card, a FIFO would
        // never answer.
        if (!e.is_file() || extension(e.path) != "xml") return platform::Weiter::ja;
        auto text = platform::begrenzt_lesen(e.path, MAX_BEGLEITDATEI);
        if (!text) return platform::Weiter::ja;
        if (!platform::valid_utf8(*text)) return platform::Weiter::ja;
        auto sn = attr(*text, "serialNo");
        // attr looks for the name directly followed by =", so a search for serialNo does not find
        // serialNumber="…" and the longer spelling needs its own try.
        if (!sn) sn = attr(*text, "serialNumber");
        // An XML file without a serial, such as one describing a single clip, does not end the
        // search; the walk goes on to the next.
        if (!sn) return platform::Weiter::ja;
        gefunden = Begleitdatei{*sn, attr(*text, "modelName")};
        return platform::Weiter::stopp;
    };
    platform::walk(root, {.min_depth = 0, .max_depth = 6}, cb);
    return gefunden;
}

// The camera letter of a RED clip: one letter, three digits and an underscore in front, so
// "A001_C002.R3D" gives "A". The length is checked before the characters are indexed, and the
// letter is raised so that "a001_" and "A001_" name the same camera.
std::optional<std::string> red_buchstabe(const fs::path& clip) {
    if (extension(clip) != "r3d") return std::nullopt;
    std::string name = dateiname(clip);
    if (!platform::valid_utf8(name) || name.size() < 6) return std::nullopt;
    if (!ascii_buchstabe(name[0]) || !ascii_ziffer(name[1]) || !ascii_ziffer(name[2]) ||
        !ascii_ziffer(name[3]) || name[4] != '_')
        return std::nullopt;
    return std::string(1, static_cast<char>(name[0] >= 'a' ? name[0] - 'a' + 'A' : name[0]));
}

// Guesses a model from the clip's name, then from its extension. "GX010123.MP4" has the prefix
// "GX" and gives GoPro; "DJI_0001.MP4" gives "DJI_", which matches only once its underscore is
// dropped. A prefix with a space inside is returned as the model itself. An unknown prefix falls
// through to the extension.
std::string modell_raten(const std::optional<fs::path>& clip) {
    std::string p = clip_prefix(clip);
    while (!p.empty() && (p.back() == '_' || p.back() == ' ')) p.pop_back();
    if (!p.empty()) {
        if (p.find(' ') != std::string::npos) return p;
        std::string g = gross(p);
        if (g == "GX" || g == "GH" || g == "GL" || g == "GOPR") return "GoPro";
        if (g == "DJI") return "DJI";
    }
    if (clip) {
        auto ext = extension(*clip);
        if (ext == "cine") return "Phantom";
        if (ext == "braw") return "Blackmagic";
        if (ext == "r3d") return "RED";
        if (ext == "ari") return "ARRI";
        if (ext == "arx") return "Codex";
        if (ext == "crm" || ext == "rmf") return "Canon";
        if (ext == "nev") return "Nikon";
    }
    return "Unknown device";
}

// The key holds the serial alone. A device therefore keeps its key when its model is read
// differently or not at all; only the label changes.
Device mit_seriennummer(const std::string& modell, const std::string& sn, bool audio) {
    return {"SN:" + sn, modell + std::string(TRENNER) + "SN " + sn, audio};
}

// For devices known only by a pattern: two of the same kind can share such a key, and the label
// says that the serial is missing.
Device ohne_seriennummer(std::string kennung, const std::string& modell, bool audio) {
    return {std::move(kennung), modell + std::string(TRENNER) + "no serial number", audio};
}

// Builds the device from the WAVE file first_bwf found. The model is the bext originator, else the
// iXML recorder model; the serial comes from the source identifier, else from iXML tags.
Device rekorder(const fs::path& root, const fs::path& wav, const Bwf& bwf) {
    std::string modell = bwf.originator;
    if (modell.empty()) modell = xml_tag(bwf.ixml, "AUDIO_RECORDER_MODEL").value_or("Audio recorder");

    std::optional<std::string> sn;
    // A unique source identifier carries the serial in characters 6 to 17.
    std::string ref = trim(bwf.originator_reference);
    // Only 32 letters and digits are taken for such an identifier; other references are free text.
    // Index 5 with length 12 is characters 6 to 17. "000000123456" becomes "123456", while twelve
    // zeros leave sn unset and the iXML tags get their turn.
    if (ref.size() == 32 && std::all_of(ref.begin(), ref.end(), [](char c) {
            return ascii_buchstabe(c) || ascii_ziffer(c);
        })) {
        std::string teil = ref.substr(5, 12);
        auto erste = teil.find_first_not_of('0');
        if (erste != std::string::npos) sn = teil.substr(erste);
    }
    for (const char* tag : {"SERIAL_NUMBER", "SERIAL", "DEVICE_SERIAL"}) {
        if (sn) break;
        sn = xml_tag(bwf.ixml, tag);
    }
    if (sn) return mit_seriennummer(modell, *sn, true);
    // Recorders with like folders and file names would share a pattern key, so the model is added
    // to tell them apart.
    return ohne_seriennummer(pattern_key(root, wav) + "|" + gross(modell), modell, true);
}

}  // namespace

std::string Device::modell() const {
    auto pos = label.find(TRENNER);
    // A label without the separator is the model as a whole.
    return trim(pos == std::string::npos ? std::string_view(label) : std::string_view(label).substr(0, pos));
}

std::string Device::seriennummer() const {
    if (!kennung.starts_with("SN:")) return {};
    return trim(std::string_view(kennung).substr(3));
}

// A plain text search, not a parser. The opening tag must stand without attributes, and the value
// ends at the next "</" whichever element that closes. Only the first match is looked at: if it is
// empty the result is none, even when a later one has text.
std::optional<std::string> xml_tag(std::string_view text, std::string_view name) {
    std::string oeffnen = "<" + std::string(name) + ">";
    auto pos = text.find(oeffnen);
    if (pos == std::string_view::npos) return std::nullopt;
    auto anfang = pos + oeffnen.size();
    auto ende = text.find("</", anfang);
    if (ende == std::string_view::npos) return std::nullopt;
    std::string wert = trim(text.substr(anfang, ende - anfang));
    if (wert.empty()) return std::nullopt;
    return wert;
}

// Matches the name, an equals sign and a double quote with no space between them. As in xml_tag,
// only the first match counts and entities such as &amp; stay undecoded.
std::optional<std::string> attr(std::string_view text, std::string_view name) {
    std::string muster = std::string(name) + "=\"";
    auto pos = text.find(muster);
    if (pos == std::string_view::npos) return std::nullopt;
    auto anfang = pos + muster.size();
    auto ende = text.find('"', anfang);
    if (ende == std::string_view::npos) return std::nullopt;
    std::string wert = trim(text.substr(anfang, ende - anfang));
    if (wert.empty()) return std::nullopt;
    return wert;
}

std::optional<std::string> clean(const nlohmann::json& value) {
    std::string s;
    if (value.is_string()) s = trim(value.get_ref<const std::string&>());
    else if (value.is_number()) s = value.dump();
    else return std::nullopt;
    // find_first_not_of finds nothing when the text is zeros only. "00123" is kept, its leading
    // zeros included.
    if (s.empty() || s.find_first_not_of('0') == std::string::npos) return std::nullopt;
    return s;
}

// Stops at the first digit, dot or other character: "DJI_0001.MP4" gives "DJI_". Trailing
// underscores stay, as the result is part of stored-style keys built by pattern_key; modell_raten
// strips them for itself. A name that starts with a digit gives an empty prefix.
std::string clip_prefix(const std::optional<fs::path>& clip) {
    if (!clip) return {};
    std::string name = platform::lossy_utf8(dateiname(*clip));
    std::size_t n = 0;
    while (n < name.size() && (ascii_buchstabe(name[n]) || name[n] == ' ' || name[n] == '_')) ++n;
    name.resize(n);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

// A card with folders DCIM and MISC and the clip "GX010123.MP4" gives "MUSTER:DCIM,MISC|GX". A
// root that cannot be listed, or has no folders, leaves the folder part empty rather than failing.
std::string pattern_key(const fs::path& root, const std::optional<fs::path>& clip) {
    std::vector<std::string> namen;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (!fs::is_directory(it->path(), e2)) continue;  // links followed
        if (is_hidden(it->path())) continue;
        std::string n = gross(platform::lossy_utf8(it->path().filename().native()));
        // RED reel folders carry the reel's number, which changes from card to card. "A001.RDM"
        // and "A002.RDM" both become "*.RDM", and unique() below leaves one. The name is already
        // in upper case, so ".rdm" is caught too.
        if (n.ends_with(".RDM")) n = "*.RDM";
        namen.push_back(std::move(n));
    }
    // Directory order is arbitrary. Sorting makes the same folders give the same key each time,
    // and unique() needs equal names side by side.
    std::sort(namen.begin(), namen.end());
    namen.erase(std::unique(namen.begin(), namen.end()), namen.end());
    std::string ordner;
    for (const auto& n : namen) {
        if (!ordner.empty()) ordner += ",";
        ordner += n;
    }
    return "MUSTER:" + ordner + "|" + gross(clip_prefix(clip));
}

// Checks the whole shape of the name before trusting its last piece. "A001C003_180327_R1ZA" loses
// its letter "A" and splits into "001C003", "180327" and "R1ZA": reel and clip number, a six-digit
// piece, and the identifier.
std::optional<std::string> arri_kennung(const fs::path& path) {
    std::string name = dateiname(path);
    if (!platform::valid_utf8(name)) return std::nullopt;
    std::string_view s = name;
    s = s.substr(0, s.find('.'));
    if (s.empty()) return std::nullopt;
    // One or two leading characters that are not digits: the reel's letters.
    std::size_t i = 0;
    int zeichen = 0;
    // naechstes steps over whole characters, so a letter of two UTF-8 bytes counts once. That is
    // why the name had to be valid UTF-8.
    while (i < s.size() && !ascii_ziffer(s[i])) {
        naechstes(s, i);
        ++zeichen;
    }
    if (zeichen < 1 || zeichen > 2) return std::nullopt;
    std::vector<std::string_view> teile;
    std::string_view rest = s.substr(i);
    for (;;) {
        auto u = rest.find('_');
        teile.push_back(rest.substr(0, u));
        if (u == std::string_view::npos) break;
        rest = rest.substr(u + 1);
    }
    if (teile.size() < 3) return std::nullopt;
    auto alle_ziffern = [](std::string_view t) { return std::all_of(t.begin(), t.end(), ascii_ziffer); };
    std::string_view erster = teile.front();
    auto c = erster.find('C');
    // c is the count of reel digits, 3 or 4. The size c + 4 leaves room for the "C" and exactly
    // three clip digits: "001C003" has c = 3 and size 7.
    if (c == std::string_view::npos || c < 3 || c > 4 || !alle_ziffern(erster.substr(0, c)) ||
        erster.size() != c + 4 || !alle_ziffern(erster.substr(c + 1)))
        return std::nullopt;
    // The six digits can only be a middle piece: the first contains a "C", and the last may have
    // at most five characters.
    if (std::none_of(teile.begin(), teile.end(),
                     [&](std::string_view t) { return t.size() == 6 && alle_ziffern(t); }))
        return std::nullopt;
    std::string_view letzter = teile.back();
    if (letzter.size() < 4 || letzter.size() > 5 ||
        !std::all_of(letzter.begin(), letzter.end(),
                     [](char ch) { return ascii_buchstabe(ch) || ascii_ziffer(ch); }))
        return std::nullopt;
    std::string id(letzter);
    // Raised so that a clip name in lower case gives the same device key.
    for (auto& ch : id)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return id;
}

std::optional<fs::path> first_clip(const fs::path& root) {
    std::optional<fs::path> clip;
    platform::WalkCallbacks cb;
    cb.filter = [](const platform::WalkEntry& e) {
        if (e.depth > 0 && is_hidden(e.path)) return platform::Weiter::auslassen;
        return platform::Weiter::ja;
    };
    cb.entry = [&](const platform::WalkEntry& e) {
        if (e.is_file() && has_video_ext(e.path)) {
            clip = e.path;
            return platform::Weiter::stopp;
        }
        return platform::Weiter::ja;
    };
    // By name, so the same card yields the same clip each time, and with it the same metadata and
    // pattern key. A folder named like a clip is not taken, unlike in the card test; the walk goes
    // on inside it.
    platform::walk(root, {.min_depth = 0, .max_depth = 6, .sort_by_name = true}, cb);
    return clip;
}

Device identify_device(const fs::path& root) { return identify_device(root, exiftool(), EXIFTOOL_ZEIT); }

// Goes from the surest identity to the weakest: a serial from exiftool, one from an XML sidecar,
// the ARRI identifier, the RED camera letter, and last the pattern of folders and clip name. The
// order matters, as changing it would give known devices other keys.
Device identify_device(const fs::path& root, const Befehl& exiftool, std::chrono::milliseconds zeit) {
    auto clip = first_clip(root);
    // WAVE files are looked at only when there is no video clip, so a camera card that also holds
    // sound files is still a camera.
    if (!clip) {
        if (auto b = first_bwf(root)) return rekorder(root, b->first, b->second);
    }

    Metadaten meta;
    if (clip) meta = kamera_metadaten(*clip, exiftool, zeit);
    std::optional<std::string> sn = meta.seriennummer;
    std::optional<std::string> begleitmodell;
    // The sidecar search walks the card and reads its XML files, so it runs only when exiftool
    // gave no serial.
    if (!sn) {
        if (auto b = begleitdatei(root)) {
            sn = b->seriennummer;
            begleitmodell = b->modell;
        }
    }
    if (sn) {
        // The clip's own model goes before the sidecar's, even when the serial came from the
        // sidecar.
        std::string modell = meta.modell ? *meta.modell : begleitmodell.value_or("Camera");
        return mit_seriennummer(modell, *sn, false);
    }

    if (clip) {
        if (auto id = arri_kennung(*clip)) {
            std::string modell = "ARRI";
            // The metadata's model replaces the plain maker only when it names an ARRI product;
            // otherwise the label keeps "ARRI", in line with the key taken from the clip name.
            if (meta.modell) {
                std::string g = gross(*meta.modell);
                if (g.find("ALEXA") != std::string::npos || g.find("ARRI") != std::string::npos)
                    modell = *meta.modell;
            }
            return {"ARRI:" + *id, modell + std::string(TRENNER) + "camera ID " + *id, false};
        }
        // The letter is the one set for the camera on a production, so it tells cameras A and B
        // apart but is no serial. "A001_C002.R3D" gives the key "RED:A".
        if (auto buchstabe = red_buchstabe(*clip)) {
            std::string modell = "RED";
            if (meta.modell) {
                std::string g = gross(*meta.modell);
                if (g.find("RED") != std::string::npos || g.find("KOMODO") != std::string::npos ||
                    g.find("V-RAPTOR") != std::string::npos)
                    modell = *meta.modell;
            }
            return {"RED:" + *buchstabe, modell + std::string(TRENNER) + "camera " + *buchstabe, false};
        }
    }

    // Also reached when there is neither clip nor usable WAVE file; the key then rests on the
    // top-level folders alone.
    std::string modell = meta.modell ? *meta.modell : modell_raten(clip);
    return ohne_seriennummer(pattern_key(root, clip), modell, false);
}

std::string aufnahmetag(const fs::path& root) {
    std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> frueheste;
    platform::WalkCallbacks cb;
    cb.entry = [&](const platform::WalkEntry& e) {
        // Hidden folders are walked; only hidden files are left out.
        if (!e.is_file() || is_hidden(e.path)) return platform::Weiter::ja;
        static constexpr std::string_view MEDIEN[] = {
            "mp4", "mov", "mxf", "crm", "cr3", "lrv", "r3d", "ari", "arx", "rmf", "nev", "dng",
            "wav", "bwf", "w64", "aif", "mp3", "insv", "braw", "cine", "rf64", "aiff", "flac"};
        auto ext = extension(e.path);
        if (!ext || std::find(std::begin(MEDIEN), std::end(MEDIEN), *ext) == std::end(MEDIEN))
            return platform::Weiter::ja;
        auto st = platform::lstatus(e.path);
        // A file whose status cannot be read is passed over and does not spoil the day found from
        // the others.
        if (!st) return platform::Weiter::ja;
        if (!frueheste || st->geaendert < *frueheste) frueheste = st->geaendert;
        return platform::Weiter::ja;
    };
    platform::walk(root, {}, cb);
    // floor rounds down for times before 1970 too, where a plain cast would round towards zero and
    // give the next second.
    std::time_t wann = frueheste ? static_cast<std::time_t>(
                                       std::chrono::floor<std::chrono::seconds>(*frueheste).time_since_epoch().count())
                                 : std::time(nullptr);
    // The day depends on the time zone: 23:30 UTC is already the next day two hours further east.
    // The computer's zone decides, not the camera's.
    std::tm lokal{};
    ::localtime_r(&wann, &lokal);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &lokal);
    return buf;
}

}  // namespace zib::detect
