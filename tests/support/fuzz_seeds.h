#pragma once
// Lets the tests hand the inputs they build to the fuzz targets as seeds:
// when TARVO_FUZZ_SEED_DIR is set (scripts/fuzz.sh --collect-seeds), each
// input is written to <dir>/<target>/<hash of its bytes>. Otherwise nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace fuzz_seeds {

inline void keep(const char* target, std::string_view bytes) {
    const char* root = std::getenv("TARVO_FUZZ_SEED_DIR");
    if (!root || !*root) return;
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
    const std::filesystem::path folder = std::filesystem::path(root) / target;
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::ofstream(folder / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace fuzz_seeds
