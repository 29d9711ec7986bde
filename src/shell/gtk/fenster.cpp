/*
 * Builds the application's window: a web view fills an overlay, and two narrow header bars with
 * the window buttons lie on top of it. fenster_bauen sets up style, web context, view, window,
 * buttons and signal handlers, and only then starts the first load, whose requests come back to
 * seite_liefern. Two records shared by the GTK callbacks, ablage for a drag in progress and
 * knoepfe for the button bars, hold one window's state and are used on the main thread. Drags and
 * drops leave as events through platform::ereignis; the button widths reach the page as a style
 * sheet.
 */
#include "shell/gtk/fenster.h"

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "platform/ausgang.h"
#include "platform/errors.h"
#include "shell/gtk/beenden.h"
#include "shell/gtk/bruecke.h"

namespace zib::shell::gtk {

using nlohmann::json;

namespace {

constexpr const char* startseite = "zib://app/index.html";
constexpr const char* ressourcen = "/app/zib/ui";

// The page runs only its own files: no inline script, nothing from outside.
constexpr const char* inhaltsregeln =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self'; connect-src 'none'; media-src 'none'; object-src 'none'; frame-src 'none'; "
    "worker-src 'none'; base-uri 'none'; form-action 'none'";

// The window colour equals `grund` in fenster_bauen; change both together, or window and view
// differ until the page has painted. The class names are those given out by fenster_bauen and
// knopfleiste.
constexpr const char* aussehen = R"css(
window.zib { background-color: #0B0F0D; }
headerbar.zib-knoepfe {
  background: none; border: none; box-shadow: none;
  min-height: 56px; padding: 0; margin: 0;
}
headerbar.zib-links { padding-left: 8px; }
headerbar.zib-rechts { padding-right: 8px; }
headerbar.zib-knoepfe button.titlebutton {
  min-width: 16px; min-height: 16px; padding: 3px; margin: 0;
}
)css";

// The comparison is case-sensitive. A new kind of script or style file needs a line here: as
// application/octet-stream together with the nosniff header, the page would refuse it.
const char* mime_typ(std::string_view pfad) {
    if (pfad.ends_with(".html")) return "text/html";
    if (pfad.ends_with(".js")) return "text/javascript";
    if (pfad.ends_with(".css")) return "text/css";
    if (pfad.ends_with(".svg")) return "image/svg+xml";
    return "application/octet-stream";
}

void seite_liefern(WebKitURISchemeRequest* anfrage, gpointer) {
    GError* fehler = nullptr;
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(anfrage), G_URI_FLAGS_NONE, &fehler);
    if (!uri) {
        webkit_uri_scheme_request_finish_error(anfrage, fehler);
        g_error_free(fehler);
        return;
    }
    // The host may be null, which std::string cannot take. Both strings are copies because the
    // originals belong to `uri` and go with it.
    const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    std::string pfad = g_uri_get_path(uri);
    g_uri_unref(uri);
    if (pfad.empty() || pfad == "/") pfad = "/index.html";

    // A foreign host skips the lookup and ends in the same not-found answer as a missing file. A
    // hit returns a reference that has to be released here.
    GBytes* daten = host == "app" ? g_resources_lookup_data((ressourcen + pfad).c_str(),
                                                            G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr)
                                  : nullptr;
    if (!daten) {
        fehler = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s: not found", pfad.c_str());
        webkit_uri_scheme_request_finish_error(anfrage, fehler);
        g_error_free(fehler);
        return;
    }
    const gsize laenge = g_bytes_get_size(daten);
    // The stream takes its own reference to the bytes, so ours can go right after it.
    GInputStream* strom = g_memory_input_stream_new_from_bytes(daten);
    g_bytes_unref(daten);
    WebKitURISchemeResponse* antwort = webkit_uri_scheme_response_new(strom, static_cast<gint64>(laenge));
    g_object_unref(strom);
    webkit_uri_scheme_response_set_content_type(antwort, mime_typ(pfad));
    SoupMessageHeaders* kopf = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // With headers of its own the response takes its type from them too.
    soup_message_headers_append(kopf, "Content-Type", mime_typ(pfad));
    soup_message_headers_append(kopf, "Content-Security-Policy", inhaltsregeln);
    soup_message_headers_append(kopf, "X-Content-Type-Options", "nosniff");
    // The response takes ownership of `kopf`; freeing it here would free it twice.
    webkit_uri_scheme_response_set_http_headers(antwort, kopf);
    webkit_uri_scheme_request_finish_with_response(anfrage, antwort);
    g_object_unref(antwort);
}

// The view shows the embedded page and nothing else: every other address,
// new windows included, is refused.
gboolean entscheiden(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType typ, gpointer) {
    // TRUE tells WebKit that the decision has been made here.
    if (typ == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* a =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
        if (eigene_seite(webkit_uri_request_get_uri(webkit_navigation_action_get_request(a))))
            webkit_policy_decision_use(d);
        else
            webkit_policy_decision_ignore(d);
        return TRUE;
    }
    if (typ == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(d);
        return TRUE;
    }
    // Response decisions are left to WebKit's default handling.
    return FALSE;
}

// TRUE suppresses the context menu; the developer build lets it through, as the way to the
// inspector.
gboolean kein_menue(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
#ifdef ZIB_ENTWICKLER
    return FALSE;
#else
    return TRUE;
#endif
}

// A close asked for by the page goes the same way as the window's own.
void seite_schliesst(WebKitWebView*, gpointer fenster) { gtk_window_close(GTK_WINDOW(fenster)); }

// For a delete-event TRUE keeps the window open, so the result of beenden_verweigern is passed on
// as it is. gtk_window_close in seite_schliesst raises the same event.
gboolean schliessen(GtkWidget*, GdkEvent*, gpointer) { return beenden_verweigern(); }

// ---- Files dropped on the window ------------------------------------------
// GTK reports a leave right before every drop; the leave is held back until
// the main loop is idle, so a drop reaches the page as a drop alone.

struct Ablage {
    // True from the first motion over the window until GTK's leave.
    bool drueber = false;
    // A drop has come since the last enter; it silences the leave still waiting in the idle queue.
    bool abgelegt = false;
};
Ablage ablage;

// For a drop the order is: motion sends drag_enter, leave queues this function, the drop sets
// `abgelegt`, and this then sends nothing and clears the flag. Without a drop both flags are false
// and drag_leave goes out. A pointer that returns before the idle call also silences it, since
// `drueber` is true again.
gboolean verlassen_melden(gpointer) {
    if (!ablage.abgelegt && !ablage.drueber) platform::ereignis("drag_leave", nullptr);
    ablage.abgelegt = false;
    return G_SOURCE_REMOVE;
}

// GTK calls this for every movement, but only the first after a leave is reported to the page.
gboolean ziehen_bewegt(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint zeit, gpointer) {
    if (!ablage.drueber) {
        ablage.drueber = true;
        ablage.abgelegt = false;
        platform::ereignis("drag_enter", nullptr);
    }
    // Each motion needs an answer, as no GTK default gives one. A drag without a URI list gets
    // action 0, which refuses the drop, although its drag_enter has been sent.
    const bool dateien = gtk_drag_dest_find_target(w, ctx, nullptr) != GDK_NONE;
    gdk_drag_status(ctx, dateien ? GDK_ACTION_COPY : GdkDragAction(0), zeit);
    return TRUE;
}

void ziehen_weg(GtkWidget*, GdkDragContext*, guint, gpointer) {
    ablage.drueber = false;
    g_idle_add(verlassen_melden, nullptr);
}

void abgelegt_melden(const json& pfade) { platform::ereignis("drop", {{"paths", pfade}}); }

gboolean ablegen(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint zeit, gpointer) {
    // Set before the held-back leave runs; the data may come later.
    ablage.abgelegt = true;
    GdkAtom ziel = gtk_drag_dest_find_target(w, ctx, nullptr);
    // The page still gets a drop, with no paths, because `abgelegt` has silenced the leave that
    // would otherwise end its drag state.
    if (ziel == GDK_NONE) {
        abgelegt_melden(json::array());
        gtk_drag_finish(ctx, FALSE, FALSE, zeit);
        return TRUE;
    }
    // Only asks for the data; daten_da receives it later, reports the paths and finishes the drag.
    gtk_drag_get_data(w, ctx, ziel, zeit);
    return TRUE;
}

void daten_da(GtkWidget*, GdkDragContext* ctx, gint, gint, GtkSelectionData* daten, guint, guint zeit, gpointer) {
    json pfade = json::array();
    // Data that holds no URI list gives null here; the drop is then reported with an empty list.
    if (gchar** uris = gtk_selection_data_get_uris(daten)) {
        // An address that is not a local file, such as an https link, yields no path and is
        // skipped.
        for (gchar** u = uris; *u; ++u) {
            // Paths are bytes; the page gets them as text.
            if (gchar* pfad = g_filename_from_uri(*u, nullptr, nullptr)) {
                pfade.push_back(platform::lossy_utf8(pfad));
                g_free(pfad);
            }
        }
        g_strfreev(uris);
    }
    abgelegt_melden(pfade);
    // The first flag reports success; the second, FALSE, tells the source not to delete its files,
    // even if it offered a move.
    gtk_drag_finish(ctx, TRUE, FALSE, zeit);
}

void ablage_einrichten(GtkWidget* fenster, GtkWidget* view) {
    // The window, not the page, takes the drop, wherever it lands.
    gtk_drag_dest_unset(view);
    static const GtkTargetEntry ziele[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    const auto arten = GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK);
    // With no defaults GTK neither answers motions nor fetches data by itself; the four handlers
    // below do. Move and link are accepted so that sources offering only these can match, while
    // ziehen_bewegt still answers with copy.
    gtk_drag_dest_set(fenster, GtkDestDefaults(0), ziele, 1, arten);
    g_signal_connect(fenster, "drag-motion", G_CALLBACK(ziehen_bewegt), nullptr);
    g_signal_connect(fenster, "drag-leave", G_CALLBACK(ziehen_weg), nullptr);
    g_signal_connect(fenster, "drag-drop", G_CALLBACK(ablegen), nullptr);
    g_signal_connect(fenster, "drag-data-received", G_CALLBACK(daten_da), nullptr);
}

// ---- Automation (the tests' build) -----------------------------------------

#ifdef ZIB_AUTOMATION
WebKitWebView* automatisiert = nullptr;

// Hands the session the window's existing view instead of creating one; fenster_bauen stores it
// when automation is on.
WebKitWebView* sitzung_ansicht(WebKitAutomationSession*, gpointer) { return automatisiert; }

void automation_begonnen(WebKitWebContext*, WebKitAutomationSession* sitzung, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "zib");
    webkit_automation_session_set_application_info(sitzung, info);
    webkit_application_info_unref(info);
    g_signal_connect(sitzung, "create-web-view", G_CALLBACK(sitzung_ansicht), nullptr);
}
#endif

// ---- Title bar --------------------------------------------------------------
// No bar of its own: the page fills the window and the window buttons sit
// over its header, on the side the desktop puts them (its decoration
// layout: "close,minimize,maximize:" on the left, ":minimize,maximize,close"
// on the right, or split). Each side is a bar only as wide as its buttons;
// the page learns both widths as CSS variables and keeps that room free.

struct Knoepfe {
    GtkWidget* links = nullptr;
    GtkWidget* rechts = nullptr;
    // Borrowed without a reference of its own: the view keeps the manager alive.
    WebKitUserContentManager* inhalt = nullptr;
    // No real width is -1, so the first breiten_melden writes a style sheet even when both sides
    // are 0.
    int breite_links = -1;
    int breite_rechts = -1;
};
Knoepfe knoepfe;

// The names GTK draws a button for; a side without one stays empty.
bool zeigt_knopf(const std::string& teil) {
    std::string name;
    // Runs one step past the end so that the last name is tested without a comma after it. In
    // "appmenu,close" the comma at 7 rejects "appmenu", and i = 13, the length, finds "close".
    for (std::size_t i = 0; i <= teil.size(); ++i) {
        if (i == teil.size() || teil[i] == ',') {
            if (name == "close" || name == "minimize" || name == "maximize" || name == "icon" || name == "menu")
                return true;
            name.clear();
        } else if (teil[i] != ' ') {
            name += teil[i];
        }
    }
    return false;
}

// A hidden bar may keep its last allocation, so it is counted as 0 rather than measured.
int sichtbare_breite(GtkWidget* w) { return gtk_widget_get_visible(w) ? gtk_widget_get_allocated_width(w) : 0; }

void breiten_melden() {
    const int links = sichtbare_breite(knoepfe.links);
    const int rechts = sichtbare_breite(knoepfe.rechts);
    // Size allocations come often; unchanged widths leave the style sheet alone and spare the page
    // a new layout.
    if (links == knoepfe.breite_links && rechts == knoepfe.breite_rechts) return;
    knoepfe.breite_links = links;
    knoepfe.breite_rechts = rechts;
    // A style sheet of the view's own: in force for every load of the page,
    // before its script runs, and for the page that shows now.
    const std::string css = ":root{--fenster-links:" + std::to_string(links) +
                            "px;--fenster-rechts:" + std::to_string(rechts) + "px}";
    // Clears every sheet in the manager, not just the previous widths. A second sheet added
    // elsewhere to this view would be lost at the next change of width.
    webkit_user_content_manager_remove_all_style_sheets(knoepfe.inhalt);
    WebKitUserStyleSheet* blatt =
        webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_STYLE_LEVEL_AUTHOR, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(knoepfe.inhalt, blatt);
    webkit_user_style_sheet_unref(blatt);
}

void knopfleiste_gemessen(GtkWidget*, GdkRectangle*, gpointer) { breiten_melden(); }

// Splits the desktop's layout at the colon and gives each bar its half. "menu:minimize,close"
// becomes "menu:" for the left bar and ":minimize,close" for the right; the colon put back keeps
// the buttons on their side.
void knoepfe_verteilen() {
    gchar* ordnung = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-decoration-layout", &ordnung, nullptr);
    const std::string text = ordnung ? ordnung : "";
    g_free(ordnung);
    // Without a colon the whole text counts as the left side and the right one is empty. A null
    // setting empties both, and both bars are hidden.
    const auto doppelpunkt = text.find(':');
    const std::string links = text.substr(0, doppelpunkt);
    const std::string rechts = doppelpunkt == std::string::npos ? "" : text.substr(doppelpunkt + 1);
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(knoepfe.links), (links + ":").c_str());
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(knoepfe.rechts), (":" + rechts).c_str());
    gtk_widget_set_visible(knoepfe.links, zeigt_knopf(links));
    gtk_widget_set_visible(knoepfe.rechts, zeigt_knopf(rechts));
    // Needed here because hiding a bar brings no size-allocate for it. A bar that becomes visible
    // reports its measured width later, through knopfleiste_gemessen.
    breiten_melden();
}

void ordnung_geaendert(GObject*, GParamSpec*, gpointer) { knoepfe_verteilen(); }

GtkWidget* knopfleiste(GtkAlign seite, const char* klasse) {
    GtkWidget* leiste = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(leiste), TRUE);
    // An empty box in place of the title keeps the bar no wider than its buttons.
    gtk_header_bar_set_custom_title(GTK_HEADER_BAR(leiste), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    g_object_set(leiste, "spacing", 0, nullptr);
    GtkStyleContext* stil = gtk_widget_get_style_context(leiste);
    gtk_style_context_add_class(stil, "zib-knoepfe");
    gtk_style_context_add_class(stil, klasse);
    gtk_widget_set_halign(leiste, seite);
    gtk_widget_set_valign(leiste, GTK_ALIGN_START);
    // Otherwise gtk_widget_show_all in fenster_bauen would show a bar that knoepfe_verteilen has
    // hidden.
    gtk_widget_set_no_show_all(leiste, TRUE);
    g_signal_connect(leiste, "size-allocate", G_CALLBACK(knopfleiste_gemessen), nullptr);
    return leiste;
}

void fensterknoepfe(GtkOverlay* ebene, WebKitUserContentManager* inhalt) {
    // Has to be set, like both bars, before knoepfe_verteilen, which ends by writing the style
    // sheet into it.
    knoepfe.inhalt = inhalt;
    knoepfe.links = knopfleiste(GTK_ALIGN_START, "zib-links");
    knoepfe.rechts = knopfleiste(GTK_ALIGN_END, "zib-rechts");
    gtk_overlay_add_overlay(ebene, knoepfe.links);
    gtk_overlay_add_overlay(ebene, knoepfe.rechts);
    knoepfe_verteilen();
    g_signal_connect(gtk_settings_get_default(), "notify::gtk-decoration-layout", G_CALLBACK(ordnung_geaendert),
                     nullptr);
}

void aussehen_laden() {
    // The provider applies to the whole screen, so one load serves any later window too.
    static bool geladen = false;
    if (geladen) return;
    geladen = true;
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, aussehen, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    // Dialogs and window buttons match the dark page.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
}

}  // namespace

GtkWindow* fenster_bauen(GtkApplication* app, bool automation) {
#ifndef ZIB_AUTOMATION
    // A build that is run and installed: no WebDriver ever takes the view.
    automation = false;
#endif
    aussehen_laden();

    // Nothing of the page is kept on disk between starts.
    WebKitWebContext* kontext = webkit_web_context_new_ephemeral();
    // Has to be registered before the first load, which already uses this scheme.
    webkit_web_context_register_uri_scheme(kontext, "zib", seite_liefern, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(kontext), "zib");
    webkit_web_context_set_cache_model(kontext, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
#ifdef ZIB_AUTOMATION
    if (automation) {
        webkit_web_context_set_automation_allowed(kontext, TRUE);
        g_signal_connect(kontext, "automation-started", G_CALLBACK(automation_begonnen), nullptr);
    }
#endif

    WebKitSettings* einstellungen = webkit_settings_new();
#ifdef ZIB_ENTWICKLER
    webkit_settings_set_enable_developer_extras(einstellungen, TRUE);
#else
    webkit_settings_set_enable_developer_extras(einstellungen, FALSE);
#endif
    webkit_settings_set_javascript_can_open_windows_automatically(einstellungen, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(einstellungen, FALSE);

    WebKitUserContentManager* inhalt = webkit_user_content_manager_new();
    // Context, content manager and automation flag can be set only at construction, hence
    // g_object_new with properties. The view takes references of its own, so the three objects are
    // released right after.
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", kontext, "settings", einstellungen,
                                              "user-content-manager", inhalt, "is-controlled-by-automation",
                                              automation ? TRUE : FALSE, nullptr));
    g_object_unref(inhalt);
    g_object_unref(einstellungen);
    g_object_unref(kontext);
#ifdef ZIB_AUTOMATION
    if (automation) automatisiert = WEBKIT_WEB_VIEW(view);
#endif
    const GdkRGBA grund{0x0B / 255.0, 0x0F / 255.0, 0x0D / 255.0, 1.0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &grund);

    GtkWidget* fenster = gtk_application_window_new(app);
    GtkWindow* w = GTK_WINDOW(fenster);
    gtk_window_set_title(w, "zib");
    gtk_window_set_default_size(w, 1100, 720);
    gtk_window_set_resizable(w, TRUE);
    gtk_style_context_add_class(gtk_widget_get_style_context(fenster), "zib");
    // A custom title bar makes GTK drop the usual one; the empty box stays hidden through
    // no-show-all. It has to be set before the window is realized.
    GtkWidget* ohne_leiste = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_no_show_all(ohne_leiste, TRUE);
    gtk_window_set_titlebar(w, ohne_leiste);

    GtkWidget* ebene = gtk_overlay_new();
    // The window cannot shrink below its child's request, so this is also its minimum size; 1100
    // by 720 is only the size it starts with.
    gtk_widget_set_size_request(ebene, 720, 480);
    gtk_container_add(GTK_CONTAINER(ebene), view);
    fensterknoepfe(GTK_OVERLAY(ebene), webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view)));
    gtk_container_add(GTK_CONTAINER(fenster), ebene);

    g_signal_connect(view, "decide-policy", G_CALLBACK(entscheiden), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(kein_menue), nullptr);
    g_signal_connect(view, "close", G_CALLBACK(seite_schliesst), fenster);
    g_signal_connect(fenster, "delete-event", G_CALLBACK(schliessen), nullptr);
    ablage_einrichten(fenster, view);
    bruecke_einrichten(WEBKIT_WEB_VIEW(view), w, automation);

    // Comes after the handlers and the bridge, so that the first navigation already passes through
    // entscheiden and the page's script finds the bridge set up.
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), startseite);
    gtk_widget_show_all(fenster);
    return w;
}

}  // namespace zib::shell::gtk
