/*
 * Reads a minisign public key and checks a signature text against the bytes it covers. The
 * signature text is cut into four lines, the second and fourth are decoded, and the key id is
 * compared before either Ed25519 check runs. The first check covers the data or its hash, the
 * second covers the first signature plus the trusted comment, and that comment is returned only
 * when both hold. Both entry points start libsodium first and refuse when it cannot start.
 */
#include "services/update_signatur.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace zib::update {

namespace {

constexpr std::string_view unvertraulich = "untrusted comment: ";
constexpr std::string_view vertraulich = "trusted comment: ";
constexpr std::size_t max_signatur = 8192;

// The static runs sodium_init once, even when several threads call at the same time. It gives 1
// when the library was already started, so 0 and above count as ready; a failure is kept for the
// rest of the process.
bool sodium_bereit() {
    static const bool ok = ::sodium_init() >= 0;
    return ok;
}

// Exactly `n` bytes of Base64 in the standard alphabet with padding.
std::optional<std::vector<std::uint8_t>> base64(std::string_view text, std::size_t n) {
    // One byte of room beyond n lets a text that decodes to n + 1 bytes reach the length check
    // below; a longer one already fails in the decoder.
    std::vector<std::uint8_t> out(n + 1);
    std::size_t laenge = 0;
    if (::sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &laenge, nullptr,
                            sodium_base64_VARIANT_ORIGINAL) != 0 ||
        laenge != n)
        return std::nullopt;
    out.resize(n);
    return out;
}

std::string_view getrimmt(std::string_view s) {
    const auto a = s.find_first_not_of(" \t\r\n");
    if (a == std::string_view::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// The four lines, each without its line break (minisign writes "\n"; a
// "\r" before it is dropped too). Nothing may follow the fourth line.
std::optional<std::array<std::string_view, 4>> zeilen(std::string_view text) {
    std::array<std::string_view, 4> z;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        if (pos > text.size()) return std::nullopt;
        std::size_t ende = text.find('\n', pos);
        if (ende == std::string_view::npos) {
            if (i != 3) return std::nullopt;
            ende = text.size();
        }
        std::string_view zeile = text.substr(pos, ende - pos);
        while (!zeile.empty() && (zeile.back() == '\r')) zeile.remove_suffix(1);
        z[i] = zeile;
        pos = ende + 1;
    }
    // When the fourth line ends with the text, pos is size + 1 and substr would throw, so the size
    // is compared first. Blanks and line breaks after the fourth line are accepted.
    if (pos < text.size() && !getrimmt(text.substr(pos)).empty()) return std::nullopt;
    return z;
}

bool ed25519(const std::uint8_t* sig, const std::uint8_t* daten, std::size_t laenge, const Schluessel& s) {
    return ::crypto_sign_verify_detached(sig, daten, laenge, s.oeffentlich.data()) == 0;
}

}  // namespace

std::optional<Schluessel> schluessel_lesen(std::string_view text) {
    if (!sodium_bereit()) return std::nullopt;
    // 42 bytes: two letters, the id from offset 2 and the key from offset 10.
    auto roh = base64(getrimmt(text), 2 + 8 + 32);
    if (!roh || (*roh)[0] != 'E' || (*roh)[1] != 'd') return std::nullopt;
    Schluessel s;
    std::memcpy(s.id.data(), roh->data() + 2, 8);
    std::memcpy(s.oeffentlich.data(), roh->data() + 10, 32);
    return s;
}

std::expected<std::string, Signaturfehler> signatur_pruefen(std::string_view daten, std::string_view signatur,
                                                            const Schluessel& schluessel) {
    if (!sodium_bereit() || signatur.size() > max_signatur) return std::unexpected(Signaturfehler::Unlesbar);
    auto z = zeilen(signatur);
    if (!z || !(*z)[0].starts_with(unvertraulich) || !(*z)[2].starts_with(vertraulich))
        return std::unexpected(Signaturfehler::Unlesbar);
    auto sig = base64((*z)[1], 2 + 8 + crypto_sign_BYTES);
    auto global = base64((*z)[3], crypto_sign_BYTES);
    if (!sig || !global) return std::unexpected(Signaturfehler::Unlesbar);
    const bool vorgehasht = (*sig)[0] == 'E' && (*sig)[1] == 'D';
    const bool alt = (*sig)[0] == 'E' && (*sig)[1] == 'd';
    if (!vorgehasht && !alt) return std::unexpected(Signaturfehler::Unlesbar);
    // Compared before the signature is checked, so a wrong key is reported as such and not as a
    // changed archive.
    if (std::memcmp(sig->data() + 2, schluessel.id.data(), 8) != 0)
        return std::unexpected(Signaturfehler::AndererSchluessel);
    const std::uint8_t* s = sig->data() + 10;

    const auto* bytes = reinterpret_cast<const std::uint8_t*>(daten.data());
    bool gut;
    if (vorgehasht) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash;
        ::crypto_generichash(hash.data(), hash.size(), bytes, daten.size(), nullptr, 0);
        gut = ed25519(s, hash.data(), hash.size(), schluessel);
    } else {
        gut = ed25519(s, bytes, daten.size(), schluessel);
    }
    if (!gut) return std::unexpected(Signaturfehler::Ungueltig);

    // The trusted comment is signed together with the signature itself.
    const std::string_view kommentar = (*z)[2].substr(vertraulich.size());
    // The signed message is the bare 64-byte signature, without the 10 bytes of letters and id
    // before it, followed by the comment without its prefix.
    std::vector<std::uint8_t> beides(s, s + crypto_sign_BYTES);
    beides.insert(beides.end(), kommentar.begin(), kommentar.end());
    if (!ed25519(global->data(), beides.data(), beides.size(), schluessel))
        return std::unexpected(Signaturfehler::Ungueltig);
    return std::string(kommentar);
}

}  // namespace zib::update
