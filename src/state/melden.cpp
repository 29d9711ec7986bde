/*
 * Turns one card report into two JSON objects and sends them, first to the companion, then to the
 * page. Both emit functions end in the same sender, which swallows every exception but Vergiftet.
 * Notices go to the page alone, user messages to the companion and, if the settings ask, to the
 * desktop.
 */
#include "state/melden.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <ctime>

#include "platform/ausgang.h"
#include "platform/errors.h"
#include "platform/laufwerk.h"
#include "state/begleiter.h"

namespace zib {

namespace {

// JSON has no NaN or infinity, so a progress of 0.0 / 0.0 goes out as null. Finite values pass
// unclamped: 1.2 stays 1.2.
nlohmann::json fortschritt(double progress) {
    if (!std::isfinite(progress)) return nullptr;
    return progress;
}

}  // namespace

// The match is exact, so any other state, an empty or new one included, counts as urgent.
bool dringend(std::string_view state) { return state != "reading" && state != "copying"; }

nlohmann::json card_ereignis(const std::string& id, const std::filesystem::path& volume,
                             const std::string& op, std::uint32_t card_no, const std::string& state,
                             const std::string& message, double progress, const std::string& fingerprint) {
    // nlohmann::json keeps object keys sorted by their bytes.
    nlohmann::json e = {{"id", id},          {"volume", laufwerk::name(volume)}, {"operator", op},
                        {"card_no", card_no}, {"state", state},                   {"message", message},
                        {"progress", fortschritt(progress)}};
    if (!fingerprint.empty()) e["fingerprint"] = fingerprint;
    return e;
}

nlohmann::json card_kachel(const std::string& id, const std::filesystem::path& volume,
                           const std::string& op, std::uint32_t card_no, const std::string& state,
                           const std::string& message, double progress, std::string_view zeit) {
    // nlohmann reads this list as an object because each element is a pair starting with a string;
    // an element of another shape would make it an array.
    return {{"id", id},        {"volume", laufwerk::name(volume)}, {"kameramann", op},
            {"karte", card_no}, {"zustand", state},                 {"meldung", message},
            {"fortschritt", fortschritt(progress)}, {"zeit", zeit}};
}

namespace {

void karte_senden(const std::string& id, const std::filesystem::path& volume, const std::string& op,
                  std::uint32_t card_no, const std::string& state, const std::string& message, double progress,
                  bool eilig, const std::string& fingerprint) {
    try {
        companion::schicken(companion::Kachel{
            card_kachel(id, volume, op, card_no, state, message, progress, jetzt_utc()), eilig});
        platform::ereignis("card", card_ereignis(id, volume, op, card_no, state, message, progress, fingerprint));
    } catch (const Vergiftet&) {
        // Without this handler the catch-all below would swallow Vergiftet too.
        throw;
    } catch (...) {
        // Reporting never fails its caller.
    }
}

}  // namespace

void emit_card(const std::string& id, const std::filesystem::path& volume, const std::string& op,
               std::uint32_t card_no, const std::string& state, const std::string& message,
               double progress, const std::string& fingerprint) {
    karte_senden(id, volume, op, card_no, state, message, progress, dringend(state), fingerprint);
}

void emit_card_nachlauf(const std::string& id, const std::filesystem::path& volume, const std::string& op,
                        std::uint32_t card_no, const std::string& state, const std::string& message,
                        double progress) {
    // The fixed false overrides what dringend would say of the state; the empty fingerprint keeps
    // that key out of the page event.
    karte_senden(id, volume, op, card_no, state, message, progress, false, {});
}

void notice(const std::string& message, Hinweis art, const std::string& karte, const Zusatz& zusatz) {
    try {
        nlohmann::json p = {{"message", message}};
        if (art == Hinweis::warnung) p["art"] = "warnung";
        if (art == Hinweis::laeuft) p["art"] = "laeuft";
        if (!karte.empty()) p["karte"] = karte;
        if (!zusatz.arbeit.empty()) p["arbeit"] = zusatz.arbeit;
        // A path's native bytes need not be UTF-8, and nlohmann throws on invalid UTF-8 when it
        // serialises.
        if (!zusatz.ordner.empty()) p["ordner"] = platform::lossy_utf8(zusatz.ordner.native());
        platform::ereignis("notice", p);
    } catch (...) {
        // Telling never fails its caller.
    }
}

void mitteilen(App& app, const std::string& title, const std::string& body) {
    companion::schicken(companion::Mitteilung{title, body});
    // Copied out first, so the temporary that lock() returns is gone before the desktop call runs.
    bool an = app.config.lock()->notifications;
    if (an) platform::mitteilung(title, body);
}

std::string now() {
    std::time_t t = std::time(nullptr);
    std::tm lokal{};
    ::localtime_r(&t, &lokal);
    return fmt::format("{:%Y-%m-%d %H:%M:%S}", lokal);
}

std::string jetzt_utc() {
    // Rounds down to whole seconds, so 12:00:05.9 prints as 12:00:05. system_clock counts UTC, so
    // the literal Z needs no conversion.
    auto t = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", t);
}

}  // namespace zib
