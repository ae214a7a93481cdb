// Roster confirmation: the three-stage check of the user's decisions and the
// hand-over to the roster builder.
#include "app/leafmill/v11/review.h"

#include "app/leafmill/v11/unicode.h"

#include <algorithm>
#include <map>
#include <set>

namespace leafmill::v11 {

namespace {

// The member brings its own leading slash: at("/dispositions", 2, "/candidateId") gives
// "/dispositions/2/candidateId", and without a member the pointer stops at the element.
std::string at(const char* array, std::size_t i, const char* member = "") {
    return std::string(array) + "/" + std::to_string(i) + member;
}

}  // namespace

// Each stage gathers its errors and ends in _first, which throws if there are any. Later stages
// lean on this: their at() lookups and dereferences are only valid because an earlier stage has
// already refused unknown, missing and repeated references. Keep the order of the stages when
// adding a check.
std::vector<DraftCharacter> _canonical_decisions(const CandidateSet& candidates,
                                                 const std::vector<DraftCharacter>& characters,
                                                 const std::vector<DraftDisposition>& dispositions) {
    std::vector<ErrorPair> errors;

    // Stage 1: references.
    std::map<std::string, const Candidate*> by_id;
    for (const auto& c : candidates.candidates) by_id.emplace(c.id, &c);
    std::set<std::string> seen;
    for (std::size_t i = 0; i < dispositions.size(); ++i) {
        const auto& id = dispositions[i].candidate_id;
        if (!by_id.count(id)) errors.emplace_back("UNKNOWN_CANDIDATE_ID", at("/dispositions", i, "/candidateId"));
        // The second and later uses of an id are the ones reported. An unknown id used twice
        // yields both codes at the same path, and _first picks by precedence.
        if (seen.count(id)) errors.emplace_back("DUPLICATE_DISPOSITION", at("/dispositions", i, "/candidateId"));
        seen.insert(id);
    }
    for (const auto& [id, _] : by_id)
        if (!seen.count(id)) {
            // One error is enough however many candidates lack a disposition, because the path
            // names the whole array.
            errors.emplace_back("INCOMPLETE_DISPOSITIONS", "/dispositions");
            break;
        }
    std::set<std::string> keys;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const auto& c = characters[i];
        if (c.candidate_id && !by_id.count(*c.candidate_id))
            errors.emplace_back("UNKNOWN_CANDIDATE_ID", at("/characters", i, "/origin/candidateId"));
        if (keys.count(c.key)) errors.emplace_back("DUPLICATE_CHARACTER_KEY", at("/characters", i, "/key"));
        keys.insert(c.key);
    }
    for (std::size_t i = 0; i < dispositions.size(); ++i) {
        const auto& d = dispositions[i];
        // A "character" disposition with no key at all is treated like one naming a key that no
        // character has.
        if (d.kind == "character" && (!d.character_key || !keys.count(*d.character_key)))
            errors.emplace_back("UNKNOWN_CHARACTER_KEY", at("/dispositions", i, "/characterKey"));
    }
    _first(errors);

    // Stage 2: origins and names.
    std::map<std::string, const DraftDisposition*> disposition_of;
    // Stage 1 left exactly one disposition per candidate, so emplace drops nothing and the at()
    // below finds its entry.
    for (const auto& d : dispositions) disposition_of.emplace(d.candidate_id, &d);
    for (const auto& c : characters) {
        if (!c.candidate_id) continue;
        const auto* d = disposition_of.at(*c.candidate_id);
        // A character that starts from a candidate must be the one this candidate's disposition
        // names. If character "a" has candidate X as origin but X is assigned to "b", the roster
        // is refused. Other candidates may still be assigned to "a".
        if (d->kind != "character" || d->character_key != c.key) errors.emplace_back("ILLEGAL_MERGE", "/characters");
    }
    std::vector<DraftCharacter> canonical;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const auto& c = characters[i];
        auto display = roster_name(c.display_name);
        std::vector<std::optional<std::u32string>> aliases;
        bool usable = display.has_value();
        for (const auto& alias : c.aliases) {
            aliases.push_back(roster_name(alias));
            usable = usable && aliases.back().has_value();
        }
        if (!usable) {
            errors.emplace_back(c.candidate_id ? "INVALID_CHARACTER" : "MALFORMED_MANUAL_CHARACTER",
                                at("/characters", i));
            // Skipping makes canonical shorter than characters, but the _first after the loop then
            // throws. Past it both have equal length and order, so stage 3 can use canonical
            // indices in request pointers.
            continue;
        }
        // The set removes repeated aliases and sorts them, and the display name is left out. Stage
        // 3 needs this, or a character repeating its own name would conflict with itself.
        std::set<std::u32string> distinct;
        for (const auto& a : aliases)
            if (*a != *display) distinct.insert(*a);
        canonical.push_back(DraftCharacter{c.key, *display, {distinct.begin(), distinct.end()}, c.candidate_id});
    }
    _first(errors);

    // Stage 3: name ownership and recognition labels.
    std::map<std::string, const DraftCharacter*> by_key;
    for (const auto& c : canonical) by_key.emplace(c.key, &c);
    std::set<std::u32string> claimed;
    for (std::size_t i = 0; i < canonical.size(); ++i) {
        std::vector<std::u32string> names{canonical[i].display_name};
        names.insert(names.end(), canonical[i].aliases.begin(), canonical[i].aliases.end());
        // Names within one character are distinct by now, so a failed insert means an earlier
        // character holds the name. The later character gets the error.
        for (const auto& name : names)
            if (!claimed.insert(name).second) errors.emplace_back("ALIAS_OWNERSHIP_CONFLICT", at("/characters", i));
    }
    for (std::size_t i = 0; i < dispositions.size(); ++i) {
        const auto& d = dispositions[i];
        const auto& label = by_id.at(d.candidate_id)->label_key;
        if (d.kind == "character") {
            const auto* c = by_key.at(*d.character_key);
            bool named = c->display_name == label ||
                         std::find(c->aliases.begin(), c->aliases.end(), label) != c->aliases.end();
            if (!named) errors.emplace_back("MISSING_RECOGNITION_LABEL", at("/dispositions", i));
        } else if (claimed.count(label)) {
            errors.emplace_back(d.kind == "excluded" ? "EXCLUDED_CHARACTER_CONFLICT" : "UNRESOLVED_CHARACTER_CONFLICT",
                                at("/dispositions", i));
        }
    }
    _first(errors);
    return canonical;
}

Json RosterReviewSessionV3::confirm(const ReviewContext& context, const std::vector<DraftCharacter>& characters,
                                    const std::vector<DraftDisposition>& dispositions) {
    std::lock_guard lock(_lock);
    _check(context);
    auto canonical = _canonical_decisions(*_candidates, characters, dispositions);
    std::shared_ptr<const Roster> roster;
    try {
        // Everything that can refuse the roster runs before the session's fields are assigned.
        // RosterError keeps its own code and path, while other failures get a fixed code with the
        // original exception as cause.
        roster = build_roster(_source, _candidates, canonical, dispositions, _next_manual_sequence);
    } catch (const RosterError& e) {
        throw ReviewError(e.code, e.path, std::current_exception());
    } catch (const std::invalid_argument&) {
        throw ReviewError("PROVENANCE_INTEGRITY_FAILED", std::nullopt, std::current_exception());
    } catch (...) {
        throw ReviewError("INTERNAL_REVIEW_ERROR", std::nullopt, std::current_exception());
    }
    // The lock keeps other threads out but is re-entrant, so the context is checked again before
    // the result is stored.
    _check(context);
    _advance(false);
    _confirmed_roster = roster;
    // Stored only after success, so a refused confirmation uses up no manual sequence numbers.
    _next_manual_sequence = roster->next_manual_sequence;
    Json out = Json::object();
    out["schemaVersion"] = "3";
    // Echoes the context the request was made with, not one read from the session after _advance.
    out["acceptedContext"] = context.to_dict();
    out["status"] = "confirmed";
    return out;
}

}  // namespace leafmill::v11
