/*
 * Builds the policy revisions as a chain of functions. Each later function takes the previous
 * policy by value, gives it a new revision string, sets at most a switch or a list besides, and
 * returns it. The constants at the end each call one function during static initialisation. A
 * value changed in an earlier function therefore reaches every later revision, unless a function
 * in between sets that field again.
 */
#include "app/leafmill/docx/profile_policy.h"

namespace leafmill::docx {

namespace {

DocxHeuristicPolicy first() {
    // The empty braces zero the numbers and switches that have no default in the struct, so a
    // field forgotten below would be 0 rather than indeterminate. The two inline_turns fields are
    // not assigned here and keep their struct defaults, false and 3.
    DocxHeuristicPolicy p{};
    p.revision = "docx-heuristic-1";
    p.parser_name = "zyl-ooxml";
    p.parser_version = "0.2.1";
    p.fidelity_profile = "docx-neutral-v0-effective-format-1";
    p.label_min_codepoints = 1;
    p.label_max_codepoints = 40;
    p.body_length_min_codepoints = 12;
    p.body_to_label_ratio = 2;
    p.repeated_bucket_min_occurrences = 2;
    p.distinct_body_min = 2;
    p.contrast_witness_min = 2;
    p.clean_event_min = 3;
    p.following_body_paragraph_limit = 4;
    p.blank_scope_enabled = false;
    p.multi_delimiter_enabled = false;
    p.blank_scope_min_boundaries = 2;
    p.blank_scope_min_continuation_paragraphs = 2;
    p.record_key_min = 2;
    p.record_key_max = 8;
    p.record_cycle_min_repeats = 3;
    p.record_value_max_codepoints = 40;
    p.paragraph_reach_multiplier = 2;
    p.body_mass_multiplier = 3;
    p.distribution_min_paragraphs = 12;
    p.distribution_band_count = 3;
    p.distribution_qualified_bands = 2;
    p.distribution_event_starts = 2;
    // Shares are kept as two integers, here 1 over 3, so a comparison can be made by
    // multiplication without floating point rounding.
    p.distribution_support_numerator = 1;
    p.distribution_support_denominator = 3;
    p.contradiction_multiplier = 10;
    p.style_pair_min_transitions = 3;
    p.style_role_min_uses = 3;
    p.style_audit_numerator = 9;
    p.style_audit_denominator = 10;
    p.style_ids_per_role_limit = 8;
    p.rival_min_events = 3;
    p.rival_fraction_numerator = 1;
    p.rival_fraction_denominator = 5;
    p.rival_window_paragraphs = 20;
    p.rival_window_min_events = 6;
    p.rival_window_support_numerator = 1;
    p.rival_window_support_denominator = 2;
    p.selection_lead_denominator = 10;
    p.optional_anchor_min = 3;
    p.optional_payload_min = 2;
    p.optional_adjacent_min = 2;
    p.optional_coverage_numerator = 2;
    p.optional_coverage_denominator = 3;
    p.label_bucket_limit = 4096;
    p.explicit_style_id_limit = 64;
    p.witnessed_style_pair_limit = 256;
    p.normalized_core_candidate_limit = 128;
    p.terminal_sentence_marks = {U".", U"!", U"?", U";", U"\u3002", U"\uFF01", U"\uFF1F", U"\uFF1B"};
    p.stage_prefix_hints = {"STAGE", "\xE8\x88\x9E\xE5\x8F\xB0\xE6\x8F\x90\xE7\xA4\xBA"};
    p.scene_prefix_hints = {"SCENE", "Scene", "ACT", "Act", "\xE5\x9C\xBA", "\xE5\xB9\x95"};
    p.cue_prefix_hints = {"SFX", "FX", "\xE9\x9F\xB3\xE6\x95\x88"};
    p.optional_prefix_separators = {"COLON", "DASH", "WHITESPACE"};
    p.optional_delimiter_classes = {"PAREN", "BRACKET"};
    p.unsupported_inline_separators = {"DASH", "TAB"};
    return p;
}

DocxHeuristicPolicy second() {
    DocxHeuristicPolicy p = first();
    p.revision = "docx-heuristic-2";
    p.blank_scope_enabled = true;
    return p;
}

DocxHeuristicPolicy third() {
    DocxHeuristicPolicy p = second();
    p.revision = "docx-heuristic-3";
    p.multi_delimiter_enabled = true;
    // The assignment replaces the inherited list instead of adding to it, which is why the two
    // earlier entries are repeated.
    p.optional_delimiter_classes = {"PAREN", "BRACKET", "BRACE"};
    return p;
}

DocxHeuristicPolicy fourth() {
    // Only the revision string differs from the third policy, yet the two still compare unequal
    // because that string is a member like the others.
    DocxHeuristicPolicy p = third();
    p.revision = "docx-heuristic-4";
    return p;
}

DocxHeuristicPolicy fifth() {
    DocxHeuristicPolicy p = fourth();
    p.revision = "docx-heuristic-5";
    // Only the switch is set; the matching minimum of 3 packed paragraphs comes from the struct
    // default through the chain.
    p.inline_turns_enabled = true;
    return p;
}

}  // namespace

// Built from functions rather than from each other, so the order in which
// translation units initialise cannot leave a revision half-built.
const DocxHeuristicPolicy DOCX_HEURISTIC_1 = first();
// Static objects in other translation units may be initialised before these constants, so their
// initialisers must not read them.
const DocxHeuristicPolicy DOCX_HEURISTIC_2 = second();
const DocxHeuristicPolicy DOCX_HEURISTIC_3 = third();
const DocxHeuristicPolicy DOCX_HEURISTIC_4 = fourth();
const DocxHeuristicPolicy DOCX_HEURISTIC_5 = fifth();

}  // namespace leafmill::docx
