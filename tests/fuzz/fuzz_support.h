#pragma once
// Small helpers shared by the fuzz targets.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz_support {

inline std::string_view bytes_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input cut at its NUL bytes into at most `max_pieces` pieces; the last
// piece keeps any further NUL bytes.
inline std::vector<std::string> split_at_nul(std::string_view input, std::size_t max_pieces) {
    std::vector<std::string> pieces;
    while (pieces.size() + 1 < max_pieces) {
        const auto cut = input.find('\0');
        if (cut == std::string_view::npos) break;
        pieces.emplace_back(input.substr(0, cut));
        input.remove_prefix(cut + 1);
    }
    pieces.emplace_back(input);
    return pieces;
}

}  // namespace fuzz_support
