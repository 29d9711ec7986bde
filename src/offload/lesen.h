#pragma once
// Reading files back from the medium to prove them.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "offload/hashwerk.h"
#include "offload/pufferpool.h"
#include "offload/pruefsumme.h"

namespace zib::offload {

using Fortschritt = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Hashes one file with reads that bypass the cache. The error is the
// system's message for the open or read failure ("... (os error N)").
std::expected<HashErgebnis, std::string> hash_gezaehlt(
    const std::filesystem::path& path, const std::vector<pruefsumme::Algo>& algos,
    std::atomic<std::uint64_t>* zaehler = nullptr);

// Reads files back one after another with what it keeps between them: the
// read buffer, the chunk pool and the hash lanes. Reads are sized to the
// file, so a small file costs what it holds. One thread at a time.
class Lesewerk {
public:
    explicit Lesewerk(std::vector<pruefsumme::Algo> algos);
    ~Lesewerk();
    Lesewerk(const Lesewerk&) = delete;
    Lesewerk& operator=(const Lesewerk&) = delete;

    // As hash_gezaehlt; a lane that could not start gives its sentence.
    std::expected<HashErgebnis, std::string> hashen(const std::filesystem::path& path,
                                                    std::atomic<std::uint64_t>* zaehler);

private:
    std::expected<HashErgebnis, std::string> hash_einfach(platform::UngepufferteDatei& f,
                                                          std::atomic<std::uint64_t>* zaehler);
    std::expected<HashErgebnis, std::string> hash_geteilt(platform::UngepufferteDatei& f,
                                                          std::atomic<std::uint64_t>* zaehler);

    std::vector<pruefsumme::Algo> algos_;
    std::unique_ptr<Hashwerk> werk_;
    std::optional<platform::Puffer> puffer_;
    Pufferpool pool_;
};

using LeseErgebnis = std::expected<HashErgebnis, std::string>;

// Hashes every path on a thread of its own, calling progress (base + bytes
// read so far, total) every 200 ms while any of them runs. One result per
// path, in path order.
std::vector<LeseErgebnis> parallel_hashen(const std::vector<std::filesystem::path>& paths,
                                          std::atomic<std::uint64_t>& zaehler,
                                          const std::vector<pruefsumme::Algo>& algos,
                                          const Fortschritt& progress, std::uint64_t base,
                                          std::uint64_t total);

}  // namespace zib::offload
