/*
 * Checks how an audited document becomes a view of units with rows, boundaries, margins and hidden
 * white spans, and how units whose speaker header is in doubt are then picked out. The first tests
 * take the pieces alone: seams, first words, the acceptance gate, soft and hard labels, row
 * addresses. The build tests go the whole way from a fixture document, including input that ends
 * in a rejection or an exception. The last group makes its views by hand to set page breaks and
 * row starts freely, and there row starts, boxes and boundaries have to be kept in step.
 */
#include "app/leafmill/pdf/structure_view.h"

#include <gtest/gtest.h>

#include "app/leafmill/v11/model.h"
#include "tests/app/leafmill/pdf/structure_view_fixture.h"

using namespace leafmill::pdf;
namespace view = leafmill::pdf::structure_view;
using leafmill::testing::tagged_document;
using leafmill::testing::TaggedPage;

namespace {

TEST(StructureViewSeams, SeamClasses) {
    struct Case {
        char32_t last, first;
        std::optional<std::string> seam;
    };
    // The classes have an order. White on either side wins, even after a hyphen. U+301C and U+FF0D
    // look like dashes but count as wide script. A dash matters at the end of the earlier row and
    // not at the start of the later one, so a letter followed by a hyphen has no class, just like
    // two letters.
    const std::vector<Case> cases = {
        {U'-', U' ', "source_whitespace"},     {U'a', U'\u00A0', "source_whitespace"},
        {U'\n', U'a', "source_whitespace"},    {U'a', U'\n', "source_whitespace"},
        {U'\u3000', U'a', "source_whitespace"}, {U'-', U'a', "dash"},
        {U'\u2010', U'a', "dash"},             {U'\u00AD', U'a', "dash"},
        {U'\u2014', U'a', "dash"},             {U'\uFE58', U'a', "dash"},
        {U'a', U'-', std::nullopt},            {U'\u301C', U'a', "wide_script"},
        {U'\uFF0D', U'a', "wide_script"},      {U'a', U'\u4E00', "wide_script"},
        {U'a', U'b', std::nullopt},            {U'\u200B', U'a', std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(view::seam_class(c.last, c.first), c.seam)
            << std::hex << static_cast<std::uint32_t>(c.last) << " " << static_cast<std::uint32_t>(c.first);
}

TEST(StructureViewSeams, FirstWord) {
    struct Case {
        std::u32string text;
        std::optional<std::u32string> word;
    };
    // The match is tied to the first character, so text with leading white has no word and a
    // caller must skip the white first. Space and tab end the word, while a line feed or U+2003
    // inside it does not.
    for (const auto& c : std::vector<Case>{{U"ab cd", U"ab"},
                                           {U"ab\tcd", U"ab"},
                                           {U"ab\ncd", U"ab\ncd"},
                                           {U"ab\u2003cd", U"ab\u2003cd"},
                                           {U" ab", std::nullopt},
                                           {U"\u00A0ab", std::nullopt},
                                           {U"\u3000ab", std::nullopt},
                                           {U"", std::nullopt}}) {
        const auto found = view::WORD().match(c.text);
        EXPECT_EQ(found ? std::optional<std::u32string>(found->text(c.text)) : std::nullopt, c.word);
    }
}

TEST(StructureViewSeams, AcceptanceGate) {
    // The last member holds the pages, three empty ones here. The gate compares their number with
    // the number of verdicts, so two accepted verdicts for three pages are not enough.
    view::AuditedStructure three{"available", {}, {}, {{}, {}, {}}};
    const std::vector<view::PageVerdict> ok(3, {"accepted", {}});
    auto with = [](std::string status) { return view::AuditedStructure{std::move(status), {}, {}, {{}, {}, {}}}; };
    const auto invalid = with("invalid"), absent = with("absent");
    const std::vector<view::PageVerdict> two(2, {"accepted", {}});
    const std::vector<view::PageVerdict> one_rejected = {{"accepted", {}}, {"rejected", {"x"}}, {"accepted", {}}};
    EXPECT_TRUE(view::accepted(&three, &ok));
    EXPECT_FALSE(view::accepted(nullptr, &ok));
    EXPECT_FALSE(view::accepted(&invalid, &ok));
    EXPECT_FALSE(view::accepted(&absent, &ok));
    EXPECT_FALSE(view::accepted(&three, nullptr));
    EXPECT_FALSE(view::accepted(&three, &two));
    EXPECT_FALSE(view::accepted(&three, &one_rejected));
    const view::AuditedStructure none{"available", {}, {}, {}};
    const std::vector<view::PageVerdict> no_records;
    // No pages with no verdicts pass. An empty list is a complete record of an empty document,
    // unlike the null pointers above, which mean there is no record.
    EXPECT_TRUE(view::accepted(&none, &no_records));
}

TEST(StructureViewSeams, BlankUnits) {
    for (const auto& [text, blank] : std::vector<std::pair<std::u32string, bool>>{
             {U"", true}, {U" \t\n ", true}, {U"\u200B", false}, {U"a", false}}) {
        // Tab and line feed count as white but U+200B does not, so a unit holding just that
        // character is not blank.
        ViewUnit unit{0, 0, 0, text, {}, {}, {}, {}, {}};
        EXPECT_EQ(unit.blank(), blank);
    }
}

// Earlier row 72.4..410 against margin 540; the later row is 220 wide with
// 11 characters (average 20) and a first word of five: 410 + 120 = 540 - 10.
TEST(StructureViewLabels, SoftWhenTheFirstWordWouldNotHaveFitted) {
    // The key is a row's left edge rounded to an integer, the value the right margin of that
    // track. A left edge of 72.4 therefore finds the entry for 72.
    const std::map<std::int64_t, double> m = {{72, 540}};
    const std::optional<std::map<std::int64_t, double>> margins = m;
    const BBox later(72, 0, 292, 10);
    // 120 is six average characters, one more than the five of the word, and the 10 taken off the
    // margin is half a character. With a right edge of 409.9 the sum is 529.9, short of 530: the
    // word would have fitted, so the break is hard.
    EXPECT_EQ(view::_label(BBox(72.4, 0, 410, 10), later, U"Hello world", margins), "soft");
    EXPECT_EQ(view::_label(BBox(72.4, 0, 409.9, 10), later, U"Hello world", margins), "hard");
    EXPECT_EQ(view::_label(BBox(72.4, 0, 410, 10), later, U"Hello world", std::nullopt), "hard");
    EXPECT_EQ(view::_label(BBox(80, 0, 410, 10), later, U"Hello world", margins), "hard") << "no margin for 80";
    // Ties of the track key go to the even integer.
    EXPECT_EQ(view::_label(BBox(72.5, 0, 410, 10), later, U"Hello world", margins), "soft");
    EXPECT_EQ(view::_label(BBox(71.5, 0, 410, 10), later, U"Hello world", margins), "soft");
    // 73.5 rounds to 74, which has no margin, while 71.5 and 72.5 both meet at 72.
    EXPECT_EQ(view::_label(BBox(73.5, 0, 410, 10), later, U"Hello world", margins), "hard");
    // Leading HWS is skipped for the word and left out of the count, the width kept.
    EXPECT_EQ(view::_label(BBox(72, 0, 410, 10), later, U" \t\u00A0\u3000Hello world", margins), "soft");
    EXPECT_EQ(view::_label(BBox(72, 0, 409.9, 10), later, U"\u3000Hello world\u00A0", margins), "hard");
    // Without a word there is nothing that could have failed to fit, so the break is hard even one
    // point from the margin.
    EXPECT_EQ(view::_label(BBox(72, 0, 539, 10), later, U" \t\u3000", margins), "hard");
    EXPECT_EQ(view::_label(BBox(72, 0, 539, 10), later, U"", margins), "hard");
    // A wide-script row needs one average character: 20, so 510 reaches 530.
    EXPECT_EQ(view::_label(BBox(72, 0, 510, 10), later, U"\u4E00\u4E8C\u4E09\u56DB\u4E94\u516D\u4E03\u516B\u4E5D\u5341\u4E00", margins), "soft");
    // 509 and one average character make 529, below 530. A line can break between ideographs, so a
    // single character and not a whole word decides.
    EXPECT_EQ(view::_label(BBox(72, 0, 509, 10), later, U"\u4E00\u4E8C\u4E09\u56DB\u4E94\u516D\u4E03\u516B\u4E5D\u5341\u4E00", margins), "hard");
    // A later row of no width: soft exactly when the margin is reached.
    EXPECT_EQ(view::_label(BBox(72, 0, 540, 10), BBox(72, 0, 72, 10), U"word", margins), "soft");
    // The average character is 0 here, so neither the word nor the half-character allowance adds
    // anything, and 0.01 short of the margin is already hard.
    EXPECT_EQ(view::_label(BBox(72, 0, 539.99, 10), BBox(72, 0, 72, 10), U"word", margins), "hard");
}

TEST(StructureViewLabels, RowAddresses) {
    const auto built = tagged_document({TaggedPage{{{"ab", 0, 10, 1}, {" ", 10, 12, 1}, {"cd", 12, 20, 1}}}});
    const auto& line = *built.document->pages[0]->blocks[0]->lines[0];
    structure_rows::Unit unit{1, {line.spans[0], line.spans[1], line.spans[2]}, {{0, 1, 2}}};
    view::Where where;
    // `where` leads from a span id to its line id and its block, line and span index. The page is
    // not part of it and is passed separately, which is why the addresses below say 3 although the
    // fixture has just page 0.
    for (std::size_t s = 0; s < line.spans.size(); ++s)
        where[line.spans[s]->id] = {line.id, 0, 0, static_cast<std::int64_t>(s)};
    // The flag asks for the last character of the row, false for the first. An address reads page,
    // block, line, span and offset within the span: the "d" of "cd" is offset 1 of span 2.
    EXPECT_EQ(view::_address(3, where, unit, {0, 1, 2}, true), (Address{3, 0, 0, 2, 1}));
    EXPECT_EQ(view::_address(3, where, unit, {0, 1}, true), (Address{3, 0, 0, 1, 0})) << "a one-space span";
    EXPECT_EQ(view::_address(3, where, unit, {1, 2}, false), (Address{3, 0, 0, 1, 0}));
    // A final span with empty text: the nearest earlier span with text.
    const auto empty = std::make_shared<const PdfSpan>(PdfSpan("e", PdfSourceLocator(0, 1), U"", 6, 6, std::nullopt,
                                                               std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                               {}, "native_text"));
    unit.spans.push_back(empty);
    where["e"] = {line.id, 0, 0, 3};
    EXPECT_EQ(view::_address(3, where, unit, {2, 3}, true), (Address{3, 0, 0, 2, 1}));
    // A row made of nothing but empty text has no last character to fall back on, so this is an
    // error and not a made-up address.
    EXPECT_THROW(view::_address(3, where, unit, {3}, true), std::logic_error);
    EXPECT_THROW(view::_address(3, {}, unit, {0}, false), std::out_of_range);
}

// Page 0: "MARIA: Hello " / "world." (paragraph 1), an unowned white line,
// and "JOHN:" " " "Hi" " " (paragraph 2, the last space unowned). Page 1:
// "Short line " / "Next" (paragraph 3).
leafmill::testing::TaggedDocument scene() {
    // One margin serves both pages: track 72 gets 410 from the first row. "MARIA: Hello " ends
    // there, so its break is soft. "Short line " ends at 150; "Next" averages 12 points a
    // character, so five of them reach 210, far below 404, and that break is hard. The trailing
    // spaces give both joins their seam class.
    return tagged_document({TaggedPage{{{"MARIA: Hello ", 72, 410, 1}},
                                       {{"world.", 72, 200, 1}},
                                       {{" ", 72, 80, 0}},
                                       {{"JOHN:", 72, 130, 2}, {" ", 130, 135, 0}, {"Hi", 135, 160, 2}, {" ", 160, 165, 0}}},
                            TaggedPage{{{"Short line ", 72, 150, 3}}, {{"Next", 72, 120, 3}}}});
}

TEST(StructureViewBuild, UnitsRowsBoundariesAndMargins) {
    const auto built = scene();
    const auto view = view::build_view(*built.document, built.structure);
    ASSERT_FALSE(view.rejection);
    const auto& p0 = *built.document->pages[0]->blocks[0];
    const auto& p1 = *built.document->pages[1]->blocks[0];
    // The range in a slice counts within the line and not within the unit: "world." is 0..6 here
    // although it starts at 13 in the unit's text.
    auto slice = [](const PdfTextBlock& block, std::size_t l, std::size_t s) {
        const auto& line = *block.lines[l];
        const auto& span = *line.spans[s];
        return Slice{line.id, span.text_start, span.text_end, block.id, span.id};
    };
    ASSERT_EQ(view.units.size(), 3u);
    const ViewUnit maria{0, 0, 1, U"MARIA: Hello world.", {slice(p0, 0, 0), slice(p0, 1, 0)}, {}, {0, 13},
                         {BBox(72, 700, 410, 710), BBox(72, 680, 200, 690)},
                         {Boundary{13, "soft", "source_whitespace", {0, 0, 0, 0, 12}, {0, 0, 1, 0, 0}}}};
    EXPECT_EQ(view.units[0], maria);
    const ViewUnit john{1, 0, 2, U"JOHN: Hi", {slice(p0, 3, 0), slice(p0, 3, 1), slice(p0, 3, 2)},
                        {slice(p0, 3, 3)}, {0}, {BBox(72, 640, 160, 650)}, {}};
    EXPECT_EQ(view.units[1], john) << "the enclosed space is a span of the unit, the trailing one hidden";
    const ViewUnit shorter{2, 1, 3, U"Short line Next", {slice(p1, 0, 0), slice(p1, 1, 0)}, {}, {0, 11},
                           {BBox(72, 700, 150, 710), BBox(72, 680, 120, 690)},
                           {Boundary{11, "hard", "source_whitespace", {1, 0, 0, 0, 10}, {1, 0, 1, 0, 0}}}};
    EXPECT_EQ(view.units[2], shorter);
    // A line that is white throughout is listed by its id and does not become hidden text of a
    // neighbouring unit.
    EXPECT_EQ(view.whitespace_lines, (std::vector<std::string>{p0.lines[2]->id}));
    // The total over the units: one for each unit of two rows, none for the unit of a single row.
    EXPECT_EQ(view.unit_boundaries, 2);
    EXPECT_EQ(view.margins, (std::optional<std::map<std::int64_t, double>>(std::map<std::int64_t, double>{{72, 410}})));
}

TEST(StructureViewBuild, MarginIsTheLargestEdgeOrThe95thPercentile) {
    // Right edges run from 100 to 99 + n, and the margin is the edge at rank 0.95 n, rounded up.
    // For 19 rows that is rank 19, the largest edge, 118. For 20 it is rank 19 again, so 118 and
    // not 119; for 40 it is rank 38, 137. From 20 rows on, a single overlong row cannot push the
    // margin out.
    for (const auto& [n, margin] : std::vector<std::pair<int, double>>{{19, 118}, {20, 118}, {21, 119}, {40, 137}}) {
        TaggedPage page;
        for (int i = 0; i < n; ++i) page.push_back({{"w" + std::to_string(i) + " ", 72, 100.0 + i, 1}});
        const auto built = tagged_document({page});
        const auto v = view::build_view(*built.document, built.structure);
        ASSERT_FALSE(v.rejection) << n;
        EXPECT_EQ(v.margins->at(72), margin) << n;
        EXPECT_EQ(v.unit_boundaries, n - 1);
    }
    // Keys round half to even.
    const auto built = tagged_document({TaggedPage{{{"a ", 10.5, 20, 1}}, {{"b", 11.5, 30, 1}}}});
    const auto v = view::build_view(*built.document, built.structure);
    // 10.5 goes down to 10 and 11.5 up to 12. Rounding halves up would give 11 for the first.
    EXPECT_EQ(v.margins, (std::optional<std::map<std::int64_t, double>>(std::map<std::int64_t, double>{{10, 20}, {12, 30}})));
}

TEST(StructureViewBuild, Rejections) {
    struct Case {
        const char* name;
        std::vector<TaggedPage> pages;
        std::optional<std::string> rejection;
    };
    // Line feeds are looked for on the pages before seams are judged, so one on page 1 outranks
    // the bad join on page 0. Artifact runs and layout separators are exempt. A join of two
    // letters is rejected because its seam has no class, and nothing in the source tells whether a
    // space belongs there.
    const std::vector<Case> cases = {
        {"LF in an unowned white line", {TaggedPage{{{"Hi", 0, 10, 1}}, {{" \n", 0, 10, 0}}}}, "native_lf_in_layout"},
        {"LF in a white line an artifact paints", {TaggedPage{{{"Hi", 0, 10, 1}}, {{" \n", 0, 10, -1}}}}, std::nullopt},
        {"LF in a layout separator line", {TaggedPage{{{"Hi", 0, 10, 1}}, {{" \n", 0, 10, 0, "layout_separator"}}}},
         std::nullopt},
        {"LF in an unowned span beside an owned one", {TaggedPage{{{"Hi", 0, 10, 1}, {"\n", 10, 12, 0}}}},
         "native_lf_in_layout"},
        {"LF in a white unit", {TaggedPage{{{" \n", 0, 10, 1}}}}, "native_lf_in_layout"},
        {"white unit of spaces", {TaggedPage{{{"  ", 0, 10, 1}}, {{" ", 0, 10, 1}}}}, std::nullopt},
        {"letters on both sides of a join", {TaggedPage{{{"ab", 0, 10, 1}}, {{"cd", 0, 10, 1}}}}, "unsupported_seam"},
        {"LF wins over an unsupported seam on a later page",
         {TaggedPage{{{"ab", 0, 10, 1}}, {{"cd", 0, 10, 1}}}, TaggedPage{{{"x", 0, 10, 2}}, {{"\n", 0, 10, 0}}}},
         "native_lf_in_layout"},
    };
    for (const auto& c : cases) {
        const auto built = tagged_document(c.pages);
        const auto v = view::build_view(*built.document, built.structure);
        EXPECT_EQ(v.rejection, c.rejection) << c.name;
        if (v.rejection) {
            // A rejected view carries the reason and nothing else, so no half-built units reach a
            // caller.
            EXPECT_EQ(v, (StructureView{{}, {}, v.rejection})) << c.name;
        }
    }
    // The white unit keeps its row but no boundaries, and adds nothing to the tracks.
    const auto spaces = tagged_document({TaggedPage{{{"  ", 0, 10, 1}}, {{" ", 0, 10, 1}}}});
    const auto v = view::build_view(*spaces.document, spaces.structure);
    ASSERT_EQ(v.units.size(), 1u);
    EXPECT_EQ(v.units[0].row_starts, (std::vector<std::int64_t>{0})) << "no grouping span: one row";
    EXPECT_TRUE(v.units[0].boundaries.empty());
    // The optional holds a value even when no track was found, so an empty map here does not mean
    // that margins are missing.
    EXPECT_TRUE(v.margins->empty());
}

TEST(StructureViewBuild, PageCountsMustAgree) {
    // The second page is empty, so dropping its record or adding another changes the page count
    // and nothing else.
    auto built = tagged_document({TaggedPage{{{"Hi", 0, 10, 1}}}, TaggedPage{}});
    auto shorter = built.structure;
    shorter.pages.pop_back();
    EXPECT_THROW(view::build_view(*built.document, shorter), std::invalid_argument);
    auto longer = built.structure;
    longer.pages.push_back({});
    EXPECT_THROW(view::build_view(*built.document, longer), std::invalid_argument);
    // A line-feed rejection of a common page comes first.
    auto lf = tagged_document({TaggedPage{{{"Hi", 0, 10, 1}}, {{"\n", 0, 10, 0}}}, TaggedPage{}});
    lf.structure.pages.pop_back();
    // The line feed sits on page 0, which both sides have, so the result is a rejection and not
    // the exception thrown above.
    EXPECT_EQ(view::build_view(*lf.document, lf.structure).rejection, "native_lf_in_layout");
}

TEST(StructureViewBuild, UnownedWhiteSpansGoToTheNearestOwnerBeforeElseAfter) {
    // Line 0: unit 1, a space, unit 2, then unowned visible text; line 1: a space, then unit 2.
    const auto built = tagged_document(
        {TaggedPage{{{"ab", 0, 10, 1}, {" ", 10, 12, 0}, {"cd ", 12, 20, 2}, {"xyz", 20, 30, 0}},
                    {{" ", 0, 2, 0}, {"ef", 2, 10, 2}}}});
    const auto v = view::build_view(*built.document, built.structure);
    ASSERT_FALSE(v.rejection);
    ASSERT_EQ(v.units.size(), 2u);
    const auto& lines = built.document->pages[0]->blocks[0]->lines;
    auto id_of = [&](std::size_t l, std::size_t s) { return lines[l]->spans[s]->id; };
    // This space has a different unit on either side, so no unit encloses it. It is kept as hidden
    // and does not enter the text of unit 1.
    ASSERT_EQ(v.units[0].hidden.size(), 1u);
    EXPECT_EQ(v.units[0].hidden[0].span_id, id_of(0, 1)) << "between units 1 and 2: the one before";
    ASSERT_EQ(v.units[1].hidden.size(), 1u);
    EXPECT_EQ(v.units[1].hidden[0].span_id, id_of(1, 0)) << "no owner before it: the one after";
    // The space in "cd ef" is the one inside "cd " and also makes the join a whitespace seam.
    // Hidden spans add no characters.
    EXPECT_EQ(v.units[1].text, U"cd ef") << "the unowned visible text is in no unit";
}

TEST(StructureViewBuild, SpansWithoutBoxesAndUnitsOfNoPage) {
    // A page without owned runs gives no units, only its white lines.
    const auto plain = tagged_document({TaggedPage{{{"text", 0, 10, 0}}, {{" ", 0, 10, 0}}}});
    const auto v = view::build_view(*plain.document, plain.structure);
    // Unowned visible text is no reason for a rejection. It is left out of the units and of the
    // white lines alike.
    EXPECT_TRUE(v.units.empty());
    EXPECT_EQ(v.whitespace_lines.size(), 1u);
    EXPECT_EQ(v.unit_boundaries, 0);
    EXPECT_TRUE(v.margins && v.margins->empty());
}

// ---- anchored, unanchored and competing units ----

ViewUnit unit_of(std::int64_t position, std::int64_t page, std::u32string text, std::vector<Slice> slices,
                 std::vector<std::int64_t> starts, std::vector<BBox> boxes, std::vector<Boundary> boundaries = {}) {
    // The paragraph repeats the position and the hidden list stays empty, as these tests look at
    // neither.
    return ViewUnit{position, page, position, std::move(text), std::move(slices), {}, std::move(starts),
                    std::move(boxes), std::move(boundaries)};
}

// A slice covers its own line from 0. Its place in the unit follows from adding up the lengths
// before it, so the lengths should match the unit's text: 3 for "A: " and 9 for "continues".
Slice piece(std::string line, std::int64_t length) { return Slice{std::move(line), 0, length, "b", line + "s"}; }

// Units 0 and 1 on page 0, 2 and 3 on page 1; unit 1's last row reaches the margin.
StructureView pages_view(std::u32string third, double reach = 540) {
    // The boxes start at x 72, the one track with a margin, so `reach` alone decides whether unit
    // 1 wraps into unit 2.
    const std::map<std::int64_t, double> margins = {{72, 540}};
    return StructureView{{unit_of(0, 0, U"Stage note.", {piece("L0", 11)}, {0}, {BBox(72, 700, 300, 710)}),
                          unit_of(1, 0, U"B: hello there", {piece("L1", 14)}, {0}, {BBox(72, 100, reach, 110)}),
                          unit_of(2, 1, U"A: continues", {piece("L2", 3), piece("L3", 9)}, {0},
                                  {BBox(72, 700, 200, 710)}),
                          unit_of(3, 1, std::move(third), {piece("L4", 8)}, {0}, {BBox(72, 680, 200, 690)})},
                         {},
                         std::nullopt,
                         0,
                         margins};
}

TEST(StructureViewUnits, UnanchoredFirstUnitsOfAPage) {
    const auto view = pages_view(U"B: again");
    // "B" comes from unit 1. The "A" of unit 2 does not count, because that unit opens page 1 and
    // its label may be the middle of a speech running over from page 0.
    EXPECT_EQ(view::anchored_bases(view), (std::set<std::u32string>{U"B"}));
    EXPECT_TRUE(view::continues_previous_page(view, 2));
    // The second argument names header lines that are not certified. With none given, the wrap
    // from the page before is enough to leave unit 2 unanchored.
    EXPECT_EQ(view::unanchored_units(view, {}), (std::set<std::int64_t>{2}));
    EXPECT_TRUE(view::unanchored_units(pages_view(U"A: again"), {"L2"}).empty()) << "a later anchor counts";
    // Without the wrap only an uncertified header line makes it unanchored.
    const auto short_row = pages_view(U"B: again", 300);
    EXPECT_FALSE(view::continues_previous_page(short_row, 2));
    EXPECT_TRUE(view::unanchored_units(short_row, {"L3"}).empty()) << "L3 begins at the body";
    // L2 holds "A: ", the label itself, so doubt about that line is doubt about the header. L3
    // holds nothing but body.
    EXPECT_EQ(view::unanchored_units(short_row, {"L2"}), (std::set<std::int64_t>{2}));
    // No continuation at index 0, without margins, after a blank unit or across two pages.
    auto no_margins = view;
    no_margins.margins = std::nullopt;
    EXPECT_FALSE(view::continues_previous_page(view, 0));
    EXPECT_FALSE(view::continues_previous_page(no_margins, 2));
    auto blank_before = view;
    blank_before.units[1].text = U"  ";
    EXPECT_FALSE(view::continues_previous_page(blank_before, 2));
    auto far = view;
    // Both units move to page 2, so page 1 has no unit and unit 1 is no longer on the page
    // directly before.
    for (auto i : {2, 3}) far.units[static_cast<std::size_t>(i)].page_index = 2;
    EXPECT_FALSE(view::continues_previous_page(far, 2));
    auto same_page = view;
    same_page.units[2].page_index = 0;
    EXPECT_FALSE(view::continues_previous_page(same_page, 2));
    // A blank first unit of a page lets the second one anchor.
    auto blank_first = view;
    // The blank unit still takes the first place on page 1. Unit 3 is then the second one there,
    // and its label can anchor "A".
    blank_first.units[2].text = U" ";
    blank_first.units[3].text = U"A: again";
    EXPECT_EQ(view::anchored_bases(blank_first), (std::set<std::u32string>{U"B", U"A"}));
}

TEST(StructureViewUnits, FirstRowHeaders) {
    // The body starts at offset 3, exactly where the second row starts, which is the furthest it
    // may be. With the second row at 2, as in `late`, the header no longer fits into the first
    // row.
    const auto at_row = unit_of(0, 0, U"A: body", {piece("L0", 3), piece("L1", 4)}, {0, 3}, {BBox(), BBox()});
    EXPECT_EQ(view::first_row_header(at_row), (view::FirstRowHeader{U"A", {"L0"}}));
    const auto late = unit_of(0, 0, U"A: body", {piece("L0", 7)}, {0, 2}, {BBox(), BBox()});
    EXPECT_FALSE(view::first_row_header(late)) << "the body begins behind the first row";
    // A slice ending at the label's start is not a header line; one holding colon and body is.
    const auto spread = unit_of(0, 0, U"  A: body", {piece("L0", 2), piece("L1", 1), piece("L2", 4), piece("L3", 2)}, {0},
                                {BBox()});
    // The slices cover 0..2, 2..3, 3..7 and 7..9. The label starts at 2 and the body at 5, so L1
    // and L2 touch the header, while L0 ends before it and L3 starts behind it.
    EXPECT_EQ(view::first_row_header(spread), (view::FirstRowHeader{U"A", {"L1", "L2"}}));
    // In turn: no colon, no label, no body, a label of digits, and a body that begins with
    // slashes.
    for (const auto* text : {U"No colon", U": body", U"A:", U"12: body", U"A: //x"})
        EXPECT_FALSE(view::first_row_header(unit_of(0, 0, text, {}, {0}, {BBox()})));
    EXPECT_TRUE(view::grouping(U"a"));
    EXPECT_FALSE(view::grouping(U" \u0301"));
}

TEST(StructureViewUnits, CompetingAfterAHardBreakOnly) {
    using namespace leafmill::v11;
    // `bare` sets neither cues nor stage directions, so with it a speaker header such as "MARY:"
    // is what competes.
    const ImportProfile bare{"pdf", Inline{"none"}};
    ImportProfile cues = bare;
    cues.cue = {Prefix{{"CUE"}, "COLON"}};
    ImportProfile styled = bare;
    styled.stage_direction = {StyleRule{"italic"}};
    // `at` serves both as the start of the second row and as the offset of the boundary, since the
    // two have to agree. "said so. " has nine characters, so 9 puts "MARY:" at the start of its
    // row.
    auto two_rows = [](std::u32string text, std::int64_t at, std::string kind) {
        return unit_of(0, 0, std::move(text), {}, {0, at}, {BBox(), BBox()},
                       {leafmill::pdf::Boundary{at, std::move(kind), "source_whitespace", {}, {}}});
    };
    auto of = [](std::vector<ViewUnit> units) { return StructureView{std::move(units), {}, std::nullopt, 0, {}}; };
    // A hard break may open a new speech, so a header behind it competes with the unit's own.
    // Behind a soft break the row is wrapped running text, and the same words are left alone.
    EXPECT_EQ(view::competing_units(of({two_rows(U"said so. MARY: Yes", 9, "hard")}), bare), (std::set<std::int64_t>{0}));
    EXPECT_TRUE(view::competing_units(of({two_rows(U"said so. MARY: Yes", 9, "soft")}), bare).empty());
    EXPECT_TRUE(view::competing_units(of({two_rows(U"JOHN: said so. more", 14, "hard")}), bare).empty())
        << "the first row is never examined";
    // The cue prefix with its colon stands at the start of the row, so a cue competes in the same
    // way as a speaker header.
    EXPECT_EQ(view::competing_units(of({two_rows(U"said so. CUE: go", 9, "hard")}), cues), (std::set<std::int64_t>{0}));
    // The style rule asks for italics and not for any characters, so the text of the row gives
    // nothing that competes.
    EXPECT_TRUE(view::competing_units(of({two_rows(U"said so. CUE go", 9, "hard")}), styled).empty());
    // A rejected view has no units to examine and gives an empty set, not an error.
    EXPECT_TRUE(view::competing_units(StructureView{{}, {}, "unsupported_seam"}, bare).empty());
    // A broken unit (boundaries and rows out of step) is an error.
    auto broken = two_rows(U"said so. MARY: Yes", 9, "hard");
    // Two rows need one boundary between them. Without it nothing tells whether the second row
    // follows a hard or a soft break.
    broken.boundaries.clear();
    EXPECT_THROW(view::competing_units(of({broken}), bare), std::logic_error);
    // The union with the unanchored units holds each position once.
    auto both = pages_view(U"B: again");
    // Unit 2 now falls under both rules. "A" is unanchored, as unit 1 reaches the margin and no
    // later unit is headed "A". "A: x. " has six characters, so "B:" opens the second row at 6,
    // behind a hard break, and competes.
    both.units[2].text = U"A: x. B: y";
    both.units[2].row_starts = {0, 6};
    both.units[2].row_boxes = {BBox(72, 700, 200, 710), BBox(72, 680, 200, 690)};
    both.units[2].boundaries = {leafmill::pdf::Boundary{6, "hard", "source_whitespace", {}, {}}};
    both.units[2].slices = {piece("L2", 3), piece("L3", 7)};
    EXPECT_EQ(view::competing_units(both, bare), (std::set<std::int64_t>{2}));
    EXPECT_EQ(view::unresolved_units(both, bare), (std::set<std::int64_t>{2}));
}

}  // namespace
