/*
 * Turns a pairing record and a JSON body into a signed HTTPS request, and encrypts documents for
 * the phone before they go into such a body. The record's secrets stay hex text and are decoded
 * with unhex at the moment of use: key in verschluesseln, secret in signatur. A status passes
 * first through verschluesseln, then as Base64 inside the body to relay, which signs and posts it.
 * Encryption and relay errors come back as text, but signatur throws, and relay lets that
 * exception through.
 */
#include "services/companion_relay.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>

#include <fmt/format.h>

#include "offload/karte.h"
#include "offload/pruefsumme.h"
#include "platform/errors.h"
#include "platform/https.h"
#include "platform/zufall.h"
#include "state/json_strikt.h"

namespace zib::companion {

namespace fs = std::filesystem;
namespace js = json_strikt;

namespace {

// A pairing record is three short texts; anything much larger is not one.
constexpr std::uint64_t max_datei = 64 * 1024;
// The relay answers with a few small members.
constexpr std::uint64_t max_antwort = 1 << 20;

constexpr std::size_t schluessel_bytes = 32;
constexpr std::size_t nonce_bytes = 12;
constexpr std::size_t tag_bytes = 16;

// The -1 lets unhex reject a bad digit with a single sign check; 'c' gives 12.
int hexwert(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

fs::path datei(const fs::path& datenordner) { return datenordner / "companion.json"; }

// Only the presence and type of the members are checked. A key of the wrong length still loads and
// is caught by schluessel_brauchbar or verschluesseln.
std::optional<Kopplung> Kopplung::laden(const fs::path& pfad) {
    Kopplung k;
    bool ok = js::laden(pfad, max_datei, [&](const js::Dokument& doc) {
        if (!doc.wert.is_object()) throw js::Fehler("the pairing is not an object");
        // The order here fixes the indices below: werte[0] is mac_id, werte[1] secret, werte[2]
        // key. Reorder both together.
        static constexpr js::Feld felder[] = {{"mac_id", true}, {"secret", true}, {"key", true}};
        auto werte = js::felder(doc, doc.wert, felder, "the pairing");
        k.mac_id = js::text(*werte[0]);
        k.secret = js::text(*werte[1]);
        k.key = js::text(*werte[2]);
    });
    // The callback may have filled part of k before a later member was rejected, so k leaves only
    // when the whole load succeeded.
    if (!ok) return std::nullopt;
    return k;
}

std::string Kopplung::text() const {
    // Only these three members are written, so any others that laden ignored are gone after a load
    // and save.
    js::Wert w = js::Wert::object();
    w["mac_id"] = mac_id;
    w["secret"] = secret;
    w["key"] = key;
    return js::schreiben(w);
}

std::expected<void, std::string> Kopplung::speichern(const fs::path& pfad, const js::Speicherhaken& haken) const {
    // A new temporary file made owner-only when it is created, flushed and
    // renamed into place: the secrets are never readable by others, not
    // even for a moment, and a crash leaves the old pairing or the new one.
    return js::speichern(pfad, text(), 0600, haken);
}

std::expected<Kopplung, std::string> Kopplung::neu() {
    // One draw of 16 + 2 * 32 = 80 bytes, cut into 0-15, 16-47 and 48-79, so a single check covers
    // all three parts and no half-made record can arise.
    auto bytes = zufall(16 + 2 * schluessel_bytes);
    if (!bytes) return std::unexpected(bytes.error());
    std::span<const std::uint8_t> b(*bytes);
    return Kopplung{hex(b.first(16)), hex(b.subspan(16, schluessel_bytes)), hex(b.last(schluessel_bytes))};
}

// Counting decoded bytes also finds stray characters: 64 characters with one bad pair give 31
// bytes.
bool Kopplung::schluessel_brauchbar() const { return unhex(key).size() == schluessel_bytes; }

std::expected<std::string, std::string> Kopplung::verschluesseln(std::string_view key, std::string_view klartext) {
    const auto schluessel = unhex(key);
    // EVP_EncryptInit_ex gets a bare pointer and reads 32 bytes from it; a shorter key would be
    // read past its end.
    if (schluessel.size() != schluessel_bytes)
        return std::unexpected(fmt::format("the pairing key is {} bytes long instead of {}", schluessel.size(),
                                           schluessel_bytes));
    // OpenSSL takes and returns lengths as int; this bound keeps the cast and the sum n + rest
    // below from overflowing.
    if (klartext.size() > static_cast<std::size_t>(INT32_MAX) - tag_bytes)
        return std::unexpected(std::string("the document is too large to encrypt"));
    // Drawn anew for each call: a nonce used twice under one key would break both the secrecy and
    // the authenticity of the documents.
    auto nonce = zufall(nonce_bytes);
    if (!nonce) return std::unexpected(nonce.error());

    // Nonce, ciphertext, tag in one buffer. A 100-byte document takes 12 + 100 + 16 = 128 bytes,
    // which is 172 characters in Base64.
    std::vector<std::uint8_t> aus(nonce_bytes + klartext.size() + tag_bytes);
    std::copy(nonce->begin(), nonce->end(), aus.begin());
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int n = 0, rest = 0;
    // The order matters, and && stops at the first failure: the tag exists only after
    // EVP_EncryptFinal_ex. The cipher adds no padding, so the ciphertext must be exactly as long
    // as the plaintext.
    const bool ok =
        ctx && EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, schluessel.data(), nonce->data()) == 1 &&
        EVP_EncryptUpdate(ctx.get(), aus.data() + nonce_bytes, &n,
                          reinterpret_cast<const unsigned char*>(klartext.data()),
                          static_cast<int>(klartext.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), aus.data() + nonce_bytes + n, &rest) == 1 &&
        static_cast<std::size_t>(n + rest) == klartext.size() &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, tag_bytes,
                            aus.data() + nonce_bytes + klartext.size()) == 1;
    if (!ok) return std::unexpected(std::string("the encryption failed"));
    return base64(aus);
}

std::expected<std::vector<std::uint8_t>, std::string> zufall(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    // On failure the error is returned instead of the buffer, so zeroed bytes can't pass for
    // random ones.
    if (int e = platform::zufall_fuellen(bytes); e != 0)
        return std::unexpected("the system's random source failed: " + platform::os_error(e));
    return bytes;
}

std::string hex(std::span<const std::uint8_t> bytes) { return offload::hex(bytes); }

std::vector<std::uint8_t> unhex(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    // Pairs sit at fixed positions, so a bad one doesn't shift the rest: "4g7f" gives the single
    // byte 127 (7 * 16 + 15).
    for (std::size_t i = 0; 2 * i + 2 <= text.size(); ++i) {
        const auto a = static_cast<unsigned char>(text[2 * i]);
        const auto b = static_cast<unsigned char>(text[2 * i + 1]);
        // A sign in front of a single digit reads as that digit: "+f" is 15.
        const int hoch = a == '+' ? 0 : hexwert(a);
        const int tief = hexwert(b);
        if (hoch < 0 || tief < 0) continue;
        out.push_back(static_cast<std::uint8_t>(hoch * 16 + tief));
    }
    return out;
}

std::string base64(std::span<const std::uint8_t> bytes) {
    // Four characters for each started group of three: 5 bytes give 8. EVP_EncodeBlock also writes
    // a closing NUL, which lands on the string's own terminator and isn't counted in n.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    // EVP_EncodeBlock takes an int length; our payloads are far below it.
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string base64url(std::span<const std::uint8_t> bytes) {
    // A 32-byte key gives 44 characters with one "=", so 43 remain.
    std::string out = base64(bytes);
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return out;
}

std::string sha256_hex(std::string_view text) {
    auto r = pruefsumme::Rechner::neu({pruefsumme::Algo::sha256});
    r.update(text.data(), text.size());
    // One algorithm was requested, so the first result is the SHA-256.
    return std::move(r).fertig().front().second;
}

std::string signatur(std::string_view secret, std::string_view zeit, std::string_view body) {
    const auto schluessel = unhex(secret);
    std::string nachricht;
    nachricht.reserve(zeit.size() + 1 + body.size());
    nachricht.append(zeit).append("\n").append(body);

    std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr), &EVP_MAC_free);
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr,
                                                                  &EVP_MAC_CTX_free);
    // params points into this array, so it must live until EVP_MAC_init has read it; the length 0
    // makes OpenSSL measure the text itself.
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    // HMAC takes a key of any length, also none at all; OpenSSL wants a
    // pointer even then.
    static const std::uint8_t leer = 0;
    std::uint8_t out[EVP_MAX_MD_SIZE];
    std::size_t laenge = 0;
    // A failed fetch leaves ctx null too, so this one test covers both. In the link's thread the
    // exception ends up in starten, which ends the link.
    if (!ctx || EVP_MAC_init(ctx.get(), schluessel.empty() ? &leer : schluessel.data(), schluessel.size(), params) != 1 ||
        EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(nachricht.data()), nachricht.size()) != 1 ||
        EVP_MAC_final(ctx.get(), out, &laenge, sizeof out) != 1)
        throw std::runtime_error("the request could not be signed");
    return hex(std::span<const std::uint8_t>(out, laenge));
}

std::string relay_url(const dienste::Adressen& dienste) { return dienste.host + "/api/relay.php"; }

std::string host_name(std::string_view url) {
    if (auto p = url.find("://"); p != std::string_view::npos) url.remove_prefix(p + 3);
    // The path goes first, so that an "@" or ":" in it isn't taken for user data or a port; then
    // user data, then the port. "u:p@host:8443/x" gives "host". A bracketed IPv6 host returns
    // before the port step, which would cut at its own colons.
    url = url.substr(0, url.find_first_of("/?#"));
    if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
    if (url.starts_with('[')) return std::string(url.substr(0, url.find(']') + 1));
    if (auto doppelpunkt = url.rfind(':'); doppelpunkt != std::string_view::npos) url = url.substr(0, doppelpunkt);
    return std::string(url);
}

std::expected<nlohmann::json, std::string> relay(const dienste::Adressen& dienste, std::string_view aktion,
                                                 std::string_view secret, const nlohmann::json& body) {
    // Serialised once: the signature covers exactly these bytes, so text must go out unchanged,
    // with the same zeit in the header. Invalid UTF-8 is replaced instead of throwing.
    const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::string zeit = std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());

    https::Anfrage a;
    a.methode = https::Methode::Post;
    a.url = relay_url(dienste) + "?a=" + std::string(aktion);
    a.kopfzeilen = {{"Content-Type", "application/json"},
                    {"X-Zib-Time", zeit},
                    {"X-Zib-Sig", signatur(secret, zeit, text)}};
    a.koerper = text;
    a.zeitlimit = relay_zeitlimit;
    a.verbindungslimit = relay_zeitlimit;
    a.ca_datei = dienste.ca;
    a.max_antwort = max_antwort;

    auto r = https::senden(a);
    if (!r) {
        const auto& f = r.error();
        // Without an HTTP status there is no reply to read, so such failures share one sentence.
        // Otherwise the relay's own "error" text wins, and the bare number, as in "Relay error
        // 503", is the fallback.
        if (f.art != https::Fehler::Art::Status) return std::unexpected("No connection to " + host_name(dienste.host));
        auto fehler = js::als_json(f.body);
        if (fehler && fehler->is_object()) {
            auto it = fehler->find("error");
            if (it != fehler->end() && it->is_string()) return std::unexpected(it->get<std::string>());
        }
        return std::unexpected(fmt::format("Relay error {}", f.status));
    }
    // Only parsing is checked; the value may be of any JSON type, so callers must test for the
    // members they need.
    auto wert = js::als_json(r->body);
    if (!wert) return std::unexpected("Failed to read JSON: " + wert.error());
    return std::move(*wert);
}

}  // namespace zib::companion
