/*
 * Turns the roles induced from one document, or from a source and its translation, into a verdict
 * on each candidate speaker label. The two builder functions gather the evidence into a RoleHints
 * record, and its hints method later reads that record for the labels of one side. Where the
 * evidence would leave no label to include, the verdicts fall back to a plain include. In the
 * paired case labels are counted and matched only after their aliases are resolved, so the
 * spellings of one role pool their occurrences.
 */
#include "app/leafmill/docx/role_suggestion.h"

#include "app/leafmill/docx/role_matching.h"
#include "app/leafmill/text.h"

#include <algorithm>
#include <map>

namespace leafmill::docx::role_suggestion {

using role_induction::RoleInduction;

const std::set<std::string> CJK_LANGUAGES = {"zh", "cmn", "yue", "wuu", "lzh", "ja", "ko"};
const RoleHints NEUTRAL_HINTS{};

// Only a hyphen ends the primary subtag: "zh-Hant" gives "zh" and so "cjk", while "en-GB" gives
// "en" and "alpha". Without a hyphen find returns npos and substr keeps the whole tag.
Script language_script(const std::string& language) {
    const std::string lower = text::to_utf8(text::to_lower(text::to_u32(language)));
    const std::string primary = lower.substr(0, lower.find('-'));
    return CJK_LANGUAGES.count(primary) > 0 ? "cjk" : "alpha";
}

namespace {

// The same script rule as role induction's labels.
std::string script_of(const Label& label) { return role_induction::_script(label); }

CandidateHint included(std::optional<Label> alias_of = std::nullopt) { return {"include", {}, std::move(alias_of)}; }

// Replacing in place keeps the keys distinct and the first insertion position, while the last
// canonical label wins, just as in the map filled by pair_role_hints.
void put(std::vector<std::pair<Label, Label>>& aliases, const Label& label, const Label& canonical) {
    for (auto& [l, c] : aliases) {
        if (l == label) {
            c = canonical;
            return;
        }
    }
    aliases.emplace_back(label, canonical);
}

}  // namespace

// The first failing test decides, so each hint carries at most one reason, and a label sent to
// review loses its alias. "mixed" labels pass the script test on either side.
CandidateHint RoleHints::hint(const Label& label, const Script& side_script) const {
    const std::string script = script_of(label);
    if (script != side_script && script != "mixed") return {"exclude", {"other_language"}, std::nullopt};
    if (induced.count(label) == 0) return {"exclude", {"not_head_like"}, std::nullopt};
    if (no_counterpart.count(label) > 0) return {"review", {"no_counterpart"}, std::nullopt};
    for (const auto& [alias, canonical] : aliases) {
        if (alias == label) return included(canonical);
    }
    return included();
}

std::vector<CandidateHint> RoleHints::hints(const std::vector<Label>& labels, const Script& side_script) const {
    const std::vector<CandidateHint> neutral(labels.size(), included());
    if (induced.empty()) return neutral;
    std::vector<CandidateHint> out;
    for (const auto& l : labels) out.push_back(hint(l, side_script));
    // If no label earns "include", the verdicts are dropped as a whole: two labels judged
    // "exclude" and "review" both come back as "include" without reasons.
    if (std::none_of(out.begin(), out.end(), [](const CandidateHint& h) { return h.suggestion == "include"; })) {
        return neutral;
    }
    std::set<Label> allowed;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (out[i].suggestion != "exclude") allowed.insert(labels[i]);
    }
    for (auto& h : out) {
        // An alias may only point to a label in this same list that was not excluded. The label
        // itself stays included as a character of its own.
        if (h.alias_of && allowed.count(*h.alias_of) == 0) h.alias_of.reset();
    }
    return out;
}

RoleHints role_hints(const RoleInduction& induction) {
    const auto aliases = role_matching::suggest_aliases(induction);
    std::vector<Label> review;
    if (!role_matching::review_candidates(induction, aliases).empty()) {
        review = role_matching::match_roles(induction, aliases).review;
    }
    RoleHints out;
    for (const auto& r : induction.roles) out.induced.insert(r.label);
    out.no_counterpart.insert(review.begin(), review.end());
    for (const auto& a : aliases) put(out.aliases, a.label, a.canonical);
    return out;
}

std::pair<RoleHints, RoleHints> pair_role_hints(const RoleInduction& source, const RoleInduction& translation) {
    struct SideData {
        const RoleInduction* induction;
        std::map<Label, Label> canonical;
        std::vector<std::pair<Label, Label>> aliases;
        std::vector<Label> sequence;
        std::map<Label, std::int64_t> counts;
        // Follows one alias step, not a chain. It may return its own argument by reference, so
        // don't pass a temporary whose result is kept.
        const Label& resolve(const Label& l) const {
            const auto it = canonical.find(l);
            return it == canonical.end() ? l : it->second;
        }
        std::int64_t count(const Label& l) const {
            const auto it = counts.find(l);
            return it == counts.end() ? 0 : it->second;
        }
    };
    std::vector<SideData> sides;
    bool reviewable = false;
    for (const RoleInduction* induction : {&source, &translation}) {
        SideData side{induction, {}, {}, {}, {}};
        for (const auto& a : role_matching::suggest_aliases(*induction)) {
            side.canonical[a.label] = a.canonical;
            put(side.aliases, a.label, a.canonical);
        }
        for (const auto& e : induction->events) side.sequence.push_back(side.resolve(e.label));
        for (const auto& l : side.sequence) ++side.counts[l];
        if (!reviewable) {
            for (const auto& r : induction->roles) {
                // Matching is worth running only if some "shape" role occurs at most once after
                // alias resolution, because no other role can be marked below.
                if (r.tier == "shape" && side.count(side.resolve(r.label)) <= 1) reviewable = true;
            }
        }
        sides.push_back(std::move(side));
    }
    std::vector<role_matching::RolePair> pairs;
    if (!sides[0].sequence.empty() && !sides[1].sequence.empty() && reviewable) {
        pairs = role_matching::match_sequences(sides[0].sequence, sides[1].sequence);
    }
    std::set<Label> found[2];
    for (const auto& p : pairs) {
        found[0].insert(p.source);
        found[1].insert(p.target);
    }
    RoleHints out[2];
    for (std::size_t s = 0; s < 2; ++s) {
        const auto& side = sides[s];
        for (const auto& r : side.induction->roles) {
            out[s].induced.insert(r.label);
            // Without any matched pair a missing partner proves nothing, so no label is marked.
            if (pairs.empty() || r.tier != "shape") continue;
            const Label& canonical = side.resolve(r.label);
            // The count is that of the canonical label: an alias seen once whose canonical form is
            // seen twice counts 3 and is not marked.
            if (found[s].count(canonical) == 0 && side.count(canonical) <= 1) out[s].no_counterpart.insert(r.label);
        }
        out[s].aliases = side.aliases;
    }
    return {out[0], out[1]};
}

}  // namespace leafmill::docx::role_suggestion
