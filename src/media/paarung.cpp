#include "media/paarung.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "media/clips.h"
#include "platform/process.h"

namespace zib::tonsync {

namespace fs = std::filesystem;

namespace {

// The most samples one file contributes.
constexpr std::size_t MAX_SAMPLES = static_cast<std::size_t>(max_dekodiert_sekunden) * 8000;
// Less sound than this (one second) says nothing about an offset.
constexpr std::size_t MIN_SAMPLES = 8000;

bool tag_passt(const Medium& video, const Medium& sound) {
    return !video.tag || !sound.tag || *video.tag == *sound.tag;
}

// Builds the onset envelope sample by sample, so a decoder's output can pass
// through it without being held.
class Kurvenbauer {
public:
    explicit Kurvenbauer(std::size_t grenze = SIZE_MAX) : grenze_(grenze) {}

    void dazu(std::int16_t s) {
        if (n_ >= grenze_) return;
        ++n_;
        summe_ += std::abs(static_cast<int>(s));
        if (++im_block_ == 8) block();
    }

    // Little-endian byte pairs; a byte left over waits for the next piece.
    void bytes(std::string_view b) {
        std::size_t i = 0;
        if (halb_ && !b.empty()) {
            dazu(zusammen(*halb_, static_cast<unsigned char>(b[0])));
            halb_.reset();
            i = 1;
        }
        for (; i + 1 < b.size(); i += 2)
            dazu(zusammen(static_cast<unsigned char>(b[i]), static_cast<unsigned char>(b[i + 1])));
        if (i < b.size()) halb_ = static_cast<unsigned char>(b[i]);
    }

    std::size_t anzahl() const { return n_; }

    Huellkurve fertig() {
        if (im_block_ > 0) block();
        if (d_.empty()) return {};
        double summe = 0;
        for (float x : d_) summe += x;
        const auto mu = static_cast<float>(summe / static_cast<double>(d_.size()));
        double quadrate = 0;
        for (float x : d_) quadrate += static_cast<double>(x - mu) * static_cast<double>(x - mu);
        auto sigma = static_cast<float>(std::sqrt(quadrate / static_cast<double>(d_.size())));
        if (sigma < 1e-6f) sigma = 1e-6f;
        for (float& x : d_) x = (x - mu) / sigma;
        return std::move(d_);
    }

private:
    static std::int16_t zusammen(unsigned char lo, unsigned char hi) {
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
    }

    void block() {
        const float mittel = static_cast<float>(summe_) / static_cast<float>(im_block_);
        const float e = std::log(1.0f + mittel);
        const std::size_t j = d_.size();
        // Rises against ten blocks (10 ms) before; the first ten against the first.
        const float vorher = j < 10 ? (j == 0 ? e : e0_) : ring_[j % 10];
        if (j == 0) e0_ = e;
        d_.push_back(std::max(0.0f, e - vorher));
        ring_[j % 10] = e;
        summe_ = 0;
        im_block_ = 0;
    }

    std::size_t grenze_;
    std::size_t n_ = 0;
    long summe_ = 0;
    int im_block_ = 0;
    float e0_ = 0;
    float ring_[10] = {};
    std::optional<unsigned char> halb_;
    std::vector<float> d_;
};

// Runs ffmpeg over the first audio stream of a file, 8000 Hz mono signed
// 16-bit, handing its output on as it comes. False when there is no ffmpeg,
// it cannot be started or it ran past its time.
bool dekodieren(const fs::path& pfad, double dauer, const medien::Werkzeuge& w,
                const std::function<void(std::string_view)>& ausgabe) {
    const auto ff = clips::ffmpeg(w);
    if (!ff) return false;
    // A slow decoder still manages ten times real time: an hour of sound
    // gets six minutes beyond the usual time.
    const double sekunden = std::isfinite(dauer) && dauer > 0 ? std::min(dauer, max_dekodiert_sekunden)
                                                               : max_dekodiert_sekunden;
    const auto zeit = w.ffmpeg_zeit + std::chrono::milliseconds(static_cast<long long>(sekunden * 100));
    // "file:" keeps ffmpeg from taking a name for a protocol or a pattern.
    platform::RunOptions optionen;
    optionen.timeout = zeit;
    optionen.max_ausgabe = 64 << 10;  // its messages; the sound goes to `ausgabe`
    optionen.auf_ausgabe = ausgabe;
    auto r = platform::run({ff->native(), "-nostdin", "-v", "error", "-i", "file:" + pfad.native(), "-map",
                            "0:a:0", "-ac", "1", "-ar", "8000", "-t",
                            std::to_string(static_cast<long long>(max_dekodiert_sekunden)), "-f", "s16le", "-"},
                           optionen);
    return r && !r->timed_out;
}

// Forward and inverse real transforms of one size, with their scratch
// space: a plan serves one thread at a time.
struct Plaene {
    std::size_t n = 0;
    kiss_fftr_cfg vor = nullptr;
    kiss_fftr_cfg zurueck = nullptr;
    explicit Plaene(std::size_t groesse)
        : n(groesse),
          vor(kiss_fftr_alloc(static_cast<int>(groesse), 0, nullptr, nullptr)),
          zurueck(kiss_fftr_alloc(static_cast<int>(groesse), 1, nullptr, nullptr)) {}
    Plaene(const Plaene&) = delete;
    Plaene& operator=(const Plaene&) = delete;
    ~Plaene() {
        if (vor) kiss_fftr_free(vor);
        if (zurueck) kiss_fftr_free(zurueck);
    }
};

// Plans lent to the threads of one search and taken back: making a plan
// costs as much as several transforms, and the comparisons of a search
// mostly share a size. They go when the search ends (at the largest size a
// plan holds a hundred megabytes).
class Planvorrat {
public:
    class Leihe {
    public:
        Leihe(Planvorrat& v, std::unique_ptr<Plaene> p) : vorrat_(v), plan_(std::move(p)) {}
        Leihe(const Leihe&) = delete;
        Leihe& operator=(const Leihe&) = delete;
        ~Leihe() {
            if (plan_) vorrat_.zurueck(std::move(plan_));
        }
        Plaene* operator->() const { return plan_.get(); }
        explicit operator bool() const { return plan_ != nullptr; }

    private:
        Planvorrat& vorrat_;
        std::unique_ptr<Plaene> plan_;
    };

    Leihe leihen(std::size_t n) {
        {
            std::lock_guard lock(mutex_);
            for (auto it = frei_.begin(); it != frei_.end(); ++it)
                if ((*it)->n == n) {
                    auto p = std::move(*it);
                    frei_.erase(it);
                    return Leihe(*this, std::move(p));
                }
        }
        auto p = std::make_unique<Plaene>(n);
        if (!p->vor || !p->zurueck) p.reset();
        return Leihe(*this, std::move(p));
    }

private:
    void zurueck(std::unique_ptr<Plaene> p) {
        std::lock_guard lock(mutex_);
        frei_.push_back(std::move(p));
    }
    std::mutex mutex_;
    std::vector<std::unique_ptr<Plaene>> frei_;
};

using Spektrum = std::vector<kiss_fft_cpx>;

std::size_t spektrum_bytes(std::size_t n) { return (n / 2 + 1) * sizeof(kiss_fft_cpx); }

// What one search may hold in kept transforms, and in the buffers of its
// threads, at once: a gigabyte each.
constexpr std::size_t SPEICHER = std::size_t{1} << 30;

std::optional<Spektrum> spektrum(const Huellkurve& x, std::size_t n, Planvorrat& vorrat) {
    auto p = vorrat.leihen(n);
    if (!p) return std::nullopt;
    std::vector<float> zeit(n, 0.0f);
    std::copy(x.begin(), x.end(), zeit.begin());
    Spektrum s(n / 2 + 1);
    kiss_fftr(p->vor, zeit.data(), s.data());
    return s;
}

// The transform size for two envelopes, or 0 when they are too short to
// compare or too long for the largest transform.
std::size_t groesse(std::size_t nv, std::size_t na) {
    if (nv < 1000 || na < 1000) return 0;
    const std::size_t n = std::bit_ceil(nv + na);
    return n <= max_fft ? n : 0;
}

// The comparison with both transforms at hand (`V` of `v`, `A` of `a`, size n).
std::optional<Vergleich> vergleichen_mit(const Huellkurve& v, const Spektrum& V, const Huellkurve& a,
                                         const Spektrum& A, std::size_t n, Planvorrat& vorrat) {
    auto p = vorrat.leihen(n);
    if (!p) return std::nullopt;
    Spektrum produkt(n / 2 + 1);
    for (std::size_t k = 0; k < produkt.size(); ++k) {
        // A[k] times the conjugate of V[k].
        produkt[k].r = A[k].r * V[k].r + A[k].i * V[k].i;
        produkt[k].i = A[k].i * V[k].r - A[k].r * V[k].i;
    }
    std::vector<float> c(n);
    kiss_fftri(p->zurueck, produkt.data(), c.data());

    const auto nv = static_cast<long long>(v.size());
    const auto na = static_cast<long long>(a.size());
    const long long noetig = std::max(std::min(na, nv) / 2, 1000LL);
    const double nn = static_cast<double>(n);
    std::size_t gewertet = 0;
    long long bester = 0;
    double beste = -INFINITY;
    for (long long lag = 1 - nv; lag <= na - 1; ++lag) {
        const long long ueberlappung = std::min(lag + nv, na) - std::max(lag, 0LL);
        if (ueberlappung < noetig) continue;
        const std::size_t idx = lag >= 0 ? static_cast<std::size_t>(lag) : n - static_cast<std::size_t>(-lag);
        const double wert = static_cast<double>(c[idx]) / nn / std::sqrt(static_cast<double>(ueberlappung));
        ++gewertet;
        // Ascending lags: on equal scores the larger lag wins.
        if (wert >= beste) {
            beste = wert;
            bester = lag;
        }
    }
    if (gewertet < 10) return std::nullopt;

    const long long vi = std::max(-bester, 0LL);
    const long long ai = std::max(bester, 0LL);
    const long long z = std::min(nv - vi, na - ai);
    double r = 0;
    if (z >= 2) {
        double mv = 0, ma = 0;
        for (long long i = 0; i < z; ++i) {
            mv += v[static_cast<std::size_t>(vi + i)];
            ma += a[static_cast<std::size_t>(ai + i)];
        }
        mv /= static_cast<double>(z);
        ma /= static_cast<double>(z);
        double sva = 0, svv = 0, saa = 0;
        for (long long i = 0; i < z; ++i) {
            const double dv = v[static_cast<std::size_t>(vi + i)] - mv;
            const double da = a[static_cast<std::size_t>(ai + i)] - ma;
            sva += dv * da;
            svv += dv * dv;
            saa += da * da;
        }
        if (svv > 0 && saa > 0) r = sva / std::sqrt(svv * saa);
    }
    return Vergleich{bester, r};
}

std::optional<Vergleich> vergleichen(const Huellkurve& v, const Huellkurve& a, std::size_t n, Planvorrat& vorrat) {
    auto V = spektrum(v, n, vorrat);
    auto A = spektrum(a, n, vorrat);
    if (!V || !A) return std::nullopt;
    return vergleichen_mit(v, *V, a, *A, n, vorrat);
}

// The pair of the candidate with the highest r of at least 0.3, the later
// one on a tie; `ergebnisse` holds one comparison per candidate, none where
// the day rule or the comparison left it out.
std::optional<Paar> waehlen(const Medium& video, const std::vector<Kandidat>& kandidaten,
                            const std::vector<std::optional<Vergleich>>& ergebnisse) {
    std::optional<std::size_t> gewinner;
    for (std::size_t i = 0; i < kandidaten.size(); ++i) {
        const auto& e = ergebnisse[i];
        if (!e || !(e->r >= 0.3)) continue;
        if (!gewinner || e->r >= ergebnisse[*gewinner]->r) gewinner = i;
    }
    if (!gewinner) return std::nullopt;
    const auto& e = *ergebnisse[*gewinner];
    return Paar{.video = video,
                .audio = kandidaten[*gewinner].medium,
                .versatz = static_cast<double>(e.lag) / -1000.0,
                .wert = e.r,
                .methode = 1};
}

unsigned kerne() { return std::max(1u, std::thread::hardware_concurrency()); }

// Calls f(0) ... f(anzahl - 1) on up to `threads` threads. The calls write
// only their own results, so the outcome is that of a serial run.
void parallel(std::size_t anzahl, unsigned threads, const std::function<void(std::size_t)>& f) {
    const auto n = static_cast<unsigned>(std::min<std::size_t>(threads, anzahl));
    if (n <= 1) {
        for (std::size_t i = 0; i < anzahl; ++i) f(i);
        return;
    }
    std::atomic<std::size_t> naechster{0};
    std::exception_ptr fehler;
    std::mutex fehler_mutex;
    auto arbeiter = [&] {
        for (std::size_t i; (i = naechster.fetch_add(1)) < anzahl;) {
            try {
                f(i);
            } catch (...) {
                std::lock_guard lock(fehler_mutex);
                if (!fehler) fehler = std::current_exception();
            }
        }
    };
    std::vector<std::jthread> pool;
    pool.reserve(n - 1);
    for (unsigned t = 1; t < n; ++t) pool.emplace_back(arbeiter);
    arbeiter();
    pool.clear();
    if (fehler) std::rethrow_exception(fehler);
}

bool waveform_versuchen(const Medium& v) { return v.kanaele != 0 || v.rate != 0 || v.dauer > 0; }

}  // namespace

std::optional<Paar> per_timecode(const Medium& video, const std::vector<Medium>& sounds) {
    if (!video.start || sounds.empty()) return std::nullopt;
    const double vs = *video.start;
    const bool hat_dauer = std::isfinite(video.dauer) && video.dauer > 0;
    const double ve = hat_dauer ? vs + video.dauer : vs;
    const double mindestens = hat_dauer ? std::min(0.5 * video.dauer, 1.0) : 0.0;
    const Medium* bester = nullptr;
    double beste = 0;
    for (const auto& s : sounds) {
        if (!s.start || !tag_passt(video, s)) continue;
        const double as = *s.start;
        const double ae = as + s.dauer;
        double ueberlappung = std::fmin(ve, ae) - std::fmax(vs, as);
        if (!(ueberlappung > 0)) ueberlappung = 0;
        // With a duration the minimum is above 0, so a touch is no overlap;
        // without one, only a sound file running when the video began can
        // be its partner.
        const bool passt = hat_dauer ? ueberlappung >= mindestens : (as <= vs && vs < ae);
        if (passt && (!bester || ueberlappung >= beste)) {
            bester = &s;
            beste = ueberlappung;
        }
    }
    if (!bester) return std::nullopt;
    return Paar{.video = video, .audio = *bester, .versatz = *bester->start - vs, .wert = beste, .methode = 0};
}

bool kann_dekodieren(const medien::Werkzeuge& w) { return clips::ffmpeg(w).has_value(); }

Samples pcm16(std::string_view bytes) {
    Samples s(bytes.size() / 2);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(
            static_cast<unsigned char>(bytes[2 * i]) | (static_cast<unsigned char>(bytes[2 * i + 1]) << 8)));
    return s;
}

std::optional<Samples> samples(const fs::path& path, const medien::Werkzeuge& w) {
    Samples s;
    std::optional<unsigned char> halb;
    auto nimm = [&](std::string_view b) {
        std::string stueck;
        if (halb) {
            stueck.push_back(static_cast<char>(*halb));
            halb.reset();
        }
        stueck.append(b);
        if (stueck.size() % 2) {
            halb = static_cast<unsigned char>(stueck.back());
            stueck.pop_back();
        }
        const std::size_t platz = MAX_SAMPLES - std::min(MAX_SAMPLES, s.size());
        auto neu = pcm16(stueck);
        s.insert(s.end(), neu.begin(), neu.begin() + static_cast<std::ptrdiff_t>(std::min(platz, neu.size())));
    };
    if (!dekodieren(path, 0, w, nimm) || s.size() <= MIN_SAMPLES) return std::nullopt;
    return s;
}

Huellkurve huellkurve(const Samples& samples) {
    Kurvenbauer k;
    for (auto s : samples) k.dazu(s);
    return k.fertig();
}

std::optional<Huellkurve> huellkurve_von(const fs::path& path, double dauer, const medien::Werkzeuge& w) {
    Kurvenbauer k(MAX_SAMPLES);
    if (!dekodieren(path, dauer, w, [&](std::string_view b) { k.bytes(b); }) || k.anzahl() <= MIN_SAMPLES)
        return std::nullopt;
    return k.fertig();
}

std::optional<Vergleich> vergleichen(const Huellkurve& video, const Huellkurve& sound) {
    const std::size_t n = groesse(video.size(), sound.size());
    if (n == 0) return std::nullopt;
    Planvorrat vorrat;
    return vergleichen(video, sound, n, vorrat);
}

std::optional<Paar> per_welle(const Medium& video, const std::vector<Kandidat>& kandidaten,
                              const medien::Werkzeuge& w) {
    auto kurve = huellkurve_von(video.datei, video.dauer, w);
    if (!kurve) return std::nullopt;
    return per_welle(video, *kurve, kandidaten);
}

std::optional<Paar> per_welle(const Medium& video, const Huellkurve& kurve, const std::vector<Kandidat>& kandidaten) {
    Planvorrat vorrat;
    std::vector<std::optional<Vergleich>> ergebnisse(kandidaten.size());
    for (std::size_t i = 0; i < kandidaten.size(); ++i) {
        if (!tag_passt(video, kandidaten[i].medium)) continue;
        if (auto n = groesse(kurve.size(), kandidaten[i].kurve.size()))
            ergebnisse[i] = vergleichen(kurve, kandidaten[i].kurve, n, vorrat);
    }
    return waehlen(video, kandidaten, ergebnisse);
}

std::vector<Paar> finden(const std::vector<Medium>& videos, const std::vector<Medium>& sounds,
                         const medien::Werkzeuge& w) {
    std::vector<Paar> paare;
    for (const auto& v : videos)
        if (auto p = per_timecode(v, sounds)) paare.push_back(std::move(*p));

    std::vector<const Medium*> uebrig;
    for (const auto& v : videos) {
        const bool gepaart =
            std::any_of(paare.begin(), paare.end(), [&](const Paar& p) { return p.video.datei == v.datei; });
        if (!gepaart && waveform_versuchen(v)) uebrig.push_back(&v);
    }

    // Decoding only pays when a video is left to compare.
    if (!uebrig.empty() && !sounds.empty() && kann_dekodieren(w)) {
        const unsigned threads = kerne();
        Planvorrat vorrat;
        // Every file is decoded once, several at a time.
        std::vector<std::optional<Huellkurve>> ton(sounds.size());
        std::vector<std::optional<Huellkurve>> bild(uebrig.size());
        parallel(sounds.size() + uebrig.size(), threads, [&](std::size_t i) {
            if (i < sounds.size()) ton[i] = huellkurve_von(sounds[i].datei, sounds[i].dauer, w);
            else bild[i - sounds.size()] = huellkurve_von(uebrig[i - sounds.size()]->datei,
                                                          uebrig[i - sounds.size()]->dauer, w);
        });
        std::vector<Kandidat> kandidaten;
        for (std::size_t i = 0; i < sounds.size(); ++i)
            if (ton[i]) kandidaten.push_back({sounds[i], std::move(*ton[i])});

        if (!kandidaten.empty()) {
            // Each sound file is transformed once per size its comparisons use.
            std::vector<std::pair<std::size_t, std::size_t>> gebraucht;  // (candidate, size)
            for (std::size_t k = 0; k < kandidaten.size(); ++k)
                for (std::size_t b = 0; b < uebrig.size(); ++b)
                    if (bild[b] && tag_passt(*uebrig[b], kandidaten[k].medium))
                        if (auto n = groesse(bild[b]->size(), kandidaten[k].kurve.size()))
                            gebraucht.emplace_back(k, n);
            std::sort(gebraucht.begin(), gebraucht.end());
            gebraucht.erase(std::unique(gebraucht.begin(), gebraucht.end()), gebraucht.end());
            // Kept up to a budget; a transform beyond it is made again for
            // each comparison that needs it.
            std::vector<std::optional<Spektrum>> spektren(gebraucht.size());
            std::vector<std::size_t> zu_machen;
            std::size_t bytes = 0, n_max = 0;
            for (std::size_t i = 0; i < gebraucht.size(); ++i) {
                const std::size_t n = gebraucht[i].second;
                n_max = std::max(n_max, n);
                if (bytes + spektrum_bytes(n) > SPEICHER) continue;
                bytes += spektrum_bytes(n);
                zu_machen.push_back(i);
            }
            // Each thread at work holds plans and buffers of about 40 bytes
            // per point of the transform: long files get fewer threads.
            const auto arbeiter = static_cast<unsigned>(
                std::clamp<std::size_t>(SPEICHER / (40 * std::max<std::size_t>(n_max, 1)), 1, threads));
            parallel(zu_machen.size(), arbeiter, [&](std::size_t j) {
                const auto i = zu_machen[j];
                spektren[i] = spektrum(kandidaten[gebraucht[i].first].kurve, gebraucht[i].second, vorrat);
            });
            auto spektrum_von = [&](std::size_t k, std::size_t n) -> const Spektrum* {
                auto it = std::lower_bound(gebraucht.begin(), gebraucht.end(), std::pair{k, n});
                if (it == gebraucht.end() || *it != std::pair{k, n}) return nullptr;
                const auto& s = spektren[static_cast<std::size_t>(it - gebraucht.begin())];
                return s ? &*s : nullptr;
            };

            // One task per video: its own transform once per size, then every
            // sound file of its day.
            std::vector<std::optional<Paar>> welle(uebrig.size());
            parallel(uebrig.size(), arbeiter, [&](std::size_t b) {
                if (!bild[b]) return;
                const auto& v = *bild[b];
                std::map<std::size_t, std::optional<Spektrum>> eigene;
                std::vector<std::optional<Vergleich>> ergebnisse(kandidaten.size());
                for (std::size_t k = 0; k < kandidaten.size(); ++k) {
                    if (!tag_passt(*uebrig[b], kandidaten[k].medium)) continue;
                    const std::size_t n = groesse(v.size(), kandidaten[k].kurve.size());
                    if (n == 0) continue;
                    const Spektrum* A = spektrum_von(k, n);
                    std::optional<Spektrum> neu;
                    if (!A && (neu = spektrum(kandidaten[k].kurve, n, vorrat))) A = &*neu;
                    if (!A) continue;
                    auto it = eigene.find(n);
                    if (it == eigene.end()) it = eigene.emplace(n, spektrum(v, n, vorrat)).first;
                    if (!it->second) continue;
                    ergebnisse[k] = vergleichen_mit(v, *it->second, kandidaten[k].kurve, *A, n, vorrat);
                }
                welle[b] = waehlen(*uebrig[b], kandidaten, ergebnisse);
            });
            for (auto& p : welle)
                if (p) paare.push_back(std::move(*p));
        }
    }

    std::stable_sort(paare.begin(), paare.end(),
                     [](const Paar& a, const Paar& b) { return a.video.datei < b.video.datei; });
    return paare;
}

}  // namespace zib::tonsync
