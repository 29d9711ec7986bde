#pragma once
// The page's commands by name. Each takes the shared state and one JSON
// object of named arguments and answers with a JSON value or an English
// sentence that the page shows as it is. The window routes a call by the
// command's run mode; tests call the table directly.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/app.h"

namespace zib::shell {

using Antwort = std::expected<nlohmann::json, std::string>;
using Funktion = std::function<Antwort(const std::shared_ptr<App>&, const nlohmann::json& args)>;

enum class Lauf {
    haupt,    // runs to its end on the main thread while the page waits
    aufgabe,  // long: runs on the worker pool, answers on the main thread
};

struct Befehl {
    std::string name;
    Lauf lauf = Lauf::haupt;
    Funktion fn;
};

// Every command, once.
const std::vector<Befehl>& befehle();
const Befehl* finden(std::string_view name);

// Runs a command on the calling thread: unknown names, arguments that are
// not an object, and failures of the command all come back as sentences.
Antwort ausfuehren(const std::shared_ptr<App>& app, std::string_view name, const nlohmann::json& args);

}  // namespace zib::shell
