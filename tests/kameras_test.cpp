#include "pipeline/kameras.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "hilfen.h"
#include "pipeline/process.h"
#include "platform/ausgang.h"
#include "shell/karten_befehle.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::TempDir;

struct Kameras {
    TempDir t;
    std::shared_ptr<App> app;

    explicit Kameras(detect::Registry r = {}) {
        config::Config c;
        c.production = "Feature";
        c.dest_a = t / "A";
        app = std::make_shared<App>(t.path(), c, std::move(r), log::Log{});
    }
    detect::Registry gespeichert() const { return detect::Registry::load(t / "registry.json"); }
    json liste() {
        auto l = list_cameras(app, json::object());
        EXPECT_TRUE(l) << l.error();
        return l ? *l : json();
    }
};

TEST(Kameras, ListedByNameThenLabelInByteOrder) {
    detect::Registry r;
    r.operators = {{"SN:1", "Tove"}, {"SN:2", "Mira"}, {"SN:3", "Mira"}, {"SN:4", "mira"},
                   {"SN:5", "Zed"},  {"SN:6", "Tove"}};
    r.labels = {{"SN:1", "FX6 · 1"}, {"SN:2", "Venice · 2"}, {"SN:3", "C70 · 3"},
                {"SN:6", "FX6 · 1"}, {"SN:9", "Forgotten · 9"}};
    Kameras k(r);
    // Upper case before lower case; a device without a label shows its key;
    // equal name and label keep key order; a label alone is not a camera.
    const json erwartet = json::parse(R"([
        {"key": "SN:3", "label": "C70 · 3", "operator": "Mira"},
        {"key": "SN:2", "label": "Venice · 2", "operator": "Mira"},
        {"key": "SN:1", "label": "FX6 · 1", "operator": "Tove"},
        {"key": "SN:6", "label": "FX6 · 1", "operator": "Tove"},
        {"key": "SN:5", "label": "SN:5", "operator": "Zed"},
        {"key": "SN:4", "label": "SN:4", "operator": "mira"}])");
    EXPECT_EQ(k.liste(), erwartet);
    EXPECT_EQ(k.liste()[0].dump(), R"({"key":"SN:3","label":"C70 · 3","operator":"Mira"})");
    EXPECT_EQ(Kameras().liste(), json::array());
}

TEST(Kameras, RenamingTrimsAndABlankNameForgetsTheDevice) {
    detect::Registry r;
    r.operators = {{"SN:1", "Mira"}};
    r.labels = {{"SN:1", "FX6 · 1"}};
    r.counters = {{"Feature/Mira", 4}};
    Kameras k(r);

    ASSERT_EQ(update_camera(k.app, {{"key", "SN:1"}, {"name", "  Ann \t"}}), json(nullptr));
    EXPECT_EQ(k.app->registry.lock()->operators.at("SN:1"), "Ann");
    EXPECT_EQ(k.gespeichert(), *k.app->registry.lock());
    ASSERT_EQ(update_camera(k.app, {{"key", "SN:7"}, {"name", "Bo"}}), json(nullptr));
    EXPECT_EQ(k.liste().size(), 2u);

    // A control character is stored as a folder name has it.
    ASSERT_EQ(update_camera(k.app, {{"key", "SN:7"}, {"name", " Bo\x07" "b "}}), json(nullptr));
    EXPECT_EQ(k.app->registry.lock()->operators.at("SN:7"), "Bo-b");
    ASSERT_EQ(update_camera(k.app, {{"key", "SN:7"}, {"name", "Bo"}}), json(nullptr));

    // A name that leaves nothing forgets the device, as a blank one does.
    for (json name : {json("   "), json(nullptr), json("\x01\x02"), json("..."), json("_ \x7f -")}) {
        ASSERT_EQ(update_camera(k.app, {{"key", "SN:1"}, {"name", name}}), json(nullptr));
        EXPECT_FALSE(k.app->registry.lock()->operators.contains("SN:1"));
        EXPECT_EQ(k.liste(), (json{{{"key", "SN:7"}, {"label", "SN:7"}, {"operator", "Bo"}}}));
        ASSERT_EQ(update_camera(k.app, {{"key", "SN:1"}, {"name", "Ann"}}), json(nullptr));
    }
    ASSERT_EQ(update_camera(k.app, {{"key", "SN:1"}}), json(nullptr));
    EXPECT_FALSE(k.app->registry.lock()->operators.contains("SN:1"));
    // Forgetting a name keeps what the device and its cards left behind.
    auto g = k.gespeichert();
    EXPECT_EQ(g, *k.app->registry.lock());
    EXPECT_EQ(g.labels.at("SN:1"), "FX6 · 1");
    EXPECT_EQ(g.counters.at("Feature/Mira"), 4u);
}

// Every event to the page, in order.
struct Aufnahme {
    std::mutex m;
    std::vector<std::pair<std::string, json>> ereignisse;
    Aufnahme() {
        platform::ereignis_senke_setzen([this](const std::string& n, const json& p) {
            std::lock_guard l(m);
            ereignisse.emplace_back(n, p);
        });
    }
    ~Aufnahme() { platform::ereignis_senke_setzen({}); }
    std::size_t zahl(const std::string& name) {
        std::lock_guard l(m);
        std::size_t n = 0;
        for (auto& [e, _] : ereignisse) n += e == name;
        return n;
    }
};

TEST(Kameras, NamingRestartsOnlyAClaimedCardThatWaitsForAName) {
    Kameras k;
    Aufnahme aufnahme;
    // No project is open: a restarted card job stops at once and asks for
    // one, which shows how many jobs ran.
    *k.app->projekt_offen.lock() = false;
    const fs::path karte = k.t / "A001";
    test::schreiben(karte / "PRIVATE/CLIP/A001C001.MP4", "clip");
    const json args{{"key", "SN:1"}, {"name", " Mira "}, {"volume", karte.native()}};

    // A blank name, or one of which no folder keeps anything: refused,
    // nothing stored, the card keeps waiting.
    k.app->belegt.lock()->insert(karte);
    frage_merken(*k.app, karte, Frage::name);
    for (const std::string leer : {" \t", "\x01\x02", "...", " . _ -", "\u3000\x1f\u00A0"}) {
        EXPECT_EQ(assign_operator(k.app, {{"key", "SN:1"}, {"name", leer}, {"volume", karte.native()}}),
                  std::unexpected(std::string("Please enter a name")))
            << leer;
    }
    EXPECT_TRUE(k.app->registry.lock()->operators.empty());
    EXPECT_FALSE(fs::exists(k.t / "registry.json"));

    // Not claimed (the user gave the card up): the name is kept, no job.
    k.app->belegt.lock()->erase(karte);
    ASSERT_EQ(assign_operator(k.app, args), json(nullptr));
    EXPECT_EQ(k.gespeichert().operators.at("SN:1"), "Mira");

    // Claimed, but waiting for another answer: no job, that question stays.
    k.app->belegt.lock()->insert(karte);
    frage_merken(*k.app, karte, Frage::fortsetzung);
    ASSERT_EQ(assign_operator(k.app, args), json(nullptr));
    ASSERT_TRUE(frage_beantworten(*k.app, karte, Frage::fortsetzung));

    // Claimed and waiting for its name: one job, however often the answer
    // comes.
    frage_merken(*k.app, karte, Frage::name);
    ASSERT_EQ(assign_operator(k.app, args), json(nullptr));
    ASSERT_EQ(assign_operator(k.app, args), json(nullptr));
    EXPECT_FALSE(frage_beantworten(*k.app, karte, Frage::name));

    auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!kartenjobs(*k.app).wartende.lock()->contains(karte) && std::chrono::steady_clock::now() < bis)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(kartenjobs(*k.app).wartende.lock()->contains(karte));
    // Time for a second job to show itself, had one been started.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(aufnahme.zahl("projekt_waehlen"), 1u);
    EXPECT_TRUE(k.app->belegt.lock()->contains(karte));
}

TEST(Kameras, ArgumentsOfTheWrongKindAreRefused) {
    Kameras k;
    struct Fall {
        Antwort (*befehl)(const std::shared_ptr<App>&, const json&);
        json args;
        std::string fehler;
    };
    const std::vector<Fall> faelle = {
        {update_camera, {{"name", "Mira"}}, "missing field `key`"},
        {update_camera, {{"key", 1}, {"name", "Mira"}}, "invalid type: integer `1`, expected a string"},
        {update_camera, {{"key", "SN:1"}, {"name", false}}, "invalid type: boolean `false`, expected a string"},
        {assign_operator, {{"key", "SN:1"}, {"name", "Mira"}}, "missing field `volume`"},
        {assign_operator, {{"key", "SN:1"}, {"name", nullptr}, {"volume", "/x"}},
         "invalid type: null, expected a string"},
        {list_cameras, json("all"), "invalid type: string \"all\", expected arguments"},
    };
    for (const auto& f : faelle) {
        auto r = f.befehl(k.app, f.args);
        ASSERT_FALSE(r) << f.args.dump();
        EXPECT_EQ(r.error(), f.fehler);
    }
    // Nothing was stored by a refused command.
    EXPECT_TRUE(k.app->registry.lock()->operators.empty());
    EXPECT_FALSE(fs::exists(k.t / "registry.json"));
}

}  // namespace
}  // namespace zib
