/*
 * Checks how the gap between two neighbouring glyph spans is judged: whether they follow each
 * other in drawing order, whether a slant explains an overlap, and whether nearby spacing samples
 * support one. Cases start from a valid pair of glyph builders, change one property, and turn the
 * builders into spans of the first revision or of V4. The later tests run the whole decision in
 * negative_gap_evidence, where the slant proof comes before numeric touch, and touch before sample
 * statistics. Many limits are taken from the shared policy and probed at the exact bound and one
 * floating-point step beyond it, so inclusive and strict comparisons are told apart.
 */
#include "app/leafmill/pdf/geometry_spacing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace leafmill::pdf;

namespace {

const GeometryPolicy& P = GEOMETRY_POLICY;

// Each call allocates a new record, so two calls with the same name give equal contents behind
// different pointers. The sample tests use this to show that fonts are matched by content.
std::shared_ptr<const FontResource> font(const std::string& name) {
    return std::make_shared<const FontResource>(std::vector<std::int64_t>{0}, name, 7, 0, name, 10.0);
}
const std::shared_ptr<const FontResource> SERIF = font("Serif");
const std::shared_ptr<const FontResource> SANS = font("Sans");

// One glyph as the native reader gives it; fields left for a case to change.
struct Glyph {
    std::string id = "g";
    std::optional<BBox> box = BBox(0, 0, 5, 10);
    std::optional<Point> origin = Point(0, 0);
    std::optional<Matrix> matrix = Matrix{10, 0, 0, 10, 0, 0};
    std::vector<std::int64_t> ordinals = {1};
    std::shared_ptr<const FontResource> font = SERIF;
    std::int64_t writing_mode = 0;

    // Spans are built from the fields as they stand at the call, so a case must finish its changes
    // before calling base() or v4(). The base span carries no font record or writing mode, which
    // is why proofs that need the V4 revision refuse it.
    PdfSpan base() const {
        return PdfSpan(id, PdfSourceLocator(0, 1), U"x", 0, 1, box, origin, matrix, "Serif", 10.0, ordinals,
                       "native_text");
    }
    PdfSpanV4 v4() const { return PdfSpanV4(base(), font, writing_mode); }
};

// Steps to the next representable double, the smallest possible move past a limit. A bound tested
// at x and at after(x) shows that x itself is still included.
double after(double x) { return std::nextafter(x, std::numeric_limits<double>::infinity()); }
double before(double x) { return std::nextafter(x, -std::numeric_limits<double>::infinity()); }

// Upright glyph of height 10 with its box starting at x (the pen there too).
Glyph upright(const std::string& id, double x, double width, std::int64_t ordinal) {
    Glyph g;
    g.id = id;
    g.box = BBox(x, 0, x + width, 10);
    g.origin = Point(x, 0);
    g.matrix = Matrix{10, 0, 0, 10, x, 0};
    g.ordinals = {ordinal};
    return g;
}

// Glyph of height 10 (2 below the baseline, 8 above) sheared by 0.25 whose
// unslanted extent on the baseline is [left, right].
Glyph sheared(const std::string& id, double left, double right, std::int64_t ordinal) {
    Glyph g;
    g.id = id;
    // The box must agree with the shear for the interval to be recovered. At 0.25 per unit of
    // height, the bottom at y = -2 shifts by -0.5 and the top at y = 8 by +2, so a baseline extent
    // of [0, 5] gets a box from -0.5 to 7.
    g.box = BBox(left - 0.5, -2, right + 2, 8);
    g.origin = Point(left, 0);
    g.matrix = Matrix{10, 0, 2.5, 10, left, 0};
    g.ordinals = {ordinal};
    return g;
}

TEST(PairGeometry, TouchingToleranceGrowsWithHeightUpToTheCap) {
    EXPECT_EQ(touching_tolerance(0.0), 0.0);
    EXPECT_EQ(touching_tolerance(5.0), P.touching_height * 5.0);
    EXPECT_LT(touching_tolerance(5.0), P.touching_absolute_pt);
    // The linear part meets the cap at about height 10: 5 * 0.00001 gives 0.00005, under the cap
    // of 0.0001, while 10.5 would give 0.000105 and is cut back to it.
    EXPECT_EQ(touching_tolerance(10.5), P.touching_absolute_pt);
    EXPECT_EQ(touching_tolerance(1000.0), P.touching_absolute_pt);
    // Only the upper side is capped. A negative height gives a negative tolerance rather than
    // zero.
    EXPECT_LT(touching_tolerance(-1.0), 0.0);
}

TEST(PairGeometry, ForwardPairNeedsStrictOrderAndConsecutiveGlyphs) {
    struct Case {
        const char* name;
        std::function<void(Glyph&, Glyph&)> change;
        bool forward;
    };
    // Unchanged, a covers [0, 5] with ordinal 1 and b covers [5, 10] with ordinal 2. Both box
    // edges and the pen must strictly advance, and the last ordinal of a plus one must equal the
    // first of b: {0, 1} then {2, 3} passes, {1, 0} then {2} fails because 0 is last. A missing
    // box, origin or ordinal list gives false, not an error.
    const std::vector<Case> cases = {
        {"in drawing order", [](Glyph&, Glyph&) {}, true},
        {"equal left edges", [](Glyph&, Glyph& b) { b.box->x0 = 0; }, false},
        {"equal right edges", [](Glyph& a, Glyph& b) { a.box->x1 = b.box->x1; }, false},
        {"equal origins", [](Glyph& a, Glyph& b) { b.origin->x = a.origin->x; }, false},
        {"glyph ordinal skips one", [](Glyph&, Glyph& b) { b.ordinals = {3}; }, false},
        {"glyph ordinal goes back", [](Glyph&, Glyph& b) { b.ordinals = {0}; }, false},
        {"last of several ordinals leads", [](Glyph& a, Glyph& b) { a.ordinals = {0, 1}; b.ordinals = {2, 3}; },
         true},
        {"first ordinal of a leads", [](Glyph& a, Glyph& b) { a.ordinals = {1, 0}; b.ordinals = {2}; }, false},
        {"left without ordinals", [](Glyph& a, Glyph&) { a.ordinals = {}; }, false},
        {"right without ordinals", [](Glyph&, Glyph& b) { b.ordinals = {}; }, false},
        {"left without box", [](Glyph& a, Glyph&) { a.box.reset(); }, false},
        {"right without box", [](Glyph&, Glyph& b) { b.box.reset(); }, false},
        {"left without origin", [](Glyph& a, Glyph&) { a.origin.reset(); }, false},
        {"right without origin", [](Glyph&, Glyph& b) { b.origin.reset(); }, false},
    };
    for (const Case& c : cases) {
        Glyph a = upright("a", 0, 5, 1);
        Glyph b = upright("b", 5, 5, 2);
        c.change(a, b);
        EXPECT_EQ(forward_pair(a.v4(), b.v4()), c.forward) << c.name;
        // Drawing order needs only what the base span holds, so both revisions must give the same
        // answer.
        EXPECT_EQ(forward_pair(a.base(), b.base()), c.forward) << c.name << " (first revision)";
    }
}

// The baseline interval of a sheared glyph, read through the affine evidence
// it gives with an upright neighbour standing right at its baseline end.
std::optional<std::pair<double, double>> interval_with_upright_partner(const PdfSpan& a, double right,
                                                                       std::int64_t ordinal) {
    // The partner starts exactly where the interval should end, which makes the projected gap
    // zero. A refusal then points at the interval of a, provided the caller passes the ordinal
    // that follows a's own.
    auto evidence = affine_gap_evidence(a, upright("b", right, 5, ordinal).v4());
    if (!evidence) return std::nullopt;
    return evidence->projected_intervals.at(0);
}

TEST(PairGeometry, BaselineIntervalTakesTheShearOutOfSingleGlyphs) {
    const double tol = touching_tolerance(10);
    struct Case {
        const char* name;
        std::function<void(Glyph&)> change;
        double right;  // where the interval ends (partner's left edge)
        bool has_interval;
    };
    // Changing the shear alone would leave a box that no longer fits it, so those cases replace
    // the box as well. With a shear of 5 over 10, the box from -1 to 9 loses -2 * 0.5 = -1 on the
    // left and 8 * 0.5 = 4 on the right, leaving [0, 5]. With -0.25 the top leans left instead, so
    // the box from -2 to 5.5 gives [0, 5] again. In the width cases the right edge includes 2
    // units of slant, hence 22 for a width of 20.
    const std::vector<Case> cases = {
        {"forward shear", [](Glyph&) {}, 5, true},
        {"shear exactly at the limit", [](Glyph& g) { (*g.matrix)[2] = 5; g.box = BBox(-1, -2, 9, 8); }, 5, true},
        {"shear past the limit",
         [](Glyph& g) { (*g.matrix)[2] = after(5); g.box = BBox(-1, -2, 9, 8); }, 5, false},
        {"backward shear, box across the baseline",
         [](Glyph& g) { (*g.matrix)[2] = -2.5; g.box = BBox(-2, -2, 5.5, 8); }, 5, true},
        {"left edge exactly a tolerance from the pen", [tol](Glyph& g) { g.origin->x = tol; }, 5, true},
        {"left edge past a tolerance from the pen", [tol](Glyph& g) { g.origin->x = after(tol); }, 5, false},
        {"width at the upper bound", [](Glyph& g) { g.box->x1 = 22; }, 20, true},
        {"width past the upper bound", [](Glyph& g) { g.box->x1 = 22.01; }, 20.01, false},
        {"width at the lower bound",
         [](Glyph& g) { g.box->x1 = P.affine_min_width_height * 10 + 2; }, P.affine_min_width_height * 10, true},
        {"width below the lower bound", [](Glyph& g) { g.box->x1 = 3.99; }, 1.99, false},
        {"two glyphs in one sheared span", [](Glyph& g) { g.ordinals = {0, 1}; }, 5, false},
        {"vertical writing", [](Glyph& g) { g.writing_mode = 1; }, 5, false},
        {"rotated", [](Glyph& g) { (*g.matrix)[1] = 0.5; }, 5, false},
        {"mirrored horizontally", [](Glyph& g) { (*g.matrix)[0] = -10; }, 5, false},
        {"mirrored vertically", [](Glyph& g) { (*g.matrix)[3] = -10; }, 5, false},
        {"flat box", [](Glyph& g) { g.box = BBox(-0.5, 0, 5, 0); }, 5, false},
        {"no matrix", [](Glyph& g) { g.matrix.reset(); }, 5, false},
    };
    for (const Case& c : cases) {
        Glyph a = sheared("a", 0, 5, 1);
        c.change(a);
        auto interval = interval_with_upright_partner(a.v4(), c.right, 2);
        ASSERT_EQ(interval.has_value(), c.has_interval) << c.name;
        if (interval) {
            // The start stays 0 even in the case where the pen sits one tolerance to the right.
            // The interval comes from the unslanted box, and the pen only confirms it.
            EXPECT_EQ(interval->first, 0.0) << c.name;
            EXPECT_EQ(interval->second, c.right) << c.name;
        }
    }
    // A first-revision span has no interval at all.
    EXPECT_FALSE(interval_with_upright_partner(sheared("a", 0, 5, 1).base(), 5, 2));
}

TEST(PairGeometry, AffineRowEvidenceProvesOverlapsMadeBySlant) {
    const double tol = touching_tolerance(10);
    // a's baseline interval is [-5, 0], its box reaches to 2; b upright from x.
    auto pair_at = [](double x) {
        return affine_gap_evidence(sheared("a", -5, 0, 1).v4(), upright("b", x, 5, 2).v4());
    };
    struct Case {
        const char* name;
        double x;
        bool proven;
    };
    // As a's interval ends at 0, x is itself the projected gap. It may reach the join limit on the
    // positive side but only one touching tolerance on the negative side, so a slant excuses
    // overlapping boxes but not overlapping baseline intervals.
    const std::vector<Case> cases = {
        {"baseline intervals touch", 0, true},
        {"projected gap at the join limit", P.join_gap_height * 10, true},
        {"projected gap past the join limit", after(P.join_gap_height * 10), false},
        {"projected overlap of one tolerance", -tol, true},
        {"projected overlap past one tolerance", before(-tol), false},
    };
    for (const Case& c : cases) EXPECT_EQ(pair_at(c.x).has_value(), c.proven) << c.name;

    auto evidence = pair_at(0.5);
    ASSERT_TRUE(evidence);
    // The raw gap is 0.5 - 2 = -1.5, measured from a's slanted box edge at 2, while the intervals
    // [-5, 0] and [0.5, 5.5] leave a projected gap of +0.5. Both are recorded, so a reader of the
    // evidence can see the overlap and what explains it.
    EXPECT_EQ(*evidence, (GapEvidence{"affine_row", "a", "b", 0.5 - 2, tol, std::nullopt, std::nullopt, std::nullopt,
                                      {}, {{-5, 0}, {0.5, 5.5}}, 0.5}));
}

TEST(PairGeometry, AffineRowEvidenceRefusals) {
    // Backward slant without descent: its box ends where its baseline
    // interval does, so an upright neighbour's raw gap equals the projected one.
    Glyph back = sheared("a", 0, 5, 1);
    (*back.matrix)[2] = -2.5;
    // With the bottom at y = 0 the slant adds nothing on the right: the top shifts by 10 * -0.25 =
    // -2.5, so the box runs from -2.5 to 5 and the baseline interval is [0, 5].
    back.box = BBox(-2.5, 0, 5, 10);
    EXPECT_FALSE(affine_gap_evidence(back.v4(), upright("b", 5, 5, 2).v4())) << "boxes only touch";
    // A forward-slanted neighbour overlaps it on the page though the
    // baseline intervals only touch: proven.
    auto slanted = affine_gap_evidence(back.v4(), sheared("b", 5, 10, 2).v4());
    ASSERT_TRUE(slanted);
    EXPECT_EQ(slanted->projected_intervals, (std::vector<std::pair<double, double>>{{0, 5}, {5, 10}}));
    // The neighbour's box begins at 5 - 0.5 = 4.5 and back ends at 5, which gives the overlap of
    // 0.5 that this proof requires.
    EXPECT_EQ(slanted->raw_gap, -0.5);
    Glyph a = sheared("a", 0, 5, 1);
    // This is the accepted reference pair. Several refusals below vary it in one respect, such as
    // the drawing ordinal, the order of the arguments or the span revision.
    EXPECT_TRUE(affine_gap_evidence(a.v4(), upright("b", 5, 5, 2).v4()));

    EXPECT_FALSE(affine_gap_evidence(upright("a", 0, 5, 1).v4(), upright("b", 4, 5, 2).v4()))
        << "two upright glyphs";
    EXPECT_FALSE(affine_gap_evidence(a.v4(), a.v4())) << "identical boxes";
    Glyph twin = sheared("b", 0, 5, 2);
    twin.origin->x = 0.5;
    EXPECT_FALSE(affine_gap_evidence(a.v4(), twin.v4())) << "same box, later pen";
    EXPECT_FALSE(affine_gap_evidence(a.v4(), upright("b", 5, 5, 3).v4())) << "not drawn next";
    EXPECT_FALSE(affine_gap_evidence(upright("b", 5, 5, 2).v4(), a.v4())) << "right to left";
    EXPECT_FALSE(affine_gap_evidence(a.v4(), upright("b", 5, 5, 2).base())) << "first-revision neighbour";

    // An unsheared neighbour keeps its box extent, even for several glyphs
    // and a flat box.
    Glyph flat = upright("f", 0, 5, 1);
    flat.box = BBox(0, 0, 5, 0);
    // Two ordinals would rule out a sheared span, where one box cannot be unslanted for several
    // glyphs. Without shear the box edges already are the interval, so the span still qualifies.
    flat.ordinals = {0, 1};
    Glyph right = sheared("r", 5, 10, 2);
    auto evidence = affine_gap_evidence(flat.v4(), right.v4());
    ASSERT_TRUE(evidence);
    EXPECT_EQ(evidence->projected_intervals.at(0), (std::pair<double, double>{0, 5}));
    EXPECT_EQ(evidence->projected_gap, 0.0);
    // The flat span's height of 0 sets the tolerance, not the neighbour's 10. The proof holds here
    // because the intervals meet at exactly 5.
    EXPECT_EQ(evidence->tolerance, 0.0);
}

TEST(SpacingSamples, ObservableOverlapBounds) {
    // Two upright glyphs of height 10 and width 5: the overlap limit is
    // min(0.15 * 10, 0.25 * 5) = 1.25, the least pen advance 2.5.
    const double limit = std::min(P.spacing_overlap_height * 10, P.spacing_overlap_width * 5);
    struct Case {
        const char* name;
        std::function<void(Glyph&, Glyph&)> change;
        bool observable;
    };
    // Unchanged, b covers [6, 11] with its pen at 6. The overlap cases move its left edge to about
    // 3.75 and its pen to 4, which keeps the advance above 2.5 so that only the overlap decides.
    // Its right edge stays at 11, so b gets wider and a's width of 5 still sets the limit. The
    // linear matrix entries must match exactly, whereas translations may differ.
    const std::vector<Case> cases = {
        {"plain gap", [](Glyph&, Glyph&) {}, true},
        {"overlap at the limit", [limit](Glyph&, Glyph& b) { b.box->x0 = 5 - limit; b.origin->x = 4; }, true},
        {"overlap past the limit",
         [limit](Glyph&, Glyph& b) { b.box->x0 = before(5 - limit); b.origin->x = 4; }, false},
        {"advance at the least", [](Glyph&, Glyph& b) { b.origin->x = P.spacing_min_advance_width * 5; }, true},
        {"advance below the least", [](Glyph&, Glyph& b) { b.origin->x = before(P.spacing_min_advance_width * 5); },
         false},
        {"translations differ", [](Glyph&, Glyph& b) { (*b.matrix)[5] = 3; }, true},
        {"scale differs", [](Glyph&, Glyph& b) { (*b.matrix)[0] = 11; }, false},
        {"rotation differs", [](Glyph&, Glyph& b) { (*b.matrix)[1] = 0.1; }, false},
        {"shear differs", [](Glyph&, Glyph& b) { (*b.matrix)[2] = 0.1; }, false},
        {"vertical scale differs", [](Glyph&, Glyph& b) { (*b.matrix)[3] = 9; }, false},
        {"left span holds two glyphs", [](Glyph& a, Glyph&) { a.ordinals = {0, 1}; }, false},
        {"right span holds two glyphs", [](Glyph&, Glyph& b) { b.ordinals = {2, 3}; }, false},
        {"flat left box", [](Glyph& a, Glyph&) { a.box->y1 = 0; }, false},
        {"flat right box", [](Glyph&, Glyph& b) { b.box->y1 = 0; }, false},
        {"left box without width", [](Glyph& a, Glyph&) { a.box->x1 = 0; }, false},
        {"not drawn next", [](Glyph&, Glyph& b) { b.ordinals = {5}; }, false},
        {"no matrix", [](Glyph& a, Glyph&) { a.matrix.reset(); }, false},
    };
    for (const Case& c : cases) {
        Glyph a = upright("a", 0, 5, 1);
        Glyph b = upright("b", 6, 5, 2);
        c.change(a, b);
        EXPECT_EQ(observable_overlap(a.v4(), b.v4()), c.observable) << c.name;
        // One span of the first revision is enough to refuse, whichever side it is on.
        EXPECT_FALSE(observable_overlap(a.base(), b.v4())) << c.name;
        EXPECT_FALSE(observable_overlap(a.v4(), b.base())) << c.name;
    }
}

TEST(SpacingSamples, ObservePairRecordsTheLeftSpanAndTheSmallerHeight) {
    const double tol = touching_tolerance(8);
    struct Case {
        const char* name;
        double right_x0;
        std::optional<double> ratio;
    };
    // The right glyph is 8 high, so h = 8; the left glyph ends at 0, so the
    // gap is the right glyph's left edge.
    const std::vector<Case> cases = {
        {"gap at the join limit", P.join_gap_height * 8, P.join_gap_height * 8 / 8},
        {"gap past the join limit", after(P.join_gap_height * 8), std::nullopt},
        {"touching gap", tol, 0.0},
        {"touching overlap", -tol, 0.0},
        {"overlap past touching", before(-tol), before(-tol) / 8},
        {"deeper overlap", -0.5, -0.5 / 8},
    };
    for (const Case& c : cases) {
        Glyph a = upright("a", -5, 5, 1);
        // The pen is placed apart from the box edge at -5, so the expected sample can show which
        // of the two it records.
        a.origin = Point(-4.75, 3);
        (*a.matrix)[4] = -4.75;
        Glyph b = upright("b", c.right_x0, 5, 2);
        b.box->y1 = 8;
        b.font = SANS;
        // The translation of 7, 7 differs from the left glyph's on purpose: the sample keeps only
        // the four linear entries, and a translation must neither appear in it nor prevent it.
        b.matrix = Matrix{10, 0, 0, 10, 7, 7};
        auto sample = observe_pair(a.v4(), b.v4(), 4, "line-1");
        ASSERT_EQ(sample.has_value(), c.ratio.has_value()) << c.name;
        if (!sample) continue;
        // The expected -5 is the left edge of a's box, not its pen at -4.75, and 3 is the pen's y
        // as baseline. The height 8 is the smaller of 10 and 8 and also divides the gap: -0.5
        // becomes -0.0625. Gaps within the touching tolerance are stored as exactly 0, so rounding
        // noise does not enter the statistics.
        EXPECT_EQ(*sample, (SpacingSample{4, "line-1", "a", "b", SERIF, SANS, {10, 0, 0, 10}, -5, 3, 8, *c.ratio}))
            << c.name;
    }
    EXPECT_FALSE(observe_pair(upright("a", 0, 5, 1).base(), upright("b", 5.5, 5, 2).v4(), 0, "l"));
}

// Negative-gap evidence for a pair of upright 10-point glyphs at (100, 700)
// overlapping by `overlap`, against samples of the same font pair.
struct SpacingFixture {
    Glyph a = upright("a", 100, 5, 1);
    Glyph b = upright("b", 104.5, 5, 2);

    SpacingFixture() {
        a.origin->y = 700;
        b.origin->y = 700;
        b.font = SANS;
    }
    // Places b so that its gap to a's right edge at 105 is ratio times the height 10; negative
    // ratios overlap. For -0.0625 the box starts at 104.375 and ends at 109.375, while the pen
    // stays at 104.5, so the pair remains in drawing order.
    void overlap_ratio(double ratio) {
        b.box->x0 = 105 + ratio * 10;
        b.box->x1 = b.box->x0 + 5;
    }
    // The sample sits 10 units from the pair in both x and baseline, which is within the local
    // reach, so tests can change one field at a time. Passing a different n keeps the span ids
    // within a line distinct.
    static SpacingSample sample(const std::string& line, double ratio, int n = 0) {
        return SpacingSample{0,  line, line + ":" + std::to_string(n), line + ":" + std::to_string(n + 1), SERIF, SANS,
                             {10, 0, 0, 10}, 110, 690, 10, ratio};
    }
    // n samples of one ratio spread over the given lines in turn.
    static std::vector<SpacingSample> samples(int n, double ratio, std::vector<std::string> lines = {"L1", "L2", "L3"}) {
        std::vector<SpacingSample> out;
        // Lines are assigned round robin, so six samples over three lines give two per line. The
        // list of lines must not be empty, because its size is the divisor.
        for (int i = 0; i < n; ++i) out.push_back(sample(lines[i % lines.size()], ratio, i));
        return out;
    }
    std::optional<GapEvidence> evidence(const std::vector<SpacingSample>& s,
                                        const std::vector<std::string>& excluded = {}) const {
        return negative_gap_evidence(a.v4(), b.v4(), s, excluded);
    }
};

TEST(NegativeGapEvidence, LocalSpacingFromNearbyLines) {
    SpacingFixture f;
    f.overlap_ratio(-0.0625);
    auto s = SpacingFixture::samples(6, -0.0625);
    auto evidence = f.evidence(s);
    ASSERT_TRUE(evidence);
    EXPECT_EQ(evidence->kind, "local_spacing");
    EXPECT_EQ(evidence->raw_gap, -0.625);
    EXPECT_EQ(evidence->tolerance, touching_tolerance(10));
    EXPECT_EQ(evidence->median_ratio, -0.0625);
    EXPECT_EQ(evidence->mad_ratio, 0.0);
    // Six equal ratios have a deviation of 0, which would shrink the interval to a single point.
    // The least band keeps it open on both sides of the median.
    EXPECT_EQ(evidence->support_interval, (std::pair{-0.0625 - P.spacing_min_band, -0.0625 + P.spacing_min_band}));
    ASSERT_EQ(evidence->witnesses.size(), 6u);
    // Witnesses keep the order of the input samples. Index 1 is the second sample, which the round
    // robin put on L2 with the ids L2:1 and L2:2.
    EXPECT_EQ(evidence->witnesses[1], (SampleWitness{"L2", "L2:1", "L2:2"}));
    EXPECT_TRUE(evidence->projected_intervals.empty());
    EXPECT_FALSE(evidence->glyph_ordinals);
}

TEST(NegativeGapEvidence, WhichSamplesAreLocal) {
    // Five good samples and one changed: only an unchanged sixth lets the proof through.
    struct Case {
        const char* name;
        std::function<void(SpacingSample&)> change;
        bool local;
    };
    // Reach and height limits are inclusive, and the reach extends to both sides of the pair. The
    // last baseline case lies below 700, with 0.001 subtracted so that it ends up beyond the lower
    // limit.
    const std::vector<Case> cases = {
        {"unchanged", [](SpacingSample&) {}, true},
        {"other left font", [](SpacingSample& s) { s.font = SANS; }, false},
        {"equal left font record", [](SpacingSample& s) { s.font = font("Serif"); }, true},
        {"other right font", [](SpacingSample& s) { s.right_font = SERIF; }, false},
        {"other scale", [](SpacingSample& s) { s.matrix[0] = 10.5; }, false},
        {"other shear", [](SpacingSample& s) { s.matrix[2] = 0.5; }, false},
        {"taller by the height variation", [](SpacingSample& s) { s.height = 10 + P.spacing_height_variation * 10; },
         true},
        {"taller past the height variation",
         [](SpacingSample& s) { s.height = after(10 + P.spacing_height_variation * 10); }, false},
        // Shorter: the variation is then a share of the sample's own height.
        {"shorter by half a point", [](SpacingSample& s) { s.height = 9.5; }, false},
        {"x at the local reach", [](SpacingSample& s) { s.x = 100 + P.spacing_local_x_height * 10; }, true},
        {"x past the local reach", [](SpacingSample& s) { s.x = after(100 + P.spacing_local_x_height * 10); }, false},
        {"x left at the local reach", [](SpacingSample& s) { s.x = 100 - P.spacing_local_x_height * 10; }, true},
        {"baseline at the local reach",
         [](SpacingSample& s) { s.baseline = 700 + P.spacing_local_y_height * 10; }, true},
        {"baseline past the local reach",
         [](SpacingSample& s) { s.baseline = after(700 - P.spacing_local_y_height * 10) - 0.001; }, false},
        {"from an excluded line", [](SpacingSample& s) { s.line_id = "X"; }, false},
    };
    for (const Case& c : cases) {
        SpacingFixture f;
        f.overlap_ratio(-0.0625);
        // The five samples fall on L1, L2, L3, L1 and L2, so three lines are covered already. When
        // the sixth is not local, the proof therefore fails on the number of samples alone.
        auto s = SpacingFixture::samples(5, -0.0625);
        SpacingSample sixth = SpacingFixture::sample("L3", -0.0625, 9);
        c.change(sixth);
        s.push_back(sixth);
        EXPECT_EQ(f.evidence(s, {"X"}).has_value(), c.local) << c.name;
    }
}

TEST(NegativeGapEvidence, CountsOfSamplesAndLines) {
    SpacingFixture f;
    f.overlap_ratio(-0.0625);
    EXPECT_TRUE(f.evidence(SpacingFixture::samples(P.spacing_min_samples, -0.0625)));
    EXPECT_FALSE(f.evidence(SpacingFixture::samples(P.spacing_min_samples - 1, -0.0625)));
    // Twelve samples are plenty, so this refusal comes from the number of distinct lines.
    EXPECT_FALSE(f.evidence(SpacingFixture::samples(12, -0.0625, {"L1", "L2"}))) << "two lines";
    // Excluding L3 removes two of the six samples and one of the three lines, which keeps a pair
    // from vouching for itself with its own line.
    EXPECT_FALSE(f.evidence(SpacingFixture::samples(6, -0.0625), {"L3"})) << "a line of the pair itself";
    EXPECT_FALSE(f.evidence({})) << "no samples";
}

TEST(NegativeGapEvidence, TheBandAroundTheLocalCentre) {
    SpacingFixture f;
    // An even count: the centre is the mean of the two middle ratios.
    std::vector<SpacingSample> even = SpacingFixture::samples(3, -0.0625, {"L1", "L2", "L3"});
    for (auto& s : SpacingFixture::samples(3, -0.0546875, {"L1", "L2", "L3"})) even.push_back(s);
    f.overlap_ratio(-0.0625);
    auto evidence = f.evidence(even);
    ASSERT_TRUE(evidence);
    // The centre is -0.05859375, a value that none of the samples has. Each ratio lies 0.00390625
    // from it, so that is the median deviation as well. These are binary fractions, which is why
    // exact comparison works.
    EXPECT_EQ(evidence->median_ratio, (-0.0625 + -0.0546875) / 2);
    EXPECT_EQ(evidence->mad_ratio, 0.00390625);
    // The band is the larger of three deviations and the least band.
    const double band = std::max(P.spacing_mad_multiplier * 0.00390625, P.spacing_min_band);
    EXPECT_EQ(evidence->support_interval, (std::pair{*evidence->median_ratio - band, *evidence->median_ratio + band}));

    // The pair's own ratio just inside and just outside the least band.
    auto uniform = SpacingFixture::samples(6, -0.0625);
    // The factors 0.9 and 1.1 stay clear of the edge itself, because the ratio passes through box
    // coordinates near 105 and comes back rounded.
    f.overlap_ratio(-0.0625 + P.spacing_min_band * 0.9);
    EXPECT_TRUE(f.evidence(uniform));
    f.overlap_ratio(-0.0625 - P.spacing_min_band * 0.9);
    EXPECT_TRUE(f.evidence(uniform));
    f.overlap_ratio(-0.0625 + P.spacing_min_band * 1.1);
    EXPECT_FALSE(f.evidence(uniform));

    // A touching centre proves no overlap, even when the pair sits in its band.
    f.overlap_ratio(-0.004);
    EXPECT_FALSE(f.evidence(SpacingFixture::samples(6, 0.0)));
    EXPECT_TRUE(f.evidence(SpacingFixture::samples(6, -0.001)));
}

TEST(NegativeGapEvidence, IrregularOrPoorlySupportedSpacing) {
    SpacingFixture f;
    f.overlap_ratio(-0.0625);
    // Puts three samples at distance d on each side of -0.0625. The median stays there and every
    // deviation equals d, so d directly sets the irregularity being tested.
    auto spread = [](double d) {
        auto s = SpacingFixture::samples(3, -0.0625 - d);
        for (auto& t : SpacingFixture::samples(3, -0.0625 + d)) s.push_back(t);
        return s;
    };
    EXPECT_TRUE(f.evidence(spread(0.0078125))) << "deviation under the most";
    EXPECT_FALSE(f.evidence(spread(0.015625))) << "deviation over the most";

    // Ten samples over three lines, k of them far off: support k/10.
    auto mixed = [](int off) {
        std::vector<SpacingSample> s;
        const std::vector<std::string> lines = {"L1", "L2", "L3"};
        // The far samples at 0.5 are a minority, so the median stays at -0.0625 with deviation 0
        // and they simply fall outside the band. With two of them support is 8/10, exactly the
        // least share of 0.8; with three it drops to 7/10.
        for (int i = 0; i < 10; ++i) s.push_back(SpacingFixture::sample(lines[i % 3], i < off ? 0.5 : -0.0625, i));
        return s;
    };
    auto supported = f.evidence(mixed(2));
    ASSERT_TRUE(supported) << "support of exactly the least share";
    ASSERT_EQ(supported->witnesses.size(), 10u) << "witnesses list samples outside the band too";
    EXPECT_EQ(supported->witnesses[0].left_id, "L1:0");
    EXPECT_FALSE(f.evidence(mixed(3))) << "support under the least share";

    // Supporting samples from two lines only, though the local ones span three.
    std::vector<SpacingSample> narrow;
    for (int i = 0; i < 8; ++i) narrow.push_back(SpacingFixture::sample(i % 2 ? "L1" : "L2", -0.0625, i));
    narrow.push_back(SpacingFixture::sample("L3", 0.5, 8));
    narrow.push_back(SpacingFixture::sample("L3", 0.5, 9));
    // Support is 8/10 and the local samples span three lines, but both L3 samples lie outside the
    // band. The line count is thus applied again to the supporting samples, not just to the local
    // ones.
    EXPECT_FALSE(f.evidence(narrow));
    // Moving one supporting sample from L2 to L3 leaves the ratios and the support share
    // unchanged, yet now three lines support the centre.
    narrow[0].line_id = "L3";
    EXPECT_TRUE(f.evidence(narrow));
}

TEST(NegativeGapEvidence, TouchAndOrderBeforeStatistics) {
    const double tol = touching_tolerance(10);
    Glyph a = upright("a", -5, 5, 1);
    Glyph b = upright("b", -tol, 5, 2);
    b.origin->x = 0;
    auto touch = negative_gap_evidence(a.base(), b.base(), {}, {});
    ASSERT_TRUE(touch) << "touching needs neither revision nor samples";
    // The members left out take their defaults, so this also checks that a touch proof carries no
    // statistics, witnesses or projected intervals.
    EXPECT_EQ(*touch, (GapEvidence{"numeric_touch", "a", "b", -tol, tol}));

    Glyph deeper = b;
    deeper.box->x0 = before(-tol);
    // One step beyond the tolerance the touch proof ends, and the samples passed here do not
    // rescue this first-revision pair.
    EXPECT_FALSE(negative_gap_evidence(a.base(), deeper.base(), SpacingFixture::samples(6, -0.0625), {}));
    Glyph zero = b;
    zero.box->x0 = 0;
    EXPECT_FALSE(negative_gap_evidence(a.v4(), zero.v4(), {}, {})) << "a gap of zero is not this proof's";
    Glyph skipped = b;
    skipped.ordinals = {3};
    EXPECT_FALSE(negative_gap_evidence(a.v4(), skipped.v4(), {}, {})) << "not in drawing order";
}

TEST(NegativeGapEvidence, AffineRowEvidenceComesFirst) {
    // a's box reaches past b's right edge, so the pair is not a forward
    // pair; the slant proof holds without samples all the same.
    Glyph a = sheared("a", -5, 0, 1);
    Glyph b = upright("b", 0, 1.5, 2);
    // a's box ends at 2 and b's at 1.5, so the right edges do not advance. The baseline intervals
    // [-5, 0] and [0, 1.5] are still in order, which is why the slant proof has to run before the
    // forward-pair check.
    ASSERT_FALSE(forward_pair(a.v4(), b.v4()));
    auto evidence = negative_gap_evidence(a.v4(), b.v4(), {}, {});
    ASSERT_TRUE(evidence);
    EXPECT_EQ(evidence->kind, "affine_row");
    EXPECT_EQ(evidence, affine_gap_evidence(a.v4(), b.v4()));
}

}  // namespace
