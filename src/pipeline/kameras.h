#pragma once
// The page's camera list: the known devices with their names, renaming and
// forgetting a device, and naming a new one whose card waits for it.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/app.h"
#include "state/registry.h"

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

// Names a device (as ordner::bedienername makes the name); a missing name,
// or one that leaves nothing, forgets it. Saves the registry.
void kamera_benennen(App& app, const std::string& key, const std::optional<std::string>& name);
// Names a new device (a name that leaves nothing is refused) and starts the
// card of `volume` again when it is claimed and waits for that name.
std::expected<void, std::string> bediener_zuweisen(const std::shared_ptr<App>& app, const std::string& key,
                                                   const std::string& name, const std::filesystem::path& volume);

}  // namespace zib
