// Least forms of the document concern's editor checks, status line and host
// setter, which the close sequence needs; the document concern's full
// versions replace this file.
#include <QAbstractItemDelegate>
#include <QApplication>
#include <QLabel>
#include <QStatusBar>
#include <QTableView>

#include "app/views/main_console.h"
#include "app/views/main_console_window.h"

namespace tarvo::views {

namespace {
// state() is protected; a member pointer taken through a subclass reads it.
struct ViewState : QAbstractItemView {
    using QAbstractItemView::state;
    static constexpr State editing = EditingState;
};
bool view_is_editing(QAbstractItemView* view) {
    if (!view) return false;
    auto state = &ViewState::state;
    return (view->*state)() == ViewState::editing;
}
}  // namespace

void MainConsoleWindow::set_update_dialog_parent(QWidget* parent_widget) { _update_dialog_parent = parent_widget; }

bool MainConsoleWindow::_has_active_editor_for_script_replacement() { return view_is_editing(script_table); }

bool MainConsoleWindow::_commit_active_editor_for_script_replacement() {
    if (!_has_active_editor_for_script_replacement()) return true;
    QTableView* table = script_table;
    QWidget* editor = QApplication::focusWidget();
    while (editor && editor->parentWidget() != table->viewport()) editor = editor->parentWidget();
    if (!editor) return false;
    QAbstractItemDelegate* delegate = table->itemDelegate(table->currentIndex());
    if (!delegate) return false;
    emit delegate->commitData(editor);
    emit delegate->closeEditor(editor, QAbstractItemDelegate::SubmitModelCache);
    return !view_is_editing(table);
}

void MainConsoleWindow::update_status(const QString& message) {
    if (auto* label = widget_attribute_as<QLabel>(QStringLiteral("status_label"))) {
        label->setText(message);
        return;
    }
    if (status_bar) {
        status_bar->showMessage(message, 3000);
        return;
    }
    qCInfo(lcMainConsole).noquote() << QStringLiteral("Status: %1").arg(message);
}

}  // namespace tarvo::views
