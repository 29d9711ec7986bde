/*
 * Reads the distribution's name for the line under a new message, and posts finished messages to
 * the feedback service. system_name goes through the given files in order and info puts its result
 * into the signature text. senden works apart from these two: it takes the message as it stands,
 * checks it, posts it as JSON and turns the outcome into either nothing or a sentence to show the
 * user. No state is kept between calls.
 */
#include "services/feedback.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/datei.h"
#include "platform/errors.h"
#include "platform/https.h"
#include "state/json_strikt.h"

namespace zib::feedback {

namespace {

constexpr std::uint64_t max_os_release = 64 * 1024;
constexpr const char* leer = " \t\r\n\f\v";

// The result is a view into the argument, so the underlying string must outlive it. For "  ab "
// the first hit is 2 and the last is 3, which gives a length of 2; text that is all blanks gives
// an empty view.
std::string_view getrimmt(std::string_view s) {
    const auto a = s.find_first_not_of(leer);
    if (a == std::string_view::npos) return {};
    return s.substr(a, s.find_last_not_of(leer) - a + 1);
}

// A value as the shell would read it: in double quotes "\" escapes
// \ " $ and `; in single quotes nothing is escaped; unquoted it ends at
// the line's end.
std::string wert(std::string_view roh) {
    roh = getrimmt(roh);
    if (roh.empty()) return {};
    const char q = roh.front();
    if (q != '"' && q != '\'') return std::string(roh);
    std::string aus;
    for (std::size_t i = 1; i < roh.size(); ++i) {
        const char c = roh[i];
        // Whatever follows the closing quote is dropped; without a closing quote the value runs to
        // the end.
        if (c == q) break;
        // Only the four listed characters lose their backslash: \$ becomes $, while \n keeps both
        // characters. A backslash at the very end has nothing to escape and is kept.
        if (q == '"' && c == '\\' && i + 1 < roh.size() && std::string_view("\\\"$`").find(roh[i + 1]) != std::string_view::npos) {
            aus += roh[++i];
            continue;
        }
        aus += c;
    }
    return aus;
}

}  // namespace

std::string system_name(const std::vector<std::filesystem::path>& dateien) {
    for (const auto& d : dateien) {
        // /etc/os-release is, as a rule, a link into /usr/lib: a system
        // file, so its link is followed; the file itself is read bounded.
        std::error_code ec;
        const auto echt = std::filesystem::canonical(d, ec);
        if (ec) continue;
        auto text = platform::begrenzt_lesen(echt, max_os_release);
        if (!text) continue;
        std::string_view rest(*text);
        while (!rest.empty()) {
            auto ende = rest.find('\n');
            std::string_view zeile = rest.substr(0, ende);
            // On the last line ende is npos, and npos + 1 wraps to 0: without this case rest would
            // stay the same and the loop would never end.
            rest = ende == std::string_view::npos ? std::string_view() : rest.substr(ende + 1);
            zeile = getrimmt(zeile);
            if (!zeile.starts_with("PRETTY_NAME=")) continue;
            // 12 is the length of "PRETTY_NAME=". The second trim removes blanks that stood inside
            // the quotes, so a value of quoted blanks also counts as no name.
            std::string name = platform::lossy_utf8(getrimmt(wert(zeile.substr(12))));
            return name.empty() ? "unknown" : name;
        }
        // The first file that can be read decides: if it lacks the key, later files are not tried.
        return "unknown";
    }
    return "unknown";
}

std::string info(std::string_view version, const std::vector<std::filesystem::path>& dateien) {
    return fmt::format("—\nzib {} · {}", version, system_name(dateien));
}

std::expected<void, std::string> senden(const dienste::Adressen& adressen, const Nachricht& n,
                                        std::string_view version, std::chrono::milliseconds zeit) {
    const std::string_view text = getrimmt(n.text);
    if (text.empty()) return std::unexpected(std::string(text_leer));

    nlohmann::ordered_json body;
    body["art"] = n.art;
    body["email"] = std::string(getrimmt(n.email));
    body["text"] = std::string(text);
    body["version"] = std::string(version);

    https::Anfrage a;
    a.methode = https::Methode::Post;
    a.url = adressen.host + std::string(pfad);
    a.kopfzeilen = {{"X-Zib-App", "feedback"}, {"Content-Type", "application/json"}};
    // With the default handler dump throws on text that is not UTF-8; replace puts U+FFFD there
    // and the message still goes out.
    a.koerper = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    a.zeitlimit = zeit;
    // Connecting may not take longer than the whole request is allowed, which matters when a
    // caller passes a short time.
    a.verbindungslimit = std::min(a.verbindungslimit, zeit);
    a.ca_datei = adressen.ca;
    auto r = https::senden(a);
    if (r) return {};
    if (r.error().art != https::Fehler::Art::Status)
        return std::unexpected(fmt::format("No connection – please try again later or email {}", adressen.support));
    // The service's own sentence where it gives one; a blank one would
    // leave the user with an empty message.
    if (auto j = json_strikt::als_json(r.error().body); j && j->is_object()) {
        auto e = j->find("error");
        // The trim serves only the blank check; the sentence itself is returned as the service
        // wrote it.
        if (e != j->end() && e->is_string() && !getrimmt(e->get<std::string>()).empty())
            return std::unexpected(e->get<std::string>());
    }
    return std::unexpected(fmt::format("Could not send – please email {}", adressen.support));
}

}  // namespace zib::feedback
