// Measures the waveform pairing on a scene made here: ten 70 s recorder
// files of espeak-ng speech over noise, twenty camera clips cut from them
// at known offsets (band-limited, with noise of their own, AAC in
// QuickTime) and three clips of speech no recorder heard. Prints the time
// of the pairing, the time of decoding every file once more, the largest
// offset error and each pair's correlation.
//
//   tonsync_bench [--keep]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "media/paarung.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace zib;

namespace {

constexpr int AUFNAHMEN = 10;
constexpr int CLIPS = 20;
constexpr int FREMDE = 3;
// Stated as every recorder file's dauer without measuring it. The atrim=0:70 in aufnahme spells
// the same length out by itself, so the two must change together.
constexpr double LAENGE = 70;

// Ends with 1, which keeps a scene that could not be made apart from a finished run that missed
// its targets, which ends with 2.
[[noreturn]] void abbruch(const std::string& was) {
    std::fprintf(stderr, "tonsync_bench: %s\n", was.c_str());
    std::exit(1);
}

// Stops the bench both when no result comes back and when the program reports failure; in the
// second case its error output is part of the message. A half-made scene would make the figures
// meaningless.
void laufen(const std::vector<std::string>& argv) {
    auto r = platform::run(argv, {.timeout = std::chrono::minutes(5)});
    if (!r) abbruch(argv[0] + ": " + r.error());
    if (!r->ok()) abbruch(argv[0] + " failed: " + r->err);
}

// Takes the arguments by value because the common options go in front of them. With the log level
// at error, the text that laufen passes on holds errors and no progress lines.
void ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-y"});
    laufen(args);
}

// Words drawn at random: every recording says something else.
std::string text(unsigned seed, int woerter) {
    static const char* wortschatz[] = {
        "camera", "rolling", "speed", "mark", "action", "cut", "again", "reset", "lights", "quiet",
        "please", "scene", "take", "sound", "picture", "window", "garden", "morning", "evening", "river",
        "mountain", "letter", "kitchen", "seven", "eleven", "twenty", "ninety", "yellow", "purple", "orange",
        "silver", "harbour", "station", "captain", "doctor", "teacher", "machine", "engine", "bottle", "candle",
        "pocket", "ticket", "market", "planet", "rocket", "signal", "bridge", "tunnel", "forest", "desert",
        "island", "valley", "thunder", "whisper", "answer", "question", "minute", "hour", "second", "never"};
    // The fixed seed gives the same words on every run with the same standard library, so timings
    // of two runs compare like with like.
    std::mt19937 g(seed);
    std::uniform_int_distribution<std::size_t> wahl(0, std::size(wortschatz) - 1);
    std::uniform_int_distribution<int> satz(4, 9);
    std::string t;
    // Counts down the words left in the sentence. Drawn as 4, it lets three words end in a space
    // and the fourth in a full stop, then a new length of 4 to 9 is drawn.
    int bis_punkt = satz(g);
    for (int i = 0; i < woerter; ++i) {
        t += wortschatz[wahl(g)];
        t += --bis_punkt == 0 ? ". " : " ";
        if (bis_punkt == 0) bis_punkt = satz(g);
    }
    return t;
}

// A recorder file: speech, padded or cut to 70 s, over pink noise.
fs::path aufnahme(const fs::path& ordner, int i) {
    const auto sprache = ordner / ("sprache" + std::to_string(i) + ".wav");
    // Five voices against six speeds (150 to 185): the combination repeats only after 30
    // recordings, so the twelve made here all differ. Number 7 gets en-gb-scotland at 157.
    const char* stimmen[] = {"en-us", "en-gb", "en-gb-scotland", "en-us+f3", "en-gb+m4"};
    laufen({"espeak-ng", "-v", stimmen[i % 5], "-s", std::to_string(150 + 7 * (i % 6)), "-w", sprache.string(),
            text(1000 + static_cast<unsigned>(i), 200)});
    const auto ziel = ordner / ("T" + std::to_string(100 + i) + ".WAV");
    // apad continues the speech with endless silence and atrim ends it at 70 s; without atrim the
    // output would never finish. The noise is endless too, so duration=first lets the speech set
    // the length. normalize=0 keeps amix from scaling both inputs down.
    ffmpeg({"-i", sprache.string(), "-f", "lavfi", "-i",
            "anoisesrc=c=pink:r=48000:a=0.03:seed=" + std::to_string(i + 1), "-filter_complex",
            "[0:a]aresample=48000,apad,atrim=0:70[s];[s][1:a]amix=inputs=2:duration=first:normalize=0",
            "-ar", "48000", "-c:a", "pcm_s24le", ziel.string()});
    return ziel;
}

// A camera clip: the recorder's sound from `ab` for `dauer` seconds through
// a small microphone (300 Hz ... 4 kHz), with noise of its own, as AAC.
fs::path clip(const fs::path& ordner, const std::string& name, const fs::path& quelle, double ab, double dauer,
              int seed) {
    const auto ziel = ordner / (name + ".MOV");
    char ss[32], t[32];
    // Three decimals carry the whole milliseconds main draws, so the cut is asked for at exactly
    // the offset noted as true.
    std::snprintf(ss, sizeof ss, "%.3f", ab);
    std::snprintf(t, sizeof t, "%.3f", dauer);
    // The inputs are numbered in this order: 0 the test picture, 1 the recorder file, 2 the noise,
    // and the filter and the maps rely on it. The first -ss and -t stand before the recorder's -i
    // and so cut that input; the later -t limits the output, as the test picture has no end of its
    // own.
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-ss", ss, "-t", t, "-i", quelle.string(), "-f",
            "lavfi", "-i", "anoisesrc=c=white:r=48000:a=0.02:seed=" + std::to_string(seed), "-filter_complex",
            "[1:a]highpass=f=300,lowpass=f=4000,volume=0.6[b];[b][2:a]amix=inputs=2:duration=first:normalize=0[a]",
            "-map", "0:v", "-map", "[a]", "-t", t, "-c:v", "mpeg4", "-q:v", "8", "-c:a", "aac", "-b:a", "128k",
            "-ar", "48000", ziel.string()});
    return ziel;
}

double sekunden_seit(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The first three fields are the load averages over 1, 5 and 15 minutes. Printed around the
// measurements, they show whether other work on the machine may have disturbed them.
std::string last() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv) {
    const bool behalten = argc > 1 && std::strcmp(argv[1], "--keep") == 0;
    if (!tonsync::kann_dekodieren()) abbruch("ffmpeg is missing");
    // mkdtemp writes the final name over the six X in place, hence a string of its own that can be
    // modified.
    std::string muster = (fs::temp_directory_path() / "zib-tonsync-bench-XXXXXX").string();
    if (!::mkdtemp(muster.data())) abbruch("no temporary folder");
    const fs::path ordner = muster;

    std::printf("load average before: %s\n", last().c_str());
    std::printf("making the scene in %s ...\n", ordner.c_str());
    std::vector<tonsync::Medium> sounds;
    std::vector<fs::path> fremde_aufnahmen;
    // The two recordings beyond AUFNAHMEN are kept out of sounds, so the pairing never sees them;
    // the unrelated clips are cut from these.
    for (int i = 0; i < AUFNAHMEN + 2; ++i) {
        auto pfad = aufnahme(ordner, i);
        if (i < AUFNAHMEN) {
            tonsync::Medium m;
            m.datei = pfad;
            m.dauer = LAENGE;
            m.kanaele = 1;
            m.rate = 48000;
            sounds.push_back(m);
        } else {
            fremde_aufnahmen.push_back(pfad);
        }
    }
    // Known offsets in whole milliseconds.
    std::mt19937 g(42);
    // The latest start plus the longest clip is 50 + 18 = 68 s, inside the 70 s of a recording, so
    // no clip runs past its source.
    std::uniform_int_distribution<int> ab_ms(2000, 50000), dauer_ms(6000, 18000);
    std::vector<tonsync::Medium> videos;
    std::map<fs::path, std::pair<fs::path, double>> wahrheit;  // clip -> (recording, versatz)
    for (int j = 0; j < CLIPS + FREMDE; ++j) {
        const double ab = ab_ms(g) / 1000.0;
        const double dauer = dauer_ms(g) / 1000.0;
        const bool fremd = j >= CLIPS;
        // Each recording in sounds serves two clips: j = 3 and j = 13 both come from T103. The
        // unrelated clips take turns between the two spare recordings.
        const fs::path quelle = fremd ? fremde_aufnahmen[static_cast<std::size_t>(j) % 2]
                                      : sounds[static_cast<std::size_t>(j % AUFNAHMEN)].datei;
        char name[16];
        std::snprintf(name, sizeof name, "%c%03d", fremd ? 'X' : 'A', j + 1);
        auto pfad = clip(ordner, name, quelle, ab, dauer, 100 + j);
        tonsync::Medium m;
        m.datei = pfad;
        m.dauer = dauer;
        m.fps = 25;
        m.kanaele = 1;
        m.rate = 48000;
        videos.push_back(m);
        // The offset is negative because the clip starts later than its recording: cut at 12.345
        // s, it is noted as -12.345. Unrelated clips get no entry, and that absence is how the
        // evaluation below recognises them.
        if (!fremd) wahrheit[pfad] = {quelle, -ab};
    }

    std::printf("load average at the pairing: %s\n", last().c_str());
    auto t0 = std::chrono::steady_clock::now();
    auto paare = tonsync::finden(videos, sounds);
    const double t_paaren = sekunden_seit(t0);

    // The same files decoded once more, one after the other, as a job that
    // decodes them in turn would.
    t0 = std::chrono::steady_clock::now();
    // Files that fail to decode add nothing here, so a low total in the printout shows that the
    // decoding time covers less than the whole scene.
    std::size_t n_samples = 0;
    for (const auto* liste : {&sounds, &videos})
        for (const auto& m : *liste)
            if (auto s = tonsync::samples(m.datei)) n_samples += s->size();
    const double t_dekodieren = sekunden_seit(t0);
    // And on every core, each file by its own ffmpeg.
    std::vector<const tonsync::Medium*> alle;
    for (const auto* liste : {&sounds, &videos})
        for (const auto& m : *liste) alle.push_back(&m);
    t0 = std::chrono::steady_clock::now();
    {
        // Each fetch_add hands out an index once, so no file is decoded twice, and a thread stops
        // when its index reaches the end. The counter is declared before the pool so that it
        // outlives the threads using it.
        std::atomic<std::size_t> naechster{0};
        std::vector<std::jthread> pool;
        // hardware_concurrency may return 0 when the number is unknown; at least one thread must
        // run.
        for (unsigned k = 0; k < std::max(1u, std::thread::hardware_concurrency()); ++k)
            pool.emplace_back([&] {
                for (std::size_t i; (i = naechster.fetch_add(1)) < alle.size();) (void)tonsync::samples(alle[i]->datei);
            });
    }
    // Must stay behind the closing brace: leaving the block destroys the jthreads, which joins
    // them, so the time includes the last file.
    const double t_dekodieren_parallel = sekunden_seit(t0);

    // The comparisons alone, from envelopes at hand, one video after another
    // on one core, each comparison transforming both envelopes: what the
    // cache of transforms and the cores save.
    std::vector<tonsync::Kandidat> kandidaten;
    // A recording without an envelope is left out, which is why the number of comparisons is
    // printed from kandidaten and not from AUFNAHMEN.
    for (const auto& m : sounds)
        if (auto k = tonsync::huellkurve_von(m.datei, m.dauer)) kandidaten.push_back({m, std::move(*k)});
    std::vector<tonsync::Huellkurve> bild_kurven;
    // Here a failure leaves an empty envelope instead of a gap, since bild_kurven[i] must belong
    // to videos[i] in the loops below.
    for (const auto& m : videos) bild_kurven.push_back(tonsync::huellkurve_von(m.datei, m.dauer).value_or(tonsync::Huellkurve{}));
    t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < videos.size(); ++i) (void)tonsync::per_welle(videos[i], bild_kurven[i], kandidaten);
    const double t_vergleichen = sekunden_seit(t0);

    double groesster_fehler_ms = 0;
    int richtig = 0, falsch = 0, fremd_gepaart = 0;
    std::printf("\n%-10s %-10s %10s %10s %8s\n", "clip", "recording", "versatz s", "error ms", "r");
    for (const auto& p : paare) {
        const auto it = wahrheit.find(p.video.datei);
        // Stays NAN for a wrong or unrelated pair, as no true offset applies; the table then shows
        // nan and the largest error is left alone.
        double fehler = NAN;
        if (it == wahrheit.end()) {
            ++fremd_gepaart;
        } else if (it->second.first != p.audio.datei) {
            ++falsch;
        } else {
            ++richtig;
            // Both values are seconds: -12.3452 found against -12.345 true gives 0.2 ms.
            fehler = std::abs(p.versatz - it->second.second) * 1000;
            groesster_fehler_ms = std::max(groesster_fehler_ms, fehler);
        }
        std::printf("%-10s %-10s %10.3f %10.3f %8.4f\n", p.video.datei.filename().c_str(),
                    p.audio.datei.filename().c_str(), p.versatz, fehler, p.wert);
    }
    std::printf("\nclips %d, recordings %d, unrelated clips %d, cores %u\n", CLIPS, AUFNAHMEN, FREMDE,
                std::max(1u, std::thread::hardware_concurrency()));
    std::printf("paired right %d of %d, paired wrong %d, unrelated paired %d\n", richtig, CLIPS, falsch,
                fremd_gepaart);
    std::printf("largest offset error: %.3f ms\n", groesster_fehler_ms);
    // How far the unrelated speech stays below the 0.3 a pair needs.
    double fremd_r = -1;
    // The unrelated clips were appended last, so they start at index CLIPS. If no comparison gives
    // a result, the printed value stays at -1.
    for (std::size_t i = CLIPS; i < videos.size(); ++i)
        for (const auto& k : kandidaten)
            if (auto e = tonsync::vergleichen(bild_kurven[i], k.kurve)) fremd_r = std::max(fremd_r, e->r);
    std::printf("unrelated clips: highest r against any recording %.4f\n", fremd_r);
    std::printf("pairing (decode once, compare all): %.3f s\n", t_paaren);
    std::printf("decoding once more, one file after another: %.3f s (%zu samples)\n", t_dekodieren, n_samples);
    std::printf("decoding once more, on every core: %.3f s\n", t_dekodieren_parallel);
    std::printf("comparing alone, one core, without the cache: %.3f s (%zu comparisons)\n", t_vergleichen,
                bild_kurven.size() * kandidaten.size());
    std::printf("load average after: %s\n", last().c_str());
    if (!behalten) fs::remove_all(ordner);
    else std::printf("kept %s\n", ordner.c_str());
    // The largest error is also 0 when nothing was paired, so it counts only together with all
    // CLIPS pairs being right. The 1e-6 absorbs rounding in an error of just 1 ms. The pairing is
    // held against decoding one file after another, not against the parallel decoding.
    const bool ziel = richtig == CLIPS && falsch == 0 && fremd_gepaart == 0 && groesster_fehler_ms <= 1.0 + 1e-6 &&
                      t_paaren < t_dekodieren;
    std::printf("targets (every offset within 1 ms, no unrelated pair, pairing faster than decoding): %s\n",
                ziel ? "met" : "MISSED");
    return ziel ? 0 : 2;
}
