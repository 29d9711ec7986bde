#pragma once
// Small helpers the tests share: temporary folders and files, and waiting
// for something another thread or process does.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <thread>

namespace zib::test {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = fs::temp_directory_path() / ("zib-test-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& p) const { return path_ / p; }

private:
    fs::path path_;
};

inline void schreiben(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string lesen(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Deterministic pseudo-random bytes.
inline std::string zufall(std::size_t n, unsigned seed) {
    std::mt19937_64 g(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(g());
    return s;
}

// Waits until `bedingung` holds or the time is up; answers whether it held.
inline bool warten_bis(const std::function<bool()>& bedingung,
                       std::chrono::milliseconds frist = std::chrono::seconds(10)) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    while (true) {
        if (bedingung()) return true;
        if (std::chrono::steady_clock::now() > ende) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The working folder set for a while (paths given relative to it), and set
// back when this goes.
struct Arbeitsordner {
    fs::path vorher = fs::current_path();
    explicit Arbeitsordner(const fs::path& ordner) { fs::current_path(ordner); }
    ~Arbeitsordner() { fs::current_path(vorher); }
    Arbeitsordner(const Arbeitsordner&) = delete;
    Arbeitsordner& operator=(const Arbeitsordner&) = delete;
};

}  // namespace zib::test
