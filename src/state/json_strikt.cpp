#include "state/json_strikt.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "platform/datei.h"
#include "platform/errors.h"
#include "platform/sicher.h"

namespace zib::json_strikt {

namespace fs = std::filesystem;

namespace {

// Builds the document like nlohmann's own DOM parser (a key given twice
// keeps its first place and its last value), but notes every key that an
// object is given a second time: nlohmann alone would silently keep the last
// one, and a record must refuse it.
//
// Each container is put together only once it is complete, from members
// gathered beside it, and then only moved: nothing is copied while the tree
// grows (ordered_json copies a whole subtree each time an object's member
// list grows), and an object's address, under which its notes are kept,
// stays what it was when it was closed. Nesting deeper than max_tiefe is
// refused before it can use up the stack.
class Aufbau {
public:
    explicit Aufbau(Dokument& doc) : doc_(doc) {}

    bool null() { return ablegen(Wert(nullptr)); }
    bool boolean(bool b) { return ablegen(Wert(b)); }
    bool number_integer(Wert::number_integer_t v) { return ablegen(Wert(v)); }
    bool number_unsigned(Wert::number_unsigned_t v) { return ablegen(Wert(v)); }
    bool number_float(Wert::number_float_t v, const Wert::string_t&) { return ablegen(Wert(v)); }
    bool string(Wert::string_t& s) { return ablegen(Wert(std::move(s))); }
    bool binary(Wert::binary_t&) { return false; }

    bool start_object(std::size_t) { return oeffnen(true); }
    bool key(Wert::string_t& k) {
        stapel_[tiefe_ - 1].schluessel = std::move(k);
        return true;
    }
    bool end_object() { return schliessen(); }
    bool start_array(std::size_t) { return oeffnen(false); }
    bool end_array() { return schliessen(); }
    bool parse_error(std::size_t, const std::string&, const Wert::exception& ex) {
        fehler_ = ex.what();
        return false;
    }

    const std::string& fehler() const { return fehler_; }

private:
    // Below this many members an object is searched from the front; above
    // it the keys go into an index, so a huge object stays linear to read.
    static constexpr std::size_t ohne_index = 16;

    struct Stelle {
        std::size_t pos;
        bool doppelt;
    };
    struct Rahmen {
        bool objekt = false;
        std::vector<Wert> elemente;                         // of an array
        std::vector<std::pair<std::string, Wert>> glieder;  // of an object
        std::unordered_map<std::string, Stelle> index;
        std::vector<std::string> doppelt;
        std::string schluessel;  // whose value comes next
    };

    bool oeffnen(bool objekt) {
        if (tiefe_ >= max_tiefe) {
            fehler_ = fmt::format("the document is nested more than {} levels deep", max_tiefe);
            return false;
        }
        // A level's frame is kept for the next container there, with the
        // room its lists already have.
        if (tiefe_ == stapel_.size()) stapel_.emplace_back();
        stapel_[tiefe_++].objekt = objekt;
        return true;
    }

    bool schliessen() {
        Rahmen& r = stapel_[tiefe_ - 1];
        Wert w;
        if (r.objekt) {
            w = Wert::object();
            auto& o = w.get_ref<Wert::object_t&>();
            o.reserve(r.glieder.size());
            // Straight into the reserved list: the members are moved, never
            // looked up again or copied.
            for (auto& [k, v] : r.glieder) o.emplace_back(std::move(k), std::move(v));
            if (!r.doppelt.empty()) doc_.doppelt[&o] = std::move(r.doppelt);
        } else {
            w = Wert::array();
            w.get_ref<Wert::array_t&>() = std::move(r.elemente);
        }
        r.elemente.clear();
        r.glieder.clear();
        r.index.clear();
        r.doppelt.clear();
        --tiefe_;
        return ablegen(std::move(w));
    }

    bool ablegen(Wert&& w) {
        if (tiefe_ == 0) {
            doc_.wert = std::move(w);
            return true;
        }
        Rahmen& r = stapel_[tiefe_ - 1];
        if (!r.objekt) {
            r.elemente.push_back(std::move(w));
            return true;
        }
        if (r.glieder.size() < ohne_index) {
            for (auto& [k, v] : r.glieder) {
                if (k != r.schluessel) continue;
                ersetzen(v, std::move(w));
                if (std::find(r.doppelt.begin(), r.doppelt.end(), k) == r.doppelt.end()) r.doppelt.push_back(k);
                return true;
            }
        } else if (auto it = r.index.find(r.schluessel); it != r.index.end()) {
            ersetzen(r.glieder[it->second.pos].second, std::move(w));
            if (!it->second.doppelt) r.doppelt.push_back(it->first);
            it->second.doppelt = true;
            return true;
        }
        r.glieder.emplace_back(std::move(r.schluessel), std::move(w));
        const std::size_t n = r.glieder.size();
        if (n == ohne_index) {
            for (std::size_t i = 0; i < n; ++i) {
                const auto& k = r.glieder[i].first;
                const bool doppelt = std::find(r.doppelt.begin(), r.doppelt.end(), k) != r.doppelt.end();
                r.index.try_emplace(k, Stelle{i, doppelt});
            }
        } else if (n > ohne_index) {
            r.index.try_emplace(r.glieder.back().first, Stelle{n - 1, false});
        }
        return true;
    }

    // The first value goes, and with it what was noted inside it.
    void ersetzen(Wert& alt, Wert&& neu) {
        if (!doc_.doppelt.empty()) vergessen(alt);
        alt = std::move(neu);
    }

    void vergessen(const Wert& w) {
        if (w.is_object()) doc_.doppelt.erase(&w.get_ref<const Wert::object_t&>());
        if (w.is_structured())
            for (const auto& e : w) vergessen(e);
    }

    Dokument& doc_;
    std::vector<Rahmen> stapel_;  // the open containers are the first tiefe_
    std::size_t tiefe_ = 0;
    std::string fehler_ = "the document could not be read";
};

// ---- state files ------------------------------------------------------

std::string schluessel(const fs::path& pfad) {
    std::error_code ec;
    fs::path p = fs::absolute(pfad, ec);
    if (ec) p = pfad;
    return p.lexically_normal().native();
}

struct Register {
    std::mutex sperre;
    std::unordered_map<std::string, std::unique_ptr<std::mutex>> schreiber;
    std::unordered_map<std::string, std::string> unlesbar;  // path -> why
};

// Never destroyed: saves may still run on other threads while the program ends.
Register& reg() {
    static Register* r = new Register;
    return *r;
}

std::mutex& schreiber_fuer(const std::string& key) {
    auto& r = reg();
    std::lock_guard lock(r.sperre);
    auto& m = r.schreiber[key];
    if (!m) m = std::make_unique<std::mutex>();
    return *m;
}

void unlesbar_merken(const fs::path& pfad, std::string_view grund) {
    // The reason may quote the file; it goes into one short line of text.
    std::string zeile = platform::auszug(grund, 240);
    for (char& c : zeile)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    auto& r = reg();
    std::lock_guard lock(r.sperre);
    r.unlesbar[schluessel(pfad)] = std::move(zeile);
}

std::optional<std::string> unlesbar_grund(const std::string& key) {
    auto& r = reg();
    std::lock_guard lock(r.sperre);
    auto it = r.unlesbar.find(key);
    if (it == r.unlesbar.end()) return std::nullopt;
    return it->second;
}

void unlesbar_vergessen(const std::string& key) {
    auto& r = reg();
    std::lock_guard lock(r.sperre);
    r.unlesbar.erase(key);
}

// Keeps the unreadable file beside it under a name that does not exist
// yet. A second name (a hard link) keeps it in its place as well until the
// new file replaces it, so there is never a moment without the file: a kill
// before that rename leaves it under both names, and the next start sets it
// aside once more. A folder in the file's place, or a file system without
// hard links, is renamed aside instead.
std::expected<void, std::string> beiseite(const fs::path& pfad, const std::string& grund) {
    const std::string zeit = fmt::format("{:%Y-%m-%d_%H%M%S}", fmt::localtime(std::time(nullptr)));
    auto ziel = platform::beiseite_legen(pfad, ".unreadable-" + zeit);
    if (!ziel) return std::unexpected(ziel.error().text());
    // Gone in the meantime: nothing to keep.
    if (*ziel)
        fmt::print(stderr, "zib: {} could not be read ({}); kept it as {}\n", platform::display(pfad), grund,
                   platform::display((*ziel)->filename()));
    return {};
}

}  // namespace

std::string erwartet(const Wert& w, std::string_view was) {
    return "invalid type: " + art(w) + ", expected " + std::string(was);
}

bool Dokument::doppelt_in(const Wert& objekt, std::string_view key) const {
    if (!objekt.is_object()) return false;
    auto it = doppelt.find(&objekt.get_ref<const Wert::object_t&>());
    if (it == doppelt.end()) return false;
    for (const auto& k : it->second)
        if (k == key) return true;
    return false;
}

std::expected<Dokument, std::string> parsen(std::string_view text) {
    // nlohmann would skip a byte-order mark; a strict reader does not.
    if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("the text starts with a byte-order mark");
    Dokument doc;
    Aufbau aufbau(doc);
    bool ok = Wert::sax_parse(text.data(), text.data() + text.size(), &aufbau, Wert::input_format_t::json,
                              true, false);
    if (!ok) return std::unexpected(aufbau.fehler());
    return doc;
}

std::expected<nlohmann::json, std::string> als_json(std::string_view text) {
    auto doc = parsen(text);
    if (!doc) return std::unexpected(doc.error());
    return nlohmann::json(doc->wert);
}

Dokument aus_wert(const nlohmann::json& wert) {
    Dokument doc;
    doc.wert = Wert(wert);
    return doc;
}

std::string art(const Wert& w) {
    switch (w.type()) {
        case Wert::value_t::null: return "null";
        case Wert::value_t::boolean: return fmt::format("boolean `{}`", w.get<bool>());
        case Wert::value_t::number_integer: return fmt::format("integer `{}`", w.get<std::int64_t>());
        case Wert::value_t::number_unsigned: return fmt::format("integer `{}`", w.get<std::uint64_t>());
        case Wert::value_t::number_float: return fmt::format("floating point `{}`", w.get<double>());
        case Wert::value_t::string: return fmt::format("string \"{}\"", platform::auszug(w.get_ref<const std::string&>(), 40));
        case Wert::value_t::array: return "sequence";
        case Wert::value_t::object: return "map";
        default: return "value";
    }
}

std::vector<const Wert*> felder(const Dokument& doc, const Wert& wert, std::span<const Feld> liste,
                                std::string_view was) {
    std::vector<const Wert*> out(liste.size(), nullptr);
    if (wert.is_object()) {
        for (size_t i = 0; i < liste.size(); ++i) {
            const std::string name(liste[i].name);
            if (doc.doppelt_in(wert, name)) throw Fehler("duplicate field `" + name + "`");
            auto it = wert.find(name);
            if (it != wert.end()) {
                out[i] = &*it;
            } else if (liste[i].pflicht) {
                throw Fehler("missing field `" + name + "`");
            }
        }
        return out;
    }
    if (wert.is_array()) {
        const size_t n = wert.size();
        if (n > liste.size())
            throw Fehler(fmt::format("invalid length {}, expected {} with at most {} values", n, was, liste.size()));
        for (size_t i = 0; i < liste.size(); ++i) {
            if (i < n) {
                out[i] = &wert[i];
            } else if (liste[i].pflicht) {
                throw Fehler(fmt::format("invalid length {}, expected {} with at least {} values", n, was, i + 1));
            }
        }
        return out;
    }
    throw Fehler(erwartet(wert, was));
}

std::string text(const Wert& w) {
    if (!w.is_string()) throw Fehler(erwartet(w, "a string"));
    return w.get<std::string>();
}

bool flag(const Wert& w) {
    if (!w.is_boolean()) throw Fehler(erwartet(w, "a boolean"));
    return w.get<bool>();
}

std::uint64_t u64(const Wert& w) {
    if (w.is_number_unsigned()) return w.get<std::uint64_t>();
    if (w.is_number_integer()) {
        auto v = w.get<std::int64_t>();
        if (v < 0) throw Fehler(fmt::format("invalid value: integer `{}`, expected u64", v));
        return static_cast<std::uint64_t>(v);
    }
    throw Fehler(erwartet(w, "u64"));
}

std::uint32_t u32(const Wert& w) {
    if (w.is_number_integer()) {
        if (w.is_number_unsigned()) {
            auto v = w.get<std::uint64_t>();
            if (v > std::numeric_limits<std::uint32_t>::max())
                throw Fehler(fmt::format("invalid value: integer `{}`, expected u32", v));
            return static_cast<std::uint32_t>(v);
        }
        auto v = w.get<std::int64_t>();
        if (v < 0 || v > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
            throw Fehler(fmt::format("invalid value: integer `{}`, expected u32", v));
        return static_cast<std::uint32_t>(v);
    }
    throw Fehler(erwartet(w, "u32"));
}

double f64(const Wert& w) {
    if (!w.is_number()) throw Fehler(erwartet(w, "f64"));
    return w.get<double>();
}

std::vector<std::string> texte(const Wert& w) { return liste(w, [](const Wert& e) { return text(e); }); }


std::map<std::string, std::string> text_map(const Wert& w) {
    if (!w.is_object()) throw Fehler(erwartet(w, "a map"));
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : w.items()) out[k] = text(v);
    return out;
}

std::map<std::string, std::uint32_t> u32_map(const Wert& w) {
    if (!w.is_object()) throw Fehler(erwartet(w, "a map"));
    std::map<std::string, std::uint32_t> out;
    for (const auto& [k, v] : w.items()) out[k] = u32(v);
    return out;
}

std::string text_fuer_json(std::string_view bytes) { return platform::lossy_utf8(bytes); }

std::string pfad_fuer_json(const fs::path& pfad) { return platform::display(pfad); }

std::string schreiben(const Wert& wert) {
    // Every text is converted on the way in; `replace` only guards against
    // one that slipped through, so that a save never throws.
    return wert.dump(2, ' ', false, Wert::error_handler_t::replace);
}

bool laden(const fs::path& pfad, std::uint64_t max_groesse, const std::function<void(const Dokument&)>& lesen) {
    unlesbar_vergessen(schluessel(pfad));
    auto text = platform::begrenzt_lesen(pfad, max_groesse);
    if (!text) {
        if (text.error().err == ENOENT || text.error().err == ENOTDIR) return false;
        unlesbar_merken(pfad, text.error().grund);
        return false;
    }
    auto doc = parsen(*text);
    if (!doc) {
        unlesbar_merken(pfad, doc.error());
        return false;
    }
    try {
        lesen(*doc);
    } catch (const std::exception& e) {
        unlesbar_merken(pfad, e.what());
        return false;
    }
    return true;
}

fs::path tmp_pfad(const fs::path& pfad) {
    fs::path tmp = pfad;
    tmp.replace_extension("json.tmp");
    return tmp;
}

std::expected<void, std::string> speichern(const fs::path& pfad, std::string_view inhalt, unsigned modus,
                                           const Speicherhaken& haken) {
    const std::string key = schluessel(pfad);
    std::lock_guard lock(schreiber_fuer(key));
    // Never wider than the file it replaces: a user who closed a state file
    // to others keeps it closed. The owner keeps reading and writing it.
    if (!unlesbar_grund(key))
        if (auto alt = platform::lstatus(pfad); alt && alt->art == platform::Art::datei)
            modus = (modus & alt->rechte & 0777) | 0600;

    auto fehlschlag = [&](std::string grund) -> std::expected<void, std::string> {
        fmt::print(stderr, "zib: could not save {}: {}\n", platform::display(pfad), grund);
        return std::unexpected(std::move(grund));
    };

    // A new temporary file every time: one left over by a killed save, or a
    // link someone put in its place, would keep its own mode or lead
    // elsewhere, and a file holding secrets must never exist with a wider
    // mode, not even for a moment.
    auto entwurf = platform::Entwurf::schreiben(pfad, inhalt, {.temp = tmp_pfad(pfad), .modus = modus});
    if (!entwurf) return fehlschlag(entwurf.error().text());

    // Only now that the new text is safely on disk: a save that fails
    // before this point leaves even a damaged file where it was.
    if (auto grund = unlesbar_grund(key)) {
        auto r = beiseite(pfad, *grund);
        if (!r) return fehlschlag("could not keep the unreadable file: " + r.error());
        unlesbar_vergessen(key);
    }

    if (haken.vor_umbenennen) haken.vor_umbenennen(pfad);
    if (auto r = entwurf->einsetzen(); !r) return fehlschlag(r.error().text());
    if (auto r = platform::fsync_dir(pfad.parent_path().empty() ? fs::path(".") : pfad.parent_path()); !r)
        fmt::print(stderr, "zib: {} was saved, but its folder could not be flushed: {}\n",
                   platform::display(pfad), r.error().grund);
    return {};
}

}  // namespace zib::json_strikt
