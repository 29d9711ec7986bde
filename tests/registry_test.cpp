/*
 * Checks how the registry of operators, labels and card counters is stored and how it hands out
 * card numbers. The storage tests write JSON text to a temporary folder, load it and compare the
 * result with an expected registry or, after saving, with the exact bytes. The last test works in
 * memory: it records numbers, asks for a proposal and then for the next number, and follows one
 * counter up to the 32-bit limit.
 */
#include <gtest/gtest.h>

#include <optional>

#include "hilfen.h"
#include "python_json.h"
#include "state/registry.h"

namespace zib {
namespace {

using detect::Registry;
using test::TempDir;

Registry laden_aus(const std::string& text) {
    TempDir t;
    test::schreiben(t / "registry.json", text);
    return Registry::load(t / "registry.json");
}

TEST(Registry, EmptyLayout) {
    TempDir t;
    Registry{}.save(t / "registry.json");
    EXPECT_EQ(test::lesen(t / "registry.json"),
              "{\n  \"operators\": {},\n  \"labels\": {},\n  \"counters\": {}\n}");
}

TEST(Registry, RoundTripByteForByte) {
    const std::string text = R"J({
  "operators": {
    "serial:4012345": "Jörg",
    "uuid:ABC": "Cam \"B\""
  },
  "labels": {
    "serial:4012345": "Sony FX6 (4012345)"
  },
  "counters": {
    "Nordlicht/Jörg": 4294967295,
    "Nordlicht/Tove": 0
  }
})J";
    // Where a reference layout is available, it vouches for the fixture first, so a mismatch after
    // saving points to the registry and not to the text above.
    if (auto ref = test::python_layout(text)) {
        ASSERT_EQ(*ref, text) << "the fixture itself is not in the reference layout";
    }
    TempDir t;
    test::schreiben(t / "registry.json", text);
    Registry r = Registry::load(t / "registry.json");
    EXPECT_EQ(r.counters.at("Nordlicht/Jörg"), 4294967295u);
    r.save(t / "registry.json");
    EXPECT_EQ(test::lesen(t / "registry.json"), text);
}

TEST(Registry, Reading) {
    EXPECT_EQ(laden_aus(R"({"operators": {}})"), Registry{});
    // Without "operators" the whole file counts as empty, even though its labels and counters are
    // well formed.
    EXPECT_EQ(laden_aus(R"({"labels": {"k": "L"}, "counters": {"P/a": 3}})"), Registry{});
    EXPECT_EQ(laden_aus(R"({"operators": {"k": "a"}, "counters": {"P/a": -1}})"), Registry{});
    // One more than 32 bits hold (4294967295 + 1). A single bad counter discards the valid
    // operator beside it too.
    EXPECT_EQ(laden_aus(R"({"operators": {"k": "a"}, "counters": {"P/a": 4294967296}})"), Registry{});
    // A repeated top-level key rejects the file, unlike a repeated key inside one map.
    EXPECT_EQ(laden_aus(R"({"operators": {"k": "a"}, "operators": {"k": "b"}})"), Registry{});
    EXPECT_EQ(laden_aus(R"({"operators": {"k": 1}})"), Registry{});
    EXPECT_EQ(laden_aus(R"({"operators": {}} {})"), Registry{});

    // Within one map a key given twice keeps its last value.
    Registry r = laden_aus(R"({"operators": {"k": "a", "k": "b"}, "extra": [1], "counters": {"P/b": 2}})");
    EXPECT_EQ(r.operators, (std::map<std::string, std::string>{{"k", "b"}}));
    EXPECT_EQ(r.counters, (std::map<std::string, std::uint32_t>{{"P/b", 2}}));

    // An array is read by position: the second element becomes the labels, and a missing third is
    // no error.
    Registry a = laden_aus(R"([{"k": "a"}, {"k": "L"}])");
    EXPECT_EQ(a.labels, (std::map<std::string, std::string>{{"k", "L"}}));
    EXPECT_EQ(laden_aus("[]"), Registry{});
}

TEST(Registry, CardNumbersStopAtTheHighestInsteadOfStartingAgain) {
    constexpr std::uint32_t hoechste = 4294967295u;
    const std::string satz = "No card number is left for Anna in Feature – 4294967295 is the highest there is";
    struct Fall {
        std::string name;
        std::uint32_t gespeichert;  // 0: no counter yet
        std::uint32_t minimum;
        std::optional<std::uint32_t> nummer;
    };
    // The next number is one above the larger of counter and minimum: no counter with minimum
    // 4294967294 gives 4294967295.
    const std::vector<Fall> faelle = {
        {"one below the highest", hoechste - 1, 0, hoechste},
        {"a minimum one below", 0, hoechste - 1, hoechste},
        {"the counter at the highest", hoechste, 0, std::nullopt},
        {"a minimum at the highest", 5, hoechste, std::nullopt},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        Registry r;
        // The blanks around the project name must not matter: the counter is found below as
        // "Feature/Anna".
        if (f.gespeichert) r.vergeben(" Feature ", "Anna", f.gespeichert);
        // The proposal is the same answer, and records nothing.
        const Registry vorher = r;
        auto v = r.vorschlag("Feature ", "Anna", f.minimum);
        EXPECT_EQ(r, vorher);
        if (f.nummer) {
            ASSERT_TRUE(v) << v.error();
            EXPECT_EQ(*v, *f.nummer);
        } else {
            ASSERT_FALSE(v);
            EXPECT_EQ(v.error(), satz);
        }
        auto n = r.naechste("Feature ", "Anna", f.minimum);
        if (f.nummer) {
            ASSERT_TRUE(n) << n.error();
            EXPECT_EQ(*n, *f.nummer);
        } else {
            ASSERT_FALSE(n);
            EXPECT_EQ(n.error(), satz);
        }
        // The counter stays at the highest number, and so does every later answer.
        auto danach = r.naechste("Feature", "Anna", 0);
        ASSERT_FALSE(danach);
        EXPECT_EQ(danach.error(), satz);
        // In the last row the counter began at 5, so the refused call itself raised it to the
        // minimum; otherwise the call with minimum 0 would have given 6.
        EXPECT_EQ(r.counters.at("Feature/Anna"), hoechste);
        // Recording a lower number must not pull the counter back.
        r.vergeben("Feature", "Anna", 3);
        EXPECT_EQ(r.counters.at("Feature/Anna"), hoechste);
    }
}

}  // namespace
}  // namespace zib
