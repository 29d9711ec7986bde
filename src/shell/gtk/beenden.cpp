#include "shell/gtk/beenden.h"

#include <glib-unix.h>

#include <csignal>

#include "pipeline/kartenjobs.h"
#include "platform/ausgang.h"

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

}  // namespace

void beenden_einrichten(GtkApplication* app) {
    GSimpleAction* quit = g_simple_action_new("quit", nullptr);
    g_signal_connect(quit, "activate", G_CALLBACK(quit_aktion), app);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(quit));
    g_object_unref(quit);
    const char* tasten[] = {"<Primary>q", nullptr};
    gtk_application_set_accels_for_action(app, "app.quit", tasten);

    // The signals arrive on the main loop, never inside a handler.
    g_unix_signal_add(SIGINT, signal_kam, app);
    g_unix_signal_add(SIGTERM, signal_kam, app);
}

}  // namespace zib::shell::gtk
