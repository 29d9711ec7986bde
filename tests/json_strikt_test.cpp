/*
 * These tests pin down how the strict JSON reader and writer behave at their edges. Text goes
 * through parsen, which returns a document holding both the value tree and notes of the keys each
 * object repeated, or else an error. Typed readers such as felder, u32 and algos then take values
 * from that tree and throw Fehler when one does not fit. Repeated keys are therefore no parse
 * error: record readers consult the notes and refuse, while maps and als_json keep the last value.
 * The writer's output is compared with Python's layout and read back through parsen.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "python_json.h"
#include "state/json_pruefsumme.h"
#include "state/json_strikt.h"

namespace zib {
namespace {

namespace js = json_strikt;

// The flag says whether the field must be present, and the order matters too: a record may also
// arrive as an array, whose values are matched by position. So [1] supplies a and leaves out b,
// while [] lacks the required a.
constexpr js::Feld felder[] = {{"a", true}, {"b", false}};

// Returns the complaint, or an empty text when the record is accepted. The "parse: " prefix keeps
// a refusal by the parser apart from one by the record reader, so an expected record error cannot
// be met by a syntax error.
std::string lesen_fehler(std::string_view text) {
    auto doc = js::parsen(text);
    if (!doc) return "parse: " + doc.error();
    try {
        js::felder(*doc, doc->wert, felder, "a test record");
    } catch (const js::Fehler& e) {
        return e.what();
    }
    return "";
}

TEST(JsonStrikt, RecordsRefuseARepeatedKeyMapsKeepTheLast) {
    EXPECT_EQ(lesen_fehler(R"({"a": 1, "b": 2, "a": 3})"), "duplicate field `a`");
    EXPECT_EQ(lesen_fehler(R"({"a": 1, "x": 2, "x": 3})"), "");  // unknown keys are skipped
    EXPECT_EQ(lesen_fehler(R"({"b": 1})"), "missing field `a`");
    EXPECT_EQ(lesen_fehler(R"([1])"), "");
    EXPECT_EQ(lesen_fehler(R"([1, 2, 3])"), "invalid length 3, expected a test record with at most 2 values");
    EXPECT_EQ(lesen_fehler(R"([])"), "invalid length 0, expected a test record with at least 1 values");
    EXPECT_EQ(lesen_fehler(R"("a")"), "invalid type: string \"a\", expected a test record");

    // The same key twice in a nested record is noted for that record only.
    auto doc = js::parsen(R"({"m": {"k": "1", "k": "2"}, "r": {"k": 1, "k": 2}})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(js::text_map(doc->wert["m"]), (std::map<std::string, std::string>{{"k", "2"}}));
    EXPECT_TRUE(doc->doppelt_in(doc->wert["r"], "k"));
    EXPECT_FALSE(doc->doppelt_in(doc->wert, "k"));
    // The notes survive moving the document.
    js::Dokument bewegt = std::move(*doc);
    EXPECT_TRUE(bewegt.doppelt_in(bewegt.wert["m"], "k"));
}

TEST(JsonStrikt, RepeatedKeysFoundDeepInGrowingTrees) {
    // Many siblings before and after make the containers move while parsing.
    std::string text = R"({"vorher": [)";
    // Notes are looked up by the address of an object's member container. A growing array moves
    // its elements, so a note tied to an element's own place would be lost or would match a
    // neighbour; hence 200 siblings on either side of "ziel".
    for (int i = 0; i < 200; ++i) text += (i ? "," : "") + std::string(R"({"a": 1, "b": [1, {"c": 2}]})");
    text += R"(], "ziel": [{"a": 1}, {"a": 1, "b": {"c": 1, "c": 2}}, {"a": 1, "a": 2}], )";
    for (int i = 0; i < 200; ++i) text += "\"k" + std::to_string(i) + "\": {\"x\": 1},";
    // The first "weg" goes with what was noted inside it; the root notes "weg".
    text += R"("weg": {"d": 1, "d": 2}, "weg": {"d": 1}})";
    auto doc = js::parsen(text);
    ASSERT_TRUE(doc) << doc.error();
    const auto& w = doc->wert;
    EXPECT_FALSE(doc->doppelt_in(w["ziel"][0], "a"));
    EXPECT_FALSE(doc->doppelt_in(w["ziel"][1], "a"));
    EXPECT_TRUE(doc->doppelt_in(w["ziel"][1]["b"], "c"));
    EXPECT_TRUE(doc->doppelt_in(w["ziel"][2], "a"));
    // This asks about the second "weg", which gives "d" once. Had the note from the replaced
    // object stayed behind, it could match here whenever the new container got the freed address.
    EXPECT_FALSE(doc->doppelt_in(w["weg"], "d"));
    EXPECT_TRUE(doc->doppelt_in(w, "weg"));
    EXPECT_FALSE(doc->doppelt_in(w["vorher"][150], "a"));
}

// Wraps innen in tiefe copies of auf and zu: depth 2 with "[", "1", "]" gives [[1]]. An empty zu
// leaves the text unclosed.
std::string verschachtelt(std::size_t tiefe, std::string_view auf, std::string_view innen, std::string_view zu) {
    std::string text;
    text.reserve(tiefe * (auf.size() + zu.size()) + innen.size());
    for (std::size_t i = 0; i < tiefe; ++i) text += auf;
    text += innen;
    for (std::size_t i = 0; i < tiefe; ++i) text += zu;
    return text;
}

TEST(JsonStrikt, NestingIsBoundedWhileParsing) {
    const std::string zu_tief =
        "the document is nested more than " + std::to_string(js::max_tiefe) + " levels deep";
    struct Fall {
        std::string name;
        std::string text;
        bool gut;
    };
    const std::vector<Fall> faelle = {
        {"arrays at the bound", verschachtelt(js::max_tiefe, "[", "1", "]"), true},
        {"objects at the bound", verschachtelt(js::max_tiefe, "{\"a\":", "1", "}"), true},
        {"arrays one deeper", verschachtelt(js::max_tiefe + 1, "[", "", "]"), false},
        {"objects one deeper", verschachtelt(js::max_tiefe + 1, "{\"a\":", "{}", "}"), false},
        // A damaged state file of about 120 KB, and a page message.
        {"60,000 objects", verschachtelt(60'000, "{\"a\":", "null", "}"), false},
        {"100,000 arrays", verschachtelt(100'000, "[", "", "]"), false},
        {"deep and never closed", verschachtelt(1'000'000, "[{\"k\":", "", ""), false},
        {"deep beside a record", R"({"production": "x", "dest_a": "y", "z": )" +
                                     verschachtelt(50'000, "[", "", "]") + "}", false},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        auto doc = js::parsen(f.text);
        auto j = js::als_json(f.text);
        EXPECT_EQ(doc.has_value(), f.gut);
        EXPECT_EQ(j.has_value(), f.gut);
        if (f.gut) continue;
        // The depth message is expected even for the text that is never closed, so the bound has
        // to stop the parser on the way down, before it meets the missing end.
        EXPECT_EQ(doc.error(), zu_tief);
        EXPECT_EQ(j.error(), zu_tief);
    }
}

TEST(JsonStrikt, PlainValuesFromOutsideKeepTheLastOfARepeatedKey) {
    auto j = js::als_json(R"({"id": 7, "cmd": "get_state", "args": {"b": [1, {"x": null}], "a": 1, "a": 2}})");
    ASSERT_TRUE(j) << j.error();
    EXPECT_EQ(*j, nlohmann::json::parse(R"({"id": 7, "cmd": "get_state", "args": {"a": 2, "b": [1, {"x": null}]}})"));
    // Plain nlohmann::json sorts its keys, so "args" comes first here although the text began with
    // "id".
    EXPECT_EQ(j->dump(), R"({"args":{"a":2,"b":[1,{"x":null}]},"cmd":"get_state","id":7})");
    for (std::string_view kaputt : {"", "{", "{\"a\": 1} x", "[1,]", "\"\xff\""}) EXPECT_FALSE(js::als_json(kaputt)) << kaputt;
}

TEST(JsonStrikt, HugeObjectsAndManyRepeatedKeysReadInLinearTime) {
    // 200,000 keys, each given twice, then a record's key twice; searched
    // from the front for each key this takes minutes, not a moment.
    std::string text = "{";
    for (int i = 0; i < 200'000; ++i) text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ",";
    // The second round stores i + 1, so k0 ends as 1 and k199999 as 200000. No key is new, which
    // leaves 200,000 members plus "a".
    for (int i = 0; i < 200'000; ++i) text += "\"k" + std::to_string(i) + "\": " + std::to_string(i + 1) + ",";
    text += R"("a": {"inner": 1, "inner": 2}, "a": 5})";
    // The clock starts after the text is built, so the limit measures parsing alone.
    const auto start = std::chrono::steady_clock::now();
    auto doc = js::parsen(text);
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    const auto& w = doc->wert;
    EXPECT_EQ(w.size(), 200'001u);
    // First place, last value.
    EXPECT_EQ(w.begin().key(), "k0");
    EXPECT_EQ(w["k0"], 1);
    EXPECT_EQ(w["k199999"], 200'000);
    EXPECT_EQ(w["a"], 5);
    EXPECT_TRUE(doc->doppelt_in(w, "k0"));
    EXPECT_TRUE(doc->doppelt_in(w, "k123456"));
    EXPECT_TRUE(doc->doppelt_in(w, "a"));
    EXPECT_FALSE(doc->doppelt_in(w, "inner"));
    EXPECT_EQ(doc->doppelt.size(), 1u);  // the first "a" went with its note
}

TEST(JsonStrikt, RepeatedKeysOnBothSidesOfTheIndexBound) {
    // An object gets its key index at its 16th member; keys repeated before
    // and after that point are noted once each.
    for (int n : {1, 14, 15, 16, 17, 40}) {
        SCOPED_TRACE(n);
        std::string text = R"({"d": 0, "d": 1, )";
        for (int i = 0; i < n; ++i) text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
        // With "d" counted, n = 14 gives 15 members and n = 15 reaches the 16th. The repeats here
        // add no member, so the size stays n + 1.
        text += R"("d": 2, "k0": {"x": 1, "x": 2}, "d": 3})";
        auto doc = js::parsen(text);
        ASSERT_TRUE(doc) << doc.error();
        const auto& w = doc->wert;
        EXPECT_EQ(w.size(), static_cast<std::size_t>(n) + 1);
        EXPECT_EQ(w["d"], 3);
        EXPECT_TRUE(doc->doppelt_in(w, "d"));
        EXPECT_TRUE(doc->doppelt_in(w, "k0"));
        EXPECT_TRUE(doc->doppelt_in(w["k0"], "x"));
        // "d" is given four times and "k0" twice, yet the root's entry holds just these two names.
        EXPECT_EQ(doc->doppelt.at(&w.get_ref<const js::Wert::object_t&>()).size(), 2u);
        if (n > 1) {
            EXPECT_FALSE(doc->doppelt_in(w, "k1"));
        }
    }
}

TEST(JsonStrikt, ComplaintsQuoteOnlyTheStartOfALongValue) {
    const std::string lang(1'000'000, 'x');
    auto doc = js::parsen(R"({"a": ")" + lang + R"("})");
    ASSERT_TRUE(doc);
    try {
        (void)js::flag(doc->wert["a"]);
        FAIL() << "a text is no flag";
    } catch (const js::Fehler& e) {
        EXPECT_EQ(std::string(e.what()), "invalid type: string \"" + std::string(40, 'x') + "…\", expected a boolean");
    }
}

TEST(JsonStrikt, TextsThatAreNoDocument) {
    // 1e400 is well-formed JSON but too large for a double, and \xEF\xBB\xBF is a UTF-8 byte order
    // mark; both are refused.
    for (std::string_view text : {"", "  \n", "{} x", "{}{}", "\xEF\xBB\xBF{}", "{\"a\": \"\xff\"}", "{\"a\": 1e400}",
                                  "{\"a\": NaN}", "// c\n{}", "{\"a\": 1,}"})
        EXPECT_FALSE(js::parsen(text)) << text;
    EXPECT_TRUE(js::parsen(" \t\r\n{\"a\": 1} \n"));
}

TEST(JsonStrikt, NumbersAndTypes) {
    // Returns a copy of the value, which outlives the temporary document. The result is
    // dereferenced unchecked, so pass only texts that parse.
    auto w = [](std::string_view t) { return js::parsen(t)->wert; };
    EXPECT_EQ(js::u32(w("4294967295")), 4294967295u);
    EXPECT_EQ(js::u32(w("-0")), 0u);
    EXPECT_THROW(js::u32(w("4294967296")), js::Fehler);
    EXPECT_THROW(js::u32(w("-1")), js::Fehler);
    EXPECT_THROW(js::u32(w("1.0")), js::Fehler);
    EXPECT_EQ(js::u64(w("18446744073709551615")), 18446744073709551615ull);
    // One above the largest 64-bit value still parses as a number; it is u64 that must refuse it
    // instead of rounding or wrapping.
    EXPECT_THROW(js::u64(w("18446744073709551616")), js::Fehler);
    EXPECT_DOUBLE_EQ(js::f64(w("25")), 25.0);
    EXPECT_THROW(js::f64(w("null")), js::Fehler);
    EXPECT_THROW(js::flag(w("0")), js::Fehler);
    EXPECT_THROW(js::text(w("null")), js::Fehler);
    EXPECT_THROW(js::algos(w(R"(["md5", "crc"])")), js::Fehler);
    EXPECT_EQ(js::algos(w(R"(["c4", "md5"])")),
              (std::vector<pruefsumme::Algo>{pruefsumme::Algo::c4, pruefsumme::Algo::md5}));
}

TEST(JsonStrikt, LayoutMatchesPython) {
    js::Wert d = js::Wert::object();
    d["text"] = "Jörg – \"quoted\" \\ / tab\t nl\n cr\r bs\b ff\f ctl\x01 del\x7f";
    d["leer_liste"] = js::Wert::array();
    d["leer_map"] = js::Wert::object();
    d["zahlen"] = {0, 4294967295u, 18446744073709551615ull, -5, 25.0, 23.976, 0.1 + 0.2, 1e-7, 1e16, 1e21, 123456.5};
    d["flags"] = {true, false, nullptr};
    js::Wert tief = js::Wert::object();
    tief["liste"] = {js::Wert::object(), js::Wert::array(), "x"};
    // A brace list made up of pairs that start with a text becomes an object, other lists become
    // arrays. "z" stands before "a" because this type keeps insertion order, and the layout has to
    // show it.
    tief["map"] = {{"z", 1}, {"a", {{"Fehler", "kaputt"}}}};
    d["tief"] = tief;

    const std::string ours = js::schreiben(d);
    EXPECT_NE(ours.back(), '\n');
    auto theirs = test::python_layout(ours);
    if (!theirs) GTEST_SKIP() << "python3 is not available";
    EXPECT_EQ(ours, *theirs);
    // And reading ours back gives the same value.
    auto zurueck = js::parsen(ours);
    ASSERT_TRUE(zurueck);
    EXPECT_EQ(js::schreiben(zurueck->wert), ours);
}

TEST(JsonStrikt, InvalidUtf8NeverMakesWritingThrow) {
    js::Wert d = js::Wert::object();
    // Each of the two bad bytes becomes its own U+FFFD, written as EF BF BD.
    d["sauber"] = js::text_fuer_json("Karte\xff\xfe.mov");
    d["roh"] = std::string("A\xC3");  // slipped through unconverted
    std::string text;
    ASSERT_NO_THROW(text = js::schreiben(d));
    EXPECT_NE(text.find("Karte\xEF\xBF\xBD\xEF\xBF\xBD.mov"), std::string::npos);
    // parsen refuses invalid UTF-8, so this also shows that the lone \xC3 did not reach the output
    // as it was.
    EXPECT_TRUE(js::parsen(text));
}

}  // namespace
}  // namespace zib
