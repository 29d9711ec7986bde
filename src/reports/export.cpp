/*
 * Turns the card log of the open production into CSV text or a two-sheet workbook. exportieren
 * takes one copy of the state through auszug and works on that copy alone. Both formats get their
 * card order from sorted and their twelve texts per card from row, so the CSV and the first sheet
 * agree. CSV is built whole in memory before it is written; the workbook is filled, closed and
 * only then moved to its target. Inside the sheet functions a failed step throws, and xlsx turns
 * that into the error text it returns.
 */
#include "reports/export.h"

#include <cctype>
#include <cerrno>
#include <memory>

#include <fmt/format.h>
#include <xlsxwriter.h>

#include "offload/offload.h"
#include "platform/datei.h"
#include "platform/errors.h"
#include "platform/sicher.h"
#include "reports/bericht.h"

namespace zib::export_ {

namespace fs = std::filesystem;

namespace {

// The order here must match the fields of row, as the two are paired by index alone. A title left
// out would still compile and leave the last column with an empty one.
std::array<std::string, 12> titel(std::string_view erste) {
    return {std::string(erste), "Card", "Device", "Folder", "Files", "Size", "Runtime", "Main drive", "Backup",
            "Start", "End", "Status"};
}

// A quote inside a quoted field is doubled, so 5" disk becomes "5"" disk". Text without any of the
// four characters is returned unchanged.
std::string csv_feld(std::string_view t) {
    if (t.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(t);
    std::string out = "\"";
    for (char c : t) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

// The comma goes before each field except the first, so twelve fields give eleven commas and no
// empty thirteenth column.
void csv_satz(std::string& out, const std::array<std::string, 12>& felder) {
    for (std::size_t i = 0; i < felder.size(); ++i) {
        if (i) out += ',';
        out += csv_feld(felder[i]);
    }
    out += '\n';
}

// A text as a cell of the workbook. Spreadsheet programs read "_x0041_" in
// a cell as the character it encodes; the writer encodes control characters
// that way but leaves such text as it is, so a folder named with it would
// read back as another name. Its underscore is written encoded itself.
std::string zelltext(std::string_view t) {
    // isxdigit is undefined for negative values, which the bytes of UTF-8 letters can be as plain
    // char; hence the cast.
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    std::string out;
    out.reserve(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        // The pattern is seven characters long, so i + 6 must still be inside the text. "_x0041_"
        // becomes "_x005F_x0041_", which reads back as the original. Only the underscore is
        // consumed: in "_x0041_x0042_" the middle one is looked at again and is encoded too.
        if (t[i] == '_' && i + 6 < t.size() && t[i + 1] == 'x' && hex(t[i + 2]) && hex(t[i + 3]) && hex(t[i + 4]) &&
            hex(t[i + 5]) && t[i + 6] == '_')
            out += "_x005F_";
        else
            out += t[i];
    }
    return out;
}

// Sheet texts go through here rather than straight to the library, so that zelltext is applied to
// them. The result is an error code to be passed to pruefen.
lxw_error text_schreiben(lxw_worksheet* ws, lxw_row_t r, lxw_col_t c, std::string_view t, lxw_format* f) {
    return worksheet_write_string(ws, r, c, zelltext(t).c_str(), f);
}

// A bare file name such as "log.csv" has an empty parent path; "." stands for the working folder
// then.
fs::path ordner_von(const fs::path& ziel) { return ziel.has_parent_path() ? ziel.parent_path() : fs::path("."); }

// Owns the workbook while it is being filled and closes it on an early return or exception. xlsx
// closes it itself on the normal way and sets wb to null, which keeps it from being closed twice.
// A copy would close the same handle again, so keep it a single local.
struct Workbook {
    lxw_workbook* wb = nullptr;
    ~Workbook() {
        // Closing is the only way to free it; what it writes then is a file
        // that is thrown away.
        if (wb) workbook_close(wb);
    }
};

// The first failing step of the workbook ends the export with its words.
struct Fehlschlag {
    lxw_error nummer;
};
// Call it only from within the try block of xlsx: that is where Fehlschlag is caught.
void pruefen(lxw_error e) {
    if (e != LXW_NO_ERROR) throw Fehlschlag{e};
}

// Rows count from zero: title in 0, creation time in 1, 2 left blank, column titles in 3, cards
// from 4 on.
void karten_blatt(lxw_worksheet* ws, const std::vector<std::reference_wrapper<const log::Entry>>& karten,
                  std::string_view production, std::string_view erste, lxw_format* f_titel, lxw_format* f_kopf,
                  lxw_format* f_ok, lxw_format* f_err, lxw_format* f_num) {
    pruefen(text_schreiben(ws, 0, 0, fmt::format("zib · Card log · {}", production), f_titel));
    pruefen(text_schreiben(ws, 1, 0, "Created " + jetzt_lokal("%Y-%m-%d %H:%M"), nullptr));
    const auto kopf = titel(erste);
    for (lxw_col_t c = 0; c < kopf.size(); ++c) pruefen(text_schreiben(ws, 3, c, kopf[c], f_kopf));
    lxw_row_t r = 4;
    for (const log::Entry& e : karten) {
        const auto texte = row(e);
        for (lxw_col_t c = 0; c < texte.size(); ++c) {
            // Columns 1, 4 and 11 are the card number, the file count and the status in row's
            // order, so a change there must be repeated here. Card number and files are written as
            // real numbers that a spreadsheet can sort and add up. Number 0 means no number and
            // falls through to the last branch, with an empty text.
            if (c == 1 && e.card_no != 0)
                pruefen(worksheet_write_number(ws, r, c, static_cast<double>(e.card_no), f_num));
            else if (c == 4) pruefen(worksheet_write_number(ws, r, c, static_cast<double>(e.files), f_num));
            else if (c == 11)
                pruefen(text_schreiben(ws, r, c, texte[c], e.bewiesen() ? f_ok : f_err));
            else pruefen(text_schreiben(ws, r, c, texte[c], nullptr));
        }
        ++r;
    }
    // Keeps rows 0 to 3 in view, down to the column titles, while the cards scroll.
    worksheet_freeze_panes(ws, 4, 0);
    const double breiten[] = {18, 7, 30, 22, 9, 11, 10, 34, 34, 18, 18, 26};
    for (lxw_col_t c = 0; c < std::size(breiten); ++c) pruefen(worksheet_set_column(ws, c, c, breiten[c], nullptr));
}

// One line per clip, with operator and card repeated on each so that the sheet can be filtered. A
// card without clips does not appear here.
void clip_blatt(lxw_worksheet* ws, const std::vector<std::reference_wrapper<const log::Entry>>& karten,
                std::string_view erste, lxw_format* f_kopf, lxw_format* f_num) {
    const std::string kopf[] = {std::string(erste), "Card", "Clip", "Duration", "Resolution", "fps", "Codec",
                                "Timecode", "Synced with"};
    for (lxw_col_t c = 0; c < std::size(kopf); ++c) pruefen(text_schreiben(ws, 0, c, kopf[c], f_kopf));
    lxw_row_t r = 1;
    for (const log::Entry& e : karten) {
        for (const auto& clip : e.clips) {
            pruefen(text_schreiben(ws, r, 0, e.operator_, nullptr));
            if (e.card_no != 0) pruefen(worksheet_write_number(ws, r, 1, static_cast<double>(e.card_no), f_num));
            else pruefen(text_schreiben(ws, r, 1, "", nullptr));
            pruefen(text_schreiben(ws, r, 2, clip.name, nullptr));
            // The duration is text, which spreadsheets align left by default; f_num only moves it
            // to the right.
            pruefen(text_schreiben(ws, r, 3, clips::dauer_text(clip.dauer), f_num));
            pruefen(text_schreiben(ws, r, 4, aufloesung(clip), nullptr));
            // An unknown rate leaves the cell empty instead of showing 0.
            if (clip.fps > 0) pruefen(worksheet_write_number(ws, r, 5, clip.fps, f_num));
            pruefen(text_schreiben(ws, r, 6, clip.codec, nullptr));
            pruefen(text_schreiben(ws, r, 7, clip.timecode, nullptr));
            pruefen(text_schreiben(ws, r, 8, clip.sync, nullptr));
            ++r;
        }
    }
    worksheet_freeze_panes(ws, 1, 0);
    const double breiten[] = {18, 7, 40, 10, 12, 8, 16, 14, 28};
    for (lxw_col_t c = 0; c < std::size(breiten); ++c) pruefen(worksheet_set_column(ws, c, c, breiten[c], nullptr));
}

}  // namespace

std::array<std::string, 12> row(const log::Entry& e) {
    std::string laufzeit;
    if (!e.clips.empty()) {
        // Adding to -0.0 returns the other number exactly, even a negative zero, so the start
        // value never alters the sum. A card without clips skips this and has an empty runtime,
        // not a zero one.
        double s = -0.0;
        for (const auto& c : e.clips) s += c.dauer;
        laufzeit = clips::dauer_text(s);
    }
    std::string backups;
    for (const auto& b : e.alle_backups()) {
        if (!backups.empty()) backups += " | ";
        backups += b;
    }
    return {e.operator_,       nummer(e),               e.device,  e.folder,   std::to_string(e.files),
            offload::human(e.bytes), laufzeit,            e.dest_a,  backups,    e.started,
            e.finished,        e.status_text()};
}

std::string nummer(const log::Entry& e) { return e.card_no != 0 ? std::to_string(e.card_no) : std::string(); }

std::string aufloesung(const clips::Clip& clip) {
    return clip.breite != 0 ? fmt::format("{}×{}", clip.breite, clip.hoehe) : std::string();
}

// The parameter is a plain int, so export.h does without the library's header; the cast restores
// the enum.
std::string excel(int fehler) {
    const char* t = lxw_strerror(static_cast<lxw_error>(fehler));
    return t ? t : fmt::format("The spreadsheet could not be written (error {})", fehler);
}

std::string csv(const std::vector<log::Entry>& entries, std::string_view erste) {
    // The byte-order mark tells Excel that the text is UTF-8; without it, accented letters may
    // come out wrong. An empty card log still yields the mark and the title record.
    std::string out = "\xEF\xBB\xBF";
    csv_satz(out, titel(erste));
    for (const log::Entry& e : sorted(entries)) csv_satz(out, row(e));
    return out;
}

std::expected<void, std::string> xlsx(const std::vector<log::Entry>& entries, std::string_view production,
                                      std::string_view erste, const fs::path& ziel) {
    // Declared outside the block of the workbook, so on an early return the workbook is closed,
    // and writes its file, before tmp is destroyed.
    auto tmp = platform::Zwischendatei::anlegen(ordner_von(ziel));
    if (!tmp) return std::unexpected(platform::path_error(ziel, tmp.error().err));
    // Holds references into entries, not copies, so entries must stay unchanged until both sheets
    // are filled.
    const auto karten = sorted(entries);
    {
        Workbook w;
        // The library keeps the cells in memory and writes the file in workbook_close, so drive
        // errors show up there and not here.
        w.wb = workbook_new(tmp->pfad().c_str());
        if (!w.wb) return std::unexpected(excel(LXW_ERROR_MEMORY_MALLOC_FAILED));
        try {
            lxw_format* f_titel = workbook_add_format(w.wb);
            format_set_bold(f_titel);
            format_set_font_size(f_titel, 16);
            lxw_format* f_kopf = workbook_add_format(w.wb);
            format_set_bold(f_kopf);
            format_set_font_color(f_kopf, 0x0B0F0D);
            format_set_pattern(f_kopf, LXW_PATTERN_SOLID);
            format_set_bg_color(f_kopf, 0x39FF88);
            lxw_format* f_ok = workbook_add_format(w.wb);
            format_set_bold(f_ok);
            format_set_font_color(f_ok, 0x1A8F4C);
            lxw_format* f_err = workbook_add_format(w.wb);
            format_set_bold(f_err);
            format_set_font_color(f_err, 0xC0392B);
            lxw_format* f_num = workbook_add_format(w.wb);
            format_set_align(f_num, LXW_ALIGN_RIGHT);

            lxw_worksheet* karten_ws = workbook_add_worksheet(w.wb, "Card log");
            if (!karten_ws) throw Fehlschlag{LXW_ERROR_MEMORY_MALLOC_FAILED};
            karten_blatt(karten_ws, karten, production, erste, f_titel, f_kopf, f_ok, f_err, f_num);
            lxw_worksheet* clip_ws = workbook_add_worksheet(w.wb, "Clips");
            if (!clip_ws) throw Fehlschlag{LXW_ERROR_MEMORY_MALLOC_FAILED};
            clip_blatt(clip_ws, karten, erste, f_kopf, f_num);
        } catch (const Fehlschlag& f) {
            return std::unexpected(excel(f.nummer));
        }
        // errno is cleared first, so that a value left by an earlier call is not taken for the
        // reason, and saved straight after, before another call can change it. workbook_close
        // frees the workbook even when it fails, so wb becomes null in either case.
        errno = 0;
        lxw_error e = workbook_close(w.wb);
        const int err = errno;
        w.wb = nullptr;
        if (e != LXW_NO_ERROR) {
            // The writer only says that its zip or file step failed; the
            // system's reason (a full drive, a file that may not be
            // written) is what the user can act on.
            const bool datei = e == LXW_ERROR_CREATING_XLSX_FILE || e == LXW_ERROR_CREATING_TMPFILE ||
                               e == LXW_ERROR_ZIP_FILE_OPERATION || e == LXW_ERROR_ZIP_FILE_ADD ||
                               e == LXW_ERROR_ZIP_CLOSE;
            // With errno still 0 there is no system reason to tell, and the library's own words
            // are used.
            if (datei && err != 0) return std::unexpected(platform::path_error(ziel, err));
            return std::unexpected(excel(e));
        }
    }
    // Runs only after the block has closed the workbook: before that the temporary file is not
    // complete.
    if (auto r = tmp->einsetzen(ziel); !r) return std::unexpected(platform::path_error(ziel, r.error().err));
    return {};
}

std::expected<void, std::string> exportieren(App& app, std::string_view kind, const fs::path& ziel) {
    // Checked before the state is copied, so an unknown kind costs nothing and touches no file.
    if (kind != "csv" && kind != "xlsx") return std::unexpected(std::string("Unknown format"));
    const auto a = auszug(app);
    const std::string erste = erste_spalte(a.benennung);
    if (kind == "xlsx") return xlsx(a.entries, a.production, erste, ziel);
    const fs::path name = ziel.filename();
    if (auto r = platform::sicher_schreiben(ordner_von(ziel), name.native(), csv(a.entries, erste)); !r)
        return std::unexpected(platform::path_error(ziel, r.error().err));
    return {};
}

}  // namespace zib::export_
