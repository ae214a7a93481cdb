/*
 * Checks how PDF evidence is gathered for label candidates and how it feeds analysis and review.
 * _pdf_evidence takes a prepared source, its candidates and a detection audit, and sorts
 * occurrences into speaker, body and furniture by the units the audit's cores counted and by place
 * on the page. The audit has to refer to the right geometry object, not just an equal one, so the
 * tests share the source's own and use equal copies to provoke refusals. The closing tests drive
 * range coverage and repeated page positions directly.
 */
#include "app/leafmill/v11/plausibility.h"

#include "../pdf_fixture.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/nomination_policy.h"
#include "app/leafmill/v11/pdf_line_services.h"
#include "app/leafmill/v11/review.h"

#include <gtest/gtest.h>

#include <functional>

namespace leafmill::v11 {
namespace {

// Catches std::exception of any kind, so a match proves the message alone; where the type matters
// the tests use EXPECT_THROW.
std::string message_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(none)";
}

std::string line_id(int page, int block, int line) {
    return "pdf:line:" + std::to_string(page) + ":" + std::to_string(block) + "." + std::to_string(line);
}
std::string block_id(int page, int block) { return "pdf:block:" + std::to_string(page) + ":" + std::to_string(block); }
std::string span_id(int page, int block, int line, int span) {
    return "pdf:span:" + std::to_string(page) + ":" + std::to_string(block) + "." + std::to_string(line) + "." +
           std::to_string(span);
}

// No geometry assessment is registered while a test runs: every test passes its own.
struct FakeServices {
    PdfLineServices saved = register_pdf_line_services(PdfLineServices{nullptr});
    ~FakeServices() { register_pdf_line_services(saved); }
};

constexpr int PAGES = 5;
// The last line opens a bracket it does not close, which keeps it from becoming a label, so an
// audit can name it as a witness that must fail.
const std::vector<std::string> LINES{"HAMLET", "To be, or not to be, that is the question.", "OPHELIA",
                                     "Good my lord (how does your honour"};

// Five pages of one block each, one unit per line. HAMLET stands at one place
// on every page (like a running head); OPHELIA moves down from page to page.
class PdfEvidenceTest : public ::testing::Test {
protected:
    FakeServices services;
    // The members build on each other in declaration order: document, source, set, own. Moving one
    // up would make it read a member not yet initialised.
    PdfDocumentPtr document = [] {
        std::vector<std::shared_ptr<const pdf::PdfPageV4>> pages;
        for (int p = 0; p < PAGES; ++p) {
            std::vector<std::vector<std::string>> lines;
            for (const auto& l : LINES) lines.push_back({l});
            pages.push_back(testing::make_page(p, {lines}));
        }
        return testing::make_document(pages);
    }();

    pdf::PdfRecognitionUnit unit(int page, int line) const {
        auto segment = pdf_segment(*document, page, block_id(page, 0), line_id(page, 0, line), span_id(page, 0, line, 0),
                                   0, static_cast<std::int64_t>(LINES[static_cast<std::size_t>(line)].size()));
        pdf::PdfRecognitionUnit u{page * 4 + line};
        u.page_index = page;
        u.region_index = 0;
        u.line_index = line;
        // OPHELIA sits at y 200 on page 0 and 440 on page 4, so no two pages agree; the other
        // lines keep the same y on each page.
        double y = line == 2 ? 200.0 + 60.0 * page : 100.0 * line;
        u.bbox = pdf::BBox(50, y, 300, y + 12);
        u.matching_text = text::to_u32(segment.text);
        u.mapping.push_back(pdf::ViewSlice{0, static_cast<std::int64_t>(u.matching_text.size()), segment});
        u.source_slices.push_back(segment);
        if (line < 3) u.following = u.index + 1;  // one run of lines per page
        return u;
    }

    std::shared_ptr<const PreparedSource> source = [this] {
        pdf::GeometryAssessment geometry{"pdf-geometry-9", {}};
        for (int p = 0; p < PAGES; ++p)
            for (int l = 0; l < 4; ++l) geometry.units.push_back(unit(p, l));
        PrepareOptions options{"tok"};
        options.geometry = geometry;
        return prepare_source(document, ImportProfile{"pdf", Separate{}}, options);
    }();
    std::shared_ptr<const CandidateSet> set = extract_candidates(source);
    // Shares ownership of the source while pointing at the geometry inside it. The address
    // matters, because an equal geometry at another address is refused.
    std::shared_ptr<const pdf::GeometryAssessment> own{source, &*source->geometry};

    // Looks a candidate up by its label key. The reference points into set, and an unknown key
    // throws rather than giving the test something false to compare.
    const Candidate& candidate(const char* key) const {
        for (const auto& c : set->candidates)
            if (c.label_key == text::to_u32(key)) return c;
        throw std::logic_error("no candidate");
    }
    // Turns positions into occurrence ids. HAMLET, OPHELIA and the speech each stand once per
    // page, so position and page number agree: 4 means the one on page 4.
    std::vector<std::string> ids(const char* key, std::vector<int> positions) const {
        std::vector<std::string> out;
        for (auto p : positions) out.push_back(candidate(key).occurrences.at(static_cast<std::size_t>(p)).id);
        return out;
    }

    // Builds the audit the tests start from. The argument replaces only the detection result, so a
    // result that does not suit the source can be tried with unchanged cores.
    pdf::PdfDetectionAudit audit(pdf::PdfProfileDetectionResult result = MatchedProfile<ImportProfile>{
                                     ImportProfile{"pdf", Separate{}}}) const {
        // The separate core counts HAMLET on pages 0-2, the speech of page 0,
        // and OPHELIA's line of page 4 as furniture.
        pdf::CoreEvidence separate{"separate", true, {}, {0, 4, 8}, {1}, 3, 1, 10};
        separate.furniture_units = {18};
        pdf::CoreEvidence inline_core{"inline", false, {"no_events"}, {}, {}, 0, 0, 0};
        // Unit 2 is OPHELIA on page 0. Its absence from the results shows that the inline core is
        // not consulted for a separate profile.
        inline_core.furniture_units = {2};
        return pdf::PdfDetectionAudit{"pdf-heuristic-2", own, {inline_core, separate}, {}, std::move(result), {}};
    }
};

TEST_F(PdfEvidenceTest, ClassifiesOccurrencesAgainstTheWitnesses) {
    ASSERT_EQ(set->candidates.size(), 3u);  // every line alone in its run may be a label, but for the open bracket
    ASSERT_EQ(candidate("HAMLET").occurrences.size(), 5u);
    ASSERT_EQ(candidate("OPHELIA").occurrences.size(), 5u);
    auto evidence = _pdf_evidence(*source, *set, audit());
    EXPECT_EQ(evidence.source_context, *source->context);
    EXPECT_EQ(evidence.detector_policy, "pdf-heuristic-2");
    EXPECT_EQ(evidence.detector_status, "matched");
    EXPECT_TRUE(evidence.compatible_core);
    EXPECT_EQ(evidence.eligible_pages, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(evidence.eligible_regions.size(), 5u);
    ASSERT_EQ(evidence.candidates.size(), 3u);
    const auto& hamlet = evidence.candidates[0];
    EXPECT_EQ(hamlet.candidate_id, candidate("HAMLET").id);
    EXPECT_EQ(hamlet.occurrence_ids, ids("HAMLET", {0, 1, 2, 3, 4}));
    EXPECT_EQ(hamlet.speaker_occurrence_ids, ids("HAMLET", {0, 1, 2}));
    EXPECT_TRUE(hamlet.body_occurrence_ids.empty());
    EXPECT_EQ(hamlet.furniture_occurrence_ids, ids("HAMLET", {0, 1, 2, 3, 4}));  // one place on five pages
    EXPECT_EQ(hamlet.pages, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(hamlet.regions[4], (std::pair<std::int64_t, std::int64_t>{4, 0}));
    const auto& ophelia = evidence.candidates[1];
    EXPECT_TRUE(ophelia.speaker_occurrence_ids.empty());
    EXPECT_EQ(ophelia.furniture_occurrence_ids, ids("OPHELIA", {4}));  // from the core of the profile's kind only
    const auto& speech = evidence.candidates[2];  // the speech line of page 0 is the core's body unit
    EXPECT_EQ(speech.body_occurrence_ids, ids(LINES[1].c_str(), {0}));
    EXPECT_TRUE(speech.speaker_occurrence_ids.empty());
}

TEST_F(PdfEvidenceTest, IncompatibleDetectionsAndOtherLayoutsKeepOnlyFurniture) {
    // Without a matched profile the speaker and body witnesses are withheld, but the furniture of
    // the separate core still counts.
    auto unmatched = _pdf_evidence(*source, *set, audit(NoSupportedMatch{}));
    EXPECT_EQ(unmatched.detector_status, "no_supported_match");
    EXPECT_FALSE(unmatched.compatible_core);
    for (const auto& c : unmatched.candidates) {
        EXPECT_TRUE(c.speaker_occurrence_ids.empty());
        EXPECT_TRUE(c.body_occurrence_ids.empty());
    }
    EXPECT_EQ(unmatched.candidates[1].furniture_occurrence_ids, ids("OPHELIA", {4}));

    // The detector proposes inline while the source is prepared as separate, so the core is not
    // compatible.
    auto inline_proposal = _pdf_evidence(*source, *set, audit(MatchedProfile<ImportProfile>{
                                                                ImportProfile{"pdf", Inline{"none"}}}));
    EXPECT_FALSE(inline_proposal.compatible_core);

    // No core in the audit is of this kind, so OPHELIA's unit 18 is no longer furniture, while
    // HAMLET still is by its place on five pages. The copied source has a geometry object of its
    // own, and the audit has to be moved onto it.
    auto colon = std::make_shared<PreparedSource>(*source);
    colon->profile.speaker = SeparateColon{};
    std::shared_ptr<const pdf::GeometryAssessment> colon_geometry{colon, &*colon->geometry};
    auto colon_audit = audit();
    colon_audit.geometry = colon_geometry;
    auto positional_only = _pdf_evidence(*colon, *set, colon_audit);
    EXPECT_TRUE(positional_only.candidates[1].furniture_occurrence_ids.empty());
    EXPECT_EQ(positional_only.candidates[0].furniture_occurrence_ids, ids("HAMLET", {0, 1, 2, 3, 4}));

    // Pages are taken from the source, so an empty set still leaves five eligible ones.
    CandidateSet empty{set->context, {}};
    auto none = _pdf_evidence(*source, empty, audit());
    EXPECT_TRUE(none.candidates.empty());
    EXPECT_EQ(none.eligible_pages.size(), 5u);
}

TEST_F(PdfEvidenceTest, RefusesEvidenceThatDoesNotFit) {
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string message;
    };
    auto equal_copy = audit();
    equal_copy.geometry = std::make_shared<const pdf::GeometryAssessment>(*source->geometry);
    auto moved_header = *set;
    // HAMLET ends at 6, so an end of 9 reaches past its line.
    std::get<PdfProvenance>(moved_header.candidates[0].occurrences[0].provenance).header_segments[0].text_end = 9;
    auto lost_line = *set;
    // Lines here are numbered 0 to 3, so no unit answers to 7.
    std::get<PdfProvenance>(lost_line.candidates[0].occurrences[0].provenance).visual_order = {7, 7};
    auto stale_witness = audit();
    stale_witness.cores[1].event_units = {3};  // an open bracket is no separate header
    // Passing the equal copy as the original geometry as well does not help, since this source
    // carries no nomination.
    const std::vector<Case> cases{
        {"equal geometry, another object", [&] { _pdf_evidence(*source, *set, equal_copy); },
         "PDF review geometry belongs to another source generation"},
        {"equal geometry, passed as original", [&] { _pdf_evidence(*source, *set, equal_copy, equal_copy.geometry.get()); },
         "PDF review geometry belongs to another source generation"},
        {"header outside its unit", [&] { _pdf_evidence(*source, moved_header, audit()); },
         "candidate header does not belong to its certified unit"},
        {"no unit at the visual order", [&] { _pdf_evidence(*source, lost_line, audit()); },
         "candidate has no certified visual line"},
        {"stale separate witness", [&] { _pdf_evidence(*source, *set, stale_witness); },
         "detector separate witness no longer matches source"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(c.call), c.message) << c.name;

    // The own geometry wins even when an original one is passed.
    EXPECT_NO_THROW(_pdf_evidence(*source, *set, audit(), equal_copy.geometry.get()));
    // A Word source is a broken precondition, not a value error.
    auto word_source = prepare_source(
        std::make_shared<const docx::DocumentIR>(docx::DocumentIR{docx::IRSource{"p.docx", 1}, {}, {}}),
        ImportProfile{"docx", Separate{}}, PrepareOptions{"tok"});
    EXPECT_THROW(_pdf_evidence(*word_source, *set, audit()), InvariantError);
}

TEST_F(PdfEvidenceTest, AnAuditBesideTheSourceNamesTheSourcesOwnCopy) {
    // The audit as an analysis keeps it: on an equal assessment of its own.
    auto kept = std::make_shared<const pdf::PdfDetectionAudit>(audit());
    // kept refers to the source's own geometry and beside to an equal copy, so the two audits
    // differ in that pointer alone.
    auto beside = std::make_shared<pdf::PdfDetectionAudit>(*kept);
    beside->geometry = std::make_shared<const pdf::GeometryAssessment>(*source->geometry);
    const std::shared_ptr<const pdf::PdfDetectionAudit> given = beside;
    EXPECT_THROW(_pdf_evidence(*source, *set, *given), std::invalid_argument);
    const auto bound = own_geometry_audit(source, given);
    // A new audit object comes back, with the geometry pointer exchanged and the cores carried
    // over.
    ASSERT_NE(bound, given);
    EXPECT_EQ(bound->geometry.get(), &*source->geometry);
    EXPECT_EQ(bound->cores, given->cores);
    EXPECT_EQ(_pdf_evidence(*source, *set, *bound), _pdf_evidence(*source, *set, audit()));

    // Already the source's own, another assessment, or none: as given.
    EXPECT_EQ(own_geometry_audit(source, kept), kept);
    auto other = std::make_shared<pdf::PdfDetectionAudit>(*kept);
    auto changed = *source->geometry;
    // One unit fewer makes this a different assessment, which must not be rebound.
    changed.units.pop_back();
    other->geometry = std::make_shared<const pdf::GeometryAssessment>(changed);
    const std::shared_ptr<const pdf::PdfDetectionAudit> another = other;
    EXPECT_EQ(own_geometry_audit(source, another), another);
    EXPECT_EQ(own_geometry_audit(source, nullptr), nullptr);
}

TEST_F(PdfEvidenceTest, ANominatedSourceTakesTheAuditOfItsOriginalGeometry) {
    // A later generation over its own assessment of the same lines.
    PrepareOptions options{"tok2"};
    // Copied by value, so the new source holds an equal geometry at another address.
    options.geometry = *source->geometry;
    const auto extended = prepare_source(document, ImportProfile{"pdf", Separate{}}, options);
    const auto nominated = bind_nomination(source, extended);
    ASSERT_TRUE(nominated->nomination);
    const auto nominated_set = extract_candidates(nominated);
    const auto earlier = audit();  // on the original source's geometry

    // The nominated source has a geometry object of its own; the last argument names the original
    // one, on which the earlier audit rests.
    const auto evidence = _pdf_evidence(*nominated, *nominated_set, earlier, own.get());
    EXPECT_EQ(evidence.source_context, *nominated->context);
    EXPECT_EQ(evidence.eligible_pages.size(), static_cast<std::size_t>(PAGES));
    EXPECT_EQ(message_of([&] { _pdf_evidence(*nominated, *nominated_set, earlier); }),
              "PDF review geometry belongs to another source generation");
    // Evidence bound to another source is refused before the geometries are compared.
    auto unbound = std::make_shared<PreparedSource>(*nominated);
    EXPECT_EQ(message_of([&] { _pdf_evidence(*unbound, *nominated_set, earlier, own.get()); }),
              "nomination evidence binding mismatch");
}

TEST_F(PdfEvidenceTest, AnalysisContextAndAnalysisOfAPdfSource) {
    AnalysisContextOptions options;
    options.pdf_audit = std::make_shared<const pdf::PdfDetectionAudit>(audit());
    auto copy = std::make_shared<const docx::DocumentIR>(docx::DocumentIR{docx::IRSource{"p.docx", 1}, {}, {}});
    // The context stores a raw pointer, so copy has to live until the calls that read options are
    // done.
    options.docx_context = docx::DocxProfileContext{copy.get(), {}};  // ignored on the PDF path
    auto context = analysis_context(source, set, "LATIN", options);
    EXPECT_EQ(context.document_block_count, 0);
    EXPECT_TRUE(context.format_evidence.empty());
    ASSERT_TRUE(context.pdf_evidence.has_value());
    EXPECT_EQ(context.pdf_evidence->candidates.size(), 3u);
    EXPECT_FALSE(context.paired_script.has_value());

    // Without an audit the auditor runs on the source's own document and geometry.
    int audits = 0;
    AnalysisContextOptions audited;
    // Both arguments are checked by address: the auditor must get the source's own objects, since
    // an audit on a copy of the geometry would be refused.
    audited.audit = [&](const PdfDocumentPtr& d, const std::shared_ptr<const pdf::GeometryAssessment>& g) {
        ++audits;
        EXPECT_EQ(d, document);
        EXPECT_EQ(g.get(), &*source->geometry);
        return audit();
    };
    EXPECT_EQ(analysis_context(source, set, std::nullopt, audited).pdf_evidence, context.pdf_evidence);
    EXPECT_EQ(audits, 1);

    // The auditor runs once more here; its earlier result is not kept between calls.
    auto result = analyze(source, set, std::nullopt, std::nullopt, audited);
    EXPECT_EQ(audits, 2);
    ASSERT_EQ(result.evidence.size(), 3u);
    for (const auto& e : result.evidence) EXPECT_TRUE(e.pdf_evidence.has_value());

    auto bare = std::make_shared<PreparedSource>(*source);
    // Without geometry the call fails before the auditor is reached, so the count stays at 2.
    bare->geometry.reset();
    EXPECT_THROW(analysis_context(bare, set, std::nullopt, audited), InvariantError);
    EXPECT_EQ(audits, 2);
}

TEST_F(PdfEvidenceTest, ReviewOfAPdfSourceShowsSegmentsAndRefusesPreviews) {
    ReviewSessionOptions options;
    // The session calls this for its evidence. The lambda captures by reference, so the session
    // must not outlive the test.
    options.evidence_context = [&](const std::optional<ScriptContext>& script) {
        AnalysisContextOptions given;
        given.pdf_audit = std::make_shared<const pdf::PdfDetectionAudit>(audit());
        return analysis_context(source, set, script, given);
    };
    RosterReviewSessionV3 review(source, set, options);
    Json prepared = review.prepare();
    EXPECT_EQ(prepared["plausibility"]["status"], "available");
    ReviewContext context = review._context();
    const Candidate& hamlet = candidate("HAMLET");
    // Five occurrences read from offset 3 leave those at 3 and 4, and with none after them
    // nextOffset is null.
    Json page = review.detail(context, hamlet.id, 3);
    ASSERT_EQ(page["occurrences"].size(), 2u);
    EXPECT_TRUE(page["nextOffset"].is_null());
    const Json& source_json = page["occurrences"][0]["source"];
    const auto& where = std::get<PdfProvenance>(hamlet.occurrences[3].provenance);
    // Compared as dumped text, so the order of the keys is part of the check.
    EXPECT_EQ(source_json.dump(), (Json{{"sourceFormat", "pdf"},
                                        {"rawHeaderSegments", Json::array({where.header_segments[0].detail()})},
                                        {"baseLabelSegments", Json::array({where.base_segments[0].detail()})}})
                                      .dump());
    // Both ids have to end in the same code with no path. ADD_FAILURE reports a preview that
    // returns normally.
    for (const std::string& id : {hamlet.id, "cand3:" + std::string(64, '0')}) {
        try {
            review.preview(context, id, 99);
            ADD_FAILURE();
        } catch (const ReviewError& e) {
            EXPECT_EQ(e.code(), "UNSUPPORTED_TRANSPORT_VERSION");
            EXPECT_EQ(e.path(), std::nullopt);
        }
    }
}

TEST(PdfInlineEvidenceTest, InlineBodiesStopBeforeTrailingWhiteSpace) {
    FakeServices services;
    const std::string first = "HAMLET: To be. \xc2\xa0";  // a space and a no-break space trail
    auto document = testing::make_document({testing::make_page(0, {{{first}, {"OPHELIA: My lord."}}})});
    auto unit = [&](int line, const std::string& text) {
        // Offsets count characters, not bytes: the no-break space takes two bytes, so the first
        // line is 17 bytes long but ends at 16.
        auto segment = pdf_segment(*document, 0, block_id(0, 0), line_id(0, 0, line), span_id(0, 0, line, 0), 0,
                                   static_cast<std::int64_t>(text::to_u32(text).size()));
        pdf::PdfRecognitionUnit u{line};
        u.line_index = line;
        u.matching_text = text::to_u32(text);
        u.mapping.push_back(pdf::ViewSlice{0, static_cast<std::int64_t>(u.matching_text.size()), segment});
        u.source_slices.push_back(segment);
        return u;
    };
    PrepareOptions options{"tok"};
    options.geometry = pdf::GeometryAssessment{"pdf-geometry-9", {unit(0, first), unit(1, "OPHELIA: My lord.")}};
    auto source = prepare_source(document, ImportProfile{"pdf", Inline{"none"}}, options);
    auto set = extract_candidates(source);
    ASSERT_EQ(set->candidates.size(), 2u);
    std::shared_ptr<const pdf::GeometryAssessment> own{source, &*source->geometry};
    pdf::CoreEvidence core{"inline", true, {}, {0}, {}, 1, 1, 5};
    pdf::PdfDetectionAudit audit{"pdf-heuristic-2", own, {core}, {},
                                 MatchedProfile<ImportProfile>{ImportProfile{"pdf", Inline{"none"}}}, {}};

    // Point the first occurrence's header into the body of its line: inside
    // the speech, then reaching into the trailing white space.
    auto reaching = [&](std::int64_t start, std::int64_t end) {
        // Works on a copy, so each call starts from the unchanged set.
        CandidateSet moved = *set;
        auto& where = std::get<PdfProvenance>(moved.candidates[0].occurrences[0].provenance);
        where.header_segments = {pdf_segment(*document, 0, block_id(0, 0), line_id(0, 0, 0), span_id(0, 0, 0, 0),
                                             start, end)};
        return _pdf_evidence(*source, moved, audit).candidates[0];
    };
    auto plain = _pdf_evidence(*source, *set, audit);
    EXPECT_EQ(plain.candidates[0].speaker_occurrence_ids.size(), 1u);  // HAMLET on line 0
    EXPECT_TRUE(plain.candidates[0].body_occurrence_ids.empty());
    EXPECT_TRUE(plain.candidates[1].speaker_occurrence_ids.empty());   // line 1 is no counted event
    // The label, colon and space take 0 to 7 and the speech takes 8 to 13, so the body is [8, 14).
    // An end of 15 takes in the trailing space and falls outside it.
    EXPECT_EQ(reaching(8, 14).body_occurrence_ids.size(), 1u);
    EXPECT_TRUE(reaching(8, 15).body_occurrence_ids.empty());
    EXPECT_TRUE(reaching(8, 16).speaker_occurrence_ids.empty());

}

TEST(RangesTest, CoverageBySpanKey) {
    auto document = testing::sample_document();
    auto seg = [&](std::int64_t start, std::int64_t end) {
        return pdf_segment(*document, 0, block_id(0, 0), line_id(0, 0, 0), span_id(0, 0, 0, 0), start, end);
    };
    auto other = pdf_segment(*document, 0, block_id(0, 1), line_id(0, 1, 0), span_id(0, 1, 0, 0), 0, 3);
    pdf::Ranges ranges;
    EXPECT_FALSE(ranges.covers({})) << "nothing to place is no coverage";
    EXPECT_FALSE(ranges.covers({seg(0, 1)}));
    ranges.add({seg(1, 4)});
    EXPECT_TRUE(ranges.covers({seg(1, 4)}));
    EXPECT_TRUE(ranges.covers({seg(2, 3)}));
    // Character 0 lies outside [1, 4); partial overlap is not coverage.
    EXPECT_FALSE(ranges.covers({seg(0, 3)}));
    // Each segment must be covered, and other lies in a span that has not been added yet.
    EXPECT_FALSE(ranges.covers({seg(2, 3), other}));
    ranges.add({other});
    EXPECT_TRUE(ranges.covers({seg(2, 3), other}));
    // Ranges are kept per span: two spans were added, so there are two entries.
    EXPECT_EQ(ranges.values.size(), 2u);
}

TEST(RepeatedPagePositionTest, FurnitureRecursAtOnePlace) {
    // Pages 600 wide and 800 high.
    std::vector<std::shared_ptr<const pdf::PdfPageV4>> pages;
    for (int p = 0; p < 10; ++p) pages.push_back(testing::make_page(p, {{{"x"}}}));
    auto document = testing::make_document(pages);
    // Places a box 100 wide with one corner at x, y. The height matters because the y tolerance
    // depends on it: 7 off still matches at height 16, while 0.5 off does not at height 0.
    auto at = [](std::int64_t index, std::int64_t page, double x, double y, double h = 16) {
        pdf::PdfRecognitionUnit u{index};
        u.page_index = page;
        u.bbox = pdf::BBox(x, y, x + 100, y + h);
        return u;
    };
    using Units = std::vector<pdf::PdfRecognitionUnit>;
    using Set = std::set<std::int64_t>;
    // One unit per page, numbered 100 plus the page, at y 700. moved names a page whose unit goes
    // to 500 instead, and -1 moves none.
    auto same = [&](int n, int moved = -1) {
        Units out;
        for (int i = 0; i < n; ++i) out.push_back(at(100 + i, i, 50, i == moved ? 500 : 700));
        return out;
    };
    // Moving pages 3 and 6 leaves 8 of 10 in place, which is enough. Moving page 8 as well leaves
    // 7, which is not, although four pages suffice when they all agree.
    Units eight_of_ten = same(10);
    eight_of_ten[3].bbox = pdf::BBox(50, 100, 150, 116);
    eight_of_ten[6].bbox = pdf::BBox(50, 300, 150, 316);
    Units seven_of_ten = eight_of_ten;
    seven_of_ten[8].bbox = pdf::BBox(50, 400, 150, 416);
    // Five pages agree, but page 0 has three units at that spot, and then none of them counts.
    Units three_on_one_page = same(5);
    three_on_one_page.push_back(at(200, 0, 50, 700));
    three_on_one_page.push_back(at(201, 0, 50, 700));
    struct Case {
        const char* name;
        Units units;
        Set expected;
    };
    // The document has ten pages in each case, yet four agreeing pages pass, so the share is taken
    // over the pages that have units. Three pages are too few even when they all agree. Offsets of
    // 7 in y and 1.7 in x still match, while 9 and 1.9 split the units into two pairs.
    const std::vector<Case> cases{
        {"four pages, one place", same(4), {100, 101, 102, 103}},
        {"one moved away", same(4, 2), {}},
        {"eight of ten", eight_of_ten, {100, 101, 102, 104, 105, 107, 108, 109}},
        {"seven of ten", seven_of_ten, {}},
        {"three pages only", same(3), {}},
        {"three units on one page", three_on_one_page, {}},
        {"y within tolerance", {at(1, 0, 50, 700), at(2, 1, 50, 707), at(3, 2, 50, 700), at(4, 3, 50, 700)}, {1, 2, 3, 4}},
        {"y beyond tolerance", {at(1, 0, 50, 700), at(2, 1, 50, 709), at(3, 2, 50, 709), at(4, 3, 50, 700)}, {}},
        {"x within tolerance", {at(1, 0, 50, 700), at(2, 1, 51.7, 700), at(3, 2, 50, 700), at(4, 3, 50, 700)},
         {1, 2, 3, 4}},
        {"x beyond tolerance", {at(1, 0, 50, 700), at(2, 1, 51.9, 700), at(3, 2, 51.9, 700), at(4, 3, 50, 700)}, {}},
        {"height zero matches exact places only",
         {at(1, 0, 50, 700.5, 0), at(2, 1, 50, 700), at(3, 2, 50, 700), at(4, 3, 50, 700)}, {}},
        {"no units", {}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pdf::repeated_page_position_units(c.units, *document), c.expected) << c.name;
}

}  // namespace
}  // namespace leafmill::v11
