#pragma once
// What the media tests share: test media made by the real ffmpeg, and the
// FCPXML checked by xmllint against the DTD.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"

namespace zib::test {

inline bool ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = platform::run(argv, {.timeout = std::chrono::seconds(60)});
    return r && r->ok();
}

// Empty when xmllint accepts the FCPXML file, else what it said. The DTD
// lies beside the source tree; a checkout without it still checks that the
// document is well-formed.
inline std::string fcpxml_fehler(const std::filesystem::path& datei) {
    const std::filesystem::path dtd =
        std::filesystem::path(ZIB_SOURCE_DIR) / ".." / "shared" / "formats" / "fcpxml" / "FCPXMLv1_10.dtd";
    std::vector<std::string> pruefung = {"/usr/bin/xmllint", "--noout"};
    if (std::filesystem::exists(dtd))
        pruefung.insert(pruefung.end(), {"--dtdvalid", dtd.native()});
    else
        std::fprintf(stderr, "the FCPXML DTD is missing in %s: only well-formedness is checked\n", dtd.c_str());
    pruefung.push_back(datei.native());
    auto x = platform::run(pruefung, {.timeout = std::chrono::seconds(60)});
    if (!x) return "xmllint did not run";
    return x->ok() ? std::string() : x->err + x->out;
}

// Empty when xmllint finds the file well-formed, else what it said.
inline std::string xml_fehler(const std::filesystem::path& datei) {
    auto x = platform::run({"/usr/bin/xmllint", "--noout", datei.native()}, {.timeout = std::chrono::seconds(60)});
    if (!x) return "xmllint did not run";
    return x->ok() ? std::string() : x->err + x->out;
}

// HOME and XDG_CONFIG_HOME for one test, so the editing XML lands in its
// own videos folder.
struct Umgebung {
    std::optional<std::string> home, cfg;
    explicit Umgebung(const std::filesystem::path& h) {
        if (auto* v = std::getenv("HOME")) home = v;
        if (auto* v = std::getenv("XDG_CONFIG_HOME")) cfg = v;
        ::setenv("HOME", h.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
    }
    ~Umgebung() {
        home ? ::setenv("HOME", home->c_str(), 1) : ::unsetenv("HOME");
        if (cfg) ::setenv("XDG_CONFIG_HOME", cfg->c_str(), 1);
    }
};

}  // namespace zib::test
