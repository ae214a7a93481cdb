/*
 * Declares one plain aggregate of detector settings and the constant instances of it that the
 * program shares. The struct has no constructor and checks nothing, so whoever fills one must keep
 * the values consistent, such as a minimum no larger than its maximum and a denominator other than
 * zero. The instances are built once, in profile_policy.cpp, and are read-only from then on.
 */
#pragma once
// The versioned thresholds, limits, switches and word lists of the Word
// profile detector. Each revision is a copy of its predecessor with a few
// fields replaced; a detection records the revision it ran under.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace leafmill::docx {

// Most numbers and switches have no default, so a local policy declared without braces holds
// indeterminate values; start from p{} or from a copy of an existing revision.
struct DocxHeuristicPolicy {
    std::string revision;
    std::string parser_name;
    std::string parser_version;
    std::string fidelity_profile;
    std::int64_t label_min_codepoints;
    std::int64_t label_max_codepoints;
    std::int64_t body_length_min_codepoints;
    std::int64_t body_to_label_ratio;
    std::int64_t repeated_bucket_min_occurrences;
    std::int64_t distinct_body_min;
    std::int64_t contrast_witness_min;
    std::int64_t clean_event_min;
    std::int64_t following_body_paragraph_limit;
    bool blank_scope_enabled;
    bool multi_delimiter_enabled;
    std::int64_t blank_scope_min_boundaries;
    std::int64_t blank_scope_min_continuation_paragraphs;
    std::int64_t record_key_min;
    std::int64_t record_key_max;
    std::int64_t record_cycle_min_repeats;
    std::int64_t record_value_max_codepoints;
    std::int64_t paragraph_reach_multiplier;
    std::int64_t body_mass_multiplier;
    std::int64_t distribution_min_paragraphs;
    std::int64_t distribution_band_count;
    std::int64_t distribution_qualified_bands;
    std::int64_t distribution_event_starts;
    // A numerator is only meaningful with the denominator that follows it, so change the two
    // together.
    std::int64_t distribution_support_numerator;
    std::int64_t distribution_support_denominator;
    std::int64_t contradiction_multiplier;
    std::int64_t style_pair_min_transitions;
    std::int64_t style_role_min_uses;
    std::int64_t style_audit_numerator;
    std::int64_t style_audit_denominator;
    std::int64_t style_ids_per_role_limit;
    std::int64_t rival_min_events;
    std::int64_t rival_fraction_numerator;
    std::int64_t rival_fraction_denominator;
    std::int64_t rival_window_paragraphs;
    std::int64_t rival_window_min_events;
    std::int64_t rival_window_support_numerator;
    std::int64_t rival_window_support_denominator;
    std::int64_t selection_lead_denominator;
    std::int64_t optional_anchor_min;
    std::int64_t optional_payload_min;
    std::int64_t optional_adjacent_min;
    std::int64_t optional_coverage_numerator;
    std::int64_t optional_coverage_denominator;
    std::int64_t label_bucket_limit;
    std::int64_t explicit_style_id_limit;
    std::int64_t witnessed_style_pair_limit;
    std::int64_t normalized_core_candidate_limit;
    // Being a set, this ignores duplicates and insertion order. The vectors below keep both, and
    // both count when policies are compared.
    std::set<std::u32string> terminal_sentence_marks;
    std::vector<std::string> stage_prefix_hints;
    std::vector<std::string> scene_prefix_hints;
    std::vector<std::string> cue_prefix_hints;
    std::vector<std::string> optional_prefix_separators;
    std::vector<std::string> optional_delimiter_classes;
    std::vector<std::string> unsupported_inline_separators;
    // Defaults here mean that a revision which never mentions these two members still has defined
    // values; the switch stays false until the fifth revision turns it on.
    bool inline_turns_enabled = false;
    std::int64_t inline_turns_min_packed_paragraphs = 3;

    // The defaulted comparison covers each member, so a newly added field takes part without
    // further work.
    friend bool operator==(const DocxHeuristicPolicy&, const DocxHeuristicPolicy&) = default;
};

// A const object at namespace scope has internal linkage by default. These extern declarations,
// seen by the defining source file too, are what let other files link to the same objects.
extern const DocxHeuristicPolicy DOCX_HEURISTIC_1;
extern const DocxHeuristicPolicy DOCX_HEURISTIC_2;
extern const DocxHeuristicPolicy DOCX_HEURISTIC_3;
extern const DocxHeuristicPolicy DOCX_HEURISTIC_4;
extern const DocxHeuristicPolicy DOCX_HEURISTIC_5;

}  // namespace leafmill::docx
