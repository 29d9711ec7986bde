#include "pipeline/process.h"

#include "pipeline/kartenjob.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <system_error>

#include <fmt/format.h>

#include "offload/offload.h"
#include "platform/errors.h"
#include "platform/wach.h"

namespace zib {

namespace fs = std::filesystem;

namespace kartenjob {

// The card's way from its claim to its final log entry, step by step; the
// steps are the stage files' (see kartenjob.h).
void Job::ablauf() {
    constexpr auto halt = Schritt::halt;
    if (projekt_da() == halt || einstellungen_gut() == halt || ueberlappung_pruefen() == halt) return;
    if (!lesen_gemeldet_) melden("reading", "Reading card …", 0);
    if (etwas_zu_sichern() == halt || identitaet() == halt || fruehere() == halt || geraet() == halt ||
        ordner_anlegen() == halt)
        return;
    // Keeps the computer awake from the queue to the end of the hand-offs.
    platform::Wach wach = platform::wach_halten();
    kopieren();
    if (stats_) abschliessen();
    letzter_schritt();
}

void Job::laufen() {
    try {
        ablauf();
    } catch (...) {
        abgebrochen(std::current_exception());
    }
}

void Job::abgebrochen(std::exception_ptr e) {
    const std::string grund = abbruch_grund(e);
    // Each step on its own: one that fails too must not keep the claim or
    // leave the card "running" in the log.
    auto versuchen = [](auto&& schritt) {
        try {
            schritt();
        } catch (...) {
        }
    };
    if (fertig_gemeldet_) {
        // The card is verified and logged as such; only a hand-off after it
        // failed, which is told like every hand-off's failure.
        versuchen([&] { notice(fmt::format("{}: {}", titel(), grund), Hinweis::warnung, titel()); });
        // The tile says the card's end again, not the work that broke off.
        if (!nachlauf_gemeldet_.empty()) versuchen([&] { melden(schluss_.first, schluss_.second, 1.0); });
        versuchen([&] { eintrag_schreiben(app_, alt(), entry_); });
    } else {
        const std::string text = fmt::format("Stopped by an error: {} – {} to {}", grund, nochmal(),
                                             laeuft_geschrieben_ ? "resume" : "try again");
        if (laeuft_geschrieben_) {
            entry_.status = log::Status::fehler(text);
            if (entry_.finished.empty()) versuchen([&] { entry_.finished = now(); });
            versuchen([&] { eintrag_schreiben(app_, alt(), entry_); });
        }
        versuchen([&] { melden("error", text, 0); });
        versuchen([&] { notice(text, Hinweis::warnung, op_.empty() ? name() : titel()); });
        if (laeuft_geschrieben_) versuchen([&] { mitteilen(app_, titel() + " failed", text); });
    }
    versuchen([&] { freigeben(); });
    wunsch_.reset();
    std::fprintf(stderr, "card job for %s stopped: %s\n", platform::display(source_).c_str(), grund.c_str());
}

// ---- what the stages share ----

std::string hex16(std::uint64_t v) { return fmt::format("{:016x}", v); }

std::string verbinden(const std::vector<std::string>& teile, std::string_view mit) {
    std::string s;
    for (std::size_t i = 0; i < teile.size(); ++i) {
        if (i) s += mit;
        s += teile[i];
    }
    return s;
}

std::string aufzaehlen(const std::vector<std::string>& teile) {
    if (teile.size() < 2) return teile.empty() ? std::string() : teile.front();
    std::vector<std::string> vorne(teile.begin(), teile.end() - 1);
    return verbinden(vorne, ", ") + " and " + teile.back();
}

std::string label_von(const std::string& folder) {
    auto name = laufwerk::name(folder);
    return name.empty() ? folder : name;
}

bool ist_eigener_ordner(const fs::path& p) {
    auto sb = platform::lstatus(p);
    return sb && sb->art == platform::Art::ordner;
}

bool enthalten(const std::vector<std::string>& texte, const std::string& text) {
    return std::find(texte.begin(), texte.end(), text) != texte.end();
}

std::string abbruch_grund(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::system_error& f) {
        const auto& art = f.code().category();
        if (art == std::generic_category() || art == std::system_category())
            return platform::os_error(f.code().value());
        return f.what();
    } catch (const std::bad_alloc&) {
        return "not enough memory";
    } catch (const std::exception& f) {
        return f.what();
    } catch (...) {
        return "an unknown error";
    }
}

}  // namespace kartenjob

std::optional<std::string> fortschritt_text(std::uint64_t done, std::uint64_t total, double t,
                                            const std::string& basis) {
    if (!(done > 0 && done < total && t >= 1.0)) return std::nullopt;
    double speed = static_cast<double>(done) / t;
    if (!std::isfinite(speed) || speed < 1) return std::nullopt;
    const std::string tempo = offload::human(static_cast<std::uint64_t>(speed));
    // A crawl of a few bytes a second would give minutes beyond any integer.
    double minuten = std::ceil(static_cast<double>(total - done) / speed / 60.0);
    std::uint64_t m = minuten < 1e12 ? static_cast<std::uint64_t>(minuten) : 1000000000000ULL;
    std::string rest = m < 2    ? std::string("< 1 min left")
                       : m < 60 ? fmt::format("{} min left", m)
                                : fmt::format("{} h {:02} min left", m / 60, m % 60);
    return fmt::format("{} · {}/s · {}", basis, tempo, rest);
}

void process_ablauf(App& app, const fs::path& source, std::optional<quelle::Art> art,
                    const KartenjobOptionen& optionen) {
    kartenjob::Job(app, source, art, optionen).laufen();
}

}  // namespace zib
