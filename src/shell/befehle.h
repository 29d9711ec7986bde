#pragma once
// The page's commands by name. Each takes the shared state and one JSON
// object of named arguments and answers with a JSON value or an English
// sentence that the page shows as it is. The window routes a call by the
// command's run mode; tests call the table directly.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/app.h"

namespace zib::shell {

// Answers keep the key order of the shapes the page receives.
using Antwort = std::expected<nlohmann::ordered_json, std::string>;
using Funktion = std::function<Antwort(const std::shared_ptr<App>&, const nlohmann::json& args)>;

enum class Lauf {
    haupt,    // runs to its end on the main thread while the page waits
    aufgabe,  // long: runs on the worker pool, answers on the main thread
};

struct Befehl {
    std::string name;
    Lauf lauf = Lauf::haupt;
    // Reads the arguments strictly before any of the command runs: a
    // missing or ill-typed argument answers with a sentence naming the key
    // and the command, and nothing happens.
    Funktion fn;
};

// One named argument of a command and the type its value must have.
struct Argument {
    std::string key;
    bool pflicht = true;
    // Throws json_strikt::Fehler on a value of the wrong type.
    std::function<void(const nlohmann::json&)> lesen;
};

// The argument types the page sends.
Argument text(std::string key);
Argument flag(std::string key);
Argument texte(std::string key);
// A text, null, or no value at all.
Argument text_oder_nichts(std::string key);
// "operator" or "camera".
Argument benennung(std::string key);
// A saved project (`name` and `dest_a` required) and the whole settings.
Argument projekt(std::string key);
Argument einstellungen(std::string key);

// The sentence for a call whose argument `key` is missing or of the wrong type.
std::string argument_fehler(std::string_view befehl, std::string_view key, std::string_view warum);

// A row of the table: `fn` runs only after every argument was read.
template <class F>
Befehl zeile(std::string name, Lauf lauf, std::vector<Argument> argumente, F fn);

// Every command, once.
const std::vector<Befehl>& befehle();
// Exactly the name: another case or a blank more finds nothing.
const Befehl* finden(std::string_view name);

// Runs a command on the calling thread: unknown names, arguments that are
// not an object, and failures of the command all come back as sentences.
Antwort ausfuehren(const std::shared_ptr<App>& app, std::string_view name, const nlohmann::json& args);

// ---- implementation of zeile ------------------------------------------

// Nothing when the arguments can be read, else the sentence.
std::optional<std::string> argumente_pruefen(std::string_view befehl, const std::vector<Argument>& argumente,
                                             const nlohmann::json& args);

template <class F>
Befehl zeile(std::string name, Lauf lauf, std::vector<Argument> argumente, F fn) {
    Funktion f = [name, argumente = std::move(argumente), fn = std::move(fn)](
                     const std::shared_ptr<App>& app, const nlohmann::json& args) -> Antwort {
        if (auto fehler = argumente_pruefen(name, argumente, args)) return std::unexpected(*fehler);
        try {
            auto r = fn(app, args);
            if (!r) return std::unexpected(std::string(r.error()));
            return nlohmann::ordered_json(*r);
        } catch (const std::exception& e) {
            // A lock left damaged by a failed card thread, or a failed
            // allocation: the page shows it and the window stays.
            return std::unexpected(std::string(e.what()));
        }
    };
    return Befehl{std::move(name), lauf, std::move(f)};
}

}  // namespace zib::shell
