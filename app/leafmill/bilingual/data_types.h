#pragma once
// Records of the role-mapping cue pipeline for interleaved two-language
// scripts. Plain mutable values: every field public, nothing checked when set,
// equality field by field. The constructors take the fields in declaration
// order and insist on those without a default; list defaults are fresh per
// instance.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace leafmill::bilingual {

// One line of a source script.
struct RawLine {
    RawLine(std::int64_t index_, std::u32string text_, std::u32string stage_note_ = std::u32string{},
            bool is_bold_ = false, std::u32string style_name_ = std::u32string{})
        : index(std::move(index_)),
          text(std::move(text_)),
          stage_note(std::move(stage_note_)),
          is_bold(std::move(is_bold_)),
          style_name(std::move(style_name_)) {}
    std::int64_t index;
    std::u32string text;
    std::u32string stage_note;
    bool is_bold;
    std::u32string style_name;
    friend bool operator==(const RawLine&, const RawLine&) = default;
};

// The language assigned to one line.
struct LanguageLabel {
    LanguageLabel(std::int64_t index_, std::u32string text_, std::string lang_, double confidence_, std::string method_,
                  bool is_stage_direction_ = false)
        : index(std::move(index_)),
          text(std::move(text_)),
          lang(std::move(lang_)),
          confidence(std::move(confidence_)),
          method(std::move(method_)),
          is_stage_direction(std::move(is_stage_direction_)) {}
    std::int64_t index;
    std::u32string text;
    std::string lang;
    double confidence;
    std::string method;
    bool is_stage_direction;
    friend bool operator==(const LanguageLabel&, const LanguageLabel&) = default;
};

// One speaker role as found in one language.
struct SingleRole {
    SingleRole(std::u32string key_, std::u32string display_, std::int64_t count_ = 0, std::int64_t first_idx_ = 0)
        : key(std::move(key_)),
          display(std::move(display_)),
          count(std::move(count_)),
          first_idx(std::move(first_idx_)) {}
    std::u32string key;
    std::u32string display;
    std::int64_t count;
    std::int64_t first_idx;
    friend bool operator==(const SingleRole&, const SingleRole&) = default;
};

// One speaker with the names that stand for it in language A and in language B.
struct RoleMapping {
    RoleMapping(std::u32string lang_a_key_, std::u32string lang_a_display_, std::u32string lang_b_key_,
                std::u32string lang_b_display_, double score_ = 0.0, double co_score_ = 0.0, double sem_score_ = 0.0,
                double pho_score_ = 0.0, double order_score_ = 0.0,
                std::vector<std::u32string> aliases_a_ = std::vector<std::u32string>{},
                std::vector<std::u32string> aliases_b_ = std::vector<std::u32string>{}, bool confirmed_ = false,
                bool user_overridden_ = false)
        : lang_a_key(std::move(lang_a_key_)),
          lang_a_display(std::move(lang_a_display_)),
          lang_b_key(std::move(lang_b_key_)),
          lang_b_display(std::move(lang_b_display_)),
          score(std::move(score_)),
          co_score(std::move(co_score_)),
          sem_score(std::move(sem_score_)),
          pho_score(std::move(pho_score_)),
          order_score(std::move(order_score_)),
          aliases_a(std::move(aliases_a_)),
          aliases_b(std::move(aliases_b_)),
          confirmed(std::move(confirmed_)),
          user_overridden(std::move(user_overridden_)) {}
    std::u32string lang_a_key;
    std::u32string lang_a_display;
    std::u32string lang_b_key;
    std::u32string lang_b_display;
    double score;
    double co_score;
    double sem_score;
    double pho_score;
    double order_score;
    std::vector<std::u32string> aliases_a;
    std::vector<std::u32string> aliases_b;
    bool confirmed;
    bool user_overridden;
    friend bool operator==(const RoleMapping&, const RoleMapping&) = default;
};

// One cue (one speech) in one language.
struct MonoCue {
    MonoCue(std::u32string role_key_, std::u32string role_display_, std::u32string text_, std::int64_t seq_idx_ = 0)
        : role_key(std::move(role_key_)),
          role_display(std::move(role_display_)),
          text(std::move(text_)),
          seq_idx(std::move(seq_idx_)) {}
    std::u32string role_key;
    std::u32string role_display;
    std::u32string text;
    std::int64_t seq_idx;
    friend bool operator==(const MonoCue&, const MonoCue&) = default;
};

// A cue that seems to carry the other language: six keys in a fixed order
// ("type", "idx", "role", "snippet", then the count and the ratio of its kind).
using MixingWarning = nlohmann::ordered_json;

// The cues of both languages of one script.
struct BilingualCue {
    std::vector<MonoCue> lang_a_cues = {};
    std::vector<MonoCue> lang_b_cues = {};
    std::string lang_a = {};
    std::string lang_b = {};
    std::vector<MixingWarning> mixing_warnings = {};
    friend bool operator==(const BilingualCue&, const BilingualCue&) = default;
};

// One cue of language A aligned with one of language B; a missing cue makes a gap.
struct AlignedPair {
    AlignedPair(std::int64_t seq_idx_, std::optional<MonoCue> a_cue_, std::optional<MonoCue> b_cue_,
                std::optional<double> sim_sem_, std::optional<double> score_, bool is_suspect_ = false)
        : seq_idx(std::move(seq_idx_)),
          a_cue(std::move(a_cue_)),
          b_cue(std::move(b_cue_)),
          sim_sem(std::move(sim_sem_)),
          score(std::move(score_)),
          is_suspect(std::move(is_suspect_)) {}
    std::int64_t seq_idx;
    std::optional<MonoCue> a_cue;
    std::optional<MonoCue> b_cue;
    std::optional<double> sim_sem;
    std::optional<double> score;
    bool is_suspect;
    friend bool operator==(const AlignedPair&, const AlignedPair&) = default;
};

// One aligned piece of a pair; `k` counts from 1.
struct Shard {
    Shard(std::int64_t k_, std::u32string lang_a_text_, std::u32string lang_b_text_, std::optional<double> sim_)
        : k(std::move(k_)),
          lang_a_text(std::move(lang_a_text_)),
          lang_b_text(std::move(lang_b_text_)),
          sim(std::move(sim_)) {}
    std::int64_t k;
    std::u32string lang_a_text;
    std::u32string lang_b_text;
    std::optional<double> sim;
    friend bool operator==(const Shard&, const Shard&) = default;
};

// An aligned pair cut into pieces.
struct ShardedPair {
    ShardedPair(std::int64_t seq_idx_, std::u32string lang_a_role_, std::u32string lang_b_role_,
                std::u32string lang_a_full_, std::u32string lang_b_full_,
                std::vector<Shard> shards_ = std::vector<Shard>{})
        : seq_idx(std::move(seq_idx_)),
          lang_a_role(std::move(lang_a_role_)),
          lang_b_role(std::move(lang_b_role_)),
          lang_a_full(std::move(lang_a_full_)),
          lang_b_full(std::move(lang_b_full_)),
          shards(std::move(shards_)) {}
    std::int64_t seq_idx;
    std::u32string lang_a_role;
    std::u32string lang_b_role;
    std::u32string lang_a_full;
    std::u32string lang_b_full;
    std::vector<Shard> shards;
    friend bool operator==(const ShardedPair&, const ShardedPair&) = default;
};

// The result of the whole cue pipeline for one script.
struct PipelineResult {
    PipelineResult(std::vector<ShardedPair> sharded_pairs_, std::vector<RoleMapping> role_mappings_,
                   std::string lang_a_, std::string lang_b_, std::u32string source_file_ = std::u32string{},
                   std::u32string title_ = std::u32string{},
                   std::vector<AlignedPair> suspects_ = std::vector<AlignedPair>{})
        : sharded_pairs(std::move(sharded_pairs_)),
          role_mappings(std::move(role_mappings_)),
          lang_a(std::move(lang_a_)),
          lang_b(std::move(lang_b_)),
          source_file(std::move(source_file_)),
          title(std::move(title_)),
          suspects(std::move(suspects_)) {}
    std::vector<ShardedPair> sharded_pairs;
    std::vector<RoleMapping> role_mappings;
    std::string lang_a;
    std::string lang_b;
    std::u32string source_file;
    std::u32string title;
    std::vector<AlignedPair> suspects;
    friend bool operator==(const PipelineResult&, const PipelineResult&) = default;
};

}  // namespace leafmill::bilingual
