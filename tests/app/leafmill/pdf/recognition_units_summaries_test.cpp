/*
 * Checks two pieces of unit recognition on hand-built input: the test that a line's text is the
 * concatenation of its spans, and the sorting of units into indented and wide-left ones against a
 * flow's anchors. Small builders fill in the constructor arguments that do not matter here, so a
 * case shows only the text, box or edges it varies. Expected edges come from the policy's own
 * factors, so the tests follow a change of policy values.
 */
#include "app/leafmill/pdf/recognition_units.h"

#include <gtest/gtest.h>

#include <limits>

using namespace leafmill::pdf;
using namespace leafmill::pdf::recognition;

namespace {

const GeometryPolicy& P = GEOMETRY_POLICY;

// The range stays 0 to 1 whatever the text is, so spans of one line overlap here; the good lines
// below pass regardless.
std::shared_ptr<const PdfSpan> span(std::u32string text) {
    return std::make_shared<const PdfSpan>("s", PdfSourceLocator(0, 1), std::move(text), 0, 1, BBox(0, 0, 1, 1),
                                           Point(0, 0), Matrix{1, 0, 0, 1, 0, 0}, "F", 1.0, std::vector<std::int64_t>{1},
                                           "native_text");
}

PdfLine line(std::u32string text, std::vector<std::u32string> spans, BBox box = BBox(0, 0, 10, 10)) {
    std::vector<std::shared_ptr<const PdfSpan>> made;
    for (auto& s : spans) made.push_back(span(s));
    return PdfLine("l", PdfSourceLocator(0, 1), 0, box, "horizontal", std::move(text), made);
}

TEST(AssessmentSummaries, LineTextCheck) {
    EXPECT_NO_THROW(check_line_text(line(U"ab\n", {U"a", U"b", U"\n"})));
    EXPECT_NO_THROW(check_line_text(line(U"", {})));
    struct Case {
        const char* name;
        PdfLine line;
    };
    const std::vector<Case> bad = {
        {"another order", line(U"ab", {U"b", U"a"})},
        {"one character more", line(U"ab", {U"a", U"bc"})},
        {"one character less", line(U"ab", {U"a"})},
        {"text without spans", line(U"a", {})},
        {"inverted box", line(U"a", {U"a"}, BBox(10, 0, 0, 10))},
        {"infinite box", line(U"a", {U"a"}, BBox(0, 0, std::numeric_limits<double>::infinity(), 10))},
    };
    // ADD_FAILURE records the missing exception without throwing, so the remaining cases still
    // run.
    for (const Case& c : bad) {
        try {
            check_line_text(c.line);
            ADD_FAILURE() << c.name;
        } catch (const PdfRecognitionInputError& e) {
            EXPECT_STREQ(e.what(), "invalid PDF line") << c.name;
        }
    }
}

// The default height of 10 is the factor used for the tolerances in the test below.
std::optional<PdfRecognitionUnit> unit(std::int64_t index, double x0, double x1, double height = 10) {
    PdfRecognitionUnit u{index};
    u.bbox = BBox(x0, 500, x1, 500 + height);
    return u;
}

TEST(AssessmentSummaries, IndentedAndWideLeftUnits) {
    // One flow with its left anchor at 50 and its indent at 70.
    const std::vector<std::pair<double, double>> flow = {{50, 70}};
    const double tol = P.track_tolerance_height * 10;
    const double wide = 20 + P.flow_left_extension_height * 10;
    // Unit 4 sits exactly at the tolerance and counts as indented. Unit 3 is exactly as wide as
    // allowed and is not wide, while unit 1 is one double wider and is. Height 0 leaves no
    // tolerance: unit 6 at 70 matches, unit 7 at 70.5 does not.
    const auto found = anchored_units({unit(4, 70 + tol, 400), std::nullopt, unit(2, 70 - 2 * tol, 400),
                                       unit(3, 50, 50 + wide), unit(1, 50, std::nextafter(50 + wide, 1000)),
                                       unit(5, 50 - tol, 50 - tol + 100), unit(6, 70, 90, 0), unit(7, 70.5, 90, 0)},
                                      flow);
    EXPECT_EQ(found.indented, (std::vector<std::int64_t>{4, 6}));
    EXPECT_EQ(found.wide_left, (std::vector<std::int64_t>{1, 5}));
    EXPECT_TRUE(anchored_units({unit(4, 70, 400)}, {}).indented.empty());
    // Indented by one flow, wide-left by another: indented only.
    const auto both = anchored_units({unit(8, 70, 400)}, {{70, 80}, {0, 70}});
    EXPECT_EQ(both.indented, (std::vector<std::int64_t>{8}));
    EXPECT_TRUE(both.wide_left.empty());
}

}  // namespace
