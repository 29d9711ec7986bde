#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "hilfen.h"
#include "pipeline/detect.h"
#include "platform/process.h"

namespace zib {
namespace {

using test::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Lowest byte first, as RIFF sizes are stored: le(602, 4) gives 5A 02 00 00.
std::string le(std::uint64_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

// Cuts or pads with NUL to exactly the given width, since bext fields sit at fixed offsets;
// feld("", 256) is 256 zero bytes.
std::string feld(const std::string& text, std::size_t breite) {
    std::string s = text.substr(0, breite);
    s.resize(breite, '\0');
    return s;
}

// A recorder's WAVE file with a bext chunk and optional iXML.
std::string rekorder_wav(const std::string& originator, const std::string& ref,
                         const std::string& ixml = "") {
    // The widths put the originator at offset 256, the reference at 288 and the date at 320. A
    // change to one width moves the fields behind it.
    std::string bext = feld("", 256) + feld(originator, 32) + feld(ref, 32) + feld("2024-05-17", 10);
    // 602 bytes is the fixed part of a bext chunk; what follows the date stays zero. The length is
    // even, so no pad byte is needed here.
    bext.resize(602, '\0');
    std::string chunks = "bext" + le(bext.size(), 4) + bext;
    if (!ixml.empty()) {
        chunks += "iXML" + le(ixml.size(), 4) + ixml;
        // RIFF chunks start at even offsets. The pad byte is not counted in the chunk's own size,
        // but it does count in the RIFF size below.
        if (ixml.size() % 2) chunks.push_back('\0');
    }
    // The RIFF size covers the four bytes of "WAVE" and the chunks, not the eight bytes of "RIFF"
    // and the size itself. There is no fmt or data chunk, so the file serves for reading metadata,
    // not for playing.
    return "RIFF" + le(4 + chunks.size(), 4) + "WAVE" + chunks;
}

// Stands in for exiftool: notes its arguments and prints the JSON it was
// given, so a test decides what "the camera" reports.
struct ExiftoolErsatz {
    // Holds the script, its output and the noted arguments, so the object must outlive each call
    // that uses befehl.
    TempDir t;
    detect::Befehl befehl;

    // vorher is shell text run before the arguments are noted and the JSON is printed. It must end
    // in a newline, or it runs into the for loop.
    explicit ExiftoolErsatz(const std::string& ausgabe, const std::string& vorher = "") {
        test::schreiben(t / "out.json", ausgabe);
        test::schreiben(t / "exiftool",
                        "#!/bin/sh\n" + vorher +
                            "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                            (t / "args").native() + "'\n"
                            "cat '" + (t / "out.json").native() + "'\n");
        // The script is handed to /bin/sh as an argument, so it needs no execute permission.
        befehl = {"/bin/sh", (t / "exiftool").native()};
    }
    // One argument per line, without the script's own path. Each run overwrites the file, so this
    // shows the latest call.
    std::string args() const { return test::lesen(t / "args"); }
};

// One entry of a card, with its path relative to the card's root.
struct Datei {
    std::string pfad;  // ends in "/" for a folder
    std::string inhalt;
};

// The root is created first, so that even an empty list leaves an existing card. A path such as
// "MISC/" becomes an empty folder; parent folders of a file are left to test::schreiben.
void anlegen(const fs::path& root, const std::vector<Datei>& dateien) {
    fs::create_directories(root);
    for (const auto& d : dateien) {
        if (d.pfad.ends_with("/")) fs::create_directories(root / d.pfad);
        else test::schreiben(root / d.pfad, d.inhalt);
    }
}

// Five characters, a twelve-digit serial, six digits and nine digits make 32, which fills the
// reference field with no NUL at its end. The leading zeros of the serial are expected to go.
const std::string USID = "USZOO" "000001234567" "240517" "123456789";    // serial 1234567
// Same layout with a serial of twelve zeros, which must count as no serial.
const std::string USID_NULL = "USZOO" "000000000000" "240517" "123456789";

// Runs identify_device on one card per row and compares the three results that the rest of the
// program sees: key, label and audio flag.
TEST(Geraeteerkennung, KeysAndLabels) {
    struct Fall {
        const char* was;
        std::vector<Datei> karte;
        std::string exiftool;  // the stand-in's output
        std::string kennung;
        std::string label;
        // The default lets the camera rows leave this out; the recorder rows set it.
        bool audio = false;
    };
    // Without a serial or camera letter the key is a pattern: top-level folders in upper case,
    // then the clip's name up to its first digit. DCIM/100GOPRO/GX010042.MP4 beside MISC/ gives
    // "MUSTER:DCIM,MISC|GX". A recorder adds its model as a third part, and 240517_001.WAV starts
    // with a digit, so its middle part is empty: "MUSTER:F8N||ZOOM F8N". A clip in the root adds
    // no folder, hence "MUSTER:|A".
    const std::vector<Fall> faelle = {
        {"a zero serial gives way to the next one",
         {{"DCIM/100MSDCF/C0001.MP4", ""}},
         R"([{"Model":"ILCE-7SM3","SerialNumber":0,"CameraSerialNumber":3312345}])",
         "SN:3312345", "ILCE-7SM3 · SN 3312345"},
        {"serial from the XML sidecar, model from the clip",
         {{"PRIVATE/M4ROOT/CLIP/C0001.MP4", ""},
          {"PRIVATE/M4ROOT/CLIP/C0001M01.XML", R"(<Device manufacturer="Sony" serialNo=" 5012345 "/>)"}},
         R"([{"Model":"ILCE-FX3"}])", "SN:5012345", "ILCE-FX3 · SN 5012345"},
        {"model from the sidecar when the clip has none",
         {{"XDROOT/Clip/A.MXF", ""},
          {"XDROOT/Clip/A.xml", R"(<Device modelName="PXW-FX9" serialNumber="100234"/>)"}},
         "[{}]", "SN:100234", "PXW-FX9 · SN 100234"},
        {"a serial without any model",
         {{"DCIM/A.MP4", ""}}, R"([{"SerialNumber":"ABC123 "}])", "SN:ABC123", "Camera · SN ABC123"},
        {"a sidecar serial on a card without clips",
         {{"XDROOT/General/info.XML", R"(<x serialNo="77"/>)"}}, "", "SN:77", "Camera · SN 77"},
        {"serial of only zeros is none",
         {{"DCIM/100GOPRO/GX010042.MP4", ""}}, R"([{"Model":"HERO11","SerialNumber":"000"}])",
         "MUSTER:DCIM|GX", "HERO11 · no serial number"},
        {"ARRI identifier without model",
         {{"A001C003_180327_R1ZA.mxf", ""}}, "", "ARRI:R1ZA", "ARRI · camera ID R1ZA"},
        {"ARRI identifier with an ALEXA model",
         {{"A001C003_180327_r1za.mxf", ""}}, R"([{"Model":"ALEXA Mini LF"}])", "ARRI:R1ZA",
         "ALEXA Mini LF · camera ID R1ZA"},
        {"ARRI identifier with a foreign model",
         {{"A001C003_180327_R1ZA.mxf", ""}}, R"([{"Model":"EOS C300"}])", "ARRI:R1ZA",
         "ARRI · camera ID R1ZA"},
        {"no six-digit part: no ARRI identifier",
         {{"A001C003_R1ZA.mxf", ""}}, "", "MUSTER:|A", "Unknown device · no serial number"},
        {"RED camera letter",
         {{"A001_0101AB.RDM/A001_C001_0101AB_001.R3D", ""}}, "", "RED:A", "RED · camera A"},
        {"RED camera letter with a KOMODO model",
         {{"b002_C001_0101AB_001.r3d", ""}}, R"([{"Model":"KOMODO 6K"}])", "RED:B",
         "KOMODO 6K · camera B"},
        {"GoPro by clip prefix",
         {{"DCIM/100GOPRO/GX010042.MP4", ""}, {"MISC/", ""}}, "", "MUSTER:DCIM,MISC|GX",
         "GoPro · no serial number"},
        {"model as written when the prefix has a space",
         {{"My Cam_0001.mov", ""}}, "", "MUSTER:|MY CAM_", "My Cam · no serial number"},
        {"DJI by clip prefix", {{"DCIM/DJI_0001.MP4", ""}}, "", "MUSTER:DCIM|DJI_", "DJI · no serial number"},
        {"Blackmagic by extension",
         {{"A001_08121505_C001.braw", ""}}, "", "MUSTER:|A", "Blackmagic · no serial number"},
        {"Phantom by extension", {{"Cine/0001.cine", ""}}, "", "MUSTER:CINE|", "Phantom · no serial number"},
        {"nothing to go by",
         {{"misc/", ""}, {"notes.txt", "x"}}, "", "MUSTER:MISC|", "Unknown device · no serial number"},
        {"hidden clips do not count",
         {{".Trash/A001C003_180327_R1ZA.mxf", ""}, {"DCIM/GH010001.MP4", ""}}, "",
         "MUSTER:DCIM|GH", "GoPro · no serial number"},
        {"recorder serial from its unique source identifier",
         {{"F8n/240517_001.WAV", rekorder_wav("ZOOM F8n", USID)}}, "", "SN:1234567",
         "ZOOM F8n · SN 1234567", true},
        {"recorder serial from iXML when the identifier holds zeros",
         {{"F8n/240517_001.WAV",
           rekorder_wav("ZOOM F8n", USID_NULL, "<BWFXML><SERIAL_NUMBER>S-99</SERIAL_NUMBER></BWFXML>")}},
         "", "SN:S-99", "ZOOM F8n · SN S-99", true},
        {"recorder without any serial",
         {{"F8n/240517_001.WAV", rekorder_wav("ZOOM F8n", USID_NULL)}}, "", "MUSTER:F8N||ZOOM F8N",
         "ZOOM F8n · no serial number", true},
        {"recorder model and serial from iXML",
         {{"Take_01.wav",
           rekorder_wav("", "", "<AUDIO_RECORDER_MODEL>MixPre-6 II</AUDIO_RECORDER_MODEL>"
                                "<DEVICE_SERIAL>M6-1</DEVICE_SERIAL>")}},
         "", "SN:M6-1", "MixPre-6 II · SN M6-1", true},
        {"recorder with nothing but a bext chunk",
         {{"Take_01.wav", rekorder_wav("", "")}}, "", "MUSTER:|TAKE_|AUDIO RECORDER",
         "Audio recorder · no serial number", true},
    };
    for (const auto& f : faelle) {
        TempDir t;
        fs::path root = t / "card";
        anlegen(root, f.karte);
        ExiftoolErsatz ersatz(f.exiftool);
        auto d = detect::identify_device(root, ersatz.befehl, 10s);
        EXPECT_EQ(d.kennung, f.kennung) << f.was;
        EXPECT_EQ(d.label, f.label) << f.was;
        EXPECT_EQ(d.audio, f.audio) << f.was;
    }
}

// Output that is empty, not JSON, not an array, or an array without a usable object must all end
// in the pattern key. The bare object does hold a serial, 5, and is still ignored because the
// array around it is missing.
TEST(Geraeteerkennung, ExiftoolThatGivesNothingUsable) {
    for (const char* ausgabe : {"", "not json", R"({"Model":"X","SerialNumber":5})", "[]", "[5]",
                                R"([{"Model":true,"SerialNumber":[1]}])"}) {
        TempDir t;
        anlegen(t / "card", {{"DCIM/GX010001.MP4", ""}});
        ExiftoolErsatz ersatz(ausgabe);
        auto d = detect::identify_device(t / "card", ersatz.befehl, 10s);
        EXPECT_EQ(d.kennung, "MUSTER:DCIM|GX") << ausgabe;
        EXPECT_EQ(d.label, "GoPro · no serial number") << ausgabe;
    }
    TempDir t;
    anlegen(t / "card", {{"DCIM/GX010001.MP4", ""}});
    // A command that cannot be started must lead to the same result as one that prints nothing
    // useful.
    auto d = detect::identify_device(t / "card", {"/nonexistent/exiftool"}, 10s);
    EXPECT_EQ(d.kennung, "MUSTER:DCIM|GX");
    // The exit status plays no part.
    ExiftoolErsatz scheitert(R"([{"SerialNumber":9}])", "trap 'exit 1' EXIT\n");
    // The trap fires when the script ends, so the JSON is printed in full before the status
    // becomes 1. The serial must still be used.
    EXPECT_EQ(detect::identify_device(t / "card", scheitert.befehl, 10s).kennung, "SN:9");
}

TEST(Geraeteerkennung, HungExiftoolIsCutOff) {
    TempDir t;
    anlegen(t / "card", {{"DCIM/GX010001.MP4", ""}});
    ExiftoolErsatz haengt(R"([{"SerialNumber":9}])", "sleep 30\n");
    auto start = std::chrono::steady_clock::now();
    auto d = detect::identify_device(t / "card", haengt.befehl, 300ms);
    // The bound is far above the 300 ms limit, to leave room on a slow machine, and far below the
    // 30 s sleep, so waiting for the script to finish fails the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(d.kennung, "MUSTER:DCIM|GX");  // on without metadata
}

// The clip's name starts with a dash, so passed bare it would look like an option. An absolute
// path starts with a slash and cannot be mistaken for one.
TEST(Geraeteerkennung, ExiftoolGetsItsArgumentsAndAnAbsolutePath) {
    TempDir t;
    anlegen(t / "card", {{"-x.mov", ""}});
    ExiftoolErsatz ersatz(R"([{"SerialNumber":1}])");
    // The card is given by a relative path; exiftool still gets an absolute one.
    fs::path relativ = fs::relative(t / "card", fs::current_path());
    // Without a relative path the test would prove nothing, so it stops here.
    ASSERT_TRUE(relativ.is_relative());
    detect::identify_device(relativ, ersatz.befehl, 10s);
    // Compares the whole argument list, so order counts too. fs::absolute only puts the current
    // folder in front and keeps any ".." parts; a path resolved to its canonical form would not
    // match.
    EXPECT_EQ(ersatz.args(),
              "-j\n-n\n-Model\n-SerialNumber\n-CameraSerialNumber\n-InternalSerialNumber\n"
              "-BodySerialNumber\n" + fs::absolute(relativ / "-x.mov").native() + "\n");
}

// Two cards from one device differ in clip numbers, in folders below the top level and in hidden
// folders the system adds. None of these may enter the key, or the second card would look like a
// new device.
TEST(Geraeteerkennung, SameDeviceSameKey) {
    TempDir t;
    anlegen(t / "k1", {{"DCIM/100CANON/A001C001.MP4", ""}, {"MISC/", ""}});
    anlegen(t / "k2", {{"DCIM/104CANON/A002C117.MP4", ""}, {"MISC/", ""}, {".Spotlight-V100/", ""}});
    ExiftoolErsatz ersatz("");
    auto a = detect::identify_device(t / "k1", ersatz.befehl, 10s);
    auto b = detect::identify_device(t / "k2", ersatz.befehl, 10s);
    EXPECT_EQ(a.kennung, "MUSTER:DCIM,MISC|A");
    EXPECT_EQ(a.kennung, b.kennung);

    // RED clip folders carry a number in their name, so they fold into one "*.RDM" whatever their
    // case. A linked folder counts as a folder, while a plain file named FILE.RDM does not.
    anlegen(t / "red", {{"A001_C002.RDM/", ""}, {"a001_c003.rdm/", ""}});
    fs::create_directory_symlink(t / "k1", t / "red" / "Linked");
    test::schreiben(t / "red" / "FILE.RDM", "");
    EXPECT_EQ(detect::pattern_key(t / "red", std::nullopt), "MUSTER:*.RDM,LINKED|");
    // A root that does not exist gives an empty folder part instead of an error. "Clip 01" is cut
    // before its first digit, loses the trailing space and is put in upper case.
    EXPECT_EQ(detect::pattern_key(t / "missing", fs::path("x/Clip 01.mov")), "MUSTER:|CLIP");
}

// Pins down the edge cases of the small parsers. A missing value is std::nullopt, not an empty
// string, except in clip_prefix, where an empty prefix is a valid answer.
TEST(Geraeteerkennung, TextHelpers) {
    EXPECT_EQ(detect::xml_tag("<a><SERIAL> 12 </SERIAL></a>", "SERIAL"), "12");
    // The value ends at the next closing tag, whatever its name; without one, as in the last
    // xml_tag case, there is no value.
    EXPECT_EQ(detect::xml_tag("<SERIAL>12</OTHER>", "SERIAL"), "12");
    EXPECT_EQ(detect::xml_tag("<SERIAL_NUMBER>12</SERIAL_NUMBER>", "SERIAL"), std::nullopt);
    EXPECT_EQ(detect::xml_tag("<SERIAL>  </SERIAL>", "SERIAL"), std::nullopt);
    EXPECT_EQ(detect::xml_tag("<SERIAL>12", "SERIAL"), std::nullopt);

    EXPECT_EQ(detect::attr(R"(<d serialNo=" A1 " x="y">)", "serialNo"), "A1");
    // An attribute needs its closing double quote; text cut off in the middle of a value is not
    // taken as a serial.
    EXPECT_EQ(detect::attr(R"(<d serialNo="A1)", "serialNo"), std::nullopt);
    EXPECT_EQ(detect::attr(R"(<d serialNo="">)", "serialNo"), std::nullopt);
    EXPECT_EQ(detect::attr(R"(<d serialNo='A1'>)", "serialNo"), std::nullopt);

    using nlohmann::json;
    EXPECT_EQ(detect::clean(json(" S123\t")), "S123");
    EXPECT_EQ(detect::clean(json(4711)), "4711");
    EXPECT_EQ(detect::clean(json(-3)), "-3");
    EXPECT_EQ(detect::clean(json(2.5)), "2.5");
    // Zero counts as no serial both as a number and as a string of zeros, so devices that report
    // zero do not all share one key.
    EXPECT_EQ(detect::clean(json(0)), std::nullopt);
    EXPECT_EQ(detect::clean(json("0000")), std::nullopt);
    EXPECT_EQ(detect::clean(json("\xC2\xA0")), std::nullopt);  // only white space
    EXPECT_EQ(detect::clean(json(true)), std::nullopt);
    EXPECT_EQ(detect::clean(json(nullptr)), std::nullopt);

    EXPECT_EQ(detect::clip_prefix(fs::path("a/GX010042.MP4")), "GX");
    // Spaces inside the prefix and the underscore stay, and case is kept; trailing spaces go, as
    // "Take  1.wav" shows.
    EXPECT_EQ(detect::clip_prefix(fs::path("My Cam _01.mov")), "My Cam _");
    EXPECT_EQ(detect::clip_prefix(fs::path("Take  1.wav")), "Take");
    EXPECT_EQ(detect::clip_prefix(fs::path("0001.MP4")), "");
    EXPECT_EQ(detect::clip_prefix(std::nullopt), "");

    // Two letters with four digits are accepted, and the identifier may be longer than four
    // characters.
    EXPECT_EQ(detect::arri_kennung("AB0001C003_180327_R1ZA5.mov"), "R1ZA5");
    EXPECT_EQ(detect::arri_kennung("ABC001C003_180327_R1ZA.mov"), std::nullopt);  // three letters
    EXPECT_EQ(detect::arri_kennung("A01C003_180327_R1ZA.mov"), std::nullopt);     // two digits
    EXPECT_EQ(detect::arri_kennung("A001C0033_180327_R1ZA.mov"), std::nullopt);   // four after C
    EXPECT_EQ(detect::arri_kennung("A001C003_18032_R1ZA.mov"), std::nullopt);     // no six digits
    EXPECT_EQ(detect::arri_kennung("A001C003_180327_R1-A.mov"), std::nullopt);
    EXPECT_EQ(detect::arri_kennung("A001_C001_0101AB_001.R3D"), std::nullopt);
    // The literal is split because a hex escape takes in all hex digits that follow: unsplit,
    // "\x84" would swallow the "001C003" after it.
    EXPECT_EQ(detect::arri_kennung("\xC3\x84" "001C003_180327_R1ZA.mxf"), "R1ZA");  // one character, two bytes
}

// modell() is the label before the " · " separator, or the whole label if there is none.
// seriennummer() comes from the key and is empty for an ARRI key. Both are trimmed.
TEST(Geraeteerkennung, ModelAndSerialOfADevice) {
    detect::Device sn{"SN: 12 ", "ILCE-7SM3 · SN 12", false};
    EXPECT_EQ(sn.modell(), "ILCE-7SM3");
    EXPECT_EQ(sn.seriennummer(), "12");
    detect::Device arri{"ARRI:R1ZA", " ALEXA 35 · camera ID R1ZA", false};
    EXPECT_EQ(arri.modell(), "ALEXA 35");
    EXPECT_EQ(arri.seriennummer(), "");
    detect::Device ohne{"MUSTER:|", "  Folder ", false};
    EXPECT_EQ(ohne.modell(), "Folder");
}

// The candidates are small or empty files, so this checks which command is chosen and runs
// nothing.
TEST(Geraeteerkennung, ExiftoolCommand) {
    TempDir t;
    test::schreiben(t / "res" / "exiftool", "#!/usr/bin/perl\n");
    test::schreiben(t / "installed", "");
    fs::create_directories(t / "dir");
    fs::path perl = t / "perl";
    test::schreiben(perl, "");
    using B = detect::Befehl;
    // The first list holds scripts to be run through the given perl, the last one holds installed
    // programs started directly. A missing candidate is passed over.
    EXPECT_EQ(detect::exiftool_aus({t / "none", t / "res" / "exiftool"}, perl, {t / "installed"}),
              (B{perl.native(), (t / "res" / "exiftool").native()}));
    // A folder is no script, even though the path exists.
    EXPECT_EQ(detect::exiftool_aus({t / "dir"}, perl, {t / "none", t / "installed"}),
              B{(t / "installed").native()});
    // Without perl the script is of no use, so the choice moves on to the installed program.
    EXPECT_EQ(detect::exiftool_aus({t / "res" / "exiftool"}, t / "noperl", {t / "installed"}),
              B{(t / "installed").native()});
    // With nothing found, the bare name remains as the last resort.
    EXPECT_EQ(detect::exiftool_aus({}, perl, {t / "none"}), B{"exiftool"});
}

TEST(Geraeteerkennung, RealExiftoolOnAClipMadeWithFfmpeg) {
    if (!fs::exists("/usr/bin/ffmpeg") || !fs::exists("/usr/bin/exiftool"))
        GTEST_SKIP() << "needs ffmpeg and exiftool (scripts/install-deps installs both)";
    TempDir t;
    fs::path clip = t / "card" / "DCIM" / "100CAM" / "C0001.MOV";
    fs::create_directories(clip.parent_path());
    // 0.2 s at 10 frames per second is a clip of two frames, enough for a real file that exiftool
    // can tag.
    auto ff = platform::run({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                             "testsrc=duration=0.2:size=64x64:rate=10", "-c:v", "mpeg4", clip.native()});
    ASSERT_TRUE(ff && ff->ok()) << (ff ? ff->err : ff.error());
    // -overwrite_original keeps exiftool from leaving a backup copy beside the clip on the card.
    auto et = platform::run({"/usr/bin/exiftool", "-q", "-overwrite_original", "-Model=Test Cam",
                             "-XMP-aux:SerialNumber=4711", clip.native()});
    ASSERT_TRUE(et && et->ok()) << (et ? et->err : et.error());
    // No command or time limit is passed, so this also covers the defaults.
    auto d = detect::identify_device(t / "card");
    EXPECT_EQ(d.kennung, "SN:4711");
    EXPECT_EQ(d.label, "Test Cam · SN 4711");
    EXPECT_EQ(d.seriennummer(), "4711");
    EXPECT_EQ(d.modell(), "Test Cam");
}

// The day is that of the oldest media file by modification time, in local time. Files not yet
// given a date carry the present time from their creation, so they cannot be the oldest.
TEST(Geraeteerkennung, RecordingDay) {
    auto zeit = [](int jahr, int monat, int tag, int stunde) {
        std::tm tm{};
        tm.tm_year = jahr - 1900;
        tm.tm_mon = monat - 1;
        tm.tm_mday = tag;
        tm.tm_hour = stunde;
        // A negative value lets mktime work out whether summer time applies on that day.
        tm.tm_isdst = -1;
        return std::mktime(&tm);
    };
    // Sets access and modification time alike. ASSERT needs a function returning void and leaves
    // only this lambda, not the test.
    auto setzen = [](const fs::path& p, std::time_t t, long ns = 0) {
        timespec ts[2] = {{t, ns}, {t, ns}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
    };
    TempDir t;
    fs::path k = t / "card";
    anlegen(k, {{"DCIM/A.MP4", ""}, {"DCIM/B.wav", ""}, {"DCIM/._C.MP4", ""}, {"notes.txt", ""},
                {".hidden/D.FLAC", ""}, {"DCIM/E.mov", ""}});
    setzen(k / "DCIM/A.MP4", zeit(2024, 5, 17, 12));
    setzen(k / "DCIM/B.wav", zeit(2024, 5, 16, 12));
    setzen(k / "DCIM/E.mov", zeit(2024, 6, 1, 12));
    setzen(k / "DCIM/._C.MP4", zeit(2020, 1, 1, 12));               // hidden file: left out
    setzen(k / "notes.txt", zeit(2019, 1, 1, 12));                  // no media file
    // Of 17 May, 16 May and 1 June the earliest wins. D.FLAC is not dated yet, and the older dates
    // of ._C.MP4 and notes.txt must not count.
    EXPECT_EQ(detect::aufnahmetag(k), "2024-05-16");
    setzen(k / ".hidden/D.FLAC", zeit(2023, 2, 3, 12));             // hidden folders are walked
    EXPECT_EQ(detect::aufnahmetag(k), "2023-02-03");
    // The link is made before its target exists, which is allowed; the next line creates the
    // folder behind it.
    fs::create_directory_symlink(t / "elsewhere", k / "link");
    anlegen(t / "elsewhere", {{"old.mp4", ""}});
    setzen(t / "elsewhere/old.mp4", zeit(2001, 1, 1, 12));
    EXPECT_EQ(detect::aufnahmetag(k), "2023-02-03");                // links are not followed

    // A card without media files gives today's date, formatted here from local time for
    // comparison.
    TempDir leer;
    std::time_t jetzt = std::time(nullptr);
    std::tm lokal{};
    ::localtime_r(&jetzt, &lokal);
    char heute[16];
    std::strftime(heute, sizeof heute, "%Y-%m-%d", &lokal);
    EXPECT_EQ(detect::aufnahmetag(leer.path()), heute);
}

}  // namespace
}  // namespace zib
