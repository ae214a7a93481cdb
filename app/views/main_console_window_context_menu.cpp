// The edit table's context menu: the row menu with the cue commands, the row
// clipboard, split and merge, or a short menu off the rows. At most one is
// open; a guarded reference tells when it has deleted itself, and an 80 ms
// poll forgets a menu that closed and, on Windows, closes one left behind
// when another program came to the foreground (Qt keeps reporting the
// application active while a popup is up).
#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QTableView>
#include <QTimer>

#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/theme_tokens/theme_tokens.h"
#include "app/ui/native/widgets.h"
#include "app/ui/theme.h"
#include "app/views/main_console.h"
#include "app/views/main_console_window.h"
#include "app/views/script_table_model.h"
#include "platforms/window_frame.h"

namespace tarvo::views {

void MainConsoleWindow::_dismiss_active_context_menu(const QString& /*reason*/) {
    if (_ctx_menu_focus_timer) _ctx_menu_focus_timer->stop();
    if (!_active_context_menu) {
        _active_context_menu = nullptr;
        return;
    }
    QPointer<QMenu> menu = _active_context_menu;
    _active_context_menu = nullptr;
    if (menu && menu->isVisible()) menu->close();
}

void MainConsoleWindow::_check_ctx_menu_focus() {
    const auto forget = [this] {
        if (_ctx_menu_focus_timer) _ctx_menu_focus_timer->stop();
        _active_context_menu = nullptr;
    };
    if (!_active_context_menu || !_active_context_menu->isVisible()) {
        forget();
        return;
    }
    if (platforms::foreground_window_of_other_process())
        _dismiss_active_context_menu(QStringLiteral("win32-fg-check"));
}

void MainConsoleWindow::show_edit_context_menu(const QPoint& position) {
    if (!script_data || !script_data->document()) return;
    _dismiss_active_context_menu(QStringLiteral("new-menu"));
    if (!script_table) return;
    const QModelIndex index = script_table->indexAt(position);

    QWidget* parent = script_table->window();
    if (!parent) parent = this;
    auto* menu = new QMenu(parent);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setWindowFlag(Qt::NoDropShadowWindowHint, true);
    ui::themed(menu, QString::fromUtf8(theme_tokens::FLUENT_MENU_TEMPLATE));

    const bool has_clipboard = !_cue_clipboard.empty();
    const auto add = [this, menu](const char* text, std::function<void()> run, bool enabled,
                                  const char* shortcut_key) {
        QAction* action = menu->addAction(i18n::tr(text));
        connect(action, &QAction::triggered, this, [run = std::move(run)] { run(); });
        action->setEnabled(enabled);
        if (shortcut_key) {
            const QString keys = _shortcut_map.value(QString::fromLatin1(shortcut_key));
            if (!keys.isEmpty()) action->setShortcut(QKeySequence(keys));
        }
    };

    if (index.isValid()) {
        const int visible_row = index.row();
        const int actual_row = _visible_row_to_actual_row(visible_row);
        if (actual_row < 0) {
            delete menu;
            return;
        }
        const models::CueListPtr cues = script_model ? script_model->get_cues() : nullptr;
        const int count = cues ? static_cast<int>(cues->size()) : 0;

        add("复制台词", [this, actual_row] { _copy_cue_line(actual_row); }, true, "copy_cue");
        add("剪切台词", [this, actual_row] { _cut_cue_line(actual_row); }, true, "cut_cue");
        add("粘贴台词到该行之前", [this, actual_row] { _paste_cue_line(actual_row, true); }, has_clipboard,
            "paste_cue_before");
        add("粘贴台词到该行之后", [this, actual_row] { _paste_cue_line(actual_row, false); }, has_clipboard,
            "paste_cue_after");
        menu->addSeparator();
        add("添加台词", [this] { add_cue(); }, true, "add_cue");
        add("删除台词", [this] { delete_cue(); }, true, "delete_cue");
        add("在该行下创建副本", [this] { duplicate_cue(); }, true, "duplicate_cue");
        menu->addSeparator();
        add("切分当前台词", [this, actual_row, visible_row] { _open_split_popup_for_row(actual_row, visible_row); },
            true, nullptr);
        add("融合到上一行(同角色)", [this, actual_row] { _merge_adjacent_cues(actual_row - 1); },
            actual_row > 0 && _is_mergeable_pair(actual_row - 1, actual_row), nullptr);
        add("融合到下一行(同角色)", [this, actual_row] { _merge_adjacent_cues(actual_row); },
            actual_row < count - 1 && _is_mergeable_pair(actual_row, actual_row + 1), nullptr);
        menu->addSeparator();
        add("上移", [this, actual_row] { _move_cue_up(actual_row); }, actual_row > 0, "move_up");
        add("下移", [this, actual_row] { _move_cue_down(actual_row); }, actual_row < count - 1, "move_down");
        menu->addSeparator();
        add("全选台词", [this] { select_all_cues(); }, true, "select_all_cues");
    } else {
        add("添加台词", [this] { add_cue(); }, true, "add_cue");
        add("全选台词", [this] { select_all_cues(); }, true, "select_all_cues");
        if (has_clipboard) {
            menu->addSeparator();
            add("粘贴台词到末尾", [this] { _paste_cue_line(-1, false); }, true, nullptr);
        }
    }

    _active_context_menu = menu;
    // The guarded reference forgets the menu by itself; the poll stops with
    // any menu's end, also an earlier one's after a later menu opened.
    // The timer is the receiver: a menu that outlives the console (or dies
    // in its teardown) then reaches nothing.
    if (_ctx_menu_focus_timer) connect(menu, &QObject::destroyed, _ctx_menu_focus_timer, &QTimer::stop);
    const QPoint global = script_table->mapToGlobal(position);
    ui::native::round_menu(menu);
    menu->popup(global);
    if (_ctx_menu_focus_timer) _ctx_menu_focus_timer->start();
}

}  // namespace tarvo::views
