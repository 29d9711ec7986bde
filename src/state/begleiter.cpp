/*
 * Passes companion events to one process-wide sink, with a mutex guarding both its replacement and
 * its calls.
 */
#include "state/begleiter.h"

#include <mutex>

namespace zib::companion {

namespace {

std::mutex m;
Senke senke_;

}  // namespace

void senke_setzen(Senke senke) {
    std::lock_guard l(m);
    senke_ = std::move(senke);
}

void schicken(Ereignis e) {
    // Held while the sink runs, so the sink must not call schicken or senke_setzen itself.
    std::lock_guard l(m);
    if (senke_) senke_(std::move(e));
}

// Only "conflict" uses the count: 3 gives {"konflikt": {"_0": 3}}. An unknown state falls through
// to "ok".
nlohmann::json abgleich_wert(std::string_view zustand, std::uint64_t anzahl) {
    if (zustand == "off") return {{"aus", nlohmann::json::object()}};
    if (zustand == "conflict") return {{"konflikt", {{"_0", anzahl}}}};
    if (zustand == "running") return {{"laeuft", nlohmann::json::object()}};
    return {{"ok", nlohmann::json::object()}};
}

void abgleich(std::string_view zustand, std::uint64_t anzahl) {
    schicken(Abgleich{abgleich_wert(zustand, anzahl)});
}

}  // namespace zib::companion
