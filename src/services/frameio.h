#pragma once
// The connected Frame.io account, kept in frameio.json in the data folder.
// The file holds tokens, so it is readable by its owner alone.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "state/geschuetzt.h"
#include "state/json_strikt.h"
#include "state/kanal.h"

namespace zib::frameio {

struct Konto {
    std::string access_token;  // empty: not connected
    std::string refresh_token;
    std::int64_t laeuft_ab = 0;  // Unix seconds from which the access token counts as expired
    std::string name;
    std::string account_id;
    std::string projekt_id;
    std::string projekt_name;
    std::string root_folder_id;

    // The largest frameio.json that is read: eight short values.
    static constexpr std::uint64_t max_groesse = 1024 * 1024;

    // The account in the file, or nothing: a missing or unreadable file, a
    // link in its place, bad JSON, a missing key, a value of the wrong type
    // or a key given twice all mean that there is no account. Read anew on
    // every call.
    static std::optional<Konto> laden(const std::filesystem::path& pfad);
    // Saves the account as a new file that is readable and writable by the
    // owner alone from its first byte on and takes the old one's place in one
    // step, so a crash leaves the old account or the new one, never half of
    // either. A link in the file's place is replaced, not followed. What
    // stands there and is no account (a damaged file, a folder, a link) is
    // first kept as "frameio.json.unreadable-<local time>", as the other state
    // files are. On failure the old file stays and the reason comes back.
    std::expected<void, std::string> speichern(const std::filesystem::path& pfad) const;

    bool operator==(const Konto&) const = default;
};

// "frameio.json"
inline constexpr std::string_view datei = "frameio.json";

// The eight keys in field order.
json_strikt::Wert to_json(const Konto& konto);
// Throws json_strikt::Fehler when the value is not an account.
Konto konto_from_json(const json_strikt::Dokument& doc, const json_strikt::Wert& wert);

// The sign-in that waits for the address the browser returns to: while it
// holds a sending end, the sign-in return hands it the address. Nothing in
// this version fills it.
inline Geschuetzt<std::optional<std::shared_ptr<Kanal<std::string>>>> WARTET;

// Sends the address to the waiting sign-in, if one waits; else it is
// dropped. Never fails.
void anmeldung_weitergeben(const std::string& url);

}  // namespace zib::frameio
