#pragma once
// Saving the settings from the page's drawer, and the sample notification
// shown when notifications are switched on.
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/befehle.h"
#include "state/app.h"
#include "state/config.h"

namespace zib::shell {

inline constexpr std::string_view test_titel = "Notifications are on";
inline constexpr std::string_view test_text = "zib will let you know when cards are verified or need attention.";

// Command `set_config` {cfg}: the switches always take effect, the open
// project's destinations only while a project is open (and only when they
// validate); the project name, the saved projects, the remembered drives and
// the companion switch are never the page's to change. Does not confirm.
Antwort set_config(const std::shared_ptr<App>& app, const nlohmann::json& args);
Antwort set_config(const std::shared_ptr<App>& app, const nlohmann::json& args,
                   const config::Laufwerke& laufwerke);

// Command `mitteilung_test`: the sample notification, whatever the
// settings say; the notification service's complaint when it cannot show it.
Antwort mitteilung_test(const std::shared_ptr<App>& app, const nlohmann::json& args);

}  // namespace zib::shell
