// What the operator sees of an update check: the new-version hint in the
// status bar and the shell, the reminder, the answer to a manual check, and
// the rule that no update window opens while a show runs.
#include <QPushButton>
#include <exception>

#include "app/config/update_settings.h"
#include "app/core/min_version_gate.h"
#include "app/core/update_check.h"
#include "app/core/update_checker.h"
#include "app/core/update_install_controller.h"
#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/views/main_console.h"
#include "app/views/main_console_window.h"
#include "app/views/update_dialog.h"

namespace tarvo::views {

namespace {
QString what(const std::exception& error) { return QString::fromUtf8(error.what()); }
}  // namespace

// Stores the result for later clicks, then redraws the button and tells listeners if the version
// or the severity changed. Button and signal fail separately, so trouble with one does not silence
// the other.
void MainConsoleWindow::_show_update_hint(const core::UpdateCheckResult& result) {
    const core::UpdateInfo info = result.update_info.value_or(core::UpdateInfo{});
    try {
        // Runs ahead of the early return below, so a repeated result for the same version still
        // passes its installer on. A failure costs the hint nothing and is merely logged.
        if (_update_install_controller) _update_install_controller->offer(info.installer);
    } catch (const std::exception& error) {
        qDebug().noquote() << QStringLiteral("记录可下载的安装包失败") << what(error);
    }
    // Besides serving the comparison, this keeps the old object alive:
    // _refresh_update_hint_severity passes a reference into it, and the assignment below would
    // otherwise release it while the method still runs.
    const std::shared_ptr<const core::UpdateCheckResult> previous = _update_hint_result;
    const core::MinVersionGateDecision decision = update_hint_gate_decision();
    // Replaced even when nothing is redrawn, so that a click opens the reminder with the newest
    // source and data time.
    _update_hint_result = std::make_shared<const core::UpdateCheckResult>(result);
    // The same version with the same severity needs no second announcement. If 2.0 is found twice
    // under an unchanged gate, the second call ends here; 2.1, or 2.0 with the block flipped, goes
    // on to redraw and emit.
    if (previous && previous->update_info && previous->update_info->latest_version == info.latest_version &&
        decision.blocked == _update_hint_force)
        return;
    _update_hint_force = decision.blocked;
    if (QPushButton* button = _update_hint_button) {
        try {
            QString colour;
            if (decision.blocked) {
                ui::set_text(button, i18n::tr("需在下次演出前更新"));
                ui::set_tool_tip(button, i18n::tr("当前版本 {v0} 低于最低支持版本 {v1}，将无法开启新的联机。点击查看更新详情。",
                                                  {{QStringLiteral("v0"), decision.current_version},
                                                   {QStringLiteral("v1"), decision.minimum_version}}));
                colour = QStringLiteral("#b42318");
            } else {
                ui::set_text(button, i18n::tr("发现新版本 {v0}", {{QStringLiteral("v0"), info.latest_version}}));
                ui::set_tool_tip(button, i18n::tr("点击查看新版本详情"));
                colour = QStringLiteral("#0b6bcb");
            }
            // Replaces the whole sheet given at setup, so the padding, font size and border must
            // be repeated along with the colour.
            button->setStyleSheet(QStringLiteral("QPushButton { color: ") + colour +
                                  QStringLiteral("; font-size: 11px; padding: 0 8px; border: none; }"));
            button->show();
        } catch (const std::exception& error) {
            qWarning().noquote() << QStringLiteral("显示新版本提示失败: ") + what(error);
        }
    }
    // Stands outside the button branch so that listeners are told even when there is no button.
    try {
        emit update_hint_changed(info);
    } catch (const std::exception& error) {
        qWarning().noquote() << QStringLiteral("通知新版本提示失败: ") + what(error);
    }
}

// A running download takes precedence over the reminder, since its window shows what the operator
// would be asking about. With neither a download nor a stored result, the call does nothing.
void MainConsoleWindow::show_update_details() {
    if (_update_install_controller && _update_install_controller->is_active()) {
        _open_update_download_dialog();
        return;
    }
    if (_update_hint_result) _open_update_reminder(*_update_hint_result);
}

// Returns true when the caller must not open its window, and has then already told the operator
// why in the status bar. Without a probe nothing is deferred.
bool MainConsoleWindow::_update_modal_deferred_for_show() {
    if (!_update_show_probe) return false;
    bool running = true;
    try {
        running = _update_show_probe();
    } catch (const std::exception& error) {
        qDebug().noquote() << QStringLiteral("读取演出状态失败，暂不显示更新窗口") << what(error);
        // An unknown state counts as a running show: a window that appears late costs less than
        // one that appears over a performance.
        running = true;
    }
    if (!running) return false;
    try {
        update_status(i18n::tr("演出进行中，暂不显示更新窗口；结束后可点击新版本提示查看。"));
    } catch (const std::exception& error) {
        qDebug().noquote() << QStringLiteral("显示更新延后提示失败") << what(error);
    }
    return true;
}

// Opens at most one reminder at a time. The check for an open one comes first, so asking again
// during a show does not produce the deferral message when a reminder is already up.
void MainConsoleWindow::_open_update_reminder(const core::UpdateCheckResult& result) {
    if (_update_dialog) return;
    if (_update_modal_deferred_for_show()) return;
    try {
        const core::UpdateInfo update_info = result.update_info.value_or(core::UpdateInfo{});
        const config::UpdateCheckSettings& settings = config::get_update_settings();
        QWidget* parent = _update_dialog_parent ? _update_dialog_parent.data() : this;
        UpdateReminderDialog::Options options;
        options.download_url = core::update_checker::select_download_url(update_info, &settings);
        // Fallback data may be old, so the notice gives the time of the data itself, not the time
        // of this check.
        if (result.source && *result.source == QLatin1String(core::update_checker::SOURCE_FALLBACK))
            options.notice = i18n::tr("无法连接更新服务，以下信息来自 {v0} 的缓存。",
                                      {{QStringLiteral("v0"), _format_update_time(result.data_time)}});
        const std::optional<core::InstallerSpec> installer = update_info.installer;
        options.install_offered = _update_install_controller && _update_install_controller->offers(installer);
        // Ready needs the finished download to be this very installer. A file fetched for an
        // earlier version leaves the state at ready, but its spec differs, so the dialog must not
        // present it as this update.
        options.installer_ready = options.install_offered &&
                                  _update_install_controller->state == QLatin1String(core::STATE_READY) &&
                                  _update_install_controller->spec == installer;
        options.is_force_update = update_info.is_force_update();
        auto* dialog = new UpdateReminderDialog(update_info, options, parent);
        // The spec is captured by value because the signal fires long after this method has
        // returned. Dereferencing the optional relies on offers() accepting only an installer that
        // is present.
        if (options.install_offered)
            connect(dialog, &UpdateReminderDialog::install_requested, this,
                    [this, spec = *installer] { _start_update_download(spec); });
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // Forgetting the dialog when it finishes lets the next reminder open; otherwise the test
        // at the top would keep turning requests away.
        connect(dialog, &QDialog::finished, this, [this] { _clear_update_dialog(); });
        _update_dialog = dialog;
        // open() returns at once, so the check handling does not wait for the operator's answer.
        dialog->open();
    } catch (const std::exception& error) {
        qWarning().noquote() << QStringLiteral("显示更新提醒失败: ") + what(error);
    }
}

// A manual check wants a visible answer even when nothing is new. A found update gets the hint and
// the reminder; any other outcome gets one status dialog, chosen by the first test that fits.
void MainConsoleWindow::_show_manual_update_feedback(const core::UpdateCheckResult& result) {
    if (result.has_update()) {
        _show_update_hint(result);
        // The reminder applies the show rule itself, so during a show the hint still appears and
        // only the window is held back.
        _open_update_reminder(result);
        return;
    }
    if (_update_modal_deferred_for_show()) return;
    try {
        QWidget* parent = _update_dialog_parent ? _update_dialog_parent.data() : this;
        const QString last_confirmed = _last_update_confirmation_text();
        UpdateCheckStatusDialog* answer = nullptr;
        // The order matters: a confirmed network answer wins, then cached fallback data with its
        // network error, then an outright failure. What remains is reported as unavailable.
        if (result.network_confirmed()) {
            // An empty provider cannot be called, so the dialog then receives an empty version
            // string.
            const auto& provider = config::get_update_settings().current_version_provider;
            answer = UpdateCheckStatusDialog::for_no_update(provider ? provider() : QString(), parent, last_confirmed);
        } else if (result.source && *result.source == QLatin1String(core::update_checker::SOURCE_FALLBACK)) {
            answer = UpdateCheckStatusDialog::for_network_fallback(result.network_error.value_or(QString()), parent,
                                                                   last_confirmed);
        } else if (result.is_failed()) {
            answer = UpdateCheckStatusDialog::for_failure(result.error_message.value_or(QString()), parent, last_confirmed);
        } else {
            answer = UpdateCheckStatusDialog::for_unavailable(parent);
        }
        // The earlier answer is closed before the new one takes its place, so two results never
        // stand side by side. An exception from closing is swallowed because the new answer still
        // has to appear.
        if (_update_status_dialog) {
            try {
                _update_status_dialog->close();
            } catch (...) {
            }
        }
        answer->setAttribute(Qt::WA_DeleteOnClose);
        connect(answer, &QDialog::finished, this, [this, answer] {
            // A replaced answer finishing late must not forget its successor.
            if (_update_status_dialog == answer) _clear_update_status_dialog();
        });
        _update_status_dialog = answer;
        answer->open();
    } catch (const std::exception& error) {
        qWarning().noquote() << QStringLiteral("显示更新检查结果失败: ") + what(error);
    }
}

void MainConsoleWindow::_clear_update_dialog() { _update_dialog = nullptr; }

void MainConsoleWindow::_clear_update_status_dialog() { _update_status_dialog = nullptr; }

}  // namespace tarvo::views
