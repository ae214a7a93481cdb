/*
 * Keeps the live subtitle switch, its status line and the quota or billing rows in step with one
 * set of stored facts. Setters for access, script, notices and start checks run apply_state again
 * with the held state; it sets the switch, picks the status text and then redraws the rows. Those
 * rows follow one of three paths, chosen by the session's billing mode: beta quota, wallet billing
 * or unknown. The switch and buttons only emit signals, and bind_beta_quota connects the cell to
 * the quota monitor and the session controller.
 */
#include "app/views/live_subtitle_control_cell.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>

#include "app/core/billing_contract.h"
#include "app/core/live/beta_quota_monitor.h"
#include "app/core/online_service/billing.h"
#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"
#include "app/ui/ui_main_console_full.h"

namespace tarvo::views {

using core::live::LiveSessionState;
using i18n::TextValue;

namespace {

// The liveActive selector matches the property that apply_state sets; the names here must stay
// equal to the object names given in the constructor and _build_ui.
const char* const CELL_QSS =
    "QFrame#liveSubtitleControlCell { background: $chrome_tile; border: 1px solid transparent; border-radius: 10px; }\n"
    "QFrame#liveSubtitleControlCell[liveActive=\"true\"] { background: $success_soft; border-color: $success; }\n"
    "QLabel#liveSubtitleTitle { color: $text; font-size: $font_body; font-weight: 700; background: transparent; }\n"
    "QLabel#liveSubtitleStatus { color: $text_secondary; font-size: $font_caption; background: transparent; }\n";

// Appended to the text from banner_style, which ends in a semicolon, so the two halves form one
// valid style.
const char* const BANNER_SUFFIX = " border-radius: 6px; padding: 4px 8px; font-size: $font_caption; font-weight: 600;";

// Status level of the quota line's colour for a server warning level.
QString quota_level_color(const std::string& warn_level) {
    // The comparison is exact, and a level not named here, "none" included, is shown as muted.
    if (warn_level == "warn") return QStringLiteral("warning");
    if (warn_level == "critical" || warn_level == "exhausted") return QStringLiteral("error");
    return QStringLiteral("muted");
}

QString banner_style(const QString& level) {
    if (level == QLatin1String("critical"))
        return QStringLiteral("background: $danger_soft; border: 1px solid $danger; color: $danger;");
    return QStringLiteral("background: $warning_soft; border: 1px solid $warning; color: $warning;");
}

// Tests the text as it would appear on screen, since a TextValue may hold a translatable text.
bool is_empty(const TextValue& text) { return i18n::rendered(text).isEmpty(); }

void wrap_in_width(QLabel* label) {
    // Wrapping, a zero minimum width and an ignored width hint belong together: a long server text
    // then grows downwards instead of forcing the cell wider.
    label->setWordWrap(true);
    label->setMinimumWidth(0);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// The actions for which the cell offers a button.
bool has_action_label(const QString& action) {
    return action == QLatin1String("update_client") || action == QLatin1String("sign_in");
}

}  // namespace

LiveSubtitleControlCell::LiveSubtitleControlCell(QWidget* parent) : QFrame(parent) {
    // The object name and the widgets have to be in place before apply_state, which uses the child
    // widgets without checking them.
    setObjectName(QStringLiteral("liveSubtitleControlCell"));
    _build_ui();
    apply_state(LiveSessionState::IDLE);
}

void LiveSubtitleControlCell::_build_ui() {
    setMinimumHeight(66);
    ui::themed(this, QString::fromUtf8(CELL_QSS));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(14, 9, 14, 9);
    root->setSpacing(6);

    quota_banner = new QLabel(this);
    quota_banner->setObjectName(QStringLiteral("liveQuotaBanner"));
    wrap_in_width(quota_banner);
    quota_banner->setFocusPolicy(Qt::NoFocus);
    quota_banner->setTextInteractionFlags(Qt::NoTextInteraction);
    // The banner can carry notices supplied with the wallet, so markup in them is shown literally
    // and not rendered.
    quota_banner->setTextFormat(Qt::PlainText);
    quota_banner->hide();
    root->addWidget(quota_banner);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);

    title_label = new QLabel(this);
    title_label->setObjectName(QStringLiteral("liveSubtitleTitle"));
    ui::set_text(title_label, i18n::tr("联机字幕"));

    status_label = new QLabel(this);
    status_label->setObjectName(QStringLiteral("liveSubtitleStatus"));
    // This label shows server notices word for word, hence plain text here too.
    status_label->setTextFormat(Qt::PlainText);
    wrap_in_width(status_label);
    ui::set_text(status_label, i18n::tr("当前未开启"));

    quota_label = new QLabel(this);
    quota_label->setObjectName(QStringLiteral("liveQuotaLabel"));
    quota_label->setTextFormat(Qt::PlainText);
    quota_label->setFocusPolicy(Qt::NoFocus);
    wrap_in_width(quota_label);
    quota_label->hide();

    purchase_button = new QPushButton(this);
    ui::set_text(purchase_button, i18n::tr("去购买"));
    // Without focus, a click on the button does not take the keyboard away from the widget that
    // has it.
    purchase_button->setFocusPolicy(Qt::NoFocus);
    purchase_button->hide();
    connect(purchase_button, &QPushButton::clicked, this, [this] { emit purchaseRequested(); });

    action_button = new QPushButton(this);
    action_button->setFocusPolicy(Qt::NoFocus);
    action_button->hide();
    // The stored action is read at the moment of the click, so the signal carries the latest one
    // and not the one known when the cell was built.
    connect(action_button, &QPushButton::clicked, this,
            [this] { emit actionRequested(_rejection_action.value_or(QString())); });

    column->addWidget(title_label);
    column->addWidget(status_label);
    column->addWidget(quota_label);
    column->addWidget(purchase_button);
    column->addWidget(action_button);
    row->addLayout(column, 1);

    toggle = new ui::ui_main_console_full::ToggleSwitch(this);
    toggle->setObjectName(QStringLiteral("liveSubtitleToggle"));
    ui::set_tool_tip(toggle, i18n::tr("开启或结束联机字幕；结束前会再次确认"));
    // QCheckBox emits toggled for changes made by code as well, which is why apply_state has to
    // silence it.
    connect(toggle, &QCheckBox::toggled, this, [this](bool checked) { _on_toggled(checked); });
    row->addWidget(toggle);
    root->addLayout(row);
}

void LiveSubtitleControlCell::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // A show by the window system (a restored window) is no request for fresh figures.
    if (!event->spontaneous()) emit panelShown();
}

// ---- session state ----

void LiveSubtitleControlCell::set_script_available(bool available) {
    _script_available = available;
    // A loaded script is the last condition for starting from idle, so the held state is worked
    // out again.
    apply_state(_state);
}

void LiveSubtitleControlCell::set_access_state(bool authenticated, std::optional<bool> entitlement_available) {
    // A sign-in clears a notice left from the signed-out state.
    if (authenticated && !_authenticated) _server_notice.clear();
    _authenticated = authenticated;
    _entitlement_available = entitlement_available;
    apply_state(_state);
}

void LiveSubtitleControlCell::_on_toggled(bool checked) {
    // Changes made by apply_state must not be reported as requests, or displaying a state would
    // start or stop a session. The switch has already moved when a user's click arrives here; the
    // next apply_state sets it to match the session state.
    if (_syncing_toggle) return;
    if (checked)
        emit startRequested();
    else
        emit stopRequested();
}

void LiveSubtitleControlCell::apply_state(LiveSessionState state) {
    _state = state;
    // The suggested action belongs to a refused start. Once a session is under way it is
    // discarded, so the button does not return when the cell goes idle again.
    if (state != LiveSessionState::IDLE) _rejection_action.reset();
    _refresh_action_button();

    // The switch already shows on while the quota check before a start is running, although the
    // state is still IDLE. If the check ends without a start, the next apply_state turns it off
    // again.
    const bool checked =
        state != LiveSessionState::IDLE || (_quota_start_checking && _quota_enabled);
    // The switch is guarded twice: blocking keeps the signal from going out, and the flag makes
    // _on_toggled ignore it if it is called all the same. The previous blocking state is put back,
    // not simply cleared, so an outer block survives.
    _syncing_toggle = true;
    const bool was_blocked = toggle->blockSignals(true);
    try {
        toggle->setChecked(checked);
    } catch (...) {
        // Both guards are undone before rethrowing; left in place, they would make the switch
        // ignore the user from then on.
        toggle->blockSignals(was_blocked);
        _syncing_toggle = false;
        throw;
    }
    toggle->blockSignals(was_blocked);
    _syncing_toggle = false;

    // An entitlement that is not known yet counts as missing here too, since an empty optional
    // differs from true.
    const bool access_missing = !_authenticated || _entitlement_available != true;
    TextValue text{QString()};
    QString level;
    bool enabled = false;
    switch (state) {
    case LiveSessionState::CONNECTING:
        text = access_missing ? i18n::tr("正在开启；账号权限已变化，可关闭停止") : i18n::tr("正在开启；关闭开关可停止重试");
        level = access_missing ? QStringLiteral("warning") : QStringLiteral("pending");
        // The switch stays usable during connecting and live even when access is gone, so the user
        // can always stop what is running.
        enabled = true;
        break;
    case LiveSessionState::LIVE:
        text = access_missing ? i18n::tr("仍在运行；账号权限不可用，可关闭结束") : i18n::tr("观众正在接收字幕");
        level = access_missing ? QStringLiteral("warning") : QStringLiteral("ok");
        enabled = true;
        break;
    case LiveSessionState::ENDING:
        text = i18n::tr("正在结束联机字幕…");
        level = QStringLiteral("pending");
        // A stop is already under way, so another toggle would have nothing to ask for.
        enabled = false;
        break;
    case LiveSessionState::IDLE:
        // The first unmet condition gives the text, in the order sign-in, entitlement, script. The
        // last branch alone enables the switch, and the quota may still take that back.
        if (!_authenticated) {
            text = i18n::tr("需要登录才能使用联机字幕，请点左下角账号按钮登录");
            level = QStringLiteral("warning");
        } else if (!_entitlement_available) {
            text = i18n::tr("正在确认账号权限…");
            level = QStringLiteral("pending");
        } else if (!*_entitlement_available) {
            text = i18n::tr("当前账号未开通联机字幕权限");
            level = QStringLiteral("warning");
        } else if (!_script_available) {
            text = i18n::tr("加载剧本后可开启");
            level = QStringLiteral("muted");
        } else {
            text = i18n::tr("当前未开启");
            level = QStringLiteral("muted");
            enabled = true;
        }
        break;
    }
    if (state == LiveSessionState::IDLE) {
        // The quota is applied first and the server notice last, so the notice has the final word
        // on the text. It does not touch enabled: a refused user may try again if nothing else
        // forbids it.
        std::tie(text, level, enabled) = _apply_quota_to_idle({text, level, enabled});
        if (!_server_notice.isEmpty()) {
            // Shown as the server worded it.
            text = _server_notice;
            level = QStringLiteral("warning");
        }
    }
    toggle->setEnabled(enabled);
    set_status_text(text, level);
    // Runs after _state is stored, as the rows depend on whether a show is in progress.
    _refresh_quota_widgets();

    setProperty("liveActive", state != LiveSessionState::IDLE);
    // The style must be applied afresh for the liveActive selector to take effect.
    style()->unpolish(this);
    style()->polish(this);
    update();
}

// Both the text and the colour are replaced together; nothing is stored, so a later apply_state
// overwrites them.
void LiveSubtitleControlCell::set_status_text(const TextValue& text, const QString& level) {
    ui::set_text(status_label, text);
    ui::themed(status_label, QStringLiteral("color: $") + ui::status_token(level) + QStringLiteral(";"));
}

// ---- quota rows ----

bool LiveSubtitleControlCell::beta_quota_blocks_start() const {
    // When the server decides on admission, the client's own quota figures never block a start.
    if (_admission_authority == QLatin1String("server")) return false;
    // Without a snapshot the answer is false: missing figures do not stop the user from trying.
    return _quota_enabled && _quota_snapshot && !_quota_snapshot->can_start;
}

void LiveSubtitleControlCell::set_beta_quota(bool enabled,
                                             const std::optional<core::online_service::BetaQuotaSnapshot>& snapshot) {
    // Taken before the members change, to compare with the answer afterwards.
    const bool blocked_before = beta_quota_blocks_start();
    _quota_enabled = enabled;
    // A disabled quota also drops the snapshot, so old figures can't come back when it is enabled
    // again.
    _quota_snapshot = _quota_enabled ? snapshot : std::nullopt;
    // Only a change of whether a show may start recomputes the status line.
    if (_state == LiveSessionState::IDLE && beta_quota_blocks_start() != blocked_before) apply_state(_state);
    // Needed even without a new status. If the remaining time falls from 30 to 20 minutes and a
    // start stays allowed, the status line is left alone and just the rows change.
    _refresh_quota_widgets();
}

void LiveSubtitleControlCell::set_beta_quota_notice(const std::optional<TextValue>& text) {
    // A text that renders to nothing is treated like no text, so it can't blank the status line.
    if (text && !is_empty(*text))
        _quota_notice = *text;
    else
        _quota_notice.reset();
    apply_state(_state);
}

void LiveSubtitleControlCell::set_beta_quota_start_checking(bool checking) {
    _quota_start_checking = checking;
    // The flag affects the switch position as well as the idle text, so both are recomputed.
    apply_state(_state);
}

LiveSubtitleControlCell::IdleStatus LiveSubtitleControlCell::_apply_quota_to_idle(IdleStatus idle) {
    // The names refer to the parts of the local copy, so assigning to them changes what is
    // returned.
    auto& [text, level, enabled] = idle;
    // Runs before the early return, so that signing out drops the notice even while the quota is
    // disabled.
    if (!_authenticated) _quota_notice.reset();
    // If sign-in, entitlement or script already forbid a start, their reason stays on the line.
    if (!_quota_enabled || !enabled) return idle;
    if (beta_quota_blocks_start()) {
        text = i18n::tr("公测时长已用完，暂不能开启联机字幕");
        level = QStringLiteral("warning");
        enabled = false;
    }
    // Later steps win. With no time left and a notice set, the notice replaces the text but
    // enabled stays false, and the checking text below is then skipped.
    if (_quota_notice) {
        text = *_quota_notice;
        level = QStringLiteral("warning");
    }
    if (enabled && _quota_start_checking) {
        text = i18n::tr("正在确认公测剩余时长…");
        level = QStringLiteral("pending");
    }
    return idle;
}

void LiveSubtitleControlCell::_set_quota_line_level(const QString& level) {
    ui::themed(quota_label, QStringLiteral("color: $") + ui::status_token(level) +
                                QStringLiteral("; font-size: $font_caption; background: transparent;"));
}

void LiveSubtitleControlCell::_refresh_quota_widgets() {
    // Only these modes use the wallet. A mode that is absent or not listed here falls through to
    // the beta quota rows.
    if (_session_billing == QStringLiteral("shadow") || _session_billing == QStringLiteral("enforced")) {
        _refresh_billing_widgets();
        return;
    }
    if (_session_billing == QStringLiteral("unknown")) {
        _refresh_unknown_billing_widgets();
        return;
    }
    // Buying belongs to wallet billing, so a button left from that mode is hidden.
    purchase_button->hide();
    // Nothing about the quota is shown to a signed-out user, not even figures still held from
    // before.
    if (!(_quota_enabled && _authenticated)) {
        quota_label->hide();
        _hide_banner();
        return;
    }
    // Remains "none" without a snapshot, so missing figures raise no warning.
    std::string warn_level = "none";
    if (!_quota_snapshot) {
        ui::set_text(quota_label, i18n::tr("公测剩余：未获取"));
        // Removes the figures of an earlier snapshot from the tooltip.
        ui::set_tool_tip(quota_label, QString());
        _set_quota_line_level(QStringLiteral("muted"));
    } else {
        const auto& snapshot = *_quota_snapshot;
        warn_level = snapshot.warn_level;
        ui::set_text(quota_label, i18n::tr("公测剩余 {v0} 分钟", {{"v0", static_cast<long long>(snapshot.remaining_minutes)}}));
        ui::set_tool_tip(quota_label, i18n::tr("公测额度 {v0} 分钟，已用 {v1} 分钟",
                                               {{"v0", static_cast<long long>(snapshot.quota_minutes)},
                                                {"v1", static_cast<long long>(snapshot.used_minutes)}}));
        _set_quota_line_level(quota_level_color(warn_level));
    }
    // Unlike the billing line, this one is also shown while idle, so the user sees the remaining
    // time before starting.
    quota_label->show();

    const bool in_show = _state == LiveSessionState::CONNECTING || _state == LiveSessionState::LIVE;
    // True while the server has asked for the end of a session it knows, but that session has not
    // ended yet.
    const bool ending = _quota_snapshot && _quota_snapshot->session && _quota_snapshot->session->known &&
                        _quota_snapshot->session->end_requested && !_quota_snapshot->session->ended;
    std::optional<QString> banner_level;
    // A banner needs both figures and a running show. A pending end outranks the warning level:
    // with warn_level "warn" and ending true, the banner is critical.
    if (_quota_snapshot && in_show) {
        if (ending)
            banner_level = QStringLiteral("critical");
        else if (warn_level == "warn")
            banner_level = QStringLiteral("warn");
        else if (warn_level == "critical" || warn_level == "exhausted")
            banner_level = QStringLiteral("critical");
    }
    if (!banner_level) {
        _hide_banner();
        return;
    }
    // A banner level exists only if there is a snapshot, so the dereference in the other branch
    // has a value to read.
    if (ending)
        _show_banner(i18n::tr("公测时长已用完，联机字幕即将结束"), *banner_level);
    else
        _show_banner(i18n::tr("公测剩余约 {v0} 分钟，用完将结束联机字幕",
                              {{"v0", static_cast<long long>(_quota_snapshot->remaining_minutes)}}),
                     *banner_level);
}

void LiveSubtitleControlCell::_show_banner(const TextValue& text, const QString& level) {
    ui::set_text(quota_banner, text);
    // Records the level on the widget; the colours themselves come from the style text below.
    quota_banner->setProperty("quotaLevel", level);
    ui::themed(quota_banner, banner_style(level) + QString::fromUtf8(BANNER_SUFFIX));
    quota_banner->show();
}

void LiveSubtitleControlCell::_hide_banner() {
    quota_banner->hide();
    // The property is cleared with the banner, so a hidden banner does not keep its last level.
    quota_banner->setProperty("quotaLevel", QString());
}

// ---- billing, wallet, purchase, notices and rejection action ----

void LiveSubtitleControlCell::set_admission_authority(const std::optional<QString>& authority) {
    // Anything but "server", including no value, means the client's quota decides.
    const QString normalized =
        authority == QStringLiteral("server") ? QStringLiteral("server") : QStringLiteral("client_beta_quota");
    // An unchanged authority must not run apply_state, which would overwrite a status text set
    // from outside.
    if (normalized == _admission_authority) return;
    _admission_authority = normalized;
    apply_state(_state);
}

void LiveSubtitleControlCell::set_session_billing(const std::optional<QString>& mode) {
    // The beta mode is stored as no value, the same as when no mode is given, so
    // _refresh_quota_widgets needs no branch of its own for it.
    _session_billing = mode == QStringLiteral("beta_quota") ? std::nullopt : mode;
    // The billing mode affects the rows but not the status line, so apply_state is not needed.
    _refresh_quota_widgets();
}

void LiveSubtitleControlCell::set_wallet(const std::optional<core::WalletView>& view,
                                         const std::optional<QString>& live_session_id) {
    _wallet = view;
    // Kept with the view because the balance is looked up for this session when the rows are
    // drawn.
    _wallet_session_id = live_session_id;
    _refresh_quota_widgets();
}

void LiveSubtitleControlCell::set_purchase_available(bool available) {
    _purchase_available = available;
    _refresh_quota_widgets();
}

// Disables the button while a purchase is pending; whether it is visible is decided by the row
// refresh.
void LiveSubtitleControlCell::set_purchase_pending(bool pending) { purchase_button->setEnabled(!pending); }

void LiveSubtitleControlCell::show_status(const TextValue& text, const QString& level) {
    // A refusal reason holds the idle status line.
    if (_state == LiveSessionState::IDLE && !_server_notice.isEmpty()) return;
    set_status_text(text, level);
}

void LiveSubtitleControlCell::set_server_notice(const std::optional<QString>& text) {
    // No value and an empty text both remove the notice, and apply_state then restores the
    // ordinary idle text.
    _server_notice = text.value_or(QString());
    apply_state(_state);
}

void LiveSubtitleControlCell::set_rejection_action(const std::optional<QString>& action) {
    // An action without a button is dropped: "sign_in" is kept, an unfamiliar name becomes no
    // action and the button stays hidden.
    _rejection_action = action && has_action_label(*action) ? action : std::nullopt;
    _refresh_action_button();
}

void LiveSubtitleControlCell::_refresh_action_button() {
    // The action is shown in idle alone; during a session the button is hidden.
    const std::optional<QString> shown = _state == LiveSessionState::IDLE ? _rejection_action : std::nullopt;
    if (shown) {
        ui::set_text(action_button,
                     *shown == QLatin1String("update_client") ? i18n::tr("检查更新") : i18n::tr("重新登录"));
    }
    action_button->setVisible(shown.has_value());
}

void LiveSubtitleControlCell::_refresh_billing_widgets() {
    // Billing rows appear during a session, connecting and ending included, and are hidden in
    // idle.
    const bool visible = _authenticated && _state != LiveSessionState::IDLE;
    const bool enforced = _session_billing == QStringLiteral("enforced");
    quota_label->setVisible(visible);
    // Buying is offered only when minutes are really charged; "shadow" merely calculates.
    purchase_button->setVisible(visible && _purchase_available && enforced);
    // The banner is hidden first and shown again below if there is cause, so an early return can't
    // leave an old one standing.
    _hide_banner();
    if (!visible) return;
    _set_quota_line_level(QStringLiteral("muted"));
    ui::set_tool_tip(quota_label, QString());

    std::optional<core::online_service::BillingSnapshot> snapshot;
    // No wallet and a wallet without figures for this session both end in the "not fetched" text.
    if (_wallet) snapshot = _wallet->snapshot(_wallet_session_id);

    std::vector<TextValue> parts;
    if (!snapshot) {
        parts.emplace_back(i18n::tr("余额：未获取"));
    } else {
        // The server's whole minutes, shown as given.
        parts.emplace_back(i18n::tr("可用 {v0} 分钟 · 欠费 {v1} 分钟",
                                    {{"v0", static_cast<long long>(snapshot->available)},
                                     {"v1", static_cast<long long>(snapshot->debt)}}));
        // The low balance remark is left out once the overdraft warning is set, as that is the
        // stronger message.
        if (snapshot->low_balance && !snapshot->overdraft_warning) parts.emplace_back(i18n::tr("余额较低"));
        // The time is added just for stale figures. fetched_at is in seconds and becomes
        // milliseconds, so 1.5 turns into 1500.
        if (_wallet->stale() && _wallet->fetched_at) {
            const QDateTime at =
                QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(*_wallet->fetched_at * 1000.0)).toLocalTime();
            parts.emplace_back(i18n::tr("更新于 {v0}", {{"v0", at.toString(QStringLiteral("HH:mm"))}}));
        }
    }
    if (_session_billing == QStringLiteral("shadow")) parts.emplace_back(i18n::tr("试算，不扣费"));
    // The parts are joined in the order they were added: in "shadow" mode without figures, that
    // gives the missing balance followed by the trial remark.
    ui::set_text(quota_label, i18n::join_text(QString::fromUtf8(" \u00B7 "), parts));

    std::optional<QString> notice;
    // The notices are resolved in the language current at this moment, each time the rows are
    // drawn.
    if (_wallet) notice = core::notices_text(_wallet->notices, i18n::current_language());
    const bool has_notice = notice && !notice->isEmpty();

    // The overdraft banner is limited to real charging; in "shadow" mode just the notices can
    // raise a banner.
    if (enforced && snapshot && snapshot->overdraft_warning) {
        const std::optional<std::int64_t> remaining = snapshot->minutes_until_stop;
        TextValue headline = remaining ? TextValue(i18n::tr("约 {v0} 分钟后将结束联机字幕",
                                                            {{"v0", static_cast<long long>(*remaining)}}))
                                       : TextValue(i18n::tr("已进入透支"));
        // A notice is put on a second line under the headline, so neither hides the other.
        const TextValue banner =
            has_notice ? TextValue(i18n::join_text(QStringLiteral("\n"), {headline, *notice})) : headline;
        // 10 minutes left is critical, 11 is a warning, and an unknown time is a warning too.
        const QString level = remaining && *remaining <= 10 ? QStringLiteral("critical") : QStringLiteral("warn");
        _show_banner(banner, level);
        return;
    }
    // Without an overdraft banner, a notice gets the banner to itself at the milder level.
    if (has_notice) _show_banner(*notice, QStringLiteral("warn"));
}

void LiveSubtitleControlCell::_refresh_unknown_billing_widgets() {
    const bool visible = _authenticated && _state != LiveSessionState::IDLE;
    // With the mode unknown, neither a purchase nor a balance is offered; the line says so during
    // a session and is hidden in idle.
    purchase_button->hide();
    _hide_banner();
    quota_label->setVisible(visible);
    if (!visible) return;
    ui::set_text(quota_label, i18n::tr("计费状态未知"));
    ui::set_tool_tip(quota_label, QString());
    _set_quota_line_level(QStringLiteral("warning"));
}

// ---- binding ----

void bind_beta_quota(LiveSubtitleControlCell* cell, core::live::BetaQuotaMonitor* monitor,
                     core::live::LiveSessionController* controller) {
    if (!cell || !monitor) return;
    // Hands over the current figures at once, because the signal connected below reports later
    // changes only.
    cell->set_beta_quota(monitor->enabled(), monitor->snapshot());
    // The enabled flag is read once: a monitor that is disabled now gets no connections, so the
    // cell would have to be bound again later.
    if (!monitor->enabled()) return;
    // The cell is the context object, so Qt drops the connection when the cell is destroyed and
    // the captured pointer is not used afterwards.
    QObject::connect(monitor, &core::live::BetaQuotaMonitor::snapshotChanged, cell,
                     [cell](const std::optional<core::online_service::BetaQuotaSnapshot>& snapshot) {
                         cell->set_beta_quota(true, snapshot);
                     });
    // Here the monitor is the context, for the same reason: the lambda uses the monitor and must
    // not outlive it.
    QObject::connect(cell, &LiveSubtitleControlCell::panelShown, monitor,
                     [monitor] { monitor->refresh_for_panel(); });
    // The controller is optional; without it the quota rows still work, but no notice appears when
    // the time runs out.
    if (controller) {
        QObject::connect(controller, &core::live::LiveSessionController::betaQuotaExhausted, cell, [cell] {
            // The notice stays on the idle line until it is replaced or cleared, or until the user
            // signs out.
            cell->set_beta_quota_notice(i18n::tr("公测时长已用完，联机字幕已结束；本地字幕不受影响"));
        });
    }
}

}  // namespace tarvo::views
