#include "reports/pdf.h"

#include <cerrno>
#include <fstream>

#include <fmt/format.h>

#include "platform/datei.h"
#include "platform/errors.h"
#include "platform/oeffnen.h"
#include "platform/sicher.h"
#include "reports/bericht.h"

namespace zib::pdf {

namespace fs = std::filesystem;

bool ganzes_pdf(const fs::path& datei) {
    std::ifstream in(datei, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff groesse = in.tellg();
    if (groesse < 16) return false;
    std::string kopf(5, '\0');
    in.seekg(0);
    in.read(kopf.data(), 5);
    // The end mark may be followed by a line end and, from some writers,
    // a few bytes more.
    const std::streamoff n = std::min<std::streamoff>(groesse, 64);
    std::string schluss(static_cast<std::size_t>(n), '\0');
    in.seekg(groesse - n);
    in.read(schluss.data(), n);
    return in && kopf == "%PDF-" && schluss.find("%%EOF") != std::string::npos;
}

namespace {

// Why no file can be made in the folder, in words where the system's reason
// is one the user knows what to do about.
std::string nicht_anlegbar(const fs::path& ordner, const fs::path& ziel, int err) {
    if (err == EACCES || err == EPERM) return fmt::format("zib may not write to {}", platform::display(ordner));
    if (err == EROFS) return fmt::format("zib cannot write to {}: its drive is read-only", platform::display(ordner));
    return platform::path_error(ziel, err);
}

}  // namespace

std::expected<void, std::string> bericht_drucken(App& app, const fs::path& ziel, const Drucker& drucker) {
    if (!drucker) return std::unexpected(std::string(ohne_fenster));
    const fs::path ordner = ziel.has_parent_path() ? ziel.parent_path() : fs::path(".");
    // Made here, before anything is printed: a folder that takes no file
    // is told at once.
    auto tmp = platform::Zwischendatei::anlegen(ordner);
    if (!tmp) return std::unexpected(nicht_anlegbar(ordner, ziel, tmp.error().err));
    const std::string html = bericht(app);
    if (auto r = drucker(html, tmp->pfad()); !r) return std::unexpected(r.error());
    if (!ganzes_pdf(tmp->pfad()))
        return std::unexpected(std::string("The PDF came out incomplete and was not saved"));
    if (auto r = tmp->einsetzen(ziel); !r) return std::unexpected(platform::path_error(ziel, r.error().err));
    platform::im_ordner_zeigen(ziel);
    return {};
}

}  // namespace zib::pdf
