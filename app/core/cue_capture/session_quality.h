#pragma once
// The running quality figures of a capture session, the switch-source
// classes and the text shape of a line: the only trace of a subtitle's
// text that a session keeps.
#include <QString>
#include <QStringList>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "app/utils/json_bridge.h"

namespace tarvo::core::cue_capture {

inline constexpr int QUALITY_POLICY_VERSION = 1;

struct QualityPolicy {
    double span_ms;
    int switches;
    double forward_ratio;
    std::pair<double, double> dwell_ms;
    double coverage;
};
inline constexpr QualityPolicy QUALITY_POLICY{600000.0, 30, 0.8, {1000.0, 30000.0}, 0.2};

class SessionQuality {
public:
    explicit SessionQuality(int cue_count = 0) : cue_count_max(cue_count) {}

    int switches = 0;
    int cue_count_max = 0;

    void add(const QString& source, std::optional<int> step, std::optional<double> dwell_ms, int index, double t_ms,
             int cue_count);

    // Unrounded figures; the summary writes the integer 0 where nothing was measured.
    double span_ms() const;
    double forward_ratio() const;
    std::optional<double> median_dwell_ms() const;
    double coverage() const;

    // policy_version, span_ms, forward_ratio, median_dwell_ms, coverage.
    utils::Json summary() const;
    // The measures the session falls short on, in fixed order; empty passes.
    QStringList failures() const;

private:
    int _forward = 0;
    int _stepped = 0;
    std::vector<double> _dwells;
    std::set<int> _indexes;
    std::optional<double> _first_ms;
    std::optional<double> _last_ms;
};

// "ai", "external", "system" or "operator".
QString classify_switch_source(const QString& reason);

// chars, words, syllables, sentences, pauses, ending (counts in code points).
utils::Json text_shape(const QString& text, const std::optional<QString>& language);

}  // namespace tarvo::core::cue_capture
