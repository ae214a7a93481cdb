/*
 * Checks trimming, blankness, character classes and cutting on text where UTF-16 units and code
 * points differ.
 */
#include "app/utils/unicode_text.h"

#include <gtest/gtest.h>

using namespace tarvo::utils;

TEST(UnicodeText, StripAndBlankUseTheSharedWhiteSpaceSet) {
    EXPECT_EQ(strip(QStringLiteral("\u3000\u00a0 a b\t\u2028")), QStringLiteral("a b"));
    // The set goes beyond plain spaces: the ideographic space, the next-line character and a
    // control separator all count.
    EXPECT_TRUE(is_blank(QStringLiteral("\u3000\u0085\u001c")));
    EXPECT_FALSE(is_blank(QStringLiteral("\u200b")));  // zero-width space is Cf, not white space
    // The emoji takes two UTF-16 units, so the string's size is 4 while its length in code points
    // is 3.
    EXPECT_EQ(code_point_length(QStringLiteral("a😀b")), 3);
    EXPECT_TRUE(is_letter(U'中'));
    EXPECT_FALSE(is_letter(U'，'));
    EXPECT_TRUE(is_digit(U'٣'));
    EXPECT_TRUE(is_numeric(U'Ⅻ'));
    EXPECT_FALSE(is_digit(U'Ⅻ'));
}

TEST(UnicodeText, OneSidedStripAndCodePointCuts) {
    EXPECT_EQ(strip_leading(QStringLiteral("\u3000 a \u00a0")), QStringLiteral("a \u00a0"));
    EXPECT_EQ(strip_trailing(QStringLiteral("\u3000 a \u00a0")), QStringLiteral("\u3000 a"));
    const QString text = QString::fromUtf8("a😀b");
    EXPECT_EQ(code_point_left(text, 2), QString::fromUtf8("a😀"));
    EXPECT_EQ(code_point_mid(text, 2), "b");
    // Positions out of range are clamped: a count past the end gives the whole text, and so does a
    // negative start.
    EXPECT_EQ(code_point_left(text, 99), text);
    EXPECT_EQ(code_point_mid(text, -1), text);
}

// Strip trims UTF-16 units; a text with a lone surrogate keeps the
// code-point form, in which the lone unit reads as U+FFFD.
TEST(UnicodeText, StripAndBlankAroundSurrogates) {
    const QChar lone_high(static_cast<char16_t>(0xD83D));
    struct Case {
        QString text;
        QString stripped;
        bool blank;
    };
    // The third row loses its outer spaces, and its lone surrogate turns into U+FFFD. The fourth
    // has nothing to trim and comes back with the surrogate unchanged.
    const Case cases[] = {
        {QString::fromUtf8(" 😀 "), QString::fromUtf8("😀"), false},
        {QString::fromUtf8("\u3000😀a😀\u00a0"), QString::fromUtf8("😀a😀"), false},
        {QString(QStringLiteral(" a")) + lone_high + QStringLiteral(" "), QStringLiteral("a\uFFFD"), false},
        {QString(lone_high) + QStringLiteral("b"), QString(lone_high) + QStringLiteral("b"), false},
        {QString(lone_high), QString(lone_high), false},
        {QStringLiteral(" \t "), QString(), true},
        {QString(), QString(), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(strip(c.text), c.stripped) << c.text.toStdString();
        EXPECT_EQ(is_blank(c.text), c.blank) << c.text.toStdString();
    }
}
