// The geometric view over the units of a segmentation, its layout lines and
// its rejection.
#include "app/leafmill/pdf/geometric_view.h"

#include "app/leafmill/pdf/geometric_units.h"
#include "tests/app/leafmill/pdf/geometric_rows_fixture.h"

#include <gtest/gtest.h>

namespace leafmill::pdf::geometric_view {
namespace {

using geometric_rows::GeometricRows;
using geometric_rows::PagePtr;
using geometric_rows::RowPtr;
using geometric_units::GeometricUnits;
using testing::doc_page;
using testing::make_doc;
using testing::make_line;
using testing::make_page;
using testing::make_row;
using testing::SpanSpec;
using testing::v4span;

using Spans = std::vector<std::shared_ptr<const PdfSpan>>;

// The provenance decides how the view treats a span: "layout_separator" text ends up in the hidden
// slices, not in a unit's text.
std::shared_ptr<const PdfSpan> span(const std::string& id, std::u32string text, std::string provenance = "native_text") {
    SpanSpec spec{id, std::move(text)};
    spec.provenance = std::move(provenance);
    return v4span(spec);
}

// The row's text is joined from its spans, so the two cannot disagree. The box moves up by one
// with each ordinal, which lets a test recognise a row by its box: ordinal 1 gives (1, 3, 3, 5).
RowPtr row_of(std::int64_t page, std::int64_t ordinal, Spans spans, std::vector<std::string> lines) {
    std::u32string text;
    for (const auto& s : spans) text += s->text;
    return make_row(page, ordinal, BBox(1, 2 + ordinal, 3, 4 + ordinal), text, std::move(spans), std::move(lines));
}

GeometricRows rows_of(std::vector<PagePtr> pages) { return GeometricRows{std::move(pages), 0, {0, 0, 0}, {}, {}}; }

// Sets the condition and the units and leaves the rest empty; building the view needs none of the
// causes or counts.
GeometricUnits units_of(std::vector<std::vector<RowPtr>> units) {
    GeometricUnits u{};
    u.condition = "in-page";
    u.units = std::move(units);
    return u;
}

TEST(GeometricView, UnitTextSlicesAndRowStarts) {
    // "é" is one code point in two UTF-8 bytes: the offsets count it once.
    const auto a = span("a", U"\u00e9b"), b = span("b", U"c"), empty = span("ghost", U""), c = span("c", U"d");
    const auto doc = make_doc({doc_page(3, {{make_line("L1", {a, b}), make_line("L2", {c})}})});
    // The empty "ghost" span names a line that the document lacks. It must leave neither a slice
    // nor an error.
    const auto r0 = row_of(3, 0, {a, empty, b}, {"L1", "X", "L1"});
    const auto r1 = row_of(3, 1, {c}, {"L2"});
    const auto rows = rows_of({make_page(3, {r0, r1})});

    const auto view = build_view(*doc, rows, units_of({{r0, r1}}));
    ASSERT_EQ(view.units.size(), 1u);
    const auto& unit = view.units[0];
    EXPECT_EQ(unit.text, U"\u00e9bcd");
    // The offsets count within the span, not the line: "b" follows two characters of "a" on L1 and
    // still gets 0 to 1. One slice is made for each span with text, in row order.
    EXPECT_EQ(unit.slices, (std::vector<Slice>{{"L1", 0, 2, "b0", "a"}, {"L1", 0, 1, "b0", "b"}, {"L2", 0, 1, "b0", "c"}}));
    EXPECT_EQ(unit.slice_pages, (std::vector<std::int64_t>{3, 3, 3}));
    // The second row starts at 3, after the three code points of the first; counting UTF-8 bytes
    // would give 4.
    EXPECT_EQ(unit.row_starts, (std::vector<std::int64_t>{0, 3}));
    EXPECT_EQ(unit.row_pages, (std::vector<std::int64_t>{3, 3}));
    EXPECT_EQ(unit.row_boxes, (std::vector<BBox>{BBox(1, 2, 3, 4), BBox(1, 3, 3, 5)}));
    EXPECT_EQ(unit.page_index, 3);
    EXPECT_EQ(unit.first, 0);
    EXPECT_EQ(unit.last, 1);
    EXPECT_TRUE(unit.hidden.empty());
    EXPECT_EQ(view.body_rows, 2);
}

TEST(GeometricView, FirstAndLastAreBodyPositions) {
    std::vector<std::shared_ptr<const PdfLine>> lines;
    std::vector<RowPtr> body;
    for (int i = 0; i < 9; ++i) {
        const auto s = span("s" + std::to_string(i), U"x");
        lines.push_back(make_line("L" + std::to_string(i), {s}));
        body.push_back(row_of(0, i, {s}, {"L" + std::to_string(i)}));
    }
    // A kept row between body rows is not counted as a body position.
    body[2]->kept = {"page_mark"};
    const auto doc = make_doc({doc_page(0, {lines})});
    const auto rows = rows_of({make_page(0, body)});
    // The units are given out of page order and keep that order. Rows 6 to 8 become positions 5 to
    // 7 and row 3 becomes 2, since row 2 is not counted.
    const auto view = build_view(*doc, rows, units_of({{body[6], body[7], body[8]}, {body[3]}}));
    EXPECT_EQ(view.units[0].first, 5);
    EXPECT_EQ(view.units[0].last, 7);
    EXPECT_EQ(view.units[1].first, 2);
    EXPECT_EQ(view.units[1].last, 2);
    EXPECT_EQ(view.body_rows, 8);
    EXPECT_EQ(view.kept_lines, std::vector<std::string>{"L2"});
}

TEST(GeometricView, EmptySpansNeedNoLookupAndStillGetARowStart) {
    const auto a = span("a", U"ab");
    const auto doc = make_doc({doc_page(0, {{make_line("L1", {a})}})});
    // Neither the span nor its line exists in the document. With no text there is nothing to
    // locate, so the lookup that would fail is skipped.
    const auto blank = row_of(0, 0, {span("not-in-doc", U"")}, {"Z"});
    const auto r1 = row_of(0, 1, {a}, {"L1"});
    const auto rows = rows_of({make_page(0, {blank, r1})});
    const auto view = build_view(*doc, rows, units_of({{blank, r1}}));
    // The entry for the blank row keeps row starts parallel to the unit's rows; the next row
    // starts at 0 as well because no text came before it.
    EXPECT_EQ(view.units[0].row_starts, (std::vector<std::int64_t>{0, 0}));
    EXPECT_EQ(view.units[0].slices.size(), 1u);
}

TEST(GeometricView, InconsistentInputFailsTheBuild) {
    const auto a = span("a", U"ab");
    const auto doc = make_doc({doc_page(0, {{make_line("L1", {a})}})});
    const auto r0 = row_of(0, 0, {a}, {"L1"});
    const auto rows = rows_of({make_page(0, {r0})});
    const auto stranger = row_of(0, 1, {span("zz", U"q")}, {"L9"});
    // Equal in page, ordinal, span and line, but another object. Rows are found by identity, so
    // units must hold the same row objects as the pages.
    const auto lookalike = row_of(0, 0, {a}, {"L1"});
    EXPECT_THROW(build_view(*doc, rows, units_of({{lookalike}})), std::out_of_range);
    // This row is on the page, so it is found there; the failure comes from its span, which the
    // document does not have.
    EXPECT_THROW(build_view(*doc, rows_of({make_page(0, {r0, stranger})}), units_of({{stranger}})),
                 std::out_of_range);
    // A unit without rows has no first or last position and is refused outright.
    EXPECT_THROW(build_view(*doc, rows, units_of({{}})), std::invalid_argument);
}

TEST(GeometricView, HiddenSlicesGoToTheNearestOwnerBefore) {
    // A, unit 0's span, B, unit 1's span, C: A and B go to unit 0, C to unit 1.
    const auto A = span("A", U" ", "layout_separator"), u0 = span("u0", U"hi"), B = span("B", U"-", "layout_separator"),
               u1 = span("u1", U"yo"), C = span("C", U" ", "layout_separator"),
               E = span("E", U"", "layout_separator"), D = span("D", U" ", "layout_separator");
    const auto doc = make_doc(
        {doc_page(0, {{make_line("L1", {A, u0, B, u1, C, E})}, {make_line("L2", {D})}})});
    const auto r0 = row_of(0, 0, {u0}, {"L1"});
    const auto r1 = row_of(0, 1, {u1}, {"L1"});
    const auto rows = rows_of({make_page(0, {r0, r1})});
    const auto view = build_view(*doc, rows, units_of({{r0}, {r1}}));
    // A has no owned span before it on the line and goes to the first one after it. The empty E
    // gives no slice, and D is alone on its line with no owner to go to.
    EXPECT_EQ(view.units[0].hidden, (std::vector<Slice>{{"L1", 0, 1, "b0", "A"}, {"L1", 0, 1, "b0", "B"}}));
    EXPECT_EQ(view.units[1].hidden, (std::vector<Slice>{{"L1", 0, 1, "b0", "C"}}));
    EXPECT_EQ(view.units[0].text, U"hi");

    // Keys in order of first slice; an unowned line adds nothing.
    const auto spans = _layout_spans(*doc, {{"u0", 5}, {"u1", 2}});
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].first, 5);
    EXPECT_EQ(spans[1].first, 2);
    EXPECT_TRUE(_layout_spans(*doc, {}).empty());
}

TEST(GeometricView, KeptLinesAndKeptRows) {
    std::vector<std::shared_ptr<const PdfLine>> lines;
    for (const char* id : {"a", "b", "w", "c", "f"}) lines.push_back(make_line(id, {span(std::string("s") + id, U"x")}));
    const auto doc = make_doc({doc_page(0, {lines})});
    const auto k1 = row_of(0, 0, {}, {"c", "a", "a", "b"});
    const auto k2 = row_of(0, 1, {}, {"a", "b", "a"});
    const auto k3 = row_of(0, 2, {}, {"a", "w"});
    const auto body = row_of(0, 3, {}, {"b", "c"});
    for (const auto& r : {k1, k2, k3}) r->kept = {"running_row"};
    // Without its white-space line this row has just "a" left, and it gets no entry among the kept
    // rows below.
    k3->whitespace_lines = {"w"};
    const auto page = make_page(0, {k1, k2, k3, body});
    // "f" is on no row at all and enters the kept lines through this set.
    page->lf_lines = {"f", "w"};
    const auto view = build_view(*doc, rows_of({page}), units_of({}));
    // Repeats are dropped and the first occurrence fixes the place, so a row's own line order
    // survives even where it differs from document order.
    EXPECT_EQ(view.kept_rows, (std::vector<std::vector<std::string>>{{"c", "a", "b"}, {"a", "b"}}));
    // Document order, each once; the line-feed line comes back even though held.
    EXPECT_EQ(view.kept_lines, (std::vector<std::string>{"a", "b", "w", "c", "f"}));
    EXPECT_TRUE(view.units.empty());
    EXPECT_EQ(view.body_rows, 1);
}

TEST(GeometricView, LayoutLines) {
    // No kept row holds white space: each page's own white lines without line feeds, repeats kept.
    {
        const auto p0 = make_page(0, {});
        p0->whitespace_lines = {"w1", "lf", "w1"};
        p0->lf_lines = {"lf"};
        const auto body = row_of(1, 0, {}, {"m"});
        body->whitespace_lines = {"m"};
        const auto p1 = make_page(1, {body});
        const auto rows = rows_of({p0, p1});
        EXPECT_TRUE(_kept_whitespace(rows).empty());
        // Without kept white space the page's own list is taken as it stands, minus "lf". The body
        // row's white line "m" is not added.
        EXPECT_EQ(layout_lines(rows), (std::vector<std::string>{"w1", "w1"}));
    }
    // A kept row holds white space: every page scans its own lines in line order.
    {
        const auto line = [](const std::string& id) { return make_line(id, {span("s" + id, U" ")}); };
        const auto kept = row_of(0, 0, {}, {"z", "k"});
        kept->kept = {"page_mark"};
        kept->whitespace_lines = {"k", "lfk"};
        // All four lines contain a blank, yet "a" is not returned: what counts as white space is
        // read from the sets on page and row, not from the text.
        const auto p0 = make_page(0, {kept}, {}, {600.0, 800.0},
                                  {{"z", line("z")}, {"k", line("k")}, {"a", line("a")}, {"lfk", line("lfk")}});
        // These addresses set the scan order z, k, a, lfk, which differs from the alphabetical
        // order of the ids.
        p0->line_address = {{"z", {0, 0, 0}}, {"k", {0, 0, 1}}, {"a", {0, 1, 0}}, {"lfk", {0, 1, 1}}};
        p0->whitespace_lines = {"z"};
        p0->lf_lines = {"lfk"};
        const auto p1 = make_page(1, {}, {}, {600.0, 800.0}, {{"b", line("b")}});
        p1->line_address = {{"b", {1, 0, 0}}};
        const auto rows = rows_of({p0, p1});
        EXPECT_EQ(_kept_whitespace(rows), (std::set<std::string>{"k", "lfk"}));
        // "z" comes from the page's own list and "k" from the kept row. "lfk" is kept white space
        // too, but its line feed excludes it.
        EXPECT_EQ(layout_lines(rows), (std::vector<std::string>{"z", "k"}));
    }
    EXPECT_TRUE(layout_lines(rows_of({})).empty());
}

TEST(GeometricView, Rejection) {
    const auto doc = make_doc({doc_page(
        0, {{make_line("w", {span("w1", U" "), span("w2", U"\n", "layout_separator")}),
             make_line("n", {span("n1", U" \n")}), make_line("r", {span("r1", U"\r")})}})});
    // Fills in the white-space lines alone, which is the part of the view that `rejection` is
    // tested on here.
    const auto view_of = [](std::vector<std::string> lines) { return GeometricView{{}, std::move(lines), {}, 0}; };
    EXPECT_EQ(rejection(*doc, view_of({})), std::nullopt);
    // The line feed in "w" belongs to a layout separator, not to native text, and "r" holds a
    // carriage return, so neither causes a rejection.
    EXPECT_EQ(rejection(*doc, view_of({"w", "r"})), std::nullopt);
    // The offending line comes second, so the check must go on after a harmless first line.
    EXPECT_EQ(rejection(*doc, view_of({"r", "n"})), "native_lf_in_layout");
}

TEST(GeometricView, WhitespaceLinesAreTheLayoutLines) {
    const auto s = span("s", U"x");
    const auto doc = make_doc({doc_page(0, {{make_line("L", {s}), make_line("W", {span("ws", U" ")})}})});
    const auto r = row_of(0, 0, {s}, {"L"});
    const auto page = make_page(0, {r});
    page->whitespace_lines = {"W"};
    const auto rows = rows_of({page});
    const auto view = build_view(*doc, rows, units_of({{r}}));
    // The path from end to end: the page's white lines pass through `layout_lines` into the view,
    // and `rejection` then reads them from there.
    EXPECT_EQ(view.whitespace_lines, layout_lines(rows));
    EXPECT_EQ(view.whitespace_lines, std::vector<std::string>{"W"});
    EXPECT_EQ(rejection(*doc, view), std::nullopt);
}

}  // namespace
}  // namespace leafmill::pdf::geometric_view
