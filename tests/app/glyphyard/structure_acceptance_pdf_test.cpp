// A tagged PDF built by hand, read whole: its structure tree audited through
// the guarded parser, its pages interpreted for glyphs and grouped into the
// document model, its annotations read from the page objects, and each page
// evaluated for structure acceptance and re-checked as the parent does.
//
// The interpreter's position trace is not read back by the adapter yet, so
// each page's trace is written here from its content stream, event for
// event; evidence capture checks it and replays the graphics state from it.
#include <gtest/gtest.h>

#include "app/glyphyard/adapter.h"
#include "app/glyphyard/evidence.h"
#include "app/glyphyard/structure.h"
#include "app/glyphyard/structure_acceptance.h"
#include "app/leafmill/pdf/extraction.h"
#include "app/leafmill/pdf/reference_reader.h"
#include "app/leafmill/text.h"
#include "glyph_fixtures.h"
#include "tests/app/leafmill/pdf/pdf_builder.h"

namespace glyphyard::structure_acceptance {
namespace {

using namespace leafmill::pdf;
using glyphyard::testing::event;

// Both pages show "ABC" at (100, 700) inside the marked content of their own
// paragraph; the second also shows an untagged "CAB" at (100, 600) and has a
// link annotation over its tagged text.
const char* const TAGGED = "/P << /MCID 0 >> BDC BT /F1 12 Tf 100 700 Td (ABC) Tj ET EMC";
const char* const UNTAGGED = " BT /F1 12 Tf 100 600 Td (CAB) Tj ET";

struct File {
    std::string data;
    std::vector<std::int64_t> contents;  // content stream object per page
};

File tagged_pdf() {
    leafmill::testing::PdfBuilder b;
    File f;
    const int catalog = b.add("<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 3 0 R /MarkInfo << /Marked true >> >>");
    b.add("<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 2 >>");
    b.add("<< /Type /StructTreeRoot /K [6 0 R 7 0 R] /ParentTree << /Nums [0 [6 0 R] 1 [7 0 R]] >> "
          "/ParentTreeNextKey 2 >>");
    b.add("");  // pages 4 and 5, set once the font exists
    b.add("");
    b.add("<< /Type /StructElem /S /P /P 3 0 R /Pg 4 0 R /K 0 >>");
    b.add("<< /Type /StructElem /S /P /P 3 0 R /Pg 5 0 R /K 0 >>");
    const int program = b.add_stream("", "not a font program");
    const int descriptor = b.add("<< /Type /FontDescriptor /FontName /Test /Flags 32 /Descent -200 /FontFile2 " +
                                 std::to_string(program) + " 0 R >>");
    const int tounicode = b.add_stream(
        "", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <00> <FF> "
            "endcodespacerange 1 beginbfrange <41> <43> <0041> endbfrange endcmap end end");
    const int font = b.add("<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Test /FirstChar 65 /LastChar 67 "
                           "/Widths [500 600 700] /FontDescriptor " + std::to_string(descriptor) +
                           " 0 R /ToUnicode " + std::to_string(tounicode) + " 0 R >>");
    const int first = b.add_stream("", TAGGED);
    const int second = b.add_stream("", std::string(TAGGED) + UNTAGGED);
    const std::string resources = "/Resources << /Font << /F1 " + std::to_string(font) + " 0 R >> >>";
    b.set(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /StructParents 0 " + resources + " /Contents " +
                 std::to_string(first) + " 0 R >>");
    b.set(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /StructParents 1 " + resources + " /Contents " +
                 std::to_string(second) + " 0 R /Annots [<< /Type /Annot /Subtype /Link /Rect [90 695 140 715] >>] >>");
    f.data = b.build(catalog);
    f.contents = {first, second};
    return f;
}

// The trace of one "BT /F1 12 Tf x y Td (...) Tj ET" of three glyphs from `first`.
std::vector<evidence::Position> text_object(std::int64_t first, double y) {
    std::vector<evidence::Position> out = {event(1), event(13), event(4)};
    evidence::Position shown = glyphyard::testing::show(7, first, 3, 100, 100);
    shown.render = 0;
    out.push_back(shown);
    out.push_back(event(2));
    for (auto& p : out) {
        p.before = p.after = p.line_before = p.line_after = {1, 0, 0, 1, 100, y};
    }
    return out;
}

// A neutral marked-content begin (kind 1) or end (kind 2) at nesting depth 0.
evidence::Position marked(std::int64_t kind, std::int64_t mcid_plus_one = 0) {
    evidence::Position p = event(43, 0, 0);
    const double before = kind == 1 ? 0 : 1;
    p.params = {static_cast<double>(kind), 1, before, 1 - before, static_cast<double>(mcid_plus_one), 0};
    return p;
}

// The trace of one page: its tagged text object, and for the second page
// the untagged one after it.
std::vector<evidence::Position> trace_of(bool untagged) {
    std::vector<evidence::Position> events = {marked(1, 1)};
    for (const auto& p : text_object(0, 700)) events.push_back(p);
    events.push_back(marked(2));
    if (untagged)
        for (const auto& p : text_object(3, 600)) events.push_back(p);
    for (std::size_t i = 0; i < events.size(); ++i) events[i].id = static_cast<std::int64_t>(i);
    return events;
}

// Each glyph's show event.
std::vector<std::int64_t> shows_of(const std::vector<evidence::Position>& events, std::size_t glyphs) {
    std::vector<std::int64_t> out(glyphs, -1);
    for (const auto& e : events)
        if (e.op == 7)
            for (std::int64_t n = e.first_glyph; n < e.first_glyph + e.glyph_count; ++n)
                out.at(static_cast<std::size_t>(n)) = e.id;
    return out;
}

TEST(StructureAcceptancePdf, HandBuiltTaggedFile) {
    const File file = tagged_pdf();
    // Interpret the pages: the document model and the glyphs of each page.
    std::vector<std::vector<NativeGlyph>> natives;
    adapter::CAPTURE = [&](const PdfPageObject&, const std::vector<NativeGlyph>& g,
                           const std::vector<adapter::ImageObservation>&) { natives.push_back(g); };
    const auto document = adapter::parse_pdf(file.data, "tagged.pdf");
    adapter::CAPTURE = nullptr;
    ASSERT_EQ(document->pages.size(), 2u);
    ASSERT_EQ(natives.size(), 2u);
    ASSERT_EQ(natives[0].size(), 3u);
    ASSERT_EQ(natives[1].size(), 6u);

    // Audit the structure tree and observe each page.
    Budget budget(ParseOptions{});
    ActiveBudgetScope active(budget);
    GuardedParser parser(file.data, budget);
    GuardedDocument pdf(parser, budget);
    const auto objects = _pages(pdf, budget);
    const auto resolver = object_access::resolver_of(pdf);
    const std::function<void()> check = [&budget] { budget.check(); };
    structure::StructureAudit audit(*pdf.catalog(), resolver, check);
    EXPECT_EQ(audit.issues, std::set<std::string>{});
    std::vector<evidence::Page> pages;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const auto events = trace_of(i == 1);
        const evidence::Number zero = std::int64_t{0};
        const std::vector<evidence::Number> media{zero, zero, std::int64_t{612}, std::int64_t{792}};
        pages.push_back(evidence::capture(std::string(64, '0'), static_cast<std::int64_t>(i),
                                          evidence::PageFacts{objects[i].pageid, media, media, zero},
                                          {zero, zero, 612.0, 792.0}, natives[i], {}, check, events,
                                          shows_of(events, natives[i].size()),
                                          std::vector<std::optional<outline_evidence::Outline>>(natives[i].size())));
        audit.observe(objects[i], pages.back(), {{0, {file.contents[i]}}});
        audit.bind_page("s" + std::to_string(i));
    }
    const auto structure = audit.finish();
    ASSERT_EQ(structure->status, "available");
    EXPECT_TRUE(structure->issues.empty());
    EXPECT_NO_THROW(structure::validate(*document, *structure, {"s0", "s1"}));

    // Evaluate each page as the worker does, then re-check as the parent does.
    const auto view = AuditView::of(structure->nodes, structure->references);
    std::vector<std::shared_ptr<const StructureAcceptancePage>> records;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const auto annotations = annotation_rects(objects[i], resolver, check);
        const auto r = evaluate(pages[i], *document->pages[i], *structure->pages[i], view, annotations, check);
        records.push_back(std::make_shared<const StructureAcceptancePage>(
            r->page, "s" + std::to_string(i), "e" + std::to_string(i), r->policy, r->stroke_facts, r->partition,
            r->checks, r->p_owned_ranges, r->artifact_ranges, r->unowned_whitespace_ranges, r->unclassified_ranges,
            r->verdict, r->reasons, r->counts));
    }
    EXPECT_EQ(records[0]->reasons, Strings{});
    EXPECT_EQ(records[0]->verdict, "accepted");
    EXPECT_EQ(records[0]->p_owned_ranges, (Ranges{{0, 3}}));
    EXPECT_EQ(*records[0]->counts, AcceptanceCounts(3, 3, 0, 0, 0, 0, 0));
    EXPECT_EQ(records[1]->verdict, "rejected");
    EXPECT_EQ(records[1]->reasons, (Strings{"ownership_incomplete", "annotation_overlaps_text"}));
    EXPECT_EQ(records[1]->unclassified_ranges, (Ranges{{3, 6}}));
    EXPECT_EQ(records[1]->counts->annotations, 1);
    EXPECT_NO_THROW(validate_records(document->pages, structure->pages, records, {"s0", "s1"}, {"e0", "e1"}));
}

}  // namespace
}  // namespace glyphyard::structure_acceptance
