#pragma once
// The volume watcher: every two seconds it lists the mounted volumes, starts
// a card thread for each newly mounted camera card, reports volumes that
// went away, tells the page when the destination drives come or go, and
// restarts the cards that waited for a drive.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/volumes.h"
#include "state/app.h"

namespace zib {

struct WatchOptionen {
    // The mounted volumes; the removable-media roots unless tests give their own.
    std::function<std::vector<std::filesystem::path>()> volumes;
    std::chrono::milliseconds pause{2000};
};

class Waechter {
public:
    Waechter(std::shared_ptr<App> app, WatchOptionen optionen);
    // One pass over the volumes.
    void durchgang();
    // The time until the next pass, watching the mount table meanwhile: a
    // card pulled in that time is a new insert at the next pass, however
    // quickly it was inserted again.
    void warten(std::chrono::milliseconds dauer);

private:
    // The steps of a pass, in their order.
    // Counts the inserts of this pass; the volumes pulled and inserted again
    // since the last one.
    std::set<std::filesystem::path> einsteckungen_zaehlen(const std::set<std::filesystem::path>& montiert);
    // The volumes that hold no destination.
    static std::set<std::filesystem::path> freie(const std::set<std::filesystem::path>& montiert,
                                                 const std::vector<std::filesystem::path>& ziele);
    void karten_starten(const std::set<std::filesystem::path>& frei,
                        const std::set<std::filesystem::path>& neu_montiert);
    // Starts the cards inserted while their volume was still claimed, once
    // it is free.
    void nachholen(const std::set<std::filesystem::path>& montiert);
    // Volumes that went: ejected or removed.
    void weg_melden(const std::set<std::filesystem::path>& montiert,
                    const std::set<std::filesystem::path>& neu_montiert);
    // Whether every destination is here; tells the page when that or the
    // volumes changed.
    bool ziele_melden(const config::Config& cfg, const std::set<std::filesystem::path>& montiert,
                      const std::set<std::filesystem::path>& neu_montiert) const;
    // Restarts the cards that waited for a drive.
    void wartende_starten(const config::Config& cfg, const std::set<std::filesystem::path>& montiert);
    // The count of the volume's latest insert.
    std::uint64_t einsteckung(const std::filesystem::path& v) const;

    std::shared_ptr<App> app_;
    WatchOptionen opt_;
    std::set<std::filesystem::path> frei_vorher_;
    std::set<std::filesystem::path> montiert_vorher_;
    // Volumes seen gone between two passes.
    std::set<std::filesystem::path> zwischendurch_weg_;
    platform::Mountaenderungen aenderungen_;
    // Volumes gone while zib's eject was trying them: told once the attempt
    // is over.
    std::set<std::filesystem::path> weg_offen_;
    // Cards inserted while their volume was still claimed (by the job of the
    // card before, or its question), with the count of that insert: started
    // once the claim is free.
    std::map<std::filesystem::path, std::uint64_t> nachholen_;
    bool da_vorher_ = true;
};

// Claims the source and starts its card thread, unless it is claimed
// already; whether it started one.
bool belegen_und_starten(const std::shared_ptr<App>& app, const std::filesystem::path& source);

// Runs the watcher on a detached thread for the rest of the program.
void watch(std::shared_ptr<App> app, WatchOptionen optionen = {});

}  // namespace zib
