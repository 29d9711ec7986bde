/*
 * Checks the checksum code against independent answers: command-line tools, Python's big integers,
 * fixed C4 ids and the xxHash library. Test bytes go through a streaming Rechner in uneven pieces,
 * through hash_gezaehlt from a file, and through Hashwerk with and without parallel lanes, and the
 * results must agree. Results come back as pairs in the order of the requested list, so several
 * tests index them by position. The last test drives each vector build of XXH3 through its table
 * of functions, where a state is reset before each kind of digest and released at the end.
 */
#include "offload/pruefsumme.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "hilfen.h"
#include "offload/hashwerk.h"
#include "offload/lesen.h"
#include "platform/process.h"

namespace zib {
namespace {

using pruefsumme::Algo;
using test::TempDir;

// The first word of a tool's output line, or the value after " = ".
std::string werkzeug(const std::vector<std::string>& argv) {
    auto r = platform::run(argv);
    // A tool that is missing or fails yields a marker text that no digest can equal, so the
    // comparison fails visibly instead of passing on an empty string.
    if (!r || !r->ok()) return "<" + argv[0] + " failed>";
    std::string out = r->out;
    auto eq = out.find(" = ");
    // For "X (f) = ab12\n", eq is 5 and the newline is at 12, so 4 characters from index 8 are
    // returned: "ab12". Output without " = " falls through to the first word.
    if (eq != std::string::npos) {
        auto end = out.find('\n', eq);
        return out.substr(eq + 3, end - eq - 3);
    }
    return out.substr(0, out.find_first_of(" \n"));
}

// The order matters: the indexes e[0] to e[7] below rely on it, from md5 first to c4 last.
const std::vector<Algo> alle(std::begin(pruefsumme::alle_algos), std::end(pruefsumme::alle_algos));

TEST(Pruefsumme, AgreesWithStandardToolsAcrossChunkings) {
    TempDir t;
    // Sizes around the block sizes of every digest and the engine's chunk.
    const std::vector<std::size_t> groessen{0, 1, 63, 64, 129, 1000003, 8 * 1024 * 1024 + 17};
    for (std::size_t n : groessen) {
        SCOPED_TRACE(n);
        auto bytes = test::zufall(n, static_cast<unsigned>(n));
        auto p = t / ("f" + std::to_string(n));
        test::schreiben(p, bytes);

        auto r = pruefsumme::Rechner::neu(alle);
        // Uneven pieces: streaming must not depend on how the bytes arrive.
        std::size_t pos = 0, step = 1;
        // Steps grow 1, 4, 13, 40, 121 and so on, with the last piece cut to what remains: 129
        // bytes arrive as 1, 4, 13, 40 and 71. For size 0 the loop never runs, which covers the
        // digest of no input.
        while (pos < bytes.size()) {
            std::size_t k = std::min(step, bytes.size() - pos);
            r.update(bytes.data() + pos, k);
            pos += k;
            step = step * 3 + 1;
        }
        auto e = std::move(r).fertig();
        ASSERT_EQ(e.size(), alle.size());
        EXPECT_EQ(e[0].second, werkzeug({"md5sum", p}));
        EXPECT_EQ(e[1].second, werkzeug({"sha1sum", p}));
        EXPECT_EQ(e[2].second, werkzeug({"sha256sum", p}));
        EXPECT_EQ(e[3].second, werkzeug({"sha512sum", p}));
        EXPECT_EQ(e[4].second, werkzeug({"xxhsum", "-H0", p}));
        EXPECT_EQ(e[5].second, werkzeug({"xxhsum", "-H1", p}));
        EXPECT_EQ(e[6].second, werkzeug({"xxhsum", "-H2", p}));
        // No tool is asked for C4 here, so only the length is checked: "c4" plus 88 base-58
        // digits. The C4 tests below check values.
        EXPECT_EQ(e[7].second.size(), 90u);

        // The read-back path, threaded lanes included, gives the same texts
        // and the XXH3-64 value xxhsum gives.
        auto h = offload::hash_gezaehlt(p, alle);
        ASSERT_TRUE(h) << h.error();
        EXPECT_EQ(h->hashes, e);
        EXPECT_EQ(h->bytes, n);
        // Sixteen hex digits plus the terminating zero; the padded format keeps leading zeros, so
        // the text has a fixed width.
        char x[17];
        std::snprintf(x, sizeof x, "%016llx", static_cast<unsigned long long>(h->xxh3));
        EXPECT_EQ(x, werkzeug({"xxhsum", "-H3", p}));
    }
}

TEST(Pruefsumme, FixedWidthsKeepLeadingZeros) {
    // Search inputs until each xxHash value has a leading zero digit.
    for (Algo a : {Algo::xxh32, Algo::xxh64, Algo::xxh128}) {
        bool gefunden = false;
        // About one value in 16 starts with a zero digit, so 5000 inputs are ample, and as they
        // are fixed numbers each run sees the same ones. The width is checked on every input
        // tried, not just on the hit.
        for (int i = 0; i < 5000 && !gefunden; ++i) {
            auto r = pruefsumme::Rechner::neu({a});
            auto s = std::to_string(i);
            r.update(s.data(), s.size());
            auto text = std::move(r).fertig()[0].second;
            std::size_t breite = a == Algo::xxh32 ? 8 : a == Algo::xxh64 ? 16 : 32;
            ASSERT_EQ(text.size(), breite);
            gefunden = text[0] == '0';
        }
        EXPECT_TRUE(gefunden) << pruefsumme::name(a);
    }
}

TEST(C4, PublishedIds) {
    EXPECT_EQ(mhl::c4_id(""),
              "c459dsjfscH38cYeXXYogktxf4Cd9ibshE3BHUo6a58hBXmRQdZrAkZzsWcbWtDg5oQstpDuni4Hirj75GEmTc1sFT");
    EXPECT_EQ(mhl::c4_id("foo"),
              "c45xZeXwMSpqXjpDumcHMA6mhoAmGHkUo7r9WmN2UgSEQzj9KjgseaQdkEJ11fGb5S1WEENcV3q8RFWwEeVpC7Fjk2");
    // As a file checksum, the id is the same over streamed content.
    auto r = pruefsumme::Rechner::neu({Algo::c4});
    r.update("fo", 2);
    r.update("o", 1);
    EXPECT_EQ(std::move(r).fertig()[0].second, mhl::c4_id("foo"));
}

TEST(C4, ShortDigestsArePaddedWithLeadingOnes) {
    // A digest below 58^87 has at most 87 base-58 digits. Check such ids
    // against an independent encoding by Python's big integers.
    int geprueft = 0;
    for (int i = 0; i < 200 && geprueft < 3; ++i) {
        auto s = "zib" + std::to_string(i);
        auto id = mhl::c4_id(s);
        ASSERT_EQ(id.size(), 90u);
        // Index 2 is the first digit after "c4", and '1' is the zero of this alphabet. Since 2^512
        // is about five times 58^87, roughly one digest in five qualifies, so 200 inputs easily
        // give three.
        if (id[2] != '1') continue;
        auto py = platform::run(
            {"python3", "-c",
             "import hashlib,sys\n"
             "a='123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz'\n"
             "n=int.from_bytes(hashlib.sha512(sys.argv[1].encode()).digest(),'big')\n"
             "d=''\n"
             "while n: n,r=divmod(n,58); d=a[r]+d\n"
             "print('c4'+d.rjust(88,'1'))",
             s});
        if (!py || !py->ok()) GTEST_SKIP() << "python3 is not available";
        EXPECT_EQ(id + "\n", py->out);
        ++geprueft;
    }
    // Without this the test would pass even if no padded id had ever been compared.
    EXPECT_EQ(geprueft, 3);
}

TEST(Pruefsumme, OrderNamesAndStoredForms) {
    // ordnen sorts into the fixed order and drops the repeated md5, whereas namen in the next
    // check keeps the order it is given.
    EXPECT_EQ(pruefsumme::ordnen({Algo::c4, Algo::md5, Algo::md5, Algo::sha1}),
              (std::vector<Algo>{Algo::md5, Algo::sha1, Algo::c4}));
    EXPECT_EQ(pruefsumme::namen({Algo::sha256, Algo::md5}), "SHA-256, MD5");
    EXPECT_EQ(pruefsumme::namen({}), "");
    EXPECT_TRUE(std::move(pruefsumme::Rechner::neu({})).fertig().empty());

    nlohmann::json j = alle;
    EXPECT_EQ(j.dump(), R"(["md5","sha1","sha256","sha512","xxh32","xxh64","xxh128","c4"])");
    EXPECT_EQ(j.get<std::vector<Algo>>(), alle);
    // Stored names are case-sensitive, and xxh3 is no selectable kind: the hashing results carry
    // that value in a field of its own.
    for (const char* falsch : {"SHA1", "xxh3", ""}) {
        try {
            (void)nlohmann::json(falsch).get<Algo>();
            ADD_FAILURE() << falsch << " was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()),
                      "unknown variant `" + std::string(falsch) +
                          "`, expected one of `md5`, `sha1`, `sha256`, `sha512`, `xxh32`, `xxh64`, "
                          "`xxh128`, `c4`");
        }
    }
}

TEST(Hashwerk, LanesGiveTheSameResultsAsOneThreadInListOrder) {
    // Repeats and SHA-512 beside C4 share lanes; the results still follow
    // the list one by one.
    std::vector<Algo> liste{Algo::c4, Algo::md5, Algo::sha512, Algo::xxh64, Algo::md5, Algo::sha256};
    // Three full chunks and a tail of 5 bytes, so a short last chunk is covered as well.
    auto bytes = test::zufall(3 * offload::chunk_groesse + 5, 7);
    offload::Hashwerk einzeln(liste, false);
    offload::Hashwerk parallel(liste, true);
    for (std::size_t pos = 0; pos < bytes.size(); pos += offload::chunk_groesse) {
        // Each piece gets its own shared chunk, because lanes may still be reading it after senden
        // returns; refilling a single buffer could change bytes not yet hashed.
        auto c = std::make_shared<offload::Chunk>();
        c->len = std::min(offload::chunk_groesse, bytes.size() - pos);
        std::memcpy(c->puffer.data(), bytes.data() + pos, c->len);
        einzeln.update(c->bytes());
        ASSERT_TRUE(parallel.senden(c));
    }
    auto a = einzeln.fertig();
    auto b = parallel.fertig();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->hashes, b->hashes);
    EXPECT_EQ(a->xxh3, b->xxh3);
    // A third calculation in one single update catches an error that both Hashwerk modes would
    // share. The repeated md5 must appear twice here too.
    auto r = pruefsumme::Rechner::neu(liste);
    r.update(bytes.data(), bytes.size());
    EXPECT_EQ(a->hashes, std::move(r).fertig());
}

}  // namespace
}  // namespace zib

#include <xxhash.h>

#include "offload/xxh3.h"

namespace zib::xxh {
namespace sse2 { extern const Variante variante; }
namespace avx2 { extern const Variante variante; }
namespace avx512 { extern const Variante variante; }
}  // namespace zib::xxh

namespace zib {
namespace {

TEST(Xxh3, EveryVectorBuildAgreesWithTheLibrary) {
    __builtin_cpu_init();
    std::vector<const xxh::Variante*> varianten{&xxh::sse2::variante};
    // The wider builds are added only when the processor supports them, since running their
    // instructions elsewhere would crash the test. The SSE2 build is always tried.
    if (__builtin_cpu_supports("avx2")) varianten.push_back(&xxh::avx2::variante);
    if (__builtin_cpu_supports("avx512f")) varianten.push_back(&xxh::avx512::variante);
    // XXH3 switches to its long-input method above 240 bytes, hence 240 and 241; 1025 is one byte
    // past a 1024-byte block. Size 1 makes the first piece empty, as 1 / 3 and 1 / 2 are both 0.
    for (std::size_t n : {0u, 1u, 240u, 241u, 1025u, 70000u, 3000001u}) {
        auto bytes = test::zufall(n, static_cast<unsigned>(n) + 99);
        XXH128_hash_t h128 = XXH3_128bits(bytes.data(), n);
        for (auto* v : varianten) {
            SCOPED_TRACE(std::string(v->name) + " " + std::to_string(n));
            void* s = v->neu();
            v->reset64(s);
            // In two pieces, so the streaming seam is crossed.
            v->update64(s, bytes.data(), n / 3);
            v->update64(s, bytes.data() + n / 3, n - n / 3);
            EXPECT_EQ(v->digest64(s), XXH3_64bits(bytes.data(), n));
            // The same state serves both digests, so it must be reset here or the 64-bit run's
            // input would carry over.
            v->reset128(s);
            v->update128(s, bytes.data(), n / 2);
            v->update128(s, bytes.data() + n / 2, n - n / 2);
            std::uint64_t hoch = 0, tief = 0;
            v->digest128(s, &hoch, &tief);
            EXPECT_EQ(hoch, h128.high64);
            EXPECT_EQ(tief, h128.low64);
            // The checks above are EXPECT, not ASSERT, so a mismatch doesn't leave the test early
            // and the state is still released.
            v->frei(s);
        }
    }
}

}  // namespace
}  // namespace zib
