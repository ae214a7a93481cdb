/*
 * Checks text helpers that work on code points, where QString itself works on UTF-16 units:
 * stripping a set of white space, counting, cutting and ordering.
 */
#include "app/utils/text_rules.h"

#include <gtest/gtest.h>

using namespace tarvo::utils;

TEST(TextRules, StripRemovesTheWholeWhiteSpaceSetButKeepsInnerBreaks) {
    struct Case {
        const char16_t* input;
        const char16_t* stripped;
    };
    const Case cases[] = {
        {u"\t\n\v\f\r a \u00a0", u"a"},
        {u"\u001c\u001f\u0085x\u2028\u2029", u"x"},
        {u"\u3000\u1680\u2000\u200a\u202f\u205fy\u3000", u"y"},
        {u" a\nb ", u"a\nb"},
        {u"\u200bz", u"\u200bz"},  // a zero-width space is not white space
        {u"   ", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strip_text(QString::fromUtf16(c.input)), QString::fromUtf16(c.stripped));
    }
    EXPECT_EQ(strip_leading(QStringLiteral("  a  ")), "a  ");
    EXPECT_EQ(strip_trailing(QStringLiteral("  a  ")), "  a");
}

TEST(TextRules, CodePointsCountAndCutOutsideTheBmp) {
    // The emoji takes two UTF-16 units, so size() is 4 while the count is 3; a cut after two code
    // points must keep the pair whole.
    const QString text = QString::fromUtf8("a😀b");
    EXPECT_EQ(code_point_count(text), 3);
    EXPECT_EQ(code_point_left(text, 2), QString::fromUtf8("a😀"));
    EXPECT_EQ(code_point_mid(text, 2), "b");
    EXPECT_EQ(code_point_left(text, 99), text);
    EXPECT_EQ(code_point_mid(text, -1), text);
}

TEST(TextRules, CodePointOrderPutsAstralCharactersAfterTheBmp) {
    // U+FF21 is below U+1F600, but the emoji's first UTF-16 unit, 0xD83D, is below 0xFF21, so the
    // two orders disagree.
    EXPECT_LT(compare_code_points(QString::fromUtf8("\uFF21"), QString::fromUtf8("😀")), 0);
    EXPECT_LT(QString::fromUtf8("😀").compare(QString::fromUtf8("\uFF21")), 0);  // UTF-16 order differs
    EXPECT_LT(compare_code_points("B", "a"), 0);
    EXPECT_LT(compare_code_points("", "a"), 0);
    EXPECT_EQ(compare_code_points("ab", "ab"), 0);
}
