/*
 * Runs the account sign-in window, which offers a WeChat scan, an e-mail code typed into the
 * dialog, and browser sign-in with Google or Apple. The session object does the remote work and
 * answers through callbacks that hold a guarded pointer, so an answer for a destroyed dialog is
 * dropped. One attempt runs at a time: `_begin_login` raises `_in_progress`, the controls are
 * derived from it, and the attempt ends in `_on_login_success` or `_end_login`. The session's
 * public config decides which methods are offered; it is fetched again at construction and applied
 * when it arrives. During a browser wait, cancelling or closing first sends a cancel request, and
 * the dialog reacts once that wait ends.
 */
#include "app/views/login_dialog.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QRegularExpressionValidator>
#include <QSettings>
#include <QSizePolicy>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/comm/userbackend/api_client.h"
#include "app/comm/userbackend/token_store.h"
#include "app/core/online_service/email_login_ops.h"
#include "app/core/online_service/errors.h"
#include "app/core/online_service/oauth_login_ops.h"
#include "app/i18n/i18n.h"
#include "app/ui/native/apple_sign_in.h"
#include "app/ui/native/widgets.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"
#include "app/views/account_error_text.h"
#include "app/views/fluent_main_window.h"
#include "app/views/privacy_policy_link.h"

Q_LOGGING_CATEGORY(lcLoginDialog, "app.views.login_dialog")

namespace tarvo::views {

const QRegularExpression& EMAIL_SHAPE() {
    // Unicode properties so that \s is every Unicode white space.
    static const QRegularExpression shape(QStringLiteral("^[^@\\s]+@[^@\\s.]+(?:\\.[^@\\s.]+)+$"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    return shape;
}

// Takes 4 to 8 digits, so `1234` passes and `123` does not. Without the Unicode option `\d` means
// the ASCII digits only, unlike the white space in the e-mail pattern.
const QRegularExpression& CODE_SHAPE() {
    static const QRegularExpression shape(QStringLiteral("^\\d{4,8}$"));
    return shape;
}

namespace {

// Only these two methods can be remembered. Browser sign-ins are not among them, which is why
// their success path goes straight to `_on_login_success` and leaves the stored method as it was.
bool is_method(const QString& value) {
    return value == QLatin1String(METHOD_WECHAT) || value == QLatin1String(METHOD_EMAIL);
}

// Treats an absent value and an empty text alike, so a config field that arrives as an empty text
// still counts as not set.
bool optional_text_set(const std::optional<QString>& value) { return value && !value->isEmpty(); }

// The error's own text, for the log only.
QString log_text(const std::exception_ptr& error) { return core::error_text(error); }

template <typename T>
bool is_kind(const std::exception_ptr& error) {
    return core::online_service::error_as<T>(error) != nullptr;
}

}  // namespace

// ---- method memory ----

std::optional<QString> last_login_method(QSettings* store) {
    // Keeps the settings object opened here alive until the function returns; `store` is only a
    // raw pointer into it. A store passed by the caller stays the caller's.
    std::unique_ptr<QSettings> own;
    if (!store) {
        own = i18n::settings();
        store = own.get();
    }
    const QVariant value = store->value(QString::fromLatin1(LAST_METHOD_KEY), QString());
    // A value of another type, or a text that is not one of the two methods, counts as nothing
    // remembered. The caller then falls back to its language rule instead of failing on a damaged
    // setting.
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    const QString text = value.toString();
    if (!is_method(text)) return std::nullopt;
    return text;
}

// Best effort: it runs between a successful login and the closing of the dialog, so a failure to
// store the method is logged and swallowed. Letting an exception out would keep `_finish_login`
// from reaching `_on_login_success`.
void remember_login_method(const QString& method, QSettings* store) {
    if (!is_method(method)) return;
    try {
        std::unique_ptr<QSettings> own;
        if (!store) {
            own = i18n::settings();
            store = own.get();
        }
        store->setValue(QString::fromLatin1(LAST_METHOD_KEY), method);
        // `setValue` may only cache the value. Syncing first makes the status read below cover the
        // actual write.
        store->sync();
        if (store->status() != QSettings::NoError)
            qCDebug(lcLoginDialog).noquote() << QStringLiteral("Could not remember login method: settings status %1")
                                                    .arg(static_cast<int>(store->status()));
    } catch (const std::exception& error) {
        qCDebug(lcLoginDialog).noquote() << QStringLiteral("Could not remember login method: %1")
                                                .arg(QString::fromUtf8(error.what()));
    } catch (...) {
        qCDebug(lcLoginDialog).noquote() << QStringLiteral("Could not remember login method");
    }
}

// The order of the tests is the rule. With e-mail off the answer is WeChat even if e-mail was
// remembered; next the remembered method wins over the language; only a user with no stored method
// gets WeChat for `zh` and e-mail for any other language.
QString default_login_method(bool email_enabled, const QString& language, QSettings* store) {
    if (!email_enabled) return QString::fromLatin1(METHOD_WECHAT);
    if (std::optional<QString> remembered = last_login_method(store)) return *remembered;
    return language == QLatin1String("zh") ? QString::fromLatin1(METHOD_WECHAT) : QString::fromLatin1(METHOD_EMAIL);
}


// ---- construction ----

LoginDialog::LoginDialog(QWidget* parent, const LoginDialogOptions& options) : FluentFramelessDialogBase(parent) {
    _session = options.session ? options.session : core::get_user_session();
    _reason = options.reason;
    _allow_cancel = options.allow_cancel;
    _preferences = options.preferences;

    // Ends a WeChat cancel that the session does not confirm in time. Single shot, because each
    // cancel request starts it anew and `_finish_wechat_wait` stops it.
    _cancel_fallback = new QTimer(this);
    _cancel_fallback->setSingleShot(true);
    _cancel_fallback->setInterval(WECHAT_CANCEL_FALLBACK_MS);
    connect(_cancel_fallback, &QTimer::timeout, this, [this] { _on_wechat_cancel_fallback(); });

    // Ticks once a second, which is what makes `_resend_remaining` a number of seconds.
    _resend_timer = new QTimer(this);
    _resend_timer->setInterval(1000);
    connect(_resend_timer, &QTimer::timeout, this, [this] { _on_resend_tick(); });

    ui::set_window_title(this, i18n::tr("登录 Tarvo"));
    resize(460, 420);
    setMinimumSize(440, 380);

    // The order matters: the later calls write to widgets that `_build_ui` creates. The fetch
    // comes last so that its answer, however early, finds a dialog whose first state is already
    // set.
    _build_ui();
    _apply_email_availability();
    _refresh_status();
    _kick_public_config_fetch();
}

LoginDialog::~LoginDialog() = default;

// The WeChat login needs all three values. E-mail and browser sign-in do without the WeChat app
// id; see `_email_config_ready`.
bool LoginDialog::_config_complete() const {
    const comm::userbackend::FrontendConfig& cfg = _session->config();
    return optional_text_set(cfg.wechat_app_id) && optional_text_set(cfg.cloudbase_env_id) &&
           optional_text_set(cfg.cloudbase_auth_access_key);
}

// Starts a forced refresh of the config. If the session already holds a complete one, the dialog
// is usable at once and the refresh runs behind it; otherwise the WeChat button stays disabled
// until the answer comes.
void LoginDialog::_kick_public_config_fetch() {
    const bool had_config = _config_complete();
    if (had_config) {
        _config_ready = true;
        _refresh_status();
    } else {
        ui::set_text(_status_label, i18n::tr("正在从服务端获取登录配置…"));
        _login_btn->setEnabled(false);
    }
    // The answer may come after the window is gone: it is dropped then.
    QPointer<LoginDialog> self(this);
    // The error is cleared before `_refresh_status`, which tests it first and would otherwise go
    // on showing the failure. Availability is applied afterwards, since the new config may turn
    // e-mail login on or off.
    auto ok = [self] {
        if (!self) return;
        self->_config_ready = true;
        self->_config_error.reset();
        self->_refresh_status();
        self->_apply_email_availability();
        if (self->_privacy_link) self->_privacy_link->refresh();
    };
    // `had_config` is captured as it was when the fetch began. With a complete config in hand a
    // failed refresh is only logged, and the user can still sign in with the values already there.
    auto err = [self, had_config](std::exception_ptr error) {
        if (!self) return;
        if (had_config) {
            qCInfo(lcLoginDialog).noquote() << QStringLiteral("刷新登录配置失败，继续使用已有配置: %1").arg(log_text(error));
            return;
        }
        self->_config_ready = false;
        self->_config_error = log_text(error);
        self->_refresh_status();
    };
    // The fetch can also fail by throwing before it has started. That is handled like a failed
    // answer: it shows only when there was no complete config to fall back on.
    try {
        _session->fetch_public_config(ok, err, /*force_refresh=*/true);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        qCCritical(lcLoginDialog).noquote() << QStringLiteral("启动 /public-config 拉取失败: %1").arg(log_text(error));
        if (!had_config) {
            _config_error = log_text(error);
            _refresh_status();
        }
    }
}

// ---- layout ----

void LoginDialog::_build_ui() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(24, 18, 24, 20);
    root->setSpacing(10);

    auto* title = new QLabel();
    ui::set_text(title, i18n::tr("登录 Tarvo 账户"));
    title->setProperty("role", "headline");
    title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    root->addWidget(title);

    auto* intro = new QLabel();
    ui::set_text(intro, i18n::tr("选择登录方式，授权完成后自动返回应用。"));
    intro->setProperty("role", "hint");
    intro->setWordWrap(true);
    root->addWidget(intro);

    root->addSpacing(4);
    _mode_switch = _build_mode_switch();
    root->addWidget(_mode_switch);
    root->addSpacing(4);

    // Built only when the dialog was opened because the stored login is no longer valid. For any
    // other reason it stays null, so later users test it first.
    _reason_label = nullptr;
    if (_reason == QLatin1String("token_invalid")) {
        _reason_label = new CaptionLabel();
        ui::set_text(_reason_label, i18n::tr("本地登录已过期，请重新登录。"));
        ui::themed(_reason_label, QStringLiteral("color: $warning;"));
        _reason_label->setWordWrap(true);
        root->addWidget(_reason_label);
    }

    // The order of the pages is fixed by `_set_mode`, which selects index 0 for WeChat and 1 for
    // e-mail.
    _pages = new QStackedWidget(this);
    _pages->addWidget(_build_wechat_page());
    _pages->addWidget(_build_email_page());
    root->addWidget(_pages);

    // Holds the WeChat button and the browser buttons below the pages, so the browser buttons can
    // be offered in either mode while the WeChat button is hidden on its own.
    _provider_box = new QWidget(this);
    auto* provider_layout = new QVBoxLayout(_provider_box);
    provider_layout->setContentsMargins(0, 0, 0, 0);
    provider_layout->setSpacing(12);
    _login_btn = new ui::native::PrimaryPushButton();
    ui::set_text(_login_btn, i18n::tr("用微信扫码登录"));
    provider_layout->addWidget(_login_btn);

    _oauth_box = new QWidget(_provider_box);
    auto* oauth_layout = new QVBoxLayout(_oauth_box);
    oauth_layout->setContentsMargins(0, 4, 0, 0);
    oauth_layout->setSpacing(12);
    auto* rule = new QFrame(_oauth_box);
    rule->setFrameShape(QFrame::HLine);
    oauth_layout->addWidget(rule);
    auto* oauth_column = new QVBoxLayout();
    oauth_column->setSpacing(8);
    oauth_layout->addLayout(oauth_column);
    provider_layout->addWidget(_oauth_box);
    root->addWidget(_provider_box);

    auto* google = new ui::native::PushButton();
    ui::set_text(google, i18n::tr("使用 Google 登录"));
    google->setProperty("variant", "outline");
    auto* apple = new ui::native::AppleSignInButton();
    ui::set_text(apple, i18n::tr("通过 Apple 登录"));
    // `_refresh_oauth_controls` does nothing while this list is empty. The keys are also what is
    // handed to the session as the provider, and what the availability test compares against.
    _oauth_buttons = {{QStringLiteral("google"), google}, {QStringLiteral("apple"), apple}};
    for (const auto& [provider, button] : _oauth_buttons) {
        const QString key = provider;  // each button passes its own key
        connect(button, &QAbstractButton::clicked, this, [this, key](bool = false) { _on_oauth_login_clicked(key); });
        oauth_column->addWidget(button);
    }

    // Carries config and WeChat messages and is shown in WeChat mode only. Browser sign-in has its
    // own line below, which stays in view in both modes.
    _status_label = new QLabel();
    _status_label->setText(QString());
    _status_label->setProperty("role", "hint");
    _status_label->setWordWrap(true);
    _status_label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    root->addWidget(_status_label);

    _oauth_status = new QLabel();
    ui::set_text(_oauth_status, i18n::tr("首次使用将创建账户；已有账户请使用原来的登录方式。"));
    _oauth_status->setProperty("role", "hint");
    _oauth_status->setWordWrap(true);
    _oauth_status->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    root->addWidget(_oauth_status);

    QPointer<LoginDialog> self(this);
    // Passes a getter instead of a copy, so the config can be read again after the fetch has
    // replaced it. The guard covers a call that comes when the dialog is gone.
    _privacy_link = new PrivacyPolicyLink(this, [self]() -> std::optional<comm::userbackend::FrontendConfig> {
        if (!self) return std::nullopt;
        return self->_session->config();
    });
    root->addWidget(_privacy_link);

    root->addStretch(1);
    root->addSpacing(6);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    _cancel_btn = new ui::native::PushButton();
    ui::set_text(_cancel_btn, i18n::tr("取消"));
    buttons->addWidget(_cancel_btn);
    _email_login_btn = new ui::native::PrimaryPushButton();
    ui::set_text(_email_login_btn, i18n::tr("登录"));
    buttons->addWidget(_email_login_btn);
    root->addLayout(buttons);

    connect(_login_btn, &QPushButton::clicked, this, [this] { _on_login_clicked(); });
    connect(_cancel_btn, &QPushButton::clicked, this, [this] { _on_cancel_clicked(); });
    connect(_email_login_btn, &QPushButton::clicked, this, [this] { _on_email_login_clicked(); });

    // Hidden, not left out: a browser wait shows the button again even in a dialog that may not be
    // dismissed, because there it stops the wait and not the dialog.
    if (!_allow_cancel) _cancel_btn->hide();
}

// The items are keyed by the same method constants that `_mode` holds, so `_sync_mode_switch` can
// pass `_mode` straight on as the item to select.
ui::native::SegmentedWidget* LoginDialog::_build_mode_switch() {
    auto* segments = new ui::native::SegmentedWidget(this);
    QPushButton* wechat = segments->addItem(QString::fromLatin1(METHOD_WECHAT), i18n::tr("微信扫码"),
                                            [this] { _on_mode_clicked(QString::fromLatin1(METHOD_WECHAT)); });
    QPushButton* email = segments->addItem(QString::fromLatin1(METHOD_EMAIL), i18n::tr("邮箱验证码"),
                                           [this] { _on_mode_clicked(QString::fromLatin1(METHOD_EMAIL)); });
    // The kit takes plain texts; bind them so they follow a language switch.
    ui::set_text(wechat, i18n::tr("微信扫码"));
    ui::set_text(email, i18n::tr("邮箱验证码"));
    segments->setCurrentItem(QString::fromLatin1(METHOD_WECHAT));
    return segments;
}

// An empty page that keeps index 0 taken, so that e-mail stays at index 1. The stack is hidden in
// WeChat mode and the WeChat button lives in the provider box.
QWidget* LoginDialog::_build_wechat_page() { return new QWidget(this); }

QWidget* LoginDialog::_build_email_page() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto* intro = new QLabel();
    ui::set_text(intro, i18n::tr("在软件内用邮箱验证码登录，无需打开浏览器。"));
    intro->setProperty("role", "hint");
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* email_caption = new QLabel();
    ui::set_text(email_caption, i18n::tr("邮箱地址"));
    email_caption->setProperty("role", "section");
    layout->addWidget(email_caption);

    _email_edit = new QLineEdit();
    _email_edit->setPlaceholderText(QStringLiteral("name@example.com"));
    _email_edit->setMaxLength(MAX_EMAIL_LENGTH);
    // Editing the address does more than refresh the buttons: it also drops a pending code
    // request, because the code was sent for the earlier text.
    connect(_email_edit, &QLineEdit::textChanged, this, [this](const QString&) { _on_email_text_changed(); });
    layout->addWidget(_email_edit);

    auto* code_caption = new QLabel();
    ui::set_text(code_caption, i18n::tr("验证码"));
    code_caption->setProperty("role", "section");
    layout->addWidget(code_caption);

    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    _code_edit = new QLineEdit();
    ui::set_placeholder_text(_code_edit, i18n::tr("6 位验证码"));
    _code_edit->setMaxLength(8);
    // The validator lets 0 to 8 digits through so that the field can be empty or half typed. The
    // lower limit of 4 is applied by `CODE_SHAPE` when the login button is refreshed and again on
    // submit.
    _code_edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,8}")), _code_edit));
    connect(_code_edit, &QLineEdit::textChanged, this, [this](const QString&) { _refresh_email_controls(); });
    // Enter reaches the handler without passing the login button, so the handler repeats the
    // checks that the button's enabled state stands for.
    connect(_code_edit, &QLineEdit::returnPressed, this, [this] { _on_email_login_clicked(); });
    row->addWidget(_code_edit, 1);
    _send_code_btn = new ui::native::PushButton();
    ui::set_text(_send_code_btn, i18n::tr("发送验证码"));
    connect(_send_code_btn, &QPushButton::clicked, this, [this] { _on_send_code_clicked(); });
    row->addWidget(_send_code_btn);
    layout->addLayout(row);

    _email_status = new CaptionLabel(QStringLiteral(" "));
    _email_status->setProperty("role", "hint");
    _email_status->setWordWrap(true);
    layout->addWidget(_email_status);
    _set_email_status(QStringLiteral(" "), QStringLiteral("muted"));

    layout->addStretch(1);

    _email_signup_hint = new QLabel();
    ui::set_text(_email_signup_hint, i18n::tr("首次使用将自动注册。已有微信账号？请用微信登录。"));
    _email_signup_hint->setProperty("role", "hint");
    _email_signup_hint->setWordWrap(true);
    layout->addWidget(_email_signup_hint);
    return page;
}

// ---- methods and configuration state ----

bool LoginDialog::_email_available() const { return _session->config().email_login_enabled; }

// Brings the mode in line with the current config, at construction and after the fetch. During a
// login only the browser buttons are refreshed and the mode is left alone. With e-mail off WeChat
// is forced even over the user's choice; with e-mail on, a choice made by hand is kept and only an
// untouched dialog gets the default.
void LoginDialog::_apply_email_availability() {
    _refresh_oauth_controls();
    if (_in_progress) return;
    const bool available = _email_available();
    _mode_switch->setVisible(available);
    if (!available) {
        _set_mode(QString::fromLatin1(METHOD_WECHAT));
        return;
    }
    if (_mode_chosen_by_user) return;
    _set_mode(default_login_method(true, i18n::current_language(), _preferences));
}

void LoginDialog::_on_mode_clicked(const QString& method) {
    // The click may already have moved the highlight in the switch. During a login the mode does
    // not change, so the highlight is put back on `_mode`.
    if (_in_progress) {
        _sync_mode_switch();
        return;
    }
    // Set for accepted clicks only. From here on a config answer no longer replaces the mode with
    // the default.
    _mode_chosen_by_user = true;
    _set_mode(method);
}

void LoginDialog::_set_mode(const QString& requested) {
    QString method = requested;
    // A request for e-mail falls back to WeChat when the config has it off, so `_mode` does not
    // name a page that cannot be used.
    if (method == QLatin1String(METHOD_EMAIL) && !_email_available()) method = QString::fromLatin1(METHOD_WECHAT);
    // Stored before the refresh calls below, which read it: the switch selects it, and the
    // provider box uses it to decide whether it is shown.
    _mode = method;
    const bool email = method == QLatin1String(METHOD_EMAIL);
    const bool wechat = method == QLatin1String(METHOD_WECHAT);
    _pages->setCurrentIndex(email ? 1 : 0);
    _pages->setVisible(email);
    _login_btn->setVisible(wechat);
    _status_label->setVisible(wechat);
    _email_login_btn->setVisible(email);
    if (_reason_label) ui::set_text(_reason_label, i18n::tr("本地登录已过期，请重新登录。"));
    _sync_mode_switch();
    _refresh_email_controls();
    _refresh_oauth_controls();
    _refit_text_if_visible();
    if (email) {
        // Puts the cursor where the user has to go on: in the code field when a code was already
        // requested, otherwise in the address field.
        if (optional_text_set(_email_challenge_id))
            _code_edit->setFocus();
        else
            _email_edit->setFocus();
    }
}

void LoginDialog::_sync_mode_switch() { _mode_switch->setCurrentItem(_mode); }

// Derives the status line and the WeChat button from the config, in order of weight: a fetch
// error, then absent values, then ready. It rewrites `_status_label` each time, blank when all is
// well, so a message meant to stay must be set after this call.
void LoginDialog::_refresh_status() {
    _refresh_oauth_controls();
    const comm::userbackend::FrontendConfig& cfg = _session->config();
    if (optional_text_set(_config_error)) {
        qCWarning(lcLoginDialog).noquote() << QStringLiteral("Login configuration unavailable: %1").arg(*_config_error);
        ui::set_text(_status_label, i18n::tr("无法获取登录配置，请检查网络后重试。"));
        _login_btn->setEnabled(false);
        _refresh_email_controls();
        return;
    }
    QStringList missing;
    if (!optional_text_set(cfg.wechat_app_id)) missing << QStringLiteral("WECHAT_APP_ID");
    if (!optional_text_set(cfg.cloudbase_env_id)) missing << QStringLiteral("CLOUDBASE_ENV_ID");
    if (!optional_text_set(cfg.cloudbase_auth_access_key)) missing << QStringLiteral("CLOUDBASE_AUTH_ACCESS_KEY");
    if (!missing.isEmpty()) {
        // The same gap reads differently by time: before an answer it means the config is still on
        // its way, after one it means the server sent an incomplete config. Only the second is
        // logged.
        if (!_config_ready) {
            ui::set_text(_status_label, i18n::tr("正在从服务端获取登录配置…"));
        } else {
            qCWarning(lcLoginDialog).noquote()
                << QStringLiteral("Login configuration incomplete: missing %1").arg(missing.join(QStringLiteral(", ")));
            ui::set_text(_status_label, i18n::tr("登录配置不完整，暂时无法登录，请稍后重试。"));
        }
        _login_btn->setEnabled(false);
    } else {
        ui::set_text(_status_label, QString());
        _login_btn->setEnabled(!_in_progress);
    }
    _refresh_email_controls();
}

// Leaves out the WeChat app id, so a config without it blocks the scan but not e-mail. The browser
// buttons use this test too, since they need the same two values.
bool LoginDialog::_email_config_ready() const {
    const comm::userbackend::FrontendConfig& cfg = _session->config();
    return _config_ready && !optional_text_set(_config_error) && optional_text_set(cfg.cloudbase_env_id) &&
           optional_text_set(cfg.cloudbase_auth_access_key);
}

// Recomputes the whole e-mail page from the stored state and the two fields. It changes no state,
// so it can be called after any change, and each handler that touches the challenge, the countdown
// or `_in_progress` ends up here.
void LoginDialog::_refresh_email_controls() {
    if (!_send_code_btn) return;
    const bool busy = _in_progress;
    const bool ready = _email_config_ready();
    const bool email_ok = EMAIL_SHAPE().match(_email_edit->text().trimmed()).hasMatch();
    const bool code_ok = CODE_SHAPE().match(_code_edit->text().trimmed()).hasMatch();
    const bool pending = optional_text_set(_email_challenge_id);
    _email_edit->setEnabled(!busy);
    _code_edit->setEnabled(!busy);
    // `_email_sending` and the countdown are separate brakes: the first covers a request not yet
    // answered, the second the pause between two requests. Both must be over before another code
    // can be asked for.
    _send_code_btn->setEnabled(ready && email_ok && !busy && !_email_sending && _resend_remaining <= 0);
    // The countdown has priority over a pending challenge. With 42 seconds left the button shows
    // 42; at 0 it offers to send again if a challenge exists, and a first send otherwise.
    if (_resend_remaining > 0)
        ui::set_text(_send_code_btn, i18n::tr("重新发送（{v0} 秒）", {{"v0", _resend_remaining}}));
    else if (pending)
        ui::set_text(_send_code_btn, i18n::tr("重新发送"));
    else
        ui::set_text(_send_code_btn, i18n::tr("发送验证码"));
    // The button is created later in `_build_ui` than the e-mail page, hence the test. Login needs
    // a pending challenge as well as a well-formed code.
    if (_email_login_btn) _email_login_btn->setEnabled(ready && !busy && pending && code_ok);
}

// ---- e-mail code ----

void LoginDialog::_set_email_status(const i18n::TextValue& text, const QString& level) {
    ui::set_text(_email_status, text);
    ui::themed(_email_status, QStringLiteral("color: $") + ui::status_token(level) + QStringLiteral(";"));
}

// A challenge belongs to the address it was requested for. It is reset before the code field is
// cleared, because clearing can trigger another refresh, which must already see no challenge. The
// countdown runs on, so a new address does not shorten the pause.
void LoginDialog::_on_email_text_changed() {
    if (_email_challenge_id) {
        _email_challenge_id.reset();
        _code_edit->clear();
    }
    _refresh_email_controls();
}

// Negative input counts as 0. Starting a timer that already runs restarts its interval, so the new
// count begins with a full second. A value of 0 does not stop a running timer; a caller that wants
// the pause gone stops it first.
void LoginDialog::_start_resend_countdown(long long seconds) {
    _resend_remaining = std::max(0LL, seconds);
    if (_resend_remaining > 0) _resend_timer->start();
    _refresh_email_controls();
}

// Goes from 1 to 0, stops the timer in the same tick and lets the refresh release the send button.
void LoginDialog::_on_resend_tick() {
    _resend_remaining = std::max(0LL, _resend_remaining - 1);
    if (_resend_remaining <= 0) _resend_timer->stop();
    _refresh_email_controls();
}

void LoginDialog::_on_send_code_clicked() {
    if (_in_progress || _email_sending || _resend_remaining > 0) return;
    const QString email = _email_edit->text().trimmed();
    if (!EMAIL_SHAPE().match(email).hasMatch()) {
        _set_email_status(i18n::tr("请输入有效的邮箱地址。"), QStringLiteral("error"));
        return;
    }
    _email_sending = true;
    // The pause starts with the request and not with its answer, so the button is held from the
    // first moment. The answer may replace the length, and most errors lift it.
    _start_resend_countdown(RESEND_INTERVAL_SECONDS);
    _set_email_status(i18n::tr("正在发送验证码…"), QStringLiteral("muted"));
    QPointer<LoginDialog> self(this);
    _session->send_email_login_code(
        email,
        [self](const utils::Json& result) {
            if (self) self->_on_send_code_answer(result);
        },
        [self](std::exception_ptr error) {
            if (self) self->_on_send_code_error(error);
        });
}

namespace {
// A whole number of the answer, when it is one.
std::optional<long long> whole_number(const utils::Json& mapping, const char* key) {
    if (!mapping.is_object() || !mapping.contains(key)) return std::nullopt;
    const utils::Json& value = mapping[key];
    if (value.is_number_integer()) return value.get<long long>();
    // Accepts a whole number written as a float: 60.0 gives 60, 60.5 gives nothing. The bound of
    // 1e15 keeps the cast inside the range of `long long` and in the range where a double holds
    // whole numbers exactly.
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::isfinite(number) && number == std::floor(number) && std::abs(number) < 1e15)
            return static_cast<long long>(number);
    }
    return std::nullopt;
}

// Gives an empty text for a non-object, an absent key or null, so callers need only one test.
// Other kinds are turned into text, for example the number 42 into `42`.
QString text_member(const utils::Json& mapping, const char* key) {
    if (!mapping.is_object() || !mapping.contains(key)) return QString();
    const utils::Json& value = mapping[key];
    if (value.is_null()) return QString();
    if (value.is_string()) return utils::from_utf8(value.get<std::string>());
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    return utils::from_utf8(value.dump());
}
}  // namespace

void LoginDialog::_on_send_code_answer(const utils::Json& result) {
    _email_sending = false;
    const QString challenge = text_member(result, "challenge_id");
    // Without a challenge id the code could not be redeemed, so such an answer takes the error
    // path, which also lifts the countdown.
    if (challenge.isEmpty()) {
        _on_send_code_error(std::make_exception_ptr(
            core::online_service::EmailLoginError("server_error", "no challenge")));
        return;
    }
    _email_challenge_id = challenge;
    // A positive `resend_after` replaces the running pause. If it is absent, zero or negative, the
    // pause started with the request simply continues.
    if (const std::optional<long long> resend = whole_number(result, "resend_after"); resend && *resend > 0)
        _start_resend_countdown(*resend);
    // Absent or 0 counts as 600 seconds, shown as 10 minutes. Other values are rounded down but to
    // no less than one: 90 gives 1, and 30 also gives 1 instead of 0.
    long long expires = whole_number(result, "expires_in").value_or(0);
    if (expires == 0) expires = 600;
    const long long minutes = std::max(1LL, expires / 60);
    _set_email_status(i18n::tr("验证码已发送至 {v0}，{v1} 分钟内有效。",
                         {{"v0", text_member(result, "email_masked")}, {"v1", minutes}}),
                      QStringLiteral("ok"));
    _refresh_email_controls();
    _code_edit->setFocus();
}

// For `rate_limited` and `captcha_required` the pause goes on, with the server's `retry_after` if
// it is positive and the default interval if not. After any other failure the button is released
// at once so the user can try again.
void LoginDialog::_on_send_code_error(std::exception_ptr error) {
    _email_sending = false;
    qCWarning(lcLoginDialog).noquote() << QStringLiteral("发送邮箱验证码失败: %1").arg(log_text(error));
    const auto* email_error = core::online_service::error_as<core::online_service::EmailLoginError>(error);
    if (email_error && (email_error->code() == "rate_limited" || email_error->code() == "captcha_required")) {
        const long long retry = email_error->retry_after().value_or(0);
        _start_resend_countdown(retry > 0 ? retry : RESEND_INTERVAL_SECONDS);
    } else {
        // Stopped by hand because a countdown of 0 does not stop a running timer.
        _resend_timer->stop();
        _start_resend_countdown(0);
    }
    _set_email_status(_format_email_error(error), QStringLiteral("error"));
    _refresh_email_controls();
}

// Reached from the button and from Enter. The challenge and the shape of the code are checked here
// before `_begin_login`, so a refused attempt leaves the dialog as it was apart from the message.
void LoginDialog::_on_email_login_clicked() {
    if (_in_progress || _mode != QLatin1String(METHOD_EMAIL)) return;
    if (!optional_text_set(_email_challenge_id)) {
        _set_email_status(i18n::tr("请先获取验证码。"), QStringLiteral("error"));
        return;
    }
    const QString code = _code_edit->text().trimmed();
    if (!CODE_SHAPE().match(code).hasMatch()) {
        _set_email_status(i18n::tr("验证码错误，请检查后重新输入。"), QStringLiteral("error"));
        return;
    }
    _begin_login();
    _set_email_status(i18n::tr("正在登录…"), QStringLiteral("muted"));
    QPointer<LoginDialog> self(this);
    _session->login_with_email(
        *_email_challenge_id, code,
        [self](const core::UserProfile& profile) {
            if (self) self->_finish_login(profile, QString::fromLatin1(METHOD_EMAIL));
        },
        [self](std::exception_ptr error) {
            if (self) self->_on_email_login_error(error);
        });
}

void LoginDialog::_on_email_login_error(std::exception_ptr error) {
    // Comes first because it enables the fields again; a disabled code field could not take the
    // focus below.
    _end_login();
    qCWarning(lcLoginDialog).noquote() << QStringLiteral("邮箱登录失败: %1").arg(log_text(error));
    const auto* email_error = core::online_service::error_as<core::online_service::EmailLoginError>(error);
    // An expired or unknown challenge is dropped, so the user must request a new code. After a
    // wrong code the challenge is kept and the text selected, so that typing replaces it.
    if (email_error && (email_error->code() == "code_expired" || email_error->code() == "challenge_missing")) {
        _email_challenge_id.reset();
        _code_edit->clear();
    } else if (email_error && email_error->code() == "invalid_code") {
        _code_edit->selectAll();
        _code_edit->setFocus();
    }
    _set_email_status(_format_email_error(error), QStringLiteral("error"));
    _refresh_email_controls();
}

// Turns an error into a sentence for the user; the raw text goes to the log at the callers. The
// first matching kind wins, and an `EmailLoginError` is settled in its own branch even when its
// code is not in the table, where it gets the general sentence.
i18n::LocalizedText LoginDialog::_format_email_error(const std::exception_ptr& error) {
    using namespace core::online_service;
    if (is_kind<core::AccountChangeBlockedError>(error))
        return i18n::tr("演出进行中，不能退出登录或切换账户。请先结束联机字幕和票根发放。");
    if (const auto* email_error = error_as<EmailLoginError>(error)) {
        const std::vector<std::pair<const char*, const char*>> sentences = {
            {"invalid_email", "请输入有效的邮箱地址。"},
            {"invalid_code", "验证码错误，请检查后重新输入。"},
            {"code_expired", "验证码已过期或已失效，请重新获取。"},
            {"rate_limited", "发送过于频繁，请稍后再试。"},
            {"captcha_required", "请求过于频繁，需要额外验证。请稍后再试，或改用微信扫码登录。"},
            {"email_login_disabled", "邮箱登录暂未开通，请改用微信扫码登录。"},
            {"network_error", "网络错误，请检查网络连接后重试。"},
            {"config_missing", "无法获取登录配置，请检查网络后重试。"},
            {"challenge_missing", "请先获取验证码。"},
        };
        for (const auto& [code, sentence] : sentences)
            if (email_error->code() == code) return i18n::tr(sentence);
        return i18n::tr("邮箱登录失败，请稍后重试。");
    }
    if (is_kind<OnlineServiceError>(error)) return i18n::tr("在线服务暂不可用，请稍后重试。");
    if (is_kind<comm::userbackend::AuthRequiredError>(error) || is_kind<comm::userbackend::BackendError>(error) ||
        is_kind<comm::userbackend::TokenStoreError>(error))
        return _format_error(error);
    if (is_kind<comm::userbackend::ApiError>(error)) return i18n::tr("网络错误，请检查网络连接后重试。");
    return i18n::tr("邮箱登录失败，请稍后重试。");
}

// ---- waits, cancellation, result ----

void LoginDialog::_begin_login() {
    _in_progress = true;
    _login_btn->setEnabled(false);
    _cancel_btn->setEnabled(false);
    _refresh_email_controls();
    _refresh_oauth_controls();
}

// The flag falls before the refresh, which computes the enabled states from it. The refresh also
// overwrites `_status_label`, so callers set their closing message after this call.
void LoginDialog::_end_login() {
    _in_progress = false;
    _cancel_btn->setEnabled(true);
    _refresh_status();
}

void LoginDialog::_on_login_clicked() {
    if (_in_progress) return;
    // The lock and the wait state are in place before the session is called, so even an immediate
    // answer finds them and can undo them.
    _begin_login();
    _start_wechat_wait();
    ui::set_text(_status_label, i18n::tr("已唤起浏览器，请在系统浏览器中完成微信扫码…") + QStringLiteral("\n") +
                                    i18n::tr("关闭了扫码页面或不想继续时，点击「取消扫码」。"));
    QPointer<LoginDialog> self(this);
    _session->login_with_wechat(
        [self](const core::UserProfile& profile) {
            if (self) self->_finish_login(profile, QString::fromLatin1(METHOD_WECHAT));
        },
        [self](std::exception_ptr error) {
            if (self) self->_on_login_error(error);
        });
}

void LoginDialog::_start_wechat_wait() {
    _wechat_waiting = true;
    _wechat_cancel_requested = false;
    _close_after_cancel = false;
    ui::set_text(_cancel_btn, i18n::tr("取消扫码"));
    // Shown even if the dialog itself may not be cancelled. Here the button ends the scan and
    // leaves the dialog open.
    _cancel_btn->show();
    _cancel_btn->setEnabled(true);
}

// Puts the Cancel button back to its plain role. It also runs on success of any method, so it must
// work with no WeChat wait active. `_close_after_cancel` is left to the caller, which still needs
// it.
void LoginDialog::_finish_wechat_wait() {
    _wechat_waiting = false;
    _wechat_cancel_requested = false;
    _cancel_fallback->stop();
    ui::set_text(_cancel_btn, i18n::tr("取消"));
    _cancel_btn->setVisible(_allow_cancel);
}

void LoginDialog::_request_wechat_cancel(bool close_after) {
    // The wish to close only adds up: Cancel followed by closing the window turns the pending
    // cancel into one that also closes, and no second request is sent.
    _close_after_cancel = _close_after_cancel || close_after;
    if (_wechat_cancel_requested) return;
    _wechat_cancel_requested = true;
    _cancel_btn->setEnabled(false);
    ui::set_text(_status_label, i18n::tr("正在取消扫码登录…"));
    try {
        _session->cancel_wechat_login();
    } catch (...) {
        qCWarning(lcLoginDialog).noquote()
            << QStringLiteral("Could not send the WeChat login cancel: %1").arg(log_text(std::current_exception()));
    }
    // Started even if sending the cancel threw, so the dialog is released in that case as well.
    _cancel_fallback->start();
}

void LoginDialog::_on_wechat_cancel_fallback() {
    // Acts only if the cancel is still open. If the wait ended in the meantime, a late timeout
    // does nothing.
    if (!(_wechat_waiting && _wechat_cancel_requested)) return;
    qCWarning(lcLoginDialog).noquote()
        << QStringLiteral("WeChat login cancel was not confirmed in time; releasing the dialog");
    _on_wechat_login_cancelled();
}

// The wait must be over before `reject()`, which would otherwise ask for another cancel instead of
// closing. The message follows `_end_login`, whose refresh would erase it.
void LoginDialog::_on_wechat_login_cancelled() {
    const bool close_after = _close_after_cancel;
    _finish_wechat_wait();
    _close_after_cancel = false;
    _end_login();
    ui::set_text(_status_label, i18n::tr("已取消微信扫码登录。可以重新扫码，或改用其他方式登录。"));
    if (close_after) reject();
}

// Shared end of the WeChat and e-mail logins. The method is stored first, because
// `_on_login_success` closes the dialog.
void LoginDialog::_finish_login(const core::UserProfile& profile, const QString& method) {
    remember_login_method(method, _preferences);
    _on_login_success(profile);
}

void LoginDialog::_on_login_success(const core::UserProfile& profile) {
    _finish_wechat_wait();
    _finish_oauth_wait();
    _profile = profile;
    // Lowered directly instead of through `_end_login`, so the controls are not offered again in a
    // dialog that is about to close.
    _in_progress = false;
    _resend_timer->stop();
    // An absent or empty nickname falls back to the user id, so the line has something to name.
    const QString name = profile.nickname && !profile.nickname->isEmpty() ? *profile.nickname : profile.user_id;
    ui::set_text(_status_label, i18n::tr("登录成功：{v0}", {{"v0", name}}));
    accept();
}

void LoginDialog::_on_login_error(std::exception_ptr error) {
    using core::online_service::WeChatLoginCancelled;
    // Once a cancel was requested, whatever error ends the wait is taken as its confirmation. The
    // user then sees the quiet cancelled line instead of a warning box.
    if (_wechat_waiting && (_wechat_cancel_requested || is_kind<WeChatLoginCancelled>(error))) {
        _on_wechat_login_cancelled();
        return;
    }
    _finish_wechat_wait();
    _end_login();
    const i18n::LocalizedText message = _format_error(error);
    ui::set_text(_status_label, i18n::tr("登录失败：") + message);
    qCWarning(lcLoginDialog).noquote() << QStringLiteral("登录失败: %1").arg(log_text(error));
    QMessageBox::warning(this, i18n::tr("登录失败"), message.content());
}

// WeChat errors give one general sentence and leave the detail to the log. Kinds not handled here
// go to the shared account wording.
i18n::LocalizedText LoginDialog::_format_error(const std::exception_ptr& error) {
    if (is_kind<core::AccountChangeBlockedError>(error))
        return i18n::tr("演出进行中，不能退出登录或切换账户。请先结束联机字幕和票根发放。");
    if (is_kind<core::online_service::WeChatLoginError>(error)) {
        qCWarning(lcLoginDialog).noquote() << QStringLiteral("WeChat login failed: %1").arg(log_text(error));
        return i18n::tr("微信登录失败，请重试。");
    }
    return account_error_text(error);
}

void LoginDialog::_refresh_oauth_controls() {
    if (_oauth_buttons.empty()) return;
    const comm::userbackend::FrontendConfig& cfg = _session->config();
    std::vector<bool> shown_before;
    // `isHidden()` reads the button's own flag, while `isVisible()` would also depend on the
    // dialog and its boxes being on screen. Comparing before and after limits the refit to a real
    // change.
    for (const auto& entry : _oauth_buttons) shown_before.push_back(!entry.second->isHidden());
    const bool bridge = optional_text_set(cfg.oauth_login_bridge_url);
    bool any = false;
    for (const auto& [provider, button] : _oauth_buttons) {
        const bool enabled_flag = provider == QLatin1String("google")  ? cfg.google_login_enabled
                                  : provider == QLatin1String("apple") ? cfg.apple_login_enabled
                                                                       : false;
        // A provider needs its own flag and the bridge address to be shown at all. Being enabled
        // asks for more: a ready config and no login in progress.
        const bool available = enabled_flag && bridge;
        any = any || available;
        button->setVisible(available);
        button->setEnabled(available && _email_config_ready() && !_in_progress);
    }
    _oauth_box->setVisible(any);
    // WeChat mode needs the box for its own button. In e-mail mode it is shown only if a browser
    // provider is available, so no empty box takes up room.
    _provider_box->setVisible(_mode == QLatin1String(METHOD_WECHAT) || any);
    std::vector<bool> shown_after;
    for (const auto& entry : _oauth_buttons) shown_after.push_back(!entry.second->isHidden());
    if (shown_after != shown_before) _refit_text_if_visible();
}

QAbstractButton* LoginDialog::_oauth_button(const QString& provider) const {
    for (const auto& [key, button] : _oauth_buttons)
        if (key == provider) return button;
    return nullptr;
}

void LoginDialog::_on_oauth_login_clicked(const QString& provider) {
    if (_in_progress) return;
    QAbstractButton* button = _oauth_button(provider);
    // Must be tested before `_begin_login`, which disables the browser buttons itself.
    if (!button || !button->isEnabled()) return;
    _begin_login();
    _oauth_waiting = true;
    _oauth_cancel_requested = false;
    _oauth_close_after_cancel = false;
    ui::set_text(_cancel_btn, i18n::tr("取消登录"));
    _cancel_btn->show();
    _cancel_btn->setEnabled(true);
    const QString brand = provider == QLatin1String("google") ? QStringLiteral("Google") : QStringLiteral("Apple");
    ui::set_text(_oauth_status,
                 i18n::tr("请在系统浏览器中完成 {v0} 登录。关闭了浏览器时，可以点击“取消登录”重试。", {{"v0", brand}}));
    QPointer<LoginDialog> self(this);
    _session->login_with_oauth(
        provider,
        [self](const core::UserProfile& profile) {
            if (self) self->_on_oauth_login_success(profile);
        },
        [self](std::exception_ptr error) {
            if (self) self->_on_oauth_login_error(error);
        });
}

// A cancel that was already requested wins over a success that arrives late. It is sent down the
// error path as a cancellation, which ends the wait and closes the dialog if that was asked for.
void LoginDialog::_on_oauth_login_success(const core::UserProfile& profile) {
    if (_oauth_cancel_requested) {
        _on_oauth_login_error(std::make_exception_ptr(core::online_service::OAuthLoginCancelled()));
        return;
    }
    _on_login_success(profile);
}

// Works like the WeChat cancel, with the same adding up of the wish to close, but has no fallback
// timer: the wait lasts until the session answers.
void LoginDialog::_request_oauth_cancel(bool close_after) {
    _oauth_close_after_cancel = _oauth_close_after_cancel || close_after;
    if (_oauth_cancel_requested) return;
    _oauth_cancel_requested = true;
    _cancel_btn->setEnabled(false);
    ui::set_text(_oauth_status, i18n::tr("正在取消登录…"));
    try {
        _session->cancel_oauth_login();
    } catch (...) {
        qCWarning(lcLoginDialog).noquote()
            << QStringLiteral("Could not send browser-login cancellation: %1").arg(log_text(std::current_exception()));
        ui::set_text(_oauth_status, i18n::tr("暂时无法取消登录，请稍后重试。"));
        // The request did not go out, so it is taken back and the button enabled; otherwise the
        // early return above would block a second try.
        _oauth_cancel_requested = false;
        _cancel_btn->setEnabled(true);
    }
}

void LoginDialog::_finish_oauth_wait() {
    _oauth_waiting = false;
    _oauth_cancel_requested = false;
    ui::set_text(_cancel_btn, i18n::tr("取消"));
    _cancel_btn->setVisible(_allow_cancel);
}

void LoginDialog::_on_oauth_login_error(std::exception_ptr error) {
    using namespace core::online_service;
    // Both flags are read before `_finish_oauth_wait`, which clears the cancel request. As with
    // WeChat, the wait must be over before `reject()` can really close the dialog.
    const bool close_after = _oauth_close_after_cancel;
    const bool cancelled = _oauth_cancel_requested || is_kind<OAuthLoginCancelled>(error);
    _finish_oauth_wait();
    _oauth_close_after_cancel = false;
    _end_login();
    if (cancelled) {
        ui::set_text(_oauth_status, i18n::tr("已取消登录，可以重试或选择其他登录方式。"));
        if (close_after) reject();
        return;
    }
    i18n::LocalizedText message;
    if (is_kind<core::AccountChangeBlockedError>(error)) {
        message = _format_error(error);
    } else if (const auto* oauth = error_as<OAuthLoginError>(error)) {
        if (oauth->code() == "timeout")
            message = i18n::tr("登录等待超时，请重试。");
        else if (oauth->code() == "disabled")
            message = i18n::tr("此登录方式暂未开放，请选择其他方式。");
        else if (oauth->code() == "browser_unavailable")
            message = i18n::tr("无法打开系统浏览器，请检查默认浏览器设置后重试。");
        else
            message = i18n::tr("第三方登录失败，请重试。");
    } else {
        message = account_error_text(error);
    }
    ui::set_text(_oauth_status, message);
    // Only the type of the error is logged here, not its text. The null test is needed because
    // rethrowing an empty exception pointer is undefined.
    QString type_name = QStringLiteral("unknown");
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        type_name = QString::fromStdString(error_type_name(e));
    } catch (...) {
    }
    qCWarning(lcLoginDialog).noquote() << QStringLiteral("Browser login failed (%1)").arg(type_name);
}

// During a browser wait the button passes false: it stops the wait and keeps the dialog open for
// another method. With no wait active it dismisses the dialog, except during an e-mail login, when
// it does nothing.
void LoginDialog::_on_cancel_clicked() {
    if (_oauth_waiting) {
        _request_oauth_cancel(false);
        return;
    }
    if (_wechat_waiting) {
        _request_wechat_cancel(false);
        return;
    }
    if (_in_progress) return;
    reject();
}

// Qt also comes here for Escape. During a wait it only requests the cancel, to be followed by
// closing if dismissal is allowed; the cancel handlers then call this again with the wait cleared,
// and the call reaches the base class.
void LoginDialog::reject() {
    if (_oauth_waiting) {
        _request_oauth_cancel(_allow_cancel);
        return;
    }
    if (_wechat_waiting) {
        _request_wechat_cancel(_allow_cancel);
        return;
    }
    if (!_allow_cancel) return;
    FluentFramelessDialogBase::reject();
}

// Follows the rules of `reject()` for the window's close button, ignoring the event while a wait
// is being cancelled. An e-mail login in progress also keeps the window open. A dialog that may
// not be dismissed can close only once `_profile` is set.
void LoginDialog::closeEvent(QCloseEvent* event) {
    if (_oauth_waiting) {
        event->ignore();
        _request_oauth_cancel(_allow_cancel);
        return;
    }
    if (_wechat_waiting) {
        event->ignore();
        _request_wechat_cancel(_allow_cancel);
        return;
    }
    if (_in_progress || (!_allow_cancel && !_profile)) {
        event->ignore();
        return;
    }
    _resend_timer->stop();
    FluentFramelessDialogBase::closeEvent(event);
}

// ---- the openers ----

bool run_login_window(QWidget* parent, core::UserSession* session) {
    // Blocks until the dialog ends and gives true only for a completed login. The dialog lives on
    // the stack, so callbacks that arrive later find their guarded pointer null.
    LoginDialogOptions options;
    options.session = session;
    LoginDialog dialog(parent, options);
    return dialog.exec() == QDialog::Accepted;
}

void install_login_window() {
    // Registers a factory for a window that is created on the heap and returned without being
    // shown. Showing it is up to the caller, and a parent, if given, deletes it along with itself.
    fluent_window_makers().login = [](QWidget* parent, core::UserSession* session) -> QDialog* {
        LoginDialogOptions options;
        options.session = session;
        return new LoginDialog(parent, options);
    };
}

}  // namespace tarvo::views
