#pragma once
// Frame.io's REST API for the one connected account: renewing its access
// token at the identity provider, and the client that makes every call.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/https.h"
#include "services/frameio.h"
#include "state/dienste.h"

namespace zib::frameio {

// Makes sure the account's access token is current. A token that is still
// good is left alone (no request, no write); else the refresh token buys a
// new one, which takes effect one minute before the provider's expiry and
// is saved to `pfad`. A failed save is reported ("The renewed Frame.io
// sign-in could not be saved: ..."), the account then holding the renewed
// tokens that the file lacks. On any other failure the account and its file
// stay as they were.
std::expected<void, std::string> frisch(Konto& konto, const std::filesystem::path& pfad,
                                        const dienste::Adressen& adressen);

// One client per use: the API root and a copy of the access token.
struct Api {
    std::string base;  // the API root, "https://<host>/v4"
    std::string token;
    std::optional<std::filesystem::path> ca;  // set by tests only

    static Api neu(const dienste::Adressen& adressen, std::string access_token);

    // A request to `base` followed by `pfad` (which begins with "/") with
    // the bearer token and a time-out of 60 s; the caller adds the body.
    https::Anfrage anfrage(https::Methode methode, std::string_view pfad) const;
    // The reply's JSON, or the error text.
    std::expected<nlohmann::json, std::string> get(std::string_view pfad) const;
    // The body goes as compact JSON.
    std::expected<nlohmann::json, std::string> post(std::string_view pfad, const nlohmann::json& body) const;

    // "Frame.io: <what went wrong>" without a reply, "Frame.io <status>:
    // <the reply's first 200 characters>" with one.
    static std::string fehler(const https::Fehler& fehler);
};

// The first `n` characters of a reply body (invalid UTF-8 shown as U+FFFD),
// never cut inside a character.
std::string anfang(std::string_view body, std::size_t n = 200);

// Reading replies: the member `key` of an object when it is text, else "";
// the reply's `data` when it is an array, else nothing.
std::string text_von(const nlohmann::json& objekt, const char* key);
const nlohmann::json* daten_liste(const nlohmann::json& antwort);

// Compact JSON for a request body; text that is not UTF-8 cannot stop it.
std::string kompakt(const nlohmann::json& wert);

}  // namespace zib::frameio
