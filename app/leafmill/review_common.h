#pragma once
// What the Word, PDF and bilingual review sessions share in their answers:
// the review context and the reason codes of a candidate's flags.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace leafmill {

struct ReviewContext {
    std::string import_session_id;
    std::int64_t candidate_revision;
    std::int64_t review_revision;
    nlohmann::ordered_json to_dict() const;
    friend bool operator==(const ReviewContext&, const ReviewContext&) = default;
};

extern const std::map<std::string, std::string> FLAG_TO_REASON;

// Distinct codes of the flags, ascending; SINGLETON makes LOW_FREQUENCY
// redundant. KeyError for an unknown flag.
std::vector<std::string> reason_codes(const std::vector<std::string>& flags);

std::size_t hash_value(const ReviewContext&);

// The key under which a session caches the preview of a canonical profile
// mapping: one line with the keys of every object sorted, non-ASCII text
// as it is, ", " and ": " between items, so equal profiles share one key.
std::string profile_cache_key(const nlohmann::ordered_json& profile);

}  // namespace leafmill

template <>
struct std::hash<leafmill::ReviewContext> {
    std::size_t operator()(const leafmill::ReviewContext& v) const { return leafmill::hash_value(v); }
};
