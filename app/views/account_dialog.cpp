/*
 * Shows the signed-in account with its beta quota and live-time balance, and offers refresh,
 * sign-out and account deletion. The session is the source of truth: its signals and the billing
 * state's repaint the rows, while button clicks start requests whose callbacks update the hint and
 * may close the window. Replies can arrive late, so callbacks hold a QPointer to the dialog, and
 * quota answers are also matched against a request number and account scope. Whether the quota row
 * is placed is settled in the constructor before the widgets are built, and the first rendering
 * needs those widgets.
 */
#include "app/views/account_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <stdexcept>

#include "app/core/online_service/beta_quota.h"
#include "app/core/online_service/errors.h"
#include "app/i18n/i18n.h"
#include "app/ui/native/widgets.h"
#include "app/ui/text_setters.h"
#include "app/utils/json_bridge.h"
#include "app/views/account_error_text.h"
#include "app/views/billing_dialog.h"
#include "app/views/fluent_main_window.h"
#include "app/views/privacy_policy_link.h"

namespace tarvo::views {

Q_LOGGING_CATEGORY(lcAccountDialog, "app.views.account_dialog")

namespace {

using ui::native::PrimaryPushButton;
using ui::native::PushButton;

const QString DASH = QStringLiteral("—");

i18n::LocalizedText show_sentence() { return i18n::tr("演出进行中，不能退出登录或注销账号。"); }

}  // namespace

// Takes the colour of the first entry in QUOTA_COLORS with this level. An unknown level gives an
// empty string, which _set_quota_text turns into no colour of its own.
QString _quota_color(const QString& warn_level) {
    for (const auto& [level, color] : QUOTA_COLORS)
        if (warn_level == QLatin1String(level)) return QString::fromLatin1(color);
    return QString();
}

// An exception_ptr can only be told apart by rethrowing it. A blocked account change gets the
// sentence about the running show; everything else, a null pointer included, goes on to
// account_error_text.
i18n::LocalizedText _format_error(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const core::AccountChangeBlockedError&) {
        return show_sentence();
    } catch (...) {
    }
    return account_error_text(error);
}

AccountDialog::AccountDialog(QWidget* parent, core::UserSession* session, std::optional<QString> meter_base_url)
    : FluentFramelessDialogBase(parent) {
    // The prompts are members, called through dialogs by the handlers below. No is the default
    // button in both message boxes, so pressing Enter straight away does not confirm.
    dialogs.question = [](QWidget* owner, const QString& title, const QString& text) {
        return QMessageBox::question(owner, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    };
    dialogs.warning = [](QWidget* owner, const QString& title, const QString& text) {
        return QMessageBox::warning(owner, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    };
    dialogs.get_text = [](QWidget* owner, const QString& title, const QString& label, bool* ok) {
        return QInputDialog::getText(owner, title, label, QLineEdit::Normal, QString(), ok);
    };

    _session = session ? session : core::get_user_session();
    _billing_state = _session->billing_state();
    // A given address is normalised, and without one the address is looked up. An empty result
    // switches the quota off, and _quota_enabled must be set before _build_ui, which places the
    // row by it.
    const std::string meter = meter_base_url
                                  ? core::online_service::normalize_meter_base_url(utils::to_utf8(*meter_base_url))
                                  : core::online_service::resolve_meter_base_url();
    _quota_enabled = !meter.empty();

    ui::set_window_title(this, i18n::tr("我的账号"));
    resize(440, 360);
    setMinimumSize(420, 340);
    _build_ui();
    _render_profile(_session->current_profile());

    connect(_session, &core::UserSession::profile_changed, this,
            [this](const core::UserProfile& profile) { _render_profile(profile); });
    connect(_session, &core::UserSession::logged_out, this, [this] { _on_session_logged_out(); });
    if (_quota_enabled) {
        connect(_session, &core::UserSession::logged_in, this, [this] { _refresh_quota(); });
        _refresh_quota();
    }
    if (_billing_state) {
        connect(_billing_state, &core::BillingState::entryChanged, this, [this] { _on_billing_entry_changed(); });
        connect(_billing_state, &core::BillingState::walletChanged, this,
                [this](const core::WalletView& view) { _render_wallet(view); });
        _on_billing_entry_changed();
        _billing_state->refresh_public_config(QStringLiteral("account"));
    }
}

void AccountDialog::_build_ui() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(24, 18, 24, 20);
    root->setSpacing(12);

    auto* headline = new QLabel(this);
    ui::set_text(headline, i18n::tr("我的 Tarvo 账号"));
    headline->setProperty("role", QStringLiteral("headline"));
    root->addWidget(headline);

    auto* tile = new QFrame(this);
    tile->setProperty("role", QStringLiteral("tile"));
    _form = new QFormLayout(tile);
    _form->setContentsMargins(16, 12, 16, 12);
    _form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    _form->setHorizontalSpacing(16);
    _form->setVerticalSpacing(8);
    auto value_label = [tile] { return new BodyLabel(DASH, tile); };
    auto add_row = [this, tile](const char* caption, QWidget* value) {
        auto* label = new CaptionLabel(tile);
        ui::set_text(label, i18n::tr(caption));
        _form->addRow(label, value);
        return label;
    };
    _username_value = value_label();
    _username_value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _email_value = value_label();
    _email_value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _login_method_value = value_label();
    _status_value = value_label();
    _quota_value = value_label();
    add_row("用户名：", _username_value);
    add_row("邮箱", _email_value);
    add_row("登录方式", _login_method_value);
    add_row("状态", _status_value);
    if (_quota_enabled) {
        add_row("公测剩余", _quota_value);
    } else {
        // The label is created even with the quota off because _on_session_logged_out writes to it
        // regardless. Without a place in the form it would otherwise float over the tile.
        _quota_value->hide();  // made but never placed
    }
    _wallet_value = value_label();
    _wallet_value->setWordWrap(true);
    _wallet_caption = new CaptionLabel(tile);
    ui::set_text(_wallet_caption, i18n::tr("直播时长"));
    _form->addRow(_wallet_caption, _wallet_value);
    _wallet_caption->hide();
    _wallet_value->hide();
    root->addWidget(tile);

    _billing_button = new PushButton(QString(), this);
    ui::set_text(_billing_button, i18n::tr("直播时长"));
    // Hidden from the start, so the first _on_billing_entry_changed that finds the entry visible
    // counts as a change and fetches the wallet.
    _billing_button->hide();
    connect(_billing_button, &QPushButton::clicked, this, [this] { show_billing_window(this, _session); });
    root->addWidget(_billing_button);

    _hint = new QLabel(QStringLiteral(" "), this);
    _hint->setProperty("role", QStringLiteral("hint"));
    _hint->setWordWrap(true);
    root->addWidget(_hint);

    QPointer<core::UserSession> session(_session);
    _privacy_link = new PrivacyPolicyLink(this, [session]() -> std::optional<comm::userbackend::FrontendConfig> {
        if (!session) return std::nullopt;
        return session->config();
    });
    root->addWidget(_privacy_link);
    root->addStretch(1);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    _refresh_btn = new PushButton(QString(), this);
    ui::set_text(_refresh_btn, i18n::tr("刷新档案"));
    _delete_btn = new PushButton(QString(), this);
    ui::set_text(_delete_btn, i18n::tr("注销账号…"));
    _delete_btn->setProperty("variant", QStringLiteral("danger"));
    _close_btn = new PushButton(QString(), this);
    ui::set_text(_close_btn, i18n::tr("关闭"));
    _logout_btn = new PrimaryPushButton(QString(), this);
    ui::set_text(_logout_btn, i18n::tr("退出登录"));
    buttons->addWidget(_refresh_btn);
    buttons->addWidget(_delete_btn);
    buttons->addStretch(1);
    buttons->addWidget(_close_btn);
    buttons->addWidget(_logout_btn);
    root->addLayout(buttons);
    connect(_refresh_btn, &QPushButton::clicked, this, [this] { _on_refresh_clicked(); });
    connect(_delete_btn, &QPushButton::clicked, this, [this] { _on_delete_clicked(); });
    connect(_close_btn, &QPushButton::clicked, this, [this] { accept(); });
    connect(_logout_btn, &QPushButton::clicked, this, [this] { _on_logout_clicked(); });
}

// Without a profile the rows fall back to placeholders and all three account actions are disabled.
// Quota and wallet are not touched here; _on_session_logged_out sees to them.
void AccountDialog::_render_profile(const std::optional<core::UserProfile>& profile) {
    if (!profile) {
        ui::set_text(_username_value, i18n::tr("（未登录）"));
        for (QLabel* value : {static_cast<QLabel*>(_email_value), static_cast<QLabel*>(_login_method_value),
                              static_cast<QLabel*>(_status_value)})
            ui::set_text(value, DASH);
        _set_actions_enabled(false);
        return;
    }
    const QString nickname = profile->nickname.value_or(QString());
    if (nickname.isEmpty()) {
        ui::set_text(_username_value, i18n::tr("（未设置昵称）"));
    } else {
        ui::set_text(_username_value, nickname);
    }
    const QString email = profile->email.value_or(QString());
    ui::set_text(_email_value, email.isEmpty() ? DASH : email);
    ui::set_text(_login_method_value, _render_login_method(*profile));
    ui::set_text(_status_value, _render_status(profile->status));
    _set_actions_enabled(true);
}

i18n::LocalizedText AccountDialog::_render_login_method(const core::UserProfile& profile) {
    // Brand names stay untranslated: a text without catalogue entry.
    if (profile.login_method == QLatin1String("google")) return i18n::tr("Google");
    if (profile.login_method == QLatin1String("apple")) return i18n::tr("Apple");
    if (profile.login_method == QLatin1String("email"))
        return i18n::tr("邮箱 {v0}", {{QStringLiteral("v0"), profile.login_hint.value_or(QString())}});
    return i18n::tr("微信");
}

// A status not listed here is shown as received, which is why the return type takes plain strings
// besides localized ones.
i18n::TextValue AccountDialog::_render_status(const QString& status) {
    if (status == QLatin1String("active")) return i18n::tr("正常");
    if (status == QLatin1String("disabled")) return i18n::tr("已禁用");
    if (status.isEmpty()) return DASH;
    return status;
}

// With a profile and a show running, refresh stays usable but sign-out and deletion are locked and
// the hint says why. The show state is read only at this moment, so the click handlers check it
// again.
void AccountDialog::_set_actions_enabled(bool enabled) {
    _refresh_btn->setEnabled(enabled);
    const bool locked = enabled && _show_running();
    _logout_btn->setEnabled(enabled && !locked);
    _delete_btn->setEnabled(enabled && !locked);
    if (locked) ui::set_text(_hint, show_sentence());
}

void AccountDialog::_on_session_logged_out() {
    _render_profile(std::nullopt);
    if (_billing_state) _on_billing_entry_changed();
    // Raising the number makes any quota answer still on its way stale, so it cannot overwrite the
    // dash set next.
    ++_quota_seq;
    _set_quota_text(DASH);
    ui::set_text(_hint, i18n::tr("已退出登录。"));
}

bool AccountDialog::_entry_visible() const {
    return _billing_state && _billing_state->entry_visible() && _session->current_profile().has_value();
}

void AccountDialog::_on_billing_entry_changed() {
    const bool visible = _entry_visible();
    // isVisibleTo asks whether the button would show if the dialog did. isVisible would be false
    // until the dialog itself is on screen, so each change before then would look like a first
    // appearance and fetch the wallet again.
    const bool was_visible = _billing_button->isVisibleTo(this);
    _billing_button->setVisible(visible);
    if (visible) {
        _render_wallet(_billing_state->wallet());
        if (!was_visible) _billing_state->refresh_wallet(QStringLiteral("account"));
    } else {
        _wallet_caption->hide();
        _wallet_value->hide();
    }
}

void AccountDialog::_render_wallet(const core::WalletView& view) {
    // Visibility is checked here too, since walletChanged can arrive while the entry is hidden.
    // Caption and value appear together, only when there is a text.
    const std::optional<i18n::LocalizedText> text =
        _entry_visible() ? wallet_balance_text(view) : std::optional<i18n::LocalizedText>();
    _wallet_caption->setVisible(text.has_value());
    _wallet_value->setVisible(text.has_value());
    if (text) ui::set_text(_wallet_value, *text);
}

// ---- quota row ----

void AccountDialog::_refresh_quota() {
    if (!_quota_enabled) return;
    if (!_session->current_profile()) {
        _set_quota_text(DASH);
        return;
    }
    // Each request takes the next number, and only the answer carrying the latest one counts: if 5
    // starts while 4 is pending, the answer to 4 is dropped.
    const int request = ++_quota_seq;
    // Captured with the request, so an answer fetched for one account is not shown after switching
    // to another.
    const core::AccountScope scope = _session->account_scope();
    _set_quota_text(i18n::tr("正在获取…"));
    QPointer<AccountDialog> self(this);
    try {
        _session->beta_quota(
            [self, request, scope](const utils::Json& value) {
                if (self) self->_on_quota_answer(request, scope, value, nullptr);
            },
            [self, request, scope](std::exception_ptr error) {
                if (self) self->_on_quota_answer(request, scope, std::nullopt, error);
            });
    } catch (...) {
        _on_quota_answer(request, scope, std::nullopt, std::current_exception());
    }
}

void AccountDialog::_on_quota_answer(int request, const core::AccountScope& scope,
                                     const std::optional<utils::Json>& value, std::exception_ptr error) {
    // Stale answers leave before _quota_retried is touched, so they cannot use up or reset the
    // retry of the current request.
    if (request != _quota_seq || !(scope == _session->account_scope())) return;
    if (!error && value && value->is_object()) {
        const auto superseded = value->find("superseded");
        if (superseded != value->end() && superseded->is_boolean() && superseded->get<bool>()) {
            // The single-slot lane went to a newer request: one retry.
            if (!_quota_retried) {
                // Set before asking again and not cleared on this path. A second superseded answer
                // therefore finds it true, becomes an error and shows the unavailable text, which
                // keeps the retries to one.
                _quota_retried = true;
                _refresh_quota();
                return;
            }
            error = std::make_exception_ptr(std::runtime_error("superseded"));
        }
    }
    // A final answer, good or bad, gives the next refresh its own retry.
    _quota_retried = false;
    if (error) {
        QString type_name = QStringLiteral("unknown");
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& exc) {
            type_name = QString::fromStdString(core::online_service::error_type_name(exc));
        } catch (...) {
        }
        qCInfo(lcAccountDialog).noquote() << QStringLiteral("beta quota unavailable in account dialog: %1").arg(type_name);
        _set_quota_text(i18n::tr("未获取"));
        return;
    }
    try {
        // An answer without a value is parsed as a null JSON, and a std::exception thrown by the
        // parser ends in the same text as a failed request.
        _render_quota(core::online_service::BetaQuotaSnapshot::from_payload(value.value_or(utils::Json())));
    } catch (const std::exception& rejected) {
        qCWarning(lcAccountDialog).noquote()
            << QStringLiteral("beta quota response rejected: %1").arg(QString::fromUtf8(rejected.what()));
        _set_quota_text(i18n::tr("未获取"));
    }
}

void AccountDialog::_render_quota(const core::online_service::BetaQuotaSnapshot& snapshot) {
    // Nothing left, or less than nothing, takes the exhausted colour whatever warn_level says.
    // Otherwise 450 used of 600 with 150 remaining reads 150 minutes, used 450, total 600; the
    // three numbers come from the snapshot and are not computed here.
    if (snapshot.remaining_minutes <= 0) {
        _set_quota_text(i18n::tr("已用完（共 {v0} 分钟）",
                                 {{QStringLiteral("v0"), static_cast<long long>(snapshot.quota_minutes)}}),
                        _quota_color(QStringLiteral("exhausted")));
        return;
    }
    _set_quota_text(i18n::tr("{v0} 分钟（已用 {v1} / 共 {v2} 分钟）",
                             {{QStringLiteral("v0"), static_cast<long long>(snapshot.remaining_minutes)},
                              {QStringLiteral("v1"), static_cast<long long>(snapshot.used_minutes)},
                              {QStringLiteral("v2"), static_cast<long long>(snapshot.quota_minutes)}}),
                    _quota_color(QString::fromStdString(snapshot.warn_level)));
}

void AccountDialog::_set_quota_text(const i18n::TextValue& text, const QString& color) {
    ui::set_text(_quota_value, text);
    // Always rewritten, so an earlier answer's colour never stays.
    _quota_value->setStyleSheet(color.isEmpty() ? QString() : QStringLiteral("color: ") + color + QStringLiteral(";"));
}

bool AccountDialog::_show_running() { return _session->account_change_blocked(); }

// ---- account actions ----

void AccountDialog::_on_refresh_clicked() {
    _refresh_btn->setEnabled(false);
    ui::set_text(_hint, i18n::tr("正在刷新…"));
    QPointer<AccountDialog> self(this);
    // The success callback ignores the profile it is given: the rows are redrawn through the
    // profile_changed connection, and only the quota is asked for from here.
    _session->refresh_profile(
        [self](const core::UserProfile&) {
            if (!self) return;
            self->_refresh_btn->setEnabled(true);
            ui::set_text(self->_hint, i18n::tr("已更新。"));
            self->_refresh_quota();
        },
        [self](std::exception_ptr error) {
            if (!self) return;
            self->_refresh_btn->setEnabled(true);
            ui::set_text(self->_hint, i18n::tr("刷新失败：") + _format_error(error));
        });
}

void AccountDialog::_on_logout_clicked() {
    // A show may have started since the buttons were last set. Calling _set_actions_enabled(true)
    // then locks them and puts the reason in the hint.
    if (_show_running()) {
        _set_actions_enabled(true);
        return;
    }
    if (dialogs.question(this, i18n::tr("退出登录"), i18n::tr("确定要退出当前 Tarvo 账户吗？本地登录信息会被清除。")) !=
        QMessageBox::Yes)
        return;
    _set_actions_enabled(false);
    ui::set_text(_hint, i18n::tr("正在退出…"));
    QPointer<AccountDialog> self(this);
    _session->logout(
        [self] {
            if (!self) return;
            ui::set_text(self->_hint, i18n::tr("已退出登录。"));
            self->accept();
        },
        [self](std::exception_ptr error) {
            if (!self) return;
            try {
                // Only the type decides whether the window stays, and it takes a rethrow to learn
                // it; error must not be null, as rethrow_exception requires an exception.
                std::rethrow_exception(error);
            } catch (const core::AccountChangeBlockedError&) {
                // Refused before anything was signed out: the window stays.
                self->_set_actions_enabled(true);
                ui::set_text(self->_hint, _format_error(error));
                return;
            } catch (...) {
            }
            // The local sign-in is gone on this path too.
            ui::set_text(self->_hint, i18n::tr("退出失败：") + _format_error(error));
            self->accept();
        });
}

void AccountDialog::_on_delete_clicked() {
    if (_show_running()) {
        _set_actions_enabled(true);
        return;
    }
    if (dialogs.warning(this, i18n::tr("注销账号"),
                        i18n::tr("注销后该账号将被禁用，且本地数据将无法继续访问云端权益。\n确定要注销当前 Tarvo "
                                 "账号吗？此操作不可撤销。")) != QMessageBox::Yes)
        return;
    // Fixed now, in the language in force.
    const QString word = i18n::tr("注销").content();
    bool ok = false;
    // The prompt shows the same word that is compared below, so a language switch while the box is
    // open cannot make the right answer fail.
    const QString typed = dialogs.get_text(
        this, i18n::tr("再次确认"), i18n::tr("请输入\"{v0}\"以确认（区分大小写）：", {{QStringLiteral("v0"), word}}), &ok);
    // Outer spaces are forgiven, case is not: if the word were Delete, then Delete with a trailing
    // space passes and delete does not. Cancelling ends here as well.
    if (!ok || typed.trimmed() != word) {
        ui::set_text(_hint, i18n::tr("已取消注销操作。"));
        return;
    }
    _set_actions_enabled(false);
    ui::set_text(_hint, i18n::tr("正在注销…"));
    QPointer<AccountDialog> self(this);
    _session->delete_account(
        [self] {
            if (!self) return;
            ui::set_text(self->_hint, i18n::tr("账号已注销。"));
            self->accept();
        },
        [self](std::exception_ptr error) {
            if (!self) return;
            // Unlike sign-out, any failure here keeps the window open with the actions restored,
            // unless a show has locked them meanwhile.
            self->_set_actions_enabled(true);
            ui::set_text(self->_hint, i18n::tr("注销失败：") + _format_error(error));
        });
}

// Fills the account slot of the window makers, so the window can be opened through that table
// without naming this class; it has to run before the slot is used. The dialog is created with new
// and handed over unshown, owned by parent when there is one.
void register_account_window() {
    fluent_window_makers().account = [](QWidget* parent, core::UserSession* session) -> QDialog* {
        return new AccountDialog(parent, session);
    };
}

}  // namespace tarvo::views
