#pragma once
// A real HTTPS server on 127.0.0.1 for the tests of the outside services:
// tests/helfer/https_server.py run by /usr/bin/python3, with a certificate
// from a test CA made here with the openssl command. The test scripts a
// reply per path and reads back every request the server received.
//
//   HttpsTestserver server;
//   server.antwort("POST /api/relay.php", {.status = 200, .body = R"({"ok":true})"});
//   https::Anfrage a{.methode = https::Methode::Post, .url = server.url("/api/relay.php")};
//   a.ca_datei = server.ca();
//   ...
//   auto anfragen = server.anfragen();
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "hilfen.h"
#include "platform/datei.h"
#include "platform/process.h"

namespace zib::test {

// One scripted reply.
struct HttpsAntwort {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
    std::string body;
    std::optional<std::filesystem::path> body_datei;  // the body's bytes from this file
    double verzoegerung = 0;                          // seconds before the reply
    bool nie = false;                                 // never answer
    // Runs this program once that many bytes of the request body arrived.
    std::optional<std::pair<std::uint64_t, std::vector<std::string>>> nach_bytes;
};

// One request as the server received it.
struct HttpsAnfrage {
    std::string methode;
    std::string pfad;  // with its query
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    std::string body;
    std::optional<std::uint64_t> erwartet;  // its Content-Length
    bool vollstaendig = true;               // the whole Content-Length arrived

    // Every value of a header, compared without letter case.
    std::vector<std::string> alle(std::string_view name) const {
        std::vector<std::string> v;
        for (const auto& [n, w] : headers)
            if (n.size() == name.size() &&
                std::equal(n.begin(), n.end(), name.begin(),
                           [](char a, char b) { return std::tolower((unsigned char)a) == std::tolower((unsigned char)b); }))
                v.push_back(w);
        return v;
    }
    std::optional<std::string> header(std::string_view name) const {
        auto v = alle(name);
        if (v.empty()) return std::nullopt;
        return v.front();
    }
};

namespace https_detail {

inline const char* openssl_konfig =
    "[req]\n"
    "distinguished_name = dn\n"
    "prompt = no\n"
    "[dn]\n"
    "CN = zib test\n"
    "[ca_ext]\n"
    "basicConstraints = critical,CA:TRUE\n"
    "keyUsage = critical,keyCertSign,cRLSign\n"
    "subjectKeyIdentifier = hash\n"
    "[server_ext]\n"
    "basicConstraints = critical,CA:FALSE\n"
    "keyUsage = critical,digitalSignature\n"
    "extendedKeyUsage = serverAuth\n"
    "subjectAltName = IP:127.0.0.1\n"
    "subjectKeyIdentifier = hash\n"
    "authorityKeyIdentifier = keyid\n";

inline void openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::RunOptions o;
    o.timeout = std::chrono::seconds(30);
    auto r = platform::run(argv, o);
    if (!r) throw std::runtime_error("openssl cannot run: " + r.error());
    if (!r->ok()) throw std::runtime_error("openssl " + args.front() + " failed: " + r->err);
}

inline std::string unhex(std::string_view h) {
    auto wert = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        throw std::runtime_error("bad hex in the server's record");
    };
    std::string aus;
    aus.reserve(h.size() / 2);
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        aus += static_cast<char>(wert(h[i]) * 16 + wert(h[i + 1]));
    return aus;
}

}  // namespace https_detail

// A test CA in a folder: its key and its certificate (PEM).
struct TestCa {
    std::filesystem::path schluessel;
    std::filesystem::path zertifikat;

    static TestCa machen(const std::filesystem::path& ordner, const std::string& name) {
        std::filesystem::create_directories(ordner);
        auto konfig = ordner / "openssl.cnf";
        if (!std::filesystem::exists(konfig)) schreiben(konfig, https_detail::openssl_konfig);
        TestCa ca{ordner / (name + ".key"), ordner / (name + ".pem")};
        https_detail::openssl({"req", "-x509", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                               "-nodes", "-keyout", ca.schluessel, "-out", ca.zertifikat, "-days", "3",
                               "-config", konfig, "-extensions", "ca_ext", "-subj", "/CN=" + name});
        return ca;
    }
};

class HttpsTestserver {
public:
    HttpsTestserver() {
        ca_ = TestCa::machen(ordner_.path(), "zib test CA");
        auto konfig = ordner_ / "openssl.cnf";
        auto csr = ordner_ / "server.csr";
        https_detail::openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                               "-keyout", schluessel_, "-out", csr, "-config", konfig, "-subj", "/CN=127.0.0.1"});
        std::random_device rd;
        https_detail::openssl({"x509", "-req", "-in", csr, "-CA", ca_.zertifikat, "-CAkey", ca_.schluessel,
                               "-set_serial", std::to_string(rd()), "-days", "3", "-out", zertifikat_,
                               "-extfile", konfig, "-extensions", "server_ext"});
        skript_schreiben();
        starten();
    }
    ~HttpsTestserver() { stoppen(); }
    HttpsTestserver(const HttpsTestserver&) = delete;
    HttpsTestserver& operator=(const HttpsTestserver&) = delete;

    // "https://127.0.0.1:<port>" followed by the path.
    std::string url(std::string_view pfad = "") const {
        return "https://127.0.0.1:" + std::to_string(port_) + std::string(pfad);
    }
    int port() const { return port_; }
    // The test CA's certificate, for the client's extra CA file.
    const std::filesystem::path& ca() const { return ca_.zertifikat; }
    // A folder of the server's own that lives as long as it does.
    const std::filesystem::path& ordner() const { return ordner_.path(); }

    // The reply for "METHOD /path" or "/path" (path without its query),
    // from the next request on.
    void antwort(const std::string& schluessel, const HttpsAntwort& a) {
        nlohmann::json j;
        j["status"] = a.status;
        j["headers"] = nlohmann::json::array();
        for (const auto& [n, w] : a.headers) j["headers"].push_back({n, w});
        j["body"] = a.body;
        if (a.body_datei) j["body_file"] = a.body_datei->string();
        if (a.verzoegerung > 0) j["delay"] = a.verzoegerung;
        if (a.nie) j["never"] = true;
        if (a.nach_bytes) j["run_after"] = {{"bytes", a.nach_bytes->first}, {"argv", a.nach_bytes->second}};
        skript_[schluessel] = std::move(j);
        skript_schreiben();
    }

    // Every request received so far, in the order they were finished.
    std::vector<HttpsAnfrage> anfragen() const {
        std::vector<HttpsAnfrage> v;
        std::string text = lesen(log_);
        std::size_t pos = 0;
        for (;;) {
            auto ende = text.find('\n', pos);
            if (ende == std::string::npos) break;  // a line still being written
            auto j = nlohmann::json::parse(text.substr(pos, ende - pos));
            pos = ende + 1;
            HttpsAnfrage a;
            a.methode = j.at("method");
            a.pfad = j.at("path");
            for (const auto& h : j.at("headers")) a.headers.emplace_back(h.at(0), h.at(1));
            a.body = https_detail::unhex(j.at("body_hex").get<std::string>());
            if (!j.at("expected").is_null()) a.erwartet = j.at("expected").get<std::uint64_t>();
            a.vollstaendig = j.at("complete");
            v.push_back(std::move(a));
        }
        return v;
    }

    // Waits until at least n requests were recorded or the time is up.
    std::vector<HttpsAnfrage> anfragen_warten(std::size_t n,
                                              std::chrono::milliseconds zeit = std::chrono::seconds(10)) const {
        auto bis = std::chrono::steady_clock::now() + zeit;
        for (;;) {
            auto v = anfragen();
            if (v.size() >= n || std::chrono::steady_clock::now() > bis) return v;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    void skript_schreiben() {
        auto tmp = skriptdatei_;
        tmp += ".tmp";
        schreiben(tmp, skript_.dump());
        std::filesystem::rename(tmp, skriptdatei_);
    }

    void starten() {
        auto portdatei = ordner_ / "port";
        auto stderrdatei = ordner_ / "server.stderr";
        auto pid = platform::spawn_detached({"/usr/bin/python3", ZIB_SOURCE_DIR "/tests/helfer/https_server.py",
                                             "--cert", zertifikat_, "--key", schluessel_, "--script",
                                             skriptdatei_, "--log", log_, "--port-file", portdatei,
                                             "--stderr", stderrdatei, "--parent", std::to_string(::getpid())});
        if (!pid) throw std::runtime_error("the HTTPS test server cannot start: " + pid.error());
        pid_ = *pid;
        auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!platform::existiert(portdatei)) {
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("the HTTPS test server ended at its start: " + lesen(stderrdatei));
            }
            if (std::chrono::steady_clock::now() > bis) {
                stoppen();
                throw std::runtime_error("the HTTPS test server did not start listening");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        port_ = std::stoi(lesen(portdatei));
    }

    void stoppen() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int st = 0;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

    TempDir ordner_;
    TestCa ca_;
    std::filesystem::path schluessel_ = ordner_ / "server.key";
    std::filesystem::path zertifikat_ = ordner_ / "server.pem";
    std::filesystem::path skriptdatei_ = ordner_ / "skript.json";
    std::filesystem::path log_ = ordner_ / "anfragen.jsonl";
    nlohmann::json skript_ = nlohmann::json::object();
    int pid_ = -1;
    int port_ = 0;
};

}  // namespace zib::test
