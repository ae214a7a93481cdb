#include "app/utils/unicode_text.h"

#include <gtest/gtest.h>

using namespace tarvo::utils;

TEST(UnicodeText, StripAndBlankUseTheSharedWhiteSpaceSet) {
    EXPECT_EQ(strip(QStringLiteral("\u3000\u00a0 a b\t\u2028")), QStringLiteral("a b"));
    EXPECT_TRUE(is_blank(QStringLiteral("\u3000\u0085\u001c")));
    EXPECT_FALSE(is_blank(QStringLiteral("\u200b")));  // zero-width space is Cf, not white space
    EXPECT_EQ(code_point_length(QStringLiteral("a😀b")), 3);
    EXPECT_TRUE(is_letter(U'中'));
    EXPECT_FALSE(is_letter(U'，'));
    EXPECT_TRUE(is_digit(U'٣'));
    EXPECT_TRUE(is_numeric(U'Ⅻ'));
    EXPECT_FALSE(is_digit(U'Ⅻ'));
}
