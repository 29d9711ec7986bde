#include "shell/befehle.h"

#include <algorithm>

#include "pipeline/hinzufuegen.h"
#include "pipeline/process.h"
#include "pipeline/pruefung.h"

namespace zib::shell {

namespace {

std::vector<Befehl> tabelle() {
    return {
        {"fortsetzung_waehlen", Lauf::haupt, fortsetzung_waehlen},
        {"cancel_assign", Lauf::haupt, cancel_assign},
        {"ordner_sichern", Lauf::haupt, ordner_sichern},
        {"wiederholen", Lauf::haupt, wiederholen},
        {"check_drive", Lauf::haupt,
         [](const std::shared_ptr<App>& app, const nlohmann::json& args) {
             return pruefen::check_drive(*app, args);
         }},
    };
}

}  // namespace

const std::vector<Befehl>& befehle() {
    static const std::vector<Befehl> t = tabelle();
    return t;
}

const Befehl* finden(std::string_view name) {
    const auto& t = befehle();
    auto it = std::find_if(t.begin(), t.end(), [&](const Befehl& b) { return b.name == name; });
    return it == t.end() ? nullptr : &*it;
}

Antwort ausfuehren(const std::shared_ptr<App>& app, std::string_view name, const nlohmann::json& args) {
    const Befehl* b = finden(name);
    if (!b) return std::unexpected("Unknown command " + std::string(name));
    if (!args.is_object()) return std::unexpected(std::string("The command's arguments must be an object"));
    return b->fn(app, args);
}

}  // namespace zib::shell
