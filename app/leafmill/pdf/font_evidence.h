#pragma once
// Whole-unit font evidence: whether a recognition unit's whole meaningful
// text is set bold or italic.
#include "app/leafmill/pdf/recognition_units.h"
#include "app/leafmill/pdf/synthetic_italic.h"
#include "app/leafmill/source_provenance.h"

#include <optional>
#include <set>

#include <cstdint>
#include <string>
#include <vector>

namespace leafmill::pdf {

using CoverageDecision = std::string;  // "match", "no_match", "indeterminate"

struct FontCoverage {
    std::int64_t unit_index;
    CoverageDecision decision;
    bool has_content;
    std::vector<PdfSourceSegment> negative_sources;
    std::vector<PdfSourceSegment> unknown_sources;
    std::vector<PdfSourceSegment> neutral_terminal_sources = {};
    friend bool operator==(const FontCoverage&, const FontCoverage&) = default;
};

// Whether each unit's whole meaningful text carries the font property
// ("bold" or "italic"), one record per unit in unit order. For italic, spans
// proved synthetic italics count as italic; `synthetic` absent means the proofs
// are collected here. With `sources` false the witness lists stay empty.
std::vector<FontCoverage> whole_unit_font_coverage(const PdfDocumentIRV4& document,
                                                   const std::vector<PdfRecognitionUnit>& units,
                                                   const std::string& property_name,
                                                   const std::optional<std::set<std::string>>& synthetic = std::nullopt,
                                                   bool sources = true);

}  // namespace leafmill::pdf
