#include "shell/update_befehle.h"

#include "platform/installation.h"
#include "services/update.h"

namespace zib::shell {

Antwort update_pruefen(const std::shared_ptr<App>& app, const nlohmann::json&) {
    return update::update_pruefen(app->dienste, ZIB_VERSION);
}

Antwort update_installieren(const std::shared_ptr<App>& app, const nlohmann::json&) {
    update::Umgebung u;
    u.programm = platform::laufendes_programm;
    // Held only for the look: a card never waits for the updater.
    u.karte_in_arbeit = [&app] { return !app->belegt.lock()->empty(); };
    u.neu_starten = platform::programm_ersetzen;
    if (auto r = update::update_installieren(app->dienste, u); !r) return std::unexpected(r.error());
    return nullptr;
}

}  // namespace zib::shell
