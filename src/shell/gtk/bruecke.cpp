#include "shell/gtk/bruecke.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pipeline/kartenjobs.h"
#include "platform/ausgang.h"
#include "platform/errors.h"
#include "shell/befehle.h"
#include "shell/gtk/dialoge.h"
#include "state/app.h"
#include "state/json_strikt.h"

namespace zib::shell::gtk {

using nlohmann::json;

namespace {

// Both live as long as the window; touched on the main thread only.
WebKitWebView* ansicht = nullptr;
GtkWindow* fenster = nullptr;
#ifdef ZIB_AUTOMATION
bool mit_testzugang = false;
#endif

// JSON as a script literal: plain ASCII, so no line separator or broken
// byte of a file name can end up inside the script text. An answer keeps
// the key order its command gave it.
std::string literal(const json& j) { return j.dump(-1, ' ', true, json::error_handler_t::replace); }
std::string literal(const nlohmann::ordered_json& j) {
    return j.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

void skript(const std::string& text) {
    if (!ansicht) return;
    webkit_web_view_evaluate_javascript(ansicht, text.data(), static_cast<gssize>(text.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void antworten(const json& id, const Antwort& a) {
    skript("window.__zib&&window.__zib.resolve(" + literal(id) + "," +
           (a ? "true," + literal(*a) : "false," + literal(json(a.error()))) + ")");
}

Antwort sicher(const std::function<Antwort()>& f) {
    try {
        return f();
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (...) {
        return std::unexpected(std::string("The command failed"));
    }
}

Antwort befehl(std::string_view name, const json& args) {
    auto app = registrierte_app();
    if (!app) return std::unexpected(std::string("zib has not started yet"));
    return sicher([&] { return ausfuehren(app, name, args); });
}

// ---- Events ---------------------------------------------------------------
// Any thread may send; the scripts wait in order and the main loop delivers
// them. The sender never waits for the page.
//
// Some events come once only (a new camera's question), so none may run into
// a page that is still loading: they wait from the start until the page says
// it listens, and again from the moment it reloads.

std::mutex ereignis_m;
std::vector<std::string> ereignis_warte;
bool ereignis_geplant = false;
bool seite_hoert = false;

gboolean ereignisse_ausliefern(gpointer) {
    std::vector<std::string> jetzt;
    {
        std::lock_guard l(ereignis_m);
        ereignis_geplant = false;
        if (!seite_hoert) return G_SOURCE_REMOVE;
        jetzt.swap(ereignis_warte);
    }
    for (const auto& s : jetzt) skript(s);
    return G_SOURCE_REMOVE;
}

void ereignis_einreihen(const std::string& name, const json& payload) {
    std::string s = "window.__zib&&window.__zib.emit(" + literal(json(name)) + "," + literal(payload) + ")";
    bool planen;
    {
        std::lock_guard l(ereignis_m);
        ereignis_warte.push_back(std::move(s));
        planen = seite_hoert && !ereignis_geplant;
        if (planen) ereignis_geplant = true;
    }
    if (planen) g_idle_add_full(G_PRIORITY_DEFAULT, ereignisse_ausliefern, nullptr, nullptr);
}

// Main thread: the page listens now; what waited goes first, in order.
void seite_hoert_zu() {
    {
        std::lock_guard l(ereignis_m);
        seite_hoert = true;
    }
    ereignisse_ausliefern(nullptr);
}

// Main thread: the page is going away or loading.
void seite_haelt_an() {
    std::lock_guard l(ereignis_m);
    seite_hoert = false;
}

void laden_geaendert(WebKitWebView*, WebKitLoadEvent ereignis, gpointer) {
    if (ereignis == WEBKIT_LOAD_STARTED) seite_haelt_an();
}

// ---- Long commands ----------------------------------------------------------
// They run on GLib's task pool; the answer goes back on the main loop.

struct Auftrag {
    json id;
    std::function<Antwort()> arbeit;
    Antwort ergebnis = nullptr;
};

void auftrag_laufen(GTask* task, gpointer, gpointer daten, GCancellable*) {
    auto* a = static_cast<Auftrag*>(daten);
    a->ergebnis = sicher(a->arbeit);
    g_task_return_boolean(task, TRUE);
}

void auftrag_fertig(GObject*, GAsyncResult* res, gpointer) {
    auto* a = static_cast<Auftrag*>(g_task_get_task_data(G_TASK(res)));
    antworten(a->id, a->ergebnis);
}

void im_hintergrund(json id, std::function<Antwort()> arbeit) {
    auto* a = new Auftrag{std::move(id), std::move(arbeit)};
    GTask* task = g_task_new(nullptr, nullptr, auftrag_fertig, nullptr);
    g_task_set_task_data(task, a, [](gpointer p) { delete static_cast<Auftrag*>(p); });
    g_task_run_in_thread(task, auftrag_laufen);
    g_object_unref(task);
}

// ---- The shell's own calls --------------------------------------------------

void fenster_ziehen() {
    GdkSeat* sitz = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(fenster)));
    GdkDevice* zeiger = sitz ? gdk_seat_get_pointer(sitz) : nullptr;
    if (!zeiger) return;
    gint x = 0, y = 0;
    gdk_device_get_position(zeiger, nullptr, &x, &y);
    gtk_window_begin_move_drag(fenster, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
}

#ifdef ZIB_AUTOMATION
// The calls of the window's tests, in their build alone.

// Stands in for a card being copied: holds the copy lock on a pool thread.
Antwort test_kopie(const json& args) {
    auto app = registrierte_app();
    if (!app) return std::unexpected(std::string("zib has not started yet"));
    const auto ms = args.value("ms", 0);
    Kopierwunsch wunsch(*app);
    auto sperre = kartenjobs(*app).kopiersperre.lock_trotzdem();
    platform::ereignis("test_kopie", {{"laeuft", true}});
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return json{{"ms", ms}};
}

// Sends an event from a thread of its own after a while, as a card job would.
Antwort test_ereignis(const json& args) {
    std::this_thread::sleep_for(std::chrono::milliseconds(args.value("ms", 0)));
    platform::ereignis(args.value("name", std::string()), args.value("payload", json()));
    return nullptr;
}

// Where the real card jobs are held for the window's tests: "kopie" in the
// copy, before its writers write a chunk; "beweis" after the copy, before
// the proof; "uebergabe" in the hand-overs after the final report, once
// the tile says they have come some way.
// Each place holds every job that reaches it until it is let go (at most a
// minute, or the time the test gives: a test without the window to let it
// go); the page hears `test_gehalten` {wo} when the first job is held.
struct Halt {
    std::mutex m;
    std::condition_variable cv;
    std::set<std::string> halten, gemeldet;
    std::chrono::milliseconds hoechstens{std::chrono::minutes(1)};
};
Halt& halt() {
    static auto* h = new Halt;
    return *h;
}

void halten_bei(const std::string& wo) {
    auto& h = halt();
    std::unique_lock l(h.m);
    if (!h.halten.contains(wo)) return;
    if (h.gemeldet.insert(wo).second) platform::ereignis("test_gehalten", {{"wo", wo}});
    h.cv.wait_for(l, h.hoechstens, [&] { return !h.halten.contains(wo); });
}

Antwort test_halten(const json& args) {
    auto app = registrierte_app();
    if (!app) return std::unexpected(std::string("zib has not started yet"));
    const auto wo = args.value("wo", std::vector<std::string>{});
    {
        auto& h = halt();
        std::lock_guard l(h.m);
        for (const auto& w : wo) {
            if (w != "kopie" && w != "beweis" && w != "uebergabe") return std::unexpected("Unknown place " + w);
            h.halten.insert(w);
            h.gemeldet.erase(w);
        }
        h.hoechstens = std::chrono::milliseconds(args.value("hoechstens_ms", 60000));
    }
    KartenjobOptionen o;
    o.haken.im_writer = [] { halten_bei("kopie"); };
    o.vor_dem_beweis = [] { halten_bei("beweis"); };
    o.in_der_uebergabe = [] { halten_bei("uebergabe"); };
    *kartenjobs(*app).testhaken.lock() = std::move(o);
    return nullptr;
}

Antwort test_weiter(const json& args) {
    auto& h = halt();
    {
        std::lock_guard l(h.m);
        h.halten.erase(args.value("wo", std::string()));
    }
    h.cv.notify_all();
    return nullptr;
}
#endif

void shell_aufruf(const json& id, const std::string& name, const json& args) {
    auto antwort = [id](Antwort a) { antworten(id, a); };
    if (name == "shell:oeffnen") return dialog_oeffnen(fenster, args, antwort);
    if (name == "shell:speichern") return dialog_speichern(fenster, args, antwort);
    if (name == "shell:fragen") return dialog_fragen(fenster, args, antwort);
    if (name == "shell:ziehen") {
        fenster_ziehen();
        return antworten(id, nullptr);
    }
    if (name == "shell:bereit") {
        seite_hoert_zu();
        return antworten(id, nullptr);
    }
    if (name == "shell:neu_laden") {
        // Held before the old page goes, so nothing is sent into the gap.
        seite_haelt_an();
        webkit_web_view_reload(ansicht);
        return;
    }
#ifdef ZIB_AUTOMATION
    if (mit_testzugang && name == "shell:test_kopie")
        return im_hintergrund(id, [args] { return test_kopie(args); });
    if (mit_testzugang && name == "shell:test_ereignis")
        return im_hintergrund(id, [args] { return test_ereignis(args); });
    if (mit_testzugang && name == "shell:test_halten") return antworten(id, sicher([&] { return test_halten(args); }));
    if (mit_testzugang && name == "shell:test_weiter") return antworten(id, sicher([&] { return test_weiter(args); }));
#endif
    antworten(id, std::unexpected("Unknown command " + name));
}

// ---- Messages from the page -------------------------------------------------

void nachricht(WebKitUserContentManager*, WebKitJavascriptResult* ergebnis, gpointer) {
    // Only the embedded page may call; anything else that managed to load
    // is not answered at all.
    if (!ansicht || !eigene_seite(webkit_web_view_get_uri(ansicht))) return;
    JSCValue* wert = webkit_javascript_result_get_js_value(ergebnis);
    if (!jsc_value_is_string(wert)) return;
    char* text = jsc_value_to_string(wert);
    auto gelesen = json_strikt::als_json(text);
    g_free(text);
    if (!gelesen || !gelesen->is_object()) return;
    json& m = *gelesen;
    auto id = m.find("id");
    auto cmd = m.find("cmd");
    if (id == m.end() || !(id->is_number() || id->is_string())) return;
    if (cmd == m.end() || !cmd->is_string()) return antworten(*id, std::unexpected(std::string("No command given")));
    const std::string name = cmd->get<std::string>();
    json args = json::object();
    if (auto a = m.find("args"); a != m.end() && !a->is_null()) args = *a;

    if (name.starts_with("shell:")) {
        if (!args.is_object())
            return antworten(*id, std::unexpected(std::string("The command's arguments must be an object")));
        return shell_aufruf(*id, name, args);
    }
    const Befehl* b = finden(name);
    if (b && b->lauf == Lauf::aufgabe) return im_hintergrund(*id, [name, args] { return befehl(name, args); });
    antworten(*id, befehl(name, args));
}

void ansicht_weg(GtkWidget*, gpointer) {
    ansicht = nullptr;
    platform::ereignis_senke_setzen({});
}

}  // namespace

bool eigene_seite(const char* uri) { return uri && std::string_view(uri).starts_with("zib://app/"); }

void bruecke_einrichten(WebKitWebView* view, GtkWindow* f, bool testzugang) {
    ansicht = view;
    fenster = f;
#ifdef ZIB_AUTOMATION
    mit_testzugang = testzugang;
#else
    (void)testzugang;
#endif
    g_signal_connect(view, "destroy", G_CALLBACK(ansicht_weg), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(laden_geaendert), nullptr);
    WebKitUserContentManager* inhalt = webkit_web_view_get_user_content_manager(view);
    g_signal_connect(inhalt, "script-message-received::zib", G_CALLBACK(nachricht), nullptr);
    webkit_user_content_manager_register_script_message_handler(inhalt, "zib");
    platform::ereignis_senke_setzen(ereignis_einreihen);
}

}  // namespace zib::shell::gtk
