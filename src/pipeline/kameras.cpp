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

Antwort list_cameras(const std::shared_ptr<App>& app, const json& args) {
    if (auto ok = keine_argumente(args); !ok) return std::unexpected(ok.error());
    std::vector<CameraDto> liste = kameras(*app->registry.lock());
    json out = json::array();
    for (const auto& k : liste) out.push_back(to_json(k));
    return out;
}

Antwort update_camera(const std::shared_ptr<App>& app, const json& args) {
    static constexpr json_strikt::Feld felder[] = {{"key", true}, {"name", false}};
    std::string key;
    std::optional<std::string> name;
    auto ok = argumente_lesen(args, felder, [&](const auto&, const auto& w) {
        key = json_strikt::text(*w[0]);
        if (w[1] && !w[1]->is_null()) name = json_strikt::text(*w[1]);
    });
    if (!ok) return std::unexpected(ok.error());

    const std::string neu = name ? std::string(ordner::trim(*name)) : std::string();
    {
        auto reg = app->registry.lock();
        if (neu.empty()) reg->operators.erase(key);
        else reg->operators[key] = neu;
    }
    app->save_registry();
    return nullptr;
}

Antwort assign_operator(const std::shared_ptr<App>& app, const json& args) {
    static constexpr json_strikt::Feld felder[] = {{"key", true}, {"name", true}, {"volume", true}};
    std::string key, name;
    fs::path volume;
    auto ok = argumente_lesen(args, felder, [&](const auto&, const auto& w) {
        key = json_strikt::text(*w[0]);
        name = json_strikt::text(*w[1]);
        volume = json_strikt::text(*w[2]);
    });
    if (!ok) return std::unexpected(ok.error());

    const std::string neu(ordner::trim(name));
    if (neu.empty()) return std::unexpected(std::string("Please enter a name"));
    app->registry.lock()->operators[key] = neu;
    app->save_registry();

    // Only a claimed card that waits for a name goes again, and only once:
    // a doubled answer or a card that moved on must not start a second job
    // for the same source.
    if (!app->belegt.lock()->contains(volume)) return nullptr;
    if (!frage_beantworten(volume, Frage::name)) return nullptr;
    kartenthread_starten(app, volume);
    return nullptr;
}

}  // namespace zib
