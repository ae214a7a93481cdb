// The console's side of the announcements: its one controller, the last
// snapshot, the status-bar button, the menu-bar entry and the list window,
// which marks what it shows as read. Every failure here is logged on the
// root logger and leaves local subtitles untouched.
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QtDebug>
#include <exception>

#include "app/core/announcements.h"
#include "app/core/update_checker.h"
#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"
#include "app/views/announcement_dialog.h"
#include "app/views/main_console.h"

namespace tarvo::views {

namespace {
QString error_text(const std::exception_ptr& error) { return core::update_checker::describe_error(error); }
}  // namespace

// The command's bool argument is dropped, so the command takes the same path as the button and the
// menu entry.
void MainConsoleWindow::_register_announcement_commands() {
    register_command(QStringLiteral("show_announcements"), [this](bool) { show_announcements(); });
}

// Takes the caller's controller, or builds one with this window as its second argument when given
// null. If building fails the member stays null; starting and marking read then do nothing, while
// show_announcements() can still open the list without a controller.
void MainConsoleWindow::_init_announcements(core::AnnouncementController* controller) {
    _announcements_snapshot.reset();
    _announcements_button = nullptr;
    _announcements_dialog = nullptr;
    if (!controller) {
        try {
            controller = new core::AnnouncementController(nullptr, this);
        } catch (...) {
            qWarning().noquote() << QStringLiteral("公告模块初始化失败: ") + error_text(std::current_exception());
            controller = nullptr;
        }
    }
    // Stored before the signal is connected, so a failed connection costs the live updates but
    // show_announcements() can still ask the controller for a snapshot.
    _announcement_controller = controller;
    if (!controller) return;
    try {
        connect(controller, &core::AnnouncementController::snapshot_changed, this,
                &MainConsoleWindow::_on_announcements_snapshot_changed);
    } catch (...) {
        qWarning().noquote() << QStringLiteral("连接公告信号失败: ") + error_text(std::current_exception());
    }
}

// Must run after _init_announcements(), which sets the controller; with none it does nothing.
void MainConsoleWindow::start_announcements() {
    if (!_announcement_controller) return;
    try {
        _announcement_controller->start();
    } catch (...) {
        qWarning().noquote() << QStringLiteral("启动公告刷新失败: ") + error_text(std::current_exception());
    }
}

// Lends a pointer into the stored snapshot, null until the first one arrives. The next change
// replaces the stored object, so callers should read it at once and not keep the pointer.
const core::AnnouncementSnapshot* MainConsoleWindow::announcements_snapshot() const {
    return _announcements_snapshot.get();
}

// Keeps its own copy, so the stored snapshot does not depend on the lifetime of the signal's
// argument. The copy and the button are brought up to date before announcements_changed goes out,
// so a listener that calls announcements_snapshot() already sees the new state.
void MainConsoleWindow::_on_announcements_snapshot_changed(const core::AnnouncementSnapshot& snapshot) {
    _announcements_snapshot = std::make_shared<const core::AnnouncementSnapshot>(snapshot);
    _refresh_announcements_button();
    try {
        emit announcements_changed(*_announcements_snapshot);
    } catch (...) {
        qWarning().noquote() << QStringLiteral("通知公告变化失败: ") + error_text(std::current_exception());
    }
}

void MainConsoleWindow::_setup_announcements_widget() {
    try {
        auto* button = new QPushButton(this);
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::NoFocus);
        ui::themed(button, QStringLiteral("QPushButton { color: $accent_text; font-size: 11px; padding: 0 8px; border: none; }"));
        ui::set_tool_tip(button, i18n::tr("点击查看通知"));
        connect(button, &QPushButton::clicked, this, [this] { show_announcements(); });
        // Starts hidden; _refresh_announcements_button() shows it once there is something unread.
        button->hide();
        if (status_bar) status_bar->addPermanentWidget(button);
        // Set as the last step, so a failure above leaves the member null and the refresh below
        // returns at once.
        _announcements_button = button;
    } catch (...) {
        qWarning().noquote() << QStringLiteral("通知按钮初始化失败: ") + error_text(std::current_exception());
    }
    // Picks up a snapshot that arrived before the button existed.
    _refresh_announcements_button();
}

// Derives visibility, text and colour from the last stored snapshot alone. With no snapshot the
// count stays 0 and the button is hidden.
void MainConsoleWindow::_refresh_announcements_button() {
    if (!_announcements_button) return;
    int count = 0;
    bool important = false;
    try {
        if (_announcements_snapshot) {
            count = _announcements_snapshot->unread_count();
            important = _announcements_snapshot->has_unread_important();
        }
    } catch (...) {
        qDebug().noquote() << QStringLiteral("读取公告未读数失败") << error_text(std::current_exception());
        // Both values are reset because the first read may have succeeded before the second one
        // threw; a count of 0 then hides the button.
        count = 0;
        important = false;
    }
    if (count <= 0) {
        _announcements_button->hide();
        return;
    }
    // With 3 unread items, one of them important, the button reads "通知 (3)" in #b42318; without
    // the important one it uses #0b6bcb.
    ui::set_text(_announcements_button.data(), i18n::tr("通知 ({v0})", {{QStringLiteral("v0"), count}}));
    const QString colour = important ? QStringLiteral("#b42318") : QStringLiteral("#0b6bcb");
    _announcements_button->setStyleSheet(QStringLiteral("QPushButton { color: ") + colour +
                                         QStringLiteral("; font-size: 11px; padding: 0 8px; border: none; }"));
    _announcements_button->show();
}

void MainConsoleWindow::_setup_announcements_menu_action() {
    try {
        // The action sits directly on the menu bar without a submenu, so clicking the entry
        // triggers it. It is added with an empty text because ui::set_text() supplies the
        // localized one.
        QAction* action = menuBar()->addAction(QString());
        ui::set_text(action, i18n::tr("通知"));
        connect(action, &QAction::triggered, this, [this] { show_announcements(); });
    } catch (...) {
        qWarning().noquote() << QStringLiteral("通知菜单初始化失败: ") + error_text(std::current_exception());
    }
}

// Keeps at most one list window: an open one is brought to the front and its items are marked read
// again, otherwise a new one is built from the freshest snapshot at hand.
void MainConsoleWindow::show_announcements() {
    if (_announcements_dialog) {
        _announcements_dialog->show();
        _announcements_dialog->raise();
        _announcements_dialog->activateWindow();
        _mark_announcements_read(_announcements_dialog->displayed_ids());
        return;
    }
    try {
        core::AnnouncementController* controller = _announcement_controller;
        std::optional<core::AnnouncementSnapshot> snapshot;
        if (controller) {
            try {
                snapshot = controller->snapshot();
            } catch (...) {
                qDebug().noquote() << QStringLiteral("读取公告快照失败") << error_text(std::current_exception());
            }
        }
        // The controller's own snapshot is preferred and the stored copy is the fallback, also
        // when reading from the controller threw. If neither exists, the dialog receives an empty
        // optional.
        if (!snapshot && _announcements_snapshot) snapshot = *_announcements_snapshot;
        QWidget* parent = _update_dialog_parent ? _update_dialog_parent.data() : this;
        auto* dialog = new AnnouncementCenterDialog(controller, snapshot, parent);
        // Closing deletes the dialog, so _announcements_dialog has to be cleared when it finishes;
        // otherwise the next call would take the branch for an open window.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QDialog::finished, this, [this] { _clear_announcements_dialog(); });
        connect(dialog, &AnnouncementCenterDialog::items_displayed, this, &MainConsoleWindow::_on_announcements_displayed);
        _announcements_dialog = dialog;
        dialog->show();
        // Marks what the dialog already displays after show(); items it displays later arrive
        // through items_displayed.
        _mark_announcements_read(dialog->displayed_ids());
    } catch (...) {
        qWarning().noquote() << QStringLiteral("显示公告列表失败: ") + error_text(std::current_exception());
    }
}

// An empty list or a missing controller is a silent no-op, so callers pass on displayed ids
// unchecked.
void MainConsoleWindow::_mark_announcements_read(const QStringList& ids) {
    if (ids.isEmpty() || !_announcement_controller) return;
    try {
        _announcement_controller->mark_read(ids);
    } catch (...) {
        qWarning().noquote() << QStringLiteral("标记公告已读失败: ") + error_text(std::current_exception());
    }
}

// Skips the controller call when the stored snapshot shows none of the ids as unread. With only
// "a" unread, the list b, c is dropped, while a, b is passed on whole. Without a snapshot nothing
// can be ruled out, so the ids are passed on.
void MainConsoleWindow::_on_announcements_displayed(const QStringList& ids) {
    if (_announcements_snapshot) {
        bool any_unread = false;
        for (const QString& id : ids) any_unread = any_unread || _announcements_snapshot->unread_ids.count(id);
        if (!any_unread) return;
    }
    _mark_announcements_read(ids);
}

void MainConsoleWindow::_clear_announcements_dialog() { _announcements_dialog = nullptr; }

}  // namespace tarvo::views
