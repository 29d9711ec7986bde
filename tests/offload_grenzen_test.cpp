// The copy engine where the system narrows what zib may do: a user who may
// not start more threads, a drive whose cache zib may not empty. Each copy
// runs in a process of its own (tests/helfer/kopie.cpp), so that the limits
// apply to it alone and a crash shows as that process dying.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "hilfen.h"
#include "loopvolume.h"
#include "platform/process.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Runs the helper; its output, or a failure that says how it died.
std::string kopie(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ZIB_KOPIE};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::RunOptions o;
    o.timeout = std::chrono::seconds(60);
    auto r = platform::run(argv, o);
    if (!r) {
        ADD_FAILURE() << "cannot start the helper: " << r.error();
        return {};
    }
    EXPECT_FALSE(r->timed_out) << "the copy hung";
    EXPECT_EQ(r->signal, 0) << "the copy crashed: " << r->err;
    EXPECT_EQ(r->status, 0) << r->err;
    return r->out;
}

// Folders another user can write into.
fs::path offen(const fs::path& p) {
    fs::create_directories(p);
    fs::permissions(p, fs::perms::all);
    return p;
}

const std::string kein_thread =
    "zib could not start a thread for the copy (Resource temporarily unavailable (os error 11)) – "
    "close other programs, then insert the card again";

TEST(OffloadGrenzen, AThreadThatCannotStartEndsTheCopyWithASentence) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the copy runs as a user of its own, whose thread limit applies";
    TempDir t;
    test::schreiben(t / "S/CLIP/a.mov", test::zufall(1 << 20, 40));
    offen(t / "A");
    offen(t / "B");
    // Two destinations with MD5: the copy starts two writers and two hash
    // lanes; the read-back one reader per copy with two lanes each. Every
    // limit below six stops one of those starts.
    for (int erlaubt = 0; erlaubt <= 5; ++erlaubt) {
        SCOPED_TRACE(erlaubt);
        auto a = t / "A" / std::to_string(erlaubt), b = t / "B" / std::to_string(erlaubt);
        auto aus = kopie({"--fremd", "--threads", std::to_string(erlaubt), (t / "S").native(), a.native(),
                          b.native()});
        ASSERT_TRUE(aus.starts_with("error\t")) << aus;
        std::string fehler = aus.substr(6, aus.size() - 7);
        if (erlaubt < 4) {
            EXPECT_EQ(fehler, kein_thread);
        } else {
            // In the read-back: the sentence names the copy that was not read.
            EXPECT_TRUE(fehler == (a / "CLIP/a.mov").native() + ": " + kein_thread ||
                        fehler == (b / "CLIP/a.mov").native() + ": " + kein_thread)
                << fehler;
        }
    }
    auto a = t / "A/genug", b = t / "B/genug";
    EXPECT_EQ(kopie({"--fremd", "--threads", "64", (t / "S").native(), a.native(), b.native()}), "ok\n");
    EXPECT_EQ(test::lesen(b / "CLIP/a.mov"), test::lesen(t / "S/CLIP/a.mov"));
}

TEST(OffloadGrenzen, AFuseDriveWhoseCacheZibMayNotEmptyIsNotCalledVerified) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount the drive";
    TempDir t;
    test::LoopVolume vol(t / "ntfs.img", t / "NTFS", test::Bildart::ntfs_loop, 32 << 20);
    if (!vol.ok()) GTEST_SKIP() << vol.warum();
    test::schreiben(t / "S/CLIP/a.mov", test::zufall(1 << 20, 41));
    offen(t / "A");
    // An ordinary user may write to the drive but not open its device, as on
    // a desktop where the drive was mounted with ntfs-3g for them. The byte
    // flipped in the image after the flush is not seen: the read-back came
    // from the cache, and the result says so.
    auto aus = kopie({"--fremd", "--kippen", (t / "ntfs.img").native(), (t / "S").native(),
                      (t / "A/Card").native(), (vol.path() / "Card").native()});
    auto zeilen = aus.substr(aus.find('\n') + 1);
    ASSERT_TRUE(aus.starts_with("kipp\t")) << "the copy's bytes were not found in the image: " << aus;
    const std::string ueber_cache = "ok\ncache\t" + (vol.path() / "Card").native() + "\t" + vol.path().native() +
                                    "\tfuseblk file system, and zib could not empty the cache of " + vol.geraet() +
                                    ": Permission denied (os error 13)\n";
    // A machine short of memory may drop the cached pages by itself before
    // the read-back; then the flipped byte is read from the drive and must
    // show as a mismatch. Either way the copy is not called verified.
    if (zeilen.starts_with("error\t")) {
        EXPECT_NE(zeilen.find("mismatch"), std::string::npos) << zeilen;
    } else {
        EXPECT_EQ(zeilen, ueber_cache);
    }
}

}  // namespace
}  // namespace zib
