/*
 * Checks how pairs of a label unit and the unit after it back one another as labels. The first
 * test covers two pairwise questions, whether observations share a unit and whether their geometry
 * matches. The second runs collect_role_competitors over small scripts, where a label text that
 * recurs with different bodies gives the seeds and a label that occurs once can lean on them. The
 * result lists, for a proven unit, the indices of the units that back it.
 */
#include "app/leafmill/pdf/role_observations.h"

#include "app/leafmill/text.h"

#include <gtest/gtest.h>

#include "tests/app/leafmill/pdf_fixture.h"

namespace leafmill::pdf {
namespace {

PdfRecognitionUnit unit_at(std::int64_t index, double x0, double y0, double height, double baseline) {
    PdfRecognitionUnit u{index};
    u.bbox = BBox(x0, y0, x0 + 90, y0 + height);
    u.baseline = baseline;
    return u;
}

// The observation keeps the addresses of both units, so they must outlive it; a temporary would
// leave it dangling.
RoleObservation observe(const PdfRecognitionUnit& label, const PdfRecognitionUnit& body,
                        std::pair<double, double> shear = {0, 0}) {
    return RoleObservation{&label, U"A", &body, shear};
}

TEST(RoleObservationTest, DisjointAndSameTrack) {
    auto u3 = unit_at(3, 100, 0, 10, 100), u4 = unit_at(4, 100, 20, 10, 112), u5 = unit_at(5, 100, 40, 10, 300),
         u6 = unit_at(6, 100, 60, 10, 314.5);
    EXPECT_FALSE(_disjoint(observe(u3, u4), observe(u3, u4)));
    EXPECT_TRUE(_disjoint(observe(u3, u4), observe(u5, u6)));
    // Unit 4 is the body of one and the label of the other; sharing it across roles is enough.
    EXPECT_FALSE(_disjoint(observe(u3, u4), observe(u4, u5)));
    EXPECT_FALSE(_disjoint(observe(u3, u4), observe(u5, u4)));

    struct Case {
        const char* name;
        PdfRecognitionUnit label_b, body_b;
        std::pair<double, double> shear_b;
        bool same;
    };
    // The first observation has label height 10, edges at 100 and a baseline step of 12. Edges may
    // differ by 2.5, a quarter of that height, and label heights by 2. A step of 14.5 still
    // matches 12, and so does a step of 12 in the opposite direction. A label of height 0 is
    // refused.
    const Case cases[] = {
        {"pitches 12 and 14.5", u5, u6, {0, 0}, true},
        {"body above the label", u5, unit_at(6, 100, 60, 10, 288), {0, 0}, true},
        {"label heights 10 and 12", unit_at(5, 100, 40, 12, 300), u6, {0, 0}, true},
        {"label heights 10 and 12.5", unit_at(5, 100, 40, 12.5, 300), u6, {0, 0}, false},
        {"edges 2.5 apart", unit_at(5, 102.5, 40, 10, 300), u6, {0, 0}, true},
        {"edges 2.6 apart", unit_at(5, 102.6, 40, 10, 300), u6, {0, 0}, false},
        {"body edges scale by the label height", u5, unit_at(6, 103, 60, 10, 314.5), {0, 0}, false},
        {"shear within 0.02", u5, u6, {0, 0.02}, true},
        {"shear 0.03 apart", u5, u6, {0, 0.03}, false},
        {"flat label box", unit_at(5, 100, 40, 0, 300), u6, {0, 0}, false},
    };
    for (const auto& c : cases) {
        auto a = observe(u3, u4), b = observe(c.label_b, c.body_b, c.shear_b);
        EXPECT_EQ(_same_track(a, b), c.same) << c.name;
        // The answer must not depend on which observation comes first.
        EXPECT_EQ(_same_track(b, a), c.same) << c.name;
    }
    EXPECT_TRUE(_same_track(observe(u3, u4), observe(u3, u4)));
}

// One line per text, each a unit on page 0 standing 20 apart; every label unit
// is followed by the unit after it.
struct Script {
    std::shared_ptr<const PdfDocumentIRV4> document;
    std::vector<PdfRecognitionUnit> units;
};

Script script(const std::vector<std::string>& texts, const std::set<std::size_t>& labels) {
    std::vector<std::vector<std::string>> lines;
    for (const auto& t : texts) lines.push_back({t});
    Script s{testing::make_document({testing::make_page(0, {lines})}), {}};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Equal spacing gives the labels the same step of 20 to their bodies, so the texts make
        // the difference between scripts, not the geometry.
        auto u = unit_at(static_cast<std::int64_t>(i), 10, 20.0 * static_cast<double>(i), 10, 20.0 * static_cast<double>(i));
        u.matching_text = text::to_u32(texts[i]);
        // The offsets count code points, so the text is converted before its size becomes the
        // segment's end.
        auto segment = pdf_segment(*s.document, 0, "pdf:block:0:0", "pdf:line:0:0." + std::to_string(i),
                                   "pdf:span:0:0." + std::to_string(i) + ".0", 0,
                                   static_cast<std::int64_t>(u.matching_text.size()));
        u.mapping = {ViewSlice{0, static_cast<std::int64_t>(u.matching_text.size()), segment}};
        // The last text cannot be a label, since the index of its follower would have no unit.
        if (labels.count(i)) u.following = static_cast<std::int64_t>(i + 1);
        s.units.push_back(std::move(u));
    }
    return s;
}

TEST(RoleCompetitorsTest, SeedsAndTemplatePairs) {
    Script s = script({"HAMLET", "To be.", "HAMLET", "Not to be.", "GHOST", "Mark me.", "GHOST", "Swear.", "OPHELIA",
                       "My lord."},
                      {0, 2, 4, 6, 8});
    auto all = collect_role_competitors(s.units);
    // HAMLET at 0 and 2 back each other, as do GHOST at 4 and 6. OPHELIA occurs once and is backed
    // by those four seeds.
    EXPECT_EQ(all.proofs, (std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>>{
                              {0, {2}}, {2, {0}}, {4, {6}}, {6, {4}}, {8, {0, 2, 4, 6}}}));
    EXPECT_TRUE(all.overflow_units.empty());

    // Targets limit the template pairs only; seeds are reported whatever they hold.
    auto none = collect_role_competitors(s.units, std::set<std::int64_t>{});
    // An empty target set differs from no set at all: it leaves the four seed proofs and drops the
    // one for unit 8.
    EXPECT_EQ(none.proofs.size(), 4u);
    auto no_ophelia = collect_role_competitors(s.units, std::nullopt,
                                               [](const std::u32string& t) { return t == U"OPHELIA"; });
    EXPECT_EQ(no_ophelia.proofs.size(), 4u);

    // Identical bodies prove nothing.
    Script same = script({"HAMLET", "Go.", "HAMLET", "Go."}, {0, 2});
    EXPECT_TRUE(collect_role_competitors(same.units).proofs.empty());
    EXPECT_EQ(collect_role_competitors({}), RoleCompetitors{});
}

}  // namespace
}  // namespace leafmill::pdf
