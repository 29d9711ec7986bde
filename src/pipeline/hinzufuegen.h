#pragma once
// Sources handed to the card pipeline by command rather than by the volume
// watcher: folders the user chose or dropped, and cards started again after
// an error.
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "state/app.h"

namespace zib {

// Claims every folder not claimed yet and starts its card job, with the kind
// it has now. Refuses everything while no project is open, and stops at the
// first path that is not a folder (the ones before it are started).
std::expected<void, std::string> ordner_hinzufuegen(const std::shared_ptr<App>& app,
                                                    const std::vector<std::string>& pfade);
// Starts the card with this fingerprint again from where it was last seen,
// as what it was then (a volume or an added folder).
std::expected<void, std::string> erneut_starten(const std::shared_ptr<App>& app, const std::string& fingerprint);

}  // namespace zib
