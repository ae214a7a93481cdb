/*
 * Drives the account, About and Settings entries of the main window with a real UserSession over a
 * scripted worker. The fixture installs the session as the process's instance before it builds the
 * window, and removes the window before the session. Answers are set per operation name and arrive
 * asynchronously, so tests wait for a callback or a log line before they look at the window. The
 * dialog makers are a process-wide table that tests overwrite and the fixture restores. Modal
 * dialogs block their caller, so they are ended from timers that fire inside the modal loop.
 */
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/core/billing_purchase_routes.h"
#include "app/core/user_session.h"
#include "app/i18n/bindings.h"
#include "app/ui/theme.h"
#include "app/views/about_dialog.h"
#include "app/views/fake_console_link.h"
#include "app/views/fluent_main_window.h"
#include "app/views/settings_dialog.h"
#include "support/chinese_interface.h"
#include "support/log_capture.h"
#include "support/scripted_online_worker.h"
#include "support/wait_until.h"

using tarvo::core::UserProfile;
using tarvo::testing::FakeConsoleLink;
using tarvo::testing::LogCapture;
using tarvo::utils::Json;
using tarvo::views::PelsaFluentWindow;

namespace {

// The id and nickname appear in the log line that the first test waits for, so they have to change
// together.
Json signed_in() {
    return {{"status", "authenticated"}, {"profile", {{"user_id", "u-17"}, {"nickname", "Ann"}}}};
}

Json sign_in_required(const char* reason) { return {{"status", "login_required"}, {"reason", reason}}; }

// The process's facade is one over the scripted worker for each test.
class FluentAccountTest : public tarvo::testing::ChineseInterfaceTest {
protected:
    void SetUp() override {
        ChineseInterfaceTest::SetUp();
        // Scripted before the session exists, so that a refresh of entitlements has an answer
        // whenever it is requested.
        worker.set_result("refresh_entitlements", Json::object());
        install_session();
        window = std::make_unique<PelsaFluentWindow>(std::make_unique<FakeConsoleLink>());
        saved_makers = tarvo::views::fluent_window_makers();
    }
    void TearDown() override {
        // The replaced makers capture locals of a test by reference, so they must not remain in
        // the table once the test has ended.
        tarvo::views::fluent_window_makers() = saved_makers;
        window.reset();
        remove_session();
        tarvo::ui::reset_theme_for_tests();
        ChineseInterfaceTest::TearDown();
    }
    void install_session() {
        // The token path lies in the fixture's temporary directory, which keeps the tests away
        // from any stored sign-in of the user.
        const auto config = tarvo::comm::userbackend::FrontendConfig::from_env(
            {{"api_base_url", "https://account.example/fluent"},
             {"token_store_path", tarvo::utils::to_utf8(store.filePath("auth/token.json"))}});
        auto* host = worker.make_host([config] { return config.to_worker_fields(); });
        owned = std::make_unique<tarvo::core::UserSession>(config, host);
        // The session takes over the host through Qt parenting, so resetting owned later deletes
        // both.
        host->setParent(owned.get());
        host->start();
        ASSERT_TRUE(tarvo::testing::wait_until([&] { return host->is_available(); }, 8000));
        // Published last, once the worker answers, so get_user_session hands out a session that is
        // ready for use.
        tarvo::core::UserSession::_replace_instance_for_tests(owned.get());
    }
    void remove_session() {
        // Withdrawn from the process before shutdown, so that get_user_session no longer returns
        // an object about to be deleted.
        tarvo::core::UserSession::_replace_instance_for_tests(nullptr);
        if (owned) owned->shutdown_online_service();
        owned.reset();
    }
    static tarvo::core::UserSession* session() { return tarvo::core::get_user_session(); }
    // Signs in through the start-up restore and waits for it.
    void sign_in() {
        worker.set_result("bootstrap", signed_in());
        bool done = false;
        session()->bootstrap([&](const UserProfile&) { done = true; });
        ASSERT_TRUE(tarvo::testing::wait_until([&] { return done; }, 8000));
    }
    QString account_tooltip() const { return window->rail->widget("accountAction")->toolTip(); }
    // The window is not shown in these tests, so isVisible would be false throughout; isVisibleTo
    // tells whether the hint would appear along with its window.
    bool hint_shown() const { return window->_account_hint->isVisibleTo(window.get()); }

    QTemporaryDir store;
    tarvo::testing::ScriptedOnlineWorker worker;
    std::unique_ptr<tarvo::core::UserSession> owned;
    std::unique_ptr<PelsaFluentWindow> window;
    tarvo::views::FluentWindowMakers saved_makers;
};

// A dialog that ends its own modal run with `result` once the loop turns.
QDialog* self_ending(QWidget* parent, int result, int* made, const std::function<void()>& before = {}) {
    auto* dialog = new QDialog(parent);
    // Counts dialogs made, not dialogs finished.
    ++*made;
    // The zero timer waits for the event loop, which is the dialog's own modal run. With the
    // dialog as context, it is dropped if the dialog dies first. before runs ahead of done, so its
    // effects are in place when the caller sees the result.
    QTimer::singleShot(0, dialog, [dialog, result, before] {
        if (before) before();
        dialog->done(result);
    });
    return dialog;
}

}  // namespace

TEST_F(FluentAccountTest, StartupCheckOnlyUpdatesTheHint) {
    // A refused sign-in shows the hint, but a failing worker does not: the failure says nothing
    // about whether the user is signed in, so the neutral tooltip stays.
    struct Case {
        const char* name;
        Json answer;  // {"result": ...} or {"error": ...}
        bool hint;
        const char* tooltip;
        const char* log;
    } cases[] = {
        {"restored", {{"result", signed_in()}}, false, "账号 / 登录", "已用本地 token 复登：user_id=u-17 nickname=Ann"},
        {"no token", {{"result", sign_in_required("no_token")}}, true, "未登录，点击登录", "启动时未登录：no_token"},
        {"invalid token", {{"result", sign_in_required("token_invalid")}}, true, "未登录，点击登录",
         "启动时未登录：token_invalid"},
        {"worker failure", {{"error", {{"type", "RuntimeError"}, {"message", "worker down"}}}}, false, "账号 / 登录",
         "启动期 /me 调用失败："},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh session and window, taken down in that order of dependence, so no
        // sign-in state leaks from one case into the next.
        window.reset();
        remove_session();
        install_session();
        window = std::make_unique<PelsaFluentWindow>(std::make_unique<FakeConsoleLink>());
        worker.set_answer("bootstrap", c.answer);
        const int top_levels = QApplication::topLevelWidgets().size();
        LogCapture log;
        // The window's own timer is stopped and the check is called by hand; a second run would
        // log twice and break the wait for exactly one line.
        window->_startup_auth_timer->stop();
        window->_trigger_startup_auth_check();
        ASSERT_TRUE(tarvo::testing::wait_until([&] { return log.count_containing(QString::fromUtf8(c.log)) == 1; }, 8000))
            << c.name;
        EXPECT_EQ(hint_shown(), c.hint) << c.name;
        EXPECT_EQ(account_tooltip(), QString::fromUtf8(c.tooltip)) << c.name;
        // The check runs unasked at start-up, so it must not open a sign-in window, not even a
        // hidden one.
        EXPECT_EQ(QApplication::topLevelWidgets().size(), top_levels) << c.name << ": no window opens";
    }
}

TEST_F(FluentAccountTest, HintFollowsLaterSignInsAndSignOuts) {
    worker.set_result("bootstrap", sign_in_required("no_token"));
    LogCapture log;
    window->_trigger_startup_auth_check();
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return log.count_containing("启动时未登录") == 1; }, 8000));
    EXPECT_TRUE(hint_shown());
    sign_in();
    EXPECT_FALSE(hint_shown());
    EXPECT_EQ(account_tooltip(), "账号 / 登录");
    worker.set_result("bootstrap", sign_in_required("token_invalid"));
    bool done = false;
    // The success callback is left empty; the refusal arrives through the second one, which ends
    // the wait.
    session()->bootstrap({}, [&](const QString&) { done = true; });  // the stored sign-in went bad: signed out
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return done; }, 8000));
    EXPECT_TRUE(hint_shown());
    EXPECT_EQ(account_tooltip(), "未登录，点击登录");

    tarvo::i18n::set_current_language_for_tests(QStringLiteral("en"));
    // The refresh renders bound texts again, so the hint changes language without another sign-in
    // or sign-out.
    tarvo::i18n::refresh();
    EXPECT_EQ(window->_account_hint->text(), "Not signed in");
    EXPECT_NE(account_tooltip(), "未登录，点击登录") << "the tooltip of the current state is re-rendered";
}

TEST_F(FluentAccountTest, WithTheWorkerStoppedTheStartupCheckReportsItUnreachable) {
    session()->shutdown_online_service();
    LogCapture log;
    window->_trigger_startup_auth_check();
    // A stopped worker ends like a failing one: one log line and no hint.
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return log.count_containing("启动期 /me 调用失败：") == 1; }));
    EXPECT_FALSE(hint_shown());
}

TEST_F(FluentAccountTest, AccountEntryOpensSignInOrTheAccountWindow) {
    int logins = 0;
    int accounts = 0;
    auto& makers = tarvo::views::fluent_window_makers();

    // Signed out and the sign-in cancelled: nothing else opens.
    makers.login = [&](QWidget* parent, tarvo::core::UserSession*) {
        EXPECT_EQ(parent, window.get());
        return self_ending(parent, QDialog::Rejected, &logins);
    };
    makers.account = [&](QWidget* parent, tarvo::core::UserSession*) {
        return self_ending(parent, QDialog::Accepted, &accounts);
    };
    // Returns after the modal dialog has ended itself, so the counters can be read straight away.
    window->_show_account_dialog();
    EXPECT_EQ(logins, 1);
    EXPECT_EQ(accounts, 0);

    // A successful sign-in: the account window follows, modal while the
    // purchase entry is hidden, and is not kept.
    makers.login = [&](QWidget* parent, tarvo::core::UserSession*) {
        // The session is really signed in while the dialog runs. The Accepted result alone would
        // leave it signed out.
        return self_ending(parent, QDialog::Accepted, &logins, [this] { sign_in(); });
    };
    window->_show_account_dialog();
    EXPECT_EQ(logins, 2);
    EXPECT_EQ(accounts, 1);
    EXPECT_FALSE(window->_account_window);

    // Signed in with a visible purchase entry: one non-modal window, raised again.
    session()->billing_state()->apply_public_config(
        tarvo::utils::Json{{"billing_entry_enabled", true},
                           {"billing_checkout_url", std::string("https://pay.") + tarvo::core::ALLOWED_ROOT_DOMAINS[0] + "/checkout"}},
        true);
    // This maker returns a dialog that does not end itself, which works because the window is now
    // opened without a modal loop.
    makers.account = [&](QWidget* parent, tarvo::core::UserSession*) {
        ++accounts;
        return new QDialog(parent);
    };
    window->_show_account_dialog();
    ASSERT_TRUE(window->_account_window);
    QDialog* open = window->_account_window;
    EXPECT_TRUE(open->isVisible());
    EXPECT_FALSE(open->isModal());
    EXPECT_TRUE(open->testAttribute(Qt::WA_DeleteOnClose));
    window->_show_account_dialog();
    EXPECT_EQ(window->_account_window.data(), open);
    // One account window from the modal run and one from here: the repeated request reused the
    // open window and made no third.
    EXPECT_EQ(accounts, 2);
    open->close();
    // Delete-on-close only schedules the deletion; flushing the deferred deletes here carries it
    // out, after which the guarded pointer reads null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window->_account_window);
    window->_show_account_dialog();
    EXPECT_EQ(accounts, 3);
    EXPECT_EQ(logins, 2) << "signed in: no sign-in window";
    // The main window goes with its account window still open.
    window.reset();
}

TEST_F(FluentAccountTest, AboutAndSettingsEntriesUseTheirWindows) {
    // The rail's About entry opens the program's own About window, modally
    // over the shell.
    int abouts = 0;
    auto& makers = tarvo::views::fluent_window_makers();
    // Only what the program itself registers.
    makers.show_settings = nullptr;
    tarvo::views::register_program_windows();
    QWidget* about_parent = nullptr;
    QTimer closer;
    closer.setInterval(20);
    // The click below blocks while the About window is modal. This timer keeps firing inside that
    // loop and closes the window, or the test would hang.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* about = qobject_cast<tarvo::views::AboutDialog*>(QApplication::activeModalWidget())) {
            ++abouts;
            about_parent = about->parentWidget();
            about->reject();
        }
    });
    closer.start();
    window->rail->widget("aboutAction")->click();
    closer.stop();
    EXPECT_EQ(abouts, 1);
    EXPECT_EQ(about_parent, window.get());

    // The file menu's Settings entry opens the program's settings window, once.
    window->_show_file_menu();
    ASSERT_TRUE(window->_file_menu);
    QAction* entry = nullptr;
    for (QAction* action : window->_file_menu->actions())
        if (action->text() == QStringLiteral("设置…")) entry = action;
    ASSERT_TRUE(entry);
    // The entry was found by its Chinese text, which relies on the interface language set by the
    // fixture's base class.
    entry->trigger();
    window->_close_file_menu();
    auto* settings = qobject_cast<tarvo::views::SettingsDialog*>(window->_settings_dialog.data());
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->isVisible());
    EXPECT_EQ(settings->parentWidget(), window.get());
    // A second request must bring back the same window; the search among the shell's children
    // confirms that there is a single one.
    window->_show_settings_dialog();
    EXPECT_EQ(window->_settings_dialog.data(), settings);
    EXPECT_EQ(window->findChildren<tarvo::views::SettingsDialog*>().size(), 1);
    settings->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window->_settings_dialog);
}
