#include "pipeline/sync.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>

#include "gesperrt.h"
#include "hilfen.h"
#include "kartenset.h"
#include "loopvolume.h"
#include "offload/mhl.h"
#include "offload/offload.h"
#include "offload/ordner.h"
#include "pipeline/kartenjobs.h"
#include "pipeline/pruefung.h"
#include "platform/ausgang.h"
#include "platform/errors.h"
#include "platform/laufwerk.h"
#include "platform/programmende.h"
#include "platform/sperre.h"
#include "services/companion.h"
#include "tmpfs.h"

namespace zib::sync {

namespace fs = std::filesystem;
namespace {

using nlohmann::json;
using test::lesen;
using test::schreiben;
using test::TempDir;

const std::string PROD = "Nordlicht";

// Sets a file's modification time to `vor` seconds before now (negative:
// in the future).
void alter_setzen(const fs::path& p, long vor) {
    timespec jetzt{};
    ::clock_gettime(CLOCK_REALTIME, &jetzt);
    timespec t[2] = {jetzt, jetzt};
    t[1].tv_sec -= vor;
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Every regular file below root an hour old: past any waiting.
void alles_alt(const fs::path& root) {
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) alter_setzen(e.path(), 3600);
}

// Every path below root, relative, sorted: what a drive holds.
std::vector<std::string> inhalt(const fs::path& root) {
    std::vector<std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        out.push_back(e.path().lexically_relative(root).native());
    std::sort(out.begin(), out.end());
    return out;
}

// What leaves through the outlets, in order: page events, desktop
// notifications and the companion's messages.
struct Aufnahme {
    std::mutex m;
    std::vector<std::string> folge;
    std::vector<std::pair<std::string, json>> ereignisse;
    std::vector<std::pair<std::string, std::string>> desktop;
    companion::Sender kanal = std::make_shared<Kanal<companion::Ereignis>>();

    void abholen() {
        kanal->schliessen();
        while (auto e = kanal->empfangen()) {
            std::lock_guard l(m);
            if (auto* a = std::get_if<companion::Abgleich>(&*e)) folge.push_back("companion " + a->zustand.dump());
            if (auto* n = std::get_if<companion::Mitteilung>(&*e)) folge.push_back("companion note " + n->titel + " / " + n->text);
        }
        kanal = std::make_shared<Kanal<companion::Ereignis>>();
        companion::sender_setzen(kanal);
    }
    std::vector<std::string> alles() {
        abholen();
        std::lock_guard l(m);
        return folge;
    }
    std::vector<json> syncs() {
        std::lock_guard l(m);
        std::vector<json> out;
        for (const auto& [n, p] : ereignisse)
            if (n == "sync") out.push_back(p);
        return out;
    }
    json letzter_sync() {
        auto s = syncs();
        return s.empty() ? json() : s.back();
    }
};

// Installs a recorder for the length of a scope. The sinks hold the
// recorder, so a late call from another thread never meets a dead one.
class Mitschnitt {
public:
    Mitschnitt() : a_(std::make_shared<Aufnahme>()) {
        companion::sender_setzen(a_->kanal);
        platform::ereignis_senke_setzen([a = a_](const std::string& name, const json& p) {
            a->abholen();
            std::lock_guard l(a->m);
            a->folge.push_back("event " + name + " " + p.dump());
            a->ereignisse.emplace_back(name, p);
        });
        platform::mitteilung_senke_setzen([a = a_](const std::string& t, const std::string& b) {
            a->abholen();
            std::lock_guard l(a->m);
            a->folge.push_back("desktop " + t + " / " + b);
            a->desktop.emplace_back(t, b);
        });
    }
    ~Mitschnitt() {
        platform::ereignis_senke_setzen({});
        platform::mitteilung_senke_setzen({});
        companion::sender_setzen(nullptr);
    }
    Aufnahme* operator->() { return a_.get(); }
    std::shared_ptr<Aufnahme> teilen() { return a_; }

private:
    std::shared_ptr<Aufnahme> a_;
};

// A main drive and backup drives, each a tmpfs of its own so that the
// settings validate as they would with real drives; the shared state with
// sync and notifications on.
class Platz {
public:
    explicit Platz(std::size_t backups = 1, std::size_t backup_bytes = 16 << 20) {
        if (!mount("Haupt", 16 << 20)) return;
        for (std::size_t i = 1; i <= backups; ++i)
            if (!mount("Sicherung" + std::to_string(i), backup_bytes)) return;
        config::Config c;
        c.production = PROD;
        c.dest_a = mounts_[0]->path();
        for (std::size_t i = 1; i < mounts_.size(); ++i) c.backups.push_back(mounts_[i]->path());
        c.sync = true;
        c.notifications = true;
        app = std::make_shared<App>(t_ / "daten", c, detect::Registry{}, log::Log{});
        fs::create_directories(haupt());
    }

    bool ok() const { return app != nullptr; }
    const std::string& warum() const { return warum_; }
    fs::path haupt() const { return mounts_[0]->path() / PROD; }
    fs::path backup(std::size_t i = 1) const { return mounts_[i]->path() / PROD; }
    bool lauf() { return durchgang(*app, gedaechtnis, std::chrono::seconds(60), haken); }

    std::shared_ptr<App> app;
    Gedaechtnis gedaechtnis;
    Testhaken haken;  // fault points for the pass's copies

private:
    bool mount(const std::string& name, std::size_t bytes) {
        auto m = std::make_unique<test::Tmpfs>(t_ / "vol" / name, bytes);
        if (!m->ok()) {
            warum_ = m->why();
            return false;
        }
        mounts_.push_back(std::move(m));
        return true;
    }
    TempDir t_;  // first: outlives the mounts inside it
    std::vector<std::unique_ptr<test::Tmpfs>> mounts_;
    std::string warum_;
};

#define PLATZ_ODER_SKIP(p) \
    if (!(p).ok()) GTEST_SKIP() << (p).warum()

TEST(Sync, SkippedPassesSendNothing) {
    struct Fall {
        std::string was;
        std::function<void(Platz&)> einrichten;
        bool laeuft;
    };
    const std::vector<Fall> faelle = {
        {"everything in order", [](Platz&) {}, true},
        {"no backup folder", [](Platz& p) { p.app->config.lock()->backups.clear(); }, false},
        {"sync switched off", [](Platz& p) { p.app->config.lock()->sync = false; }, false},
        {"a card is claimed", [](Platz& p) { p.app->belegt.lock()->insert("/media/u/A001"); }, false},
        {"a card waits for a project",
         [](Platz& p) {
             p.app->belegt.lock()->insert("/media/u/A002");
             kartenjobs(*p.app).wartende.lock()->insert("/media/u/A002");
         },
         false},
        {"the backup drive is gone",
         [](Platz& p) { p.app->config.lock()->backups = {p.haupt().parent_path().parent_path() / "weg"}; },
         false},
    };
    for (const auto& f : faelle) {
        Platz p;
        PLATZ_ODER_SKIP(p);
        schreiben(p.haupt() / "A001/clip.mov", "bytes");
        alles_alt(p.haupt());
        f.einrichten(p);
        Mitschnitt m;
        EXPECT_EQ(p.lauf(), f.laeuft) << f.was;
        EXPECT_EQ(m->alles().empty(), !f.laeuft) << f.was;
        EXPECT_EQ(fs::exists(p.backup() / "A001/clip.mov"), f.laeuft) << f.was;
    }
}

TEST(Sync, CopiesWhatTheBackupLacksAndReportsInOrder) {
    Platz p;
    PLATZ_ODER_SKIP(p);
    const fs::path h = p.haupt();
    const std::string clip = test::zufall(1000, 1);
    schreiben(h / "A001/clip.mov", clip);
    schreiben(h / "A001/sub/ton.wav", std::string(500, 'w'));
    schreiben(h / "A001/.DS_Store", "hidden");
    schreiben(h / ".Trashes/alt.mov", "hidden folder");
    alles_alt(h);
    fs::create_symlink("clip.mov", h / "A001/link.mov");
    fs::create_symlink(h / "A001", h / "linkordner");
    schreiben(h / "A002/jung.mov", "young");
    alter_setzen(h / "A002/jung.mov", 30);

    Mitschnitt m;
    ASSERT_TRUE(p.lauf());
    EXPECT_EQ(m->alles(), (std::vector<std::string>{
                              R"(event sync {"state":"running"})",
                              R"(companion {"laeuft":{}})",
                              R"(event notice {"message":"Backup sync: 2 files · 1.5 KB copied and verified"})",
                              R"(companion {"ok":{}})",
                              R"(event sync {"conflicts":[],"copied":2,"state":"ok","waiting":1})",
                          }));
    EXPECT_EQ(inhalt(p.backup()),
              (std::vector<std::string>{"A001", "A001/clip.mov", "A001/sub", "A001/sub/ton.wav"}));
    EXPECT_EQ(lesen(p.backup() / "A001/clip.mov"), clip);
    EXPECT_TRUE(m->desktop.empty());

    // The next pass finds the young file old enough; the rest is in step.
    alter_setzen(h / "A002/jung.mov", 61);
    ASSERT_TRUE(p.lauf());
    EXPECT_EQ(m->letzter_sync(), json::parse(R"({"conflicts":[],"copied":1,"state":"ok","waiting":0})"));
    EXPECT_EQ(m->alles().end()[-3], R"(event notice {"message":"Backup sync: 1 file · 5 B copied and verified"})");
    EXPECT_EQ(lesen(p.backup() / "A002/jung.mov"), "young");
}

TEST(Sync, FilesWaitWhileYoungerThanTheAgeLimit) {
    struct Fall {
        long vor;  // seconds since the last change; negative: in the future
        bool wartet;
    };
    const std::vector<Fall> faelle = {{0, true}, {30, true}, {58, true}, {60, false}, {3600, false}, {-3600, false}};
    for (const auto& f : faelle) {
        TempDir t;
        schreiben(t / "haupt/clip.mov", "x");
        alter_setzen(t / "haupt/clip.mov", f.vor);
        Summen s;
        ASSERT_TRUE(backup_durchgang(t / "haupt", t / "backup", "B", std::chrono::seconds(60), s)) << f.vor;
        EXPECT_EQ(s.waiting, f.wartet ? 1u : 0u) << f.vor;
        EXPECT_EQ(s.copied, f.wartet ? 0u : 1u) << f.vor;
        EXPECT_EQ(fs::exists(t / "backup/clip.mov"), !f.wartet) << f.vor;
    }
    // The limit is the caller's.
    TempDir t;
    schreiben(t / "haupt/clip.mov", "x");
    alter_setzen(t / "haupt/clip.mov", 3);
    Summen s;
    ASSERT_TRUE(backup_durchgang(t / "haupt", t / "backup", "B", std::chrono::seconds(2), s));
    EXPECT_EQ(s.copied, 1u);
}

TEST(Sync, ExistingFilesAreNeverTouchedAndConflictsAnnouncedWhenTheyChange) {
    Platz p;
    PLATZ_ODER_SKIP(p);
    const fs::path h = p.haupt();
    const fs::path b = p.backup();
    schreiben(h / "A001/gleich.mov", "main bytes");
    schreiben(b / "A001/gleich.mov", "other byte");  // same size, other contents
    schreiben(h / "A001/kurz.mov", "main is longer");
    schreiben(b / "A001/kurz.mov", "short");
    alles_alt(h);

    Mitschnitt m;
    ASSERT_TRUE(p.lauf());
    EXPECT_EQ(m->alles(), (std::vector<std::string>{
                              R"(event sync {"state":"running"})",
                              R"(companion {"laeuft":{}})",
                              "companion note Backup sync conflict / 1 file differs on a backup and was not overwritten",
                              "desktop Backup sync conflict / 1 file differs on a backup and was not overwritten",
                              R"(companion {"konflikt":{"_0":1}})",
                              R"(event sync {"conflicts":["Sicherung1: A001/kurz.mov"],"copied":0,"state":"conflict","waiting":0})",
                          }));
    EXPECT_EQ(lesen(b / "A001/gleich.mov"), "other byte");
    EXPECT_EQ(lesen(b / "A001/kurz.mov"), "short");

    // The same conflict again: still on the page, but the user was told.
    ASSERT_TRUE(p.lauf());
    EXPECT_EQ(m->letzter_sync()["state"], "conflict");
    EXPECT_EQ(m->desktop.size(), 1u);

    // A new one changes the set: told again, with the new count.
    schreiben(h / "A001/neu.mov", "new on main");
    schreiben(b / "A001/neu.mov", "x");
    alles_alt(h);
    ASSERT_TRUE(p.lauf());
    EXPECT_EQ(m->letzter_sync()["conflicts"],
              json::parse(R"(["Sicherung1: A001/kurz.mov","Sicherung1: A001/neu.mov"])"));
    ASSERT_EQ(m->desktop.size(), 2u);
    EXPECT_EQ(m->desktop[1].second, "2 files differ on a backup and were not overwritten");

    // Resolved by hand, then back: a conflict the user must hear of anew.
    fs::remove(b / "A001/kurz.mov");
    fs::remove(b / "A001/neu.mov");
    ASSERT_TRUE(p.lauf());
    EXPECT_EQ(m->letzter_sync(), json::parse(R"({"conflicts":[],"copied":2,"state":"ok","waiting":0})"));
    fs::remove(b / "A001/neu.mov");
    schreiben(b / "A001/neu.mov", "x");
    ASSERT_TRUE(p.lauf());
    EXPECT_EQ(m->desktop.size(), 3u);
    EXPECT_EQ(lesen(b / "A001/gleich.mov"), "other byte");
}

TEST(Sync, FailedCopyEndsThePassAndLeavesNoTemporaryFile) {
    struct Fall {
        std::string was;
        std::size_t backup_bytes;
        std::function<void(const fs::path&)> vor_pruefung;
        std::function<std::string(Platz&)> meldung;
    };
    const std::vector<Fall> faelle = {
        {"read-back differs", 16 << 20,
         [](const fs::path& temp) {
             std::string s = lesen(temp);
             s[100] ^= 1;
             schreiben(temp, s);
         },
         [](Platz& p) { return "Checksum mismatch: " + (p.backup() / "A001/clip.mov").native(); }},
        {"backup drive full", 256 << 10, nullptr,
         [](Platz& p) {
             return (p.backup() / "A001/.zib-sync-clip.mov").native() + ": No space left on device (os error 28)";
         }},
    };
    for (const auto& f : faelle) {
        Platz p(1, f.backup_bytes);
        PLATZ_ODER_SKIP(p);
        schreiben(p.haupt() / "A001/clip.mov", test::zufall(1 << 20, 7));
        schreiben(p.haupt() / "A001/zweit.mov", "second");
        alles_alt(p.haupt());
        p.haken.vor_pruefung = f.vor_pruefung;
        Mitschnitt m;
        ASSERT_TRUE(p.lauf()) << f.was;
        EXPECT_EQ(m->alles(), (std::vector<std::string>{
                                  R"(event sync {"state":"running"})",
                                  R"(companion {"laeuft":{}})",
                                  R"(companion {"ok":{}})",
                                  "event sync " + json{{"message", f.meldung(p)}, {"state", "error"}}.dump(),
                              }))
            << f.was;
        // Nothing half-done, and the pass stopped at the first failure.
        EXPECT_EQ(inhalt(p.backup()), (std::vector<std::string>{"A001"})) << f.was;
        EXPECT_TRUE(m->desktop.empty());
    }
}

// The read-back takes the card job's way to the medium: a byte changed on
// the disk behind the file system is found, and where zib cannot read past
// the system's cache the pass says so for that backup.
TEST(Sync, ReadBackComesFromTheDiskOrSaysItDidNot) {
    std::string uebersprungen;
    for (const auto& f : test::lese_faelle) {
        SCOPED_TRACE(f.typ);
        Testhaken haken;
        TempDir t;
        test::LoopVolume vol(t / "bild", t / "vol", f.art, 32 << 20);
        if (!vol.ok()) {
            uebersprungen += std::string(" ") + f.typ + ": " + vol.warum() + ";";
            continue;
        }
        schreiben(t / "haupt/A001/clip.mov", test::zufall(1 << 20, 8));
        alles_alt(t / "haupt");
        int bild = ::open((t / "bild").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(bild, 0);
        bool gekippt = false;
        if (f.kippen)
            haken.vor_pruefung = [&](const fs::path& temp) {
                ::sync();
                gekippt = test::byte_kippen(bild, temp).has_value();
            };
        Summen s;
        auto r = backup_durchgang(t / "haupt", vol.path() / "P", "B", std::chrono::seconds(60), s, haken);
        ::close(bild);
        if (!f.kippen) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(s.copied, 1u);
            ASSERT_EQ(s.ueber_cache.size(), 1u);
            EXPECT_EQ(s.ueber_cache[0],
                      std::make_pair(std::string("B"), std::string(f.typ) +
                                                           " file system, whose program may answer from a "
                                                           "cache zib cannot empty"));
            continue;
        }
        ASSERT_TRUE(gekippt) << "the copy's bytes were not found in the image";
        if (r) {
            ASSERT_EQ(s.ueber_cache.size(), 1u) << "a copy changed on its disk was called verified";
            EXPECT_TRUE(s.ueber_cache[0].second.starts_with(std::string(f.typ) + " file system"));
        } else {
            EXPECT_EQ(r.error(), "Checksum mismatch: " + (vol.path() / "P/A001/clip.mov").native());
        }
        if (f.art == test::Bildart::ext4) {
            EXPECT_FALSE(r) << "the kernel's file system must find the byte";
        }
    }
    if (!uebersprungen.empty()) std::fprintf(stderr, "skipped:%s\n", uebersprungen.c_str());
}

TEST(Sync, EarlierTemporaryFileIsReusedAndGone) {
    Platz p;
    PLATZ_ODER_SKIP(p);
    schreiben(p.haupt() / "A001/clip.mov", "fresh");
    alles_alt(p.haupt());
    schreiben(p.backup() / "A001/.zib-sync-clip.mov", "left over from a power cut, longer");
    Mitschnitt m;
    ASSERT_TRUE(p.lauf());
    EXPECT_EQ(inhalt(p.backup()), (std::vector<std::string>{"A001", "A001/clip.mov"}));
    EXPECT_EQ(lesen(p.backup() / "A001/clip.mov"), "fresh");
}

// zib ends (quit, no card running, so nobody is asked) while the sync
// copies a file: the end removes the copy's temporary file, as it removes
// every other one, and ends at once.
TEST(Sync, TheEndRemovesTheTemporaryFileOfACopyUnderWay) {
    Platz p;
    PLATZ_ODER_SKIP(p);
    schreiben(p.haupt() / "A001/clip.mov", test::zufall(1 << 20, 9));
    alles_alt(p.haupt());
    const pid_t kind = ::fork();
    if (kind == 0) {
        Testhaken haken;
        haken.vor_pruefung = [](const fs::path&) { platform::programm_beenden(0); };
        Summen summen;
        (void)backup_durchgang(p.haupt(), p.backup(), "B", std::chrono::seconds(60), summen, haken);
        ::_exit(3);
    }
    ASSERT_GT(kind, 0);
    int status = -1;
    ::waitpid(kind, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(inhalt(p.backup()), (std::vector<std::string>{"A001"}));
}

// A pass cut off by kill -9 or a power cut leaves its temporary file; the
// clip was renamed on the main drive since, so no pass copies it under that
// name again. The next pass over that backup removes the temporary file,
// and nothing else: not one another zib's pass is still writing (it holds
// it locked), not a user's file of a name like it.
TEST(Sync, WhatACutOffPassLeftIsRemovedByTheNextPassAndNothingElse) {
    Platz p;
    PLATZ_ODER_SKIP(p);
    schreiben(p.haupt() / "A001/clip.mov", test::zufall(1 << 20, 10));
    alles_alt(p.haupt());
    const pid_t kind = ::fork();
    if (kind == 0) {
        Testhaken haken;
        haken.vor_pruefung = [](const fs::path&) { ::kill(::getpid(), SIGKILL); };
        Summen summen;
        (void)backup_durchgang(p.haupt(), p.backup(), "B", std::chrono::seconds(60), summen, haken);
        ::_exit(3);
    }
    ASSERT_GT(kind, 0);
    int status = -1;
    ::waitpid(kind, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const fs::path rest = p.backup() / "A001/.zib-sync-clip.mov";
    ASSERT_TRUE(fs::is_regular_file(rest));
    fs::rename(p.haupt() / "A001/clip.mov", p.haupt() / "A001/clip_v2.mov");

    const fs::path b = p.backup() / "A001";
    const std::vector<std::string> fremde = {"zib-sync-clip.mov", ".zib-syncclip.mov", ".zib-sync-",
                                             ".Zib-sync-clip.mov", "clip.mov.zib-sync-"};
    for (const auto& n : fremde) schreiben(b / n, "kept");
    fs::create_directories(b / ".zib-sync-ordner");
    schreiben(b / "ziel.mov", "kept");
    fs::create_symlink(b / "ziel.mov", b / ".zib-sync-link.mov");
    schreiben(b / ".zib-sync-offen.mov", "written by another zib");
    auto offen = platform::exklusiv_sperren(b / ".zib-sync-offen.mov");
    ASSERT_TRUE(offen);

    Mitschnitt m;
    ASSERT_TRUE(p.lauf());
    EXPECT_FALSE(fs::exists(rest));
    EXPECT_EQ(lesen(b / "clip_v2.mov"), lesen(p.haupt() / "A001/clip_v2.mov"));
    for (const auto& n : fremde) EXPECT_EQ(lesen(b / n), "kept") << n;
    EXPECT_TRUE(fs::is_directory(b / ".zib-sync-ordner"));
    EXPECT_TRUE(fs::is_symlink(b / ".zib-sync-link.mov"));
    EXPECT_EQ(lesen(b / "ziel.mov"), "kept");
    EXPECT_EQ(lesen(b / ".zib-sync-offen.mov"), "written by another zib");
}

// A name may have 255 bytes; the prefix of the temporary file must not make
// it longer than that.
TEST(Sync, NamesAsLongAsAllowedAreCopiedToo) {
    const std::string lang(251, 'L');
    const std::string a = lang + ".mov", b = lang + ".wav";
    // Cut anywhere but where a character starts, it would not be UTF-8.
    std::string umlaut(221, 'x');
    for (int i = 0; i < 16; ++i) umlaut += "\xC3\xA4";
    umlaut += ".m";
    ASSERT_EQ(umlaut.size(), 255u);
    for (const auto& name : {a, b, umlaut}) {
        const auto t = temp_pfad(fs::path("/x") / name).filename().native();
        EXPECT_LE(t.size(), 255u);
        EXPECT_TRUE(t.starts_with(".zib-sync-"));
        EXPECT_TRUE(platform::valid_utf8(t)) << t;
    }
    EXPECT_NE(temp_pfad(fs::path("/x") / a), temp_pfad(fs::path("/x") / b));
    EXPECT_EQ(temp_pfad("/x/clip.mov"), fs::path("/x/.zib-sync-clip.mov"));
    // Shortened as every name zib makes.
    EXPECT_EQ(temp_pfad(fs::path("/x") / a), fs::path("/x") / (".zib-sync-" + ordner::kuerzen(a, 10)));

    Platz p;
    PLATZ_ODER_SKIP(p);
    for (const auto& name : {a, b, umlaut}) schreiben(p.haupt() / "A001" / name, name);
    alles_alt(p.haupt());
    Mitschnitt m;
    ASSERT_TRUE(p.lauf());
    EXPECT_EQ(m->letzter_sync()["copied"], 3) << m->letzter_sync().dump();
    for (const auto& name : {a, b, umlaut}) EXPECT_EQ(lesen(p.backup() / "A001" / name), name);
    EXPECT_EQ(inhalt(p.backup()).size(), 4u);
}

TEST(Sync, NameTakenBeforeTheRenameIsAConflict) {
    Platz p;
    PLATZ_ODER_SKIP(p);
    schreiben(p.haupt() / "A001/clip.mov", "from the main drive");
    schreiben(p.haupt() / "A001/zweit.mov", "second");
    alles_alt(p.haupt());
    p.haken.vor_umbenennen = [](const fs::path& ziel) {
        if (ziel.filename() == "clip.mov") schreiben(ziel, "someone else's");
    };
    Mitschnitt m;
    ASSERT_TRUE(p.lauf());
    EXPECT_EQ(m->letzter_sync(),
              json::parse(R"({"conflicts":["Sicherung1: A001/clip.mov"],"copied":1,"state":"conflict","waiting":0})"));
    EXPECT_EQ(lesen(p.backup() / "A001/clip.mov"), "someone else's");
    EXPECT_EQ(inhalt(p.backup()), (std::vector<std::string>{"A001", "A001/clip.mov", "A001/zweit.mov"}));
    ASSERT_EQ(m->desktop.size(), 1u);
    EXPECT_EQ(m->desktop[0].first, "Backup sync conflict");
}

TEST(Sync, TwoBackupsAreBothFilled) {
    Platz p(2);
    PLATZ_ODER_SKIP(p);
    schreiben(p.haupt() / "A001/clip.mov", std::string(1000, 'c'));
    schreiben(p.haupt() / "A001/anders.mov", "main");
    alles_alt(p.haupt());
    schreiben(p.haupt() / "A001/jung.mov", "young");
    schreiben(p.backup(1) / "A001/anders.mov", "backup one");
    schreiben(p.backup(2) / "A001/anders.mov", "backup two");
    Mitschnitt m;
    ASSERT_TRUE(p.lauf());
    EXPECT_EQ(m->alles()[2], R"(event notice {"message":"Backup sync: 2 files · 2.0 KB copied and verified"})");
    EXPECT_EQ(m->letzter_sync(), json::parse(R"({"conflicts":["Sicherung1: A001/anders.mov","Sicherung2: A001/anders.mov"],
                                               "copied":2,"state":"conflict","waiting":1})"));
    for (std::size_t i : {1, 2}) EXPECT_EQ(lesen(p.backup(i) / "A001/clip.mov"), std::string(1000, 'c')) << i;
}

TEST(Sync, CardHistoriesOnBothSidesStayApart) {
    Platz p;
    PLATZ_ODER_SKIP(p);
    const fs::path karte = p.haupt() / "Anna/Anna_Card 001";
    schreiben(karte / "clip.mov", "clip");
    mhl::Eintrag e;
    e.path = "clip.mov";
    e.size = 4;
    e.xxh3 = offload::hash_gezaehlt(karte / "clip.mov", {})->xxh3;
    const auto datum = std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::seconds(1'760'000'000));
    ASSERT_TRUE(mhl::erste_generation(karte, {e}, datum, "host", "1.0"));
    alles_alt(p.haupt());

    Mitschnitt m;
    // A card folder only the main drive has arrives with its history.
    ASSERT_TRUE(p.lauf());
    EXPECT_EQ(m->letzter_sync()["copied"], 3);
    const fs::path bkarte = p.backup() / "Anna/Anna_Card 001";
    ASSERT_EQ(mhl::generationen(bkarte).size(), 1u);
    const std::string kette = lesen(bkarte / "ascmhl/ascmhl_chain.xml");

    // A drive check adds a generation on the main drive only.
    ASSERT_TRUE(mhl::verifiziert_anhaengen(karte, {e}, datum + std::chrono::hours(1), "host", "1.0"));
    alles_alt(p.haupt());
    ASSERT_NE(lesen(karte / "ascmhl/ascmhl_chain.xml").size(), kette.size());
    ASSERT_TRUE(p.lauf());
    EXPECT_EQ(m->letzter_sync(), json::parse(R"({"conflicts":[],"copied":0,"state":"ok","waiting":0})"));
    EXPECT_EQ(mhl::generationen(bkarte).size(), 1u);
    EXPECT_EQ(lesen(bkarte / "ascmhl/ascmhl_chain.xml"), kette);
    EXPECT_TRUE(m->desktop.empty());

    // Media files of the card folder are still kept in step.
    schreiben(karte / "nachtrag.mov", "late");
    alles_alt(p.haupt());
    ASSERT_TRUE(p.lauf());
    EXPECT_EQ(lesen(bkarte / "nachtrag.mov"), "late");

    // A backup whose copy of the history was cut off before the chain came
    // gets the chain in the next pass instead of keeping an unlisted one.
    fs::remove(bkarte / "ascmhl/ascmhl_chain.xml");
    ASSERT_TRUE(p.lauf());
    EXPECT_EQ(lesen(bkarte / "ascmhl/ascmhl_chain.xml"), lesen(karte / "ascmhl/ascmhl_chain.xml"));
}

// A card folder whose history lists hidden files (as a copy of a card that
// carried its own history does) is complete on the backup only with them;
// hidden files nobody listed and zib's own temporary files stay behind.
TEST(Sync, HiddenFilesACardsHistoryListsAreCopied) {
    Platz p;
    PLATZ_ODER_SKIP(p);
    TempDir t;
    schreiben(t / "karte/CLIP/a.mov", test::zufall(5000, 3));
    schreiben(t / "karte/.sidecar", "listed");
    schreiben(t / "karte/.meta/info.bin", "listed too");
    const fs::path karte = p.haupt() / "Anna/A001";
    auto r = offload::offload_intern(t / "karte", karte, {}, {},
                                     {.dazu = {fs::path(".sidecar"), fs::path(".meta/info.bin")}});
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->entries.size(), 3u);
    ASSERT_TRUE(mhl::erste_generation(karte, r->entries, mhl::Zeit(std::chrono::seconds(1700000000)), "Studio",
                                      "0.57.0"));
    schreiben(karte / ".DS_Store", "not listed");
    schreiben(karte / ".zib-sync-a.mov", "a sync's leftover");
    schreiben(karte / ".zib-12-0.tmp", "a save's leftover");
    alles_alt(p.haupt());

    Mitschnitt m;
    ASSERT_TRUE(p.lauf());
    const fs::path kopie = p.backup() / "Anna/A001";
    EXPECT_EQ(lesen(kopie / ".sidecar"), "listed");
    EXPECT_EQ(lesen(kopie / ".meta/info.bin"), "listed too");
    EXPECT_FALSE(fs::exists(kopie / ".DS_Store"));
    EXPECT_FALSE(fs::exists(kopie / ".zib-12-0.tmp"));
    EXPECT_FALSE(fs::exists(kopie / ".zib-sync-a.mov"));

    // The backup's card folder now passes a check against its history.
    auto app = std::make_shared<App>(p.app->datenordner, config::Config{}, detect::Registry{}, log::Log{});
    auto erg = pruefen::laufwerk_pruefen(*app, p.backup(), "0.57.0");
    ASSERT_EQ(erg.karten.size(), 1u);
    EXPECT_TRUE(erg.karten[0].fehlend.empty()) << erg.karten[0].fehlend.front();
    EXPECT_EQ(erg.karten[0].ok, 3u);
}

// A folder of the main drive zib may not read ends the pass, said in words
// for the footer's tooltip, never in the system's.
TEST(Sync, AFolderZibMayNotReadIsSaidInWords) {
    Platz p;
    PLATZ_ODER_SKIP(p);
    schreiben(p.haupt() / "A001/clip.mov", "bytes");
    schreiben(p.haupt() / "Stills/a.jpg", "jpg");
    alles_alt(p.haupt());
    fs::permissions(p.haupt() / "Stills", fs::perms::none);
    Mitschnitt m;
    bool lief_durch = false;
    const bool lief = test::ohne_root_rechte([&] { lief_durch = p.lauf(); });
    fs::permissions(p.haupt() / "Stills", fs::perms::owner_all);
    if (!lief) GTEST_SKIP() << "cannot give up the right to read every folder on this thread";
    ASSERT_TRUE(lief_durch);
    EXPECT_EQ(m->letzter_sync(),
              (json{{"message", "zib may not read " + (p.haupt() / "Stills").string()}, {"state", "error"}}));
}

TEST(Sync, MissingMainFolderIsAnEmptyPass) {
    Platz p;
    PLATZ_ODER_SKIP(p);
    fs::remove_all(p.haupt());
    Mitschnitt m;
    ASSERT_TRUE(p.lauf());
    EXPECT_EQ(m->letzter_sync(), json::parse(R"({"conflicts":[],"copied":0,"state":"ok","waiting":0})"));
    EXPECT_FALSE(fs::exists(p.backup()));
}

TEST(Sync, ThreadRunsPassesOnItsOwn) {
    Platz p;
    PLATZ_ODER_SKIP(p);
    schreiben(p.haupt() / "A001/clip.mov", "bytes");
    alles_alt(p.haupt());
    Mitschnitt m;
    auto a = m.teilen();
    starten(p.app, Takt{std::chrono::milliseconds(20), std::chrono::seconds(60)});

    const auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto fertige = [&] {
        std::size_t n = 0;
        for (const auto& s : a->syncs()) n += s["state"] == "ok";
        return n;
    };
    while (fertige() < 2 && std::chrono::steady_clock::now() < bis)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The thread lives on with the program; switching sync off quietens it.
    p.app->config.lock()->sync = false;
    ASSERT_GE(fertige(), 2u);
    EXPECT_EQ(lesen(p.backup() / "A001/clip.mov"), "bytes");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto zahl = a->syncs().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(a->syncs().size(), zahl);
}

// Rewrites one byte in the middle of a file, keeping its size.
void mitte_aendern(const fs::path& datei) {
    std::string bytes = lesen(datei);
    ASSERT_GT(bytes.size(), 2u);
    bytes[bytes.size() / 2] ^= 0x01;
    schreiben(datei, bytes);
}

// A card saved on both drives by its card job, and the backup's copy of its
// card folder without its history (as a refused card, or a copy made by
// hand, leaves it). The main drive's history goes there only where every
// file it lists is there and matches it: copied and read back in this pass,
// or read there now. A card folder the backup lacks arrives whole, with its
// history, and no file is read a second time for it.
TEST(Sync, ABackupCardFolderGetsTheHistoryOnlyWhereItsFilesMatchIt) {
    struct Fall {
        const char* was;
        std::function<void(const fs::path& b, const fs::path& a, const std::string& clip)> einrichten;
        bool historie;                        // the backup's card folder has it after the pass
        std::uint64_t kopiert, wartet;
        std::optional<std::size_t> gelesen;  // files the backup held, read to hold them to the history
        std::string konflikt;                // after "B0: "
    };
    const std::string clip = "PRIVATE/CLIP/A045C002.MP4";
    // The certificate and checksum lists beside a card folder vouch for its
    // files as its history does, and go with it.
    const auto ohne_daneben = [](const fs::path& b) {
        for (const auto& d : zertifikat::dateien_daneben(b, {Algo::md5, Algo::sha1, Algo::xxh64})) fs::remove(d);
    };
    const Fall faelle[] = {
        {"the backup lacks the card folder and what lies beside it",
         [&](const fs::path& b, const fs::path&, const std::string&) {
             fs::remove_all(b);
             ohne_daneben(b);
         },
         true, 9, 0, 0, ""},
        {"the backup's files match, its history is gone",
         [](const fs::path& b, const fs::path&, const std::string&) { fs::remove_all(b / "ascmhl"); }, true, 2, 0, 3,
         ""},
        {"a file of the backup has other bytes at its size, its history and lists are gone",
         [&](const fs::path& b, const fs::path&, const std::string& c) {
             fs::remove_all(b / "ascmhl");
             ohne_daneben(b);
             mitte_aendern(b / c);
         },
         false, 0, 0, std::nullopt,
         "Anna/Anna_Card 01 – its history was not copied, as " + clip + " there does not match it"},
        {"a file the backup lacks is still young on the main drive",
         [](const fs::path& b, const fs::path& a, const std::string& c) {
             fs::remove_all(b / "ascmhl");
             fs::remove(b / c);
             alter_setzen(a / c, 0);
         },
         false, 0, 3, 0, ""},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        Set s(1);
        if (!s.warum().empty()) GTEST_SKIP() << s.warum();
        auto card = s.karte("A045");
        s.bediener(card, "Anna");
        s.laufen(card);
        ASSERT_EQ(s.aufnahme.letzte_karte()["state"], "done") << s.aufnahme.letzte_karte().dump();
        s.app->config.lock()->sync = true;
        const fs::path ka = s.t / "A" / karten_wurzel / "Anna_Card 01";
        const fs::path kb = s.t / "B0" / karten_wurzel / "Anna_Card 01";
        alles_alt(s.t / "A");
        f.einrichten(kb, ka, clip);

        Gedaechtnis gedaechtnis;
        Testhaken haken;
        std::vector<fs::path> gelesen;
        haken.vor_vergleich = [&](const fs::path& d) { gelesen.push_back(d); };
        Mitschnitt m;
        ASSERT_TRUE(durchgang(*s.app, gedaechtnis, std::chrono::seconds(60), haken));
        const json ende = m->letzter_sync();
        EXPECT_EQ(ende["copied"], f.kopiert) << ende.dump();
        EXPECT_EQ(ende["waiting"], f.wartet) << ende.dump();
        if (f.gelesen) {
            EXPECT_EQ(gelesen.size(), *f.gelesen);
        }
        EXPECT_EQ(fs::exists(kb / "ascmhl"), f.historie);
        if (!f.konflikt.empty()) {
            EXPECT_EQ(ende["conflicts"], json::array({"B0: " + f.konflikt})) << ende.dump();
            EXPECT_EQ(ende["state"], "conflict");
            EXPECT_EQ(m->desktop, (std::vector<std::pair<std::string, std::string>>{
                                      {"Backup sync conflict",
                                       "1 card folder on a backup doesn't match its history on the main drive, "
                                       "which was not copied there"}}));
            // Nothing of the card folder was written over, and nothing
            // vouches for it there.
            EXPECT_NE(lesen(kb / clip), lesen(ka / clip));
            for (const auto& d : zertifikat::dateien_daneben(kb, {Algo::md5, Algo::sha1, Algo::xxh64}))
                EXPECT_FALSE(fs::exists(d)) << d;
            continue;
        }
        EXPECT_EQ(ende["conflicts"], json::array()) << ende.dump();
        if (!f.historie) {
            // The file comes once it is old enough, and the history with it,
            // held to the files the backup held before.
            alter_setzen(ka / clip, 3600);
            gelesen.clear();
            ASSERT_TRUE(durchgang(*s.app, gedaechtnis, std::chrono::seconds(60), haken));
            EXPECT_EQ(m->letzter_sync(),
                      json::parse(R"({"conflicts":[],"copied":3,"state":"ok","waiting":0})"));
            EXPECT_EQ(gelesen.size(), 2u);
        }
        // The backup's card folder now passes the drive check against the
        // history it got.
        for (const auto& datei : offload::card_files(ka)) {
            const auto rel = *offload::unter(datei, ka);
            EXPECT_EQ(lesen(kb / rel), lesen(datei)) << rel;
        }
        auto erg = pruefen::laufwerk_pruefen(*s.app, s.t / "B0" / "Feature", "0.57.0");
        ASSERT_EQ(erg.karten.size(), 1u);
        EXPECT_FALSE(pruefen::mit_problemen(erg.karten[0])) << pruefen::karte_json(erg.karten[0]).dump();
        EXPECT_EQ(erg.karten[0].ok, 3u);
    }
}

// A backup drive unmounted during a pass: nothing is made under its empty
// mount point, neither a folder nor a file, and the pass ends saying the
// drive is not connected. Mounted again at its place, the drive is
// there again and the next pass brings it up to date.
TEST(Sync, ABackupDriveUnmountedDuringAPassIsNotWrittenTo) {
    struct Fall {
        const char* was;
        bool beim_anlegen;  // unmounted once a file's folder is there, before the file is made
        std::vector<std::string> darunter;  // what the mount point holds on the system disk
    };
    const Fall faelle[] = {
        {"before a card folder is made", false, {}},
        {"as a file is made, its folders left on the system disk by an earlier fault", true,
         {PROD, PROD + "/A001"}},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        TempDir t;
        test::Tmpfs haupt(t / "A", 16 << 20);
        if (!haupt.ok()) GTEST_SKIP() << haupt.why();
        const fs::path punkt = t / "B";
        for (const auto& d : f.darunter) fs::create_directories(punkt / d);
        test::LoopVolume vol(t / "b.img", punkt, "8d1c4a52-5b7e-4c1f-9a3e-2f6b0d7c9e41");
        if (!vol.ok()) GTEST_SKIP() << vol.warum();
        config::Config c;
        c.production = PROD;
        c.dest_a = haupt.path();
        c.backups = {punkt};
        c.sync = true;
        // The identity zib records when the drive is picked.
        auto kennung = laufwerk::kennung(punkt);
        ASSERT_TRUE(kennung);
        c.kennungen[platform::display(punkt)] = *kennung;
        auto app = std::make_shared<App>(t / "daten", c, detect::Registry{}, log::Log{});
        ASSERT_EQ(app->config.lock()->validate(), std::nullopt);
        for (const char* d : {"A001", "A002", "A003"}) schreiben(haupt.path() / PROD / d / "clip.mov", test::zufall(5000, 1));
        alles_alt(haupt.path());

        bool weg = false;
        const auto abhaengen = [&] {
            if (weg) return;
            ASSERT_EQ(::umount2(punkt.c_str(), MNT_DETACH), 0) << std::strerror(errno);
            weg = true;
        };
        Testhaken haken;
        if (f.beim_anlegen)
            haken.vor_anlegen = [&](const fs::path&) { abhaengen(); };
        else
            haken.vor_kopie = [&](const fs::path& ziel) {
                if (ziel.parent_path().filename() == "A002") abhaengen();
            };
        Gedaechtnis gedaechtnis;
        Mitschnitt m;
        ASSERT_TRUE(durchgang(*app, gedaechtnis, std::chrono::seconds(60), haken));
        ASSERT_TRUE(weg);
        EXPECT_EQ(m->letzter_sync(),
                  (json{{"message", "B is not connected – the backup sync wrote nothing more there"},
                        {"state", "error"}}));
        EXPECT_EQ(inhalt(punkt), f.darunter);
        EXPECT_TRUE(m->desktop.empty());

        // While it is away no pass runs.
        EXPECT_FALSE(durchgang(*app, gedaechtnis, std::chrono::seconds(60), {}));
        EXPECT_EQ(inhalt(punkt), f.darunter);

        // Mounted again at its place: there again, and filled.
        ASSERT_EQ(::mount(vol.geraet().c_str(), punkt.c_str(), "ext4", 0, nullptr), 0) << std::strerror(errno);
        ASSERT_TRUE(durchgang(*app, gedaechtnis, std::chrono::seconds(60), {}));
        EXPECT_EQ(m->letzter_sync()["state"], "ok") << m->letzter_sync().dump();
        for (const char* d : {"A001", "A002", "A003"})
            EXPECT_EQ(lesen(punkt / PROD / d / "clip.mov"), lesen(haupt.path() / PROD / d / "clip.mov")) << d;
        ASSERT_EQ(::umount(punkt.c_str()), 0) << std::strerror(errno);
        EXPECT_EQ(inhalt(punkt), f.darunter);
        ASSERT_EQ(::mount(vol.geraet().c_str(), punkt.c_str(), "ext4", 0, nullptr), 0) << std::strerror(errno);
    }
}

}  // namespace
}  // namespace zib::sync
