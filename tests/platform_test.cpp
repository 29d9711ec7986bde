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

}  // namespace zib

#include <sys/stat.h>

#include "hilfen.h"
#include "platform/process.h"
#include "platform/walk.h"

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

    auto fehlt = platform::run({"/nonexistent/tool"});
    ASSERT_FALSE(fehlt);
    EXPECT_EQ(fehlt.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zib
