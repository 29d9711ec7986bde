#pragma once
// Checksum names in the state files: the strict reader's typed values for
// them, kept beside the reader so that it needs no checksum code itself.
#include <vector>

#include "offload/pruefsumme.h"
#include "state/json_strikt.h"

namespace zib::json_strikt {

// A checksum name, or a list of them; each throws Fehler on a wrong type or
// a name zib does not know.
pruefsumme::Algo algo(const Wert& wert);
std::vector<pruefsumme::Algo> algos(const Wert& wert);

}  // namespace zib::json_strikt
