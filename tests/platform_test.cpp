#include <gtest/gtest.h>

#include "platform/errors.h"

namespace zib {

TEST(Fehlertext, PathAndSystemMessage) {
    EXPECT_EQ(platform::path_error("/x/y", ENOENT), "/x/y: No such file or directory (os error 2)");
}

TEST(Utf8, InvalidBytesBecomeReplacementCharacters) {
    EXPECT_EQ(platform::lossy_utf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(platform::lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");  // one truncated sequence, one mark
    EXPECT_EQ(platform::lossy_utf8("Kamera \xC3\xA4"), "Kamera \xC3\xA4");
    EXPECT_FALSE(platform::valid_utf8("\xED\xA0\x80"));  // a surrogate is not UTF-8
}

TEST(Utf8, ExcerptsAreShortAndCutBetweenCharacters) {
    EXPECT_EQ(platform::auszug("kurz", 10), "kurz");
    EXPECT_EQ(platform::auszug("genau zehn", 10), "genau zehn");
    EXPECT_EQ(platform::auszug("elf Zeichen", 10), "elf Zeiche…");
    // "ä" is two bytes: a cut through it moves before it.
    EXPECT_EQ(platform::auszug("abcdefghä", 9), "abcdefgh…");
    EXPECT_EQ(platform::auszug("a\xff\xfe", 10), "a\xEF\xBF\xBD\xEF\xBF\xBD");
    const std::string gross(10'000'000, 'x');
    EXPECT_EQ(platform::auszug(gross, 40), std::string(40, 'x') + "…");
}

}  // namespace zib

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include <signal.h>

#include "hilfen.h"
#include "kind.h"
#include "loopvolume.h"
#include "platform/datei.h"
#include "platform/process.h"
#include "platform/programmende.h"
#include "platform/sicher.h"
#include "platform/walk.h"
#include "tmpfs.h"

namespace zib {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> gehen(const fs::path& root, platform::WalkOptions o,
                               std::function<platform::Weiter(const platform::WalkEntry&)> filter = {}) {
    std::vector<std::string> out;
    platform::WalkCallbacks cb;
    cb.filter = filter;
    cb.entry = [&](const platform::WalkEntry& e) {
        auto rel = e.path.lexically_relative(root).native();
        out.push_back(std::to_string(e.depth) + ":" + rel);
        return platform::Weiter::ja;
    };
    platform::walk(root, o, cb);
    return out;
}

TEST(Walker, DepthsOrderPruningAndLinks) {
    test::TempDir t;
    auto r = t / "r";
    test::schreiben(r / "b/x", "");
    test::schreiben(r / "a/y/z", "");
    test::schreiben(r / "C", "");
    fs::create_directory_symlink(r / "a", r / "link");

    platform::WalkOptions sortiert;
    sortiert.sort_by_name = true;
    EXPECT_EQ(gehen(r, sortiert), (std::vector<std::string>{"0:.", "1:C", "1:a", "2:a/y", "3:a/y/z",
                                                           "1:b", "2:b/x", "1:link"}));
    platform::WalkOptions tief = sortiert;
    tief.min_depth = 2;
    tief.max_depth = 2;
    EXPECT_EQ(gehen(r, tief), (std::vector<std::string>{"2:a/y", "2:b/x"}));
    // A pruned folder is neither yielded nor entered.
    EXPECT_EQ(gehen(r, sortiert,
                    [](const platform::WalkEntry& e) {
                        return e.name() == "a" ? platform::Weiter::auslassen : platform::Weiter::ja;
                    }),
              (std::vector<std::string>{"0:.", "1:C", "1:b", "2:b/x", "1:link"}));
}

// Folders only: the same folders as a whole walk, in the same order, on file
// systems whose link counts tell which folders hold none (those are then not
// listed) and on one whose counts do not; a file system mounted inside is
// yielded, never entered, when the walk stays on its own.
TEST(Walker, FoldersOnlyAndOnOneFileSystem) {
    test::TempDir t;
    test::Tmpfs tmpfs(t / "tmpfs", 8 << 20);
    test::LoopVolume exfat(t / "exfat.img", t / "exfat", test::Bildart::exfat_fuse, 16 << 20);
    std::vector<fs::path> wurzeln = {t / "platte"};
    if (tmpfs.ok()) wurzeln.push_back(tmpfs.path());
    if (exfat.ok()) wurzeln.push_back(exfat.path());
    std::string nicht_versucht = tmpfs.ok() ? "" : " " + tmpfs.why();
    if (!exfat.ok()) nicht_versucht += " " + exfat.warum();
    for (const auto& w : wurzeln) {
        SCOPED_TRACE(w.native());
        const fs::path r = w / "r";
        test::schreiben(r / "Karte/ascmhl/0001.mhl", "x");
        for (int i = 0; i < 20; ++i) test::schreiben(r / fmt::format("Karte/CLIP/C{:02}.MP4", i), "c");
        test::schreiben(r / "Karte/alt/Karte 2/ascmhl/0001.mhl", "x");
        test::schreiben(r / "Leer/a/b/c.txt", "");
        fs::create_directories(r / "Ohne");
        platform::WalkOptions ganz;
        ganz.sort_by_name = true;
        std::vector<std::string> ordner;
        for (const auto& z : gehen(r, ganz))
            if (fs::is_directory(r / z.substr(z.find(':') + 1))) ordner.push_back(z);
        platform::WalkOptions nur = ganz;
        nur.nur_ordner = true;
        EXPECT_EQ(gehen(r, nur), ordner);
        EXPECT_EQ(ordner.size(), 11u);
    }
    test::Tmpfs innen(t / "platte" / "r" / "Leer" / "innen", 1 << 20);
    if (!innen.ok()) GTEST_SKIP() << innen.why() << nicht_versucht;
    test::schreiben(innen.path() / "tief" / "x", "");
    platform::WalkOptions eigen;
    eigen.sort_by_name = true;
    eigen.nur_ordner = true;
    const auto alle = gehen(t / "platte" / "r", eigen);
    EXPECT_NE(std::find(alle.begin(), alle.end(), "3:Leer/innen/tief"), alle.end());
    eigen.ein_dateisystem = true;
    const auto eins = gehen(t / "platte" / "r", eigen);
    EXPECT_NE(std::find(eins.begin(), eins.end(), "2:Leer/innen"), eins.end());
    EXPECT_EQ(std::find(eins.begin(), eins.end(), "3:Leer/innen/tief"), eins.end());
    if (!nicht_versucht.empty()) GTEST_SKIP() << "not tried:" << nicht_versucht;
}

TEST(Walker, ErrorsGoToTheCallerWhoDecides) {
    test::TempDir t;
    std::vector<std::string> fehler;
    platform::WalkCallbacks cb;
    cb.entry = [](const platform::WalkEntry&) { return platform::Weiter::ja; };
    cb.error = [&](const platform::WalkError& e) {
        fehler.push_back(e.path.native() + " " + e.text);
        return platform::Weiter::ja;
    };
    EXPECT_TRUE(platform::walk(t / "fehlt", {}, cb));
    EXPECT_EQ(fehler, std::vector<std::string>{(t / "fehlt").native() +
                                               " No such file or directory (os error 2)"});
    cb.error = [&](const platform::WalkError&) { return platform::Weiter::stopp; };
    EXPECT_FALSE(platform::walk(t / "fehlt", {}, cb));
}

TEST(Prozess, OutputStatusAndTimeOut) {
    auto r = platform::run({"sh", "-c", "cat; echo err >&2; exit 3"}, {.input = "hallo"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 3);
    EXPECT_EQ(r->out, "hallo");
    EXPECT_EQ(r->err, "err\n");

    auto start = std::chrono::steady_clock::now();
    auto h = platform::run({"sleep", "30"}, {.timeout = std::chrono::milliseconds(200)});
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->timed_out);
    EXPECT_FALSE(h->ok());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // A tool that closes its output and goes on running is still ended at
    // its time-out; one that closes it and ends keeps its status.
    struct Fall {
        const char* skript;
        bool timed_out;
        int status;
    };
    for (const auto& [skript, timed_out, status] :
         {Fall{"exec >&- 2>&-; sleep 30", true, -1}, Fall{"exec >&-; exec 2>&-; exec sleep 30", true, -1},
          Fall{"exec 1>/dev/null 2>&1; sleep 30", true, -1}, Fall{"exec >&- 2>&-; sleep 0.2; exit 3", false, 3}}) {
        SCOPED_TRACE(skript);
        start = std::chrono::steady_clock::now();
        auto z = platform::run({"sh", "-c", skript}, {.timeout = std::chrono::milliseconds(1000)});
        ASSERT_TRUE(z);
        EXPECT_EQ(z->timed_out, timed_out);
        EXPECT_EQ(z->status, status);
        if (timed_out) {
            EXPECT_EQ(z->signal, SIGKILL);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }

    auto fehlt = platform::run({"/nonexistent/tool"});
    ASSERT_FALSE(fehlt);
    EXPECT_EQ(fehlt.error(), "No such file or directory (os error 2)");
}

TEST(Prozess, OutputKeptUpToItsCapOrHandedOnAsItComes) {
    // Ten megabytes on standard output and on standard error: a cap of 1000
    // bytes keeps that much of each and says so; the tool still ends well.
    const std::string skript = "head -c 10000000 /dev/zero; head -c 10000000 /dev/zero >&2";
    platform::RunOptions klein;
    klein.max_ausgabe = 1000;
    auto r = platform::run({"sh", "-c", skript}, klein);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->ok());
    EXPECT_EQ(r->out.size(), 1000u);
    EXPECT_EQ(r->err.size(), 1000u);
    EXPECT_TRUE(r->gekuerzt);

    auto alles = platform::run({"sh", "-c", "printf abc"});
    ASSERT_TRUE(alles);
    EXPECT_EQ(alles->out, "abc");
    EXPECT_FALSE(alles->gekuerzt);

    // Handed on: every byte arrives in order, none is kept.
    std::size_t n = 0;
    bool nur_nullen = true;
    platform::RunOptions strom;
    strom.max_ausgabe = 1000;
    strom.auf_ausgabe = [&](std::string_view b) {
        n += b.size();
        nur_nullen = nur_nullen && b.find_first_not_of('\0') == std::string_view::npos;
    };
    auto s = platform::run({"sh", "-c", skript}, strom);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->ok());
    EXPECT_EQ(n, 10000000u);
    EXPECT_TRUE(nur_nullen);
    EXPECT_TRUE(s->out.empty());
    EXPECT_EQ(s->err.size(), 1000u);
}

TEST(BegrenztLesen, RegularFilesWithinTheirSizeOnly) {
    test::TempDir t;
    test::schreiben(t / "leer", "");
    test::schreiben(t / "zehn", "0123456789");
    ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
    fs::create_symlink(t / "zehn", t / "link");
    fs::create_directory(t / "ordner");

    struct Fall {
        fs::path pfad;
        std::uint64_t max;
        std::string inhalt;  // when read
        int err;             // when not
        std::string grund;
    };
    const std::vector<Fall> faelle = {
        {t / "leer", 0, "", 0, ""},
        {t / "zehn", 10, "0123456789", 0, ""},
        {t / "zehn", 9, "", EFBIG, "larger than 9 bytes"},
        {t / "fehlt", 10, "", ENOENT, "No such file or directory (os error 2)"},
        {t / "fifo", 10, "", 0, "not a regular file – only regular files are read"},
        {"/dev/null", 10, "", 0, "not a regular file – only regular files are read"},
        {t / "link", 10, "", ELOOP, "a symbolic link – only regular files are read"},
        {t / "ordner", 10, "", EISDIR, "Is a directory (os error 21)"},
        {fs::path(std::string("zeh\0n", 5)), 10, "", ENOENT, "No such file or directory (os error 2)"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.pfad);
        auto start = std::chrono::steady_clock::now();
        auto r = platform::begrenzt_lesen(f.pfad, f.max);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        if (f.grund.empty()) {
            ASSERT_TRUE(r) << r.error().grund;
            EXPECT_EQ(*r, f.inhalt);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().err, f.err);
            EXPECT_EQ(r.error().grund, f.grund);
        }
    }
    EXPECT_EQ(platform::begrenzt_lesen(t / "zehn", 1024 * 1024).value_or(""), "0123456789");
    EXPECT_EQ(platform::begrenzt_lesen(t / "zehn", 1).error().grund, "larger than 1 bytes");
    EXPECT_EQ(platform::begrenzt_lesen(t / "zehn", 0).error().grund, "larger than 0 bytes");
    EXPECT_EQ(platform::begrenzt_lesen(t / "leer", 2 * 1024 * 1024).value_or("x"), "");

    // A file that says it is empty and is not, as the kernel's own files do:
    // its size is known only by reading, and the bound still holds.
    auto status = platform::begrenzt_lesen("/proc/self/status", 1024 * 1024);
    ASSERT_TRUE(status) << status.error().grund;
    EXPECT_NE(status->find("Pid:"), std::string::npos);
    EXPECT_EQ(platform::begrenzt_lesen("/proc/self/status", 16).error().err, EFBIG);
}

// Whatever fails, a save leaves either the old file or the new one under the
// name, and no temporary file beside it.
TEST(SicherSchreiben, TheNameHoldsTheOldOrTheNewFileNeverAHalfOne) {
    test::TempDir t;
    auto reste = [&] {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(t.path()))
            if (e.path().filename().native().ends_with(".tmp")) out.push_back(e.path().filename().native());
        return out;
    };
    const std::string name = "Karte \xff.xxh";  // not UTF-8: the bytes survive
    ASSERT_TRUE(platform::sicher_schreiben(t.path(), name, "alt"));
    ASSERT_TRUE(platform::sicher_schreiben(t.path(), name, "neu"));
    EXPECT_EQ(test::lesen(t / name), "neu");
    EXPECT_TRUE(reste().empty());

    // A folder in the name's place: refused with the target named, nothing left.
    fs::create_directories(t / "belegt" / "drin");
    auto r = platform::sicher_schreiben(t.path(), "belegt", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().pfad, t / "belegt");
    EXPECT_EQ(r.error().text(), platform::path_error(t / "belegt", r.error().err));
    EXPECT_TRUE(reste().empty());

    // A draft never put in place goes with its temporary file.
    {
        auto e = platform::Entwurf::schreiben(t / name, "verworfen");
        ASSERT_TRUE(e);
    }
    EXPECT_EQ(test::lesen(t / name), "neu");
    EXPECT_TRUE(reste().empty());

    // A link someone put where the temporary file goes is removed, never
    // followed, and the new file has exactly the mode asked for.
    test::schreiben(t / "fremd", "fremd");
    fs::create_symlink(t / "fremd", t / "geheim.json.tmp");
    auto e = platform::Entwurf::schreiben(t / "geheim.json", "token",
                                          {.temp = t / "geheim.json.tmp", .modus = 0600});
    ASSERT_TRUE(e) << e.error().text();
    ASSERT_TRUE(e->einsetzen());
    EXPECT_EQ(test::lesen(t / "fremd"), "fremd");
    EXPECT_EQ(test::lesen(t / "geheim.json"), "token");
    EXPECT_EQ(fs::status(t / "geheim.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// The processes whose command line holds `text`.
std::vector<int> prozesse_mit(const std::string& text) {
    std::vector<int> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().native();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream f(e.path() / "cmdline", std::ios::binary);
        std::string zeile((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (zeile.find(text) != std::string::npos) out.push_back(std::stoi(name));
    }
    return out;
}

// The program ends in the middle of its hand-offs: a document written under
// its temporary name and not yet in place, and ffmpeg writing a picture into
// its temporary file by that name, again and again, as a thumbnail is made.
// Neither file is left behind, and ffmpeg does not outlive the program.
TEST(Programmende, NoTemporaryFileAndNoToolOutlivesTheProgram) {
    if (auto f = test::fehlt({"ffmpeg"})) GTEST_SKIP() << *f << " is not installed (see scripts/install-deps)";
    test::TempDir t;
    const fs::path ordner = t / "Final Cut";
    fs::create_directories(ordner);
    int rohr[2];
    ASSERT_EQ(::pipe2(rohr, O_CLOEXEC), 0);
    const pid_t zib = ::fork();
    if (zib == 0) {
        ::close(rohr[0]);
        auto dokument = platform::Entwurf::schreiben(ordner / "Townhall – Anna Card 1.fcpxml", std::string(1 << 20, 'x'));
        auto bild = platform::Zwischendatei::anlegen(ordner);
        if (!dokument || !bild) ::_exit(3);
        std::thread([ziel = "file:" + bild->pfad().native()] {
            (void)platform::run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-re", "-f", "lavfi", "-i",
                                 "testsrc=size=240x136:rate=25", "-f", "image2", "-c:v", "mjpeg", "-update", "1", ziel},
                                {.timeout = std::chrono::minutes(2)});
        }).detach();
        for (int i = 0; i < 2000 && platform::dateigroesse(bild->pfad()).value_or(0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (platform::dateigroesse(bild->pfad()).value_or(0) == 0) ::_exit(4);
        if (::write(rohr[1], "x", 1) != 1) ::_exit(5);
        platform::programm_beenden(0);
    }
    ASSERT_GT(zib, 0);
    ::close(rohr[1]);
    char c = 0;
    const bool mittendrin = ::read(rohr[0], &c, 1) == 1;
    ::close(rohr[0]);
    int status = -1;
    ::waitpid(zib, &status, 0);
    ASSERT_TRUE(mittendrin) << "the stand-in program ended early: " << status;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // A tool left running would write its picture again meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<std::string> uebrig;
    for (const auto& e : fs::directory_iterator(ordner)) uebrig.push_back(e.path().filename().native());
    EXPECT_EQ(uebrig, std::vector<std::string>{});
    const auto ffmpeg = prozesse_mit(ordner.native());
    for (int pid : ffmpeg) ::kill(pid, SIGKILL);
    EXPECT_EQ(ffmpeg, std::vector<int>{});
}

// Which files a run of zib left: only zib's own draft names, of a process
// that is no running zib, or of this process and no longer written.
TEST(Entwuerfe, OnlyDraftsOfARunThatIsGoneAreRemoved) {
    test::TempDir t;
    // A zib that ran and is gone, one that runs (a program of this test's,
    // whose name begins like zib's), and another program that runs.
    const pid_t tot = ::fork();
    if (tot == 0) ::_exit(0);
    ASSERT_GT(tot, 0);
    ::waitpid(tot, nullptr, 0);
    const pid_t lebt = ::fork();
    if (lebt == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(lebt, 0);
    auto anderes = platform::spawn_detached({"sleep", "30"});
    ASSERT_TRUE(anderes);
    test::Kind anderes_kind(*anderes);
    const int selbst = ::getpid();

    auto in_arbeit = platform::Zwischendatei::anlegen(t.path());
    ASSERT_TRUE(in_arbeit);
    const std::string unterwegs = in_arbeit->pfad().filename();
    EXPECT_EQ(platform::entwurf_pid(unterwegs), selbst);

    const std::vector<std::string> weg = {fmt::format(".zib-{}-0.tmp", tot), fmt::format(".zib-{}-12.tmp", tot),
                                          fmt::format(".zib-{}-h3.tmp", tot), fmt::format(".zib-{}-4.tmp", *anderes),
                                          fmt::format(".zib-{}-999999.tmp", selbst)};
    const std::vector<std::string> bleiben = {
        fmt::format(".zib-{}-5.tmp", lebt),      fmt::format(".zib-{}-6.tmp.bak", tot),
        fmt::format("zib-{}-7.tmp", tot),        fmt::format(".zib-{}-x.tmp", tot),
        fmt::format(".zib-{}-h.tmp", tot),       fmt::format(".zib-{}.tmp", tot),
        fmt::format(".zib-{}-8.TMP", tot),       fmt::format(".ZIB-{}-9.tmp", tot),
        fmt::format(".zib--{}-1.tmp", tot),      fmt::format(".zib-+{}-1.tmp", tot),
        ".zib-sync-clip.mov",                    ".zib-update-1.tmp"};
    for (const auto& n : weg) test::schreiben(t / n, "draft");
    for (const auto& n : bleiben) test::schreiben(t / n, "kept");
    fs::create_directories(t / fmt::format(".zib-{}-10.tmp", tot));
    test::schreiben(t / "ziel", "kept");
    fs::create_symlink(t / "ziel", t / fmt::format(".zib-{}-11.tmp", tot));

    platform::reste_wegraeumen(t.path());
    ::kill(lebt, SIGKILL);
    ::waitpid(lebt, nullptr, 0);
    for (const auto& n : weg) EXPECT_FALSE(fs::exists(t / n)) << n;
    for (const auto& n : bleiben) EXPECT_EQ(test::lesen(t / n), "kept") << n;
    EXPECT_TRUE(fs::exists(t / unterwegs));
    EXPECT_TRUE(fs::is_directory(t / fmt::format(".zib-{}-10.tmp", tot)));
    EXPECT_TRUE(fs::is_symlink(t / fmt::format(".zib-{}-11.tmp", tot)));
    EXPECT_EQ(test::lesen(t / "ziel"), "kept");
}

TEST(SicherSchreiben, SetAsideKeepsTheFileUnderAFreeSecondName) {
    test::TempDir t;
    test::schreiben(t / "log.json", "kaputt");
    auto a = platform::beiseite_legen(t / "log.json", ".unreadable-x");
    ASSERT_TRUE(a && *a);
    EXPECT_EQ(**a, t / "log.json.unreadable-x");
    auto b = platform::beiseite_legen(t / "log.json", ".unreadable-x");
    ASSERT_TRUE(b && *b);
    EXPECT_EQ(**b, t / "log.json.unreadable-x-2");
    // Where hard links exist the file keeps its own name until it is replaced.
    EXPECT_EQ(test::lesen(t / "log.json"), "kaputt");
    EXPECT_EQ(test::lesen(**b), "kaputt");
    auto weg = platform::beiseite_legen(t / "fehlt.json", ".unreadable-x");
    ASSERT_TRUE(weg);
    EXPECT_FALSE(*weg);

    // Rewritten in place, a file wider open is narrowed to the owner.
    test::schreiben(t / "konto.json", "alt und lang");
    fs::permissions(t / "konto.json", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::others_read);
    ASSERT_TRUE(platform::ueberschreiben(t / "konto.json", "neu", 0600));
    EXPECT_EQ(test::lesen(t / "konto.json"), "neu");
    EXPECT_EQ(fs::status(t / "konto.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// Flushes issued together answer each file as one fsync after another
// would, in the files' order, also past one round of the ring and where a
// file cannot be flushed (a pipe) or is no file at all.
TEST(AlleFsync, EachFileGetsTheAnswerOfItsOwnFsync) {
    test::TempDir t;
    std::vector<platform::Datei> dateien;
    int rohr[2];
    ASSERT_EQ(::pipe(rohr), 0);
    std::vector<int> fds;
    for (int i = 0; i < 150; ++i) {
        if (i % 37 == 5) {
            fds.push_back(rohr[1]);
            continue;
        }
        if (i == 101) {
            fds.push_back(-1);
            continue;
        }
        auto d = platform::anlegen(t / ("f" + std::to_string(i)), platform::Anlegen::neu);
        ASSERT_TRUE(d.has_value());
        const std::string inhalt(4096 + static_cast<std::size_t>(i) * 100, 'x');
        ASSERT_EQ(platform::schreiben_voll(d->fd(), inhalt), 0);
        fds.push_back(d->fd());
        dateien.push_back(std::move(*d));
    }
    std::vector<int> einzeln;
    for (int fd : fds) einzeln.push_back(platform::full_fsync(fd));
    ASSERT_EQ(std::count(einzeln.begin(), einzeln.end(), EINVAL), 4);
    ASSERT_EQ(einzeln[101], EBADF);
    EXPECT_EQ(platform::alle_fsync(fds), einzeln);
    EXPECT_EQ(platform::alle_fsync(std::span(fds).subspan(0, 1)), std::vector<int>{0});
    EXPECT_EQ(platform::alle_fsync({}), std::vector<int>{});
    ::close(rohr[0]);
    ::close(rohr[1]);
}

}  // namespace
}  // namespace zib

// A rewrite can hide from the file's times only where they cannot show it:
// always behind FUSE; on the FAT family, which keeps no change time of its
// own, while the modification time lies within its two-second step;
// elsewhere while the change time, which every write stamps and no program
// can put back, lies within the clock's step. A time ahead of the clock is
// never stamped again by a write now.
TEST(Zeitraster, WhichFilesARewriteCouldHideIn) {
    using namespace std::chrono;
    using A = zib::platform::Zeitraster::Art;
    const auto jetzt = time_point_cast<seconds>(system_clock::now()) + milliseconds(500);
    constexpr auto wie_mtime = nanoseconds::min();  // written last: both times alike
    struct Fall {
        A art;
        nanoseconds vorher;  // how long before reading began the file was last modified
        bool nanos;          // the file system keeps fractions of a second
        bool erwartet;
        nanoseconds ctime_vorher = wie_mtime;  // and last changed
    };
    const Fall faelle[] = {
        {A::fuse, hours(1), true, true},       {A::fuse, hours(1), false, true},
        {A::fuse, -minutes(5), true, true},
        {A::fat, hours(1), false, false},      {A::fat, seconds(1), false, true},
        {A::fat, milliseconds(1500), true, true}, {A::fat, seconds(3), false, false},
        // A camera whose clock runs ahead, or local time east of Greenwich.
        {A::fat, -hours(2), false, false},     {A::fat, -seconds(1), false, false},
        // What FAT gives as the change time is not its own.
        {A::fat, hours(1), false, false, microseconds(100)},
        {A::genau, hours(1), true, false},     {A::genau, milliseconds(200), true, false},
        {A::genau, microseconds(100), true, true}, {A::genau, milliseconds(400), false, true},
        {A::genau, -seconds(10), true, false},
        // Changed just now (chmod, rename, cp -p): only the modification
        // time can be put back by a rewrite.
        {A::genau, hours(1), true, true, microseconds(100)},
        {A::genau, hours(1), false, true, milliseconds(400)},
        {A::genau, hours(1), false, false, milliseconds(1200)},
        // Set ahead of the clock just now: the change time still decides.
        {A::genau, -minutes(5), true, true, microseconds(100)},
        {A::genau, -minutes(5), false, false, hours(1)},
        // Written ahead by a computer whose clock runs ahead.
        {A::genau, -minutes(5), false, false, -minutes(5)},
    };
    const auto zerlegen = [&](nanoseconds vorher, bool nanos, std::int64_t& s, std::int64_t& ns) {
        const auto t = time_point_cast<nanoseconds>(jetzt) - vorher;
        s = floor<seconds>(t).time_since_epoch().count();
        ns = nanos ? (t - floor<seconds>(t)).count() : 0;
    };
    for (const auto& f : faelle) {
        zib::platform::Zeitraster r;
        r.art = f.art;
        r.takt = milliseconds(4);
        zib::platform::Dateistand stand;
        zerlegen(f.vorher, f.nanos, stand.mtime_s, stand.mtime_ns);
        zerlegen(f.ctime_vorher == wie_mtime ? f.vorher : f.ctime_vorher, f.nanos, stand.ctime_s, stand.ctime_ns);
        EXPECT_EQ(zib::platform::schreiben_womoeglich_unsichtbar(r, stand, jetzt), f.erwartet)
            << "art " << static_cast<int>(f.art) << ", modified " << duration_cast<microseconds>(f.vorher).count()
            << " µs before, changed "
            << duration_cast<microseconds>(f.ctime_vorher == wie_mtime ? f.vorher : f.ctime_vorher).count()
            << " µs before, fractions " << f.nanos;
    }
}

#include <sys/mount.h>

#include "tmpfs.h"

namespace zib {
namespace {

// Folders are made on a drive only below the folder chosen there and only
// while it lies on the drive's file system: once the drive is unmounted,
// nothing is made in the folder it leaves behind.
TEST(OrdnerAuf, OnlyBelowTheChosenFolderAndOnlyOnItsDrive) {
    test::TempDir t;
    test::Tmpfs laufwerk(t / "B", 1 << 20);
    if (!laufwerk.ok()) GTEST_SKIP() << laufwerk.why();
    const auto grund = platform::grund_von(t / "B");
    ASSERT_TRUE(grund);

    std::vector<std::filesystem::path> gemacht;
    ASSERT_TRUE(platform::ordner_auf(*grund, t / "B/Feature/Anna/Card", &gemacht));
    EXPECT_EQ(gemacht, (std::vector<std::filesystem::path>{t / "B/Feature", t / "B/Feature/Anna",
                                                           t / "B/Feature/Anna/Card"}));
    // The chosen folder itself, with a trailing "/": nothing to make.
    EXPECT_TRUE(platform::ordner_auf({t / "B/", grund->geraet}, t / "B/Feature/"));
    // Nothing outside it.
    auto draussen = platform::ordner_auf(*grund, t / "anderswo/x");
    ASSERT_FALSE(draussen);
    EXPECT_EQ(draussen.error().err, EINVAL);
    EXPECT_FALSE(std::filesystem::exists(t / "anderswo"));

    // Unmounted: its folder is an empty one on another file system.
    ASSERT_EQ(::umount2((t / "B").c_str(), MNT_DETACH), 0);
    EXPECT_FALSE(platform::noch_da(*grund));
    auto weg = platform::ordner_auf(*grund, t / "B/Feature/Anna/Card");
    ASSERT_FALSE(weg);
    EXPECT_EQ(weg.error().err, ENODEV);
    EXPECT_TRUE(std::filesystem::is_empty(t / "B"));
}

}  // namespace
}  // namespace zib
