#pragma once
// The connected Frame.io account, kept in frameio.json in the data folder.
// The file holds tokens, so it is readable by its owner alone.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "state/json_strikt.h"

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

    // The account in the file, or nothing: a missing or unreadable file, bad
    // JSON, a missing key, a value of the wrong type or a key given twice all
    // mean that there is no account. Read anew on every call.
    static std::optional<Konto> laden(const std::filesystem::path& pfad);
    // Replaces the file's content in place, leaving it readable and writable
    // by the owner only, also when it existed with wider access. A failed
    // write is not reported.
    void speichern(const std::filesystem::path& pfad) const;

    bool operator==(const Konto&) const = default;
};

// "frameio.json"
inline constexpr std::string_view datei = "frameio.json";

// The eight keys in field order.
json_strikt::Wert to_json(const Konto& konto);
// Throws json_strikt::Fehler when the value is not an account.
Konto konto_from_json(const json_strikt::Dokument& doc, const json_strikt::Wert& wert);

}  // namespace zib::frameio
