#pragma once
// Region record of the speech-group path: the state one alignment region
// carries from its speeches to its groups, the band of its bead programme and
// the programme itself. Belongs to one align_speeches call; never shared
// between threads.
#include "app/leafmill/bilingual/group_aligner.h"
#include "app/leafmill/bilingual/speech_groups.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace leafmill::bilingual {
class OnnxEmbedder;
}

namespace leafmill::bilingual::speech_groups {

using group_aligner::CoarseGroup;
using group_aligner::CoarseGroupAligner;
using group_aligner::CoarseUnit;
using group_aligner::GroupKey;
using group_aligner::Matrix;

// Half-open range of unit indices [start, stop), never empty where used.
struct IndexRange {
    std::size_t start = 0;
    std::size_t stop = 0;
};

// Bead key (start, size) to the bead's text.
using Beads = std::map<GroupKey, std::string>;
using Speeches = std::vector<std::vector<std::size_t>>;
using SpeechPairs = std::vector<std::pair<std::vector<std::size_t>, std::vector<std::size_t>>>;
using Band = std::vector<std::pair<std::int64_t, std::int64_t>>;
// Expected position curve: ascending source and target coordinates.
using PositionCurve = std::pair<std::vector<double>, std::vector<double>>;

// Similarity service of one alignment. With the default scorer it reads
// sentence embeddings from the process-wide embedder and keeps them by the
// embedder's input key, so each distinct text is encoded once per alignment;
// any other scorer is only called.
class Similarity {
public:
    explicit Similarity(const CoarseGroupAligner& aligner);
    bool semantic() const;
    group_aligner::ScorerResult matrix(const std::vector<std::string>& a, const std::vector<std::string>& b);

    group_aligner::SimilarityScorer scorer;
    std::map<std::u32string, std::vector<float>> cache;
    std::shared_ptr<OnnxEmbedder> encoder;
    std::u32string key(const std::string& text) const;
};

// Target speeches of one role and where their units sit in its matrix.
struct Targets {
    std::vector<std::int64_t> speeches;
    std::vector<std::vector<std::size_t>> units;
    std::vector<std::int64_t> sizes;
    std::vector<std::int64_t> starts;
    std::vector<std::int64_t> columns;
    std::vector<std::int64_t> pairs;
    bool has_nan = false;
};

// Best matches of one source speech against the targets of its role:
// rows[unit][target] and, per entry of Targets::columns, the best over the
// speech. Both empty when the role matrix holds a NaN.
struct Maxima {
    std::vector<std::size_t> speech;
    std::vector<std::vector<double>> rows;
    std::vector<double> columns;
};

// Column means with compensated summation, top to bottom; a masked entry is
// skipped and not counted. The first row always counts.
std::vector<double> compensated_mean(const std::vector<std::vector<double>>& values,
                                     const std::optional<std::vector<std::vector<bool>>>& valid = std::nullopt);
std::vector<double> speech_gain(const std::vector<double>& size, const std::vector<double>& affinity, int merged,
                                const std::vector<bool>& anchored);
// cells: distinct column indexes; values aligned with them.
void offer(std::vector<double>& best, std::vector<std::uint8_t>& move, const std::vector<std::int64_t>& cells,
           const std::vector<double>& values, std::uint8_t code);
std::vector<double> left_moves(const std::vector<double>& best, const std::vector<double>& gaps,
                               std::vector<std::uint8_t>& move);
Speeches speeches(const std::vector<CoarseUnit>& units);
// Decimal rounding to 3 places of the exact binary value, ties to even.
double round3(double value);

class Region {
public:
    Region(const CoarseGroupAligner& aligner, Similarity& similarity, const SpeechPolicy& policy,
           std::vector<CoarseUnit> a, std::vector<CoarseUnit> b);

    const CoarseGroupAligner* aligner;
    Similarity* similarity;
    SpeechPolicy policy;
    std::vector<CoarseUnit> a;
    std::vector<CoarseUnit> b;
    std::set<group_aligner::Anchor> anchors;
    bool source_first;
    std::map<GroupKey, std::pair<std::string, std::size_t>> rows;
    std::map<GroupKey, std::pair<std::string, std::size_t>> cols;
    std::map<std::string, Matrix> matrices;
    double ratio;
    double threshold;
    std::optional<double> floor;
    std::optional<PositionCurve> expected;
    std::map<std::string, double> calibration;

    // Groups in region-local indexes, or none when a role is not scored
    // semantically or no path exists.
    std::optional<std::vector<CoarseGroup>> run();
    Beads beads(const std::vector<CoarseUnit>& units, const Speeches& speeches) const;
    bool score(const Beads& beads_a, const Beads& beads_b);
    double affinity(const std::vector<std::size_t>& ua, const std::vector<std::size_t>& ub) const;
    bool calibrate(const std::vector<CoarseGroup>& groups, const Beads& beads_a, const Beads& beads_b);
    SpeechPairs match_speeches(const Speeches& sa, const Speeches& sb) const;
    Targets targets(const std::string& role, const std::vector<std::string>& role_b, const Speeches& sb,
                    const std::vector<std::int64_t>& size_b) const;
    Maxima maxima(const std::vector<std::size_t>& speech, const Targets& t) const;
    std::vector<double> affinities(const std::vector<const Maxima*>& parts, const Targets& t, bool merged) const;

    double deviation(IndexRange ga, IndexRange gb) const;
    double bar(double deviation) const;
    static double position_penalty(double deviation);
    std::optional<double> sim(const GroupKey& ka, const GroupKey& kb) const;
    // Per source unit, the inclusive range of target counts the bead
    // programme may reach once that unit is consumed.
    Band band(const Speeches& sa, const Speeches& sb, const SpeechPairs& pairs) const;
    // Best complete path through the band, or none when the end cell is out
    // of the band or unreachable. Both sides hold at least one unit.
    std::optional<std::vector<CoarseGroup>> dp(const Beads& beads_a, const Beads& beads_b, const Band& band) const;
    // Gain of pairing source bead ka with target bead kb, none when the pair
    // is not admissible (no similarity, below the bar, an unsupported merge).
    std::optional<double> pair_gain(const GroupKey& ka, const GroupKey& kb,
                                    const std::map<GroupKey, std::int64_t>& mass_a,
                                    const std::map<GroupKey, std::int64_t>& mass_b) const;
    bool supported(const GroupKey& ka, const GroupKey& kb, double bar) const;
    double adjacent(IndexRange ga, IndexRange gb) const;
};

}  // namespace leafmill::bilingual::speech_groups
