/*
 * Checks code point tables, text clean-up and label derivation against literal UTF-32 inputs. The
 * tests go from table membership through trimming, normalising and character classes to the label
 * functions, and keep no state between them. Much of the coverage lies in near misses: a space
 * that one function strips and another keeps, or the code point just past a range.
 */
#include "app/leafmill/v11/labels.h"
#include "app/leafmill/v11/unicode.h"

#include <gtest/gtest.h>

using namespace leafmill::v11;

TEST(V11Unicode, TableSizes) {
    EXPECT_EQ(HWS.size(), 4u);
    EXPECT_EQ(LINE_TERMINATORS.size(), 7u);
    EXPECT_EQ(WHITE_SPACE.size(), 25u);
    EXPECT_EQ(EDGE_SPACE.size(), 26u);
    EXPECT_EQ(BIDI_CONTROLS.size(), 12u);
    EXPECT_EQ(BRACKETS.size(), 14u);
    EXPECT_EQ(TERMINAL_MARKS.size(), 8u);
    std::size_t ignorable = 0;
    // Ranges include both ends, so 5 to 7 would add 7 - 5 + 1 = 3. Overlapping ranges would be
    // counted twice.
    for (const auto& [a, b] : IGNORABLE_RANGES) ignorable += b - a + 1;
    EXPECT_EQ(ignorable, 4174u);
    for (char32_t c : {U'\u001C', U'\u180E', U'\u200B', U'\u2060'}) EXPECT_FALSE(WHITE_SPACE.count(c));
    for (char32_t c : {U'\u2012', U'\u2015', U'\u2212'}) EXPECT_FALSE(DASH.count(c));
}

TEST(V11Unicode, TextForms) {
    EXPECT_EQ(trim_hws(U"\u3000 Hamlet\t"), U"Hamlet");
    // U+2003 and the line feed are outside the set that trim_hws strips, so they stay at the edge,
    // while U+3000, tab and U+00A0 go.
    EXPECT_EQ(trim_hws(U"\u2003Hamlet"), U"\u2003Hamlet");
    EXPECT_EQ(trim_hws(U"\nHamlet "), U"\nHamlet");
    EXPECT_EQ(trim_hws(U" \u00A0 "), U"");
    EXPECT_EQ(trim_hws(U"a b"), U"a b");

    EXPECT_EQ(canonical_text(U"A\r\nB\rC\n"), U"A\nB\nC\n");
    // CR LF is one break and a lone CR another, so CR CR LF gives two line feeds. LF CR doesn't
    // pair up and also gives two.
    EXPECT_EQ(canonical_text(U"\r\r\n"), U"\n\n");
    EXPECT_EQ(canonical_text(U"\n\r"), U"\n\n");
    EXPECT_EQ(canonical_text(U"e\u0301"), U"\u00E9");
    EXPECT_EQ(canonical_text(U"\u212B"), U"\u00C5");
    // Unicode canonically maps U+2000 to U+2002, so composing normalisation changes it without
    // folding it to a plain space.
    EXPECT_EQ(canonical_text(U"\u2000"), U"\u2002");
    EXPECT_EQ(canonical_text(U"A\u2028B"), U"A\u2028B");

    struct Name {
        std::u32string value;
        std::optional<std::u32string> want;
    };
    // roster_name strips more at the edges than trim_hws: line feeds, U+FEFF and U+2003 go too. A
    // line break left inside, or nothing left after stripping, gives nullopt, whereas an inner tab
    // is kept.
    const Name names[] = {
        {U"  Hamlet \n", U"Hamlet"},     {U"\uFEFFOphelia\u3000", U"Ophelia"}, {U"\u00A0Juliet\u00A0", U"Juliet"},
        {U"\u2003Puck\u2003", U"Puck"},  {U"Jean\tPaul", U"Jean\tPaul"},       {U"Romeo\u200B", U"Romeo\u200B"},
        {U"\u200B", U"\u200B"},          {U"A\u001CB", U"A\u001CB"},           {U"Cafe\u0301", U"Caf\u00E9"},
        {U"", std::nullopt},             {U"   ", std::nullopt},               {U"\uFEFF\uFEFF", std::nullopt},
        {U"Lady\nMacbeth", std::nullopt}, {U"A\r\nB", std::nullopt},           {U"A\u2028B", std::nullopt},
        {U"A\u0085B", std::nullopt},     {U"A\u000CB", std::nullopt},
    };
    for (const auto& n : names) EXPECT_EQ(roster_name(n.value), n.want);
    std::u32string surrogate = U"XY";
    surrogate.insert(1, 1, static_cast<char32_t>(0xD800));
    EXPECT_EQ(roster_name(surrogate), std::nullopt);
}

TEST(V11Unicode, CharacterTests) {
    for (char32_t c : {U'A', U'\u00DF', U'\u00AA', U'\u02BC', U'\u3005', U'\u4E00'}) {
        EXPECT_TRUE(letter(c));
        EXPECT_TRUE(letter_or_number(c));
    }
    for (char32_t c : {U'1', U'_', U'\u0301', U' '}) EXPECT_FALSE(letter(c));
    for (char32_t c : {U'1', U'\u00BD', U'\u2163', U'\u0660'}) EXPECT_TRUE(letter_or_number(c));
    for (char32_t c : {U'_', U'\u0301', U' '}) EXPECT_FALSE(letter_or_number(c));
    // Includes values at the ends of accepted ranges; the next list holds neighbours outside, such
    // as U+D7B0 after U+D7AF.
    for (char32_t c : {U'\u3040', U'\u30FF', U'\u3400', U'\u4DC0', U'\u9FFF', U'\uAC00', U'\uD7AF', U'\uF900',
                       U'\uFAFF', U'\U00020000', U'\U000323AF'}) {
        EXPECT_TRUE(cjk(c)) << static_cast<unsigned>(c);
    }
    for (char32_t c : {U'\u3000', U'\u303F', U'\u3100', U'\u33FF', U'\uA000', U'\uD7B0', U'\uFB00', U'\U000323B0'}) {
        EXPECT_FALSE(cjk(c)) << static_cast<unsigned>(c);
    }
    for (char32_t c : {U'\u00AD', U'\u115F', U'\u1160', U'\u200B', U'\u2065', U'\u206F', U'\uFE0F', U'\uFEFF',
                       U'\uFFF8', U'\U000E0000', U'\U000E0FFF'}) {
        EXPECT_TRUE(default_ignorable(c)) << static_cast<unsigned>(c);
    }
    for (char32_t c : {U'\u00AE', U'\u1161', U'\u200A', U'\u2010', U'\u2070', U'\uFFF9', U'\U000E1000'}) {
        EXPECT_FALSE(default_ignorable(c)) << static_cast<unsigned>(c);
    }
    // The string_view overloads need exactly one code point and throw instead of judging the first
    // of two.
    for (const std::u32string bad : {U"", U"ab"}) {
        EXPECT_THROW(letter(std::u32string_view(bad)), std::invalid_argument);
        EXPECT_THROW(letter_or_number(std::u32string_view(bad)), std::invalid_argument);
        EXPECT_THROW(cjk(std::u32string_view(bad)), std::invalid_argument);
        EXPECT_THROW(default_ignorable(std::u32string_view(bad)), std::invalid_argument);
    }
    EXPECT_TRUE(letter(std::u32string_view(U"A")));
}

TEST(V11Labels, KeysFactsHintsGuidance) {
    struct Key {
        std::u32string label, want;
    };
    // A line break and the spaces around it become one space, but a run of spaces or a tab without
    // a break stays as written.
    const Key keys[] = {
        {U"HAMLET", U"HAMLET"},
        {U"  HAMLET \u3000", U"HAMLET"},
        {U"\uFEFFHAMLET\u00A0", U"HAMLET"},
        {U"LADY\nMACBETH", U"LADY MACBETH"},
        {U"LADY \r\n MACBETH", U"LADY MACBETH"},
        {U"LADY\u2028MACBETH", U"LADY MACBETH"},
        {U"LADY  MACBETH", U"LADY  MACBETH"},
        {U"LADY\tMACBETH", U"LADY\tMACBETH"},
        {U"HAMLET (aside)", U"HAMLET (aside)"},
        {U"HAM\uFEFFLET", U"HAM\uFEFFLET"},
        {U"HAMLET\n", U"HAMLET"},
        {U"Ame\u0301lie", U"Am\u00E9lie"},
        {U"", U""},
        {U"   ", U""},
        {U"\n\uFEFF", U""},
    };
    for (const auto& k : keys) {
        EXPECT_EQ(label_key(k.label), k.want);
        EXPECT_EQ(label_key(k.want), k.want);
    }
    EXPECT_NE(label_key(U"hamlet"), label_key(U"HAMLET"));

    struct Facts {
        std::u32string observed;
        LabelFacts want;
    };
    // The second text is the key with closed bracket groups removed. The first flag tells that a
    // group was removed; the second is also set by a line break alone. Removal from the middle
    // leaves the spaces of both sides, hence two before SENIOR. A full-width opener pairs with an
    // ASCII closer, but a square one doesn't close a round one.
    const Facts facts[] = {
        {U"HAMLET", {U"HAMLET", U"HAMLET", false, false}},
        {U"HAMLET (aside)", {U"HAMLET (aside)", U"HAMLET", true, true}},
        {U"LADY\nMACBETH", {U"LADY MACBETH", U"LADY MACBETH", false, true}},
        {U"HAMLET\n", {U"HAMLET", U"HAMLET", false, true}},
        {U"HAMLET (aside", {U"HAMLET (aside", U"HAMLET (aside", false, false}},
        {U"HAMLET (aside]", {U"HAMLET (aside]", U"HAMLET (aside]", false, false}},
        {U"(aside)", {U"(aside)", U"", true, true}},
        {U"HAMLET (aside) SENIOR", {U"HAMLET (aside) SENIOR", U"HAMLET  SENIOR", true, true}},
        {U"HAMLET \uFF08aside)", {U"HAMLET \uFF08aside)", U"HAMLET", true, true}},
    };
    for (const auto& f : facts) EXPECT_EQ(label_facts(f.observed), f.want);

    // A plain label gives no hint unless the second argument forces one. The hint is the observed
    // text, line break included, not its key.
    EXPECT_EQ(speaker_hint(U"HAMLET"), std::nullopt);
    EXPECT_EQ(speaker_hint(U"HAMLET", true), U"HAMLET");
    EXPECT_EQ(speaker_hint(U"HAMLET (aside)"), U"HAMLET (aside)");
    EXPECT_EQ(speaker_hint(U"LADY\nMACBETH"), U"LADY\nMACBETH");
    EXPECT_EQ(speaker_hint(U""), std::nullopt);
    EXPECT_EQ(speaker_hint(U"", true), U"");

    // Each run of horizontal spaces shrinks to one plain space, but the edges aren't trimmed: two
    // trailing spaces become one.
    EXPECT_EQ(guidance_key(U"LADY  MACBETH"), U"LADY MACBETH");
    EXPECT_EQ(guidance_key(U"LADY\tMACBETH"), U"LADY MACBETH");
    EXPECT_EQ(guidance_key(U"LADY\u3000\u00A0MACBETH"), U"LADY MACBETH");
    EXPECT_EQ(guidance_key(U" HAMLET  "), U" HAMLET ");
    EXPECT_EQ(guidance_key(U"LADY\u2003MACBETH"), U"LADY\u2003MACBETH");
}
