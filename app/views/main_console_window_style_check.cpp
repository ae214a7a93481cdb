// The line style check over the open script, and the two ways it points at
// edit-table rows: one row to jump to, or every problem row at once. Rows
// are those of the table as shown, visible rows under a character filter.
#include <QItemSelectionModel>
#include <algorithm>
#include <cmath>
#include <QMessageBox>
#include <QTableView>

#include "app/data/language_catalogue.h"
#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/views/main_console.h"
#include "app/views/main_console_document_helpers.h"
#include "app/views/main_console_window.h"
#include "app/views/script_detector_dialog.h"

namespace tarvo::views {

namespace {
// A style value as a number; missing, empty, zero or unreadable gives none.
std::optional<double> style_number(const utils::Json& style, const char* key) {
    // at() throws on a missing key or a value that is no object, so both cases leave here first.
    if (!style.is_object() || !style.contains(key)) return std::nullopt;
    const utils::Json& value = style.at(key);
    double number = 0;
    if (value.is_number()) {
        number = value.get<double>();
    } else if (value.is_string()) {
        bool ok = false;
        // Numbers stored as text are accepted, blanks around them included: " 36 " reads as 36.
        number = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        if (!ok) return std::nullopt;
    } else {
        return std::nullopt;
    }
    // Zero counts as not set, so the callers' defaults apply. Infinity and NaN must not pass
    // either, because style_int casts the result to int and that cast is undefined for them.
    if (number == 0 || !std::isfinite(number)) return std::nullopt;
    return number;
}

// The cast cuts towards zero, so 36.7 gives 36. Only an exact zero takes the fallback: 0.4 passes
// style_number and gives 0.
int style_int(const utils::Json& style, const char* key, int fallback) {
    const std::optional<double> number = style_number(style, key);
    return number ? static_cast<int>(*number) : fallback;
}
}  // namespace

// Each run builds a new dialog and gives it the cues, the language list and the current style
// before showing it. An exception on the way is logged and shown as a warning instead of leaving
// the method.
void MainConsoleWindow::detect_subtitle_style() {
    try {
        if (!script_data || !script_data->cues() || script_data->cues()->empty()) {
            QMessageBox::information(this, i18n::tr("提示"), i18n::tr("请先加载剧本文件"));
            return;
        }
        if (_script_detector_dialog) {
            // A failure while closing the earlier dialog is dropped, so that it cannot keep the
            // new check from opening.
            try {
                // A dialog still checking closes itself once its check ends.
                _script_detector_dialog->close();
            } catch (...) {
            }
        }
        auto* dialog = new ScriptDetectorDialog(this);
        // From here on the member names the newest dialog. _apply_style_changes uses it to pass
        // later style changes on while that dialog is visible.
        _script_detector_dialog = dialog;

        std::vector<std::pair<QString, i18n::TextValue>> languages;
        std::optional<QString> original;
        if (models::SubtitleDocument* document = script_data->document()) {
            const QStringList codes = document->get_all_languages();
            // The first language of the script's metadata counts as the original. first() needs a
            // non-empty list, hence the test.
            if (!document->meta.language.isEmpty()) original = document->meta.language.first();
            for (const QString& code : codes) {
                QString label = data::get_language_display_name(code);
                if (label.isEmpty()) label = code;
                // Only the label gets the suffix; the code in the pair stays bare. With codes zh
                // and en and zh as the original, the zh label alone is marked.
                if (original && code == *original) {
                    languages.emplace_back(code, i18n::tr("{v0} (原始语言)", {{"v0", label}}));
                } else {
                    languages.emplace_back(code, label);
                }
            }
            // A document that reports no codes gets one entry, "original", which also replaces a
            // language taken from the metadata. It is the same code setup_style_management puts
            // into selected_languages.
            if (languages.empty()) {
                languages.emplace_back(QStringLiteral("original"), i18n::tr("原始语言"));
                original = QStringLiteral("original");
            }
            qCDebug(lcMainConsole).noquote() << QStringLiteral("检测到语言: %1, 原始语言: %2")
                                                    .arg(codes.join(QStringLiteral(", ")), original.value_or(QStringLiteral("None")));
        } else {
            languages.emplace_back(QStringLiteral("original"), i18n::tr("原始语言"));
            original = QStringLiteral("original");
            qCDebug(lcMainConsole).noquote() << QStringLiteral("使用默认语言设置");
        }
        // cues() may be dereferenced here because the check at the top has ruled out a null or
        // empty list.
        dialog->set_script_data(*script_data->cues(), languages, original);

        ScriptDetectorDialog::StyleArgs args;
        // "font_size" stands in only when "size" is missing altogether.
        const bool has_size = style_data.is_object() && style_data.contains("size");
        // A "size" that is present but zero or unreadable gives 24 and does not fall through to
        // "font_size": size 0 with font_size 30 still gives 24.
        args.font_size = style_int(style_data, has_size ? "size" : "font_size", 24);
        args.scene_key = std::nullopt;
        args.selected_languages = QStringList(selected_languages);
        args.line_height = style_number(style_data, "line_height").value_or(1.2);
        args.language_spacing = style_int(style_data, "language_spacing", 15);
        args.scale_min = style_number(style_data, "scale_min").value_or(0.5);
        args.scale_max = style_number(style_data, "scale_max").value_or(3.0);
        args.style_settings = style_data.is_object() ? style_data : utils::Json::object();
        dialog->set_style_settings(args);

        // The dialog is new on each run, so one connection per dialog is enough and a jump is
        // handled once.
        connect(dialog, &ScriptDetectorDialog::jump_to_line, this, &MainConsoleWindow::jump_to_line);
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
    } catch (...) {
        const QString text = exception_text(std::current_exception());
        qCWarning(lcMainConsole).noquote() << QStringLiteral("样式检测失败: %1").arg(text);
        QMessageBox::warning(this, i18n::tr("错误"), i18n::tr("样式检测失败：{v0}", {{"v0", text}}));
    }
}

void MainConsoleWindow::jump_to_line(int row) {
    try {
        if (!script_table || !script_model) return;
        QAbstractItemModel* model = script_table->model();
        if (!model) return;
        const int rows = model->rowCount();
        if (row >= 0 && row < rows) {
            script_table->selectRow(row);
            script_table->scrollTo(model->index(row, 0), QAbstractItemView::PositionAtCenter);
            qCDebug(lcMainConsole).noquote() << QStringLiteral("跳转到第 %1 行").arg(row + 1);
        } else {
            qCWarning(lcMainConsole).noquote() << QStringLiteral("行号 %1 超出范围 (总共 %2 行)").arg(row + 1).arg(rows);
        }
    } catch (...) {
        qCWarning(lcMainConsole).noquote() << QStringLiteral("跳转到行失败: %1").arg(exception_text(std::current_exception()));
    }
}

// Replaces the table's selection with the cells of the given rows and centres the view on the
// topmost one.
void MainConsoleWindow::highlight_problem_lines(const QList<int>& problem_rows) {
    try {
        if (!script_table) return;
        QAbstractItemModel* model = script_table->model();
        if (!model) return;
        const int rows = model->rowCount();
        const int columns = model->columnCount();
        // Cleared before the list is looked at, so an empty list removes an earlier highlight.
        script_table->clearSelection();
        if (QItemSelectionModel* selection = script_table->selectionModel()) {
            for (const int row : problem_rows) {
                // Rows outside the current model are skipped; the list may have been made when the
                // table showed more rows.
                if (row < 0 || row >= rows) continue;
                // Cells are added one by one with the Select flag, so each row joins those already
                // selected. Calling selectRow for each could replace the previous row instead.
                for (int column = 0; column < columns; ++column)
                    selection->select(model->index(row, column), QItemSelectionModel::Select);
            }
        }
        if (!problem_rows.isEmpty()) {
            // The list need not be sorted: for rows 7, 3 and 5 the view centres on row 3. The test
            // for an empty list is needed because min_element would then return end(), which must
            // not be dereferenced.
            const int first = *std::min_element(problem_rows.begin(), problem_rows.end());
            if (first >= 0 && first < rows)
                script_table->scrollTo(model->index(first, 0), QAbstractItemView::PositionAtCenter);
        }
        qCInfo(lcMainConsole).noquote() << QStringLiteral("高亮了 %1 个问题行").arg(problem_rows.size());
    } catch (...) {
        qCWarning(lcMainConsole).noquote() << QStringLiteral("高亮问题行失败: %1").arg(exception_text(std::current_exception()));
    }
}

}  // namespace tarvo::views
