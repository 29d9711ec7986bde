#pragma once
// The companion link's end of what the card machinery reports (card tiles,
// notifications, the backup-sync state): the link's own thread reads them
// from a queue; without a running link they are dropped.
#include <memory>

#include "state/begleiter.h"
#include "state/kanal.h"

namespace zib::companion {

using Sender = std::shared_ptr<Kanal<Ereignis>>;

// Makes the running link's queue the companion's sink; an empty sender
// (the link ended) drops what comes after. The link sets it when it starts
// and clears it when it ends.
void sender_setzen(Sender s);

}  // namespace zib::companion
