/*
 * Keeps running totals over the cue switches of one script and derives from them the measures a
 * session is judged by. add() feeds the counters, the figure methods compute from them on demand,
 * and summary() and failures() both read those methods, so stored figures and verdict share one
 * source. The free functions label a switch by its reason text and reduce a line to counts and an
 * ending. Nothing here locks, so an instance belongs to one thread.
 */
#include "app/core/cue_capture/session_quality.h"

#include <algorithm>

#include "app/core/cue_capture/capture_locations.h"
#include "app/core/cue_capture/syllable_estimate.h"

namespace tarvo::core::cue_capture {

void SessionQuality::add(const QString& source, std::optional<int> step, std::optional<double> dwell_ms, int index,
                         double t_ms, int cue_count) {
    cue_count_max = std::max(cue_count_max, cue_count);
    // A system switch may raise the cue count but adds nothing to the switches, dwells, visited
    // indexes or span.
    if (source == QLatin1String("system")) return;
    ++switches;
    if (step) {
        ++_stepped;
        // Only a step of exactly 1 is forward: steps 1, 1, -1, 3 give 2/4 = 0.5. A switch without
        // a step stays out of both counters.
        if (*step == 1) ++_forward;
    }
    if (dwell_ms) _dwells.push_back(*dwell_ms);
    _indexes.insert(index);
    if (!_first_ms) _first_ms = t_ms;
    _last_ms = t_ms;
}

double SessionQuality::span_ms() const {
    if (switches == 0 || !_first_ms || !_last_ms) return 0;
    return round_places(*_last_ms - *_first_ms, 3);
}

double SessionQuality::forward_ratio() const {
    if (_stepped == 0) return 0;
    return static_cast<double>(_forward) / static_cast<double>(_stepped);
}

std::optional<double> SessionQuality::median_dwell_ms() const {
    if (_dwells.empty()) return std::nullopt;
    // Sorts a copy so that _dwells keeps its order. An even count averages the middle pair: 1000,
    // 4000, 2000, 3000 gives 2500.
    std::vector<double> sorted = _dwells;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    if (n % 2 == 1) return sorted[n / 2];
    return (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
}

// Repeat visits count once: indexes 3, 4, 3, 5 out of 20 cues cover 3/20 = 0.15. The divisor is
// the highest cue count seen.
double SessionQuality::coverage() const {
    if (cue_count_max == 0) return 0;
    return static_cast<double>(_indexes.size()) / static_cast<double>(cue_count_max);
}

utils::Json SessionQuality::summary() const {
    utils::Json out = utils::Json::object();
    out["policy_version"] = QUALITY_POLICY_VERSION;
    if (switches == 0) out["span_ms"] = 0;
    else out["span_ms"] = span_ms();
    if (_stepped == 0) out["forward_ratio"] = 0;
    else out["forward_ratio"] = round_places(forward_ratio(), 6);
    if (const auto median = median_dwell_ms()) out["median_dwell_ms"] = round_places(*median, 3);
    else out["median_dwell_ms"] = nullptr;
    if (cue_count_max == 0) out["coverage"] = 0;
    else out["coverage"] = round_places(coverage(), 6);
    return out;
}

QStringList SessionQuality::failures() const {
    const QualityPolicy& policy = QUALITY_POLICY;
    QStringList out;
    if (span_ms() < policy.span_ms) out << QStringLiteral("span_ms");
    if (switches < policy.switches) out << QStringLiteral("switches");
    if (forward_ratio() < policy.forward_ratio) out << QStringLiteral("forward_ratio");
    const auto median = median_dwell_ms();
    // Both dwell limits are inclusive, and a session with no measured dwell fails. Without a
    // single switch, all five names are returned.
    if (!median || policy.dwell_ms.first > *median || *median > policy.dwell_ms.second)
        out << QStringLiteral("median_dwell_ms");
    if (coverage() < policy.coverage) out << QStringLiteral("coverage");
    return out;
}

// Matching is case-sensitive; a reason that fits no rule, an empty one included, counts as
// operator.
QString classify_switch_source(const QString& reason) {
    if (reason.startsWith(QLatin1String("ai_runtime:"))) return QStringLiteral("ai");
    if (reason.startsWith(QLatin1String("VexLink"))) return QStringLiteral("external");
    if (reason == QLatin1String("Rehearsal longest line") || reason == QLatin1String("Initial selection"))
        return QStringLiteral("system");
    return QStringLiteral("operator");
}

namespace {

bool is_sentence_end(char32_t c) {
    return c == U'.' || c == U'!' || c == U'?' || c == 0x3002 || c == 0xFF01 || c == 0xFF1F || c == 0x2026;
}
bool is_pause_mark(char32_t c) {
    return c == U',' || c == 0xFF0C || c == 0x3001 || c == U';' || c == 0xFF1B || c == U':' || c == 0xFF1A;
}
bool is_closing_mark(char32_t c) {
    switch (c) {
    case U' ': case U'\t': case U'\r': case U'\n': case U'"': case U'\'': case 0x00BB: case 0x201D:
    case 0x2019: case U')': case 0xFF09: case 0x300D: case 0x300F:
        return true;
    default:
        return false;
    }
}
const char* ending_of(char32_t c) {
    switch (c) {
    case U'.': case 0x3002: return "period";
    case U'?': case 0xFF1F: return "question";
    case U'!': case 0xFF01: return "exclamation";
    case 0x2026: return "ellipsis";
    default: return nullptr;
    }
}

}  // namespace

// Counts cover the whole text, but the ending is read after trailing spaces, quotes and brackets
// are cut: Wait... "Go!" has 2 words, 2 sentences and the ending exclamation.
utils::Json text_shape(const QString& text, const std::optional<QString>& language) {
    const QList<uint> points = text.toUcs4();
    std::u32string chars(points.begin(), points.end());
    std::u32string stripped = chars;
    while (!stripped.empty() && is_closing_mark(stripped.back())) stripped.pop_back();
    const bool ellipsis = (stripped.size() >= 3 && stripped.compare(stripped.size() - 3, 3, U"...") == 0) ||
                          (!stripped.empty() && stripped.back() == 0x2026);
    int words = 0;
    bool in_word = false;
    int sentences = 0;
    bool in_run = false;
    int pauses = 0;
    for (char32_t c : chars) {
        const bool space = QChar::isSpace(c);
        if (!space && !in_word) ++words;
        in_word = !space;
        const bool end = is_sentence_end(c);
        // Adjacent end marks form one run, so ?! or ... adds a single sentence.
        if (end && !in_run) ++sentences;
        in_run = end;
        if (is_pause_mark(c)) ++pauses;
    }
    // A line without an end mark still counts as one sentence; one made only of spaces and closing
    // marks counts as none.
    if (!stripped.empty()) sentences = std::max(sentences, 1);
    else sentences = 0;
    utils::Json out = utils::Json::object();
    out["chars"] = static_cast<int>(chars.size());
    out["words"] = words;
    if (const auto syllables = estimate_syllables(text, language)) out["syllables"] = *syllables;
    else out["syllables"] = nullptr;
    out["sentences"] = sentences;
    out["pauses"] = pauses;
    const char* ending = nullptr;
    if (ellipsis) ending = "ellipsis";
    else if (!stripped.empty()) ending = ending_of(stripped.back());
    out["ending"] = ending ? ending : "none";
    return out;
}

}  // namespace tarvo::core::cue_capture
