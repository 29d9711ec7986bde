#pragma once
// Re-checking a drive days after the cards were saved: every card folder
// with an ASC MHL history below a folder is read back file by file and
// compared with the XXH3-64 values its hash list recorded. A card found
// intact gets an in-place generation that records the check; nothing else
// on the drive is ever changed.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "offload/eintrag.h"
#include "offload/historie.h"
#include "state/app.h"
#include "state/log.h"

namespace zib::pruefen {

// A file of a card folder that no hash list answers for, though it is no
// new file: nothing was compared, and the person is told why.
struct Ungeprueft {
    enum class Warum : std::uint8_t {
        name,   // the ASC MHL cannot hold its name, so no generation lists it
        sorte,  // listed, but with no kind of hash zib computes
    };
    std::string datei;  // card-relative, "/"-separated, as readable text
    Warum warum = Warum::name;

    bool operator==(const Ungeprueft&) const = default;
};

// Why a file was not checked, in the person's words; `n` files share it.
std::string warum_text(Ungeprueft::Warum warum, std::uint64_t n = 1);

// The result of one card folder.
struct Karte {
    // Relative to the checked folder; the full path when the checked folder
    // is the card folder.
    std::string ordner;
    std::uint64_t dateien = 0;            // files the hash list names
    std::uint64_t ok = 0;                 // found with the recorded size and value
    std::vector<std::string> fehlend;     // recorded, not on the drive
    std::vector<std::string> abweichend;  // other size, other value, unreadable or refused
    std::vector<std::string> neu;         // on the drive, not recorded
    // Recorded, but zib could not read them or look into their folder:
    // neither gone nor changed, and not checked.
    std::vector<std::string> ungelesen;
    std::vector<Ungeprueft> ungeprueft;   // on the drive, no hash list can answer for them
    std::optional<std::string> fehler;    // why the folder was not checked at all
    std::optional<std::string> hinweis;   // the history could not be updated
    // The kinds of hash the files were checked with ("XXH3", "MD5, XXH64");
    // none when nothing was checked.
    std::optional<std::string> pruefsumme;
    // Why the files were read through the system's cache rather than from
    // the disk (naming the file system): then nothing was proven on the
    // disk, and the history gets no generation that says so.
    std::optional<std::string> ueber_cache;

    bool operator==(const Karte&) const = default;
};

// A folder below the checked one that the check could not look inside. It
// is no card: it is reported beside them.
struct Ungelesen {
    // Relative to the checked folder; its full path when it is that folder.
    std::string ordner;
    std::string grund;  // why, in words: "zib may not read this folder"
    // Cards may have gone unchecked: the card log knows a card folder inside
    // it, or something else than a lack of rights kept zib out.
    bool problem = false;
    // A folder inside a card folder: files of that card went unchecked.
    bool in_karte = false;

    bool operator==(const Ungelesen&) const = default;
};

struct Ergebnis {
    std::vector<Karte> karten;
    std::vector<Ungelesen> ungelesen;
    std::uint64_t dateien = 0;  // over all cards
    std::uint64_t bytes = 0;    // recorded sizes of the recorded files found on the drive
};

// New and unchecked files do not make a card bad; files that could not be
// read leave it unproven.
bool mit_problemen(const Karte& karte);

nlohmann::json karte_json(const Karte& karte);
nlohmann::json ungelesen_json(const Ungelesen& ordner);
nlohmann::json ergebnis_json(const Ergebnis& ergebnis);

// An xxh3 value of a hash list: hexadecimal, a leading "+" allowed. The
// error says what is wrong with the text.
std::expected<std::uint64_t, std::string> xxh3_wert(std::string_view text);

// What a card folder's histories say it holds: its own and those of the
// card folders inside it.
struct Erwartet {
    mhl::Baum baum;
    // One file the check reads: listed by history `zweig` (the nearest one
    // that lists it) as its file `satz`, and checked with `sorte`, the first
    // kind in mhl::vorrang it has a value of.
    struct Datei {
        std::uint32_t zweig;
        std::uint32_t satz;
        mhl::Sorte sorte;
    };
    std::vector<Datei> dateien;  // history by history, each in its list order
    // Files listed with no kind of hash zib computes: nothing can be
    // compared, yet one that is gone is missing all the same.
    struct Gelistet {
        std::uint32_t zweig;
        std::uint32_t satz;
    };
    std::vector<Gelistet> ohne_sorte;

    std::string pfad(const Datei& d) const;  // relative to the card folder
    std::string pfad(const Gelistet& g) const;
    std::uint64_t groesse(const Datei& d) const;
};

// The files a card folder should hold, every generation of every history in
// it read once. A file listed without a kind of hash zib computes cannot be
// compared and is only looked for. The error is the card's `fehler`.
std::expected<Erwartet, std::string> erwartete_dateien(const std::filesystem::path& kartenordner);

// Title and body of the notification at the end of a check.
std::pair<std::string, std::string> mitteilung_texte(const Ergebnis& ergebnis);

// Paces the progress events; tests hand in a clock of their own.
using Uhr = std::function<std::chrono::steady_clock::time_point()>;

// The whole check of one folder on the caller's thread: progress and result
// as `check` events, then the notification. The version names the program
// in the generations it appends. Never stops early: every problem is part of
// the result.
Ergebnis laufwerk_pruefen(App& app, const std::filesystem::path& path, const std::string& version,
                          const Uhr& uhr = {});

// Refuses a folder that cannot be reached, or that holds no card folder, no
// folder it could not read and nothing the card log records as saved there;
// else starts the check on a thread of its own and returns at once.
std::expected<void, std::string> pruefung_starten(const std::shared_ptr<App>& app, const std::filesystem::path& path);

}  // namespace zib::pruefen
