/*
 * Sends one HTTPS request through libcurl and gathers the reply; a separate helper encodes form
 * fields. senden first checks the address, the headers, the file slice and the extra certificates,
 * so that a caller's mistake ends the call before a connection is opened. It then sets up a curl
 * handle whose callbacks share one Lauf on senden's stack: they collect the reply, count bytes and
 * note why they stopped the transfer. After curl_easy_perform, senden weighs those notes, the
 * status and curl's own code in a fixed order and returns an Antwort or a Fehler.
 */
#include "platform/https.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <mutex>

#include "platform/errors.h"

namespace zib::https {

namespace {

// A hostile server must not fill memory through its header lines either.
constexpr std::size_t max_kopfbytes = 256 * 1024;
constexpr std::uint64_t max_ca_datei = 4ull << 20;

// curl's global state must be set up before the first handle is made, and senden may run in
// several threads; call_once lets one thread do it while the others wait.
void global_init() {
    static std::once_flag einmal;
    std::call_once(einmal, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Folds only A to Z, so the locale has no influence; header names and the URL scheme are ASCII.
bool gleich_ohne_fall(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto klein = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
               return klein(x) == klein(y);
           });
}

// The result is a view into the caller's buffer. kopf_rueckruf copies it into a string at once,
// because curl's buffer is valid only during the callback.
std::string_view trimmen(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

Fehler transport(std::string text) {
    Fehler f;
    f.art = Fehler::Art::Transport;
    f.text = std::move(text);
    return f;
}

Fehler datei(std::string text) {
    Fehler f;
    f.art = Fehler::Art::Datei;
    f.text = std::move(text);
    return f;
}

// Owns its certificates and frees them at the end. A copy would free them a second time, so
// copying is deleted.
struct X509Liste {
    std::vector<X509*> certs;
    X509Liste() = default;
    X509Liste(const X509Liste&) = delete;
    X509Liste& operator=(const X509Liste&) = delete;
    ~X509Liste() {
        for (X509* c : certs) X509_free(c);
    }
};

// The extra trusted certificates, read before anything is sent so that a bad
// file is the caller's error and not a TLS failure.
std::expected<void, Fehler> ca_laden(const std::filesystem::path& pfad, X509Liste& liste) {
    std::ifstream in(pfad, std::ios::binary);
    if (!in) return std::unexpected(transport("the CA file " + platform::display(pfad) + " cannot be read"));
    std::string pem;
    char puffer[65536];
    // The last read usually comes up short and sets the fail state, so gcount decides whether
    // there are still bytes to take. Checking the size in every round stops an endless input
    // early.
    while (in.read(puffer, sizeof puffer) || in.gcount() > 0) {
        pem.append(puffer, static_cast<std::size_t>(in.gcount()));
        if (pem.size() > max_ca_datei)
            return std::unexpected(transport("the CA file " + platform::display(pfad) + " is too large"));
    }
    // The BIO reads straight from `pem`, which must outlive it. The limit of 4 MiB (4194304 bytes)
    // keeps the size within an int.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                  &BIO_free);
    while (bio) {
        // Each call takes the next certificate and hands over its ownership, which passes to
        // `liste`; null ends the loop. Without a BIO the list stays empty and the check below
        // reports it.
        X509* c = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
        if (!c) break;
        liste.certs.push_back(c);
    }
    if (liste.certs.empty())
        return std::unexpected(transport("the CA file " + platform::display(pfad) + " holds no certificate"));
    return {};
}

// curl calls this with the SSL_CTX of a new connection, before the handshake. The store takes a
// reference of its own to each certificate, so the list keeps its own and can be used again for a
// further connection, for instance after a redirect to another host. A result other than CURLE_OK
// ends the transfer.
CURLcode ssl_ctx_rueckruf(CURL*, void* ssl_ctx, void* nutzer) {
    auto* liste = static_cast<X509Liste*>(nutzer);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    for (X509* c : liste->certs)
        if (X509_STORE_add_cert(store, c) != 1) return CURLE_SSL_CACERT_BADFILE;
    return CURLE_OK;
}

// What one transfer collects; the callbacks never throw into curl.
struct Lauf {
    CURL* curl = nullptr;
    const Anfrage* anfrage = nullptr;
    Antwort antwort;
    // Kept apart from antwort.body: an error reply is not written to ziel_fd and does not count
    // towards max_antwort.
    std::string fehlerkoerper;
    std::size_t kopfbytes = 0;
    // Bytes of the file slice handed to curl, counted from the start of the slice, not of the
    // file.
    std::uint64_t gesendet = 0;
    // Set by a callback before it aborts, because curl's own code would only say that a callback
    // failed.
    std::optional<std::string> dateifehler;
    bool zu_gross = false;
    bool kopf_zu_gross = false;
};

// Gives 0 while no status line has arrived, so a failed connection is not mistaken for an error
// status.
long status_jetzt(CURL* curl) {
    long s = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &s);
    return s;
}

// curl passes one complete header line per call with an item size of 1, hence the unnamed
// argument. Returning anything but n aborts the transfer.
std::size_t kopf_rueckruf(char* daten, std::size_t, std::size_t n, void* nutzer) {
    auto* lauf = static_cast<Lauf*>(nutzer);
    std::string_view zeile(daten, n);
    // A new status line starts the headers of the next reply (after a
    // followed redirect or an interim 1xx).
    if (zeile.starts_with("HTTP/")) {
        lauf->antwort.kopfzeilen.clear();
        lauf->kopfbytes = 0;
        return n;
    }
    lauf->kopfbytes += n;
    if (lauf->kopfbytes > max_kopfbytes) {
        lauf->kopf_zu_gross = true;
        return 0;
    }
    // Only the first colon separates: "X-Time: 10:30" gives the name "X-Time" and the value
    // "10:30". The blank line that ends the headers has no colon and is passed over.
    auto doppelpunkt = zeile.find(':');
    if (doppelpunkt == std::string_view::npos) return n;
    try {
        lauf->antwort.kopfzeilen.push_back({std::string(trimmen(zeile.substr(0, doppelpunkt))),
                                            std::string(trimmen(zeile.substr(doppelpunkt + 1)))});
    } catch (...) {
        return 0;
    }
    return n;
}

std::size_t schreib_rueckruf(char* daten, std::size_t, std::size_t n, void* nutzer) {
    auto* lauf = static_cast<Lauf*>(nutzer);
    const Anfrage& a = *lauf->anfrage;
    try {
        // The status line comes before any body, so the status already tells where these bytes
        // belong.
        if (status_jetzt(lauf->curl) >= 400) {
            // Enough of an error body for the caller's message; the rest is
            // not waited for.
            std::size_t platz = max_fehlertext - lauf->fehlerkoerper.size();
            lauf->fehlerkoerper.append(daten, std::min(platz, n));
            // With 60000 bytes held, 5536 are free (65536 - 60000); a block of 16384 is cut to
            // that, and the 0 makes curl stop. senden still reports the status, since it looks at
            // that before curl's code.
            return n <= platz ? n : 0;
        }
        // Tested before anything is stored: with max_antwort 100 and 90 bytes received, a block of
        // 16 is refused whole (106 > 100). Earlier blocks are already in ziel_fd by then and stay
        // there.
        if (lauf->antwort.empfangen + n > a.max_antwort) {
            lauf->zu_gross = true;
            return 0;
        }
        lauf->antwort.empfangen += n;
        if (a.ziel_fd < 0) {
            lauf->antwort.body.append(daten, n);
            return n;
        }
        std::size_t geschrieben = 0;
        while (geschrieben < n) {
            ssize_t w = ::write(a.ziel_fd, daten + geschrieben, n - geschrieben);
            if (w < 0 && errno == EINTR) continue;
            // A write of 0 bytes sets no errno and could repeat forever, so it is reported as a
            // full disk. A merely short write goes round the loop again with the remainder.
            if (w <= 0) {
                lauf->dateifehler = "the download cannot be written: " + platform::os_error(w < 0 ? errno : ENOSPC);
                return 0;
            }
            geschrieben += static_cast<std::size_t>(w);
        }
        return n;
    } catch (...) {
        return 0;
    }
}

// With offset 100, laenge 50 and 30 bytes sent, 20 remain and are read from position 130. A short
// read is fine, as curl calls again for more; 0 means the end of the body and is returned only
// when the whole slice has been sent.
std::size_t lese_rueckruf(char* ziel, std::size_t, std::size_t n, void* nutzer) {
    auto* lauf = static_cast<Lauf*>(nutzer);
    // senden installs this callback only for a DateiKoerper, so std::get cannot throw into curl.
    const auto& k = std::get<DateiKoerper>(lauf->anfrage->koerper);
    const std::uint64_t rest = k.laenge - lauf->gesendet;
    if (rest == 0) return 0;
    const std::size_t wollen = static_cast<std::size_t>(std::min<std::uint64_t>(rest, n));
    for (;;) {
        ssize_t r = ::pread(k.fd, ziel, wollen, static_cast<off_t>(k.offset + lauf->gesendet));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            lauf->dateifehler = "the file to send cannot be read: " + platform::os_error(errno);
            return CURL_READFUNC_ABORT;
        }
        if (r == 0) {
            // Never pad and never end short: the server must not take what
            // it got for the whole file.
            lauf->dateifehler = "the file to send ended " + std::to_string(rest) +
                                " bytes early; it changed while it was sent";
            return CURL_READFUNC_ABORT;
        }
        lauf->gesendet += static_cast<std::uint64_t>(r);
        return static_cast<std::size_t>(r);
    }
}

// A followed redirect sends the body again from its start.
int such_rueckruf(void* nutzer, curl_off_t offset, int herkunft) {
    auto* lauf = static_cast<Lauf*>(nutzer);
    const auto& k = std::get<DateiKoerper>(lauf->anfrage->koerper);
    // The offset is relative to the slice. One equal to laenge is allowed and means that nothing
    // is left to send.
    if (herkunft != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > k.laenge)
        return CURL_SEEKFUNC_FAIL;
    lauf->gesendet = static_cast<std::uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
}

const char* methodenname(Methode m) {
    switch (m) {
        case Methode::Get: return "GET";
        case Methode::Post: return "POST";
        case Methode::Put: return "PUT";
        case Methode::Patch: return "PATCH";
        case Methode::Delete: return "DELETE";
    }
    return "GET";
}

bool ist_https(std::string_view url) {
    constexpr std::string_view schema = "https://";
    return url.size() > schema.size() && gleich_ohne_fall(url.substr(0, schema.size()), schema);
}

// A name or value that could end the header line would let outside text (a
// token, a server's id) add lines of its own.
bool kopf_sauber(const Kopfzeile& k) {
    if (k.name.empty()) return false;
    for (char c : k.name)
        if (c == ':' || c == ' ' || c == '\t' || static_cast<unsigned char>(c) < 0x21 || c == 0x7f) return false;
    // NUL is refused as well, because the line goes to curl as a C string and would be cut there.
    for (char c : k.wert)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

struct Kopfliste {
    curl_slist* liste = nullptr;
    ~Kopfliste() { curl_slist_free_all(liste); }
    bool dazu(const std::string& zeile) {
        // curl copies the text. On failure it returns null and leaves the old list intact, so
        // `liste` is replaced only after the check and the destructor can still free it.
        curl_slist* neu = curl_slist_append(liste, zeile.c_str());
        if (!neu) return false;
        liste = neu;
        return true;
    }
};

// senden has already refused a first address that is not https, so with redirects followed an
// unsupported protocol is put down to a redirect. Otherwise the error buffer, being more specific,
// goes before curl's general text for the code.
std::string transporttext(CURLcode rc, const char* puffer, const Anfrage& a) {
    switch (rc) {
        case CURLE_UNSUPPORTED_PROTOCOL:
            return a.umleitungen_folgen ? "the server redirected to an address that is not https"
                                        : "only https addresses are allowed";
        case CURLE_TOO_MANY_REDIRECTS: return "the server redirected too many times";
        default: break;
    }
    if (puffer && *puffer) return puffer;
    return curl_easy_strerror(rc);
}

}  // namespace

std::optional<std::string> Antwort::kopf(std::string_view name) const {
    for (const auto& k : kopfzeilen)
        if (gleich_ohne_fall(k.name, name)) return k.wert;
    return std::nullopt;
}

std::expected<Antwort, Fehler> senden(const Anfrage& a) {
    if (!ist_https(a.url)) return std::unexpected(transport("only https addresses are allowed"));

    const DateiKoerper* dateikoerper = std::get_if<DateiKoerper>(&a.koerper);
    const std::string* text = std::get_if<std::string>(&a.koerper);
    // POST, PUT and PATCH always carry a length, so an empty body is sent as
    // "Content-Length: 0" rather than left to the server to guess.
    static const std::string leer;
    // `leer` is static because curl keeps only a pointer to the body, which must stay valid until
    // the transfer is over.
    if (!dateikoerper && !text && (a.methode == Methode::Post || a.methode == Methode::Put ||
                                   a.methode == Methode::Patch))
        text = &leer;
    const std::uint64_t laenge = dateikoerper ? dateikoerper->laenge : text ? text->size() : 0;

    bool typ_gegeben = false;
    for (const auto& k : a.kopfzeilen) {
        if (!kopf_sauber(k)) return std::unexpected(transport("the request header \"" + platform::lossy_utf8(k.name) +
                                                              "\" is not a valid header line"));
        if (gleich_ohne_fall(k.name, "Content-Type")) typ_gegeben = true;
        // Compared as text, so "05" does not pass for a body of 5 bytes. A differing length would
        // leave the server waiting for bytes or cutting the body short.
        if (gleich_ohne_fall(k.name, "Content-Length")) {
            if (k.wert != std::to_string(laenge))
                return std::unexpected(transport("the request's Content-Length " + platform::lossy_utf8(k.wert) +
                                                 " does not match its body of " + std::to_string(laenge) + " bytes"));
        }
    }

    if (dateikoerper) {
        struct stat st {};
        if (::fstat(dateikoerper->fd, &st) != 0)
            return std::unexpected(datei("the file to send cannot be read: " + platform::os_error(errno)));
        // The first test keeps offset + laenge from wrapping round, so it must come before the
        // sum. Offset 100 and laenge 50 need a file of at least 150 bytes. Only regular files are
        // measured, as st_size says nothing useful for a pipe; a file that shrinks later is caught
        // by lese_rueckruf.
        if (dateikoerper->offset > UINT64_MAX - dateikoerper->laenge ||
            (S_ISREG(st.st_mode) &&
             static_cast<std::uint64_t>(st.st_size) < dateikoerper->offset + dateikoerper->laenge))
            return std::unexpected(datei("the file to send is shorter than the " +
                                         std::to_string(dateikoerper->laenge) + " bytes to send from byte " +
                                         std::to_string(dateikoerper->offset)));
    }

    // Declared before the curl handle and so destroyed after it, since the handle holds a pointer
    // to this list.
    X509Liste ca;
    if (a.ca_datei) {
        auto geladen = ca_laden(*a.ca_datei, ca);
        if (!geladen) return std::unexpected(geladen.error());
    }

    global_init();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> griff(curl_easy_init(), &curl_easy_cleanup);
    if (!griff) return std::unexpected(transport("the HTTPS client cannot start"));
    CURL* c = griff.get();

    Lauf lauf;
    lauf.curl = c;
    lauf.anfrage = &a;
    char fehlerpuffer[CURL_ERROR_SIZE] = {};

    Kopfliste kopf;
    bool ok = true;
    // In curl's notation "Name;" sends a header without a value, while "Name:" removes the header.
    // The lines added below use the second form to drop curl's own Content-Type and Expect.
    for (const auto& k : a.kopfzeilen)
        ok = ok && kopf.dazu(k.wert.empty() ? k.name + ";" : k.name + ": " + k.wert);
    // Only what the caller asked for: no form type slipped in by the
    // library, and no wait for a "100 Continue" before the body.
    if (text && !typ_gegeben) ok = ok && kopf.dazu("Content-Type:");
    ok = ok && kopf.dazu("Expect:");
    if (!ok) return std::unexpected(transport("out of memory for the request headers"));

    // The first failure sticks in `ok` and skips the remaining options, so a single check after
    // the last one is enough. curl_easy_setopt is variadic and does not convert its argument,
    // hence the 1L literals and the casts.
    auto setzen = [&](auto option, auto wert) {
        if (ok && curl_easy_setopt(c, option, wert) != CURLE_OK) ok = false;
    };
    setzen(CURLOPT_URL, a.url.c_str());
    setzen(CURLOPT_PROTOCOLS_STR, "https");
    setzen(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    setzen(CURLOPT_FOLLOWLOCATION, a.umleitungen_folgen ? 1L : 0L);
    setzen(CURLOPT_MAXREDIRS, 10L);
    setzen(CURLOPT_SSL_VERIFYPEER, 1L);
    setzen(CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps curl from using signals for its time-outs, which would disturb other threads.
    setzen(CURLOPT_NOSIGNAL, 1L);
    // 0 would mean no limit to curl, so a zero or negative zeitlimit becomes 1 ms.
    setzen(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, a.zeitlimit.count())));
    setzen(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<long long>(1, a.verbindungslimit.count())));
    setzen(CURLOPT_ERRORBUFFER, fehlerpuffer);
    setzen(CURLOPT_HTTPHEADER, kopf.liste);
    setzen(CURLOPT_HEADERFUNCTION, &kopf_rueckruf);
    setzen(CURLOPT_HEADERDATA, &lauf);
    setzen(CURLOPT_WRITEFUNCTION, &schreib_rueckruf);
    setzen(CURLOPT_WRITEDATA, &lauf);
    if (!ca.certs.empty()) {
        // The store with the extra certificates belongs to this call alone.
        setzen(CURLOPT_CA_CACHE_TIMEOUT, 0L);
        setzen(CURLOPT_SSL_CTX_FUNCTION, &ssl_ctx_rueckruf);
        setzen(CURLOPT_SSL_CTX_DATA, &ca);
    }
    if (dateikoerper) {
        // An upload is a PUT by default, so only the other methods need their name set.
        setzen(CURLOPT_UPLOAD, 1L);
        setzen(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(dateikoerper->laenge));
        setzen(CURLOPT_READFUNCTION, &lese_rueckruf);
        setzen(CURLOPT_READDATA, &lauf);
        setzen(CURLOPT_SEEKFUNCTION, &such_rueckruf);
        setzen(CURLOPT_SEEKDATA, &lauf);
        if (a.methode != Methode::Put) setzen(CURLOPT_CUSTOMREQUEST, methodenname(a.methode));
    } else if (text) {
        // The explicit size lets the body contain NUL bytes; otherwise curl would measure it with
        // strlen.
        setzen(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text->size()));
        setzen(CURLOPT_POSTFIELDS, text->data());
        if (a.methode != Methode::Post) setzen(CURLOPT_CUSTOMREQUEST, methodenname(a.methode));
    } else if (a.methode == Methode::Get) {
        setzen(CURLOPT_HTTPGET, 1L);
    } else {
        // Only Delete without a body gets here, as Post, Put and Patch were given at least the
        // empty text above.
        setzen(CURLOPT_CUSTOMREQUEST, methodenname(a.methode));
    }
    if (!ok) return std::unexpected(transport("the HTTPS client does not support a needed option"));

    const CURLcode rc = curl_easy_perform(c);
    const long status = status_jetzt(c);

    // The order of these checks matters. An abort by a callback also shows up in rc, so its noted
    // reason has to be looked at first, and a failure of the local file outranks even an error
    // status.
    if (lauf.dateifehler) return std::unexpected(datei(*lauf.dateifehler));
    if (status >= 400) {
        // The server did answer: its status is what counts, even when its
        // body was cut or stalled.
        Fehler f;
        f.art = Fehler::Art::Status;
        f.status = status;
        f.body = std::move(lauf.fehlerkoerper);
        return std::unexpected(std::move(f));
    }
    if (lauf.zu_gross)
        return std::unexpected(transport("the server's reply is larger than the " + std::to_string(a.max_antwort) +
                                         " bytes accepted"));
    if (lauf.kopf_zu_gross) return std::unexpected(transport("the server's reply headers are too large"));
    if (rc != CURLE_OK) return std::unexpected(transport(transporttext(rc, fehlerpuffer, a)));

    lauf.antwort.status = status;
    // A member is not moved implicitly on return; without std::move the whole body would be
    // copied.
    return std::move(lauf.antwort);
}

// The pair ("a b", "x&y") becomes "a+b=x%26y". Each pair adds at least "=", so from the second on
// `aus` is not empty and the "&" is set even after an empty name and value.
std::string formular(const std::vector<std::pair<std::string, std::string>>& felder) {
    static constexpr char hex[] = "0123456789ABCDEF";
    auto kodieren = [](std::string& aus, std::string_view s) {
        // Read as unsigned char so that c >> 4 stays within 0 to 15; the byte 0xC3 gives "%C3".
        for (unsigned char c : s) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
                c == '-' || c == '.' || c == '_') {
                aus += static_cast<char>(c);
            } else if (c == ' ') {
                aus += '+';
            } else {
                aus += '%';
                aus += hex[c >> 4];
                aus += hex[c & 15];
            }
        }
    };
    std::string aus;
    for (const auto& [name, wert] : felder) {
        if (!aus.empty()) aus += '&';
        kodieren(aus, name);
        aus += '=';
        kodieren(aus, wert);
    }
    return aus;
}

}  // namespace zib::https
