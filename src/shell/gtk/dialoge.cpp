/*
 * Shows the desktop's file choosers and message boxes and answers through a `Fertig` callback
 * instead of a return value, so the main loop keeps running while a dialog is open. Opening and
 * saving share `datei_dialog`, which puts what the answer needs into a heap `Laufend` and hands it
 * to the "response" signal. `datei_antwort` takes it back, reads the choice and reports it, or
 * passes the callback on to a second dialog when an added extension hits an existing file. A file
 * dialog answers with a path, a list of paths or null; a question answers with true or false.
 */
#include "shell/gtk/dialoge.h"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/datei.h"
#include "platform/errors.h"
#include "shell/speicherort.h"
#include "state/app.h"

namespace zib::shell::gtk {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A missing key and a value of another type both read as empty, so callers need only one test for
// "not given".
std::string text(const json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON `true` counts; 1 or "true" as a string reads as false.
bool ja(const json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_boolean() && it->get<bool>();
}

// Extensions match in either case: "MOV" as well as "mov".
std::string muster(const std::string& endung) {
    if (endung == "*") return "*";
    // Each ASCII letter becomes a set of both its cases: "mp4" gives "*.[mM][pP]4".
    std::string m = "*.";
    for (unsigned char c : endung) {
        if (g_ascii_isalpha(c)) {
            m += '[';
            m += static_cast<char>(g_ascii_tolower(c));
            m += static_cast<char>(g_ascii_toupper(c));
            m += ']';
        } else if (c == '[' || c == ']' || c == '*' || c == '?' || c == '\\') {
            // Glob characters in an extension are escaped, so they match themselves rather than
            // widen the pattern.
            m += '\\';
            m += static_cast<char>(c);
        } else {
            m += static_cast<char>(c);
        }
    }
    return m;
}

// Each filter of the dialog with the extensions it stands for.
using Filterliste = std::vector<std::pair<GtkFileFilter*, std::vector<std::string>>>;

// The returned pointers are borrowed: the chooser owns the filters, and the list serves only to
// find the extensions of the one chosen. An entry that is no object is skipped.
Filterliste filter_setzen(GtkFileChooser* w, const json& o) {
    Filterliste liste;
    auto it = o.find("filters");
    if (it == o.end() || !it->is_array()) return liste;
    for (const auto& f : *it) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, text(f, "name").c_str());
        std::vector<std::string> endungen;
        if (auto e = f.find("extensions"); e != f.end() && e->is_array())
            for (const auto& endung : *e)
                if (endung.is_string()) {
                    // The order is kept because `mit_endung` adds the first extension of the list.
                    endungen.push_back(endung.get<std::string>());
                    gtk_file_filter_add_pattern(filter, muster(endungen.back()).c_str());
                }
        gtk_file_chooser_add_filter(w, filter);  // takes the floating reference
        liste.emplace_back(filter, std::move(endungen));
    }
    return liste;
}

bool endet_mit(const std::string& name, const std::string& endung) {
    // At least one character must stand before the dot: "a.mov" ends with "mov", while ".mov"
    // alone is a name still without an extension.
    if (endung.empty() || endung == "*" || name.size() <= endung.size() + 1) return false;
    const std::size_t ab = name.size() - endung.size();
    return name[ab - 1] == '.' && g_ascii_strcasecmp(name.c_str() + ab, endung.c_str()) == 0;
}

}  // namespace

// Adds the first extension unless the name already ends with one from the list. With {"mov",
// "mp4"}, "clip" becomes "clip.mov", "clip.MP4" stays, and "clip.v2" becomes "clip.v2.mov". An
// empty list, or one led by "*" or an empty entry, changes nothing.
std::string mit_endung(const std::string& pfad, const std::vector<std::string>& endungen) {
    if (endungen.empty() || endungen.front().empty() || endungen.front() == "*") return pfad;
    const std::string name = fs::path(pfad).filename().string();
    if (name.empty()) return pfad;
    for (const auto& e : endungen)
        if (endet_mit(name, e)) return pfad;
    return pfad + "." + endungen.front();
}

namespace {

// A file saved under a bare name would land in the folder zib runs in: the
// dialog starts where a person expects that kind of file instead.
void startordner_setzen(GtkFileChooser* w, const std::string& art) {
    // Without a registered app, or with no folder found, the chooser keeps its own starting place.
    auto app = registrierte_app();
    if (!app) return;
    const fs::path ordner = startordner(startorte(*app, art));
    if (!ordner.empty()) gtk_file_chooser_set_current_folder(w, ordner.c_str());
}

void vorgabe_setzen(GtkFileChooser* w, const json& o, bool speichern) {
    const std::string vorgabe = text(o, "defaultPath");
    const fs::path p(vorgabe);
    // The start folder for the kind is set first, and only when the default names no existing
    // folder by itself; a relative path does not count as naming one. What follows may still
    // replace it.
    if (speichern && !platform::ist_ordner(p) && !(p.is_absolute() && platform::ist_ordner(p.parent_path())))
        startordner_setzen(w, text(o, "kind"));
    if (vorgabe.empty()) return;
    if (platform::ist_ordner(p)) {
        gtk_file_chooser_set_current_folder(w, p.c_str());
        return;
    }
    if (platform::ist_ordner(p.parent_path())) gtk_file_chooser_set_current_folder(w, p.parent_path().c_str());
    if (speichern) {
        // A file to be saved need not exist yet, so its name is only suggested; when opening, a
        // file is preselected only if it is there.
        if (p.has_filename()) gtk_file_chooser_set_current_name(w, p.filename().c_str());
    } else {
        std::error_code ec;
        if (fs::exists(p, ec)) gtk_file_chooser_set_filename(w, p.c_str());
    }
}

// Created by `datei_dialog` and freed by `datei_antwort`. The window and the filters in it are
// borrowed.
struct Laufend {
    Fertig fertig;
    bool mehrere = false;
    bool speichern = false;
    GtkWindow* eltern = nullptr;
    Filterliste filter;
    std::string art;  // the save dialog's kind of file
};

// An exception must not travel through GTK's C code, which calls the response handlers, so it
// stops here.
void melden(const Fertig& fertig, json wert) {
    try {
        fertig(std::move(wert));
    } catch (...) {
    }
}

void ersetzen_antwort(GtkDialog* d, gint antwort, gpointer daten) {
    using Warten = std::pair<Fertig, std::string>;
    std::unique_ptr<Warten> f(static_cast<Warten*>(daten));
    gtk_widget_destroy(GTK_WIDGET(d));
    // Anything but "Replace", such as Escape or closing the window, answers null like a cancelled
    // file dialog.
    melden(f->first, antwort == GTK_RESPONSE_ACCEPT ? json(platform::lossy_utf8(f->second)) : json(nullptr));
}

// The dialog confirmed replacing the name as typed, not the one with the
// extension added: a file of that name is asked about here.
void ersetzen_fragen(GtkWindow* eltern, const std::string& pfad, Fertig fertig) {
    const fs::path p(pfad);
    const auto flags = GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
    GtkWidget* d = gtk_message_dialog_new(eltern, flags, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                          "“%s” already exists. Replace it?",
                                          platform::lossy_utf8(p.filename().string()).c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "The file in “%s” is overwritten.",
                                             platform::lossy_utf8(p.parent_path().string()).c_str());
    gtk_window_set_title(GTK_WINDOW(d), "Replace file?");
    gtk_dialog_add_button(GTK_DIALOG(d), "Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(d), "Replace", GTK_RESPONSE_ACCEPT);
    // Enter alone then keeps the existing file.
    gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
    using Warten = std::pair<Fertig, std::string>;
    // The path waits in its original bytes; only what is shown or reported goes through
    // `lossy_utf8`.
    auto* warten = new Warten(std::move(fertig), pfad);
    g_signal_connect(d, "response", G_CALLBACK(ersetzen_antwort), warten);
    gtk_widget_show(d);
}

void datei_antwort(GtkNativeDialog* d, gint antwort, gpointer daten) {
    std::unique_ptr<Laufend> l(static_cast<Laufend*>(daten));
    json wert = nullptr;
    if (antwort == GTK_RESPONSE_ACCEPT && l->speichern) {
        // GTK saves a bare name as typed; the chosen kind's extension is
        // added, as the other desktops do.
        auto* w = GTK_FILE_CHOOSER(d);
        gchar* roh = gtk_file_chooser_get_filename(w);
        // GTK returns null when there is no local file name; that becomes an empty path and is
        // answered with null below.
        const std::string gewaehlt = roh ? roh : "";
        g_free(roh);
        GtkFileFilter* aktiv = gtk_file_chooser_get_filter(w);
        // When the chooser reports no active filter, a single one can still be taken as meant.
        // With several the kind stays open and the name is kept as typed.
        if (!aktiv && l->filter.size() == 1) aktiv = l->filter.front().first;
        std::string pfad = gewaehlt;
        for (const auto& [filter, endungen] : l->filter)
            if (filter == aktiv) pfad = mit_endung(gewaehlt, endungen);
        // The filters go with the chooser, so it is released only once the extension is settled;
        // from here on `pfad` and `l` suffice.
        g_object_unref(d);
        if (pfad.empty()) return melden(l->fertig, nullptr);
        gespeichert(l->art, fs::path(pfad));
        std::error_code ec;
        // If "clip.mov" was typed, the chooser has already asked. If "clip" was typed and became
        // "clip.mov", it has not.
        if (pfad != gewaehlt && fs::exists(fs::path(pfad), ec))
            return ersetzen_fragen(l->eltern, pfad, std::move(l->fertig));
        return melden(l->fertig, platform::lossy_utf8(pfad));
    }
    if (antwort == GTK_RESPONSE_ACCEPT) {
        GSList* namen = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
        json pfade = json::array();
        for (GSList* n = namen; n; n = n->next) pfade.push_back(platform::lossy_utf8(static_cast<char*>(n->data)));
        g_slist_free_full(namen, g_free);
        // With multiple selection even one file comes as a list; otherwise the path comes alone.
        // Cancelling leaves null in both cases.
        if (l->mehrere) wert = std::move(pfade);
        else if (!pfade.empty()) wert = pfade.front();
    }
    g_object_unref(d);
    melden(l->fertig, std::move(wert));
}

void datei_dialog(GtkWindow* eltern, const json& o, Fertig fertig, bool speichern) {
    // "directory" and "multiple" apply to opening only; a save dialog ignores them.
    const bool ordner = !speichern && ja(o, "directory");
    const std::string titel = text(o, "title");
    GtkFileChooserAction art = speichern ? GTK_FILE_CHOOSER_ACTION_SAVE
                               : ordner  ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                         : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* d =
        gtk_file_chooser_native_new(titel.empty() ? nullptr : titel.c_str(), eltern, art, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
    auto* w = GTK_FILE_CHOOSER(d);
    // The answers are file system paths, which GTK can give only for local files.
    gtk_file_chooser_set_local_only(w, TRUE);
    auto* l = new Laufend{std::move(fertig), !speichern && ja(o, "multiple"), speichern, eltern, {},
                          speichern ? text(o, "kind") : std::string()};
    gtk_file_chooser_set_select_multiple(w, l->mehrere);
    if (speichern) gtk_file_chooser_set_do_overwrite_confirmation(w, TRUE);
    l->filter = filter_setzen(w, o);
    vorgabe_setzen(w, o, speichern);
    // From here `l` belongs to the response handler, which frees it.
    g_signal_connect(d, "response", G_CALLBACK(datei_antwort), l);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
}

// Button labels are shown as given, underscores included.
std::string beschriftung(const std::string& s) {
    std::string out;
    for (char c : s) {
        // GTK reads a single underscore in a button label as the mark of a shortcut key and a
        // doubled one as the character: "a_b" is passed as "a__b".
        if (c == '_') out += '_';
        out += c;
    }
    return out;
}

// Only the OK button gives true; Cancel, Escape and a closed window all give false, so this answer
// is never null.
void frage_antwort(GtkDialog* d, gint antwort, gpointer daten) {
    std::unique_ptr<Fertig> fertig(static_cast<Fertig*>(daten));
    gtk_widget_destroy(GTK_WIDGET(d));
    try {
        (*fertig)(json(antwort == GTK_RESPONSE_OK));
    } catch (...) {
    }
}

}  // namespace

void dialog_oeffnen(GtkWindow* eltern, const json& optionen, Fertig fertig) {
    datei_dialog(eltern, optionen, std::move(fertig), false);
}

void dialog_speichern(GtkWindow* eltern, const json& optionen, Fertig fertig) {
    datei_dialog(eltern, optionen, std::move(fertig), true);
}

void dialog_fragen(GtkWindow* eltern, const json& o, Fertig fertig) {
    const std::string nachricht = text(o, "message");
    const std::string titel = text(o, "title");
    const std::string art = text(o, "kind");
    std::string ok = text(o, "okLabel");
    std::string abbrechen = text(o, "cancelLabel");
    if (ok.empty()) ok = "OK";
    if (abbrechen.empty()) abbrechen = "Cancel";

    // A missing or unknown kind is shown as plain information.
    GtkMessageType typ = art == "warning" ? GTK_MESSAGE_WARNING
                         : art == "error" ? GTK_MESSAGE_ERROR
                                          : GTK_MESSAGE_INFO;
    // As on the other desktops: the title in bold, the message below it.
    const auto flags = GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
    // The text goes in as an argument, not as the format, so a percent sign in it is shown as it
    // is. Without a title the message moves up into its place, and the second text is left out.
    GtkWidget* d = gtk_message_dialog_new(eltern, flags, typ, GTK_BUTTONS_NONE, "%s",
                                          titel.empty() ? nachricht.c_str() : titel.c_str());
    if (!titel.empty() && !nachricht.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", nachricht.c_str());
    gtk_window_set_title(GTK_WINDOW(d), titel.empty() ? "zib" : titel.c_str());
    gtk_dialog_add_button(GTK_DIALOG(d), beschriftung(abbrechen).c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(d), beschriftung(ok).c_str(), GTK_RESPONSE_OK);
    // The callback needs a heap copy because this function returns before the user answers;
    // `frage_antwort` frees it.
    g_signal_connect(d, "response", G_CALLBACK(frage_antwort), new Fertig(std::move(fertig)));
    gtk_widget_show(d);
}

}  // namespace zib::shell::gtk
