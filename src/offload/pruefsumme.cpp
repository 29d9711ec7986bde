/*
 * Computes any list of checksums over one stream of bytes and turns them into text. Rechner holds
 * one Zustand per algorithm, made by zustand_fuer, feeds each block to all of them and collects
 * their texts at the end. MD5, the SHA family and C4 run on OpenSSL, the XXH ones on xxHash or the
 * project's own Xxh3. The name functions and the JSON conversions share one table of stored names,
 * so what is written can be read back.
 */
#include "offload/pruefsumme.h"

#include <openssl/evp.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "offload/karte.h"
#include "offload/xxh3.h"

namespace zib::pruefsumme {

std::string_view name(Algo a) {
    switch (a) {
        case Algo::md5: return "md5";
        case Algo::sha1: return "sha1";
        case Algo::sha256: return "sha256";
        case Algo::sha512: return "sha512";
        case Algo::xxh32: return "xxh32";
        case Algo::xxh64: return "xxh64";
        case Algo::xxh128: return "xxh128";
        case Algo::c4: return "c4";
    }
    // Reached only by a value outside the enum. With no default case, a compiler can warn when a
    // new algorithm is missing here.
    return "";
}

std::string_view anzeige(Algo a) {
    switch (a) {
        case Algo::md5: return "MD5";
        case Algo::sha1: return "SHA-1";
        case Algo::sha256: return "SHA-256";
        case Algo::sha512: return "SHA-512";
        case Algo::xxh32: return "XXH32";
        case Algo::xxh64: return "XXH64";
        case Algo::xxh128: return "XXH128";
        case Algo::c4: return "C4";
    }
    return "";
}

// Compares against name() for each known algorithm, so "sha1" is found while the display form
// "SHA-1" is not.
std::optional<Algo> aus_name(std::string_view text) {
    for (Algo a : alle_algos)
        if (name(a) == text) return a;
    return std::nullopt;
}

std::string unbekannt(std::string_view text) {
    std::string s = "unknown variant `" + std::string(text) + "`, expected one of ";
    bool first = true;
    for (Algo a : alle_algos) {
        if (!first) s += ", ";
        first = false;
        s += "`" + std::string(name(a)) + "`";
    }
    return s;
}

std::vector<Algo> ordnen(std::vector<Algo> algos) {
    // std::unique drops only neighbouring repeats, so the sort has to come first: c4, md5, c4
    // becomes md5, c4, c4 and then md5, c4.
    std::stable_sort(algos.begin(), algos.end());
    algos.erase(std::unique(algos.begin(), algos.end()), algos.end());
    return algos;
}

std::string namen(const std::vector<Algo>& algos) {
    std::string s;
    for (size_t i = 0; i < algos.size(); ++i) {
        if (i) s += ", ";
        s += anzeige(algos[i]);
    }
    return s;
}

// What Rechner needs from one running hash. It stays outside the unnamed namespace because the
// header forward-declares it, and both must be the same type.
class Zustand {
public:
    virtual ~Zustand() = default;
    virtual void update(std::span<const std::uint8_t> b) = 0;
    virtual std::string fertig() = 0;
};

namespace {

// Any OpenSSL digest. `c4` changes only how the finished digest is written, not how it is
// computed.
class Evp final : public Zustand {
public:
    Evp(const EVP_MD* md, bool c4) : ctx_(EVP_MD_CTX_new()), c4_(c4) {
        if (!ctx_ || EVP_DigestInit_ex(ctx_, md, nullptr) != 1) throw std::bad_alloc();
    }
    ~Evp() override { EVP_MD_CTX_free(ctx_); }
    void update(std::span<const std::uint8_t> b) override {
        EVP_DigestUpdate(ctx_, b.data(), b.size());
    }
    std::string fertig() override {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx_, out, &n);
        // The fixed span needs a digest of exactly 64 bytes. That holds because zustand_fuer sets
        // the flag only together with SHA-512.
        if (c4_) return mhl::c4_kodieren(std::span<const std::uint8_t, 64>(out, 64));
        return offload::hex(std::span<const std::uint8_t>(out, n));
    }

private:
    EVP_MD_CTX* ctx_;
    bool c4_;
};

// Lower-case hex with leading zeros kept, so a checksum has the same length whatever its value:
// 0x1a with 8 digits gives "0000001a". The buffer has room for the 16 digits of a full 64-bit
// value and the terminator.
std::string fixed_hex(std::uint64_t v, int digits) {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%0*llx", digits, static_cast<unsigned long long>(v));
    return buf;
}

class X32 final : public Zustand {
public:
    // The seed is part of the result: another one than 0 would give different checksums for the
    // same bytes.
    X32() : s_(XXH32_createState()) { XXH32_reset(s_, 0); }
    ~X32() override { XXH32_freeState(s_); }
    void update(std::span<const std::uint8_t> b) override { XXH32_update(s_, b.data(), b.size()); }
    std::string fertig() override { return fixed_hex(XXH32_digest(s_), 8); }

private:
    XXH32_state_t* s_;
};

class X64 final : public Zustand {
public:
    X64() : s_(XXH64_createState()) { XXH64_reset(s_, 0); }
    ~X64() override { XXH64_freeState(s_); }
    void update(std::span<const std::uint8_t> b) override { XXH64_update(s_, b.data(), b.size()); }
    std::string fertig() override { return fixed_hex(XXH64_digest(s_), 16); }

private:
    XXH64_state_t* s_;
};

class X128 final : public Zustand {
public:
    X128() : s_(true) {}
    void update(std::span<const std::uint8_t> b) override { s_.update(b.data(), b.size()); }
    std::string fertig() override {
        auto [hoch, tief] = s_.digest128();
        // High half first, each padded to 16 digits, which makes 32 in all. Without the padding,
        // zeros at the start of the low half would be lost.
        return fixed_hex(hoch, 16) + fixed_hex(tief, 16);
    }

private:
    xxh::Xxh3 s_;
};

std::unique_ptr<Zustand> zustand_fuer(Algo a) {
    switch (a) {
        case Algo::md5: return std::make_unique<Evp>(EVP_md5(), false);
        case Algo::sha1: return std::make_unique<Evp>(EVP_sha1(), false);
        case Algo::sha256: return std::make_unique<Evp>(EVP_sha256(), false);
        case Algo::sha512: return std::make_unique<Evp>(EVP_sha512(), false);
        // C4 keeps a SHA-512 context of its own, so a list with both sha512 and c4 hashes the data
        // twice.
        case Algo::c4: return std::make_unique<Evp>(EVP_sha512(), true);
        case Algo::xxh32: return std::make_unique<X32>();
        case Algo::xxh64: return std::make_unique<X64>();
        case Algo::xxh128: return std::make_unique<X128>();
    }
    throw std::logic_error("unknown checksum algorithm");
}

}  // namespace

Rechner Rechner::neu(const std::vector<Algo>& algos) {
    Rechner r;
    // algos_ and zustaende_ run in parallel: index i in both means the same algorithm, and fertig
    // pairs them that way. Repeats in the list are kept, each with its own state; ordnen removes
    // them beforehand if wanted.
    r.algos_ = algos;
    r.zustaende_.reserve(algos.size());
    for (Algo a : algos) r.zustaende_.push_back(zustand_fuer(a));
    return r;
}

// These are defaulted here rather than in the header because destroying a unique_ptr<Zustand>
// needs the complete class, which only this file has.
Rechner::Rechner(Rechner&&) noexcept = default;
Rechner& Rechner::operator=(Rechner&&) noexcept = default;
Rechner::~Rechner() = default;

void Rechner::update(std::span<const std::uint8_t> bytes) {
    for (auto& z : zustaende_) z->update(bytes);
}

// Ends the calculation, hence callable only on an rvalue. An OpenSSL context cannot be finalised
// twice without a new init, so the states are dropped; a further call would return an empty list.
Ergebnis Rechner::fertig() && {
    Ergebnis out;
    out.reserve(zustaende_.size());
    for (size_t i = 0; i < zustaende_.size(); ++i) out.emplace_back(algos_[i], zustaende_[i]->fertig());
    zustaende_.clear();
    return out;
}

void to_json(nlohmann::json& j, const Algo& a) { j = std::string(name(a)); }

void from_json(const nlohmann::json& j, Algo& a) {
    // Both checks come before the assignment, so `a` keeps its value when the input is refused.
    if (!j.is_string()) throw std::invalid_argument("invalid type: expected a checksum name");
    const auto& s = j.get_ref<const std::string&>();
    auto r = aus_name(s);
    if (!r) throw std::invalid_argument(unbekannt(s));
    a = *r;
}

}  // namespace zib::pruefsumme

namespace zib::mhl {

// Treats the digest as one 512-bit big-endian number and divides it by 58 in place until it is
// zero; each remainder is the next digit, lowest first. 2^512 lies below 58^88, so 88 digits
// suffice, and shorter results are filled up with "1", the digit for zero. A digest whose value is
// 59 gives remainders 1 and 1, so the text ends in "22" after 86 times "1".
std::string c4_kodieren(std::span<const std::uint8_t, 64> digest) {
    static constexpr char alphabet[] =
        "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    std::array<std::uint8_t, 64> n;
    std::copy(digest.begin(), digest.end(), n.begin());
    std::string out;
    out.reserve(90);
    auto is_zero = [&] {
        return std::all_of(n.begin(), n.end(), [](std::uint8_t b) { return b == 0; });
    };
    while (!is_zero()) {
        unsigned rem = 0;
        for (auto& b : n) {
            // The remainder is at most 57, so `cur` is at most 57 * 256 + 255 = 14847, and its
            // quotient by 58 is at most 255 and fits the byte.
            unsigned cur = (rem << 8) | b;
            b = static_cast<std::uint8_t>(cur / 58);
            rem = cur % 58;
        }
        out.push_back(alphabet[rem]);
    }
    while (out.size() < 88) out.push_back('1');
    // Digits were collected lowest first with the padding last; reversing puts the padding in
    // front, where leading zeros belong.
    std::reverse(out.begin(), out.end());
    return "c4" + out;
}

// The one-shot form for bytes already in memory; it takes the same SHA-512 and encoding as a
// Rechner with Algo::c4.
std::string c4_id(std::string_view bytes) {
    std::array<std::uint8_t, 64> d{};
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d.data(), &n, EVP_sha512(), nullptr);
    return c4_kodieren(d);
}

}  // namespace zib::mhl
