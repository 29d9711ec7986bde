#include "services/companion.h"

namespace zib::companion {

void sender_setzen(Sender s) {
    if (!s) {
        senke_setzen({});
        return;
    }
    senke_setzen([s = std::move(s)](Ereignis e) { (void)s->senden(std::move(e)); });
}

}  // namespace zib::companion
