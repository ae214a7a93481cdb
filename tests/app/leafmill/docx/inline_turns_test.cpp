/*
 * Checks how speaker labels followed by a colon are found at line starts inside one paragraph, and
 * how a turn's span is trimmed. The helpers build a real package around a text, parse it and run
 * the marker search on its first block, so line breaks pass through the reader as they would in a
 * document. Offsets are half-open and count code points of the whole paragraph, not of the line.
 */
#include "app/leafmill/docx/inline_turns.h"

#include "app/leafmill/text.h"

#include "tests/app/leafmill/docx/ir_fixture.h"

#include <gtest/gtest.h>

using namespace leafmill::docx;
using namespace ir_fixture;
using leafmill::TextSpan;
using leafmill::text::to_utf8;

namespace {

std::vector<InlineTurnMarker> markers(const std::string& text, const std::string& ppr = "") {
    return inline_turn_markers(parse(P(text, ppr)).blocks.at(0));
}

// Renders each marker as "line start:label", so one string shows both where the line begins and
// what was taken from it.
std::vector<std::string> labels(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& m : markers(text)) out.push_back(std::to_string(m.line_start) + ":" + to_utf8(m.match.base_label));
    return out;
}

}  // namespace

TEST(DocxInlineTurns, MarkersInParagraphCoordinates) {
    const auto two = markers("Anna: Hello\nBen: Hi");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].line_start, 0);
    EXPECT_EQ(two[0].match.raw_header, (TextSpan{0, 4}));
    EXPECT_EQ(two[0].match.separator, (TextSpan{4, 5}));
    // The space after the colon at 4 belongs to neither span, so the body runs from 6 to 11. The
    // line feed sits at 11, which makes 12 the start of the second line.
    EXPECT_EQ(two[0].match.body, (TextSpan{6, 11}));
    EXPECT_EQ(two[0].match.base_label, U"Anna");
    EXPECT_EQ(two[0].match.body_text, U"Hello");
    EXPECT_EQ(two[1].line_start, 12);
    EXPECT_EQ(two[1].match.raw_header, (TextSpan{12, 15}));
    EXPECT_EQ(two[1].match.separator, (TextSpan{15, 16}));
    EXPECT_EQ(two[1].match.body, (TextSpan{17, 19}));

    // An annotation inside the label: two base segments, both shifted.
    const auto annotated = markers("x\nAn (softly) na: yes");
    ASSERT_EQ(annotated.size(), 1u);
    EXPECT_EQ(annotated[0].match.base_label, U"An  na");
    // Within its line the label is "An (softly) na", with base pieces at 0-3 and 11-14; the two
    // code points of "x" and its line feed move them to 2-5 and 13-16. Each piece keeps its space,
    // hence the double space in the base label.
    EXPECT_EQ(annotated[0].match.base_segments, (std::vector<TextSpan>{{2, 5}, {13, 16}}));
    EXPECT_EQ(annotated[0].match.raw_header, (TextSpan{2, 16}));
    // A bracketed colon before the real one is ignored.
    const auto bracketed = markers("Anna (to Ben: aside): Go");
    ASSERT_EQ(bracketed.size(), 1u);
    EXPECT_EQ(bracketed[0].match.raw_header, (TextSpan{0, 20}));
    EXPECT_EQ(bracketed[0].match.base_label, U"Anna");
    EXPECT_EQ(bracketed[0].match.separator, (TextSpan{20, 21}));
}

TEST(DocxInlineTurns, WhichLinesQualify) {
    using V = std::vector<std::string>;
    // Forty code points is the longest label accepted. The first line takes 44 with its line feed
    // and the second, whose label has 41, takes 45 and yields no marker, so Ben starts at 89.
    const std::string forty(40, 'a');
    struct Case {
        std::string text;
        V expected;
    } cases[] = {
        {"\n\nAnna: Hello", {"2:Anna"}},                            // empty lines still count their line feed
        {forty + ": x\n" + forty + "a: y\nBen: z", {"0:" + forty, std::to_string(89) + ":Ben"}},
        {"12: 34", {}},                                             // no letter
        {"\xE7\x8E\x8B\xE5\xA4\xA7\xEF\xBC\x9A\xE4\xBD\xA0\xE5\xA5\xBD", {"0:\xE7\x8E\x8B\xE5\xA4\xA7"}},
        {"Who?: x", {}},
        {"\xE7\x8E\x8B\xE3\x80\x82\xEF\xBC\x9A x", {}},                  // ends in an ideographic full stop
        {"Anna\xE2\x80\xA6: x", {"0:Anna\xE2\x80\xA6"}},                 // an ellipsis is no terminal here
        {"Note:   //comment", {}},
        {"Anna: a: b", {"0:Anna"}},
        {"(Anna: aside) hello", {}},
        {"Anna (: hi", {}},
        {"Anna): hi", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(labels(c.text), c.expected) << c.text;
    EXPECT_EQ(markers("Anna: a: b")[0].match.body_text, U"a: b");
    // The same text gives markers in a plain paragraph; numbering alone rules them out.
    EXPECT_TRUE(markers("Anna: Hello\nBen: Hi", NUMBERED).empty());
}

TEST(DocxInlineTurns, TurnSpanTrimsOnlyHorizontalSpaceAndLineFeeds) {
    // A span of white space collapses onto its end, as {4, 4} shows, and a reversed span comes
    // back unchanged. Carriage returns stay, while ideographic and no-break spaces and tabs go.
    struct Case {
        std::u32string text;
        std::int64_t start, end;
        TextSpan expected;
    } cases[] = {
        {U"  Hi\n", 0, 5, {2, 4}},
        {U" \n \n", 0, 4, {4, 4}},
        {U"abc", 2, 1, {2, 1}},
        {U"\rab\r", 0, 4, {0, 4}},
        {U"\u3000\u00A0\tab", 0, 5, {3, 5}},
    };
    for (const auto& c : cases) EXPECT_EQ(turn_span(c.text, c.start, c.end), c.expected) << to_utf8(c.text);
}
