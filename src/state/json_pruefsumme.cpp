/*
 * Turns JSON strings into checksum algorithms by looking the name up in pruefsumme; a single
 * unknown name in a list throws and so rejects the whole list.
 */
#include "state/json_pruefsumme.h"

namespace zib::json_strikt {

pruefsumme::Algo algo(const Wert& w) {
    if (!w.is_string()) throw Fehler(erwartet(w, "a checksum name"));
    const auto& s = w.get_ref<const std::string&>();
    auto a = pruefsumme::aus_name(s);
    if (!a) throw Fehler(pruefsumme::unbekannt(s));
    return *a;
}

std::vector<pruefsumme::Algo> algos(const Wert& w) { return liste(w, [](const Wert& e) { return algo(e); }); }

}  // namespace zib::json_strikt
