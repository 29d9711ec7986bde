/*
 * Checks the reading of checksum histories, the ascmhl folders whose numbered .mhl files list
 * files with their hashes. The tests write such folders into temporary places: generations of one
 * folder merged into one list, text cut into blocks, then histories nested in each other. The last
 * test builds the largest file the reader accepts and measures through /proc the peak memory of
 * reading it. Error texts are compared whole, so new wording in the reader fails here.
 */
#include "offload/historie.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>

#include <fmt/format.h>

#include "hilfen.h"
#include "offload/mhl_text.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using mhl::Sorte;
using test::schreiben;
using test::TempDir;

TEST(Historie, AlleGenerationenZuEinerListe) {
    TempDir t;
    schreiben(t / "ascmhl" / "0001_A.mhl",
              "<hashlist><hashes>"
              "<hash><path size=\"4\" lastmodificationdate=\"2025-01-01T00:00:00Z\">a.mov</path>"
              "<md5 action=\"original\">D41D8CD98F00B204E9800998ECF8427E</md5></hash>"
              "<hash><path size=\"5\">b.mov</path><xxh64 action=\"failed\">0000000000000bad</xxh64>"
              "<sha1>DA39</sha1></hash>"
              "<directoryhash><path>Clips/</path><content><md5>x</md5></content></directoryhash>"
              "<directoryhash><path>Leer/</path></directoryhash>"
              "</hashes></hashlist>");
    // A later generation adds a kind for a.mov, with another size that is
    // not the first, and a file of its own.
    schreiben(t / "ascmhl" / "0002_A.mhl",
              "<hash><path size=\"9\">a.mov</path><xxh3>+AB</xxh3><md5>ffff</md5></hash>"
              "<hash><path>c.mov</path><c4>c4AbC</c4></hash>"
              "<hash><path>b.mov</path><xxh64>00000000000000Ok</xxh64></hash>"
              "<directoryhash><path>Clips/</path></directoryhash>");
    schreiben(t / "ascmhl" / "ascmhl_chain.xml", "<hash><path>not a generation</path></hash>");

    auto h = mhl::Historie::lesen(t.path());
    ASSERT_TRUE(h) << h.error();
    ASSERT_EQ(h->size(), 3u);
    EXPECT_EQ(h->pfad(0), "a.mov");
    EXPECT_EQ(h->pfad(1), "b.mov");
    EXPECT_EQ(h->pfad(2), "c.mov");
    EXPECT_EQ(h->groesse(0), 4u);
    EXPECT_EQ(h->geaendert(0), mhl::Zeit(std::chrono::sys_days(std::chrono::year(2025) / 1 / 1)));
    // The first value of a kind counts; hex in lower case, XXH3-64 in 16
    // digits; a failed value is none; C4 as written.
    EXPECT_EQ(h->wert(0, Sorte::md5), "d41d8cd98f00b204e9800998ecf8427e");
    // The plus sign of +AB goes because this kind is read as a number and printed anew; padding
    // alone would have kept it.
    EXPECT_EQ(h->wert(0, Sorte::xxh3), "00000000000000ab");
    EXPECT_EQ(h->beste_sorte(0), Sorte::xxh3);
    // xxh64 is not read as a number: O and k are no hex digits, yet the value stands, only in
    // lower case. It comes from the second generation because the first one's value was marked
    // failed.
    EXPECT_EQ(h->wert(1, Sorte::xxh64), "00000000000000ok");
    EXPECT_EQ(h->wert(1, Sorte::sha1), "da39");
    EXPECT_EQ(h->beste_sorte(1), Sorte::sha1);
    EXPECT_EQ(h->wert(2, Sorte::c4), "c4AbC");
    EXPECT_FALSE(h->wert(2, Sorte::md5));
    EXPECT_EQ(h->finden("c.mov"), 2u);
    EXPECT_FALSE(h->finden("C.mov"));
    EXPECT_EQ(h->ordner(), (std::vector<std::string>{"Clips", "Leer"}));
    EXPECT_EQ(h->erste_generation(), t / "ascmhl" / "0001_A.mhl");

    schreiben(t / "ascmhl" / "0003_A.mhl", "<hash><path>d</path><xxh3>xyz</xxh3></hash>");
    EXPECT_EQ(mhl::Historie::lesen(t.path()).error(),
              (t / "ascmhl" / "0003_A.mhl").string() + ": invalid digit found in string");
    schreiben(t / "ascmhl" / "0003_A.mhl", "<hash><path>d\xff</path></hash>");
    EXPECT_EQ(mhl::Historie::lesen(t.path()).error(),
              (t / "ascmhl" / "0003_A.mhl").string() + ": not valid UTF-8 text");
}

// The blocks a Zerleger hands on when the text arrives in chunks of a size.
std::vector<std::string> bloecke_in_stuecken(std::string_view text, std::size_t stueck) {
    std::vector<std::string> out;
    mhl::text::Zerleger z(
        [&](const mhl::text::Block& b) -> std::optional<std::string> {
            out.push_back((b.ordner ? "D:" : "H:") + std::string(b.text));
            return std::nullopt;
        },
        true);
    for (std::size_t i = 0; i < text.size(); i += stueck) EXPECT_FALSE(z.futter(text.substr(i, stueck)));
    EXPECT_FALSE(z.ende());
    return out;
}

// Blocks cut anywhere by the reads must come out the same.
TEST(Historie, BloeckeUeberStueckgrenzenHinweg) {
    std::string text = "<?xml version=\"1.0\"?><hashlist><hashes>";
    for (int i = 0; i < 300; ++i)
        text += fmt::format("<hash><path>{}/x&amp;{}.mov</path><xxh3>{:x}</xxh3></hash>\n", i, i, i);
    // hashlistreference starts with the same letters as hash and holds a path and a c4 too, but
    // must yield no block: 300 files and one folder make the 301 expected below.
    text += "<directoryhash><path>d/</path></directoryhash></hashes><references><hashlistreference>"
            "<path>x</path><c4>c4</c4></hashlistreference></references></hashlist>";
    const auto ganz = bloecke_in_stuecken(text, text.size());
    ASSERT_EQ(ganz.size(), 301u);
    EXPECT_EQ(ganz[0], "H:<path>0/x&amp;0.mov</path><xxh3>0</xxh3>");
    EXPECT_EQ(ganz[300], "D:<path>d/</path>");
    // The opening tag of hash is 6 characters long, that of directoryhash 15. Sizes 5 to 7 and 14
    // to 16 lie just below, at and just above these lengths, and size 1 cuts at every place.
    for (std::size_t stueck : {1, 2, 5, 6, 7, 14, 15, 16, 64, 1000})
        EXPECT_EQ(bloecke_in_stuecken(text, stueck), ganz) << stueck;

    // A character cut by a chunk's end is still whole; a broken one is found
    // wherever it lies.
    const std::string utf8 = "<hash><path>\xC3\x84\xF0\x9F\x98\x80</path></hash>";
    // Twelve bytes come before the first non-ASCII character. Chunks of 13 cut that two-byte
    // character in half, chunks of 3 end after the first byte of the four-byte one, and chunks of
    // 14 cut cleanly between the two.
    for (std::size_t stueck : {1, 3, 13, 14})
        EXPECT_EQ(bloecke_in_stuecken(utf8, stueck), bloecke_in_stuecken(utf8, utf8.size())) << stueck;
    for (std::string kaputt : {"\xff<hash><path>a</path></hash>", "<hash><path>a\xC3</path></hash>",
                               "<hash><path>a</path></hash>\xF0\x9F"}) {
        for (std::size_t stueck : {1, 4, 100}) {
            mhl::text::Zerleger z([](const mhl::text::Block&) { return std::optional<std::string>(); }, true);
            std::optional<std::string> fehler;
            for (std::size_t i = 0; i < kaputt.size() && !fehler; i += stueck)
                fehler = z.futter(std::string_view(kaputt).substr(i, stueck));
            // The third text stops after two bytes of a four-byte character. futter() has to let
            // that pass, as the rest could come in the next chunk, so only ende() can report it.
            if (!fehler) fehler = z.ende();
            EXPECT_EQ(fehler, "not valid UTF-8 text") << stueck;
        }
    }
}

TEST(Historie, BaumMitHistorienInHistorien) {
    TempDir t;
    const auto gen = [](std::string_view pfad) {
        return fmt::format("<hash><path>{}</path><xxh3>1</xxh3></hash>", pfad);
    };
    schreiben(t / "ascmhl" / "0001_R.mhl", gen("notes.txt") + gen("A002/Clips/a.mov"));
    schreiben(t / "A002" / "ascmhl" / "0001_A.mhl", gen("Clips/b.mov"));
    schreiben(t / "A002" / "Sub" / "ascmhl" / "0001_S.mhl", gen("s.mov"));
    schreiben(t / "B003" / "ascmhl" / "0001_B.mhl", gen("x.mov"));
    // Neither of these two may show up among the branches: one lies in a hidden folder, the other
    // inside an ascmhl folder.
    schreiben(t / ".versteckt" / "ascmhl" / "0001_V.mhl", gen("v.mov"));
    schreiben(t / "A002" / "ascmhl" / "Z" / "ascmhl" / "0001.mhl", gen("z"));

    auto b = mhl::baum_lesen(t.path());
    ASSERT_TRUE(b) << b.error();
    std::vector<std::string> wurzeln;
    for (const auto& z : b->zweige()) wurzeln.push_back(z.wurzel);
    EXPECT_EQ(wurzeln, (std::vector<std::string>{"", "A002", "A002/Sub", "B003"}));

    using Paar = std::optional<std::pair<std::size_t, std::size_t>>;
    EXPECT_EQ(b->zustaendig("notes.txt"), (Paar{{0, 0}}));
    EXPECT_EQ(b->zustaendig("A002/Clips/a.mov"), (Paar{{0, 1}}));  // only the top lists it
    EXPECT_EQ(b->zustaendig("A002/Clips/b.mov"), (Paar{{1, 0}}));
    EXPECT_EQ(b->zustaendig("A002/Sub/s.mov"), (Paar{{2, 0}}));
    EXPECT_EQ(b->zustaendig("A002/Sub/t.mov"), Paar{});
    // heimat() goes by place alone, so it answers for a file no history lists, where zustaendig()
    // finds nothing. By the same rule a.mov is at home in A002 although only the top lists it.
    EXPECT_EQ(b->heimat("A002/Sub/t.mov"), 2u);
    EXPECT_EQ(b->heimat("A002/Clips/a.mov"), 1u);
    // B0030 starts with the letters of B003 but is another folder; a bare prefix comparison would
    // answer 3 here.
    EXPECT_EQ(b->heimat("B0030/x"), 0u);
    EXPECT_EQ(b->eltern(2), 1u);
    EXPECT_EQ(b->eltern(3), 0u);
    EXPECT_FALSE(b->eltern(0));
    EXPECT_TRUE(b->eigene_datei("ascmhl/0001_R.mhl"));
    // This chain file was never written: the answer comes from the path and the known roots.
    // A002/Clips below has no history, so an ascmhl folder there is an ordinary one.
    EXPECT_TRUE(b->eigene_datei("A002/Sub/ascmhl/ascmhl_chain.xml"));
    EXPECT_FALSE(b->eigene_datei("A002/Clips/ascmhl/x"));
    EXPECT_EQ(b->voll(2, "s.mov"), "A002/Sub/s.mov");
    EXPECT_EQ(b->unter(2, "A002/Sub/s.mov"), "s.mov");

    auto ohne = mhl::baum_lesen(t.path(), true);
    ASSERT_TRUE(ohne);
    EXPECT_EQ(ohne->zweige().size(), 3u);
    EXPECT_FALSE(ohne->finden(""));

    schreiben(t / "B003" / "ascmhl" / "0002_B.mhl", "\xfe");
    EXPECT_EQ(mhl::baum_lesen(t.path()).error(), (t / "B003" / "ascmhl" / "0002_B.mhl").string() +
                                                     ": not valid UTF-8 text");
}

// ---- memory ----------------------------------------------------------------

std::uint64_t status_kb(const char* feld) {
    std::ifstream in("/proc/self/status");
    std::string zeile;
    // A line reads like VmRSS:, a tab, blanks, 1234 kB. The colon is part of feld, the + 1 skips
    // the tab, and stoull skips the blanks and stops before the unit.
    while (std::getline(in, zeile))
        if (zeile.starts_with(feld)) return std::stoull(zeile.substr(std::strlen(feld) + 1));
    return 0;
}

// The peak memory reading a history takes beyond what the process held
// before, in bytes; nothing where the kernel cannot reset the peak.
std::optional<std::uint64_t> spitze_beim_lesen(const fs::path& ordner, std::size_t& dateien) {
    {
        // Writing 5 here sets the process's peak, VmHWM, back to its present use. The braces close
        // the stream, so the 5 is sent before anything is measured.
        std::ofstream zuruecksetzen("/proc/self/clear_refs");
        zuruecksetzen << "5";
        if (!zuruecksetzen) return std::nullopt;
    }
    const std::uint64_t vorher = status_kb("VmRSS:");
    // A peak still more than 1 MiB above present use means the reset did not take; the result
    // would then include memory used by earlier work.
    if (status_kb("VmHWM:") > vorher + 1024) return std::nullopt;
    {
        auto h = mhl::Historie::lesen(ordner);
        EXPECT_TRUE(h) << h.error();
        dateien = h ? h->size() : 0;
    }
    // h is gone by now, but VmHWM keeps the highest value reached. The kernel counts in kB, hence
    // the 1024.
    return (status_kb("VmHWM:") - vorher) * 1024;
}

// The largest generation zib accepts, in two shapes: blocks as zib and
// other tools write them, and the smallest blocks a file can hold, where
// every block costs the most memory for its bytes.
TEST(Historie, SpeicherBleibtBeimGroesstenZugelassenenFremdenVerlauf) {
    struct Form {
        const char* name;
        std::function<std::string(std::uint64_t)> block;
    };
    const Form formen[] = {
        {"written by a tool",
         [](std::uint64_t i) {
             // The number i gives every block its own path and hashes. For 100 the path is Reel
             // 3/Clip/A0000100_64.mov, as 100 % 97 is 3 and 64 is 100 in hex.
             return fmt::format(
                 "    <hash>\n      <path size=\"{0}\" lastmodificationdate=\"2025-03-07T14:05:09+00:00\">"
                 "Reel {1}/Clip/A{0:07}_{0:x}.mov</path>\n"
                 "      <md5 action=\"original\" hashdate=\"2025-03-07T14:05:09+00:00\">{0:032x}</md5>\n"
                 "      <xxh64 action=\"original\" hashdate=\"2025-03-07T14:05:09+00:00\">{0:016x}</xxh64>\n"
                 "    </hash>\n",
                 i, i % 97);
         }},
        {"smallest blocks", [](std::uint64_t i) { return fmt::format("<hash><path>{:x}</path></hash>", i); }},
    };
    for (const auto& f : formen) {
        SCOPED_TRACE(f.name);
        TempDir t;
        const fs::path datei = t / "ascmhl" / "0001_gross.mhl";
        fs::create_directories(datei.parent_path());
        std::uint64_t groesse = 0, bloecke = 0;
        {
            std::FILE* out = std::fopen(datei.c_str(), "wb");
            ASSERT_NE(out, nullptr);
            std::string kopf = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"2.0\">\n<hashes>\n";
            std::fwrite(kopf.data(), 1, kopf.size(), out);
            groesse += kopf.size();
            const std::string schluss = "</hashes>\n</hashlist>\n";
            std::string puffer;
            for (;;) {
                std::string b = f.block(bloecke);
                // groesse counts what is written, puffer what still waits. Together with the
                // closing tags they must stay within the limit, so the file ends less than one
                // block short of it.
                if (groesse + puffer.size() + b.size() + schluss.size() > mhl::max_dateigroesse) break;
                puffer += b;
                ++bloecke;
                if (puffer.size() > (1 << 20)) {
                    std::fwrite(puffer.data(), 1, puffer.size(), out);
                    groesse += puffer.size();
                    puffer.clear();
                }
            }
            puffer += schluss;
            std::fwrite(puffer.data(), 1, puffer.size(), out);
            groesse += puffer.size();
            std::fclose(out);
        }
        std::size_t dateien = 0;
        const auto start = std::chrono::steady_clock::now();
        auto spitze = spitze_beim_lesen(t.path(), dateien);
        const double sekunden = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Skipping leaves the whole test, so the second shape is not tried either.
        if (!spitze) GTEST_SKIP() << "this kernel cannot reset the peak memory of a process";
        // Paths differ in every block, so none are merged and the count shows that the file was
        // read to its end.
        EXPECT_EQ(dateien, bloecke);
        std::printf("[ memory   ] %s: %.1f MiB file, %llu files, read in %.1f s, peak %.1f MiB more "
                    "(%.2f times the file)\n",
                    f.name, static_cast<double>(groesse) / (1 << 20), static_cast<unsigned long long>(bloecke),
                    sekunden, static_cast<double>(*spitze) / (1 << 20),
                    static_cast<double>(*spitze) / static_cast<double>(groesse));
        EXPECT_LE(*spitze, groesse * 2) << "a history must not take more than twice its file's size";
    }
}

}  // namespace
}  // namespace zib
