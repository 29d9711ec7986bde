/*
 * Decides whether a folder is a camera or recorder card by its names and, as the last and dearest
 * test, by the headers of a few WAVE files. is_camera_card chains the tests with ||, so the first
 * hit spares the later walks. Each walk writes its result into a captured local and stops at the
 * first match.
 */
#include "pipeline/detect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

#include "platform/datei.h"
#include "platform/errors.h"
#include "platform/walk.h"

namespace zib::detect {

namespace fs = std::filesystem;

namespace {


bool eine_von(const std::optional<std::string>& ext, std::initializer_list<std::string_view> liste) {
    if (!ext) return false;
    return std::find(liste.begin(), liste.end(), *ext) != liste.end();
}

// Hidden entries are left out and hidden folders not entered; the walked
// folder itself always counts.
platform::Weiter ohne_versteckte(const platform::WalkEntry& e) {
    if (e.depth > 0 && is_hidden(e.path)) return platform::Weiter::auslassen;
    return platform::Weiter::ja;
}

bool oberste_ebene_hat_clip(const fs::path& root) {
    bool gefunden = false;
    platform::WalkCallbacks cb;
    cb.entry = [&](const platform::WalkEntry& e) {
        // Only the name counts: a folder named Take1.mov is a clip here.
        if (has_video_ext(e.path)) {
            gefunden = true;
            return platform::Weiter::stopp;
        }
        return platform::Weiter::ja;
    };
    platform::walk(root, {.min_depth = 1, .max_depth = 1}, cb);
    return gefunden;
}

// Bounds the time spent on a large ordinary folder; a raw clip beyond this many entries is not
// found.
constexpr std::size_t MAX_ROHEINTRAEGE = 2000;

bool rohclips_darunter(const fs::path& root) {
    bool gefunden = false;
    std::size_t gesehen = 0;
    platform::WalkCallbacks cb;
    cb.filter = ohne_versteckte;
    cb.entry = [&](const platform::WalkEntry& e) {
        // Counted before the test, so entry 2000 is still examined and entry 2001 ends the walk
        // with gefunden false.
        if (++gesehen > MAX_ROHEINTRAEGE) return platform::Weiter::stopp;
        auto ext = extension(e.path);
        bool beleg;
        if (e.is_dir()) {
            beleg = eine_von(ext, {"rdm", "rdc"});
        } else {
            // The raw formats prove a camera by extension alone. mxf and mov are written by many
            // programs too, so they count only with a file name built like an ARRI clip's.
            beleg = eine_von(ext, {"r3d", "ari", "arx", "crm", "rmf", "nev", "cine", "braw"}) ||
                    (eine_von(ext, {"mxf", "mov"}) && arri_kennung(e.path).has_value());
        }
        if (beleg) {
            gefunden = true;
            return platform::Weiter::stopp;
        }
        return platform::Weiter::ja;
    };
    platform::walk(root, {.min_depth = 1, .max_depth = 3}, cb);
    return gefunden;
}


}  // namespace

bool has_video_ext(const fs::path& path) {
    return eine_von(extension(path), {"mp4", "mov", "mxf", "crm", "cr3", "lrv", "r3d", "ari", "arx",
                                      "rmf", "nev", "dng", "insv", "braw", "cine"});
}

bool is_camera_card(const fs::path& root) {
    return hat_kameraordner(root) || oberste_ebene_hat_clip(root) || rohclips_darunter(root) ||
           first_bwf(root).has_value();
}

std::optional<std::pair<fs::path, Bwf>> first_bwf(const fs::path& root) {
    std::optional<std::pair<fs::path, Bwf>> gefunden;
    int geparst = 0;
    platform::WalkCallbacks cb;
    cb.filter = ohne_versteckte;
    cb.entry = [&](const platform::WalkEntry& e) {
        if (!e.is_file() || !eine_von(extension(e.path), {"wav", "bwf", "rf64"}))
            return platform::Weiter::ja;
        // Files that cannot be parsed, or that carry neither bext nor iXML, use up one of the five
        // tries as well.
        ++geparst;
        auto bwf = read_bwf(e.path);
        if (bwf && (bwf->has_bext || !bwf->ixml.empty())) {
            gefunden.emplace(e.path, std::move(*bwf));
            return platform::Weiter::stopp;
        }
        return geparst >= 5 ? platform::Weiter::stopp : platform::Weiter::ja;
    };
    // Sorted by name so that the five files tried, and the one returned, do not depend on the
    // order the directory happens to list them in.
    platform::walk(root, {.min_depth = 0, .max_depth = 4, .sort_by_name = true}, cb);
    return gefunden;
}

}  // namespace zib::detect
