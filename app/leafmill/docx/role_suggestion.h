#pragma once
// Role hints for the roster review of bilingual Word imports: for every
// candidate speaker label of one language side, whether to offer it as a
// character ("include"), show it for review or leave it out, why, and which
// label it is an alias of. Pure functions over immutable records.
#include "app/leafmill/docx/role_induction.h"

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace leafmill::docx::role_suggestion {

using Label = std::u32string;
using Script = std::string;               // "alpha", "cjk"
using Reason = std::string;               // "not_head_like", "no_counterpart", "other_language"
using CandidateSuggestion = std::string;  // "include", "review", "exclude"

extern const std::set<std::string> CJK_LANGUAGES;

struct CandidateHint {
    CandidateSuggestion suggestion;
    std::vector<Reason> reasons;
    std::optional<Label> alias_of;
    friend bool operator==(const CandidateHint&, const CandidateHint&) = default;
};

struct RoleHints {
    std::set<Label> induced;
    std::set<Label> no_counterpart;
    std::vector<std::pair<Label, Label>> aliases;  // alias -> canonical, in insertion order, keys distinct

    CandidateHint hint(const Label& label, const Script& side_script) const;
    std::vector<CandidateHint> hints(const std::vector<Label>& labels, const Script& side_script) const;
    friend bool operator==(const RoleHints&, const RoleHints&) = default;
};

extern const RoleHints NEUTRAL_HINTS;

// "cjk" when the primary subtag (before the first "-") of the lower-cased tag is a CJK language.
Script language_script(const std::string& language);

RoleHints role_hints(const role_induction::RoleInduction& induction);
// (source file's hints, translation file's hints).
std::pair<RoleHints, RoleHints> pair_role_hints(const role_induction::RoleInduction& source,
                                                const role_induction::RoleInduction& translation);

}  // namespace leafmill::docx::role_suggestion
