/*
 * Prints an HTML text to a PDF by handing the job from a worker thread to the GTK main loop.
 * pdf_drucken fills a Druck, passes it to starten and waits; on the main thread the HTML is
 * loaded, laden_geaendert calls drucken, and success, error or time limit all end in melden. That
 * stores the first result, wakes the worker and leaves the teardown to aufraeumen. The worker
 * writes the inputs before the hand-over; afterwards the threads meet only at `ergebnis`, guarded
 * by the mutex.
 */
#include "shell/gtk/pdf.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace zib::shell::gtk {

namespace {

using Ergebnis = std::expected<void, std::string>;

// Safety nets only: a healthy view reports its end through its signals
// long before.
constexpr guint laden_frist_s = 30;
constexpr guint druck_frist_s = 60;
// 30 + 60 + 10 = 100 seconds, longer than both main-thread limits together, so that their more
// exact messages normally reach the worker first.
constexpr auto warte_frist = std::chrono::seconds(laden_frist_s + druck_frist_s + 10);

// At 72 points to the inch, 34 points are about 12 mm.
constexpr double a4_rand_pt = 34;

struct Druck {
    std::string html;
    std::string uri;

    std::mutex m;
    std::condition_variable cv;
    std::optional<Ergebnis> ergebnis;

    // The main thread's part.
    GtkWidget* fenster = nullptr;
    WebKitWebView* view = nullptr;
    WebKitPrintOperation* op = nullptr;
    // The id of the running timer, 0 for none; first the load's limit, then the print's.
    guint frist = 0;
    bool geladen = false;
    std::optional<std::string> druckfehler;
    // Keeps the job alive while the main thread works on it.
    std::shared_ptr<Druck> selbst;
};

// Runs from the idle queue after melden. Handlers are disconnected before their objects go, so
// that no late signal reaches a job already freed.
gboolean aufraeumen(gpointer p) {
    auto* d = static_cast<Druck*>(p);
    // A timer left running would call frist_um with a dangling pointer.
    if (d->frist) g_source_remove(d->frist);
    d->frist = 0;
    if (d->op) {
        g_signal_handlers_disconnect_by_data(d->op, d);
        g_object_unref(d->op);
        d->op = nullptr;
    }
    if (d->fenster) {
        g_signal_handlers_disconnect_by_data(d->view, d);
        // Destroys the view inside it as well, so both pointers are cleared together.
        gtk_widget_destroy(d->fenster);
        d->fenster = nullptr;
        d->view = nullptr;
    }
    d->selbst.reset();  // may be the last reference
    return G_SOURCE_REMOVE;
}

// Main thread: answers the worker once and lets the view go outside of the
// signal that brought the answer.
void melden(Druck* d, Ergebnis e) {
    {
        std::lock_guard l(d->m);
        // The first answer wins. A process that dies after a timeout changes nothing, and
        // aufraeumen is queued just once, so it cannot run on a freed job.
        if (d->ergebnis) return;
        d->ergebnis = std::move(e);
    }
    // The worker may return at once and drop its reference; `selbst` keeps `d` valid for the next
    // line.
    d->cv.notify_all();
    g_idle_add(aufraeumen, d);
}

gboolean frist_um(gpointer p) {
    auto* d = static_cast<Druck*>(p);
    // The timer ends with this call, so its id must not be left for aufraeumen to remove.
    d->frist = 0;
    melden(d, std::unexpected(std::string(d->geladen ? "Saving the PDF took too long"
                                                     : "The report took too long to load")));
    return G_SOURCE_REMOVE;
}

// Only notes the text: WebKit emits "finished" after "failed" too, and druck_fertig then turns it
// into the answer.
void druck_fehlgeschlagen(WebKitPrintOperation*, GError* fehler, gpointer p) {
    static_cast<Druck*>(p)->druckfehler = fehler && fehler->message ? fehler->message : "the printer refused it";
}

void druck_fertig(WebKitPrintOperation*, gpointer p) {
    auto* d = static_cast<Druck*>(p);
    if (d->druckfehler) melden(d, std::unexpected("The PDF could not be printed: " + *d->druckfehler));
    else melden(d, {});
}

// The name of GTK's printer into a file, as GTK itself calls it in the
// user's language.
const char* dateidrucker() { return g_dgettext("gtk30", "Print to File"); }

void drucken(Druck* d) {
    GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
    GtkPrintSettings* einstellungen = gtk_print_settings_new();
    gtk_print_settings_set_printer(einstellungen, dateidrucker());
    gtk_print_settings_set(einstellungen, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gtk_print_settings_set(einstellungen, GTK_PRINT_SETTINGS_OUTPUT_URI, d->uri.c_str());
    // Paper and orientation go into both the print settings and the page setup, so the two agree;
    // the margins exist only in the setup.
    gtk_print_settings_set_paper_size(einstellungen, a4);
    gtk_print_settings_set_orientation(einstellungen, GTK_PAGE_ORIENTATION_LANDSCAPE);
    GtkPageSetup* seite = gtk_page_setup_new();
    gtk_page_setup_set_paper_size(seite, a4);
    gtk_page_setup_set_orientation(seite, GTK_PAGE_ORIENTATION_LANDSCAPE);
    gtk_page_setup_set_top_margin(seite, a4_rand_pt, GTK_UNIT_POINTS);
    gtk_page_setup_set_bottom_margin(seite, a4_rand_pt, GTK_UNIT_POINTS);
    gtk_page_setup_set_left_margin(seite, a4_rand_pt, GTK_UNIT_POINTS);
    gtk_page_setup_set_right_margin(seite, a4_rand_pt, GTK_UNIT_POINTS);
    gtk_paper_size_free(a4);

    d->op = webkit_print_operation_new(d->view);
    webkit_print_operation_set_print_settings(d->op, einstellungen);
    webkit_print_operation_set_page_setup(d->op, seite);
    g_object_unref(einstellungen);
    g_object_unref(seite);
    g_signal_connect(d->op, "failed", G_CALLBACK(druck_fehlgeschlagen), d);
    g_signal_connect(d->op, "finished", G_CALLBACK(druck_fertig), d);
    // The load's timer was removed in laden_geaendert, so its id can be overwritten.
    d->frist = g_timeout_add_seconds(druck_frist_s, frist_um, d);
    webkit_print_operation_print(d->op);
}

void laden_geaendert(WebKitWebView*, WebKitLoadEvent ereignis, gpointer p) {
    auto* d = static_cast<Druck*>(p);
    // Of the load's several stages only the last one counts, and `geladen` prevents a second
    // print. WebKit also reports FINISHED after a failed load; `ergebnis` is set by then, and
    // nothing is printed.
    if (ereignis != WEBKIT_LOAD_FINISHED || d->geladen || d->ergebnis) return;
    d->geladen = true;
    if (d->frist) g_source_remove(d->frist);
    d->frist = 0;
    drucken(d);
}

gboolean laden_fehlgeschlagen(WebKitWebView*, WebKitLoadEvent, gchar*, GError* fehler, gpointer p) {
    auto* d = static_cast<Druck*>(p);
    melden(d, std::unexpected(std::string("The report could not be laid out: ") +
                              (fehler && fehler->message ? fehler->message : "unknown error")));
    // TRUE keeps WebKit from loading its own error page into the view.
    return TRUE;
}

void prozess_weg(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer p) {
    melden(static_cast<Druck*>(p), std::unexpected(std::string("The report's web view stopped while printing")));
}

// The document and nothing else: the one load of its HTML is let through,
// every other navigation and every new window is refused.
gboolean entscheiden(WebKitWebView*, WebKitPolicyDecision* entscheidung, WebKitPolicyDecisionType typ, gpointer p) {
    auto* d = static_cast<Druck*>(p);
    if (typ == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !d->geladen) {
        WebKitNavigationAction* a =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(entscheidung));
        const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
        // HTML loaded without a base address navigates to about:blank. Once `geladen` is set, even
        // that address is refused.
        if (uri && std::string_view(uri) == "about:blank") {
            webkit_policy_decision_use(entscheidung);
            return TRUE;
        }
    }
    if (typ == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    webkit_policy_decision_ignore(entscheidung);
    return TRUE;
}

WebKitWebContext* druckkontext() {
    // One for all print views: nothing is kept on disk, and the page's own
    // context with its URI scheme is not shared.
    static WebKitWebContext* k = webkit_web_context_new_ephemeral();
    return k;
}

gboolean starten(gpointer p) {
    auto* d = static_cast<Druck*>(p);
    WebKitSettings* einstellungen = webkit_settings_new();
    webkit_settings_set_enable_javascript(einstellungen, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(einstellungen, FALSE);
    webkit_settings_set_enable_developer_extras(einstellungen, FALSE);
    d->view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", druckkontext(), "settings", einstellungen, nullptr));
    g_object_unref(einstellungen);
    // The view needs a top-level window to be laid out; this one never appears on the screen.
    d->fenster = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(d->fenster), 1100, 800);
    gtk_container_add(GTK_CONTAINER(d->fenster), GTK_WIDGET(d->view));
    g_signal_connect(d->view, "decide-policy", G_CALLBACK(entscheiden), d);
    g_signal_connect(d->view, "load-changed", G_CALLBACK(laden_geaendert), d);
    g_signal_connect(d->view, "load-failed", G_CALLBACK(laden_fehlgeschlagen), d);
    g_signal_connect(d->view, "web-process-terminated", G_CALLBACK(prozess_weg), d);
    gtk_widget_show_all(d->fenster);
    // The handlers and the time limit are in place before the load starts, so no outcome is
    // missed.
    d->frist = g_timeout_add_seconds(laden_frist_s, frist_um, d);
    webkit_web_view_load_html(d->view, d->html.c_str(), nullptr);
    return G_SOURCE_REMOVE;
}

}  // namespace

Ergebnis pdf_drucken(const std::string& html, const std::filesystem::path& datei) {
    // The view lives on the main loop: waiting for it there would wait forever.
    if (g_main_context_is_owner(g_main_context_default()))
        return std::unexpected(std::string("The PDF cannot be printed from the window's own thread"));
    GError* fehler = nullptr;
    // Fails for a relative path; the caller gets the message and no job is started.
    gchar* uri = g_filename_to_uri(datei.c_str(), nullptr, &fehler);
    if (!uri) {
        std::string text = fehler ? fehler->message : "not an absolute path";
        g_clear_error(&fehler);
        return std::unexpected(text);
    }
    auto d = std::make_shared<Druck>();
    d->html = html;
    d->uri = uri;
    g_free(uri);
    // A deliberate cycle, broken in aufraeumen. If the worker gives up waiting, the main thread
    // can still finish with the job.
    d->selbst = d;
    // Null means the default context. As the running main loop owns it, starten is queued there
    // instead of running on this thread.
    g_main_context_invoke(nullptr, starten, d.get());
    std::unique_lock l(d->m);
    // The condition also covers an answer that came before the wait began, and wake-ups without
    // one.
    if (!d->cv.wait_for(l, warte_frist, [&] { return d->ergebnis.has_value(); }))
        return std::unexpected(std::string("Saving the PDF took too long"));
    return *d->ergebnis;
}

}  // namespace zib::shell::gtk
