#pragma once
// Where zib's outside services live. These are build settings, fixed when
// the program is built; the running program takes them as built, and the
// tests of the services hand addresses of their own local server with the
// certificate authority they made for it.
#include <filesystem>
#include <optional>
#include <string>

namespace zib::dienste {

struct Adressen {
    // The one service host of the companion relay, the feedback service and
    // the update manifest, as "https://<host>[:port]" without a final "/".
    std::string host = ZIB_SERVICE_HOST;
    // The address the feedback service's error sentences send people to.
    std::string support = ZIB_SUPPORT_ADDRESS;
    // The minisign public key that every update must be signed with: the
    // Base64 text of the public-key file's key line. Empty: this build
    // installs no updates.
    std::string update_schluessel = ZIB_UPDATE_PUBKEY;
    // The Frame.io API root ("https://<api host>/v4"), its identity
    // provider's token endpoint ("https://<host>/ims/token/v3") and the
    // OAuth client identifier (32 lower-case hex digits).
    std::string frameio_api = ZIB_FRAMEIO_API;
    std::string frameio_token = ZIB_FRAMEIO_TOKEN;
    std::string frameio_client = ZIB_FRAMEIO_CLIENT;
    // The maker's newsletter sign-up page, opened in the browser from the
    // settings; zib itself keeps no e-mail address for it.
    std::string newsletter = ZIB_NEWSLETTER_ADDRESS;
    // Certificates trusted besides the system's store. Only tests set it:
    // the program as built trusts the system's store alone.
    std::optional<std::filesystem::path> ca;
};

}  // namespace zib::dienste
