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
// `card`, built from one report. Progress that is not finite is null.
nlohmann::json card_ereignis(const std::string& id, const std::filesystem::path& volume,
                             const std::string& op, std::uint32_t card_no, const std::string& state,
                             const std::string& message, double progress);
nlohmann::json card_kachel(const std::string& id, const std::filesystem::path& volume,
                           const std::string& op, std::uint32_t card_no, const std::string& state,
                           const std::string& message, double progress, std::string_view zeit);
bool dringend(std::string_view state);

// Reports a card: to the companion first, then to the page. Never fails.
void emit_card(const std::string& id, const std::filesystem::path& volume, const std::string& op,
               std::uint32_t card_no, const std::string& state, const std::string& message,
               double progress);

// The same for work that goes on after a card's final report (its eject,
// its hand-overs): as the copy's progress, never urgent for the companion.
void emit_card_nachlauf(const std::string& id, const std::filesystem::path& volume, const std::string& op,
                        std::uint32_t card_no, const std::string& state, const std::string& message,
                        double progress);

// What a notice is to the page: words that tell what was done, a warning,
// which goes before them, or a word of work in progress, which stays until
// the next notice of its card brings the result.
enum class Hinweis { routine, warnung, laeuft };

// The page event `notice`. `karte` names the card the words speak of as its
// tile does ("Anna · Card 01"): the page shows a card's words together and
// ends its word of work in progress with them. Never fails.
void notice(const std::string& message, Hinweis art = Hinweis::routine, const std::string& karte = {});

// Tells the user: always the companion, and the desktop when the settings
// ask for notifications.
void mitteilen(App& app, const std::string& title, const std::string& body);

// Local time "%Y-%m-%d %H:%M:%S".
std::string now();
// UTC "%Y-%m-%dT%H:%M:%SZ".
std::string jetzt_utc();

}  // namespace zib
