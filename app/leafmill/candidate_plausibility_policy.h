/*
 * Groups the limits of the analysis in one comparable, hashable value, with a single rule that
 * reads two of them. Two ready-made constant sets are declared here and defined in the source
 * file.
 */
#pragma once
// Versioned thresholds of the speaker-candidate plausibility analysis.
#include "app/leafmill/hash.h"

#include <cstdint>
#include <string>

namespace leafmill {

// The members have no initialisers, so build a policy with braces or copy an existing one and
// adjust it.
struct CandidatePlausibilityPolicy {
    std::string version;
    std::int64_t dispersion_bin_count;
    double burst_window_fraction;
    double highly_bursty_ratio;
    std::int64_t low_frequency_max;
    std::int64_t primary_min_occurrences;
    std::int64_t primary_min_occupied_bins;
    std::int64_t minimum_length_population;
    double modified_z_threshold;
    double iqr_fence_multiplier;
    std::int64_t degenerate_length_min_delta;
    std::int64_t absolute_length_safety_limit;
    double punctuation_heavy_ratio;
    double digit_heavy_ratio;
    std::int64_t mixed_script_min_letters;
    double mixed_script_minority_ratio;
    std::int64_t high_token_count;
    std::int64_t rare_han_label_min_length;
    std::int64_t body_context_min_occurrences;
    double body_context_min_ratio;

    // A candidate never in speaker position and often enough, in a large
    // enough share, in body position.
    bool supports_body_only(std::int64_t total, std::int64_t speakers, std::int64_t bodies) const;
    // Covers version too: two policies with identical numbers but different version texts are
    // unequal.
    friend bool operator==(const CandidatePlausibilityPolicy&, const CandidatePlausibilityPolicy&) = default;
};

// The extern is needed because a namespace-scope const would otherwise be private to each source
// file.
extern const CandidatePlausibilityPolicy POLICY;
extern const CandidatePlausibilityPolicy PDF_POLICY;

std::size_t hash_value(const CandidatePlausibilityPolicy&);

}  // namespace leafmill

LEAFMILL_STD_HASH(leafmill::CandidatePlausibilityPolicy)
