#pragma once
// Places of a revision-4 PDF document whose content cannot be read as text:
// whole pages without extractable text, and the image placements of every
// other page.
#include "app/leafmill/pdf/document_ir_v4.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace leafmill::pdf {

struct PdfUnavailableRegion {
    std::int64_t page_index;
    std::optional<std::string> image_id;
    std::string kind;  // "image_only", "no_text", "image"
    friend bool operator==(const PdfUnavailableRegion&, const PdfUnavailableRegion&) = default;
};

// One region per "image_only" or "no_text" page, else one per image
// placement of the page, in page order then image order.
std::vector<PdfUnavailableRegion> pdf_unavailable_regions(const PdfDocumentIRV4& document);

}  // namespace leafmill::pdf
