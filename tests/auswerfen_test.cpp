/*
 * Runs offload::auswerfen against a shell script that plays udisksctl and a mountinfo file written
 * by hand, so retries, outcomes and error sentences can be checked without a real card. A test
 * that ejects builds a Werkzeug, which settles how many unmounts fail and with which words, and
 * then looks at the result, and where it matters at the captured standard error or the script's
 * log. The last test needs no script and reads mountinfo lines through the platform functions.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "hilfen.h"
#include "offload/offload.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A stand-in for udisksctl (this machine has no removable disks): it logs its
// arguments, fails the first `fails` runs with `message` on the given stream,
// then succeeds.
struct Werkzeug {
    // Must stay the first member: members are built in the order they are declared, and volume is
    // made from it.
    TempDir t;
    fs::path volume = t / "media/CARD";
    platform::AuswurfWerkzeug w;

    Werkzeug(int fails, const std::string& message, bool on_stdout = false) {
        fs::create_directories(volume);
        // Names the device for the volume. The log shows the tool called with this /dev/zibfake1,
        // not with the volume's path.
        test::schreiben(t / "mountinfo",
                        "36 35 8:17 / " + volume.native() + " rw,nosuid - exfat /dev/zibfake1 rw\n");
        auto script = t / "udisksctl";
        // Each run is a new process, so the count of attempts lives in a file. A power-off is
        // logged but leaves before the counter, so only unmounts count: with fails = 1, run 1
        // prints the message and "1" and fails, run 2 succeeds. The message lands inside double
        // quotes in the shell, so it must hold no quote, dollar sign or backquote.
        test::schreiben(script,
                        "#!/bin/sh\n"
                        "echo \"$@\" >> '" + (t / "log").native() + "'\n"
                        "[ \"$1\" = power-off ] && exit 0\n"
                        "n=$(cat '" + (t / "count").native() + "' 2>/dev/null || echo 0)\n"
                        "n=$((n+1)); echo $n > '" + (t / "count").native() + "'\n"
                        "if [ $n -le " + std::to_string(fails) + " ]; then\n"
                        "  echo \"" + message + " $n\" " + (on_stdout ? "" : ">&2") + "\n"
                        "  exit 1\n"
                        "fi\n");
        ::chmod(script.c_str(), 0755);
        w.udisksctl = script;
        w.mountinfo = t / "mountinfo";
        w.pause = std::chrono::milliseconds(0);
    }
    std::string log() { return test::lesen(t / "log"); }
};

TEST(Auswerfen, RetriesUntilTheToolSucceeds) {
    Werkzeug w(1, "target is busy");
    testing::internal::CaptureStderr();
    auto r = offload::auswerfen(w.volume, w.w);
    auto err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, offload::Auswurf::ausgeworfen);
    // The last 1 is the script's own count, put after the message: it shows that the line carries
    // the words of the first run.
    EXPECT_EQ(err, "Auswerfen " + w.volume.native() + " (Versuch 1): target is busy 1\n");
    EXPECT_EQ(w.log(),
              "unmount --no-user-interaction -b /dev/zibfake1\n"
              "unmount --no-user-interaction -b /dev/zibfake1\n"
              "power-off --no-user-interaction -b /dev/zibfake1\n");
}

TEST(Auswerfen, SixFailuresGiveTheLastTextAndSixLines) {
    // Ten failures are more than the six attempts made, so it is the limit in auswerfen that ends
    // this, not a success of the tool.
    Werkzeug w(10, "busy", true);  // the words come on standard output
    testing::internal::CaptureStderr();
    auto r = offload::auswerfen(w.volume, w.w);
    auto err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "a program still has files open on it – close them, then eject it from the desktop");
    std::string erwartet;
    for (int n = 1; n <= 6; ++n)
        erwartet += "Auswerfen " + w.volume.native() + " (Versuch " + std::to_string(n) + "): busy " +
                    std::to_string(n) + "\n";
    EXPECT_EQ(err, erwartet);
}

// The tool's words stay on standard error; the user reads what kept the
// card and what to do.
TEST(Auswerfen, AFailureIsSaidInWords) {
    // Two different refusals for want of rights share one sentence, and "not mounted" gets the
    // general one, as the volume's folder is still there.
    const std::pair<const char*, const char*> faelle[] = {
        {"umount: /media/crew/V_ej1: must be superuser to unmount.", "zib may not eject it – eject it from the desktop"},
        {"Error unmounting /dev/sdb1: GDBus.Error:org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain: Not "
         "authorized to perform operation",
         "zib may not eject it – eject it from the desktop"},
        {"umount: /media/crew/A001: target is busy.",
         "a program still has files open on it – close them, then eject it from the desktop"},
        {"umount: /media/crew/A001: not mounted.", "the system did not let go of it – eject it from the desktop"},
    };
    for (const auto& [werkzeug, satz] : faelle) {
        SCOPED_TRACE(werkzeug);
        Werkzeug w(10, werkzeug);
        testing::internal::CaptureStderr();
        auto r = offload::auswerfen(w.volume, w.w);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), satz);
        // The script adds its count to the message, so " 6" proves that the words of the sixth
        // attempt were written too.
        EXPECT_NE(err.find(std::string(werkzeug) + " 6"), std::string::npos) << err;
    }
}

// A volume gone after an attempt that failed was not ejected by zib (it was
// pulled, or ejected elsewhere): no error, and no eject either.
TEST(Auswerfen, AVolumeThatVanishedIsGoneNotEjected) {
    Werkzeug w(10, "not mounted");
    // The folder goes before the call, but mountinfo still lists it: the device is found and one
    // unmount is tried. Only after that failure is the volume seen to be gone, so the log holds
    // one unmount and no power-off.
    fs::remove(w.volume);
    testing::internal::CaptureStderr();
    auto r = offload::auswerfen(w.volume, w.w);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, offload::Auswurf::weg);
    EXPECT_EQ(w.log(), "unmount --no-user-interaction -b /dev/zibfake1\n");
}

TEST(Auswerfen, AToolThatCannotStartEndsAtOnce) {
    Werkzeug w(0, "");
    w.w.udisksctl = w.t / "missing-udisksctl";
    // The fallback is pointed at a missing file as well, or the system's own umount would be run.
    w.w.umount = (w.t / "missing-umount").native();
    w.w.pause = std::chrono::milliseconds(5000);  // a retry would show as a hang
    auto start = std::chrono::steady_clock::now();
    auto r = offload::auswerfen(w.volume, w.w);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no tool to eject it could be run – eject it from the desktop");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(Auswerfen, MountInfoFieldsAreDecoded) {
    EXPECT_EQ(platform::mountinfo_feld("/media/u/NO\\040NAME"), "/media/u/NO NAME");
    TempDir t;
    test::schreiben(t / "mi",
                    "1 0 8:1 / / rw - ext4 /dev/vda rw\n"
                    "2 1 8:17 / /media/u/NO\\040NAME rw - vfat /dev/sdb1 rw\n");
    EXPECT_EQ(platform::mount_quelle("/media/u/NO NAME", t / "mi"), "/dev/sdb1");
    EXPECT_EQ(platform::mount_quelle("/media/u/NO NAME/", t / "mi"), "/dev/sdb1");
    // Only the mount point itself matches: /media/u lies on the root mount, but /dev/vda is not
    // given for it.
    EXPECT_FALSE(platform::mount_quelle("/media/u", t / "mi"));
}

}  // namespace
}  // namespace zib
