#include "platform/sicher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>

#include <fmt/format.h>

#include "platform/datei.h"
#include "platform/programmende.h"

namespace zib::platform {

namespace fs = std::filesystem;

namespace {

fs::path ordner_von(const fs::path& pfad) {
    fs::path p = pfad.parent_path();
    return p.empty() ? fs::path(".") : p;
}

// A new temporary file, never through a link: O_EXCL refuses a name that
// is taken. Until it has its final name or is gone, the program's end
// removes it.
std::expected<Datei, Fehler> neu_anlegen(const fs::path& pfad, unsigned modus) {
    return vorlaeufig_anlegen(pfad, [&]() -> std::expected<Datei, Fehler> {
        Datei d(::open(pfad.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(modus)));
        if (!d) return std::unexpected(Fehler::von(errno, pfad));
        return d;
    });
}

// A new file under a hidden name of its own in `ordner` (".zib-<pid>-<n>.tmp",
// which the card listing and the backup sync skip).
std::expected<std::pair<Datei, fs::path>, Fehler> neu_im_ordner(const fs::path& ordner, unsigned modus) {
    static std::atomic<unsigned long> zaehler{0};
    std::expected<Datei, Fehler> datei = std::unexpected(Fehler::von(EEXIST, ordner));
    fs::path temp;
    for (int versuch = 0; versuch < 64; ++versuch) {
        temp = ordner / fmt::format(".zib-{}-{}.tmp", ::getpid(), zaehler++);
        datei = neu_anlegen(temp, modus);
        if (datei || datei.error().err != EEXIST) break;
    }
    if (!datei) return std::unexpected(datei.error());
    return std::pair{std::move(*datei), std::move(temp)};
}

// Digits only, as a decimal number that fits: no sign, no blank.
std::optional<int> zahl(std::string_view text) {
    int n = 0;
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    auto [ende, fehler] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (fehler != std::errc() || ende != text.data() + text.size()) return std::nullopt;
    return n;
}

// Whether `pid` is a zib that runs now (its test programs included): a
// process of that id whose name begins with "zib" and that has not ended.
// What cannot be read counts as running, so a draft is kept when in doubt.
bool laeuft_als_zib(int pid) {
    const std::string pfad = "/proc/" + std::to_string(pid) + "/stat";
    Datei stat(::open(pfad.c_str(), O_RDONLY | O_CLOEXEC));
    if (!stat) return errno != ENOENT;
    char puffer[512];
    const ssize_t n = ::read(stat.fd(), puffer, sizeof puffer);
    if (n <= 0) return true;
    const std::string zeile(puffer, static_cast<std::size_t>(n));
    const auto auf = zeile.find('(');
    const auto zu = zeile.rfind(')');
    if (auf == std::string::npos || zu == std::string::npos || zu + 2 >= zeile.size()) return true;
    const char zustand = zeile[zu + 2];
    if (zustand == 'Z' || zustand == 'X') return false;
    return std::string_view(zeile).substr(auf + 1, zu - auf - 1).starts_with("zib");
}

}  // namespace

std::optional<int> entwurf_pid(std::string_view name) {
    constexpr std::string_view vorne = ".zib-", hinten = ".tmp";
    if (!name.starts_with(vorne) || !name.ends_with(hinten)) return std::nullopt;
    name = name.substr(vorne.size(), name.size() - vorne.size() - hinten.size());
    const auto strich = name.find('-');
    if (strich == std::string_view::npos) return std::nullopt;
    std::string_view n = name.substr(strich + 1);
    if (n.starts_with('h')) n.remove_prefix(1);
    auto pid = zahl(name.substr(0, strich));
    if (!pid || *pid <= 0 || !zahl(n)) return std::nullopt;
    return pid;
}

void reste_wegraeumen(const fs::path& ordner) {
    std::error_code ec;
    const int selbst = static_cast<int>(::getpid());
    for (auto it = fs::directory_iterator(ordner, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& p = it->path();
        const auto pid = entwurf_pid(p.filename().native());
        if (!pid) continue;
        // Only a file: a folder or a link of that name is nobody's draft.
        auto st = lstatus(p);
        if (!st || st->art != Art::datei) continue;
        if (*pid == selbst ? vorlaeufig_unterwegs(p) : laeuft_als_zib(*pid)) continue;
        (void)loeschen(p);
    }
}

std::expected<Entwurf, Fehler> Entwurf::schreiben(const fs::path& ziel, std::string_view bytes,
                                                  const Optionen& optionen) {
    fs::path temp = optionen.temp;
    std::expected<Datei, Fehler> datei = std::unexpected(Fehler::von(EEXIST, ziel));
    if (!temp.empty()) {
        if (auto weg = loeschen(temp); !weg) return std::unexpected(weg.error());
        datei = neu_anlegen(temp, optionen.modus);
    } else {
        auto neu = neu_im_ordner(ordner_von(ziel), optionen.modus);
        if (!neu) return std::unexpected(neu.error());
        datei = std::move(neu->first);
        temp = std::move(neu->second);
    }
    if (!datei) return std::unexpected(datei.error());
    // From here on the temporary file goes with the draft, whatever fails.
    Entwurf entwurf(temp, ziel);
    int fehler = schreiben_voll(datei->fd(), bytes);
    // Without the flush a power cut after the rename can leave an empty or
    // torn file under the real name.
    if (fehler == 0) fehler = full_fsync(datei->fd());
    if (int c = datei->schliessen(); fehler == 0) fehler = c;
    if (fehler != 0) return std::unexpected(Fehler::von(fehler, temp));
    return entwurf;
}

Entwurf::Entwurf(Entwurf&& o) noexcept : temp_(std::move(o.temp_)), ziel_(std::move(o.ziel_)), offen_(o.offen_) {
    o.offen_ = false;
}

Entwurf::~Entwurf() {
    if (!offen_) return;
    (void)loeschen(temp_);
    vorlaeufig_erledigt(temp_);
}

std::expected<void, Fehler> Entwurf::einsetzen() {
    auto r = umbenennen(temp_, ziel_);
    if (r) {
        offen_ = false;
        vorlaeufig_erledigt(temp_);
    }
    return r;
}

std::expected<Zwischendatei, Fehler> Zwischendatei::anlegen(const fs::path& dir) {
    auto neu = neu_im_ordner(dir, 0666);
    if (!neu) return std::unexpected(neu.error());
    return Zwischendatei(std::move(neu->first), std::move(neu->second));
}

Zwischendatei::Zwischendatei(Zwischendatei&& o) noexcept : datei_(std::move(o.datei_)), pfad_(std::move(o.pfad_)) {
    o.pfad_.clear();
}

Zwischendatei::~Zwischendatei() { wegwerfen(); }

void Zwischendatei::wegwerfen() {
    datei_.close();
    if (!pfad_.empty()) {
        (void)loeschen(pfad_);
        vorlaeufig_erledigt(pfad_);
    }
    pfad_.clear();
}

std::expected<void, Fehler> Zwischendatei::einsetzen(const fs::path& ziel) {
    auto aufgeben = [&](int err) {
        wegwerfen();
        return std::unexpected(Fehler::von(err, ziel));
    };
    if (int e = full_fsync(datei_.fd())) return aufgeben(e);
    // A writer by name may have replaced the file since: what is put in
    // place is what the name holds now, and that is flushed too.
    Datei jetzt(::open(pfad_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!jetzt) return aufgeben(errno);
    auto unser = dateistand(datei_.fd());
    if (!unser) return aufgeben(unser.error());
    auto dort = status(jetzt.fd());
    if (!dort) return aufgeben(dort.error());
    auto dort_stand = dateistand(jetzt.fd());
    if (!dort_stand) return aufgeben(dort_stand.error());
    if (unser->inode != dort_stand->inode || unser->geraet != dort_stand->geraet) {
        if (dort->art != Art::datei) return aufgeben(EINVAL);
        if (int e = full_fsync(jetzt.fd())) return aufgeben(e);
    }
    jetzt.close();
    datei_.close();
    if (auto r = umbenennen(pfad_, ziel); !r) return aufgeben(r.error().err);
    vorlaeufig_erledigt(pfad_);
    pfad_.clear();
    // Best effort: some file systems refuse to sync a folder, and the file
    // itself is already on the medium.
    (void)fsync_dir(ordner_von(ziel));
    return {};
}

std::expected<void, Fehler> sicher_schreiben(const fs::path& dir, const std::string& name, std::string_view bytes) {
    auto entwurf = Entwurf::schreiben(dir / name, bytes);
    if (!entwurf) return std::unexpected(entwurf.error());
    if (auto r = entwurf->einsetzen(); !r) return r;
    // Best effort: some file systems refuse to sync a folder, and the file
    // itself is already on the medium.
    (void)fsync_dir(dir);
    return {};
}

std::expected<std::optional<fs::path>, Fehler> beiseite_legen(const fs::path& pfad, std::string_view endung) {
    bool verlinken_geht = true;
    // 0, or the error number of this try.
    auto ablegen = [&](const fs::path& ziel) -> int {
        if (verlinken_geht) {
            auto r = verlinken(pfad, ziel);
            if (r) return 0;
            const int e = r.error().err;
            if (e != EPERM && e != EOPNOTSUPP && e != EMLINK) return e;
            verlinken_geht = false;
        }
        auto r = umbenennen_ohne_ersetzen(pfad, ziel);
        return r ? 0 : r.error().err;
    };
    for (int n = 1; n < 1000; ++n) {
        fs::path ziel = pfad;
        ziel += std::string(endung) + (n == 1 ? std::string() : "-" + std::to_string(n));
        const int e = ablegen(ziel);
        if (e == 0) {
            (void)fsync_dir(ordner_von(pfad));
            return ziel;
        }
        if (e == ENOENT) return std::nullopt;  // gone in the meantime: nothing to keep
        if (e != EEXIST) return std::unexpected(Fehler::von(e, pfad));
    }
    return std::unexpected(Fehler::von(EEXIST, pfad));
}

std::expected<void, Fehler> ueberschreiben(const fs::path& pfad, std::string_view bytes, unsigned modus) {
    Datei d(::open(pfad.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, static_cast<mode_t>(modus)));
    if (!d) return std::unexpected(Fehler::von(errno, pfad));
    // Narrow the access before the old content goes and the new comes in.
    if (::fchmod(d.fd(), static_cast<mode_t>(modus)) != 0 || ::ftruncate(d.fd(), 0) != 0)
        return std::unexpected(Fehler::von(errno, pfad));
    if (int e = schreiben_voll(d.fd(), bytes)) return std::unexpected(Fehler::von(e, pfad));
    return {};
}

}  // namespace zib::platform
