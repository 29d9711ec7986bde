#pragma once
// The companion's pairing record and the maker's relay: the three secrets
// in companion.json, the signed requests, the end-to-end encryption of what
// the phone receives, and the small helpers for random bytes and hex text.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/dienste.h"
#include "state/json_strikt.h"

namespace zib::companion {

// The pairing: three lower-case hex texts.
struct Kopplung {
    std::string mac_id;  // 16 random bytes: the computer's identity at the relay
    std::string secret;  // 32 random bytes: signs every request; the relay knows it
    std::string key;     // 32 random bytes: encrypts the documents; never leaves for the relay

    // The record in companion.json, or nothing when the file is missing,
    // unreadable, a link, or not the record (a missing, doubled or
    // non-text member). Other members are ignored. Says nothing: every
    // caller takes nothing for "not paired".
    static std::optional<Kopplung> laden(const std::filesystem::path& pfad);

    // The file's text: the members in the order mac_id, secret, key,
    // indented by two spaces, no line break at the end.
    std::string text() const;

    // Writes companion.json readable and writable by the owner alone, from
    // the first byte on: never a moment with a wider mode, never half
    // written, never through a link found in its place. The error is the
    // file system's sentence. `haken` is a test's point inside the save.
    std::expected<void, std::string> speichern(const std::filesystem::path& pfad,
                                               const json_strikt::Speicherhaken& haken = {}) const;

    // A new record from the entropy source; the error says why none could
    // be made.
    static std::expected<Kopplung, std::string> neu();

    // Whether `key` gives the 32 bytes the encryption needs.
    bool schluessel_brauchbar() const;

    // The Base64 text of a new 12-byte nonce, the ChaCha20-Poly1305
    // encryption of `klartext` under `key` (no associated data) and its
    // 16-byte tag. Fails, and encrypts nothing, when the key is not 32 bytes
    // or the entropy source gives no nonce.
    static std::expected<std::string, std::string> verschluesseln(std::string_view key, std::string_view klartext);
};

// The companion.json in the data folder.
std::filesystem::path datei(const std::filesystem::path& datenordner);

// n bytes from the entropy source, or why there are none.
std::expected<std::vector<std::uint8_t>, std::string> zufall(std::size_t n);

// Each byte as two lower-case hex digits.
std::string hex(std::span<const std::uint8_t> bytes);
// Bytes from hex text, never failing: a pair that is not two hex digits is
// skipped ("+" and a digit counts as that digit), an odd last byte ignored.
std::vector<std::uint8_t> unhex(std::string_view text);

// Base64 with "+", "/" and padding; and with "-", "_" and no padding.
std::string base64(std::span<const std::uint8_t> bytes);
std::string base64url(std::span<const std::uint8_t> bytes);

// SHA-256 of the text, as 64 lower-case hex digits.
std::string sha256_hex(std::string_view text);

// HMAC-SHA256 keyed with the bytes of the hex text `secret`, over
// "<zeit>\n<body>", as 64 lower-case hex digits.
std::string signatur(std::string_view secret, std::string_view zeit, std::string_view body);

// The relay endpoint on the service host, and the host's name as the user
// reads it in "No connection to …".
std::string relay_url(const dienste::Adressen& dienste);
std::string host_name(std::string_view host_url);

// How long one relay request may take, all in all.
inline constexpr std::chrono::seconds relay_zeitlimit{15};

// Posts one signed request for `aktion` ("register", "event", "reset") with
// the body as compact JSON in key order, and answers the reply's JSON value
// or the relay's error as the user reads it. Blocks up to the time-out;
// never retries.
std::expected<nlohmann::json, std::string> relay(const dienste::Adressen& dienste, std::string_view aktion,
                                                 std::string_view secret, const nlohmann::json& body);

}  // namespace zib::companion
