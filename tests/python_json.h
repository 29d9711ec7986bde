#pragma once
// Python as an outside reader of what zib writes: its json module for the
// state files' layout, its XML parser for the ASC MHL files.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace zib::test {

// The document re-written by Python, or nothing when python3 cannot run.
inline std::optional<std::string> python_layout(std::string_view text) {
    static const char* skript =
        "import json, sys\n"
        "d = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
        "sys.stdout.buffer.write(json.dumps(d, indent=2, ensure_ascii=False).encode('utf-8'))\n";
    platform::RunOptions opt;
    opt.input = std::string(text);
    opt.timeout = std::chrono::seconds(20);
    auto r = platform::run({"python3", "-c", skript}, opt);
    if (!r || !r->ok()) return std::nullopt;
    return r->out;
}

// The paths of a generation as Python's XML parser (on expat) reads them,
// so a test does not trust zib's reader alone.
inline std::vector<std::string> pfade_fremd_gelesen(const std::filesystem::path& datei) {
    auto r = platform::run({"/usr/bin/python3", "-c",
                            "import sys, json, xml.etree.ElementTree as E\n"
                            "r = E.parse(sys.argv[1]).getroot()\n"
                            "h = r.find('{urn:ASC:MHL:v2.0}hashes')\n"
                            "ps = [] if h is None else [x.find('{urn:ASC:MHL:v2.0}path').text or '' for x in h]\n"
                            "print(json.dumps(ps))\n",
                            datei.string()});
    EXPECT_TRUE(r && r->ok()) << (r ? r->err : r.error());
    if (!r || !r->ok()) return {};
    return nlohmann::json::parse(r->out).get<std::vector<std::string>>();
}

}  // namespace zib::test
