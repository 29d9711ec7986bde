/*
 * Builds the App from its data folder, saves its registry and keeps one process-wide pointer to
 * it. app_bauen does not register its result: until app_registrieren is called, registrierte_app
 * returns null.
 */
#include "state/app.h"

#include <mutex>

#include "platform/errors.h"

namespace zib {

namespace fs = std::filesystem;

void App::save_registry() {
    // Held through the write, so two saves cannot overlap.
    auto r = registry.lock();
    r->save(datenordner / "registry.json");
}

std::expected<std::shared_ptr<App>, std::string> app_bauen(const fs::path& datenordner) {
    std::error_code ec;
    // A folder that already exists is no error.
    fs::create_directories(datenordner, ec);
    if (ec) return std::unexpected(platform::path_error(datenordner, ec.value()));
    auto registry = detect::Registry::load(datenordner / "registry.json");
    auto config = config::Config::load(datenordner / "config.json");
    auto log = log::Log::load(datenordner / "log.json");
    return std::make_shared<App>(datenordner, std::move(config), std::move(registry),
                                 std::move(log));
}

namespace {

// Guards the pointer alone, not the App behind it.
std::mutex registriert_m;
std::shared_ptr<App> registriert;

}  // namespace

void app_registrieren(std::shared_ptr<App> app) {
    std::lock_guard l(registriert_m);
    registriert = std::move(app);
}

std::shared_ptr<App> registrierte_app() {
    std::lock_guard l(registriert_m);
    return registriert;
}

}  // namespace zib
