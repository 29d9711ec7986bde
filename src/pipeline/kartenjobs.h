#pragma once
// What the card jobs share besides the App: the sources that wait for a
// project or a drive, the questions a card waits on and the answers not yet
// taken, the kinds of added sources, the cards seen, the card folders jobs
// have chosen, and the copy lock that lets one card copy at a time. The App
// carries it for every command; only the card machinery looks inside. Below
// them, what every card job uses: a card's identity, the writing of its log
// entry and the words of its copy.
//
// Where two locks are held at once they are taken in these orders only:
// wartende, then projektfragen, then the App's belegt; in_arbeit, then the
// App's log or its registry; the App's log, then ohne_uebergabe_gesagt.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "offload/hashwerk.h"
#include "offload/karte.h"
#include "offload/quelle.h"
#include "state/app.h"
#include "state/ausfall.h"
#include "state/geschuetzt.h"

namespace zib {

// What a card job is given besides its source.
struct KartenjobOptionen {
    // Where tests break the job's copy the way real faults do; empty in the
    // program.
    offload::Testhaken haken;
    // Where tests hold the job: after its copy let go of the copy lock,
    // before its proof is written; empty in the program.
    std::function<void()> vor_dem_beweis;
    // Where tests stop the job: its number chosen, before each of its card
    // folders (with the folders above it) is made; empty in the program.
    std::function<void(const std::filesystem::path&)> vor_dem_ordner;
    // Where tests hold the job: in its hand-overs after its final report,
    // each time the tile says they have come further; empty in the program.
    std::function<void()> in_der_uebergabe;
};

// A claimed card being worked on, as the project commands speak of it:
// named as its tile names it, with its production, and, once its proof and
// its final entry are written, what still runs of it (its eject, its
// hand-overs): that goes on on the card's own settings and needs no
// project open.
struct Arbeit {
    std::string karte;
    std::string produktion;
    // None while its copy or its proof runs or is to come; then the
    // sentence of what runs ("Reading the clips of Avi · Card 01"), empty
    // between two such steps.
    std::optional<std::string> nachlauf;
};

// The questions a card waits on with its claim kept. Only a card that waits
// for exactly that answer is started again by it, so a doubled answer cannot
// copy one card twice.
enum class Frage { fortsetzung, name };

// Where zib's eject of a volume is: an attempt runs, or it unmounted the
// volume.
enum class Auswurfstand { versuch, abgemeldet };

struct Kartenjobs {
    // Cards waiting for a project (or for its settings to be confirmed).
    Geschuetzt<Pfade> wartende;
    // Of those, the cards asked which project they belong to: only the
    // user's own choice of a project answers them, not a project opened for
    // another card that resumes in it, nor the confirmation of its
    // settings. Changed only together with `wartende`, under both locks.
    Geschuetzt<Pfade> projektfragen;
    // Cards waiting for a destination drive; the watcher starts them again.
    Geschuetzt<Pfade> wartende_laufwerk;
    // Volumes zib ejects or ejected whose going the watcher has not yet
    // seen: only a volume whose eject unmounted it was ejected, every other
    // volume that goes was removed. While an attempt of the eject runs, a
    // volume seen going is told once the attempt is over.
    Geschuetzt<std::map<std::filesystem::path, Auswurfstand>> ausgeworfen;
    // How often the watcher saw each volume inserted, and which of those
    // inserts the last card job of the volume began after: an insert the
    // watcher found claimed is started once the claim is free, unless a job
    // began after it meanwhile (the answer that restarted a waiting card).
    Geschuetzt<std::map<std::filesystem::path, std::uint64_t>> eingesteckt;
    Geschuetzt<std::map<std::filesystem::path, std::uint64_t>> gelaufen;
    // The user's answer to "save only the new files?" that no job took yet.
    Geschuetzt<std::unordered_map<std::filesystem::path, bool, PfadHash>> fortsetzungen;
    // The kind of every added folder while it is claimed or waits for a drive.
    Geschuetzt<std::unordered_map<std::filesystem::path, quelle::Art, PfadHash>> quellarten;
    // Every card by fingerprint, where it was and how it came: a retry
    // starts it again from there.
    Geschuetzt<std::unordered_map<std::string, std::pair<std::filesystem::path, std::optional<quelle::Art>>>>
        gesehene_karten;
    // Held by a card job for its whole copy.
    Geschuetzt<std::monostate> kopiersperre;
    // The jobs that hold the copy lock or wait for it, or whose copy is over
    // and whose final log entry is not yet written (see Kopierwunsch).
    std::atomic<std::size_t> kopierwillige{0};
    // Of those, the jobs whose copy is over: they write their proof (ASC
    // MHL, certificate, checksum lists) and then their final log entry.
    std::atomic<std::size_t> abschliessende{0};
    // What each card job last said of its card, from its first report
    // until it lets go of its claim.
    Geschuetzt<std::map<std::filesystem::path, Arbeit>> arbeiten;
    // What the window's tests give every card thread's job; empty in the
    // program.
    Geschuetzt<KartenjobOptionen> testhaken;

    // The question remembers the card it is about (its fingerprint): the job
    // an answer starts goes on only while that same card is in the source.
    struct OffeneFrage {
        Frage frage;
        std::string fingerprint;
    };
    Geschuetzt<std::map<std::filesystem::path, OffeneFrage>> fragen;
    // Answered questions whose job has not yet looked at its source: the
    // fingerprint of the card the user answered for.
    Geschuetzt<std::map<std::filesystem::path, std::string>> antworten;
    // Card folders that running jobs have chosen, from the moment they are
    // numbered until the job ends: a folder another job has just made (empty,
    // its log entry not yet written) is never taken for a leftover.
    Geschuetzt<std::set<std::filesystem::path>> in_arbeit;
    // The productions told, since zib started, that their sound is not
    // synced to picture for want of a hand-over: told once, not per card.
    // The card log keeps it across restarts (log::Entry::ton_hinweis); taken
    // under the App's log lock.
    Geschuetzt<std::set<std::string>> ohne_uebergabe_gesagt;
};

// The card jobs' state of this App, made on first use.
Kartenjobs& kartenjobs(App& app);

// Held by a card job from before it asks for the copy lock until its final
// log entry is written (verified with its proof, or its error), and by
// whatever else holds the copy lock, until after it let go. When the last
// one goes no card copies, waits to copy or writes its proof any more, and
// the page hears `kopien_beendet` (no payload): a quit question asked
// because of a copy has lost its reason, and no card is left without its
// proof by the quit that follows.
class Kopierwunsch {
public:
    explicit Kopierwunsch(App& app);
    ~Kopierwunsch();
    Kopierwunsch(const Kopierwunsch&) = delete;
    Kopierwunsch& operator=(const Kopierwunsch&) = delete;

    // The copy is over; the card now writes its proof and its final entry,
    // and counts for `sichert_gerade` until this wish goes. Called while the
    // copy lock is still held, so there is no moment in which neither holds.
    void kopie_vorbei();

private:
    Kartenjobs& jobs_;
    bool vorbei_ = false;
};

// Whether a card is copying right now; false before start-up registered
// the App. Never waits.
bool kopiert_gerade();
bool kopiert_gerade(App& app);

// Whether a card is copying, or has copied and not yet written its proof
// and its final log entry: zib must not end now. Cards that wait for a
// project, a name, an answer or their turn do not count. False before
// start-up registered the App. Never waits.
bool sichert_gerade();
bool sichert_gerade(App& app);

// Waits until no card copies, waits to copy or writes its proof and its
// final entry any more: the moment the page hears `kopien_beendet`. Returns
// at once when none does.
void kopien_abwarten(App& app);

// Whether a claimed card is being worked on (cards waiting for a project
// do not count).
bool karte_laeuft(App& app);
// Those cards, each as its job last said it; a card whose job said nothing
// yet is named by its volume and is not yet proven.
std::vector<Arbeit> karten_bei_der_arbeit(App& app);

void frage_merken(App& app, const std::filesystem::path& source, Frage frage, std::string fingerprint = {});
// True (and the question is forgotten) when the source waits on that question.
bool frage_beantworten(App& app, const std::filesystem::path& source, Frage frage);
// Forgets the question and an answer no job has taken yet.
void frage_vergessen(App& app, const std::filesystem::path& source);
// The fingerprint an answer was given for, taken: nothing when no answer
// waits for the source.
std::optional<std::string> antwort_nehmen(App& app, const std::filesystem::path& source);

// ---- what every card job uses ----

// What tells a card from others: its fingerprint and probe (16 lower-case
// hex digits each), over every file a copy of it takes (hidden files its own
// histories list among them), and how many files those are. A card of no
// such file is like no other card: every one has the same fingerprint.
struct Kennung {
    std::string fingerprint;
    std::string probe;
    std::size_t dateien = 0;
};
// `dazu`: the hidden files the source's histories list, which the copy
// takes too.
Kennung kennung_von(const std::filesystem::path& source, const offload::PfadMenge& dazu);
// The fingerprint and probe of a mounted card.
std::pair<std::string, std::string> kennung_und_probe(const std::filesystem::path& source);

// Writes the job's card-log entry: drops the job's earlier writes (and the
// failed entry it resumes) and appends the entry, then saves log.json.
void eintrag_schreiben(App& app, const log::Entry* alt, const log::Entry& entry);

// What the tile of a card says when the card's volume went away while it was
// copied, and every later view of its entry.
using ausfall::karte_entfernt;

// "{} · {}/s · {}" parts of a copy in progress: speed and time left, or
// nothing while they mean nothing yet.
std::optional<std::string> fortschritt_text(std::uint64_t done, std::uint64_t total, double sekunden,
                                            const std::string& basis);

}  // namespace zib
