/*
 * Passes the companion commands on to the companion service and shapes its results into JSON for
 * the page, with null as the answer when there is nothing to tell.
 */
#include "shell/companion_befehle.h"

#include "services/companion_koppeln.h"

namespace zib::shell {

using nlohmann::ordered_json;

Antwort companion_status(const std::shared_ptr<App>& app, const nlohmann::json&) {
    const auto s = companion::status(app->datenordner);
    ordered_json out = ordered_json::object();
    out["gekoppelt"] = s.gekoppelt;
    out["sendet"] = s.sendet;
    return out;
}

// The argument check in the command table finds no keys to read here. A failed pairing returns
// before the answer is built, so the page gets either all four fields or the sentence.
Antwort companion_koppeln(const std::shared_ptr<App>& app, const nlohmann::json&) {
    auto r = companion::koppeln(app);
    if (!r) return std::unexpected(r.error());
    ordered_json out = ordered_json::object();
    out["active"] = r->active;
    out["devices"] = r->devices;
    out["link"] = r->link;
    out["qr"] = r->qr;
    return out;
}

Antwort companion_entkoppeln(const std::shared_ptr<App>& app, const nlohmann::json&) {
    companion::entkoppeln(app);
    return nullptr;
}

}  // namespace zib::shell
