#include "shell/bericht_befehle.h"

#include <mutex>
#include <string>
#include <utility>

#include "platform/errors.h"
#include "reports/bericht.h"
#include "reports/export.h"
#include "reports/oeffnen.h"
#include "state/app.h"
#include "state/json_strikt.h"

namespace zib::shell {

namespace {

std::string text_von(const nlohmann::json& args, const char* key) {
    return json_strikt::text(json_strikt::Wert(args.at(key)));
}

Antwort antwort(const std::expected<void, std::string>& r) {
    if (!r) return std::unexpected(r.error());
    return nullptr;
}

std::mutex drucker_m;
pdf::Drucker drucker_jetzt;

pdf::Drucker drucker() {
    std::lock_guard l(drucker_m);
    return drucker_jetzt;
}

}  // namespace

Antwort export_befehl(const std::shared_ptr<App>& app, const nlohmann::json& args) {
    return antwort(export_::exportieren(*app, text_von(args, "kind"), text_von(args, "target")));
}

Antwort pdf_bericht(const std::shared_ptr<App>& app, const nlohmann::json& args) {
    return antwort(pdf::bericht_drucken(*app, text_von(args, "target"), drucker()));
}

// Null when the browser opened the card log. Without a program for web
// pages: {"geoeffnet": false, "pfad", "meldung"}, the file's path so the page
// can offer to show it in its folder, and the sentence saying what happened.
Antwort open_report(const std::shared_ptr<App>& app, const nlohmann::json&) {
    auto r = zib::open_report(*app);
    if (!r) return std::unexpected(r.error());
    if (!*r) return nullptr;
    return nlohmann::json{{"geoeffnet", false},
                          {"pfad", platform::lossy_utf8((*r)->pfad.string())},
                          {"meldung", (*r)->meldung}};
}

Antwort reveal(const std::shared_ptr<App>&, const nlohmann::json& args) {
    return antwort(open_path(text_von(args, "path")));
}

void pdf_drucker_setzen(pdf::Drucker d) {
    std::lock_guard l(drucker_m);
    drucker_jetzt = std::move(d);
}

}  // namespace zib::shell
