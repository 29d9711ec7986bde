/*
 * Checks the arguments of the drive commands and hands the work to the platform and pipeline
 * functions. Listing and taking over drives accept no arguments; check_drive reads one path and
 * returns as soon as pruefung_starten has accepted or refused it.
 */
#include "shell/laufwerk_befehle.h"

#include <filesystem>
#include <string>

#include "pipeline/platz.h"
#include "pipeline/pruefung.h"
#include "platform/laufwerk.h"

namespace zib {

namespace fs = std::filesystem;

Antwort platten(const std::shared_ptr<App>&, const nlohmann::json& args) {
    if (auto ok = keine_argumente(args); !ok) return std::unexpected(ok.error());
    return platz::platten_zeilen(laufwerk::alle());
}

Antwort platten_uebernehmen(const std::shared_ptr<App>& app, const nlohmann::json& args) {
    // Supplies the machine's own drive lookup; the overload below does the work with whichever
    // lookup it is given.
    return platten_uebernehmen(app, args, [](const fs::path& p) { return laufwerk::kennung(p); });
}

Antwort platten_uebernehmen(const std::shared_ptr<App>& app, const nlohmann::json& args,
                            const config::Kennung& kennung) {
    if (auto ok = keine_argumente(args); !ok) return std::unexpected(ok.error());
    platz::laufwerke_uebernehmen(*app, kennung);
    return nullptr;
}

}  // namespace zib

namespace zib::pruefen {

std::expected<nlohmann::json, std::string> check_drive(const std::shared_ptr<App>& app,
                                                       const nlohmann::json& args) {
    namespace js = json_strikt;
    std::string text;
    try {
        static constexpr js::Feld felder[] = {{"path", true}};
        auto doc = js::aus_wert(args);
        // The strict readers throw on bad input; the catch turns that into an error answer. `text`
        // is declared outside the try block because it is needed after it.
        text = js::text(*js::felder(doc, doc.wert, felder, "the arguments of check_drive")[0]);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    if (auto r = pruefung_starten(app, fs::path(text)); !r) return std::unexpected(r.error());
    return nullptr;
}

}  // namespace zib::pruefen
