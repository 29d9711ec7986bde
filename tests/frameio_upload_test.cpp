// The Frame.io upload against a local server that plays the API and the
// storage the parts go to: the folder chain, each file in its parts with the
// bytes checked, the metadata, and the worker that reports each job.
#include "services/frameio_upload.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "aufnahme.h"
#include "buero.h"
#include "frameio_hilfen.h"
#include "platform/errors.h"
#include "shell/start.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using frameio::Hochgeladen;
using frameio::Konto;
using nlohmann::json;
using test::FrameIoServer;
using test::HttpsAnfrage;
using test::HttpsAntwort;

// Ends up in folder "f-p", the id that `Karte` gives the production folder "P". The "/v4" prefix
// is left out because `api()` adds it; code that talks to the server directly puts it in front by
// hand.
const std::string upload_pfad = "/accounts/acc/folders/f-p/files/local_upload";

// The storage the parts go to: every part is taken.
void speicher(FrameIoServer& s) {
    // Replies are kept by method and path, and a later registration replaces an earlier one. Tests
    // rely on this when they make a single part fail or answer slowly after this default.
    for (const char* teil : {"1", "2", "3"}) s.server.antwort(std::string("PUT /up/") + teil, {.status = 200});
}

// A card folder with files of random bytes, a server whose root folder holds
// the production folder "P", and a client for it.
struct Karte {
    // The order of the members matters: `api` is built from the addresses of `s`, so the server
    // has to be declared, and thereby constructed, before it.
    FrameIoServer s;
    test::TempDir t;
    Konto konto = test::frameio_konto();
    frameio::Api api = frameio::Api::neu(s.adressen(), "tok-1");
    std::vector<double> fortschritt;

    Karte() {
        s.api("GET", "/accounts/acc/folders/root/children",
              {{"data", {{{"type", "folder"}, {"name", "P"}, {"id", "f-p"}}}}});
        speicher(s);
    }
    // The same name may be used again with another size, which overwrites the file. The same seed
    // gives the same bytes, so files that must be told apart by content need different seeds.
    fs::path datei(const std::string& name, std::size_t bytes, unsigned seed = 1) {
        fs::path p = t / "karte" / name;
        test::schreiben(p, test::zufall(bytes, seed));
        return p;
    }
    // The file record the server hands out for every file.
    void eintrag(const json& daten, std::optional<std::pair<std::uint64_t, std::vector<std::string>>> danach = {}) {
        // `danach` holds a byte count and a command that the server runs once that much of the
        // request has arrived. Tests use it to change the card's file at a fixed point in the
        // upload.
        s.server.antwort("POST /v4" + upload_pfad, {.body = json{{"data", daten}}.dump(), .nach_bytes = danach});
    }
    std::string url(const std::string& teil) const { return s.server.url("/up/" + teil); }
    std::expected<Hochgeladen, std::string> hochladen(const std::vector<fs::path>& dateien,
                                                      const std::vector<std::pair<std::string, std::string>>& meta = {},
                                                      const std::string& produktion = "P",
                                                      const fs::path& ordner = "") {
        // Cleared on each call, so `fortschritt` holds the shares of the latest upload only, even
        // when a test uploads several times.
        fortschritt.clear();
        return frameio::karte_hochladen(api, konto, produktion, ordner, dateien, meta,
                                        [&](double f) { fortschritt.push_back(f); });
    }
    // The server's log is never reset, so a test with several uploads notes the log's length
    // beforehand and passes it as `ab` to see only the newer parts.
    std::vector<HttpsAnfrage> puts(std::size_t ab = 0) const {
        std::vector<HttpsAnfrage> v;
        auto alle = s.server.anfragen();
        for (std::size_t i = ab; i < alle.size(); ++i)
            if (alle[i].methode == "PUT") v.push_back(alle[i]);
        return v;
    }
};

std::vector<std::string> wege(const std::vector<HttpsAnfrage>& anfragen) {
    std::vector<std::string> v;
    for (const auto& a : anfragen) v.push_back(a.methode + " " + a.pfad);
    return v;
}

TEST(FrameIoUpload, FolderNamesAndTheCardsLabel) {
    struct Fall {
        std::string produktion;
        std::string ordner;
        std::vector<std::string> namen;
    };
    // Only the production is trimmed. Empty pieces vanish, so "a//b/" gives a and b, and "."
    // survives only at the very start. A leading "/" and ".." stay as names of their own and do
    // not move up the chain. Each invalid byte becomes the replacement character EF BF BD.
    const std::vector<Fall> faelle = {
        {"  Doku \t", "Anna/Anna_Card 01", {"Doku", "Anna", "Anna_Card 01"}},
        {"", "a//b/", {"", "a", "b"}},
        {"P", "./a/./b", {"P", ".", "a", "b"}},
        {"P", "/abs/x", {"P", "/", "abs", "x"}},
        {"P", "a/../b", {"P", "a", "..", "b"}},
        {"P", "", {"P"}},
        {"Dreh\xff", "Kamera \xfe", {"Dreh\xEF\xBF\xBD", "Kamera \xEF\xBF\xBD"}},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.ordner);
        EXPECT_EQ(frameio::ordnernamen(f.produktion, f.ordner), f.namen);
    }
    // The label takes the last piece of the folder path. A trailing slash is passed over, so
    // "Doku/Anna/" gives Anna, while a path that ends in ".." leaves that half empty.
    EXPECT_EQ(frameio::kartenlabel("Anna", "Doku/Anna/Anna_Card 01"), "Anna · Anna_Card 01");
    EXPECT_EQ(frameio::kartenlabel("Anna", "Doku/Anna/"), "Anna · Anna");
    EXPECT_EQ(frameio::kartenlabel("Anna", "Doku/.."), "Anna · ");
    EXPECT_EQ(frameio::kartenlabel("B\xff", "C\xfe"), "B\xEF\xBF\xBD · C\xEF\xBF\xBD");
}

TEST(FrameIoUpload, TheFolderChainReusesOnlyFoldersOfExactlyThatName) {
    Karte k;
    // Three near misses come before the right entry: another case, a file instead of a folder, and
    // an id that is a number. Of the two real matches the first wins, so all later requests must
    // name f-doku and never f-zweit.
    k.s.api("GET", "/accounts/acc/folders/root/children",
            {{"data",
              {{{"type", "folder"}, {"name", "doku"}, {"id", "f-klein"}},
               {{"type", "file"}, {"name", "Doku"}, {"id", "f-datei"}},
               {{"type", "folder"}, {"name", "Doku"}, {"id", 7}},
               {{"type", "folder"}, {"name", "Doku"}, {"id", "f-doku"}},
               {{"type", "folder"}, {"name", "Doku"}, {"id", "f-zweit"}}}}});
    k.s.api("GET", "/accounts/acc/folders/f-doku/children", {{"data", json::array()}});
    // The id in this reply is the only place where "f-anna" comes from. The next listing has to
    // use it, which shows that a created folder is carried on as the parent of the next.
    k.s.api("POST", "/accounts/acc/folders/f-doku/folders", {{"data", {{"id", "f-anna"}}}});
    k.s.api("GET", "/accounts/acc/folders/f-anna/children",
            {{"data", {{{"type", "folder"}, {"name", "anna_card 01"}, {"id", "f-falsch"}}}}});
    k.s.api("POST", "/accounts/acc/folders/f-anna/folders", {{"data", {{"id", "f-karte"}}}});

    // No files: the chain is made, and no metadata is sent.
    auto r = k.hochladen({}, {{"Operator", "Anna"}}, "  Doku \t", "Anna/Anna_Card 01");
    ASSERT_TRUE(r) << r.error();
    // The first value counts the uploaded files, the second holds an error from the metadata step.
    // Metadata was passed in, yet with no files there is nothing to attach it to, so no error and
    // no request arises.
    EXPECT_EQ(*r, (Hochgeladen{0, std::nullopt}));
    auto anfragen = k.s.server.anfragen();
    EXPECT_EQ(wege(anfragen), (std::vector<std::string>{
                                  "GET /v4/accounts/acc/folders/root/children",
                                  "GET /v4/accounts/acc/folders/f-doku/children",
                                  "POST /v4/accounts/acc/folders/f-doku/folders",
                                  "GET /v4/accounts/acc/folders/f-anna/children",
                                  "POST /v4/accounts/acc/folders/f-anna/folders",
                              }));
    EXPECT_EQ(anfragen[2].body, R"({"data":{"name":"Anna"}})");
    EXPECT_EQ(anfragen[4].body, R"({"data":{"name":"Anna_Card 01"}})");
    for (const auto& a : anfragen) EXPECT_EQ(a.header("Authorization"), "Bearer tok-1");
}

TEST(FrameIoUpload, WhatEndsTheCardBeforeAnyFileGoesUp) {
    Karte k;
    const fs::path datei = k.datei("C0001.MP4", 100);
    Konto ohne_projekt = k.konto;
    ohne_projekt.projekt_id = "";
    // The progress callback is empty here, which is allowed because the call ends before there is
    // any progress to report. One missing field is enough, and the empty server log below shows
    // that the check comes before the first request.
    auto r = frameio::karte_hochladen(k.api, ohne_projekt, "P", "", {datei}, {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Choose a Frame.io project in Settings");
    Konto ohne_wurzel = k.konto;
    ohne_wurzel.root_folder_id = "";
    r = frameio::karte_hochladen(k.api, ohne_wurzel, "P", "", {datei}, {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Choose a Frame.io project in Settings");
    EXPECT_TRUE(k.s.server.anfragen().empty());

    // A listing without "data" counts as an empty folder, so the upload goes on to create "Karte".
    // The three replies below then put the id in the wrong form or the wrong place: as a number,
    // inside a list, and outside "data".
    k.s.api("GET", "/accounts/acc/folders/f-p/children", json::object());
    for (const auto& [antwort, erwartet] : std::vector<std::pair<json, std::string>>{
             {{{"data", {{"id", 5}}}}, "Frame.io: folder not created"},
             {{{"data", json::array({{{"id", "x"}}})}}, "Frame.io: folder not created"},
             {{{"id", "x"}}, "Frame.io: folder not created"},
         }) {
        SCOPED_TRACE(antwort.dump());
        k.s.api("POST", "/accounts/acc/folders/f-p/folders", antwort);
        r = k.hochladen({datei}, {}, "P", "Karte");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), erwartet);
    }
    k.s.api_text("GET", "/accounts/acc/folders/root/children", "Forbidden", 403);
    r = k.hochladen({datei});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Frame.io 403: Forbidden");

    // A file that is not there: the file system's sentence.
    Karte k2;
    // This needs a fresh `Karte`, as the listing of the first one now answers 403 and would end
    // the upload before the file is looked at.
    const fs::path fehlt = k2.t / "karte" / "C0002.MP4";
    r = k2.hochladen({fehlt});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), platform::path_error(fehlt, ENOENT));
    EXPECT_TRUE(k2.puts().empty());
}

TEST(FrameIoUpload, EachFileGoesUpInThePartsFrameIoAsksFor) {
    Karte k;
    const fs::path a = k.datei("C0001.MP4", 2500, 1);
    const fs::path b = k.datei("C0002 ä.MP4", 2500, 2);
    // Both files get this same record. The third part names no size and so takes what is left:
    // 2500 - 1000 - 1000 = 500 bytes.
    k.eintrag({{"id", "file-1"},
               {"media_type", "video/mp4"},
               {"upload_urls", {{{"url", k.url("1")}, {"size", 1000}}, {{"url", k.url("2")}, {"size", 1000}},
                                {{"url", k.url("3")}}}}});
    auto r = k.hochladen({a, b});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (Hochgeladen{2, std::nullopt}));

    auto anfragen = k.s.server.anfragen();
    std::vector<HttpsAnfrage> anlegen;
    for (const auto& x : anfragen)
        if (x.methode == "POST") anlegen.push_back(x);
    // The folder "P" already exists, so no folder is created and every POST in the log is a file
    // record.
    ASSERT_EQ(anlegen.size(), 2u);
    EXPECT_EQ(anlegen[0].body, R"({"data":{"file_size":2500,"name":"C0001.MP4"}})");
    EXPECT_EQ(anlegen[1].body, R"({"data":{"file_size":2500,"name":"C0002 ä.MP4"}})");

    auto puts = k.puts();
    ASSERT_EQ(puts.size(), 6u);
    const std::string inhalt[] = {test::lesen(a), test::lesen(b)};
    // Offset and length of each part within its file. The request index splits into file `i / 3`
    // and part `i % 3`: request 4 is the second part of the second file, bytes 1000 to 1999.
    const std::pair<std::size_t, std::size_t> teile[] = {{0, 1000}, {1000, 1000}, {2000, 500}};
    for (std::size_t i = 0; i < puts.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& p = puts[i];
        const auto [von, laenge] = teile[i % 3];
        EXPECT_EQ(p.pfad, "/up/" + std::to_string(i % 3 + 1));
        EXPECT_TRUE(p.vollstaendig);
        EXPECT_EQ(p.body, inhalt[i / 3].substr(von, laenge));
        EXPECT_EQ(p.header("Content-Length"), std::to_string(laenge));
        EXPECT_EQ(p.header("Content-Type"), "video/mp4");
        EXPECT_EQ(p.header("x-amz-acl"), "private");
        // The storage gets no token.
        EXPECT_EQ(p.header("Authorization"), std::nullopt);
    }
    // The share is counted over all files together, 5000 bytes here, and reported after each part:
    // 1000, 2000, 2500, 3500, 4500 and 5000 bytes sent.
    EXPECT_EQ(k.fortschritt, (std::vector<double>{0.2, 0.4, 0.5, 0.7, 0.9, 1.0}));
}

TEST(FrameIoUpload, PartsTheFileRecordAsksFor) {
    struct Fall {
        std::string was;
        std::size_t bytes;
        json eintrag;                        // `upload_urls` names parts "1", "2", ... by their number
        std::vector<std::size_t> gesendet;   // the Content-Length of each PUT that went out
        std::string fehler;                  // empty: success; "@" at the start: the file's path
    };
    Karte k;
    // Fills in the address "1", "2" and so on by position. A case that wants a part without an
    // address sets it to null: the first check then leaves it alone, and the second removes the
    // key. Entries that are no objects pass through as they are.
    auto teile = [&](std::vector<json> liste) {
        json v = json::array();
        for (std::size_t i = 0; i < liste.size(); ++i) {
            json t = liste[i];
            if (t.is_object() && !t.contains("url")) t["url"] = k.url(std::to_string(i + 1));
            if (t.is_object() && t["url"] == nullptr) t.erase("url");
            v.push_back(t);
        }
        return v;
    };
    // A part without a usable size takes everything left, so the first of two sends 3000 bytes and
    // the second 0. Two parts of 1000 out of 3000 are all sent before the upload is found to be
    // short. With two parts of 2000, the second would start at byte 2000 with only 1000 left, so
    // it is refused before its request goes out.
    const std::vector<Fall> faelle = {
        {"two parts without a size: the whole file, then nothing", 3000,
         {{"upload_urls", teile({json::object(), json::object()})}}, {3000, 0}, ""},
        {"parts that add up to less than the file", 3000,
         {{"upload_urls", teile({{{"size", 1000}}, {{"size", 1000}}})}}, {1000, 1000},
         "Frame.io: C0001.MP4 only partly uploaded"},
        {"no parts for an empty file", 0, {{"upload_urls", json::array()}}, {}, ""},
        {"no parts for a file with bytes", 10, {{"upload_urls", json::array()}}, {},
         "Frame.io: C0001.MP4 only partly uploaded"},
        {"a negative or fractional size counts as none", 3000,
         {{"upload_urls", teile({{{"size", -5}}, {{"size", 1.5}}})}}, {3000, 0}, ""},
        {"parts larger than the file: nothing is padded", 3000,
         {{"upload_urls", teile({{{"size", 2000}}, {{"size", 2000}}})}}, {2000},
         "@: the file to send is shorter than the 2000 bytes to send from byte 2000"},
        {"no upload URLs", 10, {{"id", "x"}}, {}, "Frame.io: no upload URLs"},
        {"upload URLs that are no list", 10, {{"upload_urls", json::object()}}, {}, "Frame.io: no upload URLs"},
        {"a part without its address", 10, {{"upload_urls", teile({{{"url", nullptr}, {"size", 10}}})}}, {},
         "Frame.io: upload URL missing"},
        {"an address that is no text", 10, {{"upload_urls", json::array({{{"url", 5}}})}}, {},
         "Frame.io: upload URL missing"},
        {"a part that is no object", 10, {{"upload_urls", json::array({k.url("1")})}}, {},
         "Frame.io: upload URL missing"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        // The same path is rewritten with the size of each case, while the server and its log go
        // on through all of them; hence the `vorher` mark below.
        const fs::path datei = k.datei("C0001.MP4", f.bytes, 3);
        k.eintrag(f.eintrag);
        const std::size_t vorher = k.s.server.anfragen().size();
        auto r = k.hochladen({datei});
        std::vector<std::size_t> gesendet;
        for (const auto& p : k.puts(vorher)) {
            EXPECT_TRUE(p.vollstaendig);
            gesendet.push_back(p.body.size());
            EXPECT_EQ(p.header("Content-Length"), std::to_string(p.body.size()));
            // None of these records names a media type, and the part is then sent with this
            // general one.
            EXPECT_EQ(p.header("Content-Type"), "application/octet-stream");
        }
        EXPECT_EQ(gesendet, f.gesendet);
        if (f.fehler.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, (Hochgeladen{1, std::nullopt}));
        } else {
            ASSERT_FALSE(r);
            std::string erwartet = f.fehler;
            if (erwartet.starts_with("@")) erwartet = platform::display(datei) + erwartet.substr(1);
            EXPECT_EQ(r.error(), erwartet);
        }
    }
}

TEST(FrameIoUpload, FileContentGoesOnlyToHttpsAddressesThatTakeIt) {
    Karte k;
    const fs::path datei = k.datei("C0001.MP4", 100);
    const std::string port = std::to_string(k.s.server.port());
    // The http, ftp and scheme-less addresses point at the test server's real port, and the file
    // address at a file that exists. A refusal must therefore come from the check of the scheme
    // and not from a target that can't be reached.
    for (const std::string& url : std::vector<std::string>{"http://127.0.0.1:" + port + "/up/1",
                                                           "ftp://127.0.0.1:" + port + "/up/1", "file://" + datei.string(),
                                                           "//127.0.0.1:" + port + "/up/1", "/up/1"}) {
        SCOPED_TRACE(url);
        k.eintrag({{"upload_urls", {{{"url", url}}}}});
        const std::size_t vorher = k.s.server.anfragen().size();
        auto r = k.hochladen({datei});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Frame.io: only https addresses are allowed");
        // Only the listing and the file record reached the server.
        EXPECT_EQ(k.s.server.anfragen().size(), vorher + 2);
    }

    // A part the storage refuses, and one it redirects: neither is taken for stored.
    k.eintrag({{"upload_urls", {{{"url", k.url("1")}}}}});
    k.s.server.antwort("PUT /up/1", {.status = 403, .body = "<Error><Code>AccessDenied</Code></Error>"});
    auto r = k.hochladen({datei});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Frame.io 403: <Error><Code>AccessDenied</Code></Error>");
    // The redirect is not followed: 307 itself is the error. The reply has no body, so nothing
    // stands after the colon.
    k.s.server.antwort("PUT /up/1", {.status = 307, .headers = {{"Location", "https://127.0.0.1:1/anders"}}});
    r = k.hochladen({datei});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Frame.io 307: ");
}

TEST(FrameIoUpload, AFileThatShrinksWhileAPartIsSentEndsTheUpload) {
    Karte k;
    // 32 MiB is far more than the megabyte that triggers the cut, so much of the part is still
    // unsent when the file drops to 16 MiB. A small file could be on its way completely before the
    // command runs.
    const std::size_t gross = 32u << 20;
    const fs::path datei = k.datei("C0001.MP4", gross);
    k.eintrag({{"upload_urls", {{{"url", k.url("1")}}, {{"url", k.url("2")}}}}});
    // Once a megabyte of the part arrived, the file loses half of itself.
    k.s.server.antwort("PUT /up/1", {.nach_bytes = std::pair<std::uint64_t, std::vector<std::string>>{
                                          1u << 20, {"truncate", "-s", std::to_string(gross / 2), datei.string()}}});
    auto r = k.hochladen({datei});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(platform::display(datei) + ": the file to send ended ")) << r.error();
    // The server writes its record once it sees the connection end.
    k.s.server.anfragen_warten(3);
    auto puts = k.puts();
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_FALSE(puts[0].vollstaendig);
    EXPECT_EQ(puts[0].erwartet, gross);
    EXPECT_LT(puts[0].body.size(), gross);
    // Progress is reported only once a part is complete, so the broken first part leaves no entry.
    EXPECT_TRUE(k.fortschritt.empty());
}

TEST(FrameIoUpload, AFileThatGrowsBeforeItsPartsNeverSendsAWrappedLength) {
    Karte k;
    const fs::path datei = k.datei("C0001.MP4", 1000);
    // The file grows to 1500 bytes while its record is made; the first part
    // takes all of that, so nothing is left of the 1000 bytes announced.
    k.eintrag({{"upload_urls", {{{"url", k.url("1")}, {"size", 1500}}, {{"url", k.url("2")}}}}},
              std::pair<std::uint64_t, std::vector<std::string>>{0, {"truncate", "-s", "1500", datei.string()}});
    // The second part names no size, so its length is the announced size less what was sent. 1000
    // - 1500 in unsigned arithmetic would wrap to a number near 2^64; the length stops at 0
    // instead, and the upload then ends with an error because more went out than was announced.
    auto r = k.hochladen({datei});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), platform::display(datei) + ": the file grew while it was uploaded");
    auto puts = k.puts();
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_EQ(puts[0].header("Content-Length"), "1500");
    EXPECT_EQ(puts[1].header("Content-Length"), "0");
}

// The metadata of a card whose one file went up as "file-1".
struct MitMetadaten : Karte {
    // This member hides the function of the same name in `Karte`, which is why the call is
    // qualified. It works in an initialiser because the base, with its temporary folder, is
    // constructed first.
    fs::path datei = Karte::datei("C0001.MP4", 500);
    const std::string felder = "/accounts/acc/metadata/field_definitions";
    std::vector<std::pair<std::string, std::string>> meta = {
        {"Operator", "Anna"}, {"Camera", "FX6"}, {"Card", "03"}, {"Verified", "yes"}};

    MitMetadaten() {
        eintrag({{"id", "file-1"}, {"upload_urls", {{{"url", url("1")}}}}});
        // Every field created gets this same id, so a test can recognise created fields in the
        // values by "fd-neu", but can't tell them apart by id.
        s.api("POST", felder, {{"data", {{"id", "fd-neu"}}}});
        // The reply is deliberately not JSON: a status of 200 alone has to count as success for
        // setting the values.
        s.api_text("PATCH", "/accounts/acc/projects/p1/metadata/values", "kein JSON", 200);
    }
    // Collects what follows the first PUT; that PUT itself is left out, since it is checked only
    // after the flag was tested. As the card has one file in one part, the rest is the metadata
    // step.
    std::vector<HttpsAnfrage> nach_dem_upload() const {
        auto alle = s.server.anfragen();
        std::vector<HttpsAnfrage> v;
        bool nach = false;
        for (const auto& a : alle) {
            if (nach) v.push_back(a);
            if (a.methode == "PUT") nach = true;
        }
        return v;
    }
};

TEST(FrameIoUpload, MetadataFieldsFoundOverTwoPagesAndCreatedWhereMissing) {
    MitMetadaten k;
    // The first usable match wins, so Operator is fd-op and not fd-op-2. Camera exists only as a
    // select field and does not count. Card has an empty id here and is found on the second page
    // instead. Verified appears nowhere, so Camera and Verified are the two to create.
    k.s.api("GET", k.felder,
            {{"data",
              {{{"field_type", "text"}, {"name", "Operator"}, {"id", "fd-op"}},
               {{"field_type", "select"}, {"name", "Camera"}, {"id", "fd-auswahl"}},
               {{"field_type", "text"}, {"name", "Anderes"}, {"id", "fd-x"}},
               {{"field_type", "text"}, {"name", "Card"}, {"id", ""}},
               {{"field_type", "text"}, {"name", "Operator"}, {"id", "fd-op-2"}}}},
             {"links", {{"next", k.s.server.url("/v4" + k.felder + "/seite2?after=abc")}}}});
    k.s.api("GET", k.felder + "/seite2",
            {{"data", {{{"field_type", "text"}, {"name", "Card"}, {"id", "fd-card"}}}}, {"links", {{"next", nullptr}}}});

    auto r = k.hochladen({k.datei}, k.meta);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (Hochgeladen{1, std::nullopt}));
    auto nach = k.nach_dem_upload();
    // The next link already has a query, so the page size must be added with "&" and "after" must
    // be kept. Both fields are created only after the last page was read.
    EXPECT_EQ(wege(nach), (std::vector<std::string>{
                              "GET /v4/accounts/acc/metadata/field_definitions?page_size=100",
                              "GET /v4/accounts/acc/metadata/field_definitions/seite2?after=abc&page_size=100",
                              "POST /v4/accounts/acc/metadata/field_definitions",
                              "POST /v4/accounts/acc/metadata/field_definitions",
                              "PATCH /v4/accounts/acc/projects/p1/metadata/values",
                          }));
    ASSERT_EQ(nach.size(), 5u);
    EXPECT_EQ(nach[2].body, R"({"data":{"field_type":"text","name":"Camera"}})");
    EXPECT_EQ(nach[3].body, R"({"data":{"field_type":"text","name":"Verified"}})");
    // The values follow the order of the metadata passed in, not the order in which fields were
    // found or created. That is why fd-neu stands in second and in fourth place.
    EXPECT_EQ(nach[4].body,
              R"({"data":{"file_ids":["file-1"],"values":[{"field_definition_id":"fd-op","value":"Anna"},)"
              R"({"field_definition_id":"fd-neu","value":"FX6"},{"field_definition_id":"fd-card","value":"03"},)"
              R"({"field_definition_id":"fd-neu","value":"yes"}]}})");
    EXPECT_EQ(nach[4].header("Content-Type"), "application/json");
    for (const auto& a : nach) EXPECT_EQ(a.header("Authorization"), "Bearer tok-1");
}

TEST(FrameIoUpload, MetadataErrorsLeaveTheFilesUploaded) {
    struct Fall {
        std::string was;
        // Runs after the constructor of `MitMetadaten` and so replaces its default replies; what a
        // case doesn't mention stays as set there.
        std::function<void(MitMetadaten&)> skript;
        std::string fehler;
        std::size_t listen;  // requests for field definitions
    };
    // Gives an empty page that points on to `next`. When that leads back to the same path, the
    // listing would go round for ever, and only the limit of 100 requests ends it.
    auto weiter = [](MitMetadaten& k, const std::string& next) {
        k.s.api("GET", k.felder, {{"data", json::array()}, {"links", {{"next", next}}}});
    };
    const std::vector<Fall> faelle = {
        {"the values are refused",
         [](MitMetadaten& k) {
             k.s.api("GET", k.felder, json::object());
             // The body is longer than the message may be: of its 300 characters only the first
             // 200 appear in the error.
             k.s.api_text("PATCH", "/accounts/acc/projects/p1/metadata/values", std::string(300, 'q'), 500);
         },
         "Frame.io 500: " + std::string(200, 'q'), 1},
        {"a field comes back without its id",
         [](MitMetadaten& k) {
             k.s.api("GET", k.felder, json::object());
             k.s.api("POST", k.felder, {{"data", {{"name", "Operator"}}}});
         },
         "Frame.io: metadata field not created", 1},
        {"the listing of fields fails",
         [](MitMetadaten& k) { k.s.api_text("GET", k.felder, "Unauthorized", 401); }, "Frame.io 401: Unauthorized",
         1},
        {"a listing that never ends",
         [&](MitMetadaten& k) { weiter(k, "/v4" + k.felder + "?after=immer"); },
         "Frame.io: the list of metadata fields does not end after 100 pages", 100},
        {"a next page on another server",
         [&](MitMetadaten& k) { weiter(k, "https://elsewhere.example/v4" + k.felder + "?after=x"); },
         "Frame.io: the list of metadata fields continues on another server", 1},
        {"a next page on another server behind the API's name",
         [&](MitMetadaten& k) {
             // What stands before the "@" is user information, so the host is elsewhere.example
             // although the address begins like the API's. Comparing only the beginning would take
             // it for the same server. The case after it starts with a slash like a path, but "//"
             // names a host of its own.
             weiter(k, "https://127.0.0.1:" + std::to_string(k.s.server.port()) + "@elsewhere.example/v4" +
                           k.felder + "?after=x");
         },
         "Frame.io: the list of metadata fields continues on another server", 1},
        {"a next page on a server without a scheme",
         [&](MitMetadaten& k) { weiter(k, "//elsewhere.example/v4" + k.felder + "?after=x"); },
         "Frame.io: the list of metadata fields continues on another server", 1},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        MitMetadaten k;
        f.skript(k);
        auto r = k.hochladen({k.datei}, k.meta);
        ASSERT_TRUE(r) << r.error();
        // The upload still counts as a success with one file, and the metadata error travels in
        // the second field. The caller can thus report the clips as uploaded and warn separately.
        EXPECT_EQ(*r, (Hochgeladen{1, f.fehler}));
        std::size_t listen = 0;
        for (const auto& a : k.nach_dem_upload())
            if (a.methode == "GET") ++listen;
        EXPECT_EQ(listen, f.listen);
    }

    // Without a file id, or without metadata, nothing of it is asked.
    MitMetadaten k;
    // Without its id the file can't be named when the values are set, so even the listing of
    // fields is skipped.
    k.eintrag({{"upload_urls", {{{"url", k.url("1")}}}}});
    auto r = k.hochladen({k.datei}, k.meta);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (Hochgeladen{1, std::nullopt}));
    EXPECT_TRUE(k.nach_dem_upload().empty());
    k.eintrag({{"id", "file-1"}, {"upload_urls", {{{"url", k.url("1")}}}}});
    const std::size_t vorher = k.s.server.anfragen().size();
    r = k.hochladen({k.datei}, {});
    ASSERT_TRUE(r) << r.error();
    auto anfragen = k.s.server.anfragen();
    EXPECT_EQ(wege({anfragen.begin() + static_cast<std::ptrdiff_t>(vorher), anfragen.end()}),
              (std::vector<std::string>{"GET /v4/accounts/acc/folders/root/children", "POST /v4" + upload_pfad,
                                        "PUT /up/1"}));
}

// ---- The worker ---------------------------------------------------------------

// The worker on its thread with a queue that the test fills; the queue is
// closed and the thread joined when the test ends.
struct Worker {
    // The thread is declared last and started in the constructor's body, so everything it uses
    // already exists. The destructor body joins it before any member is destroyed.
    FrameIoServer s;
    // Notifications are switched on in the configuration because the tests also compare the
    // desktop messages that the worker sends.
    test::Buero b{[] {
        config::Config c;
        c.notifications = true;
        return c;
    }()};
    test::Aufnahme aufnahme;
    FrameIoSender kanal = std::make_shared<Kanal<FrameIoJob>>();
    std::thread faden;

    Worker() {
        // The addresses have to be in place before the thread starts, as the worker reads them
        // from the app on its own thread.
        b.app->dienste = s.adressen();
        speicher(s);
        faden = std::thread(frameio_worker, b.app, kanal);
    }
    ~Worker() {
        // The queue is closed first, which lets the worker leave its loop. Joining before that
        // would wait for ever on a worker that waits for the next job.
        kanal->schliessen();
        faden.join();
    }
    // Waits for the job's last event (`frameio` "done" or "error").
    std::vector<json> bis_zum_ende(std::size_t jobs = 1) {
        // Waits up to 600 times 50 ms, thus 30 seconds, and then returns whatever has arrived, so
        // a missing event shows as a failed comparison and not as a hang. `jobs` counts from the
        // start of the test: after a second job it has to be 2.
        for (int i = 0; i < 600; ++i) {
            std::size_t enden = 0;
            for (const auto& e : aufnahme.von("frameio"))
                if (e["state"] != "uploading") ++enden;
            if (enden >= jobs) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The worker's thread may still be adding events, so the list is copied under the
        // recorder's lock.
        std::lock_guard l(aufnahme.m);
        std::vector<json> v;
        for (const auto& [name, p] : aufnahme.ereignisse) v.push_back({{"name", name}, {"payload", p}});
        return v;
    }
};

FrameIoJob job(const std::vector<fs::path>& dateien = {}) {
    return {.produktion = "P", .kennung = "Anna", .ordner = "Anna/Anna_Card 01", .dateien = dateien,
            .metadaten = {{"Operator", "Anna"}}};
}

TEST(FrameIoWorker, AJobWithoutAnAccountFailsAndTheWorkerTakesTheNext) {
    Worker w;
    ASSERT_TRUE(w.kanal->senden(job()));
    auto ereignisse = w.bis_zum_ende(1);
    EXPECT_EQ(ereignisse, json::parse(R"([{"name": "frameio", "payload":
        {"card": "Anna · Anna_Card 01", "message": "Not connected to Frame.io", "state": "error"}}])"));

    // Still waiting: an account without a project fails the next job with its own sentence.
    Konto k = test::frameio_konto();
    k.projekt_id = "";
    // Saved while the worker is already running: it has to load the account anew for each job, or
    // the second job would fail with the first one's message.
    ASSERT_TRUE(k.speichern(w.b.daten / "frameio.json"));
    ASSERT_TRUE(w.kanal->senden(job()));
    ereignisse = w.bis_zum_ende(2);
    ASSERT_EQ(ereignisse.size(), 2u);
    EXPECT_EQ(ereignisse[1]["payload"], json::parse(R"({"card": "Anna · Anna_Card 01",
        "message": "Choose a Frame.io project in Settings", "state": "error"})"));
    std::lock_guard l(w.aufnahme.m);
    EXPECT_EQ(w.aufnahme.mitteilungen,
              (std::vector<std::pair<std::string, std::string>>{
                  {"Frame.io upload failed", "Anna · Anna_Card 01: Not connected to Frame.io"},
                  {"Frame.io upload failed", "Anna · Anna_Card 01: Choose a Frame.io project in Settings"}}));
    EXPECT_TRUE(w.s.server.anfragen().empty());
}

TEST(FrameIoWorker, AJobIsUploadedWithItsProgressThrottledAndReported) {
    Worker w;
    // The token expired: it is renewed and saved before anything else.
    Konto k = test::frameio_konto();
    // One second in the past is enough for the token to count as expired, so the job must begin
    // with a refresh.
    k.laeuft_ab = test::jetzt_s() - 1;
    const fs::path kontodatei = w.b.daten / "frameio.json";
    ASSERT_TRUE(k.speichern(kontodatei));
    // The mode is loosened on purpose. That it is 0600 at the end shows that the save after the
    // refresh writes the file for its owner only.
    ASSERT_EQ(::chmod(kontodatei.c_str(), 0644), 0);
    // The reply brings no new refresh token. The old one, "ref-1", must then stay in the account,
    // as an empty one would make the next refresh impossible.
    w.s.server.antwort("POST /ims/token/v3", {.body = R"({"access_token": "tok-2", "expires_in": 3600})"});

    // All three folders of the chain exist already, so the job creates none and goes straight on
    // to the files.
    w.s.api("GET", "/accounts/acc/folders/root/children", {{"data", {{{"type", "folder"}, {"name", "P"}, {"id", "f-p"}}}}});
    w.s.api("GET", "/accounts/acc/folders/f-p/children", {{"data", {{{"type", "folder"}, {"name", "Anna"}, {"id", "f-a"}}}}});
    w.s.api("GET", "/accounts/acc/folders/f-a/children",
            {{"data", {{{"type", "folder"}, {"name", "Anna_Card 01"}, {"id", "f-k"}}}}});
    w.s.api("POST", "/accounts/acc/folders/f-k/files/local_upload",
            {{"data",
              {{"id", "file-1"},
               {"upload_urls", {{{"url", w.s.server.url("/up/1")}, {"size", 1000}},
                                {{"url", w.s.server.url("/up/2")}, {"size", 1000}},
                                {{"url", w.s.server.url("/up/3")}}}}}}});
    // The second part takes long enough to be reported; the third follows it
    // at once and is not.
    w.s.server.antwort("PUT /up/2", {.verzoegerung = 0.7});
    w.s.api("GET", "/accounts/acc/metadata/field_definitions",
            {{"data", {{{"field_type", "text"}, {"name", "Operator"}, {"id", "fd-op"}}}}});
    w.s.api_text("PATCH", "/accounts/acc/projects/p1/metadata/values", "Conflict", 409);

    test::TempDir t;
    test::schreiben(t / "C0001.MP4", test::zufall(3000, 1));
    test::schreiben(t / "C0002.MP4", test::zufall(3000, 2));
    ASSERT_TRUE(w.kanal->senden(job({t / "C0001.MP4", t / "C0002.MP4"})));
    auto ereignisse = w.bis_zum_ende();
    // Six parts of 1000 bytes give shares in sixths. 1/6 is reported at once, 2/6 and 5/6 come
    // after a delay; 3/6, 4/6 and 6/6 follow too closely and are dropped. The refused metadata
    // gives a notice before "done", and the job still counts as uploaded with both files.
    const json erwartet = json::parse(R"J([
      {"name": "frameio", "payload": {"card": "Anna · Anna_Card 01", "progress": 0.16666666666666666, "state": "uploading"}},
      {"name": "frameio", "payload": {"card": "Anna · Anna_Card 01", "progress": 0.3333333333333333, "state": "uploading"}},
      {"name": "frameio", "payload": {"card": "Anna · Anna_Card 01", "progress": 0.8333333333333334, "state": "uploading"}},
      {"name": "notice", "payload": {"art": "warnung", "message": "Anna · Anna_Card 01: clips are on Frame.io, but the zib metadata couldn't be set (Frame.io 409: Conflict)"}},
      {"name": "frameio", "payload": {"card": "Anna · Anna_Card 01", "files": 2, "project": "Dreh", "state": "done"}}
    ])J");
    EXPECT_EQ(json(ereignisse), erwartet);
    {
        std::lock_guard l(w.aufnahme.m);
        EXPECT_EQ(w.aufnahme.mitteilungen, (std::vector<std::pair<std::string, std::string>>{
                                               {"Anna · Anna_Card 01 on Frame.io", "2 clips uploaded to Dreh"}}));
    }

    // Every call after the refresh carries the renewed token; the parts none.
    auto anfragen = w.s.server.anfragen();
    ASSERT_FALSE(anfragen.empty());
    EXPECT_EQ(anfragen[0].pfad, "/ims/token/v3");
    // Starts at 1 because the first request is the refresh itself, which can't carry the renewed
    // token yet.
    for (std::size_t i = 1; i < anfragen.size(); ++i)
        EXPECT_EQ(anfragen[i].header("Authorization"),
                  anfragen[i].methode == "PUT" ? std::nullopt : std::optional<std::string>("Bearer tok-2"))
            << anfragen[i].pfad;
    auto jetzt = Konto::laden(kontodatei);
    ASSERT_TRUE(jetzt);
    EXPECT_EQ(jetzt->access_token, "tok-2");
    EXPECT_EQ(jetzt->refresh_token, "ref-1");
    // The stored expiry lies 60 seconds before the real one: 3600 - 60 = 3540. The tolerance of 30
    // seconds covers the time the job took.
    EXPECT_NEAR(static_cast<double>(jetzt->laeuft_ab), static_cast<double>(test::jetzt_s() + 3540), 30);
    struct stat st {};
    ASSERT_EQ(::stat(kontodatei.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FrameIoWorker, TheWorkerStartedWithTheProgramTakesJobsFromTheAppsQueue) {
    FrameIoServer s;
    test::TempDir t;
    shell::StartOptionen opt;
    opt.datenordner = t / "daten";
    opt.dienste = s.adressen();
    // An empty list of volumes keeps drives plugged into the test machine out of the run, and a
    // pause of 24 hours outlasts the test.
    opt.watch.volumes = [] { return std::vector<fs::path>{}; };
    opt.takt.pause = std::chrono::hours(24);
    test::Aufnahme aufnahme;
    auto app = shell::setup(opt);
    ASSERT_TRUE(app) << app.error();
    // Takes the app out of the global registration on every way out, also when an assertion
    // returns early. Declared after `app`, it is destroyed first, so the registration is gone
    // before this test lets go of the app.
    struct Abmelden {
        ~Abmelden() { app_registrieren(nullptr); }
    } abmelden;
    // Copies the shared queue out while the lock is held, so the test can send without keeping it.
    // If the app has no queue, this gives null and the next assertion stops the test.
    FrameIoSender sender = (*app)->frameio_jobs.lock()->value_or(nullptr);
    ASSERT_TRUE(sender);
    ASSERT_TRUE(sender->senden(job()));
    // Waits at most 200 times 50 ms, thus 10 seconds. The first event is enough, since a job
    // without an account produces just the error.
    for (int i = 0; i < 200 && aufnahme.von("frameio").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(aufnahme.von("frameio"), std::vector<json>{json::parse(R"({"card": "Anna · Anna_Card 01",
        "message": "Not connected to Frame.io", "state": "error"})")});
}

}  // namespace
}  // namespace zib
