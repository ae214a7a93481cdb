// The console's side of cue-timing capture: the capture in force, and the
// consented automatic capture of release builds (consent, cleanup and the
// automatic session, created once with the console's own objects).
#include <QAbstractButton>
#include <QDesktopServices>
#include <QLabel>
#include <QLoggingCategory>
#include <QUrl>

#include "app/core/cue_capture/capture_locations.h"
#include "app/core/cue_capture/capture_run.h"
#include "app/core/cue_capture/cue_capture_auto.h"
#include "app/core/cue_capture/cue_capture_cleanup.h"
#include "app/core/cue_capture/cue_capture_consent.h"
#include "app/core/cue_capture/cue_capture_tick.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/cue_capture/cue_capture_notice.h"
#include "app/core/cue_capture/cue_timing_capture.h"
#include "app/core/cue_capture/full_cue_timing_capture.h"
#include "app/data/script_data.h"
#include "app/core/subtitle_output_coordinator.h"
#include "app/edition/edition.h"
#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/ui/ui_main_console_full.h"
#include "app/views/main_console.h"
#include "app/views/cue_capture_consent_prompt.h"
#include "app/views/main_console_document_helpers.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/online_service/models.h"
#include "app/views/main_console_window.h"

namespace tarvo::views {

namespace cc = core::cue_capture;

// The manual capture wins over the automatic session, so callers see one capture even when both
// exist. The result is borrowed: the window keeps ownership, and null means that neither is in
// force.
cc::CueCapture* _current_cue_capture(const MainConsoleWindow* window) {
    if (!window) return nullptr;
    if (window->_cue_timing_capture) return window->_cue_timing_capture.get();
    return window->_cue_capture_auto;
}

// Null whenever _setup_release_cue_capture stopped before building the consent, as it does outside
// the release edition, so callers must be ready for that.
cc::CueCaptureConsent* MainConsoleWindow::cue_capture_consent() { return _cue_capture_consent; }

// Builds consent, cleanup and automatic session in that order, because each constructor takes the
// objects made before it. The pointers are cleared first, so an early return leaves null rather
// than stale values. The coordinator, live controller, player and document are read here and must
// already be in place.
void MainConsoleWindow::_setup_release_cue_capture() {
    // The built-in notice answers nothing in builds that do not capture by
    // default, so it is offered to the announcements unconditionally.
    cc::register_built_in_notice();
    _cue_capture_consent = nullptr;
    _cue_capture_cleanup = nullptr;
    _cue_capture_auto = nullptr;
    if (!edition::is_release_edition()) return;
    try {
        // One run object is shared by the cleanup and the automatic session, so both work with the
        // same run.
        auto run = std::make_shared<cc::CaptureRun>(cc::install_key_path());
        _cue_capture_consent = new cc::CueCaptureConsent(nullptr, this);
        _cue_capture_cleanup = new cc::CueCaptureCleanup(_cue_capture_consent, run, std::nullopt,
                                                         cc::STARTUP_DELAY_MS, this);
        // Started before the next check, so the cleanup also runs in a release edition that does
        // not offer capture.
        _cue_capture_cleanup->start();
        if (!edition::cue_capture_offered()) return;
        cc::CueCaptureAutoSession::Options options;
        options.coordinator = subtitle_output_coordinator;
        options.blackout = [this] { return blackout_active; };
        // A guarded copy: once the controller is gone, or if there never was one, live_state
        // answers with the IDLE value instead of reaching a dead object.
        QPointer<core::live::LiveSessionController> live = _live_controller;
        options.live_state = [live] {
            return live ? core::live::state_value(live->state()) : core::live::state_value(core::live::LiveSessionState::IDLE);
        };
        // Must be set before request_tick is built, because that lambda's capture list
        // dereferences options.root at once and keeps its own string copy. It therefore does not
        // depend on options, which is moved away below.
        options.root = _cue_capture_cleanup->root();
        options.request_tick = [session = _live_session, root = QString::fromStdString(options.root->string())] {
            return cc::request_upload_tick(session.data(), root);
        };
        _cue_capture_auto =
            new cc::CueCaptureAutoSession(_cue_capture_consent, _cue_capture_cleanup, run, std::move(options), this);
        // The session is the receiver as well as the captured pointer, so Qt drops the connection
        // when the session is destroyed and the lambda never runs on a deleted one.
        if (live)
            connect(live, &core::live::LiveSessionController::stateChanged, _cue_capture_auto,
                    [session = _cue_capture_auto](core::live::LiveSessionState state) {
                        session->on_live_state(core::live::state_value(state));
                    });
        _cue_capture_auto->rebind(player, script_data.get());
    } catch (...) {
        // An exception ends here, so the console's start goes on without whatever was not yet
        // built. Fields assigned before the throw keep their objects.
        qCWarning(lcMainConsole).noquote()
            << QStringLiteral("Release cue capture was not set up: %1").arg(cc::current_exception_type_name());
    }
}

}  // namespace tarvo::views

// ---- the manual capture of the internal edition ----
// The capture row exists only where the layout builds it; in the release
// edition every handler below finds no row and does nothing.

namespace tarvo::views {

namespace {

// Returns null without a layout, which lets handlers look a widget up by name at each use and skip
// the step when the row is absent.
template <class T>
T* capture_row_widget(const ui::ui_main_console_full::Ui_MainWindow* layout, const char* name) {
    return layout ? layout->attribute_as<T>(QString::fromLatin1(name)) : nullptr;
}

}  // namespace

// The toggle stands for the whole row: without it the function returns before any connection is
// made, so no show-state signal leads to the capture handlers.
void MainConsoleWindow::_setup_cue_timing_capture() {
    _cue_timing_capture.reset();
    auto* toggle = capture_row_widget<QAbstractButton>(ui.get(), "cueTimingCaptureToggle");
    if (!toggle) return;
    connect(toggle, &QAbstractButton::toggled, this, &MainConsoleWindow::_on_cue_timing_capture_toggled);
    // Show-state changes make a running capture read its context again.
    if (subtitle_output_coordinator)
        connect(subtitle_output_coordinator, &core::SubtitleOutputCoordinator::modeChanged, this,
                [this] { _on_cue_timing_state_changed(QString()); });
    if (_live_controller)
        connect(_live_controller, &core::live::LiveSessionController::stateChanged, this,
                [this] { _on_cue_timing_state_changed(QString()); });
    if (auto* open = capture_row_widget<QAbstractButton>(ui.get(), "cueTimingCaptureOpenButton"))
        connect(open, &QAbstractButton::clicked, this, &MainConsoleWindow::_open_cue_timing_capture_folder);
    if (auto* status = capture_row_widget<QLabel>(ui.get(), "cueTimingCaptureStatus"))
        ui::set_text(status, i18n::tr("未开启"));
}

// Also reached by setChecked() from code, since toggled follows every change of the check state; a
// caller that does not want this must block the toggle's signals.
void MainConsoleWindow::_on_cue_timing_capture_toggled(bool checked) {
    if (checked) _start_cue_timing_capture();
    else _stop_cue_timing_capture(QStringLiteral("switched_off"));
}

void MainConsoleWindow::_start_cue_timing_capture() {
    if (!player) {
        // Unchecking emits toggled(false) and so runs _stop_cue_timing_capture, which returns at
        // once because no capture is held. The status texts stay as they were.
        if (auto* toggle = capture_row_widget<QAbstractButton>(ui.get(), "cueTimingCaptureToggle"))
            toggle->setChecked(false);
        return;
    }
    cc::CueTimingCapture::Options options;
    // Blackout is copied once as the starting value, while the context is a callback that reads
    // the console's state anew at each call.
    options.blackout = blackout_active;
    options.context = [this] { return _cue_timing_context(); };
    options.on_recorded = [this](int count) { _on_cue_timing_recorded(count); };
    options.on_failure = [this](std::exception_ptr error) { _on_cue_timing_capture_failed(exception_text(error)); };
    // Held in a local until start() succeeds, so a capture that failed to start never becomes the
    // one in force.
    std::shared_ptr<cc::CueTimingCapture> capture =
        std::make_shared<cc::FullCueTimingCapture>(player, script_data.get(), std::move(options));
    try {
        capture->start();
    } catch (...) {
        _on_cue_timing_capture_failed(exception_text(std::current_exception()));
        return;
    }
    // Assigned before the count is shown, because _on_cue_timing_recorded reads the field to
    // choose its wording.
    _cue_timing_capture = capture;
    _on_cue_timing_recorded(0);
    update_status(i18n::tr("字幕切换采集已开始：{v0}", {{"v0", QString::fromStdString(capture->root().string())}})
                      .render());
}

void MainConsoleWindow::_stop_cue_timing_capture(const QString& reason) {
    // This second reference keeps the capture alive after the field is reset, since its counts and
    // root are still read for the closing messages. With no capture held, a repeated stop does
    // nothing.
    const std::shared_ptr<cc::CueTimingCapture> capture = _cue_timing_capture;
    if (!capture) return;
    capture->end(reason);
    _cue_timing_capture.reset();
    // The final figure leaves out dropped switches: with 12 switches and 2 dropped, the label
    // reports 10.
    if (auto* status = capture_row_widget<QLabel>(ui.get(), "cueTimingCaptureStatus"))
        ui::set_text(status, i18n::tr("本次记录 {v0} 次切换", {{"v0", capture->switch_count() - capture->dropped_count()}}));
    update_status(i18n::tr("字幕切换采集已结束：{v0}", {{"v0", QString::fromStdString(capture->root().string())}})
                      .render());
    // Comes after the reset, because a held capture keeps the toggle enabled; now the cues alone
    // decide.
    _update_cue_timing_toggle_enabled();
}

// Picks one of three texts, dropped switches taking precedence over a failed script copy. With a
// count of 12 and 2 dropped, the label gives both numbers, and the copy failure is not mentioned.
void MainConsoleWindow::_on_cue_timing_recorded(int count) {
    auto* status = capture_row_widget<QLabel>(ui.get(), "cueTimingCaptureStatus");
    if (!status) return;
    const auto& capture = _cue_timing_capture;
    if (capture && capture->dropped_count() != 0)
        ui::set_text(status, i18n::tr("采集中：已记录 {v0} 次切换，{v1} 次来不及写入",
                                      {{"v0", count}, {"v1", capture->dropped_count()}}));
    else if (capture && capture->script_copy_failed())
        ui::set_text(status, i18n::tr("采集中：已记录 {v0} 次切换（剧本文件未能复制）", {{"v0", count}}));
    else
        ui::set_text(status, i18n::tr("采集中：已记录 {v0} 次切换", {{"v0", count}}));
}

// Serves both a start that threw and a failure the capture reports later. The field is cleared
// first, so the toggle's enabled state is worked out as for no capture.
void MainConsoleWindow::_on_cue_timing_capture_failed(const QString& error) {
    _cue_timing_capture.reset();
    if (auto* toggle = capture_row_widget<QAbstractButton>(ui.get(), "cueTimingCaptureToggle")) {
        // With signals blocked, unchecking does not run the stop handler, so this path alone
        // writes the messages.
        toggle->blockSignals(true);
        toggle->setChecked(false);
        toggle->blockSignals(false);
    }
    const i18n::LocalizedText text = i18n::tr("采集已停止：{v0}", {{"v0", error}});
    if (auto* status = capture_row_widget<QLabel>(ui.get(), "cueTimingCaptureStatus")) ui::set_text(status, text);
    update_status(text.render());
    _update_cue_timing_toggle_enabled();
}

// The argument is ignored: the signal only prompts the running capture to look again.
void MainConsoleWindow::_on_cue_timing_state_changed(const QString& _state) {
    if (_cue_timing_capture) _cue_timing_capture->note_state();
}

void MainConsoleWindow::_update_cue_timing_toggle_enabled() {
    auto* toggle = capture_row_widget<QAbstractButton>(ui.get(), "cueTimingCaptureToggle");
    if (!toggle) return;
    const bool has_cues = script_data && script_data->document() && script_data->document()->cues &&
                          !script_data->document()->cues->empty();
    // A running capture keeps the toggle usable even if the document loses its last cue; otherwise
    // it could not be switched off. Once it stops with no cues left, the toggle is disabled.
    toggle->setEnabled(has_cues || _cue_timing_capture != nullptr);
}

// All four keys are present in every result, with null for what is unknown, so a reader can tell a
// missing source from a missing key.
utils::Json MainConsoleWindow::_cue_timing_context() {
    utils::Json context = utils::Json::object();
    context["online_session_id"] = nullptr;
    if (_live_controller) {
        const auto info = _live_controller->session_info();
        // An empty session id counts as none and leaves the null in place.
        if (info && !info->live_session_id().isEmpty()) context["online_session_id"] = utils::to_json(info->live_session_id());
    }
    if (subtitle_output_coordinator)
        context["output_mode"] = core::enum_value(subtitle_output_coordinator->mode()).toStdString();
    else
        context["output_mode"] = nullptr;
    context["live_state"] = _live_controller ? utils::to_json(core::live::state_value(_live_controller->state()))
                                             : utils::Json(nullptr);
    context["tracker"] = nullptr;
    // No alignment runtime registered: no manager, and the tracker is null.
    if (alignment_manager) {
        try {
            // If this throws, tracker stays null and the other values are still returned.
            context["tracker"] = alignment_manager->tracker_view();
        } catch (...) {
            // The capture asks from its own paths, which never fail for this.
            qCWarning(lcMainConsole).noquote()
                << QStringLiteral("Reading the tracker for the capture context failed: %1")
                       .arg(cc::current_exception_type_name());
        }
    }
    return context;
}

void MainConsoleWindow::_open_cue_timing_capture_folder() {
    const QString folder = QString::fromStdString(cc::capture_root().string());
    // A false result from openUrl is reported as no data captured yet, whatever made the opening
    // fail.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) update_status(i18n::tr("还没有采集数据").render());
}

// ---- the one-time consent offer ----

void MainConsoleWindow::_offer_cue_capture_consent_prompt() {
    // The constructor calls this from a single-shot timer, so an exception must be caught here and
    // not escape into the event loop.
    try {
        QWidget* host = _update_dialog_parent ? _update_dialog_parent.data() : this;
        std::vector<ShowSignal> show_signals;
        // Only objects that exist contribute a signal, so the list may be empty. The playback
        // check is passed as a callback and can be asked again later, not just now.
        if (subtitle_output_coordinator)
            show_signals.push_back(show_signal(subtitle_output_coordinator, &core::SubtitleOutputCoordinator::modeChanged));
        if (_live_controller)
            show_signals.push_back(show_signal(_live_controller.data(), &core::live::LiveSessionController::stateChanged));
        maybe_show_consent_prompt(host, cue_capture_consent(), [this] { return _has_active_playback_for_external_open(); },
                                  show_signals);
    } catch (...) {
        qCWarning(lcMainConsole).noquote()
            << QString::fromUtf8("显示字幕追踪改进询问失败") << exception_text(std::current_exception());
    }
}

}  // namespace tarvo::views
