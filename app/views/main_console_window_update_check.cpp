// The console's update check: its three services (check controller,
// installer download controller, minimum-version gate), the manual entry,
// the status-bar hint button, and what becomes of every check result.
#include <QDateTime>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <cmath>
#include <exception>

#include "app/config/update_settings.h"
#include "app/core/min_version_gate.h"
#include "app/core/update_check.h"
#include "app/core/update_check_controller.h"
#include "app/core/update_install_controller.h"
#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"
#include "app/views/main_console.h"
#include "app/views/main_console_window.h"

namespace tarvo::views {

namespace {
// Copies the exception text into a QString, reading the bytes as UTF-8 so that non-ASCII messages
// survive into the log lines below.
QString what(const std::exception& error) { return QString::fromUtf8(error.what()); }
}  // namespace

// Puts the update state back to empty and rebuilds the gate and both controllers, so it has to run
// before the check, hint and download methods have anything to work with. It can run again: each
// old controller is deleted before its successor is made. With null settings the check controller
// receives the null pointer and the install options keep their defaults.
void MainConsoleWindow::_init_update_check(const config::UpdateCheckSettings* settings) {
    _update_dialog_parent = this;
    _update_dialog = nullptr;
    _update_status_dialog = nullptr;
    _update_hint_result.reset();
    _update_hint_button = nullptr;
    _update_hint_force = false;
    // The resolver reads the build's settings afresh at every call.
    _min_version_gate = std::make_shared<core::MinVersionGate>([](const core::UpdateInfo& info) {
        return core::update_checker::select_download_url(info, &config::get_update_settings());
    });
    // Deleting a null pointer does nothing, so a first run and a repeated one share this line. The
    // old controller's signal connections end with it, so a rerun does not leave two handlers
    // answering each check.
    delete _update_check_controller;
    _update_check_controller = new core::UpdateCheckController(settings, this);
    connect(_update_check_controller, &core::UpdateCheckController::check_completed, this,
            [this](const core::UpdateCheckResult& result, bool manual) { _on_update_check_completed(result, manual); });
    _update_download_dialog = nullptr;
    core::UpdateInstallController::Options options;
    // Handed over as a callback so that the controller learns the show state at the moment it
    // asks, not the state at construction.
    options.is_show_active = [this] { return _update_install_show_active(); };
    if (settings) options.settings = *settings;
    delete _update_install_controller;
    _update_install_controller = new core::UpdateInstallController(std::move(options), this);
    connect(_update_install_controller, &core::UpdateInstallController::state_changed, this,
            [this] { _on_update_install_state_changed(); });
    // Seeds the comparison in _on_update_install_state_changed with the real starting state, so a
    // first notification that changes nothing is not taken for a transition.
    _update_install_last_state = _update_install_controller->state;
    // A probe that was set earlier is kept; the playback test is just the default.
    if (!_update_show_probe) _update_show_probe = [this] { return _has_active_playback_for_external_open(); };

    register_command(QStringLiteral("trigger_manual_update_check"), [this](bool) { trigger_manual_update_check(); });
    register_command(QStringLiteral("show_update_details"), [this](bool) { show_update_details(); });
}

// Null selects the console itself, which also tells close_for_install that there is no separate
// host window.
void MainConsoleWindow::set_update_dialog_parent(QWidget* parent_widget) {
    _update_dialog_parent = parent_widget ? parent_widget : this;
}

// A missing controller is raised as an exception so that it ends in the same log line as a failing
// start, and neither one stops the program from starting.
void MainConsoleWindow::start_startup_update_check() {
    try {
        if (!_update_check_controller) throw std::runtime_error("no update check controller");
        _update_check_controller->start();
    } catch (const std::exception& error) {
        qWarning().noquote() << QStringLiteral("启动更新检查失败: ") + what(error);
    }
}

void MainConsoleWindow::_setup_update_menu_action() {
    try {
        QAction* action = menuBar()->addAction(QString());
        ui::set_text(action, i18n::tr("检查更新"));
        connect(action, &QAction::triggered, this, [this] { trigger_manual_update_check(); });
    } catch (const std::exception& error) {
        qWarning().noquote() << QStringLiteral("检查更新菜单初始化失败: ") + what(error);
    }
}

// Only asks for the check. The answer comes back through _on_update_check_completed, where the
// manual flag selects a dialog instead of a log line. The return value of the request is dropped
// on purpose, as the cast shows.
void MainConsoleWindow::trigger_manual_update_check() {
    try {
        if (!_update_check_controller) throw std::runtime_error("no update check controller");
        (void)_update_check_controller->request_manual_check();
    } catch (const std::exception& error) {
        qWarning().noquote() << QStringLiteral("手动更新检查启动失败: ") + what(error);
    }
}

// Creates the hint button hidden; _show_update_hint gives it its text and colour and shows it. If
// the setup fails the pointer stays null, and the hint then still reaches listeners through
// update_hint_changed.
void MainConsoleWindow::_setup_update_hint_widget() {
    try {
        auto* button = new QPushButton(this);
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        // A click must not pull keyboard focus away from the control the operator is working in.
        button->setFocusPolicy(Qt::NoFocus);
        ui::themed(button,
                   QStringLiteral("QPushButton { color: $accent_text; font-size: 11px; padding: 0 8px; border: none; }"));
        ui::set_tool_tip(button, i18n::tr("点击查看新版本详情"));
        connect(button, &QPushButton::clicked, this, [this] { show_update_details(); });
        button->hide();
        if (status_bar) status_bar->addPermanentWidget(button);
        _update_hint_button = button;
    } catch (const std::exception& error) {
        _update_hint_button = nullptr;
        qWarning().noquote() << QStringLiteral("新版本提示初始化失败: ") + what(error);
    }
}

// Takes seconds since the epoch and gives local time to the minute. A missing value and exactly
// 0.0 both read as "never", while a value that cannot be shown as a date reads as "unknown".
QString MainConsoleWindow::_format_update_time(const std::optional<double>& timestamp) {
    if (!timestamp || *timestamp == 0.0) return i18n::tr("从未");
    // Beyond the years a local time can hold, or not a number at all.
    constexpr double LIMIT_SECONDS = 253402300799.0;  // 9999-12-31T23:59:59Z
    // NaN compares false with the limit, so it needs its own test. Both tests must stay ahead of
    // the cast below, because converting a double that qint64 cannot hold is undefined.
    if (!std::isfinite(*timestamp) || std::fabs(*timestamp) > LIMIT_SECONDS) return i18n::tr("未知");
    // Floor rounds towards the past on both sides of the epoch: 1.9996 s becomes 1999 ms, and
    // -0.0005 s becomes -1 ms where a plain cast would give 0.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(*timestamp * 1000.0)));
    if (!local.isValid()) return i18n::tr("未知");
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// A failed read becomes "unknown" here, so the status dialog that shows this text can still open.
QString MainConsoleWindow::_last_update_confirmation_text() {
    try {
        return _format_update_time(core::update_checker::get_last_network_success_at(&config::get_update_settings()));
    } catch (const std::exception& error) {
        qDebug().noquote() << QStringLiteral("读取最近一次联网确认时间失败: ") + what(error);
        return i18n::tr("未知");
    }
}

// Every finished check, manual or automatic, passes through here. The gate records the result
// first because the hint's severity is read back from the gate. A manual check is answered with a
// window; an automatic one changes the hint or writes a log line and opens nothing.
void MainConsoleWindow::_on_update_check_completed(const core::UpdateCheckResult& result, bool manual) {
    if (_min_version_gate) _min_version_gate->record_result(result);
    // A result without an update never reaches _show_update_hint, so a hint that is already
    // showing has to be compared with the gate here. A result with an update gets that comparison
    // inside _show_update_hint.
    if (!result.has_update()) _refresh_update_hint_severity();
    if (manual) {
        _show_manual_update_feedback(result);
        return;
    }
    if (result.has_update()) {
        _show_update_hint(result);
    } else if (result.is_failed()) {
        qWarning().noquote() << QStringLiteral("自动更新检查失败: ") + result.error_message.value_or(QString());
    } else if (result.network_error && !result.network_error->isEmpty()) {
        qWarning().noquote() << QStringLiteral("自动更新检查联网失败（") + *result.network_error +
                                    QStringLiteral("），使用缓存数据 source=") +
                                    result.source.value_or(QStringLiteral("None")) + QStringLiteral("，未发现新版本。");
    } else {
        qInfo().noquote() << QStringLiteral("自动更新检查完成：当前已是最新版本（source=") +
                                 result.source.value_or(QStringLiteral("None")) + QStringLiteral("）。");
    }
}

// A missing gate or one that throws counts as allowed, so a failure to evaluate leaves the hint in
// its ordinary form instead of the forced one.
core::MinVersionGateDecision MainConsoleWindow::update_hint_gate_decision() {
    if (!_min_version_gate) return core::ALLOWED;
    try {
        return _min_version_gate->evaluate();
    } catch (const std::exception& error) {
        qDebug().noquote() << QStringLiteral("读取最低版本闸门失败") << what(error);
        return core::ALLOWED;
    }
}

// Redraws just when the gate disagrees with what was last drawn. For example, a hint drawn with
// force false turns into the forced form once the gate reports blocked, and goes back when the
// block is lifted.
void MainConsoleWindow::_refresh_update_hint_severity() {
    if (!_update_hint_result) return;
    if (update_hint_gate_decision().blocked != _update_hint_force) _show_update_hint(*_update_hint_result);
}

}  // namespace tarvo::views
