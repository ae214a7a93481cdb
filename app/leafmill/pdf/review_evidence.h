#pragma once
// PDF review evidence of one candidate generation: where each speaker-label
// candidate's occurrences stand (speaker position, body text, page furniture).
#include "app/leafmill/hash.h"
#include "app/leafmill/source_provenance.h"

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace leafmill::pdf {

struct PdfCandidateReviewEvidence {
    std::string candidate_id;
    std::vector<std::string> occurrence_ids;
    std::vector<std::string> speaker_occurrence_ids;
    std::vector<std::string> body_occurrence_ids;
    std::vector<std::string> furniture_occurrence_ids;
    std::vector<std::int64_t> pages;
    std::vector<std::pair<std::int64_t, std::int64_t>> regions;
    friend bool operator==(const PdfCandidateReviewEvidence&, const PdfCandidateReviewEvidence&) = default;
};

struct PdfReviewEvidence {
    SourceContext source_context;
    std::string detector_policy;
    std::string detector_status;  // "matched" or "no_supported_match"
    bool compatible_core;
    std::vector<std::int64_t> eligible_pages;
    std::vector<std::pair<std::int64_t, std::int64_t>> eligible_regions;
    std::vector<PdfCandidateReviewEvidence> candidates;
    friend bool operator==(const PdfReviewEvidence&, const PdfReviewEvidence&) = default;
};

// The span a segment is a piece of: page index, block id, line id, span id.
struct SpanKey {
    std::int64_t page_index;
    std::string block_id;
    std::string line_id;
    std::string span_id;
    auto operator<=>(const SpanKey&) const = default;
};
SpanKey _key(const PdfSourceSegment& segment);

// Coverage of source text: ranges of text offsets recorded per span.
class Ranges {
public:
    std::map<SpanKey, std::vector<std::pair<std::int64_t, std::int64_t>>> values;
    void add(const std::vector<PdfSourceSegment>& segments);
    // Every segment lies inside one range recorded under its own span; ranges
    // are never joined, and an empty list is not covered (nothing to place).
    bool covers(const std::vector<PdfSourceSegment>& segments) const;
};

inline std::size_t hash_value(const PdfCandidateReviewEvidence& v) {
    return hash_fields(0x87110, v.candidate_id, v.occurrence_ids, v.speaker_occurrence_ids, v.body_occurrence_ids,
                       v.furniture_occurrence_ids, v.pages, v.regions);
}
inline std::size_t hash_value(const PdfReviewEvidence& v) {
    return hash_fields(0x87111, v.source_context.hash(), v.detector_policy, v.detector_status, v.compatible_core,
                       v.eligible_pages, v.eligible_regions, v.candidates);
}

}  // namespace leafmill::pdf

LEAFMILL_STD_HASH(leafmill::pdf::PdfCandidateReviewEvidence)
LEAFMILL_STD_HASH(leafmill::pdf::PdfReviewEvidence)
