#pragma once
// What the card machinery hands to the companion link: card tiles,
// notifications and the backup-sync state. The link's own thread reads them
// from a queue; without a running link they are dropped.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "state/kanal.h"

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

using Sender = std::shared_ptr<Kanal<Ereignis>>;

// The process-wide slot holding the running link's queue; empty while no
// link runs. Putting another queue in its place, or none, closes the queue
// it held: the thread that reads it takes what is left and ends.
void sender_setzen(Sender s);
// Empties the slot, so that a running link ends. Harmless without one.
void stoppen();
// Whether the slot holds a queue, that is whether a link runs.
bool sendet();
// The queue the slot holds, or none. Its link thread holds the queue as
// well for as long as it runs.
Sender sender();

// Hands the message to the link's queue, or drops it when no link runs.
// Never blocks beyond the slot's lock.
void schicken(Ereignis e);

// The backup-sync state as the companion shows it.
nlohmann::json abgleich_wert(std::string_view zustand, std::uint64_t anzahl);
void abgleich(std::string_view zustand, std::uint64_t anzahl);

}  // namespace zib::companion
