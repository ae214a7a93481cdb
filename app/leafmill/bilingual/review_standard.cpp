/*
 * Decides which speaker labels deserve a second look and why. side_doubts runs the plausibility
 * analysis on the occurrences belonging to one language side, doubts_of turns each candidate's
 * tier and flags into reason codes, and combine merges such codes into a suggestion made
 * elsewhere. Codes are collected in sets to drop duplicates and then listed in one shared order. A
 * failing analysis costs the doubts, not the caller's result.
 */
#include "app/leafmill/bilingual/review_standard.h"

#include "app/leafmill/language_configuration.h"
#include "app/leafmill/review_common.h"
#include "app/leafmill/text.h"

#include <algorithm>
#include <map>

namespace leafmill::bilingual::review_standard {

// The order here is the output order, and a code missing from this list is silently dropped by
// in_order. A new code must therefore be added here to be seen.
const std::vector<Reason> REASONS = {
    "not_head_like",    "sentence_like",  "no_counterpart",       "other_language",     "singleton",
    "low_frequency",    "localized",      "length_outlier",       "punctuation_heavy",  "terminal_punctuation",
    "unusual_script_mix", "unusual_capitalization", "many_words", "digit_heavy",        "unusual_whitespace",
    "body_text",        "page_furniture",
};
const std::set<Reason> RARITY = {"singleton", "localized", "low_frequency"};

namespace {

std::vector<Reason> in_order(const std::set<Reason>& codes) {
    std::vector<Reason> out;
    for (const auto& code : REASONS)
        if (codes.count(code)) out.push_back(code);
    return out;
}

}  // namespace

// Returns one list per row, in row order, so callers can match them by index. Candidate ids should
// be unique among the rows, since evidence is found again by id.
std::vector<std::vector<Reason>> side_doubts(const v11::PreparedSource& source, const std::vector<SideRow>& rows,
                                             const std::string& language, const Evidence& evidence,
                                             const std::optional<std::string>& other_language) {
    const auto script = language_script_context(language);
    std::optional<ScriptContext> paired;
    if (other_language && !other_language->empty()) paired = language_script_context(*other_language);

    auto side = std::make_shared<v11::CandidateSet>();
    side->context = *source.context;
    for (const auto& [candidate, ids] : rows) {
        // Work is done on a copy, so narrowing the occurrences to this side leaves the caller's
        // candidate as it was.
        v11::Candidate copy = candidate;
        copy.occurrences.clear();
        for (const auto& occurrence : candidate.occurrences)
            if (ids.count(occurrence.id)) copy.occurrences.push_back(occurrence);
        side->candidates.push_back(std::move(copy));
    }
    const std::shared_ptr<const v11::CandidateSet> candidates = side;

    CandidatePlausibilityResult result;
    try {
        CandidatePlausibilityContext context = [&] {
            try {
                return evidence(candidates, script);
            } catch (...) {
                // If the evidence callable throws, the analysis goes on with a minimal context:
                // the number of blocks for a Word document, 0 for other sources.
                std::int64_t blocks = 0;
                if (const auto* word = std::get_if<v11::DocxDocumentPtr>(&source.document))
                    blocks = static_cast<std::int64_t>((*word)->blocks.size());
                return CandidatePlausibilityContext{blocks, script};
            }
        }();
        // Set after either path, so the fallback context knows the paired script as well.
        context.paired_script = paired;
        std::vector<PlausibilityCandidate> facts;
        for (const auto& candidate : candidates->candidates) {
            PlausibilityCandidate fact{candidate.id, text::to_utf8(candidate.label_key), {}};
            for (const auto& occurrence : candidate.occurrences) {
                std::optional<std::int64_t> ordinal;
                // Only Word occurrences carry an ordinal here; for others it stays empty.
                if (const auto* p = std::get_if<v11::DocxProvenance>(&occurrence.provenance)) ordinal = p->ordinal;
                fact.occurrences.push_back({occurrence.id, ordinal});
            }
            facts.push_back(std::move(fact));
        }
        PlausibilityOptions options;
        options.is_pdf = source.context->source_format == SourceFormat::pdf;
        options.source_context = *source.context;
        result = analyze_plausibility_facts(facts, context, options);
    } catch (...) {
        // The list keeps its full length with empty entries, so matching by index still works and
        // no row gains a doubt.
        return std::vector<std::vector<Reason>>(rows.size());
    }

    std::map<std::string, const CandidatePlausibilityEvidence*> indexed;
    // The map points into the result, which must stay alive and unchanged until the loop below is
    // done.
    for (const auto& item : result.evidence) indexed[item.candidate_id] = &item;
    std::vector<std::vector<Reason>> out;
    for (const auto& candidate : candidates->candidates) {
        const auto& item = *indexed.at(candidate.id);
        out.push_back(doubts_of(item.review_tier, item.flags));
    }
    return out;
}

std::vector<Reason> doubts_of(const ReviewTier& tier, const std::vector<CandidateFlag>& flags) {
    if (tier == "PRIMARY") return {};
    std::set<Reason> codes;
    for (const auto& code : reason_codes(flags)) {
        std::string lower = code;
        // Lowers ASCII letters only and does not depend on the locale, so codes match the
        // spellings in REASONS.
        for (auto& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        codes.insert(lower);
    }
    // Rarity alone says the label is rare, not what it is: the tier tells.
    if (std::includes(RARITY.begin(), RARITY.end(), codes.begin(), codes.end()))
        codes.insert(tier == "SUSPICIOUS" ? "body_text" : "page_furniture");
    return in_order(codes);
}

// An exclusion stands whatever the doubts, and without doubts both inputs come back untouched.
// Otherwise the suggestion becomes "review" with the reasons merged: "localized" and a doubt of
// "singleton" give singleton, localized.
std::pair<Suggestion, std::vector<Reason>> combine(const Suggestion& suggestion, const std::vector<Reason>& reasons,
                                                   const std::vector<Reason>& doubts) {
    if (suggestion == "exclude" || doubts.empty()) return {suggestion, reasons};
    std::set<Reason> all(reasons.begin(), reasons.end());
    all.insert(doubts.begin(), doubts.end());
    return {"review", in_order(all)};
}

}  // namespace leafmill::bilingual::review_standard
