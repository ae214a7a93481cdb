/*
 * Builds fonts in two steps: head_table and os2_table return zero-filled tables with a few
 * big-endian fields set, and sfnt puts such tables behind a directory that says where each one
 * landed. Bytes are written in place through put16 and put32, so a string must have its full size
 * before a field is set.
 */
#pragma once
// Small sfnt font files built in memory: a table directory over head and
// OS/2 tables whose style fields a test chooses.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace glyphyard::testing {

// Writes the high byte first and drops bits above the sixteenth. The string is not grown, so at +
// 1 must lie inside it.
inline void put16(std::string& s, std::size_t at, std::uint32_t v) {
    s[at] = static_cast<char>(v >> 8);
    s[at + 1] = static_cast<char>(v);
}
inline void put32(std::string& s, std::size_t at, std::uint32_t v) {
    put16(s, at, v >> 16);
    put16(s, at + 2, v & 0xFFFF);
}

struct Table {
    std::string tag;
    std::string bytes;
};

// A field is written only when it fits whole: size 45 gives a table with its first two fields but
// without mac_style, which needs bytes 44 and 45.
inline std::string head_table(std::uint32_t mac_style, std::size_t size = 54, std::uint32_t version = 0x00010000) {
    std::string t(size, '\0');
    if (size >= 4) put32(t, 0, version);
    if (size >= 16) put32(t, 12, 0x5F0F3CF5);
    if (size >= 46) put16(t, 44, mac_style);
    return t;
}
// Size 0 picks the length by version, and versions above 6 share the last entry, so version 9 gets
// 100 bytes. An explicit size must be at least 64, because selection goes to bytes 62 and 63
// unchecked.
inline std::string os2_table(std::uint32_t version, std::uint32_t selection, std::size_t size = 0) {
    static const std::size_t minimum[] = {78, 86, 96, 96, 96, 100, 100};
    std::string t(size ? size : minimum[std::min<std::uint32_t>(version, 6)], '\0');
    put16(t, 0, version);
    put16(t, 62, selection);
    return t;
}

// An sfnt file with the tables in that order.
inline std::string sfnt(const std::vector<Table>& tables, std::string tag = std::string("\0\1\0\0", 4)) {
    std::string out = tag + std::string(8, '\0');
    put16(out, 4, static_cast<std::uint32_t>(tables.size()));
    std::size_t offset = 12 + 16 * tables.size();
    std::string body;
    for (const auto& t : tables) {
        std::string entry = t.tag + std::string(12, '\0');
        // The offset is taken before the body grows. With tables of 54 and 96 bytes the bodies
        // start at 12 + 32 = 44, so the entries say 44 and 98; no padding goes between them.
        put32(entry, 8, static_cast<std::uint32_t>(offset + body.size()));
        put32(entry, 12, static_cast<std::uint32_t>(t.bytes.size()));
        out += entry;
        body += t.bytes;
    }
    return out + body;
}

}  // namespace glyphyard::testing
