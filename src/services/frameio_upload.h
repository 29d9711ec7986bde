#pragma once
// The Frame.io upload: one card at a time from the worker's queue, into the
// chosen project's folders, each file in the parts Frame.io asks for,
// streamed from the disk, then the text metadata of the job.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/frameio.h"
#include "services/frameio_api.h"
#include "state/frameio_job.h"
#include "state/app.h"

namespace zib::frameio {

// A card whose files are up; a failed metadata step does not undo that.
struct Hochgeladen {
    std::size_t dateien = 0;
    std::optional<std::string> metadatenfehler;

    bool operator==(const Hochgeladen&) const = default;
};

// The field-definition listing is followed through at most this many
// pages: ten thousand fields, far more than any account has.
inline constexpr std::size_t max_feldseiten = 100;

// "<kennung> · <last folder of ordner>" (empty after the dot when the last
// component is no plain name), invalid UTF-8 shown as U+FFFD.
std::string kartenlabel(const std::string& kennung, const std::filesystem::path& ordner);

// The folder chain below the project's root folder: the production trimmed,
// then every component of `ordner`.
std::vector<std::string> ordnernamen(const std::string& produktion, const std::filesystem::path& ordner);

// Uploads one card. `fortschritt` gets the share of the job's bytes that are
// up after every part. Errors before the files are up fail the card;
// metadata errors come back beside the number of files.
std::expected<Hochgeladen, std::string> karte_hochladen(
    const Api& api, const Konto& konto, const std::string& produktion, const std::filesystem::path& ordner,
    const std::vector<std::filesystem::path>& dateien,
    const std::vector<std::pair<std::string, std::string>>& metadaten,
    const std::function<void(double)>& fortschritt);

}  // namespace zib::frameio

namespace zib {

// The worker thread: takes job after job off the queue until it is closed,
// reading the account anew for each, and tells the page (event `frameio`,
// progress at most every half second), the toast (`notice`) and the desktop
// how each went. A failed job is not tried again.
void frameio_worker(std::shared_ptr<App> app, FrameIoSender kanal);

}  // namespace zib
