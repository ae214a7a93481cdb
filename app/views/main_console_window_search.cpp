// The search-and-replace dialog's side of the console: the texts it may
// search, showing a hit in the edit table and replacing hits. Offsets are
// code points. The dialog is non-modal, so every call reads the document
// afresh and a replacement checks the hit's text before changing anything.
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QTabWidget>
#include <QTableView>
#include <stdexcept>

#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/utils/unicode_text.h"
#include "app/views/console_host.h"
#include "app/views/main_console.h"
#include "app/views/script_table_model.h"
#include "app/views/search_replace_dialog.h"

namespace tarvo::views {

namespace {

// Converts a Qt string offset, counted in UTF-16 units, to code points. In "a😀b" the b is at
// UTF-16 offset 3 but at code point 2, as the emoji takes two units.
qsizetype code_points_before(const QString& text, qsizetype utf16_offset) {
    return utils::code_point_length(text.left(utf16_offset));
}

// Expands a substitution template for one match: \1, \g<1>, \g<name>, \\ and
// the usual character escapes; anything else with a backslash is an error.
QString expand_template(const QString& templ, const QRegularExpressionMatch& match, const QRegularExpression& pattern) {
    QString out;
    for (qsizetype i = 0; i < templ.size(); ++i) {
        const QChar c = templ.at(i);
        if (c != QLatin1Char('\\')) {
            out += c;
            continue;
        }
        // Steps onto the character after the backslash. A template that ends in a single backslash
        // has none and is refused.
        if (++i >= templ.size()) throw std::invalid_argument("bad escape (end of pattern)");
        const QChar e = templ.at(i);
        // Tries the reference as a number first and as a name only if that fails. Group 0 is the
        // whole match. A group that exists but took no part in the match yields an empty string,
        // while one the pattern lacks throws.
        auto group_text = [&](const QString& ref) {
            bool numeric = false;
            const int number = ref.toInt(&numeric);
            if (numeric) {
                if (number < 0 || number > pattern.captureCount()) throw std::invalid_argument("invalid group reference");
                return match.captured(number);
            }
            if (!pattern.namedCaptureGroups().contains(ref)) throw std::invalid_argument("unknown group name");
            return match.captured(ref);
        };
        if (e.isDigit()) {
            QString digits(e);
            // At most two digits are read, so \12 means group 12 and \123 means group 12 followed
            // by a literal 3. To put a digit after group 1, write \g<1>0.
            if (i + 1 < templ.size() && templ.at(i + 1).isDigit()) digits += templ.at(++i);
            out += group_text(digits);
        } else if (e == QLatin1Char('g')) {
            // For \g<12>x, i is 1 on the g and close is 5, so mid(3, 2) gives "12". Setting i to
            // close lets the loop carry on with the x.
            const qsizetype close = templ.indexOf(QLatin1Char('>'), i);
            if (i + 1 >= templ.size() || templ.at(i + 1) != QLatin1Char('<') || close < 0)
                throw std::invalid_argument("missing group name");
            out += group_text(templ.mid(i + 2, close - i - 2));
            i = close;
        } else if (e == QLatin1Char('\\')) {
            out += e;
        } else if (e == QLatin1Char('n')) {
            out += QLatin1Char('\n');
        } else if (e == QLatin1Char('t')) {
            out += QLatin1Char('\t');
        } else if (e == QLatin1Char('r')) {
            out += QLatin1Char('\r');
        } else if (e.isLetter() && e.unicode() < 128) {
            throw std::invalid_argument("bad escape");
        } else {
            out += QLatin1Char('\\');
            out += e;
        }
    }
    return out;
}

// Replaces every non-overlapping match; (new text, substitutions).
std::pair<QString, int> substitute_all(const QRegularExpression& pattern, const QString& templ, const QString& text) {
    // Copies the text between matches unchanged and puts the expanded template in place of each
    // match. With (\d+) and [\1], "a12b3" becomes "a[12]b[3]" with a count of 2. The template is
    // expanded per match, so a malformed one throws only when there is at least one match.
    QString out;
    int count = 0;
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        out += text.mid(last, match.capturedStart() - last);
        out += expand_template(templ, match, pattern);
        // Kept in UTF-16 units like the match offsets, so no conversion to code points is needed
        // inside this loop.
        last = match.capturedEnd();
        ++count;
    }
    out += text.mid(last);
    return {out, count};
}

}  // namespace

// The edit toolbar's search button reaches the dialog through the command
// table.
void MainConsoleWindow::_register_search_commands() {
    register_command(QStringLiteral("open_search_replace_dialog"), [this](bool) { open_search_replace_dialog(); });
}

void MainConsoleWindow::open_search_replace_dialog() {
    // The dialog needs at least one cue to search; otherwise the user is told and no dialog is
    // created.
    if (!script_data || !script_data->cues() || script_data->cues()->empty()) {
        QMessageBox::information(this, i18n::tr("提示"), i18n::tr("请先加载或创建剧本，再执行搜索/替换。"));
        return;
    }
    // One dialog is kept and reused: if it still exists it is only brought to the front.
    auto* dialog = qobject_cast<SearchReplaceDialog*>(search_replace_dialog.data());
    if (!dialog) {
        dialog = new SearchReplaceDialog(this, this);
        search_replace_dialog = dialog;
        // destroyed is emitted from the QObject destructor, when the object is no longer a
        // SearchReplaceDialog. The handler therefore only clears the stored pointer and does not
        // touch the object.
        connect(dialog, &QObject::destroyed, this, [this](QObject* obj) { _on_search_replace_dialog_closed(obj); });
    }
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    // A reused dialog may hold hits from before the script was edited, so it is refreshed each
    // time it is opened.
    dialog->refresh_after_data_change();
}

void MainConsoleWindow::_on_search_replace_dialog_closed(QObject* /*obj*/) { search_replace_dialog = nullptr; }

// Lists every searchable text in cue order, the original line first and then that cue's
// translations. A cue with two translations gives three targets. A target without a language code
// stands for the original line.
std::vector<MainConsoleWindow::SearchTarget> MainConsoleWindow::get_search_targets() {
    std::vector<SearchTarget> targets;
    const models::CueListPtr cues = script_data ? script_data->cues() : nullptr;
    if (!cues) return targets;
    QHash<QString, QString> names;
    // Turns the name-to-code columns round so a code finds its column title. If two columns share
    // a code, the later name wins. Codes without a column get the general display name below.
    for (const auto& [name, code] : script_model->translation_columns) names.insert(code, name);
    for (int i = 0; i < static_cast<int>(cues->size()); ++i) {
        const models::CuePtr& cue = (*cues)[i];
        // The index is the cue's place in the full list, not its table row, so it stays usable
        // while a character filter hides rows.
        targets.emplace_back(i, std::nullopt, std::nullopt, cue->line);
        for (const auto& [code, text] : cue->translation) {
            const QString name = names.contains(code) ? names.value(code) : _get_language_display_name(code);
            targets.emplace_back(i, name, code, text);
        }
    }
    return targets;
}

// Brings a hit into view: edit tab first, then any filter hiding the cell, then the cell itself.
// It returns false if there are no cues or no valid cell. Failures while switching tabs or moving
// the selection are swallowed and do not change the result.
bool MainConsoleWindow::focus_on_search_match(const SearchReplaceMatch& match) {
    if (!script_data || !script_data->cues() || script_data->cues()->empty()) return false;
    try {
        if (tab_widget && edit_tab) {
            if (ConsolePages* pages = console_pages(this))
                pages->setCurrentWidget(edit_tab);
            else
                tab_widget->setCurrentWidget(edit_tab);
        }
    } catch (...) {
    }
    // Filters are dealt with before the index is built, because clearing one can change which row
    // the cue occupies.
    _ensure_language_column_visible(match.language_code.value_or(QString()));
    const int row = _ensure_visible_row_for_search(match.cue_index);
    if (row < 0) return false;
    // The original line's column is also the fallback for a translation that has no column of its
    // own, so the right row is still shown.
    int column = ScriptTableModel::COLUMN_LINE;
    if (match.language_code && !match.language_code->isEmpty()) {
        const QString name = match.language_display && !match.language_display->isEmpty()
                                 ? *match.language_display
                                 : _get_language_display_name(*match.language_code);
        const std::vector<QString> keys = script_model->translation_columns.keys();
        // Translation columns follow the base columns in the order of the keys, so the third key
        // lies at the base count plus 2.
        if (auto it = std::find(keys.begin(), keys.end(), name); it != keys.end())
            column = static_cast<int>(ScriptTableModel::BASE_COLUMN_NAMES.size() + (it - keys.begin()));
    }
    const QModelIndex index = script_model->index(row, column);
    if (!index.isValid()) return false;
    try {
        if (QTableView* table = script_table) {
            table->setCurrentIndex(index);
            table->selectRow(row);
            // Selecting the row moves the current cell to its first column and
            // the selection feedback scrolls to it: put both back on the hit.
            if (QItemSelectionModel* selection = table->selectionModel())
                selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
            table->scrollTo(index, QAbstractItemView::PositionAtCenter);
            table->setFocus(Qt::OtherFocusReason);
        }
    } catch (...) {
    }
    return true;
}

// Replaces one hit after reading its text again. If the recorded span no longer holds the recorded
// text, the hit is looked up anew; if that fails too, nothing is written and false is returned.
bool MainConsoleWindow::apply_search_replacement(const SearchReplaceMatch& match, const QString& replacement,
                                                 const QRegularExpression& pattern) {
    const std::optional<QString> text = _get_text_for_match(match);
    if (!text) return false;
    std::optional<std::pair<int, int>> span = std::make_pair(match.start, match.end);
    const qsizetype length = utils::code_point_length(*text);
    // The bounds are tested before the slicing. For "one two" with a hit at 4 to 7, the first 7
    // code points from position 4 on give "two", which must equal the recorded text.
    const bool fits = match.start >= 0 && match.end <= length && match.start <= match.end &&
                      utils::code_point_mid(utils::code_point_left(*text, match.end), match.start) == match.matched_text;
    if (!fits) span = _find_span_for_match(*text, pattern, match.matched_text);
    if (!span) return false;
    // Inserted literally: no group references are expanded here.
    const QString new_text = utils::code_point_left(*text, span->first) + replacement + utils::code_point_mid(*text, span->second);
    return _set_text_for_match(match, new_text);
}

// Rewrites each affected text once, however many hits it had, and returns the number of
// substitutions actually stored. The hits only tell which texts to visit; their spans are not
// used, since the pattern is run again on the current text.
int MainConsoleWindow::apply_search_replace_all(const QRegularExpression& pattern, const QString& replacement,
                                                const std::vector<SearchReplaceMatch>& matches) {
    if (matches.empty()) return 0;
    std::vector<const SearchReplaceMatch*> groups;
    for (const SearchReplaceMatch& m : matches) {
        // Hits with the same cue and language belong to one text. Three hits in cue 4's line and
        // one in cue 7's give two groups; without this, cue 4 would be rewritten three times and
        // its new text replaced again.
        const bool seen = std::any_of(groups.begin(), groups.end(), [&](const SearchReplaceMatch* g) {
            return g->cue_index == m.cue_index && g->language_code == m.language_code;
        });
        if (!seen) groups.push_back(&m);
    }
    int total = 0;
    for (const SearchReplaceMatch* first : groups) {
        const std::optional<QString> text = _get_text_for_match(*first);
        if (!text) continue;
        std::pair<QString, int> result;
        try {
            // A template that cannot be expanded throws here for every text with a match, so
            // nothing is changed and the total stays 0.
            result = substitute_all(pattern, replacement, *text);
        } catch (const std::exception&) {
            continue;
        }
        // A text that no longer matches is not written, which keeps it from being marked as
        // modified.
        if (result.second == 0) continue;
        if (_set_text_for_match(*first, result.first)) total += result.second;
    }
    return total;
}

// Turns a cue index into a table row. With a filter showing cues 2, 5 and 9, cue 5 is row 1. Cue 3
// is hidden, so the filter is cleared and row 3 is returned. Only a negative index passed in gives
// -1 by the first test.
int MainConsoleWindow::_ensure_visible_row_for_search(int actual_row) {
    if (actual_row < 0) return -1;
    const auto& filter = script_model->filtered_characters();
    if (!filter || filter->isEmpty()) return actual_row;
    const int visible = script_model->get_visible_row(actual_row);
    if (visible == -1) {
        script_model->clear_character_filter();
        return actual_row;
    }
    return visible;
}

void MainConsoleWindow::_ensure_language_column_visible(const QString& language_code) {
    if (language_code.isEmpty()) return;
    try {
        // An unset value means no language filter is active. Otherwise the filter is dropped only
        // if it hides this language, and then for all languages at once.
        const auto& visible = script_model->get_visible_languages();
        if (visible && !visible->contains(language_code)) script_model->clear_language_filter();
    } catch (...) {
    }
}

// An empty optional means the cue is gone. A cue that merely lacks the translation gives an empty
// string, so callers can tell the two apart.
std::optional<QString> MainConsoleWindow::_get_text_for_match(const SearchReplaceMatch& match) {
    const models::CueListPtr cues = script_data ? script_data->cues() : nullptr;
    if (!cues || cues->empty() || match.cue_index < 0 || match.cue_index >= static_cast<int>(cues->size()))
        return std::nullopt;
    const models::CuePtr& cue = (*cues)[match.cue_index];
    if (!match.language_code) return cue->line;
    return cue->translation.value(*match.language_code);
}

bool MainConsoleWindow::_set_text_for_match(const SearchReplaceMatch& match, const QString& new_text) {
    const models::CueListPtr cues = script_data ? script_data->cues() : nullptr;
    if (!cues || cues->empty() || match.cue_index < 0 || match.cue_index >= static_cast<int>(cues->size()))
        return false;
    if (!match.language_code) {
        const int row = _ensure_visible_row_for_search(match.cue_index);
        if (row < 0) return false;
        // The edit goes through the model, whose row is the visible one, so the cue index must be
        // converted first.
        return script_model->setData(script_model->index(row, ScriptTableModel::COLUMN_LINE), new_text);
    }
    const QString name = match.language_display && !match.language_display->isEmpty()
                             ? *match.language_display
                             : _get_language_display_name(*match.language_code);
    const std::vector<QString> keys = script_model->translation_columns.keys();
    // Columns are keyed by display name, not by code, so the name decides whether the text has a
    // cell to be written through.
    if (auto it = std::find(keys.begin(), keys.end(), name); it != keys.end()) {
        _ensure_language_column_visible(*match.language_code);
        const int row = _ensure_visible_row_for_search(match.cue_index);
        if (row < 0) return false;
        const int column = static_cast<int>(ScriptTableModel::BASE_COLUMN_NAMES.size() + (it - keys.begin()));
        return script_model->setData(script_model->index(row, column), new_text);
    }
    (*cues)[match.cue_index]->translation.set(*match.language_code, new_text);
    // The write above bypasses setData, so the modified state and the change signal have to be
    // raised here by hand.
    script_model->set_modified(true);
    emit script_model->dataModified();
    return true;
}

std::optional<std::pair<int, int>> MainConsoleWindow::_find_span_for_match(const QString& text,
                                                                           const QRegularExpression& pattern,
                                                                           const QString& expected) {
    // The pattern is tried before a plain search because it knows the context. With \bcat\b and
    // "concat cat", the plain search would stop at 3, inside the first word, while the pattern
    // finds the hit at 7.
    if (pattern.isValid() && !pattern.pattern().isEmpty()) {
        QRegularExpressionMatchIterator it = pattern.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            if (m.captured(0) == expected) {
                const int start = static_cast<int>(code_points_before(text, m.capturedStart()));
                return std::make_pair(start, start + static_cast<int>(utils::code_point_length(m.captured(0))));
            }
        }
    }
    // Searching for an empty string succeeds at offset 0, which would pass the start of the text
    // off as the hit.
    if (expected.isEmpty()) return std::nullopt;
    const qsizetype at = text.indexOf(expected);
    if (at < 0) return std::nullopt;
    const int start = static_cast<int>(code_points_before(text, at));
    return std::make_pair(start, start + static_cast<int>(utils::code_point_length(expected)));
}

}  // namespace tarvo::views
