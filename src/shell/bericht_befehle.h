#pragma once
// The page's report commands: the card log exported as XLSX or CSV, saved
// as PDF, opened in the browser, and paths or web addresses handed to the
// desktop.
#include <memory>

#include <nlohmann/json.hpp>

#include "reports/pdf.h"
#include "shell/befehle.h"

namespace zib::shell {

// {kind, target}: "csv" or "xlsx" to the chosen file.
Antwort export_befehl(const std::shared_ptr<App>& app, const nlohmann::json& args);
// {target}: the PDF, then the file shown in its folder. Runs on the worker
// pool, as printing waits for the window.
Antwort pdf_bericht(const std::shared_ptr<App>& app, const nlohmann::json& args);
// "Card log.html" in the data folder, opened in the browser.
Antwort open_report(const std::shared_ptr<App>& app, const nlohmann::json& args);
// {path}: a full path or a web address, opened by the desktop. Needs no App.
Antwort reveal(const std::shared_ptr<App>& app, const nlohmann::json& args);

// The window installs its printer when it exists; without one `pdf_bericht`
// answers that it needs the window, and the page opens the report in the
// browser instead.
void pdf_drucker_setzen(pdf::Drucker drucker);

}  // namespace zib::shell
