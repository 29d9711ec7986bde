/*
 * Pins down how the card log goes to and from its JSON file, and what its entries answer about
 * backups, status and identity. Most tests build a one-entry JSON text with eintrag, turn it into
 * a Log with laden_aus, change fields in memory, save, and then look at both the raw text and the
 * reloaded Log. The text shows which keys were written or left out, and the reload shows that
 * nothing was lost. Malformed input is expected to give a Log with no entries rather than an
 * exception. Tests share no changing state, since each one that saves has its own temporary
 * directory; the one that needs real mounts skips itself where they are refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "hilfen.h"
#include "loopvolume.h"
#include "offload/pruefsumme.h"
#include "tmpfs.h"
#include "python_json.h"
#include "state/ausfall.h"
#include "state/log.h"

namespace zib {
namespace log {
// googletest finds this by argument-dependent lookup, so it has to stand in the namespace of
// Ablage. In the unnamed namespace below it would not be found, and a failed comparison would not
// show the four fields in this form.
void PrintTo(const Ablage& a, std::ostream* os) {
    *os << "{" << a.ordner << ", " << a.kennung << ", " << a.generation << ", " << a.c4 << "}";
}
}  // namespace log
namespace {

using log::Entry;
using log::Log;
using log::Status;
using test::TempDir;
namespace fs = std::filesystem;

// Compared byte for byte, so spacing, key order and the missing newline at the end are all part of
// the expectation. The three entries differ on purpose: a full one with two clips, a failed one
// whose status is an object instead of a string, and a copied one with few values. Empty arrays
// stay on one line as [], filled ones take a line per element.
const std::string voll = R"J({
  "entries": [
    {
      "production": "Nordlicht",
      "fingerprint": "0123456789abcdef",
      "probe": "fedcba9876543210",
      "operator": "Jörg",
      "device": "FX6 (4012345)",
      "card_no": 7,
      "folder": "Jörg/Jörg_Card 07",
      "dest_a": "/media/RAID/Nordlicht/Jörg/Jörg_Card 07",
      "dest_b": "/media/S1/Nordlicht/Jörg/Jörg_Card 07",
      "backups": [
        "/media/S1/Nordlicht/Jörg/Jörg_Card 07",
        "/media/S2/Nordlicht/Jörg/Jörg_Card 07"
      ],
      "files": 1234,
      "bytes": 18446744073709551615,
      "status": "Verifiziert",
      "started": "2024-05-01 09:00:00",
      "finished": "2024-05-01 09:42:17",
      "clips": [
        {
          "name": "XDROOT/Clip/A001C002.MXF",
          "dauer": 93.52,
          "breite": 3840,
          "hoehe": 2160,
          "fps": 23.976,
          "codec": "XAVC Intra",
          "timecode": "01:02:03:04",
          "vorschau": "0001.jpg",
          "sync": "ZOOM0001.WAV · timecode, ZOOM0002.WAV · waveform"
        },
        {
          "name": "DCIM/100/",
          "dauer": 0.0,
          "breite": 0,
          "hoehe": 0,
          "fps": 25.0,
          "codec": "",
          "timecode": "",
          "vorschau": null,
          "sync": ""
        }
      ],
      "sha256": false,
      "pruefsummen": [
        "md5",
        "c4"
      ]
    },
    {
      "production": "Nordlicht",
      "fingerprint": "1111111111111111",
      "probe": "",
      "operator": "Tove",
      "device": "Zoom F8",
      "card_no": 1,
      "folder": "Tove/Tove_Card 01",
      "dest_a": "/media/RAID/Nordlicht/Tove/Tove_Card 01",
      "dest_b": "",
      "backups": [],
      "files": 0,
      "bytes": 0,
      "status": {
        "Fehler": "/media/RAID: No space left on device (os error 28)"
      },
      "started": "2024-05-01 10:00:00",
      "finished": "2024-05-01 10:01:00",
      "clips": [],
      "sha256": true,
      "pruefsummen": []
    },
    {
      "production": "Alt",
      "fingerprint": "2222222222222222",
      "probe": "",
      "operator": "Mira",
      "device": "A7S",
      "card_no": 3,
      "folder": "Mira/Mira_Card 03",
      "dest_a": "/a",
      "dest_b": "/b",
      "backups": [],
      "files": 2,
      "bytes": 20,
      "status": "Kopiert",
      "started": "2023-01-01 10:00:00",
      "finished": "2023-01-01 10:01:00",
      "clips": [],
      "sha256": false,
      "pruefsummen": []
    }
  ]
})J";

// A card-log entry with the given fields replaced, as JSON text.
std::string eintrag(const std::string& felder_json, const std::string& status = R"("Verifiziert")",
                    const std::string& card_no = "1") {
    // The arguments are pasted in as raw JSON. A status that is a string must bring its own
    // quotes, and felder_json must begin with a comma because it follows the value of "finished"
    // directly. Fields are added, not exchanged: passing "folder" gives an object with that key
    // twice, which one of the refusal cases relies on.
    return R"({"entries": [{"production": "P", "fingerprint": "f", "operator": "o", "device": "d", "card_no": )" +
           card_no + R"(, "folder": "x", "dest_a": "/a", "dest_b": "", "files": 0, "bytes": 0, "status": )" + status +
           R"(, "started": "s", "finished": "e")" + felder_json + "}]}";
}

// The directory goes out of scope on return, so callers get a Log that exists in memory alone. A
// test that wants to save it makes a TempDir of its own.
Log laden_aus(const std::string& text) {
    TempDir t;
    test::schreiben(t / "log.json", text);
    return Log::load(t / "log.json");
}

TEST(CardLog, RoundTripByteForByte) {
    // The reference layout may be unavailable, and then this check is passed over while the rest
    // still runs. Where it is available, a mistake in the fixture stops the test here and is not
    // taken for a mistake in save.
    if (auto ref = test::python_layout(voll)) {
        ASSERT_EQ(*ref, voll) << "the fixture itself is not in the reference layout";
    }
    TempDir t;
    test::schreiben(t / "log.json", voll);
    Log log = Log::load(t / "log.json");
    ASSERT_EQ(log.entries.size(), 3u);
    // This is 2^64 - 1, the largest unsigned 64-bit value. A reader that went through a signed
    // integer or a double could not hold it: the nearest double is 2^64.
    EXPECT_EQ(log.entries[0].bytes, 18446744073709551615ull);
    EXPECT_EQ(log.entries[0].clips[0].vorschau, "0001.jpg");
    // A null preview is read as no value, not as an empty string, so that save can write null
    // again.
    EXPECT_FALSE(log.entries[0].clips[1].vorschau);
    EXPECT_EQ(log.entries[1].status, Status::fehler("/media/RAID: No space left on device (os error 28)"));
    EXPECT_EQ(log.entries[2].status.art, Status::Kopiert);
    log.save(t / "log.json");
    // Equality of the bytes also covers what the field checks above leave out: umlauts written
    // unescaped, 25.0 keeping its decimal, and the status of the second entry going back to its
    // object form.
    EXPECT_EQ(test::lesen(t / "log.json"), voll);
}

// With no entries the array closes on its own line, and no newline follows the last brace.
TEST(CardLog, EmptyLogLayout) {
    TempDir t;
    Log{}.save(t / "log.json");
    EXPECT_EQ(test::lesen(t / "log.json"), "{\n  \"entries\": []\n}");
}

// A stored "Laeuft" can't still be true when the log is loaded, so load turns it into an error in
// memory. The file changes only with the next save.
TEST(CardLog, RunningEntryBecomesInterruptedFileStaysUntouched) {
    TempDir t;
    const std::string laufend = eintrag("", R"("Laeuft")");
    test::schreiben(t / "log.json", laufend);

    Log log = Log::load(t / "log.json");
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].status.art, Status::Fehler);
    EXPECT_EQ(log.entries[0].status.text,
              "Interrupted – zib was closed during the copy. Insert the card again to resume.");
    // The size counts bytes, not characters. The text has 78 characters, and its dash takes three
    // bytes in UTF-8, which makes 80.
    EXPECT_EQ(log.entries[0].status.text.size(), 80u);
    EXPECT_EQ(log.entries[0].status_text(),
              "Error: Interrupted – zib was closed during the copy. Insert the card again to resume.");
    // Loading must not write: the file still holds the running status exactly as it was put there.
    EXPECT_EQ(test::lesen(t / "log.json"), laufend);

    log.save(t / "log.json");
    const std::string neu = test::lesen(t / "log.json");
    EXPECT_EQ(neu.find("Laeuft"), std::string::npos);
    // After the save the interruption is stored as an ordinary error object, so a later load finds
    // no running entry to convert.
    EXPECT_NE(neu.find("\"Fehler\": \"Interrupted – zib"), std::string::npos);
}

TEST(CardLog, DefaultsAndRefusals) {
    // The base entry from eintrag has none of the fields checked below. Their absence must give
    // defaults and must not make the entry unreadable.
    Log mit_standard = laden_aus(eintrag(""));
    ASSERT_EQ(mit_standard.entries.size(), 1u);
    const Entry& e = mit_standard.entries[0];
    EXPECT_EQ(e.probe, "");
    EXPECT_TRUE(e.backups.empty());
    EXPECT_TRUE(e.clips.empty());
    EXPECT_FALSE(e.sha256);
    EXPECT_TRUE(e.pruefsummen.empty());

    // Each of these makes the whole file unreadable: an empty card log.
    const std::vector<std::pair<std::string, std::string>> kaputt = {
        {"no entries", R"({"eintraege": []})"},
        {"entry without operator", R"({"entries": [{"production": "P", "fingerprint": "f"}]})"},
        {"key given twice", eintrag(R"(, "folder": "y")")},
        {"unknown status", eintrag("", R"("Fertig")")},
        {"status object with two keys", eintrag("", R"({"Fehler": "a", "Fehler": "b"})")},
        {"status object with another key", eintrag("", R"({"Fehler": "a", "Grund": "b"})")},
        {"status as number", eintrag("", "1")},
        {"negative card number", eintrag("", R"("Verifiziert")", "-1")},
        {"card number too large", eintrag("", R"("Verifiziert")", "4294967296")},
        {"clip without codec", eintrag(R"(, "clips": [{"name": "a", "dauer": 1, "breite": 1, "hoehe": 1, "fps": 1}])")},
        {"unknown checksum", eintrag(R"(, "pruefsummen": ["sha3"])")},
        {"array form too short", R"([[["P", "f"]]])"},
    };
    // load reports a refusal through an empty list, and the name tells which case failed. The
    // number cases sit just outside an unsigned 32-bit card number: -1 is below zero, and
    // 4294967296 is 2^32, one more than the largest value.
    for (const auto& [name, text] : kaputt) EXPECT_TRUE(laden_aus(text).entries.empty()) << name;

    // The array forms of the log, an entry and a clip.
    Log arrays = laden_aus(R"([[["P", "f", "", "o", "d", 2, "x", "/a", "", [], 1, 2, "Verifiziert", "s", "e",
        [["c.mov", 1.5, 10, 20, 25, "h264", "", null, ""]]]]])");
    // In the array form values are known by position alone. The outer array is the log, its first
    // value the list of entries, and each entry an array again. This entry ends with its sixteenth
    // value, the clips, so the fields after it take their defaults. Clips have nine positions,
    // with the codec sixth.
    ASSERT_EQ(arrays.entries.size(), 1u);
    EXPECT_EQ(arrays.entries[0].card_no, 2u);
    ASSERT_EQ(arrays.entries[0].clips.size(), 1u);
    EXPECT_EQ(arrays.entries[0].clips[0].codec, "h264");
}

TEST(CardLog, ClipsWithoutFiniteNumbersKeepTheLogReadable) {
    TempDir t;
    Log log = laden_aus(eintrag(""));
    clips::Clip c;
    c.name = "A001.mov";
    // JSON has no notation for NaN or infinity. Both must be written as 0.0, because a token that
    // load can't parse would cost the whole log and not just this clip.
    c.dauer = std::numeric_limits<double>::quiet_NaN();
    c.fps = std::numeric_limits<double>::infinity();
    c.codec = "ProRes";
    log.entries[0].clips = {c};
    log.save(t / "log.json");
    const std::string text = test::lesen(t / "log.json");
    EXPECT_NE(text.find("\"dauer\": 0.0,"), std::string::npos);
    EXPECT_NE(text.find("\"fps\": 0.0,"), std::string::npos);
    Log zurueck = Log::load(t / "log.json");
    ASSERT_EQ(zurueck.entries.size(), 1u);
    ASSERT_EQ(zurueck.entries[0].clips.size(), 1u);
    EXPECT_EQ(zurueck.entries[0].clips[0].dauer, 0.0);
    EXPECT_EQ(zurueck.entries[0].clips[0].fps, 0.0);

    // A file written by an older version with null for such a value.
    Log alt = laden_aus(eintrag(R"(, "clips": [{"name": "a", "dauer": null, "breite": 1, "hoehe": 1, "fps": null, "codec": ""}])"));
    // Null is accepted for the two floating-point fields and read as 0.0. Timecode, sync and
    // preview may be missing altogether, whereas a clip without its codec is refused in the cases
    // above.
    ASSERT_EQ(alt.entries.size(), 1u);
    EXPECT_EQ(alt.entries[0].clips[0].dauer, 0.0);
    EXPECT_EQ(alt.entries[0].clips[0].timecode, "");
    EXPECT_EQ(alt.entries[0].clips[0].sync, "");
    EXPECT_FALSE(alt.entries[0].clips[0].vorschau);
}

TEST(CardLog, NamesThatAreNotUtf8DoNotStopTheSave) {
    TempDir t;
    Log log = laden_aus(eintrag(""));
    // Neither byte can occur in UTF-8, so each gets its own replacement character, the bytes EF BF
    // BD: two bad bytes become six. The lone C3 below starts a two-byte sequence that never ends
    // and becomes one replacement. The Log in memory keeps the raw bytes, so here it differs from
    // the reloaded one.
    log.entries[0].folder = "Mira/\xff\xfe";
    log.entries[0].dest_a = "/media/\xc3";
    clips::Clip c;
    c.name = "CLIP\x80.MOV";
    log.entries[0].clips = {c};
    // File names on Linux are plain bytes, so such names do occur. An exception here would keep
    // the whole log from being written because of one name.
    ASSERT_NO_THROW(log.save(t / "log.json"));
    Log zurueck = Log::load(t / "log.json");
    ASSERT_EQ(zurueck.entries.size(), 1u);
    EXPECT_EQ(zurueck.entries[0].folder, "Mira/\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(zurueck.entries[0].dest_a, "/media/\xEF\xBF\xBD");
    EXPECT_EQ(zurueck.entries[0].clips[0].name, "CLIP\xEF\xBF\xBD.MOV");
}

TEST(CardLogEntry, BackupsAndStatusTexts) {
    // One row holds the fields to set and the two answers expected: alle is the result of
    // alle_backups, text that of status_text.
    struct Fall {
        std::vector<std::string> backups;
        std::string dest_b;
        Status status;
        std::vector<std::string> alle;
        std::string text;
    };
    // The first rows fix how the two backup fields combine. With backups filled, dest_b "/b1" is
    // not listed a second time; with backups empty, dest_b "/alt" stands in for the list; with
    // both empty there is no backup. That last state adds "no backup" to the verified text, but
    // not to the running, failed or copied one.
    const std::vector<Fall> faelle = {
        {{"/b1", "/b2"}, "/b1", {Status::Verifiziert, {}}, {"/b1", "/b2"}, "Saved and verified"},
        {{}, "/alt", {Status::Verifiziert, {}}, {"/alt"}, "Saved and verified"},
        {{}, "", {Status::Verifiziert, {}}, {}, "Saved and verified – no backup"},
        {{}, "", {Status::Laeuft, {}}, {}, "Running"},
        {{}, "", Status::fehler("Card removed"), {}, "Error: Card removed"},
        {{}, "", {Status::Kopiert, {}}, {}, "Copied, not verified"},
    };
    for (const auto& f : faelle) {
        Entry e;
        e.backups = f.backups;
        e.dest_b = f.dest_b;
        e.status = f.status;
        EXPECT_EQ(e.alle_backups(), f.alle);
        EXPECT_EQ(e.status_text(), f.text);
    }

    // A copy read back through the system cache is saved, never verified.
    Entry e;
    // The stored status stays Verifiziert throughout; ueber_cache alone weakens what is said.
    // Without a backup the text names both shortcomings, with one it says that not every copy was
    // read back. bewiesen follows the same list: false while it has an element, true again once it
    // is cleared.
    e.status = {Status::Verifiziert, {}};
    e.ueber_cache = {{"/media/NTFS/P/A_Card 01", "fuseblk file system, …"}};
    EXPECT_EQ(e.status_text(), "Saved – not read back from the disk – no backup");
    e.backups = {"/b1"};
    EXPECT_EQ(e.status_text(), "Saved – not every copy read back from its disk");
    EXPECT_FALSE(e.bewiesen());
    e.ueber_cache.clear();
    EXPECT_TRUE(e.bewiesen());
}

TEST(CardLog, CopiesNotReadBackFromTheirDisksAreKept) {
    TempDir t;
    Log log = laden_aus(eintrag(""));
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_TRUE(log.entries[0].ueber_cache.empty());
    // An empty list is left out of the file instead of being written as [].
    log.save(t / "log.json");
    // Entries without such copies are written as before.
    EXPECT_EQ(test::lesen(t / "log.json").find("ueber_cache"), std::string::npos);

    log.entries[0].ueber_cache = {{"/media/NTFS/P/A_Card 01", "fuseblk file system, whose program …"},
                                  {"/media/EXF/P/A_Card 01", "fuse.exfat file system"}};
    log.save(t / "log.json");
    // Compares whole logs, so both elements must come back in their order with folder and reason
    // unchanged.
    EXPECT_EQ(Log::load(t / "log.json"), log);

    // The array form may carry it as the nineteenth value.
    Log arrays = laden_aus(R"([[["P", "f", "", "o", "d", 2, "x", "/a", "", [], 1, 2, "Verifiziert", "s", "e",
        [], false, [], [{"ordner": "/a", "grund": "g"}]]]])");
    ASSERT_EQ(arrays.entries.size(), 1u);
    EXPECT_EQ(arrays.entries[0].ueber_cache, (std::vector<log::UeberCache>{{"/a", "g"}}));
    // An element needs both its folder and its reason. One without "grund" makes the whole log
    // unreadable, not just that element.
    EXPECT_TRUE(laden_aus(eintrag(R"(, "ueber_cache": [{"ordner": "/a"}])")).entries.empty());
}

TEST(CardLogEntry, AJobsEntryIsKnownByItsOwnIdentity) {
    Entry alt;
    alt.production = "P";
    alt.fingerprint = "f";
    alt.started = "2026-01-01 10:00:00";
    alt.status = Status::fehler("Card removed");
    Entry alt_anders = alt;
    alt_anders.fingerprint = "g";
    Entry neu = alt;
    // neuer_lauf gives a fresh 32-character identity on each of the two calls. neu and neu_zwei
    // are copies of the same entry, so this field is all that separates them.
    neu.lauf = log::neuer_lauf();
    Entry neu_zwei = alt;
    neu_zwei.lauf = log::neuer_lauf();
    // Copied from neu after its identity was set, so it shares that identity and differs in
    // status, as an entry does when its job moves on.
    Entry neu_spaeter = neu;
    neu_spaeter.status = {Status::Verifiziert, {}};
    EXPECT_EQ(neu.lauf.size(), 32u);
    EXPECT_NE(neu.lauf, neu_zwei.lauf);

    struct Fall {
        const Entry* a;
        const Entry* b;
        bool gleich;
    };
    const Fall faelle[] = {
        {&alt, &alt, true},           // older entries: production, fingerprint, start
        {&alt, &alt_anders, false},
        {&neu, &neu_spaeter, true},   // one job's versions
        {&neu, &neu_zwei, false},     // two jobs alike in all the rest
        {&neu, &alt, false},          // an older entry is never a new job's
        {&alt, &neu, false},
    };
    // The mixed pair is listed in both directions, because the answer must not depend on which
    // entry is asked. An entry with an identity never matches one without, even when production,
    // fingerprint and start are equal.
    for (const auto& f : faelle) EXPECT_EQ(f.a->selber_lauf(*f.b), f.gleich);

    // Kept across a save; older entries are written without it.
    TempDir t;
    Log log{{alt, neu}};
    log.save(t / "log.json");
    EXPECT_EQ(Log::load(t / "log.json"), log);
    const std::string text = test::lesen(t / "log.json");
    // The first and the last hit are the same position, so the key stands in the text at most once
    // although two entries were saved.
    EXPECT_EQ(text.find("\"lauf\""), text.rfind("\"lauf\""));
}

TEST(CardLog, AnAttemptThatLeftNoFolderIsKept) {
    TempDir t;
    Log log = laden_aus(eintrag(""));
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_FALSE(log.entries[0].ohne_ordner);
    log.save(t / "log.json");
    // Other entries are written as before.
    EXPECT_EQ(test::lesen(t / "log.json").find("ohne_ordner"), std::string::npos);

    // The flag is set on a failed entry, and both must survive the save together.
    log.entries[0].status = Status::fehler("/media/B/P/A_Card 01: Read-only file system (os error 30)");
    log.entries[0].ohne_ordner = true;
    log.save(t / "log.json");
    EXPECT_EQ(Log::load(t / "log.json"), log);
    EXPECT_NE(test::lesen(t / "log.json").find("\"ohne_ordner\": true"), std::string::npos);
    // A string where a boolean belongs is not converted. It makes the whole log unreadable, as a
    // wrong type does for the other optional fields.
    EXPECT_TRUE(laden_aus(eintrag(R"(, "ohne_ordner": "ja")")).entries.empty());
}

// That the card was pulled during its copy, on its failed entry: kept
// across a save, written only when set, and the entry's status for people
// says the card was removed, where the stored text stays the system's.
TEST(CardLog, ACardPulledDuringItsCopyIsKeptAndSaidSo) {
    TempDir t;
    Log log = laden_aus(eintrag(""));
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_FALSE(log.entries[0].karte_entfernt);
    const std::string roh = "/media/EOS_A/DCIM/100CANON/MVI_0002.MOV: Input/output error (os error 5)";
    log.entries[0].status = Status::fehler(roh);
    log.save(t / "log.json");
    EXPECT_EQ(test::lesen(t / "log.json").find("karte_entfernt"), std::string::npos);
    // The text for people is worked out from the stored message: the path shrinks to its file
    // name, and os error 5 becomes a read error with advice. at(0) throws if the reload gave no
    // entries, where plain indexing would be undefined behaviour.
    EXPECT_EQ(Log::load(t / "log.json").entries.at(0).status_text(),
              "Error: Couldn't read MVI_0002.MOV from the card: it reported a read error – check the card and the "
              "reader, then choose Retry");

    log.entries[0].karte_entfernt = true;
    log.save(t / "log.json");
    EXPECT_EQ(Log::load(t / "log.json"), log);
    EXPECT_NE(test::lesen(t / "log.json").find("\"karte_entfernt\": true"), std::string::npos);
    // The flag changes only what status_text says. The same stored message that gave the read
    // error above now gives the removed-card text, while status.text keeps the system's words.
    EXPECT_EQ(Log::load(t / "log.json").entries.at(0).status.text, roh);
    EXPECT_EQ(Log::load(t / "log.json").entries.at(0).status_text(), "Error: " + std::string(ausfall::karte_entfernt));
    EXPECT_TRUE(laden_aus(eintrag(R"(, "karte_entfernt": "ja")")).entries.empty());
}

// That the production was told of its sound sync's want of a hand-over, on
// the entry of the card it was told with: kept across a save, written only
// when set, so other entries stay as older versions wrote them.
TEST(CardLog, TheSoundSyncAdviceGivenWithACardIsKept) {
    TempDir t;
    Log log = laden_aus(eintrag(""));
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_FALSE(log.entries[0].ton_hinweis);
    log.save(t / "log.json");
    EXPECT_EQ(test::lesen(t / "log.json").find("ton_hinweis"), std::string::npos);

    // Set here on a verified entry, so the hint is not tied to a failure.
    log.entries[0].ton_hinweis = true;
    log.save(t / "log.json");
    EXPECT_EQ(Log::load(t / "log.json"), log);
    EXPECT_NE(test::lesen(t / "log.json").find("\"ton_hinweis\": true"), std::string::npos);
    EXPECT_TRUE(laden_aus(eintrag(R"(, "ton_hinweis": "ja")")).entries.empty());
}

// Each card folder's drive and the proof it got there: kept across a save,
// written only where known, so other entries stay as older versions wrote
// them, and an older entry reads with none.
TEST(CardLog, TheDriveOfEachCardFolderAndItsProofAreKept) {
    TempDir t;
    Log log = laden_aus(eintrag(""));
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_TRUE(log.entries[0].ablagen.empty());
    log.save(t / "log.json");
    EXPECT_EQ(test::lesen(t / "log.json").find("ablagen"), std::string::npos);

    // The C4 value is computed from a sample text, so the entry carries an identifier in the real
    // format without it being spelled out here.
    const std::string c4 = mhl::c4_id("generation");
    // The first folder has drive, generation and C4 value. The second knows its drive alone, which
    // is the state the layout check below is about.
    log.entries[0].ablagen = {{"/media/EDIT/P/A_Card 01", "3d0c8a51-6e2f-4b7a-9c14-5f8e2a9d7b60",
                               "0001_A_Card 01_2026-03-07_140509Z.mhl", c4},
                              {"/media/SHUTTLE/P/A_Card 01", "9B1E-4F70", "", ""}};
    log.save(t / "log.json");
    EXPECT_EQ(Log::load(t / "log.json"), log);
    // A folder that never got its proof has no generation to name.
    const std::string text = test::lesen(t / "log.json");
    EXPECT_NE(text.find(R"("generation": "0001_A_Card 01_2026-03-07_140509Z.mhl",)"), std::string::npos) << text;
    // The line break and closing brace right after the value show that "kennung" is the last key
    // of this object: the empty generation and C4 value are left out. The eight spaces are the
    // indentation of an element inside an entry's array and must match exactly.
    EXPECT_NE(text.find(R"("kennung": "9B1E-4F70"
        })"),
              std::string::npos)
        << text;
    // ablage returns a pointer to the element inside the entry, not to a copy, so it lasts only as
    // long as the ablagen vector is left unchanged. An unknown folder gives a null pointer.
    EXPECT_EQ(log.entries[0].ablage("/media/SHUTTLE/P/A_Card 01"), &log.entries[0].ablagen[1]);
    EXPECT_EQ(log.entries[0].ablage("/media/OTHER/P/A_Card 01"), nullptr);

    // The array form carries it as the twenty-second value.
    Log arrays = laden_aus(R"([[["P", "f", "", "o", "d", 2, "x", "/a", "", [], 1, 2, "Verifiziert", "s", "e",
        [], false, [], [], "", false, [{"ordner": "/a", "kennung": "K"}]]]])");
    ASSERT_EQ(arrays.entries.size(), 1u);
    EXPECT_EQ(arrays.entries[0].ablagen, (std::vector<log::Ablage>{{"/a", "K", "", ""}}));
    // Folder and drive identity belong together. Leaving out "kennung", or giving a number for it,
    // makes the whole log unreadable, while a missing generation or C4 value is read as empty.
    EXPECT_TRUE(laden_aus(eintrag(R"(, "ablagen": [{"ordner": "/a"}])")).entries.empty());
    EXPECT_TRUE(laden_aus(eintrag(R"(, "ablagen": [{"ordner": "/a", "kennung": 3}])")).entries.empty());
}

// Where the drive's identity can be read and the path is its text exactly.
TEST(CardLog, ACardFolderIsRecordedOnADriveThatHasAnIdentity) {
    TempDir t;
    // An ext4 image with a chosen UUID, mounted on EDIT. It is declared after the temporary
    // directory, so it is unmounted before that directory goes, as locals are destroyed in reverse
    // order.
    test::LoopVolume vol(t / "bild", t / "EDIT", "3d0c8a51-6e2f-4b7a-9c14-5f8e2a9d7b60");
    if (!vol.ok()) GTEST_SKIP() << vol.warum();
    test::Tmpfs ohne(t / "RAM", 1 << 20);
    if (!ohne.ok()) GTEST_SKIP() << ohne.why();
    const fs::path k = t / "EDIT" / "P" / "A_Card 01";
    // A name that is not UTF-8 is held in the card log with stand-ins: its
    // text names no folder.
    const fs::path roh = t / "EDIT" / "P" / "A\xff_Card 02";
    // These must come after the mounts. Made earlier, the folders would lie in the directory
    // beneath and be hidden by the mounted volume.
    fs::create_directories(k);
    fs::create_directories(roh);
    fs::create_directories(t / "RAM" / "P" / "A_Card 01");
    // The identity is the UUID that was given to mkfs. Generation and C4 value stay empty, since
    // no proof exists for the folder at this point.
    EXPECT_EQ(log::ablage_von(k), (log::Ablage{k.string(), "3d0c8a51-6e2f-4b7a-9c14-5f8e2a9d7b60", "", ""}));
    EXPECT_EQ(log::ablage_von(roh), std::nullopt);
    // A memory file system has no identity, a missing folder no drive.
    EXPECT_EQ(log::ablage_von(t / "RAM" / "P" / "A_Card 01"), std::nullopt);
    EXPECT_EQ(log::ablage_von(t / "EDIT" / "P" / "A_Card 03"), std::nullopt);
}

TEST(CardLog, TheCardFoldersThatLackTheProofAreKept) {
    TempDir t;
    Log log = laden_aus(eintrag(""));
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_TRUE(log.entries[0].ohne_beweis.empty());
    log.save(t / "log.json");
    // Other entries are written as before.
    EXPECT_EQ(test::lesen(t / "log.json").find("ohne_beweis"), std::string::npos);

    // The order of the folders is kept as well, because the reloaded log is compared as a whole.
    log.entries[0].ohne_beweis = {"/media/B/P/A_Card 01", "/media/C/P/A_Card 01"};
    log.save(t / "log.json");
    EXPECT_EQ(Log::load(t / "log.json"), log);
    EXPECT_NE(test::lesen(t / "log.json").find("\"ohne_beweis\": [\n"), std::string::npos);
    // A single path given as a plain string is not taken for a list of one.
    EXPECT_TRUE(laden_aus(eintrag(R"(, "ohne_beweis": "/media/B/P/A_Card 01")")).entries.empty());
}

TEST(CardLog, ForProductionIsExact) {
    Log log;
    for (std::string p : {"Film", "Film ", "film", "Film"}) {
        Entry e;
        e.production = p;
        // The size before the push is the entry's own index, so the card numbers run from 0 to 3
        // and show below which entries were found.
        e.card_no = static_cast<std::uint32_t>(log.entries.size());
        log.entries.push_back(e);
    }
    auto treffer = log.for_production("Film");
    ASSERT_EQ(treffer.size(), 2u);
    // Hits come back in the order of the log: the entries at 0 and 3. "Film " with its trailing
    // space and "film" in lower case are different productions, so names are neither trimmed nor
    // compared without regard to case.
    EXPECT_EQ(treffer[0].card_no, 0u);
    EXPECT_EQ(treffer[1].card_no, 3u);
    EXPECT_TRUE(log.for_production("Nichts").empty());
}

}  // namespace
}  // namespace zib
