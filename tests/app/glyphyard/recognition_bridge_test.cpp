// The layout-evidence collector: page observation against scripted
// layouts, binding to built documents, and the row repair hook.
#include "app/glyphyard/recognition_bridge.h"

#include <gtest/gtest.h>

#include "app/leafmill/pdf/record_fields.h"
#include "tests/app/glyphyard/bridge_fixtures.h"
#include "tests/app/glyphyard/glyph_fixtures.h"

namespace glyphyard::recognition_bridge {
namespace {

using evidence::LegacyLine;
using layout_candidates::Layout;
using layout_candidates::Limits;
using testing::document_of;

// Pages and glyph ids both take this value by default, so the ids made by gid() belong to the
// pages made by evidence_page().
const std::string SHA(64, 'a');

evidence::Page evidence_page(std::int64_t index, const std::string& sha = SHA) {
    evidence::Page p;
    p.document_sha256 = sha;
    p.index = index;
    p.media_box = p.crop_box = p.bbox = {std::int64_t{0}, std::int64_t{0}, std::int64_t{612}, std::int64_t{792}};
    return p;
}

// The ordinal ends up in the id's last part, from which the collector reads it back when it makes
// a proof.
std::string gid(std::int64_t page, std::int64_t ordinal) { return evidence::glyph_id(SHA, page, ordinal); }

// A missing text goes with the status "unresolved" in these tests. Each basis becomes an overlap
// of its own, so a repeated basis stays repeated here and it is left to the collector to merge it.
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

// The layout is captured by value, so a temporary may be passed. The check argument is ignored, so
// a scripted analysis adds no polls of its own.
Collector::Analysis scripted(Layout layout) {
    return [layout](const evidence::Page&, const Limits&, const Check&) { return layout; };
}

// Page 0 of two legacy lines "AB" (glyphs 0, 1) and "CDE" (2, 3, 4).
std::vector<LegacyLine> legacy0() {
    return {LegacyLine{"pdf:line:0:0.0", {gid(0, 0), gid(0, 1)}, "AB", {}},
            LegacyLine{"pdf:line:0:1.0", {gid(0, 2), gid(0, 3), gid(0, 4)}, "CDE", {}}};
}

// A candidate becomes a proof only when its glyph ids equal those of a whole legacy line in the
// same order. Of the four proposed here, one does and three are deferred, though two of those
// three together cover the whole line "CDE".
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
    // The glyph ids have become the ordinals 0 and 1, and the three bases have become two, sorted
    // and without the duplicate.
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
    // Five lines went in, but the unresolved one is not a candidate line in the receipt.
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
    // A page without candidates adds no zero entries to the counts, yet it still gets its receipt.
    EXPECT_TRUE(c.counts.empty());
    EXPECT_EQ(c.pages.at(0).candidate_lines, 0);
    Layout abstained;
    abstained.status = "budget_abstained";
    // An abstaining analysis may still return unresolved lines. They are counted as unresolved,
    // while the receipt records no candidate lines.
    abstained.lines = {candidate({gid(1, 0)}, std::nullopt, "unresolved")};
    abstained.unresolved_glyph_ids = {gid(1, 0)};
    c.observe_with(evidence_page(1), {}, {}, scripted(abstained));
    EXPECT_TRUE(c.proofs.empty());
    EXPECT_EQ(c.counts["unresolved"], 1);
    EXPECT_EQ(c.pages.at(1).budget_abstained, true);
    EXPECT_EQ(c.pages.at(1).candidate_lines, 0);
}

TEST(LayoutEvidenceObserve, SequenceSourceAndTextFailures) {
    // Returns the text of the refusal, or an empty string when nothing is thrown. An exception of
    // another type passes through and fails the test.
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
    // Pages must arrive from index 0 without gaps or repeats. A refused first page leaves neither
    // a receipt nor a source hash, so the collector can still start with page 0 below.
    EXPECT_EQ(message([&] { c.observe_with(evidence_page(1), {}, {}, scripted(none)); }), "nonsequential evidence");
    EXPECT_TRUE(c.pages.empty());
    EXPECT_FALSE(c.source_sha);
    c.observe_with(evidence_page(0), {}, {}, scripted(none));
    EXPECT_EQ(message([&] { c.observe_with(evidence_page(0), {}, {}, scripted(none)); }), "nonsequential evidence");
    // Index 1 is the one expected next, so the different document hash is the only ground for this
    // refusal.
    EXPECT_EQ(message([&] { c.observe_with(evidence_page(1, std::string(64, 'b')), {}, {}, scripted(none)); }),
              "mixed evidence source");
    EXPECT_EQ(c.pages.size(), 1u);
    Layout other_text;
    // The first candidate agrees with its legacy line and is recorded. The second has the right
    // glyph but reads "X" where the line says "C", so the failure comes midway through the page.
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
    // The second candidate's glyph is in no legacy line. It yields no proof but is still polled
    // for, which is why the expected trace ends with two pairs.
    layout.lines = {candidate({gid(0, 0), gid(0, 1)}, "AB"), candidate({gid(0, 9)}, "Z")};
    const Collector::Analysis analysis = [&](const evidence::Page&, const Limits& limits, const Check& combined) {
        // Options that name no limits pass the default limits on to the analysis.
        EXPECT_EQ(limits, Limits{});
        calls += "|";
        // The check handed to the analysis joins both checks and runs them in the opposite order
        // from the collector's own polls: "aC" here, "Ca" elsewhere.
        combined();
        calls += "|";
        return layout;
    };
    c.observe_with(evidence_page(0), legacy0(), [&] { calls += "a"; }, analysis);
    // On entry, then the analysis (argument first), then once per candidate.
    EXPECT_EQ(calls, "Ca|aC|CaCa");
}

TEST(LayoutEvidenceObserve, TheLayoutCandidateAnalysisReproducesWholeLines) {
    // Two touching glyphs on one baseline and one glyph below them.
    std::vector<evidence::Glyph> glyphs;
    // With a width of 6, the box of "a" ends at x = 106, exactly where "b" starts. The "c" lies
    // 100 units lower and so forms a line of its own.
    for (const auto& [x, y, text] : std::vector<std::tuple<double, double, std::string>>{
             {100, 700, "a"}, {106, 700, "b"}, {100, 600, "c"}}) {
        evidence::Glyph g = testing::glyph(0, x, 6, text);
        g.matrix = {12, 0, 0, 12, x, y};
        g.bbox = {x, y - 3, x + 6, y + 9};
        // The glyph is not yet in the list, so the list's size is its index: 0, 1, then 2. The id
        // is built from this ordinal and must come after it.
        g.ordinal = g.show = static_cast<std::int64_t>(glyphs.size());
        g.id = evidence::glyph_id(std::string(64, '0'), 0, g.ordinal);
        glyphs.push_back(g);
    }
    const evidence::Page page = testing::page_of(glyphs, {});
    const std::vector<LegacyLine> legacy = {LegacyLine{"pdf:line:0:0.0", {glyphs[0].id, glyphs[1].id}, "ab", {}},
                                            LegacyLine{"pdf:line:0:1.0", {glyphs[2].id}, "c", {}}};
    Collector c;
    // The collector alone would poll three times, once on entry and once for each of two
    // candidates. More than three polls shows that the analysis itself uses the check.
    int polls = 0;
    c.observe(page, legacy, [&] { ++polls; });
    ASSERT_EQ(c.proofs.size(), 2u);
    // Proofs follow the candidates' order, whatever it is.
    const bool first_is_ab = c.proofs[0]->line_id == "pdf:line:0:0.0";
    EXPECT_EQ(*c.proofs[first_is_ab ? 0 : 1], LineProof(0, "pdf:line:0:0.0", "ab", {0, 1}, {}));
    EXPECT_EQ(c.proofs[first_is_ab ? 1 : 0]->ordinals, std::vector<std::int64_t>{2});
    EXPECT_EQ(c.pages.at(0).candidate_lines, 2);
    EXPECT_EQ(c.pages.at(0).budget_abstained, false);
    // The analysis polls the check on its work as well.
    EXPECT_GT(polls, 3);
    // A work limit of one unit: the analysis abstains, the page gets its
    // receipt and no proof.
    Collector tight(CollectorOptions{{}, Limits{30000, 1}});
    // The work limit must lead to a normal return with an abstaining receipt, not to an exception,
    // so that the following pages can still be observed in sequence.
    tight.observe(page, legacy, {});
    EXPECT_TRUE(tight.proofs.empty());
    EXPECT_EQ(tight.pages.at(0).budget_abstained, true);
    EXPECT_EQ(tight.counts["unresolved"], 1);
}

TEST(LayoutEvidenceObserve, GlyphOrdinalsAfterTheLastMarker) {
    EXPECT_EQ(glyph_ordinal("abc:p0:g12"), 12);
    // An earlier ":g7" in the id is ignored, and the number after the last marker counts.
    EXPECT_EQ(glyph_ordinal("x:g7:p0:g3"), 3);
    // Refused are an id with no marker, one with nothing after it, one with trailing text and one
    // with a sign. A partly readable number must not be accepted.
    for (const char* bad : {"abc", "abc:g", "abc:g1x", "abc:g-1"}) EXPECT_THROW(glyph_ordinal(bad), std::invalid_argument);
}

// ---- binding ----

// A collector that has observed `pages` pages and holds `proofs`.
Collector with_proofs(std::size_t pages, std::vector<LineProof> proofs) {
    // Fills the collector directly instead of observing pages, so a test can hold proofs that
    // observation would not produce, such as ones that contradict the document.
    Collector c;
    for (std::size_t i = 0; i < pages; ++i) c.pages.push_back(PageReceipt{static_cast<std::int64_t>(i), SHA});
    for (auto& p : proofs) c.proofs.push_back(std::make_shared<const LineProof>(std::move(p)));
    return c;
}

// An empty result means that the binding was accepted.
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
    // Line ids carry the page number, but glyph ordinals start again at 0 on each page, so a proof
    // needs both its page and its ordinals to be right.
    const LineProof fg(1, "pdf:line:1:0.0", "FG", {0, 1}, {});
    EXPECT_EQ(bind_error(with_proofs(2, {ab, cde, fg}), doc), "");
    // Having no proofs is valid as long as the number of observed pages equals the document's. One
    // page fewer or one more is refused below.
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
    // The valid proof comes first, so binding has to go on checking after a match. Cross-object
    // proofs are excluded here, which shows that matching happens before they are filtered out.
    for (const auto& m : mismatches)
        EXPECT_EQ(bind_error(with_proofs(2, {ab, m.proof}), doc, false), "evidence/IR mismatch") << m.name;
}

TEST(LayoutEvidenceBind, CrossObjectProofsLeftOutOnRequest) {
    const auto doc = document_of({{U"AB", U"CDE"}});
    const LineProof ab(0, "pdf:line:0:0.0", "AB", {0, 1}, {"binary32_roundoff"});
    // One cross-object basis among several is enough to leave the proof out. The other proof also
    // has a basis, but not that one, and stays.
    const LineProof cde(0, "pdf:line:0:1.0", "CDE", {2, 3, 4}, {"cross_object_opaque_fill", "nonoverlap"});
    const Collector c = with_proofs(1, {ab, cde});
    const Bound all = c.bind(doc);
    EXPECT_TRUE(all.include_cross_object);
    EXPECT_FALSE(all.gate);
    EXPECT_EQ(all.proofs->size(), 2u);
    // The arguments after the document are the cross-object choice and then the gate.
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
    // Page and line id form the key, so ab and ab2 collide with cde between them. Three proofs go
    // in and two come out.
    Collector c = with_proofs(1, {ab, cde, ab2});
    int checks = 0;
    c.check = [&] { ++checks; };
    const Bound first = c.bind(doc);
    // The check runs once per proof given, including the one that is later replaced.
    EXPECT_EQ(checks, 3);
    // A repeated key keeps its first place and takes the later proof.
    ASSERT_EQ(first.proofs->size(), 2u);
    EXPECT_EQ(*first.proofs->values()[0], ab2);
    EXPECT_EQ(*first.proofs->values()[1], cde);
    const Bound second = c.bind(doc);
    EXPECT_EQ(first.proofs->values().size(), second.proofs->values().size());
    // Emptying the collector must not reach records already bound: first still holds both lines
    // and still finds ab2.
    c.proofs.clear();
    c.proofs.push_back(std::make_shared<const LineProof>(ab));
    EXPECT_EQ(first.proofs->size(), 2u);
    EXPECT_EQ(*first.proofs->find({0, "pdf:line:0:0.0"}), ab2);
    // The bound check is the collector's at binding time.
    first.check();
    // Three checks for each of the two bindings and one direct call make seven.
    EXPECT_EQ(checks, 7);
}


// ---- row repair ----

// A native span of the ordinals first..last, one 50-wide, 100-high glyph
// each, from x on the baseline y.
std::shared_ptr<const pdf::PdfSpan> span(double x, std::int64_t first, std::int64_t last, double y = 700,
                                         std::int64_t wmode = 0) {
    // The ordinals set both the text length and the width. Ordinals 3 to 7 are five glyphs, so a
    // span starting at x = 0 ends at 250, where the next one in the row tests begins.
    std::vector<std::int64_t> ordinals;
    for (auto i = first; i <= last; ++i) ordinals.push_back(i);
    const double width = 50.0 * static_cast<double>(ordinals.size());
    const pdf::PdfSourceLocator at(0, 3, {0, 0, 0});
    pdf::PdfSpan base(at.identity("span"), at, std::u32string(ordinals.size(), U'a'), 0,
                      static_cast<std::int64_t>(ordinals.size()), pdf::BBox(x, y, x + width, y + 100),
                      pdf::Point(x, y), pdf::Matrix{100, 0, 0, 100, x, y}, "Helvetica", 100.0, ordinals,
                      "native_text");
    auto font = std::make_shared<const pdf::FontResource>(std::vector<std::int64_t>{0}, "F1", 5, 0, "Helvetica", 100);
    return std::make_shared<const pdf::PdfSpanV4>(std::move(base), font, wmode);
}

// The box and baseline are fixed and do not follow the spans. The default reason is the one that
// repair can lift.
rows::Fragment fragment(std::vector<std::string> line_ids, std::vector<std::shared_ptr<const pdf::PdfSpan>> native,
                        std::optional<std::string> reason = "ambiguous_row") {
    rows::Fragment f;
    f.box = pdf::BBox(0, 700, 500, 800);
    f.baseline = 700;
    f.native = std::move(native);
    f.line_ids = std::move(line_ids);
    f.reason = std::move(reason);
    return f;
}

// The row and its members carry separate reasons. A repair has to clear both, and the tests vary
// them independently.
rows::Row row(std::vector<rows::Fragment> members, std::optional<std::string> reason = "ambiguous_row") {
    return rows::Row{pdf::BBox(0, 700, 500, 800), std::move(members), std::move(reason)};
}

rows::PageRows prepared(std::vector<rows::Row> list) {
    rows::PageRows r{};
    r.rows = std::move(list);
    // An arbitrary band that repair has no cause to touch; the tests compare it afterwards to see
    // that the rest of the page's data is carried through.
    r.bands = {pdf::BBox(1, 2, 3, 4)};
    r.layout.page_index = 0;
    return r;
}

// A bound record over a one-page document whose proofs are those given.
struct Repairing {
    std::shared_ptr<const pdf::PdfDocumentIRV4> doc = document_of({{U"AB", U"CDE", U"FG"}});
    Bound bound(std::vector<LineProof> proofs, bool gate = false, bool include_cross_object = true) const {
        return with_proofs(1, std::move(proofs)).bind(doc, include_cross_object, gate);
    }
};

// AB has no basis and CDE a cross-object one, so a repaired row is counted under a different name
// for each. L2 is a real line of the document for which the row tests bind no proof.
const LineProof AB(0, "pdf:line:0:0.0", "AB", {0, 1}, {});
const LineProof CDE(0, "pdf:line:0:1.0", "CDE", {2, 3, 4}, {"cross_object_opaque_fill"});
const std::string L0 = "pdf:line:0:0.0", L1 = "pdf:line:0:1.0", L2 = "pdf:line:0:2.0";

TEST(LayoutEvidenceRepair, RowRules) {
    const Repairing r;
    // The span holds ordinals 0 and 1 whatever the line. A row of L1 is repaired all the same, so
    // repair looks up the proof by line id and does not compare the span's ordinals with those in
    // the proof.
    const auto one = [](const std::string& line) { return fragment({line}, {span(0, 0, 1)}); };
    struct Case {
        const char* name;
        bool gate;
        rows::Row in;
        std::optional<std::string> reason;      // of the row coming out
        std::optional<std::string> own_reason;  // of its first member
        std::vector<std::pair<std::string, std::int64_t>> counts;
    };
    // Without the gate, a row is repaired when it and its single member are both ambiguous, that
    // member has one proven line, and its native spans are horizontal, on one row and in rising
    // ordinal order. With the gate, a row naming an unproven line is withheld as well, even if it
    // had been accepted. A reason already present, such as "page_mark", is kept, while an empty
    // one counts as none.
    const std::vector<Case> cases = {
        {"proven, one clean span", false, row({one(L0)}), std::nullopt, std::nullopt,
         {{"repaired_intrinsic_rows", 1}, {"earlier_evidence_rows", 1}}},
        {"proven across content objects", false, row({one(L1)}), std::nullopt, std::nullopt,
         {{"repaired_intrinsic_rows", 1}, {"cross_object_rows", 1}}},
        {"unproven line", false, row({one(L2)}), "ambiguous_row", "ambiguous_row", {}},
        {"unproven line, gate", true, row({one(L2)}), "ambiguous_row", "ambiguous_row",
         {{"rows_withheld_by_upstream", 1}}},
        {"accepted row with an unproven line, gate", true, row({one(L2)}, std::nullopt), "ambiguous_row",
         "ambiguous_row", {{"rows_withheld_by_upstream", 1}}},
        {"other reason with an unproven line, gate", true, row({one(L2)}, "page_mark"), "page_mark",
         "ambiguous_row", {{"rows_withheld_by_upstream", 1}}},
        {"empty reason with an unproven line, gate", true, row({one(L2)}, ""), "ambiguous_row", "ambiguous_row",
         {{"rows_withheld_by_upstream", 1}}},
        {"all lines proven, gate", true, row({one(L0)}), std::nullopt, std::nullopt,
         {{"repaired_intrinsic_rows", 1}, {"earlier_evidence_rows", 1}}},
        {"member without line ids, gate", true, row({fragment({}, {span(0, 0, 1)})}), "ambiguous_row",
         "ambiguous_row", {}},
        {"two members", false, row({one(L0), one(L0)}), "ambiguous_row", "ambiguous_row", {}},
        {"row of another reason", false, row({one(L0)}, "unproven_adjacency"), "unproven_adjacency",
         "ambiguous_row", {}},
        {"fragment of two lines", false, row({fragment({L0, L1}, {span(0, 0, 1)})}), "ambiguous_row",
         "ambiguous_row", {}},
        {"fragment's own other reason", false, row({fragment({L0}, {span(0, 0, 1)}, "unsupported_direction")}),
         "ambiguous_row", "unsupported_direction", {}},
        {"no native spans", false, row({fragment({L0}, {})}), "ambiguous_row", "ambiguous_row",
         {{"existing_native_barrier", 1}}},
        {"vertical native span", false, row({fragment({L0}, {span(0, 0, 0), span(50, 1, 1, 700, 1)})}),
         "ambiguous_row", "ambiguous_row", {{"existing_native_barrier", 1}}},
        {"spans out of order", false, row({fragment({L0}, {span(0, 1, 1), span(50, 0, 0)})}), "ambiguous_row",
         "ambiguous_row", {{"existing_native_barrier", 1}}},
        {"spans sharing an ordinal", false, row({fragment({L0}, {span(0, 3, 7), span(250, 7, 9)})}),
         "ambiguous_row", "ambiguous_row", {{"existing_native_barrier", 1}}},
        {"spans with rising ordinals", false, row({fragment({L0}, {span(0, 3, 7), span(250, 8, 9)})}), std::nullopt,
         std::nullopt, {{"repaired_intrinsic_rows", 1}, {"earlier_evidence_rows", 1}}},
        {"spans on two rows", false, row({fragment({L0}, {span(0, 0, 1), span(100, 2, 2, 900)})}),
         "ambiguous_row", "ambiguous_row", {{"existing_native_barrier", 1}}},
    };
    for (const auto& c : cases) {
        const Bound bound = r.bound({AB, CDE}, c.gate);
        RepairState state;
        // A new state for each case keeps the counts apart. The page is passed only for its
        // identity and lines, since the rows come ready-made from the case.
        const rows::PageRows out = bound.repair(state, *r.doc->pages[0], prepared({c.in}));
        ASSERT_EQ(out.rows.size(), 1u) << c.name;
        EXPECT_EQ(out.rows[0].reason, c.reason) << c.name;
        // Stops the test before members[0] is read if the number of members has changed.
        ASSERT_EQ(out.rows[0].members.size(), c.in.members.size()) << c.name;
        EXPECT_EQ(out.rows[0].members[0].reason, c.own_reason) << c.name;
        EXPECT_EQ(out.rows[0].box, c.in.box) << c.name;
        EXPECT_EQ(state.stats.items(), c.counts) << c.name;
        EXPECT_EQ(out.bands, prepared({}).bands) << c.name;
        const bool repaired = state.stats["repaired_intrinsic_rows"] == 1;
        // A line enters the recovered list only when its row was actually repaired, because
        // stamping later relies on that list.
        EXPECT_EQ(state.recovered.size(), repaired ? 1u : 0u) << c.name;
    }
}

TEST(LayoutEvidenceRepair, RecoveredLinesExtensionAndChecks) {
    const Repairing r;
    const Bound bound = r.bound({AB, CDE});
    RepairState state;
    std::vector<std::size_t> seen;
    // The hook gets the rows after repair and may change them. The added gutter must show up in
    // the result, which proves that repair returns what the hook returns.
    const RowHook extension = [&](const pdf::PdfPageV4& page, rows::PageRows rows) {
        // Compares addresses, so the hook must receive the document's own page and not a copy.
        EXPECT_EQ(&page, r.doc->pages[0].get());
        seen.push_back(rows.rows.size());
        rows.gutters.push_back(pdf::ColumnGutter{0, 1, 2, 3, 4});
        return rows;
    };
    // The same line repaired in two rows is recovered twice; an empty page
    // still reaches the extension.
    const auto twice = prepared({row({fragment({L0}, {span(0, 0, 0)})}), row({fragment({L0}, {span(50, 1, 1)})})});
    const rows::PageRows out = bound.repair(state, *r.doc->pages[0], twice, extension);
    EXPECT_EQ(out.gutters.size(), 1u);
    // The same state is used again, and with no rows it gains nothing, so the two recovered
    // entries below come from the first call alone.
    bound.repair(state, *r.doc->pages[0], prepared({}), extension);
    EXPECT_EQ(seen, (std::vector<std::size_t>{2, 0}));
    EXPECT_EQ(state.recovered, (std::vector<ProofKey>{{0, L0}, {0, L0}}));
    const RepairReceipt receipt = bound.receipt(state);
    EXPECT_EQ(receipt.counts["repaired_intrinsic_rows"], 2);
    EXPECT_EQ(receipt.recovered_lines.size(), 2u);
    // Every bound proof is digested, used or not.
    std::vector<std::shared_ptr<const LineProof>> both = {std::make_shared<const LineProof>(AB),
                                                          std::make_shared<const LineProof>(CDE)};
    EXPECT_EQ(receipt.proof_sha256, evidence::canonical_digest(pdf::record_fields::records(both)));
    // Binding one proof fewer changes the digest, although the rows repaired above used only AB.
    EXPECT_NE(receipt.proof_sha256, r.bound({AB}).receipt({}).proof_sha256);
    // One check per bound proof when binding, then one on entry and one per
    // row.
    int checks = 0;
    Collector c = with_proofs(1, {AB});
    c.check = [&] { ++checks; };
    RepairState fresh;
    // One check for the single proof, one on entering repair and one for each of the two rows make
    // four.
    c.bind(r.doc).repair(fresh, *r.doc->pages[0], twice);
    EXPECT_EQ(checks, 1 + 1 + 2);
}

TEST(LayoutEvidenceRepair, RevisionsAndStamping) {
    const Repairing r;
    // The revision records both choices made at binding: "all" or "pre-cross" for the proofs,
    // "augment" or "gate" for the mode. Results of different modes can thus be told apart.
    EXPECT_EQ(r.bound({}, false, true).revision(), "pdf-geometry-9+layout-evidence-v6-all-augment");
    EXPECT_EQ(r.bound({}, true, true).revision(), "pdf-geometry-9+layout-evidence-v6-all-gate");
    EXPECT_EQ(r.bound({}, false, false).revision(), "pdf-geometry-9+layout-evidence-v6-pre-cross-augment");
    EXPECT_EQ(r.bound({}, true, false).revision(), "pdf-geometry-9+layout-evidence-v6-pre-cross-gate");
    // Only the page and the line vary between segments, since those two form the key that is
    // compared with the recovered lines.
    const auto segment = [](std::int64_t page, const std::string& line) {
        return leafmill::PdfSourceSegment(page, "p", std::nullopt, "b", 0, line, 0, "s", pdf::PdfSourceLocator(page, std::nullopt),
                                          0, 1, "a", std::nullopt, std::nullopt, std::nullopt, {0}, "native_text",
                                          "exact");
    };
    pdf::GeometryAssessment a;
    a.policy_revision = "pdf-geometry-9";
    pdf::PdfRecognitionUnit restored{0}, other_page{1}, bare{2}, plain{3};
    // The recovered line comes second, so stamping must look through the unit's slices and not
    // just at the first one. One match is enough.
    restored.source_slices = {segment(0, L1), segment(0, L0)};
    // The same line id on another page is a different key and must not match.
    other_page.source_slices = {segment(1, L0)};
    plain.source_slices = {segment(0, L1)};
    // Starting from false means that a true found afterwards was set by stamping. The flags must
    // be set before the units are copied into the assessment.
    for (auto* u : {&restored, &other_page, &bare, &plain}) u->independent_witness = false;
    a.units = {restored, other_page, bare, plain};
    RepairState state;
    state.recovered = {{0, L0}};
    const Bound bound = r.bound({AB});
    const pdf::GeometryAssessment out = bound.stamp(a, state);
    EXPECT_EQ(out.policy_revision, bound.revision());
    std::vector<bool> witnesses;
    for (const auto& u : out.units) {
        EXPECT_EQ(u.policy_revision, bound.revision());
        witnesses.push_back(u.independent_witness);
    }
    // Only the unit with a recovered line loses its independent witness. The others get it,
    // including the one without slices.
    EXPECT_EQ(witnesses, (std::vector<bool>{false, true, true, true}));
    // Stamping the same input again with nothing recovered gives true for the first unit, so the
    // false above came from the state.
    EXPECT_EQ(bound.stamp(a, {}).units[0].independent_witness, true);
}


TEST(LayoutEvidenceAssess, StampedAssessmentOfTheBoundDocument) {
    const auto doc = document_of({{U"AB", U"CDE"}, {U"FG"}});
    const LineProof ab(0, "pdf:line:0:0.0", "AB", {0, 1}, {});
    Collector c = with_proofs(2, {ab});
    std::string calls;
    c.check = [&] { calls += "c"; };
    const Bound bound = c.bind(doc, true, false);
    // Binding has already run the check for its one proof. Clearing the trace leaves only what
    // assess does.
    calls.clear();
    std::vector<std::int64_t> pages;
    // Returns the rows as they came, so the hook records the visit without affecting the outcome.
    const auto [assessment, receipt] = bound.assess(doc, [&](const pdf::PdfPageV4& page, const rows::PageRows& r) {
        pages.push_back(page.ordinal);
        calls += "x";
        return r;
    });
    EXPECT_EQ(pages, (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(assessment.policy_revision, "pdf-geometry-9+layout-evidence-v6-all-augment");
    ASSERT_FALSE(assessment.units.empty());
    for (const auto& unit : assessment.units) {
        EXPECT_EQ(unit.policy_revision, assessment.policy_revision);
        // Nothing was recovered in this document, so no unit loses its independent witness.
        EXPECT_TRUE(unit.independent_witness);
    }
    EXPECT_TRUE(receipt.counts.empty());
    EXPECT_TRUE(receipt.recovered_lines.empty());
    // The digest covers the bound proofs even though none of them was needed for a repair.
    EXPECT_EQ(receipt.proof_sha256,
              evidence::canonical_digest(pdf::record_fields::records(bound.proofs->values())));
    // Before validation, once per page and row, then the extension, and
    // once at the end.
    EXPECT_EQ(calls.front(), 'c');
    EXPECT_EQ(calls.back(), 'c');
    EXPECT_EQ(std::count(calls.begin(), calls.end(), 'x'), 2);
    // An equal document that is another object is refused before any check.
    const auto copy = std::make_shared<const pdf::PdfDocumentIRV4>(*doc);
    calls.clear();
    try {
        // The copy has equal contents, so the refusal must rest on the object's identity. The
        // empty trace below shows that it comes before the first check.
        bound.assess(copy);
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "bound source identity mismatch");
    }
    EXPECT_TRUE(calls.empty());
    // The same record assessed again starts afresh.
    EXPECT_EQ(bound.assess(doc).first, assessment);
}

}  // namespace
}  // namespace glyphyard::recognition_bridge
