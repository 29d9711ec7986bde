/*
 * Renders made-up sample cards through a folder template and returns the resulting paths as text
 * to show. Both vorschau and beispiele run pruefen first, because ordner relies on it having
 * passed, and hand its complaint back as the error. After that each sample becomes a Werte, ordner
 * turns it into a path, and platform::display into text. The day is passed in by the caller, so
 * here only heute reads the clock.
 */
#include "offload/ordner_vorschau.h"

#include <time.h>

#include <fmt/format.h>

#include "platform/errors.h"

namespace zib::ordner {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// Month and day are padded to two digits and the year to four, so 5 March 2025 gives "2025-03-05".
std::string tag_text(sys_days tag) {
    const year_month_day d{tag};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                       static_cast<unsigned>(d.day()));
}

// What leads every sample path: the project as typed, "Project" when blank.
std::string projekt_text(std::string_view projekt) {
    // trim gives a view into `projekt`, so the result is copied into a string of its own.
    auto t = trim(projekt);
    return t.empty() ? std::string("Project") : std::string(t);
}

struct Muster {
    bool zweiter;  // the second name instead of the first
    std::uint32_t card;
    int tag;  // days after today
};

// Card numbers run on per name across the days: the first name has 1 and 2 today and 3 tomorrow,
// the second 1 today and 2 tomorrow.
constexpr Muster muster[] = {{false, 1, 0}, {false, 2, 0}, {true, 1, 0}, {false, 3, 1}, {true, 2, 1}};

Werte werte(const std::string& projekt, bool zweiter, std::string name, std::uint32_t card,
            std::string date) {
    Werte w;
    w.name = std::move(name);
    w.project = projekt;
    w.date = std::move(date);
    // Model and serial change together with the name, so one name keeps one camera in every
    // sample.
    w.model = zweiter ? "Canon EOS C70" : "Sony FX6";
    w.serial = zweiter ? "0123456" : "4012345";
    w.card = card;
    return w;
}

}  // namespace

sys_days heute() {
    const std::time_t t = system_clock::to_time_t(system_clock::now());
    std::tm lokal{};
    ::localtime_r(&t, &lokal);
    // tm_year counts from 1900 and tm_mon from 0, so 125 and 2 become March 2025.
    return sys_days{year{lokal.tm_year + 1900} / month{static_cast<unsigned>(lokal.tm_mon + 1)} /
                    day{static_cast<unsigned>(lokal.tm_mday)}};
}

std::expected<std::string, std::string> vorschau(std::string_view vorlage, std::string_view projekt, Namen namen,
                                                 sys_days heute) {
    if (auto fehler = pruefen(vorlage)) return std::unexpected(*fehler);
    const std::string p = projekt_text(projekt);
    const bool kamera = namen == Namen::kamera;
    Werte w = werte(p, false, kamera ? "Cam02" : "Mira", 1, tag_text(heute));
    std::string out = p;
    // Iterating a path yields one folder at a time: "Mira/Mira_Card 01" adds " / Mira" and then "
    // / Mira_Card 01".
    for (const auto& teil : ordner(vorlage, w)) out += " / " + platform::display(teil);
    return out;
}

std::expected<std::vector<std::string>, std::string> beispiele(std::string_view vorlage,
                                                               std::string_view projekt,
                                                               Namen namen,
                                                               sys_days heute) {
    if (auto fehler = pruefen(vorlage)) return std::unexpected(*fehler);
    const std::string p = projekt_text(projekt);
    const bool kamera = namen == Namen::kamera;
    const std::string erster = kamera ? "Cam01" : "Mira";
    const std::string zweiter = kamera ? "Cam02" : "Tove";
    std::vector<std::string> out;
    for (const auto& m : muster) {
        Werte w = werte(p, m.zweiter, m.zweiter ? zweiter : erster, m.card, tag_text(heute + days{m.tag}));
        // Adding days to a sys_days carries over month ends, so the day after 31 January is 1
        // February.
        out.push_back(platform::display(fs::path(p) / ordner(vorlage, w)));
    }
    return out;
}

}  // namespace zib::ordner
