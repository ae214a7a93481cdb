#include "app/leafmill/pdf/margin_regions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace leafmill::pdf {
namespace {

const BBox PAGE(0, 0, 600, 800);

// A left-margin label of height 10 whose centre lies at `x` of the page width.
MarginObservation label(std::int64_t page, double x = 0.05, std::string side = "left", BBox page_box = PAGE,
                        double piece_height = 10) {
    const double w = page_box.x1 - page_box.x0;
    const double cx = page_box.x0 + x * w;
    return MarginObservation{page,
                             std::move(side),
                             {"line:" + std::to_string(page)},
                             BBox(cx - 5, 400, cx + 5, 400 + piece_height),
                             BBox(cx + 5, page_box.y0, 100, page_box.y1),
                             page_box};
}

std::vector<std::int64_t> pages_of(const std::vector<MarginIsolation>& certs) {
    std::vector<std::int64_t> out;
    for (const auto& c : certs) out.push_back(c.observation.page_index);
    return out;
}

TEST(MarginRegions, PositionIsTheCentreAsFractionsOfThePage) {
    const MarginObservation o{0, "left", {}, BBox(100, 200, 140, 240), BBox(), BBox(100, 200, 300, 600)};
    EXPECT_EQ(o.position(), (std::pair<double, double>{0.1, 0.05}));
}

TEST(MarginRegions, FourPagesCertifyEachOther) {
    EXPECT_TRUE(certify_margin_regions({}).empty());
    const std::vector<MarginObservation> four = {label(1), label(2), label(3), label(4)};
    const auto certs = certify_margin_regions(four);
    ASSERT_EQ(certs.size(), 4u);
    EXPECT_EQ(certs[0], (MarginIsolation{"pdf-geometry-9", four[0], {2, 3, 4}}));
    EXPECT_EQ(certs[3].witness_pages, (std::vector<std::int64_t>{1, 2, 3}));

    const auto five = certify_margin_regions({label(1), label(2), label(3), label(4), label(5)});
    ASSERT_EQ(five.size(), 5u);
    EXPECT_EQ(five[2].witness_pages, (std::vector<std::int64_t>{1, 2, 4, 5}));

    EXPECT_TRUE(certify_margin_regions({label(1), label(2), label(3)}).empty());
}

TEST(MarginRegions, SidesNeverSupportEachOther) {
    std::vector<MarginObservation> mixed = {label(1), label(2), label(3, 0.95, "right"), label(4, 0.95, "right")};
    EXPECT_TRUE(certify_margin_regions(mixed).empty());
    // Same side and place, differing only in the side's name.
    mixed = {label(1), label(2), label(3), label(4, 0.05, "right")};
    EXPECT_TRUE(certify_margin_regions(mixed).empty());
}

TEST(MarginRegions, ObservationLimit) {
    std::vector<MarginObservation> many;
    for (std::int64_t p = 0; p < 2048; ++p) many.push_back(label(p));
    EXPECT_EQ(certify_margin_regions(many).size(), 2048u);  // one scan serves them all
    many.push_back(label(2048));
    EXPECT_TRUE(certify_margin_regions(many).empty());
}

TEST(MarginRegions, PageSizeAndPieceHeightTolerances) {
    // A page wider by more than 1 % drops out; the four others still certify.
    const BBox wide(0, 0, 606.1, 800);
    const auto certs = certify_margin_regions({label(1), label(2), label(3, 0.05, "left", wide), label(4), label(5)});
    EXPECT_EQ(pages_of(certs), (std::vector<std::int64_t>{1, 2, 4, 5}));
    EXPECT_EQ(certs[0].witness_pages, (std::vector<std::int64_t>{2, 4, 5}));
    // Exactly 1 % wider still matches.
    EXPECT_EQ(
        certify_margin_regions({label(1), label(2), label(3, 0.05, "left", BBox(0, 0, 606, 800)), label(4)}).size(),
        4u);
    // Page heights have the same tolerance (boxes chosen to keep the vertical position).
    EXPECT_TRUE(
        certify_margin_regions({label(1), label(2), label(3, 0.05, "left", BBox(0, -4.05, 600, 804.05)), label(4)})
            .empty());
    EXPECT_EQ(certify_margin_regions({label(1), label(2), label(3, 0.05, "left", BBox(0, -3.9, 600, 803.9)), label(4)})
                  .size(),
              4u);

    // A piece up to 1.1 times as high matches; beyond, it does not.
    const auto taller = [](std::int64_t p, double h) { return label(p, 0.05, "left", PAGE, h); };
    EXPECT_EQ(certify_margin_regions({label(1), label(2), label(3), taller(4, 11)}).size(), 4u);
    EXPECT_TRUE(certify_margin_regions({label(1), label(2), label(3), taller(4, 11.01)}).empty());
}

TEST(MarginRegions, TheWholeGroupMustFitOneBand) {
    // Each group member lies within the tolerance of its own observation,
    // yet the group at 0.102 spreads over 0.004.
    const std::vector<MarginObservation> spread = {label(1, 0.100), label(2, 0.102), label(3, 0.104), label(4, 0.102)};
    EXPECT_TRUE(certify_margin_regions(spread).empty());
    // Within 0.003 of each other, all four are certified.
    EXPECT_EQ(certify_margin_regions({label(1, 0.100), label(2, 0.102), label(3, 0.1025), label(4, 0.101)}).size(), 4u);
}

TEST(MarginRegions, TwoCompatiblePiecesOnOnePage) {
    const auto certs = certify_margin_regions({label(1), label(2), label(3), label(4), label(4)});
    EXPECT_TRUE(certs.empty());
}

TEST(MarginRegions, CertificatesFollowTheInputAndKeepTheObservation) {
    MarginObservation odd = label(9, 0.5);
    odd.gutter = BBox(1, 2, 3, 4);
    std::vector<MarginObservation> input = {label(4), odd, label(2), label(3), label(1)};
    input[0].line_ids = {"a", "b"};
    const auto certs = certify_margin_regions(input);
    EXPECT_EQ(pages_of(certs), (std::vector<std::int64_t>{4, 2, 3, 1}));
    EXPECT_EQ(certs[0].observation, input[0]);
    EXPECT_EQ(certs[0].witness_pages, (std::vector<std::int64_t>{1, 2, 3}));
}

TEST(MarginRegions, AZeroWidthPageTakesNoPart) {
    const BBox flat(100, 0, 100, 800);
    MarginObservation broken = label(5);
    broken.page_box = flat;
    broken.bbox = BBox(100, 400, 100, 410);
    // Not certified itself, and no hindrance to the others.
    EXPECT_EQ(pages_of(certify_margin_regions({label(1), broken, label(2), label(3), label(4)})),
              (std::vector<std::int64_t>{1, 2, 3, 4}));
    MarginObservation infinite = label(6);
    infinite.bbox.x1 = std::numeric_limits<double>::infinity();
    EXPECT_EQ(certify_margin_regions({label(1), infinite, label(2), label(3), label(4)}).size(), 4u);
}

}  // namespace
}  // namespace leafmill::pdf
