/*
 * Builds one document whose pages differ in provenance kind and image count, then compares the
 * full list of regions reported for it. Pages come from the shared make_page fixture, and as_kind
 * relabels one of them where the fixture alone would not give the wanted kind.
 */
#include "app/leafmill/pdf/unavailable.h"

#include <gtest/gtest.h>

#include "tests/app/leafmill/pdf_fixture.h"

namespace leafmill::pdf {
namespace {

// The locator uses the same page and page + 10 pair as make_page, and children from 50 up keep
// clear of the small block indexes. image(0, 1) gets the id "img:0:1" and child 51.
std::shared_ptr<const PdfImage> image(int page, int n) {
    return std::make_shared<const PdfImage>("img:" + std::to_string(page) + ":" + std::to_string(n),
                                            PdfSourceLocator(page, page + 10).child(50 + n), BBox(0, 0, 5, 5), 5, 5,
                                            std::nullopt);
}

// A page of the given provenance kind, keeping the fixture's blocks and images.
std::shared_ptr<const PdfPageV4> as_kind(const std::shared_ptr<const PdfPageV4>& page, const std::string& kind) {
    // Only the kind changes. The relabelled page still has its one glyph and the status "partial",
    // so its whole-page row cannot come from an empty text layer.
    PageProvenanceV4 provenance(kind, page->provenance.native_glyph_count, 0, page->provenance.extraction_status);
    return std::make_shared<const PdfPageV4>(page->id, page->source_locator, page->ordinal, page->media_box,
                                             page->crop_box, page->bbox, page->rotation, page->blocks, page->images,
                                             provenance, page->diagnostics);
}

TEST(PdfUnavailableRegions, WholePagesWithoutTextAndImagesOfOtherPages) {
    using leafmill::testing::make_page;
    auto text_page = make_page(2, {{{"Hi"}}});
    auto with_images = make_page(0, {{{"Hi"}}}, true, {image(0, 0), image(0, 1)});
    auto image_only = as_kind(make_page(1, {{{"x"}}}, true, {image(1, 0), image(1, 1), image(1, 2)}), "image_only");
    auto no_text = make_page(3, {});
    auto document = leafmill::testing::make_document({with_images, image_only, text_page, no_text});
    // Page 1 holds three images yet yields one row without an image id, while page 0 yields a row
    // per image. Page 2 has plain text and yields nothing.
    EXPECT_EQ(pdf_unavailable_regions(*document),
              (std::vector<PdfUnavailableRegion>{{0, "img:0:0", "image"},
                                                 {0, "img:0:1", "image"},
                                                 {1, std::nullopt, "image_only"},
                                                 {3, std::nullopt, "no_text"}}));
    EXPECT_TRUE(pdf_unavailable_regions(*leafmill::testing::make_document({text_page})).empty());
}

}  // namespace
}  // namespace leafmill::pdf
