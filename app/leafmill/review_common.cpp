/*
 * Turns review data into stable forms: a context into JSON or a hash, a candidate's flags into
 * sorted reason codes, and a profile into a cache key that ignores key order. The functions share
 * nothing but the constant flag table, so they can be called in any order.
 */
#include "app/leafmill/review_common.h"

#include "app/leafmill/errors.h"
#include "app/leafmill/hash.h"

#include <set>

namespace leafmill {

nlohmann::ordered_json ReviewContext::to_dict() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["importSessionId"] = import_session_id;
    out["candidateRevision"] = candidate_revision;
    out["reviewRevision"] = review_revision;
    return out;
}

const std::map<std::string, std::string> FLAG_TO_REASON = {
    {"singleton", "SINGLETON"},
    {"low_frequency", "LOW_FREQUENCY"},
    {"localized", "LOCALIZED"},
    {"highly_bursty", "LOCALIZED"},
    {"length_outlier", "LENGTH_OUTLIER"},
    {"punctuation_heavy", "PUNCTUATION_HEAVY"},
    {"terminal_punctuation", "TERMINAL_PUNCTUATION"},
    {"unusual_script_mix", "UNUSUAL_SCRIPT_MIX"},
    {"unusual_capitalization", "UNUSUAL_CAPITALIZATION"},
    {"high_token_count", "MANY_WORDS"},
    {"digit_heavy", "DIGIT_HEAVY"},
    {"unusual_whitespace", "UNUSUAL_WHITESPACE"},
    {"long_han_label", "LENGTH_OUTLIER"},
    {"han_sentence_punctuation", "PUNCTUATION_HEAVY"},
};

std::vector<std::string> reason_codes(const std::vector<std::string>& flags) {
    std::set<std::string> codes;
    for (const auto& flag : flags) {
        const auto it = FLAG_TO_REASON.find(flag);
        if (it == FLAG_TO_REASON.end()) throw KeyError(flag);
        // Several flags may map to one code, and the set keeps it once: localized and
        // highly_bursty together give a single LOCALIZED.
        codes.insert(it->second);
    }
    // Done after the loop so that the order of the flags does not matter.
    if (codes.count("SINGLETON")) codes.erase("LOW_FREQUENCY");
    return {codes.begin(), codes.end()};
}

std::size_t hash_value(const ReviewContext& v) {
    return hash_fields(0x53113, v.import_session_id, v.candidate_revision, v.review_revision);
}

namespace {

void canonical(const nlohmann::json& v, std::string& out) {
    if (v.is_object()) {
        out += "{";
        bool first = true;
        for (const auto& [k, item] : v.items()) {  // nlohmann::json keeps keys sorted
            if (!first) out += ", ";
            first = false;
            out += nlohmann::json(k).dump();
            out += ": ";
            canonical(item, out);
        }
        out += "}";
    } else if (v.is_array()) {
        out += "[";
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ", ";
            canonical(v[i], out);
        }
        out += "]";
    } else {
        out += v.dump();
    }
}

}  // namespace

std::string profile_cache_key(const nlohmann::ordered_json& profile) {
    std::string out;
    // Parsing into the plain json type sorts the object keys, which ordered_json keeps in
    // insertion order. Both {"b":1,"a":2} and {"a":2,"b":1} become {"a": 2, "b": 1}, while arrays
    // keep their order.
    canonical(nlohmann::json::parse(profile.dump()), out);
    return out;
}

}  // namespace leafmill
