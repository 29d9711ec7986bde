/*
 * Starts card jobs for sources named by path or by fingerprint. Both ways check that the folder is
 * there, claim its path in belegt, note its kind in quellarten if it has one, and only then start
 * the thread.
 */
#include "pipeline/hinzufuegen.h"

#include "pipeline/detect.h"
#include "pipeline/process.h"
#include "platform/datei.h"
#include "platform/laufwerk.h"

namespace zib {

namespace fs = std::filesystem;

std::expected<void, std::string> ordner_hinzufuegen(const std::shared_ptr<App>& app,
                                                    const std::vector<std::string>& pfade) {
    if (!*app->projekt_offen.lock()) return std::unexpected(std::string("Open a project first"));
    for (const auto& text : pfade) {
        fs::path pfad = text;
        if (!platform::ist_ordner(pfad)) return std::unexpected(text + " is not a folder");
        // A path whose claim still stands is skipped without an error, so the folders after it
        // still start.
        if (!app->belegt.lock()->insert(pfad).second) continue;
        {
            // Decided under the lock, so a card thread starting now waits for it.
            auto arten = kartenjobs(*app).quellarten.lock();
            bool kartenartig = platform::ist_ordner(pfad / "ascmhl") || detect::is_camera_card(pfad);
            (*arten)[pfad] = kartenartig ? quelle::Art::kartenartig : quelle::Art::ordner;
        }
        kartenthread_starten(app, pfad);
    }
    return {};
}

std::expected<void, std::string> erneut_starten(const std::shared_ptr<App>& app, const std::string& fp) {
    auto& jobs = kartenjobs(*app);
    // The outer optional says whether the fingerprint is known; an empty inner one means a volume,
    // not an added folder.
    std::optional<std::pair<fs::path, std::optional<quelle::Art>>> gesehen;
    {
        auto g = jobs.gesehene_karten.lock();
        // Copied out, so the lock is gone before the disk is asked and other locks are taken.
        if (auto it = g->find(fp); it != g->end()) gesehen = it->second;
    }
    if (!gesehen)
        return std::unexpected(
            std::string("Insert the card or add the folder again – zib continues where it stopped"));
    const auto& [pfad, art] = *gesehen;
    if (!platform::ist_ordner(pfad)) return std::unexpected("Connect " + laufwerk::name(pfad) + " again first");
    // Unlike when adding folders, a standing claim is an error here.
    if (!app->belegt.lock()->insert(pfad).second)
        return std::unexpected(laufwerk::name(pfad) + " is already running");
    if (art) (*jobs.quellarten.lock())[pfad] = *art;
    kartenthread_starten(app, pfad);
    return {};
}

}  // namespace zib
