/*
 * Turns draft characters and dispositions into an immutable roster and checks a roster against its
 * source. build_roster answers draft errors with a coded RosterError, then passes the finished
 * roster to validate_roster, which derives ids and name ownership afresh and records a verdict
 * when all holds. Both keep one rule: a name has a single owner, and a candidate's label key is
 * owned by a character exactly when the candidate is resolved to that character. merge_suggestions
 * stands outside this path and only proposes where an annotated label might belong.
 */
#include "app/leafmill/v11/roster.h"

#include "app/leafmill/text.h"
#include "app/leafmill/v11/labels.h"
#include "app/leafmill/v11/unicode.h"
#include "app/leafmill/v11/verification.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

namespace leafmill::v11 {

namespace {

// Raises a plain std::invalid_argument with no code or path, unlike the RosterError that
// build_roster uses for faults in a draft.
[[noreturn]] void refuse(const char* message) { throw std::invalid_argument(message); }

Json utf8_all(const std::vector<std::u32string>& texts) {
    Json out = Json::array();
    for (const auto& t : texts) out.push_back(text::to_utf8(t));
    return out;
}

}  // namespace

Json Character::to_dict() const {
    Json out = Json::object();
    out["id"] = id;
    out["displayName"] = text::to_utf8(display_name);
    out["aliases"] = utf8_all(aliases);
    Json from = Json::object();
    // The presence of candidate_id alone decides the kind, so a sequence is written only for
    // manual characters.
    if (candidate_id) {
        from["kind"] = "candidate";
        from["candidateId"] = *candidate_id;
    } else {
        from["kind"] = "manual";
        from["sequence"] = manual_sequence ? Json(*manual_sequence) : Json(nullptr);
    }
    out["createdFrom"] = std::move(from);
    return out;
}

Json Resolution::to_dict() const {
    Json out = Json::object();
    out["kind"] = kind;
    // characterId appears only for the kind "character"; other kinds omit the field instead of
    // writing null.
    if (kind == "character") out["characterId"] = character_id ? Json(*character_id) : Json(nullptr);
    return out;
}

Json Roster::to_dict() const {
    std::unordered_map<std::string, const Resolution*> index;
    for (const auto& r : resolutions) index[r.candidate_id] = &r;
    Json out = Json::object();
    out["version"] = "3";
    Json people = Json::array();
    for (const auto& c : characters) people.push_back(c.to_dict());
    out["characters"] = std::move(people);
    Json labels = Json::array();
    // Labels follow the candidate set's order, not that of the resolutions. A candidate without a
    // resolution throws, so no partial roster is written.
    for (const auto& candidate : candidates->candidates) {
        auto found = index.find(candidate.id);
        if (found == index.end()) throw KeyError(candidate.id);
        Json form = candidate.to_dict();
        form["resolution"] = found->second->to_dict();
        labels.push_back(std::move(form));
    }
    out["observedLabels"] = std::move(labels);
    return out;
}

bool operator==(const Roster& a, const Roster& b) {
    // Equal pointers settle the matter quickly and also cover two nulls; a null on one side only
    // makes the rosters unequal.
    bool same_set = a.candidates == b.candidates || (a.candidates && b.candidates && *a.candidates == *b.candidates);
    return same_set && a.characters == b.characters && a.resolutions == b.resolutions &&
           a.next_manual_sequence == b.next_manual_sequence;
}

// Manual ids share the rchar3: prefix, so the first token is what keeps the two kinds of input
// apart. validate_roster recomputes the id, so a change here invalidates rosters built before.
std::string candidate_character_id(const std::string& candidate_id) {
    return identity("rchar3:", {"roster-character-candidate-v3", candidate_id});
}

// The tokens of the candidate set's context go in along with the number, so sequence 1 under two
// different contexts is built from different tokens.
std::string manual_character_id(const CandidateSet& candidates, std::optional<std::int64_t> sequence) {
    if (!sequence || *sequence <= 0) refuse("manual sequence must be a positive integer");
    std::vector<std::string> tokens{"roster-character-manual-v3"};
    for (auto& t : candidates.context.tokens()) tokens.push_back(std::move(t));
    tokens.push_back(std::to_string(*sequence));
    return identity("rchar3:", tokens);
}

// Each stage leans on the one before: dispositions are complete before characters look up their
// origin, and all names are owned before label keys are matched. manual_sequence is the first free
// number for manual characters.
std::shared_ptr<const Roster> build_roster(const std::shared_ptr<const PreparedSource>& source,
                                           const std::shared_ptr<const CandidateSet>& candidates,
                                           const std::vector<DraftCharacter>& characters,
                                           const std::vector<DraftDisposition>& dispositions,
                                           std::int64_t manual_sequence) {
    validate_candidates(candidates, source, source->context);
    std::unordered_map<std::string, const Candidate*> by_id;
    for (const auto& c : candidates->candidates) by_id.emplace(c.id, &c);

    std::unordered_map<std::string, const DraftDisposition*> decisions;
    for (std::size_t i = 0; i < dispositions.size(); ++i) {
        const auto& d = dispositions[i];
        std::string at = "/dispositions/" + std::to_string(i);
        if (!by_id.count(d.candidate_id)) throw RosterError("UNKNOWN_CANDIDATE_ID", at + "/candidateId");
        if (decisions.count(d.candidate_id)) throw RosterError("DUPLICATE_DISPOSITION", at);
        decisions.emplace(d.candidate_id, &d);
    }
    // Every decision names a known candidate and none repeats, so equal sizes prove that no
    // candidate was left out.
    if (decisions.size() != by_id.size()) throw RosterError("INCOMPLETE_DISPOSITIONS", "/dispositions");

    std::map<std::string, const DraftCharacter*> by_key;  // ascending key order for step 7
    for (std::size_t i = 0; i < characters.size(); ++i) {
        if (by_key.count(characters[i].key))
            throw RosterError("DUPLICATE_CHARACTER_KEY", "/characters/" + std::to_string(i) + "/key");
        by_key.emplace(characters[i].key, &characters[i]);
    }
    for (std::size_t i = 0; i < dispositions.size(); ++i) {
        const auto& d = dispositions[i];
        // A disposition of kind "character" with no key at all is refused the same way as one with
        // an unknown key.
        if (d.kind == "character" && !(d.character_key && by_key.count(*d.character_key)))
            throw RosterError("UNKNOWN_CHARACTER_KEY", "/dispositions/" + std::to_string(i) + "/characterKey");
    }

    std::set<std::string> origins;
    std::unordered_map<std::u32string, std::string> names;
    std::unordered_map<std::string, std::string> canonical_ids;
    std::vector<Character> built;
    for (const auto& [key, draft] : by_key) {
        // The same naming fault gets a different code depending on whether the draft starts from a
        // candidate or is manual.
        const char* malformed = draft->candidate_id ? "INVALID_CHARACTER" : "MALFORMED_MANUAL_CHARACTER";
        auto display = roster_name(draft->display_name);
        if (!display) throw RosterError(malformed, "/characters");
        std::set<std::u32string> alias_set;
        for (const auto& alias : draft->aliases) {
            auto name = roster_name(alias);
            if (!name) throw RosterError(malformed, "/characters");
            // Aliases are compared after roster_name, so two spellings that it maps to the same
            // text collapse into one.
            alias_set.insert(*name);
        }
        // std::set<std::u32string> orders by code point.
        std::vector<std::u32string> aliases(alias_set.begin(), alias_set.end());

        std::string id;
        std::optional<std::int64_t> sequence;
        if (draft->candidate_id) {
            if (!by_id.count(*draft->candidate_id)) throw RosterError("UNKNOWN_CANDIDATE_ID", "/characters");
            // at() cannot throw here: the id was just found in by_id, and every candidate there
            // has a decision.
            const DraftDisposition& origin = *decisions.at(*draft->candidate_id);
            // A candidate may be the origin of one character only, and its own disposition must
            // point to that character's key. Otherwise the character would carry an id derived
            // from a label that was assigned elsewhere.
            if (origins.count(*draft->candidate_id) || origin.kind != "character" || origin.character_key != key)
                throw RosterError("ILLEGAL_MERGE", "/characters");
            origins.insert(*draft->candidate_id);
            id = candidate_character_id(*draft->candidate_id);
        } else {
            id = manual_character_id(*candidates, manual_sequence);
            // Numbers are given out in by_key order, not request order. With manual_sequence 5,
            // manual keys b and a sent in that order get 6 and 5, and 7 is stored as the roster's
            // next number.
            sequence = manual_sequence++;
        }
        std::vector<const std::u32string*> owned{&*display};
        for (const auto& a : aliases) owned.push_back(&a);
        for (const auto* name : owned) {
            // emplace leaves an existing owner in place. A character may hold a name twice, for
            // example as display name and alias, so only a different id is a conflict.
            auto [it, fresh] = names.emplace(*name, id);
            if (!fresh && it->second != id) throw RosterError("ALIAS_OWNERSHIP_CONFLICT", "/characters");
        }
        canonical_ids[key] = id;
        built.push_back(Character{id, *display, std::move(aliases), draft->candidate_id, sequence});
    }

    std::vector<Resolution> resolutions;
    for (const auto& candidate : candidates->candidates) {
        const DraftDisposition& d = *decisions.at(candidate.id);
        // Looks for the label key among all names and aliases. A key BOB assigned to a character
        // displayed as ROBERT is accepted only if BOB is among that character's aliases.
        auto owner = names.find(candidate.label_key);
        if (d.kind == "character") {
            const std::string& id = canonical_ids.at(*d.character_key);
            if (owner == names.end() || owner->second != id)
                throw RosterError("MISSING_RECOGNITION_LABEL", "/dispositions");
            resolutions.push_back(Resolution{candidate.id, d.kind, id});
        } else {
            // The reverse of the case above: a key that was excluded or left unresolved must not
            // turn up as any character's name.
            if (owner != names.end())
                throw RosterError(d.kind == "excluded" ? "EXCLUDED_CHARACTER_CONFLICT" : "UNRESOLVED_CHARACTER_CONFLICT",
                                  "/dispositions");
            resolutions.push_back(Resolution{candidate.id, d.kind});
        }
    }
    // The characters were built in key order, but validate_roster demands ascending ids, and those
    // are known only now.
    std::sort(built.begin(), built.end(), [](const Character& a, const Character& b) { return a.id < b.id; });
    auto roster = std::make_shared<const Roster>(Roster{candidates, std::move(built), std::move(resolutions),
                                                        manual_sequence});
    // Checks the result independently of the steps above, and its recorded verdict can spare later
    // calls the full pass.
    validate_roster(roster, source);
    return roster;
}

void validate_roster(const std::shared_ptr<const Roster>& roster, const std::shared_ptr<const PreparedSource>& source) {
    // The verdict is tied to this source and its context as well as to the roster, since the
    // checks below depend on all three.
    std::vector<ObjectRef> partners{source, source->context};
    // The roster and its records are const values; the source decides.
    if (roster_verdicts().holds(roster, [&] { return immutable_source(source); }, partners)) return;
    validate_candidates(roster->candidates, source, source->context);

    std::unordered_map<std::string, const Character*> characters;
    for (const auto& c : roster->characters) characters.emplace(c.id, &c);
    // The map drops repeated ids, so a smaller size reveals a duplicate. The sort test alone would
    // not, as it accepts equal neighbours.
    if (characters.size() < roster->characters.size() ||
        !std::is_sorted(roster->characters.begin(), roster->characters.end(),
                        [](const Character& a, const Character& b) { return a.id < b.id; }))
        refuse("roster character identity/order mismatch");

    std::unordered_map<std::string, const Resolution*> decisions;
    for (const auto& r : roster->resolutions) decisions.emplace(r.candidate_id, &r);
    std::set<std::string> current;
    for (const auto& c : roster->candidates->candidates) current.insert(c.id);
    // No resolution repeats, the sizes agree, and each current candidate is found; together these
    // prove that both sides hold the same ids.
    bool exhaustive = decisions.size() == roster->resolutions.size() && decisions.size() == current.size() &&
                      std::all_of(current.begin(), current.end(), [&](const std::string& id) { return decisions.count(id); });
    if (!exhaustive) refuse("roster does not exhaust current candidates");

    std::unordered_map<std::u32string, std::string> owners;
    std::set<std::int64_t> sequences;
    for (const auto& c : roster->characters) {
        // A name is canonical when roster_name returns it unchanged. A rejected name gives an
        // empty optional, which compares unequal and fails too.
        bool canonical = roster_name(c.display_name) == c.display_name;
        // Strictly ascending order rules out duplicate aliases as well as disorder.
        for (std::size_t i = 1; canonical && i < c.aliases.size(); ++i) canonical = c.aliases[i - 1] < c.aliases[i];
        for (const auto& a : c.aliases) canonical = canonical && roster_name(a) == a;
        if (!canonical) refuse("roster names are outside the canonical name domain");

        if (c.candidate_id) {
            auto found = decisions.find(*c.candidate_id);
            // The id must follow from the candidate, the candidate must be resolved to this
            // character, and no manual number may be present. The end() test has to come before
            // found is dereferenced.
            if (c.id != candidate_character_id(*c.candidate_id) || found == decisions.end() ||
                found->second->character_id != c.id || c.manual_sequence)
                refuse("candidate origin/ownership mismatch");
        } else {
            // Presence is tested first because the set lookup dereferences the number.
            // manual_character_id itself refuses zero and negative values.
            if (!c.manual_sequence || sequences.count(*c.manual_sequence) ||
                c.id != manual_character_id(*roster->candidates, c.manual_sequence))
                refuse("manual origin/identity mismatch");
            sequences.insert(*c.manual_sequence);
        }

        std::vector<const std::u32string*> names{&c.display_name};
        for (const auto& a : c.aliases) names.push_back(&a);
        for (const auto* name : names) {
            auto [it, fresh] = owners.emplace(*name, c.id);
            if (!fresh && it->second != c.id) refuse("roster name has multiple owners");
        }
    }

    for (const auto& candidate : roster->candidates->candidates) {
        const Resolution& r = *decisions.at(candidate.id);
        auto owner = owners.find(candidate.label_key);
        if (r.kind == "character") {
            // Both the optional and the owner iterator are tested before the final comparison
            // reads them.
            if (!r.character_id || !characters.count(*r.character_id) || owner == owners.end() ||
                owner->second != *r.character_id)
                refuse("candidate key has no explicit canonical owner");
        } else if (r.character_id || owner != owners.end()) {
            refuse("excluded/unresolved key has a character owner");
        }
    }
    // Reached only when every check has passed; a refusal leaves no verdict, so the next call
    // checks again.
    roster_verdicts().record(roster, std::move(partners));
}

Json MergeSuggestion::to_dict() const {
    Json out = Json::object();
    // "into" names an existing candidate to join, while "group" carries only a shared base key
    // because no such candidate exists.
    if (candidate_id) {
        out["kind"] = "into";
        out["candidateId"] = *candidate_id;
    } else {
        out["kind"] = "group";
        out["baseKey"] = base_key ? Json(text::to_utf8(*base_key)) : Json(nullptr);
    }
    return out;
}

std::vector<std::pair<std::string, std::optional<MergeSuggestion>>> merge_suggestions(
    const CandidateSet& candidates, const std::set<std::string>& excluded) {
    std::vector<std::pair<std::string, std::optional<MergeSuggestion>>> out;
    // Yields one entry per candidate in set order; labels that are not annotated get an empty
    // suggestion.
    for (const auto& c : candidates.candidates) {
        if (!label_facts(c.label_key).annotated) {
            out.emplace_back(c.id, std::nullopt);
            continue;
        }
        std::u32string folded = guidance_key(c.base_key);
        const Candidate* first = nullptr;
        const Candidate* exact = nullptr;
        // The scan does not stop at the first folded match, because a later label equal to the
        // base key itself takes precedence. If guidance_key folds BOB and Bob alike, base key Bob
        // picks the candidate Bob even when BOB is listed earlier.
        for (const auto& option : candidates.candidates) {
            if (guidance_key(option.label_key) != folded) continue;
            if (!first) first = &option;
            if (!exact && option.label_key == c.base_key) exact = &option;
        }
        const Candidate* target = exact ? exact : first;
        // With no target, labels that share a folded base key receive the same group key. An
        // excluded target yields no suggestion at all; the search does not fall back to another
        // match.
        if (!target) out.emplace_back(c.id, MergeSuggestion{std::nullopt, folded});
        else if (excluded.count(target->id)) out.emplace_back(c.id, std::nullopt);
        else out.emplace_back(c.id, MergeSuggestion{target->id});
    }
    return out;
}

}  // namespace leafmill::v11
