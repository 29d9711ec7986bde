#pragma once
// A small real volume for tests: a tmpfs mounted on a folder of the test's
// own. Needs root; tests skip where mounting is refused.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hilfen.h"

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
    ~Tmpfs() { weg(); }
    // Moves the mount to another folder in one step: whoever watches that
    // folder sees the volume appear complete, as a card does when inserted.
    bool verschieben(const std::filesystem::path& nach) {
        std::filesystem::create_directories(nach);
        if (!mounted_ || ::mount(path_.c_str(), nach.c_str(), nullptr, MS_MOVE, nullptr) != 0) return false;
        path_ = nach;
        return true;
    }
    // Unmounts now, as pulling the volume would.
    void weg() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
        mounted_ = false;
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

// Lets mounts made below a mount point later appear in its copies in other
// mount namespaces too (a program running in a namespace of its own).
inline bool teilen(const std::filesystem::path& mount) {
    return ::mount(nullptr, mount.c_str(), nullptr, MS_SHARED, nullptr) == 0;
}

// Volumes of a test's own: tmpfs mounts below one temporary folder (the
// roots a test hands to the volume layer), unmounted innermost first before
// the folder goes.
class TmpfsPlatz {
public:
    TmpfsPlatz() = default;
    ~TmpfsPlatz() {
        while (!mounts_.empty()) mounts_.pop_back();
    }
    TmpfsPlatz(const TmpfsPlatz&) = delete;
    TmpfsPlatz& operator=(const TmpfsPlatz&) = delete;

    // A tmpfs of `bytes` at <temp>/<wo>; the empty path when mounting was
    // refused (why() tells why).
    std::filesystem::path volume(const std::filesystem::path& wo, std::size_t bytes) {
        auto m = std::make_unique<Tmpfs>(t_ / wo, bytes);
        if (!m->ok()) {
            why_ = m->why();
            return {};
        }
        std::filesystem::path p = m->path();
        mounts_.push_back(std::move(m));
        return p;
    }
    // Moves the volume at <temp>/<von> to <temp>/<nach>; the new path, or
    // the empty path when that failed.
    std::filesystem::path verschieben(const std::filesystem::path& von, const std::filesystem::path& nach) {
        for (auto& m : mounts_)
            if (m->path() == t_ / von) return m->verschieben(t_ / nach) ? m->path() : std::filesystem::path();
        return {};
    }
    // Unmounts the volume at <temp>/<wo> now, as pulling it would.
    void weg(const std::filesystem::path& wo) {
        for (auto it = mounts_.begin(); it != mounts_.end(); ++it) {
            if ((*it)->path() != t_ / wo) continue;
            mounts_.erase(it);
            return;
        }
    }
    const std::filesystem::path& path() const { return t_.path(); }
    std::filesystem::path operator/(const std::filesystem::path& p) const { return t_ / p; }
    const std::string& why() const { return why_; }

private:
    TempDir t_;  // declared first: outlives the mounts inside it
    std::vector<std::unique_ptr<Tmpfs>> mounts_;
    std::string why_;
};

}  // namespace zib::test
