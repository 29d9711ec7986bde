#pragma once
// The named arguments of a page command, read as strictly as the state
// files: a required argument missing, an argument given twice or a value of
// the wrong type refuses the command with the reader's complaint.
#include <expected>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/json_strikt.h"

namespace zib {

using Antwort = std::expected<nlohmann::json, std::string>;

// Hands the values of `felder` (nullptr where an optional one is missing) to
// `lesen`, which throws json_strikt::Fehler on a value it cannot take. No
// command runs on arguments it could not read.
template <class F>
std::expected<void, std::string> argumente_lesen(const nlohmann::json& args,
                                                 std::span<const json_strikt::Feld> felder,
                                                 F&& lesen) {
    try {
        auto doc = json_strikt::aus_wert(args);
        auto werte = json_strikt::felder(doc, doc.wert, felder, "arguments");
        lesen(doc, werte);
        return {};
    } catch (const json_strikt::Fehler& e) {
        return std::unexpected(std::string(e.what()));
    }
}

// A command without arguments still refuses a value that is not an object
// of (ignored) arguments.
inline std::expected<void, std::string> keine_argumente(const nlohmann::json& args) {
    return argumente_lesen(args, {}, [](const auto&, const auto&) {});
}

}  // namespace zib
