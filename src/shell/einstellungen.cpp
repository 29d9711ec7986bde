/*
 * Saves the settings sent by the page and shows a sample notification. The page's object is parsed
 * into a fresh Config, the fields it may not change are filled in from the current one, and the
 * result is validated, written to disk and then put in place of the old. A refusal leaves both the
 * file and the shared settings as they were.
 */
#include "shell/einstellungen.h"

#include "platform/ausgang.h"
#include "services/companion_link.h"
#include "state/json_strikt.h"

namespace zib::shell {

Antwort set_config(const std::shared_ptr<App>& app, const nlohmann::json& args) {
    return set_config(app, args, config::Laufwerke::echt());
}

Antwort set_config(const std::shared_ptr<App>& app, const nlohmann::json& args,
                   const config::Laufwerke& laufwerke) {
    config::Config neu;
    {
        auto doc = json_strikt::aus_wert(args.at("cfg"));
        neu = config::config_from_json(doc, doc.wert);
    }
    {
        // projekt_offen is locked below while this lock is held, so code that needs both must take
        // config first or risk a deadlock.
        auto cfg = app->config.lock();
        neu.production = cfg->production;
        neu.projekte = cfg->projekte;
        neu.companion = cfg->companion;
        neu.kennungen = cfg->kennungen;
        if (!*app->projekt_offen.lock()) {
            neu.dest_a = cfg->dest_a;
            neu.backups = cfg->backups;
            neu.benennung = cfg->benennung;
            neu.ordner = cfg->ordner;
            neu.bericht_notiz = cfg->bericht_notiz;
        }
    }
    if (*app->projekt_offen.lock()) {
        neu.kennungen_merken(false, laufwerke.kennung);
        if (auto f = neu.validate(laufwerke)) return std::unexpected(*f);
    }
    neu.projekt_merken();
    {
        auto cfg = app->config.lock();
        // Pairing runs beside this command and may have switched the
        // companion on since the copy above; its switch is not the page's.
        neu.companion = cfg->companion;
        // Written before the move, which empties neu, and under the lock, so that the file and the
        // shared settings change together.
        neu.save(app->datenordner / "config.json");
        *cfg = std::move(neu);
    }
    // Called after the config lock has been released.
    companion_aktualisieren(app);
    return nullptr;
}

Antwort mitteilung_test(const std::shared_ptr<App>&, const nlohmann::json&) {
    if (auto f = platform::mitteilung_zeigen(std::string(test_titel), std::string(test_text)))
        return std::unexpected(*f);
    return nullptr;
}

}  // namespace zib::shell
