#pragma once
// A desktop of a test's own for the commands that hand things to it: a
// stand-in program registered in XDG folders of the test's for folders,
// web pages, PDF files and web addresses, and a stand-in file manager on a
// session bus. Both write what reached them as JSON lines to a record file
// (tests/helfer/stellvertreter.py).
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hilfen.h"
#include "webtreiber.h"

namespace zib::test {

inline const std::string stellvertreter = std::string(ZIB_SOURCE_DIR) + "/tests/helfer/stellvertreter.py";

// Registers the stand-in program: its desktop file in <share>/applications,
// and the desktop's default choices for its types in <config>/mimeapps.list.
inline void programm_einrichten(const std::filesystem::path& share, const std::filesystem::path& config,
                                const std::filesystem::path& protokoll) {
    const std::string typen = "inode/directory;text/html;application/pdf;x-scheme-handler/http;"
                              "x-scheme-handler/https;";
    schreiben(share / "applications" / "zib-stellvertreter.desktop",
              "[Desktop Entry]\nType=Application\nName=zib stand-in\nNoDisplay=true\n"
              "Exec=/usr/bin/python3 " + stellvertreter + " programm " + protokoll.string() +
                  " %U\nMimeType=" + typen + "\n");
    std::string standard = "[Default Applications]\n";
    for (std::size_t a = 0, e; (e = typen.find(';', a)) != std::string::npos; a = e + 1)
        standard += typen.substr(a, e - a) + "=zib-stellvertreter.desktop\n";
    schreiben(config / "mimeapps.list", standard);
}

// Starts the stand-in file manager on the bus at `bus`; true once it owns
// its name there.
inline bool dateimanager_starten(const std::string& bus, const std::filesystem::path& protokoll, Kind& kind) {
    return starten_mit_zeile({"env", "DBUS_SESSION_BUS_ADDRESS=" + bus, "/usr/bin/python3", stellvertreter,
                              "dateimanager", protokoll.string(), "{fd}"},
                             kind) == "bereit";
}

// The lines of a record file.
inline std::vector<nlohmann::json> saetze(const std::filesystem::path& protokoll) {
    std::vector<nlohmann::json> v;
    std::istringstream in(lesen(protokoll));
    for (std::string z; std::getline(in, z);) v.push_back(nlohmann::json::parse(z));
    return v;
}

// The lines once there are `n` of them, or what came within 15 s.
inline std::vector<nlohmann::json> saetze_warten(const std::filesystem::path& protokoll, std::size_t n) {
    warten_bis([&] { return saetze(protokoll).size() >= n; }, std::chrono::seconds(15));
    return saetze(protokoll);
}

// The bytes of a text as lower-case hex, as the stand-in records paths.
inline std::string hex_von(const std::string& bytes) {
    static const char* ziffern = "0123456789abcdef";
    std::string h;
    for (unsigned char c : bytes) {
        h += ziffern[c >> 4];
        h += ziffern[c & 15];
    }
    return h;
}

}  // namespace zib::test
