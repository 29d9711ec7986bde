/*
 * Forwards the page's feedback to the feedback service together with the program version, and
 * turns a failure into the command's error.
 */
#include "shell/feedback_befehle.h"

#include "services/feedback.h"

namespace zib::shell {

Antwort feedback_info(const std::shared_ptr<App>&, const nlohmann::json&) { return feedback::info(ZIB_VERSION); }

Antwort feedback_senden(const std::shared_ptr<App>& app, const nlohmann::json& args) {
    // The table has checked that all three are texts before this runs.
    feedback::Nachricht n{args.at("art").get<std::string>(), args.at("text").get<std::string>(),
                          args.at("email").get<std::string>()};
    if (auto r = feedback::senden(app->dienste, n, ZIB_VERSION); !r) return std::unexpected(r.error());
    return nullptr;
}

}  // namespace zib::shell
