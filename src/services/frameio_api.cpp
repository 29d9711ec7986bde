/*
 * Renews the account's access token when it has run out and sends JSON requests to the API with
 * it. frisch comes first, since Api::neu copies the token it is given; get and post then build on
 * anfrage, send the request, and return either parsed JSON or a sentence from fehler. The free
 * functions read replies leniently, giving an empty or null result where a member is missing or
 * has the wrong type. What lasts between calls is the caller's Konto and its file.
 */
#include "services/frameio_api.h"

#include <chrono>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "platform/errors.h"
#include "state/json_strikt.h"

namespace zib::frameio {

namespace {

using namespace std::chrono_literals;

constexpr auto zeit_token = 20s;
constexpr auto zeit_api = 60s;
// A renewed token counts as expired this long before the provider says.
constexpr std::int64_t vorlauf = 60;
// Used when the reply gives no usable expires_in; after the lead is taken off, the token counts as
// good for 3540 seconds.
constexpr std::int64_t standard_lebensdauer = 3600;

std::int64_t jetzt() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// now + lifetime - lead, held at the ends of the range: a provider that
// answers with a lifetime near the largest number must not turn the expiry
// into the distant past.
std::int64_t ablauf(std::int64_t jetzt, std::int64_t lebensdauer) {
    // With jetzt 1000 and a lifetime of 3600 the result is 1000 + 3600 - 60 = 4540.
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    std::int64_t summe;
    // A sum overflows only when both operands have the same sign, so the sign of the lifetime
    // tells which end was passed.
    if (__builtin_add_overflow(jetzt, lebensdauer, &summe)) return lebensdauer > 0 ? max : min;
    std::int64_t ergebnis;
    // Taking away a positive lead can only pass the lower end.
    if (__builtin_sub_overflow(summe, vorlauf, &ergebnis)) return min;
    return ergebnis;
}

std::optional<std::int64_t> ganzzahl(const nlohmann::json& w) {
    // The unsigned case must come first: is_number_integer is also true for unsigned values, and
    // one above the signed maximum would come out wrong there. Fractions and numbers given as text
    // yield nothing.
    if (w.is_number_unsigned()) {
        auto v = w.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (w.is_number_integer()) return w.get<std::int64_t>();
    return std::nullopt;
}

std::expected<nlohmann::json, std::string> json_aus(const std::string& body) {
    return json_strikt::als_json(body);
}

}  // namespace

std::string anfang(std::string_view body, std::size_t n) {
    const std::string text = platform::lossy_utf8(body);
    std::size_t zeichen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A character starts at every byte that is not a continuation byte.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // The cut falls where character n + 1 starts. For "aéb" and n = 2 the bytes of é are
            // at 1 and 2, b starts at 3 with two characters counted, and the first three bytes are
            // returned.
            if (zeichen == n) return text.substr(0, i);
            ++zeichen;
        }
    }
    return text;
}

// A missing member, one of another type and an empty text all look the same to the caller.
std::string text_von(const nlohmann::json& objekt, const char* key) {
    if (!objekt.is_object()) return {};
    auto it = objekt.find(key);
    return it != objekt.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The pointer leads into antwort, so the reply must stay alive and unchanged while the list is in
// use.
const nlohmann::json* daten_liste(const nlohmann::json& antwort) {
    if (!antwort.is_object()) return nullptr;
    auto it = antwort.find("data");
    return it != antwort.end() && it->is_array() ? &*it : nullptr;
}

std::string kompakt(const nlohmann::json& wert) {
    return wert.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<void, std::string> frisch(Konto& konto, const std::filesystem::path& pfad,
                                        const dienste::Adressen& adressen) {
    // laeuft_ab already includes the lead, so it is compared directly. An account with the default
    // 0 counts as expired and goes on to renewal.
    if (jetzt() < konto.laeuft_ab) return {};
    if (konto.refresh_token.empty()) return std::unexpected("Frame.io sign-in expired – please connect again");

    https::Anfrage a;
    a.methode = https::Methode::Post;
    a.url = adressen.frameio_token;
    a.kopfzeilen = {{"Content-Type", "application/x-www-form-urlencoded"}};
    a.koerper = https::formular({{"grant_type", "refresh_token"},
                                 {"client_id", adressen.frameio_client},
                                 {"refresh_token", konto.refresh_token}});
    a.zeitlimit = zeit_token;
    a.ca_datei = adressen.ca;
    auto r = https::senden(a);
    if (!r) {
        if (r.error().art == https::Fehler::Art::Status)
            return std::unexpected(fmt::format("Adobe sign-in {}: {}", r.error().status, anfang(r.error().body)));
        return std::unexpected("Adobe sign-in: " + r.error().text);
    }
    auto antwort = json_aus(r->body);
    if (!antwort) return std::unexpected(antwort.error());

    // The reply is gathered in a copy, so konto changes in one step and an exception on the way
    // leaves it whole.
    Konto neu = konto;
    std::int64_t lebensdauer = standard_lebensdauer;
    if (antwort->is_object()) {
        if (auto it = antwort->find("access_token"); it != antwort->end() && it->is_string())
            neu.access_token = it->get<std::string>();
        // A reply without a new refresh token keeps the old one, which the next renewal then uses.
        if (auto it = antwort->find("refresh_token"); it != antwort->end() && it->is_string())
            neu.refresh_token = it->get<std::string>();
        if (auto it = antwort->find("expires_in"); it != antwort->end())
            lebensdauer = ganzzahl(*it).value_or(standard_lebensdauer);
    }
    // The clock is read again here because the request may have taken up to 20 seconds. A negative
    // lifetime gives a time in the past, so the next call renews again.
    neu.laeuft_ab = ablauf(jetzt(), lebensdauer);
    // This has to come before the save, because speichern writes the fields of konto itself.
    konto = std::move(neu);
    // The provider may have given a new refresh token in place of the old
    // one: unsaved, the sign-in is lost with this use. The user must hear of it.
    if (auto gespeichert = konto.speichern(pfad); !gespeichert)
        return std::unexpected("The renewed Frame.io sign-in could not be saved: " + gespeichert.error());
    return {};
}

// The client holds its own copy of the token: after a later renewal of the account a new client is
// needed.
Api Api::neu(const dienste::Adressen& adressen, std::string access_token) {
    return Api{adressen.frameio_api, std::move(access_token), adressen.ca};
}

https::Anfrage Api::anfrage(https::Methode methode, std::string_view pfad) const {
    https::Anfrage a;
    a.methode = methode;
    a.url = base + std::string(pfad);
    a.kopfzeilen = {{"Authorization", "Bearer " + token}};
    a.zeitlimit = zeit_api;
    a.ca_datei = ca;
    return a;
}

std::expected<nlohmann::json, std::string> Api::get(std::string_view pfad) const {
    auto r = https::senden(anfrage(https::Methode::Get, pfad));
    if (!r) return std::unexpected(fehler(r.error()));
    return json_aus(r->body);
}

std::expected<nlohmann::json, std::string> Api::post(std::string_view pfad, const nlohmann::json& body) const {
    auto a = anfrage(https::Methode::Post, pfad);
    // Added to the list rather than assigned, since assigning would drop the Authorization header
    // that anfrage set.
    a.kopfzeilen.push_back({"Content-Type", "application/json"});
    a.koerper = kompakt(body);
    auto r = https::senden(a);
    if (!r) return std::unexpected(fehler(r.error()));
    return json_aus(r->body);
}

// Static, so that code sending its own requests, as the upload does, can word failures the same
// way. Only a Status error has a reply to quote; the other kinds bring their own text.
std::string Api::fehler(const https::Fehler& f) {
    if (f.art == https::Fehler::Art::Status) return fmt::format("Frame.io {}: {}", f.status, anfang(f.body));
    return "Frame.io: " + f.text;
}

}  // namespace zib::frameio
