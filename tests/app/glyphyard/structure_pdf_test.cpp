// The structure audit over whole files: a tagged PDF that LibreOffice
// writes, and hostile structure trees built by hand, read through the
// guarded object parser and document.
#include <gtest/gtest.h>

#include "app/glyphyard/marked_content.h"
#include "app/glyphyard/solid_color.h"
#include "app/glyphyard/structure.h"
#include "app/glyphyard/structure_acceptance.h"
#include "app/leafmill/pdf/extraction.h"
#include "app/leafmill/pdf/reference_reader.h"
#include "support/fuzz_seeds.h"
#include "tests/app/leafmill/pdf/libreoffice_convert.h"
#include "tests/app/leafmill/pdf/pdf_builder.h"

namespace glyphyard::structure {
namespace {

using namespace leafmill::pdf;

// Carries results out of audit_file, whose parser, document and budget end with the call. The
// setup issues and the parent count are both taken before the first page is observed.
struct Audited {
    std::shared_ptr<const StructureDocument> document;
    std::set<std::string> setup_issues;
    std::size_t parents = 0;
};

// Reads the file under one budget, builds the audit from the catalogue, observes the pages in
// order and then finishes the audit. The pages carry no events, so no runs can arise and only the
// tree and the parent lookup are exercised. Each digest is bound straight after its page is
// observed, because bind_page works on the latest one.
Audited audit_file(const std::string& data) {
    fuzz_seeds::keep("pdf_structure", data);
    Budget budget(ParseOptions{});
    ActiveBudgetScope active(budget);
    GuardedParser parser(data, budget);
    GuardedDocument document(parser, budget);
    const auto pages = _pages(document, budget);
    StructureAudit audit(*document.catalog(), object_access::resolver_of(document), [&budget] { budget.check(); });
    Audited out;
    // Copied at this point so that issues added while observing pages do not mix with those found
    // in the tree itself.
    out.setup_issues = audit.issues;
    out.parents = audit.parents.size();
    for (std::size_t i = 0; i < pages.size(); ++i) {
        evidence::Page page;
        page.index = static_cast<std::int64_t>(i);
        audit.observe(pages[i], page, {{0, {1}}});
        audit.bind_page("d" + std::to_string(i));
    }
    out.document = audit.finish();
    return out;
}

TEST(StructurePdf, TaggedLibreOfficeDocument) {
    std::string text;
    // Seventy paragraphs are enough to fill more than one page, which the page count below depends
    // on.
    for (int i = 0; i < 70; ++i) text += "MARIA: Line " + std::to_string(i) + " of the scene.\n\n";
    const auto converted = leafmill::testing::libreoffice_pdf_of(text, leafmill::testing::TAGGED_PDF_FILTER);
    // An empty result means the conversion did not work here; the test is then skipped with the
    // converter's message instead of failing.
    if (converted.pdf.empty()) GTEST_SKIP() << converted.error;
    // LibreOffice maps Document to itself in its role map, which the audit
    // takes for a cycle.
    EXPECT_EQ(audit_file(converted.pdf).setup_issues, std::set<std::string>{"role_map_cycle"});
    // With that one entry renamed in place (same length, offsets unchanged)
    // the tree is read whole.
    std::string patched = converted.pdf;
    const auto at = patched.find("/Document/Document");
    ASSERT_NE(at, std::string::npos);
    // Both names are 9 characters long, and only the first of the pair is changed:
    // "/Document/Document" becomes "/Documenx/Document". Document itself then has no entry in the
    // role map, so the cycle is gone.
    patched.replace(at, 9, "/Documenx");
    const Audited a = audit_file(patched);
    EXPECT_EQ(Strings(a.setup_issues.begin(), a.setup_issues.end()), Strings{});
    EXPECT_GT(a.parents, 0u);
    const auto& doc = *a.document;
    ASSERT_GE(doc.pages.size(), 2u);
    std::size_t paragraphs = 0;
    // Adds 1 for a P node that is its own paragraph and 0 otherwise, as the && expression is a
    // bool.
    for (const auto& n : doc.nodes) paragraphs += n->tag == "P" && n->paragraph == n->object_id;
    EXPECT_GE(paragraphs, 70u);
    EXPECT_GE(doc.references.size(), 70u);
    for (const auto& r : doc.references) {
        EXPECT_FALSE(r->stream_object);
        // Stops at the first reference without a paragraph; each piece of tagged text has to lead
        // to one.
        ASSERT_TRUE(r->paragraph);
    }
    // Every page finds its parent-tree array; with no trace replayed, its
    // declared marked content is reported as not executed.
    for (const auto& p : doc.pages) {
        EXPECT_EQ(p->issues, Strings{"declared_mcid_not_executed"}) << p->page;
        EXPECT_TRUE(p->runs.empty());
    }
    EXPECT_EQ(doc.status, "available") << "page issues leave the structure usable";
}

// A one-page file whose catalogue's structure tree root is object 3 with
// the given body; `extra` objects follow from number 5 on.
std::string tagged_file(const std::string& root, const std::vector<std::string>& extra = {}) {
    leafmill::testing::PdfBuilder b;
    const int catalog = b.add("<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 3 0 R /MarkInfo << /Marked true >> >>");
    b.add("<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
    b.add(root);
    b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /StructParents 0 /Resources << >> >>");
    for (const auto& body : extra) b.add(body);
    return b.build(catalog);
}

TEST(StructurePdf, HostileTrees) {
    struct Case {
        const char* name;
        std::string file;
        std::string issue;
    };
    std::vector<Case> cases;
    // Element 5 has kid 6 and element 6 has kid 5 again. On the second visit 5 names 3 as its
    // parent and not 6, but only the repetition is expected, not a parent mismatch.
    cases.push_back({"element cycle",
                     tagged_file("<< /Type /StructTreeRoot /K 5 0 R /ParentTree << /Nums [0 []] >> >>",
                                 {"<< /S /P /P 3 0 R /Pg 4 0 R /K 6 0 R >>", "<< /S /Span /P 5 0 R /K 5 0 R >>"}),
                     "repeated_structure_node"});
    // Element 6 is reached through 5, yet its own P entry names the root, object 3.
    cases.push_back({"parent elsewhere",
                     tagged_file("<< /Type /StructTreeRoot /K 5 0 R /ParentTree << /Nums [0 []] >> >>",
                                 {"<< /S /P /P 3 0 R /Pg 4 0 R /K 6 0 R >>", "<< /S /Span /P 3 0 R /K 0 >>"}),
                     "structure_parent_mismatch"});
    cases.push_back({"self-referencing kid",
                     tagged_file("<< /Type /StructTreeRoot /K 5 0 R /ParentTree << /Nums [0 []] >> >>",
                                 {"<< /S /P /P 3 0 R /K 5 0 R >>"}),
                     "repeated_structure_node"});
    {
        // 100 levels of elements, each the parent of the next.
        std::vector<std::string> chain;
        // Level i becomes object 5 + i. For i = 0 that is object 5 with parent 3 and kid 6; for i
        // = 1 object 6 with parent 5 and kid 7; for i = 99 object 104 with parent 103 and kid 105.
        // The links agree with each other, so the depth alone can be refused.
        for (int i = 0; i < 100; ++i)
            chain.push_back("<< /S /Div /P " + std::to_string(i == 0 ? 3 : 4 + i) + " 0 R /K " +
                            std::to_string(6 + i) + " 0 R >>");
        // This is object 105, the kid that the last level points to.
        chain.push_back("<< /S /P /P 104 0 R >>");
        cases.push_back({"deep nesting",
                         tagged_file("<< /Type /StructTreeRoot /K 5 0 R /ParentTree << /Nums [0 []] >> >>", chain),
                         "structure_budget"});
    }
    {
        // A number tree whose root has 60000 kids.
        std::string kids;
        // Each kid is the same object 5, yet the expected issue is parent_tree_shape and not
        // parent_tree_cycle: the size is refused before the repetition counts.
        for (int i = 0; i < 60000; ++i) kids += "5 0 R ";
        cases.push_back({"huge number tree",
                         tagged_file("<< /Type /StructTreeRoot /ParentTree << /Kids [" + kids + "] >> >>",
                                     {"<< /Nums [0 []] >>"}),
                         "parent_tree_shape"});
        // The same repetition with just two kids stays within the size limit and is reported as a
        // cycle.
        cases.push_back({"number tree kid twice",
                         tagged_file("<< /Type /StructTreeRoot /ParentTree << /Kids [5 0 R 5 0 R] >> >>",
                                     {"<< /Nums [0 []] /Limits [0 0] >>"}),
                         "parent_tree_cycle"});
    }
    // Node 5 is its own only kid, and the root reaches it through an indirect ParentTree.
    cases.push_back({"number tree cycle",
                     tagged_file("<< /Type /StructTreeRoot /ParentTree 5 0 R >>", {"<< /Kids [5 0 R] >>"}),
                     "parent_tree_cycle"});
    // Object 5 is nothing but a reference to 6, and 6 nothing but a reference to 5, so resolving K
    // never arrives at a value.
    cases.push_back({"reference loop",
                     tagged_file("<< /Type /StructTreeRoot /K 5 0 R /ParentTree << /Nums [0 []] >> >>",
                                 {"6 0 R", "5 0 R"}),
                     "reference_cycle"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Audited a = audit_file(c.file);
        // Compares the whole set, so a file that raised a second issue would fail too.
        EXPECT_EQ(a.setup_issues, std::set<std::string>{c.issue});
        EXPECT_EQ(a.document->status, "invalid");
        // An invalid tree does not stop the pages from being recorded.
        EXPECT_EQ(a.document->pages.size(), 1u);
    }
}

// A page's resources read through the document: colour spaces (one an ICC
// profile in a Flate stream, one with corrupt Flate data), property lists
// and annotations.
TEST(StructurePdf, PageResources) {
    std::string profile(200, '\0');
    // The first four bytes of an ICC profile hold its size, high byte first: 0, 0, 0, 200 matches
    // the length of the string. The colour space belongs at offset 16 and the acsp signature at
    // 36.
    profile[0] = 0, profile[3] = static_cast<char>(200);
    profile.replace(16, 4, "RGB ");
    profile.replace(36, 4, "acsp");
    leafmill::testing::PdfBuilder b;
    // The objects added below are 1 catalogue, 2 page list, 3 page, 4 and 5 profile streams, 6
    // colour space, 7 property list and 8 annotation; the page body relies on this order.
    const int catalog = b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /ColorSpace << /A [/ICCBased 4 0 R] "
          "/B [/ICCBased 5 0 R] /C /DeviceCMYK /D 6 0 R >> /Properties << /P0 << /MCID 0 /Alt (x) >> /P1 7 0 R "
          "/P2 << /Type /Layout >> >> >> /Annots [<< /Rect [10 10 0 0] >> 8 0 R] >>");
    b.add_stream("/N 3 /Filter /FlateDecode", leafmill::testing::deflate_bytes(profile));
    b.add_stream("/N 3 /Filter /FlateDecode", "not flate data");
    b.add("/DeviceGray");
    b.add("<< /MCID 16777215 >>");
    b.add("<< /Subtype /Link >>");
    const std::string data = b.build(catalog);
    fuzz_seeds::keep("pdf_structure", data);
    // Repeats the set-up of audit_file, because the resolver reads through the document, which has
    // to stay alive for the calls below.
    Budget budget(ParseOptions{});
    ActiveBudgetScope active(budget);
    GuardedParser parser(data, budget);
    GuardedDocument document(parser, budget);
    const auto pages = _pages(document, budget);
    ASSERT_EQ(pages.size(), 1u);
    const auto resolver = object_access::resolver_of(document);
    const auto check = [&budget] { budget.check(); };
    const Dict& resources = *pages[0].resources.as_dict();
    const Object spaces = document.resolve(resources.at("ColorSpace"));
    std::map<std::string, int> counts;
    for (const auto& [name, space] : *spaces.as_dict()) counts[name] = solid_color::components(space, resolver, check);
    // B counts 0 although its dictionary says N 3, because its data cannot be inflated. D reaches
    // DeviceGray through a reference.
    EXPECT_EQ(counts, (std::map<std::string, int>{{"A", 3}, {"B", 0}, {"C", 4}, {"D", 1}}));
    const Object properties = resources.at("Properties");
    EXPECT_EQ(marked_content::properties(properties, resolver, check),
              (std::pair<bool, std::map<std::string, int>>{true, {{"P0", 1}, {"P1", 1}, {"P2", 2}}}));
    // Each pair is the MCID plus one and the flags, as in the event params. P0 has MCID 0 and an
    // Alt entry, giving {1, 1}. The number in P1 is not taken as an MCID, giving 0 with flag 4. P2
    // has neither.
    EXPECT_EQ(marked_content::structure_properties(properties, resolver, check),
              (std::map<std::string, std::pair<std::int64_t, std::int64_t>>{
                  {"P0", {1, 1}}, {"P1", {0, 4}}, {"P2", {0, 0}}}));
    // The corners [10 10 0 0] come back in ascending order as 0, 0, 10, 10. The link without a
    // Rect keeps its place in the list as an empty entry.
    EXPECT_EQ(structure_acceptance::annotation_rects(pages[0], resolver, check),
              (std::vector<structure_acceptance::Annotation>{structure_acceptance::Box{0, 0, 10, 10}, std::nullopt}));
}

}  // namespace
}  // namespace glyphyard::structure
