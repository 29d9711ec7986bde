#pragma once
// The camera registry: who works with each recording device, how each device
// was last labelled, and the last card number per project and name. Kept in
// registry.json.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "state/json_strikt.h"

namespace zib::detect {

// Maps ordered by key bytes, so the same registry always gives the same file.
struct Registry {
    std::map<std::string, std::string> operators;       // device key -> operator or camera name
    std::map<std::string, std::string> labels;          // device key -> last seen label
    std::map<std::string, std::uint32_t> counters;      // "project/name" -> last card number

    // The largest registry.json that is read: a device takes about 100
    // bytes, so even a rental house's worth stays far below it.
    static constexpr std::uint64_t max_groesse = 16ull * 1024 * 1024;

    // Reads registry.json; missing or unreadable gives an empty registry.
    static Registry load(const std::filesystem::path& pfad);
    // Writes registry.json. The caller holds the registry lock for the whole
    // call; failures leave the old file and are not reported to the caller.
    void save(const std::filesystem::path& pfad) const;
    // The same with a test's fault point in the save.
    void save(const std::filesystem::path& pfad, const json_strikt::Speicherhaken& haken) const;

    // The next card number for project and name: one above the larger of
    // the stored number and `minimum`, recorded at once. Past the highest
    // number there is none: the counter stays there and the answer is a
    // sentence for the user, never a number that starts again at 0.
    std::expected<std::uint32_t, std::string> naechste(std::string_view projekt, const std::string& name,
                                                       std::uint32_t minimum);
    // The number `naechste` would give, without recording it: a number is
    // the card's only once something on a drive holds it.
    std::expected<std::uint32_t, std::string> vorschlag(std::string_view projekt, const std::string& name,
                                                        std::uint32_t minimum) const;
    // The last number given for project and name, 0 when none was.
    std::uint32_t zuletzt(std::string_view projekt, const std::string& name) const;
    // Records a number as used; the counter never goes down.
    void vergeben(std::string_view projekt, const std::string& name, std::uint32_t nummer);

    bool operator==(const Registry&) const = default;
};

json_strikt::Wert to_json(const Registry& registry);
// Throws json_strikt::Fehler when the value is not a registry.
Registry registry_from_json(const json_strikt::Dokument& doc, const json_strikt::Wert& wert);

}  // namespace zib::detect
