/*
 * Settles what a check covers. erwartete_dateien flattens the histories of a card folder into one
 * list in which each file belongs to a single history, stored as index pairs that the Erwartet
 * methods resolve through the tree. The other functions ask the card log, under its lock, whether
 * cards are recorded below a folder: to rate a folder that could not be read, and to tell whether
 * a check is worth starting.
 */
#include "pipeline/pruefung_stufen.h"

#include <cerrno>

#include "offload/mhl.h"
#include "platform/errors.h"

namespace zib::pruefen {

namespace fs = std::filesystem;

namespace stufe {

namespace {

// Whether the card log knows a card folder zib made at or below the folder.
bool karten_darin(App& app, const fs::path& ordner) {
    // On failure echt is empty, and only the path as given is compared.
    std::error_code ec;
    const fs::path echt = fs::canonical(ordner, ec);
    auto log = app.log.lock();
    for (const auto& e : log->entries) {
        // Saves of any status count here, while verzeichnet takes only verified ones with a drive
        // identity.
        std::vector<std::string> ziele = e.alle_backups();
        ziele.push_back(e.dest_a);
        for (const auto& z : ziele) {
            if (z.empty()) continue;
            if (innerhalb(z, ordner) || (!echt.empty() && innerhalb(z, echt))) return true;
        }
    }
    return false;
}

}  // namespace

std::vector<Ungelesen> ungelesene(App& app, const std::vector<Unlesbar>& unlesbar, const fs::path& wurzel) {
    std::vector<Ungelesen> out;
    for (const auto& u : unlesbar) {
        // The log is asked only about a lack of rights. EACCES without a known card is listed with
        // problem = false; EIO is a problem without asking.
        const bool verboten = u.err == EACCES || u.err == EPERM;
        const bool bekannt = verboten && karten_darin(app, u.pfad);
        if (verboten && !bekannt && lost_found_der_wurzel(u.pfad)) continue;
        // An err of 0 means the walk gave its reason as text.
        out.push_back({ordner_text(u.pfad, wurzel), u.err ? platform::lesegrund(u.err) : u.grund,
                       !verboten || bekannt});
    }
    return out;
}

bool verzeichnet(App& app, const fs::path& ordner) {
    std::error_code ec;
    const fs::path echt = fs::canonical(ordner, ec);
    auto log = app.log.lock();
    // Which drive is mounted now is not asked here; nach_kartenlog sorts that out during the
    // check.
    for (const auto& e : log->entries)
        for (const auto& a : e.ablagen)
            if (e.status.art == log::Status::Verifiziert && !a.kennung.empty() &&
                (innerhalb(a.ordner, ordner) || (!echt.empty() && innerhalb(a.ordner, echt))))
                return true;
    return false;
}

}  // namespace stufe

std::expected<std::uint64_t, std::string> xxh3_wert(std::string_view s) { return mhl::xxh3_zahl(s); }

// The indices hold only for the baum of the same Erwartet.
std::string Erwartet::pfad(const Datei& d) const {
    return baum.voll(d.zweig, baum.zweige()[d.zweig].historie.pfad(d.satz));
}

std::string Erwartet::pfad(const Gelistet& g) const {
    return baum.voll(g.zweig, baum.zweige()[g.zweig].historie.pfad(g.satz));
}

std::uint64_t Erwartet::groesse(const Datei& d) const {
    return baum.zweige()[d.zweig].historie.groesse(d.satz);
}

std::expected<Erwartet, std::string> erwartete_dateien(const fs::path& kartenordner) {
    if (mhl::generationen(kartenordner).empty()) return std::unexpected(std::string("no ASC MHL file"));
    auto baum = mhl::baum_lesen(kartenordner);
    if (!baum) return std::unexpected(baum.error());
    const auto eigene = baum->finden("");
    if (!eigene) return std::unexpected(std::string("no ASC MHL file"));
    // The tree is moved first, so zweige has to refer to out.baum.
    Erwartet out{std::move(*baum), {}};
    const auto& zweige = out.baum.zweige();
    std::size_t gelistet = 0;
    for (std::size_t z = 0; z < zweige.size(); ++z) {
        const auto& h = zweige[z].historie;
        gelistet += h.size();
        // If the outer history and that of folder B both list B/x.mov, the outer entry is skipped
        // and the file is read once, for B. gelistet counts both, which does no harm as it is only
        // compared with 0.
        for (std::size_t i = 0; i < h.size(); ++i) {
            // The nearest history that lists the file has the say.
            if (auto zu = out.baum.zustaendig(out.baum.voll(z, h.pfad(i))); zu && zu->first != z) continue;
            const auto zweig = static_cast<std::uint32_t>(z);
            const auto satz = static_cast<std::uint32_t>(i);
            if (auto sorte = h.beste_sorte(i)) {
                out.dateien.push_back({zweig, satz, *sorte});
            } else {
                out.ohne_sorte.push_back({zweig, satz});
            }
        }
    }
    // Entries in ohne_sorte alone do not save the card: with three files listed and none
    // comparable, the second error is returned.
    if (out.dateien.empty()) {
        const std::string erste = platform::display(zweige[*eigene].historie.erste_generation());
        if (gelistet == 0) return std::unexpected(erste + ": no hashes");
        return std::unexpected(erste +
                               ": no hashes of a kind zib computes (C4, MD5, SHA-1, XXH128, XXH3, XXH64)");
    }
    return out;
}

}  // namespace zib::pruefen
