#pragma once
// Start-up without the window: the data folder, the shared state, the
// Frame.io queue and the background threads, in the one order that lets
// no command or thread see the state before it is complete.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pipeline/sync.h"
#include "pipeline/watch.h"
#include "state/app.h"

namespace zib::shell {

// The application identifier, a build setting; the data folder is named after it.
inline constexpr std::string_view app_id = ZIB_APP_ID;

// $XDG_DATA_HOME/<id>, else <home>/.local/share/<id>. A relative or empty
// XDG_DATA_HOME counts as unset, as the XDG rules say. The error names what
// is missing.
std::expected<std::filesystem::path, std::string> datenordner_aus(const char* xdg_data_home, const char* home,
                                                     std::string_view id);
// The same from the environment; the home folder falls back to the user's
// entry in the password database.
std::expected<std::filesystem::path, std::string> datenordner();

struct StartOptionen {
    // Registers the sign-in return handler: the window's part, called after
    // the Frame.io worker started and before any command can reach the App.
    std::function<void()> anmeldung_registrieren;
    // The data folder; empty: datenordner().
    std::filesystem::path datenordner;
    // The volume watcher's and the backup sync's rhythm and volumes; tests
    // give their own.
    WatchOptionen watch;
    sync::Takt takt;
    // The outside services; tests point them at a local server.
    dienste::Adressen dienste;
};

// Called once by the window when its event loop is ready. Locks the data
// folder (a second zib on it is refused with a sentence), reads the state
// files (writing none of them), builds and registers the App with its
// Frame.io queue and starts the background threads. The error is a
// sentence; the window then stops the program with it.
std::expected<std::shared_ptr<App>, std::string> setup(StartOptionen optionen = {});

}  // namespace zib::shell
