/*
 * Picks the folder a save dialog opens in: startorte gathers candidates, startordner takes the
 * first usable one, and gespeichert feeds the next round. The remembered folders are shared by the
 * whole process and guarded by `zuletzt_m`.
 */
#include "shell/speicherort.h"

#include <map>
#include <mutex>
#include <string>

#include "offload/ordner.h"
#include "platform/datei.h"
#include "platform/oeffnen.h"

namespace zib::shell {

namespace fs = std::filesystem;

namespace {

std::mutex zuletzt_m;
// std::less<> lets find take a string_view without building a string.
std::map<std::string, fs::path, std::less<>> zuletzt_je_art;

bool ordner_da(const fs::path& p) { return !p.empty() && p.is_absolute() && platform::ist_ordner(p); }

}  // namespace

fs::path startordner(const Startorte& orte) {
    if (orte.zuletzt && ordner_da(*orte.zuletzt)) return *orte.zuletzt;
    for (const fs::path* p : {&orte.produktion, &orte.dokumente, &orte.heim})
        if (ordner_da(*p)) return *p;
    return {};
}

Startorte startorte(App& app, std::string_view art) {
    Startorte orte;
    if (!art.empty()) {
        std::lock_guard l(zuletzt_m);
        // The mutex is released at the end of this block, before the config is locked, so the two
        // are not held together here.
        if (auto it = zuletzt_je_art.find(art); it != zuletzt_je_art.end()) orte.zuletzt = it->second;
    }
    {
        auto cfg = app.config.lock();
        // A production without a name or a main drive has no folder.
        if (!cfg->dest_a.empty() && !ordner::trim(cfg->production).empty()) orte.produktion = cfg->root_a();
    }
    orte.dokumente = platform::dokumente_ordner();
    orte.heim = platform::heimordner();
    return orte;
}

void gespeichert(std::string_view art, const fs::path& datei) {
    if (art.empty() || !datei.is_absolute() || !datei.has_parent_path()) return;
    std::lock_guard l(zuletzt_m);
    // Overwrites an earlier folder: after /a/x.pdf and then /b/y.pdf, "pdf" leads to /b.
    zuletzt_je_art.insert_or_assign(std::string(art), datei.parent_path());
}

}  // namespace zib::shell
