/*
 * Checks the text helpers, the rounding and the regex wrapper through fixed inputs and expected
 * results. Text passes from UTF-8 to UTF-32 and back, with malformed input refused by an
 * exception, and the Unicode queries then work on single code points. The regex checks rely on the
 * same UTF-32 form, since their offsets count code points and not bytes.
 */
#include "app/leafmill/text.h"
#include "app/leafmill/numeric.h"
#include "app/leafmill/regex.h"

#include <gtest/gtest.h>

using namespace leafmill;

TEST(Text, Utf8RoundTripAndCodePointCounts) {
    const std::string s = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";  // a é 中 😀
    const std::u32string u = text::to_u32(s);
    EXPECT_EQ(u, (std::u32string{U'a', 0xE9, 0x4E2D, 0x1F600}));
    EXPECT_EQ(text::to_utf8(u), s);
    EXPECT_EQ(text::code_point_length(s), 4u);
    // These are, in order, a lead byte with no continuation, an overlong form of U+0000, an
    // encoded surrogate, a value above U+10FFFF and a stray continuation byte.
    for (const char* bad : {"\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80"}) {
        EXPECT_THROW(text::to_u32(bad), text::EncodingError) << bad;
    }
    EXPECT_THROW(text::to_utf8(char32_t{0xD800}), text::EncodingError);
}

TEST(Text, CharacterClasses) {
    EXPECT_TRUE(text::is_letter(U'\u4E2D'));
    EXPECT_TRUE(text::is_letter(U'\u02B0'));  // Lm
    EXPECT_FALSE(text::is_letter(U'1'));
    EXPECT_TRUE(text::is_digit(U'\u0663'));  // Arabic-Indic three: decimal
    EXPECT_TRUE(text::is_digit(U'\u00B2'));  // superscript two: digit
    EXPECT_FALSE(text::is_decimal(U'\u00B2'));
    EXPECT_FALSE(text::is_digit(U'\u2155'));  // vulgar fraction: numeric only
    for (char32_t ws : {U' ', U'\t', U'\n', U'\u3000', U'\u00A0', U'\u2028', U'\x1F', U'\x1C'}) {
        EXPECT_TRUE(text::is_whitespace(ws)) << static_cast<unsigned>(ws);
    }
    EXPECT_FALSE(text::is_whitespace(U'\u200B'));
    EXPECT_EQ(text::general_category(U'A'), "Lu");
    EXPECT_EQ(text::general_category(U'\u3000'), "Zs");
    EXPECT_TRUE(text::is_han(U'\u4E2D'));
    EXPECT_EQ(text::script_code(U'a'), "Latn");
    EXPECT_EQ(text::char_name(U'A'), "LATIN CAPITAL LETTER A");
    EXPECT_EQ(text::bidi_class(U' '), "WS");
}

TEST(Text, NormalisationCaseAndStrip) {
    EXPECT_EQ(text::nfc(std::u32string(U"e\u0301")), U"\u00E9");
    EXPECT_EQ(text::nfkc(std::u32string(U"\uFF21\uFF1A")), U"A:");
    EXPECT_EQ(text::to_upper(U"stra\u00DFe"), U"STRASSE");  // full mapping
    EXPECT_EQ(text::to_lower(U"\u0130"), U"i\u0307");
    EXPECT_EQ(text::strip(std::u32string(U"\u3000 a b\t\n")), U"a b");
    EXPECT_TRUE(text::is_blank(U" \u3000"));
    EXPECT_FALSE(text::is_blank(U" x"));
}

TEST(Numeric, RoundHalfEvenFromExactBinary) {
    // Ties go to the even neighbour, so 0.5 gives 0 and 2.5 gives 2. The stored double decides:
    // 2.675 lies just below the tie in binary and gives 2.67.
    const struct {
        double in;
        int digits;
        double out;
    } cases[] = {{0.5, 0, 0.0},         {1.5, 0, 2.0},          {2.5, 0, 2.0},
                 {2.675, 2, 2.67},      {0.1234565, 6, 0.123456}, {0.1234575, 6, 0.123457},
                 {-1.0000005, 6, -1.000001}, {1.0 / 3.0, 6, 0.333333}};
    for (const auto& c : cases) EXPECT_EQ(round_half_even(c.in, c.digits), c.out) << c.in;
}

TEST(Regex, CodePointOffsetsAndUnicodeClasses) {
    Regex speaker(std::string_view(R"(^(\p{L}+)\s*[:：])"));
    const std::u32string line = U"\u5F20\u4E09\uFF1A\u4F60\u597D";
    auto m = speaker.search(line);
    // The name covers code points 0 to 2 and the full-width colon ends the match at 3. In UTF-8
    // bytes the name would end at 6.
    ASSERT_TRUE(m);
    EXPECT_EQ(m->groups[1].start, 0u);
    EXPECT_EQ(m->groups[1].end, 2u);
    EXPECT_EQ(m->end(), 3u);
    EXPECT_EQ(m->text(line, 1), U"\u5F20\u4E09");
    EXPECT_FALSE(Regex(std::string_view("b")).match(U"ab"));
    // Matching is anchored at the given start offset, so "b" fails at 0 but succeeds at 1.
    EXPECT_TRUE(Regex(std::string_view("b")).match(U"ab", 1));
    EXPECT_FALSE(Regex(std::string_view("a")).full_match(U"ab"));
    EXPECT_EQ(Regex(std::string_view(R"(\d)")).find_all(U"1\u0663x2").size(), 3u);
    auto optional_group = Regex(std::string_view("(x)?y")).search(U"y");
    ASSERT_TRUE(optional_group);
    // A group that took no part still has its slot, so callers must test matched() before they use
    // its offsets.
    EXPECT_FALSE(optional_group->groups[1].matched());
    EXPECT_THROW(Regex(std::string_view("(")), RegexError);
}
