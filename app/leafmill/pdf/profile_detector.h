#pragma once
// The PDF profile detector's records: the evidence of one speaker-layout
// core, the source accounting and the detection audit; and the page-furniture
// measurement that the detector and the review evidence share.
#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/pdf/profile_policy.h"
#include "app/leafmill/pdf/recognition_units.h"
#include "app/leafmill/profile_detection_result.h"
#include "app/leafmill/v11/model.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace leafmill::pdf {

struct CoreEvidence {
    std::string kind;  // "inline" or "separate"
    bool supported;
    std::vector<std::string> reasons;
    std::vector<std::int64_t> event_units;  // positions in the audit geometry's units
    std::vector<std::int64_t> body_units;
    std::int64_t independent_events;
    std::int64_t recurrent_labels;
    std::int64_t covered_codepoints;
    std::int64_t observed_events = 0;
    std::int64_t furniture_events = 0;
    std::int64_t substantial_bodies = 0;
    std::int64_t stable_track_events = 0;
    std::int64_t uncovered_eligible_codepoints = 0;
    std::vector<std::int64_t> furniture_units = {};
    friend bool operator==(const CoreEvidence&, const CoreEvidence&) = default;
};

struct SourceAccounting {
    std::int64_t source_codepoints;
    std::int64_t eligible_codepoints;
    std::int64_t blocked_codepoints;
    std::vector<std::int64_t> unavailable_pages;
    std::int64_t unavailable_image_count;
    friend bool operator==(const SourceAccounting&, const SourceAccounting&) = default;
};

using PdfProfileDetectionResult = ProfileDetectionResult<v11::ImportProfile>;

// `geometry` is shared, not copied: consumers tell the assessment an audit was
// computed on from another by identity.
struct PdfDetectionAudit {
    std::string policy_revision;
    std::shared_ptr<const GeometryAssessment> geometry;
    std::vector<CoreEvidence> cores;
    std::vector<std::string> reasons;
    PdfProfileDetectionResult result;
    SourceAccounting accounting;
};

// The `index` of the units that recur at one relative page position on
// enough pages to be page furniture (a running head), or the empty set.
// `units` must come from `document`; their order decides the anchors. A
// unit on a page without area has no position and matches nothing.
std::set<std::int64_t> repeated_page_position_units(const std::vector<PdfRecognitionUnit>& units,
                                                    const PdfDocumentIRV4& document,
                                                    const PdfHeuristicPolicy& policy = PDF_HEURISTIC_POLICY);

}  // namespace leafmill::pdf
