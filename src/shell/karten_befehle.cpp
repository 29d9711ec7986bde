/*
 * Turns the page's JSON arguments into typed values and passes them to the pipeline functions that
 * do the work. Arguments are read first, and a reading error is returned before the App is used.
 * The order of fields in `felder` is the index order in `w`, so the two must be changed together.
 * A pipeline function that can refuse has its outcome passed through antwort; the list of cameras
 * is the one answer that carries data.
 */
#include "shell/karten_befehle.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/hinzufuegen.h"
#include "pipeline/kameras.h"
#include "pipeline/process.h"

namespace zib {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A typed function's outcome as the page's answer: null, or the sentence.
Antwort antwort(const std::expected<void, std::string>& r) {
    if (!r) return std::unexpected(r.error());
    // nullptr becomes JSON null, the page's sign for success without data.
    return nullptr;
}

}  // namespace

Antwort fortsetzung_waehlen(const std::shared_ptr<App>& app, const json& args) {
    static constexpr json_strikt::Feld felder[] = {{"volume", true}, {"nurNeue", true}};
    fs::path volume;
    bool nur_neue = false;
    // The lambda fills the locals above by reference. After a failed read they may be unset or
    // half set, so `r` is checked before they are used.
    auto r = argumente_lesen(args, felder, [&](const auto&, const auto& w) {
        volume = json_strikt::text(*w[0]);
        nur_neue = json_strikt::flag(*w[1]);
    });
    if (!r) return std::unexpected(r.error());
    fortsetzung_beantworten(app, volume, nur_neue);
    return nullptr;
}

Antwort cancel_assign(const std::shared_ptr<App>& app, const json& args) {
    static constexpr json_strikt::Feld felder[] = {{"volume", true}};
    fs::path volume;
    auto r = argumente_lesen(args, felder, [&](const auto&, const auto& w) { volume = json_strikt::text(*w[0]); });
    if (!r) return std::unexpected(r.error());
    zuordnung_abbrechen(*app, volume);
    return nullptr;
}

Antwort ordner_sichern(const std::shared_ptr<App>& app, const json& args) {
    static constexpr json_strikt::Feld felder[] = {{"pfade", true}};
    std::vector<std::string> pfade;
    auto r = argumente_lesen(args, felder, [&](const auto&, const auto& w) { pfade = json_strikt::texte(*w[0]); });
    if (!r) return std::unexpected(r.error());
    return antwort(ordner_hinzufuegen(app, pfade));
}

Antwort wiederholen(const std::shared_ptr<App>& app, const json& args) {
    static constexpr json_strikt::Feld felder[] = {{"fingerprint", true}};
    std::string fp;
    auto r = argumente_lesen(args, felder, [&](const auto&, const auto& w) { fp = json_strikt::text(*w[0]); });
    if (!r) return std::unexpected(r.error());
    return antwort(erneut_starten(app, fp));
}

Antwort list_cameras(const std::shared_ptr<App>& app, const json& args) {
    if (auto ok = keine_argumente(args); !ok) return std::unexpected(ok.error());
    // The lock guard is a temporary: it is held while kameras builds its list and released at the
    // end of this statement, before the JSON is made.
    std::vector<CameraDto> liste = kameras(*app->registry.lock());
    // Starts as an array so that no cameras gives [], not null.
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
        // The field is optional: `w[1]` is a null pointer when it is absent. {"key": "k"} and
        // {"key": "k", "name": null} both leave `name` without a value, while "" is passed on as
        // an empty text.
        if (w[1] && !w[1]->is_null()) name = json_strikt::text(*w[1]);
    });
    if (!ok) return std::unexpected(ok.error());
    kamera_benennen(*app, key, name);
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
    // A refusal from bediener_zuweisen reaches the page as this command's error.
    return antwort(bediener_zuweisen(app, key, name, volume));
}

}  // namespace zib
