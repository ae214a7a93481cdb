/*
 * Covers the end of the structure audit from two sides. Doc describes a finished document as plain
 * data, and its failure method builds it, passes it to validate with a matching page list and
 * returns the exception text. The second test runs a real StructureAudit over a small object graph
 * in the order construct, observe, bind_page, finish, and looks at what finish adds. It then hands
 * the result for an absent structure to validate, which joins the two sides.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "app/glyphyard/structure.h"
#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/pdf/page_interpreter.h"
#include "pdf_object_fixtures.h"

namespace glyphyard::structure {
namespace {

using namespace glyphyard::testing;
using namespace leafmill::pdf;

std::shared_ptr<const PdfPageV4> ir_page(std::int64_t ordinal, std::int64_t object, std::int64_t glyphs) {
    return std::make_shared<const PdfPageV4>("p" + std::to_string(ordinal), PdfSourceLocator(ordinal, object),
                                             ordinal, BBox(0, 0, 612, 792), BBox(0, 0, 612, 792),
                                             BBox(0, 0, 612, 792), 0, std::vector<std::shared_ptr<const PdfTextBlock>>{},
                                             std::vector<std::shared_ptr<const PdfImage>>{},
                                             PageProvenanceV4("text", glyphs, 0, "text_layer_only"),
                                             std::vector<std::shared_ptr<const PdfDiagnostic>>{});
}

PdfDocumentIRV4 ir(std::vector<std::int64_t> glyphs) {
    std::vector<std::shared_ptr<const PdfPageV4>> pages;
    for (std::size_t i = 0; i < glyphs.size(); ++i)
        pages.push_back(ir_page(static_cast<std::int64_t>(i), 3 + static_cast<std::int64_t>(i), glyphs[i]));
    return PdfDocumentIRV4(PdfSource("a.pdf", 100), std::move(pages), "text_based", "text_layer_only", {});
}

std::shared_ptr<const StructureRun> run(std::int64_t start, std::int64_t end,
                                        std::optional<std::int64_t> owner = 10) {
    // One number serves as owner and as paragraph; a row that needs them to differ builds its run
    // directly.
    return std::make_shared<const StructureRun>(0, std::vector<std::int64_t>{20}, 0, 0, start, end, owner, owner,
                                                Strings{});
}

// A sound available document: one page (object 3) of 10 glyphs in two runs.
struct Doc {
    std::string status = "available";
    Strings issues;
    std::vector<std::shared_ptr<const StructureNode>> nodes = {
        std::make_shared<const StructureNode>(10, 1, "P", 10, Strings{})};
    // Each run starts where the one before ends, and the last ends at the glyph count, 10. The
    // coverage rows break one of these conditions at a time.
    std::vector<std::shared_ptr<const StructureRun>> runs = {run(0, 4), run(4, 10)};
    Strings page_issues;
    std::string digest = "d0";
    std::int64_t page_object = 3;
    std::vector<std::shared_ptr<const ToleratedLimit>> tolerated;
    // The digests the caller expects, one per page, whereas digest above is what the page record
    // claims.
    std::vector<std::string> digests = {"d0"};
    std::vector<std::int64_t> glyphs = {10};
    std::string failure() const {
        // There is always exactly one page record. A row that adds a second glyph count and a
        // second digest thus produces a document with too few records.
        auto page = std::make_shared<const StructurePage>(0, page_object, digest, page_issues, runs);
        const StructureDocument d(status, issues, nodes, {}, {page}, tolerated);
        try {
            validate(ir(glyphs), d, digests);
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
        return "";
    }
};

TEST(StructureValidate, RulesInOrder) {
    // The lambdas below are stored in the table and capture this helper by value, so each keeps
    // its own copy.
    auto tol = [](std::string address, std::string entry = "array") {
        return std::make_shared<const ToleratedLimit>(std::move(address), std::move(entry));
    };
    struct Case {
        const char* name;
        std::function<void(Doc&)> change;
        const char* text;
    };
    // A tolerated address passes as "root" or as digits without a leading zero, such as "7" or
    // "120". Digits of another script pass as well, while "07", "-1", "1.5", "root2" and an empty
    // address fail. Address and entry together must be unique, which is why "7" twice with the
    // same entry is refused.
    const std::vector<Case> cases = {
        {"sound", [](Doc&) {}, ""},
        {"unknown status", [](Doc& d) { d.status = "present"; }, "structure document"},
        {"more digests", [](Doc& d) { d.digests.push_back("d1"); }, "structure document"},
        {"fewer page records", [](Doc& d) { d.glyphs.push_back(0); d.digests.push_back("d1"); },
         "structure document"},
        {"available with issues", [](Doc& d) { d.issues = {"role_map"}; }, "structure document"},
        {"duplicate node before a wrong digest", [](Doc& d) {
             // Two faults at once: node 10 is listed twice and the digest is wrong. The expected
             // text shows that nodes are checked before the source identity.
             d.nodes.push_back(d.nodes[0]);
             d.digest = "x";
         }, "structure node identity"},
        {"tolerated on absent", [=](Doc& d) {
             d.status = "absent";
             // An absent structure without runs is valid, so clearing them leaves the tolerated
             // record as the only fault.
             d.runs.clear();
             d.tolerated = {tol("root", "lower")};
         }, "structure tolerated records"},
        {"duplicate tolerated", [=](Doc& d) { d.tolerated = {tol("7"), tol("7")}; }, "structure tolerated records"},
        {"addresses root, 7 and 120", [=](Doc& d) { d.tolerated = {tol("root"), tol("7"), tol("120")}; }, ""},
        {"Arabic-Indic digits", [=](Doc& d) { d.tolerated = {tol("\u0661\u0662")}; }, ""},
        {"empty address", [=](Doc& d) { d.tolerated = {tol("")}; }, "structure tolerated address"},
        {"leading zero", [=](Doc& d) { d.tolerated = {tol("07")}; }, "structure tolerated address"},
        {"negative", [=](Doc& d) { d.tolerated = {tol("-1")}; }, "structure tolerated address"},
        {"root2", [=](Doc& d) { d.tolerated = {tol("root2")}; }, "structure tolerated address"},
        {"fraction", [=](Doc& d) { d.tolerated = {tol("1.5")}; }, "structure tolerated address"},
        {"wrong digest", [](Doc& d) { d.digest = "x"; }, "structure source identity"},
        {"wrong page object", [](Doc& d) { d.page_object = 4; }, "structure source identity"},
        {"gap", [](Doc& d) { d.runs = {run(0, 4), run(5, 10)}; }, "structure glyph coverage"},
        {"overlap", [](Doc& d) { d.runs = {run(0, 4), run(3, 10)}; }, "structure glyph coverage"},
        {"empty run", [](Doc& d) { d.runs = {run(0, 4), run(4, 4), run(4, 10)}; }, "structure glyph coverage"},
        {"short of the end", [](Doc& d) { d.runs = {run(0, 4), run(4, 9)}; }, "structure glyph coverage"},
        {"past the end", [](Doc& d) { d.runs = {run(0, 11)}; }, "structure glyph coverage"},
        {"owner none", [](Doc& d) { d.runs = {run(0, 10, std::nullopt)}; }, ""},
        {"unknown owner", [](Doc& d) { d.runs = {run(0, 10, 11)}; }, "structure owner identity"},
        {"unknown paragraph", [](Doc& d) {
             // Owner 10 exists and paragraph 12 does not, so the owner check passes and the
             // paragraph check is reached.
             d.runs = {std::make_shared<const StructureRun>(0, std::vector<std::int64_t>{20}, 0, 0, 0, 10, 10, 12,
                                                            Strings{})};
         }, "structure paragraph identity"},
        {"incomplete page of an invalid structure", [](Doc& d) {
             // A page that ran out of budget may have no runs for its 10 glyphs as long as the
             // document itself is invalid. The next row has the same page in an available
             // document, where full coverage is required.
             d.status = "invalid";
             d.issues = {"structure_budget"};
             d.page_issues = {"structure_budget"};
             d.runs.clear();
         }, ""},
        {"budget page of an available structure", [](Doc& d) {
             d.page_issues = {"structure_budget"};
             d.runs.clear();
         }, "structure glyph coverage"},
        {"absent with glyphs and no runs", [](Doc& d) {
             // Coverage is not demanded of an absent structure, so 10 glyphs without runs are
             // fine.
             d.status = "absent";
             d.runs.clear();
         }, ""},
        {"no glyphs, no runs", [](Doc& d) {
             // Zero runs cover zero glyphs exactly, so an available structure may have such a
             // page.
             d.glyphs = {0};
             d.runs.clear();
         }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Doc d;
        c.change(d);
        EXPECT_EQ(d.failure(), c.text);
    }
}

PdfPageObject page_object(std::int64_t id, Object key) {
    PdfPageObject p;
    p.pageid = id;
    p.attrs = std::make_shared<Dict>(Dict{{"StructParents", std::move(key)}});
    return p;
}

TEST(StructureFinish, MissingPagesAndToleratedOrder) {
    ObjectStore store;
    // Paragraph 10 claims marked content 0 on page 3 and again on page 8. Page 8 is never observed
    // below, and that is what finish has to notice.
    store.put(10, dict({{"S", name("P")}, {"P", ref(1)}, {"Pg", ref(3)},
                        {"K", arr({0, dict({{"Type", name("MCR")}, {"MCID", 0}, {"Pg", ref(8)}})})}}));
    // Neither limit is a usable integer: the lower is null and the upper is 0.5. They are
    // tolerated, not fatal, and together with the two limits on the tree's root make the four
    // records expected below.
    store.put(30, dict({{"Nums", arr({0, arr({ref(10)})})}, {"Limits", arr({Object(), 0.5})}}));
    store.put(1, dict({{"K", ref(10)},
                       {"ParentTree", dict({{"Kids", arr({ref(30)})}, {"Limits", arr({0, 0})}})}}));
    StructureAudit audit({{"StructTreeRoot", ref(1)}}, store.resolver(), {});
    // The missing page cannot be known yet, as no page has been observed, so the status is still
    // available at this point.
    ASSERT_EQ(audit.status, "available");
    // Recorded child first, root last; the document orders them by node position, then entry.
    ASSERT_EQ(audit.tolerated.size(), 4u);
    // Exchanges the child's two records, so the order by entry must also come from sorting in
    // finish and not from the order of recording.
    std::swap(audit.tolerated[0], audit.tolerated[1]);
    evidence::Page page;
    // The evidence page is empty, so nothing on page 3 carries out the marked content that node 10
    // declares. This becomes an issue of the page, while the missing page 8 is an issue of the
    // document.
    audit.observe(page_object(3, Object(0)), page, {{0, {20}}});
    audit.bind_page("d");
    const auto doc = audit.finish();
    EXPECT_EQ(doc->status, "invalid");
    EXPECT_EQ(doc->issues, Strings{"structure_page_not_present"});
    EXPECT_EQ(doc->pages[0]->issues, Strings{"declared_mcid_not_executed"});
    std::vector<std::pair<std::string, std::string>> order;
    for (const auto& t : doc->tolerated) order.emplace_back(t->address, t->entry);
    // Sorting the addresses as text would put "30" before "root"; the position in the tree puts
    // the root first.
    EXPECT_EQ(order, (std::vector<std::pair<std::string, std::string>>{
                         {"root", "lower"}, {"root", "upper"}, {"30", "lower"}, {"30", "upper"}}));
    // Callers may finish twice: the missing page is not reported a second time.
    EXPECT_EQ(audit.finish()->issues, doc->issues) << "finish is idempotent";

    // An absent structure: one bare page record per page, accepted whatever the glyph counts.
    StructureAudit absent({}, store.resolver(), {});
    absent.observe(page_object(3, Object(0)), page, {});
    absent.bind_page("d0");
    const auto bare = absent.finish();
    EXPECT_EQ(bare->status, "absent");
    EXPECT_TRUE(bare->issues.empty() && bare->nodes.empty() && bare->tolerated.empty());
    // The page list claims 12 glyphs although the observed page had none. Only page, object 3 and
    // digest "d0" have to agree here.
    EXPECT_NO_THROW(validate(ir({12}), *bare, {"d0"}));
}

}  // namespace
}  // namespace glyphyard::structure
