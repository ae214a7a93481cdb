// Strict reading of the CFF header, the INDEX structures and the single Top
// DICT; only ItalicAngle is reported. Anything outside the accepted subset is
// a rejection with the number of the first check that failed.
#include "glyphwarden/glyphwarden.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace glyphwarden {

namespace {

constexpr std::size_t TOP_DICT_LIMIT = 4096;
constexpr int OPERAND_LIMIT = 48;
constexpr std::size_t REAL_TEXT_LIMIT = 64;
// String ids 0 to 390 name the predefined strings of the CFF format, so id 391 is object 0 of the
// font's own String INDEX. It is a double because operands are compared as doubles.
constexpr double STANDARD_STRINGS = 391;

// Positions are absolute in the font data. An empty INDEX sets only count and end, so check count
// before using offsets or data.
struct Index {
    std::size_t count = 0;
    std::size_t offset_size = 0;
    std::size_t offsets = 0;  // where the offsets start
    std::size_t data = 0;     // byte before the first object (offsets count from 1)
    std::size_t end = 0;
};

// Borrows the bytes; the caller keeps them alive and unchanged while the reader is in use.
class Cff {
public:
    Cff(const std::uint8_t* data, std::size_t length) : _data(data), _length(length) {}

    // Checks the whole offset table before accepting it, which is what lets offset_at read without
    // bounds checks. Room is tested by subtracting from _length, so a large position cannot wrap a
    // sum. Example: at 10, count 1 and offset size 1 give offsets 13 and data 14; offsets 1 and 6
    // then place the object in bytes 15 to 19, and end is 20. On false, out may be partly filled.
    bool read_index(std::size_t at, Index& out) const {
        if (at > _length || _length - at < 2) return false;
        out.count = static_cast<std::size_t>(_data[at]) << 8 | _data[at + 1];
        if (out.count == 0) {
            out.end = at + 2;
            return true;
        }
        if (_length - at - 2 < 1) return false;
        out.offset_size = _data[at + 2];
        if (out.offset_size < 1 || out.offset_size > 4) return false;
        out.offsets = at + 3;
        const std::size_t table = (out.count + 1) * out.offset_size;
        if (_length - out.offsets < table) return false;
        out.data = out.offsets + table - 1;
        const std::size_t room = _length - (out.offsets + table);
        std::uint64_t previous = 0;
        for (std::size_t i = 0; i <= out.count; ++i) {
            const std::uint64_t offset = offset_at(out, i);
            // Starting at 1 and not decreasing keeps each offset at least 1, so offset - 1 below
            // cannot wrap. Equal neighbours are accepted and mean an empty object.
            if (i == 0 ? offset != 1 : offset < previous) return false;
            if (offset - 1 > room) return false;
            previous = offset;
        }
        out.end = out.data + previous;
        return true;
    }

    // Big-endian, offset_size bytes wide. Needs a non-empty INDEX that read_index accepted and i
    // from 0 to count; entry count marks the end of the last object.
    std::uint64_t offset_at(const Index& index, std::size_t i) const {
        std::uint64_t v = 0;
        const std::size_t at = index.offsets + i * index.offset_size;
        for (std::size_t k = 0; k < index.offset_size; ++k) v = v << 8 | _data[at + k];
        return v;
    }

    const std::uint8_t* data() const { return _data; }
    std::size_t length() const { return _length; }

private:
    const std::uint8_t* _data;
    std::size_t _length;
};

bool whole(double v) { return std::isfinite(v) && std::floor(v) == v; }

bool white(std::uint8_t c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// "/FSType <digits> def" with white space around, nothing else.
bool fstype_string(const std::uint8_t* s, std::size_t n) {
    std::size_t i = 0;
    while (i < n && white(s[i])) ++i;
    constexpr char key[] = "/FSType";
    for (std::size_t k = 0; k < sizeof key - 1; ++k, ++i) {
        if (i >= n || s[i] != static_cast<std::uint8_t>(key[k])) return false;
    }
    const std::size_t gap1 = i;
    while (i < n && white(s[i])) ++i;
    if (i == gap1) return false;
    std::size_t digits = 0;
    std::uint32_t value = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') {
        // Five digits keep value at 99999 or less, so it cannot overflow before the range check.
        // Leading zeros count too: 000004 is refused.
        if (++digits > 5) return false;
        value = value * 10 + (s[i] - '0');
        ++i;
    }
    if (digits == 0 || value >= 65536) return false;
    const std::size_t gap2 = i;
    while (i < n && white(s[i])) ++i;
    if (i == gap2) return false;
    constexpr char def[] = "def";
    for (std::size_t k = 0; k < sizeof def - 1; ++k, ++i) {
        if (i >= n || s[i] != static_cast<std::uint8_t>(def[k])) return false;
    }
    while (i < n && white(s[i])) ++i;
    return i == n;
}

// One DICT operand starting at `at`; moves `at` past it.
bool read_operand(const std::uint8_t* d, std::size_t& at, std::size_t end, double& value) {
    const std::uint8_t b0 = d[at];
    auto need = [&](std::size_t n) { return end - at >= n; };
    if (b0 >= 32 && b0 <= 246) {
        // One byte covers -107 to 107, with 139 standing for 0.
        value = static_cast<int>(b0) - 139;
        at += 1;
    } else if (b0 >= 247 && b0 <= 250) {
        if (!need(2)) return false;
        // Covers 108 to 1131: bytes 247 0 give 108, and 250 255 give 768 + 255 + 108 = 1131. The
        // next branch mirrors this range below zero.
        value = (static_cast<int>(b0) - 247) * 256 + d[at + 1] + 108;
        at += 2;
    } else if (b0 >= 251 && b0 <= 254) {
        if (!need(2)) return false;
        value = -(static_cast<int>(b0) - 251) * 256 - d[at + 1] - 108;
        at += 2;
    } else if (b0 == 28) {
        if (!need(3)) return false;
        // Going through int16_t restores the sign: FF FE is 65534 unsigned and becomes -2.
        value = static_cast<std::int16_t>(static_cast<std::uint16_t>(d[at + 1] << 8 | d[at + 2]));
        at += 3;
    } else if (b0 == 29) {
        if (!need(5)) return false;
        const std::uint32_t u = static_cast<std::uint32_t>(d[at + 1]) << 24 | static_cast<std::uint32_t>(d[at + 2]) << 16 |
                                static_cast<std::uint32_t>(d[at + 3]) << 8 | d[at + 4];
        value = static_cast<std::int32_t>(u);
        at += 5;
    } else if (b0 == 30) {
        char text[REAL_TEXT_LIMIT + 2];
        std::size_t n = 0;
        std::size_t i = at + 1;
        bool done = false;
        // Expands packed nibbles to text, high nibble first. Hex bytes E1 2A 5F after the lead
        // byte give "-12.5", with the end mark in the last low nibble. Data that stops before an
        // end mark is refused.
        while (!done) {
            if (i >= end) return false;
            const std::uint8_t byte = d[i++];
            const int nibbles[2] = {byte >> 4, byte & 0x0F};
            for (int k = 0; k < 2 && !done; ++k) {
                const int nib = nibbles[k];
                if (nib == 0x0F) {
                    // The end mark: in a low nibble, or a high one followed by another f.
                    if (k == 0 && nibbles[1] != 0x0F) return false;
                    if (n == 0) return false;
                    done = true;
                    break;
                }
                const char* add = nullptr;
                char single[2] = {0, 0};
                if (nib <= 9) {
                    single[0] = static_cast<char>('0' + nib);
                    add = single;
                } else if (nib == 0x0A) {
                    add = ".";
                } else if (nib == 0x0B) {
                    add = "e";
                } else if (nib == 0x0C) {
                    add = "e-";
                } else if (nib == 0x0E) {
                    add = "-";
                } else {
                    return false;  // 0x0D
                }
                for (const char* p = add; *p != 0; ++p) {
                    if (n >= REAL_TEXT_LIMIT) return false;
                    text[n++] = *p;
                }
            }
        }
        double parsed = 0;
        const auto result = std::from_chars(text, text + n, parsed);
        // The whole text must be one number: "1.2.3" stops at the second point and is refused, as
        // is a value out of range for a double.
        if (result.ec != std::errc() || result.ptr != text + n || !std::isfinite(parsed)) return false;
        value = parsed;
        at = i;
    } else {
        return false;  // 31, 255
    }
    return true;
}

// Runs the checks in a fixed order and returns the code of the first that fails, or 0. italic is
// written only on success. The DICT loop relies on bounds that read_index has proved, so the INDEX
// reads must come first.
int evaluate(const std::uint8_t* data, std::size_t length, int& italic) {
    // 1. Header.
    if (data == nullptr || length < 4 || data[0] != 1 || data[1] != 0 || data[2] < 4 || data[2] > length ||
        data[3] < 1 || data[3] > 4) {
        return 124;
    }
    const Cff cff(data, length);
    // 2. Name INDEX: exactly one non-empty name.
    Index names;
    // Offset 1 is the name's length plus 1, so a value below 2 means an empty name. The count test
    // comes before it because an empty INDEX has no offsets to read.
    if (!cff.read_index(data[2], names) || names.count != 1 || cff.offset_at(names, 1) < 2) return 129;
    // 3. Top DICT, String and Global Subr INDEX, one after the other.
    Index top, strings, subrs;
    if (!cff.read_index(names.end, top) || top.count != 1) return 129;
    if (!cff.read_index(top.end, strings)) return 129;
    if (!cff.read_index(strings.end, subrs)) return 129;
    // First byte after the four leading INDEX structures. Tables that the Top DICT points to may
    // not start before it, apart from predefined ids and an empty Private DICT.
    const std::size_t boundary = subrs.end;
    // 4. Top DICT length.
    const std::size_t dict_length = cff.offset_at(top, 1) - 1;
    if (dict_length < 1 || dict_length > TOP_DICT_LIMIT) return 133;
    const std::size_t begin = top.data + 1;
    const std::size_t end = begin + dict_length;

    // 5. Parse.
    bool seen[512] = {};
    double stack[OPERAND_LIMIT];
    int depth = 0;
    bool have_charstrings = false;
    double charstrings = 0;
    double italic_angle = 0;
    const double max_sid = static_cast<double>(strings.count) + 390;
    const double last_byte = static_cast<double>(length) - 1;
    auto sid = [&](double v) { return !whole(v) || v < 0 || v > max_sid ? 162 : 0; };
    // Values from 0 up to predefined are ids of built-in tables, not positions, and skip the
    // boundary test. With boundary 200 and predefined 2, a value of 2 passes, 150 gives 176 and
    // 200 passes. CharStrings has no built-in table, hence its -1.
    auto offset = [&](double v, double predefined) {
        if (!whole(v) || v < 0 || v > last_byte) return 174;
        if (v > predefined && v < static_cast<double>(boundary)) return 176;
        return 0;
    };
    int code = 0;
    std::size_t at = begin;
    while (at < end) {
        const std::uint8_t b = data[at];
        // Bytes from 28 up start an operand and lower ones are operators. Testing depth before the
        // read keeps the stack from overrunning.
        if (b >= 28) {
            double value = 0;
            if (depth == OPERAND_LIMIT || !read_operand(data, at, end, value)) return 141;
            stack[depth++] = value;
            continue;
        }
        int op = b;
        ++at;
        if (b == 12) {
            if (at >= end) return 146;
            // Two-byte operators map to 256 to 511, which fits seen: bytes 12 7 become 263.
            op = 256 + data[at++];
        }
        // An operator without operands is refused here, which makes stack[0] valid further down.
        // The test precedes the switch, so an unlisted operator with no operand gives 149, not
        // 159.
        if (seen[op] || depth == 0) return 149;
        seen[op] = true;
        int want = 1;
        switch (op) {
            case 0: case 1: case 2: case 3: case 4: case 13: case 15: case 16: case 17:
            case 256: case 257: case 258: case 259: case 260: case 261: case 262: case 264: case 277:
                want = 1;
                break;
            case 5:
                want = 4;
                break;
            case 14:
                want = -1;
                break;
            case 18:
                want = 2;
                break;
            case 263:
                want = 6;
                break;
            default:
                return 159;
        }
        if (want >= 0 && depth != want) return 160;
        const double v = stack[0];
        switch (op) {
            case 0: case 1: case 2: case 3: case 4: case 256:
                if ((code = sid(v)) != 0) return code;
                break;
            case 15:
                if ((code = offset(v, 2)) != 0) return code;
                break;
            case 16:
                if ((code = offset(v, 1)) != 0) return code;
                break;
            case 17:
                if ((code = offset(v, -1)) != 0) return code;
                have_charstrings = true;
                charstrings = v;
                break;
            case 18: {
                const double size = stack[0], place = stack[1];
                const double len = static_cast<double>(length);
                if (!whole(size) || !whole(place) || size < 0 || place < 0 || size > len || place > len) {
                    return 180;
                }
                // Both values are at most len by now, so len - place cannot go negative. A Private
                // DICT of size 0 may give any place up to len.
                if (size > len - place || (size != 0 && place < static_cast<double>(boundary))) return 182;
                break;
            }
            case 257:
                if (v != 0 && v != 1) return 166;
                break;
            case 258:
                italic_angle = v;
                break;
            case 261:
                if (v != 0) return 166;
                break;
            case 262:
                if (v != 2) return 166;
                break;
            case 277: {
                if ((code = sid(v)) != 0) return code;
                if (v < STANDARD_STRINGS) return 168;
                // sid has bounded v by 390 + count, so k + 1 is at most count and both offsets
                // exist. Id 391 reads object 0; offsets 1 and 14 would enclose the 13 bytes of
                // "/FSType 4 def".
                const std::size_t k = static_cast<std::size_t>(v - STANDARD_STRINGS);
                const std::size_t from = strings.data + cff.offset_at(strings, k);
                const std::size_t to = strings.data + cff.offset_at(strings, k + 1);
                if (!fstype_string(data + from, to - from)) return 171;
                break;
            }
            default:
                break;
        }
        depth = 0;
    }
    // 6. After the last byte.
    if (depth != 0 || !have_charstrings) return 187;
    Index glyphs;
    // The cast is exact because the offset check accepted charstrings as a whole number from 0 to
    // length - 1.
    if (!cff.read_index(static_cast<std::size_t>(charstrings), glyphs) || glyphs.count < 1) return 187;
    // A missing ItalicAngle leaves 0 and counts as not italic. The sign does not matter: -12 and
    // 12 both give 1.
    italic = italic_angle != 0 ? 1 : 0;
    return 0;
}

}  // namespace

}  // namespace glyphwarden

// result must have room for four values; null data is answered with reason 124.
extern "C" void experimental_cff_evidence(const uint8_t* data, size_t length, int32_t* result) {
    int italic = 0;
    const int reason = glyphwarden::evaluate(data, length, italic);
    result[0] = -1;
    result[1] = reason == 0 ? italic : -1;
    result[2] = reason == 0 ? 1 : 0;
    result[3] = reason;
}
