// The current cue's row in the performance table (highlighted, selected,
// taller and centred) and the alignment's assist row.
#include <QDebug>
#include <QHeaderView>
#include <QTableView>
#include <exception>

#include "app/views/main_console_document_helpers.h"
#include "app/views/main_console_window.h"
#include "app/views/script_table_model.h"
#include "app/views/theater_table_delegate.h"

namespace tarvo::views {

namespace {
// Moves the performance table's highlight from the previous cue to the current one, and separately
// marks the row that assist mode points at. Callers speak in cue indexes, while the table's
// selection, row heights and scrolling need visible rows; visible_row_of translates between them
// and gives -1 when the result falls outside the model's rows. The last highlighted index is kept
// in _prev_theater_highlight_row, which decides whether there is work to do and which row returns
// to its normal height. Both updates log their errors instead of passing them to the caller.
int visible_row_of(const ScriptTableModel& model, int actual_index) {
    const int row = model.filtered_characters() ? model.get_visible_row(actual_index) : actual_index;
    return row >= 0 && row < model.rowCount() ? row : -1;
}
}  // namespace

void MainConsoleWindow::update_theater_highlight(int row_index) {
    try {
        if (!theater_table || !theater_model) return;
        _refresh_theater_position(row_index);
        // No earlier highlight counts as -1, so a first call with -1 stops at the next line. The
        // position refresh above still runs when the row is unchanged.
        const int previous = _prev_theater_highlight_row.value_or(-1);
        if (previous == row_index) return;

        const int cue_count = theater_model->get_cues() ? static_cast<int>(theater_model->get_cues()->size()) : 0;
        const bool in_list = row_index >= 0 && row_index < cue_count;
        // Painting is held back so that the old row's shrinking, the new selection and the new
        // height appear as one change. Both ways out of the inner try must switch it on again.
        theater_table->setUpdatesEnabled(false);
        try {
            theater_model->clear_highlighting();
            const auto* delegate = qobject_cast<const TheaterTableDelegate*>(theater_table->itemDelegate());
            QHeaderView* header = theater_table->verticalHeader();
            // The header keeps the height given to a section, so the old row must be set back
            // explicitly. Its row is looked up under the filter in force now, and a cue that has
            // no visible row is skipped.
            if (header && previous >= 0) {
                if (const int row = visible_row_of(*theater_model, previous); row >= 0) {
                    header->resizeSection(row, delegate ? delegate->row_height(theater_table, row)
                                                        : TheaterTableDelegate::ROW_HEIGHT_NORMAL);
                }
            }
            theater_table->clearSelection();
            if (in_list) {
                // The model takes the cue index, but selectRow and resizeSection take the visible
                // row. A cue hidden by the character filter is therefore highlighted in the model
                // without any selection or resizing.
                theater_model->highlight_row(row_index);
                if (const int row = visible_row_of(*theater_model, row_index); row >= 0) {
                    theater_table->selectRow(row);
                    if (header) {
                        const int selected = delegate ? delegate->selected_row_height(theater_table, row) : 0;
                        // Without a delegate the measured height is 0, so the minimum wins; a long
                        // cue that measures more than the minimum gets its full height.
                        header->resizeSection(row, std::max(TheaterTableDelegate::ROW_HEIGHT_SELECTED_MIN, selected));
                    }
                }
            }
            // Stored only once the steps above have succeeded: after a throw the old value stays,
            // and a repeated call with the same index tries again. An index outside the list is
            // stored too.
            _prev_theater_highlight_row = row_index;
        } catch (...) {
            // Never leave the table frozen.
            theater_table->setUpdatesEnabled(true);
            throw;
        }
        theater_table->setUpdatesEnabled(true);
        if (in_list) {
            const int row = visible_row_of(*theater_model, row_index);
            if (row >= 0 && theater_table->model()) {
                theater_table->scrollTo(theater_table->model()->index(row, 0), QAbstractItemView::PositionAtCenter);
            }
        }
    } catch (...) {
        qWarning().noquote() << QStringLiteral("更新剧场模式高亮失败: ") + exception_text(std::current_exception());
    }
}

void MainConsoleWindow::_update_assist_highlight(const utils::Json& snapshot) {
    try {
        if (!theater_model) return;
        // A missing key and a null both read as empty text, which lets the mode fall back from one
        // key to the other. Values that are not strings are given as their JSON text.
        const auto text_at = [&snapshot](const char* key) -> QString {
            if (!snapshot.contains(key) || snapshot[key].is_null()) return QString();
            const utils::Json& v = snapshot[key];
            return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString::fromStdString(v.dump());
        };
        QString mode = text_at("display_mode_label");
        if (mode.isEmpty()) mode = text_at("control_mode");
        // Brings spellings together before the comparison: " ai_assist " becomes "AI-ASSIST".
        mode = mode.trimmed().toUpper().replace(QLatin1Char('_'), QLatin1Char('-'));
        if (mode != QLatin1String("AI-ASSIST")) {
            theater_model->clear_assist_highlight();
            return;
        }
        // Accepts a number or numeric text, so 12.5 and " 12.5 " give the same value, while a
        // missing key or null gives no value.
        const auto number_at = [&snapshot](const char* key) -> std::optional<double> {
            if (!snapshot.contains(key) || snapshot[key].is_null()) return std::nullopt;
            const utils::Json& v = snapshot[key];
            if (v.is_number()) return v.get<double>();
            if (v.is_string()) {
                bool ok = false;
                const double d = QString::fromStdString(v.get<std::string>()).trimmed().toDouble(&ok);
                if (ok) return d;
            }
            // Thrown out to the outer handler, which leaves the assist row as it was before this
            // snapshot.
            throw std::invalid_argument(std::string("not a number: ") + key);
        };
        const std::optional<double> row = number_at("display_doc_row");
        const std::optional<double> progress = number_at("display_progress");
        // The cast drops the fraction, so 4.9 marks row 4. A snapshot without a row passes -1, and
        // the progress is passed on even when it is absent.
        theater_model->set_assist_highlight(row ? static_cast<int>(*row) : -1, progress);
    } catch (...) {
        qDebug().noquote() << QStringLiteral("assist highlight update failed: ") + exception_text(std::current_exception());
    }
}

}  // namespace tarvo::views
