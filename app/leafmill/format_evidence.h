#pragma once
// How often an importer's format evidence places one candidate's
// occurrences in speaker position and in body position.
#include <cstdint>
#include <string>

namespace leafmill {

struct CandidateFormatEvidence {
    std::string candidate_id;
    std::int64_t speaker_occurrences;
    std::int64_t body_occurrences;
    friend bool operator==(const CandidateFormatEvidence&, const CandidateFormatEvidence&) = default;
};

}  // namespace leafmill
