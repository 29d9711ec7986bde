#include "shell/gtk/rueckkehr.h"

#include <gtk/gtk.h>

namespace zib::shell::gtk {

void rueckkehr_behandeln(const std::vector<std::string>& urls, GtkWindow* fenster) {
    auto url = anmelde_rueckkehr(urls, ZIB_URL_SCHEME);
    if (!url) return;
    // No sign-in waits for its address in this version: nothing starts
    // one, so the return only brings the window to the front.
    if (fenster) gtk_window_present(fenster);
}

}  // namespace zib::shell::gtk
