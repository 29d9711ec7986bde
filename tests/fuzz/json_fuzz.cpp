// Fuzz target for the strict JSON reader and the records read with it: no
// input may crash, hang or exhaust memory, and whatever is read is written
// back in a form that reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "services/frameio.h"
#include "state/config.h"
#include "state/json_strikt.h"
#include "state/log.h"
#include "state/registry.h"

namespace js = zib::json_strikt;

namespace {

template <class F>
void lesen(F&& f) {
    try {
        f();
    } catch (const std::exception&) {
        // Not the record: the file counts as unreadable, as when it is loaded.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
    const std::string_view text(reinterpret_cast<const char*>(daten), groesse);
    // The page's messages: a plain value, then the readers of command
    // arguments.
    if (auto j = js::als_json(text)) {
        (void)zib::config::Config::from_command(*j);
        (void)zib::config::Projekt::deserialize(*j);
        (void)zib::config::Benennung::from_command(*j);
    }
    auto doc = js::parsen(text);
    if (!doc) return 0;

    const std::string geschrieben = js::schreiben(doc->wert);
    auto zurueck = js::parsen(geschrieben);
    if (!zurueck || js::schreiben(zurueck->wert) != geschrieben) __builtin_trap();

    const js::Wert& w = doc->wert;
    lesen([&] { (void)js::schreiben(zib::config::to_json(zib::config::config_from_json(*doc, w))); });
    lesen([&] { (void)js::schreiben(zib::log::to_json(zib::log::log_from_json(*doc, w))); });
    lesen([&] { (void)js::schreiben(zib::detect::to_json(zib::detect::registry_from_json(*doc, w))); });
    lesen([&] { (void)js::schreiben(zib::frameio::to_json(zib::frameio::konto_from_json(*doc, w))); });
    lesen([&] { (void)js::text_map(w); });
    lesen([&] { (void)js::u32_map(w); });
    return 0;
}
