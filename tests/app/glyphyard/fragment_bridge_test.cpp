// The fragment collector: source fingerprints, binding to built documents,
// and the fragment row repair over hand-made rows and certificates.
#include "app/glyphyard/fragment_bridge.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/app/glyphyard/bridge_fixtures.h"

namespace glyphyard::fragment_bridge {
namespace {

using recognition_bridge::PageReceipt;
using recognition_bridge::ProofKey;
using testing::document_of;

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
    Collector c;
    for (std::size_t i = 0; i < evidence_pages; ++i)
        c.pages.push_back(PageReceipt{static_cast<std::int64_t>(i), std::string(64, 'a')});
    return c;
}

TEST(FragmentCollector, SourcePagesFollowTheirEvidencePages) {
    const auto doc = document_of({{U"AB"}, {U"CD"}});
    Collector c = observed(0);
    EXPECT_EQ(message_of([&] { c.observe_source(doc->pages[0], {}); }), "source/evidence page sequence");
    c = observed(1);
    std::string calls;
    c.check = [&] { calls += "C"; };
    const std::string first = c.observe_source(doc->pages[0], [&] { calls += "a"; });
    EXPECT_EQ(calls, "aCaC");
    EXPECT_EQ(first, evidence::canonical_digest(doc->pages[0]));
    EXPECT_EQ(first.size(), 64u);
    EXPECT_EQ(message_of([&] { c.observe_source(doc->pages[0], {}); }), "source/evidence page sequence");
    // Page 1 before its evidence page.
    EXPECT_EQ(message_of([&] { c.observe_source(doc->pages[1], {}); }), "source/evidence page sequence");
    EXPECT_EQ(c.source_pages.size(), 1u);
    c.pages.push_back(PageReceipt{1, std::string(64, 'a')});
    EXPECT_NE(c.observe_source(doc->pages[1], {}), first);
}

Collector fingerprinted(const std::shared_ptr<const pdf::PdfDocumentIRV4>& doc) {
    Collector c = observed(doc->pages.size());
    for (const auto& page : doc->pages) c.source_pages.push_back(evidence::canonical_digest(page));
    return c;
}

TEST(FragmentCollector, BindingProvesEveryFingerprint) {
    const auto doc = document_of({{U"AB"}, {U"CD"}});
    Collector c = fingerprinted(doc);
    c.fragments.put({0, "pdf:line:0:0.0"}, std::make_shared<const Fragment>(0, "pdf:line:0:0.0",
                                                                             std::vector<std::int64_t>{0, 1}, "AB",
                                                                             true, Strings{}));
    int checks = 0;
    c.check = [&] { ++checks; };
    const Bound bound = c.bind_fragments(doc);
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

    const auto shorter = document_of({{U"AB"}});
    EXPECT_EQ(message_of([&] { c.bind_fragments(shorter); }), "incomplete source fingerprints");
    // Another text on page 1: the page's digest changes.
    const auto other = document_of({{U"AB"}, {U"CE"}});
    EXPECT_EQ(message_of([&] { c.bind_fragments(other); }), "source geometry/font/locator mismatch");
    // A rebuilt collector counts nothing.
    EXPECT_TRUE(Collector().partition_counts.empty());
    EXPECT_EQ(Collector().partition_counts["budget_abstained_pages"], 0);
}

// ---- row repair ----

const std::string L0 = "pdf:line:0:0.0", L1 = "pdf:line:0:1.0", L2 = "pdf:line:0:2.0";

// `count` native spans, one unit wide each, from x0 on the baseline 700,
// box height 100, with glyph ordinals from `first`.
rows::Fragment member(const std::string& line, double x0, std::int64_t first, int count = 1, double width = 50) {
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

rows::Row row(std::vector<rows::Fragment> members, std::optional<std::string> reason = "ambiguous_row") {
    std::vector<pdf::BBox> boxes;
    for (const auto& m : members) boxes.push_back(m.box);
    return rows::Row{rows::union_of(boxes), std::move(members), std::move(reason)};
}

std::shared_ptr<const Link> link(const std::string& left, const std::string& right, std::int64_t last,
                                 std::int64_t first, double gap, std::optional<double> word_spacing) {
    return std::make_shared<const Link>(0, left, right, std::array<std::int64_t, 2>{last, first}, gap, std::nullopt,
                                        std::vector<std::int64_t>{1}, 1.0, 1.0, word_spacing);
}

struct Repairing {
    std::shared_ptr<const pdf::PdfDocumentIRV4> doc = document_of({{U"AB", U"CDE", U"FG"}});
    Collector collector = fingerprinted(doc);
    Repairing() {
        for (const auto& [id, text] : std::vector<std::pair<std::string, std::string>>{{L0, "AB"}, {L1, "CDE"}, {L2, "FG"}})
            collector.fragments.put({0, id}, std::make_shared<const Fragment>(0, id, std::vector<std::int64_t>{}, text,
                                                                               true, Strings{}));
    }
    rows::PageRows run(std::vector<rows::Row> list, RepairState& state, const RowHook& extension = {},
                       std::vector<pdf::BBox> footprints = {}) const {
        rows::PageRows prepared;
        prepared.rows = std::move(list);
        prepared.isolated_footprints = std::move(footprints);
        return collector.bind_fragments(doc).repair(state, *doc->pages[0], std::move(prepared), extension);
    }
};

TEST(FragmentRepair, RowOutcomes) {
    struct Case {
        const char* name;
        std::function<void(Repairing&, std::vector<rows::Row>&)> setup;
        std::vector<std::pair<std::string, std::int64_t>> counts;
    };
    const auto two = [](double gap) { return row({member(L0, 0, 0), member(L1, 50 + gap, 1)}); };
    // The link of the gap as the row measures it (the second box's x0 less
    // the first one's x1).
    const auto one_link = [](Repairing& r, double gap, std::optional<double> ws) {
        r.collector.links.put({0, L0, L1}, link(L0, L1, 0, 1, (50 + gap) - 50, ws));
    };
    const std::vector<std::pair<std::string, std::int64_t>> repaired = {
        {"ambiguous_multi_rows", 1}, {"repaired_multi_rows", 1}, {"joined_links", 1}};
    const auto failed = [](const char* reason) {
        return std::vector<std::pair<std::string, std::int64_t>>{{"ambiguous_multi_rows", 1}, {reason, 1}};
    };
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
             pdf::PdfSpanV4 moved = *span;
             moved.bbox = pdf::BBox(50, 760, 100, 860);
             moved.origin = pdf::Point(50, 760);
             rs[0].members[1].native = {std::make_shared<const pdf::PdfSpanV4>(moved)};
         },
         failed("baseline_or_height")},
        {"512 native spans", [&](Repairing& r, auto& rs) {
             rs = {row({member(L0, 0, 0, 256, 256), member(L1, 306, 256, 256, 256)})};
             r.collector.links.put({0, L0, L1}, link(L0, L1, 255, 256, 50, 2.0));
         },
         repaired},
        {"513 native spans", [&](Repairing& r, auto& rs) {
             rs = {row({member(L0, 0, 0, 257, 257), member(L1, 307, 257, 256, 256)})};
             r.collector.links.put({0, L0, L1}, link(L0, L1, 256, 257, 50, 2.0));
         },
         failed("row_limit")},
        {"first pair proven, second not",
         [&](Repairing& r, auto& rs) {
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
        state.observe = [&](const std::string& reason, std::int64_t page, const std::vector<std::string>& ids) {
            EXPECT_EQ(page, 0);
            EXPECT_FALSE(ids.empty());
            told.push_back(reason);
        };
        const rows::PageRows out = r.run(rs, state);
        EXPECT_EQ(state.stats.items(), c.counts) << c.name;
        ASSERT_EQ(out.rows.size(), 1u) << c.name;
        EXPECT_EQ(out.rows[0].members, rs[0].members) << c.name;
        const bool fixed = state.stats["repaired_multi_rows"] == 1;
        EXPECT_EQ(out.rows[0].reason, fixed ? std::nullopt : rs[0].reason) << c.name;
        EXPECT_EQ(state.proofs.size(), fixed ? 1u : 0u) << c.name;
        EXPECT_EQ(told.size(), !fixed && state.stats["ambiguous_multi_rows"] == 1 ? 1u : 0u) << c.name;
        if (!told.empty()) EXPECT_EQ(told[0], c.counts[1].first) << c.name;
    }
}

TEST(FragmentRepair, ObstaclesStopAProvenRow) {
    Repairing r;
    r.collector.links.put({0, L0, L1}, link(L0, L1, 0, 1, 50, 2.0));
    const auto proven = [] { return row({member(L0, 0, 0), member(L1, 100, 1)}); };
    RepairState state;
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
    const pdf::PdfPageV4 with_image(p.id, p.source_locator, p.ordinal, p.media_box, p.crop_box, p.bbox, p.rotation,
                                    p.blocks, {image}, p.provenance, p.diagnostics);
    RepairState imaged;
    rows::PageRows prepared;
    prepared.rows = {proven()};
    r.collector.bind_fragments(r.doc).repair(imaged, with_image, prepared);
    EXPECT_EQ(imaged.stats["obstacle"], 1);
}

TEST(FragmentRepair, ProofsRecoveredLinesObserverAndExtension) {
    Repairing r;
    r.collector.links.put({0, L1, L2}, link(L1, L2, 3, 4, 50, 2.0));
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
        throw std::runtime_error("observer gone");
    };
    std::vector<std::optional<std::string>> seen;
    const RowHook extension = [&](const pdf::PdfPageV4&, rows::PageRows rows) {
        for (const auto& row : rows.rows) seen.push_back(row.reason);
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
    EXPECT_EQ(state.proofs[0], (ProofEntry{0, {L1, L2}, {*r.collector.links.find({0, L1, L2})}, 5}));
    EXPECT_EQ(state.proofs[1].source_codepoints, 5);
    const Bound bound = r.collector.bind_fragments(r.doc);
    const Receipt receipt = bound.receipt(state, {});
    EXPECT_EQ(receipt.recovered_lines, (std::vector<ProofKey>{{0, L0}, {0, L1}, {0, L2}}));
    // An empty page still reaches the extension.
    seen.clear();
    RepairState empty;
    EXPECT_TRUE(r.run({}, empty, [&](const pdf::PdfPageV4&, rows::PageRows rows) {
                     seen.push_back("called");
                     return rows;
                 }).rows.empty());
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_TRUE(empty.stats.empty());
}

TEST(FragmentRepair, StampingKeepsOnlyStandingWitnesses) {
    const auto segment = [](std::int64_t page, const std::string& line) {
        return leafmill::PdfSourceSegment(page, "p", std::nullopt, "b", 0, line, 0, "s",
                                          pdf::PdfSourceLocator(page, std::nullopt), 0, 1, "a", std::nullopt,
                                          std::nullopt, std::nullopt, {0}, "native_text", "exact");
    };
    pdf::GeometryAssessment a;
    a.policy_revision = "pdf-geometry-9+layout-evidence-v6-all-augment";
    pdf::PdfRecognitionUnit joined{0}, withdrawn{1}, other{2}, bare{3};
    joined.source_slices = {segment(0, L2), segment(0, L1)};
    withdrawn.source_slices = {segment(0, L2)};
    withdrawn.independent_witness = false;
    other.source_slices = {segment(1, L1)};
    a.units = {joined, withdrawn, other, bare};
    const Repairing r;
    RepairState state;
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

}  // namespace
}  // namespace glyphyard::fragment_bridge
