// The dialog entries of the rail, the account entry with its sign-in hint,
// and the silent restore of a stored sign-in at start. The program never
// opens the sign-in window by itself.
#include <QDialog>
#include <QLabel>

#include "app/core/user_session.h"
#include "app/edition/edition.h"
#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/views/fluent_main_window.h"
#include "app/views/fluent_main_window_private.h"

namespace tarvo::views {


namespace {

// Opens the dialogs behind the rail entries and keeps the account entry in step with the user
// session. Each dialog comes from a maker in `fluent_window_makers()`, and an unset maker ends in
// this exception. The account entry leads to sign-in or to the account window, depending on the
// session's state. `_trigger_startup_auth_check`, run once by the start-up timer, connects the
// session's signals to `_sync_account_hint` and then restores a stored sign-in.
[[noreturn]] void missing(const char* what) {
    throw std::runtime_error(std::string(what) + " is not available in this build");
}

}  // namespace

void PelsaFluentWindow::_show_about_dialog() {
    if (!fluent_window_makers().about) missing("the About window");
    // `exec` blocks until the dialog closes, and the `unique_ptr` then deletes it, so each click
    // builds a new one. A maker that returns null opens nothing.
    std::unique_ptr<QDialog> dialog(fluent_window_makers().about(this));
    if (dialog) dialog->exec();
}

void PelsaFluentWindow::_show_settings_dialog() {
    if (!fluent_window_makers().show_settings) missing("the settings window");
    fluent_window_makers().show_settings(this);
}

// A release edition answers false before the environment is read. Otherwise the value is trimmed
// and lowercased, so " TRUE " enables the tools, while "0" or an unset variable does not. The rail
// asks once during construction, so a later change adds no entry.
bool PelsaFluentWindow::_dev_tools_enabled() {
    if (edition::is_release_edition()) return false;
    const QString value = qEnvironmentVariable("TARVO_DEV_TOOLS").trimmed().toLower();
    return value == QLatin1String("yes") || value == QLatin1String("true") || value == QLatin1String("1") ||
           value == QLatin1String("on");
}

void PelsaFluentWindow::_show_live_backend_smoke_dialog() {
    if (!fluent_window_makers().live_backend_smoke) missing("LiveBackendSmokeDialog");
    std::unique_ptr<QDialog> dialog(fluent_window_makers().live_backend_smoke(this));
    if (dialog) dialog->exec();
}

void PelsaFluentWindow::_show_account_dialog() {
    core::UserSession* session = core::get_user_session();
    // A session that is authenticated but has no profile yet goes through the sign-in dialog
    // instead.
    if (session->is_authenticated() && session->current_profile()) {
        _open_account_window(session);
        return;
    }
    if (!fluent_window_makers().login) missing("the sign-in window");
    std::unique_ptr<QDialog> login(fluent_window_makers().login(this, session));
    if (!login) return;
    const int result = login->exec();
    // Destroys the sign-in dialog before the account window opens, as that call may itself block
    // in a modal loop.
    login.reset();
    // `QDialog::Rejected` is 0, so a cancelled dialog stops here. The session is asked as well,
    // because the result alone does not prove a sign-in.
    if (result != 0 && session->is_authenticated()) _open_account_window(session);
}

void PelsaFluentWindow::_open_account_window(core::UserSession* session) {
    core::BillingState* state = session->billing_state();
    QDialog* window = _account_window.data();
    if (!window) {
        if (!fluent_window_makers().account) missing("the account window");
        // Without a visible billing entry, the account window runs modally and is never stored, so
        // each click makes a new one. Otherwise a single modeless window is kept in
        // `_account_window` and reused. An open one skips both the maker and this test.
        if (!state || !state->entry_visible()) {
            std::unique_ptr<QDialog> modal(fluent_window_makers().account(this, session));
            if (modal) modal->exec();
            return;
        }
        window = fluent_window_makers().account(this, session);
        if (!window) return;
        // Closing deletes the window, which empties `_account_window`, so the next click builds a
        // new one.
        window->setAttribute(Qt::WA_DeleteOnClose);
        _account_window = window;
        connect(window, &QObject::destroyed, this, [this] { _account_window = nullptr; });
    }
    // Modality has to be set before `show` to take effect. For a window that is already open, the
    // calls below bring it back to the front.
    window->setModal(false);
    window->show();
    window->raise();
}

// Signed out, the caption is visible and the tooltip invites a click to sign in; signed in, the
// caption is hidden and the tooltip is neutral.
void PelsaFluentWindow::_sync_account_hint() {
    const bool signed_in = core::get_user_session()->is_authenticated();
    if (_account_hint) _account_hint->setVisible(!signed_in);
    if (ui::native::RailButton* entry = rail->widget(QStringLiteral("accountAction"))) {
        ui::set_tool_tip(entry, signed_in ? i18n::tr("账号 / 登录") : i18n::tr("未登录，点击登录"));
    }
}

void PelsaFluentWindow::_trigger_startup_auth_check() {
    core::UserSession* session = core::get_user_session();
    auto sync = [this] { fluent_guarded([this] { _sync_account_hint(); }); };
    // Connected before `bootstrap`, so changes it causes already update the hint. Each call of
    // this method adds another set of connections, so it should run once per window.
    connect(session, &core::UserSession::logged_in, this, sync);
    connect(session, &core::UserSession::logged_out, this, sync);
    connect(session, &core::UserSession::profile_changed, this, sync);

    // The callback may run after the window is gone, so it checks a guarded pointer. The other two
    // callbacks only log and capture nothing.
    QPointer<PelsaFluentWindow> self(this);
    auto on_login_required = [self](const QString& reason) {
        qCInfo(lcFluentMainWindow).noquote() << QStringLiteral("启动时未登录：%1").arg(reason);
        if (self) fluent_guarded([&] { self->_sync_account_hint(); });
    };
    auto on_authed = [](const core::UserProfile& profile) {
        qCInfo(lcFluentMainWindow).noquote()
            << QStringLiteral("已用本地 token 复登：user_id=%1 nickname=%2")
                   .arg(profile.user_id, profile.nickname.value_or(QStringLiteral("None")));
    };
    auto on_network_error = [](std::exception_ptr error) {
        qCWarning(lcFluentMainWindow).noquote() << QStringLiteral("启动期 /me 调用失败：%1").arg(core::error_text(error));
    };
    try {
        session->bootstrap(on_authed, on_login_required, on_network_error);
    } catch (...) {
        qCWarning(lcFluentMainWindow).noquote()
            << QStringLiteral("启动期用户会话初始化失败: %1").arg(utils::exception_message(std::current_exception()));
    }
    // Runs whatever `bootstrap` did, even after an exception, and does not wait for a sign-in.
    if (core::BillingState* state = session->billing_state()) state->refresh_public_config(QStringLiteral("startup"));
}

}  // namespace tarvo::views
