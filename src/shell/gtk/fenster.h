#pragma once
// The one window "main": the embedded page in a web view that fills it, the
// window buttons laid over the page's header, files dropped on it reported
// to the page.
#include <gtk/gtk.h>

namespace zib::shell::gtk {

// `automation` lets WebKit's WebDriver take over the view, in the build made
// for the window's tests (ZIB_AUTOMATION) alone.
GtkWindow* fenster_bauen(GtkApplication* app, bool automation);

}  // namespace zib::shell::gtk
