#include "services/frameio.h"

#include <array>

#include "platform/datei.h"

namespace zib::frameio {

namespace fs = std::filesystem;
namespace js = json_strikt;

namespace {

constexpr std::array<js::Feld, 8> felder = {{
    {"access_token", true},
    {"refresh_token", true},
    {"laeuft_ab", true},
    {"name", true},
    {"account_id", true},
    {"projekt_id", true},
    {"projekt_name", true},
    {"root_folder_id", true},
}};

std::int64_t i64(const js::Wert& w) {
    if (w.is_number_integer() && !w.is_number_unsigned()) return w.get<std::int64_t>();
    if (w.is_number_unsigned()) {
        auto v = w.get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(v);
        throw js::Fehler("invalid value: integer `" + std::to_string(v) + "`, expected i64");
    }
    throw js::Fehler("invalid type: " + js::art(w) + ", expected i64");
}

}  // namespace

Konto konto_from_json(const js::Dokument& doc, const js::Wert& w) {
    // The file is one object; the array form of other records is not read here.
    if (!w.is_object()) throw js::Fehler("invalid type: " + js::art(w) + ", expected the Frame.io account");
    auto f = js::felder(doc, w, felder, "the Frame.io account");
    Konto k;
    k.access_token = js::text(*f[0]);
    k.refresh_token = js::text(*f[1]);
    k.laeuft_ab = i64(*f[2]);
    k.name = js::text(*f[3]);
    k.account_id = js::text(*f[4]);
    k.projekt_id = js::text(*f[5]);
    k.projekt_name = js::text(*f[6]);
    k.root_folder_id = js::text(*f[7]);
    return k;
}

js::Wert to_json(const Konto& k) {
    js::Wert j = js::Wert::object();
    j["access_token"] = js::text_fuer_json(k.access_token);
    j["refresh_token"] = js::text_fuer_json(k.refresh_token);
    j["laeuft_ab"] = k.laeuft_ab;
    j["name"] = js::text_fuer_json(k.name);
    j["account_id"] = js::text_fuer_json(k.account_id);
    j["projekt_id"] = js::text_fuer_json(k.projekt_id);
    j["projekt_name"] = js::text_fuer_json(k.projekt_name);
    j["root_folder_id"] = js::text_fuer_json(k.root_folder_id);
    return j;
}

std::optional<Konto> Konto::laden(const fs::path& pfad) {
    try {
        // A FIFO, a folder or a huge file in its place is no account.
        auto text = platform::begrenzt_lesen(pfad, max_groesse);
        if (!text) return std::nullopt;
        auto doc = js::parsen(*text);
        if (!doc) return std::nullopt;
        return konto_from_json(*doc, doc->wert);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::expected<void, std::string> Konto::speichern(const fs::path& pfad) const {
    // Looked at anew before every save, which may come long after the last
    // read or without one: whatever stands in the file's place and is no
    // account (a damaged file, a folder) is kept aside, not replaced.
    (void)js::laden(pfad, max_groesse, [](const js::Dokument& doc) { (void)konto_from_json(doc, doc.wert); });
    return js::speichern(pfad, js::schreiben(to_json(*this)), 0600);
}

void anmeldung_weitergeben(const std::string& url) {
    try {
        auto wartet = WARTET.lock();
        if (*wartet) (void)(**wartet)->senden(url);
    } catch (...) {
        // A failed hand-over leaves the sign-in waiting; the return itself
        // reports nothing anywhere.
    }
}

}  // namespace zib::frameio
