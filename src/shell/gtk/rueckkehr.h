#pragma once
// The return from the Frame.io sign-in: the browser opens an address of the
// program's own URL scheme, the desktop hands it to the running program.
#include <glib.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace zib::shell::gtk {

// The first address that belongs to the sign-in (its text, as written back
// by the URL parser, starts with "<schema>:"), or nothing. One address that is
// not a valid absolute URL discards them all.
inline std::optional<std::string> anmelde_rueckkehr(const std::vector<std::string>& urls,
                                                    std::string_view schema) {
    std::vector<std::string> texte;
    for (const auto& u : urls) {
        GUri* uri = g_uri_parse(u.c_str(), G_URI_FLAGS_ENCODED, nullptr);
        if (!uri) return std::nullopt;
        char* text = g_uri_to_string(uri);
        texte.emplace_back(text);
        g_free(text);
        g_uri_unref(uri);
    }
    const std::string praefix = std::string(schema) + ":";
    for (auto& t : texte)
        if (t.starts_with(praefix)) return std::move(t);
    return std::nullopt;
}

// Hands the sign-in its address and brings the window to the front.
void rueckkehr_behandeln(const std::vector<std::string>& urls, GtkWindow* fenster);

}  // namespace zib::shell::gtk
