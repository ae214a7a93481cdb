// The account window over a real account facade and the scripted worker:
// rendering of both states, the quota row, the wallet line and the three
// account actions with their questions.
#include "app/views/account_dialog.h"

#include <QCoreApplication>
#include <QFormLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <gtest/gtest.h>

#include <memory>

#include "app/edition/edition.h"
#include "app/i18n/bindings.h"
#include "app/i18n/i18n.h"
#include "app/ui/native/widgets.h"
#include "app/views/billing_dialog.h"
#include "app/views/fake_console_link.h"
#include "app/views/fluent_main_window.h"
#include "support/log_capture.h"
#include "tests/app/views/account_windows_test_support.h"

namespace tarvo::views {
namespace {

using core::UserProfile;
using utils::Json;

// Passing this to open() turns metering on, which adds the quota row and lets the window send
// beta_quota requests.
const QString METER = QStringLiteral("https://meter.example/v1/");
// Appears bare as the hint when the window itself locks the actions, and behind the "注销失败：" prefix
// when the facade refuses a deletion that was already confirmed.
const QString SHOW_SENTENCE = QStringLiteral("演出进行中，不能退出登录或注销账号。");

// Builds a metering answer in which can_start follows from the remaining minutes: quota(60, 60, 0,
// ...) gives false, quota(60, 20, 40, ...) gives true. The three numbers are not checked against
// each other, so a case can also build an invalid answer such as -1 minutes left.
Json quota(int quota_minutes, int used, int remaining, const char* level) {
    return Json{{"quota_minutes", quota_minutes}, {"used_minutes", used},   {"remaining_minutes", remaining},
                {"can_start", remaining > 0},     {"warn_level", level}};
}

class AccountDialogTest : public testing::AccountWindowFixture {
protected:
    void TearDown() override {
        // The window holds a raw pointer to the session, so it has to go before the fixture's own
        // teardown. Objects queued with deleteLater() are flushed for the same reason, since no
        // event loop runs afterwards to delete them.
        dialog.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AccountWindowFixture::TearDown();
    }
    // The window with question boxes that answer from the test's fields.
    AccountDialog* open(std::optional<QString> meter = QString()) {
        // The default argument is an engaged optional holding a null string, which means metering
        // off, not "no override given". On a repeated call the new window is built before the
        // assignment destroys the old one, so both exist for a moment.
        dialog = std::make_unique<AccountDialog>(nullptr, session.get(), meter);
        // Stands in for the modal question box, which would otherwise block the test. It records
        // "title|text", then runs on_question before answering, so a test can change the session's
        // state while the question counts as open.
        dialog->dialogs.question = [this](QWidget* parent, const QString& title, const QString& text) {
            EXPECT_EQ(parent, dialog.get());
            questions << title + QStringLiteral("|") + text;
            if (on_question) on_question();
            return question_answer;
        };
        dialog->dialogs.warning = [this](QWidget*, const QString& title, const QString& text) {
            questions << title + QStringLiteral("|") + text;
            return warning_answer;
        };
        // Clearing *ok is how a cancelled input box reports itself, so an empty optional in typed
        // plays the cancel button, while an engaged empty string would be an accepted but blank
        // entry.
        dialog->dialogs.get_text = [this](QWidget*, const QString& title, const QString& label, bool* ok) {
            questions << title + QStringLiteral("|") + label;
            *ok = typed.has_value();
            return typed.value_or(QString());
        };
        return dialog.get();
    }
    AccountDialog* d() const { return dialog.get(); }
    // The window is not shown in the tests that use this, so isVisible() would be false for every
    // child. isVisibleTo() tells whether the child would appear once the window is shown.
    bool shown(QWidget* widget) const { return widget->isVisibleTo(dialog.get()); }
    QString quota_text() const { return d()->_quota_value->text(); }
    // True for any text except the fetching one, so a failure or the signed-out dash also counts
    // as settled. Callers compare the exact text afterwards.
    bool quota_settled() const { return quota_text() != QStringLiteral("正在获取…"); }
    // Yields an empty string for a row without a label item or with a label that is not a QLabel,
    // so a wrong layout shows up as a failed comparison and not as a crash.
    QString form_caption(int row) const {
        auto* item = d()->_form->itemAt(row, QFormLayout::LabelRole);
        auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
        return label ? label->text() : QString();
    }

    std::unique_ptr<AccountDialog> dialog;
    QStringList questions;
    // Both boxes agree by default, so a test that only sets typed gets through the warning to the
    // text input.
    QMessageBox::StandardButton question_answer = QMessageBox::Yes;
    QMessageBox::StandardButton warning_answer = QMessageBox::Yes;
    std::optional<QString> typed;
    // Called inside the question box, after the click and before the answer is returned. An empty
    // function is skipped.
    std::function<void()> on_question;
};

TEST_F(AccountDialogTest, SignedOutWindow) {
    // The purchase entry is switched on so that the hidden wallet widgets below are explained by
    // the missing account alone. The app-store edition has no such entry to switch.
    if (!edition::is_mas()) set_entry(true);
    open();
    EXPECT_EQ(d()->windowTitle(), QStringLiteral("我的账号"));
    EXPECT_EQ(d()->minimumSize(), QSize(420, 340));
    EXPECT_EQ(d()->size(), QSize(440, 360));
    EXPECT_EQ(d()->_username_value->text(), QStringLiteral("（未登录）"));
    // The casts give the braced list a single element type, which the range-for needs to deduce
    // it.
    for (QLabel* value : {static_cast<QLabel*>(d()->_email_value), static_cast<QLabel*>(d()->_login_method_value),
                          static_cast<QLabel*>(d()->_status_value)})
        EXPECT_EQ(value->text(), QStringLiteral("—"));
    EXPECT_FALSE(d()->_refresh_btn->isEnabled());
    EXPECT_FALSE(d()->_logout_btn->isEnabled());
    EXPECT_FALSE(d()->_delete_btn->isEnabled());
    EXPECT_TRUE(d()->_close_btn->isEnabled());
    EXPECT_FALSE(shown(d()->_billing_button)) << "no wallet button without an account";
    EXPECT_FALSE(shown(d()->_wallet_value));
    EXPECT_FALSE(shown(d()->_wallet_caption));
    // The idle hint is one space, not an empty string. The declined sign-out and deletion cases
    // compare against the same value.
    EXPECT_EQ(d()->_hint->text(), QStringLiteral(" "));
    EXPECT_EQ(d()->_delete_btn->property("variant").toString(), QStringLiteral("danger"));
    EXPECT_TRUE(d()->_username_value->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(worker.calls_of("billing_summary").empty());
}

// An override has to survive normalisation to count: the ftp address is dropped and leaves the
// same five rows as an empty one, while the https address gives six.
TEST_F(AccountDialogTest, FormRowsDependOnMetering) {
    struct Case {
        const char* name;
        std::optional<QString> meter;
        int rows;
    } cases[] = {
        {"metering off", QString(), 5},
        {"override that normalises to empty", QStringLiteral("ftp://meter.example"), 5},
        {"metering on", METER, 6},
    };
    for (const Case& c : cases) {
        open(c.meter);
        EXPECT_EQ(d()->_form->rowCount(), c.rows) << c.name;
        EXPECT_EQ(d()->_quota_enabled, c.rows == 6) << c.name;
        EXPECT_EQ(form_caption(0), QStringLiteral("用户名：")) << c.name;
        EXPECT_EQ(form_caption(3), QStringLiteral("状态")) << c.name;
        // Index 4 holds the 直播时长 row when metering is off. When it is on, 公测剩余 takes that index
        // and the row count rises from 5 to 6.
        EXPECT_EQ(form_caption(4), c.rows == 6 ? QStringLiteral("公测剩余") : QStringLiteral("直播时长")) << c.name;
        EXPECT_EQ(d()->_quota_value->text(), QStringLiteral("—")) << c.name << ": nobody signed in";
    }
    EXPECT_TRUE(worker.calls_of("beta_quota").empty()) << "no quota request without an account";
}

// The cases pin the fallbacks. A missing and an empty nickname read the same, a missing status
// counts as active, and an unfamiliar status such as "suspended" is shown as received. An
// unfamiliar login method falls back to WeChat, and an email login without a hint keeps the space
// after 邮箱.
TEST_F(AccountDialogTest, ProfileRendering) {
    struct Case {
        const char* name;
        Json profile;
        const char* username;
        const char* email;
        const char* method;
        const char* status;
    } cases[] = {
        {"email with hint", Json{{"user_id", "u"}, {"nickname", "Ann"}, {"email", "ann@example.org"}, {"login_method", "email"},
                                 {"login_hint", "a***@example.org"}, {"status", "active"}},
         "Ann", "ann@example.org", "邮箱 a***@example.org", "正常"},
        {"email without hint", Json{{"user_id", "u"}, {"login_method", "email"}, {"status", "disabled"}}, "（未设置昵称）", "—",
         "邮箱 ", "已禁用"},
        {"google", Json{{"user_id", "u"}, {"nickname", ""}, {"email", ""}, {"login_method", "google"}, {"status", "suspended"}},
         "（未设置昵称）", "—", "Google", "suspended"},
        {"apple", Json{{"user_id", "u"}, {"login_method", "apple"}}, "（未设置昵称）", "—", "Apple", "正常"},
        {"wechat", Json{{"user_id", "u"}, {"login_method", "wechat"}}, "（未设置昵称）", "—", "微信", "正常"},
        {"unknown method", Json{{"user_id", "u"}, {"login_method", "sms"}}, "（未设置昵称）", "—", "微信", "正常"},
    };
    open();
    for (const Case& c : cases) {
        // The profile is handed straight to the renderer while the session stays signed out. The
        // buttons still become enabled, because they follow the profile being rendered.
        d()->_render_profile(UserProfile::from_response(c.profile));
        EXPECT_EQ(d()->_username_value->text(), QString::fromUtf8(c.username)) << c.name;
        EXPECT_EQ(d()->_email_value->text(), QString::fromUtf8(c.email)) << c.name;
        EXPECT_EQ(d()->_login_method_value->text(), QString::fromUtf8(c.method)) << c.name;
        EXPECT_EQ(d()->_status_value->text(), QString::fromUtf8(c.status)) << c.name;
        EXPECT_TRUE(d()->_refresh_btn->isEnabled()) << c.name;
        EXPECT_TRUE(d()->_logout_btn->isEnabled()) << c.name;
    }
    // An empty status has no text of its own.
    UserProfile blank = UserProfile::from_response(Json{{"user_id", "u"}});
    // The field has to be emptied by hand: a response without a status is parsed to one that
    // renders as 正常, as the apple case shows.
    blank.status.clear();
    d()->_render_profile(blank);
    EXPECT_EQ(d()->_status_value->text(), QStringLiteral("—"));
    // Brand names stay as they are in every language.
    i18n::set_current_language_for_tests(QStringLiteral("fr"));
    // Called without a window, so the result depends only on the profile and the current language.
    // WeChat changes from 微信 to its Latin spelling, Google reads the same.
    EXPECT_EQ(AccountDialog::_render_login_method(UserProfile::from_response(Json{{"login_method", "google"}})).content(),
              QStringLiteral("Google"));
    EXPECT_EQ(AccountDialog::_render_login_method(UserProfile::from_response(Json{{"login_method", "wechat"}})).content(),
              QStringLiteral("WeChat"));
}

TEST_F(AccountDialogTest, FollowsSignInAndSignOutWhileOpen) {
    open();
    // No refresh or reopening follows; the window has to pick up both the sign-in and the later
    // sign-out from the session itself.
    sign_in_as("u-1");
    EXPECT_EQ(d()->_username_value->text(), QStringLiteral("Ann"));
    EXPECT_EQ(d()->_login_method_value->text(), QStringLiteral("邮箱 a***@example.org"));
    EXPECT_TRUE(d()->_delete_btn->isEnabled());
    worker.set_result("logout", Json{{"logged_out", true}});
    session->logout();
    EXPECT_EQ(d()->_username_value->text(), QStringLiteral("（未登录）"));
    EXPECT_EQ(d()->_hint->text(), QStringLiteral("已退出登录。"));
    EXPECT_FALSE(d()->_refresh_btn->isEnabled());
    // result() stays at its initial 0 until the dialog is accepted, so a sign-out made elsewhere
    // must leave it there. Only a sign-out started from this window's own button closes it.
    EXPECT_FALSE(d()->isHidden() && d()->result() == QDialog::Accepted) << "the window is not closed by it";
}

TEST_F(AccountDialogTest, ShowInProgressLocksSignOutAndDeletion) {
    sign_in_as("u-1");
    // A guard that returns true stands for a running show. It is added before open() so that the
    // first rendering already has to take it into account.
    session->add_account_change_guard([] { return true; });
    open();
    EXPECT_TRUE(d()->_refresh_btn->isEnabled());
    EXPECT_FALSE(d()->_logout_btn->isEnabled());
    EXPECT_FALSE(d()->_delete_btn->isEnabled());
    EXPECT_EQ(d()->_hint->text(), SHOW_SENTENCE);
    // The hint is overwritten so that the later comparison proves the handlers wrote the sentence
    // again and that it is not left over from opening.
    d()->_hint->setText(QStringLiteral("x"));
    // The handlers are called directly because click() does nothing on a disabled button. They
    // must therefore check the guard themselves and not rely on the button state.
    d()->_on_logout_clicked();
    d()->_on_delete_clicked();
    EXPECT_TRUE(questions.isEmpty()) << "nothing is asked";
    EXPECT_EQ(d()->_hint->text(), SHOW_SENTENCE);
    EXPECT_FALSE(d()->_logout_btn->isEnabled());
    // Gives a request that was wrongly sent time to reach the worker; without the wait, the empty
    // call lists below would prove little.
    testing::spin_for(100);
    EXPECT_TRUE(worker.calls_of("logout").empty());
    EXPECT_TRUE(worker.calls_of("delete_account").empty());
    EXPECT_TRUE(session->is_authenticated());
}

// One window is used for all cases, so each one also checks that the colour of the previous case
// is replaced. No minutes left is red even at level "none", and a rejected or failed answer reads
// 未获取 without a colour.
TEST_F(AccountDialogTest, QuotaRowRendersTheAnswer) {
    struct Case {
        const char* name;
        Json answer;  // {"result": ...} or {"error": ...}
        const char* text;
        const char* style;
        const char* log;  // expected log line, or empty
    } cases[] = {
        {"minutes left", {{"result", quota(60, 20, 40, "none")}}, "40 分钟（已用 20 / 共 60 分钟）", "", ""},
        {"warn", {{"result", quota(60, 50, 10, "warn")}}, "10 分钟（已用 50 / 共 60 分钟）", "color: #B45309;", ""},
        {"critical", {{"result", quota(60, 57, 3, "critical")}}, "3 分钟（已用 57 / 共 60 分钟）", "color: #B42318;", ""},
        {"used up whatever the level says", {{"result", quota(60, 60, 0, "none")}}, "已用完（共 60 分钟）", "color: #B42318;", ""},
        {"plain after a coloured text", {{"result", quota(90, 0, 90, "none")}}, "90 分钟（已用 0 / 共 90 分钟）", "", ""},
        {"negative minutes", {{"result", quota(60, 0, -1, "none")}}, "未获取", "", "beta quota response rejected: "},
        {"not a mapping", {{"result", Json::array({1})}}, "未获取", "", "beta quota response rejected: "},
        {"metering failure", {{"error", {{"type", "BetaQuotaHTTPError"}, {"status", 503}, {"message", "down at meter.example"}}}},
         "未获取", "", "beta quota unavailable in account dialog: BetaQuotaHTTPError"},
    };
    sign_in_as("u-1");
    // The first answer is a used-up quota, which leaves the text red. The first case expects an
    // empty style and so shows that the colour is cleared.
    worker.set_result("beta_quota", quota(60, 60, 0, "none"));
    open(METER);
    // Opening the window with an account starts a query of its own. It has to finish before the
    // loop, or its answer could be mistaken for the first case's.
    ASSERT_TRUE(testing::spin_until([&] { return quota_settled(); }));
    for (const Case& c : cases) {
        worker.set_answer("beta_quota", c.answer);
        testing::LogCapture log;
        d()->_refresh_quota();
        // The placeholder is set inside _refresh_quota(), before any answer can arrive. The
        // following wait relies on this, since quota_settled() would otherwise be true at once
        // with the previous case's text.
        EXPECT_EQ(quota_text(), QStringLiteral("正在获取…")) << c.name;
        ASSERT_TRUE(testing::spin_until([&] { return quota_settled(); })) << c.name;
        EXPECT_EQ(quota_text(), QString::fromUtf8(c.text)) << c.name;
        EXPECT_EQ(d()->_quota_value->styleSheet(), QString::fromUtf8(c.style)) << c.name;
        // Looks at the first character, so a case with an empty string skips the log check.
        if (*c.log) {
            EXPECT_EQ(log.count_containing(QString::fromUtf8(c.log)), 1) << c.name;
        }
        // The metering failure carries the host in its message. The log line may name the error
        // class but must not repeat that message.
        EXPECT_FALSE(log.lines().join(QLatin1Char('\n')).contains(QStringLiteral("meter.example"))) << c.name;
    }
}

TEST_F(AccountDialogTest, SupersededQuotaAnswerIsRetriedOnce) {
    sign_in_as("u-1");
    // Every request gets this answer, so the first query is followed by one retry, and the second
    // superseded answer ends in 未获取: two calls in all.
    worker.set_result("beta_quota", Json{{"superseded", true}});
    open(METER);
    ASSERT_TRUE(testing::spin_until([&] { return quota_settled(); }));
    EXPECT_EQ(quota_text(), QStringLiteral("未获取")) << "a second superseded answer in a row fails";
    EXPECT_EQ(worker.calls_of("beta_quota").size(), 2u);
    EXPECT_FALSE(d()->_quota_retried) << "the failure makes the retry available again";
    d()->_refresh_quota();
    // The retry flag was cleared by the failure, so this query may retry once too, which brings
    // the total from 2 to 4 calls. Waiting for the count as well keeps the check from passing
    // between the two requests.
    ASSERT_TRUE(testing::spin_until([&] { return worker.calls_of("beta_quota").size() == 4u && quota_settled(); }));
    // A first superseded answer followed by a real one shows the real one.
    d()->_refresh_quota();
    const int request = d()->_quota_seq;
    // Answers are handed to the handler directly, without spinning the event loop in between. The
    // null last argument means that no error occurred.
    d()->_on_quota_answer(request, session->account_scope(), Json{{"superseded", true}}, nullptr);
    EXPECT_TRUE(d()->_quota_retried);
    EXPECT_EQ(d()->_quota_seq, request + 1) << "one new request";
    // The retry has its own number, so the answer must carry the current _quota_seq; the number in
    // request is outdated by now. A good answer also clears the retry flag.
    d()->_on_quota_answer(d()->_quota_seq, session->account_scope(), quota(60, 1, 59, "none"), nullptr);
    EXPECT_EQ(quota_text(), QStringLiteral("59 分钟（已用 1 / 共 60 分钟）"));
    EXPECT_FALSE(d()->_quota_retried);
}

TEST_F(AccountDialogTest, StaleQuotaAnswersAreDropped) {
    sign_in_as("u-1");
    // The 300 ms delay keeps the query under way while the sign-out below happens.
    worker.set_result("beta_quota", quota(60, 10, 50, "none"), 300);
    open(METER);
    // Number and scope are both kept from before the sign-out, because an answer has to match the
    // current value of each to be shown.
    const int first = d()->_quota_seq;
    const core::AccountScope scope = session->account_scope();
    worker.set_result("logout", Json{{"logged_out", true}});
    session->logout();
    EXPECT_EQ(quota_text(), QStringLiteral("—"));
    // Signing out advances the number although no new query is sent. That alone makes the answer
    // still under way outdated.
    EXPECT_EQ(d()->_quota_seq, first + 1);
    // Twice the delay of the answer, so it has arrived and been dropped by the time the dash is
    // checked again.
    testing::spin_for(600);
    EXPECT_EQ(quota_text(), QStringLiteral("—")) << "the answer requested before the sign-out";

    // Of two queries only the later one's answer shows, whatever the order.
    sign_in_as("u-1");  // logged_in starts one query
    ASSERT_TRUE(testing::spin_until([&] { return quota_settled(); }));
    const int older = d()->_quota_seq;
    d()->_refresh_quota();
    // Right account, outdated number: this answer fails on the sequence check alone. Its 60
    // minutes differ from the worker's 50, so a wrongly accepted answer would be visible.
    d()->_on_quota_answer(older, session->account_scope(), quota(60, 0, 60, "none"), nullptr);
    EXPECT_EQ(quota_text(), QStringLiteral("正在获取…"));
    // The opposite mix: the current number with the scope from before the sign-out. The same user
    // signed in again, yet the scope no longer matches, so comparing user ids would not be enough.
    d()->_on_quota_answer(d()->_quota_seq, scope, quota(60, 0, 60, "none"), nullptr);
    EXPECT_EQ(quota_text(), QStringLiteral("正在获取…")) << "an answer for the account before the sign-out";
    ASSERT_TRUE(testing::spin_until([&] { return quota_settled(); }));
    EXPECT_EQ(quota_text(), QStringLiteral("50 分钟（已用 10 / 共 60 分钟）"));
}

TEST_F(AccountDialogTest, RefreshProfile) {
    sign_in_as("u-1");
    worker.set_result("beta_quota", quota(60, 10, 50, "none"));
    open(METER);
    ASSERT_TRUE(testing::spin_until([&] { return quota_settled(); }));
    // Signing in and opening have already caused queries, so the profile refresh is measured
    // against this count and must add exactly one.
    const std::size_t quota_calls = worker.calls_of("beta_quota").size();

    // The 100 ms delay keeps the refresh pending long enough to check the waiting state, in which
    // only the refresh button is disabled.
    worker.set_result("refresh_profile", profile("u-1", "Ann Renamed"), 100);
    d()->_refresh_btn->click();
    EXPECT_FALSE(d()->_refresh_btn->isEnabled());
    EXPECT_TRUE(d()->_logout_btn->isEnabled()) << "only refresh waits";
    EXPECT_EQ(d()->_hint->text(), QStringLiteral("正在刷新…"));
    ASSERT_TRUE(testing::spin_until([&] { return d()->_hint->text() == QStringLiteral("已更新。"); }));
    EXPECT_TRUE(d()->_refresh_btn->isEnabled());
    EXPECT_EQ(d()->_username_value->text(), QStringLiteral("Ann Renamed"));
    ASSERT_TRUE(testing::spin_until([&] { return worker.calls_of("beta_quota").size() == quota_calls + 1; }));

    worker.set_error("refresh_profile", {{"type", "BackendError"}, {"status", 503}, {"message", "gateway at api.example"}});
    d()->_refresh_btn->click();
    // Waits for the button and not the hint, since the click disables it and the end of the
    // operation enables it again, on failure as well. The hint then gives only the status, not the
    // host in the error's message.
    ASSERT_TRUE(testing::spin_until([&] { return d()->_refresh_btn->isEnabled(); }));
    EXPECT_EQ(d()->_hint->text(), QStringLiteral("刷新失败：服务暂时不可用（503），请稍后重试。"));

    worker.set_error("refresh_profile", {{"type", "AuthRequiredError"}, {"status", 401}, {"message", "expired"}});
    d()->_refresh_btn->click();
    // The previous failure's hint begins with the same prefix, so that exact sentence is excluded;
    // otherwise the wait could end on the old text.
    ASSERT_TRUE(testing::spin_until([&] { return d()->_hint->text().startsWith(QStringLiteral("刷新失败：")) &&
                                                 d()->_hint->text() != QStringLiteral("刷新失败：服务暂时不可用（503），请稍后重试。"); }));
    EXPECT_EQ(d()->_hint->text(), QStringLiteral("刷新失败：登录已失效，请重新登录。"));
    EXPECT_EQ(d()->_username_value->text(), QStringLiteral("（未登录）")) << "the expired sign-in was cleared";
    EXPECT_TRUE(d()->_refresh_btn->isEnabled());
}

// A profile refresh and a sign-in both start a quota query when metering is on. Here both are
// carried out with it off, and neither may reach the worker.
TEST_F(AccountDialogTest, MeteringOffSendsNoQuotaRequest) {
    sign_in_as("u-1");
    worker.set_result("refresh_profile", profile("u-1"));
    open(QString());
    d()->_refresh_btn->click();
    ASSERT_TRUE(testing::spin_until([&] { return d()->_hint->text() == QStringLiteral("已更新。"); }));
    sign_in_as("u-1");
    testing::spin_for(100);
    EXPECT_TRUE(worker.calls_of("beta_quota").empty());
}

// Only a confirmed sign-out that no guard stops reaches the worker. A server failure still signs
// out locally and closes the window, with the failure in the hint, whereas a show that starts
// during the question leaves account and window as they were.
TEST_F(AccountDialogTest, SignOut) {
    struct Case {
        const char* name;
        QMessageBox::StandardButton answer;
        Json worker_answer;
        bool block_after_question;
        const char* hint;
        bool closed;
        bool signed_in_after;
    } cases[] = {
        {"declined", QMessageBox::No, {{"result", {{"logged_out", true}}}}, false, " ", false, true},
        {"box closed", QMessageBox::Cancel, {{"result", {{"logged_out", true}}}}, false, " ", false, true},
        {"confirmed", QMessageBox::Yes, {{"result", {{"logged_out", true}}}}, false, "已退出登录。", true, false},
        {"server rejects", QMessageBox::Yes, {{"error", {{"type", "RuntimeError"}, {"message", "backend down"}}}}, false,
         "退出失败：操作失败，请稍后重试。", true, false},
        {"show started meanwhile", QMessageBox::Yes, {{"result", {{"logged_out", true}}}}, true,
         "演出进行中，不能退出登录或注销账号。", false, true},
    };
    for (const Case& c : cases) {
        sign_in_as("u-1");
        worker.set_answer("logout", c.worker_answer);
        const std::size_t calls = worker.calls_of("logout").size();
        // The session keeps the guard beyond this iteration, so the flag is shared and not
        // captured by reference. Guards of earlier cases stay registered, which is why the flag is
        // set back to false at the end of each case.
        auto show = std::make_shared<bool>(false);
        session->add_account_change_guard([show] { return *show; });
        open();
        question_answer = c.answer;
        // Flips the guard after the button's first check but before the answer is known, so the
        // handler has to check again once the question is closed.
        on_question = [&, show] {
            if (c.block_after_question) *show = true;
        };
        questions.clear();
        d()->_logout_btn->click();
        ASSERT_EQ(questions.size(), 1) << c.name;
        EXPECT_EQ(questions[0], QStringLiteral("退出登录|确定要退出当前 Tarvo 账户吗？本地登录信息会被清除。")) << c.name;
        if (c.closed) {
            ASSERT_TRUE(testing::spin_until([&] { return d()->result() == QDialog::Accepted; })) << c.name;
        } else {
            // A fixed wait, because there is no event to wait for when nothing should happen.
            testing::spin_for(100);
            EXPECT_NE(d()->result(), QDialog::Accepted) << c.name;
        }
        EXPECT_EQ(d()->_hint->text(), QString::fromUtf8(c.hint)) << c.name;
        EXPECT_EQ(session->is_authenticated(), c.signed_in_after) << c.name;
        // For "show started meanwhile" the answer is Yes but the guard is on, so sent is false and
        // the call count must not change.
        const bool sent = c.answer == QMessageBox::Yes && !c.block_after_question;
        EXPECT_EQ(worker.calls_of("logout").size(), calls + (sent ? 1 : 0)) << c.name;
        if (c.block_after_question) {
            EXPECT_TRUE(d()->_refresh_btn->isEnabled()) << c.name;
            EXPECT_FALSE(d()->_logout_btn->isEnabled()) << c.name;
        }
        *show = false;
        // The function holds references to this iteration's variables and must not be called once
        // they are gone.
        on_question = {};
        dialog.reset();
    }
}

// Spaces around the word are ignored, but a space inside or the wrong case cancels. The word
// belongs to the interface language: 注销, DELETE or SUPPRIMER.
TEST_F(AccountDialogTest, DeletionNeedsTheTypedWord) {
    struct Case {
        const char* name;
        const char* language;
        QMessageBox::StandardButton warning;
        std::optional<const char*> typed;
        bool deleted;
        const char* hint;  // source text, shown in the case's language
    } cases[] = {
        {"warning declined", "zh", QMessageBox::No, "注销", false, " "},
        {"typing cancelled", "zh", QMessageBox::Yes, std::nullopt, false, "已取消注销操作。"},
        {"word with a space inside", "zh", QMessageBox::Yes, "注 销", false, "已取消注销操作。"},
        {"word surrounded by spaces", "zh", QMessageBox::Yes, "  注销 ", true, "账号已注销。"},
        {"English word in lower case", "en", QMessageBox::Yes, "delete", false, "已取消注销操作。"},
        {"English word", "en", QMessageBox::Yes, "DELETE", true, "账号已注销。"},
        {"French word", "fr", QMessageBox::Yes, "SUPPRIMER", true, "账号已注销。"},
    };
    worker.set_result("delete_account", Json{{"deleted", true}});
    for (const Case& c : cases) {
        i18n::set_current_language_for_tests(QStringLiteral("zh"));
        // A cancelled case leaves the account signed in for the next one, so a new sign-in is
        // needed only after a deletion went through.
        if (!session->is_authenticated()) sign_in_as("u-1");
        i18n::set_current_language_for_tests(QString::fromLatin1(c.language));
        const std::size_t calls = worker.calls_of("delete_account").size();
        open();
        warning_answer = c.warning;
        typed = c.typed ? std::optional<QString>(QString::fromUtf8(*c.typed)) : std::nullopt;
        questions.clear();
        d()->_delete_btn->click();
        if (c.deleted) {
            ASSERT_TRUE(testing::spin_until([&] { return d()->result() == QDialog::Accepted; })) << c.name;
            EXPECT_FALSE(session->is_authenticated()) << c.name;
        } else {
            testing::spin_for(100);
            EXPECT_TRUE(session->is_authenticated()) << c.name;
            EXPECT_NE(d()->result(), QDialog::Accepted) << c.name;
        }
        EXPECT_EQ(worker.calls_of("delete_account").size(), calls + (c.deleted ? 1 : 0)) << c.name;
        // The table holds the source text, so it is translated here into the language the window
        // was opened in.
        EXPECT_EQ(d()->_hint->text(), i18n::tr(c.hint).content()) << c.name;
        // Declining the warning ends the action before the text input, which gives one recorded
        // entry; agreeing to it gives two, whatever is typed.
        EXPECT_EQ(questions.size(), c.warning == QMessageBox::Yes ? 2 : 1) << c.name;
        dialog.reset();
    }
    i18n::set_current_language_for_tests(QStringLiteral("zh"));
    sign_in_as("u-1");
    open();
    typed = QStringLiteral("注销");
    questions.clear();
    d()->_delete_btn->click();
    // The order matters: the warning comes first, the request for the word second. Both are
    // recorded by the time click() returns.
    ASSERT_EQ(questions.size(), 2);
    EXPECT_EQ(questions[0], QStringLiteral("注销账号|注销后该账号将被禁用，且本地数据将无法继续访问云端权益。\n确定要注销当前 Tarvo 账号吗？此操作不可撤销。"));
    EXPECT_EQ(questions[1], QStringLiteral("再次确认|请输入\"注销\"以确认（区分大小写）："));
}

// Unlike a failed sign-out, a failed deletion keeps the user signed in and the window open, so the
// button must become usable again for another try.
TEST_F(AccountDialogTest, FailedDeletionKeepsTheWindowAndTheAccount) {
    sign_in_as("u-1");
    typed = QStringLiteral("注销");
    struct Case {
        const char* name;
        Json error;
        const char* hint;
    } cases[] = {
        {"server failure", {{"type", "BackendError"}, {"status", 502}, {"message", "bad gateway at api.example"}},
         "注销失败：服务暂时不可用（502），请稍后重试。"},
        {"worker failure", {{"type", "RuntimeError"}, {"message", "no route to api.example"}}, "注销失败：操作失败，请稍后重试。"},
    };
    for (const Case& c : cases) {
        worker.set_error("delete_account", c.error);
        open();
        d()->_delete_btn->click();
        // Disabled while the request is pending, so a second click cannot send another deletion.
        // Its return to enabled marks the end of the operation for the wait below.
        EXPECT_FALSE(d()->_delete_btn->isEnabled());
        EXPECT_EQ(d()->_hint->text(), QStringLiteral("正在注销…"));
        ASSERT_TRUE(testing::spin_until([&] { return d()->_delete_btn->isEnabled(); })) << c.name;
        EXPECT_EQ(d()->_hint->text(), QString::fromUtf8(c.hint)) << c.name;
        EXPECT_TRUE(session->is_authenticated()) << c.name;
        EXPECT_NE(d()->result(), QDialog::Accepted) << c.name;
    }
    // A show that started after the click is refused by the facade, with the prefix.
    open();
    on_question = {};
    dialog->dialogs.get_text = [this](QWidget*, const QString&, const QString&, bool* ok) {
        // The guard is added while the word is being typed, after the click has passed the
        // window's own check. Only the facade can notice it, so the sentence arrives as an error
        // behind the failure prefix.
        session->add_account_change_guard(dialog.get(), [] { return true; });
        *ok = true;
        return QStringLiteral("注销");
    };
    d()->_delete_btn->click();
    EXPECT_EQ(d()->_hint->text(), QStringLiteral("注销失败：") + SHOW_SENTENCE);
}

TEST_F(AccountDialogTest, WalletLineFollowsThePurchaseEntry) {
    if (edition::is_mas()) GTEST_SKIP() << "the app-store build has no purchase entry";
    sign_in_as("u-1");
    // The three amounts are available, owed and refund-frozen minutes, in the order of the wallet
    // line expected below.
    worker.set_result("billing_summary", testing::wallet_summary(120, 5, 30));
    open();
    EXPECT_FALSE(shown(d()->_billing_button));
    // Being signed in is not enough: while the entry is closed, the wallet is not read.
    EXPECT_EQ(worker.calls_of("billing_summary").size(), 0u);
    ASSERT_TRUE(testing::spin_until([&] { return !worker.calls_of("fetch_public_config").empty(); }))
        << "a fresh purchase-entry configuration is asked for";

    // The window reacts within this call, so the button is checked without waiting. The balance
    // needs a worker answer and reads 未获取 until then.
    set_entry(true);
    EXPECT_TRUE(shown(d()->_billing_button));
    EXPECT_TRUE(shown(d()->_wallet_value));
    EXPECT_EQ(d()->_wallet_value->text(), QStringLiteral("余额：未获取")) << "before the first read";
    ASSERT_TRUE(testing::spin_until(
        [&] { return d()->_wallet_value->text() == QStringLiteral("可用 120 分钟 · 欠费 5 分钟 · 退款冻结 30 分钟"); }));
    EXPECT_TRUE(shown(d()->_wallet_caption));
    EXPECT_EQ(worker.calls_of("billing_summary").size(), 1u);
    // A new read is due only when the entry goes from hidden to visible; repeating the
    // notification must keep the count at 1.
    d()->_on_billing_entry_changed();  // still visible: re-render only
    testing::spin_for(100);
    EXPECT_EQ(worker.calls_of("billing_summary").size(), 1u);

    // The wallet button opens the wallet window of this window.
    d()->_billing_button->click();
    BillingDialog* wallet = billing_window_of(d());
    ASSERT_TRUE(wallet);
    EXPECT_EQ(wallet->parentWidget(), d());
    wallet->close();

    // The account has no wallet: the button stays, the line goes.
    worker.set_error("billing_summary", {{"type", "BillingHTTPError"}, {"status", 404}, {"code", "BILLING_ACCOUNT_NOT_PROVISIONED"},
                                         {"message", "no wallet"}});
    // Once the wallet window's own read is answered.
    ASSERT_TRUE(testing::spin_until([&] { return session->billing_state()->refresh_wallet(QStringLiteral("test")); }));
    ASSERT_TRUE(testing::spin_until([&] { return !shown(d()->_wallet_value); }));
    EXPECT_TRUE(shown(d()->_billing_button));
    EXPECT_FALSE(shown(d()->_wallet_caption));

    set_entry(false);
    EXPECT_FALSE(shown(d()->_billing_button));
    EXPECT_FALSE(shown(d()->_wallet_value));

    // The entry is opened again so that the sign-out is the only reason for the wallet widgets to
    // disappear.
    set_entry(true);
    worker.set_result("logout", Json{{"logged_out", true}});
    session->logout();
    EXPECT_FALSE(shown(d()->_billing_button)) << "no account, no entry";
    EXPECT_FALSE(shown(d()->_wallet_value));
    EXPECT_EQ(d()->_hint->text(), QStringLiteral("已退出登录。"));
}

TEST_F(AccountDialogTest, TextsFollowALanguageSwitch) {
    open();
    i18n::set_current_language_for_tests(QStringLiteral("en"));
    // Setting the language is followed by refresh(), which updates the texts of the window already
    // open. The dash is not a translated text and must survive this.
    i18n::refresh();
    EXPECT_EQ(d()->windowTitle(), QStringLiteral("My account"));
    EXPECT_EQ(d()->_username_value->text(), QStringLiteral("(Not signed in)"));
    EXPECT_EQ(d()->_logout_btn->text(), QStringLiteral("Sign out"));
    EXPECT_EQ(d()->_email_value->text(), QStringLiteral("—")) << "the dash stays";
    i18n::set_current_language_for_tests(QStringLiteral("fr"));
    i18n::refresh();
    EXPECT_EQ(d()->_username_value->text(), QStringLiteral("(Non connecté)"));
    i18n::set_current_language_for_tests(QStringLiteral("zh"));
    i18n::refresh();
}

TEST_F(AccountDialogTest, TheAccountEntryMakesThisWindow) {
    // The makers are process-wide, so a copy is kept and assigned back through the returned
    // reference at the end; otherwise the registration would carry over into other tests.
    const FluentWindowMakers saved = fluent_window_makers();
    register_account_window();
    ASSERT_TRUE(fluent_window_makers().account);
    QWidget parent;
    // The window has both a Qt parent and an owning pointer. It is declared after the parent and
    // reset first, which removes it from the parent's children, so it is deleted once.
    std::unique_ptr<QDialog> made(fluent_window_makers().account(&parent, session.get()));
    auto* window = qobject_cast<AccountDialog*>(made.get());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->_session, session.get());
    EXPECT_EQ(window->parentWidget(), &parent);
    made.reset();
    fluent_window_makers() = saved;
}

TEST_F(AccountDialogTest, ShellKeepsOneNonModalAccountWindowWhileTheEntryIsOpen) {
    if (edition::is_mas()) GTEST_SKIP() << "the app-store build has no purchase entry";
    const FluentWindowMakers saved = fluent_window_makers();
    // The test's session takes the place of the shared instance, so the shell's account window
    // shows this test's user. The previous instance is returned and put back once the shell is
    // gone.
    core::UserSession* previous = core::UserSession::_replace_instance_for_tests(session.get());
    register_account_window();
    sign_in_as("u-1");
    set_entry(true);
    {
        // The shell lives in a block of its own so that it is destroyed while the test's session
        // is still the shared instance.
        PelsaFluentWindow shell(std::make_unique<testing::FakeConsoleLink>());
        shell._startup_auth_timer->stop();
        shell._show_account_dialog();
        // A QPointer becomes null when its object is deleted, which lets the test observe the
        // deletion below without touching freed memory.
        QPointer<QDialog> window = shell._account_window.data();
        auto* account = qobject_cast<AccountDialog*>(window.data());
        ASSERT_TRUE(account);
        EXPECT_FALSE(account->isModal());
        EXPECT_TRUE(account->isVisible());
        EXPECT_EQ(account->_username_value->text(), QStringLiteral("Ann"));
        shell._show_account_dialog();
        EXPECT_EQ(shell._account_window.data(), window.data()) << "shown and raised again";
        account->_close_btn->click();
        // Deletion after closing is deferred, and no event loop runs here, so the pending
        // DeferredDelete event has to be delivered by hand before the pointers are checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(window) << "closing deletes the non-modal window";
        EXPECT_FALSE(shell._account_window);
    }
    core::UserSession::_replace_instance_for_tests(previous);
    fluent_window_makers() = saved;
}

}  // namespace
}  // namespace tarvo::views
