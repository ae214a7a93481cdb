/*
 * Decodes packet fields in order from a borrowed byte buffer. Both u32 and blob call need before
 * they touch the data, so a truncated packet fails before the cursor passes the end. The other
 * reads build on u32, and expect_end is for the caller to run last.
 */
#include "src/lib/packet_reader.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "src/scanner/failure.h"

namespace inkwalker {

void PacketReader::need(std::size_t n) {
    if (_position > std::numeric_limits<std::size_t>::max() - n) fail("packet_size");
    if (_size - _position < n) fail("packet_truncated");
}

std::uint32_t PacketReader::u32() {
    need(4);
    const auto* p = _data + _position;
    _position += 4;
    // Least significant byte first on any host: bytes 2C 01 00 00 give 44 + 256 = 300.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

float PacketReader::f32() {
    const std::uint32_t bits = u32();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) fail("nonfinite_packet");
    return value;
}

Matrix PacketReader::matrix() {
    Matrix m{};
    for (auto& v : m) v = f32();
    return m;
}

std::string PacketReader::blob() {
    const std::uint32_t n = u32();
    // The limit is tested before the bytes are sought or the string allocated.
    if (n > PACKET_BLOB_LIMIT) fail("packet_limit");
    need(n);
    std::string out(reinterpret_cast<const char*>(_data + _position), n);
    _position += n;
    return out;
}

std::uint32_t PacketReader::count(std::uint32_t limit, const char* reason) {
    const std::uint32_t n = u32();
    if (n > limit) fail(reason);
    return n;
}

void PacketReader::expect_end() const {
    if (_position != _size) fail("packet_trailing");
}

}  // namespace inkwalker
