// The layout-evidence collector: page observation against scripted
// layouts, binding to built documents, and the row repair hook.
#include "app/glyphyard/recognition_bridge.h"

#include <gtest/gtest.h>

#include "tests/app/glyphyard/bridge_fixtures.h"

namespace glyphyard::recognition_bridge {
namespace {

using evidence::LegacyLine;
using layout_candidates::Layout;
using layout_candidates::Limits;
using testing::document_of;

const std::string SHA(64, 'a');

evidence::Page evidence_page(std::int64_t index, const std::string& sha = SHA) {
    evidence::Page p;
    p.document_sha256 = sha;
    p.index = index;
    p.media_box = p.crop_box = p.bbox = {std::int64_t{0}, std::int64_t{0}, std::int64_t{612}, std::int64_t{792}};
    return p;
}

std::string gid(std::int64_t page, std::int64_t ordinal) { return evidence::glyph_id(SHA, page, ordinal); }

layout_candidates::Line candidate(std::vector<std::string> ids, std::optional<std::string> text,
                                  std::string status = "proposed", std::vector<std::string> bases = {}) {
    layout_candidates::Line l;
    l.id = "c";
    l.glyph_ids = std::move(ids);
    l.text = std::move(text);
    l.status = std::move(status);
    for (auto& b : bases) {
        overlap_policy::Overlap o;
        o.basis = b;
        l.overlaps.push_back(o);
    }
    return l;
}

Collector::Analysis scripted(Layout layout) {
    return [layout](const evidence::Page&, const Limits&, const Check&) { return layout; };
}

// Page 0 of two legacy lines "AB" (glyphs 0, 1) and "CDE" (2, 3, 4).
std::vector<LegacyLine> legacy0() {
    return {LegacyLine{"pdf:line:0:0.0", {gid(0, 0), gid(0, 1)}, "AB", {}},
            LegacyLine{"pdf:line:0:1.0", {gid(0, 2), gid(0, 3), gid(0, 4)}, "CDE", {}}};
}

TEST(LayoutEvidenceObserve, ExactWholeLinesBecomeProofs) {
    Collector c;
    Layout layout;
    layout.lines = {
        candidate({gid(0, 0), gid(0, 1)}, "AB", "proposed",
                  {"position_chain_spacing", "continuous_text_spacing", "position_chain_spacing"}),
        candidate({gid(0, 2), gid(0, 3)}, "CD"),               // part of a line
        candidate({gid(0, 4)}, "E"),                           // the rest of it
        candidate({gid(0, 3), gid(0, 2), gid(0, 4)}, "DCE"),   // the glyphs in another order
        candidate({gid(0, 2)}, std::nullopt, "unresolved"),
    };
    layout.unresolved_glyph_ids = {gid(0, 2)};
    layout.status = "candidates_only";
    c.observe_with(evidence_page(0), legacy0(), {}, scripted(layout));
    ASSERT_EQ(c.proofs.size(), 1u);
    EXPECT_EQ(*c.proofs[0], LineProof(0, "pdf:line:0:0.0", "AB", {0, 1},
                                      {"continuous_text_spacing", "position_chain_spacing"}));
    EXPECT_EQ(c.counts["proposed"], 4);
    EXPECT_EQ(c.counts["unresolved"], 1);
    EXPECT_EQ(c.counts["partition_deferred"], 3);
    EXPECT_EQ(c.counts["exact_whole_line"], 1);
    ASSERT_EQ(c.pages.size(), 1u);
    const PageReceipt& r = c.pages[0];
    EXPECT_EQ(r.page, 0);
    EXPECT_EQ(r.evidence_sha256, evidence::digest(evidence_page(0)));
    EXPECT_EQ(r.candidate_lines, 4);
    EXPECT_EQ(r.unresolved_glyphs, 1);
    EXPECT_EQ(r.budget_abstained, false);
    EXPECT_EQ(c.source_sha, SHA);
}

TEST(LayoutEvidenceObserve, EmptyAndAbstainingPages) {
    Collector c;
    Layout empty;
    empty.status = "candidates_only";
    c.observe_with(evidence_page(0), {}, {}, scripted(empty));
    EXPECT_TRUE(c.counts.empty());
    EXPECT_EQ(c.pages.at(0).candidate_lines, 0);
    Layout abstained;
    abstained.status = "budget_abstained";
    abstained.lines = {candidate({gid(1, 0)}, std::nullopt, "unresolved")};
    abstained.unresolved_glyph_ids = {gid(1, 0)};
    c.observe_with(evidence_page(1), {}, {}, scripted(abstained));
    EXPECT_TRUE(c.proofs.empty());
    EXPECT_EQ(c.counts["unresolved"], 1);
    EXPECT_EQ(c.pages.at(1).budget_abstained, true);
    EXPECT_EQ(c.pages.at(1).candidate_lines, 0);
}

TEST(LayoutEvidenceObserve, SequenceSourceAndTextFailures) {
    const auto message = [](const std::function<void()>& f) -> std::string {
        try {
            f();
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
        return "";
    };
    Layout none;
    none.status = "candidates_only";
    Collector c;
    EXPECT_EQ(message([&] { c.observe_with(evidence_page(1), {}, {}, scripted(none)); }), "nonsequential evidence");
    EXPECT_TRUE(c.pages.empty());
    EXPECT_FALSE(c.source_sha);
    c.observe_with(evidence_page(0), {}, {}, scripted(none));
    EXPECT_EQ(message([&] { c.observe_with(evidence_page(0), {}, {}, scripted(none)); }), "nonsequential evidence");
    EXPECT_EQ(message([&] { c.observe_with(evidence_page(1, std::string(64, 'b')), {}, {}, scripted(none)); }),
              "mixed evidence source");
    EXPECT_EQ(c.pages.size(), 1u);
    Layout other_text;
    other_text.lines = {candidate({gid(1, 0), gid(1, 1)}, "AB"), candidate({gid(1, 2)}, "X")};
    const std::vector<LegacyLine> legacy1 = {LegacyLine{"l0", {gid(1, 0), gid(1, 1)}, "AB", {}},
                                             LegacyLine{"l1", {gid(1, 2)}, "C", {}}};
    EXPECT_EQ(message([&] { c.observe_with(evidence_page(1), legacy1, {}, scripted(other_text)); }),
              "candidate text differs");
    // The proof made before the failure stays; no receipt is added.
    EXPECT_EQ(c.proofs.size(), 1u);
    EXPECT_EQ(c.pages.size(), 1u);
}

TEST(LayoutEvidenceObserve, ChecksRunInTheirFixedOrder) {
    std::string calls;
    Collector c(CollectorOptions{[&] { calls += "C"; }});
    Layout layout;
    layout.lines = {candidate({gid(0, 0), gid(0, 1)}, "AB"), candidate({gid(0, 9)}, "Z")};
    const Collector::Analysis analysis = [&](const evidence::Page&, const Limits& limits, const Check& combined) {
        EXPECT_EQ(limits, Limits{});
        calls += "|";
        combined();
        calls += "|";
        return layout;
    };
    c.observe_with(evidence_page(0), legacy0(), [&] { calls += "a"; }, analysis);
    // On entry, then the analysis (argument first), then once per candidate.
    EXPECT_EQ(calls, "Ca|aC|CaCa");
}

TEST(LayoutEvidenceObserve, GlyphOrdinalsAfterTheLastMarker) {
    EXPECT_EQ(glyph_ordinal("abc:p0:g12"), 12);
    EXPECT_EQ(glyph_ordinal("x:g7:p0:g3"), 3);
    for (const char* bad : {"abc", "abc:g", "abc:g1x", "abc:g-1"}) EXPECT_THROW(glyph_ordinal(bad), std::invalid_argument);
}

// ---- binding ----

// A collector that has observed `pages` pages and holds `proofs`.
Collector with_proofs(std::size_t pages, std::vector<LineProof> proofs) {
    Collector c;
    for (std::size_t i = 0; i < pages; ++i) c.pages.push_back(PageReceipt{static_cast<std::int64_t>(i), SHA});
    for (auto& p : proofs) c.proofs.push_back(std::make_shared<const LineProof>(std::move(p)));
    return c;
}

std::string bind_error(const Collector& c, const std::shared_ptr<const pdf::PdfDocumentIRV4>& doc,
                       bool include_cross_object = true) {
    try {
        c.bind(doc, include_cross_object);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

TEST(LayoutEvidenceBind, ProofsAreProvenAgainstTheDocument) {
    const auto doc = document_of({{U"AB", U"CDE"}, {U"FG"}});
    const LineProof ab(0, "pdf:line:0:0.0", "AB", {0, 1}, {});
    const LineProof cde(0, "pdf:line:0:1.0", "CDE", {2, 3, 4}, {"cross_object_opaque_fill"});
    const LineProof fg(1, "pdf:line:1:0.0", "FG", {0, 1}, {});
    EXPECT_EQ(bind_error(with_proofs(2, {ab, cde, fg}), doc), "");
    EXPECT_EQ(with_proofs(2, {}).bind(doc).proofs->size(), 0u);
    EXPECT_EQ(bind_error(with_proofs(1, {}), doc), "incomplete evidence");
    EXPECT_EQ(bind_error(with_proofs(3, {}), doc), "incomplete evidence");
    struct Case {
        const char* name;
        LineProof proof;
    };
    const std::vector<Case> mismatches = {
        {"line only on another page", LineProof(1, "pdf:line:0:1.0", "CDE", {2, 3, 4}, {})},
        {"other text", LineProof(0, "pdf:line:0:0.0", "AX", {0, 1}, {})},
        {"ordinals in another order", LineProof(0, "pdf:line:0:1.0", "CDE", {2, 4, 3}, {})},
        {"one ordinal short", LineProof(0, "pdf:line:0:1.0", "CDE", {2, 3}, {})},
        {"one ordinal more", LineProof(0, "pdf:line:0:0.0", "AB", {0, 1, 2}, {})},
        // Left out for its basis, it must still match.
        {"cross-object proof that does not match",
         LineProof(0, "pdf:line:0:0.0", "AB", {1, 0}, {"cross_object_opaque_fill"})},
    };
    for (const auto& m : mismatches)
        EXPECT_EQ(bind_error(with_proofs(2, {ab, m.proof}), doc, false), "evidence/IR mismatch") << m.name;
}

TEST(LayoutEvidenceBind, CrossObjectProofsLeftOutOnRequest) {
    const auto doc = document_of({{U"AB", U"CDE"}});
    const LineProof ab(0, "pdf:line:0:0.0", "AB", {0, 1}, {"binary32_roundoff"});
    const LineProof cde(0, "pdf:line:0:1.0", "CDE", {2, 3, 4}, {"cross_object_opaque_fill", "nonoverlap"});
    const Collector c = with_proofs(1, {ab, cde});
    const Bound all = c.bind(doc);
    EXPECT_TRUE(all.include_cross_object);
    EXPECT_FALSE(all.gate);
    EXPECT_EQ(all.proofs->size(), 2u);
    const Bound pre = c.bind(doc, false, true);
    ASSERT_EQ(pre.proofs->size(), 1u);
    EXPECT_EQ(pre.proofs->values()[0]->line_id, "pdf:line:0:0.0");
    EXPECT_TRUE(pre.gate);
    EXPECT_EQ(pre.document, doc);
}

TEST(LayoutEvidenceBind, BoundRecordsKeepTheirOwnProofs) {
    const auto doc = document_of({{U"AB", U"CDE"}});
    const LineProof ab(0, "pdf:line:0:0.0", "AB", {0, 1}, {});
    const LineProof ab2(0, "pdf:line:0:0.0", "AB", {0, 1}, {"nonoverlap"});
    const LineProof cde(0, "pdf:line:0:1.0", "CDE", {2, 3, 4}, {});
    Collector c = with_proofs(1, {ab, cde, ab2});
    int checks = 0;
    c.check = [&] { ++checks; };
    const Bound first = c.bind(doc);
    EXPECT_EQ(checks, 3);
    // A repeated key keeps its first place and takes the later proof.
    ASSERT_EQ(first.proofs->size(), 2u);
    EXPECT_EQ(*first.proofs->values()[0], ab2);
    EXPECT_EQ(*first.proofs->values()[1], cde);
    const Bound second = c.bind(doc);
    EXPECT_EQ(first.proofs->values().size(), second.proofs->values().size());
    c.proofs.clear();
    c.proofs.push_back(std::make_shared<const LineProof>(ab));
    EXPECT_EQ(first.proofs->size(), 2u);
    EXPECT_EQ(*first.proofs->find({0, "pdf:line:0:0.0"}), ab2);
    // The bound check is the collector's at binding time.
    first.check();
    EXPECT_EQ(checks, 7);
}

}  // namespace
}  // namespace glyphyard::recognition_bridge
