/*
 * Both commands read the same three arguments through lesen and differ only in the function that
 * renders them. An error from reading or from rendering goes to the page unchanged.
 */
#include "shell/ordner_befehle.h"

#include "state/config.h"

namespace zib {

namespace {

struct Vorlage {
    std::string vorlage;
    std::string projekt;
    config::Benennung benennung;
};

std::expected<Vorlage, std::string> lesen(const nlohmann::json& args) {
    static constexpr json_strikt::Feld felder[] = {{"vorlage", true}, {"projekt", true}, {"benennung", true}};
    Vorlage v;
    auto ok = argumente_lesen(args, felder, [&](const json_strikt::Dokument& doc, const auto& w) {
        v.vorlage = json_strikt::text(*w[0]);
        v.projekt = json_strikt::text(*w[1]);
        // This conversion needs the document as well as the field, so the lambda names its first
        // parameter.
        v.benennung = config::benennung_from_json(doc, *w[2]);
    });
    if (!ok) return std::unexpected(ok.error());
    // Reached only when all three fields were read, so callers never get a half-filled Vorlage.
    return v;
}

}  // namespace

Antwort ordner_vorschau(const std::shared_ptr<App>&, const nlohmann::json& args) {
    auto v = lesen(args);
    if (!v) return std::unexpected(v.error());
    // The date is taken anew on each call, so a preview after midnight does not keep the earlier
    // day.
    auto text = ordner::vorschau(v->vorlage, v->projekt, v->benennung, ordner::heute());
    if (!text) return std::unexpected(text.error());
    return *text;
}

Antwort ordner_beispiele(const std::shared_ptr<App>&, const nlohmann::json& args) {
    auto v = lesen(args);
    if (!v) return std::unexpected(v.error());
    auto liste = ordner::beispiele(v->vorlage, v->projekt, v->benennung, ordner::heute());
    if (!liste) return std::unexpected(liste.error());
    return *liste;
}

}  // namespace zib
