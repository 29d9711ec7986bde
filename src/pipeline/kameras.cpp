#include "pipeline/kameras.h"

#include <algorithm>
#include <optional>

#include "offload/ordner.h"
#include "pipeline/process.h"

namespace zib {

namespace fs = std::filesystem;
using nlohmann::json;

json to_json(const CameraDto& k) {
    return json{{"key", k.key}, {"label", k.label}, {"operator", k.operator_}};
}

std::vector<CameraDto> kameras(const detect::Registry& registry) {
    std::vector<CameraDto> out;
    out.reserve(registry.operators.size());
    for (const auto& [key, name] : registry.operators) {
        auto l = registry.labels.find(key);
        out.push_back({key, l == registry.labels.end() ? key : l->second, name});
    }
    // std::string compares as unsigned bytes.
    std::stable_sort(out.begin(), out.end(), [](const CameraDto& a, const CameraDto& b) {
        if (a.operator_ != b.operator_) return a.operator_ < b.operator_;
        return a.label < b.label;
    });
    return out;
}

void kamera_benennen(App& app, const std::string& key, const std::optional<std::string>& name) {
    // A name that leaves nothing to file cards under forgets the device, as
    // a blank one does.
    const std::string neu = name ? ordner::bedienername(*name) : std::string();
    {
        auto reg = app.registry.lock();
        if (neu.empty()) reg->operators.erase(key);
        else reg->operators[key] = neu;
    }
    app.save_registry();
}

std::expected<void, std::string> bediener_zuweisen(const std::shared_ptr<App>& app, const std::string& key,
                                                   const std::string& name, const fs::path& volume) {
    const std::string neu = ordner::bedienername(name);
    if (neu.empty()) return std::unexpected(std::string("Please enter a name"));
    app->registry.lock()->operators[key] = neu;
    app->save_registry();

    // Only a claimed card that waits for a name goes again, and only once:
    // a doubled answer or a card that moved on must not start a second job
    // for the same source.
    if (!app->belegt.lock()->contains(volume)) return {};
    if (!frage_beantworten(*app, volume, Frage::name)) return {};
    kartenthread_starten(app, volume);
    return {};
}

}  // namespace zib
