#pragma once
// The page's line to the program. The page posts {id, cmd, args} as JSON on
// the message channel "zib"; the answer comes back through
// window.__zib.resolve(id, ok, value), events through
// window.__zib.emit(name, payload).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace zib::shell::gtk {

// Listens on the page's channel of the view and installs the event sink.
// `testzugang` adds the calls the window's tests need, in the build made
// for them (ZIB_AUTOMATION) alone; elsewhere it changes nothing.
void bruecke_einrichten(WebKitWebView* view, GtkWindow* fenster, bool testzugang);

// Whether an address is one of the embedded page's own.
bool eigene_seite(const char* uri);

}  // namespace zib::shell::gtk
