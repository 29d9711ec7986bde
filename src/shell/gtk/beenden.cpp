#include "shell/gtk/beenden.h"

#include <glib-unix.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>

#include "pipeline/kartenjobs.h"
#include "platform/ausgang.h"
#include "platform/programmende.h"
#include "platform/wach.h"

// Last: Xlib's macros (Status, Bool, None, ...) would otherwise rename
// what the headers above declare.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace zib::shell::gtk {

bool beenden_verweigern() {
    // A card that copies, or has copied and not yet written its proof and
    // its final entry, holds the end back. Only looked at: the main thread
    // never waits for a card.
    if (!sichert_gerade()) return false;
    platform::ereignis("beenden_fragen", nullptr);
    return true;
}

void beenden_anfragen(GApplication* app) {
    if (beenden_verweigern()) return;
    g_application_quit(app);
}

namespace {

void quit_aktion(GSimpleAction*, GVariant*, gpointer app) { beenden_anfragen(G_APPLICATION(app)); }

gboolean signal_kam(gpointer app) {
    beenden_anfragen(G_APPLICATION(app));
    return G_SOURCE_CONTINUE;
}

// Called by Xlib on the thread whose call found the connection gone; it
// must not return, or Xlib ends the process. Nothing the cards need runs on
// that thread, so it can wait for them here.
[[noreturn]] void ohne_anzeige_beenden() {
    static std::atomic_flag schon{};
    if (schon.test_and_set()) {
        // A second connection that broke: the first caller ends the process.
        for (;;) ::pause();
    }
    auto app = registrierte_app();
    const bool abwarten = app && sichert_gerade(*app);
    std::fprintf(stderr, abwarten ? "zib lost its display; it ends once the cards being saved have their proof\n"
                                  : "zib lost its display\n");
    if (abwarten) kopien_abwarten(*app);
    platform::programm_beenden(1);
}

int x_verbindung_weg(Display*) { ohne_anzeige_beenden(); }

// While a card is saved (from its queue to the end of its hand-offs, as the
// keep-awake guard lives) the desktop's session holds a logout and asks
// the user instead, with the same reason the system's inhibitor gives.
struct Abmeldung {
    GtkApplication* app = nullptr;
    guint cookie = 0;
};
Abmeldung abmeldung;

// How a hang-up was handled when zib started, before anything of its own.
bool hangup_ignoriert = false;

gboolean abmeldung_abgleichen(gpointer) {
    const bool halten = platform::wach_gehalten() > 0;
    if (halten && abmeldung.cookie == 0) {
        abmeldung.cookie = gtk_application_inhibit(abmeldung.app, gtk_application_get_active_window(abmeldung.app),
                                                   GTK_APPLICATION_INHIBIT_LOGOUT, platform::wach_grund);
    } else if (!halten && abmeldung.cookie != 0) {
        gtk_application_uninhibit(abmeldung.app, abmeldung.cookie);
        abmeldung.cookie = 0;
    }
    return G_SOURCE_REMOVE;
}

}  // namespace

void hangup_merken() {
    struct sigaction alt {};
    hangup_ignoriert = ::sigaction(SIGHUP, nullptr, &alt) == 0 && alt.sa_handler == SIG_IGN;
}

void anzeige_verlust_einrichten() {
    // GDK's own handler ends the process at once; a display that closes
    // with an error reports nothing before that.
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) XSetIOErrorHandler(x_verbindung_weg);
}

void beenden_einrichten(GtkApplication* app) {
    GSimpleAction* quit = g_simple_action_new("quit", nullptr);
    g_signal_connect(quit, "activate", G_CALLBACK(quit_aktion), app);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(quit));
    g_object_unref(quit);
    const char* tasten[] = {"<Primary>q", nullptr};
    gtk_application_set_accels_for_action(app, "app.quit", tasten);

    // The signals arrive on the main loop, never inside a handler. A hang-up
    // (the terminal that started zib closed, the session ending) is a
    // request to end like the others, unless whoever started zib had it
    // ignored (nohup): zib then outlives its terminal, as it was asked to.
    g_unix_signal_add(SIGINT, signal_kam, app);
    g_unix_signal_add(SIGTERM, signal_kam, app);
    if (!hangup_ignoriert) g_unix_signal_add(SIGHUP, signal_kam, app);

    abmeldung.app = app;
    // Decided on the main thread from the count at that moment, so the
    // order in which card threads report does not matter.
    platform::wach_beobachten([] { g_idle_add(abmeldung_abgleichen, nullptr); });
}

}  // namespace zib::shell::gtk
