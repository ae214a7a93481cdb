/*
 * Exercises the building blocks of page recognition one by one on small hand-made spans, lines and
 * boxes. For the line tests, make_line joins spans to a ledger and fragments passes both to
 * line_fragments, whose boxes, baselines and reasons are then compared. The order of the spans
 * matters there, because ledger positions follow it. Later tests turn spans into source segments,
 * lead ranges of a unit's text back to such segments, and check overlaps, row groups and the
 * verdict on a single span. The helpers keep no state between tests.
 */
#include "app/leafmill/pdf/recognition_units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "tests/app/leafmill/pdf_fixture.h"

using namespace leafmill::pdf;
using namespace leafmill::pdf::recognition;
using leafmill::PdfSourceSegment;

namespace {

using Entries = std::vector<std::int64_t>;

// An upright span of `ordinals` glyphs over `box`, baseline at its bottom.
std::shared_ptr<const PdfSpan> span(const std::string& id, BBox box, std::vector<std::int64_t> ordinals,
                                    std::u32string text = U"ab") {
    // The origin is the lower left corner of the box, so the baseline equals y0. The text range
    // stays 0 to 2 even for a text of one character, so these spans suit only functions that do
    // not compare the range with the text.
    return std::make_shared<const PdfSpanV4>(PdfSpan(id, PdfSourceLocator(0, 1), std::move(text), 0, 2, box,
                                                     Point(box.x0, box.y0), Matrix{10, 0, 0, 10, box.x0, box.y0},
                                                     "F", 10.0, std::move(ordinals), "native_text"),
                                             nullptr, 0);
}

// A separator has no box, origin, matrix, font or glyphs. Code that reads the geometry of a line
// has to pass over it, while its ledger entry still counts.
std::shared_ptr<const PdfSpan> separator(const std::string& id) {
    return std::make_shared<const PdfSpanV4>(PdfSpan(id, PdfSourceLocator(0, 1), U"\n", 0, 1, std::nullopt,
                                                     std::nullopt, std::nullopt, std::nullopt, std::nullopt, {},
                                                     "layout_separator"),
                                             nullptr, 0);
}

// Only the span id varies. Tests that need a certain range or text overwrite those fields
// afterwards.
PdfSourceSegment source(const std::string& id) {
    return PdfSourceSegment(0, "p", 1, "b", 0, "L", 0, id, PdfSourceLocator(0, 1), 0, 1, "x", std::nullopt,
                            std::nullopt, std::nullopt, {}, "native_text", "none");
}

// A line and its ledger: the ledger starts with a few slices of other lines,
// so the line's positions are not its span positions. `dispositions` gives
// the disposition of each span's slice; by default a separator is the
// terminal line feed.
struct Line {
    // indexes[k] is the ledger position of span k of the line, so the two vectors belong together
    // and must be passed together.
    PdfLine line;
    Entries indexes;
    std::vector<SourceSlice> ledger;
};

Line make_line(std::vector<std::shared_ptr<const PdfSpan>> spans, std::string mode = "horizontal",
               std::vector<std::string> dispositions = {}) {
    // The line box differs from the union of the spans used in the tests, so a result shows which
    // of the two it was built from. The spans are copied here because the loop below still reads
    // them.
    Line out{PdfLine("L", PdfSourceLocator(0, 1), 0, BBox(0, 0, 500, 12), std::move(mode), U"", spans), {}, {}};
    // Three foreign entries come first, so span 0 sits at ledger position 3. Code that mistook
    // span positions for ledger positions would give wrong entries.
    for (int k = 0; k < 3; ++k) out.ledger.push_back(SourceSlice{source("other"), {0, 0, 0, k}, "matching", 0});
    for (std::size_t k = 0; k < spans.size(); ++k) {
        std::string disposition = spans[k]->provenance == "layout_separator" ? "layout_terminal_lf" : "unclassified";
        // The overrides apply from the first span on. Spans beyond the end of the list keep the
        // default set above.
        if (k < dispositions.size()) disposition = dispositions[k];
        // The size is read before the entry is added, which makes it the position that entry will
        // take.
        out.indexes.push_back(static_cast<std::int64_t>(out.ledger.size()));
        out.ledger.push_back(SourceSlice{source(spans[k]->id), {0, 0, 1, static_cast<std::int64_t>(k)}, disposition,
                                         std::nullopt});
    }
    return out;
}

std::vector<Fragment> fragments(const Line& l) { return line_fragments(l.line, l.indexes, l.ledger); }

// Spans 10 high, `width` wide, the gap between neighbours given, ordinals
// running on from span to span.
std::vector<std::shared_ptr<const PdfSpan>> words(std::vector<double> gaps, double width = 20) {
    std::vector<std::shared_ptr<const PdfSpan>> out;
    double x = 100;
    // The loop runs once more than there are gaps, so an empty list still gives one span.
    // words({5}) gives 100 to 120 with glyphs 1 and 2, then 125 to 145 with glyphs 3 and 4.
    for (std::size_t k = 0; k <= gaps.size(); ++k) {
        const auto first = static_cast<std::int64_t>(2 * k + 1);
        out.push_back(span("w" + std::to_string(k), BBox(x, 500, x + width, 510), {first, first + 1}));
        // A negative gap makes the next span start inside the one before it.
        if (k < gaps.size()) x += width + gaps[k];
    }
    return out;
}

TEST(LineFragments, HorizontalLineGivesOneFragmentForTheWholeLine) {
    const auto pair = words({5});
    const auto l = make_line({pair[0], separator("sp"), pair[1], separator("lf")});
    const auto out = fragments(l);
    ASSERT_EQ(out.size(), 1u);
    // The four spans follow the three foreign entries, hence positions 3 to 6, while `native`
    // holds just the two spans that carry text.
    EXPECT_EQ(out[0].entries, (Entries{3, 4, 5, 6})) << "separators keep their ledger positions";
    EXPECT_EQ(out[0].box, BBox(100, 500, 145, 510)) << "the union of the spans, not the line box";
    EXPECT_EQ(out[0].baseline, 500.0);
    EXPECT_EQ(out[0].native, (std::vector<std::shared_ptr<const PdfSpan>>{pair[0], pair[1]}));
    EXPECT_EQ(out[0].line_ids, (std::vector<std::string>{"L"}));
    EXPECT_EQ(out[0].reason, std::nullopt);
}

TEST(LineFragments, HorizontalLineReasons) {
    auto descending = words({5});
    // The second span starts again at glyph 1 after the first has ended at glyph 2.
    descending[1] = span("w1", *descending[1]->bbox, {1, 2});
    auto repeated = words({5});
    // Glyph 2 ends the first span and also starts the second.
    repeated[1] = span("w1", *repeated[1]->bbox, {2, 3});
    auto turned = words({5, 5});
    // A Hebrew letter gives the middle span a direction reason of its own, while its box and glyph
    // order still fit the row.
    turned[1] = span("w1", *turned[1]->bbox, {3, 4}, U"\u05D0");
    // The gap of 50 would make the row ambiguous by itself. The case shows that the direction
    // reason of the span is the one reported.
    auto turned_far = words({5, 50});
    turned_far[1] = turned[1];
    auto high = words({5});
    // The span is raised by 3 points with a height of 10, so it still overlaps its neighbour
    // vertically but no longer shares its baseline.
    high[1] = span("w1", BBox(125, 503, 145, 513), {3, 4});
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<const PdfSpan>> spans;
        std::optional<std::string> reason;
    };
    // The spans are 10 points high, so the limit of 0.75 heights is 7.5 points: a gap of 7.5
    // passes and one of 7.6 does not. Each remaining case breaks a different row rule or puts two
    // reasons in competition.
    const std::vector<Case> cases = {
        {"one span", words({}), std::nullopt},
        {"a gap of 0.75 heights", words({7.5}), std::nullopt},
        {"a gap past 0.75 heights", words({7.6}), "ambiguous_row"},
        {"touching spans", words({0}), std::nullopt},
        {"an overlap nothing explains", words({-3}), "ambiguous_row"},
        {"glyph order not rising", descending, "ambiguous_row"},
        {"a glyph shared by two spans", repeated, "ambiguous_row"},
        {"off the row", high, "ambiguous_row"},
        {"a span's own reason first", turned, "unsupported_direction"},
        {"a span's own reason stops the row checks", turned_far, "unsupported_direction"},
        {"pieces overlapping without evidence",
         {span("a", BBox(100, 500, 160, 510), {1}), span("b", BBox(120, 500, 130, 510), {2}),
          span("c", BBox(150, 500, 170, 510), {3})},
         "ambiguous_row"},
    };
    // A refused line still gives a single fragment that holds all of its spans, so no text is lost
    // with the refusal.
    for (const Case& c : cases) {
        const auto out = fragments(make_line(c.spans));
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_EQ(out[0].reason, c.reason) << c.name;
        EXPECT_EQ(out[0].native.size(), c.spans.size()) << c.name;
    }
    // A single span keeps its own box, baseline and verdict.
    const auto one = words({});
    const auto out = fragments(make_line(one));
    EXPECT_EQ(out[0].box, *one[0]->bbox);
    // The replacement character stands for text that could not be decoded, and a line of one span
    // takes over that span's reason.
    const auto broken = span("w", BBox(100, 500, 120, 510), {1}, U"a\uFFFD");
    EXPECT_EQ(fragments(make_line({broken}))[0].reason, "unavailable_source");
}

TEST(LineFragments, HorizontalSeparatorsAreNeverInspected) {
    const auto pair = words({5});
    // The separator is marked "unclassified" here and the line passes all the same. In other
    // writing modes the same marking refuses the line.
    const auto l = make_line({pair[0], separator("sp"), pair[1]}, "horizontal", {"unclassified", "unclassified"});
    EXPECT_EQ(fragments(l)[0].reason, std::nullopt);
}

TEST(LineFragments, WholeLineRefusals) {
    const auto only_lf = make_line({separator("lf")});
    auto out = fragments(only_lf);
    ASSERT_EQ(out.size(), 1u);
    // Without a native span there is nothing to unite, so the fragment takes the line's box and
    // has no baseline. The line feed's position is still recorded.
    EXPECT_EQ(out[0], (Fragment{{3}, BBox(0, 0, 500, 12), std::nullopt, {}, {"L"}, "unavailable_source"}));

    // 256 native spans are fragmented; 257 are refused, all kept.
    std::vector<std::shared_ptr<const PdfSpan>> many;
    // Each box is 2 points wide and touches the next, and the glyphs rise by one, so no row rule
    // is broken and the count alone decides. The first 256 boxes reach from 0 to 512.
    for (std::int64_t k = 0; k < 257; ++k)
        many.push_back(span("s" + std::to_string(k), BBox(k * 2.0, 0, k * 2.0 + 2, 10), {k + 1}));
    const auto at_limit = std::vector<std::shared_ptr<const PdfSpan>>(many.begin(), many.end() - 1);
    out = fragments(make_line(at_limit));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].reason, std::nullopt);
    EXPECT_EQ(out[0].box, BBox(0, 0, 512, 10));
    auto over = make_line(many);
    // The line is replaced to give it another writing mode and box. The positions in `over` stay
    // valid because the spans are the same ones in the same order.
    over.line = PdfLine("L", PdfSourceLocator(0, 1), 0, BBox(0, 0, 514, 10), "vertical", U"", many);
    out = fragments(over);
    ASSERT_EQ(out.size(), 1u) << "the limit comes before the writing mode";
    EXPECT_EQ(out[0].reason, "enumeration_limit");
    EXPECT_EQ(out[0].native.size(), 257u);
    EXPECT_EQ(out[0].entries, over.indexes);
    EXPECT_EQ(out[0].box, over.line.bbox);
    EXPECT_EQ(out[0].baseline, std::nullopt);
}

TEST(LineFragments, OtherWritingModesGiveOneFragmentPerSpan) {
    // Each span holds exactly one glyph, which is what lets a span of a line that is not
    // horizontal pass.
    const auto a = span("a", BBox(10, 90, 20, 100), {1}, U"a");
    const auto b = span("b", BBox(10, 80, 20, 90), {2}, U"b");
    const auto c = span("c", BBox(10, 70, 20, 80), {3}, U"c");
    const auto out = fragments(make_line({a, b, c, separator("lf")}, "vertical"));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].entries, (Entries{3}));
    EXPECT_EQ(out[1].entries, (Entries{4}));
    // The line feed at position 6 has no geometry and so gets no fragment of its own.
    EXPECT_EQ(out[2].entries, (Entries{5, 6})) << "the terminal line feed goes with the last span";
    for (const Fragment& f : out) EXPECT_EQ(f.reason, std::nullopt);
    EXPECT_EQ(out[1].box, *b->bbox);
    EXPECT_EQ(out[1].native, (std::vector<std::shared_ptr<const PdfSpan>>{b}));

    // Only the span of two glyphs carries the reason.
    const auto two = span("b", BBox(10, 80, 20, 90), {2, 3}, U"bc");
    const auto mixed = fragments(make_line({a, two, c}, "ungrouped"));
    ASSERT_EQ(mixed.size(), 3u);
    EXPECT_EQ(mixed[0].reason, std::nullopt);
    EXPECT_EQ(mixed[1].reason, "unsupported_direction");
    EXPECT_EQ(mixed[2].reason, std::nullopt);
    // A span's own reason gives way to the direction verdict; a single
    // glyph keeps its own.
    const auto no_glyphs = span("b", BBox(10, 80, 20, 90), {}, U"b");
    const auto broken = span("b", BBox(10, 80, 20, 90), {2}, U"\uFFFD");
    EXPECT_EQ(fragments(make_line({a, no_glyphs}, "vertical"))[1].reason, "unsupported_direction");
    EXPECT_EQ(fragments(make_line({a, broken}, "vertical"))[1].reason, "unavailable_source");

    // A separator that is not the terminal line feed leaves the order unproven.
    const auto l = make_line({a, separator("sp"), b, separator("lf")}, "vertical", {"", "unclassified"});
    const auto refused = fragments(l);
    ASSERT_EQ(refused.size(), 1u);
    // The refusal covers the whole line: one fragment takes all four positions and the line's box
    // in place of a fragment per span.
    EXPECT_EQ(refused[0], (Fragment{{3, 4, 5, 6}, l.line.bbox, std::nullopt, {a, b}, {"L"}, "ambiguous_row"}));
}

TEST(SpanFragments, CarryTheSpansVerdictOrNone) {
    const BBox line_box(0, 0, 100, 12);
    // The box and the origin are both missing, so the fragment borrows the line's box and has no
    // baseline.
    auto boxless = std::make_shared<const PdfSpan>(PdfSpan("s", PdfSourceLocator(0, 1), U"a", 0, 1, std::nullopt,
                                                           std::nullopt, Matrix{10, 0, 0, 10, 0, 0}, "F", 10.0, {1},
                                                           "native_text"));
    EXPECT_EQ(span_fragment(boxless, {7}, "L", line_box),
              (Fragment{{7}, line_box, std::nullopt, {boxless}, {"L"}, "unavailable_source"}));
    // The box and the origin are sound and only the glyph order falls, from 4 to 2. The fragment
    // therefore keeps its box and its baseline of 1 and carries the reason beside them.
    const auto bad = span("s", BBox(5, 1, 9, 11), {4, 2});
    EXPECT_EQ(span_fragment(bad, {1, 2}, "L", line_box),
              (Fragment{{1, 2}, BBox(5, 1, 9, 11), 1.0, {bad}, {"L"}, "ambiguous_row"}));
    // The same geometry comes back without ledger positions and without a verdict, although the
    // glyph order is still wrong.
    EXPECT_EQ(span_geometry(bad, "L", line_box), (Fragment{{}, BBox(5, 1, 9, 11), 1.0, {bad}, {"L"}, std::nullopt}));
    // Equal fragments of equal spans hash alike, whatever the span's address.
    const auto same = span("s", BBox(5, 1, 9, 11), {4, 2});
    EXPECT_EQ(std::hash<Fragment>{}(span_fragment(bad, {1}, "L", line_box)),
              std::hash<Fragment>{}(span_fragment(same, {1}, "L", line_box)));
    // Fragments of one span differ when their ledger positions differ.
    EXPECT_NE(span_fragment(bad, {1}, "L", line_box), span_fragment(bad, {2}, "L", line_box));
}

TEST(SourceSegments, WholeSpansAsTheProvenanceServiceBuildsThem) {
    const auto document = leafmill::testing::sample_document();
    std::size_t spans = 0;
    for (const auto& page : document->pages)
        for (const auto& block : page->blocks)
            for (const auto& line : block->lines)
                for (const auto& s : line->spans) {
                    // The segment built from the records is compared with the one pdf_segment
                    // finds by ids and range, so the two ways of building it have to stay in step.
                    const PdfSourceSegment built = segment(*page, *block, *line, *s);
                    EXPECT_EQ(built, leafmill::pdf_segment(*document, page->ordinal, block->id, line->id, s->id,
                                                           s->text_start, s->text_end))
                        << s->id;
                    ++spans;
                }
    // Without this check a sample document with no spans would pass the loops above without
    // testing anything.
    EXPECT_GT(spans, 2u);

    const auto page = document->pages.front();
    const auto& block = *page->blocks.front();
    const auto& line = *block.lines.front();
    // The text has three characters but five bytes in UTF-8. The range from 4 to 7 counts
    // characters and must come through the conversion unchanged.
    PdfSpan bare("x", PdfSourceLocator(0, 1), U"\u00e9t\u00e9", 4, 7, std::nullopt, Point(3, 4), std::nullopt,
                 std::nullopt, std::nullopt, {}, "native_text");
    PdfSourceSegment seg = segment(*page, block, line, bare);
    EXPECT_EQ(seg.bbox, std::nullopt);
    EXPECT_EQ(seg.origin, (std::array<double, 2>{3, 4}));
    EXPECT_EQ(seg.mapping_precision, "none") << "an origin without a box maps nothing";
    EXPECT_EQ(seg.text, "\u00e9t\u00e9");
    EXPECT_EQ(seg.text_start, 4);
    EXPECT_EQ(seg.text_end, 7);
    bare.bbox = BBox(1, 2, 3, 4);
    bare.origin.reset();
    seg = segment(*page, block, line, bare);
    EXPECT_EQ(seg.bbox, (std::array<double, 4>{1, 2, 3, 4}));
    EXPECT_EQ(seg.origin, std::nullopt);
    // The box alone decides the precision, as the origin has been removed by now.
    EXPECT_EQ(seg.mapping_precision, "span");
}

TEST(UnitRanges, MapBackToTheSegmentsThatSupplyThem) {
    auto piece = [](const std::string& id, std::int64_t start, const std::string& text) {
        PdfSourceSegment s = source(id);
        s.text_start = start;
        s.text_end = start + static_cast<std::int64_t>(leafmill::text::to_u32(text).size());
        s.text = text;
        return s;
    };
    PdfRecognitionUnit unit{0};
    unit.matching_text = U"h\u00e9llo world";
    const auto hello = piece("a", 10, "h\u00e9llo"), empty = piece("e", 15, ""), world = piece("b", 20, " world");
    // Offsets in the view run without a break, while the source jumps from 15 to 20 between the
    // two words. A result has to be shifted within its own entry and not by one offset for the
    // whole unit.
    unit.mapping = {ViewSlice{0, 5, hello}, ViewSlice{5, 5, empty}, ViewSlice{5, 11, world}};
    // The empty entry at 5 supplies no characters and is left out, even though it lies inside the
    // range.
    EXPECT_EQ(unit.map_range(0, 11), (std::vector<PdfSourceSegment>{hello, world}));
    for (std::int64_t k = 0; k <= 11; ++k) EXPECT_TRUE(unit.map_range(k, k).empty()) << k;
    // View offsets 1 to 3 lie in the entry that starts at source 10, so the piece runs from 11 to
    // 13.
    EXPECT_EQ(unit.map_range(1, 3), (std::vector<PdfSourceSegment>{piece("a", 11, "\u00e9l")}));
    // The range crosses both entries and is cut in two: 3 to 5 becomes 13 to 15 of "a", and 5 to 7
    // becomes 20 to 22 of "b".
    EXPECT_EQ(unit.map_range(3, 7), (std::vector<PdfSourceSegment>{piece("a", 13, "lo"), piece("b", 20, " w")}));
    EXPECT_EQ(unit.map_range(0, 5), (std::vector<PdfSourceSegment>{hello})) << "an entry starting at the end is out";
    // The three ranges have a negative start, an end before the start, and an end past the 11
    // characters of the text.
    for (auto [start, end] : std::vector<std::pair<std::int64_t, std::int64_t>>{{-1, 0}, {3, 2}, {0, 12}}) {
        try {
            unit.map_range(start, end);
            // This is reached only when map_range does not throw.
            ADD_FAILURE() << start << ", " << end;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "unit view range is out of bounds");
        }
    }
    // An entry wider than its segment's text gives only the characters present.
    unit.mapping = {ViewSlice{0, 11, piece("s", 0, "abc")}};
    // The range asks for four characters from offset 2, but "abc" has only one left there. From
    // offset 5 on none is left, and the text is empty instead of an error.
    EXPECT_EQ(unit.map_range(2, 6).front().text, "c");
    EXPECT_EQ(unit.map_range(5, 6).front().text, "");
    EXPECT_EQ(unit.map_range(5, 6).front().text_start, 5);
}

// Only the vertical extent and the id count in the overlap tests, so the width is fixed and there
// are no spans.
std::shared_ptr<const PdfLine> extent(const std::string& id, double y0, double y1) {
    return std::make_shared<const PdfLine>(id, PdfSourceLocator(0, 1), 0, BBox(0, y0, 100, y1), "horizontal", U"",
                                           std::vector<std::shared_ptr<const PdfSpan>>{});
}

TEST(VerticalOverlap, OtherLinesCrossingTheBox) {
    // The query is built once from the lines and then asked with a box and the id of a line to
    // leave out. Leaving out L1 leaves only L2, whose extent of 2 to 3 misses the box from 4 to 5.
    const auto query = y_overlap_query({extent("L1", 0, 10), extent("L2", 2, 3)});
    const BBox box(0, 4, 1, 5);
    EXPECT_FALSE(query(box, "L1")) << "L2 ends before the box";
    EXPECT_TRUE(query(box, "L2"));
    EXPECT_TRUE(query(box, "other"));

    struct Case {
        const char* name;
        std::vector<std::shared_ptr<const PdfLine>> lines;
        BBox box;
        bool other, own;  // asked with "X", asked with "A"
    };
    const double nan = std::nan("");
    // The comparisons are strict: a line that starts at 10 misses a box ending at 10, and the
    // nearest smaller number already hits it. The cases with repeated ids show that leaving out an
    // id removes all its lines, and that a far-reaching line with the asked id must not hide
    // another one behind it.
    const std::vector<Case> cases = {
        {"no lines", {}, BBox(0, 0, 1, 10), false, false},
        {"flat and inverted lines", {extent("A", 5, 5), extent("B", 8, 2), extent("C", nan, 9)}, BBox(0, 0, 1, 10),
         false, false},
        {"a flat box", {extent("A", 0, 10)}, BBox(0, 5, 1, 5), false, false},
        {"an inverted box", {extent("A", 0, 10)}, BBox(0, 6, 1, 4), false, false},
        {"touching from above", {extent("A", 10, 20)}, BBox(0, 0, 1, 10), false, false},
        {"touching from below", {extent("A", -5, 0)}, BBox(0, 0, 1, 10), false, false},
        {"a hair into the box from above", {extent("A", std::nextafter(10.0, 0.0), 20)}, BBox(0, 0, 1, 10), true,
         false},
        {"a hair into the box from below", {extent("A", -5, std::nextafter(0.0, 1.0))}, BBox(0, 0, 1, 10), true,
         false},
        {"two lines of one id", {extent("A", 0, 3), extent("B", 1, 2), extent("A", 4, 20)}, BBox(0, 5, 1, 6), true,
         false},
        {"another line behind the asked one", {extent("A", 0, 20), extent("B", 1, 6)}, BBox(0, 5, 1, 7), true, true},
        {"a line starting at the box's top", {extent("A", 0, 1), extent("B", 7, 9)}, BBox(0, 5, 1, 7), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(y_overlap_query(c.lines)(c.box, "X"), c.other) << c.name;
        EXPECT_EQ(y_overlap_query(c.lines)(c.box, "A"), c.own) << c.name;
    }
}

TEST(VerticalOverlap, AgreesWithTestingEveryLine) {
    // The fixed seed makes a run repeatable, so a failing round number can be found again.
    std::mt19937 random(11);
    // The small ranges are wanted: with 21 coordinates and five names, touching edges, flat or
    // inverted extents and repeated ids turn up often.
    std::uniform_int_distribution<int> coordinate(0, 20), name(0, 4);
    for (int round = 0; round < 500; ++round) {
        std::vector<std::shared_ptr<const PdfLine>> lines;
        for (int k = 0; k < 1 + round % 7; ++k) {
            const double a = coordinate(random), b = coordinate(random);
            lines.push_back(extent("L" + std::to_string(name(random)), a, b));
        }
        const double a = coordinate(random), b = coordinate(random);
        const BBox box(0, a, 1, b);
        const std::string asked = "L" + std::to_string(name(random));
        bool expected = false;
        // The expected answer comes from the plain definition, tested against every line, with no
        // sorting or early end that could share an error with the query.
        for (const auto& l : lines)
            expected = expected || (l->id != asked && l->bbox.y1 > l->bbox.y0 && box.y1 > box.y0 &&
                                    l->bbox.y0 < box.y1 && l->bbox.y1 > box.y0);
        ASSERT_EQ(y_overlap_query(lines)(box, asked), expected) << "round " << round;
        // The order of the lines must not matter, so the same answer is expected after shuffling.
        std::shuffle(lines.begin(), lines.end(), random);
        ASSERT_EQ(y_overlap_query(lines)(box, asked), expected) << "round " << round << " shuffled";
    }
}

TEST(RowComponents, SweepOrderIsNotIndexOrder) {
    auto of = [](std::vector<std::pair<double, double>> extents) {
        std::vector<Fragment> out;
        for (auto [y0, y1] : extents) out.push_back(Fragment{{}, BBox(0, y0, 10, y1), y0, {}, {"l"}});
        return components(out);
    };
    using Groups = std::vector<std::vector<std::size_t>>;
    // Fragment 2 is the lowest and a sweep by height meets it first, yet the groups give positions
    // in the input, in rising order. Fragments 0 and 2 share the heights from 5 to 6.
    EXPECT_EQ(of({{5, 9}, {20, 25}, {1, 6}}), (Groups{{0, 2}, {1}}));
    // The second fragment ends at 3, but the first one reaches up to 10 and so still joins the
    // third, which starts at 9. The sweep has to keep the highest end seen so far and not the last
    // one.
    EXPECT_EQ(of({{0, 10}, {2, 3}, {9, 12}}), (Groups{{0, 1, 2}}));
    // The first and the last fragment do not meet; the middle one overlaps both and links them.
    EXPECT_EQ(of({{0, 5}, {4, 8}, {7, 9}}), (Groups{{0, 1, 2}}));
    // Sharing only the edge at 5 does not join two fragments.
    EXPECT_EQ(of({{0, 5}, {5, 9}}), (Groups{{0}, {1}}));
    EXPECT_EQ(of({{0, 10}, {4, 4}, {2, 8}}), (Groups{{0, 2}, {1}})) << "a flat fragment inside stands alone";
    EXPECT_EQ(of({{0, 0}}), (Groups{{0}}));
}

TEST(RecognitionBoxes, FirstValueWinsAgainstNotANumber) {
    const double nan = std::nan("");
    // A comparison with not-a-number is false, so a later value replaces the first only when it is
    // truly smaller or larger. For x0 the test -1 < nan fails and nan stays; for y0 the test nan <
    // 0 fails and 0 stays.
    const BBox u = union_of({BBox(nan, 0, 1, 1), BBox(-1, nan, 2, 2)});
    EXPECT_TRUE(std::isnan(u.x0)) << "a first not-a-number edge propagates";
    EXPECT_EQ(u.y0, 0) << "a later one is ignored";
    EXPECT_EQ(u.x1, 2);
    EXPECT_EQ(union_of({BBox(5, 6, 1, 2)}), BBox(5, 6, 1, 2)) << "an inverted box as it stands";
    // The result depends on which argument holds the not-a-number, as the next line shows with the
    // two boxes swapped. Exchanging the arguments would change what such boxes give.
    EXPECT_FALSE(overlap_x(BBox(0, 0, nan, 1), BBox(0, 0, 10, 1)));
    EXPECT_TRUE(overlap_x(BBox(0, 0, 10, 1), BBox(0, 0, nan, 1)));
    EXPECT_FALSE(overlap_x(BBox(5, 0, 5, 1), BBox(0, 0, 10, 1))) << "zero width overlaps nothing";
    EXPECT_FALSE(overlap_y(BBox(0, 8, 1, 2), BBox(0, 0, 1, 10))) << "an inverted box neither";
    EXPECT_TRUE(intersects(BBox(0, 0, 1, 1), BBox(0, 0, 1, 1)));
}

TEST(NativeReason, OrderOfTheTests) {
    // Builds a span in which only the properties under test vary. The text range stays 0 to 1
    // whatever the text.
    auto with = [](std::optional<Matrix> matrix, std::optional<Point> origin, BBox box, std::u32string text,
                   std::vector<std::int64_t> ordinals) {
        return PdfSpan("s", PdfSourceLocator(0, 1), std::move(text), 0, 1, box, origin, matrix, "F", 10.0,
                       std::move(ordinals), "native_text");
    };
    const BBox box(0, 0, 5, 10);
    const Matrix upright{12, 0, 0, 12, 100, 700};
    // Gives the matrix of 12 point text turned by an angle in degrees; acos(-1) supplies pi.
    auto turn = [](double degrees) {
        const double r = degrees * std::acos(-1.0) / 180.0;
        return Matrix{12 * std::cos(r), 12 * std::sin(r), -12 * std::sin(r), 12 * std::cos(r), 0, 0};
    };
    struct Case {
        const char* name;
        PdfSpan span;
        std::optional<std::string> reason;
    };
    // Several spans have two defects and so fix the order of the tests: direction is reported
    // before a flat box and before falling ordinals. Half a degree of turn passes and two degrees
    // do not, so the tolerance lies between them.
    const std::vector<Case> cases = {
        {"eligible", with(upright, Point(100, 700), box, U"abc", {5, 6, 7}), std::nullopt},
        {"empty text", with(upright, Point(100, 700), box, U"", {5}), std::nullopt},
        {"a quarter turn", with(Matrix{0, 12, -12, 0, 0, 0}, Point(0, 0), box, U"a", {1}), "unsupported_direction"},
        {"mirrored vertically", with(Matrix{12, 0, 0, -12, 0, 0}, Point(0, 0), box, U"a", {1}),
         "unsupported_direction"},
        {"half a degree", with(turn(0.5), Point(0, 0), box, U"a", {1}), std::nullopt},
        {"two degrees", with(turn(2), Point(0, 0), box, U"a", {1}), "unsupported_direction"},
        {"not-a-number origin", with(upright, Point(std::nan(""), 0), box, U"a", {1}), "unsupported_direction"},
        {"Hebrew before a flat box", with(upright, Point(0, 0), BBox(0, 0, 5, 0), U"\u05D0", {1}),
         "unsupported_direction"},
        {"right-to-left mark", with(upright, Point(0, 0), box, U"a\u200F", {1}), "unsupported_direction"},
        {"European digits", with(upright, Point(0, 0), box, U"12", {1, 2}), std::nullopt},
        {"isolate control", with(upright, Point(0, 0), box, U"a\u2066", {1}), "unsupported_direction"},
        {"ordinals falling", with(upright, Point(0, 0), box, U"ab", {4, 2}), "ambiguous_row"},
        {"rotated with bad ordinals", with(turn(2), Point(0, 0), box, U"ab", {4, 2}), "unsupported_direction"},
    };
    for (const Case& c : cases) EXPECT_EQ(native_reason(c.span), c.reason) << c.name;
    // The writing mode of a revision-4 span comes before everything else.
    const PdfSpan bare("s", PdfSourceLocator(0, 1), U"a", 0, 1, std::nullopt, std::nullopt, std::nullopt,
                       std::nullopt, std::nullopt, {}, "native_text");
    // This span lacks a box, an origin and a matrix as well, yet the writing mode of 1 decides.
    // The same span without that mode gives "unavailable_source" on the next line.
    EXPECT_EQ(native_reason(PdfSpanV4(bare, nullptr, 1)), "unsupported_direction");
    EXPECT_EQ(native_reason(bare), "unavailable_source");
}

}  // namespace
