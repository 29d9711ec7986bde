/*
 * Passes events and notices to the sinks the program has set. An event without a sink is dropped;
 * a notice without one goes to the desktop through libnotify, and `mitteilung_zeigen` returns the
 * reason if it could not be shown. One mutex guards both sinks, and each call works on its own
 * copy.
 */
#include "platform/ausgang.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <mutex>

namespace zib::platform {

namespace {

std::mutex m;
EreignisSenke ereignis_senke;
MitteilungsSenke mitteilung_senke;

constexpr const char* kein_dienst = "The desktop's notification service is not available";
constexpr const char* keiner_laeuft = "No notification service is running on this desktop";

// D-Bus says "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The
// name … was not provided by any .service files"; people read the sentence
// below instead. Other complaints keep their own words, without the bus's
// error name in front.
std::string in_worten(GError* f) {
    if (g_error_matches(f, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(f, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
        g_error_matches(f, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND))
        return keiner_laeuft;
    if (g_dbus_error_is_remote_error(f)) g_dbus_error_strip_remote_error(f);
    return f->message && *f->message ? std::string(f->message) : std::string(kein_dienst);
}

std::optional<std::string> desktop(const std::string& titel, const std::string& text) {
    static std::once_flag init;
    static bool bereit = false;
    // Set up on first use and only once: a failed start is remembered, and later calls return the
    // reason without another try.
    std::call_once(init, [] { bereit = notify_init("zib"); });
    if (!bereit) return kein_dienst;
    NotifyNotification* n = notify_notification_new(titel.c_str(), text.c_str(), nullptr);
    if (!n) return kein_dienst;
    GError* fehler = nullptr;
    std::optional<std::string> grund;
    // A failure may come without an error object, so the general reason is set first and replaced
    // when there is one.
    if (!notify_notification_show(n, &fehler)) grund = kein_dienst;
    if (fehler) {
        grund = in_worten(fehler);
        g_error_free(fehler);
    }
    g_object_unref(G_OBJECT(n));
    return grund;
}

}  // namespace

void ereignis_senke_setzen(EreignisSenke senke) {
    std::lock_guard l(m);
    ereignis_senke = std::move(senke);
}

void mitteilung_senke_setzen(MitteilungsSenke senke) {
    std::lock_guard l(m);
    mitteilung_senke = std::move(senke);
}

void ereignis(const std::string& name, const nlohmann::json& payload) {
    EreignisSenke s;
    {
        // Copied under the lock and called after its release: a sink that sends another event
        // would otherwise lock this non-recursive mutex twice.
        std::lock_guard l(m);
        s = ereignis_senke;
    }
    if (!s) return;
    // Events are sent from loops such as the volume watcher's, which an escaping exception would
    // end.
    try {
        s(name, payload);
    } catch (...) {
    }
}

void mitteilung(const std::string& titel, const std::string& text) { (void)mitteilung_zeigen(titel, text); }

std::optional<std::string> mitteilung_zeigen(const std::string& titel, const std::string& text) {
    MitteilungsSenke s;
    {
        std::lock_guard l(m);
        s = mitteilung_senke;
    }
    try {
        if (!s) return desktop(titel, text);
        s(titel, text);
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return kein_dienst;
    }
}

}  // namespace zib::platform
