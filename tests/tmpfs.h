#pragma once
// A small real volume for tests: a tmpfs mounted on a folder of the test's
// own. Needs root; tests skip where mounting is refused.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace zib::test {

class Tmpfs {
public:
    Tmpfs(const std::filesystem::path& where, std::size_t bytes) : path_(where) {
        std::filesystem::create_directories(where);
        std::string opts = "size=" + std::to_string(bytes);
        if (::mount("tmpfs", where.c_str(), "tmpfs", 0, opts.c_str()) == 0) {
            mounted_ = true;
        } else {
            why_ = "cannot mount a tmpfs here (" + std::string(std::strerror(errno)) +
                   "); this test needs root";
        }
    }
    ~Tmpfs() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;

    bool ok() const { return mounted_; }
    const std::string& why() const { return why_; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace zib::test
