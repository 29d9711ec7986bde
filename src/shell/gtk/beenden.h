#pragma once
// One decision for every way of ending the program without an exit code:
// closing the window, Ctrl+Q and SIGINT/SIGTERM/SIGHUP. While a card is
// copied, or writes its proof and final log entry after its copy, the
// request is refused and the page is asked to confirm (`beenden_fragen`).
// Losing the display leaves nothing to ask in: the cards are finished as
// if nobody had answered, and then zib ends.
#include <gtk/gtk.h>

namespace zib::shell::gtk {

// True when the request is refused; the page has then been asked.
bool beenden_verweigern();

// Quits the application unless a card holds the end back.
void beenden_anfragen(GApplication* app);

// Ctrl+Q and the three signals, once the application has started; a
// hang-up only when it was not ignored at the start (see hangup_merken).
void beenden_einrichten(GtkApplication* app);

// Notes whether zib was started with hang-ups ignored, as nohup does; called
// first thing, before any handler of zib's own is set.
void hangup_merken();

// The display's loss, once it is open: with a card copying or writing its
// proof, zib ends when the last such card has its proof and its final
// entry (status 1), else at once.
void anzeige_verlust_einrichten();

}  // namespace zib::shell::gtk
