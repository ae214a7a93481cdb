#pragma once
// Coarse alignment of the speech units of two language sides into groups.
// Units and groups are immutable values; the aligner names units by their
// index in the two sequences it is given and never changes them. One aligner
// serves one align() call at a time (the speech-group path rewrites its
// calibration list); nothing else is kept between calls.
#include "app/leafmill/bilingual/speech_groups.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace leafmill::bilingual::group_aligner {

inline constexpr std::string_view POLICY = "docx-coarse-groups-1";
inline constexpr double MIN_SEMANTIC = 0.65;
inline constexpr double GAP_COST = 0.08;
inline constexpr double MERGE_COST = 0.12;
inline constexpr double LENGTH_WEIGHT = 0.2;
inline constexpr double ADJACENCY_BONUS = 0.04;

// Codes (part before the first "-", lower-cased) of the languages whose speech
// mass is counted per character.
bool is_cjk_language(std::string_view code);

struct CoarseUnit {
    std::string text;
    std::string character;  // empty: no known speaker
    std::int64_t region = 0;
    std::int64_t run = 0;
    std::int64_t position = 0;
    std::int64_t ordinal = 0;
    std::string paragraph;  // empty: none
    std::set<std::string> boundary;
    std::optional<std::string> hint;
    std::optional<std::int64_t> last;

    std::int64_t end() const { return last ? *last : position; }
    bool operator==(const CoarseUnit&) const = default;
};

struct CoarseGroup {
    std::vector<std::size_t> source;
    std::vector<std::size_t> target;
    bool anchored = false;
    bool operator==(const CoarseGroup&) const = default;
};

struct CoarseUnitHash {
    std::size_t operator()(const CoarseUnit& unit) const;
};
struct CoarseGroupHash {
    std::size_t operator()(const CoarseGroup& group) const;
};

// (index of the first unit, number of units).
using GroupKey = std::pair<std::size_t, std::size_t>;

// Dense row-major matrix of 64-bit floats.
struct Matrix {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::vector<double> values;

    Matrix() = default;
    Matrix(std::size_t r, std::size_t c, double fill = 0.0) : rows(r), cols(c), values(r * c, fill) {}
    double& at(std::size_t r, std::size_t c) { return values[r * cols + c]; }
    double at(std::size_t r, std::size_t c) const { return values[r * cols + c]; }
    bool all_finite() const;
};

// Similarities of source texts (rows) against target texts (columns), and
// whether they come from the sentence-embedding model.
using ScorerResult = std::pair<Matrix, bool>;
using ScorerFunction = ScorerResult (*)(const std::vector<std::string>&, const std::vector<std::string>&);
using SimilarityScorer =
    std::function<ScorerResult(const std::vector<std::string>&, const std::vector<std::string>&)>;

// Speech mass: CJK characters plus words, at least 1.
std::int64_t mass(std::string_view text);
std::int64_t speech_mass(std::string_view text);
// Texts of the units at indices, joined with a line feed; an index past the
// end throws std::out_of_range.
std::string joined_text(const std::vector<CoarseUnit>& units, const std::vector<std::size_t>& indices);
// True when the units carry at most one distinct hint (absent counts as one).
bool compatible_hints(const std::vector<const CoarseUnit*>& units);
bool compatible_hints(const std::vector<CoarseUnit>& units);

// The default scorer: the process-wide sentence embedder, semantic when its
// backend is the model. Loads the embedder on first call, never before.
ScorerResult local_similarities(const std::vector<std::string>& a, const std::vector<std::string>& b);

// Candidate spans of one side in insertion order (ascending start, the
// one-unit span before the two-unit span).
using Candidates = std::vector<std::pair<GroupKey, std::pair<std::string, std::string>>>;

// Similarity lookup of one stretch of the legacy path.
struct ScoreTable {
    std::map<GroupKey, std::pair<std::string, std::size_t>> source;
    std::map<GroupKey, std::pair<std::string, std::size_t>> target;
    std::map<std::string, ScorerResult> matrices;
    std::map<GroupKey, std::int64_t> source_mass;
    std::map<GroupKey, std::int64_t> target_mass;

    std::optional<std::pair<double, bool>> get(const GroupKey& a, const GroupKey& b) const;
};

using Counts = std::map<std::int64_t, std::int64_t>;
using RoleCounts = std::map<std::string, std::int64_t>;
using Turns = std::map<std::int64_t, std::int64_t>;
using Anchor = std::pair<std::size_t, std::size_t>;

class CoarseGroupAligner {
public:
    // No scorer: local_similarities. The policy defaults to DEFAULT_POLICY;
    // pass std::nullopt for the legacy path.
    CoarseGroupAligner(std::string_view source_language = "fr", std::string_view target_language = "zh",
                       SimilarityScorer scorer = nullptr,
                       std::optional<speech_groups::SpeechPolicy> policy = speech_groups::DEFAULT_POLICY);

    std::optional<speech_groups::SpeechPolicy> policy;
    std::vector<std::map<std::string, double>> calibration;
    SimilarityScorer scorer;
    double mass_ratio = 1.0;

    // True when scorer is local_similarities itself.
    bool uses_default_scorer() const;

    std::vector<CoarseGroup> align(const std::vector<CoarseUnit>& a, const std::vector<CoarseUnit>& b);

    std::vector<CoarseGroup> legacy_align(const std::vector<CoarseUnit>& a, const std::vector<CoarseUnit>& b) const;
    std::vector<CoarseGroup> region(const std::vector<CoarseUnit>& a, const std::vector<CoarseUnit>& b) const;
    static std::vector<Anchor> anchors(const std::vector<CoarseUnit>& a, const std::vector<CoarseUnit>& b);
    static Turns turns(const std::vector<CoarseUnit>& a, const std::vector<CoarseUnit>& b);
    static Candidates candidates(const std::vector<CoarseUnit>& units);
    ScoreTable scores(const std::vector<CoarseUnit>& a, const std::vector<CoarseUnit>& b) const;
    std::vector<CoarseGroup> span(const std::vector<CoarseUnit>& a, const std::vector<CoarseUnit>& b,
                                  const Counts& run_a, const Counts& run_b, const RoleCounts& role_a,
                                  const RoleCounts& role_b, bool source_first, const std::optional<Turns>& turns) const;
};

}  // namespace leafmill::bilingual::group_aligner
