#include "services/companion_link.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "state/app.h"
#include "state/geraet.h"
#include "state/melden.h"

namespace zib::companion {

using nlohmann::json;

namespace {

using Uhr = std::chrono::steady_clock;

const std::string* zeit_von(const json& kachel) {
    auto it = kachel.find("zeit");
    if (it == kachel.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

json volume_von(const json& kachel) {
    auto it = kachel.find("volume");
    return it == kachel.end() ? json() : *it;
}

std::string kompakt(const json& wert) { return wert.dump(-1, ' ', false, json::error_handler_t::replace); }

// One link's life: the picture it keeps, and the sends.
class Link {
public:
    explicit Link(Start s) : s_(std::move(s)), letzte_sendung_(Uhr::now() - s_.takt.abstand) {
        // A key that cannot encrypt must never lead to a document sent in
        // the clear, nor to a half-working link: nothing goes out at all.
        if (!s_.kopplung.schluessel_brauchbar())
            sperren(fmt::format("the pairing key in companion.json is {} bytes long instead of 32",
                                unhex(s_.kopplung.key).size()));
    }

    void laufen() {
        for (;;) {
            anmelden_wenn_faellig();
            auto e = s_.kanal->empfangen_bis(Uhr::now() + s_.takt.warten);
            if (std::holds_alternative<Kanal<Ereignis>::Geschlossen>(e)) return;

            std::optional<std::string> push;
            if (auto* ereignis = std::get_if<Ereignis>(&e)) {
                push = aufnehmen(std::move(*ereignis));
            } else if (!offen_) {
                continue;  // nothing new, nothing pending
            }
            // Messages still arrive, so the queue never grows, but a link
            // that cannot encrypt sends nothing.
            if (gesperrt_) continue;
            if (!push) {
                offen_ = true;
                if (Uhr::now() - letzte_sendung_ < s_.takt.abstand) continue;
            }
            senden(push.value_or(std::string()));
        }
    }

private:
    // Takes one message into the picture. A notification answers its
    // encrypted document, which goes out at once.
    std::optional<std::string> aufnehmen(Ereignis e) {
        return std::visit(
            [&](auto&& m) -> std::optional<std::string> {
                using M = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<M, Kachel>) {
                    kachel_aufnehmen(kacheln_, std::move(m.kachel));
                    // An urgent tile makes the next check send at once.
                    if (m.dringend) letzte_sendung_ = Uhr::now() - s_.takt.abstand;
                    return std::nullopt;
                } else if constexpr (std::is_same_v<M, Abgleich>) {
                    abgleich_ = std::move(m.zustand);
                    return std::nullopt;
                } else {
                    const std::string doc = kompakt(json{{"body", m.text}, {"title", m.titel}});
                    auto geheim = Kopplung::verschluesseln(s_.kopplung.key, doc);
                    if (!geheim) {
                        sperren(geheim.error());
                        return std::nullopt;
                    }
                    return std::move(*geheim);
                }
            },
            std::move(e));
    }

    void anmelden_wenn_faellig() {
        if (gesperrt_) return;
        if (letzte_anmeldung_ && Uhr::now() - *letzte_anmeldung_ < s_.takt.anmeldung) return;
        // Counted from the attempt: a relay that refuses is asked again
        // only at the next interval, while the sends go on.
        letzte_anmeldung_ = Uhr::now();
        auto r = relay(s_.dienste, "register", s_.kopplung.secret,
                       json{{"mac", s_.kopplung.mac_id}, {"secret", s_.kopplung.secret}});
        if (!r) fmt::print(stderr, "Companion: Anmeldung beim Relay: {}\n", r.error());
    }

    void senden(const std::string& push) {
        const std::string produktion = s_.produktion ? s_.produktion() : std::string();
        const std::string text = stand(abgleich_, jetzt_utc(), s_.kopplung.mac_id, kacheln_, s_.name, produktion);
        auto geheim = Kopplung::verschluesseln(s_.kopplung.key, text);
        if (!geheim) return sperren(geheim.error());
        auto r = relay(s_.dienste, "event", s_.kopplung.secret,
                       json{{"mac", s_.kopplung.mac_id}, {"push", push}, {"state", *geheim}});
        // A failed send stays pending and is tried again after the spacing;
        // the notification it carried is not.
        offen_ = !r;
        if (!r) fmt::print(stderr, "Companion: Senden: {}\n", r.error());
        letzte_sendung_ = Uhr::now();
    }

    // Said once; from then on the link sends nothing, until a new pairing
    // starts a new link.
    void sperren(const std::string& grund) {
        if (!gesperrt_)
            fmt::print(stderr, "Companion: {}; the companion link sends nothing until the pairing is renewed\n",
                       grund);
        gesperrt_ = true;
    }

    Start s_;
    Kacheln kacheln_;
    json abgleich_ = json{{"aus", json::object()}};
    bool offen_ = true;
    Uhr::time_point letzte_sendung_;
    std::optional<Uhr::time_point> letzte_anmeldung_;
    bool gesperrt_ = false;
};

}  // namespace

void kachel_aufnehmen(Kacheln& kacheln, json kachel) {
    auto id = kachel.find("id");
    std::string key = id != kachel.end() && id->is_string() ? id->get<std::string>() : std::string();
    if (!key.starts_with("vol:")) {
        // The card now has its real identity: the tile that stood for its
        // volume goes. Another provisional tile never removes one.
        const json volume = volume_von(kachel);
        std::erase_if(kacheln, [&](const auto& paar) {
            return paar.first.starts_with("vol:") && volume_von(paar.second) == volume;
        });
    }
    kacheln.insert_or_assign(std::move(key), std::move(kachel));
}

json kacheln_ordnen(const Kacheln& kacheln) {
    std::vector<const json*> folge;
    folge.reserve(kacheln.size());
    for (const auto& [key, kachel] : kacheln) folge.push_back(&kachel);
    // The times are UTC in one fixed form, so the greater text is the later
    // time; std::string compares byte by byte.
    std::stable_sort(folge.begin(), folge.end(), [](const json* a, const json* b) {
        const std::string* za = zeit_von(*a);
        const std::string* zb = zeit_von(*b);
        if (za && zb) return *za > *zb;
        return za && !zb;
    });
    json out = json::array();
    for (std::size_t i = 0; i < folge.size() && i < max_kacheln; ++i) out.push_back(*folge[i]);
    return out;
}

std::string stand(const json& abgleich, const std::string& aktualisiert, const std::string& id,
                  const Kacheln& kacheln, const std::string& name, const std::string& produktion) {
    // nlohmann::json keeps the members in key order, which is the
    // document's order.
    return kompakt(json{{"abgleich", abgleich},
                        {"aktualisiert", aktualisiert},
                        {"id", id},
                        {"kacheln", kacheln_ordnen(kacheln)},
                        {"name", name},
                        {"online", true},
                        {"produktion", produktion}});
}

void starten(Start start) {
    try {
        Link(std::move(start)).laufen();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Companion: the link stopped: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Companion: the link stopped\n");
    }
}

}  // namespace zib::companion

namespace zib {

void companion_aktualisieren(const std::shared_ptr<App>& app) {
    const bool an = app->config.lock()->companion;
    auto kopplung = companion::Kopplung::laden(companion::datei(app->datenordner));
    if (!an || !kopplung) return companion::stoppen();

    companion::Start s;
    s.kanal = std::make_shared<Kanal<companion::Ereignis>>();
    s.kopplung = std::move(*kopplung);
    s.name = geraetename();
    s.produktion = [app]() -> std::string {
        // Never both locks at once: projekt_offen first, let go, then the
        // settings.
        const bool offen = *app->projekt_offen.lock();
        if (!offen) return {};
        return app->config.lock()->production;
    };
    s.dienste = app->dienste;
    companion::sender_setzen(s.kanal);
    try {
        std::thread(companion::starten, std::move(s)).detach();
    } catch (...) {
        // No thread reads the queue: nothing may pile up in it.
        companion::stoppen();
        throw;
    }
}

}  // namespace zib
