#pragma once
// The one HTTPS client of zib: blocking, https only, the server's certificate
// always checked. Every outside service (companion relay, feedback, updates,
// Frame.io) goes through `https::senden`; each caller turns the errors into
// its own sentences.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zib::https {

enum class Methode { Get, Post, Put, Patch, Delete };

// One header line; names keep the caller's (or the server's) spelling.
struct Kopfzeile {
    std::string name;
    std::string wert;
};

// A body streamed from an open file: exactly `laenge` bytes from `offset`
// on, read with pread, so the file's own position is left alone. A file that
// ends before that many bytes aborts the request; nothing is padded.
struct DateiKoerper {
    int fd = -1;
    std::uint64_t offset = 0;
    std::uint64_t laenge = 0;
};

inline constexpr std::uint64_t standard_max_antwort = 16ull << 20;

struct Anfrage {
    Methode methode = Methode::Get;
    std::string url;  // must begin with "https://"
    // Sent in this order. A "Content-Length" of the caller's must match the
    // body; without one the client sets it.
    std::vector<Kopfzeile> kopfzeilen;
    // No body, bytes (JSON, form-encoded, anything), or a slice of a file.
    std::variant<std::monostate, std::string, DateiKoerper> koerper;
    std::chrono::milliseconds zeitlimit{std::chrono::seconds(60)};  // the whole request
    std::chrono::milliseconds verbindungslimit{std::chrono::seconds(15)};
    // Certificates trusted besides the system's store (PEM, one or more).
    std::optional<std::filesystem::path> ca_datei;
    // Redirects are answered as they are (status 3xx with "Location") unless
    // asked for; followed ones may only lead to https addresses.
    bool umleitungen_folgen = false;
    // Where the body of a reply below 400 goes: memory, or this open file
    // descriptor (written at its current position).
    int ziel_fd = -1;
    // The most body bytes accepted, in memory or into `ziel_fd`; a longer
    // reply fails. Error bodies are kept up to `max_fehlertext` bytes.
    std::uint64_t max_antwort = standard_max_antwort;
};

struct Antwort {
    long status = 0;
    std::vector<Kopfzeile> kopfzeilen;  // of the last reply, in the server's order
    std::string body;                   // empty when it went to `ziel_fd`
    std::uint64_t empfangen = 0;        // body bytes received

    // The first header of that name, compared without letter case.
    std::optional<std::string> kopf(std::string_view name) const;
};

inline constexpr std::size_t max_fehlertext = 64 * 1024;

struct Fehler {
    enum class Art {
        Status,     // the server answered with a status of 400 or above
        Transport,  // no usable reply: address refused, name, connection, TLS, time-out, too large
        Datei,      // the file to send or to write into failed
    };
    Art art = Art::Transport;
    long status = 0;     // Status
    std::string body;    // Status: the reply's body, at most `max_fehlertext` bytes
    std::string text;    // Transport and Datei: what went wrong, in English
};

// Sends one request and waits for its reply or its time-out. Safe to call
// from several threads at once; each call has a connection of its own.
std::expected<Antwort, Fehler> senden(const Anfrage& anfrage);

// application/x-www-form-urlencoded: the pairs in the given order, names and
// values percent-encoded (blank as "+"), joined with "=" and "&".
std::string formular(const std::vector<std::pair<std::string, std::string>>& felder);

}  // namespace zib::https
