#pragma once
// The companion link: one background thread that mirrors the card tiles,
// the backup-sync state and every notification to the paired phone, through
// the relay, end-to-end encrypted, at most every few seconds for the status
// and at once for what is urgent.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "services/companion.h"
#include "services/companion_relay.h"
#include "state/dienste.h"

namespace zib {
struct App;
}

namespace zib::companion {

// The link's rhythm; tests shorten what they cannot wait for.
struct Takt {
    // The longest wait for a message: the thread looks round at least this often.
    std::chrono::milliseconds warten{1000};
    // The least time between two status sends, from the end of the last one.
    std::chrono::milliseconds abstand{5000};
    // The pairing is announced again after this long.
    std::chrono::milliseconds anmeldung{std::chrono::hours(24)};
};

// The most tiles one status carries.
inline constexpr std::size_t max_kacheln = 40;

// What the thread is given when it starts.
struct Start {
    Sender kanal;  // its receiving end
    Kopplung kopplung;
    std::string name;  // the computer's name at the start
    // The production as the phone shows it at the moment of each send.
    std::function<std::string()> produktion;
    dienste::Adressen dienste;
    Takt takt;
};

// The tiles by their id; a new tile with the same id replaces the old one.
using Kacheln = std::map<std::string, nlohmann::json>;

// Takes a tile into the set. A tile with a card's real identity removes the
// provisional "vol:" tiles of its volume.
void kachel_aufnehmen(Kacheln& kacheln, nlohmann::json kachel);

// The tiles as the status sends them: newest `zeit` first, tiles without a
// `zeit` text last, equal times in id order, at most max_kacheln.
nlohmann::json kacheln_ordnen(const Kacheln& kacheln);

// The status document, compact, with the members in key order.
std::string stand(const nlohmann::json& abgleich, const std::string& aktualisiert, const std::string& id,
                  const Kacheln& kacheln, const std::string& name, const std::string& produktion);

// The thread's body: runs until its queue is closed and empty. Reports
// relay failures on standard error and never throws.
void starten(Start start);

}  // namespace zib::companion

namespace zib {

// Brings the link in line with the setting `companion` and the pairing in
// the data folder: starts a fresh thread (ending one that runs) when both
// are there, else stops the link.
void companion_aktualisieren(const std::shared_ptr<App>& app);

}  // namespace zib
