// Layout of the two cue tables: edit columns shared by weight with widths
// the operator set remembered by header text, fixed and stretching
// performance columns with one wrapped row-height pass per burst of width
// changes, the multi-line editor of the edit table's text columns and the
// edit selection kept in view.
#include <QAbstractButton>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>
#include <QTimer>
#include <algorithm>

#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/views/main_console.h"
#include "app/views/main_console_window.h"
#include "app/views/multi_line_text_delegate.h"
#include "app/views/script_table_model.h"
#include "app/views/theater_table_delegate.h"

namespace tarvo::views {

namespace {
// Sizes the columns of the edit and performance tables and handles double clicks, selection
// changes and refused edits in the edit table. An edit column takes a remembered width or a
// weighted share of the viewport, and later size changes flow back into the width map under its
// header text. Performance text columns stretch instead, and their width changes restart a
// single-shot timer that ends in one row-height pass. Header sections are addressed by column
// number, so each table needs its model attached before its columns are sized.
constexpr int kNumberColumnWidth = 64;
constexpr int kCharacterColumnWidth = 100;
// Floor for the width the text columns share, applied when the viewport is narrow: a 400 pixel
// viewport less 164 fixed leaves 236, so 300 is shared out instead.
constexpr int kLeastTextWidth = 300;
constexpr double kSourceLineWeight = 1.6;
constexpr double kOtherColumnWeight = 1.0;
constexpr int kRowHeightRefreshMs = 50;

QString header_text(const QAbstractItemModel* model, int column) {
    return model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
}
}  // namespace

void MainConsoleWindow::adjust_edit_column_widths() {
    if (!script_table) return;
    QHeaderView* header = script_table->horizontalHeader();
    if (!header || !script_model) return;
    const int columns = script_model->columnCount();
    if (columns < 3) return;
    // This is a copy, so widths that _on_edit_col_resized writes during the resizeSection calls
    // below do not alter the map being read.
    const QMap<QString, int> remembered = _edit_user_col_widths.value_or(QMap<QString, int>());

    const std::pair<int, int> fixed_defaults[] = {{0, kNumberColumnWidth}, {1, kCharacterColumnWidth}};
    for (const auto& [column, fallback] : fixed_defaults) {
        header->setSectionResizeMode(column, QHeaderView::Interactive);
        const QString text = header_text(script_model.get(), column);
        header->resizeSection(column, !text.isEmpty() && remembered.contains(text) ? remembered.value(text) : fallback);
    }
    // Read back from the header because a remembered width may have replaced either default.
    const int fixed = header->sectionSize(0) + header->sectionSize(1);
    const int available = std::max(script_table->viewport()->width() - fixed, kLeastTextWidth);
    const int translations = std::max(columns - 2 - 1, 0);
    // The first two columns are already taken out, so the weights divide only the text area. With
    // four columns and a 1000 pixel viewport at default widths, 836 is shared over 2.6: the source
    // line gets 514 and the one translation 321, both rounded down.
    const double total_weight = kSourceLineWeight + kOtherColumnWeight * translations;
    for (int column = 2; column < columns; ++column) {
        header->setSectionResizeMode(column, QHeaderView::Interactive);
        const QString text = header_text(script_model.get(), column);
        if (!text.isEmpty() && remembered.contains(text)) {
            header->resizeSection(column, remembered.value(text));
            continue;
        }
        const double weight = column == 2 ? kSourceLineWeight : kOtherColumnWeight;
        header->resizeSection(column, static_cast<int>(available * weight / total_weight));
    }
    // Connecting after the loops keeps the widths set by this first pass out of the remembered
    // map. The flag stops later calls from connecting the slot again.
    if (!_edit_col_resize_connected) {
        connect(header, &QHeaderView::sectionResized, this, &MainConsoleWindow::_on_edit_col_resized);
        _edit_col_resize_connected = true;
    }
}

// Keys the width by header text, not column number, so it still applies when a column moves to
// another position. Columns with the same header text share one entry, and a column without header
// text is not remembered.
void MainConsoleWindow::_on_edit_col_resized(int logical_index, int, int new_size) {
    const QString text = header_text(script_model.get(), logical_index);
    if (text.isEmpty()) return;
    if (!_edit_user_col_widths) _edit_user_col_widths.emplace();
    _edit_user_col_widths->insert(text, new_size);
}

void MainConsoleWindow::adjust_theater_column_widths() {
    if (!theater_table) return;
    QHeaderView* header = theater_table->horizontalHeader();
    QAbstractItemModel* model = theater_table->model();
    if (!model || !header) return;
    const int columns = model->columnCount();
    if (columns > 0) {
        header->setSectionResizeMode(0, QHeaderView::Fixed);
        header->resizeSection(0, kNumberColumnWidth);
    }
    if (columns > 1) {
        header->setSectionResizeMode(1, QHeaderView::Fixed);
        header->resizeSection(1, kCharacterColumnWidth);
    }
    // Stretching makes these columns share what the two fixed ones leave, so a change of viewport
    // width reaches them as sectionResized signals.
    for (int column = 2; column < columns; ++column) header->setSectionResizeMode(column, QHeaderView::Stretch);
    if (!_theater_col_resize_connected) {
        connect(header, &QHeaderView::sectionResized, this, &MainConsoleWindow::_on_theater_col_resized);
        _theater_col_resize_connected = true;
    }
    // Scheduled directly as well, so the heights are refreshed even if no section changed size
    // above.
    _schedule_theater_row_height_refresh();
}

void MainConsoleWindow::_on_theater_col_resized(int logical_index, int, int) {
    // Only the stretching columns from 2 on trigger a refresh; the first two keep a fixed width.
    if (logical_index < 2) return;
    _schedule_theater_row_height_refresh();
}

void MainConsoleWindow::_schedule_theater_row_height_refresh() {
    if (!_theater_row_height_refresh_timer) {
        _theater_row_height_refresh_timer = new QTimer(this);
        _theater_row_height_refresh_timer->setSingleShot(true);
        _theater_row_height_refresh_timer->setInterval(kRowHeightRefreshMs);
        connect(_theater_row_height_refresh_timer, &QTimer::timeout, this,
                &MainConsoleWindow::_refresh_theater_selected_row_layout);
    }
    // start() on a running timer restarts it, so a burst collapses into one pass: changes at 0, 20
    // and 40 ms give a single refresh at about 90 ms.
    _theater_row_height_refresh_timer->start();
}

void MainConsoleWindow::_refresh_theater_selected_row_layout() {
    try {
        if (!theater_table || !theater_model) return;
        // This resets each row, the highlighted one included, to the height of its contents, so
        // the taller highlighted height has to be applied afterwards.
        theater_table->resizeRowsToContents();
        const int actual = _prev_theater_highlight_row.value_or(-1);
        // The stored highlight is an actual row, while the header counts visible rows, so an
        // active character filter requires a conversion. No highlight becomes -1 and ends the pass
        // here.
        if (actual < 0) return;
        const int visible =
            theater_model->filtered_characters() ? theater_model->get_visible_row(actual) : actual;
        // A highlighted row that the filter leaves out, or that lies past the end of the current
        // model, gets no special height.
        if (visible < 0 || visible >= theater_model->rowCount()) return;
        QHeaderView* vertical = theater_table->verticalHeader();
        if (!vertical) return;
        int target = TheaterTableDelegate::ROW_HEIGHT_SELECTED_MIN;
        // The minimum stands unless the table-wide delegate is a TheaterTableDelegate that asks
        // for more for this row.
        if (auto* delegate = qobject_cast<TheaterTableDelegate*>(theater_table->itemDelegate())) {
            target = std::max(target, delegate->selected_row_height(theater_table, visible));
        }
        vertical->resizeSection(visible, target);
    } catch (const std::exception& error) {
        qDebug().noquote() << QStringLiteral("刷新剧场模式选中行换行高度失败: ") + QString::fromUtf8(error.what());
    }
}

// Returns the source line column 2 followed by the translation columns, in ascending order. The
// model's column count caps the result: two translations give 2, 3, 4 with five columns but only
// 2, 3 with four. Without a model the list is empty.
QList<int> MainConsoleWindow::_get_text_column_indices() {
    QList<int> indices;
    if (!script_model) return indices;
    const int columns = script_model->columnCount();
    if (columns > 2) indices << 2;
    const int translations = static_cast<int>(script_model->translation_columns.size());
    for (int column = 3; column <= 2 + translations; ++column) {
        if (column < columns) indices << column;
    }
    return indices;
}

void MainConsoleWindow::_setup_multiline_text_delegates() {
    try {
        // One delegate serves all text columns and is reused on later calls. The window is its
        // parent because a Qt view does not take ownership of its delegates.
        if (!multiline_text_delegate) multiline_text_delegate = new MultiLineTextDelegate(this);
        const QList<int> columns = _get_text_column_indices();
        for (int column : columns) {
            // A column delegate takes precedence over the table-wide one, so these columns no
            // longer use the CueRowDelegate set in setup_table_properties.
            if (script_table) script_table->setItemDelegateForColumn(column, multiline_text_delegate);
            qCInfo(lcMainConsole).noquote() << QStringLiteral("已为编辑模式第%1列设置多行文本编辑委托").arg(column + 1);
        }
        if (!columns.isEmpty()) {
            qCInfo(lcMainConsole).noquote()
                << QStringLiteral("总共为 %1 个文本列设置了多行文本编辑功能").arg(columns.size());
        } else {
            qCWarning(lcMainConsole).noquote() << QStringLiteral("未找到文本列，跳过多行文本委托设置");
        }
    } catch (const std::exception& error) {
        const QString text = QString::fromUtf8(error.what());
        qCritical().noquote() << QStringLiteral("设置多行文本委托失败: ") + text;
        qCCritical(lcMainConsole).noquote() << QStringLiteral("设置多行文本委托失败: %1").arg(text);
    }
}

void MainConsoleWindow::_on_script_item_double_clicked(const QModelIndex& index) {
    if (!index.isValid()) return;
    const int row = index.row();
    const int actual = _visible_row_to_actual_row(row);
    const int column = index.column();
    // Text columns open their inline editor and stop here; a double click elsewhere only logs the
    // cue.
    if (_get_text_column_indices().contains(column)) {
        script_table->edit(index);
        qInfo().noquote() << QStringLiteral("启动内联编辑: 行%1, 列%2").arg(row + 1).arg(column + 1);
        return;
    }
    const models::CueListPtr cues = script_data ? script_data->cues() : nullptr;
    // The converted row is checked against the cue list itself, which also covers a negative
    // result and an absent list.
    if (cues && actual >= 0 && actual < static_cast<int>(cues->size())) {
        const models::CuePtr& cue = (*cues)[static_cast<std::size_t>(actual)];
        qInfo().noquote() << QStringLiteral("双击台词: %1 - %2").arg(cue->id).arg(cue->line);
    }
}

void MainConsoleWindow::_on_script_table_selection_changed() {
    try {
        _enhance_selection_visual_feedback();
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote()
            << QStringLiteral("编辑区选择反馈更新错误: %1").arg(QString::fromUtf8(error.what()));
    }
}

void MainConsoleWindow::_enhance_selection_visual_feedback() {
    try {
        if (!script_table) return;
        QItemSelectionModel* selection = script_table->selectionModel();
        if (!selection || !selection->hasSelection()) return;
        // selectedRows() reports only rows selected in full, which the SelectRows behaviour of
        // this table provides.
        const QModelIndexList rows = selection->selectedRows();
        if (rows.isEmpty()) return;
        // EnsureVisible scrolls only as far as needed, so a row already in view does not jump.
        script_table->scrollTo(rows.first(), QAbstractItemView::EnsureVisible);
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote()
            << QStringLiteral("增强视觉反馈时发生错误: %1").arg(QString::fromUtf8(error.what()));
    }
}

// A refused cell edit: the operator is told, then put on the cell.
void MainConsoleWindow::on_validation_error(const QString& message, int row, int column) {
    // Row and column arrive counted from zero and are shown counted from one: row 4, column 2
    // reads as 5 and 3.
    show_error(i18n::tr("数据验证错误 (行{v0}, 列{v1}): {v2}",
                        {{"v0", static_cast<long long>(row + 1)}, {"v1", static_cast<long long>(column + 1)}, {"v2", message}}));
    if (!script_table) return;
    const QModelIndex index = script_model->index(row, column);
    script_table->setCurrentIndex(index);
    script_table->scrollTo(index);
}

void MainConsoleWindow::_on_script_selection_changed() {
    // A missing table or selection model counts as no selection, which disables both buttons.
    const bool selected = script_table && script_table->selectionModel() && script_table->selectionModel()->hasSelection();
    for (const char* name : {"delete_cue_btn", "duplicate_cue_btn"}) {
        if (auto* button = widget_attribute_as<QAbstractButton>(QString::fromLatin1(name))) button->setEnabled(selected);
    }
}

}  // namespace tarvo::views
