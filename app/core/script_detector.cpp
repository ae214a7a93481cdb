/*
 * Scans a cue list for empty, long, overflowing and length-mismatched rows, and words the findings
 * for the user. detect_all_issues fills a DetectionResult with sets of zero-based positions in
 * that list. get_detection_summary and get_problem_details then read the result and need the same
 * list to make sense. Display overflow is either supplied by the caller or estimated here, and the
 * recorded mode selects the matching wording.
 */
#include "app/core/script_detector.h"

#include "app/i18n/i18n.h"
#include "app/utils/unicode_text.h"

namespace tarvo::core {

namespace {
using i18n::tr;
// Must match the {v0} placeholder in the translated texts below.
const QString V0 = QStringLiteral("v0");
i18n::TextValue count(std::size_t n) { return static_cast<long long>(n); }
}  // namespace

// Covers the basic ideograph block, hiragana, katakana and Hangul syllables: U+3042 matches the
// second range. CJK punctuation such as U+3001 and the extension ideographs from U+3400 do not
// match.
bool is_cjk_check_char(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3040 && c <= 0x309F) ||
           (c >= 0x30A0 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF);
}

// A union, so a row caught by both length checks appears once.
RowSet DetectionResult::suspected_long_lines() const {
    RowSet out = long_lines;
    out.insert(display_overflow.begin(), display_overflow.end());
    return out;
}

RowSet DetectionResult::get_all_problem_rows() const {
    RowSet out = suspected_long_lines();
    out.insert(empty_lines.begin(), empty_lines.end());
    out.insert(length_discrepancy.begin(), length_discrepancy.end());
    return out;
}

ScriptDetector::ScriptDetector()
    : language_type_mappings{
          {QStringLiteral("cjk"),
           {"zh", "ja", "ko", "zh-cn", "zh-tw", "japanese", "korean", "chinese"}},
          {QStringLiteral("latin"),
           {"en", "fr", "es", "de", "it", "pt", "english", "french", "spanish", "german"}},
          {QStringLiteral("other"), {}}} {}

DetectionResult ScriptDetector::detect_all_issues(const models::CueList& cues,
                                                  const RunOptions& o) const {
    const SubtitleSceneSpec& scene = get_subtitle_scene_spec(o.scene_key.value_or(QString()));
    DetectionResult result;
    result.scene_key = scene.key;
    result.scene_title = scene.title;
    result.display_overflow_mode = o.precomputed_display_overflow
                                       ? QStringLiteral("offscreen_render")
                                       : QStringLiteral("estimated");
    // Scene and mode are already set at this point, so a summary of an empty list can still name
    // them.
    if (cues.empty()) return result;

    // Anything other than a JSON object is replaced by an empty one, so the estimate is always
    // handed an object.
    const utils::Json style =
        o.style_settings && o.style_settings->is_object() ? *o.style_settings : utils::Json::object();
    result.empty_lines = _detect_empty_lines(cues);
    result.long_lines = _detect_long_lines(cues, o.target_language, o.original_language);
    // A precomputed set is taken as it is, without checking its rows against the list;
    // get_problem_details does the range check.
    result.display_overflow =
        o.precomputed_display_overflow
            ? *o.precomputed_display_overflow
            : _detect_display_overflow(cues, o.target_language, o.font_size, scene,
                                       o.original_language, o.selected_languages, style);
    result.length_discrepancy = _detect_length_discrepancy(cues);
    // A snapshot of the union, so it has to come after the row sets are filled; later changes to
    // them do not reach it.
    result.problem_rows = result.get_all_problem_rows();
    return result;
}

// A row counts as empty when its own line is blank, or when it has translation entries and all of
// them are blank. One filled translation is enough to pass, and a cue with no entries at all is
// not flagged.
RowSet ScriptDetector::_detect_empty_lines(const models::CueList& cues) const {
    RowSet rows;
    for (std::size_t i = 0; i < cues.size(); ++i) {
        const models::Cue& cue = *cues[i];
        if (utils::is_blank(cue.line)) {
            rows.insert(static_cast<int>(i));
            continue;
        }
        if (cue.translation.size() == 0) continue;
        bool filled = false;
        for (const auto& [code, text] : cue.translation) {
            if (!utils::is_blank(text)) {
                filled = true;
                break;
            }
        }
        if (!filled) rows.insert(static_cast<int>(i));
    }
    return rows;
}

RowSet ScriptDetector::_detect_long_lines(const models::CueList& cues,
                                          const std::optional<QString>& target,
                                          const std::optional<QString>& original) const {
    RowSet rows;
    // An unset target also means the cue's own line, which is what makes dereferencing target in
    // the loop valid.
    const bool own_line = !target || *target == QStringLiteral("original") ||
                          (original && *target == *original);
    for (std::size_t i = 0; i < cues.size(); ++i) {
        const models::Cue& cue = *cues[i];
        const QString text = own_line ? cue.line : cue.translation.value(*target);
        // The limit itself is allowed; only a longer text is flagged.
        if (utils::code_point_length(text) > max_line_length) rows.insert(static_cast<int>(i));
    }
    return rows;
}

// Categories can add up to more than the total, since a row may be in several: sets {1, 2} and {2,
// 5} report 2 each, but 3 problem rows.
QString ScriptDetector::get_detection_summary(const DetectionResult& r,
                                              const models::CueList& cues) const {
    const bool offscreen = r.display_overflow_mode == QStringLiteral("offscreen_render");
    QStringList lines;
    lines << tr(QStringLiteral("台词样式检测完成：共检测 {v0} 条台词"), {{V0, count(cues.size())}});
    lines << tr(QStringLiteral("发现问题台词：{v0} 条"), {{V0, count(r.problem_rows.size())}});
    if (!r.scene_title.isEmpty()) {
        lines << tr(QStringLiteral("检测场景：{v0}"), {{V0, tr(r.scene_title)}});
        lines << (offscreen
                      ? tr(QStringLiteral("台词过长检测按真实离屏渲染的可视区域判断，不依赖当前电脑屏幕分辨率"))
                      : tr(QStringLiteral("台词过长检测按场景相对布局估算，不依赖当前电脑屏幕分辨率")));
    }
    if (!r.empty_lines.empty())
        lines << tr(QStringLiteral("  - 空台词：{v0} 条"), {{V0, count(r.empty_lines.size())}});
    const RowSet suspected = r.suspected_long_lines();
    if (!suspected.empty())
        lines << tr(QStringLiteral("  - 疑似台词过长：{v0} 条（{v1}）"),
                    {{V0, count(suspected.size())},
                     {QStringLiteral("v1"),
                      offscreen ? tr(QStringLiteral("离屏渲染")) : tr(QStringLiteral("估算"))}});
    if (!r.length_discrepancy.empty())
        lines << tr(QStringLiteral("  - 长度差异：{v0} 条"), {{V0, count(r.length_discrepancy.size())}});
    if (r.problem_rows.empty()) lines << tr(QStringLiteral("✅ 未发现问题，剧本质量良好！"));
    return lines.join(u'\n');
}

// Maps each problem row to its labels, in the fixed order tested below. Rows outside the list are
// skipped, so the map can have fewer entries than problem_rows.
std::map<int, QStringList> ScriptDetector::get_problem_details(const DetectionResult& r,
                                                               const models::CueList& cues) const {
    std::map<int, QStringList> details;
    const RowSet suspected = r.suspected_long_lines();
    for (int row : r.problem_rows) {
        if (row < 0 || row >= static_cast<int>(cues.size())) continue;
        QStringList labels;
        if (r.empty_lines.count(row)) labels << tr(QStringLiteral("空台词"));
        // Tests the union, so a row that is both long and overflowing gets this label once.
        if (suspected.count(row)) labels << tr(QStringLiteral("疑似台词过长"));
        if (r.length_discrepancy.count(row)) labels << tr(QStringLiteral("语言长度差异"));
        details[row] = labels;
    }
    return details;
}

}  // namespace tarvo::core
