/*
 * Tests the object that gathers the analyses of one PDF document and shares them between the line,
 * structure and geometric routes. A small tagged page of dialogue goes through it, mostly with a
 * HandOver in place, since construction needs a registered certificate source. Comparing addresses
 * shows that a result is computed once and kept, while counters show what is cached or computed
 * again. The tests also fix the index ranges of the routes, the eviction order of the per-profile
 * caches, and the demand that preview and plausibility evidence refer to the very document and
 * geometry they were made from.
 */
#include "app/leafmill/pdf/analysis.h"

#include <gtest/gtest.h>

#include "app/leafmill/pdf/format_preview.h"
#include "app/leafmill/pdf/structure_route.h"
#include "app/leafmill/v11/candidates.h"
#include "app/leafmill/v11/source.h"
#include "tests/app/leafmill/pdf/analysis_fixture.h"
#include "tests/app/leafmill/pdf/structure_view_fixture.h"

using namespace leafmill::pdf;
namespace v11 = leafmill::v11;
using leafmill::Json;
using leafmill::testing::FakeCertificates;
using leafmill::testing::HandOver;
using leafmill::testing::TaggedPage;

namespace {

// "MARIA: ..." and "JOHN: ..." lines, one paragraph each, on one page.
leafmill::testing::TaggedDocument scene(int lines = 6) {
    TaggedPage page;
    for (int i = 0; i < lines; ++i) {
        const std::string text = std::string(i % 2 ? "JOHN" : "MARIA") + ": line " + std::to_string(i);
        page.push_back({{text, 72, 72 + 6.0 * static_cast<double>(text.size()), i + 1}});
    }
    return leafmill::testing::tagged_document({page});
}

// Profiles for different n differ in the stage direction prefix alone, which is enough to make
// them separate cache keys.
v11::ImportProfile profile(int n) {
    v11::ImportProfile p{"pdf", v11::Inline{"none"}};
    p.stage_direction = {v11::Prefix{{"SD" + std::to_string(n)}, "COLON"}};
    return p;
}

TEST(PdfSourceAnalysis, ConstructionTakesTheCertificatesOnce) {
    const auto built = scene();
    {
        // With no callback registered, construction throws. The saved one is put back before
        // HandOver saves and replaces it in turn.
        const auto saved = register_certificate_take(nullptr);
        EXPECT_THROW(PdfSourceAnalysis{built.document}, std::logic_error);
        register_certificate_take(saved);
    }
    HandOver hand_over;
    auto certificates = std::make_shared<FakeCertificates>();
    hand_over.retain(built.document, certificates);
    PdfSourceAnalysis first(built.document);
    EXPECT_FALSE(first.structure_units());
    EXPECT_FALSE(first.geometric_units());
    EXPECT_TRUE(first.has_certificates());
    // The first analysis emptied the entry for this document, so this one has no certificates and
    // its extended geometry is the plain geometry object itself.
    PdfSourceAnalysis second(built.document);
    EXPECT_FALSE(second.has_certificates());
    EXPECT_EQ(&second.extended_geometry(), &second.geometry());
    // With certificates the extended geometry is their assessment, kept once.
    EXPECT_NE(&first.extended_geometry(), &first.geometry());
    EXPECT_EQ(first.extended_geometry().policy_revision, "certified");
    EXPECT_EQ(&first.extended_geometry(), &first.extended_geometry());
    // Several reads of the extended geometry above led to a single assessment.
    EXPECT_EQ(certificates->assessments, 1);
    // Changing one of these four strings fails this test; the merge revision also appears as the
    // suffix of the merged geometry's policy revision.
    EXPECT_EQ(first.merge_revision, "pdf-same-line-merge-v1");
    EXPECT_EQ(first.geometry_revision, "pdf-geometry-9");
    EXPECT_EQ(first.detector_revision, "pdf-heuristic-2");
    EXPECT_EQ(first.geometric_revision, "pdf-geometric-units-v1r8");
}

TEST(PdfSourceAnalysis, CheckAdmitsOnlyItsOwnDocument) {
    HandOver hand_over;
    const auto built = scene();
    PdfSourceAnalysis analysis(built.document);
    EXPECT_NO_THROW(analysis.check(built.document));
    // The copy has equal content at another address, and identity is what check compares.
    const auto copy = std::make_shared<const PdfDocumentIRV4>(*built.document);
    try {
        analysis.check(copy);
        ADD_FAILURE() << "an equal copy was admitted";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "PDF analysis source/policy mismatch");
    }
    EXPECT_THROW(analysis.check(nullptr), std::invalid_argument);
}

TEST(PdfSourceAnalysis, DocumentWideAnalysesAreKept) {
    HandOver hand_over;
    const auto built = scene();
    PdfSourceAnalysis analysis(built.document);
    // The italic proofs read the geometry first and keep both.
    const auto& italics = analysis.synthetic_italics();
    EXPECT_EQ(&italics, &analysis.synthetic_italics());
    EXPECT_EQ(&analysis.geometry(), &analysis.geometry());
    const PdfDetectionAudit& audit = analysis.audit();
    EXPECT_EQ(&audit, &analysis.audit());
    // The audit points to the geometry object held by the analysis, not to an equal copy.
    EXPECT_EQ(audit.geometry.get(), &analysis.geometry());

    // No flagged group: the merged units are the extended ones, restamped, with stable locations.
    const GeometryAssessment& merged = analysis.merged_geometry();
    ASSERT_EQ(merged.units.size(), analysis.geometry().units.size());
    EXPECT_EQ(merged.policy_revision, analysis.geometry().policy_revision + "+pdf-same-line-merge-v1");
    for (const auto& unit : merged.units) EXPECT_EQ(unit.location_index, unit.index);
    EXPECT_EQ(&merged, &analysis.merged_geometry());

    // Base indexes: past the line units; the structure is off, so nothing more.
    EXPECT_EQ(analysis.structure_base_index(), static_cast<std::int64_t>(analysis.geometry().units.size()));
    EXPECT_EQ(analysis.geometric_base_index(), analysis.structure_base_index());
    EXPECT_EQ(analysis.recovered_base_index(), analysis.geometric_base_index());
    // Asking for the structure view with the structure route off is an error and does not yield an
    // empty view.
    EXPECT_THROW(analysis.structure_view(), std::logic_error);
}

TEST(PdfSourceAnalysis, BaseIndexesCountTheAcceptedStructure) {
    HandOver hand_over;
    const auto built = scene();
    // The document has one page, and the list holds one accepted verdict for it.
    const auto facts = std::make_shared<const StructureCertificates>(
        StructureCertificates{built.structure, std::vector<structure_view::PageVerdict>{{"accepted", {}}}});
    auto on = hand_over.analysis(built.document, true, facts);
    const std::int64_t base = on->structure_base_index();
    EXPECT_EQ(on->geometric_base_index(), base + static_cast<std::int64_t>(on->structure_view().units.size()));
    // Without this line an empty structure view would satisfy the equality above.
    EXPECT_GT(on->geometric_base_index(), base);
    // The facts are handed over again here, because the first analysis used up its entry.
    auto off = hand_over.analysis(built.document, false, facts);
    EXPECT_EQ(off->geometric_base_index(), off->structure_base_index());

    // The structure route's decision is remembered by profile value.
    const v11::ImportProfile inline_profile{"pdf", v11::Inline{"none"}};
    // Reading a decision does not make one: the pointer stays null until prepare has run for an
    // equal profile.
    EXPECT_EQ(on->route_decision(inline_profile), nullptr);
    const auto source = on->prepare(inline_profile);
    ASSERT_TRUE(source);
    ASSERT_NE(on->route_decision(inline_profile), nullptr);
    // Which route wins is left open. The remembered decision just has to agree with the route
    // recorded in the prepared source.
    EXPECT_EQ(on->route_decision(inline_profile)->route, source->unit_route == "structure" ? "structure" : "line");
    EXPECT_FALSE(on->geometric_decision(inline_profile));  // the geometric route is off
}

TEST(PdfSourceAnalysis, FailedAnalysesKeepNothing) {
    HandOver hand_over;
    const auto built = scene();
    auto failing = std::make_shared<FakeCertificates>();
    failing->fail = true;
    hand_over.retain(built.document, failing);
    PdfSourceAnalysis analysis(built.document);
    // The second attempt must fail in the same way and reach the certificates again, so two
    // assessments show that neither a result nor the failure was kept.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            (void)analysis.merged_geometry();
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "source geometry/font/locator mismatch");
        }
    }
    EXPECT_EQ(failing->assessments, 2);
}

TEST(PdfSourceAnalysis, PerProfileCachesAreBounded) {
    HandOver hand_over;
    const auto built = scene();
    PdfSourceAnalysis analysis(built.document);
    // Nine profiles go in and eight stay, which is the value of GEOMETRIC_PROFILES.
    for (int i = 0; i < 9; ++i) (void)analysis.line_uncertified(profile(i));
    EXPECT_EQ(analysis.line_facts_count(true), GEOMETRIC_PROFILES);
    EXPECT_EQ(analysis.line_facts_count(false), 0u);
    (void)analysis.line_uncertified(profile(0), false);
    // The flag selects a separate cache, so this call adds one entry there and leaves the full one
    // alone.
    EXPECT_EQ(analysis.line_facts_count(false), 1u);
    // No text-style rule: no line styles, and nothing prepared for them.
    EXPECT_FALSE(analysis.line_styles(profile(20)));
    EXPECT_EQ(analysis.line_facts_count(false), 1u);
    // This analysis was built without a geometric condition, hence there is no segmentation to
    // give.
    EXPECT_THROW(analysis.geometric_segmentation(profile(0)), std::logic_error);

    // Decisions: a read does not protect an entry, remembering again does.
    for (int i = 0; i < 8; ++i) analysis._remember(profile(i), geometric_route::GeometricDecision{"line", "in-page"});
    EXPECT_TRUE(analysis.geometric_decision(profile(0)));
    // The order from oldest is now 0, 2 to 7, 1. Profile 8 therefore pushes out 0, and profile 9
    // further down pushes out 2, while 1 survives with its new reason.
    analysis._remember(profile(1), geometric_route::GeometricDecision{"line", "in-page", "again"});
    analysis._remember(profile(8), geometric_route::GeometricDecision{"line", "in-page"});
    EXPECT_FALSE(analysis.geometric_decision(profile(0)));
    ASSERT_TRUE(analysis.geometric_decision(profile(1)));
    EXPECT_EQ(analysis.geometric_decision(profile(1))->reason, "again");
    analysis._remember(profile(9), geometric_route::GeometricDecision{"line", "in-page"});
    EXPECT_FALSE(analysis.geometric_decision(profile(2)));
    EXPECT_TRUE(analysis.geometric_decision(profile(1)));
}

TEST(ProfileCache, LeastRecentlyUsedGoesFirst) {
    ProfileCache<int, int> cache;
    for (int i = 0; i < 8; ++i) cache.store(i, i);
    ASSERT_TRUE(cache.find(0, true));  // refreshed: 1 is now the oldest
    cache.store(8, 8);
    EXPECT_EQ(cache.size(), GEOMETRIC_PROFILES);
    EXPECT_FALSE(cache.peek(1));
    EXPECT_TRUE(cache.peek(0));
    cache.find(2, false);  // not refreshed: 2 goes next
    cache.store(9, 9);
    EXPECT_FALSE(cache.peek(2));
    // From oldest to newest: refreshing 0 gives 1 to 7, 0; storing 8 drops 1; storing 9 drops 2.
    // Had peek refreshed its entry, 0 would stand after 8.
    EXPECT_EQ(cache.keys(), (std::vector<int>{3, 4, 5, 6, 7, 0, 8, 9}));
}

TEST(PdfSourceAnalysis, PreparesTheLineRoute) {
    HandOver hand_over;
    const auto built = scene();
    PdfSourceAnalysis analysis(built.document);
    const v11::ImportProfile inline_profile{"pdf", v11::Inline{"none"}};
    const auto merged = analysis.prepare(inline_profile);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->units.size(), analysis.geometry().units.size());
    ASSERT_TRUE(merged->geometry);
    // The comparison is by value, as the source carries its own copy of the assessment.
    EXPECT_EQ(*merged->geometry, analysis.geometry());
    const auto unmerged = analysis.prepare(inline_profile, false, false);
    ASSERT_TRUE(unmerged);
    // No group of this scene is merged, so preparing it without merging gives the same number of
    // units.
    EXPECT_EQ(unmerged->units.size(), merged->units.size());
}

TEST(PdfSourceAnalysis, GeometricRouteThroughTheAnalysis) {
    HandOver hand_over;
    const auto built = scene();
    // The third argument turns the geometric route on, and the same condition must come back in
    // the decision.
    PdfSourceAnalysis analysis(built.document, false, "in-page");
    const v11::ImportProfile inline_profile{"pdf", v11::Inline{"none"}};
    EXPECT_FALSE(analysis.geometric_decision(inline_profile));
    const auto source = analysis.prepare(inline_profile);
    ASSERT_TRUE(source);
    const auto decision = analysis.geometric_decision(inline_profile);
    ASSERT_TRUE(decision);
    EXPECT_EQ(decision->condition, "in-page");
    // The equality holds both ways: a geometry decision needs a geometric source, and any other
    // decision must not come with one. The recorded reason is printed on failure.
    EXPECT_EQ(decision->route == "geometry", source->unit_route == "geometric") << decision->reason.value_or("");
    const auto& segmentation = analysis.geometric_segmentation(inline_profile);
    // A newly built equal profile returns the same object, so the cache looks profiles up by
    // value.
    EXPECT_EQ(&segmentation, &analysis.geometric_segmentation(v11::ImportProfile{"pdf", v11::Inline{"none"}}));
    EXPECT_EQ(analysis.geometric_profiles_count(), 1u);
    // Fresh locations start past the geometric view's rows and layout lines.
    const auto& rows = analysis.geometric_rows();
    EXPECT_EQ(analysis.recovered_base_index(),
              analysis.geometric_base_index() + static_cast<std::int64_t>(rows.body().size()) +
                  static_cast<std::int64_t>(geometric_view::layout_lines(rows).size()));
}

TEST(FormatPreview, PreviewsThroughTheAnalysis) {
    HandOver hand_over;
    const auto built = scene();
    PdfSourceAnalysis analysis(built.document);
    const v11::ImportProfile inline_profile{"pdf", v11::Inline{"none"}};
    const auto copy = std::make_shared<const PdfDocumentIRV4>(*built.document);
    // The preview has to refuse a foreign document before it does any work, and the zero count
    // below shows that no line facts were gathered for it.
    EXPECT_THROW(preview_pdf_profile(copy, inline_profile, analysis), std::invalid_argument);
    EXPECT_EQ(analysis.line_facts_count(true), 0u);
    const Json preview = preview_pdf_profile(built.document, inline_profile, analysis);
    EXPECT_FALSE(preview.contains("profile"));
    EXPECT_TRUE(preview.contains("facets"));
    EXPECT_TRUE(preview.contains("locations"));
    // The audit read for the context is the analysis's own.
    EXPECT_EQ(&analysis.audit(), analysis.shared_audit().get());
    const Json unmerged = preview_pdf_profile(built.document, inline_profile, analysis, std::nullopt, false, false);
    EXPECT_FALSE(unmerged.contains("profile"));
}

TEST(FormatPreview, PlausibilityEvidenceOfAPreparedSourceIsItsOwn) {
    HandOver hand_over;
    const auto built = scene();
    PdfSourceAnalysis analysis(built.document);
    const auto source = analysis.prepare(v11::ImportProfile{"pdf", v11::Inline{"none"}});
    // The rest of the test needs a source that carries its own geometry and has no nomination.
    ASSERT_TRUE(source && source->geometry && !source->nomination);
    const auto candidates = v11::extract_candidates(source);
    // The analysis's audit names its own assessment, an equal copy of the
    // source's: the evidence would belong to another generation.
    v11::AnalysisContextOptions plain;
    plain.pdf_audit = analysis.shared_audit();
    // The original geometry is taken from the analysis too, so the two options agree with each
    // other but not with the source.
    plain.pdf_original_geometry = analysis.shared_geometry();
    EXPECT_THROW(v11::analysis_context(source, candidates, std::nullopt, plain), std::invalid_argument);
    const auto options = pdf_plausibility_options(source, analysis);
    // The helper supplies an audit that names the source's own geometry. Addresses are compared,
    // because an equal copy is what was refused above.
    EXPECT_EQ(options.pdf_audit->geometry.get(), &*source->geometry);
    const auto context = v11::analysis_context(source, candidates, std::nullopt, options);
    EXPECT_TRUE(context.pdf_evidence.has_value());
}

}  // namespace
