/*
 * Asks the update service for a newer version and, on command, puts it in the place of the
 * installed folder. Control runs from the command at the end upwards: find the installed folder,
 * fetch and compare the manifest, then download, check, unpack and swap. An Angebot carries
 * version, address and signature text from the manifest step to the install step. Failures travel
 * as finished sentences in std::unexpected, and the work before the swap happens in a locked
 * folder beside the installed one.
 */
#include "services/update.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "platform/datei.h"
#include "platform/errors.h"
#include "platform/https.h"
#include "platform/sperre.h"
#include "services/update_signatur.h"
#include "state/json_strikt.h"

namespace zib::update {

namespace fs = std::filesystem;
namespace js = json_strikt;

namespace {

constexpr std::uint64_t max_manifest = 1 << 20;
// Work folders are both created and recognised by this prefix: after a change, leftovers under the
// old one would stay on the disk.
constexpr std::string_view arbeitsvorsilbe = ".zib-update-";

constexpr std::string_view text_manifest = "The update service sent a manifest zib cannot read.";
constexpr std::string_view text_keine_verbindung = "No connection to the update service – please try again later.";
constexpr std::string_view text_schluessel_falsch =
    "The update key this zib was built with is not a minisign public key, so it installs no updates.";

// The result points into `s`, so it must not outlive it. For " 0.58.0\n" the first kept index is 1
// and the last 6, which gives length 6.
std::string_view getrimmt(std::string_view s) {
    const auto a = s.find_first_not_of(" \t\r\n");
    if (a == std::string_view::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

std::string text_von(const Version& v) { return fmt::format("{}.{}.{}", v.major, v.minor, v.patch); }

// The manifest as far as zib relies on it; `eintrag` is missing when the
// manifest has nothing for this platform.
struct Manifest {
    // Parsed for comparing; `angebot.version` keeps the manifest's own text for messages and for
    // the page.
    Version version;
    Angebot angebot;
    bool eintrag = false;
};

// Every way of being unreadable ends in the same sentence, a js::Fehler included, so callers have
// nothing to catch.
std::expected<Manifest, std::string> manifest_lesen(std::string_view text) {
    auto doc = js::parsen(text);
    if (!doc || !doc->wert.is_object()) return std::unexpected(std::string(text_manifest));
    try {
        static constexpr js::Feld felder[] = {{"version", true}, {"notes", false}, {"platforms", true}};
        // `w` follows the order of `felder`: version, notes, platforms. Reordering the table means
        // changing the indices below.
        auto w = js::felder(*doc, doc->wert, felder, "the update manifest");
        Manifest m;
        m.angebot.version = js::text(*w[0]);
        auto v = version_lesen(m.angebot.version);
        if (!v) return std::unexpected(std::string(text_manifest));
        m.version = *v;
        // A missing field and an explicit null both leave `notes` empty.
        if (w[1] && !w[1]->is_null()) m.angebot.notes = js::text(*w[1]);
        const js::Wert& plattformen = *w[2];
        if (!plattformen.is_object() || doc->doppelt_in(plattformen, plattform))
            return std::unexpected(std::string(text_manifest));
        auto it = plattformen.find(std::string(plattform));
        // Not an error yet: the caller compares versions first, so a manifest that is not newer
        // means "nothing to do" even without an entry for this platform.
        if (it == plattformen.end()) return m;
        if (!it->is_object()) return std::unexpected(std::string(text_manifest));
        static constexpr js::Feld eintrag[] = {{"url", true}, {"signature", true}};
        auto e = js::felder(*doc, *it, eintrag, "the platform's update");
        m.angebot.url = js::text(*e[0]);
        m.angebot.signatur = js::text(*e[1]);
        m.eintrag = true;
        return m;
    } catch (const js::Fehler&) {
        return std::unexpected(std::string(text_manifest));
    }
}

// The version file of an installed folder, or none.
std::optional<Version> version_in(const fs::path& ordner) {
    // The longest version that version_lesen accepts has 29 characters (three times nine digits
    // and two dots), so 64 bytes leave room for a line break. A missing, unreadable or malformed
    // file all come out as no version.
    auto text = platform::begrenzt_lesen(ordner / versionsdatei, 64);
    if (!text) return std::nullopt;
    return version_lesen(getrimmt(*text));
}

// Folders of updates that ended in a crash: nobody holds their lock.
void reste_entfernen(const fs::path& in) {
    std::error_code ec;
    // The error_code overloads keep a folder that cannot be listed from throwing; the loop just
    // ends, and the update goes on without the clean-up.
    for (fs::directory_iterator it(in, ec), ende; !ec && it != ende; it.increment(ec)) {
        const std::string name = it->path().filename().native();
        if (!name.starts_with(arbeitsvorsilbe)) continue;
        std::error_code e2;
        // symlink_status looks at the entry itself, so a link with a matching name is skipped and
        // its target is left alone.
        if (!fs::is_directory(it->symlink_status(e2))) continue;
        // A lock that cannot be had may belong to an update still at work, so that folder stays.
        // `sperre` lives until the end of this pass and thus spans the removal.
        auto sperre = platform::exklusiv_sperren(it->path() / "lock");
        if (!sperre) continue;
        fs::remove_all(it->path(), e2);
    }
}

// The private folder of one update beside the installed one: removed with
// whatever it holds (a half-unpacked archive, or the old version after the
// swap) when the update ends, however it ends.
class Arbeitsordner {
public:
    static std::expected<Arbeitsordner, std::string> anlegen(const fs::path& in) {
        auto p = platform::privater_ordner(in, std::string(arbeitsvorsilbe));
        if (!p) {
            const int err = p.error();
            if (err == EACCES || err == EPERM || err == EROFS)
                return std::unexpected(fmt::format(
                    "zib may not change {}, where it is installed – ask whoever installed zib there to install the "
                    "update.",
                    platform::display(in)));
            return std::unexpected("The update cannot be prepared beside zib: " + platform::path_error(in, err));
        }
        Arbeitsordner a;
        // Set before the lock is tried: if locking fails, the destructor already knows the folder
        // and removes it.
        a.pfad_ = *p;
        auto sperre = platform::exklusiv_sperren(a.pfad_ / "lock");
        if (!sperre)
            return std::unexpected("The update cannot be prepared beside zib: " +
                                   platform::path_error(a.pfad_, sperre.error()));
        a.sperre_ = std::move(*sperre);
        return a;
    }
    Arbeitsordner(Arbeitsordner&& o) noexcept : pfad_(std::move(o.pfad_)), sperre_(std::move(o.sperre_)) {
        // A moved-from path has no guaranteed value. Without the clear, the destructor of the
        // emptied object could delete the folder its successor is using.
        o.pfad_.clear();
    }
    Arbeitsordner& operator=(Arbeitsordner&&) = delete;
    // Members are destroyed after this body, so `sperre_` is still held while the folder goes.
    // Errors are dropped; what remains is left to reste_entfernen in a later update.
    ~Arbeitsordner() {
        if (pfad_.empty()) return;
        std::error_code ec;
        fs::remove_all(pfad_, ec);
    }
    const fs::path& pfad() const { return pfad_; }

private:
    Arbeitsordner() = default;
    fs::path pfad_;
    platform::Datei sperre_;
};

// Only for failures up to and including the swap itself, because the sentence promises that
// nothing changed.
std::string nichts(std::string_view grund) { return std::string(grund) + " – nothing was installed."; }

}  // namespace

// Takes exactly three numbers and nothing around them: "0.58.0" passes, while "1.2", "1.02.3" and
// "1.2.3-rc" do not. Callers trim first where a line break may follow.
std::optional<Version> version_lesen(std::string_view text) {
    Version v;
    std::uint32_t* teile[] = {&v.major, &v.minor, &v.patch};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != '.') return std::nullopt;
            ++pos;
        }
        std::size_t ende = pos;
        while (ende < text.size() && text[ende] >= '0' && text[ende] <= '9') ++ende;
        const std::size_t n = ende - pos;
        // Nine digits reach at most 999999999, which fits 32 bits, so from_chars cannot overflow
        // and its result needs no check. Refusing leading zeros leaves each version a single
        // spelling.
        if (n == 0 || n > 9 || (n > 1 && text[pos] == '0')) return std::nullopt;
        std::from_chars(text.data() + pos, text.data() + ende, *teile[i]);
        pos = ende;
    }
    if (pos != text.size()) return std::nullopt;
    return v;
}

// An empty optional has two causes, no update key or no newer version. A caller that must tell
// them apart has to test the key itself, as update_installieren does.
std::expected<std::optional<Angebot>, std::string> pruefen(const dienste::Adressen& adressen,
                                                           std::string_view laufend, const Grenzen& grenzen) {
    if (getrimmt(adressen.update_schluessel).empty()) return std::nullopt;
    // Tested before the request, so an unusable key ends here without any network traffic.
    if (!schluessel_lesen(adressen.update_schluessel)) return std::unexpected(std::string(text_schluessel_falsch));
    auto jetzt = version_lesen(laufend);
    if (!jetzt) return std::unexpected(fmt::format("zib's own version {} is not a version number", laufend));

    https::Anfrage a;
    a.url = adressen.host + std::string(manifest_pfad);
    a.kopfzeilen = {{"Accept", "application/json"}};
    a.zeitlimit = grenzen.manifest_zeit;
    a.ca_datei = adressen.ca;
    a.max_antwort = max_manifest;
    auto r = https::senden(a);
    if (!r) {
        if (r.error().art == https::Fehler::Art::Status)
            return std::unexpected(fmt::format("The update service answered with status {}.", r.error().status));
        return std::unexpected(std::string(text_keine_verbindung));
    }
    if (r->status != 200) return std::unexpected(fmt::format("The update service answered with status {}.", r->status));
    auto m = manifest_lesen(r->body);
    if (!m) return std::unexpected(m.error());
    // Compares major, then minor, then patch as numbers: 0.10.0 is newer than 0.9.9, though it
    // would sort lower as text.
    if (m->version <= *jetzt) return std::nullopt;
    if (!m->eintrag)
        return std::unexpected(
            fmt::format("zib {} is not available for this computer ({}) yet.", m->angebot.version, plattform));
    return std::move(m->angebot);
}

std::expected<nlohmann::ordered_json, std::string> update_pruefen(const dienste::Adressen& adressen,
                                                                  std::string_view laufend) {
    auto a = pruefen(adressen, laufend);
    if (!a) return std::unexpected(a.error());
    // The outer expected holds the error, the inner optional the offer; nullptr becomes JSON null.
    if (!*a) return nullptr;
    nlohmann::ordered_json j;
    j["notes"] = (*a)->notes ? nlohmann::ordered_json(*(*a)->notes) : nlohmann::ordered_json(nullptr);
    j["version"] = (*a)->version;
    return j;
}

std::expected<fs::path, std::string> installation(const fs::path& programm) {
    const fs::path ordner = programm.parent_path();
    auto marke = platform::begrenzt_lesen(ordner / versionsdatei, 64);
    if (!marke) {
        // Only a file that does not exist means a build folder. Any other read error is reported
        // as such, so an installed zib with an unreadable file is not sent to git.
        if (marke.error().err == ENOENT) return std::unexpected(std::string(text_quelle));
        return std::unexpected(fmt::format("zib cannot tell which version is installed: {}: {}",
                                           platform::display(ordner / versionsdatei), marke.error().grund));
    }
    return ordner;
}

std::expected<fs::path, std::string> installieren(const dienste::Adressen& adressen, const Angebot& angebot,
                                                  const fs::path& ordner, std::string_view laufend,
                                                  const Grenzen& grenzen) {
    auto schluessel = schluessel_lesen(adressen.update_schluessel);
    if (!schluessel) return std::unexpected(std::string(text_schluessel_falsch));
    auto angeboten = version_lesen(angebot.version);
    auto jetzt = version_lesen(laufend);
    if (!angeboten || !jetzt) return std::unexpected(std::string(text_manifest));
    // Neither the running version nor a newer one that was installed
    // without a restart may be replaced by an older one.
    Version untergrenze = *jetzt;
    // Example: 0.57.0 is running and the folder already holds 0.58.0. The floor becomes 0.58.0,
    // and an archive with 0.58.0 is refused below. Without a readable version in the folder, the
    // running one counts.
    if (auto installiert = version_in(ordner); installiert && *installiert > untergrenze) untergrenze = *installiert;

    // A rename works only within one file system, so the new folder is built next to the installed
    // one and not in a temporary directory.
    const fs::path neben = ordner.parent_path();
    reste_entfernen(neben);
    auto arbeit = Arbeitsordner::anlegen(neben);
    if (!arbeit) return std::unexpected(arbeit.error());

    https::Anfrage a;
    a.url = angebot.url;
    a.zeitlimit = grenzen.download_zeit;
    a.ca_datei = adressen.ca;
    a.umleitungen_folgen = true;
    a.max_antwort = grenzen.archiv;
    auto r = https::senden(a);
    if (!r) {
        if (r.error().art == https::Fehler::Art::Status)
            return std::unexpected(fmt::format("Download request failed with status: {}", r.error().status));
        return std::unexpected(nichts("The update could not be downloaded (" + r.error().text + ")"));
    }
    if (r->status != 200) return std::unexpected(fmt::format("Download request failed with status: {}", r->status));
    // The archive stays in memory, and the signature check and the unpacking read these same
    // bytes, so nothing can change between the two. The reference is valid as long as `r` lives.
    const std::string& archiv = r->body;

    // Not a byte of the archive is unpacked before this holds.
    if (auto s = signatur_pruefen(archiv, angebot.signatur, *schluessel); !s) {
        switch (s.error()) {
        case Signaturfehler::Unlesbar:
            return std::unexpected(nichts("The update's signature cannot be read"));
        case Signaturfehler::AndererSchluessel:
            return std::unexpected(nichts("The update is signed with a key this zib does not trust"));
        case Signaturfehler::Ungueltig:
            return std::unexpected(nichts("The update does not match its signature"));
        }
    }

    // A subfolder, because the work folder also contains the lock file, which must not end up in
    // the installation.
    const fs::path neu = arbeit->pfad() / "neu";
    std::error_code ec;
    fs::create_directory(neu, ec);
    // This folder becomes the installed one, so its mode is set outright: create_directory alone
    // would leave it to the umask, and other users might not be able to start zib.
    if (!ec) fs::permissions(neu, fs::perms(0755), ec);
    if (ec) return std::unexpected("The update cannot be prepared beside zib: " + platform::path_error(neu, ec.value()));
    if (auto e = platform::tar_entpacken(archiv, neu, grenzen.entpacken); !e)
        return std::unexpected(nichts("The update archive is not safe to unpack: " + e.error()));

    auto drin = version_in(neu);
    if (!drin) return std::unexpected(nichts("The update archive names no version"));
    // A symbolic link named like the program does not count as a regular file here.
    if (!fs::is_regular_file(fs::symlink_status(neu / programmdatei, ec)))
        return std::unexpected(nichts("The update archive holds no zib program"));
    // The manifest's number is only a claim; the signed content decides. If 0.60.0 is offered and
    // the archive holds 0.55.0, the update ends here.
    if (*drin != *angeboten)
        return std::unexpected(nichts(fmt::format("The update archive holds zib {}, not the {} the update service offers",
                                                  text_von(*drin), angebot.version)));
    if (*drin <= untergrenze)
        return std::unexpected(nichts(fmt::format("The update archive holds zib {}, which is not newer than {}",
                                                  text_von(*drin), text_von(untergrenze))));

    (void)platform::fsync_dir(arbeit->pfad());
    // Exchanges both folders, so `neu` holds the previous version afterwards and is deleted with
    // `arbeit` on return. Zero means success, otherwise it is an errno value.
    if (int err = platform::ordner_tauschen(neu, ordner)) {
        if (err == EINVAL || err == ENOSYS || err == ENOTSUP)
            return std::unexpected(nichts(fmt::format(
                "The drive of {} cannot swap two folders in one step, which zib needs to update itself safely",
                platform::display(ordner))));
        return std::unexpected(nichts("The update could not take the installed version's place: " +
                                      platform::path_error(ordner, err)));
    }
    // The swap is done; this only makes it last through a power cut.
    (void)platform::fsync_dir(neben);
    // The path under `ordner`, not `neu`: after the swap the new program is found in the installed
    // place.
    return ordner / programmdatei;
}

// Each return here carries a sentence for the page, even after a successful install, since success
// means that neu_starten does not come back.
std::expected<void, std::string> update_installieren(const dienste::Adressen& adressen, const Umgebung& u) {
    if (u.karte_in_arbeit()) return std::unexpected(std::string(text_karte));

    auto programm = u.programm();
    if (!programm) {
        // Replaced since it started: by an update that waits for the next start.
        if (programm.error().ersetzt) return std::unexpected(std::string(text_naechster_start));
        return std::unexpected("zib cannot tell where it is installed: " + programm.error().text);
    }
    // Comes before the key test so that a build from source gets the advice about git and not the
    // remark about the key.
    auto ordner = installation(*programm);
    if (!ordner) return std::unexpected(ordner.error());
    // Without this test the empty answer of pruefen would be shown as "up to date".
    if (getrimmt(adressen.update_schluessel).empty()) return std::unexpected(std::string(text_ohne_schluessel));

    // Fetches the manifest anew, so what gets installed may be newer than what the page last
    // showed.
    auto angebot = pruefen(adressen, u.laufend, u.grenzen);
    if (!angebot) return std::unexpected(angebot.error());
    if (!*angebot) return std::unexpected(std::string(text_aktuell));

    auto neu = installieren(adressen, **angebot, *ordner, u.laufend, u.grenzen);
    if (!neu) return std::unexpected(neu.error());

    // A card that started during the download is not held up; it only
    // keeps the new version from starting now.
    if (u.karte_in_arbeit()) return std::unexpected(std::string(text_naechster_start));
    // The swap has already happened, so a failed start is no failed update: the reason goes to
    // stderr, and the page says that the new version starts next time.
    const std::string grund = u.neu_starten(*neu);
    std::fprintf(stderr, "zib: the new version could not be started: %s\n", grund.c_str());
    return std::unexpected(std::string(text_naechster_start));
}

}  // namespace zib::update
