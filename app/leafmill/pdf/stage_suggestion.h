#pragma once
// Italic stage-direction suggestion for a PDF script: proposes the italic
// text-style rule when at least three recognition units are wholly italic and
// none of them conflicts with speaker evidence.
#include "app/leafmill/cancellation.h"
#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/pdf/profile_detector.h"
#include "app/leafmill/pdf/recognition_units.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace leafmill::pdf {

inline constexpr std::int64_t ITALIC_LINE_MIN = 3;

// The layout and the counting over units already chosen: `units` are the
// profile audit's units of `document`, `synthetic` the span ids proved
// synthetic italics. Errors reach the caller; `pdf_stage_suggestion` guards them.
std::optional<nlohmann::ordered_json> italic_stage_suggestion(const PdfDocumentIRV4& document,
                                                              const std::vector<PdfRecognitionUnit>& units,
                                                              const std::set<std::string>& synthetic,
                                                              const PdfProfileDetectionResult* detection);

// {"rule": {"kind": "text_style", "style": "italic"}, "lineCount": n}, or none.
// `analysis` is the document's `PdfSourceAnalysis`, or anything offering the
// same `check(document)`, `audit()` (whose `geometry` holds the units) and
// `synthetic_italics()` (span id to proof). Any failure answers none; a
// cancellation passes.
template <class Analysis>
std::optional<nlohmann::ordered_json> pdf_stage_suggestion(const std::shared_ptr<const PdfDocumentIRV4>& document,
                                                           Analysis& analysis,
                                                           const PdfProfileDetectionResult* detection) {
    try {
        analysis.check(document);
        const auto& units = analysis.audit().geometry->units;
        std::set<std::string> synthetic;
        for (const auto& entry : analysis.synthetic_italics()) synthetic.insert(entry.first);
        return italic_stage_suggestion(*document, units, synthetic, detection);
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace leafmill::pdf
