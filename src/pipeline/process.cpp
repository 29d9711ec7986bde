#include "pipeline/process.h"

#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "media/clips.h"
#include "media/finalcut.h"
#include "media/schnitt.h"
#include "offload/historie.h"
#include "offload/karte.h"
#include "offload/mhl.h"
#include "offload/offload.h"
#include "offload/ordner.h"
#include "pipeline/ausfall.h"
#include "pipeline/detect.h"
#include "pipeline/ordnerwahl.h"
#include "pipeline/sollstand.h"
#include "pipeline/tonabgleich.h"
#include "platform/wach.h"
#include "pipeline/zertifikat.h"
#include "platform/ausgang.h"
#include "platform/datei.h"
#include "platform/errors.h"
#include "platform/laufwerk.h"
#include "platform/sicher.h"
#include "platform/volumes.h"
#include "platform/walk.h"
#include "state/worte.h"
#include "state/melden.h"

namespace zib {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string hex16(std::uint64_t v) { return fmt::format("{:016x}", v); }

void le64(XXH3_state_t* st, std::uint64_t v) {
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    XXH3_64bits_update(st, b, 8);
}

std::string verbinden(const std::vector<std::string>& teile, std::string_view mit) {
    std::string s;
    for (std::size_t i = 0; i < teile.size(); ++i) {
        if (i) s += mit;
        s += teile[i];
    }
    return s;
}

// The last component of a path as text; the whole text when it has none.
std::string label_von(const std::string& folder) {
    auto name = laufwerk::name(folder);
    return name.empty() ? folder : name;
}

// A folder itself, not a link to one.
bool ist_eigener_ordner(const fs::path& p) {
    auto sb = platform::lstatus(p);
    return sb && sb->art == platform::Art::ordner;
}

// An empty folder of its own (not a link), or nothing there at all.
enum class Platz { frei, leer, belegt };
Platz platz_von(const fs::path& p) {
    if (p.native().find('\0') != std::string::npos) return Platz::belegt;
    auto sb = platform::lstatus(p);
    if (!sb) return sb.error().err == ENOENT ? Platz::frei : Platz::belegt;
    if (sb->art != platform::Art::ordner) return Platz::belegt;
    std::error_code ec;
    fs::directory_iterator it(p, ec);
    if (ec || it != fs::directory_iterator()) return Platz::belegt;
    return Platz::leer;
}

// Makes a folder and whichever folders above it are missing, like
// create_directories, and tells which it made itself (outermost first into
// `gemacht`): those alone are the card's to take back. 0, or the error
// number.
int ordner_bis(const fs::path& ziel, std::vector<fs::path>& gemacht) {
    std::vector<fs::path> fehlen;
    for (fs::path p = ziel; !p.empty(); p = p.parent_path()) {
        auto sb = platform::status(p);
        if (sb) {
            if (sb->art != platform::Art::ordner) return ENOTDIR;
            break;
        }
        if (sb.error().err != ENOENT) return sb.error().err;
        fehlen.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = fehlen.rbegin(); it != fehlen.rend(); ++it) {
        if (auto r = platform::ordner_machen(*it)) {
            gemacht.push_back(*it);
        } else if (r.error().err != EEXIST || !platform::ist_ordner(*it)) {
            // Made meanwhile by another card is as good as made.
            return r.error().err;
        }
    }
    return 0;
}

// Why a job stopped when something failed that no step expected.
std::string abbruch_grund(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::system_error& f) {
        const auto& art = f.code().category();
        if (art == std::generic_category() || art == std::system_category())
            return platform::os_error(f.code().value());
        return f.what();
    } catch (const std::bad_alloc&) {
        return "not enough memory";
    } catch (const std::exception& f) {
        return f.what();
    } catch (...) {
        return "an unknown error";
    }
}

struct SourceCheck {
    std::optional<std::string> fehler;
    std::uint64_t nicht_gelistet = 0;
};

// Whether the copy's hashes agree with what a history recorded for the file:
// one recorded kind the copy computed, with the same value, is enough.
bool passt(const mhl::Historie& h, std::size_t i, const mhl::Eintrag& e) {
    for (auto sorte : mhl::alle_sorten) {
        auto soll = h.wert(i, sorte);
        if (!soll) continue;
        if (sorte == mhl::Sorte::xxh3) {
            if (*soll == hex16(e.xxh3)) return true;
            continue;
        }
        for (const auto& [algo, text] : e.hashes)
            if (algo == *mhl::sorte_algo(sorte) && text == *soll) return true;
    }
    return false;
}

// The copy against the histories an added folder carries: every file a
// history names must be there with a matching hash, checked against the
// nearest history that names it, and every folder a history names must be
// a folder of the source.
SourceCheck quelle_pruefen(const fs::path& source, const mhl::Baum& baum, const offload::Stats& stats,
                           const offload::PfadMenge& skip) {
    SourceCheck r;
    std::unordered_map<std::string_view, const mhl::Eintrag*> kopiert;
    for (const auto& e : stats.entries) kopiert.emplace(e.path, &e);
    std::vector<std::string> items;
    for (std::size_t z = 0; z < baum.zweige().size(); ++z) {
        const auto& h = baum.zweige()[z].historie;
        // A history above others may only refer to theirs; one that lists
        // nothing at all and holds none is no hash list.
        bool traegt_andere = false;
        for (std::size_t u = 0; u < baum.zweige().size() && !traegt_andere; ++u)
            traegt_andere = baum.eltern(u) == z;
        if (h.size() == 0 && h.ordner().empty() && !traegt_andere) {
            r.fehler = "Existing ASC MHL unreadable: " + platform::display(h.erste_generation()) + ": no hashes";
            return r;
        }
        for (std::size_t i = 0; i < h.size(); ++i) {
            const std::string pfad = baum.voll(z, h.pfad(i));
            // Files the user chose not to copy again are not this copy's to
            // prove.
            if (!skip.empty() && skip.contains(fs::path(pfad))) continue;
            // A history further down that names the file has the say.
            if (auto zu = baum.zustaendig(pfad); zu && zu->first != z) continue;
            auto it = kopiert.find(pfad);
            if (it == kopiert.end()) {
                items.push_back("missing: " + mhl::lesbar(pfad));
            } else if (!passt(h, i, *it->second)) {
                items.push_back("differs: " + mhl::lesbar(pfad));
            }
        }
        if (skip.empty()) {
            for (const auto& o : h.ordner()) {
                const std::string pfad = baum.voll(z, o);
                if (!quelle::pfad_zulaessig(pfad) || !ist_eigener_ordner(source / pfad))
                    items.push_back("missing: " + mhl::lesbar(pfad) + "/");
            }
        }
        if (!items.empty()) {
            std::vector<std::string> erste(items.begin(), items.begin() + std::min<std::size_t>(3, items.size()));
            std::string text = "Source doesn't match its ASC MHL – " + verbinden(erste, ", ");
            if (items.size() > 3) text += fmt::format(" (+{} more)", zahl(items.size() - 3));
            r.fehler = text;
            return r;
        }
    }
    for (const auto& e : stats.entries)
        if (baum.heimat(e.path) && quelle::nicht_gelistet(e.path, baum)) ++r.nicht_gelistet;
    return r;
}

// A copy that took none of the source's files: what the source holds all
// the same, below it and not left out by the rules for hidden entries and
// the card's own hash lists, and neither already saved. Whatever kept those
// out of the copy (links and special files are never copied), the card is
// not saved: the sentence that says so, or nothing when there is nothing.
std::optional<std::string> nichts_kopiert(const fs::path& source, const offload::PfadMenge& skip) {
    std::uint64_t gezaehlt = 0;
    bool nur_besondere = true;  // links, pipes, devices: no regular file among them
    std::vector<std::string> namen;
    platform::WalkCallbacks cb;
    cb.filter = [](const platform::WalkEntry& e) {
        return offload::auf_karte(e) ? platform::Weiter::ja : platform::Weiter::auslassen;
    };
    cb.entry = [&](const platform::WalkEntry& e) {
        if (e.depth == 0 || e.is_dir()) return platform::Weiter::ja;
        auto rel = offload::unter(e.path, source);
        if (rel && skip.contains(*rel)) return platform::Weiter::ja;
        ++gezaehlt;
        nur_besondere = nur_besondere && !e.is_file();
        if (namen.size() < 3) namen.push_back(mhl::lesbar(rel ? offload::rel_text(*rel) : platform::display(e.path)));
        return platform::Weiter::ja;
    };
    // In name order, so the names shown are the first of the card.
    platform::walk(source, {.sort_by_name = true}, cb);
    if (gezaehlt == 0) return std::nullopt;
    std::string liste = verbinden(namen, ", ");
    if (gezaehlt > namen.size()) liste += fmt::format(" (+{} more)", zahl(gezaehlt - namen.size()));
    const std::string name = laufwerk::name(source);
    if (nur_besondere)
        return fmt::format("Nothing could be copied – {} holds only links or special files, which zib does not "
                           "copy: {}",
                           name, liste);
    return fmt::format("Nothing could be copied – {} holds {} the copy left out: {}", name,
                       anzahl(gezaehlt, "file", "files"), liste);
}

// A source that holds nothing a copy takes: below it only folders, hidden
// entries and the card's own hash lists. The sentence that says so, naming
// the hidden entries that hold a file; nothing when the source holds more,
// or could not be read whole (the copy then tells what it finds). Whether a
// history of the source lists files is the caller's to ask.
std::optional<std::string> nichts_zu_sichern(const fs::path& source) {
    bool mehr = false;
    std::uint64_t gezaehlt = 0;
    std::vector<std::string> namen;
    // Whether a hidden entry holds a file: it is one, or one lies below it.
    auto haelt_datei = [](const platform::WalkEntry& e) {
        if (!e.is_dir()) return true;
        platform::WalkCallbacks cb;
        bool gefunden = false;
        cb.entry = [&](const platform::WalkEntry& u) {
            gefunden = !u.is_dir();
            return gefunden ? platform::Weiter::stopp : platform::Weiter::ja;
        };
        // What cannot be read may hold anything.
        cb.error = [&](const platform::WalkError&) {
            gefunden = true;
            return platform::Weiter::stopp;
        };
        platform::walk(e.path, {}, cb);
        return gefunden;
    };
    platform::WalkCallbacks cb;
    cb.filter = [&](const platform::WalkEntry& e) {
        if (e.depth == 0) return platform::Weiter::ja;
        if (offload::auf_karte(e)) {
            if (e.is_dir()) return platform::Weiter::ja;
            mehr = true;
            return platform::Weiter::stopp;
        }
        if (!(e.depth == 1 && e.name() == "ascmhl") && haelt_datei(e)) {
            ++gezaehlt;
            auto rel = offload::unter(e.path, source);
            if (namen.size() < 3)
                namen.push_back(mhl::lesbar(rel ? offload::rel_text(*rel) : platform::display(e.path)));
        }
        return platform::Weiter::auslassen;
    };
    cb.error = [&](const platform::WalkError&) {
        mehr = true;
        return platform::Weiter::stopp;
    };
    // In name order, so the names shown are the first of the card.
    platform::walk(source, {.sort_by_name = true}, cb);
    if (mehr) return std::nullopt;
    const std::string name = laufwerk::name(source);
    if (gezaehlt == 0) return fmt::format("Nothing to save – {} is empty", name);
    std::string liste = verbinden(namen, ", ");
    if (gezaehlt > namen.size()) liste += fmt::format(" (+{} more)", zahl(gezaehlt - namen.size()));
    return fmt::format("Nothing to save – {} holds only hidden files, which zib does not copy: {}", name, liste);
}

// Whether a card folder holds its whole proof: an ASC MHL history with its
// chain, and beside the folder the certificate and the checksum list of
// each of the card's algorithms.
bool beweis_ganz(const fs::path& kartenordner, const std::vector<pruefsumme::Algo>& algos) {
    auto datei = [](const fs::path& p) {
        auto sb = platform::status(p);
        return sb && sb->art == platform::Art::datei;
    };
    if (mhl::generationen(kartenordner).empty() || !datei(kartenordner / "ascmhl" / "ascmhl_chain.xml"))
        return false;
    const auto daneben = zertifikat::dateien_daneben(kartenordner, algos);
    return std::all_of(daneben.begin(), daneben.end(), datei);
}

bool enthalten(const std::vector<std::string>& texte, const std::string& text) {
    return std::find(texte.begin(), texte.end(), text) != texte.end();
}

// The folder a card folder was made in on its drive (the project's folder
// there): the card folder without the components of its name.
fs::path wurzel_von(const fs::path& kartenordner, const std::string& folder) {
    fs::path w = kartenordner;
    for (const auto& teil : fs::path(folder))
        if (!teil.empty()) w = w.parent_path();
    return w;
}

// Whether the drive a card folder was saved on is there now: the folder it
// was made in is, and where the card log knows the drive's identity, the
// drive there has it. A drive that is gone leaves at most the empty folder
// it was mounted on, which is never written to.
bool laufwerk_da(const log::Entry& e, const std::string& kartenordner) {
    const fs::path wurzel = wurzel_von(kartenordner, e.folder);
    if (wurzel.empty() || !platform::ist_ordner(wurzel)) return false;
    for (const auto& a : e.ablagen)
        if (a.ordner == kartenordner && !a.kennung.empty()) {
            auto jetzt = laufwerk::kennung(wurzel);
            return jetzt && *jetzt == a.kennung;
        }
    return true;
}

// The drive of a card folder as people name it: the folder chosen as the
// destination.
std::string laufwerk_von(const log::Entry& e, const std::string& kartenordner) {
    const fs::path wurzel = wurzel_von(kartenordner, e.folder);
    std::string name = laufwerk::name(wurzel.parent_path());
    return name.empty() ? platform::display(wurzel) : name;
}

// Where a save stands now on each drive it lists.
struct Lage {
    // Card folders that lack the card or its proof, on drives that are here.
    std::vector<fs::path> nachholen;
    // Drives of the save that are not here, by name.
    std::vector<std::string> getrennt;
    // Whether any card folder of the save is still there.
    bool irgendwo = false;
};

Lage lage_von(const log::Entry& e) {
    std::vector<std::string> ordner{e.dest_a};
    for (const auto& b : e.alle_backups()) ordner.push_back(b);
    Lage l;
    for (const auto& k : ordner) {
        if (platform::ist_ordner(k)) {
            l.irgendwo = true;
            if (enthalten(e.ohne_beweis, k) || !beweis_ganz(k, e.pruefsummen)) l.nachholen.emplace_back(k);
        } else if (laufwerk_da(e, k)) {
            l.nachholen.emplace_back(k);
        } else {
            l.getrennt.push_back(laufwerk_von(e, k));
        }
    }
    return l;
}

// Whether a save holds the whole card: a save of the new files alone holds
// part of it, and the saves before it the rest, as the search for saved
// files finds. An entry that does not count its files is taken at its word.
bool haelt_ganze_karte(const log::Entry& e, std::size_t dateien) { return e.files == 0 || e.files == dateien; }

// When a save was made: the end of its run, or its start where a run that
// brought it to another drive broke off.
std::string gesichert_am(const log::Entry& e) { return e.finished.empty() ? e.started : e.finished; }

// "B0", "B0 and B1", "B0, B1 and B2".
std::string aufzaehlen(const std::vector<std::string>& teile) {
    if (teile.size() < 2) return teile.empty() ? std::string() : teile.front();
    std::vector<std::string> vorne(teile.begin(), teile.end() - 1);
    return verbinden(vorne, ", ") + " and " + teile.back();
}

class Job {
public:
    Job(App& app, fs::path source, std::optional<quelle::Art> art, const KartenjobOptionen& optionen)
        : app_(app), source_(std::move(source)), art_(art), optionen_(optionen),
          id_("vol:" + platform::display(source_)) {}
    ~Job() {
        auto m = kartenjobs(app_).in_arbeit.lock_trotzdem();
        for (const auto& k : vorgemerkt_) m->erase(k);
    }

    // Runs the job; whatever fails unexpectedly ends the card in "error"
    // with its claim released and its log entry written.
    void laufen();

private:
    void melden(const std::string& state, const std::string& message, double progress) {
        emit_card(id_, source_, op_, card_no_, state, message, progress);
    }
    // While work of the card goes on after its final report (its eject, its
    // hand-overs), its tile says which and how far: the card is still being
    // worked on, and the project commands refuse meanwhile.
    void nachlauf(const std::string& state, const std::string& msg, const std::string& was,
                  std::optional<double> anteil = std::nullopt) {
        const std::string text =
            anteil ? fmt::format("{} · {} – {} %", msg, was, static_cast<int>(std::clamp(*anteil, 0.0, 1.0) * 100))
                   : fmt::format("{} · {} …", msg, was);
        if (text == nachlauf_gemeldet_) return;
        nachlauf_gemeldet_ = text;
        schluss_ = {state, msg};
        emit_card_nachlauf(id_, source_, op_, card_no_, state, text, 1.0);
        if (anteil && *anteil > 0 && optionen_.in_der_uebergabe) optionen_.in_der_uebergabe();
    }
    // With the claim goes any question or answer of this source: a later
    // insert is a card of its own.
    void freigeben() {
        app_.belegt.lock()->erase(source_);
        frage_vergessen(app_, source_);
    }
    bool ist_volume() const { return !art_.has_value(); }
    // The watcher tells a volume zib ejected as ejected when it goes: the
    // card is marked while an attempt of the eject runs, and marked ejected
    // once the attempt unmounted it (its disk is powered off after, and the
    // watcher may see it go before the eject returns). A failed attempt
    // takes the mark back, so a card pulled while zib still tries, or later,
    // is told as a removal. Failing altogether is a warning, naming the card
    // as its tile does and the volume as the desktop does.
    bool auswerfen() {
        auto& marken = kartenjobs(app_).ausgeworfen;
        platform::AuswurfWerkzeug werkzeug;
        werkzeug.haken.versuch = [&] { (*marken.lock())[source_] = Auswurfstand::versuch; };
        werkzeug.haken.abgemeldet = [&] { (*marken.lock())[source_] = Auswurfstand::abgemeldet; };
        werkzeug.haken.fehlgeschlagen = [&] { marken.lock()->erase(source_); };
        std::expected<offload::Auswurf, std::string> r;
        try {
            r = offload::auswerfen(source_, werkzeug);
        } catch (...) {
            // No attempt left running for the watcher to wait for.
            marken.lock_trotzdem()->erase(source_);
            throw;
        }
        if (r && *r == offload::Auswurf::ausgeworfen) return true;
        marken.lock()->erase(source_);
        if (!r)
            notice(fmt::format("Couldn't eject {} ({}): {}", titel(), name(), r.error()), Hinweis::warnung, titel());
        return false;
    }
    bool ist_ordner_quelle() const { return art_ == quelle::Art::ordner; }
    std::string name() const { return laufwerk::name(source_); }
    // The failed entry a resume or a retry replaces; every write of the job
    // drops it.
    const log::Entry* alt() const { return resume_ ? &*resume_ : versuch_ ? &*versuch_ : nullptr; }
    std::string titel() const {
        return ist_ordner_quelle() ? op_ : fmt::format("{} · Card {:02}", op_, card_no_);
    }

    void ablauf();
    void abgebrochen(std::exception_ptr e);
    // A card that failed: its tile, a warning notice and the notification
    // say so in words; the system's own text stays in the card log and goes
    // to standard error.
    void scheitern_melden(const std::string& gesagt, const std::string& roh);
    std::string in_worten(const std::string& fehler) const;
    std::string nochmal() const {
        return ist_volume() ? "insert the card again" : "add the folder again";
    }
    // Each step before the copy either lets the job go on or has ended it
    // (told the user, let go of the card or left it waiting).
    enum class Schritt { weiter, halt };
    Schritt projekt_da();
    Schritt ohne_projekt();
    std::optional<std::string> unterbrochen_in(const Kennung& kennung) const;
    Schritt gesichert_ohne_projekt(const Kennung& kennung);
    Schritt schon_gesichert(const log::Entry& frueher, const std::string& msg);
    Schritt einstellungen_gut();
    Schritt ueberlappung_pruefen();
    Schritt identitaet();
    Schritt etwas_zu_sichern(bool ohne_projekt = false);
    std::optional<std::uint32_t> reste_nehmen(const std::vector<fs::path>& roots, ordner::Werte werte,
                                              std::uint32_t nummer);
    std::optional<std::uint32_t> nummer_des_versuchs(const std::vector<fs::path>& roots, ordner::Werte werte);
    Schritt fruehere();
    Schritt nicht_auf_jedem_laufwerk(const log::Entry& frueher, const Lage& lage);
    std::vector<fs::path> ziele() const;
    Schritt geraet();
    Schritt ordner_anlegen();
    std::expected<std::uint32_t, std::string> nummer_vormerken(const std::vector<fs::path>& roots,
                                                               ordner::Werte werte, std::uint32_t minimum);
    void nummer_festhalten();
    Schritt ordner_fehlgeschlagen(const fs::path& k, int err, const std::vector<fs::path>& gemacht);
    void eintrag_anlegen();
    void quellbaum_lesen();
    void kopieren();
    std::expected<offload::Stats, std::string> nachholen_kopieren(const std::vector<pruefsumme::Algo>& algos,
                                                                  const offload::Optionen& kopie);
    std::string seit_der_sicherung_geaendert() const;
    void erneuert_sagen();
    // The mount whose root the card is: none for a folder that is not one.
    std::optional<unsigned> eigener_mount() const;
    // Whether that mount is gone: the card was pulled.
    bool karte_weg(std::optional<unsigned> mount) const;
    void abschliessen();
    void hashlisten(const offload::Stats& stats);
    void fruehere_lesarten();
    void beweis_vermerken();
    std::vector<std::string> ueber_cache_saetze(const offload::Stats& stats) const;
    void letzter_schritt();

    App& app_;
    fs::path source_;
    std::optional<quelle::Art> art_;
    const KartenjobOptionen& optionen_;
    std::string id_;
    config::Config cfg_;
    std::string fingerprint_, probe_;
    std::optional<log::Entry> resume_;
    // The card's last attempt, when it failed before any of its card
    // folders stayed on a drive: this job is that card again.
    std::optional<log::Entry> versuch_;
    // The card folders of a saved card that lack the card or its proof:
    // this run reads back and proves those only, and copies onto no other.
    std::vector<fs::path> nachholen_;
    // The first file of the card found to be no longer what that save
    // recorded.
    std::optional<fs::path> geaendert_;
    // Per drive the save was brought to, what was copied there again.
    struct Erneuert {
        fs::path ordner;
        bool war_da;  // the card folder was there before
        std::vector<fs::path> dateien;
    };
    std::vector<Erneuert> erneuert_;
    std::size_t dateien_ = 0;  // the files of the card the copy takes
    offload::PfadMenge skip_;
    std::vector<std::string> fortsetzung_labels_;
    bool neue_clips_ = false;  // a clip is among the new files it saves
    detect::Device device_;
    std::string op_;
    std::uint32_t card_no_ = 0;
    fs::path folder_;
    fs::path main_;
    std::vector<fs::path> backups_;
    log::Entry entry_;
    // The ASC MHL histories the source carries, read once for the whole
    // job (a mounted card's own at its root left out: it is not taken over).
    mhl::Baum quellbaum_;
    bool baum_gelesen_ = false;
    std::optional<std::string> baumfehler_;  // why it could not be read
    // An added folder is compared with its histories.
    bool vergleichen_ = false;
    std::uint64_t nicht_gelistet_ = 0;
    // Proof a drive lacks: a generation, certificate or list not written.
    std::vector<std::string> probleme_;
    // What the card should know that is no missing proof: files a list
    // cannot name, a folder name that reached the drives changed.
    std::vector<std::string> hinweise_;
    std::optional<offload::Stats> stats_;
    std::vector<fs::path> vorgemerkt_;  // this job's card folders in in_arbeit()
    bool uebernommen_ = false;          // those of an earlier attempt or leftovers, taken over
    bool laeuft_geschrieben_ = false;   // the running entry is in the card log
    bool fertig_gemeldet_ = false;      // the verified entry and final state are out
    // From before the copy asks for the lock until the final entry is
    // written and told: no quit goes through before.
    std::optional<Kopierwunsch> wunsch_;
    std::string nachlauf_gemeldet_;  // what the tile last said of the work after the final report
    std::pair<std::string, std::string> schluss_;  // the final state and message that work follows
};

Job::Schritt Job::projekt_da() {
    bool offen = *app_.projekt_offen.lock();
    if (!offen) return ohne_projekt();
    bool bestaetigt = *app_.bestaetigt.lock();
    if (!bestaetigt) {
        // A card whose copy broke off in the open project needs no
        // project: it waits to resume there.
        std::optional<std::string> zurueck;
        std::string karte;
        if (platform::ist_ordner(source_)) {
            auto kennung = kennung_von(source_, art_);
            zurueck = unterbrochen_in(kennung);
            karte = std::move(kennung.fingerprint);
        }
        const bool hier = zurueck && *zurueck == app_.config.lock()->production;
        {
            auto& jobs = kartenjobs(app_);
            auto wartende = jobs.wartende.lock();
            wartende->insert(source_);
            jobs.projektfragen.lock()->erase(source_);
        }
        // The tile names the card that waits to resume, whose error from the
        // card log the page then no longer shows beside it.
        emit_card(id_, source_, op_, card_no_, "choose",
                  hier ? fmt::format("Waits to resume in {} – confirm the project settings", *zurueck)
                       : std::string("Waiting – confirm the project settings"),
                  0, hier ? karte : std::string());
        return Schritt::halt;
    }
    return Schritt::weiter;
}

// Without an open project the card log says where a card belongs when it
// can: a card whose copy broke off names its project to the page, which
// opens it for that card; a card saved and verified before is told saved.
// Any other card is asked which project it belongs to.
Job::Schritt Job::ohne_projekt() {
    std::optional<std::string> projekt;
    if (platform::ist_ordner(source_)) {
        // A card with nothing to save belongs to no project.
        if (etwas_zu_sichern(true) == Schritt::halt) return Schritt::halt;
        const auto kennung = kennung_von(source_, art_);
        projekt = unterbrochen_in(kennung);
        if (!projekt && gesichert_ohne_projekt(kennung) == Schritt::halt) return Schritt::halt;
    }
    {
        auto& jobs = kartenjobs(app_);
        auto wartende = jobs.wartende.lock();
        wartende->insert(source_);
        jobs.projektfragen.lock()->insert(source_);
    }
    melden("choose", "Choose a project for this card", 0);
    json frage = {{"volume", platform::display(source_)}, {"label", name()}};
    if (projekt) frage["projekt"] = *projekt;
    platform::ereignis("projekt_waehlen", frage);
    return Schritt::halt;
}

// A card whose copy broke off (zib was quit, the card pulled, a drive
// failed) belongs to the production it was being copied for: the project
// whose card log holds its latest entry, when that entry failed and its card
// folder is still there to resume into, or when it was saved there but a
// drive lacks the card or its proof. A card saved since is told saved; one
// copied for no project any more is asked about as any card.
std::optional<std::string> Job::unterbrochen_in(const Kennung& kennung) const {
    // Every card without files has the same fingerprint: none is another.
    if (kennung.dateien == 0) return std::nullopt;
    std::optional<log::Entry> letzter;
    {
        auto log = app_.log.lock();
        for (auto it = log->entries.rbegin(); it != log->entries.rend(); ++it)
            if (it->fingerprint == kennung.fingerprint && (it->probe.empty() || it->probe == kennung.probe) &&
                !ordner::trim(it->production).empty()) {
                letzter = *it;
                break;
            }
    }
    if (!letzter) return std::nullopt;
    // A save that a drive lacks goes on there as a broken-off copy, or says
    // which drive it waits for.
    if (letzter->status.art == log::Status::Verifiziert) {
        const Lage lage = lage_von(*letzter);
        if (lage.irgendwo && (!lage.nachholen.empty() || !lage.getrennt.empty())) return letzter->production;
        return std::nullopt;
    }
    // A run that broke off while it brought a save to such a drive.
    if (letzter->status.art == log::Status::Fehler && !letzter->ohne_beweis.empty())
        return lage_von(*letzter).irgendwo ? std::optional(letzter->production) : std::nullopt;
    if (letzter->status.art != log::Status::Fehler || !platform::ist_ordner(letzter->dest_a)) return std::nullopt;
    return letzter->production;
}

// A card the card log knows as saved and verified, whole with its proof on
// every drive of that save, is saved: no project needs choosing for it. Its
// latest save names the production and the card; other productions that
// saved it too are named after it. Said on its tile and, as the page shows
// no tiles without a project, as a notice.
Job::Schritt Job::gesichert_ohne_projekt(const Kennung& kennung) {
    if (kennung.dateien == 0) return Schritt::weiter;
    std::vector<log::Entry> kandidaten;
    {
        auto log = app_.log.lock();
        for (auto it = log->entries.rbegin(); it != log->entries.rend(); ++it)
            if (it->fingerprint == kennung.fingerprint && (it->probe.empty() || it->probe == kennung.probe) &&
                it->status.art == log::Status::Verifiziert && haelt_ganze_karte(*it, kennung.dateien) &&
                !ordner::trim(it->production).empty())
                kandidaten.push_back(*it);
    }
    std::optional<log::Entry> letzte;
    std::vector<std::string> auch;
    for (const auto& e : kandidaten) {
        const Lage lage = lage_von(e);
        if (!lage.irgendwo || !lage.nachholen.empty() || !lage.getrennt.empty()) continue;
        if (!letzte) letzte = e;
        else if (e.production != letzte->production &&
                 std::find(auch.begin(), auch.end(), e.production) == auch.end())
            auch.push_back(e.production);
    }
    if (!letzte) return Schritt::weiter;
    fingerprint_ = kennung.fingerprint;
    probe_ = kennung.probe;
    platform::ereignis("card_id", {{"from", id_}, {"to", fingerprint_}});
    id_ = fingerprint_;
    // Its eject follows the settings, as for a card saved in the open project.
    cfg_ = app_.config.kopie();
    const std::string weitere = auch.empty() ? "" : " · also in " + verbinden(auch, ", ");
    // The notice names the card as its tile does.
    op_ = letzte->operator_;
    card_no_ = letzte->card_no;
    notice(fmt::format("{} is already saved in {} as {} ({}){}", name(), letzte->production, titel(),
                       letzte->finished, weitere),
           Hinweis::routine, titel());
    return schon_gesichert(*letzte, fmt::format("Already saved in {} on {} → {}{}", letzte->production,
                                                letzte->finished, letzte->folder, weitere));
}

// A card saved and verified before is not copied again: said so, handed
// back when the settings ask for it and a backup of that save is still
// there, and let go.
Job::Schritt Job::schon_gesichert(const log::Entry& frueher, const std::string& msg) {
    op_ = frueher.operator_;
    card_no_ = frueher.card_no;
    melden("dupe", msg, 1.0);
    const auto backups = frueher.alle_backups();
    const bool gesichert = std::any_of(backups.begin(), backups.end(),
                                       [](const std::string& b) { return platform::ist_ordner(b); });
    if (cfg_.auswerfen && ist_volume() && gesichert) {
        nachlauf("dupe", msg, "ejecting the card");
        melden("dupe", auswerfen() ? msg + " · card ejected" : msg, 1.0);
    }
    freigeben();
    return Schritt::halt;
}

Job::Schritt Job::einstellungen_gut() {
    cfg_ = app_.config.kopie();
    auto grund = cfg_.validate();
    if (!grund) return Schritt::weiter;
    auto fehlt = [](const fs::path& p) { return !p.empty() && !platform::ist_ordner(p); };
    bool laufwerk_fehlt = fehlt(cfg_.dest_a) ||
                          std::any_of(cfg_.backups.begin(), cfg_.backups.end(), fehlt);
    bool fremd = !laufwerk_fehlt && !cfg_.fremde_platten().empty();
    if (!laufwerk_fehlt && !fremd) {
        melden("error", "Settings: " + *grund, 0);
        freigeben();
        return Schritt::halt;
    }
    kartenjobs(app_).wartende_laufwerk.lock()->insert(source_);
    const char* hinweis = laufwerk_fehlt
                              ? "Connect the drive; the card starts by itself."
                              : "The card starts by itself once the right drive is connected or you "
                                "choose Use this drive.";
    melden("error", fmt::format("Waiting – {}. {}", *grund, hinweis), 0);
    mitteilen(app_, laufwerk_fehlt ? "Drive missing" : "Wrong drive",
              fmt::format("{} waits: {}", name(), *grund));
    freigeben();
    return Schritt::halt;
}

Job::Schritt Job::ueberlappung_pruefen() {
    if (ist_volume()) return Schritt::weiter;
    auto kanonisch = [](const fs::path& p) {
        std::error_code ec;
        auto k = fs::canonical(p, ec);
        return ec ? p : k;
    };
    fs::path q = kanonisch(source_);
    std::vector<fs::path> roots{cfg_.root_a()};
    for (auto& r : cfg_.roots_b()) roots.push_back(r);
    for (const auto& root : roots) {
        fs::path k = kanonisch(root);
        if (offload::unter(k, q) || offload::unter(q, k)) {
            melden("error", "This folder overlaps with the production folder " + platform::display(root), 0);
            freigeben();
            return Schritt::halt;
        }
    }
    return Schritt::weiter;
}

Job::Schritt Job::identitaet() {
    // An answer holds for the card it was given for: a card pulled while
    // its question was open must not be saved as an empty card, nor another
    // card in its place with the answer meant for the first.
    const auto gefragt = antwort_nehmen(app_, source_);
    const bool da = platform::ist_ordner(source_);
    if (da) {
        quellbaum_lesen();
        auto k = kennung_von(source_, quelle::versteckte_gelistete(quellbaum_));
        fingerprint_ = std::move(k.fingerprint);
        probe_ = std::move(k.probe);
        dateien_ = k.dateien;
    }
    if (!da || (gefragt && *gefragt != fingerprint_)) {
        if (gefragt) {
            // Told on the tile that asked.
            platform::ereignis("card_id", {{"from", id_}, {"to", *gefragt}});
            id_ = *gefragt;
        }
        kartenjobs(app_).fortsetzungen.lock()->erase(source_);
        melden("error",
               gefragt ? fmt::format("{} was removed or changed before you answered – {}", name(), nochmal())
                       : fmt::format("{} is no longer there – {}", name(), nochmal()),
               0);
        freigeben();
        return Schritt::halt;
    }
    platform::ereignis("card_id", {{"from", id_}, {"to", fingerprint_}});
    (*kartenjobs(app_).gesehene_karten.lock())[fingerprint_] = {source_, art_};
    id_ = fingerprint_;
    return Schritt::weiter;
}

// A card that holds nothing to save is said as such before it is numbered
// or gets a folder, and before it is known by its fingerprint, which every
// card without files shares: it is no save, nor the same card as any other.
// Where a history of the source lists files, the copy and the check against
// it tell what is missing.
Job::Schritt Job::etwas_zu_sichern(bool ohne_projekt) {
    // An answer given for a card that held files: whether this is still
    // that card is for its identity to say.
    if (kartenjobs(app_).antworten.lock()->contains(source_) || !platform::ist_ordner(source_))
        return Schritt::weiter;
    const auto satz = nichts_zu_sichern(source_);
    if (!satz) return Schritt::weiter;
    auto baum = mhl::baum_lesen(source_, ist_volume());
    if (!baum) return Schritt::weiter;
    for (const auto& z : baum->zweige())
        if (z.historie.size() > 0) return Schritt::weiter;
    melden("error", *satz, 0);
    // Without a project the page shows no tiles: a notice says it there.
    if (ohne_projekt) notice(*satz, Hinweis::routine, name());
    mitteilen(app_, name() + " not saved", *satz);
    freigeben();
    return Schritt::halt;
}

Job::Schritt Job::fruehere() {
    auto passt = [&](const log::Entry& e) {
        return e.production == cfg_.production && e.fingerprint == fingerprint_ &&
               (e.probe.empty() || e.probe == probe_);
    };
    // Already verified: decided from the card log, where the drives are
    // looked at after it, and ejected after that, so no command that reads
    // the log waits on a drive or the eject. Every card without files has
    // the same fingerprint: none is saved as another, nor is it ever a save
    // of files; a copy of it that broke off is tried again below.
    std::vector<log::Entry> verifiziert;
    if (dateien_ > 0) {
        auto log = app_.log.lock();
        for (const auto& e : log->entries)
            if (passt(e) && e.status.art == log::Status::Verifiziert && haelt_ganze_karte(e, dateien_))
                verifiziert.push_back(e);
    }
    for (const auto& frueher : verifiziert) {
        const Lage lage = lage_von(frueher);
        // A save none of whose card folders is left is no copy any more:
        // the card is saved again.
        if (!lage.irgendwo) continue;
        // Saved only where every drive of the save holds the card with its
        // proof: on set, that means the card can be formatted.
        if (!lage.getrennt.empty()) return nicht_auf_jedem_laufwerk(frueher, lage);
        if (!lage.nachholen.empty()) {
            resume_ = frueher;
            nachholen_ = lage.nachholen;
            return Schritt::weiter;
        }
        return schon_gesichert(frueher, fmt::format("Already saved on {} → {}", frueher.finished, frueher.folder));
    }

    {
        auto log = app_.log.lock();
        for (auto it = log->entries.rbegin(); it != log->entries.rend(); ++it) {
            if (!passt(*it) || it->status.art != log::Status::Fehler) continue;
            // A folder where an attempt that left none would have put its
            // own is someone else's: never resumed into.
            if (it->ohne_ordner) versuch_ = *it;
            else if (platform::ist_ordner(it->dest_a)) resume_ = *it;
            // A run that was bringing a saved card to drives that lacked it
            // or its proof resumes wherever the save is still there.
            else if (!it->ohne_beweis.empty()) resume_ = *it;
            break;
        }
    }
    // Its save stands: it goes on as any save that a drive lacks, never as a
    // copy of the card over the copies of that save.
    if (resume_ && !resume_->ohne_beweis.empty()) {
        const Lage lage = lage_von(*resume_);
        if (lage.irgendwo && !lage.getrennt.empty()) return nicht_auf_jedem_laufwerk(*resume_, lage);
        if (lage.irgendwo && !lage.nachholen.empty()) nachholen_ = lage.nachholen;
        else resume_.reset();
    }
    if (resume_ || ist_ordner_quelle() || dateien_ == 0) return Schritt::weiter;

    std::vector<log::Entry> eintraege;
    {
        auto log = app_.log.lock();
        for (const auto& e : log->entries)
            if (e.production == cfg_.production && e.status.art == log::Status::Verifiziert) eintraege.push_back(e);
    }
    auto saves_von = [](const std::vector<log::Entry>& es) {
        std::vector<offload::Sicherung> saves;
        for (const auto& e : es) {
            offload::Sicherung s{label_von(e.folder), {fs::path(e.dest_a)}};
            for (auto& b : e.alle_backups()) s.ordner.emplace_back(b);
            saves.push_back(std::move(s));
        }
        return saves;
    };
    auto gesichert = offload::schon_gesichert(source_, saves_von(eintraege));
    if (gesichert.labels.empty()) return Schritt::weiter;
    const auto dateien = offload::card_files(source_);
    const std::size_t alle = dateien.size();
    auto neue = [&] { return alle > gesichert.pfade.size() ? alle - gesichert.pfade.size() : 0; };
    std::size_t neu = neue();
    if (neu == 0) {
        // "Already saved" only where every drive of a save still holds it
        // with its proof: only such saves count for a card that has nothing
        // new.
        std::erase_if(eintraege, [](const log::Entry& e) {
            const Lage lage = lage_von(e);
            return !lage.nachholen.empty() || !lage.getrennt.empty();
        });
        gesichert = offload::schon_gesichert(source_, saves_von(eintraege));
        if (gesichert.labels.empty()) return Schritt::weiter;
        neu = neue();
    }
    std::string labels = verbinden(gesichert.labels, ", ");
    if (neu == 0) {
        melden("dupe", "Already saved in " + labels, 1.0);
        freigeben();
        return Schritt::halt;
    }
    std::optional<bool> wahl;
    {
        auto f = kartenjobs(app_).fortsetzungen.lock();
        if (auto it = f->find(source_); it != f->end()) {
            wahl = it->second;
            f->erase(it);
        }
    }
    if (!wahl) {
        frage_merken(app_, source_, Frage::fortsetzung, fingerprint_);
        melden("decide", fmt::format("{} – already saved in {}", anzahl(neu, "new file", "new files"), labels), 0);
        mitteilen(app_, "Card already saved",
                  fmt::format("{} on {} – choose what to save", anzahl(neu, "new file", "new files"), name()));
        platform::ereignis("fortsetzung", {{"volume", platform::display(source_)},
                                           {"label", name()},
                                           {"frueher", gesichert.labels},
                                           {"neu", neu},
                                           {"neue_clips", clips::neue_clips(source_, dateien, gesichert.pfade)},
                                           {"alle", alle}});
        return Schritt::halt;
    }
    if (*wahl) {
        neue_clips_ = clips::neue_clips(source_, dateien, gesichert.pfade) > 0;
        skip_ = std::move(gesichert.pfade);
        fortsetzung_labels_ = std::move(gesichert.labels);
    }
    return Schritt::weiter;
}

// A saved card that a drive of its save is missing from is not "already
// saved": where that drive is not here, the card says which it is and waits
// to be inserted again once it is; the card is not handed back.
Job::Schritt Job::nicht_auf_jedem_laufwerk(const log::Entry& frueher, const Lage& lage) {
    op_ = frueher.operator_;
    card_no_ = frueher.card_no;
    const bool eins = lage.getrennt.size() == 1;
    const std::string msg = fmt::format("Saved on {} → {}, but {} {} not connected – connect {}, then insert the "
                                        "card again",
                                        gesichert_am(frueher), frueher.folder, aufzaehlen(lage.getrennt),
                                        eins ? "is" : "are", eins ? "it" : "them");
    melden("error", msg, 0);
    mitteilen(app_, titel() + " is not on every drive", msg);
    freigeben();
    return Schritt::halt;
}

std::vector<fs::path> Job::ziele() const {
    if (!nachholen_.empty()) return nachholen_;
    std::vector<fs::path> alle{main_};
    alle.insert(alle.end(), backups_.begin(), backups_.end());
    return alle;
}

Job::Schritt Job::geraet() {
    if (resume_) {
        device_ = {"", resume_->device, false};
        op_ = resume_->operator_;
        return Schritt::weiter;
    }
    if (ist_ordner_quelle()) {
        device_ = {"", "Folder", false};
        op_ = quelle::ordnername(name());
        return Schritt::weiter;
    }
    device_ = detect::identify_device(source_);
    std::optional<std::string> gefunden;
    {
        auto reg = app_.registry.lock();
        reg->labels[device_.kennung] = device_.label;
        if (auto it = reg->operators.find(device_.kennung); it != reg->operators.end())
            gefunden = it->second;
    }
    if (gefunden) {
        // Said and filed alike; a name kept from before that leaves nothing
        // to file cards under is asked for again.
        op_ = ordner::bedienername(*gefunden);
        if (!op_.empty()) return Schritt::weiter;
    }
    frage_merken(app_, source_, Frage::name, fingerprint_);
    melden("unknown", device_.label, 0);
    std::string frage = cfg_.benennung == config::Benennung::Camera ? "what should it be called?"
                        : device_.audio ? "who records sound with it?"
                                        : "who shoots with it?";
    mitteilen(app_, device_.audio ? "New audio recorder" : "New camera",
              fmt::format("{} – {}", device_.label, frage));
    platform::ereignis("unknown_camera", {{"id", fingerprint_},
                                          {"volume", platform::display(source_)},
                                          {"key", device_.kennung},
                                          {"label", device_.label},
                                          {"audio", device_.audio}});
    return Schritt::halt;
}

Job::Schritt Job::ordner_anlegen() {
    std::vector<fs::path> roots{cfg_.root_a()};
    for (auto& r : cfg_.roots_b()) roots.push_back(r);

    if (resume_) {
        folder_ = resume_->folder;
        card_no_ = resume_->card_no;
        main_ = resume_->dest_a;
        for (auto& b : resume_->alle_backups()) backups_.emplace_back(b);
        return Schritt::weiter;
    }
    if (ist_ordner_quelle()) {
        // The tile, the notices and the card log name the folder as the
        // drives have it.
        op_ = quelle::freier_name(op_, roots, ordnerwahl::haelt_karten(app_, cfg_, roots));
        folder_ = op_;
        card_no_ = 0;
    } else {
        ordner::Werte werte{op_, cfg_.production, "", device_.modell(), device_.seriennummer(), 0};
        if (cfg_.ordner.find("{date}") != std::string::npos) werte.date = detect::aufnahmetag(source_);
        werte.oben = ordnerwahl::oben(app_, cfg_, roots, ordner::ordner(cfg_.ordner, werte).parent_path());
        std::uint32_t minimum = 0;
        {
            auto log = app_.log.lock();
            for (const auto& root : roots)
                minimum = std::max(minimum, ordner::hoechste_nummer(cfg_.ordner, werte, root));
            for (const auto& e : log->entries)
                if (e.production == cfg_.production && e.operator_ == op_)
                    minimum = std::max(minimum, e.card_no);
        }
        const std::uint32_t zuletzt =
            std::max(app_.registry.lock()->zuletzt(cfg_.production, op_), minimum);
        auto frei = nummer_des_versuchs(roots, werte);
        if (!frei) frei = reste_nehmen(roots, werte, zuletzt);
        uebernommen_ = frei.has_value();
        auto n = frei ? std::expected<std::uint32_t, std::string>(*frei) : nummer_vormerken(roots, werte, minimum);
        if (!n) {
            melden("error", n.error(), 0);
            freigeben();
            return Schritt::halt;
        }
        werte.card = *n;
        folder_ = ordner::ordner(cfg_.ordner, werte);
        card_no_ = *n;
    }
    main_ = cfg_.root_a() / folder_;
    for (auto& r : cfg_.roots_b()) backups_.push_back(r / folder_);

    std::vector<fs::path> alle{main_};
    alle.insert(alle.end(), backups_.begin(), backups_.end());
    // A card's number and leftovers taken over are in in_arbeit() already;
    // the folders of an added folder go there before they exist.
    if (vorgemerkt_.empty()) {
        auto m = kartenjobs(app_).in_arbeit.lock();
        for (const auto& k : alle)
            if (m->insert(k).second) vorgemerkt_.push_back(k);
    }
    std::vector<fs::path> gemacht;
    for (const auto& k : alle) {
        if (optionen_.vor_dem_ordner) optionen_.vor_dem_ordner(k);
        int e = k.has_parent_path() ? ordner_bis(k.parent_path(), gemacht) : 0;
        if (!e) {
            if (auto neu = platform::ordner_machen(k)) {
                gemacht.push_back(k);
            } else if (!(neu.error().err == EEXIST && uebernommen_ && platz_von(k) == Platz::leer)) {
                e = neu.error().err;
            }
        }
        if (e) {
            nummer_festhalten();
            return ordner_fehlgeschlagen(k, e, gemacht);
        }
    }
    nummer_festhalten();
    return Schritt::weiter;
}

// A new number: one above the registry's counter and whatever the drives
// and the card log hold, past every card folder a drive or another running
// job has. Kept for this job among the folders in work from here, but
// recorded in the registry only once the job made its folders: a job ended
// before leaves the number to the next card.
std::expected<std::uint32_t, std::string> Job::nummer_vormerken(const std::vector<fs::path>& roots,
                                                                ordner::Werte werte, std::uint32_t minimum) {
    auto m = kartenjobs(app_).in_arbeit.lock();
    auto vorschlag = app_.registry.lock()->vorschlag(cfg_.production, op_, minimum);
    if (!vorschlag) return vorschlag;
    std::uint32_t n = *vorschlag;
    std::vector<fs::path> kartenordner;
    auto nummer = [&](std::uint32_t nr) {
        werte.card = nr;
        const fs::path folder = ordner::ordner(cfg_.ordner, werte);
        kartenordner.clear();
        for (const auto& r : roots) kartenordner.push_back(r / folder);
    };
    auto belegt = [&] {
        return std::any_of(kartenordner.begin(), kartenordner.end(),
                           [&](const fs::path& k) { return m->contains(k) || platform::existiert(k); });
    };
    // The search stops at the highest number: one more would be 0.
    const std::uint32_t grenze = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::max<std::uint64_t>(std::uint64_t(minimum) + 1000, n),
                                std::numeric_limits<std::uint32_t>::max()));
    nummer(n);
    while (belegt() && n < grenze) nummer(++n);
    for (const auto& k : kartenordner)
        if (m->insert(k).second) vorgemerkt_.push_back(k);
    return n;
}

// The number is the card's from the moment its folders were made or tried:
// a later failure does not give it back.
void Job::nummer_festhalten() {
    if (resume_ || ist_ordner_quelle()) return;
    app_.registry.lock()->vergeben(cfg_.production, op_, card_no_);
    app_.save_registry();
}

// A card that could not get its folders (a drive that takes nothing, a
// name in the way) ends like a failed copy: in the card log, on the tile and
// as a notification, with nothing of it left behind on the drives.
Job::Schritt Job::ordner_fehlgeschlagen(const fs::path& k, int err, const std::vector<fs::path>& gemacht) {
    const std::string msg = err == EEXIST
                                ? fmt::format("Folder {} already exists – stopped", offload::rel_text(folder_))
                                : platform::path_error(k, err);
    // Innermost first; a folder that holds anything by now is not this
    // card's to remove and stays.
    for (auto it = gemacht.rbegin(); it != gemacht.rend(); ++it) (void)platform::leeren_ordner_entfernen(*it);
    // Unless a folder that zib did not make for this card stands in the
    // main folder's place: an entry naming it would have the next insert of
    // the card resume into it.
    if (!(err == EEXIST && k == main_)) {
        eintrag_anlegen();
        entry_.status = log::Status::fehler(msg);
        entry_.finished = entry_.started;
        std::vector<fs::path> alle{main_};
        alle.insert(alle.end(), backups_.begin(), backups_.end());
        entry_.ohne_ordner =
            std::none_of(alle.begin(), alle.end(), [](const fs::path& p) { return platform::existiert(p); });
        eintrag_schreiben(app_, alt(), entry_);
    }
    scheitern_melden(in_worten(msg), msg);
    freigeben();
    return Schritt::halt;
}

std::optional<std::uint32_t> Job::reste_nehmen(const std::vector<fs::path>& roots, ordner::Werte werte,
                                               std::uint32_t nummer) {
    // A save cut off between making its card folders and logging the card
    // left them empty with the number used up; the next card of that name
    // takes them over rather than skipping the number. Never a folder that
    // holds anything, one another job has chosen, or one a log entry names.
    if (nummer == 0) return std::nullopt;
    werte.card = nummer;
    const fs::path folder = ordner::ordner(cfg_.ordner, werte);
    std::vector<fs::path> kartenordner;
    for (const auto& r : roots) kartenordner.push_back(r / folder);

    auto m = kartenjobs(app_).in_arbeit.lock();
    bool irgendwo = false;
    for (const auto& k : kartenordner) {
        if (m->contains(k)) return std::nullopt;
        const Platz p = platz_von(k);
        if (p == Platz::belegt) return std::nullopt;
        irgendwo = irgendwo || p == Platz::leer;
    }
    if (!irgendwo) return std::nullopt;
    {
        const std::string rel = offload::rel_text(folder);
        std::set<std::string> texte;
        for (const auto& k : kartenordner) texte.insert(platform::display(k));
        auto log = app_.log.lock();
        for (const auto& e : log->entries) {
            if (e.production == cfg_.production && e.folder == rel) return std::nullopt;
            if (texte.contains(e.dest_a)) return std::nullopt;
            for (const auto& b : e.alle_backups())
                if (texte.contains(b)) return std::nullopt;
        }
    }
    for (const auto& k : kartenordner)
        if (m->insert(k).second) vorgemerkt_.push_back(k);
    return nummer;
}

std::optional<std::uint32_t> Job::nummer_des_versuchs(const std::vector<fs::path>& roots, ordner::Werte werte) {
    // An attempt that left nothing on the drives gave its number to no
    // folder: the card takes it again, as long as it is still the same
    // operator's and nothing else has come to hold it since (a folder of
    // that name on a drive, another job's choice, another entry with it).
    if (!versuch_ || versuch_->card_no == 0 || versuch_->operator_ != op_) return std::nullopt;
    const std::uint32_t nummer = versuch_->card_no;
    werte.card = nummer;
    const fs::path folder = ordner::ordner(cfg_.ordner, werte);
    std::vector<fs::path> kartenordner;
    for (const auto& r : roots) kartenordner.push_back(r / folder);

    auto m = kartenjobs(app_).in_arbeit.lock();
    for (const auto& k : kartenordner)
        if (m->contains(k) || platz_von(k) != Platz::frei) return std::nullopt;
    {
        auto log = app_.log.lock();
        for (const auto& e : log->entries)
            if (!e.selber_lauf(*versuch_) && e.production == cfg_.production && e.operator_ == op_ &&
                e.card_no == nummer)
                return std::nullopt;
    }
    for (const auto& k : kartenordner)
        if (m->insert(k).second) vorgemerkt_.push_back(k);
    return nummer;
}

// The card's log entry as far as it is known before the copy.
void Job::eintrag_anlegen() {
    entry_.production = cfg_.production;
    entry_.fingerprint = fingerprint_;
    entry_.probe = probe_;
    entry_.operator_ = op_;
    entry_.device = device_.label;
    entry_.card_no = card_no_;
    entry_.folder = offload::rel_text(folder_);
    entry_.dest_a = platform::display(main_);
    for (auto& b : backups_) entry_.backups.push_back(platform::display(b));
    entry_.dest_b = entry_.backups.empty() ? "" : entry_.backups.front();
    // Which drive holds each card folder: a later check of a drive tells its
    // own cards from those of another drive.
    entry_.ablagen.clear();
    if (auto a = log::ablage_von(main_)) entry_.ablagen.push_back(std::move(*a));
    for (const auto& b : backups_)
        if (auto a = log::ablage_von(b)) entry_.ablagen.push_back(std::move(*a));
    entry_.started = now();
    entry_.lauf = log::neuer_lauf();
    entry_.pruefsummen = cfg_.weitere();
}

void Job::kopieren() {
    // The log entry that marks the card as running.
    eintrag_anlegen();
    entry_.status = {log::Status::Laeuft, ""};
    // Bringing a saved card's proof: an end before it leaves the drives to
    // bring it to, and the card keeps what its hand-offs found, which of its
    // copies were read only through the cache and its kinds of checksums.
    if (!nachholen_.empty()) {
        for (const auto& k : nachholen_) entry_.ohne_beweis.push_back(platform::display(k));
        entry_.clips = resume_->clips;
        entry_.ueber_cache = resume_->ueber_cache;
        entry_.pruefsummen = resume_->pruefsummen;
        // A drive whose proof stands keeps the generation it got then.
        for (auto& a : entry_.ablagen)
            if (auto* vorher = resume_->ablage(a.ordner);
                vorher && std::find(nachholen_.begin(), nachholen_.end(), fs::path(a.ordner)) == nachholen_.end())
                std::tie(a.generation, a.c4) = std::tie(vorher->generation, vorher->c4);
    }
    eintrag_schreiben(app_, alt(), entry_);
    laeuft_geschrieben_ = true;
    const std::optional<unsigned> karten_mount = eigener_mount();

    std::optional<std::string> fehler;
    // The guard lives outside the try: whatever fails while the lock is
    // held is caught before the guard goes, since leaving the lock by an
    // exception would mark it damaged, and zib would count a copy as running
    // until it ends.
    std::optional<Geschuetzt<std::monostate>::Zugriff> sperre;
    try {
        wunsch_.emplace(app_);
        // A lock left damaged by a card that failed is taken like a free one.
        if (auto frei = kartenjobs(app_).kopiersperre.versuchen_trotzdem()) sperre.emplace(std::move(*frei));
        if (!sperre) {
            melden("queued", "Waiting for the card before …", 0);
            sperre.emplace(kartenjobs(app_).kopiersperre.lock_trotzdem());
        }

        const std::string basis =
            resume_ ? "Resuming – copying and verifying …" : "Copying and verifying …";
        melden("copying", basis, 0);
        using Uhr = std::chrono::steady_clock;
        auto start = Uhr::now();
        auto letzte = start - std::chrono::seconds(1);
        // The engine's count may dip where a stage counts afresh (a resumed
        // file proven by reading it again), but the tile only moves forward.
        // Its last figure is never held back by the pace: the tile shows it
        // until the card is done, so it must be the whole read-back.
        std::uint64_t weiteste = 0;
        std::mutex fortschritt_m;
        auto fortschritt = [&](std::uint64_t done, std::uint64_t total) {
            std::lock_guard l(fortschritt_m);
            done = std::max(done, weiteste);
            const bool am_ende = total > 0 && done >= total && weiteste < total;
            weiteste = done;
            auto jetzt = Uhr::now();
            if (!am_ende && jetzt - letzte < std::chrono::milliseconds(150)) return;
            letzte = jetzt;
            double p = static_cast<double>(done) / static_cast<double>(total ? total : 1);
            double t = std::chrono::duration<double>(jetzt - start).count();
            melden("copying", fortschritt_text(done, total, t, basis).value_or(basis), p);
        };

        quellbaum_lesen();
        if (baumfehler_ && !ist_volume()) {
            fehler = "Existing ASC MHL unreadable: " + *baumfehler_;
        } else if (baumfehler_) {
            // A mounted card is not compared with histories it carries.
            std::fprintf(stderr, "zib: ASC MHL history on %s left aside: %s\n",
                         platform::display(source_).c_str(), baumfehler_->c_str());
        }
        vergleichen_ = !ist_volume() && !quellbaum_.empty();
        // A proof brought to a drive lists the kinds of the card's other proofs.
        auto algos = pruefsumme::ordnen(nachholen_.empty() ? cfg_.weitere() : entry_.pruefsummen);
        if (vergleichen_)
            for (auto a : quelle::noetige_algos(quellbaum_)) algos.push_back(a);
        algos = pruefsumme::ordnen(std::move(algos));
        // A copy of only the new files cannot be complete for the history
        // anyway; every other copy takes what the history lists.
        const offload::PfadMenge dazu =
            skip_.empty() ? quelle::versteckte_gelistete(quellbaum_) : offload::PfadMenge{};

        if (!fehler) {
            const offload::Optionen kopie{.skip = resume_ ? offload::PfadMenge{} : skip_,
                                          .resume = resume_.has_value(),
                                          .progress = fortschritt,
                                          .dazu = dazu,
                                          .haken = optionen_.haken};
            const auto ziel = ziele();
            auto r = nachholen_.empty()
                         ? offload::offload_intern(source_, ziel.front(), {ziel.begin() + 1, ziel.end()}, algos, kopie)
                         : nachholen_kopieren(algos, kopie);
            if (!r) {
                fehler = geaendert_ ? seit_der_sicherung_geaendert() : r.error();
            } else if (vergleichen_) {
                auto check = quelle_pruefen(source_, quellbaum_, *r, skip_);
                if (check.fehler) fehler = check.fehler;
                nicht_gelistet_ = check.nicht_gelistet;
            }
            // Never "saved" with nothing copied of what the source holds, nor
            // with nothing copied at all.
            if (r && !fehler && r->files == 0) {
                fehler = nichts_kopiert(source_, kopie.skip);
                if (!fehler) fehler = nichts_zu_sichern(source_);
                if (!fehler) fehler = fmt::format("Nothing could be copied from {}", name());
            }
            if (r && !fehler) stats_ = std::move(*r);
            if (stats_) fruehere_lesarten();
        }
    } catch (...) {
        stats_.reset();
        fehler = fmt::format("Stopped by an error: {} – {} to resume", abbruch_grund(std::current_exception()),
                             nochmal());
    }
    // The copy is over, but the card is not yet proven: it keeps zib from
    // ending until its final entry is written.
    if (wunsch_) wunsch_->kopie_vorbei();
    sperre.reset();
    entry_.finished = now();
    if (fehler) {
        if (!nachholen_.empty() && resume_->status.art == log::Status::Verifiziert) {
            // Bringing the save to a drive failed, not the save: the card
            // log keeps it as it was, with the drives that still lack it.
            const log::Entry laufend = entry_;
            entry_ = *resume_;
            eintrag_schreiben(app_, &laufend, entry_);
        } else {
            entry_.status = log::Status::fehler(*fehler);
            eintrag_schreiben(app_, alt(), entry_);
        }
        // Which file broke off is for the card log; on the tile a pulled
        // card is said as what it is, and how to go on.
        scheitern_melden(karte_weg(karten_mount) ? std::string(karte_entfernt) : in_worten(*fehler), *fehler);
        wunsch_.reset();
    }
}

// A save brought to the drives that lack it, one drive after the other, each
// held to what the save recorded: a drive whose copy is good is never written
// over because another needs the card's bytes. The record comes from a drive
// whose proof stands, else from the history a drive kept.
std::expected<offload::Stats, std::string> Job::nachholen_kopieren(const std::vector<pruefsumme::Algo>& algos,
                                                                   const offload::Optionen& kopie) {
    std::vector<fs::path> ordner;
    std::vector<fs::path> alle{main_};
    alle.insert(alle.end(), backups_.begin(), backups_.end());
    for (const auto& k : alle)
        if (std::find(nachholen_.begin(), nachholen_.end(), k) == nachholen_.end()) ordner.push_back(k);
    ordner.insert(ordner.end(), nachholen_.begin(), nachholen_.end());
    std::vector<fs::path> rels;
    for (const auto& f : offload::card_files(source_, kopie.dazu))
        if (auto rel = offload::unter(f, source_)) rels.push_back(std::move(*rel));
    const auto soll = Sollstand::lesen(ordner, rels);

    std::optional<offload::Stats> gesamt;
    const std::uint64_t n = nachholen_.size();
    for (std::uint64_t i = 0; i < n; ++i) {
        const fs::path& k = nachholen_[i];
        const bool war_da = platform::ist_ordner(k);
        offload::Optionen o = kopie;
        o.progress = [&kopie, i, n](std::uint64_t done, std::uint64_t total) {
            if (kopie.progress) kopie.progress(i * total + done, n * total);
        };
        o.gesichert = [this, &soll](const fs::path& rel, const offload::HashErgebnis& karte) {
            const auto wie = soll ? soll->vergleichen(rel, karte) : offload::WieGesichert::unbekannt;
            if (wie == offload::WieGesichert::anders && !geaendert_) geaendert_ = rel;
            return wie;
        };
        auto r = offload::offload_intern(source_, k, {}, algos, o);
        if (!r) return r;
        if (!r->neu_kopiert.empty()) erneuert_.push_back({k, war_da, std::move(r->neu_kopiert)});
        // A folder the run made anew is recorded on its drive as the others.
        if (!war_da && !entry_.ablage(platform::display(k)))
            if (auto a = log::ablage_von(k)) entry_.ablagen.push_back(std::move(*a));
        if (!gesamt) {
            gesamt = std::move(*r);
        } else {
            for (auto& u : r->ueber_cache) gesamt->ueber_cache.push_back(std::move(u));
        }
    }
    return std::move(*gesamt);
}

// The card is no longer what was saved: said with the file, the save and the
// drives that stay without it.
std::string Job::seit_der_sicherung_geaendert() const {
    std::vector<std::string> laufwerke;
    for (const auto& k : nachholen_) laufwerke.push_back(laufwerk_von(*resume_, platform::display(k)));
    return fmt::format("{} changed on the card since it was saved on {} – nothing was copied over the saved "
                       "copies, and {} {} no proof of the save. Check the card and the reader",
                       mhl::lesbar(geaendert_->native()), gesichert_am(*resume_), aufzaehlen(laufwerke),
                       laufwerke.size() == 1 ? "has" : "have");
}

// What a drive that lacked the save had lost or changed of it, copied there
// again from the card that still matches the save.
void Job::erneuert_sagen() {
    for (const auto& e : erneuert_) {
        const std::string laufwerk = laufwerk_von(*resume_, platform::display(e.ordner));
        if (!e.war_da) {
            hinweise_.push_back(fmt::format("{} no longer held {} – copied there again from the card", laufwerk,
                                            label_von(resume_->folder)));
            continue;
        }
        std::vector<std::string> namen;
        for (std::size_t i = 0; i < e.dateien.size() && i < 3; ++i)
            namen.push_back(mhl::lesbar(e.dateien[i].native()));
        std::string liste = verbinden(namen, ", ");
        if (e.dateien.size() > namen.size()) liste += fmt::format(" (+{} more)", zahl(e.dateien.size() - namen.size()));
        hinweise_.push_back(fmt::format("{} no longer held {} as saved – copied there again from the card: {}",
                                        laufwerk, anzahl(e.dateien.size(), "file", "files"), liste));
    }
}

// The histories the source carries, read once for the whole job: they say
// which hidden files the copy takes, and what an added folder is compared
// with.
void Job::quellbaum_lesen() {
    if (baum_gelesen_) return;
    baum_gelesen_ = true;
    if (auto baum = mhl::baum_lesen(source_, ist_volume())) quellbaum_ = std::move(*baum);
    else baumfehler_ = baum.error();
}

std::optional<unsigned> Job::eigener_mount() const {
    if (!ist_volume()) return std::nullopt;
    auto m = platform::mount_von(source_);
    std::error_code ec;
    const fs::path echt = fs::weakly_canonical(source_, ec);
    if (!m || ec || m->punkt != echt) return std::nullopt;
    return m->id;
}

bool Job::karte_weg(std::optional<unsigned> mount) const {
    if (!mount) return false;
    // A pulled card's reads fail before the system has let go of its
    // volume: a moment is given for that.
    for (int i = 0;; ++i) {
        auto m = platform::mount_von(source_);
        if (!m || m->id != *mount) return true;
        if (i == 10) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}


// A resumed card folder may hold hash lists of the run that was cut off;
// they were never finished into the chain, so they go before new ones are
// written, and no generation is left that the chain does not list.
void reste_entfernen(const fs::path& kartenordner, const fs::path& source, bool quelle_hat_mhl) {
    // The drafts of hash lists a killed run was writing.
    platform::reste_wegraeumen(kartenordner / "ascmhl");
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(kartenordner / "ascmhl", ec)) {
        std::string n = e.path().filename().native();
        bool ist_generation = n.ends_with(".mhl");
        bool ist_kette = n == "ascmhl_chain.xml";
        if (!ist_generation && !ist_kette) continue;
        if (quelle_hat_mhl && platform::existiert(source / "ascmhl" / n)) continue;
        if (quelle_hat_mhl && ist_kette) continue;  // replaced from the source
        std::error_code ec2;
        fs::remove(e.path(), ec2);
    }
}

}  // namespace

void Job::hashlisten(const offload::Stats& stats) {
    const std::string host = geraetename();
    const auto datum = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    const mhl::Baum& baum = quellbaum_;
    const auto& zweige = baum.zweige();
    constexpr std::size_t oben = static_cast<std::size_t>(-1);

    // Every file goes into the nearest history whose folder holds it: the
    // card folder's own, or one further down that the source brought along.
    // Names the format cannot carry go into none.
    std::map<std::size_t, std::vector<mhl::Eintrag>> je;
    je[oben];
    std::vector<std::string> ohne;
    for (const auto& e : stats.entries) {
        if (e.path.find("/ascmhl/") != std::string::npos) continue;
        if (!mhl::traegt(e.path)) {
            ohne.push_back(mhl::lesbar(e.path));
            continue;
        }
        auto h = baum.heimat(e.path);
        if (!h || zweige[*h].wurzel.empty()) {
            je[oben].push_back(e);
            continue;
        }
        mhl::Eintrag k = e;
        k.path = std::string(baum.unter(*h, e.path));
        je[*h].push_back(std::move(k));
    }
    for (std::size_t z = 0; z < zweige.size(); ++z)
        if (!zweige[z].wurzel.empty()) je[z];

    const auto eigene = baum.finden("");
    // "verified" only for what this history named and the source check
    // compared.
    auto aktion_fuer = [&](std::optional<std::size_t> z) -> mhl::Aktion {
        return [this, &zweige, z](const mhl::Eintrag& e) {
            bool v = vergleichen_ && z && zweige[*z].historie.finden(e.path).has_value();
            return std::string(v ? "verified" : "original");
        };
    };

    const std::vector<fs::path> ordner = ziele();
    for (const auto& k : ordner) {
        auto problem = [&](const std::string& text) {
            probleme_.push_back(laufwerk::name(k) + ": " + text);
        };
        // A drive that got the card's history but not the rest of its proof
        // keeps that history, with what was added to it since (a drive
        // check's entries): the copy read back now is a generation more.
        std::optional<mhl::Baum> bleibt;
        if (!nachholen_.empty() && mhl::kette_ganz(k) &&
            std::all_of(zweige.begin(), zweige.end(),
                        [&](const auto& z) { return z.wurzel.empty() || mhl::kette_ganz(k / z.wurzel); }))
            if (auto b = mhl::baum_lesen(k)) bleibt = std::move(*b);
        std::error_code ec;
        fs::create_directories(k / "ascmhl", ec);
        if (ec) {
            problem(platform::os_error(ec.value()));
            continue;
        }
        if (resume_) {
            // Beside the card folder: drafts of its certificate and lists.
            platform::reste_wegraeumen(k.parent_path());
            if (bleibt) {
                platform::reste_wegraeumen(k / "ascmhl");
            } else {
                reste_entfernen(k, source_, eigene.has_value());
                for (const auto& z : zweige)
                    if (!z.wurzel.empty()) reste_entfernen(k / z.wurzel, source_ / z.wurzel, true);
            }
        }
        // "verified" where the history kept on the drive recorded the same
        // hash for the file.
        auto aktion_hier = [&](std::optional<std::size_t> z) -> mhl::Aktion {
            if (!bleibt) return aktion_fuer(z);
            const auto eigener = bleibt->finden(z ? zweige[*z].wurzel : std::string());
            return [&baum = *bleibt, eigener](const mhl::Eintrag& e) {
                const auto i = eigener ? baum.zweige()[*eigener].historie.finden(e.path) : std::nullopt;
                return std::string(i && passt(baum.zweige()[*eigener].historie, *i, e) ? "verified" : "original");
            };
        };
        if (eigene && !bleibt) {
            if (auto f = mhl::historie_kopieren(source_, k / "ascmhl")) {
                problem(*f);
                continue;
            }
        }
        // The folders the histories list, empty ones too: an ASC MHL tool
        // looks for them.
        std::optional<std::string> fehler;
        for (std::size_t z = 0; z < zweige.size() && !fehler; ++z) {
            for (const auto& o : zweige[z].historie.ordner()) {
                const std::string pfad = baum.voll(z, o);
                if (!quelle::pfad_zulaessig(pfad) || !ist_eigener_ordner(source_ / pfad)) continue;
                fs::create_directories(k / pfad, ec);
                if (ec) {
                    fehler = platform::path_error(k / pfad, ec.value());
                    break;
                }
            }
        }
        // The histories further down first, each with a generation of its
        // own; the one above names theirs, so the tree stays one history.
        std::map<std::size_t, std::vector<mhl::Verweis>> verweise;
        for (std::size_t z = zweige.size(); z-- > 0 && !fehler;) {
            const std::string& w = zweige[z].wurzel;
            if (w.empty()) continue;
            auto gen = mhl::anhaengen(k / w, je[z], datum, host, ZIB_VERSION, "transfer", aktion_hier(z),
                                      verweise[z]);
            if (!gen) {
                fehler = platform::display(fs::path(w)) + ": " + gen.error();
                break;
            }
            // Plain index and flag, not the optional itself: GCC 12 at -O1 takes its
            // value for possibly unset here.
            const auto eltern = baum.eltern(z);
            const bool darunter = eltern && !zweige[*eltern].wurzel.empty();  // else the card folder's own
            const std::size_t ziel = darunter ? *eltern : oben;
            const std::string weg = darunter ? w.substr(zweige[ziel].wurzel.size() + 1) : w;
            verweise[ziel].push_back({weg + "/ascmhl/" + gen->first, gen->second});
        }
        if (fehler) {
            problem(*fehler);
            continue;
        }
        auto gen = eigene || bleibt ? mhl::anhaengen(k, je[oben], datum, host, ZIB_VERSION, "transfer",
                                                     aktion_hier(eigene), verweise[oben])
                                    : mhl::erste_generation(k, je[oben], datum, host, ZIB_VERSION, verweise[oben]);
        if (!gen) {
            problem(gen.error());
            continue;
        }
        // The card log knows which drives got their proof.
        if (auto* a = entry_.ablage(platform::display(k))) std::tie(a->generation, a->c4) = *gen;
        if (auto f = zertifikat::schreiben(k, entry_, cfg_.benennung, stats.entries, *gen, ZIB_VERSION,
                                           ueber_cache_saetze(stats)))
            probleme_.push_back(*f);
    }

    if (!ohne.empty())
        hinweise_.push_back(fmt::format("{} not in the ASC MHL, which cannot hold {}: {}",
                                        anzahl(ohne.size(), "file", "files"),
                                        mehrzahl(ohne.size(), "its name", "their names"), verbinden(ohne, ", ")));
    // A folder copied under its own name: a name that is not UTF-8 reached
    // the drives and the log with replacement characters.
    if (ist_ordner_quelle())
        if (auto roh = platform::letzte_komponente(source_); roh && !platform::valid_utf8(*roh))
            hinweise_.push_back(fmt::format("the folder's name is not valid UTF-8 – its card folder is {} on "
                                            "the drives and in the log",
                                            offload::rel_text(folder_)));
    for (const auto& [algo, pfade] : zertifikat::ohne_zeile(stats.entries)) {
        std::vector<std::string> namen;
        for (const auto& p : pfade) namen.push_back(mhl::lesbar(p));
        hinweise_.push_back(fmt::format("{} not in the {} list, as xxhsum cannot read a line break in a name: {}",
                                        anzahl(namen.size(), "file", "files"), pruefsumme::anzeige(algo),
                                        verbinden(namen, ", ")));
    }
}

// A drive this run did not read back keeps what the earlier save knew of
// it: a copy read only through the system's cache stays unproven.
void Job::fruehere_lesarten() {
    if (nachholen_.empty()) return;
    for (const auto& u : resume_->ueber_cache)
        if (std::find(nachholen_.begin(), nachholen_.end(), fs::path(u.ordner)) == nachholen_.end())
            stats_->ueber_cache.push_back({fs::path(u.ordner), {}, u.grund});
}

// Which drives lack the card's proof, for its next insert to bring it: where
// this run wrote, a look at the drive says; elsewhere the earlier entry.
void Job::beweis_vermerken() {
    const auto geschrieben = ziele();
    std::vector<fs::path> alle{main_};
    alle.insert(alle.end(), backups_.begin(), backups_.end());
    entry_.ohne_beweis.clear();
    for (const auto& k : alle) {
        const std::string text = platform::display(k);
        const bool fehlt = std::find(geschrieben.begin(), geschrieben.end(), k) != geschrieben.end()
                               ? !beweis_ganz(k, entry_.pruefsummen)
                               : resume_ && enthalten(resume_->ohne_beweis, text);
        if (fehlt) entry_.ohne_beweis.push_back(text);
    }
}

// One sentence per drive whose copy the engine could only read back through
// the system's cache: such a copy is compared, not proven on its disk.
std::vector<std::string> Job::ueber_cache_saetze(const offload::Stats& stats) const {
    std::vector<std::string> r;
    for (const auto& u : stats.ueber_cache) {
        std::string laufwerk = laufwerk::name(u.laufwerk);
        if (laufwerk.empty()) laufwerk = platform::display(u.ziel);
        r.push_back(fmt::format("{}: read back through the system cache, not from the disk ({})", laufwerk,
                                u.grund));
    }
    return r;
}

namespace {

// No moving picture among the card's media: a sound recorder's card, a
// stills camera's.
bool ohne_bewegtbild(const fs::path& kartenordner) { return !clips::hat_bewegtbild(kartenordner); }

}  // namespace

void Job::abschliessen() {
    if (optionen_.vor_dem_beweis) optionen_.vor_dem_beweis();
    const auto& stats = *stats_;
    entry_.status = {log::Status::Verifiziert, ""};
    // Saved, so never copied again; but whatever shows the entry later must
    // know which copies were not read back from their disks.
    entry_.ueber_cache.clear();
    for (const auto& u : stats.ueber_cache)
        entry_.ueber_cache.push_back({platform::display(u.ziel), u.grund});
    entry_.files = stats.files;
    entry_.bytes = stats.bytes;
    hashlisten(stats);
    beweis_vermerken();
    erneuert_sagen();

    const std::size_t b = backups_.size();
    std::string state = b == 0 ? "single" : "done";
    std::string verdikt = b == 0   ? "saved – no backup"
                          : b == 1 ? "verified on both drives"
                                   : fmt::format("verified on all {} drives", b + 1);
    const auto ueber_cache = ueber_cache_saetze(stats);
    if (!ueber_cache.empty()) {
        verdikt = b == 0   ? "saved – no backup"
                  : b == 1 ? "copied to both drives"
                           : fmt::format("copied to all {} drives", b + 1);
        verdikt += " · " + verbinden(ueber_cache, " · ");
        state = "warn";
    }
    std::string msg =
        fmt::format("{} · {} · {}", anzahl(stats.files, "file", "files"), offload::human(stats.bytes), verdikt);
    if (!probleme_.empty()) {
        msg = fmt::format("{} · ASC MHL / certificate missing – {}", msg, verbinden(probleme_, " · "));
        state = "warn";
    }
    if (!hinweise_.empty()) {
        msg = fmt::format("{} · {}", msg, verbinden(hinweise_, " · "));
        state = "warn";
    }
    if (!fortsetzung_labels_.empty())
        msg = fmt::format("New {} only (continues {}) · {}", neue_clips_ ? "clips" : "files",
                          verbinden(fortsetzung_labels_, ", "), msg);
    if (vergleichen_) msg += " · matches its ASC MHL";
    if (nicht_gelistet_ > 0)
        msg += fmt::format(" · {} {} in the old ASC MHL", anzahl(nicht_gelistet_, "file", "files"),
                           mehrzahl(nicht_gelistet_, "wasn't", "weren't"));
    eintrag_schreiben(app_, alt(), entry_);
    fertig_gemeldet_ = true;
    melden(state, msg, 1.0);
    const std::string wort = !ueber_cache.empty() ? "copied – not read back from the disk"
                             : !probleme_.empty() ? "verified – ASC MHL missing"
                             : !hinweise_.empty()
                                 ? fmt::format("{} · {}", b == 0 ? "saved – no backup" : "verified",
                                               anzahl(hinweise_.size(), "warning", "warnings"))
                             : state == "done" ? "verified"
                                               : "saved – no backup";
    mitteilen(app_, titel() + " " + wort, msg);
    // Proven, logged and told: from here on a quit may cut the card's
    // hand-offs short, which leave no half-written file behind.
    wunsch_.reset();
    if (state == "done" && cfg_.auswerfen && ist_volume()) {
        nachlauf(state, msg, "ejecting the card");
        if (auswerfen()) msg += " · card ejected";
        melden(state, msg, 1.0);
    }

    // A save that only got its proof brought had its hand-offs already.
    if (ist_ordner_quelle() || !nachholen_.empty()) return;
    // A card with no moving picture has nothing to hand over: a recorder's
    // sound reaches the editors through the sound sync, stills not at all.
    const bool ohne_bild = ohne_bewegtbild(main_);
    medien::Werkzeuge werkzeuge = medien::standard();
    auto schritt = [&](const std::string& was) {
        nachlauf(state, msg, was);
        werkzeuge.fortschritt = [this, &state, &msg, was](double a) { nachlauf(state, msg, was, a); };
    };
    // What a hand-over did is told with the card's other words; what it
    // could not do is a warning.
    if (cfg_.final_cut && !ohne_bild) {
        schritt("writing the FCPXML");
        fs::path ziel = app_.datenordner / finalcut::ORDNER / finalcut::dateiname(cfg_.production, op_, card_no_);
        auto r = finalcut::uebergeben(cfg_.production, op_, card_no_, main_, ziel, werkzeuge);
        // zib's data folder is hidden: the page offers to show the file's.
        if (r) notice(fmt::format("FCPXML for {} written", titel()), Hinweis::routine, titel(),
                      {.ordner = ziel.parent_path()});
        else notice("Final Cut: " + r.error(), Hinweis::warnung, titel());
    }
    schritt("reading the clips");
    entry_.clips = clips::analysieren(main_, app_.datenordner / "Vorschau" / fingerprint_, werkzeuge);
    if (cfg_.schnitt_xml && !ohne_bild) {
        schritt("writing the editing XML");
        auto r = schnitt::schreiben(cfg_.production, op_, card_no_, main_, entry_.clips,
                                    schnitt::ordner(cfg_.production));
        if (r) notice(fmt::format("{} ready for Premiere Pro and DaVinci Resolve: {}",
                                  anzahl(r->second, "clip", "clips"), platform::display(r->first.filename())),
                      Hinweis::routine, titel());
        else notice("Premiere/Resolve XML: " + r.error(), Hinweis::warnung, titel());
    }
    melden(state, msg, 1.0);
}

void Job::letzter_schritt() {
    eintrag_schreiben(app_, alt(), entry_);
    freigeben();
    // Whether a hand-over is on is the sync's own question: it tells the
    // card when it did not run for want of one.
    if (!ist_ordner_quelle() && nachholen_.empty() && entry_.status.art == log::Status::Verifiziert && cfg_.ton_sync)
        ton_abgleichen(app_, cfg_, main_, fmt::format("{} Card {:02}", op_, card_no_), titel());
}

void Job::scheitern_melden(const std::string& gesagt, const std::string& roh) {
    melden("error", gesagt, 0);
    notice(gesagt, Hinweis::warnung, titel());
    mitteilen(app_, titel() + " failed", gesagt);
    if (gesagt != roh) std::fprintf(stderr, "zib: %s failed: %s\n", titel().c_str(), roh.c_str());
}

std::string Job::in_worten(const std::string& fehler) const {
    std::vector<fs::path> alle{main_};
    alle.insert(alle.end(), backups_.begin(), backups_.end());
    std::vector<ausfall::Ablage> ablagen;
    for (const auto& k : alle) ablagen.push_back(ausfall::ablage(k, folder_));
    return ausfall::in_worten(fehler, ablagen, source_, name());
}

void Job::laufen() {
    try {
        ablauf();
    } catch (...) {
        abgebrochen(std::current_exception());
    }
}

void Job::abgebrochen(std::exception_ptr e) {
    const std::string grund = abbruch_grund(e);
    // Each step on its own: one that fails too must not keep the claim or
    // leave the card "running" in the log.
    auto versuchen = [](auto&& schritt) {
        try {
            schritt();
        } catch (...) {
        }
    };
    if (fertig_gemeldet_) {
        // The card is verified and logged as such; only a hand-off after it
        // failed, which is told like every hand-off's failure.
        versuchen([&] { notice(fmt::format("{}: {}", titel(), grund), Hinweis::warnung, titel()); });
        // The tile says the card's end again, not the work that broke off.
        if (!nachlauf_gemeldet_.empty()) versuchen([&] { melden(schluss_.first, schluss_.second, 1.0); });
        versuchen([&] { eintrag_schreiben(app_, alt(), entry_); });
    } else {
        const std::string text = fmt::format("Stopped by an error: {} – {} to {}", grund, nochmal(),
                                             laeuft_geschrieben_ ? "resume" : "try again");
        if (laeuft_geschrieben_) {
            entry_.status = log::Status::fehler(text);
            if (entry_.finished.empty()) versuchen([&] { entry_.finished = now(); });
            versuchen([&] { eintrag_schreiben(app_, alt(), entry_); });
        }
        versuchen([&] { melden("error", text, 0); });
        versuchen([&] { notice(text, Hinweis::warnung, op_.empty() ? name() : titel()); });
        if (laeuft_geschrieben_) versuchen([&] { mitteilen(app_, titel() + " failed", text); });
    }
    versuchen([&] { freigeben(); });
    wunsch_.reset();
    std::fprintf(stderr, "card job for %s stopped: %s\n", platform::display(source_).c_str(), grund.c_str());
}

void Job::ablauf() {
    constexpr auto halt = Schritt::halt;
    if (projekt_da() == halt || einstellungen_gut() == halt || ueberlappung_pruefen() == halt) return;
    melden("reading", "Reading card …", 0);
    if (etwas_zu_sichern() == halt || identitaet() == halt || fruehere() == halt || geraet() == halt ||
        ordner_anlegen() == halt)
        return;
    // Keeps the computer awake from the queue to the end of the hand-offs.
    platform::Wach wach = platform::wach_halten();
    kopieren();
    if (stats_) abschliessen();
    letzter_schritt();
}

Kennung kennung_von(const fs::path& source, std::optional<quelle::Art> art) {
    // A mounted card's own history is not taken over, so the hidden files
    // it lists are not copied either.
    offload::PfadMenge dazu;
    if (auto baum = mhl::baum_lesen(source, !art.has_value())) dazu = quelle::versteckte_gelistete(*baum);
    return kennung_von(source, dazu);
}

Kennung kennung_von(const fs::path& source, const offload::PfadMenge& dazu) {
    const auto dateien = offload::card_files(source, dazu);
    XXH3_state_t* st = XXH3_createState();
    XXH3_64bits_reset(st);
    for (const auto& f : dateien) {
        auto rel = offload::unter(f, source);
        std::string text = rel ? offload::rel_text(*rel) : platform::display(f);
        XXH3_64bits_update(st, text.data(), text.size());
        auto sb = platform::status(f);
        le64(st, sb ? sb->groesse : 0);
    }
    Kennung k;
    k.fingerprint = hex16(XXH3_64bits_digest(st));
    XXH3_64bits_reset(st);
    for (const auto& f : dateien) le64(st, offload::probe_datei(f));
    k.probe = hex16(XXH3_64bits_digest(st));
    XXH3_freeState(st);
    k.dateien = dateien.size();
    return k;
}

std::pair<std::string, std::string> kennung_und_probe(const fs::path& source) {
    auto k = kennung_von(source, std::nullopt);
    return {std::move(k.fingerprint), std::move(k.probe)};
}

std::optional<std::string> fortschritt_text(std::uint64_t done, std::uint64_t total, double t,
                                            const std::string& basis) {
    if (!(done > 0 && done < total && t >= 1.0)) return std::nullopt;
    double speed = static_cast<double>(done) / t;
    if (!std::isfinite(speed) || speed < 1) return std::nullopt;
    const std::string tempo = offload::human(static_cast<std::uint64_t>(speed));
    // A crawl of a few bytes a second would give minutes beyond any integer.
    double minuten = std::ceil(static_cast<double>(total - done) / speed / 60.0);
    std::uint64_t m = minuten < 1e12 ? static_cast<std::uint64_t>(minuten) : 1000000000000ULL;
    std::string rest = m < 2    ? std::string("< 1 min left")
                       : m < 60 ? fmt::format("{} min left", m)
                                : fmt::format("{} h {:02} min left", m / 60, m % 60);
    return fmt::format("{} · {}/s · {}", basis, tempo, rest);
}

void process_ablauf(App& app, const fs::path& source, std::optional<quelle::Art> art,
                    const KartenjobOptionen& optionen) {
    Job(app, source, art, optionen).laufen();
}

void process(const std::shared_ptr<App>& app, const fs::path& source) {
    std::optional<quelle::Art> art;
    {
        auto q = kartenjobs(*app).quellarten.lock();
        if (auto it = q->find(source); it != q->end()) art = it->second;
    }
    const KartenjobOptionen optionen = kartenjobs(*app).testhaken.kopie();
    // Which insert of a volume this job began after, for the watcher to know
    // whether an insert it could not start yet was handled meanwhile.
    if (!art) {
        std::uint64_t n = 0;
        {
            auto e = kartenjobs(*app).eingesteckt.lock();
            if (auto it = e->find(source); it != e->end()) n = it->second;
        }
        (*kartenjobs(*app).gelaufen.lock())[source] = n;
    }
    process_ablauf(*app, source, art, optionen);
    if (art) {
        // A folder waiting for a drive keeps its kind for the watcher's restart.
        bool belegt = app->belegt.lock()->contains(source);
        bool wartet = kartenjobs(*app).wartende_laufwerk.lock()->contains(source);
        if (!belegt && !wartet) kartenjobs(*app).quellarten.lock()->erase(source);
    }
}

void kartenthread_starten(const std::shared_ptr<App>& app, const fs::path& source) {
    std::thread([app, source] {
        try {
            process(app, source);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "card job for %s ended: %s\n", platform::display(source).c_str(), e.what());
        } catch (...) {
            std::fprintf(stderr, "card job for %s ended\n", platform::display(source).c_str());
        }
    }).detach();
}

void wartende_starten(const std::shared_ptr<App>& app) {
    Pfade quellen;
    {
        auto& jobs = kartenjobs(*app);
        auto wartende = jobs.wartende.lock();
        std::swap(quellen, *wartende);
        jobs.projektfragen.lock()->clear();
    }
    for (const auto& q : quellen) kartenthread_starten(app, q);
}

void wartende_ohne_frage_starten(const std::shared_ptr<App>& app) {
    Pfade quellen;
    {
        auto& jobs = kartenjobs(*app);
        auto wartende = jobs.wartende.lock();
        auto fragen = jobs.projektfragen.lock();
        for (auto it = wartende->begin(); it != wartende->end();) {
            if (fragen->contains(*it)) {
                ++it;
                continue;
            }
            quellen.insert(*it);
            it = wartende->erase(it);
        }
    }
    for (const auto& q : quellen) kartenthread_starten(app, q);
}

void wartende_karte_starten(const std::shared_ptr<App>& app, const fs::path& karte) {
    std::optional<fs::path> quelle;
    {
        auto& jobs = kartenjobs(*app);
        auto wartende = jobs.wartende.lock();
        // The page knows a source by its name as text, which is lossy for a
        // name that is not UTF-8.
        auto it = wartende->find(karte);
        if (it == wartende->end())
            it = std::find_if(wartende->begin(), wartende->end(),
                              [&](const fs::path& q) { return platform::display(q) == karte.native(); });
        if (it == wartende->end()) return;
        quelle = *it;
        wartende->erase(it);
        jobs.projektfragen.lock()->erase(*quelle);
    }
    kartenthread_starten(app, *quelle);
}

void eintrag_schreiben(App& app, const log::Entry* alt, const log::Entry& entry) {
    auto log = app.log.lock();
    auto& v = log->entries;
    if (alt) std::erase_if(v, [&](const log::Entry& e) { return e.selber_lauf(*alt); });
    std::erase_if(v, [&](const log::Entry& e) { return e.selber_lauf(entry); });
    v.push_back(entry);
    log->save(app.datenordner / "log.json");
}

void fortsetzung_beantworten(const std::shared_ptr<App>& app, const fs::path& volume, bool nur_neue) {
    if (!app->belegt.lock()->contains(volume)) return;
    if (!frage_beantworten(*app, volume, Frage::fortsetzung)) return;
    (*kartenjobs(*app).fortsetzungen.lock())[volume] = nur_neue;
    kartenthread_starten(app, volume);
}

void zuordnung_abbrechen(App& app, const fs::path& volume) {
    app.belegt.lock()->erase(volume);
    frage_vergessen(app, volume);
}

}  // namespace zib
