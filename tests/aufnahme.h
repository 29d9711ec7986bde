#pragma once
// Records what leaves through the outlets to the page and the desktop.
#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ausgang.h"

namespace zib::test {

using nlohmann::json;

// Every event to the page, in order; desktop notifications too.
struct Aufnahme {
    std::mutex m;
    std::vector<std::pair<std::string, json>> ereignisse;
    std::vector<std::pair<std::string, std::string>> mitteilungen;

    Aufnahme() {
        platform::ereignis_senke_setzen([this](const std::string& n, const json& p) {
            std::lock_guard l(m);
            ereignisse.emplace_back(n, p);
        });
        platform::mitteilung_senke_setzen([this](const std::string& t, const std::string& b) {
            std::lock_guard l(m);
            mitteilungen.emplace_back(t, b);
        });
    }
    ~Aufnahme() {
        platform::ereignis_senke_setzen({});
        platform::mitteilung_senke_setzen({});
    }
    std::vector<json> karten(const std::string& state = "") {
        std::lock_guard l(m);
        std::vector<json> out;
        for (auto& [n, p] : ereignisse)
            if (n == "card" && (state.empty() || p["state"] == state)) out.push_back(p);
        return out;
    }
    std::vector<json> von(const std::string& name) {
        std::lock_guard l(m);
        std::vector<json> out;
        for (auto& [n, p] : ereignisse)
            if (n == name) out.push_back(p);
        return out;
    }
    // One report per card in that state, its last: a card's tile says its
    // end again while work goes on after it (its eject, its hand-overs).
    std::vector<json> enden(const std::string& state) {
        std::vector<json> out;
        for (auto& k : karten(state)) {
            auto gleich = std::find_if(out.begin(), out.end(), [&](const json& o) { return o["id"] == k["id"]; });
            if (gleich == out.end()) out.push_back(k);
            else *gleich = k;
        }
        return out;
    }
    json letzte_karte() { return karten().back(); }
    void leeren() {
        std::lock_guard l(m);
        ereignisse.clear();
        mitteilungen.clear();
    }
};

}  // namespace zib::test
