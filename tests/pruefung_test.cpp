#include "pipeline/pruefung.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xxhash.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "gesperrt.h"
#include "hilfen.h"
#include "loopvolume.h"
#include "offload/historie.h"
#include "offload/karte.h"
#include "offload/mhl.h"
#include "offload/quelle.h"
#include "pipeline/detect.h"
#include "pipeline/process.h"
#include "platform/ausgang.h"
#include "platform/errors.h"
#include "platform/laufwerk.h"
#include "platform/process.h"
#include "shell/laufwerk_befehle.h"
#include "state/geraet.h"
#include "tmpfs.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using nlohmann::json;
using pruefen::Karte;
using test::lesen;
using test::schreiben;
using test::TempDir;
using test::zufall;

const fs::path formate = fs::path(ZIB_SOURCE_DIR) / ".." / "shared" / "formats" / "ascmhl";
const mhl::Zeit gesichert_am = mhl::Zeit(sys_days(year(2025) / 3 / 7) + hours(14) + minutes(5) + seconds(9));

// What leaves through the outlets during a check.
struct Aufnahme {
    std::mutex m;
    std::condition_variable cv;
    std::vector<json> ereignisse;  // `check` payloads, in order
    std::vector<std::pair<std::string, std::string>> mitteilungen;

    Aufnahme() {
        platform::ereignis_senke_setzen([this](const std::string& name, const json& p) {
            std::lock_guard l(m);
            if (name == "check") ereignisse.push_back(p);
            cv.notify_all();
        });
        platform::mitteilung_senke_setzen([this](const std::string& t, const std::string& b) {
            std::lock_guard l(m);
            mitteilungen.emplace_back(t, b);
            cv.notify_all();
        });
    }
    ~Aufnahme() {
        platform::ereignis_senke_setzen({});
        platform::mitteilung_senke_setzen({});
    }
    bool warten_auf_mitteilung(seconds wie_lange) {
        std::unique_lock l(m);
        return cv.wait_for(l, wie_lange, [&] { return !mitteilungen.empty(); });
    }
    std::vector<json> fortschritte() {
        std::lock_guard l(m);
        std::vector<json> out;
        for (const auto& e : ereignisse)
            if (e["state"] == "running") out.push_back(e);
        return out;
    }
};

// The `check` event that ended a check.
json ergebnis_von(Aufnahme& rec) {
    std::lock_guard l(rec.m);
    for (auto it = rec.ereignisse.rbegin(); it != rec.ereignisse.rend(); ++it)
        if ((*it)["state"] == "done") return (*it)["result"];
    return nullptr;
}

std::shared_ptr<App> neue_app() {
    config::Config c;
    c.notifications = true;
    return std::make_shared<App>("/nonexistent", std::move(c), detect::Registry{}, log::Log{});
}

mhl::Eintrag eintrag(const fs::path& karte, const std::string& rel) {
    std::string bytes = lesen(karte / rel);
    struct stat st;
    EXPECT_EQ(::stat((karte / rel).c_str(), &st), 0) << rel;
    return {.path = rel,
            .hashes = {},
            .size = bytes.size(),
            .xxh3 = XXH3_64bits(bytes.data(), bytes.size()),
            .modified = mhl::Zeit(seconds(st.st_mtim.tv_sec))};
}

// A file's hash as a real tool computes it (md5sum, sha1sum, xxhsum -H1 ...).
std::string werkzeug(const std::vector<std::string>& argv, const fs::path& datei) {
    auto r = platform::run(argv, {.input = lesen(datei)});
    EXPECT_TRUE(r && r->ok()) << argv[0] << " " << datei;
    return r && r->ok() ? r->out.substr(0, r->out.find(' ')) : std::string();
}
std::string md5sum(const fs::path& datei) { return werkzeug({"md5sum"}, datei); }

// A generation as another ASC MHL tool writes it, one file with its hashes.
std::string fremde_generation(const std::vector<std::tuple<std::string, std::uint64_t, std::string, std::string>>& dateien,
                              const std::vector<std::pair<std::string, std::string>>& verweise = {}) {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n"
        "  <creatorinfo>\n    <creationdate>2024-11-02T09:12:00+01:00</creationdate>\n"
        "    <hostname>dit</hostname>\n    <tool version=\"1.2\">other-tool</tool>\n  </creatorinfo>\n"
        "  <processinfo>\n    <process>in-place</process>\n  </processinfo>\n  <hashes>\n";
    for (const auto& [pfad, groesse, art, wert] : dateien)
        s += fmt::format("    <hash>\n      <path size=\"{}\">{}</path>\n      <{} action=\"original\">{}</{}>\n    </hash>\n",
                         groesse, pfad, art, wert, art);
    s += "  </hashes>\n";
    if (!verweise.empty()) {
        s += "  <references>\n";
        for (const auto& [p, c4] : verweise)
            s += fmt::format("    <hashlistreference>\n      <path>{}</path>\n      <c4>{}</c4>\n    </hashlistreference>\n", p, c4);
        s += "  </references>\n";
    }
    return s + "</hashlist>\n";
}

// A saved card: its files and a first generation that lists them.
std::vector<mhl::Eintrag> karte_anlegen(const fs::path& karte,
                                        const std::vector<std::pair<std::string, std::string>>& dateien) {
    std::vector<mhl::Eintrag> liste;
    for (const auto& [rel, bytes] : dateien) {
        schreiben(karte / rel, bytes);
        liste.push_back(eintrag(karte, rel));
    }
    fs::create_directories(karte);
    EXPECT_TRUE(mhl::erste_generation(karte, liste, gesichert_am, "Studio", "0.57.0"));
    return liste;
}

// Every file of a card's ascmhl folder with its bytes.
std::map<std::string, std::string> verlauf(const fs::path& karte) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(karte / "ascmhl"))
        out[e.path().filename().string()] = lesen(e.path());
    return out;
}

std::string ohne_pruefer() {
    if (!fs::exists(formate / "ASCMHL.xsd") || !fs::exists(formate / "ASCMHLDirectory__combined.xsd"))
        return "the ASC MHL schemas are missing in " + formate.string();
    if (!platform::run({"xmllint", "--version"})) return "xmllint is not installed (Debian package libxml2-utils)";
    return {};
}

void schema_pruefen(const fs::path& datei, const char* xsd) {
    auto a = platform::run({"xmllint", "--noout", "--nonet", "--schema", (formate / xsd).string(), datei.string()});
    ASSERT_TRUE(a) << a.error();
    EXPECT_TRUE(a->ok()) << datei << " against " << xsd << ":\n" << a->err;
}

using test::ohne_root_rechte;

}  // namespace
namespace pruefen {
void PrintTo(const Karte& k, std::ostream* os) { *os << karte_json(k).dump(); }
}  // namespace pruefen
namespace {

// ---------------------------------------------------------------------------

TEST(DriveCheck, IntactCardsGetAVerifiedGenerationOnTheDrive) {
    TempDir t;
    test::Tmpfs laufwerk(t / "laufwerk", 16 << 20);
    if (!laufwerk.ok()) GTEST_SKIP() << laufwerk.why();
    const fs::path a = t / "laufwerk" / "Projekt" / "A001";
    const fs::path b = t / "laufwerk" / "Projekt" / "Tag 2" / "B002";
    auto liste_a = karte_anlegen(a, {{"CLIP/A001C001.mov", zufall(300'000, 1)}, {"A001.xml", "<x/>"}});
    auto liste_b = karte_anlegen(b, {{"B002.wav", zufall(10'000'000, 2)}});
    schreiben(a / ".DS_Store", "finder");  // hidden: never new
    const auto vorher = verlauf(a);

    Aufnahme rec;
    auto app = neue_app();
    auto erg = pruefen::laufwerk_pruefen(*app, t / "laufwerk", "0.57.0");

    const std::uint64_t bytes = 300'000 + 4 + 10'000'000;
    EXPECT_EQ(erg.dateien, 3u);
    EXPECT_EQ(erg.bytes, bytes);
    ASSERT_EQ(erg.karten.size(), 2u);
    EXPECT_EQ(erg.karten[0], (Karte{.ordner = "Projekt/A001", .dateien = 2, .ok = 2, .pruefsumme = "XXH3"}));
    EXPECT_EQ(erg.karten[1], (Karte{.ordner = "Projekt/Tag 2/B002", .dateien = 1, .ok = 1, .pruefsumme = "XXH3"}));

    ASSERT_FALSE(rec.ereignisse.empty());
    EXPECT_EQ(rec.ereignisse.back().dump(),
              json::parse(R"({"path":")" + (t / "laufwerk").string() +
                          R"(","result":{"bytes":10300004,"dateien":3,"karten":[)"
                          R"({"abweichend":[],"dateien":2,"fehlend":[],"fehler":null,"hinweis":null,"neu":[],"ok":2,"ordner":"Projekt/A001","pruefsumme":"XXH3","ueber_cache":null,"ungelesen":[],"ungeprueft":[]},)"
                          R"({"abweichend":[],"dateien":1,"fehlend":[],"fehler":null,"hinweis":null,"neu":[],"ok":1,"ordner":"Projekt/Tag 2/B002","pruefsumme":"XXH3","ueber_cache":null,"ungelesen":[],"ungeprueft":[]}],"ungelesen":[],"ungeprueft":0},"state":"done"})")
                  .dump());
    ASSERT_EQ(rec.mitteilungen.size(), 1u);
    EXPECT_EQ(rec.mitteilungen[0],
              std::make_pair(std::string("Drive check: all good"), std::string("2 cards · 3 files · 10.3 MB")));

    // The history gained one in-place generation that records every file as
    // verified, and nothing else changed.
    auto nachher = verlauf(a);
    ASSERT_EQ(nachher.size(), 3u);
    for (const auto& [name, bytes_alt] : vorher)
        if (name != "ascmhl_chain.xml") {
            EXPECT_EQ(nachher[name], bytes_alt) << name;
        }
    auto gen = mhl::generationen(a);
    ASSERT_EQ(gen.size(), 2u);
    const std::string neu = lesen(gen[1]);
    EXPECT_TRUE(std::regex_match(gen[1].filename().string(),
                                 std::regex(R"(0002_A001_\d{4}-\d\d-\d\d_\d{6}Z\.mhl)")))
        << gen[1];
    EXPECT_NE(neu.find("<process>in-place</process>"), std::string::npos);
    EXPECT_NE(neu.find("<tool version=\"0.57.0\">zib</tool>"), std::string::npos);
    EXPECT_NE(neu.find("<hostname>" + mhl::esc(geraetename()) + "</hostname>"), std::string::npos);
    EXPECT_EQ(neu.find("action=\"original\""), std::string::npos);
    std::vector<std::string> pfade;
    for (const auto& g : mhl::bloecke(neu)) {
        pfade.push_back(g.path);
        ASSERT_EQ(g.hashes.size(), 1u);
        EXPECT_EQ(g.hashes[0].first, "xxh3");
    }
    EXPECT_EQ(pfade, (std::vector<std::string>{"CLIP/A001C001.mov", "A001.xml"}));  // hash-list order
    EXPECT_EQ(mhl::bloecke(neu)[0].hashes[0].second, fmt::format("{:016x}", liste_a[0].xxh3));
    const std::string kette = lesen(a / "ascmhl" / "ascmhl_chain.xml");
    EXPECT_NE(kette.find("<hashlist sequencenr=\"2\">\n    <path>" + gen[1].filename().string() +
                         "</path>\n    <c4>" + mhl::c4_id(neu) + "</c4>"),
              std::string::npos);
    EXPECT_EQ(mhl::generationen(b).size(), 2u);

    if (auto grund = ohne_pruefer(); !grund.empty()) GTEST_SKIP() << grund;
    schema_pruefen(gen[1], "ASCMHL.xsd");
    schema_pruefen(a / "ascmhl" / "ascmhl_chain.xml", "ASCMHLDirectory__combined.xsd");
}

// A byte changed on the disk behind the file system after the card was
// saved must be found; where zib cannot read past the system's cache the
// check says so and is never "all good", and records no verified check.
TEST(DriveCheck, ReadsFromTheDiskOrSaysItDidNot) {
    std::string uebersprungen;
    for (const auto& f : test::lese_faelle) {
        SCOPED_TRACE(f.typ);
        TempDir t;
        test::LoopVolume vol(t / "bild", t / "vol", f.art, 32 << 20);
        if (!vol.ok()) {
            uebersprungen += std::string(" ") + f.typ + ": " + vol.warum() + ";";
            continue;
        }
        const fs::path karte = vol.path() / "Projekt" / "A001";
        karte_anlegen(karte, {{"CLIP/a.mov", zufall(1 << 20, 40)}});
        ::sync();
        if (f.kippen) {
            int bild = ::open((t / "bild").c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(bild, 0);
            auto off = test::byte_kippen(bild, karte / "CLIP/a.mov");
            ::close(bild);
            ASSERT_TRUE(off) << "the file's bytes were not found in the image";
        }
        Aufnahme rec;
        auto app = neue_app();
        auto erg = pruefen::laufwerk_pruefen(*app, vol.path(), "0.57.0");
        ASSERT_EQ(erg.karten.size(), 1u);
        const auto& k = erg.karten[0];
        ASSERT_EQ(rec.mitteilungen.size(), 1u);
        if (f.kippen && k.abweichend == std::vector<std::string>{"CLIP/a.mov"}) {
            EXPECT_EQ(rec.mitteilungen[0].first, "Drive check: 1 card with problems");
        } else {
            // Only acceptable with the plain statement that names the file system.
            ASSERT_TRUE(k.ueber_cache) << "a copy changed on its disk was called intact";
            EXPECT_TRUE(k.ueber_cache->starts_with(std::string(f.typ) + " file system")) << *k.ueber_cache;
            EXPECT_EQ(k.ok, 1u);
            EXPECT_EQ(rec.mitteilungen[0],
                      std::make_pair(std::string("Drive check: no differences, but not read from the disk"),
                                     "1 card · 1 file · 1.0 MB · read through the system cache, not from "
                                     "the disk (" + *k.ueber_cache + ")"));
            EXPECT_EQ(k.hinweis, "ASC MHL history not updated: read through the system cache, not from the disk");
            EXPECT_EQ(mhl::generationen(karte).size(), 1u) << "a check through the cache was recorded as verified";
        }
        if (f.art == test::Bildart::ext4) {
            EXPECT_FALSE(k.ueber_cache);
        }
    }
    if (!uebersprungen.empty()) std::fprintf(stderr, "skipped:%s\n", uebersprungen.c_str());
}

// One card A001 with three files, changed after it was saved; the check
// runs on the folder above it. A case may also record a list of its own.
struct Fall {
    const char* name;
    std::function<void(const fs::path& t, const fs::path& karte)> aendern;
    std::function<void(const fs::path& t, const fs::path& karte, std::vector<mhl::Eintrag>& liste)> liste;
    std::uint64_t dateien, ok;
    std::vector<std::string> fehlend, abweichend, neu;
    bool angehaengt;
    const char* pruefsumme = "XXH3";
};

mhl::Eintrag wie(const fs::path& datei, std::string pfad) {
    auto e = eintrag(datei.parent_path(), datei.filename().string());
    e.path = std::move(pfad);
    return e;
}

TEST(DriveCheck, WhatACardCanLookLike) {
    const Fall faelle[] = {
        {"intact", {}, {}, 3, 3, {}, {}, {}, true},
        {"changed byte",
         [](auto&, const fs::path& k) {
             std::string s = lesen(k / "B.wav");
             s[250] ^= 1;
             schreiben(k / "B.wav", s);
         },
         {}, 3, 2, {}, {"B.wav"}, {}, false},
        {"missing file", [](auto&, const fs::path& k) { fs::remove(k / "CLIP" / "C.mov"); }, {}, 3, 2,
         {"CLIP/C.mov"}, {}, {}, false},
        {"size differs", [](auto&, const fs::path& k) { schreiben(k / "A.mov", lesen(k / "A.mov") + "x"); },
         {}, 3, 2, {}, {"A.mov"}, {}, false},
        {"new files",
         [](auto&, const fs::path& k) {
             schreiben(k / "D.mov", "new");
             // An ascmhl folder without a generation is no history: card content.
             schreiben(k / "CLIP" / "ascmhl" / "notes.txt", "deeper ascmhl is card content");
             schreiben(k / "E \\ F.mov", "a backslash is part of the name on Linux");
             schreiben(k / ".hidden", "h");
             schreiben(k / "CLIP" / ".DS_Store", "h");
             schreiben(k / ".Spotlight-V100" / "store", "h");
         },
         {}, 3, 3, {}, {}, {"CLIP/ascmhl/notes.txt", "D.mov", "E \\ F.mov"}, true},
        {"a backslash in a name",
         [](auto&, const fs::path& k) { schreiben(k / "CLIP" / "a\\b.mov", "backslash"); },
         [](auto&, const fs::path& k, std::vector<mhl::Eintrag>& l) {
             l.push_back(wie(k / "CLIP" / "a\\b.mov", "CLIP/a\\b.mov"));
         },
         4, 4, {}, {}, {}, true},
        {"block with md5 only",
         [](auto&, const fs::path& k) { schreiben(k / "E.mov", "not hashed with xxh3"); },
         [](auto&, const fs::path& k, std::vector<mhl::Eintrag>& l) {
             auto e = eintrag(k, "E.mov");
             e.hashes = {{pruefsumme::Algo::md5, md5sum(k / "E.mov")}};
             l.push_back(e);
         },
         4, 4, {}, {}, {}, true, "MD5, XXH3"},
        {"block with md5 only, file changed",
         [](auto&, const fs::path& k) { schreiben(k / "E.mov", "not hashed with xxh3"); },
         [](auto&, const fs::path& k, std::vector<mhl::Eintrag>& l) {
             auto e = eintrag(k, "E.mov");
             e.hashes = {{pruefsumme::Algo::md5, md5sum(k / "E.mov")}};
             l.push_back(e);
             schreiben(k / "E.mov", "not hashed with xxh4");
         },
         4, 3, {}, {"E.mov"}, {}, false, "MD5, XXH3"},
        {"absolute path", {},
         [](const fs::path& t, auto&, std::vector<mhl::Eintrag>& l) {
             l.push_back(wie(t / "geheim.bin", (t / "geheim.bin").string()));
         },
         4, 3, {}, {"<T>/geheim.bin"}, {}, false},
        {"parent folder", {},
         [](const fs::path& t, auto&, std::vector<mhl::Eintrag>& l) {
             l.push_back(wie(t / "geheim.bin", "../../geheim.bin"));
             l.push_back(wie(t / "geheim.bin", "CLIP/../../../geheim.bin"));
         },
         5, 3, {}, {"../../geheim.bin", "CLIP/../../../geheim.bin"}, {}, false},
        {"NUL in the path", {},
         [](auto&, const fs::path& k, std::vector<mhl::Eintrag>& l) {
             // zib never writes a NUL; a foreign list may hold one raw.
             l.push_back(wie(k / "A.mov", "A.mov{NUL}.x"));
         },
         4, 3, {}, {std::string("A.mov\0.x", 8)}, {}, false},
        {"link to a file outside",
         [](const fs::path& t, const fs::path& k) { fs::create_symlink(t / "geheim.bin", k / "CLIP" / "L.mov"); },
         [](const fs::path& t, auto&, std::vector<mhl::Eintrag>& l) {
             l.push_back(wie(t / "geheim.bin", "CLIP/L.mov"));
         },
         4, 3, {}, {"CLIP/L.mov"}, {}, false},
        {"link to a folder outside",
         [](const fs::path& t, const fs::path& k) { fs::create_directory_symlink(t, k / "X"); },
         [](const fs::path& t, auto&, std::vector<mhl::Eintrag>& l) {
             l.push_back(wie(t / "geheim.bin", "X/geheim.bin"));
         },
         4, 3, {}, {"X/geheim.bin"}, {}, false},
        {"link that stays on the card",
         [](auto&, const fs::path& k) { fs::create_symlink("../A.mov", k / "CLIP" / "alias.mov"); },
         [](auto&, const fs::path& k, std::vector<mhl::Eintrag>& l) {
             l.push_back(wie(k / "A.mov", "CLIP/alias.mov"));
         },
         4, 4, {}, {}, {}, true},
        {"not a regular file",
         [](auto&, const fs::path& k) { ASSERT_EQ(::mkfifo((k / "F.pipe").c_str(), 0644), 0); },
         [](auto&, const fs::path&, std::vector<mhl::Eintrag>& l) {
             l.push_back({.path = "F.pipe", .hashes = {}, .size = 0, .xxh3 = XXH3_64bits("", 0), .modified = {}});
         },
         4, 3, {}, {"F.pipe"}, {}, false},
    };

    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        TempDir t;
        schreiben(t / "geheim.bin", "kept outside every card");
        const fs::path k = t / "laufwerk" / "A001";
        for (auto [rel, bytes] : {std::pair{"A.mov", zufall(1000, 3)}, {"B.wav", zufall(500, 4)},
                                  {"CLIP/C.mov", zufall(2000, 5)}})
            schreiben(k / rel, bytes);
        std::vector<mhl::Eintrag> liste{eintrag(k, "A.mov"), eintrag(k, "B.wav"), eintrag(k, "CLIP/C.mov")};
        if (f.aendern) f.aendern(t.path(), k);
        if (f.liste) f.liste(t.path(), k, liste);
        std::string text = mhl::hashlist(liste, gesichert_am, "Studio", "0.57.0", "transfer");
        if (std::string(f.name).starts_with("block with md5 only")) {
            // Our writer always writes xxh3; a foreign list may carry md5 alone.
            auto letzter = text.rfind("<xxh3 ");
            auto ende = text.find('\n', letzter);
            text.erase(letzter, ende - letzter + 1);
        }
        for (auto p = text.find("{NUL}"); p != std::string::npos; p = text.find("{NUL}"))
            text.replace(p, 5, std::string(1, '\0'));
        schreiben(k / "ascmhl" / "0001_A001_2025-03-07_140509Z.mhl", text);
        const auto vorher = verlauf(k);

        Aufnahme rec;
        auto app = neue_app();
        auto erg = pruefen::laufwerk_pruefen(*app, t / "laufwerk", "0.57.0");
        ASSERT_EQ(erg.karten.size(), 1u);
        Karte erwartet{.ordner = "A001", .dateien = f.dateien, .ok = f.ok, .fehlend = f.fehlend,
                       .abweichend = f.abweichend, .neu = f.neu, .pruefsumme = f.pruefsumme};
        for (auto& a : erwartet.abweichend)
            if (a.starts_with("<T>")) a = t.path().string() + a.substr(3);
        EXPECT_EQ(erg.karten[0], erwartet);
        EXPECT_EQ(erg.dateien, f.dateien);

        const auto nachher = verlauf(k);
        if (f.angehaengt) {
            EXPECT_EQ(nachher.size(), vorher.size() + 2);  // the generation and a new chain
            ASSERT_EQ(mhl::generationen(k).size(), 2u);
            // Each file is recorded with the kind it was checked with, and
            // only that one.
            for (const auto& b : mhl::bloecke(lesen(mhl::generationen(k)[1]))) {
                ASSERT_EQ(b.hashes.size(), 1u) << b.path;
                EXPECT_EQ(b.hashes[0].first, b.path == "E.mov" ? "md5" : "xxh3") << b.path;
            }
        } else {
            EXPECT_EQ(nachher, vorher);  // a card with problems keeps its history as it was
        }
        ASSERT_EQ(rec.mitteilungen.size(), 1u);
        EXPECT_EQ(rec.mitteilungen[0].first, f.angehaengt ? "Drive check: all good"
                                                          : "Drive check: 1 card with problems");
    }
}

TEST(DriveCheck, BytesCountWhatWasFoundOnTheDrive) {
    TempDir t;
    const fs::path k = t / "A001";
    karte_anlegen(k, {{"a", std::string(1000, 'a')}, {"b", std::string(200, 'b')}, {"c", std::string(30, 'c')}});
    fs::remove(k / "b");
    schreiben(k / "c", std::string(31, 'c'));  // found, but of another size

    Aufnahme rec;
    auto app = neue_app();
    auto erg = pruefen::laufwerk_pruefen(*app, k, "0.57.0");
    EXPECT_EQ(erg.bytes, 1030u);  // the recorded sizes of a and c
    ASSERT_EQ(erg.karten.size(), 1u);
    // The checked folder is the card folder itself: its full path names it.
    EXPECT_EQ(erg.karten[0].ordner, k.string());
    EXPECT_EQ(rec.mitteilungen.at(0).second, "1 card · 3 files · 1.0 KB");
}

// A folder the check cannot look inside is reported beside the cards, never
// as one; it misses cards only where the card log knows one inside it.
TEST(DriveCheck, AnUnreadableFolderIsNoCard) {
    TempDir t;
    test::Tmpfs laufwerk(t / "laufwerk", 8 << 20);
    if (!laufwerk.ok()) GTEST_SKIP() << laufwerk.why();
    const fs::path d = t / "laufwerk";
    karte_anlegen(d / "A001", {{"a.mov", zufall(700, 6)}});
    karte_anlegen(d / "B002", {{"b.mov", zufall(300, 7)}});
    karte_anlegen(d / "Zu" / "C003", {{"c.mov", "c"}});
    fs::permissions(d / "Zu", fs::perms::none);

    const struct {
        const char* name;
        bool im_log;
        json ungelesen;
        std::string titel;
    } faelle[] = {
        {"no card of the card log inside", false,
         json::parse(R"([{"fehler":"Folder couldn't be read – zib saved no cards inside it",)"
                     R"j("grund":"zib may not read this folder","in_karte":false,"ordner":"Zu","problem":false}])j"),
         "Drive check: no differences, but 1 folder couldn't be read"},
        {"a card of the card log inside", true,
         json::parse(R"([{"fehler":"Folder couldn't be read – cards inside it weren't checked",)"
                     R"j("grund":"zib may not read this folder","in_karte":false,"ordner":"Zu","problem":true}])j"),
         "Drive check: 1 folder couldn't be read"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        Aufnahme rec;
        auto app = neue_app();
        if (f.im_log) {
            log::Entry e;
            e.dest_a = (d / "Zu" / "C003").string();
            app->log.lock()->entries.push_back(e);
        }
        bool lief = ohne_root_rechte([&] { pruefen::laufwerk_pruefen(*app, d, "0.57.0"); });
        if (!lief) {
            fs::permissions(d / "Zu", fs::perms::owner_all);
            GTEST_SKIP() << "cannot give up the right to read every folder on this thread";
        }
        const json r = ergebnis_von(rec);
        ASSERT_EQ(r["karten"].size(), 2u) << r.dump();
        EXPECT_EQ(r["karten"][0]["ordner"], "A001");
        EXPECT_EQ(r["karten"][1]["ordner"], "B002");
        EXPECT_EQ(r["ungelesen"], f.ungelesen) << r.dump();
        EXPECT_EQ(rec.mitteilungen.at(0),
                  std::make_pair(f.titel, std::string("2 cards · 2 files · 1.0 KB · 1 folder couldn't be read")));
    }
    fs::permissions(d / "Zu", fs::perms::owner_all);
    EXPECT_EQ(mhl::generationen(d / "A001").size(), 3u);
    EXPECT_EQ(mhl::generationen(d / "Zu" / "C003").size(), 1u);
}

TEST(DriveCheck, CardFolderThatCannotBeChecked) {
    TempDir t;
    const fs::path d = t / "laufwerk";
    // md5 in the first generation, xxh3 in the second: the second counts.
    schreiben(d / "A" / "x.mov", "xx");
    schreiben(d / "A" / "ascmhl" / "0001_A.mhl",
              "<hashes><hash><path size=\"2\">x.mov</path><md5>00</md5></hash></hashes>");
    schreiben(d / "A" / "ascmhl" / "0002_A.mhl",
              fmt::format("<hash><path size=\"2\">x.mov</path><xxh3>+{:X}</xxh3></hash>", XXH3_64bits("xx", 2)));
    // Only kinds zib does not compute, or nothing at all.
    schreiben(d / "B" / "ascmhl" / "0001_B.mhl", "<hash><path>x</path><sha256>00</sha256></hash>");
    schreiben(d / "B" / "ascmhl" / "0002_B.mhl", "<hash><path>y</path><xxh32>00</xxh32></hash>");
    schreiben(d / "H" / "ascmhl" / "0001_H.mhl", "<hashlist><hashes></hashes></hashlist>");
    schreiben(d / "C" / "ascmhl" / "0001_C.mhl", "<hash><path>x</path><xxh3>12g4</xxh3></hash>");
    schreiben(d / "D" / "ascmhl" / "0001_D.mhl", "<hash><path>x</path><xxh3>10000000000000000</xxh3></hash>");
    schreiben(d / "E" / "ascmhl" / "0001_E.mhl", "<hash><path>x</path><xxh3> </xxh3></hash>");
    schreiben(d / "F" / "ascmhl" / "0001_F.mhl", "\xff<hash><path>x</path><xxh3>1</xxh3></hash>");
    fs::create_directories(d / "G" / "ascmhl" / "0001_G.mhl");

    Aufnahme rec;
    auto app = neue_app();
    auto erg = pruefen::laufwerk_pruefen(*app, d, "0.57.0");
    auto gen = [&](const char* k, const char* n) { return (d / k / "ascmhl" / n).string(); };
    std::vector<std::pair<std::string, std::optional<std::string>>> gesehen;
    for (const auto& k : erg.karten) gesehen.emplace_back(k.ordner, k.fehler);
    EXPECT_EQ(gesehen, (std::vector<std::pair<std::string, std::optional<std::string>>>{
                           {"A", std::nullopt},
                           {"B", gen("B", "0001_B.mhl") +
                                     ": no hashes of a kind zib computes (C4, MD5, SHA-1, XXH128, XXH3, XXH64)"},
                           {"C", gen("C", "0001_C.mhl") + ": invalid digit found in string"},
                           {"D", gen("D", "0001_D.mhl") + ": number too large to fit in target type"},
                           {"E", gen("E", "0001_E.mhl") + ": cannot parse integer from empty string"},
                           {"F", gen("F", "0001_F.mhl") + ": not valid UTF-8 text"},
                           {"G", gen("G", "0001_G.mhl") + ": Is a directory (os error 21)"},
                           {"H", gen("H", "0001_H.mhl") + ": no hashes"},
                       }));
    EXPECT_EQ(erg.karten[0].ok, 1u);
    EXPECT_EQ(erg.karten[0].pruefsumme, "XXH3");
    EXPECT_EQ(erg.dateien, 1u);
    EXPECT_EQ(rec.mitteilungen.at(0).first, "Drive check: 7 cards with problems");
    EXPECT_EQ(pruefen::erwartete_dateien(d).error(), "no ASC MHL file");
}

TEST(DriveCheck, Xxh3Values) {
    const std::pair<const char*, std::expected<std::uint64_t, std::string>> faelle[] = {
        {"00ff", 255},
        {"+Ab", 0xab},
        {"ffffffffffffffff", UINT64_MAX},
        {"0000000000000000000001", 1},
        {"", std::unexpected("cannot parse integer from empty string")},
        {"+", std::unexpected("invalid digit found in string")},
        {"-1", std::unexpected("invalid digit found in string")},
        {"0x1f", std::unexpected("invalid digit found in string")},
        {"1 2", std::unexpected("invalid digit found in string")},
        {"10000000000000000", std::unexpected("number too large to fit in target type")},
        {"10000000000000000z", std::unexpected("number too large to fit in target type")},
        {"fffffffffffffffz0", std::unexpected("invalid digit found in string")},
    };
    for (const auto& [text, erwartet] : faelle) EXPECT_EQ(pruefen::xxh3_wert(text), erwartet) << text;
}

TEST(DriveCheck, NotificationTexts) {
    pruefen::Ergebnis e;
    e.karten.resize(2);
    e.dateien = 341;
    e.bytes = 128'400'000'000;
    EXPECT_EQ(pruefen::mitteilung_texte(e),
              std::make_pair(std::string("Drive check: all good"), std::string("2 cards · 341 files · 128.4 GB")));
    e.karten[1].neu = {"x"};
    EXPECT_EQ(pruefen::mitteilung_texte(e).first, "Drive check: all good");
    e.karten[0].fehlend = {"x"};
    e.karten[1].hinweis = "ASC MHL history not updated: x";
    EXPECT_EQ(pruefen::mitteilung_texte(e).first, "Drive check: 1 card with problems");
    e.karten[1].abweichend = {"y"};
    EXPECT_EQ(pruefen::mitteilung_texte(e).first, "Drive check: 2 cards with problems");

    // Folders that could not be read are no cards; those that may hide
    // cards zib saved join the title.
    e.karten.pop_back();
    e.ungelesen = {{"Zu", "zib may not read this folder", true}, {"Privat", "zib may not read this folder", false}};
    EXPECT_EQ(pruefen::mitteilung_texte(e),
              std::make_pair(std::string("Drive check: 1 card with problems, 2 folders couldn't be read"),
                             std::string("1 card · 341 files · 128.4 GB · 2 folders couldn't be read")));
    e.karten[0].fehlend.clear();
    EXPECT_EQ(pruefen::mitteilung_texte(e).first, "Drive check: 2 folders couldn't be read");
    // A folder that holds no card zib saved still leaves the check incomplete.
    e.ungelesen[0].problem = false;
    EXPECT_EQ(pruefen::mitteilung_texte(e),
              std::make_pair(std::string("Drive check: no differences, but 2 folders couldn't be read"),
                             std::string("1 card · 341 files · 128.4 GB · 2 folders couldn't be read")));
    e.ungelesen.pop_back();
    EXPECT_EQ(pruefen::mitteilung_texte(e),
              std::make_pair(std::string("Drive check: no differences, but 1 folder couldn't be read"),
                             std::string("1 card · 341 files · 128.4 GB · 1 folder couldn't be read")));

    // Files not checked, for two reasons, beside a card read through the cache.
    e.ungelesen.clear();
    e.karten[0].ungeprueft = {{"a", pruefen::Ungeprueft::Warum::sorte},
                              {"b", pruefen::Ungeprueft::Warum::name},
                              {"c", pruefen::Ungeprueft::Warum::name}};
    EXPECT_EQ(pruefen::mitteilung_texte(e),
              std::make_pair(std::string("Drive check: no differences, but 3 files not checked"),
                             std::string("1 card · 341 files · 128.4 GB · 2 files not checked (the ASC MHL cannot "
                                         "hold their names) · 1 file not checked (listed with no kind of hash zib "
                                         "computes)")));
    e.karten[0].ueber_cache = "fuseblk file system";
    EXPECT_EQ(pruefen::mitteilung_texte(e).first, "Drive check: no differences, but not read from the disk");

    // A file that could not be read leaves its card unproven.
    e.karten[0].ungelesen = {"CLIP/A.MOV"};
    EXPECT_EQ(pruefen::mitteilung_texte(e).first, "Drive check: 1 card with problems");
    // Nothing found at all is said as such, never as all good.
    e.karten.clear();
    EXPECT_EQ(pruefen::mitteilung_texte(e),
              std::make_pair(std::string("Drive check: no card folders with ASC MHL found here"),
                             std::string("0 cards · 341 files · 128.4 GB")));
}

TEST(DriveCheck, HistoryThatCannotBeUpdatedIsANote) {
    TempDir t;
    const fs::path k = t / "A001";
    karte_anlegen(k, {{"a", "aaaa"}});
    // The chain's place is taken by a folder: the generation is written, the
    // chain cannot be.
    fs::remove(k / "ascmhl" / "ascmhl_chain.xml");
    fs::create_directories(k / "ascmhl" / "ascmhl_chain.xml" / "x");
    Aufnahme rec;
    auto app = neue_app();
    auto erg = pruefen::laufwerk_pruefen(*app, t.path(), "0.57.0");
    ASSERT_EQ(erg.karten.size(), 1u);
    EXPECT_EQ(erg.karten[0].ok, 1u);
    ASSERT_TRUE(erg.karten[0].hinweis);
    EXPECT_TRUE(erg.karten[0].hinweis->starts_with("ASC MHL history not updated: ")) << *erg.karten[0].hinweis;
    EXPECT_FALSE(pruefen::mit_problemen(erg.karten[0]));
    EXPECT_EQ(rec.mitteilungen.at(0).first, "Drive check: all good");
}

// Progress for three cards: A001 (100 and 300 bytes), B002 that cannot be
// checked and C003 whose one file of 600 bytes is missing. The clock
// decides which progress events go out.
TEST(DriveCheck, ProgressEvents) {
    TempDir t;
    karte_anlegen(t / "A001", {{"x", std::string(100, 'x')}, {"y", std::string(300, 'y')}});
    schreiben(t / "B002" / "ascmhl" / "0001_B002.mhl", "<hashlist/>");
    karte_anlegen(t / "C003", {{"z", std::string(600, 'z')}});
    const auto c003 = verlauf(t / "C003");

    const json a0 = {{"card", "A001"}, {"progress", 0.0}, {"state", "running"}};
    const json a1 = {{"card", "A001"}, {"progress", 0.1}, {"state", "running"}};
    const json a4 = {{"card", "A001"}, {"progress", 0.4}, {"state", "running"}};
    const json c4 = {{"card", "C003"}, {"progress", 0.4}, {"state", "running"}};
    const json ende = {{"card", ""}, {"progress", 1.0}, {"state", "running"}};
    const struct {
        const char* name;
        milliseconds schritt;
        std::vector<json> erwartet;
    } faelle[] = {
        {"every call 250 ms later", milliseconds(250), {a0, a1, a4, c4, ende}},
        {"every call 100 ms later", milliseconds(100), {a0, a4, ende}},
        {"the clock stands still", milliseconds(0), {a0}},
        {"the clock goes back", milliseconds(-1), {a0, a1, a4, c4, ende}},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        fs::remove_all(t / "A001" / "ascmhl");
        karte_anlegen(t / "A001", {{"x", std::string(100, 'x')}, {"y", std::string(300, 'y')}});
        fs::remove(t / "C003" / "z");
        auto zeit = steady_clock::now();
        pruefen::Uhr uhr = [&] { return zeit += f.schritt; };
        Aufnahme rec;
        auto app = neue_app();
        pruefen::laufwerk_pruefen(*app, t.path(), "0.57.0", uhr);
        EXPECT_EQ(json(rec.fortschritte()).dump(), json(f.erwartet).dump());
        ASSERT_FALSE(rec.ereignisse.empty());
        EXPECT_EQ(rec.ereignisse.back()["state"], "done");
        EXPECT_EQ(rec.ereignisse.back()["result"]["bytes"], 400);
        EXPECT_EQ(verlauf(t / "C003"), c003);
    }
}

TEST(CheckDrive, Refusals) {
    TempDir t;
    schreiben(t / "datei", "x");
    fs::create_directories(t / "leer" / "A001" / "ascmhl");
    schreiben(t / "leer" / "A001" / "ascmhl" / "ascmhl_chain.xml", "<x/>");
    fs::create_symlink(t / "fehlt", t / "kaputt");
    const std::pair<json, std::string> faelle[] = {
        {{{"path", (t / "fehlt").string()}}, (t / "fehlt").string() + " is not reachable"},
        {{{"path", (t / "datei").string()}}, (t / "datei").string() + " is not reachable"},
        {{{"path", (t / "kaputt").string()}}, (t / "kaputt").string() + " is not reachable"},
        {{{"path", (t / "leer").string()}}, "No card folders with ASC MHL found here"},
        {json::object(), "missing field `path`"},
        {{{"path", 3}}, "invalid type: integer `3`, expected a string"},
    };
    Aufnahme rec;
    auto app = neue_app();
    for (const auto& [args, text] : faelle) {
        auto r = pruefen::check_drive(app, args);
        ASSERT_FALSE(r) << args.dump();
        EXPECT_EQ(r.error(), text);
    }
    EXPECT_TRUE(rec.ereignisse.empty());
}

TEST(CheckDrive, RunsOnAThreadOfItsOwn) {
    TempDir t;
    karte_anlegen(t / "Karten" / "A001", {{"a.mov", zufall(5000, 8)}});
    fs::create_directory_symlink(t / "Karten", t / "Link");  // the path itself may be a link
    Aufnahme rec;
    auto app = neue_app();
    auto r = pruefen::check_drive(app, {{"path", (t / "Link").string()}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, json(nullptr));
    ASSERT_TRUE(rec.warten_auf_mitteilung(seconds(20)));
    std::lock_guard l(rec.m);
    EXPECT_EQ(rec.mitteilungen[0],
              std::make_pair(std::string("Drive check: all good"), std::string("1 card · 1 file · 5.0 KB")));
    ASSERT_FALSE(rec.ereignisse.empty());
    EXPECT_EQ(rec.ereignisse.back()["path"], (t / "Link").string());
    EXPECT_EQ(rec.ereignisse.back()["result"]["karten"][0]["ordner"], "A001");
    auto gen = mhl::generationen(t / "Karten" / "A001");
    ASSERT_EQ(gen.size(), 2u);
    EXPECT_NE(lesen(gen[1]).find("<tool version=\"" ZIB_VERSION "\">zib</tool>"), std::string::npos);
}

TEST(DriveCheck, AForeignHistoryIsCheckedWithTheKindsItHolds) {
    TempDir t;
    const fs::path d = t / "laufwerk";
    struct Fremdfall {
        const char* karte;
        std::vector<std::string> werkzeug;
        const char* art;
        const char* anzeige;
    };
    const Fremdfall faelle[] = {
        {"X64", {"xxhsum", "-H1"}, "xxh64", "XXH64"},
        {"X128", {"xxhsum", "-H2"}, "xxh128", "XXH128"},
        {"M5", {"md5sum"}, "md5", "MD5"},
        {"S1", {"sha1sum"}, "sha1", "SHA-1"},
        {"S256", {"sha256sum"}, "sha256", nullptr},
    };
    for (const auto& f : faelle) {
        const fs::path k = d / f.karte;
        schreiben(k / "Clips" / "clip.mov", zufall(20000, 9));
        const std::string wert = werkzeug(f.werkzeug, k / "Clips" / "clip.mov");
        ASSERT_FALSE(wert.empty()) << f.karte;
        schreiben(k / "ascmhl" / "0001_x.mhl", fremde_generation({{"Clips/clip.mov", 20000, f.art, wert}}));
    }

    Aufnahme rec;
    auto app = neue_app();
    auto erg = pruefen::laufwerk_pruefen(*app, d, "0.57.0");
    ASSERT_EQ(erg.karten.size(), 5u);
    // Walk order is by name: M5, S1, S256, X128, X64.
    std::map<std::string, Karte> je;
    for (const auto& k : erg.karten) je[k.ordner] = k;
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.karte);
        const auto& k = je[f.karte];
        if (!f.anzeige) {
            EXPECT_EQ(k.fehler, (d / f.karte / "ascmhl" / "0001_x.mhl").string() +
                                    ": no hashes of a kind zib computes (C4, MD5, SHA-1, XXH128, XXH3, XXH64)");
            EXPECT_EQ(mhl::generationen(d / f.karte).size(), 1u);
            continue;
        }
        EXPECT_EQ(k, (Karte{.ordner = f.karte, .dateien = 1, .ok = 1, .pruefsumme = f.anzeige}));
        // The check is recorded with the kind it used, and only that one.
        auto gen = mhl::generationen(d / f.karte);
        ASSERT_EQ(gen.size(), 2u);
        auto b = mhl::bloecke(lesen(gen[1]));
        ASSERT_EQ(b.size(), 1u);
        EXPECT_EQ(b[0].hashes, (std::vector<std::pair<std::string, std::string>>{
                                   {f.art, werkzeug(f.werkzeug, d / f.karte / "Clips" / "clip.mov")}}));
        EXPECT_NE(lesen(gen[1]).find(fmt::format("<{} action=\"verified\"", f.art)), std::string::npos);
        if (ohne_pruefer().empty()) schema_pruefen(gen[1], "ASCMHL.xsd");
    }
    EXPECT_EQ(rec.mitteilungen.at(0).first, "Drive check: 1 card with problems");

    // A changed byte is found with a foreign kind too.
    std::string clip = lesen(d / "M5" / "Clips" / "clip.mov");
    clip[100] ^= 1;
    schreiben(d / "M5" / "Clips" / "clip.mov", clip);
    auto wieder = pruefen::laufwerk_pruefen(*app, d / "M5", "0.57.0");
    ASSERT_EQ(wieder.karten.size(), 1u);
    EXPECT_EQ(wieder.karten[0].abweichend, std::vector<std::string>{"Clips/clip.mov"});
    EXPECT_EQ(wieder.karten[0].pruefsumme, "MD5");
}

TEST(DriveCheck, CardFoldersInsideACardFolderAnswerForTheirOwnFiles) {
    TempDir t;
    const fs::path r = t / "laufwerk" / "Reels";
    schreiben(r / "notes.txt", "day 3");
    schreiben(r / "A002" / "Clips" / "a.mov", zufall(30000, 11));
    schreiben(r / "A002" / "Clips" / "b.mov", zufall(300, 12));
    const std::string ga = fremde_generation(
        {{"Clips/a.mov", 30000, "xxh64", werkzeug({"xxhsum", "-H1"}, r / "A002/Clips/a.mov")}});
    schreiben(r / "A002" / "ascmhl" / "0001_A002.mhl", ga);
    // The top lists its own file and b.mov of the card below, which that
    // card's history does not list.
    schreiben(r / "ascmhl" / "0001_Reels.mhl",
              fremde_generation({{"notes.txt", 5, "md5", md5sum(r / "notes.txt")},
                                 {"A002/Clips/b.mov", 300, "sha1", werkzeug({"sha1sum"}, r / "A002/Clips/b.mov")}},
                                {{"A002/ascmhl/0001_A002.mhl", mhl::c4_id(ga)}}));

    Aufnahme rec;
    auto app = neue_app();
    auto erg = pruefen::laufwerk_pruefen(*app, t / "laufwerk", "0.57.0");
    ASSERT_EQ(erg.karten.size(), 1u);
    // The lower history's own files are no new files.
    EXPECT_EQ(erg.karten[0], (Karte{.ordner = "Reels", .dateien = 3, .ok = 3, .pruefsumme = "MD5, SHA-1, XXH64"}));
    auto oben = mhl::generationen(r);
    auto unten = mhl::generationen(r / "A002");
    ASSERT_EQ(oben.size(), 2u);
    ASSERT_EQ(unten.size(), 2u);
    EXPECT_NE(lesen(oben[1]).find(fmt::format("<path>A002/ascmhl/{}</path>\n      <c4>{}</c4>",
                                              unten[1].filename().string(), mhl::c4_id(lesen(unten[1])))),
              std::string::npos)
        << lesen(oben[1]);
    if (ohne_pruefer().empty()) {
        schema_pruefen(oben[1], "ASCMHL.xsd");
        schema_pruefen(unten[1], "ASCMHL.xsd");
    }

    // A changed clip of the card below is no longer all good.
    std::string a = lesen(r / "A002" / "Clips" / "a.mov");
    a[5] ^= 1;
    schreiben(r / "A002" / "Clips" / "a.mov", a);
    rec.mitteilungen.clear();
    erg = pruefen::laufwerk_pruefen(*app, t / "laufwerk", "0.57.0");
    ASSERT_EQ(erg.karten.size(), 1u);
    EXPECT_EQ(erg.karten[0].abweichend, std::vector<std::string>{"A002/Clips/a.mov"});
    EXPECT_EQ(rec.mitteilungen.at(0).first, "Drive check: 1 card with problems");
    EXPECT_EQ(mhl::generationen(r / "A002").size(), 2u);
}

// Generations written before names were escaped carry tabs, line breaks,
// carriage returns, control characters and blanks at a name's ends raw:
// they still read back as the names on the drive.
TEST(DriveCheck, GenerationsOfEarlierVersionsStillVerify) {
    TempDir t;
    const fs::path k = t / "A001";
    const std::vector<std::string> namen = {" lead and trail ", "cr\rin", "end\r", "tab\tx", "new\nline",
                                            "ctl\x01" "x", "a&b <c> \"d\" 'e'"};
    std::string bloecke;
    for (const auto& n : namen) {
        schreiben(k / "CLIP" / n, n + " bytes");
        const auto e = eintrag(k, "CLIP/" + n);
        std::string alt;  // the old escaping: the four characters, nothing else
        for (char c : e.path) {
            if (c == '&') alt += "&amp;";
            else if (c == '<') alt += "&lt;";
            else if (c == '>') alt += "&gt;";
            else if (c == '"') alt += "&quot;";
            else alt += c;
        }
        bloecke += fmt::format(
            "    <hash>\n      <path size=\"{}\" lastmodificationdate=\"2025-03-07T14:05:09+00:00\">{}</path>\n"
            "      <xxh3 action=\"original\" hashdate=\"2025-03-07T14:05:09+00:00\">{:016x}</xxh3>\n    </hash>\n",
            e.size, alt, e.xxh3);
    }
    schreiben(k / "ascmhl" / "0001_A001_2025-03-07_140509Z.mhl",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n"
              "  <hashes>\n" + bloecke + "  </hashes>\n</hashlist>\n");
    Aufnahme rec;
    auto app = neue_app();
    auto erg = pruefen::laufwerk_pruefen(*app, k, "0.57.0");
    ASSERT_EQ(erg.karten.size(), 1u);
    EXPECT_EQ(erg.karten[0].ok, namen.size()) << pruefen::karte_json(erg.karten[0]).dump();
    EXPECT_FALSE(pruefen::mit_problemen(erg.karten[0]));
    EXPECT_TRUE(erg.karten[0].neu.empty());
}

}  // namespace
}  // namespace zib
namespace zib {
namespace {

// Files of a card that no hash list answers for, though they are no new
// files: a name the ASC MHL cannot hold (zib's own generation left it out
// when the card was saved) or a listing with no hash zib computes. The
// check says how many went unchecked and why, and never "all good".
TEST(DriveCheck, FilesNoHashListAnswersForAreNotChecked) {
    const auto gespeichert = [](std::vector<std::pair<std::string, std::string>> dateien) {
        return [dateien](const fs::path& k) { karte_anlegen(k, dateien); };
    };
    const struct {
        const char* name;
        std::function<void(const fs::path& karte)> anlegen;
        json neu, ungeprueft;
        std::string titel, text;
        json fehlend = json::array();
    } faelle[] = {
        {"a name that is not UTF-8", gespeichert({{"a.mov", "aaaa"}, {"b\xff.mov", "bb"}}), json::array(),
         json::parse(R"([{"datei":"b\ufffd.mov","grund":"the ASC MHL cannot hold its name"}])"),
         "Drive check: no differences, but 1 file not checked",
         "1 card · 1 file · 4 B · 1 file not checked (the ASC MHL cannot hold its name)"},
        {"names with control characters",
         gespeichert({{"a.mov", "aaaa"}, {"c\x01.mov", "c"}, {"CLIP/d\x1b.mov", "d"}}), json::array(),
         json::parse(R"([{"datei":"CLIP/d\ufffd.mov","grund":"the ASC MHL cannot hold its name"},)"
                     R"({"datei":"c\ufffd.mov","grund":"the ASC MHL cannot hold its name"}])"),
         "Drive check: no differences, but 2 files not checked",
         "1 card · 1 file · 4 B · 2 files not checked (the ASC MHL cannot hold their names)"},
        {"listed with a hash zib does not compute",
         [](const fs::path& k) {
             schreiben(k / "a.mov", "aaaa");
             schreiben(k / "e.mov", "eeeee");
             schreiben(k / "ascmhl" / "0001_x.mhl",
                       fremde_generation({{"a.mov", 4, "xxh3", fmt::format("{:016x}", XXH3_64bits("aaaa", 4))},
                                          {"e.mov", 5, "sha256", std::string(64, '0')}}));
         },
         json::array(),
         json::parse(R"([{"datei":"e.mov","grund":"listed with no kind of hash zib computes"}])"),
         "Drive check: no differences, but 1 file not checked",
         "1 card · 1 file · 4 B · 1 file not checked (listed with no kind of hash zib computes)"},
        {"a new file stays new",
         [](const fs::path& k) {
             karte_anlegen(k, {{"a.mov", "aaaa"}});
             schreiben(k / "n.mov", "new");
         },
         json::array({"n.mov"}), json::array(), "Drive check: all good", "1 card · 1 file · 4 B"},
        {"unchecked beside a changed file",
         [](const fs::path& k) {
             karte_anlegen(k, {{"a.mov", "aaaa"}, {"b\xff.mov", "bb"}});
             schreiben(k / "a.mov", "aaab");
         },
         json::array(), json::parse(R"([{"datei":"b\ufffd.mov","grund":"the ASC MHL cannot hold its name"}])"),
         "Drive check: 1 card with problems",
         "1 card · 1 file · 4 B · 1 file not checked (the ASC MHL cannot hold its name)"},
        // A listed file that is gone is missing, whether or not it could
        // have been compared.
        {"listed with a hash zib does not compute, gone from the drive",
         [](const fs::path& k) {
             schreiben(k / "a.mov", "aaaa");
             schreiben(k / "ascmhl" / "0001_x.mhl",
                       fremde_generation({{"a.mov", 4, "xxh3", fmt::format("{:016x}", XXH3_64bits("aaaa", 4))},
                                          {"e.mov", 5, "sha256", std::string(64, '0')}}));
         },
         json::array(), json::array(), "Drive check: 1 card with problems", "1 card · 1 file · 4 B",
         json::array({"e.mov"})},
        {"listed under a name the ASC MHL cannot hold with a hash zib does not compute, gone",
         [](const fs::path& k) {
             schreiben(k / "a.mov", "aaaa");
             schreiben(k / "ascmhl" / "0001_x.mhl",
                       fremde_generation({{"a.mov", 4, "xxh3", fmt::format("{:016x}", XXH3_64bits("aaaa", 4))},
                                          {"CLIP/c\x01.mov", 1, "sha256", std::string(64, '0')}}));
         },
         json::array(), json::array(), "Drive check: 1 card with problems", "1 card · 1 file · 4 B",
         json::array({"CLIP/c\x01.mov"})},
        {"listed raw under a name the ASC MHL cannot hold, as earlier versions did, gone",
         [](const fs::path& k) {
             schreiben(k / "a.mov", "aaaa");
             schreiben(k / "ascmhl" / "0001_x.mhl",
                       fremde_generation({{"a.mov", 4, "xxh3", fmt::format("{:016x}", XXH3_64bits("aaaa", 4))},
                                          {"c\x01.mov", 1, "xxh3", fmt::format("{:016x}", XXH3_64bits("c", 1))}}));
         },
         json::array(), json::array(), "Drive check: 1 card with problems", "1 card · 2 files · 4 B",
         json::array({"c\x01.mov"})},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        TempDir t;
        f.anlegen(t / "A001");
        Aufnahme rec;
        auto app = neue_app();
        pruefen::laufwerk_pruefen(*app, t.path(), "0.57.0");
        const json r = ergebnis_von(rec);
        ASSERT_EQ(r["karten"].size(), 1u) << r.dump();
        EXPECT_EQ(r["karten"][0]["neu"], f.neu) << r.dump();
        EXPECT_EQ(r["karten"][0]["ungeprueft"], f.ungeprueft) << r.dump();
        EXPECT_EQ(r["karten"][0]["fehlend"], f.fehlend) << r.dump();
        EXPECT_EQ(r["ungeprueft"], f.ungeprueft.size());
        ASSERT_EQ(rec.mitteilungen.size(), 1u);
        EXPECT_EQ(rec.mitteilungen[0], std::make_pair(f.titel, f.text));
    }
}

// Every count a person reads in the notification: the singular for one.
TEST(DriveCheck, CountsInTheNotificationAgreeWithTheirNumber) {
    struct Kartenplan {
        const char* name;
        int dateien;
        int fehlen;
    };
    const struct {
        const char* name;
        std::vector<Kartenplan> karten;
        std::string titel, text;
    } faelle[] = {
        {"one card, one file", {{"A001", 1, 0}}, "Drive check: all good", "1 card · 1 file · 1 B"},
        {"two cards, two files each", {{"A001", 2, 0}, {"B002", 2, 0}}, "Drive check: all good",
         "2 cards · 4 files · 4 B"},
        {"a card that lists no file", {{"A001", 0, 0}}, "Drive check: 1 card with problems", "1 card · 0 files · 0 B"},
        {"one card of two with a missing file", {{"A001", 1, 1}, {"B002", 1, 0}},
         "Drive check: 1 card with problems", "2 cards · 2 files · 1 B"},
        {"two cards with missing files", {{"A001", 1, 1}, {"B002", 3, 2}, {"C003", 1, 0}},
         "Drive check: 2 cards with problems", "3 cards · 5 files · 2 B"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        TempDir t;
        for (const auto& k : f.karten) {
            std::vector<std::pair<std::string, std::string>> dateien;
            for (int i = 0; i < k.dateien; ++i) dateien.emplace_back(fmt::format("{}.mov", i), "x");
            karte_anlegen(t / k.name, dateien);
            for (int i = 0; i < k.fehlen; ++i) fs::remove(t / k.name / fmt::format("{}.mov", i));
        }
        Aufnahme rec;
        auto app = neue_app();
        pruefen::laufwerk_pruefen(*app, t.path(), "0.57.0");
        ASSERT_EQ(rec.mitteilungen.size(), 1u);
        EXPECT_EQ(rec.mitteilungen[0], std::make_pair(f.titel, f.text));
    }
}

using test::als_niemand;

// An ext4 drive as a person has it: its own folders theirs, lost+found at
// the root root's. A folder zib may not read misses cards only where the
// card log knows a card folder inside it; none of them is a card.
TEST(DriveCheck, FoldersZibMayNotReadOnAnExt4Drive) {
    TempDir t;
    test::LoopVolume vol(t / "bild", t / "vol", test::Bildart::ext4, 32 << 20);
    if (!vol.ok()) GTEST_SKIP() << vol.warum();
    const fs::path d = vol.path();
    ASSERT_TRUE(fs::is_directory(d / "lost+found"));
    karte_anlegen(d / "Prod" / "A001", {{"a.mov", zufall(3000, 21)}});
    const auto dem_nutzer = [&] {
        ASSERT_EQ(::lchown(d.c_str(), 65534, 65534), 0);
        for (auto it = fs::recursive_directory_iterator(d); it != fs::recursive_directory_iterator(); ++it) {
            const auto name = it->path().filename();
            if (name == "lost+found" || name == "Privat" || name == "Zu") {
                it.disable_recursion_pending();
                continue;
            }
            ASSERT_EQ(::lchown(it->path().c_str(), 65534, 65534), 0) << it->path();
        }
    };
    dem_nutzer();
    auto app = neue_app();
    const json a001 = json::parse(
        R"({"abweichend":[],"dateien":1,"fehlend":[],"fehler":null,"hinweis":null,"neu":[],"ok":1,)"
        R"("ordner":"Prod/A001","pruefsumme":"XXH3","ueber_cache":null,"ungelesen":[],"ungeprueft":[]})");

    {
        SCOPED_TRACE("only lost+found is closed");
        Aufnahme rec;
        if (!als_niemand([&] { pruefen::laufwerk_pruefen(*app, d, "0.57.0"); }))
            GTEST_SKIP() << "cannot run the check as the nobody user";
        const json r = ergebnis_von(rec);
        EXPECT_EQ(r["karten"], json::array({a001})) << r.dump();
        EXPECT_EQ(r["ungelesen"], json::array()) << r.dump();
        ASSERT_EQ(rec.mitteilungen.size(), 1u);
        EXPECT_EQ(rec.mitteilungen[0],
                  std::make_pair(std::string("Drive check: all good"), std::string("1 card · 1 file · 3.0 KB")));
    }

    // A folder of someone else's holding a card another tool made, and one
    // holding a card folder zib saved.
    karte_anlegen(d / "Privat" / "C003", {{"c.mov", "c"}});
    karte_anlegen(d / "Prod" / "Zu" / "B002", {{"b.mov", "b"}});
    fs::permissions(d / "Privat", fs::perms::owner_all);
    fs::permissions(d / "Prod" / "Zu", fs::perms::owner_all);
    log::Entry e;
    e.production = "Prod";
    e.folder = "B002";
    e.dest_a = (d / "Prod" / "Zu" / "B002").string();
    e.status = {log::Status::Verifiziert, ""};
    app->log.lock()->entries.push_back(e);
    {
        SCOPED_TRACE("two more folders are closed");
        Aufnahme rec;
        ASSERT_TRUE(als_niemand([&] { pruefen::laufwerk_pruefen(*app, d, "0.57.0"); }));
        const json r = ergebnis_von(rec);
        EXPECT_EQ(r["karten"], json::array({a001})) << r.dump();
        EXPECT_EQ(r["ungelesen"],
                  json::parse(R"([{"fehler":"Folder couldn't be read – zib saved no cards inside it",)"
                              R"j("grund":"zib may not read this folder","in_karte":false,"ordner":"Privat","problem":false},)j"
                              R"({"fehler":"Folder couldn't be read – cards inside it weren't checked",)"
                              R"j("grund":"zib may not read this folder","in_karte":false,"ordner":"Prod/Zu","problem":true}])j"))
            << r.dump();
        ASSERT_EQ(rec.mitteilungen.size(), 1u);
        EXPECT_EQ(rec.mitteilungen[0], std::make_pair(std::string("Drive check: 2 folders couldn't be read"),
                                                      std::string("1 card · 1 file · 3.0 KB · 2 folders couldn't be read")));
    }
    EXPECT_EQ(mhl::generationen(d / "Prod" / "Zu" / "B002").size(), 1u);
}

}  // namespace
}  // namespace zib
namespace zib {
namespace {

// Cards saved by the real card job to an ext4 drive that the project
// remembers by its identity, and to an ext4 backup beside it.
struct Gesichert {
    TempDir t;
    // The backup's image lies in memory: a disk of its own, as the settings
    // ask of each destination.
    test::Tmpfs bilder{t / "bilder", 40 << 20};
    std::unique_ptr<test::LoopVolume> haupt;
    std::unique_ptr<test::LoopVolume> backup;
    std::shared_ptr<App> app;

    static constexpr const char* uuid = "3d0c8a51-6e2f-4b7a-9c14-5f8e2a9d7b60";
    static constexpr const char* backup_uuid = "6f1a2b3c-4d5e-4f60-8172-93a4b5c6d7e8";
    fs::path edit() const { return t / "media" / "EDIT"; }
    fs::path sicherung() const { return t / "media" / "BACKUP"; }

    std::string warum() const {
        if (!bilder.ok()) return bilder.why();
        if (!haupt->ok()) return haupt->warum();
        if (!backup->ok()) return backup->warum();
        return {};
    }

    // The main drive of the given file system (its identity is its own
    // where the file system has no UUID to give it).
    explicit Gesichert(test::Bildart art = test::Bildart::ext4) {
        haupt = std::make_unique<test::LoopVolume>(t / "edit.img", edit(), art, 32 << 20, uuid);
        backup = std::make_unique<test::LoopVolume>(t / "bilder" / "backup.img", sicherung(), test::Bildart::ext4,
                                                    32 << 20, backup_uuid);
        if (!warum().empty()) return;
        config::Config c;
        c.production = "Prod";
        c.dest_a = edit();
        c.backups = {sicherung()};
        c.notifications = true;
        c.kennungen_merken(true, laufwerk::kennung);
        fs::create_directories(t / "daten");
        app = std::make_shared<App>(t / "daten", std::move(c), detect::Registry{}, log::Log{});
        *app->projekt_offen.lock() = true;
        *app->bestaetigt.lock() = true;
    }

    // Cards number `ab` on, each of its own camera card.
    void karten_sichern(int n, int ab = 1) {
        for (int i = ab; i < ab + n; ++i) {
            const fs::path k = t / "karten" / fmt::format("C{:03}", i);
            schreiben(k / "PRIVATE" / "M4ROOT" / "CLIP" / fmt::format("C{:04}.MP4", i), zufall(4000 + i, 50 + i));
            app->registry.lock()->operators[detect::identify_device(k).kennung] = "Ana";
            app->belegt.lock()->insert(k);
            process_ablauf(*app, k, std::nullopt);
        }
    }

    // A folder added under this name, one file in it; its card log entry.
    log::Entry ordner_sichern(const std::string& name, unsigned saat) {
        const fs::path q = t / "quellen" / std::to_string(saat) / name;
        schreiben(q / "Szene.wav", zufall(3000 + saat, saat));
        app->belegt.lock()->insert(q);
        process_ablauf(*app, q, quelle::Art::ordner);
        return app->log.lock()->entries.back();
    }
    // A card of this operator's; its card log entry. It holds no clip, so
    // its device is known without asking exiftool.
    log::Entry karte_von(const std::string& bediener, unsigned saat) {
        const fs::path k = t / "karten" / fmt::format("K{}", saat);
        schreiben(k / "DCIM" / fmt::format("A{:04}.BIN", saat), zufall(4000 + saat, saat));
        app->registry.lock()->operators[detect::identify_device(k).kennung] = bediener;
        app->belegt.lock()->insert(k);
        process_ablauf(*app, k, std::nullopt);
        return app->log.lock()->entries.back();
    }
};

// A second ext4 drive with an identity of its own mounted over another
// drive's place, as a drive of the same name is mounted where the other was;
// until it ends or is taken away.
struct Darueber {
    test::Tmpfs bild;
    test::LoopVolume vol;
    fs::path wo;
    bool haengt = false;

    Darueber(const TempDir& t, const fs::path& ueber, const std::string& uuid)
        : bild(t / "bild2", 40 << 20),
          vol(bild.path() / "zweite.img", t / "zweite", test::Bildart::ext4, 32 << 20, uuid), wo(ueber) {
        haengt = bild.ok() && vol.ok() && ::mount(vol.path().c_str(), wo.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~Darueber() { weg(); }
    void weg() {
        if (haengt) ::umount2(wo.c_str(), MNT_DETACH);
        haengt = false;
    }
    std::string warum() const {
        if (!bild.ok()) return bild.why();
        if (!vol.ok()) return vol.warum();
        return haengt ? std::string() : "cannot mount it over " + wo.native();
    }
};

// Card folders this computer's card log records on the drive being checked
// that are gone are missing, each with its card and path; a folder whose
// history is gone cannot be checked. Cards of other drives, other places and
// other computers stay out of it.
TEST(DriveCheck, CardFoldersTheCardLogRecordsHereThatAreGoneAreMissing) {
    Gesichert g;
    if (!g.warum().empty()) GTEST_SKIP() << g.warum();
    ASSERT_EQ(g.app->config.lock()->kennungen.at(g.edit().string()), Gesichert::uuid);
    g.karten_sichern(3);
    std::vector<log::Entry> log = g.app->log.lock()->entries;
    ASSERT_EQ(log.size(), 3u);
    for (const auto& e : log) ASSERT_EQ(e.status.art, log::Status::Verifiziert) << e.folder;
    const fs::path prod = g.edit() / "Prod";
    ASSERT_TRUE(fs::is_directory(prod / "Ana" / "Ana_Card 02" / "ascmhl"));
    fs::remove_all(prod / "Ana" / "Ana_Card 01");
    fs::remove_all(prod / "Ana" / "Ana_Card 03");
    fs::remove_all(g.sicherung() / "Prod" / "Ana" / "Ana_Card 02" / "ascmhl");
    // Another production's card on the same drive, made by another tool.
    karte_anlegen(g.edit() / "Andere" / "X001", {{"x.mov", "x"}});

    const auto am = [&](int n) { return log[static_cast<std::size_t>(n - 1)].finished.substr(0, 16); };
    const auto fehlt = [&](const std::string& ordner, int n) {
        return Karte{.ordner = ordner,
                     .fehler = fmt::format("Card folder missing – Ana · Card {:02} was saved and verified here on {}",
                                           n, am(n))};
    };
    {
        SCOPED_TRACE("the main drive");
        Aufnahme rec;
        auto erg = pruefen::laufwerk_pruefen(*g.app, g.edit(), "0.57.0");
        ASSERT_EQ(erg.karten.size(), 4u) << ergebnis_json(erg).dump();
        EXPECT_EQ(erg.karten[0].ordner, "Andere/X001");
        EXPECT_EQ(erg.karten[1].ordner, "Prod/Ana/Ana_Card 02");
        EXPECT_FALSE(pruefen::mit_problemen(erg.karten[0]));
        EXPECT_FALSE(pruefen::mit_problemen(erg.karten[1]));
        EXPECT_EQ(erg.karten[2], fehlt("Prod/Ana/Ana_Card 01", 1));
        EXPECT_EQ(erg.karten[3], fehlt("Prod/Ana/Ana_Card 03", 3));
        ASSERT_EQ(rec.mitteilungen.size(), 1u);
        EXPECT_EQ(rec.mitteilungen[0].first, "Drive check: 2 cards with problems");
        EXPECT_TRUE(rec.mitteilungen[0].second.starts_with("4 cards · 2 files · ")) << rec.mitteilungen[0].second;
    }
    {
        SCOPED_TRACE("the backup, one card folder without its history");
        Aufnahme rec;
        auto erg = pruefen::laufwerk_pruefen(*g.app, g.sicherung(), "0.57.0");
        ASSERT_EQ(erg.karten.size(), 3u) << ergebnis_json(erg).dump();
        EXPECT_EQ(erg.karten[0].ordner, "Prod/Ana/Ana_Card 01");
        EXPECT_EQ(erg.karten[1].ordner, "Prod/Ana/Ana_Card 03");
        EXPECT_EQ(erg.karten[2],
                  (Karte{.ordner = "Prod/Ana/Ana_Card 02",
                         .fehler = "No ASC MHL history – Ana · Card 02 was saved and verified here on " + am(2) +
                                   ", but its hash list is gone"}));
        EXPECT_EQ(rec.mitteilungen.at(0).first, "Drive check: 1 card with problems");
    }
    {
        SCOPED_TRACE("a folder of the drive that holds none of them");
        Aufnahme rec;
        auto erg = pruefen::laufwerk_pruefen(*g.app, g.edit() / "Andere", "0.57.0");
        ASSERT_EQ(erg.karten.size(), 1u) << ergebnis_json(erg).dump();
        EXPECT_EQ(rec.mitteilungen.at(0).first, "Drive check: all good");
    }
    {
        SCOPED_TRACE("the production's folder");
        Aufnahme rec;
        auto erg = pruefen::laufwerk_pruefen(*g.app, prod, "0.57.0");
        ASSERT_EQ(erg.karten.size(), 3u) << ergebnis_json(erg).dump();
        EXPECT_EQ(erg.karten[1], fehlt("Ana/Ana_Card 01", 1));
        EXPECT_EQ(erg.karten[2], fehlt("Ana/Ana_Card 03", 3));
    }

    // Another drive by the same name in the same place, with this
    // production's folders written by another computer: none of this
    // computer's cards are missing there.
    // It is made while the first still holds its loop device, so the two
    // never share one (blkid would answer for a reused device from its cache).
    test::LoopVolume fremd(g.t / "fremd.img", g.t / "fremd", test::Bildart::ext4, 32 << 20,
                           "9b1e4f70-2c3d-4e8a-b5f6-0a7d1c2e3f44");
    ASSERT_TRUE(fremd.ok()) << fremd.warum();
    g.haupt.reset();
    ASSERT_EQ(::mount(fremd.path().c_str(), g.edit().c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    struct Aushaengen {
        fs::path wo;
        ~Aushaengen() { ::umount2(wo.c_str(), MNT_DETACH); }
    } aushaengen{g.edit()};
    ASSERT_EQ(laufwerk::kennung(g.edit()), "9b1e4f70-2c3d-4e8a-b5f6-0a7d1c2e3f44");
    karte_anlegen(prod / "Ana" / "Ana_Card 02", {{"PRIVATE/M4ROOT/CLIP/C0002.MP4", "other bytes"}});
    {
        SCOPED_TRACE("another drive at the same place");
        Aufnahme rec;
        auto erg = pruefen::laufwerk_pruefen(*g.app, g.edit(), "0.57.0");
        ASSERT_EQ(erg.karten.size(), 1u) << ergebnis_json(erg).dump();
        EXPECT_EQ(erg.karten[0].ordner, "Prod/Ana/Ana_Card 02");
        EXPECT_EQ(rec.mitteilungen.at(0).first, "Drive check: all good");
    }
}


// Each card as the check lists it: its folder and, for a card that could
// not be checked, why.
std::vector<std::pair<std::string, std::string>> zeilen(const pruefen::Ergebnis& erg) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& k : erg.karten) out.emplace_back(k.ordner, k.fehler.value_or(pruefen::mit_problemen(k) ? "problem" : "ok"));
    return out;
}

// When the card log says the card was saved, to the minute.
std::string gesichert_um(App& app, std::uint32_t karte) {
    for (const auto& e : app.log.lock()->entries)
        if (e.card_no == karte) return e.finished.substr(0, 16);
    return "?";
}

// A check of the folder: its cards as `zeilen` lists them, and the title of
// its notification.
void pruefen_wie(App& app, const fs::path& pfad, const std::vector<std::pair<std::string, std::string>>& soll,
                 const std::string& titel) {
    Aufnahme rec;
    auto erg = pruefen::laufwerk_pruefen(app, pfad, "0.57.0");
    EXPECT_EQ(zeilen(erg), soll) << ergebnis_json(erg).dump();
    ASSERT_EQ(rec.mitteilungen.size(), 1u);
    EXPECT_EQ(rec.mitteilungen[0].first, titel);
}

std::string fehlt_text(App& app, std::uint32_t karte) {
    return fmt::format("Card folder missing – Ana · Card {:02} was saved and verified here on {}", karte,
                       gesichert_um(app, karte));
}

// Two shuttle drives of one name: the second taken over with "Use this
// drive" while day 1's cards are on the first. A check of either misses
// none of the other's cards, and still finds its own card that is gone.
TEST(DriveCheck, ACardIsMissingOnlyOnTheDriveItWasSavedOn) {
    Gesichert g;
    if (!g.warum().empty()) GTEST_SKIP() << g.warum();
    g.karten_sichern(2);
    // The second shuttle at the first one's place, over it.
    Darueber zweite(g.t, g.sicherung(), "c4d5e6f7-0819-4a2b-9c3d-4e5f60718293");
    ASSERT_EQ(zweite.warum(), "");
    ASSERT_EQ(laufwerk::kennung(g.sicherung()), "c4d5e6f7-0819-4a2b-9c3d-4e5f60718293");
    ASSERT_TRUE(platten_uebernehmen(g.app, json::object()));
    g.karten_sichern(2, 3);
    {
        auto log = g.app->log.lock();
        ASSERT_EQ(log->entries.size(), 4u);
        for (const auto& e : log->entries) ASSERT_EQ(e.status.art, log::Status::Verifiziert) << e.folder;
    }

    const fs::path ana = fs::path("Prod") / "Ana";
    const auto karte = [&](int n) { return (ana / fmt::format("Ana_Card {:02}", n)).string(); };
    struct Blick {
        const char* was;
        fs::path pfad;
        std::vector<std::pair<std::string, std::string>> karten;
        std::string titel;
    };
    const auto pruefen = [&](const Blick& f) {
        SCOPED_TRACE(f.was);
        Aufnahme rec;
        auto erg = pruefen::laufwerk_pruefen(*g.app, f.pfad, "0.57.0");
        EXPECT_EQ(zeilen(erg), f.karten) << ergebnis_json(erg).dump();
        ASSERT_EQ(rec.mitteilungen.size(), 1u);
        EXPECT_EQ(rec.mitteilungen[0].first, f.titel);
    };
    pruefen({"the second shuttle holds day 2", g.sicherung(), {{karte(3), "ok"}, {karte(4), "ok"}},
             "Drive check: all good"});
    pruefen({"the main drive holds both days", g.edit(),
             {{karte(1), "ok"}, {karte(2), "ok"}, {karte(3), "ok"}, {karte(4), "ok"}}, "Drive check: all good"});
    fs::remove_all(g.sicherung() / karte(3));
    pruefen({"a card of day 2 gone from the second shuttle", g.sicherung(),
             {{karte(4), "ok"}, {karte(3), fehlt_text(*g.app, 3)}}, "Drive check: 1 card with problems"});

    // The first shuttle back at its place.
    zweite.weg();
    ASSERT_EQ(laufwerk::kennung(g.sicherung()), Gesichert::backup_uuid);
    pruefen({"the first shuttle holds day 1", g.sicherung(), {{karte(1), "ok"}, {karte(2), "ok"}},
             "Drive check: all good"});
    fs::remove_all(g.sicherung() / karte(1));
    pruefen({"a card of day 1 gone from the first shuttle", g.sicherung(),
             {{karte(2), "ok"}, {karte(1), fehlt_text(*g.app, 1)}}, "Drive check: 1 card with problems"});
}

// Checking the folder the drives are mounted in while the backup is not
// connected: its cards are no problem of this check, whether its mount
// point went with it or stayed behind as an empty folder.
TEST(DriveCheck, ADriveThatIsNotConnectedMissesNothing) {
    Gesichert g;
    if (!g.warum().empty()) GTEST_SKIP() << g.warum();
    g.karten_sichern(2);
    g.backup.reset();
    const fs::path media = g.t / "media";
    const std::vector<std::pair<std::string, std::string>> beide = {{"EDIT/Prod/Ana/Ana_Card 01", "ok"},
                                                                     {"EDIT/Prod/Ana/Ana_Card 02", "ok"}};
    for (bool punkt_bleibt : {true, false}) {
        SCOPED_TRACE(punkt_bleibt ? "its mount point left empty" : "its mount point gone");
        ASSERT_EQ(fs::is_directory(g.sicherung()), punkt_bleibt);
        Aufnahme rec;
        auto erg = pruefen::laufwerk_pruefen(*g.app, media, "0.57.0");
        EXPECT_EQ(zeilen(erg), beide) << ergebnis_json(erg).dump();
        EXPECT_EQ(rec.mitteilungen.at(0).first, "Drive check: all good");
        fs::remove(g.sicherung());
    }
    // A card gone from the drive that is there is missing all the same.
    fs::remove_all(g.edit() / "Prod" / "Ana" / "Ana_Card 02");
    Aufnahme rec;
    auto erg = pruefen::laufwerk_pruefen(*g.app, media, "0.57.0");
    EXPECT_EQ(zeilen(erg), (std::vector<std::pair<std::string, std::string>>{
                               {"EDIT/Prod/Ana/Ana_Card 01", "ok"},
                               {"EDIT/Prod/Ana/Ana_Card 02", fehlt_text(*g.app, 2)}}))
        << ergebnis_json(erg).dump();
    EXPECT_EQ(rec.mitteilungen.at(0).first, "Drive check: 1 card with problems");
}

// A card folder moved on its drive carries its history: it is checked where
// it is now and missing nowhere. Moved off the drive, it is missing; a
// folder of the same name with another card's history does not stand in
// for it; moved where zib cannot look, it is not found, and said so.
TEST(DriveCheck, ACardFolderMovedOnItsDriveIsCheckedWhereItIsNow) {
    Gesichert g;
    if (!g.warum().empty()) GTEST_SKIP() << g.warum();
    g.karten_sichern(3);
    const fs::path prod = g.edit() / "Prod";
    fs::create_directories(prod / "Day 1");
    fs::rename(prod / "Ana" / "Ana_Card 01", prod / "Day 1" / "Ana_Card 01");
    using Zeilen = std::vector<std::pair<std::string, std::string>>;
    {
        SCOPED_TRACE("moved into a folder of its production");
        Aufnahme rec;
        auto erg = pruefen::laufwerk_pruefen(*g.app, g.edit(), "0.57.0");
        EXPECT_EQ(zeilen(erg), (Zeilen{{"Prod/Ana/Ana_Card 02", "ok"},
                                       {"Prod/Ana/Ana_Card 03", "ok"},
                                       {"Prod/Day 1/Ana_Card 01", "ok"}}))
            << ergebnis_json(erg).dump();
        EXPECT_EQ(rec.mitteilungen.at(0).first, "Drive check: all good");
    }
    {
        // It is checked where it is now, outside the checked folder.
        SCOPED_TRACE("the folder it was moved out of");
        Aufnahme rec;
        auto erg = pruefen::laufwerk_pruefen(*g.app, prod / "Ana", "0.57.0");
        EXPECT_EQ(zeilen(erg), (Zeilen{{"Ana_Card 02", "ok"},
                                       {"Ana_Card 03", "ok"},
                                       {platform::display(prod / "Day 1" / "Ana_Card 01"), "ok"}}))
            << ergebnis_json(erg).dump();
        EXPECT_EQ(rec.mitteilungen.at(0).first, "Drive check: all good");
    }

    // Off the drive, with another card's folder of its name in its place.
    const fs::path weg = g.t / "anderswo" / "Ana_Card 01";
    fs::create_directories(weg.parent_path());
    fs::copy(prod / "Day 1" / "Ana_Card 01", weg, fs::copy_options::recursive);
    fs::remove_all(prod / "Day 1" / "Ana_Card 01");
    karte_anlegen(prod / "Day 1" / "Ana_Card 01", {{"PRIVATE/M4ROOT/CLIP/C0001.MP4", "another card"}});
    {
        SCOPED_TRACE("moved off the drive");
        Aufnahme rec;
        auto erg = pruefen::laufwerk_pruefen(*g.app, g.edit(), "0.57.0");
        EXPECT_EQ(zeilen(erg), (Zeilen{{"Prod/Ana/Ana_Card 02", "ok"},
                                       {"Prod/Ana/Ana_Card 03", "ok"},
                                       {"Prod/Day 1/Ana_Card 01", "ok"},
                                       {"Prod/Ana/Ana_Card 01", fehlt_text(*g.app, 1)}}))
            << ergebnis_json(erg).dump();
        EXPECT_EQ(rec.mitteilungen.at(0).first, "Drive check: 1 card with problems");
    }

    // Back in its place; card 03 moved into a folder zib may not look into.
    fs::copy(weg, prod / "Ana" / "Ana_Card 01", fs::copy_options::recursive);
    fs::create_directories(prod / "Privat");
    fs::rename(prod / "Ana" / "Ana_Card 03", prod / "Privat" / "Ana_Card 03");
    fs::permissions(prod / "Privat", fs::perms::none);
    Aufnahme rec;
    pruefen::Ergebnis erg;
    const bool lief = ohne_root_rechte([&] { erg = pruefen::laufwerk_pruefen(*g.app, g.edit(), "0.57.0"); });
    fs::permissions(prod / "Privat", fs::perms::owner_all);
    if (!lief) GTEST_SKIP() << "cannot give up the right to read every folder on this thread";
    EXPECT_EQ(zeilen(erg),
              (Zeilen{{"Prod/Ana/Ana_Card 01", "ok"},
                      {"Prod/Ana/Ana_Card 02", "ok"},
                      {"Prod/Day 1/Ana_Card 01", "ok"},
                      {"Prod/Ana/Ana_Card 03",
                       "Card folder not found – Ana · Card 03 was saved and verified here on " +
                           gesichert_um(*g.app, 3) + ", and may lie in a folder of this drive that zib couldn't read"}}))
        << ergebnis_json(erg).dump();
    ASSERT_EQ(erg.ungelesen.size(), 1u);
    EXPECT_EQ(erg.ungelesen[0].ordner, "Prod/Privat");
    EXPECT_EQ(rec.mitteilungen.at(0).first, "Drive check: 1 card with problems, 1 folder couldn't be read");
}

// An added folder whose name is not UTF-8 gets a card folder named with
// U+FFFD on the drive: gone, it is missing like any other. An older entry,
// which names no drive, is never called missing.
TEST(DriveCheck, ACardFolderNamedWithAReplacementCharacterIsMissedWhenGone) {
    Gesichert g;
    if (!g.warum().empty()) GTEST_SKIP() << g.warum();
    const fs::path quelle = g.t / "quellen" / "Take\xff";
    schreiben(quelle / "Szene 1.wav", zufall(3000, 61));
    g.app->belegt.lock()->insert(quelle);
    process_ablauf(*g.app, quelle, quelle::Art::ordner);
    log::Entry e = g.app->log.lock()->entries.at(0);
    ASSERT_EQ(e.status.art, log::Status::Verifiziert) << e.folder;
    ASSERT_NE(e.dest_a.find("\xEF\xBF\xBD"), std::string::npos) << e.dest_a;
    ASSERT_TRUE(fs::is_directory(e.dest_a)) << e.dest_a;
    ASSERT_EQ(e.ablagen.size(), 2u);
    const std::string rel = offload::rel_text(offload::unter(fs::path(e.dest_a), g.edit()).value());
    // An older entry of a card folder that is gone, its name held with a
    // stand-in.
    log::Entry alt = e;
    alt.ablagen.clear();
    alt.lauf.clear();
    alt.fingerprint = "0000000000000000";
    alt.dest_a = (g.edit() / "Prod" / "Alt\xEF\xBF\xBD").string();
    alt.backups.clear();
    alt.dest_b.clear();
    g.app->log.lock()->entries.push_back(alt);
    {
        SCOPED_TRACE("the card folder in its place");
        Aufnahme rec;
        auto erg = pruefen::laufwerk_pruefen(*g.app, g.edit(), "0.57.0");
        EXPECT_EQ(zeilen(erg), (std::vector<std::pair<std::string, std::string>>{{rel, "ok"}}))
            << ergebnis_json(erg).dump();
    }
    fs::remove_all(e.dest_a);
    Aufnahme rec;
    auto erg = pruefen::laufwerk_pruefen(*g.app, g.edit(), "0.57.0");
    EXPECT_EQ(zeilen(erg), (std::vector<std::pair<std::string, std::string>>{
                               {rel, fmt::format("Card folder missing – {} was saved and verified here on {}",
                                                 e.operator_, e.finished.substr(0, 16))}}))
        << ergebnis_json(erg).dump();
    EXPECT_EQ(rec.mitteilungen.at(0).first, "Drive check: 1 card with problems");
}

// What the check could not read is said as unread, never as gone or
// missing: a card folder closed to zib, a clip folder inside a card, a file.
TEST(DriveCheck, WhatCouldNotBeReadIsNeitherGoneNorMissing) {
    Gesichert g;
    if (!g.warum().empty()) GTEST_SKIP() << g.warum();
    g.karten_sichern(3);
    const fs::path ana = g.edit() / "Prod" / "Ana";
    const fs::path zu = ana / "Ana_Card 01";
    const fs::path clips = ana / "Ana_Card 02" / "PRIVATE" / "M4ROOT" / "CLIP";
    const fs::path datei = ana / "Ana_Card 03" / "PRIVATE" / "M4ROOT" / "CLIP" / "C0003.MP4";
    for (const auto& p : {zu, clips, datei}) fs::permissions(p, fs::perms::none);
    Aufnahme rec;
    pruefen::Ergebnis erg;
    const bool lief = ohne_root_rechte([&] { erg = pruefen::laufwerk_pruefen(*g.app, g.edit(), "0.57.0"); });
    for (const auto& p : {zu, clips}) fs::permissions(p, fs::perms::owner_all);
    fs::permissions(datei, fs::perms::owner_read | fs::perms::owner_write);
    if (!lief) GTEST_SKIP() << "cannot give up the right to read every folder on this thread";

    const json r = ergebnis_json(erg);
    ASSERT_EQ(erg.karten.size(), 2u) << r.dump();
    EXPECT_EQ(erg.karten[0].ordner, "Prod/Ana/Ana_Card 02");
    EXPECT_EQ(erg.karten[0].ungelesen, std::vector<std::string>{"PRIVATE/M4ROOT/CLIP/C0002.MP4"});
    EXPECT_EQ(erg.karten[1].ordner, "Prod/Ana/Ana_Card 03");
    EXPECT_EQ(erg.karten[1].ungelesen, std::vector<std::string>{"PRIVATE/M4ROOT/CLIP/C0003.MP4"});
    for (const auto& k : erg.karten) {
        EXPECT_TRUE(k.fehlend.empty() && k.abweichend.empty() && !k.fehler) << karte_json(k).dump();
        EXPECT_EQ(k.ok, 0u);
        EXPECT_TRUE(pruefen::mit_problemen(k));
    }
    EXPECT_EQ(r["ungelesen"],
              json::parse(R"([{"fehler":"Folder couldn't be read – cards inside it weren't checked",)"
                          R"("grund":"zib may not read this folder","in_karte":false,"ordner":"Prod/Ana/Ana_Card 01","problem":true},)"
                          R"({"fehler":"Folder couldn't be read – the files of its card inside it weren't checked",)"
                          R"("grund":"zib may not read this folder","in_karte":true,)"
                          R"("ordner":"Prod/Ana/Ana_Card 02/PRIVATE/M4ROOT/CLIP","problem":true}])"))
        << r.dump();
    ASSERT_EQ(rec.mitteilungen.size(), 1u);
    EXPECT_EQ(rec.mitteilungen[0].first, "Drive check: 2 cards with problems, 2 folders couldn't be read");
    // Nothing unproven was recorded as verified.
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(mhl::generationen(ana / fmt::format("Ana_Card {:02}", n)).size(), 1u) << n;

    // Open again, everything is there.
    Aufnahme danach;
    auto wieder = pruefen::laufwerk_pruefen(*g.app, g.edit(), "0.57.0");
    EXPECT_EQ(zeilen(wieder), (std::vector<std::pair<std::string, std::string>>{{"Prod/Ana/Ana_Card 01", "ok"},
                                                                                {"Prod/Ana/Ana_Card 02", "ok"},
                                                                                {"Prod/Ana/Ana_Card 03", "ok"}}));
    EXPECT_EQ(danach.mitteilungen.at(0).first, "Drive check: all good");
}

// The window's check of a production folder whose card folders are gone,
// or that zib cannot read, runs and says what it finds; a folder with
// nothing to find is still refused.
TEST(CheckDrive, AFolderWhoseCardsAreGoneOrThatCannotBeReadIsChecked) {
    Gesichert g;
    if (!g.warum().empty()) GTEST_SKIP() << g.warum();
    g.karten_sichern(2);
    fs::remove_all(g.edit() / "Prod" / "Ana" / "Ana_Card 01");
    fs::remove_all(g.edit() / "Prod" / "Ana" / "Ana_Card 02");
    {
        SCOPED_TRACE("its card folders deleted");
        Aufnahme rec;
        auto r = pruefen::check_drive(g.app, {{"path", (g.edit() / "Prod").string()}});
        ASSERT_TRUE(r) << r.error();
        ASSERT_TRUE(rec.warten_auf_mitteilung(seconds(30)));
        std::lock_guard l(rec.m);
        EXPECT_EQ(rec.mitteilungen[0], std::make_pair(std::string("Drive check: 2 cards with problems"),
                                                      std::string("2 cards · 0 files · 0 B")));
    }
    {
        SCOPED_TRACE("a production folder zib may not read");
        const fs::path prod = g.sicherung() / "Prod";
        fs::permissions(prod, fs::perms::none);
        Aufnahme rec;
        std::expected<json, std::string> r;
        const bool lief = ohne_root_rechte([&] {
            r = pruefen::check_drive(g.app, {{"path", prod.string()}});
            if (r) rec.warten_auf_mitteilung(seconds(30));
        });
        fs::permissions(prod, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        if (!lief) GTEST_SKIP() << "cannot give up the right to read every folder on this thread";
        ASSERT_TRUE(r) << r.error();
        std::lock_guard l(rec.m);
        ASSERT_EQ(rec.mitteilungen.size(), 1u);
        EXPECT_EQ(rec.mitteilungen[0], std::make_pair(std::string("Drive check: 1 folder couldn't be read"),
                                                      std::string("0 cards · 0 files · 0 B · 1 folder couldn't be read")));
    }
    {
        SCOPED_TRACE("a folder of the drive with nothing to find");
        fs::create_directories(g.edit() / "Leer");
        Aufnahme rec;
        auto r = pruefen::check_drive(g.app, {{"path", (g.edit() / "Leer").string()}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "No card folders with ASC MHL found here");
    }
}

// A card found elsewhere on its drive is checked there and missing nowhere:
// its contents moved into another folder with the emptied folder left
// behind, or the card folder moved into another card folder. Gone from the
// drive from there, each is missing, and an emptied folder is no card.
TEST(DriveCheck, ACardFoundElsewhereOnItsDriveIsNotMissing) {
    Gesichert g;
    if (!g.warum().empty()) GTEST_SKIP() << g.warum();
    for (unsigned n = 1; n <= 3; ++n) ASSERT_EQ(g.karte_von("Ana", n).status.art, log::Status::Verifiziert);
    const fs::path prod = g.edit() / "Prod";
    const fs::path ana = prod / "Ana";
    const fs::path tag = prod / "Day 1" / "Ana_Card 02";
    fs::create_directories(tag);
    for (const auto& e : fs::directory_iterator(ana / "Ana_Card 02")) fs::rename(e.path(), tag / e.path().filename());
    const fs::path alt = ana / "Ana_Card 01" / "old";
    fs::create_directories(alt);
    fs::rename(ana / "Ana_Card 03", alt / "Ana_Card 03");
    using Zeilen = std::vector<std::pair<std::string, std::string>>;
    {
        SCOPED_TRACE("found elsewhere on the drive");
        Aufnahme rec;
        auto erg = pruefen::laufwerk_pruefen(*g.app, g.edit(), "0.57.0");
        EXPECT_EQ(zeilen(erg), (Zeilen{{"Prod/Ana/Ana_Card 01", "ok"}, {"Prod/Day 1/Ana_Card 02", "ok"}}))
            << ergebnis_json(erg).dump();
        // Card 01 answers for card 03's file too.
        EXPECT_EQ(erg.karten.at(0).ok, 2u);
        EXPECT_EQ(rec.mitteilungen.at(0).first, "Drive check: all good");
    }
    fs::remove_all(tag);
    fs::remove_all(alt);
    Aufnahme rec;
    auto erg = pruefen::laufwerk_pruefen(*g.app, g.edit(), "0.57.0");
    EXPECT_EQ(zeilen(erg), (Zeilen{{"Prod/Ana/Ana_Card 01", "ok"},
                                   {"Prod/Ana/Ana_Card 02", fehlt_text(*g.app, 2)},
                                   {"Prod/Ana/Ana_Card 03", fehlt_text(*g.app, 3)}}))
        << ergebnis_json(erg).dump();
    EXPECT_EQ(rec.mitteilungen.at(0).first, "Drive check: 2 cards with problems");
}

// An added folder of one name saved on day 1 to one drive and on day 2 to
// another mounted at the same place: each drive's folder is its own, missed
// when it is gone from that drive and from no other.
TEST(DriveCheck, TwoDrivesAtOnePlaceEachMissTheirOwnFolder) {
    Gesichert g;
    if (!g.warum().empty()) GTEST_SKIP() << g.warum();
    g.app->config.lock()->backups.clear();
    const log::Entry tag1 = g.ordner_sichern("Roll", 1);
    ASSERT_EQ(tag1.status.art, log::Status::Verifiziert) << tag1.status_text();
    Darueber zweite(g.t, g.edit(), "7e8f9a0b-1c2d-4e3f-8a4b-5c6d7e8f9a0b");
    ASSERT_EQ(zweite.warum(), "");
    ASSERT_TRUE(platten_uebernehmen(g.app, json::object()));
    const log::Entry tag2 = g.ordner_sichern("Roll", 2);
    ASSERT_EQ(tag2.status.art, log::Status::Verifiziert) << tag2.status_text();
    // The name is free on the drive of day 2, and no card folder of the
    // production lies inside a folder of that name.
    ASSERT_EQ(tag2.dest_a, tag1.dest_a);

    using Zeilen = std::vector<std::pair<std::string, std::string>>;
    const auto fehlt = [](const log::Entry& e) {
        return fmt::format("Card folder missing – Roll was saved and verified here on {}", e.finished.substr(0, 16));
    };
    const auto pruefen = [&](const char* was, const Zeilen& zeilen_soll, const std::string& titel) {
        SCOPED_TRACE(was);
        pruefen_wie(*g.app, g.edit(), zeilen_soll, titel);
    };
    pruefen("day 2's drive", {{"Prod/Roll", "ok"}}, "Drive check: all good");
    fs::remove_all(tag2.dest_a);
    pruefen("day 2's folder gone", {{"Prod/Roll", fehlt(tag2)}}, "Drive check: 1 card with problems");
    zweite.weg();
    ASSERT_EQ(laufwerk::kennung(g.edit()), Gesichert::uuid);
    pruefen("day 1's drive back", {{"Prod/Roll", "ok"}}, "Drive check: all good");
    fs::remove_all(tag1.dest_a);
    pruefen("day 1's folder gone", {{"Prod/Roll", fehlt(tag1)}}, "Drive check: 1 card with problems");
}

// The card's files moved elsewhere on its drive, out of the checked folder,
// the emptied card folder left behind: the card is checked where it is now,
// and the result names that place. "All good" is said only where its files
// were read and matched, also when the check is started the window's way.
TEST(DriveCheck, ACardFoundOutsideTheCheckedFolderIsCheckedThere) {
    const std::string clip = "PRIVATE/M4ROOT/CLIP/C0001.MP4";
    struct Verlegt {
        const char* was;
        test::Bildart art;
        const char* wohin;      // the folder of the drive the card went into
        bool nur_historie;      // only its history moved; its clips deleted
        bool kippen;            // one byte of its clip changed
        std::vector<std::string> fehlend, abweichend;
    };
    const std::vector<Verlegt> faelle = {
        {"its history moved to Stuff, its clips deleted", test::Bildart::ext4, "Stuff", true, false, {clip}, {}},
        {"its files moved with one byte changed (ext4)", test::Bildart::ext4, "My stuff", false, true, {}, {clip}},
        {"its files moved with one byte changed (exFAT)", test::Bildart::exfat_fuse, "My stuff", false, true, {}, {clip}},
        {"its files moved with one byte changed (NTFS)", test::Bildart::ntfs_loop, "My stuff", false, true, {}, {clip}},
        {"its files moved unchanged (ext4)", test::Bildart::ext4, "My stuff", false, false, {}, {}},
        {"its files moved unchanged (exFAT)", test::Bildart::exfat_fuse, "My stuff", false, false, {}, {}},
    };
    std::string nicht_versucht;
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        Gesichert g(f.art);
        if (!g.warum().empty()) {
            nicht_versucht += std::string(" ") + f.was + ": " + g.warum() + ".";
            continue;
        }
        g.karten_sichern(2);
        const fs::path ana = g.edit() / "Prod" / "Ana";
        const fs::path karte = ana / "Ana_Card 01";
        const fs::path wo = g.edit() / f.wohin;
        fs::create_directories(wo);
        if (f.nur_historie) {
            fs::rename(karte / "ascmhl", wo / "ascmhl");
            fs::remove_all(karte / "PRIVATE");
        } else {
            for (const auto& e : fs::directory_iterator(karte)) fs::rename(e.path(), wo / e.path().filename());
        }
        if (f.kippen) {
            std::string bytes = lesen(wo / clip);
            bytes[100] = static_cast<char>(bytes[100] ^ 1);
            schreiben(wo / clip, bytes);
        }
        ASSERT_TRUE(fs::is_empty(karte));
        const bool gut = f.fehlend.empty() && f.abweichend.empty();
        const std::string titel = gut ? "Drive check: all good" : "Drive check: 1 card with problems";
        for (const auto& [pfad, zwei] : {std::pair{g.edit() / "Prod", std::string("Ana/Ana_Card 02")},
                                         std::pair{ana, std::string("Ana_Card 02")}}) {
            SCOPED_TRACE(pfad.native());
            Aufnahme rec;
            auto erg = pruefen::laufwerk_pruefen(*g.app, pfad, "0.57.0");
            EXPECT_EQ(zeilen(erg), (std::vector<std::pair<std::string, std::string>>{
                                       {zwei, "ok"}, {platform::display(wo), gut ? "ok" : "problem"}}))
                << ergebnis_json(erg).dump();
            EXPECT_EQ(rec.mitteilungen.at(0).first, titel);
            if (erg.karten.size() != 2u) continue;
            EXPECT_EQ(erg.karten[1].fehlend, f.fehlend);
            EXPECT_EQ(erg.karten[1].abweichend, f.abweichend);
            EXPECT_EQ(erg.karten[1].ok, gut ? 1u : 0u);
        }
        // The window starts the check with the command and reads its end.
        Aufnahme rec;
        auto r = pruefen::check_drive(g.app, {{"path", ana.string()}});
        ASSERT_TRUE(r) << r.error();
        ASSERT_TRUE(rec.warten_auf_mitteilung(seconds(30)));
        std::lock_guard l(rec.m);
        EXPECT_EQ(rec.mitteilungen[0].first, titel);
    }
    if (!nicht_versucht.empty()) GTEST_SKIP() << "not tried:" << nicht_versucht;
}

// A card folder moved deeper than the search for card folders goes is found
// and checked where it is, never missed; gone from there, it is missing.
TEST(DriveCheck, ACardFolderDeeperThanTheSearchGoesIsCheckedWhereItIs) {
    Gesichert g;
    if (!g.warum().empty()) GTEST_SKIP() << g.warum();
    g.karten_sichern(2);
    using Zeilen = std::vector<std::pair<std::string, std::string>>;
    const fs::path ana = g.edit() / "Prod" / "Ana";
    const std::string neun = "Archiv/a/b/c/d/e/f/g";
    const std::string zwoelf = "Archiv/a/b/c/d/e/f/g/h/i/j";
    const auto pruefen = [&](const char* was, const Zeilen& soll, const std::string& titel) {
        SCOPED_TRACE(was);
        pruefen_wie(*g.app, g.edit(), soll, titel);
    };
    fs::create_directories(g.edit() / neun);
    fs::rename(ana / "Ana_Card 01", g.edit() / neun / "Ana_Card 01");
    pruefen("nine folders down, where the search for card folders finds it",
            {{neun + "/Ana_Card 01", "ok"}, {"Prod/Ana/Ana_Card 02", "ok"}}, "Drive check: all good");
    fs::create_directories(g.edit() / zwoelf);
    fs::rename(g.edit() / neun / "Ana_Card 01", g.edit() / zwoelf / "Ana_Card 01");
    pruefen("twelve folders down", {{"Prod/Ana/Ana_Card 02", "ok"}, {zwoelf + "/Ana_Card 01", "ok"}},
            "Drive check: all good");
    std::string bytes = lesen(g.edit() / zwoelf / "Ana_Card 01" / "PRIVATE/M4ROOT/CLIP/C0001.MP4");
    bytes[7] = static_cast<char>(bytes[7] ^ 1);
    schreiben(g.edit() / zwoelf / "Ana_Card 01" / "PRIVATE/M4ROOT/CLIP/C0001.MP4", bytes);
    pruefen("twelve folders down, one byte changed",
            {{"Prod/Ana/Ana_Card 02", "ok"}, {zwoelf + "/Ana_Card 01", "problem"}},
            "Drive check: 1 card with problems");
    fs::remove_all(g.edit() / zwoelf / "Ana_Card 01");
    pruefen("gone from there", {{"Prod/Ana/Ana_Card 02", "ok"}, {"Prod/Ana/Ana_Card 01", fehlt_text(*g.app, 1)}},
            "Drive check: 1 card with problems");
}

// A name reused at one path of one drive: an added folder saved, its card
// folders deleted, and a folder of that name saved again a day later. The
// path is the later save's: missed, it is missed with the later save's day,
// and the earlier save is never missed beside it.
TEST(DriveCheck, ANameUsedAgainAtOnePathIsMissedAsItsLaterSave) {
    Gesichert g;
    if (!g.warum().empty()) GTEST_SKIP() << g.warum();
    const log::Entry tag1 = g.ordner_sichern("Roll", 1);
    ASSERT_EQ(tag1.status.art, log::Status::Verifiziert) << tag1.status_text();
    fs::remove_all(tag1.dest_a);
    for (const auto& b : tag1.alle_backups()) fs::remove_all(b);
    // The first save a day earlier: the card log as a day between them
    // would have left it.
    for (auto& e : g.app->log.lock()->entries)
        if (e.fingerprint == tag1.fingerprint) e.finished = "2025-03-06 10:00:00";
    const log::Entry tag2 = g.ordner_sichern("Roll", 2);
    ASSERT_EQ(tag2.status.art, log::Status::Verifiziert) << tag2.status_text();
    ASSERT_EQ(tag2.dest_a, tag1.dest_a);
    ASSERT_NE(tag2.finished.substr(0, 10), "2025-03-06");

    {
        SCOPED_TRACE("the later save in its place");
        pruefen_wie(*g.app, g.edit(), {{"Prod/Roll", "ok"}}, "Drive check: all good");
    }
    fs::remove_all(tag2.dest_a);
    pruefen_wie(*g.app, g.edit(),
                {{"Prod/Roll", fmt::format("Card folder missing – Roll was saved and verified here on {}",
                                           tag2.finished.substr(0, 16))}},
                "Drive check: 1 card with problems");
}

// A card folder replaced at its place by another production's card folder of
// the same name holds another history: the card is not there, and is missed,
// while the folder in its place is checked as the card it is. A card folder
// whose history grew by a check since, or that was moved away and back, is
// still the card.
TEST(DriveCheck, AnotherCardsFolderInItsPlaceIsNotTheCard) {
    Gesichert g;
    if (!g.warum().empty()) GTEST_SKIP() << g.warum();
    for (unsigned n = 1; n <= 2; ++n) ASSERT_EQ(g.karte_von("Ana", n).status.art, log::Status::Verifiziert);
    const fs::path prod = g.edit() / "Prod";
    const fs::path karte = prod / "Ana" / "Ana_Card 01";
    using Zeilen = std::vector<std::pair<std::string, std::string>>;
    const Zeilen beide = {{"Ana/Ana_Card 01", "ok"}, {"Ana/Ana_Card 02", "ok"}};
    {
        SCOPED_TRACE("checked twice, its history grown by the first check");
        pruefen_wie(*g.app, prod, beide, "Drive check: all good");
        ASSERT_EQ(mhl::generationen(karte).size(), 2u);
        pruefen_wie(*g.app, prod, beide, "Drive check: all good");
    }
    {
        SCOPED_TRACE("moved away and back");
        fs::rename(karte, g.edit() / "weg");
        fs::rename(g.edit() / "weg", karte);
        pruefen_wie(*g.app, prod, beide, "Drive check: all good");
    }
    // Another production's card of the same name, saved on the same drive,
    // put in its place.
    g.app->config.lock()->production = "Other";
    const log::Entry andere = g.karte_von("Ana", 3);
    g.app->config.lock()->production = "Prod";
    ASSERT_EQ(andere.status.art, log::Status::Verifiziert) << andere.status_text();
    ASSERT_EQ(andere.dest_a, (g.edit() / "Other" / "Ana" / "Ana_Card 01").string());
    fs::remove_all(karte);
    fs::rename(andere.dest_a, karte);
    SCOPED_TRACE("another card's folder in its place");
    pruefen_wie(*g.app, prod,
                {{"Ana/Ana_Card 01", "ok"},
                 {"Ana/Ana_Card 02", "ok"},
                 {"Ana/Ana_Card 01", "Card folder missing – Ana · Card 01 was saved and verified here on " +
                                         gesichert_um(*g.app, 1) +
                                         "; the ASC MHL history in its place is not the one zib wrote for it"}},
                "Drive check: 1 card with problems");
}

// A card folder that still holds a hidden file its history listed, its
// history deleted, is a card folder whose hash list is gone; one emptied of
// the card but for a hidden file the card never had (the Finder's) is
// missing.
TEST(DriveCheck, AHiddenFileOfTheCardLeftBehindKeepsItsCardFolder) {
    Gesichert g;
    if (!g.warum().empty()) GTEST_SKIP() << g.warum();
    // Added folders that carry their own history, which lists a hidden file:
    // the copy takes it, and zib's history lists it.
    std::map<std::string, log::Entry> eintraege;
    for (const std::string name : {"Roll", "Take"}) {
        const fs::path q = g.t / "quellen" / name;
        karte_anlegen(q, {{"Szene.wav", zufall(3000, static_cast<unsigned>(name.size() + name[0]))},
                          {".Szene.meta", name}});
        g.app->belegt.lock()->insert(q);
        process_ablauf(*g.app, q, quelle::Art::ordner);
        const log::Entry e = g.app->log.lock()->entries.back();
        ASSERT_EQ(e.status.art, log::Status::Verifiziert) << e.status_text();
        auto h = mhl::Historie::lesen(e.dest_a);
        ASSERT_TRUE(h) << h.error();
        ASSERT_TRUE(h->finden(".Szene.meta")) << e.dest_a;
        ASSERT_EQ(fs::path(e.dest_a).filename(), name);
        eintraege.emplace(name, e);
    }
    const fs::path roll = eintraege.at("Roll").dest_a;
    fs::remove_all(roll / "ascmhl");
    fs::remove(roll / "Szene.wav");
    const fs::path take = eintraege.at("Take").dest_a;
    for (const auto& e : fs::directory_iterator(take)) fs::remove_all(e.path());
    schreiben(take / ".DS_Store", "finder");
    ASSERT_TRUE(fs::exists(roll / ".Szene.meta"));
    const auto wann = [&](const std::string& name) { return eintraege.at(name).finished.substr(0, 16); };
    pruefen_wie(*g.app, g.edit(),
                {{"Prod/Roll", "No ASC MHL history – Roll was saved and verified here on " + wann("Roll") +
                                   ", but its hash list is gone"},
                 {"Prod/Take", "Card folder missing – Take was saved and verified here on " + wann("Take")}},
                "Drive check: 2 cards with problems");
}

// Every file below a card folder that its own history does not list: what
// an ASC MHL tool verifying that folder finds as new.
std::vector<std::string> nicht_gelistet(const fs::path& kartenordner) {
    std::vector<std::string> out;
    auto h = mhl::Historie::lesen(kartenordner);
    if (!h) return {"history unreadable: " + h.error()};
    for (const auto& f : offload::card_files(kartenordner)) {
        const std::string rel = offload::unter(f, kartenordner)->native();
        if (!h->finden(rel)) out.push_back(rel);
    }
    return out;
}

// No card folder is made inside another: an operator named as an added
// folder before, also where both names clean to one folder name, gets a
// folder of its own, the same for each of its cards; a folder added after an
// operator's cards, on drives where the operator's folder is not, leaves the
// name to the operator. An operator's folder holding its cards is no card
// folder in the way.
TEST(Kartenjob, NoCardFolderIsMadeInsideAnother) {
    Gesichert g;
    if (!g.warum().empty()) GTEST_SKIP() << g.warum();
    struct Ablauf {
        std::string ordner;       // the added folder's name
        std::string ordner_soll;  // its card folder
        std::string bediener;     // then cards of this operator
        std::string oben_soll;    // filed in this folder
        int karten;
    };
    const std::vector<Ablauf> faelle = {
        {"Bea", "Bea", "Bea", "Bea 2", 2},
        {"ascmhl", "ascmhl-", "ascmhl", "ascmhl- 2", 1},
    };
    unsigned saat = 1;
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.ordner);
        EXPECT_EQ(g.ordner_sichern(f.ordner, saat++).folder, f.ordner_soll);
        for (int n = 1; n <= f.karten; ++n) {
            const log::Entry e = g.karte_von(f.bediener, saat++);
            EXPECT_EQ(e.status.art, log::Status::Verifiziert) << e.status_text();
            EXPECT_EQ(e.folder, fmt::format("{}/{}_Card {:02}", f.oben_soll, f.bediener, n));
        }
    }
    {
        SCOPED_TRACE("a folder added after an operator's cards");
        EXPECT_EQ(g.karte_von("Cleo", saat++).folder, "Cleo/Cleo_Card 01");
        for (const auto& root : {g.edit(), g.sicherung()}) {
            fs::create_directories(root / "Prod" / "Day 1");
            fs::rename(root / "Prod" / "Cleo", root / "Prod" / "Day 1" / "Cleo");
        }
        EXPECT_EQ(g.ordner_sichern("Cleo", saat++).folder, "Cleo 2");
        EXPECT_EQ(g.karte_von("Cleo", saat++).folder, "Cleo/Cleo_Card 02");
    }

    const std::vector<log::Entry> log = g.app->log.lock()->entries;
    ASSERT_EQ(log.size(), 8u);
    for (const auto& root : {g.edit(), g.sicherung()}) {
        SCOPED_TRACE(root.native());
        for (const auto& e : log) {
            SCOPED_TRACE(e.folder);
            const fs::path k = root / "Prod" / e.folder;
            for (const auto& anderer : log)
                EXPECT_FALSE(anderer.folder != e.folder && offload::unter(root / "Prod" / anderer.folder, k))
                    << anderer.folder;
            if (fs::is_directory(k)) {
                EXPECT_EQ(nicht_gelistet(k), std::vector<std::string>{});
            }
        }
        Aufnahme rec;
        auto erg = pruefen::laufwerk_pruefen(*g.app, root / "Prod", "0.57.0");
        EXPECT_EQ(erg.karten.size(), 8u) << ergebnis_json(erg).dump();
        EXPECT_EQ(rec.mitteilungen.at(0).first, "Drive check: all good");
    }
}

}  // namespace
}  // namespace zib
