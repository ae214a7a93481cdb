// The source-view geometry document: page order, media boxes as held, and
// rotation without turning the box.
#include "app/leafmill/pdf/source_view.h"

#include <gtest/gtest.h>

#include "tests/app/leafmill/pdf_fixture.h"

namespace leafmill::pdf {
namespace {

// Copies the fixture's page before changing it, then returns the copy as const, the form the
// document takes.
std::shared_ptr<const PdfPageV4> page(std::int64_t index, BBox media_box, std::int64_t rotation) {
    auto p = std::make_shared<PdfPageV4>(*testing::make_page(index, {{{"Line"}}}));
    p->media_box = media_box;
    p->rotation = rotation;
    return p;
}

TEST(SourceView, PagesInOrderWithTheirMediaBoxAndRotation) {
    const auto doc = testing::make_document(
        {page(0, BBox(0, 0, 612, 792), 90), page(1, BBox(-10.5, 20, 600, 800), 0), page(2, BBox(0, 0, 1, 2), 270)});
    const auto geometry = source_view_geometry(*doc);
    // The page rotated by 90 keeps its box at 612 by 792; width and height are not swapped. Box
    // origins away from zero, negative ones included, are passed on unshifted.
    EXPECT_EQ(geometry.dump(),
              R"({"schemaVersion":"1","pages":[{"pageIndex":0,"mediaBox":[0.0,0.0,612.0,792.0],"rotation":90},)"
              R"({"pageIndex":1,"mediaBox":[-10.5,20.0,600.0,800.0],"rotation":0},)"
              R"({"pageIndex":2,"mediaBox":[0.0,0.0,1.0,2.0],"rotation":270}]})");
    EXPECT_TRUE(geometry["schemaVersion"].is_string());
    // Index and rotation must be stored as integers, whereas box edges are reals and print with a
    // decimal point.
    EXPECT_TRUE(geometry["pages"][0]["pageIndex"].is_number_integer());
    EXPECT_TRUE(geometry["pages"][0]["rotation"].is_number_integer());
}

TEST(SourceView, AnEmptyDocumentHasNoPages) {
    const auto geometry = source_view_geometry(*testing::make_document({}));
    // The pages key stays, holding an empty array.
    EXPECT_EQ(geometry.dump(), R"({"schemaVersion":"1","pages":[]})");
}

}  // namespace
}  // namespace leafmill::pdf
