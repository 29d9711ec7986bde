#pragma once
// The two ways out to the person at the computer: named events for the page
// and desktop notifications. The window installs the event sink when it
// exists; tests install recorders. Neither ever blocks its caller.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zib::platform {

using EreignisSenke = std::function<void(const std::string& name, const nlohmann::json& payload)>;
using MitteilungsSenke = std::function<void(const std::string& titel, const std::string& text)>;

// An empty sink drops events (before the window exists).
void ereignis_senke_setzen(EreignisSenke senke);
// An empty sink restores the desktop's notifications.
void mitteilung_senke_setzen(MitteilungsSenke senke);

// Delivery failures are swallowed: the caller is never told.
void ereignis(const std::string& name, const nlohmann::json& payload);
void mitteilung(const std::string& titel, const std::string& text);
// The same for a caller that must tell the user when the notification could
// not be shown: the notification service's complaint, or nothing.
std::optional<std::string> mitteilung_zeigen(const std::string& titel, const std::string& text);

}  // namespace zib::platform
