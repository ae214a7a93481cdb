// Control-point boxes of simple and composite TrueType glyphs, over built
// glyph tables and Debian's real fonts (checked against FreeType's control box).
#include "app/glyphyard/outline_evidence.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "app/leafmill/digest.h"

#include <cmath>
#include <fstream>
#include <iterator>

namespace glyphyard::outline_evidence {
namespace {

// Packs each value into two bytes, high byte first. The cast to unsigned gives negative values
// their two's complement form, so -2 becomes FF FE, and values up to 65535 fit as well. Higher
// bits are dropped silently.
std::string be16(std::initializer_list<std::int32_t> values) {
    std::string s;
    for (auto v : values) {
        s += static_cast<char>((static_cast<std::uint32_t>(v) >> 8) & 0xFF);
        s += static_cast<char>(static_cast<std::uint32_t>(v) & 0xFF);
    }
    return s;
}
std::string be32(std::uint32_t v) { return be16({static_cast<std::int32_t>(v >> 16), static_cast<std::int32_t>(v & 0xFFFF)}); }

// A program whose glyph g is glyphs[g] (glyph 0 is always empty), long loca.
std::shared_ptr<const std::string> program(const std::vector<std::string>& glyphs, std::uint32_t upem = 1000,
                                           const std::string& cmap = "") {
    // Only the head fields set here differ from zero: the units per em at bytes 18 and 19 (1000 is
    // 03 E8) and the low byte of the loca format at 51, where 1 means 32-bit offsets.
    std::string head(54, '\0');
    head[18] = static_cast<char>(upem >> 8);
    head[19] = static_cast<char>(upem);
    head[51] = 1;
    std::string glyf, loca = be32(0);
    std::vector<std::string> all = {""};
    all.insert(all.end(), glyphs.begin(), glyphs.end());
    for (const auto& g : all) {
        glyf += g;
        // Each entry is the end of one glyph and the start of the next, so loca has one more entry
        // than there are glyphs. An empty glyph repeats the offset: one glyph of n bytes gives 0,
        // 0, n.
        loca += be32(static_cast<std::uint32_t>(glyf.size()));
    }
    const std::string maxp = be16({0, 0, static_cast<std::int32_t>(all.size())});
    std::vector<std::pair<std::string, std::string>> tables = {
        {"head", head}, {"maxp", maxp}, {"loca", loca}, {"glyf", glyf}};
    if (!cmap.empty()) tables.emplace_back("cmap", cmap);
    // The explicit length 4 is needed because the literal starts with a zero byte and would
    // otherwise end there.
    std::string out = std::string("\0\1\0\0", 4) + be16({static_cast<std::int32_t>(tables.size()), 0, 0, 0});
    // The tables start after the 12-byte header and 16 bytes per directory record: at 76 for four
    // tables, at 92 when a cmap is added.
    std::size_t offset = 12 + 16 * tables.size();
    std::string body;
    for (const auto& [tag, bytes] : tables) {
        // The record must be written before the table is appended, since body.size() is still the
        // start of this table at that moment. The checksum is left 0 and the tables follow each
        // other without padding.
        out += tag + be32(0) + be32(static_cast<std::uint32_t>(offset + body.size())) +
               be32(static_cast<std::uint32_t>(bytes.size()));
        body += bytes;
    }
    return std::make_shared<const std::string>(out + body);
}

// A simple glyph: contours' end points, then flags and coordinate bytes as given.
std::string simple(std::initializer_list<std::int32_t> ends, const std::string& rest,
                   const std::string& instructions = be16({0})) {
    // The header box 111, 222, 333, 444 disagrees with the points the tests use, so an expected
    // box can match only if it is computed from the coordinates.
    return be16({static_cast<std::int32_t>(ends.size()), 111, 222, 333, 444}) + be16(ends) + instructions + rest;
}

// Points as long deltas (flags 0: int16 x and y).
std::string points(const std::vector<std::pair<int, int>>& pts) {
    // The format wants all flags first, then all x deltas, then all y deltas, hence three strings.
    // The triangle (0,0), (100,0), (50,200) gives x deltas 0, 100, -50 and y deltas 0, 0, 200.
    // Flag 1 marks a point on the curve and leaves both deltas as 16-bit values.
    std::string flags, xs, ys;
    int x = 0, y = 0;
    for (const auto& [px, py] : pts) {
        flags += '\x01';
        xs += be16({px - x});
        ys += be16({py - y});
        x = px, y = py;
    }
    return flags + xs + ys;
}

// Because program puts an empty glyph first, glyphs[0] has id 1. Each call builds a new Reader, so
// nothing cached passes from one case to the next.
GlyphBounds bounds_of(const std::vector<std::string>& glyphs, std::int64_t gid, std::uint32_t upem = 1000) {
    Reader r(program(glyphs, upem));
    return r.bounds(gid);
}

using Box = std::array<double, 4>;

}  // namespace

// GoogleTest finds this by argument-dependent lookup, which does not look inside an unnamed
// namespace. That is why the unnamed namespace is closed before it and opened again after it.
void PrintTo(const GlyphBounds& b, std::ostream* os) {
    *os << b.status;
    if (b.bounds) *os << " (" << (*b.bounds)[0] << ", " << (*b.bounds)[1] << ", " << (*b.bounds)[2] << ", " << (*b.bounds)[3] << ")";
}

namespace {

TEST(SimpleGlyphBounds, StatusesAndHulls) {
    const std::string triangle = simple({2}, points({{0, 0}, {100, 0}, {50, 200}}));
    // Only a header, without any end points: the contour limit has to be applied before the end
    // points are read, or the status would be malformed_outline.
    std::string many_contours = be16({4097, 0, 0, 0, 0});
    std::string contours_4096 = be16({4096, 0, 0, 0, 0});
    // Contour k ends at point k, so every contour has one point and the end points rise strictly,
    // as they must; 3, 3 and 3, 2 are refused below.
    for (int k = 0; k < 4096; ++k) contours_4096 += be16({k});
    // Flag 37 (hex) makes both deltas one unsigned byte with a positive sign. The 4096 points
    // therefore take 4096 x bytes and 4096 y bytes.
    contours_4096 += be16({0}) + std::string(4096, '\x37') + std::string(8192, '\0');  // short deltas of 0
    // Several cases turn on one flag byte. 3F C0 (hex) repeats a flag 192 more times, so 193
    // points step by 1 and x runs from 1 to 193, or 0.001 to 0.193 em. In the last case flag 27
    // lacks the positive x bit: x goes 10, then 10 - 4 = 6, while y goes 5, then 11. Running sums
    // are checked point by point: 32767 + 1 is refused although the next delta of -5 would bring
    // it back into range.
    struct Case {
        const char* what;
        std::string glyph;
        GlyphBounds expected;
    } cases[] = {
        {"triangle", triangle, {"control_hull", Box{0.0, 0.0, 0.1, 0.2}}},
        {"one point at the origin", simple({0}, points({{0, 0}})), {"control_hull", Box{0, 0, 0, 0}}},
        {"empty record", "", {"empty_outline", std::nullopt}},
        {"no contours", be16({0, 0, 0, 0, 0}), {"empty_outline", std::nullopt}},
        {"nine bytes", std::string(9, '\0'), {"malformed_outline", std::nullopt}},
        {"end points cut short", be16({2, 0, 0, 0, 0, 5}), {"malformed_outline", std::nullopt}},
        {"contours -2", be16({-2, 0, 0, 0, 0}), {"invalid_composite", std::nullopt}},
        {"4097 contours", many_contours, {"contour_limit", std::nullopt}},
        {"4096 contours", contours_4096, {"control_hull", Box{0, 0, 0, 0}}},
        {"end points 3, 3", simple({3, 3}, ""), {"invalid_contours", std::nullopt}},
        {"end points 3, 2", simple({3, 2}, ""), {"invalid_contours", std::nullopt}},
        {"32769 points", simple({32768}, ""), {"point_limit", std::nullopt}},
        {"instructions to the end", simple({0}, "", be16({2}) + "ab"), {"malformed_outline", std::nullopt}},
        {"instructions past the end", simple({0}, "", be16({3}) + "ab"), {"invalid_instructions", std::nullopt}},
        {"overlap flag", simple({0}, std::string("\x40\x00\x00", 3)), {"unsupported_glyph_flags", std::nullopt}},
        {"reserved flag with repeat", simple({0}, std::string("\x88\xFF", 2)), {"unsupported_glyph_flags", std::nullopt}},
        {"repeat past the points", simple({9}, std::string("\x09\xFF", 2)), {"invalid_flag_repeat", std::nullopt}},
        {"repeat of 0", simple({0}, std::string("\x39\x00", 2)), {"control_hull", Box{0, 0, 0, 0}}},
        {"repeat of 192", simple({192}, std::string("\x3F\xC0", 2) + std::string(193, '\x01') + std::string(193, '\0')),
         {"control_hull", Box{0.001, 0, 0.193, 0}}},
        {"x beyond 32767", simple({2}, std::string(3, '\x01') + be16({32767, 1, -5}) + be16({0, 0, 0})),
         {"coordinate_range", std::nullopt}},
        {"short deltas, signs", simple({1}, std::string("\x37\x27", 2) + "\x0A\x04" + "\x05\x06"),
         {"control_hull", Box{0.006, 0.005, 0.01, 0.011}}},
    };
    for (const auto& c : cases) EXPECT_EQ(bounds_of({c.glyph}, 1), c.expected) << c.what;
}

TEST(SimpleGlyphBounds, CacheMissingIdsAndCharges) {
    const std::string triangle = simple({2}, points({{0, 0}, {100, 0}, {50, 200}}));
    int checks = 0, charged = 0;
    // The second argument is called as a work check, the third with the number of points a glyph
    // costs.
    Reader r(program({triangle, triangle}), [&] { ++checks; }, [&](std::int64_t n) { charged += static_cast<int>(n); });
    // The program has glyphs 0 to 2. Glyph 0 counts as missing too, and none of these answers
    // takes a cache entry.
    for (std::int64_t gid : {0, -1, 3}) {
        EXPECT_EQ(r.bounds(gid).status, "missing_gid");
        EXPECT_TRUE(r.cache.empty());
    }
    EXPECT_EQ(r.bounds(2).status, "control_hull");
    EXPECT_EQ(charged, 3);
    checks = 0;
    EXPECT_EQ(r.bounds(2).status, "control_hull");
    EXPECT_EQ(charged, 3);
    // A cached answer costs no points but still runs the check once, so a caller can stop a long
    // run of cache hits.
    EXPECT_EQ(checks, 1);

    // A charge refusal is stored as the status; another failure passes through and stores nothing.
    Reader limited(program({triangle}), [] {}, [](std::int64_t) { throw Unsupported("document_point_limit"); });
    EXPECT_EQ(limited.bounds(1).status, "document_point_limit");
    EXPECT_EQ(limited.cache.size(), 1u);
    Reader failing(program({triangle}), [] {}, [](std::int64_t) { throw std::runtime_error("stop"); });
    EXPECT_THROW(failing.bounds(1), std::runtime_error);
    EXPECT_TRUE(failing.cache.empty());

    Reader full(program({triangle, triangle}));
    full.bounds(1);
    // Filler keys start at 100 to stay clear of glyphs 1 and 2. Once the cache is full, glyph 0
    // also reports the cache limit instead of missing_gid, so the limit comes before the id test,
    // while the cached glyph 1 is still answered.
    for (std::uint32_t g = 100; full.cache.size() < MAX_CACHED_GLYPHS; ++g) full.cache[g] = {"empty_outline", {}};
    EXPECT_EQ(full.bounds(2).status, "glyph_cache_limit");
    EXPECT_EQ(full.bounds(0).status, "glyph_cache_limit");
    EXPECT_EQ(full.bounds(1).status, "control_hull");
}

// One composite component record.
std::string component(std::uint32_t flags, std::uint32_t gid, const std::string& args_and_transform) {
    // The caller must supply argument bytes that fit the flags: two signed bytes, or two 16-bit
    // values when bit 1 is set, followed by any scale or matrix.
    return be16({static_cast<std::int32_t>(flags), static_cast<std::int32_t>(gid)}) + args_and_transform;
}
// A contour count of -1 marks a composite; -2 is refused as invalid_composite. The header box is
// all zero and does not reach the expected results.
std::string composite(const std::string& components) { return be16({-1, 0, 0, 0, 0}) + components; }

TEST(CompositeGlyphBounds, TransformsOffsetsAndRefusals) {
    // Glyph 1: box (0, 0, 256, 512) in units of 1024.
    const std::string box = simple({1}, points({{0, 0}, {256, 512}}));
    // The scale is a signed 2.14 fixed-point number: 2000 (hex) is 8192 / 16384 = 0.5, and 4000 is
    // 1.
    const std::string scaled = std::string("\x40\xE0\x20\x00", 4);  // dx 64, dy -32, scale 0.5
    // Flags 2058 are 2 + 8 + 2048: x and y offsets, one scale, and an offset that is scaled too.
    // The offset 64 becomes 32, so x runs from 32 to 128 + 32 = 160, or 0.03125 to 0.15625 em.
    // Flags 4106 use 4096 instead and keep 64, giving 64 to 192. Flags 10 name neither rule, which
    // is refused at scale 0.5 but accepted at scale 1, where both rules give the same box.
    struct Case {
        const char* what;
        std::string glyph;
        GlyphBounds expected;
    } cases[] = {
        {"scaled offset", composite(component(2058, 1, scaled)), {"composite_control_hull", Box{0.03125, -0.015625, 0.15625, 0.234375}}},
        {"unscaled offset", composite(component(4106, 1, scaled)), {"composite_control_hull", Box{0.0625, -0.03125, 0.1875, 0.21875}}},
        {"ambiguous offset", composite(component(10, 1, scaled)), {"ambiguous_component_offset", std::nullopt}},
        {"identity scale, offset", composite(component(10, 1, std::string("\x40\xE0\x40\x00", 4))),
         {"composite_control_hull", Box{0.0625, -0.03125, 0.3125, 0.46875}}},
        {"two components", composite(component(2 | 32, 1, std::string("\0\0", 2)) + component(2, 1, std::string("\x10\x00", 2))),
         {"composite_control_hull", Box{0, 0, 0.265625, 0.5}}},
        {"point matching", composite(component(0, 1, std::string("\0\0", 2))), {"unsupported_component_flags", std::nullopt}},
        {"reserved bit", composite(component(2 | 16, 1, std::string("\0\0", 2))), {"unsupported_component_flags", std::nullopt}},
        {"both offset bits", composite(component(2 | 0x1800, 1, std::string("\0\0", 2))), {"unsupported_component_flags", std::nullopt}},
        {"two transforms", composite(component(2 | 8 | 64, 1, std::string(8, '\0'))), {"conflicting_component_transform", std::nullopt}},
        {"self reference", composite(component(2, 2, std::string("\0\0", 2))), {"composite_cycle", std::nullopt}},
        {"missing component", composite(component(2, 9, std::string("\0\0", 2))), {"missing_component", std::nullopt}},
        {"component refused", composite(component(2, 3, std::string("\0\0", 2))), {"invalid_composite", std::nullopt}},
        {"cut short", composite(component(2 | 1, 1, std::string("\0", 1))), {"malformed_outline", std::nullopt}},
        {"instructions past the end", composite(component(2 | 256, 1, std::string("\0\0", 2)) + be16({4}) + "ab"),
         {"invalid_instructions", std::nullopt}},
        {"empty component", composite(component(2, 4, std::string("\0\0", 2))), {"composite_empty_outline", std::nullopt}},
        {"offset out of range", composite(component(2 | 1, 1, be16({32767, 0}))), {"component_coordinate_range", std::nullopt}},
    };
    // The ids in the cases depend on the glyph order below: a component 2 refers to the glyph
    // itself, 9 does not exist, and 3 and 4 show how a refused and an empty component decide the
    // result. The units per em must be 1024 for the expected fractions to be exact.
    for (const auto& c : cases) {
        // Glyph 2 is the composite under test, 3 a bad composite, 4 empty.
        EXPECT_EQ(bounds_of({box, c.glyph, be16({-2, 0, 0, 0, 0}), ""}, 2, 1024), c.expected) << c.what;
    }
}

TEST(CompositeGlyphBounds, DepthAndVisitLimits) {
    const std::string leaf = simple({0}, points({{10, 10}}));
    // A chain: glyph k places glyph k - 1; glyph 1 is the leaf.
    std::vector<std::string> chain = {leaf};
    // Glyph k lands at index k - 1, which is id k in the program. Glyph 9 thus stands on
    // composites 2 to 9, eight of them.
    for (int k = 2; k <= 11; ++k) chain.push_back(composite(component(2, k - 1, std::string("\0\0", 2))));
    Reader r(program(chain));
    EXPECT_EQ(r.bounds(9).status, "composite_control_hull");  // 8 composites above the leaf
    // Glyph 10 is asked for after glyph 9 on the same Reader, so an answer already worked out for
    // glyph 9 must not hide the ninth level.
    EXPECT_EQ(r.bounds(10).status, "composite_depth_limit");
    // A composite of 256 components reaches 257 visits with itself.
    std::string wide;
    // Bit 32 says that another component follows, so the last one must not have it. The components
    // all name the same leaf, and every placement still counts as a visit.
    for (int k = 0; k < 256; ++k) wide += component(2 | (k < 255 ? 32 : 0), 1, std::string("\0\0", 2));
    EXPECT_EQ(bounds_of({leaf, composite(wide)}, 2).status, "composite_node_limit");
    // 255 components and the composite itself make 256 visits, the most that is accepted.
    std::string fits;
    for (int k = 0; k < 255; ++k) fits += component(2 | (k < 254 ? 32 : 0), 1, std::string("\0\0", 2));
    EXPECT_EQ(bounds_of({leaf, composite(fits)}, 2).status, "composite_control_hull");
}

// Binary mode keeps the bytes unchanged. A path that cannot be opened gives an empty string, not
// an error.
std::string file_bytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(GlyphBoundsRealFonts, AgreeWithFreeTypesControlBox) {
    FT_Library lib;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    for (const char* path : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                             "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"}) {
        auto data = std::make_shared<const std::string>(file_bytes(path));
        Reader r(data);
        FT_Face face;
        // FreeType does not copy a memory font, so data has to stay alive until FT_Done_Face at
        // the end of the loop body.
        ASSERT_EQ(FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(data->data()),
                                     static_cast<FT_Long>(data->size()), 0, &face), 0);
        int compared = 0;
        // Plain letters and symbols are mixed with accented letters, which fonts often store as
        // composites.
        for (char32_t c : std::u32string(U"AgQ&\u00C5\u00E9\u0151")) {
            const FT_UInt gid = FT_Get_Char_Index(face, c);
            // Id 0 means that the font lacks the character, and the Reader would answer
            // missing_gid for it.
            ASSERT_NE(gid, 0u);
            // Unscaled loading keeps font units, and hinting would move points. The control box
            // also takes in off-curve points, as the Reader's hull does, so the two can be
            // compared directly.
            ASSERT_EQ(FT_Load_Glyph(face, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING), 0);
            FT_BBox cbox;
            FT_Outline_Get_CBox(&face->glyph->outline, &cbox);
            const GlyphBounds b = r.bounds(gid);
            // A fatal assertion is needed here, because the lines below dereference the optional.
            ASSERT_TRUE(b.bounds) << path << " " << static_cast<std::uint32_t>(c) << " " << b.status;
            // A double makes the divisions below floating point; FreeType's box values are
            // integers.
            const double u = r.upem;
            EXPECT_NEAR((*b.bounds)[0], cbox.xMin / u, 1e-12) << static_cast<std::uint32_t>(c);
            EXPECT_NEAR((*b.bounds)[1], cbox.yMin / u, 1e-12) << static_cast<std::uint32_t>(c);
            EXPECT_NEAR((*b.bounds)[2], cbox.xMax / u, 1e-12) << static_cast<std::uint32_t>(c);
            EXPECT_NEAR((*b.bounds)[3], cbox.yMax / u, 1e-12) << static_cast<std::uint32_t>(c);
            ++compared;
        }
        EXPECT_EQ(compared, 7);
        FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
}

using leafmill::pdf::Dict;
using leafmill::pdf::Name;
using leafmill::pdf::Object;
using leafmill::pdf::PdfFont;
using leafmill::pdf::Stream;

Object stream(std::string data) {
    return Object(std::make_shared<Stream>(std::make_shared<Dict>(), std::move(data)));
}
Object dict(Dict d) { return Object(std::make_shared<Dict>(std::move(d))); }
Object array(std::initializer_list<Object> items) {
    return Object(std::make_shared<leafmill::pdf::Array>(items));
}

// A Mac Roman format 0 cmap: code c selects glyph ids[c].
std::string mac_cmap(std::map<int, int> ids) {
    // The subtable has a 6-byte header and one glyph byte for each of 256 codes, 262 bytes in all.
    // Codes must lie in 0 to 255, and so must glyph ids, or the cast cuts them.
    std::string sub = be16({0, 262, 0}) + std::string(256, '\0');
    for (auto [c, g] : ids) sub[6 + c] = static_cast<char>(g);
    // The one subtable starts at 12, after 4 bytes of cmap header and an 8-byte record for
    // platform 1, encoding 0.
    return be16({0, 1, 1, 0}) + be32(12) + sub;
}

// The two arguments that Store takes for a font: its dictionary, and the PdfFont that holds the
// descriptor with the embedded program.
struct Font {
    Dict spec;
    PdfFont font;
};

// Flags 4 and no Encoding entry are what the Store accepts as a symbolic TrueType font; the
// preparation test changes one of them at a time.
Font truetype(const std::string& program_bytes, Object flags = Object(4)) {
    Font f;
    f.spec = {{"Subtype", Name{"TrueType"}}};
    f.font.descriptor = std::make_shared<Dict>(Dict{{"Flags", flags}, {"FontFile2", stream(program_bytes)}});
    return f;
}
Font cid_font(const std::string& program_bytes, Object cid_map, const char* descendant = "CIDFontType2") {
    Font f;
    Dict d{{"Subtype", Name{descendant}}};
    // A null map leaves the key out, which gives the case without any CIDToGIDMap.
    if (!cid_map.is_null()) d["CIDToGIDMap"] = cid_map;
    f.spec = {{"Subtype", Name{"Type0"}}, {"DescendantFonts", array({dict(d)})}};
    f.font.descriptor = std::make_shared<Dict>(Dict{{"FontFile2", stream(program_bytes)}});
    return f;
}

const std::vector<double> IDENTITY = {1, 0, 0, 1, 0, 0};

TEST(OutlineStore, PreparationStatuses) {
    const std::string tri = simple({2}, points({{0, 0}, {500, 0}, {0, 700}}));
    const std::string prog = *program({tri}, 1000, mac_cmap({{65, 1}}));
    Font no_program = truetype(prog);
    // The same valid program under FontFile3 is not used, so the font counts as having no embedded
    // program.
    no_program.font.descriptor = std::make_shared<Dict>(Dict{{"Flags", Object(4)}, {"FontFile3", stream(prog)}});
    // The fonts from here on start from one that prepares as ready and change a single entry,
    // which ties the refusal to that entry.
    Font with_encoding = truetype(prog);
    with_encoding.spec["Encoding"] = Name{"WinAnsiEncoding"};
    Font type1 = truetype(prog);
    type1.spec["Subtype"] = Name{"Type1"};
    Font no_descendants = cid_font(prog, Name{"Identity"});
    no_descendants.spec.erase("DescendantFonts");
    Font empty_descendants = cid_font(prog, Name{"Identity"});
    empty_descendants.spec["DescendantFonts"] = array({});
    // Flags must be the integer 4 in effect: 36 also sets bit 32, and the real 4.0 is refused for
    // its type. A CID map holds two bytes per CID, so 131072 bytes cover 65536 CIDs; one more pair
    // or an odd length is invalid_cid_map. A TrueType font without a cmap is malformed, since its
    // codes have no other way to a glyph.
    struct Case {
        const char* what;
        Font font;
        std::string status;
    } cases[] = {
        {"symbolic TrueType", truetype(prog), "ready"},
        {"Flags 36", truetype(prog, Object(36)), "unsupported_symbolic_font"},
        {"Flags 32", truetype(prog, Object(32)), "unsupported_symbolic_font"},
        {"Flags 4.0", truetype(prog, Object(4.0)), "unsupported_symbolic_font"},
        {"Encoding present", with_encoding, "unsupported_symbolic_font"},
        {"Type1", type1, "unsupported_font"},
        {"CIDFontType0", cid_font(prog, Name{"Identity"}, "CIDFontType0"), "unsupported_font"},
        {"no DescendantFonts", no_descendants, "malformed_outline_program"},
        {"empty DescendantFonts", empty_descendants, "malformed_outline_program"},
        {"FontFile3 only", no_program, "missing_embedded_program"},
        {"identity map", cid_font(prog, Name{"Identity"}), "ready"},
        {"no CIDToGIDMap", cid_font(prog, Object()), "missing_explicit_gid_map"},
        {"CIDToGIDMap array", cid_font(prog, array({})), "missing_explicit_gid_map"},
        {"CIDToGIDMap of 131072 bytes", cid_font(prog, stream(std::string(131072, '\0'))), "ready"},
        {"CIDToGIDMap of 131074 bytes", cid_font(prog, stream(std::string(131074, '\0'))), "invalid_cid_map"},
        {"CIDToGIDMap of 3 bytes", cid_font(prog, stream("abc")), "invalid_cid_map"},
        {"not a TrueType program", cid_font("OTTO....", Name{"Identity"}), "unsupported_sfnt"},
        {"no symbolic cmap", truetype(*program({tri})), "malformed_outline_program"},
        {"Windows cmap", truetype(*program({tri}, 1000, be16({0, 1, 3, 0}) + be32(12) + be16({0, 262, 0}) + std::string(256, '\0'))),
         "ambiguous_symbolic_cmap"},
    };
    for (const auto& c : cases) {
        // Each case uses font index 0, so it needs its own Store: the first outcome of an index is
        // kept.
        Store store([] {});
        EXPECT_EQ(store.prepare(0, c.font.spec, c.font.font).status, c.status) << c.what;
        // Only a ready font adds its program to the byte total; a refused one costs nothing.
        EXPECT_EQ(store.bytes, c.status == "ready" ? prog.size() : 0u) << c.what;
    }
}

TEST(OutlineStore, GlyphsThroughTheirMaps) {
    const std::string tri = simple({2}, points({{0, 0}, {500, 0}, {0, 700}}));
    // Code 65 leads to the triangle, 66 to the empty glyph 2, and the other codes to glyph 0.
    const std::string prog = *program({tri, ""}, 1000, mac_cmap({{65, 1}, {66, 2}}));
    Store store([] {});
    const Font sym = truetype(prog);
    Outline a = store.glyph(0, sym.spec, sym.font, 65, IDENTITY);
    EXPECT_EQ(a.status, "control_hull");
    EXPECT_EQ(a.mapping, "symbolic_cmap");
    EXPECT_EQ(a.gid, 1);
    EXPECT_EQ(a.program_sha256, leafmill::sha256_hex(prog));
    // Font units divided by 1000: 500 gives 0.5 and 700 gives 0.7.
    EXPECT_EQ(a.em_bounds, (std::vector<double>{0, 0, 0.5, 0.7}));
    EXPECT_EQ(a.page_bounds, a.em_bounds);
    // This matrix maps (x, y) to (-y, x), a quarter turn. The corner y = 0.7 becomes x = -0.7, so
    // the minimum and maximum have to be taken again after the transform.
    EXPECT_EQ(store.glyph(0, sym.spec, sym.font, 65, {0, 1, -1, 0, 0, 0}).page_bounds,
              (std::vector<double>{-0.7, 0, 0, 0.5}));
    // Doubled and then moved by (100, 50): 0.5 * 2 + 100 = 101 and 0.7 * 2 + 50 = 51.4.
    EXPECT_EQ(store.glyph(0, sym.spec, sym.font, 65, {2, 0, 0, 2, 100, 50}).page_bounds,
              (std::vector<double>{100, 50, 101, 51.4}));
    // The numbers of the first matrix are finite, but 0.5 * 1.7e308 + 1.7e308 overflows to
    // infinity, so the results must be checked as well as the input.
    for (const auto& m : {std::vector<double>{1.7e308, 0, 0, 1.7e308, 1.7e308, 0}, std::vector<double>{NAN, 0, 0, 1, 0, 0}}) {
        Outline bad = store.glyph(0, sym.spec, sym.font, 65, m);
        EXPECT_EQ(bad.status, "invalid_transform");
        EXPECT_EQ(bad.gid, 1);
        EXPECT_TRUE(bad.em_bounds.empty() && bad.page_bounds.empty());
    }
    // The empty matrix does no harm here: an empty outline is reported before any transform is
    // needed.
    Outline empty = store.glyph(0, sym.spec, sym.font, 66, {});
    EXPECT_EQ(empty.status, "empty_outline");
    EXPECT_EQ(empty.gid, 2);
    Outline zero = store.glyph(0, sym.spec, sym.font, 67, IDENTITY);
    EXPECT_EQ(zero.status, "missing_gid");
    // The cmap has an answer for code 67, glyph 0, and it is reported. Codes 256 and -1 lie
    // outside the table, so they have no glyph id at all.
    EXPECT_EQ(zero.gid, 0);
    for (std::int64_t code : {256, -1}) {
        Outline missing = store.glyph(0, sym.spec, sym.font, code, IDENTITY);
        EXPECT_EQ(missing.status, "missing_gid");
        EXPECT_FALSE(missing.gid.has_value());
        EXPECT_EQ(missing.mapping, "symbolic_cmap");
    }
    // The first outcome of an index stands.
    EXPECT_EQ(store.glyph(0, {{"Subtype", Name{"Type1"}}}, PdfFont{}, 65, IDENTITY).status, "control_hull");

    // A new font needs a new index, because index 0 is already settled.
    const Font ident = cid_font(prog, Name{"Identity"});
    EXPECT_EQ(store.glyph(1, ident.spec, ident.font, 1, IDENTITY).mapping, "explicit_identity");
    Outline past = store.glyph(1, ident.spec, ident.font, 3, IDENTITY);
    EXPECT_EQ(past.status, "missing_gid");
    // The identity map takes CID 3 to glyph 3, which the program lacks; the id is still given with
    // the refusal.
    EXPECT_EQ(past.gid, 3);

    std::string map_bytes(10, '\0');
    // Entries are two bytes, high byte first, so CID 4 uses bytes 8 and 9. Ten bytes end there,
    // and CID 5 has no glyph id.
    map_bytes[9] = 1;  // CID 4 -> glyph 1
    const Font mapped = cid_font(prog, stream(map_bytes));
    Outline four = store.glyph(2, mapped.spec, mapped.font, 4, IDENTITY);
    EXPECT_EQ(four.status, "control_hull");
    EXPECT_EQ(four.mapping, "cid_to_gid_stream");
    EXPECT_EQ(four.gid, 1);
    EXPECT_FALSE(store.glyph(2, mapped.spec, mapped.font, 5, IDENTITY).gid.has_value());
    // The same program is counted once for each of the three font indices.
    EXPECT_EQ(store.bytes, 3 * prog.size());

    // Refused preparations count towards the 128 fonts; a 129th new index is refused every time.
    const Font type1{{{"Subtype", Name{"Type1"}}}, PdfFont{}};
    // Indices 0 to 2 are taken, so 3 to 127 bring the number of fonts to 128.
    for (std::int64_t fi = 3; fi < 128; ++fi) store.prepare(fi, type1.spec, type1.font);
    EXPECT_EQ(store.glyph(500, ident.spec, ident.font, 1, IDENTITY).status, "font_count_limit");
    EXPECT_EQ(store.glyph(500, ident.spec, ident.font, 1, IDENTITY).status, "font_count_limit");
    // The refused index 500 is not stored, while index 1, prepared earlier, goes on working.
    EXPECT_EQ(store.fonts.size(), 128u);
    EXPECT_EQ(store.glyph(1, ident.spec, ident.font, 1, IDENTITY).status, "control_hull");
}

TEST(OutlineStore, DocumentLimitsAndTheWorkCheck) {
    Store store([] {});
    store.charge(MAX_DOCUMENT_POINTS - 10);
    EXPECT_THROW(store.charge(11), Unsupported);
    // Succeeds only if the refused charge of 11 added nothing; the total may reach the limit
    // exactly.
    store.charge(10);
    EXPECT_EQ(store.points, MAX_DOCUMENT_POINTS);

    // A glyph whose points pass the document's total is refused and the refusal cached.
    const std::string tri = simple({2}, points({{0, 0}, {500, 0}, {0, 700}}));
    // No cmap is needed, since an identity CID font goes straight from CID to glyph id.
    const std::string prog = *program({tri}, 1000);
    const Font f = cid_font(prog, Name{"Identity"});
    EXPECT_EQ(store.glyph(0, f.spec, f.font, 1, IDENTITY).status, "document_point_limit");

    bool stop = false;
    Store checked([&] {
        if (stop) throw std::runtime_error("cancelled");
    });
    EXPECT_EQ(checked.glyph(0, f.spec, f.font, 1, IDENTITY).status, "control_hull");
    stop = true;
    // The check runs even for a glyph that has already been answered.
    EXPECT_THROW(checked.glyph(0, f.spec, f.font, 1, IDENTITY), std::runtime_error);
    EXPECT_THROW(checked.glyph(1, f.spec, f.font, 1, IDENTITY), std::runtime_error);
    // A cancelled preparation must leave no entry. The first outcome of an index stands, so a
    // stored one would block the retry below.
    EXPECT_EQ(checked.fonts.count(1), 0u);
    stop = false;
    EXPECT_EQ(checked.glyph(1, f.spec, f.font, 1, IDENTITY).status, "control_hull");
}

TEST(OutlineStore, ProgramBytesOfTheDocument) {
    // Padding bytes after the tables keep the program valid.
    const std::string tri = simple({0}, points({{1, 1}}));
    const std::string base = *program({tri});
    // n must be at least base.size(), or the unsigned subtraction wraps to a huge length.
    auto sized = [&](std::size_t n) { return base + std::string(n - base.size(), '\0'); };
    Store store([] {});
    const Font big = cid_font(sized(MAX_PROGRAM_BYTES), Name{"Identity"});
    for (int fi = 0; fi < 4; ++fi) EXPECT_EQ(store.prepare(fi, big.spec, big.font).status, "ready") << fi;
    // Four programs of the largest size fill the document's total exactly, so the fifth is
    // refused.
    EXPECT_EQ(store.bytes, MAX_DOCUMENT_PROGRAM_BYTES);
    EXPECT_EQ(store.prepare(4, big.spec, big.font).status, "document_program_limit");
    // A fresh Store has its whole total free, which shows that the refusal below comes from the
    // size of the single program, one byte over its limit.
    Store other([] {});
    const Font over = cid_font(sized(MAX_PROGRAM_BYTES + 1), Name{"Identity"});
    EXPECT_EQ(other.prepare(0, over.spec, over.font).status, "document_program_limit");
    EXPECT_EQ(other.bytes, 0u);
}

}  // namespace
}  // namespace glyphyard::outline_evidence
