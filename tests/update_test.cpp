// The updater against a real HTTPS server on 127.0.0.1, with archives made
// by Python's tarfile module and signed by Debian's minisign: neither is
// zib's own code, so what zib accepts and refuses is checked against what
// independent tools made.
#include "services/update.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include "buero.h"
#include "hilfen.h"
#include "https_testserver.h"
#include "platform/process.h"
#include "services/update_signatur.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::HttpsAntwort;
using test::HttpsTestserver;
using test::TempDir;

// Runs a tool with `eingabe` on its standard input and hands back its standard output. A tool that
// cannot start and one that ends badly or exceeds the 60 seconds both throw, with the tool's own
// output in the message where there is some. The helpers below therefore need no checks of their
// own: a failed step ends the test instead of leaving it to work with half-made files.
std::string laufen(const std::vector<std::string>& argv, const std::string& eingabe = "") {
    platform::RunOptions o;
    o.timeout = std::chrono::seconds(60);
    o.input = eingabe;
    auto r = platform::run(argv, o);
    if (!r) throw std::runtime_error(argv.front() + " cannot run: " + r.error());
    if (!r->ok()) throw std::runtime_error(argv.front() + " failed: " + r->err + r->out);
    return r->out;
}

// Holds paths, not key material: signing reads the secret key from `geheim` each time, so the
// folder has to exist as long as the pair is used. `zeile` is a copy of the text and is what the
// updater gets as its trusted key.
struct Schluesselpaar {
    fs::path oeffentlich, geheim;
    std::string zeile;  // the public key file's key line

    static Schluesselpaar machen(const fs::path& ordner) {
        fs::create_directories(ordner);
        Schluesselpaar k{ordner / "zib.pub", ordner / "zib.key", {}};
        // -W makes a secret key without a password; otherwise minisign would ask for one here and
        // again at every signature. -f lets it overwrite key files that are already there.
        laufen({"minisign", "-G", "-W", "-f", "-p", k.oeffentlich, "-s", k.geheim});
        std::istringstream pub(test::lesen(k.oeffentlich));
        std::getline(pub, k.zeile);  // untrusted comment
        std::getline(pub, k.zeile);
        return k;
    }
};

// minisign's signature of `datei`: pre-hashed (its default) or, with `alt`,
// the older form over the file itself.
std::string signieren(const Schluesselpaar& k, const fs::path& datei, bool alt,
                      const std::string& kommentar = "zib release") {
    // The signature goes to a fixed name beside the file, so signing the same file again
    // overwrites it. Callers keep the returned text, which is why one file can be signed in turn
    // by two keys and in both forms. `kommentar` becomes the trusted comment, which the signature
    // covers too.
    const fs::path sig = datei.string() + ".minisig";
    std::vector<std::string> argv{"minisign", "-S", "-s", k.geheim, "-m", datei, "-x", sig, "-t", kommentar};
    if (alt) argv.push_back("-l");
    laufen(argv);
    return test::lesen(sig);
}

// One archive member as tar_archiv.py receives it. The defaults make name, type and data enough
// for a plain 0644 file; `ziel` matters for links. Nothing is checked here, so that hostile names
// and types reach the archive as given.
struct Eintrag {
    std::string name;
    std::string typ = "file";
    std::string daten;
    unsigned modus = 0644;
    std::string ziel;
};

// The entries travel as a JSON array on the script's standard input, the output path and the
// compression as arguments. `daten` and `name` become JSON strings, so they have to be valid
// UTF-8: dump() throws on anything else.
void archiv_machen(const fs::path& aus, const std::vector<Eintrag>& eintraege, const std::string& kompression) {
    json j = json::array();
    for (const auto& e : eintraege)
        j.push_back({{"name", e.name}, {"type", e.typ}, {"data", e.daten}, {"mode", e.modus}, {"target", e.ziel}});
    laufen({"/usr/bin/python3", ZIB_SOURCE_DIR "/tests/helfer/tar_archiv.py", aus, kompression}, j.dump());
}

// A complete release as tar entries. Two modes differ on purpose from what must end up on disk:
// 0775 on exiftool has to become 0755, and 0600 on libx.so.1 has to become 0644, as
// `neu_installiert` lists them. A change to an entry here needs the same change there.
std::vector<Eintrag> release(const std::string& version, const std::string& programm = "the new program") {
    return {
        {"./", "dir", "", 0755},
        {"./zib", "file", programm, 0755},
        {"./VERSION", "file", version + "\n"},
        {"./resources/exiftool/exiftool", "file", "#!/usr/bin/perl\n", 0775},
        {"./resources/lib/libx.so.1", "file", "library", 0600},
        {"./resources/lib/libx.so", "symlink", "", 0777, "libx.so.1"},
    };
}

// Everything below a folder, links not followed: kind, permission bits and
// bytes or link target per relative path.
std::map<std::string, std::string> baum(const fs::path& wurzel) {
    // The map leaves out `wurzel` itself, so its own permissions need a separate check. Two maps
    // are equal when the same paths exist with the same kind, mode and content; a file left over
    // counts as a difference just as a missing one does. Times and owners are not compared.
    std::map<std::string, std::string> b;
    for (auto it = fs::recursive_directory_iterator(wurzel); it != fs::recursive_directory_iterator(); ++it) {
        struct stat sb;
        // lstat describes the link itself. With stat, a link would show up as its target, and a
        // dangling one would fail.
        if (::lstat(it->path().c_str(), &sb) != 0) throw std::runtime_error("lstat failed");
        const std::string rel = it->path().lexically_relative(wurzel).string();
        char modus[8];
        // The mask keeps setuid, setgid and sticky beside the nine permission bits, so a mode such
        // as 04755 would not pass for 0755. Four octal digits and the end mark fit into the eight
        // bytes.
        std::snprintf(modus, sizeof modus, "%04o", sb.st_mode & 07777);
        // A link is recorded by its target text alone, without a mode, since Linux does not use a
        // link's permission bits.
        if (S_ISLNK(sb.st_mode))
            b[rel] = "link " + fs::read_symlink(it->path()).string();
        else if (S_ISDIR(sb.st_mode))
            b[rel] = std::string("dir ") + modus;
        else
            b[rel] = std::string("file ") + modus + " " + test::lesen(it->path());
    }
    return b;
}

// What baum() must give after release("0.58.0") is installed over the folder that Aufbau builds.
// The comparison is exact, so the "old exiftool" text must be gone and no file of the old version
// may remain beside the new ones.
const std::map<std::string, std::string> neu_installiert = {
    {"zib", "file 0755 the new program"},
    {"VERSION", "file 0644 0.58.0\n"},
    {"resources", "dir 0755"},
    {"resources/exiftool", "dir 0755"},
    {"resources/exiftool/exiftool", "file 0755 #!/usr/bin/perl\n"},
    {"resources/lib", "dir 0755"},
    {"resources/lib/libx.so.1", "file 0644 library"},
    {"resources/lib/libx.so", "link libx.so.1"},
};

const std::string archivpfad = "/dl/zib-0.58.0-linux.tar.gz";

// How an offer is served.
struct Art {
    // The designated initialisers in the tests have to follow the order of these members. With
    // none given, the offer is a valid one: gzip, pre-hashed and signed by the trusted key.
    bool alt = false;
    std::string kompression = "gz";
    // Not owned: the pair pointed to must outlive the call of anbieten().
    const Schluesselpaar* signierer = nullptr;  // the trusted key when null
    std::function<void(std::string&)> signatur;  // changes the signature text
    // Works on the bytes after the signature was made over the old ones, so any change here has to
    // surface as a signature that does not match.
    std::function<void(std::string&)> archiv;    // changes the archive after signing
    std::optional<std::string> notes = "Faster read-back";
};

// An installed zib 0.57.0 in a prefix of its own, the update server and the
// trusted key pair.
struct Aufbau {
    // Declared first because the key pair and the paths below are built from it, and members are
    // initialised in this order. They are destroyed in reverse, so the server is gone before the
    // folder with the files it serves is removed.
    TempDir t;
    HttpsTestserver server;
    Schluesselpaar schluessel = Schluesselpaar::machen(t / "schluessel");
    fs::path prefix = t / "prefix";
    fs::path ordner = prefix / "lib" / "zib";
    std::vector<fs::path> neustarts;

    // Lays out prefix/lib/zib with a program, a VERSION and one resource, and a command link in
    // prefix/bin. The link is relative and names the path, not the file behind it, so it leads to
    // the new program once the folder at that path has been exchanged.
    Aufbau() {
        test::schreiben(ordner / "zib", "the old program");
        fs::permissions(ordner / "zib", fs::perms(0755));
        test::schreiben(ordner / "VERSION", "0.57.0\n");
        test::schreiben(ordner / "resources" / "exiftool" / "exiftool", "old exiftool");
        fs::create_directories(prefix / "bin");
        fs::create_symlink("../lib/zib/zib", prefix / "bin" / "zib");
    }

    // Returned by value, so a test can blank or spoil the key in its copy without touching the
    // fixture.
    dienste::Adressen adressen() const {
        return {.host = server.url(), .update_schluessel = schluessel.zeile, .ca = server.ca()};
    }

    // A later call replaces the answer, which lets a test change the offer while the server keeps
    // running.
    void manifest(const json& m) { server.antwort("GET /update/latest.json", {.body = m.dump()}); }

    // Serves `inhalt` as the signed archive and a manifest that offers it as
    // `version`.
    void anbieten(const std::vector<Eintrag>& inhalt, const std::string& version, const Art& art = {}) {
        // The name follows from the compression: the default gives archiv.gz, which the test with
        // the delayed download names directly. Change both together.
        const fs::path datei = t / ("archiv." + art.kompression);
        archiv_machen(datei, inhalt, art.kompression);
        std::string sig = signieren(art.signierer ? *art.signierer : schluessel, datei, art.alt);
        if (art.signatur) art.signatur(sig);
        // The order matters: first sign, then alter. Altering before signing would give a valid
        // signature over the altered bytes, and the signature check would have nothing to refuse.
        if (art.archiv) {
            std::string bytes = test::lesen(datei);
            art.archiv(bytes);
            test::schreiben(datei, bytes);
        }
        server.antwort("GET " + archivpfad, {.body_datei = datei});
        json m = {{"version", version},
                  {"platforms", {{std::string(update::plattform), {{"url", server.url(archivpfad)}, {"signature", sig}}}}}};
        // Without notes the key is still sent, with the value null. Leaving the key out altogether
        // is tried separately in the manifest cases.
        m["notes"] = art.notes ? json(*art.notes) : json(nullptr);
        manifest(m);
    }

    // The two lambdas below capture `this`, so the Umgebung must not outlive its Aufbau. By
    // default no card is busy and the running version is 0.57.0, the same as the installed
    // VERSION; tests then replace single members.
    update::Umgebung umgebung(std::function<bool()> karte = [] { return false; }) {
        update::Umgebung u;
        u.laufend = "0.57.0";
        u.programm = [this]() -> std::expected<fs::path, platform::ProgrammFehler> { return ordner / "zib"; };
        u.karte_in_arbeit = std::move(karte);
        // Stands in for running the new program: it notes the path and returns an error text, so
        // control comes back to the test. A complete installation therefore ends with
        // text_naechster_start here as well, and `neustarts` is what tells a tried restart from
        // one that was held back.
        u.neu_starten = [this](const fs::path& p) {
            neustarts.push_back(p);
            return std::string("recorded by the test");
        };
        return u;
    }

    // The names beside the installed folder: nothing of an update stays.
    std::vector<std::string> neben() const {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(prefix / "lib")) v.push_back(e.path().filename());
        return v;
    }
};

// Feeds update_pruefen one manifest after another and compares the answer as JSON text, where
// "null" means that there is no update. Then come a failed request and the calls that must not
// reach the server.
TEST(Update, OffersOnlyAVersionNewerThanTheRunningOne) {
    Aufbau a;
    // The signature is just "s" and no archive is served: looking for an update needs the two
    // fields to be there but does not check the signature. That happens on installing.
    const json plattformen = {{std::string(update::plattform), {{"url", a.server.url(archivpfad)}, {"signature", "s"}}}};
    struct Fall {
        std::string was;
        std::string laufend;
        std::string manifest;
        std::expected<std::string, std::string> erwartet;  // the answer as JSON text
    };
    // Adds a valid platform entry unless the case brings its own, so each case shows just the part
    // of the manifest it is about.
    auto m = [&](json j) {
        if (!j.contains("platforms")) j["platforms"] = plattformen;
        return j.dump();
    };
    const std::string unlesbar = "The update service sent a manifest zib cannot read.";
    // The version is judged before the platform: 0.50.0 with no platforms gives null, while 0.58.0
    // without this platform is an error. 0.10.0 must beat 0.9.0, although as text it sorts first.
    // The manifests with a key given twice are written out as text because a json object cannot
    // hold the same key twice; they must be refused, not settled by taking one of the two values.
    const Fall faelle[] = {
        {"newer, with notes", "0.57.0", m({{"version", "0.58.0"}, {"notes", "Faster"}}),
         R"({"notes":"Faster","version":"0.58.0"})"},
        {"newer, without notes", "0.57.0", m({{"version", "1.0.0"}}), R"({"notes":null,"version":"1.0.0"})"},
        {"notes null", "0.57.0", m({{"version", "0.57.1"}, {"notes", nullptr}}), R"({"notes":null,"version":"0.57.1"})"},
        {"numbers compare as numbers", "0.9.0", m({{"version", "0.10.0"}}), R"({"notes":null,"version":"0.10.0"})"},
        {"the same version", "0.57.0", m({{"version", "0.57.0"}}), "null"},
        {"an older one", "0.57.0", m({{"version", "0.56.9"}, {"notes", "old"}}), "null"},
        {"older, nothing for this platform", "0.57.0", m({{"version", "0.50.0"}, {"platforms", json::object()}}),
         "null"},
        {"newer, nothing for this platform", "0.57.0", m({{"version", "0.58.0"}, {"platforms", {{"linux-riscv", {}}}}}),
         std::unexpected("zib 0.58.0 is not available for this computer (" + std::string(update::plattform) + ") yet.")},
        {"not JSON", "0.57.0", "<html>", std::unexpected(unlesbar)},
        {"no version", "0.57.0", m({{"notes", "x"}}), std::unexpected(unlesbar)},
        {"a short version", "0.57.0", m({{"version", "0.58"}}), std::unexpected(unlesbar)},
        {"a version with a prefix", "0.57.0", m({{"version", "v0.58.0"}}), std::unexpected(unlesbar)},
        {"a version as a number", "0.57.0", m({{"version", 58}}), std::unexpected(unlesbar)},
        {"the version twice", "0.57.0",
         R"({"version":"0.50.0","version":"0.58.0","platforms":{}})", std::unexpected(unlesbar)},
        {"the platform twice", "0.57.0",
         R"({"version":"0.58.0","platforms":{")" + std::string(update::plattform) + R"(":{"url":"a","signature":"b"},")" +
             std::string(update::plattform) + R"(":{"url":"c","signature":"d"}}})",
         std::unexpected(unlesbar)},
        {"no signature", "0.57.0",
         m({{"version", "0.58.0"}, {"platforms", {{std::string(update::plattform), {{"url", "https://x/"}}}}}}),
         std::unexpected(unlesbar)},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        a.server.antwort("GET /update/latest.json", {.body = f.manifest});
        auto r = update::update_pruefen(a.adressen(), f.laufend);
        if (f.erwartet) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->dump(), *f.erwartet);
        } else {
            ASSERT_FALSE(r) << r->dump();
            EXPECT_EQ(r.error(), f.erwartet.error());
        }
    }

    a.server.antwort("GET /update/latest.json", {.status = 404, .body = "gone"});
    EXPECT_EQ(update::update_pruefen(a.adressen(), "0.57.0"),
              std::unexpected(std::string("The update service answered with status 404.")));

    // The manifest is asked for over HTTPS on the service host.
    auto anfragen = a.server.anfragen();
    ASSERT_FALSE(anfragen.empty());
    EXPECT_EQ(anfragen.back().methode, "GET");
    EXPECT_EQ(anfragen.back().pfad, "/update/latest.json");

    // Without an update key a build offers nothing and asks no one; a key
    // that is not one is said so.
    const auto vorher = a.server.anfragen().size();
    auto ohne = a.adressen();
    ohne.update_schluessel = "";
    EXPECT_EQ(update::update_pruefen(ohne, "0.57.0"), nlohmann::ordered_json(nullptr));
    auto falsch = a.adressen();
    falsch.update_schluessel = "RWQnotakey";
    EXPECT_FALSE(update::update_pruefen(falsch, "0.57.0"));
    EXPECT_EQ(a.server.anfragen().size(), vorher);
}

TEST(Update, InstallsANewerSignedVersionInOneSwapAndAsksForTheRestart) {
    struct Fall {
        std::string was;
        bool alt;
        std::string kompression;
    };
    // Three runs cover both signature forms and the three compressions, each with a fresh
    // installation and server, so the request count and the folder listing start from nothing.
    for (const auto& f : {Fall{"pre-hashed, gzip", false, "gz"}, Fall{"the older form, xz", true, "xz"},
                          Fall{"pre-hashed, plain tar", false, "none"}}) {
        SCOPED_TRACE(f.was);
        Aufbau a;
        // The remains of an update that a crash ended: nobody holds them.
        test::schreiben(a.prefix / "lib" / ".zib-update-Abc123" / "neu" / "zib", "half");
        a.anbieten(release("0.58.0"), "0.58.0", {.alt = f.alt, .kompression = f.kompression});

        auto r = update::update_installieren(a.adressen(), a.umgebung());

        // The restart was asked for with the new program; the stand-in's
        // failure to restart leaves the update for the next start.
        EXPECT_EQ(r, std::unexpected(std::string(update::text_naechster_start)));
        EXPECT_EQ(a.neustarts, std::vector<fs::path>{a.ordner / "zib"});
        // Compares the whole installed tree, which proves the exchange and the corrected modes at
        // once. The folder's own mode is checked on the next line because baum() does not list its
        // root.
        EXPECT_EQ(baum(a.ordner), neu_installiert);
        EXPECT_EQ(fs::status(a.ordner).permissions(), fs::perms(0755));
        EXPECT_EQ(test::lesen(a.prefix / "bin" / "zib"), "the new program");
        // One name left means that both this update's working folder and the abandoned
        // .zib-update-Abc123 were cleared away.
        EXPECT_EQ(a.neben(), std::vector<std::string>{"zib"});
        auto anfragen = a.server.anfragen();
        // Exactly two requests in this order: the manifest, then the archive it names.
        ASSERT_EQ(anfragen.size(), 2u);
        EXPECT_EQ(anfragen[0].pfad, "/update/latest.json");
        EXPECT_EQ(anfragen[1].pfad, archivpfad);
    }
}

// Each case offers something that must be refused, and the whole temporary folder has to be the
// same before and after. An empty `fehler` marks the two cases whose message is compared by its
// beginning in the loop.
TEST(Update, WhatIsNotSignedNewerAndSafeLeavesTheInstalledZibAsItWas) {
    const std::string nichts = " – nothing was installed.";
    struct Fall {
        std::string was;
        std::vector<Eintrag> inhalt;
        std::string fehler;
        std::string version = "0.58.0";
        Art art = {};
        update::Grenzen grenzen = {};
        std::function<void(Aufbau&)> vorher = {};
    };
    // Appends the bad entry to an otherwise complete release, so that entry is the one reason left
    // for a refusal. It also comes last, after good files may already have been unpacked, and
    // those have to be cleaned up as well.
    auto mit = [](std::vector<Eintrag> e, std::vector<Eintrag> dazu) {
        e.insert(e.end(), dazu.begin(), dazu.end());
        return e;
    };
    const TempDir fremd_ordner;
    const Schluesselpaar fremd = Schluesselpaar::machen(fremd_ordner / "fremd");
    // The file limit of 10 bytes lets VERSION through with its 7 bytes, "0.58.0" and a newline,
    // but not ./zib, whose text "the new program" has 15. The archive limit of 100 bytes is
    // exceeded during the download, before there is anything to unpack.
    update::Grenzen klein_datei;
    klein_datei.entpacken.datei = 10;
    update::Grenzen klein_archiv;
    klein_archiv.archiv = 100;
    // An absolute name inside a folder of the test's own: if it were ever followed, the file would
    // land there and not somewhere on the machine, and the last check of the loop would find it.
    const auto absolut = (fremd_ordner / "absolut").string();

    // The signature covers the archive, not the manifest, so a manifest can offer a genuine old
    // archive as 0.58.0; the VERSION inside the archive exposes it. The case with 0.59.0 on disk
    // shows that the installed version counts as well as the running one: 0.58.0 is newer than the
    // running 0.57.0 and is still refused. The bit flipped in the middle keeps the length, so the
    // size alone gives nothing away.
    const std::vector<Fall> faelle = {
        {"a byte changed after signing", release("0.58.0"), "The update does not match its signature" + nichts,
         "0.58.0", {.archiv = [](std::string& b) { b[b.size() / 2] ^= 1; }}},
        {"the same in the older form", release("0.58.0"), "The update does not match its signature" + nichts,
         "0.58.0", {.alt = true, .archiv = [](std::string& b) { b[b.size() / 2] ^= 1; }}},
        {"signed by another key", release("0.58.0"),
         "The update is signed with a key this zib does not trust" + nichts, "0.58.0", {.signierer = &fremd}},
        {"the trusted comment changed", release("0.58.0"), "The update does not match its signature" + nichts,
         "0.58.0",
         {.signatur = [](std::string& s) { s.replace(s.find("zib release"), 11, "zib release 9.9.9"); }}},
        {"no signature at all", release("0.58.0"), "The update's signature cannot be read" + nichts, "0.58.0",
         {.signatur = [](std::string& s) { s = "signed, trust me"; }}},
        {"an older signed version offered as newer", release("0.56.0"),
         "The update archive holds zib 0.56.0, not the 0.58.0 the update service offers" + nichts},
        {"a signed version not newer than the one installed without a restart", release("0.58.0"),
         "The update archive holds zib 0.58.0, which is not newer than 0.59.0" + nichts, "0.58.0", {}, {},
         [](Aufbau& a) { test::schreiben(a.ordner / "VERSION", "0.59.0\n"); }},
        {"a name with ../", mit(release("0.58.0"), {{"../../../entkommen", "file", "out"}}),
         "The update archive is not safe to unpack: ../../../entkommen: a name that leads out of the folder" + nichts},
        {"a name ../ deeper down", mit(release("0.58.0"), {{"resources/../../x", "file", "out"}}),
         "The update archive is not safe to unpack: resources/../../x: a name that leads out of the folder" + nichts},
        {"an absolute name", mit(release("0.58.0"), {{absolut, "file", "out"}}),
         "The update archive is not safe to unpack: " + absolut + ": an absolute name" + nichts},
        {"a link leading out", mit(release("0.58.0"), {{"resources/raus", "symlink", "", 0777, "../../../../.."}}),
         "The update archive is not safe to unpack: resources/raus: a link that leads out of the folder" + nichts},
        {"a link to an absolute path", mit(release("0.58.0"), {{"resources/etc", "symlink", "", 0777, "/etc"}}),
         "The update archive is not safe to unpack: resources/etc: a link that leads out of the folder" + nichts},
        {"a file written through a link",
         mit(release("0.58.0"), {{"innen", "symlink", "", 0777, "resources"}, {"innen/x", "file", "through"}}),
         "The update archive is not safe to unpack: innen/x: a name through a link or a file" + nichts},
        {"a hard link", mit(release("0.58.0"), {{"zib2", "hardlink", "", 0644, "zib"}}),
         "The update archive is not safe to unpack: zib2: a hard link" + nichts},
        {"a device file", mit(release("0.58.0"), {{"null", "chr"}}),
         "The update archive is not safe to unpack: null: a device file, FIFO or socket" + nichts},
        {"a FIFO", mit(release("0.58.0"), {{"fifo", "fifo"}}),
         "The update archive is not safe to unpack: fifo: a device file, FIFO or socket" + nichts},
        {"a file given twice", mit(release("0.58.0"), {{"./zib", "file", "second", 0755}}),
         "The update archive is not safe to unpack: ./zib: given twice" + nichts},
        {"a file larger than allowed", release("0.58.0"),
         "The update archive is not safe to unpack: ./zib: larger than 10 bytes" + nichts, "0.58.0", {},
         klein_datei},
        {"no program", {{"VERSION", "file", "0.58.0\n"}}, "The update archive holds no zib program" + nichts},
        {"the program a link", {{"VERSION", "file", "0.58.0\n"}, {"zib", "symlink", "", 0777, "VERSION"}},
         "The update archive holds no zib program" + nichts},
        {"no version", {{"zib", "file", "prog", 0755}}, "The update archive names no version" + nichts},
        {"not an archive", {}, "", "0.58.0",
         {.archiv = [](std::string& b) { b = "signed, but no archive"; }}},
        {"an archive larger than allowed", release("0.58.0"), "", "0.58.0", {}, klein_archiv},
        {"the download refused", release("0.58.0"), "Download request failed with status: 404", "0.58.0", {}, {},
         [](Aufbau& a) { a.server.antwort("GET " + archivpfad, {.status = 404, .body = "no"}); }},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        Aufbau a;
        // Two cases are recognised by their text in `was`, here and at the comparison of the
        // errors. Renaming one in the table means renaming it in the loop.
        if (f.was == "not an archive") {
            // Signed after the change, so that only the unpacking can refuse it.
            const fs::path datei = a.t / "kein-archiv";
            test::schreiben(datei, "signed, but no archive");
            a.server.antwort("GET " + archivpfad, {.body_datei = datei});
            a.manifest({{"version", "0.58.0"},
                        {"platforms",
                         {{std::string(update::plattform),
                           {{"url", a.server.url(archivpfad)}, {"signature", signieren(a.schluessel, datei, false)}}}}}});
        } else {
            a.anbieten(f.inhalt, f.version, f.art);
        }
        // Runs before the snapshot, so that what a case sets up, such as another VERSION, belongs
        // to the state that must be kept.
        if (f.vorher) f.vorher(a);
        // Covers the whole temporary folder and not just the installation: a file that climbed a
        // few levels out, or a working folder left in prefix/lib, would show up as a difference.
        const auto vorher = baum(a.t.path());
        auto u = a.umgebung();
        u.grenzen = f.grenzen;

        auto r = update::update_installieren(a.adressen(), u);

        ASSERT_FALSE(r);
        if (f.was == "not an archive")
            EXPECT_TRUE(r.error().starts_with("The update archive is not safe to unpack: the archive cannot be read"))
                << r.error();
        else if (f.was == "an archive larger than allowed")
            EXPECT_TRUE(r.error().starts_with("The update could not be downloaded (")) << r.error();
        else
            EXPECT_EQ(r.error(), f.fehler);
        EXPECT_TRUE(a.neustarts.empty());
        EXPECT_EQ(baum(a.t.path()), vorher);
        // symlink_status also finds a dangling link, which a plain exists() would follow and
        // report as missing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(absolut)));
    }
}

// A valid update is on offer, so the busy card is what stops the command. The empty request list
// shows that the card is looked at before even the manifest is fetched.
TEST(Update, ACardBeingSavedRefusesBeforeAnythingIsFetched) {
    Aufbau a;
    a.anbieten(release("0.58.0"), "0.58.0");
    test::Buero b;
    b.app->dienste = a.adressen();
    b.karte_laeuft();
    const auto vorher = baum(a.t.path());

    EXPECT_EQ(b.rufen("update_installieren"), std::unexpected(std::string(update::text_karte)));
    EXPECT_TRUE(a.server.anfragen().empty());
    EXPECT_EQ(baum(a.t.path()), vorher);
}

TEST(Update, ACardStartedDuringTheDownloadLeavesTheUpdateForTheNextStart) {
    Aufbau a;
    a.anbieten(release("0.58.0"), "0.58.0");
    // The archive comes late; while the server holds it back a card is
    // inserted.
    a.server.antwort("GET " + archivpfad, {.body_datei = a.t / "archiv.gz", .verzoegerung = 2.0});
    test::Buero b;
    std::atomic<bool> eingesteckt = false;
    // Waits until the server has seen two requests, the manifest and then the archive, so the card
    // starts after any check made before the download. A single check at the beginning would miss
    // it.
    std::thread karte([&] {
        auto anfragen = a.server.anfragen_warten(2);
        if (anfragen.size() == 2 && anfragen[1].pfad == archivpfad) {
            b.karte_laeuft();
            eingesteckt = true;
        }
    });
    auto r = update::update_installieren(a.adressen(), a.umgebung([&] { return !b.app->belegt.lock()->empty(); }));
    // Joined before the first ASSERT: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the whole program.
    karte.join();

    // Without this the test could pass or fail on a run where the card never started during the
    // download. The checks below then expect the new files in place and no restart tried.
    ASSERT_TRUE(eingesteckt);
    EXPECT_EQ(r, std::unexpected(std::string(update::text_naechster_start)));
    EXPECT_TRUE(a.neustarts.empty());
    EXPECT_EQ(baum(a.ordner), neu_installiert);
    EXPECT_EQ(a.neben(), std::vector<std::string>{"zib"});
}

// Goes through the ways update_installieren ends without installing, each with its own text. The
// last two lines hold for every call above them: no restart was asked for and the old program is
// still there.
TEST(Update, AZibThatIsNotInstalledOrHasNoKeySaysHowItIsUpdated) {
    Aufbau a;
    a.anbieten(release("0.58.0"), "0.58.0");
    // The tests run from the build folder, as `make run` does.
    test::Buero b;
    b.app->dienste = a.adressen();
    EXPECT_EQ(b.rufen("update_installieren"), std::unexpected(std::string(update::text_quelle)));
    // Whether there is a newer version it still says.
    auto p = b.rufen("update_pruefen");
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->dump(), R"({"notes":"Faster read-back","version":"0.58.0"})");

    // An installed zib built without a key installs nothing.
    auto ohne = a.adressen();
    ohne.update_schluessel = "";
    const auto anfragen = a.server.anfragen().size();
    EXPECT_EQ(update::update_installieren(ohne, a.umgebung()),
              std::unexpected(std::string(update::text_ohne_schluessel)));
    EXPECT_EQ(a.server.anfragen().size(), anfragen);

    // A program that was replaced since it started has an update waiting.
    auto u = a.umgebung();
    // The path imitates what Linux reports for a running program whose file has been removed:
    // /proc/self/exe then ends in " (deleted)".
    u.programm = []() -> std::expected<fs::path, platform::ProgrammFehler> {
        return std::unexpected(platform::ProgrammFehler{true, "/x/zib (deleted)"});
    };
    EXPECT_EQ(update::update_installieren(a.adressen(), u),
              std::unexpected(std::string(update::text_naechster_start)));

    // Nothing newer: up to date, and nothing downloaded.
    a.manifest({{"version", "0.57.0"}, {"platforms", json::object()}});
    EXPECT_EQ(update::update_installieren(a.adressen(), a.umgebung()),
              std::unexpected(std::string(update::text_aktuell)));
    EXPECT_TRUE(a.neustarts.empty());
    EXPECT_EQ(test::lesen(a.ordner / "zib"), "the old program");
}

// The whole road in a process of its own: the command finds the program it
// runs as installed, installs the update and runs the new program in its
// own place - same process, no descriptor and no blocked signal handed on.
TEST(Update, TheNewVersionRunsInPlaceOfTheOldOneAndInheritsNothing) {
    Aufbau a;
    // A real executable takes the place of the text that Aufbau wrote as the old program, because
    // here the installed program itself has to run and do the update.
    fs::copy_file(ZIB_NEUSTART, a.ordner / "zib", fs::copy_options::overwrite_existing);
    // The "new program" reports on the process it finds itself in: process id and argument count,
    // the mask of blocked signals, then one line per open descriptor with what it points to. The
    // reading below depends on this order.
    const std::string skript =
        "#!/bin/sh\n"
        "echo \"new $$ $#\"\n"
        "grep '^SigBlk:' /proc/$$/status\n"
        "for f in /proc/$$/fd/*; do readlink \"$f\"; done\n"
        "exit 0\n";
    a.anbieten(release("0.58.0", skript), "0.58.0");
    const fs::path leck = a.t / "leck";
    test::schreiben(leck, "left open");
    fs::create_directories(a.t / "daten");

    // Started through the link in bin, as a user would, so the program has to find its real folder
    // by itself. The last argument is the file that it opens and leaves open.
    const std::string aus = laufen({(a.prefix / "bin" / "zib").string(), a.server.url(), a.server.ca().string(),
                                    a.schluessel.zeile, (a.t / "daten").string(), leck.string()});

    std::istringstream zeilen(aus);
    std::string pid, fd, neu, signale;
    std::getline(zeilen, pid);
    std::getline(zeilen, fd);
    std::getline(zeilen, neu);
    std::getline(zeilen, signale);
    ASSERT_TRUE(pid.starts_with("pid ")) << aus;
    // "leak -1" would mean that the file was not opened, and then its absence from the list below
    // would prove nothing.
    ASSERT_TRUE(fd.starts_with("leak ") && fd != "leak -1") << aus;
    // For "pid 1234" the expected line is "new 1234 0". The same number shows that the script
    // replaced the process instead of being started as a child; the 0 shows that none of the old
    // program's five arguments were passed on.
    EXPECT_EQ(neu, "new " + pid.substr(4) + " 0") << aus;
    // The mask has 16 hexadecimal digits, one bit per signal; all zeros means that none is
    // blocked.
    EXPECT_EQ(signale, "SigBlk:\t0000000000000000") << aus;
    std::vector<std::string> offen;
    for (std::string z; std::getline(zeilen, z);) offen.push_back(z);
    EXPECT_EQ(std::count(offen.begin(), offen.end(), leck.string()), 0) << aus;
    EXPECT_EQ(test::lesen(a.ordner / "zib"), skript);
    EXPECT_EQ(test::lesen(a.ordner / "VERSION"), "0.58.0\n");
    EXPECT_EQ(a.neben(), std::vector<std::string>{"zib"});
}

// Signatures made by minisign itself, and what a change to any part of
// them does.
TEST(UpdateSignatur, AcceptsWhatMinisignSignedAndNothingElse) {
    TempDir t;
    const auto k = Schluesselpaar::machen(t / "k");
    const auto anderer = Schluesselpaar::machen(t / "anderer");
    const fs::path datei = t / "daten";
    const std::string daten = test::zufall(100000, 7);
    test::schreiben(datei, daten);
    const std::string neu = signieren(k, datei, false, "timestamp:1 file:daten");
    const std::string alt = signieren(k, datei, true, "timestamp:1 file:daten");
    const std::string fremd = signieren(anderer, datei, false);
    auto schluessel = update::schluessel_lesen(k.zeile);
    ASSERT_TRUE(schluessel);

    // Replaces the first occurrence. If the text is not there, find() gives npos and replace()
    // throws, so a case cannot go on with an unchanged signature by mistake.
    auto ersetzt = [](std::string s, const std::string& was, const std::string& durch) {
        return s.replace(s.find(was), was.size(), durch);
    };
    auto zeile = [](const std::string& s, int n) {
        std::istringstream in(s);
        std::string z;
        for (int i = 0; i <= n; ++i) std::getline(in, z);
        return z;
    };
    using F = update::Signaturfehler;
    struct Fall {
        std::string was;
        std::string daten;
        std::string signatur;
        // On success the check returns the trusted comment, on failure the reason.
        std::expected<std::string, F> erwartet;
    };
    std::string kurz = daten;
    kurz.pop_back();
    std::string crlf = neu;
    // After the insert the newline sits at p + 1, so the search goes on at p + 2. A smaller step
    // would find the same newline again and never end.
    for (std::size_t p = 0; (p = crlf.find('\n', p)) != std::string::npos; p += 2) crlf.insert(p, "\r");
    // Three Base64 characters carry 18 bits, enough to reach the two bytes that name the algorithm
    // at the front of the line. The length stays the same, so the line still decodes.
    const std::string algo_falsch = ersetzt(neu, zeile(neu, 1), "RXQ" + zeile(neu, 1).substr(3));
    // The kinds of failure are kept apart: changed data or a changed trusted comment is Ungueltig,
    // a signature from another pair AndererSchluessel, and a text of the wrong shape Unlesbar. For
    // "three lines" the search starts before the final newline and so finds the one that ends the
    // third line; the cut keeps that one. "broken Base64" drops one character, which leaves a
    // length that is no multiple of four.
    const Fall faelle[] = {
        {"pre-hashed", daten, neu, "timestamp:1 file:daten"},
        {"the older form", daten, alt, "timestamp:1 file:daten"},
        {"with CR LF line ends", daten, crlf, "timestamp:1 file:daten"},
        {"the untrusted comment is not signed", daten, ersetzt(neu, "signature from", "anything at all"),
         "timestamp:1 file:daten"},
        {"one byte less", kurz, neu, std::unexpected(F::Ungueltig)},
        {"one byte less, older form", kurz, alt, std::unexpected(F::Ungueltig)},
        {"the trusted comment changed", daten, ersetzt(neu, "file:daten", "file:datem"), std::unexpected(F::Ungueltig)},
        {"the older form's comment changed", daten, ersetzt(alt, "timestamp:1", "timestamp:2"),
         std::unexpected(F::Ungueltig)},
        {"another key", daten, fremd, std::unexpected(F::AndererSchluessel)},
        {"an unknown algorithm", daten, algo_falsch, std::unexpected(F::Unlesbar)},
        {"three lines", daten, neu.substr(0, neu.rfind('\n', neu.size() - 2) + 1), std::unexpected(F::Unlesbar)},
        {"something after it", daten, neu + "untrusted comment: more\n", std::unexpected(F::Unlesbar)},
        {"no comment prefix", daten, ersetzt(neu, "trusted comment: ", "comment: "), std::unexpected(F::Unlesbar)},
        {"broken Base64", daten, ersetzt(neu, zeile(neu, 3), zeile(neu, 3).substr(1)), std::unexpected(F::Unlesbar)},
        {"empty", daten, "", std::unexpected(F::Unlesbar)},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        EXPECT_EQ(update::signatur_pruefen(f.daten, f.signatur, *schluessel), f.erwartet);
    }

    // A key with the right id but other key bytes checks nothing as valid.
    auto falscher = *schluessel;
    // One flipped bit in a copy of the key; its id still matches, so the refusal has to come from
    // the signature calculation itself.
    falscher.oeffentlich[0] ^= 1;
    EXPECT_EQ(update::signatur_pruefen(daten, neu, falscher), std::unexpected(F::Ungueltig));

    EXPECT_TRUE(update::schluessel_lesen("  " + k.zeile + "\n"));
    // Spaces and a line end around the key were accepted just above; these are not keys: nothing
    // at all, a key without its first character, one with a further Base64 group and so three
    // bytes too long, one with another algorithm at the front, and a signature line in place of a
    // key.
    for (std::string nein : {std::string(""), k.zeile.substr(1), k.zeile + "AAAA", std::string("RUT") + k.zeile.substr(3),
                             zeile(neu, 1)}) {
        SCOPED_TRACE(nein);
        EXPECT_FALSE(update::schluessel_lesen(nein));
    }
}

TEST(UpdateVersion, ReadsThreeNumbersAndNothingElse) {
    EXPECT_EQ(update::version_lesen("0.57.0"), (update::Version{0, 57, 0}));
    EXPECT_EQ(update::version_lesen("10.0.123456789"), (update::Version{10, 0, 123456789}));
    EXPECT_LT(*update::version_lesen("0.9.9"), *update::version_lesen("0.10.0"));
    // Nine digits are read above, ten are refused here, so the length of a number is bounded. A
    // leading zero as in 0.057.0 is refused too, which leaves one spelling per version. The
    // newline that ends a VERSION file is not accepted either and has to come off before the text
    // gets here.
    for (std::string nein : {"", "0.57", "0.57.0.1", "0.57.0-beta", " 0.57.0", "0.57.0\n", "v0.57.0", "0.057.0",
                             "0..0", "1.2.1234567890", "+1.2.3", "1.-2.3"}) {
        SCOPED_TRACE(nein);
        EXPECT_FALSE(update::version_lesen(nein));
    }
}

}  // namespace
}  // namespace zib
