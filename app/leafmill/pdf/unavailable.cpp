/*
 * Walks the pages once and branches on the provenance kind: a page marked image_only or no_text
 * gives one region without an image id, and its images are not listed.
 */
#include "app/leafmill/pdf/unavailable.h"

namespace leafmill::pdf {

std::vector<PdfUnavailableRegion> pdf_unavailable_regions(const PdfDocumentIRV4& document) {
    std::vector<PdfUnavailableRegion> out;
    for (const auto& page : document.pages) {
        const std::string& kind = page->provenance.kind;
        if (kind == "image_only" || kind == "no_text") {
            out.push_back({page->ordinal, std::nullopt, kind});
            continue;
        }
        for (const auto& image : page->images) out.push_back({page->ordinal, image->id, "image"});
    }
    return out;
}

}  // namespace leafmill::pdf
