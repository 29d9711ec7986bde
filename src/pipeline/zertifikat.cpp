/*
 * Turns a finished card copy, given as its log entry and its file list with checksums, into an
 * HTML page and one checksum list per algorithm, and writes them into the folder that holds the
 * card folder. The page, the lists and the report of unlisted paths take their files through the
 * same filter, so nested histories stay out of all three. These texts are built in memory; only
 * `schreiben` writes, the page first and then the lists, and it stops at the first failure.
 * `dateien_daneben` foretells the written paths with the same name helpers, so a change to naming
 * belongs in those helpers.
 */
#include "pipeline/zertifikat.h"

#include <cerrno>
#include <string_view>

#include <fmt/format.h>

#include "offload/offload.h"
#include "offload/ordner.h"
#include "platform/datei.h"
#include "platform/errors.h"
#include "platform/sicher.h"
#include "state/worte.h"
#include "ui/logo_svg.h"

namespace zib::zertifikat {

namespace fs = std::filesystem;

namespace {

// The slash in front is part of the match, so the folder must lie below another one:
// "A/ascmhl/x.mhl" matches, "ascmhl/x.mhl" does not.
bool in_ascmhl(const mhl::Eintrag& e) { return e.path.find("/ascmhl/") != std::string::npos; }

// The files that get a row and a list line: histories of nested card folders
// are copied as files but are not part of what this card proves.
std::vector<const mhl::Eintrag*> gelistet(const std::vector<mhl::Eintrag>& dateien) {
    // Holds pointers into `dateien`, in the same order, so the result must not outlive that vector
    // or be used after it has changed.
    std::vector<const mhl::Eintrag*> r;
    r.reserve(dateien.size());
    for (const auto& e : dateien)
        if (!in_ascmhl(e)) r.push_back(&e);
    return r;
}


// The folder that holds the card folder: the certificate and the lists go
// there, not inside the card folder.
fs::path elternordner(const fs::path& kartenordner) {
    std::string_view s = platform::ohne_schluss(kartenordner.native());
    auto slash = s.rfind('/');
    // A bare name such as "A001" has no parent in its text, so the current directory stands in.
    // "/A001" needs its own case too, since cutting at position 0 would leave an empty path
    // instead of the root. "/mnt/x/A001" gives "/mnt/x".
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return fs::path(std::string(s.substr(0, slash)));
}

// Only the first opening tag is changed, and the replacement keeps its trailing space so the
// attributes after it stay separate. The added class is what the `.logo` size in the style sheet
// applies to; if no such tag is found, the picture goes out unchanged.
std::string logo() {
    std::string svg(ui::logo_svg);
    if (auto p = svg.find("<svg "); p != std::string::npos) svg.replace(p, 5, "<svg class=logo ");
    return svg;
}

// Placed inside the page, so the certificate stays a single file. Browsers may leave out
// backgrounds when printing, hence print-color-adjust on the dark header and table head. The print
// block hides the hint about saving and drops the body padding, because @page already sets a
// margin.
constexpr std::string_view stil =
    "  @page { size: A4; margin: 14mm; }\n"
    "  * { box-sizing: border-box; }\n"
    "  body { font: 11px/1.45 -apple-system, \"Helvetica Neue\", Arial, sans-serif; color: #111; "
    "margin: 0; padding: 28px; }\n"
    "  header { display: flex; align-items: center; gap: 20px; background: #0B0F0D; color: #E8F5EC; "
    "padding: 14px 18px; border-radius: 10px; border-bottom: 3px solid #39FF88; "
    "-webkit-print-color-adjust: exact; print-color-adjust: exact; }\n"
    "  .logo { width: 93px; height: 44px; }\n"
    "  h1 { font-size: 20px; margin: 0; }\n"
    "  .sub { color: #9FB0A6; }\n"
    "  dl { display: grid; grid-template-columns: 150px 1fr; gap: 4px 16px; margin: 18px 0; }\n"
    "  dt { color: #666; } dd { margin: 0; word-break: break-all; }\n"
    "  .ok { color: #1A8F4C; font-weight: 600; }\n"
    "  table { width: 100%; border-collapse: collapse; }\n"
    "  th { text-align: left; background: #0B0F0D; color: #39FF88; padding: 6px 8px; "
    "-webkit-print-color-adjust: exact; print-color-adjust: exact; }\n"
    "  td { padding: 4px 8px; border-bottom: 1px solid #e3e3e3; word-break: break-all; }\n"
    "  .n { text-align: right; white-space: nowrap; }\n"
    "  .h { font-family: ui-monospace, Menlo, monospace; white-space: nowrap; }\n"
    "  .s { font-size: 8.5px; color: #555; }\n"
    "  footer { margin-top: 18px; color: #777; font-size: 10px; }\n"
    "  .hint { background: #fffbe6; border: 1px solid #f0e2a0; padding: 8px 12px; "
    "margin-bottom: 16px; border-radius: 6px; }\n"
    "  @media print { .hint { display: none; } body { padding: 0; } }\n";

std::string zeile(const mhl::Eintrag& e) {
    // A path may hold any bytes, so it is made valid UTF-8, which the page declares, and then
    // escaped. The XXH3 value is padded to 16 hex digits: 0xabc is shown as 0000000000000abc.
    std::string r = fmt::format("<tr><td>{}</td><td class=n>{}</td><td class=h>{:016x}",
                                esc(platform::lossy_utf8(e.path)),
                                offload::human(e.size), e.xxh3);
    // Further checksums share the cell with XXH3, one per line, which is why the table has a
    // single checksum column with a joined heading.
    for (const auto& [algo, text] : e.hashes)
        r += fmt::format("<br><span class=s>{} {}</span>", pruefsumme::anzeige(algo), esc(text));
    r += "</td></tr>";
    return r;
}


}  // namespace

std::string esc(std::string_view text) { return mhl::esc(text); }

std::optional<std::string> ordnername(const fs::path& kartenordner) {
    auto name = platform::letzte_komponente(kartenordner);
    if (!name) return std::nullopt;
    return platform::lossy_utf8(*name);
}

std::string html(const log::Entry& entry, config::Benennung benennung,
                 const std::vector<mhl::Eintrag>& dateien, std::string_view generation,
                 std::string_view generation_c4, std::string_view version,
                 const std::vector<std::string>& ueber_cache) {
    const auto liste = gelistet(dateien);
    // No sentence about a cached drive means the page may claim a read-back from disk. The status,
    // the checksum sentence and the footer all follow this flag and must keep telling the same
    // story.
    const bool vom_medium = ueber_cache.empty();
    const std::string_view zurueck = vom_medium ? "every copy read back from disk"
                                                : "every copy read back – not every one from its disk";

    // Escaped once here and then used in the title, the header and the details; escaping it again
    // would make the entities visible on the page.
    const std::string name = esc(entry.operator_);
    const std::string karte = fmt::format("{:02}", entry.card_no);
    const std::string produktion = esc(entry.production);
    const auto backups = entry.alle_backups();
    // The main drive counts as a copy too: two backups give 3 copies, and no backup gives 1.
    const std::string kopien = anzahl(backups.size() + 1, "copy", "copies");
    std::string backup_text;
    for (const auto& b : backups) {
        if (!backup_text.empty()) backup_text += "<br>";
        backup_text += esc(b);
    }
    if (backups.empty()) backup_text = "no backup";

    std::vector<pruefsumme::Algo> algos;
    // The first listed file speaks for the whole card: its algorithms make the heading and the
    // checksum sentence, while each row prints its own file's values. With no listed file only
    // XXH3 is named.
    if (!liste.empty())
        for (const auto& [algo, text] : liste.front()->hashes) algos.push_back(algo);
    std::string satz = fmt::format("XXH3 (64-bit), {}", zurueck);
    std::string kopf = "XXH3";
    if (!algos.empty()) {
        const std::string namen = pruefsumme::namen(algos);
        satz = fmt::format("XXH3 (64-bit) and {}, {}", namen, zurueck);
        kopf = "XXH3 / ";
        std::string_view rest = namen;
        // Turns the comma list into the column heading piece by piece: "A, B" becomes "XXH3 / A /
        // B". The last name has no comma after it, so it is added after the loop.
        for (auto p = rest.find(", "); p != std::string_view::npos; p = rest.find(", ")) {
            kopf += rest.substr(0, p);
            kopf += " / ";
            rest.remove_prefix(p + 2);
        }
        kopf += rest;
    }

    std::string zeilen;
    for (const auto* e : liste) zeilen += zeile(*e);

    std::string s;
    // The rows exist already, so their size is known; 8192 is room for the rest of the page and no
    // limit, as the string still grows when needed.
    s.reserve(8192 + zeilen.size());
    s += "<!doctype html><html lang=en><head><meta charset=utf-8>\n";
    s += fmt::format("<title>Offload Certificate – {} Card {}</title>\n", name, karte);
    s += "<style>\n";
    s += stil;
    s += "</style></head><body>\n";
    s += "<div class=hint>Save as PDF: <b>Ctrl+P</b> → “PDF” at the bottom left → “Save as PDF”.</div>\n";
    s += fmt::format(
        "<header>{}<div><h1>Offload Certificate</h1><div class=sub>{} · {} · Card {}</div></div></header>\n",
        logo(), produktion, name, karte);
    s += "<dl>\n";
    // The log's own status text and the green class appear only in this branch.
    if (vom_medium) {
        s += fmt::format("  <dt>Status</dt><dd class=ok>{} · {} verified by checksum</dd>\n",
                         esc(entry.status_text()), kopien);
    } else {
        // The card log's word for the card is "verified"; this page must not say it.
        s += fmt::format("  <dt>Status</dt><dd>Saved · {} compared by checksum</dd>\n", kopien);
        std::string saetze;
        for (const auto& satz_cache : ueber_cache) {
            if (!saetze.empty()) saetze += "<br>";
            saetze += esc(satz_cache);
        }
        s += fmt::format("  <dt>Read-back</dt><dd style=\"color:#B25E00;font-weight:600\">{}</dd>\n", saetze);
    }
    s += fmt::format("  <dt>Production</dt><dd>{}</dd>\n", produktion);
    // The value is the same in both cases; only its label follows the naming setting.
    s += fmt::format("  <dt>{}</dt><dd>{}</dd>\n",
                     benennung == config::Benennung::Camera ? "Camera" : "Operator", name);
    s += fmt::format("  <dt>Device</dt><dd>{}</dd>\n", esc(entry.device));
    s += fmt::format("  <dt>Started</dt><dd>{}</dd>\n", esc(entry.started));
    s += fmt::format("  <dt>Finished</dt><dd>{}</dd>\n", esc(entry.finished));
    s += fmt::format("  <dt>Files</dt><dd>{} · {}</dd>\n", zahl(entry.files), offload::human(entry.bytes));
    s += fmt::format("  <dt>Main drive</dt><dd>{}</dd>\n", esc(entry.dest_a));
    s += fmt::format("  <dt>Backup</dt><dd>{}</dd>\n", backup_text);
    s += fmt::format("  <dt>Checksum</dt><dd>{}</dd>\n", satz);
    s += fmt::format("  <dt>ASC MHL</dt><dd>ascmhl/{}</dd>\n", esc(generation));
    s += fmt::format("  <dt>MHL C4 ID</dt><dd class=h>{}</dd>\n", esc(generation_c4));
    s += "</dl>\n";
    s += fmt::format(
        "<table><thead><tr><th>File</th><th class=n>Size</th><th>{}</th></tr></thead><tbody>{}</tbody></table>\n",
        kopf, zeilen);
    s += fmt::format(
        "<footer>Created by zib {}. Every file was copied from the card to all listed drives, {}. The "
        "ASC MHL manifest in the card folder lists the same checksums in the industry-standard format; "
        "its C4 ID above identifies that manifest.</footer>\n",
        esc(version),
        vom_medium ? "read back from each drive and compared with the card by checksum"
                   : "read back and compared with the card by checksum; the drives named under Read-back "
                     "were read back through the system cache, not from their disks, so their copies are "
                     "not proven on the disk");
    s += "</body></html>";
    return s;
}

namespace {

bool von_xxhsum(pruefsumme::Algo algo) {
    using pruefsumme::Algo;
    return algo == Algo::xxh32 || algo == Algo::xxh64 || algo == Algo::xxh128;
}

std::string listenzeile(pruefsumme::Algo algo, std::string_view wert, std::string_view name,
                        std::string_view pfad) {
    std::string datei = fmt::format("{}/{}", name, pfad);
    // The test covers the card folder's name as well as the path, so a backslash in that name
    // alone puts each line of the list into the escaped form. For example, value 12ab with file
    // a\b in card C gives \12ab  C/a\\b.
    const bool gnu = !von_xxhsum(algo) && datei.find_first_of("\\\n\r") != std::string::npos;
    if (!gnu) return fmt::format("{}  {}\n", wert, datei);
    std::string r = "\\";
    r += wert;
    r += "  ";
    for (char c : datei) {
        switch (c) {
            case '\\': r += "\\\\"; break;
            case '\n': r += "\\n"; break;
            case '\r': r += "\\r"; break;
            default: r += c;
        }
    }
    r += '\n';
    return r;
}

}  // namespace

// xxhsum knows no escapes, and a line feed would end its line.
bool zeile_moeglich(pruefsumme::Algo algo, std::string_view pfad) {
    return !von_xxhsum(algo) || pfad.find('\n') == std::string_view::npos;
}

std::optional<std::string> pruefliste(const std::vector<mhl::Eintrag>& dateien,
                                      pruefsumme::Algo algo, std::string_view name) {
    std::string text;
    for (const auto* e : gelistet(dateien)) {
        const std::string* wert = nullptr;
        for (const auto& [a, t] : e->hashes)
            if (a == algo) wert = &t;
        // One file without this algorithm voids the whole list, so a list never passes over a
        // missing value in silence. A path that cannot be written in a line is only left out, and
        // `ohne_zeile` names it. With no listed file the result is an empty text, not none.
        if (!wert) return std::nullopt;
        if (zeile_moeglich(algo, e->path)) text += listenzeile(algo, *wert, name, e->path);
    }
    return text;
}

std::vector<std::pair<pruefsumme::Algo, std::vector<std::string>>> ohne_zeile(
    const std::vector<mhl::Eintrag>& dateien) {
    std::vector<std::pair<pruefsumme::Algo, std::vector<std::string>>> out;
    const auto liste = gelistet(dateien);
    if (liste.empty()) return out;
    // Takes the algorithms from the first listed file, as the page does. An algorithm whose list
    // has a line for every path gets no pair, so an empty result means nothing was left out.
    for (const auto& [algo, wert] : liste.front()->hashes) {
        std::vector<std::string> pfade;
        for (const auto* e : liste)
            if (!zeile_moeglich(algo, e->path)) pfade.push_back(e->path);
        if (!pfade.empty()) out.emplace_back(algo, std::move(pfade));
    }
    return out;
}

namespace {

constexpr std::string_view zertifikat_endung = " certificate.html";

// A file beside the card folder: its name, then the ending, made to fit.
std::string nebenname(const std::string& name, std::string_view endung) {
    // The ending is counted in by its length but appended whole, so fitting the name never cuts
    // the extension.
    return ordner::im_dateinamen(name, endung.size()) + std::string(endung);
}

std::string listen_endung(pruefsumme::Algo algo) { return fmt::format(".{}", pruefsumme::name(algo)); }

}  // namespace

std::vector<fs::path> dateien_daneben(const fs::path& kartenordner, const std::vector<pruefsumme::Algo>& algos) {
    const auto name = ordnername(kartenordner);
    const fs::path ort = elternordner(kartenordner);
    // Without a folder name the certificate is the only path returned, built from an empty name,
    // just as `schreiben` does it.
    std::vector<fs::path> out{ort / nebenname(name.value_or(""), zertifikat_endung)};
    if (name)
        for (auto algo : algos) out.push_back(ort / nebenname(*name, listen_endung(algo)));
    return out;
}

std::optional<std::string> schreiben(const fs::path& kartenordner, const log::Entry& entry,
                                     config::Benennung benennung,
                                     const std::vector<mhl::Eintrag>& dateien,
                                     const mhl::Generation& generation, std::string_view version,
                                     const std::vector<std::string>& ueber_cache) {
    const auto name = ordnername(kartenordner);
    const std::string name_text = name.value_or("");
    const fs::path ort = elternordner(kartenordner);
    auto problem = [&](const platform::Fehler& f) { return fmt::format("{}: {}", name_text, f.grund); };

    const std::string seite =
        html(entry, benennung, dateien, generation.first, generation.second, version, ueber_cache);
    if (auto r = platform::sicher_schreiben(ort, nebenname(name_text, zertifikat_endung), seite); !r)
        return problem(r.error());

    // The certificate is written even without a folder name, but the list lines would have no
    // folder to name, so the lists are skipped and this counts as success.
    if (!name) return std::nullopt;
    // Tries every known algorithm; the none from `pruefliste` is what skips those this card does
    // not carry. Files written before a failure stay in place.
    for (auto algo : pruefsumme::alle_algos) {
        auto text = pruefliste(dateien, algo, *name);
        if (!text) continue;
        if (auto r = platform::sicher_schreiben(ort, nebenname(*name, listen_endung(algo)), *text); !r)
            return problem(r.error());
    }
    return std::nullopt;
}

}  // namespace zib::zertifikat
