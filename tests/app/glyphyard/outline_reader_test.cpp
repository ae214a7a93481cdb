// The TrueType program gate of outline evidence: header, directory, metrics,
// loca and the symbolic cmap, over built programs and Debian's real fonts.
#include "app/glyphyard/outline_evidence.h"

#include "app/leafmill/digest.h"
#include "tests/app/glyphyard/sfnt_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

namespace glyphyard::outline_evidence {
namespace {

using glyphyard::testing::put16;
using glyphyard::testing::put32;
using glyphyard::testing::sfnt;
using glyphyard::testing::Table;

// Writes the values big-endian, high byte first, as sfnt files store them: 262 becomes the bytes
// 01 06. The casts keep eight bits at a time, so anything above 0xFFFF silently loses its upper
// bits.
std::string be16s(std::initializer_list<std::uint32_t> values) {
    std::string s;
    for (auto v : values) {
        s += static_cast<char>(v >> 8);
        s += static_cast<char>(v);
    }
    return s;
}
// Splits a value into two 16-bit halves and leaves the byte order to be16s: 12 becomes 00 00 00
// 0C.
std::string be32s(std::initializer_list<std::uint32_t> values) {
    std::string s;
    for (auto v : values) s += be16s({v >> 16, v & 0xFFFF});
    return s;
}


// The size guards let a case ask for a truncated table without writing past its end. The loca
// format fills bytes 50 and 51, so a head of 51 bytes holds no format at all.
std::string head(std::uint32_t upem = 1000, std::uint32_t format = 0, std::size_t size = 54) {
    std::string t(size, '\0');
    if (size >= 20) put16(t, 18, upem);
    if (size >= 52) put16(t, 50, format);
    return t;
}
// Holds no more than the version and, at offset 4, the glyph count, which fixes how many loca
// entries are needed: three glyphs take four.
std::string maxp(std::uint32_t glyphs) {
    std::string t(6, '\0');
    put16(t, 4, glyphs);
    return t;
}

// A program of three glyphs: short loca 0, 5, 5, 9 and an 18-byte glyf.
std::vector<Table> base_tables() {
    // Short loca entries count in units of two bytes, so the last entry, 9, means byte 18, exactly
    // the length of glyf. The repeated 5 makes the middle glyph empty.
    return {{"head", head()}, {"maxp", maxp(3)}, {"loca", be16s({0, 5, 5, 9})}, {"glyf", std::string(18, '\0')}};
}

// Turns the outcome of building a Reader into one string, so that a table of cases can compare it.
// An exception of another type, such as one thrown by check, passes through to the caller.
std::string failure(const std::string& program, Reader::Check check = [] {}) {
    try {
        Reader r(std::make_shared<const std::string>(program), check);
    } catch (const Unsupported& e) {
        return e.what();
    } catch (const MalformedData&) {
        return "MalformedData";
    }
    return "ok";
}

// Works on its own copy, so the caller's tables stay as they were. A table already present is
// replaced in place, which keeps the order of the others; a new tag goes at the end.
std::vector<Table> with(std::vector<Table> tables, const std::string& tag, std::string bytes) {
    for (auto& t : tables)
        if (t.tag == tag) {
            t.bytes = std::move(bytes);
            return tables;
        }
    tables.push_back({tag, std::move(bytes)});
    return tables;
}
std::vector<Table> without(std::vector<Table> tables, const std::string& tag) {
    tables.erase(std::remove_if(tables.begin(), tables.end(), [&](const Table& t) { return t.tag == tag; }),
                 tables.end());
    return tables;
}

TEST(OutlineReader, HeaderDirectoryMetricsAndLoca) {
    const std::string good = sfnt(base_tables());
    // The length 4 is given because the literal begins with a zero byte, where a plain C string
    // would end.
    std::string many = std::string("\0\1\0\0", 4) + std::string(8, '\0');
    put16(many, 4, 128);
    many += std::string(16 * 128, '\0');  // 128 empty records with the same tag: invalid_tables
    std::string zero_tables = good;
    // Overwrites the table count at offset 4 and leaves the directory as it was.
    put16(zero_tables, 4, 0);
    std::string too_many = good;
    put16(too_many, 4, 129);
    // The header takes 12 bytes and four records 16 each, 76 in all; this program stops at 75.
    std::string one_short = good.substr(0, 12 + 16 * 4 - 1);
    std::string past_end = good;
    // A record holds tag, checksum, offset and length, four bytes apiece. The fourth record starts
    // at 12 + 48 = 60, so its length field is at 72.
    put32(past_end, 12 + 16 * 3 + 12, 19);  // glyf one byte longer than the program holds
    struct Case {
        const char* what;
        std::string program;
        std::string result;
    } cases[] = {
        {"good", good, "ok"},
        {"true", sfnt(base_tables(), "true"), "ok"},
        {"over 16 MiB", std::string(MAX_PROGRAM_BYTES + 1, 'x'), "program_limit"},
        {"empty", "", "unsupported_sfnt"},
        {"three bytes", std::string("\0\1\0", 3), "unsupported_sfnt"},
        {"OTTO", sfnt(base_tables(), "OTTO"), "unsupported_sfnt"},
        {"collection", sfnt(base_tables(), "ttcf"), "unsupported_sfnt"},
        {"just true", "true", "MalformedData"},
        {"no tables", zero_tables, "table_limit"},
        {"129 tables", too_many, "table_limit"},
        {"directory one byte short", one_short, "table_limit"},
        {"128 records, repeated tag", many, "invalid_tables"},
        {"repeated tag", sfnt({{"head", head()}, {"head", head()}}), "invalid_tables"},
        {"table past the end", past_end, "invalid_tables"},
        {"fvar", sfnt(with(base_tables(), "fvar", "x")), "unsupported_outline_format"},
        {"CFF without glyf", sfnt({{"CFF ", "x"}}), "unsupported_outline_format"},
        {"cff in lower case", sfnt(with(base_tables(), "cff ", "x")), "ok"},
        {"no loca", sfnt(without(base_tables(), "loca")), "MalformedData"},
        {"head of 51 bytes", sfnt(with(base_tables(), "head", head(1000, 0, 51))), "MalformedData"},
        {"upem 16", sfnt(with(base_tables(), "head", head(16))), "ok"},
        {"upem 16384", sfnt(with(base_tables(), "head", head(16384))), "ok"},
        {"upem 15", sfnt(with(base_tables(), "head", head(15))), "invalid_font_metrics"},
        {"upem 16385", sfnt(with(base_tables(), "head", head(16385))), "invalid_font_metrics"},
        {"loca format 2", sfnt(with(base_tables(), "head", head(1000, 2))), "invalid_font_metrics"},
        {"loca format -1", sfnt(with(base_tables(), "head", head(1000, 0xFFFF))), "invalid_font_metrics"},
        {"no glyphs", sfnt(with(base_tables(), "maxp", maxp(0))), "invalid_font_metrics"},
        {"glyf of 17 bytes", sfnt(with(base_tables(), "glyf", std::string(17, '\0'))), "invalid_loca"},
        {"loca too short", sfnt(with(base_tables(), "loca", be16s({0, 5, 5}))), "invalid_loca"},
        {"loca with surplus", sfnt(with(base_tables(), "loca", be16s({0, 5, 5, 9, 1, 0}))), "ok"},
        {"long loca decreasing",
         sfnt({{"head", head(1000, 1)}, {"maxp", maxp(2)}, {"loca", be32s({0, 12, 8})}, {"glyf", std::string(12, 0)}}),
         "invalid_loca"},
        {"long loca, odd offsets",
         sfnt({{"head", head(1000, 1)}, {"maxp", maxp(2)}, {"loca", be32s({1, 3, 7})}, {"glyf", std::string(7, 0)}}),
         "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.program), c.result) << c.what;

    Reader r(std::make_shared<const std::string>(good));
    // The short entries 0, 5, 5, 9 come out doubled, as byte offsets into glyf.
    EXPECT_EQ(r.offsets, (std::vector<std::uint64_t>{0, 10, 10, 18}));
    EXPECT_EQ(r.upem, 1000u);
    EXPECT_EQ(r.sha, leafmill::sha256_hex(good));
    EXPECT_TRUE(r.cmap.empty());
    // A program without a cmap still loads; the lack of one matters when the symbolic map is asked
    // for.
    EXPECT_THROW(r.symbolic_map(), MalformedData);

    // A program of exactly 16 MiB passes the size test (and then fails on its content).
    EXPECT_EQ(failure(std::string(MAX_PROGRAM_BYTES, 'x')), "unsupported_sfnt");
}

// Stop is unrelated to the Reader's own errors, so catching it shows that an exception from check
// leaves the constructor unchanged.
TEST(OutlineReader, CheckIsCalledPerRecordAndChargeNever) {
    int calls = 0;
    struct Stop {};
    auto stop_third = [&] {
        if (++calls == 3) throw Stop{};
    };
    EXPECT_THROW(Reader(std::make_shared<const std::string>(sfnt(base_tables())), stop_third), Stop);
    // Still three: nothing calls check again once it has thrown.
    EXPECT_EQ(calls, 3);
    calls = 0;
    int charges = 0;
    Reader r(std::make_shared<const std::string>(sfnt(base_tables())), [&] { ++calls; },
             [&](std::int64_t) { ++charges; });
    // Four tables give five calls, one more than there are records.
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(charges, 0);
}

// The header takes 4 bytes and a record 8 (platform, encoding, 32-bit offset), so the subtable
// starts at 12 after one record and at 20 after two. The offsets come from the caller and are not
// computed, which lets a case point into the records or past the end.
std::string cmap_with(std::vector<std::array<std::uint32_t, 3>> records, const std::string& subtable,
                      std::uint32_t version = 0) {
    std::string t = be16s({version, static_cast<std::uint32_t>(records.size())});
    for (const auto& r : records) t += be16s({r[0], r[1]}) + be32s({r[2]});
    return t + subtable;
}

// The other tables are those of the good program, so a failure comes from the cmap. A map is
// written as its size and then code:glyph pairs, with glyph 0 left out and a space after each
// pair.
std::string symbolic(const std::string& cmap) {
    try {
        Reader r(std::make_shared<const std::string>(sfnt(with(base_tables(), "cmap", cmap))));
        const auto ids = r.symbolic_map();
        std::string out;
        for (std::size_t c = 0; c < ids.size(); ++c)
            if (ids[c]) out += std::to_string(c) + ":" + std::to_string(ids[c]) + " ";
        return "map " + std::to_string(ids.size()) + " " + out;
    } catch (const Unsupported& e) {
        return e.what();
    } catch (const MalformedData&) {
        return "MalformedData";
    }
}

TEST(OutlineReader, SymbolicMap) {
    // Three 16-bit header fields and then one byte for each of the 256 codes make 262 bytes, the
    // length the header states. Code c is therefore found at 6 + c.
    std::string format0 = be16s({0, 262, 0}) + std::string(256, '\0');
    format0[6 + 0x41] = 7;
    format0[6 + 0xFF] = 9;
    // The fields are format, length, language, first code and entry count, then the glyph ids. Ten
    // header bytes and three ids of two bytes give the length 16, so the case below that states 18
    // disagrees. Codes run from first to first + count - 1: here 32 to 34, while 250 with 7
    // entries would reach 256.
    const std::string format6 = be16s({6, 16, 0, 32, 3, 4, 5, 6});
    struct Case {
        const char* what;
        std::string cmap;
        std::string result;
    } cases[] = {
        {"format 0", cmap_with({{1, 0, 12}}, format0), "map 256 65:7 255:9 "},
        {"format 6", cmap_with({{1, 0, 12}}, format6), "map 256 32:4 33:5 34:6 "},
        {"format 6, no entries", cmap_with({{1, 0, 12}}, be16s({6, 10, 0, 0, 0})), "map 256 "},
        {"version 1", cmap_with({{1, 0, 12}}, format0, 1), "unsupported_symbolic_cmap"},
        {"no records", cmap_with({}, format0), "unsupported_symbolic_cmap"},
        {"two records", cmap_with({{1, 0, 20}, {3, 1, 20}}, format0), "ambiguous_symbolic_cmap"},
        {"windows symbol", cmap_with({{3, 0, 12}}, format0), "ambiguous_symbolic_cmap"},
        {"subtable inside the records", cmap_with({{1, 0, 8}}, format0), "invalid_symbolic_cmap"},
        {"subtable past the end", cmap_with({{1, 0, 12}}, format0.substr(0, 200)), "invalid_symbolic_cmap"},
        {"header does not fit", cmap_with({{1, 0, 12}}, "\0\0\0"), "MalformedData"},
        {"format 0 of 260 bytes", cmap_with({{1, 0, 12}}, be16s({0, 260, 0}) + std::string(254, '\0')),
         "unsupported_symbolic_cmap"},
        {"format 4", cmap_with({{1, 0, 12}}, be16s({4, 6, 0})), "unsupported_symbolic_cmap"},
        {"format 6 past 255", cmap_with({{1, 0, 12}}, be16s({6, 24, 0, 250, 7, 1, 1, 1, 1, 1, 1, 1})),
         "unsupported_symbolic_cmap"},
        {"format 6 length disagrees", cmap_with({{1, 0, 12}}, be16s({6, 18, 0, 32, 3, 4, 5, 6, 0})),
         "unsupported_symbolic_cmap"},
        {"short cmap", "\0\0", "MalformedData"},
    };
    for (const auto& c : cases) EXPECT_EQ(symbolic(c.cmap), c.result) << c.what;
}

// A file that cannot be opened gives an empty string and no error.
std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(OutlineReader, RealPrograms) {
    for (const char* path : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                             "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf"}) {
        auto data = std::make_shared<const std::string>(file_bytes(path));
        // Ends the test here with the path when the font is not installed; the Reader would
        // otherwise throw on the empty program.
        ASSERT_FALSE(data->empty()) << path;
        Reader r(data);
        EXPECT_EQ(r.upem, 2048u) << path;
        // There is one offset more than there are glyphs, so this asks for at least 100 glyphs.
        EXPECT_GT(r.offsets.size(), 100u) << path;
        EXPECT_EQ(r.sha, leafmill::sha256_hex(*data));
        EXPECT_FALSE(r.cmap.empty());
        EXPECT_THROW(r.symbolic_map(), Unsupported) << path;  // Unicode cmaps, not one Mac Roman table
    }
    EXPECT_EQ(failure(file_bytes("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf")), "unsupported_sfnt");
}

}  // namespace
}  // namespace glyphyard::outline_evidence
