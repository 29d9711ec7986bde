/*
 * Asks the processor once which of three builds of the hash code it can run, widest first, and
 * sends every call of Xxh3 through that build's function table. The state is opaque here and
 * belongs to the build that made it.
 */
#include "offload/xxh3.h"

namespace zib::xxh {

namespace sse2 { extern const Variante variante; }
namespace avx2 { extern const Variante variante; }
namespace avx512 { extern const Variante variante; }

namespace {

const Variante* waehlen() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return &avx512::variante;
    if (__builtin_cpu_supports("avx2")) return &avx2::variante;
    return &sse2::variante;
}

const Variante* beste() {
    static const Variante* v = waehlen();
    return v;
}

}  // namespace

// v_ is declared before state_, so the table is set when neu() is called through it. bits128_ then
// picks the matching reset and update for the object's whole life.
Xxh3::Xxh3(bool bits128) : v_(beste()), state_(v_->neu()), bits128_(bits128) {
    if (bits128_) v_->reset128(state_);
    else v_->reset64(state_);
}

Xxh3::~Xxh3() { v_->frei(state_); }

void Xxh3::update(const void* data, std::size_t len) {
    if (bits128_) v_->update128(state_, data, len);
    else v_->update64(state_, data, len);
}

std::uint64_t Xxh3::digest64() const { return v_->digest64(state_); }

std::pair<std::uint64_t, std::uint64_t> Xxh3::digest128() const {
    std::uint64_t h = 0, l = 0;
    v_->digest128(state_, &h, &l);
    return {h, l};
}

const char* Xxh3::einheit() { return beste()->name; }

}  // namespace zib::xxh
