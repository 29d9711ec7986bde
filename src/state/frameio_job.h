/*
 * Bundles what one upload needs as values of its own, and the shared channel type through which
 * such jobs are passed on.
 */
#pragma once
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "state/kanal.h"

namespace zib {

// One card to upload to Frame.io.
struct FrameIoJob {
    std::string produktion;
    std::string kennung;
    std::filesystem::path ordner;
    std::vector<std::filesystem::path> dateien;
    std::vector<std::pair<std::string, std::string>> metadaten;
};

using FrameIoSender = std::shared_ptr<Kanal<FrameIoJob>>;

}  // namespace zib
