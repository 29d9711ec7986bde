#pragma once
// What every part of the card machinery uses to report: a card's state to
// the companion and the page, a message to the user, and local time stamps.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "state/app.h"
#include "state/geraet.h"

namespace zib {

// The tile for the companion (German keys, UTC time) and the page event
// `card`, built from one report. Progress that is not finite is null. A
// card known by its fingerprint before its tile is (one that waits to
// resume) names it in `fingerprint`, so the page shows one tile for it.
nlohmann::json card_ereignis(const std::string& id, const std::filesystem::path& volume,
                             const std::string& op, std::uint32_t card_no, const std::string& state,
                             const std::string& message, double progress, const std::string& fingerprint = {});
nlohmann::json card_kachel(const std::string& id, const std::filesystem::path& volume,
                           const std::string& op, std::uint32_t card_no, const std::string& state,
                           const std::string& message, double progress, std::string_view zeit);
bool dringend(std::string_view state);

// Reports a card: to the companion first, then to the page. Never fails.
void emit_card(const std::string& id, const std::filesystem::path& volume, const std::string& op,
               std::uint32_t card_no, const std::string& state, const std::string& message,
               double progress, const std::string& fingerprint = {});

// The same for work that goes on after a card's final report (its eject,
// its hand-overs): as the copy's progress, never urgent for the companion.
void emit_card_nachlauf(const std::string& id, const std::filesystem::path& volume, const std::string& op,
                        std::uint32_t card_no, const std::string& state, const std::string& message,
                        double progress);

// What a notice is to the page: words that tell what was done, a warning,
// which goes before them, or a word of work in progress, which stays until
// the notice of its work brings the result (see Zusatz).
enum class Hinweis { routine, warnung, laeuft };

// What a notice carries besides its words. `arbeit` names the work a word
// of work in progress is about, and its result names it too: only that
// result ends the word, never other words of the same card. `ordner` is a
// folder the page offers to show, where the words cannot say where a
// person finds what was written.
struct Zusatz {
    std::string arbeit;
    std::filesystem::path ordner;
};

// The page event `notice`. `karte` names the card the words speak of as its
// tile does ("Anna · Card 01"): the page shows a card's words together.
// Never fails.
void notice(const std::string& message, Hinweis art = Hinweis::routine, const std::string& karte = {},
            const Zusatz& zusatz = {});

// Tells the user: always the companion, and the desktop when the settings
// ask for notifications.
void mitteilen(App& app, const std::string& title, const std::string& body);

// Local time "%Y-%m-%d %H:%M:%S".
std::string now();
// UTC "%Y-%m-%dT%H:%M:%SZ".
std::string jetzt_utc();

}  // namespace zib
