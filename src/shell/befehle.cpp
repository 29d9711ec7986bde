/*
 * Holds the table that ties a command name to its run mode, its argument readers and its function,
 * and looks commands up in it. Each row is built by zeile, which wraps the function so that
 * argumente_pruefen runs first and exceptions come back as sentences. A call to ausfuehren goes
 * through finden to that wrapper and on to the command. The readers only test a value and drop
 * what they read, so a command that needs it takes it again from the same JSON.
 */
#include "shell/befehle.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/programmende.h"
#include "shell/bericht_befehle.h"
#include "shell/companion_befehle.h"
#include "shell/einstellungen.h"
#include "shell/feedback_befehle.h"
#include "shell/karten_befehle.h"
#include "shell/laufwerk_befehle.h"
#include "shell/ordner_befehle.h"
#include "shell/frameio_befehle.h"
#include "shell/projekte.h"
#include "shell/update_befehle.h"
#include "shell/zustand.h"
#include "state/config.h"
#include "state/json_strikt.h"

namespace zib::shell {

namespace js = json_strikt;

namespace {

// Picks the table's form of a command that tests also call with stand-ins.
using Einfach = Antwort (*)(const std::shared_ptr<App>&, const nlohmann::json&);

// Adapts a reader that wants a js::Wert to the plain JSON value an Argument is given. The reader
// is moved into the closure, so it lives as long as the table row.
Argument art(std::string key, bool pflicht, std::function<void(const js::Wert&)> lesen) {
    return {std::move(key), pflicht, [lesen = std::move(lesen)](const nlohmann::json& wert) { lesen(js::Wert(wert)); }};
}

// For values with fields of their own: the config readers need the document as well as the value,
// so one is built from the argument for each check. The record they return is discarded; only an
// exception counts.
template <class F>
Argument record(std::string key, F lesen) {
    return {std::move(key), true, [lesen](const nlohmann::json& wert) {
                auto doc = js::aus_wert(wert);
                (void)lesen(doc, doc.wert);
            }};
}

// Names must differ, as finden returns the first match and a second row of the same name would
// never run. The keys listed in a row are the ones checked before the command; a command that
// reads a further key must handle its absence itself.
std::vector<Befehl> tabelle() {
    return {
        zeile("get_state", Lauf::haupt, {}, Einfach(get_state)),
        zeile("projekte", Lauf::haupt, {}, projekte),
        zeile("projekt_oeffnen", Lauf::haupt, {text("name"), text_oder_nichts("karte")}, projekt_oeffnen),
        zeile("projekt_anlegen", Lauf::haupt, {projekt("projekt")}, Einfach(projekt_anlegen)),
        zeile("projekt_loeschen", Lauf::haupt, {text("name")}, projekt_loeschen),
        zeile("projekt_bestaetigen", Lauf::haupt, {}, Einfach(projekt_bestaetigen)),
        zeile("projekt_schliessen", Lauf::haupt, {}, projekt_schliessen),
        zeile("projektwahl_abbrechen", Lauf::haupt, {text_oder_nichts("karte")}, projektwahl_abbrechen),
        zeile("set_config", Lauf::haupt, {einstellungen("cfg")}, Einfach(set_config)),
        zeile("mitteilung_test", Lauf::haupt, {}, mitteilung_test),
        // Ends the program at once, also during a copy: the page asked the
        // user first, and the card resumes when it is inserted again.
        zeile("beenden", Lauf::haupt, {}, [](const std::shared_ptr<App>&, const nlohmann::json&) -> Antwort {
            // The lambda returns an Antwort but has no return statement, so it relies on this call
            // not coming back.
            platform::programm_beenden(0);
        }),

        zeile("list_cameras", Lauf::haupt, {}, list_cameras),
        zeile("update_camera", Lauf::haupt, {text("key"), text_oder_nichts("name")}, update_camera),
        zeile("assign_operator", Lauf::haupt, {text("key"), text("name"), text("volume")}, assign_operator),

        zeile("cancel_assign", Lauf::haupt, {text("volume")}, cancel_assign),
        zeile("fortsetzung_waehlen", Lauf::haupt, {text("volume"), flag("nurNeue")}, fortsetzung_waehlen),

        zeile("platten", Lauf::haupt, {}, platten),
        zeile("platten_uebernehmen", Lauf::haupt, {},
              static_cast<zib::Antwort (*)(const std::shared_ptr<App>&, const nlohmann::json&)>(platten_uebernehmen)),

        // These three check on the calling thread and start their own
        // threads for the work, which reports through events.
        zeile("check_drive", Lauf::haupt, {text("path")},
              [](const std::shared_ptr<App>& app, const nlohmann::json& args) {
                  return pruefen::check_drive(app, args);
              }),
        zeile("ordner_sichern", Lauf::haupt, {texte("pfade")}, ordner_sichern),
        zeile("wiederholen", Lauf::haupt, {text("fingerprint")}, wiederholen),

        zeile("ordner_vorschau", Lauf::haupt, {text("vorlage"), text("projekt"), benennung("benennung")},
              ordner_vorschau),
        zeile("ordner_beispiele", Lauf::haupt, {text("vorlage"), text("projekt"), benennung("benennung")},
              ordner_beispiele),

        zeile("feedback_info", Lauf::haupt, {}, feedback_info),
        zeile("feedback_senden", Lauf::aufgabe, {text("art"), text("text"), text("email")}, feedback_senden),
        zeile("update_pruefen", Lauf::aufgabe, {}, update_pruefen),
        zeile("update_installieren", Lauf::aufgabe, {}, update_installieren),
        zeile("export", Lauf::haupt, {text("kind"), text("target")}, export_befehl),
        zeile("pdf_bericht", Lauf::aufgabe, {text("target")}, pdf_bericht),
        zeile("open_report", Lauf::haupt, {}, Einfach(open_report)),
        zeile("reveal", Lauf::haupt, {text("path")}, reveal),
        zeile("frameio_verbinden", Lauf::haupt, {}, frameio_verbinden),
        zeile("frameio_projekte", Lauf::haupt, {}, frameio_projekte),
        zeile("frameio_projekt", Lauf::haupt, {text("id"), text("name"), text("rootFolderId")}, frameio_projekt),
        zeile("frameio_trennen", Lauf::haupt, {}, frameio_trennen),
        zeile("companion_status", Lauf::haupt, {}, companion_status),
        zeile("companion_koppeln", Lauf::aufgabe, {}, companion_koppeln),
        zeile("companion_entkoppeln", Lauf::aufgabe, {}, companion_entkoppeln),
    };
}

}  // namespace

Argument text(std::string key) { return art(std::move(key), true, [](const js::Wert& w) { (void)js::text(w); }); }

Argument flag(std::string key) { return art(std::move(key), true, [](const js::Wert& w) { (void)js::flag(w); }); }

Argument texte(std::string key) { return art(std::move(key), true, [](const js::Wert& w) { (void)js::texte(w); }); }

// Two cases are let through in different places: a missing key by the false for pflicht, which
// makes argumente_pruefen skip the reader, and an explicit null by the test here. A number, for
// instance, still reaches js::text and is refused.
Argument text_oder_nichts(std::string key) {
    return art(std::move(key), false, [](const js::Wert& w) {
        if (!w.is_null()) (void)js::text(w);
    });
}

// The three record types below use the same functions that read the settings, so a value accepted
// here is one the command can read in the same way.
Argument benennung(std::string key) { return record(std::move(key), config::benennung_from_json); }

Argument projekt(std::string key) { return record(std::move(key), config::projekt_from_json); }

Argument einstellungen(std::string key) { return record(std::move(key), config::config_from_json); }

// With key "path" and command "reveal" the sentence starts "invalid args `path` for command
// `reveal`: " and ends with the reason.
std::string argument_fehler(std::string_view befehl, std::string_view key, std::string_view warum) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, befehl, warum);
}

// Goes through the arguments in the order of the row and stops at the first that fails, so one
// sentence names one key even when several are wrong. Keys the row does not list are ignored.
std::optional<std::string> argumente_pruefen(std::string_view befehl, const std::vector<Argument>& argumente,
                                             const nlohmann::json& args) {
    if (!args.is_object())
        return fmt::format("invalid args for command `{}`: the arguments must be an object", befehl);
    for (const auto& a : argumente) {
        auto it = args.find(a.key);
        if (it == args.end()) {
            if (a.pflicht)
                return argument_fehler(befehl, a.key,
                                       fmt::format("command {} missing required key {}", befehl, a.key));
            // An optional argument that is absent is fine, and its reader must not run, as there
            // is no value to give it.
            continue;
        }
        // Catches every std::exception, not just the reader's own type, so that a failure inside a
        // record reader is also reported under the key it belongs to.
        try {
            a.lesen(*it);
        } catch (const std::exception& e) {
            return argument_fehler(befehl, a.key, e.what());
        }
    }
    return std::nullopt;
}

// Built on the first call and then unchanged, so concurrent first calls are serialised by the
// static, and pointers into the vector stay valid until the program ends.
const std::vector<Befehl>& befehle() {
    static const std::vector<Befehl> t = tabelle();
    return t;
}

// The pointer belongs to the table and must not be deleted; it is null for an unknown name.
const Befehl* finden(std::string_view name) {
    const auto& t = befehle();
    auto it = std::find_if(t.begin(), t.end(), [&](const Befehl& b) { return b.name == name; });
    return it == t.end() ? nullptr : &*it;
}

// The row's run mode is not looked at here: a command marked aufgabe also blocks the caller until
// it is done. Argument checks and the catching of exceptions happen inside fn.
Antwort ausfuehren(const std::shared_ptr<App>& app, std::string_view name, const nlohmann::json& args) {
    const Befehl* b = finden(name);
    if (!b) return std::unexpected("Unknown command " + std::string(name));
    return b->fn(app, args);
}

}  // namespace zib::shell
