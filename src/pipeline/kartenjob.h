#pragma once
// The card job from the inside: what one job knows of its card while it
// runs, and its steps in their order. Each stage of the job is a file of
// its own:
//   kartenjob_anfang.cpp   project, settings, the card's identity, nothing to save, the device
//   kartenjob_fruehere.cpp earlier saves: already saved, resumed, a save a drive lacks
//   kartenjob_nummer.cpp   the card's number, its card folders and its running log entry
//   kartenjob_kopie.cpp    the copy and the check against the source's own histories
//   kartenjob_beweis.cpp   the proof (hash lists, certificate, checksum lists) and the log entry
//   kartenjob_ende.cpp     the final report, the eject and the hand-overs
//   process.cpp            the run of the steps, and what every stage shares
//   kartenthreads.cpp      the threads that start cards and those that wait
// The steps meet only in the job's own fields below.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "offload/historie.h"
#include "offload/karte.h"
#include "offload/offload.h"
#include "offload/ordner.h"
#include "offload/quelle.h"
#include "pipeline/bestand.h"
#include "pipeline/detect.h"
#include "pipeline/kartenjobs.h"
#include "pipeline/process.h"
#include "pipeline/sollstand.h"
#include "platform/ausgang.h"
#include "platform/datei.h"
#include "platform/laufwerk.h"
#include "state/app.h"
#include "state/config.h"
#include "state/log.h"
#include "state/melden.h"

namespace zib::kartenjob {

// ---- what the stages share ----

std::string hex16(std::uint64_t v);
std::string verbinden(const std::vector<std::string>& teile, std::string_view mit);
// The last component of a path as text; the whole text when it has none.
std::string label_von(const std::string& folder);
// A folder itself, not a link to one.
bool ist_eigener_ordner(const std::filesystem::path& p);
bool enthalten(const std::vector<std::string>& texte, const std::string& text);
// Why a job stopped when something failed that no step expected.
std::string abbruch_grund(std::exception_ptr e);

// A source that holds nothing a copy takes: the sentence that says so, or
// nothing (see kartenjob_anfang.cpp).
std::optional<std::string> nichts_zu_sichern(const std::filesystem::path& source);
// Whether a card folder holds its whole proof.
bool beweis_ganz(const std::filesystem::path& kartenordner, const std::vector<pruefsumme::Algo>& algos);
// The drive of a card folder of a save as people name it.
std::string laufwerk_von(const log::Entry& e, const std::string& kartenordner);
// When a save was made.
std::string gesichert_am(const log::Entry& e);
// Whether the copy's hashes agree with what a history recorded for the file.
bool passt(const mhl::Historie& h, std::size_t i, const mhl::Eintrag& e);

// Where a save stands now on each drive it lists.
struct Lage {
    // Card folders that lack the card, files of it or its proof, on drives
    // that are here.
    std::vector<std::filesystem::path> nachholen;
    // Of those, the card folders on drives the production uses now in place
    // of a drive of the save it no longer uses: the save never had them.
    std::vector<std::filesystem::path> neu;
    // Of those, the card folders at their own place on another drive that
    // the production took over there.
    std::vector<std::filesystem::path> ersetzt;
    // Drives of the save that are not here, by name: those the production
    // still backs up to, and those it no longer uses.
    std::vector<std::string> getrennt;
    std::vector<std::string> ausgemustert;
    // Drives whose folder at the save's place holds another card.
    std::vector<std::string> fremd;
    // Whether any card folder of the save still holds the card or part of it.
    bool irgendwo = false;

    // Every drive of the save here and holding all of it.
    bool ganz() const { return nachholen.empty() && getrennt.empty() && ausgemustert.empty() && fremd.empty(); }
};

// Which history each copied file goes into (see kartenjob_beweis.cpp).
struct Verteilung;

// ---- the job ----

class Job {
public:
    Job(App& app, std::filesystem::path source, std::optional<quelle::Art> art, const KartenjobOptionen& optionen)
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
    // The steps in their order: each before the copy either lets the job go
    // on or has ended it (told the user, let go of the card or left it
    // waiting).
    void ablauf();
    enum class Schritt { weiter, halt };

    // kartenjob_anfang.cpp
    Schritt projekt_da();
    Schritt ohne_projekt();
    Schritt anderswo_unterbrochen(const std::string& projekt, const std::string& offenes);
    Schritt gezogen();
    Schritt einstellungen_gut();
    Schritt ueberlappung_pruefen();
    Schritt etwas_zu_sichern(bool ohne_projekt = false);
    Kennung kennung();
    Schritt identitaet();
    Schritt geraet();

    // kartenjob_fruehere.cpp
    Schritt fruehere();
    bool passt_zur_karte(const log::Entry& e) const;
    std::optional<Schritt> schon_verifiziert();
    std::optional<Schritt> abgebrochen_weiter();
    Schritt neue_dateien();
    std::optional<std::string> unterbrochen_in(const Kennung& kennung) const;
    Schritt gesichert_ohne_projekt(const Kennung& kennung);
    Schritt schon_gesichert(const log::Entry& frueher, const std::string& msg);
    Schritt nicht_auf_jedem_laufwerk(const log::Entry& frueher, const Lage& lage);
    Schritt fremder_ordner(const log::Entry& frueher, const Lage& lage);
    void nachholen_vormerken(const log::Entry& frueher, const Lage& lage);
    const std::vector<bestand::Datei>& karte() const;

    // kartenjob_nummer.cpp
    Schritt ordner_anlegen();
    std::optional<std::uint32_t> reste_nehmen(const std::vector<std::filesystem::path>& roots, ordner::Werte werte,
                                              std::uint32_t nummer);
    std::optional<std::uint32_t> nummer_des_versuchs(const std::vector<std::filesystem::path>& roots,
                                                     ordner::Werte werte);
    std::expected<std::uint32_t, std::string> nummer_vormerken(const std::vector<std::filesystem::path>& roots,
                                                               ordner::Werte werte, std::uint32_t minimum);
    void nummer_festhalten();
    Schritt ordner_fehlgeschlagen(const std::filesystem::path& k, int err,
                                  const std::vector<std::filesystem::path>& gemacht);
    void eintrag_anlegen();

    // kartenjob_kopie.cpp
    void kopieren();
    void laeuft_eintragen();
    std::optional<std::string> kopie_laufen();
    offload::Fortschritt fortschritt_melder(const std::string& basis);
    std::optional<std::string> kopie_auswerten(std::expected<offload::Stats, std::string> r,
                                               const offload::PfadMenge& skip);
    void kopie_gescheitert(const std::string& fehler, std::optional<unsigned> karten_mount);
    void quellbaum_lesen();
    std::vector<std::filesystem::path> ziele() const;
    // The drive a card folder of this job lies on, as the job found it;
    // none where no drive of the job holds it.
    std::optional<platform::Grund> grund(const std::filesystem::path& kartenordner) const;
    // The job's drives that are no longer there, by name.
    std::vector<std::string> nicht_mehr_da(const std::vector<std::filesystem::path>& kartenordner) const;
    // "B0 is not connected – …": drives gone, and how to go on.
    std::string getrennt_satz(const std::vector<std::string>& weg) const;
    std::expected<offload::Stats, std::string> nachholen_kopieren(const std::vector<pruefsumme::Algo>& algos,
                                                                  const offload::Optionen& kopie);
    std::string seit_der_sicherung_geaendert() const;
    std::optional<std::string> karte_gegen_aufzeichnung(const Sollstand& soll,
                                                        const std::vector<pruefsumme::Algo>& algos,
                                                        const offload::Optionen& kopie);
    // Whether bringing the save copies a file of the card into that card
    // folder: it lacks one, or holds one at another size.
    bool bringt_dateien(const std::filesystem::path& k) const;
    std::string ohne_aufzeichnung(const std::vector<std::filesystem::path>& ordner) const;
    std::string neu_sichern_rat() const;
    void fruehere_lesarten();
    // The mount whose root the card is: none for a folder that is not one.
    std::optional<unsigned> eigener_mount() const;
    // Whether that mount is gone: the card was pulled.
    bool karte_weg(std::optional<unsigned> mount) const;
    // A card that failed: its tile, a warning notice and the notification
    // say so in words; the system's own text stays in the card log and goes
    // to standard error.
    void scheitern_melden(const std::string& gesagt, const std::string& roh);
    std::string in_worten(const std::string& fehler) const;

    // kartenjob_beweis.cpp
    void beweisen(const offload::Stats& stats);
    void hashlisten(const offload::Stats& stats);
    void beweis_schreiben(const std::filesystem::path& k, const Verteilung& v, const std::string& host,
                          mhl::Zeit datum, const offload::Stats& stats);
    std::optional<mhl::Baum> behaltene_historie(const std::filesystem::path& k) const;
    std::optional<std::string> listen_ordner_anlegen(const std::filesystem::path& k) const;
    std::optional<platform::Fehler> ordner_auf_laufwerk(const std::filesystem::path& k,
                                                        const std::filesystem::path& pfad) const;
    mhl::Aktion aktion(std::optional<std::size_t> z, const std::optional<mhl::Baum>& bleibt) const;
    void hinweise_sammeln(const offload::Stats& stats, const std::vector<std::string>& ohne);
    void beweis_vermerken();
    void erneuert_sagen();
    std::vector<std::string> ueber_cache_saetze(const offload::Stats& stats) const;

    // kartenjob_ende.cpp
    void abschliessen();
    std::pair<std::string, std::string> ende_sagen(const offload::Stats& stats);
    void uebergeben(const std::string& state, const std::string& msg);
    void nachlauf(const std::string& state, const std::string& msg, const std::string& was,
                  std::optional<double> anteil = std::nullopt);
    // What runs of the proven card now, said whole for the project commands.
    void nachlauf_vermerken(const std::string& satz);
    bool auswerfen();
    void letzter_schritt();

    // process.cpp
    void abgebrochen(std::exception_ptr e);

    void melden(const std::string& state, const std::string& message, double progress) {
        arbeit_vermerken();
        emit_card(id_, source_, op_, card_no_, state, message, progress);
    }
    // What the project commands say of this card: its name, its production
    // and whether it is proven and logged by now.
    void arbeit_vermerken() {
        auto a = kartenjobs(app_).arbeiten.lock();
        auto& e = (*a)[source_];
        e.karte = kachelname();
        e.produktion = cfg_.production;
        if (!fertig_gemeldet_) e.nachlauf.reset();
        else if (!e.nachlauf) e.nachlauf.emplace();
    }
    // With the claim goes any question or answer of this source: a later
    // insert is a card of its own.
    void freigeben() {
        app_.belegt.lock()->erase(source_);
        kartenjobs(app_).arbeiten.lock()->erase(source_);
        frage_vergessen(app_, source_);
    }
    bool ist_volume() const { return !art_.has_value(); }
    bool ist_ordner_quelle() const { return art_ == quelle::Art::ordner; }
    std::string name() const { return laufwerk::name(source_); }
    // The failed entry a resume or a retry replaces; every write of the job
    // drops it.
    const log::Entry* alt() const { return resume_ ? &*resume_ : versuch_ ? &*versuch_ : nullptr; }
    std::string titel() const {
        return ist_ordner_quelle() ? op_ : fmt::format("{} · Card {:02}", op_, card_no_);
    }
    // The card as its tile names it: its operator with its number, else its
    // volume.
    std::string kachelname() const {
        if (op_.empty()) return name();
        return card_no_ ? fmt::format("{} · Card {:02}", op_, card_no_) : op_;
    }
    std::string nochmal() const {
        return ist_volume() ? "insert the card again" : "add the folder again";
    }

    App& app_;
    std::filesystem::path source_;
    std::optional<quelle::Art> art_;
    const KartenjobOptionen& optionen_;
    std::string id_;
    config::Config cfg_;
    std::string fingerprint_, probe_;
    // The card's identity as the look for its own project read it: the
    // identity step takes it from there instead of reading the card again.
    std::optional<Kennung> kennung_;
    bool lesen_gemeldet_ = false;  // the tile says "Reading card …" already
    std::optional<log::Entry> resume_;
    // The card's last attempt, when it failed before any of its card
    // folders stayed on a drive: this job is that card again.
    std::optional<log::Entry> versuch_;
    // The card folders of a saved card that lack the card or its proof:
    // this run reads back and proves those only, and copies onto no other.
    std::vector<std::filesystem::path> nachholen_;
    // Of those, the card folders on drives the production uses in place of
    // one the save had and it no longer uses; and those drives by name.
    std::vector<std::filesystem::path> neue_ablagen_;
    std::vector<std::filesystem::path> ersetzte_ablagen_;
    std::vector<std::string> ausgemustert_;
    // The card's files with their sizes, read once (see karte()).
    mutable std::optional<std::vector<bestand::Datei>> karte_;
    // The first file of the card found to be no longer what that save
    // recorded.
    std::optional<std::filesystem::path> geaendert_;
    // Per drive the save was brought to, what was copied there again.
    struct Erneuert {
        std::filesystem::path ordner;
        bool war_da;  // the card folder was there before
        std::vector<std::filesystem::path> dateien;
    };
    std::vector<Erneuert> erneuert_;
    std::size_t dateien_ = 0;  // the files of the card the copy takes
    offload::PfadMenge skip_;
    std::vector<std::string> fortsetzung_labels_;
    bool neue_clips_ = false;  // a clip is among the new files it saves
    detect::Device device_;
    std::string op_;
    std::uint32_t card_no_ = 0;
    std::filesystem::path folder_;
    std::filesystem::path main_;
    std::vector<std::filesystem::path> backups_;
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
    // Why the card's folder is not where the template puts it: a folder on
    // the way is another card's, or holds a history of its own.
    std::vector<std::string> ordner_worte_;
    std::optional<offload::Stats> stats_;
    std::vector<std::filesystem::path> vorgemerkt_;  // this job's card folders in in_arbeit()
    // The drives the job writes to, as found once they were known to be the
    // ones picked: the project's, and those of an earlier save found here.
    std::vector<platform::Grund> laufwerke_;
    bool uebernommen_ = false;          // those of an earlier attempt or leftovers, taken over
    bool laeuft_geschrieben_ = false;   // the running entry is in the card log
    bool fertig_gemeldet_ = false;      // the verified entry and final state are out
    // From before the copy asks for the lock until the final entry is
    // written and told: no quit goes through before.
    std::optional<Kopierwunsch> wunsch_;
    std::string nachlauf_gemeldet_;  // what the tile last said of the work after the final report
    std::pair<std::string, std::string> schluss_;  // the final state and message that work follows
};

}  // namespace zib::kartenjob
