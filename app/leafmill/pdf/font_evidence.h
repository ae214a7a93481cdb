#pragma once
// Whole-unit font evidence: whether a recognition unit's whole meaningful
// text is set bold or italic.
#include "app/leafmill/source_provenance.h"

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

}  // namespace leafmill::pdf
