// Measures the drive check where the card log records a card folder that is
// no longer where it was saved: a drive of many card folders, the first
// card's contents moved into a folder elsewhere on the drive, the second
// card's folder deleted, and the check of the folder each was saved in,
// which must look for it on the whole drive (for the deleted one, in vain).
// The files are empty: what the check reads of a moved card is next to
// nothing, so the time is the search's. Prints each run's seconds and the
// medians, with the cache of the drive emptied before each check (--kalt) or
// kept.
//
//   pruefung_bench --drive DIR [--cards N] [--files N] [--runs N] [--kalt]
//
// DIR is the mount point of a drive with a file-system UUID (an ext4 loop
// drive will do); the cards are written below DIR/Prod once and kept for
// later runs of the same size.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "offload/mhl.h"
#include "pipeline/pruefung.h"
#include "platform/laufwerk.h"
#include "state/app.h"

namespace fs = std::filesystem;
using namespace zib;
using Clock = std::chrono::steady_clock;

namespace {

// The folders of one card, as a camera lays them out.
const char* const teile[] = {"PRIVATE/M4ROOT/CLIP", "PRIVATE/M4ROOT/THMBNL", "PRIVATE/M4ROOT/SUB"};

fs::path karte(const fs::path& drive, int n) { return drive / "Prod" / "Cam" / fmt::format("Cam_Card {:04}", n); }

// Writes a card folder of `dateien` empty files with its first generation.
mhl::Generation anlegen(const fs::path& k, int dateien) {
    std::vector<mhl::Eintrag> liste;
    for (int i = 0; i < dateien; ++i) {
        const std::string rel = fmt::format("{}/C{:05}.MP4", teile[i % 3], i);
        fs::create_directories((k / rel).parent_path());
        std::ofstream(k / rel).flush();
        liste.push_back({.path = rel, .hashes = {}, .size = 0, .xxh3 = 0x2d06800538d394c2ULL, .modified = {}});
    }
    const auto zeit = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    auto g = mhl::erste_generation(k, liste, zeit, "bench", "0.57.0");
    if (!g) {
        std::fprintf(stderr, "%s: %s\n", k.c_str(), g.error().c_str());
        std::exit(1);
    }
    return *g;
}

void caches_leeren() {
    ::sync();
    std::ofstream("/proc/sys/vm/drop_caches") << "3\n";
}

}  // namespace

int main(int argc, char** argv) {
    fs::path drive;
    int karten = 203, dateien = 102, runs = 5;
    bool kalt = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto wert = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--drive") drive = wert();
        else if (a == "--cards") karten = std::atoi(wert().c_str());
        else if (a == "--files") dateien = std::atoi(wert().c_str());
        else if (a == "--runs") runs = std::atoi(wert().c_str());
        else if (a == "--kalt") kalt = true;
    }
    const auto kennung = drive.empty() ? std::nullopt : laufwerk::kennung(drive);
    if (!kennung || karten < 1 || dateien < 1 || runs < 1) {
        std::fprintf(stderr, "usage: pruefung_bench --drive MOUNTPOINT [--cards N] [--files N] [--runs N] [--kalt]\n"
                             "  the drive needs a file-system UUID\n");
        return 2;
    }

    if (karten < 2) karten = 2;
    const fs::path merker = drive / "Prod" / fmt::format(".bench {} x {}", karten, dateien);
    log::Log log;
    if (!fs::exists(merker)) {
        fs::remove_all(drive / "Prod");
        fs::remove_all(drive / "Anderswo");
        for (int n = 1; n <= karten; ++n) {
            const auto g = anlegen(karte(drive, n), dateien);
            std::ofstream(merker, std::ios::app) << g.first << '\t' << g.second << '\n';
        }
        // The first card's contents moved into a folder of its own on the
        // drive; the emptied card folder stays.
        fs::create_directories(drive / "Anderswo" / "Ablage");
        for (const auto& e : fs::directory_iterator(karte(drive, 1)))
            fs::rename(e.path(), drive / "Anderswo" / "Ablage" / e.path().filename());
        fs::remove_all(karte(drive, 2));
    }
    std::ifstream in(merker);
    std::string generation, c4;
    for (int n = 1; n <= karten && std::getline(in, generation, '\t') && std::getline(in, c4); ++n) {
        log::Entry e;
        e.production = "Prod";
        e.fingerprint = fmt::format("{:016x}", n);
        e.operator_ = "Cam";
        e.card_no = static_cast<std::uint32_t>(n);
        e.dest_a = karte(drive, n).string();
        e.status.art = log::Status::Verifiziert;
        e.finished = "2026-03-07 14:05:00";
        e.ablagen.push_back({e.dest_a, *kennung, generation, c4});
        log.entries.push_back(std::move(e));
    }
    App app("/nonexistent", config::Config{}, detect::Registry{}, std::move(log));

    // The check of one card's folder: its seconds, and the cards it names.
    const auto messen = [&](int n) {
        if (kalt) caches_leeren();
        const auto a = Clock::now();
        const auto erg = pruefen::laufwerk_pruefen(app, karte(drive, n), "0.57.0");
        return std::pair{std::chrono::duration<double>(Clock::now() - a).count(), erg.karten.size()};
    };
    std::vector<double> verlegt, weg;
    std::size_t karten_verlegt = 0, karten_weg = 0;
    for (int r = 0; r < runs; ++r) {
        auto [s1, k1] = messen(1);
        auto [s2, k2] = messen(2);
        verlegt.push_back(s1);
        weg.push_back(s2);
        karten_verlegt = k1;
        karten_weg = k2;
        std::printf("run %d: moved %.3f s, deleted %.3f s\n", r + 1, s1, s2);
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("%d card folders x %d files (%d files), cache %s: moved card %.3f s (%zu card(s) in the result), "
                "deleted card %.3f s (%zu card(s) in the result)\n",
                karten, dateien, karten * dateien, kalt ? "emptied before each check" : "kept", median(verlegt),
                karten_verlegt, median(weg), karten_weg);
    return 0;
}
