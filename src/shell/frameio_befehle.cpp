/*
 * Connects the page's Frame.io commands to the service functions, handing them the data folder and
 * turning their results into JSON or an error sentence.
 */
#include "shell/frameio_befehle.h"

#include "services/frameio_projekte.h"
#include "state/json_strikt.h"

namespace zib::shell {

namespace js = json_strikt;

Antwort frameio_verbinden(const std::shared_ptr<App>&, const nlohmann::json&) {
    // Reads the error without testing for one, so verbinden must always return an error.
    return std::unexpected(frameio::verbinden().error());
}

Antwort frameio_projekte(const std::shared_ptr<App>& app, const nlohmann::json&) {
    auto liste = frameio::projekte(app->datenordner, app->dienste);
    if (!liste) return std::unexpected(liste.error());
    // Starts as an array, so an account without projects answers [] and not null.
    nlohmann::ordered_json aus = nlohmann::ordered_json::array();
    for (const auto& p : *liste) aus.push_back(frameio::to_json(p));
    return aus;
}

Antwort frameio_projekt(const std::shared_ptr<App>& app, const nlohmann::json& args) {
    // Throws on a missing key or a value that is not text; the wrapper from zeile turns that into
    // a sentence.
    auto text = [&](const char* key) { return js::text(js::Wert(args.at(key))); };
    auto r = frameio::projekt_waehlen(app->datenordner, text("id"), text("name"), text("rootFolderId"));
    if (!r) return std::unexpected(r.error());
    return nullptr;
}

Antwort frameio_trennen(const std::shared_ptr<App>& app, const nlohmann::json&) {
    frameio::trennen(app->datenordner);
    return nullptr;
}

}  // namespace zib::shell
