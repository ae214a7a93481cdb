/*
 * Exercises the layout analysis from its smallest parts up to whole pages: the work budget, the
 * box helpers, glyph eligibility, the full analysis, regions and succession, and the validation of
 * a finished layout. Small builders make glyphs with plain coordinates and number them by their
 * place in the vector, so expected ids, gaps and charges can be worked out by hand. The number
 * doubles as content order, which some results keep while others run left to right. Tests that
 * need a broken page or layout build a sound one first and damage it afterwards, since the page
 * builder overwrites ordinals and ids.
 */
#include "app/glyphyard/layout_candidates.h"

#include <gtest/gtest.h>

#include <memory>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "glyph_fixtures.h"

namespace glyphyard::layout_candidates {
namespace {

using testing::glyph;

// ---- work budget ----

TEST(LayoutWork, ChargesUpToTheLimitThenExhausts) {
    Work w(Limits{}, [] {});
    // The charge is added before it is compared with the limit, so the charge that fails stays in
    // the count: 1999999 + 1 = 2000000 passes, and one more throws with 2000001 recorded.
    w.tick(1999999);
    w.tick();  // exactly the limit is still within it
    EXPECT_EQ(w.count, 2000000);
    EXPECT_THROW(w.tick(), Exhausted);
    EXPECT_EQ(w.count, 2000001);
}

// The check runs on a charge of zero as well, so code with nothing to charge can still notice a
// cancellation. Two ticks make two calls here, although the count moves by one.
TEST(LayoutWork, TickWithoutArgumentChargesOneAndZeroStillChecks) {
    int calls = 0;
    Work w(Limits{10, 5}, [&] { ++calls; });
    EXPECT_EQ(calls, 0);  // construction calls nothing
    w.tick();
    EXPECT_EQ(w.count, 1);
    w.tick(0);
    EXPECT_EQ(w.count, 1);
    EXPECT_EQ(calls, 2);
}

TEST(LayoutWork, ZeroBudgetExhaustsOnTheFirstCharge) {
    Work w(Limits{30000, 0}, [] {});
    // The count goes from 0 to 1 and 1 exceeds 0. A starved run therefore reports one operation
    // more than its limit, which the analysis tests below rely on.
    EXPECT_THROW(w.tick(), Exhausted);
    EXPECT_EQ(w.count, 1);
}

// The check is called ahead of the addition, so an error thrown by it leaves the count where it
// was. Charging first would report work that was not done.
TEST(LayoutWork, FailingCheckPassesOutBeforeTheCharge) {
    Work w(Limits{}, [] { throw std::runtime_error("cancelled"); });
    EXPECT_THROW(w.tick(), std::runtime_error);
    EXPECT_EQ(w.count, 0);
}

// The handler for std::invalid_argument stands first, so an Exhausted derived from it would land
// there and fail. The two kinds must stay apart because bad input is an error to the caller, while
// an exhausted budget becomes an abstained layout.
TEST(LayoutWork, ExhaustedIsItsOwnKindWithAnEmptyMessage) {
    try {
        Work w(Limits{1, 0}, [] {});
        w.tick();
        FAIL();
    } catch (const std::invalid_argument&) {
        FAIL() << "Exhausted must not be an invalid-value error";
    } catch (const Exhausted& e) {
        EXPECT_STREQ(e.what(), "");
    }
}

TEST(LayoutRecords, DefaultsAndEquality) {
    EXPECT_EQ(Limits{}, (Limits{30000, 2000000}));
    // Both records are spelled out in full instead of one being copied from the other, so equality
    // has to come from comparing contents, including the nested slices.
    const Line a{"l", {"g"}, {0, 0, 1, 1}, "x", {{"g", 0, 1}}, "proposed", {}};
    const Line b{"l", {"g"}, {0, 0, 1, 1}, "x", {{"g", 0, 1}}, "proposed", {}};
    EXPECT_EQ(a, b);
    EXPECT_TRUE(a.gaps.empty());
    EXPECT_TRUE(a.overlaps.empty());
    Line c = a;
    // An absent text must differ from a present one both in equality and in the hash, since
    // absence is how an unresolved line shows that it proposes no reading.
    c.text = std::nullopt;
    EXPECT_NE(a, c);
    // Equal records hash alike; a changed field changes the hash.
    EXPECT_EQ(hash_value(a), hash_value(b));
    EXPECT_NE(hash_value(a), hash_value(c));
    Line d = a;
    d.overlaps.push_back({"g", "h", 0.5, "nonoverlap", 0.0, {}});
    EXPECT_NE(hash_value(a), hash_value(d));
    const Region r{"r", {"l"}, {0, 0, 1, 1}};
    EXPECT_EQ(hash_value(r), hash_value(Region{"r", {"l"}, {0, 0, 1, 1}}));
    EXPECT_NE(hash_value(r), hash_value(Region{"r", {"l"}, {0, 0, 1, 2}}));
    Layout one;
    one.lines = {a};
    one.regions = {r};
    Layout two = one;
    EXPECT_EQ(hash_value(one), hash_value(two));
    // Lines and regions still match here, so the hash can differ only if the succession edges are
    // mixed in too.
    two.following = {{"l", "m"}};
    EXPECT_NE(hash_value(one), hash_value(two));
}

// ---- box helpers ----

TEST(LayoutBoxes, IntersectIsStrict) {
    struct Case {
        const char* name;
        Box a, b;
        bool expected;
    };
    // Boxes run left, bottom, right, top. The comparison is strict on both axes, so a box of zero
    // width does not even meet itself: with both sides at 1, the test 1 < 1 fails. Touching
    // neighbours therefore do not count as overlapping.
    const std::vector<Case> cases = {
        {"shared edge", {0, 0, 1, 1}, {1, 0, 2, 1}, false},
        {"shared corner", {0, 0, 1, 1}, {1, 1, 2, 2}, false},
        {"identical", {0, 0, 1, 1}, {0, 0, 1, 1}, true},
        {"identical zero width", {1, 0, 1, 1}, {1, 0, 1, 1}, false},
        {"identical zero height", {0, 1, 1, 1}, {0, 1, 1, 1}, false},
        {"x only", {0, 0, 2, 1}, {1, 2, 3, 3}, false},
        {"overlap", {0, 0, 2, 2}, {1, 1, 3, 3}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(intersect(c.a, c.b), c.expected) << c.name;
        // The swapped call guards the symmetry, because a slip in one of the four comparisons
        // could show up in one argument order alone.
        EXPECT_EQ(intersect(c.b, c.a), c.expected) << c.name;
    }
}

TEST(LayoutBoxes, UnionTakesEachSideAsItStands) {
    // The right side, 1, is less than the left side, 3. A single box comes back as given, so the
    // union does not put swapped corners in order.
    const Box one{3, 4, 1, 2};  // unsound, yet returned unchanged
    EXPECT_EQ(union_of(std::vector<Box>{one}), one);
    EXPECT_EQ(union_of(std::vector<Box>{{0, 0, 1, 1}, {2, -1, 3, 0.5}}), (Box{0, -1, 3, 1}));
    // The first of equal extremes is kept.
    const Box u = union_of(std::vector<Box>{{0.0, 0, 1, 1}, {-0.0, 0, 1, 1}});
    // 0.0 and -0.0 compare equal, so operator== cannot tell which of them was kept; the sign bit
    // can.
    EXPECT_FALSE(std::signbit(u[0]));
    EXPECT_TRUE(std::signbit(union_of(std::vector<Box>{{-0.0, 0, 1, 1}, {0.0, 0, 1, 1}})[0]));
    EXPECT_THROW(union_of(std::vector<Box>{}), std::invalid_argument);
}

// ---- eligibility ----

evidence::Glyph with_matrix(std::vector<double> m) {
    // Apart from the matrix, the glyph keeps the fixture's values, so the verdict in the direction
    // table turns on the matrix alone.
    evidence::Glyph g = glyph(0, 100);
    g.matrix = std::move(m);
    return g;
}

TEST(LayoutEligibility, Direction) {
    struct Case {
        const char* name;
        std::vector<double> matrix;
        std::optional<std::string> reason;
    };
    // The limit lies at one degree of baseline turn: atan(0.0174) is about 0.997 degrees and
    // atan(0.0175) about 1.003. Direction alone is not enough, because the upside-down matrix has
    // a level baseline and is refused as well. A slant, which changes the third entry, leaves the
    // baseline level and passes.
    const std::optional<std::string> refused = "unsupported_direction";
    const std::vector<Case> cases = {
        {"identity", {1, 0, 0, 1, 5, 5}, std::nullopt},      {"0.997 degrees", {1, 0.0174, 0, 1, 5, 5}, std::nullopt},
        {"1.003 degrees", {1, 0.0175, 0, 1, 5, 5}, refused}, {"-1.003 degrees", {1, -0.0175, 0, 1, 5, 5}, refused},
        {"quarter turn", {0, 1, -1, 0, 5, 5}, refused},      {"upside down", {1, 0, 0, -1, 5, 5}, refused},
        {"mirrored", {-1, 0, 0, 1, 5, 5}, refused},          {"collapsed", {1, 0, 1, 0, 5, 5}, refused},
        {"slanted", {1, 0, 0.3, 1, 5, 5}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(eligible(with_matrix(c.matrix)), c.reason) << c.name;

    // The matrix is the identity, which the table above accepts, so the refusal comes from the
    // vertical writing mode alone.
    evidence::Glyph vertical = with_matrix({1, 0, 0, 1, 0, 0});
    vertical.wmode = 1;
    EXPECT_EQ(eligible(vertical), refused);
    // A matrix without six entries is malformed input, not an unsupported glyph, so it throws
    // instead of returning a reason.
    EXPECT_THROW(eligible(with_matrix({1, 0, 0, 1, 0})), std::invalid_argument);
}

TEST(LayoutEligibility, GeometryVisibilityAndMapping) {
    evidence::Glyph flat = glyph(0, 100);
    // The bottom and top are both 697, so the box has no height; the next glyph has no width
    // instead. Either one is enough for refusal.
    flat.bbox = {100, 697, 106, 697};
    EXPECT_EQ(eligible(flat), "degenerate_geometry");
    evidence::Glyph thin = glyph(0, 100);
    thin.bbox = {100, 697, 100, 709};
    EXPECT_EQ(eligible(thin), "degenerate_geometry");

    // In PDF, modes 0 and 2 fill the glyph. The refused ones stroke without filling, paint nothing
    // or add the glyph to the clipping path, so what a reader sees cannot be settled from the
    // glyph alone.
    for (int render : {0, 2}) {
        evidence::Glyph g = glyph(0, 100);
        g.render = render;
        EXPECT_EQ(eligible(g), std::nullopt) << render;
    }
    for (int render : {1, 3, 4, 5, 6, 7}) {
        evidence::Glyph g = glyph(0, 100);
        g.render = render;
        EXPECT_EQ(eligible(g), "visibility_unresolved") << render;
    }

    // The mapping test comes before the text test.
    evidence::Glyph unmapped = glyph(0, 100, 6, "\xEF\xBF\xBD");
    unmapped.mapping = "unmapped";
    EXPECT_EQ(eligible(unmapped), "unicode_unmapped");

    // The earliest failing test names the reason.
    evidence::Glyph worst = glyph(0, 100, 6, "");
    // This glyph fails on direction, geometry, mapping and empty text at once. The order of the
    // tests is part of the contract, since the one reason returned ends up in the line's reasons.
    worst.wmode = 1;
    worst.mapping = "unmapped";
    worst.bbox = {100, 700, 100, 700};
    EXPECT_EQ(eligible(worst), "unsupported_direction");
}

TEST(LayoutEligibility, TextOrder) {
    struct Case {
        const char* name;
        std::string text;
        bool eligible;
    };
    // The text is judged as it stands, without composing it first: "e" followed by a combining
    // acute is refused, while the single precomposed character passes. The accepted rows are plain
    // left-to-right letters, a European digit and a space, whose order needs no bidirectional
    // reordering.
    const std::vector<Case> cases = {
        {"empty", "", false},
        {"hebrew alef", "\xD7\x90", false},
        {"arabic-indic digit", "\xD9\xA3", false},
        {"tab", "\t", false},
        {"zero-width space", "\xE2\x80\x8B", false},
        {"soft hyphen", "\xC2\xAD", false},
        {"private use", "\xEE\x80\x80", false},
        {"unassigned", "\xF3\xB0\x80\x80\xF0\xAF\xBF\xBE" /* U+F0000 is Co; U+2FFFE unassigned */, false},
        {"combining acute", "e\xCC\x81", false},
        {"left-to-right mark", "\xE2\x80\x8E", false},
        {"left-to-right embedding", "\xE2\x80\xAA", false},
        {"space", " ", true},
        {"european digit", "7", true},
        {"precomposed e acute", "\xC3\xA9", true},
        {"ligature letters", "fi", true},
    };
    for (const auto& c : cases) EXPECT_EQ(eligible(glyph(0, 100, 6, c.text)).has_value(), !c.eligible) << c.name;
    EXPECT_EQ(eligible(glyph(0, 100, 6, "")), "unicode_order_unresolved");
    // The table's unassigned row also holds a private-use character, which could cause the refusal
    // by itself. Here U+2FFFE stands alone to show that it is refused too.
    EXPECT_EQ(eligible(glyph(0, 100, 6, "\xF0\xAF\xBF\xBE")), "unicode_order_unresolved");
}

}  // namespace
}  // namespace glyphyard::layout_candidates

namespace glyphyard::layout_candidates {
namespace {

using evidence::Glyph;
using evidence::Image;
using evidence::Page;

// Has to agree with the source hash that testing::page_of gives the page, because the expected
// glyph, line and region ids below are spelled from it.
const std::string SHA(64, '0');

// A glyph whose origin is (x, y) and whose box, `w` wide and `h` high,
// starts at the origin's x a quarter of its height below the baseline.
Glyph at(double x, double y = 700, double w = 6, double h = 12, std::string text = "a") {
    // With the defaults, at(100) gives the box {100, 697, 106, 709}: a quarter of 12 below the
    // baseline at 700, then 12 upwards. The height also goes into the matrix scale, so box and
    // matrix agree.
    Glyph g = testing::glyph(0, x, w, std::move(text));
    g.matrix = {h, 0, 0, h, x, y};
    g.bbox = {x, y - h / 4, x + w, y - h / 4 + h};
    return g;
}

// A page of the glyphs in content order, numbered and named as captured.
Page page(std::vector<Glyph> glyphs, std::vector<Image> images = {}) {
    // Any ordinal or id set by the caller is overwritten here. A test that wants a wrong identity
    // has to change the page after this call.
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        glyphs[i].ordinal = static_cast<std::int64_t>(i);
        glyphs[i].show = glyphs[i].ordinal;
        glyphs[i].id = evidence::glyph_id(SHA, 0, glyphs[i].ordinal);
    }
    Page p = testing::page_of(std::move(glyphs), {});
    p.images = std::move(images);
    return p;
}

Image image(Box box) {
    Image i;
    i.bbox = std::move(box);
    return i;
}

std::string gid(int ordinal) { return evidence::glyph_id(SHA, 0, ordinal); }
// The number counts the page's lines in output order, so the lines made for ineligible glyphs,
// which come first, use up the low numbers.
std::string lid(int count) { return SHA + ":p0:lc" + std::to_string(count); }

// Returns an empty string when nothing is thrown, so a comparison with an expected message also
// fails if the call succeeds. Other kinds of exception are not caught and pass out to the test.
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

// ---- analysis ----

TEST(LayoutAnalysis, EmptyPage) {
    // With no glyphs there is nothing to charge, and the result counts as completed with zero
    // operations, not as abstained.
    const Layout out = analyze(page({}));
    EXPECT_EQ(out, (Layout{std::string(VERSION), 0, {}, {}, {}, {}, "candidates_only", 0}));
}

TEST(LayoutAnalysis, TwoGlyphsJoinWithinHalfTheirHeight) {
    // The first glyph ends at 106 and the second starts at 112. The gap of 6 is exactly half the
    // height of 12 and still joins; at 112.01 the gap is 6.01 and the line splits.
    const Layout joined = analyze(page({at(100, 700, 6, 12, "a"), at(112, 700, 6, 12, "b")}));
    ASSERT_EQ(joined.lines.size(), 1u);
    const Line& line = joined.lines[0];
    EXPECT_EQ(line.id, lid(0));
    EXPECT_EQ(line.status, "proposed");
    EXPECT_EQ(line.text, "ab");
    EXPECT_EQ(line.glyph_ids, (std::vector<std::string>{gid(0), gid(1)}));
    EXPECT_EQ(line.bbox, (Box{100, 697, 118, 709}));
    EXPECT_EQ(line.slices, (std::vector<Slice>{{gid(0), 0, 1}, {gid(1), 1, 2}}));
    EXPECT_EQ(line.gaps, (std::vector<std::tuple<std::string, std::string, double>>{{gid(0), gid(1), 6.0}}));
    EXPECT_TRUE(line.reasons.empty());
    EXPECT_EQ(joined.regions.size(), 1u);
    EXPECT_EQ(joined.status, "candidates_only");
    EXPECT_TRUE(joined.unresolved_glyph_ids.empty());
    // Two glyphs, each charged for eligibility, banding and segmenting, and one pair, one region line.
    EXPECT_EQ(joined.operations, 2 * 3 + 1 + 1);

    const Layout split = analyze(page({at(100, 700, 6, 12, "a"), at(112.01, 700, 6, 12, "b")}));
    ASSERT_EQ(split.lines.size(), 2u);
    EXPECT_EQ(split.lines[0].text, "a");
    EXPECT_EQ(split.lines[1].text, "b");
}

TEST(LayoutAnalysis, BandsByBaselineSpreadAndHeight) {
    // Spread of origins at most 0.12 times the smallest height.
    EXPECT_EQ(analyze(page({at(100, 100, 6, 25), at(106, 103, 6, 25)})).lines.size(), 1u);
    // The glyphs touch in x, so a second line can only come from the banding. The height of 25
    // allows a spread of 0.12 * 25 = 3, which 103 meets and 103.001 exceeds.
    EXPECT_EQ(analyze(page({at(100, 100, 6, 25), at(106, 103.001, 6, 25)})).lines.size(), 2u);
    // Heights at most 1.4 times the smallest.
    EXPECT_EQ(analyze(page({at(100, 100, 6, 10), at(106, 100, 6, 10), at(112, 100, 6, 14)})).lines.size(), 1u);
    // The smallest height, 10, allows up to 14. The two glyphs of height 10 stay together and the
    // taller one gets a line to itself.
    EXPECT_EQ(analyze(page({at(100, 100, 6, 10), at(106, 100, 6, 10), at(112, 100, 6, 14.01)})).lines.size(), 2u);
}

TEST(LayoutAnalysis, LinesRunBottomBandFirstAndLeftToRight) {
    // Content order: the upper line's second glyph, then the lower line, then the upper line's first glyph.
    const Layout out = analyze(page({at(106, 720, 6, 12, "d"), at(100, 700, 6, 12, "x"), at(100, 720, 6, 12, "c")}));
    ASSERT_EQ(out.lines.size(), 2u);
    EXPECT_EQ(out.lines[0].text, "x");
    EXPECT_EQ(out.lines[1].text, "cd");
    // A proposed line lists its glyphs left to right, so the later ordinal 2 at x = 100 comes
    // before ordinal 0 at x = 106. The slices follow that same order.
    EXPECT_EQ(out.lines[1].glyph_ids, (std::vector<std::string>{gid(2), gid(0)}));
    EXPECT_EQ(out.lines[1].slices, (std::vector<Slice>{{gid(2), 0, 1}, {gid(0), 1, 2}}));
    // The upper line is followed by the lower one.
    EXPECT_EQ(out.following, (std::vector<std::pair<std::string, std::string>>{{lid(1), lid(0)}}));
}

TEST(LayoutAnalysis, UnresolvedOverlapKeepsContentOrder) {
    // The second glyph in content order stands left of the first and runs into it.
    const Layout out = analyze(page({at(106, 700, 6, 12, "b"), at(100, 700, 8, 12, "a")}));
    ASSERT_EQ(out.lines.size(), 1u);
    const Line& line = out.lines[0];
    EXPECT_EQ(line.status, "unresolved");
    EXPECT_EQ(line.reasons, (std::vector<std::string>{"overlap_unresolved"}));
    EXPECT_FALSE(line.text);
    // An unresolved line falls back to content order, and its slices with it, because no reading
    // order is being claimed.
    EXPECT_EQ(line.glyph_ids, (std::vector<std::string>{gid(0), gid(1)}));
    EXPECT_EQ(line.slices, (std::vector<Slice>{{gid(0), 0, 1}, {gid(1), 1, 2}}));
    // Gaps are measured left to right even though the ids above are in content order. The left
    // glyph ends at 108 and the right one starts at 106, hence -2.
    EXPECT_EQ(line.gaps, (std::vector<std::tuple<std::string, std::string, double>>{{gid(1), gid(0), -2.0}}));
    ASSERT_EQ(line.overlaps.size(), 1u);
    EXPECT_EQ(line.overlaps[0].left, gid(1));
    EXPECT_EQ(line.overlaps[0].basis, "unresolved");
    EXPECT_EQ(out.unresolved_glyph_ids, line.glyph_ids);
}

TEST(LayoutAnalysis, ImageFootprint) {
    const auto line_over = [](Box box) {
        // The line's box is {100, 697, 112, 709}. The first image covers 2 by 4 units of it and
        // makes it unresolved; the other two share an edge with it and no area.
        return analyze(page({at(100), at(106)}, {image(std::move(box))})).lines.at(0);
    };
    EXPECT_EQ(line_over({110, 705, 200, 800}).reasons, (std::vector<std::string>{"image_footprint"}));
    EXPECT_EQ(line_over({112, 705, 200, 800}).status, "proposed");  // touches the right edge only
    EXPECT_EQ(line_over({0, 709, 200, 800}).status, "proposed");    // touches the top only
}

TEST(LayoutAnalysis, IneligibleGlyphsComeFirstAndBlockTheirFootprint) {
    // The invisible glyph spans 103 to 109 and so reaches into both visible neighbours, 100 to 106
    // and 106 to 112. The glyph at 300 lies clear of it and keeps its proposal.
    Glyph hidden = at(103);
    hidden.render = 3;
    const Layout out = analyze(page({at(100), hidden, at(106), at(300)}));
    ASSERT_EQ(out.lines.size(), 3u);
    EXPECT_EQ(out.lines[0].id, lid(0));
    EXPECT_EQ(out.lines[0].glyph_ids, (std::vector<std::string>{gid(1)}));
    EXPECT_EQ(out.lines[0].reasons, (std::vector<std::string>{"visibility_unresolved"}));
    const Line& covered = out.lines[1];
    EXPECT_EQ(covered.id, lid(1));
    EXPECT_EQ(covered.status, "unresolved");
    EXPECT_EQ(covered.reasons, (std::vector<std::string>{"unsupported_text_footprint"}));
    EXPECT_FALSE(covered.text);
    EXPECT_EQ(covered.glyph_ids, (std::vector<std::string>{gid(0), gid(2)}));
    EXPECT_EQ(out.lines[2].status, "proposed");
    // The ids follow the order of the lines, not content order: the ineligible glyph's line first,
    // then the covered line.
    EXPECT_EQ(out.unresolved_glyph_ids, (std::vector<std::string>{gid(1), gid(0), gid(2)}));
}

TEST(LayoutAnalysis, FormBoundary) {
    // The boxes touch without overlapping, so the differing invocation is the sole reason left.
    // The glyph on the right comes first in content order, which shows that the unresolved line
    // keeps that order.
    Glyph other = at(106);
    other.invocation = {1};
    const Layout out = analyze(page({other, at(100)}));
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_EQ(out.lines[0].reasons, (std::vector<std::string>{"form_boundary_unresolved"}));
    EXPECT_EQ(out.lines[0].glyph_ids, (std::vector<std::string>{gid(0), gid(1)}));
}

TEST(LayoutAnalysis, GlyphLimitAbstainsBeforeAnyWork) {
    const Page three = page({at(100, 700, 6, 12, "a"), at(106, 700, 6, 12, "b"), at(100, 600, 6, 12, "c")});
    const Layout out = analyze(three, {.limits = Limits{2, 2000000}});
    EXPECT_EQ(out.status, "budget_abstained");
    EXPECT_EQ(out.operations, 0);
    const std::vector<std::string> all = {gid(0), gid(1), gid(2)};
    ASSERT_EQ(out.lines.size(), 1u);
    // Abstaining still accounts for the whole page: one unresolved line with a fixed id, holding
    // the glyphs in content order inside the union of their boxes. The lowest glyph's baseline at
    // 600 gives the bottom, 597.
    EXPECT_EQ(out.lines[0], (Line{SHA + ":p0:abstain",
                                  all,
                                  {100, 597, 112, 709},
                                  std::nullopt,
                                  {{gid(0), 0, 1}, {gid(1), 1, 2}, {gid(2), 2, 3}},
                                  "unresolved",
                                  {"layout_budget"}}));
    EXPECT_EQ(out.unresolved_glyph_ids, all);
    EXPECT_TRUE(out.regions.empty());
    // Three glyphs against a limit of three still run; the limit is inclusive.
    EXPECT_EQ(analyze(three, {.limits = Limits{3, 2000000}}).status, "candidates_only");
}

TEST(LayoutAnalysis, TheDefaultGlyphLimitIsThirtyThousand) {
    // With no work allowed, a page within the glyph limit abstains at its
    // first charge (one operation), a page over it before any (none).
    const auto operations_for = [](int n) {
        std::vector<Glyph> glyphs;
        for (int i = 0; i < n; ++i) glyphs.push_back(at(10 + (i % 100) * 6, 10 + (i / 100) * 20));
        // Only the work limit is changed, so the glyph limit under test is the one Limits sets by
        // default.
        Limits limits;
        limits.work = 0;
        const Layout out = analyze(page(std::move(glyphs)), {.limits = limits});
        EXPECT_EQ(out.status, "budget_abstained");
        EXPECT_EQ(out.lines.at(0).glyph_ids.size(), static_cast<std::size_t>(n));
        return out.operations;
    };
    EXPECT_EQ(operations_for(30000), 1);
    EXPECT_EQ(operations_for(30001), 0);
}

TEST(LayoutAnalysis, WorkLimitAbstainsAtTheChargeThatExceedsIt) {
    const Layout out = analyze(page({at(100)}), {.limits = Limits{30000, 0}});
    EXPECT_EQ(out.status, "budget_abstained");
    EXPECT_EQ(out.operations, 1);
    // An empty page abstains with no lines at all.
    const Layout empty = analyze(page({}), {.limits = Limits{-1, 0}});
    EXPECT_EQ(empty.status, "budget_abstained");
    EXPECT_TRUE(empty.lines.empty());
}

TEST(LayoutAnalysis, CheckFailingInsideTheRun) {
    const Page p = page({at(100), at(106), at(300)});
    // Calls of the check outside the charges: the page checks and the abstain path.
    int outside = 0;
    analyze(p, {.limits = Limits{-1, 0}, .check = [&] { ++outside; }});
    // Takes off the call made on the abstain path, leaving the calls that come before the first
    // charge. Adding three eligibility charges and one more then gives the call that fails.
    outside -= 1;
    // Fail at the first banding charge, after the three eligibility charges.
    // One count shared by every copy of the check the analysis makes.
    const auto failing_at = [&](auto make_error) {
        auto calls = std::make_shared<int>(0);
        return [calls, outside, make_error] {
            if (++*calls == outside + 4) throw make_error();
        };
    };
    const Layout out = analyze(p, {.check = failing_at([] { return Exhausted(); })});
    EXPECT_EQ(out.status, "budget_abstained");
    // The check throws ahead of the fourth charge, so the count stays at 3. An Exhausted thrown by
    // the check during the run is treated like a spent budget, while the runtime_error below
    // passes out as a cancellation.
    EXPECT_EQ(out.operations, 3);
    EXPECT_THROW(analyze(p, {.check = failing_at([] { return std::runtime_error("cancelled"); })}), std::runtime_error);
    // Before the run, even Exhausted passes out.
    EXPECT_THROW(analyze(p, {.check = [] { throw Exhausted(); }}), Exhausted);
}

TEST(LayoutAnalysis, PageChecks) {
    const auto fails_with = [](Page p) { return message_of([&] { analyze(p); }); };
    Page other = page({at(100)});
    other.version = "pdf-glyph-evidence-experiment-3";
    other.positioning.resize(1);  // a broken trace: the version is refused before it is read
    EXPECT_EQ(fails_with(other), "evidence version");

    Page shifted = page({at(100), at(106)});
    // The ordinals become 1 and 2. They must start at 0 and match the glyph's place in the vector,
    // because ids are derived from them.
    for (auto& g : shifted.glyphs) ++g.ordinal;
    EXPECT_EQ(fails_with(shifted), "source identity");
    Page repeated = page({at(100), at(106)});
    repeated.glyphs[1].id = repeated.glyphs[0].id;
    EXPECT_EQ(fails_with(repeated), "source identity");
    Page misnamed = page({at(100), at(106), at(112)});
    // The id is well formed and unique on the page, yet it belongs to ordinal 3 while the glyph
    // has ordinal 2. Uniqueness alone is therefore not enough.
    misnamed.glyphs[2].id = gid(3);
    EXPECT_EQ(fails_with(misnamed), "source identity");

    Page nan_box = page({at(100)});
    nan_box.glyphs[0].bbox[3] = std::nan("");
    EXPECT_EQ(fails_with(nan_box), "geometry");
    Page short_matrix = page({at(100)});
    short_matrix.glyphs[0].matrix.pop_back();
    EXPECT_EQ(fails_with(short_matrix), "geometry");
    Page infinite = page({at(100)});
    infinite.glyphs[0].matrix[4] = std::numeric_limits<double>::infinity();
    EXPECT_EQ(fails_with(infinite), "geometry");

    // The position validator's failure passes out.
    Page linked = page({at(100)});
    linked.glyphs[0].position_event = 0;
    EXPECT_EQ(fails_with(linked), "missing position events");
}

// ---- regions and succession ----

Line line(std::string id, Box box, std::string status = "proposed") {
    // Glyph ids, text and slices stay empty, since these tests vary the id, box and status alone.
    return Line{std::move(id), {}, std::move(box), std::nullopt, {}, std::move(status), {}};
}

// Calls the region step directly on hand-made lines; the page supplies its identity and images.
// The budget is the default one, far above what these few lines need, and the charge is handed
// back when a pointer is given.
Regions regions_of(const std::vector<Line>& lines, std::vector<Image> images = {}, std::int64_t* charged = nullptr) {
    Work w(Limits{}, [] {});
    Regions out = regions_and_succession(page({}, std::move(images)), lines, w);
    if (charged) *charged = w.count;
    return out;
}

using Edges = std::vector<std::pair<std::string, std::string>>;

TEST(LayoutRegions, NoneAndOne) {
    // Starts at -1 so that the expected 0 has to come from the helper's write and not from the
    // starting value.
    std::int64_t charged = -1;
    const Regions none = regions_of({}, {}, &charged);
    EXPECT_TRUE(none.regions.empty());
    EXPECT_TRUE(none.edges.empty());
    EXPECT_EQ(charged, 0);
    const Regions one = regions_of({line("a", {1, 2, 3, 4})});
    ASSERT_EQ(one.regions.size(), 1u);
    EXPECT_EQ(one.regions[0], (Region{SHA + ":p0:region0", {"a"}, {1, 2, 3, 4}}));
    EXPECT_TRUE(one.edges.empty());
}

TEST(LayoutRegions, AHorizontalJumpOfTwiceTheMedianHeightSplits) {
    // Heights 10, 10 and 30: the median is 10.
    const auto with_gap = [](double gap) {
        // The jump is measured from the furthest right edge reached so far. After a and b that is
        // 50, from a, so c at 70 is 20 away, twice the median height, and stays. Measured from b's
        // edge at 30 it would be 40 and would split. Twice the mean height would be about 33, so
        // 20.5 would not split.
        return regions_of(
            {line("a", {0, 0, 50, 10}), line("b", {10, 100, 30, 110}), line("c", {50 + gap, 500, 60 + gap, 530})});
    };
    EXPECT_EQ(with_gap(20).regions.size(), 1u);
    const Regions split = with_gap(20.5);
    ASSERT_EQ(split.regions.size(), 2u);
    EXPECT_EQ(split.regions[0].line_ids, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(split.regions[0].bbox, (Box{0, 0, 50, 110}));
    EXPECT_EQ(split.regions[1].id, SHA + ":p0:region1");
}

TEST(LayoutRegions, StackedLinesFollowWithinThreeSmallHeights) {
    const auto stacked = [](double gap, double shift = 0) {
        // The gap runs from the upper line's bottom, 100, to the lower line's top, 100 - gap. With
        // both heights at 10 the limit is 30, still allowed at exactly that distance. A shift of
        // 50 leaves the lines sharing just x = 50.
        return regions_of({line("top", {0, 100, 50, 110}), line("low", {shift, 90 - gap, shift + 50, 100 - gap})})
            .edges;
    };
    EXPECT_EQ(stacked(0), (Edges{{"top", "low"}}));
    EXPECT_EQ(stacked(30), (Edges{{"top", "low"}}));
    EXPECT_TRUE(stacked(30.01).empty());
    EXPECT_TRUE(stacked(-1).empty());     // side by side, or into each other
    EXPECT_TRUE(stacked(5, 50).empty());  // sharing only an x edge
}

// Top and low are 20 apart, within three heights of 10, so without the middle line they would be
// joined. In the second case mid and low are only 11 apart, yet mid's overlap of 1 with top costs
// it that edge as well. In the clean case top links to mid and not past it to low.
TEST(LayoutRegions, UnresolvedAndReachingNeighbours) {
    // The unresolved middle line takes no edge, yet still reaches into the top one.
    EXPECT_TRUE(regions_of({line("top", {0, 100, 50, 110}), line("mid", {0, 85, 50, 101}, "unresolved"),
                            line("low", {0, 70, 50, 80})})
                    .edges.empty());
    // The middle line overlaps the top one vertically: no edge on either side of it.
    EXPECT_TRUE(
        regions_of({line("top", {0, 100, 50, 110}), line("mid", {0, 91, 50, 101}), line("low", {0, 70, 50, 80})})
            .edges.empty());
    // Three clean stacked lines give two edges, top first.
    EXPECT_EQ(
        regions_of({line("low", {0, 70, 50, 80}), line("top", {0, 100, 50, 110}), line("mid", {0, 85, 50, 95})}).edges,
        (Edges{{"top", "mid"}, {"mid", "low"}}));
}

TEST(LayoutRegions, AnImageInTheCorridorBlocks) {
    // The corridor between the lines runs from x 0 to 50 and from y 90 to 100. The gap of 10 would
    // allow an edge, so the image alone decides.
    const std::vector<Line> pair = {line("top", {0, 100, 50, 110}), line("low", {0, 80, 50, 90})};
    EXPECT_TRUE(regions_of(pair, {image({10, 95, 20, 96})}).edges.empty());
    EXPECT_EQ(regions_of(pair, {image({50, 90, 60, 100})}).edges.size(), 1u);  // touches the corridor's side
    std::int64_t charged = 0;
    // The images are identical, so the search can end at the first one that blocks; the charge
    // below shows that the second is not looked at.
    regions_of(pair, {image({10, 95, 20, 96}), image({10, 95, 20, 96})}, &charged);
    EXPECT_EQ(charged, 2 + 1 + 1);  // two lines, one pair, the first image only
}

// ---- validation ----

// A completed layout of two lines on two baselines, the upper one of two glyphs.
struct Fixture {
    // The analysis gives lines[0] as the lower line "x" and lines[1] as the upper line "cd", with
    // one region and one edge from upper to lower. The cases below change lines by these
    // positions.
    Page p = page({at(100, 720, 6, 12, "c"), at(106, 720, 6, 12, "d"), at(100, 700, 6, 12, "x")});
    // Members are initialized in the order they are declared, so the page has to stand above the
    // layout that is computed from it.
    Layout good = analyze(p);
};

TEST(LayoutValidation, TheAnalysisResultPasses) {
    Fixture f;
    EXPECT_NO_THROW(validate(f.p, f.good));
    // The status and operation count are arbitrary here and are accepted, so validation does not
    // vouch for either value.
    EXPECT_NO_THROW(validate(page({}), Layout{std::string(VERSION), 0, {}, {}, {}, {}, "anything", 7}));
}

// Several changes break more than one rule, and the message shows which is tested first. Removing
// a line leaves its region and edge naming an unknown line, yet glyph conservation is reported. A
// repeated line id likewise fails as line identity before the regions are looked at.
TEST(LayoutValidation, FirstBrokenInvariantNamesTheFailure) {
    Fixture f;
    struct Case {
        const char* name;
        std::function<void(Layout&)> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"version, even with broken lines",
         [](Layout& l) {
             l.version = "other";
             l.lines.clear();
         },
         "layout identity"},
        {"page index", [](Layout& l) { l.page_index = 1; }, "layout identity"},
        {"stored verdict for a single glyph", [&](Layout& l) { l.lines[0].overlaps.push_back({}); },
         "overlap evidence"},
        {"slices", [](Layout& l) { l.lines[1].slices[1].start = 0; }, "codepoint slices"},
        {"proposed without text", [](Layout& l) { l.lines[1].text.reset(); }, "text conservation"},
        {"proposed with other text", [](Layout& l) { l.lines[1].text = "dc"; }, "text conservation"},
        {"unresolved with empty text",
         [](Layout& l) {
             // Unresolved means that no text is present at all; an empty string counts as a text
             // and is refused.
             l.lines[1].status = "unresolved";
             l.lines[1].text = "";
         },
         "unresolved text projection"},
        {"glyph named by no line", [](Layout& l) { l.lines.erase(l.lines.begin()); }, "glyph conservation"},
        {"line ids", [](Layout& l) { l.lines[1].id = l.lines[0].id; }, "line identity"},
        {"line in two regions", [](Layout& l) { l.regions.push_back(l.regions[0]); }, "region conservation"},
        {"line in no region", [](Layout& l) { l.regions.clear(); }, "region conservation"},
        {"unknown line in a region", [](Layout& l) { l.regions[0].line_ids.push_back("nobody"); },
         "region conservation"},
        {"edge to itself",
         [](Layout& l) {
             l.following.push_back({l.lines[0].id, l.lines[0].id});
         },
         "edge identity"},
        {"edge to an unknown line",
         [](Layout& l) {
             l.following.push_back({l.lines[0].id, "nobody"});
         },
         "edge identity"},
    };
    for (const auto& c : cases) {
        // Starts again from the sound layout, so changes do not pile up from one case to the next.
        Layout broken = f.good;
        c.change(broken);
        EXPECT_EQ(message_of([&] { validate(f.p, broken); }), c.message) << c.name;
    }
}

TEST(LayoutValidation, GlyphNamedTwiceWithMatchingSlices) {
    Fixture f;
    // Abstained, so that no verdict is recomputed for the added neighbour.
    Layout twice = f.good;
    twice.status = "budget_abstained";
    Line& x = twice.lines[0];
    // The upper line's first glyph now belongs to both lines. Status, text and slices are brought
    // into line with the longer list, so the earlier checks pass and the repeated glyph is what
    // fails.
    x.glyph_ids.push_back(twice.lines[1].glyph_ids[0]);
    x.status = "unresolved";
    x.text.reset();
    x.slices = evidence::slices(std::vector<Glyph>{f.p.glyphs[2], f.p.glyphs[0]});
    EXPECT_EQ(message_of([&] { validate(f.p, twice); }), "glyph conservation");
}

TEST(LayoutValidation, SameValidEdgeTwicePasses) {
    Fixture f;
    Layout l = f.good;
    ASSERT_EQ(l.following.size(), 1u);
    // Edges are checked one at a time for known, distinct ends. A repeat of a valid edge breaks
    // neither rule.
    l.following.push_back(l.following[0]);
    EXPECT_NO_THROW(validate(f.p, l));
}

TEST(LayoutValidation, UnknownGlyphIsAMissingKey) {
    Fixture f;
    Layout l = f.good;
    // The line's slice still names the old glyph, but the lookup of the unknown id fails before
    // slices are compared. The error is not a std::invalid_argument, so message_of would not catch
    // it.
    l.lines[0].glyph_ids[0] = "ghost";
    EXPECT_THROW(validate(f.p, l), std::out_of_range);
}

TEST(LayoutValidation, TouchingNeighboursHaveNoVerdict) {
    // b's left edge on a's right edge: no overlap, so a stored verdict is wrong.
    const Page p = page({at(100), at(106)});
    Layout l = analyze(p);
    ASSERT_TRUE(l.lines[0].overlaps.empty());
    // The verdict is a real one for this very pair. It is still refused, because the stored list
    // must match what is recomputed, and touching boxes yield no entry.
    l.lines[0].overlaps.push_back(overlap_policy::classify(p.glyphs[0], p.glyphs[1], &p));
    EXPECT_EQ(message_of([&] { validate(p, l); }), "overlap evidence");
}

TEST(LayoutValidation, EqualLeftEdgesAreOrderedByOrdinal) {
    // Two glyphs at one place: the recomputed pair runs from the earlier ordinal.
    const Page p = page({at(100, 700, 6, 12, "a"), at(100, 700, 6, 12, "b")});
    const Layout l = analyze(p);
    ASSERT_EQ(l.lines.size(), 1u);
    ASSERT_EQ(l.lines[0].overlaps.size(), 1u);
    EXPECT_EQ(l.lines[0].overlaps[0].left, gid(0));
    Layout swapped = l;
    // The same two glyphs classified in the opposite order. With equal left edges the ordinal
    // decides which is the left one, so a reversed pair does not match.
    swapped.lines[0].overlaps[0] = overlap_policy::classify(p.glyphs[1], p.glyphs[0], &p);
    EXPECT_EQ(message_of([&] { validate(p, swapped); }), "overlap evidence");
}

TEST(LayoutValidation, AbstainedLayoutsSkipVerdictsAndRegions) {
    Fixture f;
    Layout l = f.good;
    l.status = "budget_abstained";
    l.regions.clear();
    // An abstained layout has not settled order or regions, so the empty verdict and the cleared
    // regions are let through. Slices and glyph conservation still apply, as the next two failures
    // show.
    l.lines[1].overlaps.push_back({});
    EXPECT_NO_THROW(validate(f.p, l));
    l.lines[1].slices.clear();
    EXPECT_EQ(message_of([&] { validate(f.p, l); }), "codepoint slices");
    Layout missing = f.good;
    missing.status = "budget_abstained";
    missing.lines.pop_back();
    EXPECT_EQ(message_of([&] { validate(f.p, missing); }), "glyph conservation");
}

TEST(LayoutValidation, ProposedLineWithUnresolvedVerdict) {
    const Page p = page({at(106, 700, 6, 12, "b"), at(100, 700, 8, 12, "a")});
    Layout l = analyze(p);
    Line& line = l.lines[0];
    line.status = "proposed";
    line.reasons.clear();
    // The glyph list is in content order, b then a, so "ba" satisfies the text check. With the
    // reasons cleared too, what remains wrong is a proposal over an overlap whose verdict is
    // unresolved.
    line.text = "ba";
    EXPECT_EQ(message_of([&] { validate(p, l); }), "unresolved overlap projection");
}

}  // namespace
}  // namespace glyphyard::layout_candidates
