#include "shell/start.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include "media/finalcut.h"
#include "platform/errors.h"
#include "platform/sicher.h"
#include "platform/sperre.h"
#include "services/companion_link.h"
#include "services/frameio_upload.h"
#include "state/frameio_job.h"

namespace zib::shell {

namespace fs = std::filesystem;

namespace {

bool brauchbar(const char* p) { return p && *p && fs::path(p).is_absolute(); }

std::string heim_aus_passwd() {
    long groesse = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> puffer(groesse > 0 ? static_cast<std::size_t>(groesse) : 16384);
    struct passwd eintrag;
    struct passwd* gefunden = nullptr;
    if (::getpwuid_r(::getuid(), &eintrag, puffer.data(), puffer.size(), &gefunden) != 0 || !gefunden ||
        !gefunden->pw_dir)
        return {};
    return gefunden->pw_dir;
}

// Taken before any state file is read: a second zib on the same folder
// would read the files while the first one writes them, and later save over
// what the first one recorded.
std::expected<platform::Datei, std::string> datenordner_sperren(const fs::path& ordner) {
    std::error_code ec;
    fs::create_directories(ordner, ec);
    if (ec) return std::unexpected(platform::path_error(ordner, ec.value()));
    const fs::path datei = ordner / "zib.lock";
    auto sperre = platform::exklusiv_sperren(datei);
    if (sperre) return std::move(*sperre);
    if (sperre.error() == EWOULDBLOCK)
        return std::unexpected("zib is already running with the data folder " + platform::display(ordner) +
                               " – switch to its window");
    return std::unexpected(platform::path_error(datei, sperre.error()));
}

// What a run that ended or was killed left of its drafts in the data
// folder: a thumbnail, a hand-over or the card log page cut off before it
// had its name. No other zib works in the folder once it is locked.
void reste_wegraeumen(const fs::path& ordner) {
    platform::reste_wegraeumen(ordner);
    platform::reste_wegraeumen(ordner / finalcut::ORDNER);
    std::error_code ec;
    for (auto it = fs::directory_iterator(ordner / "Vorschau", ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec)) platform::reste_wegraeumen(it->path());
}

}  // namespace

std::expected<fs::path, std::string> datenordner_aus(const char* xdg_data_home, const char* home,
                                                     std::string_view id) {
    if (brauchbar(xdg_data_home)) return fs::path(xdg_data_home) / id;
    if (brauchbar(home)) return fs::path(home) / ".local" / "share" / id;
    return std::unexpected(std::string(
        "zib cannot find its data folder: neither XDG_DATA_HOME nor the home folder is an absolute path"));
}

std::expected<fs::path, std::string> datenordner() {
    const char* home = std::getenv("HOME");
    std::string aus_passwd;
    if (!brauchbar(home)) {
        aus_passwd = heim_aus_passwd();
        home = aus_passwd.c_str();
    }
    return datenordner_aus(std::getenv("XDG_DATA_HOME"), home, app_id);
}

std::expected<std::shared_ptr<App>, std::string> setup(StartOptionen optionen) {
    fs::path ordner = optionen.datenordner;
    if (ordner.empty()) {
        auto gefunden = datenordner();
        if (!gefunden) return std::unexpected(gefunden.error());
        ordner = std::move(*gefunden);
    }
    auto sperre = datenordner_sperren(ordner);
    if (!sperre) return std::unexpected(sperre.error());
    reste_wegraeumen(ordner);
    auto gebaut = app_bauen(ordner);
    if (!gebaut) return std::unexpected(gebaut.error());
    std::shared_ptr<App> app = std::move(*gebaut);
    app->datensperre = std::move(*sperre);
    app->dienste = std::move(optionen.dienste);

    auto kanal = std::make_shared<Kanal<FrameIoJob>>();
    *app->frameio_jobs.lock() = kanal;
    try {
        // Nothing in this version puts a job into the queue; the worker waits
        // for one all the same.
        std::thread(frameio_worker, app, kanal).detach();
        if (optionen.anmeldung_registrieren) optionen.anmeldung_registrieren();
        app_registrieren(app);
        sync::starten(app, optionen.takt);
        companion_aktualisieren(app);
        watch(app, std::move(optionen.watch));
    } catch (const std::system_error& e) {
        return std::unexpected("zib could not start a background thread: " + platform::os_error(e.code().value()));
    }
    return app;
}

}  // namespace zib::shell
