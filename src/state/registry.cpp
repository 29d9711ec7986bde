/*
 * Converts the registry's three maps to JSON and back, and hands out card numbers from the
 * counters. A number is proposed by vorschlag and recorded by vergeben; naechste does both in one
 * call. Counters change in memory only, so a number outlasts the process once save has written it.
 */
#include "state/registry.h"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "offload/ordner.h"
#include "platform/errors.h"

namespace zib::detect {

namespace fs = std::filesystem;

namespace js = json_strikt;

namespace {

// Rows match the indexes in registry_from_json, which uses the first without a null test and
// allows the other two to be missing.
constexpr std::array<js::Feld, 3> felder = {{
    {"operators", true},
    {"labels", false},
    {"counters", false},
}};

js::Wert texte_json(const std::map<std::string, std::string>& m) {
    js::Wert j = js::Wert::object();
    for (const auto& [k, v] : m) j[js::text_fuer_json(k)] = js::text_fuer_json(v);
    return j;
}

}  // namespace

js::Wert to_json(const Registry& r) {
    js::Wert j = js::Wert::object();
    j["operators"] = texte_json(r.operators);
    j["labels"] = texte_json(r.labels);
    js::Wert c = js::Wert::object();
    for (const auto& [k, v] : r.counters) c[js::text_fuer_json(k)] = v;
    j["counters"] = std::move(c);
    return j;
}

Registry registry_from_json(const js::Dokument& doc, const js::Wert& w) {
    auto f = js::felder(doc, w, felder, "the camera registry");
    Registry r;
    r.operators = js::text_map(*f[0]);
    if (f[1]) r.labels = js::text_map(*f[1]);
    if (f[2]) r.counters = js::u32_map(*f[2]);
    return r;
}

Registry Registry::load(const fs::path& pfad) {
    Registry r;
    // r is assigned only after the whole value was converted, so an exception on the way leaves it
    // empty, not half filled.
    js::laden(pfad, max_groesse, [&](const js::Dokument& doc) { r = registry_from_json(doc, doc.wert); });
    return r;
}

void Registry::save(const fs::path& pfad) const { save(pfad, {}); }

void Registry::save(const fs::path& pfad, const json_strikt::Speicherhaken& haken) const {
    (void)js::speichern(pfad, js::schreiben(to_json(*this)), 0644, haken);
}

namespace {

// "project/name": the project trimmed, the name as it is.
std::string zaehler_schluessel(std::string_view projekt, const std::string& name) {
    // " Film " and "Film" share one counter, "Anna " and "Anna" do not.
    return std::string(ordner::trim(projekt)) + "/" + name;
}

}  // namespace

std::expected<std::uint32_t, std::string> Registry::naechste(std::string_view projekt, const std::string& name,
                                                             std::uint32_t minimum) {
    auto n = vorschlag(projekt, name, minimum);
    // Failure means the stored number or minimum is already the highest, so recording minimum
    // leaves the counter there.
    vergeben(projekt, name, n ? *n : minimum);
    return n;
}

std::expected<std::uint32_t, std::string> Registry::vorschlag(std::string_view projekt, const std::string& name,
                                                              std::uint32_t minimum) const {
    const std::uint32_t wert = std::max(zuletzt(projekt, name), minimum);
    // Tested before the addition, since 4294967295 + 1 would wrap to 0. With 4 stored and a
    // minimum of 6 the answer is 7.
    if (wert == std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(fmt::format("No card number is left for {} in {} – {} is the highest there is",
                                           platform::lossy_utf8(name), platform::lossy_utf8(ordner::trim(projekt)),
                                           wert));
    return wert + 1;
}

std::uint32_t Registry::zuletzt(std::string_view projekt, const std::string& name) const {
    auto it = counters.find(zaehler_schluessel(projekt, name));
    return it == counters.end() ? 0 : it->second;
}

void Registry::vergeben(std::string_view projekt, const std::string& name, std::uint32_t nummer) {
    // A new key starts at 0 here; with 7 stored, recording 5 leaves 7.
    auto& wert = counters[zaehler_schluessel(projekt, name)];
    wert = std::max(wert, nummer);
}

}  // namespace zib::detect
