// A production of tmpfs drives and camera cards for the card job's tests on
// the whole road, shared by the files that test it.
#pragma once

#include "pipeline/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fmt/format.h>
#include <future>
#include <map>
#include <tuple>
#include <mutex>
#include <set>
#include <thread>

#include "aufnahme.h"
#include "beim_oeffnen.h"
#include "hilfen.h"
#include "loopvolume.h"
#include "tmpfs.h"
#include "offload/hashwerk.h"
#include "offload/historie.h"
#include "offload/mhl.h"
#include "offload/offload.h"
#include "pipeline/detect.h"
#include "pipeline/kameras.h"
#include "pipeline/pruefung.h"
#include "pipeline/sync.h"
#include "pipeline/zertifikat.h"
#include "platform/ausgang.h"
#include "platform/process.h"
#include "platform/sicher.h"
#include "reports/bericht.h"
#include "reports/export.h"
#include "shell/befehle.h"
#include "shell/karten_befehle.h"
#include "state/melden.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using pruefsumme::Algo;
using test::TempDir;

const fs::path formats = fs::path(ZIB_SOURCE_DIR) / ".." / "shared" / "formats" / "ascmhl";

// Where Anna's card folders go on each drive.
const fs::path karten_wurzel = "Feature/Anna";

// A production with a main drive and two backups, all plain folders, and a
// camera card whose operator is known.
struct Set {
    TempDir t;
    fs::path daten = t / "daten";
    std::shared_ptr<App> app;
    test::Aufnahme aufnahme;

    // Every drive a volume of its own: copies must never share a disk.
    std::vector<std::unique_ptr<test::Tmpfs>> laufwerke;

    explicit Set(std::size_t backups = 2) {
        fs::create_directories(daten);
        config::Config c;
        c.production = "Feature";
        c.dest_a = t / "A";
        for (std::size_t i = 0; i < backups; ++i) c.backups.push_back(t / ("B" + std::to_string(i)));
        laufwerke.push_back(std::make_unique<test::Tmpfs>(c.dest_a, 256 << 20));
        for (auto& b : c.backups) laufwerke.push_back(std::make_unique<test::Tmpfs>(b, 256 << 20));
        c.pruefsummen = {Algo::md5, Algo::sha1, Algo::xxh64};
        c.notifications = true;
        fs::create_directories(c.dest_a);
        for (auto& b : c.backups) fs::create_directories(b);
        app = std::make_shared<App>(daten, c, detect::Registry{}, log::Log{});
        *app->projekt_offen.lock() = true;
        *app->bestaetigt.lock() = true;
    }

    std::string warum() const {
        for (auto& l : laufwerke)
            if (!l->ok()) return l->why();
        return "";
    }

    fs::path karte(const std::string& name, int n = 3, std::size_t groesse = 100000) {
        fs::path k = t / name;
        for (int i = 1; i <= n; ++i)
            test::schreiben(k / fmt::format("PRIVATE/CLIP/{}C{:03}.MP4", name, i),
                            test::zufall(groesse + i, static_cast<unsigned>(i * 31 + name.size())));
        return k;
    }
    void bediener(const fs::path& karte, const std::string& name) {
        auto d = detect::identify_device(karte);
        app->registry.lock()->operators[d.kennung] = name;
    }
    void laufen(const fs::path& quelle, std::optional<quelle::Art> art = std::nullopt,
                const KartenjobOptionen& optionen = {}) {
        app->belegt.lock()->insert(quelle);
        process_ablauf(*app, quelle, art, optionen);
    }
    bool belegt(const fs::path& q) { return app->belegt.lock()->contains(q); }
    std::vector<log::Entry> eintraege() { return app->log.lock()->entries; }

    // The card's job in a program of its own, started from the saved state
    // files, killed before its writers' nth chunk; the wait status.
    int absturz(const fs::path& card, int chunk) {
        return absturz(card, [chunk](KartenjobOptionen& optionen) {
            auto chunks = std::make_shared<std::atomic<int>>(0);
            optionen.haken.im_writer = [chunks, chunk] {
                if (++*chunks == chunk) ::kill(::getpid(), SIGKILL);
            };
        });
    }
    // The same, killed where `toeten` sets the job's hooks to kill it.
    int absturz(const fs::path& card, const std::function<void(KartenjobOptionen&)>& toeten) {
        KartenjobOptionen optionen;
        toeten(optionen);
        return im_eigenen_programm(card, optionen);
    }
    // The same, killed the moment it opens a file `falle` is set for.
    int absturz(const fs::path& card, test::BeimOeffnen& falle) {
        return im_eigenen_programm(card, {}, [&](int pid) { falle.beobachte(pid); });
    }
    int im_eigenen_programm(const fs::path& card, const KartenjobOptionen& optionen,
                            const std::function<void(int)>& gestartet = {}) {
        app->registry.lock()->save(daten / "registry.json");
        app->config.lock()->save(daten / "config.json");
        // The job begins once the test knows the program.
        int los[2];
        if (::pipe2(los, O_CLOEXEC) != 0) return -1;
        pid_t kind = ::fork();
        if (kind == 0) {
            char c;
            ::close(los[1]);
            while (::read(los[0], &c, 1) < 0 && errno == EINTR) {
            }
            platform::ereignis_senke_setzen({});
            platform::mitteilung_senke_setzen([](const std::string&, const std::string&) {});
            auto kind_app = app_bauen(daten);
            if (!kind_app) ::_exit(3);
            *(*kind_app)->projekt_offen.lock() = true;
            *(*kind_app)->bestaetigt.lock() = true;
            (*kind_app)->belegt.lock()->insert(card);
            process_ablauf(**kind_app, card, std::nullopt, optionen);
            ::_exit(0);
        }
        if (kind > 0 && gestartet) gestartet(kind);
        ::close(los[0]);
        ::close(los[1]);
        int status = -1;
        if (kind > 0) ::waitpid(kind, &status, 0);
        return status;
    }
};

// What the proof's files and a card folder's copies are at one moment: each
// file's bytes, inode and modification time.
[[maybe_unused]] std::map<std::string, std::tuple<std::string, ino_t, std::int64_t>> stand(const fs::path& root) {
    std::map<std::string, std::tuple<std::string, ino_t, std::int64_t>> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file()) continue;
        struct stat sb {};
        ::stat(it->path().c_str(), &sb);
        out[fs::relative(it->path(), root).native()] = {test::lesen(it->path()), sb.st_ino,
                                                         sb.st_mtim.tv_sec * 1000000000LL + sb.st_mtim.tv_nsec};
    }
    return out;
}

[[maybe_unused]] bool xmllint(const fs::path& xsd, const fs::path& datei) {
    auto r = platform::run({"xmllint", "--noout", "--schema", xsd.native(), datei.native()});
    return r && r->ok();
}

// The project's drives as a person has them: ext4 drives, each mounted at a
// folder of its own and remembered by its identity, the images on two disks
// so that the settings take them for two disks.
struct Laufwerksset {
    TempDir t;
    test::Tmpfs bilder{t / "bilder", 40 << 20};
    std::unique_ptr<test::LoopVolume> vol_a, vol_b;
    std::shared_ptr<App> app;
    test::Aufnahme aufnahme;
    std::string warum;
    fs::path a = t / "A", b = t / "B0";

    // Each test file's drives have identities of their own, so that tests
    // run side by side never see two drives of one identity.
    explicit Laufwerksset(const std::string& kennung_a = "2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e",
                          const std::string& kennung_b = "8f9a0b1c-2d3e-4f5a-8b6c-7d8e9f0a1b2c") {
        if (!bilder.ok()) {
            warum = bilder.why();
            return;
        }
        vol_a = std::make_unique<test::LoopVolume>(t / "a.img", a, test::Bildart::ext4, 32 << 20,
                                                   kennung_a);
        vol_b = std::make_unique<test::LoopVolume>(bilder.path() / "b.img", b, test::Bildart::ext4, 32 << 20,
                                                   kennung_b);
        if (!vol_a->ok() || !vol_b->ok()) {
            warum = vol_a->ok() ? vol_b->warum() : vol_a->warum();
            return;
        }
        config::Config c;
        c.production = "Feature";
        c.dest_a = a;
        c.backups = {b};
        c.pruefsummen = {Algo::md5};
        c.notifications = true;
        // Picked: the drives' identities are remembered.
        c.kennungen_merken(true, config::Laufwerke::echt().kennung);
        if (c.kennungen.size() != 2) warum = "the drives' identities cannot be read here";
        fs::create_directories(t / "daten");
        app = std::make_shared<App>(t / "daten", c, detect::Registry{}, log::Log{});
        *app->projekt_offen.lock() = true;
        *app->bestaetigt.lock() = true;
    }

    fs::path karte(const std::string& name) {
        const fs::path k = t / name;
        for (int i = 1; i <= 3; ++i)
            test::schreiben(k / fmt::format("PRIVATE/CLIP/{}C{:03}.MP4", name, i),
                            test::zufall(20000 + i, static_cast<unsigned>(i * 7 + name.size())));
        app->registry.lock()->operators[detect::identify_device(k).kennung] = "Anna";
        return k;
    }
    void laufen(const fs::path& quelle, const KartenjobOptionen& optionen = {}) {
        app->belegt.lock()->insert(quelle);
        process_ablauf(*app, quelle, std::nullopt, optionen);
    }
    // The backup unplugged: unmounted, its mount point left as an empty
    // folder on the system's disk.
    bool abziehen(int flags = 0) { return ::umount2(b.c_str(), flags) == 0; }
    bool einstecken() { return ::mount(vol_b->geraet().c_str(), b.c_str(), "ext4", 0, nullptr) == 0; }
    std::size_t eintraege() { return app->log.lock()->entries.size(); }
};

}  // namespace
}  // namespace zib
