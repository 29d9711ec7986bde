#pragma once
// The card job: one source (a mounted card or an added folder) from claimed
// to safe on every destination, or to a wait for a project, a drive, an
// answer or a camera name. Every card runs on a thread of its own.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "offload/hashwerk.h"
#include "offload/quelle.h"
#include "pipeline/kartenjobs.h"
#include "state/app.h"

namespace zib {

namespace kartenjob {
// "B0", "B0 and B1", "B0, B1 and B2".
std::string aufzaehlen(const std::vector<std::string>& teile);
}  // namespace kartenjob

// Runs one card job to its end. The caller has claimed `source`.
void process_ablauf(App& app, const std::filesystem::path& source, std::optional<quelle::Art> art,
                    const KartenjobOptionen& optionen = {});

// The body of every card thread: the job, then the kind of an added source
// is forgotten once the source is no longer claimed.
void process(const std::shared_ptr<App>& app, const std::filesystem::path& source);

// Starts a detached card thread; claims nothing.
void kartenthread_starten(const std::shared_ptr<App>& app, const std::filesystem::path& source);

// Restarts every card that waited for a project: the user opened or
// created one, which answers every card asked which project it belongs to.
void wartende_starten(const std::shared_ptr<App>& app);
// Restarts the cards that waited for the open project's settings to be
// confirmed; cards still asked which project they belong to keep waiting
// for their answer.
void wartende_ohne_frage_starten(const std::shared_ptr<App>& app);
// Restarts the one waiting card a project was opened for (a card that
// resumes in its own project); every other card keeps waiting, a card asked
// which project it belongs to with its question.
void wartende_karte_starten(const std::shared_ptr<App>& app, const std::filesystem::path& karte);
// Takes the one card out of those that wait for a project (by its path, or
// its path as the page names it): the card that was there, if any.
std::optional<std::filesystem::path> wartende_karte_nehmen(App& app, const std::filesystem::path& karte);
// Lets go of the cards that wait for a project and are no longer in their
// reader (not among the `montiert` volumes, or pulled and inserted again
// since, `neu_montiert`): nothing of them was saved, so their claim and
// their question go, and the page hears `karte_weg` {volume} for each.
// Inserted again, such a card is a new insert.
void gezogene_loslassen(App& app, const std::set<std::filesystem::path>& montiert,
                        const std::set<std::filesystem::path>& neu_montiert);

// The user's choice for a saved card with new files (only the new ones, or
// all again): only a card that is claimed and waits for this answer is
// started again, so a doubled answer cannot copy it twice.
void fortsetzung_beantworten(const std::shared_ptr<App>& app, const std::filesystem::path& volume,
                             bool nur_neue);
// Lets go of a card that waits for an answer: its claim and its question.
void zuordnung_abbrechen(App& app, const std::filesystem::path& volume);

}  // namespace zib
