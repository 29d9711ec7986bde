#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "hilfen.h"
#include "offload/pruefen.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using test::schreiben;
using test::TempDir;

void karte(const fs::path& ordner, const char* generation = "0001_x.mhl") {
    schreiben(ordner / "ascmhl" / generation, "<hashlist/>");
}

std::vector<fs::path> unter(const TempDir& t, std::initializer_list<const char*> rel) {
    std::vector<fs::path> out;
    for (auto r : rel) out.push_back(t / r);
    return out;
}

TEST(Kartenordner, WelcheOrdnerZaehlen) {
    TempDir t;
    karte(t / "B" / "C002");
    karte(t / "A001");
    karte(t / "A001" / "kopie");                   // inside a card folder: not searched
    karte(t / ".versteckt" / "D");                 // hidden: neither returned nor searched
    karte(t / "E" / "F");                          // found below a folder with only a chain
    schreiben(t / "E" / "ascmhl" / "ascmhl_chain.xml", "<ascmhldirectory/>");
    schreiben(t / "G" / "ascmhl" / "notes.MHL", "x");  // extension is case-sensitive
    schreiben(t / "H" / "ascmhl" / ".mhl", "x");       // no extension at all
    schreiben(t / "I" / "ascmhl", "a file");           // no folder to list
    schreiben(t / "datei.mhl", "x");                   // files are not card folders
    fs::create_directories(t / "J" / "ascmhl" / "old.mhl");  // any entry with the extension
    karte(t / "K", "Z.mhl");
    karte(t / "K" / "innen");

    auto [karten, fehler] = pruefen::kartenordner_mit_fehlern(t.path());
    EXPECT_EQ(karten, unter(t, {"A001", "B/C002", "E/F", "J", "K"}));
    EXPECT_TRUE(fehler.empty());
}

TEST(Kartenordner, TiefeZehnJaElfNein) {
    TempDir t;
    fs::path zehn = t.path(), elf = t.path();
    for (int i = 1; i <= 10; ++i) zehn /= "z" + std::to_string(i);
    for (int i = 1; i <= 11; ++i) elf /= "e" + std::to_string(i);
    karte(zehn);
    karte(elf);
    auto [karten, fehler] = pruefen::kartenordner_mit_fehlern(t.path());
    EXPECT_EQ(karten, std::vector<fs::path>{zehn});
    EXPECT_TRUE(fehler.empty());
}

TEST(Kartenordner, WurzelSelbst) {
    TempDir t;
    // The root is searched even when its name is hidden, and ends the search
    // when it is itself a card folder.
    karte(t / ".karten" / "A001");
    auto [karten, fehler] = pruefen::kartenordner_mit_fehlern(t / ".karten");
    EXPECT_EQ(karten, std::vector<fs::path>{t / ".karten" / "A001"});

    karte(t / ".karten");
    EXPECT_EQ(pruefen::kartenordner_mit_fehlern(t / ".karten").first, std::vector<fs::path>{t / ".karten"});
}

TEST(Kartenordner, FehlendeWurzelIstEinFehlertext) {
    TempDir t;
    auto [karten, fehler] = pruefen::kartenordner_mit_fehlern(t / "fehlt");
    EXPECT_TRUE(karten.empty());
    ASSERT_EQ(fehler.size(), 1u);
    EXPECT_EQ(fehler[0].text(), (t / "fehlt").string() + " (No such file or directory (os error 2))");
    EXPECT_EQ(fehler[0].err, ENOENT);
}

// Runs the search as an unprivileged user in a child process (root lists
// every folder) and returns its card folders and error texts, one per line.
std::optional<std::string> als_niemand(const fs::path& root) {
    int p[2];
    if (::pipe(p) != 0) return std::nullopt;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        auto [karten, fehler] = pruefen::kartenordner_mit_fehlern(root);
        std::string s;
        for (const auto& k : karten) s += "karte " + k.string() + "\n";
        for (const auto& f : fehler) s += "fehler " + f.text() + "\n";
        if (::write(p[1], s.data(), s.size()) != static_cast<ssize_t>(s.size())) ::_exit(3);
        ::_exit(0);
    }
    ::close(p[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(p[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

TEST(Kartenordner, UnlesbarerOrdnerWirdGemeldet) {
    TempDir t;
    fs::permissions(t.path(), fs::perms::all);
    karte(t / "offen");
    karte(t / "zu" / "A001");
    fs::permissions(t / "zu", fs::perms::none);
    auto antwort = als_niemand(t.path());
    fs::permissions(t / "zu", fs::perms::owner_all);
    if (!antwort) GTEST_SKIP() << "could not run the search as an unprivileged user";
    EXPECT_EQ(*antwort, "karte " + (t / "offen").string() + "\n" + "fehler " + (t / "zu").string() +
                            " (Permission denied (os error 13))\n");
}

}  // namespace
}  // namespace zib
