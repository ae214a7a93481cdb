#pragma once
// What the PDF line-unit preparation asks of the PDF evidence stages: the
// geometry assessment of a document, whole-unit font coverage and the
// competing speaker labels on wholly styled units. Those stages sit above
// source preparation, so they register their implementations here; until a
// service is registered, a preparation that needs it fails with
// std::logic_error naming the service.
#include "app/leafmill/pdf/font_evidence.h"
#include "app/leafmill/pdf/recognition_units.h"
#include "app/leafmill/pdf/role_observations.h"
#include "app/leafmill/source_provenance.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace leafmill::v11 {

struct PdfLineServices {
    // Validates and assesses the document; PdfRecognitionInputError for input it cannot accept.
    std::function<pdf::GeometryAssessment(const PdfDocumentPtr&)> assess;
    // One record per unit, in unit order, without source witnesses.
    std::function<std::vector<pdf::FontCoverage>(const pdf::PdfDocumentIRV4&,
                                                 const std::vector<pdf::PdfRecognitionUnit>&, const std::string&)>
        font_coverage;
    std::function<pdf::RoleCompetitors(const std::vector<pdf::PdfRecognitionUnit>&, const std::set<std::int64_t>&,
                                       const std::function<bool(const std::u32string&)>&)>
        role_competitors;
};

// The registered services, each member wrapped so that an unregistered one
// throws when called.
const PdfLineServices& pdf_line_services();
// Replaces the registered services; returns the earlier ones.
PdfLineServices register_pdf_line_services(PdfLineServices services);

}  // namespace leafmill::v11
