#pragma once
// One decision for every way of ending the program without an exit code:
// closing the window, Ctrl+Q and SIGINT/SIGTERM. While a card is copied, or
// writes its proof and final log entry after its copy, the request is
// refused and the page is asked to confirm (`beenden_fragen`).
#include <gtk/gtk.h>

namespace zib::shell::gtk {

// True when the request is refused; the page has then been asked.
bool beenden_verweigern();

// Quits the application unless a card holds the end back.
void beenden_anfragen(GApplication* app);

// Ctrl+Q and the two signals, once the application has started.
void beenden_einrichten(GtkApplication* app);

}  // namespace zib::shell::gtk
