#pragma once
// The roster: who speaks in a source. Characters with display names and
// aliases, each born from one speaker-label candidate or made by hand, and one
// resolution for every candidate of the candidate set.
#include "app/leafmill/v11/candidates.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

namespace leafmill::v11 {

using Json = nlohmann::ordered_json;
using ResolutionKind = std::string;  // "character", "excluded", "unresolved"

struct DraftCharacter {
    std::string key;  // the request's handle for the draft
    std::u32string display_name;
    std::vector<std::u32string> aliases = {};
    std::optional<std::string> candidate_id = std::nullopt;  // absent: made by hand
    friend bool operator==(const DraftCharacter&, const DraftCharacter&) = default;
};

struct DraftDisposition {
    std::string candidate_id;
    ResolutionKind kind;
    std::optional<std::string> character_key = std::nullopt;
    friend bool operator==(const DraftDisposition&, const DraftDisposition&) = default;
};

struct Character {
    std::string id;  // "rchar3:" and 64 hex digits
    std::u32string display_name;
    std::vector<std::u32string> aliases;
    std::optional<std::string> candidate_id = std::nullopt;
    std::optional<std::int64_t> manual_sequence = std::nullopt;
    Json to_dict() const;
    friend bool operator==(const Character&, const Character&) = default;
};

struct Resolution {
    std::string candidate_id;
    ResolutionKind kind;
    std::optional<std::string> character_id = std::nullopt;
    Json to_dict() const;
    friend bool operator==(const Resolution&, const Resolution&) = default;
};

// Held through std::shared_ptr so that the verdict registry can observe it weakly.
struct Roster {
    std::shared_ptr<const CandidateSet> candidates;  // the very set it was built from
    std::vector<Character> characters;               // ascending id
    std::vector<Resolution> resolutions;             // one per candidate, in set order
    std::int64_t next_manual_sequence;
    // KeyError for a candidate without a resolution.
    Json to_dict() const;
    friend bool operator==(const Roster& a, const Roster& b);
};

// A rejected confirmation: a code from the closed list and a JSON pointer
// into the caller's input. The message is the code.
class RosterError : public std::invalid_argument {
public:
    explicit RosterError(std::string code, std::optional<std::string> path = std::nullopt)
        : std::invalid_argument(code), code(std::move(code)), path(std::move(path)) {}
    const std::string code;
    const std::optional<std::string> path;
};

std::string candidate_character_id(const std::string& candidate_id);
// "manual sequence must be a positive integer" unless the sequence is one.
std::string manual_character_id(const CandidateSet& candidates, std::optional<std::int64_t> sequence);

// The user's decisions as a validated roster, or a RosterError.
std::shared_ptr<const Roster> build_roster(const std::shared_ptr<const PreparedSource>& source,
                                           const std::shared_ptr<const CandidateSet>& candidates,
                                           const std::vector<DraftCharacter>& characters,
                                           const std::vector<DraftDisposition>& dispositions,
                                           std::int64_t manual_sequence = 1);

// Proves the roster consistent with the source; a roster once proven with
// these very objects is accepted again at once when they are immutable.
void validate_roster(const std::shared_ptr<const Roster>& roster, const std::shared_ptr<const PreparedSource>& source);

// Where an annotated candidate may belong: into one candidate, or a group
// named by its folded base key. A produced suggestion sets exactly one field.
struct MergeSuggestion {
    std::optional<std::string> candidate_id = std::nullopt;
    std::optional<std::u32string> base_key = std::nullopt;
    Json to_dict() const;
    friend bool operator==(const MergeSuggestion&, const MergeSuggestion&) = default;
};

// One entry per candidate, in set order; none for a candidate without an
// annotation, or whose target is in `excluded`.
std::vector<std::pair<std::string, std::optional<MergeSuggestion>>> merge_suggestions(
    const CandidateSet& candidates, const std::set<std::string>& excluded = {});

}  // namespace leafmill::v11
