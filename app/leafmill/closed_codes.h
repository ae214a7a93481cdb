#pragma once
// A closed list of codes as an enum whose values run 0..N-1, each with one
// text: every value in order, and the value of a text.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace leafmill {

template <typename Code, std::size_t N>
std::array<Code, N> every_code() {
    std::array<Code, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<Code>(i);
    return out;
}

template <typename Code, std::size_t N>
std::optional<Code> code_of_text(const std::array<std::string_view, N>& texts, std::string_view text) {
    for (std::size_t i = 0; i < N; ++i)
        if (texts[i] == text) return static_cast<Code>(i);
    return std::nullopt;
}

}  // namespace leafmill
