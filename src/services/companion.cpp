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
        // The card machinery's sink follows the slot, under its lock, so
        // that a closed queue is never the sink again.
        if (*z)
            senke_setzen([q = *z](Ereignis e) { (void)q->senden(std::move(e)); });
        else
            senke_setzen({});
    }
    if (alt) alt->schliessen();
}

void stoppen() { sender_setzen(nullptr); }

bool sendet() { return static_cast<bool>(*slot().lock()); }

Sender sender() { return *slot().lock(); }

}  // namespace zib::companion
