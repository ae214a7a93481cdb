/*
 * Declares what goes into and comes out of one analysis call: candidates, a context and options
 * enter analyze_plausibility_facts, and evidence records stamped with a policy version come back.
 * The types are plain values compared member by member, and the types for inputs, metrics,
 * evidence and results also have hashes. Optional numbers keep "no value" apart from a measured
 * zero. The nested namespace exposes the separate steps, whose small structs carry intermediate
 * figures between them.
 */
#pragma once
// Rates the speaker-label candidates of one import before roster review:
// measures, plausibility flags and a review tier per candidate, sorted for
// review. Pure: no state, any thread.
#include "app/leafmill/candidate_plausibility_policy.h"
#include "app/leafmill/format_evidence.h"
#include "app/leafmill/pdf/review_evidence.h"
#include "app/leafmill/source_provenance.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace leafmill {

using Json = nlohmann::ordered_json;

using ScriptContext = std::string;  // "HAN", "LATIN"
using ReviewTier = std::string;     // "PRIMARY", "REVIEW", "SUSPICIOUS"
using CandidateFlag = std::string;  // one of plausibility::FLAG_ORDER

// Construct it with braces: a plain default-initialised object leaves document_block_count
// indeterminate, since that member has no initialiser.
struct CandidatePlausibilityContext {
    std::int64_t document_block_count;
    std::optional<ScriptContext> script;
    std::vector<CandidateFormatEvidence> format_evidence = {};
    std::optional<pdf::PdfReviewEvidence> pdf_evidence = std::nullopt;
    std::optional<ScriptContext> paired_script = std::nullopt;
    friend bool operator==(const CandidatePlausibilityContext&, const CandidatePlausibilityContext&) = default;
};

struct PlausibilityOccurrence {
    std::string occurrence_id;
    // An absent ordinal differs from ordinal 0, also under the equality below.
    std::optional<std::int64_t> ordinal;
    friend bool operator==(const PlausibilityOccurrence&, const PlausibilityOccurrence&) = default;
};

struct PlausibilityCandidate {
    std::string candidate_id;
    std::string base_label;  // UTF-8
    std::vector<PlausibilityOccurrence> occurrences;
    // Derived from the vector on each call, so it cannot drift from the list; the cast gives the
    // signed type that the metrics use.
    std::int64_t occurrence_count() const { return static_cast<std::int64_t>(occurrences.size()); }
    friend bool operator==(const PlausibilityCandidate&, const PlausibilityCandidate&) = default;
};

// A NaN in a double member would make a record unequal even to itself, because the defaulted
// comparison uses ordinary floating-point equality.
struct CandidatePlausibilityMetrics {
    std::int64_t occurrence_count;
    double relative_frequency;
    std::optional<std::int64_t> occupied_bin_count;
    std::optional<double> normalized_entropy;
    std::optional<double> max_window_ratio;
    std::int64_t code_point_length;
    std::int64_t token_count;
    std::optional<double> length_median;
    std::optional<double> length_mad;
    std::optional<double> length_iqr;
    std::optional<double> length_modified_z;
    double han_ratio;
    double latin_ratio;
    double digit_ratio;
    double whitespace_ratio;
    double punctuation_ratio;
    // This count and the next default to 0, so an aggregate initialiser may stop after
    // punctuation_ratio.
    std::int64_t speaker_context_occurrences = 0;
    std::int64_t body_context_occurrences = 0;
    Json to_dict() const;
    friend bool operator==(const CandidatePlausibilityMetrics&, const CandidatePlausibilityMetrics&) = default;
};

struct CandidatePlausibilityEvidence {
    std::string candidate_id;
    // Order counts here: the same flags in another sequence make two evidence records unequal.
    std::vector<CandidateFlag> flags;
    CandidatePlausibilityMetrics metrics;
    ReviewTier review_tier;
    // Takes part in equality although to_dict leaves it out, so two unequal records can give the
    // same JSON.
    std::optional<pdf::PdfCandidateReviewEvidence> pdf_evidence = std::nullopt;
    Json to_dict() const;  // leaves pdf_evidence out
    friend bool operator==(const CandidatePlausibilityEvidence&, const CandidatePlausibilityEvidence&) = default;
};

struct CandidatePlausibilityResult {
    std::vector<CandidatePlausibilityEvidence> evidence;
    // Copied from POLICY when the result is constructed, so a result made under another policy
    // must overwrite it. POLICY is defined in another source file and holds a std::string; a
    // result built during static initialisation elsewhere may therefore run before POLICY exists.
    std::string policy_version = POLICY.version;
    Json to_dict() const;
    friend bool operator==(const CandidatePlausibilityResult&, const CandidatePlausibilityResult&) = default;
};

// Holds its own copies of both policies, so a caller can change a threshold for one call without
// touching the shared constants.
struct PlausibilityOptions {
    bool is_pdf = false;
    std::optional<SourceContext> source_context = std::nullopt;
    CandidatePlausibilityPolicy policy = POLICY;
    CandidatePlausibilityPolicy pdf_policy = PDF_POLICY;
};

// std::invalid_argument with a fixed message when the inputs do not belong
// together (see the checks in the implementation).
CandidatePlausibilityResult analyze_plausibility_facts(const std::vector<PlausibilityCandidate>& candidates,
                                                       const CandidatePlausibilityContext& context,
                                                       const PlausibilityOptions& options = {});

// Building blocks of the analysis, open for testing only.
namespace plausibility {

// Flags are plain strings, so the compiler does not catch a misspelt one. The vectors keep a
// sequence, while the sets answer membership only.
extern const std::vector<CandidateFlag> FLAG_ORDER;
extern const std::set<CandidateFlag> SHAPE_FLAGS;
extern const std::vector<CandidateFlag> RANK_FLAG_ORDER;
extern const std::set<CandidateFlag> RARE_HAN_FLAGS;
extern const std::set<char32_t> SENTENCE_PUNCTUATION;
// Being a const map, it cannot be read with operator[]; at() throws for an unknown tier and find()
// reports it.
extern const std::map<ReviewTier, int> TIER_ORDER;

double round6(double value);
double ratio(std::int64_t count, std::int64_t total);
double percentile(const std::vector<std::int64_t>& sorted_values, double fraction);

struct LengthPopulation {
    std::optional<double> median;
    std::optional<double> mad;
    std::optional<double> q1;
    std::optional<double> q3;
    // Computed on demand from the quartiles: q1 = 4 and q3 = 7 give 3. If either is missing the
    // result is empty rather than 0, which would read as a population with no spread.
    std::optional<double> iqr() const {
        if (!q1 || !q3) return std::nullopt;
        return *q3 - *q1;
    }
    friend bool operator==(const LengthPopulation&, const LengthPopulation&) = default;
};
LengthPopulation length_population(const std::vector<PlausibilityCandidate>& candidates,
                                   const CandidatePlausibilityPolicy& policy);
// The number is optional independently of the bool, so test it before dereferencing, whatever the
// bool says.
std::pair<bool, std::optional<double>> length_outlier(std::int64_t length, const LengthPopulation& population,
                                                      const CandidatePlausibilityPolicy& policy);

// No member has an initialiser; write Shape{} to start with zero counts and false flags.
struct Shape {
    std::int64_t length;
    std::int64_t token_count;
    std::int64_t han_count;
    std::int64_t latin_count;
    std::int64_t other_letter_count;
    std::int64_t digit_count;
    std::int64_t whitespace_count;
    std::int64_t punctuation_count;
    bool terminal_punctuation;
    bool unusual_whitespace;
    bool unusual_capitalization;
    friend bool operator==(const Shape&, const Shape&) = default;
};
bool is_han(char32_t character);
bool is_latin(char32_t character);
// Takes UTF-32, one element per code point, whereas base_label is UTF-8 and has to be decoded
// first. A Han character of three UTF-8 bytes is a single element here.
Shape shape(const std::u32string& label, const std::optional<ScriptContext>& script);
bool mixed_script(const Shape& shape, const CandidatePlausibilityPolicy& policy);
bool paired_mix(const Shape& shape, const CandidatePlausibilityContext& context);

// Has no way to express "not measured", unlike the optional counterparts in the metrics.
struct Dispersion {
    std::int64_t occupied_bins;
    double entropy;
    double burst_ratio;
    friend bool operator==(const Dispersion&, const Dispersion&) = default;
};
Dispersion dispersion(const PlausibilityCandidate& candidate, std::int64_t document_block_count,
                      const CandidatePlausibilityPolicy& policy);
// Takes the flags as a set, so neither their order nor repeats can influence the tier.
ReviewTier tier(const std::set<CandidateFlag>& flags, const Shape& shape, const CandidatePlausibilityPolicy& policy);

}  // namespace plausibility

// Equal values must hash equally, so these may depend only on what the defaulted comparisons treat
// as different.
std::size_t hash_value(const CandidatePlausibilityContext&);
std::size_t hash_value(const PlausibilityOccurrence&);
std::size_t hash_value(const PlausibilityCandidate&);
std::size_t hash_value(const CandidatePlausibilityMetrics&);
std::size_t hash_value(const CandidatePlausibilityEvidence&);
std::size_t hash_value(const CandidatePlausibilityResult&);

}  // namespace leafmill

// Invoked at global scope with qualified names, because a std::hash specialisation cannot be
// written inside leafmill.
LEAFMILL_STD_HASH(leafmill::CandidatePlausibilityContext)
LEAFMILL_STD_HASH(leafmill::PlausibilityOccurrence)
LEAFMILL_STD_HASH(leafmill::PlausibilityCandidate)
LEAFMILL_STD_HASH(leafmill::CandidatePlausibilityMetrics)
LEAFMILL_STD_HASH(leafmill::CandidatePlausibilityEvidence)
LEAFMILL_STD_HASH(leafmill::CandidatePlausibilityResult)
