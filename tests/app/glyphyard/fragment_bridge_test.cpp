// The fragment collector: source fingerprints, binding to built documents,
// and the fragment row repair over hand-made rows and certificates.
#include "app/glyphyard/fragment_bridge.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/app/glyphyard/bridge_fixtures.h"
#include "tests/app/glyphyard/glyph_fixtures.h"

namespace glyphyard::fragment_bridge {
namespace {

using recognition_bridge::PageReceipt;
using recognition_bridge::ProofKey;
using testing::document_of;

// Returns the text of an invalid_argument, or an empty string when f finishes normally, so a
// comparison with a message also fails if nothing was thrown. An exception of another type passes
// through and fails the test.
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

// A collector that has observed the evidence of `evidence_pages` pages.
Collector observed(std::size_t evidence_pages) {
    // Only the page receipts are filled in, numbered from 0 with a placeholder digest. That is
    // enough for the sequence rule of observe_source, while source_pages stays empty.
    Collector c;
    for (std::size_t i = 0; i < evidence_pages; ++i)
        c.pages.push_back(PageReceipt{static_cast<std::int64_t>(i), std::string(64, 'a')});
    return c;
}

// A source page is accepted only when its evidence receipt is already there and it is the next
// page in order. With no receipts page 0 is refused, with one receipt it passes once, and page 1
// has to wait for a second receipt.
TEST(FragmentCollector, SourcePagesFollowTheirEvidencePages) {
    const auto doc = document_of({{U"AB"}, {U"CD"}});
    Collector c = observed(0);
    EXPECT_EQ(message_of([&] { c.observe_source(doc->pages[0], {}); }), "source/evidence page sequence");
    c = observed(1);
    std::string calls;
    // The check is set after the assignment above, which replaces the whole collector and would
    // have dropped a check set earlier.
    c.check = [&] { calls += "C"; };
    const std::string first = c.observe_source(doc->pages[0], [&] { calls += "a"; });
    // One observed page runs the pair of checks twice, and within each pair the argument's check
    // comes before the collector's own.
    EXPECT_EQ(calls, "aCaC");
    EXPECT_EQ(first, evidence::canonical_digest(doc->pages[0]));
    EXPECT_EQ(first.size(), 64u);
    EXPECT_EQ(message_of([&] { c.observe_source(doc->pages[0], {}); }), "source/evidence page sequence");
    // Page 1 before its evidence page.
    EXPECT_EQ(message_of([&] { c.observe_source(doc->pages[1], {}); }), "source/evidence page sequence");
    // The two refused calls left the list alone; a digest appended before the sequence test would
    // show up here as a second or third entry.
    EXPECT_EQ(c.source_pages.size(), 1u);
    c.pages.push_back(PageReceipt{1, std::string(64, 'a')});
    EXPECT_NE(c.observe_source(doc->pages[1], {}), first);
}

// Writes the digests straight into source_pages instead of going through observe_source, so no
// check runs and the sequence rule is not involved. They match what binding computes because both
// sides digest the same page objects.
Collector fingerprinted(const std::shared_ptr<const pdf::PdfDocumentIRV4>& doc) {
    Collector c = observed(doc->pages.size());
    for (const auto& page : doc->pages) c.source_pages.push_back(evidence::canonical_digest(page));
    return c;
}

// Binding digests the pages of the given document again and compares them with the stored list,
// first by number and then one by one. The bound record keeps the document pointer and its own
// view of fragments and links.
TEST(FragmentCollector, BindingProvesEveryFingerprint) {
    const auto doc = document_of({{U"AB"}, {U"CD"}});
    Collector c = fingerprinted(doc);
    c.fragments.put({0, "pdf:line:0:0.0"}, std::make_shared<const Fragment>(0, "pdf:line:0:0.0",
                                                                             std::vector<std::int64_t>{0, 1}, "AB",
                                                                             true, Strings{}));
    int checks = 0;
    c.check = [&] { ++checks; };
    const Bound bound = c.bind_fragments(doc);
    // Binding this document of two pages runs the collector's check twice.
    EXPECT_EQ(checks, 2);
    EXPECT_EQ(bound.document, doc);
    EXPECT_EQ(bound.original.document, doc);
    EXPECT_EQ(bound.fragments->size(), 1u);
    // Later changes to the collector stay out of the bound record.
    c.fragments.put({1, "pdf:line:1:0.0"}, *bound.fragments->find({0, "pdf:line:0:0.0"}));
    c.links.put({0, "l", "r"}, std::make_shared<const Link>(0, "l", "r", std::array<std::int64_t, 2>{0, 1}, 0.0,
                                                             std::nullopt, std::vector<std::int64_t>{}, 1.0, 1.0));
    EXPECT_EQ(bound.fragments->size(), 1u);
    EXPECT_TRUE(bound.links->empty());

    // The collector holds two fingerprints and this document has one page, so the number alone
    // rules it out, even though its text on page 0 is the same.
    const auto shorter = document_of({{U"AB"}});
    EXPECT_EQ(message_of([&] { c.bind_fragments(shorter); }), "incomplete source fingerprints");
    // Another text on page 1: the page's digest changes.
    const auto other = document_of({{U"AB"}, {U"CE"}});
    EXPECT_EQ(message_of([&] { c.bind_fragments(other); }), "source geometry/font/locator mismatch");
    // A rebuilt collector counts nothing.
    EXPECT_TRUE(Collector().partition_counts.empty());
    // Reading a name that was never counted gives 0, which is why tests can ask for a counter
    // without first testing that it exists.
    EXPECT_EQ(Collector().partition_counts["budget_abstained_pages"], 0);
}

// ---- fragment certification ----

// Certification without the base observation, with the work counted.
struct Probe : Collector {
    using Collector::Collector;
    // Sum of the amounts passed to the tick. Tests compare it with an exact figure, so a change in
    // what certification charges for a step shows up here.
    std::int64_t work = 0;
    // Calls the certification step directly, so no page receipt or line proof is made and no
    // budget applies. The tick only adds up, and never stops the work.
    void certify(const evidence::Page& page, const std::vector<evidence::LegacyLine>& legacy) {
        observe_fragments(page, legacy, [this](std::int64_t n) { work += n; });
    }
};

// Upright 12-high glyphs on the baseline 700, as captured: ids, ordinals
// and shows in page order.
evidence::Page evidence_page(std::vector<evidence::Glyph> glyphs) {
    // Ordinals have to be set before the ids, because each id is computed from the page and the
    // ordinal. Every glyph also gets a show of its own here, so these pages have no two glyphs
    // drawn by one show; one_show below builds that case.
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        glyphs[i].ordinal = glyphs[i].show = static_cast<std::int64_t>(i);
        glyphs[i].id = evidence::glyph_id(std::string(64, '0'), 0, glyphs[i].ordinal);
    }
    return testing::page_of(std::move(glyphs), {});
}

// The ordinals are used as indexes into page.glyphs, which works because the page builders number
// glyphs by position. Ids are copied from the finished page, so the page must exist first. An
// empty list gives a line with no glyphs and no text.
evidence::LegacyLine line_of(const evidence::Page& page, const std::string& id, std::vector<int> ordinals) {
    evidence::LegacyLine l;
    l.id = id;
    for (int o : ordinals) {
        l.glyph_ids.push_back(page.glyphs[o].id);
        l.text += page.glyphs[o].text;
    }
    return l;
}

// Each case alters three good glyphs and names every reason expected, in order. Limits are
// relative to the glyph height of 12: a baseline shift of 2 passes the limit of 0.12 x 12 = 1.44,
// and a box of 12 x 1.4 + 0.01 = 16.81 is just too tall.
TEST(FragmentCertification, ReasonsOfOneLine) {
    using testing::glyph;
    struct Case {
        const char* name;
        std::function<void(std::vector<evidence::Glyph>&)> change;
        Strings reasons;
    };
    // Three touching glyphs 6 wide, 12 high.
    const std::vector<Case> cases = {
        {"clean", [](auto&) {}, {}},
        {"baseline and order", [](auto& gs) { gs[1].matrix[5] = 702; gs[2].matrix[4] = 106; }, {"baseline", "order"}},
        {"baseline spread of exactly 0.12 h",
         [](auto& gs) {
             // The baselines are moved to 0 so that the spread is exactly 0.12 * 12. Around 700
             // the sum and difference would round, and the case could land on either side of the
             // limit. The boxes keep their height of 12.
             for (auto& g : gs) g.matrix[5] = 0, g.bbox[1] = -3, g.bbox[3] = 9;
             gs[1].matrix[5] = 0.12 * 12;
         },
         {}},
        {"height", [](auto& gs) { gs[2].bbox[3] = 697 + 12 * 1.4 + 0.01; }, {"height"}},
        {"invocation", [](auto& gs) { gs[2].invocation = {1}; }, {"invocation"}},
        {"internal gap", [](auto& gs) {
             // The last glyph moves as a whole, origin and box together, so only the gap changes:
             // it starts at 118.01 where its neighbour ends at 112, and 6.01 is over half the
             // height, 6.
             for (auto* g : {&gs[2]}) g->matrix[4] += 6.01, g->bbox[0] += 6.01, g->bbox[2] += 6.01;
         },
         {"internal_gap"}},
        {"gap of exactly 0.5 h", [](auto& gs) {
             // Now the glyph starts at 118, a gap of exactly 6. The limit itself is still allowed.
             gs[2].matrix[4] += 6, gs[2].bbox[0] += 6, gs[2].bbox[2] += 6;
         },
         {}},
        {"ineligible glyph", [](auto& gs) { gs[1].render = 3; }, {"visibility_unresolved"}},
        {"box not advancing", [](auto& gs) { gs[2].bbox[2] = gs[1].bbox[2]; }, {"degenerate_geometry", "order"}},
    };
    for (const auto& c : cases) {
        std::vector<evidence::Glyph> gs = {glyph(0, 100), glyph(1, 106), glyph(2, 112)};
        // The change runs before evidence_page, which overwrites ordinals, shows and ids; a case
        // that changed one of those would have no effect.
        c.change(gs);
        const evidence::Page page = evidence_page(gs);
        Probe p;
        p.certify(page, {line_of(page, "l", {0, 1, 2})});
        const auto* f = p.fragments.find({0, "l"});
        // Stops the test when the fragment is absent, since the lines below dereference the
        // pointer. A line with reasons is still stored, just not certified.
        ASSERT_TRUE(f) << c.name;
        EXPECT_EQ((*f)->reasons, c.reasons) << c.name;
        EXPECT_EQ((*f)->certified, c.reasons.empty()) << c.name;
        EXPECT_EQ((*f)->ordinals, (std::vector<std::int64_t>{0, 1, 2})) << c.name;
        EXPECT_EQ(p.partition_counts[c.reasons.empty() ? "certified_fragments" : "blocked_fragments"], 1) << c.name;
        // 1 for the line, 1 per glyph, 65 per pair.
        EXPECT_EQ(p.work, 1 + 3 + 2 * 65) << c.name;
    }
}

// Covers what stops a line besides its own glyphs. An image has to overlap the line box with some
// area, an empty line is stored with a reason instead of being skipped, and a repeated line id is
// an error.
TEST(FragmentCertification, ImagesEmptyLinesAndDuplicates) {
    using testing::glyph;
    evidence::Page page = evidence_page({glyph(0, 100), glyph(1, 106), glyph(2, 300)});
    evidence::Image touching, crossing;
    touching.bbox = {0, 709, 612, 792};  // shares the line box's top edge
    // Spans x 290 to 310 over the full height, so it covers the glyph at 300 to 306 of line b and
    // stays clear of line a, which ends at 112.
    crossing.bbox = {290, 0, 310, 792};
    page.images = {touching, crossing};
    Probe p;
    p.certify(page, {line_of(page, "a", {0, 1}), line_of(page, "empty", {}), line_of(page, "b", {2})});
    EXPECT_TRUE((*p.fragments.find({0, "a"}))->certified);
    EXPECT_EQ((*p.fragments.find({0, "empty"}))->reasons, Strings{"empty"});
    EXPECT_TRUE((*p.fragments.find({0, "empty"}))->ordinals.empty());
    EXPECT_EQ((*p.fragments.find({0, "b"}))->reasons, Strings{"image"});
    // Lines: 3; glyphs: 3; images per line with glyphs: 2 x 2; one pair;
    // one link candidate (a, b) across the empty line, not a space.
    EXPECT_EQ(p.work, 3 + 3 + 4 + 65 + 1);
    EXPECT_TRUE(p.links.empty());
    Probe twice;
    try {
        twice.certify(page, {line_of(page, "a", {0, 1}), line_of(page, "a", {2})});
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "duplicate fragment");
    }
    // The first line stays stored after the throw: this step does not undo its own work, so a
    // caller that needs all or nothing has to restore the earlier state itself.
    EXPECT_EQ(twice.fragments.size(), 1u);
}

// Glyphs drawn by one show of one text object, with the graphics replayed.
evidence::Page one_show(std::vector<evidence::Glyph> glyphs, double word_gap = 0) {
    // The glyphs take consecutive one-byte ranges of show 0 and refer to position event 0, the
    // single position passed to the page below. This shared show is what lets neighbouring glyphs
    // be tied together by the text operators and not by geometry alone.
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        glyphs[i].ordinal = static_cast<std::int64_t>(i);
        glyphs[i].id = evidence::glyph_id(std::string(64, '0'), 0, glyphs[i].ordinal);
        glyphs[i].show = 0;
        glyphs[i].byte_start = static_cast<std::int64_t>(i);
        glyphs[i].byte_end = static_cast<std::int64_t>(i) + 1;
        glyphs[i].position_event = 0;
    }
    // The count is taken before the glyphs are moved into the page, because the moved vector can
    // no longer be relied on for its size.
    const auto n = static_cast<std::int64_t>(glyphs.size());
    evidence::Position shown = testing::show(7, 0, n, 100, 200);
    shown.word_gap = word_gap;
    return testing::attached(testing::page_of(std::move(glyphs), {shown}));
}

// A space ending at 103 and a glyph starting at 105 leave a gap of 2, equal to the word spacing of
// the show. That exceeds both bounds, 0.75 and 1.8, so the link rests on the word spacing and not
// on the gap being small.
TEST(FragmentCertification, WordSpaceLinks) {
    using testing::glyph;
    using testing::space;
    // "a " then "a": the gap after the space is the show's word spacing.
    const evidence::Page page = one_show({glyph(0, 94), space(1, 100, 3), glyph(2, 105)}, 2);
    Probe p;
    p.certify(page, {line_of(page, "l", {0, 1}), line_of(page, "r", {2})});
    ASSERT_EQ(p.links.size(), 1u);
    const Link& link = **p.links.find({0, "l", "r"});
    EXPECT_EQ(link.ordinals, (std::array<std::int64_t, 2>{1, 2}));
    EXPECT_EQ(link.gap, 2.0);
    EXPECT_EQ(link.word_spacing, 2.0);
    // The bound takes the narrower of the two facing glyphs: the space is 3 wide and the letter 6.
    EXPECT_EQ(link.width_bound, 0.25 * 3);
    EXPECT_EQ(link.height_bound, 0.15 * 12);
    EXPECT_FALSE(link.events.empty());
    // Word space links and overlap links have separate counters, so one link raises only one of
    // them.
    EXPECT_EQ(p.partition_counts["certified_word_spacing_links"], 1);
    EXPECT_EQ(p.partition_counts["certified_links"], 0);
    // A blocker on the page, or a left line that does not end in a space:
    // no link and nothing counted.
    evidence::Page blocked = page;
    blocked.graphics_blockers = {"opaque_operator"};
    Probe q;
    q.certify(blocked, {line_of(blocked, "l", {0, 1}), line_of(blocked, "r", {2})});
    EXPECT_TRUE(q.links.empty());
    Probe r;
    // The same three glyphs with the split moved: the left line now ends in the letter and the
    // space opens the right line.
    r.certify(page, {line_of(page, "l", {0}), line_of(page, "r", {1, 2})});
    EXPECT_TRUE(r.links.empty());
    EXPECT_EQ(r.partition_counts["certified_word_spacing_links"], 0);
}

// Each case ends without a link but under a different counter, which shows the test that turned it
// down. An overlap must lie between two certified fragments, stay within the smaller of the two
// bounds, and then still be proven by something more than its size.
TEST(FragmentCertification, OverlapCandidates) {
    using testing::glyph;
    struct Case {
        const char* name;
        double overlap;  // how far the right line's first glyph reaches back
        std::function<void(std::vector<evidence::Glyph>&)> change;
        // The partition counter that must be raised once. A facing glyph with no width makes the
        // width bound 0.25 x 0 = 0, so even an overlap of 0.5 counts as exceeding it.
        const char* counted;
    };
    // Bounds: 0.25 x 6 = 1.5 wide, 0.15 x 12 = 1.8 high; the smaller is 1.5.
    const std::vector<Case> cases = {
        {"exactly the bound, nothing proves it", 1.5, [](auto&) {}, "link_opaque_hull_or_chain_unproven"},
        {"past the bound", 1.5001, [](auto&) {}, "link_exceeds_existing_spacing_bound"},
        {"zero-width facing glyph", 0.5, [](auto& gs) { gs[0].bbox[0] = gs[0].bbox[2]; },
         "link_exceeds_existing_spacing_bound"},
        {"blocked left fragment", 0.5, [](auto& gs) { gs[0].render = 3; }, "link_fragment_unproven"},
    };
    for (const auto& c : cases) {
        // The left glyph ends at 106. An overlap of 1.5 puts the right one at 104.5, which is
        // exact in binary, so the case of exactly the bound is not blurred by rounding.
        std::vector<evidence::Glyph> gs = {glyph(0, 100), glyph(1, 106 - c.overlap)};
        gs[1].invocation = {1};  // another text object: no show chain
        c.change(gs);
        const evidence::Page page = evidence_page(gs);
        Probe p;
        p.certify(page, {line_of(page, "l", {0}), line_of(page, "r", {1})});
        EXPECT_EQ(p.partition_counts[c.counted], 1) << c.name;
        EXPECT_TRUE(p.links.empty()) << c.name;
    }
}

// The overlap of 0.5 is within 0.25 x 3 = 0.75, the bound from the narrower space. The right line
// paints nothing, and this together with the shared show proves the link that the letters in the
// test above could not get.
TEST(FragmentCertification, AnEmptyFragmentProvesAnOverlap) {
    // A painted glyph, then a space of the same show reaching back 0.5.
    const evidence::Page page = one_show({testing::glyph(0, 100), testing::space(1, 105.5, 3)});
    Probe p;
    p.certify(page, {line_of(page, "l", {0}), line_of(page, "r", {1})});
    ASSERT_EQ(p.links.size(), 1u) << ::testing::PrintToString(p.partition_counts.items());
    const Link& link = **p.links.find({0, "l", "r"});
    // The gap is signed: 105.5 - 106 = -0.5, and a negative value means the right line reaches
    // back over the left one.
    EXPECT_EQ(link.gap, 105.5 - 106);
    EXPECT_EQ(link.hull_gap, std::nullopt);
    EXPECT_EQ(link.word_spacing, std::nullopt);
    EXPECT_FALSE(link.events.empty());
    EXPECT_EQ(p.partition_counts["certified_links"], 1);
    // Lines 2, glyphs 2, one candidate: 1, its bounds 65, the transition
    // 75 and the empty fragment 75.
    EXPECT_EQ(p.work, 2 + 2 + 1 + 65 + 75 + 75);
}

// Certification of a page is all or nothing. With exactly the work needed, 134, it succeeds; with
// one unit less, or a first limit of 2 against three glyphs, the page gets no fragments and a
// single abstention is counted.
TEST(FragmentCertification, ObservationBudgets) {
    using testing::glyph;
    const evidence::Page page = evidence_page({glyph(0, 100), glyph(1, 106), glyph(2, 112)});
    const std::vector<evidence::LegacyLine> legacy = {line_of(page, "pdf:line:0:0.0", {0, 1, 2})};
    // One line, three glyphs, two pairs.
    const std::int64_t needed = 1 + 3 + 2 * 65;
    const auto observed_with = [&](layout_candidates::Limits limits) {
        Collector c(CollectorOptions{{}, limits});
        // A count from before the page. It must outlive an abstention, so giving up restores the
        // earlier counts and does not clear them.
        c.partition_counts.add("earlier", 4);
        c.observe(page, legacy, {});
        return c;
    };
    const Collector enough = observed_with({3, needed});
    EXPECT_EQ(enough.fragments.size(), 1u);
    EXPECT_EQ(enough.partition_counts["certified_fragments"], 1);
    for (const layout_candidates::Limits& limits : {layout_candidates::Limits{3, needed - 1},
                                                   layout_candidates::Limits{2, needed}}) {
        // Running out of work at 133 comes after part of the line has been examined, yet no
        // fragment and no partial count may remain.
        const Collector short_of = observed_with(limits);
        EXPECT_TRUE(short_of.fragments.empty());
        EXPECT_EQ(short_of.partition_counts.items(),
                  (std::vector<std::pair<std::string, std::int64_t>>{{"earlier", 4},
                                                                     {"fragment_budget_abstained_pages", 1}}));
        // The line proofs of the base observation stay.
        EXPECT_EQ(short_of.proofs.size(), 1u);
        EXPECT_EQ(short_of.pages.size(), 1u);
    }
    // The layout analysis abstains: no certification at all.
    Collector abstained(CollectorOptions{{{}, layout_candidates::Limits{30000, 1}}, {}});
    abstained.observe(page, legacy, {});
    EXPECT_TRUE(abstained.fragments.empty());
    EXPECT_EQ(abstained.partition_counts["budget_abstained_pages"], 1);
    EXPECT_EQ(abstained.partition_counts["fragment_budget_abstained_pages"], 0);
    // The tick calls the argument's check, then the collector's.
    std::string calls;
    Collector ordered(CollectorOptions{{[&] { calls += "C"; }}, {}});
    ordered.observe(page, legacy, [&] { calls += "a"; });
    // Looks for a stretch of the sequence and not the whole of it, so the total number of checks
    // on a page is left open.
    EXPECT_NE(calls.find("aCCaC"), std::string::npos);
}

// ---- row repair ----

const std::string L0 = "pdf:line:0:0.0", L1 = "pdf:line:0:1.0", L2 = "pdf:line:0:2.0";

// `count` native spans, one unit wide each, from x0 on the baseline 700,
// box height 100, with glyph ordinals from `first`.
rows::Fragment member(const std::string& line, double x0, std::int64_t first, int count = 1, double width = 50) {
    // The spans share the width equally: 2 spans over 100 are 50 wide each, and 256 over 256 are 1
    // wide. Glyph ordinals count up from first, so two members follow each other in the source
    // when the second one's first is the last of the other plus 1.
    rows::Fragment f;
    const double step = width / count;
    for (int i = 0; i < count; ++i) {
        const double x = x0 + step * i;
        const pdf::PdfSourceLocator at(0, 3, {0, 0, i});
        pdf::PdfSpan base(at.identity("span"), at, U"a", 0, 1, pdf::BBox(x, 700, x + step, 800), pdf::Point(x, 700),
                          pdf::Matrix{100, 0, 0, 100, x, 700}, "Helvetica", 100.0, {first + i}, "native_text");
        auto font =
            std::make_shared<const pdf::FontResource>(std::vector<std::int64_t>{0}, "F1", 5, 0, "Helvetica", 100);
        f.native.push_back(std::make_shared<const pdf::PdfSpanV4>(std::move(base), font, 0));
    }
    f.box = pdf::BBox(x0, 700, x0 + width, 800);
    f.baseline = 700;
    f.line_ids = {line};
    return f;
}

// The boxes are collected before the members are moved into the row. By default the row carries
// the one reason that repair acts on.
rows::Row row(std::vector<rows::Fragment> members, std::optional<std::string> reason = "ambiguous_row") {
    std::vector<pdf::BBox> boxes;
    for (const auto& m : members) boxes.push_back(m.box);
    return rows::Row{rows::union_of(boxes), std::move(members), std::move(reason)};
}

// Page, events and bounds are fixed, so a test varies only what repair compares: the two lines,
// the facing ordinals, the gap and the word spacing.
std::shared_ptr<const Link> link(const std::string& left, const std::string& right, std::int64_t last,
                                 std::int64_t first, double gap, std::optional<double> word_spacing) {
    return std::make_shared<const Link>(0, left, right, std::array<std::int64_t, 2>{last, first}, gap, std::nullopt,
                                        std::vector<std::int64_t>{1}, 1.0, 1.0, word_spacing);
}

struct Repairing {
    // The document must be declared before the collector, whose initializer reads it; members are
    // initialized in the order of their declaration.
    std::shared_ptr<const pdf::PdfDocumentIRV4> doc = document_of({{U"AB", U"CDE", U"FG"}});
    Collector collector = fingerprinted(doc);
    Repairing() {
        // The certificates carry the line texts but no ordinals. Repair takes glyph order from the
        // native spans of the members, and the texts give the codepoint counts in the proofs.
        for (const auto& [id, text] : std::vector<std::pair<std::string, std::string>>{{L0, "AB"}, {L1, "CDE"}, {L2, "FG"}})
            collector.fragments.put({0, id}, std::make_shared<const Fragment>(0, id, std::vector<std::int64_t>{}, text,
                                                                               true, Strings{}));
    }
    rows::PageRows run(std::vector<rows::Row> list, RepairState& state, const RowHook& extension = {},
                       std::vector<pdf::BBox> footprints = {}) const {
        rows::PageRows prepared{};
        prepared.rows = std::move(list);
        prepared.isolated_footprints = std::move(footprints);
        // Binds again on every run, so links and fragments that a test adds to the collector
        // beforehand are seen. The rows are handmade and need not match the text of the page.
        return collector.bind_fragments(doc).repair(state, *doc->pages[0], std::move(prepared), extension);
    }
};

// Only a row of several members marked ambiguous_row is tried, and it is repaired when every pair
// of neighbours passes and at least one of them needed a link. One failed condition leaves the row
// as it was, with a single reason counted.
TEST(FragmentRepair, RowOutcomes) {
    struct Case {
        const char* name;
        std::function<void(Repairing&, std::vector<rows::Row>&)> setup;
        std::vector<std::pair<std::string, std::int64_t>> counts;
    };
    // The first box covers 0 to 50 and the second starts at 50 + gap, with glyph ordinals 0 and 1.
    // Gaps from 0 to 10 pass without a link; a larger or a negative one needs a link.
    const auto two = [](double gap) { return row({member(L0, 0, 0), member(L1, 50 + gap, 1)}); };
    // The link of the gap as the row measures it (the second box's x0 less
    // the first one's x1).
    const auto one_link = [](Repairing& r, double gap, std::optional<double> ws) {
        // The gap goes through the same arithmetic as in the row, because the two are compared for
        // equality. For -0.2 the expression gives a value that differs from the literal in its
        // last bits.
        r.collector.links.put({0, L0, L1}, link(L0, L1, 0, 1, (50 + gap) - 50, ws));
    };
    const std::vector<std::pair<std::string, std::int64_t>> repaired = {
        {"ambiguous_multi_rows", 1}, {"repaired_multi_rows", 1}, {"joined_links", 1}};
    // A failed row counts as ambiguous first and then under its reason. The checks after each case
    // rely on the reason being the second entry.
    const auto failed = [](const char* reason) {
        return std::vector<std::pair<std::string, std::int64_t>>{{"ambiguous_multi_rows", 1}, {reason, 1}};
    };
    // A touching pair ends as no_new_proof because links are what a repair stands on. An overlap
    // wants a link without word spacing; a wide gap wants one with a spacing above 0, and the gap
    // may be at most 75 here.
    const std::vector<Case> cases = {
        {"touching needs no proof", [&](Repairing&, auto& rs) { rs = {two(0)}; }, failed("no_new_proof")},
        {"a join gap needs no proof", [&](Repairing&, auto& rs) { rs = {two(5)}; }, failed("no_new_proof")},
        {"exactly the join gap", [&](Repairing&, auto& rs) { rs = {two(10)}; }, failed("no_new_proof")},
        {"past the join gap, no link", [&](Repairing&, auto& rs) { rs = {two(10.001)}; },
         failed("positive_gap_unproven")},
        {"overlap proven", [&](Repairing& r, auto& rs) { rs = {two(-0.2)}; one_link(r, -0.2, std::nullopt); }, repaired},
        {"overlap with a word spacing", [&](Repairing& r, auto& rs) { rs = {two(-0.2)}; one_link(r, -0.2, 1.0); },
         failed("negative_gap_unproven")},
        {"word space proven", [&](Repairing& r, auto& rs) { rs = {two(50)}; one_link(r, 50, 2.0); }, repaired},
        {"widest word space", [&](Repairing& r, auto& rs) { rs = {two(75)}; one_link(r, 75, 2.0); }, repaired},
        {"too wide a word space", [&](Repairing& r, auto& rs) { rs = {two(76)}; one_link(r, 76, 2.0); },
         failed("positive_gap_unproven")},
        {"word spacing 0", [&](Repairing& r, auto& rs) { rs = {two(50)}; one_link(r, 50, 0.0); },
         failed("positive_gap_unproven")},
        {"no word spacing", [&](Repairing& r, auto& rs) { rs = {two(50)}; one_link(r, 50, std::nullopt); },
         failed("positive_gap_unproven")},
        {"link gap off in the last bit",
         [&](Repairing& r, auto& rs) {
             rs = {two(50)};
             // The smallest double above 50 is already a different gap: the link has to describe
             // exactly this pair, with no tolerance.
             r.collector.links.put({0, L0, L1}, link(L0, L1, 0, 1, std::nextafter(50.0, 60.0), 2.0));
         },
         failed("positive_gap_unproven")},
        {"link of other ordinals",
         [&](Repairing& r, auto& rs) { rs = {two(50)}; r.collector.links.put({0, L0, L1}, link(L0, L1, 0, 2, 50, 2.0)); },
         failed("positive_gap_unproven")},
        {"break in glyph order",
         [&](Repairing& r, auto& rs) { rs = {row({member(L0, 0, 0), member(L1, 100, 2)})}; one_link(r, 50, 2.0); },
         failed("source_order")},
        {"uncertified fragment",
         [&](Repairing& r, auto& rs) {
             rs = {two(50)};
             one_link(r, 50, 2.0);
             // Replaces the certificate put there by the constructor. The link is still valid, so
             // the row fails on the fragment alone.
             r.collector.fragments.put({0, L1}, std::make_shared<const Fragment>(0, L1, std::vector<std::int64_t>{},
                                                                                  "CDE", false, Strings{"x"}));
         },
         failed("fragment_evidence_unproven")},
        {"line without a certificate",
         [&](Repairing&, auto& rs) { rs = {row({member(L0, 0, 0), member("pdf:line:0:9.0", 50, 1)})}; },
         failed("fragment_evidence_unproven")},
        {"member with a reason of its own",
         [&](Repairing&, auto& rs) {
             rs = {two(50)};
             rs[0].members[1].reason = "unsupported_direction";
         },
         failed("fragment_native_barrier")},
        {"member of two lines",
         [&](Repairing&, auto& rs) {
             rs = {two(50)};
             rs[0].members[1].line_ids = {L1, L2};
         },
         failed("fragment_native_barrier")},
        {"members on two baselines",
         [&](Repairing&, auto& rs) {
             rs = {two(0)};
             auto span = std::static_pointer_cast<const pdf::PdfSpanV4>(rs[0].members[1].native[0]);
             // The spans are shared and const, so a copy is changed and put in place of the old
             // one. The member's own box and baseline stay at 700, which shows that the native
             // spans are what is compared.
             pdf::PdfSpanV4 moved = *span;
             moved.bbox = pdf::BBox(50, 760, 100, 860);
             moved.origin = pdf::Point(50, 760);
             rs[0].members[1].native = {std::make_shared<const pdf::PdfSpanV4>(moved)};
         },
         failed("baseline_or_height")},
        {"512 native spans", [&](Repairing& r, auto& rs) {
             // 256 + 256 = 512 spans is the most a row may hold. The first member ends at 256, so
             // the second one at 306 keeps the proven gap of 50, and the facing ordinals are 255
             // and 256.
             rs = {row({member(L0, 0, 0, 256, 256), member(L1, 306, 256, 256, 256)})};
             r.collector.links.put({0, L0, L1}, link(L0, L1, 255, 256, 50, 2.0));
         },
         repaired},
        {"513 native spans", [&](Repairing& r, auto& rs) {
             // One more span on the left, 257 + 256 = 513, moves the second member to 307 and the
             // facing ordinals to 256 and 257. The link still fits, so the size is the only thing
             // wrong.
             rs = {row({member(L0, 0, 0, 257, 257), member(L1, 307, 257, 256, 256)})};
             r.collector.links.put({0, L0, L1}, link(L0, L1, 256, 257, 50, 2.0));
         },
         failed("row_limit")},
        {"first pair proven, second not",
         [&](Repairing& r, auto& rs) {
             // Both gaps are 50 but only the first has a link. The pair already proven leaves no
             // trace: joined_links is not counted and no proof is stored.
             rs = {row({member(L0, 0, 0), member(L1, 100, 1), member(L2, 200, 2)})};
             one_link(r, 50, 2.0);
         },
         failed("positive_gap_unproven")},
        {"one member", [&](Repairing&, auto& rs) { rs = {row({member(L0, 0, 0)})}; }, {}},
        {"another reason", [&](Repairing&, auto& rs) {
             rs = {row({member(L0, 0, 0), member(L1, 50, 1), member(L2, 100, 2)}, "unproven_adjacency")};
         },
         {}},
    };
    for (const auto& c : cases) {
        Repairing r;
        std::vector<rows::Row> rs;
        c.setup(r, rs);
        RepairState state;
        std::vector<std::string> told;
        // Hears of rows that were tried and failed, with the reason, the page and the line ids.
        state.observe = [&](const std::string& reason, std::int64_t page, const std::vector<std::string>& ids) {
            EXPECT_EQ(page, 0);
            EXPECT_FALSE(ids.empty());
            told.push_back(reason);
        };
        const rows::PageRows out = r.run(rs, state);
        EXPECT_EQ(state.stats.items(), c.counts) << c.name;
        ASSERT_EQ(out.rows.size(), 1u) << c.name;
        // Repair never changes the members, whatever the outcome; it only clears the row's reason.
        EXPECT_EQ(out.rows[0].members, rs[0].members) << c.name;
        const bool fixed = state.stats["repaired_multi_rows"] == 1;
        EXPECT_EQ(out.rows[0].reason, fixed ? std::nullopt : rs[0].reason) << c.name;
        EXPECT_EQ(state.proofs.size(), fixed ? 1u : 0u) << c.name;
        // Neither a repaired row nor one that was never tried reaches the observer.
        EXPECT_EQ(told.size(), !fixed && state.stats["ambiguous_multi_rows"] == 1 ? 1u : 0u) << c.name;
        if (!told.empty()) {
            EXPECT_EQ(told[0], c.counts[1].first) << c.name;
        }
    }
}

// The row covers x 0 to 150 and y 700 to 800, and its gap of 50 has a valid link. Anything else
// that overlaps this area still stops the repair, since the members cannot be read as one run of
// text across it.
TEST(FragmentRepair, ObstaclesStopAProvenRow) {
    Repairing r;
    r.collector.links.put({0, L0, L1}, link(L0, L1, 0, 1, 50, 2.0));
    const auto proven = [] { return row({member(L0, 0, 0), member(L1, 100, 1)}); };
    RepairState state;
    // Overlaps the row only in its corner, x 140 to 150 and y 790 to 800, and that is enough.
    r.run({proven()}, state, {}, {pdf::BBox(140, 790, 200, 900)});
    EXPECT_EQ(state.stats["obstacle"], 1);
    // A footprint that only touches the row is no obstacle.
    RepairState touching;
    r.run({proven()}, touching, {}, {pdf::BBox(150, 790, 200, 900)});
    EXPECT_EQ(touching.stats["repaired_multi_rows"], 1);
    // An image of the page.
    const pdf::PdfPageV4& p = *r.doc->pages[0];
    const auto image = std::make_shared<const pdf::PdfImage>("pdf:image:0:3", p.source_locator.child(3),
                                                              pdf::BBox(0, 0, 20, 710), 1, 1, std::nullopt);
    // The page is built again with the image added, while binding uses the unchanged document.
    // Repair takes images from the page it is handed and does not compare that page with the
    // fingerprints.
    const pdf::PdfPageV4 with_image(p.id, p.source_locator, p.ordinal, p.media_box, p.crop_box, p.bbox, p.rotation,
                                    p.blocks, {image}, p.provenance, p.diagnostics);
    RepairState imaged;
    rows::PageRows prepared{};
    prepared.rows = {proven()};
    r.collector.bind_fragments(r.doc).repair(imaged, with_image, prepared);
    EXPECT_EQ(imaged.stats["obstacle"], 1);
}

// Follows one state through four rows: proofs pile up in row order, the observer is dropped after
// it throws, and the extension gets the rows after repair and decides what is returned.
TEST(FragmentRepair, ProofsRecoveredLinesObserverAndExtension) {
    Repairing r;
    r.collector.links.put({0, L1, L2}, link(L1, L2, 3, 4, 50, 2.0));
    // The first member of the last row ends at 100 and the second starts at 99.5, so the gap is
    // -0.5, which is also exact in binary.
    r.collector.links.put({0, L0, L1}, link(L0, L1, 1, 2, -0.5, std::nullopt));
    // Rows: L1+L2 repaired, a failing row twice, L0+L1 repaired.
    const std::vector<rows::Row> list = {
        row({member(L1, 0, 2, 2, 100), member(L2, 150, 4)}),
        row({member(L0, 0, 0), member(L2, 50, 5)}),
        row({member(L0, 0, 0), member(L2, 50, 7)}),
        row({member(L0, 0, 0, 2, 100), member(L1, 99.5, 2)}),
    };
    RepairState state;
    int told = 0;
    state.observe = [&](const std::string&, std::int64_t, const std::vector<std::string>&) {
        ++told;
        // An observer that throws must not disturb the repair. The exception is swallowed and the
        // observer cleared, so the second failing row is counted without another call.
        throw std::runtime_error("observer gone");
    };
    std::vector<std::optional<std::string>> seen;
    const RowHook extension = [&](const pdf::PdfPageV4&, rows::PageRows rows) {
        for (const auto& row : rows.rows) seen.push_back(row.reason);
        // Removing a row here shows that the result of the extension is what repair returns: four
        // rows go in and three come out.
        rows.rows.pop_back();
        return rows;
    };
    const rows::PageRows out = r.run(list, state, extension);
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(state.observe);
    EXPECT_EQ(out.rows.size(), 3u);
    EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{std::nullopt, "ambiguous_row", "ambiguous_row",
                                                            std::nullopt}));
    EXPECT_EQ(state.stats["ambiguous_multi_rows"], 4);
    EXPECT_EQ(state.stats["repaired_multi_rows"], 2);
    EXPECT_EQ(state.stats["joined_links"], 2);
    EXPECT_EQ(state.stats["source_order"], 2);
    ASSERT_EQ(state.proofs.size(), 2u);
    // The proof names the page, the joined lines in row order, the links used and the codepoints
    // of the certified texts: CDE and FG give 3 + 2 = 5.
    EXPECT_EQ(state.proofs[0], (ProofEntry{0, {L1, L2}, {*r.collector.links.find({0, L1, L2})}, 5}));
    EXPECT_EQ(state.proofs[1].source_codepoints, 5);
    const Bound bound = r.collector.bind_fragments(r.doc);
    const Receipt receipt = bound.receipt(state, {});
    // L1 was in both repaired rows but is listed once, and the order is that of the keys and not
    // of the repairs, which began with L1 and L2.
    EXPECT_EQ(receipt.recovered_lines, (std::vector<ProofKey>{{0, L0}, {0, L1}, {0, L2}}));
    // An empty page still reaches the extension.
    seen.clear();
    RepairState empty;
    // With no rows there is nothing to repair, yet the extension still runs once, so it may add
    // rows to such a page.
    EXPECT_TRUE(r.run({}, empty, [&](const pdf::PdfPageV4&, rows::PageRows rows) {
                     seen.push_back("called");
                     return rows;
                 }).rows.empty());
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_TRUE(empty.stats.empty());
}

// Stamping puts the new revision on the assessment and on every unit, and takes the witness from
// units that draw on a recovered line. It can only withdraw a witness, never grant one.
TEST(FragmentRepair, StampingKeepsOnlyStandingWitnesses) {
    const auto segment = [](std::int64_t page, const std::string& line) {
        return leafmill::PdfSourceSegment(page, "p", std::nullopt, "b", 0, line, 0, "s",
                                          pdf::PdfSourceLocator(page, std::nullopt), 0, 1, "a", std::nullopt,
                                          std::nullopt, std::nullopt, {0}, "native_text", "exact");
    };
    pdf::GeometryAssessment a;
    a.policy_revision = "pdf-geometry-9+layout-evidence-v6-all-augment";
    pdf::PdfRecognitionUnit joined{0}, withdrawn{1}, other{2}, bare{3};
    // Only the second slice lies on a recovered line. One such slice is enough, and it need not be
    // the first.
    joined.source_slices = {segment(0, L2), segment(0, L1)};
    withdrawn.source_slices = {segment(0, L2)};
    withdrawn.independent_witness = false;
    // The same line id as the recovered one but on page 1. Recovered lines are matched by page and
    // id together, so this unit keeps its witness, as does the one without slices.
    other.source_slices = {segment(1, L1)};
    a.units = {joined, withdrawn, other, bare};
    const Repairing r;
    RepairState state;
    // Set by hand, as stamping reads only the recovered keys and does not need a repair to have
    // run.
    state.recovered = {{0, L1}};
    const pdf::GeometryAssessment out = r.collector.bind_fragments(r.doc).stamp(a, state);
    EXPECT_EQ(out.policy_revision, REVISION);
    std::vector<bool> witnesses;
    for (const auto& u : out.units) {
        EXPECT_EQ(u.policy_revision, REVISION);
        witnesses.push_back(u.independent_witness);
    }
    EXPECT_EQ(witnesses, (std::vector<bool>{false, false, true, true}));
}


// ---- assessment ----

// One page: "AB" from x 0, then "CD" of another text object `gap` to its
// right on the same baseline: two blocks on one row, which the base
// geometry leaves ambiguous.
std::shared_ptr<const pdf::PdfDocumentIRV4> one_row(double gap) {
    auto glyphs = testing::line_glyphs({U"AB", U"CD"});
    // Glyphs 2 and 3 are CD. With a gap of 60 they start at 160 and 210, while AB ends at 100.
    // Origin and box move together, or the glyphs would no longer agree with their own boxes.
    for (std::size_t i = 2; i < 4; ++i) {
        const double x = 50.0 * static_cast<double>(i) + gap;
        glyphs[i].matrix = {100, 0, 0, 100, x, 700};
        glyphs[i].bbox = {x, 700, x + 50, 800};
    }
    return testing::document_of(std::vector<std::shared_ptr<const pdf::PdfPageV4>>{testing::page_of(0, glyphs)});
}

// Fingerprints and fragment certificates are in place but no links, so whether the row can be
// repaired depends on what the test adds.
Collector certified_row(const std::shared_ptr<const pdf::PdfDocumentIRV4>& doc) {
    Collector c = fingerprinted(doc);
    for (const auto& [id, text] : std::vector<std::pair<std::string, std::string>>{{L0, "AB"}, {L1, "CD"}})
        c.fragments.put({0, id}, std::make_shared<const Fragment>(0, id, std::vector<std::int64_t>{}, text, true,
                                                                   Strings{}));
    return c;
}

TEST(FragmentAssess, ProvenLinkJoinsTheRow) {
    const auto doc = one_row(60);
    Collector c = certified_row(doc);
    // The link joins glyph 1, the B, to glyph 2, the C. The gap of 60 is above the join gap of 10
    // and within the widest word space of 75.
    c.links.put({0, L0, L1}, link(L0, L1, 1, 2, 60, 3.0));
    std::vector<std::optional<std::string>> seen;
    const auto [assessment, receipt] =
        c.bind_fragments(doc).assess(doc, {}, [&](const pdf::PdfPageV4&, const rows::PageRows& r) {
            for (const auto& row : r.rows) seen.push_back(row.reason);
            return r;
        });
    // The extension sees a single row whose reason is already gone, so assessment hands over rows
    // after the repair.
    EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_EQ(assessment.policy_revision, REVISION);
    EXPECT_EQ(receipt.counts["repaired_multi_rows"], 1);
    EXPECT_EQ(receipt.recovered_lines, (std::vector<ProofKey>{{0, L0}, {0, L1}}));
    ASSERT_EQ(receipt.proofs.size(), 1u);
    EXPECT_EQ(receipt.proofs[0].source_codepoints, 4);
    ASSERT_FALSE(assessment.units.empty());
    for (const auto& unit : assessment.units) {
        EXPECT_EQ(unit.policy_revision, REVISION);
        // Both lines were recovered by the repair, so no unit built from them may count as an
        // independent witness.
        EXPECT_FALSE(unit.independent_witness);
    }
    // The layout-evidence pass ran first and restored nothing.
    EXPECT_TRUE(receipt.original.recovered_lines.empty());
}

TEST(FragmentAssess, UnprovenRowStaysAmbiguous) {
    const auto doc = one_row(60);
    const Collector c = certified_row(doc);
    std::vector<std::string> told;
    int checks = 0;
    Collector counted = c;
    // Set before binding, because the bound record is what runs the check during assessment.
    counted.check = [&] { ++checks; };
    const Bound bound = counted.bind_fragments(doc);
    // Binding has already run the check, so the count starts again to cover the assessment alone.
    checks = 0;
    const auto [assessment, receipt] =
        bound.assess(doc, [&](const std::string& reason, std::int64_t, const std::vector<std::string>& ids) {
            told.push_back(reason + " " + std::to_string(ids.size()));
        });
    EXPECT_EQ(told, std::vector<std::string>{"positive_gap_unproven 2"});
    EXPECT_EQ(receipt.counts.items(), (std::vector<std::pair<std::string, std::int64_t>>{
                                          {"ambiguous_multi_rows", 1}, {"positive_gap_unproven", 1}}));
    EXPECT_TRUE(receipt.proofs.empty());
    // The new revision is stamped even when nothing was repaired; it tells which policy ran and
    // not whether it changed anything.
    EXPECT_EQ(assessment.policy_revision, REVISION);
    // The layout pass: before validation, its repair call, its row, the end;
    // this pass: its row, its one pair, the end.
    EXPECT_EQ(checks, 4 + 3);
    // An equal copy is not the bound document.
    const auto copy = std::make_shared<const pdf::PdfDocumentIRV4>(*doc);
    checks = 0;
    // The document is compared by identity and not by content, and the refusal comes before the
    // first check, so the count stays at 0.
    EXPECT_EQ(message_of([&] { bound.assess(copy); }), "fragment source identity mismatch");
    EXPECT_EQ(checks, 0);
}

}  // namespace
}  // namespace glyphyard::fragment_bridge
