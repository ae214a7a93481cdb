/*
 * Exercises the line grammar from the bottom up: trimming, glyph tables, a view of a line with its
 * bracketed parts removed, then the speaker, delimiter and prefix matchers. Positions are
 * half-open spans counted in char32_t units of the original text, even where a matcher works on a
 * trimmed or shortened form, so the expected numbers can be checked by counting characters in the
 * input. A text that does not fit gives an empty optional, while an unknown class or separator
 * name gives KeyError.
 */
#include "app/leafmill/grammar.h"

#include "app/leafmill/errors.h"

#include <gtest/gtest.h>

#include <unordered_map>

using namespace leafmill;

namespace {
using Spans = std::vector<TextSpan>;
// Both ends are positions in the source line, the second one exclusive.
TextSpan sp(std::int64_t s, std::int64_t e) { return TextSpan{s, e}; }
}  // namespace

TEST(GrammarTrim, HorizontalSpan) {
    struct Case {
        std::u32string text;
        std::int64_t start;
        std::optional<std::int64_t> end;
        TextSpan want;
    };
    // Blank text collapses onto its end, as " \t " gives (3, 3). A start beyond the end comes back
    // unchanged, so a caller can receive an inverted span such as (2, 1) or (5, 2).
    const Case cases[] = {
        {U"  A  B\u3000", 0, std::nullopt, sp(2, 6)},
        {U"a  b  c", 1, 6, sp(3, 4)},
        {U" \t ", 0, std::nullopt, sp(3, 3)},
        {U"", 0, std::nullopt, sp(0, 0)},
        {U"abc", 2, 1, sp(2, 1)},
        {U"ab", 5, std::nullopt, sp(5, 2)},
        {U"\u00A0x\u00A0", 0, std::nullopt, sp(1, 2)},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_horizontal_span(c.text, c.start, c.end), c.want);
    // An explicit end is not clamped: 5 lies past this two-character blank text, and the call
    // throws instead of stopping at 2.
    EXPECT_THROW(trim_horizontal_span(U"  ", 0, 5), std::out_of_range);

    // Line feed, U+2003 and U+200B are not horizontal blanks here and survive at the edges,
    // whereas space, U+3000 and U+00A0 are removed. Blanks inside the text stay as they are.
    EXPECT_EQ(trim_horizontal_value(U"\nx\n"), U"\nx\n");
    EXPECT_EQ(trim_horizontal_value(U"\u2003x\u2003"), U"\u2003x\u2003");
    EXPECT_EQ(trim_horizontal_value(U"\u200Bx"), U"\u200Bx");
    EXPECT_EQ(trim_horizontal_value(U"\u3000\u3000ab cd\u00A0"), U"ab cd");
    EXPECT_EQ(trim_horizontal_value(U"a\tb"), U"a\tb");
    EXPECT_EQ(trim_horizontal_value(U"  "), U"");
}

TEST(GrammarTables, GlyphClasses) {
    EXPECT_EQ(FORMAT_GLYPHS.size(), 19u);
    EXPECT_EQ(WRAPPER_GLYPHS.size(), 14u);
    EXPECT_TRUE(FORMAT_GLYPHS.count(U'-'));
    EXPECT_FALSE(WRAPPER_GLYPHS.count(U'-'));
    // Openers and closers have separate tables that share class names, which is how an opener can
    // be paired with a closer of another width.
    EXPECT_EQ(OPENER_CLASS.at(U'\u3010'), "BRACKET");
    EXPECT_FALSE(OPENER_CLASS.count(U'\u3011'));
    EXPECT_EQ(CLOSER_CLASS.at(U'\u3011'), "BRACKET");
    for (char32_t none : {U'\u300C', U'\u3016', U'\u2015', U'\u2212', U'\uFF0D', U'\uFE55', U'\u2236'}) {
        EXPECT_FALSE(FORMAT_GLYPHS.count(none));
    }
    EXPECT_THROW(punctuation_glyphs("QUOTE"), KeyError);
    // This compiles only while TextSpan has a hash and an equality, which its use as an
    // unordered_map key needs.
    std::unordered_map<TextSpan, int> m{{sp(1, 2), 7}};
    EXPECT_EQ(m.at(sp(1, 2)), 7);
    EXPECT_TRUE(BracketAwareTextView({U"a", {0}}).annotation_spans.empty());
}

TEST(GrammarView, BuildsViewsAndRefusesUnbalancedBrackets) {
    struct Case {
        std::u32string line;
        std::u32string text;
        std::vector<std::int64_t> indexes;
        Spans annotations;
    };
    // Nested brackets yield one span for the outermost pair: "A(b[c]d)e" gives (1, 8). Pairing
    // goes by class and not by glyph, so an ASCII "(" may be closed by U+FF09. The indexes map a
    // view character to its source position; in "Alice (x) Smith" they jump from 5 to 9 over the
    // annotation.
    const Case cases[] = {
        {U"Alice", U"Alice", {0, 1, 2, 3, 4}, {}},
        {U"Alice\uFF08angrily\uFF09", U"Alice", {0, 1, 2, 3, 4}, {sp(5, 14)}},
        {U"Alice (x) Smith", U"Alice  Smith", {0, 1, 2, 3, 4, 5, 9, 10, 11, 12, 13, 14}, {sp(6, 9)}},
        {U"A(b[c]d)e", U"Ae", {0, 8}, {sp(1, 8)}},
        {U"(Alice)", U"", {}, {sp(0, 7)}},
        {U"(a)(b)", U"", {}, {sp(0, 3), sp(3, 6)}},
        {U"(\uFF09", U"", {}, {sp(0, 2)}},
        {U"\u3010x]", U"", {}, {sp(0, 3)}},
        {U"", U"", {}, {}},
        {U"  Bob ", U"  Bob ", {0, 1, 2, 3, 4, 5}, {}},
    };
    for (const auto& c : cases) {
        const auto view = bracket_aware_speaker_view(c.line);
        ASSERT_TRUE(view.has_value());
        EXPECT_EQ(*view, (BracketAwareTextView{c.text, c.indexes, c.annotations}));
    }
    // The four refusals are a closer of the wrong class, a closer without an opener, an opener
    // left open, and two pairs that cross.
    for (const std::u32string bad : {U"A(b]", U"A)b", U"A(b", U"(x{y)}"}) {
        EXPECT_FALSE(bracket_aware_speaker_view(bad).has_value());
    }

    // One run of the view can fall into several source runs. The twelve view characters split
    // where the indexes jump, leaving (6, 9), the annotation, out of the result.
    EXPECT_EQ(bracket_aware_speaker_view(U"Alice (x) Smith")->source_segments(sp(0, 12)),
              (Spans{sp(0, 6), sp(9, 15)}));
    // The view text is "AB C" with indexes 0, 4, 5, 6, so view span (0, 3) covers source positions
    // 0, 4 and 5 and becomes (0, 1) and (4, 6).
    const auto view = *bracket_aware_speaker_view(U"A(x)B C");
    EXPECT_EQ(view.source_segments(sp(0, 3)), (Spans{sp(0, 1), sp(4, 6)}));
    EXPECT_EQ(view.source_segments(sp(1, 1)), Spans{});
    EXPECT_EQ(view.source_segments(sp(0, 4)), (Spans{sp(0, 1), sp(4, 7)}));
    // An inverted span, an end past the four view characters and a negative start are refused with
    // the same message, while the empty span (1, 1) above is valid.
    for (const TextSpan bad : {sp(2, 1), sp(0, 5), sp(-1, 1)}) {
        try {
            view.source_segments(bad);
            ADD_FAILURE() << "span accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "matching-view span is out of range");
        }
    }
}

TEST(GrammarSpeaker, LabelMatcher) {
    auto m = match_speaker_label(U"Alice\uFF08angrily\uFF09");
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, (SpeakerLabelMatch{sp(0, 14), U"Alice\uFF08angrily\uFF09", U"Alice", {sp(0, 5)}}));
    m = match_speaker_label(U"  Alice (x) Smith  ");
    ASSERT_TRUE(m);
    // The outer blanks are cut before the spans are taken, but offsets still refer to the
    // untrimmed line, hence a start of 2. The base label keeps both blanks that surrounded the
    // annotation.
    EXPECT_EQ(*m, (SpeakerLabelMatch{sp(2, 17), U"Alice (x) Smith", U"Alice  Smith", {sp(2, 8), sp(11, 17)}}));
    // A colon has no meaning to this matcher and stays part of the label.
    EXPECT_EQ(match_speaker_label(U"Alice:")->base_label, U"Alice:");
    // No label remains when the line is a lone annotation, is unbalanced or holds nothing but
    // blanks.
    for (const std::u32string none : {U"(stage)", U"A(b", U" \t\u3000\u00A0"}) {
        EXPECT_FALSE(match_speaker_label(none));
    }
}

TEST(GrammarSpeaker, InlineColonMatcher) {
    struct Case {
        std::u32string line;
        SpeakerInlineMatch want;
    };
    // The split falls at the first colon outside brackets: in "(note: x) Alice: Hi" the colon at 5
    // is skipped and the one at 15 is used. The body span still covers annotations, but the body
    // text drops them, so "Alice: Hi (softly)" has span (7, 18) and text "Hi".
    const Case cases[] = {
        {U"Alice\uFF08angrily\uFF09\uFF1AHello",
         {sp(0, 14), U"Alice\uFF08angrily\uFF09", U"Alice", {sp(0, 5)}, sp(14, 15), sp(15, 20), U"Hello"}},
        {U"Alice: Hi: there", {sp(0, 5), U"Alice", U"Alice", {sp(0, 5)}, sp(5, 6), sp(7, 16), U"Hi: there"}},
        {U"Alice\uFF1A\uFF08softly\uFF09Hello",
         {sp(0, 5), U"Alice", U"Alice", {sp(0, 5)}, sp(5, 6), sp(6, 19), U"Hello"}},
        {U"Alice: Hi (softly)", {sp(0, 5), U"Alice", U"Alice", {sp(0, 5)}, sp(5, 6), sp(7, 18), U"Hi"}},
        {U"(note: x) Alice: Hi",
         {sp(0, 15), U"(note: x) Alice", U"Alice", {sp(10, 15)}, sp(15, 16), sp(17, 19), U"Hi"}},
        {U"Al(x)ice: Hi", {sp(0, 8), U"Al(x)ice", U"Alice", {sp(0, 2), sp(5, 8)}, sp(8, 9), sp(10, 12), U"Hi"}},
        {U"Alice :  Hi  ", {sp(0, 5), U"Alice", U"Alice", {sp(0, 5)}, sp(6, 7), sp(9, 11), U"Hi"}},
    };
    for (const auto& c : cases) {
        const auto m = match_speaker_inline_colon(c.line);
        ASSERT_TRUE(m);
        EXPECT_EQ(*m, c.want);
    }
    // Both sides need text outside brackets, which is why "Alice (x): (y)" fails although
    // something follows its colon.
    for (const std::u32string none : {U"Alice(x:y)", U"Alice:", U": Hi", U"Alice (x): (y)", U"Alice (angry: x"}) {
        EXPECT_FALSE(match_speaker_inline_colon(none));
    }

    // Unlike the speaker matcher, this one does not look at brackets and splits "Alice(x:y)" at
    // position 7, inside the parentheses.
    EXPECT_EQ(match_inline_colon(U"Alice(x:y)"), (InlineMatch{sp(0, 7), sp(7, 8), sp(8, 10)}));
    EXPECT_EQ(match_inline_colon(U"(x) A : B"), (InlineMatch{sp(0, 5), sp(6, 7), sp(8, 9)}));
    EXPECT_FALSE(match_inline_colon(U"  :Hi"));
    EXPECT_FALSE(match_inline_colon(U"Alice\uFF1A"));
    EXPECT_FALSE(match_inline_colon(U"   "));
}

TEST(GrammarDelimiter, WholeAndCustom) {
    struct Case {
        std::u32string text;
        std::string cls;
        std::optional<DelimiterMatch> want;
    };
    // The opening bracket has to close at the very end of the trimmed text, so "(a) (b)" fails
    // while "((a) b)" matches. A bracket of another class inside also refuses the match, but a
    // colon or a dash does not. The inner span is trimmed as well and must not be empty.
    const Case cases[] = {
        {U"(a)", "PAREN", DelimiterMatch{sp(0, 3), sp(1, 2)}},
        {U"  [note]\t", "BRACKET", DelimiterMatch{sp(2, 8), sp(3, 7)}},
        {U"( a )", "PAREN", DelimiterMatch{sp(0, 5), sp(2, 3)}},
        {U"()", "PAREN", std::nullopt},
        {U"( )", "PAREN", std::nullopt},
        {U"(", "PAREN", std::nullopt},
        {U"((a) b)", "PAREN", DelimiterMatch{sp(0, 7), sp(1, 6)}},
        {U"(a) (b)", "PAREN", std::nullopt},
        {U"((a)", "PAREN", std::nullopt},
        {U"(a [b])", "PAREN", std::nullopt},
        {U"(a: b \u2014 c)", "PAREN", DelimiterMatch{sp(0, 10), sp(1, 9)}},
        {U"(a\uFF09", "PAREN", DelimiterMatch{sp(0, 3), sp(1, 2)}},
        {U"\u3010\u6CE8\u3011", "BRACKET", DelimiterMatch{sp(0, 3), sp(1, 2)}},
        {U"\u3010\u6CE8\u3011", "PAREN", std::nullopt},
        {U"(a)\n", "PAREN", std::nullopt},
        {U"x", "COLON", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(match_whole_delimiter(c.text, c.cls), c.want) << c.cls;
    // The table above passes the same class with "x" and gets no match; with a bracketed text the
    // unsupported class throws.
    EXPECT_THROW(match_whole_delimiter(U"(a)", "COLON"), KeyError);

    struct Custom {
        std::u32string text, open, close;
        std::optional<DelimiterMatch> want;
    };
    // Custom delimiters are compared literally and without balancing, so "<<a>> and <<b>>" matches
    // from its first to its last mark. One "*" cannot serve as both ends, case matters, and two
    // empty delimiters accept any text that is not blank.
    const Custom customs[] = {
        {U"<<a>>", U"<<", U">>", DelimiterMatch{sp(0, 5), sp(2, 3)}},
        {U" <<  a  >> ", U"<<", U">>", DelimiterMatch{sp(1, 10), sp(5, 6)}},
        {U"*", U"*", U"*", std::nullopt},
        {U"**", U"*", U"*", std::nullopt},
        {U"*a*", U"*", U"*", DelimiterMatch{sp(0, 3), sp(1, 2)}},
        {U"<< >>", U"<<", U">>", std::nullopt},
        {U"<<a>> and <<b>>", U"<<", U">>", DelimiterMatch{sp(0, 15), sp(2, 13)}},
        {U" abc ", U"", U"", DelimiterMatch{sp(1, 4), sp(1, 4)}},
        {U"  ", U"", U"", std::nullopt},
        {U"NOTE x END", U"note", U"END", std::nullopt},
    };
    for (const auto& c : customs) EXPECT_EQ(match_custom_delimiter(c.text, c.open, c.close), c.want);
}

TEST(GrammarPrefix, MatchPrefix) {
    struct Case {
        std::u32string text;
        std::vector<std::u32string> values;
        std::string sep;
        std::optional<PrefixMatch> want;
    };
    // The longest value that is followed by the wanted separator wins. For "Act I: x" that is "Act
    // I" with COLON, but "Act" with WHITESPACE, because a colon follows "Act I". A blank run is
    // one whole separator, whereas DASH takes a single dash, so "Act -- x" leaves "- x" as
    // content. NONE asks for no word boundary: "Scenery" begins with "Scene".
    const Case cases[] = {
        {U"Scene 1: The garden", {U"Scene", U"Scene 1"}, "COLON", PrefixMatch{U"Scene 1", sp(7, 8), sp(9, 19)}},
        {U"Act I: x", {U"Act", U"Act I"}, "WHITESPACE", PrefixMatch{U"Act", sp(3, 4), sp(4, 8)}},
        {U"Act I: x", {U"Act", U"Act I"}, "COLON", PrefixMatch{U"Act I", sp(5, 6), sp(7, 8)}},
        {U"\u7B2C\u4E00\u573A\uFF1A\u82B1\u56ED", {U"\u7B2C\u4E00\u573A"}, "COLON",
         PrefixMatch{U"\u7B2C\u4E00\u573A", sp(3, 4), sp(4, 6)}},
        {U"Act : x", {U"Act"}, "COLON", PrefixMatch{U"Act", sp(4, 5), sp(6, 7)}},
        {U"  Scene: x", {U"Scene"}, "COLON", PrefixMatch{U"Scene", sp(7, 8), sp(9, 10)}},
        {U"Act -- x", {U"Act"}, "DASH", PrefixMatch{U"Act", sp(4, 5), sp(5, 8)}},
        {U"Act\u3000\u2014\tx", {U"Act"}, "DASH", PrefixMatch{U"Act", sp(4, 5), sp(6, 7)}},
        {U"ACT  II", {U"ACT"}, "WHITESPACE", PrefixMatch{U"ACT", sp(3, 5), sp(5, 7)}},
        {U"ACTII", {U"ACT"}, "WHITESPACE", std::nullopt},
        {U"Scenery", {U"Scene"}, "NONE", PrefixMatch{U"Scene", sp(5, 5), sp(5, 7)}},
        {U"Scene  two", {U"Scene"}, "NONE", PrefixMatch{U"Scene", sp(5, 5), sp(7, 10)}},
        {U"Scene ", {U"Scene"}, "WHITESPACE", std::nullopt},
        {U"Act:", {U"Act"}, "COLON", std::nullopt},
        {U"scene: x", {U"Scene"}, "COLON", std::nullopt},
        {U"abc", {U""}, "NONE", PrefixMatch{U"", sp(0, 0), sp(0, 3)}},
        {U"abc", {U"", U"a"}, "NONE", PrefixMatch{U"a", sp(1, 1), sp(1, 3)}},
        {U"abc", {}, "NONE", std::nullopt},
        {U" x y", {U" x"}, "NONE", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(match_prefix(c.text, c.values, c.sep), c.want) << c.sep;
    // A value without content after it is no match, even where no separator is required.
    for (const std::string sep : {"NONE", "WHITESPACE", "COLON", "DASH"}) {
        EXPECT_FALSE(match_prefix(U"Scene", {U"Scene"}, sep));
    }
    EXPECT_THROW(match_prefix(U"Act ; x", {U"Act"}, "SEMICOLON"), KeyError);
    EXPECT_FALSE(match_prefix(U"Other", {U"Act"}, "SEMICOLON"));  // raised only once a value begins the text
}

TEST(GrammarPrefix, DomainsOverlap) {
    struct Case {
        std::u32string left;
        std::string lsep;
        std::u32string right;
        std::string rsep;
        bool want;
    };
    // Two rules overlap when some text could match both. "Act I: x" satisfies "Act" with
    // WHITESPACE and "Act I" with COLON, but with the separators swapped no text fits, since "Act"
    // would need a colon where "Act I" has a blank. COLON and WHITESPACE meet on one value because
    // blanks may precede the colon, as in "Scene : x".
    const Case cases[] = {
        {U"Scene", "COLON", U"Scene", "WHITESPACE", true}, {U"Act", "COLON", U"Act", "COLON", true},
        {U"Act", "COLON", U"Act", "DASH", false},          {U"Act", "DASH", U"Act", "NONE", true},
        {U"A", "NONE", U"AB", "COLON", true},              {U"Act", "WHITESPACE", U"Act I", "COLON", true},
        {U"Act", "COLON", U"Act I", "WHITESPACE", false},  {U"Act I", "COLON", U"Act", "COLON", false},
        {U"Scene", "NONE", U"Act", "NONE", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(prefix_domains_overlap({c.left}, c.lsep, {c.right}, c.rsep), c.want)
            << c.lsep << " vs " << c.rsep;
    }
    // A side without values matches nothing and so cannot overlap.
    EXPECT_FALSE(prefix_domains_overlap({}, "COLON", {U"Act"}, "COLON"));
    EXPECT_FALSE(prefix_domains_overlap({U"Act"}, "COLON", {}, "COLON"));
    EXPECT_THROW(prefix_domains_overlap({U"Act"}, "PAREN", {U"Act"}, "COLON"), KeyError);
}
