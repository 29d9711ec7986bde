// Measures the copy engine against standard tools doing the same work in the
// same run, and zib's hashing against xxhsum and openssl. Prints ratios, so
// the figures mean the same on any machine.
//
//   offload_bench [--size-mb N] [--source DIR] [--dest DIR] [--dest DIR] [--keep]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "offload/hashwerk.h"
#include "offload/karte.h"
#include "offload/offload.h"
#include "offload/pruefsumme.h"
#include "platform/datei.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace zib;
using pruefsumme::Algo;
using Clock = std::chrono::steady_clock;

namespace {

double sekunden(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

bool caches_leeren() {
    ::sync();
    std::ofstream f("/proc/sys/vm/drop_caches");
    if (!f) return false;
    f << "3\n";
    f.flush();
    return static_cast<bool>(f);
}

void karte_bauen(const fs::path& card, std::uint64_t bytes) {
    fs::create_directories(card / "DCIM/CLIPS");
    fs::create_directories(card / "DCIM/META");
    std::mt19937_64 g(42);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    auto datei = [&](const fs::path& p, std::uint64_t n) {
        std::ofstream out(p, std::ios::binary);
        while (n) {
            for (auto& w : block) w = g();
            std::uint64_t k = std::min<std::uint64_t>(n, block.size() * 8);
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(k));
            n -= k;
        }
    };
    const int gross = 4, klein = 300;
    const std::uint64_t klein_bytes = bytes / 10 / klein;
    const std::uint64_t gross_bytes = (bytes - klein_bytes * klein) / gross;
    for (int i = 0; i < gross; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "A%03d_C%03d.MOV", 1, i + 1);
        datei(card / "DCIM/CLIPS" / name, gross_bytes);
    }
    for (int i = 0; i < klein; ++i) datei(card / "DCIM/META" / ("M" + std::to_string(i) + ".XML"), klein_bytes);
}

// MB/s (10^6 bytes) of one algorithm on this thread, hashing one block of
// the given size again and again, each time as a whole input, as the
// reference tools do.
double zib_tempo(std::optional<Algo> algo, std::size_t block) {
    // Page-aligned, like the copy's chunks.
    platform::Puffer puffer(block);
    std::span<const std::uint8_t> buf(puffer.data(), puffer.size());
    std::mt19937 g(1);
    for (std::size_t i = 0; i < puffer.size(); ++i) puffer.data()[i] = static_cast<std::uint8_t>(g());
    std::uint64_t bytes = 0;
    auto start = Clock::now();
    double dauer = 0;
    while (dauer < 0.6) {
        for (int i = 0; i < 8; ++i) {
            if (algo) {
                auto r = pruefsumme::Rechner::neu({*algo});
                r.update(buf);
                (void)std::move(r).fertig();
            } else {
                offload::Hashwerk w({}, false);
                w.update(buf);
                (void)w.fertig();
            }
        }
        bytes += 8 * buf.size();
        dauer = sekunden(start, Clock::now());
    }
    return static_cast<double>(bytes) / dauer / 1e6;
}

// xxhsum's own benchmark; it counts in MiB, converted here to MB (10^6).
// Without a block size it uses its default sample of 100 KB.
std::map<std::string, double> xxhsum_tempo(std::optional<std::string> block = std::nullopt) {
    std::map<std::string, double> out;
    std::vector<std::string> argv{"xxhsum", "-b1,3,5,11"};
    if (block) argv.push_back("-B" + *block);
    auto r = platform::run(argv, {.timeout = std::chrono::minutes(2)});
    if (!r) return out;
    std::string text = r->out + r->err;
    std::replace(text.begin(), text.end(), '\r', '\n');
    std::regex re(R"(\d+#(\S+)\s*:.*\(\s*([\d.]+) MB/s\))");
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it)
        out[(*it)[1]] = std::stod((*it)[2]) * 1.048576;
    return out;
}

double openssl_tempo(const std::string& algo) {
    auto r = platform::run({"openssl", "speed", "-seconds", "1", "-bytes", "8388608", "-evp", algo},
                           {.timeout = std::chrono::minutes(1)});
    if (!r || !r->ok()) return 0;
    std::regex re("\\n" + algo + R"(\s+([\d.]+)k)");
    std::smatch m;
    if (!std::regex_search(r->out, m, re)) return 0;
    return std::stod(m[1]) * 1000 / 1e6;
}

std::vector<std::string> dateien(const fs::path& root) {
    std::vector<std::string> out;
    for (auto& f : offload::card_files(root)) out.push_back(f.native());
    return out;
}

bool werkzeug(const std::vector<std::string>& argv) {
    auto r = platform::run(argv, {.timeout = std::chrono::hours(2)});
    if (!r || !r->ok()) {
        std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), r ? r->err.c_str() : r.error().c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t size_mb = 2000;
    fs::path source;
    std::vector<fs::path> dests;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--size-mb" && i + 1 < argc) size_mb = std::stoull(argv[++i]);
        else if (a == "--source" && i + 1 < argc) source = argv[++i];
        else if (a == "--dest" && i + 1 < argc) dests.emplace_back(argv[++i]);
        else if (a == "--keep") keep = true;
        else {
            std::fprintf(stderr, "usage: %s [--size-mb N] [--source DIR] [--dest DIR]... [--keep]\n", argv[0]);
            return 2;
        }
    }
    fs::path tmp = fs::temp_directory_path() / ("zib-bench-" + std::to_string(::getpid()));
    if (source.empty()) source = tmp / "source";
    while (dests.size() < 2) dests.push_back(tmp / ("dest" + std::to_string(dests.size() + 1)));
    dests.resize(2);

    // Hashing, one core each. Each algorithm is compared with its reference
    // tool at the tool's block size: `xxhsum -b` hashes a 100 KB sample,
    // `openssl speed` is asked for 8 MiB blocks like the copy's chunks. The
    // xxHash family is also shown at 8 MiB against `xxhsum -b -B8M`.
    std::printf("hashing, single core (MB/s = 10^6 bytes/s):\n");
    auto xx = xxhsum_tempo();
    auto xx8 = xxhsum_tempo("8M");
    struct Zeile {
        const char* name;
        std::optional<Algo> algo;
        double tool;
        const char* tool_name;
        std::size_t block;
        double tool8;  // xxhsum at 8 MiB, 0 where not measured
    };
    const std::size_t klein = 102400, gross = offload::chunk_groesse;
    std::vector<Zeile> zeilen{
        {"XXH3-64", std::nullopt, xx["XXH3_64b"], "xxhsum -b", klein, xx8["XXH3_64b"]},
        {"XXH32", Algo::xxh32, xx["XXH32"], "xxhsum -b", klein, xx8["XXH32"]},
        {"XXH64", Algo::xxh64, xx["XXH64"], "xxhsum -b", klein, xx8["XXH64"]},
        {"XXH128", Algo::xxh128, xx["XXH128"], "xxhsum -b", klein, xx8["XXH128"]},
        {"MD5", Algo::md5, openssl_tempo("md5"), "openssl speed", gross, 0},
        {"SHA-1", Algo::sha1, openssl_tempo("sha1"), "openssl speed", gross, 0},
        {"SHA-256", Algo::sha256, openssl_tempo("sha256"), "openssl speed", gross, 0},
        {"SHA-512", Algo::sha512, openssl_tempo("sha512"), "openssl speed", gross, 0},
    };
    double hash_ratio = 1e9, md5_tempo = 0;
    for (auto& z : zeilen) {
        double zib = zib_tempo(z.algo, z.block);
        if (z.algo == Algo::md5) md5_tempo = zib;
        const char* groesse = z.block == klein ? "100 KB" : "8 MiB ";
        if (z.tool > 0) {
            double r = zib / z.tool;
            hash_ratio = std::min(hash_ratio, r);
            std::printf("  %-8s %s  zib %9.0f   %-13s %9.0f   ratio %.2f", z.name, groesse, zib, z.tool_name,
                        z.tool, r);
        } else {
            std::printf("  %-8s %s  zib %9.0f   %-13s (not measured)", z.name, groesse, zib, z.tool_name);
        }
        if (z.tool8 > 0) {
            double zib8 = zib_tempo(z.algo, gross);
            std::printf("   | 8 MiB: zib %9.0f, xxhsum -B8M %9.0f, ratio %.2f", zib8, z.tool8, zib8 / z.tool8);
        }
        std::printf("\n");
    }

    // The card.
    bool eigene_quelle = fs::exists(source) && !fs::is_empty(source);
    if (!eigene_quelle) {
        std::printf("building a card of %llu MB in %s ...\n", static_cast<unsigned long long>(size_mb),
                    source.c_str());
        karte_bauen(source, size_mb * 1000 * 1000);
    }
    auto files = dateien(source);
    std::uint64_t bytes = 0;
    for (auto& f : files) bytes += fs::file_size(f);
    double mb = static_cast<double>(bytes) / 1e6;
    std::printf("card: %zu files, %.0f MB; destinations %s and %s\n", files.size(), mb,
                dests[0].c_str(), dests[1].c_str());

    bool leer = caches_leeren();
    if (!leer)
        std::printf("note: cannot drop the page cache (needs root); figures include cached reads\n");

    auto aufraeumen = [&] {
        for (auto& d : dests) fs::remove_all(d / "run");
        ::sync();
    };
    auto zib_lauf = [&](const std::vector<Algo>& algos) {
        aufraeumen();
        caches_leeren();
        auto t0 = Clock::now();
        auto r = offload::offload_intern(source, dests[0] / "run", {dests[1] / "run"}, algos);
        auto t1 = Clock::now();
        if (!r) {
            std::fprintf(stderr, "zib failed: %s\n", r.error().c_str());
            std::exit(1);
        }
        return sekunden(t0, t1);
    };

    double t_zib = zib_lauf({});

    aufraeumen();
    caches_leeren();
    auto t0 = Clock::now();
    for (auto& d : dests) {
        fs::create_directories(d);
        if (!werkzeug({"cp", "-r", source.native(), (d / "run").native()})) return 1;
    }
    werkzeug({"sync"});
    caches_leeren();
    std::vector<std::string> xxh{"xxhsum", "-H3"};
    for (auto& f : files) xxh.push_back(f);
    for (auto& d : dests)
        for (auto& f : dateien(d / "run")) xxh.push_back(f);
    if (!werkzeug(xxh)) return 1;
    double t_tools = sekunden(t0, Clock::now());

    double t_md5 = zib_lauf({Algo::md5});
    aufraeumen();
    for (auto& d : dests) fs::remove_all(d / "run");
    if (!keep && !eigene_quelle) fs::remove_all(tmp);

    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    std::printf("zib, XXH3-64:          %7.2f s  %7.0f MB/s of card\n", t_zib, mb / t_zib);
    std::printf("cp, sync, xxhsum -H3:  %7.2f s  %7.0f MB/s of card\n", t_tools, mb / t_tools);
    // With MD5 chosen, the copy hashes every byte once and the read-back
    // once more (the copies side by side), so one core's MD5 speed sets a
    // floor of two passes over the card, or the XXH3-only run where the
    // disks are slower than that.
    double md5_boden = std::max(2.0 * mb / md5_tempo, t_zib);
    std::printf("zib, XXH3-64 + MD5:    %7.2f s  %7.0f MB/s of card (floor %.2f s from MD5 at %.0f MB/s "
                "or the disks: %.0f %% of it)\n",
                t_md5, mb / t_md5, md5_boden, md5_tempo, 100.0 * md5_boden / t_md5);
    std::printf("peak memory: %.0f MB\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
    std::printf("copy ratio zib/tools: %.2f\n", t_zib / t_tools);
    std::printf("hash ratio zib/fastest: %.2f\n", hash_ratio);
    return 0;
}
