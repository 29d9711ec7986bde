/*
 * Builds the App on the per-user data folder and registers it only on success; a failed build
 * hands back its error.
 */
#include "shell/gtk/zustand.h"

#include <glib.h>

#include "state/app.h"

namespace zib::shell::gtk {

std::filesystem::path datenordner() {
    return std::filesystem::path(g_get_user_data_dir()) / ZIB_APP_ID;
}

std::expected<void, std::string> zustand_starten() {
    auto app = app_bauen(datenordner());
    if (!app) return std::unexpected(app.error());
    app_registrieren(std::move(*app));
    return {};
}

}  // namespace zib::shell::gtk
