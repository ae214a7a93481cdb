#pragma once
// Role matching: pairs the speaker roles of the source-language side of a
// script with those of its translation, across two role sequences or within
// one file that interleaves both languages, and suggests aliases among the
// labels of one induction. Pure functions over immutable values; labels are
// compared as exact strings and ordered by code point.
#include "app/leafmill/docx/role_induction.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace leafmill::docx::role_matching {

using Label = std::u32string;
using Side = std::string;         // "source", "target"
using AliasReason = std::string;  // "case", "spelling", "shortened"

inline constexpr std::string_view MATCHING_REVISION = "docx-role-matching-1";

struct MatchingPolicy {
    std::string revision = std::string(MATCHING_REVISION);
    std::int64_t spelling_max_edits = 2;
    double spelling_ratio = 0.15;
    std::int64_t cjk_spelling_min_length = 4;
    std::int64_t profile_quantiles = 20;
    double profile_scale = 0.15;
    double count_weight = 0.5;
    double name_weight = 0.15;
    double gap = -0.2;
    double accept = 0.3;
    std::int64_t iterations = 2;
    friend bool operator==(const MatchingPolicy&, const MatchingPolicy&) = default;
};

struct InterleavedPolicy {
    std::string revision = "docx-role-matching-2";
    double interleaved = 0.5;
    std::int64_t length_pairs = 3;
    double length_r = 0.5;
    double length_gap = 0.25;
    double order_factor = 1.5;
    std::int64_t order_slack = 2;
    double share = 0.5;
    friend bool operator==(const InterleavedPolicy&, const InterleavedPolicy&) = default;
};

extern const MatchingPolicy POLICY;
extern const InterleavedPolicy INTERLEAVED;

struct AliasSuggestion {
    Label label;
    Label canonical;
    AliasReason reason;
    friend bool operator==(const AliasSuggestion&, const AliasSuggestion&) = default;
};

struct RolePair {
    Label source;
    Label target;
    std::int64_t aligned;
    double score;
    friend bool operator==(const RolePair&, const RolePair&) = default;
};

struct RoleMatching {
    std::vector<AliasSuggestion> aliases;
    std::vector<RolePair> pairs;
    std::vector<Label> explicit_;
    std::vector<Label> unmatched;
    std::vector<Label> review;
    std::string policy = std::string(MATCHING_REVISION);
    friend bool operator==(const RoleMatching&, const RoleMatching&) = default;
};

struct _Turn {
    Side side;
    Label role;
    std::int64_t mass;
    friend bool operator==(const _Turn&, const _Turn&) = default;
};

// (side, label, speech mass), in document order.
using Unit = std::tuple<Side, Label, std::int64_t>;

std::size_t hash_value(const AliasSuggestion&);
std::size_t hash_value(const RolePair&);
std::size_t hash_value(const _Turn&);

// ---- turns of an interleaved file ------------------------------------------------------------
std::vector<_Turn> _turns(const std::vector<Unit>& units);
std::vector<bool> _alone(const std::vector<_Turn>& turns);
// Pearson correlation of the logarithms of the paired masses; none with
// fewer than `minimum` pairs or when either side's masses are all equal.
std::optional<double> _length_agreement(const std::vector<std::pair<std::int64_t, std::int64_t>>& pairs,
                                        std::int64_t minimum);
using Cells = std::vector<std::pair<std::pair<Label, Label>, std::int64_t>>;
// (row label -> column label for every assigned cell above 0, total count of
// the assigned cells), through the host's linear-sum assignment.
std::pair<std::map<Label, Label>, std::int64_t> _assignment(const Cells& counts, const std::vector<Label>& rows,
                                                           const std::vector<Label>& cols);

// ---- settled pairs and the single-file matching ------------------------------------------------
// (identity and accepted explicit pairs, blocked labels).
std::pair<std::vector<RolePair>, std::set<Label>> identity_pairs(const std::set<Label>& source_roles,
                                                                  const std::set<Label>& target_roles,
                                                                  const std::set<std::pair<Label, Label>>& explicit_);

using AlignedPairs = std::function<std::vector<RolePair>()>;

// Pairs ordered by source, then target. `aligned` runs at most once, only
// when the file is not interleaved enough to be read turn by turn.
std::vector<RolePair> match_single_file(const std::set<Label>& source_roles, const std::set<Label>& target_roles,
                                        const std::set<std::pair<Label, Label>>& explicit_,
                                        const std::optional<std::vector<Unit>>& units, const AlignedPairs& aligned,
                                        const InterleavedPolicy& policy = INTERLEAVED);

}  // namespace leafmill::docx::role_matching

LEAFMILL_STD_HASH(leafmill::docx::role_matching::AliasSuggestion)
LEAFMILL_STD_HASH(leafmill::docx::role_matching::RolePair)
LEAFMILL_STD_HASH(leafmill::docx::role_matching::_Turn)
