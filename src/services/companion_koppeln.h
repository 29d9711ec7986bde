#pragma once
// Pairing the companion app: the pairing record, a one-time code registered
// at the relay, and the link the phone scans as a QR code; unpairing every
// device; and whether a pairing exists and the link runs.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "services/companion_relay.h"

namespace zib {
struct App;
}

namespace zib::companion {

struct Gekoppelt {
    nlohmann::json active;   // as the relay answered; null when it did not say
    nlohmann::json devices;  // the number of paired devices, as the relay answered
    std::string link;
    std::string qr;  // the link's QR code as SVG
};

// Makes the pairing record when there is none, registers a new one-time
// code at the relay, switches the companion on and restarts the link.
// Blocks while the relay answers. The error is a sentence for the user.
// `haken` is a test's point inside the record's save.
std::expected<Gekoppelt, std::string> koppeln(const std::shared_ptr<App>& app,
                                              const json_strikt::Speicherhaken& haken = {});

// Tells the relay to forget every device (whatever it answers), deletes
// the pairing and stops the link. The setting `companion` stays.
void entkoppeln(const std::shared_ptr<App>& app);

struct Status {
    bool gekoppelt = false;  // companion.json holds a pairing
    bool sendet = false;     // the link runs
};
Status status(const std::filesystem::path& datenordner);

// "zib://pair?v=1&mac=…&code=…&key=…&name=…": the key as unpadded
// Base64url, the name as link_name gives it.
std::string pairing_link(const Kopplung& kopplung, std::string_view code, std::string_view name);

// The computer's name as the link carries it: letters and digits of any
// script, blanks and "-", each blank written "%20"; everything else dropped.
std::string link_name(std::string_view name);

// The QR code (level M, smallest version) of the text as SVG: a 4-module
// quiet zone, at least 220 pixels wide in whole pixels per module. The error
// is the encoder's when the text does not fit.
std::expected<std::string, std::string> qr_svg(std::string_view text);

}  // namespace zib::companion
