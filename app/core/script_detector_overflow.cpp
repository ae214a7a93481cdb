// Estimated display overflow: wraps each cue's display texts by estimated
// glyph widths and compares the block with the scene's allowance, without
// rendering anything.
#include <cmath>
#include <stdexcept>

#include "app/core/script_detector.h"
#include "app/utils/unicode_text.h"

namespace tarvo::core {

namespace {

// A short edge of 1080 gives a scale of 1.8, which turns a font size of 24 into 43.2.
constexpr double REFERENCE_SHORT_EDGE = 600.0;
constexpr double MIN_EFFECTIVE_FONT_SIZE = 1.0;
constexpr double MIN_AVAILABLE_WIDTH = 200.0;
// With the default line height one line needs 1.2 + 0.75 = 1.95 font heights, so this floor leaves
// room for a single line in even the flattest scene.
constexpr double MIN_AVAILABLE_HEIGHT_EM = 2.0;
constexpr double BLOCK_EXTRA_EM = 0.75;
constexpr double HEIGHT_TOLERANCE = 1.05;
// Both limits are compared with >=, so they name the first count that is too many: three lines
// still pass for a single text, two for each of a pair.
constexpr int SINGLE_TEXT_LINE_LIMIT = 4;
constexpr int DUAL_TEXT_LINE_LIMIT = 3;
constexpr int MAX_DISPLAY_LANGUAGES = 2;

// A style value as a number; missing, null, zero or empty takes the default.
double style_number(const utils::Json& style, const char* key, double fallback) {
    const auto it = style.find(key);
    if (it == style.end() || it->is_null()) return fallback;
    double value = 0;
    if (it->is_number()) {
        value = it->get<double>();
    } else if (it->is_boolean()) {
        // Booleans count as 1 and 0, so false ends up at the default below.
        value = it->get<bool>() ? 1.0 : 0.0;
    } else if (it->is_string()) {
        const std::string text = it->get<std::string>();
        if (text.empty()) return fallback;
        bool ok = false;
        // The number is read with a decimal point whatever the system locale is, and must fill the
        // whole trimmed string; "1.2em" throws.
        value = QString::fromStdString(text).trimmed().toDouble(&ok);
        if (!ok) throw std::invalid_argument("style value '" + std::string(key) + "' is not a number: " + text);
    } else {
        throw std::invalid_argument("style value '" + std::string(key) + "' is not a number");
    }
    // Every form of zero lands here, the string "0" included, so a zero scale or line height never
    // reaches the estimate.
    return value == 0 ? fallback : value;
}

// These characters are charged 0.3 of the font size, like a space. Characters that match no class
// keep the 0.5 the width estimate starts from.
bool is_narrow_punctuation(char32_t c) {
    switch (c) {
    case U'.': case U',': case U';': case U':': case U'!': case U'?': case U'[': case U']':
    case U'(': case U')': case U'{': case U'}': case U'"': case U'\'': case U'-':
        return true;
    default:
        return false;
    }
}

}  // namespace

// Takes the first two non-empty codes in their given order, else the target language, else
// "original". The result is never empty, which the choice of the height allowance relies on.
QStringList ScriptDetector::_normalize_selected_languages(
    const std::optional<QStringList>& selected, const std::optional<QString>& target) const {
    QStringList kept;
    if (selected)
        for (const QString& code : *selected)
            if (!code.isEmpty()) kept << code;
    if (!kept.isEmpty()) return kept.mid(0, MAX_DISPLAY_LANGUAGES);
    if (target && !target->isEmpty()) return {*target};
    return {QStringLiteral("original")};
}

// The code "original", an empty code and the original language's own code all mean cue.line. A cue
// without translations gives an empty text for other codes instead of its line, so that the caller
// can decide on the fallback.
QString ScriptDetector::_resolve_text_for_language(const models::Cue& cue,
                                                   const std::optional<QString>& code,
                                                   const std::optional<QString>& original,
                                                   const std::optional<QString>&) const {
    if (!code || code->isEmpty() || *code == QStringLiteral("original")) return cue.line;
    if (original && *code == *original) return cue.line;
    if (cue.translation.size() > 0) return cue.translation.value(*code);
    return {};
}

QStringList ScriptDetector::_collect_display_texts(const models::Cue& cue,
                                                   const QStringList& languages,
                                                   const std::optional<QString>& original,
                                                   const std::optional<QString>& target) const {
    QStringList texts;
    for (qsizetype i = 0; i < languages.size() && i < MAX_DISPLAY_LANGUAGES; ++i) {
        const QString text = _resolve_text_for_language(cue, languages[i], original, target);
        if (!utils::is_blank(text)) texts << utils::strip(text);
    }
    // The fallback applies only when none of the display languages has text. With two languages
    // and one blank, the cue goes on as a single text and meets the single-text line limit.
    if (!texts.isEmpty()) return texts;
    const QString fallback_code =
        target && !target->isEmpty() ? *target : QStringLiteral("original");
    const QString fallback = _resolve_text_for_language(cue, fallback_code, original, target);
    if (!utils::is_blank(fallback)) return {utils::strip(fallback)};
    return {};
}

// Splits where a line may break: around each CJK character and at whitespace. "你好 world" becomes
// "你", "好" and "world". The whitespace itself is dropped, so its width does not enter the line
// estimate.
QStringList ScriptDetector::_split_text_for_wrapping(const QString& text) const {
    QStringList units;
    std::u32string word;
    auto emit_word = [&] {
        if (!word.empty()) {
            units << QString::fromUcs4(word.data(), static_cast<qsizetype>(word.size()));
            word.clear();
        }
    };
    for (char32_t c : utils::to_code_points(text)) {
        if (is_cjk_check_char(c)) {
            emit_word();
            units << QString::fromUcs4(&c, 1);
        } else if (utils::is_strip_space(c)) {
            emit_word();
        } else {
            word.push_back(c);
        }
    }
    emit_word();
    return units;
}

double ScriptDetector::_estimate_text_width_improved(const QString& text, double font_size) const {
    double width = 0.0;
    for (char32_t c : utils::to_code_points(text)) {
        double share = 0.5;
        // CJK must be tested before letters, because ideographs are letters too and would
        // otherwise get 0.55. At font size 40 "Mi" takes 0.7 * 40 + 0.4 * 40 = 44.
        if (is_cjk_check_char(c)) {
            share = 1.0;
        } else if (utils::is_letter(c)) {
            if (c == U'i' || c == U'I' || c == U'l' || c == U'j')
                share = 0.4;
            else if (c == U'm' || c == U'M' || c == U'w' || c == U'W')
                share = 0.7;
            else
                share = 0.55;
        } else if (utils::is_digit(c)) {
            share = 0.5;
        } else if (c == U' ' || is_narrow_punctuation(c)) {
            share = 0.3;
        }
        width += share * font_size;
    }
    return width;
}

// Fills lines greedily and starts a new one when the next unit does not fit. At a width of 200 and
// font size 40, five ideographs fill a line exactly and the sixth opens the second, so ten need
// two lines.
int ScriptDetector::_calculate_required_lines(const QString& text, double available_width,
                                              double font_size) const {
    if (utils::is_blank(text)) return 0;
    int lines = 1;
    double current = 0.0;
    for (const QString& unit : _split_text_for_wrapping(text)) {
        const double w = _estimate_text_width_improved(unit, font_size);
        if (current + w > available_width && w > available_width) {
            // A unit wider than a whole line is cut across lines: 450 on a width of 200 adds
            // floor(649 / 200) = 3. The remainder of 50 stays as the fill of the last line, where
            // the next unit continues.
            lines += static_cast<int>(std::floor((w + available_width - 1) / available_width));
            current = std::fmod(w, available_width);
        } else if (current + w > available_width) {
            lines += 1;
            current = w;
        } else {
            current += w;
        }
    }
    return lines;
}

bool ScriptDetector::_is_chinese_char(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }

int ScriptDetector::_estimate_text_width(const QString& text, double font_size) const {
    int width = 0;
    for (char32_t c : utils::to_code_points(text))
        width += static_cast<int>((_is_chinese_char(c) ? 1.2 : 0.6) * font_size);
    return width;
}

RowSet ScriptDetector::_detect_display_overflow(const models::CueList& cues,
                                                const std::optional<QString>& target,
                                                double font_size, const SubtitleSceneSpec& scene,
                                                const std::optional<QString>& original,
                                                const std::optional<QStringList>& selected,
                                                const utils::Json& style) const {
    // The style is read before any cue, so a value that is not a number throws even for an empty
    // list.
    const double scale_min = style_number(style, "scale_min", 0.5);
    const double scale_max = style_number(style, "scale_max", 3.0);
    const double line_height_ratio = style_number(style, "line_height", 1.2);
    const int language_spacing = static_cast<int>(std::trunc(style_number(style, "language_spacing", 15)));
    // The upper limit is applied first and the lower one last, so scale_min wins if a style sets
    // it above scale_max.
    const double scale_factor =
        std::max(scale_min, std::min(scene.short_edge() / REFERENCE_SHORT_EDGE, scale_max));
    const double font = std::max(MIN_EFFECTIVE_FONT_SIZE, font_size * scale_factor);
    const double available_width = std::max(MIN_AVAILABLE_WIDTH, scene.width * scene.safe_width_ratio);
    const QStringList languages = _normalize_selected_languages(selected, target);
    const int visible = std::min<int>(MAX_DISPLAY_LANGUAGES, std::max<int>(1, languages.size()));
    // The allowance follows the number of chosen languages, not the texts a cue turns out to have.
    // A cue with one text under two languages is still measured against the dual height.
    const double ratio = visible > 1 ? scene.dual_height_ratio : scene.single_height_ratio;
    const double available_height = std::max(MIN_AVAILABLE_HEIGHT_EM * font, scene.height * ratio);

    RowSet rows;
    for (std::size_t i = 0; i < cues.size(); ++i) {
        const QStringList texts = _collect_display_texts(*cues[i], languages, original, target);
        if (texts.isEmpty()) continue;
        int max_lines = 0;
        double total = 0.0;
        for (const QString& text : texts) {
            const int lines = _calculate_required_lines(text, available_width, font);
            max_lines = std::max(max_lines, lines);
            // Two lines at font size 40 and line height 1.2 take 2 * 40 * 1.2 = 96, plus 0.75 * 40
            // = 30 for the block, so 126.
            total += lines * font * line_height_ratio + BLOCK_EXTRA_EM * font;
        }
        // The gap lies between texts, hence one less than their number, and grows with the scene
        // like the font: 15 at a scale of 1.8 adds 27.
        if (texts.size() > 1) total += (texts.size() - 1) * language_spacing * scale_factor;
        // The height may exceed the allowance by five percent, so 210 passes for 200. The line
        // limits hold independently, so a block can overflow by its line count although its height
        // fits.
        const bool overflow = total > available_height * HEIGHT_TOLERANCE ||
                              (texts.size() == 1 && max_lines >= SINGLE_TEXT_LINE_LIMIT) ||
                              (texts.size() > 1 && max_lines >= DUAL_TEXT_LINE_LIMIT);
        if (overflow) rows.insert(static_cast<int>(i));
    }
    return rows;
}

}  // namespace tarvo::core
