#pragma once
// The second opinion of the bilingual role review: each language side's
// candidates scored by the plausibility analysis on that side's occurrences
// only, their tiers and flags turned into doubts, and the doubts merged with
// a role hint's suggestion. Stateless; safe on any thread.
#include "app/leafmill/candidate_plausibility.h"
#include "app/leafmill/v11/candidates.h"
#include "app/leafmill/v11/source.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace leafmill::bilingual::review_standard {

using Suggestion = std::string;  // "include", "review", "exclude"
using Reason = std::string;

// In the order merged reasons are listed.
extern const std::vector<Reason> REASONS;
extern const std::set<Reason> RARITY;

using Evidence = std::function<CandidatePlausibilityContext(const std::shared_ptr<const v11::CandidateSet>&,
                                                            const std::optional<ScriptContext>&)>;
// A candidate of the whole source and the ids of its occurrences on this side.
using SideRow = std::pair<v11::Candidate, std::set<std::string>>;

// One doubt list per row, in row order. A failing evidence call falls back
// to a bare context; a failing analysis gives every row no doubts.
std::vector<std::vector<Reason>> side_doubts(const v11::PreparedSource& source, const std::vector<SideRow>& rows,
                                             const std::string& language, const Evidence& evidence,
                                             const std::optional<std::string>& other_language = std::nullopt);

// The doubts of one analysed candidate: none for "PRIMARY", else its flags'
// codes, with "body_text" ("SUSPICIOUS") or "page_furniture" (any other
// tier) when those are rarity codes only. KeyError for an unknown flag.
std::vector<Reason> doubts_of(const ReviewTier& tier, const std::vector<CandidateFlag>& flags);

std::pair<Suggestion, std::vector<Reason>> combine(const Suggestion& suggestion, const std::vector<Reason>& reasons,
                                                   const std::vector<Reason>& doubts);

}  // namespace leafmill::bilingual::review_standard
