#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/core/billing_purchase_routes.h"
#include "app/core/user_session.h"
#include "app/i18n/bindings.h"
#include "app/ui/theme.h"
#include "app/views/fake_console_link.h"
#include "app/views/fluent_main_window.h"
#include "support/chinese_interface.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

using tarvo::core::AccountRefreshAnswer;
using tarvo::core::UserProfile;
using tarvo::testing::FakeConsoleLink;
using tarvo::testing::LogCapture;
using tarvo::views::PelsaFluentWindow;

namespace {

// Answers every account refresh at once with a fixed outcome.
class ScriptedChannel : public tarvo::core::AccountChannel {
public:
    std::optional<AccountRefreshAnswer> answer;
    QString error;
    void refresh_account(std::function<void(const AccountRefreshAnswer&)> reply,
                         std::function<void(const QString&)> fail) override {
        if (answer) {
            reply(*answer);
        } else {
            fail(error);
        }
    }
};

AccountRefreshAnswer signed_in() {
    UserProfile profile;
    profile.user_id = QStringLiteral("u-17");
    profile.nickname = QStringLiteral("Ann");
    return {QStringLiteral("authenticated"), profile, std::nullopt};
}

AccountRefreshAnswer sign_in_required(const char* reason) {
    return {QStringLiteral("unauthenticated"), std::nullopt, QString::fromLatin1(reason)};
}

class FluentAccountTest : public tarvo::testing::ChineseInterfaceTest {
protected:
    void SetUp() override {
        ChineseInterfaceTest::SetUp();
        session()->reset_for_tests();
        session()->set_account_channel(channel);
        window = std::make_unique<PelsaFluentWindow>(std::make_unique<FakeConsoleLink>());
        saved_makers = tarvo::views::fluent_window_makers();
    }
    void TearDown() override {
        tarvo::views::fluent_window_makers() = saved_makers;
        window.reset();
        session()->reset_for_tests();
        tarvo::ui::reset_theme_for_tests();
        ChineseInterfaceTest::TearDown();
    }
    static tarvo::core::UserSession* session() { return tarvo::core::get_user_session(); }
    void sign_in() {
        channel->answer = signed_in();
        session()->bootstrap();
    }
    QString account_tooltip() const { return window->rail->widget("accountAction")->toolTip(); }
    bool hint_shown() const { return window->_account_hint->isVisibleTo(window.get()); }

    std::shared_ptr<ScriptedChannel> channel = std::make_shared<ScriptedChannel>();
    std::unique_ptr<PelsaFluentWindow> window;
    tarvo::views::FluentWindowMakers saved_makers;
};

// A dialog that ends its own modal run with `result` once the loop turns.
QDialog* self_ending(QWidget* parent, int result, int* made, const std::function<void()>& before = {}) {
    auto* dialog = new QDialog(parent);
    ++*made;
    QTimer::singleShot(0, dialog, [dialog, result, before] {
        if (before) before();
        dialog->done(result);
    });
    return dialog;
}

}  // namespace

TEST_F(FluentAccountTest, StartupCheckOnlyUpdatesTheHint) {
    struct Case {
        const char* name;
        std::optional<AccountRefreshAnswer> answer;
        bool hint;
        const char* tooltip;
        const char* log;
    } cases[] = {
        {"restored", signed_in(), false, "账号 / 登录", "已用本地 token 复登：user_id=u-17 nickname=Ann"},
        {"no token", sign_in_required("no_token"), true, "未登录，点击登录", "启动时未登录：no_token"},
        {"invalid token", sign_in_required("token_invalid"), true, "未登录，点击登录", "启动时未登录：token_invalid"},
        {"worker unreachable", std::nullopt, false, "账号 / 登录", "启动期 /me 调用失败：worker down"},
    };
    for (const Case& c : cases) {
        window.reset();
        session()->reset_for_tests();
        session()->set_account_channel(channel);
        window = std::make_unique<PelsaFluentWindow>(std::make_unique<FakeConsoleLink>());
        channel->answer = c.answer;
        channel->error = QStringLiteral("worker down");
        const int top_levels = QApplication::topLevelWidgets().size();
        LogCapture log;
        window->_startup_auth_timer->stop();
        window->_trigger_startup_auth_check();
        EXPECT_EQ(hint_shown(), c.hint) << c.name;
        EXPECT_EQ(account_tooltip(), QString::fromUtf8(c.tooltip)) << c.name;
        EXPECT_EQ(log.count_containing(QString::fromUtf8(c.log)), 1) << c.name;
        EXPECT_EQ(QApplication::topLevelWidgets().size(), top_levels) << c.name << ": no window opens";
    }
}

TEST_F(FluentAccountTest, HintFollowsLaterSignInsAndSignOuts) {
    channel->answer = sign_in_required("no_token");
    window->_trigger_startup_auth_check();
    EXPECT_TRUE(hint_shown());
    sign_in();
    EXPECT_FALSE(hint_shown());
    EXPECT_EQ(account_tooltip(), "账号 / 登录");
    channel->answer = sign_in_required("token_invalid");
    session()->bootstrap();  // the stored sign-in went bad: the session signs out
    EXPECT_TRUE(hint_shown());
    EXPECT_EQ(account_tooltip(), "未登录，点击登录");

    tarvo::i18n::set_current_language_for_tests(QStringLiteral("en"));
    tarvo::i18n::refresh();
    EXPECT_EQ(window->_account_hint->text(), "Not signed in");
    EXPECT_NE(account_tooltip(), "未登录，点击登录") << "the tooltip of the current state is re-rendered";
}

TEST_F(FluentAccountTest, WithoutAnAccountChannelTheStartupCheckReportsTheWorkerUnreachable) {
    session()->set_account_channel(nullptr);
    LogCapture log;
    window->_trigger_startup_auth_check();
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
    window->_show_account_dialog();
    EXPECT_EQ(logins, 1);
    EXPECT_EQ(accounts, 0);

    // A successful sign-in: the account window follows, modal while the
    // purchase entry is hidden, and is not kept.
    makers.login = [&](QWidget* parent, tarvo::core::UserSession*) {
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
    EXPECT_EQ(accounts, 2);
    open->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window->_account_window);
    window->_show_account_dialog();
    EXPECT_EQ(accounts, 3);
    EXPECT_EQ(logins, 2) << "signed in: no sign-in window";
    // The main window goes with its account window still open.
    window.reset();
}

TEST_F(FluentAccountTest, AboutAndSettingsEntriesUseTheirWindows) {
    int abouts = 0;
    QWidget* settings_parent = nullptr;
    auto& makers = tarvo::views::fluent_window_makers();
    makers.about = [&](QWidget* parent) { return self_ending(parent, QDialog::Accepted, &abouts); };
    makers.show_settings = [&](QWidget* parent) { settings_parent = parent; };
    window->rail->widget("aboutAction")->click();
    EXPECT_EQ(abouts, 1);
    window->_show_settings_dialog();
    EXPECT_EQ(settings_parent, window.get());
}
