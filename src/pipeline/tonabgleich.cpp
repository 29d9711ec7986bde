#include "pipeline/tonabgleich.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "media/finalcut.h"
#include "media/paarung.h"
#include "media/schnitt.h"
#include "media/tonsync.h"
#include "media/werkzeuge.h"
#include "offload/karte.h"
#include "offload/ordner.h"
#include "pipeline/kartenjobs.h"
#include "platform/errors.h"
#include "platform/datei.h"
#include "state/app.h"
#include "state/melden.h"
#include "state/worte.h"

namespace zib {

namespace fs = std::filesystem;

namespace {

// The containers a phone or a camera also fills with sound alone; asked of
// ffprobe, as a camera's MOV, MP4 or MXF always holds its picture.
bool vielleicht_nur_ton(const fs::path& p) {
    std::string e = p.extension().native();
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return e == ".3gp" || e == ".mts" || e == ".m2ts" || e == ".m4v";
}

// A recorder's file: a sound extension, and never an ASC MHL history.
bool ist_tonspur(const fs::path& p) {
    if (!schnitt::ist_ton(p)) return false;
    for (const auto& teil : p)
        if (teil == "ascmhl") return false;
    return true;
}

std::vector<fs::path> toene_in(const fs::path& ordner) {
    std::vector<fs::path> out;
    for (auto& p : offload::card_files(ordner))
        if (ist_tonspur(p)) out.push_back(std::move(p));
    return out;
}

void ordnen(std::vector<fs::path>& pfade) {
    std::sort(pfade.begin(), pfade.end());
    pfade.erase(std::unique(pfade.begin(), pfade.end()), pfade.end());
}

std::string name_von(const fs::path& p) {
    auto n = platform::letzte_komponente(p);
    return n ? platform::lossy_utf8(*n) : std::string();
}

std::string zusammenfassung(std::size_t n, std::size_t t) {
    const std::size_t w = n - t;
    if (w == 0) return fmt::format("{} by timecode", n);
    if (t == 0) return fmt::format("{} by waveform", w);
    return fmt::format("{} by timecode, {} by waveform", t, w);
}

// Said where videos went without a partner that only the waveform could
// have found.
std::string ohne_ffmpeg(const medien::Werkzeuge& w, std::size_t videos, std::size_t paare) {
    if (paare >= videos || tonsync::kann_dekodieren(w)) return {};
    return " \u00B7 the waveform sync needs ffmpeg, which is not installed";
}

// The partners of each clip of the production, as the pairs name them.
void sync_texte(App& app, const std::string& produktion, const std::vector<tonsync::Paar>& paare) {
    auto log = app.log.lock();
    for (auto& e : log->entries) {
        if (e.production != produktion) continue;
        for (auto& clip : e.clips) {
            const fs::path pfad = fs::path(e.dest_a) / clip.name;
            std::vector<std::string> texte;
            for (const auto& p : paare) {
                if (pfad == p.video.datei)
                    texte.push_back(fmt::format("{} \u00B7 {}", name_von(p.audio.datei), tonsync::methode_text(p.methode)));
                else if (pfad == p.audio.datei)
                    texte.push_back(fmt::format("{} \u00B7 {}", name_von(p.video.datei), tonsync::methode_text(p.methode)));
            }
            if (texte.empty()) continue;
            std::string sync;
            for (const auto& t : texte) sync += (sync.empty() ? "" : ", ") + t;
            clip.sync = std::move(sync);
        }
    }
    log->save(app.datenordner / "log.json");
}

// Whether a card folder the card log names lies inside the production's
// folder: log.json is a file like any other, and a path in it that is
// relative, climbs out with "..", or leads elsewhere through a link must not
// bring files from outside the production into its sync.
bool in_produktion(const fs::path& ordner, const fs::path& produktion) {
    if (!ordner.is_absolute() || !produktion.is_absolute()) return false;
    for (const auto& teil : ordner)
        if (teil == ".." || teil == ".") return false;
    auto rel = offload::unter(ordner, produktion);
    if (!rel || rel->empty()) return false;
    std::error_code ec;
    const fs::path echt = fs::canonical(ordner, ec);
    if (ec) return false;
    const fs::path echte_produktion = fs::canonical(produktion, ec);
    if (ec) return false;
    rel = offload::unter(echt, echte_produktion);
    return rel && !rel->empty();
}

// Whether the production is to be told now that its sound is not synced
// for want of a hand-over: not when it was told before. The card log keeps
// that it was, on the entry of the card it was told with, so it holds
// across restarts; within one run the production's name is kept too, for
// a card whose entry the log no longer names this folder for.
bool hinweis_vermerken(App& app, const std::string& produktion, const fs::path& kartenordner) {
    auto log = app.log.lock();
    for (const auto& e : log->entries)
        if (e.production == produktion && e.ton_hinweis) return false;
    if (!kartenjobs(app).ohne_uebergabe_gesagt.lock()->insert(produktion).second) return false;
    for (auto it = log->entries.rbegin(); it != log->entries.rend(); ++it)
        if (it->production == produktion && it->status.art == log::Status::Verifiziert &&
            fs::path(it->dest_a) == kartenordner) {
            it->ton_hinweis = true;
            log->save(app.datenordner / "log.json");
            break;
        }
    return true;
}

}  // namespace

void ton_abgleichen(App& app, const config::Config& cfg, const fs::path& root, const std::string& label,
                    const std::string& titel, const medien::Werkzeuge& w) {
    std::vector<fs::path> andere;
    {
        auto log = app.log.lock();
        for (const auto& e : log->entries)
            if (e.production == cfg.production && e.status.art == log::Status::Verifiziert)
                andere.emplace_back(e.dest_a);
    }
    // Looked at without the lock: a folder on a drive that sleeps must not
    // keep the other cards from their log.
    const fs::path produktion = cfg.root_a();
    std::erase_if(andere, [&](const fs::path& o) {
        return o == root || !in_produktion(o, produktion) || !platform::ist_ordner(o);
    });

    auto videos = finalcut::clips_in(root);
    auto toene = toene_in(root);
    const bool eigene_videos = !videos.empty(), eigene_toene = !toene.empty();
    if (eigene_videos)
        for (const auto& o : andere)
            for (auto& p : toene_in(o)) toene.push_back(std::move(p));
    if (eigene_toene)
        for (const auto& o : andere)
            for (auto& p : finalcut::clips_in(o)) videos.push_back(std::move(p));
    // Sound alone in a video's container (a phone's voice memo in 3GP, an
    // AVCHD stream of no picture) is sound, not a clip to give sound to.
    std::erase_if(videos, [&](const fs::path& v) { return vielleicht_nur_ton(v) && medien::nur_ton(w, v); });
    ordnen(videos);
    ordnen(toene);
    if (videos.empty() || toene.empty()) return;
    // The pairs reach the editors only through a hand-over; without one
    // the sync does not run. That is advice for the production, given with
    // its first card that had sound and picture to pair, and said in the
    // settings under the sync's switch; not a warning on every card.
    if (!cfg.final_cut && !cfg.schnitt_xml) {
        if (hinweis_vermerken(app, cfg.production, root))
            notice(fmt::format("Sound not synced to picture for {}: the sync needs a hand-over – turn on “Prepare "
                               "for Premiere Pro and DaVinci Resolve” or Final Cut in Settings",
                               titel),
                   Hinweis::routine, titel);
        return;
    }

    // The word of work in progress stays until the result below takes its
    // place; other words of the card leave it. Where the sync fails on its
    // way, that is its result, and the card job says why.
    const Zusatz arbeit{.arbeit = "tonabgleich"};
    notice(fmt::format("Syncing sound to picture for {} \u2026", titel), Hinweis::laeuft, titel, arbeit);
    struct Abbruch {
        const std::string& titel;
        const Zusatz& arbeit;
        int vorher = std::uncaught_exceptions();
        ~Abbruch() {
            if (std::uncaught_exceptions() > vorher)
                notice(fmt::format("Sound sync for {} stopped", titel), Hinweis::warnung, titel, arbeit);
        }
    } abbruch{titel, arbeit};
    const auto paare = tonsync::finden(tonsync::lesen(videos, w), tonsync::lesen(toene, w), w);
    const std::string ffmpeg_fehlt = ohne_ffmpeg(w, videos.size(), paare.size());
    // What the sync could not do makes its result a warning.
    bool gescheitert = !ffmpeg_fehlt.empty();
    if (paare.empty()) {
        notice(fmt::format("Sound sync: no matching clips for {}", titel) + ffmpeg_fehlt,
               gescheitert ? Hinweis::warnung : Hinweis::routine, titel, arbeit);
        return;
    }

    const std::size_t t = static_cast<std::size_t>(
        std::count_if(paare.begin(), paare.end(), [](const tonsync::Paar& p) { return p.methode == 0; }));
    std::string msg = fmt::format("{} synced with sound ({})", anzahl(paare.size(), "clip", "clips"),
                                  zusammenfassung(paare.size(), t));
    const std::string sync_label = fmt::format("Synced \u00B7 {}", label);
    const std::string projekt(ordner::trim(cfg.production));
    Zusatz ergebnis = arbeit;
    if (cfg.final_cut) {
        const fs::path ziel =
            app.datenordner / finalcut::ORDNER / ordner::dokumentname(cfg.production, sync_label, ".fcpxml");
        auto r = finalcut::sync_schreiben(paare, ziel, fmt::format("{} \u00B7 {}", projekt, sync_label), w);
        // zib's data folder is hidden: the page offers to show the file's.
        msg += r ? " \u00B7 FCPXML written" : " \u00B7 Final Cut: " + r.error();
        if (r) ergebnis.ordner = ziel.parent_path();
        gescheitert = gescheitert || !r;
    }
    if (cfg.schnitt_xml) {
        auto r = schnitt::sync_schreiben(cfg.production, sync_label, paare, schnitt::ordner(cfg.production), w);
        msg += r ? " \u00B7 XML for Premiere and Resolve in Videos \u203A zib" : " \u00B7 Premiere/Resolve XML: " + r.error();
        gescheitert = gescheitert || !r;
    }
    msg += ffmpeg_fehlt;
    sync_texte(app, cfg.production, paare);
    notice(msg, gescheitert ? Hinweis::warnung : Hinweis::routine, titel, ergebnis);
}

}  // namespace zib
