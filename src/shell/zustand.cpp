/*
 * Collects the page state from the shared App, the Frame.io account file and the volumes into one
 * StateDto, then turns it into JSON. get_state runs zustand and hands the result to to_json. The
 * settings are copied first, and the forecast, the validation, the foreign-drive check and the
 * choice of entries use that one copy, so they agree even if the settings change meanwhile. The
 * App's locks are taken one at a time, so parts of an answer may stem from slightly different
 * moments.
 */
#include "shell/zustand.h"

#include <set>

#include "media/finalcut.h"
#include "pipeline/platz.h"
#include "platform/datei.h"
#include "platform/volumes.h"
#include "state/ausfall.h"

namespace zib::shell {

namespace js = json_strikt;

namespace {

// The free-space forecast of the page state.
js::Wert platz_prognose(const config::Config& cfg, const std::vector<log::Entry>& entries) {
    return platz::to_json(platz::prognose(cfg, entries));
}

}  // namespace

FrameIoDto FrameIoDto::aus(const std::optional<frameio::Konto>& konto) {
    FrameIoDto dto;
    if (!konto) return dto;
    // Says only that a token is stored; nothing here asks the service whether it still works.
    // `eingerichtet` keeps its default false, with or without an account.
    dto.verbunden = !konto->access_token.empty();
    dto.name = konto->name;
    dto.projekt_id = konto->projekt_id;
    dto.projekt_name = konto->projekt_name;
    return dto;
}

js::Wert to_json(const FrameIoDto& dto) {
    js::Wert j = js::Wert::object();
    j["eingerichtet"] = dto.eingerichtet;
    j["verbunden"] = dto.verbunden;
    j["name"] = js::text_fuer_json(dto.name);
    j["projekt_id"] = js::text_fuer_json(dto.projekt_id);
    j["projekt_name"] = js::text_fuer_json(dto.projekt_name);
    return j;
}

js::Wert to_json(const StateDto& dto) {
    js::Wert j = js::Wert::object();
    j["version"] = js::text_fuer_json(dto.version);
    j["config"] = config::to_json(dto.config);
    // The key is written either way: null means that the validation had nothing to report.
    if (dto.config_error) {
        j["config_error"] = js::text_fuer_json(*dto.config_error);
    } else {
        j["config_error"] = nullptr;
    }
    j["platte_fremd"] = dto.platte_fremd;
    js::Wert entries = js::Wert::array();
    for (const auto& e : dto.entries) entries.push_back(log::to_json(e));
    j["entries"] = std::move(entries);
    js::Wert ops = js::Wert::array();
    for (const auto& o : dto.operators) ops.push_back(js::text_fuer_json(o));
    j["operators"] = std::move(ops);
    j["platz"] = dto.platz;
    j["frameio"] = to_json(dto.frameio);
    j["projekt_offen"] = dto.projekt_offen;
    j["bestaetigt"] = dto.bestaetigt;
    j["plattform"] = js::text_fuer_json(dto.plattform);
    js::Wert wurzeln = js::Wert::array();
    for (const auto& w : dto.wurzeln) wurzeln.push_back(js::text_fuer_json(w));
    j["wurzeln"] = std::move(wurzeln);
    j["newsletter"] = js::text_fuer_json(dto.newsletter);
    j["finalcut_ordner"] = js::text_fuer_json(dto.finalcut_ordner);
    return j;
}

std::vector<std::string> operators(const detect::Registry& registry) {
    std::set<std::string> namen;
    // The set drops repeats and sorts: devices named "Mia", "Ben" and "Mia" give "Ben", "Mia".
    for (const auto& [key, name] : registry.operators) namen.insert(name);
    return {namen.begin(), namen.end()};
}

StateDto zustand(App& app, const config::Laufwerke& laufwerke) {
    StateDto dto;
    dto.config = app.config.kopie();
    dto.operators = operators(*app.registry.lock());
    {
        // The forecast reads the entries by reference, so the lock must last until it is done; the
        // braces end it before the flags are read.
        auto log = app.log.lock();
        dto.platz = platz_prognose(dto.config, log->entries);
    }
    // The flags come after the card log in the lock order, so each is read
    // alone and let go before the card log is taken again below.
    dto.projekt_offen = *app.projekt_offen.lock();
    dto.bestaetigt = *app.bestaetigt.lock();
    dto.frameio = FrameIoDto::aus(frameio::Konto::laden(app.datenordner / frameio::datei));
    dto.version = ZIB_VERSION;
    dto.config_error = dto.config.validate(laufwerke);
    dto.platte_fremd = !dto.config.fremde_platten(laufwerke).empty();
    // The lock ends with this statement. `dto.entries` is a vector of its own, so the rewording
    // below leaves the stored card log as it is.
    dto.entries = app.log.lock()->for_production(dto.config.production);
    // The page's tiles of earlier cards say a failed card as its tile did
    // when it failed; the card log keeps what the system said.
    for (auto& e : dto.entries)
        if (e.status.art == log::Status::Fehler) e.status.text = ausfall::in_worten(e);
    dto.plattform = "linux";
    for (const auto& w : platform::standard_wurzeln()) dto.wurzeln.push_back(w.native());
    dto.newsletter = app.dienste.newsletter;
    if (const auto fc = app.datenordner / finalcut::ORDNER; platform::ist_ordner(fc)) dto.finalcut_ordner = fc.native();
    return dto;
}

Antwort get_state(const std::shared_ptr<App>& app, const nlohmann::json& args) {
    // Supplies the real volumes; the overload below takes other answers to the volume questions.
    return get_state(app, args, config::Laufwerke::echt());
}

Antwort get_state(const std::shared_ptr<App>& app, const nlohmann::json&, const config::Laufwerke& laufwerke) {
    return to_json(zustand(*app, laufwerke));
}

}  // namespace zib::shell
