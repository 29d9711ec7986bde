/*
 * Walks a folder tree and collects each folder for which mhl::generationen finds something, while
 * read errors go into a second list instead of ending the search.
 */
#include "offload/pruefen.h"

#include <fmt/format.h>

#include "offload/kartennamen.h"
#include "offload/mhl.h"
#include "platform/errors.h"
#include "platform/walk.h"

namespace zib::pruefen {

std::string Unlesbar::text() const { return fmt::format("{} ({})", platform::display(pfad), grund); }

std::pair<std::vector<std::filesystem::path>, std::vector<Unlesbar>> kartenordner_mit_fehlern(
    const std::filesystem::path& root) {
    std::vector<std::filesystem::path> karten;
    std::vector<Unlesbar> fehler;

    platform::WalkOptions opt;
    // Bounds the search: card folders nested deeper than this are not found.
    opt.max_depth = 10;
    opt.sort_by_name = true;

    platform::WalkCallbacks cb;
    cb.filter = [](const platform::WalkEntry& e) {
        // The depth test exempts the root: a search started at a hidden folder still looks inside
        // it.
        if (e.depth > 0 && e.is_dir() && detect::is_hidden(e.path)) return platform::Weiter::auslassen;
        return platform::Weiter::ja;
    };
    cb.entry = [&](const platform::WalkEntry& e) {
        if (!e.is_dir()) return platform::Weiter::ja;
        if (mhl::generationen(e.path).empty()) return platform::Weiter::ja;
        // A card folder is one unit: a copy kept inside it is not a card of
        // its own.
        karten.push_back(e.path);
        return platform::Weiter::auslassen;
    };
    cb.error = [&](const platform::WalkError& w) {
        // An error that names no path is put down to the root, so `pfad` is filled in either way.
        // Going on afterwards keeps the other branches searched.
        fehler.push_back({w.path.empty() ? root : w.path, w.err, w.text});
        return platform::Weiter::ja;
    };
    platform::walk(root, opt, cb);
    return {std::move(karten), std::move(fehler)};
}

}  // namespace zib::pruefen
