#pragma once
// The page's commands around the cards: answering a card's questions,
// naming cameras, adding folders and starting a card again.
#include <memory>

#include <nlohmann/json.hpp>

#include "shell/argumente.h"

namespace zib {

struct App;

// `volume` (text), `nurNeue` (flag): the choice for a saved card with new
// files. Answers null.
Antwort fortsetzung_waehlen(const std::shared_ptr<App>& app, const nlohmann::json& args);
// `volume` (text): lets go of a card that waits for an answer. Answers null.
Antwort cancel_assign(const std::shared_ptr<App>& app, const nlohmann::json& args);

// {"pfade": [text, ...]}
Antwort ordner_sichern(const std::shared_ptr<App>& app, const nlohmann::json& args);
// {"fingerprint": text}
Antwort wiederholen(const std::shared_ptr<App>& app, const nlohmann::json& args);

// No arguments; the list of devices with a name.
Antwort list_cameras(const std::shared_ptr<App>& app, const nlohmann::json& args);
// `key` (text), `name` (text or null): a blank or missing name forgets the
// device. Answers null.
Antwort update_camera(const std::shared_ptr<App>& app, const nlohmann::json& args);
// `key`, `name`, `volume` (texts): names the device and starts the card of
// `volume` again when it is claimed and waits for that name. Answers null.
Antwort assign_operator(const std::shared_ptr<App>& app, const nlohmann::json& args);

}  // namespace zib
