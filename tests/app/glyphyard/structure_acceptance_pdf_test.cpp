// A tagged PDF built by hand, parsed whole with every sink: its pages
// interpreted, captured as evidence and grouped into the document model, its
// structure tree audited and each page observed, its annotations read from
// the page objects, each page evaluated for structure acceptance, and the
// records re-checked as the parent does.
#include <gtest/gtest.h>

#include "app/glyphyard/adapter.h"
#include "app/glyphyard/evidence.h"
#include "app/glyphyard/structure.h"
#include "app/glyphyard/structure_acceptance.h"
#include "app/leafmill/pdf/extraction.h"
#include "app/leafmill/pdf/reference_reader.h"
#include "app/leafmill/text.h"
#include "support/fuzz_seeds.h"
#include "tests/app/leafmill/pdf/pdf_builder.h"

namespace glyphyard::structure_acceptance {
namespace {

using namespace leafmill::pdf;

// Both pages show "ABC" at (100, 700) inside the marked content of their own
// paragraph; the second also shows an untagged "CAB" at (100, 600) and has a
// link annotation over its tagged text.
const char* const TAGGED = "/P << /MCID 0 >> BDC BT /F1 12 Tf 100 700 Td (ABC) Tj ET EMC";
// The leading space matters: the second page appends this to TAGGED, and without it the operators
// EMC and BT would run together into one token.
const char* const UNTAGGED = " BT /F1 12 Tf 100 600 Td (CAB) Tj ET";

struct File {
    std::string data;
    std::vector<std::int64_t> contents;  // content stream object per page
};

// Builds the two-page file. second_key becomes the second page's /StructParents: 1 selects that
// page's own entry in the parent tree, while 0 makes both pages claim the first entry.
File tagged_pdf(int second_key = 1) {
    leafmill::testing::PdfBuilder b;
    File f;
    // The literal references below depend on the order of the add calls, with numbering from 1:
    // catalog 1, page tree 2, structure root 3, pages 4 and 5, paragraphs 6 and 7. Inserting an
    // object among these shifts the numbers and breaks the links, so new objects belong after the
    // paragraphs.
    const int catalog = b.add("<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 3 0 R /MarkInfo << /Marked true >> >>");
    b.add("<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 2 >>");
    // The parent tree leads from page content back to its element: a page's /StructParents picks
    // the array, and the MCID indexes into it. Key 1 with MCID 0 gives object 7, the second
    // paragraph. This must agree with the /Pg and /K entries of the elements.
    b.add("<< /Type /StructTreeRoot /K [6 0 R 7 0 R] /ParentTree << /Nums [0 [6 0 R] 1 [7 0 R]] >> "
          "/ParentTreeNextKey 2 >>");
    b.add("");  // pages 4 and 5, set once the font exists
    b.add("");
    // /K 0 is the MCID within the page named by /Pg. MCIDs are numbered per page, so both
    // paragraphs can use 0.
    b.add("<< /Type /StructElem /S /P /P 3 0 R /Pg 4 0 R /K 0 >>");
    b.add("<< /Type /StructElem /S /P /P 3 0 R /Pg 5 0 R /K 0 >>");
    // These bytes hold no glyph outlines, so the text and its extents have to come from the font
    // dictionary's /ToUnicode and /Widths.
    const int program = b.add_stream("", "not a font program");
    const int descriptor = b.add("<< /Type /FontDescriptor /FontName /Test /Flags 32 /Descent -200 /FontFile2 " +
                                 std::to_string(program) + " 0 R >>");
    // The range maps codes 41 to 43 (hex) to consecutive characters from U+0041, so code 42 reads
    // as B.
    const int tounicode = b.add_stream(
        "", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <00> <FF> "
            "endcodespacerange 1 beginbfrange <41> <43> <0041> endbfrange endcmap end end");
    // Widths are in thousandths of the font size. At 12 points, ABC is (500 + 600 + 700) / 1000 *
    // 12 = 21.6 wide, so it spans x from 100 to 121.6.
    const int font = b.add("<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Test /FirstChar 65 /LastChar 67 "
                           "/Widths [500 600 700] /FontDescriptor " + std::to_string(descriptor) +
                           " 0 R /ToUnicode " + std::to_string(tounicode) + " 0 R >>");
    const int first = b.add_stream("", TAGGED);
    const int second = b.add_stream("", std::string(TAGGED) + UNTAGGED);
    const std::string resources = "/Resources << /Font << /F1 " + std::to_string(font) + " 0 R >> >>";
    b.set(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /StructParents 0 " + resources + " /Contents " +
                 std::to_string(first) + " 0 R >>");
    // The link rectangle covers x 90 to 140 and y 695 to 715. That encloses ABC on its baseline at
    // 700 but stays well above CAB at 600, so only the tagged text is overlapped.
    b.set(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /StructParents " + std::to_string(second_key) +
                 " " + resources + " /Contents " +
                 std::to_string(second) + " 0 R /Annots [<< /Type /Annot /Subtype /Link /Rect [90 695 140 715] >>] >>");
    f.data = b.build(catalog);
    f.contents = {first, second};
    return f;
}

TEST(StructureAcceptancePdf, HandBuiltTaggedFile) {
    const File file = tagged_pdf();
    fuzz_seeds::keep("pdf_adapter", file.data);
    std::shared_ptr<const StructureDocument> structure;
    std::vector<std::shared_ptr<const StructureAcceptancePage>> records;
    std::vector<std::shared_ptr<const evidence::Page>> pages;
    std::vector<std::string> digests;
    adapter::Sinks sinks;
    sinks.evidence_sink = [&](const std::shared_ptr<const evidence::Page>& page, const auto&, const auto&) {
        pages.push_back(page);
    };
    // The returned string becomes the page's digest: "s0" for ordinal 0 reappears in the structure
    // document below. Appending keeps digests indexed by page only while pages arrive in order.
    sinks.source_sink = [&](const std::shared_ptr<const PdfPageV4>& page, const auto&) -> std::optional<std::string> {
        digests.push_back("s" + std::to_string(page->ordinal));
        return digests.back();
    };
    sinks.structure_sink = [&](const std::shared_ptr<const StructureDocument>& d) { structure = d; };
    // A failed ASSERT_TRUE returns from this lambda only, not from the test. records then stays
    // empty, and the size check after the parse stops the test.
    sinks.acceptance_sink = [&](const std::vector<std::shared_ptr<const StructureAcceptancePage>>& r) {
        ASSERT_TRUE(structure) << "the structure document comes first";
        records = r;
    };
    const auto document = adapter::parse_pdf(file.data, "tagged.pdf", 600, std::nullopt, sinks);
    ASSERT_EQ(document->pages.size(), 2u);
    ASSERT_TRUE(structure);
    EXPECT_EQ(structure->status, "available");
    EXPECT_EQ(structure->issues, Strings{});
    ASSERT_EQ(structure->pages.size(), 2u);
    EXPECT_EQ(structure->pages[0]->issues, Strings{});
    EXPECT_EQ(structure->pages[0]->digest, "s0");
    EXPECT_NO_THROW(structure::validate(*document, *structure, digests));
    ASSERT_EQ(records.size(), 2u);

    EXPECT_EQ(records[0]->reasons, Strings{});
    EXPECT_EQ(records[0]->verdict, "accepted");
    // Ranges are half-open: {0, 3} covers the three letters of ABC, and on the second page {3, 6}
    // covers CAB, which starts where ABC ends.
    EXPECT_EQ(records[0]->p_owned_ranges, (Ranges{{0, 3}}));
    EXPECT_EQ(*records[0]->counts, AcceptanceCounts(3, 3, 0, 0, 0, 0, 0));
    EXPECT_EQ(records[1]->verdict, "rejected");
    // Both reasons are expected, in this order: the untagged CAB leaves ownership incomplete, and
    // the link lies over ABC. One failed check therefore doesn't hide another.
    EXPECT_EQ(records[1]->reasons, (Strings{"ownership_incomplete", "annotation_overlaps_text"}));
    EXPECT_EQ(records[1]->p_owned_ranges, (Ranges{{0, 3}}));
    EXPECT_EQ(records[1]->unclassified_ranges, (Ranges{{3, 6}}));
    EXPECT_EQ(records[1]->counts->annotations, 1);

    // The parent's re-check, once the worker has filled in both digests.
    std::vector<std::shared_ptr<const StructureAcceptancePage>> sent;
    std::vector<std::string> evidence_digests;
    // The records are const, so each is rebuilt with only its two digests replaced and every other
    // field carried over.
    for (const auto& r : records) {
        evidence_digests.push_back("e" + std::to_string(r->page));
        sent.push_back(std::make_shared<const StructureAcceptancePage>(
            r->page, digests.at(static_cast<std::size_t>(r->page)), evidence_digests.back(), r->policy,
            r->stroke_facts, r->partition, r->checks, r->p_owned_ranges, r->artifact_ranges,
            r->unowned_whitespace_ranges, r->unclassified_ranges, r->verdict, r->reasons, r->counts));
    }
    // The digest lists passed here must match what the records carry, page by page: "s0" and "e0"
    // for the first, "s1" and "e1" for the second.
    EXPECT_NO_THROW(validate_records(document->pages, structure->pages, sent, digests, evidence_digests));
}

// The second page reuses the first page's parent-tree key: the structure
// goes bad while the pages are read, so no acceptance record is handed on.
TEST(StructureAcceptancePdf, StructureSpoiledOnALaterPage) {
    std::shared_ptr<const StructureDocument> structure;
    // Set by any call of the acceptance sink, even one with an empty list, so the final check
    // proves that the sink was never called.
    bool accepted = false;
    adapter::Sinks sinks;
    sinks.evidence_sink = [](const auto&, const auto&, const auto&) {};
    sinks.structure_sink = [&](const std::shared_ptr<const StructureDocument>& d) { structure = d; };
    sinks.acceptance_sink = [&](const auto&) { accepted = true; };
    adapter::parse_pdf(tagged_pdf(0).data, "tagged.pdf", 600, std::nullopt, sinks);
    ASSERT_TRUE(structure);
    // The structure document is still delivered when it is invalid, and it names the cause. Only
    // the acceptance step is dropped.
    EXPECT_EQ(structure->status, "invalid");
    EXPECT_EQ(structure->issues, Strings{"reused_page_parent_key"});
    EXPECT_FALSE(accepted);
}

}  // namespace
}  // namespace glyphyard::structure_acceptance

#include "tests/app/leafmill/pdf/libreoffice_convert.h"

namespace glyphyard::structure_acceptance {
namespace {

// A tagged PDF that LibreOffice writes, its self-mapped Document role renamed
// in place so that the structure is usable: every page of plain paragraphs
// is judged, and the verdicts survive the parent's re-check.
TEST(StructureAcceptancePdf, LibreOfficeScene) {
    std::string text;
    // The blank line after each sentence makes it a paragraph of its own, giving 40 in all.
    for (int i = 0; i < 40; ++i) text += "MARIA: Line " + std::to_string(i) + " of the scene.\n\n";
    const auto converted = leafmill::testing::libreoffice_pdf_of(text, leafmill::testing::TAGGED_PDF_FILTER);
    // Without a converted file there is nothing to judge, so the test is skipped with the
    // converter's message rather than failed.
    if (converted.pdf.empty()) GTEST_SKIP() << converted.error;
    std::string patched = converted.pdf;
    const auto at = patched.find("/Document/Document");
    ASSERT_NE(at, std::string::npos);
    // Only the first name, the role map's key, changes, so Document no longer maps to itself. Old
    // and new names are both 9 bytes, which keeps the byte offsets in the cross-reference data
    // valid.
    patched.replace(at, 9, "/Documenx");
    std::shared_ptr<const StructureDocument> structure;
    std::vector<std::shared_ptr<const StructureAcceptancePage>> records;
    adapter::Sinks sinks;
    sinks.evidence_sink = [](const auto&, const auto&, const auto&) {};
    sinks.structure_sink = [&](const std::shared_ptr<const StructureDocument>& d) { structure = d; };
    sinks.acceptance_sink = [&](const auto& r) { records = r; };
    const auto document = adapter::parse_pdf(patched, "scene.pdf", 600, std::nullopt, sinks);
    ASSERT_TRUE(structure);
    EXPECT_EQ(structure->issues, Strings{});
    EXPECT_EQ(structure->status, "available");
    // One record per page is required before the loop, since the checks inside it would pass
    // trivially on an empty list.
    ASSERT_EQ(records.size(), document->pages.size());
    std::int64_t body = 0;
    for (const auto& r : records) {
        EXPECT_EQ(r->reasons, Strings{}) << "page " << r->page;
        EXPECT_EQ(r->verdict, "accepted");
        EXPECT_TRUE(r->unclassified_ranges.empty());
        body += r->counts->body_glyphs;
    }
    // Without spaces, a line has 22 characters for a one-digit number and 23 for two digits: 10 *
    // 22 + 30 * 23 = 910. The bound of 800 leaves some slack but still fails if a sizeable part of
    // the text is not counted as body.
    EXPECT_GT(body, 40 * 20) << "every line's letters are paragraph text";
    // No source sink is set in this test, so the digests are taken from the structure pages and
    // stay in page order for the lookup below.
    std::vector<std::string> digests;
    for (const auto& p : structure->pages) digests.push_back(p->digest);
    std::vector<std::shared_ptr<const StructureAcceptancePage>> sent;
    for (const auto& r : records)
        sent.push_back(std::make_shared<const StructureAcceptancePage>(
            r->page, digests.at(static_cast<std::size_t>(r->page)), "e", r->policy, r->stroke_facts, r->partition,
            r->checks, r->p_owned_ranges, r->artifact_ranges, r->unowned_whitespace_ranges, r->unclassified_ranges,
            r->verdict, r->reasons, r->counts));
    // Every record was given the same evidence digest "e", so the expected list repeats it once
    // per record.
    EXPECT_NO_THROW(validate_records(document->pages, structure->pages, sent, digests,
                                     std::vector<std::string>(sent.size(), "e")));
}

}  // namespace
}  // namespace glyphyard::structure_acceptance
