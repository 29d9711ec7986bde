#pragma once
// The checksum algorithms a user can choose on top of the always-on XXH3-64,
// and the incremental hasher that computes any list of them.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zib::pruefsumme {

enum class Algo : std::uint8_t { md5, sha1, sha256, sha512, xxh32, xxh64, xxh128, c4 };

inline constexpr Algo alle_algos[] = {Algo::md5,   Algo::sha1,  Algo::sha256, Algo::sha512,
                                      Algo::xxh32, Algo::xxh64, Algo::xxh128, Algo::c4};

// "md5", "sha1", ... as stored in JSON and used as checksum-list extensions.
std::string_view name(Algo a);
// "MD5", "SHA-1", ... as shown to people.
std::string_view anzeige(Algo a);
// Exactly the eight stored names, case-sensitive.
std::optional<Algo> aus_name(std::string_view text);
// The reader's refusal of an unknown name, naming it and the accepted ones.
std::string unbekannt(std::string_view text);

using Ergebnis = std::vector<std::pair<Algo, std::string>>;

// Sorted into declaration order with repeats removed.
std::vector<Algo> ordnen(std::vector<Algo> algos);
// Display names in list order joined with ", ".
std::string namen(const std::vector<Algo>& algos);

class Zustand;

// One running state per requested algorithm, in list order.
class Rechner {
public:
    static Rechner neu(const std::vector<Algo>& algos);
    Rechner(Rechner&&) noexcept;
    Rechner& operator=(Rechner&&) noexcept;
    ~Rechner();

    void update(std::span<const std::uint8_t> bytes);
    void update(const void* data, std::size_t len) {
        update(std::span(static_cast<const std::uint8_t*>(data), len));
    }
    // One (algorithm, text) pair per state, in state order.
    Ergebnis fertig() &&;

private:
    Rechner() = default;
    std::vector<Algo> algos_;
    std::vector<std::unique_ptr<Zustand>> zustaende_;
};

void to_json(nlohmann::json& j, const Algo& a);
// Throws std::invalid_argument with `unbekannt`'s text for an unknown name.
void from_json(const nlohmann::json& j, Algo& a);

}  // namespace zib::pruefsumme

namespace zib::mhl {

// "c4" followed by the SHA-512 digest in base 58: always 90 characters.
std::string c4_kodieren(std::span<const std::uint8_t, 64> digest);
std::string c4_id(std::string_view bytes);

}  // namespace zib::mhl
