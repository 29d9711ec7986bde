#pragma once
// What the card machinery hands to the companion: card tiles, notifications
// and the backup-sync state. They go to one sink, which the companion link
// installs while it runs (as the window installs the page's event sink);
// without a sink they are dropped.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace zib::companion {

struct Kachel {
    nlohmann::json kachel;
    bool dringend = true;
};
struct Mitteilung {
    std::string titel;
    std::string text;
};
struct Abgleich {
    nlohmann::json zustand;
};
using Ereignis = std::variant<Kachel, Mitteilung, Abgleich>;

using Senke = std::function<void(Ereignis)>;

// The process-wide sink; an empty one drops everything.
void senke_setzen(Senke senke);

// Hands the message to the sink, or drops it when there is none. Never
// blocks beyond the sink's own lock; a sink that fails is not the caller's
// concern.
void schicken(Ereignis e);

// The backup-sync state as the companion shows it.
nlohmann::json abgleich_wert(std::string_view zustand, std::uint64_t anzahl);
void abgleich(std::string_view zustand, std::uint64_t anzahl);

}  // namespace zib::companion
