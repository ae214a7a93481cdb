/*
 * Defines two sets of thresholds, the hash over a set, and one decision that reads its limits from
 * a set. The two sets agree on the label-shape and frequency limits; the PDF set has zeros for
 * bins, bursts and body context and takes its version from the PDF review policy.
 */
#include "app/leafmill/candidate_plausibility_policy.h"

#include "app/leafmill/pdf/plausibility_policy.h"

namespace leafmill {

// With POLICY, 4 body occurrences out of 5 and no speaker ones give 0.8 and pass; 3 out of 5 give
// 0.6 and fail.
bool CandidatePlausibilityPolicy::supports_body_only(std::int64_t total, std::int64_t speakers,
                                                     std::int64_t bodies) const {
    // Rules out an empty candidate and keeps the division below away from zero.
    if (total <= 0) return false;
    if (speakers != 0) return false;
    // The share alone is too weak for small counts: 1 of 1 is a full share, yet misses POLICY's
    // minimum of 2.
    if (bodies < body_context_min_occurrences) return false;
    // Without the casts, integer division would turn 4 / 5 into 0. The limit itself passes.
    return static_cast<double>(bodies) / static_cast<double>(total) >= body_context_min_ratio;
}

// Lists all the members by hand. Equality picks up a new member by itself, this list does not;
// leaving one out stays correct but lets policies that differ only there collide.
std::size_t hash_value(const CandidatePlausibilityPolicy& v) {
    return hash_fields(0x53107, v.version, v.dispersion_bin_count, v.burst_window_fraction, v.highly_bursty_ratio,
                       v.low_frequency_max, v.primary_min_occurrences, v.primary_min_occupied_bins,
                       v.minimum_length_population, v.modified_z_threshold, v.iqr_fence_multiplier,
                       v.degenerate_length_min_delta, v.absolute_length_safety_limit, v.punctuation_heavy_ratio,
                       v.digit_heavy_ratio, v.mixed_script_min_letters, v.mixed_script_minority_ratio,
                       v.high_token_count, v.rare_han_label_min_length, v.body_context_min_occurrences,
                       v.body_context_min_ratio);
}

// Designated initialisers must follow the declaration order, and a member left out would silently
// become zero.
const CandidatePlausibilityPolicy POLICY{
    .version = "candidate-plausibility-3",
    .dispersion_bin_count = 8,
    .burst_window_fraction = 0.05,
    .highly_bursty_ratio = 0.8,
    .low_frequency_max = 2,
    .primary_min_occurrences = 3,
    .primary_min_occupied_bins = 2,
    .minimum_length_population = 5,
    .modified_z_threshold = 3.5,
    .iqr_fence_multiplier = 3.0,
    .degenerate_length_min_delta = 4,
    .absolute_length_safety_limit = 80,
    .punctuation_heavy_ratio = 0.17,
    .digit_heavy_ratio = 0.4,
    .mixed_script_min_letters = 2,
    .mixed_script_minority_ratio = 0.2,
    .high_token_count = 5,
    .rare_han_label_min_length = 7,
    .body_context_min_occurrences = 2,
    .body_context_min_ratio = 0.8,
};

// Thresholds that depend on block positions do not apply to PDF sources.
const CandidatePlausibilityPolicy PDF_POLICY{
    .version = pdf::PDF_REVIEW_POLICY.revision,
    .dispersion_bin_count = 0,
    .burst_window_fraction = 0,
    .highly_bursty_ratio = 0,
    .low_frequency_max = 2,
    .primary_min_occurrences = 3,
    .primary_min_occupied_bins = 0,
    .minimum_length_population = 5,
    .modified_z_threshold = 3.5,
    .iqr_fence_multiplier = 3.0,
    .degenerate_length_min_delta = 4,
    .absolute_length_safety_limit = 80,
    .punctuation_heavy_ratio = 0.17,
    .digit_heavy_ratio = 0.4,
    .mixed_script_min_letters = 2,
    .mixed_script_minority_ratio = 0.2,
    .high_token_count = 5,
    .rare_han_label_min_length = 7,
    .body_context_min_occurrences = 0,
    .body_context_min_ratio = 0,
};

}  // namespace leafmill
