/*
 * Turns paths into file URIs and passes them, or a web address as given, to GLib's launcher for
 * the default program. Showing a file in its folder first asks the file manager over D-Bus and
 * falls back to opening the parent folder. Failures inside GLib arrive as a GError, which is
 * either turned into a string for the caller or dropped where a fallback exists. No state is kept
 * between calls.
 */
#include "platform/oeffnen.h"

#include <gio/gio.h>

#include <memory>

namespace zib::platform {

namespace {

struct GFrei {
    void operator()(gchar* p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFrei>;

// Takes over `fehler` and frees it, so the caller must not touch its pointer afterwards. The
// message is copied first because it dies with the error; a null error yields `sonst`.
std::string text_von(GError* fehler, const char* sonst) {
    std::string t = fehler && fehler->message ? fehler->message : sonst;
    g_clear_error(&fehler);
    return t;
}

// A file URI of the path's bytes: every byte outside the unreserved set,
// a name that is not UTF-8 included, is percent-encoded.
std::expected<GText, std::string> datei_uri(const std::filesystem::path& pfad) {
    GError* fehler = nullptr;
    GText uri(g_filename_to_uri(pfad.c_str(), nullptr, &fehler));
    if (!uri) return std::unexpected(text_von(fehler, "not an absolute path"));
    return uri;
}

std::expected<void, std::string> starten(const char* uri) {
    GError* fehler = nullptr;
    if (g_app_info_launch_default_for_uri(uri, nullptr, &fehler)) return {};
    return std::unexpected(text_von(fehler, "no program is set up to open it"));
}

// True when a file manager took the request.
bool file_manager_zeigt(const char* uri, std::chrono::milliseconds frist) {
    GError* fehler = nullptr;
    GText adresse(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &fehler));
    if (!adresse) {
        g_clear_error(&fehler);
        return false;
    }
    // A connection of our own: the shared one would end the whole program
    // if the bus went away.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        adresse.get(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &fehler);
    if (!bus) {
        g_clear_error(&fehler);
        return false;
    }
    // The array must end in null: `^as` in the format below finds its length that way.
    const gchar* uris[] = {uri, nullptr};
    // The call takes over the floating variant, so nothing here frees it. The default `frist` of
    // five seconds arrives as 5000, since GDBus counts in milliseconds.
    GVariant* antwort = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
        static_cast<gint>(frist.count()), nullptr, &fehler);
    g_clear_error(&fehler);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    // Only the arrival of a reply counts, its content is not read; null means an error or a
    // time-out.
    if (!antwort) return false;
    g_variant_unref(antwort);
    return true;
}

}  // namespace

std::expected<void, std::string> pfad_oeffnen(const std::filesystem::path& pfad) {
    auto uri = datei_uri(pfad);
    if (!uri) return std::unexpected(uri.error());
    return starten(uri->get());
}

std::expected<void, std::string> adresse_oeffnen(const std::string& adresse) { return starten(adresse.c_str()); }

void im_ordner_zeigen(const std::filesystem::path& datei, std::chrono::milliseconds frist) {
    auto uri = datei_uri(datei);
    if (!uri) return;
    if (file_manager_zeigt(uri->get(), frist)) return;
    (void)pfad_oeffnen(datei.parent_path());
}

std::filesystem::path dokumente_ordner() {
    const gchar* d = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    // GLib keeps ownership of the string, so it is copied into the path and not freed.
    return d ? std::filesystem::path(d) : std::filesystem::path();
}

std::filesystem::path heimordner() {
    const gchar* h = g_get_home_dir();
    return h ? std::filesystem::path(h) : std::filesystem::path();
}

}  // namespace zib::platform
