// Translation length discrepancy: per cue, the longest of its long-enough
// texts against the shortest, with thresholds by language mix and length;
// an extreme difference counts only when the texts explain it.
#include <algorithm>
#include <unordered_map>

#include "app/core/script_detector.h"
#include "app/utils/unicode_text.h"

namespace tarvo::core {

namespace {
// The ratio is the difference divided by the shorter length, so above 3.0 means more than four
// times as long: 50 against 200 gives exactly 3.0 and is not extreme, 50 against 201 is.
constexpr double EXTREME_RATIO = 3.0;
constexpr int SMALL_DIFFERENCE = 30;
// Lies above EXTREME_RATIO on purpose of the comparison: a ratio that gets as far as the threshold
// test is at most 3.0, so a difference under SMALL_DIFFERENCE can never pass it.
constexpr double SMALL_DIFFERENCE_THRESHOLD = 10.0;
constexpr int REPEAT_MIN_TEXT = 50;
constexpr int REPEAT_MIN_LINE = 5;
constexpr int REPEAT_MIN_PHRASE = 10;
constexpr int REPEAT_MIN_COUNT = 3;
constexpr int REPEAT_MIN_WORDS = 9;
constexpr double MARKUP_SHARE = 0.2;

int cp_length(const QString& s) { return static_cast<int>(utils::code_point_length(s)); }

// The search resumes behind each match, so "aa" is found twice in "aaaa", not three times. An
// empty needle must return early, because it would match without moving the position and the loop
// would not end.
int count_non_overlapping(const QString& haystack, const QString& needle) {
    if (needle.isEmpty()) return 0;
    int n = 0;
    qsizetype from = 0;
    while ((from = haystack.indexOf(needle, from)) >= 0) {
        ++n;
        from += needle.size();
    }
    return n;
}

// Works on a copy and keeps the order of equal lengths, so the callers can take front() as the
// shortest and back() as the longest. Among equally long texts back() is the one collected last.
std::vector<ScriptDetector::TextEntry> sorted_by_length(const std::vector<ScriptDetector::TextEntry>& in) {
    auto sorted = in;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.length < b.length; });
    return sorted;
}

// A word is emitted only when it holds something, so leading, trailing and repeated spaces give no
// empty words. The check after the loop emits the last word of a text that does not end in a
// space.
QStringList split_on_space_runs(const QString& text) {
    QStringList words;
    std::u32string word;
    for (char32_t c : utils::to_code_points(text)) {
        if (utils::is_strip_space(c)) {
            if (!word.empty()) words << QString::fromUcs4(word.data(), static_cast<qsizetype>(word.size()));
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) words << QString::fromUcs4(word.data(), static_cast<qsizetype>(word.size()));
    return words;
}
}  // namespace

// Returns indexes into cues. The original line is typed by its characters, the translations by
// their language code. Texts under min_text_length_for_discrepancy are dropped rather than
// reported: with the default of 50, a row with 40 and 400 characters keeps one text and is
// skipped.
RowSet ScriptDetector::_detect_length_discrepancy(const models::CueList& cues) const {
    RowSet rows;
    for (std::size_t i = 0; i < cues.size(); ++i) {
        const models::Cue& cue = *cues[i];
        std::vector<TextEntry> texts;
        if (!utils::is_blank(cue.line))
            texts.push_back({QStringLiteral("original"), cp_length(cue.line),
                             _detect_language_type(cue.line), cue.line});
        for (const auto& [code, text] : cue.translation)
            if (!utils::is_blank(text))
                texts.push_back({code, cp_length(text), _get_language_type_by_code(code), text});
        if (texts.size() < 2) continue;
        std::vector<TextEntry> valid;
        for (const auto& e : texts)
            if (e.length >= min_text_length_for_discrepancy) valid.push_back(e);
        if (valid.size() < 2) continue;
        if (_has_abnormal_length_discrepancy(valid)) rows.insert(static_cast<int>(i));
    }
    return rows;
}

QString ScriptDetector::_detect_language_type(const QString& text) const {
    if (text.isEmpty()) return QStringLiteral("other");
    const std::u32string cps = utils::to_code_points(text);
    int total = 0, cjk = 0, latin = 0;
    for (char32_t c : cps) {
        // Only letters and numerals enter the total, so spaces and punctuation do not dilute the
        // shares. Letters outside ASCII that are not CJK raise the total without counting as
        // latin.
        if (utils::is_letter(c) || utils::is_numeric(c)) ++total;
        if (is_cjk_check_char(c))
            ++cjk;
        else if (c < 128 && utils::is_letter(c))
            ++latin;
    }
    // A text of nothing but punctuation has no total to divide by.
    if (total == 0) return QStringLiteral("other");
    const double cjk_ratio = static_cast<double>(cjk) / total;
    const double latin_ratio = static_cast<double>(latin) / total;
    // CJK is asked first and needs the smaller share: 4 ideographs with 6 ASCII letters give 0.4
    // and 0.6, and the text counts as "cjk".
    if (cjk_ratio > 0.3) return QStringLiteral("cjk");
    if (latin_ratio > 0.5) return QStringLiteral("latin");
    return QStringLiteral("other");
}

// The code is lowered but the table is not, so language_type_mappings must hold lower-case codes.
// The first kind that lists the code wins.
QString ScriptDetector::_get_language_type_by_code(const QString& lang_code) const {
    const QString lower = lang_code.toLower();
    for (const auto& [type, codes] : language_type_mappings)
        if (codes.contains(lower)) return type;
    return QStringLiteral("other");
}

// Two latin texts of 60 and 150 characters differ by 90, a ratio of 1.5 against a threshold of
// 1.0, and are abnormal. With one cjk and one latin text the threshold is 1.5, which the ratio
// does not exceed, so the same lengths pass.
bool ScriptDetector::_has_abnormal_length_discrepancy(const std::vector<TextEntry>& texts_info) const {
    if (texts_info.size() < 2) return false;
    const auto sorted = sorted_by_length(texts_info);
    const int min_length = sorted.front().length;
    const int max_length = sorted.back().length;
    std::set<QString> types;
    for (const auto& e : texts_info) types.insert(e.type);
    const double threshold = _get_discrepancy_threshold(types, min_length, max_length);
    if (min_length <= 0) return false;
    const double ratio = static_cast<double>(max_length - min_length) / min_length;
    // An extreme ratio bypasses the threshold entirely; 60 against 250 (about 3.17) is reported
    // only if the texts themselves give a reason.
    if (ratio > EXTREME_RATIO) return _verify_extreme_discrepancy(texts_info);
    return ratio > threshold;
}

// The single-kind bases need the set to hold that kind alone, while cjk with latin takes 1.5 even
// when "other" is present too. Longer texts get a stricter limit: latin only with a longest text
// of 250 gives 1.0 * 0.8 = 0.8, cjk only with 90 gives 0.8 * 1.3 = 1.04.
double ScriptDetector::_get_discrepancy_threshold(const std::set<QString>& types, int min_length,
                                                  int max_length) const {
    const QString cjk = QStringLiteral("cjk"), latin = QStringLiteral("latin");
    double base = 2.0;
    if (types == std::set<QString>{cjk})
        base = 0.8;
    else if (types == std::set<QString>{latin})
        base = 1.0;
    else if (types.count(cjk) && types.count(latin))
        base = 1.5;
    const double length_factor = max_length >= 200 ? 0.8 : max_length >= 100 ? 1.0 : 1.3;
    if (max_length - min_length < SMALL_DIFFERENCE) return SMALL_DIFFERENCE_THRESHOLD;
    return base * length_factor;
}

bool ScriptDetector::_verify_extreme_discrepancy(const std::vector<TextEntry>& texts_info) const {
    if (texts_info.empty()) return false;
    const auto sorted = sorted_by_length(texts_info);
    const QString& shortest = sorted.front().text;
    const QString& longest = sorted.back().text;
    // One reason is enough. Repetition and markup are sought in the longest text, a placeholder in
    // the shortest.
    return _has_repetitive_content(longest) || _is_placeholder_or_invalid(shortest, longest) ||
           _has_excessive_markup_or_notes(longest);
}

// Looks for a line that occurs three times, then for a three-word phrase that does. Text written
// without spaces forms few words, so there the line test has to find the repeats.
bool ScriptDetector::_has_repetitive_content(const QString& text) const {
    if (cp_length(text) < REPEAT_MIN_TEXT) return false;
    std::unordered_map<QString, int> line_counts;
    for (const QString& piece : text.split(u'\n')) {
        const QString line = utils::strip(piece);
        if (line.isEmpty()) continue;
        if (cp_length(line) >= REPEAT_MIN_LINE && ++line_counts[line] >= REPEAT_MIN_COUNT) return true;
    }
    const QStringList words = split_on_space_runs(text);
    if (words.size() >= REPEAT_MIN_WORDS) {
        std::unordered_map<QString, int> phrase_counts;
        // The windows overlap, so inside a long enough text five times "very" in a row already
        // gives "very very very" three times.
        for (qsizetype i = 0; i + 2 < words.size(); ++i) {
            const QString phrase = words[i] + u' ' + words[i + 1] + u' ' + words[i + 2];
            if (cp_length(phrase) >= REPEAT_MIN_PHRASE && ++phrase_counts[phrase] >= REPEAT_MIN_COUNT)
                return true;
        }
    }
    return false;
}

bool ScriptDetector::_is_placeholder_or_invalid(const QString& short_text, const QString& long_text) const {
    const QString short_lower = utils::strip(short_text.toLower());
    static const QStringList markers = {QStringLiteral("..."), QStringLiteral("待翻译"), QStringLiteral("todo"),
                                        QStringLiteral("tbd"), QStringLiteral("placeholder"), QStringLiteral("占位"),
                                        QStringLiteral("xxx"), QStringLiteral("###")};
    // A marker anywhere in the short text is enough; it need not be the whole text.
    for (const QString& marker : markers)
        if (short_lower.contains(marker)) return true;
    const QString trimmed = utils::strip(short_text);
    // Three or more copies of the short text inside the long one count. Unlike the marker test
    // this one respects case.
    return !trimmed.isEmpty() && count_non_overlapping(long_text, trimmed) > 2;
}

bool ScriptDetector::_has_excessive_markup_or_notes(const QString& text) const {
    int markup = 0;
    for (QChar c : text)
        markup += QStringLiteral("()[]{}<>").contains(c) ? 1 : 0;
    const int length = cp_length(text);
    // Only the brackets themselves count, not what they enclose, so "<i>" adds two. In 100
    // characters 20 brackets are just allowed and 21 are excessive.
    if (length > 0 && static_cast<double>(markup) / length > MARKUP_SHARE) return true;
    static const QStringList notes = {QStringLiteral("注："), QStringLiteral("备注："), QStringLiteral("note:"),
                                      QStringLiteral("ps:"), QStringLiteral("说明："), QStringLiteral("提示：")};
    const QString lower = text.toLower();
    for (const QString& marker : notes)
        if (lower.contains(marker)) return true;
    return false;
}

}  // namespace tarvo::core
