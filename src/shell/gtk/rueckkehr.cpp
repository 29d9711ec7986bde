#include "shell/gtk/rueckkehr.h"

#include <gtk/gtk.h>

#include "services/frameio.h"

namespace zib::shell::gtk {

void rueckkehr_behandeln(const std::vector<std::string>& urls, GtkWindow* fenster) {
    auto url = anmelde_rueckkehr(urls, ZIB_URL_SCHEME);
    if (!url) return;
    // Only a sign-in that waits gets the address; nothing starts one in
    // this version, so the return mostly brings the window to the front.
    frameio::anmeldung_weitergeben(*url);
    if (fenster) gtk_window_present(fenster);
}

}  // namespace zib::shell::gtk
