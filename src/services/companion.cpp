#include "services/companion.h"

#include <utility>

#include "state/geschuetzt.h"

namespace zib::companion {

namespace {

Geschuetzt<Sender>& slot() {
    static Geschuetzt<Sender> s;
    return s;
}

}  // namespace

void sender_setzen(Sender s) {
    Sender alt;
    {
        auto z = slot().lock();
        alt = std::exchange(*z, std::move(s));
        if (alt == *z) return;
    }
    if (alt) alt->schliessen();
}

void stoppen() { sender_setzen(nullptr); }

bool sendet() { return static_cast<bool>(*slot().lock()); }

Sender sender() { return *slot().lock(); }

void schicken(Ereignis e) {
    auto z = slot().lock();
    if (*z) (void)(*z)->senden(std::move(e));
}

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
