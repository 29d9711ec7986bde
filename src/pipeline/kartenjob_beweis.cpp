#include "pipeline/kartenjob.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <system_error>
#include <tuple>

#include <fmt/format.h>

#include "offload/mhl.h"
#include "pipeline/zertifikat.h"
#include "platform/errors.h"
#include "platform/sicher.h"
#include "state/ausfall.h"
#include "state/worte.h"

namespace zib {
namespace kartenjob {

namespace fs = std::filesystem;

namespace {

// A resumed card folder may hold hash lists of the run that was cut off;
// they were never finished into the chain, so they go before new ones are
// written, and no generation is left that the chain does not list.
void reste_entfernen(const fs::path& kartenordner, const fs::path& source, bool quelle_hat_mhl) {
    // The drafts of hash lists a killed run was writing.
    platform::reste_wegraeumen(kartenordner / "ascmhl");
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(kartenordner / "ascmhl", ec)) {
        std::string n = e.path().filename().native();
        bool ist_generation = n.ends_with(".mhl");
        bool ist_kette = n == "ascmhl_chain.xml";
        if (!ist_generation && !ist_kette) continue;
        if (quelle_hat_mhl && platform::existiert(source / "ascmhl" / n)) continue;
        if (quelle_hat_mhl && ist_kette) continue;  // replaced from the source
        std::error_code ec2;
        fs::remove(e.path(), ec2);
    }
}

}  // namespace

// Every file goes into the nearest history whose folder holds it: the card
// folder's own (`oben`), or one further down that the source brought along.
// Names the format cannot carry go into none.
struct Verteilung {
    static constexpr std::size_t oben = static_cast<std::size_t>(-1);
    std::map<std::size_t, std::vector<mhl::Eintrag>> je;
    std::vector<std::string> ohne;
};

namespace {

Verteilung verteilen(const mhl::Baum& baum, const offload::Stats& stats) {
    const auto& zweige = baum.zweige();
    Verteilung v;
    v.je[Verteilung::oben];
    for (const auto& e : stats.entries) {
        if (e.path.find("/ascmhl/") != std::string::npos) continue;
        if (!mhl::traegt(e.path)) {
            v.ohne.push_back(mhl::lesbar(e.path));
            continue;
        }
        auto h = baum.heimat(e.path);
        if (!h || zweige[*h].wurzel.empty()) {
            v.je[Verteilung::oben].push_back(e);
            continue;
        }
        mhl::Eintrag k = e;
        k.path = std::string(baum.unter(*h, e.path));
        v.je[*h].push_back(std::move(k));
    }
    for (std::size_t z = 0; z < zweige.size(); ++z)
        if (!zweige[z].wurzel.empty()) v.je[z];
    return v;
}

}  // namespace

// The card proven: verified in its log entry, which knows which copies were
// not read back from their disks, with its proof on every drive it was
// copied to, and which drives lack it.
void Job::beweisen(const offload::Stats& stats) {
    entry_.status = {log::Status::Verifiziert, ""};
    // Saved, so never copied again; but whatever shows the entry later must
    // know which copies were not read back from their disks.
    entry_.ueber_cache.clear();
    for (const auto& u : stats.ueber_cache) entry_.ueber_cache.push_back({platform::display(u.ziel), u.grund});
    // A save brought to a drive is the same save: it holds what it held,
    // whatever this run had to copy or read.
    const bool gleiche_sicherung = !nachholen_.empty() && resume_->files > 0;
    entry_.files = gleiche_sicherung ? resume_->files : stats.files;
    entry_.bytes = gleiche_sicherung ? resume_->bytes : stats.bytes;
    hashlisten(stats);
    beweis_vermerken();
    erneuert_sagen();
}

// The card's proof on each drive it was copied to now: its ASC MHL
// generations, its certificate and checksum lists; and what the card should
// know besides.
void Job::hashlisten(const offload::Stats& stats) {
    const std::string host = geraetename();
    const auto datum = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    const Verteilung v = verteilen(quellbaum_, stats);
    for (const auto& k : ziele()) beweis_schreiben(k, v, host, datum, stats);
    hinweise_sammeln(stats, v.ohne);
}

// A drive that got the card's history but not the rest of its proof keeps
// that history, with what was added to it since (a drive check's entries):
// the copy read back now is a generation more.
std::optional<mhl::Baum> Job::behaltene_historie(const fs::path& k) const {
    const auto& zweige = quellbaum_.zweige();
    if (nachholen_.empty() || !mhl::kette_ganz(k) ||
        !std::all_of(zweige.begin(), zweige.end(),
                     [&](const auto& z) { return z.wurzel.empty() || mhl::kette_ganz(k / z.wurzel); }))
        return std::nullopt;
    if (auto b = mhl::baum_lesen(k)) return std::move(*b);
    return std::nullopt;
}

// The action word of a history's entries: "verified" only for what this
// history named and the source check compared, or, where the drive kept its
// history, where that history recorded the same hash for the file.
mhl::Aktion Job::aktion(std::optional<std::size_t> z, const std::optional<mhl::Baum>& bleibt) const {
    const auto& zweige = quellbaum_.zweige();
    if (!bleibt)
        return [this, &zweige, z](const mhl::Eintrag& e) {
            bool v = vergleichen_ && z && zweige[*z].historie.finden(e.path).has_value();
            return std::string(v ? "verified" : "original");
        };
    const auto eigener = bleibt->finden(z ? zweige[*z].wurzel : std::string());
    return [&baum = *bleibt, eigener](const mhl::Eintrag& e) {
        const auto i = eigener ? baum.zweige()[*eigener].historie.finden(e.path) : std::nullopt;
        return std::string(i && passt(baum.zweige()[*eigener].historie, *i, e) ? "verified" : "original");
    };
}

// The folders the histories list, empty ones too: an ASC MHL tool looks for
// them. What failed, or nothing.
std::optional<std::string> Job::listen_ordner_anlegen(const fs::path& k) const {
    const auto& zweige = quellbaum_.zweige();
    for (std::size_t z = 0; z < zweige.size(); ++z) {
        for (const auto& o : zweige[z].historie.ordner()) {
            const std::string pfad = quellbaum_.voll(z, o);
            if (!quelle::pfad_zulaessig(pfad) || !ist_eigener_ordner(source_ / pfad)) continue;
            if (auto f = ordner_auf_laufwerk(k, k / pfad)) return platform::path_error(k / pfad, f->err);
        }
    }
    return std::nullopt;
}

// Folders of the proof only on the card folder's own drive, never where it
// was mounted once it went: what failed, or nothing.
std::optional<platform::Fehler> Job::ordner_auf_laufwerk(const fs::path& k, const fs::path& pfad) const {
    const auto g = grund(k);
    if (!g) return platform::Fehler::von(ENODEV, pfad);
    if (auto r = platform::ordner_auf(*g, pfad); !r) return r.error();
    return std::nullopt;
}

// The proof on one drive; what could not be written is a problem of the card.
void Job::beweis_schreiben(const fs::path& k, const Verteilung& v, const std::string& host, mhl::Zeit datum,
                           const offload::Stats& stats) {
    const mhl::Baum& baum = quellbaum_;
    const auto& zweige = baum.zweige();
    constexpr std::size_t oben = Verteilung::oben;
    // Said as the copy's errors are, by the drive, with how the card comes
    // back to bring its proof there.
    const std::string platte = ausfall::ablage(k, folder_).laufwerk;
    auto problem = [&](const std::string& text) {
        probleme_.push_back(ausfall::beweis_in_worten(text, platte, nochmal()));
        std::fprintf(stderr, "zib: %s: proof not written to %s: %s\n", titel().c_str(),
                     platform::display(k).c_str(), text.c_str());
    };
    const std::optional<mhl::Baum> bleibt = behaltene_historie(k);
    const auto eigene = baum.finden("");
    if (auto f = ordner_auf_laufwerk(k, k / "ascmhl")) {
        // Gone since its copy was read back: said as what it is.
        if (f->err == ENODEV)
            return probleme_.push_back(
                fmt::format("{} is not connected – connect it, then {}", platte, nochmal()));
        return problem(platform::os_error(f->err));
    }
    if (resume_) {
        // Beside the card folder: drafts of its certificate and lists.
        platform::reste_wegraeumen(k.parent_path());
        if (bleibt) {
            platform::reste_wegraeumen(k / "ascmhl");
        } else {
            reste_entfernen(k, source_, eigene.has_value());
            for (const auto& z : zweige)
                if (!z.wurzel.empty()) reste_entfernen(k / z.wurzel, source_ / z.wurzel, true);
        }
    }
    if (eigene && !bleibt)
        if (auto f = mhl::historie_kopieren(source_, k / "ascmhl")) return problem(*f);
    std::optional<std::string> fehler = listen_ordner_anlegen(k);
    // The histories further down first, each with a generation of its own;
    // the one above names theirs, so the tree stays one history.
    std::map<std::size_t, std::vector<mhl::Verweis>> verweise;
    for (std::size_t z = zweige.size(); z-- > 0 && !fehler;) {
        const std::string& w = zweige[z].wurzel;
        if (w.empty()) continue;
        auto gen =
            mhl::anhaengen(k / w, v.je.at(z), datum, host, ZIB_VERSION, "transfer", aktion(z, bleibt), verweise[z]);
        if (!gen) {
            fehler = platform::display(fs::path(w)) + ": " + gen.error();
            break;
        }
        // Plain index and flag, not the optional itself: GCC 12 at -O1 takes its
        // value for possibly unset here.
        const auto eltern = baum.eltern(z);
        const bool darunter = eltern && !zweige[*eltern].wurzel.empty();  // else the card folder's own
        const std::size_t ziel = darunter ? *eltern : oben;
        const std::string weg = darunter ? w.substr(zweige[ziel].wurzel.size() + 1) : w;
        verweise[ziel].push_back({weg + "/ascmhl/" + gen->first, gen->second});
    }
    if (fehler) return problem(*fehler);
    auto gen = eigene || bleibt ? mhl::anhaengen(k, v.je.at(oben), datum, host, ZIB_VERSION, "transfer",
                                                 aktion(eigene, bleibt), verweise[oben])
                                : mhl::erste_generation(k, v.je.at(oben), datum, host, ZIB_VERSION, verweise[oben]);
    if (!gen) return problem(gen.error());
    // The card log knows which drives got their proof.
    if (auto* a = entry_.ablage(platform::display(k))) std::tie(a->generation, a->c4) = *gen;
    if (auto f = zertifikat::schreiben(k, entry_, cfg_.benennung, stats.entries, *gen, ZIB_VERSION,
                                       ueber_cache_saetze(stats)))
        problem(*f);
}

// Files a list cannot name, a folder name that reached the drives changed.
void Job::hinweise_sammeln(const offload::Stats& stats, const std::vector<std::string>& ohne) {
    if (!ohne.empty())
        hinweise_.push_back(fmt::format("{} not in the ASC MHL, which cannot hold {}: {}",
                                        anzahl(ohne.size(), "file", "files"),
                                        mehrzahl(ohne.size(), "its name", "their names"), verbinden(ohne, ", ")));
    // A folder copied under its own name: a name that is not UTF-8 reached
    // the drives and the log with replacement characters.
    if (ist_ordner_quelle())
        if (auto roh = platform::letzte_komponente(source_); roh && !platform::valid_utf8(*roh))
            hinweise_.push_back(fmt::format("the folder's name is not valid UTF-8 – its card folder is {} on "
                                            "the drives and in the log",
                                            offload::rel_text(folder_)));
    for (const auto& [algo, pfade] : zertifikat::ohne_zeile(stats.entries)) {
        std::vector<std::string> namen;
        for (const auto& p : pfade) namen.push_back(mhl::lesbar(p));
        hinweise_.push_back(fmt::format("{} not in the {} list, as xxhsum cannot read a line break in a name: {}",
                                        anzahl(namen.size(), "file", "files"), pruefsumme::anzeige(algo),
                                        verbinden(namen, ", ")));
    }
}

// Which drives lack the card's proof, for its next insert to bring it: where
// this run wrote, a look at the drive says; elsewhere the earlier entry.
void Job::beweis_vermerken() {
    const auto geschrieben = ziele();
    std::vector<fs::path> alle{main_};
    alle.insert(alle.end(), backups_.begin(), backups_.end());
    entry_.ohne_beweis.clear();
    for (const auto& k : alle) {
        const std::string text = platform::display(k);
        const bool fehlt = std::find(geschrieben.begin(), geschrieben.end(), k) != geschrieben.end()
                               ? !beweis_ganz(k, entry_.pruefsummen)
                               : resume_ && enthalten(resume_->ohne_beweis, text);
        if (fehlt) entry_.ohne_beweis.push_back(text);
    }
}

// One sentence per drive whose copy the engine could only read back through
// the system's cache: such a copy is compared, not proven on its disk.
std::vector<std::string> Job::ueber_cache_saetze(const offload::Stats& stats) const {
    std::vector<std::string> r;
    for (const auto& u : stats.ueber_cache) {
        std::string laufwerk = laufwerk::name(u.laufwerk);
        if (laufwerk.empty()) laufwerk = platform::display(u.ziel);
        r.push_back(fmt::format("{}: read back through the system cache, not from the disk ({})", laufwerk,
                                u.grund));
    }
    return r;
}

// What a drive that lacked the save had lost or changed of it, copied there
// again from the card that still matches the save.
void Job::erneuert_sagen() {
    if (!ausgemustert_.empty())
        hinweise_.push_back(fmt::format("{} of the save {} not connected", aufzaehlen(ausgemustert_),
                                        ausgemustert_.size() == 1 ? "is" : "are"));
    for (const auto& e : erneuert_) {
        const std::string laufwerk = laufwerk_von(*resume_, platform::display(e.ordner));
        if (std::find(neue_ablagen_.begin(), neue_ablagen_.end(), e.ordner) != neue_ablagen_.end()) {
            hinweise_.push_back(fmt::format("copied to {} from the card", laufwerk));
            continue;
        }
        if (std::find(ersetzte_ablagen_.begin(), ersetzte_ablagen_.end(), e.ordner) != ersetzte_ablagen_.end()) {
            hinweise_.push_back(
                fmt::format("{} is another drive than the save's – copied there from the card", laufwerk));
            continue;
        }
        if (!e.war_da) {
            hinweise_.push_back(fmt::format("{} no longer held {} – copied there again from the card", laufwerk,
                                            label_von(resume_->folder)));
            continue;
        }
        std::vector<std::string> namen;
        for (std::size_t i = 0; i < e.dateien.size() && i < 3; ++i)
            namen.push_back(mhl::lesbar(e.dateien[i].native()));
        std::string liste = verbinden(namen, ", ");
        if (e.dateien.size() > namen.size()) liste += fmt::format(" (+{} more)", zahl(e.dateien.size() - namen.size()));
        hinweise_.push_back(fmt::format("{} no longer held {} as saved – copied there again from the card: {}",
                                        laufwerk, anzahl(e.dateien.size(), "file", "files"), liste));
    }
}

}  // namespace kartenjob

void eintrag_schreiben(App& app, const log::Entry* alt, const log::Entry& entry) {
    auto log = app.log.lock();
    auto& v = log->entries;
    // What the production was told with the entry this one replaces stays
    // told.
    bool ton_hinweis = entry.ton_hinweis;
    auto ersetzt = [&](const log::Entry& e) {
        const bool ja = (alt && e.selber_lauf(*alt)) || e.selber_lauf(entry);
        ton_hinweis = ton_hinweis || (ja && e.ton_hinweis);
        return ja;
    };
    std::erase_if(v, ersetzt);
    v.push_back(entry);
    v.back().ton_hinweis = ton_hinweis;
    log->save(app.datenordner / "log.json");
}

}  // namespace zib
