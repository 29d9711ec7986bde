#include "pipeline/hinzufuegen.h"

#include <sys/stat.h>

#include "pipeline/detect.h"
#include "pipeline/laufwerk.h"
#include "platform/errors.h"
#include "state/json_strikt.h"

namespace zib {

namespace fs = std::filesystem;

namespace {

bool ist_ordner(const fs::path& p) {
    if (p.native().find('\0') != std::string::npos) return false;
    struct stat sb;
    return ::stat(p.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

template <class F>
Antwort lesen(const nlohmann::json& args, std::span<const json_strikt::Feld> felder, F&& weiter) {
    try {
        auto doc = json_strikt::aus_wert(args);
        auto werte = json_strikt::felder(doc, doc.wert, felder, "arguments");
        return weiter(werte);
    } catch (const json_strikt::Fehler& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace

Antwort ordner_sichern(const std::shared_ptr<App>& app, const nlohmann::json& args) {
    static constexpr json_strikt::Feld felder[] = {{"pfade", true}};
    return lesen(args, felder, [&](const auto& werte) -> Antwort {
        auto pfade = json_strikt::texte(*werte[0]);
        if (!*app->projekt_offen.lock()) return std::unexpected(std::string("Open a project first"));
        for (const auto& text : pfade) {
            fs::path pfad = text;
            if (!ist_ordner(pfad)) return std::unexpected(text + " is not a folder");
            if (!app->belegt.lock()->insert(pfad).second) continue;
            {
                auto arten = app->quellarten.lock();
                bool kartenartig = ist_ordner(pfad / "ascmhl") || detect::is_camera_card(pfad);
                (*arten)[pfad] = kartenartig ? quelle::Art::kartenartig : quelle::Art::ordner;
            }
            kartenthread_starten(app, pfad);
        }
        return nullptr;
    });
}

Antwort wiederholen(const std::shared_ptr<App>& app, const nlohmann::json& args) {
    static constexpr json_strikt::Feld felder[] = {{"fingerprint", true}};
    return lesen(args, felder, [&](const auto& werte) -> Antwort {
        auto fp = json_strikt::text(*werte[0]);
        std::optional<std::pair<fs::path, std::optional<quelle::Art>>> gesehen;
        {
            auto g = app->gesehene_karten.lock();
            if (auto it = g->find(fp); it != g->end()) gesehen = it->second;
        }
        if (!gesehen)
            return std::unexpected(
                std::string("Insert the card or add the folder again – zib continues where it stopped"));
        const auto& [pfad, art] = *gesehen;
        if (!ist_ordner(pfad)) return std::unexpected("Connect " + laufwerk::name(pfad) + " again first");
        if (!app->belegt.lock()->insert(pfad).second)
            return std::unexpected(laufwerk::name(pfad) + " is already running");
        if (art) (*app->quellarten.lock())[pfad] = *art;
        kartenthread_starten(app, pfad);
        return nullptr;
    });
}

}  // namespace zib
