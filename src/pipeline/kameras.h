#pragma once
// The page's camera list: the known devices with their names, renaming and
// forgetting a device, and naming a new one whose card waits for it.
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pipeline/registry.h"
#include "state/app.h"
#include "state/argumente.h"

namespace zib {

// One known device as the page sees it.
struct CameraDto {
    std::string key;
    std::string label;      // the last label seen, else the key
    std::string operator_;  // key "operator"

    bool operator==(const CameraDto&) const = default;
};

nlohmann::json to_json(const CameraDto& kamera);

// Every device with a name, by name and then label, each in byte order.
std::vector<CameraDto> kameras(const detect::Registry& registry);

// Commands.
// No arguments; the list of devices with a name.
Antwort list_cameras(const std::shared_ptr<App>& app, const nlohmann::json& args);
// `key` (text), `name` (text or null): a blank or missing name forgets the
// device. Answers null.
Antwort update_camera(const std::shared_ptr<App>& app, const nlohmann::json& args);
// `key`, `name`, `volume` (texts): names the device and starts the card of
// `volume` again when it is claimed and waits for that name. Answers null.
Antwort assign_operator(const std::shared_ptr<App>& app, const nlohmann::json& args);

}  // namespace zib
