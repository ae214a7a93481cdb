#pragma once
// What the PDF line-unit preparation asks of the geometry stage: the
// assessment of a document whose caller passed none. That stage sits above
// source preparation, so it registers its implementation here; until it is
// registered, a preparation that needs it fails with std::logic_error.
#include "app/leafmill/pdf/recognition_units.h"
#include "app/leafmill/source_provenance.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace leafmill::v11 {

struct PdfLineServices {
    // Validates and assesses the document; PdfRecognitionInputError for input it cannot accept.
    std::function<pdf::GeometryAssessment(const PdfDocumentPtr&)> assess;
};

// The registered services, each member wrapped so that an unregistered one
// throws when called.
const PdfLineServices& pdf_line_services();
// Replaces the registered services; returns the earlier ones.
PdfLineServices register_pdf_line_services(PdfLineServices services);

}  // namespace leafmill::v11
