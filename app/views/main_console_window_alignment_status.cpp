// The alignment runtime's state as the operator sees it: snapshots coalesced
// to one redraw per 60 ms, drawn into the panel, the status-bar label, the
// mode badge, the assist highlight and the rehearsal buttons.
#include <QDebug>
#include <QLabel>
#include <QTimer>
#include <exception>
#include <stdexcept>

#include "app/core/alignment_manager.h"
#include "app/i18n/i18n.h"
#include "app/ui/ui_main_console_full.h"
#include "app/views/main_console_document_helpers.h"
#include "app/views/main_console_window.h"

namespace tarvo::views {

namespace {
using utils::Json;

// The pointer refers into the given map, so it must not outlive that map. A key that is present
// with a null value is found; only a missing key or a map that is no object gives nullptr.
const Json* find_key(const Json& map, const char* key) {
    if (!map.is_object()) return nullptr;
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &*it;
}

bool flag(const Json& map, const char* key, bool fallback) {
    const Json* value = find_key(map, key);
    // The fallback covers a missing key only. A present value, even null, is judged by
    // json_truthy.
    return value ? utils::json_truthy(*value) : fallback;
}

// Strings come out without their JSON quotes, null becomes the word None, and other values are
// written as JSON, so 12 gives "12".
QString text(const Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_null()) return QStringLiteral("None");
    return QString::fromStdString(value.dump());
}

QString text_or(const Json& map, const char* key, const QString& fallback) {
    // A present null gives "None" and not the fallback, which matters for callers that compare the
    // result.
    const Json* value = find_key(map, key);
    return value ? text(*value) : fallback;
}

// A non-numeric value throws, which ends a sync quietly.
int integer(const Json& map, const char* key, int fallback) {
    const Json* value = find_key(map, key);
    if (!value) return fallback;
    // Fractions are cut towards zero: 3.9 gives 3.
    if (value->is_number()) return static_cast<int>(value->get<double>());
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    if (value->is_string()) {
        bool ok = false;
        // Text is accepted only if all of it is an integer once trimmed: " 7 " gives 7, while
        // "7.5" fails and reaches the throw.
        const int parsed = QString::fromStdString(value->get<std::string>()).trimmed().toInt(&ok);
        if (ok) return parsed;
    }
    throw std::invalid_argument("not an integer: " + value->dump());
}

Json sub_map(const Json& map, const char* key) {
    const Json* value = find_key(map, key);
    // An empty object stands in for a missing or wrongly typed section, so lookups in it simply
    // take their own fallbacks.
    return value && value->is_object() ? *value : Json::object();
}

Json value_or_null(const Json& map, const char* key) {
    const Json* value = find_key(map, key);
    return value ? *value : Json();
}
}  // namespace

void MainConsoleWindow::on_alignment_runtime_snapshot_changed(const utils::Json& snapshot) {
    if (!snapshot.is_object()) return;
    // A newer snapshot replaces a waiting one; those in between are never drawn.
    _pending_runtime_snapshot = snapshot;
    // A running timer is left alone. Restarting it for each snapshot would keep pushing the redraw
    // back while they stream in. Snapshots at 0, 20 and 40 ms lead to one redraw, showing the
    // third.
    if (_snapshot_throttle_timer && !_snapshot_throttle_timer->isActive()) _snapshot_throttle_timer->start();
}

void MainConsoleWindow::_flush_pending_runtime_snapshot() {
    if (!_pending_runtime_snapshot) return;
    // Copied out first, because the reset on the next line destroys the stored value.
    const Json snapshot = *_pending_runtime_snapshot;
    _pending_runtime_snapshot.reset();
    _sync_alignment_panel_state(snapshot);
}

void MainConsoleWindow::_sync_alignment_panel_state(const std::optional<utils::Json>& snapshot) {
    auto* panel = ui ? ui->attribute_as<ui::ui_main_console_full::AlignmentControlPanel>(
                           QStringLiteral("alignmentControlPanel"))
                     : nullptr;
    try {
        Json state;
        // A given snapshot becomes the stored one and cancels any that is waiting, so an older
        // state cannot be drawn over it. A call without one redraws the stored state and leaves
        // the waiting snapshot to the timer.
        if (snapshot) {
            _alignment_runtime_snapshot = *snapshot;
            _pending_runtime_snapshot.reset();
            state = *snapshot;
        } else {
            state = _alignment_runtime_snapshot;
        }
        core::AlignmentManager* manager = alignment_manager.get();
        // The snapshot's own values come first and the manager's live answers fill in for missing
        // keys, so the panel can be drawn before the first snapshot arrives. With no manager these
        // fallbacks are false.
        const bool prepared = flag(state, "prepared", manager && manager->is_initialized());
        const bool tracker_ready = flag(state, "tracker_ready", prepared);
        const bool connected = flag(state, "connected", manager && manager->is_connected());
        const bool running = flag(state, "running", manager && manager->is_running());
        const QString state_name = text_or(state, "state_name", QStringLiteral("IDLE"));
        const QString lifecycle = text_or(state, "lifecycle_state", QStringLiteral("idle"));
        const bool paused = running && flag(state, "paused", false);
        const Json* error_value = find_key(state, "last_error");
        // The truth test comes before text(), which would turn a null error into the word None and
        // show it as a real one.
        const QString last_error =
            error_value && utils::json_truthy(*error_value) ? text(*error_value).trimmed() : QString();

        // The text is settled in three passes, each able to replace the one before: the flags,
        // then the lifecycle, then the last error. Connected with the tracker ready but lifecycle
        // "stopping" therefore shows the stopping text.
        QString status = i18n::tr("空闲").render();
        if (paused) {
            status = i18n::tr("演示已暂停（点「继续演示」从暂停处接着追踪）").render();
        } else if (running) {
            status = i18n::tr("自动对齐中 ({v0})", {{"v0", state_name}}).render();
        } else if (connected && tracker_ready) {
            status = i18n::tr("AWS 已连接，Tracker 已就绪").render();
        } else if (connected) {
            status = i18n::tr("AWS 已连接").render();
        } else if (tracker_ready) {
            status = i18n::tr("Tracker 已就绪").render();
        } else if (prepared) {
            status = i18n::tr("已初始化").render();
        }
        if (lifecycle == QLatin1String("connecting")) {
            status = i18n::tr("连接中…").render();
        } else if (lifecycle == QLatin1String("preparing")) {
            status = i18n::tr("追踪进程载入剧本…").render();
        } else if (lifecycle == QLatin1String("starting")) {
            status = i18n::tr("正在启动实时转写…").render();
        } else if (lifecycle == QLatin1String("stopping")) {
            status = i18n::tr("正在停止实时转写…").render();
        } else if (lifecycle == QLatin1String("lost")) {
            status = i18n::tr("追踪进程已退出（字幕保持当前行）").render();
        }
        static const QStringList busy{"preparing", "starting", "stopping", "connecting"};
        // An error left over from earlier stays hidden while tracking runs or a lifecycle step is
        // under way. "lost" is not in the busy list, so there an error replaces the text about the
        // exited process. At most 120 characters are shown.
        if (!last_error.isEmpty() && !running && !busy.contains(lifecycle)) {
            status = i18n::tr("错误: {v0}", {{"v0", last_error.left(120)}}).render();
        }

        // The panel is optional; the highlight, badge, rehearsal buttons and status label after
        // this block are updated without it.
        if (panel) {
            panel->set_demo_state(text_or(state, "asr_source", QString()) == QLatin1String("demo"),
                                  value_or_null(state, "demo_pack"), value_or_null(state, "demo_start_ms"));
            panel->set_lifecycle(lifecycle, connected, running, paused);
            QString mode = QStringLiteral("MANUAL");
            // control_policy takes precedence over control_mode, and MANUAL is shown when the
            // snapshot has neither.
            if (find_key(state, "control_policy")) {
                mode = text_or(state, "control_policy", mode);
            } else if (find_key(state, "control_mode")) {
                mode = text_or(state, "control_mode", mode);
            }
            panel->set_control_mode(mode);
            panel->update_state_label(status);
            panel->update_tracker_rows(value_or_null(state, "display_cue_id"), value_or_null(state, "raw_cue_id"),
                                       value_or_null(state, "display_progress"));
            const Json process = sub_map(state, "tracker_process");
            const Json debug = sub_map(state, "backend_debug");
            panel->update_process_status(flag(process, "alive", false), value_or_null(process, "pid"),
                                         value_or_null(process, "rss_mb"), value_or_null(debug, "handler_ms_p99"));
            // The session hotword counts as active only while connected, even if the snapshot
            // still carries the flag.
            panel->update_hotword_status(connected && flag(state, "session_hotword_active", false),
                                         value_or_null(state, "session_hotword_name"),
                                         flag(state, "config_hotword_enabled", false),
                                         value_or_null(state, "config_hotword_name"));
            const Json pressure = sub_map(state, "audio_backpressure");
            const int peak = integer(pressure, "capture_queue_peak", 0);
            const int last = integer(pressure, "capture_queue_last", 0);
            const int dropped = integer(pressure, "dropped_capture_chunks", 0);
            // The label is worked out from the last queue length and the dropped chunks; the peak
            // is passed on for display only.
            panel->update_drift_status(_format_alignment_drift_label(lifecycle, running, last, dropped), last, peak,
                                       dropped);
        }
        _update_assist_highlight(state);
        _update_theater_mode_badge(state);
        _update_rehearsal_preview_button_states(running);
        // The sync itself writes the status label, so a handler that wants its own text there has
        // to set it after syncing.
        _set_alignment_status_text(_format_alignment_status_text(state, status), _alignment_status_color(state));
    } catch (...) {
        // Logged at debug level and not passed on, so handlers that sync midway still finish their
        // remaining steps. Whatever was drawn before the exception stays as drawn.
        qDebug().noquote() << QStringLiteral("同步对齐控制面板状态失败: ") + exception_text(std::current_exception());
    }
}

QString MainConsoleWindow::_format_alignment_status_text(const utils::Json& snapshot, const QString& fallback_status) {
    // Before any snapshot there is no mode or index to show, so only the status text worked out by
    // the caller appears.
    if (!snapshot.is_object() || snapshot.empty()) {
        return i18n::tr("对齐器: {v0}", {{"v0", fallback_status}}).render();
    }
    QString raw_mode = QStringLiteral("MANUAL");
    // display_mode_label is preferred here, whereas the panel's mode comes from control_policy, so
    // the two places can show different wording.
    if (find_key(snapshot, "display_mode_label")) {
        raw_mode = text_or(snapshot, "display_mode_label", raw_mode);
    } else if (find_key(snapshot, "control_mode")) {
        raw_mode = text_or(snapshot, "control_mode", raw_mode);
    }
    const QString mode = _normalize_alignment_display_mode(raw_mode);
    const bool prepared = flag(snapshot, "prepared", false);
    const bool tracker_ready = flag(snapshot, "tracker_ready", prepared);
    const bool connected = flag(snapshot, "connected", false);
    const bool running = flag(snapshot, "running", false);
    // A missing index becomes -1 and is printed as such. While running, tracker 12 with committed
    // 11 reads "T12 C11".
    const int tracker_idx = integer(snapshot, "tracker_idx", -1);
    const int committed_idx = integer(snapshot, "committed_idx", -1);
    const QString state_name = text_or(snapshot, "state_name", QStringLiteral("IDLE"));
    if (running) {
        return i18n::tr("对齐器[{v0}]: 运行中 T{v1} C{v2} {v3}",
                        {{"v0", mode}, {"v1", tracker_idx}, {"v2", committed_idx}, {"v3", state_name}})
            .render();
    }
    // From here the first match wins. A connection without a ready tracker has no text of its own:
    // it shows as initialised if prepared, and otherwise takes the caller's status.
    if (connected && tracker_ready) return i18n::tr("对齐器[{v0}]: AWS 已连接 | Tracker 已就绪", {{"v0", mode}}).render();
    if (tracker_ready) return i18n::tr("对齐器[{v0}]: Tracker 已就绪", {{"v0", mode}}).render();
    if (prepared) return i18n::tr("对齐器[{v0}]: 已初始化", {{"v0", mode}}).render();
    return i18n::tr("对齐器[{v0}]: {v1}", {{"v0", mode}, {"v1", fallback_status}}).render();
}

QString MainConsoleWindow::_alignment_status_color(const utils::Json& snapshot) {
    // The order sets the priority: with both last_error and running set the colour is the error
    // red, although the text beside it still reports the run.
    if (flag(snapshot, "last_error", false)) return QStringLiteral("#C62828");
    if (flag(snapshot, "running", false)) return QStringLiteral("#2E7D32");
    if (flag(snapshot, "connected", false)) return QStringLiteral("#007ACC");
    if (flag(snapshot, "prepared", false)) return QStringLiteral("#6A1B9A");
    return QStringLiteral("#666666");
}

QString MainConsoleWindow::_format_alignment_drift_label(const QString& lifecycle_state, bool running,
                                                         int capture_queue_last, int dropped_chunks) {
    // Lost chunks outrank the queue length: one dropped chunk with an empty queue is already
    // reported as abnormal.
    if (dropped_chunks > 0) return i18n::tr("异常").render();
    if (capture_queue_last > 8) return i18n::tr("积压偏高").render();
    // While running, a last queue length of 0 to 2 is stable, 3 to 8 a slight backlog, and 9 or
    // more was caught above as high, running or not.
    if (running && capture_queue_last <= 2) return i18n::tr("稳定").render();
    if (running) return i18n::tr("轻微积压").render();
    // Reached only when not running, where the lifecycle decides; a value other than these two
    // reads as not connected.
    if (lifecycle_state == QLatin1String("connected")) return i18n::tr("已连接").render();
    if (lifecycle_state == QLatin1String("tracking")) return i18n::tr("跟踪中").render();
    return i18n::tr("未连接").render();
}

void MainConsoleWindow::_set_alignment_status_text(const QString& text, const QString& color) {
    const QStringList key{text, color};
    // Text and colour together form the key, so a change of either redraws the label. Identical
    // repeats, frequent because each sync ends here, skip the style sheet, which Qt has to parse
    // and apply again each time.
    if (key == _last_status_key) return;
    _last_status_key = key;
    if (auto* label = widget_attribute_as<QLabel>(QStringLiteral("alignment_status"))) {
        label->setText(text);
        label->setStyleSheet(QStringLiteral("color: ") + color + QStringLiteral("; font-weight: normal;"));
    }
}

}  // namespace tarvo::views
