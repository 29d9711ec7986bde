/*
 * Builds the card log as one HTML page, with its style rules, logo and clip pictures inside the
 * page itself, then writes it to disk and opens it. open_report asks bericht for the page; bericht
 * takes a snapshot of settings and log through auszug and hands it to report_html_mit, which works
 * on that snapshot and takes no lock of the app. The cards pass through one sorted list of
 * references, from which totals, drive lists, table rows and clip sections are built as strings
 * and joined at the end. Text from the log and the settings goes through esc exactly once, before
 * any tags are put around it.
 */
#include "reports/bericht.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <utility>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "state/clips.h"
#include "offload/offload.h"
#include "offload/ordner.h"
#include "offload/pruefsumme.h"
#include "platform/base64.h"
#include "platform/datei.h"
#include "platform/errors.h"
#include "platform/oeffnen.h"
#include "platform/sicher.h"
#include "reports/export.h"
#include "reports/oeffnen.h"
#include "state/worte.h"
#include "state/app.h"
#include "ui/wortmarke_svg.h"

namespace zib::export_ {

namespace fs = std::filesystem;

namespace {

// The colours are the page's own; the font stack ends in fonts every
// Debian desktop has. A print has no horizontal scroll and WebKit's print
// does not scale a page down to fit: long folder names and drive paths
// break anywhere, so no column falls off the page, while every other cell
// keeps its words whole and a card's time stays on one line. The folder
// column is held to a share of the width, so one very long folder does
// not squeeze all the others.
constexpr std::string_view stilregeln[] = {
    "@page { size: A4 landscape; margin: 14mm; }",
    "* { box-sizing: border-box; }",
    "body { font: 11px/1.45 -apple-system, \"Helvetica Neue\", Arial, \"Liberation Sans\", sans-serif; "
    "color: #111; margin: 0; padding: 28px; }",
    "header { display: flex; align-items: center; gap: 20px; background: #0B0F0D; padding: 14px 18px; "
    "border-radius: 10px; -webkit-print-color-adjust: exact; print-color-adjust: exact; color: #E8F5EC; "
    "border-bottom: 3px solid #39FF88; padding-bottom: 14px; }",
    ".logo { width: 93px; height: 44px; }",
    ".kunde { margin-left: auto; max-height: 48px; max-width: 200px; background: #fff; padding: 5px 9px; "
    "border-radius: 6px; object-fit: contain; }",
    ".notiz { border-left: 3px solid #39FF88; background: #f7f9f8; padding: 8px 12px; margin: 0 0 16px; "
    "white-space: normal; -webkit-print-color-adjust: exact; print-color-adjust: exact; }",
    "h1 { font-size: 20px; margin: 0; }",
    ".sub { color: #9FB0A6; }",
    ".facts { display: flex; gap: 28px; margin: 18px 0; }",
    ".facts b { display: block; font-size: 18px; }",
    "table { width: 100%; border-collapse: collapse; }",
    "th { text-align: left; background: #0B0F0D; color: #39FF88; padding: 7px 8px; font-weight: 600; }",
    "td { padding: 6px 8px; border-bottom: 1px solid #e3e3e3; vertical-align: top; }",
    "tr:nth-child(even) td { background: #f7f9f8; }",
    "td:nth-child(4) { width: 30%; } td:nth-child(4), p { overflow-wrap: anywhere; } "
    "td:nth-child(8) { white-space: nowrap; }",
    ".n { text-align: right; white-space: nowrap; }",
    ".ok { color: #1A8F4C; font-weight: 600; }",
    ".err { color: #C0392B; font-weight: 600; }",
    ".warn { color: #B25E00; font-weight: 600; }",
    "footer { margin-top: 18px; color: #888; font-size: 10px; }",
    ".ops { display: flex; flex-wrap: wrap; gap: 6px 18px; margin: -6px 0 16px; color: #555; }",
    "h2 { font-size: 15px; margin: 26px 0 8px; }",
    ".card { break-inside: avoid; margin-bottom: 14px; }",
    ".card h3 { font-size: 12px; margin: 0 0 6px; } "
    ".card h3 span { color: #777; font-weight: 400; margin-left: 6px; }",
    ".clips { display: grid; grid-template-columns: repeat(auto-fill, minmax(230px, 1fr)); gap: 8px; }",
    ".card .offen { margin: 0; color: #555; }",
    ".clip { display: flex; gap: 8px; align-items: center; border: 1px solid #e3e3e3; border-radius: 6px; "
    "padding: 5px; break-inside: avoid; }",
    ".clip img { width: 96px; height: 54px; object-fit: cover; border-radius: 3px; "
    "background: #0B0F0D; flex: none; -webkit-print-color-adjust: exact; print-color-adjust: exact; }",
    ".clip .ton { width: 96px; height: 54px; border-radius: 3px; background: #EEF3F0; flex: none; display: flex; "
    "align-items: center; justify-content: center; -webkit-print-color-adjust: exact; print-color-adjust: exact; }",
    ".clip b { display: block; font-size: 10.5px; word-break: break-all; } "
    ".clip span { display: block; font-size: 10px; color: #666; } "
    ".clip .d { color: #111; font-variant-numeric: tabular-nums; } "
    ".clip span.u { display: inline; white-space: nowrap; }",
    ".hint { background: #fffbe6; border: 1px solid #f0e2a0; padding: 8px 12px; margin-bottom: 16px; "
    "border-radius: 6px; }",
    "@media print { .hint { display: none; } body { padding: 0; } "
    "th { -webkit-print-color-adjust: exact; print-color-adjust: exact; } }",
};

double summe_dauer(const log::Entry& e) {
    double s = -0.0;
    for (const auto& c : e.clips) s += c.dauer;
    return s;
}

// A card without clips gets an empty cell instead of a runtime of zero, so dauer_text never sees
// the sum of an empty list here.
std::string laufzeit(const log::Entry& e) { return e.clips.empty() ? std::string() : clips::dauer_text(summe_dauer(e)); }

// The cast to unsigned char is needed: tolower is undefined for negative values other than EOF,
// and a UTF-8 byte in a signed char is negative.
std::string kleinbuchstaben(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A name that stays inside the folder it is looked up in.
bool blosser_name(std::string_view name) {
    // A slash could lead into another folder, and an embedded NUL would cut the name short where a
    // path is passed on as a C string. Names that merely begin with dots, such as "..a", pass.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Gives the customer logo as an img element, or nothing when no logo is set, its ending is not a
// known picture type or it cannot be read. The report is made either way, so a logo that has since
// been deleted only leaves its place in the header empty.
std::string kundenlogo(const std::optional<fs::path>& logo) {
    if (!logo || logo->empty()) return {};
    const std::string datei = logo->filename().native();
    // A dot at position 0 marks a hidden file, not an ending, so ".png" alone is turned away. The
    // name ".." needs its own test because its last dot is at position 1.
    const auto punkt = datei.rfind('.');
    if (punkt == std::string::npos || punkt == 0 || datei == "..") return {};
    const std::string endung = kleinbuchstaben(datei.substr(punkt + 1));
    const char* typ = endung == "png"                      ? "image/png"
                      : endung == "jpg" || endung == "jpeg" ? "image/jpeg"
                      : endung == "svg"                     ? "image/svg+xml"
                                                            : nullptr;
    // Reached with "logo.txt" and also with "logo.", whose ending is empty.
    if (!typ) return {};
    // The user chose this file, through a link or not; what is read is a
    // regular file of at most 5 MiB, opened without waiting for a writer.
    std::error_code ec;
    // Links are resolved before reading, while the type was already taken from the name the user
    // chose: a link "logo.png" to a file of another name is still sent as image/png. canonical
    // also fails when the file does not exist, which ends in no logo.
    const fs::path echt = fs::canonical(*logo, ec);
    if (ec) return {};
    auto bytes = platform::begrenzt_lesen(echt, logo_max);
    if (!bytes) return {};
    return fmt::format("<img class=kunde src=\"data:{};base64,{}\" alt=\"\">", typ, platform::base64(*bytes));
}

// A note of nothing but blank space yields no block at all, so no empty "Notes" box appears.
std::string notizblock(std::string_view notiz) {
    const std::string_view t = ordner::trim(notiz);
    if (t.empty()) return {};
    std::string text;
    // Line breaks become tags only after escaping; the other way round, esc would turn each <br>
    // into visible text.
    for (char c : esc(t)) {
        if (c == '\n') text += "<br>";
        else text += c;
    }
    return fmt::format("<div class=notiz><b>Notes</b><br>{}</div>", text);
}

// Merges the separate sha256 flag into the card's list of checksums. ordnen brings the result into
// the one form in which pruefsummen_text compares lists with ==, so both must go through it.
std::vector<pruefsumme::Algo> eigene_algos(const log::Entry& e) {
    auto a = e.pruefsummen;
    if (e.sha256) a.push_back(pruefsumme::Algo::sha256);
    return pruefsumme::ordnen(std::move(a));
}

// Names the checksums used beside xxHash. With one card that has SHA-256 and one that has none,
// the union holds SHA-256, the second card's empty list differs from it, and the text begins with
// "xxHash, some + ". Only when each card has the whole union does it begin with "xxHash + ".
std::string pruefsummen_text(const std::vector<std::reference_wrapper<const log::Entry>>& karten) {
    std::vector<std::vector<pruefsumme::Algo>> je;
    std::vector<pruefsumme::Algo> alle;
    for (const log::Entry& e : karten) {
        je.push_back(eigene_algos(e));
        alle.insert(alle.end(), je.back().begin(), je.back().end());
    }
    // The union repeats an algorithm once per card that used it. The comparison below relies on
    // ordnen leaving each one once and in a fixed order; otherwise two cards with the same list
    // would not equal the union.
    alle = pruefsumme::ordnen(std::move(alle));
    if (alle.empty()) return "xxHash";
    const bool gleich = std::all_of(je.begin(), je.end(), [&](const auto& a) { return a == alle; });
    return (gleich ? "xxHash + " : "xxHash, some + ") + pruefsumme::namen(alle);
}

// Counts the main copy plus the backups of each card. Cards with one and two backups give "2–3×",
// cards with one backup each give "2×", and an empty list keeps the starting values and gives
// "1×".
std::string kopien_text(const std::vector<std::reference_wrapper<const log::Entry>>& karten) {
    std::size_t min = 1, max = 1;
    for (std::size_t i = 0; i < karten.size(); ++i) {
        const std::size_t n = 1 + karten[i].get().alle_backups().size();
        // The first card replaces the starting values instead of being compared with them.
        // Otherwise the 1 would stay as the minimum, and cards with two and three copies would
        // read "1–3×".
        min = i == 0 ? n : std::min(min, n);
        max = i == 0 ? n : std::max(max, n);
    }
    return min == max ? fmt::format("{}×", min) : fmt::format("{}–{}×", min, max);
}

// The production's folder a card folder lies in: the card folder with its
// path below that folder (`folder`) taken off the end. A card folder that
// does not end in that path is named whole, never guessed at.
std::string produktionsordner(const std::string& kartenordner, const std::string& folder) {
    // Splits a path into its components so that whole folder names are compared, not characters. A
    // trailing slash yields an empty last component and "." adds no level, so both are dropped.
    auto teile = [](const fs::path& p) {
        std::vector<fs::path> t;
        for (const auto& k : p)
            if (!k.empty() && k != ".") t.push_back(k);
        return t;
    };
    const auto k = teile(kartenordner);
    const auto f = teile(folder);
    // The size test comes before std::equal because that call reads as many components from k as f
    // has. It also keeps at least one component for the result.
    if (f.empty() || f.size() >= k.size() || !std::equal(f.rbegin(), f.rend(), k.rbegin())) return kartenordner;
    fs::path p;
    // For "/media/A/Film/Tag1/K01" with the folder "Tag1/K01", k has six components, the root "/"
    // being the first, and f has two. The first four are joined again to "/media/A/Film".
    for (std::size_t i = 0; i + f.size() < k.size(); ++i) p /= k[i];
    return p.string();
}

// A sound file has no picture: it is shown by a waveform, and any other
// clip without a thumbnail by nothing at all rather than a black frame that
// reads as a black shot.
std::string vorschaubild(const fs::path& vorschau, const log::Entry& e, const clips::Clip& c) {
    const std::string ohne =
        clips::ist_ton(c)
            ? "<div class=ton role=img aria-label=\"Sound\"><svg width=56 height=32 viewBox=\"0 0 56 32\">"
              "<path d=\"M6 16v0M12 12v8M18 6v20M24 10v12M30 3v26M36 9v14M42 12v8M48 15v2\" stroke=\"#1A8F4C\" "
              "stroke-width=3 stroke-linecap=round fill=none /></svg></div>"
            : "";
    // Both names come from the card log: neither may lead out of the
    // thumbnail folder.
    if (!c.vorschau || !blosser_name(*c.vorschau) || !blosser_name(e.fingerprint)) return ohne;
    auto bytes = platform::begrenzt_lesen(vorschau / e.fingerprint / *c.vorschau, logo_max);
    if (!bytes) return ohne;
    return fmt::format("<img src=\"data:image/jpeg;base64,{}\" alt=\"\">", platform::base64(*bytes));
}

// "2 ch", "48 kHz", "24-bit", "25 fps": a number and its unit are one word
// that a narrow clip box never breaks apart. `html` is escaped text.
std::string einheiten_binden(std::string_view html) {
    // No unit here is the beginning of another, so at most one can match and the order of the list
    // does not matter.
    static constexpr std::string_view einheiten[] = {" kHz", " ch", " fps", " frames", "-bit"};
    auto ziffer = [](char c) { return c >= '0' && c <= '9'; };
    std::string out;
    std::size_t i = 0;
    while (i < html.size()) {
        // A number starts only at a digit that follows neither a digit nor a point. In "1.2.33
        // fps" the number read is "1.2"; the "33" comes after a point and is copied digit by
        // digit, so the tail of a version-like text is never bound to a unit.
        if (!ziffer(html[i]) || (i > 0 && (ziffer(html[i - 1]) || html[i - 1] == '.'))) {
            out += html[i++];
            continue;
        }
        std::size_t ende = i;
        while (ende < html.size() && ziffer(html[ende])) ++ende;
        // The point belongs to the number only when a digit follows: "23.976" is read whole, while
        // in "25." the point stays outside.
        if (ende + 1 < html.size() && html[ende] == '.' && ziffer(html[ende + 1])) {
            ++ende;
            while (ende < html.size() && ziffer(html[ende])) ++ende;
        }
        std::string_view einheit;
        const auto rest = html.substr(ende);
        // A unit counts only when no letter comes after it: "2 ch" is bound, "2 channels" is not.
        // For "48 kHz", ende is 2, the rest starts with " kHz" and ends there, and the whole text
        // lands in one span.
        for (auto e : einheiten)
            if (rest.starts_with(e) &&
                (rest.size() == e.size() || !std::isalpha(static_cast<unsigned char>(rest[e.size()]))))
                einheit = e;
        if (einheit.empty()) {
            out.append(html.substr(i, ende - i));
        } else {
            out += "<span class=u>";
            out.append(html.substr(i, ende + einheit.size() - i));
            out += "</span>";
            ende += einheit.size();
        }
        // ende lies at least one digit past i, and past the unit if one was found, so the loop
        // moves forward and copies nothing twice.
        i = ende;
    }
    return out;
}

std::string clip_block(const fs::path& vorschau, const log::Entry& e, const clips::Clip& c) {
    const auto schraeg = c.name.rfind('/');
    const std::string_view name =
        schraeg == std::string::npos ? std::string_view(c.name) : std::string_view(c.name).substr(schraeg + 1);
    std::vector<std::string> teile;
    // A width of 0 leaves the resolution out. Codec and timecode are added even when empty,
    // because the loop below skips empty parts and so never leaves two separators side by side.
    if (c.breite != 0) teile.push_back(fmt::format("{}×{}", c.breite, c.hoehe));
    if (c.fps > 0) teile.push_back(fmt::format("{} fps", c.fps));
    teile.push_back(c.codec);
    teile.push_back(c.timecode);
    if (!c.sync.empty()) teile.push_back("♪ synced with " + c.sync);
    std::string details;
    for (const auto& t : teile) {
        if (t.empty()) continue;
        if (!details.empty()) details += " · ";
        // Each part is escaped here, before einheiten_binden adds its spans at the end; escaping
        // after that would print the span tags as text.
        details += esc(t);
    }
    return fmt::format("<div class=clip>{}<div><b>{}</b><span class=d>{}</span><span>{}</span></div></div>",
                       vorschaubild(vorschau, e, c), esc(name),
                       c.dauer > 0 ? clips::dauer_text(c.dauer) : std::string("–"), einheiten_binden(details));
}

}  // namespace

// Copies what the report needs, so that the slow work of reading pictures and building the page
// holds no lock.
Auszug auszug(App& app) {
    Auszug a;
    {
        // The braces release the settings before the other two are touched, so this function never
        // holds two of these locks at once. Keep it that way, or the order of locking starts to
        // matter.
        auto cfg = app.config.lock();
        a.production = cfg->production;
        a.benennung = cfg->benennung;
        a.logo = cfg->bericht_logo;
        a.notiz = cfg->bericht_notiz;
    }
    // Copied before the log is read. A card whose clips arrive in between is then listed with
    // them, since the "still being read" note also requires an empty clip list. Read in the other
    // order, such a card could turn up in neither place.
    a.clips_offen = app.clips_offen.kopie();
    a.entries = app.log.lock()->for_production(a.production);
    return a;
}

// The format is a strftime-like pattern without braces: "%H:%M" becomes "{:%H:%M}". It is only put
// together at run time, so the compiler does not check it and fmt throws on a pattern it does not
// know.
std::string jetzt_lokal(std::string_view format) {
    std::time_t t = std::time(nullptr);
    std::tm lokal{};
    ::localtime_r(&t, &lokal);
    return fmt::format(fmt::runtime("{:" + std::string(format) + "}"), lokal);
}

// Changes the heading only; the cells under it hold operator_ in both cases.
std::string erste_spalte(config::Benennung benennung) {
    return benennung == config::Benennung::Camera ? "Camera" : "Operator";
}

// Replaces in a single pass, so the ampersands it writes are not escaped again: "a<b" becomes
// "a&lt;b". Quotes are left as they are, which suits text between tags but not an attribute value.
// UTF-8 passes unchanged, since its multi-byte sequences contain none of the three characters.
std::string esc(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

// The result refers to the elements of `entries` and copies none, so the vector must outlive it
// and must not change meanwhile. Entries with the same operator and card number keep their order
// from the log.
std::vector<std::reference_wrapper<const log::Entry>> sorted(const std::vector<log::Entry>& entries) {
    std::vector<std::reference_wrapper<const log::Entry>> r(entries.begin(), entries.end());
    // std::string compares as unsigned bytes: capitals before small
    // letters, a prefix before what extends it.
    std::stable_sort(r.begin(), r.end(), [](const log::Entry& a, const log::Entry& b) {
        if (a.operator_ != b.operator_) return a.operator_ < b.operator_;
        return a.card_no < b.card_no;
    });
    return r;
}

// Builds the page in two stages: first the totals and the HTML pieces from the sorted cards, then
// the document from top to bottom. `vorschau` is the folder with the thumbnails, `erste` the
// heading of the first column.
std::string report_html_mit(const std::vector<log::Entry>& entries, std::string_view production,
                            const fs::path& vorschau, std::string_view erste, const std::optional<fs::path>& logo,
                            std::string_view notiz, const std::set<std::string>& clips_offen) {
    const auto karten = sorted(entries);

    std::size_t gesichert = 0;
    std::uint64_t daten = 0;
    double footage = -0.0;
    std::vector<std::pair<std::string, double>> je_operator;
    for (const log::Entry& e : karten) {
        // Card count and data volume take in verified cards only, while footage and the sums per
        // operator below take in every card that has clips, whatever its status.
        if (e.status.art == log::Status::Verifiziert) {
            ++gesichert;
            daten += e.bytes;
        }
        if (e.clips.empty()) continue;
        const double s = summe_dauer(e);
        // Added clip by clip and not as the card's sum s, because floating-point addition can
        // round differently when the terms are grouped.
        for (const auto& c : e.clips) footage += c.dauer;
        // New names go to the end, so the list keeps the order of the cards, which are sorted by
        // operator.
        auto it = std::find_if(je_operator.begin(), je_operator.end(),
                               [&](const auto& p) { return p.first == e.operator_; });
        if (it == je_operator.end()) je_operator.emplace_back(e.operator_, s);
        else it->second += s;
    }

    std::string ops;
    for (const auto& [op, s] : je_operator)
        ops += fmt::format("<span><b>{}</b> {}</span>", esc(op), clips::dauer_text(s));
    if (!ops.empty()) ops = fmt::format("<p class=ops>{}</p>", ops);
    const std::string footage_block =
        footage > 0 ? fmt::format("<div><b>{}</b>footage</div>", clips::dauer_text(footage)) : std::string();

    // The drives as the production's folder on each, every one once, in
    // card order: cards saved to another drive name it on a line of its own.
    std::vector<std::string> haupt_ordner, backup_ordner;
    // Adds a card's production folder unless it is already listed, so ten cards in one production
    // on one drive give a single line. An empty path, a copy that has no place, adds nothing.
    auto dazu = [](std::vector<std::string>& liste, const std::string& karte, const std::string& folder) {
        if (karte.empty()) return;
        std::string o = produktionsordner(karte, folder);
        if (std::find(liste.begin(), liste.end(), o) == liste.end()) liste.push_back(std::move(o));
    };
    for (const log::Entry& e : karten) {
        dazu(haupt_ordner, e.dest_a, e.folder);
        for (const auto& b : e.alle_backups()) dazu(backup_ordner, b, e.folder);
    }
    auto zeilen_von = [](const std::vector<std::string>& liste) {
        std::string t;
        for (std::size_t i = 0; i < liste.size(); ++i) t += (i ? "<br>" : "") + esc(liste[i]);
        return t;
    };
    const std::string haupt = zeilen_von(haupt_ordner);
    const std::string backup = backup_ordner.empty() ? std::string("no backup") : zeilen_von(backup_ordner);

    std::string zeilen;
    for (const log::Entry& e : karten) {
        // The order of these nine cells must match the header row further down, and also the style
        // rules that pick columns by number: the 4th is the folder, which may break anywhere, and
        // the 8th the time, which stays on one line.
        zeilen += fmt::format(
            "<tr><td>{}</td><td class=n>{}</td><td>{}</td><td>{}</td><td class=n>{}</td><td class=n>{}</td>"
            "<td class=n>{}</td><td>{}</td><td class={}>{}</td></tr>",
            esc(e.operator_), nummer(e), esc(e.device), esc(e.folder), zahl(e.files), offload::human(e.bytes),
            laufzeit(e), esc(e.finished),
            // Saved, but read back through the system cache: not proven, not failed.
            e.bewiesen() ? "ok" : e.status.art == log::Status::Verifiziert ? "warn" : "err",
            esc(e.status_text()));
    }

    std::string abschnitte;
    for (const log::Entry& e : karten) {
        // A card number of 0 means there is none to show, so the title is the operator alone; 7 is
        // shown as "Card 07".
        const std::string titel =
            e.card_no != 0 ? fmt::format("{} · Card {:02}", esc(e.operator_), e.card_no) : esc(e.operator_);
        // Saved, and its clips not yet read: said, not left out.
        if (e.clips.empty() && !e.lauf.empty() && clips_offen.contains(e.lauf) &&
            (e.status.art == log::Status::Verifiziert || e.status.art == log::Status::Kopiert)) {
            abschnitte += fmt::format(
                "<section class=card><h3>{} <span>clips still being read · {}</span></h3><p class=offen>The clips "
                "of this card were still being read when this report was made – make the report again to list "
                "them.</p></section>",
                titel, esc(e.device));
            continue;
        }
        // Without clips, and not waiting for any, a card has its row in the table but no section
        // here.
        if (e.clips.empty()) continue;
        abschnitte += fmt::format("<section class=card><h3>{} <span>{} · {} · {}</span></h3><div class=clips>", titel,
                                  anzahl(e.clips.size(), "clip", "clips"), laufzeit(e), esc(e.device));
        for (const auto& c : e.clips) abschnitte += clip_block(vorschau, e, c);
        abschnitte += "</div></section>";
    }
    if (!abschnitte.empty()) abschnitte = "<h2>Clips</h2>" + abschnitte;

    std::string wortmarke(ui::wortmarke_svg);
    // Only the first "<svg " is replaced, so that the .logo rule gives the mark its size. The
    // space at the end keeps the class apart from the attributes that follow.
    if (auto p = wortmarke.find("<svg "); p != std::string::npos) wortmarke.replace(p, 5, "<svg class=logo ");

    std::string stil;
    // The rules go in as arguments, never as the format string, where fmt would read their braces
    // as placeholders.
    for (auto r : stilregeln) stil += fmt::format("  {}\n", r);

    const std::string prod = esc(production);
    std::string doc;
    doc += "<!doctype html><html lang=en><head><meta charset=utf-8>\n";
    doc += fmt::format("<title>Card log – {}</title>\n", prod);
    doc += "<style>\n" + stil + "</style></head><body>\n";
    doc += "<div class=hint>Save as PDF: <b>Ctrl+P</b> → printer “Save as PDF” or “Save to PDF” → “Save”.</div>\n";
    doc += fmt::format("<header>{}<div><h1>Card log · {}</h1>\n", wortmarke, prod);
    doc += fmt::format("<div class=sub>Created {} with zib</div></div>{}</header>\n", jetzt_lokal("%Y-%m-%d, %H:%M"),
                       kundenlogo(logo));
    doc += "<div class=facts>\n";
    doc += fmt::format("  <div><b>{} / {}</b>{} saved</div>\n", zahl(gesichert), zahl(karten.size()),
                       mehrzahl(karten.size(), "card", "cards"));
    doc += fmt::format("  <div><b>{}</b>data</div>\n", offload::human(daten));
    // One verified card without proof is enough to change the wording for the whole report,
    // because the line speaks for all cards together.
    const bool ungeprueft = std::any_of(karten.begin(), karten.end(), [](const log::Entry& e) {
        return e.status.art == log::Status::Verifiziert && !e.bewiesen();
    });
    doc += fmt::format("  <div><b>{}</b>{} ({})</div>\n", kopien_text(karten),
                       ungeprueft ? "copied – not every copy read back from its disk" : "verified",
                       pruefsummen_text(karten));
    doc += "  " + footage_block + "\n";
    doc += "</div>\n";
    doc += ops + "\n";
    doc += notizblock(notiz) + "\n";
    // Both lists are already escaped and joined with <br>; running them through esc again would
    // show the tags.
    doc += fmt::format("<p><b>Main drive:</b> {}<br><b>Backup:</b> {}</p>\n", haupt, backup);
    doc += fmt::format("<table><thead><tr><th>{}</th><th class=n>Card</th><th>Device</th><th>Folder</th>\n",
                       esc(erste));
    doc += "<th class=n>Files</th><th class=n>Size</th><th class=n>Runtime</th><th>Saved</th><th>Status</th></tr>"
           "</thead>\n";
    doc += fmt::format("<tbody>{}</tbody></table>\n", zeilen);
    doc += abschnitte + "\n";
    doc += "<footer>Every file was copied to all selected drives, then read back from each drive and compared with "
           "the card by checksum.</footer>\n";
    doc += "</body></html>";
    return doc;
}

}  // namespace zib::export_

namespace zib {

// The page for the current production as a string, without writing anything. An empty logo setting
// becomes no logo instead of an empty path.
std::string bericht(App& app) {
    auto a = export_::auszug(app);
    std::optional<std::filesystem::path> logo;
    if (!a.logo.empty()) logo = a.logo;
    return export_::report_html_mit(a.entries, a.production, app.datenordner / "Vorschau",
                                    export_::erste_spalte(a.benennung), logo, a.notiz, a.clips_offen);
}

// Has three outcomes: an error text when the file could not be written, an empty optional when it
// was written and opened, and a NichtGeoeffnet with the path when it was written but no program
// took it. The file name is fixed, so each report takes the place of the one before.
std::expected<std::optional<NichtGeoeffnet>, std::string> open_report(App& app) {
    const std::string name = "Card log.html";
    const std::filesystem::path pfad = app.datenordner / name;
    if (auto r = platform::sicher_schreiben(app.datenordner, name, bericht(app)); !r)
        return std::unexpected(platform::path_error(pfad, r.error().err));
    auto r = platform::pfad_oeffnen(pfad);
    if (r) return std::nullopt;
    // The desktop's own reason ("Unable to find terminal required for
    // application", ...) tells a person nothing; it is kept for whoever
    // reads zib's output.
    std::fprintf(stderr, "zib: the card log could not be opened: %s\n", r.error().c_str());
    // Returned as a value, not as an error: the report exists, and the caller can tell the user
    // where it lies.
    return NichtGeoeffnet{pfad, fmt::format("No program is set up to open web pages – the card log is at {}",
                                            platform::display(pfad))};
}

}  // namespace zib
