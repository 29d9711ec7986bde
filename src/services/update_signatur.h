#pragma once
// minisign signatures of update archives, checked with libsodium: Ed25519
// over the archive itself (the older form, "Ed") or over its BLAKE2b-512
// hash (the form minisign makes by default, "ED"), and the second signature
// over the trusted comment, which must hold as well.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zib::update {

struct Schluessel {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 32> oeffentlich{};
};

// The key line of a minisign public-key file (Base64 of "Ed", the key id and
// the Ed25519 key; blanks around it are ignored). None when it is not one.
std::optional<Schluessel> schluessel_lesen(std::string_view base64);

enum class Signaturfehler {
    Unlesbar,           // not a minisign signature, or of an unknown kind
    AndererSchluessel,  // made with another key than the one trusted
    Ungueltig,          // the archive or the trusted comment does not match it
};

// Checks the text of a ".minisig" file against the bytes it signs. On
// success the trusted comment.
std::expected<std::string, Signaturfehler> signatur_pruefen(std::string_view daten, std::string_view signatur,
                                                            const Schluessel& schluessel);

}  // namespace zib::update
