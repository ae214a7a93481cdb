#pragma once
// The PDF profile detector's records: the evidence of one speaker-layout
// core, the source accounting and the detection audit; and the page-furniture
// measurement that the detector and the review evidence share.
#include "app/leafmill/grammar.h"
#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/pdf/profile_policy.h"
#include "app/leafmill/pdf/recognition_units.h"
#include "app/leafmill/profile_detection_result.h"
#include "app/leafmill/v11/model.h"

#include <array>
#include <cstdint>
#include <string_view>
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

// --- Speaker events ---------------------------------------------------------

// One speaker event. Inline: the line's own unit carries label and speech.
// Separate: `unit` is the header line, the body the following lines.
struct Event {
    PdfRecognitionUnit unit;
    std::u32string label;
    std::u32string body;
    std::vector<std::int64_t> body_units;
    double body_x;
    double body_height;
    friend bool operator==(const Event&, const Event&) = default;
};

// The bracket classes that wrap a stage direction, in the order tried.
inline const std::array<StageDelimiterClass, 3> WRAPPERS = {"PAREN", "BRACKET", "BRACE"};

// Code points that are not white space.
std::int64_t _length(std::u32string_view text);
// Not empty, and neither LF nor CR.
bool _single_line(std::u32string_view text);
// The unit's box keeps strictly clear of the top and bottom bands of its page.
bool _inside_page(const PdfRecognitionUnit& unit, const PdfDocumentIRV4& document,
                  const PdfHeuristicPolicy& policy = PDF_HEURISTIC_POLICY);
// A body long enough to count as speech for the label.
bool _body_support(std::u32string_view label, std::u32string_view body,
                   const PdfHeuristicPolicy& policy = PDF_HEURISTIC_POLICY);
// The text opens with a clock time (ASCII or full-width digits and colons).
bool _timestamp(std::u32string_view text);
// The text opens with a short label closed by a full stop and a dash.
bool _unsupported_boundary(std::u32string_view text, const PdfHeuristicPolicy& policy = PDF_HEURISTIC_POLICY);

// `units` must be the geometry's units in order (position k has index k).
std::vector<Event> _inline_events(const std::vector<PdfRecognitionUnit>& units, const PdfDocumentIRV4& document,
                                   const PdfHeuristicPolicy& policy = PDF_HEURISTIC_POLICY);
std::vector<Event> _separate_events(const std::vector<PdfRecognitionUnit>& units, const PdfDocumentIRV4& document,
                                     const PdfHeuristicPolicy& policy = PDF_HEURISTIC_POLICY);

// --- Record cycles and tracks -------------------------------------------------

// The labels repeat in one fixed cycle of 3 to 12 distinct labels from the
// first event to the last, at least three times over.
bool _record_cycle(const std::vector<Event>& events, const PdfHeuristicPolicy& policy = PDF_HEURISTIC_POLICY);
// Label lines and bodies of similar height and the same left edges.
bool _stable_transition(const Event& a, const Event& b, const PdfHeuristicPolicy& policy = PDF_HEURISTIC_POLICY);
// At most max_track_anchors evenly spaced events, in input order.
std::vector<Event> _anchors(const std::vector<Event>& events, const PdfHeuristicPolicy& policy = PDF_HEURISTIC_POLICY);

// --- Core evaluation ------------------------------------------------------------

// The verdict on one speaker layout ("inline" or "separate") from its events:
// furniture and non-recurrent labels dropped, then every gate of the policy,
// each failure a reason code in a fixed order.
CoreEvidence _evaluate(const std::string& kind, const std::vector<Event>& events, const GeometryAssessment& geometry,
                       const SourceAccounting& accounting, const PdfDocumentIRV4& document,
                       const PdfHeuristicPolicy& policy = PDF_HEURISTIC_POLICY);

// --- Stage-direction rule and the audit -------------------------------------------

// The stage-direction rules of a proposal: empty, or one "delimiter" rule
// naming the bracket classes that wrap enough varied, spread-out whole lines
// outside `speaker_units`.
Json _stage_rule(const GeometryAssessment& geometry, const std::set<std::int64_t>& speaker_units,
                 const PdfHeuristicPolicy& policy = PDF_HEURISTIC_POLICY);
// The same over every unit: the fallback profile's rule when nothing was detected.
Json whole_line_stage_rule(const GeometryAssessment& geometry);

// The detection on a geometry the caller holds (that of `document`).
// Rejections are audits with reason codes; std::invalid_argument "native PDF
// proposal failed v11 validation" for a proposal the model refuses.
PdfDetectionAudit _audit_pdf_profile(const PdfDocumentIRV4& document,
                                     std::shared_ptr<const GeometryAssessment> geometry);
// Assesses the geometry first; its PdfRecognitionInputError passes out.
PdfDetectionAudit audit_pdf_profile(const PdfDocumentIRV4& document);
PdfProfileDetectionResult detect_pdf_profile(const PdfDocumentIRV4& document);

}  // namespace leafmill::pdf
