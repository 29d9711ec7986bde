#pragma once
// Writing a file so that no reader ever finds it half-written: the bytes go
// to a temporary file beside it, reach the medium, and only then take the
// file's name. Also keeping a file aside under a second name before it is
// replaced, and replacing a small file's content in place.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/datei.h"
#include "platform/errors.h"

namespace zib::platform {

// A file written under a temporary name beside its target and flushed to
// the medium, waiting to take the target's name. Unless it was put in
// place, it is removed with its temporary file when it goes, or by the
// program's end when that comes first (programm_beenden).
class Entwurf {
public:
    struct Optionen {
        // The temporary file. A file left there (by a save that was killed)
        // is removed first, and a new one made: one left over, or a link
        // someone put in its place, would keep its own mode or lead
        // elsewhere. Empty: a hidden name of its own in the target's folder
        // (".zib-<pid>-<n>.tmp", which the card listing and the backup sync
        // skip).
        std::filesystem::path temp;
        // The new file's mode, less the umask.
        unsigned modus = 0666;
    };

    // Writes and flushes the temporary file. The error names the temporary
    // file.
    static std::expected<Entwurf, Fehler> schreiben(const std::filesystem::path& ziel, std::string_view bytes,
                                                    const Optionen& optionen);
    static std::expected<Entwurf, Fehler> schreiben(const std::filesystem::path& ziel, std::string_view bytes) {
        return schreiben(ziel, bytes, Optionen{});
    }

    Entwurf(Entwurf&& o) noexcept;
    Entwurf& operator=(Entwurf&&) = delete;
    Entwurf(const Entwurf&) = delete;
    Entwurf& operator=(const Entwurf&) = delete;
    ~Entwurf();

    // Renames the temporary file over the target. The folder is not flushed
    // here (fsync_dir): callers differ in what its failure means. The error
    // names the target.
    std::expected<void, Fehler> einsetzen();

private:
    Entwurf(std::filesystem::path temp, std::filesystem::path ziel) : temp_(std::move(temp)), ziel_(std::move(ziel)) {}
    std::filesystem::path temp_;
    std::filesystem::path ziel_;
    bool offen_ = true;
};

// The same temporary file for a writer that only takes a file name (a
// library, another process): made new and empty in the folder of the final
// name, filled under its own name, then put in place by `einsetzen`. Until
// then the final name keeps whatever it held; a file never put in place is
// removed when this object goes, or by the program's end when that comes
// first (programm_beenden).
class Zwischendatei {
public:
    // The error when the folder takes no new file.
    static std::expected<Zwischendatei, Fehler> anlegen(const std::filesystem::path& dir);
    Zwischendatei(Zwischendatei&& o) noexcept;
    Zwischendatei& operator=(Zwischendatei&&) = delete;
    Zwischendatei(const Zwischendatei&) = delete;
    ~Zwischendatei();

    const std::filesystem::path& pfad() const { return pfad_; }
    // Open for writing; a writer by name may also replace the file.
    int fd() const { return datei_.fd(); }
    // Flushes what is now under the temporary name to the medium, renames
    // it over `ziel` (in the same folder) and flushes the folder. On an
    // error the temporary file is gone and `ziel` is as it was; the error
    // names `ziel`.
    std::expected<void, Fehler> einsetzen(const std::filesystem::path& ziel);

private:
    Zwischendatei(Datei d, std::filesystem::path p) : datei_(std::move(d)), pfad_(std::move(p)) {}
    void wegwerfen();
    Datei datei_;
    std::filesystem::path pfad_;
};

// The process id in a name zib gives the files it writes before they take
// their own: ".zib-<pid>-<n>.tmp" (`Entwurf`, `Zwischendatei`) and
// ".zib-<pid>-h<n>.tmp" (a history taken over from a card). Nothing for any
// other name.
std::optional<int> entwurf_pid(std::string_view name);

// Removes from `ordner` (not below it) what a run of zib that ended or was
// killed left of those files: the ones whose process is no zib that runs
// now, and this process's own that it no longer writes. A draft another
// running zib writes stays, and so does every other name. What cannot be
// removed stays too: nothing is reported.
void reste_wegraeumen(const std::filesystem::path& ordner);

// Writes bytes under dir/name as above, then flushes the folder (best
// effort: some file systems refuse to sync a folder, and the file itself is
// already on the medium).
std::expected<void, Fehler> sicher_schreiben(const std::filesystem::path& dir, const std::string& name,
                                             std::string_view bytes);

// Keeps a file also under "<path><endung>", or "<path><endung>-2", -3, ...
// (the first name free): a second name where the file system has hard
// links, so the file keeps its own name as well until it is replaced, else
// renamed. Flushes the folder. The new path, or nothing when the file is
// gone meanwhile.
std::expected<std::optional<std::filesystem::path>, Fehler> beiseite_legen(const std::filesystem::path& path,
                                                                          std::string_view endung);

// Replaces a small file's content in place, leaving it with exactly `modus`
// as its access, also when it existed with wider access: the access is
// narrowed before the old content goes and the new comes in.
std::expected<void, Fehler> ueberschreiben(const std::filesystem::path& path, std::string_view bytes,
                                           unsigned modus);

}  // namespace zib::platform
