#pragma once
// Chunk buffers that live as long as the card's copy: a fresh 8 MiB mapping
// per chunk costs a page fault per 4 KB of card, a buffer taken back from
// the pool costs nothing. The pool holds only what was once in use at the
// same time, so its size stays within what the queues allow.
#include <memory>
#include <mutex>
#include <vector>

#include "offload/hashwerk.h"
#include "platform/datei.h"

namespace zib::offload {

class Pufferpool {
public:
    Pufferpool();

    // A chunk of chunk_groesse with len 0; its buffer goes back to the pool
    // when the last holder lets go, also after the pool itself is gone.
    std::shared_ptr<Chunk> chunk();

private:
    struct Lager {
        std::mutex m;
        std::vector<platform::Puffer> frei;
    };
    std::shared_ptr<Lager> lager_;
};

}  // namespace zib::offload
