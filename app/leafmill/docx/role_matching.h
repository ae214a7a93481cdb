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
#include <stdexcept>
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

struct Turn {
    Side side;
    Label role;
    std::int64_t mass;
    friend bool operator==(const Turn&, const Turn&) = default;
};

// (side, label, speech mass), in document order.
using Unit = std::tuple<Side, Label, std::int64_t>;

std::size_t hash_value(const AliasSuggestion&);
std::size_t hash_value(const RolePair&);
std::size_t hash_value(const Turn&);

// ---- turns of an interleaved file ------------------------------------------------------------
std::vector<Turn> _turns(const std::vector<Unit>& units);
std::vector<bool> _alone(const std::vector<Turn>& turns);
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

// ---- aliases ------------------------------------------------------------------------------
// The comparison key of a label: the same folding as role induction's.
using role_induction::_fold;
// Levenshtein distance over code points.
std::int64_t _edits(std::u32string_view a, std::u32string_view b);
// Ordered by (canonical, label).
std::vector<AliasSuggestion> suggest_aliases(const role_induction::RoleInduction& induction,
                                             const MatchingPolicy& policy = POLICY);

// ---- alignment ----------------------------------------------------------------------------
// The alignment keeps one move per cell for its trace-back; a pair of
// sequences with more cells than this is refused with AlignmentTooLarge
// rather than allocated.
inline constexpr std::uint64_t MAX_ALIGNMENT_CELLS = 64ull * 1024ull * 1024ull;

class AlignmentTooLarge : public std::length_error {
public:
    using std::length_error::length_error;
};

using Matrix = std::vector<std::vector<double>>;
// Global alignment (linear gap, maximising; ties: match, then up, then
// left). The matched (a value, b value) pairs, last pair first.
std::vector<std::pair<std::size_t, std::size_t>> _align(const std::vector<std::size_t>& a,
                                                        const std::vector<std::size_t>& b, const Matrix& score,
                                                        double gap);
// Lower sample quantiles at 0, 1/k, ..., (k-1)/k; `values` not empty.
std::vector<double> _quantiles(std::vector<double> values, std::int64_t k);

// ---- speaking-sequence matching -----------------------------------------------------------------
// The pinyin of a label holding CJK characters (the label itself when no
// converter is available), else the letters of its folded form.
Label _sound(const Label& label);
// Gestalt pattern-matching ratio of two texts.
double _name_ratio(const Label& x, const Label& y);
std::vector<RolePair> match_sequences(const std::vector<Label>& source, const std::vector<Label>& target,
                                      const MatchingPolicy& policy = POLICY);
// Keys "alpha" then "cjk": one canonical label per head event of that script.
std::vector<std::pair<std::string, std::vector<Label>>> _script_sequences(
    const role_induction::RoleInduction& induction, const std::map<Label, Label>& canonical,
    const std::set<Label>& exclude);

// ---- one induction ------------------------------------------------------------------------
RoleMatching match_roles(const role_induction::RoleInduction& induction,
                         const std::vector<AliasSuggestion>& aliases = {}, const std::set<Label>& exclude = {},
                         const MatchingPolicy& policy = POLICY);
std::set<Label> review_candidates(const role_induction::RoleInduction& induction,
                                  const std::vector<AliasSuggestion>& aliases = {},
                                  const std::set<Label>& exclude = {});

}  // namespace leafmill::docx::role_matching

LEAFMILL_STD_HASH(leafmill::docx::role_matching::AliasSuggestion)
LEAFMILL_STD_HASH(leafmill::docx::role_matching::RolePair)
LEAFMILL_STD_HASH(leafmill::docx::role_matching::Turn)
