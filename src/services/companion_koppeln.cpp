/*
 * Pairs a phone with this computer and undoes it again. koppeln loads or creates the pairing file,
 * registers a one-time code with the relay, switches the link on in the settings and returns the
 * pairing link as text and as a QR image. entkoppeln goes the other way: relay, file, then the
 * running link. The file decides whether a pairing exists, while the slot of the companion link
 * tells whether one is running.
 */
#include "services/companion_koppeln.h"

#include <glib.h>
#include <qrcodegen.hpp>

#include <algorithm>
#include <exception>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "services/companion.h"
#include "services/companion_link.h"
#include "state/app.h"
#include "state/geraet.h"

namespace zib::companion {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A missing name and an answer that is not an object both give JSON null, so the caller needs no
// check of its own.
json member(const json& antwort, const char* name) {
    if (!antwort.is_object()) return nullptr;
    auto it = antwort.find(name);
    return it == antwort.end() ? json() : *it;
}

}  // namespace

// A pairing already on disk is used again with its key and secret; a new one is made only when
// none can be loaded. It is saved before the relay hears of it, so a failed save registers
// nothing.
std::expected<Gekoppelt, std::string> koppeln(const std::shared_ptr<App>& app, const json_strikt::Speicherhaken& haken) {
    const fs::path pfad = datei(app->datenordner);
    auto kopplung = Kopplung::laden(pfad);
    if (!kopplung) {
        auto neu = Kopplung::neu();
        if (!neu) return std::unexpected("zib cannot pair right now: " + neu.error());
        if (auto r = neu->speichern(pfad, haken); !r) return std::unexpected(r.error());
        kopplung = std::move(*neu);
    }
    // The phone would receive a key that opens nothing, and the link could
    // encrypt nothing: the pairing must be made anew.
    if (!kopplung->schluessel_brauchbar())
        return std::unexpected(std::string(
            "The pairing in companion.json is damaged: its key is not 32 bytes long. "
            "Unpair all devices, then pair again."));

    auto code_bytes = zufall(8);
    if (!code_bytes) return std::unexpected("zib cannot pair right now: " + code_bytes.error());
    const std::string code = hex(*code_bytes);
    // The relay learns only the code's hash; the phone shows it the code.
    auto antwort = relay(app->dienste, "register", kopplung->secret,
                         json{{"code_hash", sha256_hex(code)}, {"mac", kopplung->mac_id}, {"secret", kopplung->secret}});
    if (!antwort) return std::unexpected(antwort.error());

    const std::string link = pairing_link(*kopplung, code, link_name(geraetename()));
    {
        // The lock lasts for this block only and is released before companion_aktualisieren runs.
        // Pairing another phone finds the flag set and does not write the file again.
        auto cfg = app->config.lock();
        if (!cfg->companion) {
            cfg->companion = true;
            cfg->save(app->datenordner / "config.json");
        }
    }
    companion_aktualisieren(app);

    auto qr = qr_svg(link);
    if (!qr) return std::unexpected(qr.error());
    return Gekoppelt{member(*antwort, "active"), member(*antwort, "devices"), link, std::move(*qr)};
}

void entkoppeln(const std::shared_ptr<App>& app) {
    const fs::path pfad = datei(app->datenordner);
    // The secret for the relay is in the file, so it must be read before the file is removed. A
    // file that cannot be loaded skips the relay but is still deleted below.
    if (auto kopplung = Kopplung::laden(pfad)) {
        // Whatever the relay says: the pairing goes here in any case.
        try {
            (void)relay(app->dienste, "reset", kopplung->secret, json{{"mac", kopplung->mac_id}});
        } catch (const std::exception&) {
        }
    }
    // With ec, remove does not throw on a file system error, so stoppen is reached and the link
    // ends.
    std::error_code ec;
    fs::remove(pfad, ec);
    stoppen();
}

Status status(const fs::path& datenordner) {
    return {Kopplung::laden(datei(datenordner)).has_value(), sendet()};
}

// Name and code are inserted as they are, so the name must have been through link_name first.
std::string pairing_link(const Kopplung& kopplung, std::string_view code, std::string_view name) {
    return fmt::format("zib://pair?v=1&mac={}&code={}&key={}&name={}", kopplung.mac_id, code,
                       base64url(unhex(kopplung.key)), name);
}

// Keeps letters and digits of any script and "-", and turns a blank into "%20": "Anna's PC-2"
// becomes "Annas%20PC-2". "&" and "=" are dropped, so a name cannot start another parameter of the
// link.
std::string link_name(std::string_view name) {
    std::string out;
    const char* p = name.data();
    const char* ende = name.data() + name.size();
    while (p < ende) {
        gunichar c = g_utf8_get_char_validated(p, ende - p);
        // -1 is an invalid sequence, -2 one cut off by the end. g_utf8_next_char steps by the
        // first byte alone and could run past the end on either.
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            ++p;  // not UTF-8: dropped like any other character that is not kept
            continue;
        }
        const char* naechstes = g_utf8_next_char(p);
        if (c == ' ') {
            out += "%20";
        } else if (c == '-' || g_unichar_isalnum(c)) {
            out.append(p, naechstes);
        }
        p = naechstes;
    }
    return out;
}

std::expected<std::string, std::string> qr_svg(std::string_view text) {
    using qrcodegen::QrCode;
    using qrcodegen::QrSegment;
    std::vector<QrSegment> segmente;
    try {
        // makeSegments takes a C string and would stop at a zero byte, so such text is encoded as
        // raw bytes with its length.
        if (text.find('\0') == std::string_view::npos) {
            segmente = QrSegment::makeSegments(std::string(text).c_str());
        } else {
            segmente = {QrSegment::makeBytes(std::vector<std::uint8_t>(text.begin(), text.end()))};
        }
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    std::optional<QrCode> qr;
    try {
        // Level M as asked, not raised where the version had room to spare.
        qr.emplace(QrCode::encodeSegments(segmente, QrCode::Ecc::MEDIUM, 1, 40, -1, false));
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }

    const int n = qr->getSize();
    const int rand = 4;
    // Rounds up, so that the image is at least 220 wide with whole-numbered modules. For n = 37
    // the width is 45 modules with the margin of 4 on both sides: (220 + 44) / 45 gives 5, and the
    // image is 225 wide.
    const int modul = std::max(1, (220 + n + 2 * rand - 1) / (n + 2 * rand));
    const int breite = (n + 2 * rand) * modul;
    std::string svg = fmt::format(
        "<?xml version=\"1.0\" standalone=\"yes\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"{0}\" height=\"{0}\" "
        "viewBox=\"0 0 {0} {0}\" shape-rendering=\"crispEdges\">\n"
        "<rect x=\"0\" y=\"0\" width=\"{0}\" height=\"{0}\" fill=\"#FFFFFF\"/>\n"
        "<path fill=\"#0B0F0D\" d=\"",
        breite);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            if (!qr->getModule(x, y)) continue;
            const int px = (x + rand) * modul;
            const int py = (y + rand) * modul;
            // Draws one square: right and down by relative steps, then back to the absolute start.
            // The top left module with modul 5 is "M20 20h5v5H20V20".
            svg += fmt::format("M{} {}h{}v{}H{}V{}", px, py, modul, modul, px, py);
        }
    }
    svg += "\"/>\n</svg>";
    return svg;
}

}  // namespace zib::companion
