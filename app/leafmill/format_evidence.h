#pragma once
// How often an importer's format evidence places one candidate's
// occurrences in speaker position and in body position.
#include "app/leafmill/hash.h"

#include <cstdint>
#include <string>

namespace leafmill {

struct CandidateFormatEvidence {
    std::string candidate_id;
    std::int64_t speaker_occurrences;
    std::int64_t body_occurrences;
    friend bool operator==(const CandidateFormatEvidence&, const CandidateFormatEvidence&) = default;
};

inline std::size_t hash_value(const CandidateFormatEvidence& v) {
    return hash_fields(0x53106, v.candidate_id, v.speaker_occurrences, v.body_occurrences);
}

}  // namespace leafmill

LEAFMILL_STD_HASH(leafmill::CandidateFormatEvidence)
