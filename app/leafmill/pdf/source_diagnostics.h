#pragma once
// The per-source diagnostic summaries of a PDF import review: one policy of
// limits, counting, and the font evidence summary. Summaries catch nothing;
// the review runs them under capture_diagnostic.
#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/pdf/profile_detector.h"
#include "app/leafmill/pdf/recognition_units.h"
#include "app/leafmill/source_provenance.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace leafmill::pdf::source_diagnostics {

using Json = nlohmann::ordered_json;

struct DiagnosticPolicy {
    std::string_view revision = "pdf-import-diagnostics-1";
    std::int64_t max_trials = 8;  // declared; nothing reads it
    std::int64_t examples_per_reason = 4;
    std::int64_t slices_per_example = 8;
    std::int64_t peers_per_example = 4;  // declared; nothing reads it
};

inline constexpr DiagnosticPolicy DIAGNOSTIC_POLICY{};
inline constexpr const DiagnosticPolicy& P = DIAGNOSTIC_POLICY;

// Each distinct text to its number of occurrences, keys in code-point order.
Json _counts(const std::vector<std::string>& values);

// Bold and italic evidence of the native-text spans, by bucket
// basis/declaration/usability, with the first spans of each bucket as
// examples and the number of distinct font resources used.
Json _font_report(const PdfDocumentIRV4& document);

// Count, median, median absolute deviation, min and max; the four are null
// for an empty series.
Json _distribution(const std::vector<double>& values);
// Where a source segment lies; "bbox" is the stored array or null.
Json _address(const PdfSourceSegment& source);
// A unit's indices, box and its first source slices.
Json _unit_address(const PdfRecognitionUnit& unit);

// The geometric assessment condensed: counts, capped examples per issue
// reason, ledger code points per disposition and line-geometry statistics.
// std::out_of_range for a following unit outside the assessment;
// std::domain_error for a pitch over a unit of zero height.
Json _geometry_report(const GeometryAssessment& geometry);

// The per-source diagnostic report of a document and its detection audit.
Json _source_report(const PdfDocumentIRV4& document, const PdfDetectionAudit& audit);

}  // namespace leafmill::pdf::source_diagnostics
