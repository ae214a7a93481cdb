#pragma once
// Whole-unit font evidence: whether a recognition unit's whole meaningful
// text is set bold or italic.
#include "app/leafmill/pdf/recognition_units.h"
#include "app/leafmill/pdf/role_observations.h"
#include "app/leafmill/pdf/synthetic_italic.h"
#include "app/leafmill/source_provenance.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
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

// A wholly styled unit that speaker evidence reads as speech.
using ConflictKind = std::string;       // "cue", "inline_colon", "separate_following"
using FontStageDecision = std::string;  // a coverage decision or "conflict"

struct FontConflict {
    std::int64_t unit_index;
    std::vector<ConflictKind> kinds;  // "cue" first when it applies
    std::optional<std::int64_t> following_index;  // set only with "separate_following"
    std::vector<std::int64_t> witness_units = {};
    friend bool operator==(const FontConflict&, const FontConflict&) = default;
};

// The units among those with coverage "match" that a speaker cue, an inline
// colon label (inline layouts) or a competing speaker label (other layouts)
// reads as speech, in unit order. KeyError for a unit without coverage.
std::vector<FontConflict> font_conflicts(const std::vector<PdfRecognitionUnit>& units, bool inline_layout,
                                         const std::function<bool(const std::u32string&)>& cue_matches,
                                         const std::vector<FontCoverage>& coverage,
                                         const RoleCompetitors& competitors);

struct FontStageAudit {
    std::vector<FontCoverage> coverage;
    std::vector<FontConflict> conflicts;
    // Unit index to decision, in the order indexes were first set (coverage,
    // then units only a conflict names); a conflict overrides the coverage.
    std::vector<std::pair<std::int64_t, FontStageDecision>> decisions() const;
    friend bool operator==(const FontStageAudit&, const FontStageAudit&) = default;
};

}  // namespace leafmill::pdf
