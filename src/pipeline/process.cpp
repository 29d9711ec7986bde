#include "pipeline/process.h"

#include <sys/stat.h>
#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <map>
#include <set>
#include <thread>

#include "media/uebergabe.h"
#include "offload/karte.h"
#include "offload/mhl.h"
#include "offload/offload.h"
#include "offload/ordner.h"
#include "pipeline/detect.h"
#include "pipeline/laufwerk.h"
#include "pipeline/wach.h"
#include "pipeline/zertifikat.h"
#include "platform/ausgang.h"
#include "platform/datei.h"
#include "platform/errors.h"
#include "state/melden.h"

namespace zib {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string hex16(std::uint64_t v) { return fmt::format("{:016x}", v); }

void le64(XXH3_state_t* st, std::uint64_t v) {
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    XXH3_64bits_update(st, b, 8);
}

std::string verbinden(const std::vector<std::string>& teile, std::string_view mit) {
    std::string s;
    for (std::size_t i = 0; i < teile.size(); ++i) {
        if (i) s += mit;
        s += teile[i];
    }
    return s;
}

// The last component of a path as text; the whole text when it has none.
std::string label_von(const std::string& folder) {
    auto name = laufwerk::name(folder);
    return name.empty() ? folder : name;
}

Geschuetzt<std::map<fs::path, Frage>>& fragen() {
    static Geschuetzt<std::map<fs::path, Frage>> f;
    return f;
}

struct SourceCheck {
    std::optional<std::string> fehler;
    std::uint64_t nicht_gelistet = 0;
};

// The copy against the histories an added folder carries: every file a
// history names must be there with a matching hash.
SourceCheck quelle_pruefen(const fs::path& source, const std::vector<fs::path>& ordner,
                           const offload::Stats& stats, const offload::PfadMenge& skip) {
    SourceCheck r;
    std::vector<std::string> items;
    for (const auto& rel : ordner) {
        auto gelesen = mhl::lesen_alle(source / rel);
        if (!gelesen) {
            r.fehler = "Existing ASC MHL unreadable: " + gelesen.error();
            return r;
        }
        std::string prefix = rel.empty() ? "" : offload::rel_text(rel) + "/";
        std::map<std::string, const mhl::Eintrag*> map;
        for (const auto& e : stats.entries)
            if (e.path.starts_with(prefix)) map.emplace(e.path.substr(prefix.size()), &e);
        std::set<std::string, std::less<>> gelistet;
        for (const auto& g : *gelesen) {
            gelistet.insert(g.path);
            // Files the user chose not to copy again are not this copy's to
            // prove.
            if (skip.contains(fs::path(prefix + g.path))) continue;
            auto it = map.find(g.path);
            if (it == map.end()) {
                items.push_back("missing: " + prefix + g.path);
                continue;
            }
            const mhl::Eintrag& e = *it->second;
            bool passt = false;
            for (const auto& [art, wert] : g.hashes) {
                std::string w = wert;
                std::transform(w.begin(), w.end(), w.begin(), [](unsigned char c) { return std::tolower(c); });
                if (art == "xxh3") {
                    passt = passt || w == hex16(e.xxh3);
                    continue;
                }
                for (const auto& [algo, text] : e.hashes)
                    if (pruefsumme::name(algo) == art && text == w) passt = true;
            }
            if (!passt) items.push_back("differs: " + prefix + g.path);
        }
        for (const auto& [pfad, _] : map)
            if (quelle::nicht_gelistet(pfad, gelistet)) ++r.nicht_gelistet;
        if (!items.empty()) {
            std::vector<std::string> erste(items.begin(), items.begin() + std::min<std::size_t>(3, items.size()));
            std::string text = "Source doesn't match its ASC MHL – " + verbinden(erste, ", ");
            if (items.size() > 3) text += fmt::format(" (+{} more)", items.size() - 3);
            r.fehler = text;
            return r;
        }
    }
    return r;
}

class Job {
public:
    Job(App& app, fs::path source, std::optional<quelle::Art> art)
        : app_(app), source_(std::move(source)), art_(art),
          id_("vol:" + platform::display(source_)) {}

    void laufen();

private:
    void melden(const std::string& state, const std::string& message, double progress) {
        emit_card(id_, source_, op_, card_no_, state, message, progress);
    }
    void freigeben() { app_.belegt.lock()->erase(source_); }
    bool ist_volume() const { return !art_.has_value(); }
    bool ist_ordner_quelle() const { return art_ == quelle::Art::ordner; }
    std::string name() const { return laufwerk::name(source_); }
    // The failed entry a resume replaces; every write of the job drops it.
    const log::Entry* alt() const { return resume_ ? &*resume_ : nullptr; }
    std::string titel() const {
        return ist_ordner_quelle() ? op_ : fmt::format("{} · Card {:02}", op_, card_no_);
    }

    bool projekt_da();
    bool einstellungen_gut();
    bool ueberlappt();
    void identitaet();
    bool fruehere();
    bool geraet();
    bool ordner_anlegen();
    void kopieren();
    void abschliessen();
    void hashlisten(const offload::Stats& stats);
    void letzter_schritt();

    App& app_;
    fs::path source_;
    std::optional<quelle::Art> art_;
    std::string id_;
    config::Config cfg_;
    std::string fingerprint_, probe_;
    std::optional<log::Entry> resume_;
    offload::PfadMenge skip_;
    std::vector<std::string> fortsetzung_labels_;
    detect::Device device_;
    std::string op_;
    std::uint32_t card_no_ = 0;
    fs::path folder_;
    fs::path main_;
    std::vector<fs::path> backups_;
    log::Entry entry_;
    std::vector<fs::path> mhl_ordner_;
    std::uint64_t nicht_gelistet_ = 0;
    std::vector<std::string> probleme_;
    std::optional<offload::Stats> stats_;
};

bool Job::projekt_da() {
    bool offen = *app_.projekt_offen.lock();
    if (!offen) {
        app_.wartende.lock()->insert(source_);
        melden("choose", "Choose a project for this card", 0);
        platform::ereignis("projekt_waehlen",
                           {{"volume", platform::display(source_)}, {"label", name()}});
        return false;
    }
    bool bestaetigt = *app_.bestaetigt.lock();
    if (!bestaetigt) {
        app_.wartende.lock()->insert(source_);
        melden("choose", "Waiting – confirm the project settings", 0);
        return false;
    }
    return true;
}

bool Job::einstellungen_gut() {
    cfg_ = app_.config.kopie();
    auto grund = cfg_.validate();
    if (!grund) return true;
    auto fehlt = [](const fs::path& p) { return !p.empty() && !platform::ist_ordner(p); };
    bool laufwerk_fehlt = fehlt(cfg_.dest_a) ||
                          std::any_of(cfg_.backups.begin(), cfg_.backups.end(), fehlt);
    bool fremd = !laufwerk_fehlt && !cfg_.fremde_platten().empty();
    if (!laufwerk_fehlt && !fremd) {
        melden("error", "Settings: " + *grund, 0);
        freigeben();
        return false;
    }
    app_.wartende_laufwerk.lock()->insert(source_);
    const char* hinweis = laufwerk_fehlt
                              ? "Connect the drive; the card starts by itself."
                              : "The card starts by itself once the right drive is connected or you "
                                "choose Use this drive.";
    melden("error", fmt::format("Waiting – {}. {}", *grund, hinweis), 0);
    mitteilen(app_, laufwerk_fehlt ? "Drive missing" : "Wrong drive",
              fmt::format("{} waits: {}", name(), *grund));
    freigeben();
    return false;
}

bool Job::ueberlappt() {
    if (ist_volume()) return false;
    auto kanonisch = [](const fs::path& p) {
        std::error_code ec;
        auto k = fs::canonical(p, ec);
        return ec ? p : k;
    };
    fs::path q = kanonisch(source_);
    std::vector<fs::path> roots{cfg_.root_a()};
    for (auto& r : cfg_.roots_b()) roots.push_back(r);
    for (const auto& root : roots) {
        fs::path k = kanonisch(root);
        if (offload::unter(k, q) || offload::unter(q, k)) {
            melden("error", "This folder overlaps with the production folder " + platform::display(root), 0);
            freigeben();
            return true;
        }
    }
    return false;
}

void Job::identitaet() {
    auto [fp, probe] = kennung_und_probe(source_);
    fingerprint_ = fp;
    probe_ = probe;
    platform::ereignis("card_id", {{"from", id_}, {"to", fingerprint_}});
    (*app_.gesehene_karten.lock())[fingerprint_] = {source_, art_};
    id_ = fingerprint_;
}

bool Job::fruehere() {
    auto passt = [&](const log::Entry& e) {
        return e.production == cfg_.production && e.fingerprint == fingerprint_ &&
               (e.probe.empty() || e.probe == probe_);
    };
    // Already verified: decided under the card-log lock, ejected after it,
    // so no command that reads the log waits on the eject.
    std::optional<log::Entry> frueher;
    {
        auto log = app_.log.lock();
        for (const auto& e : log->entries)
            if (passt(e) && e.status.art == log::Status::Verifiziert) {
                frueher = e;
                break;
            }
    }
    if (frueher) {
        op_ = frueher->operator_;
        card_no_ = frueher->card_no;
        std::string msg = fmt::format("Already saved on {} → {}", frueher->finished, frueher->folder);
        melden("dupe", msg, 1.0);
        if (cfg_.auswerfen && ist_volume() && !frueher->alle_backups().empty()) {
            auto r = offload::auswerfen(source_);
            if (r) melden("dupe", msg + " · card ejected", 1.0);
            else platform::ereignis("notice", {{"message", fmt::format("Couldn't eject {}: {}", name(), r.error())}});
        }
        freigeben();
        return false;
    }

    {
        auto log = app_.log.lock();
        for (auto it = log->entries.rbegin(); it != log->entries.rend(); ++it) {
            if (!passt(*it) || it->status.art != log::Status::Fehler) continue;
            if (platform::ist_ordner(it->dest_a)) resume_ = *it;
            break;
        }
    }
    if (resume_ || ist_ordner_quelle()) return true;

    std::vector<offload::Sicherung> saves;
    {
        auto log = app_.log.lock();
        for (const auto& e : log->entries) {
            if (e.production != cfg_.production || e.status.art != log::Status::Verifiziert) continue;
            offload::Sicherung s{label_von(e.folder), {fs::path(e.dest_a)}};
            for (auto& b : e.alle_backups()) s.ordner.emplace_back(b);
            saves.push_back(std::move(s));
        }
    }
    auto gesichert = offload::schon_gesichert(source_, saves);
    if (gesichert.labels.empty()) return true;
    std::size_t alle = offload::card_files(source_).size();
    std::size_t neu = alle > gesichert.pfade.size() ? alle - gesichert.pfade.size() : 0;
    std::string labels = verbinden(gesichert.labels, ", ");
    if (neu == 0) {
        melden("dupe", "Already saved in " + labels, 1.0);
        freigeben();
        return false;
    }
    std::optional<bool> wahl;
    {
        auto f = app_.fortsetzungen.lock();
        if (auto it = f->find(source_); it != f->end()) {
            wahl = it->second;
            f->erase(it);
        }
    }
    if (!wahl) {
        frage_merken(source_, Frage::fortsetzung);
        melden("decide", fmt::format("{} new files – already saved in {}", neu, labels), 0);
        mitteilen(app_, "Card already saved", fmt::format("{} new files on {} – choose what to save", neu, name()));
        platform::ereignis("fortsetzung", {{"volume", platform::display(source_)},
                                           {"label", name()},
                                           {"frueher", gesichert.labels},
                                           {"neu", neu},
                                           {"alle", alle}});
        return false;
    }
    if (*wahl) {
        skip_ = std::move(gesichert.pfade);
        fortsetzung_labels_ = std::move(gesichert.labels);
    }
    return true;
}

bool Job::geraet() {
    if (resume_) {
        device_ = {"", resume_->device, false};
        op_ = resume_->operator_;
        return true;
    }
    if (ist_ordner_quelle()) {
        device_ = {"", "Folder", false};
        op_ = name();
        return true;
    }
    device_ = detect::identify_device(source_);
    std::optional<std::string> gefunden;
    {
        auto reg = app_.registry.lock();
        reg->labels[device_.kennung] = device_.label;
        if (auto it = reg->operators.find(device_.kennung); it != reg->operators.end())
            gefunden = it->second;
    }
    if (gefunden) {
        op_ = *gefunden;
        return true;
    }
    frage_merken(source_, Frage::name);
    melden("unknown", device_.label, 0);
    std::string frage = cfg_.benennung == config::Benennung::Camera ? "what should it be called?"
                        : device_.audio ? "who records sound with it?"
                                        : "who shoots with it?";
    mitteilen(app_, device_.audio ? "New audio recorder" : "New camera",
              fmt::format("{} – {}", device_.label, frage));
    platform::ereignis("unknown_camera", {{"id", fingerprint_},
                                          {"volume", platform::display(source_)},
                                          {"key", device_.kennung},
                                          {"label", device_.label},
                                          {"audio", device_.audio}});
    return false;
}

bool Job::ordner_anlegen() {
    std::vector<fs::path> roots{cfg_.root_a()};
    for (auto& r : cfg_.roots_b()) roots.push_back(r);

    if (resume_) {
        folder_ = resume_->folder;
        card_no_ = resume_->card_no;
        main_ = resume_->dest_a;
        for (auto& b : resume_->alle_backups()) backups_.emplace_back(b);
        return true;
    }
    if (ist_ordner_quelle()) {
        folder_ = quelle::freier_name(op_, roots);
        card_no_ = 0;
    } else {
        ordner::Werte werte{op_, cfg_.production, "", device_.modell(), device_.seriennummer(), 0};
        if (cfg_.ordner.find("{date}") != std::string::npos) werte.date = detect::aufnahmetag(source_);
        std::uint32_t minimum = 0;
        {
            auto log = app_.log.lock();
            for (const auto& root : roots)
                minimum = std::max(minimum, ordner::hoechste_nummer(cfg_.ordner, werte, root));
            for (const auto& e : log->entries)
                if (e.production == cfg_.production && e.operator_ == op_)
                    minimum = std::max(minimum, e.card_no);
        }
        auto naechste = app_.registry.lock()->naechste(cfg_.production, op_, minimum);
        if (!naechste) {
            melden("error", naechste.error(), 0);
            freigeben();
            return false;
        }
        std::uint32_t n = *naechste;
        werte.card = n;
        folder_ = ordner::ordner(cfg_.ordner, werte);
        // The search stops at the highest number: one more would be 0.
        const std::uint32_t grenze = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            std::max<std::uint64_t>(std::uint64_t(minimum) + 1000, n), std::numeric_limits<std::uint32_t>::max()));
        auto belegt = [&] {
            return std::any_of(roots.begin(), roots.end(), [&](const fs::path& r) { return platform::existiert(r / folder_); });
        };
        while (belegt() && n < grenze) {
            ++n;
            werte.card = n;
            folder_ = ordner::ordner(cfg_.ordner, werte);
        }
        app_.registry.lock()->vergeben(cfg_.production, op_, n);
        app_.save_registry();
        card_no_ = n;
    }
    main_ = cfg_.root_a() / folder_;
    for (auto& r : cfg_.roots_b()) backups_.push_back(r / folder_);

    std::vector<fs::path> alle{main_};
    alle.insert(alle.end(), backups_.begin(), backups_.end());
    for (const auto& k : alle) {
        std::error_code ec;
        if (k.has_parent_path()) fs::create_directories(k.parent_path(), ec);
        if (!ec && ::mkdir(k.c_str(), 0777) != 0) ec = std::error_code(errno, std::generic_category());
        if (ec) {
            std::string msg = ec.value() == EEXIST
                                  ? fmt::format("Folder {} already exists – stopped", offload::rel_text(folder_))
                                  : platform::path_error(k, ec.value());
            melden("error", msg, 0);
            freigeben();
            return false;
        }
    }
    return true;
}

void Job::kopieren() {
    // The log entry that marks the card as running.
    entry_.production = cfg_.production;
    entry_.fingerprint = fingerprint_;
    entry_.probe = probe_;
    entry_.operator_ = op_;
    entry_.device = device_.label;
    entry_.card_no = card_no_;
    entry_.folder = offload::rel_text(folder_);
    entry_.dest_a = platform::display(main_);
    for (auto& b : backups_) entry_.backups.push_back(platform::display(b));
    entry_.dest_b = entry_.backups.empty() ? "" : entry_.backups.front();
    entry_.status = {log::Status::Laeuft, ""};
    entry_.started = now();
    entry_.pruefsummen = cfg_.weitere();
    eintrag_schreiben(app_, alt(), entry_);

    std::optional<std::string> fehler;
    {
        // A lock left damaged by a card that failed is taken like a free one.
        auto sperre = app_.kopiersperre.versuchen_trotzdem();
        if (!sperre) {
            melden("queued", "Waiting for the card before …", 0);
            sperre.emplace(app_.kopiersperre.lock_trotzdem());
        }

        const std::string basis =
            resume_ ? "Resuming – copying and verifying …" : "Copying and verifying …";
        melden("copying", basis, 0);
        using Uhr = std::chrono::steady_clock;
        auto start = Uhr::now();
        auto letzte = start - std::chrono::seconds(1);
        auto fortschritt = [&](std::uint64_t done, std::uint64_t total) {
            auto jetzt = Uhr::now();
            if (jetzt - letzte < std::chrono::milliseconds(150)) return;
            letzte = jetzt;
            double p = static_cast<double>(done) / static_cast<double>(total ? total : 1);
            double t = std::chrono::duration<double>(jetzt - start).count();
            melden("copying", fortschritt_text(done, total, t, basis).value_or(basis), p);
        };

        if (!ist_volume()) mhl_ordner_ = quelle::mit_mhl(source_);
        auto algos = pruefsumme::ordnen(cfg_.weitere());
        for (auto a : quelle::noetige_algos(source_, mhl_ordner_)) algos.push_back(a);
        algos = pruefsumme::ordnen(std::move(algos));

        auto r = resume_ ? offload::fortsetzen(source_, main_, backups_, algos, fortschritt)
                         : offload::offload_intern(source_, main_, backups_, algos, skip_, false, fortschritt);
        if (!r) {
            fehler = r.error();
        } else if (!mhl_ordner_.empty()) {
            auto check = quelle_pruefen(source_, mhl_ordner_, *r, skip_);
            if (check.fehler) fehler = check.fehler;
            nicht_gelistet_ = check.nicht_gelistet;
        }
        if (r && !fehler) stats_ = std::move(*r);
    }
    entry_.finished = now();
    if (fehler) {
        entry_.status = log::Status::fehler(*fehler);
        eintrag_schreiben(app_, alt(), entry_);
        melden("error", *fehler, 0);
        mitteilen(app_, titel() + " failed", *fehler);
    }
}


// A resumed card folder may hold hash lists of the run that was cut off;
// they were never finished into the chain, so they go before new ones are
// written, and no generation is left that the chain does not list.
void reste_entfernen(const fs::path& kartenordner, const fs::path& source, bool quelle_hat_mhl) {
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

// The source's own history, copied file by file and read back. Only regular
// files are taken, and never through a link: a link there could carry any
// readable file of this computer onto the drives.
std::optional<std::string> historie_kopieren(const fs::path& source, const fs::path& ziel) {
    std::error_code ec;
    fs::directory_iterator it(source / "ascmhl", ec);
    if (ec) return platform::os_error(ec.value());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return platform::os_error(ec.value());
        const auto& pfad = it->path();
        if (detect::is_hidden(pfad)) continue;
        struct stat sb;
        if (::lstat(pfad.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) continue;
        auto bytes = mhl::datei_lesen(pfad);
        if (!bytes) return bytes.error();
        fs::path kopie = ziel / pfad.filename();
        if (int e = platform::sicher_schreiben(ziel, pfad.filename().native(), *bytes))
            return platform::path_error(kopie, e);
        auto zurueck = mhl::datei_lesen(kopie);
        if (!zurueck) return zurueck.error();
        if (*zurueck != *bytes) return "ASC MHL history mismatch: " + platform::display(kopie);
    }
    return std::nullopt;
}

}  // namespace

void Job::hashlisten(const offload::Stats& stats) {
    const std::string host = geraetename();
    const auto datum = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    std::vector<mhl::Eintrag> eintraege;
    for (const auto& e : stats.entries)
        if (e.path.find("/ascmhl/") == std::string::npos) eintraege.push_back(e);

    const bool quelle_hat_mhl = std::find(mhl_ordner_.begin(), mhl_ordner_.end(), fs::path()) != mhl_ordner_.end();
    std::set<std::string> verifiziert;
    if (quelle_hat_mhl)
        if (auto g = mhl::lesen_alle(source_))
            for (const auto& x : *g) verifiziert.insert(x.path);
    mhl::Aktion aktion = [&](const mhl::Eintrag& e) {
        return !verifiziert.empty() && verifiziert.contains(e.path) ? std::string("verified")
                                                                     : std::string("original");
    };

    std::vector<fs::path> ordner{main_};
    ordner.insert(ordner.end(), backups_.begin(), backups_.end());
    for (const auto& k : ordner) {
        auto problem = [&](const std::string& text) {
            probleme_.push_back(laufwerk::name(k) + ": " + text);
        };
        std::error_code ec;
        fs::create_directories(k / "ascmhl", ec);
        if (ec) {
            problem(platform::os_error(ec.value()));
            continue;
        }
        if (resume_) reste_entfernen(k, source_, quelle_hat_mhl);
        std::expected<mhl::Generation, std::string> gen;
        if (quelle_hat_mhl) {
            if (auto f = historie_kopieren(source_, k / "ascmhl")) {
                problem(*f);
                continue;
            }
            gen = mhl::anhaengen(k, eintraege, datum, host, ZIB_VERSION, "transfer", aktion);
        } else {
            gen = mhl::erste_generation(k, eintraege, datum, host, ZIB_VERSION);
        }
        if (!gen) {
            problem(gen.error());
            continue;
        }
        if (auto f = zertifikat::schreiben(k, entry_, cfg_.benennung, stats.entries, *gen, ZIB_VERSION))
            probleme_.push_back(*f);
    }
}

void Job::abschliessen() {
    const auto& stats = *stats_;
    entry_.status = {log::Status::Verifiziert, ""};
    entry_.files = stats.files;
    entry_.bytes = stats.bytes;
    hashlisten(stats);

    const std::size_t b = backups_.size();
    std::string state = b == 0 ? "single" : "done";
    std::string verdikt = b == 0   ? "saved – no backup"
                          : b == 1 ? "verified on both drives"
                                   : fmt::format("verified on all {} drives", b + 1);
    std::string msg = fmt::format("{} files · {} · {}", stats.files, offload::human(stats.bytes), verdikt);
    if (!probleme_.empty()) {
        msg = fmt::format("{} · ASC MHL / certificate missing – {}", msg, verbinden(probleme_, " · "));
        state = "warn";
    }
    if (!fortsetzung_labels_.empty())
        msg = fmt::format("New clips only (continues {}) · {}", verbinden(fortsetzung_labels_, ", "), msg);
    if (!mhl_ordner_.empty()) msg += " · matches its ASC MHL";
    if (nicht_gelistet_ > 0) msg += fmt::format(" · {} files weren't in the old ASC MHL", nicht_gelistet_);
    eintrag_schreiben(app_, alt(), entry_);
    melden(state, msg, 1.0);
    const char* wort = state == "done" ? "verified" : state == "warn" ? "verified – ASC MHL missing"
                                                                      : "saved – no backup";
    mitteilen(app_, titel() + " " + wort, msg);
    if (state == "done" && cfg_.auswerfen && ist_volume()) {
        auto r = offload::auswerfen(source_);
        if (r) melden("done", msg + " · card ejected", 1.0);
        else platform::ereignis("notice", {{"message", fmt::format("Couldn't eject {}: {}", name(), r.error())}});
    }

    if (ist_ordner_quelle()) return;
    auto notice = [](const std::string& m) { platform::ereignis("notice", {{"message", m}}); };
    if (cfg_.final_cut) {
        fs::path ziel = app_.datenordner / "Final Cut" /
                        // Names from the user must not lead out of the folder.
                        fmt::format("{} – {} Card {}.fcpxml", ordner::sauber(ordner::trim(cfg_.production)),
                                    ordner::sauber(op_), card_no_);
        auto r = finalcut::uebergeben(cfg_.production, op_, card_no_, main_, ziel);
        notice(r ? fmt::format("{} clips sent to Final Cut", *r) : "Final Cut: " + r.error());
    }
    entry_.clips = clips::analysieren(main_, app_.datenordner / "Vorschau" / fingerprint_);
    if (cfg_.schnitt_xml) {
        auto r = schnitt::schreiben(cfg_.production, op_, card_no_, main_, entry_.clips,
                                    schnitt::ordner(cfg_.production));
        notice(r ? fmt::format("{} clips ready for Premiere Pro and DaVinci Resolve: {}", r->second,
                               platform::display(r->first.filename()))
                 : "Premiere/Resolve XML: " + r.error());
    }
}

void Job::letzter_schritt() {
    eintrag_schreiben(app_, alt(), entry_);
    freigeben();
    if (!ist_ordner_quelle() && entry_.status.art == log::Status::Verifiziert && cfg_.ton_sync &&
        (cfg_.schnitt_xml || cfg_.final_cut))
        ton_abgleichen(app_, cfg_, main_, fmt::format("{} Card {:02}", op_, card_no_));
}

void Job::laufen() {
    if (!projekt_da() || !einstellungen_gut() || ueberlappt()) return;
    melden("reading", "Reading card …", 0);
    identitaet();
    if (!fruehere() || !geraet() || !ordner_anlegen()) return;
    // Keeps the computer awake from the queue to the end of the hand-offs.
    Wach wach = wach_halten();
    kopieren();
    if (stats_) abschliessen();
    letzter_schritt();
}

std::pair<std::string, std::string> kennung_und_probe(const fs::path& source) {
    XXH3_state_t* st = XXH3_createState();
    XXH3_64bits_reset(st);
    for (const auto& f : offload::card_files(source)) {
        auto rel = offload::unter(f, source);
        std::string text = rel ? offload::rel_text(*rel) : platform::display(f);
        XXH3_64bits_update(st, text.data(), text.size());
        struct stat sb;
        le64(st, ::stat(f.c_str(), &sb) == 0 ? static_cast<std::uint64_t>(sb.st_size) : 0);
    }
    std::string fingerprint = hex16(XXH3_64bits_digest(st));
    XXH3_64bits_reset(st);
    for (const auto& f : offload::card_files(source)) le64(st, offload::probe_datei(f));
    std::string probe = hex16(XXH3_64bits_digest(st));
    XXH3_freeState(st);
    return {fingerprint, probe};
}

std::optional<std::string> fortschritt_text(std::uint64_t done, std::uint64_t total, double t,
                                            const std::string& basis) {
    if (!(done > 0 && done < total && t >= 3.0)) return std::nullopt;
    double speed = static_cast<double>(done) / t;
    if (!std::isfinite(speed) || speed < 1) return std::nullopt;
    const std::string tempo = offload::human(static_cast<std::uint64_t>(speed));
    // A crawl of a few bytes a second would give minutes beyond any integer.
    double minuten = std::ceil(static_cast<double>(total - done) / speed / 60.0);
    std::uint64_t m = minuten < 1e12 ? static_cast<std::uint64_t>(minuten) : 1000000000000ULL;
    std::string rest = m < 2    ? std::string("< 1 min left")
                       : m < 60 ? fmt::format("{} min left", m)
                                : fmt::format("{} h {:02} min left", m / 60, m % 60);
    return fmt::format("{} · {}/s · {}", basis, tempo, rest);
}

void process_ablauf(App& app, const fs::path& source, std::optional<quelle::Art> art) {
    Job(app, source, art).laufen();
}

void process(const std::shared_ptr<App>& app, const fs::path& source) {
    std::optional<quelle::Art> art;
    {
        auto q = app->quellarten.lock();
        if (auto it = q->find(source); it != q->end()) art = it->second;
    }
    process_ablauf(*app, source, art);
    if (art) {
        // A folder waiting for a drive keeps its kind for the watcher's restart.
        bool belegt = app->belegt.lock()->contains(source);
        bool wartet = app->wartende_laufwerk.lock()->contains(source);
        if (!belegt && !wartet) app->quellarten.lock()->erase(source);
    }
}

void kartenthread_starten(const std::shared_ptr<App>& app, const fs::path& source) {
    std::thread([app, source] {
        try {
            process(app, source);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "card job for %s ended: %s\n", platform::display(source).c_str(), e.what());
        } catch (...) {
            std::fprintf(stderr, "card job for %s ended\n", platform::display(source).c_str());
        }
    }).detach();
}

void wartende_starten(const std::shared_ptr<App>& app) {
    Pfade quellen;
    std::swap(quellen, *app->wartende.lock());
    for (const auto& q : quellen) kartenthread_starten(app, q);
}

void eintrag_schreiben(App& app, const log::Entry* alt, const log::Entry& entry) {
    auto log = app.log.lock();
    auto gleich = [](const log::Entry& a, const log::Entry& b) {
        return a.fingerprint == b.fingerprint && a.started == b.started && a.production == b.production;
    };
    auto& v = log->entries;
    if (alt) std::erase_if(v, [&](const log::Entry& e) { return gleich(e, *alt); });
    std::erase_if(v, [&](const log::Entry& e) { return gleich(e, entry); });
    v.push_back(entry);
    log->save(app.datenordner / "log.json");
}

void frage_merken(const fs::path& source, Frage frage) { (*fragen().lock())[source] = frage; }

bool frage_beantworten(const fs::path& source, Frage frage) {
    auto f = fragen().lock();
    auto it = f->find(source);
    if (it == f->end() || it->second != frage) return false;
    f->erase(it);
    return true;
}

void frage_vergessen(const fs::path& source) { fragen().lock()->erase(source); }

Antwort fortsetzung_waehlen(const std::shared_ptr<App>& app, const json& args) {
    static constexpr json_strikt::Feld felder[] = {{"volume", true}, {"nurNeue", true}};
    fs::path volume;
    bool nur_neue = false;
    auto r = argumente_lesen(args, felder, [&](const auto&, const auto& w) {
        volume = json_strikt::text(*w[0]);
        nur_neue = json_strikt::flag(*w[1]);
    });
    if (!r) return std::unexpected(r.error());
    // Only a card that is claimed and waits for this answer is started again.
    if (!app->belegt.lock()->contains(volume)) return nullptr;
    if (!frage_beantworten(volume, Frage::fortsetzung)) return nullptr;
    (*app->fortsetzungen.lock())[volume] = nur_neue;
    kartenthread_starten(app, volume);
    return nullptr;
}

Antwort cancel_assign(const std::shared_ptr<App>& app, const json& args) {
    static constexpr json_strikt::Feld felder[] = {{"volume", true}};
    fs::path volume;
    auto r = argumente_lesen(args, felder, [&](const auto&, const auto& w) { volume = json_strikt::text(*w[0]); });
    if (!r) return std::unexpected(r.error());
    app->belegt.lock()->erase(volume);
    frage_vergessen(volume);
    return nullptr;
}

}  // namespace zib
