#include "state/json_strikt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <variant>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "platform/datei.h"
#include "platform/errors.h"

namespace zib::json_strikt {

namespace {

// Builds the document like nlohmann's own DOM parser, but notes every key
// that an object is given a second time: nlohmann alone would silently keep
// the last one, and a record must refuse it. The notes name the object by
// its path, because values still move while the tree grows; `fertig`
// turns them into addresses once it is complete.
class Aufbau {
public:
    bool null() { return einfach(Wert(nullptr)); }
    bool boolean(bool b) { return einfach(Wert(b)); }
    bool number_integer(Wert::number_integer_t v) { return einfach(Wert(v)); }
    bool number_unsigned(Wert::number_unsigned_t v) { return einfach(Wert(v)); }
    bool number_float(Wert::number_float_t v, const Wert::string_t&) { return einfach(Wert(v)); }
    bool string(Wert::string_t& s) { return einfach(Wert(std::move(s))); }
    bool binary(Wert::binary_t&) { return false; }

    bool start_object(std::size_t) {
        oeffnen(Wert::object());
        return true;
    }
    bool key(Wert::string_t& k) {
        auto& objekt = stapel_.back()->get_ref<Wert::object_t&>();
        auto it = objekt.find(k);
        if (it != objekt.end()) {
            // The first value goes, and with it what was noted inside it.
            pfad_.push_back(k);
            std::erase_if(notizen_, [&](const Notiz& n) {
                return n.pfad.size() >= pfad_.size() && std::equal(pfad_.begin(), pfad_.end(), n.pfad.begin());
            });
            pfad_.pop_back();
            notizen_.push_back({pfad_, k});
            objekt.erase(it);
        }
        // Nothing is added to this object until the value has been stored.
        platz_ = &objekt[k];
        schluessel_ = k;
        return true;
    }
    bool end_object() {
        schliessen();
        return true;
    }
    bool start_array(std::size_t) {
        oeffnen(Wert::array());
        return true;
    }
    bool end_array() {
        schliessen();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const Wert::exception& ex) {
        fehler_ = ex.what();
        return false;
    }

    const std::string& fehler() const { return fehler_; }

    Dokument fertig() {
        Dokument doc;
        doc.wert = std::move(wurzel_);
        for (const auto& n : notizen_) {
            const Wert* w = &doc.wert;
            for (const auto& teil : n.pfad) {
                if (const auto* k = std::get_if<std::string>(&teil)) {
                    w = &*w->find(*k);
                } else {
                    w = &(*w)[std::get<size_t>(teil)];
                }
            }
            doc.doppelt[&w->get_ref<const Wert::object_t&>()].push_back(n.key);
        }
        return doc;
    }

private:
    using Teil = std::variant<std::string, size_t>;
    struct Notiz {
        std::vector<Teil> pfad;  // of the object that had the key twice
        std::string key;
    };

    Wert* ablegen(Wert&& w, Teil* teil = nullptr) {
        if (stapel_.empty()) {
            wurzel_ = std::move(w);
            return &wurzel_;
        }
        Wert& oben = *stapel_.back();
        if (oben.is_array()) {
            auto& a = oben.get_ref<Wert::array_t&>();
            a.push_back(std::move(w));
            if (teil) *teil = a.size() - 1;
            return &a.back();
        }
        if (teil) *teil = schluessel_;
        *platz_ = std::move(w);
        return platz_;
    }
    bool einfach(Wert&& w) {
        ablegen(std::move(w));
        return true;
    }
    void oeffnen(Wert&& w) {
        Teil teil;
        const bool wurzel = stapel_.empty();
        stapel_.push_back(ablegen(std::move(w), &teil));
        if (!wurzel) pfad_.push_back(std::move(teil));
    }
    void schliessen() {
        stapel_.pop_back();
        if (!stapel_.empty()) pfad_.pop_back();
    }

    Wert wurzel_;
    std::vector<Wert*> stapel_;
    std::vector<Teil> pfad_;
    std::vector<Notiz> notizen_;
    Wert* platz_ = nullptr;
    std::string schluessel_;
    std::string fehler_ = "the document could not be read";
};

std::string erwartet(const Wert& w, std::string_view was) {
    return "invalid type: " + art(w) + ", expected " + std::string(was);
}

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
    // The reason may quote the file; it goes into one line of text.
    std::string zeile = platform::lossy_utf8(grund);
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

std::expected<std::string, int> datei_lesen(const fs::path& pfad) {
    int fd = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    platform::Datei datei(fd);
    std::string text;
    char puffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, puffer, sizeof puffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) break;
        text.append(puffer, static_cast<size_t>(n));
    }
    return text;
}

fs::path ordner_von(const fs::path& pfad) {
    fs::path p = pfad.parent_path();
    return p.empty() ? fs::path(".") : p;
}

// Renames the unreadable file aside under a name that does not exist yet.
std::expected<void, std::string> beiseite(const fs::path& pfad, const std::string& grund) {
    const std::string zeit = fmt::format("{:%Y-%m-%d_%H%M%S}", fmt::localtime(std::time(nullptr)));
    for (int n = 1; n < 1000; ++n) {
        fs::path ziel = pfad;
        ziel += ".unreadable-" + zeit + (n == 1 ? std::string() : "-" + std::to_string(n));
        int r = ::renameat2(AT_FDCWD, pfad.c_str(), AT_FDCWD, ziel.c_str(), RENAME_NOREPLACE);
        if (r != 0 && errno == EINVAL) {
            // A file system without RENAME_NOREPLACE: we are the file's only
            // writer, so looking first is enough.
            struct stat st;
            if (::lstat(ziel.c_str(), &st) == 0) {
                errno = EEXIST;
            } else {
                r = ::rename(pfad.c_str(), ziel.c_str());
            }
        }
        if (r == 0) {
            (void)platform::fsync_dir(ordner_von(pfad));
            fmt::print(stderr, "zib: {} could not be read ({}); kept it as {}\n", platform::display(pfad),
                       grund, platform::display(ziel.filename()));
            return {};
        }
        if (errno == ENOENT) return {};  // gone in the meantime: nothing to keep
        if (errno != EEXIST) return std::unexpected(platform::path_error(pfad, errno));
    }
    return std::unexpected(platform::path_error(pfad, EEXIST));
}

std::expected<void, std::string> tmp_schreiben(const fs::path& tmp, std::string_view inhalt) {
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(platform::path_error(tmp, errno));
    int fehler = 0;
    for (size_t pos = 0; pos < inhalt.size();) {
        ssize_t n = ::write(fd, inhalt.data() + pos, inhalt.size() - pos);
        if (n < 0) {
            if (errno == EINTR) continue;
            fehler = errno;
            break;
        }
        pos += static_cast<size_t>(n);
    }
    // Without the flush a power cut after the rename can leave an empty or
    // torn file under the real name.
    if (fehler == 0) fehler = platform::full_fsync(fd);
    if (::close(fd) != 0 && fehler == 0) fehler = errno;
    if (fehler == 0) return {};
    ::unlink(tmp.c_str());
    return std::unexpected(platform::path_error(tmp, fehler));
}

}  // namespace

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
    Aufbau aufbau;
    bool ok = Wert::sax_parse(text.data(), text.data() + text.size(), &aufbau, Wert::input_format_t::json,
                              true, false);
    if (!ok) return std::unexpected(aufbau.fehler());
    return aufbau.fertig();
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
        case Wert::value_t::string: return fmt::format("string \"{}\"", w.get_ref<const std::string&>());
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

pruefsumme::Algo algo(const Wert& w) {
    if (!w.is_string()) throw Fehler(erwartet(w, "a checksum name"));
    const auto& s = w.get_ref<const std::string&>();
    auto a = pruefsumme::aus_name(s);
    if (!a) throw Fehler(pruefsumme::unbekannt(s));
    return *a;
}

std::vector<std::string> texte(const Wert& w) { return liste(w, [](const Wert& e) { return text(e); }); }

std::vector<pruefsumme::Algo> algos(const Wert& w) { return liste(w, [](const Wert& e) { return algo(e); }); }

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

bool laden(const fs::path& pfad, const std::function<void(const Dokument&)>& lesen) {
    unlesbar_vergessen(schluessel(pfad));
    auto text = datei_lesen(pfad);
    if (!text) {
        if (text.error() == ENOENT || text.error() == ENOTDIR) return false;
        unlesbar_merken(pfad, platform::os_error(text.error()));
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

std::expected<void, std::string> speichern(const fs::path& pfad, std::string_view inhalt) {
    const std::string key = schluessel(pfad);
    std::lock_guard lock(schreiber_fuer(key));

    auto fehlschlag = [&](std::string grund) -> std::expected<void, std::string> {
        fmt::print(stderr, "zib: could not save {}: {}\n", platform::display(pfad), grund);
        return std::unexpected(std::move(grund));
    };

    const fs::path tmp = tmp_pfad(pfad);
    if (auto r = tmp_schreiben(tmp, inhalt); !r) return fehlschlag(r.error());

    // Only now that the new text is safely on disk: a save that fails
    // before this point leaves even a damaged file where it was.
    if (auto grund = unlesbar_grund(key)) {
        auto r = beiseite(pfad, *grund);
        if (!r) {
            ::unlink(tmp.c_str());
            return fehlschlag("could not keep the unreadable file: " + r.error());
        }
        unlesbar_vergessen(key);
    }

    if (::rename(tmp.c_str(), pfad.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return fehlschlag(platform::path_error(pfad, e));
    }
    if (int e = platform::fsync_dir(ordner_von(pfad)); e != 0)
        fmt::print(stderr, "zib: {} was saved, but its folder could not be flushed: {}\n",
                   platform::display(pfad), platform::os_error(e));
    return {};
}

}  // namespace zib::json_strikt
