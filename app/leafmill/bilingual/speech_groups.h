#pragma once
// Speech-group path of the coarse group aligner: its policy, default policy,
// tuning constants and entry point. The region record and its programmes
// live in speech_groups_region.h.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace leafmill::bilingual::group_aligner {
struct CoarseUnit;
struct CoarseGroup;
class CoarseGroupAligner;
}  // namespace leafmill::bilingual::group_aligner

namespace leafmill::bilingual::speech_groups {

inline constexpr std::string_view POLICY = "docx-speech-groups-1";

inline constexpr double SPEECH_GAP = 0.3;
inline constexpr double SPEECH_MERGE = 0.2;
inline constexpr double ANCHOR_BONUS = 3.0;
inline constexpr double ANCHOR_SOFT = 1.0;
inline constexpr double UNIT_GAP = 0.25;
inline constexpr double UNIT_MERGE = 0.06;
inline constexpr std::int64_t CALIBRATION_MIN_PAIRS = 8;
inline constexpr double CONFIDENT = 0.75;
inline constexpr std::pair<double, double> THRESHOLD_RANGE{0.55, 0.75};
inline constexpr std::pair<double, double> RATIO_RANGE{0.3, 3.0};
inline constexpr std::int64_t SHIFTS[] = {3, 4, 5, 6, 7, 8};
inline constexpr double POSITION_TOLERANCE = 3.0;
inline constexpr double POSITION_WEIGHT = 0.15;
inline constexpr double POSITION_CAP = 1.5;
inline constexpr double OUTLIER = 4.0;
inline constexpr std::int64_t BAND = 6;

// Immutable; a variant is a copy with fields replaced.
struct SpeechPolicy {
    bool interleave = false;
    bool blank = false;
    bool stage = false;
    std::int64_t max_side = 2;
    bool ratio = false;
    bool threshold = false;
    bool position = false;

    // Boundary kinds a bead may extend over.
    std::set<std::string> crossable() const;
    bool operator==(const SpeechPolicy&) const = default;
};

struct SpeechPolicyHash {
    std::size_t operator()(const SpeechPolicy& policy) const;
};

inline constexpr SpeechPolicy DEFAULT_POLICY{true, true, true, 4, false, false, true};

// Aligns the two sides region by region; falls back to the aligner's legacy
// path for the whole input when the similarity is not semantic or a region
// finds no path. Resets and refills aligner.calibration.
std::vector<group_aligner::CoarseGroup> align_speeches(group_aligner::CoarseGroupAligner& aligner,
                                                       const std::vector<group_aligner::CoarseUnit>& a,
                                                       const std::vector<group_aligner::CoarseUnit>& b,
                                                       const SpeechPolicy& policy);

}  // namespace leafmill::bilingual::speech_groups
