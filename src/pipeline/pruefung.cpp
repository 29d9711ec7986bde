#include "pipeline/pruefung.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "offload/karte.h"
#include "offload/lesen.h"
#include "offload/mhl.h"
#include "offload/offload.h"
#include "offload/pruefen.h"
#include "platform/ausgang.h"
#include "platform/errors.h"
#include "state/geraet.h"
#include "state/json_strikt.h"
#include "state/melden.h"

namespace zib::pruefen {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Whether a path recorded in a hash list may be looked up below the card
// folder at all. A hash list can come from anywhere: an absolute path, a
// ".." or a NUL byte (which would cut the path short) would have the check
// read some other file and call it the card's.
bool pfad_zulaessig(std::string_view pfad) {
    if (pfad.starts_with('/') || pfad.find('\0') != std::string_view::npos) return false;
    std::size_t i = 0;
    while (i <= pfad.size()) {
        auto ende = pfad.find('/', i);
        if (ende == std::string_view::npos) ende = pfad.size();
        if (pfad.substr(i, ende - i) == "..") return false;
        i = ende + 1;
    }
    return true;
}

// Sends a progress event when 200 ms have passed since the last one that
// went out (or the clock went back).
class Drossel {
public:
    explicit Drossel(Uhr uhr) : uhr_(std::move(uhr)), letzte_(uhr_() - std::chrono::seconds(1)) {}

    void senden(const std::string& karte, std::uint64_t fertig, std::uint64_t gesamt) {
        const auto jetzt = uhr_();
        if (jetzt >= letzte_ && jetzt - letzte_ < milliseconds(200)) return;
        letzte_ = jetzt;
        const double anteil = static_cast<double>(fertig) / static_cast<double>(gesamt == 0 ? 1 : gesamt);
        nlohmann::json progress = nullptr;
        if (std::isfinite(anteil)) progress = anteil;
        platform::ereignis("check", {{"card", karte}, {"progress", progress}, {"state", "running"}});
    }

private:
    Uhr uhr_;
    steady_clock::time_point letzte_;
};

struct Plan {
    fs::path ordner;
    std::expected<std::vector<mhl::Eintrag>, std::string> erwartet;
};

std::string ordner_text(const fs::path& ordner, const fs::path& wurzel) {
    auto rel = offload::unter(ordner, wurzel);
    std::string text = rel ? offload::rel_text(*rel) : std::string();
    return text.empty() ? platform::display(ordner) : text;
}

struct Stand {
    std::uint64_t fertig = 0;
    std::uint64_t gesamt = 0;
};

void karte_pruefen(const Plan& plan, Karte& karte, Ergebnis& ergebnis, Stand& stand,
                   Drossel& drossel) {
    const auto& erwartet = *plan.erwartet;
    std::error_code ec;
    const fs::path echt_ordner = fs::canonical(plan.ordner, ec);

    for (const auto& e : erwartet) {
        ++karte.dateien;
        if (!pfad_zulaessig(e.path)) {
            karte.abweichend.push_back(e.path);
            stand.fertig += e.size;
            continue;
        }
        // Resolved before anything is opened: a link inside the card may
        // point anywhere, and what lies outside the card is not the card's.
        const fs::path echt = fs::canonical(plan.ordner / e.path, ec);
        if (!ec && (echt_ordner.empty() || !offload::unter(echt, echt_ordner))) {
            karte.abweichend.push_back(e.path);
            stand.fertig += e.size;
            continue;
        }
        struct stat st;
        if (ec || ::stat(echt.c_str(), &st) != 0) {
            karte.fehlend.push_back(e.path);
            stand.fertig += e.size;
            continue;
        }
        // Only regular files are read: opening a FIFO or a device would
        // wait or act instead of reading.
        if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != e.size) {
            karte.abweichend.push_back(e.path);
        } else {
            auto h = offload::hash_gezaehlt(echt, {});
            if (h && h->xxh3 == e.xxh3) {
                ++karte.ok;
            } else {
                karte.abweichend.push_back(e.path);
            }
        }
        stand.fertig += e.size;
        ergebnis.bytes += e.size;
        drossel.senden(karte.ordner, stand.fertig, stand.gesamt);
    }

    std::unordered_set<std::string> namen;
    for (const auto& e : erwartet) namen.insert(e.path);
    for (const auto& f : offload::card_files(plan.ordner)) {
        auto rel = offload::unter(f, plan.ordner);
        if (!rel) continue;
        std::string text = offload::rel_text(*rel);
        std::replace(text.begin(), text.end(), '\\', '/');
        if (text.starts_with("ascmhl/")) continue;
        if (!namen.contains(text)) karte.neu.push_back(std::move(text));
    }
}

}  // namespace

bool mit_problemen(const Karte& k) { return k.fehler || !k.fehlend.empty() || !k.abweichend.empty(); }

nlohmann::json karte_json(const Karte& k) {
    auto optional = [](const std::optional<std::string>& t) -> nlohmann::json {
        if (t) return *t;
        return nullptr;
    };
    return {{"abweichend", k.abweichend}, {"dateien", k.dateien},        {"fehlend", k.fehlend},
            {"fehler", optional(k.fehler)}, {"hinweis", optional(k.hinweis)}, {"neu", k.neu},
            {"ok", k.ok},                 {"ordner", k.ordner}};
}

nlohmann::json ergebnis_json(const Ergebnis& e) {
    nlohmann::json karten = nlohmann::json::array();
    for (const auto& k : e.karten) karten.push_back(karte_json(k));
    return {{"bytes", e.bytes}, {"dateien", e.dateien}, {"karten", std::move(karten)}};
}

std::expected<std::uint64_t, std::string> xxh3_wert(std::string_view s) {
    if (s.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::unexpected(std::string("invalid digit found in string"));
    std::uint64_t v = 0;
    for (char c : s) {
        unsigned d;
        if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            d = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            d = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::unexpected(std::string("invalid digit found in string"));
        }
        // The first fault from the left is the one reported.
        if (v > (UINT64_MAX >> 4)) return std::unexpected(std::string("number too large to fit in target type"));
        v = (v << 4) | d;
    }
    return v;
}

std::expected<std::vector<mhl::Eintrag>, std::string> erwartete_dateien(const fs::path& kartenordner) {
    const auto gen = mhl::generationen(kartenordner);
    if (gen.empty()) return std::unexpected(std::string("no ASC MHL file"));
    for (const auto& g : gen) {
        auto text = mhl::datei_lesen(g);
        if (!text) return std::unexpected(text.error());
        if (!platform::valid_utf8(*text))
            return std::unexpected(platform::display(g) + ": not valid UTF-8 text");
        std::vector<mhl::Eintrag> out;
        for (auto& b : mhl::bloecke(*text)) {
            auto h = std::find_if(b.hashes.begin(), b.hashes.end(),
                                  [](const auto& p) { return p.first == "xxh3"; });
            if (h == b.hashes.end()) continue;
            auto wert = xxh3_wert(h->second);
            if (!wert) return std::unexpected(fmt::format("{}: {}", platform::display(g), wert.error()));
            out.push_back(mhl::Eintrag{.path = std::move(b.path),
                                       .hashes = {},
                                       .size = b.size,
                                       .xxh3 = *wert,
                                       .modified = b.modified});
        }
        if (!out.empty()) return out;
    }
    return std::unexpected(platform::display(gen.front()) + ": no hashes");
}

std::pair<std::string, std::string> mitteilung_texte(const Ergebnis& e) {
    const auto schlecht = std::count_if(e.karten.begin(), e.karten.end(), mit_problemen);
    std::string titel = schlecht == 0 ? std::string("Drive check: all good")
                                      : fmt::format("Drive check: {} card(s) with problems", schlecht);
    std::string text = fmt::format("{} cards · {} files · {}", e.karten.size(), e.dateien,
                                   offload::human(e.bytes));
    return {std::move(titel), std::move(text)};
}

Ergebnis laufwerk_pruefen(App& app, const fs::path& path, const std::string& version, const Uhr& uhr) {
    Drossel drossel(uhr ? uhr : Uhr([] { return steady_clock::now(); }));
    const mhl::Zeit zeit =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    const std::string host = geraetename();

    auto [ordner, unlesbar] = kartenordner_mit_fehlern(path);

    std::vector<Plan> plaene;
    plaene.reserve(ordner.size());
    Stand stand;
    for (auto& o : ordner) {
        auto erwartet = erwartete_dateien(o);
        if (erwartet)
            for (const auto& e : *erwartet) stand.gesamt += e.size;
        plaene.push_back(Plan{std::move(o), std::move(erwartet)});
    }

    Ergebnis ergebnis;
    for (auto& text : unlesbar) {
        Karte k;
        k.ordner = std::move(text);
        k.fehler = "Folder couldn't be read – cards inside it weren't checked";
        ergebnis.karten.push_back(std::move(k));
    }

    for (const auto& plan : plaene) {
        Karte k;
        k.ordner = ordner_text(plan.ordner, path);
        if (!plan.erwartet) {
            k.fehler = plan.erwartet.error();
            ergebnis.karten.push_back(std::move(k));
            continue;
        }
        drossel.senden(k.ordner, stand.fertig, stand.gesamt);
        karte_pruefen(plan, k, ergebnis, stand, drossel);
        ergebnis.dateien += k.dateien;
        if (!mit_problemen(k)) {
            auto r = mhl::verifiziert_anhaengen(plan.ordner, *plan.erwartet, zeit, host, version);
            if (!r) k.hinweis = "ASC MHL history not updated: " + r.error();
        }
        ergebnis.karten.push_back(std::move(k));
    }

    drossel.senden("", stand.gesamt, stand.gesamt);
    platform::ereignis("check", {{"path", platform::display(path)},
                                 {"result", ergebnis_json(ergebnis)},
                                 {"state", "done"}});
    auto [titel, text] = mitteilung_texte(ergebnis);
    mitteilen(app, titel, text);
    return ergebnis;
}

std::expected<nlohmann::json, std::string> check_drive(const std::shared_ptr<App>& app,
                                                       const nlohmann::json& args) {
    namespace js = json_strikt;
    std::string text;
    try {
        static constexpr js::Feld felder[] = {{"path", true}};
        auto doc = js::aus_wert(args);
        text = js::text(*js::felder(doc, doc.wert, felder, "the arguments of check_drive")[0]);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    const fs::path path(text);

    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::unexpected(fmt::format("{} is not reachable", text));
    if (kartenordner_mit_fehlern(path).first.empty())
        return std::unexpected(std::string("No card folders with ASC MHL found here"));

    std::string version = ZIB_VERSION;
    try {
        // The thread keeps its own reference: it may outlive the caller's.
        std::thread([app, path, version = std::move(version)] {
            try {
                laufwerk_pruefen(*app, path, version);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "drive check of %s ended: %s\n", platform::display(path).c_str(),
                             e.what());
            } catch (...) {
                std::fprintf(stderr, "drive check of %s ended\n", platform::display(path).c_str());
            }
        }).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(platform::os_error(e.code().value()));
    }
    return nullptr;
}

}  // namespace zib::pruefen
