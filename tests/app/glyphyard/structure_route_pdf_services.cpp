// The geometry stage's line services, in a file of their own: the
// recognition-unit header and the adapter's interpreter header both declare
// a layout page of their own, so the two are never included together.
#include <memory>

#include "app/leafmill/pdf/recognition_units.h"
#include "app/leafmill/v11/pdf_line_services.h"

namespace glyphyard::testing {

// Registers the geometry assessment as the line route's; the handle puts
// back what was registered before.
std::shared_ptr<void> use_geometry_line_services() {
    auto saved = std::make_shared<leafmill::v11::PdfLineServices>(
        leafmill::v11::register_pdf_line_services(leafmill::v11::PdfLineServices{
            [](const leafmill::PdfDocumentPtr& document) { return leafmill::pdf::assess_pdf_geometry(*document); }}));
    return std::shared_ptr<void>(nullptr, [saved](void*) { leafmill::v11::register_pdf_line_services(*saved); });
}

}  // namespace glyphyard::testing
