#pragma once
// Streaming XXH3 (64- and 128-bit) on the widest vector unit this processor
// has. The copy hashes every byte with XXH3-64, so its speed is the floor of
// the whole offload's.
#include <cstddef>
#include <cstdint>
#include <utility>

namespace zib::xxh {

struct Variante;

class Xxh3 {
public:
    explicit Xxh3(bool bits128 = false);
    ~Xxh3();
    Xxh3(const Xxh3&) = delete;
    Xxh3& operator=(const Xxh3&) = delete;

    void update(const void* data, std::size_t len);
    std::uint64_t digest64() const;
    // (high 64 bits, low 64 bits)
    std::pair<std::uint64_t, std::uint64_t> digest128() const;

    // "avx512", "avx2" or "sse2": which code runs here.
    static const char* einheit();

private:
    const Variante* v_;
    void* state_;
    bool bits128_;
};

// One build of the hash code, for one vector unit.
struct Variante {
    const char* name;
    void* (*neu)();
    void (*frei)(void*);
    void (*reset64)(void*);
    void (*reset128)(void*);
    void (*update64)(void*, const void*, std::size_t);
    void (*update128)(void*, const void*, std::size_t);
    std::uint64_t (*digest64)(const void*);
    void (*digest128)(const void*, std::uint64_t* hoch, std::uint64_t* tief);
};

}  // namespace zib::xxh
