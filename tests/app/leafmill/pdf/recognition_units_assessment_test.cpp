/*
 * Checks the assessment that turns a document's pages into recognition units, a ledger with one
 * entry for each source span, and links between pages. `Builder` makes consistent pages and
 * numbers pages and glyphs as it goes, so the lines of a page must be built before the `make` call
 * that closes it. Tests then alter one thing, such as a span offset, a box or the row repair hook,
 * and look at the units, issues or error that follow. The last ones follow a flow across page
 * breaks and check the public entry, which validates the document before assessing it.
 */
#include "app/leafmill/pdf/recognition_units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "app/leafmill/text.h"
#include "tests/app/leafmill/pdf_fixture.h"

using namespace leafmill::pdf;
using namespace leafmill::pdf::recognition;

namespace {

using Diagnostics = std::vector<std::shared_ptr<const PdfDiagnostic>>;

// Builds pages of horizontal lines: each line a run of word spans 10 high
// with a separator space between words and the terminal line feed. Span
// ids, offsets and glyph ordinals are consistent unless a test changes them.
struct Builder {
    // Spans and lines take this number at the moment they are built, and `make` raises it
    // afterwards.
    std::int64_t page = 0;
    // Runs on over all pages of one builder and is raised before use, so the first glyph is 1 and
    // no ordinal occurs twice.
    std::int64_t glyph = 0;

    // A span without a box stands for a separator, so its origin, matrix and glyph ordinals stay
    // empty too. With a box, the origin lies 2 above the lower edge, the matrix holds the same
    // point, and each character gets an ordinal of its own.
    std::shared_ptr<const PdfSpan> span(const std::string& id, std::u32string text, std::int64_t start,
                                        std::optional<BBox> box, std::string provenance) {
        std::optional<Point> origin;
        std::optional<Matrix> matrix;
        std::vector<std::int64_t> ordinals;
        if (box) {
            origin = Point(box->x0, box->y0 + 2);
            matrix = Matrix{10, 0, 0, 10, box->x0, box->y0 + 2};
            for (std::size_t k = 0; k < text.size(); ++k) ordinals.push_back(++glyph);
        }
        // Taken before `text` is moved into the span below, because its size cannot be relied on
        // after the move.
        const auto end = start + static_cast<std::int64_t>(text.size());
        return std::make_shared<const PdfSpanV4>(PdfSpan(id, PdfSourceLocator(page, std::nullopt), std::move(text),
                                                         start, end, box, origin, matrix, "F", 10.0, ordinals,
                                                         std::move(provenance)),
                                                 nullptr, 0);
    }

    // `text` grows along with the spans, so its size before each append is the next span's start
    // offset. For "Hello world" the spans cover 0 to 5, 5 to 6, 6 to 11 and 11 to 12, and the
    // words lie at x 72 to 97 and 100 to 125.
    std::shared_ptr<const PdfLine> line(const std::string& id, const std::vector<std::string>& words, double top) {
        std::vector<std::shared_ptr<const PdfSpan>> spans;
        std::u32string text;
        double x = 72;
        for (std::size_t k = 0; k < words.size(); ++k) {
            // A gap goes only between words, so the line box ends at the right edge of the last
            // word.
            if (k) {
                spans.push_back(span(id + ".sp" + std::to_string(k), U" ", static_cast<std::int64_t>(text.size()),
                                     std::nullopt, "layout_separator"));
                text += U" ";
                x += 3;
            }
            const std::u32string word = leafmill::text::to_u32(words[k]);
            const double width = 5.0 * static_cast<double>(word.size());
            spans.push_back(span(id + ".w" + std::to_string(k), word, static_cast<std::int64_t>(text.size()),
                                 BBox(x, top - 10, x + width, top), "native_text"));
            text += word;
            x += width;
        }
        spans.push_back(span(id + ".lf", U"\n", static_cast<std::int64_t>(text.size()), std::nullopt,
                             "layout_separator"));
        text += U"\n";
        return std::make_shared<const PdfLine>(id, PdfSourceLocator(page, std::nullopt), 0, BBox(72, top - 10, x, top),
                                               "horizontal", text, spans);
    }

    // All lines go into one block that fills the page, and that block is there even when the list
    // of lines is empty, as for a page of images.
    std::shared_ptr<const PdfPageV4> make(std::vector<std::shared_ptr<const PdfLine>> lines,
                                          std::vector<std::shared_ptr<const PdfImage>> images = {},
                                          std::string kind = "text", Diagnostics diagnostics = {}) {
        auto block = std::make_shared<const PdfTextBlock>("b" + std::to_string(page), PdfSourceLocator(page, 1), 0,
                                                          BBox(0, 0, 600, 800), std::move(lines));
        const BBox box(0, 0, 600, 800);
        auto out = std::make_shared<const PdfPageV4>("p" + std::to_string(page), PdfSourceLocator(page, page + 10),
                                                     page, box, box, box, 0,
                                                     std::vector<std::shared_ptr<const PdfTextBlock>>{block},
                                                     std::move(images), PageProvenanceV4(kind, 1, 0, "text_layer_only"),
                                                     std::move(diagnostics));
        // Raised last, because the ids, ordinals and locators above all read the old value.
        ++page;
        return out;
    }

    // A page of two lines, "Hello world" and "To be".
    std::shared_ptr<const PdfPageV4> simple() {
        // The page number goes into the line ids, and through them into the span ids, which must
        // not repeat anywhere in a document.
        const std::string tag = "p" + std::to_string(page);
        return make({line(tag + "l0", {"Hello", "world"}, 700), line(tag + "l1", {"To", "be"}, 680)});
    }
};

PdfDocumentIRV4 document(std::vector<std::shared_ptr<const PdfPageV4>> pages, Diagnostics diagnostics = {}) {
    return PdfDocumentIRV4(PdfSource("play.pdf", 1234), std::move(pages), "text_based", "text_layer_only",
                           std::move(diagnostics));
}

// Gives the message of an input error, or "none" when the call returns normally. Any other
// exception passes through and fails the test, so it cannot be mistaken for an expected error.
std::string failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const PdfRecognitionInputError& e) {
        return e.what();
    }
    return "none";
}

TEST(GeometryAssessment, UnitsLedgerAndSummariesOfAPage) {
    Builder b;
    const auto doc = document({b.simple()});
    const GeometryAssessment a = assess_geometry(doc);
    EXPECT_EQ(a.policy_revision, "pdf-geometry-9");
    ASSERT_EQ(a.units.size(), 2u);
    EXPECT_EQ(a.units[0].index, 0);
    EXPECT_EQ(a.units[1].index, 1);
    EXPECT_EQ(a.units[0].matching_text, U"Hello world");
    EXPECT_EQ(a.units[1].matching_text, U"To be");
    // The space between the words has the same provenance as the line feed, but it stays in the
    // matching text and is not counted here.
    EXPECT_EQ(a.units[0].layout_separators.size(), 1u) << "the terminal line feed";
    // Two lines of four spans each: word, space, word and line feed.
    ASSERT_EQ(a.ledger.size(), 8u);
    // The enumeration reads page, block, line and span. Entry 3 is thus the line feed of the first
    // line, and entry 4 the first word of the second.
    EXPECT_EQ(a.ledger[3].enumeration, (Enumeration{0, 0, 0, 3}));
    EXPECT_EQ(a.ledger[4].enumeration, (Enumeration{0, 0, 1, 0}));
    EXPECT_EQ(a.ledger[0].source, segment(*doc.pages[0], *doc.pages[0]->blocks[0], *doc.pages[0]->blocks[0]->lines[0],
                                          *doc.pages[0]->blocks[0]->lines[0]->spans[0]));
    // Line feeds belong to a unit as well, even though the unit's matching text leaves them out.
    for (const SourceSlice& s : a.ledger) EXPECT_TRUE(s.unit_index.has_value()) << s.source.span_id;
    EXPECT_EQ(a.ledger[3].disposition, "layout_terminal_lf");
    EXPECT_EQ(a.source_line_count, 2);
    EXPECT_TRUE(a.issues.empty());
    EXPECT_TRUE(a.page_links.empty());
}

TEST(GeometryAssessment, OnlyTheLineFeedEndingALineIsTerminal) {
    Builder b;
    // Both line feeds are built alike, with no box and the same provenance, so only their place in
    // the line can tell them apart.
    std::vector<std::shared_ptr<const PdfSpan>> spans = {
        b.span("a", U"a", 0, BBox(72, 690, 77, 700), "native_text"), b.span("mid", U"\n", 1, std::nullopt, "layout_separator"),
        b.span("b", U"b", 2, BBox(77, 690, 82, 700), "native_text"), b.span("end", U"\n", 3, std::nullopt, "layout_separator")};
    auto line = std::make_shared<const PdfLine>("l", PdfSourceLocator(0, std::nullopt), 0, BBox(72, 690, 82, 700),
                                                "horizontal", U"a\nb\n", spans);
    const GeometryAssessment a = assess_geometry(document({b.make({line})}));
    ASSERT_EQ(a.units.size(), 1u);
    // The inner line feed remains, so the text of a single unit can span more than one line.
    EXPECT_EQ(a.units[0].matching_text, U"a\nb");
    ASSERT_EQ(a.units[0].layout_separators.size(), 1u);
    EXPECT_EQ(a.units[0].layout_separators[0].span_id, "end");
}

TEST(GeometryAssessment, AnEmptyDocument) {
    const Diagnostics diagnostics = {std::make_shared<const PdfDiagnostic>(Code::READING_ORDER_UNVERIFIED)};
    const GeometryAssessment a = assess_geometry(document({}, diagnostics));
    // With no pages the revision is still set and the document's own diagnostics are still carried
    // over; all else is empty or zero.
    EXPECT_EQ(a, (GeometryAssessment{"pdf-geometry-9", {}, {}, {}, {}, {}, 0, {*diagnostics[0]}}));
}

TEST(GeometryAssessment, InputChecks) {
    struct Case {
        const char* name;
        std::function<PdfDocumentIRV4()> make;
        std::string failure;
    };
    // Each call starts a fresh builder, so the cases share no page numbers or glyph ordinals. The
    // line is made first because `make` would move on to the next page number.
    auto with_line = [](std::function<std::shared_ptr<const PdfLine>(Builder&)> make_line) {
        return [make_line] {
            Builder b;
            auto line = make_line(b);
            return document({b.make({line})});
        };
    };
    // Spans are shared and const, so span `k` is copied, changed and put into a new line with the
    // same text and box, which leaves that span as the only odd part. The cases hold this lambda
    // by reference and so must run before this scope ends.
    auto respan = [](const std::shared_ptr<const PdfLine>& line, std::size_t k,
                     const std::function<void(PdfSpan&)>& change) {
        auto spans = line->spans;
        // Copied as the derived type, since a copy through the base class would cut off what
        // PdfSpanV4 adds.
        PdfSpanV4 copy = dynamic_cast<const PdfSpanV4&>(*spans[k]);
        change(copy);
        spans[k] = std::make_shared<const PdfSpanV4>(copy);
        return std::make_shared<const PdfLine>(line->id, line->source_locator, line->ordinal, line->bbox,
                                               line->writing_mode, line->text, spans);
    };
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {"a good page", [] { return document({Builder{}.simple()}); }, "none"},
        {"a first page of ordinal 1",
         [] {
             // Starting at 1 keeps the page's ordinal and locators in agreement with each other,
             // so only its place as first page is wrong.
             Builder b{1};
             return document({b.simple()});
         },
         "invalid PDF page"},
        {"an infinite image box",
         [inf] {
             Builder b;
             auto image = std::make_shared<const PdfImage>("i", PdfSourceLocator(0, 1), BBox(0, 0, inf, 10), 1, 1,
                                                           std::nullopt);
             return document({b.make({}, {std::move(image)}, "image_only")});
         },
         "invalid image footprint"},
        {"a line whose text is not its spans'",
         with_line([](Builder& b) {
             auto l = b.line("l", {"ab"}, 700);
             // The length and the line feed are unchanged, so all offsets still fit and only a
             // comparison of the characters can tell.
             return std::make_shared<const PdfLine>(l->id, l->source_locator, 0, l->bbox, "horizontal", U"ba\n",
                                                    l->spans);
         }),
         "invalid PDF line"},
        {"a line box with no order",
         with_line([](Builder& b) {
             auto l = b.line("l", {"ab"}, 700);
             // The left edge at 10 lies beyond the right edge at 5, while the spans keep their
             // proper boxes.
             return std::make_shared<const PdfLine>(l->id, l->source_locator, 0, BBox(10, 0, 5, 10), "horizontal",
                                                    l->text, l->spans);
         }),
         "invalid PDF line"},
        {"a span starting past its predecessor",
         with_line([&](Builder& b) {
             // Span 1 is the space after "ab". Its start and end move together from 2 and 3 to 3
             // and 4, so its length still agrees and the only trouble is the gap behind the first
             // span.
             return respan(b.line("l", {"ab", "c"}, 700), 1, [](PdfSpan& s) {
                 s.text_start += 1;
                 s.text_end += 1;
             });
         }),
         "invalid PDF span/source mapping"},
        {"a span end not its text length",
         with_line([&](Builder& b) { return respan(b.line("l", {"ab"}, 700), 0, [](PdfSpan& s) { s.text_end = 1; }); }),
         "invalid PDF span/source mapping"},
        {"a span box with no order",
         with_line([&](Builder& b) {
             return respan(b.line("l", {"ab"}, 700), 0, [](PdfSpan& s) { s.bbox = BBox(5, 0, 1, 10); });
         }),
         "invalid PDF span/source mapping"},
        {"a span located on another page",
         with_line([&](Builder& b) {
             // The page that holds this line has ordinal 0, not 3.
             return respan(b.line("l", {"ab"}, 700), 0, [](PdfSpan& s) { s.source_locator = PdfSourceLocator(3, 1); });
         }),
         "invalid PDF span/source mapping"},
        {"a span of another provenance",
         with_line([&](Builder& b) {
             return respan(b.line("l", {"ab"}, 700), 0, [](PdfSpan& s) { s.provenance = "ocr"; });
         }),
         "invalid PDF span/source mapping"},
        {"a span id on two pages",
         [] {
             // Each page is consistent by itself, but the ids "same.w0" and "same.lf" occur on
             // both, and ids are checked across the whole document.
             Builder b;
             auto first = b.make({b.line("same", {"ab"}, 700)});
             return document({first, b.make({b.line("same", {"cd"}, 700)})});
         },
         "invalid PDF span/source mapping"},
    };
    for (const Case& c : cases) {
        // Built outside `failure`, so that only an error raised by the assessment itself can match
        // the expected message.
        const PdfDocumentIRV4 doc = c.make();
        EXPECT_EQ(failure([&] { assess_geometry(doc); }), c.failure) << c.name;
    }
}

TEST(GeometryAssessment, AvailabilityAndDiagnostics) {
    Builder b;
    // The locator names page 0 for every image, even those placed on page 1 below, so the page
    // numbers expected there come from the page holding the image.
    auto image = [](const std::string& id) {
        return std::make_shared<const PdfImage>(id, PdfSourceLocator(0, 1), BBox(400, 100, 500, 200), 1, 1,
                                                std::nullopt);
    };
    const auto d = std::make_shared<const PdfDiagnostic>(Code::READING_ORDER_UNVERIFIED);
    const auto pa = std::make_shared<const PdfDiagnostic>(Code::READING_ORDER_UNVERIFIED, PdfSourceLocator(0, 1));
    const auto pb = std::make_shared<const PdfDiagnostic>(Code::READING_ORDER_UNVERIFIED, PdfSourceLocator(1, 1));
    const auto scanned = b.make({}, {image("x"), image("y")}, "image_only", {pa});
    const auto mixed = b.make({b.line("m", {"ab"}, 700)}, {image("i"), image("j")}, "text_and_images", {pb, pa});
    const GeometryAssessment a = assess_geometry(document({scanned, mixed}, {d}));
    // A page with nothing but images is listed as a whole, and its images x and y are not named
    // again. On the page that also has text, each image is listed by itself.
    EXPECT_EQ(a.unavailable_pages, (std::vector<std::int64_t>{0}));
    EXPECT_EQ(a.unavailable_images, (std::vector<std::pair<std::int64_t, std::string>>{{1, "i"}, {1, "j"}}));
    // The document's diagnostics come first, then those of each page in page order. Nothing is
    // merged, so `pa` appears twice.
    EXPECT_EQ(a.source_diagnostics, (std::vector<PdfDiagnostic>{*d, *pa, *pb, *pa}));
}

TEST(GeometryAssessment, PagesOverTheLineCapKeepOnlyTheirLedger) {
    Builder b;
    const auto first = b.simple();
    std::vector<std::shared_ptr<const PdfLine>> lines;
    // This many lines goes over the cap. Steps of 0.3 bring the last top to 175.6, so all of them
    // still lie on the page, and each line adds two ledger entries: its letter and its line feed.
    for (int k = 0; k < 2049; ++k) lines.push_back(b.line("big" + std::to_string(k), {"a"}, 790 - 0.3 * k));
    const auto big = b.make(lines);
    const auto last = b.simple();
    const GeometryAssessment a = assess_geometry(document({first, big, last}));
    ASSERT_EQ(a.issues.size(), 1u);
    // One issue stands for the whole page, so it names no single lines and its box is the full
    // page.
    EXPECT_EQ(a.issues[0], (GeometryIssue{1, "enumeration_limit", {}, BBox(0, 0, 600, 800)}));
    // The capped page's lines are counted too, which makes 2053.
    EXPECT_EQ(a.source_line_count, 2 + 2049 + 2);
    ASSERT_EQ(a.units.size(), 4u);
    EXPECT_EQ(a.units[2].page_index, 2);
    // Unit indices run on without a gap although page 1 gave no units.
    EXPECT_EQ(a.units[2].index, 2);
    ASSERT_EQ(a.ledger.size(), 8u + 2049 * 2 + 8u);
    // The first page takes entries 0 to 7, so the capped page fills 8 to 4105.
    for (std::size_t k = 8; k < 8 + 2049 * 2; ++k) {
        ASSERT_EQ(a.ledger[k].disposition, "unclassified") << k << ": its line feeds too";
        ASSERT_FALSE(a.ledger[k].unit_index.has_value());
    }
    EXPECT_EQ(a.ledger.back().disposition, "layout_terminal_lf");
}

TEST(GeometryAssessment, TheRowRepairHook) {
    Builder b;
    // A braced list is evaluated from left to right, so the first call makes page 0 and the second
    // page 1.
    const auto doc = document({b.simple(), b.simple()});
    std::vector<std::int64_t> seen;
    // Setting a reason on every row leaves the page without units.
    const RowRepairHook refuse = [&](const PdfPageV4& page, const PageRows& rows) {
        seen.push_back(page.ordinal);
        PageRows out = rows;
        for (Row& row : out.rows) row.reason = "ambiguous_row";
        return out;
    };
    const GeometryAssessment repaired = assess_geometry(doc, refuse);
    EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 1}));
    EXPECT_TRUE(repaired.units.empty());
    // Two rows on each of two pages, with one issue for each refused row.
    EXPECT_EQ(repaired.issues.size(), 4u);
    for (const SourceSlice& s : repaired.ledger) EXPECT_EQ(s.disposition, "unclassified");
    // Handing the rows back unchanged must give the same assessment as having no hook at all.
    const RowRepairHook keep = [](const PdfPageV4&, const PageRows& rows) { return rows; };
    EXPECT_EQ(assess_geometry(doc, keep), assess_geometry(doc));
}

// One page of a hanging-indent flow above two short columns of page marks at
// its foot (whose tracks stand side by side: a page in columns). Flow rows are
// 10 high every 12 points from y 700: side 0 a left row 50 to 90, side 1 an
// indented row 70 to 470.
std::shared_ptr<const PdfPageV4> hanging_page(Builder& b, const std::vector<int>& sides) {
    std::vector<std::shared_ptr<const PdfLine>> lines;
    const std::string tag = "p" + std::to_string(b.page);
    auto add = [&](const std::string& id, double x0, double top, std::size_t chars) {
        const BBox box(x0, top - 10, x0 + 5.0 * static_cast<double>(chars), top);
        std::vector<std::shared_ptr<const PdfSpan>> spans = {
            b.span(id + ".w", std::u32string(chars, U'x'), 0, box, "native_text"),
            b.span(id + ".lf", U"\n", static_cast<std::int64_t>(chars), std::nullopt, "layout_separator")};
        lines.push_back(std::make_shared<const PdfLine>(id, PdfSourceLocator(b.page, std::nullopt), 0, box,
                                                        "horizontal", std::u32string(chars, U'x') + U"\n", spans));
    };
    // Flow rows go in before the marks, so the marks are rows 9 to 12 on a page of nine flow rows
    // and rows 10 to 13 on a page of ten.
    for (std::size_t i = 0; i < sides.size(); ++i)
        add(tag + "l" + std::to_string(i), sides[i] ? 70 : 50, 700 - 12.0 * static_cast<double>(i),
            sides[i] ? 80 : 8);
    // The marks have the same text and places on every page, which is what lets them be seen as
    // repeating. They stand well apart from the flow: even ten flow rows end at y 582, and the
    // highest mark starts at 140.
    add(tag + "m0", 50, 140, 5);
    add(tag + "m1", 300, 128, 5);
    add(tag + "m2", 50, 116, 5);
    add(tag + "m3", 300, 104, 5);
    return b.make(lines);
}

TEST(GeometryAssessment, UnitsRunOnAcrossALinkedPageBreak) {
    // `opening` starts with a left row and so with a new item. `continued` starts with an indented
    // row, which has no left row above it on its own page and can only carry on the item from the
    // page before.
    const std::vector<int> opening = {0, 1, 1, 0, 1, 0, 1, 0, 1};
    const std::vector<int> continued = {1, 0, 1, 1, 0, 1, 0, 1, 0, 1};
    auto assess = [](const std::vector<int>& first, const std::vector<int>& rest) {
        Builder b;
        // All four pages come from one builder, so their ordinals and ids follow on from each
        // other.
        std::vector<std::shared_ptr<const PdfPageV4>> pages{hanging_page(b, first)};
        for (int k = 0; k < 3; ++k) pages.push_back(hanging_page(b, rest));
        return assess_geometry(document(pages));
    };
    const GeometryAssessment a = assess(opening, continued);
    // Each page proves its own flow; the indented row opening pages 1 to 3
    // follows the template of the other pages' flows.
    ASSERT_EQ(a.layout_evidence.size(), 4u);
    // Row 0 is left out because the page's own flow cannot account for an indented row with no
    // left row before it; it turns up in the template evidence instead.
    EXPECT_EQ(a.layout_evidence[1].row_indices, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    ASSERT_EQ(a.template_evidence.size(), 3u);
    EXPECT_EQ(a.template_evidence[0].page_index, 1);
    EXPECT_EQ(a.template_evidence[0].row_indices, (std::vector<std::int64_t>{0}));
    EXPECT_TRUE(a.transfer_evidence.empty());
    // The marks at the foot of each page repeat on the others.
    ASSERT_EQ(a.page_links.size(), 3u);
    // The link joins row 8, the last flow row of page 0, to row 0 of page 1. It lists only the
    // marks of page 0, and the empty list for page 1 leaves those to the next link.
    EXPECT_EQ(a.page_links[0], (PageLink{0, "pdf-geometry-9", 8, 0, a.template_evidence[0].anchors,
                                         {{0, {9, 10, 11, 12}}, {1, {}}}, {"p0m0", "p0m1", "p0m2", "p0m3"}}));
    EXPECT_EQ(a.page_links[2].page_index, 2);
    // Four marks on each of four pages: the last page's ids are included although no link lists
    // its rows.
    EXPECT_EQ(a.page_mark_line_ids.size(), 16u);
    // The last unit of a linked page runs on at the first of the next.
    ASSERT_EQ(a.units.size(), 39u);
    // Units 8 and 18 close pages 0 and 1. Unit 38 closes the document, so nothing follows it.
    EXPECT_EQ(a.units[8].following, 9);
    EXPECT_EQ(a.units[18].following, 19);
    EXPECT_EQ(a.units[38].following, std::nullopt);
    // Rows a link marks are page marks; those of the last page, which no
    // link marks, stand in its column band.
    std::map<std::string, int> reasons;
    for (const GeometryIssue& i : a.issues) ++reasons[std::to_string(i.page_index) + " " + i.reason];
    EXPECT_EQ(reasons, (std::map<std::string, int>{
                           {"0 page_mark", 4}, {"1 page_mark", 4}, {"2 page_mark", 4}, {"3 ambiguous_region_order", 4}}));
    // Units at the indent anchor, and no left row wider than the flow allows.
    EXPECT_EQ(a.indented_unit_indices.size(), 5u + 3 * 6u);
    EXPECT_TRUE(a.wide_left_unit_indices.empty());
    EXPECT_TRUE(std::is_sorted(a.indented_unit_indices.begin(), a.indented_unit_indices.end()));

    // Pages that open with a new item at the left anchor are not linked.
    const GeometryAssessment apart = assess(opening, opening);
    EXPECT_TRUE(apart.page_links.empty());
    EXPECT_EQ(apart.units[8].following, std::nullopt);
}

TEST(GeometryAssessment, ThePublicEntryValidatesFirst) {
    const auto good = leafmill::testing::sample_document();
    EXPECT_EQ(assess_pdf_geometry(*good), assess_geometry(*good));
    // A page out of order fails the validation, whose error becomes the cause.
    const auto bad = leafmill::testing::make_document({leafmill::testing::make_page(1, {{{"a"}}})});
    try {
        assess_pdf_geometry(*bad);
        // Reached only if nothing was thrown. It records a failure without throwing, so the
        // handler below does not see it.
        ADD_FAILURE() << "no error";
    } catch (const PdfRecognitionInputError& e) {
        // The earlier case with a first page of ordinal 1 got "invalid PDF page" from
        // `assess_geometry`; the different message here comes from the validation, which runs
        // before it.
        EXPECT_STREQ(e.what(), "invalid page enumeration");
        try {
            // Does nothing when the error carries no cause, in which case the next line reports
            // the failure.
            std::rethrow_if_nested(e);
            ADD_FAILURE() << "no cause";
        } catch (const PdfValidationError& cause) {
            EXPECT_STREQ(cause.what(), "invalid page enumeration");
        }
    }
}

}  // namespace
