#pragma once
// A local server that plays Frame.io's API and its identity provider for the
// tests of the Frame.io client, and an account file that points at it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "hilfen.h"
#include "https_testserver.h"
#include "services/frameio.h"
#include "state/dienste.h"

namespace zib::test {

inline std::int64_t jetzt_s() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An account whose token is good for another hour and whose project is chosen.
inline frameio::Konto frameio_konto() {
    return {.access_token = "tok-1",
            .refresh_token = "ref-1",
            .laeuft_ab = jetzt_s() + 3600,
            .name = "Jo Beispiel",
            .account_id = "acc",
            .projekt_id = "p1",
            .projekt_name = "Dreh",
            .root_folder_id = "root"};
}

struct FrameIoServer {
    HttpsTestserver server;

    // The API root below "/v4" and the token endpoint, both on this server.
    dienste::Adressen adressen() const {
        dienste::Adressen a;
        a.frameio_api = server.url("/v4");
        a.frameio_token = server.url("/ims/token/v3");
        a.frameio_client = "5f3c1e9a07b24d6e8c1f2a9b3d4e5f60";
        a.ca = server.ca();
        return a;
    }
    // A JSON reply for "METHOD /v4<pfad>".
    void api(const std::string& methode, const std::string& pfad, const nlohmann::json& body, int status = 200) {
        server.antwort(methode + " /v4" + pfad, {.status = status, .body = body.dump()});
    }
    void api_text(const std::string& methode, const std::string& pfad, const std::string& body, int status) {
        server.antwort(methode + " /v4" + pfad, {.status = status, .body = body});
    }
};

}  // namespace zib::test
