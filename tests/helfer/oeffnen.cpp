// The report commands that hand things to the desktop, in a process of
// their own, so a test can give it a desktop of its own (XDG folders with a
// stand-in program, a private session bus with or without a stand-in file
// manager) that GIO reads at its first use.
//
//   zib_oeffnen reveal PATH
//   zib_oeffnen open_report DATA_FOLDER   (the production "Film", one card)
//   zib_oeffnen zeigen FILE               (shows the file in its folder)
//
// Prints the command's answer as one JSON line, its value when not null.
#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/oeffnen.h"
#include "shell/befehle.h"
#include "state/app.h"

int main(int argc, char** argv) {
    using nlohmann::json;
    if (argc != 3) {
        std::fprintf(stderr, "usage: zib_oeffnen reveal PATH | open_report DATA_FOLDER | zeigen FILE\n");
        return 2;
    }
    const std::string was = argv[1];
    if (was == "zeigen") {
        zib::platform::im_ordner_zeigen(argv[2], std::chrono::seconds(3));
        std::puts("{\"ok\":true}");
        return 0;
    }
    zib::config::Config cfg;
    cfg.production = "Film";
    zib::log::Log log;
    zib::log::Entry e;
    e.production = "Film";
    e.fingerprint = "0123456789abcdef";
    e.operator_ = "Anna";
    e.device = "A001";
    e.card_no = 1;
    e.folder = "A001";
    e.status = {zib::log::Status::Verifiziert};
    log.entries.push_back(e);
    auto app = std::make_shared<zib::App>(was == "open_report" ? argv[2] : "/", cfg, zib::detect::Registry{}, log);
    const json args = was == "reveal" ? json{{"path", argv[2]}} : json::object();
    auto r = zib::shell::ausfuehren(app, was, args);
    json aus = r ? json{{"ok", true}} : json{{"ok", false}, {"error", r.error()}};
    if (r && !r->is_null()) aus["value"] = *r;
    std::puts(aus.dump().c_str());
    return 0;
}
