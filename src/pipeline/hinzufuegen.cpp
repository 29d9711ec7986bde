#include "pipeline/hinzufuegen.h"

#include <sys/stat.h>

#include "pipeline/detect.h"
#include "pipeline/laufwerk.h"
#include "platform/datei.h"
#include "platform/errors.h"
#include "state/json_strikt.h"

namespace zib {

namespace fs = std::filesystem;

namespace {

}  // namespace

Antwort ordner_sichern(const std::shared_ptr<App>& app, const nlohmann::json& args) {
    static constexpr json_strikt::Feld felder[] = {{"pfade", true}};
    std::vector<std::string> pfade;
    auto r = argumente_lesen(args, felder, [&](const auto&, const auto& w) { pfade = json_strikt::texte(*w[0]); });
    if (!r) return std::unexpected(r.error());
    if (!*app->projekt_offen.lock()) return std::unexpected(std::string("Open a project first"));
    for (const auto& text : pfade) {
        fs::path pfad = text;
        if (!platform::ist_ordner(pfad)) return std::unexpected(text + " is not a folder");
        if (!app->belegt.lock()->insert(pfad).second) continue;
        {
            // Decided under the lock, so a card thread starting now waits for it.
            auto arten = app->quellarten.lock();
            bool kartenartig = platform::ist_ordner(pfad / "ascmhl") || detect::is_camera_card(pfad);
            (*arten)[pfad] = kartenartig ? quelle::Art::kartenartig : quelle::Art::ordner;
        }
        kartenthread_starten(app, pfad);
    }
    return nullptr;
}

Antwort wiederholen(const std::shared_ptr<App>& app, const nlohmann::json& args) {
    static constexpr json_strikt::Feld felder[] = {{"fingerprint", true}};
    std::string fp;
    auto r = argumente_lesen(args, felder, [&](const auto&, const auto& w) { fp = json_strikt::text(*w[0]); });
    if (!r) return std::unexpected(r.error());
    std::optional<std::pair<fs::path, std::optional<quelle::Art>>> gesehen;
    {
        auto g = app->gesehene_karten.lock();
        if (auto it = g->find(fp); it != g->end()) gesehen = it->second;
    }
    if (!gesehen)
        return std::unexpected(
            std::string("Insert the card or add the folder again – zib continues where it stopped"));
    const auto& [pfad, art] = *gesehen;
    if (!platform::ist_ordner(pfad)) return std::unexpected("Connect " + laufwerk::name(pfad) + " again first");
    if (!app->belegt.lock()->insert(pfad).second)
        return std::unexpected(laufwerk::name(pfad) + " is already running");
    if (art) (*app->quellarten.lock())[pfad] = *art;
    kartenthread_starten(app, pfad);
    return nullptr;
}

}  // namespace zib
