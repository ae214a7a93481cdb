/*
 * Pins the behaviour of the acceptance evaluator from its smallest parts upwards. Pure helpers get
 * literal inputs first, then annotation rectangles are read from a small object store, and last
 * the stages of Evaluation run on one four-glyph page. Stage holds that page as plain data which a
 * test alters before calling evaluate; evaluate runs partition, then the stage under test, and
 * copies the results out. Reason sets are compared whole, so an unexpected extra reason fails a
 * test just as a missing one does.
 */
#include <gtest/gtest.h>

#include "app/glyphyard/structure_acceptance.h"
#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/pdf/page_interpreter.h"
#include "glyph_fixtures.h"
#include "pdf_object_fixtures.h"

namespace glyphyard::structure_acceptance {
namespace {

using namespace glyphyard::testing;

TEST(AcceptanceHelpers, RangesMeetsAndTheView) {
    // Ranges are half-open and maximal: the "a" entries at indices 0 and 1 join into {0, 2}, the
    // single one at 3 gives {3, 4}, and 5 and 6 give {5, 7}.
    EXPECT_EQ(ranges({"a", "a", "b", "a", "c", "a", "a"}, "a"), (Ranges{{0, 2}, {3, 4}, {5, 7}}));
    EXPECT_TRUE(ranges({"b"}, "a").empty());
    EXPECT_TRUE(meets({0, 0, 1, 1}, {1, 1, 2, 2})) << "a shared corner";
    EXPECT_TRUE(meets({0, 0, 1, 1}, {1, 0.5, 2, 2})) << "a shared edge";
    // The comparison has no tolerance: closed boxes meet when they share a point, but a gap of
    // 0.0000001 already separates them.
    EXPECT_FALSE(meets({0, 0, 1, 1}, {1.0000001, 0, 2, 1}));
    const auto n1 = std::make_shared<const StructureNode>(10, 1, "P", 10, Strings{});
    const auto n2 = std::make_shared<const StructureNode>(11, 10, "Span", 10, Strings{});
    const auto r1 = std::make_shared<const StructureReference>(3, std::nullopt, 0, 10, 10, 0);
    const auto r2 = std::make_shared<const StructureReference>(3, std::nullopt, 0, 11, 10, 1);
    // Unlike r1 and r2 this reference has a value, 8, in its second field. The view leaves it out
    // of references, and r1 and r2 share the key {3, 0}, so three references shrink to one entry.
    const auto form = std::make_shared<const StructureReference>(3, 8, 1, 11, 10, 2);
    const auto view = AuditView::of({n1, n2}, {r1, r2, form});
    // node_order maps a node's number to its position in the list passed in, so node 11, listed
    // second, gets 1.
    EXPECT_EQ(view.node_order.at(11), 1);
    EXPECT_EQ(view.references.size(), 1u);
    EXPECT_EQ(view.references.at({3, 0}), r2) << "a later reference replaces an earlier one";
}

TEST(AcceptanceHelpers, AnnotationRectangles) {
    ObjectStore store;
    leafmill::pdf::PdfPageObject page;
    page.attrs = std::make_shared<Dict>();
    EXPECT_TRUE(annotation_rects(page, store.resolver(), {}).empty());
    (*page.attrs)["Annots"] = dict();
    // An Annots value of the wrong type counts as one unknown annotation, not as none, so a
    // malformed page cannot pass for one without annotations.
    EXPECT_EQ(annotation_rects(page, store.resolver(), {}), std::vector<Annotation>{std::nullopt});
    // Annots referring to null, or to nothing at all, is no annotation.
    (*page.attrs)["Annots"] = store.put(9, Object());
    // The callback runs per annotation, so it must stay silent when the list turns out empty.
    EXPECT_TRUE(annotation_rects(page, store.resolver(), [] { FAIL() << "nothing to check"; }).empty());
    (*page.attrs)["Annots"] = leafmill::pdf::Ref{77, 0};
    EXPECT_TRUE(annotation_rects(page, store.resolver(), {}).empty());
    (*page.attrs)["Annots"] = arr({});
    EXPECT_TRUE(annotation_rects(page, store.resolver(), [] { FAIL() << "nothing to check"; }).empty());
    (*page.attrs)["Annots"] = arr({dict({{"Rect", arr({10, 20.5, 0, 5})}}), dict({{"Rect", arr({0, 0, 1})}}),
                                   store.put(5, dict({{"Rect", store.put(6, arr({0, 0, 1, 1}))}})), Object(3),
                                   dict({{"Rect", arr({0, 0, 1, name("x")})}})});
    int checks = 0;
    const auto rects = annotation_rects(page, store.resolver(), [&] { ++checks; });
    // Corners are put in ascending order, so {10, 20.5, 0, 5} becomes {0, 5, 10, 20.5}. The third
    // entry is reached through two references, 5 and then 6. A rectangle of three numbers, an
    // entry that is no dictionary and a name among the coordinates each keep their place as
    // nullopt.
    EXPECT_EQ(rects, (std::vector<Annotation>{Box{0, 5, 10, 20.5}, std::nullopt, Box{0, 0, 1, 1}, std::nullopt,
                                              std::nullopt}));
    EXPECT_EQ(checks, 5);
    // With object 6 broken, the outcome is a single nullopt for the whole list, not five entries
    // with one hole: rectangles that could be read are given up too.
    store.broken = {6};
    EXPECT_EQ(annotation_rects(page, store.resolver(), {}), std::vector<Annotation>{std::nullopt});
    // An error raised by the callback must get out, unlike the broken object above, which is
    // turned into an unknown annotation. Otherwise a cancelled job would go on as if it had merely
    // met a bad file.
    EXPECT_THROW(annotation_rects(page, store.resolver(), [] { leafmill::pdf::fail(leafmill::pdf::Code::CANCELLED); }),
                 leafmill::pdf::PdfIngestionError);
}

std::shared_ptr<const leafmill::pdf::PdfPageV4> ir_page() {
    using namespace leafmill::pdf;
    // The 4 is the glyph count and must agree with the four glyphs in Stage; page 0 and object 3
    // likewise match the StructurePage built in evaluate.
    return std::make_shared<const PdfPageV4>("p", PdfSourceLocator(0, 3), 0, BBox(0, 0, 612, 792),
                                             BBox(0, 0, 612, 792), BBox(0, 0, 612, 792), 0,
                                             std::vector<std::shared_ptr<const PdfTextBlock>>{},
                                             std::vector<std::shared_ptr<const PdfImage>>{},
                                             PageProvenanceV4("text", 4, 0, "text_layer_only"),
                                             std::vector<std::shared_ptr<const PdfDiagnostic>>{});
}

std::shared_ptr<const StructureRun> run(std::int64_t start, std::int64_t end, std::optional<std::int64_t> paragraph,
                                        Strings issues = {}, std::int64_t scope = 0) {
    // The paragraph is passed twice, as owner and as paragraph, so these runs never have one
    // without the other.
    return std::make_shared<const StructureRun>(scope, std::vector<std::int64_t>{20}, 0, 0, start, end, paragraph,
                                                paragraph, std::move(issues));
}

// Four glyphs: "ab" owned by paragraph 10, a space, and "x" in the last run.
struct Stage {
    evidence::Page evidence = page_of({glyph(0, 100), glyph(1, 106), space(2, 112), glyph(3, 115, 6, "x")}, {});
    // The runs cover glyphs 0 to 4 without a gap, one run for each class that partition should
    // find.
    std::vector<std::shared_ptr<const StructureRun>> runs = {run(0, 2, 10), run(2, 3, std::nullopt, {"untagged"}),
                                                             run(3, 4, std::nullopt, {"artifact", "untagged"})};
    Strings page_issues;
    std::vector<std::shared_ptr<const StructureNode>> nodes = {
        std::make_shared<const StructureNode>(10, 1, "P", 10, Strings{})};
    std::vector<Annotation> annotations;
    std::function<void()> check;
    std::set<std::string> evaluate(const std::function<void(Evaluation&)>& stage) {
        // Set on each call, so a media box assigned by a test would be overwritten.
        evidence.media_box = {std::int64_t{0}, std::int64_t{0}, std::int64_t{612}, std::int64_t{792}};
        const auto page = ir_page();
        const StructurePage record(0, 3, "d", page_issues, runs);
        const auto view = AuditView::of(nodes, {});
        Evaluation e(evidence, *page, record, view, annotations, check);
        // Reasons and steps from partition are part of what a stage test sees. For the unchanged
        // page that is no reason and five steps.
        e.partition();
        stage(e);
        // Evaluation ends with this call, hence the copies. If the stage throws, they are skipped
        // and the members keep their former values.
        classes = e.classes;
        body = e.body;
        steps = e.steps;
        return e.reasons;
    }
    std::vector<std::string> classes;
    std::vector<std::int64_t> body;
    std::int64_t steps = 0;
};

using Reasons = std::set<std::string>;

TEST(AcceptanceStages, PartitionClassesAndReasons) {
    Stage s;
    EXPECT_EQ(s.evaluate([](Evaluation&) {}), Reasons{});
    EXPECT_EQ(s.classes, (std::vector<std::string>{"p_owned", "p_owned", "unowned_whitespace", "artifact"}));
    EXPECT_EQ(s.body, (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(s.steps, 4 + 1);

    Stage t;
    // The run is still marked as an artifact but carries another issue in place of "untagged".
    // That yields its own reason and not the general ownership_incomplete.
    t.runs[2] = run(3, 4, std::nullopt, {"artifact", "invalid_mcid_property"});
    EXPECT_EQ(t.evaluate([](Evaluation&) {}), Reasons{"artifact_not_neutral"});
    Stage u;
    // Without the last run, glyph 3 belongs to no run at all.
    u.runs.pop_back();
    EXPECT_EQ(u.evaluate([](Evaluation&) {}), Reasons{"ownership_incomplete"});
}

TEST(AcceptanceStages, StructureIntegrityAndPageFacts) {
    // Both stages run for each row, so a row also proves that the other stage adds nothing.
    const auto integrity = [](Evaluation& e) {
        e.structure_and_integrity();
        e.page_operations();
    };
    struct Row {
        const char* name;
        std::function<void(Stage&)> change;
        Reasons reasons;
    };
    // Two sources lead to marker_blocked: a marked-content blocker in the evidence and any issue
    // noted on the page record, here a balance issue. An image is a graphics blocker as well but
    // is reported as page_operation_blocked.
    const std::vector<Row> rows = {
        {"sound", [](Stage&) {}, {}},
        {"owned run in a form", [](Stage& s) { s.runs[0] = run(0, 2, 10, {}, 1); }, {"form_scope"}},
        {"alternate text on the paragraph", [](Stage& s) {
             s.nodes = {std::make_shared<const StructureNode>(10, 1, "P", 10, Strings{"replacement_or_alternate_text"})};
         }, {"replacement_text"}},
        {"paragraph inside a table cell", [](Stage& s) {
             // Paragraph 10 names node 5 as its parent, so the reason comes from the ancestor, not
             // from the paragraph's own role. The next row shows that a "P" is no better as a
             // container than a "TD".
             s.nodes = {std::make_shared<const StructureNode>(5, 1, "TD", std::nullopt, Strings{}),
                        std::make_shared<const StructureNode>(10, 5, "P", 10, Strings{})};
         }, {"unsupported_container"}},
        {"paragraph inside a paragraph", [](Stage& s) {
             s.nodes = {std::make_shared<const StructureNode>(5, 1, "P", 5, Strings{}),
                        std::make_shared<const StructureNode>(10, 5, "P", 10, Strings{})};
         }, {"unsupported_container"}},
        {"marked content unclosed", [](Stage& s) { s.evidence.graphics_blockers = {"marked_content_unclosed"}; },
         {"marker_blocked"}},
        {"page record with issues", [](Stage& s) { s.page_issues = {"marked_content_balance"}; },
         {"marker_blocked"}},
        {"image on the page", [](Stage& s) { s.evidence.graphics_blockers = {"image_on_page"}; },
         {"page_operation_blocked"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Stage s;
        row.change(s);
        EXPECT_EQ(s.evaluate(integrity), row.reasons);
    }
}

TEST(AcceptanceStages, AnnotationsAndTheBudget) {
    Stage s;
    // Glyph 1's box is 106..112 x 697..709; one absent annotation among rectangles.
    s.annotations = {Box{200, 200, 300, 300}, std::nullopt, std::nullopt, Box{112, 709, 150, 720}};
    // The last box shares just the point (112, 709) with glyph 1's box, and that is enough. The
    // two absent annotations add one reason between them because reasons form a set.
    EXPECT_EQ(s.evaluate([](Evaluation& e) { e.annotation_checks(); }),
              (Reasons{"annotation_overlaps_text", "annotation_unknown"}));
    EXPECT_EQ(s.steps, 5 + 4) << "each annotation costs a step";
    Stage apart;
    // Half a unit further out, the box starts at 709.5, above the glyph's top at 709, and nothing
    // meets.
    apart.annotations = {Box{112.5, 709.5, 150, 720}};
    EXPECT_EQ(apart.evaluate([](Evaluation& e) { e.annotation_checks(); }), Reasons{});

    // The step past the budget stops the evaluation.
    Stage b;
    EXPECT_THROW(b.evaluate([](Evaluation& e) {
        // Partition has already spent steps, so the remainder is computed from e.steps. This tick
        // lands exactly on PAGE_STEPS, and the next one goes past it.
        e.tick(PAGE_STEPS - e.steps);
        e.tick();
    }),
                 Exhausted);
    Stage exact;
    // The budget is inclusive: spending exactly PAGE_STEPS is allowed.
    EXPECT_NO_THROW(exact.evaluate([](Evaluation& e) { e.tick(PAGE_STEPS - e.steps); }));
}

}  // namespace
}  // namespace glyphyard::structure_acceptance
