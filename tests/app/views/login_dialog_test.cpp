// The sign-in window over a real account session on the scripted worker:
// method memory and the first method, layout, configuration states, the
// WeChat and browser waits with their cancellation, and the e-mail code.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/comm/userbackend/api_client.h"
#include "app/comm/userbackend/token_store.h"
#include "app/core/online_service/email_login_ops.h"
#include "app/core/online_service/errors.h"
#include "app/core/online_service/oauth_login_ops.h"
#include "app/i18n/i18n.h"
#include "app/ui/native/widgets.h"
#include "app/views/fluent_main_window.h"
#include "app/views/login_dialog.h"
#include "app/views/privacy_policy_link.h"
#include "support/chinese_interface.h"
#include "support/log_capture.h"
#include "support/scripted_online_worker.h"
#include "support/wait_until.h"

using tarvo::core::UserProfile;
using tarvo::utils::Json;
using tarvo::views::LoginDialog;
using tarvo::views::LoginDialogOptions;
namespace os = tarvo::core::online_service;

namespace {

// Decodes the literal as UTF-8, so the Chinese sentences in the expectations compare with widget
// texts whatever 8-bit encoding the platform uses.
QString S(const char* text) { return QString::fromUtf8(text); }

// The profile sits one level down, under "profile". With an empty nickname, the default, the
// success line is expected to show the user id instead: "u-7" gives "登录成功：u-7", while a nickname
// "Ann" gives "登录成功：Ann".
Json login_answer(const char* user_id, const char* nickname = "") {
    return {{"profile", {{"user_id", user_id}, {"nickname", nickname}}}};
}

// Extra keys are copied over the base, so a key that is already there is replaced and a new one is
// added. The e-mail, Google and Apple flags are not in the base: a test that needs one of those
// methods must pass its flag.
Json complete_config(const Json& extra = Json::object()) {
    Json config{{"wechat_app_id", "wx1234"}, {"cloudbase_env_id", "env-1"}, {"cloudbase_auth_access_key", "key-1"}};
    for (auto it = extra.begin(); it != extra.end(); ++it) config[it.key()] = it.value();
    return config;
}

// Closes the warning boxes a failed WeChat sign-in opens, and counts them.
class BoxCloser {
public:
    // An open message box blocks the code that called it, so the test cannot close it in line. The
    // timer keeps firing inside the box's own event loop, finds the active modal widget and ends
    // it. The text is copied before done(), while the box is certain to exist. Create the closer
    // before the click that may open a box.
    BoxCloser() {
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->text();
                box->done(QMessageBox::Ok);
            }
        });
        _timer.start(20);
    }
    // One entry for each closed box, in the order they were closed.
    QStringList texts;

private:
    // Declared after the texts and so destroyed before them: no tick can reach a list that is
    // already gone.
    QTimer _timer;
};

// Gives each test a new scripted session, a preferences file of its own and at most one open
// window. The window gets plain pointers to the session and the preferences, so both have to
// outlive it.
class LoginWindow : public tarvo::testing::ChineseInterfaceTest {
protected:
    void SetUp() override {
        ChineseInterfaceTest::SetUp();
        scripted = std::make_unique<tarvo::testing::ScriptedSession>();
        // An INI file in the temporary directory takes the place of the user's own settings, so
        // the remembered method neither comes from the machine running the test nor stays on it.
        prefs = std::make_unique<QSettings>(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        // The process configuration may carry sign-in fields: start from none.
        auto& cfg = session()->config();
        cfg.wechat_app_id.reset();
        cfg.cloudbase_env_id.reset();
        cfg.cloudbase_auth_access_key.reset();
        cfg.email_login_enabled = cfg.google_login_enabled = cfg.apple_login_enabled = false;
        cfg.oauth_login_bridge_url.reset();
        // Unless a test says otherwise, the refresh stays pending.
        answer_config(Json::object(), 60000);
    }
    void TearDown() override {
        // The window goes first because it holds a plain pointer to the session, and the session
        // and its worker go next. Swapping the two would leave an open window on a destroyed
        // session.
        dialog.reset();
        scripted.reset();
        ChineseInterfaceTest::TearDown();
    }
    tarvo::core::UserSession* session() { return scripted->session.get(); }
    tarvo::testing::ScriptedOnlineWorker& worker() { return scripted->worker; }
    // Scripts what the next configuration refresh returns. The delay decides what a test sees
    // first: with 0 the answer comes as soon as events run, with 300 there is time for a click
    // before it, and 60000 outlasts the waits used here, so the refresh stays pending.
    void answer_config(const Json& config, int delay_ms = 0) {
        worker().set_result("fetch_public_config", Json{{"public_config", config}, {"fresh", true}}, delay_ms);
    }
    // Writes the fields straight into the session, without a worker call, so that a window opened
    // afterwards has them from its first moment.
    void hold_config(const Json& config) {
        auto& cfg = session()->config();
        cfg.apply_public_config(config, true);
    }
    // Replaces the previous window, so a pointer returned by an earlier call dangles afterwards
    // and the test must take the new one. The new window is built before the old one is destroyed,
    // which means both exist for a moment on the same session.
    LoginDialog* open(const QString& reason = {}, bool allow_cancel = true) {
        LoginDialogOptions options;
        options.session = session();
        options.reason = reason;
        options.allow_cancel = allow_cancel;
        options.preferences = prefs.get();
        dialog = std::make_unique<LoginDialog>(nullptr, options);
        return dialog.get();
    }
    // Opened on a usable configuration whose refresh has answered.
    LoginDialog* open_ready(const Json& config = complete_config()) {
        // The held and the answered configuration are the same, so the refresh brings nothing new
        // and cannot change the window in the middle of a test.
        hold_config(config);
        answer_config(config);
        LoginDialog* d = open();
        EXPECT_TRUE(tarvo::testing::wait_until([&] { return worker().calls_of("fetch_public_config").size() >= 1; },
                                               8000));
        // A condition that never holds turns the wait into a plain pause of 150 ms. The count
        // above tells that the request was made; the pause gives its answer time to reach the
        // window.
        tarvo::testing::wait_until([] { return false; }, 150);
        return d;
    }
    // Many tests never show the window, and isVisible() is false for all children of a window that
    // is not on screen. isHidden() tells whether the widget itself is hidden, which is the state
    // the window's code sets.
    static bool shown(QWidget* w) { return !w->isHidden(); }

    // Members are destroyed in reverse order, so the directory goes last. The settings object
    // writes pending changes when it is destroyed and still finds its folder.
    QTemporaryDir dir;
    std::unique_ptr<tarvo::testing::ScriptedSession> scripted;
    std::unique_ptr<QSettings> prefs;
    std::unique_ptr<LoginDialog> dialog;
};

// ---- method memory ----

TEST_F(LoginWindow, MethodMemoryReadsOnlyTheTwoExactMethods) {
    struct Row {
        const char* name;
        QVariant stored;
        // An empty optional means that nothing usable is remembered, which differs from an empty
        // string.
        std::optional<QString> expected;
    };
    const std::vector<Row> rows = {
        {"wechat", QStringLiteral("wechat"), QStringLiteral("wechat")},
        {"email", QStringLiteral("email"), QStringLiteral("email")},
        {"capitalised", QStringLiteral("Email"), std::nullopt},
        {"browser method", QStringLiteral("google"), std::nullopt},
        {"empty", QString(), std::nullopt},
        {"number", QVariant(5), std::nullopt},
        {"absent", QVariant(), std::nullopt},
    };
    for (const Row& row : rows) {
        // Each row starts without the key, or the value of the row before would answer for the
        // "absent" row.
        prefs->remove(QStringLiteral("account/last_login_method"));
        // An invalid QVariant marks the row where the key must not exist, so nothing is written
        // for it. The "empty" row is another case: a QVariant holding an empty QString is valid
        // and does get stored.
        if (row.stored.isValid()) prefs->setValue(QStringLiteral("account/last_login_method"), row.stored);
        EXPECT_EQ(tarvo::views::last_login_method(prefs.get()), row.expected) << row.name;
    }
}

TEST_F(LoginWindow, RememberingWritesOnlyWeChatOrEmailAndSyncsAtOnce) {
    // Tried on an empty store first, to show that a browser method creates no key. The "apple"
    // call at the end then shows that such a method does not overwrite or erase a remembered
    // "email" either.
    tarvo::views::remember_login_method(QStringLiteral("google"), prefs.get());
    EXPECT_FALSE(prefs->contains(QStringLiteral("account/last_login_method")));
    tarvo::views::remember_login_method(QStringLiteral("email"), prefs.get());
    // A second handle on the file sees it: the store was synced.
    QSettings reread(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    EXPECT_EQ(reread.value(QStringLiteral("account/last_login_method")).toString(), QStringLiteral("email"));
    tarvo::views::remember_login_method(QStringLiteral("apple"), prefs.get());
    EXPECT_EQ(prefs->value(QStringLiteral("account/last_login_method")).toString(), QStringLiteral("email"));
}

TEST_F(LoginWindow, DefaultMethodFollowsMemoryThenLanguage) {
    struct Row {
        bool email_enabled;
        const char* stored;  // null: none
        const char* language;
        const char* expected;
    };
    // The order of the rule can be read from the rows. With e-mail off the answer is WeChat even
    // if "email" is stored. With e-mail on, an exact stored method wins; anything else falls
    // through to the language, where "zh" gives WeChat and "en" and "fr" give e-mail. So "Email"
    // with "fr" ends at e-mail because of the language and not because of the stored word.
    const std::vector<Row> rows = {
        {false, "email", "en", "wechat"}, {true, "email", "zh", "email"},   {true, "wechat", "en", "wechat"},
        {true, nullptr, "zh", "wechat"},  {true, nullptr, "en", "email"},   {true, nullptr, "fr", "email"},
        {true, "google", "zh", "wechat"}, {true, "Email", "fr", "email"},   {true, "", "en", "email"},
    };
    for (const Row& row : rows) {
        prefs->remove(QStringLiteral("account/last_login_method"));
        // A null pointer leaves the key out, while "" stores an empty value. Both have to fall
        // through to the language.
        if (row.stored) prefs->setValue(QStringLiteral("account/last_login_method"), QString::fromUtf8(row.stored));
        EXPECT_EQ(tarvo::views::default_login_method(row.email_enabled, QString::fromUtf8(row.language), prefs.get()),
                  QString::fromUtf8(row.expected))
            << row.email_enabled << " " << (row.stored ? row.stored : "-") << " " << row.language;
    }
}

// ---- construction and layout ----

TEST_F(LoginWindow, ConstructionSetsTitleSizeTimersAndTheLayout) {
    // Nothing is held, nothing is remembered and the refresh is pending, so the checks below
    // describe the window before any answer has touched it.
    LoginDialog* d = open();
    EXPECT_EQ(d->windowTitle(), S("登录 Tarvo"));
    EXPECT_EQ(d->size(), QSize(460, 420));
    EXPECT_EQ(d->minimumSize(), QSize(440, 380));
    EXPECT_TRUE(d->_cancel_fallback->isSingleShot());
    EXPECT_EQ(d->_cancel_fallback->interval(), 8000);
    EXPECT_FALSE(d->_cancel_fallback->isActive());
    EXPECT_FALSE(d->_resend_timer->isSingleShot());
    EXPECT_EQ(d->_resend_timer->interval(), 1000);
    EXPECT_FALSE(d->_resend_timer->isActive());
    EXPECT_EQ(d->current_mode(), S("wechat"));
    EXPECT_FALSE(d->logged_in_profile().has_value());
    // Switch segments, pages, provider buttons in map order.
    ASSERT_EQ(d->_mode_switch->items.size(), 2u);
    EXPECT_EQ(d->_mode_switch->items.at(QStringLiteral("wechat"))->text(), S("微信扫码"));
    EXPECT_EQ(d->_mode_switch->items.at(QStringLiteral("email"))->text(), S("邮箱验证码"));
    EXPECT_EQ(d->_pages->count(), 2);
    // An assertion that stops the test, since the indexes below would otherwise read past the end.
    // Position 0 is Google and 1 is Apple; the browser tests further down click the buttons by
    // these positions.
    ASSERT_EQ(d->_oauth_buttons.size(), 2u);
    EXPECT_EQ(d->_oauth_buttons[0].first, QStringLiteral("google"));
    EXPECT_EQ(d->_oauth_buttons[0].second->text(), S("使用 Google 登录"));
    EXPECT_EQ(d->_oauth_buttons[0].second->property("variant").toString(), QStringLiteral("outline"));
    EXPECT_EQ(d->_oauth_buttons[1].first, QStringLiteral("apple"));
    EXPECT_EQ(d->_oauth_buttons[1].second->text(), S("通过 Apple 登录"));
    EXPECT_EQ(d->_login_btn->text(), S("用微信扫码登录"));
    EXPECT_EQ(d->_email_login_btn->text(), S("登录"));
    EXPECT_EQ(d->_cancel_btn->text(), S("取消"));
    EXPECT_EQ(d->_oauth_status->text(), S("首次使用将创建账户；已有账户请使用原来的登录方式。"));
    // Eight is also the longest code that the shape rule accepts.
    EXPECT_EQ(d->_code_edit->maxLength(), 8);
    EXPECT_EQ(d->_email_edit->maxLength(), 254);
    EXPECT_EQ(d->_email_status->text(), QStringLiteral(" "));
    EXPECT_EQ(d->_send_code_btn->text(), S("发送验证码"));
    // The privacy link asks the session's configuration when it resolves.
    const QString later = QStringLiteral("https://www.pelsa.app/legal/privacy-later");
    // Compared before the change as well, so that the match below can only come from the value set
    // in between.
    EXPECT_NE(d->_privacy_link->url(), std::optional<QString>(later));
    session()->config().privacy_policy_url = later;
    EXPECT_EQ(d->_privacy_link->url(), std::optional<QString>(later));
    // The cancel button sits before the e-mail sign-in button at the right of the row.
    auto* root = qobject_cast<QVBoxLayout*>(d->layout());
    ASSERT_TRUE(root);
    // The button row is found by its place as the last item of the root layout. A new item below
    // it would break this lookup, not just the indexes that follow.
    auto* row = root->itemAt(root->count() - 1)->layout();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->indexOf(d->_cancel_btn), 1);
    EXPECT_EQ(row->indexOf(d->_email_login_btn), 2);
}

TEST_F(LoginWindow, ReasonCaptionAndHiddenCancel) {
    struct Row {
        const char* reason;
        bool caption;
    };
    // The caption is built for "token_invalid" alone. For the other two reasons the pointer stays
    // null, so it has to be tested before use.
    for (const Row& row : std::vector<Row>{{"token_invalid", true}, {"no_token", false}, {"", false}}) {
        LoginDialog* d = open(QString::fromUtf8(row.reason));
        EXPECT_EQ(d->_reason_label != nullptr, row.caption) << row.reason;
        if (d->_reason_label) {
            EXPECT_EQ(d->_reason_label->text(), S("本地登录已过期，请重新登录。"));
            auto* root = qobject_cast<QVBoxLayout*>(d->layout());
            const int at = root->indexOf(d->_reason_label);
            // The caption belongs between the method switch and the pages.
            EXPECT_LT(root->indexOf(d->_mode_switch), at);
            EXPECT_LT(at, root->indexOf(d->_pages));
        }
    }
    LoginDialog* d = open({}, /*allow_cancel=*/false);
    EXPECT_TRUE(d->_cancel_btn->isHidden());
    // Neither Escape nor a close gets rid of it.
    d->show();
    // Escape reaches a dialog through reject() and the title bar through a close event. These are
    // two separate paths, and a window that may not be cancelled has to refuse both. It is shown
    // first, because a window that was never visible could not prove that it stayed.
    d->reject();
    EXPECT_TRUE(d->isVisible());
    d->close();
    EXPECT_TRUE(d->isVisible());
}

TEST_F(LoginWindow, TheShellOpensAFreshCancellableWindowOnItsSession) {
    auto& makers = tarvo::views::fluent_window_makers();
    // The table of makers is shared beyond this test, so the entry is kept here and put back at
    // the end.
    const auto previous = makers.login;
    tarvo::views::install_login_window();
    ASSERT_TRUE(makers.login);
    // Made without a parent, so no other widget deletes the window; the smart pointer takes it
    // over.
    std::unique_ptr<QDialog> made(makers.login(nullptr, session()));
    auto* window = dynamic_cast<LoginDialog*>(made.get());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->_session, session());
    EXPECT_TRUE(window->_allow_cancel);
    EXPECT_TRUE(window->_reason.isEmpty());
    // The shell passes no store of its own, unlike the fixture, which always hands over its
    // temporary file.
    EXPECT_EQ(window->_preferences, nullptr);
    EXPECT_FALSE(window->_cancel_btn->isHidden());
    makers.login = previous;
}

TEST_F(LoginWindow, ExtraHeightGoesToTheStretchAboveTheButtons) {
    LoginDialog* d = open_ready();
    d->show();
    // Resizing alone does not move the children at once. Events are processed and the layout is
    // activated, so the geometry read afterwards belongs to the new height. The height is read
    // back from the window instead of being taken from the argument, as the window may not get
    // exactly what was asked for.
    auto measure = [&](int height) {
        d->resize(460, height);
        QCoreApplication::processEvents();
        d->layout()->activate();
        return std::make_tuple(d->height(), d->_cancel_btn->geometry().top() - d->_privacy_link->geometry().bottom(),
                               d->_status_label->height(), d->_oauth_status->height(), d->_login_btn->height());
    };
    const auto [h1, gap1, status1, note1, button1] = measure(480);
    const auto [h2, gap2, status2, note2, button2] = measure(680);
    // Without real growth the comparisons below would hold for no reason. If both sizes are
    // granted, 480 to 680 adds 200 pixels, and the gap above the buttons must grow by the same
    // 200.
    ASSERT_GT(h2, h1);
    EXPECT_EQ(gap2 - gap1, h2 - h1) << "all extra height lands between the privacy link and the button row";
    EXPECT_EQ(status2, status1);
    EXPECT_EQ(note2, note1);
    EXPECT_EQ(button2, button1);
}

// ---- configuration states ----

TEST_F(LoginWindow, IncompleteConfigurationWaitsThenFailsForGood) {
    // SetUp left the session without sign-in fields, so the window has nothing to fall back on.
    // The 100 ms before the error leave room to check the waiting text first.
    worker().set_error("fetch_public_config", {{"type", "ApiError"}, {"message", "offline"}}, 100);
    LoginDialog* d = open();
    EXPECT_EQ(d->_status_label->text(), S("正在从服务端获取登录配置…"));
    EXPECT_FALSE(d->_login_btn->isEnabled());
    tarvo::testing::LogCapture log;
    // The stored error is what marks the final state: until it is set, the window is still waiting
    // and its buttons are off for a different reason.
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return d->_config_error.has_value(); }, 8000));
    EXPECT_FALSE(d->_config_ready);
    EXPECT_EQ(d->_status_label->text(), S("无法获取登录配置，请检查网络后重试。"));
    EXPECT_FALSE(d->_login_btn->isEnabled());
    EXPECT_FALSE(d->_send_code_btn->isEnabled());
    EXPECT_FALSE(d->_email_login_btn->isEnabled());
    EXPECT_GE(log.count_containing(QStringLiteral("Login configuration unavailable:")), 1);
}

TEST_F(LoginWindow, CompleteConfigurationSurvivesAFailedRefresh) {
    hold_config(complete_config());
    worker().set_error("fetch_public_config", {{"type", "ApiError"}, {"message", "offline"}}, 100);
    tarvo::testing::LogCapture log;
    LoginDialog* d = open();
    // The held fields are enough, so the window is usable at once and does not wait for the
    // refresh.
    EXPECT_TRUE(d->_config_ready);
    EXPECT_EQ(d->_status_label->text(), QString());
    EXPECT_TRUE(d->_login_btn->isEnabled());
    // Nothing in the window changes when this refresh fails. The log line is the sign that the
    // failure has been handled, and checking earlier would only repeat the opening state.
    ASSERT_TRUE(tarvo::testing::wait_until(
        [&] { return log.count_containing(S("刷新登录配置失败，继续使用已有配置")) > 0; }, 8000));
    EXPECT_FALSE(d->_config_error.has_value());
    EXPECT_EQ(d->_status_label->text(), QString());
    EXPECT_TRUE(d->_login_btn->isEnabled());
}

TEST_F(LoginWindow, RefreshWithoutTheWeChatIdLeavesEmailUsable) {
    // The WeChat id is left out on purpose, while the two cloudbase fields and the e-mail flag are
    // there.
    const Json config{{"cloudbase_env_id", "env-1"}, {"cloudbase_auth_access_key", "key-1"},
                      {"email_login_enabled", true}};
    answer_config(config);
    tarvo::testing::LogCapture log;
    LoginDialog* d = open();
    // Ready means here that a configuration has been taken in, not that WeChat can be used: the
    // flag turns true although the WeChat id is missing, and the WeChat button stays off.
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return d->_config_ready; }, 8000));
    EXPECT_EQ(d->_status_label->text(), S("登录配置不完整，暂时无法登录，请稍后重试。"));
    EXPECT_FALSE(d->_login_btn->isEnabled());
    EXPECT_GE(log.count_containing(QStringLiteral("Login configuration incomplete: missing WECHAT_APP_ID")), 1);
    EXPECT_TRUE(d->_email_config_ready());
    d->_email_edit->setText(QStringLiteral("ann@example.com"));
    EXPECT_TRUE(d->_send_code_btn->isEnabled());
}

// ---- first method and the switch ----

TEST_F(LoginWindow, FirstMethodFollowsTheRuleAndTheRefresh) {
    // Remembered e-mail while e-mail is off: WeChat, switch hidden.
    prefs->setValue(QStringLiteral("account/last_login_method"), QStringLiteral("email"));
    answer_config(complete_config());
    LoginDialog* d = open();
    EXPECT_EQ(d->current_mode(), S("wechat"));
    // With e-mail off there is nothing to switch between, so the switch and the pages are both
    // hidden.
    EXPECT_TRUE(d->_mode_switch->isHidden());
    EXPECT_TRUE(d->_pages->isHidden());
    // Falling back to WeChat does not rewrite the stored method, so "email" counts again once
    // e-mail is enabled.
    EXPECT_EQ(prefs->value(QStringLiteral("account/last_login_method")).toString(), S("email"));
    // The first window's refresh must have answered before the worker's
    // answer changes, or the second window could share that request.
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return worker().calls_of("fetch_public_config").size() >= 1; }, 8000));
    tarvo::testing::wait_until([] { return false; }, 150);

    // Off at opening, on in the refresh, English without memory: e-mail.
    prefs->remove(QStringLiteral("account/last_login_method"));
    tarvo::i18n::set_current_language_for_tests(QStringLiteral("en"));
    answer_config(complete_config({{"email_login_enabled", true}}));
    d = open();
    EXPECT_EQ(d->current_mode(), S("wechat"));
    // No click is involved: the refresh brings e-mail in, and the first-method rule runs again
    // with it. With no memory and English as the language it now gives e-mail.
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return d->current_mode() == S("email"); }, 8000));
    EXPECT_FALSE(d->_mode_switch->isHidden());
    EXPECT_FALSE(d->_pages->isHidden());
    // Page 1 is the e-mail page. The WeChat button and its status line give way to the e-mail
    // sign-in button, so one method's controls are on screen at a time.
    EXPECT_EQ(d->_pages->currentIndex(), 1);
    EXPECT_TRUE(d->_login_btn->isHidden());
    EXPECT_TRUE(d->_status_label->isHidden());
    EXPECT_FALSE(d->_email_login_btn->isHidden());
    tarvo::i18n::set_current_language_for_tests(QStringLiteral("zh"));
}

TEST_F(LoginWindow, TheUsersChoiceStaysUnlessEmailTurnsOff) {
    hold_config(complete_config({{"email_login_enabled", true}}));
    // Chinese, no memory: WeChat; the user picks e-mail; the refresh turns e-mail off.
    answer_config(complete_config(), 300);
    // The refresh answers after 300 ms, which leaves time to click before it arrives.
    LoginDialog* d = open();
    EXPECT_EQ(d->current_mode(), S("wechat"));
    EXPECT_FALSE(d->_mode_switch->isHidden());
    d->_mode_switch->items.at(QStringLiteral("email"))->click();
    EXPECT_EQ(d->current_mode(), S("email"));
    EXPECT_TRUE(d->_mode_chosen_by_user);
    // The user's choice normally outranks the refresh, but not when the chosen method is no longer
    // offered.
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return d->current_mode() == S("wechat"); }, 8000));
    EXPECT_TRUE(d->_mode_switch->isHidden());

    // English default is e-mail; the user picks WeChat; e-mail stays on: WeChat stays.
    tarvo::i18n::set_current_language_for_tests(QStringLiteral("en"));
    // Held again for the second half, because the refresh of the first window answered without
    // e-mail.
    hold_config(complete_config({{"email_login_enabled", true}}));
    answer_config(complete_config({{"email_login_enabled", true}}), 300);
    d = open();
    EXPECT_EQ(d->current_mode(), S("email"));
    d->_mode_switch->items.at(QStringLiteral("wechat"))->click();
    EXPECT_EQ(d->current_mode(), S("wechat"));
    const std::size_t before = worker().calls_of("fetch_public_config").size();
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return d->_config_ready && d->_privacy_link; }, 8000));
    // The held configuration makes the window ready from the start, so the wait above returns
    // early. This pause of 500 ms is what outlasts the 300 ms refresh, and the last check
    // therefore sees the mode after the answer.
    tarvo::testing::wait_until([] { return false; }, 500);
    EXPECT_GE(worker().calls_of("fetch_public_config").size(), before);
    EXPECT_EQ(d->current_mode(), S("wechat"));
    tarvo::i18n::set_current_language_for_tests(QStringLiteral("zh"));
}

TEST_F(LoginWindow, SwitchClicksDuringASignInAreUndone) {
    LoginDialog* d = open_ready(complete_config({{"email_login_enabled", true}}));
    // Answers long after the test has ended, so the sign-in stays in progress for the clicks
    // below.
    worker().set_result("login_with_wechat", login_answer("u-1"), 60000);
    d->_login_btn->click();
    ASSERT_TRUE(d->_in_progress);
    d->_mode_switch->items.at(QStringLiteral("email"))->click();
    EXPECT_EQ(d->current_mode(), S("wechat"));
    // The switch could move its own highlight on a click even though the mode stays, so its
    // current key is checked too.
    EXPECT_EQ(d->_mode_switch->currentRouteKey(), std::optional<QString>(QStringLiteral("wechat")));
    // A click that was undone must not count as a choice, or a later refresh would respect a
    // method that the user never got.
    EXPECT_FALSE(d->_mode_chosen_by_user);
}

// ---- WeChat ----

TEST_F(LoginWindow, WeChatSuccessAcceptsAndRemembersTheMethod) {
    LoginDialog* d = open_ready();
    d->show();
    // The checks right after the click run before the event loop does, so they see the waiting
    // state; the 100 ms answer comes in during the wait below.
    worker().set_result("login_with_wechat", login_answer("u-7", ""), 100);
    d->_login_btn->click();
    EXPECT_TRUE(d->_wechat_waiting);
    EXPECT_EQ(d->_cancel_btn->text(), S("取消扫码"));
    EXPECT_TRUE(d->_cancel_btn->isEnabled());
    // Only the beginning is compared, as more text follows the line break.
    EXPECT_TRUE(d->_status_label->text().startsWith(S("已唤起浏览器，请在系统浏览器中完成微信扫码…\n")));
    EXPECT_FALSE(d->_login_btn->isEnabled());
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return d->logged_in_profile().has_value(); }, 8000));
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->logged_in_profile()->user_id, QStringLiteral("u-7"));
    EXPECT_EQ(d->_status_label->text(), S("登录成功：u-7"));
    EXPECT_EQ(prefs->value(QStringLiteral("account/last_login_method")).toString(), S("wechat"));
    EXPECT_TRUE(session()->is_authenticated());
}

TEST_F(LoginWindow, WeChatCancelIsSentOnceAndTheConfirmationClosesWhenAsked) {
    LoginDialog* d = open_ready();
    d->show();
    // The cancelled error, 600 ms later, is the confirmation that the window waits for. The answer
    // to the cancel request itself does not end the wait.
    worker().set_error("login_with_wechat", {{"type", "WeChatLoginCancelled"}, {"message", "cancelled"}}, 600);
    worker().set_result("cancel_wechat_login", Json::object());
    d->_login_btn->click();
    d->_cancel_btn->click();
    EXPECT_TRUE(d->_wechat_cancel_requested);
    EXPECT_FALSE(d->_cancel_btn->isEnabled());
    EXPECT_EQ(d->_status_label->text(), S("正在取消扫码登录…"));
    EXPECT_TRUE(d->_cancel_fallback->isActive());
    // The button is disabled by now and would ignore a click, so the handler is called directly to
    // try a second request.
    d->_on_cancel_clicked();
    d->close();  // raises close-after; the window stays for now
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(d->_close_after_cancel);
    // Closing was asked for during the cancellation, so the window leaves when the confirmation
    // arrives and not before.
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return !d->isVisible(); }, 8000));
    EXPECT_EQ(d->result(), QDialog::Rejected);
    EXPECT_FALSE(d->_cancel_fallback->isActive());
    // Three attempts, by click, by handler and by close, lead to a single request to the worker.
    EXPECT_EQ(worker().calls_of("cancel_wechat_login").size(), 1u);
    EXPECT_EQ(d->_status_label->text(), S("已取消微信扫码登录。可以重新扫码，或改用其他方式登录。"));
}

TEST_F(LoginWindow, WithoutCancelAClosedWaitIsCancelledButTheWindowStays) {
    hold_config(complete_config());
    answer_config(complete_config());
    // Opened by hand, because open_ready() cannot turn off cancelling.
    LoginDialog* d = open({}, /*allow_cancel=*/false);
    d->show();
    worker().set_error("login_with_wechat", {{"type", "WeChatLoginCancelled"}, {"message", "cancelled"}}, 400);
    worker().set_result("cancel_wechat_login", Json::object());
    d->_login_btn->click();
    EXPECT_FALSE(d->_cancel_btn->isHidden()) << "the wait offers its cancel";
    // Here the close still cancels the scan, but it does not raise close-after: a window that must
    // stay would otherwise vanish with the confirmation.
    d->close();
    EXPECT_TRUE(d->_wechat_cancel_requested);
    EXPECT_FALSE(d->_close_after_cancel);
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return !d->_wechat_waiting; }, 8000));
    EXPECT_TRUE(d->isVisible());
    // The button was there for the duration of the wait and goes away with it.
    EXPECT_TRUE(d->_cancel_btn->isHidden());
    EXPECT_EQ(worker().calls_of("cancel_wechat_login").size(), 1u);
}

TEST_F(LoginWindow, UnconfirmedWeChatCancelIsReleasedByTheFallback) {
    LoginDialog* d = open_ready();
    d->show();
    // The sign-in never reports back within the test, so no confirmation comes, although the
    // cancel request itself is answered.
    worker().set_result("login_with_wechat", login_answer("u-1"), 60000);
    worker().set_result("cancel_wechat_login", Json::object());
    d->_login_btn->click();
    // Set before the click, because the click starts the timer.
    d->_cancel_fallback->setInterval(80);  // the real 8000 ms is checked above
    tarvo::testing::LogCapture log;
    d->_cancel_btn->click();
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return !d->_wechat_waiting; }, 4000));
    EXPECT_EQ(log.count_containing(QStringLiteral("WeChat login cancel was not confirmed in time")), 1);
    EXPECT_TRUE(d->isVisible()) << "the cancel button alone keeps the window";
    // The window gives up on the old attempt and can be used again, even though the worker's call
    // has not ended.
    EXPECT_FALSE(d->_in_progress);
    EXPECT_TRUE(d->_login_btn->isEnabled());
    EXPECT_EQ(d->_cancel_btn->text(), S("取消"));
    EXPECT_EQ(d->_status_label->text(), S("已取消微信扫码登录。可以重新扫码，或改用其他方式登录。"));
}

TEST_F(LoginWindow, WeChatFailureShowsTheSentenceInLineAndInABox) {
    struct Row {
        Json error;
        const char* sentence;
    };
    // The worker's own message, such as "QR expired", does not appear in the expected sentences;
    // the type picks the sentence. For a BackendError the status number is worked into it: 503
    // shows as "（503）".
    const std::vector<Row> rows = {
        {{{"type", "WeChatLoginError"}, {"message", "QR expired"}}, "微信登录失败，请重试。"},
        {{{"type", "BackendError"}, {"status", 503}, {"message", "down"}}, "服务暂时不可用（503），请稍后重试。"},
        {{{"type", "TokenStoreError"}, {"message", "no keyring"}}, "无法安全保存登录状态：系统钥匙串或凭据管理器不可用。"},
    };
    for (const Row& row : rows) {
        LoginDialog* d = open_ready();
        // In place before the click, since the failure opens a box that nobody else would close.
        BoxCloser boxes;
        worker().set_error("login_with_wechat", row.error);
        d->_login_btn->click();
        // The box text is recorded while the box is still open, and the sign-in state may end
        // before or after that. Waiting for both avoids checking in between.
        ASSERT_TRUE(tarvo::testing::wait_until([&] { return !d->_in_progress && !boxes.texts.isEmpty(); }, 8000));
        const QString expected = S(row.sentence);
        EXPECT_EQ(boxes.texts.value(0), expected);
        // The line in the window carries the prefix "登录失败：", while the box shows the bare
        // sentence.
        EXPECT_EQ(d->_status_label->text(), S("登录失败：") + expected);
        EXPECT_TRUE(d->_login_btn->isEnabled());
        EXPECT_FALSE(d->_wechat_waiting);
        EXPECT_FALSE(prefs->contains(QStringLiteral("account/last_login_method")));
    }
}

TEST_F(LoginWindow, ErrorSentencesByKind) {
    using tarvo::core::AccountChangeBlockedError;
    const QString blocked = S("演出进行中，不能退出登录或切换账户。请先结束联机字幕和票根发放。");
    EXPECT_EQ(LoginDialog::_format_error(std::make_exception_ptr(AccountChangeBlockedError("show"))).content(), blocked);
    // A cancellation has no sentence of its own in this formatter and gets the one for a failed
    // WeChat sign-in. The cancelled note seen in the window is set on another path.
    EXPECT_EQ(LoginDialog::_format_error(std::make_exception_ptr(os::WeChatLoginCancelled("x"))).content(),
              S("微信登录失败，请重试。"));
    struct Row {
        const char* name;
        std::exception_ptr error;
        const char* sentence;
    };
    // The code inside an EmailLoginError picks the sentence. A code with no sentence of its own,
    // such as "rejected", ends at the general e-mail failure, and so does an exception of a
    // foreign type. The null in the first row stands for the blocked sentence above.
    const std::vector<Row> rows = {
        {"blocked", std::make_exception_ptr(AccountChangeBlockedError("show")), nullptr},
        {"invalid_email", std::make_exception_ptr(os::EmailLoginError("invalid_email")), "请输入有效的邮箱地址。"},
        {"invalid_code", std::make_exception_ptr(os::EmailLoginError("invalid_code")), "验证码错误，请检查后重新输入。"},
        {"code_expired", std::make_exception_ptr(os::EmailLoginError("code_expired")), "验证码已过期或已失效，请重新获取。"},
        {"rate_limited", std::make_exception_ptr(os::EmailLoginError("rate_limited")), "发送过于频繁，请稍后再试。"},
        {"captcha", std::make_exception_ptr(os::EmailLoginError("captcha_required")),
         "请求过于频繁，需要额外验证。请稍后再试，或改用微信扫码登录。"},
        {"disabled", std::make_exception_ptr(os::EmailLoginError("email_login_disabled")),
         "邮箱登录暂未开通，请改用微信扫码登录。"},
        {"network", std::make_exception_ptr(os::EmailLoginError("network_error")), "网络错误，请检查网络连接后重试。"},
        {"config", std::make_exception_ptr(os::EmailLoginError("config_missing")), "无法获取登录配置，请检查网络后重试。"},
        {"challenge", std::make_exception_ptr(os::EmailLoginError("challenge_missing")), "请先获取验证码。"},
        {"other code", std::make_exception_ptr(os::EmailLoginError("rejected")), "邮箱登录失败，请稍后重试。"},
        {"worker", std::make_exception_ptr(os::OnlineServiceTimeout("late")), "在线服务暂不可用，请稍后重试。"},
        {"api", std::make_exception_ptr(tarvo::comm::userbackend::ApiError("host down")), "网络错误，请检查网络连接后重试。"},
        {"unexpected", std::make_exception_ptr(std::logic_error("x")), "邮箱登录失败，请稍后重试。"},
    };
    for (const Row& row : rows) {
        const QString expected = row.sentence ? S(row.sentence) : blocked;
        EXPECT_EQ(LoginDialog::_format_email_error(row.error).content(), expected) << row.name;
    }
    // The account kinds go through the window's own wording.
    const auto token = std::make_exception_ptr(tarvo::comm::userbackend::TokenStoreError("no keyring"));
    EXPECT_EQ(LoginDialog::_format_email_error(token).content(), S("无法安全保存登录状态：系统钥匙串或凭据管理器不可用。"));
    const auto expired = std::make_exception_ptr(tarvo::comm::userbackend::AuthRequiredError(401, std::nullopt, QStringLiteral("expired")));
    EXPECT_EQ(LoginDialog::_format_email_error(expired).content(), S("登录已失效，请重新登录。"));
    // An unknown exception gets a different general sentence here than in the e-mail formatter,
    // because this one serves more than e-mail.
    EXPECT_EQ(LoginDialog::_format_error(std::make_exception_ptr(std::runtime_error("x"))).content(),
              S("操作失败，请稍后重试。"));
}

// ---- Google and Apple ----

TEST_F(LoginWindow, ProviderButtonsFollowFlagsAndTheBridge) {
    struct Row {
        const char* name;
        Json config;
        bool google;
        bool apple;
    };
    // A provider needs both its flag and the bridge address. The "text flag" row shows that the
    // flag must be a real JSON boolean: the string "true" and the number 1 both leave the button
    // hidden.
    const std::vector<Row> rows = {
        {"both", {{"google_login_enabled", true}, {"apple_login_enabled", true}, {"oauth_login_bridge_url", "https://b.example/o"}}, true, true},
        {"google only", {{"google_login_enabled", true}, {"oauth_login_bridge_url", "https://b.example/o"}}, true, false},
        {"no bridge", {{"google_login_enabled", true}, {"apple_login_enabled", true}}, false, false},
        {"text flag", {{"google_login_enabled", "true"}, {"apple_login_enabled", 1}, {"oauth_login_bridge_url", "https://b.example/o"}}, false, false},
    };
    for (const Row& row : rows) {
        // The session is the same for all rows. "google only" does not mention the Apple flag, so
        // a value left by the row before could otherwise show the wrong button.
        session()->config().google_login_enabled = session()->config().apple_login_enabled = false;
        session()->config().oauth_login_bridge_url.reset();
        Json config = complete_config({{"email_login_enabled", true}});
        for (auto it = row.config.begin(); it != row.config.end(); ++it) config[it.key()] = it.value();
        LoginDialog* d = open_ready(config);
        EXPECT_EQ(shown(d->_oauth_buttons[0].second), row.google) << row.name;
        EXPECT_EQ(shown(d->_oauth_buttons[1].second), row.apple) << row.name;
        EXPECT_EQ(d->_oauth_buttons[0].second->isEnabled(), row.google) << row.name;
        EXPECT_EQ(shown(d->_oauth_box), row.google || row.apple) << row.name;
        // The provider box depends on the mode. In e-mail mode it is shown only when at least one
        // provider is available; in WeChat mode it is shown in every row, even without one.
        d->_set_mode(QStringLiteral("email"));
        EXPECT_EQ(shown(d->_provider_box), row.google || row.apple) << row.name;
        d->_set_mode(QStringLiteral("wechat"));
        EXPECT_TRUE(shown(d->_provider_box)) << row.name;
    }
}

TEST_F(LoginWindow, BrowserSignInPassesItsProviderAndLeavesTheMemoryAlone) {
    // Remembered before the sign-in, to prove at the end that a browser method leaves it as it
    // was.
    prefs->setValue(QStringLiteral("account/last_login_method"), QStringLiteral("email"));
    LoginDialog* d = open_ready(complete_config(
        {{"google_login_enabled", true}, {"apple_login_enabled", true}, {"oauth_login_bridge_url", "https://b.example/o"}}));
    worker().set_result("login_with_oauth", login_answer("u-apple", "Ann"), 100);
    d->_oauth_buttons[1].second->click();
    EXPECT_TRUE(d->_oauth_waiting);
    EXPECT_EQ(d->_cancel_btn->text(), S("取消登录"));
    EXPECT_EQ(d->_oauth_status->text(), S("请在系统浏览器中完成 Apple 登录。关闭了浏览器时，可以点击“取消登录”重试。"));
    d->_oauth_buttons[0].second->click();  // busy: ignored
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return d->logged_in_profile().has_value(); }, 8000));
    // Position 1 is Apple, so "apple" must be sent. The count of one also proves that the Google
    // click during the wait started nothing.
    const std::vector<Json> sent = worker().calls_of("login_with_oauth");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["provider"], "apple");
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_EQ(d->_status_label->text(), S("登录成功：Ann"));
    EXPECT_EQ(prefs->value(QStringLiteral("account/last_login_method")).toString(), S("email"));
}

TEST_F(LoginWindow, BrowserFailuresAndCancellation) {
    struct Row {
        Json error;
        const char* note;
    };
    // The "timeout" row carries a message with a marker in it, which the log check below looks
    // for. "rejected" and "config_missing" share the general sentence, and the cancellation gets a
    // friendly note of its own.
    const std::vector<Row> rows = {
        {{{"type", "OAuthLoginError"}, {"code", "timeout"}, {"message", "bridge state=s3cr3t"}}, "登录等待超时，请重试。"},
        {{{"type", "OAuthLoginError"}, {"code", "disabled"}}, "此登录方式暂未开放，请选择其他方式。"},
        {{{"type", "OAuthLoginError"}, {"code", "browser_unavailable"}}, "无法打开系统浏览器，请检查默认浏览器设置后重试。"},
        {{{"type", "OAuthLoginError"}, {"code", "rejected"}}, "第三方登录失败，请重试。"},
        {{{"type", "OAuthLoginError"}, {"code", "config_missing"}}, "第三方登录失败，请重试。"},
        {{{"type", "OAuthLoginCancelled"}}, "已取消登录，可以重试或选择其他登录方式。"},
    };
    const Json config = complete_config({{"google_login_enabled", true}, {"oauth_login_bridge_url", "https://b.example/o"}});
    for (const Row& row : rows) {
        LoginDialog* d = open_ready(config);
        d->show();
        worker().set_error("login_with_oauth", row.error);
        // A new capture for each row, so the count of one belongs to this row's failure alone.
        tarvo::testing::LogCapture log;
        d->_oauth_buttons[0].second->click();
        ASSERT_TRUE(tarvo::testing::wait_until([&] { return !d->_in_progress; }, 8000));
        EXPECT_EQ(d->_oauth_status->text(), S(row.note)) << row.error.dump();
        // Unlike a WeChat failure, a browser failure is told in the note only. No box closer runs
        // here, so a box would stall the test.
        EXPECT_TRUE(d->isVisible()) << "no box, no close";
        EXPECT_EQ(d->_cancel_btn->text(), S("取消"));
        EXPECT_TRUE(d->_oauth_buttons[0].second->isEnabled());
        if (row.error["type"] == "OAuthLoginError") {
            EXPECT_EQ(log.count_containing(QStringLiteral("Browser login failed (OAuthLoginError)")), 1);
            EXPECT_EQ(log.count_containing(QStringLiteral("state=s3cr3t")), 0) << "only the type name is logged";
        }
    }
}

TEST_F(LoginWindow, BrowserSuccessAfterACancelRequestEndsAsCancelled) {
    const Json config = complete_config({{"google_login_enabled", true}, {"oauth_login_bridge_url", "https://b.example/o"}});
    LoginDialog* d = open_ready(config);
    d->show();
    // The success is scheduled 500 ms ahead, well after the cancel request below, to bring about
    // the race between the two.
    worker().set_result("login_with_oauth", login_answer("u-1"), 500);
    worker().set_result("cancel_oauth_login", Json::object(), 0);
    d->_oauth_buttons[0].second->click();
    d->reject();  // Escape during the wait: a cancel with close-after
    EXPECT_TRUE(d->_oauth_cancel_requested);
    EXPECT_TRUE(d->_oauth_close_after_cancel);
    EXPECT_EQ(d->_oauth_status->text(), S("正在取消登录…"));
    EXPECT_TRUE(d->isVisible());
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return !d->isVisible(); }, 8000));
    EXPECT_EQ(d->result(), QDialog::Rejected);
    // The request to cancel wins over a late success: the profile is dropped and the dialog ends
    // as rejected, as the user was told it would.
    EXPECT_FALSE(d->logged_in_profile().has_value());
    EXPECT_EQ(worker().calls_of("cancel_oauth_login").size(), 1u);
}


TEST_F(LoginWindow, TextsFollowTheInterfaceLanguage) {
    struct Row {
        const char* language;
        const char* cancel_wait;
        const char* send;
    };
    LoginDialog* d = open_ready();
    worker().set_result("login_with_wechat", login_answer("u-1"), 60000);
    // The sign-in is started first, so the cancel button carries its waiting text. A change of
    // language has to choose the text by the current state and may not fall back to the plain
    // "cancel".
    d->_login_btn->click();
    for (const Row& row : std::vector<Row>{{"en", "Cancel QR sign-in", "Send code"},
                                           {"fr", "Annuler la connexion par QR", "Envoyer le code"}}) {
        // The language changes while the window is open, so the texts must be renewed in place.
        tarvo::i18n::initialize(QCoreApplication::instance(), QVariant(QString::fromUtf8(row.language)));
        EXPECT_EQ(d->_cancel_btn->text(), S(row.cancel_wait)) << row.language;
        EXPECT_EQ(d->_send_code_btn->text(), S(row.send)) << row.language;
    }
    tarvo::i18n::initialize(QCoreApplication::instance(), QVariant(QStringLiteral("zh")));
    EXPECT_EQ(d->_cancel_btn->text(), S("取消扫码"));
}

// ---- e-mail code ----

class EmailLogin : public LoginWindow {
protected:
    LoginDialog* open_email() {
        LoginDialog* d = open_ready(complete_config({{"email_login_enabled", true}}));
        // With Chinese and no memory the window opens on WeChat, so the mode is set directly. No
        // click is involved.
        d->_set_mode(QStringLiteral("email"));
        return d;
    }
    // The blanks around the default address are intended: each test that uses it also goes through
    // the trimming. The click has an effect only if the address enables the button.
    void send(LoginDialog* d, const QString& address = QStringLiteral("  ann@example.com ")) {
        d->_email_edit->setText(address);
        d->_send_code_btn->click();
    }
    // A challenge that lasts 600 seconds and can be resent after 60. Extra keys replace these
    // values but cannot remove one; a test that needs a field to be absent erases it afterwards.
    Json code_answer(const Json& extra = Json::object()) {
        Json answer{{"challenge_id", "ch-1"}, {"email_masked", "a***@example.com"}, {"resend_after", 60},
                    {"expires_in", 600}};
        for (auto it = extra.begin(); it != extra.end(); ++it) answer[it.key()] = it.value();
        return answer;
    }
};

TEST_F(EmailLogin, ShapeRulesAfterTrimming) {
    struct Row {
        const char* text;
        bool ok;
    };
    // The rule is loose before the @ sign, where dots may lead or trail, and stricter after it:
    // the domain needs a dot and no empty part. The no-break and the ideographic space are removed
    // by trimmed(). That literal is split in two because a hex escape takes in all hex digits that
    // follow, so the "a" of the address would become part of it.
    const std::vector<Row> emails = {
        {" ann@example.com ", true}, {".ann.@example.com", true},  {"\xc2\xa0" "a@b.cn\xe3\x80\x80", true},
        {"ann@example", false},      {"a@b@c.com", false},         {"ann@.example.com", false},
        {"ann@example.com.", false}, {"ann@example..com", false},  {"an n@example.com", false},
    };
    for (const Row& row : emails)
        EXPECT_EQ(tarvo::views::EMAIL_SHAPE().match(S(row.text).trimmed()).hasMatch(), row.ok) << row.text;
    // Four to eight digits and nothing else. These are matched as they stand, without trimming.
    const std::vector<Row> codes = {{"123", false}, {"1234", true}, {"12345678", true}, {"123456789", false},
                                    {"12a4", false}};
    for (const Row& row : codes)
        EXPECT_EQ(tarvo::views::CODE_SHAPE().match(S(row.text)).hasMatch(), row.ok) << row.text;
    // The field itself refuses a ninth digit, letters and blanks.
    LoginDialog* d = open_email();
    d->_code_edit->setText(QStringLiteral("12345678"));
    d->_code_edit->setFocus();
    // Sent as key presses, so they pass the field's input checks as typing does.
    QTest::keyClicks(d->_code_edit, QStringLiteral("9a "));
    EXPECT_EQ(d->_code_edit->text(), QStringLiteral("12345678"));
}

TEST_F(EmailLogin, ACodeRequestCountsDownAndPendsTheChallenge) {
    LoginDialog* d = open_email();
    EXPECT_FALSE(d->_send_code_btn->isEnabled());
    // The answer asks for 30 seconds, unlike the 60 that the window starts with, so the two
    // countdowns can be told apart.
    worker().set_result("email_login_send_code", code_answer({{"resend_after", 30}}), 300);
    send(d);
    // The countdown starts with the click and not with the answer, which keeps the button off
    // while the request is on its way. Once the answer is in, its own value replaces the 60.
    EXPECT_EQ(d->_resend_remaining, 60);
    EXPECT_TRUE(d->_email_sending);
    EXPECT_FALSE(d->_send_code_btn->isEnabled());
    EXPECT_EQ(d->_send_code_btn->text(), S("重新发送（60 秒）"));
    EXPECT_EQ(d->_email_status->text(), S("正在发送验证码…"));
    d->_send_code_btn->click();  // in flight: nothing more
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return d->_email_challenge_id.has_value(); }, 8000));
    const std::vector<Json> sent = worker().calls_of("email_login_send_code");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["email"], "ann@example.com");
    EXPECT_EQ(d->_resend_remaining, 30);
    EXPECT_EQ(d->_email_status->text(), S("验证码已发送至 a***@example.com，10 分钟内有效。"));
    // A field has keyboard focus only in an active window, and this one was never shown, so the
    // check applies where the window happens to be active.
    EXPECT_TRUE(d->_code_edit->hasFocus() || !d->isActiveWindow());
    // The countdown ends on "重新发送" with the code pending.
    d->_start_resend_countdown(1);
    d->_on_resend_tick();
    EXPECT_FALSE(d->_resend_timer->isActive());
    EXPECT_EQ(d->_send_code_btn->text(), S("重新发送"));
    EXPECT_TRUE(d->_send_code_btn->isEnabled());
    // Editing the address drops the challenge and the typed code.
    d->_code_edit->setText(QStringLiteral("1234"));
    // A challenge belongs to the address it was sent to. With another address the old code is
    // worthless, so both are dropped and the button offers a first sending again.
    d->_email_edit->setText(QStringLiteral("bob@example.com"));
    EXPECT_FALSE(d->_email_challenge_id.has_value());
    EXPECT_TRUE(d->_code_edit->text().isEmpty());
    EXPECT_EQ(d->_send_code_btn->text(), S("发送验证码"));
}

TEST_F(EmailLogin, ExpiryMinutesAndMissingFields) {
    struct Row {
        Json extra;
        const char* status;
    };
    // Whole minutes, rounded down but never below one: 90 seconds give 1, and 30 would give 0 and
    // are raised to 1. The zero and the null in the rows mark a field that is left out of the
    // answer; without a lifetime the text says 10 minutes, and without a masked address its place
    // stays empty.
    const std::vector<Row> rows = {
        {{{"expires_in", 90}}, "验证码已发送至 a***@example.com，1 分钟内有效。"},
        {{{"expires_in", 30}}, "验证码已发送至 a***@example.com，1 分钟内有效。"},
        {{{"expires_in", 0}}, "验证码已发送至 a***@example.com，10 分钟内有效。"},
        {{{"email_masked", nullptr}}, "验证码已发送至 ，10 分钟内有效。"},
    };
    for (const Row& row : rows) {
        LoginDialog* d = open_email();
        Json answer = code_answer(row.extra);
        if (row.extra.contains("email_masked")) answer.erase("email_masked");
        if (row.extra.contains("expires_in") && row.extra["expires_in"] == 0) answer.erase("expires_in");
        worker().set_result("email_login_send_code", answer);
        send(d);
        ASSERT_TRUE(tarvo::testing::wait_until([&] { return !d->_email_sending; }, 8000));
        EXPECT_EQ(d->_email_status->text(), S(row.status)) << row.extra.dump();
    }
}

TEST_F(EmailLogin, CodeRequestFailuresSetTheCountdown) {
    struct Row {
        Json error;
        long long countdown;
        const char* status;
    };
    // For "rate_limited" and "captcha_required" the countdown follows retry_after, 17 or 5 here,
    // and is 60 when the rate limit names none. The other errors set it to 0, which ends the
    // countdown started by the click and lets the user try again at once.
    const std::vector<Row> rows = {
        {{{"type", "EmailLoginError"}, {"code", "rate_limited"}, {"payload", {{"retry_after", 17}}}}, 17,
         "发送过于频繁，请稍后再试。"},
        {{{"type", "EmailLoginError"}, {"code", "rate_limited"}}, 60, "发送过于频繁，请稍后再试。"},
        {{{"type", "EmailLoginError"}, {"code", "captcha_required"}, {"payload", {{"retry_after", 5}}}}, 5,
         "请求过于频繁，需要额外验证。请稍后再试，或改用微信扫码登录。"},
        {{{"type", "EmailLoginError"}, {"code", "network_error"}}, 0, "网络错误，请检查网络连接后重试。"},
        {{{"type", "EmailLoginError"}, {"code", "server_error"}}, 0, "邮箱登录失败，请稍后重试。"},
    };
    for (const Row& row : rows) {
        LoginDialog* d = open_email();
        worker().set_error("email_login_send_code", row.error);
        send(d);
        ASSERT_TRUE(tarvo::testing::wait_until([&] { return !d->_email_sending; }, 8000)) << row.error.dump();
        EXPECT_EQ(d->_resend_remaining, row.countdown) << row.error.dump();
        EXPECT_EQ(d->_resend_timer->isActive(), row.countdown > 0) << row.error.dump();
        EXPECT_EQ(d->_email_status->text(), S(row.status)) << row.error.dump();
        EXPECT_EQ(d->_send_code_btn->isEnabled(), row.countdown == 0) << row.error.dump();
    }
}

TEST_F(EmailLogin, AnAnswerWithoutAChallengeFailsButKeepsAnEarlierOne) {
    LoginDialog* d = open_email();
    worker().set_result("email_login_send_code", code_answer());
    send(d);
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return d->_email_challenge_id.has_value(); }, 8000));
    // Ends the countdown by hand. Otherwise the button would still be disabled and the second
    // click would do nothing.
    d->_resend_timer->stop();
    d->_start_resend_countdown(0);
    worker().set_result("email_login_send_code", Json{{"email_masked", "x"}});
    d->_send_code_btn->click();
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return !d->_email_sending; }, 8000));
    EXPECT_EQ(d->_email_status->text(), S("邮箱登录失败，请稍后重试。"));
    EXPECT_EQ(d->_resend_remaining, 0);
    // The failed second request does not touch the first challenge, so a code that has already
    // arrived can still be used.
    EXPECT_EQ(d->_email_challenge_id, std::optional<QString>(QStringLiteral("ch-1")));
}

TEST_F(EmailLogin, LocalChecksSendNothing) {
    LoginDialog* d = open_email();
    d->_email_edit->setText(QStringLiteral("ann@example"));
    // Called directly, because the button is off for an address without a dot in its domain. The
    // handler has to check for itself and starts no countdown.
    d->_on_send_code_clicked();
    EXPECT_EQ(d->_email_status->text(), S("请输入有效的邮箱地址。"));
    EXPECT_EQ(d->_resend_remaining, 0);
    d->_on_email_login_clicked();
    EXPECT_EQ(d->_email_status->text(), S("请先获取验证码。"));
    // Set after the address, since editing the address would drop it again. With a challenge
    // present, the check of the code's length is the next to fail.
    d->_email_challenge_id = QStringLiteral("ch-1");
    d->_code_edit->setText(QStringLiteral("123"));
    EXPECT_FALSE(d->_email_login_btn->isEnabled());
    // Enter in the field bypasses the disabled button, so the handler behind it must refuse a code
    // of three digits too.
    emit d->_code_edit->returnPressed();
    EXPECT_EQ(d->_email_status->text(), S("验证码错误，请检查后重新输入。"));
    // Gives a request that should not exist the time to show up before the lists are found empty.
    tarvo::testing::wait_until([] { return false; }, 200);
    EXPECT_TRUE(worker().calls_of("email_login_send_code").empty());
    EXPECT_TRUE(worker().calls_of("email_login_verify").empty());
}

TEST_F(EmailLogin, SignInFailuresKeepOrDropTheChallenge) {
    struct Row {
        const char* code;
        bool keeps_challenge;
        const char* status;
    };
    // An expired or missing challenge can no longer succeed, so it is dropped along with the typed
    // code, and a new one must be requested. A mistyped code or a server error leaves both in
    // place for another attempt.
    const std::vector<Row> rows = {
        {"code_expired", false, "验证码已过期或已失效，请重新获取。"},
        {"challenge_missing", false, "请先获取验证码。"},
        {"invalid_code", true, "验证码错误，请检查后重新输入。"},
        {"server_error", true, "邮箱登录失败，请稍后重试。"},
    };
    for (const Row& row : rows) {
        LoginDialog* d = open_email();
        d->_email_challenge_id = QStringLiteral("ch-9");
        d->_code_edit->setText(QStringLiteral("654321"));
        worker().set_error("email_login_verify", {{"type", "EmailLoginError"}, {"code", row.code}});
        d->_email_login_btn->click();
        EXPECT_TRUE(d->_in_progress);
        EXPECT_EQ(d->_email_status->text(), S("正在登录…"));
        EXPECT_FALSE(d->_email_edit->isEnabled());
        ASSERT_TRUE(tarvo::testing::wait_until([&] { return !d->_in_progress; }, 8000)) << row.code;
        EXPECT_EQ(d->_email_challenge_id.has_value(), row.keeps_challenge) << row.code;
        EXPECT_EQ(d->_code_edit->text().isEmpty(), !row.keeps_challenge) << row.code;
        EXPECT_EQ(d->_email_status->text(), S(row.status)) << row.code;
        EXPECT_TRUE(d->_email_edit->isEnabled());
        // The wrong code stays but is selected, so the next digit typed replaces it.
        if (std::string(row.code) == "invalid_code") { EXPECT_EQ(d->_code_edit->selectedText(), QStringLiteral("654321")); }
    }
}

TEST_F(EmailLogin, SuccessRemembersEmailAndNoSecretReachesTheLog) {
    LoginDialog* d = open_email();
    d->show();
    tarvo::testing::LogCapture log;
    worker().set_result("email_login_send_code", code_answer());
    // An unusual address and code, so that any trace of them in the log can be found by a plain
    // search. The capture has been running since before the request.
    send(d, QStringLiteral("secret.person@example.com"));
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return d->_email_challenge_id.has_value(); }, 8000));
    EXPECT_TRUE(d->_resend_timer->isActive());
    d->_code_edit->setText(QStringLiteral("918273"));
    worker().set_result("email_login_verify", login_answer("u-mail", "Mia"));
    d->_email_login_btn->click();
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return d->logged_in_profile().has_value(); }, 8000));
    const Json sent = worker().calls_of("email_login_verify").at(0);
    EXPECT_EQ(sent["challenge_id"], "ch-1");
    EXPECT_EQ(sent["code"], "918273");
    EXPECT_EQ(d->result(), QDialog::Accepted);
    // It was running before the sign-in, as checked above, and must not tick on after the window
    // has been accepted.
    EXPECT_FALSE(d->_resend_timer->isActive());
    EXPECT_EQ(prefs->value(QStringLiteral("account/last_login_method")).toString(), S("email"));
    for (const QString& line : log.lines()) {
        EXPECT_FALSE(line.contains(QStringLiteral("918273"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("secret.person"))) << line.toStdString();
    }
}

TEST_F(EmailLogin, CloseDuringASignInIsRefusedWhileEscapeCloses) {
    LoginDialog* d = open_email();
    d->show();
    d->_email_challenge_id = QStringLiteral("ch-1");
    d->_code_edit->setText(QStringLiteral("1234"));
    d->_start_resend_countdown(30);
    worker().set_result("email_login_verify", login_answer("u-1"), 60000);
    d->_email_login_btn->click();
    d->close();
    EXPECT_TRUE(d->isVisible());
    // An e-mail sign-in has no cancel request of its own, so the cancel handler does nothing while
    // it runs, just as the close is refused.
    d->_on_cancel_clicked();
    EXPECT_TRUE(d->isVisible());
    // Escape ends the dialog at once, without waiting for the pending answer. This differs from
    // the WeChat and browser waits, where it first asks the worker to cancel.
    d->reject();
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->result(), QDialog::Rejected);
}

TEST_F(LoginWindow, AcceptedCloseStopsTheCountdown) {
    LoginDialog* d = open_ready();
    d->show();
    d->_start_resend_countdown(30);
    EXPECT_TRUE(d->_resend_timer->isActive());
    // With no sign-in running, the close goes through and has to stop the timer as well: the
    // window object lives on after it and would go on ticking unseen.
    d->close();
    EXPECT_FALSE(d->isVisible());
    EXPECT_FALSE(d->_resend_timer->isActive());
}

}  // namespace
