#pragma once
// Managing the Frame.io connection: connecting (not offered in this
// version), listing the projects the account can upload to, choosing one,
// and disconnecting. Each reads frameio.json in the data folder anew.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "state/dienste.h"
#include "state/json_strikt.h"

namespace zib::frameio {

// One project offered for uploads. A value the server leaves out or gives
// as something other than text is empty.
struct Projekt {
    std::string id;
    std::string name;
    std::string workspace;
    std::string root_folder_id;

    bool operator==(const Projekt&) const = default;
};

// {id, name, workspace, root_folder_id} in this order.
json_strikt::Wert to_json(const Projekt& projekt);

// Always "Frame.io upload is coming soon": nothing starts a sign-in.
std::expected<void, std::string> verbinden();

// Every project of every workspace, in the server's order: the workspaces
// in the order listed, each one's projects in theirs. Each listing is read
// from its one reply. Renews the token first when it is due.
std::expected<std::vector<Projekt>, std::string> projekte(const std::filesystem::path& datenordner,
                                                          const dienste::Adressen& adressen);

// Stores the chosen project as it comes, also for an account whose access
// token is empty.
std::expected<void, std::string> projekt_waehlen(const std::filesystem::path& datenordner, const std::string& id,
                                                 const std::string& name, const std::string& root_folder_id);

// Forgets the account: frameio.json goes. Nothing is sent anywhere, and a
// file that is not there is no error.
void trennen(const std::filesystem::path& datenordner);

}  // namespace zib::frameio
