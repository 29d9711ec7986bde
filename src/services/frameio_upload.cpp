#include "services/frameio_upload.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>

#include <fmt/format.h>

#include "offload/ordner.h"
#include "platform/ausgang.h"
#include "platform/datei.h"
#include "platform/errors.h"
#include "state/worte.h"
#include "state/melden.h"

namespace zib::frameio {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using namespace std::chrono_literals;

// One part may be large; it gets an hour.
constexpr auto zeit_teil = 3600s;
// A part's reply carries no more than a few headers and an empty body.
constexpr std::uint64_t max_teilantwort = 1 << 20;

// The `id` inside the reply's `data` when it is text.
std::optional<std::string> daten_id(const json& antwort) {
    if (!antwort.is_object()) return std::nullopt;
    auto d = antwort.find("data");
    if (d == antwort.end() || !d->is_object()) return std::nullopt;
    auto id = d->find("id");
    if (id == d->end() || !id->is_string()) return std::nullopt;
    return id->get<std::string>();
}

// "<path>: <what went wrong>", the way the file system's errors read.
std::string dateisatz(const fs::path& pfad, const std::string& was) { return platform::display(pfad) + ": " + was; }

// The first folder of that name below `eltern`, else a new one.
std::expected<std::string, std::string> ordner_finden(const Api& api, const std::string& konto_id,
                                                      const std::string& eltern, const std::string& name) {
    auto kinder = api.get(fmt::format("/accounts/{}/folders/{}/children", konto_id, eltern));
    if (!kinder) return std::unexpected(kinder.error());
    if (const json* liste = daten_liste(*kinder))
        for (const auto& k : *liste)
            if (text_von(k, "type") == "folder" && k.contains("name") && k["name"] == name && k.contains("id") &&
                k["id"].is_string())
                return k["id"].get<std::string>();
    auto neu = api.post(fmt::format("/accounts/{}/folders/{}/folders", konto_id, eltern),
                        {{"data", {{"name", name}}}});
    if (!neu) return std::unexpected(neu.error());
    auto id = daten_id(*neu);
    if (!id) return std::unexpected("Frame.io: folder not created");
    return *id;
}

// Scheme and host (with port) of an absolute address ("https://host:port"
// or "//host"), in lower case; empty for a path.
std::string herkunft(std::string_view url) {
    std::size_t beginn = 0;
    if (url.starts_with("//")) {
        beginn = 2;
    } else {
        auto p = url.find("://");
        if (p == 0 || p == std::string_view::npos || url.find_first_of("/?#") != p + 1) return {};
        beginn = p + 3;
    }
    std::string h(url.substr(0, url.find_first_of("/?#", beginn)));
    std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return h;
}

// The request path of the next page of a listing, or nothing at its end.
// The link is taken from the "/v4" on and always asked of the API's own
// host: a link to another server ends the listing with an error, since the
// request would carry the account's token.
std::expected<std::optional<std::string>, std::string> naechste_seite(const json& antwort, const Api& api) {
    if (!antwort.is_object()) return std::nullopt;
    auto links = antwort.find("links");
    if (links == antwort.end() || !links->is_object()) return std::nullopt;
    auto next = links->find("next");
    if (next == links->end() || !next->is_string() || next->get_ref<const std::string&>().empty())
        return std::nullopt;
    const std::string& link = next->get_ref<const std::string&>();
    const std::string woher = herkunft(link);
    if (!woher.empty() && woher != herkunft(api.base))
        return std::unexpected("Frame.io: the list of metadata fields continues on another server");
    auto v4 = link.find("/v4");
    std::string pfad = v4 == std::string::npos ? std::string() : link.substr(v4 + 3);
    return pfad + "&page_size=100";
}

// The metadata of the uploaded files; the error text, or nothing.
std::optional<std::string> metadaten_setzen(const Api& api, const Konto& konto,
                                            const std::vector<std::string>& datei_ids,
                                            const std::vector<std::pair<std::string, std::string>>& metadaten) {
    auto gesucht = [&](const std::string& name) {
        return std::any_of(metadaten.begin(), metadaten.end(), [&](const auto& m) { return m.first == name; });
    };
    std::map<std::string, std::string> felder;
    std::string pfad = fmt::format("/accounts/{}/metadata/field_definitions?page_size=100", konto.account_id);
    for (std::size_t seite = 1;; ++seite) {
        auto antwort = api.get(pfad);
        if (!antwort) return antwort.error();
        if (const json* liste = daten_liste(*antwort))
            for (const auto& f : *liste) {
                const std::string name = text_von(f, "name");
                const std::string id = text_von(f, "id");
                // The first definition of a name wins.
                if (text_von(f, "field_type") == "text" && gesucht(name) && !id.empty() && !felder.contains(name))
                    felder.emplace(name, id);
            }
        auto weiter = naechste_seite(*antwort, api);
        if (!weiter) return weiter.error();
        if (!*weiter) break;
        if (seite == max_feldseiten)
            return fmt::format("Frame.io: the list of metadata fields does not end after {} pages", max_feldseiten);
        pfad = std::move(**weiter);
    }

    for (const auto& [name, wert] : metadaten) {
        if (felder.contains(name)) continue;
        auto neu = api.post(fmt::format("/accounts/{}/metadata/field_definitions", konto.account_id),
                            {{"data", {{"field_type", "text"}, {"name", name}}}});
        if (!neu) return neu.error();
        auto id = daten_id(*neu);
        if (!id) return "Frame.io: metadata field not created";
        felder.emplace(name, *id);
    }

    json werte = json::array();
    for (const auto& [name, wert] : metadaten)
        if (auto it = felder.find(name); it != felder.end())
            werte.push_back({{"field_definition_id", it->second}, {"value", wert}});
    auto a = api.anfrage(https::Methode::Patch,
                         fmt::format("/accounts/{}/projects/{}/metadata/values", konto.account_id, konto.projekt_id));
    a.kopfzeilen.push_back({"Content-Type", "application/json"});
    a.koerper = kompakt({{"data", {{"file_ids", datei_ids}, {"values", werte}}}});
    auto r = https::senden(a);
    if (!r) return Api::fehler(r.error());
    return std::nullopt;
}

// Sends one file in the parts the file record asks for. The file's id, or
// the error text.
std::expected<std::string, std::string> datei_hochladen(const Api& api, const fs::path& pfad,
                                                        std::uint64_t groesse, const std::string& name,
                                                        const json& eintrag, std::uint64_t erledigt,
                                                        std::uint64_t gesamt,
                                                        const std::function<void(double)>& fortschritt) {
    std::string typ = "application/octet-stream";
    if (auto t = eintrag.find("media_type"); t != eintrag.end() && t->is_string()) typ = t->get<std::string>();
    auto teile = eintrag.find("upload_urls");
    if (teile == eintrag.end() || !teile->is_array()) return std::unexpected("Frame.io: no upload URLs");
    auto datei = platform::zum_senden_oeffnen(pfad);
    if (!datei) return std::unexpected(dateisatz(pfad, datei.error().grund));

    std::uint64_t gesendet = 0;
    for (const auto& teil : *teile) {
        if (!teil.is_object() || !teil.contains("url") || !teil["url"].is_string())
            return std::unexpected("Frame.io: upload URL missing");
        // What is left of the size Frame.io was told, never less than none.
        std::uint64_t laenge = gesendet < groesse ? groesse - gesendet : 0;
        if (auto s = teil.find("size"); s != teil.end() && s->is_number_unsigned()) laenge = s->get<std::uint64_t>();
        else if (s != teil.end() && s->is_number_integer() && s->get<std::int64_t>() >= 0)
            laenge = static_cast<std::uint64_t>(s->get<std::int64_t>());

        // The part goes straight to the address Frame.io gave, without the
        // token; the client sends nothing to an address that is not https.
        https::Anfrage a;
        a.methode = https::Methode::Put;
        a.url = teil["url"].get<std::string>();
        a.kopfzeilen = {{"Content-Type", typ}, {"x-amz-acl", "private"}, {"Content-Length", std::to_string(laenge)}};
        a.koerper = https::DateiKoerper{datei->fd(), gesendet, laenge};
        a.zeitlimit = zeit_teil;
        a.ca_datei = api.ca;
        a.max_antwort = max_teilantwort;
        auto r = https::senden(a);
        if (!r) {
            // The file ended early or could not be read: the file system's
            // sentence, and the part is not taken for sent.
            if (r.error().art == https::Fehler::Art::Datei) return std::unexpected(dateisatz(pfad, r.error().text));
            return std::unexpected(Api::fehler(r.error()));
        }
        // A redirect or any other reply that is no success stored nothing.
        if (r->status < 200 || r->status > 299)
            return std::unexpected(fmt::format("Frame.io {}: {}", r->status, anfang(r->body)));
        gesendet += laenge;
        if (fortschritt) fortschritt(static_cast<double>(erledigt + gesendet) / static_cast<double>(gesamt));
    }
    if (gesendet > groesse) return std::unexpected(dateisatz(pfad, "the file grew while it was uploaded"));
    if (gesendet != groesse) return std::unexpected(fmt::format("Frame.io: {} only partly uploaded", name));
    return text_von(eintrag, "id");
}

}  // namespace

std::string kartenlabel(const std::string& kennung, const fs::path& ordner) {
    auto letzte = platform::letzte_komponente(ordner);
    return platform::lossy_utf8(kennung + " · " + std::string(letzte.value_or("")));
}

std::vector<std::string> ordnernamen(const std::string& produktion, const fs::path& ordner) {
    std::vector<std::string> namen{platform::lossy_utf8(ordner::trim(produktion))};
    const std::string& s = ordner.native();
    if (s.starts_with('/')) namen.emplace_back("/");
    // Component by component as the path means them: repeated and trailing
    // separators name nothing, and "." only counts where it begins a
    // relative path.
    std::size_t pos = 0;
    bool erste = !s.starts_with('/');
    while (pos <= s.size()) {
        auto ende = s.find('/', pos);
        if (ende == std::string::npos) ende = s.size();
        std::string_view teil(s.data() + pos, ende - pos);
        if (!teil.empty() && (teil != "." || erste)) namen.push_back(platform::lossy_utf8(teil));
        if (!teil.empty()) erste = false;
        pos = ende + 1;
    }
    return namen;
}

std::expected<Hochgeladen, std::string> karte_hochladen(
    const Api& api, const Konto& konto, const std::string& produktion, const fs::path& ordner,
    const std::vector<fs::path>& dateien, const std::vector<std::pair<std::string, std::string>>& metadaten,
    const std::function<void(double)>& fortschritt) {
    if (konto.projekt_id.empty() || konto.root_folder_id.empty())
        return std::unexpected("Choose a Frame.io project in Settings");

    std::string ordner_id = konto.root_folder_id;
    for (const auto& name : ordnernamen(produktion, ordner)) {
        auto id = ordner_finden(api, konto.account_id, ordner_id, name);
        if (!id) return std::unexpected(id.error());
        ordner_id = std::move(*id);
    }

    std::uint64_t gesamt = 0;
    for (const auto& d : dateien) gesamt += platform::dateigroesse(d).value_or(0);
    if (gesamt == 0) gesamt = 1;
    std::uint64_t erledigt = 0;
    std::vector<std::string> datei_ids;

    for (const auto& pfad : dateien) {
        auto groesse = platform::dateigroesse(pfad);
        if (!groesse) return std::unexpected(platform::path_error(pfad, groesse.error().err));
        const std::string name = platform::lossy_utf8(platform::letzte_komponente(pfad).value_or(""));
        auto eintrag =
            api.post(fmt::format("/accounts/{}/folders/{}/files/local_upload", konto.account_id, ordner_id),
                     {{"data", {{"file_size", *groesse}, {"name", name}}}});
        if (!eintrag) return std::unexpected(eintrag.error());
        static const json leer;
        const json& datensatz = eintrag->is_object() && eintrag->contains("data") ? (*eintrag)["data"] : leer;
        auto id = datei_hochladen(api, pfad, *groesse, name, datensatz, erledigt, gesamt, fortschritt);
        if (!id) return std::unexpected(id.error());
        datei_ids.push_back(std::move(*id));
        erledigt += platform::dateigroesse(pfad).value_or(0);
    }

    std::erase(datei_ids, std::string());
    Hochgeladen ergebnis{dateien.size(), std::nullopt};
    if (metadaten.empty() || datei_ids.empty()) return ergebnis;
    ergebnis.metadatenfehler = metadaten_setzen(api, konto, datei_ids, metadaten);
    return ergebnis;
}

}  // namespace zib::frameio

namespace zib {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// A notification that cannot be shown changes nothing of how the job went.
void melden(App& app, const std::string& titel, const std::string& text) {
    try {
        mitteilen(app, titel, text);
    } catch (...) {
    }
}

void job_hochladen(App& app, const fs::path& kontopfad, const FrameIoJob& job) {
    const std::string label = frameio::kartenlabel(job.kennung, job.ordner);
    auto fehlschlag = [&](const std::string& text) {
        platform::ereignis("frameio", {{"card", label}, {"message", text}, {"state", "error"}});
        melden(app, "Frame.io upload failed", fmt::format("{}: {}", label, text));
    };

    auto konto = frameio::Konto::laden(kontopfad);
    if (!konto || konto->access_token.empty()) return fehlschlag("Not connected to Frame.io");
    if (auto r = frameio::frisch(*konto, kontopfad, app.dienste); !r) return fehlschlag(r.error());
    const frameio::Api api = frameio::Api::neu(app.dienste, konto->access_token);

    // Set a second back, so that the first part is always reported.
    auto uhr = std::chrono::steady_clock::now() - 1s;
    auto fortschritt = [&](double anteil) {
        auto jetzt = std::chrono::steady_clock::now();
        if (jetzt - uhr < 500ms) return;
        uhr = jetzt;
        platform::ereignis("frameio", {{"card", label}, {"progress", anteil}, {"state", "uploading"}});
    };
    auto r = frameio::karte_hochladen(api, *konto, job.produktion, job.ordner, job.dateien, job.metadaten,
                                      fortschritt);
    if (!r) return fehlschlag(r.error());
    if (r->metadatenfehler)
        notice(fmt::format("{}: clips are on Frame.io, but the zib metadata couldn't be set ({})", label,
                           *r->metadatenfehler),
               Hinweis::warnung);
    platform::ereignis("frameio",
                       {{"card", label}, {"files", r->dateien}, {"project", konto->projekt_name}, {"state", "done"}});
    melden(app, fmt::format("{} on Frame.io", label),
           fmt::format("{} uploaded to {}", anzahl(r->dateien, "clip", "clips"), konto->projekt_name));
}

}  // namespace

void frameio_worker(std::shared_ptr<App> app, FrameIoSender kanal) {
    try {
        const fs::path kontopfad = app->datenordner / frameio::datei;
        while (auto job = kanal->empfangen()) {
            try {
                job_hochladen(*app, kontopfad, *job);
            } catch (const std::exception& e) {
                // Out of memory, or a shared value a failed thread left
                // damaged: this job ends, the worker waits for the next.
                platform::ereignis("frameio", {{"card", frameio::kartenlabel(job->kennung, job->ordner)},
                                               {"message", e.what()},
                                               {"state", "error"}});
            }
        }
    } catch (...) {
        std::fprintf(stderr, "zib: the Frame.io worker stopped\n");
    }
}

}  // namespace zib
