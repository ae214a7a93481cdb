// The document assessment on the page caps, the margin certification and
// the evidence a row repair leaves alone.
#include "app/leafmill/pdf/recognition_units.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace leafmill::pdf;
using namespace leafmill::pdf::recognition;

namespace {

const BBox PAGE_BOX(0, 0, 600, 800);

// The provenance decides what make_page builds. Spans of "native_text" get a box, an origin, a
// matrix and glyph ordinals, while spans of another provenance get none of these and take no
// width.
struct SpanSpec {
    std::u32string text;
    std::string provenance = "native_text";
};

// One line of spans, set 10 points high from `box`'s left edge, each
// character 5 points wide.
struct LineSpec {
    // The box is taken as written and not worked out from the spans, so a test can give a line
    // more text than its box has room for.
    BBox box;
    std::vector<SpanSpec> spans;
    std::string writing_mode = "horizontal";
};

LineSpec line(double x, double y, std::u32string text, bool terminal_lf = false) {
    // A braced initialiser is evaluated from left to right, so the size is read before the text is
    // moved out. With x = 100 and U"ab" the box runs from 100 to 110.
    LineSpec out{BBox(x, y, x + 5 * static_cast<double>(text.size()), y + 10), {{std::move(text)}}};
    // The line feed becomes a span of its own after the box is fixed, so it gets a ledger entry
    // without widening the line.
    if (terminal_lf) out.spans.push_back({U"\n", "layout_separator"});
    return out;
}

// Tests fill this by position, as in {many, {}, "text", 1}, so the order of the fields is part of
// its use.
struct PageSpec {
    std::vector<LineSpec> lines;
    std::vector<BBox> images = {};
    std::string kind = "text";
    std::int64_t diagnostics = 0;
    BBox box = PAGE_BOX;
};

// Turns the specification into a page with one block per line. The ids are built from positions,
// and the tests look lines up by them: "l2.6" is the line at index 6 of page 2.
std::shared_ptr<const PdfPageV4> make_page(std::int64_t ordinal, const PageSpec& spec) {
    const PdfSourceLocator root(ordinal, 3);
    auto font = std::make_shared<const FontResource>(std::vector<std::int64_t>{7}, "F1", 5, 0, "Times", 10.0,
                                                     std::make_shared<const FontStyleEvidence>());
    std::vector<std::shared_ptr<const PdfTextBlock>> blocks;
    // The counter runs on through the whole page, so ordinals rise from span to span and from line
    // to line and none is repeated. Its final value is also the glyph count given to the page
    // provenance.
    std::int64_t glyph = 0;
    for (std::size_t li = 0; li < spec.lines.size(); ++li) {
        const LineSpec& l = spec.lines[li];
        const PdfSourceLocator at = root.child(static_cast<std::int64_t>(li));
        std::vector<std::shared_ptr<const PdfSpan>> spans;
        std::u32string text;
        double x = l.box.x0;
        for (std::size_t si = 0; si < l.spans.size(); ++si) {
            const SpanSpec& s = l.spans[si];
            // The start is read before the text is appended and the end after it, so the spans
            // tile the line without a hole. Spans "a" and "b" get the ranges 0 to 1 and 1 to 2.
            const auto start = static_cast<std::int64_t>(text.size());
            text += s.text;
            // A separator has width 0, so the span after it starts where the last native span
            // ended.
            const double width = s.provenance == "native_text" ? 5.0 * static_cast<double>(s.text.size()) : 0.0;
            std::vector<std::int64_t> ordinals;
            if (s.provenance == "native_text")
                for (std::size_t k = 0; k < s.text.size(); ++k) ordinals.push_back(glyph++);
            std::optional<BBox> box;
            std::optional<Point> origin;
            std::optional<Matrix> matrix;
            // The origin lies 2 points above the bottom of the box, and the matrix repeats it as
            // its translation, so both name the same baseline.
            if (s.provenance == "native_text") {
                box = BBox(x, l.box.y0, x + width, l.box.y1);
                origin = Point(x, l.box.y0 + 2);
                matrix = Matrix{10, 0, 0, 10, x, l.box.y0 + 2};
            }
            PdfSpan base("s" + std::to_string(ordinal) + "." + std::to_string(li) + "." + std::to_string(si),
                         at.child(static_cast<std::int64_t>(si)), s.text, start, static_cast<std::int64_t>(text.size()),
                         box, origin, matrix, "Times", 10.0, ordinals, s.provenance);
            // The spans are made as PdfSpanV4 although the vector holds the base type. with_span
            // relies on this when it casts back.
            spans.push_back(std::make_shared<const PdfSpanV4>(std::move(base), font, 0));
            x += width;
        }
        auto pdf_line = std::make_shared<const PdfLine>("l" + std::to_string(ordinal) + "." + std::to_string(li), at, 0,
                                                        l.box, l.writing_mode, text, spans);
        blocks.push_back(std::make_shared<const PdfTextBlock>("b" + std::to_string(li), at,
                                                              static_cast<std::int64_t>(li), l.box,
                                                              std::vector<std::shared_ptr<const PdfLine>>{pdf_line}));
    }
    std::vector<std::shared_ptr<const PdfImage>> images;
    for (std::size_t i = 0; i < spec.images.size(); ++i)
        images.push_back(
            std::make_shared<const PdfImage>("img" + std::to_string(i), root, spec.images[i], 1, 1, std::nullopt));
    std::vector<std::shared_ptr<const PdfDiagnostic>> diagnostics;
    for (std::int64_t d = 0; d < spec.diagnostics; ++d)
        diagnostics.push_back(std::make_shared<const PdfDiagnostic>(Code::READING_ORDER_UNVERIFIED, root.child(d)));
    return std::make_shared<const PdfPageV4>(
        "p" + std::to_string(ordinal), root, ordinal, spec.box, spec.box, spec.box, 0, std::move(blocks),
        std::move(images), PageProvenanceV4(spec.kind, glyph, 0, "text_layer_only"), std::move(diagnostics));
}

// A page's ordinal is its position in the vector, so page indexes in the results can be read as
// indexes into `pages`. The diagnostics counted here belong to the document and are separate from
// those of its pages.
PdfDocumentIRV4 document(const std::vector<PageSpec>& pages, std::int64_t diagnostics = 0) {
    std::vector<std::shared_ptr<const PdfPageV4>> made;
    for (std::size_t p = 0; p < pages.size(); ++p) made.push_back(make_page(static_cast<std::int64_t>(p), pages[p]));
    std::vector<std::shared_ptr<const PdfDiagnostic>> own;
    for (std::int64_t d = 0; d < diagnostics; ++d)
        own.push_back(std::make_shared<const PdfDiagnostic>(Code::READING_ORDER_UNVERIFIED, PdfSourceLocator(d, 1)));
    return PdfDocumentIRV4(PdfSource("script.pdf", 100), std::move(made), "text_based", "text_layer_only",
                           std::move(own));
}

// Returns the message of an input error, or an empty string when the document is accepted. An
// exception of another type passes through and fails the test.
std::string failure(const PdfDocumentIRV4& doc) {
    try {
        assess_geometry(doc);
    } catch (const PdfRecognitionInputError& e) {
        return e.what();
    }
    return "";
}

// A copy of the document with one page rebuilt, or changed as a record.
PdfDocumentIRV4 with_page(const PdfDocumentIRV4& doc, std::size_t p, const std::function<void(PdfPageV4&)>& change) {
    // The copy shares its pages with the original through pointers to const, so a page is copied,
    // changed and put back as a new object. The original document stays as it was and can serve as
    // the baseline for the next change.
    PdfDocumentIRV4 copy = doc;
    PdfPageV4 page = *copy.pages[p];
    change(page);
    copy.pages[p] = std::make_shared<const PdfPageV4>(std::move(page));
    return copy;
}

// The same for the first span of the first line of a page.
PdfDocumentIRV4 with_span(const PdfDocumentIRV4& doc, std::size_t p, const std::function<void(PdfSpanV4&)>& change,
                          std::size_t si = 0) {
    return with_page(doc, p, [&](PdfPageV4& page) {
        PdfTextBlock block = *page.blocks[0];
        PdfLine l = *block.lines[0];
        // The copy has to be made as PdfSpanV4, because copying through the base type would cut
        // off the fields of the derived one. Span, line, block and page are then replaced from the
        // inside out. The line's text is not adjusted, which lets a test set a span at odds with
        // it.
        PdfSpanV4 span = static_cast<const PdfSpanV4&>(*l.spans[si]);
        change(span);
        l.spans[si] = std::make_shared<const PdfSpanV4>(std::move(span));
        block.lines[0] = std::make_shared<const PdfLine>(std::move(l));
        page.blocks[0] = std::make_shared<const PdfTextBlock>(std::move(block));
    });
}

TEST(DocumentAssessment, SpansOfALineMustTileItsText) {
    // Two one-character spans from 0 to 1 and 1 to 2 pass; shifting either breaks the mapping.
    const auto doc = document({{{LineSpec{BBox(100, 700, 110, 710), {{U"a"}, {U"b"}}}}}});
    EXPECT_EQ(failure(doc), "");
    // The second span now covers 2 to 3, which leaves character 1 uncovered and runs past the two
    // characters of the line.
    EXPECT_EQ(failure(with_span(
                  doc, 0, [](PdfSpanV4& s) { s.text_start = 2, s.text_end = 3; }, 1)),
              "invalid PDF span/source mapping");
    // Here the first span starts at 1, so character 0 is uncovered and the second span covers the
    // same place again.
    EXPECT_EQ(failure(with_span(
                  doc, 0, [](PdfSpanV4& s) { s.text_start = 1, s.text_end = 2; }, 0)),
              "invalid PDF span/source mapping");
}

TEST(DocumentAssessment, AnUntakenTerminalLineFeedEndsUnclassified) {
    // A page over the cap builds no units, so nothing takes its line feeds.
    std::vector<LineSpec> many;
    // The rows wrap after 70 lines, so the tops stay at or below 10 + 69 * 11 + 10 = 779 and fit
    // the page of 800 points. That leaves the number of lines as what is wrong with the page.
    for (int i = 0; i < 2049; ++i) many.push_back(line(100, 10 + (i % 70) * 11, U"x", true));
    const auto out = assess_geometry(document({{many, {}, "text", 1}, {{line(100, 700, U"a", true)}}}));
    ASSERT_EQ(out.issues.size(), 1u);
    // The empty list of line ids marks an issue with the page as a whole, and its box is then the
    // page box.
    EXPECT_EQ(out.issues[0], (GeometryIssue{0, "enumeration_limit", {}, PAGE_BOX}));
    EXPECT_EQ(out.source_line_count, 2050);
    // Each line supplies two entries, its text and its line feed, and the lines of the skipped
    // page are still entered. Entry 1 is therefore the line feed of the very first line.
    EXPECT_EQ(out.ledger.size(), 2 * 2049u + 2);
    EXPECT_EQ(out.ledger[1].disposition, "unclassified");
    EXPECT_FALSE(out.ledger[1].unit_index);
    ASSERT_EQ(out.units.size(), 1u);
    EXPECT_EQ(out.units[0].page_index, 1);
    EXPECT_EQ(out.source_diagnostics.size(), 1u);  // a skipped page keeps its diagnostics
    for (const auto& sample : out.spacing_samples) EXPECT_NE(sample.page_index, 0);
}

TEST(DocumentAssessment, ALineCapOf2048Passes) {
    std::vector<LineSpec> lines;
    // One column on a tall page, so that the rows become units.
    for (int i = 0; i < 2048; ++i) lines.push_back(line(100, 22600 - i * 11, U"x"));
    // The rows go down from 22600 to 22600 - 2047 * 11 = 83, so all of them lie inside this page
    // box.
    const auto out = assess_geometry(document({{lines, {}, "text", 0, BBox(0, 0, 600, 22620)}}));
    for (const auto& issue : out.issues) EXPECT_NE(issue.reason, "enumeration_limit");
    EXPECT_FALSE(out.units.empty());
}

TEST(DocumentAssessment, AFragmentCapOver2048SkipsThePageButKeepsItsSamples) {
    // Lines not written horizontally give a fragment per span.
    const auto page_of = [](int lines, int spans) {
        PageSpec p;
        p.lines.push_back(LineSpec{BBox(100, 700, 110, 710), {{U"a"}, {U"b"}}});  // one spacing sample
        for (int i = 0; i < lines; ++i) {
            // These lines start at y = 10 and stay far below the horizontal line at 700, so they
            // do not disturb its spacing sample.
            LineSpec l{BBox(100, 10 + i * 11, 600, 20 + i * 11), {}, "vertical"};
            l.spans.assign(static_cast<std::size_t>(spans), SpanSpec{U"x"});
            p.lines.push_back(l);
        }
        return assess_geometry(document({p}));
    };
    // Counts the issues that name no line. An enumeration limit reached by a single line names
    // that line and is left out here.
    const auto page_capped = [](const GeometryAssessment& out) {
        return std::count_if(out.issues.begin(), out.issues.end(), [](const GeometryIssue& i) {
            return i.reason == "enumeration_limit" && i.line_ids.empty();
        });
    };
    // 9 * 228 = 2052 fragments and the one of the horizontal line make 2053, which is over 2048.
    // With 228 spans each, the lines stay below the limit of 256 spans for a line, so the page cap
    // alone is tested.
    const GeometryAssessment over = page_of(9, 228);  // 1 + 2052 fragments
    EXPECT_EQ(page_capped(over), 1);
    EXPECT_TRUE(over.units.empty());
    EXPECT_FALSE(over.spacing_samples.empty());
    // 8 * 255 + 1 = 2041 fragments stay under the page cap, and 255 spans stay under the line
    // limit.
    const GeometryAssessment at = page_of(8, 255);  // 1 + 2040 fragments
    EXPECT_EQ(page_capped(at), 0);
    EXPECT_FALSE(at.units.empty());
}

TEST(DocumentAssessment, TheSpanCapCountsThePagesLedgerEntries) {
    // 40000 spans on one line pass the page's span cap; the line itself is
    // over the line cap, an issue that names it.
    const auto with_spans = [](std::size_t n) {
        LineSpec l{BBox(0, 700, 600, 710), {}};
        l.spans.assign(n, SpanSpec{U"x"});
        return document({{{l}}});
    };
    // The check for empty line ids matters here, since the single line reports its own enumeration
    // limit in both documents.
    const auto capped = [](const GeometryAssessment& out) {
        return std::any_of(out.issues.begin(), out.issues.end(), [](const GeometryIssue& i) {
            return i.reason == "enumeration_limit" && i.line_ids.empty();
        });
    };
    EXPECT_FALSE(capped(assess_geometry(with_spans(40000))));
    EXPECT_TRUE(capped(assess_geometry(with_spans(40001))));
}

// A page with a label in its left margin beside six wide body rows.
PageSpec labelled_page() {
    PageSpec p;
    // The body rows are 80 * 5 = 400 points wide and leave the heights from 210 to 600 empty. The
    // label at 400 therefore shares its height with no body row.
    for (double y : {700.0, 650.0, 600.0, 200.0, 150.0, 100.0})
        p.lines.push_back(LineSpec{BBox(100, y, 500, y + 10), {{std::u32string(80, U'x')}}});
    // The label is added last, which gives it line index 6, and it spans 20 to 30, clear of the
    // body's left edge at 100.
    p.lines.push_back(line(20, 400, U"12"));
    return p;
}

TEST(DocumentAssessment, RecurringMarginLabelsAreSetAside) {
    const auto out = assess_geometry(document({labelled_page(), labelled_page(), labelled_page(), labelled_page()}));
    ASSERT_EQ(out.margin_evidence.size(), 4u);
    EXPECT_EQ(out.margin_evidence[1].observation.page_index, 1);
    // The witnesses of a label are the other pages that show it; its own page is not among them.
    EXPECT_EQ(out.margin_evidence[1].witness_pages, (std::vector<std::int64_t>{0, 2, 3}));
    std::vector<GeometryIssue> isolated;
    for (const auto& issue : out.issues)
        if (issue.reason == "isolated_margin") isolated.push_back(issue);
    ASSERT_EQ(isolated.size(), 4u);
    // The issues come in page order, so the third one belongs to page 2.
    EXPECT_EQ(isolated[2].line_ids, (std::vector<std::string>{"l2.6"}));
    for (const auto& unit : out.units) EXPECT_NE(unit.matching_text, U"12");

    // On three pages the label is not certified and stays in its page's text.
    const auto three = assess_geometry(document({labelled_page(), labelled_page(), labelled_page()}));
    // Three pages give each label only two witnesses, against three in the document of four pages
    // above.
    EXPECT_TRUE(three.margin_evidence.empty());
    EXPECT_TRUE(std::any_of(three.units.begin(), three.units.end(),
                            [](const PdfRecognitionUnit& u) { return u.matching_text == U"12"; }));
}

TEST(DocumentAssessment, TheRepairHookLeavesTheEvidenceOfTheUnrepairedRows) {
    const auto doc = document({labelled_page(), {{line(100, 700, U"ab"), line(100, 686, U"cd")}}});
    const GeometryAssessment plain = assess_geometry(doc);
    std::vector<std::int64_t> pages;
    std::vector<std::size_t> row_counts;
    // A hook that leaves every row unusable: the units go, the evidence of the
    // unrepaired rows stays.
    const GeometryAssessment hooked = assess_geometry(doc, [&](const PdfPageV4& page, const PageRows& rows) {
        pages.push_back(page.ordinal);
        row_counts.push_back(rows.rows.size());
        // The rows arrive as const, so the hook changes a copy and returns it. What it returns is
        // used for building the units.
        PageRows changed = rows;
        for (Row& row : changed.rows) row.reason = "ambiguous_row";
        return changed;
    });
    // The hook is called once for each page, in page order. It sees the seven rows of the labelled
    // page, six of body and one of label, and the two of the second page.
    EXPECT_EQ(pages, (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(row_counts, (std::vector<std::size_t>{7, 2}));
    EXPECT_FALSE(plain.units.empty());
    EXPECT_TRUE(hooked.units.empty());
    EXPECT_EQ(hooked.column_gutters, plain.column_gutters);
    EXPECT_EQ(hooked.page_links, plain.page_links);
    // An identity hook changes nothing.
    EXPECT_EQ(assess_geometry(doc, [](const PdfPageV4&, const PageRows& rows) { return rows; }), plain);
}

}  // namespace

namespace {

TEST(RecognitionRecords, LocationAndDefaults) {
    // With location_index unset, location() falls back on the 5 given here.
    PdfRecognitionUnit unit{5};
    EXPECT_EQ(unit.location(), 5);
    unit.location_index = 0;
    EXPECT_EQ(unit.location(), 0) << "presence decides, not the value";
    EXPECT_TRUE(unit.independent_witness);
    EXPECT_TRUE(unit.gap_evidence.empty());

    // Only the first eight members are given, by position, so the members after them must default
    // to empty. A new member placed among the first eight would shift these values.
    const GeometryAssessment first_eight{"pdf-geometry-9", {}, {}, {}, {}, {}, 3, {}};
    EXPECT_TRUE(first_eight.spacing_samples.empty());
    EXPECT_TRUE(first_eight.layout_evidence.empty());
    EXPECT_TRUE(first_eight.margin_evidence.empty());
    EXPECT_TRUE(first_eight.transfer_evidence.empty());
    EXPECT_TRUE(first_eight.template_evidence.empty());
    EXPECT_TRUE(first_eight.page_links.empty());
    EXPECT_TRUE(first_eight.page_mark_line_ids.empty());
    EXPECT_TRUE(first_eight.indented_unit_indices.empty());
    EXPECT_TRUE(first_eight.wide_left_unit_indices.empty());
    EXPECT_TRUE(first_eight.column_gutters.empty());
}

}  // namespace

namespace {

TEST(DocumentAssessment, ObservationsAreGatheredWhileTheCountIsWithinTheCap) {
    // 2048 observations are certified; a page that finds 2048 before it still
    // adds its own, and then the document has too many for any certificate.
    std::vector<PageSpec> pages(2048, labelled_page());
    // Each page contributes one observation, so 2048 pages sit exactly on the cap. The next page
    // makes 2049, and then even the labels that were certified before lose their evidence.
    EXPECT_EQ(assess_geometry(document(pages)).margin_evidence.size(), 2048u);
    pages.push_back(labelled_page());
    EXPECT_TRUE(assess_geometry(document(pages)).margin_evidence.empty());
}

}  // namespace
