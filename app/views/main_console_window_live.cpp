// The console's online side: the one-time live set-up that places both
// online cells and wires the live session controller, the quota and wallet
// monitors and the account session; the handlers of the controller's state,
// the audience entry and QR code, the ticket cell and the entitlement
// indicators. Nothing here can stop or delay local subtitles.
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>

#include "app/core/billing_state.h"
#include "app/core/live/beta_quota_monitor.h"
#include "app/core/live/billing_monitor.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/live/ticket_session_client.h"
#include "app/core/min_version_gate.h"
#include "app/core/ticket_state.h"
#include "app/core/user_session.h"
#include "app/edition/edition.h"
#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"
#include "app/ui/ui_main_console_full.h"
#include "app/views/live_control_bar.h"
#include "app/views/live_qr_dialog.h"
#include "app/views/live_subtitle_control_cell.h"
#include "app/views/main_console.h"
#include "app/views/main_console_window.h"
#include "app/views/main_console_document_helpers.h"
#include "app/views/ticket_start_dialog.h"
#include "app/data/script_data.h"
#include "app/utils/unicode_text.h"



namespace tarvo::views {

using core::live::LiveSessionController;
using core::live::LiveSessionState;

namespace {

// Without a script: the active batch's own title, else the fixed one.
QString default_ticket_title(const utils::Json& active) {
    // Connects the console to its online services and keeps the live cell, the ticket bar and the
    // status-bar labels in step with them. _setup_live_integration creates the controller first,
    // because the cells, the quota monitor and the billing binding are attached to it, and then
    // the ticket client where the edition has one. From then on signals drive the handlers:
    // operator clicks travel from the cells through this window, while service states travel back
    // to the cells. Account changes meet in _refresh_entitlement_indicators, which also asks for
    // the audience entry. A null _ticket_client means that there is no ticketing, and the ticket
    // handlers check for it.
    for (const char* key : {"performance_title_snapshot", "title_snapshot"}) {
        const auto it = active.find(key);
        if (it == active.end() || it->is_null()) continue;
        const QString text = it->is_string() ? utils::from_utf8(it->get<std::string>())
                                             : utils::from_utf8(it->dump());
        // An empty title does not end the search: with an empty performance_title_snapshot and
        // "Hamlet" in title_snapshot the result is "Hamlet".
        if (!text.isEmpty()) return text;
    }
    return i18n::tr("本场演出").content();
}

const char* const INDICATOR_MUTED = "color: $text_muted; font-weight: normal;";
const char* const INDICATOR_GRANTED = "color: $success; font-weight: normal;";

// Shows one of three marks: a dash when signed out or when the right is still unknown, a tick when
// granted, a cross when refused. A null label is accepted because the ticket label does not exist
// without ticketing.
void set_indicator(QLabel* label, const char* name, bool signed_in, std::optional<bool> available) {
    if (!label) return;
    // Fixed when set: a language change shows at the next refresh.
    const QString title = i18n::tr(name).render();
    if (!signed_in || !available) {
        ui::set_text(label, title + QStringLiteral(" —"));
        ui::themed(label, QString::fromLatin1(INDICATOR_MUTED));
    } else if (*available) {
        ui::set_text(label, title + QStringLiteral(" ✓"));
        ui::themed(label, QString::fromLatin1(INDICATOR_GRANTED));
    } else {
        ui::set_text(label, title + QStringLiteral(" ✗"));
        ui::themed(label, QString::fromLatin1(INDICATOR_MUTED));
    }
}

// What the quota monitor asks of the controller.
core::live::QuotaControllerPort quota_controller_port(LiveSessionController* controller) {
    core::live::QuotaControllerPort port;
    // The port's functions may be kept longer than the controller lives. Once it is gone they
    // answer "idle" and an empty session id, or do nothing.
    QPointer<LiveSessionController> guarded = controller;
    port.state_value = [guarded] { return guarded ? core::live::state_value(guarded->state()) : QStringLiteral("idle"); };
    port.live_session_id = [guarded]() -> QString {
        if (!guarded || !guarded->session_info()) return {};
        return guarded->session_info()->live_session_id();
    };
    port.connect_state_changed = [guarded](QObject* context, std::function<void(const QString&)> handler) {
        if (!guarded) return;
        // The caller's context object is the receiver, so Qt drops the connection when that object
        // is destroyed, and the handler is not called after it.
        QObject::connect(guarded.data(), &LiveSessionController::stateChanged, context,
                         [handler](LiveSessionState state) { handler(core::live::state_value(state)); });
    };
    port.handle_beta_quota_session_end = [guarded](const QString& live_session_id, bool ended, bool end_requested,
                                                   const std::optional<QString>& end_reason) {
        if (!guarded) return;
        core::live::BetaQuotaEndArgs args{ended, end_requested, end_reason};
        guarded->handle_beta_quota_session_end(live_session_id, args);
    };
    return port;
}

}  // namespace

// Needs the window's ui to be built, as it throws when the left panel is missing. The steps depend
// on their order: later ones use the controller, the ticket client and both cells made by earlier
// ones. The controller, the ticket client and the quota monitor get this window as parent, so Qt
// deletes them with it.
void MainConsoleWindow::_setup_live_integration() {
    // 1-3. The account session and the controller.
    _live_title_override.reset();
    _live_session = core::get_user_session();
    core::live::ControllerOptions options;
    options.session = _live_session;
    options.parent = this;
    _live_controller = new LiveSessionController(options);
    LiveSessionController* controller = _live_controller;

    // 4. Providers, bound to this console.
    controller->set_script_info_provider(
        [this]() -> std::optional<core::live::LiveScriptInfo> { return _build_live_script_info(); });
    // Built again at each request, so the controller gets the console's present settings and not a
    // copy from set-up time.
    controller->set_display_config_provider([this] { return _build_live_display_config(); });
    controller->set_cue_color_provider([this](const models::CuePtr& cue) -> std::optional<QString> {
        if (!cue) return std::nullopt;
        return _resolve_live_cue_color(*cue);
    });

    // 5. Without a version gate starts are not gated by version.
    if (std::shared_ptr<core::MinVersionGate> gate = _min_version_gate) {
        // The lambda holds its own share of the gate, which keeps the gate alive as long as the
        // controller may call it. No refusal message means that the start is allowed.
        controller->set_start_gate([gate]() -> std::optional<QString> {
            const std::optional<i18n::LocalizedText> refusal = gate->refusal_message();
            if (!refusal) return std::nullopt;
            return refusal->content();
        });
    }

    // 6. A show that goes online during a blackout starts masked.
    controller->set_blackout(blackout_active);

    // 7-8. The ticket client exists only where the edition issues tickets.
    _audience_entry_inflight_scope.reset();
    // Stays null in an edition without ticketing; the bar, the entitlement label and the click
    // handlers below take their behaviour from that.
    _ticket_client = nullptr;
    if (edition::ticketing_enabled()) {
        _ticket_client = new core::live::TicketSessionClient(_live_session, this);
        _ticket_client->set_script_info_provider(
            [this]() -> std::optional<core::live::LiveScriptInfo> { return _build_live_script_info(); });
    }

    // 9-10. Both cells on the left panel.
    QWidget* panel = ui->left_control_panel;
    if (!panel) throw std::runtime_error("the left control panel is missing");
    QVBoxLayout* panel_layout = ui->verticalLayoutLeftPanel;
    _live_subtitle_cell = new LiveSubtitleControlCell(panel);
    // Index 1 puts the live cell second in the panel. It goes in before the ticket bar's place is
    // worked out, so the index found below already counts it.
    if (panel_layout) panel_layout->insertWidget(1, _live_subtitle_cell);
    _ticket_control_bar = new TicketControlBar(panel, _ticket_client != nullptr);
    if (panel_layout) {
        const int pre_show = ui->preShowConfigAccordion ? panel_layout->indexOf(ui->preShowConfigAccordion) : -1;
        // Directly below the pre-show accordion if it is in the layout: found at 2, the bar goes
        // in at 3. Otherwise the bar goes before the last item, for instance at 4 when there are 5
        // items.
        panel_layout->insertWidget(pre_show >= 0 ? pre_show + 1 : panel_layout->count() - 1, _ticket_control_bar);
    }
    LiveSubtitleControlCell* cell = _live_subtitle_cell;
    TicketControlBar* ticket_bar = _ticket_control_bar;

    // 11. Cell requests.
    connect(cell, &LiveSubtitleControlCell::startRequested, this, [this] { _on_live_start_clicked(); });
    connect(cell, &LiveSubtitleControlCell::stopRequested, this, [this] { _on_live_stop_requested(); });
    // The bar only emits requests. This window checks login, rights and state before anything
    // reaches the ticket client.
    connect(ticket_bar, &TicketControlBar::startRequested, this, [this] { _on_ticket_start_clicked(); });
    connect(ticket_bar, &TicketControlBar::endRequested, this, [this] { _on_ticket_end_clicked(); });
    connect(ticket_bar, &TicketControlBar::qrRequested, this, [this] { _on_live_qr_clicked(); });

    // 12. The controller; its state reaches the cell before any later listener.
    connect(controller, &LiveSessionController::stateChanged, this,
            [this](LiveSessionState state) { _on_live_state_changed(state); });
    // The cell is the receiver as well as the captured pointer, so the connection ends with the
    // cell and the lambda cannot run on a deleted one.
    connect(controller, &LiveSessionController::liveStatusChanged, cell,
            [cell](const QString& text, const QString& level) { cell->show_status(text, level); });
    connect(controller, &LiveSessionController::lastCueReached, this, [this] { _on_live_last_cue_reached(); });
    connect(controller, &LiveSessionController::entryReady, this,
            [this](const QString& code, const QString& url) { _on_audience_entry_ready(code, url); });

    // 13. Quota.
    core::live::BetaQuotaMonitor::Options quota_options;
    quota_options.session = _live_session->admission_port();
    quota_options.controller = quota_controller_port(controller);
    quota_options.parent = this;
    _beta_quota_monitor = new core::live::BetaQuotaMonitor(std::move(quota_options));
    // Comes after the monitor has been given its port, since the binding joins the cell, the
    // monitor and the controller.
    bind_beta_quota(cell, _beta_quota_monitor, controller);

    // 14. Billing.
    _bind_server_billing(cell, controller);

    // 15. The ticket client's state, from now on and at once.
    if (core::live::TicketSessionClient* client = _ticket_client) {
        connect(client, &core::live::TicketSessionClient::stateChanged, this,
                [this](core::TicketServerState state) { _on_ticket_state_changed(state); });
        connect(client, &core::live::TicketSessionClient::statusChanged, ticket_bar,
                [ticket_bar](const QString& text, const QString& level) { ticket_bar->set_toc_text(text, level); });
        ticket_bar->apply_state(client->state());
    }

    // 16. Status-bar indicators.
    _live_entitlement_label = new QLabel();
    // The dash is the mark for an unknown right, the same one set_indicator uses, and it stands
    // until the first refresh further down.
    ui::set_text(_live_entitlement_label, i18n::tr("联机字幕") + QStringLiteral(" —"));
    ui::themed(_live_entitlement_label, QString::fromLatin1(INDICATOR_MUTED));
    _ticket_entitlement_label = nullptr;
    if (_ticket_client) {
        _ticket_entitlement_label = new QLabel();
        ui::set_text(_ticket_entitlement_label, i18n::tr("票根") + QStringLiteral(" —"));
        ui::themed(_ticket_entitlement_label, QString::fromLatin1(INDICATOR_MUTED));
    }
    if (status_bar) {
        // The status bar takes ownership of the labels, which were created without a parent.
        status_bar->addPermanentWidget(_live_entitlement_label);
        if (_ticket_entitlement_label) status_bar->addPermanentWidget(_ticket_entitlement_label);
    } else {
        // Held by their members only; the console frees them with itself.
        _live_entitlement_label->setParent(this);
        _live_entitlement_label->hide();
        if (_ticket_entitlement_label) {
            _ticket_entitlement_label->setParent(this);
            _ticket_entitlement_label->hide();
        }
    }

    // 17. The account session.
    core::UserSession* session = _live_session;
    connect(session, &core::UserSession::entitlements_changed, this,
            [this](const utils::Json& entitlements) { _on_entitlements_changed(entitlements); });
    connect(session, &core::UserSession::logged_in, this,
            [this](const core::UserProfile&) { _refresh_entitlement_indicators(); });
    connect(session, &core::UserSession::logged_out, this, [this] { _refresh_entitlement_indicators(); });
    // Only the return of the connection matters here: it retries an audience entry that could not
    // be fetched before. Going offline changes nothing in this handler.
    connect(session, &core::UserSession::online_availability_changed, this, [this](bool available) {
        if (available) _request_audience_entry();
    });

    // 18. First refresh.
    _refresh_entitlement_indicators();

    // 19. First ticket synchronisation, never inside the construction.
    if (_ticket_client && session->is_authenticated() && session->can_issue_tickets()) {
        // The zero timer fires once control is back in the event loop. With the client as its
        // context, the call is dropped if the client is destroyed first.
        QPointer<core::live::TicketSessionClient> client = _ticket_client;
        QTimer::singleShot(0, client, [client] {
            if (client) client->synchronize();
        });
    }

    // 20. First entitlement read; the answer comes through entitlements_changed.
    if (session->is_authenticated() && !session->current_entitlements()) session->refresh_entitlements();
}

// ---- state, last cue, audience entry and QR code ----

void MainConsoleWindow::_on_live_state_changed(LiveSessionState state) {
    if (_live_subtitle_cell) _live_subtitle_cell->apply_state(state);
}

void MainConsoleWindow::_on_live_last_cue_reached() {
    // Reaching the last cue changes only the cell's text; the session is not stopped and the
    // cell's state is not changed.
    if (_live_subtitle_cell)
        _live_subtitle_cell->set_status_text(i18n::tr("已播放至末条；联机字幕仍在运行"), QStringLiteral("pending"));
}

void MainConsoleWindow::_on_audience_entry_ready(const QString& _entry_code, const QString& entry_url) {
    if (_ticket_control_bar) _ticket_control_bar->set_entry_url(entry_url);
}

// Asks the controller for the audience entry, at most once at a time for an account. It does
// nothing when a URL is already known or nobody is signed in, so callers may call it freely.
void MainConsoleWindow::_request_audience_entry() {
    if (!_live_controller || !_live_session) return;
    if (!_live_controller->entry_url().isEmpty()) return;
    if (!_live_session->is_authenticated()) return;
    const core::AccountScope scope = _live_session->account_scope();
    // Only a request for the same account holds a new one back. After a change of account the
    // scopes differ, and the new account may ask at once.
    if (_audience_entry_inflight_scope && *_audience_entry_inflight_scope == scope) return;
    // The shared pointer serves as the request's identity, not just as a copy of its scope, so two
    // requests with equal scopes can still be told apart.
    auto inflight = std::make_shared<core::AccountScope>(scope);
    _audience_entry_inflight_scope = inflight;
    QPointer<MainConsoleWindow> self = this;
    const auto clear = [self, inflight] {
        // Compares pointers, so an old answer cannot clear a newer request's mark. If A's request
        // is open when B signs in and asks, A's late answer finds B's pointer and leaves it alone.
        // The window is checked first because an answer may arrive after it has closed.
        if (self && self->_audience_entry_inflight_scope == inflight) self->_audience_entry_inflight_scope.reset();
    };
    try {
        core::live::EnsureChannelArgs args;
        args.on_ready = [clear](const QString&, const QString&) { clear(); };
        args.on_error = [clear](std::exception_ptr) { clear(); };
        _live_controller->ensure_channel(std::move(args));
    } catch (...) {
        // If the call throws, neither callback can be relied on to run; a mark left standing would
        // block further requests for this account.
        clear();
        qDebug().noquote() << QStringLiteral("观众入口 ensure 调度失败（忽略）") << exception_text(std::current_exception());
    }
}

void MainConsoleWindow::_on_live_qr_clicked() {
    try {
        const QString url = _live_controller ? _live_controller->entry_url() : QString();
        // Without a URL the click only sends for one and opens no dialog. The operator clicks
        // again once the entry has arrived.
        if (url.isEmpty()) {
            _request_audience_entry();
            return;
        }
        LiveQrDialog dialog(this, url);
        dialog.exec();
    } catch (...) {
        qCCritical(lcMainConsole).noquote() << QStringLiteral("Could not open the audience QR dialog")
                                            << exception_text(std::current_exception());
        QMessageBox::information(this, i18n::tr("观众入口"), i18n::tr("无法打开观众二维码，请重试。"));
    }
}

// ---- entitlements ----

void MainConsoleWindow::_on_entitlements_changed(const utils::Json& _entitlements) {
    _refresh_entitlement_indicators();
    // The server is asked about tickets only for an account that may issue them, while the
    // indicators above are refreshed for any account.
    if (_ticket_client && _live_session && _live_session->can_issue_tickets()) _ticket_client->synchronize();
}

void MainConsoleWindow::_refresh_entitlement_indicators() {
    // The live label is created during set-up, so a call before that returns here without touching
    // the cells or asking for an entry.
    if (!_live_entitlement_label) return;
    const bool signed_in = _live_session && _live_session->is_authenticated();
    const bool known = signed_in && _live_session->current_entitlements().has_value();
    // Empty means not known yet, which differs from false. Signed in with the entitlements still
    // on their way, both labels show a dash, and a cross appears only after an answer that refuses
    // the right.
    std::optional<bool> live_available;
    std::optional<bool> ticket_available;
    if (known) {
        live_available = _live_session->can_use_live_subtitle();
        if (_ticket_client) ticket_available = _live_session->can_issue_tickets();
    }
    set_indicator(_live_entitlement_label, "联机字幕", signed_in, live_available);
    set_indicator(_ticket_entitlement_label, "票根", signed_in, ticket_available);
    if (_live_subtitle_cell) _live_subtitle_cell->set_access_state(signed_in, live_available);
    if (_ticket_control_bar) _ticket_control_bar->set_access_state(signed_in, ticket_available);
    // Runs on each refresh for a signed-in account; the checks in _request_audience_entry stop
    // repeated requests.
    if (signed_in) _request_audience_entry();
}

// ---- ticket cell ----

void MainConsoleWindow::_on_ticket_state_changed(core::TicketServerState state) {
    if (_ticket_control_bar) _ticket_control_bar->apply_state(state);
}

// Handles starting, reusing and closing a batch through one dialog. The checks run from edition to
// login, right, server state and script, and each one that fails ends the click before the dialog
// opens.
void MainConsoleWindow::_on_ticket_start_clicked() {
    core::live::TicketSessionClient* client = _ticket_client;
    if (!client) {
        QMessageBox::information(this, i18n::tr("票根"), edition::ticket_beta_notice());
        return;
    }
    if (!_ensure_live_login()) return;
    if (!_live_session || !_live_session->can_issue_tickets()) {
        if (_ticket_control_bar)
            _ticket_control_bar->set_state_text(i18n::tr("当前账号未开通票根权限"), QStringLiteral("warning"));
        return;
    }
    const core::TicketServerState state = client->state();
    // Until the server's state is known, it cannot be said whether a batch is already running. The
    // click is spent on synchronising, and the operator clicks again afterwards.
    if (state == core::TicketServerState::UNKNOWN || state == core::TicketServerState::SYNCING) {
        client->synchronize();
        return;
    }
    // A change is already on its way to the server, so a second click is ignored and cannot start
    // another.
    if (state == core::TicketServerState::OPENING || state == core::TicketServerState::CLOSING) return;
    const models::CueListPtr cues = script_data ? script_data->cues() : nullptr;
    const bool script_loaded = cues && !cues->empty();
    // A script is needed only for a new batch. With a batch active and no script loaded the dialog
    // still opens, so that the batch can be closed or reused.
    if (state == core::TicketServerState::INACTIVE && !script_loaded) {
        if (_ticket_control_bar)
            _ticket_control_bar->set_toc_text(i18n::tr("加载剧本后可开启新的票根发放"), QStringLiteral("muted"));
        return;
    }

    // The close target is the batch seen now, before the dialog's nested loop runs.
    const std::optional<core::live::LiveScriptInfo> info =
        script_loaded ? std::optional<core::live::LiveScriptInfo>(_build_live_script_info()) : std::nullopt;
    // A copy, so the dialog's title and options rest on the batch seen at the click even if the
    // client synchronises meanwhile. No batch becomes an empty object, for which
    // default_ticket_title gives its fixed title.
    const utils::Json active = client->active_session().is_object() && !client->active_session().empty()
                                   ? client->active_session()
                                   : utils::Json::object();
    const std::optional<core::live::TicketCloseTarget> close_target = client->capture_close_target();
    const QString default_title = info ? info->title() : default_ticket_title(active);

    TicketStartDialogOptions options;
    options.session = _live_session;
    options.default_title = default_title;
    options.entry_url = client->entry_url();
    options.entry_code = client->entry_code();
    options.confirmed_session = active;
    auto* dialog = new TicketStartDialog(this, options);
    // Handed to Qt for deletion on every way out, an escaping error included.
    const std::unique_ptr<TicketStartDialog, void (*)(TicketStartDialog*)> release(
        dialog, [](TicketStartDialog* d) { d->deleteLater(); });
    if (dialog->exec() != QDialog::Accepted) return;
    // The dialog's event loop may have changed the member, so it is looked at once more before the
    // client is used.
    if (!_ticket_client) return;
    const QString title = dialog->result_title();
    if (dialog->result_close_active_ticketing()) {
        // Closing needs neither a script nor the start check below, so it is settled first. The
        // reason text differs from the one sent by the end button, operator_ended.
        client->close_ticketing(close_target, QStringLiteral("operator_closed"));
        return;
    }
    const QString policy = dialog->result_ticket_conflict_policy();
    // The state is read again after the dialog. If the batch is still active, reusing it needs
    // only a synchronisation; if it has ended meanwhile, the code goes on to open one with the
    // same policy.
    if (client->state() == core::TicketServerState::ACTIVE && policy == QLatin1String("reuse_active")) {
        client->synchronize();
        return;
    }
    if (_live_controller) {
        // Whatever holds back a live start, such as the version gate, also holds back a new batch.
        // A missing or empty refusal lets it through. Closing and reusing have returned by now and
        // are not affected.
        const std::optional<QString> refusal = _live_controller->start_refusal();
        if (refusal && !refusal->isEmpty()) {
            if (_ticket_control_bar) _ticket_control_bar->set_toc_text(*refusal, QStringLiteral("error"));
            return;
        }
    }
    client->open_ticketing(title, policy);
}

void MainConsoleWindow::_on_ticket_end_clicked() {
    core::live::TicketSessionClient* client = _ticket_client;
    if (!client) return;
    // Taken before the question is shown, because its event loop may let the client move on to
    // another batch; the answer must apply to the batch the operator was looking at.
    const std::optional<core::live::TicketCloseTarget> target = client->capture_close_target();
    // With nothing to close there is nothing to confirm; synchronising brings the bar back in line
    // with the server.
    if (!target) {
        client->synchronize();
        return;
    }
    const auto answer = QMessageBox::question(
        this, i18n::tr("结束票根发放？"),
        i18n::tr("结束后，观众将不能再领取本批票根。\n联机字幕和本地字幕播放不会受到影响。"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // No is the default button, so pressing Enter by habit keeps the batch open. The member is
    // checked again because time has passed in the box.
    if (answer == QMessageBox::Yes && _ticket_client) client->close_ticketing(target, QStringLiteral("operator_ended"));
}

}  // namespace tarvo::views
