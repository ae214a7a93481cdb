// Control-point boxes of simple and composite TrueType glyphs, over built
// glyph tables and Debian's real fonts (checked against FreeType's control box).
#include "app/glyphyard/outline_evidence.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <fstream>
#include <iterator>

namespace glyphyard::outline_evidence {
namespace {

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
std::shared_ptr<const std::string> program(const std::vector<std::string>& glyphs, std::uint32_t upem = 1000) {
    std::string head(54, '\0');
    head[18] = static_cast<char>(upem >> 8);
    head[19] = static_cast<char>(upem);
    head[51] = 1;
    std::string glyf, loca = be32(0);
    std::vector<std::string> all = {""};
    all.insert(all.end(), glyphs.begin(), glyphs.end());
    for (const auto& g : all) {
        glyf += g;
        loca += be32(static_cast<std::uint32_t>(glyf.size()));
    }
    const std::string maxp = be16({0, 0, static_cast<std::int32_t>(all.size())});
    const std::vector<std::pair<std::string, std::string>> tables = {
        {"head", head}, {"maxp", maxp}, {"loca", loca}, {"glyf", glyf}};
    std::string out = std::string("\0\1\0\0", 4) + be16({static_cast<std::int32_t>(tables.size()), 0, 0, 0});
    std::size_t offset = 12 + 16 * tables.size();
    std::string body;
    for (const auto& [tag, bytes] : tables) {
        out += tag + be32(0) + be32(static_cast<std::uint32_t>(offset + body.size())) +
               be32(static_cast<std::uint32_t>(bytes.size()));
        body += bytes;
    }
    return std::make_shared<const std::string>(out + body);
}

// A simple glyph: contours' end points, then flags and coordinate bytes as given.
std::string simple(std::initializer_list<std::int32_t> ends, const std::string& rest,
                   const std::string& instructions = be16({0})) {
    return be16({static_cast<std::int32_t>(ends.size()), 111, 222, 333, 444}) + be16(ends) + instructions + rest;
}

// Points as long deltas (flags 0: int16 x and y).
std::string points(const std::vector<std::pair<int, int>>& pts) {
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

GlyphBounds bounds_of(const std::vector<std::string>& glyphs, std::int64_t gid, std::uint32_t upem = 1000) {
    Reader r(program(glyphs, upem));
    return r.bounds(gid);
}

using Box = std::array<double, 4>;

}  // namespace

void PrintTo(const GlyphBounds& b, std::ostream* os) {
    *os << b.status;
    if (b.bounds) *os << " (" << (*b.bounds)[0] << ", " << (*b.bounds)[1] << ", " << (*b.bounds)[2] << ", " << (*b.bounds)[3] << ")";
}

namespace {

TEST(SimpleGlyphBounds, StatusesAndHulls) {
    const std::string triangle = simple({2}, points({{0, 0}, {100, 0}, {50, 200}}));
    std::string many_contours = be16({4097, 0, 0, 0, 0});
    std::string contours_4096 = be16({4096, 0, 0, 0, 0});
    for (int k = 0; k < 4096; ++k) contours_4096 += be16({k});
    contours_4096 += be16({0}) + std::string(4096, '\x37') + std::string(8192, '\0');  // short deltas of 0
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
    Reader r(program({triangle, triangle}), [&] { ++checks; }, [&](std::int64_t n) { charged += static_cast<int>(n); });
    for (std::int64_t gid : {0, -1, 3}) {
        EXPECT_EQ(r.bounds(gid).status, "missing_gid");
        EXPECT_TRUE(r.cache.empty());
    }
    EXPECT_EQ(r.bounds(2).status, "control_hull");
    EXPECT_EQ(charged, 3);
    checks = 0;
    EXPECT_EQ(r.bounds(2).status, "control_hull");
    EXPECT_EQ(charged, 3);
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
    for (std::uint32_t g = 100; full.cache.size() < MAX_CACHED_GLYPHS; ++g) full.cache[g] = {"empty_outline", {}};
    EXPECT_EQ(full.bounds(2).status, "glyph_cache_limit");
    EXPECT_EQ(full.bounds(0).status, "glyph_cache_limit");
    EXPECT_EQ(full.bounds(1).status, "control_hull");
}

// One composite component record.
std::string component(std::uint32_t flags, std::uint32_t gid, const std::string& args_and_transform) {
    return be16({static_cast<std::int32_t>(flags), static_cast<std::int32_t>(gid)}) + args_and_transform;
}
std::string composite(const std::string& components) { return be16({-1, 0, 0, 0, 0}) + components; }

TEST(CompositeGlyphBounds, TransformsOffsetsAndRefusals) {
    // Glyph 1: box (0, 0, 256, 512) in units of 1024.
    const std::string box = simple({1}, points({{0, 0}, {256, 512}}));
    const std::string scaled = std::string("\x40\xE0\x20\x00", 4);  // dx 64, dy -32, scale 0.5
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
    for (const auto& c : cases) {
        // Glyph 2 is the composite under test, 3 a bad composite, 4 empty.
        EXPECT_EQ(bounds_of({box, c.glyph, be16({-2, 0, 0, 0, 0}), ""}, 2, 1024), c.expected) << c.what;
    }
}

TEST(CompositeGlyphBounds, DepthAndVisitLimits) {
    const std::string leaf = simple({0}, points({{10, 10}}));
    // A chain: glyph k places glyph k - 1; glyph 1 is the leaf.
    std::vector<std::string> chain = {leaf};
    for (int k = 2; k <= 11; ++k) chain.push_back(composite(component(2, k - 1, std::string("\0\0", 2))));
    Reader r(program(chain));
    EXPECT_EQ(r.bounds(9).status, "composite_control_hull");  // 8 composites above the leaf
    EXPECT_EQ(r.bounds(10).status, "composite_depth_limit");
    // A composite of 256 components reaches 257 visits with itself.
    std::string wide;
    for (int k = 0; k < 256; ++k) wide += component(2 | (k < 255 ? 32 : 0), 1, std::string("\0\0", 2));
    EXPECT_EQ(bounds_of({leaf, composite(wide)}, 2).status, "composite_node_limit");
    std::string fits;
    for (int k = 0; k < 255; ++k) fits += component(2 | (k < 254 ? 32 : 0), 1, std::string("\0\0", 2));
    EXPECT_EQ(bounds_of({leaf, composite(fits)}, 2).status, "composite_control_hull");
}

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
        ASSERT_EQ(FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(data->data()),
                                     static_cast<FT_Long>(data->size()), 0, &face), 0);
        int compared = 0;
        for (char32_t c : std::u32string(U"AgQ&\u00C5\u00E9\u0151")) {
            const FT_UInt gid = FT_Get_Char_Index(face, c);
            ASSERT_NE(gid, 0u);
            ASSERT_EQ(FT_Load_Glyph(face, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING), 0);
            FT_BBox cbox;
            FT_Outline_Get_CBox(&face->glyph->outline, &cbox);
            const GlyphBounds b = r.bounds(gid);
            ASSERT_TRUE(b.bounds) << path << " " << static_cast<std::uint32_t>(c) << " " << b.status;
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

}  // namespace
}  // namespace glyphyard::outline_evidence
