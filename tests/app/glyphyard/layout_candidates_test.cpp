#include "app/glyphyard/layout_candidates.h"

#include <gtest/gtest.h>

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
    w.tick(1999999);
    w.tick();  // exactly the limit is still within it
    EXPECT_EQ(w.count, 2000000);
    EXPECT_THROW(w.tick(), Exhausted);
    EXPECT_EQ(w.count, 2000001);
}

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
    EXPECT_THROW(w.tick(), Exhausted);
    EXPECT_EQ(w.count, 1);
}

TEST(LayoutWork, FailingCheckPassesOutBeforeTheCharge) {
    Work w(Limits{}, [] { throw std::runtime_error("cancelled"); });
    EXPECT_THROW(w.tick(), std::runtime_error);
    EXPECT_EQ(w.count, 0);
}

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
    const Line a{"l", {"g"}, {0, 0, 1, 1}, "x", {{"g", 0, 1}}, "proposed", {}};
    const Line b{"l", {"g"}, {0, 0, 1, 1}, "x", {{"g", 0, 1}}, "proposed", {}};
    EXPECT_EQ(a, b);
    EXPECT_TRUE(a.gaps.empty());
    EXPECT_TRUE(a.overlaps.empty());
    Line c = a;
    c.text = std::nullopt;
    EXPECT_NE(a, c);
}

// ---- box helpers ----

TEST(LayoutBoxes, IntersectIsStrict) {
    struct Case {
        const char* name;
        Box a, b;
        bool expected;
    };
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
        EXPECT_EQ(intersect(c.b, c.a), c.expected) << c.name;
    }
}

TEST(LayoutBoxes, UnionTakesEachSideAsItStands) {
    const Box one{3, 4, 1, 2};  // unsound, yet returned unchanged
    EXPECT_EQ(union_of(std::vector<Box>{one}), one);
    EXPECT_EQ(union_of(std::vector<Box>{{0, 0, 1, 1}, {2, -1, 3, 0.5}}), (Box{0, -1, 3, 1}));
    // The first of equal extremes is kept.
    const Box u = union_of(std::vector<Box>{{0.0, 0, 1, 1}, {-0.0, 0, 1, 1}});
    EXPECT_FALSE(std::signbit(u[0]));
    EXPECT_TRUE(std::signbit(union_of(std::vector<Box>{{-0.0, 0, 1, 1}, {0.0, 0, 1, 1}})[0]));
    EXPECT_THROW(union_of(std::vector<Box>{}), std::invalid_argument);
}

// ---- eligibility ----

evidence::Glyph with_matrix(std::vector<double> m) {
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
    const std::optional<std::string> refused = "unsupported_direction";
    const std::vector<Case> cases = {
        {"identity", {1, 0, 0, 1, 5, 5}, std::nullopt},
        {"0.997 degrees", {1, 0.0174, 0, 1, 5, 5}, std::nullopt},
        {"1.003 degrees", {1, 0.0175, 0, 1, 5, 5}, refused},
        {"-1.003 degrees", {1, -0.0175, 0, 1, 5, 5}, refused},
        {"quarter turn", {0, 1, -1, 0, 5, 5}, refused},
        {"upside down", {1, 0, 0, -1, 5, 5}, refused},
        {"mirrored", {-1, 0, 0, 1, 5, 5}, refused},
        {"collapsed", {1, 0, 1, 0, 5, 5}, refused},
        {"slanted", {1, 0, 0.3, 1, 5, 5}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(eligible(with_matrix(c.matrix)), c.reason) << c.name;

    evidence::Glyph vertical = with_matrix({1, 0, 0, 1, 0, 0});
    vertical.wmode = 1;
    EXPECT_EQ(eligible(vertical), refused);
    EXPECT_THROW(eligible(with_matrix({1, 0, 0, 1, 0})), std::invalid_argument);
}

TEST(LayoutEligibility, GeometryVisibilityAndMapping) {
    evidence::Glyph flat = glyph(0, 100);
    flat.bbox = {100, 697, 106, 697};
    EXPECT_EQ(eligible(flat), "degenerate_geometry");
    evidence::Glyph thin = glyph(0, 100);
    thin.bbox = {100, 697, 100, 709};
    EXPECT_EQ(eligible(thin), "degenerate_geometry");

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
    for (const auto& c : cases)
        EXPECT_EQ(eligible(glyph(0, 100, 6, c.text)).has_value(), !c.eligible) << c.name;
    EXPECT_EQ(eligible(glyph(0, 100, 6, "")), "unicode_order_unresolved");
    EXPECT_EQ(eligible(glyph(0, 100, 6, "\xF0\xAF\xBF\xBE")), "unicode_order_unresolved");
}

}  // namespace
}  // namespace glyphyard::layout_candidates
