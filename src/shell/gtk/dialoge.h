#pragma once
// The desktop's own dialogs for the page: open, save and a message box with
// the page's button labels. Each answers once, later, on the main thread.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/befehle.h"

namespace zib::shell::gtk {

using Fertig = std::function<void(Antwort)>;

// {directory, multiple, title, filters: [{name, extensions}], defaultPath}:
// a path, a list of paths with `multiple`, or null when cancelled.
void dialog_oeffnen(GtkWindow* eltern, const nlohmann::json& optionen, Fertig fertig);

// {title, filters, defaultPath, kind}: a path or null. Replacing a file is
// confirmed. A `defaultPath` that is a bare name starts in the folder last
// chosen for the same `kind` ("pdf", "xlsx", "csv"), else in the open
// production's folder on the main drive, the documents or the home folder.
void dialog_speichern(GtkWindow* eltern, const nlohmann::json& optionen, Fertig fertig);

// A saved file's path with the first of the chosen filter's extensions
// added, unless its name already ends in one of them (in either case).
std::string mit_endung(const std::string& pfad, const std::vector<std::string>& endungen);

// {message, title, kind, okLabel, cancelLabel}: true for the OK button.
void dialog_fragen(GtkWindow* eltern, const nlohmann::json& optionen, Fertig fertig);

}  // namespace zib::shell::gtk
