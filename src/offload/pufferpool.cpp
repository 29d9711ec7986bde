/*
 * Lends out chunks whose shared_ptr deleter moves the buffer back onto a mutex-guarded free list.
 * The deleter holds its own reference to that list, so chunks may outlive the pool.
 */
#include "offload/pufferpool.h"

namespace zib::offload {

Pufferpool::Pufferpool() : lager_(std::make_shared<Lager>()) {}

std::shared_ptr<Chunk> Pufferpool::chunk() {
    std::optional<platform::Puffer> puffer;
    {
        std::lock_guard l(lager_->m);
        if (!lager_->frei.empty()) {
            puffer.emplace(std::move(lager_->frei.back()));
            lager_->frei.pop_back();
        }
    }
    // The lock is released by now, so mapping a fresh buffer does not hold up threads that return
    // one.
    auto* c = puffer ? new Chunk(std::move(*puffer)) : new Chunk();
    return std::shared_ptr<Chunk>(c, [lager = lager_](Chunk* zurueck) {
        {
            std::lock_guard l(lager->m);
            lager->frei.push_back(std::move(zurueck->puffer));
        }
        delete zurueck;
    });
}

}  // namespace zib::offload
