#pragma once
// The companion link's end of what the card machinery reports (card tiles,
// notifications, the backup-sync state): the link's own thread reads them
// from a queue; without a running link they are dropped.
#include <memory>

#include "state/begleiter.h"
#include "state/kanal.h"

namespace zib::companion {

using Sender = std::shared_ptr<Kanal<Ereignis>>;

// The process-wide slot holding the running link's queue; empty while no
// link runs. What the card machinery reports goes to the queue it holds.
// Putting another queue in its place, or none, closes the queue it held:
// the thread that reads it takes what is left and ends.
void sender_setzen(Sender s);
// Empties the slot, so that a running link ends. Harmless without one.
void stoppen();
// Whether the slot holds a queue, that is whether a link runs.
bool sendet();
// The queue the slot holds, or none. Its link thread holds the queue as
// well for as long as it runs.
Sender sender();

}  // namespace zib::companion
