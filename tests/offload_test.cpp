#include "offload/offload.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "hilfen.h"
#include "loopvolume.h"
#include "platform/process.h"
#include "tmpfs.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using pruefsumme::Algo;
using test::TempDir;

struct Protokoll {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    offload::Fortschritt fn() {
        return [this](std::uint64_t d, std::uint64_t t) { calls.emplace_back(d, t); };
    }
};

std::string tool(const std::vector<std::string>& argv) {
    auto r = platform::run(argv);
    return r && r->ok() ? r->out.substr(0, r->out.find(' ')) : "<failed>";
}

TEST(Offload, CopiesToEveryDestinationAndProvesEachCopy) {
    TempDir t;
    auto src = t / "CARD";
    const auto chunk = offload::chunk_groesse;
    test::schreiben(src / "CLIPS/A001.MOV", test::zufall(chunk, 1));            // exactly one chunk
    test::schreiben(src / "CLIPS/A002.MOV", test::zufall(2 * chunk + 77, 2));   // several
    test::schreiben(src / "CLIPS/empty.xml", "");                               // zero bytes
    test::schreiben(src / ".hidden", "nicht kopieren");
    test::schreiben(src / "ascmhl/0001_CARD.mhl", "nicht kopieren");
    test::schreiben(src / "SUB/ascmhl/deep.mhl", "kopieren");
    fs::create_directories(src / "LEER");

    std::vector<fs::path> backups{t / "B/x", t / "C/y/z"};
    Protokoll p;
    auto r = offload::offload_intern(src, t / "A", backups, {Algo::md5, Algo::sha256}, {.progress = p.fn()});
    ASSERT_TRUE(r) << r.error();

    ASSERT_EQ(r->entries.size(), 4u);
    EXPECT_EQ(r->files, 4u);
    const std::uint64_t bytes = 3 * chunk + 77 + 8;
    EXPECT_EQ(r->bytes, bytes);
    std::vector<std::string> pfade;
    for (auto& e : r->entries) pfade.push_back(e.path);
    EXPECT_EQ(pfade, (std::vector<std::string>{"CLIPS/A001.MOV", "CLIPS/A002.MOV",
                                                "CLIPS/empty.xml", "SUB/ascmhl/deep.mhl"}));

    for (const auto& e : r->entries) {
        SCOPED_TRACE(e.path);
        auto q = src / e.path;
        EXPECT_EQ(e.size, fs::file_size(q));
        ASSERT_EQ(e.hashes.size(), 2u);
        EXPECT_EQ(e.hashes[0], std::make_pair(Algo::md5, tool({"md5sum", q})));
        EXPECT_EQ(e.hashes[1], std::make_pair(Algo::sha256, tool({"sha256sum", q})));
        struct stat sb;
        ASSERT_EQ(::stat(q.c_str(), &sb), 0);
        EXPECT_EQ(e.modified.time_since_epoch(),
                  std::chrono::seconds(sb.st_mtim.tv_sec) + std::chrono::nanoseconds(sb.st_mtim.tv_nsec));
        for (auto ziel : {t / "A", backups[0], backups[1]})
            EXPECT_EQ(test::lesen(ziel / e.path), test::lesen(q));
    }
    for (auto ziel : {t / "A", backups[0], backups[1]}) {
        EXPECT_FALSE(fs::exists(ziel / ".hidden"));
        EXPECT_FALSE(fs::exists(ziel / "ascmhl"));
        EXPECT_FALSE(fs::exists(ziel / "LEER"));  // empty folders are not made
    }

    // Progress: total fixed at (D + 1) x bytes, never going down, ending there.
    ASSERT_FALSE(p.calls.empty());
    for (std::size_t i = 0; i < p.calls.size(); ++i) {
        EXPECT_EQ(p.calls[i].second, 4 * bytes);
        if (i) {
            EXPECT_GE(p.calls[i].first, p.calls[i - 1].first);
        }
    }
    EXPECT_EQ(p.calls.back().first, 4 * bytes);
}

TEST(Offload, EmptySourceOrEverythingSkippedCopiesNothing) {
    TempDir t;
    test::schreiben(t / "S/.only_hidden", "x");
    Protokoll p;
    auto r = offload::offload_intern(t / "S", t / "A", {}, {}, {.progress = p.fn()});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->entries.empty());
    EXPECT_EQ(r->files, 0u);
    EXPECT_EQ(r->bytes, 0u);
    EXPECT_TRUE(p.calls.empty());

    test::schreiben(t / "S/a.mov", "aaa");
    test::schreiben(t / "S/b/c.mov", "ccc");
    auto r2 = offload::offload_intern(t / "S", t / "A", {}, {}, {.skip = {"a.mov"}, .progress = p.fn()});
    ASSERT_TRUE(r2) << r2.error();
    EXPECT_EQ(r2->files, 1u);
    EXPECT_EQ(r2->bytes, 3u);
    EXPECT_FALSE(fs::exists(t / "A/a.mov"));
    EXPECT_TRUE(fs::exists(t / "A/b/c.mov"));
    EXPECT_EQ(p.calls.back().first, 6u);
    EXPECT_EQ(p.calls.back().second, 6u);
}

TEST(Offload, ExistingTargetWithoutResumeIsRefusedAndLeftAlone) {
    TempDir t;
    test::schreiben(t / "S/a.mov", "neu");
    test::schreiben(t / "A/a.mov", "alt");
    auto r = offload::offload_intern(t / "S", t / "A", {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (t / "A/a.mov").native() + ": File exists (os error 17)");
    EXPECT_EQ(test::lesen(t / "A/a.mov"), "alt");
}

TEST(Offload, ResumeProvesCompleteCopiesAndRecopiesTheRest) {
    TempDir t;
    auto src = t / "S";
    auto a = test::zufall(300000, 3), b = test::zufall(5000, 4), c = test::zufall(7000, 5);
    test::schreiben(src / "a.mov", a);
    test::schreiben(src / "b.mov", b);
    test::schreiben(src / "c.mov", c);
    for (auto ziel : {t / "A", t / "B"}) {
        test::schreiben(ziel / "a.mov", a);
        test::schreiben(ziel / "c.mov", c);
    }
    auto falsch = b;
    falsch[10] ^= 0x55;
    test::schreiben(t / "A/b.mov", falsch);     // equal size, other bytes
    test::schreiben(t / "B/b.mov", b);
    test::schreiben(t / "B/c.mov", c.substr(0, 100));  // a shorter copy on one drive
    auto vorher_a = fs::last_write_time(t / "A/a.mov");

    Protokoll p;
    auto r = offload::fortsetzen(src, t / "A", {t / "B"}, {Algo::xxh64}, p.fn());
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->entries.size(), 3u);
    for (auto ziel : {t / "A", t / "B"}) {
        EXPECT_EQ(test::lesen(ziel / "a.mov"), a);
        EXPECT_EQ(test::lesen(ziel / "b.mov"), b);
        EXPECT_EQ(test::lesen(ziel / "c.mov"), c);
    }
    // The copy that proved itself was not written again.
    EXPECT_EQ(fs::last_write_time(t / "A/a.mov"), vorher_a);
    EXPECT_EQ(r->entries[0].hashes[0].second, tool({"xxhsum", "-H1", (src / "a.mov").native()}));
    EXPECT_EQ(p.calls.back().first, 3 * (a.size() + b.size() + c.size()));
    EXPECT_EQ(p.calls.back().second, 3 * (a.size() + b.size() + c.size()));

    // Everything complete and equal: nothing is written at all.
    auto vorher = fs::last_write_time(t / "B/c.mov");
    Protokoll p2;
    auto r2 = offload::fortsetzen(src, t / "A", {t / "B"}, {}, p2.fn());
    ASSERT_TRUE(r2) << r2.error();
    EXPECT_EQ(fs::last_write_time(t / "B/c.mov"), vorher);
    EXPECT_EQ(p2.calls.back().first, p2.calls.back().second);
}

TEST(Offload, FreeSpaceIsCheckedOnTheNearestExistingFolder) {
    TempDir t;
    test::Tmpfs vol(t / "vol", 1 << 20);
    if (!vol.ok()) GTEST_SKIP() << vol.why();
    struct statvfs sv;
    ASSERT_EQ(::statvfs(vol.path().c_str(), &sv), 0);
    const std::uint64_t frei = sv.f_bavail * sv.f_frsize;

    // One byte more than there is: nothing is written, the message names the
    // nearest folder that exists, and as both figures read the same, by how
    // much the card does not fit.
    test::schreiben(t / "S/a.mov", test::zufall(frei + 1, 9));
    auto r = offload::offload_intern(t / "S", vol.path() / "Projekt/Card 01", {}, {});
    ASSERT_FALSE(r);
    ASSERT_EQ(offload::human(frei), offload::human(frei + 1));
    EXPECT_EQ(r.error(), "Not enough space on " + vol.path().native() + " (" + offload::human(frei) +
                             " free, " + offload::human(frei + 1) + " needed – 1 B short)");
    EXPECT_FALSE(fs::exists(vol.path() / "Projekt"));

    // Figures that differ say enough by themselves.
    test::schreiben(t / "S/a.mov", test::zufall(frei + 300000, 9));
    r = offload::offload_intern(t / "S", vol.path() / "Projekt/Card 01", {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Not enough space on " + vol.path().native() + " (" + offload::human(frei) +
                             " free, " + offload::human(frei + 300000) + " needed)");

    // Exactly as much as there is: passes, and the folders are made.
    test::schreiben(t / "S/a.mov", test::zufall(frei, 9));
    auto r2 = offload::offload_intern(t / "S", vol.path() / "Projekt/Card 01", {}, {});
    ASSERT_TRUE(r2) << r2.error();
    EXPECT_EQ(fs::file_size(vol.path() / "Projekt/Card 01/a.mov"), frei);
}

TEST(Offload, ReadBackComesFromTheMediumOnATmpfsToo) {
    // tmpfs refuses O_DIRECT; the fallback must still read and verify.
    TempDir t;
    test::Tmpfs vol(t / "vol", 64 << 20);
    if (!vol.ok()) GTEST_SKIP() << vol.why();
    test::schreiben(t / "S/a.mov", test::zufall(offload::chunk_groesse + 3, 10));
    auto r = offload::offload_intern(t / "S", vol.path() / "A", {t / "B"}, {Algo::sha1});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->entries[0].hashes[0].second, tool({"sha1sum", (t / "S/a.mov").native()}));
}

// A device that takes no byte ("No space left on device") at a copy's place:
// /dev/full mounted over the name, as a link there would be written through
// to whatever it points at, and a copy never writes through a link.
struct VollerPlatz {
    fs::path ort;
    bool ok = false;
    explicit VollerPlatz(const fs::path& wo) : ort(wo) {
        test::schreiben(wo, "");
        ok = ::mount("/dev/full", wo.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~VollerPlatz() {
        if (ok) ::umount2(ort.c_str(), MNT_DETACH);
    }
};

TEST(Offload, AFailingDestinationEndsTheCopyWithItsError) {
    TempDir t;
    test::schreiben(t / "S/a.mov", test::zufall(3 * offload::chunk_groesse, 11));
    test::schreiben(t / "S/b.mov", "später");
    fs::create_directories(t / "B");
    VollerPlatz voll(t / "B/a.mov");
    if (!voll.ok) GTEST_SKIP() << "cannot mount /dev/full here: " << std::strerror(errno);
    auto r = offload::fortsetzen(t / "S", t / "A", {t / "B"}, {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (t / "B/a.mov").native() + ": No space left on device (os error 28)");
    EXPECT_FALSE(fs::exists(t / "A/b.mov"));  // later files are not copied
}

// Small files are handed to the writers and the hasher without waiting for
// each; whichever failure is found first, the earliest file's is the error.
TEST(Offload, AnEarlierSmallFilesFailureComesBeforeALaterOnes) {
    struct Fall {
        int voll;    // the file whose backup lands on /dev/full
        int kaputt;  // the file whose hashing crashes
        bool schreibfehler_zuerst;
    };
    for (Fall f : {Fall{3, 5, true}, Fall{5, 3, false}}) {
        SCOPED_TRACE(f.voll);
        TempDir t;
        char name[16];
        auto datei = [&](int i) {
            std::snprintf(name, sizeof name, "f%02d.wav", i);
            return std::string(name);
        };
        for (int i = 0; i < 20; ++i) test::schreiben(t / "S" / datei(i), test::zufall(1000 + i, 30 + i));
        fs::create_directories(t / "B");
        VollerPlatz voll(t / "B" / datei(f.voll));
        if (!voll.ok) GTEST_SKIP() << "cannot mount /dev/full here: " << std::strerror(errno);
        std::atomic<int> n{0};
        offload::Optionen o;
        o.resume = true;
        o.haken.im_hasher = [&n, kaputt = f.kaputt] {
            if (n++ == kaputt) throw std::runtime_error("boom");
        };
        // Slow writers: the hasher's failure is known before the writer's.
        o.haken.im_writer = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
        auto r = offload::offload_intern(t / "S", t / "A", {t / "B"}, {}, o);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), f.schreibfehler_zuerst
                                 ? (t / "B" / datei(f.voll)).native() + ": No space left on device (os error 28)"
                                 : std::string("Checksum thread crashed"));
    }
}

TEST(Offload, DeadThreadsEndTheCopyInsteadOfHangingIt) {
    offload::Optionen o;
    TempDir t;
    // Enough chunks to fill every queue, so a reader that waited on a dead
    // thread would hang here.
    test::schreiben(t / "S/a.mov", test::zufall(12 * offload::chunk_groesse, 12));
    for (int fall = 0; fall < 2; ++fall) {
        SCOPED_TRACE(fall);
        o = {};
        std::atomic<int> n{0};
        auto boom = [&n] {
            if (++n == 2) throw std::runtime_error("boom");
        };
        if (fall == 0) {
            o.haken.im_writer = boom;
        } else {
            o.haken.im_hasher = boom;
        }
        auto dest = t / ("A" + std::to_string(fall));
        auto future = std::async(std::launch::async, [&] {
            return offload::offload_intern(t / "S", dest, {t / ("B" + std::to_string(fall))},
                                           {Algo::md5}, o);
        });
        ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        auto r = future.get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), fall == 0 ? "Writer thread crashed" : "Checksum thread crashed");
    }
}

TEST(Offload, CorruptionBetweenCopyAndReadBackIsAMismatch) {
    offload::Optionen o;
    TempDir t;
    test::schreiben(t / "S/a.mov", test::zufall(100000, 13));
    // A bit flips on the backup after the copy was flushed.
    o.haken.vor_pruefung = [&](const std::string&) {
        auto b = test::lesen(t / "B/a.mov");
        b[500] ^= 1;
        test::schreiben(t / "B/a.mov", b);
    };
    auto r = offload::offload_intern(t / "S", t / "A", {t / "B"}, {Algo::md5}, o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Checksum mismatch: " + (t / "B/a.mov").native());
}

TEST(Offload, AFileThatChangesWhileCopiedIsNotRecordedWithTheWrongSize) {
    offload::Optionen o;
    TempDir t;
    auto q = t / "S/a.mov";
    // Eight chunks: while the hasher holds the first, the full queues keep
    // the reader from reaching the end, so the append lands before it.
    test::schreiben(q, test::zufall(8 * offload::chunk_groesse, 14));
    bool einmal = false;
    o.haken.im_hasher = [&] {
        if (einmal) return;
        einmal = true;
        std::ofstream(q, std::ios::app) << "the camera was still writing";
    };
    auto r = offload::offload_intern(t / "S", t / "A", {}, {}, o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), q.native() + " changed while it was copied (67108864 bytes listed, "
                                      "67108892 bytes read) – check the card, then try again");
}

TEST(Offload, AFileRewrittenInPlaceWhileCopiedIsNotVerified) {
    offload::Optionen o;
    TempDir t;
    auto q = t / "S/a.mov";
    const auto chunk = offload::chunk_groesse;
    // Rewritten with other bytes of the same size, once right after the
    // first chunk was read and once before the last: both copies would be
    // part old, part new, and their read-back would agree with them.
    for (std::uint64_t wann : {chunk, 3 * chunk}) {
        SCOPED_TRACE(wann);
        auto alt = test::zufall(4 * chunk, 20), neu = test::zufall(4 * chunk, 21);
        test::schreiben(q, alt);
        auto ziel = t / ("A" + std::to_string(wann));
        bool geschrieben = false;
        o.haken.im_leser = [&](std::uint64_t gelesen) {
            if (gelesen != wann) return;
            // Past the file system's clock tick, as a camera's next write is.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::fstream f(q, std::ios::in | std::ios::out | std::ios::binary);
            f.write(neu.data(), static_cast<std::streamsize>(neu.size()));
            geschrieben = f.good();
        };
        auto r = offload::offload_intern(t / "S", ziel, {t / ("B" + std::to_string(wann))}, {Algo::md5}, o);
        ASSERT_TRUE(geschrieben);
        ASSERT_FALSE(r) << "a torn copy was reported verified";
        EXPECT_EQ(r.error(), q.native() + " changed while it was copied (it was written to while zib "
                                          "read it) – check the card, then try again");
    }
}

// Waits until the wall clock has just begun a step of `schritt` whole
// seconds, so that what is written next falls into that step: a little past
// its start, as the kernel stamps file times from a clock that can lag a
// tick behind.
void schrittanfang_abwarten(int schritt) {
    using namespace std::chrono;
    const long long schritt_ms = 1000LL * schritt;
    for (;;) {
        auto jetzt = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        auto im_schritt = jetzt % schritt_ms;
        if (im_schritt >= 20 && im_schritt < 50) return;
        std::this_thread::sleep_for(milliseconds((schritt_ms - im_schritt + 20) % schritt_ms));
    }
}

// Sets a file's modification time to whole seconds, its access time left.
bool mtime_setzen(const fs::path& p, std::int64_t sekunden) {
    const struct timespec zeiten[2] = {{0, UTIME_OMIT}, {sekunden, 0}};
    return ::utimensat(AT_FDCWD, p.c_str(), zeiten, 0) == 0;
}

// Rewrites a card's file at its size while the copy reads it, once its
// first chunk is read; with `zeit_zurueck` it then puts the modification
// time back, as a program that hides its write does. `unsichtbar`: nothing
// fstat says of the file moved.
struct Umschreiber {
    fs::path q;
    std::string neu;
    bool zeit_zurueck = false;
    bool geschrieben = false, unsichtbar = false;

    std::function<void(std::uint64_t)> haken() {
        geschrieben = unsichtbar = false;
        return [this](std::uint64_t gelesen) {
            if (gelesen != offload::chunk_groesse) return;
            int fd = ::open(q.c_str(), O_RDONLY | O_CLOEXEC);
            auto vorher = platform::dateistand(fd);
            std::fstream w(q, std::ios::in | std::ios::out | std::ios::binary);
            w.write(neu.data(), static_cast<std::streamsize>(neu.size()));
            w.close();
            geschrieben = !w.fail() && (!zeit_zurueck || (vorher && mtime_setzen(q, vorher->mtime_s)));
            auto nachher = platform::dateistand(fd);
            unsichtbar = vorher && nachher && *vorher == *nachher;
            ::close(fd);
        };
    }

    // The copy that read across the rewrite is not recorded.
    void abgelehnt(const std::expected<offload::Stats, std::string>& r) const {
        ASSERT_TRUE(geschrieben);
        ASSERT_EQ(test::lesen(q), neu);
        EXPECT_FALSE(r) << "a torn copy was reported verified";
        if (!r) {
            EXPECT_EQ(r.error(), q.native() + " changed while it was copied (it was written to while zib read "
                                              "it) – check the card, then try again");
        }
    }
};

// On camera cards (exFAT, FAT) and behind FUSE the times fstat gives come in
// whole or even two seconds, with no change time of their own: a same-size
// rewrite in the step of the file's last write leaves them all as they were.
// Only reading the file again from the card shows that the copy is torn.
TEST(Offload, ARewriteTheCardsTimesCannotShowIsNotVerified) {
    struct Fall {
        test::Bildart art;
        const char* name;
        int schritt;  // of the file system's modification time, in seconds
    };
    constexpr Fall faelle[] = {
        {test::Bildart::exfat_fuse, "exfat-fuse", 2},
        {test::Bildart::fat_fuse, "fusefat", 2},
        {test::Bildart::vfat, "vfat", 2},
    };
    const auto chunk = offload::chunk_groesse;
    std::string uebersprungen;
    int gelaufen = 0;
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        TempDir t;
        test::LoopVolume vol(t / "bild", t / "karte", f.art, 48 << 20);
        if (!vol.ok()) {
            uebersprungen += std::string(" ") + f.name + ": " + vol.warum() + ";";
            continue;
        }
        auto raster = platform::zeitraster(vol.path());
        ASSERT_TRUE(raster);
        EXPECT_NE(raster->art, platform::Zeitraster::Art::genau);
        auto q = vol.path() / "DCIM/A001.MOV";
        // More than one chunk: the rewrite lands between two reads.
        const auto alt = test::zufall(chunk + 65536, 40);
        Umschreiber um{q, test::zufall(chunk + 65536, 41)};
        // The writes must fall into one step of the card's clock; a step that
        // ends between them shows the rewrite, and the test tries again.
        for (int versuch = 0; versuch < 3 && !um.unsichtbar; ++versuch) {
            SCOPED_TRACE(versuch);
            schrittanfang_abwarten(f.schritt);
            test::schreiben(q, alt);
            offload::Optionen o;
            o.haken.im_leser = um.haken();
            const auto n = std::to_string(versuch);
            um.abgelehnt(offload::offload_intern(vol.path(), t / ("A" + n), {t / ("B" + n)}, {Algo::md5}, o));
        }
        EXPECT_TRUE(um.unsichtbar) << "the rewrite never fell into the step of the file's last write";
        ++gelaufen;
    }
    // Where some file systems are missing the others still count.
    if (!uebersprungen.empty()) {
        if (gelaufen == 0) GTEST_SKIP() << "not run:" << uebersprungen;
        std::printf("[   NOTE   ] not run:%s\n", uebersprungen.c_str());
    }
}

// Where the times keep whole seconds (ext4 with 128-byte inodes, and
// others), a file changed just before its copy (by chmod, a rename, or
// cp -p of a clip whose time lies ahead) has a change time in the second
// the copy begins in. A same-size rewrite in that second that puts the
// modification time back leaves everything fstat says as it was; only
// reading the file again shows that the copy is torn.
TEST(Offload, ARewriteThatPutsTheTimeBackJustAfterAChangeIsNotVerified) {
    using namespace std::chrono;
    enum class Aenderung { chmod, umbenennen, cp_p_voraus };
    struct Fall {
        const char* name;
        Aenderung wie;
    };
    constexpr Fall faelle[] = {
        {"chmod", Aenderung::chmod},
        {"rename", Aenderung::umbenennen},
        {"cp -p of a clip whose time lies ahead", Aenderung::cp_p_voraus},
    };
    TempDir t;
    test::LoopVolume vol(t / "bild", t / "karte", test::Bildart::ext4_sekunden, 48 << 20);
    if (!vol.ok()) GTEST_SKIP() << vol.warum();
    // More than one chunk: the rewrite lands between two reads.
    const auto alt = test::zufall(offload::chunk_groesse + 65536, 60);
    const auto neu = test::zufall(offload::chunk_groesse + 65536, 61);
    const auto jetzt_und = [](hours h) { return (floor<seconds>(system_clock::now()) + h).time_since_epoch().count(); };
    int nr = 0;
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        bool unsichtbar = false;
        // The change and the rewrite must fall into one second; a second
        // that ends between them shows the rewrite, and the test tries again.
        for (int versuch = 0; versuch < 5 && !unsichtbar; ++versuch) {
            SCOPED_TRACE(versuch);
            const auto n = std::to_string(++nr);
            const fs::path karte = vol.path() / ("Karte" + n), q = karte / "A001.MOV";
            const fs::path vorher = f.wie == Aenderung::umbenennen ? karte / "A001.TMP" : q;
            if (f.wie == Aenderung::cp_p_voraus) {
                fs::create_directories(karte);
                test::schreiben(t / "vorlage.mov", alt);
                ASSERT_TRUE(mtime_setzen(t / "vorlage.mov", jetzt_und(hours(1))));
            } else {
                test::schreiben(vorher, alt);
                ASSERT_TRUE(mtime_setzen(vorher, jetzt_und(-hours(1))));
            }
            schrittanfang_abwarten(1);
            switch (f.wie) {
                case Aenderung::chmod: ASSERT_EQ(::chmod(q.c_str(), 0600), 0); break;
                case Aenderung::umbenennen: fs::rename(vorher, q); break;
                case Aenderung::cp_p_voraus: {
                    auto cp = platform::run({"cp", "-p", (t / "vorlage.mov").native(), q.native()});
                    ASSERT_TRUE(cp && cp->ok()) << (cp ? cp->err : cp.error());
                    break;
                }
            }
            Umschreiber um{q, neu, true};
            offload::Optionen o;
            o.haken.im_leser = um.haken();
            um.abgelehnt(offload::offload_intern(karte, t / ("A" + n), {t / ("B" + n)}, {Algo::md5}, o));
            unsichtbar = um.unsichtbar;
            fs::remove_all(karte);
        }
        EXPECT_TRUE(unsichtbar) << "the rewrite never fell into the second of the change";
    }
}

// How often a file is opened, from the kernel's own notices.
class Oeffnungen {
public:
    explicit Oeffnungen(const fs::path& datei) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        // With the closes between them, no open is merged into the one
        // before, as the kernel does with alike notices in a row.
        if (fd_ >= 0) ok_ = ::inotify_add_watch(fd_, datei.c_str(), IN_OPEN | IN_CLOSE) >= 0;
    }
    ~Oeffnungen() {
        if (fd_ >= 0) ::close(fd_);
    }
    Oeffnungen(const Oeffnungen&) = delete;
    Oeffnungen& operator=(const Oeffnungen&) = delete;
    bool ok() const { return ok_; }
    int zahl() {
        alignas(inotify_event) char puffer[4096];
        for (;;) {
            ssize_t n = ::read(fd_, puffer, sizeof puffer);
            if (n <= 0) return zahl_;
            for (ssize_t i = 0; i < n;) {
                auto* e = reinterpret_cast<inotify_event*>(puffer + i);
                if (e->mask & IN_OPEN) ++zahl_;
                i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }

private:
    int fd_;
    bool ok_ = false;
    int zahl_ = 0;
};

// The second read is for files whose times cannot show a rewrite; a card
// written long before its copy is read once, and so is one whose times lie
// ahead of the clock, which no write now can stamp again. On a file system
// that keeps a change time the change time decides, also when the
// modification time was set ahead just before. The progress counts the
// second reads of a card whose file system never shows one, and never goes
// down. A resumed copy proven from one read of the card needs no second one.
TEST(Offload, OnlyFilesWhoseTimesCannotShowARewriteAreReadTwice) {
    using namespace std::chrono;
    enum class Zeit { vor_einer_stunde, ganze_sekunde_vor_einer_stunde, diese_sekunde, voraus };
    enum class Wo { hier, ganze_sekunden, fuse };
    struct Fall {
        const char* name;
        Wo wo;
        Zeit zeit;
        bool eben_geaendert;  // the change time falls into the second the copy begins in
        int oeffnungen;       // of the source file
        bool gezaehlt;        // the second read is in the total
        bool fortsetzen = false;  // every copy is already complete
    };
    constexpr Fall faelle[] = {
        {"written long before", Wo::hier, Zeit::vor_einer_stunde, false, 1, false},
        {"whole seconds, long before", Wo::ganze_sekunden, Zeit::ganze_sekunde_vor_einer_stunde, false, 1, false},
        {"whole seconds, long before, changed this second", Wo::ganze_sekunden,
         Zeit::ganze_sekunde_vor_einer_stunde, true, 2, false},
        {"whole seconds, this second", Wo::ganze_sekunden, Zeit::diese_sekunde, true, 2, false},
        {"ahead of the clock", Wo::hier, Zeit::voraus, false, 1, false},
        {"whole seconds, ahead of the clock", Wo::ganze_sekunden, Zeit::voraus, false, 1, false},
        {"whole seconds, set ahead of the clock this second", Wo::ganze_sekunden, Zeit::voraus, true, 2, false},
        {"exfat-fuse, written long before", Wo::fuse, Zeit::vor_einer_stunde, false, 2, true},
        {"exfat-fuse, resumed", Wo::fuse, Zeit::vor_einer_stunde, false, 1, true, true},
    };
    const std::uint64_t groesse = offload::chunk_groesse + 4096;  // read ahead by no one
    std::string uebersprungen;
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        TempDir t;
        std::optional<test::LoopVolume> vol;
        fs::path karte = t / "S";
        if (f.wo != Wo::hier) {
            vol.emplace(t / "bild", t / "karte",
                        f.wo == Wo::fuse ? test::Bildart::exfat_fuse : test::Bildart::ext4_sekunden, 32 << 20);
            if (!vol->ok()) {
                uebersprungen += std::string(" ") + f.name + ": " + vol->warum() + ";";
                continue;
            }
            karte = vol->path();
        }
        auto q = karte / "CLIP/A001.MOV";
        fs::create_directories(q.parent_path());
        auto raster = platform::zeitraster(q.parent_path());
        ASSERT_TRUE(raster);
        // A copy that begins only after the second of the change has ended
        // is not the case asked for: it is tried again.
        for (int versuch = 0;; ++versuch) {
            SCOPED_TRACE(versuch);
            test::schreiben(q, test::zufall(groesse, 50));
            // Well inside the second, so the copy begins in it too.
            if (f.eben_geaendert) schrittanfang_abwarten(1);
            const auto jetzt = system_clock::now();
            const auto sekunde = floor<seconds>(jetzt);
            system_clock::time_point zeit;
            switch (f.zeit) {
                case Zeit::vor_einer_stunde: zeit = sekunde - hours(1) + nanoseconds(123456789); break;
                case Zeit::ganze_sekunde_vor_einer_stunde: zeit = sekunde - hours(1); break;
                case Zeit::diese_sekunde: zeit = sekunde; break;
                case Zeit::voraus: zeit = jetzt + minutes(5); break;
            }
            // Setting the time stamps the change time.
            const auto ns = duration_cast<nanoseconds>(zeit.time_since_epoch()).count();
            const struct timespec zeiten[2] = {{ns / 1000000000, ns % 1000000000},
                                               {ns / 1000000000, ns % 1000000000}};
            ASSERT_EQ(::utimensat(AT_FDCWD, q.c_str(), zeiten, 0), 0);
            // Past the step of the file system's change time.
            if (!f.eben_geaendert)
                std::this_thread::sleep_for(raster->takt + milliseconds(f.wo == Wo::hier ? 20 : 1100));
            const auto n = std::to_string(versuch);
            if (f.fortsetzen) {
                ASSERT_TRUE(offload::offload_intern(karte, t / ("A" + n), {t / ("B" + n)}, {Algo::md5}));
            }
            Oeffnungen auf(q);
            ASSERT_TRUE(auf.ok());
            Protokoll p;
            std::optional<system_clock::time_point> begonnen;
            offload::Optionen o{.resume = f.fortsetzen, .progress = p.fn()};
            o.haken.im_leser = [&](std::uint64_t) {
                if (!begonnen) begonnen = system_clock::now();
            };
            auto r = offload::offload_intern(karte, t / ("A" + n), {t / ("B" + n)}, {Algo::md5}, o);
            ASSERT_TRUE(r) << r.error();
            if (f.eben_geaendert && versuch < 2 && (!begonnen || floor<seconds>(*begonnen) != sekunde)) continue;
            EXPECT_EQ(auf.zahl(), f.oeffnungen);
            const std::uint64_t total = 3 * groesse + (f.gezaehlt ? groesse : 0);
            ASSERT_FALSE(p.calls.empty());
            for (std::size_t i = 0; i < p.calls.size(); ++i) {
                EXPECT_EQ(p.calls[i].second, total);
                if (i) {
                    EXPECT_GE(p.calls[i].first, p.calls[i - 1].first);
                }
            }
            EXPECT_EQ(p.calls.back().first, total);
            break;
        }
    }
    if (!uebersprungen.empty()) std::printf("[   NOTE   ] not run:%s\n", uebersprungen.c_str());
}

// A byte changed on the disk after the copy was flushed must be found by the
// read-back; where zib cannot read past the system's cache it must say so
// instead of calling the copy verified.
TEST(Offload, ReadBackComesFromTheDiskOrSaysItDidNot) {
    std::string uebersprungen;
    for (const auto& f : test::lese_faelle) {
        SCOPED_TRACE(f.typ);
        offload::Optionen o;
        TempDir t;
        test::LoopVolume vol(t / "bild", t / "vol", f.art, 32 << 20);
        if (!vol.ok()) {
            uebersprungen += std::string(" ") + f.typ + ": " + vol.warum() + ";";
            continue;
        }
        test::schreiben(t / "S/CLIP/a.mov", test::zufall(1 << 20, 30));
        test::schreiben(t / "S/CLIP/b.mov", test::zufall(300000, 31));
        int bild = ::open((t / "bild").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(bild, 0);
        std::vector<std::uint64_t> gekippt;
        if (f.kippen)
            o.haken.vor_pruefung = [&](const std::string& quelle) {
                if (!gekippt.empty()) return;
                if (auto off = test::byte_kippen(bild, quelle)) gekippt.push_back(*off);
            };
        auto ziel = vol.path() / "Card 01";
        auto r = offload::offload_intern(t / "S", t / "A", {ziel}, {Algo::md5}, o);
        ::close(bild);

        if (!f.kippen) {
            // Nothing changed, so the copy compares equal; only zib cannot
            // prove that the disk holds it.
            ASSERT_TRUE(r) << r.error();
            ASSERT_EQ(r->ueber_cache.size(), 1u);
            EXPECT_EQ(r->ueber_cache[0].ziel, ziel);
            EXPECT_EQ(r->ueber_cache[0].laufwerk, vol.path());
            EXPECT_EQ(r->ueber_cache[0].grund, std::string(f.typ) +
                                                   " file system, whose program may answer from a cache "
                                                   "zib cannot empty");
            continue;
        }
        ASSERT_EQ(gekippt.size(), 1u) << "the first file's bytes were not found in the image";
        if (r) {
            // Only acceptable with the plain statement for that drive.
            ASSERT_EQ(r->ueber_cache.size(), 1u) << "a copy changed on its disk was called verified";
            EXPECT_EQ(r->ueber_cache[0].ziel, ziel);
            EXPECT_TRUE(r->ueber_cache[0].grund.starts_with(std::string(f.typ) + " file system"))
                << r->ueber_cache[0].grund;
        } else {
            EXPECT_EQ(r.error(), "Checksum mismatch: " + (ziel / "CLIP/a.mov").native());
        }
        if (f.art == test::Bildart::ext4) {
            EXPECT_FALSE(r) << "the kernel's file system must find the byte";
        }
    }
    if (!uebersprungen.empty()) {
        GTEST_SKIP() << "not run:" << uebersprungen;
    }
}

// A large copy is read back with several reads in flight: the values must be
// the standard tool's, and a byte changed on the disk in a late read must be
// found all the same.
TEST(Offload, ALargeCopyReadBackWithSeveralReadsInFlightFindsALateChange) {
    TempDir t;
    test::LoopVolume vol(t / "bild", t / "vol", test::Bildart::ext4, 160 << 20);
    if (!vol.ok()) GTEST_SKIP() << vol.warum();
    const auto chunk = offload::chunk_groesse;
    // More reads than are in flight at once, and an end off the block size.
    test::schreiben(t / "S/a.mov", test::zufall(5 * chunk + 4097, 50));
    // The unchanged copy beside the volume, so that the image holds one.
    auto r = offload::offload_intern(t / "S", t / "A", {}, {Algo::xxh64}, {});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->entries[0].hashes[0].second, tool({"xxhsum", "-H1", (t / "S/a.mov").native()}));

    int bild = ::open((t / "bild").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(bild, 0);
    std::optional<std::uint64_t> gekippt;
    offload::Optionen o;
    o.haken.vor_pruefung = [&](const std::string& quelle) {
        gekippt = test::byte_kippen(bild, quelle, 4 * chunk + 8192);
    };
    auto r2 = offload::offload_intern(t / "S", vol.path() / "B", {}, {}, o);
    ::close(bild);
    ASSERT_TRUE(gekippt) << "the copy's bytes were not found in the image";
    ASSERT_FALSE(r2) << "a copy changed on its disk was called verified";
    EXPECT_EQ(r2.error(), "Checksum mismatch: " + (vol.path() / "B/a.mov").native());
}

TEST(Offload, ASourceFileRemovedAfterTheListingEndsTheCopy) {
    offload::Optionen o;
    TempDir t;
    test::schreiben(t / "S/a.mov", "a");
    test::schreiben(t / "S/b.mov", "b");
    o.haken.vor_pruefung = [&](const std::string&) { fs::remove(t / "S/b.mov"); };
    auto r = offload::offload_intern(t / "S", t / "A", {}, {}, o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (t / "S/b.mov").native() + ": No such file or directory (os error 2)");
}

TEST(Offload, ReadBackOfAMissingFileGivesItsOpenErrorAndTheOthersStillRead) {
    TempDir t;
    test::schreiben(t / "a", "");
    std::atomic<std::uint64_t> z{0};
    auto r = offload::parallel_hashen({t / "a", t / "fehlt"}, z, {Algo::xxh32}, {}, 0, 0);
    ASSERT_EQ(r.size(), 2u);
    ASSERT_TRUE(r[0]);
    EXPECT_EQ(r[0]->hashes[0].second, "02cc5d05");  // XXH32 of nothing
    ASSERT_FALSE(r[1]);
    EXPECT_EQ(r[1].error(), "No such file or directory (os error 2)");
}

TEST(Human, DecimalUnitsWithOneDecimal) {
    struct {
        std::uint64_t n;
        const char* text;
    } faelle[] = {{0, "0 B"},
                  {999, "999 B"},
                  {1000, "1.0 KB"},
                  {1500, "1.5 KB"},
                  {999949, "999.9 KB"},
                  {999999, "1000.0 KB"},
                  {1000000, "1.0 MB"},
                  {2500000000000ULL, "2.5 TB"},
                  {5000000000000000ULL, "5000.0 TB"}};
    for (auto& f : faelle) EXPECT_EQ(offload::human(f.n), f.text) << f.n;
}

TEST(FreeSpace, NothingForAPathWithNulOrThatDoesNotExist) {
    EXPECT_FALSE(offload::free_space(std::string("/tmp\0x", 6)));
    EXPECT_FALSE(offload::free_space("/does/not/exist"));
    EXPECT_TRUE(offload::free_space("/tmp"));
}

}  // namespace
}  // namespace zib
