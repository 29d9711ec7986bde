#pragma once
// Ejecting a volume: unmount it through udisks and power its disk off, or
// plain umount where udisks is absent.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/volumes.h"

namespace zib::platform {

// Told as an eject goes: before each attempt, once an attempt has
// unmounted the volume (before its disk is powered off), and after each
// attempt that failed. Empty ones are not called.
struct AuswurfHaken {
    std::function<void()> versuch;
    std::function<void()> abgemeldet;
    std::function<void()> fehlgeschlagen;
};

struct AuswurfWerkzeug {
    std::string udisksctl = "udisksctl";
    std::string umount = "umount";
    std::filesystem::path mountinfo = "/proc/self/mountinfo";
    std::chrono::milliseconds pause{2000};  // between attempts
    AuswurfHaken haken;
};

// The source device of the mount at exactly this mount point, from mountinfo.
std::optional<std::string> mount_quelle(const std::filesystem::path& mountpoint,
                                        const std::filesystem::path& mountinfo);

// The whole disk of a partition's device ("/dev/sdb1" -> "/dev/sdb"); the
// device itself when it is no partition.
std::string ganze_platte(const std::string& device);

struct AuswurfFehler {
    std::string text;             // the tool's own words, for standard error
    bool nicht_startbar = false;  // the tool could not be run at all

    // What kept the card mounted and what the user can do, in words that
    // follow "Couldn't eject <name>: ".
    std::string satz() const;
};

// One attempt: unmount (and power off), or the tool's own words.
std::expected<void, AuswurfFehler> auswerfen_einmal(const std::filesystem::path& volume,
                                                    const AuswurfWerkzeug& w);

}  // namespace zib::platform
