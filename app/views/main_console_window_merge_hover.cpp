// The link button on the boundary between two consecutive rows of one
// character in the edit table: a click merges the lower cue into the upper
// one through the cue editing service, as one undoable action.
#include <QEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>

#include "app/core/cue_editor.h"
#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"
#include "app/utils/unicode_text.h"
#include "app/views/main_console.h"
#include "app/views/script_table_model.h"
#include "app/views/viewport_hover_filter.h"

namespace tarvo::views {

namespace {

// Turns mouse positions over the edit table into a merge offer between two rows. The viewport
// filter passes each move to _handle_merge_hover, which finds the nearest row boundary, maps both
// visible rows to document rows and places the button if the pair can be merged. Visible rows
// serve for geometry, document rows for the cues. The upper document row is kept while the button
// is shown, and a click hands it to the cue editor; leaving, scrolling or a layout change hides
// the button and forgets the row.
constexpr int BOUNDARY_BAND = 6;
// Pixels between the left edge of the line column and the button.
constexpr int BUTTON_INSET = 8;

// The $ names are placeholders, not valid style sheet values, so the text has to go through
// ui::themed. The radius of 14px is half the button's fixed size of 28, which makes it round;
// change the two together.
const char* const MERGE_BUTTON_QSS =
    "QPushButton { background: $accent; color: $on_accent; border: 2px solid $accent_pressed; border-radius: 14px;"
    " font-size: 14px; font-weight: bold; }"
    "QPushButton:hover { background: $accent_hover; }"
    "QPushButton:pressed { background: $accent_pressed; }"
    "QToolTip { font-size: 14px; font-weight: bold; color: $on_accent; background: $accent_pressed;"
    " border: 1px solid $accent_pressed; border-radius: 4px; padding: 4px 8px; }";

}  // namespace

// May be called again: button and filter are each created once, and the return on an existing
// filter also keeps the scroll bar connections from being made twice.
void MainConsoleWindow::_setup_merge_hover_ui() {
    QTableView* table = script_table;
    if (!table || !table->viewport()) return;
    QWidget* viewport = table->viewport();
    if (!_merge_hover_button) {
        // A child of the viewport, so the rectangles from visualRect can be used directly as its
        // position.
        auto* button = new QPushButton(QStringLiteral("🔗"), viewport);
        button->setCursor(Qt::PointingHandCursor);
        ui::set_tool_tip(button, i18n::tr("融合到上一行（同角色）"));
        button->setFixedSize(28, 28);
        ui::themed(button, QString::fromLatin1(MERGE_BUTTON_QSS));
        button->hide();
        connect(button, &QPushButton::clicked, this, [this] { _on_merge_hover_clicked(); });
        _merge_hover_button = button;
    }
    if (_merge_hover_filter) return;
    _merge_hover_filter = new ViewportHoverFilter(
        this, [this](const QPoint& position) { _handle_merge_hover(position); },
        [this] { _hide_merge_hover_button(); });
    viewport->installEventFilter(_merge_hover_filter);
    // Without mouse tracking Qt delivers move events only while a mouse button is held, and
    // hovering would go unnoticed.
    viewport->setMouseTracking(true);
    table->setMouseTracking(true);
    try {
        // Scrolling moves the rows but not the button, which would then sit on a different
        // boundary from the one it remembers.
        connect(table->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { _hide_merge_hover_button(); });
        connect(table->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { _hide_merge_hover_button(); });
        if (table->model())
            connect(table->model(), &QAbstractItemModel::layoutChanged, this, [this] { _hide_merge_hover_button(); });
    } catch (...) {
    }
}

void MainConsoleWindow::_handle_merge_hover(const QPoint& pos) {
    QTableView* table = script_table;
    if (!table) return;
    const int n = script_model->rowCount();
    if (n < 2) return _hide_merge_hover_button();
    const int r = table->rowAt(pos.y());
    // rowAt gives -1 where there is no row, such as below the last one.
    if (r < 0) return _hide_merge_hover_button();
    const int column = ScriptTableModel::COLUMN_LINE;
    std::optional<int> upper;
    const QRect cell = table->visualRect(script_model->index(r, column));
    const bool over_column = cell.isValid() && pos.x() >= cell.left() && pos.x() <= cell.right();
    // Example: row 2 spans y 60 to 89. At y 85 the distance to the bottom is 4, within the band of
    // 6, so upper is 2; at y 64 the next line finds 4 to the top, and upper is 1. At y 75 both
    // distances exceed 6 and no boundary is found.
    if (r < n - 1 && over_column && std::abs(pos.y() - cell.bottom()) <= BOUNDARY_BAND) upper = r;
    // Tried only when the bottom edge did not match, so in a row low enough for both bands to
    // overlap the bottom edge wins.
    if (!upper && r > 0 && over_column && std::abs(pos.y() - cell.top()) <= BOUNDARY_BAND) upper = r - 1;
    if (!upper || *upper + 1 >= n) return _hide_merge_hover_button();
    // Example: visible rows 3 and 4 that map to document rows 7 and 8 pass; if they map to 7 and
    // 9, a hidden cue lies between them.
    const int upper_actual = _visible_row_to_actual_row(*upper);
    const int lower_actual = _visible_row_to_actual_row(*upper + 1);
    // Neighbours on screen that the filter separates in the document get no button.
    if (upper_actual < 0 || lower_actual < 0 || lower_actual != upper_actual + 1) return _hide_merge_hover_button();
    if (!_is_mergeable_pair(upper_actual, lower_actual)) return _hide_merge_hover_button();
    _show_merge_hover_button(*upper, upper_actual);
}

// Tests range and character only, not adjacency, which the callers ensure. Names are compared
// without surrounding blanks but with case, and two cues without a character do not count as the
// same one.
bool MainConsoleWindow::_is_mergeable_pair(int upper_actual_row, int lower_actual_row) {
    const models::CueListPtr cues = script_model->get_cues();
    if (!cues) return false;
    const int size = static_cast<int>(cues->size());
    if (upper_actual_row < 0 || upper_actual_row >= size || lower_actual_row < 0 || lower_actual_row >= size) return false;
    const QString upper = utils::strip((*cues)[upper_actual_row]->character.value_or(QString()));
    const QString lower = utils::strip((*cues)[lower_actual_row]->character.value_or(QString()));
    return !upper.isEmpty() && upper == lower;
}

void MainConsoleWindow::_show_merge_hover_button(int upper_visible_row, int upper_actual_row) {
    if (!_merge_hover_button) return;
    const int column = ScriptTableModel::COLUMN_LINE;
    const QRect upper = script_table->visualRect(script_model->index(upper_visible_row, column));
    const QRect lower = script_table->visualRect(script_model->index(upper_visible_row + 1, column));
    if (!upper.isValid() || !lower.isValid()) return _hide_merge_hover_button();
    // Example: an upper bottom of 89 and a lower top of 90 give 89 in whole numbers; with a height
    // of 28 the button starts at y 75 and straddles the boundary.
    const int boundary = (upper.bottom() + lower.top()) / 2;
    _merge_hover_button->move(upper.left() + BUTTON_INSET, boundary - _merge_hover_button->height() / 2);
    _merge_hover_button->show();
    _merge_hover_button->raise();
    // Stored only once the button is really placed; the early return above goes through the hide
    // method, which clears it.
    _merge_hover_upper_actual_row = upper_actual_row;
}

// Hiding and forgetting belong together: a row kept behind a hidden button could point to another
// cue after an edit.
void MainConsoleWindow::_hide_merge_hover_button() {
    if (_merge_hover_button) _merge_hover_button->hide();
    _merge_hover_upper_actual_row.reset();
}

// Forwards to the cue editor so that the joining rule exists in one place.
QString MainConsoleWindow::_merge_text_with_space(const QString& upper_text, const QString& lower_text) {
    return core::CueEditor::_merge_text_with_space(upper_text, lower_text);
}

void MainConsoleWindow::_on_merge_hover_clicked() {
    if (!_merge_hover_upper_actual_row) return _hide_merge_hover_button();
    // Merging comes before hiding, because hiding clears the stored row. The row is passed by
    // value, so it also survives if the merge itself causes the button to be hidden.
    _merge_adjacent_cues(*_merge_hover_upper_actual_row);
    _hide_merge_hover_button();
}

void MainConsoleWindow::_merge_adjacent_cues(int upper_actual_row) {
    const models::CueListPtr cues = script_model->get_cues();
    const int size = cues ? static_cast<int>(cues->size()) : 0;
    if (upper_actual_row < 0 || upper_actual_row + 1 >= size) return;
    // Checked again at the click, since the cues may have changed after the button was placed. A
    // pair that no longer fits gets a status message, while a refusal by the editor itself below
    // is shown as an error.
    if (!_is_mergeable_pair(upper_actual_row, upper_actual_row + 1)) {
        update_status(i18n::tr("仅支持融合相邻且角色相同的两行台词"));
        return;
    }
    if (!cue_editor->merge_adjacent(upper_actual_row)) show_error(i18n::tr("融合失败：请确认两行相邻且角色一致"));
}

}  // namespace tarvo::views
