// The scissors button over a splittable source-line cell of the edit table
// and the inline split editor it opens; a confirmed split goes through the
// cue editing service as one undoable action.
#include <QEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>

#include "app/core/cue_editor.h"
#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/utils/unicode_text.h"
#include "app/views/main_console.h"
#include "app/views/script_table_model.h"
#include "app/views/viewport_hover_filter.h"
#include "app/views/split_inline_popup.h"

namespace tarvo::views {

namespace {

// Fixed colours of this button, not theme tokens.
const char* const SPLIT_BUTTON_QSS =
    "QPushButton { background: #8E24AA; color: white; border: 2px solid #6A1B9A; border-radius: 10px;"
    " font-size: 14px; font-weight: bold; }"
    "QPushButton:hover { background: #7B1FA2; }"
    "QPushButton:pressed { background: #4A148C; }"
    "QToolTip { font-size: 14px; font-weight: bold; color: #FFFFFF; background: #6A1B9A;"
    " border: 1px solid #4A148C; border-radius: 4px; padding: 4px 8px; }";

}  // namespace

// Can be called repeatedly: the button and the filter are each made once and then kept. Without a
// table or viewport it does nothing, and a later call can still complete the setup.
void MainConsoleWindow::_setup_split_hover_ui() {
    QTableView* table = script_table;
    if (!table || !table->viewport()) return;
    QWidget* viewport = table->viewport();
    if (!_split_hover_button) {
        // The button is a child of the viewport, so it shares the coordinates that visualRect
        // returns and can be moved to a cell without mapping.
        auto* button = new QPushButton(QStringLiteral("✂️"), viewport);
        button->setCursor(Qt::PointingHandCursor);
        ui::set_tool_tip(button, i18n::tr("切分当前行"));
        button->setFixedSize(30, 28);
        button->setStyleSheet(QString::fromLatin1(SPLIT_BUTTON_QSS));
        button->hide();
        connect(button, &QPushButton::clicked, this, [this] { _on_split_hover_clicked(); });
        _split_hover_button = button;
    }
    // This return also protects the connections below, which would otherwise be added again on
    // each call.
    if (_split_hover_filter) return;
    _split_hover_filter = new ViewportHoverFilter(
        this, [this](const QPoint& position) { _handle_split_hover(position); },
        [this] { _hide_split_hover_button(); });
    viewport->installEventFilter(_split_hover_filter);
    // Without mouse tracking Qt sends move events only while a mouse button is held, and plain
    // hovering would go unnoticed.
    viewport->setMouseTracking(true);
    table->setMouseTracking(true);
    // Scrolling moves the rows under a button that stays in place, so it is hidden until the next
    // mouse move finds the right row.
    connect(table->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { _hide_split_hover_button(); });
    connect(table->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { _hide_split_hover_button(); });
    // A new layout can put another cue at the remembered row, so the button and its rows are
    // dropped.
    if (table->model())
        connect(table->model(), &QAbstractItemModel::layoutChanged, this, [this] { _hide_split_hover_button(); });
}

// Takes a row of the cue list, not of the table. Length is counted in code points after stripping,
// so a lone emoji stored as two UTF-16 units counts as 1 and can't be split, while "ab" counts as
// 2 and can.
bool MainConsoleWindow::_is_splitable_row(int actual_row) {
    const models::CueListPtr cues = script_model->get_cues();
    if (!cues || actual_row < 0 || actual_row >= static_cast<int>(cues->size())) return false;
    return utils::code_point_length(utils::strip((*cues)[actual_row]->line)) > 1;
}

// Goes from the mouse position to the table row, then to the cue row, then to the source-line
// cell. Failing at any of these steps hides the button, so it never stays behind on a row the
// mouse has left.
void MainConsoleWindow::_handle_split_hover(const QPoint& pos) {
    QTableView* table = script_table;
    if (!table) return;
    const int visible = table->rowAt(pos.y());
    if (visible < 0) return _hide_split_hover_button();
    const int actual = _visible_row_to_actual_row(visible);
    if (actual < 0 || !_is_splitable_row(actual)) return _hide_split_hover_button();
    const QRect cell = table->visualRect(script_model->index(visible, ScriptTableModel::COLUMN_LINE));
    // The mouse has to be over the source-line cell itself; another column of the same row hides
    // the button.
    if (!cell.isValid() || !cell.contains(pos)) return _hide_split_hover_button();
    _show_split_hover_button(visible, actual);
}

void MainConsoleWindow::_show_split_hover_button(int visible_row, int actual_row) {
    if (!_split_hover_button) return;
    const QRect cell = script_table->visualRect(script_model->index(visible_row, ScriptTableModel::COLUMN_LINE));
    if (!cell.isValid()) return _hide_split_hover_button();
    const int width = _split_hover_button->width();
    const int height = _split_hover_button->height();
    // Keeps the button inside both the cell and the visible area. With a cell ending at 399, a
    // viewport 380 wide and the button's width of 30, the candidates are 361 and 344, and 344
    // wins.
    const int x = std::min(cell.right() - width - 8, script_table->viewport()->width() - width - 6);
    const int y = cell.center().y() - height / 2;
    // The lower limits keep the button in view when the cell is partly scrolled off the left or
    // top edge.
    _split_hover_button->move(std::max(6, x), std::max(2, y));
    _split_hover_button->show();
    _split_hover_button->raise();
    // Both rows are kept for the click: the cue row says what to split, the table row where the
    // editor appears.
    _split_hover_visible_row = visible_row;
    _split_hover_actual_row = actual_row;
}

void MainConsoleWindow::_hide_split_hover_button() {
    if (_split_hover_button) _split_hover_button->hide();
    // Clearing the rows along with hiding the button means that a click handled later finds no
    // target.
    _split_hover_visible_row.reset();
    _split_hover_actual_row.reset();
}

namespace {
// Does no range check of its own, so both callers test the cue row against the list first.
void open_split_popup(MainConsoleWindow* console, int actual_row, int visible_row) {
    const models::CuePtr cue = (*console->script_model->get_cues())[actual_row];
    auto* popup = new SplitInlinePopup(*cue, console->script_model->translation_columns, console);
    // The cue row is captured by value because the hover rows may be reset or replaced while the
    // editor is open.
    QObject::connect(popup, &SplitInlinePopup::confirmRequested, console,
                     [console, actual_row](int source_pos, const utils::OrderedMap<QString, int>& positions) {
                         console->_confirm_split_row(actual_row, source_pos, positions);
                     });
    // Anchored to column 0, 40 pixels in and 2 below the row. A row whose rectangle has left 0 and
    // bottom 59 gives the viewport point (40, 61), which is then mapped to the screen.
    const QRect rect = console->script_table->visualRect(console->script_model->index(visible_row, 0));
    const QPoint anchor = console->script_table->viewport()->mapToGlobal(QPoint(rect.left() + 40, rect.bottom() + 2));
    popup->move(anchor);
    popup->show();
    popup->raise();
    popup->activateWindow();
    console->_split_inline_popup = popup;
}
}  // namespace

void MainConsoleWindow::_on_split_hover_clicked() {
    if (!_split_hover_visible_row || !_split_hover_actual_row) return _hide_split_hover_button();
    // The list is checked again because it may have become shorter since the mouse move that
    // stored the row.
    const models::CueListPtr cues = script_model->get_cues();
    if (!cues || *_split_hover_actual_row < 0 || *_split_hover_actual_row >= static_cast<int>(cues->size()))
        return _hide_split_hover_button();
    open_split_popup(this, *_split_hover_actual_row, *_split_hover_visible_row);
}

// Opens the editor without a hover. Here a line that is too short gives an error message, where
// hovering simply shows no button; the limit of two code points is the same.
void MainConsoleWindow::_open_split_popup_for_row(int actual_row, std::optional<int> visible_row) {
    const models::CueListPtr cues = script_model->get_cues();
    if (!cues || actual_row < 0 || actual_row >= static_cast<int>(cues->size())) return;
    if (utils::code_point_length(utils::strip((*cues)[actual_row]->line)) < 2) {
        show_error(i18n::tr("台词内容过短，无法切分"));
        return;
    }
    // A caller that knows only the cue row leaves the table row out, and it is looked up. A cue
    // with no row in the table then ends the call silently.
    const int row = visible_row ? *visible_row : _actual_row_to_visible_row(actual_row);
    if (row < 0 || row >= script_model->rowCount()) return;
    open_split_popup(this, actual_row, row);
}

void MainConsoleWindow::_confirm_split_row(int actual_row, int source_pos,
                                           const utils::OrderedMap<QString, int>& translation_positions) {
    if (!cue_editor->split_cue(actual_row, source_pos, translation_positions))
        show_error(i18n::tr("切分失败：请确认切分点位于文本中间"));
    // Hidden whether or not the split worked: after a successful one the rows below have shifted
    // and the remembered ones may point at another cue.
    _hide_split_hover_button();
}

}  // namespace tarvo::views
