// Contrast ratios of colour pairs, checked against published reference values.
#include <gtest/gtest.h>

#include "app/ui/contrast.h"

using tarvo::ui::composite;
using tarvo::ui::contrast_ratio;
using tarvo::ui::relative_luminance;

namespace {

// One row of the table: two colours as hex strings and the contrast ratio expected for them in
// either order.
struct Pair {
    const char* name;
    const char* a;
    const char* b;
    double ratio;
};

// Reference values as common contrast checkers give them (two decimals).
const Pair PAIRS[] = {
    {"black on white", "#000000", "#FFFFFF", 21.0},
    {"same colour", "#3F6179", "#3F6179", 1.0},
    {"grey 777 on white", "#777777", "#FFFFFF", 4.48},
    {"grey 959595 on white", "#959595", "#FFFFFF", 3.0},
    {"pure red on white", "#FF0000", "#FFFFFF", 4.0},
    {"pure blue on black", "#0000FF", "#000000", 2.44},
    {"near blacks", "#0B1220", "#263C3A", 1.6},
};

TEST(Contrast, RatiosOfReferencePairsInBothOrders) {
    for (const Pair& p : PAIRS) {
        SCOPED_TRACE(p.name);
        // The tolerance matches the two-decimal references: for grey 777 on white, results from
        // about 4.47 to 4.49 pass.
        EXPECT_NEAR(contrast_ratio(QColor(p.a), QColor(p.b)), p.ratio, 0.01);
        EXPECT_DOUBLE_EQ(contrast_ratio(QColor(p.a), QColor(p.b)), contrast_ratio(QColor(p.b), QColor(p.a)));
    }
}

TEST(Contrast, LuminanceEndsAndAlphaIgnored) {
    EXPECT_DOUBLE_EQ(relative_luminance(QColor("#000000")), 0.0);
    EXPECT_NEAR(relative_luminance(QColor("#FFFFFF")), 1.0, 1e-9);
    // Alpha 0 and full alpha must give the same luminance, so a caller with a translucent colour
    // has to composite it first.
    EXPECT_DOUBLE_EQ(relative_luminance(QColor(10, 200, 30, 0)), relative_luminance(QColor(10, 200, 30)));
}

TEST(Contrast, CompositeDrawsAlphaOverTheBackground) {
    // In the half-black row the background keeps 1 - 128/255 of its strength, so each channel
    // becomes 255 - 128 = 127.
    const struct {
        const char* name;
        QColor over;
        QColor under;
        QColor expected;
    } cases[] = {
        {"opaque wins", QColor(12, 34, 56), QColor(255, 255, 255), QColor(12, 34, 56)},
        {"clear shows the background", QColor(12, 34, 56, 0), QColor(200, 100, 50), QColor(200, 100, 50)},
        {"half black on white", QColor(0, 0, 0, 128), QColor(255, 255, 255), QColor(127, 127, 127)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QColor got = composite(c.over, c.under);
        // One step of slack per channel lets the blend round or truncate.
        EXPECT_NEAR(got.red(), c.expected.red(), 1);
        EXPECT_NEAR(got.green(), c.expected.green(), 1);
        EXPECT_NEAR(got.blue(), c.expected.blue(), 1);
    }
}

}  // namespace
