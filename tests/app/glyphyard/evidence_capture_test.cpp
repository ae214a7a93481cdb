/*
 * Native glyphs, position events, glyph-to-event links and outlines are passed to the capture
 * step, and the tests check the page it assembles or the error it raises. The helpers supply input
 * that passes, and the failing cases each spoil one part of it, so the message tells which check
 * fired. Links and outlines run parallel to the glyph list and must match its length. A callback
 * passed along lets the caller stop the work by throwing.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/glyphyard/evidence.h"
#include "app/leafmill/pdf/mupdf_native.h"
#include "tests/app/glyphyard/glyph_fixtures.h"

namespace glyphyard::evidence {
namespace {

using leafmill::pdf::NativeGlyph;

// Sixty-four characters, the length of a SHA-256 digest in hex; glyph ids begin with this string.
const std::string SHA(64, 'c');

// Glyphs are laid edge to edge: size 12 times advance 0.5 is 6, so ordinal 0 spans 100 to 106 and
// ordinal 1 spans 106 to 112. Together they fill the show event from 100 to 112 used below.
NativeGlyph native(std::int64_t ordinal, std::string encoded = "a") {
    NativeGlyph g;
    g.ordinal = ordinal;
    g.invocation = {0};
    g.show = 0;
    g.byte_start = ordinal;
    g.byte_end = ordinal + 1;
    g.encoded = std::move(encoded);
    g.charcode = 0x61;
    g.text = U"a";
    g.mapping = "to_unicode";
    g.resource_path = {0};
    g.resource_name = U"F1";
    g.font_object = 7;
    g.font_name = U"Serif";
    g.nominal_size = 12;
    g.matrix = {12, 0, 0, 12, 100.0 + 6 * static_cast<double>(ordinal), 700};
    g.bbox = {100.0 + 6 * static_cast<double>(ordinal), 697, 106.0 + 6 * static_cast<double>(ordinal), 709};
    g.advance = 0.5;
    return g;
}

// Whole and real numbers are mixed on purpose, since Number keeps the two apart and the page must
// carry them through unchanged.
PageFacts facts(Number rotation = std::int64_t{0}) {
    return PageFacts{12, {std::int64_t{0}, std::int64_t{0}, std::int64_t{612}, std::int64_t{792}},
                     {std::int64_t{0}, std::int64_t{0}, 612.5, std::int64_t{792}}, rotation};
}

const std::vector<Number> BOX{std::int64_t{0}, std::int64_t{0}, 612.0, 792.0};

struct Counting {
    int calls = 0;
    int fail_at = 0;
    // The returned function holds a pointer to this object, so the counter must outlive it and
    // stay in place. With fail_at left at 0 it does not throw, because calls is already 1 at the
    // first comparison.
    std::function<void()> fn() {
        return [this] {
            ++calls;
            if (calls == fail_at) throw std::runtime_error("cancelled");
        };
    }
};

// An empty result means either that nothing was thrown or that the exception had an empty message.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(EvidenceCapture, BuildsTheCheckedPage) {
    // The explicit length of 2 keeps the leading zero byte, which a plain literal would treat as
    // its end; the hex form is then 0041.
    std::vector<NativeGlyph> glyphs{native(0, std::string("\x00\x41", 2)), native(1, "")};
    const std::vector<Position> trace{testing::show(7, 0, 2, 100, 112)};
    const std::vector<std::optional<outline_evidence::Outline>> outlines{testing::hull({12, 0, 0, 12, 100, 700}),
                                                                         std::nullopt};
    Counting counter;
    const Page page = capture(SHA, 3, facts(90.0), BOX, glyphs,
                              {{{1, 2, 3, 4}, {10, 20, 3}, std::nullopt}, {{5, 6, 7, 8}, {1, 1}, 44}}, counter.fn(),
                              trace, {0, 0}, outlines);
    EXPECT_EQ(page.version, VERSION);
    EXPECT_EQ(page.document_sha256, SHA);
    EXPECT_EQ(page.index, 3);
    EXPECT_EQ(page.page_object, 12);
    // Rotation was handed in as the real 90.0.
    EXPECT_EQ(page.rotation, 90);
    EXPECT_EQ(page.crop_box[2], Number(612.5));
    EXPECT_EQ(page.bbox, BOX);
    ASSERT_EQ(page.glyphs.size(), 2u);
    EXPECT_EQ(page.glyphs[1].id, SHA + ":p3:g1");
    EXPECT_EQ(page.glyphs[0].encoded_hex, "0041");
    EXPECT_EQ(page.glyphs[1].encoded_hex, "");
    EXPECT_EQ(page.glyphs[0].position_event, 0);
    EXPECT_EQ(page.glyphs[0].outline, outlines[0]);
    EXPECT_FALSE(page.glyphs[1].outline);
    EXPECT_EQ(page.glyphs[0].style, (Style{std::nullopt, std::nullopt, "unknown"}));
    // The native size list has a third entry, 3, and the page keeps just the first two as the
    // pixel pair.
    EXPECT_EQ(page.images[0].pixels, (std::pair<std::int64_t, std::int64_t>{10, 20}));
    EXPECT_FALSE(page.images[0].object_number);
    EXPECT_EQ(page.images[1].object_number, 44);
    EXPECT_EQ(page.positioning, trace);
    // The graphics replay has run: every glyph carries its facts.
    EXPECT_TRUE(page.glyphs[0].graphics);
    EXPECT_GE(counter.calls, 2);
}

TEST(EvidenceCapture, EmptyPage) {
    Counting counter;
    // With no glyphs the links, events and outlines may be left out, and the callback is not
    // called.
    const Page page = capture(SHA, 0, facts(), BOX, {}, {}, counter.fn());
    EXPECT_TRUE(page.glyphs.empty());
    EXPECT_TRUE(page.positioning.empty());
    EXPECT_TRUE(page.graphics_resources.empty());
    EXPECT_EQ(counter.calls, 0);
}

TEST(EvidenceCapture, Failures) {
    const std::vector<NativeGlyph> two{native(0), native(1)};
    const std::vector<std::optional<outline_evidence::Outline>> no_outlines(2);
    const std::vector<Position> trace{testing::show(7, 0, 2, 100, 112)};
    // Leaving out the links is accepted for an empty page but not for two glyphs.
    EXPECT_EQ(error_of([&] { capture(SHA, 0, facts(), BOX, two, {}, [] {}); }), "position glyph coverage");
    EXPECT_EQ(error_of([&] { capture(SHA, 0, facts(), BOX, two, {}, [] {}, trace, {0}, {}); }),
              "position glyph coverage");
    EXPECT_EQ(error_of([&] { capture(SHA, 0, facts(), BOX, two, {}, [] {}, trace, {0, 0}, {std::nullopt}); }),
              "outline glyph coverage");
    // The trace has a single event, so link 5 points past its end although the number of links is
    // right.
    EXPECT_EQ(error_of([&] { capture(SHA, 0, facts(), BOX, two, {}, [] {}, trace, {0, 5}, no_outlines); }),
              "glyph position link");
    EXPECT_EQ(error_of([&] { capture(SHA, 0, facts(), BOX, two, {}, [] {}, {}, {0, 0}, no_outlines); }),
              "missing position events");

    Counting order;
    // Ordinals must equal list positions: 3 stands where 2 is due. The callback has run three
    // times by then, once for each glyph.
    const std::vector<NativeGlyph> gap{native(0), native(1), native(3)};
    EXPECT_EQ(error_of([&] {
                  capture(SHA, 0, facts(), BOX, gap, {}, order.fn(), trace, {0, 0, 0},
                          std::vector<std::optional<outline_evidence::Outline>>(3));
              }),
              "evidence source order");
    EXPECT_EQ(order.calls, 3);

    Counting stop;
    // The second call throws, and the exception reaches the caller with its message intact and no
    // further calls made.
    stop.fail_at = 2;
    EXPECT_EQ(error_of([&] { capture(SHA, 0, facts(), BOX, two, {}, stop.fn(), trace, {0, 0}, no_outlines); }),
              "cancelled");
    EXPECT_EQ(stop.calls, 2);

    PageFacts nameless = facts();
    nameless.object_number.reset();
    // The message is empty here, which error_of cannot tell from success, so the next check
    // confirms that something is thrown.
    EXPECT_EQ(error_of([&] { capture(SHA, 0, nameless, BOX, {}, {}, [] {}); }), "");
    EXPECT_THROW(capture(SHA, 0, nameless, BOX, {}, {}, [] {}), std::logic_error);
}

}  // namespace
}  // namespace glyphyard::evidence
