#include "shell/gtk/anwendung.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "platform/installation.h"
#include "shell/gtk/beenden.h"
#include "shell/bericht_befehle.h"
#include "shell/gtk/fenster.h"
#include "shell/gtk/pdf.h"
#include "shell/gtk/rueckkehr.h"
#include "shell/start.h"

namespace zib::shell::gtk {

namespace {

GtkWindow* hauptfenster = nullptr;
bool automation = false;

[[noreturn]] void abbrechen(const std::string& grund) {
    std::fprintf(stderr, "zib could not start: %s\n", grund.c_str());
    std::fflush(stderr);
    _exit(1);
}

// The window first, then the state: no page command is answered before the
// state exists, since both happen before the main loop turns again.
void fenster_sicherstellen(GtkApplication* app) {
    if (hauptfenster) return;
    hauptfenster = fenster_bauen(app, automation);
    pdf_drucker_setzen(pdf_drucken);
    g_object_add_weak_pointer(G_OBJECT(hauptfenster), reinterpret_cast<gpointer*>(&hauptfenster));
    // The sign-in return reaches us through GApplication's open signal,
    // connected before the loop runs; nothing more to register here.
    if (auto r = setup(); !r) abbrechen(r.error());
}

void gestartet(GApplication* app, gpointer) { beenden_einrichten(GTK_APPLICATION(app)); }

// Before an update runs the new program in this process's place: the name
// on the session bus goes first, and the bus confirms it, so the new
// program finds it free and becomes the one zib rather than handing itself
// over to this one, which is gone by then.
void name_freigeben(GApplication* app) {
    GDBusConnection* bus = g_application_get_dbus_connection(app);
    if (!bus) return;
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "ReleaseName",
                                              g_variant_new("(s)", ZIB_APP_ID), G_VARIANT_TYPE("(u)"),
                                              G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (r) g_variant_unref(r);
}

void aktiviert(GApplication* app, gpointer) {
    const bool neu = !hauptfenster;
    fenster_sicherstellen(GTK_APPLICATION(app));
    if (!neu && hauptfenster) gtk_window_present(hauptfenster);
}

void geoeffnet(GApplication* app, GFile** dateien, gint anzahl, const gchar*, gpointer) {
    fenster_sicherstellen(GTK_APPLICATION(app));
    std::vector<std::string> urls;
    for (gint i = 0; i < anzahl; ++i) {
        gchar* uri = g_file_get_uri(dateien[i]);
        if (uri) urls.emplace_back(uri);
        g_free(uri);
    }
    rueckkehr_behandeln(urls, hauptfenster);
}

}  // namespace

int laufen(int argc, char** argv) {
    // Asking which zib this is, or how to start it, needs no window: it is
    // answered before any display is looked for.
    constexpr const char* aufruf = "Usage: zib [-v | --version | -h | --help]\n";
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--version" || option == "-v") {
            std::printf("zib %s\n", ZIB_VERSION);
            return 0;
        }
        if (option == "--help" || option == "-h") {
            std::printf("zib %s\n%s"
                        "Starts the zib window; cards, drives and productions are handled there.\n",
                        ZIB_VERSION, aufruf);
            return 0;
        }
        // A mistyped option says so rather than opening a window that
        // silently ignores it (an address never starts with "-").
        if (option.size() > 1 && option.front() == '-') {
            std::fprintf(stderr, "zib: unknown option %s\n%s", argv[i], aufruf);
            return 2;
        }
    }
    // Only addresses handed over by the desktop (the sign-in's return) are
    // passed on; any other word is ignored.
    std::vector<char*> argumente{argv[0]};
    for (int i = 1; i < argc; ++i)
        if (g_uri_peek_scheme(argv[i])) argumente.push_back(argv[i]);
    argumente.push_back(nullptr);

#ifdef ZIB_AUTOMATION
    // The window's tests drive this build: they ask for it this way.
    const char* test = std::getenv("ZIB_AUTOMATION");
    automation = test && std::strcmp(test, "1") == 0;
#endif

    hangup_merken();
    g_set_prgname("zib");
    g_set_application_name("zib");
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* anzeige = std::getenv("DISPLAY");
        abbrechen(anzeige && *anzeige ? std::string("cannot open display ") + anzeige
                                      : std::string("no display to open a window on"));
    }
    anzeige_verlust_einrichten();

    GtkApplication* app = gtk_application_new(ZIB_APP_ID, G_APPLICATION_HANDLES_OPEN);
    g_signal_connect(app, "startup", G_CALLBACK(gestartet), nullptr);
    g_signal_connect(app, "activate", G_CALLBACK(aktiviert), nullptr);
    g_signal_connect(app, "open", G_CALLBACK(geoeffnet), nullptr);

    GError* fehler = nullptr;
    if (!g_application_register(G_APPLICATION(app), nullptr, &fehler)) {
        std::string text = fehler ? fehler->message : "the application could not be registered";
        if (fehler) g_error_free(fehler);
        abbrechen(text);
    }
    platform::vor_dem_ersetzen_setzen([app] { name_freigeben(G_APPLICATION(app)); });
    return g_application_run(G_APPLICATION(app), static_cast<int>(argumente.size()) - 1, argumente.data());
}

}  // namespace zib::shell::gtk
