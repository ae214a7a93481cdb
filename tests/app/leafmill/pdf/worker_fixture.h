/*
 * Derives each page's kind, status and diagnostics from the glyphs and images placed on it, then
 * folds the page results into the document's own kind and status. The count-based worker_document
 * builds its pages with worker_page and passes them to the overload that takes a page list, so
 * both routes share one set of summary rules.
 */
#pragma once
// Valid revision-4 pages and documents for the worker's tests and for the
// test worker program: three lines in two blocks per page, one font, and an
// image on request.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/leafmill/pdf/document_ir_v4.h"
#include "tests/app/leafmill/pdf/model_fixture.h"

namespace leafmill::pdf::testing {

inline std::shared_ptr<const FontResource> worker_font(const std::string& name = "F1") {
    return std::make_shared<const FontResource>(std::vector<std::int64_t>{7, 12}, name, 5, 0, "Times-Bold", 12.0,
                                                std::make_shared<const FontStyleEvidence>(true, std::nullopt,
                                                                                          "standard14"));
}

// A non-negative images count overrides the image flag, so image = true with images = 0 gives a
// page without images. Left at -1, the flag decides between one image and none.
inline std::shared_ptr<const PdfPageV4> worker_page(std::int64_t index, bool image = false,
                                                    const Layout& layout = sample_layout(), std::int64_t images = -1) {
    PdfSourceLocator root(index, 3 + index);
    auto font = worker_font();
    // Handed to make_blocks below. Kind, status and the reading-order diagnostic are all read from
    // its value after that call, so they must stay behind it.
    std::int64_t glyphs = 0;
    // Every span of the page shares the one font object, and the callback turns each plain span
    // into a revision-4 span.
    auto blocks = make_blocks(
        root, layout, [&](PdfSpan base) { return std::make_shared<const PdfSpanV4>(std::move(base), font, 0); },
        glyphs);
    std::vector<std::shared_ptr<const PdfImage>> list;
    const std::int64_t count = images >= 0 ? images : image ? 1 : 0;
    for (std::int64_t i = 0; i < count; ++i)
        list.push_back(make_image(root, blocks.size(), static_cast<std::size_t>(i)));
    std::vector<std::shared_ptr<const PdfDiagnostic>> diagnostics;
    // The page-level diagnostic comes first, then one per image in list order, each placed at the
    // image's own locator. A text page with two images therefore carries three.
    if (glyphs) diagnostics.push_back(std::make_shared<const PdfDiagnostic>(Code::READING_ORDER_UNVERIFIED, root));
    for (const auto& img : list)
        diagnostics.push_back(std::make_shared<const PdfDiagnostic>(Code::IMAGE_CONTENT_NOT_EXTRACTED,
                                                                    img->source_locator));
    // Taken before the list is moved into the page, as are kind and status below.
    const bool has_images = !list.empty();
    std::string kind = glyphs ? (has_images ? "text_and_images" : "text") : has_images ? "image_only" : "no_text";
    // A page without glyphs is "no_extractable_text" whether or not it has images. Images lower a
    // text page from "text_layer_only" to "partial".
    std::string status = !glyphs ? "no_extractable_text" : has_images ? "partial" : "text_layer_only";
    return std::make_shared<const PdfPageV4>(root.identity("page"), root, index, BBox(0, 0, 595, 842),
                                             BBox(0, 0, 595, 842), BBox(0, 0, 595, 842), 0, std::move(blocks),
                                             std::move(list), PageProvenanceV4(kind, glyphs, 0, status),
                                             std::move(diagnostics));
}

inline std::shared_ptr<const PdfDocumentIRV4> worker_document(std::vector<std::shared_ptr<const PdfPageV4>> pages,
                                                              std::string basename = "script.pdf",
                                                              std::int64_t byte_length = 2048) {
    std::vector<std::shared_ptr<const PdfDiagnostic>> diagnostics;
    // With no pages the starting values stand, which gives "no_text" and "no_extractable_text".
    bool text = false, images = false, none = true, partial = false;
    for (const auto& p : pages) {
        text = text || p->provenance.native_glyph_count != 0;
        images = images || !p->images.empty();
        none = none && p->provenance.extraction_status == "no_extractable_text";
        // A page without extractable text also sets partial, so one text page plus one empty page
        // makes the document "partial".
        partial = partial || p->provenance.extraction_status != "text_layer_only";
        diagnostics.insert(diagnostics.end(), p->diagnostics.begin(), p->diagnostics.end());
    }
    return std::make_shared<const PdfDocumentIRV4>(
        PdfSource(std::move(basename), byte_length), std::move(pages),
        text && images ? "mixed" : text ? "text_based" : images ? "image_only" : "no_text",
        none ? "no_extractable_text" : partial ? "partial" : "text_layer_only", std::move(diagnostics));
}

inline std::shared_ptr<const PdfDocumentIRV4> worker_document(std::int64_t page_count,
                                                              std::string basename = "script.pdf",
                                                              std::int64_t byte_length = 2048) {
    std::vector<std::shared_ptr<const PdfPageV4>> pages;
    // Odd pages get one image: a count of 4 puts images on pages 1 and 3, and a count of 1 gives
    // none.
    for (std::int64_t i = 0; i < page_count; ++i) pages.push_back(worker_page(i, i % 2 == 1));
    return worker_document(std::move(pages), std::move(basename), byte_length);
}

}  // namespace leafmill::pdf::testing
