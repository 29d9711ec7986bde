#pragma once
// An outside reference for the state-file layout: Python's json module,
// which with indent=2 and ensure_ascii=False lays out JSON the way zib's
// files are written.
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace zib::test {

// The document re-written by Python, or nothing when python3 cannot run.
inline std::optional<std::string> python_layout(std::string_view json) {
    static const char* skript =
        "import json, sys\n"
        "d = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
        "sys.stdout.buffer.write(json.dumps(d, indent=2, ensure_ascii=False).encode('utf-8'))\n";
    platform::RunOptions opt;
    opt.input = std::string(json);
    opt.timeout = std::chrono::seconds(20);
    auto r = platform::run({"python3", "-c", skript}, opt);
    if (!r || !r->ok()) return std::nullopt;
    return r->out;
}

}  // namespace zib::test
