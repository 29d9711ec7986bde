/*
 * Lists the projects of the connected account, stores the chosen one and removes the account. The
 * functions share nothing in memory: the account file in the data folder links them, and the
 * upload later takes the project and its root folder from there. Listing needs a current token and
 * the network, while choosing and disconnecting touch only the file.
 */
#include "services/frameio_projekte.h"

#include <system_error>

#include <fmt/format.h>

#include "services/frameio.h"
#include "services/frameio_api.h"

namespace zib::frameio {

namespace fs = std::filesystem;

namespace {

constexpr const char* nicht_verbunden = "Not connected to Frame.io";

}  // namespace

json_strikt::Wert to_json(const Projekt& p) {
    json_strikt::Wert j = json_strikt::Wert::object();
    j["id"] = json_strikt::text_fuer_json(p.id);
    j["name"] = json_strikt::text_fuer_json(p.name);
    j["workspace"] = json_strikt::text_fuer_json(p.workspace);
    j["root_folder_id"] = json_strikt::text_fuer_json(p.root_folder_id);
    return j;
}

std::expected<void, std::string> verbinden() { return std::unexpected("Frame.io upload is coming soon"); }

std::expected<std::vector<Projekt>, std::string> projekte(const fs::path& datenordner,
                                                          const dienste::Adressen& adressen) {
    const fs::path pfad = datenordner / datei;
    auto konto = Konto::laden(pfad);
    // Checked before frisch, which looks at the expiry and the refresh token but not at whether an
    // access token exists.
    if (!konto || konto->access_token.empty()) return std::unexpected(nicht_verbunden);
    // Must run before the client is made, as the client copies the token. A renewed token that
    // could not be saved also ends the listing here.
    if (auto r = frisch(*konto, pfad, adressen); !r) return std::unexpected(r.error());
    const Api api = Api::neu(adressen, konto->access_token);

    auto workspaces = api.get(fmt::format("/accounts/{}/workspaces", konto->account_id));
    if (!workspaces) return std::unexpected(workspaces.error());
    std::vector<Projekt> liste;
    const nlohmann::json* ws = daten_liste(*workspaces);
    // A reply without a data array gives an empty list, not an error.
    if (!ws) return liste;
    for (const auto& w : *ws) {
        const std::string ws_name = text_von(w, "name");
        auto antwort =
            api.get(fmt::format("/accounts/{}/workspaces/{}/projects", konto->account_id, text_von(w, "id")));
        // One failed request fails the whole listing; projects gathered so far are dropped, so a
        // partial list is not taken for a full one.
        if (!antwort) return std::unexpected(antwort.error());
        const nlohmann::json* projekte = daten_liste(*antwort);
        if (!projekte) continue;
        for (const auto& p : *projekte)
            liste.push_back({text_von(p, "id"), text_von(p, "name"), ws_name, text_von(p, "root_folder_id")});
    }
    return liste;
}

std::expected<void, std::string> projekt_waehlen(const fs::path& datenordner, const std::string& id,
                                                 const std::string& name, const std::string& root_folder_id) {
    const fs::path pfad = datenordner / datei;
    auto konto = Konto::laden(pfad);
    if (!konto) return std::unexpected(nicht_verbunden);
    // These three belong together: the upload creates its folders below root_folder_id and sets
    // metadata under projekt_id. The tokens loaded above are written back unchanged.
    konto->projekt_id = id;
    konto->projekt_name = name;
    konto->root_folder_id = root_folder_id;
    // The user chose a project: a choice that did not stick must not look
    // as if it had.
    if (auto r = konto->speichern(pfad); !r)
        return std::unexpected("The Frame.io project could not be saved: " + r.error());
    return {};
}

void trennen(const fs::path& datenordner) {
    // With an error code passed in, remove reports a failure there instead of throwing.
    std::error_code ec;
    // A link in the file's place goes itself; what it points to stays.
    fs::remove(datenordner / datei, ec);
}

}  // namespace zib::frameio
