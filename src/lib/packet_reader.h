#pragma once
// Front-to-back cursor over a little-endian packet (font and page packets).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace inkwalker {

// Longest blob a packet may carry.
inline constexpr std::uint32_t PACKET_BLOB_LIMIT = 134217728;

using Matrix = std::array<float, 6>;

class PacketReader {
public:
    PacketReader(const std::uint8_t* data, std::size_t size) : _data(data), _size(size) {}

    std::uint32_t u32();
    float f32();
    Matrix matrix();
    std::string blob();
    // Reads a count and fails with `reason` when it is above `limit`.
    std::uint32_t count(std::uint32_t limit, const char* reason);
    std::size_t position() const { return _position; }
    // Fails "packet_trailing" unless every byte was read.
    void expect_end() const;

private:
    void need(std::size_t n);

    const std::uint8_t* _data;
    std::size_t _size;
    std::size_t _position = 0;
};

}  // namespace inkwalker
