#pragma once
// Every limit and threshold of the Word structure search, in one immutable,
// versioned record. Fractions are integer pairs tested by cross-multiplying.
#include <cstdint>
#include <string>

namespace leafmill::docx::structure_search {

struct SearchPolicy {
    std::string revision = "docx-structure-search-2";
    // Distinct profiles evaluated, the baseline's included; the walk stops
    // (and records a limit) before a further combination once reached.
    std::int64_t max_candidates = 48;
    // Style pairs turned into programs; more qualifying pairs record a limit.
    std::int64_t max_style_pairs = 8;
    // Stage atoms kept; more record a limit.
    std::int64_t max_stage_atoms = 3;
    // Styles one stage style atom may name; beyond it no style atom at all.
    std::int64_t max_stage_styles = 8;
    // Distinct marker labels; beyond it the search evaluates nothing.
    std::int64_t max_label_buckets = 4096;
    std::int64_t max_label_length = 40;
    std::int64_t minimum_events = 3;
    std::int64_t minimum_repetition = 2;
    std::int64_t minimum_body_variation = 2;
    std::int64_t minimum_contrast = 2;
    std::int64_t body_minimum_length = 12;
    std::int64_t body_label_ratio = 2;
    std::int64_t paragraph_reach_multiplier = 2;
    std::int64_t body_reach_multiplier = 3;
    std::int64_t contradiction_multiplier = 10;
    std::int64_t distribution_bands = 3;
    std::int64_t minimum_bands = 2;
    std::int64_t minimum_band_starts = 2;
    std::int64_t band_support_numerator = 1;
    std::int64_t band_support_denominator = 3;
    std::int64_t distribution_minimum_paragraphs = 12;
    std::int64_t minimum_stage_witnesses = 3;
    std::int64_t minimum_stage_payloads = 2;
    std::int64_t minimum_adjacent_stage_witnesses = 2;
    std::int64_t style_agreement_numerator = 9;
    std::int64_t style_agreement_denominator = 10;
    std::int64_t ambiguity_margin_denominator = 10;

    friend bool operator==(const SearchPolicy&, const SearchPolicy&) = default;
};

// The one default policy.
extern const SearchPolicy POLICY;

}  // namespace leafmill::docx::structure_search
