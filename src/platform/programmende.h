#pragma once
// The end of the program, and what may be under way when it comes: files
// written under a temporary name that have not yet taken their final one,
// and the tools whose output a thread waits for. Both are known here from
// the moment they are made until they are done, so the end can leave no
// half-written file and no tool behind: it kills those tools, waits a moment
// for them to go, removes those files, and only then ends the process.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/datei.h"
#include "platform/errors.h"

namespace zib::platform {

// Makes a temporary file at `pfad` with `anlegen` and keeps the path until
// `vorlaeufig_erledigt`: the end removes it if it is still there. Once the
// end has begun, the caller waits for it and nothing is made.
std::expected<Datei, Fehler> vorlaeufig_anlegen(const std::filesystem::path& pfad,
                                                const std::function<std::expected<Datei, Fehler>()>& anlegen);
// The file has its final name, or is gone.
void vorlaeufig_erledigt(const std::filesystem::path& pfad);
// Whether this process is making the temporary file at `pfad` right now.
bool vorlaeufig_unterwegs(const std::filesystem::path& pfad);

// Starts a child with `starten` (its pid, leader of a process group of its
// own) and keeps it until `kind_erledigt`: the end kills its group. Once the
// end has begun, the caller waits for it and nothing is started.
std::expected<int, std::string> kind_starten(const std::function<std::expected<int, std::string>()>& starten);
// Called once the child has ended, before or after it was reaped.
void kind_erledigt(int pid);

// Ends the process with `status`: the children still awaited are killed
// (and given up to two seconds to go), the temporary files still in flight
// removed, standard output and error flushed, and the process ends with
// _exit, never by unwinding anything under the threads that still run.
[[noreturn]] void programm_beenden(int status);

}  // namespace zib::platform
