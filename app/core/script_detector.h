#pragma once
// The line style check: which rows of a cue list are empty, over-long,
// overflow a display scene, or have translations out of proportion to the
// other texts of the row. Plain computation over its arguments; one checker
// may serve several runs at once on different threads.
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "app/core/subtitle_scene_presets.h"
#include "app/models/models.h"
#include "app/utils/json_bridge.h"

namespace tarvo::core {

using RowSet = std::set<int>;

struct DetectionResult {
    RowSet problem_rows;
    RowSet empty_lines;
    RowSet long_lines;
    RowSet display_overflow;
    RowSet length_discrepancy;
    QString scene_key = DEFAULT_SCENE_KEY;
    QString scene_title;
    QString display_overflow_mode = QStringLiteral("estimated");

    RowSet suspected_long_lines() const;
    RowSet get_all_problem_rows() const;
};

class ScriptDetector {
public:
    ScriptDetector();

    int max_line_length = 800;
    int min_text_length_for_discrepancy = 50;
    // Language kind -> codes, in order ("cjk", "latin", "other").
    std::vector<std::pair<QString, QStringList>> language_type_mappings;

    struct RunOptions {
        std::optional<QString> target_language;
        double font_size = 24;
        int screen_width = 800;   // accepted, no check depends on it
        int screen_height = 600;  // accepted, no check depends on it
        std::optional<QString> original_language;
        std::optional<QString> scene_key;
        std::optional<QStringList> selected_languages;
        std::optional<utils::Json> style_settings;  // object of style values
        std::optional<RowSet> precomputed_display_overflow;
    };
    // Throws when a style value that the estimate reads is not a number.
    DetectionResult detect_all_issues(const models::CueList& cues, const RunOptions& options) const;
    DetectionResult detect_all_issues(const models::CueList& cues) const {
        return detect_all_issues(cues, RunOptions());
    }

    QString get_detection_summary(const DetectionResult& result, const models::CueList& cues) const;
    std::map<int, QStringList> get_problem_details(const DetectionResult& result,
                                                   const models::CueList& cues) const;

    // ---- empty and over-long lines ----
    RowSet _detect_empty_lines(const models::CueList& cues) const;
    RowSet _detect_long_lines(const models::CueList& cues,
                              const std::optional<QString>& target_language = std::nullopt,
                              const std::optional<QString>& original_language = std::nullopt) const;

    // ---- display overflow estimate ----
    RowSet _detect_display_overflow(const models::CueList& cues,
                                    const std::optional<QString>& target_language, double font_size,
                                    const SubtitleSceneSpec& scene_spec,
                                    const std::optional<QString>& original_language,
                                    const std::optional<QStringList>& selected_languages,
                                    const utils::Json& style_settings) const;
    QStringList _normalize_selected_languages(const std::optional<QStringList>& selected_languages,
                                              const std::optional<QString>& target_language) const;
    QStringList _collect_display_texts(const models::Cue& cue, const QStringList& display_languages,
                                       const std::optional<QString>& original_language,
                                       const std::optional<QString>& target_language) const;
    QString _resolve_text_for_language(const models::Cue& cue, const std::optional<QString>& language_code,
                                       const std::optional<QString>& original_language,
                                       const std::optional<QString>& target_language) const;
    int _calculate_required_lines(const QString& text, double available_width, double font_size) const;
    QStringList _split_text_for_wrapping(const QString& text) const;
    double _estimate_text_width_improved(const QString& text, double font_size) const;
    int _estimate_text_width(const QString& text, double font_size) const;
    static bool _is_chinese_char(char32_t c);

    // ---- length discrepancy ----
    struct TextEntry {
        QString language;
        int length = 0;
        QString type;
        QString text;
    };
    RowSet _detect_length_discrepancy(const models::CueList& cues) const;
    QString _detect_language_type(const QString& text) const;
    QString _get_language_type_by_code(const QString& lang_code) const;
    bool _has_abnormal_length_discrepancy(const std::vector<TextEntry>& texts_info) const;
    double _get_discrepancy_threshold(const std::set<QString>& lang_types, int min_length,
                                      int max_length) const;
    bool _verify_extreme_discrepancy(const std::vector<TextEntry>& texts_info) const;
    bool _has_repetitive_content(const QString& text) const;
    bool _is_placeholder_or_invalid(const QString& short_text, const QString& long_text) const;
    bool _has_excessive_markup_or_notes(const QString& text) const;
};

// CJK ideographs, hiragana, katakana and Hangul syllables (no punctuation).
bool is_cjk_check_char(char32_t c);

}  // namespace tarvo::core
