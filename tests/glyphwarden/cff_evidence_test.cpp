// The CFF evidence check on CFF programs built here: the accepted subset,
// every reason code and the result array.
#include "glyphwarden/glyphwarden.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using Result = std::array<int32_t, 4>;

// Slots start at 7, a value no expected result holds, so one that the check leaves unwritten makes
// the comparison fail.
Result evidence(const std::string& program) {
    Result r{7, 7, 7, 7};
    experimental_cff_evidence(reinterpret_cast<const uint8_t*>(program.data()), program.size(), r.data());
    return r;
}

// Third slot 0 means refused, and the fourth holds the reason code. Accepted results have 1 and 0
// there, and their second slot tells italic from upright.
Result rejected(int code) { return {-1, -1, 0, code}; }
const Result UPRIGHT{-1, 0, 1, 0};
const Result ITALIC{-1, 1, 1, 0};

// Builds a CFF INDEX: two-byte count, offset size, count + 1 offsets, then the items' bytes.
// {"Test"} gives 00 01 01 01 05 and four letters, nine bytes in all. An empty INDEX is the count
// alone, hence the early return.
std::string index_of(const std::vector<std::string>& items, int offset_size = 1) {
    std::string out;
    out.push_back(static_cast<char>(items.size() >> 8));
    out.push_back(static_cast<char>(items.size() & 0xFF));
    if (items.empty()) return out;
    out.push_back(static_cast<char>(offset_size));
    // INDEX offsets count from the byte before the data, so the first is 1 and the last is one
    // more than the data's length.
    uint32_t offset = 1;
    auto put = [&](uint32_t v) {
        for (int i = offset_size - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    put(offset);
    for (const auto& item : items) {
        offset += static_cast<uint32_t>(item.size());
        put(offset);
    }
    for (const auto& item : items) out += item;
    return out;
}

// DICT operands.
std::string long_num(int32_t v) {
    // Prefix 29 and four bytes, whatever the value. Program::build relies on this fixed width.
    std::string out(1, '\x1d');
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF));
    return out;
}
std::string num(int32_t v) {
    // One byte covers -107 to 107: 0 becomes 139 and -12 becomes 127. Larger values such as 391
    // take the five-byte form.
    if (v >= -107 && v <= 107) return std::string(1, static_cast<char>(v + 139));
    return long_num(v);
}
// A real from its nibbles, e.g. "1a5f".
std::string real(const std::string& nibbles) {
    std::string out(1, '\x1e');
    // Two hex digits fill one byte, so "1a5f" gives 1e 1a 5f, read as 1, decimal point, 5, end. A
    // second f evens out the count where needed, as in "e1a5ff" for -1.5.
    for (std::size_t i = 0; i + 1 < nibbles.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(nibbles.substr(i, 2), nullptr, 16)));
    }
    return out;
}
std::string op(int n) { return std::string(1, static_cast<char>(n)); }
std::string esc(int n) { return std::string("\x0c", 1) + static_cast<char>(n); }

// With its defaults this builds a program that is accepted as upright. A test changes only the
// parts it is about, so the reason code can be traced to that change.
struct Program {
    std::vector<std::string> names{"Test"};
    std::vector<std::string> strings{"Test Regular"};
    // One-byte offsets reach 255, so a Top DICT longer than 254 bytes needs 2 here.
    int top_offset_size = 1;
    bool charstrings = true;
    // The single glyph is one endchar byte, which makes the CharStrings INDEX six bytes long.
    std::vector<std::string> glyphs{"\x0e"};
    std::string header = std::string("\x01\x00\x04\x01", 4);
    // Top DICT entries other than CharStrings; gets the offset CharStrings will have.
    std::function<std::string(int32_t)> dict = [](int32_t) { return std::string(); };

    std::string build() const {
        // CharStrings' operand has a fixed width, so two passes settle the layout.
        auto assemble = [&](int32_t at) {
            std::string d = dict(at);
            if (charstrings) d += long_num(at) + op(17);
            std::string out = header + index_of(names) + index_of({d}, top_offset_size) + index_of(strings) +
                              index_of({});
            return out;
        };
        // The first pass only measures. By default it finds 4 header bytes, 9 of names, 11 of Top
        // DICT, 17 of strings and 2 of Global Subr INDEX, so CharStrings starts at 43. A dict
        // callback must return the same length in both passes, or this offset is wrong.
        const int32_t at = static_cast<int32_t>(assemble(0).size());
        return assemble(at) + index_of(glyphs);
    }
};

std::string with_dict(std::function<std::string(int32_t)> dict) {
    Program p;
    p.dict = std::move(dict);
    return p.build();
}
std::string with_dict(const std::string& entries) {
    return with_dict([entries](int32_t) { return entries; });
}
// A Top DICT of exactly these bytes, without CharStrings.
std::string bare_dict(const std::string& entries) {
    Program p;
    // Nothing may follow the entries: a cut-off operand would otherwise take its absent bytes from
    // the CharStrings entry.
    p.charstrings = false;
    p.dict = [entries](int32_t) { return entries; };
    return p.build();
}

TEST(CffEvidence, HeaderChecks) {
    Result r{};
    experimental_cff_evidence(nullptr, 10, r.data());
    EXPECT_EQ(r, rejected(124));
    EXPECT_EQ(evidence(std::string("\x01\x00\x04", 3)), rejected(124));
    Program minor;
    minor.header = std::string("\x01\x01\x04\x01", 4);
    EXPECT_EQ(evidence(minor.build()), rejected(124));
    Program small_header;
    small_header.header = std::string("\x01\x00\x03\x01", 4);
    EXPECT_EQ(evidence(small_header.build()), rejected(124));
    Program offset_size;
    offset_size.header = std::string("\x01\x00\x04\x05", 4);
    EXPECT_EQ(evidence(offset_size.build()), rejected(124));
    // A longer header is skipped by its size byte.
    Program longer;
    // Size byte 6 covers the two extra bytes, so the Name INDEX starts at offset 6. build measures
    // the header too, so CharStrings' offset moves along with it.
    longer.header = std::string("\x01\x00\x06\x01\xAA\xBB", 6);
    EXPECT_EQ(evidence(longer.build()), UPRIGHT);
}

TEST(CffEvidence, IndexChecks) {
    Program two_names;
    two_names.names = {"A", "B"};
    EXPECT_EQ(evidence(two_names.build()), rejected(129));
    Program empty_name;
    empty_name.names = {""};
    EXPECT_EQ(evidence(empty_name.build()), rejected(129));
    Program no_names;
    no_names.names = {};
    EXPECT_EQ(evidence(no_names.build()), rejected(129));
    // The String INDEX cut off in its offsets.
    const std::string good = with_dict("");
    EXPECT_EQ(evidence(good), UPRIGHT);
    // Nine is the length of the Name INDEX, so the 13 bytes kept end just where the Top DICT INDEX
    // would start.
    EXPECT_EQ(evidence(good.substr(0, 4 + 9)), rejected(129));
    // A decreasing offset in the Name INDEX.
    std::string bad = good;
    // Index 7 lies past the header, the two count bytes and the offset size. The offsets then read
    // 2 and 5, while the first in an INDEX has to be 1.
    bad[4 + 3] = 2;  // first offset 2
    EXPECT_EQ(evidence(bad), rejected(129));
    // No strings at all is fine.
    Program no_strings;
    no_strings.strings = {};
    EXPECT_EQ(evidence(no_strings.build()), UPRIGHT);
}

TEST(CffEvidence, TopDictLength) {
    auto padded = [](std::size_t length) {
        Program p;
        p.top_offset_size = 2;
        p.charstrings = false;
        // Reals of 33 bytes each, too many for the operand stack: the length check passes first.
        const std::string r = real("1" + std::string(62, '1') + "f");
        std::string d;
        while (d.size() + r.size() <= length) d += r;
        // Byte 0x8b is the operand 0. For 4096, 124 reals make 4092 bytes and four zeros fill the
        // rest; these 128 operands overflow the stack, so 141 shows that the length was accepted.
        d += std::string(length - d.size(), '\x8b');
        p.dict = [d](int32_t) { return d; };
        return p.build();
    };
    EXPECT_EQ(evidence(padded(4096)), rejected(141));
    EXPECT_EQ(evidence(padded(4097)), rejected(133));
    Program empty;
    empty.charstrings = false;
    EXPECT_EQ(evidence(empty.build()), rejected(133));
}

TEST(CffEvidence, ItalicAngle) {
    // A nonzero angle of either sign means italic; "0a0f" is 0.0 and counts as upright, like a
    // missing entry.
    EXPECT_EQ(evidence(with_dict(num(-12) + esc(2))), ITALIC);
    EXPECT_EQ(evidence(with_dict("")), UPRIGHT);
    EXPECT_EQ(evidence(with_dict(real("0a0f") + esc(2))), UPRIGHT);
    EXPECT_EQ(evidence(with_dict(real("1a5f") + esc(2))), ITALIC);
    EXPECT_EQ(evidence(with_dict(real("e1a5ff") + esc(2))), ITALIC);
    EXPECT_EQ(evidence(with_dict(num(0) + esc(2))), UPRIGHT);
    EXPECT_EQ(evidence(with_dict(num(-12) + esc(2) + num(-12) + esc(2))), rejected(149));
}

TEST(CffEvidence, OperandEncodings) {
    struct Case {
        const char* name;
        std::string entries;
        Result result;
    };
    // ItalicAngle receives the operand under test, so its decoded value shows as italic or
    // upright: "1b2f" is 1e2 and "1c2f" is 1e-2, both nonzero. The XUID rows test the limit of 48
    // operands instead.
    const std::vector<Case> cases = {
        {"two-byte positive", std::string("\xf7\x00", 2) + esc(2), ITALIC},      // 108
        {"two-byte negative", std::string("\xfb\x00", 2) + esc(2), ITALIC},      // -108
        {"shortint", std::string("\x1c\x00\x00", 3) + esc(2), UPRIGHT},
        {"longint", std::string("\x1d\x00\x00\x00\x00", 5) + esc(2), UPRIGHT},
        {"byte 31", std::string("\x1f", 1) + esc(2), rejected(141)},
        {"byte 255", std::string("\xff", 1) + esc(2), rejected(141)},

        {"real with d", real("1d5f") + esc(2), rejected(141)},
        {"real ending f in a high nibble alone", real("1af5") + esc(2), rejected(141)},
        {"real with nothing before f", real("ff") + esc(2), rejected(141)},
        {"real exponent", real("1b2f") + esc(2), ITALIC},
        {"real negative exponent", real("1c2f") + esc(2), ITALIC},
        {"real of 64 characters", real(std::string(64, '1') + "ff") + esc(2), ITALIC},
        {"real of 65 characters", real(std::string(65, '1') + "f") + esc(2), rejected(141)},
        {"real out of range", real("1b999f") + esc(2), rejected(141)},
        {"real not a number", real("abf") + esc(2), rejected(141)},

        {"49 operands", [] {
             std::string s;
             for (int i = 0; i < 49; ++i) s += num(1);
             return s + op(14);
         }(), rejected(141)},
        {"48 operands of XUID", [] {
             std::string s;
             for (int i = 0; i < 48; ++i) s += num(1);
             return s + op(14);
         }(), UPRIGHT},
    };
    for (const auto& c : cases) EXPECT_EQ(evidence(with_dict(c.entries)), c.result) << c.name;
    EXPECT_EQ(evidence(bare_dict(std::string("\x1c\x00", 2))), rejected(141));
    EXPECT_EQ(evidence(bare_dict(real("11"))), rejected(141));
}

TEST(CffEvidence, OperatorChecks) {
    struct Case {
        const char* name;
        std::string entries;
        Result result;
    };
    // SIDs 0 to 390 are CFF's standard strings, so 391 is the program's first own string and 392
    // would need a second. Charset 0 to 2 and Encoding 0 and 1 name predefined tables; larger
    // values are offsets, which must lie past the Global Subr INDEX and inside the data. Private
    // takes its size first, then its offset.
    const std::vector<Case> cases = {
        {"operator without operands", op(13), rejected(149)},
        {"ROS", num(391) + num(391) + num(0) + esc(30), rejected(159)},
        {"FontName", num(391) + esc(38), rejected(159)},
        {"reserved operator", num(1) + op(22), rejected(159)},
        {"FontBBox with 3", num(0) + num(0) + num(1) + op(5), rejected(160)},
        {"FontBBox with 4", num(0) + num(0) + num(1) + num(1) + op(5), UPRIGHT},
        {"FontMatrix with 6", real("0a001f") + num(0) + num(0) + real("0a001f") + num(0) + num(0) + esc(7), UPRIGHT},
        {"Weight with 2", num(1) + num(2) + op(4), rejected(160)},
        {"PaintType 2", num(2) + esc(5), rejected(166)},
        {"PaintType 0", num(0) + esc(5), UPRIGHT},
        {"CharstringType 1", num(1) + esc(6), rejected(166)},
        {"CharstringType 2", num(2) + esc(6), UPRIGHT},
        {"isFixedPitch 2", num(2) + esc(1), rejected(166)},
        {"isFixedPitch 1", num(1) + esc(1), UPRIGHT},
        {"SID 391 with one string", num(391) + op(2), UPRIGHT},
        {"SID 392 with one string", num(392) + op(2), rejected(162)},
        {"SID -1", num(-1) + op(0), rejected(162)},
        {"SID 1.5", real("1a5f") + esc(0), rejected(162)},
        {"charset 0, 1 and 2 wherever", num(2) + op(15), UPRIGHT},
        {"charset 3 into the Name INDEX", num(3) + op(15), rejected(176)},
        {"Encoding 1", num(1) + op(16), UPRIGHT},
        {"Encoding 2 into the header", num(2) + op(16), rejected(176)},
        {"charset beyond the data", num(100000) + op(15), rejected(174)},
        {"charset not whole", real("3a5f") + op(15), rejected(174)},
        {"Private empty", num(0) + num(0) + op(18), UPRIGHT},
        {"Private negative", num(-1) + num(0) + op(18), rejected(180)},
        {"Private beyond the data", num(10) + num(100000) + op(18), rejected(180)},
        {"Private before the data boundary", num(1) + num(4) + op(18), rejected(182)},
        {"UniqueID, Underline, StrokeWidth, Notice",
         num(5) + op(13) + num(-100) + esc(3) + num(50) + esc(4) + num(0) + esc(8) + num(0) + op(1), UPRIGHT},
    };
    for (const auto& c : cases) EXPECT_EQ(evidence(with_dict(c.entries)), c.result) << c.name;
    EXPECT_EQ(evidence(bare_dict(num(1) + std::string("\x0c", 1))), rejected(146));
    EXPECT_EQ(evidence(bare_dict(num(1))), rejected(187));
}

TEST(CffEvidence, PrivateDictAfterTheBoundary) {
    // Private at CharStrings' offset (6 bytes of CharStrings INDEX to the end): size 6 fits, 7 does not: inside the data, after the Global Subr INDEX.
    EXPECT_EQ(evidence(with_dict([](int32_t at) { return num(6) + long_num(at) + op(18); })),
              UPRIGHT);
    // The CharStrings INDEX takes 2 count bytes, 1 offset size, 2 offsets and 1 glyph byte, so a
    // size of 7 runs one byte past the end.
    EXPECT_EQ(evidence(with_dict([](int32_t at) { return num(7) + long_num(at) + op(18); })),
              rejected(182));
}

TEST(CffEvidence, CharStrings) {
    Program none;
    none.charstrings = false;
    // A charset entry keeps the DICT from being empty, which would give 133 before the absence of
    // CharStrings is noticed.
    none.dict = [](int32_t) { return num(0) + op(15); };
    EXPECT_EQ(evidence(none.build()), rejected(187));
    Program empty;
    empty.glyphs = {};
    EXPECT_EQ(evidence(empty.build()), rejected(187));
    // CharStrings pointing before the data boundary.
    Program early;
    early.charstrings = false;
    early.dict = [](int32_t) { return num(4) + op(17); };
    EXPECT_EQ(evidence(early.build()), rejected(176));
    // A cut CharStrings INDEX.
    const std::string good = with_dict("");
    EXPECT_EQ(evidence(good.substr(0, good.size() - 1)), rejected(187));
}

TEST(CffEvidence, PostScriptFsType) {
    auto with_string = [](const std::string& s) {
        Program p;
        p.strings = {"Test Regular", s};
        // Operator 12 21 is PostScript, and SID 392 is the second string, the one holding s.
        p.dict = [](int32_t) { return num(392) + esc(21); };
        return evidence(p.build());
    };
    EXPECT_EQ(with_string("/FSType 8 def"), UPRIGHT);
    EXPECT_EQ(with_string(" \t/FSType\r\n 65535\tdef \n"), UPRIGHT);
    EXPECT_EQ(with_string("/FSType 70000 def"), rejected(171));
    EXPECT_EQ(with_string("/FSType 65536 def"), rejected(171));
    // Six digits are refused although the value is 8, so the number's length is limited as well as
    // its size.
    EXPECT_EQ(with_string("/FSType 000008 def"), rejected(171));
    EXPECT_EQ(with_string("/FSType 8 def extra"), rejected(171));
    EXPECT_EQ(with_string("/FSType8 def"), rejected(171));
    EXPECT_EQ(with_string("/FSType 8def"), rejected(171));
    EXPECT_EQ(with_string("/FSType  def"), rejected(171));
    EXPECT_EQ(with_string(""), rejected(171));
    EXPECT_EQ(evidence(with_dict(num(100) + esc(21))), rejected(168));
    EXPECT_EQ(evidence(with_dict(num(392) + esc(21))), rejected(162));
}

// Slot 2 is the accepted flag, so the prefix loop demands a refusal whatever its reason. It runs
// from zero bytes up to two short of the whole program.
TEST(CffEvidence, RepeatedCallsAgree) {
    const std::string program = with_dict(num(-12) + esc(2));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(evidence(program), ITALIC);
    // Every prefix is rejected (never accepted, never a crash).
    for (std::size_t n = 0; n + 1 < program.size(); ++n) EXPECT_EQ(evidence(program.substr(0, n))[2], 0) << n;
}

}  // namespace
