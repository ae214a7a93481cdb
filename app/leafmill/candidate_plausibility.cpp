/*
 * Scores candidate labels by how often, where and in what form they occur, then sorts them into
 * review tiers. analyze_plausibility_facts first checks that candidates, context and evidence
 * belong together, then derives one length population from all candidates. For each candidate it
 * combines the label's shape, its length against that population and, outside PDF input, its
 * spread over the document into flags, and tier turns those into a tier that format or PDF
 * evidence may still worsen. The evidence is finally ordered by tier, flags and frequency. The
 * helpers keep no state and rely on the checks made at the start.
 */
#include "app/leafmill/candidate_plausibility.h"

#include "app/leafmill/numeric.h"
#include "app/leafmill/pdf/plausibility_policy.h"
#include "app/leafmill/text.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace leafmill {

namespace {
// An absent value becomes an explicit null, so the set of keys stays the same whether or not a
// metric could be computed.
Json optional_json(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }
Json optional_json(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }
}  // namespace

Json CandidatePlausibilityMetrics::to_dict() const {
    Json out = Json::object();
    out["occurrenceCount"] = occurrence_count;
    out["relativeFrequency"] = relative_frequency;
    out["occupiedBinCount"] = optional_json(occupied_bin_count);
    out["normalizedEntropy"] = optional_json(normalized_entropy);
    out["maxWindowRatio"] = optional_json(max_window_ratio);
    out["codePointLength"] = code_point_length;
    out["tokenCount"] = token_count;
    out["lengthMedian"] = optional_json(length_median);
    out["lengthMad"] = optional_json(length_mad);
    out["lengthIqr"] = optional_json(length_iqr);
    out["lengthModifiedZ"] = optional_json(length_modified_z);
    out["hanRatio"] = han_ratio;
    out["latinRatio"] = latin_ratio;
    out["digitRatio"] = digit_ratio;
    out["whitespaceRatio"] = whitespace_ratio;
    out["punctuationRatio"] = punctuation_ratio;
    out["speakerContextOccurrences"] = speaker_context_occurrences;
    out["bodyContextOccurrences"] = body_context_occurrences;
    return out;
}

// The attached pdf_evidence is not written here; a consumer of the JSON sees only its effect on
// flags, counts and tier.
Json CandidatePlausibilityEvidence::to_dict() const {
    Json out = Json::object();
    out["candidateId"] = candidate_id;
    out["flags"] = Json::array();
    for (const auto& f : flags) out["flags"].push_back(f);
    out["metrics"] = metrics.to_dict();
    out["reviewTier"] = review_tier;
    return out;
}

Json CandidatePlausibilityResult::to_dict() const {
    Json out = Json::object();
    out["policyVersion"] = policy_version;
    out["evidence"] = Json::array();
    for (const auto& e : evidence) out["evidence"].push_back(e.to_dict());
    return out;
}

namespace plausibility {

// Output order of the flags. The analysis copies flags by walking this list, so a new flag that is
// not added here would be lost from the evidence, although tier would still have seen it.
const std::vector<CandidateFlag> FLAG_ORDER = {
    "singleton",          "low_frequency",          "localized",        "highly_bursty",
    "length_outlier",     "punctuation_heavy",      "terminal_punctuation", "unusual_script_mix",
    "unusual_capitalization", "high_token_count",   "digit_heavy",      "unusual_whitespace",
    "long_han_label",     "han_sentence_punctuation",
};
// One of these flags is enough to rule out PRIMARY; two of them make a candidate SUSPICIOUS when
// it is also rare or localized.
const std::set<CandidateFlag> SHAPE_FLAGS = {"length_outlier",     "punctuation_heavy", "terminal_punctuation",
                                             "unusual_script_mix", "high_token_count",  "digit_heavy",
                                             "unusual_whitespace"};
// Sorting priority inside a tier, separate from the output order above. An earlier flag outweighs
// all later ones together, because the flags are compared position by position.
const std::vector<CandidateFlag> RANK_FLAG_ORDER = {
    "length_outlier", "punctuation_heavy", "unusual_script_mix", "high_token_count", "digit_heavy",
    "unusual_whitespace", "terminal_punctuation", "long_han_label", "han_sentence_punctuation",
    "highly_bursty", "localized", "low_frequency", "singleton", "unusual_capitalization",
};
// These rule out PRIMARY but are kept out of SHAPE_FLAGS, so they do not count towards the pair
// that makes a candidate SUSPICIOUS.
const std::set<CandidateFlag> RARE_HAN_FLAGS = {"long_han_label", "han_sentence_punctuation"};
const std::set<char32_t> SENTENCE_PUNCTUATION = {U'\u0021', U'\u002C', U'\u002E', U'\u003A', U'\u003B',
                                                 U'\u003F', U'\u2026', U'\u3001', U'\u3002', U'\uFF01',
                                                 U'\uFF0C', U'\uFF1A', U'\uFF1B', U'\uFF1F'};
// Lower numbers sort first. The sort key reads this with at(), so a tier name without an entry
// throws.
const std::map<ReviewTier, int> TIER_ORDER = {{"PRIMARY", 0}, {"REVIEW", 1}, {"SUSPICIOUS", 2}};

double round6(double value) { return round_half_even(value, 6); }

// The zero case covers empty labels and inputs without occurrences. Otherwise the share is rounded
// before callers compare it with a threshold: 1 of 3 is tested as 0.333333.
double ratio(std::int64_t count, std::int64_t total) {
    if (total == 0) return 0.0;
    return round6(static_cast<double>(count) / static_cast<double>(total));
}

// Interpolates linearly between the two nearest ranks. The list must be sorted and not empty, and
// fraction must lie between 0 and 1. For 2, 4, 6, 10 and 0.25 the position is 0.75, giving 2 *
// 0.25 + 4 * 0.75 = 3.5.
double percentile(const std::vector<std::int64_t>& sorted_values, double fraction) {
    const double position = static_cast<double>(sorted_values.size() - 1) * fraction;
    const double lower = std::floor(position);
    const double upper = std::ceil(position);
    const auto lo = static_cast<std::size_t>(lower);
    const auto hi = static_cast<std::size_t>(upper);
    if (lo == hi) return static_cast<double>(sorted_values[lo]);
    const double weight = position - lower;
    const double a = static_cast<double>(sorted_values[lo]) * (1.0 - weight);
    const double b = static_cast<double>(sorted_values[hi]) * weight;
    return a + b;
}

namespace {
// Takes its list by value because it sorts it; the caller's order is untouched. The list must not
// be empty. An even count averages the middle pair, so 2, 4, 6, 10 gives 5.
template <class T>
double median_of(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    if (n % 2 == 1) return static_cast<double>(values[n / 2]);
    return (static_cast<double>(values[n / 2 - 1]) + static_cast<double>(values[n / 2])) / 2.0;
}
}  // namespace

LengthPopulation length_population(const std::vector<PlausibilityCandidate>& candidates,
                                   const CandidatePlausibilityPolicy& policy) {
    // Too few candidates say nothing about a usual length. The empty population leaves
    // length_outlier with its absolute limit alone.
    if (static_cast<std::int64_t>(candidates.size()) < policy.minimum_length_population) return {};
    std::vector<std::int64_t> lengths;
    lengths.reserve(candidates.size());
    for (const auto& c : candidates) lengths.push_back(static_cast<std::int64_t>(text::code_point_length(c.base_label)));
    std::sort(lengths.begin(), lengths.end());
    const double median = median_of(lengths);
    std::vector<double> deviations;
    deviations.reserve(lengths.size());
    for (auto l : lengths) deviations.push_back(std::fabs(static_cast<double>(l) - median));
    // Each candidate counts once, however often it occurs. Lengths 2, 4, 6, 10 have median 5 and
    // deviations 3, 1, 1, 5, so the median deviation is 2.
    return LengthPopulation{median, median_of(deviations), percentile(lengths, 0.25), percentile(lengths, 0.75)};
}

std::pair<bool, std::optional<double>> length_outlier(std::int64_t length, const LengthPopulation& population,
                                                      const CandidatePlausibilityPolicy& policy) {
    // Comes before the population test so that an extreme length is caught even when there are too
    // few candidates for statistics. No z value is reported in that case.
    if (length > policy.absolute_length_safety_limit) return {true, std::nullopt};
    const double len = static_cast<double>(length);
    // Only labels longer than the median can be outliers; short ones pass.
    if (!population.median || !population.mad || len <= *population.median) return {false, std::nullopt};
    const double median = *population.median;
    const double mad = *population.mad;
    if (mad > 0) {
        // With median 5 and deviation 2, length 15 gives 0.6745 * 10 / 2 = 3.3725. The threshold
        // is compared with the unrounded value, and only the reported one is rounded.
        const double z = 0.6745 * (len - median) / mad;
        return {z > policy.modified_z_threshold, round6(z)};
    }
    // The median deviation is zero when more than half of the lengths equal the median, and
    // dividing by it is impossible. The quartiles may still differ: 4, 4, 4, 4, 6, 6, 6 has
    // quartiles 4 and 6, so the fence starts from 6 with a range of 2.
    const auto iqr = population.iqr();
    if (iqr && *iqr > 0 && population.q3) {
        return {len > *population.q3 + policy.iqr_fence_multiplier * *iqr, std::nullopt};
    }
    // Here nearly all lengths agree, so neither measure gives a scale. A label must then be at
    // least twice the median and also exceed it by the policy's minimum: with median 4 and a
    // minimum of 3, lengths from 8 on are flagged.
    const double minimum_excess = std::max(static_cast<double>(policy.degenerate_length_min_delta), std::ceil(median));
    return {len >= median + minimum_excess, std::nullopt};
}

// Works on fixed code point ranges, not on a script property. Characters outside them, such as the
// iteration mark U+3005, fall through to the later tests in shape.
bool is_han(char32_t c) {
    return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0x20000 && c <= 0x2FA1F) || (c >= 0x30000 && c <= 0x323AF);
}

bool is_latin(char32_t c) {
    if (!text::is_letter(c)) return false;
    // The prefix must open the name, so full-width letters, whose Unicode names begin with
    // FULLWIDTH, count as other letters.
    return text::char_name(c).rfind("LATIN ", 0) == 0;
}

Shape shape(const std::u32string& label, const std::optional<ScriptContext>& script) {
    // Positional initialisation: the length comes first, then seven counters and three switches.
    // Adding or moving a field in Shape means changing this line too.
    Shape s{static_cast<std::int64_t>(label.size()), 0, 0, 0, 0, 0, 0, 0, false, false, false};
    for (char32_t c : label) {
        // The tests form a chain, so a character lands in one counter at most. Han and Latin must
        // precede the general letter test, which would otherwise swallow them; a character
        // matching no test still counts in the length.
        if (is_han(c)) ++s.han_count;
        else if (is_latin(c)) ++s.latin_count;
        else if (text::is_letter(c)) ++s.other_letter_count;
        else if (text::is_digit(c)) ++s.digit_count;
        else if (text::is_whitespace(c)) ++s.whitespace_count;
        else if (text::is_punctuation(c) || text::is_symbol(c)) ++s.punctuation_count;
    }
    // Trailing whitespace is skipped, so "Anna: " still ends in punctuation. A label of whitespace
    // only, or an empty one, stops at zero and is not flagged.
    std::size_t end = label.size();
    while (end > 0 && text::is_whitespace(label[end - 1])) --end;
    s.terminal_punctuation = end > 0 && text::is_punctuation(label[end - 1]);
    for (std::size_t i = 0; i < label.size(); ++i) {
        const char32_t c = label[i];
        // Flags whitespace other than the plain space, and two plain spaces in a row. A single
        // space at either end is accepted.
        if ((text::is_whitespace(c) && c != U' ') || (c == U' ' && i + 1 < label.size() && label[i + 1] == U' ')) {
            s.unusual_whitespace = true;
            break;
        }
    }
    // The first Latin letter that has two cases decides, and the loop stops there: "(anna)" is
    // flagged, while "Anna b" is not. Without a declared LATIN script the case is not judged.
    if (script && *script == "LATIN") {
        for (char32_t c : label) {
            if (!is_latin(c)) continue;
            const std::u32string one(1, c);
            if (text::to_lower(one) == text::to_upper(one)) continue;  // no case distinction
            s.unusual_capitalization = text::is_lowercase(c);
            break;
        }
    }
    bool in_token = false;
    for (char32_t c : label) {
        const bool ws = text::is_whitespace(c);
        // Counts each step from whitespace into other text, so "  First  guard " has two tokens
        // and repeated spaces add none.
        if (!ws && !in_token) ++s.token_count;
        in_token = !ws;
    }
    return s;
}

// Absent groups are dropped before the minimum is taken; otherwise a zero would always be the
// smallest. With 6 Latin and 2 Han letters the minority share is 2 / 8 = 0.25, and reaching the
// policy ratio is enough.
bool mixed_script(const Shape& s, const CandidatePlausibilityPolicy& policy) {
    std::vector<std::int64_t> counts;
    for (auto c : {s.han_count, s.latin_count, s.other_letter_count}) {
        if (c != 0) counts.push_back(c);
    }
    if (counts.size() < 2) return false;
    std::int64_t total = 0;
    for (auto c : counts) total += c;
    if (total < policy.mixed_script_min_letters) return false;
    const auto smallest = *std::min_element(counts.begin(), counts.end());
    return static_cast<double>(smallest) / static_cast<double>(total) >= policy.mixed_script_minority_ratio;
}

// Exempts labels that mix Han and Latin when the context pairs exactly these two scripts, in
// either direction. One letter of any other script cancels the exemption.
bool paired_mix(const Shape& s, const CandidatePlausibilityContext& context) {
    if (s.other_letter_count != 0 || !context.script || !context.paired_script) return false;
    return (*context.script == "LATIN" && *context.paired_script == "HAN") ||
           (*context.script == "HAN" && *context.paired_script == "LATIN");
}

namespace {
// Integer division in C++ cuts towards zero; this rounds down, so -1 over 4 gives -1 and not 0.
// The divisor must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
}  // namespace

// Measures spread by equal bins and bunching by a sliding window. The early return for an empty
// list also protects the division by the block count, which may be zero only when there are no
// occurrences.
Dispersion dispersion(const PlausibilityCandidate& candidate, std::int64_t document_block_count,
                      const CandidatePlausibilityPolicy& policy) {
    const std::int64_t bins_total = policy.dispersion_bin_count;
    std::vector<std::int64_t> ordinals;
    for (const auto& o : candidate.occurrences) {
        if (o.ordinal) ordinals.push_back(*o.ordinal);
    }
    // A candidate without occurrences has no spread and no burst.
    if (ordinals.empty()) return Dispersion{0, 0.0, 0.0};
    std::sort(ordinals.begin(), ordinals.end());
    std::vector<std::int64_t> counts(static_cast<std::size_t>(std::max<std::int64_t>(bins_total, 0)), 0);
    std::set<std::int64_t> occupied;
    for (auto o : ordinals) {
        // Maps a block position to its bin: with 10 blocks and 5 bins, ordinal 9 gives 45 / 10,
        // bin 4. The minimum keeps a position at or past the end in the last bin.
        const std::int64_t bin = std::min(bins_total - 1, floor_div(o * bins_total, document_block_count));
        occupied.insert(bin);
        if (bin >= 0 && bin < bins_total) ++counts[static_cast<std::size_t>(bin)];
    }
    const double total = static_cast<double>(ordinals.size());
    double sum = 0.0;
    for (auto c : counts) {
        if (c == 0) continue;
        const double p = static_cast<double>(c) / total;
        sum += p * std::log(p);
    }
    // Dividing by the logarithm of the bin count scales the entropy to the range from 0, one bin,
    // to 1, an even spread. Two equally filled bins out of four give 0.5. The bin count must
    // exceed one, since log(1) is zero.
    const double entropy = -sum / std::log(static_cast<double>(bins_total));
    // Rounds up, so 10 blocks and a fraction of 0.25 give 3 blocks. The floor of one also keeps
    // the loop below correct: left can never pass right, because a distance of zero is always
    // inside the window.
    const std::int64_t window_blocks = std::max<std::int64_t>(
        1, static_cast<std::int64_t>(std::ceil(static_cast<double>(document_block_count) * policy.burst_window_fraction)));
    std::size_t left = 0;
    std::size_t maximum = 0;
    for (std::size_t right = 0; right < ordinals.size(); ++right) {
        while (ordinals[right] - ordinals[left] >= window_blocks) ++left;
        // For ordinals 1, 2, 3, 9 and a window of 3, the fullest window holds three of four
        // occurrences, a ratio of 0.75.
        maximum = std::max(maximum, right - left + 1);
    }
    return Dispersion{static_cast<std::int64_t>(occupied.size()), round6(entropy),
                      round6(static_cast<double>(maximum) / total)};
}

// Rarity alone does not demote: a singleton without other findings remains PRIMARY. Low evidence
// matters only together with a finding about the label's form, and highly_bursty plays no part in
// the tier at all.
ReviewTier tier(const std::set<CandidateFlag>& flags, const Shape& s, const CandidatePlausibilityPolicy& policy) {
    auto has = [&](const char* f) { return flags.count(f) > 0; };
    const bool low_evidence = has("low_frequency") || has("localized");
    std::size_t shape_flags = 0;
    for (const auto& f : flags) shape_flags += SHAPE_FLAGS.count(f);
    const bool suspicious = s.length > policy.absolute_length_safety_limit ||
                            (has("length_outlier") && low_evidence) || (shape_flags >= 2 && low_evidence) ||
                            (has("punctuation_heavy") && has("singleton")) ||
                            (has("high_token_count") && low_evidence) ||
                            (has("high_token_count") && has("punctuation_heavy")) ||
                            (has("digit_heavy") && has("low_frequency"));
    if (suspicious) return "SUSPICIOUS";
    bool rare_han = false;
    for (const auto& f : RARE_HAN_FLAGS) rare_han = rare_han || has(f.c_str());
    const bool primary = shape_flags == 0 && !has("unusual_capitalization") && !rare_han;
    return primary ? "PRIMARY" : "REVIEW";
}

}  // namespace plausibility

namespace {

[[noreturn]] void reject(const char* message) { throw std::invalid_argument(message); }

bool valid_script(const std::optional<ScriptContext>& s) { return !s || *s == "HAN" || *s == "LATIN"; }

// Reports whether an id appears twice, stopping at the first repeat.
bool has_repeat(const std::vector<std::string>& ids) {
    std::unordered_set<std::string> seen;
    for (const auto& id : ids) {
        if (!seen.insert(id).second) return true;
    }
    return false;
}

// An empty list passes, so a role without occurrences is acceptable.
bool all_within(const std::vector<std::string>& ids, const std::unordered_set<std::string>& allowed) {
    return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return allowed.count(id) > 0; });
}

std::set<std::string> candidate_ids(const std::vector<PlausibilityCandidate>& candidates) {
    std::set<std::string> out;
    for (const auto& c : candidates) out.insert(c.candidate_id);
    return out;
}

// Returns an ordered set so that the keys of an unordered map can be compared directly with
// candidate_ids.
template <class Map>
std::set<std::string> keys_of(const Map& map) {
    std::set<std::string> out;
    for (const auto& [k, v] : map) out.insert(k);
    return out;
}

}  // namespace

// Throws std::invalid_argument for inputs that do not fit together, before any result exists. The
// PDF path uses its own policy and takes no dispersion, so the metrics for bins, entropy and burst
// remain absent there.
CandidatePlausibilityResult analyze_plausibility_facts(const std::vector<PlausibilityCandidate>& candidates,
                                                       const CandidatePlausibilityContext& context,
                                                       const PlausibilityOptions& options) {
    using namespace plausibility;
    const bool is_pdf = options.is_pdf;

    // Step 1: inputs must belong together.
    if (!valid_script(context.script) || !valid_script(context.paired_script)) {
        reject("script context must be HAN, LATIN or absent");
    }
    // Holds pointers into the candidates argument, which must stay unchanged during the call.
    std::vector<const PlausibilityOccurrence*> all_occurrences;
    for (const auto& c : candidates) {
        for (const auto& o : c.occurrences) all_occurrences.push_back(&o);
    }
    if (!is_pdf) {
        const std::int64_t n = context.document_block_count;
        bool uncovered = n < 0;
        if (!uncovered && !all_occurrences.empty()) {
            for (const auto* o : all_occurrences) {
                // Ordinals count from zero, so a document of 5 blocks allows 4 at most. dispersion
                // later divides by this count and relies on the check.
                if (!o->ordinal || n <= *o->ordinal) {
                    uncovered = true;
                    break;
                }
            }
        }
        if (uncovered) reject("document_block_count must cover every occurrence ordinal");
        if (!all_occurrences.empty() && n == 0) reject("nonempty candidates require a nonempty document");
    }
    std::unordered_map<std::string, const pdf::PdfCandidateReviewEvidence*> pdf_by_id;
    if (context.pdf_evidence) {
        const auto& evidence = *context.pdf_evidence;
        if (!is_pdf || !options.source_context) reject("PDF review evidence requires PDF candidates");
        for (const auto& e : evidence.candidates) pdf_by_id[e.candidate_id] = &e;
        // A map smaller than its input reveals repeated ids; the key comparison then demands
        // evidence for exactly the current candidates, with none left over.
        if (!(evidence.source_context == *options.source_context) ||
            pdf_by_id.size() < evidence.candidates.size() || keys_of(pdf_by_id) != candidate_ids(candidates)) {
            reject("PDF review evidence belongs to another candidate generation");
        }
        for (const auto& c : candidates) {
            const auto& e = *pdf_by_id.at(c.candidate_id);
            std::vector<std::string> ids;
            for (const auto& o : c.occurrences) ids.push_back(o.occurrence_id);
            const std::unordered_set<std::string> allowed(ids.begin(), ids.end());
            // The occurrence ids must agree in order as well as content. Each role must then list
            // distinct ids from that set, though one id may appear under several roles.
            bool mismatch = e.occurrence_ids != ids;
            for (const auto* role : {&e.speaker_occurrence_ids, &e.body_occurrence_ids, &e.furniture_occurrence_ids}) {
                if (mismatch) break;
                mismatch = has_repeat(*role) || !all_within(*role, allowed);
            }
            if (mismatch) reject("PDF review evidence occurrence mismatch");
            // Speaker and body roles depend on a compatible core, while furniture occurrences are
            // accepted without one.
            if (!evidence.compatible_core && (!e.speaker_occurrence_ids.empty() || !e.body_occurrence_ids.empty())) {
                reject("PDF format evidence requires a compatible winning core");
            }
        }
    }
    std::unordered_map<std::string, const CandidateFormatEvidence*> format_by_id;
    if (!is_pdf) {
        // Format evidence is all or nothing: an empty list is fine, but once given it must cover
        // each candidate once.
        for (const auto& f : context.format_evidence) format_by_id[f.candidate_id] = &f;
        if (!context.format_evidence.empty() && (format_by_id.size() < context.format_evidence.size() ||
                                                 keys_of(format_by_id) != candidate_ids(candidates))) {
            reject("format evidence must cover exactly the current candidates");
        }
    }

    // Steps 2 and 3.
    const CandidatePlausibilityPolicy& P = is_pdf ? options.pdf_policy : options.policy;
    const pdf::PdfReviewPolicy& R = pdf::PDF_REVIEW_POLICY;
    const auto total_occurrences = static_cast<std::int64_t>(all_occurrences.size());
    const LengthPopulation population = length_population(candidates, P);

    // Step 4.
    std::vector<CandidatePlausibilityEvidence> evidence;
    evidence.reserve(candidates.size());
    for (const auto& candidate : candidates) {
        const std::int64_t n = candidate.occurrence_count();
        const std::u32string label = text::to_u32(candidate.base_label);
        const Shape sh = shape(label, context.script);
        std::optional<std::int64_t> occupied_bins;
        std::optional<double> entropy;
        std::optional<double> burst_ratio;
        if (!is_pdf) {
            const Dispersion d = dispersion(candidate, context.document_block_count, P);
            occupied_bins = d.occupied_bins;
            entropy = d.entropy;
            burst_ratio = d.burst_ratio;
        }
        const auto [is_length_outlier, modified_z] = length_outlier(sh.length, population, P);

        std::set<CandidateFlag> flags;
        // These frequency flags overlap on purpose of the tests: a single occurrence can raise
        // both singleton and low_frequency, and tier looks at them separately.
        if (n == 1) flags.insert("singleton");
        if (n <= P.low_frequency_max) flags.insert("low_frequency");
        if (occupied_bins && *occupied_bins < P.primary_min_occupied_bins) flags.insert("localized");
        // The minimum count matters because a lone occurrence always fills its own window and has
        // a ratio of 1.
        if (n >= P.primary_min_occurrences && burst_ratio && *burst_ratio >= P.highly_bursty_ratio) {
            flags.insert("highly_bursty");
        }
        if (is_length_outlier) flags.insert("length_outlier");
        if (ratio(sh.punctuation_count, sh.length) >= P.punctuation_heavy_ratio) flags.insert("punctuation_heavy");
        if (sh.terminal_punctuation) flags.insert("terminal_punctuation");
        if (context.script && mixed_script(sh, P) && !paired_mix(sh, context)) flags.insert("unusual_script_mix");
        if (sh.unusual_capitalization) flags.insert("unusual_capitalization");
        if (sh.token_count >= P.high_token_count) flags.insert("high_token_count");
        if (ratio(sh.digit_count, sh.length) >= P.digit_heavy_ratio) flags.insert("digit_heavy");
        if (sh.unusual_whitespace) flags.insert("unusual_whitespace");
        // Both Han flags need a rare candidate, so a frequent long Han label is not held against
        // it.
        const bool han_gate = context.script && *context.script == "HAN" && sh.han_count > 0 && n <= P.low_frequency_max;
        if (han_gate && sh.han_count >= P.rare_han_label_min_length) flags.insert("long_han_label");
        if (han_gate && std::any_of(label.begin(), label.end(),
                                    [](char32_t c) { return SENTENCE_PUNCTUATION.count(c) > 0; })) {
            flags.insert("han_sentence_punctuation");
        }

        std::int64_t speaker_count = 0;
        std::int64_t body_count = 0;
        if (const auto it = format_by_id.find(candidate.candidate_id); it != format_by_id.end()) {
            speaker_count = it->second->speaker_occurrences;
            body_count = it->second->body_occurrences;
        }
        // Runs before the counts influence the tier. Candidates without format evidence pass with
        // zeros.
        if (!(0 <= speaker_count && speaker_count <= n && 0 <= body_count && body_count <= n)) {
            reject("format evidence count exceeds candidate occurrences");
        }

        ReviewTier review_tier = tier(flags, sh, P);
        if (!is_pdf && P.supports_body_only(n, speaker_count, body_count)) review_tier = "SUSPICIOUS";

        std::optional<pdf::PdfCandidateReviewEvidence> pdf_support;
        if (const auto it = pdf_by_id.find(candidate.candidate_id); it != pdf_by_id.end()) {
            const auto& e = *it->second;
            // Copies the evidence into the result, so the result does not point back into the
            // context.
            pdf_support = e;
            // From here the counts come from the PDF roles, and these are the values the metrics
            // report.
            speaker_count = static_cast<std::int64_t>(e.speaker_occurrence_ids.size());
            body_count = static_cast<std::int64_t>(e.body_occurrence_ids.size());
            const auto furniture_count = static_cast<std::int64_t>(e.furniture_occurrence_ids.size());
            const auto eligible_pages = static_cast<std::int64_t>(context.pdf_evidence->eligible_pages.size());
            // Added after the tier on purpose: page localisation alone does not demote.
            if (eligible_pages >= R.min_localization_pages &&
                static_cast<std::int64_t>(e.pages.size()) <= R.max_localized_pages &&
                n >= R.min_localized_occurrences) {
                // The flag still reaches the output and the ranking within the tier.
                flags.insert("localized");
            }
            const bool furniture_like =
                furniture_count >= R.min_furniture_occurrences &&
                static_cast<double>(furniture_count) / static_cast<double>(n) >= R.min_furniture_fraction;
            // Touches PRIMARY only, so a SUSPICIOUS candidate is never raised to REVIEW.
            if (furniture_like && review_tier == "PRIMARY") review_tier = "REVIEW";
            // Comes last so that it overrides the furniture result. A single speaker occurrence
            // prevents it, however large the body share is.
            if (speaker_count == 0 && body_count >= R.min_body_occurrences &&
                static_cast<double>(body_count) / static_cast<double>(n) >= R.min_body_fraction) {
                review_tier = "SUSPICIOUS";
            }
        }

        // Filled by position, so the order must follow the struct's declaration. Several
        // neighbours share a type, and a swap would compile unnoticed.
        CandidatePlausibilityMetrics metrics{n,
                                             ratio(n, total_occurrences),
                                             occupied_bins,
                                             entropy,
                                             burst_ratio,
                                             sh.length,
                                             sh.token_count,
                                             population.median,
                                             population.mad,
                                             population.iqr(),
                                             modified_z,
                                             ratio(sh.han_count, sh.length),
                                             ratio(sh.latin_count, sh.length),
                                             ratio(sh.digit_count, sh.length),
                                             ratio(sh.whitespace_count, sh.length),
                                             ratio(sh.punctuation_count, sh.length),
                                             speaker_count,
                                             body_count};
        std::vector<CandidateFlag> ordered_flags;
        for (const auto& f : FLAG_ORDER) {
            if (flags.count(f)) ordered_flags.push_back(f);
        }
        evidence.push_back(CandidatePlausibilityEvidence{candidate.candidate_id, std::move(ordered_flags),
                                                         std::move(metrics), review_tier, std::move(pdf_support)});
    }

    // Step 5: order for review.
    auto key = [](const CandidatePlausibilityEvidence& e) {
        // Builds one bool per ranked flag. Vectors compare from the front with false before true,
        // so candidates lacking the weightier flags come first.
        std::vector<bool> ranked;
        ranked.reserve(RANK_FLAG_ORDER.size());
        for (const auto& f : RANK_FLAG_ORDER) {
            ranked.push_back(std::find(e.flags.begin(), e.flags.end(), f) != e.flags.end());
        }
        // Counts are negated so that frequent and widely spread candidates lead, while a lower
        // burst ratio wins. The id settles remaining ties. Absent PDF metrics count as zero and
        // therefore do not affect the order.
        return std::make_tuple(TIER_ORDER.at(e.review_tier), std::move(ranked), -e.metrics.occurrence_count,
                               -e.metrics.occupied_bin_count.value_or(0), e.metrics.max_window_ratio.value_or(0.0),
                               std::string_view(e.candidate_id));  // UTF-8 bytes order as code points
    };
    // Keys are computed once per entry, not at each comparison. They hold views of the candidate
    // ids, so evidence must not be moved or resized until sorting is done. The call inside
    // decltype is not evaluated, which makes an empty list acceptable.
    std::vector<std::pair<decltype(key(evidence.front())), std::size_t>> keyed;
    keyed.reserve(evidence.size());
    for (std::size_t i = 0; i < evidence.size(); ++i) keyed.emplace_back(key(evidence[i]), i);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<CandidatePlausibilityEvidence> sorted;
    sorted.reserve(evidence.size());
    // Each index occurs once, so every entry is moved exactly once. The keys are not compared
    // again after this point.
    for (const auto& [k, i] : keyed) sorted.push_back(std::move(evidence[i]));
    return CandidatePlausibilityResult{std::move(sorted), P.version};
}

// Each overload in this group passes its own constant first, so different types with equal fields
// do not start from the same input. A new overload needs an unused constant.
std::size_t hash_value(const CandidatePlausibilityContext& v) {
    return hash_fields(0x53201, v.document_block_count, v.script, v.format_evidence, v.pdf_evidence, v.paired_script);
}
std::size_t hash_value(const PlausibilityOccurrence& v) { return hash_fields(0x53202, v.occurrence_id, v.ordinal); }
std::size_t hash_value(const PlausibilityCandidate& v) {
    return hash_fields(0x53203, v.candidate_id, v.base_label, v.occurrences);
}
std::size_t hash_value(const CandidatePlausibilityMetrics& v) {
    return hash_fields(0x53204, v.occurrence_count, v.relative_frequency, v.occupied_bin_count, v.normalized_entropy,
                       v.max_window_ratio, v.code_point_length, v.token_count, v.length_median, v.length_mad,
                       v.length_iqr, v.length_modified_z, v.han_ratio, v.latin_ratio, v.digit_ratio,
                       v.whitespace_ratio, v.punctuation_ratio, v.speaker_context_occurrences,
                       v.body_context_occurrences);
}
// Includes pdf_evidence, which to_dict omits, so two records with the same JSON can have different
// hashes.
std::size_t hash_value(const CandidatePlausibilityEvidence& v) {
    return hash_fields(0x53205, v.candidate_id, v.flags, v.metrics, v.review_tier, v.pdf_evidence);
}
std::size_t hash_value(const CandidatePlausibilityResult& v) {
    return hash_fields(0x53206, v.evidence, v.policy_version);
}

}  // namespace leafmill
