/*
 * Exercises a ledger that accounts for source text position by position, from its records and JSON
 * forms up to the full projection. View positions are first mapped to source ranges; units on
 * incompletely covered pdf lines are withdrawn; the resulting entries are sorted and joined, and
 * validation then looks for gaps, overlaps and mismatched blocks. The inventory kind steers much
 * of this: pdf lines can be withdrawn and their entries may not cross spans, while docx text has
 * to be covered completely by the views. Offsets are half-open and count code points throughout.
 */
#include "app/leafmill/v11/ledger.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace leafmill::v11 {
namespace {

using Ranges = std::vector<SourceRange>;
using Entries = std::vector<LedgerEntry>;
using Opt = std::optional<std::string>;

// The whole text is one span, so no inner span boundary can affect joining or splitting.
SourceText para(std::string id, std::u32string text) { return SourceText(std::move(id), {SourceSpan(std::move(text))}); }

// Makes one span per string, which lets a test place span boundaries exactly. The spans get the
// default provenance, so tests that need a layout separator build the SourceText themselves. An
// empty list gives a line of length zero.
SourceText line(std::string id, std::vector<std::u32string> spans) {
    std::vector<SourceSpan> out;
    for (auto& s : spans) out.emplace_back(std::move(s));
    return SourceText(std::move(id), std::move(out));
}

// The kind is what separates these two builders, yet it changes results: an entry over two spans
// is accepted for docx and reported as crosses_span for pdf.
SourceInventory pdf(std::vector<SourceText> sources) { return SourceInventory("pdf", std::move(sources)); }
SourceInventory docx(std::vector<SourceText> sources) { return SourceInventory("docx", std::move(sources)); }

// Turns an expected refusal into a string that can be compared. If nothing is thrown the fixed
// text comes back and the comparison fails, so a lost check cannot pass unnoticed. Exceptions of a
// type not caught here escape and fail the test.
template <class F>
std::string message_of(F&& f) {
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(no error)";
}

// Returns the key that was looked up in vain, not the message, so a test can tell which source the
// code reached first.
template <class F>
std::string missing_key_of(F&& f) {
    try {
        f();
    } catch (const KeyError& e) {
        return e.key();
    }
    return "(no error)";
}

// ---- records ---------------------------------------------------------------------

TEST(LedgerRecordsTest, WholeTextAndSpanRangesCountCodePoints) {
    SourceText abc = line("l", {U"ab", U"", U"c"});
    EXPECT_EQ(abc.text(), U"abc");
    auto ranges = abc.span_ranges();
    ASSERT_EQ(ranges.size(), 3u);
    // The bounds are copied into pairs so that they can be compared apart from the span pointer.
    // The empty middle span still gets a range, 2 to 2, and "c" starts at the same position.
    std::vector<std::pair<std::int64_t, std::int64_t>> bounds;
    for (const auto& r : ranges) bounds.emplace_back(r.start, r.end);
    EXPECT_EQ(bounds, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 2}, {2, 2}, {2, 3}}));
    // The range points into the spans of abc itself, not at a copy, so it is usable only while abc
    // lives and its span vector is not reallocated.
    EXPECT_EQ(ranges[1].span, &abc.spans[1]);

    SourceText empty("e", {});
    EXPECT_EQ(empty.text(), U"");
    EXPECT_TRUE(empty.span_ranges().empty());

    // é, a CJK ideograph and an emoji each advance by one; e plus a combining accent by two.
    SourceText wide = line("w", {U"\u00e9", U"\u4e2d", U"\U0001F600", U"e\u0301"});
    auto w = wide.span_ranges();
    EXPECT_EQ(w[3].start, 3);
    EXPECT_EQ(w[3].end, 5);
    // The spans add up to 1 + 1 + 1 + 2 = 5 code points, while the same text takes 12 bytes in
    // UTF-8; byte offsets must not be mixed with these.
    EXPECT_EQ(wide.length(), 5);

    // A separator span takes up a position like native text: "ab" is 0 to 2, the line feed 2 to 3,
    // so "cd" starts at 3.
    SourceText sep("s", {SourceSpan(U"ab"), SourceSpan(U"\n", "layout_separator"), SourceSpan(U"cd")});
    EXPECT_EQ(sep.text(), U"ab\ncd");
    EXPECT_EQ(sep.span_ranges()[2].start, 3);
}

TEST(LedgerRecordsTest, DefaultsEqualityAndHashing) {
    EXPECT_EQ(SourceSpan(U"x").provenance, "native_text");
    ViewPart part("header", 0, 7);
    EXPECT_EQ(part.block, std::nullopt);
    EXPECT_EQ(part.type, "text");
    EXPECT_EQ(part.occurrence, std::nullopt);
    // The short form leaves the block unset and the type at "text"; its third argument is the
    // occurrence, not a block.
    EXPECT_EQ(ViewPart::header(0, 7, "o1"), ViewPart("header", 0, 7, std::nullopt, "text", "o1"));
    UnitView unit("u", {SourceRange("p", 0, 1)});
    EXPECT_TRUE(unit.hidden.empty());
    EXPECT_TRUE(unit.parts.empty());
    Projection projection({}, {});
    EXPECT_TRUE(projection.uncertified_lines.empty());
    EXPECT_TRUE(projection.withdrawn_units.empty());

    EXPECT_EQ(SourceRange("a", 1, 2), SourceRange("a", 1, 2));
    // Equal values must hash alike, or unordered containers would keep both copies.
    EXPECT_EQ(hash_value(SourceRange("a", 1, 2)), hash_value(SourceRange("a", 1, 2)));
    EXPECT_NE(Violation("out_of_range", 0), Violation("out_of_range", 1));
    // The first two values are equal and collapse to one; the third differs only in its end, which
    // shows that the end takes part in equality.
    std::unordered_set<Violation> set{Violation("overlap", std::nullopt, std::nullopt, "a", 2, 3),
                                      Violation("overlap", std::nullopt, std::nullopt, "a", 2, 3),
                                      Violation("overlap", std::nullopt, std::nullopt, "a", 2, 4)};
    EXPECT_EQ(set.size(), 2u);
    // Unset and empty texts are different values.
    EXPECT_NE(LedgerEntry("a", 0, 1, "header"), LedgerEntry("a", 0, 1, "header", std::nullopt, ""));
}

TEST(LedgerRecordsTest, JsonFormsWriteOnlySetOptionalKeys) {
    struct Case {
        const char* name;
        Json form;
        const char* expected;
    };
    // Optional keys depend on being set, not on being non-zero or non-empty: entry 0 and
    // occurrence "" are both written. The uncertified and withdrawn lists appear when to_dict gets
    // true, even if empty, and are dropped otherwise, even if filled. With a repeated block id the
    // last block supplies the value while the key keeps its first place, so "b" stays ahead of
    // "c".
    const Case cases[] = {
        {"range", SourceRange("p1", 0, 4).to_dict(), R"({"source":"p1","start":0,"end":4})"},
        {"layout entry", LedgerEntry("p1", 7, 8, "layout").to_dict(),
         R"({"source":"p1","start":7,"end":8,"disposition":"layout"})"},
        {"payload entry", LedgerEntry("p1", 8, 14, "payload", "b1").to_dict(),
         R"({"source":"p1","start":8,"end":14,"disposition":"payload","block":"b1"})"},
        {"header entry", LedgerEntry("p1", 0, 7, "header", std::nullopt, "").to_dict(),
         R"({"source":"p1","start":0,"end":7,"disposition":"header","occurrence":""})"},
        {"both", LedgerEntry("p1", 0, 7, "header", "b", "o").to_dict(),
         R"({"source":"p1","start":0,"end":7,"disposition":"header","block":"b","occurrence":"o"})"},
        {"block", RecognizedBlock("b1", "text", U"h\u00e9", {SourceRange("p", 2, 4), SourceRange("p", 2, 4)}).to_dict(),
         R"({"type":"text","text":"hé","sources":[{"source":"p","start":2,"end":4},{"source":"p","start":2,"end":4}]})"},
        {"block with empty occurrence", RecognizedBlock("b1", "dialogue", U"", {}, "").to_dict(),
         R"({"type":"dialogue","text":"","sources":[],"occurrence":""})"},
        {"overlap", Violation("overlap", std::nullopt, std::nullopt, "a", 2, 3).to_dict(),
         R"({"code":"overlap","source":"a","start":2,"end":3})"},
        {"entry zero", Violation("out_of_range", 0).to_dict(), R"({"code":"out_of_range","entry":0})"},
        {"empty projection", Projection({}, {}, {"x"}, {"y"}).to_dict(), R"({"blocks":{},"ledger":[]})"},
        {"empty pdf projection", Projection({}, {}).to_dict(true),
         R"({"blocks":{},"ledger":[],"uncertifiedLines":[],"withdrawnUnits":[]})"},
        {"repeated block id",
         Projection({RecognizedBlock("b", "text", U"x", {}), RecognizedBlock("c", "text", U"y", {}),
                     RecognizedBlock("b", "dialogue", U"z", {})},
                    {LedgerEntry("p", 0, 1, "layout")}, {"l1"}, {"u1"})
             .to_dict(true),
         R"({"blocks":{"b":{"type":"dialogue","text":"z","sources":[]},"c":{"type":"text","text":"y","sources":[]}},)"
         R"("ledger":[{"source":"p","start":0,"end":1,"disposition":"layout"}],"uncertifiedLines":["l1"],)"
         R"("withdrawnUnits":["u1"]})"},
    };
    // The dumped text is compared, so key order counts as well as content, and non-ASCII letters
    // are expected unescaped.
    for (const auto& c : cases) EXPECT_EQ(c.form.dump(), c.expected) << c.name;
}

TEST(LedgerRecordsTest, IncrementTableSaturatesAtTwo) {
    // The table is indexed by the present coverage of a position and gives the next: 0 becomes 1,
    // 1 becomes 2, and 2 stays 2. Without that ceiling, enough covers of one position would wrap a
    // byte back to 0 and make it look uncovered.
    EXPECT_EQ(INCREMENT_COVERAGE[0], 1);
    EXPECT_EQ(INCREMENT_COVERAGE[1], 2);
    EXPECT_EQ(INCREMENT_COVERAGE[2], 2);
    EXPECT_EQ(INCREMENT_COVERAGE[255], 2);
}

// ---- inventory operations ------------------------------------------------------

TEST(LedgerInventoryTest, MapViewJoinsOnlyInsideOneSpan) {
    struct Case {
        const char* name;
        std::vector<SourceText> sources;
        Ranges slices;
        std::int64_t start, end;
        Ranges expected;
    };
    // View positions run through the slices as if they were laid end to end. In "two lines" the
    // first slice is 3 long, so view 1 to 5 takes A from 5 + 1 = 6 to 8, then the first 2
    // positions of B. Pieces join when one starts where the last ended inside the same span;
    // slices given backwards stay apart, and empty slices or spans leave no range of their own.
    const Case cases[] = {
        {"one span", {line("L", {U"abcdefghi"})}, {{"L", 0, 4}, {"L", 4, 9}}, 2, 7, {{"L", 2, 7}}},
        {"two spans", {line("L", {U"abcd", U"efghi"})}, {{"L", 0, 4}, {"L", 4, 9}}, 2, 7, {{"L", 2, 4}, {"L", 4, 7}}},
        {"two lines", {line("A", {U"abcdefgh"}), line("B", {U"xyz"})}, {{"A", 5, 8}, {"B", 0, 3}}, 1, 5,
         {{"A", 6, 8}, {"B", 0, 2}}},
        {"backwards slices", {line("L", {U"abcdef"})}, {{"L", 4, 6}, {"L", 2, 4}}, 0, 4, {{"L", 4, 6}, {"L", 2, 4}}},
        {"empty slice between", {line("L", {U"abcdef"})}, {{"L", 0, 2}, {"L", 5, 5}, {"L", 2, 4}}, 0, 4,
         {{"L", 0, 4}}},
        {"empty span lengthened", {line("L", {U"ab", U"", U"c"})}, {{"L", 0, 3}}, 0, 3, {{"L", 0, 2}, {"L", 2, 3}}},
        {"ends at view size", {line("L", {U"abc"})}, {{"L", 0, 3}}, 1, 3, {{"L", 1, 3}}},
    };
    for (const auto& c : cases) {
        SourceInventory inventory = pdf(c.sources);
        auto sources = _source_map(inventory);
        EXPECT_EQ(_map_view(sources, UnitView("u", c.slices), c.start, c.end), c.expected) << c.name;
    }
}

TEST(LedgerInventoryTest, MapViewRefusesBadRangesAndUnknownSources) {
    SourceInventory inventory = pdf({line("L", {U"abcdef"})});
    auto sources = _source_map(inventory);
    UnitView unit("u", {{"L", 0, 3}});
    // Covers an empty range, a negative start, an end past the view and a reversed pair. The range
    // 0 to 4 would fit the source, which has 6 positions, but the view shows only 3 of them.
    for (auto [s, e] : std::vector<std::pair<int, int>>{{1, 1}, {-1, 2}, {0, 4}, {2, 1}})
        EXPECT_EQ(message_of([&] { _map_view(sources, unit, s, e); }), "view part is empty or out of bounds");
    // A view without slices has length zero, so even 0 to 1 lies outside it.
    EXPECT_EQ(message_of([&] { _map_view(sources, UnitView("u", {}), 0, 1); }), "view part is empty or out of bounds");
    // Only a slice that the range overlaps is looked up.
    UnitView two("u", {{"L", 0, 2}, {"X", 0, 2}});
    // View 0 to 2 is filled by the first slice, so the unknown source X goes unnoticed; 1 to 3
    // reaches one position into X and the lookup fails.
    EXPECT_EQ(_map_view(sources, two, 0, 2), (Ranges{{"L", 0, 2}}));
    EXPECT_EQ(missing_key_of([&] { _map_view(sources, two, 1, 3); }), "X");
    // The requested range fits the view of length 4, but the slice ends at 8 in a source of 6. The
    // fault therefore surfaces in the source check, with that check's message.
    EXPECT_EQ(message_of([&] { _map_view(sources, UnitView("u", {{"L", 4, 8}}), 0, 4); }),
              "source range is empty or out of bounds");
}

TEST(LedgerInventoryTest, SplitSpanIndexValidRangeAndSourceMap) {
    SourceText abc = line("L", {U"ab", U"", U"c"});
    // Unlike _map_view, splitting keeps an empty span that lies inside the range, as 2 to 2. A
    // caller that turns these pieces into entries can thus produce an empty one.
    EXPECT_EQ(_split(abc, 0, 3), (Ranges{{"L", 0, 2}, {"L", 2, 2}, {"L", 2, 3}}));
    EXPECT_EQ(_split(abc, 0, 2), (Ranges{{"L", 0, 2}}));  // an empty span at the end produces nothing
    EXPECT_EQ(_span_index(abc, 0), 0u);
    EXPECT_EQ(_span_index(abc, 1), 0u);
    // The empty span and "c" both start at 2; the answer is the span that holds the character,
    // index 2, not the empty one at index 1.
    EXPECT_EQ(_span_index(abc, 2), 2u);
    // Position 3 is the end of the text, valid as a range end but not as the position of a
    // character.
    EXPECT_THROW(_span_index(abc, 3), std::out_of_range);
    EXPECT_EQ(message_of([&] { _split(abc, 2, 2); }), "source range is empty or out of bounds");

    // A null pointer stands for a source that was not found and simply makes the range invalid.
    // The other rows cover empty, negative and overlong ranges.
    EXPECT_FALSE(_valid_range(nullptr, 0, 1));
    EXPECT_FALSE(_valid_range(&abc, 1, 1));
    EXPECT_FALSE(_valid_range(&abc, -1, 1));
    EXPECT_FALSE(_valid_range(&abc, 0, 4));
    EXPECT_TRUE(_valid_range(&abc, 0, 3));

    EXPECT_TRUE(_source_map(docx({})).empty());
    // The repeated "b" entries are neither adjacent nor equal in text, so the check has to compare
    // identities across the whole inventory.
    EXPECT_EQ(message_of([] { _source_map(docx({para("a", U"x"), para("b", U"x"), para("c", U"x"), para("b", U"y")})); }),
              "source inventory has duplicate identities");
}

// ---- withdrawal and canonical order ---------------------------------------------

TEST(LedgerWithdrawalTest, WordInventoriesPassUncheckedAndUnchanged) {
    // The data would break several pdf rules at once: a duplicate id, an uncovered paragraph, and
    // below it a reversed range in an unknown source. For docx it all comes back as given, in the
    // same unit order, and the faults are left to later steps.
    SourceInventory inventory = docx({para("p", U"abc"), para("p", U"def"), para("q", U"uncovered")});
    std::vector<UnitView> units{UnitView("u2", {{"nowhere", 5, 1}}), UnitView("u1", {{"p", 0, 3}})};
    EXPECT_EQ(withdraw_uncertified(inventory, units), Withdrawal(units, {}, {}));
}

// A line is uncertified when the ranges and hidden ranges of the remaining units do not cover all
// its positions. Units touching such a line are withdrawn, which may uncover further lines, so
// passes repeat until nothing changes.
TEST(LedgerWithdrawalTest, PdfWithdrawalCases) {
    struct Case {
        const char* name;
        std::vector<SourceText> lines;
        std::vector<UnitView> units;
        std::vector<std::string> kept, uncertified, withdrawn;
    };
    // In "cascade" U1 covers 3 of the 4 positions of A and leaves; B then lacks its first
    // position, so U2 leaves too, and C is left bare. In "shared id leaves together" the failure
    // of A takes out both units named u, although the second touches just B; B survives because v
    // covers it alone. The withdrawn list names a unit per entry, hence "u" twice.
    const Case cases[] = {
        {"full and overlapping cover",
         {line("A", {U"abcd"}), line("B", {U"xy"})},
         {UnitView("u1", {{"A", 0, 3}}, {{"A", 3, 4}}), UnitView("u2", {{"A", 1, 4}, {"B", 0, 2}})},
         {"u1", "u2"},
         {},
         {}},
        {"untouched line", {line("A", {U"ab"}), line("B", {U"cd"})}, {UnitView("u1", {{"A", 0, 2}})}, {"u1"}, {"B"}, {}},
        {"cascade",
         {line("A", {U"abcd"}), line("B", {U"xyz"}), line("C", {U"mn"})},
         {UnitView("U1", {{"A", 0, 3}, {"B", 0, 1}}), UnitView("U2", {{"B", 1, 3}, {"C", 0, 2}})},
         {},
         {"A", "B", "C"},
         {"U1", "U2"}},
        {"touch through a hidden range",
         {line("A", {U"ab"}), line("B", {U"cd"})},
         {UnitView("u1", {{"A", 0, 2}}, {{"B", 0, 1}}), UnitView("u2", {{"A", 0, 2}})},
         {"u2"},
         {"B"},
         {"u1"}},
        // The second unit leaves in pass 1, the first in pass 2: the given order decides.
        {"given order",
         {line("A", {U"ab"}), line("B", {U"cd"}), line("C", {U"ef"})},
         {UnitView("first", {{"A", 0, 2}, {"B", 0, 1}}), UnitView("second", {{"C", 0, 1}, {"B", 1, 2}})},
         {},
         {"A", "B", "C"},
         {"first", "second"}},
        {"empty line never uncertified", {line("E", {}), line("A", {U"a"})}, {UnitView("u", {{"A", 0, 1}})}, {"u"}, {}, {}},
        {"shared id leaves together",
         {line("A", {U"ab"}), line("B", {U"cd"})},
         {UnitView("u", {{"A", 0, 1}}), UnitView("v", {{"B", 0, 2}}), UnitView("u", {{"B", 0, 2}})},
         {"v"},
         {"A"},
         {"u", "u"}},
    };
    for (const auto& c : cases) {
        Withdrawal w = withdraw_uncertified(pdf(c.lines), c.units);
        // Only the ids are compared, which also checks that the surviving units keep their given
        // order.
        std::vector<std::string> kept;
        for (const auto& u : w.units) kept.push_back(u.id);
        EXPECT_EQ(kept, c.kept) << c.name;
        EXPECT_EQ(w.uncertified_lines, c.uncertified) << c.name;
        EXPECT_EQ(w.withdrawn_units, c.withdrawn) << c.name;
    }
}

TEST(LedgerWithdrawalTest, PdfRangesAreCheckedInTheFirstPass) {
    SourceInventory inventory = pdf({line("A", {U"abc"})});
    // The bad range sits in the hidden list of a second unit, behind a valid one, so both lists of
    // later units must be checked too. An unknown source gives this same message here, not a
    // KeyError as in _map_view.
    for (const auto& bad : {SourceRange("A", 1, 1), SourceRange("Z", 0, 1), SourceRange("A", 0, 4)})
        EXPECT_EQ(message_of([&] {
                      withdraw_uncertified(inventory, {UnitView("u", {{"A", 0, 3}}), UnitView("v", {}, {bad})});
                  }),
                  "unit source range is invalid");
    // Duplicate lines are refused even when there are no units to check.
    EXPECT_EQ(message_of([] { withdraw_uncertified(pdf({line("A", {U"a"}), line("A", {U"b"})}), {}); }),
              "source inventory has duplicate identities");
}

TEST(LedgerCanonicalTest, OrdersByInventoryPositionAndJoinsInsideSpans) {
    struct Case {
        const char* name;
        SourceInventory inventory;
        Entries entries;
        Entries expected;
    };
    // Entries sort by inventory position, then start, then end, and equal ranges keep their given
    // order: the last case expects layout, header, layout at 3 to 4. Neighbours join when one
    // starts where the other ends and the disposition, block and occurrence agree. In the pdf case
    // 1 to 3 and 3 to 5 become 1 to 5, but 5 to 7 stays apart because a span starts at 5. Overlaps
    // are not merged, as that would hide the double cover validation reports.
    const Case cases[] = {
        {"none", docx({para("p", U"abc")}), {}, {}},
        {"inventory order, not id order",
         docx({para("z", U"abcd"), para("a", U"abcd")}),
         {{"a", 2, 4, "layout"}, {"a", 0, 2, "header"}, {"z", 1, 4, "payload", "b"}, {"z", 0, 1, "header"}},
         {{"z", 0, 1, "header"}, {"z", 1, 4, "payload", "b"}, {"a", 0, 2, "header"}, {"a", 2, 4, "layout"}}},
        {"three joined",
         docx({para("p", U"abcdef")}),
         {{"p", 2, 4, "payload", "b"}, {"p", 0, 2, "payload", "b"}, {"p", 4, 6, "payload", "b"}},
         {{"p", 0, 6, "payload", "b"}}},
        {"occurrence or block differs",
         docx({para("p", U"abcdef")}),
         {{"p", 0, 2, "header", std::nullopt, "o1"}, {"p", 2, 4, "header", std::nullopt, "o2"},
          {"p", 4, 5, "payload", "b"}, {"p", 5, 6, "payload", "c"}},
         {{"p", 0, 2, "header", std::nullopt, "o1"}, {"p", 2, 4, "header", std::nullopt, "o2"},
          {"p", 4, 5, "payload", "b"}, {"p", 5, 6, "payload", "c"}}},
        {"never across a span start",
         pdf({line("L", {U"abcde", U"fghi"})}),
         {{"L", 5, 7, "layout"}, {"L", 3, 5, "layout"}, {"L", 1, 3, "layout"}},
         {{"L", 1, 5, "layout"}, {"L", 5, 7, "layout"}}},
        {"gap, overlap and duplicates kept",
         docx({para("p", U"abcdef")}),
         {{"p", 0, 2, "layout"}, {"p", 3, 4, "layout"}, {"p", 3, 5, "layout"}, {"p", 3, 4, "header"},
          {"p", 3, 4, "layout"}},
         {{"p", 0, 2, "layout"}, {"p", 3, 4, "layout"}, {"p", 3, 4, "header"}, {"p", 3, 4, "layout"},
          {"p", 3, 5, "layout"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(canonical_ledger(c.inventory, c.entries), c.expected) << c.name;
}

TEST(LedgerCanonicalTest, RefusesUnboundedEntriesAndUnknownSources) {
    SourceInventory inventory = docx({para("p", U"abcdef")});
    // One entry is empty and the other ends at 7 in a text of 6. A valid entry stands before them,
    // so one bad entry is enough to refuse the whole list.
    for (const auto& bad : {LedgerEntry("p", 4, 4, "layout"), LedgerEntry("p", 4, 7, "layout")})
        EXPECT_EQ(message_of([&] { canonical_ledger(inventory, {LedgerEntry("p", 0, 4, "layout"), bad}); }),
                  "canonicalization requires bounded nonempty entries");
    // The ordering meets the unknown source before any entry is checked.
    EXPECT_EQ(missing_key_of([&] {
                  canonical_ledger(inventory, {LedgerEntry("p", 4, 4, "layout"), LedgerEntry("x", 0, 1, "layout")});
              }),
              "x");
}

// ---- validation ------------------------------------------------------------------

using Violations = std::vector<Violation>;
// For violations tied to one ledger entry; the number is the index in the ledger as it was passed
// in.
Violation at(const char* code, std::int64_t entry) { return Violation(code, entry); }
// For violations tied to a stretch of source text. The two unset values are the entry and the
// block, which a run of positions does not have.
Violation run(const char* code, const char* source, std::int64_t s, std::int64_t e) {
    return Violation(code, std::nullopt, std::nullopt, source, s, e);
}
Violation mismatch(const char* block) { return Violation("block_mismatch", std::nullopt, block); }

// Violations come sorted by the text of their code, not by the order of the checks: block_mismatch
// precedes overlap, which precedes unconsumed_header. Within one code, entries follow their ledger
// index.
TEST(LedgerValidationTest, FindsEveryBreachInItsFixedOrder) {
    using Blocks = std::vector<RecognizedBlock>;
    // Shared by many rows: five non-blank characters in one span, so a layout entry on them is
    // reported as layout_text and a gap as uncovered.
    SourceInventory abcde = docx({para("p", U"abcde")});
    // The second span starts at 2, so the entry 1 to 3 crosses it and is reported for pdf.
    SourceInventory two_spans = pdf({line("L", {U"ab", U"cd"})});
    struct Case {
        const char* name;
        SourceInventory inventory;
        Blocks blocks;
        Entries ledger;
        Violations expected;
    };
    // An out-of-range entry feeds neither coverage nor its block, but its block id is still
    // checked, so entry 4 of that case is reported twice. A header needs a dialogue block with the
    // same occurrence; a stage direction with "o1" does not use it up. A block's text follows its
    // own range order, so "cdeab" fits 2 to 5 then 0 to 2. Ranges that repeat positions mismatch
    // even when the text does, as with "abc" plus "bcde".
    const Case cases[] = {
        {"nothing at all", docx({para("p", U"abc"), para("e", U"")}), {}, {}, {run("uncovered", "p", 0, 3)}},
        {"empty inventory",
         docx({}),
         {RecognizedBlock("b", "text", U"", {{"p", 0, 1}}), RecognizedBlock("c", "text", U"", {})},
         {{"p", 0, 1, "layout"}},
         {mismatch("b"), at("out_of_range", 0)}},
        {"out of range entries",
         docx({para("p", U"     ")}),
         {},
         {{"p", 0, 5, "layout"}, {"p", 2, 2, "layout"}, {"p", -1, 1, "layout"}, {"p", 4, 6, "layout"},
          {"x", 0, 1, "payload", "nope"}},
         {at("out_of_range", 1), at("out_of_range", 2), at("out_of_range", 3), at("out_of_range", 4),
          at("unknown_block", 4)}},
        {"out of range payload feeds no block",
         abcde,
         {RecognizedBlock("b", "text", U"abcde", {{"p", 0, 5}})},
         {{"p", 0, 5, "payload", "b"}, {"p", 5, 7, "payload", "b"}},
         {at("out_of_range", 1)}},
        {"payload without block",
         abcde,
         {},
         {{"p", 0, 5, "payload"}},
         {at("unknown_block", 0)}},
        {"header consumed only by dialogue",
         abcde,
         {RecognizedBlock("s", "stage_direction", U"cde", {{"p", 2, 5}}, "o1"),
          RecognizedBlock("d", "dialogue", U"b", {{"p", 1, 2}}, "o2")},
         {{"p", 0, 1, "header", std::nullopt, "o1"}, {"p", 1, 2, "payload", "d"}, {"p", 2, 5, "payload", "s"}},
         {at("unconsumed_header", 0)}},
        {"touching entries", abcde, {}, {{"p", 0, 3, "header", std::nullopt, std::nullopt}, {"p", 3, 5, "layout"}},
         {at("layout_text", 1), at("unconsumed_header", 0)}},
        {"overlap counted once",
         docx({para("p", U"     ")}),
         {},
         {{"p", 0, 3, "layout"}, {"p", 2, 5, "layout"}, {"p", 2, 3, "layout"}},
         {run("overlap", "p", 2, 3)}},
        {"block ranges in another order",
         abcde,
         {RecognizedBlock("b", "text", U"cdeab", {{"p", 2, 5}, {"p", 0, 2}})},
         {{"p", 0, 2, "payload", "b"}, {"p", 2, 5, "payload", "b"}},
         {}},
        {"block ranges merge",
         abcde,
         {RecognizedBlock("b", "text", U"abcde", {{"p", 0, 3}, {"p", 3, 5}}),
          RecognizedBlock("c", "text", U"", {})},
         {{"p", 0, 2, "payload", "b"}, {"p", 2, 5, "payload", "b"}},
         {}},
        {"text differs", abcde, {RecognizedBlock("b", "text", U"abcdX", {{"p", 0, 5}})}, {{"p", 0, 5, "payload", "b"}},
         {mismatch("b")}},
        {"own ranges overlap",
         abcde,
         {RecognizedBlock("b", "text", U"abcbcde", {{"p", 0, 3}, {"p", 1, 5}})},
         {{"p", 0, 5, "payload", "b"}},
         {mismatch("b")}},
        {"same id twice",
         abcde,
         {RecognizedBlock("b", "text", U"x", {{"p", 0, 5}}), RecognizedBlock("b", "text", U"y", {{"p", 0, 5}})},
         {{"p", 0, 5, "payload", "b"}},
         {mismatch("b")}},
        {"pdf entry crossing a span", two_spans, {}, {{"L", 1, 3, "header", std::nullopt, "o"}, {"L", 0, 1, "layout"},
                                                       {"L", 3, 4, "layout"}},
         {at("crosses_span", 0), at("layout_text", 1), at("layout_text", 2), at("unconsumed_header", 0)}},
        {"word entry over two spans is fine",
         docx({line("L", {U"ab", U"cd"})}),
         {RecognizedBlock("b", "text", U"abcd", {{"L", 0, 4}})},
         {{"L", 0, 4, "payload", "b"}},
         {}},
        {"codes sort by text",
         abcde,
         {RecognizedBlock("z", "text", U"?", {{"p", 0, 1}})},
         {{"p", 0, 2, "header", std::nullopt, "o"}, {"p", 1, 5, "payload", "z"}},
         {mismatch("z"), run("overlap", "p", 1, 2), at("unconsumed_header", 0)}},
    };
    // The whole list is compared, so an extra violation or a changed order fails the row just as a
    // missing one does.
    for (const auto& c : cases) EXPECT_EQ(validate_ledger(c.inventory, c.blocks, c.ledger), c.expected) << c.name;
}

TEST(LedgerValidationTest, LayoutMayCoverOnlyWhiteSpaceAndTheFinalLineFeedOfAPdfLine) {
    // The range is what the layout entry covers, and refused tells whether that entry must be
    // reported as layout_text.
    struct Case {
        const char* name;
        SourceText source;
        std::int64_t start, end;
        bool pdf;
        bool refused;
    };
    // U+00A0 and U+3000 count as white space, U+200B and U+FEFF do not. In a pdf line a line feed
    // passes only at the last position and in a span marked layout_separator: the native one at
    // the end and the separator at the start are both refused.
    const Case cases[] = {
        {"no-break and ideographic space", para("p", U"\u00a0\u3000"), 0, 2, false, false},
        {"zero-width space", para("p", U"\u200b"), 0, 1, false, true},
        {"byte-order mark", para("p", U"\ufeff"), 0, 1, false, true},
        {"word line feed", para("p", U"\n\n"), 0, 2, false, false},
        {"pdf middle line feed", line("L", {U"\n", U" "}), 0, 1, true, true},
        {"pdf final separator", SourceText("L", {SourceSpan(U"ab"), SourceSpan(U"\n", "layout_separator")}), 2, 3, true,
         false},
        {"pdf final native line feed", line("L", {U"ab", U"\n"}), 2, 3, true, true},
        {"pdf separator not at the end",
         SourceText("L", {SourceSpan(U"\n", "layout_separator"), SourceSpan(U"ab")}), 0, 1, true, true},
    };
    for (const auto& c : cases) {
        std::int64_t length = c.source.length();
        SourceInventory inventory(c.pdf ? "pdf" : "docx", {c.source});
        // The layout entry goes in first, so the expected violation refers to index 0 whatever is
        // appended later.
        Entries ledger{{c.source.id, c.start, c.end, "layout"}};
        std::vector<RecognizedBlock> blocks;
        // Text outside the layout range is claimed by payload blocks; otherwise uncovered runs
        // would be reported along with the result under test. For the final separator at 2 to 3,
        // block b takes "ab" from 0 to 2 and no block follows. In the pdf rows this remainder lies
        // in one span, so it raises no crosses_span.
        if (c.start > 0) {
            blocks.emplace_back("b", "text", c.source.text().substr(0, c.start), Ranges{{c.source.id, 0, c.start}});
            ledger.emplace_back(c.source.id, 0, c.start, "payload", "b");
        }
        if (c.end < length) {
            blocks.emplace_back("c", "text", c.source.text().substr(c.end), Ranges{{c.source.id, c.end, length}});
            ledger.emplace_back(c.source.id, c.end, length, "payload", "c");
        }
        Violations expected;
        if (c.refused) expected.push_back(at("layout_text", 0));
        EXPECT_EQ(validate_ledger(inventory, blocks, ledger), expected) << c.name;
    }
}

TEST(LedgerValidationTest, IntervalUnionAndRuns) {
    // The input is sorted before merging, since the later range comes first here. Touching ranges
    // join, but the flag stays false because no position occurs twice.
    auto [touching, t_rep] = _interval_union({{"a", 3, 5}, {"a", 0, 3}});
    EXPECT_EQ(touching, (Ranges{{"a", 0, 5}}));
    EXPECT_FALSE(t_rep);
    auto [overlapping, o_rep] = _interval_union({{"a", 0, 3}, {"a", 2, 5}, {"b", 0, 1}});
    EXPECT_EQ(overlapping, (Ranges{{"a", 0, 5}, {"b", 0, 1}}));
    EXPECT_TRUE(o_rep);
    // A contained range must not pull the end back: the union stays 0 to 9, and the flag is set
    // because 2 to 5 is repeated.
    auto [inside, i_rep] = _interval_union({{"a", 0, 9}, {"a", 2, 5}});
    EXPECT_EQ(inside, (Ranges{{"a", 0, 9}}));
    EXPECT_TRUE(i_rep);

    // Bytes are coverage counts per position. Zeros at 0, 1 and 6 give the uncovered runs 0 to 2
    // and 6 to 7; twos at 3, 4 and 7 give the overlap runs. The last one reaches the end of the
    // array and has to be closed there, at 8.
    std::vector<std::uint8_t> bytes{0, 0, 1, 2, 2, 1, 0, 2};
    using Runs = std::vector<std::pair<std::int64_t, std::int64_t>>;
    EXPECT_EQ(_runs(bytes, "uncovered"), (Runs{{0, 2}, {6, 7}}));
    EXPECT_EQ(_runs(bytes, "overlap"), (Runs{{3, 5}, {7, 8}}));
}

TEST(LedgerValidationTest, DuplicateIdentitiesAreRaised) {
    // Duplicate identities are thrown, not returned as a violation, because entries name their
    // source by id and could not be placed.
    EXPECT_EQ(message_of([] { validate_ledger(docx({para("p", U"a"), para("p", U"b")}), {}, {}); }),
              "source inventory has duplicate identities");
}

// ---- projection -------------------------------------------------------------------

TEST(LedgerProjectionTest, WordParagraphWithHeaderLayoutAndDialogue) {
    SourceInventory inventory = docx({para("p1", U"HAMLET: To be!")});
    // "HAMLET:" fills 0 to 7, the blank 7 to 8 and the speech 8 to 14. The layout part carries a
    // block and an occurrence on purpose, to show that neither reaches its ledger entry.
    UnitView view = UnitView("p1", {{"p1", 0, 14}})
                        .with_parts({ViewPart::header(0, 7, "o1"), ViewPart("layout", 7, 8, "ignored", "text", "ign"),
                                     ViewPart("block", 8, 14, "b1", "dialogue", "o1")});
    auto projection = project(inventory, {view});
    ASSERT_EQ(projection->blocks.size(), 1u);
    // The block shares occurrence "o1" with the header; without a dialogue block of that
    // occurrence the header would count as unconsumed and the projection would be refused.
    EXPECT_EQ(projection->blocks[0], RecognizedBlock("b1", "dialogue", U"To be!", {{"p1", 8, 14}}, "o1"));
    EXPECT_EQ(projection->ledger, (Entries{{"p1", 0, 7, "header", std::nullopt, "o1"},
                                           {"p1", 7, 8, "layout"},
                                           {"p1", 8, 14, "payload", "b1"}}));
    EXPECT_TRUE(projection->uncertified_lines.empty());
}

TEST(LedgerProjectionTest, PdfLinesKeepUncoveredTextWhole) {
    // A covers one line fully; B is only half covered by u2, which is withdrawn;
    // C is touched by nothing.
    SourceInventory inventory = pdf({SourceText("A", {SourceSpan(U"Hi"), SourceSpan(U"\n", "layout_separator")}),
                                     line("B", {U"abcd", U"ef"}), line("C", {U"xy"})});
    // The hidden range of u1 accounts for the line feed of A, which makes that line fully covered.
    // B has 6 positions and u2 covers 3, so block b2 is not expected in the result.
    std::vector<UnitView> units{
        UnitView("u1", {{"A", 0, 2}}, {{"A", 2, 3}}, {ViewPart("block", 0, 2, "b1", "text")}),
        UnitView("u2", {{"B", 0, 3}}, {}, {ViewPart("block", 0, 3, "b2", "text")}),
    };
    auto projection = project(inventory, units);
    EXPECT_EQ(projection->uncertified_lines, (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(projection->withdrawn_units, (std::vector<std::string>{"u2"}));
    ASSERT_EQ(projection->blocks.size(), 3u);
    // The replacement block takes the whole line, including the half u2 did not cover. Its sources
    // and ledger entries are split at 4, since one pdf entry may not run over the span start.
    EXPECT_EQ(projection->blocks[1], RecognizedBlock("line:B", "text", U"abcdef", {{"B", 0, 4}, {"B", 4, 6}}));
    EXPECT_EQ(projection->blocks[2].id, "line:C");
    EXPECT_EQ(projection->ledger,
              (Entries{{"A", 0, 2, "payload", "b1"}, {"A", 2, 3, "layout"}, {"B", 0, 4, "payload", "line:B"},
                       {"B", 4, 6, "payload", "line:B"}, {"C", 0, 2, "payload", "line:C"}}));
    EXPECT_EQ(projection->to_dict(true)["withdrawnUnits"], Json::array({"u2"}));
}

TEST(LedgerProjectionTest, HiddenRangeAcrossSpansGivesOneLayoutEntryPerSpan) {
    SourceInventory inventory = pdf({line("L", {U"ab", U" ", U"  "})});
    // The spans end at 2, 3 and 5. A single layout entry from 2 to 5 would cross the span start at
    // 3, and canonical order does not join the two pieces again.
    UnitView unit("u", {{"L", 0, 2}}, {{"L", 2, 5}}, {ViewPart("block", 0, 2, "b")});
    EXPECT_EQ(project(inventory, {unit})->ledger,
              (Entries{{"L", 0, 2, "payload", "b"}, {"L", 2, 3, "layout"}, {"L", 3, 5, "layout"}}));
}

TEST(LedgerProjectionTest, EmptyInventoriesAndInventoriesWithoutViews) {
    auto none = project(docx({}), {});
    EXPECT_TRUE(none->blocks.empty());
    EXPECT_TRUE(none->ledger.empty());
    // Without views, pdf lines fall back to blocks of their own. The empty line E has nothing to
    // conserve, so it gets no block and is not listed as uncertified.
    auto lines = project(pdf({line("A", {U"ab"}), line("E", {}), line("B", {U"c"})}), {});
    ASSERT_EQ(lines->blocks.size(), 2u);
    EXPECT_EQ(lines->uncertified_lines, (std::vector<std::string>{"A", "B"}));
    // A docx inventory has no such fallback: text that no view claims stays uncovered and the
    // final validation refuses the projection.
    EXPECT_EQ(message_of([] { project(docx({para("p", U"text")}), {}); }), "projection violates source conservation");
}

TEST(LedgerProjectionTest, RefusalsComeInTheOrderOfTheWork) {
    SourceInventory word = docx({para("p", U"abcdef")});
    auto part = [](std::int64_t s, std::int64_t e, Opt block, const char* kind = "block") {
        return ViewPart(kind, s, e, std::move(block));
    };
    struct Case {
        const char* name;
        SourceInventory inventory;
        std::vector<UnitView> units;
        const char* message;
    };
    // Rows with two possible faults fix which is met first: a part that repeats "b" and also ends
    // at 7 of 6 is refused for its range. In the collision row B is untouched, so its fallback
    // block would be named "line:B" like the unit's own. In the empty-span row the hidden range 1
    // to 3 splits into 1 to 2, 2 to 2 and 2 to 3, and the middle piece is refused as an empty
    // entry.
    const Case cases[] = {
        {"repeated identity in one view", word, {UnitView("u", {{"p", 0, 6}}, {}, {part(0, 3, "b"), part(3, 6, "b")})},
         "block parts need distinct identities"},
        {"repeated identity in two views",
         word,
         {UnitView("u", {{"p", 0, 3}}, {}, {part(0, 3, "b")}), UnitView("v", {{"p", 3, 6}}, {}, {part(0, 3, "b")})},
         "block parts need distinct identities"},
        {"block part without identity", word, {UnitView("u", {{"p", 0, 6}}, {}, {part(0, 6, std::nullopt)})},
         "block parts need distinct identities"},
        {"range checked before identity", word,
         {UnitView("u", {{"p", 0, 6}}, {}, {part(0, 3, "b"), part(3, 7, "b")})}, "view part is empty or out of bounds"},
        {"hidden range out of bounds", word, {UnitView("u", {{"p", 0, 6}}, {{"p", 5, 9}}, {part(0, 6, "b")})},
         "source range is empty or out of bounds"},
        {"collides with an uncertified line",
         pdf({line("A", {U"ab"}), line("B", {U"cd"})}),
         {UnitView("u", {{"A", 0, 2}}, {}, {part(0, 2, "line:B")})},
         "uncertified-line block identity collides"},
        {"empty span kept as a layout entry", pdf({line("L", {U"ab", U"", U"c"})}),
         {UnitView("u", {{"L", 0, 1}}, {{"L", 1, 3}}, {part(0, 1, "b")})},
         "canonicalization requires bounded nonempty entries"},
        {"invalid pdf unit range", pdf({line("A", {U"ab"})}), {UnitView("u", {{"A", 0, 3}})},
         "unit source range is invalid"},
        {"parts leave a gap", word, {UnitView("u", {{"p", 0, 6}}, {}, {part(0, 2, "b"), part(3, 6, "c")})},
         "projection violates source conservation"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of([&] { project(c.inventory, c.units); }), c.message) << c.name;

    // The same identity is accepted when that line is certified.
    auto fine = project(pdf({line("A", {U"ab"}), line("B", {U"cd"})}),
                        {UnitView("u", {{"A", 0, 2}}, {}, {part(0, 2, "line:B")}),
                         UnitView("v", {{"B", 0, 2}}, {}, {part(0, 2, "x")})});
    // Both lines are covered, so no fallback block is made and the two given blocks are the whole
    // result.
    EXPECT_EQ(fine->blocks.size(), 2u);
    // Word units skip the range check made during withdrawal, so an unknown source surfaces later
    // as a KeyError; for pdf it would be refused as an invalid unit range.
    EXPECT_EQ(missing_key_of([&] { project(word, {UnitView("u", {{"q", 0, 6}}, {}, {part(0, 6, "b")})}); }), "q");
}

}  // namespace
}  // namespace leafmill::v11
