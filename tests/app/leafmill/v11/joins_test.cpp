/*
 * Tables of literal inputs fix how extracted text is put back together: which code points count as
 * wide script, how runs of blanks collapse and are tallied, what separates two reflowed pieces,
 * and which facts merge into one speech. The wide-script ranges matter to the next two tables as
 * well, since blanks vanish beside such characters.
 */
#include "app/leafmill/v11/joins.h"

#include "app/leafmill/text.h"

#include <gtest/gtest.h>

namespace leafmill::v11 {
namespace {

using Groups = std::vector<std::vector<std::int64_t>>;

TEST(Joins, WideScriptRanges) {
    // Rows sit on both sides of the range edges, so an edge moved by one fails: U+2E7F is out and
    // U+2E80 is in. Hangul at U+AC00 counts as not wide.
    const std::vector<std::pair<char32_t, bool>> cases{
        {0x2E7F, false}, {0x2E80, true}, {0x9FFF, true},  {0xA000, false}, {0xAC00, false}, {0xF8FF, false},
        {0xF900, true},  {0xFAFF, true}, {0xFB00, false}, {0xFE2F, false}, {0xFE30, true},  {0xFE4F, true},
        {0xFE50, false}, {0xFEFF, false}, {0xFF00, true}, {0xFFEF, true},  {0xFFF0, false}, {0x1FFFF, false},
        {0x20000, true}, {0x3FFFF, true}, {0x40000, false}, {0x3000, true}, {U'A', false}, {U'7', false}};
    for (const auto& [c, expected] : cases) EXPECT_EQ(wide_script(c), expected) << std::hex << static_cast<std::uint32_t>(c);
}

TEST(Joins, PlainTextNormalisesRunsAndCountsThem) {
    struct Case {
        std::u32string text, expected;
        std::map<std::string, std::int64_t> removed, added;
    };
    // A kept blank is counted as removed and then added: for "a", space, tab, space, "b", two
    // spaces and a tab go out and one space comes in. Trimmed blanks, and blanks beside a line
    // feed or a wide character, are removed without a replacement. Text of blanks alone stays as
    // it is.
    const std::vector<Case> cases{
        {U"", U"", {}, {}},
        {U" \t ", U" \t ", {}, {}},
        {U"  a  ", U"a", {{" ", 4}}, {}},
        {U"a \t b", U"a b", {{" ", 2}, {"\t", 1}}, {{" ", 1}}},
        {U"a b", U"a b", {{" ", 1}}, {{" ", 1}}},
        {U"a \nb", U"a\nb", {{" ", 1}}, {}},
        {U" \n ", U"\n", {{" ", 2}}, {}},
        {U"\u4F60 \u597D", U"\u4F60\u597D", {{" ", 1}}, {}},
        {U"a \u597D", U"a\u597D", {{" ", 1}}, {}},
        {U"\uAC00 \uAC01", U"\uAC00 \uAC01", {{" ", 1}}, {{" ", 1}}},
        {U"a\u00A0b", U"a b", {{"\u00A0", 1}}, {{" ", 1}}},
        {U"a \rb", U"a \rb", {{" ", 1}}, {{" ", 1}}},
    };
    for (const auto& c : cases) {
        CountMap removed, added;
        EXPECT_EQ(pdf_plain_text(c.text, removed, added), c.expected) << text::to_utf8(c.text);
        EXPECT_EQ(removed.entries(), c.removed) << text::to_utf8(c.text);
        EXPECT_EQ(added.entries(), c.added) << text::to_utf8(c.text);
    }
}

TEST(Joins, ReflowSeparator) {
    // A final hyphen, U+2010 or soft hyphen needs no space after it, but an en dash does. A blank
    // already ending the first piece does not suppress the separator.
    const std::vector<std::tuple<std::u32string, std::u32string, std::u32string>> cases{
        {U"", U"a", U""},          {U"a", U"", U""},          {U"well-", U"known", U""},
        {U"well\u2010", U"known", U""}, {U"soft\u00AD", U"ly", U""}, {U"a\u2013", U"b", U" "},
        {U"a", U"\u4F60", U""},    {U"a", U"\uFF21", U""},    {U"a", U"\u3000b", U""},
        {U"\u4F60", U"a", U""},    {U"a", U"b", U" "},        {U"a ", U"b", U" "},
    };
    for (const auto& [before, after, expected] : cases)
        EXPECT_EQ(reflow_separator(before, after), expected) << text::to_utf8(before) << "|" << text::to_utf8(after);
}

DialogueJoinFacts speech(std::string character, std::optional<std::int64_t> page,
                         std::optional<std::string> occurrence = std::nullopt,
                         std::optional<std::string> hint = std::nullopt) {
    // The struct takes the hint before the occurrence, the reverse of this function's parameters;
    // both are optional strings, so a swap would still compile.
    return {"dialogue", std::move(character), page, std::move(hint), std::move(occurrence)};
}
DialogueJoinFacts mark(std::int64_t page) { return {"text", std::nullopt, page, std::nullopt, std::nullopt, true}; }

TEST(Joins, CoalescingJoinsOneSpeechAndMovesPageMarksAfterIt) {
    struct Case {
        std::vector<DialogueJoinFacts> facts;
        Groups expected;
    };
    // Groups hold indices into the facts. A shared occurrence joins across pages, and the mark in
    // between goes after the joined speech: indices 0 and 2, then 1. Hints are compared with line
    // endings normalised.
    const std::vector<Case> cases{
        {{}, {}},
        {{speech("h", 0), speech("h", 0)}, {{0, 1}}},
        {{speech("h", 0), speech("o", 0)}, {{0}, {1}}},
        {{speech("h", 0), speech("h", 1)}, {{0}, {1}}},
        {{speech("h", 0, "x"), mark(0), speech("h", 1, "x")}, {{0, 2}, {1}}},
        {{speech("h", 0), mark(0), speech("h", 0)}, {{0}, {1}, {2}}},
        // A pending mark keeps the same-page rule closed until it is flushed.
        {{speech("h", 3, "x"), mark(3), speech("h", 4, "x"), speech("h", 4, "y")}, {{0, 2}, {1}, {3}}},
        {{speech("h", 3, "x"), mark(3), speech("h", 4, "x"), speech("h", 4, "x")}, {{0, 2, 3}, {1}}},
        {{speech("h", 0, std::nullopt, "A\r\nB"), speech("h", 0, std::nullopt, "A\nB")}, {{0, 1}}},
        {{speech("h", 0, std::nullopt, "A"), speech("h", 0)}, {{0}, {1}}},
        {{mark(0), speech("h", 0)}, {{0}, {1}}},
        {{speech("h", 0), mark(0)}, {{0}, {1}}},
        {{{"dialogue", std::nullopt, 0}, {"dialogue", std::nullopt, 0}}, {{0}, {1}}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(pdf_coalescing_groups(cases[i].facts), cases[i].expected) << i;
}

}  // namespace
}  // namespace leafmill::v11
