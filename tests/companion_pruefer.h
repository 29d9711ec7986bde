#pragma once
// What the companion tests share: a pairing record, the relay's requests as
// the test server recorded them, the check of every signature and every
// encrypted document by an implementation of its own (python3-cryptography,
// tests/helfer/companion_pruefen.py), and what zib wrote to standard error.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "hilfen.h"
#include "https_testserver.h"
#include "platform/process.h"
#include "services/companion.h"
#include "services/companion_relay.h"

namespace zib::test {

inline companion::Kopplung test_kopplung() {
    return {"00112233445566778899aabbccddeeff",
            "0f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff0",
            "c0ffee00deadbeef0123456789abcdef00ff11ee22dd33cc44bb55aa66997788"};
}

// The action of a relay request ("register", "event", "reset"), or "" for
// a request to any other address.
inline std::string aktion(const HttpsAnfrage& a) {
    const std::string vorn = "/api/relay.php?a=";
    return a.pfad.starts_with(vorn) ? a.pfad.substr(vorn.size()) : std::string();
}

inline std::vector<HttpsAnfrage> nur(const std::vector<HttpsAnfrage>& alle, const std::string& was) {
    std::vector<HttpsAnfrage> v;
    for (const auto& a : alle)
        if (aktion(a) == was) v.push_back(a);
    return v;
}

// What the independent check found: per request {"sig_ok", "body", "state",
// "push"} with the documents decrypted as text (null where empty); the
// SHA-256 of `texte`; the key's Base64url form when `schluessel` is given.
inline nlohmann::json pruefen(const companion::Kopplung& k, const std::vector<HttpsAnfrage>& anfragen,
                              const std::vector<std::string>& texte = {},
                              const std::optional<std::string>& schluessel = std::nullopt) {
    nlohmann::json auftrag = {{"secret", k.secret}, {"key", k.key}, {"anfragen", nlohmann::json::array()},
                              {"texte", texte}};
    for (const auto& a : anfragen)
        auftrag["anfragen"].push_back(
            {{"time", a.header("X-Zib-Time").value_or("")}, {"sig", a.header("X-Zib-Sig").value_or("")}, {"body", a.body}});
    if (schluessel) auftrag["schluessel"] = *schluessel;
    platform::RunOptions o;
    o.input = auftrag.dump();
    o.timeout = std::chrono::seconds(30);
    auto r = platform::run({"/usr/bin/python3", ZIB_SOURCE_DIR "/tests/helfer/companion_pruefen.py"}, o);
    if (!r) throw std::runtime_error("the check cannot run: " + r.error());
    if (!r->ok()) throw std::runtime_error("the check failed: " + r->err);
    return nlohmann::json::parse(r->out);
}

// Stops the running link and waits until its thread has let go of its
// queue: a thread still talking to the relay when the test program ends
// would meet the TLS library already torn down.
inline void link_beenden() {
    auto kanal = companion::sender();
    companion::stoppen();
    if (kanal) warten_bis([&] { return kanal.use_count() == 1; }, std::chrono::seconds(30));
}

// Standard error into a file while it lives: what zib's threads report
// there, read back by the test.
class Stderr {
public:
    Stderr() {
        std::fflush(stderr);
        alt_ = ::dup(2);
        int fd = ::open((t_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (alt_ < 0 || fd < 0 || ::dup2(fd, 2) < 0) throw std::runtime_error("cannot catch standard error");
        ::close(fd);
    }
    ~Stderr() {
        std::fflush(stderr);
        ::dup2(alt_, 2);
        ::close(alt_);
    }
    Stderr(const Stderr&) = delete;
    Stderr& operator=(const Stderr&) = delete;

    std::string text() const { return lesen(t_ / "stderr"); }
    // The lines so far that begin with `anfang`.
    std::vector<std::string> zeilen(const std::string& anfang) const {
        std::vector<std::string> v;
        std::string alles = text();
        std::size_t pos = 0;
        while (pos < alles.size()) {
            auto ende = alles.find('\n', pos);
            if (ende == std::string::npos) break;
            std::string z = alles.substr(pos, ende - pos);
            if (z.starts_with(anfang)) v.push_back(z);
            pos = ende + 1;
        }
        return v;
    }

private:
    TempDir t_;
    int alt_ = -1;
};

}  // namespace zib::test
