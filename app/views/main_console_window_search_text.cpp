// Text access behind the search-and-replace dialog: reading and writing the
// text a match addresses, re-locating a match that moved, bringing its cell
// into view, and replace-all, which reads the replacement as a substitution
// template (group references and backslash escapes).
#include <QRegularExpression>
#include <stdexcept>

#include "app/data/language_catalogue.h"
#include "app/data/script_data.h"
#include "app/utils/ordered_map.h"
#include "app/utils/unicode_text.h"
#include "app/views/main_console_window.h"
#include "app/views/script_table_model.h"
#include "app/views/search_replace_dialog.h"

namespace tarvo::views {

namespace {

// One piece of an expanded template: literal text, or a capture group.
struct TemplatePart {
    QString literal;
    // A value of -1 marks a literal part. 0 is the whole match and higher values are capture
    // groups.
    int group = -1;
};

// Throws std::invalid_argument for a template the pattern cannot fill.
std::vector<TemplatePart> parse_template(const QString& replacement, const QRegularExpression& pattern) {
    // Splits the template into parts that are checked against the pattern before any text is
    // changed. With one group in the pattern, <\1> becomes the literal "<", group 1 and the
    // literal ">".
    std::vector<TemplatePart> parts;
    QString literal;
    // Pending literal text must be stored before a group is added, or the parts would come out in
    // the wrong order. Empty text adds no part.
    const auto flush = [&] {
        if (!literal.isEmpty()) parts.push_back({literal, -1});
        literal.clear();
    };
    const auto add_group = [&](int group) {
        // Also catches unknown names, because the lookup of a name that is not in the pattern
        // passes -1.
        if (group < 0 || group > pattern.captureCount()) throw std::invalid_argument("invalid group reference");
        flush();
        parts.push_back({QString(), group});
    };
    for (qsizetype i = 0; i < replacement.size(); ++i) {
        const QChar c = replacement[i];
        if (c != QLatin1Char('\\')) {
            literal += c;
            continue;
        }
        if (i + 1 >= replacement.size()) throw std::invalid_argument("bad escape (end of pattern)");
        const QChar next = replacement[++i];
        if (next.isDigit()) {
            QString digits(next);
            // A second digit is taken if there is one, but never a third: \10 is group 10, and
            // \105 is group 10 followed by a literal 5.
            if (i + 1 < replacement.size() && replacement[i + 1].isDigit()) digits += replacement[++i];
            add_group(digits.toInt());
        } else if (next == QLatin1Char('g')) {
            const qsizetype close = replacement.indexOf(QLatin1Char('>'), i + 1);
            if (i + 1 >= replacement.size() || replacement[i + 1] != QLatin1Char('<') || close < 0)
                throw std::invalid_argument("missing group name");
            const QString name = replacement.mid(i + 2, close - i - 2);
            bool numeric = false;
            const int number = name.toInt(&numeric);
            // Qt lists group names by group number, with empty entries for unnamed groups, so a
            // name's place in the list is its number. For (\d+)(?<w>\w+) the list is "", "", "w",
            // and w gives 2.
            add_group(numeric ? number : static_cast<int>(pattern.namedCaptureGroups().indexOf(name)));
            i = close;
        } else {
            // These are characters to insert, so \b stands for a backspace here and not for the
            // word boundary it means in a pattern.
            static const QHash<QChar, QChar> escapes{{'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'a', '\a'},
                                                     {'b', '\b'}, {'f', '\f'}, {'v', '\v'}, {'\\', '\\'}};
            // The table is consulted first; other ASCII letters are errors, and any remaining
            // character keeps its backslash.
            if (escapes.contains(next)) {
                literal += escapes.value(next);
            } else if (next.isLetter() && next.unicode() < 128) {
                throw std::invalid_argument("bad escape");
            } else {
                literal += c;
                literal += next;
            }
        }
    }
    // Stores the text after the last group, which no later group would flush.
    flush();
    return parts;
}

// Every non-overlapping occurrence replaced; the count of substitutions.
std::pair<QString, int> substitute_all(const QRegularExpression& pattern, const QString& replacement,
                                       const QString& text) {
    // An invalid pattern would simply yield no matches; throwing lets the caller skip the text by
    // the same route as a bad template.
    if (!pattern.isValid()) throw std::invalid_argument("invalid pattern");
    // Parsed once, ahead of the matching, so a bad template throws even when the text holds no
    // match, and each match only fills in its groups.
    const std::vector<TemplatePart> parts = parse_template(replacement, pattern);
    QString out;
    qsizetype last = 0;
    int count = 0;
    QRegularExpressionMatchIterator it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        // A group that took no part in this match is a null string and adds nothing.
        for (const TemplatePart& part : parts) out += part.group < 0 ? part.literal : m.captured(part.group);
        last = m.capturedEnd();
        ++count;
    }
    out += text.mid(last);
    return {out, count};
}

// Spans are in code points, as the dialog records them.
std::pair<int, int> code_point_span(const QString& text, qsizetype start, qsizetype end) {
    const auto before = [&](qsizetype offset) { return static_cast<int>(utils::code_point_length(text.left(offset))); };
    return {before(start), before(end)};
}

// Shared by reading and writing. True guarantees a cue list that reaches cue_index, which is what
// lets the callers dereference it without further tests.
bool valid_target(const data::ScriptData* script_data, int cue_index) {
    const models::CueListPtr cues = script_data ? script_data->cues() : nullptr;
    return cues && !cues->empty() && cue_index >= 0 && cue_index < static_cast<int>(cues->size());
}

}  // namespace

// A code the catalogue has no name for is shown in capitals, "xx" as "XX", so the name is empty
// only for an empty code.
QString MainConsoleWindow::_get_language_display_name(const QString& lang_code) {
    const QString name = data::get_language_display_name(lang_code);
    return name.isEmpty() ? lang_code.toUpper() : name;
}

// Gives no value for a cue that does not exist, and an empty string for a language the cue has no
// text in.
std::optional<QString> MainConsoleWindow::_get_text_for_match(const SearchReplaceMatch& match) {
    if (!valid_target(script_data.get(), match.cue_index)) return std::nullopt;
    const models::CuePtr& cue = (*script_data->cues())[static_cast<std::size_t>(match.cue_index)];
    if (!match.language_code) return cue->line;
    return cue->translation.value(*match.language_code);
}

// Writes through the table model when the text has a cell and straight into the cue otherwise. The
// result is whatever setData reports, or true for the direct write.
bool MainConsoleWindow::_set_text_for_match(const SearchReplaceMatch& match, const QString& new_text) {
    if (!valid_target(script_data.get(), match.cue_index)) return false;
    if (!match.language_code) {
        const int visible = _ensure_visible_row_for_search(match.cue_index);
        if (visible < 0) return false;
        return script_model->setData(script_model->index(visible, ScriptTableModel::COLUMN_LINE), new_text,
                                     Qt::EditRole);
    }
    const QString code = *match.language_code;
    // The name recorded with the match is preferred, since columns are found by display name; the
    // catalogue name stands in when none was recorded.
    const QString display = match.language_display.value_or(QString()).isEmpty() ? _get_language_display_name(code)
                                                                                 : *match.language_display;
    const std::vector<QString> names = script_model->translation_columns.keys();
    const auto found = std::find(names.begin(), names.end(), display);
    if (found != names.end()) {
        // Both filters are settled before the index is built, as the row depends on whether the
        // character filter is still active.
        _ensure_language_column_visible(code);
        const int visible = _ensure_visible_row_for_search(match.cue_index);
        if (visible < 0) return false;
        const int column =
            static_cast<int>(ScriptTableModel::BASE_COLUMN_NAMES.size() + std::distance(names.begin(), found));
        return script_model->setData(script_model->index(visible, column), new_text, Qt::EditRole);
    }
    // No cell for this language: the cue holds the text alone.
    (*script_data->cues())[static_cast<std::size_t>(match.cue_index)]->translation.set(code, new_text);
    // The model did not see the direct write, so it is told of the change here; otherwise the edit
    // would not count as unsaved.
    script_model->set_modified(true);
    emit script_model->dataModified();
    return true;
}

std::optional<std::pair<int, int>> MainConsoleWindow::_find_span_for_match(const QString& text,
                                                                         const QRegularExpression& pattern,
                                                                         const QString& expected) {
    if (!pattern.pattern().isEmpty() && pattern.isValid()) {
        QRegularExpressionMatchIterator it = pattern.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            // A null expected text accepts the first match. An empty but non-null one is compared
            // like any other text, so it fits only a match of zero length.
            if (expected.isNull() || m.captured(0) == expected) {
                return code_point_span(text, m.capturedStart(), m.capturedEnd());
            }
        }
    }
    // Plain search is the last resort, for when the pattern no longer matches. The test for empty
    // matters because indexOf would find an empty string at 0.
    if (!expected.isEmpty()) {
        const qsizetype at = text.indexOf(expected);
        if (at >= 0) return code_point_span(text, at, at + expected.size());
    }
    return std::nullopt;
}

int MainConsoleWindow::_ensure_visible_row_for_search(int actual_row) {
    if (actual_row < 0) return -1;
    const auto& filter = script_model->filtered_characters();
    if (!filter || filter->isEmpty()) return actual_row;
    const int visible = script_model->get_visible_row(actual_row);
    // The cue is filtered out. With the filter cleared, rows and cue indexes coincide, so the
    // index can be returned unchanged.
    if (visible == -1) {
        script_model->clear_character_filter();
        return actual_row;
    }
    return visible;
}

void MainConsoleWindow::_ensure_language_column_visible(const QString& language_code) {
    if (language_code.isEmpty()) return;
    try {
        const auto& visible = script_model->get_visible_languages();
        // A language that is already visible leaves the filter alone, so the user's selection is
        // lost only when it hides the target.
        if (visible && !visible->contains(language_code)) script_model->clear_language_filter();
    } catch (...) {
        // Showing the column is a courtesy; the write goes on without it.
    }
}

int MainConsoleWindow::apply_search_replace_all(const QRegularExpression& pattern, const QString& replacement,
                                                const std::vector<SearchReplaceMatch>& matches) {
    if (matches.empty()) return 0;
    using Key = std::pair<int, std::optional<QString>>;
    // Kept in order of first appearance. The optional code in the key separates a cue's original
    // line from its translations, and the stored pointers stay good because matches is not changed
    // here.
    std::vector<std::pair<Key, const SearchReplaceMatch*>> groups;
    for (const SearchReplaceMatch& match : matches) {
        const Key key{match.cue_index, match.language_code};
        const bool seen = std::any_of(groups.begin(), groups.end(), [&](const auto& g) { return g.first == key; });
        if (!seen) groups.emplace_back(key, &match);
    }
    int total = 0;
    for (const auto& [key, first] : groups) {
        // The text is read inside the loop, just before its replacement, so each rewrite starts
        // from what the cue holds at that moment.
        const std::optional<QString> text = _get_text_for_match(*first);
        if (!text) continue;
        std::pair<QString, int> replaced;
        try {
            replaced = substitute_all(pattern, replacement, *text);
        } catch (const std::invalid_argument&) {
            continue;
        }
        if (replaced.second == 0) continue;
        // Counted only once the write is accepted, so a refused cell adds nothing to the total.
        if (_set_text_for_match(*first, replaced.first)) total += replaced.second;
    }
    return total;
}

}  // namespace tarvo::views
