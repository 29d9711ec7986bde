// Runs one copy in a process of its own whose rights and limits are narrowed
// first, the way a user's desktop or a loaded machine narrows them, and
// prints how it ended. A crash shows as the process dying, not as output.
//
//   zib_kopie [--fremd] [--threads N] [--kippen IMAGE] SOURCE DEST [BACKUP...]
//
// --fremd       run as a user id of its own (no other process has it), no groups
// --threads N   that user may run at most N threads besides this one
// --kippen IMG  after the first file's copy is flushed, flip a byte of it in
//               the disk image IMG (opened before the rights are dropped)
//
// Output: "kipp\t<offset>" when a byte was flipped; then "ok" and one
// "cache\t<folder>\t<mount point>\t<reason>" line per destination read back
// through the system's cache, or "error\t<text>". MD5 is hashed beside XXH3,
// so that the copy and the read-back run their hash lanes on threads.
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../loopvolume.h"
#include "offload/offload.h"

namespace fs = std::filesystem;
using namespace zib;

int main(int argc, char** argv) {
    bool fremd = false;
    long threads = -1;
    int bild = -1;
    std::vector<fs::path> pfade;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--fremd") {
            fremd = true;
        } else if (a == "--threads" && i + 1 < argc) {
            threads = std::atol(argv[++i]);
        } else if (a == "--kippen" && i + 1 < argc) {
            bild = ::open(argv[++i], O_RDWR | O_CLOEXEC);
            if (bild < 0) {
                std::perror(argv[i]);
                return 2;
            }
        } else {
            pfade.emplace_back(a);
        }
    }
    if (pfade.size() < 2) {
        std::fprintf(stderr, "usage: zib_kopie [--fremd] [--threads N] [--kippen IMAGE] SOURCE DEST [BACKUP...]\n");
        return 2;
    }
    if (fremd) {
        // The thread limit counts every thread of a user: a user id no other
        // process has makes it count only ours.
        const uid_t id = 200000 + static_cast<uid_t>(::getpid());
        if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) {
            std::perror("cannot change user");
            return 2;
        }
    }
    if (threads >= 0) {
        rlimit r{static_cast<rlim_t>(threads + 1), static_cast<rlim_t>(threads + 1)};
        if (::setrlimit(RLIMIT_NPROC, &r) != 0) {
            std::perror("setrlimit");
            return 2;
        }
    }
    offload::Optionen optionen;
    if (bild >= 0)
        optionen.haken.vor_pruefung = [bild, einmal = false](const std::string& quelle) mutable {
            if (einmal) return;
            einmal = true;
            if (auto off = test::byte_kippen(bild, quelle)) std::printf("kipp\t%llu\n", static_cast<unsigned long long>(*off));
        };

    std::vector<fs::path> backups(pfade.begin() + 2, pfade.end());
    auto r = offload::offload_intern(pfade[0], pfade[1], backups, {pruefsumme::Algo::md5}, optionen);
    if (!r) {
        std::printf("error\t%s\n", r.error().c_str());
        return 0;
    }
    std::printf("ok\n");
    for (const auto& u : r->ueber_cache)
        std::printf("cache\t%s\t%s\t%s\n", u.ziel.c_str(), u.laufwerk.c_str(), u.grund.c_str());
    return 0;
}
