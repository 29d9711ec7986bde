#pragma once
// Reading files back from the medium to prove them.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "offload/hashwerk.h"
#include "offload/pruefsumme.h"

namespace zib::offload {

using Fortschritt = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Hashes one file with reads that bypass the cache. The error is the
// system's message for the open or read failure ("... (os error N)").
std::expected<HashErgebnis, std::string> hash_gezaehlt(
    const std::filesystem::path& path, const std::vector<pruefsumme::Algo>& algos,
    std::atomic<std::uint64_t>* zaehler = nullptr);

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
